// The zoom slider's scale and scroll steps, the Zoom dialog and the recent-colour list, each
// against values worked out by hand from the two linear halves of the scale.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <string>
#include <vector>

#include "app/ui/shell/ribbon_controls.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// The two directions are checked with separate tables because rounding keeps them from being exact
// inverses: 110 % goes to position 506 (5.56 rounds up), and 506 reads back as 111 %.
TEST(ZoomScale, TwoLinearHalves) {
    struct Row {
        int zoom, position;
    };
    // 500 + (z - 100) * 500 / 900 above 100 %, (z - 1) * 500 / 99 below, rounded half away.
    const std::vector<Row> rows = {{1, 0}, {100, 500}, {1000, 1000}, {50, 247}, {98, 490}, {150, 528}, {109, 505}};
    for (const auto& r : rows) EXPECT_EQ(ZoomToPos(r.zoom), r.position) << r.zoom;
    // 100 + (p - 500) * 900 / 500 above 500, 1 + p * 99 / 500 below.
    const std::vector<Row> back = {{1, 0}, {100, 500}, {1000, 1000}, {109, 505}, {111, 506}, {96, 480}, {2, 3}};
    // These rows also hold the percentage first, so here the second number goes in and the first
    // is expected.
    for (const auto& r : back) EXPECT_EQ(PosToZoom(r.position), r.zoom) << r.position;
    EXPECT_EQ(mul_div(5, 1, 2), 3);    // half away from zero
    EXPECT_EQ(mul_div(-5, 1, 2), -3);
    // 7/3 is 2.33 and gives 2, so the function rounds to the nearest whole number and not simply
    // up.
    EXPECT_EQ(mul_div(7, 1, 3), 2);
}

TEST(ZoomScale, ScrollSteps) {
    struct Row {
        int zoom, code, track, result;
    };
    // The line steps fit rounding to the nearest 5 and then moving 5: 98 counts as 100 and gives
    // 105 or 95. Page steps move 10 without that rounding, so 12 gives 2. Results stay within 1 to
    // 1000. Tracked positions 505 and 480 would read as 109 and 96 but catch at 100, while 506 is
    // far enough away to give 111.
    const std::vector<Row> rows = {
        {98, kZoomLineDown, 0, 105},  {98, kZoomLineUp, 0, 95},      {7, kZoomLineUp, 0, 1},
        {1, kZoomLineDown, 0, 5},     {997, kZoomLineDown, 0, 1000}, {11, kZoomPageUp, 0, 1},
        {12, kZoomPageUp, 0, 2},      {995, kZoomPageDown, 0, 1000}, {150, kZoomPageDown, 0, 160},
        {150, kZoomThumbTrack, 505, 100}, {150, kZoomThumbTrack, 506, 111}, {150, kZoomThumbTrack, 480, 100},
        {150, kZoomTop, 0, 1},        {150, kZoomBottom, 0, 1000},   {150, kZoomEndScroll, 0, 150},
        {150, kZoomThumbPosition, 0, 150},
    };
    // The step starts from a slider position, so the starting percentage is rounded first: 997
    // becomes position 998, which reads as 996.
    for (const auto& r : rows)
        EXPECT_EQ(StepZoomPercent(ZoomToPos(r.zoom), r.code, r.track), r.result) << r.zoom << " " << r.code;
}

TEST(ZoomSlider, ShowsTheClampedPercentageInItsPane) {
    QStatusBar bar;
    auto* pane = new QToolButton(&bar);
    // The slider gets no pointer to the pane; the two share only the status bar as parent and this
    // object name.
    pane->setObjectName("StatusPane32824");
    auto* slider = new CJovZoomSlider(&bar);
    // The slider's value is a position on the 0 to 1000 scale, so 500 means 100 %.
    EXPECT_EQ(slider->value(), 500);
    for (auto [zoom, text] : std::vector<std::pair<int, const char*>>{{0, "1%"}, {-5, "1%"}, {5000, "1000%"}, {150, "150%"}}) {
        slider->SetZoom(zoom);
        EXPECT_EQ(pane->text().toStdString(), text);
    }
    // This step starts from the 150 % that the loop's last entry left, so the order matters.
    EXPECT_EQ(slider->StepZoom(kZoomLineDown), 155);
    EXPECT_EQ(pane->text().toStdString(), "155%");
}

// Runs the dialog; `act` works on it once shown and must close it.
template <typename Act>
int run_zoom(int zoom, bool no_reduction, Act act) {
    CJovZoomDialog dialog(zoom);
    dialog.m_bNoReduction = no_reduction;
    // exec() blocks, so the timer is set first and fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        act(dialog);
        // Without this, an action that only looks, or whose OK was refused, would leave exec()
        // waiting.
        if (dialog.isVisible()) dialog.reject();
    });
    // -1 lies outside the accepted range, so a cancelled dialog cannot be mistaken for a zoom.
    return dialog.exec() == QDialog::Accepted ? dialog.GetZoom() : -1;
}

