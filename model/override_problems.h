// What the compiler's check of driver and metric overrides found in the model being compiled:
// the node of its last problem and the number of problems. Owned by the model compile, which
// clears it when a compile starts; the host fills it while the check runs.
#pragma once

#include <cstdint>

namespace jov {

class CDrawDoc;
struct ModelNode;

struct ModelOverrideProblems {
    const CDrawDoc* doc = nullptr;
    ModelNode* node = nullptr;
    std::int32_t count = 0;
};

ModelOverrideProblems& model_override_problems();

}  // namespace jov
