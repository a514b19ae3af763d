/*
 * Serves the link dialogs from the current workspace: database settings are looked up afresh for
 * each question, and a workbook can be turned into new program documents. Those documents pass
 * into the workspace's ownership, while the caller gets plain pointers with which it can close
 * them again. Going to a node selects it at once but opens its definition later, from the event
 * loop.
 */
#include "app/ui/hosts/link_dialog_host.h"

#include <QTimer>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "database/linked_values.h"
#include "database/ui/db_link_dialog.h"
#include "engine/command.h"
#include "model/draw_doc.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/ui/conversion_dialog.h"
#include "views/ui/model_view_host.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/text_editor.h"
#include "workspace/workspace.h"

namespace jov {

// Null without a workspace or when the settings service is not installed, so each caller tests the
// result before use.
DatabaseInfo* DesktopLinkDialogHost::Settings() {
    CJovDoc* workspace = app_.Session().Workspace();
    const auto& settings = workspace_services.portfolio.database_info;
    return workspace != nullptr && settings ? settings(*workspace) : nullptr;
}

bool DesktopLinkDialogHost::EditDatabaseSettings() { return app_.EditDatabaseSettings(); }

std::string DesktopLinkDialogHost::DataSourceName() {
    const DatabaseInfo* info = Settings();
    return info ? info->dataSourceName : std::string();
}

bool DesktopLinkDialogHost::DatabaseInfoLoaded() {
    const DatabaseInfo* info = Settings();
    return info && info->catalogLoaded == kCatalogLoaded;
}

std::vector<std::string> DesktopLinkDialogHost::DatabaseTables() {
    const DatabaseInfo* info = Settings();
    return info ? info->tableNames : std::vector<std::string>();
}

std::string DesktopLinkDialogHost::NodeIdField() {
    const DatabaseInfo* info = Settings();
    const std::string field = info ? info->FieldName(kNodeIdField) : std::string();
    // The default name stands in both when there are no settings and when the field has no name in
    // them.
    return field.empty() ? "NodeID" : field;
}

bool DesktopLinkDialogHost::ConvertWorkbook(CDrawDoc& model, const std::string& workbook, ConvertedPrograms& made,
                                            std::string& title, bool& prefix_sheet) {
    CJovDoc* workspace = app_.Session().Workspace();
    if (workspace == nullptr) return false;
    CMainFrame* frame = app_.Frame();
    // The dialog hands its work back here, so that it runs under the frame's cancel dialog, or
    // directly when there is no frame.
    CConversionDlg dialog(frame, [frame](const std::function<void()>& work, const char* message) {
        if (frame)
            frame->RunWithCancelDialog(work, message);
        else
            work();
    });
    dialog.path = workspace->ResolveLinkedPath(workbook);
    dialog.owning_model = &model;
    dialog.second_document_flag = 0;
    if (dialog.exec() != QDialog::Accepted) return false;
    auto program = make_document<CEditTextDoc>(workspace);
    program->title = dialog.program_name;
    program->SetText(dialog.program_text);
    // The pointer is taken before the move below, which leaves the local handle empty.
    made.program = program.get();
    workspace->AddDocument(std::move(program));
    // The display command is made only when it was asked for and has text; otherwise made.display
    // is not touched here.
    if (dialog.display_wanted && !dialog.display_text.empty()) {
        auto command = make_document<CEditTextDoc>(workspace);
        command->status |= kProgramCommand | kProgramOptionEcho | kEditClearLog;
        // The key ties the command to the program just added, so that program has to exist first.
        command->main_model_key = made.program->key;
        // A program titled Costs gets a command titled Costs_display.
        command->title = made.program->title + "_display";
        command->SetText(dialog.display_text);
        made.display = command.get();
        workspace->AddDocument(std::move(command));
    }
    title = dialog.program_name;
    // The prefix choice is read from the shared conversion options after the dialog has been
    // accepted.
    prefix_sheet = convert_options.always_prefix != 0;
    if (frame) frame->RebuildProjectTree();
    return true;
}

void DesktopLinkDialogHost::GoToNode(CDrawDoc& model, ModelNode& node, int command) {
    CMainFrame* frame = app_.Frame();
    if (frame) frame->ActivateDocument(&model);
    // Clearing first leaves the target as the only selected node.
    model.ClearSelection();
    model.Select(kSelNode, &node, true);
    model.Canvas().invalidate_diagram_canvas();
    // The definition opens once the dialogs that led here have closed.
    ModelViewHost* views = &views_;
    // The timer runs after this method has returned, so the lambda copies pointers instead of
    // referring to locals. The model, the node and the views must still exist when the event loop
    // gets to it.
    CDrawDoc* doc = &model;
    ModelNode* target = &node;
    QTimer::singleShot(0, [views, doc, target, command] { views->DefineNode(*doc, *target, command); });
}

void DesktopLinkDialogHost::CloseProgram(CEditTextDoc& program) {
    CJovDoc* workspace = app_.Session().Workspace();
    if (workspace == nullptr) return;
    workspace->CloseDocument(&program);
    // The project tree is rebuilt after the close so that it no longer lists the program.
    if (CMainFrame* frame = app_.Frame()) frame->RebuildProjectTree();
}

std::string DesktopLinkDialogHost::SelectDatabaseLink(CDrawDoc& model, int count, const std::string& table,
                                                      const std::string& field, const std::string& model_id,
                                                      const std::string& project_id, int dimensions, QWidget* parent) {
    DatabaseInfo* info = Settings();
    // Missing settings and a cancelled dialog both give an empty link text.
    if (info == nullptr) return {};
    CDBLinkDlg dialog(*info, app_.Session().Workspace(), info->dataSourceName, count, 0, table, field, model_id,
                      project_id, parent);
    dialog.model = &model;
    dialog.nodeDimensions = dimensions;
    if (dialog.exec() != QDialog::Accepted) return {};
    // The link is built from the dialog's fields as the user left them, not from the arguments
    // that seeded it.
    return make_database_link_text(info, dialog.tableHasNodeIds != 0, dialog.tableName, dialog.linkId,
                                   dialog.rowsText, dialog.colsText);
}

}  // namespace jov
