// Number text of the endpoint text files: every value with 17 significant digits, the bytes of
// printf's "%.17g", which read back to the same double.
#pragma once

namespace jov {

// The most bytes either function writes.
inline constexpr int kNumberTextMax = 32;

// The general form: the C++ library's formatting with 17 significant digits. Any double.
char* format_number_general(char* out, double v);

// The same bytes for any double, written quicker: zero and the normal values of about 1e-11 to
// 1e17 (either sign) are rounded to 17 digits by exact integer arithmetic; every other value
// takes the general form. Returns the end of the text written at `out`.
char* format_number(char* out, double v);

}  // namespace jov
