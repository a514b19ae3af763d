// Reads a workspace back from the "Jov_WS" sheet's cell words, with every relay reply made from
// the input: the head (stamp and word count), then each piece of cells as numbers, texts,
// errors or truth values, of the length asked or not. Checks that a read that succeeds gives
// exactly the count's bytes, and that cells holding whole 32-bit numbers come back as those
// words, little-endian.
#include "spreadsheet/link/embedded_workspace.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace r = jov::relay;
using r::RelayArg;
using r::RelayMessage;

namespace {

struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return w;
    }
    double real() {
        std::uint64_t bits = word();
        bits |= static_cast<std::uint64_t>(word()) << 32;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
};

// One cell's answer, chosen by the input; mostly whole numbers, so that reads get far.
RelayArg cell(Input& in) {
    switch (in.byte() % 8) {
    case 0: return RelayArg::real(in.real());
    case 1: return RelayArg::str("x");
    case 2: return RelayArg::error(2042);
    case 3: return RelayArg::byte(1);
    case 4: return RelayArg::integer(static_cast<std::int32_t>(in.word()));
    default: return RelayArg::real(static_cast<double>(static_cast<std::int32_t>(in.word())));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    // The words the cells held, as a plain reading of the layout gives them.
    std::vector<std::int64_t> expected;
    bool whole = true;
    int reads = 0;
    jov::sheetlink::RelayCall call = [&](const RelayMessage& q, RelayMessage& reply) {
        reply = RelayMessage{};
        reply.command = q.command;
        if (q.command == r::kCmdFindWorkbook) { reply.args = {RelayArg::byte(1)}; return true; }
        if (q.command == r::kCmdListSheets) { reply.args = {RelayArg::str("Other"), RelayArg::str("jov_ws")}; return true; }
        if (q.command != r::kCmdReadRange || in.n == 0) return false;
        const bool head = reads++ == 0;
        std::size_t count = head ? 2 : 0;
        if (!head) {
            // "A3:A1026": the count the range asks for, or (rarely) another.
            const std::string& range = q.args.at(2).text;
            const std::size_t colon = range.find(':');
            const long first = std::strtol(range.c_str() + 1, nullptr, 10);
            const long last = std::strtol(range.c_str() + colon + 2, nullptr, 10);
            count = static_cast<std::size_t>(last - first + 1);
            if (in.byte() == 0xff) count = in.byte();
        }
        for (std::size_t i = 0; i < count; ++i) {
            RelayArg a = head && i == 1 ? RelayArg::real(in.byte() % 8 == 0 ? in.real() : double(in.word() % 3000))
                                        : cell(in);
            if (!head) {
                double v = std::nan("");
                if (a.type == r::kArgDouble) v = a.double_value;
                if (a.type == r::kArgInt) v = static_cast<double>(a.int_value);
                if (std::isfinite(v) && v == std::trunc(v) && v >= INT32_MIN && v <= INT32_MAX)
                    expected.push_back(static_cast<std::int64_t>(v));
                else
                    whole = false;
            }
            reply.args.push_back(std::move(a));
        }
        return true;
    };
    std::string bytes, error;
    std::int32_t stamp = 0;
    const std::int64_t n = jov::sheetlink::load_embedded_workspace(call, "/w/book.ods", "Jov_WS", bytes, stamp, error);
    if (n >= 0) {
        if (static_cast<std::int64_t>(bytes.size()) != n || n % 4 != 0) std::abort();
        if (whole) {
            if (expected.size() * 4 != bytes.size()) std::abort();
            for (std::size_t k = 0; k < expected.size(); ++k) {
                const std::uint32_t u = static_cast<std::uint32_t>(static_cast<std::int32_t>(expected[k]));
                for (int b = 0; b < 4; ++b)
                    if (static_cast<std::uint8_t>(bytes[4 * k + b]) != ((u >> (8 * b)) & 0xff)) std::abort();
            }
        }
    } else if (!bytes.empty()) {
        std::abort();
    }
    return 0;
}
