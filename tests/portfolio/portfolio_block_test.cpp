// The portfolio block of the workspace file, against bytes laid out by hand from the block's
// layout: one definition written as versions 3, 4 and 5 and read back, the read-side rules
// (codes out of range, option values, short option lists, the first attribute's flag), and
// damaged blocks refused.
#include "portfolio/portfolio_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/archive.h"
#include "portfolio/portfolio.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian pieces as the layout names them.
struct Builder {
    Bytes b;
    // The cast to unsigned comes first so that negative values shift as plain bits: 5 becomes 05
    // 00 00 00 and -1 becomes FF FF FF FF.
    Builder& i(std::int32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xFF));
        return *this;
    }
    // A four-byte length and then the characters, with no terminator: "n1" takes 6 bytes and ""
    // takes 4.
    Builder& str(const std::string& t) {
        i(static_cast<std::int32_t>(t.size()));
        b.insert(b.end(), t.begin(), t.end());
        return *this;
    }
    Builder& d(double v) {
        std::uint64_t bits;
        static_assert(sizeof bits == sizeof v);
        std::memcpy(&bits, &v, sizeof v);
        for (int k = 0; k < 8; ++k) b.push_back(static_cast<std::uint8_t>((bits >> (8 * k)) & 0xFF));
        return *this;
    }
    Builder& raw(const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

// Takes the record from DatabaseInfo's own Write, so these tests check where the record stands in
// the block but not its inner layout.
Bytes record_bytes(const DatabaseInfo& info) {
    Archive ar;
    info.Write(ar);
    return ar.bytes();
}

Bytes store(const Portfolio& p, int version) {
    Archive ar;
    store_portfolio_block(p, ar, version);
    return ar.bytes();
}


using Codes = std::array<std::int32_t, kCategoryTypeCount>;

Codes all(std::int32_t v) {
    Codes c;
    c.fill(v);
    return c;
}

// One group of a database kind with one element, a category type with two labels, a selection,
// a status row with two columns and a revision date of 2023-03-15 12:00:00 (a Wednesday).
Portfolio sample() {
    Portfolio p;
    // Only the first two category types get codes, 0 and 1; the other ten stay at -1 and are
    // written that way.
    Codes g = all(-1);
    g[0] = 0;
    g[1] = 1;
    PortfolioGroup* group = p.AddGroup(nullptr, "Wells", 3, 0, 5, g, 0, "n1", "n2", "t3", "t4", false, nullptr);
    p.AddElement(group, "Prog", "", all(-1), 3, 0, "1-3", "Well A", 0, false, false, false, nullptr);
    p.Key = 77;
    p.ModifiedAt = 123;
    // Day 45000 counted from 1899-12-30 is 2023-03-15, and the half is noon.
    p.RevisionDateLimit = 45000.5;
    p.Database.dataSourceName = "Sales DB";
    p.Categories.TypeNames[0] = "Region";
    p.Categories.Labels[0] = {"North", "South"};
    p.Categories.Codes[0] = {7, 9};
    p.Categories.TypeFlags[0] = 2;
    // One flag per label: North is selected and South is not.
    p.CategorySelection.selections[0] = "1|0|";
    p.CategorySelection.codes[0] = 4;
    p.StatusRowCount = 1;
    p.StatusColumnCount = 2;
    p.StatusRowNames = {"Open"};
    p.StatusColumnNames = {"A", "B"};
    // One row of two columns, matching StatusRowCount and StatusColumnCount.
    p.StatusMatrix = {{3, -1}};
    return p;
}

// The sample's bytes in version v, field by field.
Bytes sample_bytes(int v) {
    Builder w;
    // The block opens with the group count and the number of category types; the damaged blocks
    // below alter these two.
    w.i(1).i(12);
    // Six numbers make up the 24-byte group header, with model ID 5 and source kind 3 as the third
    // and fourth. The first two texts and the twelve category codes follow.
    w.i(1).i(0).i(5).i(3).i(0).i(0).str("n1").str("n2").i(0).i(1);
    for (int k = 2; k < 12; ++k) w.i(-1);
    w.str("Wells");
    // The count 2 stands for the element's two sources, each written as four strings; "Prog" is
    // the first string of the first source.
    w.i(2).str("Prog").str("").str("").str("").str("").str("").str("").str("");
    w.i(3).i(0).str("1-3").str("Well A").i(0);
    for (int k = 0; k < 12; ++k) w.i(-1);
    w.i(0).i(1).i(1);
    if (v < 3) return w.b;
    // ModifiedAt and then Key.
    w.i(123).i(77);
    // Three attributes, each with its flags ahead of its name.
    w.i(3).i(9).str("NPV").i(2).str("Development Costs").i(4).str("Development Success");
    if (v == 5)
        w.i(0);
    else
        w.i(0).i(0);
    // The number of option items that follow. The older versions keep the category selection among
    // the options as twelve masks and twelve codes, so they have 53 + 24 = 77.
    w.i(v == 5 ? 53 : 77);
    for (int x : {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1}) w.i(x);  // items 1-11
    if (v < 5) {
        w.i(1);  // the selection "1|0|" as a mask
        for (int k = 1; k < 12; ++k) w.i(0);
    }
    for (int x : {0, 0, 0, 0, -1, 2}) w.i(x);                // items 12-17
    // The parts of 45000.5: day 15, weekday 4 with Sunday as 1, hour 12, month 3 and year 2023.
    for (int x : {15, 4, 12, 0, 3, 0, 2023}) w.i(x);         // items 18-24, the date
    for (int x : {0, 0, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1}) w.i(x);  // items 25-39
    // The second run of twelve that version 5 moves out of the options: the selection codes, with
    // 4 for the first type.
    if (v < 5) {
        w.i(4);
        for (int k = 1; k < 12; ++k) w.i(0);
    }
    for (int x : {1, 0, 1, 1, 1, -1, 1, 0, 0, 0, 0}) w.i(x);  // items 40-50
    // Items 52 and 53 are the status row and column counts. They stay 0 before version 5, which is
    // the first to carry the status names and matrix at the end of the block.
    w.i(v >= 4 ? 1 : 0).i(v == 5 ? 1 : 0).i(v == 5 ? 2 : 0);  // items 51-53
    // Each label is followed by its code, 7 for North and 9 for South.
    w.i(2).str("Region").str("").i(2).str("North").i(7).str("South").i(9).i(0);
    DatabaseInfo db;
    db.dataSourceName = "Sales DB";
    db.exportColumns.resize(5);  // one more entry per given-success attribute
    w.raw(record_bytes(db));
    w.i(0).str("").str("").str("").str("");
    w.i(0).i(0);
    w.i(2).str("Canceled").str("Launched").i(2).str("Continuing").str("New");
    // The group's third and fourth texts exist from version 4 on and stand here, away from the
    // group record, so that record is the same in all three versions.
    if (v >= 4) w.str("t3").str("t4");
    // The selection as texts, each with its code, in place of the masks. The status row name, the
    // column names and the matrix row close the block.
    if (v == 5) {
        w.i(12).str("1|0|").i(4);
        for (int k = 1; k < 12; ++k) w.str("").i(0);
        w.str("Open").str("A").str("B").i(3).i(-1);
    }
    return w.b;
}

// Reading starts from the hand-made bytes and not from what store wrote, so an error made the same
// way on both sides cannot cancel out.
TEST(PortfolioBlock, Versions3To5WriteTheLayoutAndReadItBack) {
    for (int v : {3, 4, 5}) {
        SCOPED_TRACE(v);
        const Portfolio p = sample();
        const Bytes want = sample_bytes(v);
        const Bytes got = store(p, v);
        // The index of the first differing byte can be followed through sample_bytes, which a
        // printout of two long byte lists makes hard.
        std::size_t first = 0;
        while (first < got.size() && first < want.size() && got[first] == want[first]) ++first;
        ASSERT_EQ(got, want) << "first difference at byte " << first;
        Portfolio back;
        Archive in(want, v);
        load_portfolio_block(back, in, v, true);
        EXPECT_EQ(in.remaining(), 0u);
        ASSERT_EQ(back.GroupCount, 1);
        const PortfolioGroup* g = back.FirstGroup();
        EXPECT_EQ(g->Name, "Wells");
        EXPECT_EQ(g->ModelID, 5);
        EXPECT_EQ(g->Source1Kind, 3);
        EXPECT_EQ(g->CategoryCodes[1], 1);
        // Version 3 has no place for this text, so it comes back empty.
        EXPECT_EQ(g->Text3, v >= 4 ? "t3" : "");
        const PortfolioElement* e = back.FirstElement(g);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Group, g);
        EXPECT_EQ(e->Source1.file, "Prog");
        EXPECT_EQ(e->ProjectIDs, "1-3");
        EXPECT_EQ(e->Name, "Well A");
        EXPECT_EQ(back.Key, 77);
        EXPECT_EQ(back.ModifiedAt, 123);
        // The value is put together again from the date parts, so the noon half must survive too.
        EXPECT_DOUBLE_EQ(back.RevisionDateLimit, 45000.5);
        EXPECT_EQ(back.Categories.Labels[0], (std::vector<std::string>{"North", "South"}));
        EXPECT_EQ(back.Categories.Codes[0], (std::vector<std::int32_t>{7, 9}));
        // In versions 3 and 4 this text is rebuilt from mask 1. It has two flags, one for each
        // label, and a type with mask 0 gives an empty text, not a row of zeros.
        EXPECT_EQ(back.CategorySelection.selections[0], "1|0|");
        EXPECT_EQ(back.CategorySelection.selections[1], "");
        EXPECT_EQ(back.CategorySelection.codes[0], 4);
        EXPECT_EQ(back.StatusRowCount, v == 5 ? 1u : 0u);
        if (v == 5) {
            EXPECT_EQ(back.StatusMatrix, (std::vector<std::vector<std::int32_t>>{{3, -1}}));
        }
        EXPECT_EQ(back.Database.dataSourceName, "Sales DB");
        // What was read writes the same bytes again.
        EXPECT_EQ(store(back, v), want);
    }
}

