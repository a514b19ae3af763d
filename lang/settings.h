// The compiler's and the run options' settings from the profile. The engine host reads the
// profile once at start-up (platform/profile.h, read_profile_settings) and applies the value
// here; nothing under lang/ reads the profile itself.
#pragma once

#include <string>

namespace jov {

struct ProfileSettings;

struct LangSettings {
    int allow_event_already_active = 0;  // "AllowEventAlreadyActive"
    int ignore_unsupp_data_types = 0;    // "IgnoreUnsuppDataTypes"
    // "AlreadyActivePenalty"; this default when the setting is missing or not wholly a number.
    double already_active_penalty = -1000000000.0;
    // "LibraryPath": further folders of user-function libraries, separated by ':'.
    std::string library_path;
};
// The settings in force (owned by lang/settings.cpp; the defaults until start-up applies the
// profile).
extern LangSettings lang_settings;

// Makes lang_settings from the profile's values.
void apply_lang_settings(const ProfileSettings& profile);

}  // namespace jov
