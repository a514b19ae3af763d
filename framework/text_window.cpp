/*
 * Keeps a text window's text, the byte offset of its top line and the measures of its page, and
 * works out how scrolling, appending and painting change them. The top offset is moved from line
 * start to line start, and TextLineReader cuts the page's lines from there on. LayOutPage
 * refreshes the widest line, the empty slots, end_visible_ and the scroll position, and later
 * scrolls and appends decide from these values. Scrolling itself draws nothing: it leaves
 * lines_moved_ and repaint_ for the widget to read.
 */
#include "framework/text_window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "platform/files.h"

namespace jov::fw {

const char* next_line(const char* text, std::uint64_t n) {
    if (text == nullptr || n == 0) return nullptr;
    const void* end = std::memchr(text, '\n', n);
    if (end == nullptr) return nullptr;
    const char* after = static_cast<const char*>(end) + 1;
    // Nothing after the line end within n: there is no next line.
    if (after >= text + n) return nullptr;
    return after;
}

// The scan starts at position - 2 to step over the "\n" that ends the previous line. In "a\nbc\nd"
// from offset 5 it meets the "\n" at offset 1 and returns offset 2. Callers take null as the start
// of the text, not as a failure.
const char* prev_line(const char* position, std::uint64_t n) {
    // position[-1] ends the previous line; its start follows the "\n" before that.
    if (position == nullptr || n < 2) return nullptr;
    const char* text = position - n;
    for (const char* p = position - 2; p >= text; --p) {
        if (*p == '\n') return p + 1;
        if (p == text) break;
    }
    return nullptr;
}

// A negative result consumes nothing: line_length and raw_length still describe the last line
// read, which LayOutPage relies on after its loop. The result counts bytes after tab expansion,
// line_length those before it.
int TextLineReader::GetLine(std::string& out) {
    out.clear();
    line_start = next;
    const char* end = remaining != 0
                          ? static_cast<const char*>(std::memchr(next, '\n', remaining))
                          : nullptr;
    std::uint32_t raw;
    if (end == nullptr) {
        if (remaining == 0) return -1;
        if (*next == 26) return -static_cast<int>(remaining);
        raw = remaining;
        ++unended_lines;
    } else {
        raw = static_cast<std::uint32_t>(end - next) + 1;
    }
    // The whole raw line is skipped, so bytes beyond kTextLineLimit are dropped and do not come
    // back as a further line.
    remaining -= raw;
    next += raw;
    raw_length = raw;
    std::uint32_t length = std::min<std::uint32_t>(raw, kTextLineLimit);
    bool ended = length == raw && end != nullptr;
    if (ended) {
        --length;  // the "\n"
        while (length > 0 && line_start[length - 1] == '\r') --length;
    }
    line_length = length;

    // The line as it would sit at the back of a kTextLineLimit buffer, expanded into the
    // front: a tab that would overwrite bytes not yet read ends the line.
    const std::uint32_t copy_start = kTextLineLimit - length;
    out.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        const char c = line_start[i];
        // The output never grows past read_position, which is at most kTextLineLimit, so tabs
        // cannot push a line over the limit. In "a\tb" the tab adds 8 - 1 = 7 blanks, far below
        // read_position 16383; a tab opening a line of 16384 bytes has read_position 1 and ends
        // the line at once.
        const std::uint64_t read_position = copy_start + i + 1;
        if (c == '\t') {
            const std::uint64_t blanks = tab_size - (out.size() % tab_size);
            if (out.size() + blanks > read_position) break;
            out.append(blanks, ' ');
        } else {
            out.push_back(c);
        }
    }
    return static_cast<int>(out.size());
}

TextWindowModel::TextWindowModel() {
    text_.initial_size = 4096;
    text_.growth_step = 65536;
}

// Height 200, top 0, descent 4 and line height 16 give 196 / 16 = 12 lines; width 641 and
// character width 8 give 640 / 8 = 80 columns. The empty slots and end_visible_ keep their old
// values until the next LayOutPage.
void TextWindowModel::SetClientSize(int width, int height, int line_height, int char_width,
                                    int top, int descent) {
    line_height = std::max(line_height, 1);
    char_width = std::max(char_width, 1);
    if (width == 0) width = char_width + 1;
    if (height == 0) height = line_height;
    // A window lower than one line still shows one, so that page moves never go backwards.
    lines_per_page_ = std::max(1, (height - top - descent) / line_height);
    visible_columns_ = std::max(1, (width - 1) / char_width);
}

std::string_view TextWindowModel::Text() const {
    if (text_.data == nullptr) return {};
    return std::string_view(text_.data, static_cast<std::size_t>(text_.used));
}

