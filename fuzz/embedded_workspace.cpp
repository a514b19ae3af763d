// The reader of a workspace embedded in a workbook: the "Jov_WS" sheet's cells (the stamp, the
// word count, the words) turned back into workspace bytes, against a relay stand-in whose sheet
// holds what the bytes give, as a workbook from anywhere may. Cells are numbers of each kind the
// relay sends, texts, errors and truth values; the first byte also picks one request that fails
// or is answered wrongly. Without such a fault the bytes read must be the words of the cells,
// worked out here apart from the reader, or the read refused exactly when a cell cannot be a
// word. The second mode writes the bytes into an empty sheet and reads them back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "spreadsheet/link/embedded_workspace.h"

namespace {

using namespace jov;
using relay::RelayArg;
using relay::RelayMessage;

constexpr std::int64_t kColumnCells = 65536;

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return v;
    }
    double real() {
        std::uint64_t bits = u32();
        bits |= static_cast<std::uint64_t>(u32()) << 32;
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    std::string rest() { return std::string(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_)); }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

RelayArg cell_of(Bytes& in) {
    switch (in.byte() % 8) {
    case 0: return RelayArg::real(in.real());
    case 1: {
        const std::uint32_t bits = in.u32();
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return RelayArg::real32(f);
    }
    case 2: return RelayArg::integer(static_cast<std::int32_t>(in.u32()));
    case 3: return RelayArg::integer2(static_cast<std::int16_t>(in.u32() & 0xFFFF));
    case 4: return RelayArg::str(std::string(in.byte() % 4, 'x'));
    case 5: return RelayArg::error(static_cast<std::int32_t>(in.u32()));
    case 6: return RelayArg::byte(in.byte());
    default: return RelayArg::real(static_cast<double>(static_cast<std::int32_t>(in.u32())));
    }
}

// "B12" gives column 1 and row 12; false for anything else.
bool parse_cell(const std::string& text, std::int64_t& column, std::int64_t& row) {
    if (text.size() < 2 || text[0] < 'A' || text[0] > 'Z') return false;
    column = text[0] - 'A';
    row = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || row > kColumnCells) return false;
        row = row * 10 + (text[i] - '0');
    }
    return row >= 1 && row <= kColumnCells;
}

// The sheet of the stand-in: cells by index column * 65536 + row - 1; a cell never set reads as
// the number 0, as an empty cell's value does.
struct Sheet {
    std::unordered_map<std::int64_t, RelayArg> cells;
    bool exists = true;
    RelayArg at(std::int64_t column, std::int64_t row) const {
        auto it = cells.find(column * kColumnCells + row - 1);
        return it == cells.end() ? RelayArg::real(0) : it->second;
    }
    std::string formula(std::int64_t column, std::int64_t row) const {
        auto it = cells.find(column * kColumnCells + row - 1);
        if (it == cells.end()) return {};
        return it->second.type == relay::kArgText ? it->second.text : std::string("=1");
    }
};

struct StandIn {
    Sheet sheet;
    int fault_at = 0;   // the request (from 1) that goes wrong; 0 none
    int fault_kind = 0;
    int requests = 0;

    bool range_of(const RelayMessage& q, std::int64_t& c0, std::int64_t& r0, std::int64_t& c1, std::int64_t& r1) {
        if (q.args.size() < 3 || q.args[2].type != relay::kArgText) return false;
        const std::string& range = q.args[2].text;
        const std::size_t colon = range.find(':');
        if (colon == std::string::npos) {
            if (!parse_cell(range, c0, r0)) return false;
            c1 = c0;
            r1 = r0;
            return true;
        }
        return parse_cell(range.substr(0, colon), c0, r0) && parse_cell(range.substr(colon + 1), c1, r1) &&
               c0 <= c1 && r0 <= r1;
    }

