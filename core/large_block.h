// Transfers of blocks of any size (policy data can pass 4 GiB) between memory and a file, in
// pieces of at most 1 GiB each, the most one read or write of the file takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace jov {

inline constexpr std::uint64_t kLargeBlockPiece = 0x40000000;  // 1 GiB

// The piece size in force: kLargeBlockPiece unless a test lowered it so that a small block
// moves in several pieces. Setting 0 restores kLargeBlockPiece.
std::uint64_t large_block_piece_size();
void set_large_block_piece_size(std::uint64_t size);

// Moves one piece: `size` bytes at `offset` of the block; returns the bytes moved.
using LargeBlockPiece = std::function<std::size_t(std::uint64_t offset, std::size_t size)>;

// Hands the block of `count` bytes to `piece` in consecutive pieces of at most
// large_block_piece_size() bytes; stops at the first piece that moves fewer bytes than asked.
// Returns whether every piece moved in full.
bool transfer_in_pieces(std::uint64_t count, const LargeBlockPiece& piece);

// A file as the block transfers see it: one write or read of at most a piece; each returns the
// bytes it moved.
using LargeBlockWrite = std::function<std::size_t(const void* data, std::size_t size)>;
using LargeBlockRead = std::function<std::size_t(void* data, std::size_t size)>;

// Writes the whole buffer through `write`, piece by piece; false when a piece fell short (the
// rest is not written).
bool write_large_block(const LargeBlockWrite& write, const void* buffer, std::uint64_t count);
// Reads `count` bytes through `read`; returns the count when everything was read, 0 when a
// piece came back short.
std::uint64_t read_large_block(const LargeBlockRead& read, void* buffer, std::uint64_t count);

// The same over a C file. A write that falls short raises the file error of `name`.
void write_large_block(std::FILE* file, const void* buffer, std::uint64_t count,
                       const char* name);
std::uint64_t read_large_block(std::FILE* file, void* buffer, std::uint64_t count);

}  // namespace jov
