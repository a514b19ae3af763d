// Markers around a label: the project tree shows a model whose compiled program is current
// between a pair of markers, and takes them off again when it is not.
#pragma once

#include <string>
#include <string_view>

namespace jov {

// "»» " and " ««" in UTF-8.
inline constexpr std::string_view kLabelStartMarker = "\xC2\xBB\xC2\xBB ";
inline constexpr std::string_view kLabelEndMarker = " \xC2\xAB\xC2\xAB";

// Adds the markers around text (add set) unless the part of text after the anchor already holds
// the end marker; or takes them off (add clear), returning what lies between the first start
// marker and the first end marker after it. Text without the markers to act on comes back
// unchanged. The anchor is the document's name as the label shows it.
std::string replace_marked_text(std::string text, std::string anchor, std::string start_marker,
                                std::string end_marker, bool add);

}  // namespace jov
