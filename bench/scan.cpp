// Scanning alone: the tokens of a program text of the shape the compile benchmark compiles
// (value definitions that read the value before them, event declarations, series and a
// sequence), read from a text capture as a compile reads them, with nothing parsed. The counters
// report the tokens of one scan and the time per token.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "lang/scanner.h"

namespace {

using namespace jov;

constexpr int kValues = 20000;
constexpr int kEvents = 200;
constexpr int kSeries = 10;

std::string program_text() {
    std::string p;
    for (int i = 0; i < kEvents; ++i) {
        const std::string n = std::to_string(i);
        p += "chance E" + n + ".{x" + n + ", y" + n + ", z" + n + "} = {0.2, 0.3};\n";
    }
    p += "value V0 = 1;\n";
    for (int i = 1; i < kValues; ++i) {
        const std::string n = std::to_string(i);
        if (i % 10 == 0)
            p += "value V" + n + " given E" + std::to_string(i % kEvents) + " = V" +
                 std::to_string(i - 1) + ", " + n + ", 0;\n";
        else
            p += "value V" + n + " = V" + std::to_string(i - 1) + " * 0.5 + " + n + ";\n";
    }
    for (int j = 0; j < kSeries; ++j) {
        const std::string n = std::to_string(j);
        p += "series S" + n + " = from 1: " + n + ", from 2 to 1000: S" + n +
             "[$-1] * 1.01 + V" + std::to_string(j * 7) + "; /* growth */\n";
    }
    p += "sequence:\n  decide on T0 then gamble on T1 then get Total // the end\n";
    return p;
}

void BM_ScanProgramText(benchmark::State& state) {
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    const std::string text = program_text();
    Scanner& s = scanner_globals.the_scanner;
    scanner_construct(s);
    scanner_globals.source_path = "scan";
    std::int64_t tokens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        text_capture_begin(0x100000, 0x100000);
        text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        state.ResumeTiming();
        scan_open(s);
        tokens = 0;
        while (scan_next_token(s) != kTokenEnd) ++tokens;
        scan_close(s);
        state.PauseTiming();
        while (text_sink.text_capture_count != 0) text_capture_end();
        state.ResumeTiming();
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["s_per_token"] = benchmark::Counter(
        static_cast<double>(tokens),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanProgramText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
