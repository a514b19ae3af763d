// The policy tree window driven through the real main window: a model typed in, run with
// Policy Tree and Record Endpoints on, its policy tree shown in its own window, expanded and
// collapsed by the POLICY tab's commands and the expand dialog, its display options switched,
// and the subtree risk profile of a node whose statistics are worked by hand below.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTreeView>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QHelpEvent>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "engine/policy_store.h"
#include "framework/ribbon_bar.h"
#include "results/distribution_document.h"
#include "results/risk_profile_statistics.h"
#include "framework/file_dialog.h"
#include "framework/text_print.h"
#include "runs/policy_summary.h"
#include "runs/policy_tree.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/memory_limit.h"
#include "tests/support/pdf_viewer.h"
#include "tests/support/survey_program.h"
#include "views/ui/policy_expand_dialog.h"
#include "views/ui/policy_filter_dialog.h"
#include "views/ui/policy_summary_filter_dialog.h"
#include "views/ui/policy_summary_boxes.h"
#include "views/ui/policy_summary_view.h"
#include "views/ui/policy_text_view.h"
#include "views/ui/policy_tree_canvas.h"
#include "views/ui/policy_tree_view.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

const std::vector<std::string>& kSurvey = fixture::kSurveyProgram;

class PolicyTreeViewTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-policy-"};
    std::vector<std::string> boxes_;

    void SetUp() override {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDYES;
        };
        Settle();
    }
    ~PolicyTreeViewTest() override { desktop_.Stop(); }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    void Click(int id) {
        Settle();
        auto* button = Frame().Ribbon()->findChild<QToolButton*>(QStringLiteral("RibbonControl%1").arg(id));
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
    }
    bool Enabled(int id) {
        Settle();
        QAction* action = App().Action(id);
        return action != nullptr && action->isEnabled();
    }
    bool Checked(int id) {
        Settle();
        QAction* action = App().Action(id);
        return action != nullptr && action->isCheckable() && action->isChecked();
    }
    void Run() {
        auto* button = Frame().Ribbon()->QuickAccess()->findChild<QToolButton*>(
            QStringLiteral("RibbonQuick%1").arg(kCommandRunShownMethod));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
    }
    // Types the survey model, records its endpoints and runs it.
    CEditTextDoc& RunSurvey() {
        CEditTextDoc& program = fixture::type_driver_program(App(), kSurvey);
        if (!program.run_options.record_endpoints) Click(kCommandRecordEndpoints);
        EXPECT_EQ(program.run_options.policy_tree, 1);
        Run();
        return program;
    }
    CDecPolicyView* PolicyView() { return dynamic_cast<CDecPolicyView*>(Frame().ActiveView()); }
    // Export Data into a file of the test's folder answered in the file dialog; the file's bytes.
    std::string ExportText(const std::string& name) {
        const std::string path = (desktop_.folder() / name).string();
        const fw::FileDialogRunner before = fw::set_file_dialog_runner(
            [&path](const fw::FileDialogRequest&) -> std::optional<std::string> { return path; });
        App().RouteCommand(kCommandExportData);
        fw::set_file_dialog_runner(before);
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Clicks the node of `entry` on the canvas.
    void ClickNode(CDecPolicyView& view, int entry) {
        QPoint at;
        ASSERT_TRUE(view.Canvas()->NodePoint(entry, at)) << entry;
        view.ScrollArea()->ensureVisible(at.x(), at.y());
        QTest::mouseClick(view.Canvas(), Qt::LeftButton, {}, at);
        Settle();
    }
    // The entries shown, as paths of state indexes from the root.
    static std::set<std::vector<int>> Shown(CDecPolicyView& view) {
        std::set<std::vector<int>> shown;
        const PolicyTree& tree = view.Doc().tree;
        for (const PolicyTreeCanvas::Placed& p : view.Canvas()->Layout()) {
            std::vector<int> path;
            for (int e = p.entry; e > 0; e = tree.Entry(e).parent) path.insert(path.begin(), tree.Entry(e).state);
            shown.insert(path);
        }
        return shown;
    }
    // The entry reached by the states from the root, or -1.
    static int At(const PolicyTree& tree, const std::vector<int>& states) {
        int at = 0;
        for (int s : states) {
            int next = -1;
            for (int c : tree.Entry(at).children)
                if (tree.Entry(c).state == s) next = c;
            if (next < 0) return -1;
            at = next;
        }
        return at;
    }
};

TEST_F(PolicyTreeViewTest, ARunWithPolicyTreeOnShowsTheTreeInItsOwnWindow) {
    CEditTextDoc& program = RunSurvey();
    ASSERT_NE(program.policy_tree_doc, nullptr) << (boxes_.empty() ? std::string() : boxes_.front()) << "|" << Frame().Log()->toPlainText().toStdString();
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(&view->Doc(), program.policy_tree_doc);
    const PolicyTree& tree = view->Doc().tree;
    ASSERT_FALSE(tree.Empty());
    EXPECT_EQ(tree.ValueText(0), "[33.4]");
    EXPECT_EQ(tree.NodeName(0), "Test");
    // Policy data to the depth of the last decision: Test, Signal and Invest; the Market
    // lotteries below lie beyond it.
    EXPECT_EQ(tree.RecordedDepth(), 4);
    // The optimal path is open while decisions follow: the root, Test's two branches (skip is
    // not optimal and stays collapsed), Signal's two below test and Invest's two below each.
    const std::set<std::vector<int>> expected = {
        {}, {0}, {1}, {0, 0}, {0, 1}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
    };
    EXPECT_EQ(Shown(*view), expected);
    EXPECT_TRUE(tree.Collapsed(At(tree, {1})));
    EXPECT_EQ(tree.ValueText(At(tree, {0, 0, 0})), "[59.0]");   // -5 + 64
    EXPECT_EQ(tree.ValueText(At(tree, {0, 1, 0})), "[-31.0]");  // -5 - 26
    EXPECT_EQ(tree.ValueText(At(tree, {1})), "[28.0]");
    EXPECT_TRUE(tree.Entry(At(tree, {0, 1, 1})).optimal_ev);
    EXPECT_FALSE(tree.Entry(At(tree, {0, 1, 0})).optimal_ev);
    EXPECT_EQ(tree.ProbabilityText(At(tree, {0, 1}), 0), "40% (\u00bb 40%)");

    // The POLICY tab is shown with the window; the project tree lists the document under the model.
    Settle();
    EXPECT_EQ(Frame().Ribbon()->SelectedTab(), kTabPolicy);
    // From the project tree: the model's window first, then the policy tree again.
    Frame().ActivateDocument(&program);
    Settle();
    EXPECT_EQ(PolicyView(), nullptr);
    Frame().ActivateDocument(program.policy_tree_doc);
    Settle();
    EXPECT_NE(PolicyView(), nullptr);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(PolicyTreeViewTest, ExpandAndCollapseCommandsFollowThePickedNode) {
    RunSurvey();
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr);
    const PolicyTree& tree = view->Doc().tree;
    const int test = At(tree, {0});
    // Without a picked node Expand and Collapse do nothing.
    const auto all = Shown(*view);
    App().RouteCommand(kCommandCollapse);
    Settle();
    EXPECT_EQ(Shown(*view), all);

    ClickNode(*view, test);
    EXPECT_EQ(view->Doc().current, test);
    App().RouteCommand(kCommandCollapse);
    Settle();
    EXPECT_TRUE(tree.Collapsed(test));
    EXPECT_EQ(Shown(*view), (std::set<std::vector<int>>{{}, {0}, {1}}));
    // Collapse on a collapsed node changes nothing.
    App().RouteCommand(kCommandCollapse);
    Settle();
    EXPECT_TRUE(tree.Collapsed(test));
    App().RouteCommand(kCommandExpandAndZoom);
    Settle();
    EXPECT_EQ(Shown(*view), all);

    // Expanding a node whose lottery lies below the recorded data says so.
    const int invest_yes = At(tree, {0, 0, 0});
    ClickNode(*view, invest_yes);
    App().RouteCommand(kCommandExpand);
    Settle();
    ASSERT_FALSE(boxes_.empty());
    EXPECT_NE(boxes_.back().find(kPolicyDataNotAvailable), std::string::npos);
    EXPECT_EQ(Shown(*view), all);

    // Expand to Level from the root, down to level 2 only, through its dialog.
    ClickNode(*view, 0);
    App().RouteCommand(kCommandCollapse);
    Settle();
    EXPECT_EQ(Shown(*view), (std::set<std::vector<int>>{{}}));
    bool dialog_seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CDecPolExpandDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
            return;
        }
        dialog_seen = true;
        // The levels from the root's to the recorded depth, the next one suggested.
        EXPECT_EQ(dialog->Prompt()->text().toStdString(), "Expand to level:\n(1 - 4)");
        EXPECT_EQ(dialog->LevelEdit()->text().toStdString(), "2");
        dialog->LevelEdit()->setText(QStringLiteral("9"));
        EXPECT_FALSE(dialog->OkButton()->isEnabled());
        dialog->LevelEdit()->setText(QStringLiteral("2"));
        EXPECT_TRUE(dialog->OkButton()->isEnabled());
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
    App().RouteCommand(kCommandExpandToLevel);
    Settle();
    EXPECT_TRUE(dialog_seen);
    EXPECT_EQ(Shown(*view), (std::set<std::vector<int>>{{}, {0}, {1}}));
    EXPECT_TRUE(tree.Collapsed(test));

    // Expand Entire Policy Tree from a node that is not the root opens every recorded level,
    // the alternative not taken included: below skip, Invest and then the Market lotteries,
    // which lie within the recorded data on that shorter path.
    ClickNode(*view, test);
    App().RouteCommand(kCommandExpandAll);
    Settle();
    EXPECT_EQ(view->Doc().current, 0);
    std::set<std::vector<int>> every = all;
    for (const std::vector<int>& more : std::vector<std::vector<int>>{
             {1, 0}, {1, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}})
        every.insert(more);
    EXPECT_EQ(Shown(*view), every);
}

