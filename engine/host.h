// The engine host: the one place where the compiler and the engine are started and stopped.
//
// Start-up installs the compiler's and the engine's parts into each other (once per process),
// fills the global tables and defaults that the compiler, the engine and the documents read,
// loads the distribution-moment library, reads the profile defaults and writes the session
// banner and the start-up line. Shut-down frees the libraries. The window classes, display
// measures, fonts and the hidden message window of a desktop start-up belong to the GUI layer
// and are not made here.
//
// The state below is process-wide state of the GUI thread, owned here; the options pages
// write the profile defaults later.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/file_kind_path.h"
#include "platform/profile.h"

namespace jov {

// ---- File kinds -----------------------------------------------------------------------------
inline constexpr int kFileKindCount = 11;

// ---- Profile defaults -------------------------------------------------------------------------
// The engine's settings from the profile. The documents' defaults and the desktop program's
// settings are made from the same value by their own layers (workspace/document_settings.h,
// workspace/desktop_settings.h).
struct EngineHostSettings {
    int infl_type_defaults = 0;
    int excel_lookup_setting = 1;        // also copied to the working `excel_lookup`
    int case_sensitive_setting = 0;      // 1 when "IgnoreCase" is 0; copied to the working flag
    int parallel_recorder_path_set = 0;  // "PathParallelEndptRecdr" not empty
    int fix_excel_macro_names = 1;
};

// ---- Process-wide state of the engine host ------------------------------------------------------
struct EngineHostGlobals {
    // Zero before start-up; start-up writes each kind's default extension (".wk1", ".jov",
    // ".txt", ".jov", ".dst", ".csv", ".dll", ".inf", ".cyc", ".cut", ".xls").
    FileKindPath file_kind_paths[kFileKindCount] = {};
    // The settings value: the profile as read at start-up, and the engine's part of it.
    ProfileSettings profile_settings;
    EngineHostSettings engine_host_settings;
    // Set by the /MAC start-up switch; the banner mentions it.
    int mac_compatibility_mode = 0;
    // True from a successful initialize_engine_host to shutdown_engine_host.
    bool engine_host_running = false;
};
extern EngineHostGlobals engine_host;

// Keeps `profile` as the settings value and applies it: engine_host_settings, the working
// copies of the lookup and case settings, and the compiler's settings (lang/settings.h).
void apply_profile_defaults(const ProfileSettings& profile);
// The one reader of the profile: reads the settings (read_profile_settings) and applies them;
// always true. Start-up calls it; so may a test that changed the profile afterwards.
bool read_profile_defaults();

// ---- Start-up state -----------------------------------------------------------------------------

// The text of the release line of the banner and the About box: "Release " and the
// project's version, e.g. "Release 0.1".
extern const char kReleaseText[];

// The distribution-moment library's file name and where start-up looks for it: the path the
// host names when it names one; otherwise the one in the host's program library folder.
// Empty when none exists.
inline constexpr char kNamedDistributionLibraryFile[] = "libnadis.so";
std::string find_named_distribution_library();

// Writes the banner to the session log: "JOV" in bold, " - Jov", the release line with the
// build date and time, " (64-bit)" and, in Mac compatibility mode, " (Mac compatibility
// mode)". Nothing when show is false.
void print_session_banner(bool show);

// The start-up line: "\r\n", then unless plain_log_mode the date "MM/DD/YY", four blanks, the
// time "HH:MM:SS" and "\r\n\r\n".
std::string start_up_line(const std::tm& local_time, bool plain);

// The name of the recovery copy of a workspace: its path without the extension of its file
// name (or "unsaved" when it has none), then " RECOVERED %Y-%m-%d %H%M" and ".DA".
std::string recovery_copy_name(std::string_view workspace_path, const std::tm& local_time);

// Starts the engine host: the one-time installs, the file kinds, the distribution-moment
// library, the profile defaults, the banner (unless plain_log_mode) and the start-up line.
// On any failure: the failure's own box, the library unloaded, the box "Unable to
// initialize." and false.
bool initialize_engine_host();

// Unloads the distribution-moment library and every user-function library (their UNLOAD
// entries called, failures ignored). Safe to call when start-up failed or never ran.
void shutdown_engine_host();

}  // namespace jov