    bool answer(const RelayMessage& q, RelayMessage& reply) {
        reply = RelayMessage{};
        reply.command = q.command;
        if (++requests == fault_at) {
            switch (fault_kind) {
            case 0: return false;  // no reply
            case 1: reply.args.push_back(RelayArg::error(relay::kErrorFailed)); return true;
            case 2: return true;   // no arguments
            default: reply.args.push_back(RelayArg::str("Jov_WS")); return true;
            }
        }
        if (q.command == relay::kCmdFindWorkbook) {
            reply.args.push_back(RelayArg::byte(1));
        } else if (q.command == relay::kCmdListSheets) {
            reply.args.push_back(RelayArg::str("Sheet1"));
            if (sheet.exists) reply.args.push_back(RelayArg::str("jov_ws"));
        } else if (q.command == "AddSheet") {
            sheet.exists = true;
            reply.args.push_back(RelayArg::byte(1));
        } else if (q.command == relay::kCmdReadRange) {
            std::int64_t c0, r0, c1, r1;
            if (!range_of(q, c0, r0, c1, r1) || (r1 - r0 + 1) * (c1 - c0 + 1) > relay::kMaxReplyArgs) {
                reply.args.push_back(RelayArg::error(relay::kErrorFailed));
                return true;
            }
            for (std::int64_t r = r0; r <= r1; ++r)
                for (std::int64_t c = c0; c <= c1; ++c) reply.args.push_back(sheet.at(c, r));
        } else if (q.command == relay::kCmdReadFormulas) {
            // A cell's formula text: empty for a cell never set, a text cell's own text, and
            // some formula for any other value.
            std::int64_t c0, r0, c1, r1;
            if (!range_of(q, c0, r0, c1, r1) || (r1 - r0 + 1) * (c1 - c0 + 1) > relay::kMaxReplyArgs) {
                reply.args.push_back(RelayArg::error(relay::kErrorFailed));
                return true;
            }
            for (std::int64_t r = r0; r <= r1; ++r)
                for (std::int64_t c = c0; c <= c1; ++c) reply.args.push_back(RelayArg::str(sheet.formula(c, r)));
        } else if (q.command == relay::kCmdWriteRange) {
            std::int64_t c0, r0, c1, r1;
            const std::size_t n = q.args.size() - 3;
            if (!range_of(q, c0, r0, c1, r1) || static_cast<std::int64_t>(n) != (r1 - r0 + 1) * (c1 - c0 + 1)) {
                reply.args.push_back(RelayArg::error(relay::kErrorFailed));
                return true;
            }
            std::size_t k = 3;
            for (std::int64_t r = r0; r <= r1; ++r)
                for (std::int64_t c = c0; c <= c1; ++c) sheet.cells[c * kColumnCells + r - 1] = q.args[k++];
            reply.args.push_back(RelayArg::byte(1));
        } else {
            reply.args.push_back(RelayArg::error(relay::kErrorFailed));
        }
        return true;
    }
};

// A cell's number as a word, worked out apart from the reader: numbers of the four numeric
// kinds, truncated toward zero, within the 32-bit range.
bool word_of(const RelayArg& a, std::int32_t& word) {
    double v = 0;
    if (a.type == relay::kArgDouble) v = a.double_value;
    else if (a.type == relay::kArgFloat) v = a.float_value;
    else if (a.type == relay::kArgInt || a.type == relay::kArgInt2) v = a.int_value;
    else return false;
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    word = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const std::uint8_t mode = in.byte();
    StandIn relay;
    relay.fault_at = (mode >> 1) % 8;
    relay.fault_kind = mode >> 4;
    sheetlink::RelayCall call = [&relay](const RelayMessage& q, RelayMessage& reply) { return relay.answer(q, reply); };
    const std::string book = "/data/book.ods";

    if (mode & 1) {
        // Written into a workbook without the sheet, then read back.
        relay.sheet.exists = false;
        const std::int32_t stamp = static_cast<std::int32_t>(in.u32());
        const std::string bytes = in.rest();
        std::string error;
        const bool saved = sheetlink::save_embedded_workspace(call, book, "Jov_WS", bytes, stamp, false, error);
        std::string back;
        std::int32_t stamp_back = 0;
        const std::int64_t n = sheetlink::load_embedded_workspace(call, book, "Jov_WS", back, stamp_back, error);
        if (relay.fault_at != 0) return 0;
        if (!saved) std::abort();
        std::string padded = bytes;
        padded.resize((bytes.size() + 3) / 4 * 4, '\0');
        if (n != static_cast<std::int64_t>(padded.size()) || back != padded || stamp_back != stamp) std::abort();
        return 0;
    }

    for (std::int64_t k = 0; !in.empty() && k < 4096; ++k) {
        const RelayArg cell = cell_of(in);
        relay.sheet.cells[k] = cell;
    }
    std::string bytes;
    std::int32_t stamp = 0;
    std::string error;
    const std::int64_t n = sheetlink::load_embedded_workspace(call, book, "Jov_WS", bytes, stamp, error);
    if (n < 0 && !bytes.empty()) std::abort();
    if (n >= 0 && static_cast<std::int64_t>(bytes.size()) != n) std::abort();
    if (relay.fault_at != 0) return 0;

    // The outcome worked out from the cells.
    std::int32_t count = 0;
    std::int64_t expected = -1;
    std::string words;
    if (word_of(relay.sheet.at(0, 2), count) && count >= 0 &&
        (static_cast<std::int64_t>(count) + 2) / kColumnCells + 1 <= 26) {
        const std::int64_t rows = std::min<std::int64_t>(kColumnCells, static_cast<std::int64_t>(count) + 2);
        expected = static_cast<std::int64_t>(count) * 4;
        for (std::int64_t k = 2; k <= static_cast<std::int64_t>(count) + 1; ++k) {
            std::int32_t word = 0;
            if (!word_of(relay.sheet.at(k / rows, k % rows + 1), word)) {
                expected = -1;
                words.clear();
                break;
            }
            const std::uint32_t u = static_cast<std::uint32_t>(word);
            for (int b = 0; b < 4; ++b) words.push_back(static_cast<char>((u >> (8 * b)) & 0xFF));
        }
        // A block is written whole: one whose last word cell is empty is refused.
        const std::int64_t last = static_cast<std::int64_t>(count) + 1;
        if (count > 0 && relay.sheet.formula(last / rows, last % rows + 1).empty()) {
            expected = -1;
            words.clear();
        }
    }
    if (n != expected || bytes != words) std::abort();
    std::int32_t first = 0;
    if (word_of(relay.sheet.at(0, 1), first) && stamp != first) std::abort();
    return 0;
}
