// What the link pages and dialogs share: the workbook chooser, the question for a workbook that
// cannot be found, and what they ask of the program around them (LinkDialogHost): the database
// settings dialog, converting a workbook into a program of the workspace, and going to a node
// of a model's diagram.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace jov {

class CDrawDoc;
class CEditTextDoc;
struct ModelNode;

inline constexpr char kExcelFileFilter[] = "Excel Files (*.xl*)|*.xl*|";

// The open dialog for a workbook, starting at `path`: 1 with the chosen full path, 0 cancelled.
int choose_spreadsheet_file(std::string& path, QWidget* parent);

// A workbook that exists gives 1. Otherwise asks "The node you are editing is linked to ..."
// ("model"/"compiling" without `editing`) whether to find it: 2 with `path` the located file,
// 0 when the user gave up.
int prompt_missing_workbook(std::string& path, bool editing, QWidget* parent);

// The programs a conversion made: the program and its display command program (null: none).
struct ConvertedPrograms {
    CEditTextDoc* program = nullptr;
    CEditTextDoc* display = nullptr;
};

class LinkDialogHost {
public:
    virtual ~LinkDialogHost() = default;
    // The database settings dialog on the workspace's settings; true after OK.
    virtual bool EditDatabaseSettings() = 0;
    // The workspace's data source name (empty: none set).
    virtual std::string DataSourceName() = 0;
    // Whether the workspace's database information (its catalog) is loaded.
    virtual bool DatabaseInfoLoaded() = 0;
    // The workspace's table names and the node-ID field name ("NodeID" when none is set).
    virtual std::vector<std::string> DatabaseTables() = 0;
    virtual std::string NodeIdField() = 0;
    // The conversion dialog on the workbook for the model; on OK the made programs are added to
    // the workspace (owned by the model) and returned with the program's title. False otherwise.
    virtual bool ConvertWorkbook(CDrawDoc& model, const std::string& workbook, ConvertedPrograms& made,
                                 std::string& title, bool& prefix_sheet) = 0;
    // Shows the model's influence diagram with the node selected and, with `command`, opens the
    // node's definition (kCommandEditNode on its Links page, kCommandDefineNodeData on its Data
    // page).
    virtual void GoToNode(CDrawDoc& model, ModelNode& node, int command) = 0;
    // Closes a program document a cancelled sheet leaves behind.
    virtual void CloseProgram(CEditTextDoc& program) = 0;
    // The database link dialog in select mode over `parent`: one node ID or field of the
    // workspace's database for `count` values of a node with `dimensions`, starting at the table
    // and the field (or node ID with its shape) given, for the model and project IDs of the
    // node's source. The link text made from the choice; empty when cancelled.
    virtual std::string SelectDatabaseLink(CDrawDoc& model, int count, const std::string& table,
                                           const std::string& field, const std::string& model_id,
                                           const std::string& project_id, int dimensions, QWidget* parent) = 0;
};

}  // namespace jov
