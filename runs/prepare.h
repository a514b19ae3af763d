// Run preparation: choosing the run context of the workspace's main model and compiling the
// document into it, which the caller hands to a run driver; and the run-context settings that
// follow from the chosen evaluation method. The workspace and the context come from the caller.
//
// Without a GUI the document to run is the workspace's main model. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/command_ids.h"
#include "engine/analysis.h"
#include "runs/endpoint_display.h"

namespace jov {

struct RunContext;
struct CompiledModel;
class CEditTextDoc;
class CDrawDoc;
class CJovInputDoc;
class CJovDoc;
namespace ft {
class CFaultTreeDoc;
}

// Context choices of prepare_analysis_run.
inline constexpr int kFirstRunContext = 0;
inline constexpr int kSecondRunContext = 1;
inline constexpr int kDefaultRunContext = 2;

// Endpoint replay of prepare_analysis_run.
inline constexpr int kReplayNone = 0;
inline constexpr int kReplay = 1;
inline constexpr int kReplayOffer = 2;

// The run-time cap of the spreadsheet link (24 hours).
inline constexpr unsigned kMaxSheetLinkTimeoutMs = 86400000u;
// The spreadsheet time-out that preparation set last (from the main model).
extern unsigned sheet_link_timeout_ms;

// Chooses the run context of the workspace's main model and compiles the main model into it.
// Returns the context when it is ready to run, null when the run is refused (the refusal has
// been shown and logged).
RunContext* prepare_analysis_run(CJovDoc& workspace, int context_choice, bool recompile,
                                 bool clear_results, int replay, bool keep_imported_endpoints);

// Generates the program of a model document and compiles it into `context` (one of its run
// contexts or the default one), unless the context holds a compile of the model made after its
// last change. Returns true when the context is ready to run; a failed generation or compile
// has been shown and logged.
bool prepare_model_compile(CDrawDoc& doc, bool recompile, RunContext& context);

// Writes the program of a fault tree (with the other fault trees of the workspace it may
// embed) and compiles it into `context` (one of its run contexts or the default one). Returns
// true when the context is ready to run; a failed check or compile has been shown and logged.
bool prepare_fault_tree_compile(ft::CFaultTreeDoc& tree, RunContext& context);

// Compiles a model, fault tree or program into `context`, as the kind of the document says.
// Returns true when the context is ready to run; a refusal has been shown and logged.
bool prepare_input_compile(CJovInputDoc& document, bool recompile, RunContext& context);

// Whether `model` holds the compile of `program` made at `compiled_time` and nothing it was
// compiled from changed since.
bool compile_is_current(const CEditTextDoc& program, const CompiledModel& model,
                        std::int32_t compiled_time);

// Whether the model of `context` (the program's own, or the default run context's) is a
// compile of `program` that is current, each against the time of its own compile.
bool context_compile_is_current(const CEditTextDoc& program, const RunContext& context);

// Compiles a program document into `context` (one of its run contexts or the default one).
// Returns true when the context is ready to run; a compile error has been shown and logged.
bool prepare_program_compile(CEditTextDoc& program, bool recompile, RunContext& context);

// The evaluation method a compiled model runs with when none is chosen: 2 (simulation) for a
// Monte Carlo model or when simulation is forced, 1 (full tree enumeration) for a model with
// linked values or pathprob, else 0 (fast sequence evaluation).
int default_evaluation_method(const CompiledModel& model, bool force_simulation);

// The analysis method of the run context's run options' evaluation method (choosing the
// method when it is not chosen yet); sets the risk-profile point count when it is 0.
AnalysisMethod apply_evaluation_method(RunContext& context);

// Checks that fast sequence evaluation may stay on; when not, method 0 becomes 1. Returns
// whether the compiled model allows fast sequence evaluation.
bool validate_evaluation_method(RunContext& context);

// Risk profiles per alternative of the first decision are kept for at most this many.
inline constexpr std::int32_t kMaxProfiledAlternatives = 32;

// The initial-decision step of the context's compiled model: the first decide step of the main
// sequence before any gamble, with the number of its alternatives (the states of all its
// branches), stored in the rollback state as the node of interest and the count of profiled
// alternatives. None for a model with several objectives or a decision of more than
// kMaxProfiledAlternatives alternatives. Returns whether a step was found.
bool find_first_sequence_event(RunContext& context);

// The decision-analysis command on the workspace's main model: prepares the first run
// context, applies the evaluation method and runs the decision analysis. The method and the
// risk profile come from the main model's run options, the other outputs from `request`.
// Returns false when the preparation refused or the run failed (the error has been shown and
// logged).
bool run_decision_analysis_command(CJovDoc& workspace, AnalysisRequest request = {});

// What the run commands say when a method does not fit the model or its outputs.
inline constexpr char kMonteCarloNeedsContinuous[] =
    "Monte Carlo simulation requires at least one continuous chance node.";
inline constexpr char kMustUseMonteCarlo[] =
    "The model you are running has one or more continuous chance nodes. You must run using Monte Carlo simulation.";
inline constexpr char kRecordingNeedsFullTree[] =
    "Recording endpoints requires full tree enumeration evaluation method.";
inline constexpr char kCorrelationsNeedFullTree[] =
    "Value correlations require full tree enumeration evaluation method.";

// The menu command that shows the document's evaluation method (choosing one as a run would
// when none is chosen); -1 for a method outside 0 to 2.
int evaluation_method_command(CJovInputDoc& document);

// What the run commands take from the program's settings; the program fills it at start-up
// and when its options change.
struct RunCommandSettings {
    // Recordings of more endpoints than this are not shown ("MaxEndptDisplay").
    int max_endpoint_display = 100000;
    // The item data of entry `index` of the Run group's risk-profile quantity selector (-1 the
    // "(none)" entry, 0 the objective function, ...); nullopt when there is no such entry.
    // Only the desktop program has the selector: without it a run keeps the collector's mode
    // as its caller set it, and the automatic initial-alternatives profile stays off.
    std::function<std::optional<long long>(int index)> quantity_entry;
};
extern RunCommandSettings run_command_settings;

// "1K", "1024K", "1.0M", "2.5G": a byte count as the questions about sizes show it.
std::string format_byte_size(std::uint64_t bytes);

// Before a run records endpoints: decides from the estimated size of the set whether to
// record it and whether to show it afterwards (the run context's display-endpoints flag),
// asking when the set is large and the run options say to ask (a remembered answer is stored
// in the run options). Returns whether to record; a set past 2 GB is refused with a warning;
// cancelling the question ends the run with engine error 1.
bool confirm_endpoint_recording(RunContext& context);

// The decision-analysis command with a method command (kCommand...) on the workspace's main
// model. `explicit_method`: the user chose the method, so a method that does not fit the
// model is refused with its message instead of being replaced. Recording endpoints or value
// correlations need full tree enumeration. A Monte Carlo model runs through the Monte Carlo
// driver. A method that was not chosen is not chosen again afterwards for a model without
// chance nodes. `calculate_probability`: the run asks for the probability only and collects no
// risk profile, as every run of a fault tree as the main model does. A run that records
// endpoints shows them afterwards with `display` (see display_recorded_endpoints).
// `policy_tree_declined`, when given, is set to whether the analyst declined the run's policy
// tree when asked about its number of paths: the run makes none, and the model's option stays
// on for later runs. Returns false when the command was refused or the run failed.
bool run_analysis_command(CJovDoc& workspace, int command, bool explicit_method,
                          AnalysisRequest request = {}, bool calculate_probability = false,
                          const EndpointDisplay& display = {},
                          bool* policy_tree_declined = nullptr);

// The run context's settings for a decision analysis by `command`: the method (full tree
// enumeration when `force_full_tree`), the checks of recording endpoints and value
// correlations against it, the endpoint database's record flag, the policy levels. Returns 0
// when the run is refused (the message has been shown). `calculate_probability`: no risk
// profile is collected.
int prepare_decision_analysis(CJovDoc& workspace, RunContext& context, int command,
                              bool force_full_tree, AnalysisRequest& request,
                              bool calculate_probability = false);
// The run context's settings for a Monte Carlo run. Marks the main model modified when the
// run options changed. Returns whether the analyst declined the run's policy tree when asked
// about its number of paths (the run records none for it).
bool prepare_monte_carlo_run(CJovDoc& workspace, RunContext& context, AnalysisRequest& request);

// A full tree enumeration of the main model that reads its payoffs from the endpoints its
// first run context recorded (or imported), after checking that they fit the compiled model.
// Afterwards, also after an error, the set is neither replayed nor kept on a clear. Returns
// false when refused or failed.
bool run_from_recorded_endpoints(CJovDoc& workspace, AnalysisRequest request = {});

// A subtree risk profile: a full tree enumeration of the main model that replays the endpoints
// its first run context recorded, with the events of `fixed` (by name, with a state index) held
// at those states, as a subtree run that records no policy data and collects one risk profile,
// of the first objective. After the endpoints are found usable, `set_up` (when given) may change
// the held states, choose what is collected or cancel (false). A set recorded before the model's last change is used after the question
// kSubtreeModelChanged. Afterwards, also after an error, no event is held or has a run state,
// the endpoints are no longer replayed and the context's policy data is its own again.
// Returns false when refused, cancelled or failed.
inline constexpr char kSubtreeModelChanged[] =
    "The model may have been changed since the Endpoint Database was recorded.\nThe Subtree Risk Profile will reflect any changes to the model. Continue?";
struct HeldState {
    std::string event;
    int state;
};
bool run_subtree_replay(CJovDoc& workspace, const std::vector<HeldState>& fixed,
                        const std::function<bool(RunContext&)>& set_up);

// Before a run that records policy data: a context that records into a store other than its
// own (a policy-tree document's) keeps it; otherwise it records into its own store, attached to
// the workspace's main model (whose policy windows close when the data is released), gathering
// attribute values as the run options' fat-policy setting says.
void prepare_policy_output(CJovDoc& workspace, RunContext& context);

// The application's default run context, for runs that must not touch a document's own.
RunContext& default_run_context();
// Makes the default run context the one whose options the settings block of every workspace
// opened from now on reads and writes.
void install_default_settings_context();

// Records `program` as a source of `model`: a change of the program makes the compile out of
// date (a portfolio's global-drivers program excepted), and a generated or converted program
// marks the model.
void record_program_source(CompiledModel& model, CEditTextDoc& program);
// Hands the program's text to the compiler in a new text capture, recording it as a source of
// the compiled model of `compiling` (the context being compiled; none: recorded nowhere).
void feed_program_text(RunContext* compiling, CEditTextDoc& program);

}  // namespace jov
