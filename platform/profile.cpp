/*
 * Looks up and rewrites settings in INI text held in memory. A read loads the whole file, scans it
 * line by line for the section and then the key, and falls back to the caller's default when
 * nothing usable is found. A write goes through put_value, which rebuilds the text with one entry
 * replaced or added and hands it to write_file_atomic. Both sides share the same line, header and
 * key parsing, so the entry a write replaces is the one a read would return.
 */
#include "platform/profile.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace jov {

namespace {

// A '\r' counts as a blank because split_lines leaves one on a last line that has no '\n'.
constexpr std::string_view kBlanks = " \t\r";

// The largest profile read: a few hundred short settings need a small part of it.
constexpr std::uint64_t kMaxProfileSize = std::uint64_t{4} << 20;

std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    // Text of blanks only ends here; passing npos on to substr would throw.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Folds A to Z only, whatever the locale, so bytes outside ASCII must match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The file as lines (line ends removed), the last line kept even without a line end.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into the given text, which must stay alive and unchanged while they are
    // used. Empty text gives no lines, "a\n" gives one and "a\n\nb" gives three.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

// "[name]" gives name; any other line gives nothing.
std::optional<std::string_view> section_header(std::string_view line) {
    line = trim(line);
    // The size test comes first because front() and back() need a non-empty view. "[]" passes and
    // gives an empty name.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return trim(line.substr(1, line.size() - 2));
}

// "key = value" gives the trimmed key and value; comments and other lines give nothing.
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view line) {
    const std::string_view content = trim(line);
    if (content.empty() || content.front() == ';' || content.front() == '#') return std::nullopt;
    // The first '=' splits the line, so a value may hold more of them: "A=b=c" gives the key "A"
    // and the value "b=c".
    const std::size_t eq = content.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::make_pair(trim(content.substr(0, eq)), trim(content.substr(eq + 1)));
}

// The profile's text; empty when it cannot be read.
std::string read_profile_text() {
    std::string text;
    if (read_whole_file(profile_path(), text, kMaxProfileSize) != 0) text.clear();
    return text;
}

// The first matching key wins. A section that appears several times is searched in each of its
// places, because a later header can switch in_section on again. A key with nothing after its '='
// is found and gives an empty string, unlike a missing key, which gives nothing.
std::optional<std::string> find_value(std::string_view text, std::string_view key) {
    bool in_section = false;
    for (std::string_view line : split_lines(text)) {
        if (auto name = section_header(line)) {
            in_section = equal_ignoring_case(*name, kProfileSection);
            continue;
        }
        if (!in_section) continue;
        if (auto kv = key_value(line); kv && equal_ignoring_case(kv->first, key)) {
            return std::string(kv->second);
        }
    }
    return std::nullopt;
}

