/*
 * Checks that numbers are stored low byte first and come back unchanged, through a writer that
 * appends to a vector, a reader that walks over bytes, and plain functions for fixed memory. The
 * reader reports trouble through a lasting failed state, so a caller can read several fields and
 * test ok() once at the end.
 */
#include "core/bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace jov {
namespace {

TEST(Bytes, WriterLaysOutLittleEndianFields) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    w.u8(0xAB);
    w.u16(0x0102);
    w.u32(0x03040506);
    // Negative numbers are stored in two's complement: -2 is 0xFFFFFFFE, written FE FF FF FF.
    w.i32(-2);
    w.u64(0x0708090A0B0C0D0Eull);
    w.f64(1.0);  // 0x3FF0000000000000
    w.bytes("xy");
    const std::vector<std::uint8_t> expected = {
        0xAB, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0xFE, 0xFF, 0xFF, 0xFF, 0x0E, 0x0D, 0x0C, 0x0B,
        0x0A, 0x09, 0x08, 0x07, 0,    0,    0,    0,    0,    0,    0xF0, 0x3F, 'x',  'y'};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(w.size(), expected.size());

    // Eight bytes, the size a double needs; these functions get no length to check.
    std::uint8_t fixed[8];
    put_le32(fixed, 0x03040506);
    EXPECT_EQ(fixed[0], 0x06);
    EXPECT_EQ(fixed[3], 0x03);
    EXPECT_EQ(get_le32(fixed), 0x03040506u);
    put_le_double(fixed, -2.5);
    EXPECT_EQ(get_le_double(fixed), -2.5);
    put_le16(fixed, 0xBEEF);
    EXPECT_EQ(get_le16(fixed), 0xBEEF);
}

TEST(Bytes, ReaderReadsWhatTheWriterWrote) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    w.u16(65535);
    w.i32(-123456);
    w.u64(~0ull);
    w.f64(std::nan(""));
    ByteReader r(out);
    EXPECT_EQ(r.u16(), 65535);
    EXPECT_EQ(r.i32(), -123456);
    EXPECT_EQ(r.u64(), ~0ull);
    // NaN is unequal even to itself, so EXPECT_EQ would fail here.
    EXPECT_TRUE(std::isnan(r.f64()));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Bytes, ReaderRefusesEveryReadPastTheEnd) {
    const std::uint8_t data[3] = {1, 2, 3};
    ByteReader r(data, sizeof data);
    EXPECT_EQ(r.u16(), 0x0201);
    EXPECT_EQ(r.u32(), 0u);  // one byte left: nothing read
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.position(), 2u);
    EXPECT_EQ(r.u8(), 0);  // a failed reader stays failed
    // Even a skip of nothing reports the earlier failure.
    EXPECT_FALSE(r.skip(0));

    ByteReader s(data, sizeof data);
    EXPECT_TRUE(s.bytes(4).empty());
    EXPECT_FALSE(s.ok());
    ByteReader t(data, sizeof data);
    EXPECT_TRUE(t.skip(1));
    auto rest = t.bytes(2);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[1], 3);
    // Reaching the end exactly is no failure.
    EXPECT_TRUE(t.ok());
    EXPECT_FALSE(t.need(1));
}

}  // namespace
}  // namespace jov
