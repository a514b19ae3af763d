// The workspace's file commands: New, Open, Save, Save As and the recent workspaces of the
// File menu. Each asks the open workspace to save its changes before it is replaced; a
// workspace opened or saved under a name goes to the top of the recent list.
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/errors.h"
#include "framework/doc_template.h"
#include "framework/file_dialog.h"
#include "framework/ribbon_bar.h"
#include "platform/profile.h"
#include "workspace/document_services.h"
#include "workspace/workbook_link.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// After the workspace files, an open dialog offers workbooks that hold a workspace, a save
// dialog the two previous formats.
constexpr char kWorkbookFilter[] = "Excel Files (*.xl*)|*.xl*|";
constexpr char kOlderFormatFilters[] =
    "Jov 8 Workspace Files (*.da)|*.da|Jov 7 Workspace Files (*.da)|*.da|";
// Asked before a save in one of the previous formats.
constexpr char kOlderFormatQuestion[] =
    "You are about to save in a previous version format. This may result in a loss of information.\n\nAre you sure you would like to save in this older format?";

// The workspace template's entry of a file dialog's filter (its filter name, then "*" and its
// extension) and that extension.
struct WorkspaceFilter {
    std::string entry;
    std::string extension;
};
WorkspaceFilter workspace_filter(const fw::Application& app) {
    for (const auto& t : app.Templates()) {
        if (t->ResourceId() != kWorkspaceTemplate) continue;
        const std::string extension = t->DocString(fw::DocTemplate::kFilterExt);
        return {t->DocString(fw::DocTemplate::kFilterName) + "|*" + extension + "|", extension};
    }
    return {};
}
constexpr int kCurrentVersion = 5;

void save_recent_files(const fw::RecentFileList& recent) {
    recent.Save([](const std::string& key, const std::string& value) { profile_put_string(key, value); });
}

// Puts `path` first in the recent list; the profile keeps the list for the next session
// whenever it changes.
void add_recent_file(const std::string& path) {
    fw::RecentFileList& recent = theMainFrame->RecentFiles();
    const std::vector<std::string> before = recent.entries();
    recent.Add(path);
    if (recent.entries() != before) save_recent_files(recent);
}

// The frame shows the workspace now open: its tree, its title and the recent list.
void show_workspace(const std::string& path) {
    if (!theMainFrame) return;
    if (!path.empty()) add_recent_file(path);
    theMainFrame->RebuildProjectTree();
    theMainFrame->UpdateFrameTitle();
    theMainFrame->ShowRecentFiles();
    if (CJovApp* app = CJovApp::Instance()) app->RefreshRibbonControls(0);
}

// Closes the windows of the workspace's documents before the workspace itself goes: a window
// must never outlive the document it shows.
void close_document_windows() {
    if (fw::Application* app = fw::Application::Instance())
        for (const auto& doc_template : app->Templates()) doc_template->CloseAllDocuments();
}

}  // namespace

bool CJovApp::SaveAllModified() {
    CJovDoc* workspace = session_.Workspace();
    return workspace == nullptr || !workspace->IsAnythingModified() ||
           workspace->SaveModified([this](CJovDoc& w) { return SaveWorkspace(w); });
}

bool CJovApp::SaveWorkspace(CJovDoc& workspace) {
    const bool open = &workspace == session_.Workspace();
    if (workspace.pathName.empty()) return open && SaveWorkspaceAs();
    if (!workspace.DoSave(workspace.pathName, true)) return false;
    if (open) show_workspace(workspace.pathName);
    return true;
}

void CJovApp::OnFileNew() {
    if (Started() && !SaveAllModified()) return;
    close_document_windows();
    OpenNewWorkspace();
    show_workspace({});
}

void CJovApp::OnFileOpen() { OpenPromptedWorkspace(false); }

void CJovApp::OnFileOpenFromStart() {
    try {
        OpenPromptedWorkspace(true);
    } catch (const JovError&) {
        // The error was shown where it was raised; the open just ends.
    }
}

void CJovApp::OpenPromptedWorkspace(bool recovery) {
    if (!SaveAllModified()) return;
    const WorkspaceFilter workspace = workspace_filter(*this);
    fw::CJovFileDialog dialog(true, workspace.extension, {}, false, workspace.entry + kWorkbookFilter,
                              "Open");
    if (dialog.DoModal() != 1) return;
    fw::file_dialog_state.first_open_pending = false;
    close_document_windows();
    CJovDoc* opened = OpenWorkspaceFile(dialog.PathName(), recovery);
    show_workspace(opened ? dialog.PathName() : std::string());
    if (opened) SelectWorkspaceTab();
}

CJovDoc* CJovApp::OpenWorkspaceFile(const std::string& path, bool recovery) {
    if (!frame_ || !is_workbook_path(path)) return session_.OpenFile(path, recovery);
    CJovDoc* opened = nullptr;
    frame_->RunWithCancelDialog([&] { opened = session_.OpenFile(path, recovery); }, "Open");
    return opened;
}

