/*
 * Edits a text held as line records: selection, clipboard, find and replace. Caret and selection
 * are kept in display columns, while searching and storing use bytes in which a tab is one
 * character; expand and compress lead from one to the other. Deleting and pasting report the
 * caret's remaining way in row_delta and column_delta, which cut and paste apply and clear. A find
 * leaves its match selected and sets kEditLastMatch; a replacement checks that selection against
 * the search text and leaves skip_count, so that the next find starts behind the inserted text.
 */
#include "workspace/text_edit_find.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <tuple>

#include "core/errors.h"
#include "workspace/text_undo.h"

namespace jov {

namespace {

constexpr char kTab = 9;
constexpr char kFill = 0;

// A stored line in display form: a tab covering n columns is n - 1 fill bytes and the tab.
std::string expand(std::string_view stored, int tab_size) {
    std::string out;
    out.reserve(stored.size());
    for (const char c : stored) {
        if (c == kTab) {
            // With tab size 4 and 5 columns so far the width is 4 - 5 % 4 = 3: two fill bytes and
            // the tab, so the next character starts at column 8. The tab size must be above 0.
            const std::size_t width =
                static_cast<std::size_t>(tab_size - static_cast<int>(out.size()) % tab_size);
            out.append(width - 1, kFill);
            out += kTab;
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes expand for a whole line. For a part of one, a tab survives only with its last column, so
// cutting through a tab removes it from the left part and keeps it whole in the right part.
std::string compress(std::string_view display) {
    std::string out;
    for (const char c : display)
        if (c != kFill) out += c;
    return out;
}

// Works byte by byte and keeps the length, so offsets found in the lowered text hold in the
// original. The cast matters because std::tolower is undefined for negative char values.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::int32_t display_width(std::string_view stored, int tab_size) {
    return static_cast<std::int32_t>(text_display_width(stored, tab_size));
}

// Replaces the stored text of the line at `record` (moving the record when it grows).
void store_line(TextEditorState& state, std::int32_t record, const std::string& text) {
    const std::int32_t stored = text_edit_store_line(state, record, text);
    // A moved record of the top line is the top record now.
    if (state.top_record == record) state.top_record = stored;
}

// Scrolls so that the display column `column` (with the match running to `end`) is in view:
// when it is outside the window, or the match passes the right edge with the column in the
// window's right half, by the column less half the visible columns.
void scroll_horizontally(TextEditorState& state, std::int32_t column, std::int32_t end) {
    const std::int32_t visible = std::max(state.visible_columns, 1);
    const std::int32_t c = column - state.horizontal_offset;
    // With 80 columns visible and offset 0, column 100 moves the offset to 100 - 40 = 60 and puts
    // the caret at column 40 of the window.
    if (c < 0 || c >= visible || (end - state.horizontal_offset > visible && c >= visible / 2)) {
        // The offset never goes left of the first column.
        state.horizontal_offset = std::max(state.horizontal_offset + c - visible / 2, 0);
        state.find_scrolled = true;
    }
    state.caret_column = column - state.horizontal_offset;
}

// The display form of a line padded to `column` with tabs at the stops, then spaces.
void pad_display(std::string& display, std::int32_t column, int tab_size) {
    auto at = static_cast<std::int32_t>(display.size());
    for (;;) {
        // From 5 columns to column 14 with tab size 4, tabs lead to 8 and 12 and two spaces finish
        // the way. A line already at or past the column gets nothing.
        const std::int32_t stop = at + tab_size - at % tab_size;
        if (stop > column) break;
        display.append(static_cast<std::size_t>(stop - at - 1), kFill);
        display += kTab;
        at = stop;
    }
    display.append(static_cast<std::size_t>(std::max(column - at, 0)), ' ');
}

// Cancels the selection, recording it for undo (the anchor, at the selection's end).
void cancel_recorded(TextEditorState& state, TextUndoRing* ring) {
    if (state.anchor_line < 0) return;
    if (ring != nullptr) {
        if (TextUndoRecord* r = ring->Record(state, kUndoRestoreSelection, 8)) {
            r->PutInt(0, state.anchor_line);
            r->PutInt(4, state.anchor_column);
            r->line = state.end_line;
            r->column = state.end_column;
        }
    }
    text_edit_cancel_selection(state);
}

bool is_whole_word(const std::string& line, std::size_t at, std::size_t length) {
    if (at == 0 && length == line.size()) return true;
    if (at > 0 && word_char(line[at - 1])) return false;
    if (at + length < line.size() && word_char(line[at + length])) return false;
    return true;
}

}  // namespace

std::string text_edit_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (i + 1 < text.size()) {
            ++i;
            out += text[i] == 't' ? kTab : text[i];
        }
    }
    return out;
}

std::string text_edit_selection_text(const TextEditorState& state) {
    if (state.anchor_line < 0) return {};
    std::int32_t start_line = state.anchor_line, start_col = state.anchor_column;
    std::int32_t end_line = state.end_line, end_col = state.end_column;
    if (std::tie(end_line, end_col) < std::tie(start_line, start_col)) {
        std::swap(start_line, end_line);
        std::swap(start_col, end_col);
    }
    const int tabs = text_edit_tab_size(state);
    std::string out;
    std::int32_t record = text_edit_record_of_line(state, start_line);
    for (std::int32_t line = start_line; line <= end_line && record != kNoRecord; ++line) {
        std::string text = text_edit_line_text(state, record);
        if (line == start_line || line == end_line) {
            const std::string display = expand(text, tabs);
            const auto size = static_cast<std::int32_t>(display.size());
            const std::int32_t from = line == start_line ? std::min(start_col, size) : 0;
            const std::int32_t to = line == end_line ? std::min(end_col, size) : size;
            text = from < to ? compress(std::string_view(display).substr(
                                   static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)))
                             : std::string();
        }
        if (line > start_line) out += "\r\n";
        out += text;
        record = text_edit_read_record(state, record).next;
    }
    return out;
}

