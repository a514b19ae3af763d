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

constexpr std::size_t kBannerWidth = 65;
constexpr std::size_t kIdentifierMax = 256;

std::string banner_line(const std::string& text) {
    // "<!-- " text padded " -->" to the frame's width.
    const std::size_t inner = kBannerWidth - 9;
    std::string line = "<!-- " + text.substr(0, inner);
    line.append(inner - std::min(inner, text.size()), ' ');
    return line + " -->\r\n";
}

}  // namespace

std::string fixed_text(double value, int places) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                 std::max(places, 0));
    if (r.ec != std::errc()) return "0";
    return std::string(buffer, r.ptr);
}

std::string chart_identifier(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    std::size_t end = text.size();
    while (end > start && text[end - 1] == ' ') --end;
    std::string id;
    for (std::size_t i = start; i < end && id.size() < kIdentifierMax; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (id.empty() && !std::isalpha(c)) {
            id += 'N';
            if (id.size() >= kIdentifierMax) break;
            if (!std::isdigit(c) && c != '_') continue;
        }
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
    const std::string frame = "<!--" + std::string(kBannerWidth - 7, '=') + "-->\r\n";
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    text += frame;
    text += banner_line("Jov");
    text += banner_line(chart_name + " export");
    text += banner_line("Copyright (c) " + std::to_string(year) + " Quorvane");
    text += frame;
    text += "<!DOCTYPE " + chart_identifier(lower) + " SYSTEM \"" + dtd + "\">\r\n";
    return text;
}

bool is_xml_export_path(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".xml";
}

int write_export_file(const std::string& path, std::string_view text) {
    if (path.empty() || write_file_atomic(path, text) != 0) {
        show_warning(
            "Unable to open/create file for export. It may be open in another application.");
        return 0;
    }
    return 1;
}

}  // namespace jov
