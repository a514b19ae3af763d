/*
 * Turns the policy data recorded by a run into a tree of entries, writes the texts shown for it,
 * and stores it as a workspace document. Build reads the root and the entries that start open;
 * Toggle and ExpandToLevel read further children on demand through ReadChildren, which uses
 * ScanToStep to find where the data of each child continues. Entries refer to each other by index
 * in one growing vector, so references into it must be taken again after a read. The tree points
 * into a run context, either the model's own or a private copy held by the document, and must be
 * cleared or rebuilt before that context goes. Saving writes settings, compiled model, policy data
 * and display flags, and loading reads them back in the same order.
 */
#include "runs/policy_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "core/number_display.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/sequence.h"
#include "model/draw_doc.h"
#include "runs/policy_data.h"
#include "lang/model_store.h"
#include "runs/policy_stream.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

constexpr int kKindPolicyTreeDocument = 33;
const ArchiveClass kPolicyTreeClass = {"CPolicyTree", 1};
// Bits of the stored settings word.
constexpr std::int32_t kStoredShowsCe = 0x1;
// The settings word is followed by the branch offset (a double); files without it draw the
// branches at the usual distance.
constexpr std::int32_t kStoredBranchOffset = 0x2;

// The format must take the precision first and the value second, the reverse of this function's
// own parameter order. With "[%.*lf]", 2.5 and 2 places the result is "[2.50]"; anything beyond
// 511 characters is cut off.
std::string printf_text(const char* format, double v, int places) {
    char text[512];
    std::snprintf(text, sizeof text, format, places, v);
    return text;
}

// An exponent or a factor of zero means no scaling, so the value is returned as it is and never
// multiplied down to zero.
double scaled(double v) {
    const NumberDisplaySettings& d = number_display;
    return d.scaling_exponent != 0 && d.scale_factor != 0.0 ? v * d.scale_factor : v;
}

// Event names are counted by length and copied by that count. A missing step or a step without an
// event gives an empty name, which callers treat as nothing to show.
std::string event_name(const EventNode* step) {
    if (!step || !step->event) return {};
    return std::string(step->event->name, step->event->name_length);
}

// An empty result means that there is no display text, and callers then fall back to the event or
// state name itself.
std::string display_text(const CJovDoc* workspace, const std::string& id, const std::string& state) {
    if (!workspace) return {};
    return workspace->GetDisplayText(id, state);
}

// Both start-up and the making of a tree call this; the static initialiser runs once, so the
// classifier is registered a single time whichever comes first.
void register_tree_classifier() {
    static const bool classified = [] {
        register_kind_classifier([](const CJovSubDoc& d) {
            return dynamic_cast<const CPolicyTreeDoc*>(&d) ? kKindPolicyTreeDocument : kKindUnknown;
        });
        return true;
    }();
    (void)classified;
}

// Bytes up to start_offset do not count as data: a store whose used size only reaches that offset
// is treated as holding no records.
bool recorded(const PolicyDataStore* store) {
    return store && store->base && store->used_size > store->start_offset;
}

// The extra vector of `bytes` at `at`, each value moved by the shift of its place in a half.
std::vector<double> read_vector(const std::uint8_t* at, std::uint32_t bytes, bool two_halves,
                                const std::vector<double>& shift) {
    // With two halves, the second repeats the first's places for certain equivalents, so one shift
    // serves both. For 48 bytes there are 6 values and a half of 3, and values 0 and 3 both move
    // by shift[0].
    const std::size_t count = bytes / sizeof(double);
    const std::size_t half = two_halves ? count / 2 : count;
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = get_le_double(at + sizeof(double) * i);
        // A half of zero, from an empty block or a lone value split in two, would make the
        // remainder divide by zero, hence the first test. Places beyond the end of the shift
        // vector stay unmoved.
        if (half && i % half < shift.size()) values[i] += shift[i % half];
    }
    return values;
}

}  // namespace

// Gives 0.25 with two places as ".25", or as "25.00%" when percentages are chosen; a marked
// probability gets a trailing asterisk.
std::string format_probability_mark(double p, bool marked) {
    const NumberDisplaySettings& d = number_display;
    const int places = d.probability_decimal_places;
    if (d.probabilities_as_percents)
        return printf_text(marked ? "%.*lf%%*" : "%.*lf%%", 100.0 * p, places);
    std::string text = printf_text(marked ? "%.*lf*" : "%.*lf", p, places);
    // Only a zero directly before the point is removed, so "1.00" is kept, and so is a plain "0"
    // printed without decimals.
    if (text.size() > 1 && text[0] == '0' && text[1] == '.') text.erase(0, 1);
    return text;
}

// ---- Reading -----------------------------------------------------------------------------------

void PolicyTree::Clear() {
    // Forgets the entries and the pointers into the run, but keeps the shown-value flags and the
    // choice of policy for the next Build.
    entries_.clear();
    context_ = nullptr;
    store_ = nullptr;
    levels_ = 0;
}

// A tree without a store answers true, so only data actually flagged as coming from a replay hides
// the get/pay values.
bool PolicyTree::GetPaysRecorded() const {
    return store_ == nullptr || (store_->flags & kPolicyFlagFromReplay) == 0;
}

