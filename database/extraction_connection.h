// The extraction, the revision lookup, the export, select and delete as operations of the
// link's connection, and the portfolio's three database operations on the workspace's
// settings record. Each works on the connection's fields as the caller set them and leaves the
// connection's working fields (revision, missing-data mode, output text, last error) as the
// operation left them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/select_delete.h"

namespace jov {

class CJovDoc;

// One table's extraction into the connection's output text (or its output file): 1, or 0
// after the failure was reported (raised as an engine error outside automation).
int extract_table(CJovODBCConnection& c, bool openClose, bool notAccess, int revisionKind, bool projectLevel,
                  bool reviewFields, bool useDate, bool useReviewIndex, std::int32_t reviewPeriodId,
                  std::int32_t reviewTagId, const odbc::Timestamp& date);

// The revision of a review index in the connection's current table for its model and project.
int lookup_revision(CJovODBCConnection& c, bool openClose, std::int32_t& revisionIdOut, int& isDateOut,
                    odbc::Timestamp& revisionDateOut, bool notAccess, int tableIndex, std::int32_t reviewPeriodId,
                    std::int32_t reviewTagId, bool useDate, const odbc::Timestamp& date, bool atOrAfter);

// One row of texts (SQL literals) for the connection's model, project, revision and node.
int export_node_values(CJovODBCConnection& c, bool openClose, const std::string& table,
                       const std::vector<std::string>& fields, const std::vector<std::string>& values,
                       bool revisionSpecific, bool notAccess, bool append, int recordIdSource, bool checkExisting,
                       bool forceUpdate);

int select_data(CJovODBCConnection& c, const std::string& table, const std::vector<std::string>& fields,
                const std::string& where, const std::string& sqlText, db::SelectResult& result);
int delete_data(CJovODBCConnection& c, const std::string& table, const std::string& where);

// The catalog of the record loaded without asking, through the workspace when one is given:
// the record's flags then say whether it was read.
void load_catalog_quietly(DatabaseInfo& info, CJovDoc* workspace);

// The portfolio's operations: a connection bound to the record (its catalog loaded first, without
// asking, when it has not failed before) runs one operation; an engine error inside gives 0.
int database_export_data(CJovDoc* workspace, DatabaseInfo& info, const std::string& table, std::vector<std::string> fields,
                         std::vector<std::string> values, bool append, bool forceUpdate,
                         const std::string& sequenceName);
// Runs one SELECT statement given whole (the portfolio's project-ID queries) on a connection
// that is asked to be read-only and whose transaction is rolled back afterwards, so that the
// statement can change nothing. A statement that is not a single SELECT is refused with a
// warning. 1 when the rows were read, else 0 after the driver's text was shown.
int database_select_read_only(CJovDoc* workspace, DatabaseInfo& info, const std::string& sql,
                              db::SelectResult& result);
int database_select_data(CJovDoc* workspace, DatabaseInfo& info, const std::string& table, const std::vector<std::string>& fields,
                         const std::string& where, const std::string& sqlText, db::SelectResult& result);
int database_delete_data(CJovDoc* workspace, DatabaseInfo& info, const std::string& table, const std::string& where);

}  // namespace jov
