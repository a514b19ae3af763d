// The program editor's caret moves and view scrolls beyond single steps: word left and right,
// paging with the caret on its window row, the caret to the window's first or last row, the
// line-placing scrolls (caret line to the top, middle or bottom row) and one-line or
// one-column scrolls that keep the caret on its text line or column. Each *_recorded function
// is one handled message on the undo ring. GUI thread only.
#pragma once

#include <cstdint>

#include "workspace/text_editor.h"
#include "workspace/text_undo.h"

namespace jov {

// Character codes of the scroll keys (Ctrl with a letter).
inline constexpr int kKeyCaretToBottom = 2;  // Ctrl+B
inline constexpr int kKeyScrollUp = 4;       // Ctrl+D: view up one line
inline constexpr int kKeyScrollRight = 12;   // Ctrl+L: view right one column
inline constexpr int kKeyScrollLeft = 18;    // Ctrl+R: view left one column
inline constexpr int kKeyCaretToTop = 20;    // Ctrl+T
inline constexpr int kKeyScrollDown = 21;    // Ctrl+U: view down one line

// Where word right and word left put the caret, as row and column deltas (row_delta and
// column_delta); the view scrolls instead of the row when the caret would leave the window.
// Blanks are NUL, codes 3 to 32 and 127 (a tab's columns included); word characters are
// letters, digits and underscore; every other character is an "other" character.
void text_edit_word_right(TextEditorState& state);
void text_edit_word_left(TextEditorState& state);

// Word moves as keys: `shift` extends the selection, otherwise it is cancelled.
void text_edit_word_right_recorded(TextEditorState& state, TextUndoRing& ring, bool shift);
void text_edit_word_left_recorded(TextEditorState& state, TextUndoRing& ring, bool shift);

// Rows of the window below the last line of the text (all of them for an empty text).
std::int32_t text_edit_blank_rows(const TextEditorState& state);
// Ctrl+End: when the last line is not in the window the view shows the end of the text (the
// last line on the bottom row, no horizontal offset); the caret goes to the last line's row
// (lines per page - blank rows - 1) and to the end of that line, kept visible.
void text_edit_caret_to_end(TextEditorState& state);
void text_edit_caret_to_end_recorded(TextEditorState& state, TextUndoRing& ring, bool shift);

// PgUp (up = true) and PgDn: the view pages by lines per page - 1 and the caret keeps its
// window row, so it moves with the page onto another text line.
void text_edit_page_recorded(TextEditorState& state, TextUndoRing& ring, bool up, bool shift);
// Ctrl+PgUp and Ctrl+PgDn: the caret goes to the window's first or last row.
void text_edit_caret_to_edge_recorded(TextEditorState& state, TextUndoRing& ring, bool top,
                                      bool shift);

// The line-placing characters kKeyCaretToBottom, kKeyCentre and kKeyCaretToTop, and the
// one-line and one-column scrolls kKeyScrollUp, kKeyScrollDown, kKeyScrollRight and
// kKeyScrollLeft. Returns false for any other character (nothing done).
bool text_edit_scroll_key_recorded(TextEditorState& state, TextUndoRing& ring, int ch,
                                   bool shift = false);

// One-line scroll of the view (kGotoLineUp or kGotoLineDown) with the caret on its text line;
// a caret the scroll would push out of the window ends the selection (extends it with
// `shift`) and stays on the window's edge.
void text_edit_vscroll_recorded(TextEditorState& state, TextUndoRing& ring, int code,
                                bool shift = false);
// One-column scroll: `right` shows one column further right. The caret stays on its text
// column as the vertical one does.
void text_edit_hscroll_recorded(TextEditorState& state, TextUndoRing& ring, bool right,
                                bool shift = false);

}  // namespace jov