bool acceptable_text(std::string_view text) {
    // The length 3 is given explicitly because a view built from the literal alone would stop at
    // the NUL and leave it out of the search.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Refuses keys that would not read back as the same key. A leading '[' is refused because the key
// "[a" with the value "b]" would make the line "[a=b]", which section_header takes for a header.
bool acceptable_key(std::string_view key) {
    return !key.empty() && key == trim(key) && key.front() != '[' && key.front() != ';' &&
           key.front() != '#' && key.find('=') == std::string_view::npos && acceptable_text(key);
}

int put_value(std::string_view key, std::string_view value) {
    // Values are read back trimmed, so blanks at either end could not survive a round trip.
    if (!acceptable_key(key) || !acceptable_text(value) || value != trim(value)) return EINVAL;
    const std::string path = profile_path();
    std::string old_text;
    const int read_error = read_whole_file(path, old_text, kMaxProfileSize);
    // A missing file counts as an empty profile. Any other failure, such as a file over
    // kMaxProfileSize, must end the call here, or the write below would replace the existing
    // settings with this one entry.
    if (read_error != 0 && read_error != ENOENT) return read_error;

    std::string entry(key);
    entry += '=';
    entry += value;

    // These lines are views into old_text, so old_text must not change until the loop has copied
    // them into `out`.
    std::vector<std::string_view> lines = split_lines(old_text);
    std::string new_text;
    bool in_section = false;
    bool written = false;
    std::size_t section_end = std::string::npos;  // where to add the key in our section
    std::vector<std::string> out;
    out.reserve(lines.size() + 2);
    for (std::string_view line : lines) {
        if (auto name = section_header(line)) {
            // Taken before the header is added, so the index is just past the section's last line.
            // If the section appears more than once, the last one without the key so far sets the
            // position.
            if (in_section && !written) section_end = out.size();
            in_section = equal_ignoring_case(*name, kProfileSection);
            out.emplace_back(line);
            continue;
        }
        if (in_section) {
            if (auto kv = key_value(line); kv && equal_ignoring_case(kv->first, key)) {
                if (!written) out.push_back(entry);
                written = true;  // later duplicates of the key are dropped
                continue;
            }
        }
        out.emplace_back(line);
    }
    // The section may run to the end of the file, with no following header to mark where it stops.
    if (in_section && !written) section_end = out.size();
    if (!written) {
        if (section_end == std::string::npos) {
            // Sets the new section off with an empty line, unless the file is empty or already
            // ends in a blank one.
            if (!out.empty() && !trim(out.back()).empty()) out.emplace_back();
            out.push_back(std::string("[") + kProfileSection + "]");
            out.push_back(entry);
        } else {
            // Put the key after the section's last non-blank line.
            std::size_t at = section_end;
            while (at > 0 && trim(out[at - 1]).empty()) --at;
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), entry);
        }
    }
    for (const std::string& line : out) {
        new_text += line;
        new_text += '\n';
    }

    const std::string folder(path_directory(path));
    // The folder is empty when the profile path has no '/', and the file then goes into the
    // current folder.
    if (!folder.empty() && !directory_exists(folder)) {
        if (const int error = make_directories(folder, 0700); error != 0) return error;
    }
    return write_file_atomic(path, new_text);
}

// A HOME that is unset or not absolute is passed over in favour of the user database, then "/", so
// the result does not hang on the current folder.
std::string home_directory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

int int_value(const std::string& profile_text, std::string_view key, int default_value) {
    const std::optional<std::string> text = find_value(profile_text, key);
    if (!text || text->empty()) return default_value;
    std::string_view digits(*text);
    // from_chars accepts a '-' but no '+', so a '+' is removed by hand. The digit test after it
    // keeps "+-5" from being read as -5.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return default_value;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole value must be used up, so "12abc" gives the default and not 12.
    if (ec != std::errc() || end != digits.data() + digits.size()) return default_value;
    if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) return default_value;
    // Going through 32 unsigned bits wraps the upper half: 4294967295 becomes -1, and a value such
    // as -5 comes back unchanged.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::string string_value(const std::string& profile_text, std::string_view key,
                         std::string_view default_value) {
    std::optional<std::string> text = find_value(profile_text, key);
    return text ? std::move(*text) : std::string(default_value);
}

}  // namespace

std::string profile_path() {
    // A path named here is used as it stands, relative or not, whereas XDG_CONFIG_HOME counts only
    // when it is absolute.
    if (const char* named = std::getenv(kProfileEnvironmentVariable); named != nullptr && *named) {
        return named;
    }
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        config = xdg;
    } else {
        config = path_join(home_directory(), ".config");
    }
    return path_join(path_join(config, "Quorvane"), "Jov.ini");
}

int profile_get_int(std::string_view key, int default_value) {
    return int_value(read_profile_text(), key, default_value);
}

std::string profile_get_string(std::string_view key, std::string_view default_value) {
    return string_value(read_profile_text(), key, default_value);
}

int profile_put_int(std::string_view key, int value) {
    return put_value(key, std::to_string(value));
}

int profile_put_string(std::string_view key, std::string_view value) {
    return put_value(key, value);
}

