// The main frame's own commands: the ribbon's galleries (font names and sizes, chart palettes)
// and colour controls, Undo with its list of actions, the session log's Dock and Font, F5 in a
// command program, the report update, Page Setup, and the enable rules of these commands.
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QDockWidget>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

#include <cmath>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "app/ui/shell/ribbon_galleries.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/model/undo_ring.h"
#include "framework/application.h"
#include "framework/document.h"
#include "framework/fonts.h"
#include "workspace/ui/program_view.h"
#include "framework/ribbon_bar.h"
#include "framework/text.h"
#include "framework/text_window_view.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "views/model_fonts.h"
#include "views/node_choice.h"
#include "charts/chart_view.h"
#include "core/errors.h"
#include "results/graph_document.h"
#include "workspace/program_text.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr int kFontDropWidth = 290;  // the font-name gallery's drop-down

// F5 in a model: the list of its nodes, the chosen one highlighted with its tree nodes. Ctrl+F5
// first lists the parameters the nodes define; the nodes that give the chosen one a value are
// then listed with that value.
void highlight_node_from_list(CDrawDoc& model, bool by_parameter, QWidget* parent) {
    const std::string current = model.last_node ? model.last_node->GetName(false) : std::string();
    std::string parameter;
    if (by_parameter) {
        const std::vector<std::string> names = model_parameter_names(model);
        if (names.empty()) {
            show_warning(kNoParametersFound);
            return;
        }
        CSelectFromListDlg dialog(names, parent);
        dialog.setObjectName(QStringLiteral("SelectParameterDialog"));
        dialog.m_strCaption = kSelectParameterCaption;
        dialog.m_strInitial = current;
        if (dialog.exec() != QDialog::Accepted || dialog.m_strSelected.empty()) return;
        parameter = dialog.m_strSelected;
    }
    const NodeChoices choices = node_choices(model, false, parameter);
    if (choices.lines.empty()) return;
    CSelectFromListDlg dialog(choices.lines, parent);
    dialog.setObjectName(QStringLiteral("HighlightItemDialog"));
    dialog.m_strCaption = node_choice_caption(NodeChoicePurpose::kHighlight, false);
    for (std::size_t i = 0; i < choices.nodes.size(); ++i) dialog.m_pItemData.push_back(i);
    dialog.m_strInitial = current;
    if (dialog.exec() != QDialog::Accepted || dialog.m_dwSelectedData >= choices.nodes.size()) return;
    model.SelectNodeAndTree(choices.nodes[dialog.m_dwSelectedData]);
}

CJovSubDoc* active_subdoc(const CMainFrame& frame) {
    if (fw::View* view = frame.ActiveView())
        if (fw::Document* document = view->GetDocument()) return document->SubDoc();
    return nullptr;
}

// A document a run can be made of: a program, a fault tree, or a model that is no policy view.
bool runnable(const CJovSubDoc* doc) {
    const auto* model = dynamic_cast<const CDrawDoc*>(doc);
    if (model) return model->kind_flags == 0;
    return dynamic_cast<const CEditTextDoc*>(doc) != nullptr ||
           dynamic_cast<const ft::CFaultTreeDoc*>(doc) != nullptr;
}

// The captions of a fault tree's undo steps, newest first, up to the first empty level.
std::vector<std::string> fault_tree_undo_captions(const ft::CFaultTreeDoc& tree) {
    std::vector<std::string> out;
    if (!(tree.m_flags & ft::kDocUndo) || !tree.m_undoBuffer || tree.m_undoLevels <= 0) return out;
    std::string caption = tree.m_undoCaption ? tree.m_undoCaption : "";
    for (int k = 0, at = tree.m_undoIndex; k < tree.m_undoLevels;
         ++k, at = at == 0 ? tree.m_undoLevels - 1 : at - 1) {
        const ft::FtUndoLevel& level = tree.m_undoBuffer->levels[static_cast<std::size_t>(at)];
        if (!level.Holds()) break;
        out.push_back(caption);
        caption = level.caption;
    }
    return out;
}

