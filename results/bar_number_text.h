// Numbers as the result documents show and export them, always in the C locale whatever the
// user's locale: fixed notation with a given number of decimals, and the program's number text
// (the value formatted, trailing zeros and a bare decimal point dropped, "-0" shown as "0").
#pragma once

#include <string>

namespace jov {

// The value in fixed notation with `decimals` decimals, '.' as the decimal point ("%.*f").
std::string fixed_c(double value, int decimals);

// Fills `format` with the value: "%.*lf" (or "%.*f") takes the value with `decimals`
// decimals, "%%" gives "%"; every other character, other conversions included, is copied as
// it stands, so a format taken from stored data can ask for nothing else. Then trailing zeros
// are dropped (at most `decimals` of them, and the decimal point when all go), "-0" becomes
// "0", and a "%" at the end stays: 12.5 with "%.*lf" and 2 decimals gives "12.5".
std::string format_number(const std::string& format, int decimals, double value);

}  // namespace jov
