// Samples per second of each sampler of the Monte Carlo library, over 10 million draws each.
// The library is loaded from its build folder and given a callback table whose uniform
// numbers come from a small fast generator, so that the figures measure the samplers.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "distlib/mocar/mocar.h"

namespace {

constexpr std::int64_t kDraws = 10'000'000;

std::uint64_t state = 0x9E3779B97F4A7C15ull;

extern "C" double bench_uniform() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
}
extern "C" void bench_raise(const char* text) {
    std::fprintf(stderr, "sampling library error: %s\n", text);
    std::abort();
}
extern "C" void bench_nothing() {}

void* library() {
    static void* handle = [] {
        void* h = dlopen(JOV_MOCAR_PATH, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            std::fprintf(stderr, "%s\n", dlerror());
            std::abort();
        }
        static mocar_callback table[MOCAR_CALLBACK_COUNT];
        for (auto& slot : table) slot = reinterpret_cast<mocar_callback>(&bench_nothing);
        table[MOCAR_CALLBACK_RAISE] = reinterpret_cast<mocar_callback>(&bench_raise);
        table[MOCAR_CALLBACK_UNIFORM] = reinterpret_cast<mocar_callback>(&bench_uniform);
        reinterpret_cast<mocar_load_fn>(dlsym(h, "LOAD"))(3, table, MOCAR_CALLBACK_COUNT, 0x90000);
        return h;
    }();
    return handle;
}

void sample(benchmark::State& bench, const char* entry, std::vector<double> values) {
    auto f = reinterpret_cast<mocar_entry_fn>(dlsym(library(), entry));
    values.push_back(0.0);  // mean slot: draw a sample
    const int slots = static_cast<int>(values.size());
    for (auto _ : bench) benchmark::DoNotOptimize(f(2, values.data(), slots));
    bench.SetItemsProcessed(bench.iterations());
}

#define SAMPLER(name, entry, ...)                                       \
    void name(benchmark::State& s) { sample(s, entry, {__VA_ARGS__}); } \
    BENCHMARK(name)->Iterations(kDraws)

SAMPLER(Normal, "NORMAL", 10, 2);
SAMPLER(Lognormal, "LOGNORMAL", 0, 0.5);
SAMPLER(Geometric, "GEOMETRIC", 0.3);
SAMPLER(Binomial, "BINOMIAL", 20, 0.3);
SAMPLER(Poisson, "POISSON", 3);
SAMPLER(PoissonLargeMean, "POISSON", 1000);
SAMPLER(Pascal, "XPASCAL", 3, 0.4);
SAMPLER(NegativeBinomial, "NEGATIVEBINOMIAL", 3, 0.4);
SAMPLER(Uniform, "UNIFORM", 2, 5);
SAMPLER(Exponential, "EXPONENTIAL", 2);
SAMPLER(Weibull, "WEIBULL", 2, 3);
SAMPLER(Triangular, "TRIANGULAR", 0, 10, 3);

}  // namespace

BENCHMARK_MAIN();
