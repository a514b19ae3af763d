/*
 * Joins the chart template ids to the views that draw them and gives the result documents a way
 * back to those views. A template's matcher decides whether it shows a document, and its factory
 * makes the view and has it load and draw at once. The hooks go the other way: from a result
 * document to the framework document that holds it, and from there to its views.
 */
#include "charts/chart_templates.h"

#include "charts/bar_graph_view.h"
#include "charts/distrib_view.h"
#include "charts/other_views.h"
#include "framework/application.h"
#include "framework/doc_template.h"
#include "framework/frame.h"
#include "results/bar_graph_doc.h"

namespace jov {

namespace {

template <class View>
fw::DocTemplate::ViewFactory factory(fw::Shell& shell, ChartHost& host) {
    return [&shell, &host](fw::Document& d) -> fw::View* {
        auto* view = new View(&d, shell, host);
        // The view loads the document's options and builds its chart once, when made.
        view->OnUpdate(nullptr, 0);
        return view;
    };
}

// Null when no application object exists or the application finds no document for `doc`; each hook
// below then does nothing or answers false.
fw::Document* document_of(const CJovSubDoc& doc) {
    fw::Application* app = fw::Application::Instance();
    return app != nullptr ? app->FindDocument(&doc) : nullptr;
}

}  // namespace

ChartTemplate chart_template(int id, fw::Shell& shell, ChartHost& host) {
    const auto of = [id](const CJovSubDoc& d) { return is_chart_of_template(d, id); };
    switch (id) {
    case 5082:
        return {of, factory<CJovDistribView>(shell, host)};
    case 5094:
        return {of, factory<CJovTSPView>(shell, host)};
    case 5083:
    case 5095:
        return {of, factory<CJovRainbowView>(shell, host)};
    case 5093:
    case 546:
        return {of, factory<CJovPointView>(shell, host)};
    // The bar chart ids share one view but need their own matcher in place of `of`; the id is
    // captured by value, so the matcher stays valid after this call returns.
    case 5078: case 5079: case 5091: case 5092: case 558: case 559: case 599: case 600: case 607: case 611:
        return {[id](const CJovSubDoc& d) { return is_bar_chart_of_template(d, id); },
                factory<CJovBarGraphView>(shell, host)};
    default:
        return {};
    }
}

void install_chart_view_hooks() {
    // The colour controls act on the series or point selected in the document's first view.
    graph_view_hooks.selected_series = [](CGraphDoc& doc, std::optional<std::uint32_t>& colour) {
        fw::Document* d = document_of(doc);
        auto* view = d != nullptr ? dynamic_cast<CJovChartView*>(d->FirstView()) : nullptr;
        return view != nullptr && view->SelectedColour(colour);
    };
    graph_view_hooks.set_selected_colour = [](CGraphDoc& doc, std::optional<std::uint32_t> colour) {
        fw::Document* d = document_of(doc);
        if (auto* view = d != nullptr ? dynamic_cast<CJovChartView*>(d->FirstView()) : nullptr)
            view->SetSelectionColour(colour);
    };
    // Unlike the colour hooks, a redraw reaches each view of the document, and each one reloads
    // its options.
    bar_chart_views().redraw = [](CBarGraphDoc& doc) {
        if (fw::Document* d = document_of(doc))
            for (fw::View* v : d->Views()) v->OnUpdate(nullptr, 0);
    };
}

}  // namespace jov
