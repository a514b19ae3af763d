/*
 * Ties model nodes to database entries by a link text stored as the node's data. One function
 * builds that text and another splits its key part, so the bracket format must stay the same in
 * both. For a link dialog, a table's columns or a query's result are turned into sorted rows, with
 * entries that are already linked left out on request. Chosen rows then become value nodes
 * carrying the link text, the row's shape and a shared source record held in the model's list.
 * Callers are expected to check for a refusal message first, since the creation step does not test
 * the typed IDs itself.
 */
#include "database/linked_values.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "core/errors.h"
#include "core/identifier.h"
#include "core/pool.h"
#include "database/connection.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "model/records.h"
#include "model/string_table.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

// Used when the settings name no node ID column, both in link texts and as the list's heading, so
// the two agree.
constexpr char kDefaultNodeIdColumn[] = "NodeID";

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold with accented letters.
bool less_no_case(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// A null name equals nothing, not even an empty string. Comparing the lengths first keeps the loop
// inside both texts.
bool same_no_case(const char* a, const std::string& b) {
    if (!a || std::strlen(a) != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Reads a count made of digits only. Blank, signed or longer texts give 0, so callers treat 0 as
// "not given". The limit of nine digits keeps stoi within int: 999999999 fits, while a tenth digit
// might not.
int whole(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(text);
}

// The match is exact, case included. The -1 for an unknown table can go straight into flag_at,
// which reads it as "not set".
int table_position(const DatabaseInfo& info, const std::string& table) {
    const auto hit = std::find(info.tableNames.begin(), info.tableNames.end(), table);
    return hit == info.tableNames.end() ? -1 : static_cast<int>(hit - info.tableNames.begin());
}

// Accepts a position of -1 and flag vectors shorter than the table list; both count as a flag that
// is off.
bool flag_at(const std::vector<std::int32_t>& flags, int at) {
    return at >= 0 && static_cast<std::size_t>(at) < flags.size() && flags[static_cast<std::size_t>(at)] != 0;
}

// columns and columnTables are parallel: entry i of the second is the catalog position of the
// table that owns column i. The loop stops at the shorter one.
std::vector<std::string> table_columns(const DatabaseInfo& info, int position) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < info.columns.size() && i < info.columnTables.size(); ++i)
        if (info.columnTables[i] == position) out.push_back(info.columns[i]);
    return out;
}

// An empty prefix matches nothing here. Otherwise a prefix left blank in the settings would claim
// every column of the table.
bool starts_with(const std::string& text, const std::string& prefix) {
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// The node-ID (or field) part of one data entry of a database link; empty when the entry is none.
std::string linked_id_of(const std::string& entry) {
    std::string table, key;
    const int form = parse_database_link_text(entry, table, key);
    // For a field link the key already is the field name; only a node-keyed link (form 1) can
    // carry bracketed counts that must be cut off.
    if (form == 2) return key;
    if (form != 1) return {};
    std::string id, rows, cols;
    split_database_link_key(key, id, rows, cols);
    return id;
}

}  // namespace

// With table Sales, ID 17, rows 2 and columns 3, a node-keyed link reads
// "=[Sales.NodeID]=17[2][3]" under the default column name. For a field link the ID is the field
// name and the counts are not written. A null info is allowed and leads to the default column
// name.
std::string make_database_link_text(const DatabaseInfo* info, bool node_keyed, const std::string& table,
                                    const std::string& id, const std::string& rows_text,
                                    const std::string& cols_text) {
    if (!node_keyed) return "=[" + table + "." + id + "]";
    std::string column = info ? info->FieldName(kNodeIdField) : std::string();
    if (column.empty()) column = kDefaultNodeIdColumn;
    std::string text = "=[" + table + "." + column + "]=" + id;
    if (!rows_text.empty()) text += "[" + rows_text + "]";
    if (!cols_text.empty()) text += "[" + cols_text + "]";
    return text;
}

void split_database_link_key(const std::string& key, std::string& id, std::string& rows_text,
                             std::string& cols_text) {
    id.clear();
    rows_text.clear();
    cols_text.clear();
    // The ID ends at the first '[', so an ID that itself holds that character would not come back
    // whole.
    const std::size_t open = key.find('[');
    id = key.substr(0, open);
    if (open == std::string::npos) return;
    const std::size_t close = key.find(']', open);
    if (close == std::string::npos) return;
    const std::string first = key.substr(open + 1, close - open - 1);
    const std::size_t open2 = key.find('[', close);
    const std::size_t close2 = open2 == std::string::npos ? std::string::npos : key.find(']', open2);
    // One closed bracket pair means columns: "17[3]" gives columns 3 and no rows, while "17[2][3]"
    // gives rows 2 and columns 3. A second bracket that is never closed is ignored, so "17[3][4"
    // also gives columns 3.
    if (close2 == std::string::npos) {
        cols_text = first;
        return;
    }
    rows_text = first;
    cols_text = key.substr(open2 + 1, close2 - open2 - 1);
}

// Walks the node lists of each kind and looks at entry 0 of both of a node's tables. The link is
// compared by ID alone, so the same ID under another table or another source also counts as in
// use.
bool database_link_in_use(const CDrawDoc& model, const std::string& id) {
    for (int kind = 0; kind < kNodeKindCount; ++kind)
        for (const ModelNode* n = model.node_first[kind]; n; n = n->next) {
            if (!n->link_source || !(n->link_source->flags & kDatabaseLinkSource)) continue;
            for (int table = 0; table < 2; ++table) {
                const std::string entry = table_entry(*n, table, 0);
                if (entry.rfind("=[", 0) == 0 && linked_id_of(entry) == id) return true;
            }
        }
    return false;
}

LinkSource* find_or_add_database_source(CDrawDoc& model, const std::string& name) {
    // Holds the address of the link being followed rather than the record. When the search ends
    // without a match, it points at the null link at the tail, and storing through it appends the
    // new source, even to an empty list.
    LinkSource** at = &model.link_sources;
    for (; *at; at = &(*at)->next)
        if (((*at)->flags & kDatabaseLinkSource) && same_no_case((*at)->name, name)) return *at;
    auto* s = static_cast<LinkSource*>(pool_alloc(model.pool, sizeof(LinkSource)));
    char* copy = static_cast<char*>(pool_alloc(model.pool, name.size() + 1));
    if (!s || !copy) raise_engine_error(kErrInsufficientMemory);
    // Clearing the record also makes its next pointer null, which ends the list once the record is
    // appended.
    std::memset(s, 0, sizeof(LinkSource));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    s->flags = kDatabaseLinkSource;
    s->name = copy;
    s->reserved[0] = s->reserved[1] = -1;
    // The record is completed, object ID included, before it is hooked into the list, so the list
    // does not hold a half-filled source if an earlier step raises.
    s->object_id = model.NextObjectId();
    *at = s;
    return s;
}

// Spaces are dropped wherever they stand, so "1 2" reads as 12. One leading sign is accepted.
std::int32_t link_id_value(const std::string& text) {
    std::string t;
    for (char c : text)
        if (c != ' ') t += c;
    if (t.empty()) return INT_MIN;
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    // At most ten digits get through, which stoll can always hold; the range test below then
    // rejects values such as 3000000000. A typed -2147483648 equals the invalid mark and is
    // treated as invalid.
    if (i == t.size() || t.size() - i > 10 || t.find_first_not_of("0123456789", i) != std::string::npos)
        return INT_MIN;
    const long long v = std::stoll(t);
    return v < INT_MIN || v > INT_MAX ? INT_MIN : static_cast<std::int32_t>(v);
}

// The list must already be sorted by the same key, so by_location may not change between calls on
// one list. A row with an equal key goes ahead of those already there, so rows sharing one table
// name end up in reverse order of insertion when sorted by location. The position is found before
// the row is moved, because the comparison still reads its key.
void insert_link_row(std::vector<LinkRow>& rows, LinkRow row, bool by_location) {
    const auto key = [by_location](const LinkRow& r) -> const std::string& { return by_location ? r.table : r.id; };
    auto at = std::find_if(rows.begin(), rows.end(),
                           [&](const LinkRow& r) { return !less_no_case(key(r), key(row)); });
    rows.insert(at, std::move(row));
}

std::vector<std::string> link_dialog_tables(const DatabaseInfo& info, bool create_mode, const std::string& model_id_text,
                                            const std::string& project_id_text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < info.tableNames.size(); ++i) {
        const int at = static_cast<int>(i);
        // Each test compares "has the column" with "an ID was typed" and drops the table when they
        // differ. With model ID 5 and no project ID, a table that has both columns is dropped, and
        // so is one that has neither.
        if (!create_mode && (flag_at(info.hasModelId, at) != !model_id_text.empty() ||
                             flag_at(info.hasProjectId, at) != !project_id_text.empty()))
            continue;
        out.push_back(info.tableNames[i]);
    }
    // After sorting, a position in this list is no longer a catalog position; code that needs the
    // latter looks the table up by name.
    std::sort(out.begin(), out.end(), less_no_case);
    return out;
}

