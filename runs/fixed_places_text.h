// A number with a fixed count of decimal places, as the session log and the result lines show
// it: the bytes of printf's "%.*lf" in the C locale. std::to_chars writes those bytes (the
// standard defines its fixed form by printf's) without printf's parsing of the format, which
// the lines written after every run of a sweep would otherwise spend most of their time on.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>

namespace jov {

// The text of `v` with `places` decimal places (a negative count: printf's default of six).
// At most 511 bytes, as the buffers of printf's form held.
inline std::string fixed_places_text(double v, int places) {
    char text[512];
    if (places >= 0) {
        const auto [end, error] = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, places);
        if (error == std::errc()) return std::string(text, end);
    }
    // A text that does not fit is cut as printf cuts it.
    std::snprintf(text, sizeof text, "%.*lf", places, v);
    return text;
}

}  // namespace jov
