// The DATA tab's database commands: Set Up edits the workspace's database-link settings in
// the "Database Specification" dialog; Load Schema reads the catalog of the workspace's data
// source again, after a question when it was read before.
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/errors.h"
#include "database/ui/setup_dialog.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"

namespace jov {

bool CJovApp::EditDatabaseSettings() {
    CJovDoc* workspace = session_.Workspace();
    const auto& settings = workspace_services.portfolio.database_info;
    DatabaseInfo* info = workspace != nullptr && settings ? settings(*workspace) : nullptr;
    if (info == nullptr) return false;
    CDBInfoDlg dialog(workspace, Frame());
    dialog.settings = *info;
    if (dialog.exec() != QDialog::Accepted) return false;
    *info = dialog.settings;
    // The user has seen the data source and login and kept them.
    info->loginFromFile = false;
    workspace->lastChangeTime = stored_now();
    return true;
}

void CJovApp::OnDatabaseSetUp() { EditDatabaseSettings(); }

void CJovApp::OnLoadSchema() {
    CJovDoc* workspace = session_.Workspace();
    const auto& settings = workspace_services.portfolio.database_info;
    DatabaseInfo* info = workspace != nullptr && settings ? settings(*workspace) : nullptr;
    if (info == nullptr || info->dataSourceName.empty()) return;
    if (info->catalogLoaded != 0 &&
        !ask_yes_no("Database information is already loaded. It only needs to be re-loaded if the database structure (e.g., tables and/or fields) has changed. Continue?"))
        return;
    workspace->LoadDatabaseInfo(info, false);
    if (info->catalogLoaded == 0)
        show_warning("Loading of database information failed. Check Database Specification dialog or contact your database administrator.");
}

}  // namespace jov