TEST(PortfolioBlock, ReadingRulesForCodesOptionsAndTheFirstAttribute) {
    // A code of 33 is out of range before version 5; -2 always; option 14 of 2 reads as 0.
    for (int v : {4, 5}) {
        Bytes b = sample_bytes(v);
        // The group's second code (offset: counts 8, group header 24, two strings 12, code 0).
        const std::size_t code1 = 8 + 24 + 6 + 6 + 4;
        std::memcpy(b.data() + code1, "\x21\0\0\0", 4);          // 33
        std::memcpy(b.data() + code1 + 4, "\xfe\xff\xff\xff", 4);  // -2
        Portfolio back;
        Archive in(b, v);
        load_portfolio_block(back, in, v, true);
        EXPECT_EQ(back.FirstGroup()->CategoryCodes[1], v == 5 ? 33 : -1);
        EXPECT_EQ(back.FirstGroup()->CategoryCodes[2], -1);
    }
    // A short option list of 11 items leaves the later options at their defaults and the
    // first attribute takes the given-success bit.
    Builder w;
    // A block with no groups and a single attribute, NPV, stored with flags 1.
    w.i(0).i(12).i(0).i(1).i(1).i(5).i(6).i(1).i(1).str("NPV");
    w.i(0).i(11);
    for (int k = 0; k < 11; ++k) w.i(0);
    w.i(0);
    w.raw(record_bytes(DatabaseInfo{}));
    w.i(0).i(0);  // project entries, an empty category selection
    Portfolio back;
    Archive in(w.b, 5);
    load_portfolio_block(back, in, 5, false);
    EXPECT_EQ(in.remaining(), 0u);
    // The stored 1 gains the given-success bit 8, so 1 | 8 = 9.
    EXPECT_EQ(back.AttributeFlags, std::vector<std::uint32_t>{9});
    EXPECT_EQ(back.RiskReward, 0);
    EXPECT_EQ(back.MissingDataMode, 2);
    EXPECT_EQ(back.ReviewTagCode, -1);
    EXPECT_EQ(back.HasStatusLists, 0);
    // With no status lists in the block, the names of a new portfolio stay.
    EXPECT_EQ(back.EndStatuses, (std::vector<std::string>{"Canceled", "Launched"}));
    // Item 14 stored as 2 reads as 0.
    Bytes b = sample_bytes(5);
    Builder probe;
    probe.i(1).i(0).i(0).i(0).i(0).i(-1).i(2);
    // Dropping the first four bytes removes the leading 1 and leaves the six numbers of items 12
    // to 17.
    const Bytes needle(probe.b.begin() + 4, probe.b.end());  // items 12-17
    auto at = std::search(b.begin(), b.end(), needle.begin(), needle.end());
    ASSERT_NE(at, b.end());
    // Items 12 and 13 take eight bytes, so this is the low byte of item 14.
    at[8] = 2;  // item 14
    Portfolio p;
    Archive in2(b, 5);
    load_portfolio_block(p, in2, 5, true);
    EXPECT_EQ(p.ExtractEarlierRevision, 0);
}

