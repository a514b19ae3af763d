/*
 * Checks small helpers for rounding, hashing, raw bits, time, C strings, CSV fields and byte
 * copies, mostly by running tables of inputs against exact results. The tests share no state and
 * can run in any order. The truncating string routines run inside a larger buffer whose extra
 * bytes reveal a write past the stated size. The CSV splitter is tested both for one call and in
 * the loop that consumes a whole line.
 */
#include "core/util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace jov {
namespace {

// Adding 0.5 and taking the floor would turn -2.5 into -2, so the sign has to be considered.
// Clamping must precede the conversion, because converting an out-of-range double to an integer is
// undefined. -2147483647.6 rounds to INT32_MIN without clamping, and NaN gives 0.
TEST(Util, RoundToIntHalfAwayFromZeroAndClamped) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        int32_t expected;
    } const cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {-0.4, 0},
        {0.4, 0},
        {0.5, 1},
        {-0.5, -1},
        {7.0, 7},
        {2147483647.4, INT32_MAX},
        {2147483647.6, INT32_MAX},
        {3e9, INT32_MAX},
        {1e300, INT32_MAX},
        {inf, INT32_MAX},
        {-2147483648.4, INT32_MIN},
        {-2147483648.6, INT32_MIN},
        {-2147483647.6, INT32_MIN},
        {-3e9, INT32_MIN},
        {-inf, INT32_MIN},
        {std::nan(""), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(round_to_int(c.x), c.expected) << c.x;
    }
}

// The hash is the remainder by 2^32 - 1. As 2^32 leaves 1, the high half is in effect added to the
// low half: 0x123456789 gives 0x23456789 + 1.
TEST(Util, HashesOf64BitValues) {
    struct Case {
        uint64_t value;
        uint32_t expected;
    } const unsigned_cases[] = {
        {0, 0},
        {0xFFFFFFFFull, 0},
        {1ull << 32, 1},
        {0xFFFFFFFEull, 0xFFFFFFFEu},
        {UINT64_MAX, 0},  // 2^64 - 1 is a multiple of 2^32 - 1
        {0x123456789ull, 0x23456789u + 1},
    };
    for (const Case& c : unsigned_cases) {
        EXPECT_EQ(hash_uint64(c.value), c.expected) << c.value;
    }

    // The key is the record's second 8 bytes, signed; the remainder keeps the key's sign.
    struct KeyCase {
        int64_t key;
        uint32_t expected;
    } const key_cases[] = {
        {5, 5},
        {-5, 0xFFFFFFFBu},
        {0x100000000ll, 1},
        {-0x100000000ll, 0xFFFFFFFFu},
        {0xFFFFFFFFll, 0},
    };
    for (const KeyCase& c : key_cases) {
        unsigned char record[24];
        std::memset(record, 0xA5, sizeof record);  // bytes outside the key must not matter
        std::memcpy(record + 8, &c.key, sizeof c.key);
        EXPECT_EQ(hash_key64(record), c.expected) << c.key;
    }
}

TEST(Util, DoubleBitsAndCurrentTime) {
    const double one = 1.0;
    const double negative_zero = -0.0;
    EXPECT_EQ(double_bits(&one), 0x3FF0000000000000ll);
    // Negative zero compares equal to zero as a double, so only its bits show the sign.
    EXPECT_EQ(static_cast<uint64_t>(double_bits(&negative_zero)), 0x8000000000000000ull);

    // The clock is read on both sides of the call, so a second that ticks over in between does not
    // fail the test.
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    const int64_t now = current_time();
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

// Runs a buffer routine on a buffer with guard bytes behind `size` and checks none was touched.
template <typename Fill>
std::string in_guarded_buffer(std::size_t size, const char* initial, Fill fill) {
    std::vector<char> buffer(size + 8, 'G');
    // strncpy fills the rest of `size` with zeros but adds no terminator if the text is that long,
    // so `initial` must be shorter than `size`.
    if (size > 0) std::strncpy(buffer.data(), initial, size);
    fill(buffer.data(), size);
    for (std::size_t i = size; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], 'G') << "byte " << i << " written past a buffer of " << size;
    }
    // The result is read up to its terminator, which the routine must leave inside `size`; a size
    // of 0 has no room for one.
    return size == 0 ? std::string() : std::string(buffer.data());
}

