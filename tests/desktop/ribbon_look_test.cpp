// The ribbon and project tree of the running desktop program as a user sees them: every
// command of the image table shows its image from the installed icon theme, the groups' option
// buttons show a glyph, groups collapse into pop-up buttons when the window is narrow (and
// their controls still act), and Layout Settings edits the active program's tab size.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QKeySequence>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <functional>
#include <string>

#include "app/ui/shell/command_icons.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/options/layout_settings.h"
#include "app/ui/shell/main_frame.h"
#include "framework/icon_theme.h"
#include "workspace/ui/program_view.h"
#include "framework/ribbon_bar.h"
#include "platform/profile.h"
#include "core/errors.h"
#include "tests/support/desktop_app.h"
#include "tests/support/test_host.h"
#include "workspace/project_tree.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

class RibbonLookTest : public ::testing::Test {
protected:
    RibbonLookTest() {
        desktop_.Start();
        desktop_.host->box = [](const std::string& text, unsigned) {
            ADD_FAILURE() << "unexpected box: " << text;
            return IDOK;
        };
        Frame().show();
        QApplication::processEvents();
    }

    CMainFrame& Frame() { return *desktop_.app->Frame(); }
    fw::RibbonBar& Ribbon() { return *Frame().Ribbon(); }

    // Shows tab `id` and lets the page take its width.
    void ShowTab(int id) {
        Ribbon().SelectTab(id);
        QApplication::processEvents();
    }

    // Opens a driver program's window with `text` and makes it active.
    CEditTextDoc& OpenProgram(const std::string& text) {
        CEditTextDoc& program = desktop_workspace()->AddProgram("layout program");
        program.status |= kProgramDriver;
        program.SetText(text);
        EXPECT_NE(show_program_view(Frame(), program), nullptr);
        QApplication::processEvents();
        return program;
    }

    // Sends command `id` with `act` run on the modal sheet it opens.
    void WithSheet(int id, const std::function<void(CLayoutSettingsSheet&)>& act) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* sheet = qobject_cast<CLayoutSettingsSheet*>(QApplication::activeModalWidget());
            ASSERT_NE(sheet, nullptr);
            seen = true;
            act(*sheet);
        });
        desktop_.app->RouteCommand(id);
        EXPECT_TRUE(seen);
    }

    fixture::DesktopApp desktop_{"jov-look-"};
};

TEST_F(RibbonLookTest, EveryCommandOfTheImageTableShowsItsThemeImage) {
    int placed = 0;
    for (const CommandIconRow& row : CommandIconTable()) {
        SCOPED_TRACE(row.id);
        // The installed theme package holds the image in both sizes.
        EXPECT_FALSE(fw::IconThemeFile(QString::fromLatin1(kIconTheme), QString::fromLatin1(row.name), 16).isEmpty())
            << row.name;
        EXPECT_FALSE(fw::IconThemeFile(QString::fromLatin1(kIconTheme), QString::fromLatin1(row.name), 32).isEmpty())
            << row.name;
        for (QWidget* w : Ribbon().Controls(row.id))
            if (auto* b = qobject_cast<QToolButton*>(w)) {
                EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
                ++placed;
            }
        for (QAction* a : Ribbon().Actions(row.id)) {
            EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();
            EXPECT_FALSE(a->icon().pixmap(16).isNull());
            ++placed;
        }
    }
    EXPECT_GT(placed, 200);

    // A large button shows the 32-pixel form with its caption under it, a small one 16 pixels.
    auto button = [this](int id) {
        for (QWidget* w : Ribbon().Controls(id))
            if (auto* b = qobject_cast<QToolButton*>(w); b && b->parentWidget() != Ribbon().QuickAccess()) return b;
        return static_cast<QToolButton*>(nullptr);
    };
    ASSERT_NE(button(kCommandDecisionAnalysis), nullptr);
    EXPECT_EQ(button(kCommandDecisionAnalysis)->iconSize(), QSize(32, 32));
    EXPECT_EQ(button(kCommandDecisionAnalysis)->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    ASSERT_NE(button(kClearOutput), nullptr);
    EXPECT_EQ(button(kClearOutput)->iconSize(), QSize(16, 16));
    EXPECT_EQ(button(kClearOutput)->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // The pop-up without a command takes the image its definition names.
    QToolButton* add = nullptr;
    for (QToolButton* b : Ribbon().findChildren<QToolButton*>(QStringLiteral("RibbonControl0")))
        if (b->text() == QStringLiteral("Add to &WS")) add = b;
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->icon().isNull());
}

TEST_F(RibbonLookTest, ProjectTreeItemsShowThemeImages) {
    QTreeView* tree = Frame().ProjectTree();
    ASSERT_NE(tree, nullptr);
    OpenProgram("value V = 1;\r\n");
    Frame().RebuildProjectTree();
    int items = 0;
    std::vector<QModelIndex> todo{tree->model()->index(0, 0)};
    while (!todo.empty()) {
        const QModelIndex item = todo.back();
        todo.pop_back();
        if (!item.isValid()) continue;
        SCOPED_TRACE(item.data().toString().toStdString());
        EXPECT_FALSE(item.data(Qt::DecorationRole).value<QIcon>().isNull());
        ++items;
        for (int i = 0; i < tree->model()->rowCount(item); ++i)
            todo.push_back(tree->model()->index(i, 0, item));
    }
    EXPECT_GE(items, 2);  // the workspace and the program at least
    EXPECT_FALSE(TreeIcon(kIconRoot).isNull());
    EXPECT_FALSE(TreeIcon(kIconModel).isNull());
    EXPECT_FALSE(TreeIcon(kIconFaultTree).isNull());
    EXPECT_FALSE(TreeIcon(kIconCommand).isNull());
}

TEST_F(RibbonLookTest, OptionButtonsShowAGlyph) {
    for (int group : {kRibbonGroupRun, kRibbonGroupHomeSensitivity}) {
        auto* option = Ribbon().findChild<QToolButton*>(QStringLiteral("RibbonOption%1").arg(group));
        ASSERT_NE(option, nullptr) << group;
        EXPECT_EQ(option->toolButtonStyle(), Qt::ToolButtonIconOnly);
        const QImage glyph = option->icon().pixmap(9, 9).toImage();
        ASSERT_FALSE(glyph.isNull());
        int inked = 0;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x) inked += qAlpha(glyph.pixel(x, y)) > 0 ? 1 : 0;
        EXPECT_GT(inked, 8) << group;
        EXPECT_LT(inked, glyph.width() * glyph.height()) << group;
    }
}

