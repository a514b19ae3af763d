#include "core/system_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace jov {
namespace {

bool all_zero(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST(SystemMemory, MappedMemoryIsAlignedZeroAndFillingKeepsItsBytes) {
    for (const std::size_t bytes : {kSystemMemoryStep, 3 * kSystemMemoryStep}) {
        SCOPED_TRACE(bytes);
        char* p = system_map(bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kSystemMemoryStep, 0u);
        EXPECT_TRUE(all_zero(p, bytes));
        // Written bytes stay when the rest is filled with pages afterwards.
        std::memset(p + 100, 0x5A, 50);
        system_fill(p, bytes);
        system_fill(p + bytes / 2, 1);
        for (std::size_t i = 0; i < bytes; i += 4093)
            EXPECT_EQ(p[i], (i >= 100 && i < 150) ? 0x5A : 0) << i;
        std::memset(p, 0x11, bytes);
        EXPECT_EQ(p[bytes - 1], 0x11);
        system_unmap(p, bytes);
    }
}

// Vectors on the allocator, small ones from the heap and large ones mapped, hold what a plain
// vector holds through growth, copies and shrinking back below the mapped size.
TEST(SystemMemory, LargeTableVectorsMatchPlainVectorsAtEverySize) {
    std::vector<std::uint64_t, LargeTableAllocator<std::uint64_t>> table;
    std::vector<std::uint64_t> plain;
    for (std::uint64_t i = 0; i < 600000; ++i) {
        const std::uint64_t v = i * 2654435761u;
        table.push_back(v);
        plain.push_back(v);
    }
    ASSERT_EQ(table.size(), plain.size());
    EXPECT_TRUE(std::equal(table.begin(), table.end(), plain.begin()));

    auto copy = table;
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), plain.begin()));
    table.resize(10);
    table.shrink_to_fit();
    EXPECT_TRUE(std::equal(table.begin(), table.end(), plain.begin()));

    // A value-initialised large table reads zero throughout, also when it gets the memory of
    // one of its size that was filled and given back.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::uint64_t, LargeTableAllocator<std::uint64_t>> zeroed(1 << 20);
        EXPECT_TRUE(all_zero(reinterpret_cast<const char*>(zeroed.data()), zeroed.size() * 8))
            << round;
        std::fill(zeroed.begin(), zeroed.end(), ~std::uint64_t{0});
    }
}

// Table memory given back is kept for a table of the same size: the same pages come back,
// holding what they held; a table of another size gets other memory.
TEST(SystemMemory, TableMemoryIsKeptForTheNextTableOfItsSize) {
    char* first = table_map(kSystemMemoryStep, 4096);
    ASSERT_NE(first, nullptr);
    std::memset(first, 0x33, kSystemMemoryStep);
    table_unmap(first, kSystemMemoryStep);
    char* again = table_map(kSystemMemoryStep, kSystemMemoryStep);
    ASSERT_EQ(again, first);
    EXPECT_EQ(again[kSystemMemoryStep - 1], 0x33);
    char* other = table_map(2 * kSystemMemoryStep, 1);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, again);
    table_unmap(other, 2 * kSystemMemoryStep);
    table_unmap(again, kSystemMemoryStep);
}

}  // namespace
}  // namespace jov
