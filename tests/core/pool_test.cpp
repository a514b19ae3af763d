#include "core/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/pool_ahead.h"

namespace jov {
namespace {

// Bytes of each block that no chunk can use (header and alignment words).
constexpr std::uint32_t kBlockOverhead = 24;

int block_count(const MemoryPool& pool) {
    int n = 0;
    for (const PoolBlock* b = pool.first_block; b != nullptr; b = b->next) ++n;
    return n;
}

std::vector<const PoolBlock*> blocks_of(const PoolBlock* list) {
    std::vector<const PoolBlock*> out;
    for (const PoolBlock* b = list; b != nullptr; b = b->next) out.push_back(b);
    return out;
}

// The back links must mirror the forward links, with a null prev at the front.
bool links_consistent(const PoolBlock* list) {
    const PoolBlock* prev = nullptr;
    for (const PoolBlock* b = list; b != nullptr; b = b->next) {
        if (b->prev != prev) return false;
        prev = b;
    }
    return true;
}

void fill(void* p, std::uint32_t n, unsigned char seed) {
    auto* bytes = static_cast<unsigned char*>(p);
    for (std::uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* p, std::uint32_t n, unsigned char seed) {
    auto* bytes = static_cast<const unsigned char*>(p);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
    }
    return true;
}

bool aligned8(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 8 == 0; }

bool all_zero(const void* p, std::uint32_t n) {
    auto* bytes = static_cast<const unsigned char*>(p);
    return std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

// Free-chain fields of a chunk (addressed by its size word): next at offset 4, prev at 12.
std::uint32_t size_at(const char* chunk) {
    std::uint32_t s;
    std::memcpy(&s, chunk, sizeof s);
    return s;
}
char* link_at(const char* chunk, int offset) {
    char* p;
    std::memcpy(&p, chunk + offset, sizeof p);
    return p;
}

// The pool's free chain must be exactly `chunks`, in that order (smallest first, among equal
// sizes the one freed last first), and every entry into it must agree: head k names the first
// chunk of size class k or more (class floor(log2(size / 4)), at most 29), run j the first chunk
// of 8 j bytes with its bit set, and the tail the last chunk.
void expect_free_chain(const MemoryPool& pool, const std::vector<char*>& chunks) {
    std::vector<char*> chain;
    const char* prev = nullptr;
    for (char* c = reinterpret_cast<char*>(pool.free_heads[0]); c != nullptr && chain.size() <= chunks.size();
         c = link_at(c, 4)) {
        EXPECT_EQ(link_at(c, 12), prev) << "back link of chunk " << chain.size();
        chain.push_back(c);
        prev = c;
    }
    ASSERT_EQ(chain, chunks);
    EXPECT_EQ(reinterpret_cast<char*>(pool.free_tail), chunks.empty() ? nullptr : chunks.back());
    std::vector<char*> heads(kPoolSizeClasses, nullptr);
    std::vector<char*> runs(kPoolSizeRuns, nullptr);
    for (char* c : chunks) {
        const std::uint32_t size = size_at(c);
        int size_class = 0;
        while (size_class < kPoolSizeClasses - 1 && (std::uint64_t{4} << (size_class + 1)) <= size)
            ++size_class;
        for (int k = 0; k <= size_class; ++k)
            if (heads[k] == nullptr) heads[k] = c;
        if (size % 8 == 0 && size / 8 < runs.size() && runs[size / 8] == nullptr) runs[size / 8] = c;
    }
    for (int k = 0; k < kPoolSizeClasses; ++k)
        EXPECT_EQ(reinterpret_cast<char*>(pool.free_heads[k]), heads[k]) << "head " << k;
    for (int j = 0; j < kPoolSizeRuns; ++j) {
        EXPECT_EQ(reinterpret_cast<char*>(pool.size_runs[j]), runs[j]) << "run " << j;
        EXPECT_EQ((pool.run_bits[j / 64] >> (j % 64)) & 1, runs[j] != nullptr ? 1u : 0u)
            << "run " << j;
    }
}

// Releases the pool and its checkpoint however a test ends.
struct PoolFixture : ::testing::Test {
    MemoryPool pool;
    PoolCheckpoint checkpoint;
    void TearDown() override {
        pool_release_all(pool);
        pool_release_all(checkpoint);
    }
};

using PoolAlloc = PoolFixture;

TEST_F(PoolAlloc, FirstRequestOnEmptyPoolGivesChunkSizeBlocksAndBytesUsed) {
    struct Case {
        std::uint32_t request;
        std::uint32_t chunk;       // size of the chunk handed out
        std::uint32_t block_size;  // the one system block taken
        bool split;                // a free rest stays in front of the chunk
    };
    const Case cases[] = {
        {0, 24, 32768, true},
        {16, 24, 32768, true},
        {20, 24, 32768, true},
        {21, 32, 32768, true},
        {100, 104, 32768, true},
        {101, 112, 32768, true},
        {32722, 32744, 32768, false},  // rest of 16 bytes is too small to split off
        {32740, 32744, 32768, false},  // exactly the chunk area of a 32 KB block
        {32741, 32752, 65536, true},   // one byte more takes a 64 KB block
        {1u << 20, (1u << 20) + 8, 33 * 32768, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        pool_release_all(pool);
        EXPECT_EQ(pool_bytes_used(pool), 0u);
        void* p = pool_alloc(pool, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned8(p));
        EXPECT_EQ(pool_chunk_size(p), c.chunk);
        EXPECT_EQ(block_count(pool), 1);
        const std::uint32_t rest = c.block_size - kBlockOverhead - c.chunk;
        EXPECT_EQ(pool_bytes_used(pool), c.split ? c.block_size - rest : c.block_size);
        // The chunk is cut from the end of the block: the payload reaches its last data word.
        EXPECT_EQ(static_cast<char*>(p) + c.chunk - 4,
                  reinterpret_cast<char*>(pool.first_block) + c.block_size - 4);
        // A fresh block is zero-filled.
        const std::vector<char> zero(c.request + 1, 0);
        EXPECT_EQ(std::memcmp(p, zero.data(), c.request), 0);
    }
}

TEST_F(PoolAlloc, FreedChunkIsReusedBestFitAndNeverMerged) {
    void* a = pool_alloc(pool, 40);   // 48-byte chunk
    void* b = pool_alloc(pool, 40);   // its neighbour in front
    void* c = pool_alloc(pool, 60);   // 64
    void* d = pool_alloc(pool, 120);  // 128
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(static_cast<char*>(b) + 48, static_cast<char*>(a));

    pool_free(pool, d);
    pool_free(pool, c);
    pool_free(pool, a);
    pool_free(pool, b);
    const std::uint32_t used = pool_bytes_used(pool);

    // The smallest free chunk that fits, and among equal sizes the one freed last.
    EXPECT_EQ(pool_alloc(pool, 44), b);
    EXPECT_EQ(pool_alloc(pool, 36), a);
    EXPECT_EQ(pool_alloc(pool, 50), c);
    // The two freed 48-byte neighbours were never joined into one 96-byte chunk.
    pool_free(pool, a);
    pool_free(pool, b);
    void* e = pool_alloc(pool, 88);  // a 96-byte chunk
    EXPECT_NE(e, b);
    EXPECT_NE(e, a);
    EXPECT_EQ(pool_bytes_used(pool), used + 64 + 96);
}

TEST_F(PoolAlloc, RandomAllocFreeKeepsChunksDisjointAndCountsExact) {
    struct Live {
        void* p;
        std::uint32_t n;
        unsigned char seed;
    };
    std::mt19937 rng(12345);
    std::vector<Live> live;
    const std::uint32_t sizes[] = {1, 8, 16, 17, 40, 100, 300, 1000, 5000, 40000};
    for (int step = 0; step < 4000; ++step) {
        if (!live.empty() && rng() % 3 == 0) {
            const std::size_t i = rng() % live.size();
            ASSERT_TRUE(holds(live[i].p, live[i].n, live[i].seed));
            pool_free(pool, live[i].p);
            live.erase(live.begin() + static_cast<long>(i));
        } else {
            const std::uint32_t n = sizes[rng() % std::size(sizes)] + rng() % 13;
            void* p = pool_alloc(pool, n);
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(aligned8(p));
            ASSERT_GE(pool_chunk_size(p), n + 4);
            const auto seed = static_cast<unsigned char>(step);
            fill(p, n, seed);
            live.push_back({p, n, seed});
        }
    }
    std::uint64_t live_bytes = 0;
    for (const Live& l : live) {
        EXPECT_TRUE(holds(l.p, l.n, l.seed));
        live_bytes += pool_chunk_size(l.p);
    }
    // Used bytes are exactly the chunks handed out plus the fixed words of each block.
    EXPECT_EQ(pool_bytes_used(pool),
              live_bytes + std::uint64_t{kBlockOverhead} * block_count(pool));
}

// Every request is served by the chunk a plain model of the free chain picks: the smallest free
// chunk that fits, among equal sizes the one freed last, and a fresh block when none fits; the
// rest of a split chunk is free again. Sizes on both sides of the exact-size runs, with a
// checkpoint and a roll-back in the middle that must give the same choices again. The plain
// and the zeroed requests take turns: both choose alike, and the zeroed ones read zero.
TEST_F(PoolAlloc, EveryRequestTakesTheChunkABestFitModelPicks) {
    struct Free {
        char* chunk;
        std::uint32_t size;
        std::uint64_t order;  // when it was freed
    };
    std::vector<Free> model;  // the free chunks the pool should hold
    std::uint64_t clock = 0;
    auto expected = [&](std::uint32_t chunk) -> char* {
        const Free* best = nullptr;
        for (const Free& f : model)
            if (f.size >= chunk &&
                (!best || f.size < best->size || (f.size == best->size && f.order > best->order)))
                best = &f;
        return best ? best->chunk : nullptr;
    };
    auto chunk_for = [](std::uint32_t n) { return std::max<std::uint32_t>(24, (n + 4 + 7) & ~7u); };
    // Takes n bytes and follows the pool's choice in the model.
    auto take = [&](std::uint32_t n) -> void* {
        const std::uint32_t want = chunk_for(n);
        char* pick = expected(want);
        const int blocks = block_count(pool);
        const int kind = static_cast<int>(clock % 2);
        void* p = kind == 0 ? pool_alloc(pool, n) : pool_alloc_zeroed(pool, n);
        EXPECT_NE(p, nullptr);
        if (p != nullptr && kind == 1) {
            EXPECT_TRUE(all_zero(p, n)) << n;
        }
        // Written all over, so that a chunk freed and taken again holds old bytes.
        if (p != nullptr) fill(p, n, static_cast<unsigned char>(clock));
        char* got = static_cast<char*>(p) - 4;
        if (pick == nullptr) {
            // A fresh block: its whole data area was one chunk, the caller has the end of it.
            EXPECT_EQ(block_count(pool), blocks + 1);
            char* area = reinterpret_cast<char*>(pool.first_block) + 20;
            const auto whole = static_cast<std::uint32_t>(got + pool_chunk_size(p) - area);
            if (whole - pool_chunk_size(p) >= 24)
                model.push_back({area, whole - pool_chunk_size(p), ++clock});
            return p;
        }
        EXPECT_EQ(block_count(pool), blocks);
        auto at = std::find_if(model.begin(), model.end(), [&](const Free& f) { return f.chunk == pick; });
        const Free f = *at;
        model.erase(at);
        if (f.size - want >= 24) {
            EXPECT_EQ(got, f.chunk + (f.size - want));
            model.push_back({f.chunk, f.size - want, ++clock});
        } else {
            EXPECT_EQ(got, f.chunk);
        }
        return p;
    };
    auto give_back = [&](void* p) {
        model.push_back({static_cast<char*>(p) - 4, pool_chunk_size(p), ++clock});
        pool_free(pool, p);
    };
    // The chain itself, entries included, is the model's chunks by size, the last freed first.
    auto expect_chain_of_model = [&]() {
        std::vector<Free> sorted = model;
        std::sort(sorted.begin(), sorted.end(), [](const Free& a, const Free& b) {
            return a.size != b.size ? a.size < b.size : a.order > b.order;
        });
        std::vector<char*> chunks;
        for (const Free& f : sorted) chunks.push_back(f.chunk);
        expect_free_chain(pool, chunks);
    };

    std::mt19937 rng(77);
    const std::uint32_t bases[] = {1, 20, 44, 100, 180, 450, 700, 1000, 1016, 1020, 1030, 3000, 20000};
    std::vector<void*> live;
    auto steps = [&](int count, std::vector<void*>& taken) {
        for (int step = 0; step < count && !::testing::Test::HasFailure(); ++step) {
            if (!live.empty() && rng() % 5 < 2) {
                const std::size_t i = rng() % live.size();
                give_back(live[i]);
                live.erase(live.begin() + static_cast<long>(i));
            } else {
                void* p = take(bases[rng() % std::size(bases)] + rng() % 24);
                live.push_back(p);
                taken.push_back(p);
            }
            expect_chain_of_model();
        }
    };
    std::vector<void*> before;
    steps(3000, before);
    ASSERT_TRUE(pool_checkpoint(pool, checkpoint));
    const std::vector<Free> model_at_checkpoint = model;
    const std::vector<void*> live_at_checkpoint = live;
    const std::uint64_t clock_at_checkpoint = clock;
    const auto rng_at_checkpoint = rng;
    std::vector<void*> first;
    steps(1500, first);
    // The blocks made after the checkpoint went back to the system and were made anew, wherever
    // the system put them: the same chunks are the same blocks, counted from the oldest, at the
    // same offsets.
    auto places = [&](const std::vector<void*>& chunks) {
        std::vector<const PoolBlock*> blocks;
        for (const PoolBlock* b = pool.first_block; b != nullptr; b = b->next) blocks.push_back(b);
        std::vector<std::pair<std::size_t, std::ptrdiff_t>> out;
        for (void* p : chunks) {
            const char* c = static_cast<const char*>(p);
            // The chunk lies in the block that starts last below it.
            std::size_t oldest = 0;
            const char* in = nullptr;
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                const char* start = reinterpret_cast<const char*>(blocks[k]);
                if (start < c && (!in || start > in)) {
                    in = start;
                    oldest = blocks.size() - 1 - k;
                }
            }
            out.emplace_back(oldest, in ? c - in : -1);
        }
        return out;
    };
    const auto first_places = places(first);
    pool_rollback(pool, checkpoint);
    model = model_at_checkpoint;
    live = live_at_checkpoint;
    clock = clock_at_checkpoint;
    rng = rng_at_checkpoint;
    std::vector<void*> again;
    steps(1500, again);
    EXPECT_EQ(places(again), first_places);
}

// A chunk larger than every free one goes to the end of the free chain, and taking the last
// chunk shortens it: chunks freed in any order of size are all found again, each by the
// request that fits it best, without new blocks.
// The quick cut from a block's free front and the general search give the same chunks and
// leave the same free chain: one random run of requests and frees in a pool with the cut and
// in one without, chunk by chunk at the same offsets in their single blocks.
TEST_F(PoolAlloc, FrontCutTakesTheChunksTheGeneralSearchTakes) {
    struct Step {
        std::ptrdiff_t offset;
        std::uint32_t size;
        bool zero;
    };
    const auto trace = [](MemoryPool& p, bool front_cut) {
        const bool saved = pool_state.front_cut;
        pool_state.front_cut = front_cut;
        std::mt19937 rng(7);
        std::vector<Step> steps;
        std::vector<void*> live;
        const char* base = nullptr;
        for (int i = 0; i < 600; ++i) {
            if (!live.empty() && rng() % 3 == 0) {
                const std::size_t k = rng() % live.size();
                pool_free(p, live[k]);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
                continue;
            }
            const std::uint32_t n = 1 + rng() % 120;
            const bool zeroed = rng() % 2 == 0;
            void* q = zeroed ? pool_alloc_zeroed(p, n) : pool_alloc(p, n);
            if (base == nullptr) base = static_cast<const char*>(q);
            steps.push_back({static_cast<const char*>(q) - base, pool_chunk_size(q),
                             zeroed && all_zero(q, n)});
            std::memset(q, 0xA5, n);
            live.push_back(q);
        }
        pool_state.front_cut = saved;
        return steps;
    };
    MemoryPool other;
    const std::vector<Step> cut = trace(pool, true);
    const std::vector<Step> general = trace(other, false);
    ASSERT_EQ(block_count(pool), 1);
    ASSERT_EQ(block_count(other), 1);
    ASSERT_EQ(cut.size(), general.size());
    for (std::size_t i = 0; i < cut.size(); ++i) {
        EXPECT_EQ(cut[i].offset, general[i].offset) << i;
        EXPECT_EQ(cut[i].size, general[i].size) << i;
        EXPECT_EQ(cut[i].zero, general[i].zero) << i;
    }
    EXPECT_EQ(pool_bytes_used(pool), pool_bytes_used(other));
    const auto at = [](const MemoryPool& p, const PoolChunk* c) {
        return c ? reinterpret_cast<const char*>(c) - reinterpret_cast<const char*>(p.first_block)
                 : -1;
    };
    for (int k = 0; k < kPoolSizeClasses; ++k)
        EXPECT_EQ(at(pool, pool.free_heads[k]), at(other, other.free_heads[k])) << "head " << k;
    for (int j = 0; j < kPoolSizeRuns; ++j)
        EXPECT_EQ(at(pool, pool.size_runs[j]), at(other, other.size_runs[j])) << "run " << j;
    pool_release_all(other);
}

TEST_F(PoolAlloc, ChunksLargerThanAllFreeOnesAreFoundAgainBestFit) {
    const std::uint32_t sizes[] = {40000, 100000, 200000, 70000};
    std::vector<void*> chunks;
    for (std::uint32_t n : sizes) chunks.push_back(pool_alloc(pool, n));
    for (void* p : chunks) ASSERT_NE(p, nullptr);
    const int blocks = block_count(pool);
    const std::uint32_t used = pool_bytes_used(pool);
    const int free_order[][4] = {{0, 2, 1, 3}, {3, 2, 1, 0}, {0, 1, 2, 3}, {2, 0, 3, 1}};
    const int take_order[][4] = {{2, 1, 0, 3}, {0, 1, 2, 3}, {2, 3, 1, 0}, {3, 0, 1, 2}};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        for (int i : free_order[round]) pool_free(pool, chunks[static_cast<std::size_t>(i)]);
        for (int i : take_order[round]) {
            const auto at = static_cast<std::size_t>(i);
            EXPECT_EQ(pool_alloc(pool, sizes[at]), chunks[at]);
        }
        EXPECT_EQ(block_count(pool), blocks);
        EXPECT_EQ(pool_bytes_used(pool), used);
    }
}

// Cutting a request from the free front of a block leaves a rest that lies on the chain as if
// freed just now: in front of a free chunk of its own size, and before or after a free chunk of
// 8 bytes more or less. The next request of that size takes the best fit among the two. Sizes on
// both sides of the largest exact-size run.
TEST_F(PoolAlloc, RestOfACutLiesInFrontOfEqualSizesAndBetweenItsNeighbours) {
    struct Case {
        std::uint32_t other;  // chunk size of the chunk freed before the cut
        int delta;            // the rest of the cut is this much larger than it
    };
    std::vector<Case> cases;
    for (std::uint32_t other : {512u, 1016u, 1024u, 1032u, 2000u})
        for (int delta : {-8, 0, 8}) cases.push_back({other, delta});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.other) + " " + std::to_string(c.delta));
        pool_release_all(pool);
        ASSERT_NE(pool_alloc(pool, 100), nullptr);
        char* rest = reinterpret_cast<char*>(pool.first_block) + 20;  // the block's free front
        void* other = pool_alloc(pool, c.other - 4);
        ASSERT_NE(other, nullptr);
        pool_free(pool, other);
        char* other_chunk = static_cast<char*>(other) - 4;
        const std::uint32_t rest_size = size_at(rest);
        expect_free_chain(pool, {other_chunk, rest});

