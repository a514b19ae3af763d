/*
 * Walks the policy data recorded by a rollback in step with the compiled model's sequence, either
 * to read how likely a target event's states are under the recorded policy or to overwrite stored
 * utilities with certain equivalents. Both walks draw from one PolicyStream, so they must take
 * payoff and step records in the same order as they were recorded, even those whose values they
 * ignore. Recursion follows the branches, while an end position noted at each step puts the stream
 * behind that step's data afterwards. The depth functions tell how many tree levels have to be
 * recorded for decisions to be covered, and OwnPolicyStore directs a context to its private store
 * for a while.
 */
#include "runs/policy_data.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "core/stack_guard.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/subtree_reuse.h"
#include "engine/utility.h"
#include "lang/compiled_model.h"
#include "lang/events.h"
#include "lang/program.h"
#include "lang/sequence.h"
#include "runs/fixed_places_text.h"
#include "runs/policy_stream.h"

namespace jov {

namespace {

// A step the readers do not know: the walks mirror the rollback's, so this is a fault of ours.
constexpr int kInternalStateWalkVerb = 48;
constexpr int kInternalCertainEquivalentVerb = 140;

// Field offsets of the utility values the certain-equivalent pass rewrites.
constexpr std::uint32_t kNodeUtilityOffset = 8;
constexpr std::uint32_t kAlternativeUtilityOffset = 20;

// The verbs whose nodes are EventNodes with branch groups; callers cast the node on the strength
// of this test.
bool is_choice(const SequenceNode* node) {
    return node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision ||
           node->verb == kVerbChance;
}

// ---- Policy-dependent probabilities of one event ------------------------------------------------

class StateWalk {
public:
    // A negative state count is taken as 0, which leaves the sums empty, and credit then drops
    // every state.
    StateWalk(PolicyStream& stream, const Event& target, PolicyValueSet set, bool sensitivity)
        : s_(stream), target_(target), ce_(set == PolicyValueSet::kCertainEquivalent),
          sensitivity_(sensitivity),
          p_(static_cast<std::size_t>(std::max(target.state_count, 0)), 0.0) {}

    // False when a sensitivity run gave up.
    bool run() {
        // The main sequence starts with the whole probability, 1.0, on tree level 1. After a
        // GiveUp the sums hold what was credited up to that point.
        try {
            walk(s_.model().main_sequence, 1.0, 1);
        } catch (const GiveUp&) {
            return false;
        }
        return true;
    }
    const std::vector<double>& probabilities() const { return p_; }

private:
    // Unwinds the whole recursion at once. It is thrown in sensitivity runs alone, and run catches
    // it, so it never leaves this class.
    struct GiveUp {};

    // State -1 means the target has not been set on the path. Such probability is dropped here and
    // shows up later as the part in which the event does not occur.
    void credit(int state, double probability) {
        if (state >= 0 && static_cast<std::size_t>(state) < p_.size())
            p_[static_cast<std::size_t>(state)] += probability;
    }
    [[noreturn]] void refuse(EngineError code) {
        if (sensitivity_) throw GiveUp{};
        raise_engine_error(code);
    }
    // Warns at most once per walk, however many ties it meets. Batch mode stays silent, and a
    // sensitivity run writes to the session log instead of showing a warning.
    void tie() {
        if (tie_warned_) return;
        tie_warned_ = true;
        if (error_state.batch_mode) return;
        if (sensitivity_)
            session_log_write(std::string(kPolicyTieWarning) + "\r\n");
        else
            show_warning(kPolicyTieWarning);
    }

