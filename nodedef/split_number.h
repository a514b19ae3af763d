// Names that end in a number (Attribute12): the number split off.
#pragma once

#include <string>

namespace jov {

// Moves the run of digits at the end of `text` into `digits` and returns 1; returns 0 with
// `text` unchanged and `digits` empty when `text` does not end in a digit.
int split_trailing_number(std::string& text, std::string& digits);

}  // namespace jov
