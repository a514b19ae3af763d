// Decodes relay requests from arbitrary bytes, whole and in pieces whose sizes
// come from the input, and checks that both ways agree and that a decoded
// message encodes back to the same bytes.
#include "spreadsheet/link/relay_message.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

using namespace jov::relay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const std::size_t step = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;

    MessageDecoder whole(MessageKind::Request);
    std::size_t used_whole = 0;
    DecodeStatus a = whole.feed(bytes, n, used_whole);

    MessageDecoder pieces(MessageKind::Request);
    DecodeStatus b = DecodeStatus::NeedMore;
    std::size_t used_pieces = 0;
    for (std::size_t pos = 0; pos < n && b == DecodeStatus::NeedMore; pos += step) {
        std::size_t used = 0;
        b = pieces.feed(bytes + pos, std::min(step, n - pos), used);
        used_pieces += used;
    }
    if (a != b) std::abort();
    if (a == DecodeStatus::Complete) {
        if (used_whole != used_pieces || !(whole.message() == pieces.message())) std::abort();
        std::string again;
        if (!encode_message(whole.message(), again)) std::abort();
        if (again != std::string(bytes, used_whole)) std::abort();
    }
    return 0;
}
