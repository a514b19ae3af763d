/*
 * Holds the results of a sensitivity run as a grid of cells, each with its values and a pointer to
 * the policy that was optimal there. Cells with the same policy share one SensPolicy, which the
 * document owns. A run sets the ranges, lists the model's decisions, allocates the grid and stores
 * results cell by cell; policies are then numbered so that those which look alike under the
 * current display flags share a number. Changing what is displayed needs the ranges and the
 * numbers worked out again.
 */
#include "results/sensitivity_document.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/sequence.h"

namespace jov {

namespace {

constexpr double kEmptyRangePad = 0.05;

// Whether two probability arrays differ by more than the zero tolerance anywhere.
bool arrays_differ(const std::vector<double>& a, const double* b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::fabs(a[i] - b[i]) > number_display.zero_threshold) return true;
    return false;
}

}  // namespace

// The extremes start inverted, so the first value taken in by a minimum and maximum comparison
// replaces both.
CSensDoc::CSensDoc()
    : value_minimum(DBL_MAX),
      value_maximum(-DBL_MAX),
      ev_minimum(DBL_MAX),
      ev_maximum(-DBL_MAX),
      ce_minimum(DBL_MAX),
      ce_maximum(-DBL_MAX) {
    x_minor_count = 0;
    y_minor_count = 0;
}

// Index 0 is the x variable, which gives the grid its rows, and index 1 the y variable, which
// gives the columns. A range may run downwards: starts and ends keep that direction while the data
// ranges are sorted here. A zero has_ce leaves the flag as it was.
int CSensDoc::SetRanges(const std::int32_t steps[2], const double s[2], const double e[2],
                        const double sizes[2], int has_ce) {
    for (int i = 1; i >= 0; --i) {
        step_counts[i] = steps[i];
        starts[i] = s[i];
        ends[i] = e[i];
        step_sizes[i] = sizes[i];
    }
    x_data_range[0] = std::min(starts[0], ends[0]);
    x_data_range[1] = std::max(starts[0], ends[0]);
    y_data_range[0] = std::min(starts[1], ends[1]);
    y_data_range[1] = std::max(starts[1], ends[1]);
    if (has_ce) content_flags |= kSensHasCe;
    return 1;
}

int CSensDoc::BuildPolicyList(const CompiledModel* model) {
    decisions.clear();
    // One placeholder decision with one alternative stands in, so the code that works on decisions
    // still has an entry to use.
    if (content_flags & kSensNoPolicyInfo) {
        PolicyDecision d;
        d.name = make_name_record("", 1);
        d.alternatives.push_back(make_name_record("", 1));
        decisions.push_back(std::move(d));
        content_flags &= ~kSensInitialDecision;
        return 1;
    }
    // Returns 0 without setting kSensNoDecisions, unlike a model that was read and has no
    // decision, which also returns 0 but sets the flag.
    if (!model || (!model->event_list && !model->main_sequence)) return 0;
    const Event* initial = nullptr;
    // The first decision or chance node settles whether the model opens with a decision. If the
    // sequence has neither, the flag keeps its earlier state.
    for (const SequenceNode* node = model->main_sequence; node; node = node->next) {
        if (node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision) {
            // The cast is valid only because the verb has just shown that this is an event node.
            initial = reinterpret_cast<const EventNode*>(node)->event;
            content_flags |= kSensInitialDecision;
            break;
        }
        if (node->verb == kVerbChance) {
            content_flags &= ~kSensInitialDecision;
            break;
        }
        // An event node's first branch group stands where other nodes keep `next`.
    }
    for (const Event* e = model->event_list; e; e = e->next) {
        if (e->kind != kEventDecision) continue;
        PolicyDecision d;
        // A name record holds its length in the first two bytes and the text from byte 2 on. The
        // copy is limited by the smaller of the source field and the space left.
        std::memcpy(d.name.data(), &e->name_length, 2);
        std::memcpy(d.name.data() + 2, e->name, std::min<std::size_t>(sizeof e->name, kNameRecordBytes - 2));
        for (std::int32_t s = 0; s < e->state_count; ++s) {
            if (e->state_names && e->state_names[s]) {
                const StateName* n = e->state_names[s];
                // The text may end before the recorded length, so reading stops at the first null
                // byte or at that length; the record keeps the recorded length.
                const std::string text(n->text, strnlen(n->text, n->length));
                d.alternatives.push_back(make_name_record(text, n->length));
            } else {
                // An unnamed state is numbered from 1: state index 2 becomes "s3" with length 3,
                // which includes the terminator.
                const std::string text = "s" + std::to_string(s + 1);
                d.alternatives.push_back(
                    make_name_record(text, static_cast<std::uint16_t>(text.size() + 1)));
            }
        }
        // Must come before the push, while the size is still this decision's position. The
        // position counts decisions only: in the event list chance, A, B, decision B is 1.
        if ((content_flags & kSensInitialDecision) && e == initial)
            initial_decision = static_cast<std::int32_t>(decisions.size());
        decisions.push_back(std::move(d));
    }
    if (decisions.empty()) content_flags |= kSensNoDecisions;
    return static_cast<int>(decisions.size());
}