// The drawn policy tree zooms in and out by a tenth and back with Zoom Previous, copies its
// picture, and its right button picks a node and opens the context menu whose Collapse acts on
// that node; with the outline shown the drawing's commands are off.
TEST_F(PolicyTreeViewTest, DrawnTreeZoomsCopiesAndOffersItsContextMenu) {
    RunSurvey();
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr);
    const PolicyTree& tree = view->Doc().tree;
    PolicyTreeCanvas& canvas = *view->Canvas();
    const auto enabled = [this](int id) {
        Settle();
        return App().QueryCommandState(id).enabled;
    };
    const double z0 = canvas.Zoom();
    ASSERT_TRUE(enabled(kCommandZoomIn));
    App().RouteCommand(kCommandZoomIn);
    Settle();
    EXPECT_NEAR(canvas.Zoom(), z0 * 10.0 / 9.0, 1e-12);
    App().RouteCommand(kCommandZoomOut);
    Settle();
    EXPECT_NEAR(canvas.Zoom(), z0 * 10.0 / 9.0 * 0.9, 1e-12);
    ASSERT_TRUE(enabled(kCommandZoomPrevious));
    App().RouteCommand(kCommandZoomPrevious);
    Settle();
    EXPECT_NEAR(canvas.Zoom(), z0 * 10.0 / 9.0, 1e-12);

    QApplication::clipboard()->clear();
    ASSERT_TRUE(enabled(kEditCopy));
    App().RouteCommand(kEditCopy);
    Settle();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(copied->data(QStringLiteral("image/png")), "PNG"));
    EXPECT_EQ(picture.size(), canvas.size());

    const int test = At(tree, {0});
    QPoint at;
    ASSERT_TRUE(canvas.NodePoint(test, at));
    view->ScrollArea()->ensureVisible(at.x(), at.y());
    QTest::mouseClick(&canvas, Qt::RightButton, Qt::NoModifier, at);
    Settle();
    EXPECT_EQ(view->Doc().current, test);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, canvas.mapToGlobal(at));
    QApplication::sendEvent(&canvas, &request);
    Settle();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->objectName(), QStringLiteral("PolicyTreeContextMenu"));
    popup->close();
    Settle();
    QMenu* menu = canvas.ContextMenu();
    std::vector<QString> texts;
    QAction* collapse = nullptr;
    for (QAction* a : menu->actions()) {
        texts.push_back(a->text());
        if (a->text() == QStringLiteral("&Collapse\tDblClk")) collapse = a;
    }
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("&Zoom Full\tCtrl+L"), QStringLiteral("&Redraw\tCtrl+R"),
                                           QStringLiteral("&Expand\tDblClk"),
                                           QStringLiteral("Expand and Zoo&m\tShift+DblClk"),
                                           QStringLiteral("Expand to &Level..."), QStringLiteral("E&xpand Subtree"),
                                           QStringLiteral("&Collapse\tDblClk"),
                                           QStringLiteral("Collapse and Z&oom\tShift+DblClk"),
                                           QStringLiteral("&Subtree Risk Profile...")}));
    ASSERT_NE(collapse, nullptr);
    collapse->trigger();
    Settle();
    delete menu;
    EXPECT_TRUE(tree.Collapsed(test));
    EXPECT_EQ(Shown(*view), (std::set<std::vector<int>>{{}, {0}, {1}}));

    App().RouteCommand(kCommandTextView);
    Settle();
    ASSERT_TRUE(view->ShowsText());
    for (int id : {kCommandZoomIn, kCommandZoomOut, kCommandZoomFull, kEditCopy}) EXPECT_FALSE(enabled(id)) << id;
}

TEST_F(PolicyTreeViewTest, DisplayOptionsHideTheirValuesAndTickTheirCommands) {
    RunSurvey();
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr);
    CPolicyTreeDoc& doc = view->Doc();
    struct Case {
        int id;
        std::uint32_t bit;
    };
    const Case cases[] = {
        {kCommandShowObjectiveEvs, kPolicyHideObjectiveEvs},
        {kCommandShowGetPays, kPolicyHideGetPays},
        {kCommandShowBranchProbs, kPolicyHideBranchProbs},
        {kCommandShowJointProbs, kPolicyHideJointProbs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(Enabled(c.id));
        EXPECT_TRUE(Checked(c.id));
        Click(c.id);
        EXPECT_EQ(doc.display_options & c.bit, c.bit);
        EXPECT_FALSE(Checked(c.id));
        Click(c.id);
        EXPECT_EQ(doc.display_options & c.bit, 0u);
        EXPECT_TRUE(Checked(c.id));
    }
    // The policy data holds no attribute values; no utility, so no certain equivalents.
    EXPECT_FALSE(Enabled(kCommandShowAttributeEvs));
    EXPECT_FALSE(Enabled(kCommandCertainEquivalents));
    // What this window does not offer is disabled, not inert; the text view and the summary
    // of the tree's policy are offered.
    EXPECT_FALSE(Enabled(kCommandEditDefinition));
    EXPECT_TRUE(Enabled(kCommandTextView));
    EXPECT_TRUE(Enabled(kCommandAddPolicySummary));
}