        const std::uint32_t wanted_rest = c.other + static_cast<std::uint32_t>(c.delta);
        void* cut = pool_alloc(pool, rest_size - wanted_rest - 4);
        ASSERT_EQ(static_cast<char*>(cut) - 4, rest + wanted_rest);
        ASSERT_EQ(size_at(rest), wanted_rest);
        if (c.delta <= 0)
            expect_free_chain(pool, {rest, other_chunk});
        else
            expect_free_chain(pool, {other_chunk, rest});

        // Best fit: the rest when it is as large as the other chunk (freed later), else the
        // other chunk when the rest is larger, and the other chunk when the rest is too small.
        void* again = pool_alloc(pool, c.other - 4);
        EXPECT_EQ(static_cast<char*>(again) - 4, c.delta == 0 ? rest : other_chunk);
    }
}

TEST_F(PoolAlloc, RequestsBeyondTheMaximumFailWithoutTouchingThePool) {
    struct Case {
        const char* what;
        void* (*alloc)(MemoryPool&, std::uint32_t);
        std::uint32_t request;
    };
    const Case cases[] = {
        {"alloc just over", pool_alloc, 0x3FFFFFED},
        {"alloc of all bits", pool_alloc, 0xFFFFFFFF},
        {"raw just over", pool_alloc_raw, 0x3FFFFFED},
        {"raw of all bits", pool_alloc_raw, 0xFFFFFFFF},
    };
    void* keep = pool_alloc(pool, 10);
    const std::uint32_t used = pool_bytes_used(pool);
    PoolBlock* const first = pool.first_block;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.alloc(pool, c.request), nullptr);
        EXPECT_EQ(pool_bytes_used(pool), used);
        EXPECT_EQ(pool.first_block, first);
        EXPECT_EQ(block_count(pool), 1);
    }
    // A failed move leaves the payload where it was.
    void* p = keep;
    fill(p, 10, 3);
    EXPECT_FALSE(pool_realloc(pool, p, 0x40000000));
    EXPECT_EQ(p, keep);
    EXPECT_TRUE(holds(p, 10, 3));
    // Blocks whose size does not fit 32 bits are refused, not wrapped.
    PoolBlock* list = nullptr;
    EXPECT_EQ(pool_new_block(list, 0x10000, 0x10000), nullptr);
    EXPECT_EQ(list, nullptr);
}

