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
// The session log belongs to the one GUI thread, apart from the log lock; each thread has a
// text sink of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace jov {

struct MappedFileBuffer;

// The text output sink of one thread: a worker that compiles a model of its own reads its
// program from a capture of its own, beside the one the GUI thread may hold.
struct TextSinkState {
    int text_out_column = 0;         // column of the current output line
    int text_out_last_length = 0;    // length of the last piece written
    int text_out_last_result = 0;    // result of the last file write
    int text_out_file = -1;          // file descriptor of the open output file, -1 when none
    std::string text_out_file_name;  // its name, for "Disk full while writing: "
    int text_capture_count = 0;      // open captures; the sink captures while not 0
    MappedFileBuffer* text_capture_buffer = nullptr;  // the one capture buffer, or null
    int text_capture_end_pending = 0;  // end the capture when the scanner next closes

    // No output file and no capture; the capture buffer is not freed.
    void reset() { *this = TextSinkState{}; }
};
extern thread_local TextSinkState text_sink;

// ---- State of both channels --------------------------------------------------------------
struct LogState {
    // -- Session log
    // Guards the log file and the pane append; nothing else takes it.
    std::mutex session_log_lock;
    // The open log file, held under an exclusive lock for as long as it is open, so that no
    // other Jov process writes into it meanwhile; not locked when none is open. Change it only
    // through open_session_log_file and close_session_log_file.
    FileWriteLock session_log_file;
    // The error number of the first write to the open log file that failed, or 0. After a
    // failure nothing more is written to the file, so that it holds the log up to that point.
    int session_log_file_error = 0;
    // Set when the program starts with /LOG: log lines carry no time stamp, so that the file is
    // the same from run to run.
    int plain_log_mode = 0;

    // The GUI thread's captures (text_sink above, as the process's first thread has it), for the
    // code of that thread that reaches them through the log state.
    int& text_capture_count;
    MappedFileBuffer*& text_capture_buffer;
    int& text_capture_end_pending;

    LogState();
    LogState(const LogState&) = delete;
    LogState& operator=(const LogState&) = delete;

    // Back to the state at start: the log file closed (its errors dropped), and the calling
    // thread's text sink with no output file and no capture. The capture buffer is not freed:
    // end open captures first.
    void reset();
};
extern LogState log_state;

// ---- Session log --------------------------------------------------------------------------
// Character format of a piece in the session-log pane; null means the pane's default.
struct LogCharFormat {
    bool bold = false;
};

// Under session_log_lock: writes the text to the log file when one is open and to_file is not
// 0, and hands it to the host's session-log pane. Never fails: a failed file write is kept
// in session_log_file_error for whoever closes the file.
void session_log_write(std::string_view text, const LogCharFormat* format = nullptr,
                       int pane_flag = 0, int to_file = 1);
// Session-log text kept for later: the pieces a thread wrote while a SessionLogKeeper kept them.
class KeptSessionLog {
public:
    // Writes the pieces to the session log of the calling thread in the order they were
    // written, as they were written, and forgets them.
    void write_out();

private:
    friend void session_log_write(std::string_view, const LogCharFormat*, int, int);
    struct Piece {
        std::string text;
        bool has_format;
        LogCharFormat format;
        int pane_flag;
        int to_file;
    };
    std::vector<Piece> pieces_;
};

// While one is in force on a thread, what the thread writes to the session log is kept in
// `into` instead of going to the file and the pane: a worker's share of a parallel loop keeps
// its lines, and the loop's caller writes them out in the loop's order. Keepers nest; the one
// before keeps again when this one goes.
class SessionLogKeeper {
public:
    explicit SessionLogKeeper(KeptSessionLog& into);
    ~SessionLogKeeper();
    SessionLogKeeper(const SessionLogKeeper&) = delete;
    SessionLogKeeper& operator=(const SessionLogKeeper&) = delete;

private:
    KeptSessionLog* previous_;
};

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
