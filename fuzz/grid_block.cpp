// Reads the input as the stored block of a grid document: its first byte chooses the file
// version (3, 4 or 5), the rest is the block. The read must succeed or be refused cleanly (the
// archive's own error, or "String too long reading archive"), never reading outside the bytes
// or allocating more than they can describe. A block that reads is written again, read back
// and written once more: the two written forms must be the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/errors.h"
#include "grids/grid_doc.h"
#include "platform/archive.h"

namespace {

using namespace jov;

std::vector<std::uint8_t> store(CGridDoc& doc, int version) {
    Archive out(version);
    doc.Serialize(out);
    return out.bytes();
}

bool load(CGridDoc& doc, std::span<const std::uint8_t> bytes, int version) {
    Archive in(bytes, version);
    try {
        doc.Serialize(in);
    } catch (const ArchiveError&) {
        return false;
    } catch (const JovError& error) {
        if (error.text() != "String too long reading archive") std::abort();
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 0x100000) return 0;
    const int version = 3 + data[0] % 3;
    CGridDoc first;
    if (!load(first, std::span<const std::uint8_t>(data + 1, size - 1), version)) return 0;
    const std::vector<std::uint8_t> written = store(first, version);
    CGridDoc second;
    if (!load(second, written, version)) std::abort();
    if (store(second, version) != written) std::abort();
    return 0;
}
