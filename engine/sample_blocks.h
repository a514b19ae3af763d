// Monte Carlo draws in blocks. A value bound to a sampled event whose one cell is a call of a
// sampling library's entry with constant arguments, such as MOCAR.NORMAL(10, 2), is not drawn
// through the interpreter for every sample: the library draws many of its samples at once
// (its SAMPLE_BLOCK entry) into a buffer, and each sample takes the next number from it as the
// event's branch is entered.
//
// The samples come from the run's library random stream as before, in blocks: a value draws
// its next kSampleBlock samples in one go when its buffer runs out, so a run with one such value
// draws exactly the numbers it drew one sample at a time, and with several values each takes a
// run of the stream for its block in turn (the order in which their buffers run out) instead of
// one number at a time in the order the payoff reads them. Samples left in the buffers at the
// end of a run are dropped. Values whose arguments change, of a library without block entry, or
// of a family it draws one at a time are drawn as before, as they are read.
//
// A SampleBlock is a plain value owned by whoever runs the samples (the rollback's index of
// sampled values): nothing in it is shared between runs or workers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

    // The next sample; the next block is drawn from the context's library random state when
    // the buffer is used up. Raises the library's errors (bad parameters) on that draw.
    double next(RunContext& context) {
        if (used_ == samples_.size()) refill(context);
        if (used_ == failed_at_) [[unlikely]]
            raise_failed_sample();
        return samples_[used_++];
    }

    // Drops the samples still in the buffer (the stream they came from was set anew).
    void discard() {
        samples_.clear();
        used_ = failed_at_ = 0;
    }

private:
    void refill(RunContext& context);
    void raise_failed_sample();

    BlockEntry draw_ = nullptr;
    Entry entry_ = nullptr;
    std::vector<double> values_;  // the entry's arguments and its mean slot (0: a sample)
    std::vector<double> samples_;
    std::size_t used_ = 0;
    std::size_t failed_at_ = 0;  // the first sample whose draw raised a checked flag
    int failed_flags_ = 0;
};

// Gives each value of `symbols` with an active block (`blocks`, side by side) its next sample
// for the branch being entered: the value's cache holds it and its readers are invalid.
void draw_sample_blocks(RunContext& context, std::span<Symbol* const> symbols,
                        std::span<SampleBlock> blocks);

}  // namespace jov
