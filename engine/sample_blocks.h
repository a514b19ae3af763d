// Monte Carlo draws in blocks. A value bound to a sampled event whose one cell is a call of a
// sampling library's entry with constant arguments, such as MOCAR.NORMAL(10, 2), is not drawn
// through the interpreter for every sample: the library draws many of its samples at once
// (its SAMPLE_BLOCK entry) into a buffer, and each sample takes the next number from it as the
// event's branch is entered.
//
// Each block of kSampleBlock samples of a value comes from a random stream of its own, seeded
// from a key the run takes from its library random stream when it starts (two numbers of it),
// the value's name and the block's number. A refill draws
// several blocks side by side on the worker pool (engine/worker_pool.h), each into its own
// part of the buffer from its own stream, so a run draws the same numbers whatever the number
// of workers: the same seed gives the same run on any machine. The values with changing
// arguments, of a library without block entry, or of a family it draws one at a time are
// drawn as before, from the run's library stream as they are read. Samples left in the buffers
// at the end of a run are dropped.
//
// The arguments are checked on the run's thread, by the entry itself asked for its mean, before
// the blocks are drawn: a bad argument raises the library's error as a draw through the
// interpreter does, and the workers run only the block entry's arithmetic on numbers they own.
//
// A SampleBlock is a plain value owned by whoever runs the samples (the rollback's index of
// sampled values): nothing in it is shared between runs or workers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/evaluate.h"
#include "lang/symbols.h"

namespace jov {

struct RunContext;
struct Symbol;

// Samples drawn per block.
inline constexpr int kSampleBlock = 512;

class SampleBlock {
public:
    using Entry = double (*)(int, double*, int);
    using UniformFill = void (*)(void* stream, double* out, int n);
    using BlockEntry = int (*)(int, Entry, const double*, int, double*, int, UniformFill, void*);

    // The block of `symbol`, or an inactive one when its samples cannot be drawn in blocks.
    static SampleBlock for_value(const Symbol* symbol);

    bool active() const { return draw_ != nullptr; }

    // Starts the value's streams for a run: `key` the value's own (see sample_stream_key), the
    // samples the run is expected to take of it (0: not known; a refill draws no more blocks
    // than these need, and at least one), and the blocks a refill draws at once.
    void start(std::uint64_t key, std::int64_t expected, int blocks_at_once);

    // The next sample; the next blocks are drawn when the buffer is used up, with those of
    // the values in `beside` (the run's others) whose buffers are used up too. Raises the
    // library's errors (bad parameters) on that draw.
    double next(std::span<SampleBlock> beside) {
        if (used_ == samples_.size()) refill(beside);
        if (used_ == failed_at_) [[unlikely]]
            raise_failed_sample();
        return samples_[used_++];
    }

private:
    void refill(std::span<SampleBlock> beside);
    // A refill's steps: the check and the buffer (on the run's thread), the draw of a few blocks
    // (on a worker), the blocks' failure flags (on the run's thread).
    std::size_t prepare_refill();
    // A block's random stream, with the numbers drawn ahead from it (sample_blocks.cpp).
    struct Stream;
    // Draws the blocks `work` names (block, its place in the refill; up to kStreamsSideBySide),
    // the first numbers of their streams drawn side by side.
    static void draw_blocks(std::span<const std::pair<SampleBlock*, std::size_t>> work);
    void draw_block(std::size_t b, Stream& stream);
    void finish_refill();
    // Used up, drawn before and with samples still to come: refilled beside another.
    bool wants_refill_beside() const;
    void raise_failed_sample();

    BlockEntry draw_ = nullptr;
    Entry entry_ = nullptr;
    std::vector<double> values_;  // the entry's arguments and its mean slot (0: a sample)
    std::vector<double> mean_values_;  // the same with the mean slot set: the arguments' check
    std::vector<double> samples_;
    std::vector<int> raised_;  // per block of a refill: its checked flags, -1 a short block
    std::size_t used_ = 0;
    std::size_t failed_at_ = 0;  // the first sample whose draw raised a checked flag
    int failed_flags_ = 0;
    std::uint64_t key_ = 0;
    std::uint64_t next_block_ = 0;  // the number of the next block the value draws
    std::int64_t expected_ = 0;
    int blocks_at_once_ = 1;
};

// A 64-bit mix (splitmix64's finaliser): keys of neighbouring places, blocks and chunks share no
// bits. Keys of a sequence step by kKeyStep before the mix.
std::uint64_t mix64(std::uint64_t x);
inline constexpr std::uint64_t kKeyStep = 0x9E3779B97F4A7C15ull;

// The stream key of a value for the run's key: by the value's name (its 64-bit FNV-1a hash) and
// its place among the sampled values of that name, so that a value draws the same numbers
// whatever other values the model has.
std::uint64_t sample_stream_key(std::uint64_t run_key, std::string_view name, std::uint32_t ordinal);
// The seed of a value's block `block`: its stream is seed_random_stream of it.
std::uint64_t sample_block_seed(std::uint64_t value_key, std::uint64_t block);

// The blocks a refill draws at once for a run with `values` active blocks on `workers` workers:
// one on one worker, else enough to keep the workers busy, within a bound on the buffers'
// memory.
int sample_blocks_at_once(std::size_t values, unsigned workers);

// Gives each value of `symbols` with an active block (`blocks`, side by side) its next sample
// for the branch being entered: the value's cache holds it and its readers are invalid. `all`:
// the blocks of every sampled value of the run, refilled together when used up together.
// Inline: every sample of a Monte Carlo run takes it at every sampled event.
inline void draw_sample_blocks(RunContext& context, std::span<Symbol* const> symbols,
                               std::span<SampleBlock> blocks, std::span<SampleBlock> all) {
    for (std::size_t i = 0; i < symbols.size() && i < blocks.size(); ++i) {
        SampleBlock& block = blocks[i];
        if (!block.active()) continue;
        Symbol* s = symbols[i];
        // A value read before its event (its first read of a run, or a read outside the event's
        // subtree) was drawn by the interpreter: its readers are invalid before it changes.
        if (s->state_word & kSymbolCached) invalidate_dependents(context, s, kAllLow, kAllHigh);
        const double x = block.next(all);
        if (s->element_values) *s->element_values = x;
        else value_symbol_cache(context, s) = x;
        // Cached, and its readers marked: the value's own cell reads nothing, so a read has no
        // marks to consume (the next change walks its readers again).
        s->state_word = (s->state_word | kSymbolCached) & ~kSymbolDirty;
    }
}

}  // namespace jov
