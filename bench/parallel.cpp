// Parallel endpoint recording: the endpoints of a coupled tree (each event's probabilities
// depend on the event before; every payoff combines every event's value) recorded by 1, 2, 4
// and 8 servers started as "jov /WAIT_FOR_COMMAND", against the same recording by one process.
// Each figure is the wall time of the client from its first command file to the merged set.
// The servers of each count are started once, before the first round, and serve every round,
// as a user's servers stay up between recordings (round 1 is their first range: a process that
// has not yet touched its memory or run its code); starting them is not timed. The one process
// is this program, which also records in every round. Prints the speed-up against one process
// and against one server, and that speed-up as a share of linear (the goal: at least 0.6 up to
// the number of cores).
//
// The machine's speed drifts from minute to minute, so the measures come in rounds: each round
// records with one process, then with 1, 2, 4 and 8 servers, and its speed-ups are taken against
// its own one-process time. The figures printed are the medians over the rounds.
//
// The default tree has 10^6 endpoints (6 events of 10 states); "--events=7" records 10^7;
// "--rounds=N" sets the rounds (3 unless told); "--servers=1,4" times only those numbers of
// servers (a profile of one count).
// Each server walks only the subtrees that hold its range; the client merges each result as
// soon as those before it are in, while later servers still record. Both sides look at the
// folder at least every 20 ms.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/document_kinds.h"
#include "core/errors.h"
#include "core/log.h"
#include "engine/run_context.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runs/parallel_recording.h"
#include "runs/prepare.h"
#include "tests/support/coupled_model.h"
#include "tests/support/recording_server.h"
#include "tests/support/run_fixture.h"
#include "workspace/workspace.h"

namespace {

using namespace jov;

// The workspace this program keeps open.
WorkspacePlace open_workspace;
WorkspaceHolder workspaces(open_workspace);

int events = 6;
int rounds = 3;
std::vector<int> server_counts = {1, 2, 4, 8};
constexpr int kStates = 10;
std::string home;  // profiles, folders and server logs
std::map<int, double> seconds_with;  // servers (0: one process alone) -> seconds, this round
std::uint32_t endpoints = 0;

// A working folder with its own profile, the workspace saved in it.
struct Round {
    std::string folder;
    std::string profile;
    CEditTextDoc* program = nullptr;

