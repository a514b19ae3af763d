/*
 * Converts a tree text block between the editor's LF lines and the stored CR LF lines, and writes
 * an edited text into the block's pool buffer. An edit runs from edited_block_text through the
 * editor to stored_block_text, then to set_tree_text_block_text, which takes the stored form as it
 * is. The block is placed again last, from its new text.
 */
#include "views/tree_text_edit.h"

#include <cstring>

#include "core/errors.h"
#include "model/drawing_undo.h"
#include "views/tree_drag.h"

namespace jov {

namespace {

// The longest text a block holds (its length is a 16-bit count).
constexpr std::size_t kMaxBlockText = 0x7FFF;

}  // namespace

bool is_free_tree_block(const TextBlock* block) {
    return block && (block->flags & kBlockOnTree) && !(block->flags & kBlockAttached);
}

// The three bytes "a\nb" become four, so the length limit is checked on this longer form.
std::string stored_block_text(const std::string& edited) {
    std::string crlf;
    crlf.reserve(edited.size());
    for (std::size_t i = 0; i < edited.size(); ++i) {
        const char c = edited[i];
        if (c == '\r') continue;  // a CR already there is written again before its LF
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

std::string edited_block_text(const TextBlock& block) {
    std::string text;
    if (!block.text) return text;
    for (std::int16_t i = 0; i < block.text_length; ++i)
        if (block.text[i] != '\r') text += block.text[i];
    return text;
}

bool set_tree_text_block_text(CDrawDoc& doc, TextBlock* block, const std::string& text, bool snapshot) {
    if (!is_free_tree_block(block) || text.empty()) return false;
    // As adding a block: its length is kept in 16 bits.
    if (text.size() > kMaxBlockText) raise_engine_error(kErrInsufficientMemory);
    if (snapshot) save_drawing_undo(doc, "Edit Text Block");
    if (!block->text || static_cast<std::size_t>(block->text_length) != text.size()) {
        // The new buffer is taken before the old one is freed, so a full pool leaves the old text
        // in place. The extra byte is the terminator, which text_length does not count.
        char* buffer = static_cast<char*>(pool_alloc(doc.pool, static_cast<std::uint32_t>(text.size()) + 1));
        if (!buffer) raise_engine_error(kErrInsufficientMemory);
        if (block->text) pool_free(doc.pool, block->text);
        block->text = buffer;
        block->text_length = static_cast<std::int16_t>(text.size());
    }
    std::memcpy(block->text, text.data(), text.size());
    block->text[text.size()] = '\0';
    place_tree_text_block(doc, block, block->cx, block->cy);
    doc.UpdateStatusFlags(0, 0, 1, 1);
    return true;
}

}  // namespace jov
