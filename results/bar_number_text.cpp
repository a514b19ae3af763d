/*
 * Turns doubles into locale-free text with std::to_chars and then tidies the result. format_number
 * copies the format, expanding its value placeholders through fixed_c, and afterwards works on the
 * tail of the finished text alone: the percent sign is set aside, zeros are taken off, a negative
 * zero is normalised and the percent sign is put back.
 */
#include "results/bar_number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace jov {

std::string fixed_c(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 40);
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point; with a sign, the point and 40 decimals
    // that makes 351 characters.
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                 decimals);
    if (r.ec != std::errc()) return "inf";
    return std::string(buffer, r.ptr);
}

std::string format_number(const std::string& format, int decimals, double value) {
    std::string text;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            text += format[i];
            continue;
        }
        if (format.compare(i, 2, "%%") == 0) {
            text += '%';
            ++i;
        } else if (format.compare(i, 5, "%.*lf") == 0) {
            text += fixed_c(value, decimals);
            i += 4;
        } else if (format.compare(i, 4, "%.*f") == 0) {
            text += fixed_c(value, decimals);
            i += 3;
        } else {
            text += '%';
        }
    }
    if (text.empty()) return text;
    const bool percent = text.back() == '%';
    if (percent) text.pop_back();
    if (decimals != 0) {
        int taken = 0;
        // The bound protects zeros of the integer part: 100 with 2 decimals is "100.00", loses two
        // zeros and then the point, and stays "100".
        while (!text.empty() && text.back() == '0' && taken < decimals) {
            text.pop_back();
            ++taken;
        }
        if (taken == decimals && !text.empty()) text.pop_back();
    }
    if (text == "-0") text = "0";
    if (percent) text += '%';
    return text;
}

}  // namespace jov