// When the context has no compiled sequence or no recorded data, the return comes after Clear and
// leaves a tree without entries. Callers test for that instead of receiving an error.
void PolicyTree::Build(RunContext& context, std::vector<std::uint32_t>* saved, const CJovDoc* workspace) {
    Clear();
    workspace_ = workspace;
    PolicyDataStore* store = context.policy_store_in_use;
    if (!context.compiled_model || !context.compiled_model->main_sequence || !recorded(store)) return;
    // Has to come before any record is read, because the entries copy their certain equivalents
    // straight out of the records.
    convert_policy_data_once(context);
    context_ = &context;
    store_ = store;
    levels_ = recorded_levels(context, *store);
    objective_functions_ = sequence_fields(*context.compiled_model).objective_count;
    // A single objective function is kept as the plain value of each record, so it takes no place
    // in the value vector. Only with two or more do objective functions occupy the front of that
    // vector, and objectives_ is zero otherwise.
    objectives_ = objective_functions_ >= 2 ? objective_functions_ : 0;
    const int attributes = sequence_fields(*context.compiled_model).attribute_count;
    attributes_ = store->records_attributes ? attributes : 0;
    // One flag per place of a vector half, and at least one so that a model with neither several
    // objectives nor attributes still has a flag for its plain value.
    const auto items = static_cast<std::size_t>(std::max(attributes + objectives_, 1));
    // Flags saved from an earlier tree are used only if their number fits this model. Otherwise
    // defaults are made and written back to the caller's list, replacing the old choice.
    if (saved && saved->size() == items) {
        item_flags_ = *saved;
    } else {
        // Every objective function and the first attributes are shown.
        item_flags_.assign(items, 0);
        for (std::size_t i = 0;
             i < item_flags_.size() && i < static_cast<std::size_t>(objectives_ + kPolicyDefaultShownAttributes); ++i)
            item_flags_[i] = kPolicyItemShown;
        if (saved) *saved = item_flags_;
    }
    PolicyTreeEntry root;
    // The sequence and the data position start together here and must be advanced together from
    // now on.
    ScanToStep(root, context.compiled_model->main_sequence, store->base + store->start_offset);
    // The root's values are those of its first step (the records hold path values); a path
    // without steps is worth its get/pays.
    if (root.step_data) {
        PolicyStream s(context, *store);
        s.move_to(root.step_data);
        NodeRecord record;
        std::uint8_t* resume = nullptr;
        std::uint8_t* at = nullptr;
        double shift = 0.0;
        std::vector<double> vector_shift;
        // A successful open also moves the shift and the vector shift on to this step, so the
        // values below are correct only when read after it.
        if (open_step(s, record, resume, &shift, &vector_shift, &at)) {
            root.ev = cell_to_double(record.value) + shift;
            root.ce = cell_to_double(record.second_value) + shift;
            if (s.block())
                root.values = read_vector(at + kNodeRecordSize, s.block(), s.utility(), vector_shift);
        } else {
            // The step could not be opened, so the record's own values are taken without a shift;
            // ReadChildren later marks the same entry as halted.
            root.ev = cell_to_double(record.value);
            root.ce = cell_to_double(record.second_value);
        }
    } else {
        // ScanToStep has already made paid amounts negative, so a plain sum is enough: receiving
        // 10 and paying 3 gives 7.
        double total = 0.0;
        for (const auto& step : root.get_pays)
            for (double v : step) total += v;
        root.ev = root.ce = total;
    }
    // Without a utility function both policies share their values, so later code may read the
    // certain equivalent without asking whether one exists.
    if (!(context.compiled_model->utility_defined)) root.ce = root.ev;
    // The root must be the first entry: index 0 is where OpenShown and VisibleEntries start, and
    // TextLine leaves out the branch part for it.
    entries_.push_back(std::move(root));
    OpenShown(0);
}

// Reads the children of every entry from `index` down that either policy shows open.
void PolicyTree::OpenShown(int index) {
    // An explicit stack takes the place of recursion, so the depth of the tree does not use up the
    // call stack.
    std::vector<int> pending{index};
    while (!pending.empty()) {
        const int i = pending.back();
        pending.pop_back();
        const PolicyTreeEntry& e = Entry(i);
        // One read serves both policies, so an entry is passed over only when it is closed in
        // both. An entry beyond the recorded levels is skipped as well, since ReadChildren raises
        // an error for it.
        if (!e.has_children || e.beyond_data || (e.collapsed_ev && e.collapsed_ce)) continue;
        if (!e.materialised) ReadChildren(i, false);
        // The entry is looked up afresh because ReadChildren may have grown the vector and left
        // the reference `e` dangling.
        for (int c : Entry(i).children) pending.push_back(c);
    }
}

// From `from` with the data at `data`: the get/pay steps up to the next decision or chance
// step, and where that step's record lies.
void PolicyTree::ScanToStep(PolicyTreeEntry& entry, SequenceNode* from, std::uint8_t* data) {
    // Follows the sequence nodes and the byte stream side by side. Each get/pay node within the
    // recorded levels takes one payoff block, so leaving one out would shift every later read.
    PolicyStream s(*context_, *store_);
    s.move_to(data);
    entry.continuation = from;
    for (SequenceNode* node = from; node; node = node->next) {
        switch (node->verb) {
        case kVerbPay:
        case kVerbReceive: {
            // No payoff bytes are taken below the recorded levels. With 3 levels an entry at depth
            // 3 still reads its get/pays, although its next step already counts as beyond the
            // data.
            if (entry.depth > levels_) continue;
            std::vector<double> values;
            const std::uint64_t n = s.payoff_bytes() / sizeof(double);
            const std::uint8_t* at = s.take(s.payoff_bytes());
            for (std::uint64_t i = 0; i < n; ++i) {
                double v = get_le_double(at + sizeof(double) * i);
                // Payments become negative so that get/pays can simply be added. Amounts within
                // the zero threshold keep their sign, which avoids printing a negative zero.
                if (node->verb == kVerbPay && std::fabs(v) > number_display.zero_threshold) v = -v;
                values.push_back(v);
            }
            entry.get_pays.push_back(std::move(values));
            continue;
        }
        case kVerbStop:
            // The path ends here: no next step is set, so the entry stays a leaf.
            return;
        case kVerbMaxDecision:
        case kVerbMinDecision:
        case kVerbChance: {
            // Decision and chance nodes are event nodes that share the header of a sequence node;
            // the verb just tested is what makes this cast valid.
            auto* step = reinterpret_cast<EventNode*>(node);
            entry.next_step = step;
            entry.child_kind =
                node->verb == kVerbChance ? PolicyStepKind::kChance : PolicyStepKind::kDecision;
            entry.has_children = true;
            // A step at the last recorded level is known from the sequence but has no record. It
            // is marked instead of being given a data position; otherwise taking zero bytes yields
            // the current position without moving it.
            if (entry.depth >= levels_)
                entry.beyond_data = true;
            else
                entry.step_data = s.take(0);
            return;
        }
        // Other statements, such as a set step, are passed over without taking bytes from the
        // stream.
        default:
            continue;
        }
    }
}

namespace {

// Whether a decision lies ahead on some path from `node`.
bool decision_ahead(const SequenceNode* node) {
    for (; node; node = node->next) {
        if (node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision) return true;
        // A chance step hands the rest of the sequence to its branch groups, so each group is
        // searched in turn. When none holds a decision the answer is final, and the loop does not
        // go on past the chance.
        if (node->verb != kVerbChance) continue;
        for (const BranchGroup* g = reinterpret_cast<const EventNode*>(node)->first_group; g; g = g->next_group)
            if (decision_ahead(g->next)) return true;
        return false;
    }
    return false;
}

}  // namespace

