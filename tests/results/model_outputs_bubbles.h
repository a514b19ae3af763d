// Bubble and X-Y charts for the model-outputs tests (model_outputs_bubbles.cpp).
#pragma once

#include <cstdint>

namespace jov {
class CJovDoc;
class CJovOutputDoc;
}  // namespace jov

namespace jov::testing_outputs {

enum class BubbleKind { Bubble, XY };

// A chart of the owner added to the workspace; `updatable`: a portfolio run may update it.
CJovOutputDoc& add_bubble_chart(CJovDoc& workspace, std::int32_t owner, BubbleKind kind,
                                bool updatable, std::int32_t update_source = 0);

}  // namespace jov::testing_outputs
