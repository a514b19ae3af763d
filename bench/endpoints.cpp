// The endpoint database at scale: one million endpoints of 20 two-state events are
// recorded, exported to text, imported back (beside a plain read of the same file, and a read
// that also fills as much new memory as the records take) and looked up at random.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/sequence.h"

namespace jov {
namespace {

constexpr int kEvents = 20;
constexpr std::uint32_t kEndpoints = 1u << kEvents;  // 1,048,576

struct Setup {
    RunContext context;
    CompiledModel model;
    BranchGroup on_path{};
    std::vector<std::unique_ptr<Event>> events;  // in database order
    std::string path;

    Setup() {
        context.compiled_model = &model;
        for (int i = 0; i < kEvents; ++i) {
            auto e = std::make_unique<Event>();
            std::memset(static_cast<void*>(e.get()), 0, sizeof(Event));
            const std::string name = "Event_" + std::to_string(i);
            std::memcpy(e->name, name.data(), name.size());
            e->name_length = static_cast<std::uint16_t>(name.size());
            e->state_count = 2;
            e->next = model.event_list;
            model.event_list = e.get();
            events.push_back(std::move(e));
        }
        path = (std::filesystem::temp_directory_path() / "jov_bench_endpoints.csv").string();
    }
    ~Setup() {
        context.endpoint_database.Clear();
        context.compiled_model = nullptr;
        model.event_list = nullptr;
        std::remove(path.c_str());
    }
    void put(std::uint32_t key) {
        for (int i = 0; i < kEvents; ++i) {
            events[static_cast<std::size_t>(i)]->current_group = &on_path;
            events[static_cast<std::size_t>(i)]->current_state = (key >> (kEvents - 1 - i)) & 1;
        }
    }
    void record() {
        EndpointDatabase& db = context.endpoint_database;
        db.Clear();
        db.flags = kEndpointsRecording;
        for (std::uint32_t k = 0; k < kEndpoints; ++k) {
            put(k);
            db.AddEndpoint(1.0 / kEndpoints, k * 0.1, nullptr);
        }
        db.flags = kEndpointsComplete;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_Record(benchmark::State& state) {
    for (auto _ : state) setup().record();
    state.SetItemsProcessed(state.iterations() * kEndpoints);
}
BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Export(benchmark::State& state) {
    for (auto _ : state)
        if (!setup().context.endpoint_database.ExportText(setup().path, false)) state.SkipWithError("export");
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reading the exported file line by line: the floor for an import.
void BM_ReadFile(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(setup().path, std::ios::binary);
        std::string line;
        std::size_t bytes = 0;
        while (std::getline(in, line)) bytes += line.size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Import(benchmark::State& state) {
    for (auto _ : state)
        if (!setup().context.endpoint_database.ImportText(setup().path, false, true))
            state.SkipWithError("import");
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reading the file and writing one record's bytes per line into new memory: the floor for an
// import that builds a new set beside the one it replaces (the memory of a million records is
// touched for the first time).
void BM_ReadFileIntoNewRecords(benchmark::State& state) {
    constexpr std::size_t kRecordBytes = sizeof(EndpointRecord) + 2 * kEvents;
    for (auto _ : state) {
        std::unique_ptr<std::uint8_t[]> records(new std::uint8_t[kRecordBytes * kEndpoints]);
        std::ifstream in(setup().path, std::ios::binary);
        std::string line;
        std::size_t k = 0;
        while (std::getline(in, line) && k < kEndpoints) {
            std::memset(records.get() + kRecordBytes * k, static_cast<int>(line.size()),
                        kRecordBytes);
            ++k;
        }
        benchmark::DoNotOptimize(records.get());
    }
}
BENCHMARK(BM_ReadFileIntoNewRecords)->Unit(benchmark::kMillisecond)->Iterations(1);

// Later imports replace an imported set: its record regions go back to the system.
void BM_ImportAgain(benchmark::State& state) {
    for (auto _ : state)
        if (!setup().context.endpoint_database.ImportText(setup().path, false, true))
            state.SkipWithError("import");
}
BENCHMARK(BM_ImportAgain)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RandomLookup(benchmark::State& state) {
    Setup& s = setup();
    EndpointDatabase& db = s.context.endpoint_database;
    db.ResetCursor();
    std::mt19937 random(7);
    double v = 0.0;
    for (auto _ : state) {
        s.put(random() % kEndpoints);
        db.FindEndpoint(v, nullptr);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomLookup);

void BM_InOrderLookup(benchmark::State& state) {
    Setup& s = setup();
    EndpointDatabase& db = s.context.endpoint_database;
    db.ResetCursor();
    std::uint32_t k = 0;
    double v = 0.0;
    for (auto _ : state) {
        s.put(k);
        k = (k + 1) % kEndpoints;
        db.FindEndpoint(v, nullptr);
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InOrderLookup);

}  // namespace
}  // namespace jov

BENCHMARK_MAIN();
