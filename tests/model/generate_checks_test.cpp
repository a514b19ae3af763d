// Program generation beyond the plain declarations: strategy-table subtrees, the checks of
// node data before any text is written, metric inputs, get/pay splitting and reordering, and
// the highlighting of the item at fault. Generated programs are compiled and rolled back
// against expected values worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/prompt.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "tests/model/model_fixture.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

std::string sequence_of(const std::string& text) {
    const std::size_t at = text.find("\r\nsequence");
    return at == std::string::npos ? std::string() : text.substr(at);
}

class GenerateRunTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    double roll_back() {
        RollbackState& state = context.rollback_state;
        state.flags.fast_sequence = 0;
        prepare_rollback_nodes(state);
        rollback_allocate_arrays(state);
        roll_back_tree(state);
        rollback_free_arrays(state);
        return context.expected_value;
    }
    double compile_and_roll_back(const std::string& text) {
        fixture::compile_program_text(model, text, "generated", 1);
        return roll_back();
    }
    // Runs f with questions and warnings answered by `answer` and recorded, outside batch mode.
    template <typename F>
    std::vector<std::string> asking(int answer, F f) {
        std::vector<std::string> texts;
        host_.box = [&](const std::string& text, unsigned) {
            texts.push_back(text);
            return answer;
        };
        error_state.batch_mode = 0;
        try {
            f();
        } catch (...) {
            error_state.batch_mode = 1;
            host_.box = nullptr;
            throw;
        }
        error_state.batch_mode = 1;
        host_.box = nullptr;
        return texts;
    }

    std::string log;
    fixture::TestHost host_;

private:
    fixture::BatchSession batch_{{.plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
    fixture::EngineInstalled engine_{{.prob_evaluator = true, .value_symbols = true}};
    fixture::CompilerStateReset compiler_state_;
};

// The strategy decision S sets the column decisions D1 and D2: its first strategy their first
// states, its second their second. V given D1, D2 is 10 (first, first), 0, 0, 30 (second,
// second). The default tree is made; S is returned.
ModelNode* add_strategy_model(CDrawDoc& doc, const std::vector<std::string>& strategies,
                              const std::vector<std::string>& d1_states, const std::vector<std::string>& d2_states) {
    ModelNode* s = add_node(doc, kDecisionNode, "S", strategies);
    ModelNode* d1 = add_node(doc, kDecisionNode, "D1", d1_states);
    ModelNode* d2 = add_node(doc, kDecisionNode, "D2", d2_states);
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    s->role_flags |= kRoleStrategyTable;
    d1->role_flags |= kRoleStrategyColumn;
    d2->role_flags |= kRoleStrategyColumn;
    doc.NewArc(kArcValues, d1, v);
    doc.NewArc(kArcValues, d2, v);
    set_table(doc, v, 1, {"10", "0", "0", "30"}, 1);
    doc.strategy.node = s;
    doc.strategy.column_count = 2;
    doc.strategy.columns[0] = d1;
    doc.strategy.columns[1] = d2;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) doc.strategy.cells[row][column] = static_cast<std::int16_t>(row);
    doc.GenerateDefaultTree(false);
    return s;
}

