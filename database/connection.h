// The database link's connection: the login and the column names of the roles copied from a
// settings record, the identifiers of the model, project and revision being read, the text of
// the last error, and the ODBC connection itself. Every operation of the link is a member:
// the catalog (here), the clause builders and the field reader (clauses.cpp), the node-field
// and project-name queries (queries.cpp) and those of the other database files. A caller
// constructs one as a local object, binds it to a record with SetDatabaseInfo, runs one
// operation (which opens and closes the data source itself) and destroys it.
//
// Statements are built as text with '?' markers; every value travels as a bound parameter,
// and every identifier is quoted with the driver's own quote character (a quote inside a name
// doubled), so no value or name can change a statement.
#pragma once

#include <climits>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/odbc/odbc.h"
#include "database/result_messages.h"
#include "workspace/database_settings.h"

namespace jov {

struct DatabaseCatalogResult;

// A statement under construction: its text and the values of its markers, in order.
struct SqlText {
    std::string sql;
    std::vector<odbc::Param> params;

    SqlText& operator+=(const std::string& text) {
        sql += text;
        return *this;
    }
    SqlText& operator+=(const SqlText& other) {
        sql += other.sql;
        params.insert(params.end(), other.params.begin(), other.params.end());
        return *this;
    }
    // Appends a marker and its value.
    SqlText& Value(odbc::Param value) {
        sql += '?';
        params.push_back(std::move(value));
        return *this;
    }
    bool empty() const { return sql.empty(); }
};

// A result set read row by row: the current row's columns are read whole when the row is
// reached, so that they may be asked for by name in any order.
class Recordset {
public:
    explicit Recordset(odbc::Connection& connection) : statement_(connection) {}
    // Runs the statement and moves to its first row.
    void Open(const SqlText& statement);
    bool IsOpen() const { return open_; }
    bool IsEOF() const { return eof_; }
    void MoveNext();
    void Close();
    int GetODBCFieldCount() const { return static_cast<int>(info_.size()); }
    // The position (from 0) of the column named `name`, exact; -1 when none.
    int FindField(const std::string& name) const;
    const odbc::Value& Field(int index) const { return row_[static_cast<std::size_t>(index)]; }
    const odbc::ColumnInfo& FieldInfo(int index) const { return info_[static_cast<std::size_t>(index)]; }

private:
    void ReadRow();
    odbc::Statement statement_;
    std::vector<odbc::ColumnInfo> info_;
    std::vector<odbc::Value> row_;
    bool open_ = false;
    bool eof_ = true;
};

// The types a read value can take for a caller that keeps values as variants.
enum VariantType : int {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
};
struct FieldVariant {
    int vt = VT_EMPTY;
    double number = 0;
    std::string text;
    odbc::Timestamp date;
};

// "N/A" for an ID that does not apply (INT_MIN), else the number.
std::string id_or_na_text(std::int32_t id);

// A revision date as the queries show it: "March 7, 2024; 2:05 PM".
std::string format_revision_date(const odbc::Timestamp& t);

// Remembers the password a user gave for a data source and login in this session, so that
// it is asked for once; connections take it when their record holds none.
void remember_session_password(const std::string& data_source, const std::string& user,
                               const std::string& password);

class CJovDBConnection {
public:
    virtual int Open() = 0;
    virtual int Close() = 0;

    std::string dataSourceName;
    std::string userName;
    std::string password;
    std::string schema;
    std::int32_t projectId = INT_MIN;
    std::int32_t modelId = INT_MIN;
    std::int32_t revisionId = -1;
    std::int32_t nonProjectRevisionId = -1;
    std::int32_t dataFieldCount = -1;
    std::int32_t stringFieldCount = -1;
    std::string nodeId;
    std::int32_t plainIdentifiers = 0;
    std::string currentTable;
    std::vector<std::string> extractNames;
    std::vector<std::string> extractSpecs;
    std::string outputPath;
    std::string outputText;
    std::string lastError;
    // The column names of the roles.
    std::string modelIdField, projectIdField, revisionIdField, revisionDateField, nodeIdField, dimsField,
        rowsField, colsField, dataFieldPrefix, stringFieldPrefix, reviewPeriodField, reviewTagField,
        recordIdField, runDateField, nonProjectRevisionIdField, categoryFieldPrefix;
    std::string recordIdSequence;
    std::int32_t nodeKeyed = 0;
    std::int32_t missingDataMode = 0;  // 0 not allowed, 1 supply zeros, 2 ask once
    std::int32_t strictConsistency = 0;
    std::int32_t prefixTableName = 0;
    std::string reviewIndexTable;
    std::int32_t revisionCommentState = 0;
    DatabaseInfo* databaseInfo = nullptr;  // not owned
    std::FILE* outputFile = nullptr;

protected:
    CJovDBConnection() = default;
    ~CJovDBConnection() = default;
};

class CJovODBCConnection : public CJovDBConnection {
public:
    CJovODBCConnection() = default;
    ~CJovODBCConnection() = default;
    CJovODBCConnection(const CJovODBCConnection&) = delete;
    CJovODBCConnection& operator=(const CJovODBCConnection&) = delete;

    // Takes the field names, the login and the schema of a record and keeps a pointer to it.
    void SetDatabaseInfo(DatabaseInfo& info);
    // Connects to the data source: 0, or 23 with the driver's text in lastError (the record's
    // connection state then becomes "failed").
    int Open() override;
    // Disconnects: 0, or 23 with the driver's text in lastError. An error text already there
    // stays, so that a report after the close still carries the driver's message.
    int Close() override;