// A negative anchor_line alone means no selection; the other three fields keep old values. With
// kEditLastMatch gone, the next find starts at the caret, moved on by skip_count, and not one
// character past it.
void text_edit_cancel_selection(TextEditorState& state) {
    state.anchor_line = -1;
    state.status &= ~kEditLastMatch;
}

// Joins what stands before the start with what stands after the end and drops the lines between.
// The caret is left to the callers, who add row_delta and column_delta; both are zeroed first, so
// they are valid on every return.
void text_edit_delete_selection(TextEditorState& state) {
    state.row_delta = 0;
    state.column_delta = 0;
    if (state.anchor_line < 0) return;
    std::int32_t start_line = state.anchor_line, start_col = state.anchor_column;
    std::int32_t end_line = state.end_line, end_col = state.end_column;
    if (std::tie(end_line, end_col) < std::tie(start_line, start_col)) {
        std::swap(start_line, end_line);
        std::swap(start_col, end_col);
    }
    const std::int32_t first = text_edit_record_of_line(state, start_line);
    if (first == kNoRecord) {
        text_edit_cancel_selection(state);
        return;
    }
    const int tabs = text_edit_tab_size(state);
    // The text ran out before the end line: the range ends with the text.
    std::int32_t last = first;
    std::int32_t last_line = start_line;
    while (last_line < end_line) {
        const std::int32_t next = text_edit_read_record(state, last).next;
        if (next == kNoRecord) {
            // The largest column makes cut return the line's full length, so nothing is left of
            // its tail.
            end_col = std::numeric_limits<std::int32_t>::max();
            break;
        }
        last = next;
        ++last_line;
    }
    const std::int32_t page = std::max(state.lines_per_page, 1);
    // Must be worked out before the unlinking below changes the line numbers and top_line is
    // adjusted.
    const bool on_screen = start_line < state.top_line + page && last_line >= state.top_line;
    const std::string head_display = expand(text_edit_line_text(state, first), tabs);
    const std::string tail_display = expand(text_edit_line_text(state, last), tabs);
    const auto cut = [](const std::string& d, std::int32_t column) {
        return std::min(d.size(), static_cast<std::size_t>(std::max(column, 0)));
    };
    const std::string joined =
        compress(std::string_view(head_display).substr(0, cut(head_display, start_col))) +
        compress(std::string_view(tail_display).substr(cut(tail_display, end_col)));
    // The lines after the first, up to the last, go; then the first takes the joined text.
    const std::int32_t dropped = last_line - start_line;
    // The record after the first is looked up anew each time, because every unlinking puts another
    // one there.
    for (std::int32_t n = 0; n < dropped; ++n)
        text_edit_unlink_line(state, text_edit_read_record(state, first).next);
    if (state.top_line > last_line)
        state.top_line -= dropped;
    else if (state.top_line > start_line)
        state.top_line = start_line;
    store_line(state, first, joined);
    state.top_record = kNoRecord;  // it may have been dropped with the range
    state.top_record = text_edit_record_of_line(state, state.top_line);
    text_edit_cancel_selection(state);
    if (on_screen) {
        state.row_delta = start_line - state.caret_line();
        state.column_delta = start_col - state.caret_text_column();
    }
}

