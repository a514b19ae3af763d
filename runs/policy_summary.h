// The policy summary of a decision analysis: for every event of the model, how likely each of
// its states is when the optimal policy is followed, under the expected-value policy and, when
// the model computes certain equivalents, under the certain-equivalent policy. A filtered
// summary gives the same probabilities among only the endpoints that pass a filter: a range of
// the objective function, or a decision alternative or chance outcome on the path.
//
// The summary is read from the run's recorded policy data through a policy tree (the first
// optimal alternative of each decision, every chance branch of non-zero probability). The
// `CPolicySummaryDoc` keeps the computed table, so that it is saved with the workspace and shown
// again without the policy data. No Qt here. GUI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workspace/subdoc.h"

namespace jov {

class CJovDoc;
class CJovInputDoc;
struct RunContext;

// Flags of a summary event: below the recorded data, or a "dont" lottery whose branches were
// recorded as one (for the expected-value and the certain-equivalent policy).
inline constexpr std::uint32_t kSummaryNotRecordedEv = 0x100;
inline constexpr std::uint32_t kSummaryDontEv = 0x200;
inline constexpr std::uint32_t kSummaryNotRecordedCe = 0x400;
inline constexpr std::uint32_t kSummaryDontCe = 0x800;

struct PolicySummaryEvent {
    std::string name;
    bool decision = false;
    bool controlled = false;  // set by the sequence's set steps, never a branch
    std::vector<std::string> states;
    std::vector<double> ev;  // per state, under the expected-value policy
    std::vector<double> ce;  // per state, under the certain-equivalent policy; empty without
    std::uint32_t flags = 0;
};

struct PolicySummaryFilter {
    enum class Kind { kNone, kObjective, kDecisionAlternative, kChanceOutcome };
    Kind kind = Kind::kNone;
    // The objective range, inclusive; either bound may be absent.
    bool has_low = false;
    bool has_high = false;
    double low = 0.0;
    double high = 0.0;
    std::string event;  // the branch filter's event and state
    int state = -1;
};

struct PolicySummary {
    std::vector<PolicySummaryEvent> events;  // decision, chance and controlled events, as declared
    bool has_ce = false;
    double root_ev = 0.0;
    double root_ce = 0.0;
    bool filtered = false;
    // Probability of the endpoints that passed the filter (1 without a filter).
    double passed_ev = 1.0;
    double passed_ce = 1.0;
};

inline constexpr char kPolicySummaryTieWarning[] =
    "A decision has two or more alternatives that qualify as optimal.  The policy summary and policy-dependent probabilities may not be accurate.";

// The summary of the context's recorded policy data; empty when the context holds none. The
// first tie of two optimal alternatives gives kPolicySummaryTieWarning (not in batch mode).
PolicySummary compute_policy_summary(RunContext& context, const PolicySummaryFilter& filter = {});

// A summary of more paths than this is made under the run status, titled
// kPolicySummaryStatusTitle with the text "Path count: %d".
inline constexpr double kPolicySummaryQuietPaths = 1000;
inline constexpr char kPolicySummaryStatusTitle[] = "Generating Policy Summary";
// The paths a summary of the model's policy data walks: the tree's paths, twice over when
// certain equivalents are computed (each has its own policy).
double policy_summary_path_count(CompiledModel& model);
// "Path count: 1234", the status text of a long summary.
std::string policy_summary_status_text(double paths);

// The range of the objective function that the model's risk profiles cover, shown as a guide
// by the objective-function filter: the first risk profile chart of the workspace (in order)
// whose first profile is one of the model's stored profiles and which shows an expected-value
// profile of a decision analysis (or, with `certain_equivalents`, a certain-equivalent one)
// gives the lowest minimum and the highest maximum of those profiles, widened by a twentieth
// of the range below and then above. None when no chart shows one.
struct ObjectiveRange {
    double low;
    double high;
};
std::optional<ObjectiveRange> policy_summary_full_range(const CJovDoc& workspace, std::int32_t model_key,
                                                        bool certain_equivalents);

// The title of a filtered summary: "Objective Function Filter; Range: 1.000000 <= value <=
// 2.000000" (or "value >= ..", "value <= ..", "Full"), "Decision Alternative Filter; Invest: yes",
// "Chance Outcome Filter; Market: good" (state names taken from `names` when given); empty
// unfiltered.
std::string policy_summary_filter_title(const PolicySummaryFilter& filter,
                                        const PolicySummary* names = nullptr);

// The report of a summary: the decision events, then the chance events, then the controlled
// events (each section in the order the events were declared), every state's probability right of its name with the number display's decimal places,
// under the EV policy and, with certain equivalents, the CE policy, and what is left of 1 as
// "(does not occur)". The text view shows it; printing and export use it.
std::string policy_summary_text(const PolicySummary& summary);

// The policy summary document of a model: its table, kept in the workspace file.
class CPolicySummaryDoc : public CJovOutputDoc {
public:
    PolicySummary summary;
    PolicySummaryFilter filter;
    // Made by the model's own analysis (refreshed by every run), not by a filter command.
    bool linked = false;
    bool ce_shown = false;

    void Serialize(Archive& ar) override;
    bool ClosesWithModel() const override { return linked; }
};

// After a decision analysis of `model` with policy recording: the model's own policy summary,
// made or refreshed; null when the run left no policy data.
CPolicySummaryDoc* make_policy_summary_document(CJovDoc& workspace, CJovInputDoc& model);
// Whether the context's recorded policy data reaches as deep as a run that records every level
// of decisions: then the summary can be filtered. Data recorded to fewer levels (a smaller
// Levels choice) is summarised unfiltered.
bool policy_data_at_full_depth(RunContext& context);
// A further summary of the model's last run under a filter; null without policy data. A
// filter on a decision or chance the recorded data does not reach gives the unfiltered summary,
// and so does any filter when the data is not at full depth (the title is then the default).
CPolicySummaryDoc* make_filtered_policy_summary(CJovDoc& workspace, CJovInputDoc& model,
                                                const PolicySummaryFilter& filter);
// Registers the policy summary's block kind and document kind. Called once at start-up.
void register_policy_summary_documents();

}  // namespace jov
