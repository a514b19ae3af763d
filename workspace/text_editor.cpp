/*
 * Keeps a text as doubly linked line records inside one growing buffer and edits one line at a
 * time. An editing key finds the record on the caret row, expands it into a working line with one
 * byte per display column, changes that, and packs it back, moving the record when the text has
 * outgrown it. Records are named by buffer offset, so a move must update the neighbours' links,
 * the first, last and top line and the line cursor together. Keys report caret movement as row and
 * column deltas, which the caller applies afterwards. Scrolling moves the top record and the top
 * line number in step, and the two must always agree.
 */
#include "workspace/text_editor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/bytes.h"
#include "core/errors.h"

namespace jov {

namespace {

// The working line: the display area of kMaxLineColumns columns and one more byte, so that an
// insert can be checked before it is made.
constexpr std::size_t kWorkSize = static_cast<std::size_t>(kMaxLineColumns) + 1;
// Marks each column of a tab except its last, which holds the tab byte. With tab size 4, "a", tab,
// "b" expands to a, fill, fill, tab, b; dropping the fill gives the stored text back.
constexpr char kFill = 0;
constexpr char kTab = 9;
// Offsets are stored in records as signed 32-bit values, so no record may start or end beyond
// this.
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();

// The pointer is formed afresh from the offset for each write and is not kept, because making a
// record can grow the buffer.
std::uint8_t* record_at(TextEditorState& state, std::int32_t offset) {
    return reinterpret_cast<std::uint8_t*>(state.buffer.data) + offset;
}

// The record's width field has 16 bits: a width of 70000 is stored as 65535 instead of wrapping to
// 4464.
std::uint16_t clamp_width(std::int64_t width) {
    return static_cast<std::uint16_t>(std::min<std::int64_t>(width, 0xFFFF));
}

// The count goes up before the callback runs, so the callback already sees the new value. The
// callback is optional.
void notify(TextEditorState& state) {
    ++state.change_count;
    if (state.notify) state.notify();
}

// Gives 1 to tab_size, never 0: with tab size 8, column 10 needs 6 columns and column 16 needs a
// full 8. The tab size must be above zero.
int columns_to_next_stop(std::int32_t column, int tab_size) { return tab_size - column % tab_size; }

// Inserts `ch` at the working cursor; the cursor stays. Engine error 44 past the limit.
void insert_at_cursor(TextEditorState& state, char ch) {
    // Checked before any byte moves, so a full line is left as it was when the error is raised.
    if (state.work_length + 1 > kMaxLineColumns) raise_engine_error(kErrLineTooLong);
    char* w = state.work.data();
    std::memmove(w + state.work_cursor + 1, w + state.work_cursor,
                 static_cast<std::size_t>(state.work_length - state.work_cursor));
    w[state.work_cursor] = ch;
    ++state.work_length;
    state.tail_changed = 1;
}

// The cursor must be below work_length; at the end the byte count passed to memmove would go
// negative and wrap to a huge size.
void delete_at_cursor(TextEditorState& state) {
    char* w = state.work.data();
    std::memmove(w + state.work_cursor, w + state.work_cursor + 1,
                 static_cast<std::size_t>(state.work_length - state.work_cursor - 1));
    --state.work_length;
    state.tail_changed = 1;
}

// Deletes the tab fill under the cursor, so that the cursor stands on the tab byte.
void delete_fill_at_cursor(TextEditorState& state) {
    // Stops at the first byte that is not fill, which for a cursor inside a tab is that tab's own
    // tab byte. With a tab on columns 3 to 7 and the cursor on 5, two fill bytes go and the tab
    // byte lands on 5.
    while (state.work_cursor < state.work_length && state.work[state.work_cursor] == kFill)
        delete_at_cursor(state);
}

// A tab that lost its tab byte leaves fill before the cursor: it becomes spaces.
void fill_before_cursor_to_spaces(TextEditorState& state) {
    // Packing drops fill, so without this the columns in front of the cursor would vanish from the
    // stored text and what follows would shift left.
    for (std::int32_t i = state.work_cursor - 1; i >= 0 && state.work[i] == kFill; --i)
        state.work[i] = ' ';
}

// The first column that the tab around working index `i` covers.
std::int32_t tab_start(const TextEditorState& state, std::int32_t i) {
    while (i > 0 && state.work[i - 1] == kFill) --i;
    // The walk ends at a preceding tab's tab byte, so two tabs side by side are not merged. For a
    // tab on columns 3 to 7, index 7 or 5 gives 3.
    return i;
}

// Moves the caret to the next row: row delta 1, or on the last row the view scrolls one line.
void caret_to_next_row(TextEditorState& state) {
    // The scroll can only reach a line that is already linked, so a new line must be in the chain
    // before this is called. On a scroll the row delta stays as it was, since the caret keeps its
    // window row.
    if (state.caret_row < state.lines_per_page - 1)
        state.row_delta = 1;
    else
        text_edit_goto(state, kGotoLineDown, 0);
    state.column_delta = -state.caret_text_column();
}

// Unlinks the caret line's record (Ctrl+Delete).
void delete_caret_line(TextEditorState& state) {
    // Works on the copy returned by the unlink, whose links still name the old neighbours. The top
    // line number needs no change when a next line exists, because that line takes over the
    // deleted line's number.
    const std::int32_t offset = state.cursor_record;
    const TextLineRecord r = text_edit_unlink_line(state, offset);
    if (state.top_record == offset) {
        if (r.next != kNoRecord) {
            state.top_record = r.next;
        } else if (r.previous != kNoRecord) {
            // The last line was the top line: the one above it keeps the view on the text.
            state.top_record = r.previous;
            --state.top_line;
            ++state.caret_row;
        } else {
            state.top_record = kNoRecord;
        }
    }
    // The tail record is kept even for an empty text: its length is now 0, so the next line made
    // can use its space.
    if (state.line_count == 0) {
        state.first_line = state.last_line = state.top_record = kNoRecord;
        state.top_line = 0;
    }
    // The offset now names an unlinked record and must not be used as the caret line.
    state.cursor_record = kNoRecord;
    notify(state);
}

// Delete at or beyond the end of a line that has a next line: the next line joins it.
void join_next_line(TextEditorState& state) {
    // Only the links, the capacity and the working line are joined here. The caller must store the
    // working line afterwards, which sets the length and width and writes the text.
    std::int32_t offset = state.cursor_record;
    TextLineRecord r = text_edit_read_record(state, offset);
    const std::int32_t next = r.next;
    if (state.work_cursor > state.work_length) text_edit_pad_work(state);
    // The next line is expanded after the caret line; past the limit nothing has changed yet.
    text_edit_seek(state, next);
    const std::int32_t cursor = state.work_cursor;
    // Loading from the end of the caret line expands the next line's tabs for the columns they
    // will have after the join, and leaves the columns before it untouched.
    text_edit_load_work(state, state.work_length);
    state.work_cursor = cursor;
    // Must be back on the caret line before a record is made below: a moved top line is recognised
    // by comparing the top record with the line cursor.
    text_edit_seek(state, offset);

    TextLineRecord n = text_edit_read_record(state, next);
    // A joined line that will not fit moves to a new record while both lines are still
    // linked, so that a buffer that cannot grow leaves both lines as they were.
    const std::int64_t joined =
        std::count_if(state.work.begin(), state.work.begin() + state.work_length,
                      [](char c) { return c != kFill; });
    // True when the next record starts exactly where this one's space ends, so that its header and
    // text space can be absorbed. Neighbours in the text need not be neighbours in the buffer.
    const bool adjacent = static_cast<std::int64_t>(next) ==
                          static_cast<std::int64_t>(offset) + kTextLineHeaderSize + r.capacity;
    // With capacity 20, an adjacent next record of capacity 30 and a 16-byte header, up to 66
    // bytes fit without a move.
    if (joined > r.capacity + (adjacent ? kTextLineHeaderSize + n.capacity : 0)) {
        offset = text_edit_new_line_record(state, static_cast<std::uint32_t>(joined), r.previous,
                                           next, true);
        state.cursor_record = offset;
        // Both are read again because making the record rewrote the links and may have cut the
        // capacity of the tail record; writing the old copies back would undo that.
        r = text_edit_read_record(state, offset);
        n = text_edit_read_record(state, next);
    }
    // The tail's free space is its capacity less its length, so the unlinked record must count as
    // empty for its space to be used again.
    if (next == state.tail_record) {
        n.length = 0;
        text_edit_write_record(state, next, n);
    }
    // Tested again, since the move above may have changed the offset and the capacity.
    if (static_cast<std::int64_t>(next) ==
        static_cast<std::int64_t>(offset) + kTextLineHeaderSize + r.capacity) {
        r.capacity += static_cast<std::int32_t>(kTextLineHeaderSize) + n.capacity;
        // The tail is the record that owns the end of the buffer, and that space now belongs to
        // the joined line.
        if (next == state.tail_record) state.tail_record = offset;
    }
    r.next = n.next;
    if (n.next != kNoRecord) {
        TextLineRecord nn = text_edit_read_record(state, n.next);
        nn.previous = offset;
        text_edit_write_record(state, n.next, nn);
    } else {
        state.last_line = offset;
    }
    text_edit_write_record(state, offset, r);
    --state.line_count;
    state.tail_changed = 1;
}

// Appends empty lines after the last line until the caret row holds a line.
void append_lines_to_caret(TextEditorState& state) {
    while (text_edit_seek_caret_line(state) == kNoRecord) {
        const std::int32_t added =
            text_edit_new_line_record(state, 0, state.last_line, kNoRecord, false);
        // The first line of an empty text becomes the top line; without this the search above
        // would never find a record and the loop would not end.
        if (state.top_record == kNoRecord) {
            state.top_record = added;
            state.top_line = state.line_count - 1;
        }
    }
}

}  // namespace

// Takes the record out of the chain and returns its old contents, so that the caller can still
// follow its links. The top record and the line cursor are not adjusted: a caller that removes the
// line they name must do so.
TextLineRecord text_edit_unlink_line(TextEditorState& state, std::int32_t offset) {
    TextLineRecord r = text_edit_read_record(state, offset);
    if (r.previous != kNoRecord) {
        TextLineRecord p = text_edit_read_record(state, r.previous);
        p.next = r.next;
        text_edit_write_record(state, r.previous, p);
    } else {
        state.first_line = r.next;
    }
    if (r.next != kNoRecord) {
        TextLineRecord n = text_edit_read_record(state, r.next);
        n.previous = r.previous;
        text_edit_write_record(state, r.next, n);
    } else {
        state.last_line = r.previous;
    }
    // An emptied tail offers its whole capacity to the next new record. The space of any other
    // unlinked record is not reused through the tail.
    if (offset == state.tail_record) {
        TextLineRecord emptied = r;
        emptied.length = 0;
        text_edit_write_record(state, offset, emptied);
    }
    --state.line_count;
    return r;
}

TextEditorState::TextEditorState() : work(kWorkSize, kFill) {
    buffer.initial_size = kTextBufferStep;
    buffer.growth_step = kTextBufferStep;
}

// ---- Records ---------------------------------------------------------------------------------

TextLineRecord text_edit_read_record(const TextEditorState& state, std::int32_t offset) {
    // The fields are little-endian at fixed places: next at 0, previous at 4, length at 8, width
    // at 10, capacity at 12. The write function must keep the same layout, and the line's text
    // follows the header.
    const auto* at = reinterpret_cast<const std::uint8_t*>(state.buffer.data) + offset;
    TextLineRecord r;
    r.next = static_cast<std::int32_t>(get_le32(at));
    r.previous = static_cast<std::int32_t>(get_le32(at + 4));
    r.length = get_le16(at + 8);
    r.display_width = get_le16(at + 10);
    r.capacity = static_cast<std::int32_t>(get_le32(at + 12));
    return r;
}

void text_edit_write_record(TextEditorState& state, std::int32_t offset,
                            const TextLineRecord& record) {
    std::uint8_t* at = record_at(state, offset);
    put_le32(at, static_cast<std::uint32_t>(record.next));
    put_le32(at + 4, static_cast<std::uint32_t>(record.previous));
    put_le16(at + 8, record.length);
    put_le16(at + 10, record.display_width);
    put_le32(at + 12, static_cast<std::uint32_t>(record.capacity));
}

// Returns a copy, so the text stays valid when the buffer changes later.
std::string text_edit_line_text(const TextEditorState& state, std::int32_t offset) {
    const TextLineRecord r = text_edit_read_record(state, offset);
    return std::string(state.buffer.data + offset + kTextLineHeaderSize, r.length);
}

// Each tab runs to its next stop and every other byte counts one column: with tab size 8, "ab",
// tab, "c" goes 2, 8, 9. A tab size of zero or less is taken as 1, which also avoids a division by
// zero.
std::int64_t text_display_width(std::string_view text, int tab_size) {
    if (tab_size <= 0) tab_size = 1;
    std::int64_t column = 0;
    for (const char c : text) column += c == kTab ? tab_size - column % tab_size : 1;
    return column;
}

// ---- Line cursor -----------------------------------------------------------------------------

void text_edit_seek(TextEditorState& state, std::int32_t offset) { state.cursor_record = offset; }

// Walks down from the top record, so the cost depends on the window row and not on the line
// number. The result and the line cursor are both kNoRecord when the caret is below the last line
// or the text is empty.
std::int32_t text_edit_seek_caret_line(TextEditorState& state) {
    std::int32_t offset = state.top_record;
    for (std::int32_t row = 0; row < state.caret_row && offset != kNoRecord; ++row)
        offset = text_edit_read_record(state, offset).next;
    text_edit_seek(state, offset);
    return offset;
}

std::int32_t text_edit_record_of_line(const TextEditorState& state, std::int32_t line) {
    if (line < 0 || line >= state.line_count) return kNoRecord;
    // Walk from whichever known line is nearest: the first, the last or the top visible line
    // (edits happen near the window, so that walk is short).
    std::int32_t from_line = 0;
    std::int32_t offset = state.first_line;
    if (state.line_count - 1 - line < line - from_line) {
        from_line = state.line_count - 1;
        offset = state.last_line;
    }
    // The walk trusts that the top record and the top line number match. A caller that cannot
    // guarantee this must first set the top record to kNoRecord, as text_edit_replace_lines does.
    if (state.top_record != kNoRecord && state.top_line >= 0 && state.top_line < state.line_count &&
        std::abs(state.top_line - line) < std::abs(from_line - line)) {
        from_line = state.top_line;
        offset = state.top_record;
    }
    // At most one of the two loops runs, depending on which side of the target the start lies.
    for (; from_line < line && offset != kNoRecord; ++from_line)
        offset = text_edit_read_record(state, offset).next;
    for (; from_line > line && offset != kNoRecord; --from_line)
        offset = text_edit_read_record(state, offset).previous;
    return offset;
}

// ---- Working line ----------------------------------------------------------------------------

void text_edit_load_work(TextEditorState& state, std::int32_t start) {
    // The line cursor must be on a valid record. Expansion begins at column `start`, and earlier
    // columns of the working line are kept, which is how two lines are joined.
    const std::string text = text_edit_line_text(state, state.cursor_record);
    const int tab_size = text_edit_tab_size(state);
    std::int32_t column = start;
    char* w = state.work.data();
    for (const char c : text) {
        const std::int32_t width = c == kTab ? columns_to_next_stop(column, tab_size) : 1;
        // Tested before the write, and work_length is set only after the loop, so on an error the
        // old length still stands.
        if (column + width > kMaxLineColumns) raise_engine_error(kErrLineTooLong);
        if (c == kTab) {
            std::memset(w + column, kFill, static_cast<std::size_t>(width - 1));
            w[column + width - 1] = kTab;
        } else {
            w[column] = c;
        }
        column += width;
    }
    state.work_length = column;
    state.work_cursor = state.caret_text_column();
}

void text_edit_store_work(TextEditorState& state) {
    // Only the order of the bytes matters here, not their columns: an edit may leave later tabs
    // with a stale number of fill bytes, because these are dropped and the next load lays the tabs
    // out again.
    std::string text;
    text.reserve(static_cast<std::size_t>(state.work_length));
    for (std::int32_t i = 0; i < state.work_length; ++i)
        if (state.work[i] != kFill) text += state.work[i];
    TextLineRecord r = text_edit_read_record(state, state.cursor_record);
    // A line that has outgrown its space gets a new record linked in its place. The line cursor
    // must still name the old record during that call, and the offset may be different afterwards.
    if (static_cast<std::int64_t>(text.size()) > r.capacity) {
        const std::int32_t moved = text_edit_new_line_record(
            state, static_cast<std::uint32_t>(text.size()), r.previous, r.next, true);
        state.cursor_record = moved;
        // Read from the new record to pick up its capacity; the old copy would write the wrong one
        // back.
        r = text_edit_read_record(state, moved);
    }
    r.length = static_cast<std::uint16_t>(text.size());
    r.display_width = clamp_width(text_display_width(text, text_edit_tab_size(state)));
    text_edit_write_record(state, state.cursor_record, r);
    if (!text.empty())
        std::memcpy(state.buffer.data + state.cursor_record + kTextLineHeaderSize, text.data(),
                    text.size());
    notify(state);
}

// Makes an empty record with room for at least `needed` bytes and links it between `previous` and
// `next`. Space comes from the free end of the tail record, or else from growing the buffer.
// Errors are raised before any link changes. The length stays 0 until text is stored, so another
// record made before that may take the room. With `moving` the record replaces the one under the
// line cursor and the line count stays.
std::int32_t text_edit_new_line_record(TextEditorState& state, std::uint32_t needed,
                                       std::int32_t previous, std::int32_t next, bool moving) {
    std::int32_t offset = kNoRecord;
    std::int32_t capacity = 0;
    if (state.tail_record != kNoRecord) {
        TextLineRecord tail = text_edit_read_record(state, state.tail_record);
        const std::int64_t free_space = static_cast<std::int64_t>(tail.capacity) - tail.length;
        // The free space must also hold the new header. A tail with capacity 100 and length 30 has
        // 70 free; with a 16-byte header it can give a record of up to 54 bytes, and the new
        // record takes all 54.
        if (free_space >= static_cast<std::int64_t>(needed) + kTextLineHeaderSize) {
            // The old tail is cut to its text, as the new record starts right behind it; a later
            // edit that lengthens that line will have to move it.
            tail.capacity = tail.length;
            text_edit_write_record(state, state.tail_record, tail);
            offset =
                state.tail_record + static_cast<std::int32_t>(kTextLineHeaderSize) + tail.length;
            capacity = static_cast<std::int32_t>(free_space - kTextLineHeaderSize);
        }
    }
    if (offset == kNoRecord) {
        // A new header at the end of the buffer; the record takes the whole grown rest.
        GlobalTextBuffer& b = state.buffer;
        const std::uint64_t at = b.data ? b.used : 0;
        if (static_cast<std::int64_t>(at + kTextLineHeaderSize + needed) > kMaxOffset)
            raise_engine_error(kErrInsufficientMemory);
        const std::uint8_t header[kTextLineHeaderSize] = {};
        if (!b.Append(header, kTextLineHeaderSize)) raise_engine_error(kErrInsufficientMemory);
        // Claiming all the present space and then appending one byte forces the buffer to grow;
        // this repeats until the text fits behind the header.
        while (b.capacity - b.used < needed) {
            b.used = b.capacity;
            if (!b.Append(header, 1)) raise_engine_error(kErrInsufficientMemory);
        }
        const std::uint64_t rest = std::min<std::uint64_t>(
            b.capacity - at - kTextLineHeaderSize,
            static_cast<std::uint64_t>(kMaxOffset) - at - kTextLineHeaderSize);
        // The whole rest now belongs to this record, so the next append starts after it and cannot
        // overlap its text.
        b.used = b.capacity;
        offset = static_cast<std::int32_t>(at);
        capacity = static_cast<std::int32_t>(rest);
    }
    state.tail_record = offset;
    TextLineRecord r;
    r.next = next;
    r.previous = previous;
    r.capacity = capacity;
    text_edit_write_record(state, offset, r);

    if (previous != kNoRecord) {
        TextLineRecord p = text_edit_read_record(state, previous);
        p.next = offset;
        text_edit_write_record(state, previous, p);
    } else {
        state.first_line = offset;
    }
    if (next != kNoRecord) {
        TextLineRecord n = text_edit_read_record(state, next);
        n.previous = offset;
        text_edit_write_record(state, next, n);
    } else {
        state.last_line = offset;
    }
    if (moving) {
        // The view follows a moved top line; otherwise the top record would name the abandoned
        // copy.
        if (state.top_record == state.cursor_record) state.top_record = offset;
    } else {
        ++state.line_count;
    }
    notify(state);
    return offset;
}

void text_edit_pad_work(TextEditorState& state) {
    const int tab_size = text_edit_tab_size(state);
    // Fills from the line's end up to the cursor, with tabs as far as whole stops fit and spaces
    // after them. With tab size 8, length 3 and cursor 18: tabs cover 3 to 7 and 8 to 15, and
    // spaces 16 and 17. A cursor within the line changes nothing.
    const std::int32_t target = state.work_cursor;
    if (target > kMaxLineColumns) raise_engine_error(kErrLineTooLong);
    std::int32_t column = state.work_length;
    char* w = state.work.data();
    for (;;) {
        const std::int32_t stop = column + columns_to_next_stop(column, tab_size);
        if (stop > target) break;
        std::memset(w + column, kFill, static_cast<std::size_t>(stop - column - 1));
        w[stop - 1] = kTab;
        column = stop;
    }
    for (; column < target; ++column) w[column] = ' ';
    state.work_length = std::max(state.work_length, target);
}

// With `with_work` the text from the cursor on moves to a new line below; otherwise, or with the
// cursor at or beyond the end, the new line is empty and the caret line is not rewritten.
void text_edit_split_line(TextEditorState& state, bool with_work) {
    std::string held;
    // Held aside because the working line is used twice, first to store the shortened line and
    // then the new one.
    if (with_work && state.work_cursor < state.work_length)
        held.assign(state.work.data() + state.work_cursor,
                    static_cast<std::size_t>(state.work_length - state.work_cursor));
    // Counted without fill, since this is the size that the new record must hold.
    std::string stored;
    for (const char c : held)
        if (c != kFill) stored += c;
    // The new line's record is made before the caret line is cut, so that a buffer that cannot
    // grow leaves the line whole.
    const std::int32_t current = state.cursor_record;
    const TextLineRecord r = text_edit_read_record(state, current);
    const std::int32_t added = text_edit_new_line_record(
        state, static_cast<std::uint32_t>(stored.size()), current, r.next, false);
    if (!held.empty()) {
        state.work_length = state.work_cursor;
        text_edit_store_work(state);
        state.cursor_record = added;
        state.work_length = static_cast<std::int32_t>(held.size());
        std::memcpy(state.work.data(), held.data(), held.size());
        text_edit_store_work(state);
    }
    state.cursor_record = added;
    // Comes last, when the new line is linked and a scroll from the bottom row can reach it.
    caret_to_next_row(state);
}

// ---- Edits -----------------------------------------------------------------------------------

void text_edit_key(TextEditorState& state, int ch) {
    state.row_delta = 0;
    state.column_delta = 0;
    state.tail_changed = 0;
    const int tab_size = text_edit_tab_size(state);
    const std::int32_t column = state.caret_text_column();
    const bool printable = text_edit_is_text_char(ch);

    // Below the last line only a text character creates lines; Backspace, Tab and Enter just move
    // the caret.
    if (text_edit_seek_caret_line(state) == kNoRecord) {
        switch (ch) {
        case kKeyBackspace:
            if (column > 0) state.column_delta = -1;
            return;
        case kKeyTab:
            state.column_delta = columns_to_next_stop(column, tab_size);
            return;
        case kKeyOpenLine:
        case kKeyEnter:
            caret_to_next_row(state);
            return;
        default:
            if (!printable) return;
            append_lines_to_caret(state);
            break;
        }
    }

    const bool known = printable || ch == kKeyBackspace || ch == kKeyTab || ch == kKeyOpenLine ||
                       ch == kKeyEnter || ch == kKeyCutToEnd || ch == kKeyDeleteLine ||
                       ch == kKeyDelete;
    // Keeps unhandled codes away from the default case, which would insert them as text.
    if (!known) return;
    text_edit_load_work(state, 0);
    const bool overwrite = (state.status & kEditOverwrite) != 0;
    char* w = state.work.data();
    const std::int32_t end = state.work_length;

    switch (ch) {
    case kKeyBackspace:
        if (column == 0) break;  // lines are not joined; the unchanged line is stored
        state.column_delta = -1;
        if (column > end) return;  // beyond the end the caret only moves
        if (w[column - 1] == kFill) {
            // Inside a tab, Backspace deletes nothing and goes to the tab's first column: for a
            // tab on 3 to 7 and the caret on 5 the delta is -2.
            state.column_delta = tab_start(state, column - 1) - column;
            return;
        }
        if (w[column - 1] == kTab) {
            // Just behind a tab all its columns go at once: for a tab on 3 to 7 and the caret on
            // 8, five bytes are deleted and the delta is -5.
            const std::int32_t first = tab_start(state, column - 1);
            state.work_cursor = first;
            for (std::int32_t i = first; i < column; ++i) delete_at_cursor(state);
            state.column_delta = first - column;
        } else {
            state.work_cursor = column - 1;
            delete_at_cursor(state);
        }
        break;
    case kKeyTab:
        state.column_delta = columns_to_next_stop(column, tab_size);
        // At or beyond the end, Tab only moves the caret, and no trailing tab is stored.
        if (column >= end) return;
        if (overwrite) {
            delete_fill_at_cursor(state);
            w[state.work_cursor] = kTab;
        } else if (w[column] == kFill) {
            // A tab byte written over fill splits the tab in two, as the rest of the fill still
            // ends at the old tab byte.
            w[column] = kTab;
        } else {
            insert_at_cursor(state, kTab);
        }
        state.tail_changed = 1;
        break;
    case kKeyOpenLine:
        text_edit_split_line(state, false);
        return;
    case kKeyEnter:
        // In overwrite mode Enter leaves the text whole and goes to the start of the next row.
        if (overwrite) {
            caret_to_next_row(state);
            notify(state);
        } else {
            text_edit_split_line(state, true);
        }
        return;
    case kKeyCutToEnd:
        if (column >= end) return;
        state.work_length = column;
        state.tail_changed = 1;
        break;
    case kKeyDeleteLine:
        delete_caret_line(state);
        return;
    case kKeyDelete:
        if (column < end) {
            // Inside a tab, both calls together remove the tab from the caret on, and the columns
            // before the caret become spaces below: for a tab on 3 to 7 and the caret on 5, two
            // spaces remain.
            delete_fill_at_cursor(state);
            delete_at_cursor(state);
        } else {
            if (state.cursor_record == state.last_line) return;
            join_next_line(state);
        }
        fill_before_cursor_to_spaces(state);
        break;
    default:  // printable
        if (column < end) {
            if (overwrite) {
                delete_fill_at_cursor(state);
                w[state.work_cursor] = static_cast<char>(ch);
            } else if (w[column] == kFill) {
                // Typing inside a tab uses up one of its columns, so the text behind it does not
                // shift. For a tab on 0 to 7 and x typed at 3, the result is three spaces, x and a
                // tab still ending at 7.
                w[column] = static_cast<char>(ch);
            } else {
                insert_at_cursor(state, static_cast<char>(ch));
            }
        } else {
            // Padding brings the line's end up to the caret, so the insert that follows is an
            // append at the caret's column.
            text_edit_pad_work(state);
            insert_at_cursor(state, static_cast<char>(ch));
        }
        fill_before_cursor_to_spaces(state);
        state.column_delta = 1;
        break;
    }
    text_edit_store_work(state);
}

void text_edit_set_caret(TextEditorState& state, std::int32_t line, std::int32_t column) {
    line = std::max(line, 0);
    column = std::max(column, 0);
    const std::int32_t page = std::max(state.lines_per_page, 1);
    std::int32_t top = state.top_line;
    if (line < top) top = line;
    if (line >= top + page) top = line - page + 1;
    top = std::clamp(top, 0, std::max(state.line_count - 1, 0));
    // Found before the top line changes: the walk may start at the old top line.
    state.top_record = state.line_count > 0 ? text_edit_record_of_line(state, top) : kNoRecord;
    state.top_line = top;
    state.caret_row = line - top;

    const std::int32_t width = std::max(state.visible_columns, 1);
    if (column < state.horizontal_offset) state.horizontal_offset = column;
    // Puts the caret on the last visible column: with a width of 80, column 100 gives offset 21
    // and window column 79.
    if (column >= state.horizontal_offset + width) state.horizontal_offset = column - width + 1;
    state.caret_column = column - state.horizontal_offset;
}

void text_edit_type(TextEditorState& state, int ch) {
    if (ch == kKeyCentre) {
        text_edit_centre(state);
        return;
    }
    text_edit_key(state, ch);
    // Read after the key has run, since the key may have scrolled the view or changed the caret
    // row itself.
    const std::int32_t row = state.caret_row + state.row_delta;
    const std::int32_t column = std::max(state.caret_text_column() + state.column_delta, 0);
    // Cleared so that the same movement cannot be applied twice.
    state.row_delta = state.column_delta = 0;
    text_edit_set_caret(state, state.top_line + row, column);
}

// ---- Scrolling -------------------------------------------------------------------------------

int text_edit_goto(TextEditorState& state, int code, std::int32_t count) {
    // Returns 0 only for an empty text or an unknown code; a scroll stopped by the text's edge
    // still returns 1. lines_scrolled holds the signed number of lines actually moved. The caret
    // row is not touched, so a caller that wants the caret to stay on its line must correct it.
    state.lines_scrolled = 0;
    if (state.top_record == kNoRecord) return 0;
    auto down = [&](std::int32_t n) {
        while (n-- > 0) {
            const std::int32_t next = text_edit_read_record(state, state.top_record).next;
            if (next == kNoRecord) break;
            state.top_record = next;
            ++state.top_line;
            ++state.lines_scrolled;
        }
    };
    auto up = [&](std::int32_t n) {
        while (n-- > 0) {
            const std::int32_t previous = text_edit_read_record(state, state.top_record).previous;
            if (previous == kNoRecord) break;
            state.top_record = previous;
            --state.top_line;
            --state.lines_scrolled;
        }
    };
    // One line less than the window keeps a line of overlap between pages, and at least 1 lets a
    // one-row window page at all.
    const std::int32_t page = std::max(state.lines_per_page - 1, 1);
    switch (code) {
    case kGotoLineUp:
        up(1);
        return 1;
    case kGotoLineDown:
        down(1);
        return 1;
    case kGotoPageUp:
        up(page);
        return 1;
    case kGotoPageDown:
        down(page);
        return 1;
    case kGotoTopLine:
        if (count < 0 || count >= state.line_count) return 1;
        state.lines_scrolled = count - state.top_line;
        // Looked up before the top line number changes, because the walk may start from the old
        // top line.
        state.top_record = text_edit_record_of_line(state, count);
        state.top_line = count;
        return 1;
    case kGotoStart:
        state.horizontal_offset = 0;
        state.lines_scrolled = -state.top_line;
        state.top_line = 0;
        state.top_record = state.first_line;
        return 1;
    case kGotoEnd: {
        state.horizontal_offset = 0;
        const std::int32_t before = state.top_line;
        state.top_line = state.line_count - 1;
        state.top_record = state.last_line;
        // The last line ends on the bottom row, also in a window of one row.
        up(std::max(state.lines_per_page - 1, 0));
        // Replaces the count left by `up`, which started from the last line. With 100 lines, 20
        // rows and an old top line of 50, `up` counts -19 while the view moved 30, from 50 to 80.
        state.lines_scrolled = state.top_line - before;
        return 1;
    }
    case kGotoBy:
        if (count < 0)
            up(-count);
        else
            down(count);
        return 1;
    default:
        return 0;
    }
}

void text_edit_centre(TextEditorState& state) {
    const std::int32_t before = state.top_line;
    // Moves by the caret's distance from the middle row: with 20 rows, row 15 scrolls 5 lines and
    // becomes row 10.
    text_edit_goto(state, kGotoBy, state.caret_row - state.lines_per_page / 2);
    // Corrected by the lines actually scrolled, so the caret stays on its line when the text's
    // edge cuts the scroll short: row 3 wants 7 lines up, but with the top line at 2 only 2 are
    // possible and the row becomes 5.
    state.caret_row -= state.top_line - before;
}

void text_edit_undo_mark(TextEditorState& state) {
    // Held as a line and column of the text, not of the window, so a later scroll does not shift
    // the mark.
    state.mark_line = state.caret_line();
    state.mark_column = state.caret_text_column();
}

std::int32_t text_edit_store_line(TextEditorState& state, std::int32_t record, const std::string& text) {
    if (text_display_width(text, text_edit_tab_size(state)) > kMaxLineColumns)
        raise_engine_error(kErrLineTooLong);
    if (state.work.size() < text.size() + 1) state.work.resize(text.size() + 1);
    // The text goes in unexpanded: storing only drops fill bytes and works out the width from the
    // text itself, so tabs need no layout here.
    std::copy(text.begin(), text.end(), state.work.begin());
    state.work_length = static_cast<std::int32_t>(text.size());
    text_edit_seek(state, record);
    text_edit_store_work(state);
    // The record may have moved to get more space, so callers must go on with this offset and not
    // the one they passed in.
    return state.cursor_record;
}

namespace {


}  // namespace

void text_edit_replace_lines(TextEditorState& state, std::int32_t first, std::int32_t count,
                             const std::vector<std::string>& lines) {
    // Both ranges are limited to the text, and `first` equal to the line count appends. Existing
    // records are overwritten first, then surplus ones unlinked or missing ones added: 3 lines
    // replaced by 5 means 3 overwritten and 2 added, 5 replaced by 2 means 2 overwritten and 3
    // unlinked.
    first = std::clamp(first, 0, state.line_count);
    count = std::clamp(count, 0, state.line_count - first);
    std::int32_t before = first > 0 ? text_edit_record_of_line(state, first - 1) : kNoRecord;
    std::int32_t at = before != kNoRecord ? text_edit_read_record(state, before).next
                                          : state.first_line;
    const std::int32_t top = state.top_line;
    const auto wanted = static_cast<std::int32_t>(lines.size());
    const std::int32_t kept = std::min(count, wanted);
    for (std::int32_t i = 0; i < kept; ++i) {
        before = text_edit_store_line(state, at, lines[static_cast<std::size_t>(i)]);
        at = text_edit_read_record(state, before).next;
    }
    for (std::int32_t i = kept; i < count; ++i) {
        // The following record is fetched before the unlink, and after the loop `at` is the first
        // line behind the replaced range, which the added lines must link to.
        const std::int32_t next = text_edit_read_record(state, at).next;
        text_edit_unlink_line(state, at);
        at = next;
    }
    for (std::int32_t i = kept; i < wanted; ++i) {
        const std::string& text = lines[static_cast<std::size_t>(i)];
        const std::int32_t added = text_edit_new_line_record(
            state, static_cast<std::uint32_t>(text.size()), before, at, false);
        before = text_edit_store_line(state, added, text);
    }
    state.cursor_record = kNoRecord;
    if (state.line_count == 0) {
        state.first_line = state.last_line = state.top_record = kNoRecord;
        state.top_line = 0;
    } else if (top >= first || state.top_record == kNoRecord) {
        state.top_record = kNoRecord;  // it may have gone with the replaced lines
        state.top_line = std::clamp(top, 0, state.line_count - 1);
        state.top_record = text_edit_record_of_line(state, state.top_line);
    }
    notify(state);
}

std::vector<std::string> text_edit_lines(const TextEditorState& state, std::int32_t first,
                                         std::int32_t count) {
    // Returns fewer than `count` lines when the text ends first, and none when `first` is outside
    // the text.
    std::vector<std::string> out;
    std::int32_t at = text_edit_record_of_line(state, first);
    for (std::int32_t i = 0; i < count && at != kNoRecord; ++i) {
        out.push_back(text_edit_line_text(state, at));
        at = text_edit_read_record(state, at).next;
    }
    return out;
}

// ---- The whole text --------------------------------------------------------------------------

void text_edit_reset(TextEditorState& state) {
    ++state.change_count;
    // Every stored offset points into this buffer, so the links below have to be cleared with it;
    // a leftover tail record would make the next new line take space from memory that is gone.
    state.buffer.Free();
    state.buffer.initial_size = kTextBufferStep;
    state.buffer.growth_step = kTextBufferStep;
    state.first_line = state.last_line = state.tail_record = state.top_record = kNoRecord;
    state.cursor_record = kNoRecord;
    state.line_count = 0;
    state.top_line = 0;
    state.horizontal_offset = 0;
    state.caret_row = state.caret_column = 0;
    state.anchor_line = -1;
    state.end_line = state.end_column = state.anchor_column = 0;
    state.window_flags = 0;
    state.search_text.clear();
    state.replacement_text.clear();
    // Only the lengths are reset; the old bytes stay in the working line and are overwritten by
    // the next load.
    state.work_length = state.work_cursor = 0;
}

}  // namespace jov
