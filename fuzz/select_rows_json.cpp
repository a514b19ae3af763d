// The rows of DBSelectData from arbitrary values (any kind, any bytes in a text, any date
// fields) turned into the client's JSON and written as an answer line: the line is always valid
// JSON, and reading it back gives every row and column, nulls as null, whole numbers as the
// integers, dates in their fixed form and texts as sent when they are valid UTF-8.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "automation/object_support.h"
#include "automation/protocol.h"

namespace {

using namespace jov;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    double number() {
        double d = 0;
        if (size - at >= sizeof d) {
            std::memcpy(&d, data + at, sizeof d);
            at += sizeof d;
        } else {
            at = size;
        }
        return d;
    }
};

bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader r{data, size};
    db::SelectResult rows;
    while (r.more() && rows.size() < 64) {
        std::vector<db::FieldValue> row(r.byte() % 5);
        for (db::FieldValue& v : row) {
            v.kind = static_cast<db::FieldValue::Kind>(r.byte() % 7);
            switch (v.kind) {
                case db::FieldValue::Kind::Boolean: v.number = r.byte() & 1; break;
                case db::FieldValue::Kind::Integer: {
                    // A driver's integer: a whole number a 64-bit integer holds.
                    const double d = r.number();
                    v.number = std::isfinite(d) && std::fabs(d) < 9.0e18 ? std::trunc(d) : 0;
                    break;
                }
                case db::FieldValue::Kind::Real: v.number = r.number(); break;
                case db::FieldValue::Kind::Date:
                    // The fields of ODBC's timestamp: a signed 16-bit year, the others unsigned.
                    v.date.year = static_cast<std::int16_t>(r.byte() | (r.byte() << 8));
                    for (int* field : {&v.date.month, &v.date.day, &v.date.hour, &v.date.minute, &v.date.second})
                        *field = r.byte() | (r.byte() << 8);
                    break;
                default: {
                    const std::size_t n = r.byte() % 32;
                    for (std::size_t i = 0; i < n && r.more(); ++i) v.text += static_cast<char>(r.byte());
                    break;
                }
            }
        }
        rows.push_back(std::move(row));
    }
    const std::string line = automation::encode_result(1, automation::select_rows_json(rows));
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
    const automation::Json back = automation::Json::parse(line, nullptr, false);
    if (back.is_discarded()) std::abort();
    const automation::Json& result = back["result"];
    if (!result.is_array() || result.size() != rows.size()) std::abort();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!result[i].is_array() || result[i].size() != rows[i].size()) std::abort();
        for (std::size_t k = 0; k < rows[i].size(); ++k) {
            const db::FieldValue& v = rows[i][k];
            const automation::Json& j = result[i][k];
            switch (v.kind) {
                case db::FieldValue::Kind::Null:
                    if (!j.is_null()) std::abort();
                    break;
                case db::FieldValue::Kind::Boolean:
                case db::FieldValue::Kind::Integer:
                    if (!j.is_number_integer() || j.get<std::int64_t>() != static_cast<std::int64_t>(v.number))
                        std::abort();
                    break;
                case db::FieldValue::Kind::Real:
                    // A value JSON cannot hold (infinite, not a number) is sent as null.
                    if (std::isfinite(v.number) ? j.get<double>() != v.number : !j.is_null()) std::abort();
                    break;
                case db::FieldValue::Kind::Date: {
                    char want[64];
                    std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d", v.date.year, v.date.month,
                                  v.date.day, v.date.hour, v.date.minute, v.date.second);
                    if (!j.is_string() || j.get<std::string>() != want) std::abort();
                    break;
                }
                default:
                    if (!j.is_string() || (valid_utf8(v.text) && j.get<std::string>() != v.text)) std::abort();
                    break;
            }
        }
    }
    return 0;
}
