/*
 * Writes the data definitions for a model's database links as the text of a program document in
 * the workspace. The links on the nodes are first gathered into one record per table and source,
 * and these are checked against the catalog before a connection is opened. A single connection
 * then serves the tables in turn, and its fields are set anew for each while the text grows table
 * by table. The program document is found or added only after the whole text has been made, so a
 * failure leaves an existing one as it was.
 */
#include "database/model_extraction.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/errors.h"
#include "core/identifier.h"
#include "database/connection.h"
#include "database/extraction.h"
#include "database/extraction_connection.h"
#include "database/linked_values.h"
#include "database/settings_record.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "model/string_table.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The '|'-separated field n of a source name ("source|model|project"); empty when missing.
std::string source_field(const std::string& name, int n) {
    // Fields count from 0: in "Sales|5|" field 0 is "Sales", field 1 is "5" and field 2 is empty.
    // The last field runs to the end of the name.
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t bar = name.find('|', start);
        if (bar == std::string::npos) return {};
        start = bar + 1;
    }
    return name.substr(start, name.find('|', start) - start);
}

int table_position(const DatabaseInfo& info, const std::string& table) {
    const auto hit = std::find(info.tableNames.begin(), info.tableNames.end(), table);
    return hit == info.tableNames.end() ? -1 : static_cast<int>(hit - info.tableNames.begin());
}

// Returns the stored number rather than a yes or no, because revision kinds are read through it as
// well. A position of -1 or beyond the vector gives 0.
std::int32_t flag_at(const std::vector<std::int32_t>& flags, int at) {
    return at >= 0 && static_cast<std::size_t>(at) < flags.size() ? flags[static_cast<std::size_t>(at)] : 0;
}

std::string now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return header_time_text(local);
}

// Why the linked tables cannot be read as the links ask (checked against the catalog of the
// settings); empty when every table fits.
std::string linked_table_layout_problem(const DatabaseInfo& info, const std::vector<LinkedTable>& tables) {
    db::CatalogView catalog;
    catalog.loaded = info.catalogLoaded == kCatalogLoaded;
    catalog.table_names = info.tableNames;
    catalog.has_node_id = info.hasNodeId;
    // Without revision tracking no table is read by its revisions.
    catalog.revision_kinds = info.revisionTracking ? info.revisionKinds : std::vector<std::int32_t>{};
    catalog.has_review_period = info.hasReviewPeriod;
    catalog.columns = info.columns;
    catalog.column_tables = info.columnTables;
    std::vector<std::string> names, ids;
    for (const LinkedTable& t : tables) {
        const int at = table_position(info, t.table);
        const bool has_model = flag_at(info.hasModelId, at) != 0, has_project = flag_at(info.hasProjectId, at) != 0;
        names.push_back(t.table);
        // The IDs are written as "|model|project", with INT_MIN for a column the table lacks.
        // Source "Sales|5|" on a table with only a model column gives "|5|-2147483648". names and
        // ids must stay in step, one entry for each linked table.
        ids.push_back("|" + std::to_string(has_model ? link_id_value(source_field(t.source_name, 1)) : INT_MIN) + "|" +
                      std::to_string(has_project ? link_id_value(source_field(t.source_name, 2)) : INT_MIN));
    }
    std::vector<int> data_counts, string_counts;
    std::string reason;
    if (db::check_table_layouts(catalog, info.fieldNames, names, ids, data_counts, string_counts, {}, reason)) return {};
    // An empty result means the tables fit, so a failed check that gives no reason needs a text of
    // its own.
    return reason.empty() ? std::string("A linked table does not have the columns its links need.") : reason;
}

}  // namespace

