// Ctrl+N starts File > New whichever document window is active: the key is pressed where a
// user's key press lands, on the focus widget of the activated window in the real main window,
// and File New shows itself by asking to save the changed workspace (answered Cancel, so the
// workspace and its windows stay for the next window).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShortcut>
#include <QTest>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "framework/document.h"
#include "grids/grid_doc.h"
#include "results/distribution_document.h"
#include "results/sensitivity_document.h"
#include "runs/policy_summary.h"
#include "runs/policy_tree.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/sensitivity_runs.h"
#include "tests/support/survey_program.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

constexpr char kSaveQuestion[] = "Save changes to Workspace?";

class FileNewKeyTest : public ::testing::Test {
protected:
    FileNewKeyTest() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDCANCEL;
        };
    }
    ~FileNewKeyTest() override { desktop_.Stop(); }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }

    CJovSubDoc* Make(int id) {
        App().RouteCommand(id);
        Settle();
        fw::View* view = Frame().ActiveView();
        return view != nullptr ? view->GetDocument()->SubDoc() : nullptr;
    }
    QMdiSubWindow* WindowOf(const CJovSubDoc* document) {
        for (QMdiSubWindow* child : Frame().MdiArea()->subWindowList())
            if (auto* view = qobject_cast<fw::View*>(child->widget()); view && view->GetDocument()->SubDoc() == document)
                return child;
        return nullptr;
    }

    fixture::DesktopApp desktop_{"jov-file-new-key-"};
    std::vector<std::string> boxes_;
};

TEST_F(FileNewKeyTest, CtrlNStartsFileNewInEveryDocumentWindow) {
    Frame().show();
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));

    CSensDoc* rainbow = fixture::run_invest_gain_rainbow(App());
    ASSERT_NE(rainbow, nullptr) << (boxes_.empty() ? std::string() : boxes_.front());
    CEditTextDoc& survey = fixture::type_driver_program(App(), fixture::kSurveyProgram);
    survey.run_options.record_endpoints = 1;
    survey.run_options.policy_tree = 1;
    survey.run_options.policy_summary = 1;
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    ASSERT_NE(survey.policy_tree_doc, nullptr);
    ASSERT_NE(survey.endpoint_view_doc, nullptr);
    CDistribDoc* profile = fixture::last_document<CDistribDoc>();
    CPolicySummaryDoc* summary = fixture::last_document<CPolicySummaryDoc>();
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(summary, nullptr);
    CJovSubDoc* model = Make(kCommandNewModel);
    CJovSubDoc* program = Make(kCommandNewProgram);
    CJovSubDoc* tree = Make(kCommandNewFaultTree);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(program, nullptr);
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(boxes_.empty()) << boxes_.front();

    const struct Case {
        CJovSubDoc* document;
        const char* kind;
    } cases[] = {
        {model, "model"},
        {program, "program"},
        {tree, "fault tree"},
        {rainbow, "rainbow chart"},
        {profile, "risk profile chart"},
        {survey.endpoint_view_doc, "endpoint grid"},
        {survey.policy_tree_doc, "policy tree"},
        {summary, "policy summary"},
        {&survey, "driver program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Frame().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
        Frame().ActivateDocument(c.document);
        Settle();
        QMdiSubWindow* window = WindowOf(c.document);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(Frame().MdiArea()->activeSubWindow(), window);
        // The key reaches the widget that has the focus in the frame: the active window's,
        // and, where nothing gave the frame the activation back (no window manager after a
        // dialog closed, or the focus following the pointer), the frame's own focus widget.
        for (const bool active : {true, false}) {
            SCOPED_TRACE(active ? "frame active" : "no active window");
            if (!active) {
                // A dialog closes and nothing activates the frame again.
                auto dialog = std::make_unique<QWidget>(nullptr, Qt::Dialog);
                dialog->show();
                dialog->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
                dialog.reset();
                QApplication::setActiveWindow(nullptr);
                ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
                ASSERT_EQ(QApplication::activeWindow(), nullptr);
            }
            QWidget* focus = active ? QApplication::focusWidget() : Frame().focusWidget();
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(window->isAncestorOf(focus)) << focus->metaObject()->className();
            // The workspace counts as changed, so File New asks first.
            desktop_workspace()->lastChangeTime = desktop_workspace()->lastFileTime + 10;
            boxes_.clear();
            QTest::keyClick(focus, Qt::Key_N, Qt::ControlModifier);
            Settle();
            EXPECT_EQ(boxes_, std::vector<std::string>{kSaveQuestion})
                << "focus on " << focus->metaObject()->className() << " " << focus->objectName().toStdString();
            // Cancel kept the workspace and the window.
            EXPECT_EQ(WindowOf(c.document), window);
        }
    }

    // No other action or shortcut of the program's windows shares the key (Qt would start
    // neither of two actions with one key).
    const QKeySequence ctrl_n(Qt::CTRL | Qt::Key_N);
    std::set<QObject*> owners;
    QList<QAction*> actions = App().findChildren<QAction*>();
    for (QWidget* w : QApplication::allWidgets()) {
        actions += w->actions();
        actions += w->findChildren<QAction*>();
        for (QShortcut* s : w->findChildren<QShortcut*>())
            if (s->keys().contains(ctrl_n)) owners.insert(s);
    }
    for (QAction* a : actions)
        if (a->shortcuts().contains(ctrl_n)) owners.insert(a);
    EXPECT_EQ(owners, std::set<QObject*>{App().Action(kCommandFileNew)});
}

}  // namespace
}  // namespace jov
