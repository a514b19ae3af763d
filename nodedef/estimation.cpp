/*
 * Fills every event's probability table from observed counts and searches for the events that best
 * explain the last event, the target. A trial set of tests becomes a parent list, which is laid
 * out as tables, counted, normalized and scored, and the two searches compare those scores. They
 * share one OutcomeData as working storage: each estimate overwrites its layout, predicted share
 * and information, so after a search it describes the last trial, which need not be the best. The
 * configuration weight reads that layout too, so the probabilities passed to it must come from the
 * latest estimate.
 */
#include "nodedef/estimation.h"

#include <algorithm>
#include <stdexcept>

namespace jov {

namespace {

std::size_t at(int row, int column, int width) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(column);
}

// Offsets, sizes and strides of every event's table.
void layout_tables(OutcomeData& data, const EventParents& parents) {
    const int n = data.event_count;
    data.strides.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0);
    data.table_sizes.assign(static_cast<std::size_t>(n), 0);
    data.table_offsets.assign(static_cast<std::size_t>(n) + 1, 0);
    long long total = 0;
    // The event's own state varies fastest, then its parents in list order. An event of 2 states
    // with parents of 3 and 2 states gets the strides 1, 2 and 6 and a table of 12 entries. The
    // stride stays 0 for an event that is not a parent, and later code relies on that to tell
    // parents apart.
    for (int i = 0; i < n; ++i) {
        data.strides[at(i, i, n)] = 1;
        long long h = data.state_counts[static_cast<std::size_t>(i)];
        for (int p : parents[static_cast<std::size_t>(i)]) {
            data.strides[at(i, p, n)] = static_cast<int>(h);
            h *= data.state_counts[static_cast<std::size_t>(p)];
            // Checked after each factor, so that the product is still small when the next one
            // multiplies it and when it is narrowed to int.
            if (h > static_cast<long long>(kMaxEstimationEntries)) throw std::length_error("table too large");
        }
        data.table_sizes[static_cast<std::size_t>(i)] = static_cast<int>(h);
        data.table_offsets[static_cast<std::size_t>(i)] = static_cast<int>(total);
        total += h;
        if (total > static_cast<long long>(kMaxEstimationEntries)) throw std::length_error("tables too large");
    }
    data.table_offsets[static_cast<std::size_t>(n)] = static_cast<int>(total);
}

// The share of observations whose events stand in the configured states.
double observed_frequency(const OutcomeData& data, const std::vector<int>& configuration) {
    int matches = 0;
    for (int r = 0; r < data.observation_count; ++r) {
        bool match = true;
        for (int e = 0; e < data.event_count && match; ++e) {
            const int c = configuration[static_cast<std::size_t>(e)];
            // A negative entry leaves the event free, so any observed state matches it.
            match = c < 0 || data.State(r, e) == c;
        }
        matches += match ? 1 : 0;
    }
    return data.observation_count > 0 ? static_cast<double>(matches) / data.observation_count : 0.0;
}

double information_of(OutcomeData& data, const std::vector<int>& tests) {
    // The tables are thrown away; only the score counts here. The layout stored in the data is
    // replaced all the same.
    std::vector<double> probabilities;
    return estimate_node_tables(data, chain_parents(data.event_count, tests), probabilities);
}

// Better when greater, or while the best is still 0.
bool improves(double candidate, double best) { return candidate > best || best == 0; }

}  // namespace

EventParents chain_parents(int event_count, const std::vector<int>& tests) {
    EventParents parents(static_cast<std::size_t>(event_count));
    // Walks back from the newest earlier test to the oldest. Tests {4, 1, 3} give event 1 the
    // parent 4, event 3 the parents {1, 4} and the target {3, 1, 4}. The tests must not contain
    // the target itself, or it would become its own parent.
    for (std::size_t i = 0; i < tests.size(); ++i)
        for (std::size_t j = i; j-- > 0;) parents[static_cast<std::size_t>(tests[i])].push_back(tests[j]);
    auto& target = parents[static_cast<std::size_t>(event_count - 1)];
    for (std::size_t j = tests.size(); j-- > 0;) target.push_back(tests[j]);
    return parents;
}

