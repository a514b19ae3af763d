// The policy-data stream of a run as its readers see it: a cursor over the recorded data that
// never leaves it, the branch records of one step in the rollback's order, and the node record
// of a step with references followed. Used by the readers in runs/ only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "engine/policy_store.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/subtree_reuse.h"
#include "lang/compiled_model.h"
#include "lang/events.h"
#include "lang/program.h"
#include "lang/sequence.h"

namespace jov {
// The rollback's simulation mode of Monte Carlo runs.
inline constexpr std::int32_t kMonteCarloMode = 2;

// The levels of the store's data: those the file announced, else the depth the last run
// recorded to.
inline int recorded_levels(const RunContext& context, const PolicyDataStore& store) {
    return store.recorded_depth > 0 ? store.recorded_depth : context.rollback_state.policy.policy_depth;
}

// The recorded data of a store with a cursor that never leaves it.
class PolicyStream {
public:
    PolicyStream(RunContext& context, PolicyDataStore& store)
        : context_(context),
          model_(*context.compiled_model),
          begin_(store.base + store.start_offset),
          end_(store.base + store.used_size),
          cursor_(begin_),
          levels_(recorded_levels(context, store)),
          block_(policy_block_size(model_, store.records_attributes != 0)),
          alternative_(alternative_record_size(model_)),
          utility_(model_.utility_defined != 0),
          attributes_(sequence_fields(model_).attribute_count) {
        if (!store.base || store.start_offset > store.used_size) fail();
    }

    [[noreturn]] static void fail() { raise_engine_error(kErrInvalidFileFormat); }

    // Takes n bytes at the cursor and returns where they start.
    std::uint8_t* take(std::uint64_t n) {
        if (n > static_cast<std::uint64_t>(end_ - cursor_)) fail();
        std::uint8_t* at = cursor_;
        cursor_ += n;
        return at;
    }
    // A position read from a record: inside the data, with `room` bytes after it.
    std::uint8_t* position(std::uint64_t bits, std::uint64_t room) const {
        const std::uint8_t* p = position_from_bits(bits);
        if (p < begin_ || p > end_ || room > static_cast<std::uint64_t>(end_ - p)) fail();
        return const_cast<std::uint8_t*>(p);
    }
    void move_to(std::uint8_t* p) { cursor_ = p; }

    RunContext& context() { return context_; }
    CompiledModel& model() { return model_; }
    int levels() const { return levels_; }
    std::uint32_t node_bytes() const { return kNodeRecordSize + block_; }
    std::uint32_t alternative_bytes() const { return alternative_ + block_; }
    std::uint32_t block() const { return block_; }
    bool utility() const { return utility_; }
    std::uint64_t payoff_bytes() const { return 8ull * static_cast<std::uint64_t>(attributes_); }

private:
    RunContext& context_;
    CompiledModel& model_;
    std::uint8_t* begin_;
    std::uint8_t* end_;
    std::uint8_t* cursor_;
    int levels_;
    std::uint32_t block_;
    std::uint32_t alternative_;
    bool utility_;
    int attributes_;
};

// One branch record of a step as the rollback wrote it.
struct BranchRecord {
    BranchGroup* group;
    std::int32_t state;
    std::uint8_t* at;
    AlternativeRecord alt;
    double probability;  // of a chance branch; 1 for a decision's
    bool whole_group = false;  // the record stands for every state of its group
};

// The branch records of a step whose node record is `record` (the cursor just past it): the
// probability table of a chance step first, then per group the records in the rollback's order.
// `visit` reads what it wants of a branch (the cursor is past the branch's record); the cursor
// then moves past the branch's subtree.
template <typename Visit>
void for_each_branch(PolicyStream& s, EventNode* node, const NodeRecord& record, Visit&& visit) {
    const RollbackState& rb = s.context().rollback_state;
    Event* e = node->event;
    const bool decision = node->verb != kVerbChance;
    const bool sampled_event =
        e && (e->table_flags & kTableContinuous) && rb.flags.simulation_mode == kMonteCarloMode;
    const std::uint8_t* table = nullptr;
    const int table_count = sampled_event ? (e ? e->state_count : 0) : node->state_count;
    if (e && (!decision || e == rb.information.control_event))
        table = s.take(sizeof(double) * static_cast<std::uint64_t>(std::max(table_count, 0)));
    auto table_at = [&](int state) {
        if (!table || state < 0 || state >= table_count) return 0.0;
        return get_le_double(table + sizeof(double) * static_cast<std::size_t>(state));
    };
    const bool whole_group =
        !decision && !sampled_event && ((node->flags & kNodeDont) || record.single_sample());
    const bool held = !decision && !sampled_event && !whole_group && (node->flags & kNodeFixed);
    const std::int32_t per_group = record.sample_count;
    if (per_group < 0) PolicyStream::fail();
    for (BranchGroup* g = node->first_group; g; g = g->next_group) {
        const std::int32_t count = per_group ? per_group : g->state_count;
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t state = per_group ? k : g->states[k];
            if (held && e && state != e->chosen_state) continue;
            BranchRecord b{g, state, s.take(s.alternative_bytes()), {}, 1.0, whole_group};
            b.alt = read_alternative_record(b.at, s.utility());
            std::uint8_t* after = s.position(b.alt.end, 0);
            if (after < b.at + s.alternative_bytes()) PolicyStream::fail();
            if (!decision) {
                if (b.alt.has_probability()) {
                    b.probability = b.alt.probability();
                } else if (whole_group) {
                    b.probability = 0.0;
                    for (int j = 0; j < g->state_count; ++j) b.probability += table_at(g->states[j]);
                } else if (held) {
                    b.probability = 1.0;
                } else {
                    b.probability = table_at(state);
                }
            }
            visit(b);
            s.move_to(after);
            if (whole_group) break;
        }
    }
}

// The node record of a step at the cursor; a reference record is replaced by the record it
// names, whose branches then follow it there. Returns false for a halted step (nothing below
// it). `resume` is where the data goes on after the step. With `shift`, adds what the values
// of a referenced record's subtree must be moved by on this path: the path value of the
// reference less that of the record it names. With `vector_shift`, adds likewise to each value
// of the first half of the extra vector the reference's value less the named record's (the
// same shift holds for both halves). With `record_at`, tells where the record read lies.
inline bool open_step(PolicyStream& s, NodeRecord& record, std::uint8_t*& resume,
                      double* shift = nullptr, std::vector<double>* vector_shift = nullptr,
                      std::uint8_t** record_at = nullptr) {
    std::uint8_t* at = s.take(s.node_bytes());
    record = read_node_record(at);
    resume = s.position(record.end, 0);
    if (record_at) *record_at = at;
    if (record.is_halted()) return false;
    if (record.is_reference()) {
        std::uint8_t* target = s.position(record.second_value, s.node_bytes());
        if (target >= at) PolicyStream::fail();  // a reference names an earlier record
        const double here = cell_to_double(record.cell_a);
        record = read_node_record(target);
        if (shift) *shift += here - cell_to_double(record.cell_a);
        if (vector_shift && s.block()) {
            const std::size_t half = s.block() / sizeof(double) / (s.utility() ? 2 : 1);
            vector_shift->resize(half, 0.0);
            for (std::size_t i = 0; i < half; ++i)
                (*vector_shift)[i] += get_le_double(at + kNodeRecordSize + sizeof(double) * i) -
                                      get_le_double(target + kNodeRecordSize + sizeof(double) * i);
        }
        if (record_at) *record_at = target;
        if (record.is_halted() || record.is_reference()) return false;
        s.move_to(target + s.node_bytes());
    }
    return true;
}

}  // namespace jov
