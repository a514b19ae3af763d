// The two output channels of the program.
//
// The session log is the running account of a session (compile messages, run summaries,
// errors, copies of message boxes). Each piece goes to the log file when one is open and to the
// host's session-log pane (core/host_interface.h); every append is made under session_log_lock.
//
// The text output sink writes every text file and report: to an open output file, or into a
// temporary mapped buffer while a capture is open. It keeps a column counter so that no output
// line grows past 4,094 columns: a piece that would reach column 4,095 is put on a continuation
// line that starts with two tabs ("\r\n\t\t" in front of it). A piece is never split.
//
// All of this state belongs to the one GUI thread, apart from the log lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace jov {

struct MappedFileBuffer;

// ---- Session log --------------------------------------------------------------------------
// Guards the log file and the pane append; nothing else takes it.
extern std::mutex session_log_lock;
// The open log file, held under an exclusive lock for as long as it is open, so that no other
// Jov process writes into it meanwhile; not locked when none is open. Change it only through
// open_session_log_file and close_session_log_file.
extern FileWriteLock session_log_file;
// The error number of the first write to the open log file that failed, or 0. After a failure
// nothing more is written to the file, so that it holds the log up to that point.
extern int session_log_file_error;
// Set when the program starts with /LOG: log lines carry no time stamp, so that the file is the
// same from run to run.
extern int plain_log_mode;

// Character format of a piece in the session-log pane; null means the pane's default.
struct LogCharFormat {
    bool bold = false;
};

// Under session_log_lock: writes the text to the log file when one is open and to_file is not
// 0, and hands it to the host's session-log pane. Never fails: a failed file write is kept
// in session_log_file_error for whoever closes the file.
void session_log_write(std::string_view text, const LogCharFormat* format = nullptr,
                       int pane_flag = 0, int to_file = 1);
// Writes one line: prefix, the time stamp "hh:mm:ss  " (unless plain_log_mode), text,
// argument and "\r\n". Each part may be null.
void session_log_line(const char* prefix, const char* text, const char* argument);

// The log file setting of automation clients and /LOG: closes the open file (call
// close_session_log_file first to learn whether it was written whole), then opens the named
// one, creating it when missing, takes its lock and only then empties it, so that a log another
// process is writing is never cut. Returns 0, EAGAIN when another process holds the file's lock
// (no log file is then open and the file is untouched), or the system's error number when the
// file cannot be opened.
int open_session_log_file(const std::string& name);
// Closes the open log file, if any. Returns 0, or the error number of the first write or of the
// close that failed since it was opened: the file does not hold the whole log.
int close_session_log_file();

// ---- Text output sink ---------------------------------------------------------------------
inline constexpr int kTextOutMaxColumn = 4095;  // a piece reaching this column is continued
inline constexpr std::string_view kTextOutContinuation = "\r\n\t\t";
inline constexpr std::size_t kTextOutFormatBuffer = 8192;

extern int text_out_column;             // column of the current output line
extern int text_out_last_length;        // length of the last piece written
extern int text_out_last_result;        // result of the last file write
extern int text_out_file;               // file descriptor of the open output file, -1 when none
extern std::string text_out_file_name;  // its name, for "Disk full while writing: "

extern int text_capture_count;                 // open captures; the sink captures while not 0
extern MappedFileBuffer* text_capture_buffer;  // the one capture buffer, or null
extern int text_capture_end_pending;           // end the capture when the scanner next closes

void text_out_reset_column();
// Format one argument printf-style, write it with text_out_write and return its length.
int text_out_printf_str(const char* format, const char* value);
int text_out_printf_int(const char* format, int value);
int text_out_printf_uint(const char* format, unsigned value);
int text_out_printf_double(const char* format, double value);
int text_out_string(std::string_view text);  // returns 0
int text_out_char(int c);                    // returns c
void text_out_write(std::string_view text);
// Writes the whole text to the descriptor; returns the bytes written or raises
// "Disk full while writing: " with text_out_file_name.
int write_text_checked(int fd, std::string_view text);

// Opens a capture into a temporary mapped buffer (engine error 4 when no record can be had).
void text_capture_begin(std::uint32_t initial_size, std::uint32_t growth_step);
// Closes the capture buffer, decrements text_capture_count and returns the new count.
int text_capture_end();

}  // namespace jov
