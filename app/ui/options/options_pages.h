// What the options pages check and write, without their dialogs: the General page's check when
// it is left, the Outputs page's examples, the Layout page's store into a model, and the
// profile values the pages (or the Options command for them) write. The dialogs fill these
// records from their controls and show what comes back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace jov {

// One profile value to write in the section "Jov": a number or a text.
struct ProfileWrite {
    std::string key;
    std::optional<int> number;
    std::string text;

    bool operator==(const ProfileWrite&) const = default;
};
using ProfileWrites = std::vector<ProfileWrite>;

// Writes `writes` to the profile; the first error number, or 0.
int ApplyProfileWrites(const ProfileWrites& writes);

// Control ids the General page's checks move the focus to.
inline constexpr int kGeneralLowName = 1010;
inline constexpr int kGeneralLowProbability = 1015;
inline constexpr int kGeneralMiddleProbability = 1017;
inline constexpr int kGeneralHighProbability = 1019;
inline constexpr int kGeneralFirstAlternative = 1021;
inline constexpr int kGeneralLogLines = 63034;
inline constexpr int kGeneralLogClear = 63035;
inline constexpr int kGeneralDrawUndo = 1008;
inline constexpr int kGeneralEditUndo = 1009;

struct GeneralPage {
    bool restore_window = true;
    bool coloured_arrowheads = false;
    int maximize_pane = 2;  // 0 influence diagram, 1 decision tree, 2 neither
    int log_lines = 1000;   // 100 to 10000
    int log_clear = 100;    // 10 to 1000
    int draw_undo = 1;      // 1 to 100
    int edit_undo = 0;      // 0 to 1000
    std::string low, middle, high;  // default chance states
    std::string low_p, middle_p, high_p;
    std::string first_alternative, second_alternative;
    bool auto_add_nodes = false;
    int rename_replace = 2;  // 1 replace, 0 don't, 2 prompt
    int state_count = -1;    // 2 or 3 once the page was left; -1 before
};

// The outcome of leaving a page: ok, or the warning to show and the control to focus.
struct PageCheck {
    bool ok = true;
    std::string message;
    int focus = 0;
};

// Checks the General page as it is left, correcting it in place (names trimmed, gaps among
// the outcome names closed, a clearing count above the line limit lowered). `zero_equivalent`
// is the workspace's setting: probabilities must sum to 1 within 10^-zero_equivalent.
PageCheck CheckGeneralPage(GeneralPage& page, int zero_equivalent);

// The profile values the Options command writes for the General page.
ProfileWrites GeneralProfileWrites(const GeneralPage& page);

// The Outputs page's number settings.
struct OutputsPage {
    int decimal_places = 0;       // 0 to 12
    int scaling = 0;              // 0 to 12
    int zero_equivalent = 1;      // 1 to 200
    bool as_percent = false;
    int probability_places = 0;   // 0 to 12
    bool simple_metafiles = false;
};
// Control ids of the Outputs page's fields.
inline constexpr int kOutputsDecimals = 1024;
inline constexpr int kOutputsScaling = 1026;
inline constexpr int kOutputsZero = 1027;
inline constexpr int kOutputsProbabilityPlaces = 1025;
PageCheck CheckOutputsPage(const OutputsPage& page);

// The Outputs page's examples.
std::string ScalingExample(int scaling);
std::string DecimalsExample(int places);
std::string ProbabilityExample(int places, bool as_percent);
std::string ZeroExample(int zero_equivalent);
// The probability decimal places after the percentage box is clicked (now `as_percent`).
inline int ProbabilityPlacesAfterToggle(bool as_percent) { return as_percent ? 0 : 2; }

// The Workspace page's "FTOnNew" (0 model, 1 fault tree), written only when it changed.
ProfileWrites WorkspaceProfileWrites(int fault_tree_on_new, int stored);

// The Layout page.
struct LayoutPage {
    enum class For { Model, FaultTree, Program } target = For::Model;
    bool show_grid = false;
    int grid_size = 3;  // 1 to 10
    bool snap = false;
    bool same_size = false;
    bool tree_show_grid = false;
    int tree_grid_size = 1;  // 1 to 10
    bool tree_snap = false;
    int tab_size = 3;  // 1 to 16
    bool save_defaults = false;
};
PageCheck CheckLayoutPage(const LayoutPage& page);
ProfileWrites LayoutDefaults(const LayoutPage& page);

// A model's layout words as the Layout page stores them; `changed` when any differs.
struct ModelLayout {
    int influence_flags = 0;
    int influence_grid = 3;
    int tree_flags = 0;
    int tree_grid = 1;
};
ModelLayout StoreLayout(const LayoutPage& page, const ModelLayout& before, bool& changed);

// The Decision Tree page's defaults.
struct TreePage {
    bool has_model = true;
    bool use_default_states = false;  // 62595
    bool check_linked_events = false;  // 62602
    bool allow_already_active = false;
    double penalty = 0;
    int grouping = -1;
    bool by_branch_utility = false;  // 62080
    bool save_defaults = false;
};
// The documents' encoding of the two dependency boxes: 0 off, 1 with the check, 2 without.
int TreeDependencyChecking(const TreePage& page);
ProfileWrites TreeDefaults(const TreePage& page);

// The Links page's defaults.
struct LinksPage {
    int time_out_seconds = 0;
    bool reset_after_run = true;
    bool disable_screen_updating = false;
    bool ignore_unsupported = false;
    bool read_only = false;
    bool append_table_name = false;
    bool database_row = true;
    bool save_defaults = false;
};
ProfileWrites LinksDefaults(const LinksPage& page);

// The Run page's working folder for parallel recording: written when it is not empty or when
// the profile holds a non-empty one (so that it can be cleared).
ProfileWrites RunFolderWrites(const std::string& folder, const std::string& stored);

}  // namespace jov
