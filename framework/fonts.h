// Fonts: the program's stored 16-bit font record and the LogFont it stands for, stored fonts
// rescaled against the program's default variable font, the Qt font of a LogFont and text
// measured in it, and the font dialog with its Apply button and its face-name-only form.
#pragma once

#include <QFont>
#include <QSize>
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/log_font.h"

class QWidget;

namespace jov::fw {

// The stored font record: little-endian, 50 bytes: five int16 (height, width, escapement,
// orientation, weight), eight bytes (italic ... pitch and family) and a 32-byte face name.
inline constexpr std::size_t kFontRecordBytes = 50;
using FontRecord = std::array<std::uint8_t, kFontRecordBytes>;

// Each int16 widened with its sign; the bytes and the face name copied (always ended).
LogFont font_record_to_log_font(const FontRecord& record);
// Each of the five 32-bit fields cut to its low 16 bits; the bytes and the face name copied.
FontRecord font_record_from_log_font(const LogFont& font);

// Rescales a stored font against the default font: the factor is |height| over the default's
// height at 254 / dpi (times 0.85 for a positive, cell height), snapped to 1 strictly between
// 0.95 and 1.05; `font` becomes the default font with the default height times that factor
// times 254 / dpi, rounded half away from zero, which is returned.
int scale_font_to_default(LogFont& font, const LogFont& default_font, int dpi_y, double& factor);

// The Qt font of a LogFont: face, pixel height (a negative height is the character height, a
// positive one the cell height), weight, italic, underline and strike-out.
QFont make_font(const LogFont& font);
// The LogFont of a Qt font, with a negative (character) height in pixels.
LogFont log_font_of(const QFont& font);
// The size of `text` in `font` on the screen.
QSize text_extent(const QFont& font, std::string_view text);

// The font dialog on `font`. `face_name_only`: only the face can change, the rest of `font`
// stays. `apply`, when given, is called with the font shown whenever Apply is clicked. True
// when OK closed it (`font` then holds the choice).
bool choose_font(LogFont& font, bool face_name_only, const std::function<void(const LogFont&)>& apply,
                 QWidget* parent = nullptr);

}  // namespace jov::fw
