// Reading and converting the policy data a decision analysis recorded in its run context's
// policy store (the stream engine/subtree_reuse.h lays out).
//
// The readers follow the compiled sequence in the order the rollback wrote it, one record at a
// time, and check every record and every position in a record against the recorded data; a
// stream that does not fit gives "Invalid file format." and nothing is read past its end.
// A branch is left by the position past its subtree that its record holds, so a branch that is
// not followed is skipped whole. Chance steps are read as the run wrote them: a "dont" lottery or
// an averaged step as one record per group, a step held at its event's chosen state (fixed mark)
// as the one record of that state; the data is therefore read while the steps still carry the
// marks of the run that wrote it. GUI thread only.
#pragma once

#include <vector>

namespace jov {

struct RunContext;
struct Event;
struct CompiledModel;
struct PolicyDataStore;

// Which values pick a decision's optimal alternative.
enum class PolicyValueSet { kExpectedValue, kCertainEquivalent };

inline constexpr char kPolicyTieWarning[] =
    "A decision has two or more alternatives that qualify as optimal.  The policy summary and "
    "policy-dependent probabilities may not be accurate.";

// The tree levels a run must record so that every decision step and every set step of a
// decision lies inside the policy data (0 for a model without decisions).
int policy_depth_for_decisions(CompiledModel& model);
// The tree levels a run must record so that the decision steps of the first `levels` levels of
// nested decisions (and the set steps of decisions among them) lie inside the policy data; 0
// for `levels` 0.
int policy_depth_for_decision_levels(CompiledModel& model, int levels);

// The probability with which the policy of the context's last run, recorded to the rollback's
// policy depth, takes each state of `target`: for every path the policy follows (the first
// optimal alternative of each decision; every chance branch of non-zero probability), the path's
// probability is credited to the state the target takes on it. Writes the line
// "   name: state: p   ...   (does not occur): r\r\n" (percentages and decimals of the number
// display) and returns the array. A target below the recorded levels raises error 19, a target
// of a "dont" or held chance step error 72; in a sensitivity run both end the walk quietly and
// the array is returned as far as it was filled, unlogged. The first tie of two optimal
// alternatives gives kPolicyTieWarning (to the session log in a sensitivity run; nothing in
// batch mode).
std::vector<double> policy_state_probabilities(RunContext& context, const Event& target,
                                               PolicyValueSet set, bool sensitivity_run);

// The policy of the last run per decision (the decision events in event-list order): "EV:\r\n"
// and each decision's line under the expected-value policy, then with `with_ce` "CE:\r\n" and
// the lines under the certain-equivalent policy.
struct RunPolicy {
    std::vector<std::vector<double>> ev;
    std::vector<std::vector<double>> ce;  // empty without `with_ce`
};
RunPolicy report_run_policy(RunContext& context, bool with_ce, bool sensitivity_run);

// While it lives, the runs of a driver record their policy data into the context's own store:
// the store in use is the own one, emptied before each run (`fresh`) and released when the scope
// ends, when the store in use is the one before again.
class OwnPolicyStore {
public:
    explicit OwnPolicyStore(RunContext& context);
    ~OwnPolicyStore();
    OwnPolicyStore(const OwnPolicyStore&) = delete;
    OwnPolicyStore& operator=(const OwnPolicyStore&) = delete;
    void fresh();

private:
    RunContext& context_;
    PolicyDataStore* saved_;
};

// Replaces every expected utility of the recorded data by its certain equivalent under the
// utility step in force where it was recorded: the node records' and branch records' utility
// values and, with more than one objective, the objectives' utility values of the first node
// record and of every branch record. Starts at the main sequence with the store rewound.
void convert_policy_data_to_ce(RunContext& context);

// Converts once per run: only for a model with a utility function whose store holds data not
// yet converted, and marks the store converted. Returns whether it converted.
bool convert_policy_data_once(RunContext& context);

}  // namespace jov
