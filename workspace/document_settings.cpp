/*
 * Builds the documents' defaults from the profile, checking the comma lists for new nodes and
 * copying most plain numbers through. The lists are cut into entries, judged as a whole, and
 * joined again in the form the settings keep: names by line breaks, probabilities with a NUL after
 * each. The chance names come before the probabilities because their number decides how many
 * probabilities are accepted.
 */
#include "workspace/document_settings.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "workspace/text_editor.h"

namespace jov {

DocumentSettings document_settings;

namespace {

constexpr int kDefaultDrawUndoLevels = 30;

// Cuts a profile list at its commas. Empty text gives no entries; text without a comma is one
// entry. Entries keep their bytes.
std::vector<std::string> split_commas(const std::string& text) {
    // A trailing or doubled comma yields an empty entry, so "a," becomes "a" and "", which
    // none_empty then turns down.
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

// An empty list passes too, so callers check the number of entries as well.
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

// The terminator follows the last entry as well: .5 and .5 take six bytes, the same layout the
// profile's own entries get.
std::string nul_list(std::initializer_list<std::string_view> entries) {
    std::string out;
    for (std::string_view e : entries) {
        out.append(e);
        out.push_back('\0');
    }
    return out;
}

}  // namespace

DocumentSettings document_settings_from(const ProfileSettings& p) {
    DocumentSettings s;
    s.ft_on_new = p.ft_on_new == 2 ? 1 : p.ft_on_new;

    const std::vector<std::string> decision = split_commas(p.default_dec_ctrl_states);
    if (decision.size() >= 2 && none_empty(decision)) {
        s.default_decision_states_set = true;
        s.default_decision_states = join_lines(decision);
    }
    const std::vector<std::string> chance = split_commas(p.default_chance_states);
    if (chance.size() == 2 || chance.size() == 3) {
        // The count is taken even when a name is blank: "a,,b" sets three states but leaves the
        // names unset.
        s.default_chance_state_count = static_cast<int>(chance.size());
        if (none_empty(chance)) {
            s.default_chance_states_set = true;
            s.default_chance_states = join_lines(chance);
        }
    }
    const std::vector<std::string> probabilities = split_commas(p.default_probabilities);
    // Without a usable list of chance names the count is still 3, so ".2,.8" alone is passed over
    // and .3, .4, .3 are used.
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
    // Zero, negative and overlong sizes are replaced by the default, not moved to the nearest
    // limit.
    s.tab_size = p.tab_size > 0 && p.tab_size <= kMaxLineColumns ? p.tab_size : kDefaultEditorTabSize;
    s.tree_dependency_checking = p.tree_dependency_checking;
    s.advanced_flags = p.advanced_flags;
    s.warn_rainbow_limits = p.warn_rainbow_limits != 0;
    s.link_timeout_s = p.dde_timeout;
    s.reset_sheet_values = p.reset_xl_values;
    s.disable_sheet_screen_updating = p.disable_xl_screen_updating;
    s.open_workbooks_read_only = p.open_xl_wb_read_only;
    s.infl_vis_flags = p.infl_vis_flags;
    s.tree_vis_flags = p.tree_vis_flags;
    s.infl_grid_size = p.infl_grid_size;
    s.tree_grid_size = p.tree_grid_size;
    s.tree_init_grouping = p.tree_init_grouping;
    s.append_table_name = p.append_table_name;
    s.ft_vis_flags = p.ft_vis_flags;
    s.ft_grid_size = p.ft_grid_size;
    return s;
}

}  // namespace jov
