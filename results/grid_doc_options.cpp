/*
 * Moves a data report's options through an archive as one block. Store and Load must take the
 * fields in the same order, since the block carries no field tags.
 */
#include "results/grid_doc_options.h"

#include "platform/archive.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {
constexpr std::uint32_t kStoredIntCount = 2;
}

void GridDocOptions::Reset() {
    names.clear();
    flags.fill(0);
    row_layout = 0;
    first_year = 0;
    further = 0;
    text.clear();
}

std::uint32_t GridDocOptions::FlagWord() const {
    std::uint32_t word = 0;
    // A nonzero flag sets its bit whatever its value, so a flag of 5 comes back from Load as 1.
    for (int n = 1; n <= kGridFlagCount; ++n)
        if (Flag(n) != 0) word |= 1u << (n - 1);
    return word;
}

void GridDocOptions::Load(Archive& ar) {
    Reset();
    const std::uint32_t word = ar.ReadU32();
    for (int n = 1; n <= kGridFlagCount; ++n) Flag(n) = (word >> (n - 1)) & 1u;
    const std::uint32_t ints = ar.ReadU32();
    // Surplus ints are still read, so that the archive stands at the name count afterwards.
    for (std::uint32_t i = 0; i < ints; ++i) {
        const std::int32_t value = ar.ReadI32();
        if (i == 0) first_year = value;
        if (i == 1) row_layout = value;
    }
    const std::uint32_t count = ar.ReadU32();
    for (std::uint32_t i = 0; i < count; ++i) names.push_back(archive_read_string(ar));
}

void GridDocOptions::Store(Archive& ar) const {
    ar.WriteU32(FlagWord());
    ar.WriteU32(kStoredIntCount);
    ar.WriteI32(first_year);
    ar.WriteI32(row_layout);
    ar.WriteU32(static_cast<std::uint32_t>(names.size()));
    for (const std::string& name : names) archive_write_string(ar, name);
}

}  // namespace jov
