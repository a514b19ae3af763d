/*
 * Turns the policy recorded by a run into per-event state probabilities, then shows, titles,
 * stores and reloads them as a workspace document. compute_policy_summary lists the model's
 * events, expands the recorded tree once and lets one SummaryPass per policy walk it, adding path
 * probabilities into the shared summary through an index from event to position. An optional
 * filter limits which path ends count, and the results are then rescaled to those that passed. The
 * document makers compute first and touch the workspace only when there is something to show; the
 * text and Serialize work from the finished summary alone, without the run.
 */
#include "runs/policy_summary.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "core/errors.h"
#include "core/number_display.h"
#include "core/stack_guard.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "results/risk_profile_statistics.h"
#include "results/distribution_document.h"
#include "lang/program.h"
#include "lang/sequence.h"
#include "runs/policy_data.h"
#include "runs/policy_stream.h"
#include "runs/policy_tree.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

constexpr int kKindPolicySummaryDocument = 34;
const ArchiveClass kPolicySummaryClass = {"CPolicySummary", 1};
// Limits of a stored summary: events and states per event.
constexpr std::int32_t kMaxStoredEvents = 1 << 20;
// The kind of a stored summary event.
constexpr std::int32_t kStoredChance = 0;
// These values go into stored documents, so renumbering them would make existing summaries load
// with their events in the wrong section.
constexpr std::int32_t kStoredDecision = 1;
constexpr std::int32_t kStoredControlled = 2;
// Bounds the state count read from a file before any name or probability is read, so that a
// damaged count cannot start a huge loop or allocation.
constexpr std::int32_t kMaxStoredStates = 1 << 16;

std::string event_name(const Event& e) { return std::string(e.name, e.name_length); }

// Falls back to a one-based label when the event has no name for the state, so state 0 is shown as
// "s1".
std::string state_name(const Event& e, int state) {
    if (e.state_names && e.state_names[state])
        return std::string(e.state_names[state]->text, e.state_names[state]->length);
    return "s" + std::to_string(state + 1);
}

// Tells the steps that branch from those that only run on. FlagBelow casts a node to EventNode
// only after this test has passed, so a verb added here must belong to a node with that layout.
bool is_choice(const SequenceNode* node) {
    return node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision ||
           node->verb == kVerbChance;
}

// One pass of the summary over a fully read policy tree, for one of the two policies.
class SummaryPass {
public:
    // Holds references to the tree, index, summary and filter, all of which must outlive the pass.
    // The flag for `ce` fixes once which probability array, which optimal mark and which pair of
    // flag bits are used. One object serves one Run, because passed_ is never set back to zero.
    SummaryPass(PolicyTree& tree, const std::map<const Event*, std::size_t>& index,
                PolicySummary& summary, const PolicySummaryFilter& filter, bool ce)
        : tree_(tree), index_(index), summary_(summary), filter_(filter), ce_(ce),
          not_recorded_(ce ? kSummaryNotRecordedCe : kSummaryNotRecordedEv),
          dont_(ce ? kSummaryDontCe : kSummaryDontEv),
          filtered_(filter.kind != PolicySummaryFilter::Kind::kNone) {}

    // Returns the probability of the endpoints that passed.
    double Run(bool& tie) {
        // The tie flag is only ever raised here, never cleared, so both policies can share one
        // variable and the caller warns at most once.
        tie_ = &tie;
        Walk(0);
        return passed_;
    }

private:
    // One event put in one state on the path being walked, either by a followed branch or by a set
    // step. path_ holds these from the root down to the current entry.
    struct Step {
        const Event* event;
        int state;
    };

    // Looks the event up with at(), which throws for an event outside the index, so callers check
    // Known first. The reference points into the summary and holds while its event list is not
    // resized.
    std::vector<double>& Probs(const Event* e) {
        PolicySummaryEvent& s = summary_.events[index_.at(e)];
        return ce_ ? s.ce : s.ev;
    }
    // Events of other kinds are left out of the index on purpose, and steps may have no event at
    // all; both are passed over instead of being credited or flagged.
    bool Known(const Event* e) const { return e && index_.count(e); }
    void Flag(const Event* e, std::uint32_t bit) {
        if (Known(e)) summary_.events[index_.at(e)].flags |= bit;
    }

