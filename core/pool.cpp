#include "core/pool.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/pool_ahead.h"
#include "core/system_memory.h"

namespace jov {

PoolState pool_state;

namespace {

// Internal-error codes of the pool.
constexpr int kFatalFreeBlockHandle = 4;
constexpr int kFatalReleaseHandle = 6;
constexpr int kFatalCheckpointHandle = 117;
constexpr int kFatalCheckpointGap = 119;
constexpr int kFatalCheckpointLeftover = 122;
constexpr int kFatalCheckpointStaleHandle = 128;
constexpr int kFatalRollbackHandle = 124;
constexpr int kFatalRollbackGap = 126;
constexpr int kFatalRollbackLeftover = 127;

// Every block and shadow taken from the system is preceded by a hidden prefix
// that records its size and identity. The identity (a serial number) tells a
// block apart from an older block that had the same address, so a checkpoint
// never mistakes a new block for the one its shadow copied.
struct SystemPrefix {
    std::uint64_t size;    // bytes asked for, prefix not included
    std::uint64_t serial;  // of the block; for a shadow, of the block it mirrors
    std::uint32_t magic;
    std::uint32_t origin;  // of a block: heap or region
    std::uint64_t pad;  // keeps the block 16-byte aligned
};
static_assert(sizeof(SystemPrefix) == 32);

constexpr std::uint32_t kBlockMagic = 0x4B4C4250;   // "PBLK"
constexpr std::uint32_t kShadowMagic = 0x57444853;  // "SHDW"

std::atomic<std::uint64_t> next_serial{1};

// Chunks start 4 bytes past an 8-byte boundary so that payloads (after the
// size word) and the free-chain links (at chunk offsets 4 and 12) are 8-byte aligned.
constexpr std::uint32_t kChunkAreaOffset = kPoolBlockHeader + 4;
// Bytes of a block that are not chunk area: header, lead-in and the tail word.
constexpr std::uint32_t kBlockOverhead = kChunkAreaOffset + 4;
constexpr std::uint32_t kChunkGranule = 8;

// Pool blocks given back are kept for the next pool that needs a block of the same size: a
// compile or a run then finds its blocks in memory the process already holds. A reused block is
// cleared when taken again.
//
// Blocks of the usual sizes are cut from regions mapped from the system in one piece, each twice
// the size of the one before, up to kBlockCacheBytes in all. Fresh pages cost a fault each when
// first touched, which dominates the time of a large compile on a cold process; a region is asked
// for huge pages and is filled with pages ahead of use in whole steps, one system call a step. A
// fresh region is zero, so blocks cut from it need no clearing. Region blocks go back only to
// the cache; other blocks come from calloc and go back to the system once the cache is full.
//
// Under the address sanitizer every block comes from calloc and goes back to the system, so that
// a stale pointer into one is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define JOV_POOL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JOV_POOL_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef JOV_POOL_ADDRESS_SANITIZER
constexpr std::uint64_t kBlockCacheBytes = 0;
#else
constexpr std::uint64_t kBlockCacheBytes = 256ull << 20;
#endif

// Regions are aligned to, and filled with pages in steps of, the huge page size.
constexpr std::uint64_t kRegionStep = kSystemMemoryStep;
constexpr std::uint64_t kFirstRegion = kRegionStep;
constexpr std::uint64_t kLargestRegion = 32ull << 20;
// Blocks of up to this many data bytes are cut from regions.
constexpr std::uint64_t kLargestRegionBlock = 8ull * kPoolBlockUnit;
// Blocks are cut from a region at cache-line boundaries.
constexpr std::uint64_t kRegionGranule = 64;

// Where a block's memory came from (the prefix's origin word).
constexpr std::uint32_t kFromHeap = 0;
constexpr std::uint32_t kFromRegion = 1;

struct BlockCache {
    std::mutex lock;
    std::unordered_map<std::uint64_t, std::vector<void*>> by_size;  // bases, by data size
    std::uint64_t heap_bytes = 0;   // data bytes of the cached heap blocks
    char* region_next = nullptr;    // the unused rest of the newest region
    char* region_filled = nullptr;  // end of its pages filled so far
    char* region_end = nullptr;
    std::uint64_t mapped = 0;  // bytes of all regions
    std::uint64_t next_region = kFirstRegion;
    // Regions pool_fill_ahead mapped and filled with pages before any block needed them, in
    // the order made: a block that finds no room in the newest region takes the first of them
    // before it maps one of its own.
    struct Ready {
        char* region;
        char* filled;
        char* end;
    };
    std::vector<Ready> ready;
    std::size_t ready_taken = 0;  // those before it are taken
};

// Never destroyed: pools may give blocks back during the static destruction at exit.
BlockCache& block_cache() {
    static BlockCache* cache = new BlockCache;
    return *cache;
}

std::uint64_t region_piece(std::uint64_t size) {
    return (size + sizeof(SystemPrefix) + kRegionGranule - 1) & ~(kRegionGranule - 1);
}

// A block base of `size` data bytes cut from a region, or null when regions are used up (or
// the size is not one cut from regions). The cache's lock is held.
void* take_region_block(BlockCache& cache, std::uint64_t size) {
    if (size % kPoolBlockUnit != 0 || size > kLargestRegionBlock) return nullptr;
    const std::uint64_t piece = region_piece(size);
    if ((cache.region_next == nullptr ||
         static_cast<std::uint64_t>(cache.region_end - cache.region_next) < piece) &&
        cache.ready_taken < cache.ready.size()) {
        const BlockCache::Ready r = cache.ready[cache.ready_taken++];
        if (cache.ready_taken == cache.ready.size()) {
            cache.ready.clear();
            cache.ready_taken = 0;
        }
        cache.region_next = r.region;
        cache.region_filled = r.filled;
        cache.region_end = r.end;
    }
    if (cache.region_next == nullptr ||
        static_cast<std::uint64_t>(cache.region_end - cache.region_next) < piece) {
        const std::uint64_t bytes = cache.next_region;
        if (cache.mapped + bytes > kBlockCacheBytes) return nullptr;
        char* region = system_map(bytes);
        if (region == nullptr) return nullptr;
        cache.mapped += bytes;
        if (cache.next_region < kLargestRegion) cache.next_region *= 2;
        cache.region_next = region;
        cache.region_filled = region;
        cache.region_end = region + bytes;
    }
    char* base = cache.region_next;
    cache.region_next += piece;
    while (cache.region_filled < cache.region_next) {
        system_fill(cache.region_filled, kRegionStep);
        cache.region_filled += kRegionStep;
    }
    return base;
}

// A block base of `size` data bytes: a cached one, or one cut from a region (which reads zero);
// null when neither is at hand. Sets `origin` to where the block came from. A cached block is
// cleared unless `stale` is given: then it is left as it is and *stale is set.
void* take_block(std::uint64_t size, std::uint32_t& origin, bool* stale) {
    if (kBlockCacheBytes == 0) return nullptr;
    BlockCache& cache = block_cache();
    void* base = nullptr;
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        auto it = cache.by_size.find(size);
        if (it == cache.by_size.end() || it->second.empty()) {
            origin = kFromRegion;
            return take_region_block(cache, size);
        }
        base = it->second.back();
        it->second.pop_back();
        SystemPrefix prefix;
        std::memcpy(&prefix, base, sizeof prefix);
        origin = prefix.origin;
        if (origin == kFromHeap) cache.heap_bytes -= size;
    }
    if (stale != nullptr)
        *stale = true;
    else
        std::memset(static_cast<char*>(base) + sizeof(SystemPrefix), 0, size);
    return base;
}

// Keeps a given-back block for reuse; false when it goes back to the system (never for a region
// block).
bool cache_block(void* base, std::uint64_t size, std::uint32_t origin) {
    if (kBlockCacheBytes == 0) return false;
    BlockCache& cache = block_cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (origin == kFromHeap) {
        if (cache.mapped + cache.heap_bytes + size > kBlockCacheBytes) return false;
        cache.heap_bytes += size;
    }
    cache.by_size[size].push_back(base);
    return true;
}

// Memory for a block or shadow with its prefix. A block asked for with `zero` reads zero, unless
// `stale` is given: then a block taken again from the cache may hold its old bytes, and *stale
// says so.
void* system_alloc(std::uint64_t size, bool zero, std::uint32_t magic, std::uint64_t serial,
                   bool* stale = nullptr) {
    std::size_t total = static_cast<std::size_t>(size) + sizeof(SystemPrefix);
    void* base = nullptr;
    std::uint32_t origin = kFromHeap;
    if (stale != nullptr) *stale = false;
    if (zero && magic == kBlockMagic) base = take_block(size, origin, stale);
    if (base == nullptr) {
        origin = kFromHeap;
        base = zero ? std::calloc(1, total) : std::malloc(total);
    }
    if (base == nullptr) return nullptr;
    SystemPrefix prefix{size, serial, magic, origin, 0};
    std::memcpy(base, &prefix, sizeof prefix);
    return static_cast<char*>(base) + sizeof(SystemPrefix);
}

// The prefix of a system block, or null when p is not one of ours with that magic.
const SystemPrefix* system_prefix(const void* p, std::uint32_t magic) {
    if (p == nullptr) return nullptr;
    auto* prefix =
        reinterpret_cast<const SystemPrefix*>(static_cast<const char*>(p) - sizeof(SystemPrefix));
    return prefix->magic == magic ? prefix : nullptr;
}

void system_free(void* p) {
    auto* prefix = reinterpret_cast<SystemPrefix*>(static_cast<char*>(p) - sizeof(SystemPrefix));
    const bool block = prefix->magic == kBlockMagic;
    // Cleared first: a stale handle to a cached block is refused like one to a freed block.
    prefix->magic = 0;
    if (block && cache_block(prefix, prefix->size, prefix->origin)) return;
    std::free(prefix);
}

// Size of a pool block; stops the program with the given code when the block is not ours.
std::uint64_t block_size_or_die(const PoolBlock* b, int code) {
    const SystemPrefix* prefix = system_prefix(b, kBlockMagic);
    if (prefix == nullptr) fatal_internal_error(code);
    return prefix->size;
}

// Shadow block: header, then a copy of the data area of the block it mirrors.
struct ShadowHeader {
    PoolShadow* next;
    PoolBlock* mirror;
};

ShadowHeader* header(PoolShadow* s) { return reinterpret_cast<ShadowHeader*>(s); }

char* shadow_data(PoolShadow* s) { return reinterpret_cast<char*>(s) + sizeof(ShadowHeader); }

char* block_data(PoolBlock* b) { return reinterpret_cast<char*>(b) + kPoolBlockHeader; }

bool shadow_mirrors(PoolShadow* s, const PoolBlock* b) {
    if (s == nullptr || header(s)->mirror != b) return false;
    const SystemPrefix* sp = system_prefix(s, kShadowMagic);
    const SystemPrefix* bp = system_prefix(b, kBlockMagic);
    return sp != nullptr && bp != nullptr && sp->serial == bp->serial && sp->size == bp->size;
}

void free_shadow(PoolShadow* s, int code) {
    if (system_prefix(s, kShadowMagic) == nullptr) fatal_internal_error(code);
    system_free(s);
}

// Chunk access. A chunk is addressed by its start (the size word); fields are
// read and written with memcpy since the memory is shared with callers' records.
char* bytes(PoolChunk* c) { return reinterpret_cast<char*>(c); }

std::uint32_t chunk_size(PoolChunk* c) {
    std::uint32_t s;
    std::memcpy(&s, bytes(c), sizeof s);
    return s;
}

void set_chunk_size(PoolChunk* c, std::uint32_t s) { std::memcpy(bytes(c), &s, sizeof s); }

PoolChunk* chunk_next(PoolChunk* c) {
    PoolChunk* n;
    std::memcpy(&n, bytes(c) + 4, sizeof n);
    return n;
}

PoolChunk* chunk_prev(PoolChunk* c) {
    PoolChunk* p;
    std::memcpy(&p, bytes(c) + 12, sizeof p);
    return p;
}

void set_chunk_next(PoolChunk* c, PoolChunk* n) { std::memcpy(bytes(c) + 4, &n, sizeof n); }

void set_chunk_prev(PoolChunk* c, PoolChunk* p) { std::memcpy(bytes(c) + 12, &p, sizeof p); }

PoolChunk* chunk_of(const void* payload) {
    return reinterpret_cast<PoolChunk*>(const_cast<char*>(static_cast<const char*>(payload)) - 4);
}

void* payload_of(PoolChunk* c) { return bytes(c) + 4; }

// Size class: floor(log2(size / 4)), capped at the last head.
int size_class(std::uint32_t size) {
    std::uint32_t q = size / 4;
    if (q == 0) return 0;
    int k = static_cast<int>(std::bit_width(q)) - 1;
    return k < kPoolSizeClasses - 1 ? k : kPoolSizeClasses - 1;
}

// Chunk size for a request of n payload bytes, or 0 when it is beyond the maximum.
std::uint32_t chunk_for(std::uint32_t n, std::uint32_t minimum) {
    std::uint64_t s =
        (static_cast<std::uint64_t>(n) + 4 + kChunkGranule - 1) & ~std::uint64_t{kChunkGranule - 1};
    if (s < minimum) s = minimum;
    return s > kPoolMaxChunk ? 0 : static_cast<std::uint32_t>(s);
}

// Class of the first chunks above the runs: its head is the first chunk of more than
// kPoolRunMaxChunk bytes whenever no run of kPoolRunMaxChunk bytes exists.
constexpr int kClassAboveRuns = std::bit_width(kPoolRunMaxChunk / 4) - 1;
static_assert(kPoolRunMaxChunk == 4u << kClassAboveRuns);

// The first run from j on that holds chunks, or -1.
int next_run(const MemoryPool& pool, int j) {
    int w = j / 64;
    std::uint64_t bits = pool.run_bits[w] & (~std::uint64_t{0} << (j % 64));
    while (bits == 0) {
        if (++w == kPoolRunWords) return -1;
        bits = pool.run_bits[w];
    }
    return w * 64 + std::countr_zero(bits);
}

// True when a run from j on holds chunks (next_run(pool, j) >= 0), in one pass over the words.
bool any_run_from(const MemoryPool& pool, int j) {
    static_assert(kPoolRunWords == 3);
    // The runs of the usual small records are all in the first word.
    if (j < 64) return ((pool.run_bits[0] >> j) | pool.run_bits[1] | pool.run_bits[2]) != 0;
    const int first = j / 64;
    std::uint64_t bits = pool.run_bits[first] & (~std::uint64_t{0} << (j % 64));
    for (int w = first + 1; w < kPoolRunWords; ++w) bits |= pool.run_bits[w];
    return bits != 0;
}

void set_run(MemoryPool& pool, int j, PoolChunk* first) {
    pool.size_runs[j] = first;
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    if (first != nullptr)
        pool.run_bits[j / 64] |= bit;
    else
        pool.run_bits[j / 64] &= ~bit;
}

// Puts a chunk on the size-ordered free chain, in front of chunks of equal size.
void insert_free(MemoryPool& pool, PoolChunk* c) {
    const std::uint32_t s = chunk_size(c);
    const int k = size_class(s);
    PoolChunk* pred = nullptr;
    PoolChunk* succ = nullptr;
    if (s <= kPoolRunMaxChunk) {
        // The chunk goes in front of the first chunk of its size or more: the first of its own
        // run, of the next run, or the first chunk above the runs.
        const int j = static_cast<int>(s / 8);
        const int next = pool.size_runs[j] != nullptr ? j : next_run(pool, j + 1);
        succ = next >= 0 ? pool.size_runs[next] : pool.free_heads[kClassAboveRuns];
        pred = succ != nullptr ? chunk_prev(succ) : pool.free_tail;
        // Every head of class k or below that named the successor now names the chunk.
        for (int h = k; h >= 0 && pool.free_heads[h] == succ; --h) pool.free_heads[h] = c;
        set_run(pool, j, c);
    } else if (pool.free_heads[k] != nullptr) {
        PoolChunk* q = pool.free_heads[k];
        pred = chunk_prev(q);
        while (q != nullptr && chunk_size(q) < s) {
            pred = q;
            q = chunk_next(q);
        }
        succ = q;
        if (q != nullptr) {
            for (int j = k; j >= 0 && pool.free_heads[j] == q; --j) pool.free_heads[j] = c;
        }
    } else {
        int j = k;
        for (; j >= 0 && pool.free_heads[j] == nullptr; --j) pool.free_heads[j] = c;
        if (j >= 0) {
            // Every free chunk is of a smaller class: c goes at the end of the chain.
            pred = pool.free_tail;
        }
    }
    if (succ == nullptr) pool.free_tail = c;
    set_chunk_prev(c, pred);
    set_chunk_next(c, succ);
    if (pred != nullptr) set_chunk_next(pred, c);
    if (succ != nullptr) set_chunk_prev(succ, c);
}

// What the bytes of a free chunk past its links hold: the word at chunk offset 20 (free chunks
// are at least 24 bytes) says. Every chunk put on the free chain gets one of these marks, so
// whatever a caller left in the word is overwritten.
constexpr std::uint32_t kFreeOldBytes = 0;
// Past the mark the chunk reads zero: the front rest of a block fresh from the system.
constexpr std::uint32_t kFreeZero = 0x4F52455A;
// The front rest of a block taken again from the cache, not cleared: what is cut from it is
// cleared when handed out, so that a chunk from a new block still reads zero.
constexpr std::uint32_t kFreeStale = 0x454C4154;
constexpr std::uint32_t kMarkOffset = 20;

std::uint32_t free_mark(PoolChunk* c) {
    std::uint32_t m;
    std::memcpy(&m, bytes(c) + kMarkOffset, sizeof m);
    return m;
}

void set_free_mark(PoolChunk* c, std::uint32_t m) {
    std::memcpy(bytes(c) + kMarkOffset, &m, sizeof m);
}

// Zeroes n bytes through the library's memset. Not inline: where the compiler knows the size
// to be whole words it writes a string instruction instead, which starts slowly for the small
// records of a compile.
[[gnu::noinline]] void clear_bytes(void* p, std::size_t n) { std::memset(p, 0, n); }

// The last n bytes of free chunk c (of `have` bytes, have - n at least the minimum chunk)
// become a chunk of their own; c keeps the front part. Clears the new chunk's payload when c
// is stale; sets `zero` when the payload reads zero.
PoolChunk* cut_tail(PoolChunk* c, std::uint32_t have, std::uint32_t n, bool& zero) {
    set_chunk_size(c, have - n);
    const std::uint32_t mark = free_mark(c);
    auto* tail = reinterpret_cast<PoolChunk*>(bytes(c) + (have - n));
    set_chunk_size(tail, n);
    if (mark == kFreeStale) clear_bytes(payload_of(tail), n - 4);
    zero = mark == kFreeStale || mark == kFreeZero;
    return tail;
}

// Finds or makes a chunk of exactly n bytes (n a multiple of 8, at most the
// maximum) or larger when the rest is too small to split. Null when out of memory. Sets `zero`
// when the chunk's payload reads zero (a chunk from a new block always does).
PoolChunk* pool_take(MemoryPool& pool, std::uint32_t n, bool& zero) {
    const int i = size_class(n);
    PoolChunk* c;
    if (n <= kPoolRunMaxChunk) {
        // The first chunk of the smallest run that fits, or the first chunk above the runs.
        const int j = next_run(pool, static_cast<int>((n + 7) / 8));
        c = j >= 0 ? pool.size_runs[j] : pool.free_heads[kClassAboveRuns];
    } else {
        c = pool.free_heads[i];
        while (c != nullptr && chunk_size(c) < n) c = chunk_next(c);
    }

    std::uint32_t mark = kFreeOldBytes;
    if (c != nullptr) {
        PoolChunk* next = chunk_next(c);
        PoolChunk* prev = chunk_prev(c);
        const std::uint32_t taken = chunk_size(c);
        const std::uint32_t rest = taken - n;
        const int rest_class = size_class(rest);
        // The chunk before c is smaller than the rest when the head of the rest's class names c
        // (no chunk of that class comes first): then its size need not be read.
        if (rest > kPoolRunMaxChunk && (pool.free_heads[rest_class] == c || prev == nullptr ||
                                        chunk_size(prev) < rest)) {
            // The usual cut from the free front of a block: the rest is still larger than the
            // chunk before it and smaller than the one after, so it keeps its place in the
            // chain. Only the heads above its new class that named it move on to its successor,
            // which is where taking it off the chain and putting the rest back would leave them.
            for (int h = size_class(taken); h > rest_class && pool.free_heads[h] == c; --h)
                pool.free_heads[h] = next;
            return cut_tail(c, taken, n, zero);
        }
        if (taken <= kPoolRunMaxChunk && rest >= kPoolMinChunk &&
            (prev == nullptr || chunk_size(prev) < rest)) {
            // A cut from a chunk of a run whose rest is still larger than the chunk before it: the
            // rest keeps the chunk's place in the chain, moves to its own run, and the heads
            // above its class that named the chunk move on to its successor, as taking the chunk
            // off the chain and putting the rest back would leave them.
            set_run(pool, static_cast<int>(taken / 8),
                    next != nullptr && chunk_size(next) == taken ? next : nullptr);
            set_run(pool, static_cast<int>(rest / 8), c);
            for (int h = size_class(taken); h > rest_class && pool.free_heads[h] == c; --h)
                pool.free_heads[h] = next;
            return cut_tail(c, taken, n, zero);
        }
        if (taken <= kPoolRunMaxChunk)
            set_run(pool, static_cast<int>(taken / 8),
                    next != nullptr && chunk_size(next) == taken ? next : nullptr);
        if (prev != nullptr) set_chunk_next(prev, next);
        if (next != nullptr) set_chunk_prev(next, prev);
        if (next == nullptr) pool.free_tail = prev;
        for (int j = i; j >= 0 && pool.free_heads[j] == c; --j) pool.free_heads[j] = next;
        for (int j = i + 1; j < kPoolSizeClasses && pool.free_heads[j] == c; ++j)
            pool.free_heads[j] = next;
        mark = free_mark(c);
    } else {
        const std::uint64_t units =
            (static_cast<std::uint64_t>(n) + kBlockOverhead + kPoolBlockUnit - 1) / kPoolBlockUnit;
        const std::uint64_t size = units * kPoolBlockUnit;
        bool stale = false;
        void* mem = system_alloc(size, true, kBlockMagic,
                                 next_serial.fetch_add(1, std::memory_order_relaxed), &stale);
        if (mem == nullptr) return nullptr;
        auto* b = static_cast<PoolBlock*>(mem);
        b->next = pool.first_block;
        b->prev = nullptr;
        if (pool.first_block != nullptr) pool.first_block->prev = b;
        pool.first_block = b;
        c = reinterpret_cast<PoolChunk*>(reinterpret_cast<char*>(b) + kChunkAreaOffset);
        set_chunk_size(c, static_cast<std::uint32_t>(size - kBlockOverhead));
        mark = stale ? kFreeStale : kFreeZero;
        if (size - kBlockOverhead - n < kPoolMinChunk) {
            // The whole data area is the caller's: no link or mark was written into it.
            if (stale) std::memset(payload_of(c), 0, chunk_size(c) - 4);
            zero = true;
            return c;
        }
        set_free_mark(c, mark);
    }

    const std::uint32_t have = chunk_size(c);
    if (have - n >= kPoolMinChunk) {
        // The front part stays free; the caller gets the last n bytes.
        PoolChunk* tail = cut_tail(c, have, n, zero);
        insert_free(pool, c);
        return tail;
    }
    // The whole chunk is handed out: its first payload bytes held the free-chain links.
    if (mark == kFreeStale) std::memset(payload_of(c), 0, have - 4);
    zero = mark == kFreeStale;
    return c;
}

// The usual request, in a few steps: a chunk of `size` bytes (at most kPoolRunMaxChunk) cut from
// the tail of the free front of a block (the first chunk above the runs) when no run of `size`
// bytes or more holds a free chunk and the front keeps more than kPoolRunMaxChunk bytes of its
// own size class. The front then keeps its place in the chain and every head that named it, as
// pool_take would leave them. Null, with nothing changed, in any other case; else the chunk
// with the front's mark in `mark` (its payload not yet cleared).
inline PoolChunk* cut_front(MemoryPool& pool, std::uint32_t size, std::uint32_t& mark) {
    if (any_run_from(pool, static_cast<int>(size / 8))) return nullptr;
    PoolChunk* c = pool.free_heads[kClassAboveRuns];
    if (c == nullptr) return nullptr;
    // The front is of the class above the runs or larger: at least kPoolRunMaxChunk bytes.
    const std::uint32_t taken = chunk_size(c);
    const std::uint32_t rest = taken - size;
    // The rest is of the front's class when both sizes have the same highest bit.
    if (rest <= kPoolRunMaxChunk || (taken ^ rest) > rest) return nullptr;
    set_chunk_size(c, rest);
    mark = free_mark(c);
    auto* tail = reinterpret_cast<PoolChunk*>(bytes(c) + rest);
    set_chunk_size(tail, size);
    return tail;
}

// Chunk size of a request of n bytes that cut_front may serve, or 0 for a larger request.
// The sizes are chunk_for's.
inline std::uint32_t front_chunk_for(std::uint32_t n) {
    if (n > kPoolRunMaxChunk - 4) return 0;
    const std::uint32_t s = (n + 4 + kChunkGranule - 1) & ~(kChunkGranule - 1);
    return s < kPoolMinChunk ? kPoolMinChunk : s;
}

// pool_alloc and pool_alloc_zeroed where cut_front does not serve the request.
[[gnu::noinline]] void* alloc_slow(MemoryPool& pool, std::uint32_t n, bool zeroed) {
    const std::uint32_t size = chunk_for(n, kPoolMinChunk);
    if (size == 0) return nullptr;
    bool zero = false;
    PoolChunk* c = pool_take(pool, size, zero);
    if (c == nullptr) return nullptr;
    if (zeroed && !zero) std::memset(payload_of(c), 0, n);
    return payload_of(c);
}

}  // namespace

