/*
 * Holds the rules behind the options pages as plain functions on records, with no dialog code. The
 * Check functions return the first failure as a message and a control id to focus, or a default
 * PageCheck when all is well. The functions that build ProfileWrites only collect keys and values;
 * ApplyProfileWrites is the one place that writes them to the profile. CheckGeneralPage also
 * corrects its record, so it has to run before GeneralProfileWrites, which relies on the closed-up
 * names and state_count.
 */
#include "app/ui/options/options_pages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/profile.h"

namespace jov {

namespace {

// A ProfileWrite with `number` set is written as an integer. The text form below leaves it empty,
// which is how ApplyProfileWrites tells the two apart.
ProfileWrite number(const char* key, int value) { return {key, value, {}}; }
ProfileWrite text(const char* key, std::string value) { return {key, std::nullopt, std::move(value)}; }

// Output is cut at 127 characters plus the terminator, so this suits the short messages and
// examples here, not texts of free length.
std::string format(const char* fmt, auto... args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// The framework's range check of an integer field.
std::optional<PageCheck> range(int value, int low, int high, int focus) {
    // Both limits are allowed values. An empty result means the field passed.
    if (value >= low && value <= high) return std::nullopt;
    return PageCheck{false, format("Please enter an integer between %d and %d.", low, high), focus};
}

std::optional<PageCheck> length(const std::string& s, int focus) {
    constexpr size_t kMax = 250;
    if (s.size() <= kMax) return std::nullopt;
    return PageCheck{false, format("Please enter no more than %d characters.", static_cast<int>(kMax)), focus};
}

// Spaces and tabs at the end stay. A text of nothing but blanks becomes empty, so the tests for
// empty names treat it as missing.
void trim_leading(std::string& s) {
    size_t i = s.find_first_not_of(" \t");
    s.erase(0, i == std::string::npos ? s.size() : i);
}

// A probability as the page reads it: the leading number of the text, 0 when there is none.
double probability(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

}  // namespace

// A failed write does not stop the later ones, and the error returned is the first one met. An
// empty list returns 0.
int ApplyProfileWrites(const ProfileWrites& writes) {
    int first_error = 0;
    for (const auto& w : writes) {
        int rc = w.number ? profile_put_int(w.key, *w.number) : profile_put_string(w.key, w.text);
        if (rc != 0 && first_error == 0) first_error = rc;
    }
    return first_error;
}

// The record is edited in place as the checks go on, so a failure in the later checks can return
// with names already trimmed or moved.
PageCheck CheckGeneralPage(GeneralPage& p, int zero_equivalent) {
    // Taking the values in: the field checks, in the order of the page.
    for (auto check : {range(p.log_lines, 100, 10000, kGeneralLogLines),
                       range(p.log_clear, 10, 1000, kGeneralLogClear),
                       range(p.draw_undo, 1, 100, kGeneralDrawUndo),
                       range(p.edit_undo, 0, 1000, kGeneralEditUndo), length(p.low, 1010),
                       length(p.low_p, 1015), length(p.middle, 1011), length(p.middle_p, 1017),
                       length(p.high, 1013), length(p.high_p, 1019),
                       length(p.first_alternative, 1021), length(p.second_alternative, 1023)})
        if (check) return *check;

    for (std::string* s : {&p.low, &p.middle, &p.high, &p.first_alternative, &p.second_alternative})
        trim_leading(*s);

    // Each empty() adds 0 or 1. Past this test at most one of the three names is missing, which
    // the shifting below depends on.
    int empty_names = p.low.empty() + p.middle.empty() + p.high.empty();
    if (empty_names >= 2)
        return {false, "At least two default chance states must be specified.", kGeneralLowName};
    if (p.first_alternative.empty() && p.second_alternative.empty())
        return {false, "Two default decision alternatives must be specified.", kGeneralFirstAlternative};

    // Both flags are taken before any move, because copying the middle state into low changes what
    // empty() would say.
    const bool low_was_empty = p.low.empty();
    const bool middle_was_empty = p.middle.empty();
    if (low_was_empty) {
        p.low = p.middle;
        p.low_p = p.middle_p;
    }
    // Closes the gap by moving high down. With names "", "Yes", "No", low becomes "Yes", middle
    // becomes "No", high is cleared and state_count is 2. The probabilities move with their names.
    if (low_was_empty || middle_was_empty) {
        p.middle = p.high;
        p.middle_p = p.high_p;
        p.high.clear();
        p.high_p.clear();
        p.state_count = 2;
    } else {
        p.state_count = p.high.empty() ? 2 : 3;
    }

    if (p.low_p.empty())
        return {false, "A default probability must be specified for the low state.", kGeneralLowProbability};
    if (!p.high.empty() && p.middle_p.empty())
        return {false,
                "A default probability must be specified for the middle state when a high state is specified.",
                kGeneralMiddleProbability};
    // A probability typed for a high state that has no name is dropped, so hi reads as 0 below and
    // cannot fail the range test.
    if (p.high.empty()) p.high_p.clear();

    const double lo = probability(p.low_p);
    const double mid = probability(p.middle_p);
    const double hi = probability(p.high_p);
    // With zero_equivalent 6 the sum may differ from 1 by up to 0.000001, which allows for
    // rounding in decimal fractions.
    const double threshold = std::pow(10.0, -zero_equivalent);
    bool good = lo >= 0 && lo <= 1 && mid >= 0 && mid <= 1 && hi >= 0 && hi <= 1;
    // The sum is tested when the last state's probability is above 0. With three states, 0.2, 0.3
    // and 0.5 pass and 0.2, 0.3 and 0.4 fail, while a blank or zero last value skips the test.
    if (good && p.state_count == 3 && hi > 0) good = std::fabs(lo + mid + hi - 1) <= threshold;
    if (good && p.state_count == 2 && mid > 0) good = std::fabs(lo + mid - 1) <= threshold;
    if (!good)
        return {false, "The default probabilities must each be in the range 0 to 1 and must sum to 1.",
                p.state_count == 3 ? kGeneralHighProbability : kGeneralMiddleProbability};

    // One clearing cannot remove more lines than the log may hold: a limit of 100 with a clearing
    // count of 500 lowers the count to 100.
    if (p.log_clear > p.log_lines) p.log_clear = p.log_lines;
    return {};
}

ProfileWrites GeneralProfileWrites(const GeneralPage& p) {
    static const int pane_values[] = {1, 2, 0};  // influence diagram, decision tree, neither
    // The page's choice is an index into the stored codes, so choice 0 is written as 1 and choice
    // 2 as 0. An index outside the table is also written as 0.
    int pane = p.maximize_pane >= 0 && p.maximize_pane <= 2 ? pane_values[p.maximize_pane] : 0;
    std::string states = p.low + "," + p.middle;
    std::string probabilities = p.low_p + "," + p.middle_p;
    // state_count comes from CheckGeneralPage. For 3 the high state joins both lists, which keeps
    // names and probabilities in the same order and number.
    if (p.state_count == 3) {
        states += "," + p.high;
        probabilities += "," + p.high_p;
    }
    return {
        number("MainFrameRestorePos", p.restore_window ? 1 : 0),
        number("MaximizePane", pane),
        number("DrawUndoLevels", p.draw_undo),
        number("EditUndoLevels", p.edit_undo),
        text("DefaultChanceStates", states),
        text("DefaultProbabilities", probabilities),
        text("DefaultDecCtrlStates", p.first_alternative + "," + p.second_alternative),
    };
}

PageCheck CheckOutputsPage(const OutputsPage& p) {
    // The braced list evaluates all the checks first; the loop then reports the earliest failure
    // in the order written.
    for (auto check : {range(p.decimal_places, 0, 12, kOutputsDecimals), range(p.scaling, 0, 12, kOutputsScaling),
                       range(p.zero_equivalent, 1, 200, kOutputsZero),
                       range(p.probability_places, 0, 12, kOutputsProbabilityPlaces)})
        if (check) return *check;
    return {};
}

// A scaling of 3 gives "display 1000.0 as 1.0".
std::string ScalingExample(int scaling) {
    return format("display %.1lf as %.1lf", std::pow(10.0, scaling), 1.0);
}

// The * takes the number of decimals from `places`, so 2 gives "e.g., 123.46".
std::string DecimalsExample(int places) { return format("e.g., %.*lf", places, 123.456789); }

// Both forms show the same probability: one place as a percentage gives "12.5%", three places as a
// fraction give "0.125".
std::string ProbabilityExample(int places, bool as_percent) {
    return as_percent ? format("e.g., %.*lf%%", places, 12.5) : format("e.g., %.*lf", places, 0.125);
}

// The factor 0.99 puts the sample just under the threshold: 2 gives "display 0.0099 as 0".
std::string ZeroExample(int zero_equivalent) {
    return format("display %lg as 0", 0.99 * std::pow(10.0, -zero_equivalent));
}

ProfileWrites WorkspaceProfileWrites(int fault_tree_on_new, int stored) {
    if (fault_tree_on_new == stored) return {};
    return {number("FTOnNew", fault_tree_on_new)};
}

// The focus ids are those of the fields in layout_settings.h, which the page turns into control
// names.
PageCheck CheckLayoutPage(const LayoutPage& p) {
    if (auto c = range(p.grid_size, 1, 10, 62351)) return *c;
    if (p.target == LayoutPage::For::FaultTree) return {};  // the other rows are hidden
    if (auto c = range(p.tree_grid_size, 1, 10, 62352)) return *c;
    if (auto c = range(p.tab_size, 1, 16, 63273)) return *c;
    return {};
}

ProfileWrites LayoutDefaults(const LayoutPage& p) {
    if (!p.save_defaults) return {};
    const bool fault_tree = p.target == LayoutPage::For::FaultTree;
    // Grid and snap together give 3, and a model with equal node sizes adds 4 for 7. StoreLayout
    // and run_layout_settings use the same bits.
    int flags = (p.show_grid ? 1 : 0) + (p.snap ? 2 : 0);
    if (p.target == LayoutPage::For::Model && p.same_size) flags += 4;
    return {
        number(fault_tree ? "FTVisFlags" : "InflVisFlags", flags),
        number(fault_tree ? "FTGridSize" : "InflGridSize", p.grid_size),
        number("TreeVisFlags", (p.tree_show_grid ? 1 : 0) + (p.tree_snap ? 2 : 0)),
        number("TreeGridSize", p.tree_grid_size),
        number("TabSize", p.tab_size),
    };
}

ModelLayout StoreLayout(const LayoutPage& p, const ModelLayout& before, bool& changed) {
    ModelLayout after = before;
    // Clears the three bits the page owns and keeps the others. For example, 13 with just snap
    // chosen becomes (13 & ~7) | 2 = 10.
    after.influence_flags = (before.influence_flags & ~7) | (p.show_grid ? 1 : 0) | (p.snap ? 2 : 0) |
                            (p.same_size ? 4 : 0);
    after.tree_flags = (before.tree_flags & ~3) | (p.tree_show_grid ? 1 : 0) | (p.tree_snap ? 2 : 0);
    after.influence_grid = p.grid_size;
    after.tree_grid = p.tree_grid_size;
    // Accepting the page without edits gives false here, which lets the caller leave the nodes
    // where they are.
    changed = after.influence_flags != before.influence_flags || after.tree_flags != before.tree_flags ||
              after.influence_grid != before.influence_grid || after.tree_grid != before.tree_grid;
    return after;
}

int TreeDependencyChecking(const TreePage& p) {
    // With the first box off, the linked events box has no effect on the result.
    if (!p.use_default_states) return 0;
    return p.check_linked_events ? 1 : 2;
}

ProfileWrites TreeDefaults(const TreePage& p) {
    if (!p.save_defaults) return {};
    ProfileWrites w;
    // The two values in this block are left untouched in the profile when there is no model.
    if (p.has_model) {
        w.push_back(number("AdvancedFlags", p.by_branch_utility ? 4 : 0));
        w.push_back(number("TreeInitGrouping", p.grouping));
    }
    w.push_back(number("TreeDependencyChecking", TreeDependencyChecking(p)));
    w.push_back(number("AllowEventAlreadyActive", p.allow_already_active ? 1 : 0));
    w.push_back(text("AlreadyActivePenalty", format("%lg", p.penalty)));
    return w;
}

ProfileWrites LinksDefaults(const LinksPage& p) {
    if (!p.save_defaults) return {};
    ProfileWrites w = {
        number("DDETimeOut", p.time_out_seconds),
        number("ResetXLValues", p.reset_after_run ? 1 : 0),
        number("DisableXLScreenUpdating", p.disable_screen_updating ? 1 : 0),
        number("OpenXLWBReadOnly", p.read_only ? 1 : 0),
        number("IgnoreUnsuppDataTypes", p.ignore_unsupported ? 1 : 0),
    };
    // The table name setting is written only if the page has its database row; otherwise the
    // stored value stays.
    if (p.database_row) w.push_back(number("AppendTableName", p.append_table_name ? 1 : 0));
    return w;
}

ProfileWrites RunFolderWrites(const std::string& folder, const std::string& stored) {
    // An empty folder with a stored one still produces a write, whose empty text replaces the old
    // path. A folder that is not empty is written even if it equals the stored one.
    if (folder.empty() && stored.empty()) return {};
    return {text("PathParallelEndptRecdr", folder)};
}

}  // namespace jov