    // The events of the steps below a point the data does not reach.
    void FlagBelow(const SequenceNode* node) {
        check_native_stack();
        // Runs along the sequence to the first branching step and stops there, since what follows
        // that step hangs from its groups and is reached by the recursion. It reads the compiled
        // model, not the tree, because the tree has no entries below this point.
        for (; node; node = node->next) {
            if (!is_choice(node)) continue;
            const auto* step = reinterpret_cast<const EventNode*>(node);
            Flag(step->event, not_recorded_);
            for (BranchGroup* g = step->first_group; g; g = g->next_group) FlagBelow(g->next);
            return;
        }
    }

    // Decides whether a path end counts. Bounds are inclusive and a missing one does not restrict:
    // with only a low bound of 10, the values 10 and 500 pass and 9.9 does not. A branch filter
    // passes when the path holds the named event in the asked state, so an alternative the policy
    // does not follow selects nothing.
    bool Passes(double value) const {
        using Kind = PolicySummaryFilter::Kind;
        switch (filter_.kind) {
        case Kind::kNone: return true;
        case Kind::kObjective:
            return (!filter_.has_low || value >= filter_.low) && (!filter_.has_high || value <= filter_.high);
        case Kind::kDecisionAlternative:
        case Kind::kChanceOutcome:
            for (const Step& s : path_)
                if (s.event && event_name(*s.event) == filter_.event && s.state == filter_.state)
                    return true;
            return false;
        }
        return false;
    }

    // Adds a path's probability to the state the event takes. An event with a single state is
    // credited to state 0 whatever state number the step carries, matching the one slot it was
    // given; a state outside the array is dropped.
    void Credit(const Step& s, double p) {
        if (!Known(s.event)) return;
        std::vector<double>& probs = Probs(s.event);
        const int state = s.event->state_count == 1 ? 0 : s.state;
        if (state >= 0 && static_cast<std::size_t>(state) < probs.size()) probs[static_cast<std::size_t>(state)] += p;
    }

    // A path end: a filtered summary credits the events of the path when the path passes.
    void Endpoint(double joint, double value) {
        // Without a filter the events were already credited while walking down, so crediting them
        // here again would count them twice. With a filter that has to wait until here, because
        // whether the path counts is known only at its end.
        if (!filtered_) {
            passed_ += joint;
            return;
        }
        if (!Passes(value)) return;
        passed_ += joint;
        for (const Step& s : path_) Credit(s, joint);
    }

