// The program editor's text model: the line store of a program or command document and the
// character-level edits that typing makes at the caret.
//
// The text lives in one growable block (GlobalTextBuffer) of linked line records: a 16-byte
// header (`TextLineRecord`) followed by the line's bytes, a tab being the one byte 9. Links are
// buffer offsets, so a growth that moves the block leaves them valid. The caret line is edited
// in a working line that holds it in display form, one byte per display column: a tab covering
// n columns is n - 1 fill bytes (0) and the tab byte in its last column.
//
// Painting, keys, scroll bars, the clipboard and the undo ring belong to the editor window; this
// unit keeps only the window's geometry that the edits and the caret need. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/textbuf.h"

namespace jov {

// ---- Limits ----------------------------------------------------------------------------------
inline constexpr int kMaxLineColumns = 16384;             // display columns of one line
inline constexpr std::uint64_t kTextBufferStep = 51200;   // first size and growth step
inline constexpr std::uint32_t kTextLineHeaderSize = 16;  // bytes of a TextLineRecord header
inline constexpr std::int32_t kNoRecord = -1;             // offset of no record
inline constexpr int kDefaultEditorTabSize = 3;           // "TabSize" when the profile has none
inline constexpr int kDefaultLinesPerPage = 25;           // window size until a view sets it
inline constexpr int kDefaultVisibleColumns = 80;

// ---- Status word bits that the editor reads or writes ----------------------------------------
// (the kind bits are the document's: kProgramCommand, kProgramDriver)
inline constexpr std::uint32_t kEditOverwrite = 0x4;
inline constexpr std::uint32_t kEditFormulas = 0x20;
inline constexpr std::uint32_t kEditEcho = 0x40;
inline constexpr std::uint32_t kEditClearLog = 0x2000;

// Window flag of the editor: the text was loaded from a file.
inline constexpr std::uint32_t kEditWindowFromFile = 0x2;

// Character codes of the edits.
inline constexpr int kKeyCentre = 3;  // Ctrl+C: scroll the caret line to the middle
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyOpenLine = 10;  // Ctrl+Enter
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyCutToEnd = 28;    // Ctrl+backslash
inline constexpr int kKeyDeleteLine = 31;  // Ctrl+Delete
inline constexpr int kKeyDelete = 127;
// A character typed into the text: printable ASCII, or a byte of a UTF-8 sequence (the text is
// UTF-8, so a character beyond ASCII comes as its bytes, each typed in turn).
inline constexpr bool text_edit_is_text_char(int ch) {
    return (ch >= 32 && ch <= 126) || (ch >= 128 && ch <= 255);
}

// Vertical scroll codes of text_edit_goto.
inline constexpr int kGotoLineUp = 0;
inline constexpr int kGotoLineDown = 1;
inline constexpr int kGotoPageUp = 2;
inline constexpr int kGotoPageDown = 3;
inline constexpr int kGotoTopLine = 4;
inline constexpr int kGotoStart = 6;
inline constexpr int kGotoEnd = 7;
inline constexpr int kGotoBy = 256;

// ---- Line records ----------------------------------------------------------------------------
// The header of one line in the text buffer, read and written field by field, little-endian:
// next (int32), previous (int32), length (uint16), display width (uint16), capacity (int32).
struct TextLineRecord {
    std::int32_t next = kNoRecord;
    std::int32_t previous = kNoRecord;
    std::uint16_t length = 0;         // stored text bytes
    std::uint16_t display_width = 0;  // columns with tabs expanded (kept at most 65,535)
    std::int32_t capacity = 0;        // text bytes the record can hold
};

// ---- Editor state ----------------------------------------------------------------------------
// The whole state of one document's editor. Positions: the caret's text line is top line +
// caret row, its display column horizontal offset + caret column.
struct TextEditorState {
    TextEditorState();
    TextEditorState(const TextEditorState&) = delete;
    TextEditorState& operator=(const TextEditorState&) = delete;

    // The file the text was last loaded from or exported to; empty when none.
    std::string program_file;

    // The line store.
    GlobalTextBuffer buffer;
    std::int32_t first_line = kNoRecord;
    std::int32_t last_line = kNoRecord;
    std::int32_t tail_record = kNoRecord;  // owns the free space at the end of the buffer
    std::int32_t top_record = kNoRecord;   // record of the first visible line
    std::int32_t line_count = 0;
    std::int32_t top_line = 0;

    // Selection; anchor line -1 when nothing is selected.
    std::int32_t anchor_line = -1;
    std::int32_t end_line = 0;
    std::int32_t anchor_column = 0;
    std::int32_t end_column = 0;

    // The document's status word and its two origin fields.
    std::uint32_t status = 0;
    std::int32_t bulk_change = 0;  // set while a paste stores its lines
    std::int32_t origin = 0;
    std::int32_t global_drivers = 0;

    std::string search_text;
    std::string replacement_text;
    std::int32_t skip_count = 0;
    // Set when a find or replace had to scroll the view: replace-all clears it before it
    // starts and, when it is set at the end, brings the view back to where it began.
    bool find_scrolled = false;

    // The current line record (line cursor).
    std::int32_t cursor_record = kNoRecord;

    // What the last edit asks the caller to move the caret by.
    std::int32_t row_delta = 0;
    std::int32_t column_delta = 0;

    // The working line: `work` holds the line in display form from index 0, then room for a
    // stored line copied in before it is expanded.
    std::vector<char> work;
    std::int32_t work_length = 0;  // display columns (also the index of the working end)
    std::int32_t work_cursor = 0;  // index of the caret's column
    std::int32_t tail_changed = 0;

