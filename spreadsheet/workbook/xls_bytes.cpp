/*
 * Converts the 8-bit and 16-bit character data of .xls records to UTF-8 and gives the shared exit
 * for malformed input. The UTF-8 converters emit one code point at a time through append_utf8. The
 * two BIFF8 string readers first work out the layout of the string, then check its whole extent
 * against the buffer, and only then touch the characters. The converters that take a raw pointer
 * do no bounds check, so the caller must have checked the length.
 */
#include "spreadsheet/workbook/xls_bytes.h"

#include "core/errors.h"

namespace jov::xls {

void raise_invalid_format() { raise_engine_error(kErrInvalidFileFormat); }

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC becomes E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the low six
        // are 0x2C.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes (kept as their Latin-1 value).
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
}  // namespace

void append_cp1252(std::string& out, std::uint8_t byte) {
    // 0x80 is looked up and becomes U+20AC; 0x81 has a zero entry and goes out as U+0081.
    if (byte >= 0x80 && byte < 0xA0 && kCp1252High[byte - 0x80] != 0)
        append_utf8(out, kCp1252High[byte - 0x80]);
    else
        append_utf8(out, byte);
}

std::string utf16le_to_utf8(const std::uint8_t* data, std::size_t units) {
    std::string out;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t u = static_cast<std::uint32_t>(data[2 * i] | (data[2 * i + 1] << 8));
        // The test on i + 1 keeps the read of the second unit inside the data. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            std::uint32_t lo = static_cast<std::uint32_t>(data[2 * i + 2] | (data[2 * i + 3] << 8));
            if (lo >= 0xDC00 && lo < 0xE000) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        // Only the lone surrogate is replaced; the unit after it is still converted by itself on
        // the next pass.
        if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
        append_utf8(out, u);
    }
    return out;
}

std::string latin1_to_utf8(const std::uint8_t* data, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) append_utf8(out, data[i]);
    return out;
}

std::string cp1252_to_utf8(const std::uint8_t* data, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) append_cp1252(out, data[i]);
    return out;
}

namespace {
// Layout of a BIFF8 string body: where the characters start and how many bytes follow them.
struct Biff8Layout {
    bool wide = false;
    std::size_t chars = 0;  // offset of the characters
    std::size_t extra = 0;  // bytes of runs and extended data after them
};

Biff8Layout biff8_layout(const std::vector<std::uint8_t>& b, std::size_t off) {
    Biff8Layout l;
    // The counts of runs and extended data stand before the characters, but the data they measure
    // stands after them, so both are summed into extra. Flags 0x09 at offset 0 with 2 runs give
    // wide characters at offset 3 and 8 extra bytes.
    const std::uint8_t flags = rd8(b, off);
    std::size_t p = off + 1;
    if (flags & 0x08) {
        l.extra += 4u * rd16(b, p);
        p += 2;
    }
    if (flags & 0x04) {
        l.extra += rd32(b, p);
        p += 4;
    }
    l.wide = (flags & 0x01) != 0;
    l.chars = p;
    return l;
}
}  // namespace

std::string read_biff8_chars(const std::vector<std::uint8_t>& b, std::size_t off, std::size_t cch,
                             std::size_t* size) {
    const Biff8Layout l = biff8_layout(b, off);
    const std::size_t bytes = l.wide ? 2 * cch : cch;
    // Two checks in this order: once the characters are known to fit, their end is a valid offset
    // from which to measure the trailing data.
    need(b.size(), l.chars, bytes);
    need(b.size(), l.chars + bytes, l.extra);
    // The size counts from the flags byte, so off + *size is the first byte after the string.
    if (size) *size = l.chars + bytes + l.extra - off;
    return l.wide ? utf16le_to_utf8(b.data() + l.chars, cch) : latin1_to_utf8(b.data() + l.chars, cch);
}

std::string narrow_biff8_chars(const std::vector<std::uint8_t>& b, std::size_t off,
                               std::size_t cch, std::size_t* size) {
    const Biff8Layout l = biff8_layout(b, off);
    const std::size_t bytes = l.wide ? 2 * cch : cch;
    need(b.size(), l.chars, bytes);
    need(b.size(), l.chars + bytes, l.extra);
    if (size) *size = l.chars + bytes + l.extra - off;
    std::string out;
    out.reserve(cch);
    for (std::size_t i = 0; i < cch; ++i) {
        if (l.wide) {
            const std::uint8_t lo = b[l.chars + 2 * i], hi = b[l.chars + 2 * i + 1];
            out += hi ? '?' : static_cast<char>(lo);
        } else {
            out += static_cast<char>(b[l.chars + i]);
        }
    }
    return out;
}

}  // namespace jov::xls