// The chart whose selected series the colour commands colour: an active chart whose view has
// a series or point selected.
CGraphDoc* colour_target_chart(const CMainFrame& frame) {
    auto* graph = dynamic_cast<CGraphDoc*>(active_subdoc(frame));
    if (graph == nullptr) return nullptr;
    return ColourTargetOf(graph).series_selected ? graph : nullptr;
}

}  // namespace

// ---- Galleries ------------------------------------------------------------------------------

void CMainFrame::CreateGalleries() {
    fw::RibbonModel* ribbon = RibbonState();
    if (ribbon == nullptr) return;
    installed_fonts_.clear();
    for (const QString& family : QFontDatabase::families())
        installed_fonts_.push_back(fw::to_bytes(family));
    for (fw::RibbonControl* box : ribbon->ControlsWithId(kCommandFontName))
        FillFontItems(*box, installed_fonts_, recent_fonts_);
    for (fw::RibbonControl* box : ribbon->ControlsWithId(kCommandFontSize)) FillFontSizeItems(*box);
    FillPaletteGallery(true, 0);
    if (ribbon_bar_) {
        ribbon_bar_->SetItemPainter(kCommandFontName, QSize(kFontDropWidth, kFontItemHeight),
                                    DrawFontItem);
        ribbon_bar_->SetItemPainter(
            kPaletteGallery, QSize(kPaletteItemWidth, kPaletteItemHeight),
            [this](QPainter& painter, const QRect& rect, const QPalette& palette,
                   const fw::RibbonEntry& entry, const fw::RibbonItemState& state) {
                const Palette* colours = nullptr;
                for (const PaletteItem& item : palette_items_)
                    if (item.id == entry.data) colours = &item.palette;
                DrawPaletteItem(painter, rect, palette, entry, state, colours);
            });
        ribbon_bar_->ShowSelectors();
    }
}

std::string CMainFrame::FillPaletteGallery(bool fill, int id) {
    if (palette_folder.empty()) palette_folder = CJovApp::ModuleFolder() + "/" + kPaletteFolder;
    if (!fill) return PalettePath(palette_folder, id);
    if (fw::RibbonModel* ribbon = RibbonState()) {
        palette_items_ = ListPalettes(palette_folder);
        for (fw::RibbonControl* gallery : ribbon->ControlsWithId(kPaletteGallery))
            jov::FillPaletteGallery(*gallery, palette_items_);
        if (ribbon_bar_) ribbon_bar_->ShowSelectors();
    }
    return {};
}

bool CMainFrame::AddRecentFont(const std::string& name) {
    if (!jov::AddRecentFont(recent_fonts_, name)) return false;
    // The gallery's recent group follows.
    if (fw::RibbonModel* ribbon = RibbonState())
        for (fw::RibbonControl* box : ribbon->ControlsWithId(kCommandFontName)) {
            const std::string text = box->text;
            FillFontItems(*box, installed_fonts_, recent_fonts_);
            box->text = text;
        }
    if (ribbon_bar_) ribbon_bar_->ShowSelectors();
    return true;
}

// ---- Fonts ----------------------------------------------------------------------------------