TEST_F(PoolAlloc, CheckedAllocationRaisesInsufficientMemory) {
    const int saved_batch = error_state.batch_mode;
    error_state.batch_mode = 1;
    JovError thrown(kErrNone, "nothing thrown", false);
    try {
        pool_alloc_checked(pool, 0x3FFFFFF0);
    } catch (const JovError& error) {
        thrown = error;
    }
    error_state.batch_mode = saved_batch;
    EXPECT_EQ(thrown.code(), kErrInsufficientMemory);
    EXPECT_EQ(thrown.text(), "Insufficient memory.");
    EXPECT_EQ(pool.first_block, nullptr);
}

TEST_F(PoolAlloc, RawChunksHaveNoMinimumAndStayAligned) {
    void* anchor = pool_alloc(pool, 0);
    const std::uint32_t base = pool_bytes_used(pool);
    const struct {
        std::uint32_t request;
        std::uint32_t taken;
    } cases[] = {{1, 8}, {4, 8}, {5, 16}, {12, 16}, {13, 24}, {100, 104}};
    std::uint32_t expected = base;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        void* p = pool_alloc_raw(pool, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(aligned8(p));
        expected += c.taken;
        EXPECT_EQ(pool_bytes_used(pool), expected);
    }
    EXPECT_NE(anchor, nullptr);
}

