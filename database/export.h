// One row of values written into a table for a model, a project, a revision and (the node form)
// a node: a test whether the row exists decides between a new row and an update of the
// existing one, and each decision is written to the session log. Every value is a bound
// parameter; names are checked against the catalog and quoted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/revisions.h"

namespace jov::db {

struct ExportRequest {
    std::string table;
    std::vector<std::string> fields;
    std::vector<SqlParam> values;  // one per field
    bool node_form = true;         // the row belongs to a node (node_id)
    std::string node_id;
    std::int32_t model_id = kNoId, project_id = kNoId;
    std::int32_t revision_id = -1, non_project_revision_id = -1;
    bool revision_specific = false;
    bool append = false;
    bool check_existing = true;
    bool force_update = false;
    // The time the run date column is given; the current time when left at zero.
    Timestamp run_date;
};

// A value as the callers of the node form write it (an SQL literal: a number, a text in single
// quotes with quotes inside doubled, or NULL) turned into the parameter it stands for; any
// other text is a text value as it stands.
SqlParam export_literal(const std::string& literal);

// Writes the row: 1 when it was written or left as it was; 0 after the failure was shown as a
// warning (program started for automation), otherwise the failure is raised as an engine
// error. `last_error` keeps the driver's text of a failure.
int export_values(SqlSession& session, const LinkSettings& settings, const ExportRequest& request,
                  std::string& last_error);

}  // namespace jov::db
