// A font as a stored record describes it: the fields of a Windows LOGFONT, field by field.
#pragma once

#include <cstdint>

namespace jov {

// A font as the record file keeps it, field by field.
struct LogFont {
    std::int32_t height, width, escapement, orientation, weight;
    std::uint8_t italic, underline, strike_out, char_set;
    std::uint8_t out_precision, clip_precision, quality, pitch_and_family;
    char face_name[32];
};

}  // namespace jov
