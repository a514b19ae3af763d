// The node definition sheet: the tabbed dialog in which one node of a model is defined (its
// General page, its data pages and, when opened on a tree instance, its Instance page). The
// pages edit the node in place; Cancel restores the whole model from the drawing-undo level the
// opener takes just before the sheet is shown, exactly once.
#pragma once

#include <QString>

#include "core/command_ids.h"
#include "framework/dialogs.h"

class QLineEdit;
class QWidget;

namespace jov::fw {
class Shell;
}  // namespace jov::fw

namespace jov {

class CDrawDoc;
class CNodeInfoPropertySheet;
class LinkDialogHost;
struct ModelNode;
struct TreeNode;

// What the sheet's pages ask of the program beyond the frame (fw::Shell): the chooser of the
// "&v" and "&f" buttons, which puts a variable of the model (not `exclude`; with
// `constants_only` one of the nodes marked constant) or, with `function`, a function template
// at the field's caret and returns the chosen text (empty when cancelled). The opener of the
// sheet hands it to the pages.
class NodeSheetHost {
public:
    virtual ~NodeSheetHost() = default;
    virtual std::string Pick(CDrawDoc& model, QLineEdit* field, bool function, const std::string& exclude,
                             bool constants_only) = 0;
    // What the Links page and the model's link management ask of the program; null: no Links page.
    virtual LinkDialogHost* Links() { return nullptr; }
};

// Requests the sheet is opened with (the command that asked).
inline constexpr int kNodeRequestManageValues = kCommandManageValues;
inline constexpr int kNodeRequestNewNode = kCommandDefineNewNode;
inline constexpr int kNodeRequestLinks = kCommandEditNode;
inline constexpr int kNodeRequestStates = 10015;
inline constexpr int kNodeRequestReopen = 10016;
inline constexpr int kNodeRequestReopenInstance = 10017;
inline constexpr int kNodeRequestDefine = kCommandEditValues;
inline constexpr int kNodeRequestData = kCommandEditProbabilities;
inline constexpr int kNodeRequestNewInstance = 10021;
inline constexpr int kNodeRequestDoubleClick = kCommandDefineNodeData;
inline constexpr int kNodeRequestInstance = 61008;
inline constexpr int kNodeRequestInstanceLabel = 61009;
inline constexpr int kNodeRequestEdit = kCommandEditObject;

// ModelNode.role_flags the sheet reads and writes.
inline constexpr std::uint32_t kRoleStrategyGridShown = 0x10;
inline constexpr std::uint32_t kRoleDefinitionConfirmed = 0x20;
inline constexpr std::uint32_t kRoleSeparateTrees = 0x400;
inline constexpr std::uint32_t kRoleFixedShape = 0x2000;

// A page of the node definition sheet.
class CNodePage : public fw::PropertyPage {
    Q_OBJECT
public:
    CNodePage(const QString& title, CNodeInfoPropertySheet* sheet, CDrawDoc* doc, ModelNode* node);
    // The sheet closes with Cancel: the page drops what it holds (the opener restores the model).
    virtual void OnCancel() {}

    ModelNode* m_pNode;
    CDrawDoc* m_pDoc;
    CNodeInfoPropertySheet* m_pSheet;

protected:
    // Leaving a page while the sheet closes with OK confirms the node's definition (and, for a
    // strategy table, of its decisions).
    void MarkConfirmed();
};

class CNodeInfoPropertySheet : public fw::PropertySheet {
    Q_OBJECT
public:
    explicit CNodeInfoPropertySheet(const QString& caption, QWidget* parent = nullptr);

    // The fields the pages of one opening share.
    int m_bReopen = 0;
    int m_bOKPressed = 0;
    int m_nLinksRequest = 0;
    int m_nBranchRequest = 0;
    int m_bRebuilding = 0;
    int m_bNamedDistribution = 0;
    int m_bValueWithoutData = 0;
    int m_bInitializing = 0;
    int m_nInitLinkKind = -1;
    // The node is a metric (calculated outside the model); the Links page keeps it.
    int m_bMetric = 0;
    // "Go to Manage Links": 1 the sheet closed applying its changes, 2 discarding them.
    int m_nGoToLinks = 0;
    int m_nInstance = -1;
    int m_nInstanceCount = -1;
    int m_bBranchUndoTaken = 0;

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The pages of a node for a request, added in the sheet's order, with the frame and the host
// they ask; the indexes of the pages the start page is chosen among (-1: none).
struct NodeSheetPages {
    int general = -1;
    int data = -1;
    int probabilities = -1;
    int instance = -1;
    int links = -1;
};
NodeSheetPages add_pages(CNodeInfoPropertySheet& sheet, fw::Shell& shell, NodeSheetHost& host, CDrawDoc& doc,
                         ModelNode& node, TreeNode* instance, int request);

// The sheet's caption for a node: "Collection: name" or "Node Definition: name".
QString node_sheet_caption(const ModelNode& node, const std::string& display_name);

// Opens the node definition sheet on the node (on the tree instance when given) for the request
// and does the opener's work after it closed. True when it closed with OK.
bool open_node_definition(fw::Shell& shell, NodeSheetHost& host, CDrawDoc& doc, ModelNode& node, int request,
                          TreeNode* instance = nullptr, QWidget* parent = nullptr);

}  // namespace jov