// The strategy decision S {Safe, Bold} sets the column decisions D1 {a, b} and D2 {x, y}:
// Safe sets a and x, Bold b and y. V given D1, D2 is 10 (a, x), 0, 0, 30 (b, y), so the best
// strategy is Bold with 30.
TEST_F(GenerateRunTest, StrategyTableDecisionWritesItsSubtreeAndPerformsItForEveryOtherState) {
    CDrawDoc doc;
    ModelNode* s = add_strategy_model(doc, {"Safe", "Bold"}, {"a", "b"}, {"x", "y"});
    ASSERT_NE(doc.tree_first, nullptr);
    ASSERT_EQ(doc.tree_first->model_node, s);

    const GeneratedProgram p = generate_program(doc);
    ASSERT_EQ(p.result, 1);
    // The first state's settings open the subtree, which the endpoint's get follows; the
    // second state sets its own columns and performs the subtree.
    EXPECT_EQ(sequence_of(p.text),
              "\r\nsequence:\r\n\r\n"
              "\r\ndecide"
              "\r\n\tto S.Safe and set D1.a and set D2.x and "
              "\r\n\t\tStrategyTableSubtree0:  get V"
              "\r\n\tto S.Bold and set D1.b and set D2.y and "
              "\r\n\t\tperform StrategyTableSubtree0"
              "\r\n");
    EXPECT_DOUBLE_EQ(compile_and_roll_back(p.text), 30.0);

    // With Safe controlled the strategy is set and its columns with it: 10. The setting's new
    // line is written one level up from the grown depth, that is at depth 0, and so is the
    // endpoint's get (no blank before a first clause at depth 0).
    doc.tree_first->first_child->MarkBranch(0, false);
    const GeneratedProgram controlled = generate_program(doc);
    EXPECT_EQ(sequence_of(controlled.text),
              "\r\nsequence:\r\n\r\n"
              "\r\n\r\nset S.Safe and set D1.a and set D2.x and get V"
              "\r\n");
    EXPECT_DOUBLE_EQ(compile_and_roll_back(controlled.text), 10.0);
}

// Strategies and states typed with blanks and punctuation are written as identifiers (each
// such character made '_'), so the program compiles; the model is the one above, whose best
// strategy is worth 30 and whose first strategy, controlled, 10.
TEST_F(GenerateRunTest, StrategyAndStateNamesWithBlanksAreWrittenAsIdentifiersAndCompile) {
    CDrawDoc doc;
    ModelNode* m = add_node(doc, kChanceNode, "M", {"Good Market", "Bad Market"});
    set_table(doc, m, 0, {"0.5", "0.5"}, 2);
    add_strategy_model(doc, {"Play Safe", "Go Bold"}, {"option a", "option b"}, {" x 1 ", "y-2"});
    ASSERT_NE(doc.tree_first, nullptr);

    const GeneratedProgram p = generate_program(doc);
    ASSERT_EQ(p.result, 1);
    EXPECT_NE(p.text.find("chance M.{Good_Market,Bad_Market}"), std::string::npos) << p.text;
    EXPECT_NE(p.text.find("to S.Play_Safe and set D1.option_a and set D2.x_1 and "), std::string::npos) << p.text;
    EXPECT_NE(p.text.find("to S.Go_Bold and set D1.option_b and set D2.y_2 and "), std::string::npos) << p.text;
    EXPECT_DOUBLE_EQ(compile_and_roll_back(p.text), 30.0);

    doc.tree_first->first_child->MarkBranch(0, false);
    const GeneratedProgram controlled = generate_program(doc);
    EXPECT_NE(controlled.text.find("set S.Play_Safe and set D1.option_a and set D2.x_1 and "), std::string::npos)
        << controlled.text;
    EXPECT_DOUBLE_EQ(compile_and_roll_back(controlled.text), 10.0);
}


// ---- node data checks

enum class Mode { Normal, Collect, Unattended };

struct CheckCase {
    const char* what;
    std::function<void(CDrawDoc&)> build;
    Mode mode;
    int answer;                  // to boxes and questions (prompts: the prompt answer)
    int result;                  // 0 or 1 when nothing is raised
    std::string raised;          // the error raised ("" none)
    std::vector<std::string> shown;  // boxes shown, in order
    std::string logged;          // the collected errors
    std::int32_t table, entry, command;  // the stored error position (when it failed)
};

const char* const kSheet =
    "To use \"=Sheet!Cell\" notation in the data for a node, you must specify a workbook for initialization "
    "links in Node Definition Links.";
const char* const kTooMany =
    "Too many probability initializers. When using spreadsheet initialization links, database initialization "
    "links or request_multiple, only the first branch should be specified.";
const char* const kDefaults =
    "Default probabilities will be used for any three-outcome chance node whose probabilities have not been "
    "reviewed or explicitly set. Continue with default probabilities for these nodes?";
