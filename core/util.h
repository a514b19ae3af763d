// Small routines many subsystems share: rounding, the current time, 64-bit hashing, copying
// text into fixed-size buffers with a visible cut ("..."), escaping text for program source,
// splitting comma-separated fields, and byte copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jov {

// ---- Numbers and time ---------------------------------------------------------------------
// Rounds half away from zero. Values beyond the 32-bit range give INT32_MIN or INT32_MAX;
// a NaN gives 0.
int32_t round_to_int(double x);

// Calendar time in whole seconds since 1 January 1970 UTC; -1 when the clock cannot be read.
int64_t current_time();

// The bit pattern of a double (used to hash doubles).
int64_t double_bits(const double* value);

// Hash of a key record: its 64-bit key field (bytes 8 to 15) read as a signed value, the
// remainder of its division by 0xFFFFFFFF (taking the key's sign), low 32 bits.
uint32_t hash_key64(const void* key_record);

// value modulo 0xFFFFFFFF.
uint32_t hash_uint64(uint64_t value);

// ---- Text in fixed-size buffers -----------------------------------------------------------
// Copies `source` into a buffer of `size` bytes. A source of at most size - 1 bytes is copied
// whole; a longer one becomes its first size - 5 bytes followed by "...". Buffers of fewer
// than 5 bytes get the source cut to size - 1 bytes without the dots; size 0 writes nothing.
void copy_truncated(char* destination, const char* source, std::size_t size);

// Appends `source` to the text already in a buffer of `size` bytes, as much as fits; when the
// source had to be cut, "..." and a NUL are written from position size - 5 on (over whatever
// stands there), so the buffer ends in "...".
void append_truncated(char* destination, const char* source, std::size_t size);

// Copies the text with a backslash put before every backslash and every double quote;
// returns the address of the terminating NUL. The destination needs room for twice the
// source's length plus one byte.
char* escape_quotes(char* destination, const char* source);
// The same into a string.
std::string escape_quotes(std::string_view source);

// Takes the first comma-separated field off the front of `line` and returns it with leading
// and trailing white space removed. A field in double quotes (unless ignore_quotes) may hold
// commas. When a comma ends the line, the line becomes "\"\"" so that the next call still
// sees the empty last field.
std::string split_csv_field(std::string& line, bool ignore_quotes);

// ---- Memory -------------------------------------------------------------------------------
// Copies n bytes between regions that do not overlap.
void copy_bytes(void* destination, const void* source, std::size_t n);
// Copies n bytes from the last to the first, so that a block can be moved to a higher,
// overlapping address.
void copy_bytes_backward(void* destination, const void* source, std::size_t n);

}  // namespace jov
