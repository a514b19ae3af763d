// The desktop program's settings from the profile: the start-up tips and the line width of
// printed drawings. Made from the settings value the engine host reads once at start-up
// (engine_host.profile_settings).
#pragma once

namespace jov {

struct ProfileSettings;

struct DesktopSettings {
    int tips_enabled = 0;            // "Tips"
    double print_line_width = 0.06;  // "LineWidth" clamped to 1 .. 20, times 0.01
};

DesktopSettings desktop_settings_from(const ProfileSettings& profile);

// The settings in force (owned by app/desktop_settings.cpp); set at start-up.
extern DesktopSettings desktop_settings;

}  // namespace jov