// Collects the new entries in a separate list first and appends them afterwards, so that `parent`
// stays valid while the branches are read. A second call for the same entry does nothing.
void PolicyTree::ReadChildren(int index, bool shown_collapsed) {
    PolicyTreeEntry& parent = entries_[static_cast<std::size_t>(index)];
    if (parent.materialised || !parent.has_children) return;
    // OpenShown and ExpandToLevel avoid such entries beforehand; Toggle does not, so opening one
    // at the edge of the recorded data ends in this error message.
    if (parent.beyond_data || !parent.step_data || !context_) raise_error_text(kPolicyDataNotAvailable);
    PolicyStream s(*context_, *store_);
    s.move_to(parent.step_data);
    NodeRecord record;
    std::uint8_t* resume = nullptr;
    // Starts from the shift gathered along the path to the parent. open_step adjusts these copies,
    // and every child inherits the result, so the parent's own shift remains unchanged.
    double shift = parent.shift;
    std::vector<double> vector_shift = parent.vector_shift;
    // The run stopped at this step. The entry becomes a leaf shown as halted, and counting it as
    // materialised prevents another attempt to read it.
    if (!open_step(s, record, resume, &shift, &vector_shift)) {
        parent.halted = true;
        parent.has_children = false;
        parent.materialised = true;
        return;
    }
    EventNode* step = const_cast<EventNode*>(parent.next_step);
    const bool decision = step->verb != kVerbChance;
    // For a fixed decision the chosen state is marked as the policy's alternative in both
    // policies, whatever the values say.
    const bool held = decision && step->event && (step->flags & kNodeFixed);
    const bool utility = context_->compiled_model->utility_defined != 0;
    // Alternatives are compared with these raw values, exactly and before the shift is added. With
    // a shift of 100, a best value of 5 and alternatives of 5 and 3, the first is optimal, and
    // they are shown as 105 and 103. Alternatives that tie are all marked.
    const double best_ev = cell_to_double(record.value);
    const double best_ce = cell_to_double(record.second_value);
    const int level = parent.level + 1;
    const int depth = parent.depth + 1;
    const double joint = parent.joint;
    // The recorded depth also limits what starts open: with one recorded level, children at level
    // 1 are not below the limit and start closed.
    const bool open = level < std::min(levels_, kPolicyInitialOpenLevels);
    std::vector<PolicyTreeEntry> made;
    for_each_branch(s, step, record, [&](const BranchRecord& b) {
        PolicyTreeEntry e;
        e.parent = index;
        e.level = level;
        e.depth = depth;
        e.owner = step;
        e.state = b.state;
        e.group_states = b.group ? b.group->state_count : 1;
        // The outcomes of a chance group recorded as one branch share this entry, and StateLabel
        // then shows "*" in place of one state name. Decisions are never combined.
        e.combined = !decision && b.whole_group;
        e.shift = shift;
        e.vector_shift = vector_shift;
        // The value vector fills the end of the alternative's record. In a record of 40 bytes with
        // a block of 24, it starts at byte 16.
        if (s.block())
            e.values = read_vector(b.at + s.alternative_bytes() - s.block(), s.block(), s.utility(),
                                   vector_shift);
        // Records hold values before the path's shift, so it is added here once and for all;
        // readers of the entry must not add it again.
        e.ev = cell_to_double(b.alt.value) + shift;
        e.ce = utility ? cell_to_double(b.alt.utility_value) + shift : e.ev;
        if (decision) {
            const bool chosen = held ? b.state == step->event->chosen_state : false;
            e.optimal_ev = held ? chosen : cell_to_double(b.alt.value) == best_ev;
            e.optimal_ce = held ? chosen
                                : (utility ? cell_to_double(b.alt.utility_value) == best_ce
                                           : e.optimal_ev);
            // Choosing an alternative involves no chance, so the joint probability passes through
            // a decision unchanged.
            e.joint = joint;
        } else {
            e.probability = b.probability;
            e.probability_recorded = b.alt.has_probability();
            // The probability of reaching this branch from the root: a parent at 0.5 and a branch
            // of 0.4 give 0.2.
            e.joint = joint * b.probability;
        }
        // What follows a branch lies directly behind its record. A leaf has nothing there, and a
        // branch recorded with probability zero cannot happen, so neither is scanned and neither
        // gets children.
        if (!b.alt.is_leaf() && !(e.probability_recorded && e.probability == 0.0))
            ScanToStep(e, b.group->next, b.at + s.alternative_bytes());
        // Deep entries start collapsed; of a decision, so do the alternatives that are not
        // optimal and the optimal ones after which no decision follows.
        e.collapsed_ev = e.collapsed_ce = e.has_children && !open;
        if (decision && e.has_children) {
            // Looks through the model's sequence and not the data, so the answer also covers steps
            // below the recorded levels.
            const bool more = decision_ahead(b.group->next);
            e.collapsed_ev = e.collapsed_ev || !e.optimal_ev || !more;
            e.collapsed_ce = e.collapsed_ce || !e.optimal_ce || !more;
        }
        // Entries an expansion reaches first start collapsed in the shown policy.
        if (shown_collapsed && e.has_children) (ce_ ? e.collapsed_ce : e.collapsed_ev) = true;
        made.push_back(std::move(e));
    });
    // `parent` may have moved with the vector.
    std::vector<int> children;
    // Each index is taken just before its entry is appended, so the children keep the order in
    // which the branches were read.
    for (PolicyTreeEntry& e : made) {
        children.push_back(static_cast<int>(entries_.size()));
        entries_.push_back(std::move(e));
    }
    PolicyTreeEntry& p = entries_[static_cast<std::size_t>(index)];
    p.children = std::move(children);
    p.materialised = true;
}

// ---- Expanding -----------------------------------------------------------------------------------

bool PolicyTree::Collapsed(int index) const {
    // Every entry keeps a separate open or closed state for each policy, so switching between them
    // brings back what was open in each.
    const PolicyTreeEntry& e = Entry(index);
    return ce_ ? e.collapsed_ce : e.collapsed_ev;
}

// Opens or closes an entry in the shown policy only. False means a bad index or an entry without
// children, and then nothing has changed.
bool PolicyTree::Toggle(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size()) || !Entry(index).has_children)
        return false;
    const bool collapsed = Collapsed(index);
    // Children read for the first time here start closed themselves, so one toggle reveals a
    // single further level.
    if (collapsed && !Entry(index).materialised) ReadChildren(index, true);
    // This reference can only be taken after ReadChildren, which may have moved the entries.
    PolicyTreeEntry& e = entries_[static_cast<std::size_t>(index)];
    (ce_ ? e.collapsed_ce : e.collapsed_ev) = !collapsed;
    return true;
}

void PolicyTree::ExpandToLevel(int index, int level) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    std::vector<int> pending{index};
    while (!pending.empty()) {
        const int i = pending.back();
        pending.pop_back();
        const PolicyTreeEntry& e = Entry(i);
        if (!e.has_children || e.beyond_data) continue;
        // For level 2 the entries of levels 0 and 1 are opened and those of level 2 closed. States
        // further down are not touched and show again when such an entry is reopened.
        if (e.level >= level) {
            // The tree shows exactly down to the level: what lies below stays closed.
            if (!Collapsed(i)) Toggle(i);
            continue;
        }
        // Toggle also reads missing children, which may move the entries; from here `e` must no
        // longer be used, and the next line asks for the entry again.
        if (Collapsed(i)) Toggle(i);
        for (int c : Entry(i).children) pending.push_back(c);
    }
}

// Returns a copy of the indices, so the caller may keep it while the tree reads more entries.
// Closed children stay in memory and are merely left out.
std::vector<int> PolicyTree::VisibleChildren(int index) const {
    if (Collapsed(index)) return {};
    return Entry(index).children;
}

// ---- Texts ---------------------------------------------------------------------------------------

double PolicyTree::Value(int index) const { return ce_ ? Entry(index).ce : Entry(index).ev; }

std::string PolicyTree::NodeName(int index) const {
    const std::string name = event_name(Entry(index).next_step);
    if (name.empty()) return {};
    const std::string shown = display_text(workspace_, name, {});
    return shown.empty() ? name : shown;
}

