/*
 * Works out, from plain facts about the open documents, whether each command is enabled and
 * whether it carries a check mark. UpdateCommand first settles two documents: the run model,
 * through ModelToRun, for commands that act on a run, and the active document, for commands that
 * edit what is on show. It then switches on the command id, and an update whose second field is
 * nullopt gives no check state at all. ApplicationCommandMap lists the ids with the number of the
 * rule that governs each, matching the U numbers in the switch, so the two must be changed
 * together. The last two functions work out new option values after a toggle.
 */
#include "app/ui/command_rules.h"

namespace jov {

namespace {

// Kinds that can take the main model's place as the run target when active. With another kind in
// front, such as a grid or a result, ModelToRun falls back to the main model.
bool is_runnable_kind(DocKind k) {
    return k == DocKind::Model || k == DocKind::Program || k == DocKind::FaultTree;
}

// Accepts null and answers false for it, so a rule may dereference its document after this test in
// the same && chain.
bool ordinary_model(const DocFacts* d) { return d && d->IsOrdinaryModel(); }

// The Sticky box: enabled and checked from the selected branches of the active model.
CommandUpdate sticky_state(const DocFacts* doc) {
    // Shared answer for every case where the box has no meaning, and also for a selection whose
    // marks turn out to be mixed.
    CommandUpdate off{false, false};
    if (!ordinary_model(doc) || !doc->last_branch) return off;
    const BranchFacts& b = *doc->last_branch;
    if (!b.has_parent || !b.parent_is_model_node || b.parent_continuous) return off;
    // With one selected branch or none, the facts come from last_branch and the selected list is
    // not read. A controlled parent shows the box checked but disabled: parent_controlled gives
    // {false, true} whatever the marks say.
    if (doc->selected_branches.size() <= 1) {
        bool checked = (b.marked_found && b.marked_sticky) || b.parent_controlled;
        bool enabled = !b.parent_controlled && b.marked_found;
        return {enabled, checked};
    }
    // Several branches: each sibling group counts once; stop as soon as the marks are mixed.
    bool all_sticky = true;
    // Both flags start true and each counted group can only clear them. A group whose mark is not
    // found clears both. Example: a sticky group clears all_loose, a loose one after it clears
    // all_sticky, and the result is mixed.
    bool all_loose = true;
    bool seen = false;
    std::vector<int> visited;
    for (const BranchFacts& s : doc->selected_branches) {
        if (!all_sticky && !all_loose) break;
        bool was_visited = false;
        for (int g : visited) was_visited = was_visited || g == s.sibling_group;
        if (was_visited) continue;
        // The first branch met speaks for its whole sibling group. A group without a parent, or
        // with a controlled one, has no say in the flags but is still recorded as visited below.
        if (s.has_parent && !s.parent_controlled) {
            all_sticky = all_sticky && s.plain_marked_found && s.plain_marked_sticky;
            all_loose = all_loose && s.plain_marked_found && !s.plain_marked_sticky;
            seen = true;
        }
        visited.push_back(s.sibling_group);
    }
    // No group had a say, so the flags still hold their starting values and mean nothing. This
    // must be tested before them, or the box would come out enabled.
    if (!seen) return {false, true};
    // At least one group was counted here, so the two flags cannot both be true, and all_sticky
    // alone gives the check: true for all sticky, false for all loose.
    if (all_sticky || all_loose) return {true, all_sticky};
    return off;
}

}  // namespace

// During a run the answer stays the main model, whichever window is active. Otherwise a runnable
// active document wins, but only when there is a frame. The result is null when the fallback is
// taken and there is no main model.
const DocFacts* ModelToRun(const CommandContext& c) {
    if (c.run_in_progress) return c.main_model;
    if (c.has_frame && c.active && is_runnable_kind(c.active->kind)) return c.active;
    return c.main_model;
}

// Returns nullopt for an id that has no rule here, which differs from an update that disables the
// command. The run model and the active document may be different documents, so a new rule has to
// pick the right one of the two.
std::optional<CommandUpdate> UpdateCommand(int id, const CommandContext& c) {
    const DocFacts* run = ModelToRun(c);
    // Without a frame the active document counts as absent, which turns off the rules that depend
    // on it.
    const DocFacts* active = c.has_frame ? c.active : nullptr;
    const bool has_run = run != nullptr;

    // Takes a pointer to the option's member, so one test serves all the output options. The
    // option is read only when there is a run model, and a value other than 0 shows as checked.
    auto option_check = [&](int DocFacts::*option) -> CommandUpdate {
        return {has_run, has_run && run->*option != 0};
    };

    switch (id) {
        // U1: enabled when there is a run model.
        case 6004: case 6005: case 6006: case 6007: case 6008: case 6015: case 6020:
        case 6021: case 6036: case 6037: case 6038: case 6039: case 6044: case 6269:
        case 6292: case 6293:
            return CommandUpdate{has_run, std::nullopt};
        // U2: the run model's output options.
        case 6003: return option_check(&DocFacts::risk_profile);
        case 6010: return option_check(&DocFacts::value_correlations);
        case 6011: return option_check(&DocFacts::policy_tree);
        case 6012: return option_check(&DocFacts::policy_summary);
        case 6014: return option_check(&DocFacts::record_endpoints);
        // U3: Init Dec Alts needs the quantity selector on its first risk-profile entry.
        case 6009: {
            if (!c.has_frame) return CommandUpdate{false, false};
            // The check needs everything the enabling needs, plus both options on. Example: one
            // objective, quantity_index 1, init_dec_alts 1 and risk_profile 0 give an enabled but
            // unchecked command.
            bool one_objective = has_run && run->objectives == 1;
            bool on_first_quantity = c.quantity_index == 1;
            bool checked = one_objective && run->init_dec_alts != 0 && run->risk_profile != 0 &&
                           on_first_quantity;
            return CommandUpdate{one_objective && on_first_quantity, checked};
        }
        // U4: value of information and control.
        case 6013: {
            // The single-objective condition binds only documents of kind Model; a run document of
            // another kind passes with any number of objectives.
            bool enabled = has_run && (run->kind != DocKind::Model || run->objectives == 1);
            return CommandUpdate{enabled, enabled && run->voic != 0};
        }
        // U5: a run from recorded endpoints.
        case 6035: return CommandUpdate{has_run && run->endpoints_recorded, std::nullopt};
        // U6: parallel recording needs the recording folder.
        case 6030: case 6031: return CommandUpdate{!c.recording_folder.empty(), std::nullopt};
        // U7: tornadoes that need no simulation.
        case 6040: case 6041: case 6042: case 6043:
            return CommandUpdate{has_run && !run->requires_simulation, std::nullopt};
        // U8: objective function.
        case 6047: case 6048: case 6049: case 6053:
            // Example: two attributes and one objective enable these commands; one attribute, or
            // two objectives, disables them.
            return CommandUpdate{ordinary_model(active) && !active->portfolio_attributes &&
                                     active->attributes >= 2 && active->objectives == 1,
                                 std::nullopt};
        // U9: maximise or minimise.
        case 6052:
            return CommandUpdate{ordinary_model(active) && !active->portfolio_attributes &&
                                     active->objectives == 1,
                                 std::nullopt};
        // U10: risk tolerance.
        case 6050: case 6051: case 6296:
            return CommandUpdate{ordinary_model(active) && active->has_tree_root &&
                                     !active->custom_utility,
                                 std::nullopt};
        // U11: the get/pay of the last selected branch.
        case 6060: case 6061: case 6062: case 6063:
            return CommandUpdate{ordinary_model(active) && active->last_branch.has_value(),
                                 std::nullopt};
        // U12: the view switch.
        case 6317: case 6318: {
            if (!ordinary_model(active)) return CommandUpdate{false, false};
            bool tree = active->focus_on_tree;
            // The two ids read the same flag in opposite senses, so exactly one of them is checked
            // while an ordinary model is active.
            return CommandUpdate{true, id == 6318 ? tree : !tree};
        }
        // U13: Sticky and Branch Control.
        case 6017: return sticky_state(active);
        case 6055: {
            // The same conditions on the branch as in sticky_state, but without the marks, so a
            // controlled parent does not disable this command.
            bool base = ordinary_model(active) && active->last_branch &&
                        active->last_branch->has_parent && active->last_branch->parent_is_model_node &&
                        !active->last_branch->parent_continuous;
            return CommandUpdate{base, std::nullopt};
        }
        // U14: branch grouping.
        case 6295:
            if (!ordinary_model(active)) return CommandUpdate{false, false};
            // Mixed grouping disables the command and leaves it unchecked. Any other grouping
            // enables it, with the check for Asymmetric alone.
            return CommandUpdate{active->grouping != BranchGrouping::Mixed,
                                 active->grouping == BranchGrouping::Asymmetric};
        // U15: Compile.
        case 6275: {
            // The library module and circuit diagram conditions apply only to fault trees.
            bool runnable = active && (active->IsOrdinaryModel() || active->kind == DocKind::Program ||
                                       (active->kind == DocKind::FaultTree && !active->library_module &&
                                        !active->circuit_diagram));
            return CommandUpdate{runnable, std::nullopt};
        }
        // U16: program from a model that is not empty.
        case 6196: return CommandUpdate{ordinary_model(active) && !active->empty, std::nullopt};
        // U17: needs an open workspace.
        case 6194: case 6195: case 6255: case 6298: case 6300: case 6311: case 32792:
            return CommandUpdate{c.workspace_open, std::nullopt};
        // U18: always disabled.
        case 6197: case 6303: return CommandUpdate{false, std::nullopt};
        // U19: Load Schema needs a data source.
        case 6256: return CommandUpdate{c.workspace_open && !c.data_source.empty(), std::nullopt};
        // U20: find and replace.
        case 320: case 321: case 322:
            return CommandUpdate{active && (active->kind == DocKind::Program ||
                                            active->kind == DocKind::Grid || active->IsOrdinaryModel()),
                                 std::nullopt};
        // U21: Export Data.
        case 6299:
            // A model qualifies when its policy_flags are 0 or include the bit of value 8.
            // Examples: 0 passes, 4 fails, and 12 passes because 12 & 8 is 8.
            return CommandUpdate{
                active && (active->kind == DocKind::Result || active->kind == DocKind::Program ||
                           (active->kind == DocKind::FaultTree && active->cut_sets) ||
                           (active->kind == DocKind::Model &&
                            (active->policy_flags == 0 || (active->policy_flags & 8) != 0))),
                std::nullopt};
        // U22: distribution documents other than percentile charts.
        case 6324: case 6338:
            return CommandUpdate{active && active->kind == DocKind::Distribution &&
                                     !active->percentile_chart,
                                 std::nullopt};
        // U23: Embed and Un-embed the linked workbook.
        case 6347: {
            // Looks at the main model, not at the active document or the run model. Embedding
            // needs a workspace that is not yet embedded and 6348 needs one that is, so the two
            // are not enabled together.
            const DocFacts* m = c.main_model;
            bool enabled = c.workspace_open && !c.workspace_embedded && m &&
                           m->kind == DocKind::Model && m->workbook_link && m->portfolio_models_ok;
            return CommandUpdate{enabled, std::nullopt};
        }
        case 6348: return CommandUpdate{c.workspace_open && c.workspace_embedded, std::nullopt};
        // U24: hover tips.
        case 6390: return CommandUpdate{c.workspace_open, c.show_tips};
        // Ids listed with rule 0 or -1 in ApplicationCommandMap have no case above and end here.
        default: return std::nullopt;
    }
}

// The list is built on the first call and kept for the life of the program, so callers may hold on
// to the reference.
const std::vector<CommandMapEntry>& ApplicationCommandMap() {
    static const std::vector<CommandMapEntry> map = [] {
        // The last field of an entry is its rule number: 6009 has 3 and is decided under U3. A
        // positive number needs a matching case in UpdateCommand.
        std::vector<CommandMapEntry> m = {
            {120, true, -1},    {122, false, 0},    {170, true, 0},     {171, true, 0},
            {57666, true, 0},   {320, true, 20},    {321, false, 20},   {322, true, 20},
            {1041, false, -1},  {6003, true, 2},    {6004, true, 1},    {6005, true, 1},
            {6006, true, 1},    {6007, true, 1},    {6008, true, 1},    {6009, true, 3},
            {6010, true, 2},    {6011, true, 2},    {6012, true, 2},    {6013, true, 4},
            {6014, true, 2},    {6015, true, 1},    {6017, true, 13},   {6020, true, 1},
            {6021, true, 1},    {6030, true, 6},    {6031, true, 6},    {6035, true, 5},
            {6036, true, 1},    {6037, false, 1},   {6038, false, 1},   {6039, false, 1},
            {6040, true, 7},    {6041, true, 7},    {6042, true, 7},    {6043, true, 7},
            {6044, true, 1},    {6047, true, 8},    {6048, true, 8},    {6049, true, 8},
            {6050, true, 10},   {6051, true, 10},   {6052, true, 9},    {6053, true, 8},
            {6055, true, 13},   {6056, true, -1},   {6057, true, -1},   {6058, true, -1},
            {6060, true, 11},   {6061, true, 11},   {6062, true, 11},   {6063, true, 11},
            {6152, true, -1},   {6153, true, -1},   {6193, true, -1},   {6194, true, 17},
            {6195, true, 17},   {6197, true, 18},   {6300, true, 17},   {6384, true, 0},
            {6196, true, 16},   {6199, true, 0},    {6255, true, 17},   {6256, true, 19},
            {6269, true, 1},    {6271, true, -1},   {6275, true, 15},   {6292, true, 1},
            {6293, false, 1},   {6295, true, 14},   {6296, true, 10},   {6298, true, 17},
            {6299, true, 21},   {6303, true, 18},   {6311, true, 17},   {6317, false, 12},
            {6318, false, 12},  {6322, true, -1},   {6323, true, 0},    {6324, true, 22},
            {6334, true, 0},    {6335, true, 0},    {6336, true, 0},    {6338, true, 22},
            {6347, true, 23},   {6348, true, 23},   {6349, true, -1},   {6351, true, 0},
            {61022, false, -1}, {6390, true, 24},   {6391, true, -1},   {6392, true, -1},
            {6401, true, -1},   {6399, true, -1},   {10010, false, -1}, {13104, false, 0},
            {32792, true, 17},  {32806, true, -1},  {32807, true, -1},  {57600, true, -1},
            {57601, true, 0},   {57603, true, -1},  {57604, true, -1},  {61242, true, -1},
            {57606, false, 0},  {57664, true, 0},   {61066, false, 0},  {61067, false, 0},
            {61068, false, 0},  {61093, false, 0},  {61096, false, -1}, {61101, false, -1},
            {61165, false, 0},  {61168, false, -1}, {61169, false, 0},  {63311, true, -1},
        };
        // The sixteen recent-workspace entries; the first stands for the File menu's list.
        for (int id = 57616; id <= 57631; ++id) m.push_back({id, id == 57616, 0});
        return m;
    }();
    return map;
}

// Any value other than 0 counts as on, so 2 becomes 0 and not 1.
int ToggledInitDecAlts(int value) { return value == 0 ? 1 : 0; }

// Picks the level to select after an output option changes; nullopt means keep the current one,
// and also covers an empty list. Example with four entries, so last is 3: a policy option on at
// level 0 gives 3, voic on at level 1 gives 3, and all three off at level 2 gives 0.
std::optional<int> LevelsAfterOutputToggle(const DocFacts& o, int entry_count, int current) {
    if (entry_count <= 0) return std::nullopt;
    int last = entry_count - 1;
    if ((o.policy_tree != 0 || o.policy_summary != 0) && current == 0) return last;
    // Stricter than the policy options: those accept any level except 0, while voic requires the
    // last. At level 2 of 0 to 3, a policy option alone changes nothing, but voic moves to 3.
    if (o.voic != 0 && current < last) return last;
    if (o.policy_tree == 0 && o.policy_summary == 0 && o.voic == 0 && current != 0) return 0;
    return std::nullopt;
}

}  // namespace jov