void TextWindowModel::Clear() {
    text_.Free();
    top_ = 0;
    h_offset_ = 0;
    widest_ = 0;
    last_line_length_ = 0;
    empty_slots_ = lines_per_page_;
    end_visible_ = true;
    v_position_ = 0;
}

void TextWindowModel::AppendText(std::string_view text, bool show, bool minimised) {
    if (text.empty()) return;
    if (Size() == 0) {
        // An empty window has drawn nothing: every slot of its page is free.
        top_ = 0;
        empty_slots_ = lines_per_page_;
        end_visible_ = true;
    }
    // Must be read before the append, which puts a new byte at the end.
    const bool was_unended = Size() != 0 && text_.data[Size() - 1] != '\n';
    if (!text_.Append(text.data(), text.size())) raise_engine_error(kErrInsufficientMemory);
    bool broke = false;
    if (static_cast<std::uint64_t>(last_line_length_) + text.size() >= kTextLineBreakAt) {
        if (!text_.Append("\r\n", 2)) raise_engine_error(kErrInsufficientMemory);
        broke = true;
    }
    if (!show) return;

    const int new_lines =
        static_cast<int>(std::count(text.begin(), text.end(), '\n')) + (broke ? 1 : 0);
    if (broke) {
        last_line_length_ = 0;
    } else if (new_lines == 0) {
        last_line_length_ += static_cast<int>(text.size());
    } else {
        last_line_length_ = static_cast<int>(text.size() - text.rfind('\n') - 1);
    }
    if (minimised) return;

    // The lines the page gains: a text that ended with a line end starts a line that was not
    // drawn; a text that now ends with one has no line after it to draw.
    const bool is_unended = text_.data[Size() - 1] != '\n';
    // After "a\n", appending "b\nc" gains 1 + 1 - 0 = 2 lines; after "a", appending "b\n" gains 1
    // + 0 - 1 = 0, as that line was on the page already.
    const int gained = new_lines + (is_unended ? 1 : 0) - (was_unended ? 1 : 0);
    lines_moved_ = 0;
    repaint_ = TextRepaint::kNone;
    if (end_visible_ && gained < lines_per_page_) {
        // Empty slots are filled first and only the rest scrolls: with 2 empty slots, 5 gained
        // lines move the top 3 lines down. The slots are then lowered here, because more text may
        // arrive before the next LayOutPage counts them anew.
        const int beyond = gained - empty_slots_;
        if (beyond > 0) MoveBy(beyond);
        empty_slots_ = std::max(0, empty_slots_ - gained);
        repaint_ = TextRepaint::kScrollPixels;
    } else {
        OnVScroll(7);
    }
}

void TextWindowModel::SaveToFile(const std::string& path) const {
    // Written beside the file and renamed over it: a failed save leaves the old file whole.
    if (const int error = write_file_atomic(path, Text()); error != 0) raise_write_error(path, error);
}

std::vector<std::string> TextWindowModel::LayOutPage() {
    std::vector<std::string> lines;
    if (Size() == 0) return lines;
    TextLineReader reader(text_.data + top_, static_cast<std::uint32_t>(Size() - top_),
                          tab_size_);
    widest_ = 0;
    bool used_up = false;
    std::string line;
    while (static_cast<int>(lines.size()) < lines_per_page_) {
        const int n = reader.GetLine(line);
        if (n < 0) {
            used_up = true;
            break;
        }
        widest_ = std::max(widest_, n);
        lines.push_back(line);
    }
    if (!used_up) {
        // A full page: the text is used up when nothing but a final Ctrl-Z remains.
        TextLineReader peek = reader;
        // Reads from a copy, so that line_length and raw_length of the reader remain those of the
        // last line shown, as needed below.
        used_up = peek.GetLine(line) < 0;
    }
    empty_slots_ = lines_per_page_ - static_cast<int>(lines.size());
    end_visible_ = empty_slots_ > 0 || used_up;
    if (end_visible_) last_line_length_ = static_cast<int>(reader.line_length);

    // The top line's place in the text, the last line not counted while the end shows.
    std::uint64_t span = Size();
    // This gives position kTextScrollRange when the last line is the top one. With 1000 bytes, a
    // last line of 20 and the top at 490, the position is 490 * 16384 / 980 = 8192.
    if (end_visible_ && !lines.empty()) span -= reader.raw_length;
    if (span == 0) {
        v_position_ = 0;
    } else {
        const unsigned __int128 scaled =
            static_cast<unsigned __int128>(top_) * kTextScrollRange / span;
        v_position_ = static_cast<int>(std::min<unsigned __int128>(scaled, kTextScrollRange));
    }
    return lines;
}