    // The line (from 1) whose error stopped the last load; 0 when it succeeded.
    std::int32_t load_error_line = 0;

    // The caret position that the last undo mark recorded (line and column from 0).
    std::int32_t mark_line = 0;
    std::int32_t mark_column = 0;

    // The window's geometry and caret cell.
    std::int32_t caret_row = 0;
    std::int32_t caret_column = 0;
    std::int32_t horizontal_offset = 0;
    std::int32_t lines_per_page = kDefaultLinesPerPage;
    std::int32_t visible_columns = kDefaultVisibleColumns;
    std::int32_t lines_scrolled = 0;  // by the last vertical scroll, negative when up
    std::int32_t tab_size = kDefaultEditorTabSize;
    std::uint32_t window_flags = 0;

    // Called after every change of the text (the document stamps its change time).
    std::function<void()> notify;
    // Counts the changes of the text, so that a step remembered for later can tell whether
    // the text is still the one it was taken from.
    std::uint64_t change_count = 0;

    std::int32_t caret_line() const { return top_line + caret_row; }
    std::int32_t caret_text_column() const { return horizontal_offset + caret_column; }
};

// ---- Records ---------------------------------------------------------------------------------
TextLineRecord text_edit_read_record(const TextEditorState& state, std::int32_t offset);
void text_edit_write_record(TextEditorState& state, std::int32_t offset,
                            const TextLineRecord& record);
// Unlinks the line record at `offset` from the line list and counts one line less; its
// space stays in the buffer (the tail record is emptied). Returns the record as it was linked.
TextLineRecord text_edit_unlink_line(TextEditorState& state, std::int32_t offset);
// The stored bytes of the line at `offset`.
std::string text_edit_line_text(const TextEditorState& state, std::int32_t offset);
// Columns that `text` covers with tabs expanded, tab stops every `tab_size` from column 0.
std::int64_t text_display_width(std::string_view text, int tab_size);

// ---- Line cursor -----------------------------------------------------------------------------
// Makes the record at `offset` current; kNoRecord empties the cursor.
void text_edit_seek(TextEditorState& state, std::int32_t offset);
// Seeks the caret line from the top record; the cursor is empty when the caret is below the
// last line. Returns the cursor.
std::int32_t text_edit_seek_caret_line(TextEditorState& state);
// The record of line `line` (from 0), or kNoRecord.
std::int32_t text_edit_record_of_line(const TextEditorState& state, std::int32_t line);

// ---- Working line ----------------------------------------------------------------------------
// Loads the current line into the working line from index `start` (0, or the working end to
// append a line), expanding its tabs. Engine error 44 when it passes the column limit.
void text_edit_load_work(TextEditorState& state, std::int32_t start);
// Stores the working line into the current record (moving the record when it has outgrown
// its capacity) and notifies the document.
void text_edit_store_work(TextEditorState& state);
// Stores `text` (stored form) as the line of `record` through the working line; returns the
// record, which moves when the line outgrew it. Engine error 44 past the column limit.
std::int32_t text_edit_store_line(TextEditorState& state, std::int32_t record, const std::string& text);
// The tab size the editor measures with (at least 1).
inline int text_edit_tab_size(const TextEditorState& state) { return state.tab_size > 0 ? state.tab_size : 1; }
// Makes a record able to hold `needed` bytes and links it between `previous` and `next`;
// `moving` replaces the line whose record it follows. Returns its offset.
std::int32_t text_edit_new_line_record(TextEditorState& state, std::uint32_t needed,
                                       std::int32_t previous, std::int32_t next, bool moving);
// Fills the working line from its end up to the caret with tabs, then spaces.
void text_edit_pad_work(TextEditorState& state);
// Splits the caret line at the caret (with_work), or opens an empty line below it.
void text_edit_split_line(TextEditorState& state, bool with_work);

// ---- Edits -----------------------------------------------------------------------------------
// The character edit at the caret. Sets row_delta and column_delta for the caller.
void text_edit_key(TextEditorState& state, int ch);
// text_edit_key followed by the caret movement it asks for: the headless stand-in for the
// window's character handling. Character 3 centres the caret line.
void text_edit_type(TextEditorState& state, int ch);
// Places the caret at text line `line` and display column `column` (from 0), scrolling the
// view so that both are visible.
void text_edit_set_caret(TextEditorState& state, std::int32_t line, std::int32_t column);

// ---- Scrolling -------------------------------------------------------------------------------
// Vertical scroll of the view by code (kGoto...); `count` for kGotoTopLine and kGotoBy. Returns
// 1 when handled, 0 for an unknown code or an empty text. The caret keeps its window cell.
int text_edit_goto(TextEditorState& state, int code, std::int32_t count);
// Scrolls so that the caret line is in the middle of the window where the text allows; the
// caret stays on its line.
void text_edit_centre(TextEditorState& state);
// Records the caret position before a jump (the undo ring's mark).
void text_edit_undo_mark(TextEditorState& state);

// Replaces the `count` lines from line `first` (from 0) by `lines` (stored form): fewer or
// more lines than `count` remove or add lines there. The view keeps its top line where the
// text still reaches it. Engine error 44 when a line passes the column limit.
void text_edit_replace_lines(TextEditorState& state, std::int32_t first, std::int32_t count,
                             const std::vector<std::string>& lines);
// The stored text of the `count` lines from line `first` (as many as the text has).
std::vector<std::string> text_edit_lines(const TextEditorState& state, std::int32_t first,
                                         std::int32_t count);

// ---- The whole text --------------------------------------------------------------------------
// Frees the line store: no lines, caret at the start, no selection, no search texts.
void text_edit_reset(TextEditorState& state);

}  // namespace jov
