// The fault-tree window: the canvas of faulttree/ui/ft_canvas.h in a framework view, with the
// commands of the FAULT TREE tab and of the edit and zoom commands that act on the tree (adding
// gates, events, values and text, connections, NOT, deleting, the clipboard, inverting,
// collapsing, arranging, the display options, markers and legend, find, the value report).
// What the window needs of the program around it comes through fw::Shell and FaultTreeHost.
#pragma once

#include <QByteArray>
#include <string>

#include "framework/doc_template.h"
#include "framework/document.h"
#include "framework/shell.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/fault_tree_host.h"
#include "workspace/workspace_observer.h"

class QScrollBar;

namespace jov::fw {
class MainFrameBase;
}  // namespace jov::fw

namespace jov::ft {

class FaultTreeCanvas;

inline constexpr char kFaultTreeHelpTopic[] = "IDR_FAULTTREETYPE";
// The private clipboard format of fault-tree copies.
inline constexpr char kFaultTreeMimeType[] = "application/x-jov-fault-tree";
inline constexpr char kClipboardUnavailable[] = "Clipboard unavailable.";
inline constexpr char kInvertNoTop[] = "Cannot invert a drawing without a top node";
inline constexpr char kInvertManyTops[] = "Cannot invert a drawing with more than one top node";
inline constexpr char kInvertComplement[] = "Cannot invert the drawing -- top node must be complemented";

// The fault-tree template's matcher and view; the views it makes ask `shell` and `host`.
fw::DocTemplate::Matcher fault_tree_matcher();
fw::DocTemplate::ViewFactory fault_tree_view_factory(fw::Shell& shell, FaultTreeHost& host);

class CFaultTreeView : public fw::View, public WorkspaceObserver {
    Q_OBJECT
public:
    CFaultTreeView(fw::Document* document, fw::Shell& shell, FaultTreeHost& host, QWidget* parent = nullptr);
    ~CFaultTreeView() override;

    CFaultTreeDoc& Doc() const { return *doc_; }
    // The tree went out of the workspace: the window no longer reaches it.
    bool Detached() const { return doc_ == nullptr; }
    void OnDocumentEvent(DocumentEvent event, const CJovSubDoc* document) override;
    void OnWorkspaceClosing(CJovDoc& workspace) override;
    FaultTreeCanvas* Canvas() const { return canvas_; }

    const fw::CommandTable& Commands() const override;
    void OnUpdate(fw::View* sender, int hint) override;
    void OnActivateView(bool active) override;

    // The annotation box size typed into the ribbon's "Width" (characters, 4 to 128) or
    // "Lines" (1 to 16) edit; false when the text is no number in range or changes nothing.
    bool ApplyAnnotationSize(bool width, const std::string& text);
    // The status bar's zoom slider moved to the percentage: the tree zooms about the window's
    // centre, without an undo step.
    void OnZoomSlider(int percent) override;

    // The tree's picture as PNG and SVG (the whole drawing, or the selection only).
    QByteArray PicturePng(bool selection_only = false);
    QByteArray PictureSvg(bool selection_only = false);

private:
    void OnAddCommand(int id);
    void OnConnectionCommand(int id);
    void OnEditCommand(int id);
    void OnToggleCommand(int id);
    void OnTreeCommand(int id);
    void OnMarkerCommand(int id);
    void OnZoomCommand(int id);
    void OnFindCommand(int id);
    void OnPrint(int id);
    void OnUpdateCommand(fw::CommandState& state);
    void OnUpdateDisabled(fw::CommandState& state);

    void Copy();
    void Paste();
    void Delete();
    bool DeleteSelectedNodes();
    bool DeleteSelectedConnections();
    void DeleteSelectedTextBlocks();
    void AddConnection();
    // Connects the nodes that value texts name to the nodes whose texts name them.
    void ConnectFromFormulas();
    void ToggleNot();
    void InvertGates();
    void InvertFaultTree();
    bool InvertSubtree(FaultTreeConnection* via, FaultTreeNode* node);
    void Collapse();
    void EditText();
    void EditLegend();
    void ToggleLegend();
    void ValueReport();
    void Find(bool next);
    void ContextMenu(const QPoint& global);
    bool DefineNode(FaultTreeNode& node, int command);
    void Changed();

    void Detach();

    // The scroll bars show the canvas's extents.
    void UpdateScrollBars();

    CFaultTreeDoc* doc_;
    fw::Shell& shell_;
    FaultTreeHost& host_;
    CJovDoc* workspace_ = nullptr;
    FaultTreeCanvas* canvas_;
    QScrollBar* hbar_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    // The last print's choice of printing only the selection, offered again next time.
    bool print_selection_ = false;
};

// The fault-tree window that is active in the frame, or null.
CFaultTreeView* ActiveFaultTreeView(fw::MainFrameBase& frame);

// Opens the window of a fault tree (or brings it to the front).
fw::View* show_fault_tree_view(fw::MainFrameBase& frame, CFaultTreeDoc& tree);

}  // namespace jov::ft
