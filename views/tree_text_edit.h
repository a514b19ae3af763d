// A new text for a free text block of the decision tree, as the tree's in-place editor gives
// it back.
#pragma once

#include <string>

#include "model/draw_doc.h"

namespace jov {

// Whether the block is a free text block of the tree (not a tree node's name block).
bool is_free_tree_block(const TextBlock* block);

// Gives the free tree text block the text (lines separated by CR LF) and measures it again
// around its centre. One undo step "Edit Text Block" (none without snapshot: the first text of a
// block placed just now, whose placing took the step), marks the model changed. An empty text,
// a name block or no block changes nothing (false); a text of more than 32,767 bytes, or a
// full pool, raises "Insufficient memory.".
bool set_tree_text_block_text(CDrawDoc& doc, TextBlock* block, const std::string& text, bool snapshot = true);

// The editor's text (lines separated by LF) in the stored form (CR LF), and back.
std::string stored_block_text(const std::string& edited);
std::string edited_block_text(const TextBlock& block);

}  // namespace jov
