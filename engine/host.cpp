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
#include "engine/distribution_library.h"
#include "engine/evaluate.h"
#include "engine/named_distributions.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/user_library_engine.h"
#include "engine/value_symbols.h"
#include "lang/code.h"
#include "lang/driver.h"
#include "lang/run_context.h"
#include "lang/user_library.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace jov {

FileKindPath file_kind_paths[kFileKindCount];
EngineHostSettings engine_host_settings;
int mac_compatibility_mode = 0;
bool engine_host_running = false;

const char kReleaseText[] = "Release 0.1";

namespace {

constexpr const char* kDefaultExtensions[kFileKindCount] = {
    ".wk1", ".jov", ".txt", ".jov", ".dst", ".csv", ".dll", ".inf", ".cyc", ".cut", ".xls"};

constexpr int kMinLineWidth = 1;
constexpr int kMaxLineWidth = 20;
constexpr int kDefaultDrawUndoLevels = 30;

// Cuts a profile list at its commas. Empty text gives no entries; text without a comma is one
// entry. Entries keep their bytes.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> entries;
    if (text.empty()) return entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        entries.push_back(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return entries;
}

bool none_empty(const std::vector<std::string>& entries) {
    return std::none_of(entries.begin(), entries.end(),
                        [](const std::string& e) { return e.empty(); });
}

std::string join_lines(const std::vector<std::string>& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += "\r\n";
        out += entries[i];
    }
    return out;
}

std::string nul_list(std::initializer_list<std::string_view> entries) {
    std::string out;
    for (std::string_view e : entries) {
        out.append(e);
        out.push_back('\0');
    }
    return out;
}

void write_default_extensions() {
    for (int k = 0; k < kFileKindCount; ++k) {
        FileKindPath& entry = file_kind_paths[k];
        std::memset(entry.extension, 0, sizeof entry.extension);
        std::memcpy(entry.extension, kDefaultExtensions[k], std::strlen(kDefaultExtensions[k]));
    }
}

// The error path's clean-up of a failed run, after the compiler has flushed the dependent
// sets: the states the events had at the error go to the session log, as a command program
// that sets them again. A compile error that the compile driver reports itself at the editor
// leaves them out. Restoring a suspended spreadsheet and clearing the main model's results
// belong to the spreadsheet link and the result documents.
void clean_up_failed_run() {
    if (current_run_context && error_state.compile_error_mode != 1)
        log_event_states(*current_run_context);
}

// The parts of the compiler and the engine that call each other through hooks, installed once
// per process; the compiler first, since the engine chains onto its reset steps.
void install_engine_parts() {
    static bool installed = false;
    if (installed) return;
    install_compiler();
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
    compiler_services.clean_up_run = clean_up_failed_run;
    installed = true;
}

void load_distribution_library() {
    std::string path = find_named_distribution_library();
    // Nothing found: the loader refuses the bare name and reports it as missing.
    if (path.empty()) path = kNamedDistributionLibraryFile;
    load_named_distribution_library(path);
}

}  // namespace

void apply_profile_defaults(const EngineHostProfile& p) {
    EngineHostSettings s;
    s.infl_type_defaults = p.infl_type_defaults;
    s.excel_lookup_setting = p.excel_lookup;
    s.case_sensitive_setting = p.ignore_case == 0 ? 1 : 0;
    s.parallel_recorder_path_set = p.path_parallel_endpt_recdr.empty() ? 0 : 1;
    s.print_line_width = std::clamp(p.line_width, kMinLineWidth, kMaxLineWidth) * 0.01;
    s.fix_excel_macro_names = p.fix_excel_macro_names;
    s.tips_enabled = p.tips;
    s.ft_on_new = p.ft_on_new == 2 ? 1 : p.ft_on_new;

    const std::vector<std::string> decision = split_commas(p.default_dec_ctrl_states);
    if (decision.size() >= 2 && none_empty(decision)) {
        s.default_decision_states_set = true;
        s.default_decision_states = join_lines(decision);
    }
    const std::vector<std::string> chance = split_commas(p.default_chance_states);
    if (chance.size() == 2 || chance.size() == 3) {
        s.default_chance_state_count = static_cast<int>(chance.size());
        if (none_empty(chance)) {
            s.default_chance_states_set = true;
            s.default_chance_states = join_lines(chance);
        }
    }
    const std::vector<std::string> probabilities = split_commas(p.default_probabilities);
    if (static_cast<int>(probabilities.size()) == s.default_chance_state_count &&
        none_empty(probabilities)) {
        for (const std::string& e : probabilities) {
            s.default_probabilities += e;
            s.default_probabilities.push_back('\0');
        }
    } else if (s.default_chance_state_count == 3) {
        s.default_probabilities = nul_list({".3", ".4", ".3"});
    } else if (s.default_chance_state_count == 2) {
        s.default_probabilities = nul_list({".5", ".5"});
    }
    s.draw_undo_levels = p.draw_undo_levels == 0 ? kDefaultDrawUndoLevels : p.draw_undo_levels;
    s.edit_undo_levels = p.edit_undo_levels;

    engine_host_settings = std::move(s);
    excel_lookup = engine_host_settings.excel_lookup_setting;
    strings_case_sensitive = engine_host_settings.case_sensitive_setting;
}

bool read_profile_defaults() {
    apply_profile_defaults(read_engine_host_profile());
    return true;
}

std::string find_named_distribution_library() {
    std::string named = host().named_distribution_library_path();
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
    line += __DATE__;
    line += " ";
    line += __TIME__;
    line += " (64-bit)";
    if (mac_compatibility_mode) line += " (Mac compatibility mode)\r\n";
    line += "\r\n";
    session_log_write(line);
}

std::string start_up_line(const std::tm& t, bool plain) {
    std::string line = "\r\n";
    if (plain) return line;
    char stamp[64];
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
        set_error_hook(ErrorHook::ShutdownEngineHost, [] { shutdown_engine_host(); });
        engine_host_running = true;
        return true;
    } catch (const JovError&) {
    }
    unload_named_distribution_library();
    engine_host_running = false;
    try {
        raise_error_box("Unable to initialize.");
    } catch (const JovError&) {
    }
    return false;
}

void shutdown_engine_host() {
    unload_named_distribution_library();
    unload_user_function_libraries();
    engine_host_running = false;
}

}  // namespace jov
