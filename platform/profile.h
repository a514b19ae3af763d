// The per-user profile: an INI file holding the program's settings in the section [Jov].
//
// The file is $JOV_PROFILE when that is set (tests use it), else
// $XDG_CONFIG_HOME/Quorvane/Jov.ini, else ~/.config/Quorvane/Jov.ini. Keys and the section
// name are compared without regard to ASCII case; values are the bytes after the '=' with
// surrounding blanks removed. Other sections and lines of the file are kept as they are when
// a value is written. Every read sees the file as it is on disk now; every write replaces the
// file atomically (temporary file and rename) and creates its folder when missing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace jov {

inline constexpr const char* kProfileSection = "Jov";
inline constexpr const char* kProfileEnvironmentVariable = "JOV_PROFILE";

// The path of the profile file, by the rule above.
std::string profile_path();

// An integer value. A missing key, or a value that is not a decimal number (optional sign)
// within the 32-bit range, gives the default. Values from 2^31 to 2^32 - 1 (unsigned words
// written by older versions) wrap into the negative range as a 32-bit word would.
int profile_get_int(std::string_view key, int default_value);

// A string value; the default when the key is missing.
std::string profile_get_string(std::string_view key, std::string_view default_value);

// Write a value. Return 0, EINVAL for a key that is empty, begins with '[' or ';', or holds
// '=', for a key or value that holds a line break or a NUL, and for a value with blanks at
// either end; otherwise the error number of the file write.
int profile_put_int(std::string_view key, int value);
int profile_put_string(std::string_view key, std::string_view value);

// ---- The settings value: the profile as read once at start-up ----------------------------
// The raw values as stored (or their defaults). The engine host reads them once at start-up
// (read_profile_settings) and hands them down: the compiler's and the engine's settings, the
// documents' defaults and the desktop program's settings are each made from this value
// (clamping, the comma lists) by the layer that uses them.
struct ProfileSettings {
    int infl_type_defaults = 0;             // "InflTypeDefaults"
    int excel_lookup = 1;                   // "ExcelLookup"
    int ignore_case = 1;                    // "IgnoreCase"
    std::string path_parallel_endpt_recdr;  // "PathParallelEndptRecdr"
    int line_width = 6;                     // "LineWidth", hundredths
    int fix_excel_macro_names = 1;          // "FixExcelMacroNames"
    int tips = 0;                           // "Tips"
    // The desktop program's start-up keys and the main frame's placement and pane layout.
    int hide_navigator = 0;               // "HideNavigator"
    int maximize_pane = 2;                // "MaximizePane"
    int ole_retries = 30;                 // "OLERetries"
    int dont_set_excel_recalc = 0;        // "DontSetExcelRecalc"
    int proj_mgr_width = 215;             // "ProjMgrWidth"
    int max_endpt_display = 100000;       // "MaxEndptDisplay"
    std::string margins;                  // "Margins": "left,top,right,bottom" in inches
    int main_frame_top = 0;               // "MainFrameTop"
    int main_frame_bottom = 0;            // "MainFrameBottom"
    int main_frame_right = 0;             // "MainFrameRight"
    int main_frame_left = 0;              // "MainFrameLeft"
    int main_frame_max = 0;               // "MainFrameMax"
    int main_frame_restore_pos = 1;       // "MainFrameRestorePos"
    std::string current_layout;           // "CurrentLayout": the docking panes' arrangement
    int ft_on_new = 0;                      // "FTOnNew": 0 a new workspace opens with a model
    std::string default_dec_ctrl_states;    // "DefaultDecCtrlStates", comma list
    std::string default_chance_states;      // "DefaultChanceStates", comma list
    std::string default_probabilities;      // "DefaultProbabilities", comma list
    int draw_undo_levels = 30;              // "DrawUndoLevels"
    int edit_undo_levels = 100;             // "EditUndoLevels"
    int tab_size = 3;                       // "TabSize", of every new program editor
    int tree_dependency_checking = 0;       // "TreeDependencyChecking" of new programs
    int allow_event_already_active = 0;     // "AllowEventAlreadyActive"
    int ignore_unsupp_data_types = 0;       // "IgnoreUnsuppDataTypes"
    std::string already_active_penalty;     // "AlreadyActivePenalty", a number as text
    std::string library_path;               // "LibraryPath", folders separated by ':'
    int advanced_flags = 0;                 // "AdvancedFlags"
    int warn_rainbow_limits = 1;            // "WarnRainbowLimits"
    int dde_timeout = 20;                   // "DDETimeOut", seconds
    int reset_xl_values = 1;                // "ResetXLValues"
    int disable_xl_screen_updating = 0;     // "DisableXLScreenUpdating"
    int open_xl_wb_read_only = 0;           // "OpenXLWBReadOnly"
    int infl_vis_flags = 1;                 // "InflVisFlags", of every new model
    int tree_vis_flags = 1;                 // "TreeVisFlags"
    int infl_grid_size = 3;                 // "InflGridSize"
    int tree_grid_size = 3;                 // "TreeGridSize"
    int ft_vis_flags = 3;                   // "FTVisFlags", of every new fault tree
    int ft_grid_size = 3;                   // "FTGridSize"
    int tree_init_grouping = 0;             // "TreeInitGrouping"
    int append_table_name = 0;              // "AppendTableName"
};

// One key of the settings table, in the order they are read.
struct ProfileSettingsKey {
    const char* key;
    int ProfileSettings::*int_field;           // null for a string key
    std::string ProfileSettings::*text_field;  // null for an integer key
};

// The table of the settings keys (the defaults are those of ProfileSettings{}).
extern const ProfileSettingsKey profile_settings_keys[];
extern const std::size_t profile_settings_key_count;

// Reads every key of the table from the profile, each with its default.
ProfileSettings read_profile_settings();

}  // namespace jov
