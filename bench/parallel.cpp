// Parallel endpoint recording: the endpoints of a coupled tree (each event's probabilities
// depend on the event before; every payoff combines every event's value) recorded by 1, 2, 4
// and 8 servers started as "jov /WAIT_FOR_COMMAND", against the same recording by one process.
// Each figure is the wall time of the client from its first command file to the merged set;
// starting the servers is not timed. Prints the speed-up against one process and against one
// server, and that speed-up as a share of linear (the goal: at least 0.6 up to the number of
// cores).
//
// The default tree has 10^6 endpoints (6 events of 10 states); "--events=7" records 10^7.
// Each server walks only the subtrees that hold its range; the client merges each result as
// soon as those before it are in, while later servers still record. Both sides look at the
// folder at least every 20 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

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

int events = 6;
constexpr int kStates = 10;
std::string home;  // profiles, folders and server logs
std::map<int, double> seconds_with;  // servers (0: one process alone) -> seconds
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
        CJovDoc& workspace = open_new_workspace();
        program = &workspace.AddProgram("Coupled");
        program->SetText(fixture::coupled_model(events, kStates));
        program->status |= kProgramDriver;
        workspace.SetMainModel(program);
        const std::string path = path_join(folder, "coupled.da");
        if (!workspace.OnSaveDocument(path)) std::fprintf(stderr, "the workspace was not saved\n");
        workspace.pathName = path;
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OneProcess(benchmark::State& state) {
    Round round("alone");
    for (auto _ : state) {
        round.program->run_options.record_endpoints = 1;
        const auto start = std::chrono::steady_clock::now();
        if (!run_analysis_command(kCommandFullTree, true)) state.SkipWithError("the run failed");
        const double s = seconds_since(start);
        state.SetIterationTime(s);
        seconds_with[0] = s;
        endpoints = round.program->run_contexts[0].endpoint_database.endpoint_count;
    }
    close_workspace();
}

void BM_Servers(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    Round round("servers" + std::to_string(k));
    std::vector<pid_t> servers;
    for (int i = 0; i < k; ++i) {
        const std::string log = path_join(home, "server" + std::to_string(k) + "_" + std::to_string(i) + ".log");
        servers.push_back(fixture::start_recording_server(home, round.profile, log));
    }
    for (pid_t pid : servers)
        fixture::wait_until_serving(path_join(round.folder, pid_file_name(computer_name(), pid)));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = fixture::record_main_model_with_servers();
        const double s = seconds_since(start);
        state.SetIterationTime(s);
        if (!ok || round.program->run_contexts[0].endpoint_database.endpoint_count != endpoints)
            state.SkipWithError("the recording failed or is incomplete");
        seconds_with[k] = s;
    }
    for (pid_t pid : servers) fixture::stop_recording_server(pid);
    close_workspace();
}

BENCHMARK(BM_OneProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_Servers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--events=", 9) == 0)
            events = std::atoi(argv[i] + 9);
        else
            rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    std::string pattern = path_join(temp_directory(), "jov-bench-parallel-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    home = pattern;
    fixture::install_run_parts();
    register_program_documents();
    error_state.batch_mode = 1;
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);

    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("endpoints: %u (%d events of %d states); cores: %u\n", endpoints, events, kStates, cores);
    const auto alone = seconds_with.find(0);
    const auto one = seconds_with.find(1);
    for (const auto& [k, s] : seconds_with) {
        if (k == 0) continue;
        const double vs_alone = alone != seconds_with.end() ? alone->second / s : 0.0;
        const double vs_one = one != seconds_with.end() ? one->second / s : 0.0;
        std::printf("%d server(s): %.3f s; speed-up %.2fx against one process (%.2f of linear), "
                    "%.2fx against one server (%.2f of linear)%s\n",
                    k, s, vs_alone, vs_alone / k, vs_one, vs_one / k,
                    static_cast<unsigned>(k) > cores ? "; more servers than cores" : "");
    }
    if (alone != seconds_with.end()) std::printf("one process alone: %.3f s\n", alone->second);
    return 0;
}
