// The application's command map as data and its update rules as functions of a plain state
// record: what the ribbon, menus and keys show for each command (enabled, checked) when no
// nearer window serves it, and the small decisions of the run-option commands. No workspace,
// document or widget is touched, so every rule is tested from a hand-built state.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace jov {

// What kind of document a window shows, as the rules tell documents apart.
enum class DocKind { Model, Program, FaultTree, Result, Distribution, Grid, Other };

// One selected decision-tree branch, as the Sticky rule reads it.
struct BranchFacts {
    bool has_parent = true;
    bool parent_is_model_node = true;  // the parent tree node stands for a model node
    bool parent_continuous = false;    // ... which is a continuous chance node
    bool parent_controlled = false;    // the parent tree node stands for a controlled node
    // The marked (chosen) branch node found from the branch, searching controlled nodes too,
    // and the one found without that search: whether one exists and whether it is sticky.
    bool marked_found = false;
    bool marked_sticky = false;
    bool plain_marked_found = false;
    bool plain_marked_sticky = false;
    int sibling_group = 0;  // branches with the same value share a parent (visited together)
};

enum class BranchGrouping { Mixed, Grouped, Asymmetric };

// A document as the rules see it.
struct DocFacts {
    DocKind kind = DocKind::Model;
    int policy_flags = 0;        // model: non-zero for a policy tree or policy summary
    bool command_program = false;
    bool driver_program = false;
    bool library_module = false;  // fault tree loaded as a library module
    bool circuit_diagram = false;
    bool cut_sets = false;          // fault tree showing cut sets
    bool percentile_chart = false;  // distribution document

    // Run options (0 off; init_dec_alts 2 is automatic).
    int risk_profile = 0;
    int init_dec_alts = 0;
    int value_correlations = 0;
    int policy_tree = 0;
    int policy_summary = 0;
    int voic = 0;
    int record_endpoints = 0;

    int objectives = 1;
    int attributes = 1;
    bool portfolio_attributes = false;  // attributes come from the portfolio definition
    bool requires_simulation = false;
    bool endpoints_recorded = false;  // the first run context's endpoint database holds a set
    bool has_tree_root = false;
    bool custom_utility = false;
    bool empty = false;
    bool focus_on_tree = false;  // the focus canvas is the decision tree (else the diagram)
    bool workbook_link = false;  // has a workbook link source
    bool portfolio_models_ok = true;  // the portfolio models accept that workbook
    BranchGrouping grouping = BranchGrouping::Mixed;
    std::optional<BranchFacts> last_branch;
    std::vector<BranchFacts> selected_branches;  // last selected first

    bool IsOrdinaryModel() const { return kind == DocKind::Model && policy_flags == 0; }
};

// The state the update rules read.
struct CommandContext {
    bool has_frame = true;  // false in batch mode: no main frame, ribbon or child windows
    bool workspace_open = false;
    bool workspace_embedded = false;
    std::string data_source;  // the workspace's database settings' data source
    bool run_in_progress = false;
    const DocFacts* main_model = nullptr;  // the workspace's main model
    const DocFacts* active = nullptr;      // the document of the active child window
    std::string recording_folder;
    bool show_tips = false;
    int quantity_index = -1;  // current entry of the risk-profile quantity selector
};

// The run model: the main model while a run is in progress, else the active window's model
// (a model, program or fault tree), else the main model; null when there is none.
const DocFacts* ModelToRun(const CommandContext& context);

struct CommandUpdate {
    bool enabled = true;
    std::optional<bool> checked;  // unset: the rule does not touch the check
};

// The state the application's update rules give `id`; nullopt when they do not cover it.
std::optional<CommandUpdate> UpdateCommand(int id, const CommandContext& context);

// One entry of the application's command map.
struct CommandMapEntry {
    int id = 0;
    bool on_ribbon = false;  // has a control in the ribbon or the File menu
    int rule = 0;            // the update rule 1..24; 0: none; -1: another handler's rule
};
const std::vector<CommandMapEntry>& ApplicationCommandMap();

// The initial-decision-alternatives option after the command: on when it was off, else off
// (so the automatic value turns off).
int ToggledInitDecAlts(int value);

// The Levels selector's position after a toggle of policy tree, policy summary or value of
// information and control (options as they are now); nullopt when it stays.
std::optional<int> LevelsAfterOutputToggle(const DocFacts& options, int entry_count, int current);

}  // namespace jov
