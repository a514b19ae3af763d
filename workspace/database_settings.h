// The database-link settings record of a workspace: the login, the column names of the 16
// fixed roles, the portfolio's export settings, the review-index categories and a cached copy
// of the data source's catalog (tables, their columns and which role columns each has). The
// workspace's portfolio owns one; the set-up dialog edits a copy. Its stored form is written
// and read field by field (DatabaseInfo::Write, DatabaseInfo::Read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jov {

class Archive;

// The roles of the 16 entries of DatabaseInfo::fieldNames.
enum DatabaseFieldRole : int {
    kModelIdField = 0,
    kProjectIdField = 1,
    kNodeIdField = 2,
    kDimsField = 3,
    kRowsField = 4,
    kColsField = 5,
    kDataFieldPrefix = 6,
    kRevisionIdField = 7,
    kRevisionDateField = 8,
    kRunDateField = 9,
    kRecordIdField = 10,
    kStringFieldPrefix = 11,
    kReviewPeriodField = 12,
    kReviewTagField = 13,
    kNonProjectRevisionIdField = 14,
    kCategoryFieldPrefix = 15,
    kDatabaseFieldRoleCount = 16,
};

// The name the "Default field names" button gives each role.
extern const char* const kDefaultDatabaseFieldNames[kDatabaseFieldRoleCount];

// Revision kinds of a catalog table.
inline constexpr std::int32_t kNoRevisionColumn = 0;
inline constexpr std::int32_t kProjectRevisionColumn = 1;
inline constexpr std::int32_t kNonProjectRevisionColumn = 2;
inline constexpr std::int32_t kBothRevisionColumns = -2;

// Connection states of the catalog.
inline constexpr std::int32_t kCatalogLoadFailed = 0;
inline constexpr std::int32_t kCatalogLoaded = 1;
inline constexpr std::int32_t kCatalogNotTried = 2;

// Driver types (the SQL dialect of dates).
inline constexpr std::int32_t kDriverNone = -1;
inline constexpr std::int32_t kDriverOracle = 1;
inline constexpr std::int32_t kDriverSqlServer = 2;
inline constexpr std::int32_t kDriverMySql = 3;
inline constexpr std::int32_t kDriverAccess = 4;
inline constexpr std::int32_t kDriverSqlite = 5;
inline constexpr std::int32_t kDriverPostgreSql = 6;

struct DatabaseInfo {
    DatabaseInfo() : fieldNames(kDatabaseFieldRoleCount), exportColumns(4) {}

    // Login.
    std::string dataSourceName;  // empty: the workspace has no database
    std::string userName;
    // The login password of this session. It is never written to the workspace file: the
    // stored field stays empty, and the password comes from the data source's own
    // configuration or is asked for once per session.
    std::string password;
    std::string schema;
    std::string recordIdSequence;
    std::string reservedText;
    std::string portfolioExportTable;
    std::string projectsTable;
    std::string reviewIndexTable;
    std::vector<std::string> fieldNames;     // always 16 entries, by DatabaseFieldRole
    std::vector<std::string> exportColumns;  // '|'-separated entries, field 0 the column
    std::int32_t revisionTracking = 0;
    std::int32_t reviewIndexConfigured = 0;
    std::int32_t revisionIdsAtProjectLevel = 0;
    std::int32_t exportAppendMode = 0;  // 0 update, 1 append each run, 2 append new revisions
    std::int32_t driverType = kDriverNone;
    std::int32_t recordIdSource = 0;  // 0 the database, 1 the sequence recordIdSequence
    // Catalog.
    std::vector<std::string> tableNames;
    std::vector<std::string> columns;
    // Review-index categories.
    std::int32_t reviewCategoriesDefined = 0;
    std::vector<std::string> reviewPeriodLabels;
    std::vector<std::string> reviewPeriodCodes;
    std::vector<std::string> reviewTagLabels;
    std::vector<std::string> reviewTagCodes;
    // Group-specific export tables, one row across the four lists.
    std::vector<std::string> groupExportTables;
    std::vector<std::string> groupRecordIdSequences;
    std::vector<std::string> groupProjectNameFields;
    std::vector<std::int32_t> groupAppendModes;
    // Catalog, parallel to tableNames.
    std::vector<std::int32_t> hasModelId;
    std::vector<std::int32_t> hasProjectId;
    std::vector<std::int32_t> hasNodeId;
    std::vector<std::int32_t> revisionKinds;
    std::vector<std::int32_t> hasReviewPeriod;
    // Catalog, parallel to columns: the position of each column's table in tableNames.
    std::vector<std::int32_t> columnTables;
    std::int32_t catalogLoaded = 0;
    std::int32_t connectionState = kCatalogNotTried;
    // The data source and login came with a workspace file and the user has not confirmed them
    // in the Setup dialog: the first connection with them asks (core/consent.h). Not stored.
    bool loginFromFile = false;
    // The last connection was refused for want of that consent (not a failure of the data
    // source): the catalog is tried again once it is given.
    bool loginRefused = false;

    // The name of a role's column.
    const std::string& FieldName(DatabaseFieldRole role) const { return fieldNames[static_cast<std::size_t>(role)]; }

    // Forgets the catalog and marks it as not tried; the settings stay.
    void Reset() {
        connectionState = kCatalogNotTried;
        ClearCatalog();
    }
    // Empties the catalog lists and marks the catalog as not loaded.
    DatabaseInfo& ClearCatalog() {
        tableNames.clear();
        columns.clear();
        hasModelId.clear();
        hasProjectId.clear();
        hasNodeId.clear();
        revisionKinds.clear();
        hasReviewPeriod.clear();
        columnTables.clear();
        catalogLoaded = 0;
        return *this;
    }

    // The stored form (seven sections; see database_settings.cpp).
    void Write(Archive& ar) const;
    void Read(Archive& ar);

    // 1 when `name` is the column of the model ID, project ID, revision ID, revision date, run
    // date, record ID or review period role, or (with `withNodeColumns`) of the node ID, dims,
    // rows or columns role; exact comparison.
    int IsReservedFieldName(const std::string& name, int withNodeColumns) const;
    // The number of catalog columns of `table` whose names begin with `prefix` (0 when the
    // catalog is not loaded or the table is not in it); the caller has the workspace load it.
    int CountPrefixedColumns(const std::string& table, const std::string& prefix);
    // Groups the entries of exportColumns by their '|'-separated field `field`: `values` gets
    // each distinct non-empty value once (order of first appearance), `counts` (when given) the
    // number of entries of each, `order` the entry positions group by group. Returns the number
    // of values.
    int GroupExportColumns(int field, std::vector<std::string>& values, std::vector<std::int32_t>* counts,
                           std::vector<std::int32_t>& order) const;
};

}  // namespace jov
