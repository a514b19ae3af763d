// Internal to the scanner and the preprocessor: the source state they share and the steps each
// calls in the other. Nothing outside lang/scanner.cpp and lang/preprocessor.cpp includes it.
#pragma once

#include <cstdint>
#include <string>

#include "core/log.h"
#include "lang/scanner.h"

namespace jov {

struct MappedFileBuffer;

// The capture the scanner reads, or null when no text capture is active.
inline MappedFileBuffer* active_capture() {
    return text_sink.text_capture_count != 0 ? text_sink.text_capture_buffer : nullptr;
}

// True when the current source is a text capture (no file open and a capture active).
inline bool source_is_capture() {
    return scanner_globals.scan_source.file < 0 && active_capture() != nullptr;
}

// Opens `path` (converted to a path of this system) for reading as the current source file.
// Returns 0 or the error number.
int source_file_open(const std::string& path);
// Closes the current source file when one is open.
void source_file_close();
// Reopens source_path and positions it at `offset`; raises the file error for source_path.
void source_file_reopen_at(std::int64_t offset);

// Fills the line buffer with the next line of the current source only. False at its end. A
// UTF-8 byte-order mark at the start of a source is skipped.
bool read_line(Scanner& scanner);

// Places the error about to be raised on the whole of `line` of the current source: its first
// column. Only on the way to an error: a position recorded for a token stays as it is otherwise.
void place_error_at_line(Scanner& scanner, int line);

// Hands a line just read to the preprocessor: true when it is text for the scanner, false when
// the preprocessor consumed it (line_end is then line_pos).
bool preprocess_line(Scanner& scanner);

// Ends an included source that is exhausted and goes back to the source that included it.
void end_included_source(Scanner& scanner);

// Frees every inclusion level left after an error, ending the captures they hold.
void release_include_stack(Scanner& scanner);

}  // namespace jov