TEST_F(PolicyTreeViewTest, TheBranchFilterHidesBranchesOutsideItsRanges) {
    RunSurvey();
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr);
    const auto before = Shown(*view);
    const auto retype = [](QLineEdit* edit, const char* text) {
        edit->clear();
        QTest::keyClicks(edit, QString::fromLatin1(text));
    };
    // Probabilities from 0.5 to 1: the negative signal (0.4) goes with everything below it;
    // decision branches carry no probability and stay. The OK rule on the way.
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CDecPolicyFilterDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
            return;
        }
        seen = true;
        EXPECT_FALSE(d->ProbabilityFilter()->isChecked());
        retype(d->ProbabilityMin(), "0");
        retype(d->ProbabilityMax(), "0");
        EXPECT_TRUE(d->ProbabilityFilter()->isChecked());  // typing a bound switches it on
        EXPECT_FALSE(d->OkButton()->isEnabled());
        retype(d->ProbabilityMax(), "1.0001");
        EXPECT_FALSE(d->OkButton()->isEnabled());
        retype(d->ProbabilityMax(), "1");
        EXPECT_TRUE(d->OkButton()->isEnabled());
        d->ValueFilter()->setChecked(true);
        retype(d->ValueMin(), "5");
        retype(d->ValueMax(), "5");
        EXPECT_FALSE(d->OkButton()->isEnabled());
        d->ValueFilter()->setChecked(false);
        retype(d->ProbabilityMin(), "0.5");
        d->ShowBox(kPolicyHideNodeNames)->setChecked(false);
        ASSERT_TRUE(d->OkButton()->isEnabled());
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    App().RouteCommand(kCommandPolicyTreeSettings);
    Settle();
    ASSERT_TRUE(seen);
    std::set<std::vector<int>> expected = before;
    for (const std::vector<int>& gone : std::vector<std::vector<int>>{{0, 1}, {0, 1, 0}, {0, 1, 1}}) expected.erase(gone);
    EXPECT_EQ(Shown(*view), expected);
    EXPECT_NE(view->Doc().display_options & kPolicyHideNodeNames, 0u);

    // Values from 1000 to 2000: not even the root's 33.4 passes, so the filter is refused with
    // its message and the probability filter stays as it was.
    boxes_.clear();
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CDecPolicyFilterDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
            return;
        }
        retype(d->ValueMin(), "1000");
        retype(d->ValueMax(), "2000");
        EXPECT_TRUE(d->ValueFilter()->isChecked());
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    App().RouteCommand(kCommandPolicyTreeSettings);
    Settle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], kFilterHidesEverything);
    EXPECT_EQ(view->Doc().display_options & (kPolicyProbabilityFilter | kPolicyValueFilter), kPolicyProbabilityFilter);
    EXPECT_EQ(Shown(*view), expected);
}

TEST_F(PolicyTreeViewTest, SubtreeRiskProfileReplaysTheEndpointsBelowTheNode) {
    CEditTextDoc& program = RunSurvey();
    ASSERT_TRUE(program.run_contexts[0].endpoint_database.flags & kEndpointsComplete);
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr);
    const PolicyTree& tree = view->Doc().tree;
    // No node picked: nothing to profile.
    EXPECT_FALSE(Enabled(kCommandAddSubtreeRiskProfile));
    // Below test then a positive signal: invest (64 > 0), then the market given pos, good with
    // 0.48 / 0.6 = 0.8 (-5 + 100 = 95) and bad with 0.2 (-5 - 80 = -85). Mean 0.8 x 95 +
    // 0.2 x -85 = 59; variance 0.8 x 0.2 x 180^2, sd 72.
    const int pos = At(tree, {0, 0});
    ClickNode(*view, pos);
    ASSERT_TRUE(Enabled(kCommandAddSubtreeRiskProfile));
    program.run_options.subtree_profile_from_policy_tree = 1;
    App().RouteCommand(kCommandAddSubtreeRiskProfile);
    Settle();
    // The run's one profile, named for the subtree, shown in the chart brought to the front.
    const DistribList& list = desktop_workspace()->distribList;
    const std::uint8_t* block = nullptr;
    for (int i = 0; i < list.GetCount(); ++i)
        if (list.GetName(i).rfind("Subtree ", 0) == 0) {
            EXPECT_EQ(block, nullptr) << list.GetName(i);
            block = list.GetData(i);
        }
    ASSERT_NE(block, nullptr) << Frame().Log()->LogText();
    auto* chart = dynamic_cast<CDistribDoc*>(Frame().ActiveView() ? Frame().ActiveView()->GetDocument()->SubDoc() : nullptr);
    ASSERT_NE(chart, nullptr);
    bool shown = false;
    for (const ProfileSlot& slot : chart->slots) shown = shown || slot.data == block;
    EXPECT_TRUE(shown);
    EXPECT_NEAR(risk_profile_mean(block), 59.0, 1e-6);
    EXPECT_NEAR(risk_profile_std_dev(block), 72.0, 1e-6);
    // The two endpoints and their probabilities.
    const ProfileHeader header = read_profile_header(block);
    double p_low = 0.0, p_high = 0.0;
    for (std::uint32_t i = 0; i < header.count; ++i) {
        const ProfileInterval in = read_profile_interval(block, i);
        if (std::fabs(in.Mid() + 85.0) < 1e-6) p_low += in.probability;
        if (std::fabs(in.Mid() - 95.0) < 1e-6) p_high += in.probability;
    }
    EXPECT_NEAR(p_low, 0.2, 1e-9);
    EXPECT_NEAR(p_high, 0.8, 1e-9);
    // The replay held nothing afterwards, and the main model is the program again.
    EXPECT_EQ(desktop_workspace()->mainModel, &program);
    for (const Event* e = program.compiled_model.event_list; e; e = e->next) EXPECT_EQ(e->chosen_state, -1);
    // The policy tree still reads its data.
    EXPECT_FALSE(view->Doc().tree.Empty());
}

// Endpoints recorded before the model's last change: the subtree profile asks first; No
// replays nothing, Yes replays them.
TEST_F(PolicyTreeViewTest, SubtreeRiskProfileAsksWhenTheModelChangedAfterTheEndpoints) {
    CEditTextDoc& program = RunSurvey();
    EndpointDatabase& db = program.run_contexts[0].endpoint_database;
    ASSERT_TRUE(db.flags & kEndpointsComplete);
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr);
    ClickNode(*view, At(view->Doc().tree, {0, 0}));
    program.run_options.subtree_profile_from_policy_tree = 1;
    program.change_time = static_cast<std::int32_t>(db.time_stamp) + 60;
    const std::string question =
        "The model may have been changed since the Endpoint Database was recorded.\n"
        "The Subtree Risk Profile will reflect any changes to the model. Continue?";
    const auto subtree_profiles = [] {
        int n = 0;
        const DistribList& list = desktop_workspace()->distribList;
        for (int i = 0; i < list.GetCount(); ++i) n += list.GetName(i).rfind("Subtree ", 0) == 0 ? 1 : 0;
        return n;
    };
    for (const bool yes : {false, true}) {
        // Back to the policy tree's window, in front of any chart the last try showed.
        Frame().ActivateView(view);
        Settle();
        boxes_.clear();
        desktop_.host->box = [this, yes](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return yes ? IDYES : IDNO;
        };
        ASSERT_TRUE(Enabled(kCommandAddSubtreeRiskProfile));
        App().RouteCommand(kCommandAddSubtreeRiskProfile);
        Settle();
        ASSERT_FALSE(boxes_.empty()) << yes;
        EXPECT_EQ(boxes_.front(), question) << yes;
        EXPECT_EQ(subtree_profiles(), yes ? 1 : 0);
    }
    EXPECT_EQ(desktop_workspace()->mainModel, &program);
}

// The summaries of the workspace, in the workspace's order.
std::vector<CPolicySummaryDoc*> summaries() {
    std::vector<CPolicySummaryDoc*> found;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* s = dynamic_cast<CPolicySummaryDoc*>(d.get())) found.push_back(s);
    return found;
}

CPolicyTreeDoc* policy_tree() {
    for (const auto& d : desktop_workspace()->documents())
        if (auto* t = dynamic_cast<CPolicyTreeDoc*>(d.get())) return t;
    return nullptr;
}

