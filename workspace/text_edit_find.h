// The program editor's range operations that need no window: the selected text, deleting it,
// pasting text at the caret, copy, cut and paste through a clipboard, and find, replace and
// replace-all as the find/replace dialog drives them.
// They work on a TextEditorState (workspace/text_editor.h). Search and replacement texts may
// hold escapes: "\t" is a tab, a backslash before any other character stands for it, and a
// backslash at the very end is dropped. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "workspace/text_editor.h"

namespace jov {

class TextUndoRing;

// ---- Status bits of the find ----------------------------------------------------------------
inline constexpr std::uint32_t kEditIgnoreCase = 0x80;
inline constexpr std::uint32_t kEditWholeWord = 0x10000;
inline constexpr std::uint32_t kEditFindFromStart = 0x800;
inline constexpr std::uint32_t kEditLastMatch = 0x400;       // the last find selected a match
inline constexpr std::uint32_t kEditFindFromSelection = 0x200;

inline constexpr char kNoSearchText[] = "No search text";
inline constexpr char kSearchTextNotFound[] = "Search text not found";
inline constexpr char kNoTextSelected[] = "No text selected";

// The escapes of a search or replacement text resolved.
std::string text_edit_unescape(std::string_view text);

// The selected text as the clipboard takes it: the selected part of each line in stored form
// (a tab one byte 9), lines joined by CR LF; empty when nothing is selected.
std::string text_edit_selection_text(const TextEditorState& state);

// Cancels the selection (which also clears the last-match bit).
void text_edit_cancel_selection(TextEditorState& state);

// Deletes the selected text and cancels the selection. When any of the range is on screen,
// row_delta and column_delta bring the caret to where the range began; otherwise the caret
// keeps its window cell.
void text_edit_delete_selection(TextEditorState& state);

// Inserts `text` at the caret: a line feed (with carriage returns before it) starts a new line,
// carriage returns at the very end are dropped; the rest of the caret line follows the text,
// a caret inside a tab's columns turns the columns left of it into spaces, and a caret beyond
// the end pads the line. row_delta and column_delta bring the caret to the end of the pasted
// text (each pasted byte one column). Engine error 44 when a line would pass the column limit
// (the lines stored so far stay). The document is told of the change once.
void text_edit_paste_text(TextEditorState& state, std::string_view text);

// The clipboard as the program editor uses it (the model's get/pay commands have their own,
// TextClipboard in model/draw_doc.h).
class EditTextClipboard {
public:
    virtual ~EditTextClipboard() = default;
    // Replaces the clipboard's content by `text` (empty: the clipboard is emptied); false when
    // the clipboard cannot be opened.
    virtual bool SetText(const std::string& text) = 0;
    // The clipboard's text ("" when it holds none); false when it cannot be opened.
    virtual bool GetText(std::string& text) = 0;
};

// Copy puts the selected text on the clipboard (nothing selected: empties it); cut copies and
// deletes the selection; paste deletes the selection, pastes the clipboard's text and moves the
// caret after it. Engine error 45 when the clipboard cannot be opened.
void text_edit_copy(TextEditorState& state, EditTextClipboard& clipboard);
void text_edit_cut(TextEditorState& state, EditTextClipboard& clipboard);
void text_edit_paste(TextEditorState& state, EditTextClipboard& clipboard);

// The text of a one-line selection, which also becomes the search text; without one, the
// search text.
std::string text_edit_get_selection(TextEditorState& state);

// Finds the next occurrence of the search text from the caret (or from the start with the
// from-start bit), selects it and scrolls it into view. With `report`, "Search text not
// found" is shown when there is none; "No search text" is shown always. 1 found, 0 not.
// With `ring`, the find records its steps for undo: the cancelled selection, the caret before
// the move and the selection made (ending the group when reporting).
int text_edit_find_next(TextEditorState& state, bool report, TextUndoRing* ring = nullptr);

// Replaces a selection that is the search text by the replacement text and leaves the caret at
// its start, the next find skipping the replacement. 1 replaced, 0 not (the reason shown).
// Engine error 44 when the line would pass the column limit.
// With `ring`, the replacement is recorded so that undo brings the match back, selected.
int text_edit_replace_selection(TextEditorState& state, TextUndoRing* ring = nullptr);

// One request of the find/replace dialog: find, replace, or replace all (adding the number of
// replacements made to `count`). 1 on success.
int text_edit_find(TextEditorState& state, bool from_start, const std::string& search,
                   bool match_case, bool whole_word, bool replace_all, bool replace,
                   const std::string& replacement, int& count, TextUndoRing* ring = nullptr);

}  // namespace jov
