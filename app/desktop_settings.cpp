/*
 * Turns raw profile values into the desktop's settings.
 */
#include "app/desktop_settings.h"

#include <algorithm>

#include "platform/profile.h"

namespace jov {

DesktopSettings desktop_settings;

namespace {

constexpr int kMinLineWidth = 1;
constexpr int kMaxLineWidth = 20;

}  // namespace

DesktopSettings desktop_settings_from(const ProfileSettings& p) {
    DesktopSettings s;
    s.tips_enabled = p.tips;
    // Clamped before scaling: a profile value of 50 becomes 20 and gives 0.2, and 0 becomes 1 and
    // gives 0.01.
    s.print_line_width = std::clamp(p.line_width, kMinLineWidth, kMaxLineWidth) * 0.01;
    return s;
}

}  // namespace jov
