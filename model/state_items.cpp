/*
 * Stores and fetches table doubles by copying bytes at computed offsets, so the char buffer needs
 * no particular alignment; clearing an item goes through the same write routine.
 */
#include "model/state_items.h"

#include <cstdint>
#include <cstring>

#include "lang/code.h"

namespace jov {

bool is_unset_state_double(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Such a pattern is a NaN, which compares unequal even to itself, so the bits are tested.
    return (bits >> 48) == 0xFFFF;
}

double unset_state_double() { return not_available_value(); }

double read_state_double(const char* table, std::size_t item, int slot) {
    double v;
    // Item 2, slot 1 lies at byte 2 * 24 + 8 = 56. Neither index is checked against the table's
    // size.
    std::memcpy(&v, table + item * kStateItemBytes + 8 * static_cast<std::size_t>(slot), sizeof v);
    return v;
}

void write_state_double(char* table, std::size_t item, int slot, double v) {
    std::memcpy(table + item * kStateItemBytes + 8 * static_cast<std::size_t>(slot), &v, sizeof v);
}

void clear_state_item(char* at) {
    for (int slot = 0; slot < kStateItemDoubles; ++slot) write_state_double(at, 0, slot, unset_state_double());
}

}  // namespace jov
