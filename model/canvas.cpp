/*
 * Gives the fixed-width measurements that stand in for a real view, and centres a text block's box
 * on its anchor point using the canvas it is handed. Documents with a null canvas pointer share
 * one plain canvas, so measuring needs no window.
 */
#include "model/canvas.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "model/draw_doc.h"
#include "model/records.h"

namespace jov {

std::int32_t ModelCanvas::text_width(std::string_view text, const LogFont&) const {
    std::int32_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;  // one per character, not per UTF-8 byte
    return n * char_width_;
}

std::int32_t ModelCanvas::line_height(const LogFont&) const { return line_height_; }

LogFont ModelCanvas::default_text_font() const {
    LogFont f{};
    f.height = -13;
    f.weight = 400;
    std::strncpy(f.face_name, "Arial", sizeof f.face_name - 1);
    return f;
}

void measure_text_block(const ModelCanvas& canvas, TextBlock& block) {
    std::string_view text(block.text ? block.text : "");
    std::int32_t widest = 0;
    std::int32_t lines = 0;
    std::size_t start = 0;
    // The loop runs at least once: empty or null text counts as one line of zero width, and a
    // trailing line feed adds an empty line.
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        widest = std::max(widest, canvas.text_width(line, block.font));
        ++lines;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const std::int32_t height = lines * canvas.line_height(block.font);
    // Deriving right from left keeps an odd width whole: width 45 at x 100 gives 78 to 123.
    block.box.left = block.x - widest / 2;
    block.box.right = block.box.left + widest;
    block.box.top = block.y - height / 2;
    block.box.bottom = block.box.top + height;
}

namespace {
ModelCanvas plain_canvas;
}

const ModelCanvas& CDrawDoc::Canvas() const { return canvas ? *canvas : plain_canvas; }
ModelCanvas& CDrawDoc::Canvas() { return canvas ? *canvas : plain_canvas; }

}  // namespace jov
