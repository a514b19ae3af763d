// The statement session over the ODBC layer.
#include "database/extraction_sql.h"

#include <cctype>

#include "database/odbc/odbc.h"

namespace jov::db {

// Runs SQL on one data source through the ODBC layer, over a connection the session owns in
// Handles or one borrowed from its owner. connection_ points at whichever is in use, and a null h_
// marks the borrowed case. Bound values pass through to_params on the way in, and fetched columns
// pass through to_field on the way out. In the calls that run statements or read the catalog, an
// OdbcError becomes the driver's text plus null, -1 or false. An owned session has to connect
// before Query or Execute can work.
struct OdbcSqlSession::Handles {
    odbc::Connection connection;
};

namespace {

// Keeps the input order, since the n-th value belongs to the n-th marker. The switch has no
// default, so a kind added without a case here would be left out and every later value would move
// to the wrong marker.
std::vector<odbc::Param> to_params(const std::vector<SqlParam>& params) {
    std::vector<odbc::Param> out;
    out.reserve(params.size());
    for (const SqlParam& p : params) {
        switch (p.kind) {
        case SqlParam::Kind::Null: out.emplace_back(odbc::Null{}); break;
        case SqlParam::Kind::Integer: out.emplace_back(p.integer); break;
        case SqlParam::Kind::Real: out.emplace_back(p.real); break;
        case SqlParam::Kind::Text: out.emplace_back(p.text); break;
        case SqlParam::Kind::Date: {
            odbc::Timestamp t;
            t.year = p.date.year;
            t.month = p.date.month;
            t.day = p.date.day;
            t.hour = p.date.hour;
            t.minute = p.date.minute;
            t.second = p.date.second;
            out.emplace_back(t);
            break;
        }
        }
    }
    return out;
}

// A NULL needs no assignment because a fresh FieldValue already has that kind. Booleans, integers
// and reals share number, so readers must look at kind first.
FieldValue to_field(const odbc::Value& v) {
    FieldValue f;
    switch (v.kind) {
    case odbc::Value::Kind::Null: break;
    case odbc::Value::Kind::Integer:
        f.kind = FieldValue::Kind::Integer;
        f.number = static_cast<double>(v.integer);
        break;
    case odbc::Value::Kind::Bit:
        f.kind = FieldValue::Kind::Boolean;
        f.number = v.integer != 0 ? 1 : 0;
        break;
    case odbc::Value::Kind::Double:
        f.kind = FieldValue::Kind::Real;
        f.number = v.number;
        break;
    // Kept as text because a double cannot hold every decimal exactly, 0.1 for one; decimal_column
    // tells it apart from a character column.
    case odbc::Value::Kind::Decimal:
        f.kind = FieldValue::Kind::Text;
        f.text = v.text;
        f.decimal_column = true;
        break;
    case odbc::Value::Kind::Text:
        f.kind = FieldValue::Kind::Text;
        f.text = v.text;
        break;
    case odbc::Value::Kind::Timestamp:
        f.kind = FieldValue::Kind::Date;
        f.date = Timestamp{v.timestamp.year, v.timestamp.month,  v.timestamp.day,
                           v.timestamp.hour, v.timestamp.minute, v.timestamp.second};
        break;
    case odbc::Value::Kind::Binary: f.kind = FieldValue::Kind::Other; break;
    }
    return f;
}

class OdbcRowSet : public RowSet {
public:
    explicit OdbcRowSet(odbc::Connection& c) : s_(c) {}
    odbc::Statement& statement() { return s_; }

    // Call once, after the statement has run: names are appended, so a second call would list each
    // column twice. ODBC counts columns from 1, names_ and row_ from 0.
    void Describe() {
        const int n = s_.ColumnCount();
        for (int i = 1; i <= n; ++i) names_.push_back(s_.Describe(i).name);
        row_.assign(names_.size(), FieldValue{});
    }
    // Overwrites row_ in place, so a reference from At or a pointer from Find shows the new row's
    // value after this call; copy what must outlive the row.
    bool Next() override {
        try {
            if (!s_.Fetch()) return false;
            for (std::size_t i = 0; i < names_.size(); ++i) row_[i] = to_field(s_.Get(static_cast<int>(i) + 1));
            return true;
        } catch (const odbc::OdbcError& e) {
            error = e.driver_text();
            return false;
        }
    }
    int ColumnCount() const override { return static_cast<int>(names_.size()); }
    std::string ColumnName(int index) const override { return names_.at(static_cast<std::size_t>(index)); }
    const FieldValue& At(int index) const override { return row_.at(static_cast<std::size_t>(index)); }
    // The exact pass runs first so that columns differing only in case stay reachable: with Id and
    // ID, asking for ID gives the second, while id matches neither exactly and gives the first.
    const FieldValue* Find(std::string_view name) const override {
        for (std::size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return &row_[i];
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i].size() != name.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < name.size() && same; ++k)
                same = std::tolower(static_cast<unsigned char>(names_[i][k])) ==
                       std::tolower(static_cast<unsigned char>(name[k]));
            if (same) return &row_[i];
        }
        return nullptr;
    }

private:
    odbc::Statement s_;
    std::vector<std::string> names_;
    std::vector<FieldValue> row_;
};

}  // namespace

std::string quote_identifier(std::string_view name, std::string_view quote) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return {};
    if (quote.empty() || quote == " ") {
        // The name goes into the statement bare in this case, so a blank or punctuation would
        // change its meaning: ORDER_1 passes, Order Date is refused.
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
        return std::string(name);
    }
    return enclose_identifier(name, quote);
}