    // Follows the policy depth first from one entry: it credits the branch that led here, then the
    // events set before the next step, and then ends the path, takes the one optimal alternative,
    // or takes every possible chance branch. e.joint is the probability of the whole path down to
    // this entry, so no multiplication is needed on the way.
    void Walk(int index) {
        check_native_stack();
        const PolicyTreeEntry e = tree_.Entry(index);
        std::size_t pushed = 0;
        // Unfiltered, every followed branch and every event set on the way counts, also above a
        // halted step.
        auto follow = [&](const Event* event, int state) {
            path_.push_back({event, state});
            ++pushed;
            if (!filtered_) Credit(path_.back(), e.joint);
        };
        if (e.owner && e.owner->event) {
            // A combined entry does not tell which state occurred, so its event is flagged and
            // stays off the path. A branch filter on that event therefore cannot match through
            // this entry.
            if (e.combined)
                Flag(e.owner->event, dont_);
            else
                follow(e.owner->event, e.state);
        }
        // The set steps between the branch and the next step put their events in a state.
        for (const SequenceNode* node = e.continuation; node && !is_choice(node); node = node->next) {
            if (node->verb != kVerbSet) continue;
            const auto* set = reinterpret_cast<const SetNode*>(node);
            if (Known(set->event)) follow(set->event, set->state);
        }
        // Takes this entry's steps off path_ on every return and also when an exception passes
        // through, so that sibling branches start from the same path. It removes exactly the
        // number pushed here.
        struct Pop {
            std::vector<Step>& path;
            std::size_t pushed;
            ~Pop() {
                path.resize(path.size() - pushed);
            }
        } pop{path_, pushed};
        // A halted path is no endpoint: it adds nothing to passed_, and a filtered summary does
        // not credit its events.
        if (e.halted) return;
        // The path ends here either because nothing follows or because recording stopped. In the
        // second case the events further down are flagged as not recorded, and the value at the
        // cut stands in as the endpoint's value for an objective filter.
        if (!e.has_children || e.beyond_data || e.children.empty()) {
            if (e.beyond_data && e.next_step) FlagBelow(reinterpret_cast<const SequenceNode*>(e.next_step));
            Endpoint(e.joint, ce_ ? e.ce : e.ev);
            return;
        }
        // Follows the first alternative marked optimal under this policy. If the second and third
        // of three are marked, the second is walked and the tie is reported, so its probability is
        // not split between them. With none marked the path is dropped.
        if (e.child_kind == PolicyStepKind::kDecision) {
            int chosen = -1;
            for (int c : e.children) {
                const PolicyTreeEntry& child = tree_.Entry(c);
                if (!(ce_ ? child.optimal_ce : child.optimal_ev)) continue;
                if (chosen >= 0) {
                    *tie_ = true;
                    break;
                }
                chosen = c;
            }
            if (chosen >= 0) Walk(chosen);
            return;
        }
        // Branches of probability zero are not entered, so events found only below them are
        // neither credited nor flagged and show as not occurring.
        for (int c : e.children)
            if (tree_.Entry(c).probability != 0.0) Walk(c);
    }

    PolicyTree& tree_;
    const std::map<const Event*, std::size_t>& index_;
    PolicySummary& summary_;
    const PolicySummaryFilter& filter_;
    const bool ce_;
    const std::uint32_t not_recorded_;
    const std::uint32_t dont_;
    const bool filtered_;
    std::vector<Step> path_;
    double passed_ = 0.0;
    bool* tie_ = nullptr;
};

std::string number(double v, int places) {
    char text[512];
    std::snprintf(text, sizeof text, "%.*lf", places, v);
    return text;
}

// The static initialiser runs once per process, so this can be called from both the registration
// function and new_summary without adding the classifier twice.
void register_classifier() {
    static const bool classified = [] {
        register_kind_classifier([](const CJovSubDoc& d) {
            return dynamic_cast<const CPolicySummaryDoc*>(&d) ? kKindPolicySummaryDocument : kKindUnknown;
        });
        return true;
    }();
    (void)classified;
}

// The workspace takes ownership and the returned reference points to its document. The default
// title is asked for after the document is added, as the naming call is given the document itself.
CPolicySummaryDoc& new_summary(CJovDoc& workspace, CJovInputDoc& model) {
    register_classifier();
    auto made = make_document<CPolicySummaryDoc>(&workspace);
    made->main_model_key = model.key;
    auto& doc = static_cast<CPolicySummaryDoc&>(workspace.AddDocument(std::move(made)));
    doc.title = workspace.GetDefaultSubDocName(&doc, {}, false);
    return doc;
}

[[noreturn]] void damaged() { raise_error_text("Invalid file format."); }

// No count is written: the reader takes it from the state count stored before, so the vector must
// hold exactly one value per state.
void write_doubles(Archive& ar, const std::vector<double>& v) {
    for (double x : v) ar.WriteDouble(x);
}

