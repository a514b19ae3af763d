// The decision-tree pane of a model window: the tree canvas with the commands of the DECISION
// TREE tab that act on the tree (Default Tree, adding instances of the model's nodes, Detach,
// Perform Subtree) and, while the tree pane has the focus, the canvas commands it shares with
// the influence diagram (zoom, delete, copy, cut and paste, print, edit), and those that act on the selected
// branches (grouping, controls, sticky controls) and on the value nodes (Manage Values); while
// the diagram has the focus
// those go on to the diagram's view. Diagram nodes dragged down into the pane become tree
// instances where they are put down, and a value node put down on a branch joins its get/pay.
// The model window offers every command to this pane first.
#pragma once

#include <QPointF>
#include <QWidget>
#include <string>
#include <vector>

#include "framework/command.h"
#include "framework/text_print.h"

class QPrinter;

namespace jov::fw {
class Shell;
}  // namespace jov::fw

namespace jov {

class CDrawDoc;
class ModelViewHost;
class TreeCanvas;
struct ModelNode;
struct TextBlock;
struct TreeNode;

// Prints the model's tree on one page, scaled to fit inside the margins (inches: left, top,
// right, bottom) and never enlarged.
void print_model_tree(QPrinter& printer, CDrawDoc& model, const fw::PrintMargins& margins);
// The tree as a PNG picture of the canvas's size and view.
QByteArray tree_png(TreeCanvas& canvas);

class CDecTreeView : public QWidget, public fw::CommandTarget {
    Q_OBJECT
public:
    // diagram_canvas: the diagram's canvas, whose focus ends the tree's.
    CDecTreeView(CDrawDoc& doc, fw::Shell& shell, ModelViewHost& host, QWidget* diagram_canvas,
                 QWidget* parent = nullptr);

    CDrawDoc& Doc() const { return *doc_; }
    // Show Influence Diagram / Show Decision Tree: the focus goes to that pane's canvas.
    void OnShowPane(int id);
    TreeCanvas* Canvas() const { return canvas_; }
    void Detach();
    // The tree pane has the focus (the document's tree canvas is the active one).
    bool Active() const;
    // The model changed: a default tree follows the diagram, the canvas repaints.
    void Refresh();

    const fw::CommandTable& Commands() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The in-place editor over the free text block; its text is kept when OK gives one.
    void EditTextBlock(TextBlock* block);
    // The tree node's definition, opened on its Instance page.
    void DefineInstance(TreeNode* t);
    void OnDefaultTree();
    void OnAddInstance(int id);
    void OnDetach();
    void OnPerformSubtree();
    void OnManageValues();
    void OnAsymmetric();
    void OnSticky();
    void OnControl(int id);
    void OnUpdateBranchCommand(fw::CommandState& state);
    void OnShared(int id);
    void OnUpdateTree(fw::CommandState& state);
    void OnUpdateShared(fw::CommandState& state);
    void OnUpdateDiagramOnly(fw::CommandState& state);
    void DeleteSelection();
    // Copy and Cut: the tree's picture and the get/pay of the branch selected last (Cut marks it
    // to move); Paste: the clipboard's text as the get/pay of the selected branches, or copied
    // nodes into the diagram.
    void CopyToClipboard(bool cut);
    void Paste();
    void Changed();
    // A drag of diagram nodes that reaches the tree pane: instances where they are put down,
    // or a value onto the branch under the pointer. True when the event was the tree's.
    bool CarryOver(const QPointF& diagram_point, bool release);
    std::vector<ModelNode*> CarriedNodes() const;

    CDrawDoc* doc_;
    fw::Shell& shell_;
    ModelViewHost& host_;
    QWidget* diagram_canvas_;
    TreeCanvas* canvas_;
    bool carrying_ = false;
};

}  // namespace jov
