// The two-step zoom history of a drawing that zooms by rewriting its coordinates, which Zoom
// Previous undoes. It lives here, below the model and the windows, because the model keeps the
// diagram's history and the canvases of the windows keep theirs (framework/zoom_canvas.h).
#pragma once

namespace jov {

// One zoom: every point p goes to (p - (x, y)) x factor. A factor 0 is no zoom.
struct ZoomStep {
    double x = 0, y = 0, factor = 0;
};

// The last two zoom steps, each held as the zoom that undoes it. A step maps p to (p - a) x f,
// so the old origin lands at -a x f: the undoing zoom is 1 / f about that point. The anchors
// move with the drawing and the factors take every later scaling, so the undoing zoom of the
// step before the last also undoes the last one.
class ZoomHistory {
public:
    // `initial_factor` is the factor of both steps before any zoom (0: Zoom Previous does
    // nothing yet; 1: it zooms by 1).
    explicit ZoomHistory(double initial_factor) : last_{0, 0, initial_factor}, previous_{0, 0, initial_factor} {}

    // A zoom step begins: the last step becomes the one before, the new last one is empty.
    void Push() {
        previous_ = last_;
        last_ = ZoomStep{0, 0, 1.0};
    }
    // The drawing moved: p -> (p - c) x f + d. The anchors move with it; the factors take f.
    void Follow(double f, double cx, double cy, double dx = 0, double dy = 0) {
        for (ZoomStep* s : {&last_, &previous_}) {
            s->x = (s->x - cx) * f + dx;
            s->y = (s->y - cy) * f + dy;
            s->factor *= f;
        }
    }
    // The view was panned in a way the last step does not survive: it becomes empty.
    void ForgetLast() { last_ = ZoomStep{0, 0, 1.0}; }
    // The zoom that undoes the last step, or with two_steps the last two; factor 0 when there
    // is none.
    ZoomStep Undo(bool two_steps) const {
        const ZoomStep& s = two_steps ? previous_ : last_;
        if (s.factor == 0) return ZoomStep{};
        return ZoomStep{s.x, s.y, 1.0 / s.factor};
    }

    const ZoomStep& Last() const { return last_; }
    const ZoomStep& Previous() const { return previous_; }

private:
    ZoomStep last_;
    ZoomStep previous_;
};

}  // namespace jov
