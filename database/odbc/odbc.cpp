/*
 * Wraps ODBC handles in objects and turns failed return codes into OdbcError, with the driver's
 * records read from the handle that failed. Control runs from the single process environment to a
 * Connection, which must be connected before a Statement is made on it, then through Prepare,
 * Execute or a catalog listing, Fetch and Get. A Connection keeps a list of its live Statements so
 * that closing it can free their handles, after which using one throws. Both ways of connecting
 * end in Opened, which probes a SQLite connection and may refuse it. Column descriptions are
 * cached per result set and dropped whenever the statement is prepared, run or closed.
 */
#include "database/odbc/odbc.h"

#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace jov::odbc {

// BindParams hands the driver the address of a long cast to SQLLEN*. Were SQLLEN wider, as where
// long has 4 bytes and SQLLEN 8, the driver would read past the element, so such a build stops
// here.
static_assert(sizeof(SQLLEN) == sizeof(long), "bound lengths are kept as long");

namespace {

// SQL_NO_DATA is not a success here, so a caller for which it is a normal answer must test for it
// before calling this.
bool ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Records are numbered from 1 and read until the driver manager has no more. A null handle gives
// an empty list, which OdbcError turns into the step's own text.
std::vector<Diagnostic> diagnostics_of(SQLSMALLINT handle_type, SQLHANDLE handle) {
    std::vector<Diagnostic> out;
    if (handle == nullptr) return out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // Ask for the length first, so that a long message is kept whole.
        SQLRETURN rc = SQLGetDiagRec(handle_type, handle, i, state, &native, nullptr, 0, &length);
        if (!ok(rc)) break;
        // The reported length leaves out the terminating NUL: a message of 40 bytes needs a buffer
        // of 41.
        std::vector<SQLCHAR> text(static_cast<std::size_t>(length) + 1);
        rc = SQLGetDiagRec(handle_type, handle, i, state, &native, text.data(),
                           static_cast<SQLSMALLINT>(text.size()), &length);
        if (!ok(rc)) break;
        Diagnostic d;
        d.state.assign(reinterpret_cast<const char*>(state), strnlen(reinterpret_cast<const char*>(state), 5));
        d.native = native;
        d.message.assign(reinterpret_cast<const char*>(text.data()),
                         strnlen(reinterpret_cast<const char*>(text.data()), text.size()));
        out.push_back(std::move(d));
    }
    return out;
}

// Call this right after the failing call, because the next ODBC call on the same handle discards
// its records. The handle is the one the error was posted on: for a failed allocation that is the
// parent, since the new handle does not exist.
[[noreturn]] void fail(const char* step, SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle) {
    throw OdbcError(step, static_cast<std::int16_t>(rc), diagnostics_of(handle_type, handle));
}

// The one ODBC 3 environment of the process.
SQLHENV environment() {
    // A static local is initialised by one thread while others wait. If the lambda throws, nothing
    // is stored and the next caller tries again.
    static SQLHENV env = [] {
        SQLHENV e = SQL_NULL_HENV;
        SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e);
        if (!ok(rc)) throw OdbcError("Error from SQLAllocHandle", static_cast<std::int16_t>(rc), {});
        // The version has to be set before a connection handle is allocated on the environment;
        // otherwise that allocation fails with a sequence error.
        rc = SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!ok(rc)) fail("Error from SQLSetEnvAttr", rc, SQL_HANDLE_ENV, e);
        return e;
    }();
    return env;
}

// The bound matters for a buffer with no NUL in it: reading stops at the capacity instead of
// running past the end.
std::string text_of(const SQLCHAR* p, std::size_t capacity) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), capacity));
}

