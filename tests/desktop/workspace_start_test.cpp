// A new workspace in the running desktop program, offscreen: start-up and File New give it its
// first model (or, with "FTOnNew", its first fault tree) as the main model, in a maximised
// window with the panes "MaximizePane" asks for and the matching ribbon tab; File New writes
// the session banner. Command Program and the project tree's Add > Command make a command
// program of the model or driver program; the recovery copy of a changed workspace is kept
// while the session runs and goes when it ends.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSplitter>
#include <QTabWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "core/errors.h"
#include "engine/command.h"
#include "faulttree/model/fault_tree_doc.h"
#include "framework/document.h"
#include "framework/ribbon_bar.h"
#include "model/draw_doc.h"
#include "platform/files.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "views/ui/infl_view.h"
#include "workspace/text_editor.h"
#include "workspace/recovery.h"
#include "workspace/workspace_file.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

class WorkspaceStartTest : public ::testing::Test {
protected:
    ~WorkspaceStartTest() override { desktop_.Stop(); }

    // Starts the program with these profile lines (section "Jov") besides the examples
    // browser switched off.
    void Start(const std::string& profile = "", std::vector<std::string> arguments = {}) {
        ASSERT_EQ(write_file_atomic((desktop_.folder() / "Jov.ini").string(),
                                    "[Jov]\nHideNavigator=1\n" + profile),
                  0);
        desktop_.Start(std::move(arguments), true);
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDNO;
        };
        fixture::settle(App());
    }
    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    int SelectedTab() { return Frame().Ribbon()->SelectedTab(); }
    bool TabVisible(int tab) {
        QTabWidget* tabs = Frame().Ribbon()->Tabs();
        QWidget* page = Frame().Ribbon()->findChild<QWidget*>(QStringLiteral("RibbonTab%1").arg(tab));
        return page != nullptr && tabs->isTabVisible(tabs->indexOf(page));
    }
    // The window of the document, or null.
    QMdiSubWindow* WindowOf(const CJovSubDoc* document) {
        for (QMdiSubWindow* child : Frame().MdiArea()->subWindowList())
            if (auto* view = qobject_cast<fw::View*>(child->widget()))
                if (view->GetDocument() != nullptr && view->GetDocument()->SubDoc() == document) return child;
        return nullptr;
    }
    // The sizes of the model window's two panes (diagram, tree).
    QList<int> PaneSizes(const CJovSubDoc* model) {
        QMdiSubWindow* window = WindowOf(model);
        auto* view = window ? dynamic_cast<CInflView*>(window->widget()) : nullptr;
        return view && view->Splitter() ? view->Splitter()->sizes() : QList<int>();
    }

    fixture::DesktopApp desktop_{"jov-workspace-start-"};
    std::vector<std::string> boxes_;
};

TEST_F(WorkspaceStartTest, StartUpOpensTheFirstModelInItsMaximisedWindow) {
    Start();
    ASSERT_NE(desktop_workspace(), nullptr);
    ASSERT_EQ(desktop_workspace()->documents().size(), 1u);
    auto* model = dynamic_cast<CDrawDoc*>(desktop_workspace()->documents()[0].get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->title, "Model1");
    EXPECT_EQ(desktop_workspace()->mainModel, model);
    QMdiSubWindow* window = WindowOf(model);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isMaximized());
    // "MaximizePane" 2 (the default): the decision tree alone, on its tab.
    const QList<int> sizes = PaneSizes(model);
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_EQ(sizes[0], 0);
    EXPECT_GT(sizes[1], 0);
    EXPECT_EQ(SelectedTab(), kTabDecisionTree);
    // The first model is no unsaved change: leaving asks nothing.
    EXPECT_FALSE(desktop_workspace()->IsAnythingModified());
    EXPECT_TRUE(App().SaveAllModified());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(WorkspaceStartTest, TheFirstPaneAloneSelectsTheInfluenceDiagramTab) {
    Start("MaximizePane=1\n");
    ASSERT_EQ(desktop_workspace()->documents().size(), 1u);
    const QList<int> sizes = PaneSizes(desktop_workspace()->documents()[0].get());
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_GT(sizes[0], 0);
    EXPECT_EQ(sizes[1], 0);
    EXPECT_EQ(SelectedTab(), kTabInfluenceDiagram);
}

