// The pool against malloc/free for the compiler's pattern: many small records
// of mixed sizes, an occasional free, then the release of everything at once.
// Prints the ratio of the two times after the runs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/pool.h"

namespace {

struct Op {
    std::uint32_t size;  // bytes to allocate, or 0 for a free
    std::uint32_t slot;  // for a free: which live record goes (index into the live list)
};

// One fixed sequence for both allocators: symbol-, code- and value-sized
// records, with a free of a random live record for about one in free_one_in
// steps (never when 0).
std::vector<Op> make_ops(std::uint32_t free_one_in) {
    std::mt19937 rng(2024);
    const std::uint32_t sizes[] = {12, 16, 24, 32, 40, 48, 64, 72, 96, 128, 200};
    std::vector<Op> out;
    std::uint32_t live = 0;
    for (int i = 0; i < 20000; ++i) {
        if (live > 0 && free_one_in != 0 && rng() % free_one_in == 0) {
            out.push_back({0, static_cast<std::uint32_t>(rng() % live)});
            --live;
        } else {
            out.push_back({sizes[rng() % std::size(sizes)], 0});
            ++live;
        }
    }
    return out;
}

void BM_PoolSmallRecords(benchmark::State& state) {
    const std::vector<Op> sequence = make_ops(static_cast<std::uint32_t>(state.range(0)));
    std::vector<void*> live;
    live.reserve(sequence.size());
    jov::MemoryPool pool;
    for (auto _ : state) {
        for (const Op& op : sequence) {
            if (op.size != 0) {
                void* p = jov::pool_alloc(pool, op.size);
                std::memset(p, 0, 8);
                live.push_back(p);
            } else {
                jov::pool_free(pool, live[op.slot]);
                live[op.slot] = live.back();
                live.pop_back();
            }
        }
        jov::pool_release_all(pool);
        live.clear();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sequence.size()));
}
BENCHMARK(BM_PoolSmallRecords)->Arg(0)->Arg(8);

void BM_MallocSmallRecords(benchmark::State& state) {
    const std::vector<Op> sequence = make_ops(static_cast<std::uint32_t>(state.range(0)));
    std::vector<void*> live;
    live.reserve(sequence.size());
    for (auto _ : state) {
        for (const Op& op : sequence) {
            if (op.size != 0) {
                void* p = std::malloc(op.size);
                std::memset(p, 0, 8);
                live.push_back(p);
            } else {
                std::free(live[op.slot]);
                live[op.slot] = live.back();
                live.pop_back();
            }
        }
        for (void* p : live) std::free(p);
        live.clear();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sequence.size()));
}
BENCHMARK(BM_MallocSmallRecords)->Arg(0)->Arg(8);

// Console output as usual, keeping each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time_of(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* arg : {"0", "8"}) {
        const double pool = reporter.time_of(std::string("BM_PoolSmallRecords/") + arg);
        const double heap = reporter.time_of(std::string("BM_MallocSmallRecords/") + arg);
        if (pool > 0 && heap > 0) {
            std::printf("frees one in %s (0: none): pool time / malloc time = %.3f\n", arg,
                        pool / heap);
        }
    }
    benchmark::Shutdown();
    return 0;
}
