#include "core/stack_guard.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/errors.h"

namespace jov {

namespace {

// The lowest address the calling thread's stack may reach before its reserve; 0 when unknown.
// Looked up once per thread (the stack grows downward on every platform this runs on).
struct StackLimit {
    bool looked_up = false;
    std::uintptr_t floor = 0;
};

thread_local StackLimit stack_limit;

std::uintptr_t stack_floor() {
    if (!stack_limit.looked_up) {
        stack_limit.looked_up = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size > 0) {
                const std::size_t reserve =
                    std::min(std::max(kMinStackReserve, size / 16), size / 2);
                stack_limit.floor = reinterpret_cast<std::uintptr_t>(low) + reserve;
            }
            pthread_attr_destroy(&attr);
        }
    }
    return stack_limit.floor;
}

// The frame address is taken rather than a local's address: with sanitizers, locals may live
// on a separate heap stack while the frames themselves stay on the thread's stack.
std::uintptr_t current_frame() {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

}  // namespace

std::size_t native_stack_left() {
    const std::uintptr_t floor = stack_floor();
    if (floor == 0) return std::numeric_limits<std::size_t>::max();
    const std::uintptr_t here = current_frame();
    return here > floor ? static_cast<std::size_t>(here - floor) : 0;
}

void check_native_stack() {
    const std::uintptr_t floor = stack_floor();
    if (floor != 0 && current_frame() <= floor) raise_error_text(kStackExhaustedText);
}

}  // namespace jov
