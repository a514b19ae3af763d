// Policy-data records (node and alternative records, field by field, little-endian) and the
// LotteryCache index of cacheable nodes.
#include "engine/subtree_reuse.h"

#include <bit>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/sequence.h"

namespace jov {

namespace {

constexpr int kInternalNegativeKeyState = 34;

// A single objective counts as none: a list of one gives 0, a list of three gives 3.
int objective_block_count(const CompiledModel& model) {
    int n = 0;
    for (auto* o = static_cast<const ObjectiveCell*>(model.objective_function); o; o = o->next) ++n;
    return n >= 2 ? n : 0;
}

// `reserved` counts slots and not bytes. Nothing is checked here, so update_lottery_index must
// have followed the events' current states before a slot is read or written.
std::uint8_t* slot_at(const LotteryCache& cache) {
    return cache.data + static_cast<std::size_t>(cache.reserved) * kLotterySlotBytes;
}

}  // namespace

// True only when the constraint holds both a halt and a "$n" reference: the cut then depends on
// the amounts along the path, and a result found on one path need not hold on another. Either one
// alone gives false.
bool constraint_halts_by_path(const CompiledModel& model) {
    const ValueCell* constraint = model.constraint;
    if (!constraint || model.rollback_constraint) return false;
    bool halts = false;
    bool reads_path = false;
    for (const CodeLeaf* leaf = cell_leaf_chain_of(constraint); leaf; leaf = leaf->next_leaf) {
        if (!(leaf->flags & kLeafAttribute) || (leaf->flags & kLeafBranch)) continue;
        // Every "halt" starts with a leaf of its own in its first slot; other such leaves are
        // "$n" references.
        const CodeNode* parent = parent_node(leaf);
        // The slot test matters: a "$n" in another slot of the same halt is a read of the path,
        // not the halt's own leaf.
        if (parent && leaf->slot == 0 &&
            (parent->opcode == OP_HALT || parent->opcode == OP_HALT_CE))
            halts = true;
        else
            reads_path = true;
    }
    return halts && reads_path;
}

// Needs fast_sequence and simulation_mode 0. Without a compiled model there is no constraint to
// object, so the answer is then true.
bool subtree_results_reusable(const RollbackState& state) {
    if (!state.flags.fast_sequence || state.flags.simulation_mode != 0) return false;
    const CompiledModel* model = state.run_context ? state.run_context->compiled_model : nullptr;
    return !model || !constraint_halts_by_path(*model);
}

std::uint32_t alternative_record_size(const CompiledModel& model) {
    return model.utility_defined ? kAlternativeRecordSizeUtility : kAlternativeRecordSize;
}

// Size in bytes. Three objectives and two attributes in a fat block with a utility take 8 * 5 * 2
// = 80; one objective in a block that is not fat takes 0.
std::uint32_t policy_block_size(const CompiledModel& model, bool fat) {
    const int attributes =
        fat ? sequence_fields(const_cast<CompiledModel&>(model)).attribute_count : 0;
    const std::uint32_t doubles =
        static_cast<std::uint32_t>(objective_block_count(model) + attributes);
    return 8 * doubles * (model.utility_defined ? 2 : 1);
}

std::uint64_t cell_from_double(double v) { return std::bit_cast<std::uint64_t>(v); }
double cell_to_double(std::uint64_t cell) { return std::bit_cast<double>(cell); }

// Fills 44 bytes at fixed offsets, which read_node_record must mirror.
void write_node_record(std::uint8_t* at, const NodeRecord& r) {
    put_le64(at + 0, r.value);
    put_le64(at + 8, r.second_value);
    put_le64(at + 16, r.cell_a);
    put_le64(at + 24, r.cell_b);
    put_le64(at + 32, r.end);
    put_le32(at + 40, static_cast<std::uint32_t>(r.sample_count));
}

NodeRecord read_node_record(const std::uint8_t* at) {
    NodeRecord r;
    r.value = get_le64(at + 0);
    r.second_value = get_le64(at + 8);
    r.cell_a = get_le64(at + 16);
    r.cell_b = get_le64(at + 24);
    r.end = get_le64(at + 32);
    r.sample_count = static_cast<std::int32_t>(get_le32(at + 40));
    return r;
}

float AlternativeRecord::probability() const { return std::bit_cast<float>(probability_bits); }
void AlternativeRecord::set_probability(float q) {
    probability_bits = std::bit_cast<std::uint32_t>(q);
}

// Takes 20 bytes, or 28 with the utility. The 64-bit fields start at offset 4, so they are packed
// without alignment.
void write_alternative_record(std::uint8_t* at, const AlternativeRecord& r, bool with_utility) {
    put_le32(at + 0, r.probability_bits);
    put_le64(at + 4, r.end);
    put_le64(at + 12, r.value);
    if (with_utility) put_le64(at + 20, r.utility_value);
}

// `with_utility` must be the same as at the write; if set for a short record, it would read 8
// bytes past its end.
AlternativeRecord read_alternative_record(const std::uint8_t* at, bool with_utility) {
    AlternativeRecord r;
    r.probability_bits = get_le32(at + 0);
    r.end = get_le64(at + 4);
    r.value = get_le64(at + 12);
    r.utility_value = with_utility ? get_le64(at + 20) : 0;
    return r;
}

// Moves the cache's slot index by what each key event's state has changed since the last call, and
// returns whether the slots were emptied. With stride 4, a state going from 0 to 1 adds 4, and
// from 1 to 3 adds 8.
bool update_lottery_index(LotteryCache& cache) {
    bool emptied = false;
    LotteryCacheKey* keys = cache.keys();
    for (int k = 0; k < cache.key_count; ++k) {
        LotteryCacheKey& key = keys[k];
        if (!key.event) continue;
        const std::int32_t s = key.event->current_state;
        if (s < 0) fatal_internal_error(kInternalNegativeKeyState);
        const std::int32_t d = s - key.zero;
        if (d == 0) continue;
        const bool used = key.stride != 0 && key.dropped >= 0;
        if (used) {
            if (s == 0) {
                // State 0 takes off all the key has added, 12 in the example above, so its share
                // of the index returns to nothing.
                cache.reserved -= key.dropped;
                key.dropped = 0;
            } else {
                const std::int32_t step = d == 1 ? key.stride : d * key.stride;
                cache.reserved += step;
                key.dropped += step;
            }
        } else if (!emptied) {
            // A changed event that is not part of the index makes the stored slots stale. Filling
            // with 0xFF gives each one the mark read_lottery_slot takes as empty; once per call is
            // enough.
            std::memset(cache.data, 0xFF, static_cast<std::size_t>(cache.data_size));
            emptied = true;
        }
        // Holds the state last seen, from which the next call measures its step.
        key.zero = s;
    }
    return emptied;
}

bool read_lottery_slot(const LotteryCache& cache, LotterySlot& out) {
    const std::uint8_t* p = slot_at(cache);
    std::uint64_t ev = get_le64(p);
    // An empty slot leaves `out` untouched.
    if (cell_mark(ev) == 0xFFFF) return false;
    out.expected_value = cell_to_double(ev);
    out.expected_utility = cell_to_double(get_le64(p + 8));
    out.record_position = get_le64(p + 16);
    out.value_endpoints = static_cast<std::int32_t>(get_le32(p + 24));
    out.utility_endpoints = static_cast<std::int32_t>(get_le32(p + 28));
    return true;
}

void write_lottery_slot(LotteryCache& cache, const LotterySlot& slot) {
    std::uint8_t* p = slot_at(cache);
    // The expected value also marks the slot as filled, since it replaces the 0xFFFF mark.
    put_le64(p, cell_from_double(slot.expected_value));
    put_le64(p + 8, cell_from_double(slot.expected_utility));
    put_le64(p + 16, slot.record_position);
    put_le32(p + 24, static_cast<std::uint32_t>(slot.value_endpoints));
    put_le32(p + 28, static_cast<std::uint32_t>(slot.utility_endpoints));
}

}  // namespace jov