const char* const kMissing = "All chance events must have probability data";
const char* const kDatabase =
    "To use \"=[Table.NodeID]=\" notation in the data for a node, you must specify database as the "
    "initialization link type in Node Definition Links.";

std::function<void(CDrawDoc&)> chance_x(std::vector<std::string> probabilities, int states = 3,
                                        bool linked = false) {
    return [=](CDrawDoc& d) {
        std::vector<std::string> names = {"a", "b", "c"};
        names.resize(static_cast<std::size_t>(states));
        ModelNode* x = add_node(d, kChanceNode, "X", names);
        if (!probabilities.empty()) set_table(d, x, 0, probabilities, states);
        if (linked) {
            static LinkSource source{};
            x->link_source = &source;
        }
    };
}

std::function<void(CDrawDoc&)> value_v(std::vector<std::string> values, std::uint32_t flags = 0,
                                       bool linked = false, bool conditioned = false) {
    return [=](CDrawDoc& d) {
        ModelNode* v = add_node(d, kValueNode, "V", {});
        v->flags |= flags;
        if (!values.empty()) set_table(d, v, 1, values, 1);
        if (linked) {
            static LinkSource source{};
            v->link_source = &source;
        }
        if (conditioned) {
            ModelNode* dn = add_node(d, kDecisionNode, "D", {"p", "q"});
            d.NewArc(kArcValues, dn, v);
        }
    };
}