std::vector<double> read_doubles(Archive& ar, std::size_t n) {
    // Checks the count against the bytes left before allocating. Dividing instead of multiplying
    // avoids overflow: with 80 bytes left, at most 10 doubles are accepted.
    if (n > ar.remaining() / 8) damaged();
    std::vector<double> v(n);
    for (double& x : v) x = ar.ReadDouble();
    return v;
}

}  // namespace

// Returns a summary without events when there is no recorded tree or no compiled model, and
// callers take that as nothing to show. Otherwise each listed event gets one slot per state, all
// zero, before the passes add to them.
PolicySummary compute_policy_summary(RunContext& context, const PolicySummaryFilter& filter) {
    PolicySummary summary;
    PolicyTree tree;
    tree.Build(context);
    if (tree.Empty() || !context.compiled_model) return summary;
    const CompiledModel& model = *context.compiled_model;
    summary.has_ce = model.utility_defined != 0;
    summary.root_ev = tree.Entry(0).ev;
    summary.root_ce = tree.Entry(0).ce;
    summary.filtered = filter.kind != PolicySummaryFilter::Kind::kNone;
    std::map<const Event*, std::size_t> index;
    // The event list holds the events last declared first; the summary lists them as declared.
    std::vector<const Event*> declared;
    for (const Event* e = model.event_list; e; e = e->next) declared.insert(declared.begin(), e);
    for (const Event* e : declared) {
        if (e->kind != kEventDecision && e->kind != kEventChance && e->kind != kEventControlled) continue;
        PolicySummaryEvent s;
        s.name = event_name(*e);
        s.decision = e->kind == kEventDecision;
        s.controlled = e->kind == kEventControlled;
        // An event with no states still gets one slot, so that loading, which rejects fewer than
        // one state, accepts what was stored.
        const int n = std::max(e->state_count, 1);
        for (int k = 0; k < n; ++k) s.states.push_back(state_name(*e, k));
        s.ev.assign(static_cast<std::size_t>(n), 0.0);
        if (summary.has_ce) s.ce.assign(static_cast<std::size_t>(n), 0.0);
        // The position is noted before the push, when the size is still the index the new event
        // will get. Indexes are kept rather than pointers because the vector may move its elements
        // as it grows.
        index[e] = summary.events.size();
        summary.events.push_back(std::move(s));
    }
    // Read the whole recorded tree once; both policies walk it.
    tree.ExpandToLevel(0, INT_MAX);
    bool tie = false;
    for (int pass = 0; pass < (summary.has_ce ? 2 : 1); ++pass) {
        const bool ce = pass == 1;
        const double passed = SummaryPass(tree, index, summary, filter, ce).Run(tie);
        (ce ? summary.passed_ce : summary.passed_ev) = passed;
        // Turns filtered sums into probabilities given that the filter passed: if endpoints worth
        // 0.4 passed and 0.1 of that had a state, the state shows 0.25. When nothing passed the
        // zeros stay, which also avoids dividing by zero.
        if (!summary.filtered || passed == 0.0) continue;
        for (PolicySummaryEvent& s : summary.events)
            for (double& p : ce ? s.ce : s.ev) p /= passed;
    }
    if (tie && !error_state.batch_mode) show_warning(kPolicySummaryTieWarning);
    return summary;
}

