// The model window's split layout is kept with the workspace: the panes side by side after
// Vertical Split, or the diagram alone after its bar was dragged to the edge, come back so when
// the saved workspace is opened and the model's window opened again.
#include <gtest/gtest.h>

#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <filesystem>
#include <optional>
#include <string>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "model/draw_doc.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "views/ui/infl_view.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

class ModelSplitStoreTest : public ::testing::Test {
protected:
    void SetUp() override { desktop_.Start(); }
    void TearDown() override { desktop_.Stop(); }
    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    CInflView* View() { return dynamic_cast<CInflView*>(Frame().ActiveView()); }

    fixture::DesktopApp desktop_{"jov-split-store-"};
};

TEST_F(ModelSplitStoreTest, SplitDirectionAndSinglePaneComeBackWithTheWorkspace) {
    struct Case {
        int command;          // the split command given
        bool collapse_tree;   // then the bar dragged down to the window's edge
        Qt::Orientation orientation;
    };
    const Case cases[] = {
        {kCommandVerticalSplit, false, Qt::Horizontal},
        {kCommandHorizontalSplit, true, Qt::Vertical},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(round);
        fixture::new_workspace(App());
        App().RouteCommand(kCommandNewModel);
        Settle();
        ASSERT_NE(View(), nullptr);
        Frame().resize(1000, 800);
        Settle();
        App().RouteCommand(c.command);
        Settle();
        QSplitter* split = View()->Splitter();
        ASSERT_EQ(split->orientation(), c.orientation);
        if (c.collapse_tree) {
            // The bar dragged from its place to the bottom of the splitter.
            QSplitterHandle* bar = split->handle(1);
            const QPoint grip(bar->width() / 2, bar->height() / 2);
            QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grip);
            QTest::mouseMove(bar, grip + QPoint(0, split->height()));
            QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, grip + QPoint(0, split->height()));
            Settle();
            ASSERT_EQ(split->sizes().value(1), 0);
        }
        const fs::path path = desktop_.folder() / ("split" + std::to_string(round++) + ".da");
        ASSERT_TRUE(fixture::save_workspace(App(), path));

        CDrawDoc* model = fixture::reopen_workspace<CDrawDoc>(App(), path);
        ASSERT_NE(model, nullptr);
        Frame().ActivateDocument(model);
        Settle();
        ASSERT_NE(View(), nullptr);
        ASSERT_EQ(&View()->Doc(), model);
        split = View()->Splitter();
        EXPECT_EQ(split->orientation(), c.orientation);
        const QList<int> sizes = split->sizes();
        ASSERT_EQ(sizes.size(), 2);
        EXPECT_GT(sizes[0], 0);
        if (c.collapse_tree)
            EXPECT_EQ(sizes[1], 0);
        else
            EXPECT_GT(sizes[1], 0);
        // The ribbon's radio marks show the layout read back.
        EXPECT_EQ(App().QueryCommandState(kCommandVerticalSplit).checked, std::optional<bool>(c.orientation == Qt::Horizontal));
    }
}

}  // namespace
}  // namespace jov