TEST(ZoomDialog, PresetsCustomAndTheRangeCheck) {
    fixture::TestHost host;
    std::vector<std::string> warnings;
    host.box = [&](const std::string& text, unsigned) {
        warnings.push_back(text);
        return 1;
    };
    // Opened at 110: Custom with 110; at 100: the 100 % preset.
    run_zoom(110, false, [](CJovZoomDialog& d) {
        EXPECT_EQ(d.Choice(), kZoomCustom);
        EXPECT_EQ(d.CustomField()->text(), "110");
    });
    run_zoom(100, false, [](CJovZoomDialog& d) { EXPECT_EQ(d.Choice(), 3); });
    // Choosing 75 % shows 75 in the field and OK returns it.
    EXPECT_EQ(run_zoom(100, false, [](CJovZoomDialog& d) {
                  d.Presets()->button(5)->click();
                  EXPECT_EQ(d.CustomField()->text(), "75");
                  d.accept();
              }),
              75);
    // Typing selects Custom; 0 is refused with the warning and the dialog stays.
    run_zoom(100, false, [](CJovZoomDialog& d) {
        // setText emits textChanged but not textEdited, so the switch to Custom cannot depend on
        // textEdited alone.
        d.CustomField()->setText("0");
        EXPECT_EQ(d.Choice(), kZoomCustom);
        d.accept();
        EXPECT_TRUE(d.isVisible());
    });
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "The number must be between 1 and 1000. Try again by entering a number in this range.");
    EXPECT_EQ(run_zoom(100, false, [](CJovZoomDialog& d) {
                  d.CustomField()->setText("1000");
                  d.accept();
              }),
              1000);
    // Without reduction the presets below 100 % are disabled; a custom 60 is still taken.
    EXPECT_EQ(run_zoom(100, true, [](CJovZoomDialog& d) {
                  // The 100 % preset has id 3, so ids 0 to 3 stay enabled.
                  for (int i = 0; i <= kZoomCustom; ++i)
                      EXPECT_EQ(d.Presets()->button(i)->isEnabled(), i < 4 || i == kZoomCustom) << i;
                  d.CustomField()->setText("60");
                  d.accept();
              }),
              60);
    // Still only the warning for 0: both 1000, the upper limit itself, and 60 were taken silently.
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(ColourList, RecentColoursNewestFirst) {
    ColourList list;
    // The heights fit 22 plus 18 for each started row of eight colours: 40 for 8 and 58 for 16.
    EXPECT_EQ(list.Height(), 22);
    // Each new colour goes in at index 0, which is the value returned; the seventeenth pushes out
    // the oldest.
    for (std::uint32_t c = 1; c <= 17; ++c) EXPECT_EQ(list.FindOrAddColor(0x010101 * c + 0x100000), 0);
    ASSERT_EQ(list.colours().size(), 16u);
    EXPECT_EQ(list.colours().front(), 0x010101u * 17 + 0x100000);
    EXPECT_EQ(list.colours().back(), 0x010101u * 2 + 0x100000);  // the first one went
    EXPECT_EQ(list.Height(), 58);

    // A standard colour is not listed; a listed colour keeps its place.
    const std::vector<std::uint32_t> before = list.colours();
    list.SetColor(0x0000ff);  // red
    EXPECT_EQ(list.selected(), -1);
    EXPECT_EQ(list.colours(), before);
    list.SetColor(before[5]);
    EXPECT_EQ(list.selected(), 5);
    EXPECT_EQ(list.colours(), before);
    // Moving the highlight does not change the current colour, so setting that colour again
    // returns without pulling the highlight back to 5.
    list.set_selected(2);
    list.SetColor(before[5]);  // already current: nothing changes
    EXPECT_EQ(list.selected(), 2);
}

TEST(ColourList, KeysMoveTheHighlight) {
    ColourList eight;
    for (std::uint32_t c = 1; c <= 8; ++c) eight.FindOrAddColor(0x123456 + c);
    EXPECT_EQ(eight.Height(), 40);
    using Key = ColourList::Key;
    struct Row {
        int from;
        Key key;
        bool rtl;
        bool handled;
        int to;
    };
    // The moves fit steps of 1 sideways and 8 vertically, with -1 for no highlight: Down from -1
    // reaches 7, but from 0 it would reach 8, past the end, so the key is not handled and the
    // highlight stays. Right to left, Left moves forward, from 3 to 4.
    const std::vector<Row> rows = {
        {0, Key::Down, false, false, 0},  {-1, Key::Right, false, true, 0}, {-1, Key::Down, false, true, 7},
        {-1, Key::Left, false, false, -1}, {-1, Key::Up, false, false, -1}, {3, Key::End, false, true, 7},
        {3, Key::Home, false, true, 0},   {3, Key::Left, true, true, 4},    {7, Key::Right, false, false, 7},
        {3, Key::Left, false, true, 2},
    };
    for (const auto& r : rows) {
        eight.set_selected(r.from);
        EXPECT_EQ(eight.KeyDown(r.key, r.rtl), r.handled) << r.from << " " << static_cast<int>(r.key);
        EXPECT_EQ(eight.selected(), r.to) << r.from << " " << static_cast<int>(r.key);
    }
}

}  // namespace
}  // namespace jov
