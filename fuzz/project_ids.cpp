// Project-ID texts from arbitrary bytes: a typed text, the lines of a file of IDs or of a
// statement, and the rows a query gives back. The text came with a workspace file and no person
// can be asked, so no file is read and no statement runs. A text that parses gives IDs of at
// least one and no more than the bound; the IDs of rows are checked against the rows
// themselves.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/consent.h"
#include "core/errors.h"
#include "portfolio/portfolio.h"

namespace {

using namespace jov;

void check_parse(Portfolio& p, const std::string& text, int mode) {
    std::vector<std::int32_t> ids;
    int count = 0, kind = 0;
    const int r = p.ParseProjectIds(text, ids, count, kind, mode, false);
    if (r == 1) {
        if (count != static_cast<int>(ids.size()) || ids.size() > 1000000) std::abort();
        for (std::int32_t id : ids)
            if (id < 1) std::abort();
    } else if (r == 0 && count != -1) {
        std::abort();
    }
}

// Rows of one column from 10-byte records: a kind, a decimal flag and an 8-byte double.
db::SelectResult rows_of(const std::uint8_t* data, std::size_t size) {
    db::SelectResult rows;
    for (std::size_t at = 0; at + 10 <= size; at += 10) {
        db::FieldValue v;
        v.kind = static_cast<db::FieldValue::Kind>(data[at] % 7);
        v.decimal_column = (data[at + 1] & 1) != 0;
        std::memcpy(&v.number, data + at + 2, sizeof v.number);
        // A driver's integer is a whole number a 64-bit integer holds.
        if (v.kind == db::FieldValue::Kind::Integer)
            v.number = std::isfinite(v.number) && std::fabs(v.number) < 9.0e18 ? std::trunc(v.number) : 0;
        rows.push_back({v});
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    error_state.batch_mode = 1;
    if (size < 1) return 0;
    static Portfolio p;
    p.QueriesNeedConsent = true;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            check_parse(p, bytes, data[0] / 4 % 3);
            break;
        case 1:
            check_parse(p, join_project_id_lines(bytes, false), 1);
            break;
        case 2: {
            const std::string statement = join_project_id_lines(bytes, true);
            // Every line becomes one piece ended by a blank.
            std::size_t lines = 0;
            for (std::size_t at = 0; at < bytes.size(); ++lines) {
                const std::size_t end = bytes.find('\n', at);
                at = end == std::string::npos ? bytes.size() : end + 1;
            }
            if (static_cast<std::size_t>(std::count(statement.begin(), statement.end(), ' ')) < lines) std::abort();
            check_parse(p, "SQL|" + statement, 1);
            break;
        }
        default: {
            const db::SelectResult rows = rows_of(data + 1, size - 1);
            std::string text;
            if (!project_ids_from_rows(rows, text)) {
                if (!text.empty()) std::abort();
                break;
            }
            // The distinct IDs of the rows, in order of first appearance, worked out here.
            std::vector<std::int64_t> want;
            for (const auto& row : rows) {
                const db::FieldValue& v = row[0];
                std::int64_t id = 0;
                if (v.kind == db::FieldValue::Kind::Integer)
                    id = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v.number)));
                else if (v.kind == db::FieldValue::Kind::Real && !v.decimal_column)
                    id = static_cast<std::int32_t>(v.number);
                else
                    std::abort();  // any other value must have refused the rows
                if (std::find(want.begin(), want.end(), id) == want.end()) want.push_back(id);
            }
            std::string expected;
            for (std::int64_t id : want) expected += std::to_string(id) + ",";
            if (text != expected) std::abort();
            check_parse(p, text, 1);
            break;
        }
    }
    return 0;
}
