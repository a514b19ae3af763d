// Rows of any table of the workspace's database read, written and deleted for automation
// clients and the portfolio: a select that returns every row as a table of values, a delete of
// the rows that meet a condition, and the portfolio's export, which takes the model, project
// and node ID columns out of its column list and makes them the identity of the row.
#pragma once

#include <string>
#include <vector>

#include "database/export.h"

namespace jov::db {

// The rows of a select, row by row, each with one value per column of the select list.
using SelectResult = std::vector<std::vector<FieldValue>>;

// Runs `sql_text` unchanged when it is not empty (the caller's own statement); otherwise
// selects `fields` from `table` with the condition `where` (SQL text without the word WHERE;
// empty for none). Table and column names are checked against the catalog and quoted. 1 when
// the rows were read; 0 after the driver's text was shown (a failed open of the data source
// is the caller's to show).
int select_data(SqlSession& session, const LinkSettings& settings, const std::string& table,
                const std::vector<std::string>& fields, const std::string& where, const std::string& sql_text,
                SelectResult& result, std::string& last_error);

// Deletes the rows of `table` that meet `where`. A condition is required: an empty one would
// delete every row and is refused. 1 when the statement ran, else 0 after a warning.
int delete_data(SqlSession& session, const LinkSettings& settings, const std::string& table,
                const std::string& where, std::string& last_error);

// The portfolio's export of one row: `fields` and `values` (SQL literals) with the model ID,
// project ID and node ID entries (names compared without regard to case) taken out as the
// row's identity. `sequence_name`, when not empty, stands for the settings' record ID sequence.
int portfolio_export_data(SqlSession& session, LinkSettings settings, const std::string& table,
                          std::vector<std::string> fields, std::vector<std::string> values, bool append,
                          bool force_update, const std::string& sequence_name, std::string& last_error);

}  // namespace jov::db
