// The switches of the engine's fast paths. Each fast path is one small function beside the
// general one that gives the same result for the cases it takes; a test turns a switch off to
// compare the two. Defined in engine/interpreter.cpp; flipped only between runs.
#pragma once

namespace jov {

struct EngineFastPaths {
    // An addition, subtraction, multiplication or division with a finite result is taken without
    // reading the floating-point flags.
    bool basic_arithmetic = true;
};
extern EngineFastPaths engine_fast_paths;

}  // namespace jov
