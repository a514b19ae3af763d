// A data report's options: the stored block, byte by byte as worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/archive.h"
#include "results/grid_doc_options.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// Little-endian bytes of 32-bit values and of length-prefixed texts.
struct Bytes {
    std::vector<std::uint8_t> v;
    // Writes the lowest byte first, so 0x2205 becomes 05 22 00 00. Returning the object lets a
    // whole block be written as one chain.
    Bytes& u32(std::uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        return *this;
    }
    Bytes& str(const std::string& s) {
        // The length takes four bytes and no end mark follows the text.
        u32(static_cast<std::uint32_t>(s.size()));
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
};

TEST(GridDocOptions, AFreshRecordStoresZerosAndTheCountTwo) {
    GridDocOptions options;
    Archive ar;
    options.Store(ar);
    // In order: the flag word, the count of integers, first_year, row_layout and the count of
    // names. The 2 is there even in an empty record because both integers are stored each time.
    EXPECT_EQ(ar.bytes(), Bytes().u32(0).u32(2).u32(0).u32(0).u32(0).v);
}

TEST(GridDocOptions, FlagsTakeTheirBitsAndTheBlockReadsBack) {
    GridDocOptions options;
    options.Flag(kGridGroupProbabilities) = 1;  // 0x4
    options.Flag(kGridColumnsAreYears) = 1;     // 0x200
    options.Flag(kGridGroupArrays) = 1;         // 0x2000
    options.Flag(1) = 1;                        // 0x1
    options.first_year = 2024;
    options.row_layout = kGridRowsDataInColumns | kGridRowsNonZeroOnly;
    options.names = {"NPV", "Cost"};
    options.further = 5;
    options.text = "kept in memory only";
    Archive out;
    options.Store(out);
    // Flag n is bit n - 1, so flags 1, 3, 10 and 14 add up to 0x1 + 0x4 + 0x200 + 0x2000 = 0x2205.
    // The two row options together give 0xA.
    const std::vector<std::uint8_t> want =
        Bytes().u32(0x2205).u32(2).u32(2024).u32(0xA).u32(2).str("NPV").str("Cost").v;
    EXPECT_EQ(out.bytes(), want);

    GridDocOptions back;
    // Old values are put in first, so the checks below prove that Load replaces the names and does
    // not append to them.
    back.further = 9;
    back.text = "old";
    back.names = {"stale"};
    Archive in(want);
    back.Load(in);
    EXPECT_EQ(back.FlagWord(), 0x2205u);
    for (int n = 1; n <= kGridFlagCount; ++n)
        EXPECT_EQ(back.Flag(n), (n == 1 || n == 3 || n == 10 || n == 14) ? 1 : 0) << n;
    EXPECT_EQ(back.first_year, 2024);
    EXPECT_EQ(back.row_layout, 0xA);
    EXPECT_EQ(back.names, (std::vector<std::string>{"NPV", "Cost"}));
    // Reset on reading: neither is stored.
    EXPECT_EQ(back.further, 0);
    EXPECT_EQ(back.text, "");
}

TEST(GridDocOptions, IntCountsOtherThanTwoAreRead) {
    struct Case {
        std::vector<std::uint32_t> ints;
        std::int32_t first_year;
        std::int32_t row_layout;
    };
    const Case cases[] = {
        {{}, 0, 0},
        {{1999}, 1999, 0},
        {{1999, 3}, 1999, 3},
        {{1999, 3, 77}, 1999, 3},
        {{1999, 3, 77, 88}, 1999, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ints.size());
        Bytes b;
        // 0x100 is bit 8, flag 9, the column totals. It is checked with the name behind the
        // integers to show that both sides of the list are read properly.
        b.u32(0x100).u32(static_cast<std::uint32_t>(c.ints.size()));
        for (std::uint32_t x : c.ints) b.u32(x);
        b.u32(1).str("Revenue");
        Archive in(b.v);
        GridDocOptions options;
        options.Load(in);
        // Missing integers leave 0, and those after the second are skipped by the stored count.
        // Otherwise 77 would be taken for the number of names.
        EXPECT_EQ(options.first_year, c.first_year);
        EXPECT_EQ(options.row_layout, c.row_layout);
        EXPECT_EQ(options.Flag(kGridColumnTotals), 1);
        EXPECT_EQ(options.names, (std::vector<std::string>{"Revenue"}));
        EXPECT_EQ(in.remaining(), 0u);
    }
}

TEST(GridDocOptions, ANameOverTheLimitIsRefused) {
    fixture::TestHost host;
    std::vector<std::string> boxes;
    // Records each message box and answers it at once, so the test can count them.
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return 1;
    };
    Bytes b;
    // Everything before the name is valid, so only its length of 4096 can cause the failure.
    b.u32(0).u32(2).u32(0).u32(0).u32(1).str(std::string(4096, 'n'));
    Archive in(b.v);
    GridDocOptions options;
    EXPECT_THROW(options.Load(in), JovError);
    // The user is told exactly once, and the load still throws.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("String too long reading archive"), std::string::npos);
}

}  // namespace
}  // namespace jov