// The environment handle remembers how far a listing has got, so the first call asks for the first
// entry, which restarts it, and later calls ask for the next. An entry too long for its buffer
// comes back cut with SQL_SUCCESS_WITH_INFO, which counts as success, and is kept in its cut form.
std::vector<DataSource> list_pairs(bool drivers_list) {
    std::vector<DataSource> out;
    SQLHENV env = environment();
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLCHAR name[512] = {};
        SQLCHAR description[2048] = {};
        SQLSMALLINT name_length = 0, description_length = 0;
        SQLRETURN rc = drivers_list
            ? SQLDrivers(env, direction, name, sizeof name, &name_length, description,
                         sizeof description, &description_length)
            : SQLDataSources(env, direction, name, sizeof name, &name_length, description,
                             sizeof description, &description_length);
        if (rc == SQL_NO_DATA) break;
        if (!ok(rc)) fail(drivers_list ? "Error from SQLDrivers" : "Error from SQLDataSources", rc,
                          SQL_HANDLE_ENV, env);
        out.push_back({text_of(name, sizeof name), text_of(description, sizeof description)});
        direction = SQL_FETCH_NEXT;
    }
    return out;
}

// SQLite connections a driver opens in this process are seen as they open, through an automatic
// extension of the SQLite library the driver shares with us: each has extension loading turned
// off at once, and the last one opened during a connect is remembered, so that the connect can
// turn it off again after the driver (which turns it on) is done.
thread_local sqlite3* last_sqlite_opened = nullptr;

// SQLite calls this inside its own open function, on the opening thread, which is why a
// thread_local pointer is enough to carry the connection back to Opened. It must return SQLITE_OK,
// since another code would make the open itself fail.
int on_sqlite_open(sqlite3* db, const char** /*error*/, const sqlite3_api_routines* /*api*/) {
    sqlite3_enable_load_extension(db, 0);
    last_sqlite_opened = db;
    return SQLITE_OK;
}

// The registration holds for the whole process but only affects connections opened after it, so it
// has to come before the driver connects.
void watch_sqlite_opens() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_sqlite_open)); });
}

// The text a SQLite connection gives when load_extension() is called while extension loading
// is off.
constexpr char kNotAuthorized[] = "not authorized";

}  // namespace

// The base class is initialised first and copies the step before the member moves it away;
// swapping these would leave what() empty. Two records give a text such as "[08001] first" and
// "[HY000] second" on separate lines, with no newline at the end.
OdbcError::OdbcError(std::string step, int return_code, std::vector<Diagnostic> diagnostics)
    : std::runtime_error(step), step_(std::move(step)), return_code_(return_code),
      diagnostics_(std::move(diagnostics)) {
    for (const Diagnostic& d : diagnostics_) {
        if (!driver_text_.empty()) driver_text_ += '\n';
        driver_text_ += "[" + d.state + "] " + d.message;
    }
    if (driver_text_.empty()) driver_text_ = step_;
}

// For example, key PWD with value abc gives "PWD=abc;", with an empty value "PWD=;", and with
// value a}b it gives "PWD={a}}b};". The key is written as it stands, so it must not hold special
// characters itself.
std::string connect_attribute(std::string_view key, std::string_view value) {
    std::string out(key);
    out += '=';
    // The emptiness test comes before front() and back(), which are undefined on an empty view.
    const bool plain = value.find_first_of(";{}=") == std::string_view::npos &&
                       (value.empty() || (value.front() != ' ' && value.back() != ' '));
    if (plain) {
        // Some drivers read a value only in this form.
        out += value;
        return out + ';';
    }
    // Braces make every character of the value literal; a '}' inside is doubled.
    out += '{';
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += "};";
    return out;
}

std::vector<DataSource> data_sources() { return list_pairs(false); }
std::vector<DataSource> drivers() { return list_pairs(true); }

// ---- Connection ----

Connection::Connection() {
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHENV env = environment();
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    // The error is read from the environment because no connection handle was made. The destructor
    // does not run after a throwing constructor, so there is nothing else to release.
    if (!ok(rc)) fail("Error from SQLAllocHandle", rc, SQL_HANDLE_ENV, env);
    dbc_ = dbc;
}