void* pool_alloc(MemoryPool& pool, std::uint32_t n) {
    std::uint32_t mark;
    const std::uint32_t size = front_chunk_for(n);
    PoolChunk* c = size != 0 && pool_state.front_cut ? cut_front(pool, size, mark) : nullptr;
    if (c == nullptr) return alloc_slow(pool, n, false);
    // A chunk cut from the stale front of a reused block reads zero like one from a new block.
    if (mark == kFreeStale) clear_bytes(payload_of(c), size - 4);
    return payload_of(c);
}

void* pool_alloc_zeroed(MemoryPool& pool, std::uint32_t n) {
    std::uint32_t mark;
    const std::uint32_t size = front_chunk_for(n);
    PoolChunk* c = size != 0 && pool_state.front_cut ? cut_front(pool, size, mark) : nullptr;
    if (c == nullptr) return alloc_slow(pool, n, true);
    if (mark != kFreeZero) clear_bytes(payload_of(c), mark == kFreeStale ? size - 4 : n);
    return payload_of(c);
}

void* pool_alloc_checked(MemoryPool& pool, std::uint32_t n) {
    void* p = pool_alloc(pool, n);
    if (p == nullptr) raise_engine_error(kErrInsufficientMemory);
    return p;
}

void* pool_alloc_raw(MemoryPool& pool, std::uint32_t n) {
    const std::uint32_t size = chunk_for(n, kChunkGranule);
    if (size == 0) return nullptr;
    bool zero = false;
    PoolChunk* c = pool_take(pool, size, zero);
    return c != nullptr ? payload_of(c) : nullptr;
}