TEST(PortfolioBlock, TheDefaultPortfolioHasNothingToKeep) {
    Portfolio p;
    EXPECT_FALSE(portfolio_has_content(p));
    p.AttributeNames[1] = "Cost";
    EXPECT_TRUE(portfolio_has_content(p));
    // Puts the default name back so that the missing third attribute is the only change left to
    // detect.
    p.AttributeNames[1] = "Development Costs";
    p.AttributeNames.pop_back();
    EXPECT_TRUE(portfolio_has_content(p));
    Portfolio q;
    q.Categories.Labels[0] = {"North"};
    EXPECT_TRUE(portfolio_has_content(q));
}

// Each proper prefix of a good block, from empty to one byte short, has to throw. A reader that
// took missing data as zeros would fail here.
TEST(PortfolioBlock, DamagedBlocksAreRefused) {
    const Bytes full = sample_bytes(5);
    for (std::size_t n = 0; n < full.size(); ++n) {
        Portfolio back;
        Archive ar(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)), 5);
        EXPECT_ANY_THROW(load_portfolio_block(back, ar, 5, true)) << n;
    }
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Builder t13, negative, huge, long_part;
    t13.i(0).i(13);
    negative.i(-1).i(12);
    // The largest positive count: a check for negative numbers alone would let it through.
    huge.i(0x7FFFFFFF).i(12);
    long_part.i(1).i(12).i(1).i(0).i(0).i(0).i(0).i(0).str("").str("");
    for (int k = 0; k < 12; ++k) long_part.i(0);
    // One group named "G", then an element whose first path part has 300 characters.
    long_part.str("G").i(1).str(std::string(300, 'x'));
    const Case cases[] = {{"13 category types", t13.b}, {"negative group count", negative.b},
                          {"group count past the block", huge.b}, {"path part too long", long_part.b}};
    for (const Case& c : cases) {
        Portfolio back;
        Archive ar(c.bytes, 5);
        EXPECT_ANY_THROW(load_portfolio_block(back, ar, 5, true)) << c.what;
    }
}

}  // namespace
}  // namespace jov