// The order is fixed: statements first, then the disconnect, then the handle, which cannot be
// freed while still connected. Return codes are ignored because a destructor must not throw; call
// Close first where a failed disconnect has to be noticed.
Connection::~Connection() {
    FreeStatements();
    if (open_) SQLDisconnect(static_cast<SQLHDBC>(dbc_));
    SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_));
}

void Connection::Open(const std::string& connect_string) {
    // Opening again replaces the old connection. If Close throws, the new connect is not tried.
    if (open_) Close();
    watch_sqlite_opens();
    // Cleared so that Opened sees only a SQLite connection opened during this connect, not one
    // left from an earlier failed attempt on the same thread.
    last_sqlite_opened = nullptr;
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    SQLRETURN rc = SQLDriverConnect(static_cast<SQLHDBC>(dbc_), nullptr,
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>(connect_string.c_str())),
                                    SQL_NTS, out, sizeof out, &out_length, SQL_DRIVER_NOPROMPT);
    if (!ok(rc)) fail("Error from SQLDriverConnect", rc, SQL_HANDLE_DBC, dbc_);
    Opened();
}

void Connection::Connect(const std::string& data_source, const std::string& user, const std::string& password) {
    if (open_) Close();
    // The SQLite driver loads the libraries a data source's "LoadExt" names while it connects,
    // before anything can stop it: such a data source is not used.
    char load_ext[1024] = {};
    // This has to be read before SQLConnect. A missing key gives the empty default, and any other
    // value stops the connect. No ODBC call has failed at that point, so the error carries return
    // code 0 and no records, and its driver text is the message itself.
    SQLGetPrivateProfileString(data_source.c_str(), "LoadExt", "", load_ext, sizeof load_ext, "odbc.ini");
    if (load_ext[0] != '\0')
        throw OdbcError("The data source \"" + data_source + "\" names native extension libraries to load (LoadExt=" +
                            load_ext + "): the database link does not load them. Remove LoadExt from the data "
                            "source's configuration.",
                        0, {});
    watch_sqlite_opens();
    last_sqlite_opened = nullptr;
    // The parameter is a reference, so the pointer leads into the caller's string and stays valid
    // during the call. The cast only fits the API's non-const signature for input text.
    auto text = [](const std::string& t) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(t.c_str())); };
    SQLRETURN rc = SQLConnect(static_cast<SQLHDBC>(dbc_), text(data_source), SQL_NTS,
                              user.empty() ? nullptr : text(user), user.empty() ? 0 : SQL_NTS,
                              password.empty() ? nullptr : text(password), password.empty() ? 0 : SQL_NTS);
    if (!ok(rc)) fail("Error from SQLConnect", rc, SQL_HANDLE_DBC, dbc_);
    Opened();
}

// The connection is marked open first because Close does nothing otherwise, and the refusal below
// relies on it. If a query in here throws, the mark also lets the destructor disconnect.
void Connection::Opened() {
    open_ = true;
    if (last_sqlite_opened != nullptr) sqlite3_enable_load_extension(last_sqlite_opened, 0);
    // Dropped at once, since the driver may close that SQLite connection at any later time and
    // leave the pointer dangling.
    last_sqlite_opened = nullptr;
    // A SQLite connection must refuse load_extension(); one that does not (a driver with its own
    // copy of the library, which the watch above does not reach) is not used.
    if (InfoText(SQL_DBMS_NAME) != "SQLite") return;
    // Only an error with the expected text counts as a refusal. A probe that succeeds, or fails
    // for another reason such as a library file that cannot be found, leaves this false and the
    // connection is closed. The probe statement is destroyed when the try block ends, before Close
    // runs.
    bool refused = false;
    try {
        Statement probe(*this);
        probe.Run("SELECT load_extension('/nonexistent/jov-extension-probe')");
    } catch (const OdbcError& e) {
        refused = e.driver_text().find(kNotAuthorized) != std::string::npos;
    }
    if (refused) return;
    try {
        Close();
    } catch (const OdbcError&) {
        // The connection is refused either way; its own close error adds nothing.
    }
    throw OdbcError(kExtensionLoadingOn, 0, {});
}

