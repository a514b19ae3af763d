// The pass over a parsed program's fault trees. The fault-tree operators
// "or", "and" and "not" compute as if their operands were independent; where
// operands share basic events the pass rewrites the operators into term nodes
// that condition on the shared events (p(X)·T + (1 − p(X))·F), so that the
// interpreter computes exact probabilities. Subterms needed higher up are cut
// into hidden value symbols whose cached values the evaluator reuses. The
// pass also keeps, for each gate, a compact copy of its expression for the
// cut-set and derivative code, and ranks every binary by (level, order).
//
// Runs once per compile on the GUI thread; its work state lives only during
// the call.
#pragma once

#include <cstdint>

#include "lang/code.h"

namespace jov {

struct CompiledModel;

// Fault-tree marks of a Symbol.
inline constexpr std::int32_t kFaultTreeOperand = 0x1;     // may be a fault-tree operand
inline constexpr std::int32_t kFaultTreeBasic = 0x2;       // basic event (cleared on gates)
inline constexpr std::int32_t kFaultTreeHidden = 0x8;      // made by the pass
inline constexpr std::int32_t kFaultTreeNumbered = 0x100;  // has a rank
inline constexpr std::int32_t kFaultTreeHiddenMarks = 0x10b;

// Term node opcode parts: 0x4000, the T flag, the F flag and the branch-slot count.
inline constexpr std::int32_t kTermOpcode = 0x4000;
inline constexpr std::int32_t kTermHasT = 0x10;
inline constexpr std::int32_t kTermHasF = 0x20;

// A gate's expression for the cut-set code: the operator's opcode, its
// operand count and one entry per operand: the operand's Symbol with tag -7,
// or a nested structure with tag -8. Lives in the compile pool.
struct FaultTreeStructure {
    std::int32_t opcode;
    std::int32_t count;
    TaggedValue operands[];
};

// The whole pass; the program parser calls it after all statements and the
// override check. Raises "Operator not supported", the invalid-reference
// messages, the series message, "Invalid fault tree expression" and engine
// error 4.
void compile_fault_trees(CompiledModel& model);

}  // namespace jov
