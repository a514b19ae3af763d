// The application's update rules over states of the workspace, worked out by hand: no
// workspace, a program, a model with and without a tree, a run in progress and batch mode;
// then the rules that tell documents apart, the Sticky box over several branches, and the
// run-option commands' decisions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/command_rules.h"
#include "app/ui/command_state.h"
#include "model/draw_doc.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// "e"/"d": enabled or disabled; then "c"/"u": checked or unchecked, "." the check untouched.
std::string code(const std::optional<CommandUpdate>& u) {
    if (!u) return "none";
    std::string s = u->enabled ? "e" : "d";
    s += !u->checked ? "." : (*u->checked ? "c" : "u");
    return s;
}

struct States {
    DocFacts model_tree;
    DocFacts model_plain;
    DocFacts program;
    std::vector<CommandContext> contexts;

    States() {
        model_tree.risk_profile = 1;
        model_tree.policy_tree = 1;
        model_tree.init_dec_alts = 2;
        model_tree.attributes = 2;
        model_tree.has_tree_root = true;
        model_tree.focus_on_tree = true;
        model_tree.endpoints_recorded = true;
        model_tree.workbook_link = true;
        BranchFacts b;
        b.marked_found = true;
        model_tree.last_branch = b;

        model_plain.requires_simulation = true;
        model_plain.empty = true;

        program.kind = DocKind::Program;
        program.voic = 1;

        CommandContext none;  // A: no workspace
        none.show_tips = true;
        CommandContext prog;  // B: a program in the active window
        prog.workspace_open = true;
        prog.main_model = &model_plain;
        prog.active = &program;
        prog.recording_folder = "/tmp/rec";
        prog.quantity_index = 1;
        CommandContext tree;  // C: a model with a tree
        tree.workspace_open = true;
        tree.main_model = &model_tree;
        tree.active = &model_tree;
        tree.quantity_index = 1;
        tree.data_source = "Sales";
        tree.show_tips = true;
        CommandContext plain;  // D: a model without a tree, in an embedded workspace
        plain.workspace_open = true;
        plain.workspace_embedded = true;
        plain.main_model = &model_plain;
        plain.active = &model_plain;
        plain.quantity_index = 0;
        CommandContext running;  // E: a run of the main model while a program is active
        running.workspace_open = true;
        running.run_in_progress = true;
        running.main_model = &model_tree;
        running.active = &program;
        running.quantity_index = 1;
        CommandContext batch;  // F: batch mode, no frame
        batch.has_frame = false;
        batch.workspace_open = true;
        batch.main_model = &model_plain;
        batch.active = &program;
        contexts = {none, prog, tree, plain, running, batch};
    }
};

