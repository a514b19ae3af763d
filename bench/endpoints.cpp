// The endpoint database at scale: one million endpoints of 20 two-state events are
// recorded, exported to text, imported back and looked up at random. The import is timed beside
// reads of the same file from the page cache (every figure says what it times in its label):
//   ReadFile        the plain read: std::getline over the file, the bytes counted;
//   ReadFileBlocks  the file read in 1 MB blocks, its lines found with memchr (the reading an
//                   import itself does, without any parsing);
//   ReadFileIntoNewRecords  the plain read writing one record's bytes per line into new memory;
//   Import          the first import, replacing the recorded set (its records need new memory);
//   ImportAgain     imports replacing an imported set of the same shape;
//   ImportVsRead    rounds of plain read and import in turn: medians and the median ratio;
//   ImportRowsInKeyOrder, ImportShuffledRows  100,000 rows in key order and in random order;
//   NumberTextQuick, NumberTextGeneral  the export's number text, quick and general form.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/endpoint_database.h"
#include "engine/number_text.h"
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
        path = (std::filesystem::temp_directory_path() /
                ("jov_bench_endpoints_" + std::to_string(::getpid()) + ".csv"))
                   .string();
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

// Reading the exported file line by line: the plain read an import is measured against.
std::size_t read_lines() {
    std::ifstream in(setup().path, std::ios::binary);
    std::string line;
    std::size_t bytes = 0;
    while (std::getline(in, line)) bytes += line.size();
    return bytes;
}

void BM_ReadFile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(read_lines());
    state.SetLabel("plain read: getline over the file");
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading the file in large blocks and finding its line ends: the least any reader does.
void BM_ReadFileBlocks(benchmark::State& state) {
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        std::FILE* f = std::fopen(setup().path.c_str(), "rb");
        std::size_t lines = 0;
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;)
            for (const char* p = buffer.data(), *end = p + got;
                 (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));
                 ++p)
                ++lines;
        std::fclose(f);
        benchmark::DoNotOptimize(lines);
    }
    state.SetLabel("1 MB blocks, line ends by memchr");
}
BENCHMARK(BM_ReadFileBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);

bool import_file() { return setup().context.endpoint_database.ImportText(setup().path, false, true); }

void BM_Import(benchmark::State& state) {
    for (auto _ : state)
        if (!import_file()) state.SkipWithError("import");
    state.SetLabel("first import, over the recorded set");
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reading the file and writing one record's bytes per line into new memory: the floor for an
// import that builds a new set in memory touched for the first time.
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
    state.SetLabel("plain read into new memory");
}
BENCHMARK(BM_ReadFileIntoNewRecords)->Unit(benchmark::kMillisecond)->Iterations(1);

// Later imports replace an imported set of the same shape.
void BM_ImportAgain(benchmark::State& state) {
    for (auto _ : state)
        if (!import_file()) state.SkipWithError("import");
    state.SetLabel("import over an imported set");
}
BENCHMARK(BM_ImportAgain)->Unit(benchmark::kMillisecond)->Iterations(3);

// Plain reads and imports in turn, so that both meet the same load on the machine: the medians
// of each and the median of the per-round ratios, in wall time and in the thread's processor
// time (which leaves out the time other programs held the processor).
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void BM_ImportVsRead(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 7;
    std::vector<double> reads, imports, ratios, read_cpus, import_cpus, cpu_ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const auto t0 = Clock::now();
            const double c0 = cpu_ms();
            benchmark::DoNotOptimize(read_lines());
            const auto t1 = Clock::now();
            const double c1 = cpu_ms();
            if (!import_file()) state.SkipWithError("import");
            const auto t2 = Clock::now();
            const double c2 = cpu_ms();
            reads.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            imports.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
            ratios.push_back(imports.back() / reads.back());
            read_cpus.push_back(c1 - c0);
            import_cpus.push_back(c2 - c1);
            cpu_ratios.push_back(import_cpus.back() / read_cpus.back());
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["read_ms"] = median(reads);
    state.counters["import_ms"] = median(imports);
    state.counters["import_per_read"] = median(ratios);
    state.counters["read_cpu_ms"] = median(read_cpus);
    state.counters["import_cpu_ms"] = median(import_cpus);
    state.counters["import_per_read_cpu"] = median(cpu_ratios);
    state.SetLabel("medians of 7 rounds: plain read, then import over an imported set");
}
BENCHMARK(BM_ImportVsRead)->Unit(benchmark::kMillisecond)->Iterations(1);

// The number text of the export, the quick form against the general one it mirrors, on values
// of the magnitudes a model's probabilities and payoffs take: time per value.
const std::vector<double>& text_values() {
    static const std::vector<double> values = [] {
        std::mt19937_64 random(11);
        std::uniform_real_distribution<double> exponent(-9.0, 7.0);
        std::vector<double> v(1 << 16);
        for (double& x : v) x = std::pow(10.0, exponent(random)) * (random() % 2 ? 1 : -1);
        return v;
    }();
    return values;
}

void number_text(benchmark::State& state, char* (*format)(char*, double)) {
    char text[kNumberTextMax];
    for (auto _ : state)
        for (double v : text_values()) benchmark::DoNotOptimize(format(text, v));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(text_values().size()));
}
void BM_NumberTextQuick(benchmark::State& state) { number_text(state, format_number); }
void BM_NumberTextGeneral(benchmark::State& state) { number_text(state, format_number_general); }
BENCHMARK(BM_NumberTextQuick);
BENCHMARK(BM_NumberTextGeneral);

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

// An import of 100,000 rows whose keys come in random order, beside the same rows in key order:
// the order of the rows should cost no more than sorting them.
constexpr std::uint32_t kShuffledRows = 100000;

std::string rows_file(bool shuffled) {
    std::vector<std::uint32_t> keys(kShuffledRows);
    for (std::uint32_t k = 0; k < kShuffledRows; ++k) keys[k] = k;
    if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
    std::string text = "Number of endpoints," + std::to_string(kShuffledRows) +
                       "\r\nNumber of events," + std::to_string(kEvents) +
                       "\r\nNumber of attributes,1\r\n// Event List\r\n";
    for (int i = 0; i < kEvents; ++i) text += "Event_" + std::to_string(i) + ",s0,s1\r\n";
    text += "// Endpoint Data\r\n";
    for (int i = 0; i < kEvents; ++i) text += "Event_" + std::to_string(i) + ",";
    text += "Probability,Attribute1\r\n";
    for (const std::uint32_t k : keys) {
        for (int i = 0; i < kEvents; ++i) text += (k >> (kEvents - 1 - i)) & 1 ? "1," : "0,";
        text += "0.00001," + std::to_string(k) + "\r\n";
    }
    const std::string path = setup().path + (shuffled ? ".shuffled" : ".sorted");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return path;
}

void import_rows(benchmark::State& state, bool shuffled) {
    const std::string path = rows_file(shuffled);
    RunContext context;
    context.compiled_model = &setup().model;
    for (auto _ : state)
        if (!context.endpoint_database.ImportText(path, false, true)) state.SkipWithError("import");
    context.endpoint_database.Clear();
    context.compiled_model = nullptr;
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * kShuffledRows);
}

void BM_ImportRowsInKeyOrder(benchmark::State& state) {
    import_rows(state, false);
    state.SetLabel("100,000 rows in key order");
}
BENCHMARK(BM_ImportRowsInKeyOrder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportShuffledRows(benchmark::State& state) {
    import_rows(state, true);
    state.SetLabel("100,000 rows in random key order");
}
BENCHMARK(BM_ImportShuffledRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace jov

BENCHMARK_MAIN();
