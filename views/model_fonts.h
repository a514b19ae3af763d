// The font the Font group of the ribbon shows and changes in a model's window: the selected
// text block's own font, or the influence-diagram node font.
#pragma once

#include <optional>
#include <string>

#include "platform/log_font.h"

namespace jov {

class CDrawDoc;
struct TextBlock;

struct ModelFontTarget {
    std::string caption;        // "Text Block" or "Nodes"
    LogFont font{};             // at zoom 1
    TextBlock* block = nullptr;  // the text block, or null for the node font
};

// What the Font group acts on in the model's diagram; none in a policy view or while the
// decision tree is the active canvas.
std::optional<ModelFontTarget> model_font_target(CDrawDoc& doc);

// Gives the target `font` as one undo step "Update Font(s)": with the node font the nodes are
// measured again; a text block takes the font at the diagram's zoom. Text blocks keep their
// own fonts when the node font changes. False when there is no target.
bool set_model_font(CDrawDoc& doc, const LogFont& font);

}  // namespace jov