TEST_F(GenerateRunTest, NodeDataChecksReportByMode) {
    const std::string sheet = kSheet;
    const CheckCase cases[] = {
        {"probability left blank", chance_x({"0.2", "", "0.5"}), Mode::Normal, IDOK, 0,
         "All chance events must have probability data.", {}, "", 1, 1, kCommandEditProbabilities},
        {"probability left blank, unattended", chance_x({"0.2", "", "0.5"}), Mode::Unattended, IDOK, 0,
         "All chance events must have probability data. Node: X.", {}, "", 1, 1, kCommandEditProbabilities},
        {"probability left blank, collecting", chance_x({"0.2", "", "0.5"}), Mode::Collect, IDOK, 1, "", {}, "",
         0, 0, 0},
        {"reference without a workbook", chance_x({"=Data!A1", "", ""}), Mode::Normal, IDOK, 0, "", {sheet}, "",
         1, 0, kCommandEditProbabilities},
        {"reference without a workbook, collecting", chance_x({"=Data!A1", "", ""}), Mode::Collect, IDOK, 1, "",
         {}, sheet + " Node X.\r\n", 0, 0, 0},
        {"reference without a workbook, unattended", chance_x({"=Data!A1", "", ""}), Mode::Unattended, IDOK, 0,
         sheet + " Node X.", {}, "", 1, 0, kCommandEditProbabilities},
        {"database reference without a link source", chance_x({"=[Prices.X]", "", ""}), Mode::Normal, IDOK, 0, "",
         {kDatabase}, "", 1, 0, kCommandEditProbabilities},
        {"a link call with more entries", chance_x({"excel(Excel_1,\"A1\")", "0.3", ""}, 3, true), Mode::Normal,
         IDOK, 0, "", {kTooMany}, "", 1, 0, kCommandEditProbabilities},
        {"no probabilities, two states", chance_x({}, 2), Mode::Normal, IDOK, 0,
         "All chance events must have probability data.", {}, "", 1, 0, kCommandEditProbabilities},
        {"no probabilities, defaults declined", chance_x({}), Mode::Normal, IDNO, 0, "", {kDefaults}, "", 1, 0,
         kCommandEditProbabilities},
        {"no probabilities, defaults declined, collecting", chance_x({}), Mode::Collect, IDNO, 1, "", {kDefaults},
         std::string(kMissing) + ". Node: X.\r\n", 0, 0, 0},
        {"no probabilities, unattended", chance_x({}), Mode::Unattended, IDYES, 0,
         std::string(kMissing) + ". Node: X.", {}, "", 1, 0, kCommandEditProbabilities},
        {"value missing, OK", value_v({}), Mode::Normal, IDOK, 1, "",
         {"Data not completely specified for value \"V\".  Press OK to continue with zeros supplied for missing "
          "data or press Cancel to edit data."},
         "", 0, 0, 0},
        {"value missing, Cancel", value_v({}), Mode::Normal, IDCANCEL, 0, "",
         {"Data not completely specified for value \"V\".  Press OK to continue with zeros supplied for missing "
          "data or press Cancel to edit data."},
         "", 2, 0, kCommandEditValues},
        {"value missing with a link source", value_v({}, 0, true), Mode::Normal, IDOK, 0, "",
         {"Data incorrect for value \"V\"; possibly due to incorrect initialization link syntax. Please edit the "
          "data."},
         "", 2, 0, kCommandEditValues},
        {"value missing, unattended", value_v({}), Mode::Unattended, IDOK, 0, "Missing data for node: V.", {}, "",
         2, 0, kCommandEditValues},
        {"linked value conditioned without data", value_v({}, kNodeSharedDefinition, false, true), Mode::Normal,
         IDOK, 0, "",
         {"The spreadsheet-linked value \"V\" is conditioned but has no data. You must either add data (to make "
          "it a driver node) or remove the conditioning (to keep it a metric node)."},
         "", 2, 0, kCommandEditValues},
        {"complete value", value_v({"4"}), Mode::Normal, IDOK, 1, "", {}, "", 0, 0, 0},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.what);
        CDrawDoc doc;
        c.build(doc);
        GenerateOptions options;
        options.collect = c.mode == Mode::Collect;
        options.unattended = c.mode == Mode::Unattended;
        GeneratedProgram p;
        std::string raised;
        const std::vector<std::string> shown = asking(c.answer, [&] {
            raised = fixture::raised_error([&] { p = generate_program(doc, options); });
        });
        EXPECT_EQ(raised, c.raised);
        // A raised error is shown by the error path as well.
        std::vector<std::string> expected_shown = c.shown;
        if (!c.raised.empty()) expected_shown.push_back(c.raised);
        EXPECT_EQ(shown, expected_shown);
        if (c.raised.empty()) {
            EXPECT_EQ(p.result, c.result);
        }
        EXPECT_EQ(p.error_log, c.logged);
        EXPECT_EQ(p.error_flag, !c.logged.empty());
        EXPECT_EQ(doc.error_table, c.table);
        EXPECT_EQ(doc.error_entry, c.entry);
        EXPECT_EQ(doc.error_command, c.command);
        if (c.command) {
            // The node at fault is the one selected.
            ASSERT_NE(doc.sel_last, nullptr);
            EXPECT_EQ(doc.sel_last->kind, kSelNode);
        }
    }
}

TEST_F(GenerateRunTest, DefaultProbabilitiesAreOfferedOncePerGeneration) {
    CDrawDoc doc;
    ModelNode* x = add_node(doc, kChanceNode, "X", {"a", "b", "c"});
    ModelNode* y = add_node(doc, kChanceNode, "Y", {"a", "b", "c"});
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"p", "q"});
    doc.NewArc(kArcProbabilities, d, y);
    GeneratedProgram p;
    const auto shown = asking(IDYES, [&] { p = generate_program(doc); });
    EXPECT_EQ(shown, std::vector<std::string>{kDefaults});
    ASSERT_EQ(p.result, 1);
    // 1/3 written with three decimals for all but the last state, in every row.
    EXPECT_EQ(fixture::entries(x, 0), (std::vector<std::string>{"0.333", "0.333", ""}));
    EXPECT_EQ(fixture::entries(y, 0), (std::vector<std::string>{"0.333", "0.333", "", "0.333", "0.333", ""}));
    EXPECT_NE(p.text.find("chance X.{a,b,c}={0.333,0.333};"), std::string::npos) << p.text;
}

