/*
 * Tests the message pump, its cancel flag, the waits for files and servers, and the run-status
 * display without real delays. A fake clock supplies the time, while the host's pump hook counts
 * calls and lets a test act in the middle of a wait, such as pressing Cancel or releasing a lock
 * on a chosen pump. Tests and tested code meet in the global pump_state, which the fixture resets
 * before and after each test. Files, locks and child processes are real, so a wait of minutes
 * costs just its polls.
 */
#include "core/pump.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/files.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using testing::TempFolder;

// A clock that moves only when the code under test sleeps or the test advances it.
class FakeClock : public PumpClock {
public:
    uint32_t now_ms() override { return now; }
    void sleep_ms(uint32_t ms) override {
        now += ms;
        slept += ms;
    }
    uint32_t now = 1000;
    // Counts sleeps alone, whereas now also jumps when a test sets it, so a value of 0 proves that
    // a wait returned without sleeping.
    uint64_t slept = 0;
};

// Installs a fake clock and a host with a counting pump, and restores the pump state afterwards.
class PumpTest : public ::testing::Test {
protected:
    PumpTest() {
        // The earlier clock is kept so that the destructor can put it back; clock_ dies with the
        // fixture and must not stay installed.
        previous_clock_ = set_pump_clock(&clock_);
        host_.pump = [this] {
            // Counts first, so on_pump_ sees 1 on the first pump, and setting pumps_ back to 0
            // restarts the numbering the hooks rely on.
            ++pumps_;
            if (on_pump_) on_pump_(pumps_);
        };
        pump_state.reset();
    }
    ~PumpTest() override {
        set_pump_clock(previous_clock_);
        pump_state.reset();
    }

    FakeClock clock_;
    int pumps_ = 0;
    std::function<void(int)> on_pump_;  // runs inside the host's pump with the pump count
    fixture::TestHost host_;

private:
    PumpClock* previous_clock_ = nullptr;
};

// A pump restarts the interval. With the standard interval, 1125 - 1000 = 125 is still too early
// and 126 pumps; the next difference is taken from 1126, so 1176 (50 later) does not pump and 1300
// (174 later) does.
TEST_F(PumpTest, PumpsAtMostOncePerInterval) {
    struct Step {
        uint32_t now;
        bool pumps;
    };
    struct Case {
        uint32_t start;
        uint32_t interval;
        std::vector<Step> steps;
    } const cases[] = {
        {1000,
         pump_interval_standard,
         {{1050, false}, {1125, false}, {1126, true}, {1176, false}, {1300, true}}},
        {1000, 250, {{1200, false}, {1251, true}, {1400, false}, {1502, true}}},
        // The tick count wraps around; the difference is taken unsigned.
        {0xFFFFFFF0u, pump_interval_standard, {{0x10, false}, {0x100, true}}},
    };
    for (const Case& c : cases) {
        clock_.now = c.start;
        // Makes c.start the last pump tick. In the wrap case the steps lie 0x20 (32 ms) and 0x110
        // (272 ms) after it in uint32_t arithmetic; in a wider type the differences would be
        // negative.
        start_long_work(c.interval);
        for (const Step& step : c.steps) {
            clock_.now = step.now;
            const int before = pumps_;
            EXPECT_EQ(pump_messages_check_cancel(0), 0);
            EXPECT_EQ(pumps_ - before, step.pumps ? 1 : 0) << "at " << step.now;
        }
    }
}

TEST_F(PumpTest, ZeroIntervalPumpsWheneverTimeMoved) {
    pump_state.pump_interval_ms = 0;
    for (int i = 1; i <= 3; ++i) {
        clock_.now += 1;
        pump_messages_check_cancel(0);
        EXPECT_EQ(pumps_, i);
    }
}

TEST_F(PumpTest, StartLongWorkClearsCancel) {
    pump_state.cancel_requested = 1;
    clock_.now = 5000;
    // A cancel left from earlier work must not end the new one. The last tick becomes the current
    // time, so the first pump is due one interval later.
    start_long_work();
    EXPECT_EQ(pump_state.cancel_requested, 0);
    EXPECT_EQ(pump_state.pump_last_tick, 5000u);
    EXPECT_EQ(pump_state.pump_interval_ms, pump_interval_standard);
}

