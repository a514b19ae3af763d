/*
 * Moves the editor caret and scrolls its window, recording each step in an undo ring so that it
 * can be undone. The word moves measure a line as displayed, with tabs expanded, and leave their
 * result in row_delta and column_delta; their recorded forms then apply those deltas to the caret.
 * Most recorded commands share one frame: open a ring message, start, extend or end the selection,
 * move, settle the selection, close the message. The two scroll commands keep the same order by
 * hand, because they touch the selection only when the caret stands at the edge the text is moving
 * towards.
 */
#include "workspace/text_edit_moves.h"

#include <algorithm>
#include <string>

#include "lang/scanner.h"
#include "workspace/text_edit_find.h"

namespace jov {

namespace {

enum class CharKind { Blank, Word, Other };

// White space is tested first, so a character whose class also has letter or digit bits still
// counts as Blank.
CharKind kind_of(char c) {
    const int cls = char_class_of(static_cast<unsigned char>(c));
    if (cls & kClassWhite) return CharKind::Blank;
    if (cls & (kClassLetter | kClassDigit)) return CharKind::Word;
    return CharKind::Other;
}

// Line `line` one byte per display column; a tab's columns are blanks. Empty below the text.
std::string display_line(const TextEditorState& state, std::int32_t line) {
    std::string out;
    if (line < 0 || line >= state.line_count) return out;
    const std::int32_t record = text_edit_record_of_line(state, line);
    if (record == kNoRecord) return out;
    // At least 1, because the tab size is the divisor of the remainder below. With tab size 8, a
    // tab after 3 columns adds 8 - 3 = 5 blanks, and one after 8 columns adds a full 8.
    const int tab = std::max(state.tab_size, 1);
    for (const char c : text_edit_line_text(state, record)) {
        if (c == '\t')
            out.append(static_cast<std::size_t>(tab - static_cast<int>(out.size()) % tab), ' ');
        else
            out.push_back(c);
    }
    return out;
}

// The result is also the caret column just after the line's last character, and 0 for a line
// outside the text.
std::int32_t display_width(const TextEditorState& state, std::int32_t line) {
    return static_cast<std::int32_t>(display_line(state, line).size());
}

// Moves the caret by the deltas an edit or word move reported, keeping it visible.
void apply_deltas(TextEditorState& state) {
    // The deltas count from the caret as it stands now, so nothing may move the caret or scroll
    // between computing them and this call.
    text_edit_set_caret(state, state.caret_line() + state.row_delta,
                        state.caret_text_column() + state.column_delta);
}

// The selection must be handled before `move` runs, while the caret is still at its old place, and
// settled afterwards, when the new place is known.
template <class Move>
void recorded_move(TextEditorState& state, TextUndoRing& ring, bool shift, Move move) {
    ring.BeginMessage(state);
    text_edit_shift_select(state, ring, shift, false);
    move();
    text_edit_settle_selection(state, false);
    ring.EndMessage(state);
}

// Clamps the caret row into the window after a scroll moved it against the text.
void clamp_caret_row(TextEditorState& state) {
    // The inner max keeps the upper bound from falling below 0 when the window has no rows;
    // std::clamp is undefined if its bounds cross.
    state.caret_row = std::clamp(state.caret_row, 0, std::max(state.lines_per_page - 1, 0));
}

// Scrolls by `count` lines (negative up) keeping the caret on its text line.
void scroll_keeping_line(TextEditorState& state, std::int32_t count) {
    // Corrects by lines_scrolled, not by `count`, so the caret stays on its line even if the view
    // moved less than was asked.
    if (text_edit_goto(state, kGotoBy, count) != 0) state.caret_row -= state.lines_scrolled;
    clamp_caret_row(state);
}

// Whether the last line of the text lies in the window (an empty text counts as shown).
bool end_in_window(const TextEditorState& state) {
    const std::int32_t last = state.line_count - 1;
    return last < 0 || (last >= state.top_line && last < state.top_line + state.lines_per_page);
}

// Shows the end of the text when the window does not: the caret keeps its window cell.
void show_end(TextEditorState& state) {
    if (!end_in_window(state)) text_edit_goto(state, kGotoEnd, 0);
}

}  // namespace

std::int32_t text_edit_blank_rows(const TextEditorState& state) {
    return std::max(state.lines_per_page - (state.line_count - state.top_line), 0);
}

void text_edit_caret_to_end(TextEditorState& state) {
    show_end(state);
    // Must follow show_end, since the blank rows depend on the top line it may change. With 20
    // rows of which 5 are blank, the last text line is in row 14.
    state.caret_row = std::max(state.lines_per_page - text_edit_blank_rows(state) - 1, 0);
    const std::int32_t last = std::max(state.line_count - 1, 0);
    text_edit_set_caret(state, last, display_width(state, last));
}

void text_edit_caret_to_end_recorded(TextEditorState& state, TextUndoRing& ring, bool shift) {
    recorded_move(state, ring, shift, [&] { text_edit_caret_to_end(state); });
}

// Only reports the move in the deltas; the caret itself stays. On the last line with no text to
// the right, both deltas remain 0.
void text_edit_word_right(TextEditorState& state) {
    state.row_delta = state.column_delta = 0;
    const std::int32_t line = state.caret_line();
    const std::int32_t column = state.caret_text_column();
    const std::string text = display_line(state, line);
    const auto n = static_cast<std::int32_t>(text.size());
    if (column < n) {
        std::int32_t i = column;
        auto skip = [&](CharKind k) {
            while (i < n && kind_of(text[static_cast<std::size_t>(i)]) == k) ++i;
        };
        const CharKind first = kind_of(text[static_cast<std::size_t>(i)]);
        // A word takes the punctuation after it along, then the blanks. In "foo(); bar", with the
        // brackets and semicolon of kind Other, column 0 goes to 3, 6 and then 7, so the delta is
        // 7. Starting on punctuation skips that and the blanks; starting on a blank skips only
        // blanks.
        if (first == CharKind::Word) skip(CharKind::Word);
        if (first != CharKind::Blank) skip(CharKind::Other);
        skip(CharKind::Blank);
        state.column_delta = i - column;
    } else if (line + 1 < state.line_count) {
        // At or beyond the line's end the target is column 0 of the next line, hence minus the
        // whole column.
        state.row_delta = 1;
        state.column_delta = -column;
    }
}

// Reports through the deltas as the move to the right does, but may scroll when the caret is below
// the text. It stops at the start of a single run, so it also halts between a word and its
// punctuation, where the move to the right does not.
void text_edit_word_left(TextEditorState& state) {
    state.row_delta = state.column_delta = 0;
    const std::int32_t line = state.caret_line();
    const std::int32_t column = state.caret_text_column();
    if (state.line_count <= 0) return;
    if (line >= state.line_count) {
        // The view shows the end of the text first; the caret keeps its cell while it moves.
        show_end(state);
        // Computed after show_end, because scrolling with a fixed window cell changes the caret's
        // text line.
        const std::int32_t last = state.line_count - 1;
        state.row_delta = last - state.caret_line();
        state.column_delta = display_width(state, last) - state.caret_text_column();
        return;
    }
    if (column == 0) {
        if (line == 0) return;
        state.row_delta = -1;
        // The caret is in column 0 here, so the width of the line above is the whole distance to
        // its end.
        state.column_delta = display_width(state, line - 1);
        return;
    }
    const std::string text = display_line(state, line);
    const auto n = static_cast<std::int32_t>(text.size());
    // A caret in the empty space beyond the line first comes back to the line's end. This also
    // keeps the index below inside the string.
    if (column > n) {
        state.column_delta = n - column;
        return;
    }
    std::int32_t i = column;
    auto skip_back = [&](CharKind k) {
        while (i > 0 && kind_of(text[static_cast<std::size_t>(i - 1)]) == k) --i;
    };
    // In "foo();  bar" from column 8, the blanks lead back to 6 and the punctuation to 3, a delta
    // of -5. If the blanks reach column 0, the caret stops there and no character before it is
    // read.
    skip_back(CharKind::Blank);
    if (i > 0) {
        if (kind_of(text[static_cast<std::size_t>(i - 1)]) == CharKind::Other)
            skip_back(CharKind::Other);
        else
            skip_back(CharKind::Word);
    }
    state.column_delta = i - column;
}

void text_edit_word_right_recorded(TextEditorState& state, TextUndoRing& ring, bool shift) {
    recorded_move(state, ring, shift, [&] {
        text_edit_word_right(state);
        apply_deltas(state);
    });
}

void text_edit_word_left_recorded(TextEditorState& state, TextUndoRing& ring, bool shift) {
    recorded_move(state, ring, shift, [&] {
        text_edit_word_left(state);
        apply_deltas(state);
    });
}

void text_edit_page_recorded(TextEditorState& state, TextUndoRing& ring, bool up, bool shift) {
    // The caret keeps its window cell while the text moves under it.
    recorded_move(state, ring, shift,
                  [&] { text_edit_goto(state, up ? kGotoPageUp : kGotoPageDown, 0); });
}

// Changes only the window row; the view and the column stay. The bottom edge is the window's last
// row even when the text ends above it.
void text_edit_caret_to_edge_recorded(TextEditorState& state, TextUndoRing& ring, bool top,
                                      bool shift) {
    recorded_move(state, ring, shift, [&] {
        state.caret_row = top ? 0 : std::max(state.lines_per_page - 1, 0);
    });
}

void text_edit_vscroll_recorded(TextEditorState& state, TextUndoRing& ring, int code,
                                bool shift) {
    ring.BeginMessage(state);
    // A caret the scroll would push out of the window ends (or with Shift extends) the
    // selection.
    const bool pushed = code == kGotoLineUp ? state.caret_row >= state.lines_per_page - 1
                                            : state.caret_row <= 0;
    // Done before the scroll, so that the selection is handled from the caret's old place.
    if (pushed) text_edit_shift_select(state, ring, shift, false);
    if (text_edit_goto(state, code, 0) != 0 && state.lines_scrolled != 0) {
        state.caret_row -= state.lines_scrolled;
        // Settled into the window: the caret moves with the text until the edge holds it.
        const std::int32_t row =
            std::clamp(state.caret_row, 0, std::max(state.lines_per_page - 1, 0));
        // The rows differ only when the edge held the caret, which puts it on another text line.
        // From row 0, scrolling down one line gives -1, clamped to 0: the caret is now one line
        // further on, and the ring is told.
        if (row != state.caret_row) {
            state.caret_row = row;
            ring.CaretMoved();
        }
        text_edit_settle_selection(state, false);
    }
    ring.EndMessage(state);
}

void text_edit_hscroll_recorded(TextEditorState& state, TextUndoRing& ring, bool right,
                                bool shift) {
    ring.BeginMessage(state);
    const std::int32_t columns = std::max(state.visible_columns, 1);
    const bool pushed = right ? state.caret_column <= 0 : state.caret_column >= columns - 1;
    if (pushed) text_edit_shift_select(state, ring, shift, false);
    // At this offset the window's last column is kMaxLineColumns, counted from 0, which is the
    // caret place just after a line of full length.
    const std::int32_t most = std::max(kMaxLineColumns - columns + 1, 0);
    const std::int32_t offset =
        std::clamp(state.horizontal_offset + (right ? 1 : -1), 0, most);
    const std::int32_t moved = offset - state.horizontal_offset;
    if (moved != 0) {
        state.horizontal_offset = offset;
        // Moves the caret against the scroll so it stays on its character, until the window edge
        // holds it and its text column changes instead.
        state.caret_column = std::clamp(state.caret_column - moved, 0, columns - 1);
        ring.CaretMoved();
        text_edit_settle_selection(state, false);
    }
    ring.EndMessage(state);
}

// Returns false for a key it does not handle, leaving the state and the ring untouched.
bool text_edit_scroll_key_recorded(TextEditorState& state, TextUndoRing& ring, int ch,
                                   bool shift) {
    switch (ch) {
    case kKeyCaretToBottom:
    case kKeyCentre:
    case kKeyCaretToTop: {
        // With the caret in row 7 of 20, the counts are 7 for the top, 7 - 10 = -3 for the centre
        // and 7 - 19 = -12 for the bottom. After a full scroll the same text line is in row 0, 10
        // or 19.
        const std::int32_t page = std::max(state.lines_per_page, 1);
        const std::int32_t count = ch == kKeyCaretToTop ? state.caret_row
                                   : ch == kKeyCentre   ? state.caret_row - page / 2
                                                        : state.caret_row - (page - 1);
        recorded_move(state, ring, shift, [&] { scroll_keeping_line(state, count); });
        return true;
    }
    case kKeyScrollUp: text_edit_vscroll_recorded(state, ring, kGotoLineUp, shift); return true;
    case kKeyScrollDown:
        text_edit_vscroll_recorded(state, ring, kGotoLineDown, shift);
        return true;
    case kKeyScrollRight: text_edit_hscroll_recorded(state, ring, true, shift); return true;
    case kKeyScrollLeft: text_edit_hscroll_recorded(state, ring, false, shift); return true;
    default: return false;
    }
}

}  // namespace jov
