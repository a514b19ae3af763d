// Text and number services of the program that outputs, views and dialogs share: paths of
// linked files kept relative to the workspace or model file, fields of delimited texts, the
// find and replace of the find-and-replace dialog, and the common step of two values that
// chart views take as a default step. Stateless; lower-casing is ASCII (the C locale).
#pragma once

#include <string>

namespace jov {

// `path` relative to the folder of `base` (a file path, or a folder when its last part has no
// "."), when it lies inside that folder (compared without regard to case); otherwise `path`
// unchanged, as for an empty base or a path on another drive. Folders are separated by "\" or
// "/"; the system's own paths (from "/") compare in their case.
std::string make_relative_path(const std::string& path, const std::string& base);

// Field `index` (from 0) of `text` cut at each `delimiter`; empty for a negative index or one
// beyond the last field. Adjacent delimiters hold an empty field, the last runs to the end.
std::string get_delimited_field(const std::string& text, char delimiter, int index);

// Finds `pattern` in `text` from `position`. With `whole_word` a match counts only between
// characters that are not letters, digits or "_" (or the ends). Returns whether found and sets
// `position` to the match, or to -1 when the search ran out. An empty pattern is never found.
bool find_text(bool match_case, bool whole_word, const std::string& text,
               const std::string& pattern, int& position);

// Replaces `pattern` in `text` by `replacement`, the first match only or (replace_all) every
// one, by the rules of find_text, always from the beginning; adds the number replaced to
// `count`. The text keeps its own case outside the replacements. An empty pattern replaces
// nothing.
std::string replace_text(bool match_case, bool whole_word, bool replace_all,
                         const std::string& text, const std::string& pattern,
                         const std::string& replacement, int& count);

// The common step of two values: 1 when both are whole numbers, else the greatest common
// divisor of their fractional scales (0.25 and 0.5 give 0.25, 0.3 and 1 give 0.1). Values
// whose scaled forms do not fit in 32 bits give 1.
double decimals_for_values(double a, double b);

// The printf-formatted text, whole whatever its length.
std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace jov