TEST_F(PumpTest, CancelIsReportedOrRaisedWithoutText) {
    start_long_work();
    on_pump_ = [](int) { pump_state.cancel_requested = 1; };  // the user presses Cancel

    clock_.now += 200;
    // 200 ms is past the standard interval, so this call pumps, the hook sets the flag inside the
    // pump, and the same call reports it: the flag is read after pumping.
    EXPECT_EQ(pump_messages_check_cancel(0), 1);

    clock_.now += 200;
    try {
        pump_messages_check_cancel(1);
        ADD_FAILURE() << "a pending cancel with raising asked for must raise";
    } catch (const JovError& error) {
        EXPECT_TRUE(error.silent());
        EXPECT_EQ(error.text(), "");
    }

    // Between intervals the flag is only reported, even when raising is asked for.
    const uint32_t pumped_at = clock_.now;
    pump_state.pump_last_tick = pumped_at;
    clock_.now = pumped_at + 10;
    EXPECT_EQ(pump_messages_check_cancel(1), 1);
}

TEST_F(PumpTest, PaintPumpRunsOnlyThePaintHook) {
    int paints = 0;
    host_.paint = [&] { ++paints; };
    pump_paint_messages();
    pump_paint_messages();
    EXPECT_EQ(paints, 2);
    EXPECT_EQ(pumps_, 0);
}

// The second argument of wait_for_file is the time between looks at the file, the third the
// time-out, with 0 for none. The parts share one fixture, so the cancel flag and pump count are
// cleared between them where they matter.
TEST_F(PumpTest, WaitForFileOutcomes) {
    TempFolder folder;
    const std::string held = folder.file("held.CMD");
    const std::string free_file = folder.file("free.CMD");
    ASSERT_EQ(write_file_atomic(free_file, "record\n"), 0);
    FileWriteLock writer;
    ASSERT_EQ(writer.lock(held, true), 0);

    EXPECT_TRUE(file_is_free(free_file));
    EXPECT_FALSE(file_is_free(held));
    EXPECT_FALSE(file_is_free(folder.file("missing.CMD")));

    // A free file ends the wait at once.
    EXPECT_EQ(wait_for_file(free_file, 1000, 0), WaitOutcome::ready);
    EXPECT_EQ(clock_.slept, 0u);

    // Without a time-out a cancel ends the wait.
    on_pump_ = [](int n) {
        if (n == 3) pump_state.cancel_requested = 1;
    };
    EXPECT_EQ(wait_for_file(held, 1000, 0), WaitOutcome::cancelled);
    // The flag is set on pump 3, so a count of 3 shows that the wait ended there and did not go
    // round again.
    EXPECT_EQ(pumps_, 3);

    // With a time-out the cancel does not end it early: it ends when the time is up.
    pump_state.cancel_requested = 0;
    pumps_ = 0;
    const uint32_t start = clock_.now;
    EXPECT_EQ(wait_for_file(held, 100, 1000), WaitOutcome::timed_out);
    EXPECT_GE(clock_.now - start, 1000u);
    // The time-out is noticed at a poll, so the wait may overshoot 1000 ms, but by less than one
    // poll of 100 ms.
    EXPECT_LT(clock_.now - start, 1100u);

    // Without a time-out and without a cancel the overall limit still ends it.
    pump_state.cancel_requested = 0;
    on_pump_ = nullptr;
    const uint32_t limit_start = clock_.now;
    EXPECT_EQ(wait_for_file(held, 60000, 0), WaitOutcome::timed_out);
    EXPECT_GE(clock_.now - limit_start, kFileWaitLimitMs);

    // The writer finishes while we wait.
    on_pump_ = [&](int n) {
        if (n == 2) writer.release();
    };
    pumps_ = 0;
    EXPECT_EQ(wait_for_file(held, 1000, 0), WaitOutcome::ready);
    EXPECT_EQ(pumps_, 2);
}

TEST_F(PumpTest, WaitForFilesStopsAtFirstFailure) {
    TempFolder folder;
    const std::string a = folder.file("a");
    const std::string b = folder.file("b");
    ASSERT_EQ(write_file_atomic(a, "1"), 0);
    ASSERT_EQ(write_file_atomic(b, "2"), 0);
    EXPECT_EQ(wait_for_files({a, b}, 1000), WaitOutcome::ready);

    FileWriteLock writer;
    ASSERT_EQ(writer.lock(b, false), 0);
    // The file a is free, so the outcome comes from b, which stays locked until the pump sets the
    // cancel.
    on_pump_ = [](int) { pump_state.cancel_requested = 1; };
    EXPECT_EQ(wait_for_files({a, b}, 1000), WaitOutcome::cancelled);
}

