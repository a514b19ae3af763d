// The revision that holds a project's data for a review index (a review period ID and a review
// tag ID): the highest revision ID, or for data not tied to a project the latest revision date,
// among the rows of a table that match.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/extraction.h"

namespace jov::db {

// What the operations on the link's tables read of the workspace's settings.
struct LinkSettings {
    std::vector<std::string> field_names = std::vector<std::string>(16);
    std::string schema;
    int driver_type = -1;       // 1 Oracle, 2 SQL Server, 3 MySQL, 4 Access, -1 none
    int record_id_source = 0;   // 1: record IDs from the sequence below
    std::string record_id_sequence;
    const std::string& field(FieldRole role) const { return field_names[static_cast<std::size_t>(role)]; }
};

struct RevisionLookup {
    std::string table;
    int revision_kind = 0;  // the table's: 0, 1, 2 or -2
    std::int32_t model_id = kNoId, project_id = kNoId;
    std::int32_t review_period_id = 0, review_tag_id = 0;
    bool use_date = false;
    bool at_or_after = false;
    Timestamp date;
    // Results.
    std::int32_t revision_id = -1;
    bool is_date = false;
    Timestamp revision_date;
};

// 1 when the revision was found; 0 otherwise, after a warning for a review index that no row
// has, a value of the wrong type or more than one row (a failed statement, and data not tied
// to a project in a table without a revision date column, give 0 silently with the reason in
// `last_error`).
int lookup_revision(SqlSession& session, const LinkSettings& settings, RevisionLookup& lookup,
                    std::string& last_error);

}  // namespace jov::db