// Finds the value range of the model from its charts. The first chart of this model that is not a
// percentile chart and has a usable slot decides; its matching slots are merged and later charts
// are not looked at. Certain-equivalent slots count only when asked for, and without such a chart
// the result is empty.
std::optional<ObjectiveRange> policy_summary_full_range(const CJovDoc& workspace, std::int32_t model_key,
                                                        bool certain_equivalents) {
    constexpr std::int32_t kEvProfile = 2;
    constexpr std::int32_t kCeProfile = 3;
    const DistribList& list = workspace.distribList;
    for (const auto& d : workspace.documents()) {
        const auto* chart = dynamic_cast<const CDistribDoc*>(d.get());
        if (chart == nullptr || chart->IsPercentileChart()) continue;
        const int first = list.IndexOfData(chart->slots[0].data);
        if (first < 0 || list.GetModelKey(first) != model_key) continue;
        std::optional<ObjectiveRange> range;
        for (int k = kProfileSlotCount - 1; k >= 0; --k) {
            const ProfileSlot& slot = chart->slots[static_cast<std::size_t>(k)];
            if (slot.data == nullptr) continue;
            if (slot.kind != kEvProfile && !(certain_equivalents && slot.kind == kCeProfile)) continue;
            const ProfileHeader header = read_profile_header(slot.data);
            if (!range) {
                range = ObjectiveRange{header.minimum, header.maximum};
                continue;
            }
            range->low = std::min(range->low, header.minimum);
            range->high = std::max(range->high, header.maximum);
        }
        if (!range) continue;
        range->low -= 0.05 * (range->high - range->low);
        range->high += 0.05 * (range->high - range->low);
        return range;
    }
    return std::nullopt;
}

// With a utility function the tree is walked once per policy, so the count doubles: 500 paths give
// 1000.
double policy_summary_path_count(CompiledModel& model) {
    const double paths = sequence_fields(model).path_count;
    return model.utility_defined != 0 ? 2.0 * paths : paths;
}

std::string policy_summary_status_text(double paths) {
    char text[64];
    // Clipped before the cast, because converting a double beyond the range of int is undefined.
    const double clipped = std::min(paths, static_cast<double>(INT_MAX));
    std::snprintf(text, sizeof text, "Path count: %d", static_cast<int>(clipped));
    return text;
}

// Builds the title from the filter and returns an empty string without one, which tells the caller
// to keep the default title. `names` may be null; it only serves to replace the fallback label,
// where state 1 reads "s2", by the state's own name.
std::string policy_summary_filter_title(const PolicySummaryFilter& filter, const PolicySummary* names) {
    using Kind = PolicySummaryFilter::Kind;
    switch (filter.kind) {
    case Kind::kNone: return {};
    case Kind::kObjective: {
        // Bounds are kept unscaled in the filter and multiplied only for display, so Passes
        // compares them with raw values. A zero factor is treated as no scaling.
        const double scale = number_display.scaling_exponent != 0 && number_display.scale_factor != 0.0
                                 ? number_display.scale_factor
                                 : 1.0;
        const std::string low = number(filter.low * scale, 6);
        const std::string high = number(filter.high * scale, 6);
        char title[1024];
        if (filter.has_low && filter.has_high)
            std::snprintf(title, sizeof title, "Objective Function Filter; Range: %s <= value <= %s", low.c_str(),
                          high.c_str());
        else if (filter.has_low)
            std::snprintf(title, sizeof title, "Objective Function Filter; Range: value >= %s", low.c_str());
        else if (filter.has_high)
            std::snprintf(title, sizeof title, "Objective Function Filter; Range: value <= %s", high.c_str());
        else
            std::snprintf(title, sizeof title, "Objective Function Filter; Range: Full");
        return title;
    }
    case Kind::kDecisionAlternative:
    case Kind::kChanceOutcome: {
        const std::string what =
            filter.kind == Kind::kDecisionAlternative ? "Decision Alternative" : "Chance Outcome";
        std::string state = "s" + std::to_string(filter.state + 1);
        if (names)
            for (const PolicySummaryEvent& e : names->events)
                if (e.name == filter.event && filter.state >= 0 &&
                    static_cast<std::size_t>(filter.state) < e.states.size())
                    state = e.states[static_cast<std::size_t>(filter.state)];
        return what + " Filter; " + filter.event + ": " + state;
    }
    }
    return {};
}

