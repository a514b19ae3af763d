/*
 * Pins the archive's byte format and its round trip. The writing tests compare the stored bytes
 * with literal tables, then build a second archive from those bytes and read the values back in
 * the order they were written. Other tests feed handmade bytes: a wide string that must decode,
 * and cut lengths and bad tags that must throw ArchiveError of a given kind. Object tags rest on a
 * running index shared by classes and objects, so their order within one archive matters.
 */
#include "platform/archive.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ArchiveTest, NumbersAreLittleEndianAndReadBack) {
    Archive ar;
    ar.WriteU8(0xAB);
    ar.WriteU16(0x1234);
    ar.WriteU32(0xDEADBEEF);
    ar.WriteI32(-2);
    ar.WriteU64(0x0102030405060708ull);
    ar.WriteDouble(1.5);
    // The double is stored as its IEEE 754 bits, low byte first: 1.5 is 0x3FF8000000000000, hence
    // six zero bytes, then 0xF8 and 0x3F.
    const Bytes expected = {0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0xFE, 0xFF,
                            0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
                            0x01, 0,    0,    0,    0,    0,    0,    0xF8, 0x3F};
    ASSERT_EQ(ar.bytes(), expected);

    // The bytes carry no type marks, so the reads must follow the order and widths of the writes.
    Archive in(ar.bytes());
    EXPECT_EQ(in.ReadU8(), 0xAB);
    EXPECT_EQ(in.ReadU16(), 0x1234);
    EXPECT_EQ(in.ReadU32(), 0xDEADBEEFu);
    EXPECT_EQ(in.ReadI32(), -2);
    EXPECT_EQ(in.ReadU64(), 0x0102030405060708ull);
    EXPECT_EQ(in.ReadDouble(), 1.5);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_THROW(in.ReadU8(), ArchiveError);
}

TEST(ArchiveTest, CountsAndStringsUseTheirEscapedWidths) {
    struct CountCase {
        std::uint64_t count;
        Bytes bytes;
    };
    // A count takes two bytes unless it reaches 0xFFFF, which is the escape to a four-byte form;
    // 0xFFFFFFFF there escapes again to eight bytes. So 0xFFFF itself needs six bytes, and
    // 0x100000000 needs 2 + 4 + 8 = 14.
    const std::vector<CountCase> counts = {
        {0, {0, 0}},
        {0xFFFE, {0xFE, 0xFF}},
        {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
        {0x12345678, {0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12}},
        {0x100000000ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0}},
    };
    for (const CountCase& c : counts) {
        SCOPED_TRACE(c.count);
        Archive ar;
        ar.WriteCount(c.count);
        EXPECT_EQ(ar.bytes(), c.bytes);
        Archive in(ar.bytes());
        EXPECT_EQ(in.ReadCount(), c.count);
    }

    struct StringCase {
        std::size_t length;
        Bytes prefix;
    };
    // Lengths up to 254 fit in one byte, and 0xFF escapes to a two-byte length. There 0xFFFE is
    // taken as the wide string marker, so a text of 0xFFFE bytes must move on to the four-byte
    // form behind 0xFFFF.
    const std::vector<StringCase> strings = {
        {0, {0}},
        {3, {3}},
        {254, {254}},
        {255, {0xFF, 0xFF, 0}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0, 0}},
    };
    for (const StringCase& c : strings) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        Archive ar;
        ar.WriteString(text);
        // Must stop the test on failure, because the prefix comparison below takes iterators up to
        // the prefix size.
        ASSERT_EQ(ar.bytes().size(), c.prefix.size() + c.length);
        EXPECT_EQ(Bytes(ar.bytes().begin(),
                        ar.bytes().begin() + static_cast<std::ptrdiff_t>(c.prefix.size())),
                  c.prefix);
        Archive in(ar.bytes());
        EXPECT_EQ(in.ReadString(), text);
    }
}

TEST(ArchiveTest, WideStringsAreReadAsUtf8) {
    // 0xFF 0xFFFE marks UTF-16; "a", "é", U+1F600 as a surrogate pair.
    const Bytes bytes = {0xFF, 0xFE, 0xFF, 4, 'a', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE};
    Archive in(bytes);
    // The stored length 4 counts UTF-16 units, not characters: one each for the first two and two
    // for the surrogate pair. They become 1 + 2 + 4 = 7 bytes of UTF-8.
    EXPECT_EQ(in.ReadString(), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ArchiveTest, DamagedStringsAndShortReadsThrowWithoutReadingPastTheEnd) {
    // The row of fifteen 0xFF bytes passes through all the length escapes (1 + 2 + 4 + 8) to a
    // length of 2^64 - 1, where adding the read position would wrap around.
    const std::vector<Bytes> damaged = {
        {5, 'a', 'b'},                               // length past the end
        {0xFF, 0x00, 0x10, 'a'},                     // u16 length past the end
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},  // u32 length cut short
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFE, 0xFF, 3, 'a', 0},  // wide length past the end
    };
    for (const Bytes& b : damaged) {
        Archive in(b);
        try {
            in.ReadString();
            ADD_FAILURE() << "no error for " << b.size() << " bytes";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.kind(), ArchiveError::Kind::EndOfFile);
        }
    }
    Archive in(Bytes{1, 2, 3});
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_THROW(in.Read(buffer.data(), 4), ArchiveError);
    // The refused read consumed nothing: all three bytes are still there.
    EXPECT_EQ(in.remaining(), 3u);
    EXPECT_THROW(in.Skip(4), ArchiveError);
}

