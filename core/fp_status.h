// The floating-point exception flags that the error checks look at (invalid operation, division
// by zero, overflow), read without a library call. Clearing the flags (the library call rewrites
// the whole x87 environment) is costly next to an arithmetic step, so a step that must start with
// those flags clear clears them only when one is set; the inexact and underflow flags, which
// nothing reads, may stay set.
#pragma once

#include <cfenv>
#include <cstdint>

namespace jov {

inline constexpr int kCheckedFpFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// The checked flags that are set. The x87 status word is read with the SSE one: long double
// arithmetic raises its flags there.
inline int fp_checked_flags() {
#if defined(__x86_64__) && defined(__GNUC__)
    std::uint32_t mxcsr = 0;
    std::uint16_t x87 = 0;
    // The memory clobber keeps the reads after every load and call before them; the bit values
    // are the same in both registers and in FE_*.
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr) : : "memory");
    __asm__ volatile("fnstsw %0" : "=am"(x87) : : "memory");
    return static_cast<int>((mxcsr | x87) & kCheckedFpFlags);
#else
    return std::fetestexcept(kCheckedFpFlags);
#endif
}

// The same, read only after `result` is computed: a computation whose operands are in registers
// could otherwise be scheduled after the read.
inline int fp_checked_flags_after(double result) {
#if defined(__x86_64__) && defined(__GNUC__)
    __asm__ volatile("" : : "x"(result) : "memory");
#else
    volatile double keep = result;
    (void)keep;
#endif
    return fp_checked_flags();
}

// Clears the flags when a checked one is set.
inline void fp_clear_checked_flags() {
    if (fp_checked_flags() != 0) std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace jov