// Takes one of two paths: a node-keyed table is queried through the connection, while another
// table is listed from the catalog's columns without a query. With no catalog loaded, only the
// typed IDs come back.
LinkList fill_link_list(DatabaseInfo& info, const CDrawDoc* model, const LinkListRequest& request) {
    LinkList list;
    list.model_id_text = request.model_id_text;
    list.project_id_text = request.project_id_text;
    if (!info.catalogLoaded) return list;
    CJovODBCConnection connection;
    connection.SetDatabaseInfo(info);
    const int t = table_position(info, request.table);
    list.table_index = t;
    const bool has_model = flag_at(info.hasModelId, t), has_project = flag_at(info.hasProjectId, t);
    if (t >= 0) {
        list.model_id_enabled = has_model;
        list.project_id_enabled = has_project;
    }
    // The node's own present link is not counted as in use, so it stays in the list and can be
    // chosen again. The model may be null; then only the request's extra IDs count.
    const auto in_use = [&](const std::string& id) {
        if (id == request.link_id) return false;
        if (model && database_link_in_use(*model, id)) return true;
        return std::find(request.used_ids.begin(), request.used_ids.end(), id) != request.used_ids.end();
    };
    const std::vector<std::string> columns = table_columns(info, t);
    if (t >= 0 && flag_at(info.hasNodeId, t)) {
        list.node_keyed = true;
        list.first_header = info.FieldName(kNodeIdField).empty() ? kDefaultNodeIdColumn : info.FieldName(kNodeIdField);
        list.show_linked_text = "Show node IDs already lin&ked";
        const std::string& data_prefix = info.FieldName(kDataFieldPrefix);
        const std::string& string_prefix = info.FieldName(kStringFieldPrefix);
        int data_count = 0, string_count = 0;
        std::vector<std::string> others;
        for (const std::string& c : columns) {
            // The data prefix is tried first, so a column that fits both prefixes counts as data.
            // Columns that fit neither go to the query by name, and the two counts are set on the
            // connection before the query runs.
            if (starts_with(c, data_prefix))
                ++data_count;
            else if (starts_with(c, string_prefix))
                ++string_count;
            else
                others.push_back(c);
        }
        connection.dataFieldCount = data_count;
        connection.stringFieldCount = string_count;
        // In create mode a typed ID is passed on only if the table has the matching column. In
        // select mode it is passed as typed, since link_dialog_tables has already matched tables
        // to the IDs given.
        const std::string model_text =
            !request.create_mode || (!request.model_id_text.empty() && has_model) ? request.model_id_text : "";
        const std::string project_text =
            !request.create_mode || (!request.project_id_text.empty() && has_project) ? request.project_id_text : "";
        std::vector<std::string> entries;
        const std::int32_t revision_kind = static_cast<std::size_t>(t) < info.revisionKinds.size()
                                               ? info.revisionKinds[static_cast<std::size_t>(t)]
                                               : 0;
        if (!connection.GetNodeFieldData(request.table, entries, model_text, project_text, others, has_model,
                                         has_project, info.driverType != kDriverAccess, revision_kind,
                                         flag_at(info.hasReviewPeriod, t), request.use_revision_date,
                                         request.use_review_index, request.review_period_code,
                                         request.review_tag_code, request.revision_date)) {
            // The headings and enabled states set so far are still returned; only the rows are
            // absent.
            list.query_failed = true;
            return list;
        }
        for (const std::string& entry : entries) {
            // "nodeID|count|rows|cols|dims": the node ID may itself hold '|'.
            std::vector<std::string> f;
            std::size_t end = entry.size();
            // Cuts four fields off from the right and puts each at the front, so f ends up in
            // reading order. "A|B|6|2|3|2" gives count 6, rows 2, columns 3 and dims 2, and what
            // remains, "A|B", is the ID. An entry that does not yield four fields is skipped.
            for (int k = 0; k < 4; ++k) {
                const std::size_t bar = entry.rfind('|', end - 1);
                if (bar == std::string::npos) break;
                f.insert(f.begin(), entry.substr(bar + 1, end - bar - 1));
                end = bar;
            }
            if (f.size() != 4) continue;
            LinkRow row;
            row.id = entry.substr(0, end);
            if (!request.show_linked && in_use(row.id)) continue;
            row.table = request.table;
            row.count = f[0];
            row.rows = f[1];
            row.cols = f[2];
            row.dims = std::atoi(f[3].c_str());
            insert_link_row(list.rows, std::move(row), request.sort_by_location);
        }
        // INT_MIN marks an ID the connection did not set. A typed text is kept as it was, so only
        // a blank one is replaced by the connection's value.
        if (list.model_id_text.empty() && has_model && connection.modelId != INT_MIN)
            list.model_id_text = std::to_string(connection.modelId);
        if (list.project_id_text.empty() && has_project && connection.projectId != INT_MIN)
            list.project_id_text = std::to_string(connection.projectId);
        return list;
    }
    list.first_header = "Field";
    list.show_linked_text = "Show fields already lin&ked";
    for (const std::string& c : columns) {
        if (info.IsReservedFieldName(c, 0)) continue;
        if (!request.show_linked && in_use(c)) continue;
        // A field is offered as a single value: count, rows and columns of 1, and no dimensions.
        insert_link_row(list.rows, LinkRow{c, request.table, "1", "1", "1", 0}, request.sort_by_location);
    }
    return list;
}

