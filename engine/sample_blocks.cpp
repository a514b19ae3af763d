#include "engine/sample_blocks.h"

#include <cfenv>
#include <cmath>

#include "core/errors.h"
#include "core/fp_status.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "engine/utility.h"
#include "lang/code.h"
#include "lang/expr.h"

namespace jov {

namespace {

// The block entry of a sampling library.
constexpr char kBlockEntryName[] = "SAMPLE_BLOCK";
// The call's first argument slot (after the entry, the trigger and the library flags).
constexpr int kFirstArgumentSlot = 3;
// A library answered fewer samples than it said it would draw.
constexpr int kInternalShortBlock = 905;

void fill_library_uniforms(void* stream, double* out, int n) {
    engine_uniform_block(static_cast<std::int32_t*>(stream), out, n);
}

}  // namespace

SampleBlock SampleBlock::for_value(const Symbol* symbol) {
    SampleBlock block;
    if (!symbol || symbol->kind != kKindValue || symbol->cell_count != 1) return block;
    const ValueCell* cell = symbol_cell(symbol, 0);
    // The mean slot the interpreter appends tells a sample from the mean.
    if (!cell || (cell->flags & kCellInfluenceRecord) || !(cell->flags & kCellSeriesPosition))
        return block;
    // The cell's code is the call alone: its one leaf is the trigger that makes it volatile,
    // every argument a constant in the call's slots.
    const CodeLeaf* leaf = cell_leaf_chain_of(cell);
    if (!leaf || leaf->next_leaf || leaf->symbol) return block;
    const CodeNode* call = parent_node(leaf);
    if (!call || call->opcode != OP_USER_CALL || call->children != 1 || call->slot != kSlotRoot ||
        call->parent != cell)
        return block;
    const std::uint64_t bits = value_bits(call->slots[0]);
    const int count = static_cast<int>(static_cast<std::uint16_t>(bits >> 48) / sizeof(double));
    const auto entry = reinterpret_cast<Entry>(static_cast<std::uintptr_t>(bits & kPayloadMask));
    if (!entry) return block;
    std::vector<double> values;
    for (int i = 0; i < count; ++i) {
        const TaggedValue v = call->slots[kFirstArgumentSlot + i];
        if (is_tagged(v)) return block;
        values.push_back(v);
    }
    values.push_back(0.0);  // the mean slot: samples
    for (UserFunctionLibrary* l = user_library_globals.user_function_libraries; l; l = l->next) {
        if (!(l->flags & kLibrarySampling)) continue;
        const auto draw = reinterpret_cast<BlockEntry>(l->module.symbol(kBlockEntryName));
        if (!draw || draw(2, entry, values.data(), static_cast<int>(values.size()), nullptr, 0,
                          nullptr, nullptr) != 1)
            continue;
        block.draw_ = draw;
        block.entry_ = entry;
        block.values_ = std::move(values);
        block.samples_.reserve(kSampleBlock);
        return block;
    }
    return block;
}

void SampleBlock::refill(RunContext& context) {
    // The interpreter checks a library call's floating-point flags; a block is checked as a
    // whole and the first sample that is not a number or infinite raises when it is reached.
    // Flags raised before the block are kept for the checks that await them.
    const int before = fp_checked_flags();
    if (before) std::feclearexcept(FE_ALL_EXCEPT);
    samples_.resize(kSampleBlock);
    used_ = 0;
    const int drawn = draw_(2, entry_, values_.data(), static_cast<int>(values_.size()),
                            samples_.data(), kSampleBlock, fill_library_uniforms,
                            context.library_random_state);
    if (drawn != kSampleBlock) fatal_internal_error(kInternalShortBlock);
    const int raised = fp_checked_flags_after(samples_.back());
    failed_at_ = samples_.size();
    failed_flags_ = 0;
    if (raised) {
        std::feclearexcept(FE_ALL_EXCEPT);
        for (std::size_t i = 0; i < samples_.size(); ++i) {
            if (!std::isfinite(samples_[i])) {
                failed_at_ = i;
                failed_flags_ = raised;
                break;
            }
        }
    }
    if (before) std::feraiseexcept(before);
}

void SampleBlock::raise_failed_sample() {
    fp_clear_checked_flags();
    std::feraiseexcept(failed_flags_);
    raise_on_fp_exceptions();
}

void draw_sample_blocks(RunContext& context, std::span<Symbol* const> symbols,
                        std::span<SampleBlock> blocks) {
    for (std::size_t i = 0; i < symbols.size() && i < blocks.size(); ++i) {
        SampleBlock& block = blocks[i];
        if (!block.active()) continue;
        Symbol* s = symbols[i];
        // A value read before its event (its first read of a run, or a read outside the event's
        // subtree) was drawn by the interpreter: its readers are invalid before it changes.
        if (s->state_word & kSymbolCached) invalidate_dependents(context, s, kAllLow, kAllHigh);
        const double x = block.next(context);
        if (s->element_values) *s->element_values = x;
        else value_symbol_cache(context, s) = x;
        // Cached, and its readers marked: the value's own cell reads nothing, so a read has no
        // marks to consume (the next change walks its readers again).
        s->state_word = (s->state_word | kSymbolCached) & ~kSymbolDirty;
    }
}

}  // namespace jov
