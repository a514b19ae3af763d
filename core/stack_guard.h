// The native stack is finite, while a program or stored file may nest as deep as it likes:
// nested expressions, chains of values each read by the next, deep decision trees. Every
// recursive walk that such input can drive calls check_native_stack() on each level; when the
// calling thread has less than its reserve of stack left, the walk ends with an error instead
// of overflowing the stack. The reserve leaves room for the error path itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jov {

inline constexpr const char* kStackExhaustedText =
    "Program nested too deeply to process (out of stack space).";

// Smallest reserve kept free on any thread; larger stacks keep a sixteenth of their size.
inline constexpr std::size_t kMinStackReserve = 256 * 1024;

namespace stack_guard_detail {
// The lowest frame address the calling thread may reach before its reserve: kNotLookedUp until
// the first check looks the bounds up, 0 when the system does not report them. Read at its fixed
// offset from the thread pointer (no module links these libraries in for loading at run time),
// as every check reads it.
inline constexpr std::uintptr_t kNotLookedUp = ~std::uintptr_t{0};
extern thread_local constinit std::uintptr_t stack_floor [[gnu::tls_model("initial-exec")]];
// Looks the bounds up on a thread's first check; raises kStackExhaustedText when `frame` is at
// or below the floor.
void check_below_floor(std::uintptr_t frame);
}  // namespace stack_guard_detail

// Raises kStackExhaustedText when the calling thread's stack is down to its reserve. A thread
// whose stack bounds the system does not report is never stopped. Inline: recursive walks call
// it on every level. The frame address is taken rather than a local's address: with sanitizers,
// locals may live on a separate heap stack while the frames themselves stay on the thread's stack.
inline void check_native_stack() {
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (frame <= stack_guard_detail::stack_floor) [[unlikely]]
        stack_guard_detail::check_below_floor(frame);
}

// Bytes of stack left to the calling frame before the reserve is reached; 0 when the reserve
// is reached, and the largest size_t when the bounds are unknown.
std::size_t native_stack_left();

}  // namespace jov