// A lone bracket reads back as columns, so a column of values needs both texts: 5 rows and 1
// column give "5" and "1". One row of 4 gives only columns "4", and a single value gives neither.
// With two dimensions, a count that is missing or unreadable becomes 1.
void accepted_link_shape(const LinkRow& row, std::string& rows_text, std::string& cols_text) {
    const int r = whole(row.rows), c = whole(row.cols);
    rows_text.clear();
    cols_text.clear();
    if (row.dims == 2) {
        rows_text = std::to_string(r == 0 ? 1 : r);
        cols_text = std::to_string(c == 0 ? 1 : c);
    } else if (c > 1) {
        cols_text = std::to_string(c);
    } else if (r > 1) {
        rows_text = std::to_string(r);
        cols_text = "1";
    }
}

// The count is tested before the dimensions, so at most one question is asked. An unreadable count
// is 0 and leads to the "fewer" question when values are required. A row of 6 values in one
// dimension, for a node needing 6 in two, reaches the last question.
std::string link_count_question(const LinkRow& row, int values_required, int node_dims) {
    const int count = whole(row.count);
    if (count > values_required)
        return "The number of fields for this Node ID is greater than the number of values required. Are you sure you want to select this Node ID?";
    if (count < values_required)
        return "The number of fields for this Node ID is fewer than the number of values required. Are you sure you want to select this Node ID?";
    if (node_dims > 0 && node_dims != row.dims)
        return "The number of dimensions specified for this Node ID does not match the number of dimensions for the node. Are you sure you want to select this Node ID?";
    return {};
}

