// The compound-file container of .xls workbooks, read through libgsf from bytes in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jov::workbook {

// What opening a workbook stream gave.
enum class CompoundStatus {
    Ok,
    NotCompound,   // the bytes are no compound file, or its directory or sector chains are broken
    NoStream,      // a compound file without the stream asked for
    Damaged,       // the stream cannot be read whole (a chain that ends early or loops)
};

// True when the bytes start with the compound-file signature.
bool has_compound_signature(std::string_view bytes);

// Reads the whole stream `name` (a child of the root storage) of the compound file in `bytes`
// into `out`. A stream that claims more bytes than the file holds is Damaged: it cannot be
// backed by the file's sectors.
CompoundStatus read_compound_stream(std::string_view bytes, const char* name,
                                    std::vector<std::uint8_t>& out);

}  // namespace jov::workbook
