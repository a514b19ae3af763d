/*
 * Converts fonts between three forms: the 50-byte stored record, LogFont and QFont. LogFont stands
 * in the middle: records are read into it and written from it, scaling works on it, and the dialog
 * turns it into a QFont and the choice back again. The sign of a height carries meaning
 * throughout, negative for character height and positive for cell height, and log_font_of always
 * returns the negative kind.
 */
#include "framework/fonts.h"

#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFontMetrics>
#include <QPushButton>
#include <cmath>
#include <cstring>

#include "core/util.h"
#include "framework/text.h"

namespace jov::fw {

namespace {

// The cast to int16 restores the sign: bytes F4 FF make 0xFFF4, which is -12.
std::int16_t get16(const FontRecord& r, std::size_t at) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(r[at] | (r[at + 1] << 8)));
}

// Values outside 16 bits lose their upper part: 70000 is 0x11170 and is stored as 0x1170, or 4464.
void put16(FontRecord& r, std::size_t at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    r[at] = static_cast<std::uint8_t>(v & 0xFF);
    r[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// The face name follows five 2-byte fields and eight single bytes: 10 + 8 = 18, and 18 + 32 fills
// the 50 bytes.
constexpr std::size_t kFaceAt = 18;
constexpr std::size_t kFaceBytes = 32;
constexpr int kBold = 700;

}  // namespace

LogFont font_record_to_log_font(const FontRecord& r) {
    LogFont f{};
    f.height = get16(r, 0);
    f.width = get16(r, 2);
    f.escapement = get16(r, 4);
    f.orientation = get16(r, 6);
    f.weight = get16(r, 8);
    f.italic = r[10];
    f.underline = r[11];
    f.strike_out = r[12];
    f.char_set = r[13];
    f.out_precision = r[14];
    f.clip_precision = r[15];
    f.quality = r[16];
    f.pitch_and_family = r[17];
    std::memcpy(f.face_name, r.data() + kFaceAt, kFaceBytes);
    // A stored name may fill all 32 bytes, so the last is overwritten to end the string, leaving
    // at most 31 characters.
    f.face_name[kFaceBytes - 1] = '\0';
    return f;
}

FontRecord font_record_from_log_font(const LogFont& f) {
    FontRecord r{};
    put16(r, 0, f.height);
    put16(r, 2, f.width);
    put16(r, 4, f.escapement);
    put16(r, 6, f.orientation);
    put16(r, 8, f.weight);
    r[10] = f.italic;
    r[11] = f.underline;
    r[12] = f.strike_out;
    r[13] = f.char_set;
    r[14] = f.out_precision;
    r[15] = f.clip_precision;
    r[16] = f.quality;
    r[17] = f.pitch_and_family;
    std::memcpy(r.data() + kFaceAt, f.face_name, kFaceBytes);
    r[kFaceAt + kFaceBytes - 1] = 0;
    return r;
}

int scale_font_to_default(LogFont& font, const LogFont& default_font, int dpi_y, double& factor) {
    const double dpi = dpi_y > 0 ? dpi_y : 96;
    const double default_height = std::fabs(static_cast<double>(default_font.height));
    const double base = default_height * 254.0 / dpi;
    // With a default height of -12 at 96 dpi, base is 31.75. A stored -33 gives about 1.04, which
    // snaps to 1 and returns -32; a stored 40 gives 1.26 * 0.85, about 1.07, and returns -34. A
    // default height of 0 would divide by zero, so the factor is then 1.
    factor = base > 0 ? std::fabs(static_cast<double>(font.height)) / base : 1.0;
    if (font.height > 0) factor *= 0.85;
    if (factor > 0.95 && factor < 1.05) factor = 1.0;
    // The factor must be known by now, as this overwrites the stored height. Face, weight, style
    // and the sign of the height all come from the default.
    font = default_font;
    font.height = round_to_int(static_cast<double>(default_font.height) * factor * 254.0 / dpi);
    return font.height;
}

QFont make_font(const LogFont& f) {
    QFont font(QString::fromLatin1(f.face_name, static_cast<int>(strnlen(f.face_name, kFaceBytes))));
    if (f.height < 0) {
        font.setPixelSize(-f.height);
    } else if (f.height > 0) {
        // A cell height holds the internal leading too: take the character height inside it.
        QFont probe = font;
        probe.setPixelSize(f.height);
        const QFontMetrics m(probe);
        // A cell height of 20 whose probe measures ascent 18 in height 24 gives 20 * 18 / 24 = 15
        // pixels. A height of 0 skips both branches and leaves Qt's own size.
        const int inside = m.height() > 0 ? f.height * m.ascent() / m.height() : f.height;
        font.setPixelSize(std::max(1, inside));
    }
    if (f.weight > 0) font.setWeight(QFont::Weight(std::clamp(f.weight, 1, 1000)));
    font.setItalic(f.italic != 0);
    font.setUnderline(f.underline != 0);
    font.setStrikeOut(f.strike_out != 0);
    return font;
}

LogFont log_font_of(const QFont& font) {
    LogFont f{};
    // pixelSize() is -1 for a font sized in points, so the ascent stands in for it.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).ascent();
    f.height = -pixels;
    f.weight = static_cast<std::int32_t>(font.weight());
    f.italic = font.italic() ? 1 : 0;
    f.underline = font.underline() ? 1 : 0;
    f.strike_out = font.strikeOut() ? 1 : 0;
    // One byte is left free, and f starts zeroed, so the name stays ended. Fields not set here,
    // such as the width, remain 0.
    const QByteArray face = font.family().toLatin1().left(kFaceBytes - 1);
    std::memcpy(f.face_name, face.constData(), static_cast<std::size_t>(face.size()));
    return f;
}

QSize text_extent(const QFont& font, std::string_view text) {
    const QFontMetrics m(font);
    return {m.horizontalAdvance(to_qstring(text)), m.height()};
}

bool choose_font(LogFont& font, bool face_name_only,
                 const std::function<void(const LogFont&)>& apply, QWidget* parent) {
    QFontDialog dialog(make_font(font), parent);
    // The button box searched for below belongs to Qt's own dialog; a native one would offer no
    // place for Apply.
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    const LogFont start = font;
    // Only the face is taken when the dialog may change nothing else.
    const auto chosen = [&](const QFont& shown) {
        LogFont result = log_font_of(shown);
        if (face_name_only) {
            // Built from start each time, so repeated clicks on Apply do not build on each other.
            LogFont kept = start;
            std::memcpy(kept.face_name, result.face_name, kFaceBytes);
            result = kept;
        }
        return result;
    };
    if (apply) {
        if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
            QPushButton* button = buttons->addButton(QDialogButtonBox::Apply);
            QObject::connect(button, &QPushButton::clicked, &dialog,
                             [&] { apply(chosen(dialog.currentFont())); });
        }
    }
    // Cancel leaves font as it was, but whatever apply already did is not undone here.
    if (dialog.exec() != QDialog::Accepted) return false;
    font = chosen(dialog.selectedFont());
    return true;
}

}  // namespace jov::fw