double estimate_node_tables(OutcomeData& data, const EventParents& parents, std::vector<double>& probabilities) {
    const int n = data.event_count;
    layout_tables(data, parents);
    const std::size_t total = static_cast<std::size_t>(data.table_offsets[static_cast<std::size_t>(n)]);
    std::vector<double> counts(total, 0.0);
    for (int r = 0; r < data.observation_count; ++r) {
        for (int i = 0; i < n; ++i) {
            std::size_t index = static_cast<std::size_t>(data.table_offsets[static_cast<std::size_t>(i)]);
            // Events that are not parents have stride 0 and add nothing, so one loop over all
            // events finds the entry. The states are not range-checked here: one beyond its
            // event's state count would land in another row or table.
            for (int e = 0; e < n; ++e)
                index += static_cast<std::size_t>(data.strides[at(i, e, n)]) *
                         static_cast<std::size_t>(data.State(r, e));
            counts[index] += 1.0;
        }
    }
    probabilities.assign(total, 0.0);
    for (int i = 0; i < n; ++i) {
        const int k = data.state_counts[static_cast<std::size_t>(i)];
        const std::size_t begin = static_cast<std::size_t>(data.table_offsets[static_cast<std::size_t>(i)]);
        const std::size_t end = begin + static_cast<std::size_t>(data.table_sizes[static_cast<std::size_t>(i)]);
        for (std::size_t row = begin; row < end; row += static_cast<std::size_t>(k)) {
            double sum = 0;
            for (int s = 0; s < k; ++s) sum += counts[row + static_cast<std::size_t>(s)];
            // Without observations the row has no frequencies to form, so each of the k states
            // gets 1/k and the row still sums to 1.
            for (int s = 0; s < k; ++s)
                probabilities[row + static_cast<std::size_t>(s)] =
                    sum > 0 ? counts[row + static_cast<std::size_t>(s)] / sum : 1.0 / k;
        }
    }

    const int t = n - 1;
    const int k = data.state_counts[static_cast<std::size_t>(t)];
    const std::size_t base = static_cast<std::size_t>(data.table_offsets[static_cast<std::size_t>(t)]);
    const auto& target_parents = parents[static_cast<std::size_t>(t)];
    data.predicted = 0;
    data.information = 0;
    // With no parents the table is a single row, so the best prediction is the most frequent state
    // and nothing is explained.
    if (target_parents.empty()) {
        for (int s = 0; s < k; ++s) data.predicted = std::max(data.predicted, probabilities[base + static_cast<std::size_t>(s)]);
        return 0;
    }
    double residual = 0;
    std::vector<int> configuration(static_cast<std::size_t>(n), -1);
    const int rows = data.table_sizes[static_cast<std::size_t>(t)] / k;
    for (int c = 0; c < rows; ++c) {
        // Splits the row number into parent states, the first parent varying fastest as in the
        // layout. With parents of 3 and 2 states, row 4 means state 4 % 3 = 1 of the first and (4
        // / 3) % 2 = 1 of the second.
        long long h = 1;
        for (int p : target_parents) {
            const int kp = data.state_counts[static_cast<std::size_t>(p)];
            configuration[static_cast<std::size_t>(p)] = static_cast<int>((c / h) % kp);
            h *= kp;
        }
        const double w = configuration_weight(data, probabilities, configuration);
        const std::size_t row = base + static_cast<std::size_t>(c) * static_cast<std::size_t>(k);
        double largest = 0, squares = 0;
        for (int s = 0; s < k; ++s) {
            const double v = probabilities[row + static_cast<std::size_t>(s)];
            largest = std::max(largest, v);
            // Measures how far this row moves the target away from its overall distribution. For a
            // marginal of (0.5, 0.5) and a test that splits it into rows (1, 0) and (0, 1) of
            // weight 0.5, each row gives 0.5, the residual is 0.5, and dividing by the impurity
            // 0.5 gives information 1. The marginal and the impurity are only read here, so the
            // data must hold them beforehand.
            const double d = v - data.target_marginal[static_cast<std::size_t>(s)];
            squares += d * d;
        }
        data.predicted += w * largest;
        residual += w * squares;
    }
    // A target of one state has nothing to explain.
    data.information = data.baseline_impurity > 0 ? residual / data.baseline_impurity : 0.0;
    return data.information;
}

