// The influence-diagram view of a model window: the canvas of views/diagram_canvas.h in a
// framework view, with the commands of the INFLUENCE DIAGRAM and VIEW tabs that act on the
// diagram (adding nodes, arcs and text, bending and straightening, deleting, the clipboard,
// zoom, arrange, align, snap, tips, printing) and the model commands that make a program from
// the model or combine another model into a copy of it. What the view needs of the program
// around it comes through ModelViewHost.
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
#include "workspace/workspace_observer.h"

class QFont;
class QPainter;
class QPrinter;
class QRect;
class QString;
class QWidget;
class QSplitter;

namespace jov::fw {
class MainFrameBase;
}  // namespace jov::fw

namespace jov {

class CDrawDoc;
class CDecTreeView;
class CEditTextDoc;
class DiagramCanvas;
struct ModelNode;
struct TreeNode;
struct ModelArc;

// The document template of model windows.
inline constexpr int kModelTemplate = 5084;
inline constexpr char kInflHelpTopic[] = "IDR_INFLTYPE";
inline constexpr char kNoOtherModels[] = "No other models to combine.";
inline constexpr char kNothingToCombine[] = "Nothing to combine from selected model.";
inline constexpr char kTwoStrategyTables[] =
    "Cannot combine two models that both have a strategy table. Please delete stategy table from one of the models and then combine.";
inline constexpr char kModelsCombined[] =
    "The models have been combined. A number of steps are required before you will be able to run the combined "
    "model\nincluding ensuring there are no duplicate node names and restructuring the decision tree.";
inline constexpr char kCombineUndoCaption[] = "Combine model";
inline constexpr char kNoDefaultTreeAfterCombine[] =
    "After combining models, Jov will no longer build a default tree for you. Continue?";

// The node definition sheet, when the program has one: opens it on a node of a model with
// the command that asked (10013 a node just placed, 32827 a double-click, 61234 Edit).
// The branch definition sheet likewise, for the branch into a tree node (a double-click on it),
// and the influence type of an arc (a double-click on it; the canvas's default influence word
// may change with it): true when the arc changed.
// The event chooser likewise: the nodes of a kind that carry none of the excluded strategy-table
// flags and have at most `max_states` states (-1 any), one of them (none chosen: a new node is
// wanted) or several; false when cancelled.
struct EventChoice {
    int kind = 0;
    std::uint16_t exclude = 0;
    bool create_new = false;
    bool multiple = false;
    int max_states = -1;
    int max_select = -1;
    int min_select = -1;
};
struct ModelViewHooks {
    std::function<void(CDrawDoc&, ModelNode&, int)> define_node;
    std::function<bool(CDrawDoc&, const EventChoice&, std::vector<ModelNode*>& chosen)> select_event;
    std::function<void(CDrawDoc&, TreeNode&)> define_branch;
    // The definition of a tree instance's node, opened with the instance (command 61009: a
    // double-click on the instance's name block).
    std::function<void(CDrawDoc&, TreeNode&, int)> define_instance;
    // The in-place text editor laid over the rectangle (global pixels) with the text in the
    // font, multi-line (Enter makes a line); true with the edited text when it ended with OK.
    std::function<bool(QWidget* parent, const QRect&, const QFont&, QString& text)> edit_in_place;
    // The branch definition opened on its control page.
    std::function<void(CDrawDoc&, TreeNode&)> control_branch;
    std::function<bool(CDrawDoc&, ModelArc&, std::uint32_t& defaults)> edit_influence;
};
ModelViewHooks& model_view_hooks();

class ModelViewHost {
public:
    virtual ~ModelViewHost() = default;
    // The program's page margins in inches (left, top, right, bottom).
    virtual fw::PrintMargins PageMargins() = 0;
    // Whether a node definition sheet exists to open, and opening it for the node (command:
    // 10013 a node just placed, 32827 a double-click, 61234 the Edit command).
    virtual bool CanDefineNodes() = 0;
    virtual void DefineNode(CDrawDoc& model, ModelNode& node, int command) = 0;
    // A program made from the model: lists it and opens its window.
    virtual void ShowProgram(CEditTextDoc& program) = 0;
    // The workspace's documents changed (a model was added or retitled).
    virtual void WorkspaceChanged() = 0;
    // The model changed: the frame's modified mark and the ribbon follow.
    virtual void ModelChanged(CDrawDoc& model) = 0;
    // Picks one of the lines; -1 when cancelled.
    // `help_topic`: the topic F1 opens in the list (empty: the list's own).
    virtual int ChooseFromList(const std::string& caption, const std::vector<std::string>& lines,
                               const std::string& help_topic = std::string()) = 0;
    // The zoom pane of the status bar shows the percentage.
    virtual void SetZoomPane(int percent) = 0;
    // The Zoom dialog opened at the percentage: the one chosen, or -1 when cancelled.
    virtual int AskZoom(int percent) = 0;
    // Whether hover tips are on, and switching them.
    virtual bool TipsOn() = 0;
    virtual void SetTips(bool on) = 0;
    // Picks any number of the lines (their positions); empty when cancelled.
    virtual std::vector<int> ChooseSeveralFromList(const std::string& caption,
                                                   const std::vector<std::string>& lines) = 0;
    // The model's settings sheets: Run Settings, Sensitivity Run Settings, and the model
    // settings (links and decision tree) opened on either page.
    virtual void SettingsSheet(CDrawDoc& model, int command) = 0;
    // The Manage Values list over the value nodes' lines: the line to edit (-1 for none) and,
    // when the list was closed after deleting, the lines deleted.
    struct ValueChoice {
        int edit = -1;
        std::vector<int> deleted;
    };
    virtual ValueChoice ManageValues(const std::vector<std::string>& lines) = 0;
    // Runs a long step under the cancel dialog showing the message; the step stops itself
    // when the analyst cancels.
    virtual void RunWithCancel(const std::function<void()>& work, const char* message) = 0;
};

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
    CInflView(fw::Document* document, ModelViewHost& host, QWidget* parent = nullptr);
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
    // Opens the strategy table's window over the model (nothing when the model has none);
    // for a table just made, Cancel takes the table away again.
    void OpenStrategyTable(bool new_table = false);

private:
    void OnAddCommand(int id);
    // Fault Tree Module: the module to embed is chosen, then a click places its event.
    void OnFaultTreeModule(int id);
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

    CDrawDoc* doc_;
    CJovDoc* workspace_ = nullptr;
    ModelViewHost& host_;
    DiagramCanvas* canvas_;
    CDecTreeView* tree_ = nullptr;
    QSplitter* split_ = nullptr;
};

// Opens the view of a model (or brings its view to the front); null when it has none.
fw::View* show_model_view(fw::MainFrameBase& frame, CDrawDoc& model);

}  // namespace jov
