// Monte Carlo runs of 10^6 samples through the analysis entry.
//
// The model: ten continuous chance events, each with a value of its name drawn by the Monte
// Carlo library (ten families), and a payoff that sums the ten values. The padded model is the
// same with 5,000 values more that nothing reads. The loop does the same work by hand: it calls
// the library's ten entries (the same samplers, fed by the same uniform generator), each value's
// next block of samples from the block's own stream when its buffer runs out, as the engine
// draws them (engine/sample_blocks.h), and adds each sample's sum, weighted by 1/n, to the
// expected value.
//
// The engine runs on one worker here, as the loop does (bench_cores times it on several).
// The program times the three in turn each round (thread CPU time), and prints the engine's
// throughput as a ratio of the loop's, and the padded model's time over the plain model's
// (medians of the rounds). When Python's numpy is installed (scripts/install-deps installs it),
// a small numpy script draws the same ten distributions, vectorised, as many samples each, and
// sums them, once each round beside the engine; the engine's CPU time is printed as a ratio of
// numpy's (median of the rounds' ratios).
// It fails when the engine and the loop disagree on the expected value (each starts from the
// same random state and draws the same numbers), when the padded model's
// expected value is not the plain model's, or when numpy's mean is more than five standard
// errors from the engine's (the two would not draw the same distributions).
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "distlib/mocar/mocar.h"
#include "engine/analysis.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/run_context.h"
#include "engine/sample_blocks.h"
#include "engine/utility.h"
#include "engine/worker_pool.h"
#include "engine/user_library_engine.h"
#include "engine/value_symbols.h"
#include "lang/driver.h"
#include "lang/scanner.h"
#include "lang/settings.h"
#include "bench/montecarlo_model.h"

namespace {

using namespace jov;

// The samples of a run; the first argument, when given, sets another count.
int samples_per_run = 1000000;
constexpr int kUnusedValues = 5000;
constexpr int kRounds = 5;

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    if (n == 0) return 0.0;
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// numpy's vectorised draws of the same ten distributions: arguments samples and rounds; prints
// the thread CPU time of the last round (the first pays for fresh memory) and the mean of its
// sums.
constexpr char kNumpyScript[] = R"(import sys, time
import numpy as np
n, rounds = int(sys.argv[1]), int(sys.argv[2])
g = np.random.default_rng(20261216)
times, mean = [], 0.0
for r in range(rounds):
    t = time.thread_time()
    s = g.normal(10, 2, n)
    s += g.lognormal(0, 0.5, n)
    s += g.uniform(2, 5, n)
    s += g.exponential(1 / 2, n)           # rate 2
    s += g.triangular(0, 3, 10, n)         # min 0, mode 3, max 10
    s += 3 * g.weibull(2, n)               # shape 2, scale 3
    s += g.poisson(3, n)
    s += g.binomial(20, 0.3, n)
    s += g.geometric(0.3, n)               # trials to the first success, from 1
    s += 3 + g.negative_binomial(3, 0.4, n)  # trials to the third success, from 3
    mean = s.mean()
    times.append(time.thread_time() - t)
print("%.6f %.9f" % (times[-1], mean))
)";

struct NumpyFigures {
    bool ran = false;
    double seconds = 0.0;
    double mean = 0.0;
};

// Runs the script with the system's Python when it has numpy.
NumpyFigures run_numpy(int samples, int rounds) {
    NumpyFigures figures;
    char path[] = "/tmp/jov_bench_montecarlo_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return figures;
    const bool written =
        write(fd, kNumpyScript, sizeof kNumpyScript - 1) == static_cast<ssize_t>(sizeof kNumpyScript - 1);
    close(fd);
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        if (!written || figures.ran) break;
        const std::string command = std::string(python) + " " + path + " " +
                                    std::to_string(samples) + " " + std::to_string(rounds) +
                                    " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) continue;
        if (std::fscanf(pipe, "%lf %lf", &figures.seconds, &figures.mean) == 2) figures.ran = true;
        pclose(pipe);
    }
    unlink(path);
    return figures;
}

// The loop: the library's entries called directly, each value's samples drawn a block at a time
// from the block's own stream, and summed in the order the payoff reads the values.
class Loop {
public:
    Loop() {
        void* library = dlopen(JOV_MOCAR_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (!library) {
            std::fprintf(stderr, "the Monte Carlo library is not loaded\n");
            std::exit(1);
        }
        for (const bench::Draw& d : bench::kDraws) {
            entries_.push_back(reinterpret_cast<mocar_entry_fn>(dlsym(library, d.entry)));
            if (!entries_.back()) std::exit(1);
            arguments_.push_back(d.parameters);
            arguments_.back().push_back(0.0);  // the mean slot: draw a sample
        }
    }

    double run(RunContext& context, const std::int32_t* seed) {
        RunBinding binding(context);
        std::memcpy(context.library_random_state, seed, sizeof context.library_random_state);
        const double q = 1.0 / static_cast<double>(samples_per_run);
        const std::size_t n = entries_.size();
        std::vector<std::vector<double>> blocks(n, std::vector<double>(kSampleBlock));
        // Each value's blocks come from streams of their own, from the run's key.
        const std::uint64_t run_key = engine_random_key(context.library_random_state);
        std::vector<std::uint64_t> keys;
        for (std::size_t k = 0; k < n; ++k)
            keys.push_back(sample_stream_key(run_key, "X" + std::to_string(k + 1), 0));
        double ev = 0.0;
        for (int s = 0; s < samples_per_run; ++s) {
            const int at = s % kSampleBlock;
            if (at == 0) {
                for (std::size_t k = 0; k < n; ++k) {
                    seed_random_stream(context.library_random_state,
                                       sample_block_seed(keys[k], static_cast<std::uint64_t>(s / kSampleBlock)));
                    for (double& x : blocks[k])
                        x = entries_[k](2, arguments_[k].data(),
                                        static_cast<int>(arguments_[k].size()));
                }
            }
            double total = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                const double x = blocks[k][at];
                total = k ? total + x : x;
            }
            ev += total * q;
        }
        return ev;
    }

private:
    std::vector<mocar_entry_fn> entries_;
    std::vector<std::vector<double>> arguments_;
};

}  // namespace