// A child process that has ended: reaped, or left as a zombie.
pid_t ended_child(bool reap) {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and does not flush the stdio buffers copied from the test
    // process.
    if (pid == 0) ::_exit(0);
    siginfo_t info = {};
    if (reap) {
        ::waitpid(pid, nullptr, 0);
    } else {
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);  // ended, not reaped
    }
    return pid;
}

TEST_F(PumpTest, PeerLiveness) {
    EXPECT_TRUE(peer_is_alive(::getpid()));
    EXPECT_TRUE(peer_is_alive(0));  // unknown peer

    const pid_t reaped = ended_child(true);
    EXPECT_FALSE(peer_is_alive(reaped));

    // A zombie keeps its process number and still accepts signal 0, so such a probe alone would
    // call it alive. The test has to reap it afterwards.
    const pid_t zombie = ended_child(false);
    EXPECT_FALSE(peer_is_alive(zombie));
    ::waitpid(zombie, nullptr, 0);
}

TEST_F(PumpTest, WaitEndsWhenPeerIsGone) {
    TempFolder folder;
    const std::string result = folder.file("result.CSV");
    for (bool reap : {true, false}) {
        const pid_t peer = ended_child(reap);
        // The file does not exist, so the dead peer decides the outcome before the first sleep.
        EXPECT_EQ(wait_for_file(result, 1000, 0, peer), WaitOutcome::peer_gone) << reap;
        EXPECT_EQ(clock_.slept, 0u);
        if (!reap) ::waitpid(peer, nullptr, 0);
    }

    // A file the peer finished before it ended is still taken.
    ASSERT_EQ(write_file_atomic(result, "done"), 0);
    const pid_t finished = ended_child(true);
    EXPECT_EQ(wait_for_file(result, 1000, 0, finished), WaitOutcome::ready);
}

TEST_F(PumpTest, LivePeerIsWaitedForUntilTimeOut) {
    TempFolder folder;
    const pid_t peer = ::fork();
    if (peer == 0) {
        ::pause();
        ::_exit(0);
    }
    // The child only pauses, so the 500 ms time-out, counted on the fake clock, ends the wait. The
    // test must then kill and reap the child.
    EXPECT_EQ(wait_for_file(folder.file("never.CSV"), 100, 500, peer), WaitOutcome::timed_out);
    ::kill(peer, SIGKILL);
    ::waitpid(peer, nullptr, 0);
}

// A run-status window: records each command it receives and the text it then shows.
class RecordingWindow {
public:
    explicit RecordingWindow(fixture::TestHost& host) {
        // The hook keeps a pointer to this object, so the window must stay in place while commands
        // can still come. The text is read at the moment of the command and so has to be stored
        // before the command is sent.
        host.run_status = [this](int command) {
            commands.push_back(command);
            texts.emplace_back(pump_state.theRunStatus.text);
        };
    }
    std::vector<int> commands;
    std::vector<std::string> texts;
};

TEST_F(PumpTest, WaitForServersShowsMissingCountUntilAllReady) {
    TempFolder folder;
    const std::vector<std::string> results = {folder.file("s1.CSV"), folder.file("s2.CSV"),
                                              folder.file("s3.CSV")};
    ASSERT_EQ(write_file_atomic(results[1], "x"), 0);
    RecordingWindow window(host_);
    start_long_work();
    on_pump_ = [&](int n) {
        if (n == 3) {
            EXPECT_EQ(write_file_atomic(results[0], "x"), 0);
        }
        if (n == 4) {
            EXPECT_EQ(write_file_atomic(results[2], "x"), 0);
        }
    };
    EXPECT_EQ(wait_for_servers(results, 1000), WaitOutcome::ready);
    // A round waits 1000 ms, pumps, counts and shows the count. After pumps 1 and 2 two files are
    // missing, pump 3 writes s1 and leaves one, and pump 4 writes s3 and leaves none: four texts
    // and 4000 ms of sleep.
    EXPECT_EQ(window.texts, (std::vector<std::string>{
                                "Waiting for (2 of 3) servers ...",
                                "Waiting for (2 of 3) servers ...",
                                "Waiting for (1 of 3) servers ...",
                                "Waiting for (0 of 3) servers ...",
                            }));
    EXPECT_EQ(clock_.slept, 4000u);
}