TEST_F(GenerateRunTest, YesToAllEndsTheValueChecksOfTheGeneration) {
    CDrawDoc doc;
    add_node(doc, kValueNode, "V", {});
    add_node(doc, kValueNode, "W", {});
    int asked = 0;
    host_.prompt = [&](PromptRequest& r) {
        ++asked;
        EXPECT_EQ(r.caption, "Missing Data");
        EXPECT_EQ(r.first_option, "Yes &All");
        EXPECT_EQ(r.button_count, 3);
        EXPECT_EQ(r.question,
                  "Data not completely specified for value \"V\".  The generated code will contain missing "
                  "values. Continue? (Cancel edits data.)");
        return kPromptFirstOption;
    };
    GenerateOptions collect;
    collect.collect = true;
    GeneratedProgram p;
    asking(IDOK, [&] { p = generate_program(doc, collect); });
    host_.prompt = nullptr;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(p.result, 1);
    // With the checks skipped the value marks are still set: both nodes are declared.
    EXPECT_NE(p.text.find("value V"), std::string::npos);
    EXPECT_NE(p.text.find("value W"), std::string::npos);
}


// M is defined by a workbook cell and has no data; A and B, defined by the same workbook with
// data, lead into it.
TEST(GenerateMetrics, MetricWithoutDataListsItsLinkedInputs) {
    for (bool a_has_data : {true, false}) {
        SCOPED_TRACE(a_has_data);
        CDrawDoc doc;
        LinkSource link{};
        link.name = const_cast<char*>("book.xls");
        link.init_count = 1;
        link.calc_count = 1;
        doc.link_sources = &link;
        auto linked = [&](const char* name, const char* cell, const char* data) {
            ModelNode* n = add_node(doc, kValueNode, name, {});
            n->flags |= kNodeSharedDefinition;
            n->definition_source = &link;
            n->definition = pool_strdup_checked(doc.pool, cell, static_cast<std::uint32_t>(std::strlen(cell)));
            if (data) set_table(doc, n, 1, {data}, 1);
            return n;
        };
        ModelNode* m = linked("M", "Sheet!C1", nullptr);
        ModelNode* a = linked("A", "Sheet!A1", a_has_data ? "1" : nullptr);
        ModelNode* b = linked("B", "Sheet!B1", "2");
        doc.NewArc(0, a, m);
        doc.NewArc(0, b, m);
        GenerateOptions skip;
        skip.skip_checks = true;
        if (a_has_data) {
            const GeneratedProgram p = generate_program(doc, skip);
            // The metric waits for the drivers of its workbook and lists them.
            EXPECT_NE(p.text.find("excel(Excel_1,\"Sheet!A1\") value A=1;\r\n"
                                  "excel(Excel_1,\"Sheet!B1\") value B=2;\r\n"
                                  "excel(Excel_1,\"Sheet!C1\") value M(=A+B);\r\n"),
                      std::string::npos)
                << p.text;
        } else {
            EXPECT_EQ(fixture::raised_error([&] { generate_program(doc, skip); }),
                      "A metric node cannot depend on another metric node.");
            GenerateOptions collect;
            collect.collect = true;
            collect.skip_checks = true;
            const GeneratedProgram p = generate_program(doc, collect);
            EXPECT_TRUE(p.error_flag);
            EXPECT_EQ(p.error_log, "A metric cannot depend on another metric node. Node: M.\r\n");
        }
        doc.link_sources = nullptr;
    }
}


