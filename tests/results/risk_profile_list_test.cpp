// The stored risk profiles: run keys replacing profiles, names, ids, use counts and the archive
// form of a block in both layouts.
#include <gtest/gtest.h>

#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "tests/results/profile_builder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using testing_profiles::make_points;
using Bytes = std::vector<std::uint8_t>;

// Add files a block under a run key of three parts, kind and two sub-indexes here 7, 1 and 0, 0.
// The fourth call repeats the key of the second with a later created time, which takes no part in
// the match. The old element at index 1 goes, the one behind it moves down, and the new one lands
// at index 2.
TEST(RiskProfileListTest, ARunKeyReplacesItsProfileAtTheEnd) {
    DistribList list;
    list.Add(make_points({{1, 1}}), "Other", 5, 9, 0, 0, 0, -1);
    list.Add(make_points({{2, 1}}), "Expected Value", 5, 7, 1, 0, 0, -1);
    list.Add(make_points({{3, 1}}), "Certain Equivalent", 5, 7, 2, 0, 1, -1);
    const int at = list.Add(make_points({{4, 1}}), "Expected Value", 6, 7, 1, 0, 0, -1);
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(at, 2);
    EXPECT_EQ(list.GetName(2), "Expected Value");  // the old one is gone, so no number
    // Byte 46 is the first one after the header and holds the low of the first interval, so 4.0
    // proves that the new block is in place.
    EXPECT_EQ(get_le_double(list.GetData(2) + 46), 4.0);
    EXPECT_EQ(list.GetName(1), "Certain Equivalent");
    EXPECT_EQ(list.GetId(2), 1);  // 0 and 2 in use, 1 freed by the replaced element

    // Kind 0 never replaces: the name gets a number.
    list.Add(make_points({{5, 1}}), "Other", 5, 9, 0, 0, 0, -1);
    // "Other" is still held by the first element and "Other1" by the one just added, so the next
    // number is 2.
    list.Add(make_points({{6, 1}}), "Other", 5, 9, 0, 0, 0, -1);
    EXPECT_EQ(list.GetName(3), "Other1");
    EXPECT_EQ(list.GetName(4), "Other2");
}

// Both elements share 7 and 3 and differ in the first sub-index, 2 against 1, so neither replaces
// the other when added.
TEST(RiskProfileListTest, FindMatchesNegativeSubIndexesAnyValue) {
    DistribList list;
    list.Add(make_points({{1, 1}}), "A", 0, 7, 3, 2, 0, -1);
    list.Add(make_points({{2, 1}}), "B", 0, 7, 3, 1, 0, -1);
    // Both elements match here, and the one with the lower index is returned.
    EXPECT_EQ(list.Find(7, 3, -1, -1), 0);
    EXPECT_EQ(list.Find(7, 3, 1, -1), 1);
    EXPECT_EQ(list.Find(7, 3, 1, 1), -1);
    EXPECT_EQ(list.Find(8, 3, -1, -1), -1);
    // FindData looks up by the same key as Find but returns the element's own block, so the
    // pointers can be compared directly.
    EXPECT_EQ(list.FindData(7, 3, 1, 0), list.GetData(1));
    EXPECT_EQ(list.IndexOfData(list.GetData(1)), 1);
    const Bytes copy = make_points({{2, 1}});
    EXPECT_EQ(list.IndexOfData(copy.data()), -1);  // equal bytes, another block
}

// Kind 0 is used throughout, so an equal name leads to numbering and not to replacement. The new
// name keeps its own spelling before the number, while lookups by name tell upper from lower case.
TEST(RiskProfileListTest, NamesAreExactButUniqueIgnoringCase) {
    DistribList list;
    list.Add(make_points({{1, 1}}), "Profile", 0, 0, 0, 0, 0, -1);
    list.Add(make_points({{1, 1}}), "profile", 0, 0, 0, 0, 0, -1);
    EXPECT_EQ(list.GetName(1), "profile1");
    EXPECT_EQ(list.IndexOfName("profile"), -1);
    EXPECT_EQ(list.IndexOfName("profile1"), 1);
    DistribList other;
    other.Add(make_points({{1, 1}}), "PROFILE", 0, 0, 0, 0, 0, -1);
    other.Add(make_points({{1, 1}}), "Profile1", 0, 0, 0, 0, 0, -1);
    // "PROFILE" blocks the bare name and "Profile1" the first number, both regardless of case, so
    // 2 is the first free one.
    EXPECT_EQ(other.MakeUniqueName("Profile", false), "Profile2");
    // With true a number is added even though "New" is unused. With false a free name comes back
    // unchanged.
    EXPECT_EQ(other.MakeUniqueName("New", true), "New1");
    EXPECT_EQ(other.MakeUniqueName("New", false), "New");
    // keep_name takes the name as it is.
    other.Add(make_points({{1, 1}}), "PROFILE", 0, 0, 0, 0, 0, -1, true);
    EXPECT_EQ(other.GetName(2), "PROFILE");
}

