// The checks of the run commands: which evaluation method a decision-analysis command really
// runs (Monte Carlo wherever the model needs it), whether the model's outputs fit that method,
// and which command shows a document's method. Plain functions; the application's command
// handler applies them to the main model's compiled model and run options.
#pragma once

namespace jov {

// Decision analysis by method: menu commands, and the ribbon's.
inline constexpr int kCommandFastSequence = 6004;
inline constexpr int kCommandFullTree = 6005;
inline constexpr int kCommandHybridSimulation = 6006;
inline constexpr int kCommandMonteCarlo = 6007;
inline constexpr int kRibbonFastSequence = 6036;
inline constexpr int kRibbonFullTree = 6037;
inline constexpr int kRibbonHybridSimulation = 6038;
inline constexpr int kRibbonMonteCarlo = 6039;
inline constexpr int kCommandCompile = 6275;
// No command: a method outside 0 ... 2.
inline constexpr int kNoMethodCommand = -1;

inline constexpr char kMonteCarloNeedsContinuous[] =
    "Monte Carlo simulation requires at least one continuous chance node.";
inline constexpr char kMustRunMonteCarlo[] =
    "The model you are running has one or more continuous chance nodes. You must run using Monte "
    "Carlo simulation.";
inline constexpr char kRecordingNeedsFullTree[] =
    "Recording endpoints requires full tree enumeration evaluation method.";
inline constexpr char kCorrelationsNeedFullTree[] =
    "Value correlations require full tree enumeration evaluation method.";

// The command that runs for `id` (a menu or ribbon method command), or 0 with the refusal to
// show. `explicit_method`: the user chose the method from the menu (refusals are told);
// otherwise a method that does not fit the model gives way: Monte Carlo to the model's own
// method command `own_method_command`, another method to Monte Carlo.
struct RunCommandChoice {
    int command = 0;
    const char* refusal = nullptr;
};
RunCommandChoice choose_run_command(int id, bool explicit_method, bool needs_monte_carlo,
                                    int own_method_command);

// The evaluation method a method command sets (0 fast sequence, 1 full tree, 2 simulation);
// `force_full_tree` makes it 1.
int method_of_command(int command, bool force_full_tree);

// Whether a method command the user did not choose explicitly is made full tree enumeration:
// the outputs asked for need it.
bool forces_full_tree(bool explicit_method, bool record_endpoints, bool value_correlations,
                      bool correlations_ruled_out);

// The refusal when the outputs asked for need full tree enumeration and `method` is another;
// null when they fit.
const char* method_output_refusal(int method, bool record_endpoints, bool value_correlations,
                                  bool correlations_ruled_out);

// What a document's compiled model and run contexts say about its method.
struct MethodFacts {
    int method = -1;                 // the run options' evaluation method (-1 not chosen)
    bool needs_monte_carlo = false;  // the compiled model holds an event only simulation runs
    bool requires_simulation = false;
    bool linked_or_pathprob = false;  // linked values or the pathprob function
    bool ran_monte_carlo = false;     // one of its run contexts last ran Monte Carlo
};
// The command that shows the document's method: the menu's, or the ribbon's with `ribbon`;
// kNoMethodCommand for a method outside 0 ... 2. A method not chosen is the one a run would
// choose.
int evaluation_method_command(const MethodFacts& facts, bool ribbon);

}  // namespace jov
