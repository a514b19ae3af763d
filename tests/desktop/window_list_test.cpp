// The window list over an MDI area of three windows: "&Save" is never offered whatever is
// chosen, and each button acts on the chosen windows only.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "app/ui/shell/window_list.h"

namespace jov {
namespace {

// Builds a 600 by 400 MDI area with three titled windows afresh for each test, then drives a
// window list dialog over it without running the dialog modally. A test selects rows by title
// through Choose, clicks a button found by its id, and reads the outcome back from the area's own
// windows. The area is a fixture member and the dialog a local of the test body, so the area
// outlives the list that points to it.
class WindowListTest : public ::testing::Test {
protected:
    WindowListTest() {
        area_.resize(600, 400);
        for (const char* title : {"Alpha", "Beta", "Gamma"}) {
            QMdiSubWindow* window = area_.addSubWindow(new QWidget);
            // With this attribute a closed window leaves the area instead of merely being hidden;
            // the window count in the close test relies on it.
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->setWindowTitle(QString::fromLatin1(title));
            window->show();
            windows_.push_back(window);
        }
        area_.show();
        QApplication::processEvents();
    }
    // Chooses the windows of the given titles in the list.
    static void Choose(CJovWindowList& list, const QStringList& titles) {
        QItemSelectionModel& choice = *list.List()->selectionModel();
        // Each call replaces the previous choice, because the loop below only adds rows. An empty
        // title list therefore leaves nothing chosen, and a title without a row is ignored.
        choice.clearSelection();
        const QAbstractItemModel& rows = *list.List()->model();
        for (int i = 0; i < rows.rowCount(); ++i)
            if (titles.contains(rows.index(i, 0).data().toString()))
                choice.select(rows.index(i, 0), QItemSelectionModel::Select);
    }
    // Gives null once no window has the title, and the tests dereference the result directly, so
    // ask only for windows that are still open.
    QMdiSubWindow* Titled(const QString& title) const {
        for (QMdiSubWindow* w : area_.subWindowList())
            if (w->windowTitle() == title) return w;
        return nullptr;
    }

    QMdiArea area_;
    QList<QMdiSubWindow*> windows_;
};

TEST_F(WindowListTest, SaveIsNeverOfferedAndEveryOtherButtonStaysEnabled) {
    CJovWindowList list(&area_);
    EXPECT_EQ(list.windowTitle(), QStringLiteral("Arrange Windows"));
    EXPECT_EQ(list.List()->model()->rowCount(), 3);
    const QStringList choices[] = {{}, {"Beta"}, {"Alpha", "Gamma"}, {"Alpha", "Beta", "Gamma"}};
    const int others[] = {kWindowListActivate,        1,
                          kWindowListCloseWindow,     kWindowListCascade,
                          kWindowListTileHorizontally, kWindowListTileVertically,
                          kWindowListMinimize};
    for (const QStringList& chosen : choices) {
        SCOPED_TRACE(chosen.join(QStringLiteral(",")).toStdString());
        Choose(list, chosen);
        EXPECT_EQ(list.Chosen().size(), chosen.size());
        ASSERT_NE(list.Button(kWindowListSave), nullptr);
        EXPECT_FALSE(list.Button(kWindowListSave)->isEnabled());
        // isHidden() is asked because isVisible() is also false for a button that merely sits in a
        // dialog not yet shown.
        EXPECT_TRUE(list.Button(kWindowListSave)->isHidden());
        for (int id : others) {
            ASSERT_NE(list.Button(id), nullptr) << id;
            EXPECT_TRUE(list.Button(id)->isEnabled()) << id;
            EXPECT_FALSE(list.Button(id)->isHidden()) << id;
        }
    }
}

TEST_F(WindowListTest, TilingArrangesTheChosenWindowsOnly) {
    CJovWindowList list(&area_);
    const QRect space = area_.viewport()->rect();
    const QRect gamma_before = Titled("Gamma")->geometry();

    Choose(list, {"Alpha", "Beta"});
    // The list shows the front window first; the chosen windows are placed in list order.
    ASSERT_EQ(list.Chosen().size(), 2);
    // Both pointers and the selection serve all three arrangements below, so the choice has to
    // survive each click.
    QMdiSubWindow* first = list.Chosen()[0];
    QMdiSubWindow* second = list.Chosen()[1];
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Beta"));
    list.Button(kWindowListTileVertically)->click();
    // Side by side: halves of the width, each the full height.
    EXPECT_EQ(first->geometry(), QRect(0, 0, space.width() / 2, space.height()));
    // The second window takes the remainder, not another half, so an odd width leaves no gap: 601
    // would split into 300 and 301.
    EXPECT_EQ(second->geometry(),
              QRect(space.width() / 2, 0, space.width() - space.width() / 2, space.height()));
    EXPECT_EQ(Titled("Gamma")->geometry(), gamma_before);

    list.Button(kWindowListTileHorizontally)->click();
    // One above the other: halves of the height, each the full width.
    EXPECT_EQ(first->geometry(), QRect(0, 0, space.width(), space.height() / 2));
    EXPECT_EQ(second->geometry(),
              QRect(0, space.height() / 2, space.width(), space.height() - space.height() / 2));

    list.Button(kWindowListCascade)->click();
    // Each a title bar's height further down and right, all of one size.
    const QRect a = first->geometry();
    const QRect b = second->geometry();
    EXPECT_EQ(a.topLeft(), QPoint(0, 0));
    EXPECT_GT(b.x(), 0);
    EXPECT_EQ(b.topLeft(), QPoint(b.x(), b.x()));
    EXPECT_EQ(a.size(), b.size());
    // The last window ends exactly at the right edge: with a step of 24 in a width of 598, both
    // would be 574 wide.
    EXPECT_EQ(a.width() + b.x(), space.width());
    EXPECT_EQ(Titled("Gamma")->geometry(), gamma_before);
}

TEST_F(WindowListTest, CloseMinimiseAndActivateActOnTheChosenWindows) {
    CJovWindowList list(&area_);
    Choose(list, {"Alpha"});
    // Alpha stays minimized until the last step, so activating it must also restore it.
    list.Button(kWindowListMinimize)->click();
    EXPECT_TRUE(Titled("Alpha")->isMinimized());
    EXPECT_FALSE(Titled("Beta")->isMinimized());

    Choose(list, {"Beta", "Gamma"});
    list.Button(kWindowListCloseWindow)->click();
    // Lets events posted by the closing windows run before the area and the list are counted.
    QApplication::processEvents();
    EXPECT_EQ(area_.subWindowList().size(), 1);
    ASSERT_EQ(list.List()->model()->rowCount(), 1);
    EXPECT_EQ(list.List()->model()->index(0, 0).data().toString(), QStringLiteral("Alpha"));

    Choose(list, {"Alpha"});
    list.Button(kWindowListActivate)->click();
    EXPECT_EQ(list.result(), QDialog::Accepted);
    EXPECT_EQ(area_.currentSubWindow(), Titled("Alpha"));
    EXPECT_FALSE(Titled("Alpha")->isMinimized());
}

}  // namespace
}  // namespace jov