void text_edit_paste_text(TextEditorState& state, std::string_view text) {
    state.row_delta = 0;
    state.column_delta = 0;
    if (text.empty()) return;
    const int tabs = text_edit_tab_size(state);
    // The document hears of the paste once, at its end.
    std::function<void()> notify = std::move(state.notify);
    // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
    state.notify = nullptr;
    state.bulk_change = 1;
    // Runs on every way out, a thrown error included, and puts notify back before calling it.
    // bulk_change is cleared first, so the listener already finds it at 0.
    struct Restore {
        TextEditorState& state;
        std::function<void()>& notify;
        ~Restore() {
            state.bulk_change = 0;
            state.notify = std::move(notify);
            if (state.notify) state.notify();
        }
    } restore{state, notify};

    // Below the text, empty lines lead down to the caret.
    const std::int32_t line = state.caret_line();
    while (state.line_count <= line) {
        const std::int32_t added =
            text_edit_new_line_record(state, 0, state.last_line, kNoRecord, false);
        if (state.top_record == kNoRecord) {
            state.top_record = added;
            state.top_line = state.line_count - 1;
        }
    }
    std::int32_t record = text_edit_record_of_line(state, line);
    const std::int32_t column = state.caret_text_column();
    std::string display = expand(text_edit_line_text(state, record), tabs);
    std::string held;
    // Tab size 4, a line of a tab and x, caret at column 2: two spaces stay on the left, and the
    // tab with x is held to follow the pasted text.
    if (column < static_cast<std::int32_t>(display.size())) {
        // Inside a tab's columns the part left of the caret becomes spaces.
        for (std::int32_t i = column - 1; i >= 0 && display[static_cast<std::size_t>(i)] == kFill;
             --i)
            display[static_cast<std::size_t>(i)] = ' ';
        held = compress(std::string_view(display).substr(static_cast<std::size_t>(column)));
        display.resize(static_cast<std::size_t>(column));
    } else {
        pad_display(display, column, tabs);
    }
    std::string current = compress(display);
    std::string_view rest = text;
    std::int32_t last_piece = 0;
    for (;;) {
        const std::size_t feed = rest.find('\n');
        // Without a line feed the position is npos and the piece is all that is left. A text
        // ending in a line feed gives an empty last piece, so the held text starts a new line.
        std::string_view piece = rest.substr(0, feed);
        while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        current.append(piece);
        last_piece = static_cast<std::int32_t>(piece.size());
        if (feed == std::string_view::npos) break;
        store_line(state, record, current);
        // Storing a line that grows may move its record, so the new line is linked after
        // cursor_record and not after the old number.
        record = state.cursor_record;
        const TextLineRecord r = text_edit_read_record(state, record);
        record = text_edit_new_line_record(state, 0, record, r.next, false);
        ++state.row_delta;
        current.clear();
        rest.remove_prefix(feed + 1);
    }
    current += held;
    store_line(state, record, current);
    // On one line the caret moves by the piece's length. After line breaks it belongs at that
    // length from the line's start: pasting ab, a break and cde at column 10 gives 3 - 10 = -7,
    // thus column 3.
    state.column_delta = state.row_delta == 0 ? last_piece : last_piece - column;
}