// Clearing each pointer keeps the Statement's destructor from freeing the handle a second time and
// makes Handle throw on later use. The objects stay in the list until their own destructors take
// them out.
void Connection::FreeStatements() {
    for (Statement* s : statements_) {
        if (s->stmt_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(s->stmt_));
        s->stmt_ = nullptr;
    }
}

void Connection::Close() {
    if (!open_) return;
    FreeStatements();
    SQLRETURN rc = SQLDisconnect(static_cast<SQLHDBC>(dbc_));
    if (!ok(rc)) {
        // Keep the driver's message before anything else touches the handle.
        OdbcError error("Error from SQLDisconnect", static_cast<std::int16_t>(rc),
                        diagnostics_of(SQL_HANDLE_DBC, dbc_));
        // A transaction left open blocks the disconnect: roll it back and try once more, so
        // that the handle is not left connected.
        SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_), SQL_ROLLBACK);
        // If the second attempt fails too, the connection stays marked open, so a later Close or
        // the destructor tries again. The first error is thrown in both cases, even when the retry
        // succeeded.
        if (ok(SQLDisconnect(static_cast<SQLHDBC>(dbc_)))) open_ = false;
        throw error;
    }
    open_ = false;
}

// Meant for facts the driver returns as text; a numeric fact would arrive as raw bytes in the
// buffer. Text beyond 511 bytes is cut without an error.
std::string Connection::InfoText(unsigned short info_type) const {
    SQLCHAR buffer[512] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetInfo(static_cast<SQLHDBC>(dbc_), info_type, buffer, sizeof buffer, &length);
    if (!ok(rc)) fail("Error from SQLGetInfo", rc, SQL_HANDLE_DBC, dbc_);
    return text_of(buffer, sizeof buffer);
}

std::string Connection::IdentifierQuote() const { return InfoText(SQL_IDENTIFIER_QUOTE_CHAR); }

// The setting is an integer passed in the pointer argument itself, which SQL_IS_UINTEGER tells the
// driver. Going from off to on commits a transaction that is still open.
void Connection::SetAutoCommit(bool on) {
    SQLRETURN rc = SQLSetConnectAttr(static_cast<SQLHDBC>(dbc_), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
                                     SQL_IS_UINTEGER);
    if (!ok(rc)) fail("Error from SQLSetConnectAttr", rc, SQL_HANDLE_DBC, dbc_);
}

// Unlike its neighbours this does not throw, so the caller decides what a refusal means. True
// means the driver took the setting; ODBC does not oblige it to reject writes because of it.
bool Connection::SetReadOnly() {
    const SQLRETURN rc = SQLSetConnectAttr(static_cast<SQLHDBC>(dbc_), SQL_ATTR_ACCESS_MODE,
                                           reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), SQL_IS_UINTEGER);
    return ok(rc);
}

void Connection::Commit() {
    // Ending the transaction on the connection handle covers the work of all statements made on
    // it. Depending on the driver, this may also close their open cursors.
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_), SQL_COMMIT);
    if (!ok(rc)) fail("Error from SQLEndTran", rc, SQL_HANDLE_DBC, dbc_);
}

void Connection::Rollback() {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_), SQL_ROLLBACK);
    if (!ok(rc)) fail("Error from SQLEndTran", rc, SQL_HANDLE_DBC, dbc_);
}

// ---- Statement ----

Statement::Statement(Connection& connection) : connection_(connection) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(connection.handle()), &stmt);
    if (!ok(rc)) fail("Error from SQLAllocHandle", rc, SQL_HANDLE_DBC, connection.handle());
    stmt_ = stmt;
    // Registered only once the allocation has succeeded, so a constructor that throws there leaves
    // no dangling pointer in the connection's list.
    connection.statements_.push_back(this);
}

