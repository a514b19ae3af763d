// The relay's replies as the spreadsheet link reads them, after decoding: the values of a
// linked read (numbers or texts), the values the dialogs read from a range, and the range-name
// lines. The reply is decoded from the bytes as they come off the wire, or (by the first byte)
// built from them value by value so that every kind of value reaches every reader. Each reader
// must take the reply or refuse it, never crash; the linked read's values are checked against
// a conversion worked out here.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "spreadsheet/link/relay_message.h"
#include "spreadsheet/link/sheet_link_channels.h"

namespace {

using namespace jov;
using relay::RelayArg;
using relay::RelayMessage;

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
    std::string text() {
        const std::size_t n = std::min<std::size_t>(byte() % 24, static_cast<std::size_t>(end_ - p_));
        std::string t(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return t;
    }
    std::string_view rest() const {
        return {reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_)};
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

RelayArg value_of(Bytes& in) {
    switch (in.byte() % 8) {
    case 0: {
        std::uint64_t bits = in.u32();
        bits |= static_cast<std::uint64_t>(in.u32()) << 32;
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return RelayArg::real(d);
    }
    case 1: {
        const std::uint32_t bits = in.u32();
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return RelayArg::real32(f);
    }
    case 2: return RelayArg::integer(static_cast<std::int32_t>(in.u32()));
    case 3: return RelayArg::integer2(static_cast<std::int16_t>(in.u32() & 0xFFFF));
    case 4: return RelayArg::str(in.text());
    case 5: return RelayArg::error(relay::kErrorNull + static_cast<std::int32_t>(in.byte() % 48));
    case 6: return RelayArg::error(static_cast<std::int32_t>(in.u32()));
    default: return RelayArg::byte(in.byte());
    }
}

bool number_kind(const RelayArg& a) {
    return a.type == relay::kArgDouble || a.type == relay::kArgFloat || a.type == relay::kArgInt ||
           a.type == relay::kArgInt2 || a.type == relay::kArgByte;
}

bool same_number(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

void check_linked_read(const RelayMessage& reply, bool texts) {
    const RangeReplyValues got = range_reply_values(reply, texts);
    const std::size_t n = reply.args.size();
    const bool error_reply = n > 0 && reply.args[0].type == relay::kArgError;
    // A cell's own error value (#NULL! to #N/A, or a formula whose macro was not run) is a
    // value of the range, not the relay's refusal.
    const bool cell_error = error_reply && ((reply.args[0].int_value >= relay::kErrorNull &&
                                             reply.args[0].int_value <= relay::kErrorNA) ||
                                            reply.args[0].int_value == relay::kErrorMacroNotRun);
    if (got.refused != (n == 0 || (error_reply && !cell_error))) std::abort();
    if (got.refused) return;
    if ((texts ? got.texts.size() : got.numbers.size()) != n) std::abort();
    int first_unusable = -1;
    for (std::size_t k = 0; k < n; ++k) {
        const RelayArg& a = reply.args[k];
        const bool usable = texts ? a.type == relay::kArgText : number_kind(a);
        if (!usable && first_unusable < 0) first_unusable = static_cast<int>(k);
        if (texts) {
            if (got.texts[k] != (usable ? a.text : std::string())) std::abort();
            continue;
        }
        double want = 0;
        if (a.type == relay::kArgDouble) want = a.double_value;
        else if (a.type == relay::kArgFloat) want = a.float_value;
        else if (a.type == relay::kArgInt || a.type == relay::kArgInt2) want = a.int_value;
        else if (a.type == relay::kArgByte) want = a.byte_value != 0 ? 1.0 : 0.0;
        if (!same_number(got.numbers[k], want)) std::abort();
    }
    if (got.unusable != first_unusable) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const std::uint8_t mode = in.byte();
    RelayMessage reply;
    if (mode & 1) {
        relay::MessageDecoder decoder(relay::MessageKind::Reply);
        if (decoder.feed(in.rest()) != relay::DecodeStatus::Complete) return 0;
        reply = decoder.take();
    } else {
        reply.command = std::string(relay::kCmdReadRange);
        while (!in.empty() && reply.args.size() < static_cast<std::size_t>(relay::kMaxReplyArgs))
            reply.args.push_back(value_of(in));
    }
    check_linked_read(reply, false);
    check_linked_read(reply, true);

    for (int lenient = 0; lenient < 2; ++lenient) {
        std::vector<double> numbers((mode >> 1) % 2 == 0 ? reply.args.size() : (mode >> 2) % 8, -5.0);
        std::vector<std::string> texts(numbers.size());
        const int got = range_values_of_reply(reply, lenient, numbers, texts);
        if (got < 0 || got > 3) std::abort();
        if (got != 0 && reply.args.size() != numbers.size()) std::abort();
        if (got == 2)
            for (std::size_t k = 0; k < numbers.size(); ++k)
                if (numbers[k] != (reply.args[k].byte_value != 0 ? -1.0 : 0.0)) std::abort();
        if (got == 3)
            for (std::size_t k = 0; k < texts.size(); ++k)
                if (texts[k] != reply.args[k].text) std::abort();
    }

    std::vector<std::string> lines;
    if (range_name_lines(reply, lines)) {
        if (reply.args.size() % 6 != 0 || lines.size() > reply.args.size() / 6) std::abort();
        for (const std::string& line : lines) {
            const std::size_t slashes = static_cast<std::size_t>(std::count(line.begin(), line.end(), '/'));
            if (slashes < 5) std::abort();
        }
    }
    return 0;
}
