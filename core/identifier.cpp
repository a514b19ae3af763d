/*
 * Converts text in one pass over its characters, treating the end of the source and an embedded
 * NUL alike as the end. With '_' as both separator and replacement, "a b \nc" becomes "a_b_" at
 * the line feed, loses the one trailing blank and ends as "a_b_c".
 */
#include "core/identifier.h"

namespace jov {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_letter_or_digit(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::string make_identifier(std::string_view source, char separator, char replacement, bool keep_first,
                            bool force_first, std::size_t* next) {
    const bool first_rule = !keep_first || force_first;
    std::string out;
    std::size_t i = 0;
    std::size_t trailing = 0;
    if (next) *next = std::string_view::npos;
    while (i < source.size() && source[i] == ' ') ++i;
    for (;;) {
        const char c = i < source.size() ? source[i] : '\0';
        // Skipped before the blank count is touched, so blanks ahead of a CR LF pair still count
        // as trailing.
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\0' || c == '\n') {
            // The blanks that ended the line go, whatever they were turned into.
            out.resize(out.size() - trailing);
            trailing = 0;
            if (out.size() > kMaxIdentifier) out.resize(kMaxIdentifier);
            // A line feed that ends the text adds no separator and leaves `next` at npos.
            if (c == '\n' && i + 1 < source.size() && source[i + 1] != '\0') {
                ++i;
                if (separator == '\0') {
                    if (next) *next = i;
                    return out;
                }
                out += separator;
                while (i < source.size() && source[i] == ' ') ++i;
                continue;
            }
            return out;
        }
        // Counts source blanks, not output characters: a real '_' at the end of a line stays,
        // while a blank turned into '_' goes.
        trailing = c == ' ' ? trailing + 1 : 0;
        char put = c;
        if (out.empty()) {
            // The character is replaced, not prefixed: "2x" becomes "Nx".
            if (first_rule && !is_letter(c)) put = 'N';
        } else if (replacement != '\0' && !is_letter_or_digit(c)) {
            put = replacement;
        }
        out += put;
        ++i;
    }
}

}  // namespace jov
