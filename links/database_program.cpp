// The program of a model's database-linked data, extracted with the portfolio's settings.
#include "links/database_program.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "database/connection.h"
#include "database/extraction.h"
#include "database/extraction_connection.h"
#include "database/extraction_settings.h"
#include "database/linked_values.h"
#include "links/database_links.h"
#include "model/draw_doc.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The '|'-separated field n of a source key ("|model|project"); empty when missing.
std::string key_field(const std::string& key, int n) {
    // Skips n bars and returns the text up to the next one. For "|7|12", field 1 is "7" and field
    // 2 is "12"; with no further bar the length is huge and substr stops at the end.
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t bar = key.find('|', start);
        if (bar == std::string::npos) return {};
        start = bar + 1;
    }
    return key.substr(start, key.find('|', start) - start);
}

// The position indexes the per-table lists of the settings (hasModelId, hasProjectId,
// revisionKinds and so on). A table that is not listed gives -1.
int table_position(const DatabaseInfo& info, const std::string& table) {
    const auto hit = std::find(info.tableNames.begin(), info.tableNames.end(), table);
    return hit == info.tableNames.end() ? -1 : static_cast<int>(hit - info.tableNames.begin());
}

std::int32_t flag_at(const std::vector<std::int32_t>& flags, int at) {
    // Both -1 from table_position and a list shorter than the table names read as 0, so callers
    // can pass a position on without testing it.
    return at >= 0 && static_cast<std::size_t>(at) < flags.size() ? flags[static_cast<std::size_t>(at)] : 0;
}

std::string now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return header_time_text(local);
}

// A pattern with a single %d may leave b out, as snprintf ignores surplus arguments. Longer output
// is cut to the buffer.
std::string printed(const char* pattern, std::int32_t a, std::int32_t b = 0) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

// Why the linked tables cannot be read as the links ask (checked against the catalog of the
// settings); empty when every table fits.
std::string linked_table_layout_problem(const DatabaseInfo& info, const DatabaseLinkQueries& q) {
    // The check works on a copy of the settings' catalog lists, so the settings themselves are not
    // touched by it.
    db::CatalogView catalog;
    catalog.loaded = info.catalogLoaded == kCatalogLoaded;
    catalog.table_names = info.tableNames;
    catalog.has_node_id = info.hasNodeId;
    // Without revision tracking no table is read by its revisions.
    catalog.revision_kinds = info.revisionTracking ? info.revisionKinds : std::vector<std::int32_t>{};
    catalog.has_review_period = info.hasReviewPeriod;
    catalog.columns = info.columns;
    catalog.column_tables = info.columnTables;
    std::vector<std::string> ids;
    for (std::size_t t = 0; t < q.tables.size(); ++t) {
        const int at = table_position(info, q.tables[t]);
        // A table without a recorded source key is checked with an empty key, whose fields are
        // empty too.
        const std::string key = t < q.table_sources.size() ? q.table_sources[t] : std::string();
        const bool has_model = flag_at(info.hasModelId, at) != 0, has_project = flag_at(info.hasProjectId, at) != 0;
        // INT_MIN marks an ID whose column the table does not have. The extraction below sets
        // modelId and projectId with the same marker.
        ids.push_back("|" + std::to_string(has_model ? link_id_value(key_field(key, 1)) : INT_MIN) + "|" +
                      std::to_string(has_project ? link_id_value(key_field(key, 2)) : INT_MIN));
    }
    std::vector<int> data_counts, string_counts;
    std::string reason;
    if (db::check_table_layouts(catalog, info.fieldNames, q.tables, ids, data_counts, string_counts, {}, reason))
        return {};
    // Empty text means that the tables fit, so a failed check without a reason has to get one
    // here.
    return reason.empty() ? std::string("A linked table does not have the columns its links need.") : reason;
}

// A failure of the connection: raised outside automation, else shown.
int report_failure(const std::string& message) {
    // Outside automation the raise leaves the function. Under automation the warning is shown and
    // 0 goes back through write_extracted_data_program to its caller.
    if (!error_state.started_for_automation) raise_error_text(message);
    show_warning(message);
    return 0;
}

}  // namespace

