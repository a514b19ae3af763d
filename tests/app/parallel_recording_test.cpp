// Parallel endpoint recording with real processes: servers started as "jov /WAIT_FOR_COMMAND"
// serve a temporary working folder, and this process acts as the client on a workspace saved
// there. The merged endpoints are compared, record by record and bit for bit, with a recording
// of the same model by this process alone; a server killed half-way, and the client's cancel,
// are watched from the outside.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/document_kinds.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/pump.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runs/parallel_recording.h"
#include "runs/prepare.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/coupled_model.h"
#include "tests/support/recording_server.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using testing::TempFolder;

// One endpoint as bits: its states, probability, value and further attribute values.
struct Bits {
    std::vector<std::int16_t> states;
    std::vector<std::uint64_t> numbers;
    bool operator==(const Bits&) const = default;
};

std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::vector<Bits> records_of(const EndpointDatabase& db) {
    std::vector<Bits> out;
    for (const EndpointRecord* r = db.first_record; r; r = r->next) {
        Bits b;
        b.states.assign(db.states(*r), db.states(*r) + db.event_count);
        b.numbers = {bits_of(r->probability), bits_of(r->value)};
        for (std::uint32_t a = 0; a + 1 < db.attribute_count; ++a)
            b.numbers.push_back(bits_of(r->further()[a]));
        out.push_back(std::move(b));
    }
    return out;
}

bool wait_until(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Server {
    pid_t pid = -1;
    std::string log;       // its standard output: the session log
    std::string pid_file;  // the PID file it announces itself with
};

class ParallelRecordingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture::install_run_parts();
        register_program_documents();
    }

    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        // Servers are kept by reference while more start.
        servers.reserve(8);
        fixture::capture_session_log(host, log);
    }

    void TearDown() override {
        for (Server& s : servers) stop(s);
        close_workspace();
        error_state.batch_mode = 0;
        error_state.log_mode = 0;
    }

    // Starts a server and waits until it holds its PID file.
    Server& start_server() {
        Server s;
        s.log = home.file("server" + std::to_string(servers.size()) + ".log");
        s.pid = fixture::start_recording_server(home.path(), profile.path(), s.log);
        s.pid_file = folder.file(pid_file_name(computer_name(), s.pid));
        servers.push_back(s);
        Server& added = servers.back();
        EXPECT_TRUE(fixture::wait_until_serving(added.pid_file)) << server_log(added);
        return added;
    }

    static std::string server_log(const Server& s) {
        std::string text;
        read_whole_file(s.log, text);
        return text;
    }

    // Ends a server as a user would (SIGTERM); returns its exit status.
    static int stop(Server& s) {
        const int status = fixture::stop_recording_server(s.pid);
        s.pid = -1;
        return status;
    }

    // Kills the server with SIGKILL once its rollback has started (after it took its command,
    // before it wrote its result). Returns whether it had written no result file by then.
    bool kill_while_recording(pid_t pid, const std::string& server_log_file) {
        wait_until([&] {
            std::string text;
            read_whole_file(server_log_file, text);
            const std::size_t received = text.find("received");
            return received != std::string::npos &&
                   text.find("Analyzing ... ", received) != std::string::npos;
        }, 60000);
        ::kill(pid, SIGKILL);
        const std::string tail = "_" + std::to_string(pid) + "_endpoints_";
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().find(tail) != std::string::npos) return false;
        return true;
    }

    // A workspace in the folder whose main model is the coupled program.
    CEditTextDoc& save_workspace(const std::string& name, int events, int states) {
        CJovDoc& workspace = open_new_workspace();
        CEditTextDoc& program = workspace.AddProgram("Coupled");
        program.SetText(fixture::coupled_model(events, states));
        program.status |= kProgramDriver;
        workspace.SetMainModel(&program);
        const std::string path = folder.file(name);
        EXPECT_TRUE(workspace.OnSaveDocument(path)) << log;
        workspace.pathName = path;
        return program;
    }

    // The same model recorded by this process alone.
    std::vector<Bits> record_alone(CEditTextDoc& program) {
        program.run_options.record_endpoints = 1;
        EXPECT_TRUE(run_analysis_command(*test_workspace(), kCommandFullTree, true)) << log;
        return records_of(program.run_contexts[0].endpoint_database);
    }

    TempFolder folder;  // the working folder
    TempFolder home;    // the profile and the servers' logs
    fixture::RecordingProfile profile{home.file("Jov.ini"), folder.path()};
    fixture::TestHost host;
    std::string log;
    std::vector<Server> servers;
};