// The text of the summary row of `state` (-1: the event's own row) under event row `event`.
std::string cell(QAbstractItemModel& model, int event, int state, int column) {
    QAbstractItemModel* m = &model;
    const QModelIndex e = m->index(event, 0);
    const QModelIndex at = state < 0 ? m->index(event, column) : m->index(state, column, e);
    return m->data(at, Qt::DisplayRole).toString().toStdString();
}

// The text of one page of the PDF at `path`, by poppler's pdftotext: the PDF as a reader sees it.
std::string pdf_page_text(const std::filesystem::path& path, int page, const std::filesystem::path& folder) {
    const std::filesystem::path out = folder / ("page" + std::to_string(page) + ".txt");
    const std::string command = "pdftotext -q -layout -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                " '" + path.string() + "' '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    // The PDF's fonts join "fi" and "fl" into one glyph each; the text reads them apart.
    std::string text = read.str();
    for (const auto& [joined, apart] : {std::pair<std::string, std::string>{"\xEF\xAC\x81", "fi"},
                                        std::pair<std::string, std::string>{"\xEF\xAC\x82", "fl"}})
        for (std::size_t at = text.find(joined); at != std::string::npos; at = text.find(joined, at))
            text.replace(at, joined.size(), apart);
    return text;
}

// F1 in the policy tree and policy summary windows, and HELP > Contents, open the user guide
// that the build renders beside the program, at the page where the window's section begins:
// the user's default PDF viewer (a stand-in named mupdf, found through its desktop entry and
// mimeapps.list) is started with the guide and a page, and that page of the PDF holds the
// section's heading (the heading is absent from the page before it, where it would sit had the
// page been miscounted).
TEST_F(PolicyTreeViewTest, HelpOpensTheUserGuideAtTheSectionOfTheWindow) {
    App().installation_folder = std::string(JOV_BINARY_DIR) + "/app/";
    const std::filesystem::path guide =
        std::filesystem::path(JOV_BINARY_DIR) / "app" / "Documentation" / "Jov_9_User_Guide.PDF";
    ASSERT_TRUE(std::filesystem::is_regular_file(guide));
    std::vector<QUrl> opened;
    set_url_opener([&](const QUrl& address) {
        opened.push_back(address);
        return true;
    });
    const fixture::StandInPdfViewer viewer("mupdf", "%f");
    // The page the viewer is started at, checked against the guide and the heading expected there.
    const auto check = [&](const char* what, const std::string& heading) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(opened.empty());
        const std::vector<std::vector<std::string>> calls = viewer.Calls(1);
        viewer.Clear();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].size(), 2u);
        EXPECT_EQ(std::filesystem::path(calls[0][0]), guide);
        const int page = std::atoi(calls[0][1].c_str());
        ASSERT_EQ(std::to_string(page), calls[0][1]);
        ASSERT_GE(page, 1);
        EXPECT_NE(pdf_page_text(guide, page, desktop_.folder()).find(heading), std::string::npos)
            << heading << " on page " << page;
        if (page > 1) {
            EXPECT_EQ(pdf_page_text(guide, page - 1, desktop_.folder()).find(heading), std::string::npos)
                << heading << " already on page " << page - 1;
        }
    };

    App().RouteCommand(kCommandHelpContents);
    check("HELP > Contents", "Getting started");

    CEditTextDoc& program = fixture::type_driver_program(App(), kSurvey);
    if (!program.run_options.policy_summary) Click(kCommandPolicySummary);
    Run();
    ASSERT_NE(program.policy_tree_doc, nullptr);
    ASSERT_EQ(summaries().size(), 1u);
    Frame().ActivateDocument(program.policy_tree_doc);
    Settle();
    CDecPolicyView* tree = PolicyView();
    ASSERT_NE(tree, nullptr);
    QTest::keyClick(tree->Canvas(), Qt::Key_F1);
    check("F1 in the policy tree", "The policy tree and policy summary");
    Click(kCommandTextView);
    ASSERT_TRUE(tree->ShowsText());
    QTest::keyClick(tree->TextView(), Qt::Key_F1);
    check("F1 in the policy tree's text", "The policy tree and policy summary");

    Frame().ActivateDocument(summaries()[0]);
    Settle();
    auto* summary = dynamic_cast<CPolicySumView*>(Frame().ActiveView());
    ASSERT_NE(summary, nullptr);
    QTest::keyClick(summary, Qt::Key_F1);
    check("F1 in the policy summary", "The policy tree and policy summary");

    // Other windows' topics reach their own sections.
    const std::pair<const char*, const char*> topics[] = {
        {"IDR_RISKDISTTYPE", "Reading the risk profile"},
        {"IDR_CYCLONETYPE", "Tornado and rainbow diagrams"},
        {"IDR_ENDTYPE", "Result grids and endpoints"},
        {"IDR_BUBBLETYPE", "Portfolios"},
        {"IDR_CONTEXT_MODEL_NODE", "Writing a model"},
        {"IDR_FAULTTREETYPE", "Fault trees"},
    };
    for (const auto& [topic, heading] : topics) {
        CJovApp::ShowHelpTopic(topic);
        check(topic, heading);
    }
    set_url_opener(nullptr);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(PolicyTreeViewTest, PolicySummaryIsMadeFilteredExportedSavedAndReopened) {
    CEditTextDoc& program = fixture::type_driver_program(App(), kSurvey);
    if (!program.run_options.record_endpoints) Click(kCommandRecordEndpoints);
    if (!program.run_options.policy_summary) Click(kCommandPolicySummary);
    ASSERT_EQ(program.run_options.policy_summary, 1);
    ASSERT_EQ(program.run_options.policy_tree, 1);
    Run();

    // Both documents are made; the summary of the policy worked by hand: test, then invest only
    // after a positive signal (P 0.6); the market is good with 0.6 on every path.
    ASSERT_NE(program.policy_tree_doc, nullptr) << (boxes_.empty() ? std::string() : boxes_.front()) << "|" << Frame().Log()->toPlainText().toStdString();
    ASSERT_EQ(summaries().size(), 1u);
    CPolicySummaryDoc* summary = summaries()[0];
    EXPECT_TRUE(summary->linked);
    Frame().ActivateDocument(summary);
    Settle();
    auto* view = dynamic_cast<CPolicySumView*>(Frame().ActiveView());
    ASSERT_NE(view, nullptr);
    QAbstractItemModel& rows = *view->Model();
    ASSERT_EQ(rows.rowCount(), 4);
    // Events in the model's order: Test, Invest, Market, Signal.
    EXPECT_EQ(cell(rows, 0, -1, 0), "Test (decision)");
    EXPECT_EQ(cell(rows, 0, 0, 1), "100%");
    EXPECT_EQ(cell(rows, 0, 1, 1), "0%");
    EXPECT_EQ(cell(rows, 1, 0, 0), "yes");
    EXPECT_EQ(cell(rows, 1, 0, 1), "60%");
    EXPECT_EQ(cell(rows, 1, 1, 1), "40%");
    EXPECT_EQ(cell(rows, 1, 2, 0), "(does not occur)");
    EXPECT_EQ(cell(rows, 1, 2, 1), "0%");
    EXPECT_EQ(cell(rows, 3, 0, 1), "60%");
    EXPECT_EQ(Frame().Ribbon()->SelectedTab(), kTabPolicy);
    // Drawn as boxes, one per event with probabilities (the market, below the recorded levels,
    // has none): its name, a line per state and the paths on which it does not occur.
    const SummaryBoxLayout& drawn = view->Boxes()->Layout();
    ASSERT_EQ(drawn.boxes.size(), 3u);
    EXPECT_EQ(drawn.boxes[0].row, 0);
    EXPECT_EQ(drawn.boxes[1].row, 1);
    EXPECT_EQ(drawn.boxes[2].row, 3);
    EXPECT_EQ(view->Boxes()->BoxLines(1), (std::vector<QString>{QStringLiteral("Invest (decision)"), QStringLiteral("yes: 60%"),
                                                               QStringLiteral("no: 40%"), QStringLiteral("(does not occur): 0%")}));

    // No risk attitude: the CE switch is off; the text view shows the same numbers.
    EXPECT_FALSE(Enabled(kCommandCertainEquivalents));
    EXPECT_FALSE(Enabled(kCommandEditDefinition));
    EXPECT_TRUE(Enabled(kCommandTextView));
    App().RouteCommand(kCommandTextView);
    Settle();
    EXPECT_TRUE(view->ShowsText());
    EXPECT_TRUE(Checked(kCommandTextView));
    const std::string shown_text = view->TextView()->toPlainText().toStdString();
    EXPECT_NE(shown_text.find(std::string(29, ' ') + "yes: 0.6"), std::string::npos) << shown_text;
    App().RouteCommand(kCommandTextView);
    Settle();
    EXPECT_FALSE(view->ShowsText());

    // Exported as text.
    {
        // The report as the text view shows it, with its line ends.
        const std::string written = ExportText("summary.txt");
        EXPECT_EQ(written.rfind("-------- Decision Nodes --------\r\n\r\nTest\r\n", 0), 0u) << written;
        EXPECT_NE(written.find("\r\n" + std::string(31, ' ') + "no: 0.4\r\n"), std::string::npos);
        EXPECT_NE(written.find("\r\n" + std::string(30, ' ') + "pos: 0.6\r\n"), std::string::npos);
    }

    // The market lies below the recorded levels (the last decision is Invest).
    EXPECT_EQ(rows.rowCount(rows.index(2, 0)), 1);
    EXPECT_EQ(cell(rows, 2, 0, 0), "(Endpoint data does not include this event.)");

    // Filtered by a chance outcome: the endpoints after a positive signal (P 0.6), on all of
    // which the policy invests.
    ASSERT_TRUE(Enabled(kCommandByChanceOutcome));
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CPolSumBranchFilterDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
            return;
        }
        seen = true;
        EXPECT_EQ(d->windowTitle().toStdString(), "Filter by Chance Outcome");
        ASSERT_EQ(d->EventCombo()->count(), 2);
        EXPECT_EQ(d->EventCombo()->itemText(0).toStdString(), "Market");
        d->EventCombo()->setCurrentIndex(1);
        EXPECT_EQ(d->StateCombo()->itemText(0).toStdString(), "pos");
        d->StateCombo()->setCurrentIndex(0);
        EXPECT_TRUE(d->OkButton()->isEnabled());
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    App().RouteCommand(kCommandByChanceOutcome);
    Settle();
    EXPECT_TRUE(seen);
    ASSERT_EQ(summaries().size(), 2u);
    CPolicySummaryDoc* filtered = summaries()[1];
    EXPECT_EQ(filtered->title, "Chance Outcome Filter; Signal: pos");
    auto* filtered_view = dynamic_cast<CPolicySumView*>(Frame().ActiveView());
    ASSERT_NE(filtered_view, nullptr);
    EXPECT_EQ(&filtered_view->Doc(), filtered);
    EXPECT_EQ(cell(*filtered_view->Model(), 1, 0, 1), "100%");
    EXPECT_EQ(cell(*filtered_view->Model(), 3, 1, 1), "0%");

    // The tree: expanded whole and formatted with longer branches.
    Frame().ActivateDocument(program.policy_tree_doc);
    Settle();
    CDecPolicyView* tree_view = PolicyView();
    ASSERT_NE(tree_view, nullptr);
    App().RouteCommand(kCommandExpandAll);
    Settle();
    EXPECT_FALSE(tree_view->Doc().tree.Collapsed(At(tree_view->Doc().tree, {1})));
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CDecPolicyFilterDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
            return;
        }
        d->BranchLength()->setText(QStringLiteral("150"));
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    App().RouteCommand(kCommandPolicyTreeSettings);
    Settle();
    EXPECT_EQ(tree_view->Doc().branch_length, 1.5);

    // Saved and opened again: the tree with its data and format, both summaries.
    const std::string path = (desktop_.folder() / "policies.da").string();
    const fw::FileDialogRunner before = fw::set_file_dialog_runner(
        [&](const fw::FileDialogRequest&) -> std::optional<std::string> { return path; });
    App().RouteCommand(kCommandFileSaveAs);
    fw::set_file_dialog_runner(before);
    Settle();
    ASSERT_TRUE(std::filesystem::exists(path));
    App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/launch.da");
    Settle();
    App().OpenDocumentFile(path);
    Settle();
    CPolicyTreeDoc* tree = policy_tree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->branch_length, 1.5);
    ASSERT_FALSE(tree->tree.Empty());
    EXPECT_EQ(tree->tree.ValueText(0), "[33.4]");
    ASSERT_EQ(summaries().size(), 2u);
    EXPECT_EQ(summaries()[1]->title, "Chance Outcome Filter; Signal: pos");
    Frame().ActivateDocument(tree);
    Settle();
    ASSERT_NE(PolicyView(), nullptr);
    const PolicyTree& reopened = PolicyView()->Doc().tree;
    const int neg_yes = At(reopened, {0, 1, 0});
    ASSERT_GE(neg_yes, 0);
    EXPECT_EQ(reopened.ValueText(neg_yes), "[-31.0]");
    Frame().ActivateDocument(summaries()[0]);
    Settle();
    view = dynamic_cast<CPolicySumView*>(Frame().ActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(cell(*view->Model(), 1, 0, 1), "60%");
}