    // Follows one path with its probability until it ends or reaches a choice step. The choice
    // step takes over the rest of the path, because each branch group carries its own
    // continuation, so nothing after it in this list is visited.
    void walk(SequenceNode* node, double probability, int depth) {
        check_native_stack();
        for (; node; node = node->next) {
            switch (node->verb) {
            case kVerbPay:
            case kVerbReceive:
                // The payoff value is of no use here, but its bytes must be taken or the next
                // record would be read from the wrong place. Payoffs are recorded down to and
                // including the last level, whereas a choice step needs one level more: with 3
                // levels, payoffs at depth 3 are taken but a step at depth 3 is not read.
                if (depth <= s_.levels()) s_.take(s_.payoff_bytes());
                continue;
            case kVerbUtility:
            case kVerbTolerance:
                continue;
            case kVerbStop:
                credit(set_state_, probability);
                return;
            case kVerbSet: {
                auto* set = reinterpret_cast<SetNode*>(node);
                if (set->event != &target_) continue;
                // The state holds for the rest of this path and no other. The remainder is
                // therefore walked by recursion and the old state put back, so that sibling
                // branches do not inherit it. A later set step of the target on the same path
                // overrides an earlier one.
                const int saved = set_state_;
                set_state_ = set->state;
                walk(node->next, probability, depth);
                set_state_ = saved;
                return;
            }
            case kVerbMaxDecision:
            case kVerbMinDecision:
            case kVerbChance:
                step(reinterpret_cast<EventNode*>(node), probability, depth);
                return;
            default:
                fatal_internal_error(kInternalStateWalkVerb);
            }
        }
        credit(set_state_, probability);
    }

    // Below the recorded levels: the path is credited as it stands; the target must not occur.
    void beyond_data(SequenceNode* node) {
        check_native_stack();
        for (; node; node = node->next) {
            if (node->verb == kVerbSet && reinterpret_cast<SetNode*>(node)->event == &target_)
                refuse(kErrEndpointLacksEvent);
            if (!is_choice(node)) continue;
            auto* step = reinterpret_cast<EventNode*>(node);
            if (step->event == &target_) refuse(kErrEndpointLacksEvent);
            // Every branch is searched, not just the optimal one, since no recorded values exist
            // here to tell which would be followed.
            for (BranchGroup* g = step->first_group; g; g = g->next_group) beyond_data(g->next);
            return;
        }
    }

    void step(EventNode* node, double probability, int depth) {
        // Nothing is recorded for this step, so the stream must not be touched. The path's
        // probability goes to the state set so far, and then the steps below are checked for the
        // target.
        if (depth >= s_.levels()) {
            credit(set_state_, probability);
            beyond_data(reinterpret_cast<SequenceNode*>(node));
            return;
        }
        NodeRecord record;
        std::uint8_t* resume = nullptr;
        // When the step cannot be opened, nothing is credited for it, and the stream moves on to
        // the position behind it.
        if (!open_step(s_, record, resume)) {
            s_.move_to(resume);
            return;
        }
        const bool decision = node->verb != kVerbChance;
        const bool of_target = node->event == &target_;
        // A chance target needs its full distribution in the record. A step flagged kNodeDont or
        // kNodeFixed, or a record of a single sample, is refused; decision targets are exempt.
        if (of_target && !decision &&
            ((node->flags & (kNodeDont | kNodeFixed)) || record.single_sample()))
            refuse(kErrDontLotteryProbabilities);
        // The optimal alternative is found by exact equality with the step's own value, without a
        // tolerance. In the certain-equivalent set the comparison uses the second value of the
        // step and the utility value of the alternative.
        const double best = cell_to_double(ce_ ? record.second_value : record.value);
        const bool held_decision = decision && node->event && (node->flags & kNodeFixed);
        bool followed = false;
        for_each_branch(s_, node, record, [&](const BranchRecord& b) {
            double through = probability;
            if (decision) {
                // A decision held at its chosen alternative takes that one, whatever the others
                // are worth.
                if (held_decision) {
                    if (b.state != node->event->chosen_state) return;
                } else if (cell_to_double(ce_ ? b.alt.utility_value : b.alt.value) != best) {
                    return;
                }
                // The first matching alternative gets the whole probability and later ones just
                // raise the tie warning. With a best value of 7 and alternatives worth 5, 7 and 7,
                // the second is followed and the third is reported as a tie.
                if (followed) {
                    tie();
                    return;
                }
                followed = true;
            } else {
                // Chance branches multiply along the path: 0.5 on arrival and a branch of 0.4
                // carry 0.2 onward. A branch with probability zero is not descended into.
                through = probability * b.probability;
                if (through == 0.0) return;
            }
            // The walk ends at the target's own step, so a further occurrence deeper on the same
            // path is not counted again.
            if (of_target) {
                credit(b.state, through);
                return;
            }
            if (b.alt.is_leaf()) return;
            walk(b.group->next, through, depth + 1);
        });
        // Branches that were skipped or left early have unread data, so the stream is set behind
        // the whole step explicitly.
        s_.move_to(resume);
    }

