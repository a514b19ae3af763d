// The compound-file container of .xls workbooks, read from bytes in memory.
//
// A reader of our own rather than libgsf's: libgsf reads a stream whose sector chain loops or
// lacks its terminator as far as the directory's size reaches and only warns on standard
// error, so a damaged container would pass as a good one. Here every sector number, chain and
// directory link is checked, and any fault makes the file "not a compound file".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace jov::xls {

// What opening a stream gave.
enum class CompoundStatus {
    Ok,
    NotCompound,  // no compound file, or its header, allocation tables or directory are broken
    NoStream,     // a sound compound file without the stream asked for
    Damaged,      // the stream's chain is broken: it loops, ends early or leaves the file
};

// True when the bytes start with the compound-file signature.
bool has_compound_signature(std::string_view bytes);

// Reads the whole stream `name` (a child of the root storage; names compare without regard to
// ASCII case) of the compound file in `bytes` into `out`.
CompoundStatus read_compound_stream(std::string_view bytes, const char* name,
                                    std::vector<std::uint8_t>& out);

}  // namespace jov::xls