TEST_F(RibbonLookTest, GroupsCollapseSoTheDefaultWindowNeedsNoScrollBar) {
    EXPECT_EQ(Frame().size(), CMainFrame::kDefaultFrameSize);
    int collapsed_at_default = 0;
    for (const fw::RibbonTab& tab : Ribbon().Model().tabs()) {
        if (!tab.visible) continue;
        ShowTab(tab.id);
        SCOPED_TRACE(tab.caption);
        QWidget* page = Ribbon().Tabs()->currentWidget();
        for (const fw::RibbonGroupPlace& place : Ribbon().GroupPlaces(tab.id)) {
            // Every group is reachable: shown in the row, or through its button.
            QWidget* shown = fw::RibbonBar::IsCollapsed(place) ? static_cast<QWidget*>(place.collapsed) : place.frame;
            EXPECT_TRUE(shown->isVisible()) << place.group->caption;
            const QRect at(shown->mapTo(page, QPoint(0, 0)), shown->size());
            EXPECT_LE(at.right(), page->width()) << place.group->caption;
            if (fw::RibbonBar::IsCollapsed(place)) ++collapsed_at_default;
            // The button shows the group's caption: "&&" is a plain "&", never an access key.
            EXPECT_TRUE(QKeySequence::mnemonic(place.collapsed->text()).isEmpty()) << place.group->caption;
        }
    }
    for (QScrollBar* bar : Ribbon().findChildren<QScrollBar*>())
        EXPECT_FALSE(bar->isVisible() && bar->orientation() == Qt::Horizontal);
    EXPECT_GT(collapsed_at_default, 0);

    // Groups collapse from the right, and a wide window shows them all.
    Frame().resize(700, 600);
    ShowTab(kTabHome);
    const auto& home = Ribbon().GroupPlaces(kTabHome);
    ASSERT_GE(home.size(), 2u);
    bool seen_collapsed = false;
    for (const fw::RibbonGroupPlace& place : home) {
        if (seen_collapsed) {
            EXPECT_TRUE(fw::RibbonBar::IsCollapsed(place)) << place.group->caption;
        }
        seen_collapsed = seen_collapsed || fw::RibbonBar::IsCollapsed(place);
    }
    EXPECT_TRUE(fw::RibbonBar::IsCollapsed(home.back()));
    Frame().resize(3000, 700);
    ShowTab(kTabHome);
    for (const fw::RibbonGroupPlace& place : home) EXPECT_FALSE(fw::RibbonBar::IsCollapsed(place));
}

