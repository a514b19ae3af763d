/*
 * Turns plain program text into the editor's chain of line records and back. Loading splits the
 * bytes at line feeds, appends one header and its text per line to `state.buffer`, links the
 * records by byte offset and then puts the view at the start. Writing follows those links from
 * `first_line` and ends each line with CR LF; export, capture and the in-memory copy share that
 * one writer. Readers that need tabs as spaces go through EditTextPrint, which carries the offset
 * of the line to read next. A load that fails while splitting empties the store before it raises.
 */
#include "workspace/program_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "platform/files.h"

namespace jov {

namespace {

constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::int32_t>::max();
constexpr char kLineEnd[] = "\r\n";

// Empties the line store after a failed load: no buffer, no lines.
void drop_loaded_text(TextEditorState& state) {
    state.buffer.Free();
    state.first_line = state.last_line = state.tail_record = state.top_record = kNoRecord;
    state.cursor_record = kNoRecord;
    state.line_count = 0;
    state.top_line = 0;
}

// Splits `text` into line records appended to the buffer. Returns the error that stopped it,
// or kErrNone; `too_large` tells "File too large" apart.
EngineError append_lines(TextEditorState& state, std::string_view text, bool& too_large) {
    GlobalTextBuffer& b = state.buffer;
    const int tab_size = state.tab_size > 0 ? state.tab_size : 1;
    const char* data = text.data();
    const std::size_t n = text.size();
    std::int32_t previous = kNoRecord;
    std::size_t pos = 0;
    // Ctrl+Z ends the text only where a line would begin. Inside a line that has a line feed it is
    // plain data: `ab`, Ctrl+Z, `cd`, LF is stored as one line of 5 bytes.
    while (pos < n && data[pos] != kCtrlZ) {
        std::size_t end = 0;
        std::size_t next_pos = 0;
        std::size_t counted = 0;
        if (const void* lf = std::memchr(data + pos, '\n', n - pos)) {
            end = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
            next_pos = end + 1;
            counted = next_pos - pos;
        } else {
            const void* z = std::memchr(data + pos, kCtrlZ, n - pos);
            end = z ? static_cast<std::size_t>(static_cast<const char*>(z) - data) : n;
            next_pos = n;
            counted = end - pos;
        }
        // Set before the checks, counting from 1, so that after a failure it names the line that
        // stopped the load; a full load sets it back to 0.
        state.load_error_line = state.line_count + 1;
        // The limit counts the carriage returns and the line feed: 16383 bytes plus LF pass, 16384
        // plus LF do not. It also keeps `length` within its 16-bit field.
        if (counted > kMaxTextFileLine) return kErrLineTooLong;
        while (end > pos && data[end - 1] == '\r') --end;
        const std::size_t length = end - pos;

        const std::uint64_t offset = b.data ? b.used : 0;
        // Records lie back to back, so the next one begins right after this header and text. The
        // link is written before it is known whether another line follows; the last one is
        // corrected after the loop.
        const std::uint64_t next_header = offset + kTextLineHeaderSize + length;
        if (next_header > kMaxOffset) {
            too_large = true;
            return kErrNone;
        }
        TextLineRecord r;
        r.next = static_cast<std::int32_t>(next_header);
        r.previous = previous;
        r.length = static_cast<std::uint16_t>(length);
        // Most lines hold no tab: their width is their length, found without a byte loop.
        const std::int64_t width =
            std::memchr(data + pos, '\t', length)
                ? text_display_width(text.substr(pos, length), tab_size)
                : static_cast<std::int64_t>(length);
        // Tabs can widen a line past 16 bits: 16000 tabs at size 8 are 128000 columns, stored as
        // 65535.
        r.display_width = static_cast<std::uint16_t>(std::min<std::int64_t>(width, 0xFFFF));
        r.capacity = static_cast<std::int32_t>(length);
        std::uint8_t header[kTextLineHeaderSize];
        put_le32(header, static_cast<std::uint32_t>(r.next));
        put_le32(header + 4, static_cast<std::uint32_t>(r.previous));
        put_le16(header + 8, r.length);
        put_le16(header + 10, r.display_width);
        put_le32(header + 12, static_cast<std::uint32_t>(r.capacity));
        if (!b.Append(header, kTextLineHeaderSize) || !b.Append(data + pos, length))
            return kErrInsufficientMemory;
        previous = static_cast<std::int32_t>(offset);
        ++state.line_count;
        pos = next_pos;
    }
    if (previous != kNoRecord) {
        // The last record takes the free space to the end of the block.
        TextLineRecord last = text_edit_read_record(state, previous);
        last.next = kNoRecord;
        // What is left behind the last header, its own text included, cut so that offsets into it
        // still fit 31 bits. With a block of 1000 bytes, the record at 900 and a 16-byte header,
        // it is 84.
        const std::uint64_t rest = std::min<std::uint64_t>(
            b.capacity - static_cast<std::uint64_t>(previous) - kTextLineHeaderSize,
            kMaxOffset - static_cast<std::uint64_t>(previous) - kTextLineHeaderSize);
        last.capacity = static_cast<std::int32_t>(rest);
        text_edit_write_record(state, previous, last);
        b.used = b.capacity;
        state.first_line = state.top_record = 0;
        state.last_line = state.tail_record = previous;
    }
    return kErrNone;
}

// Expands the stored line at `offset` into `buffer` (kMaxLineColumns bytes), tabs as spaces.
int expand_line(const TextEditorState& state, std::int32_t offset, char* buffer) {
    const std::string text = text_edit_line_text(state, offset);
    const int tab_size = state.tab_size > 0 ? state.tab_size : 1;
    int column = 0;
    for (const char c : text) {
        // A tab runs to the next multiple of the tab size: at size 8 it adds 5 columns from column
        // 3 and 8 from column 8.
        const int width = c == '\t' ? tab_size - column % tab_size : 1;
        // Tested before the write, so `buffer` is not overrun; a line of exactly kMaxLineColumns
        // fits, and no terminator is added.
        if (column + width > kMaxLineColumns) raise_engine_error(kErrLineTooLong);
        std::memset(buffer + column, c == '\t' ? ' ' : c, static_cast<std::size_t>(width));
        column += width;
    }
    return column;
}

// Makes a new reader for each call, with `position` as the sole state carried between calls. At
// the end it returns false and leaves `line` and `position` as they were.
bool read_line_at(TextEditorState& state, std::string& line, std::int32_t* position) {
    EditTextPrint reader(state);
    reader.Seek(*position);
    std::string buffer(static_cast<std::size_t>(kMaxLineColumns), '\0');
    const int length = reader.GetLine(buffer.data());
    if (length < 0) return false;
    line.assign(buffer.data(), static_cast<std::size_t>(length));
    *position = reader.NextOffset();
    return true;
}

}  // namespace

int clear_program_text(TextEditorState& state) {
    const bool has_text = state.buffer.data != nullptr &&
                          (state.line_count > 0 || (state.window_flags & kEditWindowFromFile));
    if (has_text && !ask_yes_no(kClearTextQuestion)) return 0;
    text_edit_reset(state);
    return 1;
}

void load_program_text(TextEditorState& state, std::string_view text) {
    drop_loaded_text(state);
    state.load_error_line = 0;
    // One and a half times the text, 1500 bytes for 1000, gives the record headers room before the
    // buffer has to grow.
    state.buffer.initial_size = text.size() + text.size() / 2;
    state.buffer.growth_step = kTextBufferStep;
    bool too_large = false;
    EngineError error = kErrNone;
    try {
        error = append_lines(state, text, too_large);
    } catch (...) {
        drop_loaded_text(state);
        throw;
    }
    if (error != kErrNone || too_large) {
        drop_loaded_text(state);
        if (too_large) raise_error_text(kFileTooLarge);
        raise_engine_error(error);
    }
    state.load_error_line = 0;
    state.horizontal_offset = 0;
    state.caret_row = state.caret_column = 0;
    text_edit_goto(state, kGotoStart, 0);
    if (state.notify) state.notify();
}

void load_program_file(TextEditorState& state, const std::string& path) {
    MappedFileBuffer file;
    file.path = path;
    file.OpenRead();
    if (file.used == 0) {
        file.Close();
        raise_error_text(kFileIsEmpty);
    }
    state.program_file = path;
    state.window_flags |= kEditWindowFromFile;
    load_program_text(state, std::string_view(file.view, file.used));
}

void write_program_text(const TextEditorState& state,
                        const std::function<void(const char*, std::size_t)>& sink) {
    std::string pending;
    pending.reserve(kTextWriteBuffer);
    // Gathers small pieces and flushes before one that would not fit: with 32000 bytes pending, a
    // line of 1000 sends the 32000 first. A piece above the buffer size goes straight to the sink
    // after that flush, which keeps the order.
    auto put = [&](const char* bytes, std::size_t n) {
        if (pending.size() + n > kTextWriteBuffer && !pending.empty()) {
            sink(pending.data(), pending.size());
            pending.clear();
        }
        if (n > kTextWriteBuffer)
            sink(bytes, n);
        else
            pending.append(bytes, n);
    };
    for (std::int32_t offset = state.first_line; offset != kNoRecord;) {
        const TextLineRecord r = text_edit_read_record(state, offset);
        put(state.buffer.data + offset + kTextLineHeaderSize, r.length);
        put(kLineEnd, 2);
        offset = r.next;
    }
    if (!pending.empty()) sink(pending.data(), pending.size());
}

std::string program_text(const TextEditorState& state) {
    std::string text;
    text.reserve(static_cast<std::size_t>(count_text_length(state)));
    write_program_text(state, [&](const char* bytes, std::size_t n) { text.append(bytes, n); });
    return text;
}

std::int64_t count_text_length(const TextEditorState& state) {
    std::int64_t total = 0;
    for (std::int32_t offset = state.first_line; offset != kNoRecord;) {
        const TextLineRecord r = text_edit_read_record(state, offset);
        // Has to match what write_program_text puts out, two bytes for CR LF: lines of 3 and 0
        // bytes give 7.
        total += r.length + 2;
        offset = r.next;
    }
    return total;
}

void export_program_text(TextEditorState& state, const std::string& path) {
    const std::string text = program_text(state);
    if (const int error = write_file_atomic(path, text); error != 0) raise_write_error(path, error);
    state.program_file = path;
}

void capture_program_text(const TextEditorState& state) {
    // Sized for the whole text, growing by half of it; a page at least.
    constexpr std::uint64_t kMinCapture = 4096;
    const std::uint64_t size = static_cast<std::uint64_t>(count_text_length(state));
    const auto initial =
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>(size, kMinCapture, 0x7FFFFFFF));
    text_capture_begin(initial, std::max<std::uint32_t>(initial / 2, kMinCapture));
    write_program_text(state, [](const char* bytes, std::size_t n) {
        text_sink.text_capture_buffer->Append(bytes, static_cast<std::uint32_t>(n));
    });
}

