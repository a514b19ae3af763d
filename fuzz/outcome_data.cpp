// Feeds arbitrary bytes as an outcome data file: layout detection, the events and states, the
// observations and, when they read, the tables of a chain of up to three tests. A read ends
// with its result or a message; the estimation may only refuse tables too large to hold. Any
// other exception, or a state index outside its event, is a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "nodedef/estimation.h"
#include "nodedef/outcome_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jov;
    OutcomeLines lines;
    lines.SetText(std::string(reinterpret_cast<const char*>(data), size));
    OutcomeData d;
    d.format = read_outcome_file_header(lines, d.observation_count, d.event_count);
    if (d.format == kOutcomeFormatError) return 0;
    if (!read_outcome_events(lines, d).empty()) return 0;
    if (!read_outcome_observations(lines, d).empty()) return 0;
    for (int r = 0; r < d.observation_count; ++r)
        for (int e = 0; e < d.event_count; ++e)
            if (d.State(r, e) < 0 || d.State(r, e) >= d.state_counts[static_cast<std::size_t>(e)]) std::abort();
    std::vector<int> tests;
    for (int e = 0; e + 1 < d.event_count && e < 3; ++e) tests.push_back(e);
    std::vector<double> probabilities;
    try {
        const double information = estimate_node_tables(d, chain_parents(d.event_count, tests), probabilities);
        if (!(information >= -1e-9 && information <= 1 + 1e-9)) std::abort();
    } catch (const std::length_error&) {
    }
    return 0;
}
