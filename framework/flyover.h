// The hover tip of the diagram, tree and chart views: when the pointer rests over an element,
// the view sets a text and, after a delay, a small framed box with that text appears next to
// the pointer. One instance serves the whole program and moves between windows. The logic
// here is free of Qt; a FlyoverHost does the timers and the drawing (framework/flyover_tip.h).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jov::fw {

struct FlyRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const FlyRect&) const = default;
};
struct FlyPoint {
    int x = 0, y = 0;
    bool operator==(const FlyPoint&) const = default;
};

// The text's size limit in bytes (with its NUL), the lines and characters a tip shows, and the
// delay before it shows.
inline constexpr std::size_t kFlyoverTextSize = 1750;
inline constexpr int kFlyoverMaxLines = 50;
inline constexpr int kFlyoverMaxLineChars = 250;
inline constexpr int kFlyoverDelayMs = 550;
// The frame's colour (RGB 96, 96, 96).
inline constexpr unsigned kFlyoverFrameColour = 0x606060;

// A tip laid out: its lines, where each is drawn and the box.
struct FlyoverTip {
    std::vector<std::string> lines;
    std::vector<FlyPoint> line_origins;  // top-left corner of each line's text
    FlyRect box;
    FlyPoint tip_point;  // moved when the box had to be moved into the client area
};

// Lays out `text` (lines at "\n", at most kFlyoverMaxLines, each cut to kFlyoverMaxLineChars
// characters) for a font of average character width `avg_width`, height `height` and external
// leading `leading` (taken as 1 below 2), measuring lines with `width_of`; places the box
// against `tip_point` and fits it into `client`.
FlyoverTip lay_out_flyover_tip(std::string_view text, FlyPoint tip_point, const FlyRect& client,
                               int avg_width, int height, int leading,
                               const std::function<int(std::string_view)>& width_of);
// The box of the given size against the tip point: 3 pixels round it, above and to the right.
FlyRect place_flyover_box(FlyPoint tip_point, int width, int height);
// Mirrors a box that leaves `client` to the other side of the pointer, and moves one that
// still does so that its top-left corner is one pixel inside the client's (that corner becomes
// `tip_point`).
FlyRect fit_flyover_box(FlyRect box, const FlyRect& client, FlyPoint& tip_point);

// What the flyover asks of the windows it visits. Windows are opaque handles.
class FlyoverHost {
public:
    virtual ~FlyoverHost() = default;
    // Erases the box's area of the window.
    virtual void EraseBox(const void* window, const FlyRect& box) = 0;
    // Starts a one-shot timer on the window; returns its id (not 0).
    virtual int StartTimer(const void* window, int delay_ms) = 0;
    virtual void KillTimer(const void* window, int timer) = 0;
    // Draws the tip for the text and tip point into the window; returns the box drawn, or an
    // empty one when the window cannot be drawn into.
    virtual FlyRect DrawTip(const void* window, std::string_view text, FlyPoint tip_point) = 0;
};

class Flyover {
public:
    explicit Flyover(FlyoverHost* host = nullptr) : host_(host) {}
    void SetHost(FlyoverHost* host) { host_ = host; }

    // The program-wide tips switch.
    void SetTipsOn(bool on) { tips_on_ = on; }
    bool TipsOn() const { return tips_on_; }

    // Records the time (milliseconds) of the last pointer event.
    void MarkTime(long long time_ms) { move_time_ = time_ms; }
    // True when the caller has nothing more to do; false when it should set a text and arm.
    // A repeat of the last position returns true at once and leaves a shown tip alone.
    bool SetAnchor(const void* window, FlyPoint point);
    // The tip's text, cut to kFlyoverTextSize - 1 bytes ending in "..." when longer.
    void SetText(std::string_view text);
    // Starts the delay on the window when tips are on and it is the owner; else hides.
    void Arm(const void* window);
    void Cancel();
    void Hide();
    // True when the window owns the flyover; otherwise hides, takes the window and says no.
    bool IsOwner(const void* window);
    // The timer's end: shows the tip when `timer` is the flyover's, the delay has passed since
    // the last move at `now_ms`, the window owns the flyover and no tip shows; else hides.
    // The timer is killed either way.
    void OnTimer(const void* window, int timer, long long now_ms);

    const std::string& Text() const { return text_; }
    const FlyRect& Box() const { return box_; }
    FlyPoint TipPoint() const { return tip_point_; }
    int Timer() const { return timer_; }
    const void* Owner() const { return owner_; }
    int Delay() const { return delay_ms_; }

private:
    FlyoverHost* host_;
    FlyPoint pointer_{-1, -1};
    FlyPoint tip_point_;
    FlyRect box_;
    int timer_ = 0;
    long long move_time_ = 0;
    int delay_ms_ = kFlyoverDelayMs;
    const void* owner_ = nullptr;
    std::string text_ = "flyover";
    bool tips_on_ = false;
};

}  // namespace jov::fw
