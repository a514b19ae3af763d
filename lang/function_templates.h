// The calls the function chooser offers for insertion into an expression: each built-in
// function of the language written with names for its arguments ("@vlookup(x,name,col)"),
// in the chooser's order. The text is one string, each template ended by "|".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jov {

extern const std::string_view kFunctionTemplateText;

// The templates of kFunctionTemplateText in their order.
std::vector<std::string> function_templates();

// Where the first argument of the call `text` starts and ends ([from, to)): the text after its
// "(" up to the first "," after it, or without one up to the first ")" ("halt()" gives the
// empty place between the parentheses). False for a text without "(" or without either end.
bool first_argument_span(std::string_view text, int& from, int& to);

}  // namespace jov