void text_edit_copy(TextEditorState& state, EditTextClipboard& clipboard) {
    if (!clipboard.SetText(text_edit_selection_text(state)))
        raise_engine_error(kErrClipboardUnavailable);
}

// The copy goes first, so a clipboard error is raised before anything is deleted.
void text_edit_cut(TextEditorState& state, EditTextClipboard& clipboard) {
    text_edit_copy(state, clipboard);
    text_edit_delete_selection(state);
    text_edit_set_caret(state, state.caret_line() + state.row_delta,
                        std::max(state.caret_text_column() + state.column_delta, 0));
    state.row_delta = state.column_delta = 0;
}

void text_edit_paste(TextEditorState& state, EditTextClipboard& clipboard) {
    const auto move_caret = [&state] {
        text_edit_set_caret(state, state.caret_line() + state.row_delta,
                            std::max(state.caret_text_column() + state.column_delta, 0));
        state.row_delta = state.column_delta = 0;
    };
    if (state.anchor_line >= 0) {
        text_edit_delete_selection(state);
        // text_edit_paste_text resets both deltas and inserts at the caret, so the move left over
        // from the deletion has to be made before it.
        move_caret();
    }
    std::string text;
    if (!clipboard.GetText(text)) raise_engine_error(kErrClipboardUnavailable);
    const std::size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    text_edit_paste_text(state, text);
    move_caret();
}

std::string text_edit_get_selection(TextEditorState& state) {
    if (state.anchor_line >= 0 && state.anchor_line == state.end_line) {
        const std::string text = text_edit_selection_text(state);
        if (!text.empty()) {
            state.search_text = text;
            return text;
        }
    }
    return state.search_text;
}

// Searches from the caret, or once from the start, down to the end of the text without going
// round. A match becomes the selection and gives 1. The report argument governs only the not-found
// warning; an empty search text warns in either case.
int text_edit_find_next(TextEditorState& state, bool report, TextUndoRing* ring) {
    std::string search = text_edit_unescape(state.search_text);
    if (search.empty()) {
        show_warning(kNoSearchText);
        return 0;
    }
    const bool ignore_case = (state.status & kEditIgnoreCase) != 0;
    if (ignore_case) search = lower(search);
    const int tabs = text_edit_tab_size(state);

    std::int32_t line = 0;
    std::size_t column = 0;
    std::int32_t record = kNoRecord;
    if (state.status & kEditFindFromStart) {
        state.status &= ~kEditFindFromStart;
        record = state.first_line;
    } else {
        line = state.caret_line();
        record = text_edit_record_of_line(state, line);
        if (record != kNoRecord) {
            const std::string display = expand(text_edit_line_text(state, record), tabs);
            auto at = static_cast<std::size_t>(std::max(state.caret_text_column(), 0));
            // After a find the caret stands on the match's start, so the search resumes one
            // character further. That also finds overlapping matches: aa in aaa at 0, then at 1.
            if (state.status & kEditLastMatch) {
                // Over one character: a tab's whole fill and the tab byte.
                while (at < display.size() && display[at] == kFill) ++at;
                ++at;
            } else {
                // After a replacement the caret stands before the inserted text. Each step passes
                // one stored character, a tab with its fill counting as one, so the inserted text
                // is not searched again.
                for (std::int32_t n = 0; n < state.skip_count && at < display.size(); ++n) {
                    while (at < display.size() && display[at] == kFill) ++at;
                    if (at < display.size()) ++at;
                }
            }
            at = std::min(at, display.size());
            column = compress(std::string_view(display).substr(0, at)).size();
        }
    }
    if (record == kNoRecord) {
        if (report) show_warning(kSearchTextNotFound);
        return 0;
    }
    state.skip_count = 0;
    // Not earlier, because cancelling clears kEditLastMatch, which the starting point above
    // depends on.
    if (state.anchor_line >= 0) cancel_recorded(state, ring);

    const bool whole_word = (state.status & kEditWholeWord) != 0;
    std::size_t found = std::string::npos;
    std::string stored;
    for (; record != kNoRecord; record = text_edit_read_record(state, record).next, ++line) {
        stored = text_edit_line_text(state, record);
        const std::string text = ignore_case ? lower(stored) : stored;
        // Every occurrence in the line is tested: one inside a longer word does not hide a
        // whole word later in the same line.
        for (std::size_t at = text.find(search, column); at != std::string::npos;
             at = text.find(search, at + 1)) {
            if (!whole_word || is_whole_word(text, at, search.size())) {
                found = at;
                break;
            }
        }
        if (found != std::string::npos) break;
        column = 0;
    }
    if (found == std::string::npos) {
        if (report) show_warning(kSearchTextNotFound);
        return 0;
    }

    // Back to display columns: with tab size 4 and a line of a tab and ab, the search text ab is
    // found at offset 1 and runs from column 4 to 6.
    const std::int32_t start = display_width(std::string_view(stored).substr(0, found), tabs);
    const std::int32_t end =
        display_width(std::string_view(stored).substr(0, found + search.size()), tabs);
    text_edit_undo_mark(state);
    if (ring != nullptr) ring->Mark(state);
    // Vertically: off screen, or (not finding from a selection) in the lower half, the match
    // goes to a quarter of a page from the top.
    const std::int32_t page = std::max(state.lines_per_page, 1);
    const std::int32_t row = line - state.top_line;
    if (row < 0 || row >= page || (!(state.status & kEditFindFromSelection) && row >= page / 2)) {
        // With a page of 40, a match in row 30 scrolls by 30 - 10 = 20 and ends in row 10.
        text_edit_goto(state, kGotoBy, row - (page / 2) / 2);
        state.find_scrolled = true;
    }
    state.caret_row = line - state.top_line;
    scroll_horizontally(state, start, end);
    // The selection runs backwards, with its anchor at the match's end and its other end at the
    // start, where the caret stands.
    state.anchor_line = line;
    state.anchor_column = end;
    state.end_line = line;
    state.end_column = start;
    if (ring != nullptr) {
        if (TextUndoRecord* r = ring->Record(state, kUndoSelectionMade, 0)) {
            if (report) r->flags |= kUndoGroupEnd;
        }
    }
    state.status |= kEditLastMatch;
    return 1;
}

