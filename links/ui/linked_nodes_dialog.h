// "Linked Nodes": the nodes of a model linked to one workbook or database record (source mode),
// to the model's calculation program (program mode), or every event node with a cell chosen
// from a workbook's single-cell ranges (link-events mode, which links them all in one pass).
// From the list the user goes to a node, to a linked cell, or renames the database tables the
// listed nodes read.
#pragma once

#include <string>
#include <vector>

#include "core/command_ids.h"
#include "framework/dialogs.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace jov {

class CDrawDoc;
class LinkDialogHost;
struct LinkSource;
struct ModelNode;

// DoModal's answer after Go to Node.
inline constexpr int LINKED_NODES_GONE_TO_NODE = 8;
// Commands posted to the diagram after Go to Node: the definition on its Links or Data page.
inline constexpr int kGoToNodeLinksPage = kCommandEditNode;
inline constexpr int kGoToNodeDataPage = kCommandDefineNodeData;

// The node type column's text.
std::string linked_node_type_text(const ModelNode& node);

class CShowLinkedNodesDlg : public fw::Dialog {
    Q_OBJECT
public:
    CShowLinkedNodesDlg(CDrawDoc& model, LinkSource* source, int link_events, LinkDialogHost& host,
                        QWidget* parent = nullptr);

    int showUnlinked = 0;
    CDrawDoc* model;
    std::string sourceName;
    LinkSource* source;
    int sourceKind = 0;
    int programMode = 0;
    int linkEvents = 0;
    int linkEventsCommand = 0;
    std::vector<std::string> rangeChoices;
    std::vector<std::string> cellChoices;

    bool OnInitDialog();
    void FillList();
    void UpdateButtons();
    void accept() override;
    void GoToCell();
    void GoToNode();
    void UpdateTable();

    // One row of the list: the node, and its four texts.
    struct Row {
        ModelNode* node = nullptr;
        std::string name, cell, link_type, node_type;
    };
    int RowCount() const;
    Row RowAt(int index) const;
    // Chooses a cell for a row in link-events mode (a text of cellChoices before its '/').
    void SetRowCell(int index, const std::string& cell);
    void FocusRow(int index);

    QTreeWidget* List() const { return list_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* GoToNodeButton() const { return go_node_; }
    QPushButton* GoToCellButton() const { return go_cell_; }
    QPushButton* UpdateTableButton() const { return update_table_; }
    QCheckBox* ShowUnlinkedBox() const { return unlinked_box_; }
    QLabel* ProgramMessage() const { return message_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void AddRow(ModelNode* node, const std::string& name, const std::string& cell, const std::string& link_type);
    QTreeWidgetItem* Focused() const;
    std::string HeaderText() const;

    LinkDialogHost& host_;
    bool initialised_ = false;
    QTreeWidget* list_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* go_node_;
    QPushButton* go_cell_;
    QPushButton* update_table_;
    QPushButton* delete_node_;
    QCheckBox* unlinked_box_;
    QLabel* message_;
};

}  // namespace jov
