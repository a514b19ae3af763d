/*
 * Decides when a hover tip shows and where its box and lines go. The calls run from SetAnchor,
 * when it returns false, to SetText and Arm; OnTimer then has the host draw the tip and keeps the
 * returned box in box_. An empty box_ means no tip shows, and a timer_ of 0 means none is pending.
 * IsOwner changes state as well as answering: a call from another window clears the tip and timer
 * of the old one.
 */
#include "framework/flyover.h"

#include <algorithm>

#include "core/util.h"

namespace jov::fw {

// For tip (100, 100) and size 89 by 31 the box is (97, 66, 192, 103), so it measures 95 by 37.
FlyRect place_flyover_box(FlyPoint tip, int width, int height) {
    return FlyRect{tip.x - 3, tip.y - height - 3, tip.x + width + 3, tip.y + 3};
}

FlyRect fit_flyover_box(FlyRect box, const FlyRect& client, FlyPoint& tip_point) {
    const int width = box.Width();
    const int height = box.Height();
    if (box.top < client.top) {
        // Below the pointer and to its left.
        box = FlyRect{box.left - width, box.bottom, box.left, box.bottom + height};
    } else if (box.bottom > client.bottom) {
        box.bottom = box.top;
        box.top -= height;
    }
    // Runs after the vertical step, because that step may have pushed the box past the left edge;
    // this one then brings it back to the right.
    if (box.left < client.left) {
        box.left = box.right;
        box.right += width;
    } else if (box.right > client.right) {
        box.right = box.left;
        box.left -= width;
    }
    // The size is kept here, so a box larger than the client still reaches past its right or
    // bottom edge.
    if (box.left < client.left || box.top < client.top || box.right > client.right ||
        box.bottom > client.bottom) {
        box = FlyRect{client.left + 1, client.top + 1, client.left + 1 + width,
                      client.top + 1 + height};
        tip_point = FlyPoint{box.left, box.top};
    }
    return box;
}

FlyoverTip lay_out_flyover_tip(std::string_view text, FlyPoint tip_point, const FlyRect& client,
                               int avg_width, int height, int leading,
                               const std::function<int(std::string_view)>& width_of) {
    if (leading < 2) leading = 1;
    FlyoverTip tip;
    // Empty text still gives one empty line, and a final "\n" adds another.
    while (static_cast<int>(tip.lines.size()) < kFlyoverMaxLines) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.size() > static_cast<std::size_t>(kFlyoverMaxLineChars)) {
            line = line.substr(0, kFlyoverMaxLineChars);
        }
        tip.lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    int widest = 0;
    for (const std::string& line : tip.lines) widest = std::max(widest, width_of(line));
    // With avg_width 6 and a widest line of 80 this is 6 + 80 + 3 = 89.
    const int width = avg_width + widest + avg_width / 2;
    const int lines = static_cast<int>(tip.lines.size());
    const int box_height = (leading + height) * lines + leading;
    tip.tip_point = tip_point;
    tip.box = fit_flyover_box(place_flyover_box(tip_point, width, box_height), client,
                              tip.tip_point);
    for (int n = 0; n < lines; ++n) {
        tip.line_origins.push_back(
            FlyPoint{tip.box.left + avg_width / 2 + 3, tip.box.top + n * (leading + height) + 3});
    }
    return tip;
}

bool Flyover::SetAnchor(const void* window, FlyPoint point) {
    if (point == pointer_ && window == owner_) return true;
    pointer_ = point;
    tip_point_ = FlyPoint{point.x + 2, point.y - 1};
    // In a new window IsOwner says no, so the first position there returns true and a later,
    // different one can return false.
    if (tips_on_ && IsOwner(window) && box_.Empty()) return false;
    Hide();
    return true;
}

void Flyover::SetText(std::string_view text) {
    char buffer[kFlyoverTextSize];
    const std::string copy(text);
    copy_truncated(buffer, copy.c_str(), sizeof buffer);
    text_ = buffer;
}

void Flyover::Hide() {
    if (box_.Empty()) return;
    if (host_ != nullptr && owner_ != nullptr) host_->EraseBox(owner_, box_);
    box_ = FlyRect{};
}

void Flyover::Cancel() {
    Hide();
    if (timer_ != 0) {
        if (host_ != nullptr && owner_ != nullptr) host_->KillTimer(owner_, timer_);
        timer_ = 0;
    }
}

// The tip and timer belong to the old owner_, so both are cleared before it is replaced.
bool Flyover::IsOwner(const void* window) {
    if (window == owner_) return true;
    Hide();
    if (timer_ != 0 && host_ != nullptr && owner_ != nullptr) host_->KillTimer(owner_, timer_);
    timer_ = 0;
    owner_ = window;
    return false;
}

void Flyover::Arm(const void* window) {
    if (tips_on_ && IsOwner(window) && host_ != nullptr) {
        if (timer_ != 0) host_->KillTimer(owner_, timer_);
        timer_ = host_->StartTimer(window, delay_ms_);
    } else {
        Hide();
    }
}

void Flyover::OnTimer(const void* window, int timer, long long now_ms) {
    if (timer == 0 || timer != timer_) return;
    // A last move at 1000 and a timer ending at 1400 give 400, below 550, so no tip is drawn.
    if (now_ms - move_time_ >= delay_ms_ && IsOwner(window) && box_.Empty() &&
        host_ != nullptr) {
        box_ = host_->DrawTip(window, text_, tip_point_);
    } else {
        Hide();
    }
    // IsOwner may already have killed the timer and zeroed timer_.
    if (timer_ != 0 && host_ != nullptr && owner_ != nullptr) host_->KillTimer(owner_, timer_);
    timer_ = 0;
}

}  // namespace jov::fw
