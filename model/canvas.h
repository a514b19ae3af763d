// What the model documents ask of the windows that show them: measuring text in a font and
// repainting items. The views fill this in; without a view the plain form below measures
// every character as the same width and repaints nothing, which is what batch runs and
// tests need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jov {

struct DrawingUndoOutcome;
struct LogFont;
struct ModelArc;
struct ModelNode;
struct Rect;
struct TextBlock;
struct TreeNode;

// Parts of a tree node to repaint.
inline constexpr int kTreePartBox = 0x1;
inline constexpr int kTreePartBranch = 0x2;

class ModelCanvas {
public:
    ModelCanvas() = default;
    ModelCanvas(std::int32_t char_width, std::int32_t line_height)
        : char_width_(char_width), line_height_(line_height) {}
    virtual ~ModelCanvas() = default;

    // Width of one line of text in the font, in logical units.
    virtual std::int32_t text_width(std::string_view text, const LogFont& font) const;
    // Height of one line of text in the font, in logical units.
    virtual std::int32_t line_height(const LogFont& font) const;
    // The font's average and largest character widths, in logical units.
    virtual std::int32_t average_char_width(const LogFont&) const { return char_width_; }
    virtual std::int32_t max_char_width(const LogFont&) const { return char_width_; }
    // The program's default text font and the screen's pixels per logical inch, which old
    // files that kept display fonts are scaled by.
    virtual LogFont default_text_font() const;
    virtual int pixels_per_inch() const { return 96; }

    virtual void invalidate_node(const ModelNode*) {}
    virtual void invalidate_tree_node(const TreeNode*, int /*parts*/) {}
    virtual void draw_arc(const ModelArc*) {}
    virtual void invalidate_text_block(const TextBlock*) {}
    virtual void invalidate_tree_canvas() {}
    // An undo restored the model: the window follows the restored state (the pane of the
    // canvas that was active, the canvases' sizes, a full repaint, the ribbon) and the project
    // tree drops the model's endpoint items when the results went.
    virtual void drawing_undone(const DrawingUndoOutcome&) {}
    virtual void invalidate_diagram_canvas() {}
    // Runs the command of the model window once the event being handled is over: the node
    // definition, or the page of the tree or objective, that an error in the model leads to
    // (kCommandEdit... of core/command_ids.h).
    virtual void post_command(int /*command*/) {}

private:
    std::int32_t char_width_ = 20;
    std::int32_t line_height_ = 40;
};

// Measures the block's text (lines split at CR LF or LF) around its centre (x, y) and stores
// the rectangle in the block's box: as wide as the widest line, one line height per line.
void measure_text_block(const ModelCanvas& canvas, TextBlock& block);

}  // namespace jov
