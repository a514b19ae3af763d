// Value of perfect information and value of control of every chance event of a model, after a
// decision analysis: each figure comes from a rollback of a copy of the main sequence that the
// compiler re-lays around the event (its outcome known before the decisions that precede it, or
// the event turned into a decision), compared with the base result of the analysis. The figures
// go to the session log and to a bar chart of the value-of-information-and-control kind.
//
// The run context must hold the compiled model and the results of the analysis just made. Each
// re-run sets the compiled sequence, the events' link lists, the engine pool and the base results
// aside and puts them back on every way out; when an error path has released the compiled model
// (the run context's reset), nothing is put back into it and the next run compiles afresh.
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/analysis.h"

namespace jov {

struct RunContext;
class CJovDoc;
class CBarGraphDoc;

inline constexpr char kVoicDirectionQuestion[] =
    "Should Jov maximize decisions in the value of control calculation?";
inline constexpr char kVoicProbPreventsText[] =
    "\"prob\" function prevents calculation of value of information";

// What the caller (the run options or a dialog) decides for the calculation.
struct VoicSettings {
    // The evaluation method of the analysis the figures are compared with.
    AnalysisMethod method = AnalysisMethod::kFullEnumeration;
    // Direction of the decisions that controlled events become: 0 asks the user (programs);
    // a diagram or tree model passes its decision option, kVerbMaxDecision or kVerbMinDecision.
    int control_direction = 0;
    // The workspace whose display texts label the events and that takes the chart; null: none
    // (the events' names label them, and no chart is made).
    CJovDoc* workspace = nullptr;
};

// One calculation: per chance event, in model order, the label and the four figures (the base
// value where a figure cannot be computed).
struct VoicResults {
    std::vector<std::string> labels;
    std::vector<double> ev_information, ce_information, ev_control, ce_control;
    double base_ev = 0.0;
    double base_ce = 0.0;
    bool certain_equivalents = false;  // the model has a utility
    int direction = 0;                 // of the controlled events; 0 when none was needed
};

// The whole calculation against the context's current results. Errors pass on after the
// compiled model (when it was not released by the error path) and the context's base results
// have been put back; no re-laid copy and no information or control event stays set.
VoicResults compute_value_of_information(RunContext& context, const VoicSettings& settings);

// The chart of the results for the model with `model_key`: the workspace's existing chart of
// that model is reused (its title and legend flags kept), else a new one joins the workspace.
CBarGraphDoc& make_voic_chart(CJovDoc& workspace, const VoicResults& results,
                              std::int32_t model_key);

// compute_value_of_information, then the chart of the context's document in the open
// workspace; returns the chart (null without a workspace).
CBarGraphDoc* run_value_of_information(RunContext& context, const VoicSettings& settings);

// "\r\nCurrent %s: ...\r\nOriginal %s: ...\r\nValue of %s: ...\r\n" with the number display's
// scaling, zero threshold and decimal places; `control` names "control", else "perfect
// information".
std::string format_voic_result(double current, double base, const char* value_name,
                               bool control);

}  // namespace jov
