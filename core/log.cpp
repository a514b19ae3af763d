/*
 * Serves two separate outputs: the session log, which the whole process shares under one lock, and
 * a text sink that each thread has for itself. A session-log write goes to the thread's
 * KeptSessionLog when one is set, otherwise to the log file and the host's pane. Sink text passes
 * through the column count, which inserts continuations, and then through text_out_bytes, which
 * picks the open capture or the output file.
 */
#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <new>
#include <utility>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/pool.h"
#include "core/textbuf.h"

namespace jov {

thread_local TextSinkState text_sink;
LogState log_state;

LogState::LogState()
    : text_capture_count(text_sink.text_capture_count),
      text_capture_buffer(text_sink.text_capture_buffer),
      text_capture_end_pending(text_sink.text_capture_end_pending) {}

void LogState::reset() {
    {
        // The lock guards only the file and its error. The sink reset below needs none, since it
        // touches just the calling thread's sink.
        std::lock_guard<std::mutex> hold(session_log_lock);
        session_log_file.release();
        session_log_file_error = 0;
    }
    plain_log_mode = 0;
    text_sink.reset();
}

namespace {

// Writes all bytes to the descriptor; -1 when the system refuses.
int write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so the loop goes on from `done`; a signal that
        // interrupts it before any byte moved only causes another try.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<int>(done);
}

// The sink's one output path: into the capture while one is open, else to the output file.
void text_out_bytes(std::string_view bytes) {
    if (text_sink.text_capture_count != 0) {
        text_sink.text_capture_buffer->Append(bytes.data(),
                                              static_cast<std::uint32_t>(bytes.size()));
        return;
    }
    text_sink.text_out_last_result = write_all(text_sink.text_out_file, bytes);
    if (text_sink.text_out_last_result == -1) raise_disk_full(text_sink.text_out_file_name);
}

// printf-style formatting of one argument; the result is never cut short.
template <typename T>
int text_out_format(const char* format, T value) {
    char local[kTextOutFormatBuffer];
    const int n = std::snprintf(local, sizeof local, format, value);
    if (n < 0) return text_sink.text_out_last_length;
    // snprintf returns the length without the terminator, so a result equal to the buffer size was
    // already cut and takes the long path.
    if (static_cast<std::size_t>(n) < sizeof local) {
        text_out_write(std::string_view(local, static_cast<std::size_t>(n)));
    } else {
        // The extra byte is for the terminator snprintf writes; the resize below drops it again.
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), format, value);
        big.resize(static_cast<std::size_t>(n));
        text_out_write(big);
    }
    return text_sink.text_out_last_length;
}

}  // namespace

namespace {
// Null means that this thread's session-log writes go straight out.
thread_local constinit KeptSessionLog* log_keeper = nullptr;
}  // namespace

// Keepers nest: each remembers the one before it and puts it back when it ends, so they must end
// in reverse order on the thread that made them.
SessionLogKeeper::SessionLogKeeper(KeptSessionLog& into) : previous_(log_keeper) {
    log_keeper = &into;
}

SessionLogKeeper::~SessionLogKeeper() { log_keeper = previous_; }

void KeptSessionLog::write_out() {
    // The pieces are moved out first because session_log_write appends to this same object if its
    // keeper is still in force, and growing the vector during the loop would invalidate the
    // iteration.
    std::vector<Piece> pieces = std::move(pieces_);
    pieces_.clear();
    for (const Piece& p : pieces)
        session_log_write(p.text, p.has_format ? &p.format : nullptr, p.pane_flag, p.to_file);
}

void session_log_write(std::string_view text, const LogCharFormat* format, int pane_flag,
                       int to_file) {
    if (KeptSessionLog* kept = log_keeper) {
        // Text and format are copied, since the caller's may be gone by the time write_out runs.
        kept->pieces_.push_back({std::string(text), format != nullptr,
                                 format ? *format : LogCharFormat{}, pane_flag, to_file});
        return;
    }
    // Held across the file and the pane so that both receive the pieces in the same order. The
    // mutex is not recursive: a host's append_to_log_pane must not write to the session log on
    // this thread.
    std::lock_guard<std::mutex> hold(log_state.session_log_lock);
    // The first write error stops further writes to the file, while the pane still gets the text;
    // the error is kept until the file is closed.
    if (log_state.session_log_file.is_locked() && to_file != 0 &&
        log_state.session_log_file_error == 0) {
        log_state.session_log_file_error = log_state.session_log_file.write(text);
    }
    host().append_to_log_pane(text, format, pane_flag);
}

void session_log_line(const char* prefix, const char* text, const char* argument) {
    std::string line;
    if (prefix != nullptr) line += prefix;
    if (!log_state.plain_log_mode) {
        char stamp[16];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d  ", local.tm_hour, local.tm_min,
                      local.tm_sec);
        line += stamp;
    }
    if (text != nullptr) line += text;
    if (argument != nullptr) line += argument;
    line += "\r\n";
    session_log_write(line, nullptr, 0, 1);
}