void CMainFrame::OnFontControl(int id, const std::string& text) {
    CJovSubDoc* active = active_subdoc(*this);
    // A policy view's model takes no font from here.
    if (const auto* model = dynamic_cast<const CDrawDoc*>(active);
        model && (model->kind_flags & 8u))
        return;
    const QScreen* model_screen = QGuiApplication::primaryScreen();
    // A chart: the font of the text element selected in it.
    if (dynamic_cast<CGraphDoc*>(active) != nullptr) {
        auto* chart = dynamic_cast<CJovChartView*>(ActiveView());
        LogFont font{};
        if (chart == nullptr || !chart->SelectedFont(font)) return;
        ApplyFontControl(font, id, text,
                         model_screen ? static_cast<int>(std::lround(model_screen->logicalDotsPerInchY())) : 96);
        if (id == kCommandFontName) AddRecentFont(text);
        chart->SetSelectedFont(font);
        if (CJovApp* app = CJovApp::Instance()) app->RefreshRibbonControls(kRefillFontGroup);
        return;
    }
    // A model's diagram: the selected text block's font, or the node font.
    if (auto* model = dynamic_cast<CDrawDoc*>(active)) {
        const std::optional<ModelFontTarget> target = model_font_target(*model);
        if (!target) return;
        LogFont font = target->font;
        ApplyFontControl(font, id, text,
                         model_screen ? static_cast<int>(std::lround(model_screen->logicalDotsPerInchY())) : 96);
        if (id == kCommandFontName) AddRecentFont(text);
        if (set_model_font(*model, font))
            if (fw::Application* app = fw::Application::Instance())
                if (fw::Document* shown = app->FindDocument(model)) shown->UpdateAllViews(nullptr);
        if (CJovApp* app = CJovApp::Instance()) app->RefreshRibbonControls(kRefillFontGroup);
        return;
    }
    // A fault tree: the node font of the form shown, as one undo step.
    if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(active)) {
        LogFont font = tree->ShownFont().Fields();
        ApplyFontControl(font, id, text,
                         model_screen ? static_cast<int>(std::lround(model_screen->logicalDotsPerInchY())) : 96);
        if (id == kCommandFontName) AddRecentFont(text);
        tree->SetFont(ft::FtLogFont::FromFields(font));
        if (fw::Application* app = fw::Application::Instance())
            if (fw::Document* shown = app->FindDocument(tree)) shown->UpdateAllViews(nullptr);
        if (CJovApp* app = CJovApp::Instance()) app->RefreshRibbonControls(kRefillFontGroup);
        return;
    }
    // The target this window offers: the program's text font.
    if (dynamic_cast<CEditTextDoc*>(active) == nullptr) return;
    // Before any choice the text font is the editor's own (fixed-pitch) font: a button
    // changes that font, never the face or the size.
    auto* editor_view = dynamic_cast<CEditTextView*>(ActiveView());
    if (fw::text_font.face_name[0] == '\0') {
        const QFont shown = editor_view ? editor_view->Editor()->TextFont()
                                        : QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fw::text_font = fw::log_font_of(shown);
        // The size the editor shows, in pixels.
        fw::text_font.height = -QFontInfo(shown).pixelSize();
    }
    LogFont font = fw::text_font;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi_y = screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
    ApplyFontControl(font, id, text, dpi_y);
    if (id == kCommandFontName) AddRecentFont(text);
    fw::text_font = font;
    fw::reset_text_window_font();
    if (editor_view) editor_view->Editor()->SetTextFont(fw::make_font(font));
    if (CJovApp* app = CJovApp::Instance()) app->RefreshRibbonControls(kRefillFontGroup);
}

void CMainFrame::OnFontButton(int id) { OnFontControl(id, std::string()); }

// ---- Colours --------------------------------------------------------------------------------

void CMainFrame::OnColorPick(int id) {
    // The colour the grid shows as picked.
    fw::RibbonModel* ribbon = RibbonState();
    if (ribbon == nullptr) return;
    for (fw::RibbonControl* c : ribbon->BarItemsWithId(id))
        if (c->current >= 0) {
            OnColorPick(id, static_cast<std::uint32_t>(c->current));
            return;
        }
}

void CMainFrame::OnColorPick(int /*id*/, std::uint32_t colour) {
    colour_current_ = colour & 0xFFFFFF;
    OnColorApply();
}

void CMainFrame::OnColorApply() {
    CGraphDoc* graph = colour_target_chart(*this);
    if (graph && graph_view_hooks.set_selected_colour)
        graph_view_hooks.set_selected_colour(*graph, colour_current_);
}

