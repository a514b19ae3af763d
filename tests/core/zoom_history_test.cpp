// The two-step zoom history: the zoom it gives back restores the drawing's points from before
// the last step, or before the last two, through any pans in between.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/zoom_history.h"

namespace jov {
namespace {

using Points = std::vector<std::pair<double, double>>;

// A zoom written out by hand: p -> (p - c) * f + d.
Points moved(const Points& points, double f, double cx, double cy, double dx = 0, double dy = 0) {
    Points out;
    for (const auto& [x, y] : points) out.emplace_back((x - cx) * f + dx, (y - cy) * f + dy);
    return out;
}

void expect_same(const Points& got, const Points& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-9) << i;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << i;
    }
}

// A drawing zoomed the way a canvas does it: each step pushes the history, and every movement
// of the drawing (zoom or pan) is followed by it.
struct Drawing {
    Points points{{0, 0}, {100, 50}, {-320, 75.5}, {12.25, -400}};
    ZoomHistory history{0.0};

    void Zoom(double f, double cx, double cy) {
        history.Push();
        points = moved(points, f, cx, cy);
        history.Follow(f, cx, cy);
    }
    void Pan(double dx, double dy) {
        points = moved(points, 1.0, 0, 0, dx, dy);
        history.Follow(1.0, 0, 0, dx, dy);
    }
    void Undo(bool two_steps) {
        const ZoomStep s = history.Undo(two_steps);
        ASSERT_NE(s.factor, 0);
        Zoom(s.factor, s.x, s.y);
    }
};

TEST(ZoomHistoryTest, NothingToUndoBeforeTheFirstZoom) {
    const ZoomHistory none(0.0);
    EXPECT_EQ(none.Undo(false).factor, 0);
    EXPECT_EQ(none.Undo(true).factor, 0);
    // A history that starts with factor 1 undoes by 1 about the origin: a zoom that changes
    // nothing.
    const ZoomStep unit = ZoomHistory(1.0).Undo(false);
    EXPECT_EQ(unit.factor, 1.0);
    EXPECT_EQ(unit.x, 0.0);
    EXPECT_EQ(unit.y, 0.0);
}

// Two zooms, each followed by a pan (or none). The anchors move with the pans, so the undoing
// zooms take the pans back too: the last step undone gives the points after the first step and
// its pan, both undone the points at the start; a second Zoom Previous after the first comes
// back to where it began, since undoing pushes its own inverse.
TEST(ZoomHistoryTest, PreviousUndoesTheLastStepOrTheLastTwo) {
    struct Step {
        double f, cx, cy, pan_x, pan_y;
    };
    const std::vector<std::pair<Step, Step>> cases = {
        {{10.0 / 9.0, 0, 0, 0, 0}, {0.9, 0, 0, 0, 0}},
        {{0.9, 0, 0, 0, 0}, {2.5, 130, -40, 0, 0}},
        {{1.25, -77, 12, 0, 0}, {0.8, 5, 5, 0, 0}},
        {{3.0, 1000, 1000, 0, 0}, {0.01, -3, 8, 0, 0}},
        {{1.25, 40, -10, -33, 21}, {0.8, 0, 0, 7, 7}},
    };
    for (const auto& [first, second] : cases) {
        Drawing d;
        const Points start = d.points;
        d.Zoom(first.f, first.cx, first.cy);
        d.Pan(first.pan_x, first.pan_y);
        const Points one = d.points;
        d.Zoom(second.f, second.cx, second.cy);
        d.Pan(second.pan_x, second.pan_y);
        const Points two = d.points;
        Drawing last = d;
        last.Undo(false);
        expect_same(last.points, one);
        Drawing both = d;
        both.Undo(true);
        expect_same(both.points, start);
        last.Undo(false);
        expect_same(last.points, two);
    }
}

TEST(ZoomHistoryTest, APanThatForgetsTheLastStepLeavesTheOneBefore) {
    ZoomHistory h(0.0);
    h.Push();
    h.Follow(1.25, 0, 0);
    h.Push();
    h.Follow(2.0, 10, 10);
    h.ForgetLast();
    EXPECT_EQ(h.Undo(false).factor, 1.0);
    EXPECT_EQ(h.Undo(false).x, 0.0);
    // The step before still undoes both zooms: 1 / (1.25 x 2) about the old origin's place.
    const ZoomStep both = h.Undo(true);
    EXPECT_NEAR(both.factor, 0.4, 1e-12);
    EXPECT_NEAR(both.x, -20.0, 1e-12);
    EXPECT_NEAR(both.y, -20.0, 1e-12);
}

}  // namespace
}  // namespace jov
