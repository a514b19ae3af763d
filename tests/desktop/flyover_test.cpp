// The hover tip: where its box goes, what text it shows, when it shows and hides, and the tip
// widget on a real view.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "framework/flyover.h"
#include "framework/flyover_tip.h"

namespace jov::fw {
namespace {

TEST(FlyoverBox, PlacedAboveRightAndMirroredIntoTheClient) {
    const FlyRect client{0, 0, 200, 100};
    struct Case {
        const char* what;
        FlyPoint tip;
        FlyRect expected;
        FlyPoint expected_tip;
    };
    // Every box is 40 + 6 wide and 20 + 6 high.
    const std::vector<Case> cases = {
        {"fits", {100, 60}, {97, 37, 143, 63}, {100, 60}},
        {"top: below and left", {100, 10}, {51, 13, 97, 39}, {100, 10}},
        {"bottom: above", {100, 99}, {97, 50, 143, 76}, {100, 99}},
        {"right: left of it", {180, 60}, {131, 37, 177, 63}, {180, 60}},
        {"left: right of it", {2, 60}, {45, 37, 91, 63}, {2, 60}},
        {"top-left corner", {10, 10}, {7, 13, 53, 39}, {10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlyPoint tip = c.tip;
        const FlyRect box = fit_flyover_box(place_flyover_box(c.tip, 40, 20), client, tip);
        EXPECT_EQ(box, c.expected);
        EXPECT_EQ(tip, c.expected_tip);
        EXPECT_EQ(box.Width(), 46);
        EXPECT_EQ(box.Height(), 26);
    }
    // A box larger than the client goes to its top-left corner, one pixel in.
    FlyPoint tip{10, 10};
    const FlyRect box =
        fit_flyover_box(place_flyover_box(tip, 40, 20), FlyRect{0, 0, 30, 30}, tip);
    EXPECT_EQ(box, (FlyRect{1, 1, 47, 27}));
    EXPECT_EQ(tip, (FlyPoint{1, 1}));
}

TEST(FlyoverBox, TextIsCutToFiftyLinesOf250Characters) {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "line" + std::to_string(i) + "\n";
    text += "last";
    const auto width_of = [](std::string_view line) { return static_cast<int>(line.size()) * 7; };
    const FlyoverTip many =
        lay_out_flyover_tip(text, {500, 500}, {0, 0, 1000, 1000}, 8, 12, 0, width_of);
    ASSERT_EQ(many.lines.size(), 50u);
    EXPECT_EQ(many.lines[49], "line49");
    // Leading 0 counts as 1: 50 lines of 13 pixels and one more.
    EXPECT_EQ(many.box.Height(), 13 * 50 + 1 + 6);

    const FlyoverTip wide = lay_out_flyover_tip("short\n" + std::string(300, 'w'), {500, 500},
                                                {0, 0, 2000, 1000}, 8, 12, 3, width_of);
    ASSERT_EQ(wide.lines.size(), 2u);
    EXPECT_EQ(wide.lines[1], std::string(250, 'w'));
    EXPECT_EQ(wide.box.Width(), 8 + 250 * 7 + 4 + 6);
    EXPECT_EQ(wide.box.Height(), (3 + 12) * 2 + 3 + 6);
    // Line n is drawn at (left + a/2 + 3, top + (n-1)(leading + h) + 3).
    ASSERT_EQ(wide.line_origins.size(), 2u);
    EXPECT_EQ(wide.line_origins[1].x, wide.box.left + 4 + 3);
    EXPECT_EQ(wide.line_origins[1].y, wide.box.top + 15 + 3);
}

// Records what the flyover asks for.
struct FakeHost : FlyoverHost {
    std::vector<std::string> calls;
    int next = 0;
    void EraseBox(const void*, const FlyRect&) override { calls.push_back("erase"); }
    int StartTimer(const void*, int delay) override {
        calls.push_back("start " + std::to_string(delay));
        return ++next;
    }
    void KillTimer(const void*, int timer) override {
        calls.push_back("kill " + std::to_string(timer));
    }
    FlyRect DrawTip(const void*, std::string_view text, FlyPoint tip) override {
        calls.push_back("draw " + std::string(text));
        return FlyRect{tip.x, tip.y - 10, tip.x + 20, tip.y};
    }
};

TEST(Flyover, TipsOffNeverArm) {
    FakeHost host;
    Flyover flyover(&host);
    int view = 0;
    EXPECT_TRUE(flyover.SetAnchor(&view, {5, 5}));
    EXPECT_TRUE(flyover.SetAnchor(&view, {6, 5}));
    flyover.Arm(&view);
    EXPECT_EQ(flyover.Timer(), 0);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(flyover.Text(), "flyover");
}

TEST(Flyover, ShowsAfterTheDelayAndHidesOnMovesAndOtherWindows) {
    FakeHost host;
    Flyover flyover(&host);
    flyover.SetTipsOn(true);
    int view = 0, other = 0;
    // The first event makes the view the owner; the next one asks for a text.
    EXPECT_TRUE(flyover.SetAnchor(&view, {10, 20}));
    EXPECT_EQ(flyover.Owner(), &view);
    EXPECT_FALSE(flyover.SetAnchor(&view, {11, 20}));
    EXPECT_EQ(flyover.TipPoint(), (FlyPoint{13, 19}));
    flyover.MarkTime(1000);
    flyover.SetText("Node A\nvalue 3");
    flyover.Arm(&view);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"start 550"}));
    const int first = flyover.Timer();

