// Bubble and X-Y charts for the model-outputs tests, made apart from the bar charts because
// the two documents' headers cannot share one file.
#include <memory>

#include "results/bubble_document.h"
#include "tests/results/model_outputs_bubbles.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov::testing_outputs {

CJovOutputDoc& add_bubble_chart(CJovDoc& workspace, std::int32_t owner, BubbleKind kind,
                                bool updatable, std::int32_t update_source) {
    auto doc = make_document<CBubbleDoc>(test_workspace());
    doc->main_model_key = owner;
    doc->chart_kind = (kind == BubbleKind::XY ? kBubbleXY : 0u) | (updatable ? kBubbleUpdatable : 0u);
    doc->update_source = update_source;
    return static_cast<CJovOutputDoc&>(workspace.AddDocument(std::move(doc)));
}

}  // namespace jov::testing_outputs