// The model ID is tested first and hides a bad project ID until it is corrected. A table the
// catalog does not list has no flags and is not refused here.
std::string linked_nodes_refusal(const DatabaseInfo& info, const std::string& table, const LinkedNodeRequest& request) {
    const int t = table_position(info, table);
    if (flag_at(info.hasModelId, t) && link_id_value(request.model_id_text) == INT_MIN)
        return "Missing or invalid model ID. Please specify.";
    if (flag_at(info.hasProjectId, t) && link_id_value(request.project_id_text) == INT_MIN)
        return "Missing or invalid project ID. Please specify.";
    return {};
}

// Build this before adding nodes: the extent is measured once, so the new nodes do not push the
// starting point along. The steps are set before the early returns because an empty diagram needs
// them too, with the origin as its start. A step of three half sizes leaves half a node's size
// between neighbours.
NewNodePlaces::NewNodePlaces(CDrawDoc& model) : model_(model) {
    const DiagramMetrics m = diagram_metrics(model);
    step_x_ = 3.0 * m.node_half_width;
    step_y_ = 3.0 * m.node_half_height;
    if (model.NodeCount() == 0) return;
    const BoundingBox box = diagram_extent(model);
    // Minimum beyond maximum means the extent holds nothing to stand beside, so placing starts at
    // the origin.
    if (box.min_x > box.max_x) return;
    x0_ = box.max_x + step_x_;
    y0_ = box.min_y + m.node_half_height;
}