// Replaces the selection only if it equals the search text, with case ignored when that flag is
// set, so a selection made by hand passes the same test as a found match. Otherwise it warns and
// returns 0, which also ends the loop of a replace-all.
int text_edit_replace_selection(TextEditorState& state, TextUndoRing* ring) {
    if (state.anchor_line < 0) {
        show_warning(kNoTextSelected);
        return 0;
    }
    std::string search = text_edit_unescape(state.search_text);
    if (search.empty()) {
        show_warning(kNoSearchText);
        return 0;
    }
    const std::int32_t line = state.anchor_line;
    const std::int32_t record = text_edit_record_of_line(state, line);
    const std::string selected = record != kNoRecord && state.end_line == line
                                     ? text_edit_selection_text(state)
                                     : std::string();
    if (state.end_line != line) {
        show_warning(kSearchTextNotFound);
        return 0;
    }
    if (selected.empty()) {
        text_edit_cancel_selection(state);
        show_warning(kNoTextSelected);
        return 0;
    }
    const bool ignore_case = (state.status & kEditIgnoreCase) != 0;
    if (selected.size() != search.size() ||
        (ignore_case ? lower(selected) != lower(search) : selected != search)) {
        show_warning(kSearchTextNotFound);
        return 0;
    }
    const int tabs = text_edit_tab_size(state);
    const std::int32_t start_col = std::min(state.anchor_column, state.end_column);
    const std::string stored = text_edit_line_text(state, record);
    const std::string display = expand(stored, tabs);
    const std::size_t at = compress(std::string_view(display).substr(
                                        0, std::min(display.size(), static_cast<std::size_t>(start_col))))
                               .size();
    const std::string replacement = text_edit_unescape(state.replacement_text);
    const std::string text = stored.substr(0, at) + replacement + stored.substr(at + selected.size());
    // Checked before the undo records and the line are touched, so a line that would grow too long
    // stays as it was.
    if (text_display_width(text, tabs) > kMaxLineColumns) raise_engine_error(kErrLineTooLong);
    const std::int32_t match_start = std::min(start_col, static_cast<std::int32_t>(display.size()));
    if (ring != nullptr) {
        if (TextUndoRecord* r = ring->Record(state, kUndoReinsertText, 0)) {
            r->PutText(selected);
            r->line = line;
            r->column = match_start;
            r->flags |= kUndoAtStart;
        }
    }
    // The caret goes to the match's start, then the selection is cancelled.
    const std::int32_t match_end = std::max(state.anchor_column, state.end_column);
    // cancel_recorded stores the ends as it finds them, so they are first put in the order a find
    // leaves, anchor at the match's end.
    state.anchor_column = match_end;
    state.end_column = match_start;
    cancel_recorded(state, ring);
    store_line(state, record, text);
    const std::int32_t start = display_width(std::string_view(text).substr(0, at), tabs);
    const std::int32_t end =
        display_width(std::string_view(text).substr(0, at + replacement.size()), tabs);
    // The caret goes to the match's start: the line into view, then the columns as a find.
    if (line < state.top_line || line >= state.top_line + std::max(state.lines_per_page, 1))
        text_edit_set_caret(state, line, state.horizontal_offset);
    state.caret_row = line - state.top_line;
    scroll_horizontally(state, start, end);
    if (ring != nullptr) {
        if (TextUndoRecord* r = ring->Record(state, kUndoDeleteRange, 8)) {
            r->PutInt(0, line);
            r->PutInt(4, end);
            r->flags |= kUndoGroupEnd;
        }
    }
    // Counted in stored characters for the next find. It keeps replacing a with aa from going on
    // forever; an empty replacement gives 0, and the search resumes in the same place.
    state.skip_count = static_cast<std::int32_t>(replacement.size());
    return 1;
}

