/*
 * Brings the engine up and down for the process and builds the texts that go with it. Start-up
 * fills the file-kind table, loads the distribution library, hooks compiler and engine together,
 * applies the profile, and then writes to the session log. The results land in the shared
 * engine_host and in the working globals of the built-ins and the expression compiler. A JovError
 * from a step abandons the rest, and shut-down releases the libraries but leaves the installed
 * hooks in place.
 */
#include "engine/host.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/distribution_library.h"
#include "engine/evaluate.h"
#include "engine/named_distributions.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "engine/user_library_engine.h"
#include "engine/value_symbols.h"
#include "lang/code.h"
#include "lang/driver.h"
#include "lang/settings.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace jov {

EngineHostGlobals engine_host;

const char kReleaseText[] = "Release " JOV_VERSION;

namespace {

// Indexed by file kind, so the order matters. A missing entry would still compile but leave a null
// pointer, which strlen below cannot take.
constexpr const char* kDefaultExtensions[kFileKindCount] = {
    ".wk1", ".jov", ".txt", ".jov", ".dst", ".csv", ".dll", ".inf", ".cyc", ".cut", ".xls"};

void write_default_extensions() {
    for (int k = 0; k < kFileKindCount; ++k) {
        FileKindPath& entry = engine_host.file_kind_paths[k];
        // The copy below brings no terminator; the zeros written here end the string and wipe what
        // a longer earlier extension left.
        std::memset(entry.extension, 0, sizeof entry.extension);
        std::memcpy(entry.extension, kDefaultExtensions[k], std::strlen(kDefaultExtensions[k]));
    }
}

// The parts of the compiler and the engine that call each other through hooks, installed once
// per process; the compiler first, since the engine chains onto its reset steps.
void install_engine_parts() {
    static bool installed = false;
    if (installed) return;
    install_compiler_with_engine();
    install_builtin_fold_hooks();
    install_builtin_reset();
    install_evaluator();
    install_prob_evaluator();
    install_value_symbols();
    install_collector_hooks();
    install_policy_store_hooks();
    install_user_libraries();
    install_user_library_engine();
    install_named_distributions();
    // The error path's clean-up of a failed run logs the event states at the error. Restoring a
    // suspended spreadsheet and clearing the main model's results belong to the spreadsheet
    // link and the result documents.
    engine_for_compiler().parts.failed_run_clean_up = true;
    // Set last: if an install throws, the flag stays false and the next start-up runs the whole
    // sequence again.
    installed = true;
}

void load_distribution_library() {
    std::string path = find_named_distribution_library();
    // Nothing found: the loader refuses the bare name and reports it as missing.
    if (path.empty()) path = kNamedDistributionLibraryFile;
    load_named_distribution_library(path);
}

}  // namespace

void apply_profile_defaults(const ProfileSettings& p) {
    engine_host.profile_settings = p;
    EngineHostSettings s;
    s.infl_type_defaults = p.infl_type_defaults;
    s.excel_lookup_setting = p.excel_lookup;
    // The sense is inverted: ignore_case 0 gives 1, and any other value gives 0.
    s.case_sensitive_setting = p.ignore_case == 0 ? 1 : 0;
    s.parallel_recorder_path_set = p.path_parallel_endpt_recdr.empty() ? 0 : 1;
    s.fix_excel_macro_names = p.fix_excel_macro_names;
    engine_host.engine_host_settings = s;
    // The working flags are copies, so a later change to engine_host_settings alone does not reach
    // them; going through this function keeps both in step.
    builtin_globals.excel_lookup = s.excel_lookup_setting;
    expression_globals.strings_case_sensitive = s.case_sensitive_setting;
    apply_lang_settings(p);
}

bool read_profile_defaults() {
    apply_profile_defaults(read_profile_settings());
    return true;
}

std::string find_named_distribution_library() {
    std::string named = host().named_distribution_library_path();
    // A path named by the host is returned without checking that the file exists, so a wrong one
    // goes to the loader instead of falling back to the program folder.
    if (!named.empty()) return named;
    const std::string folder = host().program_library_folder();
    if (!folder.empty()) {
        const std::string shipped = path_join(folder, kNamedDistributionLibraryFile);
        if (file_exists(shipped)) return shipped;
    }
    return {};
}

void print_session_banner(bool show) {
    if (!show) return;
    LogCharFormat bold;
    bold.bold = true;
    session_log_write("JOV", &bold);
    session_log_write(" - Jov\r\n");
    session_log_write("\r\n");
    std::string line = kReleaseText;
    line += "\r\nBuilt ";
    // The compiler fills in the date and time when it compiles this source file, so a build that
    // only recompiles other files keeps the old stamp.
    line += __DATE__;
    line += " ";
    line += __TIME__;
    line += " (64-bit)";
    if (engine_host.mac_compatibility_mode) line += " (Mac compatibility mode)\r\n";
    line += "\r\n";
    session_log_write(line);
}

std::string start_up_line(const std::tm& t, bool plain) {
    std::string line = "\r\n";
    if (plain) return line;
    char stamp[64];
    // The result is always 24 characters, 8 + 4 + 8 and two line ends, so the buffer has ample
    // room.
    std::strftime(stamp, sizeof stamp, "%m/%d/%y    %H:%M:%S\r\n\r\n", &t);
    return line + stamp;
}

std::string recovery_copy_name(std::string_view workspace_path, const std::tm& t) {
    char stamp[64];
    std::strftime(stamp, sizeof stamp, " RECOVERED %Y-%m-%d %H%M", &t);
    std::string name;
    if (workspace_path.empty()) {
        name = "unsaved";
    } else {
        // Only a dot in the file name starts an extension; a dot in a folder name does not.
        const std::size_t slash = workspace_path.find_last_of("/\\");
        const std::size_t file_start = slash == std::string_view::npos ? 0 : slash + 1;
        const std::size_t dot = workspace_path.rfind('.');
        // For "/a.b/model" the file name starts at 5 and the last dot is at 2, so the whole path
        // is kept; for "/a.b/model.jov" the dot is at 10 and the name becomes "/a.b/model".
        const bool has_extension = dot != std::string_view::npos && dot >= file_start;
        name = std::string(has_extension ? workspace_path.substr(0, dot) : workspace_path);
    }
    return name + stamp + ".DA";
}

bool initialize_engine_host() {
    try {
        write_default_extensions();
        load_distribution_library();
        install_engine_parts();
        read_profile_defaults();
        print_session_banner(!log_state.plain_log_mode);
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        session_log_write(start_up_line(local, log_state.plain_log_mode != 0), nullptr, 1);
        // Registered only once the steps above have succeeded; a failed start-up does its own
        // unloading below.
        set_error_hook(ErrorHook::ShutdownEngineHost, [] { shutdown_engine_host(); });
        engine_host.engine_host_running = true;
        // Only JovError is caught; an exception of another type leaves this function without the
        // clean-up below.
        return true;
    } catch (const JovError&) {
        // The failed step has shown its error; the start-up ends with the box below.
    }
    unload_named_distribution_library();
    engine_host.engine_host_running = false;
    show_message("Unable to initialize.", MB_ICONERROR);
    return false;
}

// Does not test engine_host_running, so it runs in full on each call, whether made directly or
// through the error hook.
void shutdown_engine_host() {
    unload_named_distribution_library();
    unload_user_function_libraries();
    engine_host.engine_host_running = false;
}

}  // namespace jov
