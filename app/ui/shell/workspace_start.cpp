// A new workspace's first document and first windows, File New's workspace, the command
// program of a model, and the recovery copy the application keeps of the open workspace.
#include <QMdiSubWindow>
#include <QSplitter>
#include <QTimer>

#include <ctime>
#include <new>
#include <filesystem>
#include <system_error>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "core/errors.h"
#include "engine/command.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_view.h"
#include "framework/doc_template.h"
#include "framework/ribbon_bar.h"
#include "model/draw_doc.h"
#include "views/ui/infl_view.h"
#include "workspace/document_services.h"
#include "workspace/document_settings.h"
#include "workspace/recovery.h"
#include "workspace/ui/program_view.h"
#include "workspace/workspace.h"
#include "workspace/text_editor.h"

namespace jov {

namespace {

// "MaximizePane": the first pane (the influence diagram) alone, the second (the decision
// tree) alone, any other value both.
constexpr int kPaneFirstOnly = 1;
constexpr int kPaneSecondOnly = 2;

bool ordinary_model(const CJovSubDoc* d) {
    const auto* model = dynamic_cast<const CDrawDoc*>(d);
    return model != nullptr && model->kind_flags == 0;
}

void show_maximized(fw::View* view) {
    if (view == nullptr) return;
    for (QWidget* w = view->parentWidget(); w != nullptr; w = w->parentWidget())
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) {
            sub->showMaximized();
            return;
        }
}

// The model window's panes as "MaximizePane" says; the model keeps the layout for its file.
void apply_pane_mode(fw::View* view, int mode) {
    auto* infl = dynamic_cast<CInflView*>(view);
    if (infl == nullptr || infl->Splitter() == nullptr) return;
    if (mode == kPaneFirstOnly)
        infl->Splitter()->setSizes({1, 0});
    else if (mode == kPaneSecondOnly)
        infl->Splitter()->setSizes({0, 1});
    else
        infl->Splitter()->setSizes({1, 1});
    infl->StoreWindowBits();
}

// The tab a workspace just made or opened starts on: DECISION TREE or INFLUENCE DIAGRAM for
// an empty main model (by "MaximizePane"), FAULT TREE for a fault tree, HOME otherwise.
int workspace_tab(const CJovDoc& workspace, const DesktopSettings& settings) {
    const CJovInputDoc* main = workspace.mainModel;
    if (main == nullptr) return 0;
    if (const auto* model = dynamic_cast<const CDrawDoc*>(main); model && model->IsEmpty(false, false))
        return settings.maximize_pane == kPaneSecondOnly ? kTabDecisionTree : kTabInfluenceDiagram;
    if (main->IsFaultTree()) return kTabFaultTree;
    return kTabHome;
}

// The document a new command program belongs to: a model, a driver program or a fault tree.
bool can_own_commands(const CJovSubDoc* d) {
    if (d == nullptr) return false;
    if (const auto* program = dynamic_cast<const CEditTextDoc*>(d))
        return program->IsDriverProgram() && !program->IsCommandProgram();
    return ordinary_model(d) || d->IsFaultTree();
}

// What a recovery copy holds of the workspace: its own change stamps and its documents'.
std::uint64_t change_signature(const CJovDoc& w) {
    std::uint64_t s = w.change_count * 1000003u + static_cast<std::uint32_t>(w.lastChangeTime);
    for (const auto& d : w.documents()) s = s * 31u + static_cast<std::uint32_t>(d->change_time);
    return s;
}

void remove_file_quietly(const std::string& path) {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove(path, ignored);
}

}  // namespace

CJovInputDoc* CJovApp::CreateFirstDocument(CJovDoc& workspace) {
    CJovInputDoc* first = nullptr;
    if (document_settings.ft_on_new) {
        if (!workspace_services.create_fault_tree) return nullptr;
        first = workspace_services.create_fault_tree(workspace);
        workspace.SelectMainModel(true, nullptr);
    } else if (workspace_services.create_default_model) {
        first = workspace_services.create_default_model(workspace);
    }
    return first;
}

