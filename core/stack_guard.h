// The native stack is finite, while a program or stored file may nest as deep as it likes:
// nested expressions, chains of values each read by the next, deep decision trees. Every
// recursive walk that such input can drive calls check_native_stack() on each level; when the
// calling thread has less than its reserve of stack left, the walk ends with an error instead
// of overflowing the stack. The reserve leaves room for the error path itself.
#pragma once

#include <cstddef>

namespace jov {

inline constexpr const char* kStackExhaustedText =
    "Program nested too deeply to process (out of stack space).";

// Smallest reserve kept free on any thread; larger stacks keep a sixteenth of their size.
inline constexpr std::size_t kMinStackReserve = 256 * 1024;

// Raises kStackExhaustedText when the calling thread's stack is down to its reserve. A thread
// whose stack bounds the system does not report is never stopped.
void check_native_stack();

// Bytes of stack left to the calling frame before the reserve is reached; 0 when the reserve
// is reached, and the largest size_t when the bounds are unknown.
std::size_t native_stack_left();

}  // namespace jov