// Elements are added with explicit ids, which are stored as given, where -1 would ask for a free
// one. Order does not matter and gaps are filled first: 0, 1, 3 gives 2, and a lone 5 gives 0.
TEST(RiskProfileListTest, NextFreeIdIsTheSmallestUnused) {
    struct Case {
        std::vector<std::int32_t> ids;
        std::int32_t next;
    };
    for (const Case& c : {Case{{}, 0}, Case{{0, 1, 3}, 2}, Case{{1, 0}, 2}, Case{{3, 2, 1, 0}, 4},
                          Case{{5}, 0}}) {
        DistribList list;
        for (std::int32_t id : c.ids) list.Add(make_points({{1, 1}}), "P", 0, 0, 0, 0, 0, id);
        EXPECT_EQ(list.NextFreeId(), c.next);
    }
}

// Outside the list the pointer, id and use count getters return a null pointer or -1 and the
// setters do nothing, while GetName and GetKind throw. Callers of those two have to check the
// index first.
TEST(RiskProfileListTest, AccessorsOutsideTheList) {
    DistribList list;
    list.Add(make_points({{1, 1}}), "P", 77, 3, 1, 0, 0, -1);
    EXPECT_EQ(list.GetData(-1), nullptr);
    EXPECT_EQ(list.GetData(1), nullptr);
    EXPECT_EQ(list.GetId(1), -1);
    EXPECT_EQ(list.GetUseCount(5), -1);
    list.AddRef(5, true);  // nothing
    list.SetKey(5, 1, 1, 1);
    EXPECT_THROW(list.GetName(1), JovError);
    EXPECT_THROW(list.GetKind(-1), JovError);
    EXPECT_EQ(list.GetCreatedTime(0), 77);
    // The size is the 46 byte header plus 24 bytes for one interval, which is three doubles: low,
    // probability and high.
    EXPECT_EQ(list.GetDataSize(0), 46 + 24);
    list.AddRef(0, true);
    list.AddRef(0, true);
    list.AddRef(0, false);
    // Two references taken and one released leave 1, so a new element starts at 0.
    EXPECT_EQ(list.GetUseCount(0), 1);
    // Renaming cuts the element off from its run: kind falls to 0 and both sub-indexes to -1, so a
    // later run no longer replaces it. Id and data stay.
    list.SetName(0, "Renamed");
    EXPECT_EQ(list.GetKind(0), 0);
    EXPECT_EQ(list.GetSubIndex(0, 1), -1);
    EXPECT_EQ(list.GetSubIndex(0, 2), -1);
    EXPECT_EQ(list.GetId(0), 0);
    EXPECT_EQ(get_le_double(list.GetData(0) + 46), 1.0);
    list.Add(make_points({{9, 1}}), "P9", 0, 0, 9, 0, 0, -1);
    EXPECT_TRUE(list.IsUnlistedKind(1));
    EXPECT_FALSE(list.IsUnlistedKind(0));
    list.RemoveAt(0);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetName(0), "P9");
}

// Writes one element to a fresh archive and returns the raw bytes, so tests can compare the stored
// form or damage it before reading it back.
Bytes archive_of(const DistribList& list, int index) {
    Archive ar(5);
    list.WriteData(ar, index);
    return ar.TakeBytes();
}

