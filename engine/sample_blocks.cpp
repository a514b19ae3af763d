#include "engine/sample_blocks.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/fp_status.h"
#include "engine/evaluate.h"
#include "engine/fast_paths.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "engine/utility.h"
#include "engine/worker_pool.h"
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

// Blocks of each value a refill hands each worker (a block is a few microseconds of work; the
// values used up together are refilled together), the most blocks of a value a refill draws
// (wider buffers leave the caches: bench_cores measured 16 best of 1, 4, 16 and 64 on four
// workers), and the bound on the memory of a run's buffers.
constexpr std::size_t kBlocksPerWorker = 4;
constexpr std::size_t kMostBlocksAtOnce = 16;
constexpr std::size_t kBufferBudget = std::size_t{32} << 20;

}  // namespace

// A block's random stream, with the numbers drawn ahead from it (engine_uniform_blocks), which
// the library takes first.
struct SampleBlock::Stream {
    std::int32_t state[kRandomStateWords];
    const float* ahead = nullptr;
    int ahead_count = 0;

    // The library's uniform numbers.
    static void fill(void* stream, double* out, int n) {
        auto& s = *static_cast<Stream*>(stream);
        const int taken = std::min(n, s.ahead_count);
        for (int i = 0; i < taken; ++i) out[i] = static_cast<double>(s.ahead[i]);
        s.ahead += taken;
        s.ahead_count -= taken;
        if (taken < n) engine_uniform_block(s.state, out + taken, n - taken);
    }
};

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

void SampleBlock::start(std::uint64_t key, std::int64_t expected, int blocks_at_once) {
    key_ = key;
    next_block_ = 0;
    expected_ = expected;
    blocks_at_once_ = std::max(1, blocks_at_once);
    samples_.clear();
    used_ = failed_at_ = 0;
    failed_flags_ = 0;
}

std::size_t SampleBlock::prepare_refill() {
    // The arguments' check, here on the run's thread: the entry asked for its mean raises a
    // bad argument's error; the block entry checks the same arguments again on the workers.
    mean_values_ = values_;
    mean_values_.back() = 1.0;
    entry_(2, mean_values_.data(), static_cast<int>(mean_values_.size()));
    std::int64_t blocks = blocks_at_once_;
    if (expected_ > 0) {
        const auto left = expected_ - static_cast<std::int64_t>(next_block_) * kSampleBlock;
        blocks = std::clamp<std::int64_t>((left + kSampleBlock - 1) / kSampleBlock, 1, blocks);
    }
    const auto count = static_cast<std::size_t>(blocks);
    samples_.resize(count * kSampleBlock);
    raised_.assign(count, 0);
    used_ = 0;
    return count;
}

void SampleBlock::draw_block(std::size_t b, Stream& stream) {
    double* out = samples_.data() + b * kSampleBlock;
    fp_clear_checked_flags();
    const int drawn = draw_(2, entry_, values_.data(), static_cast<int>(values_.size()), out,
                            kSampleBlock, Stream::fill, &stream);
    raised_[b] = drawn == kSampleBlock ? fp_checked_flags_after(out[kSampleBlock - 1]) : -1;
}

void SampleBlock::draw_blocks(std::span<const std::pair<SampleBlock*, std::size_t>> work) {
    Stream streams[kStreamsSideBySide];
    std::int32_t* states[kStreamsSideBySide] = {};
    const std::size_t count = std::min(work.size(), kStreamsSideBySide);
    for (std::size_t k = 0; k < count; ++k) {
        const auto [block, b] = work[k];
        seed_random_stream(streams[k].state, sample_block_seed(block->key_, block->next_block_ + b));
        states[k] = streams[k].state;
    }
    // Most blocks take no more numbers than samples (the normal's take more, the rest from
    // their streams).
    float ahead[kStreamsSideBySide * kSampleBlock];
    if (engine_fast_paths.blocks_side_by_side) {
        engine_uniform_blocks(states, count, ahead, kSampleBlock);
        for (std::size_t k = 0; k < count; ++k) {
            streams[k].ahead = ahead + k * kSampleBlock;
            streams[k].ahead_count = kSampleBlock;
        }
    }
    for (std::size_t k = 0; k < count; ++k) work[k].first->draw_block(work[k].second, streams[k]);
}

