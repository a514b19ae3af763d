/*
 * Turns numbers and text into the forms that chart labels and exported files need. fixed_text
 * writes a number with a set count of decimals; format_number places it in a printf-like pattern
 * and trims trailing zeros. The XML helpers return pieces whose lines end in CR LF, escaping
 * element text and ID values but not tag names. write_export_file puts finished text on disk and
 * warns the user on failure.
 */
#include "results/graph_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>

#include "core/errors.h"
#include "core/util.h"
#include "platform/files.h"

namespace jov {

namespace {

constexpr std::size_t kFrameWidth = 65;  // "<!--" and the padding before "-->"
constexpr std::size_t kIdentifierMax = 256;

// "<!--" and the text, padded with blanks to the frame's width, then "-->".
std::string frame_line(const std::string& inside) {
    std::string text = "<!--" + inside;
    // Longer text is left whole and pushes the closing mark to the right. An empty argument leaves
    // only the 4 opening characters, so 61 blanks are added.
    if (text.size() < kFrameWidth) text.append(kFrameWidth - text.size(), ' ');
    return text + "-->\r\n";
}

}  // namespace

std::string fixed_text(double value, int places) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[400];
    // to_chars ignores the locale, so the decimal point is a dot everywhere. The buffer holds the
    // largest double, 309 digits, with its sign, point and up to 89 decimals; a text that does not
    // fit comes back as "0".
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                 std::max(places, 0));
    if (r.ec != std::errc()) return "0";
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
            text += fixed_text(value, decimals);
            i += 4;
        } else if (format.compare(i, 4, "%.*f") == 0) {
            text += fixed_text(value, decimals);
            i += 3;
        } else {
            text += '%';
        }
    }
    if (text.empty()) return text;
    // The percent sign is set aside so that the zeros before it can be trimmed: with 2 decimals
    // "12.50%" becomes "12.5%".
    const bool percent = text.back() == '%';
    if (percent) text.pop_back();
    if (decimals != 0) {
        // Removing no more zeros than there are decimals protects the integer part. With 2
        // decimals "100.00" loses two zeros and then, as no decimal is left, its point, giving
        // "100"; "12.50" loses one zero and keeps its point.
        int taken = 0;
        while (!text.empty() && text.back() == '0' && taken < decimals) {
            text.pop_back();
            ++taken;
        }
        if (taken == decimals && !text.empty()) text.pop_back();
    }
    // With 2 decimals -0.001 is first "-0.00" and after trimming "-0".
    if (text == "-0") text = "0";
    if (percent) text += '%';
    return text;
}

std::string chart_identifier(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    std::size_t end = text.size();
    while (end > start && text[end - 1] == ' ') --end;
    std::string id;
    for (std::size_t i = start; i < end && id.size() < kIdentifierMax; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A first character that is not a letter is replaced, not prefixed: "2nd chart" gives
        // "Nnd_chart". Empty or blank input gives an empty identifier.
        if (id.empty())
            id += std::isalpha(c) ? static_cast<char>(c) : 'N';
        else
            id += (std::isalnum(c) || c == '_') ? static_cast<char>(c) : '_';
    }
    return id;
}

std::string xml_banner(const std::string& chart_name, const std::string& dtd, int year) {
    if (year == 0) {
        const std::time_t now = static_cast<std::time_t>(current_time());
        std::tm parts{};
        gmtime_r(&now, &parts);
        year = parts.tm_year + 1900;
    }
    std::string lower = chart_name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    text += frame_line("");
    text += "<!-- Jov " + chart_name + " version 2.0" + std::string(28, ' ') + "-->\r\n";
    text += frame_line("");
    text += frame_line(" DESCRIPTION");
    text += "<!-- Quorvane XML Jov " + chart_name + std::string(29, ' ') + "-->\r\n";
    text += frame_line("");
    text += frame_line(" Copyright " + std::to_string(year) + " Quorvane");
    text += "<!DOCTYPE " + chart_identifier(lower) + " SYSTEM \"" + dtd + "\">\r\n";
    return text;
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is handled once, so the ampersands added here are not escaped again.
    // Double quotes are covered as well, which xml_start needs for its ID attribute.
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string xml_element(std::string_view tag, std::string_view text) {
    std::string out = "<";
    out += tag;
    out += '>';
    out += xml_escape(text);
    out += "</";
    out += tag;
    out += ">\r\n";
    return out;
}

std::string xml_start(std::string_view tag) {
    std::string out = "<";
    out += tag;
    out += ">\r\n";
    return out;
}

std::string xml_start(std::string_view tag, std::string_view id) {
    std::string out = "<";
    out += tag;
    out += " ID=\"";
    out += xml_escape(id);
    out += "\">\r\n";
    return out;
}

std::string xml_start(std::string_view tag, int id) { return xml_start(tag, std::to_string(id)); }

std::string xml_end(std::string_view tag) {
    std::string out = "</";
    out += tag;
    out += ">\r\n";
    return out;
}

std::string csv_field(std::string_view text) {
    // Only a comma, quote or line break makes quoting necessary. A quote inside is then doubled,
    // so that a reader does not take it for the end of the field.
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

bool is_xml_export_path(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder name: "out.xml/chart" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".xml";
}

int write_export_file(const std::string& path, std::string_view text) {
    // An empty path is treated like a failed write: both warn and return 0.
    if (path.empty() || write_file_atomic(path, text) != 0) {
        show_warning(
            "Unable to open/create file for export. It may be open in another application.");
        return 0;
    }
    return 1;
}

}  // namespace jov
