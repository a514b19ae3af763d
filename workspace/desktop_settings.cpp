/*
 * Converts the stored profile values into the desktop's settings and turns three of them back into
 * text for the write at exit. Limits are applied once, on the way in, and the exit values are made
 * from the limited settings, so an out-of-range width is written back corrected. Margins travel as
 * a single text, whose field order the parser and the formatter must share.
 */
#include "workspace/desktop_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/profile.h"

namespace jov {

namespace {

constexpr int kMinLineWidth = 1;
constexpr int kMaxLineWidth = 20;
constexpr int kMarginFields = 4;

}  // namespace

DesktopSettings desktop_settings_from(const ProfileSettings& p, bool mac_mode) {
    DesktopSettings s;
    s.tips_enabled = p.tips;
    // The clamp works on the stored whole number, before scaling: 0 gives 0.01 and 50 gives 0.2.
    s.print_line_width = std::clamp(p.line_width, kMinLineWidth, kMaxLineWidth) * 0.01;
    s.hide_navigator = p.hide_navigator;
    s.maximize_pane = p.maximize_pane;
    s.ole_retries = p.ole_retries;
    s.dont_set_excel_recalc = p.dont_set_excel_recalc;
    // Compared as unsigned, as the value was stored: a negative number is a huge width.
    s.proj_mgr_width = std::max(static_cast<unsigned>(p.proj_mgr_width), kMinProjMgrWidth);
    s.max_endpt_display = std::min(p.max_endpt_display, kMaxEndptDisplayLimit);
    // The page still holds its 0.5 defaults here, so a negative left field leaves 0.5.
    load_page_margins(p.margins, s.page);
    s.placement = {p.main_frame_left, p.main_frame_top, p.main_frame_right, p.main_frame_bottom,
                   !mac_mode && p.main_frame_max != 0};
    s.restore_position = mac_mode ? 0 : p.main_frame_restore_pos;
    s.pane_layout = p.current_layout;
    return s;
}

void load_page_margins(const std::string& text, PageSettings& page) {
    if (text.empty()) return;
    double fields[kMarginFields] = {};
    int count = 0;
    std::size_t start = 0;
    // Allowing start to equal the size lets a trailing comma open one more, empty field: "1,"
    // gives left 1 and top 0.
    while (count < kMarginFields && start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        // The C library's conversion: text that is no number gives 0.
        fields[count++] = std::strtod(text.substr(start, comma - start).c_str(), nullptr);
        start = comma + 1;
    }
    if (fields[0] >= 0) page.left = fields[0];
    if (count > 1 && fields[1] >= 0) page.top = fields[1];
    // Three fields count as two: "1,2,3" gives 1, 2, 1, 2.
    if (count == kMarginFields) {
        if (fields[2] >= 0) page.right = fields[2];
        if (fields[3] >= 0) page.bottom = fields[3];
    } else {
        page.right = page.left;
        page.bottom = page.top;
    }
}

std::string format_page_margins(const PageSettings& page) {
    char text[128];
    std::snprintf(text, sizeof text, "%g,%g,%g,%g", page.left, page.top, page.right, page.bottom);
    return text;
}

bool placement_is_restored(const DesktopSettings& s) {
    if (s.restore_position == 0) return false;
    return s.placement.maximized || !s.placement.IsRectEmpty();
}

std::vector<std::pair<std::string, std::string>> desktop_profile_values_at_exit(
    const DesktopSettings& s) {
    return {{"Margins", format_page_margins(s.page)},
            {"ProjMgrWidth", std::to_string(s.proj_mgr_width)},
            {"MaxEndptDisplay", std::to_string(s.max_endpt_display)}};
}

}  // namespace jov
