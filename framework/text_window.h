// Text windows that draw their text themselves: the lines they show, scrolling, appending and
// saving, kept apart from the widget that paints them (framework/text_window_view.h) so that
// the logic runs and is tested without a display.
//
// The text is a byte string whose lines end in "\n" (a "\r" before it is dropped when a line
// is read). A line reader cuts lines, drops their ends and expands tabs for painting and
// printing alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/textbuf.h"

namespace jov::fw {

// The longest line a reader gives, in bytes; longer lines are cut.
inline constexpr int kTextLineLimit = 16384;
// Appending past this many characters on one line starts a new line.
inline constexpr int kTextLineBreakAt = 16253;
// The range of the vertical scroll position.
inline constexpr int kTextScrollRange = 16384;
// The largest first visible column.
inline constexpr int kTextMaxColumn = 0x3FFF;

// The address after the first "\n" within the next n bytes of `text`; null when there is none
// or nothing follows it within n.
const char* next_line(const char* text, std::uint64_t n);
// From a line start at offset n into a text (`position` = text + n), the start of the
// previous line; null when the previous line is the text's first line (or there is none).
const char* prev_line(const char* position, std::uint64_t n);

// Reads a text line by line: each line cut to kTextLineLimit bytes, without its line end,
// tabs expanded to blanks.
struct TextLineReader {
    const char* line_start = nullptr;
    const char* next = nullptr;        // where the next line starts
    std::uint32_t remaining = 0;       // bytes from `next` to the end of the text
    std::uint32_t line_length = 0;     // bytes of the last line read, after cutting
    std::uint32_t raw_length = 0;      // bytes of the last line read with its line end
    std::uint32_t unended_lines = 0;   // final lines read that had no line end
    int tab_size = 8;

    TextLineReader(const char* text, std::uint32_t size, int tabs)
        : next(text), remaining(size), tab_size(tabs > 0 ? tabs : 1) {}

    // Puts the next line, expanded, into `out` and returns its length; -1 when no bytes
    // remain, minus the remaining count when the rest is a Ctrl-Z without a line end after it
    // (the end of the text).
    int GetLine(std::string& out);
};

// What a scroll asks of the widget.
enum class TextRepaint { kNone, kScrollPixels, kWhole };

// One text window's state: its text, the top visible line, the page it shows and its
// horizontal offset.
class TextWindowModel {
public:
    TextWindowModel();

    // ---- Measures set by the widget --------------------------------------------------------
    // Sets the page from the client size in pixels with the given line height, character width,
    // first-line top and font descent: lines per page and visible columns.
    void SetClientSize(int width, int height, int line_height, int char_width, int top,
                       int descent);
    void SetTabSize(int tabs) { tab_size_ = tabs > 0 ? tabs : 1; }

    // ---- The text ------------------------------------------------------------------------
    // Appends `text`. When the last line would reach kTextLineBreakAt characters, "\r\n"
    // follows. With `show`, the window follows the text when its end was visible and fewer
    // lines than a page came, otherwise it moves to the bottom; `minimised` keeps the view.
    // Engine error 4 when the text cannot grow.
    void AppendText(std::string_view text, bool show, bool minimised = false);
    std::string_view Text() const;
    void Clear();
    // Writes the whole text to `path`: a file error when it cannot be made, "Disk full while
    // writing: " when a write fails.
    void SaveToFile(const std::string& path) const;

    // ---- Painting ----------------------------------------------------------------------------
    // The lines of the page from the top line, expanded; records the widest line, the empty
    // slots, whether the end is visible and the scroll positions, as a paint does.
    std::vector<std::string> LayOutPage();

    // ---- Scrolling -----------------------------------------------------------------------------
    // Moves the top line one line down (+1) or up (-1); false when it cannot.
    bool ScrollLines(int direction);
    // Vertical scroll codes: 0 line up, 1 line down, 2 page up, 3 page down, 4 thumb at
    // `position` (0 ... kTextScrollRange), 6 top, 7 bottom, 256 `position` signed lines.
    // False when the window holds no text or for another code.
    bool OnVScroll(int code, int position = 0);
    // Horizontal scroll codes: 0/1 a column left/right, 2/3 ten columns, 4 to column
    // `position`, 6 first column, 7 last, 256 `position` signed columns.
    bool OnHScroll(int code, int position = 0);

    // ---- State read by the widget and tests ------------------------------------------------
    std::uint64_t TopLine() const { return top_; }
    int LinesPerPage() const { return lines_per_page_; }
    int VisibleColumns() const { return visible_columns_; }
    int HorizontalOffset() const { return h_offset_; }
    int WidestLine() const { return widest_; }
    int EmptySlots() const { return empty_slots_; }
    int LastLineLength() const { return last_line_length_; }
    bool EndVisible() const { return end_visible_; }
    int LinesMoved() const { return lines_moved_; }
    TextRepaint Repaint() const { return repaint_; }
    int VerticalPosition() const { return v_position_; }
    int HorizontalPosition() const { return h_offset_; }

private:
    std::uint64_t Size() const { return text_.used; }
    void MoveBy(int lines);
    void ScrollToBottom();
    void FinishVerticalMove();

    GlobalTextBuffer text_;
    std::uint64_t top_ = 0;
    int lines_per_page_ = 1;
    int visible_columns_ = 1;
    int h_offset_ = 0;
    int widest_ = 0;
    int empty_slots_ = 0;
    int last_line_length_ = 0;
    bool end_visible_ = true;
    int lines_moved_ = 0;
    TextRepaint repaint_ = TextRepaint::kNone;
    int v_position_ = 0;
    int tab_size_ = 8;
};

}  // namespace jov::fw