    PolicyStream& s_;
    const Event& target_;
    const bool ce_;
    const bool sensitivity_;
    std::vector<double> p_;
    int set_state_ = -1;  // the target's state set by a set step on the path
    bool tie_warned_ = false;
};

std::string number(double v, int places) { return fixed_places_text(v, places); }

// States count from 0 internally, but an unnamed one is shown from 1: index 0 gives "1".
std::string state_label(const Event& e, int state) {
    if (e.state_names && e.state_names[state])
        return std::string(e.state_names[state]->text, e.state_names[state]->length);
    return std::to_string(state + 1);
}

void log_probabilities(const Event& e, const std::vector<double>& p) {
    const NumberDisplaySettings& d = number_display;
    const int places = d.probability_decimal_places;
    auto shown = [&](double v) {
        return d.probabilities_as_percents ? number(100.0 * v, places) + "%" : number(v, places);
    };
    std::string line = "   " + std::string(e.name, e.name_length) + ": ";
    double total = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        line += state_label(e, static_cast<int>(i)) + ": " + shown(p[i]) + "   ";
        total += p[i];
    }
    // What no state received is the chance that the event does not occur: sums of 0.25 and 0.35
    // leave 0.4. A remainder below the zero threshold, including a slightly negative one from
    // rounding, is shown as 0.
    double rest = 1.0 - total;
    if (d.zero_threshold > rest) rest = 0.0;
    line += "(does not occur): " + shown(rest) + "\r\n";
    session_log_write(line);
}

// ---- Certain equivalents ----------------------------------------------------------------------

class CertainEquivalentPass {
public:
    explicit CertainEquivalentPass(PolicyStream& stream)
        : s_(stream), objectives_(stream.context().rollback_state.buffers.objective_count) {}

    void run() { walk(s_.model().main_sequence, 1); }

private:
    // The index is the objective's number for values from an attribute block, and -1 for the
    // single utility value of a step or alternative.
    double ce(double u, int index) { return inverse_utility(s_.context(), u, index); }

    // The objectives' utility values of an attribute block after a record's fixed part.
    void convert_block(std::uint8_t* block) {
        if (objectives_ < 2 || !s_.block() || !s_.utility()) return;
        // The block is split into two equal halves of doubles, and just the second is rewritten.
        // With 48 bytes and 3 objectives, half is 3 and the doubles at bytes 24, 32 and 40 change.
        // The loop's second condition keeps it inside the block when there are more objectives
        // than half has room for.
        const int half = static_cast<int>(s_.block() / sizeof(double) / 2);
        for (int i = 0; i < objectives_ && half + i < 2 * half; ++i) {
            std::uint8_t* at = block + 8 * (half + i);
            put_le_double(at, ce(get_le_double(at), i));
        }
    }

    void walk(SequenceNode* node, int depth) {
        check_native_stack();
        RunContext& context = s_.context();
        for (; node; node = node->next) {
            switch (node->verb) {
            case kVerbPay:
            case kVerbReceive:
                if (depth <= s_.levels()) s_.take(s_.payoff_bytes());
                continue;
            case kVerbSet:
            case kVerbStop:
                continue;
            case kVerbUtility:
            case kVerbTolerance: {
                // The node stays the context's current utility node for the rest of this path.
                // Walking the rest by recursion lets the destructor put the previous node back
                // before a sibling branch is converted, also when an exception passes through.
                struct Scope {
                    RunContext& context;
                    void* saved;
                    ~Scope() { context.current_utility_node = saved; }
                } scope{context, context.current_utility_node};
                context.current_utility_node = node;
                walk(node->next, depth);
                return;
            }
            case kVerbMaxDecision:
            case kVerbMinDecision:
            case kVerbChance:
                step(reinterpret_cast<EventNode*>(node), depth);
                return;
            default:
                fatal_internal_error(kInternalCertainEquivalentVerb);
            }
        }
    }