void CMainFrame::OnColorAutomatic() {
    CGraphDoc* graph = colour_target_chart(*this);
    if (graph && graph_view_hooks.set_selected_colour)
        graph_view_hooks.set_selected_colour(*graph, std::nullopt);
}

void CMainFrame::OnMoreColors() {
    CGraphDoc* graph = colour_target_chart(*this);
    if (graph == nullptr) return;
    std::optional<std::uint32_t> colour;
    graph_view_hooks.selected_series(*graph, colour);
    const std::uint32_t rgb = colour.value_or(colour_current_);
    const QColor chosen =
        QColorDialog::getColor(QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF), this);
    if (!chosen.isValid()) return;
    colour_current_ = static_cast<std::uint32_t>(chosen.red()) |
                      (static_cast<std::uint32_t>(chosen.green()) << 8) |
                      (static_cast<std::uint32_t>(chosen.blue()) << 16);
    OnColorApply();
}

// ---- Undo -----------------------------------------------------------------------------------

std::vector<std::string> CMainFrame::UndoListEntries() const {
    std::vector<std::string> entries;
    CJovSubDoc* active = active_subdoc(*this);
    if (!runnable(active)) return entries;
    if (const auto* model = dynamic_cast<const CDrawDoc*>(active)) {
        for (const char* caption : drawing_undo_captions(*model))
            entries.push_back(std::string("Undo ") + (caption ? caption : ""));
    } else if (const auto* tree = dynamic_cast<const ft::CFaultTreeDoc*>(active)) {
        for (const std::string& caption : fault_tree_undo_captions(*tree))
            entries.push_back("Undo " + caption);
    } else {
        entries.push_back("Undo last action");
    }
    return entries;
}

void CMainFrame::OnUndoListSelect(int count) {
    CJovSubDoc* active = active_subdoc(*this);
    if (!runnable(active)) return;
    if (auto* model = dynamic_cast<CDrawDoc*>(active)) {
        undo_drawing(*model, count);
    } else if (auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(active)) {
        tree->Undo(count);
    } else if (auto* view = dynamic_cast<CEditTextView*>(ActiveView())) {
        view->Editor()->Undo();  // a program undoes one action
    }
}

void CMainFrame::OnUndo() { OnUndoListSelect(-1); }

void CMainFrame::MakeUndoList() {
    QWidget* quick = ribbon_bar_ ? ribbon_bar_->QuickAccess() : nullptr;
    auto* button =
        quick ? quick->findChild<QToolButton*>(QStringLiteral("RibbonQuick%1").arg(kCommandUndo))
              : nullptr;
    if (button == nullptr) return;
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("UndoList"));
    button->setMenu(menu);
    button->setPopupMode(QToolButton::MenuButtonPopup);
    // Opening lists the actions newest first; choosing entry k undoes the k newest actions.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        // The caption counts the actions the entry under the pointer would undo: none while
        // the pointer is on no entry yet.
        const std::vector<std::string> entries = UndoListEntries();
        QAction* caption = menu->addAction(QStringLiteral("Undo 0 Actions"));
        caption->setEnabled(false);
        menu->addSeparator();
        int count = 0;
        for (const std::string& entry : entries) {
            QAction* action = menu->addAction(fw::to_qstring(entry));
            const int n = ++count;
            connect(action, &QAction::hovered, caption,
                    [caption, n] { caption->setText(QStringLiteral("Undo %1 Actions").arg(n)); });
            connect(action, &QAction::triggered, this, [this, n] { OnUndoListSelect(n); });
        }
    });
}

void CMainFrame::OnUndoButton() { OnUndoListSelect(-1); }

// ---- Session log ----------------------------------------------------------------------------

void CMainFrame::OnDockLogPane() {
    if (QDockWidget* pane = Pane(kPaneSessionLog)) pane->setFloating(!pane->isFloating());
}

