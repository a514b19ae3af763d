// Pool memory made ready ahead of need (core/pool.cpp).
#pragma once

#include <atomic>
#include <cstdint>

namespace jov {

// Makes about `bytes` of memory for pool blocks ready ahead of need: the blocks and region room
// the cache holds already count, and the rest is mapped and filled with pages, on the calling
// thread, so that the blocks the pools take later (on any thread) find their pages there instead
// of faulting each one in: for a thread beside one that is about to take much memory. Stops
// early once `stop` is set, and where the memory kept for blocks would pass its bound. Returns
// the bytes ready (those held before among them). Safe beside pool use on other threads.
std::uint64_t pool_fill_ahead(std::uint64_t bytes, const std::atomic<bool>& stop);

}  // namespace jov
