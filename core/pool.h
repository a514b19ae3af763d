// The program's own allocator: pools of chunks cut from system blocks, with
// checkpoints that give undo by copying a pool's blocks aside.
//
// A pool is a plain record; an all-zero record is an empty pool. Memory comes
// from the system in blocks of 32 KB multiples and is cut into chunks. Freed
// chunks go on one free chain ordered by size (entered through 30 size-class
// heads, and for small chunks through the run of each exact size) and are
// reused best-fit; they are never merged. A pool goes back to
// the system as a whole through pool_release_all.
//
// Payloads are aligned to 8 bytes, so records with pointers and doubles may be
// placed in a pool directly. Chunk sizes are multiples of 8 and include a
// 4-byte size word in front of the payload; pool_alloc hands out chunks of at
// least 24 bytes.
//
// Pools are used on one thread and take no lock.
#pragma once

#include <cstdint>

namespace jov {

inline constexpr int kPoolSizeClasses = 30;
// Flag value of a valid checkpoint in the flags word.
inline constexpr std::uint32_t kPoolCheckpointValid = 4;
// The largest chunk a pool hands out; bigger requests fail without touching the pool.
inline constexpr std::uint32_t kPoolMaxChunk = 0x3FFFFFF0;
// System blocks are taken in multiples of this size.
inline constexpr std::uint32_t kPoolBlockUnit = 32768;
// Header of every system block: next and previous block.
inline constexpr std::uint32_t kPoolBlockHeader = 16;
// Smallest chunk on the free chain and smallest chunk pool_alloc hands out.
inline constexpr std::uint32_t kPoolMinChunk = 24;
// Free chunks of up to this many bytes are also found by their exact size: each size (a multiple
// of 8) has the first chunk of its run on the chain, and a bit that says whether it has one.
inline constexpr std::uint32_t kPoolRunMaxChunk = 1024;
inline constexpr int kPoolSizeRuns = kPoolRunMaxChunk / 8 + 1;
inline constexpr int kPoolRunWords = (kPoolSizeRuns + 63) / 64;

// Header of a system block. Blocks of a pool form a doubly linked list, newest
// first; the newest block has a null prev. The data area follows the header.
struct PoolBlock {
    PoolBlock* next;
    PoolBlock* prev;
};

// A chunk on the free chain (layout in pool.cpp).
struct PoolChunk;
// A checkpoint's copy of one pool block (layout in pool.cpp).
struct PoolShadow;

struct MemoryPool {
    PoolBlock* first_block = nullptr;              // newest block; null when the pool is empty
    PoolChunk* free_heads[kPoolSizeClasses] = {};  // head k: first free chunk of class k or above
    std::uint32_t flags = 0;                       // owners may use the word as a whole
    PoolChunk* free_tail = nullptr;                // last (largest) free chunk; null when none
    PoolChunk* size_runs[kPoolSizeRuns] = {};      // run j: first free chunk of 8 j bytes
    std::uint64_t run_bits[kPoolRunWords] = {};    // bit j: run j is not empty
};

// A shadow copy of a pool's complete state; valid while flags holds kPoolCheckpointValid.
struct PoolCheckpoint {
    PoolShadow* first_shadow = nullptr;  // shadows in the order of the pool's blocks
    PoolChunk* free_heads[kPoolSizeClasses] = {};
    std::uint32_t flags = 0;
    PoolChunk* free_tail = nullptr;
    PoolChunk* size_runs[kPoolSizeRuns] = {};
    std::uint64_t run_bits[kPoolRunWords] = {};
};

// A payload of at least n bytes, or null when the system has no memory or the
// request is too large. The payload is not cleared (a reused chunk holds old bytes).
void* pool_alloc(MemoryPool& pool, std::uint32_t n);

// As pool_alloc, with the n bytes of the payload zero: cleared only when the chunk does not
// already read zero (a chunk cut from a new block does).
void* pool_alloc_zeroed(MemoryPool& pool, std::uint32_t n);

// As pool_alloc, but raises engine error 4 "Insufficient memory." instead of
// returning null.
void* pool_alloc_checked(MemoryPool& pool, std::uint32_t n);

// At least n bytes with no minimum chunk size, or null. The memory cannot be
// passed to pool_free; it goes back with pool_release_all or a roll-back.
void* pool_alloc_raw(MemoryPool& pool, std::uint32_t n);

// Returns the chunk of payload p (from pool_alloc on the same pool) to the free chain.
void pool_free(MemoryPool& pool, void* p);

// Moves payload p to a new chunk of n bytes, copying min(n, old payload size)
// bytes, and frees the old chunk. False, with p and its chunk untouched, when
// the new chunk cannot be had.
bool pool_realloc(MemoryPool& pool, void*& p, std::uint32_t n);

template <typename T>
bool pool_realloc(MemoryPool& pool, T*& p, std::uint32_t n) {
    void* v = p;
    bool ok = pool_realloc(pool, v, n);
    p = static_cast<T*>(v);
    return ok;
}

// Size of the whole chunk of a payload from pool_alloc (size word included).
std::uint32_t pool_chunk_size(const void* payload);

// Gives every block back to the system and leaves the pool empty and usable.
void pool_release_all(MemoryPool& pool);
// Frees every shadow block of the checkpoint and clears it (flag included).
void pool_release_all(PoolCheckpoint& checkpoint);

// System bytes of the pool's blocks minus the bytes of its free chunks.
std::uint32_t pool_bytes_used(const MemoryPool& pool);

// A zero-filled block of count * size + 16 bytes linked in front of the list
// (any block list head, usually pool.first_block); returns its data area, or
// null when out of memory. The block is never cut into chunks.
void* pool_new_block(PoolBlock*& list, std::uint32_t count, std::uint32_t size);

// Unlinks the block whose data area is p from the list and frees it.
void pool_free_block(PoolBlock*& list, void* p);

// Makes the checkpoint an exact copy of the pool's present state. False when
// system memory runs out (the checkpoint is then not valid).
bool pool_checkpoint(MemoryPool& pool, PoolCheckpoint& checkpoint);

// Puts the pool back into the state of the checkpoint; every address obtained
// after the checkpoint becomes invalid. The checkpoint keeps its shadows but is
// no longer valid. The caller checks validity through the flags word.
void pool_rollback(MemoryPool& pool, PoolCheckpoint& checkpoint);

// The process-wide pool for records that live as long as the program or are
// freed singly (library records, state-name lists, capture buffers).
struct PoolState {
    MemoryPool general_pool;
    // pool_alloc and pool_alloc_zeroed first try the quick cut from the free front of a block;
    // off, every request takes the general search. Both give the same chunk; tests turn it off
    // to compare them.
    bool front_cut = true;

    // Gives the pool's blocks back to the system; the pool is then empty.
    void reset() { pool_release_all(general_pool); }
};
extern PoolState pool_state;

}  // namespace jov