void SampleBlock::finish_refill() {
    const std::size_t count = raised_.size();
    next_block_ += count;
    failed_at_ = samples_.size();
    failed_flags_ = 0;
    for (std::size_t b = 0; b < count && failed_flags_ == 0; ++b) {
        if (raised_[b] < 0) fatal_internal_error(kInternalShortBlock);
        if (raised_[b] == 0) continue;
        for (std::size_t i = b * kSampleBlock; i < (b + 1) * kSampleBlock; ++i) {
            if (!std::isfinite(samples_[i])) {
                failed_at_ = i;
                failed_flags_ = raised_[b];
                break;
            }
        }
    }
}

bool SampleBlock::wants_refill_beside() const {
    return draw_ && used_ == samples_.size() && next_block_ > 0 &&
           (expected_ <= 0 || static_cast<std::int64_t>(next_block_) * kSampleBlock < expected_);
}

void SampleBlock::refill(std::span<SampleBlock> beside) {
    // The interpreter checks a library call's floating-point flags; a block is checked as a
    // whole and the first sample that is not a number or infinite raises when it is reached.
    // Flags raised before the blocks are kept for the checks that await them.
    const int before = fp_checked_flags();
    if (before) std::feclearexcept(FE_ALL_EXCEPT);
    // This value's blocks, and those of the values beside it that are used up too (drawn
    // before, with samples still to come: their arguments passed the check then), all side
    // by side. Which values go together changes no number: each block has its own stream.
    std::vector<SampleBlock*> refilled;
    std::vector<std::pair<SampleBlock*, std::size_t>> work;
    auto add = [&](SampleBlock& block) {
        const std::size_t count = block.prepare_refill();
        refilled.push_back(&block);
        for (std::size_t b = 0; b < count; ++b) work.emplace_back(&block, b);
    };
    add(*this);
    const bool side_by_side = engine_fast_paths.blocks_side_by_side;
    if (blocks_at_once_ > 1 || side_by_side)
        for (SampleBlock& other : beside)
            if (&other != this && other.wants_refill_beside()) add(other);
    // A few blocks to a task, their streams side by side, while every worker has one.
    const std::size_t per_task =
        side_by_side ? std::clamp<std::size_t>(work.size() / std::max(1u, worker_count()), 1,
                                               kStreamsSideBySide)
                     : 1;
    const std::span<const std::pair<SampleBlock*, std::size_t>> all(work);
    parallel_for((work.size() + per_task - 1) / per_task, [&all, per_task](std::size_t i) {
        draw_blocks(all.subspan(i * per_task, std::min(per_task, all.size() - i * per_task)));
    });
    for (SampleBlock* block : refilled) block->finish_refill();
    fp_clear_checked_flags();
    if (before) std::feraiseexcept(before);
}

void SampleBlock::raise_failed_sample() {
    fp_clear_checked_flags();
    std::feraiseexcept(failed_flags_);
    raise_on_fp_exceptions();
}

std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t sample_stream_key(std::uint64_t run_key, std::string_view name, std::uint32_t ordinal) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    return mix64(run_key ^ mix64(h + ordinal));
}

std::uint64_t sample_block_seed(std::uint64_t value_key, std::uint64_t block) {
    return mix64(value_key + (block + 1) * kKeyStep);
}

int sample_blocks_at_once(std::size_t values, unsigned workers) {
    if (workers <= 1 || values == 0) return 1;
    const std::size_t by_memory = kBufferBudget / (values * kSampleBlock * sizeof(double));
    const std::size_t wanted = std::min<std::size_t>(kBlocksPerWorker * workers, kMostBlocksAtOnce);
    return static_cast<int>(std::max<std::size_t>(1, std::min(wanted, by_memory)));
}

}  // namespace jov