TEST_F(PoolAlloc, ReallocCopiesTheSmallerOfOldChunkAndNewSize) {
    struct Case {
        std::uint32_t first;   // first request on an empty pool
        std::uint32_t second;  // new size
        std::uint32_t kept;    // bytes of the old payload that must arrive
    };
    const Case cases[] = {
        {40, 400, 44},          // growing copies the whole old payload (48-byte chunk)
        {400, 40, 40},          // shrinking copies the new size
        {32722, 40000, 32740},  // unsplit rest: the larger chunk is copied whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        pool_release_all(pool);
        void* p = pool_alloc(pool, c.first);
        ASSERT_NE(p, nullptr);
        const std::uint32_t old_payload = pool_chunk_size(p) - 4;
        fill(p, old_payload, 9);
        void* old = p;
        const std::uint32_t used_before = pool_bytes_used(pool);
        const int blocks_before = block_count(pool);
        ASSERT_TRUE(pool_realloc(pool, p, c.second));
        EXPECT_NE(p, old);
        EXPECT_GE(pool_chunk_size(p), c.second + 4);
        EXPECT_TRUE(holds(p, c.kept, 9));
        // The old chunk went back: it is the one a same-sized request gets next.
        const std::uint32_t new_blocks =
            static_cast<std::uint32_t>(block_count(pool) - blocks_before);
        EXPECT_EQ(pool_bytes_used(pool), used_before - (old_payload + 4) + pool_chunk_size(p) +
                                             new_blocks * kBlockOverhead);
        EXPECT_EQ(pool_alloc(pool, old_payload), old);
    }
}

