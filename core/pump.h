// The message pump of long work, the cancel flag, waits for files shared with other Jov
// processes, and the run-status record.
//
// All work that pumps runs on the GUI thread. A helper thread of a parallel loop (one that
// works for a loop another thread started) pumps nothing and shows no progress: the loop's caller
// does both. Long loops call pump_messages_check_cancel, which at most
// once per pump interval asks the host to dispatch pending events and reports the cancel flag. The
// state below is owned here; the run drivers and the run-status and cancel dialogs set it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jov {

inline constexpr uint32_t pump_interval_standard = 125;

// Ticks and sleeping. The program uses the steady clock; tests install their own.
class PumpClock {
public:
    virtual ~PumpClock() = default;
    virtual uint32_t now_ms() = 0;  // wrapping millisecond tick count
    virtual void sleep_ms(uint32_t ms) = 0;
};
// Installs a clock (null: the steady clock). Returns the clock installed before (null when it
// was the steady clock).
PumpClock* set_pump_clock(PumpClock* clock);
uint32_t pump_tick_count();
void pump_sleep(uint32_t ms);
// Sleeps as pump_sleep does, but with the steady clock returns as soon as the descriptor `fd`
// has something to read (negative: none).
void pump_sleep_until_readable(uint32_t ms, int fd);

// What the code that starts long work does: restart the pump's clock, set its interval and
// clear the cancel flag.
void start_long_work(uint32_t interval_ms = pump_interval_standard);

// Has the host pump events unless fewer than pump_interval_ms have passed since the last pump, and
// returns cancel_requested. With raise_on_cancel set, a pending cancel raises an error that
// shows and logs nothing.
int pump_messages_check_cancel(int raise_on_cancel);

// Has the host dispatch paint events: keeps windows painted while a model's program is generated.
void pump_paint_messages();

// ---- Waits for files of other processes ---------------------------------------------------
// True when the file exists and no process holds a lock on it.
bool file_is_free(const std::string& path);

// True while the process lives: it exists and is not a zombie. A pid of 0 or below (the peer
// is unknown or on another computer) counts as alive.
bool peer_is_alive(pid_t pid);

enum class WaitOutcome {
    ready,      // the file(s) became free
    cancelled,  // the user cancelled
    timed_out,  // the time-out passed
    peer_gone,  // a peer that was to produce a file ended without doing so
};

// The overall limit of waits that have no time-out of their own (24 hours), so that a peer
// that never answers cannot hold the program for ever.
inline constexpr uint32_t kFileWaitLimitMs = 86'400'000;

// Waits until the file is free, sleeping sleep_ms and pumping (without raising) between
// checks. timeout_ms 0: the wait also ends on a cancel, and after kFileWaitLimitMs.
// timeout_ms > 0: it ends when that time has passed; a cancel does not end it early.
// When `peer` (the process expected to produce the file) is given and has ended while the
// file is still not free, the wait ends with peer_gone.
WaitOutcome wait_for_file(const std::string& path, uint32_t sleep_ms, uint32_t timeout_ms,
                          pid_t peer = 0);

// wait_for_file (path, sleep_ms, 0, peer) for each path in order; the first outcome that is
// not ready ends it.
WaitOutcome wait_for_files(const std::vector<std::string>& paths, uint32_t sleep_ms,
                           pid_t peer = 0);

// Waits for the result files of parallel-recording servers: repeats sleep, pump (without
// raising), stop on cancel, count the free files and show "Waiting for (%d of %d) servers ..."
// with the number still missing and the number of paths, until all are free. `peers` holds the
// process of each path's server (0 or missing: unknown); a server that ended while its file is
// not free ends the wait with peer_gone. The wait ends with timed_out after timeout_ms
// (0: after kFileWaitLimitMs).
WaitOutcome wait_for_servers(const std::vector<std::string>& paths, uint32_t sleep_ms,
                             const std::vector<pid_t>& peers = {},
                             uint32_t timeout_ms = kFileWaitLimitMs);

// ---- Run status ---------------------------------------------------------------------------
// Commands sent to the run-status window.
inline constexpr int kRunStatusPositionChanged = 9;
inline constexpr int kRunStatusRangeChanged = 10;
inline constexpr int kRunStatusTextChanged = 11;
inline constexpr int kRunStatusFinished = 12;

// The commands go to the host's run_status_command: the open run-status or cancel dialog reads
// theRunStatus when told of a change (without one, updates are invisible but harmless).

// Progress shown on the main window's taskbar button (the host's taskbar_progress).
class TaskbarProgress {
public:
    virtual ~TaskbarProgress() = default;
    virtual void set_indeterminate() = 0;
    virtual void set_value(uint32_t completed, uint32_t total) = 0;
    virtual void clear() = 0;  // no progress shown
};

inline constexpr uint32_t kTaskbarProgressTotal = 0x7FFFFFFF;
inline constexpr std::size_t kRunStatusTextSize = 256;

// What the run-status dialog and the taskbar button show. One global instance.
struct RunStatus {
    char text[kRunStatusTextSize + 1] = {};
    double position = 0.0;
    double range_maximum = 2147483647.0;
    double range_start = 0.0;

    // Text longer than 255 bytes is cut to 251 bytes followed by "...". Sends command 11.
    void SetText(const char* new_text);
    // Sets the taskbar indeterminate, stores the range, sets the position to start; command 10.
    void SetRange(double maximum, double start);
    // Stores the position; command 9. The taskbar shows position / maximum of 0x7FFFFFFF
    // (clamped to that range), or no progress when the position equals the maximum.
    void SetPosition(double new_position);
    // Command 12, then no taskbar progress.
    void Finish();
};

// ---- Pump state ---------------------------------------------------------------------------
struct PumpState {
    int cancel_requested = 0;       // set by the cancel button; cleared when long work starts
    uint32_t pump_last_tick = 0;    // tick (ms) of the last pump
    uint32_t pump_interval_ms = 0;  // no pumping until more than this has passed; 0 at start
    RunStatus theRunStatus;         // what the run-status dialog and the taskbar button show

    // Back to the state at start.
    void reset() { *this = PumpState{}; }
};
extern PumpState pump_state;

// Set on the helper threads of the worker pool: on them pump_messages_check_cancel answers 0
// without pumping, and the run status is left alone.
extern thread_local constinit bool pump_helper_thread;

}  // namespace jov
