// Pane views: the child fills the view below its toolbar; the tab bar repaints the page of
// its selected tab.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "framework/pane_view.h"

namespace jov::fw {
namespace {

// Drives pane views and a tab bar as live Qt widgets and compares their geometry and paint counts.
// Two small subclasses supply the counts: one of children made, the other of paint events
// received. The paint check drains pending events, zeroes the counter and only then repaints the
// tabs.
class LabelPane : public CPaneView {
public:
    explicit LabelPane(int toolbar_id) : CPaneView(toolbar_id) {}
    int made = 0;

protected:
    QWidget* CreateChild() override {
        ++made;
        return new QLabel(QStringLiteral("content"), this);
    }
};

TEST(PaneView, TheChildFillsTheViewBelowItsToolbar) {
    LabelPane plain(0);
    ASSERT_EQ(plain.Create(), &plain);
    // A second Create must keep the first child, so the count stays at 1.
    plain.Create();
    EXPECT_EQ(plain.made, 1);
    ASSERT_NE(plain.Child(), nullptr);
    EXPECT_EQ(plain.ToolBar(), nullptr);
    plain.show();
    plain.resize(200, 150);
    EXPECT_EQ(plain.Child()->geometry(), QRect(0, 0, 200, 150));
    plain.resize(90, 300);
    EXPECT_EQ(plain.Child()->geometry(), QRect(0, 0, 90, 300));

    LabelPane with_bar(59392);
    with_bar.Create();
    with_bar.show();
    with_bar.resize(240, 180);
    ASSERT_NE(with_bar.ToolBar(), nullptr);
    // The bar's height is read from the laid-out toolbar because it depends on the style; at 30,
    // the child would be 150 high.
    const int bar = with_bar.ToolBar()->geometry().height();
    EXPECT_GT(bar, 0);
    EXPECT_EQ(with_bar.ToolBar()->geometry(), QRect(0, 0, 240, bar));
    EXPECT_EQ(with_bar.Child()->geometry(), QRect(0, bar, 240, 180 - bar));

    CPaneView empty;
    empty.Create();
    EXPECT_EQ(empty.Child(), nullptr);
}

class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(JovTabCtrl, RepaintsTheSelectedTabsPageAfterItself) {
    QWidget window;
    auto* tabs = new CJovTabCtrl(&window);
    for (int i = 0; i < 10; ++i) tabs->addTab(QStringLiteral("Tab %1").arg(i));
    auto* page = new PaintCounter;
    page->setParent(&window);
    // The page starts at y 40, clear of the tabs' 0 to 30, so repainting the tabs does not expose
    // it.
    page->setGeometry(0, 40, 100, 100);
    tabs->SetPage(2, page);
    tabs->SetPage(8, page);  // the ninth tab has no slot
    EXPECT_EQ(tabs->Page(2), page);
    EXPECT_EQ(tabs->Page(8), nullptr);
    tabs->setGeometry(0, 0, 600, 30);
    window.resize(600, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    struct Case {
        int selected;
        bool page_painted;
    };
    for (const Case c : {Case{2, true}, Case{8, false}, Case{0, false}}) {
        SCOPED_TRACE(c.selected);
        tabs->setCurrentIndex(c.selected);
        // Delivers paints caused by the tab switch, which would otherwise be counted below.
        QApplication::processEvents();
        page->paints = 0;
        tabs->repaint();
        QApplication::processEvents();
        EXPECT_EQ(page->paints > 0, c.page_painted);
    }
    // A page that is gone is not drawn.
    tabs->setCurrentIndex(2);
    // Deleting the page must also empty its slot, or the repaint below would reach a dead widget.
    delete page;
    EXPECT_EQ(tabs->Page(2), nullptr);
    tabs->repaint();
    QApplication::processEvents();
}

}  // namespace
}  // namespace jov::fw