int EditTextPrint::GetLine(char* buffer) {
    if (next_ == kNoRecord) return -1;
    const std::int32_t offset = next_;
    text_edit_seek(state_, offset);
    // Moves on before the expansion, so if expand_line raises, the next call reads the line after
    // it.
    next_ = text_edit_read_record(state_, offset).next;
    return expand_line(state_, offset, buffer);
}

bool read_first_program_line(TextEditorState& state, std::string& line, std::int32_t* position) {
    *position = state.first_line;
    return read_line_at(state, line, position);
}

bool read_next_program_line(TextEditorState& state, std::string& line, std::int32_t* position) {
    return read_line_at(state, line, position);
}

int text_edit_command(TextEditorState& state, int command) {
    switch (command) {
    case kCommandEcho:
        state.status ^= kEditEcho;
        return 0;
    case kCommandClear:
        state.status ^= kEditClearLog;
        return 0;
    case kCommandFormulas:
        state.status ^= kEditFormulas;
        return 0;
    default:
        return 1;
    }
}

void show_text_position(TextEditorState& state, int line, int column) {
    text_edit_undo_mark(state);
    state.caret_row = 0;
    const int width = std::max(state.visible_columns, 1);
    column = std::max(column, 0);
    // A column beyond the window puts the caret in the middle and scrolls by the rest: with 80
    // visible columns, column 100 gives caret 40 and offset 60, column 30 gives 30 and 0.
    state.caret_column = column < width ? column : width / 2;
    state.horizontal_offset = column - state.caret_column;
    text_edit_goto(state, kGotoTopLine, line < 2 ? 0 : line - 1);
    text_edit_centre(state);
}

}  // namespace jov