TEST_F(ParallelRecordingTest, ServersRecordWhatOneProcessRecords) {
    CEditTextDoc& program = save_workspace("coupled.da", 3, 3);
    for (int count : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(count) + " servers");
        while (static_cast<int>(servers.size()) < count) start_server();
        log.clear();
        ASSERT_TRUE(fixture::record_main_model_with_servers()) << log;
        EXPECT_NE(log.find("\r\nEndpoint recording complete.\r\nElapsed time: "), std::string::npos) << log;
        const EndpointDatabase& merged = program.run_contexts[0].endpoint_database;
        // Three events of three states: 27 endpoints.
        EXPECT_EQ(merged.endpoint_count, 27u);
        const std::vector<Bits> parallel = records_of(merged);
        const std::vector<Bits> alone = record_alone(program);
        ASSERT_EQ(alone.size(), 27u);
        EXPECT_TRUE(parallel == alone);
        // Every result and command file is gone; each server announced itself again.
        for (const Server& s : servers) {
            EXPECT_TRUE(file_exists(s.pid_file));
            EXPECT_FALSE(file_exists(command_file_name(s.pid_file)));
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_NE(entry.path().extension(), ".CSV") << entry.path();

        EXPECT_TRUE(wait_until([&] {
            for (const Server& s : servers) {
                const std::string text = server_log(s);
                if (text.rfind("waiting for command ... ") < text.rfind("received")) return false;
            }
            return true;
        }, 10000));
    }
    // A server told to stop while it waits leaves no PID file and ends well.
    for (Server& s : servers) {
        const std::string pid_file = s.pid_file;
        EXPECT_EQ(stop(s), 0) << server_log(s);
        EXPECT_FALSE(file_exists(pid_file));
    }
}

// Results large enough that the client makes their memory ready while the servers record
// (five events of ten states, records of 48 bytes: 100,000 on one server, then 50,000 on
// each of two).
TEST_F(ParallelRecordingTest, LargeResultsMergeIntoWhatOneProcessRecords) {
    CEditTextDoc& program = save_workspace("large.da", 5, 10);
    const std::vector<Bits> alone = record_alone(program);
    ASSERT_EQ(alone.size(), 100000u);
    for (int count : {1, 2}) {
        SCOPED_TRACE(std::to_string(count) + " servers");
        while (static_cast<int>(servers.size()) < count) start_server();
        log.clear();
        ASSERT_TRUE(fixture::record_main_model_with_servers()) << log;
        EXPECT_TRUE(records_of(program.run_contexts[0].endpoint_database) == alone);
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_NE(entry.path().extension(), ".CSV") << entry.path();
    }
}

TEST_F(ParallelRecordingTest, AServerKilledHalfWayHandsItsRangeToAnother) {
    // Large enough that a server is still running a second after it took its command.
    CEditTextDoc& program = save_workspace("coupled.da", 7, 7);
    Server& first = start_server();
    const std::size_t survivor = servers.size();
    start_server();
    const pid_t victim = first.pid;
    const std::string victim_log = first.log;
    bool killed_half_way = false;
    std::thread killer([&] { killed_half_way = kill_while_recording(victim, victim_log); });
    log.clear();
    const bool recorded = fixture::record_main_model_with_servers();
    killer.join();
    servers.front().pid = -1;
    int raw = 0;
    waitpid(victim, &raw, 0);
    ASSERT_TRUE(WIFSIGNALED(raw));
    ASSERT_TRUE(killed_half_way);
    ASSERT_TRUE(recorded) << log << server_log(servers[survivor]);
    EXPECT_NE(log.find(" stopped; the endpoints 1-"), std::string::npos) << log;
    const std::vector<Bits> parallel = records_of(program.run_contexts[0].endpoint_database);
    // 7^7 endpoints.
    EXPECT_EQ(parallel.size(), 823543u);
    EXPECT_TRUE(parallel == record_alone(program));
}

TEST_F(ParallelRecordingTest, TheOnlyServerKilledHalfWayFailsTheRecording) {
    CEditTextDoc& program = save_workspace("coupled.da", 7, 7);
    Server& only = start_server();
    const pid_t victim = only.pid;
    const std::string victim_log = only.log;
    bool killed_half_way = false;
    std::thread killer([&] { killed_half_way = kill_while_recording(victim, victim_log); });
    log.clear();
    EXPECT_FALSE(fixture::record_main_model_with_servers());
    killer.join();
    servers.front().pid = -1;
    waitpid(victim, nullptr, 0);
    ASSERT_TRUE(killed_half_way);
    const std::string name = pid_file_name(computer_name(), victim);
    EXPECT_NE(log.find("Endpoint recording failed: the server " + name.substr(0, name.size() - 4) +
                       " stopped before it recorded the endpoints 1-823543, and no other server is "
                       "left to record them."),
              std::string::npos)
        << log;
    const EndpointDatabase& db = program.run_contexts[0].endpoint_database;
    EXPECT_EQ(db.endpoint_count, 0u);
    EXPECT_EQ(db.flags & kEndpointsComplete, 0u);
}

