// The application's update rules over states of the workspace, worked out by hand: no
// workspace, a program, a model with and without a tree, a run in progress and batch mode;
// then the rules that tell documents apart, the Sticky box over several branches, and the
// run-option commands' decisions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/shell/command_rules.h"
#include "app/ui/shell/command_state.h"
#include "core/command_ids.h"
#include "model/draw_doc.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// "e"/"d": enabled or disabled; then "c"/"u": checked or unchecked, "." the check untouched.
std::string code(const std::optional<CommandUpdate>& u) {
    // An empty optional means UpdateCommand has no rule for the id, which must stay apart from a
    // disabled command. The kCommandFileOpen row expects this in each of its states.
    if (!u) return "none";
    std::string s = u->enabled ? "e" : "d";
    // checked is an optional inside the optional, so the first test asks whether the rule speaks
    // of the check at all and the second reads its value. An enabled command with checked set to
    // false gives "eu", and with checked empty "e.".
    s += !u->checked ? "." : (*u->checked ? "c" : "u");
    return s;
}

// The contexts hold pointers to the three DocFacts members of the same object. A copied or moved
// States would still point at the documents of the old one, so make it in place and keep it alive
// while its contexts are used.
struct States {
    DocFacts model_tree;
    DocFacts model_plain;
    DocFacts program;
    // The order here is the column order of the expected strings and of the names in the first
    // test. A state added or moved here has to be added or moved in both.
    std::vector<CommandContext> contexts;

    States() {
        model_tree.risk_profile = 1;
        model_tree.policy_tree = 1;
        model_tree.init_dec_alts = 2;
        model_tree.attributes = 2;
        model_tree.has_tree_root = true;
        model_tree.focus_on_tree = true;
        // Enumeration from endpoints is expected enabled in the tree and running columns, the two
        // in which this document is the model to run.
        model_tree.endpoints_recorded = true;
        model_tree.workbook_link = true;
        BranchFacts b;
        // This is what lets the Sticky box be enabled but unchecked ("eu") in the tree column: a
        // marked node is found, and no sticky or controlled fact is set.
        b.marked_found = true;
        model_tree.last_branch = b;

        // A model that needs simulation loses the value tornado but keeps the deterministic event
        // tornado. Both the plain and the batch columns show this, since both run model_plain.
        model_plain.requires_simulation = true;
        model_plain.empty = true;

        program.kind = DocKind::Program;
        // voic is set on the program alone, so the kCommandVoic row tells which document is run:
        // "ec" where the program is, "eu" where one of the models is, even though the program is
        // also the active window in the running and batch states.
        program.voic = 1;

        CommandContext none;  // A: no workspace
        // With tips on and no workspace the expected code is "dc": the box still shows its setting
        // although the command is disabled.
        none.show_tips = true;
        CommandContext prog;  // B: a program in the active window
        prog.workspace_open = true;
        prog.main_model = &model_plain;
        prog.active = &program;
        // No other context names a recording folder, and this is the one column where recording
        // endpoints on servers is expected enabled.
        prog.recording_folder = "/tmp/rec";
        prog.quantity_index = 1;
        CommandContext tree;  // C: a model with a tree
        tree.workspace_open = true;
        tree.main_model = &model_tree;
        tree.active = &model_tree;
        tree.quantity_index = 1;
        // The data source is what separates this column from the others in the kCommandLoadSchema
        // row.
        tree.data_source = "Sales";
        tree.show_tips = true;
        CommandContext plain;  // D: a model without a tree, in an embedded workspace
        plain.workspace_open = true;
        // Embed and Un-embed depend on different facts. This context gets Un-embed from the
        // embedded flag, while its main model has no workbook link and so gets no Embed.
        plain.workspace_embedded = true;
        plain.main_model = &model_plain;
        plain.active = &model_plain;
        plain.quantity_index = 0;
        CommandContext running;  // E: a run of the main model while a program is active
        running.workspace_open = true;
        // With a run in progress the main model decides the run options, whatever window is
        // active. The risk profile therefore reads "ec" from model_tree, not the program's state.
        running.run_in_progress = true;
        running.main_model = &model_tree;
        running.active = &program;
        running.quantity_index = 1;
        CommandContext batch;  // F: batch mode, no frame
        // Without a frame the active program counts for nothing: Compile and Find are disabled,
        // and the run options come from model_plain as the main model.
        batch.has_frame = false;
        batch.workspace_open = true;
        batch.main_model = &model_plain;
        batch.active = &program;
        // The contexts are copied into the vector, but the document pointers in the copies still
        // lead to the members of this object.
        contexts = {none, prog, tree, plain, running, batch};
    }
};