using PoolBlocks = PoolFixture;

TEST_F(PoolBlocks, NewBlockIsZeroCountedAndUnlinksFromAnyPlace) {
    for (int victim = 0; victim < 3; ++victim) {
        SCOPED_TRACE(victim);
        pool_release_all(pool);
        void* data[3];
        for (int i = 0; i < 3; ++i) {
            data[i] = pool_new_block(pool.first_block, 10 + i, 8);
            ASSERT_NE(data[i], nullptr);
            EXPECT_TRUE(aligned8(data[i]));
            const std::vector<char> zero(80 + 8 * i, 0);
            EXPECT_EQ(std::memcmp(data[i], zero.data(), zero.size()), 0);
        }
        EXPECT_EQ(pool_bytes_used(pool), (80 + 16) + (88 + 16) + (96 + 16));
        const std::vector<const PoolBlock*> before = blocks_of(pool.first_block);  // newest first

        pool_free_block(pool.first_block, data[victim]);

        std::vector<const PoolBlock*> expected = before;
        expected.erase(expected.begin() + (2 - victim));
        EXPECT_EQ(blocks_of(pool.first_block), expected);
        EXPECT_TRUE(links_consistent(pool.first_block));
        EXPECT_EQ(pool_bytes_used(pool), 80u + 88u + 96u + 48u - (80u + 8u * victim + 16u));
    }
}

// Blocks given back are kept for reuse; whatever a block held before, a chunk cut from a block the
// pool takes afresh, and a new array block, read zero throughout.
TEST_F(PoolBlocks, BlocksTakenAgainAfterReleaseAreZero) {
    // Payloads that take a whole block of one and of two 32 KB units.
    for (const std::uint32_t whole : {32740u, 32740u + 32768u}) {
        SCOPED_TRACE(whole);
        for (int round = 0; round < 3; ++round) {
            void* p = pool_alloc(pool, whole);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(block_count(pool), 1);
            const std::vector<unsigned char> zero(whole, 0);
            EXPECT_EQ(std::memcmp(p, zero.data(), whole), 0) << "round " << round;
            std::memset(p, 0xAB, whole);
            pool_release_all(pool);
        }
        for (int round = 0; round < 3; ++round) {
            PoolBlock* list = nullptr;
            void* data = pool_new_block(list, whole / 4, 4);
            ASSERT_NE(data, nullptr);
            const std::vector<unsigned char> zero(whole / 4 * 4, 0);
            EXPECT_EQ(std::memcmp(data, zero.data(), zero.size()), 0) << "round " << round;
            std::memset(data, 0xCD, zero.size());
            pool_free_block(list, data);
            EXPECT_EQ(list, nullptr);
        }
    }
    // A block the pool gains after the others went back holds nothing of theirs.
    void* a = pool_alloc(pool, 32740);
    void* b = pool_alloc(pool, 32740);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(a, 0x5A, 32740);
    std::memset(b, 0x5A, 32740);
    pool_release_all(pool);
    MemoryPool other;
    void* c = pool_alloc(other, 32740);
    void* d = pool_alloc(other, 100);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    const std::vector<unsigned char> zero(32740, 0);
    EXPECT_EQ(std::memcmp(c, zero.data(), 32740), 0);
    EXPECT_EQ(std::memcmp(d, zero.data(), 100), 0);
    pool_release_all(other);
}