TEST_F(ParallelRecordingTest, TheCancelFileStopsEveryServersRun) {
    // 7^8 endpoints: a server's share takes long enough that the cancel reaches it before it
    // ends, however busy the machine (with 7^7 a share had at times ended first).
    save_workspace("coupled.da", 8, 7);
    start_server();
    start_server();
    // The client's user cancels once both servers run their ranges.
    host.pump = [this] {
        for (const Server& s : servers)
            if (server_log(s).find("received") == std::string::npos) return;
        pump_state.cancel_requested = 1;
    };
    log.clear();
    EXPECT_FALSE(fixture::record_main_model_with_servers());
    host.pump = nullptr;
    EXPECT_NE(log.find(engine_error_text(kErrRunCancelled)), std::string::npos) << log;
    std::string cancel;
    ASSERT_EQ(read_whole_file(folder.file(kCancelFileName), cancel), 0);
    EXPECT_EQ(cancel, "cancel\n");
    // Each server abandons its run, writes nothing and waits for the next command.
    for (const Server& s : servers) {
        EXPECT_TRUE(wait_until([&] {
            const std::string text = server_log(s);
            const std::size_t abandoned = text.find("The run was cancelled by the client.\r\n");
            return abandoned != std::string::npos &&
                   text.find("waiting for command ... ", abandoned) != std::string::npos;
        }, 20000))
            << server_log(s);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_NE(entry.path().extension(), ".CSV") << entry.path();
    // The servers are still there: the next recording, of a small model, uses both.
    CEditTextDoc& small = save_workspace("small.da", 3, 3);
    log.clear();
    ASSERT_TRUE(fixture::record_main_model_with_servers()) << log;
    const std::vector<Bits> parallel = records_of(small.run_contexts[0].endpoint_database);
    EXPECT_TRUE(parallel == record_alone(small));
}

// A result that a server stopped half-way through writing stays beside the final name, with the
// temporary file of its export; the next client removes them, and leaves those that a server is
// still writing.
TEST_F(ParallelRecordingTest, TheClientRemovesResultsLeftHalfWritten) {
    CEditTextDoc& program = save_workspace("coupled.da", 3, 3);
    start_server();
    const std::string left = folder.file("JOV_gone_1_endpoints_1-27.CSV.part");
    ASSERT_EQ(write_locked_file(left, "27\n"), 0);
    const std::string writing = folder.file("JOV_busy_2_endpoints_1-27.CSV.part");
    FileWriteLock writer;
    ASSERT_EQ(writer.lock(writing, true), 0);
    // The temporary files of the results' exports: one whose writer is gone, one still written.
    const std::string left_temp = folder.file(".JOV_gone_1_endpoints_1-27.CSV.part.99.0.tmp");
    ASSERT_EQ(write_locked_file(left_temp, "27\n"), 0);
    const std::string writing_temp = folder.file(".JOV_busy_2_endpoints_1-27.CSV.part.98.0.tmp");
    FileWriteLock temp_writer;
    ASSERT_EQ(temp_writer.lock(writing_temp, true), 0);
    log.clear();
    ASSERT_TRUE(fixture::record_main_model_with_servers()) << log;
    EXPECT_FALSE(file_exists(left));
    EXPECT_TRUE(file_exists(writing));
    EXPECT_FALSE(file_exists(left_temp));
    EXPECT_TRUE(file_exists(writing_temp));
    const std::vector<Bits> parallel = records_of(program.run_contexts[0].endpoint_database);
    EXPECT_EQ(parallel.size(), 27u);
    EXPECT_TRUE(parallel == record_alone(program));
}

// A result that does not read fails the recording with its range named and the reader's own
// message in the log; nothing of the other server's share is kept, and the set recorded before
// stays as it was. The second "server" is
// this process: it holds a PID file and answers its command with a damaged file.
TEST_F(ParallelRecordingTest, AResultThatDoesNotReadFailsTheRecording) {
    CEditTextDoc& program = save_workspace("coupled.da", 3, 3);
    const std::vector<Bits> before = record_alone(program);
    ASSERT_EQ(before.size(), 27u);
    start_server();
    const std::string pid_file = folder.file(pid_file_name("standin", 1));
    FileWriteLock held;
    ASSERT_EQ(held.lock(pid_file, true), 0);
    std::string range;
    std::thread answer([&] {
        const std::string command_file = folder.file(command_file_name(pid_file_name("standin", 1)));
        std::string text;
        const auto command_in = [&] {
            return file_exists(command_file) && file_is_free(command_file) &&
                   read_whole_file(command_file, text) == 0 && !text.empty();
        };
        if (!wait_until(command_in, 60000))
            return;
        RecordCommand command;
        if (parse_record_command(text, command) != CommandCheck::kRecord) return;
        range = std::to_string(command.range.first) + "-" + std::to_string(command.range.last);
        ::unlink(command_file.c_str());
        // Written beside its name and renamed whole, as a server does.
        const std::string result = folder.file(result_file_name(pid_file_name("standin", 1), command.range));
        if (write_locked_file(result + ".part", "Number of endpoints,9\n") == 0) std::filesystem::rename(result + ".part", result);
    });
    log.clear();
    const bool recorded = fixture::record_main_model_with_servers();
    answer.join();
    EXPECT_FALSE(recorded);
    ASSERT_FALSE(range.empty());
    EXPECT_NE(log.find("Unexpected end of file. Import aborted"), std::string::npos) << log;
    EXPECT_NE(log.find("Endpoint recording failed: the endpoints " + range + " could not be merged."),
              std::string::npos)
        << log;
    // The set recorded before stays whole: nothing of the new one replaced it.
    EXPECT_TRUE(records_of(program.run_contexts[0].endpoint_database) == before);
    EXPECT_NE(program.run_contexts[0].endpoint_database.flags & kEndpointsComplete, 0u);
}

// A server that took its range and then stopped answering (SIGSTOP: it still holds its PID
// file) keeps it only for the time-out the profile sets; then the range goes to the server that
// has finished, and the recording completes.
TEST_F(ParallelRecordingTest, AStoppedServerLosesItsRangeAfterTheTimeOut) {
    CEditTextDoc& program = save_workspace("coupled.da", 3, 3);
    const std::vector<Bits> alone = record_alone(program);
    ASSERT_EQ(write_file_atomic(profile.path(), "[Jov]\nPathParallelEndptRecdr=" + folder.path() +
                                                    "\nParallelServerTimeout=1\n"),
              0);
    start_server();
    Server& stopped = start_server();
    ASSERT_EQ(::kill(stopped.pid, SIGSTOP), 0);
    // The client gives up after a minute, so that a wait for ever fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    host.pump = [deadline] {
        if (std::chrono::steady_clock::now() > deadline) pump_state.cancel_requested = 1;
    };
    log.clear();
    const bool recorded = fixture::record_main_model_with_servers();
    host.pump = nullptr;
    ::kill(stopped.pid, SIGCONT);
    ASSERT_TRUE(recorded) << log;
    const std::string name = pid_file_name(computer_name(), stopped.pid);
    EXPECT_NE(log.find("The server " + name.substr(0, name.size() - 4) +
                       " did not deliver within the time-out; the endpoints "),
              std::string::npos)
        << log;
    EXPECT_TRUE(records_of(program.run_contexts[0].endpoint_database) == alone);
}