void CJovApp::OnShowWorkspaceManager() {
    if (frame_) frame_->ShowPane(0);
}

void CJovApp::OnShowSessionLog() {
    if (frame_) frame_->ShowPane(1);
}

void CJovApp::OnActivateMainModel() {
    if (frame_) frame_->ActivateMainModel();
}

void CJovApp::LoadRecentFiles() {
    if (!frame_) return;
    frame_->RecentFiles().Load(
        [](const std::string& key) { return profile_get_string(key, ""); });
    frame_->ShowRecentFiles();
}

void CJovApp::RememberRecentFile(const std::string& path) {
    if (!theMainFrame || path.empty()) return;
    add_recent_file(path);
    theMainFrame->ShowRecentFiles();
}

void CJovApp::OpenDocumentFile(const std::string& path) {
    fw::file_dialog_state.first_open_pending = false;
    close_document_windows();
    CJovDoc* opened = OpenWorkspaceFile(path);
    show_workspace(opened ? path : std::string());
    if (opened) SelectWorkspaceTab();
}

void CJovApp::OnFileClose() {
    if (!session_.Workspace() || !SaveAllModified()) return;
    close_document_windows();
    session_.Close();
    if (theMainFrame && theMainFrame->Ribbon()) theMainFrame->Ribbon()->SelectTab(kTabHome);
    show_workspace({});
}

void CJovApp::OnUpdateFileClose(fw::CommandState& state) { state.Enable(session_.Workspace() != nullptr); }

void CJovApp::OnFileSave() {
    CJovDoc* workspace = session_.Workspace();
    if (!workspace) return;
    // A workspace that has no file yet is saved under a name the user gives.
    if (workspace->pathName.empty()) {
        OnFileSaveAs();
        return;
    }
    if (workspace->OnFileSave()) show_workspace(workspace->pathName);
}

int SaveFormatVersion(int filter_index, const std::string& file_name) {
    const std::size_t dot = file_name.find_last_of('.');
    const std::string extension = dot == std::string::npos ? std::string() : file_name.substr(dot);
    // A workbook always holds the current format.
    if (extension.find("xl") != std::string::npos)
        return kCurrentVersion;
    if (filter_index == 2) return 4;
    if (filter_index == 3) return 3;
    return kCurrentVersion;
}

bool CJovApp::SaveOlderVersionPrompt(int filter_index, const std::string& file_name) {
    CJovDoc* workspace = session_.Workspace();
    const int before = workspace->fileVersion;
    workspace->fileVersion = SaveFormatVersion(filter_index, file_name);
    if (workspace->fileVersion == kCurrentVersion) return true;
    if (ask_yes_no(kOlderFormatQuestion))
        return true;
    // Declined: a later Save must not write the older format without asking.
    workspace->fileVersion = before;
    return false;
}

void CJovApp::OnFileSaveAs() { SaveWorkspaceAs(); }

// Embed: the workspace is saved into the workbook of the main model's first workbook source;
// the save asks whether to embed and checks that the workspace may be.
void CJovApp::OnFileEmbed() {
    CJovDoc* open = session_.Workspace();
    if (!open || !open->mainModel || !workspace_services.model.workbook_links) return;
    std::string book;
    if (workspace_services.model.workbook_links(*open->mainModel, book) < 1 || book.empty()) return;
    open->DoSave(book, true);
}

// Un-embed: a Save As, to a workspace file of its own.
void CJovApp::OnFileUnembed() { SaveWorkspaceAs(); }

bool CJovApp::SaveWorkspaceAs() {
    CJovDoc* open = session_.Workspace();
    if (!open) return false;
    const WorkspaceFilter workspace = workspace_filter(*this);
    fw::CJovFileDialog dialog(false, workspace.extension, open->pathName, true,
                              workspace.entry + kOlderFormatFilters, "Save As");
    // The entry of the format the workspace is saved in now.
    const int version = open->fileVersion;
    dialog.SetSelectedFilter(version == 3 ? 3 : version == 4 ? 2 : 1);
    if (dialog.DoModal() != 1) return false;
    fw::file_dialog_state.first_save_pending = false;
    if (!SaveOlderVersionPrompt(dialog.FilterIndex(), dialog.PathName())) return false;
    open->olderVersion = 0;
    if (!open->DoSave(dialog.PathName(), true)) return false;
    show_workspace(open->pathName);
    return true;
}

void CJovApp::OnOpenRecentFile(int id) {
    if (!theMainFrame) return;
    fw::RecentFileList& recent = theMainFrame->RecentFiles();
    const std::size_t index = static_cast<std::size_t>(id - kCommandRecentFirst);
    if (index >= recent.entries().size()) return;
    if (!SaveAllModified()) return;
    const std::string path = recent.entries()[index];
    close_document_windows();
    // A file that cannot be opened leaves the list.
    if (OpenWorkspaceFile(path)) {
        show_workspace(path);
        SelectWorkspaceTab();
    } else {
        recent.Remove(index);
        save_recent_files(recent);
        show_workspace({});
    }
}

}  // namespace jov