    void step(EventNode* node, int depth) {
        if (depth >= s_.levels()) return;
        std::uint8_t* at = s_.take(s_.node_bytes());
        const NodeRecord record = read_node_record(at);
        // Noted before descending, because the branches move the stream.
        std::uint8_t* resume = s_.position(record.end, 0);
        // Just the first step record reached is treated as having an attribute block of its own;
        // the flag is used up even if that record turns out to be halted or a reference.
        // Alternatives are offered to convert_block at every step.
        const bool block = first_ && objectives_ >= 2;
        if (block) first_ = false;
        if (record.is_halted() || record.is_reference()) {
            s_.move_to(resume);
            return;
        }
        // The step and its alternatives are converted under the same utility node and index, so
        // values that were equal stay equal and StateWalk can still find the optimum by exact
        // comparison.
        if (s_.utility()) {
            std::uint8_t* value = at + kNodeUtilityOffset;
            put_le_double(value, ce(get_le_double(value), -1));
        }
        if (block) convert_block(at + kNodeRecordSize);
        for_each_branch(s_, node, record, [&](const BranchRecord& b) {
            if (s_.utility()) {
                std::uint8_t* value = b.at + kAlternativeUtilityOffset;
                put_le_double(value, ce(get_le_double(value), -1));
            }
            // The block follows the alternative's fixed part, whose size depends on the model.
            convert_block(b.at + alternative_record_size(s_.model()));
            if (!b.alt.is_leaf()) walk(b.group->next, depth + 1);
        });
        s_.move_to(resume);
    }

    PolicyStream& s_;
    const int objectives_;
    bool first_ = true;
};

// The tree levels down to the decision steps of the first `levels` decision levels (a decide
// step nested in `decisions` others is on level decisions + 1; a set step of a decision counts
// as one more level of the decisions around it). `depth` is the tree level of `node`.
int decision_depth(CompiledModel& model, SequenceNode* node, int depth, int decisions,
                   int levels) {
    check_native_stack();
    int need = 0;
    for (; node; node = node->next) {
        if (node->verb == kVerbSet) {
            const Event* e = reinterpret_cast<SetNode*>(node)->event;
            // A set step has no choice record of its own, so its own level is enough, while a
            // decide step below asks for depth + 1 because the walks read a step only when its
            // depth is less than the recorded levels.
            if (e && e->kind == kEventDecision && decisions < levels)
                need = std::max(need, depth);
            continue;
        }
        if (!is_choice(node)) continue;
        const bool decide = node->verb != kVerbChance;
        // Once the wanted decision levels are used up, nothing deeper can raise the need. For a
        // chance step at depth 1 leading to a decision at depth 2, one decision level needs 3 tree
        // levels, whatever decisions follow.
        if (decide && decisions >= levels) break;
        if (decide) need = std::max(need, depth + 1);
        const int inner = decisions + (decide ? 1 : 0);
        for (BranchGroup* g = reinterpret_cast<EventNode*>(node)->first_group; g;
             g = g->next_group)
            need = std::max(need, decision_depth(model, g->next, depth + 1, inner, levels));
        // The branch groups already cover what comes after a choice step.
        break;
    }
    return need;
}

}  // namespace

int policy_depth_for_decisions(CompiledModel& model) {
    bool decisions = false;
    for (const Event* e = model.event_list; e && !decisions; e = e->next)
        decisions = e->kind == kEventDecision;
    if (!decisions || !model.main_sequence) return 0;
    // The largest int serves as "no limit" on decision levels, so all decisions in the tree count.
    return decision_depth(model, model.main_sequence, 1, 0, std::numeric_limits<int>::max());
}

