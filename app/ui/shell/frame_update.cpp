// The main frame's update handler for its own ribbon controls: the font galleries and the
// font-size and text commands, the Highlight Item selector, the Undo button with its tooltip
// and the chart colour controls.
#include <QToolButton>
#include <QWidget>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_controls.h"
#include "app/ui/shell/ribbon_galleries.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/document.h"
#include "framework/ribbon_bar.h"
#include "model/draw_doc.h"
#include "results/graph_document.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

CJovSubDoc* frame_active_document(const CMainFrame& frame) {
    if (fw::View* view = frame.ActiveView())
        if (fw::Document* document = view->GetDocument()) return document->SubDoc();
    return nullptr;
}

}  // namespace

UndoButtonState UndoStateOf(const CJovSubDoc* active) {
    UndoButtonState s;
    const auto* input = dynamic_cast<const CJovInputDoc*>(active);
    const auto* model = dynamic_cast<const CDrawDoc*>(active);
    // A run can be made of it: a program, a fault tree, or a model that is no policy view.
    if (input == nullptr || (model != nullptr && model->kind_flags != 0)) return s;
    s.enabled = true;
    if (const auto* tree = dynamic_cast<const ft::CFaultTreeDoc*>(active)) {
        if ((tree->m_flags & ft::kDocUndo) != 0 && tree->CanUndo()) {
            const char* caption = tree->UndoCaption();
            s.tooltip = std::string("Undo ") + (caption && *caption ? caption : "last action");
        }
    }
    return s;
}

void CMainFrame::OnUpdateRibbonCommand(fw::CommandState& state) {
    CJovSubDoc* active = frame_active_document(*this);
    auto* graph = dynamic_cast<CGraphDoc*>(active);
    switch (state.id) {
    case kCommandUndo: {
        const UndoButtonState undo = UndoStateOf(active);
        state.Enable(undo.enabled);
        if (fw::RibbonBar* bar = Ribbon()) {
            std::vector<QWidget*> buttons = bar->Controls(kCommandUndo);
            if (QWidget* quick = bar->QuickAccess()
                                     ? bar->QuickAccess()->findChild<QToolButton*>(
                                           QStringLiteral("RibbonQuick%1").arg(kCommandUndo))
                                     : nullptr)
                buttons.push_back(quick);
            for (QWidget* b : buttons) b->setToolTip(QString::fromStdString(undo.tooltip));
        }
        break;
    }
    case kCommandHighlightItem:
    case kCommandSelectParameter: {
        const auto* model = dynamic_cast<const CDrawDoc*>(active);
        const auto* program = dynamic_cast<const CEditTextDoc*>(active);
        state.Enable((model != nullptr && model->kind_flags == 0) ||
                     (program != nullptr && program->IsCommandProgram()));
        break;
    }
    case kCommandMoreColours:
    case kCommandColourPopup:
    case kCommandAutomaticColour:
    case kCommandColourSelector:
    case kCommandColourSelector2: {
        // The colour controls follow the series selected in the active chart.
        fw::RibbonModel* ribbon = RibbonState();
        if (ribbon == nullptr) break;
        const ColourTarget target = ColourTargetOf(graph);
        // A series colour of its own joins the recent custom colours.
        if (state.id == kCommandColourSelector2 && target.series_selected && target.series_colour)
            recent_colours_.SetColor(*target.series_colour);
        ApplyColourControls(*ribbon, target, colour_current_);
        for (fw::RibbonControl* c : ribbon->BarItemsWithId(kCommandColourSelector)) FillColourEntries(*c, nullptr);
        for (fw::RibbonControl* c : ribbon->BarItemsWithId(kCommandColourSelector2))
            FillColourEntries(*c, &recent_colours_.colours());
        std::vector<fw::RibbonControl*> controls = ribbon->ControlsWithId(state.id);
        for (fw::RibbonControl* c : ribbon->BarItemsWithId(state.id)) controls.push_back(c);
        if (!controls.empty()) {
            state.Enable(controls.front()->enabled);
            if (state.id == kCommandAutomaticColour) state.SetCheck(controls.front()->checked);
        }
        break;
    }
    case kCommandFontBold:
    case kCommandFontItalic:
    case kCommandFontUnderline:
        // Checked as the Font group's refill found the shown font.
        state.Enable(session_.Workspace() != nullptr && FontControlsAct());
        if (fw::RibbonModel* ribbon = RibbonState()) {
            const std::vector<fw::RibbonControl*> buttons = ribbon->ControlsWithId(state.id);
            state.SetCheck(!buttons.empty() && buttons.front()->checked);
        }
        break;
    case kGalleryFontNames:
    case kGalleryFontSizes:
    case kCommandFontName:
    case kCommandFontSize:
        state.Enable(session_.Workspace() != nullptr && FontControlsAct());
        break;
    default:  // the text commands
        state.Enable(session_.Workspace() != nullptr);
        break;
    }
}

}  // namespace jov