// Sets the search text and option flags, then replaces all, replaces the selection or finds, in
// that order of precedence. The count is added to and not reset, so the caller sets its starting
// value.
int text_edit_find(TextEditorState& state, bool from_start, const std::string& search,
                   bool match_case, bool whole_word, bool replace_all, bool replace,
                   const std::string& replacement, int& count, TextUndoRing* ring) {
    // A new text may match right where the caret stands, so the step past the last match and the
    // skip are both dropped.
    if (state.search_text != search) {
        state.search_text = search;
        state.status &= ~kEditLastMatch;
        state.skip_count = 0;
    }
    if ((replace || replace_all) && state.replacement_text != replacement) {
        state.replacement_text = replacement;
        state.status &= ~kEditLastMatch;
        state.skip_count = 0;
    }
    state.status = match_case ? state.status & ~kEditIgnoreCase : state.status | kEditIgnoreCase;
    state.status = from_start ? state.status | kEditFindFromStart
                              : state.status & ~kEditFindFromStart;
    state.status = whole_word ? state.status | kEditWholeWord : state.status & ~kEditWholeWord;

    if (replace_all) {
        const std::int32_t line = state.caret_line();
        const std::int32_t column = state.caret_text_column();
        state.find_scrolled = false;
        bool ran = false;
        // An existing selection is tried as the first match. The result says that there was a
        // selection or match to try, not that anything was replaced; count tells that.
        if (state.anchor_line >= 0 || text_edit_find_next(state, false, ring)) {
            ran = true;
            while (text_edit_replace_selection(state, ring)) {
                ++count;
                if (!text_edit_find_next(state, false, ring)) break;
            }
        }
        if (state.find_scrolled) {
            // The view comes back to where the replacing began.
            text_edit_undo_mark(state);
            const std::int32_t visible = std::max(state.visible_columns, 1);
            state.caret_row = 0;
            state.caret_column = column < visible ? column : visible / 2;
            state.horizontal_offset = column - state.caret_column;
            text_edit_goto(state, kGotoTopLine, line);
            text_edit_goto(state, kGotoBy, -(std::max(state.lines_per_page, 1) / 2));
            // Scrolling up moves the line down the window, and taking off lines_scrolled lets the
            // caret's row follow it.
            state.caret_row -= state.lines_scrolled;
        }
        return ran ? 1 : 0;
    }
    if (replace) return text_edit_replace_selection(state, ring);
    return text_edit_find_next(state, false, ring);
}

}  // namespace jov
