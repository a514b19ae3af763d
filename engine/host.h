// The engine host: the one place where the compiler and the engine are started and stopped.
//
// Start-up installs the compiler's and the engine's parts into each other (once per process),
// fills the global tables and defaults that the compiler, the engine and the documents read,
// loads the distribution-moment library, reads the profile defaults and writes the session
// banner and the start-up line. Shut-down frees the libraries. The window classes, display
// measures, fonts and the hidden message window of a desktop start-up belong to the GUI layer
// and are not made here.
//
// The globals below are process-wide state of the GUI thread, owned here; the options pages
// write the profile defaults later.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace jov {

struct EngineHostProfile;

// ---- File kinds -----------------------------------------------------------------------------
// The last folder and name used for one kind of file, split in its pieces (NUL-terminated).
struct FileKindPath {
    char drive[3];
    char folder[256];
    char name[256];
    char extension[256];
};
inline constexpr int kFileKindCount = 11;
// Zero before start-up; start-up writes each kind's default extension (".wk1", ".jov",
// ".txt", ".jov", ".dst", ".csv", ".dll", ".inf", ".cyc", ".cut", ".xls").
extern FileKindPath file_kind_paths[kFileKindCount];

// ---- Profile defaults -------------------------------------------------------------------------
struct EngineHostSettings {
    int infl_type_defaults = 0;
    int excel_lookup_setting = 1;        // also copied to the working `excel_lookup`
    int case_sensitive_setting = 0;      // 1 when "IgnoreCase" is 0; copied to the working flag
    int parallel_recorder_path_set = 0;  // "PathParallelEndptRecdr" not empty
    double print_line_width = 0.06;      // "LineWidth" clamped to 1 .. 20, times 0.01
    int fix_excel_macro_names = 1;
    int tips_enabled = 0;
    int ft_on_new = 0;  // 2 is stored as 1
    bool default_decision_states_set = false;
    std::string default_decision_states;  // names joined by "\r\n"
    int default_chance_state_count = 3;
    bool default_chance_states_set = false;
    std::string default_chance_states;  // names joined by "\r\n"
    std::string default_probabilities;  // entries, each followed by a NUL; empty: none
    int draw_undo_levels = 30;          // 0 is taken as 30
    int edit_undo_levels = 100;
};
extern EngineHostSettings engine_host_settings;

// Applies raw profile values to engine_host_settings and to the working copies of the lookup
// and case settings.
void apply_profile_defaults(const EngineHostProfile& profile);
// Reads the profile (platform/profile.h) and applies it; always true.
bool read_profile_defaults();

// ---- Start-up state -----------------------------------------------------------------------------
// Set by the /MAC start-up switch; the banner mentions it.
extern int mac_compatibility_mode;
// True from a successful initialize_engine_host to shutdown_engine_host.
extern bool engine_host_running;

// The text of the release line of the banner, e.g. "Release 0.1".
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
