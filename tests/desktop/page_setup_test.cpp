// The page setup dialog: margins in and out in thousandths of an inch, Cancel, and the sample
// page drawn by the document being printed; packing colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <array>
#include <functional>

#include "app/ui/options/page_setup.h"
#include "framework/colour.h"

namespace jov {
namespace {

// Runs `act` on the page setup dialog once it is open.
void when_open(std::function<void(CJovPageSetupDlg&)> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
        auto* dialog = qobject_cast<CJovPageSetupDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "no page setup dialog";
            if (QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
            return;
        }
        act(*dialog);
    });
}

TEST(PageSetup, MarginsGoInAndComeBackInThousandthsOfAnInch) {
    PageSettings page{0.5, 0.1234, 1.0009, 0.0};
    std::array<int, 4> shown{};
    when_open([&](CJovPageSetupDlg& dialog) {
        for (int side = 0; side < 4; ++side) shown[side] = dialog.MarginBox(side)->value();
        dialog.MarginBox(0)->setValue(750);
        dialog.accept();
    });
    do_page_setup(page, {});
    EXPECT_EQ(shown, (std::array<int, 4>{500, 123, 1000, 0}));
    EXPECT_DOUBLE_EQ(page.left, 0.75);
    EXPECT_DOUBLE_EQ(page.top, 0.123);  // what lay below a thousandth is gone
    EXPECT_DOUBLE_EQ(page.right, 1.0);
    EXPECT_DOUBLE_EQ(page.bottom, 0.0);

    // Cancel keeps the margins it started with.
    when_open([](CJovPageSetupDlg& dialog) {
        dialog.MarginBox(1)->setValue(2000);
        dialog.reject();
    });
    do_page_setup(page, {});
    EXPECT_DOUBLE_EQ(page.left, 0.75);
    EXPECT_DOUBLE_EQ(page.top, 0.123);
}

TEST(PageSetup, TheSamplePageShowsTheDocumentInItsTextArea) {
    int calls = 0;
    QRect area;
    CJovPageSetupDlg dialog({1000, 1000, 1000, 1000},
                            [&](QPainter& painter, const QRect& text_area) {
                                ++calls;
                                area = text_area;
                                painter.fillRect(text_area, Qt::red);
                            });
    dialog.resize(500, 400);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QImage image = dialog.SamplePage()->grab().toImage();
    ASSERT_GT(calls, 0);
    // One inch of 8.5 at each side, one of 11 above and below.
    const QRect page_area(5, 5, image.width() - 10, image.height() - 10);
    EXPECT_NEAR(area.width() / 6.5, area.height() / 9.0, 1.0);
    EXPECT_EQ(image.pixelColor(area.center()), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(area.left() - 2, area.center().y()), QColor(Qt::white));
    EXPECT_TRUE(page_area.contains(area));

    CJovPageSetupDlg plain({500, 500, 500, 500}, {});
    QImage blank(10, 10, QImage::Format_RGB32);
    QPainter painter(&blank);
    EXPECT_FALSE(plain.OnDrawPage(painter, QRect(0, 0, 10, 10)));
}

TEST(Colours, FourBytesPackFromHighToLow) {
    EXPECT_EQ(fw::pack_four_bytes(200, 0, 117, 0), 0xC8007500u);
    // The lower three are cut to a byte each.
    EXPECT_EQ(fw::pack_four_bytes(1, 0x1FF, 0x100, 0x2AB), 0x01FF00ABu);
    // Alpha, red, green and blue give the colour Qt packs the same way.
    for (const QColor& c : {QColor(12, 34, 56, 78), QColor(255, 0, 255, 255), QColor(0, 0, 0, 0),
                            QColor(96, 96, 96, 255)}) {
        EXPECT_EQ(fw::pack_four_bytes(c.alpha(), c.red(), c.green(), c.blue()), c.rgba());
    }
}

}  // namespace
}  // namespace jov