// Takes the grid size from SetRanges, so call that first. Existing cells are replaced by blank
// ones, and a negative step count gives no cells.
void CSensDoc::AllocResults() {
    const std::size_t rows = static_cast<std::size_t>(std::max(step_counts[0], 0));
    const std::size_t columns = static_cast<std::size_t>(std::max(step_counts[1], 0));
    cells.assign(rows * columns, SensCell{});
}

// Finds the object itself, not an equal policy. The position can differ from the policy's number
// once NumberPolicies has grouped the policies.
int CSensDoc::PolicyPosition(const SensPolicy* policy) const {
    for (std::size_t i = 0; i < policies.size(); ++i)
        if (policies[i].get() == policy) return static_cast<int>(i);
    return -1;
}

// With CE results, a strict comparison checks both the EV and the CE arrays, while a loose one
// checks only the kind on display. Without CE results only EV counts. A null array is not
// compared, and without decisions any two policies match.
int CSensDoc::PolicyMatches(const SensPolicy& policy, PolicyArrays ev_policy,
                            PolicyArrays ce_policy, int strict) const {
    if (content_flags & kSensNoDecisions) return 1;
    const bool initial_only = (rainbow_flags & kRainbowInitialOnly) != 0;
    const bool show_ce = (rainbow_flags & kRainbowShowCe) != 0;
    const bool compare_ev = strict || !HasCe() || !show_ce;
    const bool compare_ce = HasCe() && (strict || show_ce);
    for (std::size_t d = 0; d < decisions.size(); ++d) {
        if (initial_only && static_cast<std::int32_t>(d) != initial_decision) continue;
        if (compare_ev && ev_policy && d < policy.ev.size() && arrays_differ(policy.ev[d], ev_policy[d])) return 0;
        if (compare_ce && ce_policy && d < policy.ce.size() && arrays_differ(policy.ce[d], ce_policy[d]))
            return 0;
    }
    return 1;
}

// The pointer lists borrow b's vectors for the length of this call; nothing is copied.
int CSensDoc::PoliciesMatch(const SensPolicy& a, const SensPolicy& b, int strict) const {
    std::vector<const double*> ev, ce;
    for (const auto& v : b.ev) ev.push_back(v.data());
    for (const auto& v : b.ce) ce.push_back(v.data());
    return PolicyMatches(a, ev.empty() ? nullptr : ev.data(), ce.empty() ? nullptr : ce.data(),
                         strict);
}

// Strict, so policies that differ only in the kind not on display are stored apart. That lets
// NumberPolicies regroup them after a switch without a new run.
SensPolicy* CSensDoc::FindPolicy(PolicyArrays ev_policy, PolicyArrays ce_policy) {
    for (const auto& p : policies)
        if (PolicyMatches(*p, ev_policy, ce_policy, 1)) return p.get();
    return nullptr;
}

