/*
 * Keeps the program responsive during long work: it pumps the host's messages at intervals, waits
 * for files with a time limit while watching the peer processes, and reports progress to the host
 * and its taskbar. Long work calls start_long_work first and then pump_messages_check_cancel again
 * and again; the waits pump between their own sleeps. A cancel request is read from the shared
 * pump_state, and time comes from the installed clock when there is one. On a thread marked with
 * pump_helper_thread, the interval pump and the run status calls return at once.
 */
#include "core/pump.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/util.h"
#include "platform/files.h"

namespace jov {

PumpState pump_state;
thread_local constinit bool pump_helper_thread = false;

namespace {

// Borrowed and not freed here, so a clock must stay alive while it is installed. Null selects the
// system's steady clock.
PumpClock* installed_clock = nullptr;

// Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32 ms.
uint32_t elapsed_since(uint32_t start) { return pump_tick_count() - start; }

}  // namespace

// ---- Clock and hooks ----------------------------------------------------------------------

PumpClock* set_pump_clock(PumpClock* clock) { return std::exchange(installed_clock, clock); }

uint32_t pump_tick_count() {
    if (installed_clock != nullptr) return installed_clock->now_ms();
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; compare ticks by
    // their difference, not by size.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

void pump_sleep(uint32_t ms) {
    if (installed_clock != nullptr) {
        installed_clock->sleep_ms(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void pump_sleep_until_readable(uint32_t ms, int fd) {
    // With a clock installed the descriptor is not polled, so the whole wait passes through that
    // clock.
    if (installed_clock != nullptr || fd < 0) {
        pump_sleep(ms);
        return;
    }
    pollfd p{fd, POLLIN, 0};
    // A signal ends the wait early.
    ::poll(&p, 1, static_cast<int>(ms));
}

// ---- The pump -----------------------------------------------------------------------------

void start_long_work(uint32_t interval_ms) {
    pump_state.pump_last_tick = pump_tick_count();
    pump_state.pump_interval_ms = interval_ms;
    // A cancel left over from earlier work would otherwise end the new work at its first check.
    pump_state.cancel_requested = 0;
}

int pump_messages_check_cancel(int raise_on_cancel) {
    if (pump_helper_thread) return 0;
    const uint32_t now = pump_tick_count();
    // Cheap enough for tight loops: the host is called only once more than the interval has
    // passed. With an interval of 100, a difference of 100 still returns here and 101 pumps.
    if (now - pump_state.pump_last_tick <= pump_state.pump_interval_ms)
        return pump_state.cancel_requested;
    host().pump_messages();
    if (pump_state.cancel_requested != 0 && raise_on_cancel != 0) raise_error_text(nullptr);
    // Stores the tick taken before pumping, so time spent in the host's handlers counts towards
    // the next interval.
    pump_state.pump_last_tick = now;
    return pump_state.cancel_requested;
}

void pump_paint_messages() { host().paint_messages(); }

// ---- Waits --------------------------------------------------------------------------------

bool file_is_free(const std::string& path) { return file_lock_state(path) == FileLockState::free; }

bool peer_is_alive(pid_t pid) {
    // No peer to watch counts as alive. It also keeps 0 and negative values from kill(), which
    // would address process groups.
    if (pid <= 0) return true;
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to someone
    // else.
    if (::kill(pid, 0) != 0) return errno == EPERM;
    // A process that has ended but was not yet reaped still answers kill(); its state letter in
    // /proc (after the parenthesised command name) tells.
    std::string stat;
    if (read_whole_file("/proc/" + std::to_string(pid) + "/stat", stat) != 0) return true;
    // The command name may itself contain a parenthesis, so the last one is sought: in "41 (a) b)
    // S 1" the state is the S two places after it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    // Z is an ended process awaiting its parent, X a dead one. Where the state cannot be read, the
    // checks above assume a living peer.
    return state != 'Z' && state != 'X';
}

WaitOutcome wait_for_file(const std::string& path, uint32_t sleep_ms, uint32_t timeout_ms,
                          pid_t peer) {
    const uint32_t start = pump_tick_count();
    const uint32_t limit = timeout_ms != 0 ? timeout_ms : kFileWaitLimitMs;
    for (;;) {
        // Cancel ends the wait only when the caller gave no timeout; with an explicit timeout the
        // wait runs on until another outcome.
        if (timeout_ms == 0 && pump_state.cancel_requested != 0) return WaitOutcome::cancelled;
        if (elapsed_since(start) >= limit) return WaitOutcome::timed_out;
        // The peer is looked at before the file: a peer that was gone before the file was found
        // locked or missing can no longer make it free.
        const bool peer_alive = peer_is_alive(peer);
        if (file_is_free(path)) return WaitOutcome::ready;
        if (!peer_alive) return WaitOutcome::peer_gone;
        pump_sleep(sleep_ms);
        // Passing 0 keeps a cancel from raising an error here; the next pass turns it into an
        // outcome.
        pump_messages_check_cancel(0);
    }
}

WaitOutcome wait_for_files(const std::vector<std::string>& paths, uint32_t sleep_ms, pid_t peer) {
    for (const std::string& path : paths) {
        // Files are awaited one after another, each with a fresh default limit, so the total wait
        // can reach the limit times the number of files. The first outcome other than ready ends
        // the sequence, and an empty list is ready at once.
        const WaitOutcome outcome = wait_for_file(path, sleep_ms, 0, peer);
        if (outcome != WaitOutcome::ready) return outcome;
    }
    return WaitOutcome::ready;
}

WaitOutcome wait_for_servers(const std::vector<std::string>& paths, uint32_t sleep_ms,
                             const std::vector<pid_t>& peers, uint32_t timeout_ms) {
    const std::size_t count = paths.size();
    const uint32_t start = pump_tick_count();
    const uint32_t limit = timeout_ms != 0 ? timeout_ms : kFileWaitLimitMs;
    for (;;) {
        // Sleeping comes first, so even files that are already free cost one interval.
        pump_sleep(sleep_ms);
        pump_messages_check_cancel(0);
        if (pump_state.cancel_requested != 0) return WaitOutcome::cancelled;
        std::size_t free = 0;
        bool server_gone = false;
        for (std::size_t i = 0; i < count; ++i) {
            // Peers match paths by index, and a path without a peer counts as having a living one.
            // The peer is sampled before its file, so one that frees the file and exits in between
            // is still counted as free.
            const bool alive = i >= peers.size() || peer_is_alive(peers[i]);
            if (file_is_free(paths[i])) {
                ++free;
            } else if (!alive) {
                server_gone = true;
            }
        }
        char text[64];
        // Shows the files still outstanding: with 3 paths and 1 free it reads "Waiting for (2 of
        // 3) servers ...".
        std::snprintf(text, sizeof text, "Waiting for (%d of %d) servers ...",
                      static_cast<int>(count - free), static_cast<int>(count));
        pump_state.theRunStatus.SetText(text);
        // Ready is tested first, so a last file freed right at the limit still counts as success.
        if (free >= count) return WaitOutcome::ready;
        if (server_gone) return WaitOutcome::peer_gone;
        if (elapsed_since(start) >= limit) return WaitOutcome::timed_out;
    }
}

// ---- Run status ---------------------------------------------------------------------------

void RunStatus::SetText(const char* new_text) {
    if (pump_helper_thread) return;
    copy_truncated(text, new_text != nullptr ? new_text : "", kRunStatusTextSize);
    host().run_status_command(kRunStatusTextChanged);
}

void RunStatus::SetRange(double maximum, double start) {
    if (pump_helper_thread) return;
    TaskbarProgress* taskbar = host().taskbar_progress();
    // The taskbar shows activity without a value until SetPosition supplies one.
    if (taskbar != nullptr) taskbar->set_indeterminate();
    range_maximum = maximum;
    range_start = start;
    position = start;
    host().run_status_command(kRunStatusRangeChanged);
}

void RunStatus::SetPosition(double new_position) {
    if (pump_helper_thread) return;
    position = new_position;
    host().run_status_command(kRunStatusPositionChanged);
    TaskbarProgress* taskbar = host().taskbar_progress();
    if (taskbar == nullptr) return;
    // Reaching the maximum exactly removes the taskbar display. This also catches 0 of 0 before
    // the division below.
    if (new_position == range_maximum) {
        taskbar->clear();
        return;
    }
    // A position outside 0 .. maximum (or a maximum of 0) must not reach the integer
    // conversion: it is clamped to the taskbar's range.
    const double share = static_cast<double>(kTaskbarProgressTotal) * new_position / range_maximum;
    uint32_t value = 0;
    if (share >= static_cast<double>(kTaskbarProgressTotal)) {
        value = kTaskbarProgressTotal;
    } else if (share > 0.0) {
        value = static_cast<uint32_t>(share);
    }
    taskbar->set_value(value, kTaskbarProgressTotal);
}

void RunStatus::Finish() {
    if (pump_helper_thread) return;
    host().run_status_command(kRunStatusFinished);
    if (TaskbarProgress* taskbar = host().taskbar_progress()) taskbar->clear();
}

}  // namespace jov