double configuration_weight(const OutcomeData& data, const std::vector<double>& probabilities,
                            const std::vector<int>& configuration) {
    const int n = data.event_count;
    double weight = 1.0;
    // Multiplies one table entry per configured event. In a chain every parent of a test is itself
    // a test and so configured, which makes the product complete; other parent structures can
    // reach the fallback below.
    for (int i = 0; i < n - 1; ++i) {
        const int state = configuration[static_cast<std::size_t>(i)];
        if (state < 0) continue;
        std::size_t index = static_cast<std::size_t>(data.table_offsets[static_cast<std::size_t>(i)]) +
                            static_cast<std::size_t>(state);
        for (int p = 0; p < n; ++p) {
            const int stride = data.strides[at(i, p, n)];
            if (p == i || stride == 0) continue;
            const int parent_state = configuration[static_cast<std::size_t>(p)];
            // A parent outside the configuration: the product is not defined, the observed
            // share of the configuration stands in for it.
            if (parent_state < 0) return observed_frequency(data, configuration);
            index += static_cast<std::size_t>(stride) * static_cast<std::size_t>(parent_state);
        }
        weight *= probabilities[index];
    }
    return weight;
}

int search_tests_steepest_ascent(OutcomeData& data, const std::vector<int>& tests, double& best_information) {
    best_information = 0;
    int best = -1;
    for (int e = 0; e < data.event_count - 1; ++e) {
        if (std::find(tests.begin(), tests.end(), e) != tests.end()) continue;
        std::vector<int> trial = tests;
        trial.push_back(e);
        const double information = information_of(data, trial);
        // While the best is still 0 every candidate is taken, so an event is returned even if none
        // explains anything; among such events the last one wins. Later ties keep the earlier
        // event.
        if (improves(information, best_information)) {
            best_information = information;
            best = e;
        }
    }
    return best;
}

std::vector<int> search_tests_exhaustive(OutcomeData& data, int count, double& best_information) {
    const int bits = data.event_count - 1;
    best_information = 0;
    std::vector<int> best;
    if (count < 0 || count > bits) return best;
    // Up to 62 bits, the shifts and the step to the next mask stay within 64 bits.
    if (bits > 62) throw std::length_error("too many events for an exhaustive search");
    const std::uint64_t limit = std::uint64_t{1} << bits;
    // Starts with the lowest bits set, for example 0b0011 for two tests, the smallest mask of that
    // size.
    std::uint64_t mask = count == 0 ? 0 : (std::uint64_t{1} << count) - 1;
    while (mask < limit) {
        std::vector<int> trial;
        for (int e = 0; e < bits; ++e)
            if (mask & (std::uint64_t{1} << e)) trial.push_back(e);
        const double information = information_of(data, trial);
        if (improves(information, best_information)) {
            best_information = information;
            best = trial;
        }
        // The empty set is the only mask of size 0, and the step below would divide by zero for
        // it.
        if (mask == 0) break;
        // The next larger mask with as many bits set.
        const std::uint64_t low = mask & (~mask + 1);
        // From 0b0110, low is 0b0010 and ripple 0b1000; the differing bits 0b1110, shifted by two
        // and divided by low, leave 0b0001, so the next mask is 0b1001.
        const std::uint64_t ripple = mask + low;
        mask = ripple | (((mask ^ ripple) >> 2) / low);
    }
    return best;
}

std::vector<AddedTest> choose_tests_steepest(OutcomeData& data, int count) {
    const bool automatic = count == -2;
    std::vector<AddedTest> added;
    std::vector<int> tests;
    double previous = 0;
    for (int i = 0; automatic || i < count; ++i) {
        double s = 0;
        const int e = search_tests_steepest_ascent(data, tests, s);
        // Every non-target event is already a test, so a larger count ends here with fewer tests
        // than asked for.
        if (e < 0) break;
        tests.push_back(e);
        added.push_back({e, s});
        if (automatic) {
            long long target_table = data.state_counts[static_cast<std::size_t>(data.event_count - 1)];
            for (int t : tests) target_table *= data.state_counts[static_cast<std::size_t>(t)];
            // Tested after the addition, so the test that triggers a stop stays in the result. A
            // rise from 0.76 to 0.77 stops, being above 0.75 with a gain below 0.02. With 7 events
            // the limit is 6 / 2 = 3, so the fourth test is the last.
            if (s >= 0.9 || (s >= 0.75 && s - previous < 0.02) || i + 1 > (data.event_count - 1) / 2 ||
                i + 1 >= kMaxAutomaticTests || target_table > kMaxAutomaticTargetTable)
                break;
        }
        previous = s;
    }
    return added;
}

}  // namespace jov
