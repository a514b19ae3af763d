// Packing colours: four values into one 32-bit word, the first in the highest byte.
#pragma once

#include <cstdint>

namespace jov::fw {

// a in the highest byte, then b, then c, and d in the lowest (b, c and d cut to 8 bits). With
// alpha, red, green and blue it gives an ARGB colour.
constexpr std::uint32_t pack_four_bytes(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (static_cast<std::uint32_t>(a) << 24) | ((b & 0xFFu) << 16) | ((c & 0xFFu) << 8) |
           (d & 0xFFu);
}

}  // namespace jov::fw