void pool_free(MemoryPool& pool, void* p) {
    if (p == nullptr) return;
    set_free_mark(chunk_of(p), kFreeOldBytes);
    insert_free(pool, chunk_of(p));
}

bool pool_realloc(MemoryPool& pool, void*& p, std::uint32_t n) {
    void* fresh = pool_alloc(pool, n);
    if (fresh == nullptr) return false;
    if (p != nullptr) {
        const std::uint32_t old_payload = chunk_size(chunk_of(p)) - 4;
        std::memcpy(fresh, p, n < old_payload ? n : old_payload);
        pool_free(pool, p);
    }
    p = fresh;
    return true;
}

std::uint32_t pool_chunk_size(const void* payload) { return chunk_size(chunk_of(payload)); }

namespace {

// Empties the free chain's tables of a pool or a checkpoint and marks no checkpoint valid.
template <typename Tables>
void clear_free_tables(Tables& t) {
    for (PoolChunk*& head : t.free_heads) head = nullptr;
    t.free_tail = nullptr;
    for (PoolChunk*& run : t.size_runs) run = nullptr;
    for (std::uint64_t& bits : t.run_bits) bits = 0;
    t.flags &= ~kPoolCheckpointValid;
}

}  // namespace

void pool_release_all(MemoryPool& pool) {
    PoolBlock* b = pool.first_block;
    while (b != nullptr) {
        PoolBlock* next = b->next;
        block_size_or_die(b, kFatalReleaseHandle);
        system_free(b);
        b = next;
    }
    pool.first_block = nullptr;
    clear_free_tables(pool);
}

