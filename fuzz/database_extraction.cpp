// The extraction and the revision lookup reading rows a data source sends back: the bytes are
// the rows (each column null, a whole number, a real, a text, a date or binary data), read by a
// session that stands in for the driver, as a damaged or hostile server could send them. The
// missing-data mode, the consistency switch, the revision kind and the node definitions come
// from the bytes too, and whether the table is keyed by node ID.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "database/extraction.h"
#include "database/revisions.h"

namespace {

using namespace jov;
using namespace jov::db;

// Hands out the input front to back through one cursor that the settings, the session and its row
// sets share, so what one reader takes shifts what the next one sees. Past the end byte() gives 0,
// which lets the other readers finish on short input.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    // The first byte is a length, cut to what is left: a length of 200 with 5 bytes remaining
    // gives a text of 5 bytes.
    std::string text() {
        const std::size_t n = byte();
        const std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_));
        std::string t(reinterpret_cast<const char*>(p_), take);
        p_ += take;
        return t;
    }
    // The eight bytes are copied as they stand, so NaN and infinities can come out as well as
    // plain numbers.
    double real() {
        double d = 0;
        std::uint8_t b[8] = {};
        for (auto& x : b) x = byte();
        std::memcpy(&d, b, sizeof d);
        return d;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// The first byte picks the kind by its remainder modulo 7: 0 leaves the value as constructed, and
// 6 gives Other.
FieldValue value(Bytes& in) {
    FieldValue v;
    switch (in.byte() % 7) {
    case 0: break;
    case 1:
        v.kind = FieldValue::Kind::Integer;
        // The signed cast brings in negative numbers: byte 0xFF becomes -1, while 0x03 stays 3.
        v.number = static_cast<double>(static_cast<std::int8_t>(in.byte()));
        break;
    case 2:
        v.kind = FieldValue::Kind::Real;
        v.number = in.real();
        break;
    case 3:
        v.kind = FieldValue::Kind::Text;
        v.text = in.text();
        v.decimal_column = in.byte() & 1;
        break;
    case 4:
        v.kind = FieldValue::Kind::Date;
        // Braces evaluate left to right, so the bytes are taken in field order. The first field
        // runs from 1900 to 2410 in steps of two; the others take any byte value, so impossible
        // dates occur.
        v.date = Timestamp{1900 + in.byte() * 2, in.byte(), in.byte(), in.byte(), in.byte(), in.byte()};
        break;
    case 5:
        v.kind = FieldValue::Kind::Boolean;
        v.number = in.byte() & 1;
        break;
    default: v.kind = FieldValue::Kind::Other;
    }
    return v;
}

class ByteRows : public RowSet {
public:
    ByteRows(Bytes& in, std::vector<std::string> names) : in_(in), names_(std::move(names)) {}
    bool Next() override {
        // Each row uses up at least this byte and an empty input ends the set, so a loop on Next()
        // stops. A byte divisible by 8 ends the set early and leaves the rest for later queries.
        if (in_.empty() || in_.byte() % 8 == 0) return false;
        row_.clear();
        for (std::size_t i = 0; i < names_.size(); ++i) row_.push_back(value(in_));
        return true;
    }
    int ColumnCount() const override { return static_cast<int>(names_.size()); }
    std::string ColumnName(int i) const override { return names_.at(static_cast<std::size_t>(i)); }
    const FieldValue& At(int i) const override { return row_.at(static_cast<std::size_t>(i)); }
    // The first column of a repeated name wins. The bound on row_ makes this return null before
    // the first row is read.
    const FieldValue* Find(std::string_view name) const override {
        for (std::size_t i = 0; i < names_.size() && i < row_.size(); ++i)
            if (names_[i] == name) return &row_[i];
        return nullptr;
    }

private:
    Bytes& in_;
    std::vector<std::string> names_;
    std::vector<FieldValue> row_;
};

class ByteSession : public SqlSession {
public:
    ByteSession(Bytes& in, std::vector<std::string> columns) : in_(in), columns_(std::move(columns)) {}
    // The statement and its parameters are ignored; the input alone decides the outcome. Exhausted
    // input reads as 0, not 0xFF, so it gives an empty set rather than an error.
    std::unique_ptr<RowSet> Query(const std::string&, const std::vector<SqlParam>&, std::string& error) override {
        if (in_.byte() == 0xFF) {
            error = "refused";
            return nullptr;
        }
        std::vector<std::string> names = columns_;
        names.push_back("MAXFIELD");
        return std::make_unique<ByteRows>(in_, names);
    }
    long Execute(const std::string&, const std::vector<SqlParam>&, std::string&) override { return 0; }
    std::string QuoteChar() const override { return "\""; }
    bool Tables(const std::string&, std::vector<std::string>& names, std::string&) override {
        names = {"T"};
        return true;
    }
    bool Columns(const std::string&, const std::string&, std::vector<std::string>& names, std::string&) override {
        names = columns_;
        return true;
    }

private:
    Bytes& in_;
    std::vector<std::string> columns_;
};

const std::vector<std::string> kFields = {"ModelID",  "ProjectID",  "NodeID",       "Dims",      "Rows",
                                          "Cols",     "Data_",      "RevisionID",   "RevisionDate", "RunDate",
                                          "RecordID", "Str_",       "ReviewPeriod", "ReviewTag", "NonPrjSpecRevID",
                                          "Cat_"};

}  // namespace