TEST_F(WorkspaceStartTest, TheDiagramAndTreeTabsShowTheirPaneAlone) {
    Start("MaximizePane=0\n");
    ASSERT_EQ(desktop_workspace()->documents().size(), 1u);
    auto* model = dynamic_cast<CDrawDoc*>(desktop_workspace()->documents()[0].get());
    ASSERT_NE(model, nullptr);
    QTabWidget* tabs = Frame().Ribbon()->Tabs();
    const auto click_tab = [&](int tab) {
        QWidget* page = Frame().Ribbon()->findChild<QWidget*>(QStringLiteral("RibbonTab%1").arg(tab));
        ASSERT_NE(page, nullptr);
        tabs->setCurrentIndex(tabs->indexOf(page));
        fixture::settle(App());
    };
    // Both panes at first; another tab leaves them as they are.
    QList<int> sizes = PaneSizes(model);
    ASSERT_EQ(sizes.size(), 2);
    ASSERT_GT(sizes[0], 0);
    ASSERT_GT(sizes[1], 0);
    click_tab(kTabHome);
    EXPECT_EQ(PaneSizes(model), sizes);

    click_tab(kTabInfluenceDiagram);
    sizes = PaneSizes(model);
    EXPECT_GT(sizes[0], 0);
    EXPECT_EQ(sizes[1], 0);
    EXPECT_FALSE(model->tree_canvas_active);
    click_tab(kTabDecisionTree);
    sizes = PaneSizes(model);
    EXPECT_EQ(sizes[0], 0);
    EXPECT_GT(sizes[1], 0);
    EXPECT_TRUE(model->tree_canvas_active);
    // The model keeps the pane shown alone for its file.
    EXPECT_NE(model->window_bits & kEntrySecondPaneOnly, 0u);
    click_tab(kTabInfluenceDiagram);
    EXPECT_NE(model->window_bits & kEntryFirstPaneOnly, 0u);
}

TEST_F(WorkspaceStartTest, FaultTreeOnNewStartsWithAFaultTree) {
    // 2 is taken as 1.
    for (const char* value : {"1", "2"}) {
        SCOPED_TRACE(value);
        desktop_.Stop();
        Start(std::string("FTOnNew=") + value + "\n");
        ASSERT_EQ(desktop_workspace()->documents().size(), 1u);
        auto* tree = dynamic_cast<ft::CFaultTreeDoc*>(desktop_workspace()->documents()[0].get());
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(desktop_workspace()->mainModel, tree);
        QMdiSubWindow* window = WindowOf(tree);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isMaximized());
        EXPECT_EQ(SelectedTab(), kTabFaultTree);
        EXPECT_FALSE(desktop_workspace()->IsAnythingModified());
    }
}

TEST_F(WorkspaceStartTest, FileNewWritesTheBannerAndOpensANewModel) {
    Start();
    desktop_workspace()->AddProgram("Old");
    desktop_workspace()->lastFileTime = -1;  // nothing to save
    Frame().Log()->clear();
    App().RouteCommand(kCommandFileNew);
    fixture::settle(App());
    ASSERT_NE(desktop_workspace(), nullptr);
    EXPECT_EQ(desktop_workspace()->FindProgramByName("Old"), nullptr);
    const std::string log = Frame().Log()->toPlainText().toStdString();
    EXPECT_EQ(log.rfind("JOV - Jov", 0), 0u) << log;
    ASSERT_EQ(desktop_workspace()->documents().size(), 1u);
    const CJovSubDoc* model = desktop_workspace()->documents()[0].get();
    EXPECT_TRUE(model->IsModel());
    EXPECT_EQ(model->title, "Model1");
    EXPECT_EQ(desktop_workspace()->mainModel, model);
    ASSERT_NE(WindowOf(model), nullptr);
    EXPECT_TRUE(WindowOf(model)->isMaximized());
    EXPECT_EQ(SelectedTab(), kTabDecisionTree);
    // Exactly one window: the old workspace's went with it.
    EXPECT_EQ(Frame().MdiArea()->subWindowList().size(), 1);
}

