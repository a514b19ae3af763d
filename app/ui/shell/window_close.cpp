#include "app/ui/shell/window_close.h"

#include <QTimer>
#include <algorithm>
#include <optional>

#include "core/errors.h"
#include "core/prompt.h"
#include "core/util.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/application.h"
#include "framework/doc_template.h"
#include "framework/document.h"
#include "grids/grid_doc.h"
#include "model/draw_doc.h"
#include "results/graph_document.h"
#include "runs/policy_summary.h"
#include "runs/policy_tree.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

bool holds(const CJovDoc& workspace, const CJovSubDoc* document) {
    return std::any_of(workspace.documents().begin(), workspace.documents().end(),
                       [document](const auto& d) { return d.get() == document; });
}

// A model's window closes, which deletes the model: a model that is the only one that could
// become the main model stays ("A Workspace must have at least one model in it."); otherwise
// the user confirms. A deleted main model hands that role on.
bool model_may_go(CDrawDoc& model, CJovDoc& workspace) {
    CJovInputDoc* kept = workspace.mainModel;
    workspace.mainModel = nullptr;
    const bool other = workspace.SelectMainModel(false, &model);
    workspace.mainModel = kept;
    if (!other) {
        show_warning("A Workspace must have at least one model in it.");
        return false;
    }
    if (!ask_delete_sub_doc(model.title, "Model")) return false;
    if (workspace.mainModel == &model) {
        workspace.mainModel = nullptr;
        workspace.SelectMainModel(true, &model);
    }
    workspace.lastChangeTime = static_cast<std::int32_t>(current_time());
    return true;
}

// A result's window closes, which deletes the result: a grid, policy tree or policy summary
// after the question naming its kind; a chart as its document decides (a risk profile a run
// can make again goes without one).
// Nothing for the other documents, whose windows just close.
std::optional<bool> result_may_go(CJovSubDoc& document, CJovDoc& workspace) {
    if (auto* chart = dynamic_cast<CGraphDoc*>(&document)) return chart->SaveModified();
    const char* kind = nullptr;
    if (auto* grid = dynamic_cast<CGridDoc*>(&document))
        kind = (grid->doc_flags & kGridEndpointDatabase) ? "Endpoint Database" : "Report";
    else if (dynamic_cast<CPolicyTreeDoc*>(&document))
        kind = "Policy Tree";
    else if (dynamic_cast<CPolicySummaryDoc*>(&document))
        kind = "Policy Summary";
    else
        return std::nullopt;
    if (!ask_delete_sub_doc(document.title, kind)) return false;
    workspace.lastChangeTime = static_cast<std::int32_t>(current_time());
    return true;
}

}  // namespace

bool close_document_window(const WorkspaceHolder& session, fw::View* view) {
    fw::Document* shown = view != nullptr ? view->GetDocument() : nullptr;
    CJovSubDoc* document = shown != nullptr ? shown->SubDoc() : nullptr;
    fw::Application* app = fw::Application::Instance();
    CJovDoc* workspace = session.Workspace();
    if (document == nullptr || app == nullptr || workspace == nullptr || !holds(*workspace, document))
        return true;
    // Only the document's own kind of window stands for it: another form of it (the circuit of
    // a fault tree) or a second window of it just closes.
    if (shown->Template() != app->TemplateFor(*document) || shown->Views().size() > 1) return true;
    bool deleted = true;
    if (auto* model = dynamic_cast<CDrawDoc*>(document))
        deleted = model_may_go(*model, *workspace);
    else if (auto* program = dynamic_cast<CEditTextDoc*>(document))
        deleted = program->SaveModified();
    else if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(document))
        deleted = tree->SaveModified();
    else if (const std::optional<bool> going = result_may_go(*document, *workspace))
        deleted = *going;
    else
        return true;
    if (!deleted) return false;
    // The document leaves the workspace once the window's close is over; whatever else shows
    // it closes with it.
    QTimer::singleShot(0, app, [&session, workspace, document] {
        if (session.Workspace() != workspace || !holds(*workspace, document)) return;
        workspace->CloseDocument(document);
        if (workspace->mainModel == nullptr) workspace->SelectMainModel(true, nullptr);
    });
    return true;
}

}  // namespace jov