    // ---- The catalog ----
    // Lists the tables and views (of `schema`), and with any of the four switches their
    // columns; `describeTables` gives each table as "name|M|P|N|R|V". Returns 1, or 0 after
    // reporting (unless `quiet`).
    int ReadCatalog(std::vector<std::string>& tables, std::vector<std::string>& columns,
                    std::vector<std::int32_t>& columnTables, int listColumns, int skipTablesWithModelId,
                    int skipTablesWithProjectId, int describeTables, int quiet);
    // The catalog as a settings record keeps it. Returns 1, or 0 leaving the table lists alone.
    int LoadCatalog(std::vector<std::string>& tableNames, std::vector<std::int32_t>& hasModelId,
                    std::vector<std::int32_t>& hasProjectId, std::vector<std::int32_t>& hasNodeId,
                    int wantRevision, std::vector<std::int32_t>& revisionKinds, int wantReviewIndex,
                    std::vector<std::int32_t>& hasReviewPeriod, std::vector<std::string>& columns,
                    std::vector<std::int32_t>& columnTables, int& anyRevision, int& anyReviewIndex);

    // ---- Clause builders and the field reader (clauses.cpp) ----
    // A name quoted with the driver's identifier quote.
    std::string QuoteIdentifier(const std::string& name) const;
    // The quoted table (schema-qualified when a schema is set); an empty name means currentTable.
    std::string QuoteTableName(const std::string& name) const;
    SqlText BuildIdCondition(const std::string& qualifier, bool withRevision) const;
    SqlText BuildWhereClause(const std::string& maxColumn, bool withAlias, int orderKind, bool orderByNode,
                             bool joinModel, bool joinProject, bool joinNode, bool notAccess, int revisionKind,
                             int reviewFields, bool useDate, bool useReviewIndex, int reviewPeriodId,
                             int reviewTagId, const odbc::Timestamp& date, bool atOrAfter) const;
    int GetTableColumns(const std::string& table, std::vector<std::string>& columns, bool countValueColumns);
    int OpenRecordset(Recordset& recordset, const SqlText& statement);
    int CountKeyFields(bool revision, bool reviewIndex, bool needModel, bool needProject, bool idsOnly) const;
    int CheckTableFields(const std::vector<std::string>& columns, bool revision, bool reviewIndex, bool nodeKeyed,
                         bool needModel, bool needProject, bool idsOnly, bool skipValueColumns) const;
    std::string ReadFieldValue(double& value, std::string& text, int& isInteger, Recordset& recordset,
                               const std::string& fieldName, std::int32_t* missingMode, bool logSupplied,
                               const std::string& valueName, bool stringExpected, bool dateAllowed,
                               odbc::Timestamp* dateOut, FieldVariant* variantOut, int fieldIndex);

    // ---- Queries (queries.cpp) ----
    // The revision (or, for data of no project, the revision date) that holds the data of the
    // current table for a review index. Returns 1, or 0 after a warning (none when the
    // statement could not run).
    int LookupRevision(int openClose, std::int32_t& revisionIdOut, int& isDateOut, odbc::Timestamp& revisionDateOut,
                       int notAccess, int tableIndex, std::int32_t reviewPeriodId, std::int32_t reviewTagId,
                       int useDate, const odbc::Timestamp& date, int atOrAfter);
    // The node IDs of a data table for a model, project and revision, one entry each
    // "nodeID|count|rows|cols|dims" (the most recent record of each node). The IDs as typed;
    // none typed takes the model of the most recent record and its highest project. Returns 1,
    // or 0 after reporting.
    int GetNodeFieldData(const std::string& table, std::vector<std::string>& entries, std::string modelIdText,
                         std::string projectIdText, const std::vector<std::string>& columns, int hasModelId,
                         int hasProjectId, int notAccess, int revisionKind, int hasReviewPeriod, int useDate,
                         int useReviewIndex, int reviewPeriodId, int reviewTagId, const odbc::Timestamp& date);

    // The projects of a set of tables, one entry per row: "model|project|revision|date|period|
    // tag|name" (a field empty when the table lacks it). `maxColumns` gets the most fields a
    // table fills. Returns 1, or 0 after reporting (an empty table fails the whole list).
    int GetProjectNames(const std::vector<std::string>& tables, const std::vector<std::string>& nameFields,
                        const std::vector<std::int32_t>& orderByRecordId, const std::vector<std::int32_t>& hasModelId,
                        const std::vector<std::int32_t>& hasProjectId, const std::vector<std::int32_t>& nameFromNode,
                        const std::vector<std::int32_t>& revisionKinds, const std::vector<std::int32_t>& hasReviewPeriod,
                        int notAccess, int useDate, int useReviewIndex, int reviewPeriodId, int reviewTagId,
                        const odbc::Timestamp& date, int& maxColumns, std::vector<std::string>& entries);
    // The name of the project modelId/projectId in one table (and, with revisions, its
    // revision ID). Returns the length of the name, 0 when none (reported in the session log).
    int GetProjectName(int openClose, const std::string& table, const std::string& nameField, std::string& name,
                       int orderByRecordId, int nameFromNode, int notAccess, int revisionKind, int hasReviewPeriod,
                       int useDate, int useReviewIndex, int reviewPeriodId, int reviewTagId,
                       const odbc::Timestamp& date);

    // The ODBC connection (owned; destroying the connection closes it).
    odbc::Connection database;

private:
    int ReadCatalogTables(std::vector<std::string>& names, std::string& step, int& step_rc);
    void SetFieldNames(const std::vector<std::string>& names);
    // The driver's identifier quote, read when the connection opens.
    std::string quote_ = "\"";
};

// Reads the catalog of a record's data source into the record's lists (the workspace's
// catalog loader); installed by install_database_services.
DatabaseCatalogResult read_database_catalog(DatabaseInfo& info);
// Gives the workspace the database link's services.
void install_database_services();

}  // namespace jov