// Lays the summary out in sections and uses "\r\n" line ends throughout. A section without events
// prints no heading, and the column header comes once, before the first heading, only when both
// policies are present.
std::string policy_summary_text(const PolicySummary& summary) {
    const int places = number_display.decimal_places;
    const double threshold = std::max(number_display.zero_threshold, 1.1920928955078125e-06);
    // Values nearer to zero than the threshold print as plain zero. This also hides rounding left
    // over from 1 minus a total, where -2e-16 would otherwise show as a negative zero.
    auto shown = [&](double p) { return std::fabs(p) < threshold ? 0.0 : p; };
    char line[512];
    std::string text;
    bool first_section = true;
    enum class Section { kDecisions, kChances, kControlled };
    for (const Section section : {Section::kDecisions, Section::kChances, Section::kControlled}) {
        bool heading = false;
        // Within a section the events come as declared.
        for (const PolicySummaryEvent& e : summary.events) {
            const Section own = e.decision ? Section::kDecisions : e.controlled ? Section::kControlled : Section::kChances;
            if (own != section) continue;
            if (!heading) {
                if (first_section && summary.has_ce) {
                    std::snprintf(line, sizeof line, "%62s\r\n%78s\r\n\r\n", "Policy Type",
                                  "-------- EV --------   -------- CE --------");
                    text += line;
                }
                if (!first_section) text += "\r\n\r\n\r\n";
                text += section == Section::kDecisions ? "-------- Decision Nodes --------"
                        : section == Section::kChances ? "--------- Chance Nodes ---------"
                                                       : "------- Controlled Nodes -------";
                first_section = false;
                heading = true;
            }
            text += "\r\n\r\n" + e.name;
            const bool ev_missing = e.flags & kSummaryNotRecordedEv;
            const bool ce_missing = e.flags & kSummaryNotRecordedCe;
            const bool ev_dont = e.flags & kSummaryDontEv;
            const bool ce_dont = e.flags & kSummaryDontCe;
            // A message replaces the whole table only when no policy has figures. The two policies
            // can follow different paths, so an event may be missing for one alone, and then that
            // column shows "(N/A)".
            if (ev_missing && (!summary.has_ce || ce_missing)) {
                text += "\r\n   (Endpoint data does not include this event.)";
                continue;
            }
            if (ev_dont && (!summary.has_ce || ce_dont)) {
                text += "\r\n   (Event associated with \"dont\" lottery -- probabilities cannot be computed.)";
                continue;
            }
            const bool ev_ok = !ev_missing && !ev_dont;
            const bool ce_ok = !ce_missing && !ce_dont;
            auto columns = [&](double ev, double ce) {
                if (!summary.has_ce) {
                    std::snprintf(line, sizeof line, "%.*lf", places, shown(ev));
                } else if (!ev_ok) {
                    std::snprintf(line, sizeof line, "%-22s %.*lf", "(N/A)", places, shown(ce));
                } else if (!ce_ok) {
                    std::snprintf(line, sizeof line, "%-22.*lf %s", places, shown(ev), "(N/A)");
                } else {
                    std::snprintf(line, sizeof line, "%-22.*lf %.*lf", places, shown(ev), places, shown(ce));
                }
                return std::string(line);
            };
            double ev_total = 0.0;
            double ce_total = 0.0;
            for (std::size_t k = 0; k < e.states.size(); ++k) {
                const double ce = summary.has_ce ? e.ce[k] : 0.0;
                ev_total += e.ev[k];
                ce_total += ce;
                std::snprintf(line, sizeof line, "\r\n %32s", e.states[k].c_str());
                text += line;
                text += ": " + columns(e.ev[k], ce);
            }
            // What the states leave over is the probability of paths that never reach the event:
            // totals of 0.7 give 0.3 here.
            text += "\r\n                 (does not occur): " + columns(1.0 - ev_total, 1.0 - ce_total);
        }
    }
    text += "\r\n";
    return text;
}