void pool_release_all(PoolCheckpoint& checkpoint) {
    PoolShadow* s = checkpoint.first_shadow;
    while (s != nullptr) {
        PoolShadow* next = header(s)->next;
        free_shadow(s, kFatalReleaseHandle);
        s = next;
    }
    checkpoint.first_shadow = nullptr;
    clear_free_tables(checkpoint);
}

std::uint32_t pool_bytes_used(const MemoryPool& pool) {
    std::uint32_t used = 0;
    for (const PoolBlock* b = pool.first_block; b != nullptr; b = b->next) {
        const SystemPrefix* prefix = system_prefix(b, kBlockMagic);
        if (prefix != nullptr) used += static_cast<std::uint32_t>(prefix->size);
    }
    for (PoolChunk* c = pool.free_heads[0]; c != nullptr; c = chunk_next(c)) used -= chunk_size(c);
    return used;
}

void* pool_new_block(PoolBlock*& list, std::uint32_t count, std::uint32_t size) {
    // Computed in 64 bits: a product that does not fit a block size is refused
    // rather than wrapped to a smaller block.
    const std::uint64_t total = static_cast<std::uint64_t>(count) * size + kPoolBlockHeader;
    if (total > 0xFFFFFFFFu) return nullptr;
    void* mem =
        system_alloc(total, true, kBlockMagic, next_serial.fetch_add(1, std::memory_order_relaxed));
    if (mem == nullptr) return nullptr;
    auto* b = static_cast<PoolBlock*>(mem);
    b->next = list;
    b->prev = nullptr;
    if (list != nullptr) list->prev = b;
    list = b;
    return block_data(b);
}