// Run with the Levels selector at "2" (one level of decisions: Test only), the policy data
// does not reach the last decision, Invest. The filter commands then ask nothing and make the
// unfiltered summary under the default title: by hand the policy tests (100%); the signal,
// which follows the test, lies below the recorded data.
TEST_F(PolicyTreeViewTest, FilterCommandsOnDataShortOfTheLastDecisionAskNothing) {
    CEditTextDoc& program = fixture::type_driver_program(App(), kSurvey);
    if (!program.run_options.policy_summary) Click(kCommandPolicySummary);
    ASSERT_EQ(program.run_options.policy_summary, 1);
    Settle();
    auto* levels = Frame().Ribbon()->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(kRibbonLevels));
    ASSERT_NE(levels, nullptr);
    ASSERT_GT(levels->count(), 2);
    EXPECT_EQ(levels->itemText(1).toStdString(), "2");
    levels->setCurrentIndex(1);
    Q_EMIT levels->activated(1);
    Settle();
    ASSERT_EQ(program.run_options.policy_levels, 1);
    Run();
    ASSERT_EQ(summaries().size(), 1u);
    EXPECT_FALSE(policy_data_at_full_depth(program.run_contexts[0]));

    for (const int id : {kCommandByChanceOutcome, kCommandByObjectiveFunction, kCommandByDecisionAlternative}) {
        SCOPED_TRACE(id);
        Frame().ActivateDocument(summaries()[0]);
        Settle();
        ASSERT_TRUE(Enabled(id));
        const std::size_t before = summaries().size();
        bool asked = false;
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                asked = true;
                modal->close();
            }
        });
        App().RouteCommand(id);
        Settle();
        EXPECT_FALSE(asked);
        ASSERT_EQ(summaries().size(), before + 1);
        CPolicySummaryDoc* made = summaries().back();
        EXPECT_FALSE(made->summary.filtered);
        EXPECT_EQ(made->title.find("Filter"), std::string::npos) << made->title;
        auto* view = dynamic_cast<CPolicySumView*>(Frame().ActiveView());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(&view->Doc(), made);
        EXPECT_EQ(cell(*view->Model(), 0, 0, 1), "100%");
        EXPECT_EQ(cell(*view->Model(), 3, 0, 0), "(Endpoint data does not include this event.)");
    }
}


