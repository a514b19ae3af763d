/*
 * Both directions share one loop that advances an offset through the block; the writer raises on a
 * short piece, while the reader reports it as 0.
 */
#include "runs/large_block.h"

#include <cerrno>

#include "core/errors.h"

namespace jov {

bool transfer_in_pieces(std::uint64_t count, const LargeBlockPiece& piece) {
    std::uint64_t offset = 0;
    while (offset < count) {
        const std::uint64_t left = count - offset;
        // A block of 2.5 GiB goes as pieces of 1, 1 and 0.5 GiB; an empty block calls nothing and
        // succeeds.
        const auto size = static_cast<std::size_t>(left < kLargeBlockPiece ? left : kLargeBlockPiece);
        if (piece(offset, size) != size) return false;
        offset += size;
    }
    return true;
}

void write_large_block(std::FILE* file, const void* buffer, std::uint64_t count,
                       const char* name) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Cleared so that an earlier error is not reported for this write; a short write that sets
    // none becomes EIO.
    errno = 0;
    const bool written = transfer_in_pieces(count, [&](std::uint64_t offset, std::size_t size) {
        return std::fwrite(bytes + offset, 1, size, file);
    });
    if (!written) raise_file_error(name ? name : "", errno != 0 ? errno : EIO);
}

std::uint64_t read_large_block(std::FILE* file, void* buffer, std::uint64_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const bool read = transfer_in_pieces(count, [&](std::uint64_t offset, std::size_t size) {
        return std::fread(bytes + offset, 1, size, file);
    });
    return read ? count : 0;
}

}  // namespace jov