TEST_F(GenerateRunTest, GetPaySplittingWarnsAboutParenthesesAndSurplus) {
    struct Case {
        const char* text;
        int expected;
        std::vector<std::string> parts;
        std::string warning;  // "" none
    };
    const std::string more =
        "More expressions found than expected. Get/pay expression has not been correctly parsed. Please modify.";
    const Case cases[] = {
        {"a,max(b,c),d", 3, {"a", "max(b,c)", "d"}, ""},
        {"a,b", 1, {"a,b"}, ""},
        {"a,b,c", 2, {"a", "b,c", "c"}, more},
        {"max(a,b", 2, {"max(a,b"},
         "Expected right parenthesis. Get/pay expression has not been correctly parsed. Please modify."},
        // Below level 0 a comma splits nothing.
        {"a),b", 2, {"a),b"},
         "Expected left parenthesis. Get/pay expression has not been correctly parsed. Please modify."},
        {"x,y,", -1, {"x", "y", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> parts;
        const auto shown = asking(IDOK, [&] { parts = parse_get_pay_expression(c.text, c.expected, false); });
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(shown, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        // Quietly: the same parts and no warning.
        const auto quiet = asking(IDOK, [&] { parts = parse_get_pay_expression(c.text, c.expected, true); });
        EXPECT_EQ(parts, c.parts);
        EXPECT_TRUE(quiet.empty());
    }
}

TEST(GetPayReordering, ExpressionsFollowTheAttributeMap) {
    struct Case {
        const char* before;
        int old_count, new_count;
        std::vector<int> map;
        const char* after;
    };
    const Case cases[] = {
        {"x,y", 2, 2, {1, 0}, "y,x"},
        {"x,y", 2, 3, {0, 1, -1}, "x,y,"},
        {"max(x,1),y", 2, 1, {1}, "y"},
        {"a,b,c", 2, 2, {1, 0}, "a,b,c"},  // three expressions for two attributes: left alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        CDrawDoc doc;
        ModelNode* d = add_node(doc, kDecisionNode, "D", {"p", "q"});
        (void)d;
        doc.GenerateDefaultTree(false);
        TreeNode* end = doc.tree_last;
        ASSERT_NE(end, nullptr);
        end->get_pay = pool_strdup_checked(doc.pool, c.before, static_cast<std::uint32_t>(std::strlen(c.before)));
        doc.ReorderGetPayExpressions(c.old_count, c.new_count, c.map.data());
        EXPECT_STREQ(end->get_pay, c.after);
        EXPECT_EQ((doc.doc_flags & kDocTreeEdited) != 0, std::string(c.before) != c.after);
    }
}

// A head performed from the tree has no incoming branch: branch texts it kept are deleted
// with a warning before the sequence is written; the root keeps its own.
TEST_F(GenerateRunTest, BranchTextsOnADetachedHeadAreDeletedWithAWarning) {
    CDrawDoc doc;
    add_node(doc, kDecisionNode, "D", {"p", "q"});
    doc.GenerateDefaultTree(false);
    TreeNode* root = doc.tree_first;
    ASSERT_NE(root, nullptr);
    TreeNode* end = doc.tree_last;
    ASSERT_NE(end, root);
    TreeNode* head = doc.NewTreeNode(kTreeHead, 0);
    ASSERT_NE(head, nullptr);
    doc.AppendTreeNode(head);
    end->perform = head;
    head->performed_by = end;
    head->get_pay = pool_strdup_checked(doc.pool, "7", 1);
    head->utility = pool_strdup_checked(doc.pool, "x", 1);
    const std::vector<std::string> shown = asking(IDOK, [&] {
        (void)fixture::raised_error([&] { generate_program(doc); });
    });
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Branch information on detached node deleted.");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Branch information on detached node deleted."), 1);
    EXPECT_EQ(head->get_pay, nullptr);
    EXPECT_EQ(head->utility, nullptr);
    EXPECT_FALSE(head->HasBranchTexts());
    // Nothing left to delete: the next generation says nothing of it.
    const std::vector<std::string> again = asking(IDOK, [&] {
        (void)fixture::raised_error([&] { generate_program(doc); });
    });
    EXPECT_EQ(std::count(again.begin(), again.end(), "Branch information on detached node deleted."), 0);
}

TEST_F(GenerateRunTest, GetPayErrorSelectsTheBranch) {
    CDrawDoc doc;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"p", "q"});
    (void)d;
    doc.GenerateDefaultTree(false);
    TreeNode* end = doc.tree_last;
    end->get_pay = pool_strdup_checked(doc.pool, "1,2", 3);
    EXPECT_EQ(fixture::raised_error([&] { generate_program(doc); }),
              "Number of get/pay expressions must be the same as number of attributes.");
    ASSERT_NE(doc.sel_last, nullptr);
    EXPECT_EQ(doc.sel_last->kind, kSelTreeBranch);
    EXPECT_EQ(doc.sel_last->item, end);
    EXPECT_EQ(doc.error_command, kCommandEditGetPay);
    // Collecting: logged against the node whose branch carries it.
    GenerateOptions collect;
    collect.collect = true;
    const GeneratedProgram p = generate_program(doc, collect);
    EXPECT_EQ(p.error_log, "Number of get/pay expressions must be the same as number of attributes. Tree Node: D.\r\n");
}


