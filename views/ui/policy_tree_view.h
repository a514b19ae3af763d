// The policy tree window: the drawn policy tree of a model's last decision analysis with the
// commands of the POLICY tab that act on it (expand and collapse, expand to a level or the
// whole tree, which values the nodes show, the format and branch filter dialog), the text view
// of the tree as an outline (printed, and saved with Export Data), the
// certain-equivalent switch, clearing the
// model's results and the subtree risk profile, a risk profile of the policy below the picked
// node made by replaying the model's recorded endpoints with the events on the path to it held.
// What the window needs of the program around it comes through fw::Shell and PolicyViewHost.
#pragma once

#include <memory>
#include <string>

#include "framework/doc_template.h"
#include "framework/document.h"
#include "framework/shell.h"
#include "runs/policy_tree.h"
#include "views/ui/policy_view_host.h"

class QScrollArea;
class QStackedWidget;

namespace jov {

class PolicyTreeCanvas;
class PolicyTextView;

inline constexpr char kPolicyTreeHelpTopic[] = "IDR_DECPOLICYGTYPE";
inline constexpr char kSubtreeFilterWarning[] =
    "You have a Policy Tree branch filter on (either by probabilities or by rolled-back objective "
    "function values).\nThis filter will be ignored in the Subtree Risk Profile. I.e., filtered "
    "branches will be included in the Risk Profile.";
inline constexpr char kSubtreeCaption[] = "Subtree Risk Profile - ";
inline constexpr char kPolicyDrawingMemory[] =
    "Insufficient system resources -- you must first close part of the Policy Tree.";

// The policy tree template's matcher and view; the views it makes ask `shell` and `host`.
fw::DocTemplate::Matcher policy_tree_matcher();
fw::DocTemplate::ViewFactory policy_tree_view_factory(fw::Shell& shell, PolicyViewHost& host);

class CDecPolicyView : public fw::View {
    Q_OBJECT
public:
    CDecPolicyView(fw::Document* document, fw::Shell& shell, PolicyViewHost& host, QWidget* parent = nullptr);

    CPolicyTreeDoc& Doc() const { return *doc_; }
    PolicyTreeCanvas* Canvas() const { return canvas_; }
    QScrollArea* ScrollArea() const { return scroll_; }
    PolicyTextView* TextView() const { return text_; }
    // The outline is shown in place of the drawn tree.
    bool ShowsText() const;
    // Writes the outline as a text file; false when it cannot be written.
    bool SaveText(const std::string& path) const;

    const fw::CommandTable& Commands() const override;
    void OnUpdate(fw::View* sender, int hint) override;
    void OnActivateView(bool active) override;

    // Picks a node (-1: none).
    void Select(int entry);
    // Fits the whole tree into the window.
    void ZoomToFit();

protected:
    // F1 opens the help topic of the window.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnExpandCollapse(int id);
    void OnToggleDisplayOption(int id);
    void OnFilter();
    void OnPolicySummary(int id);
    void OnCertainEquivalents();
    void OnClearMemory();
    void OnSubtreeRiskProfile();
    void OnZoomFull();
    // Zoom In, Zoom Out and Zoom Previous of the drawn tree.
    void OnZoom(int id);
    // The drawn tree as a picture on the clipboard.
    void OnCopy();
    void OnTextView();
    void OnPrint(int id);
    void OnSaveText();
    void OnUpdateCommand(fw::CommandState& state);
    void OnUpdateDisabled(fw::CommandState& state);
    // Lays out and shows the tree again; false when memory ran out for the drawing.
    bool Redraw();
    // The drawing could not be laid out: the text view shows the tree instead.
    void ShowTextInstead();

    CPolicyTreeDoc* doc_;
    fw::Shell& shell_;
    PolicyViewHost& host_;
    // Keeps the window told of the tree being built again or dropped.
    std::shared_ptr<CPolicyTreeDoc::Listener> listening_;
    QScrollArea* scroll_;
    PolicyTreeCanvas* canvas_;
    QStackedWidget* stack_;
    PolicyTextView* text_;
};

}  // namespace jov
