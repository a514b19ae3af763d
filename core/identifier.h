// Names typed as free display text in the shapes other parts need: an identifier the modelling
// language accepts, a one-line label, or one line of a multi-line list. One routine does all of
// them, steered by a separator, a replacement character and the first-character rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jov {

// The longest text the conversion gives.
inline constexpr std::size_t kMaxIdentifier = 256;

// Converts `source` line by line. Blanks (spaces only) that open the text or a later line are
// skipped and those that end a line are dropped; a carriage return is dropped wherever it
// stands; a line feed ends a line. Lines are joined by `separator`; with separator '\0' only
// the first line is converted and `next` receives the offset where the next line starts
// (npos when there is none). Every character after the first that is not an ASCII letter or
// digit becomes `replacement` unless that is '\0'. The first character of the result becomes
// 'N' when it is not a letter, unless `keep_first` is set and `force_first` is clear. At most
// kMaxIdentifier characters are kept.
std::string make_identifier(std::string_view source, char separator, char replacement, bool keep_first,
                            bool force_first, std::size_t* next = nullptr);

// The identifier form of a display name with the first-character rule on.
inline std::string make_identifier_str(std::string_view source, char separator, char replacement) {
    return make_identifier(source, separator, replacement, false, true);
}

}  // namespace jov
