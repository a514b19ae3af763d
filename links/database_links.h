// Database link texts in node data and the data of a model's database-linked nodes. A node whose
// initialization source is a database names its data in the first entry of its data table:
//   "=[" table "." field "]"                            the field of the table, or
//   "=[" table "." node-id field "]=" id ["[" rows "]"] ["[" columns "]"]
// the rows of the table keyed by the node id, in the shape given. Gathering walks the model and
// fills the parallel query lists from which the data program is extracted (program generation
// extracts them through the database link, links/database_program.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {


// parse_database_link_text results.
inline constexpr int kDatabaseLinkInvalid = 0;
inline constexpr int kDatabaseLinkKeyed = 1;
inline constexpr int kDatabaseLinkField = 2;

// The node-id field of the workspace's database settings ("NodeID" when it names none).
std::string database_node_id_field(const CDrawDoc& model);

// "=[table.field]" (keyed 0), else "=[table.<node-id field>]=id" followed by "[rows][columns]",
// "[rows][1]" or "[columns]" as given.
std::string make_database_link_text(const CDrawDoc& model, bool keyed, const std::string& table,
                                    const std::string& field_or_id, const std::string& rows,
                                    const std::string& columns);
// Splits a link text into its table and the rest (keyed: "id[...]"; field: the field). 0 invalid
// (with a warning unless quiet), 1 keyed, 2 field.
int parse_database_link_text(const CDrawDoc& model, const std::string& text, std::string& table, std::string& rest,
                             bool quiet);
// Splits the rest of a keyed text into the node id and the shape texts (empty when not given).
// False (with a warning unless quiet) for a shape that is no whole number above 0 or an empty id.
bool parse_database_link_node_id(const CDrawDoc& model, const std::string& rest, std::string& node_id,
                                 std::string& rows, std::string& columns, bool quiet);
struct DatabaseInfo;
// What the node links page says of a node with several rows in its table: which one a run
// takes, by the column names of the settings (the same order the extraction reads them in).
std::string database_row_choice_text(const DatabaseInfo& info);

// True when a node of the model is initialised from a database source.
bool model_has_database_links(const CDrawDoc& model);
// True when a database-linked node's value (or chance node's probability) link names the node
// id (or field), exactly.
bool model_uses_database_node_id(const CDrawDoc& model, const std::string& node_id);

// The query lists of a model's database-linked data, index by index (all from 0).
struct DatabaseLinkQueries {
    std::vector<std::string> source_keys;   // "|model ID|project ID" per distinct source
    std::vector<std::string> tables;        // per distinct table
    std::vector<std::string> node_ids;      // per entry: node id or field
    std::vector<std::string> query_texts;   // per entry: rows "|" columns "|" flag
    std::vector<int> entry_sources;         // per entry: index into source_keys
    std::vector<int> entry_tables;          // per entry: index into tables
    std::vector<std::string> table_sources; // per table: the source key of its first entry
};
// Clears and fills the lists. 1 done, 0 failed (after a warning where a node is at fault).
int collect_database_link_queries(const CDrawDoc& model, DatabaseLinkQueries& queries);
// Adds the link text of one node to the lists. 0 failed, 1 added or already there, 2 the text is
// no database link text of a chance node.
int add_database_link_query(const CDrawDoc& model, const ModelNode* node, const std::string& link_text,
                            DatabaseLinkQueries& queries, int source_index, bool quiet);

// The linked-nodes list's "Update Table": in the node's probability and value tables, a first
// entry that is a database link whose table begins with `from` gets `to` in place of that
// beginning. Returns the number of entries changed (0 to 2); raises "Insufficient memory." when
// the pool is exhausted.
int rename_database_link_table(CDrawDoc& model, ModelNode* node, const std::string& from, const std::string& to);

}  // namespace jov
