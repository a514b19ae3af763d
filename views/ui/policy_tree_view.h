// The policy tree window: the drawn policy tree of a model's last decision analysis with the
// commands of the POLICY tab that act on it (expand and collapse, expand to a level or the
// whole tree, which values the nodes show, the format and branch filter dialog), the text view
// of the tree as an outline (printed, and saved with Export Data), the
// certain-equivalent switch, clearing the
// model's results and the subtree risk profile, a risk profile of the policy below the picked
// node made by replaying the model's recorded endpoints with the events on the path to it held.
// What the window needs of the program around it comes through PolicyViewShell.
#pragma once

#include <functional>
#include <string>

#include "framework/doc_template.h"
#include "framework/document.h"
#include "framework/text_print.h"

class QScrollArea;
class QStackedWidget;

namespace jov {

class CJovInputDoc;
class CJovSubDoc;
class CPolicyTreeDoc;
class PolicyTreeCanvas;
class PolicyTextView;
struct RunContext;

inline constexpr char kPolicyTreeHelpTopic[] = "IDR_DECPOLICYGTYPE";
inline constexpr char kSubtreeFilterWarning[] =
    "You have a Policy Tree branch filter on (either by probabilities or by rolled-back objective "
    "function values).\nThis filter will be ignored in the Subtree Risk Profile. I.e., filtered "
    "branches will be included in the Risk Profile.";
inline constexpr char kSubtreeCaption[] = "Subtree Risk Profile - ";

struct PolicyViewShell {
    // Shows or hides the ribbon's POLICY tab.
    std::function<void(bool show)> show_policy_tab;
    // Runs the set-up dialog of a subtree risk profile on the prepared context; false when
    // cancelled.
    std::function<bool(RunContext& context, CJovInputDoc& model, const std::string& caption)> subtree_setup;
    // Runs `run` under the run-status dialog of the run context.
    std::function<void(const std::function<void()>& run, RunContext& context)> run_with_status;
    // Runs `run` under the run-status dialog titled `title`, showing `text`.
    std::function<void(const std::function<void()>& run, const char* title, const std::string& text)>
        run_with_titled_status;
    // Brings the document's window to the front (making one when it has none).
    std::function<void(CJovSubDoc* document)> activate_document;
    // The workspace's documents changed (the project tree shows them again).
    std::function<void(CJovSubDoc* document)> announce;
    // The program's page margins in inches (left, top, right, bottom).
    std::function<fw::PrintMargins()> page_margins;
};
PolicyViewShell& policy_view_shell();

// The policy tree template's matcher and view.
fw::DocTemplate::Matcher policy_tree_matcher();
fw::DocTemplate::ViewFactory policy_tree_view_factory();
// Lets the policy tree documents reach their windows. Called once at start-up.
void install_policy_tree_view_hooks();

class CDecPolicyView : public fw::View {
    Q_OBJECT
public:
    explicit CDecPolicyView(fw::Document* document, QWidget* parent = nullptr);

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
    void Redraw();

    CPolicyTreeDoc* doc_;
    QScrollArea* scroll_;
    PolicyTreeCanvas* canvas_;
    QStackedWidget* stack_;
    PolicyTextView* text_;
    double previous_zoom_ = 0;  // the zoom before the last zoom command, 0 when none
};

}  // namespace jov
