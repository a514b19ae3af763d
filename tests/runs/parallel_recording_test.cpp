// Parallel endpoint recording in one process: the split of the endpoints, the command file's
// rules, the file names, a server's refusals and the client's checks before it dispatches.
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/pump.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runs/parallel_recording.h"
#include "runs/prepare.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/recording_server.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using testing::TempFolder;

// The table pins the exact layout of the shares, and the loops after it pin coverage. Both are
// needed: the loops would also pass if the left-over endpoints went to another share than the
// first.
TEST(EndpointRangesTest, SharesAreConsecutiveAndTheFirstTakesTheRest) {
    struct Case {
        std::int32_t n, k;
        std::vector<EndpointRange> ranges;
    };
    // Ten endpoints in three shares: 10 / 3 is 3 with 1 left, so the first share gets four (1-4)
    // and the others three. With more shares than endpoints the quotient is 0: for 2 in 3 the
    // first share takes both, and the others are empty, written with last one below first ({3,
    // 2}), so a loop from first to last does nothing.
    const Case cases[] = {
        {10, 3, {{1, 4}, {5, 7}, {8, 10}}},
        {2, 3, {{1, 2}, {3, 2}, {3, 2}}},
        {7, 1, {{1, 7}}},
        {8, 4, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
        {1, 2, {{1, 1}, {2, 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_endpoint_ranges(c.n, c.k), c.ranges) << c.n << "/" << c.k;

    // Every endpoint in exactly one share, counted one by one.
    for (std::int32_t n = 1; n <= 40; ++n) {
        // For n below 9 this goes past n, so splits with empty shares are counted too.
        for (std::int32_t k = 1; k <= 9; ++k) {
            // One slot more than n lets the endpoint number, which starts at 1, serve as the
            // index.
            std::vector<int> covered(static_cast<std::size_t>(n) + 1, 0);
            for (const EndpointRange& r : split_endpoint_ranges(n, k))
                for (std::int32_t e = r.first; e <= r.last; ++e) ++covered[static_cast<std::size_t>(e)];
            // A 0 here would be an endpoint no share records, a 2 one recorded twice.
            for (std::int32_t e = 1; e <= n; ++e) EXPECT_EQ(covered[static_cast<std::size_t>(e)], 1);
        }
    }
}

TEST(RecordCommandTest, LinesAreReadByTheCommandFileRules) {
    struct Case {
        const char* text;
        CommandCheck check;
        const char* title;
        std::int32_t first, last;
    };
    // The first line must be "record" in whatever case, blanks and carriage returns around it
    // ignored, with three more lines after it. Numbers are read from their leading digits: "
    // +12abc" gives 12 and "x" gives 0. The range isn't checked at this stage, so 12 to -3 still
    // parses as a record command. A title with a slash or backslash, or "..", is reported as
    // outside the folder.
    const Case cases[] = {
        {"record\nmodel.da\n1\n4\n", CommandCheck::kRecord, "model.da", 1, 4},
        {" record \r\nmodel.da\r\n5\r\n7\r\n", CommandCheck::kRecord, "model.da", 5, 7},
        {"RECORD\nA b.da\n  +12abc\n-3\n", CommandCheck::kRecord, "A b.da", 12, -3},
        {"record\nmodel.da\nx\n\n", CommandCheck::kRecord, "model.da", 0, 0},
        {"records\nmodel.da\n1\n4\n", CommandCheck::kNotRecord, "", 0, 0},
        {"record\nmodel.da\n1\n", CommandCheck::kNotRecord, "", 0, 0},
        {"record\n../model.da\n1\n4\n", CommandCheck::kTitleOutsideFolder, "../model.da", 1, 4},
        {"record\n/etc/passwd\n1\n4\n", CommandCheck::kTitleOutsideFolder, "/etc/passwd", 1, 4},
        {"record\nsub\\model.da\n1\n4\n", CommandCheck::kTitleOutsideFolder, "sub\\model.da", 1, 4},
        {"record\n..\n1\n4\n", CommandCheck::kTitleOutsideFolder, "..", 1, 4},
        {"record\n\n1\n4\n", CommandCheck::kTitleOutsideFolder, "", 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordCommand command;
        ASSERT_EQ(parse_record_command(c.text, command), c.check);
        // For these rows the verdict is the whole result; their title and range are not compared.
        // A title outside the folder is still filled in, which lets the server name it in its
        // refusal.
        if (c.check == CommandCheck::kNotRecord) continue;
        EXPECT_EQ(command.title, c.title);
        EXPECT_EQ(command.range, (EndpointRange{c.first, c.last}));
    }
    // What the client writes reads back.
    RecordCommand written{"coupled model.da", {8, 10}};
    // The exact text matters as well as the round trip, since a client and a server in separate
    // processes share just this file.
    EXPECT_EQ(format_record_command(written), "record\ncoupled model.da\n8\n10\n");
    RecordCommand read;
    ASSERT_EQ(parse_record_command(format_record_command(written), read), CommandCheck::kRecord);
    EXPECT_EQ(read.title, written.title);
    EXPECT_EQ(read.range, written.range);
}

// The command and result names are built from the PID file's name by replacing its ending, so the
// dot inside "host-1.lan" stays. The result name also carries the range, which keeps the results
// of different shares apart.
TEST(RecordCommandTest, FileNamesFollowThePidFile) {
    const std::string pid = pid_file_name("host-1.lan", 4711);
    EXPECT_EQ(pid, "JOV_host-1.lan_4711.PID");
    EXPECT_EQ(command_file_name(pid), "JOV_host-1.lan_4711.CMD");
    EXPECT_EQ(result_file_name(pid, {5, 7}), "JOV_host-1.lan_4711_endpoints_5-7.CSV");
}

// The recording folder and the profile's folder are separate, so home also gives the tests a path
// outside the recording folder. Both are declared before the profile, whose initializer uses them.
// TearDown resets the batch and log modes because error_state outlives the test.
class ParallelFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }

    void SetUp() override { fixture::capture_session_log(host, log); }
    void TearDown() override {
        close_workspace();
        error_state.batch_mode = 0;
        error_state.log_mode = 0;
    }
    void use_folder(const std::string& path) { ASSERT_TRUE(profile.SetFolder(path)); }

    TempFolder folder;
    TempFolder home;
    fixture::RecordingProfile profile{home.file("Jov.ini"), folder.path()};
    fixture::TestHost host;
    std::string log;
};

TEST_F(ParallelFolderTest, AServerRefusesAWorkspaceOutsideTheFolder) {
    int opened = 0;
    ServerHooks hooks;
    hooks.close_workspace = [] {
        close_workspace();
        return true;
    };
    // Counts its calls: a count still at 0 after RunStep shows that the title was refused before
    // an attempt to open it.
    hooks.open_workspace = [&opened](const std::string&) {
        ++opened;
        return false;
    };
    EndpointServer server(hooks);
    // The command is there before the server looks: its first look takes it.
    const std::string pid = folder.file(pid_file_name(computer_name(), ::getpid()));
    ASSERT_EQ(write_locked_file(command_file_name(pid), "record\n../elsewhere.da\n1\n4\n"), 0);
    EXPECT_FALSE(server.RunStep());
    EXPECT_EQ(opened, 0);
    EXPECT_NE(log.find("waiting for command ... received\r\nRefused the record command: "
                       "\"../elsewhere.da\" names no file in the working directory.\r\n"),
              std::string::npos)
        << log;
    // The command is consumed, and the PID file is left without its lock: no client counts
    // this server any more.
    EXPECT_FALSE(file_exists(command_file_name(pid)));
    // Free, not absent: after a refusal the PID file stays on disk, while a cancelled server
    // removes its own.
    EXPECT_EQ(file_lock_state(pid), FileLockState::free);
    EXPECT_TRUE(server.PidFile().empty());

    // A command that is no record command.
    EndpointServer second(hooks);
    // The second server runs in the same process, so its PID file name, and with it the command
    // file's name, is the same as the first one's.
    ASSERT_EQ(write_locked_file(command_file_name(pid), "records\nmodel.da\n1\n4\n"), 0);
    // Without this the first server's "received" line would still be in the log that the next
    // check searches.
    log.clear();
    EXPECT_FALSE(second.RunStep());
    EXPECT_NE(log.find("received\r\ncompile error\r\n"), std::string::npos) << log;
    EXPECT_EQ(opened, 0);
}

TEST_F(ParallelFolderTest, AServerCancelledWhileWaitingRemovesItsPidFile) {
    ServerHooks hooks;
    int after_cancel = 0;
    hooks.close_workspace = [] {
        close_workspace();
        return true;
    };
    hooks.after_cancel = [&after_cancel] { ++after_cancel; };
    EndpointServer server(hooks);
    std::string pid;
    // Runs while the server waits for a command. It asks for the cancel once the PID file's lock
    // is held; until then it leaves the wait going and looks again at the next call. The name is
    // kept here so that the file can be looked for after RunStep returns.
    host.pump = [&] {
        pid = server.PidFile();
        // Seen from outside while it waits: announced and held.
        if (file_lock_state(pid) == FileLockState::held) pump_state.cancel_requested = 1;
    };
    start_long_work();
    EXPECT_FALSE(server.RunStep());
    EXPECT_NE(log.find("waiting for command ... cancelled\r\n"), std::string::npos) << log;
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(file_exists(pid));
    EXPECT_EQ(after_cancel, 1);
    // The request is global state and would otherwise still be set for the next test in this
    // process.
    pump_state.cancel_requested = 0;
}

// The time-out is the profile's whole seconds, in milliseconds: none when missing, not a number
// or not above zero, and at most a week.
TEST_F(ParallelFolderTest, TheServerTimeOutIsReadFromTheProfile) {
    struct Case {
        const char* line;
        std::uint32_t ms;
    };
    // The key is matched without regard to case, and blanks around the equals sign are allowed.
    // The last row meets the cap: 2000000 seconds is more than a week's 604800, so the result is
    // 604800 * 1000 = 604800000 ms.
    for (const Case& c : {Case{"", 0}, Case{"ParallelServerTimeout=30\n", 30000},
                          Case{"parallelservertimeout = 1\n", 1000}, Case{"ParallelServerTimeout=0\n", 0},
                          Case{"ParallelServerTimeout=-5\n", 0}, Case{"ParallelServerTimeout=soon\n", 0},
                          Case{"ParallelServerTimeout=2000000\n", 604800000}}) {
        SCOPED_TRACE(c.line);
        // The whole profile is replaced for each row, so no earlier time-out line remains, and the
        // value has to be read from the file again at each call.
        ASSERT_EQ(write_file_atomic(profile.path(), std::string("[Jov]\n") + c.line), 0);
        EXPECT_EQ(recording_time_out_ms(), c.ms);
    }
}

// The client's checks are met one after another: each step satisfies the condition that failed
// before it, so the next failure comes from the next check. The order of the steps therefore
// follows the order of the checks.
TEST_F(ParallelFolderTest, TheClientNeedsAFolderLiveServersAndItsWorkspaceThere) {
    CJovDoc& workspace = open_new_workspace();
    CEditTextDoc& program = workspace.AddProgram("Model");
    program.SetText("chance C.{a, b} = {0.25};\nvalue V given C = 8, 4;\nsequence: gamble on C then get V\n");
    program.status |= kProgramDriver;
    workspace.SetMainModel(&program);
    RunContext* const prepared = prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, false);
    ASSERT_NE(prepared, nullptr) << log;
    RunBinding binding(*prepared);
    RunContext& context = *prepared;
    // Joins the exception's text and the session log, so one search covers both. The return type
    // is spelled out because the two returns differ in type. If nothing is thrown the result is
    // "recorded", which matches none of the expected messages.
    const auto failure = [&]() -> std::string {
        log.clear();
        try {
            record_endpoints_with_servers(*test_workspace(), context);
        } catch (const JovError& e) {
            return e.text() + "|" + log;
        }
        return "recorded";
    };

    use_folder("");
    EXPECT_NE(failure().find(kNoRecordingFolder), std::string::npos);

    use_folder(folder.path());
    // Not saved in the folder.
    workspace.pathName = home.file("model.da");
    EXPECT_NE(failure().find("The workspace must be saved in the working directory " +
                             folder.path() + "/ before servers can record its endpoints."),
              std::string::npos);

    // Saved there, but no PID file belongs to a running server (nobody holds one), and the old
    // command and result files of an earlier recording go. The PID files of servers that are
    // gone go too: of another computer, and of this one whose process has ended; one of this
    // computer whose process still runs (this process's parent stands for it) stays.
    workspace.pathName = folder.file("model.da");
    const std::string stale = folder.file("JOV_gone_99.PID");
    ASSERT_EQ(write_file_atomic(stale, "99"), 0);
    const pid_t ended = ::fork();
    // The child leaves through _exit so that it runs no exit handlers and doesn't flush the output
    // buffers it shares in copy with the test.
    if (ended == 0) ::_exit(0);
    // Waiting reaps the child. Until then its process number would still be in use, and the server
    // it stands for would not count as ended.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string ended_name = pid_file_name(computer_name(), ended);
    const std::string running_name = pid_file_name(computer_name(), ::getppid());
    ASSERT_EQ(write_file_atomic(folder.file(ended_name), "1"), 0);
    ASSERT_EQ(write_file_atomic(folder.file(running_name), "1"), 0);
    // These two share the stem of the stale PID file, the form that command_file_name and
    // result_file_name produce.
    ASSERT_EQ(write_file_atomic(folder.file("JOV_gone_99.CMD"), "record\n"), 0);
    ASSERT_EQ(write_file_atomic(folder.file("JOV_gone_99_endpoints_1-2.CSV"), ""), 0);
    // Called once and kept: the first call removes the stale files, so a second one would have
    // nothing to report about them.
    const std::string text = failure();
    EXPECT_NE(text.find(kNoEndpointServers), std::string::npos) << text;
    for (const std::string& removed : {std::string("JOV_gone_99.PID"), ended_name})
        EXPECT_NE(text.find("Skipped " + removed +
                            ": its server is no longer running; its PID file was removed.\r\n"),
                  std::string::npos)
            << text;
    // The full stop and line end right after "running" tell this message from the one above, which
    // goes on to say that the PID file was removed.
    EXPECT_NE(text.find("Skipped " + running_name + ": its server is no longer running.\r\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(file_exists(stale));
    EXPECT_FALSE(file_exists(folder.file(ended_name)));
    EXPECT_TRUE(file_exists(folder.file(running_name)));
    EXPECT_FALSE(file_exists(folder.file("JOV_gone_99.CMD")));
    EXPECT_FALSE(file_exists(folder.file("JOV_gone_99_endpoints_1-2.CSV")));
}

}  // namespace
}  // namespace jov