// The text view of the survey's policy tree. By hand from the sequence: the root line is the
// first statement up to its branches, "decide to", and the run's value 33.4; Test's optimal
// branch "test" is marked "-->" and followed by "then pay 5" (a payment shown negative) and
// "then gamble on"; Signal's branches (level 3) indent three blanks, then three more where a
// decision branch has its mark, and show their probabilities, 0.6 and 0.4; "skip" is collapsed
// with branches below it and ends " ...".
TEST_F(PolicyTreeViewTest, TheTextViewListsTheTreeAsAnOutlineThatExpandsPrintsAndSaves) {
    RunSurvey();
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr);
    const PolicyTree& tree = view->Doc().tree;
    EXPECT_FALSE(view->ShowsText());
    EXPECT_FALSE(Enabled(kCommandExportData));  // the drawn tree saves nothing
    Click(kCommandTextView);
    ASSERT_TRUE(view->ShowsText());
    EXPECT_TRUE(Checked(kCommandTextView));
    PolicyTextModel& lines = *view->TextView()->Lines();
    auto line_of = [&](const std::vector<int>& path) {
        const int row = lines.RowOf(At(tree, path));
        return row < 0 ? std::string("(not shown)") : lines.index(row, 0).data().toString().toStdString();
    };
    // The nine entries the drawn tree shows, in pre-order.
    ASSERT_EQ(lines.rowCount(), 9);
    EXPECT_EQ(lines.EntryAt(0), 0);
    EXPECT_EQ(line_of({}), "decide to [33.4]");
    EXPECT_EQ(line_of({0}), "-->Test.test then pay -5.0 then gamble on [33.4]");
    EXPECT_EQ(line_of({0, 0}), "      Signal.pos (0.6) then decide on [59.0]");
    EXPECT_EQ(line_of({0, 1}), "      Signal.neg (0.4) then decide on [-5.0]");
    EXPECT_EQ(line_of({0, 1, 1}), "      -->Invest.no then gamble on [-5.0] ...");
    EXPECT_EQ(line_of({1}), "   Test.skip then decide on [28.0] ...");
    EXPECT_EQ(lines.RowOf(At(tree, {1})), 8);

    // Enter on "skip" opens its two Invest branches below it; Enter again closes them.
    view->TextView()->setFocus();
    view->TextView()->Pick(At(tree, {1}));
    QTest::keyClick(view->TextView(), Qt::Key_Return);
    Settle();
    ASSERT_EQ(lines.rowCount(), 11);
    EXPECT_EQ(line_of({1, 0}), "   -->Invest.yes then gamble on [28.0] ...");
    EXPECT_EQ(line_of({1}), "   Test.skip then decide on [28.0]");
    EXPECT_FALSE(tree.Collapsed(At(tree, {1})));
    QTest::keyClick(view->TextView(), Qt::Key_Space);
    Settle();
    EXPECT_EQ(lines.rowCount(), 9);

    // Saved as text: one line per shown entry, each ending CR LF.
    ASSERT_TRUE(Enabled(kCommandExportData));
    const std::string file = ExportText("outline.txt");
    std::vector<std::string> file_lines;
    for (std::size_t at = 0; at < file.size();) {
        const std::size_t end = file.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << file;
        file_lines.push_back(file.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(file_lines.size(), 9u);
    EXPECT_EQ(file_lines[0], "decide to [33.4]");
    EXPECT_EQ(file_lines[8], "   Test.skip then decide on [28.0] ...");

    // Printed: the outline goes to a PDF.
    EXPECT_EQ(fixture::print_to_pdf(desktop_.folder() / "outline.pdf",
                                    [this] { EXPECT_TRUE(App().RouteCommand(kFilePrint)); }),
              "%PDF");

    // Tab goes back to the drawn tree.
    QTest::keyClick(view->TextView(), Qt::Key_Tab);
    Settle();
    EXPECT_FALSE(view->ShowsText());
    EXPECT_FALSE(Checked(kCommandTextView));
}

// A model with two objective functions: the node's tooltip lists both objective functions, the
// text view's lines the values after the sequence, and the format dialog chooses which are
// shown. By hand: D optimises $2; D.a gives $1 = 0.25 x 8 + 0.75 x 4 = 5 and $2 = 10
// (objectives 15 and 10), D.b gives 2, 3 (objectives 5 and 3), so D.a is taken. T changes
// nothing; it makes the model decide twice, as a policy tree asks, and optimises the first.
TEST_F(PolicyTreeViewTest, SeveralObjectiveFunctionsShowTheirValuesInTooltipsAndLines) {
    CEditTextDoc& program = fixture::type_driver_program(
        App(), {"decision D.{a, b};", "decision T.{go, wait};", "chance C.{x, y} = {0.25};",
                "value G given C = 8, 4;", "sequence(attributes = 2, objective = {$1 + $2, $2}):",
                "decide[1] to D.a then gamble on C then get G, 10 then decide on T",
                "          to D.b then get 2, 3 then decide on T"});
    EXPECT_EQ(program.run_options.policy_tree, 1);
    if (!program.run_options.record_endpoints) Click(kCommandRecordEndpoints);  // a full tree
    Run();
    // The tree's own copy of the run's data is made without a word: no "Invalid file format.".
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    ASSERT_NE(program.policy_tree_doc, nullptr);
    Frame().ActivateDocument(program.policy_tree_doc);
    Settle();
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr);
    const PolicyTree& tree = view->Doc().tree;
    ASSERT_FALSE(tree.Empty());
    const int a = At(tree, {0});
    const int ax = At(tree, {0, 0});
    ASSERT_GE(ax, 0);
    auto tip_of = [&](int entry) {
        QPoint at;
        if (!view->Canvas()->NodePoint(entry, at)) return std::string("(not drawn)");
        view->ScrollArea()->ensureVisible(at.x(), at.y());
        QHelpEvent help(QEvent::ToolTip, at, view->Canvas()->mapToGlobal(at));
        QApplication::sendEvent(view->Canvas(), &help);
        return QToolTip::text().toStdString();
    };
    EXPECT_EQ(tip_of(0), "Decision[2]: D\nLevel: 1\nEV of Obj. Fns.: [15.0,10.0]");
    if (tree.Collapsed(a)) view->Doc().tree.Toggle(a);
    view->Canvas()->Relayout();
    Settle();
    EXPECT_EQ(tip_of(ax),
              "Chance: C\nState: x\nLevel: 3\nEV of Obj. Fns.: [18.0,10.0]\nGet/pay:  8.0,10.0\n"
              "Branch probability: 25%\nJoint probability: 25%");
    // Format: the list names the objective functions, all selected; leaving the first out
    // drops it from the tooltips. No attribute values were recorded, so theirs is off.
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CDecPolicyFilterDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
            return;
        }
        seen = true;
        EXPECT_FALSE(d->ShowBox(kPolicyHideAttributeEvs)->isEnabled());
        std::vector<std::string> names;
        for (int i = 0; i < d->Objectives()->count(); ++i) {
            names.push_back(d->Objectives()->item(i)->text().toStdString());
            EXPECT_TRUE(d->Objectives()->item(i)->isSelected()) << names.back();
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Obj Fn 1", "Obj Fn 2"}));
        EXPECT_EQ(d->Attributes()->count(), 0);
        // Without objective function values shown their list has nothing to say.
        EXPECT_TRUE(d->Objectives()->isEnabled());
        d->ShowBox(kPolicyHideObjectiveEvs)->setChecked(false);
        EXPECT_FALSE(d->Objectives()->isEnabled());
        d->ShowBox(kPolicyHideObjectiveEvs)->setChecked(true);
        d->Objectives()->item(0)->setSelected(false);
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    App().RouteCommand(kCommandPolicyTreeSettings);
    Settle();
    ASSERT_TRUE(seen);
    EXPECT_EQ(tip_of(0), "Decision[2]: D\nLevel: 1\nEV of Obj. Fns.: [10.0]");
    EXPECT_EQ(view->Doc().display_options & kPolicyHideObjectiveEvs, 0u);
    // The get/pay values keep their flags: the dialog had no attributes to choose from.
    EXPECT_EQ(tree.GetPayText(ax), " 8.0,10.0");

    // The text view lists every value; after D.b comes T, which optimises the first objective
    // function (marked).
    Click(kCommandTextView);
    ASSERT_TRUE(view->ShowsText());
    PolicyTextModel& lines = *view->TextView()->Lines();
    ASSERT_GE(lines.RowOf(0), 0);
    EXPECT_EQ(lines.index(lines.RowOf(0), 0).data().toString().toStdString(), "decide to [15.0,10.0]");
    const int b = At(tree, {1});
    ASSERT_GE(lines.RowOf(b), 0);
    EXPECT_EQ(lines.index(lines.RowOf(b), 0).data().toString().toStdString(),
              "   D.b then get 2.0,3.0 then decide on [<5.0>,3.0] ...");
}

