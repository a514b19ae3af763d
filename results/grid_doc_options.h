// The options of a data report, kept inside every grid document and stored with it: the
// selected data names, fourteen flags, the row layout, the first year, and a further int and a
// text that are reset with the record but neither stored nor shown.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace jov {

class Archive;

// Flags 1 ... 14 take bits 0x1 ... 0x2000 of the stored flag word.
inline constexpr int kGridFlagCount = 14;
inline constexpr int kGridGroupProbabilities = 3;
inline constexpr int kGridGroupEventValues = 4;
inline constexpr int kGridGroupScalarValues = 5;
inline constexpr int kGridDefaultStatesOnly = 6;
inline constexpr int kGridProjectCategories = 7;
inline constexpr int kGridProjectIds = 8;
inline constexpr int kGridColumnTotals = 9;
inline constexpr int kGridColumnsAreYears = 10;
inline constexpr int kGridCombineGroups = 12;
inline constexpr int kGridAggregateTotals = 13;
inline constexpr int kGridGroupArrays = 14;

// Row layout bits (0: one row per project).
inline constexpr std::int32_t kGridRowsDataInRows = 0x1;
inline constexpr std::int32_t kGridRowsDataInColumns = 0x2;
// Description/data pairs: neither 0x1 nor 0x2. The options dialog writes 0x4 for it, so that a
// layout of pairs without other bits still reads as several rows per project.
inline constexpr std::int32_t kGridRowsPairs = 0x4;
inline constexpr std::int32_t kGridRowsNonZeroOnly = 0x8;

struct GridDocOptions {
    std::vector<std::string> names;
    std::array<std::int32_t, kGridFlagCount> flags{};  // flags[n - 1] is flag n
    std::int32_t row_layout = 0;
    std::int32_t first_year = 0;
    std::int32_t further = 0;
    std::string text;

    GridDocOptions() { Reset(); }
    void Reset();
    std::int32_t& Flag(int n) { return flags[static_cast<std::size_t>(n - 1)]; }
    std::int32_t Flag(int n) const { return flags[static_cast<std::size_t>(n - 1)]; }
    // The flag word: flag n set gives bit 1 << (n - 1).
    std::uint32_t FlagWord() const;

    // The stored block: the flag word, the int count (written as 2), the first year and the
    // row layout (read while the count lasts; further ints are skipped), the name count and
    // the names. Reading resets the record first; a name over 4095 bytes raises "String too
    // long reading archive".
    void Load(Archive& ar);
    void Store(Archive& ar) const;
};

}  // namespace jov
