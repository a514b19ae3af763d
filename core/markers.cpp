#include "core/markers.h"

#include <algorithm>

namespace jov {

namespace {

// The text after the first occurrence of key. When key is missing, the text from position
// key length - 1 on, as a search result of -1 plus the key's length gives.
std::string_view after_first(std::string_view text, std::string_view key) {
    const std::size_t found = text.find(key);
    std::size_t start = found != std::string_view::npos ? found + key.size() : key.size() - 1;
    start = std::min(start, text.size());
    return text.substr(start);
}

}  // namespace

std::string replace_marked_text(std::string text, std::string anchor, std::string start_marker,
                                std::string end_marker, bool add) {
    const bool marked = after_first(text, anchor).find(end_marker) != std::string_view::npos;
    if (add) return marked ? text : start_marker + text + end_marker;
    if (!marked) return text;
    const std::string_view inner = after_first(text, start_marker);
    return std::string(inner.substr(0, inner.find(end_marker)));
}

}  // namespace jov