Statement::~Statement() {
    // This reaches into the connection, so a Statement must be destroyed before its Connection,
    // even when the connection was already closed.
    auto& list = connection_.statements_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (stmt_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(stmt_));
}

void* Statement::Handle() const {
    if (stmt_ == nullptr) throw OdbcError("Statement used after its connection closed", SQL_ERROR, {});
    return stmt_;
}

// A result set still open would make SQLPrepare fail with an invalid cursor state, so it is closed
// first. The cached columns belong to the previous statement and are marked stale. The text is
// passed with its length, not as a NUL-terminated string.
void Statement::Prepare(const std::string& sql) {
    SQLFreeStmt(static_cast<SQLHSTMT>(Handle()), SQL_CLOSE);
    described_ = false;
    SQLRETURN rc = SQLPrepare(static_cast<SQLHSTMT>(Handle()),
                              reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                              static_cast<SQLINTEGER>(sql.size()));
    if (!ok(rc)) fail("Error from SQLPrepare", rc, SQL_HANDLE_STMT, stmt_);
}

// SQLBindParameter stores addresses and SQLExecute reads through them later, so the values live in
// members, not locals. Old bindings are reset before the storage they point at is replaced. Both
// outer vectors get their full size before the loop, because growing them there would move lengths
// already bound.
void Statement::BindParams(const std::vector<Param>& params) {
    SQLHSTMT s = static_cast<SQLHSTMT>(Handle());
    SQLFreeStmt(s, SQL_RESET_PARAMS);
    param_buffers_.assign(params.size(), {});
    param_lengths_.assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
        std::vector<char>& buf = param_buffers_[i];
        long& length = param_lengths_[i];
        SQLSMALLINT c_type = SQL_C_CHAR, sql_type = SQL_VARCHAR;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        const Param& p = params[i];
        if (std::holds_alternative<Null>(p)) {
            // The length marks the null; the single byte only provides a valid pointer, and the
            // column size is kept from being 0.
            buf.resize(1);
            length = SQL_NULL_DATA;
            size = 1;
        } else if (const auto* n = std::get_if<std::int64_t>(&p)) {
            buf.resize(sizeof *n);
            std::memcpy(buf.data(), n, sizeof *n);
            c_type = SQL_C_SBIGINT;
            sql_type = SQL_BIGINT;
            // The largest 64-bit value, 9223372036854775807, has 19 digits.
            size = 19;
            length = sizeof *n;
        } else if (const auto* d = std::get_if<double>(&p)) {
            buf.resize(sizeof *d);
            std::memcpy(buf.data(), d, sizeof *d);
            c_type = SQL_C_DOUBLE;
            sql_type = SQL_DOUBLE;
            size = 15;
            length = sizeof *d;
        } else if (const auto* t = std::get_if<std::string>(&p)) {
            // The text abc takes a buffer of 4 bytes with length 3 and column size 3; an empty
            // text has length 0 but column size 1. The length is explicit, so the driver need not
            // look for the NUL.
            buf.assign(t->begin(), t->end());
            buf.push_back('\0');
            length = static_cast<long>(t->size());
            size = t->empty() ? 1 : t->size();
            // A text of 4000 bytes still goes as VARCHAR; one of 4001 goes as the long type.
            if (t->size() > 4000) sql_type = SQL_LONGVARCHAR;
        } else {
            // This branch takes whatever the tests above left over, which is only Timestamp. A new
            // alternative in Param needs its own branch before it, or std::get throws here.
            const Timestamp& ts = std::get<Timestamp>(p);
            SQL_TIMESTAMP_STRUCT v{};
            v.year = static_cast<SQLSMALLINT>(ts.year);
            v.month = static_cast<SQLUSMALLINT>(ts.month);
            v.day = static_cast<SQLUSMALLINT>(ts.day);
            v.hour = static_cast<SQLUSMALLINT>(ts.hour);
            v.minute = static_cast<SQLUSMALLINT>(ts.minute);
            v.second = static_cast<SQLUSMALLINT>(ts.second);
            v.fraction = ts.fraction;
            buf.resize(sizeof v);
            std::memcpy(buf.data(), &v, sizeof v);
            c_type = SQL_C_TYPE_TIMESTAMP;
            sql_type = SQL_TYPE_TIMESTAMP;
            size = 19;
            length = sizeof v;
        }
        SQLRETURN rc = SQLBindParameter(s, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, c_type,
                                        sql_type, size, digits, buf.data(),
                                        static_cast<SQLLEN>(buf.size()),
                                        reinterpret_cast<SQLLEN*>(&length));
        if (!ok(rc)) fail("Error from SQLBindParameter", rc, SQL_HANDLE_STMT, stmt_);
    }
}

