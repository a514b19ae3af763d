/*
 * Carries out what a model's view asks of the desktop: it opens the matching dialog or sheet,
 * waits for the answer and brings the result back to the model or the caller. Dialogs are parented
 * either to the application's active window or to the main frame. Where a dialog built here is
 * cancelled, the caller's output arguments stay as they were. Commands that change links save an
 * undo state before their dialog opens, because the dialog works on the model itself. After such a
 * change the frame's title and, for most of them, the project tree are brought up to date.
 */
#include "app/ui/hosts/model_view_host.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListView>
#include <QPointer>
#include <QStringList>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/hosts/program_sheets.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_controls.h"
#include "core/command_ids.h"
#include "database/ui/add_from_program_dialog.h"
#include "database/ui/db_link_dialog.h"
#include "faulttree/model/model_module.h"
#include "framework/edit_string_dlg.h"
#include "links/database_program.h"
#include "links/link_sources.h"
#include "links/ui/linked_nodes_dialog.h"
#include "links/ui/model_links_page.h"
#include "links/ui/spreadsheet_chooser.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "nodedef/ui/branch_pages.h"
#include "nodedef/ui/infl_type_dialog.h"
#include "nodedef/ui/node_sheet.h"
#include "nodedef/ui/select_event_dialog.h"
#include "platform/profile.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/ui/program_view.h"
#include "workspace/workspace.h"