// The settings are read first and the rows come from what remains, so changing the order or number
// of reads here changes what an existing input means.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    error_state.batch_mode = 1;
    error_state.started_for_automation = 1;
    Bytes in(data, size);
    const std::uint8_t flags = in.byte();
    std::vector<std::string> columns = {"ModelID", "ProjectID", "NodeID", "Dims", "Rows", "Cols", "RevisionID",
                                        "RevisionDate", "RecordID", "ReviewPeriod", "ReviewTag"};
    const std::uint8_t shape = in.byte();
    const int data_columns = shape % 12;
    // The remainder keeps the suffix at three digits: k = 10 gives Data_000 and k = 11 gives
    // Data_001 a second time, so duplicate column names are covered too.
    for (int k = 1; k <= data_columns; ++k) columns.push_back("Data_00" + std::to_string(k % 10));
    columns.push_back("Str_001");
    ByteSession session(in, columns);

    ExtractionState s;
    s.field_names = kFields;
    s.current_table = "T";
    s.table_columns = columns;
    s.model_id = (flags & 1) ? 3 : kNoId;
    s.project_id = (flags & 2) ? 7 : kNoId;
    // The shift keeps the higher flags, so they affect the mode as well: flags 0x15 gives 5 % 3 =
    // 2, with the model ID set and strict consistency on.
    s.missing_data_mode = (flags >> 2) % 3;
    s.strict_consistency = flags & 0x10;
    s.prefix_table_name = flags & 0x20;
    // The top bit of shape also counts in the column number above: 0x8B is 139, which gives 7 data
    // columns and a table not keyed by node.
    s.node_keyed = (shape & 0x80) == 0;
    if (flags & 0x40) {
        s.data_field_count = data_columns;
        s.string_field_count = 1;
    }
    const int names = in.byte() % 6;
    for (int i = 0; i < names; ++i) {
        s.extract_names.push_back(in.text());
        s.extract_specs.push_back(std::to_string(in.byte() % 5) + "|" + std::to_string(in.byte() % 5) + "|" +
                                  std::to_string(in.byte() & 1));
    }
    ExtractionCall call;
    const int kinds[] = {0, 1, 2, -2};
    call.revision_kind = kinds[in.byte() % 4];
    call.project_level = flags & 0x80;
    try {
        // The lookup below runs only when this does not throw, and its rows come from the bytes
        // left over here.
        extract_table(session, s, call);
        RevisionLookup l;
        l.table = "T";
        l.project_id = s.project_id;
        l.model_id = s.model_id;
        l.revision_kind = call.revision_kind;
        LinkSettings settings;
        settings.field_names = kFields;
        std::string error;
        lookup_revision(session, settings, l, error);
    } catch (const JovError&) {
        // A reported failure.
    }
    return 0;
}
