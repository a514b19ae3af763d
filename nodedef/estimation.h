// Probability tables of discrete events estimated from observations, and the choice of the
// tests of a target event: the events whose states best explain the target's state, measured by
// the share of the target's Gini impurity that the tests' configurations explain.
#pragma once

#include <cstdint>
#include <vector>

#include "nodedef/outcome_data.h"

namespace jov {

// The most table entries (all events together) one estimation holds; more raise
// std::length_error.
inline constexpr std::size_t kMaxEstimationEntries = std::size_t{1} << 25;
// The automatic search stops once the target's table is larger than this.
inline constexpr long long kMaxAutomaticTargetTable = 1048576;
// The most tests the automatic search adds.
inline constexpr int kMaxAutomaticTests = 10;

// parents[i]: the events that condition event i, the most recently added first (so the first
// varies next fastest after i's own state in i's table).
using EventParents = std::vector<std::vector<int>>;

// The parents of a chain of tests: each test conditioned on every test before it, the target
// (the last event) on all of them.
EventParents chain_parents(int event_count, const std::vector<int>& tests);

// Lays out the tables, counts the observations into them and turns each row into relative
// frequencies (a row without observations is uniform). Stores the layout, the target's
// predicted share and the information in `data` and returns the information.
double estimate_node_tables(OutcomeData& data, const EventParents& parents, std::vector<double>& probabilities);

// The estimated probability of one configuration (a state per event, -1 for events not in it):
// the product over the configured non-target events of their table entry given their own
// configured parents.
double configuration_weight(const OutcomeData& data, const std::vector<double>& probabilities,
                            const std::vector<int>& configuration);

// One step of steepest ascent: the non-target event, not yet among the tests, whose addition
// gives the most information (-1 when there is none), with that information.
int search_tests_steepest_ascent(OutcomeData& data, const std::vector<int>& tests, double& best_information);

// The set of exactly `count` non-target events with the most information, in file order.
std::vector<int> search_tests_exhaustive(OutcomeData& data, int count, double& best_information);

// One test added by the steepest ascent, with the information after it.
struct AddedTest {
    int event;
    double information;
};
// Steepest ascent to `count` tests, or, for count -2, until the automatic stop rules hold.
std::vector<AddedTest> choose_tests_steepest(OutcomeData& data, int count);

}  // namespace jov
