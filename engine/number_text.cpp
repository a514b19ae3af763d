#include "engine/number_text.h"

#include <bit>
#include <charconv>
#include <cstdint>

namespace jov {

namespace {

constexpr int kDigits = 17;
constexpr std::uint64_t kLowest17 = 10000000000000000ull;   // 10^16
constexpr std::uint64_t kBeyond17 = 100000000000000000ull;  // 10^17
// 5^p below 2^63, for p = 0 .. 27: the scales the quick form multiplies by.
constexpr int kMostScale = 27;
struct Powers {
    std::uint64_t v[kMostScale + 1];
};
constexpr Powers kPowersOf5 = [] {
    Powers t{};
    std::uint64_t x = 1;
    for (int i = 0; i <= kMostScale; ++i, x *= 5) t.v[i] = x;
    return t;
}();

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// v = m * 2^e2 times 10^p = m * 5^p * 2^(p + e2), exactly: its integer part, and whether the
// fraction dropped is above, at or below one half (1, 0, -1; -2 when there is none).
struct Scaled {
    std::uint64_t whole;
    int fraction;
};
Scaled scale(std::uint64_t m, int e2, int p) {
    const unsigned __int128 product = static_cast<unsigned __int128>(m) * kPowersOf5.v[p];
    const int shift = p + e2;
    if (shift >= 0) {
        // An integer: below 2^25 * 10^9 within the quick form's range, so the shift is small.
        return {static_cast<std::uint64_t>(product << shift), -2};
    }
    const int right = -shift;
    if (right >= 128) return {0, -1};
    const unsigned __int128 whole = product >> right;
    const unsigned __int128 rest = product - (whole << right);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (right - 1);
    const int fraction = rest == 0 ? -2 : rest > half ? 1 : rest == half ? 0 : -1;
    return {static_cast<std::uint64_t>(whole), fraction};
}

}  // namespace

char* format_number_general(char* out, double v) {
    return std::to_chars(out, out + kNumberTextMax, v, std::chars_format::general, kDigits).ptr;
}

char* format_number(char* out, double v) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction_bits = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0 && fraction_bits == 0) {
        // Zero, either sign.
        if (negative) *out++ = '-';
        *out++ = '0';
        return out;
    }
    // Subnormal, infinite and undefined values take the general form.
    if (biased == 0 || biased == 0x7FF) return format_number_general(out, v);
    const std::uint64_t m = fraction_bits | (std::uint64_t{1} << 52);
    const int e2 = biased - 1075;
    // |v| lies in [2^b, 2^(b+1)), so its decimal exponent is floor(b log10 2) or one more.
    const int b = biased - 1023;
    int exponent = (b * 315653) >> 20;
    int p = kDigits - 1 - exponent;
    if (p < 0 || p > kMostScale) return format_number_general(out, v);
    Scaled s = scale(m, e2, p);
    if (s.whole >= kBeyond17) {
        // One digit too many: the exponent is one more, and the last digit joins the fraction.
        ++exponent;
        const int last = static_cast<int>(s.whole % 10);
        s.whole /= 10;
        s.fraction = last > 5 || (last == 5 && s.fraction != -2) ? 1
                     : last == 5                                 ? 0
                     : last == 0 && s.fraction == -2             ? -2
                                                                 : -1;
    }
    if (s.whole < kLowest17 || s.whole >= kBeyond17) return format_number_general(out, v);
    // Rounded to 17 digits, ties to even, as the library rounds.
    std::uint64_t digits = s.whole;
    if (s.fraction == 1 || (s.fraction == 0 && (digits & 1) != 0)) ++digits;
    if (digits == kBeyond17) {
        digits = kLowest17;
        ++exponent;
    }
    // The 17 digits, two at a time: one, then eight pairs.
    char d[kDigits];
    std::uint64_t rest = digits % kLowest17;
    d[0] = static_cast<char>('0' + digits / kLowest17);
    for (int i = kDigits - 2; i > 0; i -= 2) {
        const auto pair = static_cast<unsigned>(rest % 100);
        rest /= 100;
        d[i] = kPairs[2 * pair];
        d[i + 1] = kPairs[2 * pair + 1];
    }
    int used = kDigits;  // the digits left once the trailing zeros are dropped
    while (used > 1 && d[used - 1] == '0') --used;

    if (negative) *out++ = '-';
    if (exponent >= -4 && exponent < kDigits) {
        if (exponent >= 0) {
            // The whole part keeps all its digits; only the fraction loses its trailing zeros.
            for (int i = 0; i <= exponent; ++i) *out++ = d[i];
            if (used > exponent + 1) {
                *out++ = '.';
                for (int i = exponent + 1; i < used; ++i) *out++ = d[i];
            }
        } else {
            *out++ = '0';
            *out++ = '.';
            for (int i = exponent + 1; i < 0; ++i) *out++ = '0';
            for (int i = 0; i < used; ++i) *out++ = d[i];
        }
        return out;
    }
    *out++ = d[0];
    if (used > 1) {
        *out++ = '.';
        for (int i = 1; i < used; ++i) *out++ = d[i];
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    const int e = exponent < 0 ? -exponent : exponent;
    if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
    *out++ = static_cast<char>('0' + e / 10 % 10);
    *out++ = static_cast<char>('0' + e % 10);
    return out;
}

}  // namespace jov