void CJovApp::InitWorkspaceView() {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr || !frame_) return;
    const int pane_mode = session_.Settings().maximize_pane;
    const bool fault_tree = document_settings.ft_on_new != 0;
    CJovSubDoc* first = nullptr;
    for (const auto& d : workspace->documents())
        if (fault_tree ? d->IsFaultTree() : ordinary_model(d.get())) {
            first = d.get();
            break;
        }
    if (first != nullptr) {
        fw::View* view = fault_tree ? ft::show_fault_tree_view(*frame_, *static_cast<ft::CFaultTreeDoc*>(first))
                                    : show_model_view(*frame_, *static_cast<CDrawDoc*>(first));
        show_maximized(view);
        if (!fault_tree) apply_pane_mode(view, pane_mode);
    }
    if (fw::RibbonBar* bar = frame_->Ribbon())
        bar->SelectTab(fault_tree                      ? kTabFaultTree
                       : pane_mode == kPaneSecondOnly ? kTabDecisionTree
                                                       : kTabInfluenceDiagram);
}

void CJovApp::OpenNewWorkspace() {
    CJovDoc* made = nullptr;
    try {
        made = &session_.OpenNew();
    } catch (const std::bad_alloc&) {
        session_.Close();
        show_warning("Document creation failed");
        return;
    }
    CJovDoc& workspace = *made;
    // The start-up's workspace stays empty here; the engine host's start gives it its first
    // document.
    const bool first = workspace_globals.first_workspace;
    workspace.OnNewDocument();
    if (!first) {
        InitWorkspaceView();
        SelectWorkspaceTab();
    }
}

void CJovApp::SelectWorkspaceTab() {
    fw::RibbonBar* bar = frame_ ? frame_->Ribbon() : nullptr;
    const CJovDoc* workspace = session_.Workspace();
    const int tab = workspace != nullptr ? workspace_tab(*workspace, session_.Settings()) : 0;
    if (bar != nullptr && tab != 0) bar->SelectTab(tab);
}

CEditTextDoc* CJovApp::NewCommandProgram(bool from_tree_selection) {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr) return nullptr;
    CJovSubDoc* owner = nullptr;
    if (from_tree_selection && frame_ && frame_->ProjectTreeView()) {
        CProjectTreeView* tree = frame_->ProjectTreeView();
        const ProjectTreeItem* item = tree->ItemOf(tree->currentIndex());
        const auto* program = item ? dynamic_cast<const CEditTextDoc*>(item->document) : nullptr;
        if (program != nullptr && program->IsDriverProgram() && !program->IsCommandProgram())
            owner = item->document;
    }
    if (owner == nullptr) {
        owner = GetModelToRun();
        // A window of a document that belongs to a model (a command program) stands for it.
        if (owner != nullptr && !can_own_commands(owner)) owner = workspace->FindRunnableByKey(owner->main_model_key);
    }
    if (!can_own_commands(owner)) return nullptr;
    auto made = make_document<CEditTextDoc>(workspace);
    made->status |= kProgramCommand | kProgramOptionEcho | kEditClearLog;
    made->main_model_key = owner->key;
    CEditTextDoc* command = made.get();
    command->title = workspace->GetDefaultSubDocName(command, "", false);
    workspace->AddDocument(std::move(made));
    if (frame_) {
        frame_->RebuildProjectTree();
        show_program_view(*frame_, *command);
        if (fw::RibbonBar* bar = frame_->Ribbon()) {
            bar->ShowTab(kTabCommand, true);
            bar->SelectTab(kTabCommand);
        }
    }
    return command;
}

void CJovApp::OnNewCommandProgram() {
    NewCommandProgram(false);
    if (frame_ && frame_->ProjectTreeView()) frame_->ProjectTreeView()->setFocus();
    UpdateCommands();
}

void CJovApp::OnUpdateNewCommandProgram(fw::CommandState& state) {
    CJovSubDoc* run = GetModelToRun();
    if (CJovDoc* workspace = session_.Workspace(); run != nullptr && !can_own_commands(run) && workspace != nullptr)
        run = workspace->FindRunnableByKey(run->main_model_key);
    state.Enable(can_own_commands(run));
}

void CJovApp::SaveRecoveryCopy() {
    CJovDoc* workspace = session_.Workspace();
    // Nothing unsaved, nothing to recover: an older copy goes.
    if (workspace == nullptr || workspace->embedded || !workspace->IsAnythingModified()) {
        remove_file_quietly(recovery_copy_);
        recovery_copy_.clear();
        recovery_workspace_ = nullptr;
        return;
    }
    const std::uint64_t signature = change_signature(*workspace);
    if (workspace == recovery_workspace_ && signature == recovery_changes_ && !recovery_copy_.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string written = save_recovery_copy(workspace, local);
    if (written.empty()) return;
    if (written != recovery_copy_) remove_file_quietly(recovery_copy_);
    recovery_copy_ = written;
    recovery_workspace_ = workspace;
    recovery_changes_ = signature;
}

}  // namespace jov
