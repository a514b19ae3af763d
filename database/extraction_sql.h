// The statements the extraction, the revision lookups, the exports and select and delete run:
// a session on one data source that prepares a statement with parameter markers, binds every
// value as a parameter and hands the rows back one at a time. Identifiers are the only text
// pasted into a statement, and only after they were checked against the catalog and quoted
// with the driver's own quote character.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace jov::odbc {
class Connection;
}

namespace jov::db {

// A date and time as the database gives it (fractions of a second dropped).
struct Timestamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const Timestamp&) const = default;
};

// One column of the current row.
struct FieldValue {
    enum class Kind { Null, Boolean, Integer, Real, Text, Date, Other };
    Kind kind = Kind::Null;
    double number = 0;
    std::string text;
    Timestamp date;
    // The column is a DECIMAL or NUMERIC column; its value comes as text.
    bool decimal_column = false;
};

// A value bound to a parameter marker.
struct SqlParam {
    enum class Kind { Null, Integer, Real, Text, Date };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
    Timestamp date;

    static SqlParam Int(std::int64_t v) {
        SqlParam p;
        p.kind = Kind::Integer;
        p.integer = v;
        return p;
    }
    static SqlParam Real(double v) {
        SqlParam p;
        p.kind = Kind::Real;
        p.real = v;
        return p;
    }
    static SqlParam Text(std::string v) {
        SqlParam p;
        p.kind = Kind::Text;
        p.text = std::move(v);
        return p;
    }
    static SqlParam Date(const Timestamp& v) {
        SqlParam p;
        p.kind = Kind::Date;
        p.date = v;
        return p;
    }
};

// The rows of one statement, read forward.
class RowSet {
public:
    virtual ~RowSet() = default;
    // Moves to the next row; false at the end (or on a failure, with `error` set).
    virtual bool Next() = 0;
    virtual int ColumnCount() const = 0;
    virtual std::string ColumnName(int index) const = 0;
    // The column of the current row by position, or by name (exact, then without regard to
    // case); a missing name gives null.
    virtual const FieldValue& At(int index) const = 0;
    virtual const FieldValue* Find(std::string_view name) const = 0;
    // The driver's text of a failure while reading; empty when none.
    std::string error;
};

// A session on one data source.
class SqlSession {
public:
    virtual ~SqlSession() = default;
    // Runs a statement that returns rows; null on failure, with the driver's text in `error`.
    virtual std::unique_ptr<RowSet> Query(const std::string& sql, const std::vector<SqlParam>& params,
                                          std::string& error) = 0;
    // Runs a statement that returns no rows; the number of rows it changed, or -1 on failure
    // with the driver's text in `error`.
    virtual long Execute(const std::string& sql, const std::vector<SqlParam>& params, std::string& error) = 0;
    // The driver's identifier quote character (a blank when the driver quotes none).
    virtual std::string QuoteChar() const = 0;
    // The tables of the data source (of `schema` when given) and the columns of one table, from
    // the driver's catalog.
    virtual bool Tables(const std::string& schema, std::vector<std::string>& names, std::string& error) = 0;
    virtual bool Columns(const std::string& schema, const std::string& table, std::vector<std::string>& names,
                         std::string& error) = 0;
};

// A session through the ODBC layer.
class OdbcSqlSession : public SqlSession {
public:
    OdbcSqlSession();
    // A session on a connection its owner has opened (and closes).
    explicit OdbcSqlSession(odbc::Connection& borrowed);
    ~OdbcSqlSession() override;
    OdbcSqlSession(const OdbcSqlSession&) = delete;
    OdbcSqlSession& operator=(const OdbcSqlSession&) = delete;

    // Connects with a connect string; false with the driver's text in `error`.
    bool Connect(const std::string& connect_string, std::string& error);
    void Disconnect();
    bool connected() const;

    std::unique_ptr<RowSet> Query(const std::string& sql, const std::vector<SqlParam>& params,
                                  std::string& error) override;
    long Execute(const std::string& sql, const std::vector<SqlParam>& params, std::string& error) override;
    std::string QuoteChar() const override;
    bool Tables(const std::string& schema, std::vector<std::string>& names, std::string& error) override;
    bool Columns(const std::string& schema, const std::string& table, std::vector<std::string>& names,
                 std::string& error) override;

    struct Handles;

private:
    std::unique_ptr<Handles> h_;
    odbc::Connection* connection_;
    std::string quote_;
};

// A name as an identifier of a statement: refused (empty) when it holds a NUL byte or is empty;
// otherwise enclosed in the quote character with that character doubled inside. A blank quote
// character (the driver quotes nothing) leaves only names of letters, digits and '_'.
std::string quote_identifier(std::string_view name, std::string_view quote);
// A name enclosed in the quote character with that character doubled inside, unchecked.
std::string enclose_identifier(std::string_view name, std::string_view quote);

}  // namespace jov::db
