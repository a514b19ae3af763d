// The documents' defaults from the profile: what a new workspace opens with, the states and
// probabilities of new decision and chance nodes, and the undo depths of the drawing and text
// documents. Made from the settings value the engine host reads once at start-up
// (engine_host.profile_settings).
#pragma once

#include <string>

namespace jov {

struct ProfileSettings;

struct DocumentSettings {
    int ft_on_new = 0;  // "FTOnNew"; 2 is stored as 1
    bool default_decision_states_set = false;
    std::string default_decision_states;  // names joined by "\r\n"
    int default_chance_state_count = 3;
    bool default_chance_states_set = false;
    std::string default_chance_states;  // names joined by "\r\n"
    std::string default_probabilities;  // entries, each followed by a NUL; empty: none
    int draw_undo_levels = 30;          // 0 is taken as 30
    int edit_undo_levels = 100;
    int tab_size = 3;  // of every new program editor: 1 .. the line's column limit
    // Dependency checking of every new program's run options: 0 off, 1 on with the check that
    // linked events are in the tree, 2 on without it.
    int tree_dependency_checking = 0;
    // What every new input document takes for its spreadsheet links and warnings, and the
    // advanced flags of documents and of the workspace (as stored; each clears its own bits).
    int advanced_flags = 0;
    bool warn_rainbow_limits = true;
    int link_timeout_s = 20;
    int reset_sheet_values = 1;
    int disable_sheet_screen_updating = 0;
    int open_workbooks_read_only = 0;
    // What every new model takes for its drawings: visibility options, grid sizes, the tree's
    // initial grouping and whether table names are appended to generated text.
    int infl_vis_flags = 1;
    int tree_vis_flags = 1;
    int infl_grid_size = 3;
    int tree_grid_size = 3;
    int tree_init_grouping = 0;
    int append_table_name = 0;
    // What every new fault tree takes: its visibility options (1 grid shown, 2 snap to grid)
    // and its grid size.
    int ft_vis_flags = 3;
    int ft_grid_size = 3;
};

// The documents' defaults for the profile's values: "FTOnNew", the comma lists
// "DefaultDecCtrlStates" (two names or more, none empty), "DefaultChanceStates" (two or three
// names; all must be given for the names to count) and "DefaultProbabilities" (one entry per
// chance state, else .3/.4/.3 or .5/.5), "DrawUndoLevels", "EditUndoLevels", "TabSize" (out of
// range: 3), "TreeDependencyChecking", and "AdvancedFlags", "WarnRainbowLimits", "DDETimeOut",
// "ResetXLValues", "DisableXLScreenUpdating", "OpenXLWBReadOnly", "InflVisFlags", "TreeVisFlags",
// "InflGridSize", "TreeGridSize", "TreeInitGrouping", "AppendTableName", "FTVisFlags" and
// "FTGridSize" as they are.
DocumentSettings document_settings_from(const ProfileSettings& profile);

// The defaults in force (owned by workspace/document_settings.cpp); set at start-up.
extern DocumentSettings document_settings;

}  // namespace jov