namespace jov {

// May be null, so callers that need a workspace test the result first, as AddLinkedValues does.
CJovDoc* DesktopModelViewHost::Workspace() { return app_.Session().Workspace(); }

void DesktopModelViewHost::DefineNode(CDrawDoc& model, ModelNode& node, int command) {
    open_node_definition(app_.Shell(), node_sheets_, model, node, command, nullptr, QApplication::activeWindow());
}

// Opens the same definition as DefineNode, on the model node behind the tree node, but also passes
// the tree node itself. A tree node without a model node is ignored.
void DesktopModelViewHost::DefineInstance(CDrawDoc& model, TreeNode& instance, int command) {
    if (instance.model_node)
        open_node_definition(app_.Shell(), node_sheets_, model, *instance.model_node, command, &instance,
                             QApplication::activeWindow());
}

void DesktopModelViewHost::DefineBranch(CDrawDoc& model, TreeNode& child) {
    edit_branch_definition(app_.Frame(), model, child, kBranchRequestDefine, QApplication::activeWindow());
}

// Differs from DefineBranch only in the request constant, so both go through the same editor.
void DesktopModelViewHost::ControlBranch(CDrawDoc& model, TreeNode& child) {
    edit_branch_definition(app_.Frame(), model, child, kBranchRequestControl, QApplication::activeWindow());
}

bool DesktopModelViewHost::EditInfluence(CDrawDoc& model, ModelArc& arc, std::uint32_t& defaults) {
    return edit_influence_type(model, arc, defaults, QApplication::activeWindow());
}

// Returns false on cancel and leaves `chosen` untouched; on OK its former content is replaced.
bool DesktopModelViewHost::SelectEvent(CDrawDoc& model, const EventChoice& choice, std::vector<ModelNode*>& chosen) {
    CSelectEventDlg dialog(model, QApplication::activeWindow());
    dialog.m_nKind = choice.kind;
    dialog.m_wExcludeFlags = choice.exclude;
    dialog.m_bCreateNew = choice.create_new;
    dialog.m_bMultiple = choice.multiple;
    dialog.m_nMaxStates = choice.max_states;
    dialog.m_nMaxSelect = choice.max_select;
    dialog.m_nMinSelect = choice.min_select;
    if (dialog.exec() != QDialog::Accepted) return false;
    // A single choice is returned in the same vector form: one node gives a vector of size 1,
    // while a null selection makes the count 0 and empties the vector. The result can therefore be
    // true with nothing in `chosen`.
    if (choice.multiple)
        chosen = dialog.m_arrSelectedNodes;
    else
        chosen.assign(dialog.m_pSelectedNode ? 1 : 0, dialog.m_pSelectedNode);
    return true;
}

// `text` supplies the starting content and is overwritten only when the editor is accepted.
bool DesktopModelViewHost::EditInPlace(QWidget* parent, const QRect& rectangle, const QFont& font, QString& text) {
    CEditStringDlg editor(parent);
    editor.multi_line = 1;
    editor.rectangle = rectangle;
    editor.font = font;
    editor.text = text;
    if (editor.exec() != QDialog::Accepted) return false;
    text = editor.text;
    return true;
}

void DesktopModelViewHost::ShowProgram(CEditTextDoc& program) {
    if (CMainFrame* frame = app_.Frame()) show_program_view(*frame, program);
}

// A model without a workspace of its own uses the session's for its database links. `links` is a
// local passed by address, so it serves only for the duration of the conversion.
CEditTextDoc* DesktopModelViewHost::ConvertToProgram(CDrawDoc& model) {
    WorkspaceDatabaseLinks links(model.workspace != nullptr ? model.workspace : Workspace());
    int cancelled = 0;
    return model.ConvertToProgramDoc(true, cancelled, true, false, 0, &links);
}

void DesktopModelViewHost::ModelChanged(CDrawDoc&) {
    if (CMainFrame* frame = app_.Frame()) frame->UpdateFrameTitle();
}

void DesktopModelViewHost::SettingsSheet(CDrawDoc& model, int command) {
    if (command == kRunSettings || command == kSensitivitySettings) {
        CRunSettingsSheet sheet(app_.Session(), model, command, app_.Frame(), model.RequiresSimulation() ? 1 : 2);
        sheet.exec();
        // Runs whether the sheet was accepted or cancelled, since the result of exec() is not
        // looked at.
        model.UpdateStatusFlags(0, 0, 1, 1);
        return;
    }
    CProgramLinksSheet sheet(model, model.append_table_name != 0, command, app_.Frame());
    if (sheet.exec() != QDialog::Accepted) return;
    // Taken once after OK, so the model and the profile defaults receive the same values.
    const ProgramLinks v = sheet.Values();
    store_program_links(model, v);
    model.append_table_name = v.links.append_table_name ? 1 : 0;
    ApplyProfileWrites(LinksDefaults(v.links));
    ApplyProfileWrites(TreeDefaults(v.sequence));
}

ModelViewHost::ValueChoice DesktopModelViewHost::ManageValues(const std::vector<std::string>& lines) {
    CSelectFromListDlg dialog(lines, app_.Frame());
    dialog.setObjectName(QStringLiteral("ManageValuesDialog"));
    // The list is shown alphabetically, so each entry carries its index in `lines` as its datum.
    // With the lines "b", "a", picking "a", shown first, still yields 1.
    for (std::size_t i = 0; i < lines.size(); ++i) dialog.m_pItemData.push_back(i);
    dialog.m_bEditMode = true;
    dialog.m_strCaption = "Select Value";
    dialog.m_strHelpTopic = "IDD_SEL_VALUE";
    ValueChoice choice;
    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        choice.edit = dialog.Chosen();
    } else if (result == CSelectFromListDlg::kClosed) {
        for (std::uintptr_t d : dialog.m_arrSelectedData) choice.deleted.push_back(static_cast<int>(d));
    }
    return choice;
}

bool DesktopModelViewHost::EmbedFaultTreeModule(CDrawDoc& model) { return ft::embed_fault_tree_module(model); }