// pool_alloc_zeroed hands out n zero bytes whatever the memory held: blocks taken again after
// another pool wrote them and gave them back, chunks freed after use, a whole rest whose first
// words held the free chain's links, and memory written after a checkpoint and rolled back.
// pool_alloc keeps its promise that what it cuts from a new block reads zero.
TEST_F(PoolBlocks, ZeroedChunksReadZeroFromReusedFreedAndRolledBackMemory) {
    // Blocks written all over and given back to the process's cache.
    {
        MemoryPool dirty;
        for (int i = 0; i < 12; ++i) {
            void* p = pool_alloc(dirty, 32740);
            ASSERT_NE(p, nullptr);
            std::memset(p, 0xAB, 32740);
        }
        pool_release_all(dirty);
    }
    // A new block: a plain chunk cut from it, then zeroed ones, then its rest as a whole.
    void* plain = pool_alloc(pool, 100);
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(all_zero(plain, 100));
    std::memset(plain, 0xCD, 100);
    const std::uint32_t sizes[] = {1, 16, 17, 40, 100, 333, 1000, 1020, 1030, 4000};
    std::vector<std::pair<void*, std::uint32_t>> held;
    for (std::uint32_t n : sizes) {
        void* p = pool_alloc_zeroed(pool, n);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(all_zero(p, n)) << n;
        std::memset(p, 0xCD, n);
        held.emplace_back(p, n);
    }
    char* front = reinterpret_cast<char*>(pool.first_block) + 20;
    const std::uint32_t rest = size_at(front);
    ASSERT_GE(rest, 64u);
    // A request 8 bytes short of the rest leaves too little to split: the whole rest goes out.
    void* whole = pool_alloc_zeroed(pool, rest - 12);
    ASSERT_EQ(static_cast<char*>(whole), front + 4);
    EXPECT_EQ(pool_chunk_size(whole), rest);
    EXPECT_TRUE(all_zero(whole, rest - 12));
    // Written except where the chain kept its words, given back and asked for again: zero.
    std::memset(static_cast<char*>(whole) + 20, 0xCD, rest - 32);
    pool_free(pool, whole);
    EXPECT_EQ(pool_alloc_zeroed(pool, rest - 12), whole);
    EXPECT_TRUE(all_zero(whole, rest - 12));
    std::memset(whole, 0xCD, rest - 12);

    // Freed chunks come back with their old bytes from pool_alloc and cleared from the zeroed
    // allocation.
    for (auto it = held.rbegin(); it != held.rend(); ++it) pool_free(pool, it->first);
    for (const auto& [p, n] : held) {
        void* again = pool_alloc_zeroed(pool, n);
        EXPECT_EQ(again, p) << n;
        EXPECT_TRUE(all_zero(again, n)) << n;
        std::memset(again, 0xCD, n);
    }
    pool_free(pool, held[4].first);
    void* reused = pool_alloc(pool, held[4].second);
    EXPECT_EQ(reused, held[4].first);
    EXPECT_EQ(static_cast<unsigned char*>(reused)[50], 0xCD);
    // A freed chunk cut in two: the part handed out is cleared.
    pool_free(pool, held[9].first);
    char* cut = static_cast<char*>(pool_alloc_zeroed(pool, 100));
    EXPECT_GT(cut, static_cast<char*>(held[9].first));
    EXPECT_LT(cut, static_cast<char*>(held[9].first) + held[9].second);
    EXPECT_TRUE(all_zero(cut, 100));

    // The whole rest of a block fresh from the system (a size no other pool here takes, so that
    // no cached block serves it) taken by pool_alloc, written except where the chain kept its
    // words, given back and cut again: the part handed out is cleared.
    {
        MemoryPool fresh;
        ASSERT_NE(pool_alloc(fresh, 28 * 32768 + 100), nullptr);
        char* fresh_front = reinterpret_cast<char*>(fresh.first_block) + 20;
        const std::uint32_t fresh_rest = size_at(fresh_front);
        void* all = pool_alloc(fresh, fresh_rest - 12);
        ASSERT_EQ(static_cast<char*>(all), fresh_front + 4);
        EXPECT_TRUE(all_zero(static_cast<char*>(all) + 20, fresh_rest - 32));
        std::memset(static_cast<char*>(all) + 20, 0xCD, fresh_rest - 32);
        pool_free(fresh, all);
        char* part = static_cast<char*>(pool_alloc_zeroed(fresh, 1000));
        EXPECT_GT(part, static_cast<char*>(all));
        EXPECT_TRUE(all_zero(part, 1000));
        pool_release_all(fresh);
    }

    // A block (taken again from the cache: the pool's blocks, just written, go back first),
    // written after a checkpoint and rolled back: cut again, it reads zero.
    pool_release_all(pool);
    void* second = pool_alloc_zeroed(pool, 20000);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(all_zero(second, 20000));
    ASSERT_TRUE(pool_checkpoint(pool, checkpoint));
    std::vector<void*> before;
    for (int i = 0; i < 20; ++i) {
        void* p = pool_alloc_zeroed(pool, 200);
        EXPECT_TRUE(all_zero(p, 200)) << i;
        std::memset(p, 0xEF, 200);
        before.push_back(p);
    }
    pool_rollback(pool, checkpoint);
    for (int i = 0; i < 20; ++i) {
        void* p = pool_alloc(pool, 200);
        EXPECT_EQ(p, before[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(all_zero(p, 200)) << i;
    }
}

// Pools that together hold many megabytes of blocks of one to ten 32 KB units (the smaller ones
// cut from mapped regions, the larger ones from the heap): every block is zero when it arrives,
// no two overlap, and a block given back and taken by another pool is zero again while the
// blocks still held keep their bytes.
TEST_F(PoolBlocks, ManyBlocksOfEverySizeAreDisjointZeroAndKeepTheirBytes) {
    struct Held {
        unsigned char* p;
        std::uint32_t n;
        unsigned char seed;
    };
    auto take = [](MemoryPool& into, std::vector<Held>& held, int count, unsigned char seed) {
        for (int i = 0; i < count; ++i) {
            // Payloads that take a whole block of 1 to 10 units.
            const std::uint32_t n = (1 + i % 10) * 32768u - 28;
            auto* p = static_cast<unsigned char*>(pool_alloc(into, n));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(std::count(p, p + n, 0), static_cast<std::ptrdiff_t>(n)) << i;
            fill(p, n, static_cast<unsigned char>(seed + i));
            held.push_back({p, n, static_cast<unsigned char>(seed + i)});
        }
    };
    auto expect_disjoint_and_kept = [](std::vector<Held> held) {
        std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.p < b.p; });
        for (std::size_t i = 0; i < held.size(); ++i) {
            EXPECT_TRUE(holds(held[i].p, held[i].n, held[i].seed)) << i;
            if (i > 0) {
                EXPECT_LE(held[i - 1].p + held[i - 1].n, held[i].p) << i;
            }
        }
    };
    MemoryPool a;
    MemoryPool b;
    std::vector<Held> held_a;
    std::vector<Held> held_b;
    take(a, held_a, 120, 1);
    take(b, held_b, 120, 101);
    std::vector<Held> all = held_a;
    all.insert(all.end(), held_b.begin(), held_b.end());
    expect_disjoint_and_kept(all);

    pool_release_all(a);
    held_a.clear();
    take(a, held_a, 150, 51);
    all = held_a;
    all.insert(all.end(), held_b.begin(), held_b.end());
    expect_disjoint_and_kept(all);
    pool_release_all(a);
    pool_release_all(b);
}