// The number of the objective function is added only when there are several. The index counts from
// zero, so index 1 of a decision named Invest gives "Invest[2]".
std::string PolicyTree::NodeLabel(int index) const {
    const std::string name = NodeName(index);
    const int decision = DecisionIndex(index);
    if (name.empty() || decision < 0 || objective_functions_ <= 1) return name;
    return name + "[" + std::to_string(decision + 1) + "]";
}

// Names the branch that leads to this entry, hence the owner step and not the next step. The root
// has no owner and gets an empty label.
std::string PolicyTree::StateLabel(int index) const {
    const PolicyTreeEntry& e = Entry(index);
    if (!e.owner || !e.owner->event) return {};
    if (e.combined && e.group_states > 1) return "*";
    const Event& ev = *e.owner->event;
    if (e.state < 0 || e.state >= ev.state_count) return "*";
    // An unnamed state is numbered from one, so state 2 reads "s3".
    if (!ev.state_names || !ev.state_names[e.state]) return "s" + std::to_string(e.state + 1);
    const std::string state(ev.state_names[e.state]->text, ev.state_names[e.state]->length);
    const std::string shown = display_text(workspace_, event_name(e.owner), state);
    return shown.empty() ? state : shown;
}

std::string PolicyTree::ValueText(int index) const {
    return printf_text("[%.*lf]", scaled(Value(index)), number_display.decimal_places);
}

// The objective function that the following decision optimises, counted from zero; -1 stands for a
// chance step or no step at all, and callers rely on it to skip the marking.
int PolicyTree::DecisionIndex(int index) const {
    const EventNode* step = Entry(index).next_step;
    if (!step || step->verb == kVerbChance) return -1;
    return step->objective;
}

// With several objective functions the first one of the shown policy is filtered on. With 2
// objectives and 3 attributes it is place 0 for expected values and place 5 for certain
// equivalents. If the vector is too short, the entry's plain value is used.
double PolicyTree::FilterValue(int index) const {
    const PolicyTreeEntry& e = Entry(index);
    const std::size_t first = ce_ ? static_cast<std::size_t>(objectives_ + attributes_) : 0;
    if (objectives_ > 0 && first < e.values.size()) return e.values[first];
    return Value(index);
}

// In each half of the value vector the objective functions come first and the attributes after
// them. In a tooltip the arguments `objectives` and `attributes` choose what is listed; in the
// drawn tree the hide options do, and `objectives` only permits the mark.
std::string PolicyTree::ValuesList(int index, int mark, bool tooltip, bool objectives, bool attributes,
                                   std::uint32_t options) const {
    const PolicyTreeEntry& e = Entry(index);
    const int places = number_display.decimal_places;
    const bool hide_objectives = options & kPolicyHideObjectiveEvs;
    const bool hide_attributes = options & kPolicyHideAttributeEvs;
    const int n = objectives_;
    const int k = attributes_;
    std::string text;
    // A single objective function is not part of the vector, so its value is put in brackets of
    // its own before the attributes.
    if (objective_functions_ <= 1 && ((!tooltip && !hide_objectives) || (tooltip && objectives)))
        text = printf_text("[%.*lf]", scaled(Value(index)), places);
    const bool vector_part =
        !e.values.empty() && ((!tooltip && (!hide_attributes || (n > 0 && !hide_objectives))) ||
                              (tooltip && attributes) || (tooltip && n > 0 && objectives));
    if (!vector_part) return text;
    // Without certain equivalents recorded only the expected values' half exists.
    const bool ce = ce_ && e.values.size() >= 2 * static_cast<std::size_t>(n + k);
    // The range narrows from the shown half. With 2 objectives, 3 attributes and certain
    // equivalents it starts as places 5 to 9; leaving out attributes keeps 5 and 6, leaving out
    // objectives keeps 7 to 9.
    int first = ce ? n + k : 0;
    int end = (n + k) * (ce ? 2 : 1);
    if ((tooltip && objectives) || (!tooltip && hide_attributes)) end -= k;
    int item = 0;
    // `item` moves on together with `first`, since the display flags cover only one half and serve
    // both policies alike.
    if ((tooltip && attributes) || (!tooltip && hide_objectives)) {
        first += n;
        item += n;
    }
    const int base = ce ? n + k : 0;  // where the shown policy's half starts
    text += "[";
    for (int i = first; i < end && i < static_cast<int>(e.values.size()); ++i, ++item) {
        // Where the attributes begin, the comma after the last objective turns into a closing
        // bracket and a new one opens, so 1, 2 and 3 with two objectives read as "[1,2][3]". When
        // either part is hidden there is just one list and no split.
        if (!tooltip && n > 0 && k > 0 && !hide_objectives && !hide_attributes && i == n + first) {
            text.back() = ']';
            text += "[";
        }
        const bool shown = item < static_cast<int>(item_flags_.size()) &&
                           (item_flags_[static_cast<std::size_t>(item)] & kPolicyItemShown);
        if (!shown) continue;
        // The mark is counted from the start of the policy's half, so the same decision index
        // finds its objective function in both halves. The marked value gets a leading bar.
        const bool marked = objectives && !tooltip && n > 0 && mark >= 0 && i == mark + base;
        text += printf_text(marked ? "|%.*lf," : "%.*lf,", scaled(e.values[static_cast<std::size_t>(i)]),
                            places);
    }
    text.back() = ']';
    return text;
}

namespace {

// The verb phrases and the conjunctions or prepositions of the sequence statements, by the
// indices the compiler keeps.
constexpr const char* kVerbPhrases[] = {
    "", "make a min decision", "make a max decision", "make a decision", "decide", "take a chance",
    "take a gamble", "chance", "gamble", "dont take a chance", "dont take a gamble", "dont chance",
    "dont gamble", "always take a chance", "always take a gamble", "always chance", "always gamble",
    "use tolerance ($)", "use utility ($)", "lose", "pay", "get", "receive", "set", "stop", "quit"};
constexpr const char* kConjunctions[] = {"", "then", "and", " on", " of", " to", " about"};
// Longest text line and deepest indent of the text view.
constexpr std::size_t kMaxTextLine = 16383;
// The deepest indent still leaves 131 characters of the longest line for the marker, names and
// values.
constexpr std::size_t kMaxIndent = 16252;

// An index outside the table gives an empty phrase, so an unknown connective or form adds nothing
// to the line.
const char* phrase(const char* const* table, std::size_t size, unsigned index) {
    return index < size ? table[index] : "";
}

// The length is checked before the piece is added; an overlong line raises an error and is never
// cut short without notice.
void append_line(std::string& line, const std::string& piece) {
    if (line.size() + piece.size() > kMaxTextLine) raise_engine_error(kErrLineTooLong);
    line += piece;
}

}  // namespace

// Lists the entries from top to bottom as they appear on screen, each parent before its children.
// The root is listed even when it is closed.
std::vector<int> PolicyTree::VisibleEntries() const {
    std::vector<int> shown;
    if (entries_.empty()) return shown;
    std::vector<int> pending{0};
    while (!pending.empty()) {
        const int at = pending.back();
        pending.pop_back();
        shown.push_back(at);
        const std::vector<int> children = VisibleChildren(at);
        // The stack gives back the last index pushed, so children go on in reverse: for children 1
        // and 2, entry 1 comes off first with everything below it.
        for (auto c = children.rbegin(); c != children.rend(); ++c) pending.push_back(*c);
    }
    return shown;
}

