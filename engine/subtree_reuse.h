// The policy-data stream the rollback writes, and the LotteryCache index of cacheable nodes.
//
// The stream is depth first, for the levels the policy depth covers:
//   pay / receive               one double per attribute, then the continuation's data;
//   set, stop, utility,
//   tolerance                   nothing of their own;
//   decision or chance node     the 44-byte node record, the attribute block when present, and
//                               for a full record: the probabilities (8 bytes per state) when
//                               the node's event is a chance event, then per branch group the
//                               alternative records, each followed by its attribute block and
//                               (unless it is a zero-probability leaf) its subtree's data.
// Positions are addresses in the store while a run writes or reads the stream; the store turns
// them into offsets for a file. All fields little-endian; written and read field by field.
#pragma once

#include <cstdint>

namespace jov {

struct CompiledModel;
struct LotteryCache;
struct RollbackState;
struct RunContext;

// ---- Sizes ----------------------------------------------------------------------------------
inline constexpr std::uint32_t kNodeRecordSize = 44;
inline constexpr std::uint32_t kAlternativeRecordSize = 20;         // without a utility
inline constexpr std::uint32_t kAlternativeRecordSizeUtility = 28;  // with one

// 28 with a utility, else 20.
std::uint32_t alternative_record_size(const CompiledModel& model);
// Bytes of an attribute block: 8 x (objective count when >= 2, else 0, + the attribute count
// when fat) x (2 with a utility). 0 means no block is written.
std::uint32_t policy_block_size(const CompiledModel& model, bool fat);

// ---- Marks in the top 16 bits of an 8-byte cell ----------------------------------------------
inline constexpr std::uint16_t kMarkReference = 0xFFFF;      // value: a reference record
inline constexpr std::uint16_t kMarkHalted = 0xFFFF;         // cell A: a halted record
inline constexpr std::uint16_t kMarkNoChoice = 0xFFF0;       // cell A or B: no alternative chosen
inline constexpr std::uint16_t kMarkSingleSample = 0xFFFE;   // cell B: one alternative per group
inline constexpr std::uint16_t kMarkNoProbability = 0xFFFF;  // alternative probability: none

inline std::uint16_t cell_mark(std::uint64_t cell) {
    return static_cast<std::uint16_t>(cell >> 48);
}
inline std::uint64_t with_mark(std::uint64_t cell, std::uint16_t mark) {
    return (cell & 0x0000FFFFFFFFFFFFull) | (static_cast<std::uint64_t>(mark) << 48);
}
std::uint64_t cell_from_double(double v);
double cell_to_double(std::uint64_t cell);

// ---- Node record -------------------------------------------------------------------------------
// Cells are kept as raw bits: they carry doubles, int32 pairs (state indexes under compare
// policy) or marks. `second_value` of a reference record is the referenced record's position.
struct NodeRecord {
    std::uint64_t value = 0;         // offset 0
    std::uint64_t second_value = 0;  // offset 8
    std::uint64_t cell_a = 0;        // offset 16
    std::uint64_t cell_b = 0;        // offset 24
    std::uint64_t end = 0;           // offset 32: position past the node's whole subtree data
    std::int32_t sample_count = 0;   // offset 40

    bool is_reference() const { return cell_mark(value) == kMarkReference; }
    bool is_halted() const { return cell_mark(cell_a) == kMarkHalted; }
    bool single_sample() const { return cell_mark(cell_b) == kMarkSingleSample; }
};

void write_node_record(std::uint8_t* at, const NodeRecord& record);
NodeRecord read_node_record(const std::uint8_t* at);

// ---- Alternative record ---------------------------------------------------------------------
struct AlternativeRecord {
    std::uint32_t probability_bits = 0;  // offset 0: float bits, or top 16 bits 0xFFFF
    std::uint64_t end = 0;               // offset 4: position past this alternative's subtree data
    std::uint64_t value = 0;             // offset 12
    std::uint64_t utility_value = 0;     // offset 20, with a utility only

    bool has_probability() const { return (probability_bits >> 16) != kMarkNoProbability; }
    float probability() const;
    void set_probability(float q);
    void set_no_probability() { probability_bits = 0xFFFF0000u; }
    // A zero-probability leaf: a real probability of exactly 0, no subtree data.
    bool is_leaf() const { return has_probability() && probability() == 0.0f; }
};

void write_alternative_record(std::uint8_t* at, const AlternativeRecord& record, bool with_utility);
AlternativeRecord read_alternative_record(const std::uint8_t* at, bool with_utility);

// Positions as 8-byte fields.
inline std::uint64_t position_bits(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}
inline std::uint8_t* position_from_bits(std::uint64_t bits) {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(bits));
}

// ---- When stored subtree results apply ------------------------------------------------------
// A stored result is kept relative to the path value and reused on any path whose relevant event
// states match. That fails when the constraint function can halt and reads a path quantity ("$n":
// the path value, the path probability or an attribute): where it cuts a path, and the value it
// leaves, then depend on the path above the node, not only by an offset.
bool constraint_halts_by_path(const CompiledModel& model);
// Whether the decision and chance nodes of the next exact run may keep and reuse subtree results:
// fast sequence evaluation, no simulation, and a constraint that does not halt by the path.
bool subtree_results_reusable(const RollbackState& state);

// ---- LotteryCache index ---------------------------------------------------------------------
// Brings the cache's current index up to date with the key events' current states in constant
// time per key. A used key adds stride x the change of its state (and goes back to 0 when its
// event returns to state 0); a change of a dropped key's event (offset -1 or -2) empties the
// whole slot area (0xFF bytes) once per call. Returns true when the area was emptied. A
// negative state is internal error 34.
bool update_lottery_index(LotteryCache& cache);

// A slot of the cache: {expected value, expected utility, record position, value endpoint
// count, utility endpoint count}; empty while the top 16 bits of its expected value are 0xFFFF.
struct LotterySlot {
    double expected_value;
    double expected_utility;
    std::uint64_t record_position;
    std::int32_t value_endpoints;
    std::int32_t utility_endpoints;
};
// Reads the slot at the current index; false when it is empty.
bool read_lottery_slot(const LotteryCache& cache, LotterySlot& out);
void write_lottery_slot(LotteryCache& cache, const LotterySlot& slot);

}  // namespace jov
