// The program of the fault-tree compile benchmark: `events` basic events under gates of ten
// inputs, level over level up to one top gate, every hundredth gate over the events also taking
// the first event of the gate after it. Written as fault-tree binaries and "or" gates, or as the
// same structure of plain values and sums. The dump test of the compiler compiles it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace jov::bench {

inline constexpr int kFaultTreeFanIn = 10;

// The program of `events` basic events; `binary` writes events and gates as fault-tree binaries
// and "or" gates, else as values and sums.
inline std::string fault_tree_program(int events, bool binary) {
    std::string p;
    p.reserve(static_cast<std::size_t>(events) * 40);
    const std::string kind = binary ? "binary " : "value ";
    std::vector<std::string> level;
    for (int i = 0; i < events; ++i) {
        level.push_back("E" + std::to_string(i));
        p += kind + level.back() + " = 0.001;\n";
    }
    int gate = 0;
    while (level.size() > 1) {
        std::vector<std::string> next;
        for (std::size_t i = 0; i < level.size(); i += kFaultTreeFanIn) {
            const std::string name = "G" + std::to_string(gate++);
            std::vector<std::string> inputs(level.begin() + static_cast<std::ptrdiff_t>(i),
                                            level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), i + kFaultTreeFanIn)));
            // Every hundredth gate over the events also takes the first event of the gate after it.
            const bool over_events = level[0] == "E0";
            if (over_events && i % (100 * kFaultTreeFanIn) == 0 && i + kFaultTreeFanIn < level.size())
                inputs.push_back(level[i + kFaultTreeFanIn]);
            p += kind + name + " = " + (binary ? "or(" : "(");
            for (std::size_t k = 0; k < inputs.size(); ++k) p += (k ? (binary ? ", " : " + ") : "") + inputs[k];
            p += ");\n";
            next.push_back(name);
        }
        level = std::move(next);
    }
    p += "value Top = " + level[0] + ";\nsequence:\n  get Top\n";
    return p;
}

}  // namespace jov::bench