// A cut text keeps size - 5 characters before the dots: 8 keeps three and 5 keeps none. At size 4
// it falls back to a plain cut of size - 1 characters. Eight characters do not fit in 8 bytes,
// since the terminator needs one.
TEST(Util, CopyTruncatedShowsTheCut) {
    struct Case {
        std::size_t size;
        const char* source;
        const char* expected;
    } const cases[] = {
        {8, "abcdefghij", "abc..."},
        {8, "abcdefg", "abcdefg"},
        {8, "abcdefgh", "abc..."},
        {8, "", ""},
        {5, "abcdef", "..."},
        {4, "abcdef", "abc"},  // too small for the dots
        {1, "abc", ""},
    };
    for (const Case& c : cases) {
        const std::string result = in_guarded_buffer(
            c.size, "",
            [&](char* buffer, std::size_t size) { copy_truncated(buffer, c.source, size); });
        EXPECT_EQ(result, c.expected) << c.size << " " << c.source;
    }
    // 300 characters into the run-status size keep 251 and get the dots.
    const std::string long_text(300, 'x');
    const std::string result = in_guarded_buffer(256, "", [&](char* buffer, std::size_t size) {
        copy_truncated(buffer, long_text.c_str(), size);
    });
    EXPECT_EQ(result, std::string(251, 'x') + "...");
}

// The limit applies to the joined text, so the dots can replace characters that were already
// present: "123456789" plus "x" in 10 bytes keeps five characters and becomes "12345...".
TEST(Util, AppendTruncatedEndsInDotsWhenCut) {
    struct Case {
        std::size_t size;
        const char* present;
        const char* source;
        const char* expected;
    } const cases[] = {
        {16, "hello", " world", "hello world"}, {10, "hello", "wor", "hellowor"},
        {10, "hello", "word", "helloword"},  // fills the buffer exactly
        {10, "hello", " world", "hello..."},    {10, "123456789", "x", "12345..."},
        {10, "", "abcdefghijk", "abcde..."},
    };
    for (const Case& c : cases) {
        const std::string result = in_guarded_buffer(
            c.size, c.present,
            [&](char* buffer, std::size_t size) { append_truncated(buffer, c.source, size); });
        EXPECT_EQ(result, c.expected) << c.present << " + " << c.source;
    }
}

TEST(Util, EscapeQuotesBeforeBackslashAndQuote) {
    struct Case {
        const char* source;
        const char* expected;
    } const cases[] = {
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"", ""},
        {"plain", "plain"},
        {"\"\"", "\\\"\\\""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        char* end = escape_quotes(buffer, c.source);
        EXPECT_STREQ(buffer, c.expected);
        // The returned pointer is at the terminator, so a caller can go on writing there.
        EXPECT_EQ(end, buffer + std::strlen(c.expected));
        EXPECT_EQ(escape_quotes(std::string_view(c.source)), c.expected);
    }
}

// A comma at the end leaves a pair of quotes as the rest, not an empty line, so that a loop still
// sees the last empty field. Blanks are trimmed inside quotes too, while the rest keeps its own.
// An unclosed quote yields an empty field and leaves the text after the quote. With quotes ignored
// they are ordinary characters and commas between them split.
TEST(Util, SplitCsvFieldTakesFirstField) {
    struct Case {
        const char* line;
        bool ignore_quotes;
        const char* field;
        const char* rest;
    } const cases[] = {
        {"\"x, y\",z", false, "x, y", "z"},
        {"x,", false, "x", "\"\""},
        {"", false, "", ""},
        {"  a  ,b", false, "a", "b"},
        {"abc", false, "abc", ""},
        {"\"open", false, "", "open"},
        {"\"q\"", false, "q", ""},
        {"\"q\",", false, "q", "\"\""},
        {"\" q \" rest", false, "q", " rest"},
        {"\"\"", false, "", ""},
        {"\"a,b\",c", true, "\"a", "b\",c"},
        {"\"\"", true, "\"\"", ""},
        {"a,,b", false, "a", ",b"},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        EXPECT_EQ(split_csv_field(line, c.ignore_quotes), c.field) << c.line;
        EXPECT_EQ(line, c.rest) << c.line;
    }
}

TEST(Util, SplitCsvFieldUntilEmptyEndsAndKeepsEmptyFields) {
    std::string line = "a,\"b,c\",,d,";
    // After "d" the line is a pair of quotes, which yields the fifth, empty field and ends the
    // loop. The limit of 20 ends the test even if a call fails to shorten the line.
    std::vector<std::string> fields;
    while (!line.empty() && fields.size() < 20) fields.push_back(split_csv_field(line, false));
    EXPECT_EQ(fields, (std::vector<std::string>{"a", "b,c", "", "d", ""}));
}

TEST(Util, ByteCopies) {
    char forward[] = "abcdef__";
    copy_bytes(forward + 6, forward, 2);
    EXPECT_STREQ(forward, "abcdefab");

    char shifted[] = "abcdef__";
    // Copying from the front would reread bytes already overwritten and give "abababab"; starting
    // at the end keeps the source intact.
    copy_bytes_backward(shifted + 2, shifted, 6);  // overlapping move to a higher address
    EXPECT_STREQ(shifted, "ababcdef");

    char unchanged[] = "xyz";
    copy_bytes_backward(unchanged, "abc", 0);
    EXPECT_STREQ(unchanged, "xyz");
}

}  // namespace
}  // namespace jov
