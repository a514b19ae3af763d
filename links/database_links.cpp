// Database link texts in node data: building and parsing them, and gathering a model's
// database-linked data into query lists.
#include "links/database_links.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/identifier.h"
#include "links/link_internal.h"
#include "links/link_sources.h"
#include "model/string_table.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Stands in when the workspace has no database settings, or when they leave the node-id column
// unnamed.
constexpr char kDefaultNodeIdField[] = "NodeID";
constexpr char kInvalidField[] = "Invalid table name or field. Please edit data.";
constexpr char kInvalidNodeIdLink[] = "Invalid table name or Node ID. Please edit data.";

// Null means the node has no link source, which counts as not linked to a database.
bool is_database_source(const LinkSource* s) { return s && (s->flags & LINK_SOURCE_DATABASE); }

// A whole number above 0.
bool positive_whole(const std::string& text) {
    // At most nine digits keeps the value inside an int, so atoi cannot overflow. A sign, a blank
    // or a decimal point fails the digit test: "12" passes, while "0", "-3", "2.5" and
    // "1000000000" do not.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::atoi(text.c_str()) > 0;
}

// Entries are only appended, so an index handed out earlier stays valid while the list grows. With
// add false an unknown text gives -1.
int index_of(std::vector<std::string>& list, const std::string& text, bool add) {
    const auto at = std::find(list.begin(), list.end(), text);
    if (at != list.end()) return static_cast<int>(at - list.begin());
    if (!add) return -1;
    list.push_back(text);
    return static_cast<int>(list.size()) - 1;
}

std::string invalid_link_message(const CDrawDoc& model, const ModelNode* node) {
    return fill_pattern("Invalid data base link for model: %s; node: %s.", {model.title, node->GetName(false)});
}

}  // namespace

std::string database_node_id_field(const CDrawDoc& model) {
    // The service that supplies the settings may be unset, and a model may have no workspace;
    // either case falls back to the default name.
    const auto& settings = workspace_services.portfolio.database_info;
    const DatabaseInfo* info = model.workspace && settings ? settings(*model.workspace) : nullptr;
    if (!info || info->FieldName(kNodeIdField).empty()) return kDefaultNodeIdField;
    return info->FieldName(kNodeIdField);
}

std::string make_database_link_text(const CDrawDoc& model, bool keyed, const std::string& table,
                                    const std::string& field_or_id, const std::string& rows,
                                    const std::string& columns) {
    // The field form carries no shape, so rows and columns are ignored here.
    if (!keyed) return "=[" + table + "." + field_or_id + "]";
    std::string text = "=[" + table + "." + database_node_id_field(model) + "]=" + field_or_id;
    // Rows without columns get "[1]" after them, because parse_database_link_node_id reads a
    // single bracket as columns. Id A with rows 3 gives "A[3][1]"; with columns 4 alone it gives
    // "A[4]".
    if (!rows.empty()) text += "[" + rows + "][" + (columns.empty() ? std::string("1") : columns) + "]";
    else if (!columns.empty()) text += "[" + columns + "]";
    return text;
}

int parse_database_link_text(const CDrawDoc&, const std::string& text, std::string& table, std::string& rest,
                             bool quiet) {
    // Both results are cleared first, so an invalid text does not leave the caller with values
    // from an earlier call.
    table.clear();
    rest.clear();
    // The table is what lies between the first "=[" and the first '.': "=[Costs.Price]" gives
    // "Costs". A dot that comes before the bracket leaves the table empty, which makes the text
    // invalid.
    const std::size_t open = text.find("=["), dot = text.find('.');
    if (open != std::string::npos && dot != std::string::npos && open + 2 <= dot) table = text.substr(open + 2, dot - open - 2);
    // The presence of "]=" alone decides between the two forms. The column name in front of it is
    // not compared with the node-id field of the settings.
    const std::size_t keyed = text.find("]=");
    if (keyed != std::string::npos) {
        rest = text.substr(keyed + 2);
    } else if (dot != std::string::npos && dot + 1 < text.size()) {
        // In "=[Costs.Price]" the dot is at 7 and the size is 14, so 5 characters from position 8
        // give "Price". The test above keeps the length from going below 0.
        rest = text.substr(dot + 1, text.size() - dot - 2);  // without the closing ']'
    }
    if (table.empty() || rest.empty()) {
        if (!quiet) show_warning(keyed == std::string::npos ? kInvalidField : kInvalidNodeIdLink);
        return kDatabaseLinkInvalid;
    }
    return keyed != std::string::npos ? kDatabaseLinkKeyed : kDatabaseLinkField;
}