TEST(CommandRules, EachCommandOverTheStatesOfTheWorkspace) {
    States s;
    struct Row {
        int id;
        std::vector<std::string> expected;  // no workspace, program, tree, plain, running, batch
    };
    const std::vector<Row> rows = {
        {6036, {"d.", "e.", "e.", "e.", "e.", "e."}},
        {6003, {"du", "eu", "ec", "eu", "ec", "eu"}},
        {6011, {"du", "eu", "ec", "eu", "ec", "eu"}},
        {6009, {"du", "eu", "ec", "du", "ec", "du"}},
        {6013, {"du", "ec", "eu", "eu", "eu", "eu"}},
        {6040, {"d.", "e.", "e.", "d.", "e.", "d."}},
        {6044, {"d.", "e.", "e.", "e.", "e.", "e."}},
        {6035, {"d.", "d.", "e.", "d.", "e.", "d."}},
        {6030, {"d.", "e.", "d.", "d.", "d.", "d."}},
        {6053, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {6052, {"d.", "d.", "e.", "e.", "d.", "d."}},
        {6296, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {6061, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {6317, {"du", "du", "eu", "ec", "du", "du"}},
        {6318, {"du", "du", "ec", "eu", "du", "du"}},
        {6055, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {6017, {"du", "du", "eu", "du", "du", "du"}},
        {6295, {"du", "du", "du", "du", "du", "du"}},
        {6275, {"d.", "e.", "e.", "e.", "e.", "d."}},
        {6196, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {32792, {"d.", "e.", "e.", "e.", "e.", "e."}},
        {6197, {"d.", "d.", "d.", "d.", "d.", "d."}},
        {6256, {"d.", "d.", "e.", "d.", "d.", "d."}},
        {320, {"d.", "e.", "e.", "e.", "e.", "d."}},
        {6299, {"d.", "e.", "e.", "e.", "e.", "d."}},
        {6324, {"d.", "d.", "d.", "d.", "d.", "d."}},
        {6347, {"d.", "d.", "e.", "d.", "e.", "d."}},
        {6348, {"d.", "d.", "d.", "e.", "d.", "d."}},
        {6390, {"dc", "eu", "ec", "eu", "eu", "eu"}},
        {57601, {"none", "none", "none", "none", "none", "none"}},
    };
    const char* names[] = {"no workspace", "program", "model with tree", "model without tree",
                           "run in progress", "batch"};
    for (const auto& r : rows) {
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
    EXPECT_EQ(ModelToRun(c), &main_model);
    c.active = &active_model;
    EXPECT_EQ(ModelToRun(c), &active_model);
    c.run_in_progress = true;
    EXPECT_EQ(ModelToRun(c), &main_model);
    c.run_in_progress = false;
    c.active = &result;  // a result window runs nothing: the main model is run
    EXPECT_EQ(ModelToRun(c), &main_model);
    c.main_model = nullptr;
    EXPECT_EQ(ModelToRun(c), nullptr);
}

TEST(CommandRules, DocumentKindsDecideTheActiveDocumentRules) {
    struct Row {
        const char* what;
        DocFacts doc;
        int id;
        std::string expected;
    };
    auto with = [](auto change) {
        DocFacts d;
        change(d);
        return d;
    };
    const std::vector<Row> rows = {
        {"policy tree of form 8 exports", with([](DocFacts& d) { d.policy_flags = 8 | 1; }), 6299, "e."},
        {"policy tree exports not", with([](DocFacts& d) { d.policy_flags = 1; }), 6299, "d."},
        {"fault tree of cut sets exports",
         with([](DocFacts& d) { d.kind = DocKind::FaultTree; d.cut_sets = true; }), 6299, "e."},
        {"fault tree exports not", with([](DocFacts& d) { d.kind = DocKind::FaultTree; }), 6299, "d."},
        {"result exports", with([](DocFacts& d) { d.kind = DocKind::Result; }), 6299, "e."},
        {"distribution reduces", with([](DocFacts& d) { d.kind = DocKind::Distribution; }), 6324, "e."},
        {"percentile chart reduces not",
         with([](DocFacts& d) { d.kind = DocKind::Distribution; d.percentile_chart = true; }), 6338, "d."},
        {"grid finds", with([](DocFacts& d) { d.kind = DocKind::Grid; }), 322, "e."},
        {"result finds not", with([](DocFacts& d) { d.kind = DocKind::Result; }), 321, "d."},
        {"fault tree compiles", with([](DocFacts& d) { d.kind = DocKind::FaultTree; }), 6275, "e."},
        {"library module compiles not",
         with([](DocFacts& d) { d.kind = DocKind::FaultTree; d.library_module = true; }), 6275, "d."},
        {"circuit diagram compiles not",
         with([](DocFacts& d) { d.kind = DocKind::FaultTree; d.circuit_diagram = true; }), 6275, "d."},
        {"policy summary compiles not", with([](DocFacts& d) { d.policy_flags = 2; }), 6275, "d."},
        {"portfolio attributes: no objective",
         with([](DocFacts& d) { d.attributes = 3; d.portfolio_attributes = true; }), 6053, "d."},
        {"two objectives: no objective", with([](DocFacts& d) { d.attributes = 3; d.objectives = 2; }), 6053, "d."},
        {"two objectives: no max/min", with([](DocFacts& d) { d.objectives = 2; }), 6052, "d."},
        {"custom utility: no risk tolerance",
         with([](DocFacts& d) { d.has_tree_root = true; d.custom_utility = true; }), 6296, "d."},
        {"grouped branches", with([](DocFacts& d) { d.grouping = BranchGrouping::Grouped; }), 6295, "eu"},
        {"asymmetric branches", with([](DocFacts& d) { d.grouping = BranchGrouping::Asymmetric; }), 6295, "ec"},
        {"two objectives: no VOIC", with([](DocFacts& d) { d.objectives = 2; d.voic = 1; }), 6013, "du"},
        {"simulation: no value tornado", with([](DocFacts& d) { d.requires_simulation = true; }), 6043, "d."},
        {"simulation: event tornado", with([](DocFacts& d) { d.requires_simulation = true; }), 6044, "e."},
    };
    for (const auto& r : rows) {
        CommandContext c;
        c.workspace_open = true;
        c.active = &r.doc;
        EXPECT_EQ(code(UpdateCommand(r.id, c)), r.expected) << r.what;
    }
}

TEST(CommandRules, EmbedNeedsALinkedMainModelThePortfolioAccepts) {
    DocFacts linked;
    linked.workbook_link = true;
    DocFacts refused = linked;
    refused.portfolio_models_ok = false;
    DocFacts program = linked;
    program.kind = DocKind::Program;
    CommandContext c;
    c.workspace_open = true;
    for (auto [doc, expected] : {std::pair{&linked, "e."}, std::pair{&refused, "d."},
                                 std::pair{&program, "d."}}) {
        c.main_model = doc;
        EXPECT_EQ(code(UpdateCommand(6347, c)), expected);
    }
}

// The Sticky box with several branches selected: each sibling group counts once, and the
// walk stops at the first mix of sticky and loose controls.
TEST(CommandRules, StickyOverSeveralBranches) {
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
        d.last_branch = BranchFacts{};
        d.selected_branches = r.branches;
        CommandContext c;
        c.active = &d;
        EXPECT_EQ(code(UpdateCommand(6017, c)), r.expected) << r.what;
    }

    // One branch: a controlled parent shows checked but cannot be changed.
    DocFacts one;
    BranchFacts b;
    b.parent_controlled = true;
    one.last_branch = b;
    CommandContext c;
    c.active = &one;
    EXPECT_EQ(code(UpdateCommand(6017, c)), "dc");
    one.last_branch->parent_continuous = true;  // the base condition fails
    EXPECT_EQ(code(UpdateCommand(6017, c)), "du");
    EXPECT_EQ(code(UpdateCommand(6055, c)), "d.");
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
        int count, current;
        std::optional<int> expected;
    };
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
    auto state = [](CJovDoc* workspace, CJovSubDoc* active, bool has_frame, int id) {
        LiveCommandState live;
        BuildCommandState(live, workspace, active, has_frame, false, 1);
        return code(UpdateCommand(id, live.context));
    };
    EXPECT_EQ(state(nullptr, nullptr, true, 6036), "d.");
    EXPECT_EQ(state(nullptr, nullptr, true, 6194), "d.");

    CJovDoc workspace;
    EXPECT_EQ(state(&workspace, nullptr, true, 6194), "e.");
    EXPECT_EQ(state(&workspace, nullptr, true, 6036), "d.");  // nothing to run yet
    CEditTextDoc& program = workspace.AddProgram("p");
    program.run_options.risk_profile = 1;
    program.run_options.policy_tree = 0;
    workspace.SetMainModel(&program);
    EXPECT_EQ(state(&workspace, nullptr, true, 6036), "e.");
    EXPECT_EQ(state(&workspace, nullptr, true, 6003), "ec");
    EXPECT_EQ(state(&workspace, nullptr, true, 6011), "eu");
    EXPECT_EQ(state(&workspace, nullptr, true, 6275), "d.");   // no active window
    EXPECT_EQ(state(&workspace, &program, true, 6275), "e.");  // the program's window
    EXPECT_EQ(state(&workspace, &program, false, 6275), "d."); // batch: no windows

    // A model without a tree offers no risk tolerance and no program; with a tree it does.
    CDrawDoc model;
    model.run_options.risk_profile = 0;
    EXPECT_EQ(state(&workspace, &model, true, 6296), "d.");
    EXPECT_EQ(state(&workspace, &model, true, 6196), "d.");
    EXPECT_EQ(state(&workspace, &model, true, 6003), "eu");  // the active model is run
    EXPECT_EQ(state(&workspace, &model, true, 6275), "e.");
    model.tree_first = model.tree_last = model.NewTreeNode(0, 0);
    EXPECT_EQ(state(&workspace, &model, true, 6296), "e.");
    EXPECT_EQ(state(&workspace, &model, true, 6196), "e.");
    // The tree is the focus canvas: the view switch shows the tree.
    model.tree_canvas_active = true;
    EXPECT_EQ(state(&workspace, &model, true, 6318), "ec");
    EXPECT_EQ(state(&workspace, &model, true, 6317), "eu");
    // A policy tree is no ordinary model.
    model.kind_flags = kPolicyTree;
    EXPECT_EQ(state(&workspace, &model, true, 6275), "d.");
    EXPECT_EQ(state(&workspace, &model, true, 6296), "d.");
    model.kind_flags = 0;

    // While the main program's run context runs, it is the run model again.
    program.run_contexts[0].rollback_state.flags.run_in_progress = 1;
    EXPECT_EQ(state(&workspace, &model, true, 6003), "ec");
    program.run_contexts[0].rollback_state.flags.run_in_progress = 0;
    // So it is while a run command is under way.
    LiveCommandState live;
    BuildCommandState(live, &workspace, &model, true, true, 1);
    EXPECT_EQ(code(UpdateCommand(6003, live.context)), "ec");

    // Load Schema follows the data source of the workspace's database settings.
    EXPECT_EQ(state(&workspace, nullptr, true, 6256), "d.");
    DatabaseInfo settings;
    settings.data_source = "Sales";
    const auto saved = workspace_services.portfolio.database_info;
    workspace_services.portfolio.database_info = [&](CJovDoc&) { return &settings; };
    EXPECT_EQ(state(&workspace, nullptr, true, 6256), "e.");
    settings.data_source.clear();
    EXPECT_EQ(state(&workspace, nullptr, true, 6256), "d.");
    workspace_services.portfolio.database_info = saved;

    // An embedded workspace offers Un-embed.
    EXPECT_EQ(state(&workspace, nullptr, true, 6348), "d.");
    workspace.embedded = 1;
    EXPECT_EQ(state(&workspace, nullptr, true, 6348), "e.");
}

}  // namespace
}  // namespace jov
