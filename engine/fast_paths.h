// The switches of the engine's fast paths. Each fast path is one small function beside the
// general one that gives the same result for the cases it takes; a test turns a switch off to
// compare the two. Defined in engine/interpreter.cpp; flipped only between runs.
#pragma once

namespace jov {

struct EngineFastPaths {
    // An addition, subtraction, multiplication or division with a finite result is taken without
    // reading the floating-point flags.
    bool basic_arithmetic = true;
    // A refill of Monte Carlo sample blocks draws the blocks of all the values used up together,
    // also on one worker, and the first kSampleBlock uniform numbers of up to
    // kStreamsSideBySide blocks' streams side by side (engine_uniform_blocks) before the library
    // draws the blocks from them.
    bool blocks_side_by_side = true;
};
extern EngineFastPaths engine_fast_paths;

}  // namespace jov