// Memory filled ahead on another thread while a pool takes blocks, and blocks taken from it
// afterwards: every block reads zero, keeps what is written into it and shares no byte with
// another. A stop set before the filling begins makes nothing.
TEST_F(PoolBlocks, BlocksTakenBesideMemoryFilledAheadAreZeroDisjointAndKept) {
    struct Held {
        unsigned char* p;
        std::uint32_t n;
        unsigned char seed;
    };
    auto take = [](MemoryPool& into, std::vector<Held>& held, int count, unsigned char seed) {
        for (int i = 0; i < count; ++i) {
            // Payloads that take a whole block of 1 to 8 units: the sizes cut from regions.
            const std::uint32_t n = (1 + i % 8) * 32768u - 28;
            auto* p = static_cast<unsigned char*>(pool_alloc(into, n));
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(std::count(p, p + n, 0), static_cast<std::ptrdiff_t>(n)) << i;
            fill(p, n, static_cast<unsigned char>(seed + i));
            held.push_back({p, n, static_cast<unsigned char>(seed + i)});
        }
    };
    std::atomic<bool> stopped{true};
    EXPECT_EQ(pool_fill_ahead(8u << 20, stopped), 0u);

    std::atomic<bool> stop{false};
    constexpr std::uint64_t kAhead = 24ull << 20;
    std::uint64_t made = 0;
    MemoryPool a;
    MemoryPool b;
    std::vector<Held> held;
    {
        std::thread filler([&] { made = pool_fill_ahead(kAhead, stop); });
        take(a, held, 200, 1);
        filler.join();
    }
#if defined(__SANITIZE_ADDRESS__)
    // Sanitizer builds keep no block cache (every block comes from the sanitizer's allocator),
    // so nothing is filled ahead.
    EXPECT_EQ(made, 0u);
#else
    EXPECT_GE(made, kAhead);
#endif
    take(b, held, 200, 77);
    std::sort(held.begin(), held.end(), [](const Held& x, const Held& y) { return x.p < y.p; });
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_TRUE(holds(held[i].p, held[i].n, held[i].seed)) << i;
        if (i > 0) {
            EXPECT_LE(held[i - 1].p + held[i - 1].n, held[i].p) << i;
        }
    }
    pool_release_all(a);
    pool_release_all(b);
}

// The process's mapped memory, by /proc/self/status, in kB (unused where no block cache is kept).
[[maybe_unused]] long mapped_kb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmSize: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// Blocks given back count as memory made ready: a fill-ahead for no more than they hold maps
// nothing, and one for more maps the difference.
TEST_F(PoolBlocks, MemoryFilledAheadCountsTheBlocksGivenBack) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "sanitizer builds keep no block cache";
#else
    MemoryPool p;
    for (int i = 0; i < 64; ++i) ASSERT_NE(pool_alloc(p, 8 * 32768u - 28), nullptr);
    pool_release_all(p);  // 64 blocks of 256 kB, 16 MB, back in the cache
    std::atomic<bool> stop{false};
    const long before = mapped_kb();
    ASSERT_GT(before, 0);
    EXPECT_GE(pool_fill_ahead(12u << 20, stop), 12u << 20);
    EXPECT_EQ(mapped_kb(), before);
    EXPECT_GE(pool_fill_ahead(40u << 20, stop), 40u << 20);
    EXPECT_GT(mapped_kb(), before);
#endif
}

TEST_F(PoolBlocks, MisuseStopsWithTheInternalErrorCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        void (*act)();
        const char* code;
    };
    const Case cases[] = {
        {"free block of a chunk",
         [] {
             MemoryPool p;
             void* chunk = pool_alloc(p, 100);
             pool_free_block(p.first_block, chunk);
         },
         "Internal error code: 4\\."},
        {"roll back a released pool",
         [] {
             MemoryPool p;
             PoolCheckpoint cp;
             pool_alloc(p, 100);
             pool_checkpoint(p, cp);
             pool_release_all(p);
             pool_rollback(p, cp);
         },
         "Internal error code: 127\\."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.act(), ::testing::ExitedWithCode(kFatalExitStatus), c.code);
    }
}

using PoolCheckpoints = PoolFixture;

