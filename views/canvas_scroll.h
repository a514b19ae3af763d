// The scroll bars of a diagram canvas and the view movements of their actions. The bars do not
// scroll a view transform: they say where the drawing's extent lies relative to the window,
// and each action gives a movement in logical units that the canvas then applies to the
// model's coordinates. Both bars run from 0 to kScrollRange.
#pragma once

#include "model/draw_doc.h"

namespace jov {

inline constexpr double kScrollRange = 32000.0;

// The client area in logical units: left and bottom negative, right and top positive.
struct ScrollClient {
    double left = 0, right = 0, top = 0, bottom = 0;
};

// Where a bar's thumb lies and how long it is, on the scale 0..kScrollRange.
struct ScrollBarSetting {
    double position = kScrollRange / 2;
    double page = kScrollRange;
};

// A bar from the client's high and low edge and the extent's high and low edge in its
// direction (horizontal: right, left, max x, min x; vertical: top, bottom, max y, min y).
ScrollBarSetting canvas_scrollbar_setting(bool horizontal, double hi, double lo, double extent_hi,
                                          double extent_lo);

enum class ScrollAction { LineBack, LineForward, PageBack, PageForward, ThumbPosition, ToStart, ToEnd, ThumbTrack, End };

// The view movement of one action in logical units (vertical: positive moves the view up,
// horizontal: positive moves it right); the model's coordinates move by its negative. `grid`
// is the grid step when snapping is on, else 0; `thumb` the thumb's new position and
// `stored` the position the bar had. 0 when nothing moves (an empty extent in that direction,
// a thumb drag still in progress).
double canvas_scroll_movement(bool vertical, ScrollAction action, double thumb, double stored,
                              const BoundingBox& extent, const ScrollClient& client, double grid);

}  // namespace jov