// Without a time-out in the profile a suspended server (SIGSTOP) is not waited for without end:
// alone, the recording fails naming it; beside a server that has finished, its range goes there.
TEST_F(ParallelRecordingTest, ASuspendedServerIsGivenUpWithoutATimeOutInTheProfile) {
    CEditTextDoc& program = save_workspace("coupled.da", 3, 3);
    const std::vector<Bits> alone = record_alone(program);
    ASSERT_EQ(write_file_atomic(profile.path(), "[Jov]\nPathParallelEndptRecdr=" + folder.path() + "\n"), 0);
    const pid_t stopped = start_server().pid;
    ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
    // The client gives up after two minutes, so that a wait for ever fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    host.pump = [deadline] {
        if (std::chrono::steady_clock::now() > deadline) pump_state.cancel_requested = 1;
    };
    log.clear();
    bool recorded = fixture::record_main_model_with_servers();
    const std::string name = pid_file_name(computer_name(), stopped);
    const std::string server = name.substr(0, name.size() - 4);
    EXPECT_FALSE(recorded);
    EXPECT_NE(log.find("Endpoint recording failed: the server " + server +
                       " is suspended and did not deliver the endpoints 1-"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" within 15 s, and no other server is left to record them."), std::string::npos) << log;

    start_server();
    log.clear();
    recorded = fixture::record_main_model_with_servers();
    host.pump = nullptr;
    ::kill(stopped, SIGCONT);
    ASSERT_TRUE(recorded) << log;
    EXPECT_NE(log.find("The server " + server + " is suspended and did not deliver within 15 s; the endpoints "),
              std::string::npos)
        << log;
    EXPECT_TRUE(records_of(program.run_contexts[0].endpoint_database) == alone);
}