TEST(CommandRules, EachCommandOverTheStatesOfTheWorkspace) {
    States s;
    struct Row {
        int id;
        // One entry is needed for each context. The loop indexes this vector by the context number
        // without a bounds check, so a short row would read past its end.
        std::vector<std::string> expected;  // no workspace, program, tree, plain, running, batch
    };
    const std::vector<Row> rows = {
        {kCommandDecisionAnalysis, {"d.", "e.", "e.", "e.", "e.", "e."}},
        {kCommandRiskProfileOn, {"du", "eu", "ec", "eu", "ec", "eu"}},
        {kCommandPolicyTree, {"du", "eu", "ec", "eu", "ec", "eu"}},
        {kCommandInitDecAlts, {"du", "eu", "ec", "du", "ec", "du"}},
        {kCommandVoic, {"du", "ec", "eu", "eu", "eu", "eu"}},
        {kCommandValueTornado, {"d.", "e.", "e.", "d.", "e.", "d."}},
        {kCommandDeterministicEventTornado, {"d.", "e.", "e.", "e.", "e.", "e."}},
        {kCommandFullTreeEnumerationFromEndpoints, {"d.", "d.", "e.", "d.", "e.", "d."}},
        {kCommandRecordEndpointsUsingServers, {"d.", "e.", "d.", "d.", "d.", "d."}},
        {kRibbonObjective, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {kRibbonMaxMin, {"d.", "d.", "e.", "e.", "d.", "d."}},
        {kRibbonRiskTolerance, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {kRibbonGetPay, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {kCommandShowInfluenceDiagram, {"du", "du", "eu", "ec", "du", "du"}},
        {kCommandShowDecisionTree, {"du", "du", "ec", "eu", "du", "du"}},
        {kRibbonBranchControl, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {kCommandSticky, {"du", "du", "eu", "du", "du", "du"}},
        {kCommandAsymmetric, {"du", "du", "du", "du", "du", "du"}},
        {kCommandCompile, {"d.", "e.", "e.", "e.", "e.", "d."}},
        {kCommandProgramFromModel, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {kCommandOptions, {"d.", "e.", "e.", "e.", "e.", "e."}},
        {kCommandImportedReport, {"d.", "d.", "d.", "d.", "d.", "d."}},
        {kCommandLoadSchema, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {kTextFind, {"d.", "e.", "e.", "e.", "e.", "d."}},
        {kCommandExportData, {"d.", "e.", "e.", "e.", "e.", "d."}},
        {kCommandReduceDistribution, {"d.", "d.", "d.", "d.", "d.", "d."}},
        {kCommandEmbed, {"d.", "d.", "e.", "d.", "e.", "d."}},
        {kCommandUnembed, {"d.", "d.", "d.", "e.", "d.", "d."}},
        {kCommandShowTips, {"dc", "eu", "ec", "eu", "eu", "eu"}},
        {kCommandFileOpen, {"none", "none", "none", "none", "none", "none"}},
    };
    const char* names[] = {"no workspace", "program", "model with tree", "model without tree",
                           "run in progress", "batch"};
    for (const auto& r : rows) {
        // EXPECT_EQ lets the loops go on after a mismatch, so one run lists each wrong command and
        // state together, named by the message.
        for (size_t i = 0; i < s.contexts.size(); ++i) {
            EXPECT_EQ(code(UpdateCommand(r.id, s.contexts[i])), r.expected[i])
                << "command " << r.id << ", " << names[i];
        }
    }
}

TEST(CommandRules, TheRunModelFollowsTheRunThenTheActiveWindow) {
    DocFacts main_model, active_model, result;
    result.kind = DocKind::Result;
    CommandContext c;
    c.main_model = &main_model;
    // With no active window the choice falls back to the main model.
    EXPECT_EQ(ModelToRun(c), &main_model);
    c.active = &active_model;
    EXPECT_EQ(ModelToRun(c), &active_model);
    c.run_in_progress = true;
    EXPECT_EQ(ModelToRun(c), &main_model);
    c.run_in_progress = false;
    c.active = &result;  // a result window runs nothing: the main model is run
    EXPECT_EQ(ModelToRun(c), &main_model);
    c.main_model = nullptr;
    // The result window still cannot be run, so without a main model nothing is left and the
    // answer is null. Callers have to allow for that.
    EXPECT_EQ(ModelToRun(c), nullptr);
}

TEST(CommandRules, DocumentKindsDecideTheActiveDocumentRules) {
    struct Row {
        const char* what;
        DocFacts doc;
        int id;
        std::string expected;
    };
    // The parameter is auto because each lambda has its own type. Starting from a default DocFacts
    // means a row depends on the fields it names and on the defaults, so a changed default can
    // turn rows here.
    auto with = [](auto change) {
        DocFacts d;
        change(d);
        return d;
    };
    // The rows mostly come in pairs that differ in one fact. For instance policy_flags 8 | 1 is 9
    // and exports, while 1 alone does not, so the bit of value 8 decides. The custom utility row
    // sets a tree root as well, because a missing tree would already disable the risk tolerance
    // and hide what is being tested.
    const std::vector<Row> rows = {
        {"policy tree of form 8 exports", with([](DocFacts& d) { d.policy_flags = 8 | 1; }), kCommandExportData, "e."},
        {"policy tree exports not", with([](DocFacts& d) { d.policy_flags = 1; }), kCommandExportData, "d."},
        {"fault tree of cut sets exports",
         with([](DocFacts& d) { d.kind = DocKind::FaultTree; d.cut_sets = true; }), kCommandExportData, "e."},
        {"fault tree exports not", with([](DocFacts& d) { d.kind = DocKind::FaultTree; }), kCommandExportData, "d."},
        {"result exports", with([](DocFacts& d) { d.kind = DocKind::Result; }), kCommandExportData, "e."},
        {"distribution reduces", with([](DocFacts& d) { d.kind = DocKind::Distribution; }), kCommandReduceDistribution, "e."},
        {"percentile chart reduces not",
         with([](DocFacts& d) { d.kind = DocKind::Distribution; d.percentile_chart = true; }), kCommandExportStatistics, "d."},
        {"grid finds", with([](DocFacts& d) { d.kind = DocKind::Grid; }), 322, "e."},
        {"result finds not", with([](DocFacts& d) { d.kind = DocKind::Result; }), 321, "d."},
        {"fault tree compiles", with([](DocFacts& d) { d.kind = DocKind::FaultTree; }), kCommandCompile, "e."},
        {"library module compiles not",
         with([](DocFacts& d) { d.kind = DocKind::FaultTree; d.library_module = true; }), kCommandCompile, "d."},
        {"circuit diagram compiles not",
         with([](DocFacts& d) { d.kind = DocKind::FaultTree; d.circuit_diagram = true; }), kCommandCompile, "d."},
        {"policy summary compiles not", with([](DocFacts& d) { d.policy_flags = 2; }), kCommandCompile, "d."},
        {"portfolio attributes: no objective",
         with([](DocFacts& d) { d.attributes = 3; d.portfolio_attributes = true; }), kRibbonObjective, "d."},
        {"two objectives: no objective", with([](DocFacts& d) { d.attributes = 3; d.objectives = 2; }), kRibbonObjective, "d."},
        {"two objectives: no max/min", with([](DocFacts& d) { d.objectives = 2; }), kRibbonMaxMin, "d."},
        {"custom utility: no risk tolerance",
         with([](DocFacts& d) { d.has_tree_root = true; d.custom_utility = true; }), kRibbonRiskTolerance, "d."},
        {"grouped branches", with([](DocFacts& d) { d.grouping = BranchGrouping::Grouped; }), kCommandAsymmetric, "eu"},
        {"asymmetric branches", with([](DocFacts& d) { d.grouping = BranchGrouping::Asymmetric; }), kCommandAsymmetric, "ec"},
        {"two objectives: no VOIC", with([](DocFacts& d) { d.objectives = 2; d.voic = 1; }), kCommandVoic, "du"},
        {"simulation: no value tornado", with([](DocFacts& d) { d.requires_simulation = true; }), kCommandInitialAlternativesTornado, "d."},
        {"simulation: event tornado", with([](DocFacts& d) { d.requires_simulation = true; }), kCommandDeterministicEventTornado, "e."},
    };
    for (const auto& r : rows) {
        CommandContext c;
        c.workspace_open = true;
        // The pointer leads into rows, which outlives the loop. main_model stays unset, so run
        // options such as VOIC are read from this document too.
        c.active = &r.doc;
        EXPECT_EQ(code(UpdateCommand(r.id, c)), r.expected) << r.what;
    }
}

TEST(CommandRules, EmbedNeedsALinkedMainModelThePortfolioAccepts) {
    DocFacts linked;
    linked.workbook_link = true;
    // Each refused case is a copy of the linked document with one field changed, so a disabled
    // result can be put down to that field and not to a missing link.
    DocFacts refused = linked;
    refused.portfolio_models_ok = false;
    DocFacts program = linked;
    program.kind = DocKind::Program;
    CommandContext c;
    c.workspace_open = true;
    for (auto [doc, expected] : {std::pair{&linked, "e."}, std::pair{&refused, "d."},
                                 std::pair{&program, "d."}}) {
        c.main_model = doc;
        EXPECT_EQ(code(UpdateCommand(kCommandEmbed, c)), expected);
    }
}

// The Sticky box with several branches selected: each sibling group counts once, and the
// walk stops at the first mix of sticky and loose controls.
TEST(CommandRules, StickyOverSeveralBranches) {
    // This fills the plain_marked fields, which the walk over several branches reads. The
    // single-branch cases further down use other fields of BranchFacts.
    auto branch = [](int group, bool found, bool sticky, bool controlled = false) {
        BranchFacts b;
        b.sibling_group = group;
        b.plain_marked_found = found;
        b.plain_marked_sticky = sticky;
        b.parent_controlled = controlled;
        return b;
    };
    struct Row {
        const char* what;
        std::vector<BranchFacts> branches;
        std::string expected;
    };
    // In the passed-over row the second branch is loose but shares group 1 with the first, so only
    // the sticky branches of groups 1 and 2 count and the result is "ec". Were it counted, the mix
    // would give "du". Likewise the skipped controlled branch is loose and would otherwise spoil
    // the last row.
    const std::vector<Row> rows = {
        {"all sticky", {branch(1, true, true), branch(2, true, true)}, "ec"},
        {"all loose", {branch(1, true, false), branch(2, true, false)}, "eu"},
        {"mixed", {branch(1, true, true), branch(2, true, false)}, "du"},
        {"a sibling of a visited branch is passed over",
         {branch(1, true, true), branch(1, true, false), branch(2, true, true)}, "ec"},
        {"one without a marked node", {branch(1, true, true), branch(2, false, false)}, "du"},
        {"all under controlled nodes", {branch(1, true, true, true), branch(2, true, false, true)}, "dc"},
        {"controlled ones are skipped", {branch(1, true, false, true), branch(2, true, true)}, "ec"},
    };
    for (const auto& r : rows) {
        DocFacts d;
        // The last branch is the same default in each row, so differing results can come only from
        // selected_branches.
        d.last_branch = BranchFacts{};
        d.selected_branches = r.branches;
        CommandContext c;
        c.active = &d;
        EXPECT_EQ(code(UpdateCommand(kCommandSticky, c)), r.expected) << r.what;
    }

    // One branch: a controlled parent shows checked but cannot be changed.
    DocFacts one;
    BranchFacts b;
    b.parent_controlled = true;
    one.last_branch = b;
    CommandContext c;
    // The context points at the document, so the change to parent_continuous below is seen by the
    // next call without building the context again.
    c.active = &one;
    EXPECT_EQ(code(UpdateCommand(kCommandSticky, c)), "dc");
    one.last_branch->parent_continuous = true;  // the base condition fails
    EXPECT_EQ(code(UpdateCommand(kCommandSticky, c)), "du");
    EXPECT_EQ(code(UpdateCommand(kRibbonBranchControl, c)), "d.");
}

TEST(CommandRules, RunOptionCommands) {
    EXPECT_EQ(ToggledInitDecAlts(0), 1);
    EXPECT_EQ(ToggledInitDecAlts(1), 0);
    EXPECT_EQ(ToggledInitDecAlts(2), 0);  // automatic turns off on the first click

    auto opts = [](int tree, int summary, int voic) {
        DocFacts d;
        d.policy_tree = tree;
        d.policy_summary = summary;
        d.voic = voic;
        return d;
    };
    struct Row {
        const char* what;
        DocFacts options;
        // current is a zero-based index among count entries. An empty expected value means the
        // selection is to be left alone, which differs from moving to entry 0.
        int count, current;
        std::optional<int> expected;
    };
    // With 5 entries the last index is 4. A policy output moves the selector there only from entry
    // 0, whereas VOIC moves it from entry 2 as well. With every output off it returns to 0. With
    // no entries there is no last index to move to, so nothing is chosen.
    const std::vector<Row> rows = {
        {"policy tree on at the first entry", opts(1, 0, 0), 5, 0, 4},
        {"policy summary on at the first entry", opts(0, 1, 0), 5, 0, 4},
        {"policy tree on elsewhere stays", opts(1, 0, 0), 5, 2, std::nullopt},
        {"VOIC on below the last entry", opts(0, 0, 1), 5, 2, 4},
        {"VOIC on at the last entry stays", opts(0, 0, 1), 5, 4, std::nullopt},
        {"all off moves to the first entry", opts(0, 0, 0), 5, 3, 0},
        {"all off at the first entry stays", opts(0, 0, 0), 5, 0, std::nullopt},
        {"an empty selector stays", opts(1, 0, 0), 0, -1, std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(LevelsAfterOutputToggle(r.options, r.count, r.current), r.expected) << r.what;
}

// The state record made from real documents: the rules then give the states worked out by hand
// for no workspace, a program, a model with and without a tree, a policy tree, a run in
// progress and batch mode.
TEST(CommandState, TheRecordIsMadeFromTheWorkspaceDocuments) {
    // The record is built anew at each call, so edits made to the documents between two checks
    // take effect. The fixed false says that no run command is under way; that case is built by
    // hand further down.
    auto state = [](CJovDoc* workspace, CJovSubDoc* active, bool has_frame, int id) {
        LiveCommandState live;
        BuildCommandState(live, workspace, active, has_frame, false, 1);
        return code(UpdateCommand(id, live.context));
    };
    EXPECT_EQ(state(nullptr, nullptr, true, kCommandDecisionAnalysis), "d.");
    EXPECT_EQ(state(nullptr, nullptr, true, kCommandImportModels), "d.");

    CJovDoc workspace;
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandImportModels), "e.");
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandDecisionAnalysis), "d.");  // nothing to run yet
    CEditTextDoc& program = workspace.AddProgram("p");
    // The two options are given opposite values so that the checks below, "ec" and "eu", would
    // catch one being read in place of the other.
    program.run_options.risk_profile = 1;
    program.run_options.policy_tree = 0;
    workspace.SetMainModel(&program);
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandDecisionAnalysis), "e.");
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandRiskProfileOn), "ec");
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandPolicyTree), "eu");
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandCompile), "d.");   // no active window
    EXPECT_EQ(state(&workspace, &program, true, kCommandCompile), "e.");  // the program's window
    EXPECT_EQ(state(&workspace, &program, false, kCommandCompile), "d."); // batch: no windows

    // A model without a tree offers no risk tolerance and no program; with a tree it does.
    CDrawDoc model;
    // The opposite of the program's value. From here on the risk profile check tells which
    // document is run: "eu" for this model, "ec" for the main program.
    model.run_options.risk_profile = 0;
    EXPECT_EQ(state(&workspace, &model, true, kRibbonRiskTolerance), "d.");
    EXPECT_EQ(state(&workspace, &model, true, kCommandProgramFromModel), "d.");
    EXPECT_EQ(state(&workspace, &model, true, kCommandRiskProfileOn), "eu");  // the active model is run
    EXPECT_EQ(state(&workspace, &model, true, kCommandCompile), "e.");
    // First and last are the same node, which makes the smallest tree there is.
    model.tree_first = model.tree_last = model.NewTreeNode(0, 0);
    EXPECT_EQ(state(&workspace, &model, true, kRibbonRiskTolerance), "e.");
    EXPECT_EQ(state(&workspace, &model, true, kCommandProgramFromModel), "e.");
    // The tree is the focus canvas: the view switch shows the tree.
    model.tree_canvas_active = true;
    EXPECT_EQ(state(&workspace, &model, true, kCommandShowDecisionTree), "ec");
    EXPECT_EQ(state(&workspace, &model, true, kCommandShowInfluenceDiagram), "eu");
    // A policy tree is no ordinary model.
    model.kind_flags = kPolicyTree;
    EXPECT_EQ(state(&workspace, &model, true, kCommandCompile), "d.");
    EXPECT_EQ(state(&workspace, &model, true, kRibbonRiskTolerance), "d.");
    // Put back so that the checks that follow deal with an ordinary model again.
    model.kind_flags = 0;

    // While the main program's run context runs, it is the run model again.
    program.run_contexts[0].rollback_state.flags.run_in_progress = 1;
    EXPECT_EQ(state(&workspace, &model, true, kCommandRiskProfileOn), "ec");
    // Cleared so that the "ec" of the next check can come only from the run-command argument and
    // not from this flag.
    program.run_contexts[0].rollback_state.flags.run_in_progress = 0;
    // So it is while a run command is under way.
    LiveCommandState live;
    BuildCommandState(live, &workspace, &model, true, true, 1);
    EXPECT_EQ(code(UpdateCommand(kCommandRiskProfileOn, live.context)), "ec");

    // Load Schema follows the data source of the workspace's database settings.
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandLoadSchema), "d.");
    DatabaseInfo settings;
    settings.dataSourceName = "Sales";
    // The hook belongs to the global workspace_services and is shared with other tests. Its
    // replacement returns the address of the local settings, so the saved hook has to be put back
    // before this test ends; a fatal assertion or early return in between would skip that.
    const auto saved = workspace_services.portfolio.database_info;
    workspace_services.portfolio.database_info = [&](CJovDoc&) { return &settings; };
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandLoadSchema), "e.");
    // The hook hands out a pointer to settings, so clearing the name here is enough for the next
    // record to see no data source.
    settings.dataSourceName.clear();
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandLoadSchema), "d.");
    workspace_services.portfolio.database_info = saved;

    // An embedded workspace offers Un-embed.
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandUnembed), "d.");
    workspace.embedded = 1;
    EXPECT_EQ(state(&workspace, nullptr, true, kCommandUnembed), "e.");
}

}  // namespace
}  // namespace jov
