// Blocks move in pieces of at most 1 GiB; a file that ends inside a block reads as nothing.
#include "core/large_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"

namespace jov {
namespace {

TEST(LargeBlockTest, PiecesAreAtMostOneGibibyte) {
    struct Case {
        std::uint64_t count;
        std::vector<std::uint64_t> sizes;
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {0x40000000, {0x40000000}},
        {0x40000001, {0x40000000, 1}},
        {0x100000000ull + 5, {0x40000000, 0x40000000, 0x40000000, 0x40000000, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::uint64_t> sizes;
        std::uint64_t next = 0;
        EXPECT_TRUE(transfer_in_pieces(c.count, [&](std::uint64_t offset, std::size_t size) {
            EXPECT_EQ(offset, next);  // consecutive
            next += size;
            sizes.push_back(size);
            return size;
        }));
        EXPECT_EQ(sizes, c.sizes);
    }
    // A short piece ends the transfer.
    int calls = 0;
    EXPECT_FALSE(transfer_in_pieces(0x80000000ull, [&](std::uint64_t, std::size_t size) {
        ++calls;
        return size - 1;
    }));
    EXPECT_EQ(calls, 1);
}

TEST(LargeBlockTest, WrittenBlocksReadBackAndAShortFileReadsNothing) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "jov_runs2_large_block.bin").string();
    std::vector<std::uint8_t> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    write_large_block(f, data.data(), data.size(), path.c_str());
    std::fclose(f);

    std::vector<std::uint8_t> back(data.size());
    f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_large_block(f, back.data(), back.size()), data.size());
    std::fclose(f);
    EXPECT_EQ(back, data);

    // The file ends inside the block.
    std::vector<std::uint8_t> more(data.size() + 1);
    f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_large_block(f, more.data(), more.size()), 0u);
    std::fclose(f);

    // A write that cannot be made is an error, not a success.
    f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_THROW(write_large_block(f, data.data(), data.size(), path.c_str()), JovError);
    std::fclose(f);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace jov
