// The desktop program's side of the link pages and dialogs: the workspace's database settings
// and catalog, the conversion of a workbook into programs of the workspace, going to a node in
// its model's diagram, and closing programs a cancelled sheet made.
#pragma once

#include "links/ui/link_dialogs.h"

namespace jov {

class CJovApp;
class CJovDoc;
class ModelViewHost;
struct DatabaseInfo;

class DesktopLinkDialogHost : public LinkDialogHost {
public:
    DesktopLinkDialogHost(CJovApp& app, ModelViewHost& views) : app_(app), views_(views) {}

    bool EditDatabaseSettings() override;
    std::string DataSourceName() override;
    bool DatabaseInfoLoaded() override;
    std::vector<std::string> DatabaseTables() override;
    std::string NodeIdField() override;
    bool ConvertWorkbook(CDrawDoc& model, const std::string& workbook, ConvertedPrograms& made, std::string& title,
                         bool& prefix_sheet) override;
    void GoToNode(CDrawDoc& model, ModelNode& node, int command) override;
    void CloseProgram(CEditTextDoc& program) override;
    std::string SelectDatabaseLink(CDrawDoc& model, int count, const std::string& table, const std::string& field,
                                   const std::string& model_id, const std::string& project_id, int dimensions,
                                   QWidget* parent) override;

private:
    DatabaseInfo* Settings();
    CJovApp& app_;
    ModelViewHost& views_;
};

}  // namespace jov
