// Bounds-checked little-endian reads of record bodies and the text conversions of the .xls
// reader. Every read past the end raises "Invalid file format.".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jov::xls {

[[noreturn]] void raise_invalid_format();

inline void need(std::size_t size, std::size_t offset, std::size_t count) {
    if (offset > size || count > size - offset) raise_invalid_format();
}
inline std::uint8_t rd8(const std::vector<std::uint8_t>& b, std::size_t off) {
    need(b.size(), off, 1);
    return b[off];
}
inline std::uint16_t rd16(const std::vector<std::uint8_t>& b, std::size_t off) {
    need(b.size(), off, 2);
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
inline std::uint32_t rd32(const std::vector<std::uint8_t>& b, std::size_t off) {
    need(b.size(), off, 4);
    return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
           (static_cast<std::uint32_t>(b[off + 2]) << 16) |
           (static_cast<std::uint32_t>(b[off + 3]) << 24);
}
inline void wr16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) {
    need(b.size(), off, 2);
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void wr32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) {
    need(b.size(), off, 4);
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends one UTF-16 code unit sequence element (a code point) as UTF-8.
void append_utf8(std::string& out, std::uint32_t code_point);
// Windows-1252 byte to UTF-8 (BIFF5 texts).
void append_cp1252(std::string& out, std::uint8_t byte);
// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16le_to_utf8(const std::uint8_t* data, std::size_t units);
// 8-bit characters: Latin-1 (BIFF8 compressed strings) or Windows-1252 (BIFF5).
std::string latin1_to_utf8(const std::uint8_t* data, std::size_t count);
std::string cp1252_to_utf8(const std::uint8_t* data, std::size_t count);

// Reads a BIFF8 string without its count at `off` (flags byte, [runs], [ext], characters,
// [runs], [ext]) of `cch` characters; gives its UTF-8 text and its size in bytes.
std::string read_biff8_chars(const std::vector<std::uint8_t>& b, std::size_t off, std::size_t cch,
                             std::size_t* size);
// Narrows a BIFF8 string to one byte per character: a character outside one byte becomes '?'.
std::string narrow_biff8_chars(const std::vector<std::uint8_t>& b, std::size_t off,
                               std::size_t cch, std::size_t* size);

}  // namespace jov::xls