std::string enclose_identifier(std::string_view name, std::string_view quote) {
    std::string out(quote);
    for (std::size_t i = 0; i < name.size();) {
        // The quote may be longer than one character, hence the comparison by its size. An empty
        // quote would match everywhere without advancing i, so the loop would never end. With a
        // double quote, a"b becomes "a""b".
        if (!quote.empty() && name.compare(i, quote.size(), quote) == 0) {
            out += quote;
            out += quote;
            i += quote.size();
        } else {
            out += name[i++];
        }
    }
    return out + std::string(quote);
}

// Relies on h_ being declared before connection_, so the handles exist when their address is
// taken.
OdbcSqlSession::OdbcSqlSession() : h_(std::make_unique<Handles>()), connection_(&h_->connection) {}

// The quote is read just once, here. A connection not yet open leaves quote_ empty, which
// quote_identifier treats like a blank: plain names only. If the driver cannot tell, the standard
// SQL double quote is assumed.
OdbcSqlSession::OdbcSqlSession(odbc::Connection& borrowed) : connection_(&borrowed) {
    if (borrowed.IsOpen()) {
        try {
            quote_ = borrowed.IdentifierQuote();
        } catch (const odbc::OdbcError&) {
            quote_ = "\"";
        }
    }
}

OdbcSqlSession::~OdbcSqlSession() { Disconnect(); }

bool OdbcSqlSession::connected() const { return connection_->IsOpen(); }

bool OdbcSqlSession::Connect(const std::string& connect_string, std::string& error) {
    if (!h_) {
        error = "A borrowed connection is opened by its owner.";
        return false;
    }
    try {
        // Closing first lets one session connect again to another source.
        h_->connection.Close();
        h_->connection.Open(connect_string);
        quote_ = h_->connection.IdentifierQuote();
        return true;
    } catch (const odbc::OdbcError& e) {
        error = e.driver_text();
        return false;
    }
}

// Leaves a borrowed connection open for its owner. The destructor calls this, so an exception must
// not escape, as that would end the program.
void OdbcSqlSession::Disconnect() {
    if (!h_) return;
    try {
        h_->connection.Close();
    } catch (const odbc::OdbcError&) {
        // Nothing is left to do with a connection that failed to close.
    }
}

std::string OdbcSqlSession::QuoteChar() const { return quote_; }

std::unique_ptr<RowSet> OdbcSqlSession::Query(const std::string& sql, const std::vector<SqlParam>& params,
                                              std::string& error) {
    if (!connected()) {
        error = "The data source is not open.";
        return nullptr;
    }
    try {
        // The row set owns its statement, so it can be read after this method returns, but the
        // connection has to stay open until reading is done.
        auto rows = std::make_unique<OdbcRowSet>(*connection_);
        rows->statement().Run(sql, to_params(params));
        rows->Describe();
        return rows;
    } catch (const odbc::OdbcError& e) {
        error = e.driver_text();
        return nullptr;
    }
}

long OdbcSqlSession::Execute(const std::string& sql, const std::vector<SqlParam>& params, std::string& error) {
    if (!connected()) {
        error = "The data source is not open.";
        return -1;
    }
    try {
        odbc::Statement s(*connection_);
        s.Run(sql, to_params(params));
        const std::int64_t n = s.RowCount();
        // ODBC gives -1 when the row count is unknown. It becomes 0 here because -1 means failure
        // to callers, so 0 means none changed or not known.
        return static_cast<long>(n < 0 ? 0 : n);
    } catch (const odbc::OdbcError& e) {
        error = e.driver_text();
        return -1;
    }
}

bool OdbcSqlSession::Tables(const std::string& schema, std::vector<std::string>& names, std::string& error) {
    names.clear();
    try {
        odbc::Statement s(*connection_);
        // The schema is a search pattern in which _ matches any one character; unescaped, MY_DB
        // would also match MYXDB. An empty schema means no restriction.
        s.Tables(std::nullopt, schema.empty() ? std::nullopt : std::optional<std::string>(s.EscapePattern(schema)),
                 std::string("%"), std::string("TABLE,VIEW"));
        while (s.Fetch()) {
            s.Get(1);
            s.Get(2);
            // Catalog and schema come first in an ODBC table listing, the table name third. A
            // failure midway leaves the names read so far in the list.
            names.push_back(s.Get(3).text);
        }
        return true;
    } catch (const odbc::OdbcError& e) {
        error = e.driver_text();
        return false;
    }
}

bool OdbcSqlSession::Columns(const std::string& schema, const std::string& table, std::vector<std::string>& names,
                             std::string& error) {
    names.clear();
    try {
        odbc::Statement s(*connection_);
        s.Columns(std::nullopt, schema.empty() ? std::nullopt : std::optional<std::string>(s.EscapePattern(schema)),
                  s.EscapePattern(table), std::string("%"));
        while (s.Fetch()) {
            s.Get(1);
            s.Get(2);
            // A driver that ignores the pattern escape can widen the match; keep the table's own.
            const std::string owner = s.Get(3).text;
            const std::string name = s.Get(4).text;
            // The comparison is case-sensitive, so a table spelled in another case than the
            // catalog's gives an empty list and still returns true.
            if (owner == table) names.push_back(name);
        }
        return true;
    } catch (const odbc::OdbcError& e) {
        error = e.driver_text();
        return false;
    }
}

}  // namespace jov::db