bool parse_database_link_node_id(const CDrawDoc&, const std::string& rest, std::string& node_id, std::string& rows,
                                 std::string& columns, bool quiet) {
    node_id.clear();
    rows.clear();
    columns.clear();
    bool has_rows = false, has_shape = false;
    // Only the two-bracket form contains "][". For "A[3][2]" it is found at 3, the '[' before it
    // is at 1, and the parts are id "A", rows "3" and columns "2".
    const std::size_t pair = rest.find("][");
    if (pair != std::string::npos) {
        const std::size_t open = rest.rfind('[', pair);
        if (open != std::string::npos && open + 1 < pair) {
            node_id = rest.substr(0, open);
            rows = rest.substr(open + 1, pair - open - 1);
        } else {
            // Nothing stands between the brackets, as in "A[][2]": the id is still cut off, and
            // the empty rows text fails the check below.
            node_id = rest.substr(0, open == std::string::npos ? pair : open);
        }
        // A missing last ']' is tolerated; the columns then run to the end of the text.
        const std::size_t close = rest.find(']', pair + 2);
        columns = rest.substr(pair + 2, close == std::string::npos ? std::string::npos : close - pair - 2);
        has_rows = has_shape = true;
    } else if (const std::size_t close = rest.find(']'); close != std::string::npos) {
        // A single bracket pair gives columns, not rows: "A[4]" is id "A" with columns "4" and
        // rows left empty.
        const std::size_t open = rest.rfind('[', close);
        if (open != std::string::npos && open + 1 < close) {
            node_id = rest.substr(0, open);
            columns = rest.substr(open + 1, close - open - 1);
            has_shape = true;
        } else {
            node_id = rest;
        }
    } else {
        node_id = rest;
    }
    // Only the first failure is reported, rows before columns before the id. Shape texts are
    // tested only where brackets gave them, so a plain id passes with both left empty.
    const char* failure = nullptr;
    if (has_rows && !positive_whole(rows)) failure = "Invalid number of rows. Please edit data.";
    else if (has_shape && !positive_whole(columns)) failure = "Invalid number of columns. Please edit data.";
    else if (node_id.empty()) failure = "Invalid Node ID. Please edit data.";
    if (failure) {
        if (!quiet) show_warning(failure);
        return false;
    }
    return true;
}

std::string database_row_choice_text(const DatabaseInfo& info) {
    std::string order;
    const struct {
        DatabaseFieldRole role;
        const char* how;
    } columns[] = {{kRecordIdField, "the highest "}, {kRevisionIdField, "the highest "}, {kRevisionDateField, "the latest "}};
    // Columns the settings leave unnamed are skipped, and the rest are joined by ", else " in
    // order of preference. With a record ID column RecID and a date column RevDate this gives "the
    // highest RecID, else the latest RevDate".
    for (const auto& c : columns) {
        const std::string& name = info.FieldName(c.role);
        if (name.empty()) continue;
        order += (order.empty() ? "" : ", else ") + std::string(c.how) + name;
    }
    std::string text = "Where the table holds several rows for the node, each run takes the most recent";
    text += order.empty() ? ": the first row the database gives (name a record ID, revision ID or revision date column "
                            "under DATA > Database > Set Up to choose by it)."
                          : ": " + order + " of the columns the table has; a table with none of them gives its first row.";
    if (info.revisionTracking) text += " With revision tracking on, the rows of the latest revision are read.";
    return text;
}

