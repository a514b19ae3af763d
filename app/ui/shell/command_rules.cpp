/*
 * Decides which commands are enabled or checked, from plain facts about the documents and the
 * frame instead of from the windows themselves. UpdateCommand picks two documents first, the one a
 * run would use and the active one, and each rule then reads one of these or the context. The
 * functions change nothing they are given; the caller applies the answer. ApplicationCommandMap
 * ties command ids to the rule numbers used in UpdateCommand, so a rule that moves must be changed
 * in both places. The last two functions compute new values after an output option was toggled.
 */
#include "app/ui/shell/command_rules.h"
#include "core/command_ids.h"

namespace jov {

namespace {

// Tests the kind alone. A fault tree that is a library module or a circuit diagram passes here,
// although the Compile rule turns it down.
bool is_runnable_kind(DocKind k) {
    return k == DocKind::Model || k == DocKind::Program || k == DocKind::FaultTree;
}

// Accepts null, so rules can test the active document without a check of their own; the members
// read after it in the same && chain are then safe to reach.
bool ordinary_model(const DocFacts* d) { return d && d->IsOrdinaryModel(); }

// The Sticky box: enabled and checked from the selected branches of the active model.
CommandUpdate sticky_state(const DocFacts* doc) {
    // The answer for every case where the box has no meaning, and for mixed marks: disabled and
    // unchecked.
    CommandUpdate off{false, false};
    if (!ordinary_model(doc) || !doc->last_branch) return off;
    const BranchFacts& b = *doc->last_branch;
    // These conditions look at the last selected branch even when several are selected, so an
    // unsuitable last branch switches the box off for the whole selection.
    if (!b.has_parent || !b.parent_is_model_node || b.parent_continuous) return off;
    if (doc->selected_branches.size() <= 1) {
        // A branch under a controlled parent shows the box checked but disabled. Otherwise the box
        // shows the marked branch's state, and it can be changed just when a marked branch was
        // found.
        bool checked = (b.marked_found && b.marked_sticky) || b.parent_controlled;
        bool enabled = !b.parent_controlled && b.marked_found;
        return {enabled, checked};
    }
    // Several branches: each sibling group counts once; stop as soon as the marks are mixed.
    bool all_sticky = true;
    // Both flags start true and each counted group can only clear them. A sticky group clears
    // all_loose, a loose one clears all_sticky, and a group without a marked branch clears both.
    // With one sticky and one loose group both end false, and the result is off.
    bool all_loose = true;
    bool seen = false;
    std::vector<int> visited;
    for (const BranchFacts& s : doc->selected_branches) {
        if (!all_sticky && !all_loose) break;
        bool was_visited = false;
        // The first selected branch of a sibling group speaks for the group; later ones with the
        // same group number are skipped.
        for (int g : visited) was_visited = was_visited || g == s.sibling_group;
        if (was_visited) continue;
        // Groups without a parent or under a controlled parent do not affect the flags, but are
        // still recorded as visited.
        if (s.has_parent && !s.parent_controlled) {
            all_sticky = all_sticky && s.plain_marked_found && s.plain_marked_sticky;
            all_loose = all_loose && s.plain_marked_found && !s.plain_marked_sticky;
            seen = true;
        }
        visited.push_back(s.sibling_group);
    }
    // Must come before the next test: with no group counted both flags are still true, and the box
    // would wrongly come out enabled.
    if (!seen) return {false, true};
    if (all_sticky || all_loose) return {true, all_sticky};
    return off;
}

}  // namespace

// During a run the main model stays the answer whatever window the user activates. Otherwise a
// runnable active document comes first, and the main model stands in for a grid, a chart or no
// active document. The result points into the caller's facts and may be null.
const DocFacts* ModelToRun(const CommandContext& c) {
    if (c.run_in_progress) return c.main_model;
    if (c.has_frame && c.active && is_runnable_kind(c.active->kind)) return c.active;
    return c.main_model;
}

// Returns the enabled state and, for commands that have one, the check state; an empty check state
// means the command carries no check mark.
std::optional<CommandUpdate> UpdateCommand(int id, const CommandContext& c) {
    const DocFacts* run = ModelToRun(c);
    // Without a frame there is no active document for the rules, while the run model can still be
    // the main model.
    const DocFacts* active = c.has_frame ? c.active : nullptr;
    const bool has_run = run != nullptr;

    // Takes the option as a pointer to member, so one lambda serves all the U2 boxes. has_run is
    // tested before the option is read, because run may be null; any non-zero value counts as
    // checked.
    auto option_check = [&](int DocFacts::*option) -> CommandUpdate {
        return {has_run, has_run && run->*option != 0};
    };

    switch (id) {
        // U1: enabled when there is a run model.
        case kCommandFastSequence: case kCommandFullTree: case kCommandDiscreteSimulation: case kCommandMonteCarlo: case kRibbonQuantity: case kRibbonLevels: case kRibbonInitialSamples:
        case kRibbonRestartSamples: case kCommandDecisionAnalysis: case kRibbonFullTree: case kRibbonHybridSimulation: case kRibbonMonteCarlo: case kCommandDeterministicEventTornado: case kCommandLoadEndpoints:
        case kCommandProbabilisticEventTornado: case kCommandEventCalibrationTornado:
            return CommandUpdate{has_run, std::nullopt};
        // U2: the run model's output options.
        case kCommandRiskProfileOn: return option_check(&DocFacts::risk_profile);
        case kCommandValueCorrelations: return option_check(&DocFacts::value_correlations);
        case kCommandPolicyTree: return option_check(&DocFacts::policy_tree);
        case kCommandPolicySummary: return option_check(&DocFacts::policy_summary);
        case kCommandRecordEndpoints: return option_check(&DocFacts::record_endpoints);
        // U3: Init Dec Alts needs the quantity selector on its first risk-profile entry.
        case kCommandInitDecAlts: {
            if (!c.has_frame) return CommandUpdate{false, false};
            bool one_objective = has_run && run->objectives == 1;
            bool on_first_quantity = c.quantity_index == 1;
            // The stored option shows as checked only together with the risk profile. With
            // init_dec_alts 1, risk_profile 0, one objective and quantity_index 1, the box is
            // enabled but unchecked.
            bool checked = one_objective && run->init_dec_alts != 0 && run->risk_profile != 0 &&
                           on_first_quantity;
            return CommandUpdate{one_objective && on_first_quantity, checked};
        }
        // U4: value of information and control.
        case kCommandVoic: {
            // The single objective is demanded of models alone: a model with 3 objectives disables
            // the box, a program with 3 does not. A disabled box is also shown unchecked, whatever
            // voic holds.
            bool enabled = has_run && (run->kind != DocKind::Model || run->objectives == 1);
            return CommandUpdate{enabled, enabled && run->voic != 0};
        }
        // U5: a run from recorded endpoints.
        case kCommandFullTreeEnumerationFromEndpoints: return CommandUpdate{has_run && run->endpoints_recorded, std::nullopt};
        // U6: parallel recording needs the recording folder.
        case kCommandRecordEndpointsUsingServers: case kCommandActAsEndpointServer: return CommandUpdate{!c.recording_folder.empty(), std::nullopt};
        // U7: tornadoes that need no simulation.
        case kCommandValueTornado: case kCommandBaseCaseTornado: case kCommandProbabilisticTornado: case kCommandInitialAlternativesTornado:
            // Depends on the run model, so an active grid does not disable these while the main
            // model can be used.
            return CommandUpdate{has_run && !run->requires_simulation, std::nullopt};
        // U8: objective function.
        case kInsertObjectiveVariable: case kInsertObjectiveFunction: case kInsertObjectiveAttribute: case kRibbonObjective:
            return CommandUpdate{ordinary_model(active) && !active->portfolio_attributes &&
                                     active->attributes >= 2 && active->objectives == 1,
                                 std::nullopt};
        // U9: maximise or minimise.
        case kRibbonMaxMin:
            return CommandUpdate{ordinary_model(active) && !active->portfolio_attributes &&
                                     active->objectives == 1,
                                 std::nullopt};
        // U10: risk tolerance.
        case kInsertToleranceVariable: case kInsertToleranceFunction: case kRibbonRiskTolerance:
            return CommandUpdate{ordinary_model(active) && active->has_tree_root &&
                                     !active->custom_utility,
                                 std::nullopt};
        // U11: the get/pay of the last selected branch.
        case kRibbonGetPayAttribute: case kRibbonGetPay: case kInsertGetPayVariable: case kInsertGetPayFunction:
            return CommandUpdate{ordinary_model(active) && active->last_branch.has_value(),
                                 std::nullopt};
        // U12: the view switch.
        case kCommandShowInfluenceDiagram: case kCommandShowDecisionTree: {
            if (!ordinary_model(active)) return CommandUpdate{false, false};
            bool tree = active->focus_on_tree;
            // Exactly one of the two views is checked: with focus_on_tree true the decision tree
            // is, and the influence diagram is not.
            return CommandUpdate{true, id == kCommandShowDecisionTree ? tree : !tree};
        }
        // U13: Sticky and Branch Control.
        case kCommandSticky: return sticky_state(active);
        case kRibbonBranchControl: {
            // The same conditions on the last branch as in sticky_state, but a controlled parent
            // is allowed, so with one such branch selected Branch Control is enabled while Sticky
            // is not.
            bool base = ordinary_model(active) && active->last_branch &&
                        active->last_branch->has_parent && active->last_branch->parent_is_model_node &&
                        !active->last_branch->parent_continuous;
            return CommandUpdate{base, std::nullopt};
        }
        // U14: branch grouping.
        case kCommandAsymmetric:
            if (!ordinary_model(active)) return CommandUpdate{false, false};
            return CommandUpdate{active->grouping != BranchGrouping::Mixed,
                                 active->grouping == BranchGrouping::Asymmetric};
        // U15: Compile.
        case kCommandCompile: {
            // Looks at the active document and does not fall back to the main model, unlike the
            // run commands.
            bool runnable = active && (active->IsOrdinaryModel() || active->kind == DocKind::Program ||
                                       (active->kind == DocKind::FaultTree && !active->library_module &&
                                        !active->circuit_diagram));
            return CommandUpdate{runnable, std::nullopt};
        }
        // U16: program from a model that is not empty.
        case kCommandProgramFromModel: return CommandUpdate{ordinary_model(active) && !active->empty, std::nullopt};
        // U17: needs an open workspace.
        case kCommandImportModels: case kCommandImportPrograms: case kCommandDatabaseSetUp: case kCommandExcelLinkedModel: case kCommandImportRiskProfiles: case kCommandLayoutSettings: case kCommandOptions:
            return CommandUpdate{c.workspace_open, std::nullopt};
        // U18: always disabled.
        case kCommandImportedReport: case kCommandAllReportsCharts: return CommandUpdate{false, std::nullopt};
        // U19: Load Schema needs a data source.
        case kCommandLoadSchema: return CommandUpdate{c.workspace_open && !c.data_source.empty(), std::nullopt};
        // U20: find and replace.
        case kTextFind: case kTextFindNext: case kTextReplace:
            return CommandUpdate{active && (active->kind == DocKind::Program ||
                                            active->kind == DocKind::Grid || active->IsOrdinaryModel()),
                                 std::nullopt};
        // U21: Export Data.
        case kCommandExportData:
            // Models are tested by their flags: policy_flags 0 passes, as do 8 and 12, which
            // contain bit 8, but 4 fails.
            return CommandUpdate{
                active && (active->kind == DocKind::Result || active->kind == DocKind::Program ||
                           (active->kind == DocKind::FaultTree && active->cut_sets) ||
                           (active->kind == DocKind::Model &&
                            (active->policy_flags == 0 || (active->policy_flags & 8) != 0))),
                std::nullopt};
        // U22: distribution documents other than percentile charts.
        case kCommandReduceDistribution: case kCommandExportStatistics:
            return CommandUpdate{active && active->kind == DocKind::Distribution &&
                                     !active->percentile_chart,
                                 std::nullopt};
        // U23: Embed and Un-embed the linked workbook.
        case kCommandEmbed: {
            // Uses the main model even when another document is active. Since it needs a workspace
            // that is not embedded and Un-embed needs one that is, the two commands are never
            // enabled together.
            const DocFacts* m = c.main_model;
            bool enabled = c.workspace_open && !c.workspace_embedded && m &&
                           m->kind == DocKind::Model && m->workbook_link && m->portfolio_models_ok;
            return CommandUpdate{enabled, std::nullopt};
        }
        case kCommandUnembed: return CommandUpdate{c.workspace_open && c.workspace_embedded, std::nullopt};
        // U24: hover tips.
        case kCommandShowTips: return CommandUpdate{c.workspace_open, c.show_tips};
        // An empty result says that no rule exists here, which is not the same as disabled; the
        // caller has to settle the state of such a command.
        default: return std::nullopt;
    }
}

const std::vector<CommandMapEntry>& ApplicationCommandMap() {
    // Built on the first call and shared afterwards. A positive last value in an entry is the
    // number of its U rule in UpdateCommand, such as 20 for kTextFind; 0 and -1 name no U rule.
    static const std::vector<CommandMapEntry> map = [] {
        std::vector<CommandMapEntry> m = {
            {kCommandRunShownMethod, true, -1},    {kCommandRunAgain, false, 0},    {kCommandHelpContents, true, 0},     {kCommandHelpSearch, true, 0},
            {kCommandHelpIndex, true, 0},   {kTextFind, true, 20},    {kTextFindNext, false, 20},   {kTextReplace, true, 20},
            {1041, false, -1},  {kCommandRiskProfileOn, true, 2},    {kCommandFastSequence, true, 1},    {kCommandFullTree, true, 1},
            {kCommandDiscreteSimulation, true, 1},    {kCommandMonteCarlo, true, 1},    {kRibbonQuantity, true, 1},    {kCommandInitDecAlts, true, 3},
            {kCommandValueCorrelations, true, 2},    {kCommandPolicyTree, true, 2},    {kCommandPolicySummary, true, 2},    {kCommandVoic, true, 4},
            {kCommandRecordEndpoints, true, 2},    {kRibbonLevels, true, 1},    {kCommandSticky, true, 13},   {kRibbonInitialSamples, true, 1},
            {kRibbonRestartSamples, true, 1},    {kCommandRecordEndpointsUsingServers, true, 6},    {kCommandActAsEndpointServer, true, 6},    {kCommandFullTreeEnumerationFromEndpoints, true, 5},
            {kCommandDecisionAnalysis, true, 1},    {kRibbonFullTree, false, 1},   {kRibbonHybridSimulation, false, 1},   {kRibbonMonteCarlo, false, 1},
            {kCommandValueTornado, true, 7},    {kCommandBaseCaseTornado, true, 7},    {kCommandProbabilisticTornado, true, 7},    {kCommandInitialAlternativesTornado, true, 7},
            {kCommandDeterministicEventTornado, true, 1},    {kInsertObjectiveVariable, true, 8},    {kInsertObjectiveFunction, true, 8},    {kInsertObjectiveAttribute, true, 8},
            {kInsertToleranceVariable, true, 10},   {kInsertToleranceFunction, true, 10},   {kRibbonMaxMin, true, 9},    {kRibbonObjective, true, 8},
            {kRibbonBranchControl, true, 13},   {kGetPayShow, true, -1},   {kGetPayHide, true, -1},   {kGetPayIndicator, true, -1},
            {kRibbonGetPayAttribute, true, 11},   {kRibbonGetPay, true, 11},   {kInsertGetPayVariable, true, 11},   {kInsertGetPayFunction, true, 11},
            {kCommandTimeSeries, true, -1},   {kCommandOptionValueChart, true, -1},   {kCommandDuplicateModel, true, -1},   {kCommandImportModels, true, 17},
            {kCommandImportPrograms, true, 17},   {kCommandImportedReport, true, 18},   {kCommandImportRiskProfiles, true, 17},   {kCommandImportFaultTrees, true, 0},
            {kCommandProgramFromModel, true, 16},   {kCommandProgramFromFaultTree, true, 0},    {kCommandDatabaseSetUp, true, 17},   {kCommandLoadSchema, true, 19},
            {kCommandLoadEndpoints, true, 1},    {kCommandCombinedModel, true, -1},   {kCommandCompile, true, 15},   {kCommandProbabilisticEventTornado, true, 1},
            {kCommandEventCalibrationTornado, false, 1},   {kCommandAsymmetric, true, 14},   {kRibbonRiskTolerance, true, 10},   {kCommandExcelLinkedModel, true, 17},
            {kCommandExportData, true, 21},   {kCommandAllReportsCharts, true, 18},   {kCommandLayoutSettings, true, 17},   {kCommandShowInfluenceDiagram, false, 12},
            {kCommandShowDecisionTree, false, 12},  {kCommandOneWayRainbow, true, -1},   {kCommandTwoWayRainbow, true, 0},    {kCommandReduceDistribution, true, 22},
            {kCommandNewModel, true, 0},    {kCommandNewProgram, true, 0},    {kCommandConvertedSpreadsheet, true, 0},    {kCommandExportStatistics, true, 22},
            {kCommandEmbed, true, 23},   {kCommandUnembed, true, 23},   {kCommandGlobalDriverSensitivity, true, -1},   {kCommandNewFaultTree, true, 0},
            {kCommandAddFaultTree, false, -1}, {kCommandShowTips, true, 24},   {kCommandUserGuide, true, -1},   {kCommandPortfolioGuide, true, -1},
            {kCommandFaultTreeGuide, true, -1},   {kCommandCalcProb, true, -1},   {kCommandTreeDuplicate, false, -1}, {kCommandWaitForCommand, false, 0},
            {kCommandOptions, true, 17},  {kCommandMinimalCutSets, true, -1},  {kCommandPartialDerivatives, true, -1},  {kCommandFileNew, true, -1},
            {kCommandFileOpen, true, 0},   {kCommandFileSave, true, -1},  {kCommandFileSaveAs, true, -1},  {kCommandComments, true, -1},
            {kCommandPrintSetup, false, 0},  {kCommandAppAbout, true, 0},   {kCommandShowWorkspaceManager, false, 0},  {kCommandShowSessionLog, false, 0},
            {kCommandActivateMainModel, false, 0},  {kCommandRunAsyncAutomation, false, 0},  {kCommandAlwaysDisabled, false, -1}, {kCommandFaultTreeToolbar, false, -1},
            {kCommandOpenFromStart, false, 0},  {kCommandReplayEndpoints, false, -1}, {kCommandRecordEndpointsParallel, false, 0},  {kCommandExamples, true, -1},
        };
        // The sixteen recent-workspace entries; the first stands for the File menu's list.
        for (int id = kCommandRecentFirst; id <= kCommandRecentLast; ++id) m.push_back({id, id == kCommandRecentFirst, 0});
        return m;
    }();
    return map;
}

// Any non-zero value counts as on, so both 1 and 5 become 0.
int ToggledInitDecAlts(int value) { return value == 0 ? 1 : 0; }

// Returns the new index for the levels list, or nothing when the current choice may stay. With 5
// entries, turning on the policy tree moves index 0 to 4 but leaves 2 alone; voic moves 2 to 4 as
// well; with all three outputs off, 4 goes back to 0.
std::optional<int> LevelsAfterOutputToggle(const DocFacts& o, int entry_count, int current) {
    // An empty list has no last entry; the index below would be -1.
    if (entry_count <= 0) return std::nullopt;
    int last = entry_count - 1;
    if ((o.policy_tree != 0 || o.policy_summary != 0) && current == 0) return last;
    // Comes after the policy test, which acts at index 0 alone, so voic still raises the entries
    // in between.
    if (o.voic != 0 && current < last) return last;
    if (o.policy_tree == 0 && o.policy_summary == 0 && o.voic == 0 && current != 0) return 0;
    return std::nullopt;
}

}  // namespace jov
