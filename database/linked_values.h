// Model nodes tied to database data: the link text a node's data holds ("=[table]=id[r][c]" or
// "=[table.field]"), the rows the link dialog lists for a table (the node IDs a node-keyed table
// holds for a model and project, or the fields of a table without node IDs), and the value nodes
// made from chosen rows, each linked to the model's database source "source|model|project".
// Plain code under the link dialog; it reads the workspace's settings record and the database
// through a connection bound to that record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/odbc/odbc.h"
#include "workspace/database_settings.h"

namespace jov {

class CDrawDoc;
struct LinkSource;

// LinkSource.flags of a database source.
inline constexpr std::uint16_t kDatabaseLinkSource = 0x1;

// The link text of a node: "=[table.field]" for a table without node IDs; for a node-keyed
// table "=[table.column]=" with the node ID column's name ("NodeID" when the settings name
// none), then the node ID followed by the rows and the columns that are given, each bracketed.
std::string make_database_link_text(const DatabaseInfo* info, bool node_keyed, const std::string& table,
                                    const std::string& id, const std::string& rows_text,
                                    const std::string& cols_text);
// Splits the part after "=[table]=" into the node ID and the bracketed counts: "id[r][c]" gives
// both, "id[c]" only the columns, "id" neither. The outputs are emptied first.
void split_database_link_key(const std::string& key, std::string& id, std::string& rows_text,
                             std::string& cols_text);
// True when a node of the model linked to a database source has a data entry that links to `id`
// (the node ID of a node-keyed link, or the field of a field link), exact comparison.
bool database_link_in_use(const CDrawDoc& model, const std::string& id);
// The model's database source of that name, added when it has none.
LinkSource* find_or_add_database_source(CDrawDoc& model, const std::string& name);
// A typed ID as a number; INT_MIN when empty or not a whole number.
std::int32_t link_id_value(const std::string& text);

// One row of the link dialog's list.
struct LinkRow {
    std::string id;  // node ID or field
    std::string table;
    std::string count;
    std::string rows;
    std::string cols;
    int dims = 0;
};

// Inserts the row before the first whose key (the table with `by_location`, else the ID) is not
// smaller, case ignored.
void insert_link_row(std::vector<LinkRow>& rows, LinkRow row, bool by_location);

// The tables the dialog offers: all of the catalog's in create mode; in select mode only those
// that have the model ID column exactly when a model ID is given, and the project ID column
// exactly when a project ID is given.
std::vector<std::string> link_dialog_tables(const DatabaseInfo& info, bool create_mode, const std::string& model_id_text,
                                            const std::string& project_id_text);

// What the list shows for one table.
struct LinkListRequest {
    std::string table;
    std::string model_id_text;
    std::string project_id_text;
    bool create_mode = false;
    bool show_linked = false;
    bool sort_by_location = false;
    std::string link_id;                 // the node's own link: listed even when in use
    std::vector<std::string> used_ids;   // further IDs counted as linked
    // Query settings.
    bool use_revision_date = false;
    bool use_review_index = false;
    std::int32_t review_period_code = -1;
    std::int32_t review_tag_code = -1;
    odbc::Timestamp revision_date;
};
struct LinkList {
    int table_index = -1;         // in the catalog; -1 not listed
    bool node_keyed = false;
    std::string first_header;     // the node ID column's name or "Field"
    std::string show_linked_text;  // the check box's text
    bool model_id_enabled = true, project_id_enabled = true;  // create mode only
    std::vector<LinkRow> rows;
    // The IDs the query took when none was typed (as typed otherwise).
    std::string model_id_text, project_id_text;
    bool query_failed = false;  // the query reported its own failure
};
// Fills the list for request.table. The catalog must be loaded.
LinkList fill_link_list(DatabaseInfo& info, const CDrawDoc* model, const LinkListRequest& request);

// The rows and columns texts a chosen row gives the node's link.
void accepted_link_shape(const LinkRow& row, std::string& rows_text, std::string& cols_text);

// The question to ask before a row is accepted for a node needing `values_required` values of
// `node_dims` dimensions (-1: not given); empty when none.
std::string link_count_question(const LinkRow& row, int values_required, int node_dims);

// Where the value nodes made from a list go: the first to the right of what the diagram holds
// (at the origin of an empty one), the others below it in columns of six.
struct NewNodePlaces {
    explicit NewNodePlaces(CDrawDoc& model);
    // A new value node with the label at the place of the index-th node made.
    struct ModelNode* Add(const std::string& label, std::size_t index);

private:
    CDrawDoc& model_;
    double x0_ = 0, y0_ = 0, step_x_ = 0, step_y_ = 0;
};

// Creating value nodes from chosen rows of one table.
struct LinkedNodeRequest {
    std::string data_source;
    std::string model_id_text;
    std::string project_id_text;
    bool prefix_table_name = false;
    bool driver_nodes = false;
    bool string_nodes = false;
};
// The message that refuses the creation (an ID missing or invalid where the table has its
// column); empty when the nodes may be made.
std::string linked_nodes_refusal(const DatabaseInfo& info, const std::string& table, const LinkedNodeRequest& request);
// Makes one value node per row in the model's diagram, beside what it holds (the first at the
// right of the diagram, the others below it), with the row's shape and the link to its ID as its
// data (the command that opened the dialog takes the undo snapshot). Returns the nodes made.
std::vector<struct ModelNode*> create_linked_value_nodes(CDrawDoc& model, const DatabaseInfo& info,
                                                         const LinkedNodeRequest& request,
                                                         const std::vector<LinkRow>& rows);

}  // namespace jov