// Names in node data hold a node back until the node they name is declared; a call Demand(1)
// or a member Demand.high names no node.
TEST(GenerateDeclarations, OnlyPlainNamesInDataWaitForTheirNode) {
    struct Case {
        const char* data;
        const char* first;  // the node declared first
    };
    const Case cases[] = {
        {"2*Demand", "Demand"},
        {"Demand(1) + 2", "B"},
        {"Demand.high", "B"},
        {"\"Demand\" + 1", "B"},
        {"DemandRate + 1", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        CDrawDoc doc;
        ModelNode* b = add_node(doc, kValueNode, "B", {});
        ModelNode* demand = add_node(doc, kValueNode, "Demand", {});
        set_table(doc, b, 1, {c.data}, 1);
        set_table(doc, demand, 1, {"3"}, 1);
        const GeneratedProgram p = generate_program(doc);
        ASSERT_EQ(p.result, 1);
        EXPECT_EQ(p.text.rfind(std::string("value ") + c.first + "=", 0), 0u) << p.text;
    }
}

TEST(GenerateDeclarations, UnattendedRunsNameTheNodeInTheirErrors) {
    CDrawDoc doc;
    ModelNode* a = add_node(doc, kValueNode, "A", {});
    ModelNode* b = add_node(doc, kValueNode, "B", {});
    set_table(doc, a, 1, {"B+1"}, 1);
    set_table(doc, b, 1, {"A+1"}, 1);
    GenerateOptions unattended;
    unattended.unattended = true;
    EXPECT_EQ(fixture::raised_error([&] { generate_program(doc, unattended); }), "Data definitions are cyclic. Node: A.");
    ModelNode* s = add_node(doc, kValueNode, "S", {});
    s->dimensions = 1;
    s->instance_count = 1;
    set_table(doc, s, 1, {"1;3"}, 1);
    set_table(doc, a, 1, {"1"}, 1);
    set_table(doc, b, 1, {"2"}, 1);
    EXPECT_EQ(fixture::raised_error([&] { generate_program(doc, unattended); }), "Invalid series data. Node: S.");
    EXPECT_EQ(fixture::raised_error([&] { generate_program(doc); }), "Invalid series data.");
}


// A compile error in a branch's get/pay is led back to the tree node carrying the branch.
TEST_F(GenerateRunTest, CompileErrorInAGetPayNamesItsTreeNode) {
    CDrawDoc doc;
    doc.title = "Tree";
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"p", "q"});
    (void)d;
    doc.GenerateDefaultTree(false);
    TreeNode* end = doc.tree_last;
    end->get_pay = pool_strdup_checked(doc.pool, "1 + * 2", 7);
    ModelCompileError error;
    EXPECT_THROW(compile_model(doc, model, &error), JovError);
    EXPECT_FALSE(error.message.empty());
    EXPECT_EQ(error.kind, kMarkGetPay);
    EXPECT_EQ(error.tree_node, end);
    EXPECT_EQ(error.node, nullptr);
    // Mended, the same tree compiles.
    end->get_pay = pool_strdup_checked(doc.pool, "1 + 2", 5);
    EXPECT_EQ(compile_model(doc, model, &error), 1);
    EXPECT_DOUBLE_EQ(roll_back(), 3.0);
}

}  // namespace
}  // namespace jov