namespace {

// The caller must hold session_log_lock; taking it here would deadlock both callers.
int close_log_file_locked() {
    const int close_error = log_state.session_log_file.release();
    // A write error came first and outranks whatever the close reports.
    const int error =
        log_state.session_log_file_error != 0 ? log_state.session_log_file_error : close_error;
    log_state.session_log_file_error = 0;
    return error;
}

}  // namespace

int open_session_log_file(const std::string& name) {
    std::lock_guard<std::mutex> hold(log_state.session_log_lock);
    // Any earlier file is closed first and its error dropped; a caller that wants that error must
    // call close_session_log_file beforehand.
    close_log_file_locked();
    return log_state.session_log_file.lock(name, true);
}

int close_session_log_file() {
    std::lock_guard<std::mutex> hold(log_state.session_log_lock);
    return close_log_file_locked();
}

void text_out_reset_column() { text_sink.text_out_column = 0; }

int text_out_printf_str(const char* format, const char* value) {
    return text_out_format(format, value);
}

int text_out_printf_int(const char* format, int value) { return text_out_format(format, value); }

int text_out_printf_uint(const char* format, unsigned value) {
    return text_out_format(format, value);
}

int text_out_printf_double(const char* format, double value) {
    return text_out_format(format, value);
}

int text_out_string(std::string_view text) {
    text_out_write(text);
    return 0;
}

int text_out_char(int c) {
    const int before = text_sink.text_out_column++;
    if (before > kTextOutMaxColumn - 1 && c != '\n') {
        text_out_bytes(kTextOutContinuation);
        // The continuation counts as two columns, and the character about to be written is the
        // third; text_out_write counts the same way with n + 2.
        text_sink.text_out_column = 3;
    }
    const char byte = static_cast<char>(c);
    text_out_bytes(std::string_view(&byte, 1));
    if (c == '\n') text_sink.text_out_column = 0;
    return c;
}

void text_out_write(std::string_view text) {
    for (std::size_t newline = text.find('\n'); newline != std::string_view::npos;
         newline = text.find('\n')) {
        const std::size_t n = newline + 1;
        text_sink.text_out_last_length = static_cast<int>(n);
        // The line feed is included in n. The column needs no update for the continuation, because
        // the line feed sets it back to 0.
        if (n + static_cast<std::size_t>(text_sink.text_out_column) >= kTextOutMaxColumn) {
            text_out_bytes(kTextOutContinuation);
        }
        text_out_bytes(text.substr(0, n));
        text_sink.text_out_column = 0;
        text.remove_prefix(n);
    }
    const int n = static_cast<int>(text.size());
    text_sink.text_out_last_length = n;
    // Reached for empty text and for text that ends in a line feed, when nothing is left to write.
    if (n == 0) {
        text_sink.text_out_last_result = 0;
        return;
    }
    text_sink.text_out_column += n;
    // If the limit were 80, 12 characters at column 70 would make 82, so a continuation would go
    // out and the column become 14. The piece itself is not split, however long it is.
    if (text_sink.text_out_column >= kTextOutMaxColumn) {
        text_out_bytes(kTextOutContinuation);
        text_sink.text_out_column = n + 2;
    }
    text_out_bytes(text);
}

int write_text_checked(int fd, std::string_view text) {
    // Goes straight to the descriptor, past any open capture and without moving the column.
    const int written = write_all(fd, text);
    if (written == -1) raise_disk_full(text_sink.text_out_file_name);
    return written;
}

namespace {

// The capture records come from the process-wide pool, which threads that each hold a capture
// of their own take in turns.
std::mutex& capture_records_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void text_capture_begin(std::uint32_t initial_size, std::uint32_t growth_step) {
    void* record;
    {
        // The inner block releases the lock before the error below can be raised.
        std::lock_guard<std::mutex> hold(capture_records_lock());
        record = pool_alloc(pool_state.general_pool, sizeof(MappedFileBuffer));
    }
    if (record == nullptr) raise_engine_error(kErrInsufficientMemory);
    // The pool hands out raw memory, so the object is constructed in place; text_capture_end must
    // likewise run the destructor itself before pool_free.
    text_sink.text_capture_buffer = new (record) MappedFileBuffer{};
    ++text_sink.text_capture_count;
    text_sink.text_capture_buffer->initial_size = initial_size;
    text_sink.text_capture_buffer->growth_step = growth_step;
    text_sink.text_capture_buffer->CreateTemp();
}

int text_capture_end() {
    if (text_sink.text_capture_buffer != nullptr) {
        text_sink.text_capture_buffer->Close();
        text_sink.text_capture_buffer->~MappedFileBuffer();
        std::lock_guard<std::mutex> hold(capture_records_lock());
        pool_free(pool_state.general_pool, text_sink.text_capture_buffer);
        text_sink.text_capture_buffer = nullptr;
    }
    // Each call must match one text_capture_begin: the count drops even without a buffer, and
    // output returns to the file only when it is exactly 0.
    return --text_sink.text_capture_count;
}

}  // namespace jov