// Does not look for duplicates; SetResult does that first. The probabilities are copied, so the
// caller may reuse its arrays, which must hold one entry per alternative of each decision.
SensPolicy* CSensDoc::AddPolicy(PolicyArrays ev_policy, PolicyArrays ce_policy) {
    auto p = std::make_unique<SensPolicy>();
    if (!(content_flags & kSensNoDecisions)) {
        const std::size_t n = decisions.size();
        p->ev.resize(n);
        if (HasCe()) p->ce.resize(n);
        for (std::size_t k = n; k-- > 0;) {
            const std::size_t a = decisions[k].alternatives.size();
            p->ev[k].assign(ev_policy[k], ev_policy[k] + a);
            // Without a CE array the entries are zeros of the right length, so the policy keeps
            // the same shape as the others.
            if (HasCe() && ce_policy) p->ce[k].assign(ce_policy[k], ce_policy[k] + a);
            else if (HasCe()) p->ce[k].assign(a, 0.0);
        }
    }
    p->number = static_cast<std::int32_t>(policies.size());
    // The list holds owning pointers, so the policy objects stay in place when it grows and the
    // raw pointers in the cells remain valid.
    policies.push_back(std::move(p));
    return policies.back().get();
}

// Needs AllocResults to have run. The number stored here is the policy's position for now and is
// replaced by NumberPolicies. The extremes that CalcRanges reads are not updated here.
void CSensDoc::SetResult(int row, int column, PolicyArrays ev_policy, PolicyArrays ce_policy,
                         double ev, double ce) {
    SensCell& cell = Cell(row, column);
    cell.ev = ev;
    cell.ce = ce;
    SensPolicy* p = FindPolicy(ev_policy, ce_policy);
    if (!p) p = AddPolicy(ev_policy, ce_policy);
    cell.policy = p;
    cell.number = p->number;
}

int CSensDoc::NumberByPosition() {
    for (std::size_t i = 0; i < policies.size(); ++i)
        policies[i]->number = static_cast<std::int32_t>(i);
    return static_cast<int>(policies.size());
}

void CSensDoc::NumberPolicies() {
    NumberByPosition();
    // Drops display choices that the results cannot support. This must happen before the
    // comparisons below, because PolicyMatches reads these flags.
    if (!(content_flags & kSensInitialDecision)) rainbow_flags &= ~kRainbowInitialOnly;
    if (!(content_flags & kSensHasCe)) rainbow_flags &= ~kRainbowShowCe;
    if (policies.empty()) return;
    distinct_policy_count = 1;
    policies[0]->number = 0;
    for (std::size_t i = 1; i < policies.size(); ++i) {
        bool matched = false;
        // Takes the number of the earliest match. If the third policy matches the first, three
        // policies get 0, 1 and 0, the count is 2, and a fourth that matches none gets 2.
        for (std::size_t j = 0; j < i; ++j)
            if (PoliciesMatch(*policies[i], *policies[j], 0)) {
                policies[i]->number = policies[j]->number;
                matched = true;
                break;
            }
        if (!matched) policies[i]->number = distinct_policy_count++;
    }
    // The cells keep their own copy of the number, which would otherwise be out of date after the
    // regrouping.
    for (SensCell& c : cells)
        if (c.policy) c.number = c.policy->number;
    // With more distinct policies than colours, some must share one, so ColourRegions assigns
    // them.
    if (distinct_policy_count <= kRegionColours) {
        rainbow_flags &= ~kRainbowSharedColours;
    } else {
        rainbow_flags |= kRainbowSharedColours;
        ColourRegions();
    }
}