void pool_free_block(PoolBlock*& list, void* p) {
    auto* b = reinterpret_cast<PoolBlock*>(static_cast<char*>(p) - kPoolBlockHeader);
    block_size_or_die(b, kFatalFreeBlockHandle);
    if (b->prev != nullptr) {
        b->prev->next = b->next;
    } else {
        list = b->next;
    }
    if (b->next != nullptr) b->next->prev = b->prev;
    system_free(b);
}

bool pool_checkpoint(MemoryPool& pool, PoolCheckpoint& checkpoint) {
    checkpoint.flags &= ~kPoolCheckpointValid;
    std::memcpy(checkpoint.free_heads, pool.free_heads, sizeof pool.free_heads);
    checkpoint.free_tail = pool.free_tail;
    std::memcpy(checkpoint.size_runs, pool.size_runs, sizeof pool.size_runs);
    std::memcpy(checkpoint.run_bits, pool.run_bits, sizeof pool.run_bits);

    // Shadows in front of the one that mirrors the pool's first block mirror
    // blocks that are gone; when none mirrors it, the pool gained blocks and
    // every block is copied afresh.
    PoolShadow* keep = checkpoint.first_shadow;
    while (keep != nullptr && !shadow_mirrors(keep, pool.first_block)) keep = header(keep)->next;
    for (PoolShadow* s = checkpoint.first_shadow; s != keep;) {
        PoolShadow* next = header(s)->next;
        free_shadow(s, kFatalCheckpointStaleHandle);
        s = next;
    }
    checkpoint.first_shadow = keep;

    PoolShadow** link = &checkpoint.first_shadow;
    bool mirrored = false;
    for (PoolBlock* b = pool.first_block; b != nullptr; b = b->next) {
        const std::uint64_t size = block_size_or_die(b, kFatalCheckpointHandle);
        PoolShadow* s = *link;
        if (shadow_mirrors(s, b)) {
            mirrored = true;
        } else {
            if (mirrored) fatal_internal_error(kFatalCheckpointGap);
            const SystemPrefix* bp = system_prefix(b, kBlockMagic);
            void* mem = system_alloc(size, false, kShadowMagic, bp->serial);
            if (mem == nullptr) {
                // A partial shadow list would not match the pool later: drop it.
                pool_release_all(checkpoint);
                return false;
            }
            s = static_cast<PoolShadow*>(mem);
            header(s)->next = nullptr;
            header(s)->mirror = b;
            *link = s;
        }
        std::memcpy(shadow_data(s), block_data(b), size - kPoolBlockHeader);
        link = &header(s)->next;
    }
    if (*link != nullptr) fatal_internal_error(kFatalCheckpointLeftover);

    checkpoint.flags |= kPoolCheckpointValid;
    return true;
}