// Can be called repeatedly after one Prepare, each time with new values. The previous result set
// is closed before binding, since a statement with an open cursor cannot be executed again.
void Statement::Execute(const std::vector<Param>& params) {
    SQLHSTMT s = static_cast<SQLHSTMT>(Handle());
    SQLFreeStmt(s, SQL_CLOSE);
    described_ = false;
    BindParams(params);
    SQLRETURN rc = SQLExecute(s);
    // A searched update or delete that touches no row answers SQL_NO_DATA: not a failure.
    if (rc == SQL_NO_DATA) return;
    if (!ok(rc)) fail("Error from SQLExecute", rc, SQL_HANDLE_STMT, stmt_);
}

void Statement::Run(const std::string& sql, const std::vector<Param>& params) {
    Prepare(sql);
    Execute(params);
}

namespace {

// The argument pointer and length of an optional catalog argument.
struct CatalogArg {
    // Null and empty differ: no value gives a null pointer, which leaves that argument
    // unrestricted, while an empty string gives a valid pointer with length 0, which is a
    // criterion of its own. The pointer leads into the optional's string, which must outlive the
    // catalog call.
    explicit CatalogArg(const std::optional<std::string>& v)
        : pointer(v ? reinterpret_cast<SQLCHAR*>(const_cast<char*>(v->c_str())) : nullptr),
          length(v ? static_cast<SQLSMALLINT>(v->size()) : 0) {}
    SQLCHAR* pointer;
    SQLSMALLINT length;
};

}  // namespace

// The listing becomes this statement's result set, read with Fetch and Get like that of a query.
// The driver takes schema and table as search patterns, and type as a comma-separated list such as
// TABLE,VIEW.
void Statement::Tables(const std::optional<std::string>& catalog, const std::optional<std::string>& schema,
                       const std::optional<std::string>& table, const std::optional<std::string>& type) {
    SQLHSTMT s = static_cast<SQLHSTMT>(Handle());
    SQLFreeStmt(s, SQL_CLOSE);
    described_ = false;
    CatalogArg c(catalog), sc(schema), t(table), ty(type);
    SQLRETURN rc = SQLTables(s, c.pointer, c.length, sc.pointer, sc.length, t.pointer, t.length,
                             ty.pointer, ty.length);
    if (!ok(rc)) fail("Error from SQLTables", rc, SQL_HANDLE_STMT, stmt_);
}

// Without escaping, a table argument of my_table also matches myXtable, and the rows of both
// tables come back mixed in one result set.
void Statement::Columns(const std::optional<std::string>& catalog, const std::optional<std::string>& schema,
                        const std::optional<std::string>& table, const std::optional<std::string>& column) {
    SQLHSTMT s = static_cast<SQLHSTMT>(Handle());
    SQLFreeStmt(s, SQL_CLOSE);
    described_ = false;
    CatalogArg c(catalog), sc(schema), t(table), co(column);
    SQLRETURN rc = SQLColumns(s, c.pointer, c.length, sc.pointer, sc.length, t.pointer, t.length,
                              co.pointer, co.length);
    if (!ok(rc)) fail("Error from SQLColumns", rc, SQL_HANDLE_STMT, stmt_);
}