std::string policy_tree_outline(const PolicyTree& tree) {
    std::string text;
    for (int entry : tree.VisibleEntries()) text += tree.TextLine(entry) + "\r\n";
    return text;
}

// Builds one line from the branch taken, the statements up to the next step, the values and a
// closing remark. It repeats the walk of ScanToStep over the sequence so that amounts meet their
// statements.
std::string PolicyTree::TextLine(int index) const {
    const PolicyTreeEntry& e = Entry(index);
    const int places = number_display.decimal_places;
    // Tiny values are printed as plain zero, which also prevents a zero with a minus sign.
    auto zeroed = [](double v) { return std::fabs(v) < number_display.zero_threshold ? 0.0 : v; };
    std::string line;
    if (index != 0) {
        // Levels 1 and 2 both start at the margin and each level after that adds three blanks, so
        // level 4 is indented by six.
        append_line(line, std::string(std::min<std::size_t>(static_cast<std::size_t>(std::max(e.level - 2, 0)) * 3, kMaxIndent), ' '));
        const bool decision = e.owner && e.owner->verb != kVerbChance;
        // The arrow follows the shown policy; other alternatives and chance outcomes get three
        // blanks so that the names stay aligned.
        append_line(line, decision && (ce_ ? e.optimal_ce : e.optimal_ev) ? "-->" : "   ");
        const std::string event = event_name(e.owner);
        append_line(line, event + "." + StateLabel(index));
        if (!decision)
            append_line(line, printf_text(e.probability_recorded ? " (%.*lf*)" : " (%.*lf)", zeroed(e.probability), places));
    }
    // The sequence up to the next step, unless the branch cannot happen.
    if (!(e.probability_recorded && e.probability == 0.0)) {
        // Counts the get/pay statements passed so far and pairs each with the amounts that
        // ScanToStep stored in the same order.
        std::size_t payoff = 0;
        char separator = ' ';
        for (const SequenceNode* node = e.continuation; node; node = node->next) {
            if (node->verb == kVerbUtility || node->verb == kVerbTolerance) continue;
            if (node->connective != 0)
                append_line(line, std::string(" ") + phrase(kConjunctions, std::size(kConjunctions), node->connective) + " ");
            append_line(line, phrase(kVerbPhrases, std::size(kVerbPhrases), node->form));
            if (node->verb == kVerbPay || node->verb == kVerbReceive) {
                // Statements without stored amounts still print their verb, just with no number
                // after it.
                if (payoff < e.get_pays.size()) {
                    for (double v : e.get_pays[payoff]) {
                        append_line(line, separator + printf_text("%.*lf", scaled(v), places));
                        // A blank precedes the first amount, a comma separates the attributes of
                        // one statement, and a plus introduces the amounts of the next.
                        separator = ',';
                    }
                    ++payoff;
                }
                separator = '+';
            } else if (node->verb == kVerbSet) {
                const auto* set = reinterpret_cast<const SetNode*>(node);
                if (set->event) {
                    const Event& ev = *set->event;
                    const std::string name(ev.name, ev.name_length);
                    if (ev.state_names && set->state >= 0 && set->state < ev.state_count && ev.state_names[set->state])
                        append_line(line, " " + name + "." +
                                              std::string(ev.state_names[set->state]->text, ev.state_names[set->state]->length));
                    else
                        append_line(line, " " + name + ".s" + std::to_string(set->state + 1));
                }
            } else if (node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision || node->verb == kVerbChance) {
                // All groups belong to the same step, so the first group's connective is enough to
                // finish its phrase.
                const BranchGroup* first = reinterpret_cast<const EventNode*>(node)->first_group;
                if (first) append_line(line, phrase(kConjunctions, std::size(kConjunctions), first->connective));
                // Whatever follows the step belongs to its branches, which have lines of their
                // own.
                break;
            }
        }
    }
    if (e.values.empty()) {
        append_line(line, printf_text(" [%.*lf]", scaled(zeroed(Value(index))), places));
    } else {
        const int n = objectives_;
        const int k = attributes_;
        // Certain equivalents are listed only if the vector really holds both halves; otherwise
        // the expected values are shown even under the other policy.
        const bool ce = ce_ && e.values.size() >= 2 * static_cast<std::size_t>(n + k);
        const int first = ce ? n + k : 0;
        const int end = std::min((n + k) * (ce ? 2 : 1), static_cast<int>(e.values.size()));
        std::string values = objective_functions_ <= 1
                                 ? printf_text(" [%.*lf][", scaled(zeroed(Value(index))), places)
                                 : std::string(" [");
        const int decision = DecisionIndex(index);
        const bool owner_decision = e.owner && e.owner->verb != kVerbChance;
        for (int i = first; i < end; ++i) {
            const double v = scaled(e.values[static_cast<std::size_t>(i)]);
            const bool marked = n > 0 && owner_decision && decision >= 0 && i == decision + first;
            values += printf_text(marked ? "<%.*lf>" : "%.*lf", v, places);
            // After the last objective function the list is closed and one for the attributes
            // opened; with 2 objectives and 1 attribute this builds "1,2][3,".
            values += n > 0 && k > 0 && i == first + n - 1 ? "][" : ",";
        }
        // Replaces the comma left by the last value with the closing bracket.
        values.back() = ']';
        append_line(line, values);
    }
    if (Collapsed(index) && e.has_children)
        append_line(line, " ...");
    else if (e.halted)
        append_line(line, " (halted)");
    return line;
}

// Amounts of one statement are joined by commas and statements by a plus, so 5 and 2 followed by 3
// reads " 5,2+3" without decimals. An entry without get/pays gives an empty text.
std::string PolicyTree::GetPayText(int index) const {
    std::string text;
    char separator = ' ';
    for (const auto& step : Entry(index).get_pays) {
        for (std::size_t j = 0; j < step.size(); ++j) {
            // An attribute's item flag follows those of the objective functions.
            const std::size_t item = static_cast<std::size_t>(objectives_) + j;
            if (item < item_flags_.size() && !(item_flags_[item] & kPolicyItemShown)) continue;
            text += separator;
            text += printf_text("%.*lf", scaled(step[j]), number_display.decimal_places);
            separator = ',';
        }
        separator = '+';
    }
    return text;
}

// Only the branches of a chance step have a probability text. With both parts shown, a branch of
// 0.4 with a joint probability of 0.2 reads ".40 (» .20)" at two places.
std::string PolicyTree::ProbabilityText(int index, std::uint32_t options) const {
    const PolicyTreeEntry& e = Entry(index);
    if (!e.owner || e.owner->verb != kVerbChance) return {};
    const bool branch = !(options & kPolicyHideBranchProbs);
    const bool joint = !(options & kPolicyHideJointProbs);
    const std::string b = format_probability_mark(e.probability, e.probability_recorded);
    const std::string j = format_probability_mark(e.joint, e.probability_recorded);
    if (branch && joint) return b + " (\u00bb " + j + ")";
    if (branch) return b;
    if (joint) return "\u00bb " + j;
    return {};
}