bool TextWindowModel::ScrollLines(int direction) {
    if (Size() == 0) return false;
    if (direction > 0) {
        const char* n = next_line(text_.data + top_, Size() - top_);
        if (n == nullptr) return false;
        top_ = static_cast<std::uint64_t>(n - text_.data);
    } else {
        if (top_ == 0) return false;
        const char* p = prev_line(text_.data + top_, top_);
        top_ = p != nullptr ? static_cast<std::uint64_t>(p - text_.data) : 0;
    }
    // Counts the moves made, not those asked for, so the widget shifts its pixels correctly when
    // MoveBy stops early at an end of the text.
    lines_moved_ += direction > 0 ? 1 : -1;
    return true;
}

void TextWindowModel::MoveBy(int lines) {
    const int direction = lines < 0 ? -1 : 1;
    for (int i = 0; i != lines; i += direction) {
        if (!ScrollLines(direction)) break;
    }
}

void TextWindowModel::ScrollToBottom() {
    top_ = 0;
    if (Size() == 0) return;
    // The last line starts after the last "\n" that does not end the text.
    const std::string_view text = Text();
    // In "a\nb\n" the search starts at offset 2, finds the "\n" at 1 and puts the last line at 2.
    // With fewer than two bytes, size() - 2 would wrap round.
    const std::size_t last_end =
        text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
    top_ = last_end == std::string_view::npos ? 0 : last_end + 1;
    for (int i = 1; i < lines_per_page_; ++i) {
        if (top_ == 0) break;
        const char* p = prev_line(text_.data + top_, top_);
        top_ = p != nullptr ? static_cast<std::uint64_t>(p - text_.data) : 0;
    }
}

void TextWindowModel::FinishVerticalMove() {
    if (lines_moved_ == 0) return;
    repaint_ = std::abs(lines_moved_) < lines_per_page_ ? TextRepaint::kScrollPixels
                                                        : TextRepaint::kWhole;
}

bool TextWindowModel::OnVScroll(int code, int position) {
    lines_moved_ = 0;
    repaint_ = TextRepaint::kNone;
    if (Size() == 0) return false;
    switch (code) {
    case 0: MoveBy(-1); break;
    case 1:
        if (!end_visible_) MoveBy(1);
        break;
    // One line less than a page, so that a line of the old page stays in view; a one-line page
    // does not move.
    case 2: MoveBy(-(lines_per_page_ - 1)); break;
    case 3:
        if (!end_visible_) MoveBy(lines_per_page_ - 1);
        break;
    case 4: {
        const std::uint64_t clamped = static_cast<std::uint64_t>(
            std::clamp(position, 0, kTextScrollRange));
        std::uint64_t byte = static_cast<std::uint64_t>(
            static_cast<unsigned __int128>(clamped) * Size() / kTextScrollRange);
        // Position kTextScrollRange gives Size(), one past the last byte, and is brought back onto
        // it. With 1000 bytes, position 8192 gives byte 500, and the line holding that byte
        // becomes the top one.
        byte = std::min(byte, Size() - 1);
        // The line holding the byte starts after the last "\n" before it.
        const std::string_view text = Text();
        const std::size_t before = byte == 0 ? std::string_view::npos : text.rfind('\n', byte - 1);
        top_ = before == std::string_view::npos ? 0 : before + 1;
        repaint_ = TextRepaint::kWhole;
        return true;
    }
    case 6:
        top_ = 0;
        h_offset_ = 0;
        repaint_ = TextRepaint::kWhole;
        return true;
    case 7:
        ScrollToBottom();
        h_offset_ = 0;
        repaint_ = TextRepaint::kWhole;
        return true;
    case 256:
        if (position < 0 || !end_visible_) MoveBy(position);
        break;
    default: return false;
    }
    FinishVerticalMove();
    return true;
}

bool TextWindowModel::OnHScroll(int code, int position) {
    repaint_ = TextRepaint::kNone;
    if (Size() == 0) return false;
    int change;
    switch (code) {
    case 0: change = -1; break;
    case 1: change = 1; break;
    case 2: change = -10; break;
    case 3: change = 10; break;
    case 4: change = position - h_offset_; break;
    case 6: change = -h_offset_; break;
    case 7: change = kTextMaxColumn - h_offset_; break;
    case 256: change = position; break;
    default: return false;
    }
    // The extra column makes up for the blank one the widget leaves before the text: with a widest
    // line of 100 and 80 visible columns the offset goes up to 21, which shows the last 79
    // columns.
    const int limit = std::max(widest_ - visible_columns_ + 1, 0);
    const int offset = std::clamp(h_offset_ + change, 0, limit);
    if (offset != h_offset_) {
        repaint_ = std::abs(offset - h_offset_) < visible_columns_ ? TextRepaint::kScrollPixels
                                                                  : TextRepaint::kWhole;
        h_offset_ = offset;
    }
    return true;
}

}  // namespace jov::fw