// Month by name, day and hour without a leading zero, the hour of the 12-hour clock.
std::string header_time_text(const std::tm& t) {
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    // Hours 0 and 12 both print as 12, and 13 prints as 1; AM or PM is taken from the 24-hour
    // value.
    const int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    char buffer[64];
    // The month index is wrapped into 0 to 11, so a value out of range cannot read past the names:
    // -1 gives December.
    std::snprintf(buffer, sizeof buffer, "%s %d, %d; %d:%02d %s", kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday,
                  t.tm_year + 1900, hour, t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
    return buffer;
}

// Works source by source and, within each, table by table, over a single connection. text,
// revisions and missing_data_mode are carried from table to table and handed back to the caller.
// Returns 1 when done and 0 on failure.
int write_extracted_data_program(CDrawDoc& model, DatabaseInfo& info, const DataExtractionSettings& settings,
                                 const DatabaseLinkQueries& q, const std::string& workspace_title,
                                 std::string& text, ExtractedRevisions& revisions, int& missing_data_mode) {
    // The header replaces whatever text held before, and it is written even when there is nothing
    // to extract.
    text = "// Jov Workspace: " + workspace_title + "\n// Data Source: " + info.dataSourceName +
           "\n// Date/time created: " + now_text() + "\n";
    // Nothing is linked, so the header alone is a complete result and no connection is opened.
    if (q.node_ids.empty()) return 1;
    // Every linked table must be in the catalog with the columns its use needs before a
    // statement is made of it.
    if (const std::string reason = linked_table_layout_problem(info, q); !reason.empty())
        return report_failure(std::string(kTableLayoutError) + " (" + reason + ")");
    // Revisions are chosen only where the database keeps them: an earlier revision needs
    // revision tracking, a review index also the review-index configuration.
    const bool tracking = info.revisionTracking != 0;
    const bool earlier = tracking && settings.earlier_revision;
    const bool review = tracking && info.reviewIndexConfigured != 0 && settings.review_index;
    CJovODBCConnection c;
    c.SetDatabaseInfo(info);
    // Open gives 0 on success. Any other code is turned into its message, followed by the driver's
    // own text when there is one.
    if (const int code = c.Open())
        return report_failure(std::string(database_result_text(code)) +
                              (c.lastError.empty() ? std::string() : "\nError message: " + c.lastError));
    c.revisionCommentState = 0;
    // The mode starts as the caller's choice and lives on in the connection object, so a change
    // made during one table's extraction holds for the tables after it.
    c.missingDataMode = missing_data_mode;
    bool non_project_line = false;
    for (std::size_t k = 0; k < q.source_keys.size(); ++k) {
        const std::string& key = q.source_keys[k];
        const std::int32_t key_model = link_id_value(key_field(key, 1));
        const std::int32_t key_project = link_id_value(key_field(key, 2));
        // The project's revision, named once per source.
        bool project_line = false;
        // A project revision belongs to one source and is forgotten when the next begins; the
        // first source keeps what the caller passed in. The non-project revision is shared by all
        // sources and is not reset.
        if (k > 0) revisions.project = -1;
        // The revision asked for, where the database keeps revisions.
        if (tracking && !earlier) text += review ? "// Latest Revision" : "// Unspecified Review Index, Latest Revision";
        text += "\n\n";
        for (std::size_t t = 0; t < q.tables.size(); ++t) {
            const std::string& table = q.tables[t];
            const int at = table_position(info, table);
            // A table the workspace's catalog does not list has no columns to read the data from.
            if (at < 0) {
                // Each return after a successful open closes the connection first; a new exit from
                // these loops has to do the same.
                c.Close();
                return 0;
            }
            std::vector<std::string> names, specs;
            // An entry must match both the table and the source. Names and specs are added
            // together, so that index i of one belongs to index i of the other.
            for (std::size_t e = 0; e < q.node_ids.size(); ++e)
                if (q.entry_tables[e] == static_cast<int>(t) && q.entry_sources[e] == static_cast<int>(k)) {
                    names.push_back(q.node_ids[e]);
                    specs.push_back(q.query_texts[e]);
                }
            // This source has no data in the table, so it gets neither a header line nor a query.
            if (names.empty()) continue;
            const bool has_model = flag_at(info.hasModelId, at) != 0;
            const bool project_specific = flag_at(info.hasProjectId, at) != 0;
            // Without revision tracking the kind is forced to 0, which also turns off use_review,
            // use_date and by_review_table for the table.
            const std::int32_t revision_kind = tracking ? flag_at(info.revisionKinds, at) : 0;
            const bool review_fields = flag_at(info.hasReviewPeriod, at) != 0;
            // The review index filters the rows of the tables that carry its columns.
            bool use_review = review && review_fields && revision_kind != 0;
            // Both selections need a table that keeps revisions. They can be on together when an
            // earlier revision and a review index are both asked for.
            bool use_date = earlier && revision_kind != 0;
            // Where revision IDs are kept at project level, the review-index table names the
            // project's revision of the review index; the project's tables are read at it.
            const bool by_review_table = review && !review_fields && revision_kind != 0 && project_specific &&
                                         info.revisionIdsAtProjectLevel != 0 && !info.reviewIndexTable.empty();
            // Looked up once per source: when the first such table has set revisions.project, the
            // other tables of the project reuse it.
            if (by_review_table && revisions.project < 0) {
                const int index_at = table_position(info, info.reviewIndexTable);
                c.currentTable = info.reviewIndexTable;
                // The review-index table is asked by model only if it has a model column of its
                // own, whatever the linked table has.
                c.modelId = flag_at(info.hasModelId, index_at) != 0 ? key_model : INT_MIN;
                c.projectId = key_project;
                int is_date = 0;
                odbc::Timestamp found_date;
                std::int32_t found = -1;
                // The tables are read by a revision ID here, so a lookup that comes back with a
                // date is a failure too.
                if (!lookup_revision(c, false, found, is_date, found_date, info.driverType != kDriverAccess, index_at,
                                     settings.review_period, settings.review_tag, earlier, settings.revision_date,
                                     false) ||
                    is_date != 0) {
                    // The error text is copied before the connection is closed, so the message
                    // does not depend on what closing does to it.
                    const std::string why = c.lastError;
                    c.Close();
                    return report_failure(std::string(kDatabaseDefinitionsFailed) + (why.empty() ? "" : "\n" + why));
                }
                revisions.project = found;
            }
            // These must be set after the lookup above, which pointed the same connection at the
            // review-index table and its IDs.
            c.modelId = has_model ? key_model : INT_MIN;
            c.projectId = project_specific ? key_project : INT_MIN;
            c.currentTable = table;
            // The project's revision is named once per source, as project_line starts anew with
            // each. The non-project revision is named once for the whole program, as its flag
            // lives outside the loop.
            if (tracking && project_specific && revisions.project >= 0 && !project_line) {
                text += printed("// Project Revision ID: %d\n", revisions.project);
                session_log_write(printed("Extracting project id: %d, revision id: %d.\r\n", c.projectId,
                                          revisions.project),
                                  nullptr, 0, 1);
                project_line = true;
            } else if (tracking && !project_specific && revisions.non_project >= 0 && !non_project_line) {
                text += printed("// Non-project Specific Revision ID: %d\n", revisions.non_project);
                non_project_line = true;
            }
            // extracted_project_data later searches finished programs for "// Table: ", ", Model
            // ID: " and ", Project ID: ", so the wording here and the labels there have to change
            // together.
            text += "// Table: " + table;
            if (c.modelId != INT_MIN && c.projectId != INT_MIN)
                text += printed(", Model ID: %d, Project ID: %d", c.modelId, c.projectId);
            else if (c.modelId != INT_MIN)
                text += printed(", Model ID: %d", c.modelId);
            else if (c.projectId != INT_MIN)
                text += printed(", Project ID: %d", c.projectId);
            text += "\n";
            c.nodeKeyed = flag_at(info.hasNodeId, at);
            // The catalog not read yet (and not failed before) is read by the workspace first.
            if (info.catalogLoaded == 0 && info.connectionState != kCatalogLoadFailed && model.workspace != nullptr)
                model.workspace->LoadDatabaseInfo(&info, false);
            // The columns are counted after the catalog has had its chance to load above.
            c.dataFieldCount = info.CountPrefixedColumns(table, info.FieldName(kDataFieldPrefix));
            // Without a string prefix in the settings there are no string columns; the count is
            // not asked for with an empty prefix.
            c.stringFieldCount = info.FieldName(kStringFieldPrefix).empty()
                                     ? 0
                                     : info.CountPrefixedColumns(table, info.FieldName(kStringFieldPrefix));
            c.plainIdentifiers = 0;
            // Follows the same model setting that lets add_database_link_query list one id under
            // several tables.
            c.prefixTableName = model.append_table_name != 0;
            c.extractNames = names;
            c.extractSpecs = specs;
            // -1 means that no revision is known yet. The first non-project table may find one
            // during its extraction, and later ones are then read at that same revision.
            c.revisionId = tracking && !project_specific && revisions.non_project >= 0 ? revisions.non_project : -1;
            if (by_review_table) {
                c.revisionId = revisions.project;
                // The review index has already been resolved to a project revision, so the rows
                // are selected by that ID and not again by review columns or date.
                use_review = use_date = false;
            }
            // The extraction continues the program written so far. Its output is taken back only
            // on success, so after a failure text ends with this table's header.
            c.outputText = text;
            if (!extract_table(c, false, info.driverType != kDriverAccess, revision_kind,
                               info.revisionIdsAtProjectLevel != 0, review_fields, use_date, use_review,
                               settings.review_period, settings.review_tag, settings.revision_date)) {
                // The mode is handed back on failure as well, before the connection object goes
                // away.
                missing_data_mode = c.missingDataMode;
                c.Close();
                return 0;
            }
            text = c.outputText;
            // Keeps the first revision a non-project table was read at. The test for below 0 stops
            // later tables from replacing it.
            if (tracking && !project_specific && c.revisionId >= 0 && revisions.non_project < 0)
                revisions.non_project = c.revisionId;
        }
    }
    missing_data_mode = c.missingDataMode;
    c.Close();
    return 1;
}

// Extraction and refresh both take the title from here, which is how a refresh finds and rewrites
// the program made before.
std::string database_program_title(const CDrawDoc& model) { return model.title + " Database Values"; }

namespace {

// CEditTextDoc::origin of a program a database extraction made; stored with the workspace.
constexpr std::int32_t kProgramDatabaseInclude = 1;

// The number after `label` on the line, or "".
std::string number_after(const std::string& line, const std::string& label) {
    // Label ", Model ID: " on the line "// Table: Costs, Model ID: 7, Project ID: 12" gives "7". A
    // leading '-' is kept, as IDs are printed as signed numbers.
    const std::size_t at = line.find(label);
    if (at == std::string::npos) return {};
    std::size_t end = at + label.size();
    if (end < line.size() && line[end] == '-') ++end;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    return line.substr(at + label.size(), end - at - label.size());
}

}  // namespace

std::string ExtractedProjectData::Line() const {
    // This is the text offered in the program chooser; an ID that the program does not name is
    // left blank after its label.
    return description + ", Model ID: " + model_id + ", Project ID: " + project_id;
}

std::vector<ExtractedProjectData> extracted_project_data(const CJovDoc& workspace) {
    std::vector<ExtractedProjectData> entries;
    for (const auto& d : workspace.documents()) {
        const auto* program = dynamic_cast<const CEditTextDoc*>(d.get());
        // Only programs marked by Extract are offered; one typed in by hand is passed over even if
        // it has similar comment lines.
        if (program == nullptr || program->origin != kProgramDatabaseInclude) continue;
        ExtractedProjectData entry;
        entry.description = entry.program = program->title;
        // The IDs of the first table line that names any.
        const std::string& text = program->Text();
        for (std::size_t at = text.find("// Table: "); at != std::string::npos; at = text.find("// Table: ", at + 1)) {
            // On a last line without a line break the length runs past the end, and substr stops
            // there.
            const std::string line = text.substr(at, text.find('\n', at) - at);
            entry.model_id = number_after(line, ", Model ID: ");
            entry.project_id = number_after(line, ", Project ID: ");
            if (!entry.model_id.empty() || !entry.project_id.empty()) break;
        }
        // A program whose table lines name no ID is still listed, with both IDs empty.
        entries.push_back(std::move(entry));
    }
    return entries;
}

const DatabaseInfo* WorkspaceDatabaseLinks::DatabaseSettings(CDrawDoc&) {
    const auto& settings = workspace_services.portfolio.database_info;
    // Null when there is no workspace or the settings service is not set.
    return workspace_ && settings ? settings(*workspace_) : nullptr;
}

// Decides between reusing an extracted program and extracting anew, and returns the title of the
// program to use. Empty text means that there is none: no linked data, fresh data asked of a model
// with global drivers, or a cancelled question.
std::string WorkspaceDatabaseLinks::DatabaseProgram(CDrawDoc& model, const GenerateOptions& options,
                                                    bool& cancelled) {
    // The choice of an earlier generation is cleared first, so that every early return below
    // leaves no stale program or IDs behind.
    program_chosen_ = false;
    chosen_ids_.clear();
    if (!model_has_database_links(model)) return {};
    const bool global = (model.doc_flags & kDocGlobalDrivers) != 0;
    if (global && options.fresh_data) return {};
    const auto& settings = workspace_services.portfolio.database_info;
    const DatabaseInfo* info = workspace_ && settings ? settings(*workspace_) : nullptr;
    const bool uses_database = info != nullptr && !info->dataSourceName.empty();
    const std::string global_title = "db_" + model.title;
    // The global program is offered only if it exists in the workspace. With skip_checks it is
    // reused unasked; the answer No extracts again under the same title, which overwrites it.
    if (global && uses_database && workspace_->FindProgramByName(global_title) != nullptr) {
        if (options.skip_checks) return global_title;
        const int answer = ask_yes_no_cancel(kUseGlobalDriverData);
        if (answer == IDYES) return global_title;
        if (answer == IDCANCEL) {
            // Cancelling here is reported through the flag, whereas cancelling the project data
            // question further down raises an error.
            cancelled = true;
            return {};
        }
        return Extract(model, global_title);
    }
    // Existing extracted data is offered only where a person can choose which (a run without
    // one reads the rows as they are now).
    if (!options.fresh_data && uses_database && host().can_choose_from_list()) {
        const std::vector<ExtractedProjectData> entries = extracted_project_data(*workspace_);
        if (!entries.empty()) {
            const int answer = ask_yes_no_cancel(kUseProjectData);
            if (answer == IDCANCEL) raise_error_text(options.collect ? "Code generation canceled." : "Compilation canceled.");
            if (answer == IDYES) {
                std::string name = global_title;
                if (!global) {
                    std::vector<std::string> lines;
                    // The lines are built in the order of entries, so the index chosen from the
                    // list is also the index of the entry.
                    for (const ExtractedProjectData& e : entries) lines.push_back(e.Line());
                    const int chosen = host().choose_from_list(kProgramChooserCaption, lines);
                    // An index outside the list, such as a negative one, counts as no choice and
                    // ends the run with an error.
                    if (chosen < 0 || static_cast<std::size_t>(chosen) >= entries.size()) raise_error_text(kNoProgramChosen);
                    const ExtractedProjectData& e = entries[static_cast<std::size_t>(chosen)];
                    name = e.program;
                    // Has the same form as a source key of the query lists: model 7 and project 12
                    // give "|7|12".
                    chosen_ids_ = "|" + e.model_id + "|" + e.project_id;
                }
                program_chosen_ = true;
                return name;
            }
        }
    }
    return Extract(model, global ? global_title : database_program_title(model));
}

std::string WorkspaceDatabaseLinks::Extract(CDrawDoc& model, const std::string& title) {
    DatabaseLinkQueries queries;
    if (!collect_database_link_queries(model, queries)) raise_error_text(kDatabaseLinksNotGathered);
    // Linked nodes without any data entries give no program, and an existing one of this title is
    // left as it was.
    if (queries.node_ids.empty()) return {};
    const auto& settings = workspace_services.portfolio.database_info;
    DatabaseInfo* info = workspace_ && settings ? settings(*workspace_) : nullptr;
    // The catalog is read when the workspace has a data source but has not read it yet.
    if (info != nullptr && !info->dataSourceName.empty() && !info->catalogLoaded) load_catalog_quietly(*info, workspace_);
    // Tested again after the attempt to load, which may have failed. A missing workspace also ends
    // here, since info is then null, so the lines below can use workspace_ freely.
    if (info == nullptr || info->dataSourceName.empty() || !info->catalogLoaded) raise_error_text(kDatabaseInfoMissing);
    const auto& extraction = workspace_services.portfolio.data_extraction;
    const DataExtractionSettings choice = extraction ? extraction(*workspace_) : DataExtractionSettings{};
    std::string text;
    ExtractedRevisions revisions;
    // A local copy takes the changes the extraction makes to the mode; the stored choice keeps its
    // value.
    int missing_data_mode = choice.missing_data_mode;
    // The header names the workspace by its document title, the file's name.
    const std::string workspace_title = std::filesystem::path(workspace_->pathName).filename().string();
    if (!write_extracted_data_program(model, *info, choice, queries, workspace_title, text, revisions,
                                      missing_data_mode))
        raise_error_text(kDatabaseDefinitionsFailed);
    // Reached only after a complete extraction, so a failed one leaves the earlier program
    // untouched. A program with this title has its text replaced and does not get a second
    // document beside it.
    CEditTextDoc* program = workspace_->FindProgramByName(title);
    if (!program) program = &workspace_->AddProgram(title);
    program->SetText(text);
    // Set for a reused document as well, because this mark is what makes extracted_project_data
    // list the program later.
    program->origin = kProgramDatabaseInclude;
    return program->title;
}

// Goes straight to Extract, so no question about existing data is asked. False means either that
// the model has no linked data or that an error was raised on the way.
bool refresh_database_program(CDrawDoc& model, CJovDoc& workspace) {
    try {
        WorkspaceDatabaseLinks links(&workspace);
        return !links.Extract(model, database_program_title(model)).empty();
    } catch (const JovError&) {
        // The error was shown when it was raised.
        return false;
    }
}

}  // namespace jov
