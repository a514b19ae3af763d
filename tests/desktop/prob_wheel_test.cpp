// The probability wheel through the running main window: a chance node's definition sheet, its
// data page's Wheel button, the pie drawn with each sector's colour at the angles its
// probabilities give (checked pixel by pixel), a border dragged with the mouse, and the row
// written back on OK and left alone on Cancel; a row that is no plain distribution is refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "nodedef/ui/node_info_bar.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/node_sheet_pages.h"
#include "views/prob_wheel.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "views/ui/prob_wheel.h"

namespace jov {
namespace {

using fixture::data_page;
using fixture::show_page;
using fixture::when_modal;

constexpr double kPi = 3.14159265358979323846;

// The pixel of the wheel at the angle (counter-clockwise from three o'clock) and distance.
QPoint wheel_point(const CProbWheel& wheel, double angle, double distance) {
    const QPointF c = wheel.Centre();
    return QPoint(static_cast<int>(std::lround(c.x() + distance * std::cos(angle))),
                  static_cast<int>(std::lround(c.y() - distance * std::sin(angle))));
}

// Every sector shows its colour halfway between its borders and just inside each border, the
// borders worked from the probabilities.
void expect_sectors(CProbWheel& wheel, const std::vector<double>& probabilities) {
    const QImage image = wheel.grab().toImage();
    const double r = wheel.Radius();
    double start = 0.0;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const double sweep = 2 * kPi * probabilities[i];
        const QColor expected = CProbWheel::SectorColour(i);
        for (double at : {start + sweep / 2, start + 0.05, start + sweep - 0.05}) {
            const QPoint p = wheel_point(wheel, at, 0.6 * r);
            EXPECT_EQ(image.pixelColor(p).rgb(), expected.rgb()) << "sector " << i << " at " << at;
        }
        start += sweep;
    }
}

class ProbWheelTest : public ::testing::Test {
protected:
    ~ProbWheelTest() override { desktop_.Stop(); }

    void Start() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
        App().RouteCommand(kCommandNewModel);
        Settle();
        Frame().resize(1200, 860);
        Settle();
    }
    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    CInflView* View() { return dynamic_cast<CInflView*>(Frame().ActiveView()); }