int policy_depth_for_decision_levels(CompiledModel& model, int levels) {
    if (levels <= 0 || !model.main_sequence) return 0;
    return decision_depth(model, model.main_sequence, 1, 0, levels);
}

std::vector<double> policy_state_probabilities(RunContext& context, const Event& target,
                                               PolicyValueSet set, bool sensitivity_run) {
    PolicyDataStore* store = context.policy_store_in_use;
    if (!store || !store->base || !context.compiled_model) {
        // Without recorded data a sensitivity run goes on with zeros for all states, where any
        // other run raises an error.
        if (sensitivity_run) return std::vector<double>(std::max(target.state_count, 0), 0.0);
        raise_engine_error(kErrEndpointLacksEvent);
    }
    PolicyStream stream(context, *store);
    StateWalk walk(stream, target, set, sensitivity_run);
    const bool complete = walk.run();
    // Only a finished walk is logged. After a give-up the caller still receives the partial sums.
    if (complete) log_probabilities(target, walk.probabilities());
    return walk.probabilities();
}

RunPolicy report_run_policy(RunContext& context, bool with_ce, bool sensitivity_run) {
    RunPolicy policy;
    for (int pass = 0; pass < (with_ce ? 2 : 1); ++pass) {
        session_log_write(pass ? "CE:\r\n" : "EV:\r\n");
        auto& lists = pass ? policy.ce : policy.ev;
        // Each decision gets a fresh walk over the whole store, and its entry stands in the order
        // of the model's event list. The ce lists stay empty unless with_ce is set.
        for (const Event* e = context.compiled_model->event_list; e; e = e->next)
            if (e->kind == kEventDecision)
                lists.push_back(policy_state_probabilities(
                    context, *e,
                    pass ? PolicyValueSet::kCertainEquivalent : PolicyValueSet::kExpectedValue,
                    sensitivity_run));
    }
    return policy;
}

// The previous store is remembered before the pointer is redirected, and data left in the private
// store is released so that recording starts empty. The context must outlive this object.
OwnPolicyStore::OwnPolicyStore(RunContext& context)
    : context_(context), saved_(context.policy_store_in_use) {
    context.policy_store_in_use = &context.own_policy_store;
    fresh();
}

OwnPolicyStore::~OwnPolicyStore() {
    policy_store_release(context_.own_policy_store, false, 0);
    context_.policy_store_in_use = saved_;
}

void OwnPolicyStore::fresh() { policy_store_release(context_.own_policy_store, false, 0); }

void convert_policy_data_to_ce(RunContext& context) {
    PolicyDataStore* store = context.policy_store_in_use;
    if (!store || !store->base || !context.compiled_model) return;
    struct Scope {
        RunContext& context;
        void* saved;
        ~Scope() { context.current_utility_node = saved; }
    } scope{context, context.current_utility_node};
    // No utility step applies at the start of the main sequence; the walk sets one as it meets it,
    // and Scope brings back the caller's node at the end.
    context.current_utility_node = nullptr;
    PolicyStream stream(context, *store);
    CertainEquivalentPass(stream).run();
    // Leaves the store at its beginning for the next reader.
    policy_store_rewind(*store);
}

// The conversion overwrites utilities in place, so a second pass would treat certain equivalents
// as utilities. The store's flag prevents that: true is returned just for the call that converts,
// and false when there is no data, no utility is defined or the flag is already set.
bool convert_policy_data_once(RunContext& context) {
    PolicyDataStore* store = context.policy_store_in_use;
    if (!store || !store->base || !context.compiled_model ||
        !context.compiled_model->utility_defined || (store->flags & kPolicyFlagCertainEquivalents))
        return false;
    convert_policy_data_to_ce(context);
    store->flags |= kPolicyFlagCertainEquivalents;
    return true;
}

}  // namespace jov