// Writes and reads the fields in one fixed order, so a change on one side must be made on the
// other. has_ce comes early because it decides whether each event carries a second array.
void CPolicySummaryDoc::Serialize(Archive& ar) {
    if (ar.IsStoring()) {
        CJovOutputDoc::SerializeStore(ar);
        ar.WriteI32(linked ? 1 : 0);
        ar.WriteI32(summary.has_ce ? 1 : 0);
        ar.WriteI32(summary.filtered ? 1 : 0);
        ar.WriteDouble(summary.root_ev);
        ar.WriteDouble(summary.root_ce);
        ar.WriteDouble(summary.passed_ev);
        ar.WriteDouble(summary.passed_ce);
        ar.WriteI32(static_cast<std::int32_t>(filter.kind));
        ar.WriteI32((filter.has_low ? 1 : 0) | (filter.has_high ? 2 : 0));
        ar.WriteDouble(filter.low);
        ar.WriteDouble(filter.high);
        archive_write_string(ar, filter.event);
        ar.WriteI32(filter.state);
        ar.WriteI32(static_cast<std::int32_t>(summary.events.size()));
        for (const PolicySummaryEvent& e : summary.events) {
            archive_write_string(ar, e.name);
            ar.WriteI32(e.decision ? kStoredDecision : e.controlled ? kStoredControlled : kStoredChance);
            ar.WriteU32(e.flags);
            ar.WriteI32(static_cast<std::int32_t>(e.states.size()));
            for (const std::string& s : e.states) archive_write_string(ar, s);
            write_doubles(ar, e.ev);
            if (summary.has_ce) write_doubles(ar, e.ce);
        }
        return;
    }
    CJovOutputDoc::SerializeLoad(ar);
    linked = ar.ReadI32() != 0;
    // Fills local objects and moves them in only at the end, so a load that fails partway leaves
    // the document's previous summary and filter in place.
    PolicySummary s;
    s.has_ce = ar.ReadI32() != 0;
    s.filtered = ar.ReadI32() != 0;
    s.root_ev = ar.ReadDouble();
    s.root_ce = ar.ReadDouble();
    s.passed_ev = ar.ReadDouble();
    s.passed_ce = ar.ReadDouble();
    PolicySummaryFilter f;
    const std::int32_t kind = ar.ReadI32();
    if (kind < 0 || kind > static_cast<std::int32_t>(PolicySummaryFilter::Kind::kChanceOutcome)) damaged();
    f.kind = static_cast<PolicySummaryFilter::Kind>(kind);
    // Bit 1 marks a low bound and bit 2 a high one, so 3 means both. Both numbers are stored in
    // any case, which keeps the layout the same for every filter.
    const std::int32_t bounds = ar.ReadI32();
    f.has_low = (bounds & 1) != 0;
    f.has_high = (bounds & 2) != 0;
    f.low = ar.ReadDouble();
    f.high = ar.ReadDouble();
    f.event = archive_read_string(ar);
    f.state = ar.ReadI32();
    const std::int32_t events = ar.ReadI32();
    // Besides its name, each event takes at least 12 bytes for kind, flags and state count, so a
    // larger count cannot fit in what is left.
    if (events < 0 || events > kMaxStoredEvents || static_cast<std::size_t>(events) > ar.remaining() / 12)
        damaged();
    for (std::int32_t i = 0; i < events; ++i) {
        PolicySummaryEvent e;
        e.name = archive_read_string(ar);
        const std::int32_t kind = ar.ReadI32();
        e.controlled = kind == kStoredControlled;
        e.decision = kind != kStoredChance && !e.controlled;
        e.flags = ar.ReadU32();
        const std::int32_t states = ar.ReadI32();
        if (states < 1 || states > kMaxStoredStates || static_cast<std::size_t>(states) > ar.remaining())
            damaged();
        for (std::int32_t k = 0; k < states; ++k) e.states.push_back(archive_read_string(ar));
        e.ev = read_doubles(ar, static_cast<std::size_t>(states));
        if (s.has_ce) e.ce = read_doubles(ar, static_cast<std::size_t>(states));
        s.events.push_back(std::move(e));
    }
    summary = std::move(s);
    filter = std::move(f);
}