const ArchiveClass kShape{"CShape", 2};
const ArchiveClass kLine{"CLine", 1};

TEST(ArchiveTest, ObjectTagsNameEachClassOnceAndReferToObjectsByIndex) {
    int a = 0, b = 0, c = 0;
    Archive ar;
    EXPECT_TRUE(ar.WriteObjectTag(&a, kShape));   // new class (1), object 2
    EXPECT_TRUE(ar.WriteObjectTag(&b, kShape));   // class 1, object 3
    // The object is recognized by its address, so the second write stores only its index and
    // returns false, as null does.
    EXPECT_FALSE(ar.WriteObjectTag(&a, kShape));  // object 2 again
    EXPECT_FALSE(ar.WriteObjectTag(nullptr, kShape));
    EXPECT_TRUE(ar.WriteObjectTag(&c, kLine));  // new class (4), object 5
    // 0xFFFF opens a new class: schema, name length, name. 0x8001 is the class bit 0x8000 plus
    // class index 1, 0x0002 refers back to the first object, and 0x0000 is null.
    const Bytes expected = {0xFF, 0xFF, 2,    0,    6,    0,    'C',  'S',  'h',  'a',
                            'p',  'e',  0x01, 0x80, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                            1,    0,    5,    0,    'C',  'L',  'i',  'n',  'e'};
    ASSERT_EQ(ar.bytes(), expected);

    // Listed in another order than the stream uses, so the class has to be found by its stored
    // name and not by position.
    const ArchiveClass* known[] = {&kLine, &kShape};
    Archive in(ar.bytes());
    int made[3] = {};
    Archive::ObjectTag t = in.ReadObjectTag(known);
    ASSERT_EQ(t.kind, Archive::ObjectTag::Kind::New);
    EXPECT_EQ(t.cls, &kShape);
    // Binding gives the loaded index its address; the later reference to index 2 can then return
    // &made[0].
    in.BindLoadedObject(t, &made[0]);
    t = in.ReadObjectTag(known);
    ASSERT_EQ(t.kind, Archive::ObjectTag::Kind::New);
    EXPECT_EQ(t.cls, &kShape);
    in.BindLoadedObject(t, &made[1]);
    t = in.ReadObjectTag(known);
    ASSERT_EQ(t.kind, Archive::ObjectTag::Kind::Known);
    EXPECT_EQ(t.object, &made[0]);
    EXPECT_EQ(in.ReadObjectTag(known).kind, Archive::ObjectTag::Kind::Null);
    t = in.ReadObjectTag(known);
    ASSERT_EQ(t.kind, Archive::ObjectTag::Kind::New);
    EXPECT_EQ(t.cls, &kLine);
}

TEST(ArchiveTest, BadTagsAreRefused) {
    const ArchiveClass* known[] = {&kShape};
    struct TagCase {
        const char* what;
        Bytes bytes;
        ArchiveError::Kind kind;
    };
    // In the big index row, 0x7FFF escapes to a 32-bit tag, 0x80000009: the top bit marks a class,
    // leaving index 9. The name length of 100 is refused as BadClass although only one byte
    // follows, so the length limit takes precedence over the end of the data.
    const std::vector<TagCase> cases = {
        {"object index not read yet", {0x05, 0x00}, ArchiveError::Kind::BadIndex},
        {"class index not read yet", {0x01, 0x80}, ArchiveError::Kind::BadIndex},
        {"big class index", {0xFF, 0x7F, 0x09, 0, 0, 0x80}, ArchiveError::Kind::BadIndex},
        {"unknown class",
         {0xFF, 0xFF, 1, 0, 4, 0, 'C', 'F', 'o', 'o'},
         ArchiveError::Kind::BadClass},
        {"other schema",
         {0xFF, 0xFF, 3, 0, 6, 0, 'C', 'S', 'h', 'a', 'p', 'e'},
         ArchiveError::Kind::BadSchema},
        {"class name too long", {0xFF, 0xFF, 2, 0, 100, 0, 'C'}, ArchiveError::Kind::BadClass},
        {"cut short", {0xFF, 0xFF, 2, 0, 6, 0, 'C', 'S'}, ArchiveError::Kind::EndOfFile},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.what);
        Archive in(c.bytes);
        try {
            in.ReadObjectTag(known);
            ADD_FAILURE() << "no error";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.kind(), c.kind);
        }
    }
}

TEST(ArchiveTest, EachArchiveWorksInOneDirection) {
    Archive out;
    EXPECT_TRUE(out.IsStoring());
    EXPECT_THROW(out.ReadU8(), ArchiveError);
    Archive in(Bytes{1});
    EXPECT_TRUE(in.IsLoading());
    EXPECT_THROW(in.WriteU8(1), ArchiveError);
    // An int argument alone sets the format version; after bytes it is the second argument.
    EXPECT_EQ(Archive(4).format_version(), 4);
    EXPECT_EQ(Archive(Bytes{}, 3).format_version(), 3);
}

}  // namespace
}  // namespace jov
