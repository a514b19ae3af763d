// The desktop program's settings from the profile: the start-up tips, the line width of printed
// drawings, the start-up values of the application and the main frame's stored placement and
// pane layout. Made from the settings value the engine host reads once at start-up
// (engine_host.profile_settings); what the program writes back at exit goes through
// desktop_profile_values_at_exit. The desktop session holds the settings in force
// (workspace/desktop_session.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace jov {

struct ProfileSettings;

// Page margins in inches, in the order left, top, right, bottom.
struct PageSettings {
    double left = 0.5;
    double top = 0.5;
    double right = 0.5;
    double bottom = 0.5;
};

// The main frame's normal (restored) rectangle and whether it is shown maximised.
struct WindowPlacement {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool maximized = false;

    bool IsRectEmpty() const { return right <= left || bottom <= top; }
};

inline constexpr unsigned kMinProjMgrWidth = 150;
inline constexpr int kMaxEndptDisplayLimit = 100000;

struct DesktopSettings {
    int tips_enabled = 0;            // "Tips"
    double print_line_width = 0.06;  // "LineWidth" clamped to 1 .. 20, times 0.01
    int hide_navigator = 0;          // "HideNavigator": no examples browser at start-up
    int maximize_pane = 2;           // "MaximizePane": 1 first pane, 2 second pane, else both
    int ole_retries = 30;            // "OLERetries"
    int dont_set_excel_recalc = 0;   // "DontSetExcelRecalc"
    unsigned proj_mgr_width = 215;   // "ProjMgrWidth", at least kMinProjMgrWidth
    int max_endpt_display = 100000;  // "MaxEndptDisplay", at most kMaxEndptDisplayLimit
    PageSettings page;               // "Margins"
    int restore_position = 1;        // "MainFrameRestorePos" (0 in Mac mode)
    WindowPlacement placement;       // "MainFrameLeft" ... "MainFrameMax" (not maximised in
                                     // Mac mode)
    std::string pane_layout;         // "CurrentLayout"
};

// The settings of `profile`; `mac_mode` (the /MAC start) neither restores the placement nor
// maximises the frame.
DesktopSettings desktop_settings_from(const ProfileSettings& profile, bool mac_mode = false);

// Reads "Margins": up to four comma-separated numbers (text that is no number counts as 0).
// The first sets left and the second top, each only when 0 or more; a third and a fourth,
// both present, set right and bottom the same way, else right takes left and bottom top. An
// empty text keeps `page` as it is.
void load_page_margins(const std::string& text, PageSettings& page);
// "Margins" as written at exit: "%g,%g,%g,%g" of left, top, right and bottom.
std::string format_page_margins(const PageSettings& page);

// Whether start-up gives the frame the stored placement (otherwise it is shown the ordinary
// way): the position is to be restored, and the frame is to be maximised or the stored
// rectangle is not empty.
bool placement_is_restored(const DesktopSettings& settings);

// The profile values the program writes at exit (an interactive session only): "Margins",
// "ProjMgrWidth" and "MaxEndptDisplay".
std::vector<std::pair<std::string, std::string>> desktop_profile_values_at_exit(
    const DesktopSettings& settings);

}  // namespace jov