void CMainFrame::OnUpdateDockLogPane(fw::CommandState& state) {
    QDockWidget* pane = Pane(kPaneSessionLog);
    state.Enable(pane != nullptr);
    state.SetCheck(pane != nullptr && !pane->isFloating());
}

void CMainFrame::OnLogFont() {
    if (log_ == nullptr) return;
    QTextCursor cursor = log_->textCursor();
    // The selection's format, the log's own font where the selection does not set one.
    QFont shown = log_->font();
    shown = cursor.charFormat().font().resolve(shown);
    LogFont font = fw::log_font_of(shown);
    if (!fw::choose_font(font, false, {}, this)) {
        log_->setFocus();
        return;
    }
    const QFont chosen = fw::make_font(font);
    QTextCharFormat format;
    format.setFont(chosen);
    const int length = static_cast<int>(log_->document()->characterCount()) - 1;
    const bool whole =
        !cursor.hasSelection() || (cursor.selectionStart() == 0 && cursor.selectionEnd() >= length);
    if (cursor.hasSelection()) cursor.mergeCharFormat(format);
    // Later text is appended in the chosen font.
    if (whole) log_->setFont(chosen);
    log_->setFocus();
}

// ---- Keys, reports, page setup --------------------------------------------------------------

void CMainFrame::OnSelectParameter(int id) {
    if (auto* model = dynamic_cast<CDrawDoc*>(active_subdoc(*this)); model && model->kind_flags == 0) {
        highlight_node_from_list(*model, id == kCommandSelectParameters, this);
        return;
    }
    auto* program = dynamic_cast<CEditTextDoc*>(active_subdoc(*this));
    if (program == nullptr || !program->IsCommandProgram()) return;
    // Run the commands once the key has been handled.
    QTimer::singleShot(0, this, [] {
        if (fw::Application* app = fw::Application::Instance()) app->RouteCommand(kCommandRun);
    });
}

void CMainFrame::OnUpdateReport(int id) {
    CJovSubDoc* active = active_subdoc(*this);
    if (id == kCommandTreeUpdateReport && tree_ != nullptr) {
        const QModelIndex item = tree_->currentIndex();
        const ProjectTreeItem* entry = tree_->ItemOf(item);
        auto* selected = dynamic_cast<CJovOutputDoc*>(
            entry && entry->type == ProjectTreeItem::Type::kDocument ? entry->document : nullptr);
        // A report the tree selects is opened; once active it updates itself.
        if (selected != nullptr && selected != active && selected->IsUpdatableOutput()) {
            tree_->OpenItem(item);
            return;
        }
    }
}

void CMainFrame::OnPageSetup() {
    if (CJovApp* app = CJovApp::Instance()) app->DoPageSetup();
}

void CMainFrame::OnUpdateFrameCommand(fw::CommandState& state) {
    CJovSubDoc* active = active_subdoc(*this);
    switch (state.id) {
    case kCommandDuplicateFaultTree: {
        const auto* tree = dynamic_cast<const ft::CFaultTreeDoc*>(active);
        state.Enable(tree != nullptr && runnable(active) &&
                     !(tree->m_flags & (ft::kDocLibraryModule | ft::kDocCircuit)));
        break;
    }
    case kCommandDuplicateModel:
        // Only models and fault trees are duplicated.
        state.Enable(active != nullptr && tree_ != nullptr &&
                     tree_->CanDuplicate(tree_->FindDocumentIndex(active)));
        break;
    case kCommandUpdateThisReport:
    case kCommandTreeUpdateReport:
        state.Enable(false);
        break;  // the reports enable it for themselves
    case kCommandPageSetup:
    case kCommandFilePageSetup:
    case kCommandComments:
        state.Enable(session_.Workspace() != nullptr);
        break;
    default:
        state.Enable(true);
        break;
    }
}

}  // namespace jov
