/*
 * Works out how far down the calling thread's stack may grow and compares frame addresses with
 * that floor. The inline check comes here only for a frame at or below the cached floor, which
 * includes a thread's first check, as kNotLookedUp is the largest address. The floor found then
 * serves all later checks of that thread.
 */
#include "core/stack_guard.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/errors.h"

namespace jov {

namespace stack_guard_detail {
thread_local constinit std::uintptr_t stack_floor = kNotLookedUp;
}  // namespace stack_guard_detail

namespace {

// The floor of the calling thread's stack (see stack_guard_detail::stack_floor), looked up once
// per thread (the stack grows downward on every platform this runs on).
std::uintptr_t looked_up_floor() {
    std::uintptr_t& floor = stack_guard_detail::stack_floor;
    if (floor == stack_guard_detail::kNotLookedUp) {
        // Stored before the lookup, so a failed one leaves 0, meaning no limit, and is not tried
        // again.
        floor = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size > 0) {
                // An 8 MiB stack keeps 512 KiB; a 256 KiB stack keeps 128 KiB, since the reserve
                // is at most half the stack.
                const std::size_t reserve =
                    std::min(std::max(kMinStackReserve, size / 16), size / 2);
                floor = reinterpret_cast<std::uintptr_t>(low) + reserve;
            }
            pthread_attr_destroy(&attr);
        }
    }
    return floor;
}

std::uintptr_t current_frame() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

}  // namespace

std::size_t native_stack_left() {
    const std::uintptr_t floor = looked_up_floor();
    if (floor == 0) return std::numeric_limits<std::size_t>::max();
    const std::uintptr_t here = current_frame();
    return here > floor ? static_cast<std::size_t>(here - floor) : 0;
}

namespace stack_guard_detail {

void check_below_floor(std::uintptr_t frame) {
    const std::uintptr_t floor = looked_up_floor();
    if (floor != 0 && frame <= floor) raise_error_text(kStackExhaustedText);
}

}  // namespace stack_guard_detail

}  // namespace jov
