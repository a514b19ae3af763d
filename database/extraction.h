// The values of a database table that a model's nodes are linked to, written as program text:
// one value, string or array definition per linked node ID, and zeros or empty strings for the
// node IDs the table lacks in a "// Begin missing data" block when the missing-data mode lets
// them be supplied. Every value of a statement is a bound parameter; table and column names are
// checked against the catalog and quoted with the driver's quote character.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "database/extraction_sql.h"
#include "workspace/database_settings.h"

namespace jov::db {

inline constexpr std::int32_t kNoId = INT_MIN;

// The roles of the entries of a field-name list are the settings record's.
using FieldRole = DatabaseFieldRole;

// The database result codes the extraction gives and the text of each.
enum ResultCode {
    kResultOk = 0,
    kResultNotConfigured = 20,
    kResultQueryFailed = 21,
    kResultUpdateFailed = 22,
    kResultConnectFailed = 23,
    kResultFileOpen = 24,
    kResultFileClose = 26,
    kResultTranslation = 28,
    kResultNoData = 41,
    kResultMissingData = 42,
    kResultCancelled = 43,
};
std::string result_text(int code);

// What one table's extraction works on: the settings it reads and the fields it fills in.
struct ExtractionState {
    std::vector<std::string> field_names = std::vector<std::string>(16);
    std::string schema;
    std::string data_source;  // for messages only
    // The table and its columns as the catalog lists them.
    std::string current_table;
    std::vector<std::string> table_columns;

    std::int32_t model_id = kNoId;
    std::int32_t project_id = kNoId;
    std::int32_t revision_id = -1;  // -1 latest; filled in by the first row read
    bool node_keyed = true;
    int data_field_count = -1;
    int string_field_count = -1;
    // Node IDs to extract, and per ID "rows|cols|isText".
    std::vector<std::string> extract_names;
    std::vector<std::string> extract_specs;
    bool plain_identifiers = false;
    bool prefix_table_name = false;
    int missing_data_mode = 0;  // 0 not allowed, 1 supply zeros, 2 ask once
    bool strict_consistency = false;
    int revision_comment_state = 0;

    std::string output_text;
    std::string last_error;

    const std::string& field(FieldRole role) const { return field_names[static_cast<std::size_t>(role)]; }
};

// How the revision of a table is chosen.
struct ExtractionCall {
    bool not_access = true;
    int revision_kind = 0;  // 0 none, 1 revision ID, 2 non-project revision ID, -2 both
    bool project_level = false;
    bool review_fields = false;
    bool use_date = false;
    bool use_review_index = false;
    std::int32_t review_period_id = 0;
    std::int32_t review_tag_id = 0;
    Timestamp date;
};

// Extracts one table into state.output_text; a database result code (41: the table had no
// rows for the IDs and the values were supplied, or could not be).
int extract_linked_values(SqlSession& session, ExtractionState& state, const ExtractionCall& call);

// One table's extraction with its failure reported: 1 on success (a table without rows whose
// values were supplied logs its null-dataset line); 0 after the failure was shown as a warning
// when the program was started for automation, otherwise the failure is raised as an engine
// error.
int extract_table(SqlSession& session, ExtractionState& state, const ExtractionCall& call);

// The catalog as the workspace's settings keep it: tables with their role columns, and every
// column with the position of its table.
struct CatalogView {
    bool loaded = false;
    std::vector<std::string> table_names;
    std::vector<std::int32_t> has_node_id, revision_kinds, has_review_period;
    std::vector<std::string> columns;
    std::vector<std::int32_t> column_tables;
    // The columns of one table, in catalog order; false when the table is not listed.
    bool TableColumns(const std::string& table, std::vector<std::string>& out) const;
};

// Checks, before a model's values are extracted, that every linked table is in the catalog and
// has the columns its use needs, and counts its numbered data and string columns. `table_ids`
// holds per table "|model|project" ('|'-separated, INT_MIN for an ID not given); a table whose
// `ids_only` entry is set needs only its ID columns and is not counted. 1 when all fit; 0 with
// the reason in `last_error` (a missing table) or nothing more (a column that does not fit).
int check_table_layouts(const CatalogView& catalog, const std::vector<std::string>& field_names,
                        const std::vector<std::string>& tables, const std::vector<std::string>& table_ids,
                        std::vector<int>& data_counts, std::vector<int>& string_counts,
                        const std::vector<int>& ids_only, std::string& last_error);

// ---- pieces of the program text
// The program name of a node ID of the state's current table.
std::string generated_name(const ExtractionState& state, const std::string& node_id);
// A number as program text: six decimals, trailing zeros and a bare point dropped, "-0" as "0".
std::string program_number(double value);
// A database text made ready for a string literal: cut to 4095 bytes, then backslashes doubled
// and double quotes escaped.
void escape_program_text(std::string& text);
// "March 7, 2024; 2:05 PM".
std::string revision_date_text(const Timestamp& date);
// The identifier of a node ID or column name.
std::string identifier_of(const std::string& text);

}  // namespace jov::db