// With a backslash as the escape, a_b becomes a\_b, and a backslash in the name is doubled. A
// driver that reports no escape gets the name unchanged, so it still acts as a pattern there. The
// driver is asked on each call.
std::string Statement::EscapePattern(std::string_view name) const {
    const std::string escape = connection_.InfoText(SQL_SEARCH_PATTERN_ESCAPE);
    if (escape.empty()) return std::string(name);
    std::string out;
    for (char c : name) {
        if (c == '_' || c == '%' || escape.find(c) == 0) out += escape;
        out += c;
    }
    return out;
}

bool Statement::Fetch() {
    SQLRETURN rc = SQLFetch(static_cast<SQLHSTMT>(Handle()));
    // The end of the rows is tested first because ok() would treat it as a failure.
    if (rc == SQL_NO_DATA) return false;
    if (!ok(rc)) fail("Error from SQLFetch", rc, SQL_HANDLE_STMT, stmt_);
    return true;
}

// Unlike most methods here, this does not throw once the connection has closed; it then only drops
// the cached columns. SQL_CLOSE without an open cursor is harmless, and the prepared statement is
// kept.
void Statement::CloseCursor() {
    if (stmt_ != nullptr) SQLFreeStmt(static_cast<SQLHSTMT>(stmt_), SQL_CLOSE);
    described_ = false;
}

// A statement that yields no result set, such as an update, answers 0. Describe then rejects every
// column number and FindColumn finds nothing.
int Statement::ColumnCount() {
    SQLSMALLINT n = 0;
    SQLRETURN rc = SQLNumResultCols(static_cast<SQLHSTMT>(Handle()), &n);
    if (!ok(rc)) fail("Error from SQLNumResultCols", rc, SQL_HANDLE_STMT, stmt_);
    return n;
}

// The first call after a run describes all columns at once and later calls answer from the cache.
// The cache is marked valid only after the last column, so a failure midway makes the next call
// start over.
ColumnInfo Statement::Describe(int column) {
    if (!described_) {
        columns_.clear();
        const int n = ColumnCount();
        for (int i = 1; i <= n; ++i) {
            SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            // The first call passes no buffer and only learns the name's length; the second
            // fetches the name into a buffer of that length plus the NUL.
            SQLRETURN rc = SQLDescribeCol(static_cast<SQLHSTMT>(Handle()), static_cast<SQLUSMALLINT>(i),
                                          nullptr, 0, &name_length, &type, &size, &digits, &nullable);
            if (!ok(rc)) fail("Error from SQLDescribeCol", rc, SQL_HANDLE_STMT, stmt_);
            std::vector<SQLCHAR> name(static_cast<std::size_t>(name_length) + 1);
            rc = SQLDescribeCol(static_cast<SQLHSTMT>(Handle()), static_cast<SQLUSMALLINT>(i), name.data(),
                                static_cast<SQLSMALLINT>(name.size()), &name_length, &type, &size,
                                &digits, &nullable);
            if (!ok(rc)) fail("Error from SQLDescribeCol", rc, SQL_HANDLE_STMT, stmt_);
            ColumnInfo info;
            info.name = text_of(name.data(), name.size());
            info.sql_type = type;
            info.size = size;
            info.decimals = digits;
            // A driver that cannot tell reports the column as unknown, which counts as nullable.
            info.nullable = nullable != SQL_NO_NULLS;
            columns_.push_back(std::move(info));
        }
        described_ = true;
    }
    // With three columns, numbers 1 to 3 map to indexes 0 to 2, while 0 and 4 throw.
    if (column < 1 || column > static_cast<int>(columns_.size()))
        throw OdbcError("Column number out of range", SQL_ERROR, {});
    return columns_[static_cast<std::size_t>(column - 1)];
}

// The comparison is case-sensitive, and when several columns share a name the leftmost one wins.
int Statement::FindColumn(std::string_view name) {
    const int n = ColumnCount();
    for (int i = 1; i <= n; ++i)
        if (Describe(i).name == name) return i;
    return 0;
}