    explicit Round(const std::string& name) {
        folder = path_join(home, name);
        make_directories(folder);
        profile = path_join(home, name + ".ini");
        write_file_atomic(profile, "[Jov]\nPathParallelEndptRecdr=" + folder + "\n");
        setenv("JOV_PROFILE", profile.c_str(), 1);
        CJovDoc& workspace = workspaces.OpenNew();
        program = &workspace.AddProgram("Coupled");
        program->SetText(fixture::coupled_model(events, kStates));
        program->status |= kProgramDriver;
        workspace.SetMainModel(program);
        const std::string path = path_join(folder, "coupled.da");
        if (!workspace.OnSaveDocument(path)) std::fprintf(stderr, "the workspace was not saved\n");
        workspace.pathName = path;
    }
};

// The CPU seconds (user and system) this process has used, all its threads together.
double own_cpu_seconds() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// The CPU seconds a running process has used so far, by /proc/<pid>/stat (0 when unreadable).
double process_cpu_seconds(pid_t pid) {
    std::string text;
    if (read_whole_file("/proc/" + std::to_string(pid) + "/stat", text, 4096) != 0) return 0.0;
    // The fields after the command name (which may hold blanks) are counted from its ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::vector<std::string> fields;
    for (std::size_t i = close + 2; i < text.size();) {
        const std::size_t blank = text.find(' ', i);
        fields.push_back(text.substr(i, blank == std::string::npos ? std::string::npos : blank - i));
        if (blank == std::string::npos) break;
        i = blank + 1;
    }
    // utime and stime are the 14th and 15th fields of the line, the 12th and 13th after ')'.
    if (fields.size() < 13) return 0.0;
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Per number of servers (0: one process): the CPU seconds this round's recording took, the
// client's and the servers' together.
std::map<int, double> cpu_with;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds one process takes to record every endpoint; negative when the run fails.
double one_process() {
    Round round("alone");
    round.program->run_options.record_endpoints = 1;
    const double cpu = own_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run_analysis_command(*workspaces.Workspace(), kCommandFullTree, true);
    const double s = seconds_since(start);
    cpu_with[0] = own_cpu_seconds() - cpu;
    endpoints = round.program->run_contexts[0].endpoint_database.endpoint_count;
    workspaces.Close();
    return ok ? s : -1.0;
}

// The servers of each count, started before the first round and kept to the end, as a user
// keeps servers running: each round's recording is one more range for the same servers.
std::map<int, std::vector<pid_t>> running_servers;

void start_servers(int k) {
    const std::string name = "servers" + std::to_string(k);
    make_directories(path_join(home, name));
    const std::string profile = path_join(home, name + ".ini");
    write_file_atomic(profile, "[Jov]\nPathParallelEndptRecdr=" + path_join(home, name) + "\n");
    std::vector<pid_t>& servers = running_servers[k];
    for (int i = 0; i < k; ++i) {
        const std::string log = path_join(home, "server" + std::to_string(k) + "_" + std::to_string(i) + ".log");
        servers.push_back(fixture::start_recording_server(home, profile, log, 3600));
    }
    for (pid_t pid : servers)
        fixture::wait_until_serving(path_join(path_join(home, name), pid_file_name(computer_name(), pid)));
}

void stop_servers() {
    for (const auto& [k, servers] : running_servers)
        for (pid_t pid : servers) fixture::stop_recording_server(pid);
    running_servers.clear();
}

// The seconds the `k` servers take, from the first command file to the merged set; negative
// when the recording fails or holds another count than one process recorded.
double with_servers(int k) {
    Round round("servers" + std::to_string(k));
    const auto servers_cpu = [k]() {
        double sum = 0.0;
        for (pid_t pid : running_servers[k]) sum += process_cpu_seconds(pid);
        return sum;
    };
    const double cpu = own_cpu_seconds() + servers_cpu();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = fixture::record_main_model_with_servers();
    const double s = seconds_since(start);
    // Read once the set is merged: every server has written its result by then (what it spends
    // closing its workspace afterwards may fall into the next round's figure).
    cpu_with[k] = own_cpu_seconds() + servers_cpu() - cpu;
    const bool complete = ok && round.program->run_contexts[0].endpoint_database.endpoint_count == endpoints;
    workspaces.Close();
    return complete ? s : -1.0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--events=", 9) == 0) {
            events = std::atoi(argv[i] + 9);
        } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else if (std::strncmp(argv[i], "--servers=", 10) == 0) {
            server_counts.clear();
            for (const char* p = argv[i] + 10; *p;) {
                char* end = nullptr;
                const long k = std::strtol(p, &end, 10);
                if (end == p || k < 1 || k > 64) break;
                server_counts.push_back(static_cast<int>(k));
                p = *end == ',' ? end + 1 : end;
            }
            if (server_counts.empty()) server_counts = {1};
        } else {
            std::fprintf(stderr, "usage: %s [--events=N] [--rounds=N] [--servers=K,...]\n", argv[0]);
            return 2;
        }
    }
    std::string pattern = path_join(temp_directory(), "jov-bench-parallel-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    home = pattern;
    fixture::install_run_parts();
    register_program_documents();
    error_state.batch_mode = 1;
    // Per number of servers: the seconds, and the speed-ups against one process and against
    // one server, of each round.
    std::map<int, std::vector<double>> seconds, vs_alone, vs_one;
    // Per number of servers: the CPU the recording took, as a multiple of one process's.
    std::map<int, std::vector<double>> cpu_ratio;
    for (const int k : server_counts) start_servers(k);
    for (int round = 1; round <= rounds; ++round) {
        seconds_with.clear();
        std::vector<int> counts = {0};
        counts.insert(counts.end(), server_counts.begin(), server_counts.end());
        for (const int k : counts) {
            const double s = k == 0 ? one_process() : with_servers(k);
            if (s < 0) {
                stop_servers();
                std::fprintf(stderr, k == 0 ? "the one-process recording failed\n"
                                            : "the recording with %d server(s) failed or is incomplete\n",
                             k);
                return 1;
            }
            seconds_with[k] = s;
        }
        const auto alone = seconds_with.find(0);
        const auto one = seconds_with.find(1);
        std::printf("round %d:", round);
        for (const auto& [k, s] : seconds_with) {
            seconds[k].push_back(s);
            std::printf(" %s %.3f s", k == 0 ? "one process" : (std::to_string(k) + " server(s)").c_str(), s);
            if (k == 0) continue;
            if (alone != seconds_with.end()) vs_alone[k].push_back(alone->second / s);
            if (cpu_with[0] > 0) cpu_ratio[k].push_back(cpu_with[k] / cpu_with[0]);
            if (one != seconds_with.end()) vs_one[k].push_back(one->second / s);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    stop_servers();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);

    const unsigned cores = std::thread::hardware_concurrency();
    // The machine's load (runnable threads, averaged over a minute) when the rounds were done:
    // the figures mean little where it is near the number of cores or above.
    double load[1] = {0.0};
    if (::getloadavg(load, 1) != 1) load[0] = -1.0;
    std::printf("endpoints: %u (%d events of %d states); cores: %u; load average %.2f; medians of %d round(s)\n",
                endpoints, events, kStates, cores, load[0], rounds);
    for (const auto& [k, s] : seconds) {
        if (k == 0) continue;
        const double a = median(vs_alone[k]);
        const double o = median(vs_one[k]);
        // With every core busy for the whole recording, the k servers and the client would take
        // their CPU divided by the cores: a share of linear above (cores / k) / (the CPU as a
        // multiple of one process's) cannot be reached.
        const double c = median(cpu_ratio[k]);
        std::printf("%d server(s): %.3f s; speed-up %.2fx against one process (%.2f of linear), "
                    "%.2fx against one server (%.2f of linear); CPU %.2fx one process's, so at most "
                    "%.2f of linear on %u cores%s\n",
                    k, median(s), a, a / k, o, o / k, c,
                    c > 0 ? static_cast<double>(cores) / k / c : 0.0, cores,
                    static_cast<unsigned>(k) > cores ? "; more servers than cores" : "");
    }
    if (seconds.count(0)) std::printf("one process alone: %.3f s\n", median(seconds[0]));
    return 0;
}
