// The analysis entry: one decision analysis of the compiled model of a run context.
//
// Every kind of run (the batch driver, the desktop program's commands, the automation server)
// describes what it wants in an AnalysisRequest and calls run_analysis_request, which owns the
// engine's call sequence: the run's settings in the rollback state, the risk-profile collector,
// the run-in-progress flag, the policy store, the rollback arrays, node preparation, the user
// libraries' BEGIN_ANALYSIS and END_ANALYSIS, the events' defaults, roll_back_tree and the clean
// up. Guards restore the run's flags on every way out, so a failed or cancelled run leaves the
// context ready for the next one: not running, no endpoint hook, no node of interest, no
// endpoint playback, every event at its default and the results released (the error path has
// already sent RESET to the libraries).
//
// The run returns its results in an AnalysisResult: the expected value, the certain equivalent
// and handles to the risk-profile data and the policy data the run left in the context. What
// belongs to documents (deleting old results, the summary, the risk profiles, the session-log
// lines) stays with the caller, which reports from the result after the run returns; only the
// lines that must bracket the rollback itself come through the request's steps. GUI thread only.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace jov {

struct RunContext;
struct DistributionCollector;
struct PolicyDataStore;
struct SequenceNode;

// How the tree is evaluated.
enum class AnalysisMethod {
    kFullEnumeration,     // every path, nothing reused
    kFastSequence,        // subtree results reused until a branch above marks them stale
    kDiscreteSimulation,  // discrete tree simulation
    kMonteCarlo,          // Monte Carlo simulation
};

// "Full tree enumeration", "Fast sequence evaluation", "Discrete tree simulation",
// "Monte Carlo simulation".
const char* analysis_method_name(AnalysisMethod method);

// The policy depth the compile set (every level of the tree).
inline constexpr int kPolicyDepthOfModel = -1;

// What the run produces besides its expected value and certain equivalent.
struct AnalysisOutputs {
    // Collect the distribution of the objective for risk profiles, at the run context's
    // distribution intervals (none while those are 0).
    bool risk_profile = false;
    // With risk_profile and no distribution intervals, a Monte Carlo run keeps every sample of
    // the objective (value and weight) for its profile instead.
    bool all_samples = false;
    bool record_policy = false;              // write the policy data of the run
    int policy_depth = kPolicyDepthOfModel;  // tree levels whose policy data is kept; 0 none
    bool policy_outputs_suppressed = false;  // the policy outputs of the run are not made
    int tree_display_levels = 0;             // tree levels printed while rolling back
    bool show_progress = true;               // the run status shows the paths done
};

// Where the caller's own steps come in the sequence; each may be empty.
struct AnalysisSteps {
    // Marks the steps the rollback evaluates again; empty: every step, and the results the run
    // leaves in the steps count as out of date for a later run that marks only changed steps.
    std::function<void()> mark_steps;
    // Everything is prepared and the events are at their defaults; the rollback is next.
    std::function<void()> rollback_starting;
    // The rollback ended after `seconds`; the events and the libraries are not yet reset.
    std::function<void(double seconds)> rollback_finished;
};

struct AnalysisRequest {
    AnalysisMethod method = AnalysisMethod::kFullEnumeration;
    AnalysisOutputs outputs;
    // A driver's run (sensitivity, tornado, automation): no outputs of its own; the libraries
    // hear BEGIN_ANALYSIS as quiet and the rollback arrays stay for the driver to read.
    bool quiet = false;
    AnalysisSteps steps;
    // The text of the program the context's model is a current compile of, and the name its
    // error texts give it: a Monte Carlo run may then roll its samples back in chunks on
    // several workers (engine/sample_chunks.h). Empty: the run stays on the calling thread.
    std::string worker_program;
    std::string worker_program_name;
};

enum class AnalysisStatus {
    kComplete,
    kFailed,     // an error ended the run; it has been shown and logged
    kCancelled,  // the user cancelled the run
};

// One alternative of the initial decision as the run captured it: its record groups in the
// collector's capture area (the utility group null without a utility), its expected value and
// its certain equivalent.
struct CapturedAlternative {
    void* value_records = nullptr;
    void* utility_records = nullptr;
    double expected_value = 0.0;
    double certain_equivalent = 0.0;
};

struct AnalysisResult {
    AnalysisStatus status = AnalysisStatus::kFailed;
    double expected_value = 0.0;
    double certain_equivalent = 0.0;  // the expected value without a risk attitude
    double elapsed_seconds = 0.0;     // of the rollback
    // The collector holding the run's distributions (accumulated, or the Monte Carlo samples
    // of the objective); null when none were collected or the run did not complete. It lives in
    // the run context until the caller releases it or the context's results are released.
    const DistributionCollector* profile = nullptr;
    // The initial decision whose alternatives' distributions the run captured, and their count;
    // null and 0 when the run captured none.
    const SequenceNode* profiled_decision = nullptr;
    int profiled_alternatives = 0;
    // The alternatives of that decision whose distributions were captured, in state order (at
    // most profiled_alternatives). Their records live as long as `profile`.
    std::vector<CapturedAlternative> alternatives;
    // The store holding the policy data the run recorded; null when it recorded none.
    PolicyDataStore* policy = nullptr;
    // What ended a failed or cancelled run, for callers that pass the error on.
    std::exception_ptr error;
};

// Runs one decision analysis of the context's compiled model (which must have a main
// sequence). Errors and cancels do not leave it: they come back as the result's status.
AnalysisResult run_analysis_request(RunContext& context, const AnalysisRequest& request);

// Throws the error of a failed or cancelled run on; does nothing for a complete one.
void rethrow_analysis_error(const AnalysisResult& result);

// Puts a context back as a failed run leaves it, for a caller whose reporting of a complete
// run failed: every decide and gamble step marked not rolled back, no endpoint hook or endpoint
// playback, every event at its default, the results and the collected distributions released.
void discard_analysis_results(RunContext& context);

}  // namespace jov
