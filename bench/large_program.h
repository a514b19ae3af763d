// The program text of the compile benchmark: 20,000 values, 200 events, 10 series of 1,000
// elements that read their previous element, and a six-level decision tree; `scale` multiplies
// the values and the series. The dump test of the compiler compiles it too.
#pragma once

#include <string>

namespace jov::bench {

inline constexpr int kValues = 20000;
inline constexpr int kEvents = 200;
inline constexpr int kTreeLevels = 6;
inline constexpr int kSeries = 10;
inline constexpr int kSeriesLength = 1000;

// The program of the given scale.
inline std::string large_program(int scale) {
    const int values = kValues * scale;
    const int series = kSeries * scale;
    std::string p;
    p.reserve(2 << 20);
    // The tree's events alternate decisions and chance events.
    for (int i = 0; i < kTreeLevels; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0)
            p += "decision T" + n + ".{a" + n + ", b" + n + "};\n";
        else
            p += "chance T" + n + ".{a" + n + ", b" + n + "} = {0.4};\n";
    }
    for (int i = kTreeLevels; i < kEvents; ++i) {
        const std::string n = std::to_string(i);
        p += "chance E" + n + ".{x" + n + ", y" + n + ", z" + n + "} = {0.2, 0.3};\n";
    }
    // A chain of plain values; every tenth value depends on an event that is
    // not in the tree and stays off the chain that the payoff reads.
    p += "value V0 = 1;\n";
    int last_plain = 0;
    for (int i = 1; i < values; ++i) {
        const std::string n = std::to_string(i);
        const std::string previous = "V" + std::to_string(last_plain);
        if (i % 10 == 0) {
            const std::string e = std::to_string(kTreeLevels + i % (kEvents - kTreeLevels));
            p += "value V" + n + " given E" + e + " = " + previous + ", " + n + ", 0;\n";
        } else {
            p += "value V" + n + " = " + previous + " * 0.5 + " + n + ";\n";
            last_plain = i;
        }
    }
    for (int j = 0; j < series; ++j) {
        const std::string n = std::to_string(j);
        p += "series S" + n + " = from 1: " + n + ", from 2 to " + std::to_string(kSeriesLength) +
             ": S" + n + "[$-1] * 1.01 + V" + std::to_string(j * 7) + ";\n";
    }
    p += "value Payoff given T0, T1, T2, T3, T4, T5 = ";
    for (int i = 0; i < (1 << kTreeLevels); ++i) {
        if (i) p += ", ";
        p += std::to_string(i);
    }
    p += ";\nvalue Total = Payoff + V" + std::to_string(values - 1) + " + S9[" +
         std::to_string(kSeriesLength) + "];\n";
    p += "sequence:\n  decide on T0 then gamble on T1 then decide on T2 then gamble on T3\n"
         "  then decide on T4 then gamble on T5 then get Total\n";
    return p;
}

}  // namespace jov::bench
