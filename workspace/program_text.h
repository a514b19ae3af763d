// Program and command texts in and out of the editor's line store: the text file format, the
// line reader shared by printing and the program scan, export to a file, and the text capture
// that the compiler's scanner reads.
//
// The format: each line followed by CR LF, a tab being the byte 9; every line is written with
// CR LF, the last one included. Reading, a line ends at a line feed and the carriage returns
// just before it are dropped; a Ctrl+Z (26) at the start of the unread rest ends the text; a
// last line without a line feed runs to the end of the text or to the first Ctrl+Z, without
// its trailing carriage returns. A line holds at most kMaxTextFileLine bytes counted with its
// line end. GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/command_ids.h"
#include "workspace/text_editor.h"

namespace jov {

inline constexpr std::size_t kMaxTextFileLine = 16384;  // bytes of a line with its line end
inline constexpr std::size_t kTextWriteBuffer = 32768;  // the writer flushes in pieces this big
inline constexpr char kCtrlZ = 26;
// The most bytes a program file may hold: the editor's offsets end at 2^31 - 1.
inline constexpr std::uint64_t kMaxProgramFileSize = 0x7FFFFFFF;

inline constexpr char kClearTextQuestion[] =
    "This action will delete the entire contents of the window. Continue?";
inline constexpr char kFileIsEmpty[] = "File is empty";
inline constexpr char kFileTooLarge[] = "File too large";
inline constexpr char kProgramFileEmpty[] = "Program file is empty.";
inline constexpr char kNoCommands[] = "No commands to execute.";
inline constexpr char kNoParentModel[] = "Unable to find parent model of command program.";

// Empties the editor after asking the clearing question when there is text, or the text came
// from a file (batch mode answers yes). Returns 1 when cleared, 0 when the user declined.
int clear_program_text(TextEditorState& state);

// Loads `text` into an empty editor as the format reads it. Errors ("Maximum line length
// exceeded.", "File too large", "Insufficient memory.") are raised after the editor has been
// emptied again.
void load_program_text(TextEditorState& state, std::string_view text);
// Loads the file `path` the same way through a read-only mapping and remembers it as the
// program file. "File is empty" for an empty file; the file error when it cannot be opened.
void load_program_file(TextEditorState& state, const std::string& path);

// Hands the text to `sink` in pieces of at most kTextWriteBuffer bytes: every line's stored
// bytes followed by CR LF.
void write_program_text(const TextEditorState& state,
                        const std::function<void(const char*, std::size_t)>& sink);
// The whole text as write_program_text gives it.
std::string program_text(const TextEditorState& state);
// The stored size of the text: every line's length plus 2 for its line break.
std::int64_t count_text_length(const TextEditorState& state);

// Writes the text to the file `path` (through a temporary file renamed over it, so a failed
// export leaves an old file whole) and remembers it as the program file. The file error when
// it cannot be created, "Disk full while writing: " when a write fails.
void export_program_text(TextEditorState& state, const std::string& path);

// Starts a text capture for the compiler and writes the text into it; the scanner ends the
// capture when it has read it.
void capture_program_text(const TextEditorState& state);

// Reads a document's lines in order with tabs expanded to spaces: for printing, painting and
// the program scan.
class EditTextPrint {
public:
    explicit EditTextPrint(TextEditorState& state) : state_(state), next_(state.first_line) {}
    // Starts again at the record at `offset`.
    void Seek(std::int32_t offset) { next_ = offset; }
    std::int32_t NextOffset() const { return next_; }
    // Puts the next line into `buffer` (kMaxLineColumns bytes) and returns its length, or -1
    // after the last line. Engine error 44 when the expanded line does not fit.
    int GetLine(char* buffer);

private:
    TextEditorState& state_;
    std::int32_t next_;
};

// The first line with tabs expanded; `position` becomes the offset of the line after it.
// False when there is no such line.
bool read_first_program_line(TextEditorState& state, std::string& line, std::int32_t* position);
// The line at `position`, which advances to the line after it. False after the last line.
bool read_next_program_line(TextEditorState& state, std::string& line, std::int32_t* position);

// Commands of the editor window that work on the status word.

// Echo, Clear and Formulas toggle their status bits. Returns 0 when handled, 1 for any other
// command (running, printing and copying belong to the runner and the window).
int text_edit_command(TextEditorState& state, int command);

// Shows an error at line `line` (from 1) and display column `column`: records the caret in the
// undo mark, puts line - 1 at the top with the caret on it and the column in view, then
// scrolls the line to the middle of the window where the text allows.
void show_text_position(TextEditorState& state, int line, int column);

}  // namespace jov