bool model_has_database_links(const CDrawDoc& model) {
    bool found = false;
    // The callback cannot end the walk, so once a link is found the remaining nodes are passed
    // over without a test.
    for_each_model_node(model, [&](ModelNode* n) { found = found || is_database_source(n->link_source); });
    return found;
}

bool model_uses_database_node_id(const CDrawDoc& model, const std::string& node_id) {
    bool found = false;
    auto uses = [&](const std::string& entry) {
        std::string table, rest, id, rows, columns;
        // Parsing is quiet, since this is only a question: a malformed entry counts as not naming
        // the id and shows no warning.
        const int form = parse_database_link_text(model, entry, table, rest, true);
        // In the field form the whole rest is the field name, so it is compared directly. The
        // table plays no part in either comparison.
        if (form == kDatabaseLinkField) return rest == node_id;
        return form == kDatabaseLinkKeyed && parse_database_link_node_id(model, rest, id, rows, columns, true) &&
               id == node_id;
    };
    for_each_model_node(model, [&](ModelNode* n) {
        if (found || !is_database_source(n->link_source)) return;
        // Table 1 holds the values and is looked at for any kind of node; table 0, the
        // probabilities, counts for chance nodes only.
        if (n->tables[1] && uses(first_table_entry(n, 1))) found = true;
        if (n->kind == kChanceNode && n->tables[0] && uses(first_table_entry(n, 0))) found = true;
    });
    return found;
}

int add_database_link_query(const CDrawDoc& model, const ModelNode* node, const std::string& link_text,
                            DatabaseLinkQueries& q, int source_index, bool quiet) {
    std::string table, rest, id, rows, columns;
    const int form = parse_database_link_text(model, link_text, table, rest, quiet);
    // The keyed form needs its id and shape split as well; the field form is complete after the
    // first parse.
    const bool valid = form == kDatabaseLinkField ||
                       (form == kDatabaseLinkKeyed && parse_database_link_node_id(model, rest, id, rows, columns, quiet));
    if (!valid) {
        // For a chance node a text that is no link is not yet a failure, because its other table
        // may hold the link. The caller weighs the two results.
        if (node->kind == kChanceNode) return 2;
        show_warning(invalid_link_message(model, node));
        return 0;
    }
    // From here a field is handled like a node id. Its rows and columns stay empty, so its query
    // text begins "0|0|".
    if (form == kDatabaseLinkField) id = rest;
    const int table_index = index_of(q.tables, table, true);
    int found = -1;
    for (std::size_t i = 0; i < q.node_ids.size(); ++i)
        if (q.node_ids[i] == id) {
            found = static_cast<int>(i);
            break;
        }
    // An id already listed gets another entry only when names carry their table
    // (append_table_name) and the entry found belongs to a different table. Otherwise the earlier
    // entry stands, together with its shape and source.
    const bool new_entry = found < 0 || (model.append_table_name && q.entry_tables[static_cast<std::size_t>(found)] != table_index);
    if (new_entry) {
        // These four lists are parallel and must grow together, because one entry index is used
        // for all of them.
        q.node_ids.push_back(id);
        q.entry_tables.push_back(table_index);
        q.entry_sources.push_back(source_index);
        // The query text is rows, columns and the string flag: "A[3][2]" on a numeric node gives
        // "3|2|0", and a plain id on a string node gives "0|0|1".
        q.query_texts.push_back((rows.empty() ? "0" : rows) + "|" + (columns.empty() ? "0" : columns) + "|" +
                                ((node->flags & kNodeStringValue) ? "1" : "0"));
    }
    return 1;
}