// The values Format Policy Tree chose to show are kept with the tree: saved and opened again,
// the tree of a model with two objective functions is read back (its data was refused as
// corrupt), shows the same objective functions, and its flags are those chosen.
TEST_F(PolicyTreeViewTest, TheChosenValuesStayShownAfterSavingAndOpeningAgain) {
    CEditTextDoc& program = fixture::type_driver_program(
        App(), {"decision D.{a, b};", "decision T.{go, wait};", "chance C.{x, y} = {0.25};",
                "value G given C = 8, 4;", "sequence(attributes = 2, objective = {$1 + $2, $2}):",
                "decide[1] to D.a then gamble on C then get G, 10 then decide on T",
                "          to D.b then get 2, 3 then decide on T"});
    if (!program.run_options.record_endpoints) Click(kCommandRecordEndpoints);
    Run();
    ASSERT_NE(program.policy_tree_doc, nullptr);
    Frame().ActivateDocument(program.policy_tree_doc);
    Settle();
    ASSERT_NE(PolicyView(), nullptr);
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CDecPolicyFilterDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
            return;
        }
        seen = true;
        d->Objectives()->item(0)->setSelected(false);
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    App().RouteCommand(kCommandPolicyTreeSettings);
    Settle();
    ASSERT_TRUE(seen);
    const std::vector<std::uint32_t> chosen = PolicyView()->Doc().tree.ItemFlags();
    ASSERT_GE(chosen.size(), 2u);
    EXPECT_EQ(chosen[0] & kPolicyItemShown, 0u);
    EXPECT_NE(chosen[1] & kPolicyItemShown, 0u);
    const std::string shown = PolicyView()->Doc().tree.ValuesList(0, -1, true, true, false);

    const std::string path = (desktop_.folder() / "format.da").string();
    const fw::FileDialogRunner before = fw::set_file_dialog_runner(
        [&](const fw::FileDialogRequest&) -> std::optional<std::string> { return path; });
    App().RouteCommand(kCommandFileSaveAs);
    fw::set_file_dialog_runner(before);
    Settle();
    ASSERT_TRUE(std::filesystem::exists(path));
    App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/launch.da");
    Settle();
    App().OpenDocumentFile(path);
    Settle();
    CPolicyTreeDoc* reopened = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* t = dynamic_cast<CPolicyTreeDoc*>(d.get())) reopened = t;
    ASSERT_NE(reopened, nullptr) << (boxes_.empty() ? std::string() : boxes_.back());
    ASSERT_FALSE(reopened->tree.Empty());
    EXPECT_EQ(reopened->tree.ItemFlags(), chosen);
    EXPECT_EQ(reopened->tree.ValuesList(0, -1, true, true, false), shown);
    EXPECT_EQ(shown, "[10.0]");
}

// Format Policy Tree's branch length and offset: the spins step by 1% within (0%, 1000%], an edit
// that loses the focus keeps its text in range, and OK draws the branches that far apart. Policy
// data from replayed endpoints holds no get/pay values: their box is disabled.
TEST_F(PolicyTreeViewTest, FormatSpinsTheBranchLengthAndOffsetAndKnowsWhatWasRecorded) {
    CEditTextDoc& program = fixture::type_driver_program(
        App(), {"decision D.{a, b};", "decision T.{go, wait};", "chance C.{x, y} = {0.25};",
                "value G given C = 8, 4;", "sequence(attributes = 2, objective = {$1 + $2, $2}):",
                "decide[1] to D.a then gamble on C then get G, 10 then decide on T",
                "          to D.b then get 2, 3 then decide on T"});
    if (!program.run_options.record_endpoints) Click(kCommandRecordEndpoints);
    Run();
    ASSERT_NE(program.policy_tree_doc, nullptr);
    Frame().ActivateDocument(program.policy_tree_doc);
    Settle();
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr);
    CPolicyTreeDoc& doc = view->Doc();
    App().RouteCommand(kCommandExpandAll);
    Settle();
    // The distance between the two branches of the root, as drawn.
    auto rows_apart = [&] {
        QPoint a, b;
        EXPECT_TRUE(view->Canvas()->NodePoint(At(doc.tree, {0}), a));
        EXPECT_TRUE(view->Canvas()->NodePoint(At(doc.tree, {1}), b));
        return std::abs(b.y() - a.y());
    };
    const int apart_before = rows_apart();
    ASSERT_GT(apart_before, 0);

    struct Seen {
        std::vector<std::string> texts;
        bool get_pay_enabled = false;
        std::vector<bool> buddies;
    } seen;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CDecPolicyFilterDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
            return;
        }
        auto text = [&](QLineEdit* e) { seen.texts.push_back(e->text().toStdString()); };
        seen.get_pay_enabled = d->ShowBox(kPolicyHideGetPays)->isEnabled();
        // The labels of the two edits name them (a label without its edit draws its "&").
        for (QLabel* label : d->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Branch &length:")) seen.buddies.push_back(label->buddy() == d->BranchLength());
            if (label->text() == QStringLiteral("Branch o&ffset:")) seen.buddies.push_back(label->buddy() == d->BranchOffset());
        }
        text(d->BranchLength());
        text(d->BranchOffset());
        QTest::mouseClick(d->OffsetUp(), Qt::LeftButton);
        text(d->BranchOffset());
        for (int i = 0; i < 3; ++i) QTest::mouseClick(d->OffsetDown(), Qt::LeftButton);
        text(d->BranchOffset());
        // Leaving the edit keeps its text in range: at most 1000%, more than 0%.
        const char* typed[] = {"0", "-5 %", "2000", " 150 %"};
        for (const char* t : typed) {
            d->BranchLength()->setText(QString::fromLatin1(t));
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QApplication::sendEvent(d->BranchLength(), &out);
            text(d->BranchLength());
        }
        // The spin stops at 1000%.
        d->BranchOffset()->setText(QStringLiteral("999%"));
        QTest::mouseClick(d->OffsetUp(), Qt::LeftButton);
        QTest::mouseClick(d->OffsetUp(), Qt::LeftButton);
        text(d->BranchOffset());
        d->BranchOffset()->setText(QStringLiteral("200%"));
        d->Objectives()->item(0)->setSelected(false);
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    App().RouteCommand(kCommandPolicyTreeSettings);
    Settle();
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"100%", "100%", "101%", "98%", "1%", "1%", "1000%", "150%",
                                                    "1000%"}));
    EXPECT_TRUE(seen.get_pay_enabled);
    EXPECT_EQ(seen.buddies, (std::vector<bool>{true, true}));
    EXPECT_DOUBLE_EQ(doc.branch_length, 1.5);
    EXPECT_DOUBLE_EQ(doc.branch_offset, 2.0);
    view = PolicyView();
    ASSERT_NE(view, nullptr);
    // Twice the distance between rows: the branches lie nearly twice as far apart (the texts
    // around a node do not grow with it).
    const int apart_after = rows_apart();
    EXPECT_GT(apart_after, 1.7 * apart_before);
    EXPECT_LE(apart_after, 2 * apart_before + 2);
    // Policy data from replayed endpoints (its store's mark stands in for such a run) holds no
    // get/pay values: the box cannot be checked.
    Frame().ActivateDocument(program.policy_tree_doc);
    Settle();
    ASSERT_NE(PolicyView(), nullptr);
    ASSERT_NE(PolicyView()->Doc().context, nullptr);
    ASSERT_NE(PolicyView()->Doc().context->policy_store_in_use, nullptr);
    PolicyView()->Doc().context->policy_store_in_use->flags |= kPolicyFlagFromReplay;
    seen = {};
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CDecPolicyFilterDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
            return;
        }
        seen.get_pay_enabled = d->ShowBox(kPolicyHideGetPays)->isEnabled();
        seen.texts.push_back("shown");
        d->reject();
    });
    App().RouteCommand(kCommandPolicyTreeSettings);
    Settle();
    EXPECT_EQ(seen.texts, std::vector<std::string>{"shown"});
    EXPECT_FALSE(seen.get_pay_enabled);
}

