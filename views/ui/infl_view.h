// The influence-diagram view of a model window: the canvas of views/diagram_canvas.h in a
// framework view, with the commands of the INFLUENCE DIAGRAM and VIEW tabs that act on the
// diagram (adding nodes, arcs and text, bending and straightening, deleting, the clipboard,
// zoom, arrange, align, snap, tips, printing) and the model commands that make a program from
// the model or combine another model into a copy of it. What the view needs of the frame comes
// through fw::Shell, what it needs of the program around it through ModelViewHost.
#pragma once

#include <QByteArray>
#include <QSize>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/document.h"
#include "framework/text_print.h"
#include "views/diagram_arrange.h"
#include "views/ui/model_view_host.h"
#include "workspace/workspace_observer.h"

class QPainter;
class QPrinter;
class QWidget;
class QSplitter;

namespace jov::fw {
class MainFrameBase;
class Shell;
}  // namespace jov::fw

namespace jov {

class CDrawDoc;
class CDecTreeView;
class DiagramCanvas;
struct ModelNode;

// The document template of model windows.
inline constexpr int kModelTemplate = 5084;
inline constexpr char kInflHelpTopic[] = "IDR_INFLTYPE";
inline constexpr char kNoOtherModels[] = "No other models to combine.";
inline constexpr char kNothingToCombine[] = "Nothing to combine from selected model.";
inline constexpr char kTwoStrategyTables[] =
    "Cannot combine two models that both have a strategy table. Please delete stategy table from one of the models and then combine.";
inline constexpr char kCannotDuplicateToCombine[] = "Unable to duplicate source model to combine.";
inline constexpr char kModelsCombined[] =
    "The models have been combined. A number of steps are required before you will be able to run the combined "
    "model\nincluding ensuring there are no duplicate node names and restructuring the decision tree.";
inline constexpr char kCombineUndoCaption[] = "Combine model";
inline constexpr char kNoDefaultTreeAfterCombine[] =
    "After combining models, Jov will no longer build a default tree for you. Continue?";
inline constexpr char kNoCalculationProgram[] = "There is no Jov Calculation Program from which to add linked values.";
inline constexpr char kLinkedNodesInDiagram[] = "Linked nodes created in the influence diagram.";

// Prints the diagram on the printer: the drawing at its zoom, on as many pages as it needs
// with the margins. Returns the page count.
int print_model_diagram(QPrinter& printer, CDrawDoc& model, const fw::PrintMargins& margins);
// The canvas's picture as PNG and as SVG, as the clipboard takes them.
QByteArray diagram_png(DiagramCanvas& canvas);
QByteArray diagram_svg(DiagramCanvas& canvas);
// A picture of what `draw` paints on a white area of the size: PNG bytes, or SVG bytes.
QByteArray painted_png(QSize size, const std::function<void(QPainter&)>& draw);
QByteArray painted_svg(QSize size, const std::function<void(QPainter&)>& draw);

class CInflView : public fw::View, public WorkspaceObserver {
    Q_OBJECT
public:
    CInflView(fw::Document* document, fw::Shell& shell, ModelViewHost& host, QWidget* parent = nullptr);
    ~CInflView() override;

    CDrawDoc& Doc() const { return *doc_; }
    // The model went out of the workspace: the view no longer reaches it.
    bool Detached() const { return doc_ == nullptr; }
    DiagramCanvas* Canvas() const { return canvas_; }
    // The decision-tree pane below the diagram.
    CDecTreeView* TreeView() const { return tree_; }
    fw::CommandTarget* CommandPane() const override;

    const fw::CommandTable& Commands() const override;
    void OnUpdate(fw::View* sender, int hint) override;
    void OnActivateView(bool active) override;

    void OnDocumentEvent(DocumentEvent event, const CJovSubDoc* document) override;
    void OnWorkspaceClosing(CJovDoc& workspace) override;

    // Combines the source model into a copy of this one; the copy, or null when refused.
    CDrawDoc* CombineWith(CDrawDoc& source);
    // The status bar's zoom slider moved to the percentage.
    void OnZoomSlider(int percent) override;
    // The two panes one above the other ("Horizontal Split"), else side by side.
    bool HasTwoRows() const;
    // The split direction and the pane shown alone, as the workspace file keeps them for the
    // model: taken from the model when the window opens, given back at each change.
    void ApplyWindowBits();
    void StoreWindowBits();
    QSplitter* Splitter() const { return split_; }
    // Shows the decision-tree pane (`tree`) or the diagram pane alone, with the focus in it.
    void ShowPaneAlone(bool tree);
    // The linked-values commands (6276-6279, and 6298 and 6308 on a model just made empty or
    // new): value nodes linked to a workbook, the calculation program or the database, made in
    // the diagram through the host's dialogs. True when the dialog ended with OK.
    bool AddLinkedValues(int id);
    // Opens the strategy table's window over the model (nothing when the model has none);
    // for a table just made, Cancel takes the table away again.
    void OpenStrategyTable(bool new_table = false);

private:
    void OnAddCommand(int id);
    // Fault Tree Module: the module to embed is chosen, then a click places its event.
    void OnFaultTreeModule(int id);
    void OnLinkedValues(int id);
    void OnLinks(int id);
    void OnArcCommand(int id);
    // "Horizontal Split" and "Vertical Split": the panes one above the other or side by side,
    // each half; in the layout already, the bar moves with the keyboard.
    void OnSplitCommand(int id);
    void OnUpdateSplit(fw::CommandState& state);
    // Sum, Difference and Product of the selected nodes.
    void OnCalculatedNode(int id);
    void OnEditCommand(int id);
    void OnZoomCommand(int id);
    void OnLayoutCommand(int id);
    void OnChangeType(int id);
    void OnModelCommand(int id);
    void OnHideCommand(int id);
    void OnMemoryCommand(int id);
    void OnPrint(int id);
    void OnUpdateCommand(fw::CommandState& state);
    void Changed();
    // The selected nodes and the diagram's pictures; a copy of nodes ends a pending get/pay cut.
    void CopyToClipboard(bool cut);
    void PasteFromClipboard();
    // The node's definition: the strategy table's window for its node, else the sheet.
    void DefineNode(ModelNode& node, int command);
    // Leads the user to the source of an error in the model: the definition of the node at
    // fault (at its probabilities, values, states or declaration), or the branch, utility or
    // objective page the command names.
    void OnErrorCommand(int command);
    // Makes the strategy table at the point and opens its window.
    void PlaceStrategyTable(double x, double y);

    void Detach();
    // The workspace the model belongs to, else the open one.
    CJovDoc* Workspace() const;

    CDrawDoc* doc_;
    CJovDoc* workspace_ = nullptr;
    fw::Shell& shell_;
    ModelViewHost& host_;
    DiagramCanvas* canvas_;
    CDecTreeView* tree_ = nullptr;
    QSplitter* split_ = nullptr;
};

// Opens the view of a model (or brings its view to the front); null when it has none.
fw::View* show_model_view(fw::MainFrameBase& frame, CDrawDoc& model);

}  // namespace jov