int collect_database_link_queries(const CDrawDoc& model, DatabaseLinkQueries& q) {
    q = DatabaseLinkQueries{};
    int result = 1;
    for_each_model_node(model, [&](ModelNode* n) {
        // A failure cannot stop the walk, so result 0 makes the callback skip the nodes that
        // follow. The lists then stay partly filled and must not be used.
        if (result == 0 || !is_database_source(n->link_source)) return;
        const bool chance = n->kind == kChanceNode;
        if (!n->tables[1] && !(chance && n->tables[0])) return;
        // A source without a name becomes empty text, which has no '|' and so fails the count
        // below.
        const std::string name = n->link_source->name ? n->link_source->name : "";
        const std::string model_id = link_text_middle_field(model, name, false);
        const std::string project_id = link_text_last_field(model, name, false);
        // A source names its model and project after two '|'; the link dialog leaves an ID
        // empty where the table has no such column, which the extraction reads as not given.
        if (std::count(name.begin(), name.end(), '|') < 2) {
            result = 0;
            return;
        }
        // Nodes with the same model and project share one source key, even if their source names
        // differ elsewhere.
        const int source_index = index_of(q.source_keys, "|" + model_id + "|" + project_id, true);
        int values = -1, probs = -1;
        if (n->tables[1]) {
            // A chance node is parsed quietly here, since its values may be plain data while its
            // probabilities are linked.
            values = add_database_link_query(model, n, first_table_entry(n, 1), q, source_index, chance);
            if (values == 0) {
                result = 0;
                return;
            }
        }
        if (chance && n->tables[0]) {
            // Warnings are silenced only when the values were a good link; otherwise the
            // probabilities have to be the link, and a parse error is worth showing.
            probs = add_database_link_query(model, n, first_table_entry(n, 0), q, source_index, values == 1);
            if (probs == 0) {
                result = 0;
                return;
            }
        }
        // Both tables were read and neither holds a usable link, so the node marked as
        // database-linked names no data at all.
        if (values == 2 && probs == 2) {
            show_warning(invalid_link_message(model, n));
            result = 0;
        }
    });
    if (result == 0) return 0;
    // Entries stand in the order they were gathered, so the first match is the table's earliest
    // entry, and the break takes one key for the table.
    for (std::size_t t = 0; t < q.tables.size(); ++t)
        for (std::size_t e = 0; e < q.entry_tables.size(); ++e)
            if (q.entry_tables[e] == static_cast<int>(t)) {
                q.table_sources.push_back(q.source_keys[static_cast<std::size_t>(q.entry_sources[e])]);
                break;
            }
    return 1;
}

int rename_database_link_table(CDrawDoc& model, ModelNode* node, const std::string& from, const std::string& to) {
    int changed = 0;
    for (int which : {0, 1}) {
        if (!node->tables[which] || node->table_entries[which] <= 0) continue;
        auto texts = decode_string_table(node->tables[which], node->table_entries[which], node->table_bytes[which]);
        if (!texts || texts->empty()) continue;
        std::string& first = (*texts)[0];
        std::string table, rest;
        // The text must start with "=[", because the replacement below counts on the table name
        // beginning at position 2.
        if (first.rfind("=[", 0) != 0 || !parse_database_link_text(model, first, table, rest, true)) continue;
        // An empty `from` would match any table and turn the rename into an insertion, so it
        // changes nothing.
        if (from.empty() || table.rfind(from, 0) != 0) continue;
        // Only the matched beginning is exchanged: from "Old" to "New" turns "=[OldCosts.Price]"
        // into "=[NewCosts.Price]".
        first.replace(2, from.size(), to);
        // The other entries of a linked table are empty; the table keeps its entry count.
        if (!store_string_table(model.pool, *node, which, *texts, 1)) raise_engine_error(kErrInsufficientMemory);
        ++changed;
    }
    return changed;
}

}  // namespace jov