// The value starts out as Null and gets its kind only after data was read, so an SQL NULL of any
// type leaves it untouched.
Value Statement::Get(int column) {
    SQLHSTMT s = static_cast<SQLHSTMT>(Handle());
    const ColumnInfo info = Describe(column);
    const auto col = static_cast<SQLUSMALLINT>(column);
    Value v;
    SQLLEN indicator = 0;
    auto get = [&](SQLSMALLINT c_type, void* target, SQLLEN size) {
        SQLRETURN rc = SQLGetData(s, col, c_type, target, size, &indicator);
        if (!ok(rc)) fail("Error from SQLGetData", rc, SQL_HANDLE_STMT, stmt_);
        return indicator != SQL_NULL_DATA;
    };
    // Texts and byte strings arrive in pieces until the driver says the rest is empty.
    auto get_long = [&](SQLSMALLINT c_type, bool terminated) -> std::optional<std::string> {
        std::string out;
        char piece[4096];
        for (;;) {
            SQLRETURN rc = SQLGetData(s, col, c_type, piece, sizeof piece, &indicator);
            if (rc == SQL_NO_DATA) break;
            if (!ok(rc)) fail("Error from SQLGetData", rc, SQL_HANDLE_STMT, stmt_);
            if (indicator == SQL_NULL_DATA) return std::nullopt;
            const std::size_t room = terminated ? sizeof piece - 1 : sizeof piece;
            // SQL_NO_TOTAL is negative, so it is ruled out before the cast to an unsigned type. It
            // means the piece is full and more follows.
            const bool whole = indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) <= room;
            out.append(piece, whole ? static_cast<std::size_t>(indicator) : room);
            if (whole) break;
        }
        return out;
    };
    switch (info.sql_type) {
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: {
        std::int64_t n = 0;
        if (get(SQL_C_SBIGINT, &n, sizeof n)) {
            v.kind = Value::Kind::Integer;
            v.integer = n;
        }
        break;
    }
    case SQL_BIT: {
        unsigned char b = 0;
        if (get(SQL_C_BIT, &b, sizeof b)) {
            v.kind = Value::Kind::Bit;
            v.integer = b != 0;
        }
        break;
    }
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE: {
        double d = 0;
        if (get(SQL_C_DOUBLE, &d, sizeof d)) {
            v.kind = Value::Kind::Double;
            v.number = d;
        }
        break;
    }
    // Both the ODBC 3 type codes and the older ones are accepted. The driver converts to a full
    // timestamp: a date gets a time of zero, and a plain time gets the current date.
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
    case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT t{};
        if (get(SQL_C_TYPE_TIMESTAMP, &t, sizeof t)) {
            v.kind = Value::Kind::Timestamp;
            v.timestamp = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction};
        }
        break;
    }
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: {
        if (auto bytes = get_long(SQL_C_BINARY, false)) {
            v.kind = Value::Kind::Binary;
            v.text = std::move(*bytes);
        }
        break;
    }
    // Types not listed above, including those a driver defines itself, are read as the characters
    // the driver converts them to.
    default: {
        if (auto text = get_long(SQL_C_CHAR, true)) {
            // Decimals keep the driver's digits: a double could not hold every one of them.
            v.kind = (info.sql_type == SQL_DECIMAL || info.sql_type == SQL_NUMERIC) ? Value::Kind::Decimal
                                                                                    : Value::Kind::Text;
            v.text = std::move(*text);
        }
        break;
    }
    }
    return v;
}

// The driver may answer -1 when it does not know the count, and for a query the number is up to
// the driver, so it should not be used to count result rows.
std::int64_t Statement::RowCount() {
    SQLLEN n = 0;
    SQLRETURN rc = SQLRowCount(static_cast<SQLHSTMT>(Handle()), &n);
    if (!ok(rc)) fail("Error from SQLRowCount", rc, SQL_HANDLE_STMT, stmt_);
    return n;
}

}  // namespace jov::odbc