TEST_F(PoolCheckpoints, RollbackRestoresBlocksContentsCountsAndFreeChain) {
    struct Case {
        const char* what;
        void (*change)(MemoryPool&, std::vector<void*>&);
    };
    const Case cases[] = {
        {"small allocations in the old block",
         [](MemoryPool& p, std::vector<void*>&) {
             for (int i = 0; i < 20; ++i) fill(pool_alloc(p, 30 + i), 30, 0xEE);
         }},
        {"allocations that take new blocks",
         [](MemoryPool& p, std::vector<void*>&) {
             for (int i = 0; i < 5; ++i) fill(pool_alloc(p, 20000), 20000, 0xEE);
             pool_new_block(p.first_block, 100, 100);
         }},
        {"frees and overwrites of old chunks",
         [](MemoryPool& p, std::vector<void*>& old) {
             std::memset(old[0], 0xEE, 50);
             pool_free(p, old[1]);
             pool_free(p, old[2]);
             fill(pool_alloc(p, 50), 50, 0xEE);
         }},
        {"moves of old chunks",
         [](MemoryPool& p, std::vector<void*>& old) {
             void* q = old[3];
             pool_realloc(p, q, 30000);
             fill(q, 30000, 0xEE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pool_release_all(pool);
        std::vector<void*> old;
        for (int i = 0; i < 8; ++i) {
            old.push_back(pool_alloc(pool, 50 + 1000 * i));
            fill(old.back(), 50, static_cast<unsigned char>(i));
        }
        pool_free(pool, old[7]);  // the free chain is part of the state
        old.pop_back();
        const std::uint32_t used = pool_bytes_used(pool);
        const std::vector<const PoolBlock*> blocks = blocks_of(pool.first_block);

        ASSERT_TRUE(pool_checkpoint(pool, checkpoint));
        EXPECT_EQ(checkpoint.flags & kPoolCheckpointValid, kPoolCheckpointValid);
        // What the pool hands out next, before and after the change, must agree.
        void* next_before = pool_alloc(pool, 5000);
        pool_rollback(pool, checkpoint);
        ASSERT_TRUE(pool_checkpoint(pool, checkpoint));

        std::vector<void*> touched = old;
        c.change(pool, touched);
        EXPECT_NE(pool_bytes_used(pool), used);
        pool_rollback(pool, checkpoint);

        EXPECT_EQ(checkpoint.flags & kPoolCheckpointValid, 0u);
        EXPECT_EQ(pool_bytes_used(pool), used);
        EXPECT_EQ(blocks_of(pool.first_block), blocks);
        EXPECT_TRUE(links_consistent(pool.first_block));
        for (std::size_t i = 0; i < old.size(); ++i)
            EXPECT_TRUE(holds(old[i], 50, static_cast<unsigned char>(i)));
        EXPECT_EQ(pool_alloc(pool, 5000), next_before);
    }
}

TEST_F(PoolCheckpoints, RefreshReusesShadowsOfAnUnchangedBlockList) {
    void* p = pool_alloc(pool, 100);
    ASSERT_TRUE(pool_checkpoint(pool, checkpoint));
    PoolShadow* const shadow = checkpoint.first_shadow;
    fill(p, 100, 1);
    ASSERT_TRUE(pool_checkpoint(pool, checkpoint));
    EXPECT_EQ(checkpoint.first_shadow, shadow);
    fill(p, 100, 2);
    pool_rollback(pool, checkpoint);
    EXPECT_TRUE(holds(p, 100, 1));
}

TEST_F(PoolCheckpoints, RefreshAfterNewBlocksOrARefilledPoolCopiesAfresh) {
    struct Case {
        const char* what;
        bool release_between;  // empty the pool before it gains its new blocks
        bool small_block;      // the first new block is a smaller array block
        int chunks;            // new 30000-byte chunks, one block each
    };
    // New blocks often land at the addresses of the old ones, in another order
    // or with another size; the checkpoint must not take them for the old ones.
    const Case cases[] = {
        {"pool gained blocks", false, false, 3},
        {"pool released and refilled", true, false, 3},
        {"pool released and refilled with a smaller block under a chunk block", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pool_release_all(pool);
        pool_release_all(checkpoint);
        pool_alloc(pool, 30000);
        pool_alloc(pool, 30000);
        ASSERT_TRUE(pool_checkpoint(pool, checkpoint));
        if (c.release_between) pool_release_all(pool);
        std::vector<std::pair<void*, std::uint32_t>> filled;
        if (c.small_block) {
            filled.emplace_back(pool_new_block(pool.first_block, 1, 30000), 30000);
        }
        for (int i = 0; i < c.chunks; ++i) filled.emplace_back(pool_alloc(pool, 30000), 30000);
        for (std::size_t i = 0; i < filled.size(); ++i) {
            fill(filled[i].first, filled[i].second, static_cast<unsigned char>(i));
        }
        const std::uint32_t used = pool_bytes_used(pool);
        const std::vector<const PoolBlock*> blocks = blocks_of(pool.first_block);
        ASSERT_TRUE(pool_checkpoint(pool, checkpoint));

        for (const auto& [p, n] : filled) std::memset(p, 0xEE, n);
        pool_alloc(pool, 30000);
        pool_rollback(pool, checkpoint);

        EXPECT_EQ(blocks_of(pool.first_block), blocks);
        EXPECT_EQ(pool_bytes_used(pool), used);
        for (std::size_t i = 0; i < filled.size(); ++i) {
            EXPECT_TRUE(holds(filled[i].first, filled[i].second, static_cast<unsigned char>(i)));
        }
    }
}

TEST_F(PoolCheckpoints, ReleaseClearsPoolAndCheckpointForReuse) {
    pool_alloc(pool, 100);
    pool.flags = kPoolCheckpointValid | 1;
    ASSERT_TRUE(pool_checkpoint(pool, checkpoint));
    pool_release_all(checkpoint);
    pool_release_all(pool);
    EXPECT_EQ(checkpoint.first_shadow, nullptr);
    EXPECT_EQ(checkpoint.flags & kPoolCheckpointValid, 0u);
    EXPECT_EQ(pool.first_block, nullptr);
    EXPECT_EQ(pool.flags, 1u);
    for (PoolChunk* head : pool.free_heads) EXPECT_EQ(head, nullptr);
    EXPECT_EQ(pool_bytes_used(pool), 0u);
    // Usable again.
    EXPECT_NE(pool_alloc(pool, 10), nullptr);
    EXPECT_TRUE(pool_checkpoint(pool, checkpoint));
}

}  // namespace
}  // namespace jov
