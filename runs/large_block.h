// Transfers of blocks of any size (policy data can pass 4 GiB) between memory and a file, in
// pieces of at most 1 GiB each, the most one read or write of the file takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace jov {

inline constexpr std::uint64_t kLargeBlockPiece = 0x40000000;  // 1 GiB

// Moves one piece: `size` bytes at `offset` of the block; returns the bytes moved.
using LargeBlockPiece = std::function<std::size_t(std::uint64_t offset, std::size_t size)>;

// Hands the block of `count` bytes to `piece` in consecutive pieces of at most
// kLargeBlockPiece bytes; stops at the first piece that moves fewer bytes than asked.
// Returns whether every piece moved in full.
bool transfer_in_pieces(std::uint64_t count, const LargeBlockPiece& piece);

// Writes the whole buffer; a write that falls short raises the file error of `name`.
void write_large_block(std::FILE* file, const void* buffer, std::uint64_t count,
                       const char* name);
// Reads `count` bytes; returns the count when everything was read, 0 when a piece came back
// short (the file ended inside the block).
std::uint64_t read_large_block(std::FILE* file, void* buffer, std::uint64_t count);

}  // namespace jov
