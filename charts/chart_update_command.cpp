// The DATA tab's Updatable switch of the chart views. A bar or bubble chart made from a data set
// keeps a non-zero update word (the output header's first value, kept in the workspace file);
// only such a chart can be marked updatable, which a portfolio run and the "Non-updatable"
// deletion of outputs respect.
#include "charts/chart_view.h"
#include "core/command_ids.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"

namespace jov {

namespace {

// The updatable bit of the chart's kind word, or null when the chart cannot be updated.
std::uint32_t* updatable_bits(CGraphDoc* d, std::uint32_t& bit) {
    if (auto* bar = dynamic_cast<CBarGraphDoc*>(d); bar != nullptr && bar->second_model_key != 0) {
        bit = kBarKindFromReport;
        return &bar->kind;
    }
    if (auto* bubble = dynamic_cast<CBubbleDoc*>(d); bubble != nullptr && bubble->second_model_key != 0) {
        bit = kBubbleUpdatable;
        return &bubble->chart_kind;
    }
    return nullptr;
}

}  // namespace

void CJovChartView::OnUpdatable() {
    std::uint32_t bit = 0;
    std::uint32_t* kind = updatable_bits(GetGraphDoc(), bit);
    if (kind == nullptr) return;
    *kind ^= bit;
    Customised();
}

void CJovChartView::OnUpdateUpdatable(fw::CommandState& state) {
    std::uint32_t bit = 0;
    const std::uint32_t* kind = updatable_bits(GetGraphDoc(), bit);
    state.EnableOr(kind != nullptr, QStringLiteral("Only a chart made from a data set can be updated."));
    state.SetCheck(kind != nullptr && (*kind & bit) != 0);
}

}  // namespace jov