std::string PolicyTree::NodeBoxLabel(int index) const {
    const EventNode* step = Entry(index).next_step;
    const std::string name = NodeName(index);
    if (step == nullptr || name.empty()) return {};
    if (step->verb == kVerbChance) return "Chance: " + name;
    const int objectives =
        context_ && context_->compiled_model ? sequence_fields(*context_->compiled_model).objective_count : 1;
    if (objectives <= 1) return "Decision: " + name;
    // The buffer holds only the short prefix; the name is added to the string afterwards, so its
    // length does not matter.
    char text[64];
    std::snprintf(text, sizeof text, "Decision[%d]: ", step->objective + 1);
    return text + name;
}

// Lines are added only for what the entry has, each ending in a line feed. Values are asked for
// twice, first the objective functions and then the attributes, to give each its own heading.
std::string PolicyTree::TooltipText(int index) const {
    const PolicyTreeEntry& e = Entry(index);
    // The entry is a branch of its parent's step, so the label comes from the parent; the root,
    // having none, uses its own next step.
    const std::string label = NodeBoxLabel(e.parent >= 0 ? e.parent : index);
    std::string text;
    if (!label.empty()) {
        const std::string state = StateLabel(index);
        text = state.empty() ? label + "\nLevel: " + std::to_string(e.level) + "\n"
                             : label + "\nState: " + state + "\nLevel: " + std::to_string(e.level) + "\n";
    } else {
        text = "Level: " + std::to_string(e.level) + "\n";
    }
    if (const std::string values = ValuesList(index, DecisionIndex(index), true, true, false); !values.empty()) {
        if (objective_functions_ <= 1)
            text += (ce_ ? "CE of Objective Function: " : "EV of Objective Function: ") + values + "\n";
        else
            text += (ce_ ? "CE of Obj. Fns.: " : "EV of Obj. Fns.: ") + values + "\n";
    }
    if (attributes_ > 0)
        if (const std::string values = ValuesList(index, -1, true, false, true); !values.empty())
            text += "EV of attributes: " + values + "\n";
    if (const std::string getpay = GetPayText(index); !getpay.empty()) text += "Get/pay: " + getpay + "\n";
    if (e.owner && e.owner->verb == kVerbChance)
        text += "Branch probability: " + format_probability_mark(e.probability, e.probability_recorded) + "\n";
    if (e.owner) text += "Joint probability: " + format_probability_mark(e.joint, e.probability_recorded) + "\n";
    // Removes the last line feed. The text cannot be empty here, since the level line is written
    // in every case.
    text.pop_back();
    return text;
}

// Climbs from the entry to the root and puts each step in front, so the path reads from the root
// down. For the root itself it is empty.
std::vector<PolicyTree::PathStep> PolicyTree::PathTo(int index) const {
    std::vector<PathStep> path;
    for (int i = index; i >= 0 && Entry(i).owner; i = Entry(i).parent)
        path.insert(path.begin(), PathStep{event_name(Entry(i).owner), Entry(i).state});
    return path;
}

// ---- The document ------------------------------------------------------------------------------

CJovInputDoc* CPolicyTreeDoc::Model() const {
    // The model is looked up by key each time instead of being kept as a pointer, so callers must
    // be ready for null.
    return workspace ? workspace->FindRunnableByKey(main_model_key) : nullptr;
}

// The tree is emptied before the listeners are told, so a window that redraws at once finds no
// entries that point into released data.
void CPolicyTreeDoc::Drop() {
    tree.Clear();
    context = nullptr;
    current = -1;
    TellChanged();
}

// An entry must pass every filter that is switched on; with both off the tree is not consulted at
// all.
bool CPolicyTreeDoc::PassesFilter(int entry) const {
    if (!(display_options & (kPolicyProbabilityFilter | kPolicyValueFilter))) return true;
    const PolicyTreeEntry& e = tree.Entry(entry);
    const double threshold = number_display.zero_threshold;
    // The value -1 stands for an entry that is not a chance outcome, and the probability filter
    // lets such entries through.
    const double p = e.owner && e.owner->verb == kVerbChance ? e.probability : -1.0;
    // The bounds are inclusive and widened by the zero threshold, so rounding does not drop a
    // probability that equals a bound.
    if ((display_options & kPolicyProbabilityFilter) && p >= 0.0 &&
        (probability_min - p > threshold || p - probability_max > threshold))
        return false;
    const double v = tree.FilterValue(entry);
    if ((display_options & kPolicyValueFilter) && (value_min - v > threshold || v - value_max > threshold))
        return false;
    return true;
}

// Call this before using the entries of a tree that may read the model's run directly. A false
// answer can also have emptied the tree and told the listeners, so indices held from before are
// void.
bool CPolicyTreeDoc::CheckStillValid() {
    if (tree.Empty()) return false;
    // A tree with data of its own stays valid whatever becomes of its model's run.
    if (loaded && context == &loaded->context) return true;
    CJovInputDoc* model = Model();
    // The data stays in the context's own store while a replay of it records none.
    const PolicyDataStore* store = context ? &context->own_policy_store : nullptr;
    // The context, compile time, data address and data size noted when the tree was made must all
    // still agree; a single difference means the entries may point at data of another run.
    const bool valid = model && context == &model->run_contexts[0] &&
                       model->compiled_time == compiled_time && store && store->base == data_base &&
                       store->used_size == data_size;
    if (!valid) Drop();
    return valid;
}

// The caller owns the returned handle and the list only observes it, so letting go of the handle
// ends the subscription without a separate call.
std::shared_ptr<CPolicyTreeDoc::Listener> CPolicyTreeDoc::Listen(Listener listener) {
    auto kept = std::make_shared<Listener>(std::move(listener));
    // Handles let go before are forgotten here, so the list stays as long as the windows.
    std::erase_if(listeners_, [](const std::weak_ptr<Listener>& l) { return l.expired(); });
    listeners_.push_back(kept);
    return kept;
}

void CPolicyTreeDoc::TellChanged() {
    // A listener may take or let go of a handle while it is told.
    const std::vector<std::weak_ptr<Listener>> told = listeners_;
    // A listener released since the copy was made can no longer be locked and is skipped; while
    // one is running, the lock keeps it alive.
    for (const std::weak_ptr<Listener>& l : told)
        if (std::shared_ptr<Listener> listener = l.lock()) (*listener)();
}

