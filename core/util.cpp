/*
 * Provides independent helpers for rounding, hashing, bounded text copies, escaping, field
 * splitting and byte moves. They keep no state between calls; split_csv_field carries its progress
 * in the caller's line, which it shortens each time. The two truncating copies share
 * write_ellipsis and leave a terminated text inside the given size.
 */
#include "core/util.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

namespace jov {

int32_t round_to_int(double x) {
    // NaN fails every comparison below and would reach the cast, whose result is then undefined.
    if (std::isnan(x)) return 0;
    const double shifted = x < 0.0 ? x - 0.5 : x + 0.5;
    // Truncation toward zero keeps every value above INT32_MIN - 1 and below INT32_MAX + 1.
    if (shifted >= 2147483648.0) return INT32_MAX;
    // -2147483648.4 becomes -2147483648.9, which still truncates to INT32_MIN, so the limit lies
    // one lower. In range, 2.5 gives 3 and -2.5 gives -3.
    if (shifted <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(shifted);
}

int64_t current_time() {
    const std::time_t now = std::time(nullptr);
    return now == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(now);
}

int64_t double_bits(const double* value) {
    int64_t bits = 0;
    // Copying the bytes avoids reading a double through an integer pointer. 0.0 and -0.0 compare
    // equal but give different bits.
    std::memcpy(&bits, value, sizeof bits);
    return bits;
}

uint32_t hash_key64(const void* key_record) {
    int64_t key = 0;
    std::memcpy(&key, static_cast<const unsigned char*>(key_record) + 8, sizeof key);
    // A key of 4294967296 gives 1; a key of -1 leaves the remainder -1, which becomes 4294967295.
    return static_cast<uint32_t>(key % static_cast<int64_t>(0xFFFFFFFF));
}

uint32_t hash_uint64(uint64_t value) { return static_cast<uint32_t>(value % 0xFFFFFFFFull); }

namespace {

constexpr std::size_t kEllipsisRoom = 5;  // "..." plus NUL, written from size - 5

void write_ellipsis(char* destination, std::size_t size) {
    // Fills size - 5 to size - 2, so size must be at least 5. In 10 bytes, "abcdefghijkl" ends as
    // "abcde...".
    std::memcpy(destination + size - kEllipsisRoom, "...", 4);
}

}  // namespace

void copy_truncated(char* destination, const char* source, std::size_t size) {
    if (size == 0) return;
    const std::size_t length = std::strlen(source);
    if (length <= size - 1) {
        std::memcpy(destination, source, length + 1);
        return;
    }
    std::memcpy(destination, source, size - 1);
    destination[size - 1] = '\0';
    if (size >= kEllipsisRoom) write_ellipsis(destination, size);
}

void append_truncated(char* destination, const char* source, std::size_t size) {
    if (size == 0) return;
    std::size_t present = strnlen(destination, size);
    // Without a NUL inside the buffer, its last byte is given up for one.
    if (present >= size) present = size - 1;
    const std::size_t room = size - 1 - present;
    const std::size_t length = std::strlen(source);
    if (length <= room) {
        std::memcpy(destination + present, source, length + 1);
        return;
    }
    std::memcpy(destination + present, source, room);
    destination[size - 1] = '\0';
    if (size >= kEllipsisRoom) write_ellipsis(destination, size);
}

// The regions must not overlap, because the output runs ahead of the input. The returned address
// lets a caller continue writing there.
char* escape_quotes(char* destination, const char* source) {
    for (; *source != '\0'; ++source) {
        if (*source == '\\' || *source == '"') *destination++ = '\\';
        *destination++ = *source;
    }
    *destination = '\0';
    return destination;
}

std::string escape_quotes(std::string_view source) {
    std::string result;
    result.reserve(source.size());
    for (char c : source) {
        if (c == '\\' || c == '"') result += '\\';
        result += c;
    }
    return result;
}

namespace {

std::string trimmed(std::string_view text) {
    // isspace is undefined for negative values, which a plain char may hold.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Marks the empty field after a trailing comma for the next call.
constexpr const char* kEmptyLastField = "\"\"";

}  // namespace

std::string split_csv_field(std::string& line, bool ignore_quotes) {
    if (line.empty()) return {};
    std::string field;
    if (line.front() != '"' || ignore_quotes) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) {
            field.swap(line);
            line.clear();
        } else {
            field = line.substr(0, comma);
            line.erase(0, comma + 1);
            // "a," yields "a" and leaves two quotes; the next call reads them as an empty quoted
            // field and empties the line, which ends a loop over the fields.
            if (line.empty()) line = kEmptyLastField;
        }
        return trimmed(field);
    }
    line.erase(0, 1);
    // For "x, y",z the quoted part is returned whole and z remains.
    const std::size_t quote = line.find('"');
    if (quote == std::string::npos) return {};
    field = line.substr(0, quote);
    line.erase(0, quote + 1);
    if (!line.empty() && line.front() == ',') {
        line.erase(0, 1);
        if (line.empty()) line = kEmptyLastField;
    }
    return trimmed(field);
}

void copy_bytes(void* destination, const void* source, std::size_t n) {
    // memcpy may not be given null pointers even for 0 bytes.
    if (n != 0) std::memcpy(destination, source, n);
}

// Moving "abcd" up by one byte writes d, c, b, a, so each source byte is read before it is
// overwritten.
void copy_bytes_backward(void* destination, const void* source, std::size_t n) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    while (n > 0) {
        --n;
        to[n] = from[n];
    }
}

}  // namespace jov