// A simulation of more than 20 samples asks before it makes a policy tree. No skips the tree for
// that run only: the model's Policy Tree option stays on, and the next run asked Yes makes it.
TEST_F(PolicyTreeViewTest, DecliningTheTreeOfALargeSimulationKeepsTheOptionForLaterRuns) {
    CEditTextDoc& program = fixture::type_driver_program(App(), {
        "#options -e",
        "decision Test.{test, skip};",
        "decision Invest.{yes, no};",
        "chance X.{1} = ;",
        "value X = 5;",
        "value Payoff given Invest = 100, 0;",
        "sequence:",
        "decide on Test then decide on Invest then gamble on X then get Payoff",
    });
    program.run_options.samples_initial = 40;
    ASSERT_EQ(program.run_options.policy_tree, 1);
    int answer = IDNO;
    std::vector<std::string> asked;
    desktop_.host->box = [&](const std::string& text, unsigned) {
        asked.push_back(text);
        return text.find("Policy Tree with (at least) 40 paths") != std::string::npos ? answer : IDYES;
    };
    Run();
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked.front().find("Are you sure you want to generate a Policy Tree with (at least) 40 paths?"),
              std::string::npos);
    EXPECT_EQ(program.policy_tree_doc, nullptr);
    EXPECT_EQ(PolicyView(), nullptr);
    EXPECT_EQ(program.run_options.policy_tree, 1);
    EXPECT_TRUE(Checked(kCommandPolicyTree));

    answer = IDYES;
    Frame().ActivateDocument(&program);
    Settle();
    Run();
    EXPECT_NE(program.policy_tree_doc, nullptr);
    EXPECT_EQ(program.run_options.policy_tree, 1);
}


// A tree whose drawing needs more memory than is left: expanding its root shows "Insufficient
// system resources -- you must first close part of the Policy Tree.", the root closes again and
// its drawing stays; the entries read before are kept. Memory really runs out, in a child
// process limited to what it holds plus a little.
TEST_F(PolicyTreeViewTest, ExpandingBeyondTheMemoryForTheDrawingClosesTheNodeAgain) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    // Three lotteries of 30 states, then two decisions of two alternatives: the recorded data
    // holds 27,000 x 7 entries below the lotteries. Drawing the root alone takes about 2.3 MB
    // (a place per entry read), drawing them all over 7 MB.
    std::string states, probabilities;
    for (int s = 1; s <= 30; ++s) {
        states += (s > 1 ? ", s" : "s") + std::to_string(s);
        if (s < 30) probabilities += (s > 1 ? ", " : "") + std::string("0.03");
    }
    std::vector<std::string> program{"decision T.{x, y};", "decision D.{a, b};"};
    for (const char* name : {"A", "B", "C"})
        program.push_back(std::string("chance ") + name + ".{" + states + "} = {" + probabilities + "};");
    program.push_back("value Payoff given D = 10, 20;");
    program.push_back("sequence:");
    program.push_back("gamble on A then gamble on B then gamble on C then decide on T then decide on D then get Payoff");
    CEditTextDoc& doc = fixture::type_driver_program(App(), program);
    ASSERT_EQ(doc.run_options.policy_tree, 1);
    Run();
    CDecPolicyView* view = PolicyView();
    ASSERT_NE(view, nullptr) << testing::PrintToString(boxes_);
    PolicyTree& tree = view->Doc().tree;
    // Every entry is read (without drawing it), then the root closed.
    tree.ExpandToLevel(0, tree.RecordedDepth());
    const std::size_t read = tree.Entries().size();
    ASSERT_GT(read, 189000u);
    if (!tree.Collapsed(0)) tree.Toggle(0);
    view->Canvas()->Relayout();
    ASSERT_EQ(view->Canvas()->Layout().size(), 1u);
    ClickNode(*view, 0);
    boxes_.clear();

    const int status = test::exit_status_with_memory_headroom(std::uint64_t{1} << 20, [&] {
        test::leave_only_free_memory(std::size_t{3} << 20);
        App().RouteCommand(kCommandExpand);
        if (boxes_ != std::vector<std::string>{kPolicyDrawingMemory}) return 1;
        if (!tree.Collapsed(0)) return 2;
        if (view->Canvas()->Layout().size() != 1u) return 3;
        if (view->ShowsText()) return 4;
        return tree.Entries().size() == read ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
    // With memory to spare the same command draws the whole tree.
    App().RouteCommand(kCommandExpand);
    Settle();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(tree.Collapsed(0));
    EXPECT_GT(view->Canvas()->Layout().size(), 189000u);
}

// The summary's boxes by hand: with 10-unit characters and 20-unit lines, two states at most,
// a box is 41 x 10 = 410 wide and (2 + 3) x 20 = 100 high, rows are (2 x 2 + 10) x 20 = 280
// apart and boxes 3 x 10 = 30. On a 4:3 screen four boxes make sqrt(4/3 x 280 / 440 x 4) =
// 1.84, one per row; sixteen make sqrt(13.58) = 3.68, three per row in six rows.
TEST(PolicySummaryBoxesTest, RowsFollowTheSquareRootRule) {
    const SummaryBoxLayout four = layout_summary_boxes({0, 1, 2, 3}, 2, 10.0, 20.0, 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(four.box_width, 410.0);
    EXPECT_DOUBLE_EQ(four.box_height, 100.0);
    EXPECT_DOUBLE_EQ(four.row_pitch, 280.0);
    EXPECT_EQ(four.per_row, 1);
    ASSERT_EQ(four.boxes.size(), 4u);
    EXPECT_DOUBLE_EQ(four.boxes[3].left, 0.0);
    EXPECT_DOUBLE_EQ(four.boxes[3].top, 840.0);
    std::vector<int> rows;
    for (int r = 0; r < 16; ++r) rows.push_back(r);
    const SummaryBoxLayout sixteen = layout_summary_boxes(rows, 2, 10.0, 20.0, 4.0 / 3.0);
    EXPECT_EQ(sixteen.per_row, 3);
    EXPECT_DOUBLE_EQ(sixteen.boxes[2].left, 880.0);
    EXPECT_DOUBLE_EQ(sixteen.boxes[3].left, 0.0);
    EXPECT_DOUBLE_EQ(sixteen.boxes[3].top, 280.0);
    EXPECT_DOUBLE_EQ(sixteen.width, 1290.0);
    EXPECT_DOUBLE_EQ(sixteen.height, 1500.0);
    // One box stands alone; no box, no drawing.
    EXPECT_EQ(layout_summary_boxes({7}, 3, 10.0, 20.0, 4.0 / 3.0).per_row, 1);
    EXPECT_TRUE(layout_summary_boxes({}, 0, 10.0, 20.0, 4.0 / 3.0).boxes.empty());
}

}  // namespace
}  // namespace jov