    // Fired before the delay passed: nothing shows, the timer goes.
    flyover.OnTimer(&view, first, 1549);
    EXPECT_TRUE(flyover.Box().Empty());
    EXPECT_EQ(flyover.Timer(), 0);
    flyover.Arm(&view);
    // A stale timer is ignored.
    flyover.OnTimer(&view, first, 5000);
    EXPECT_TRUE(flyover.Box().Empty());
    flyover.OnTimer(&view, flyover.Timer(), 1550);
    EXPECT_FALSE(flyover.Box().Empty());
    EXPECT_EQ(host.calls.back(), "kill 2");
    EXPECT_EQ(host.calls[host.calls.size() - 2], "draw Node A\nvalue 3");

    // The same position again leaves the tip; a move hides it.
    host.calls.clear();
    EXPECT_TRUE(flyover.SetAnchor(&view, {11, 20}));
    EXPECT_FALSE(flyover.Box().Empty());
    EXPECT_TRUE(flyover.SetAnchor(&view, {12, 20}));
    EXPECT_TRUE(flyover.Box().Empty());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"erase"}));

    // Another window takes the flyover over, hiding a shown tip.
    EXPECT_FALSE(flyover.SetAnchor(&view, {13, 20}));
    flyover.Arm(&view);
    flyover.OnTimer(&view, flyover.Timer(), 9000);
    ASSERT_FALSE(flyover.Box().Empty());
    EXPECT_TRUE(flyover.SetAnchor(&other, {1, 1}));
    EXPECT_EQ(flyover.Owner(), &other);
    EXPECT_TRUE(flyover.Box().Empty());

    // Cancel hides and stops a running timer.
    EXPECT_FALSE(flyover.SetAnchor(&other, {2, 1}));
    flyover.Arm(&other);
    ASSERT_NE(flyover.Timer(), 0);
    flyover.Cancel();
    EXPECT_EQ(flyover.Timer(), 0);
}

TEST(Flyover, LongTextsEndInDots) {
    Flyover flyover;
    flyover.SetText(std::string(2000, 'x'));
    // The first size - 5 bytes and the dots.
    ASSERT_EQ(flyover.Text().size(), kFlyoverTextSize - 2);
    EXPECT_EQ(flyover.Text().substr(flyover.Text().size() - 3), "...");
    EXPECT_EQ(flyover.Text().substr(0, kFlyoverTextSize - 5),
              std::string(kFlyoverTextSize - 5, 'x'));
    flyover.SetText(std::string(1749, 'y'));
    EXPECT_EQ(flyover.Text(), std::string(1749, 'y'));
}

TEST(FlyoverTip, AppearsInTheViewAfterTheDelay) {
    QWidget view;
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    Flyover& flyover = the_flyover();
    flyover.SetTipsOn(true);
    flyover.SetAnchor(&view, {100, 100});
    ASSERT_FALSE(flyover.SetAnchor(&view, {101, 100}));
    flyover.MarkTime(flyover_clock_ms());
    flyover.SetText("Chance node\nEV 12.5");
    flyover.Arm(&view);
    EXPECT_EQ(the_flyover_host().ShownTip(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([] { return the_flyover_host().ShownTip() != nullptr; }, 3000));
    FlyoverTipWidget* tip = the_flyover_host().ShownTip();
    EXPECT_EQ(tip->parentWidget(), &view);
    EXPECT_EQ(tip->geometry(), QRect(flyover.Box().left, flyover.Box().top,
                                     flyover.Box().Width(), flyover.Box().Height()));
    EXPECT_EQ(tip->Tip().lines, (std::vector<std::string>{"Chance node", "EV 12.5"}));
    EXPECT_TRUE(view.rect().contains(tip->geometry()));
    // Drawn white with a grey frame.
    const QImage image = tip->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0x60, 0x60, 0x60));
    EXPECT_EQ(image.pixelColor(image.width() - 1, 2), QColor(0x60, 0x60, 0x60));
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
    flyover.Cancel();
    EXPECT_EQ(the_flyover_host().ShownTip(), nullptr);
    flyover.SetTipsOn(false);
}

}  // namespace
}  // namespace jov::fw