namespace {

// A copy of the run's compiled model and policy data for the tree alone: the model may be
// compiled again, run again or cleared while the tree stays on show. The data goes through
// the form a workspace file stores, which rebinds it to the copied model. Null when the run's
// data cannot be stored (the tree then reads the run context itself).
std::unique_ptr<LoadedPolicyData> copy_policy_data(RunContext& context) {
    PolicyDataStore* store = context.policy_store_in_use;
    if (!recorded(store) || context.compiled_model == nullptr || context.compiled_model->main_sequence == nullptr)
        return nullptr;
    // The copy has no utility expressions: certain equivalents go in place first.
    convert_policy_data_once(context);
    // Fixes the number of recorded levels before writing, so that the copy carries it along with
    // the data.
    if (store->recorded_depth <= 0) store->recorded_depth = recorded_levels(context, *store);
    // Writing to memory and reading back yields a store with its own buffers, none of them shared
    // with the run.
    std::vector<std::uint8_t> bytes;
    const int written = policy_store_write(
        *store,
        [&bytes](const void* data, std::size_t n) {
            const auto* p = static_cast<const std::uint8_t*>(data);
            bytes.insert(bytes.end(), p, p + n);
            return 0;
        },
        true);
    if (written != 1) return nullptr;
    auto data = std::make_unique<LoadedPolicyData>();
    // The model has to be in place before the data is read below, because reading ties the records
    // to the model that the store points to.
    copy_compiled_model(data->model, *context.compiled_model);
    if (context.run_options != nullptr) data->options = *context.run_options;
    std::size_t at = 0;
    auto read = [&bytes, &at](void* out, std::size_t n) {
        // Near the end fewer bytes are handed over than were asked for, and the reader learns of
        // it through the returned count.
        n = std::min(n, bytes.size() - at);
        std::memcpy(out, bytes.data() + at, n);
        at += n;
        return n;
    };
    PolicyDataStore& copy = data->context.own_policy_store;
    // The header must be read before the data that it describes. On any failure the partly filled
    // copy is released by its destructor.
    if (policy_store_read_header(copy, read) <= 0 || policy_store_read_data(copy, read) != 1) return nullptr;
    // For a model with a utility function the copy is usable only if certain equivalents are
    // already in the records.
    const bool converted = !data->model.utility_defined || (copy.flags & kPolicyFlagCertainEquivalents);
    if (!data->context.distribution_collector.results_present || !converted) return nullptr;
    return data;
}

}  // namespace

// Called after a run. Null means that there is nothing to show, either because no data was
// recorded or because the tree came out empty.
CPolicyTreeDoc* make_policy_tree_document(CJovDoc& workspace, CJovInputDoc& model) {
    RunContext& context = model.run_contexts[0];
    if (!recorded(context.policy_store_in_use)) return nullptr;
    register_tree_classifier();
    // A model has one policy tree document, which later runs refill, so its title and display
    // options survive.
    auto* doc = dynamic_cast<CPolicyTreeDoc*>(model.policy_tree_doc);
    if (!doc) {
        auto made = make_document<CPolicyTreeDoc>(&workspace);
        made->main_model_key = model.key;
        doc = static_cast<CPolicyTreeDoc*>(&workspace.AddDocument(std::move(made)));
        doc->title = workspace.GetDefaultSubDocName(doc, {}, false);
        model.policy_tree_doc = doc;
    }
    // The old tree may point into the private copy that the next line replaces, so it is cleared
    // first.
    doc->tree.Clear();
    doc->loaded = copy_policy_data(context);
    doc->context = doc->loaded ? &doc->loaded->context : &context;
    doc->current = -1;
    doc->compiled_time = model.compiled_time;
    // These describe the run's own store even when a private copy is in use; CheckStillValid
    // compares them only for a tree that reads the run directly.
    doc->data_base = context.own_policy_store.base;
    doc->data_size = context.own_policy_store.used_size;
    // Nothing of the tree is stored: it leaves the workspace as unchanged as the run did.
    // A drawn model keeps the user's choice of shown values for its next policy tree.
    auto* drawn = dynamic_cast<CDrawDoc*>(&model);
    doc->tree.Build(*doc->context, drawn ? &drawn->policy_column_flags : nullptr, &workspace);
    // Data without get/pay values shows none.
    if (!doc->tree.GetPaysRecorded()) doc->display_options |= kPolicyHideGetPays;
    doc->TellChanged();
    return doc->tree.Empty() ? nullptr : doc;
}

// Empties a tree that reads the model's own run. The document itself stays and can be filled again
// by the next run.
void drop_policy_tree(CJovInputDoc& model) {
    if (auto* doc = dynamic_cast<CPolicyTreeDoc*>(model.policy_tree_doc)) {
        // A tree with data of its own keeps it until a run replaces it.
        if (doc->loaded && doc->context == &doc->loaded->context) return;
        doc->Drop();
    }
}

// ---- Storage -------------------------------------------------------------------------------------

LoadedPolicyData::LoadedPolicyData() {
    // The context points to its sibling members, so an object of this type must stay at one
    // address; it is held through a unique pointer and handed on by moving that pointer.
    context.compiled_model = &model;
    context.run_options = &options;
    context.policy_store_in_use = &context.own_policy_store;
    context.own_policy_store.compiled_model = &model;
}

LoadedPolicyData::~LoadedPolicyData() { policy_store_release(context.own_policy_store, false, 0); }

// The tree refers to the context, so it lets go before the members, among them a private copy of
// the data, are destroyed.
CPolicyTreeDoc::~CPolicyTreeDoc() {
    tree.Clear();
    context = nullptr;
}

// True only when the context owns the recorded store that it uses. Both the saving code and the
// block registration ask this before the tree is written.
bool CPolicyTreeDoc::HoldsPolicyData() const {
    if (tree.Empty() || !context || !context->compiled_model) return false;
    const PolicyDataStore* store = context->policy_store_in_use;
    return recorded(store) && store->owner == context;
}

namespace {

// The 16 extra bytes leave room for the two inserted words of four letters each.
[[noreturn]] void raise_compile_save_failed() {
    char text[sizeof kPolicyTreeCompileSaveFailed + 16];
    std::snprintf(text, sizeof text, kPolicyTreeCompileSaveFailed, "Tree", "Tree");
    raise_error_text(text);
}

}  // namespace