    // Places a discrete chance node; its sheet's data page gets `act`, then the sheet closes
    // with OK.
    ModelNode* PlaceChance(std::function<void(CNodeData*)> act) {
        bool seen = false;
        when_modal<CNodeInfoPropertySheet>([act, &seen](CNodeInfoPropertySheet* sheet) {
            seen = true;
            CNodeData* page = data_page(sheet, kDataBoth);
            if (!page) page = data_page(sheet, kDataProbabilities);
            EXPECT_NE(page, nullptr);
            if (page) {
                show_page(sheet, page);
                act(page);
            }
            sheet->accept();
        });
        App().RouteCommand(kCommandAddDiscreteChance);
        Settle();
        QTest::mouseClick(View()->Canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
        Settle();
        EXPECT_TRUE(seen);
        return View()->Doc().last_node;
    }
    static std::vector<std::string> Row(CNodeData* page) {
        const int n = page->Cells().ColumnLength();
        return std::vector<std::string>(page->Cells().tables[0].begin(), page->Cells().tables[0].begin() + n);
    }
    static void SetRow(CNodeData* page, const std::vector<std::string>& row) {
        std::copy(row.begin(), row.end(), page->Cells().tables[0].begin());
        page->Bar()->Reload();
    }

    fixture::DesktopApp desktop_{"jov-wheel-"};
    std::vector<std::string> boxes_;
};

TEST_F(ProbWheelTest, TheWheelShowsTheRowAndWritesTheDraggedBordersBack) {
    Start();
    std::vector<std::string> after_ok, after_cancel;
    ModelNode* node = PlaceChance([&](CNodeData* page) {
        ASSERT_TRUE(page->Bar()->WheelButton()->isEnabled());
        const int n = page->Cells().ColumnLength();
        ASSERT_GE(n, 2);
        // A quarter for the first state, the rest shared out by hand, the last cell left empty.
        std::vector<std::string> row(static_cast<std::size_t>(n), "");
        std::vector<double> probabilities(static_cast<std::size_t>(n));
        probabilities[0] = 0.25;
        row[0] = "0.25";
        for (int i = 1; i < n; ++i) probabilities[static_cast<std::size_t>(i)] = 0.75 / (n - 1);
        for (int i = 1; i + 1 < n; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", 0.75 / (n - 1));
            row[static_cast<std::size_t>(i)] = text;
        }
        SetRow(page, row);

        // OK after dragging the border between the first two states from 90 degrees to 180:
        // the first state now holds a half, the second what is left of its share.
        when_modal<CProbWheel>([&](CProbWheel* wheel) {
            expect_sectors(*wheel, probabilities);
            const double r = wheel->Radius();
            const QPoint from = wheel_point(*wheel, kPi / 2, 0.7 * r);
            const QPoint to = wheel_point(*wheel, kPi, 0.7 * r);
            QTest::mousePress(wheel, Qt::LeftButton, Qt::NoModifier, from);
            QTest::mouseMove(wheel, wheel_point(*wheel, 0.75 * kPi, 0.7 * r));
            QTest::mouseMove(wheel, to);
            QTest::mouseRelease(wheel, Qt::LeftButton, Qt::NoModifier, to);
            std::vector<double> moved = probabilities;
            moved[0] = 0.5;
            moved[1] = probabilities[1] - 0.25;
            expect_sectors(*wheel, moved);
            QTest::mouseClick(wheel->OkButton(), Qt::LeftButton);
        });
        QTest::mouseClick(page->Bar()->WheelButton(), Qt::LeftButton);
        after_ok = Row(page);

        // Cancel after another drag: the row stays.
        when_modal<CProbWheel>([](CProbWheel* wheel) {
            const double r = wheel->Radius();
            QTest::mousePress(wheel, Qt::LeftButton, Qt::NoModifier, wheel_point(*wheel, kPi, 0.7 * r));
            QTest::mouseMove(wheel, wheel_point(*wheel, 0.9 * kPi, 0.7 * r));
            QTest::mouseRelease(wheel, Qt::LeftButton, Qt::NoModifier, wheel_point(*wheel, 0.9 * kPi, 0.7 * r));
            QTest::mouseClick(wheel->CancelButton(), Qt::LeftButton);
        });
        QTest::mouseClick(page->Bar()->WheelButton(), Qt::LeftButton);
        after_cancel = Row(page);
    });
    ASSERT_NE(node, nullptr);
    ASSERT_GE(after_ok.size(), 2u);
    // By hand: 0.5 with three digits, the second (0.75 / (n - 1) - 0.25) with three digits,
    // the others unchanged in three digits, the last what is left, so the row sums to 1.
    const std::size_t n = after_ok.size();
    EXPECT_EQ(after_ok[0], "0.5");
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", 0.75 / static_cast<double>(n - 1) - 0.25);
    if (n > 2) {
        EXPECT_EQ(after_ok[1], text);
    }
    double sum = 0;
    for (const std::string& t : after_ok) sum += std::stod(t);
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_EQ(after_cancel, after_ok);
    // The sheet's OK stored the row in the node.
    const auto stored = decode_string_table(node->tables[0], node->table_entries[0], node->table_bytes[0]);
    ASSERT_TRUE(stored.has_value());
    ASSERT_GE(stored->size(), n);
    EXPECT_EQ(std::vector<std::string>(stored->begin(), stored->begin() + static_cast<long>(n)), after_ok);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(ProbWheelTest, ARowThatIsNoPlainDistributionIsRefused) {
    Start();
    PlaceChance([this](CNodeData* page) {
        const int n = page->Cells().ColumnLength();
        std::vector<std::string> row(static_cast<std::size_t>(n), "0.6");
        SetRow(page, row);
        bool opened = false;
        when_modal<CProbWheel>([&opened](CProbWheel* wheel) {
            opened = true;
            wheel->reject();
        }, 20);
        QTest::mouseClick(page->Bar()->WheelButton(), Qt::LeftButton);
        Settle();
        EXPECT_FALSE(opened);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0], kWheelRefused);
        EXPECT_EQ(Row(page), row);
    });
}

}  // namespace
}  // namespace jov
