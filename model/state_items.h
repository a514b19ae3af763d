// The per-state table of a value node (ModelNode::tables[2]): one 24-byte item per values
// entry, three doubles (low, high and a third slot), each unset while its top 16 bits are all
// ones (the engine's not-available pattern). Read and written here, double by double, for the
// model's editors and the automation objects alike.
#pragma once

#include <cstddef>

namespace jov {

inline constexpr std::size_t kStateItemBytes = 24;
inline constexpr int kStateItemDoubles = 3;

bool is_unset_state_double(double v);
double unset_state_double();

// Double `slot` (0 low, 1 high, 2 the third) of item `item` of the table.
double read_state_double(const char* table, std::size_t item, int slot);
void write_state_double(char* table, std::size_t item, int slot, double v);

// Every double of the item at `at` unset.
void clear_state_item(char* at);

}  // namespace jov