// Refreshes the model's linked summary in place, or creates it the first time; should several be
// linked, the last one in the list is used. Returns null when there is nothing to summarise and
// then leaves an existing document as it was. The workspace owns the result.
CPolicySummaryDoc* make_policy_summary_document(CJovDoc& workspace, CJovInputDoc& model) {
    RunContext& context = model.run_contexts[0];
    PolicySummary summary = compute_policy_summary(context);
    if (summary.events.empty()) return nullptr;
    CPolicySummaryDoc* doc = nullptr;
    for (const auto& d : workspace.documents()) {
        auto* s = dynamic_cast<CPolicySummaryDoc*>(d.get());
        if (s && s->linked && s->main_model_key == model.key) doc = s;
    }
    if (!doc) {
        doc = &new_summary(workspace, model);
        doc->linked = true;
    }
    doc->summary = std::move(summary);
    doc->filter = {};
    doc->ce_shown = doc->summary.has_ce;
    doc->change_time = stored_now();
    return doc;
}

// Compares the levels in the store with those needed to reach every decision. A model without
// decisions needs 0, so any store with data passes.
bool policy_data_at_full_depth(RunContext& context) {
    const PolicyDataStore* store = context.policy_store_in_use;
    if (!store || !store->base || !context.compiled_model) return false;
    return recorded_levels(context, *store) >= policy_depth_for_decisions(*context.compiled_model);
}

CPolicySummaryDoc* make_filtered_policy_summary(CJovDoc& workspace, CJovInputDoc& model,
                                                const PolicySummaryFilter& asked) {
    // Data recorded to fewer levels is summarised unfiltered. A branch filter on an event the
    // recorded data does not reach selects no endpoint: the summary is made unfiltered
    // instead. Both keep the default title.
    PolicySummaryFilter filter = asked;
    if (!policy_data_at_full_depth(model.run_contexts[0])) filter = {};
    if (filter.kind == PolicySummaryFilter::Kind::kDecisionAlternative ||
        filter.kind == PolicySummaryFilter::Kind::kChanceOutcome) {
        // The depth test covers decisions only, and a chance event may still lie below the
        // recorded levels. A plain summary is computed first to see whether the filter's event was
        // flagged as not recorded for every policy in use.
        const PolicySummary plain = compute_policy_summary(model.run_contexts[0]);
        for (const PolicySummaryEvent& e : plain.events)
            if (e.name == filter.event && (e.flags & kSummaryNotRecordedEv) &&
                (!plain.has_ce || (e.flags & kSummaryNotRecordedCe)))
                filter = {};
    }
    PolicySummary summary = compute_policy_summary(model.run_contexts[0], filter);
    // Tested before new_summary, so an empty result adds no document to the workspace.
    if (summary.events.empty()) return nullptr;
    CPolicySummaryDoc& doc = new_summary(workspace, model);
    doc.summary = std::move(summary);
    doc.filter = filter;
    doc.ce_shown = doc.summary.has_ce;
    doc.change_time = stored_now();
    const std::string title = policy_summary_filter_title(filter, &doc.summary);
    if (!title.empty()) doc.title = workspace.GetDefaultSubDocName(&doc, title, false);
    return &doc;
}

void register_policy_summary_documents() {
    register_classifier();
    BlockKind k;
    k.block_type = kBlockPolicySummary;
    k.classes = {&kPolicySummaryClass};
    k.create = [](const ArchiveClass&) { return std::make_unique<CPolicySummaryDoc>(); };
    k.holds = [](const CJovSubDoc& d) { return dynamic_cast<const CPolicySummaryDoc*>(&d) != nullptr; };
    k.version5_only = true;
    k.dropped_warning = "You are saving to a previous file format. Policy Summaries will not be saved.";
    // Only unlinked summaries cause the warning; a linked one can be made again from a run by
    // make_policy_summary_document.
    k.warn_when_dropped = [](const CJovSubDoc& d) { return !static_cast<const CPolicySummaryDoc&>(d).linked; };
    register_block_kind(std::move(k));
}

}  // namespace jov