TEST_F(RibbonLookTest, ACollapsedGroupsPopupHoldsItsControlsAndTheyAct) {
    CEditTextDoc& program = OpenProgram("value V = 1;\r\nvalue W = 2;\r\n");
    Frame().resize(420, 600);
    ShowTab(kTabHome);
    // The Edit group (Cut, Copy, Paste, Select All) is collapsed at this width.
    const fw::RibbonGroupPlace* edit = nullptr;
    for (const fw::RibbonGroupPlace& place : Ribbon().GroupPlaces(kTabHome))
        if (place.group->id == kRibbonGroupEdit) edit = &place;
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(fw::RibbonBar::IsCollapsed(*edit));
    QToolButton* select_all = nullptr;
    for (QWidget* w : Ribbon().Controls(kEditSelectAll))
        if (edit->frame->isAncestorOf(w)) select_all = qobject_cast<QToolButton*>(w);
    ASSERT_NE(select_all, nullptr);
    EXPECT_FALSE(select_all->isVisible());

    QTest::mouseClick(edit->collapsed, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(edit->popup->isVisible());
    EXPECT_TRUE(select_all->isVisible());
    EXPECT_TRUE(edit->popup->isAncestorOf(select_all));
    desktop_.app->UpdateCommands();
    ASSERT_TRUE(select_all->isEnabled());
    EXPECT_LT(program.editor.anchor_line, 0);  // nothing selected before
    QTest::mouseClick(select_all, Qt::LeftButton);
    QApplication::processEvents();
    // Select All ran on the program: the selection covers both lines, and the pop-up closed.
    EXPECT_EQ(program.editor.anchor_line, 0);
    EXPECT_EQ(program.editor.anchor_column, 0);
    EXPECT_EQ(program.editor.end_line, 1);
    EXPECT_FALSE(edit->popup->isVisible());
}

TEST_F(RibbonLookTest, LayoutSettingsChangesTheProgramsTabSize) {
    CEditTextDoc& program = OpenProgram("\tvalue V = 1;\r\n");
    auto* view = dynamic_cast<CEditTextView*>(Frame().ActiveView());
    ASSERT_NE(view, nullptr);
    desktop_.app->UpdateCommands();
    QAction* command = desktop_.app->Action(kCommandLayoutSettings);
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->isEnabled());
    const int before = program.editor.tab_size;
    const int wanted = before == 8 ? 5 : 8;
    const QImage drawn_before = view->Editor()->viewport()->grab().toImage();

    // Cancel changes nothing.
    WithSheet(kCommandLayoutSettings, [&](CLayoutSettingsSheet& sheet) {
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Layout Settings - layout program"));
        auto* tabs = sheet.findChild<QLineEdit*>(QStringLiteral("Layout63273"));
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->text().toInt(), before);
        tabs->setText(QString::number(wanted));
        sheet.reject();
    });
    EXPECT_EQ(program.editor.tab_size, before);

    // OK stores it: the editor draws the tab wider, and undo brings the old size back.
    WithSheet(kCommandLayoutSettings, [&](CLayoutSettingsSheet& sheet) {
        sheet.findChild<QLineEdit*>(QStringLiteral("Layout63273"))->setText(QString::number(wanted));
        sheet.accept();
    });
    EXPECT_EQ(program.editor.tab_size, wanted);
    QApplication::processEvents();
    EXPECT_NE(view->Editor()->viewport()->grab().toImage(), drawn_before);
    view->Editor()->Undo();
    EXPECT_EQ(program.editor.tab_size, before);

    // A size out of range keeps the sheet open and stores nothing.
    bool warned = false;
    desktop_.host->box = [&](const std::string&, unsigned) {
        warned = true;
        return IDOK;
    };
    WithSheet(kCommandLayoutSettings, [&](CLayoutSettingsSheet& sheet) {
        sheet.findChild<QLineEdit*>(QStringLiteral("Layout63273"))->setText(QStringLiteral("17"));
        sheet.accept();
        EXPECT_TRUE(sheet.isVisible());
        sheet.reject();
    });
    EXPECT_TRUE(warned);
    EXPECT_EQ(program.editor.tab_size, before);
}

TEST_F(RibbonLookTest, LayoutDefaultsBoxWritesTheProfileKeys) {
    OpenProgram("value V = 1;\r\n");
    WithSheet(kCommandLayoutSettings, [&](CLayoutSettingsSheet& sheet) {
        sheet.findChild<QCheckBox*>(QStringLiteral("Layout1026"))->setChecked(true);   // show grid
        sheet.findChild<QCheckBox*>(QStringLiteral("Layout1030"))->setChecked(true);   // same size
        sheet.findChild<QLineEdit*>(QStringLiteral("Layout62351"))->setText(QStringLiteral("7"));
        sheet.findChild<QCheckBox*>(QStringLiteral("Layout1029"))->setChecked(true);   // tree snap
        sheet.findChild<QLineEdit*>(QStringLiteral("Layout62352"))->setText(QStringLiteral("4"));
        sheet.findChild<QLineEdit*>(QStringLiteral("Layout63273"))->setText(QStringLiteral("6"));
        sheet.findChild<QCheckBox*>(QStringLiteral("Layout62275"))->setChecked(true);
        sheet.accept();
    });
    // A program's sheet writes the model rows as shown: same size counts only for a model.
    EXPECT_EQ(profile_get_int("InflVisFlags", -1), 1);
    EXPECT_EQ(profile_get_int("InflGridSize", -1), 7);
    EXPECT_EQ(profile_get_int("TreeVisFlags", -1), 2);
    EXPECT_EQ(profile_get_int("TreeGridSize", -1), 4);
    EXPECT_EQ(profile_get_int("TabSize", -1), 6);
    EXPECT_EQ(profile_get_int("FTVisFlags", -1), -1);
}

}  // namespace
}  // namespace jov
