// The rules for node and state names: the language's keywords are refused as names, and a
// long name is broken into lines at blanks so that its label box is as compact as possible.
#pragma once

#include <string>

namespace jov {

// True when the text, in its identifier form, does not read as a plain name of the modelling
// language: every keyword (in lower case) is reserved.
bool is_reserved_word(const std::string& text);

// The cost of a label of "\r\n"-separated lines: a box of 20 units per character and 50 per
// line, widened or heightened to a 4:3 shape, by area plus the number of lines.
long long label_box_cost(const std::string& text);

// The text broken into lines at some of its blanks, the layout of least cost; a text whose
// length plus blanks reaches 256 comes back unchanged.
std::string build_node_info_text(const std::string& text);

}  // namespace jov