void pool_rollback(MemoryPool& pool, PoolCheckpoint& checkpoint) {
    std::memcpy(pool.free_heads, checkpoint.free_heads, sizeof pool.free_heads);
    pool.free_tail = checkpoint.free_tail;
    std::memcpy(pool.size_runs, checkpoint.size_runs, sizeof pool.size_runs);
    std::memcpy(pool.run_bits, checkpoint.run_bits, sizeof pool.run_bits);

    PoolShadow* s = checkpoint.first_shadow;
    bool mirrored = false;
    PoolBlock* b = pool.first_block;
    while (b != nullptr) {
        const std::uint64_t size = block_size_or_die(b, kFatalRollbackHandle);
        PoolBlock* next = b->next;
        if (shadow_mirrors(s, b)) {
            mirrored = true;
            std::memcpy(block_data(b), shadow_data(s), size - kPoolBlockHeader);
            s = header(s)->next;
        } else {
            if (mirrored) fatal_internal_error(kFatalRollbackGap);
            // Obtained after the checkpoint: it is at the front of the list.
            pool.first_block = next;
            if (next != nullptr) next->prev = nullptr;
            system_free(b);
        }
        b = next;
    }
    if (s != nullptr) fatal_internal_error(kFatalRollbackLeftover);

    checkpoint.flags &= ~kPoolCheckpointValid;
}

