/*
 * Splits a large transfer into bounded calls. transfer_in_pieces holds the only loop; the buffer
 * functions add the address arithmetic, and the FILE overloads wrap fwrite or fread and pass on to
 * them.
 */
#include "core/large_block.h"

#include <cerrno>

#include "core/errors.h"

namespace jov {

namespace {
std::uint64_t piece_size = kLargeBlockPiece;
}  // namespace

std::uint64_t large_block_piece_size() { return piece_size; }

void set_large_block_piece_size(std::uint64_t size) {
    piece_size = size == 0 || size > kLargeBlockPiece ? kLargeBlockPiece : size;
}

bool transfer_in_pieces(std::uint64_t count, const LargeBlockPiece& piece) {
    // With a piece size of 4 and a count of 10, the calls are (0, 4), (4, 4) and (8, 2). A count
    // of 0 makes no call and succeeds.
    const std::uint64_t most = piece_size;
    std::uint64_t offset = 0;
    while (offset < count) {
        const std::uint64_t left = count - offset;
        const auto size = static_cast<std::size_t>(left < most ? left : most);
        if (piece(offset, size) != size) return false;
        offset += size;
    }
    return true;
}

bool write_large_block(const LargeBlockWrite& write, const void* buffer, std::uint64_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return transfer_in_pieces(count, [&](std::uint64_t offset, std::size_t size) {
        return write(bytes + offset, size);
    });
}

std::uint64_t read_large_block(const LargeBlockRead& read, void* buffer, std::uint64_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const bool whole = transfer_in_pieces(count, [&](std::uint64_t offset, std::size_t size) {
        return read(bytes + offset, size);
    });
    // A short read reports 0 rather than the bytes that did arrive, although the buffer may
    // already be partly overwritten.
    return whole ? count : 0;
}

void write_large_block(std::FILE* file, const void* buffer, std::uint64_t count,
                       const char* name) {
    // Cleared so that an error left by an earlier call is not reported for this write; if the
    // short write sets none, EIO stands in.
    errno = 0;
    const bool written = write_large_block(
        [file](const void* data, std::size_t size) { return std::fwrite(data, 1, size, file); },
        buffer, count);
    if (!written) raise_file_error(name ? name : "", errno != 0 ? errno : EIO);
}

std::uint64_t read_large_block(std::FILE* file, void* buffer, std::uint64_t count) {
    return read_large_block(
        [file](void* data, std::size_t size) { return std::fread(data, 1, size, file); }, buffer,
        count);
}

}  // namespace jov
