// The DATA tab's Load Schema command: the catalog of the workspace's data source is read
// again, after a question when it was read before.
#include "app/ui/shell/desktop_app.h"
#include "core/errors.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"
#include "database/settings_record.h"

namespace jov {

void CJovApp::OnLoadSchema() {
    CJovDoc* workspace = session_.Workspace();
    const auto& settings = workspace_services.portfolio.database_info;
    DatabaseInfo* info = workspace != nullptr && settings ? settings(*workspace) : nullptr;
    if (info == nullptr || info->dataSourceName.empty()) return;
    if (info->catalogLoaded != 0 &&
        !ask_yes_no("Database information is already loaded. It only needs to be re-loaded if the database structure (e.g., tables and/or fields) has changed. Continue?"))
        return;
    workspace->LoadDatabaseInfo(info, false);
    if (!info->catalogLoaded != 0)
        show_warning("Loading of database information failed. Check Database Specification dialog or contact your database administrator.");
}

}  // namespace jov