// The race of a late server with the client: the server that took the first range is stopped
// half-way (SIGSTOP) and continued (SIGCONT) just after the client gave its range to the other
// server, so that both record the range and the late one still writes its result. The client
// merges the range once, from the server it gave it to; the late result left in the folder is
// not taken by the next recording either.
TEST_F(ParallelRecordingTest, AServerContinuedJustAfterItsRangeWasHandedOnIsMergedOnce) {
    // Large enough that a server is still recording some milliseconds after it took its command.
    CEditTextDoc& program = save_workspace("coupled.da", 7, 7);
    const std::vector<Bits> alone = record_alone(program);
    ASSERT_EQ(alone.size(), 823543u);
    ASSERT_EQ(write_file_atomic(profile.path(), "[Jov]\nPathParallelEndptRecdr=" + folder.path() +
                                                    "\nParallelServerTimeout=1\n"),
              0);
    start_server();
    start_server();
    // The first range goes to the server whose PID file comes first by name.
    const std::size_t late_index = servers[0].pid_file < servers[1].pid_file ? 0 : 1;
    const pid_t late = servers[late_index].pid;
    const std::string late_log = servers[late_index].log;
    const std::string late_tail = "_" + std::to_string(late) + "_endpoints_";
    const auto late_result_exists = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().find(late_tail) != std::string::npos) return true;
        return false;
    };
    bool stopped_half_way = false;
    std::thread stopper([&] {
        wait_until([&] { return server_log(servers[late_index]).find("received") != std::string::npos; }, 60000);
        ::kill(late, SIGSTOP);
        stopped_half_way = !late_result_exists();
    });
    bool continued = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    host.pump = [&] {
        if (!continued && log.find(" did not deliver within the time-out") != std::string::npos) {
            ::kill(late, SIGCONT);
            continued = true;
        }
        if (std::chrono::steady_clock::now() > deadline) pump_state.cancel_requested = 1;
    };
    log.clear();
    const bool recorded = fixture::record_main_model_with_servers();
    host.pump = nullptr;
    stopper.join();
    if (!continued) ::kill(late, SIGCONT);
    ASSERT_TRUE(stopped_half_way);
    ASSERT_TRUE(recorded) << log;
    EXPECT_TRUE(continued);
    const std::string name = pid_file_name(computer_name(), late);
    const std::string handed_on = "The server " + name.substr(0, name.size() - 4) +
                                  " did not deliver within the time-out; the endpoints 1-";
    const std::size_t at = log.find(handed_on);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(" did not deliver", at + handed_on.size()), std::string::npos) << log;
    EXPECT_TRUE(records_of(program.run_contexts[0].endpoint_database) == alone);

    // The late server finishes its range, writes its result and serves again.
    EXPECT_TRUE(wait_until([&] {
        const std::string text = server_log(servers[late_index]);
        return text.rfind("waiting for command ... ") > text.rfind("received");
    }, 60000)) << server_log(servers[late_index]);
    EXPECT_TRUE(late_result_exists());
    // The next recording without a time-out (a slow machine would otherwise hand a range on
    // again, and the late result of that would rightly be left unread): the late server's old
    // result is cleared away and its new one merged.
    ASSERT_EQ(write_file_atomic(profile.path(), "[Jov]\nPathParallelEndptRecdr=" + folder.path() +
                                                    "\nParallelServerTimeout=0\n"),
              0);
    log.clear();
    ASSERT_TRUE(fixture::record_main_model_with_servers()) << log;
    EXPECT_EQ(log.find(" did not deliver"), std::string::npos) << log;
    EXPECT_TRUE(records_of(program.run_contexts[0].endpoint_database) == alone);
    EXPECT_FALSE(late_result_exists());
}

TEST_F(ParallelRecordingTest, AServerWithoutAWorkingFolderSaysSoAndEnds) {
    ASSERT_TRUE(profile.SetFolder(""));
    const std::string out = home.file("alone.log");
    const pid_t pid = fixture::start_recording_server(home.path(), profile.path(), out);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    std::string text;
    read_whole_file(out, text);
    EXPECT_NE(text.find(kNoRecordingFolder), std::string::npos) << text;
}

}  // namespace
}  // namespace jov
