// Little-endian fields of stored records: the one place every stored format reads and writes
// its numbers. Fixed-position helpers work on a record already known to be large enough;
// ByteWriter appends to a growing buffer; ByteReader reads in order and refuses any read past
// the bytes it was given.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace jov {

// ---- Fixed positions ------------------------------------------------------------------------
inline void put_le16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le64(std::uint8_t* at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put_le_double(std::uint8_t* at, double v) {
    put_le64(at, std::bit_cast<std::uint64_t>(v));
}

inline std::uint16_t get_le16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
inline std::uint32_t get_le32(const std::uint8_t* at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return v;
}
inline std::uint64_t get_le64(const std::uint8_t* at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return v;
}
inline double get_le_double(const std::uint8_t* at) { return std::bit_cast<double>(get_le64(at)); }

// ---- Appending ------------------------------------------------------------------------------
class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) { append(v, 2); }
    void u32(std::uint32_t v) { append(v, 4); }
    void u64(std::uint64_t v) { append(v, 8); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + n);
    }
    void bytes(std::string_view s) { bytes(s.data(), s.size()); }
    std::size_t size() const { return out_.size(); }

private:
    void append(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t>& out_;
};

// ---- Checked reading ------------------------------------------------------------------------
// Reads fields in order. A read that needs more bytes than remain reads nothing, returns 0 and
// marks the reader failed; callers check ok() (or need()) before trusting what they read.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    ByteReader(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    bool ok() const { return ok_; }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    // True when n more bytes can be read; marks the reader failed otherwise.
    bool need(std::size_t n) {
        if (ok_ && n <= remaining()) return true;
        ok_ = false;
        return false;
    }

    std::uint8_t u8() { return need(1) ? bytes_[position_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    double f64() { return std::bit_cast<double>(u64()); }
    // The next n bytes, or an empty span (and failed) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (!need(n)) return {};
        auto out = bytes_.subspan(position_, n);
        position_ += n;
        return out;
    }
    bool skip(std::size_t n) {
        if (!need(n)) return false;
        position_ += n;
        return true;
    }

private:
    std::uint64_t take(int n) {
        if (!need(static_cast<std::size_t>(n))) return 0;
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(bytes_[position_ + i]) << (8 * i);
        position_ += static_cast<std::size_t>(n);
        return v;
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

}  // namespace jov