TEST(RiskProfileListTest, ArchiveFormReadsBackByteForByte) {
    DistribList list;
    const Bytes block = testing_profiles::make_profile({{-1, 0.25, 3}, {3, 0.75, 9}});
    list.Add(block, "P", 1, 2, 1, 0, 0, 4);
    const Bytes stored = archive_of(list, 0);
    // Stored form: a 4 byte header length, the 46 byte header, a 4 byte data length, then two
    // intervals of 24 bytes. The second length therefore sits at offset 50.
    ASSERT_EQ(stored.size(), 4 + 46 + 4 + 48u);
    EXPECT_EQ(get_le32(stored.data()), 46u);
    EXPECT_EQ(get_le32(stored.data() + 50), 48u);
    DistribList back;
    Archive ar(std::span<const std::uint8_t>(stored), 5);
    back.ReadItem(ar, "P", 1, 2, 1, 0, 0, 4);
    EXPECT_EQ(back.entries()[0].block, block);
    EXPECT_EQ(back.GetId(0), 4);
    // Writing the element that was read gives the same bytes, so saving repeatedly does not alter
    // a profile.
    EXPECT_EQ(archive_of(back, 0), stored);
}

TEST(RiskProfileListTest, OlderLayoutComesBackAsACurrentBlock) {
    // Count 3 in the layout word, the first interval's low left out (64 data bytes).
    Bytes old(4 + 46 + 4 + 64, 0);
    put_le32(old.data(), 46);
    // The older layout keeps the count in the word at header offset 8. In a current block that
    // word is 0xF000 and the count stands at offset 42.
    put_le16(old.data() + 4 + 8, 3);
    put_le_double(old.data() + 4 + 10, 2.0);   // EV
    put_le_double(old.data() + 4 + 34, -7.5);  // minimum
    put_le32(old.data() + 50, 64);
    const double rest[8] = {0.5, -6.5, 1, 0.25, 2, 2, 0.25, 4};  // p0 h0, l1 p1 h1, l2 p2 h2
    for (int i = 0; i < 8; ++i) put_le_double(old.data() + 54 + 8 * i, rest[i]);
    DistribList list;
    Archive ar(std::span<const std::uint8_t>(old), 2);
    list.ReadItem(ar, "Old", 0, 0, 0, 0, 0, -1);
    const std::uint8_t* b = list.GetData(0);
    EXPECT_EQ(get_le16(b + 8), 0xF000);
    EXPECT_EQ(get_le32(b + 42), 3u);
    // The low missing from the older data is filled in from the header's minimum, which moves the
    // remaining eight doubles up by one place.
    EXPECT_EQ(get_le_double(b + 46), -7.5);
    EXPECT_EQ(get_le_double(b + 54), 0.5);
    EXPECT_EQ(get_le_double(b + 62), -6.5);
    // The high of the third interval: 46 for the header, 48 for two intervals, 16 for the low and
    // probability before it.
    EXPECT_EQ(get_le_double(b + 46 + 48 + 16), 4.0);
    EXPECT_EQ(list.GetDataSize(0), 46 + 72);
}

TEST(RiskProfileListTest, DamagedBlocksAreRefused) {
    DistribList list;
    list.Add(make_points({{1, 0.5}, {2, 0.5}}), "P", 0, 0, 0, 0, 0, -1);
    const Bytes good = archive_of(list, 0);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    // The count of 0x10000000 times 24 bytes does not fit in 32 bits, so the check against the
    // data length must not be worked out in that width.
    for (const Case c : {Case{"header of 47", 0, 47}, Case{"data length not 24 n", 50, 47},
                         Case{"count past the data", 4 + 42, 0x10000000},
                         Case{"old layout length", 4 + 8, 0x0002 | (0xF000u << 16)}}) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        // Two bytes are written here, not four, because the expected value begins at header offset
        // 10, right behind this word.
        if (std::string(c.what) == "old layout length")
            put_le16(b.data() + 4 + 8, 2);  // older layout, count 2: needs 40 bytes, has 48
        else
            put_le32(b.data() + c.at, c.value);
        DistribList back;
        Archive ar(std::span<const std::uint8_t>(b), 5);
        try {
            back.ReadItem(ar, "P", 0, 0, 0, 0, 0, -1);
            ADD_FAILURE() << "read";
        } catch (const JovError& e) {
            EXPECT_EQ(e.code(), kErrInvalidFileFormat);
        } catch (const ArchiveError&) {
        }
        // A refused block must leave no half-read element behind, whichever of the two exceptions
        // was raised.
        EXPECT_EQ(back.GetCount(), 0);
    }
}

}  // namespace
}  // namespace jov