int main(int argc, char** argv) {
    error_state.log_mode = 0;
    if (argc > 1) samples_per_run = std::max(1, std::atoi(argv[1]));
    bench::install_monte_carlo_engine(JOV_MOCAR_PATH);
    // Thread CPU time is compared: the engine draws its blocks on the calling thread alone
    // (bench_cores times the workers).
    set_worker_count(1);

    bench::MonteCarlo plain(bench::program(0), samples_per_run);
    bench::MonteCarlo padded(bench::program(kUnusedValues), samples_per_run);
    Loop loop;
    std::int32_t seed[kRandomStateWords] = {-20261216};

    std::vector<double> loop_ratios, padding_ratios, plain_times, padded_times, loop_times;
    std::vector<double> numpy_ratios, numpy_times;
    NumpyFigures numpy;
    double ev_plain = 0, ev_padded = 0, ev_loop = 0;
    for (int round = 0; round < kRounds; ++round) {
        double start = thread_seconds();
        ev_plain = plain.run(seed);
        const double engine = thread_seconds() - start;
        start = thread_seconds();
        ev_padded = padded.run(seed);
        const double engine_padded = thread_seconds() - start;
        start = thread_seconds();
        ev_loop = loop.run(plain.context, seed);
        const double by_hand = thread_seconds() - start;
        plain_times.push_back(engine);
        padded_times.push_back(engine_padded);
        loop_times.push_back(by_hand);
        loop_ratios.push_back(by_hand / engine);
        padding_ratios.push_back(engine_padded / engine);
        // numpy in its own process, between the engine's rounds.
        numpy = run_numpy(samples_per_run, 2);
        if (numpy.ran) {
            numpy_times.push_back(numpy.seconds);
            numpy_ratios.push_back(engine / numpy.seconds);
        }
    }
    std::printf("Monte Carlo, %d samples of 10 distributions summed: engine %.3f s, padded with "
                "%d unused values %.3f s, hand loop %.3f s (medians of %d rounds)\n",
                samples_per_run, median(plain_times), kUnusedValues, median(padded_times),
                median(loop_times), kRounds);
    if (!numpy_ratios.empty()) {
        std::printf("engine CPU: %.2fx numpy's vectorised draws of the same distributions "
                    "(numpy %.3f s; median of %zu rounds; lowest %.2fx, highest %.2fx; goal "
                    "<= 3x)\n",
                    median(numpy_ratios), median(numpy_times), numpy_ratios.size(),
                    *std::min_element(numpy_ratios.begin(), numpy_ratios.end()),
                    *std::max_element(numpy_ratios.begin(), numpy_ratios.end()));
    } else {
        std::printf("engine CPU against numpy: not measured (no python3 with numpy; "
                    "scripts/install-deps installs python3-numpy)\n");
    }
    std::printf("engine throughput: %.3fx the hand loop's (median of %d rounds; lowest %.3fx, "
                "highest %.3fx; goal >= 0.5x)\n",
                median(loop_ratios), kRounds,
                *std::min_element(loop_ratios.begin(), loop_ratios.end()),
                *std::max_element(loop_ratios.begin(), loop_ratios.end()));
    std::printf("padded model: %.3fx the plain model's time (median of %d rounds; lowest %.3fx, "
                "highest %.3fx; goal <= 1.10x)\n",
                median(padding_ratios), kRounds,
                *std::min_element(padding_ratios.begin(), padding_ratios.end()),
                *std::max_element(padding_ratios.begin(), padding_ratios.end()));
    std::printf("EV %.12f (engine) %.12f (padded) %.12f (loop)\n", ev_plain, ev_padded, ev_loop);
    int status = 0;
    if (ev_plain != ev_padded) {
        std::printf("  the plain and padded models disagree\n");
        status = 1;
    }
    if (std::fabs(ev_plain - ev_loop) > 1e-9 * std::fabs(ev_loop)) {
        std::printf("  the engine and the loop disagree\n");
        status = 1;
    }
    // The sum of the ten values has a standard deviation of 6.2.
    const double standard_error = 6.2 / std::sqrt(static_cast<double>(samples_per_run));
    if (numpy.ran) {
        std::printf("mean %.6f (numpy)\n", numpy.mean);
        if (std::fabs(numpy.mean - ev_plain) > 5 * std::sqrt(2.0) * standard_error) {
            std::printf("  numpy's mean is not the engine's: not the same distributions\n");
            status = 1;
        }
    }
    return status;
}