// The order of the writes is the file format, and the loading half below reads the same fields in
// the same sequence. Saving raises an error if the model or the data cannot be written; loading
// tells data it must leave out, with a warning, from a broken format, which raises an error.
void CPolicyTreeDoc::Serialize(Archive& ar) {
    if (ar.IsStoring()) {
        CJovOutputDoc::SerializeStore(ar);
        ar.WriteU32(display_options);
        ar.WriteDouble(probability_min);
        ar.WriteDouble(probability_max);
        ar.WriteDouble(value_min);
        ar.WriteDouble(value_max);
        ar.WriteDouble(branch_length);
        // The branch offset bit is set on every save, because the offset is always written next;
        // loading uses it to know whether that double is there.
        ar.WriteI32((tree.ShowCertainEquivalents() ? kStoredShowsCe : 0) | kStoredBranchOffset);
        ar.WriteDouble(branch_offset);
        if (!context || !context->compiled_model || save_compiled_model(*context->compiled_model, ar) != 1)
            raise_compile_save_failed();
        if (!HoldsPolicyData()) raise_error_text(kPolicyDataSaveFailed);
        PolicyDataStore& store = *context->policy_store_in_use;
        // The file names the levels the tree was read to, which the loading walk follows.
        if (store.recorded_depth <= 0) store.recorded_depth = recorded_levels(*context, store);
        const int written = policy_store_write(
            store,
            [&ar](const void* data, std::size_t n) {
                ar.Write(data, n);
                return 0;
            },
            true);
        if (written != 1) raise_error_text(kPolicyDataSaveFailed);
        // The display flags of the values shown follow the data: a count, then each word.
        const std::vector<std::uint32_t>& flags = tree.ItemFlags();
        ar.WriteU32(static_cast<std::uint32_t>(flags.size()));
        for (std::uint32_t word : flags) ar.WriteU32(word);
        return;
    }
    CJovOutputDoc::SerializeLoad(ar);
    display_options = ar.ReadU32();
    probability_min = ar.ReadDouble();
    probability_max = ar.ReadDouble();
    value_min = ar.ReadDouble();
    value_max = ar.ReadDouble();
    branch_length = ar.ReadDouble();
    // A length that is not a number, not positive or above 100 falls back to 1, so that drawing
    // always has a usable distance.
    if (!std::isfinite(branch_length) || branch_length <= 0.0 || branch_length > 100.0) branch_length = 1.0;
    const std::int32_t settings = ar.ReadI32();
    branch_offset = (settings & kStoredBranchOffset) ? ar.ReadDouble() : 1.0;
    if (!std::isfinite(branch_offset) || branch_offset <= 0.0 || branch_offset > 100.0) branch_offset = 1.0;
    tree.Clear();
    context = nullptr;
    // Everything is read into a local object first. The document takes it over only at the end, so
    // an early return or an error leaves no half-loaded tree behind.
    auto data = std::make_unique<LoadedPolicyData>();
    std::string error;
    // A compiled model that cannot be read leaves the tree out; the rest of the workspace reads on.
    if (load_compiled_model(data->model, ar, &error) != 1) {
        char text[sizeof kPolicyTreeLoadFailed + 16];
        std::snprintf(text, sizeof text, kPolicyTreeLoadFailed, "Tree", "Tree");
        show_warning(text);
        load_failed = true;
        return;
    }
    PolicyDataStore& store = data->context.own_policy_store;
    auto read = [&ar](void* bytes, std::size_t n) {
        // Never asks the archive for more than it has left; a short count tells the store's reader
        // that the data ended early.
        const std::size_t got = std::min(n, ar.remaining());
        ar.Read(bytes, got);
        return got;
    };
    // Policy data that cannot be read leaves the tree out of the workspace, with the reason.
    const char* failure = nullptr;
    // A positive result allows the data to be read, zero means that none was stored, and negative
    // results are errors, of which -2 has a message of its own.
    const std::int64_t announced = policy_store_read_header(store, read);
    if (announced == -2) {
        failure = kPolicyDataFromEarlierRelease;
    } else if (announced < 0) {
        failure = kPolicyDataReadError;
    } else if (announced == 0) {
        failure = kPolicyDataMissing;
    } else {
        const int result = policy_store_read_data(store, read);
        if (result == -5)
            failure = kPolicyDataNoMemory;
        else if (result == -3)
            failure = kPolicyDataCorrupt;
        else if (result == -1)
            failure = kPolicyDataReadError;
        else if (result != 1)
            raise_error_text("Invalid file format.");
    }
    if (failure) {
        // load_failed tells the loader that this document is unusable, while the archive is left
        // to continue with the others.
        show_warning(failure);
        load_failed = true;
        return;
    }
    // Stored trees hold the data of a finished analysis, certain equivalents already in place
    // (the copy of the model has no utility expressions to compute them with).
    const bool converted = !data->model.utility_defined || (store.flags & kPolicyFlagCertainEquivalents);
    if (!data->context.distribution_collector.results_present || data->model.get_pay_by_dialog || !converted)
        raise_error_text("Invalid file format.");
    // The display flags that follow the data; a tree written without them (or with a count
    // its block cannot hold) takes its model's.
    std::vector<std::uint32_t> shown;
    if (ar.remaining() >= 4) {
        const std::uint32_t count = ar.ReadU32();
        // Each flag takes four bytes: with 10 bytes left a count of 2 is accepted and 3 is not. A
        // refused count leaves the list empty, and the flags chosen by Build apply.
        if (count <= ar.remaining() / 4) {
            shown.resize(count);
            for (std::uint32_t& word : shown) word = ar.ReadU32();
        }
    }
    // The policy data's positions must follow the copy of the model: read the root now.
    auto* drawn = dynamic_cast<CDrawDoc*>(Model());
    tree.Build(data->context, drawn ? &drawn->policy_column_flags : nullptr, workspace);
    // Stored flags override those from Build only when there is one for each value of this tree,
    // since a flag is found by its place.
    if (!shown.empty() && shown.size() == tree.ItemFlags().size()) tree.ItemFlags() = shown;
    if (tree.Empty()) raise_error_text("Invalid file format.");
    // The stored choice of certain equivalents counts only for a model with a utility function.
    tree.SetShowCertainEquivalents((settings & kStoredShowsCe) != 0 && data->model.utility_defined != 0);
    // Moving the pointer leaves the object where it is, so the tree built on its context and the
    // reference `store` both remain valid.
    loaded = std::move(data);
    context = &loaded->context;
    compiled_time = loaded->model.settings.compile_time;
    data_base = store.base;
    data_size = store.used_size;
    current = -1;
}

// Tells the workspace how to create, recognise and save policy trees. A tree without policy data
// of its own is reported as not held, which matches the check that Serialize makes when storing.
void register_policy_tree_documents() {
    BlockKind k;
    k.block_type = kBlockPolicyTree;
    k.classes = {&kPolicyTreeClass};
    k.create = [](const ArchiveClass&) { return std::make_unique<CPolicyTreeDoc>(); };
    k.holds = [](const CJovSubDoc& d) {
        const auto* tree = dynamic_cast<const CPolicyTreeDoc*>(&d);
        return tree && tree->HoldsPolicyData();
    };
    k.version5_only = true;
    k.dropped_warning = "You are saving to a previous file format. Policy Trees will not be saved.";
    // Every tree belongs to its model's runs: older files drop them without a word.
    k.warn_when_dropped = [](const CJovSubDoc&) { return false; };
    register_block_kind(std::move(k));
    register_tree_classifier();
    // The static initialiser keeps the load hook from being added twice, even if this function is
    // called again.
    static const bool once = [] {
        // A tree read from a file is its model's policy tree again.
        register_workspace_load_hook([](CJovDoc& w, const LegacyWorkspaceSettings&) {
            for (const auto& d : w.documents()) {
                auto* tree = dynamic_cast<CPolicyTreeDoc*>(d.get());
                if (!tree) continue;
                // The model must be looked up after loading, when all documents are present. If it
                // already has a tree, that one is kept, so the first tree found for a model wins.
                if (CJovInputDoc* model = w.FindRunnableByKey(tree->main_model_key))
                    if (!model->policy_tree_doc) model->policy_tree_doc = tree;
            }
        });
        return true;
    }();
    (void)once;
}

}  // namespace jov