std::uint64_t pool_fill_ahead(std::uint64_t bytes, const std::atomic<bool>& stop) {
    if (kBlockCacheBytes == 0) return 0;
    BlockCache& cache = block_cache();
    // What the cache already holds counts: a process that took and gave back much memory
    // before (a server on its second range) needs little or nothing new, and filling more
    // would only take a core from the work it runs beside.
    std::uint64_t made = 0;
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        for (const auto& [size, bases] : cache.by_size) made += size * bases.size();
        if (cache.region_next != nullptr) made += static_cast<std::uint64_t>(cache.region_end - cache.region_next);
        for (std::size_t i = cache.ready_taken; i < cache.ready.size(); ++i)
            made += static_cast<std::uint64_t>(cache.ready[i].end - cache.ready[i].region);
    }
    while (made < bytes && !stop.load(std::memory_order_relaxed)) {
        std::uint64_t size;
        {
            std::lock_guard<std::mutex> guard(cache.lock);
            size = cache.next_region;
            if (cache.mapped + size > kBlockCacheBytes) break;
            cache.mapped += size;
            if (cache.next_region < kLargestRegion) cache.next_region *= 2;
        }
        char* region = system_map(size);
        if (region == nullptr) {
            std::lock_guard<std::mutex> guard(cache.lock);
            cache.mapped -= size;
            break;
        }
        // Filled outside the lock, so that the blocks taken meanwhile do not wait; a stop
        // leaves the rest to be filled as blocks are cut from it.
        std::uint64_t filled = 0;
        for (; filled < size && !stop.load(std::memory_order_relaxed); filled += kRegionStep)
            system_fill(region + filled, kRegionStep);
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.ready.push_back({region, region + filled, region + size});
        made += size;
    }
    return made;
}

}  // namespace jov