TEST_F(WorkspaceStartTest, CommandProgramBelongsToTheModelToRun) {
    Start();
    CJovSubDoc* model = desktop_workspace()->mainModel;
    ASSERT_NE(model, nullptr);
    App().RouteCommand(kCommandNewCommandProgram);
    fixture::settle(App());
    CEditTextDoc* command = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* p = dynamic_cast<CEditTextDoc*>(d.get()); p && p->IsCommandProgram()) command = p;
    ASSERT_NE(command, nullptr);
    // A command, echoing its results and clearing the log before it runs: 0x2041.
    EXPECT_EQ(command->status & 0x2041u, 0x2041u);
    EXPECT_EQ(command->main_model_key, model->key);
    EXPECT_EQ(command->title, "Command");
    ASSERT_NE(WindowOf(command), nullptr);
    EXPECT_TRUE(TabVisible(kTabCommand));
    EXPECT_EQ(SelectedTab(), kTabCommand);
    EXPECT_TRUE(Frame().ProjectTreeView()->hasFocus() || !Frame().isActiveWindow());
    // The tree lists it under its model.
    const QModelIndex item = Frame().ProjectTreeView()->FindDocumentIndex(command);
    ASSERT_TRUE(item.isValid());
    EXPECT_EQ(item.parent().data().toString(), QString::fromStdString(model->title));
}

TEST_F(WorkspaceStartTest, AddCommandInTheTreeTakesTheSelectedDriverProgram) {
    Start();
    CEditTextDoc* driver = App().NewProgram();
    ASSERT_NE(driver, nullptr);
    driver->status |= kProgramDriver;
    Frame().RebuildProjectTree();
    CProjectTreeView* tree = Frame().ProjectTreeView();
    tree->setCurrentIndex(tree->FindDocumentIndex(driver));
    // The model's window is the active one; the selection decides.
    App().RouteCommand(kCommandTreeNewCommand);
    fixture::settle(App());
    CEditTextDoc* command = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* p = dynamic_cast<CEditTextDoc*>(d.get()); p && p->IsCommandProgram()) command = p;
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->main_model_key, driver->key);

    // Without a workspace neither command has an owner.
    App().RouteCommand(kCommandFileClose);
    fixture::settle(App());
    ASSERT_EQ(desktop_workspace(), nullptr);
    EXPECT_FALSE(App().QueryCommandState(kCommandNewCommandProgram).enabled);
    EXPECT_FALSE(App().QueryCommandState(kCommandTreeNewCommand).enabled);
}

TEST_F(WorkspaceStartTest, TheRecoveryCopyFollowsTheChangesAndGoesWithTheSession) {
    Start();
    EXPECT_TRUE(App().KeepsRecoveryCopy());
    const std::string path = (desktop_.folder() / "plan.da").string();
    desktop_workspace()->pathName = path;
    // Nothing unsaved: no copy.
    App().SaveRecoveryCopy();
    EXPECT_EQ(App().RecoveryCopyPath(), "");
    desktop_workspace()->AddProgram("Changed");
    desktop_workspace()->lastFileTime = 1;
    App().SaveRecoveryCopy();
    const std::string copy = App().RecoveryCopyPath();
    ASSERT_FALSE(copy.empty());
    // In the user's data folder, never beside the workspace.
    EXPECT_EQ(copy.rfind(recovery_folder() + "/plan RECOVERED ", 0), 0u) << copy;
    EXPECT_EQ(copy.rfind(desktop_.folder().string(), 0), 0u) << "the test's own data folder: " << copy;
    for (const auto& entry : fs::directory_iterator(desktop_.folder()))
        EXPECT_EQ(entry.path().filename().string().find("RECOVERED"), std::string::npos) << entry.path();
    EXPECT_EQ(copy.substr(copy.size() - 3), ".DA");
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(desktop_workspace()->pathName, path);
    EXPECT_TRUE(desktop_workspace()->IsAnythingModified());
    desktop_.Stop();
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(WorkspaceStartTest, AnEmbeddedStartKeepsNoRecoveryCopy) {
    Start("", {"-Embedding"});
    EXPECT_FALSE(App().KeepsRecoveryCopy());
}

}  // namespace
}  // namespace jov
