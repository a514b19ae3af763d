/*
 * Converts between where a drawing lies relative to its window and the scroll bars that show it.
 * canvas_scrollbar_setting derives thumb position and length from the edges, and
 * canvas_scroll_movement turns a bar action back into a distance. Both only calculate, so the
 * caller has to apply the results.
 */
#include "views/canvas_scroll.h"

#include <algorithm>
#include <cmath>

namespace jov {

ScrollBarSetting canvas_scrollbar_setting(bool horizontal, double hi, double lo, double extent_hi,
                                          double extent_lo) {
    ScrollBarSetting s;
    if (!(hi > lo)) {
        s.position = kScrollRange / 2;
        s.page = kScrollRange / 10;
        return s;
    }
    const double len = hi - lo;
    const double centre = (horizontal ? -1.0 : 1.0) * (extent_hi + extent_lo) / 2;
    // With edges 100 and -100, a centre of 50 gives 150 / 200 of the range, 24000, and a centre of
    // -50 gives 8000.
    if (centre > 0)
        s.position = (centre + hi) / len * kScrollRange;
    else if (centre < 0)
        s.position = (centre - lo) / len * kScrollRange;
    else
        s.position = kScrollRange / 2;
    // An empty extent (its low edge above its high one) leaves the client's edges.
    const double low = std::min(extent_lo, lo), high = std::max(extent_hi, hi);
    // The floors of 1 keep the division defined; a window 200 long over a span of 400 gives a page
    // of 16000.
    s.page = std::min(kScrollRange, kScrollRange * std::max(len, 1.0) / std::max(high - low, 1.0));
    return s;
}

double canvas_scroll_movement(bool vertical, ScrollAction action, double thumb, double stored,
                              const BoundingBox& extent, const ScrollClient& c, double g) {
    const double lo_e = vertical ? extent.min_y : extent.min_x;
    const double hi_e = vertical ? extent.max_y : extent.max_x;
    if (!(lo_e < hi_e)) return 0;
    const double height = c.top - c.bottom, width = c.right - c.left;
    double d = 0;
    switch (action) {
    case ScrollAction::LineBack: d = vertical ? (g != 0 ? g : 0.1 * height) : -(g != 0 ? g : 0.1 * width); break;
    case ScrollAction::LineForward: d = vertical ? -(g != 0 ? g : 0.1 * height) : (g != 0 ? g : 0.1 * width); break;
    case ScrollAction::PageBack: d = vertical ? 0.25 * height : -0.25 * width; break;
    case ScrollAction::PageForward: d = vertical ? -0.25 * height : 0.25 * width; break;
    // Between the ends, the thumb's travel counts as a fraction of the range times the window
    // size: from 16000 to 24000 across a width of 200 moves 50.
    case ScrollAction::ThumbPosition:
        if (thumb <= 0)
            d = vertical ? (hi_e - c.bottom) + g : (lo_e - c.right) - g;
        else if (thumb >= kScrollRange)
            d = vertical ? (lo_e - c.top) - g : (hi_e - c.left) + g;
        else
            d = vertical ? -((thumb - stored) / kScrollRange) * height : ((thumb - stored) / kScrollRange) * width;
        break;
    case ScrollAction::ToStart: d = vertical ? hi_e : lo_e; break;
    case ScrollAction::ToEnd: d = vertical ? lo_e : hi_e; break;
    case ScrollAction::ThumbTrack:
    case ScrollAction::End: return 0;
    }
    // The low and high client edges in the direction scrolled.
    const double low = vertical ? c.bottom : c.left, high = vertical ? c.top : c.right;
    if (g == 0) {
        if (d < 0 && (!vertical || lo_e > 0) && lo_e - d > high)
            d = lo_e - high;
        else if (d > 0 && (!vertical || hi_e < 0) && hi_e - d < low)
            d = hi_e + low;
    } else if (d >= 0) {
        // Rounding is toward zero, so 25 on a grid of 10 gives 20; whole steps are then taken back
        // while the extent would end beyond the low edge.
        d = std::floor(d / g) * g;
        while (d > 0 && hi_e < 0 && hi_e - d < low) d -= g;
    } else {
        d = std::ceil(d / g) * g;
        while (d < 0 && lo_e > 0 && high < lo_e - d) d += g;
    }
    return d;
}

}  // namespace jov