ModelNode* NewNodePlaces::Add(const std::string& label, std::size_t index) {
    ModelNode* node = model_.AddNode(kValueNode, label);
    // Fills downwards, then to the right: index 7 gives 7 / 6 = 1 column across and 7 % 6 = 1
    // place down.
    const double x = x0_ + step_x_ * static_cast<double>(index / 6), y = y0_ + step_y_ * static_cast<double>(index % 6);
    node->cx = x;
    node->cy = y;
    node->x = static_cast<std::int32_t>(x);
    node->y = static_cast<std::int32_t>(y);
    // The label is laid out last, once the node has its position.
    layout_node_label(model_, node, true);
    return node;
}

std::vector<ModelNode*> create_linked_value_nodes(CDrawDoc& model, const DatabaseInfo& info,
                                                  const LinkedNodeRequest& request, const std::vector<LinkRow>& rows) {
    std::vector<ModelNode*> made;
    if (rows.empty()) return made;
    // The ID parts stay in the name even when blank, because readers of the name pick them by
    // position between the bars.
    const std::string source_name = request.data_source + "|" + request.model_id_text + "|" + request.project_id_text;
    NewNodePlaces places(model);
    const DiagramMetrics m = diagram_metrics(model);
    // Clearing first leaves just the new nodes selected at the end, as each is selected when
    // finished.
    model.ClearSelection();
    try {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const LinkRow& row = rows[i];
            std::string name = wrap_node_label(model.Canvas(), m.node_font, row.id);
            if (request.prefix_table_name) name = row.table + "\r\n" + name;
            ModelNode* node = places.Add(name, i);
            const int r = whole(row.rows), c = whole(row.cols);
            // With one dimension, the unused direction is set to 0: 4 columns give columns 4 and
            // rows 0, otherwise the rows are used and the columns are 0. With no dimensions, rows
            // and columns stay as AddNode left them.
            node->dimensions = row.dims;
            if (row.dims == 2) {
                node->rows = std::max(r, 1);
                node->columns = std::max(c, 1);
            } else if (row.dims == 1) {
                if (c > 1) {
                    node->columns = c;
                    node->rows = 0;
                } else {
                    node->rows = r;
                    node->columns = 0;
                }
            }
            const std::string rows_text = row.dims == 2 || (row.dims == 1 && r > 1) ? row.rows : std::string();
            const std::string cols_text = row.dims == 2 || (row.dims == 1 && c > 1) ? row.cols : std::string();
            const int t = table_position(info, row.table);
            // The link takes the raw row.id, not the label, which may hold line wraps or the
            // table's name and would no longer match the database.
            const std::string link =
                make_database_link_text(&info, flag_at(info.hasNodeId, t), row.table, row.id, rows_text, cols_text);
            node->SetTextTable(model.pool, link.c_str(), 1, row.dims == 0 ? 1 : std::max(whole(row.count), 1));
            node->link_source = find_or_add_database_source(model, source_name);
            if (request.driver_nodes) {
                const std::string program_name = make_identifier_str(name, '_', '_');
                // The name is copied into the model's pool because program_name ends with this
                // pass of the loop while the node keeps the pointer.
                node->portfolio_name = pool_strdup_checked(model.pool, program_name.data(),
                                                           static_cast<std::uint32_t>(program_name.size()));
                node->flags |= kNodeWorkbookDriver;
            }
            if (request.string_nodes) node->flags |= kNodeStringValue;
            model.Select(kSelNode, node, true);
            made.push_back(node);
        }
    } catch (const JovError& e) {
        // The nodes made so far stay; the error ends the creation and is shown.
        if (!e.silent()) show_warning(e.text());
    }
    // Stands after the catch so that it also runs when a JovError ended the loop early and some
    // nodes were already added.
    model.UpdateStatusFlags(0, 0, 1, 1);
    return made;
}

}  // namespace jov