// Each entry sets exactly one of the two member pointers, and read_profile_settings relies on it:
// when int_field is null it uses text_field without a test.
const ProfileSettingsKey profile_settings_keys[] = {
    {"InflTypeDefaults", &ProfileSettings::infl_type_defaults, nullptr},
    {"ExcelLookup", &ProfileSettings::excel_lookup, nullptr},
    {"IgnoreCase", &ProfileSettings::ignore_case, nullptr},
    {"PathParallelEndptRecdr", nullptr, &ProfileSettings::path_parallel_endpt_recdr},
    {"LineWidth", &ProfileSettings::line_width, nullptr},
    {"FixExcelMacroNames", &ProfileSettings::fix_excel_macro_names, nullptr},
    {"Tips", &ProfileSettings::tips, nullptr},
    {"HideNavigator", &ProfileSettings::hide_navigator, nullptr},
    {"MaximizePane", &ProfileSettings::maximize_pane, nullptr},
    {"OLERetries", &ProfileSettings::ole_retries, nullptr},
    {"DontSetExcelRecalc", &ProfileSettings::dont_set_excel_recalc, nullptr},
    {"ProjMgrWidth", &ProfileSettings::proj_mgr_width, nullptr},
    {"MaxEndptDisplay", &ProfileSettings::max_endpt_display, nullptr},
    {"Margins", nullptr, &ProfileSettings::margins},
    {"MainFrameTop", &ProfileSettings::main_frame_top, nullptr},
    {"MainFrameBottom", &ProfileSettings::main_frame_bottom, nullptr},
    {"MainFrameRight", &ProfileSettings::main_frame_right, nullptr},
    {"MainFrameLeft", &ProfileSettings::main_frame_left, nullptr},
    {"MainFrameMax", &ProfileSettings::main_frame_max, nullptr},
    {"MainFrameRestorePos", &ProfileSettings::main_frame_restore_pos, nullptr},
    {"CurrentLayout", nullptr, &ProfileSettings::current_layout},
    {"FTOnNew", &ProfileSettings::ft_on_new, nullptr},
    {"DefaultDecCtrlStates", nullptr, &ProfileSettings::default_dec_ctrl_states},
    {"DefaultChanceStates", nullptr, &ProfileSettings::default_chance_states},
    {"DefaultProbabilities", nullptr, &ProfileSettings::default_probabilities},
    {"DrawUndoLevels", &ProfileSettings::draw_undo_levels, nullptr},
    {"EditUndoLevels", &ProfileSettings::edit_undo_levels, nullptr},
    {"TabSize", &ProfileSettings::tab_size, nullptr},
    {"TreeDependencyChecking", &ProfileSettings::tree_dependency_checking, nullptr},
    {"AllowEventAlreadyActive", &ProfileSettings::allow_event_already_active, nullptr},
    {"IgnoreUnsuppDataTypes", &ProfileSettings::ignore_unsupp_data_types, nullptr},
    {"AlreadyActivePenalty", nullptr, &ProfileSettings::already_active_penalty},
    {"LibraryPath", nullptr, &ProfileSettings::library_path},
    {"AdvancedFlags", &ProfileSettings::advanced_flags, nullptr},
    {"WarnRainbowLimits", &ProfileSettings::warn_rainbow_limits, nullptr},
    {"DDETimeOut", &ProfileSettings::dde_timeout, nullptr},
    {"ResetXLValues", &ProfileSettings::reset_xl_values, nullptr},
    {"DisableXLScreenUpdating", &ProfileSettings::disable_xl_screen_updating, nullptr},
    {"OpenXLWBReadOnly", &ProfileSettings::open_xl_wb_read_only, nullptr},
    {"InflVisFlags", &ProfileSettings::infl_vis_flags, nullptr},
    {"TreeVisFlags", &ProfileSettings::tree_vis_flags, nullptr},
    {"InflGridSize", &ProfileSettings::infl_grid_size, nullptr},
    {"TreeGridSize", &ProfileSettings::tree_grid_size, nullptr},
    {"FTVisFlags", &ProfileSettings::ft_vis_flags, nullptr},
    {"FTGridSize", &ProfileSettings::ft_grid_size, nullptr},
    {"TreeInitGrouping", &ProfileSettings::tree_init_grouping, nullptr},
    {"AppendTableName", &ProfileSettings::append_table_name, nullptr},
};
// Computed from the array, so a new entry needs no count changed by hand.
const std::size_t profile_settings_key_count = std::size(profile_settings_keys);

ProfileSettings read_profile_settings() {
    // One read serves the whole table, so the settings all come from the same state of the file.
    const std::string text = read_profile_text();
    ProfileSettings values;
    for (const ProfileSettingsKey& entry : profile_settings_keys) {
        if (entry.int_field != nullptr) {
            // The field still holds its initial value from ProfileSettings when it is passed as
            // the default, so a missing or unusable entry leaves it as it was.
            values.*entry.int_field = int_value(text, entry.key, values.*entry.int_field);
        } else {
            values.*entry.text_field = string_value(text, entry.key, values.*entry.text_field);
        }
    }
    return values;
}

}  // namespace jov
