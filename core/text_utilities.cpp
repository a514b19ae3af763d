/*
 * Searches, replaces and splits strings byte by byte, shortens paths, finds a common step of two
 * numbers and formats printf-style text. find_text and the general branch of replace_text share
 * find_prepared, which expects both strings already lowered when case is to be ignored. Lowering
 * keeps the length, so a position found in the lowered copy also fits the original.
 */
#include "core/text_utilities.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace jov {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string text) {
    for (char& c : text) c = lower(c);
    return text;
}

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
}

// find_text over a text and pattern already in their compared case.
bool find_prepared(bool whole_word, const std::string& text, const std::string& pattern,
                   int& position) {
    if (pattern.empty() || position < 0) {
        position = -1;
        return false;
    }
    std::size_t at = text.find(pattern, static_cast<std::size_t>(position));
    for (;;) {
        if (at == std::string::npos) {
            position = -1;
            return false;
        }
        position = static_cast<int>(at);
        if (!whole_word || text.size() == pattern.size()) return true;
        const std::size_t end = at + pattern.size();
        // Searching for "cat" as a whole word in "concat cat" rejects the match at 3, which
        // follows an n, and accepts the one at 7.
        const bool before_ok = at == 0 || !word_char(text[at - 1]);
        const bool after_ok = end >= text.size() || !word_char(text[end]);
        if (before_ok && after_ok) return true;
        if (end >= text.size()) {
            position = static_cast<int>(end);
            return false;
        }
        at = text.find(pattern, end);
    }
}

}  // namespace

// The path C:\work\data\a.txt with the base c:\Work\run.txt gives data\a.txt; a path outside the
// base's folder comes back unchanged.
std::string make_relative_path(const std::string& path, const std::string& base) {
    if (base.empty() || path.empty() || lower(path[0]) != lower(base[0])) return path;
    // Folders are separated by "\" in stored paths and by "/" in the system's own, whose names
    // differ by case.
    std::string folder = base;
    const std::size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos && base.find('.', slash) != std::string::npos)
        folder = base.substr(0, slash);
    const bool exact_case = path[0] == '/';
    const std::string compared_path = exact_case ? path : lowered(path);
    const std::string compared_folder = exact_case ? folder : lowered(folder);
    // The separator test keeps /work/database from counting as inside /work/data.
    if (compared_path.size() > compared_folder.size() &&
        compared_path.compare(0, compared_folder.size(), compared_folder) == 0 &&
        (path[folder.size()] == '\\' || path[folder.size()] == '/'))
        return path.substr(folder.size() + 1);
    return path;
}

// In "a;b;;c" index 1 gives b and index 2 an empty field; an index past the last field gives an
// empty string too.
std::string get_delimited_field(const std::string& text, char delimiter, int index) {
    if (index < 0) return {};
    std::size_t start = 0;
    for (int k = 0; k < index; ++k) {
        const std::size_t at = text.find(delimiter, start);
        if (at == std::string::npos) return {};
        start = at + 1;
    }
    const std::size_t end = text.find(delimiter, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool find_text(bool match_case, bool whole_word, const std::string& text,
               const std::string& pattern, int& position) {
    if (match_case) return find_prepared(whole_word, text, pattern, position);
    return find_prepared(whole_word, lowered(text), lowered(pattern), position);
}

std::string replace_text(bool match_case, bool whole_word, bool replace_all,
                         const std::string& text, const std::string& pattern,
                         const std::string& replacement, int& count) {
    std::string result = text;
    if (pattern.empty()) return result;
    std::string search = match_case ? text : lowered(text);
    const std::string wanted = match_case ? pattern : lowered(pattern);
    int replaced = 0;
    if (match_case && replace_all && !whole_word) {
        // Resuming behind the inserted text keeps a replacement that contains the pattern from
        // being replaced again: a to aa turns aba into aabaa, with two replacements.
        for (std::size_t at = result.find(wanted); at != std::string::npos;
             at = result.find(wanted, at + replacement.size())) {
            result.replace(at, wanted.size(), replacement);
            ++replaced;
        }
        count += replaced;
        return result;
    }
    int position = 0;
    while (find_prepared(whole_word, search, wanted, position)) {
        const auto at = static_cast<std::size_t>(position);
        // Both strings get the same edit, so offsets stay equal. The replacement need not be
        // lowered in the search copy: the search resumes behind it, and there it matters only as
        // the neighbour of a next match, where case makes no difference.
        result.replace(at, wanted.size(), replacement);
        search.replace(at, wanted.size(), replacement);
        ++replaced;
        position = static_cast<int>(at + replacement.size());
        if (!replace_all) break;
    }
    count += replaced;
    return result;
}

// Scales both values to whole numbers and scales their greatest common divisor back. For 0.5 and
// 0.25 the scale is 100, the divisor of 50 and 25 is 25, and the result is 0.25; two whole numbers
// give 1.
double decimals_for_values(double a, double b) {
    const double fa = a - std::trunc(a);
    const double fb = b - std::trunc(b);
    if (fa == 0.0 && fb == 0.0) return 1.0;
    const auto exponent = [](double f) { return std::ceil(std::fabs(std::log10(std::fabs(f)))); };
    double c = 0.0;
    if (fa != 0.0) c = exponent(fa);
    if (fb != 0.0 && exponent(fb) > c) c = exponent(fb);
    c += 1.0;
    const double scale = std::pow(10.0, c);
    const double sa = std::trunc(a * scale);
    const double sb = std::trunc(b * scale);
    constexpr double kLimit = std::numeric_limits<std::int32_t>::max();
    // Written as a negation so that NaN, for which the comparisons are false, also returns here;
    // the casts below need values that fit.
    if (!(std::fabs(sa) <= kLimit && std::fabs(sb) <= kLimit)) return 1.0;
    std::int64_t x = std::llabs(static_cast<std::int64_t>(sa));
    std::int64_t y = std::llabs(static_cast<std::int64_t>(sb));
    while (y != 0) {
        const std::int64_t r = x % y;
        x = y;
        y = r;
    }
    if (x == 0) return 1.0;
    return static_cast<double>(x) / scale;
}

std::string printf_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays whole for the
    // writing pass. A negative length, which reports a formatting error, gives an empty string.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

}  // namespace jov
