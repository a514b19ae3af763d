// A thin layer over the ODBC API of the driver manager: connections opened with a connect
// string, statements prepared with bound parameters (numbers, texts, timestamps, nulls), rows
// read column by column with SQLGetData, result columns described, the catalog listed
// (SQLTables, SQLColumns), driver facts (SQLGetInfo) and the data sources and drivers the
// driver manager knows. Every failing call throws OdbcError, which keeps the driver's own
// messages. Values and texts are bytes (UTF-8) through the narrow API.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace jov::odbc {

// One diagnostic record of a handle (SQLGetDiagRec).
struct Diagnostic {
    std::string state;  // the five-character SQLSTATE
    std::int32_t native = 0;
    std::string message;
};

// A failed ODBC call: the step that failed, the call's return code and the driver's records.
class OdbcError : public std::runtime_error {
public:
    OdbcError(std::string step, int return_code, std::vector<Diagnostic> diagnostics);
    const std::string& step() const { return step_; }
    // The return code of the call as a signed 16-bit number (SQL_ERROR is -1).
    int return_code() const { return return_code_; }
    const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
    // The driver's messages, one per line, each "[SQLSTATE] message"; the step when the
    // driver said nothing.
    const std::string& driver_text() const { return driver_text_; }

private:
    std::string step_;
    int return_code_;
    std::vector<Diagnostic> diagnostics_;
    std::string driver_text_;
};

// A date and time as ODBC's timestamp structure holds it (fraction in nanoseconds).
struct Timestamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t fraction = 0;
    bool operator==(const Timestamp&) const = default;
};

// A bound parameter: null, an integer, a double, a text or a timestamp.
struct Null {
    bool operator==(const Null&) const = default;
};
using Param = std::variant<Null, std::int64_t, double, std::string, Timestamp>;

// One value of a result row, read in the kind that the column's SQL type calls for.
struct Value {
    enum class Kind { Null, Integer, Double, Decimal, Text, Timestamp, Bit, Binary };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;  // Integer, Bit
    double number = 0;         // Double
    std::string text;          // Text, Decimal (as the driver formats it), Binary (raw bytes)
    Timestamp timestamp;       // Timestamp (dates and times too)
    bool is_null() const { return kind == Kind::Null; }
};

// A result column (SQLDescribeCol).
struct ColumnInfo {
    std::string name;
    int sql_type = 0;  // SQL_INTEGER, SQL_VARCHAR, SQL_DECIMAL ...
    std::uint64_t size = 0;
    int decimals = 0;
    bool nullable = true;
};

// An attribute of a connect string, "KEY=value;". A value with ';', '{', '}', '=' or a blank
// at either end is written in braces (a '}' doubled), so that no character of it can end it
// or add another attribute.
std::string connect_attribute(std::string_view key, std::string_view value);

// A data source or a driver the driver manager knows (SQLDataSources, SQLDrivers).
struct DataSource {
    std::string name;
    std::string description;  // the driver of a data source; the attributes of a driver
};
std::vector<DataSource> data_sources();
std::vector<DataSource> drivers();

class Statement;

// The error of a connection whose SQLite library would load extensions.
inline constexpr char kExtensionLoadingOn[] =
    "The SQLite connection would load native extension libraries (load_extension), and that could not be turned "
    "off: the database link refuses it.";

class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects with the connect string, never prompting (a missing login fails).
    void Open(const std::string& connect_string);
    // Connects to a data source the driver manager knows, the login given apart from any
    // connect string (SQLConnect), so that no character of it can add an attribute; an empty
    // user or password is the data source's own.
    void Connect(const std::string& data_source, const std::string& user, const std::string& password);
    // Disconnects; a connection that is not open is left alone. The statements made on it are
    // freed first (some drivers refuse to disconnect while one is allocated) and cannot run
    // again. The driver's message of a failed disconnect is kept in the error.
    void Close();
    bool IsOpen() const { return open_; }

    // A text fact of the driver (SQLGetInfo), e.g. SQL_DBMS_NAME.
    std::string InfoText(unsigned short info_type) const;
    // The character the driver quotes identifiers with (SQL_IDENTIFIER_QUOTE_CHAR); a blank
    // when the driver quotes none.
    std::string IdentifierQuote() const;
    // Whether statements are committed one by one (the default), and committing or rolling
    // back a transaction when they are not.
    void SetAutoCommit(bool on);
    // Asks the driver to refuse changes on this connection (SQL_ATTR_ACCESS_MODE); false when
    // the driver does not take the hint.
    bool SetReadOnly();
    void Commit();
    void Rollback();

    void* handle() const { return dbc_; }

private:
    friend class Statement;
    void FreeStatements();
    // After a connect: a SQLite connection has its extension loading turned off and is checked
    // to refuse load_extension(); one that does not is closed and refused (kExtensionLoadingOn).
    void Opened();
    void* dbc_ = nullptr;
    bool open_ = false;
    std::vector<Statement*> statements_;  // live statements made on this connection
};

class Statement {
public:
    explicit Statement(Connection& connection);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares the statement; parameters are '?' markers.
    void Prepare(const std::string& sql);
    // Binds the parameters (one per marker, in order) and runs the prepared statement.
    void Execute(const std::vector<Param>& params = {});
    // Prepare and Execute in one.
    void Run(const std::string& sql, const std::vector<Param>& params = {});
    // The tables of the catalog (SQLTables); a null argument is not given to the driver.
    void Tables(const std::optional<std::string>& catalog, const std::optional<std::string>& schema,
                const std::optional<std::string>& table, const std::optional<std::string>& type);
    // The columns of the catalog (SQLColumns). The table and column arguments are search
    // patterns in which '_' and '%' match any character: pass escape_pattern() of a name.
    void Columns(const std::optional<std::string>& catalog, const std::optional<std::string>& schema,
                 const std::optional<std::string>& table, const std::optional<std::string>& column);
    // A name with the catalog's pattern characters escaped by the driver's search escape, so
    // that it matches only itself.
    std::string EscapePattern(std::string_view name) const;

    // Moves to the next row; false at the end.
    bool Fetch();
    // Ends the current result set (the statement can run again).
    void CloseCursor();
    int ColumnCount();
    // Columns are numbered from 1.
    ColumnInfo Describe(int column);
    // The position (from 1) of the result column named `name` (exact), 0 when none.
    int FindColumn(std::string_view name);
    // Reads column `column` of the current row with SQLGetData, in the kind its SQL type calls
    // for; each column may be read once per row, in increasing order as the driver requires.
    Value Get(int column);
    // Rows changed by an update, insert or delete.
    std::int64_t RowCount();

    void* handle() const { return stmt_; }

private:
    friend class Connection;
    void BindParams(const std::vector<Param>& params);
    // The handle, or an error when the connection was closed under the statement.
    void* Handle() const;
    Connection& connection_;
    void* stmt_ = nullptr;
    std::vector<ColumnInfo> columns_;
    bool described_ = false;
    // Storage the bound parameters point at until the statement runs again.
    std::vector<std::vector<char>> param_buffers_;
    std::vector<long> param_lengths_;
};

}  // namespace jov::odbc