TEST_F(PumpTest, WaitForServersEnds) {
    TempFolder folder;
    const std::vector<std::string> results = {folder.file("s1.CSV"), folder.file("s2.CSV")};
    start_long_work();

    on_pump_ = [](int n) {
        if (n == 2) pump_state.cancel_requested = 1;
    };
    EXPECT_EQ(wait_for_servers(results, 1000), WaitOutcome::cancelled);
    EXPECT_EQ(pumps_, 2);

    pump_state.cancel_requested = 0;
    on_pump_ = nullptr;
    const uint32_t start = clock_.now;
    EXPECT_EQ(wait_for_servers(results, 1000, {}, 10000), WaitOutcome::timed_out);
    EXPECT_GE(clock_.now - start, 10000u);

    const pid_t gone = ended_child(true);
    // One dead peer is enough to end the wait, although the other, this very process, is alive.
    EXPECT_EQ(wait_for_servers(results, 1000, {::getpid(), gone}), WaitOutcome::peer_gone);
}

class RecordingTaskbar : public TaskbarProgress {
public:
    void set_indeterminate() override { calls.push_back("indeterminate"); }
    void set_value(uint32_t completed, uint32_t total) override {
        calls.push_back(std::to_string(completed) + "/" + std::to_string(total));
    }
    void clear() override { calls.push_back("clear"); }
    std::vector<std::string> calls;
};

TEST_F(PumpTest, RunStatusTextIsCutVisibly) {
    RecordingWindow window(host_);
    struct Case {
        std::string text;
        std::string shown;
    } const cases[] = {
        {std::string(300, 'a'), std::string(251, 'a') + "..."},
        {std::string(255, 'b'), std::string(255, 'b')},
        {std::string(256, 'c'), std::string(251, 'c') + "..."},
        {"Running ...", "Running ..."},
    };
    // Up to 255 characters are kept whole. A longer text keeps its first 251 and gets three dots,
    // so 256 characters become 254 and the loss can be seen.
    for (const Case& c : cases) {
        pump_state.theRunStatus.SetText(c.text.c_str());
        EXPECT_EQ(std::string(pump_state.theRunStatus.text), c.shown);
    }
    EXPECT_EQ(window.commands, (std::vector<int>(4, kRunStatusTextChanged)));
}

TEST_F(PumpTest, RunStatusRangeAndPositionDriveTaskbar) {
    RecordingWindow window(host_);
    RecordingTaskbar taskbar;
    host_.taskbar = &taskbar;

    // The first argument is the maximum; the second is the start and also becomes the position.
    pump_state.theRunStatus.SetRange(200.0, 20.0);
    EXPECT_EQ(pump_state.theRunStatus.position, 20.0);
    EXPECT_EQ(pump_state.theRunStatus.range_start, 20.0);
    // 50 / 200 of 2147483647 is 536870911.75, which is cut to 536870911.
    pump_state.theRunStatus.SetPosition(50.0);  // a quarter of the maximum; the start plays no part
    pump_state.theRunStatus.SetPosition(
        200.0);  // at the maximum: no progress instead of a full bar
    pump_state.theRunStatus.SetPosition(300.0);  // beyond the maximum: clamped
    pump_state.theRunStatus.SetPosition(-5.0);
    // NaN fails ordinary comparisons and could slip through a plain clamp; it must come out as 0,
    // like the -5 before it.
    pump_state.theRunStatus.SetPosition(std::nan(""));
    pump_state.theRunStatus.Finish();
    EXPECT_EQ(taskbar.calls, (std::vector<std::string>{"indeterminate", "536870911/2147483647",
                                                       "clear", "2147483647/2147483647",
                                                       "0/2147483647", "0/2147483647", "clear"}));
    EXPECT_EQ(window.commands,
              (std::vector<int>{kRunStatusRangeChanged, kRunStatusPositionChanged,
                                kRunStatusPositionChanged, kRunStatusPositionChanged,
                                kRunStatusPositionChanged, kRunStatusPositionChanged,
                                kRunStatusFinished}));

    pump_state.theRunStatus.SetRange(0.0, 0.0);
    taskbar.calls.clear();
    pump_state.theRunStatus.SetPosition(1.0);  // a zero range must not reach the integer conversion
    // 1.0 lies beyond the maximum of 0 and gives a full bar, like 300 of 200 above.
    EXPECT_EQ(taskbar.calls, (std::vector<std::string>{"2147483647/2147483647"}));

    host_.taskbar = nullptr;
    taskbar.calls.clear();
    pump_state.theRunStatus.SetPosition(0.5);
    pump_state.theRunStatus.Finish();
    EXPECT_TRUE(taskbar.calls.empty());
}

}  // namespace
}  // namespace jov