// Month by name, day and hour without a leading zero, the hour of the 12-hour clock.
std::string header_time_text(const std::tm& t) {
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    // Hours 0 and 12 both show as 12: hour 0 is 12 AM, 12 is 12 PM and 13 is 1 PM.
    const int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    char buffer[64];
    // The double remainder keeps the month index within 0 to 11 even for a negative month, so the
    // name table is not read out of bounds.
    std::snprintf(buffer, sizeof buffer, "%s %d, %d; %d:%02d %s", kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday,
                  t.tm_year + 1900, hour, t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
    return buffer;
}

// Tables come out in the order the nodes first mention them. The same table under two source names
// gives two records, since the model and project IDs come from the source name.
std::vector<LinkedTable> model_linked_tables(const CDrawDoc& model) {
    std::vector<LinkedTable> out;
    for (int kind = 0; kind < kNodeKindCount; ++kind)
        for (const ModelNode* n = model.node_first[kind]; n; n = n->next) {
            if (!n->link_source || !(n->link_source->flags & kDatabaseLinkSource)) continue;
            // A source without a name is treated as an empty one, which gives its tables no model
            // or project ID.
            const std::string source = n->link_source->name ? n->link_source->name : "";
            for (int which = 0; which < 2; ++which) {
                const std::string entry = table_entry(*n, which, 0);
                // Declared inside the loop so that rows and cols start empty for each entry; a
                // field link does not set them and must not inherit those of the entry before.
                std::string table, key, id, rows, cols;
                const int form = parse_database_link_text(entry, table, key);
                if (form == 0) continue;
                if (form == 1) {
                    split_database_link_key(key, id, rows, cols);
                } else {
                    id = key;
                }
                auto t = std::find_if(out.begin(), out.end(), [&](const LinkedTable& l) {
                    return l.table == table && l.source_name == source;
                });
                if (t == out.end()) {
                    out.push_back(LinkedTable{table, source, {}, {}});
                    // push_back may move the vector's storage, so the iterator is taken again
                    // before it is used.
                    t = out.end() - 1;
                }
                // An ID that is already listed is skipped, so the first node linking to it decides
                // the shape and whether it is text.
                if (std::find(t->names.begin(), t->names.end(), id) != t->names.end()) continue;
                const bool text = (n->flags & kNodeStringValue) != 0;
                t->names.push_back(id);
                // names and specs grow together and are matched by index. The spec is rows,
                // columns and a text mark, with 0 for a count not given: key "17[3]" on a node
                // without the string flag gives "0|3|0".
                t->specs.push_back((rows.empty() ? "0" : rows) + "|" + (cols.empty() ? "0" : cols) + "|" +
                                   (text ? "1" : "0"));
            }
        }
    return out;
}

// Returns 1 on success and 0 on failure. On failure the text may already hold the header and the
// tables finished so far, so callers must go by the result and not by the text. A model without
// linked tables succeeds with the header alone.
int generate_database_data_definitions(CDrawDoc& model, DatabaseInfo& info, const std::string& workspace_title,
                                       std::string& text) {
    text = "// Jov Workspace: " + workspace_title + "\n// Data Source: " + info.dataSourceName +
           "\n// Date/time created: " + now_text() + "\n";
    const std::vector<LinkedTable> tables = model_linked_tables(model);
    if (tables.empty()) return 1;
    // Every linked table must be in the catalog with the columns its use needs before a
    // statement is made of it.
    if (const std::string reason = linked_table_layout_problem(info, tables); !reason.empty()) {
        const std::string message = std::string(kDatabaseDefinitionsFailed) + "\n" + reason;
        // Outside automation the message goes to raise_error_text; a run started for automation
        // shows it as a warning and gets 0 back.
        if (!error_state.started_for_automation) raise_error_text(message);
        show_warning(message);
        return 0;
    }
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    // Open gives 0 on success. From here on, the returns in this function close the connection
    // first.
    if (const int code = c.Open()) {
        const std::string message = std::string(database_result_text(code)) +
                                    (c.lastError.empty() ? std::string() : "\nError message: " + c.lastError);
        if (!error_state.started_for_automation) raise_error_text(message);
        show_warning(message);
        return 0;
    }
    c.revisionCommentState = 0;
    c.missingDataMode = 2;  // ask once before zeros are supplied
    for (const LinkedTable& t : tables) {
        const int at = table_position(info, t.table);
        // A table the workspace's catalog does not list has no columns to read the data from.
        if (at < 0) {
            c.Close();
            return 0;
        }
        const bool has_model = flag_at(info.hasModelId, at) != 0, has_project = flag_at(info.hasProjectId, at) != 0;
        const std::string model_text = source_field(t.source_name, 1), project_text = source_field(t.source_name, 2);
        // The connection still holds the values of the previous table, so the IDs are written each
        // time, with INT_MIN where this table has no such column. The same goes for the other
        // fields set below.
        c.modelId = has_model ? link_id_value(model_text) : INT_MIN;
        c.projectId = has_project ? link_id_value(project_text) : INT_MIN;
        c.revisionId = -1;
        c.currentTable = t.table;
        c.nodeKeyed = at >= 0 ? flag_at(info.hasNodeId, at) : 1;
        c.dataFieldCount = info.CountPrefixedColumns(t.table, info.FieldName(kDataFieldPrefix));
        // A blank string prefix means the table has no string columns; it is tested here rather
        // than counted as a prefix.
        c.stringFieldCount = info.FieldName(kStringFieldPrefix).empty()
                                 ? 0
                                 : info.CountPrefixedColumns(t.table, info.FieldName(kStringFieldPrefix));
        c.plainIdentifiers = 0;
        c.prefixTableName = model.append_table_name != 0;
        c.extractNames = t.names;
        c.extractSpecs = t.specs;
        // Ends the "// Table:" line, which is why the ID variants begin with a comma. Two IDs of
        // at most 11 characters each leave ample room in the buffer.
        char line[160];
        if (c.modelId != INT_MIN && c.projectId != INT_MIN)
            std::snprintf(line, sizeof line, ", Model ID: %d, Project ID: %d\n", c.modelId, c.projectId);
        else if (c.modelId != INT_MIN)
            std::snprintf(line, sizeof line, ", Model ID: %d\n", c.modelId);
        else if (c.projectId != INT_MIN)
            std::snprintf(line, sizeof line, ", Project ID: %d\n", c.projectId);
        else
            std::snprintf(line, sizeof line, "\n");
        // The extraction starts from the text made so far plus this table's heading, and the
        // result replaces text only after the table has succeeded.
        c.outputText = text + "// Table: " + t.table + line;
        // With revision tracking off the kind is 0 whatever the catalog holds, in line with the
        // layout check, which is then given no revision kinds.
        const std::int32_t revision_kind = info.revisionTracking ? flag_at(info.revisionKinds, at) : 0;
        const odbc::Timestamp no_date;
        if (!extract_table(c, false, info.driverType != kDriverAccess, revision_kind,
                           info.revisionIdsAtProjectLevel != 0, flag_at(info.hasReviewPeriod, at) != 0, false, false,
                           0, 0, no_date)) {
            c.Close();
            return 0;
        }
        text = c.outputText;
    }
    c.Close();
    return 1;
}

// Depends on the model's title alone, so a later run looks for the same program document while the
// title is unchanged.
std::string database_program_title(const CDrawDoc& model) { return model.title + " Database Values"; }

// Null when there is no workspace or no settings service has been installed; callers must test the
// result.
const DatabaseInfo* WorkspaceDatabaseLinks::DatabaseSettings(CDrawDoc&) {
    const auto& settings = workspace_services.portfolio.database_info;
    return workspace_ && settings ? settings(*workspace_) : nullptr;
}

// An empty result means there is nothing to do: no settings, no data source name or no linked
// nodes. The links are tested before the catalog is loaded, so a model without links does not
// cause a load.
std::string WorkspaceDatabaseLinks::DatabaseProgram(CDrawDoc& model) {
    const auto& settings = workspace_services.portfolio.database_info;
    DatabaseInfo* info = workspace_ && settings ? settings(*workspace_) : nullptr;
    if (!info || info->dataSourceName.empty() || model_linked_tables(model).empty()) return {};
    if (!info->catalogLoaded) load_catalog_quietly(*info, workspace_);
    std::string text;
    // The header names the workspace by its document title, the file's name.
    const std::string workspace_title = std::filesystem::path(workspace_->pathName).filename().string();
    // Reached with 0 when the generator returned without raising, for example after showing its
    // warning under automation. Raising here keeps the steps below from storing an incomplete
    // text.
    if (!generate_database_data_definitions(model, *info, workspace_title, text))
        raise_error_text(kDatabaseDefinitionsFailed);
    const std::string title = database_program_title(model);
    // An existing program of that title has its text replaced, so repeated runs do not pile up
    // documents.
    CEditTextDoc* program = workspace_->FindProgramByName(title);
    if (!program) program = &workspace_->AddProgram(title);
    program->SetText(text);
    return program->title;
}

}  // namespace jov