// In a one-way analysis the y axis shows the EV or CE value; in a two-way one it shows the second
// variable. The two output pointers may be null.
void CSensDoc::CalcRanges(int set_fixed_ranges, int* x_non_empty, int* y_non_empty) {
    const double tolerance = number_display.zero_threshold;
    x_data_range[0] = starts[0];
    x_data_range[1] = ends[0];
    if (x_non_empty) *x_non_empty = std::fabs(ends[0] - starts[0]) > tolerance;
    if (IsTwoWay()) {
        y_data_range[0] = starts[1];
        y_data_range[1] = ends[1];
        if (y_non_empty) *y_non_empty = std::fabs(ends[1] - starts[1]) > tolerance;
    } else {
        value_minimum = ShowsCe() ? ce_minimum : ev_minimum;
        value_maximum = ShowsCe() ? ce_maximum : ev_maximum;
        y_data_range[0] = value_minimum;
        y_data_range[1] = value_maximum;
        const bool spread = std::fabs(value_maximum - value_minimum) > tolerance;
        // Reported before the padding below, so a flat result still counts as empty although its
        // axis gets a range.
        if (y_non_empty) *y_non_empty = spread;
        if (!spread) {
            // A flat result gets an axis that reaches from zero to 5% beyond the value: 200 gives
            // 0 to 210, and -40 gives -42 to 0.
            if (value_maximum >= 0) {
                y_data_range[0] = 0.0;
                y_data_range[1] = value_maximum + kEmptyRangePad * value_maximum;
            } else {
                y_data_range[1] = 0.0;
                y_data_range[0] = value_minimum - kEmptyRangePad * (0 - value_minimum);
            }
        }
    }
    if (set_fixed_ranges) {
        x_scale[0] = x_data_range[0];
        x_scale[1] = x_data_range[1];
        y_scale[0] = y_data_range[0];
        y_scale[1] = y_data_range[1];
    }
}

// Renumbering is needed because a loose match compares only the displayed kind, so policies that
// looked alike may now differ, and the reverse. The fixed scales are overwritten with the new
// ranges.
void CSensDoc::ToggleCe() {
    rainbow_flags ^= kRainbowShowCe;
    CalcRanges(1, nullptr, nullptr);
    NumberPolicies();
}

// After grouping, several policies can have the same number; the earliest of them is returned.
SensPolicy* CSensDoc::FindPolicyById(int number) {
    for (const auto& p : policies)
        if (p->number == number) return p.get();
    return nullptr;
}

SensPolicy* CSensDoc::FindPolicyByText(const std::string& text, int* position) {
    for (std::size_t i = 0; i < policies.size(); ++i)
        if (GetPolicyText(*policies[i]) == text) {
            if (position) *position = static_cast<int>(i);
            return policies[i].get();
        }
    if (position) *position = -1;
    return nullptr;
}

// Looks the policy up by its generated text, not its label. A reset clears only the flag bit, so
// the earlier colour stays stored but is no longer marked as in use.
int CSensDoc::SetPolicyColour(int reset, std::int32_t colour, const std::string& text) {
    SensPolicy* p = FindPolicyByText(text, nullptr);
    if (!p) return 0;
    if (reset) {
        p->flags &= ~1u;
    } else {
        p->flags |= 1u;
        p->own_colour = colour;
    }
    Touch();
    return 1;
}

void CSensDoc::SetPolicyLabel(SensPolicy& policy, const std::string& text) {
    // An unchanged label returns before Touch, so the document is not marked as changed for
    // nothing.
    if (policy.label == text) return;
    policy.label = text;
    Touch();
}

// The label belongs to the policy, so it changes for every cell that shares it. Positions outside
// the grid and cells without a policy are ignored.
void CSensDoc::SetCellPolicyLabel(int row, int column, const std::string& text) {
    if (row < 0 || row >= step_counts[0] || column < 0 || column >= step_counts[1]) return;
    if (SensPolicy* p = Cell(row, column).policy) SetPolicyLabel(*p, text);
}

}  // namespace jov