// Three branches choose the dialog, each saving the undo state just before it opens; they share
// the handling of the answer below. Returns true only when the dialog was accepted.
bool DesktopModelViewHost::AddLinkedValues(CDrawDoc& model, int command) {
    const bool create_model = command == kCommandExcelLinkedModel || command == kCommandCreateModelFromExcel;
    int answer = QDialog::Rejected;
    if (command == kCommandJovProgramCalculationLinked) {
        save_drawing_undo(model, "Add Program Calculation-Linked Values");
        CAddFromProgramDlg dialog(app_.Frame());
        dialog.model = &model;
        answer = dialog.exec();
    } else if (command == kCommandDatabaseInitializationLinked) {
        CJovDoc* workspace = Workspace();
        const auto& settings = workspace_services.portfolio.database_info;
        // The && order matters: the workspace is dereferenced only after both it and the settings
        // function are known to exist.
        DatabaseInfo* info = workspace != nullptr && settings ? settings(*workspace) : nullptr;
        // Leaves before an undo state is saved, so there is none to cancel.
        if (info == nullptr) return false;
        // The model's database source gives the model and project IDs to start from.
        std::string model_id, project_id;
        LinkSource* source = nullptr;
        // Unless a named source is found, both IDs stay empty and the dialog starts without them.
        if (find_link_source(model, false, 0, &source, nullptr, 1) == 1 && source != nullptr && source->name) {
            model_id = link_text_middle_field(model, source->name, false);
            project_id = link_text_last_field(model, source->name, false);
        }
        save_drawing_undo(model, "Add Database Initialization-Linked Values");
        CDBLinkDlg dialog(*info, workspace, info->dataSourceName, -1, 1, std::string(), std::string(), model_id,
                          project_id, app_.Frame());
        dialog.model = &model;
        answer = dialog.exec();
    } else {
        const char* caption = create_model ? "Create Model from Excel"
                              : command == kCommandExcelInitializationLinked ? "Add Excel Initialization-Linked Values"
                                                                              : "Add Excel Calculation-Linked Values";
        save_drawing_undo(model, caption);
        CSpreadsheetNameDlg chooser(app_.Frame());
        chooser.model = &model;
        chooser.linkKind = command == kCommandExcelInitializationLinked ? 1 : 0;
        chooser.createModel = create_model ? 1 : 0;
        // A model in an embedded workspace starts the chooser with that workspace's own path as
        // the file name.
        if (model.workspace && model.workspace->embedded) chooser.fileName = model.workspace->pathName;
        answer = chooser.exec();
    }
    if (answer != QDialog::Accepted) {
        if (command != kCommandCreateModelFromExcel) cancel_drawing_undo(model);
        return false;
    }
    CMainFrame* frame = app_.Frame();
    if (create_model) {
        app_.RefreshRibbonControls(0);
    } else if (frame != nullptr) {
        // The ribbon's Linked Node button shows the choice once the command has returned.
        QPointer<CMainFrame> guarded = frame;
        // `command` is captured by value because this function has returned by the time the timer
        // fires. The frame may be destroyed before then, which the context object and the QPointer
        // both guard against.
        QTimer::singleShot(0, frame, [guarded, command] {
            if (guarded) guarded->OnSetRibbonControlValue(kSlotLinkedNode, command);
        });
    }
    ModelChanged(model);
    if (frame) frame->RebuildProjectTree();
    return true;
}

// The undo state must be saved first: on cancel, undo_drawing uses it to take back what the dialog
// did to the model.
void DesktopModelViewHost::LinkEvents(CDrawDoc& model) {
    save_drawing_undo(model, "Link Events");
    CShowLinkedNodesDlg dialog(model, model.current_spreadsheet_source, 1, links_, app_.Frame());
    dialog.linkEventsCommand = 1;
    // Compares with Rejected rather than Accepted, so any other end code keeps the changes.
    if (dialog.exec() == QDialog::Rejected) {
        undo_drawing(model, -1);
        return;
    }
    ModelChanged(model);
}

// The link manager reports no answer here, so the tree and title are refreshed even if nothing was
// changed.
void DesktopModelViewHost::ManageLinks(CDrawDoc& model) {
    manage_model_links(model, links_, app_.Frame());
    if (CMainFrame* frame = app_.Frame()) frame->RebuildProjectTree();
    ModelChanged(model);
}

}  // namespace jov
