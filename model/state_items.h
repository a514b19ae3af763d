// The per-state table of a value node (ModelNode::tables[2]): one 24-byte item per values
// entry, three doubles (low, high and a third slot), each unset while its top 16 bits are all
// ones. Read and written here, double by double, for the model's editors and the automation
// objects alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lang/code.h"

namespace jov {

inline constexpr std::size_t kStateItemBytes = 24;
inline constexpr int kStateItemDoubles = 3;

inline bool is_unset_state_double(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 48) == 0xFFFF;
}

inline double unset_state_double() { return not_available_value(); }

// Double `slot` (0 low, 1 high, 2 the third) of item `item` of the table.
inline double read_state_double(const char* table, std::size_t item, int slot) {
    double v;
    std::memcpy(&v, table + item * kStateItemBytes + 8 * static_cast<std::size_t>(slot), sizeof v);
    return v;
}

inline void write_state_double(char* table, std::size_t item, int slot, double v) {
    std::memcpy(table + item * kStateItemBytes + 8 * static_cast<std::size_t>(slot), &v, sizeof v);
}

// Every double of the item at `at` unset.
inline void clear_state_item(char* at) {
    for (int slot = 0; slot < kStateItemDoubles; ++slot) write_state_double(at, 0, slot, unset_state_double());
}

}  // namespace jov
