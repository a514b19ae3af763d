// Compiling a program document: the compiler reads the editor's text, columns follow the
// editor's tab size, a compile error is shown at its line in the editor, an empty program is
// refused, and an edit after a compile is compiled before the next run.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "engine/run_context.h"
#include "runs/prepare.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

class ProgramCompileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }

    void SetUp() override { workspace = &open_new_workspace(); }
    void TearDown() override { close_workspace(); }

    CEditTextDoc& add_program(const std::string& text) {
        CEditTextDoc& p = workspace->AddProgram("program for batch run");
        p.SetText(text);
        p.run_options.evaluation_method = 1;
        workspace->SetMainModel(&p);
        set_collect_mode(p.run_contexts[0].distribution_collector, 0, 0, 0);
        return p;
    }

    std::string log;
    CJovDoc* workspace = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

constexpr char kThreeOutcomes[] =
    "chance C.{a, b, c} = {0.2, 0.3};\n"
    "value V given C = 10, 20, 40;\n"
    "sequence:\n"
    "gamble on C then get V\n";

TEST_F(ProgramCompileTest, ACompileErrorIsShownAtItsLineWithTheEditorsTabColumns) {
    // The error is on line 3, after a leading tab.
    const std::string text =
        "chance C.{a, b} = {0.5};\n"
        "value W = 1;\n"
        "\tvalue V = (1;\n"
        "sequence: gamble on C then get V\n";
    int columns[2] = {0, 0};
    const int tab_sizes[2] = {3, 8};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("tab size " + std::to_string(tab_sizes[i]));
        workspace = &open_new_workspace();
        CEditTextDoc& program = add_program(text);
        program.editor.tab_size = tab_sizes[i];
        program.editor.lines_per_page = 10;
        EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
        EXPECT_EQ(program.error_line, 3);
        columns[i] = program.error_column;
        // The editor shows the error: its line at the top (the text is too short to centre
        // it further) and the caret on the column.
        EXPECT_EQ(program.editor.caret_line(), 2);
        EXPECT_EQ(program.editor.caret_text_column(), program.error_column);
        EXPECT_EQ(program.editor.mark_line, 0);  // where the caret was before the jump
    }
    // The leading tab covers 3 or 8 columns: the same error lies 5 columns further right.
    EXPECT_GT(columns[0], 3);
    EXPECT_EQ(columns[1] - columns[0], 5);
}

TEST_F(ProgramCompileTest, AnEmptyProgramIsNotCompiled) {
    add_program("");
    EXPECT_FALSE(run_decision_analysis_command(*test_workspace()));
    EXPECT_NE(log.find("Program file is empty."), std::string::npos) << log;
    EXPECT_EQ(log.find("Compiling: "), std::string::npos) << log;
}

TEST_F(ProgramCompileTest, AnEditAfterACompileIsCompiledBeforeTheNextRun) {
    CEditTextDoc& program = add_program(kThreeOutcomes);
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    // 0.2 * 10 + 0.3 * 20 + 0.5 * 40
    EXPECT_NE(log.find("\r\nExpected value = 28.0\r\n"), std::string::npos) << log;

    // Within the same second: type a 0 after each payoff, making them 100, 200, 400.
    const std::string line = "value V given C = 10, 20, 40;";
    for (const std::size_t column : {line.size() - 1, line.size() - 5, line.size() - 9}) {
        text_edit_set_caret(program.editor, 1, static_cast<std::int32_t>(column));
        text_edit_type(program.editor, '0');
    }
    ASSERT_EQ(program.Text(),
              "chance C.{a, b, c} = {0.2, 0.3};\r\n"
              "value V given C = 100, 200, 400;\r\n"
              "sequence:\r\n"
              "gamble on C then get V\r\n");
    log.clear();
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    EXPECT_NE(log.find("Compiling: "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nExpected value = 280.0\r\n"), std::string::npos) << log;

    // Without a change the next run uses the compiled program.
    log.clear();
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    EXPECT_EQ(log.find("Compiling: "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nExpected value = 280.0\r\n"), std::string::npos) << log;
}

TEST_F(ProgramCompileTest, RightAfterACompileTheCountsComeFromTheCompiledModel) {
    // The second event is declared in an included program, which a scan of the text alone
    // does not see.
    CEditTextDoc& events = workspace->AddProgram("More events");
    events.SetText("chance D.{x, y} = {0.5};\n");
    CEditTextDoc& program = add_program(
        "chance C.{a, b} = {0.5};\n"
        "#include More events\n"
        "sequence:\n"
        "gamble on C then gamble on D then get 1\n");
    EXPECT_EQ(program.CountEvents(), 1);  // scanned from the text
    ASSERT_TRUE(run_decision_analysis_command(*test_workspace())) << log;
    EXPECT_EQ(program.CountEvents(), 2);  // counted by the compile
    EXPECT_TRUE(program.HasSequence());
    EXPECT_EQ(program.CountObjectives(), 1);
    EXPECT_EQ(program.GetAttributeCount(), 1);
    EXPECT_FALSE(program.RequiresSimulation());

    // An edit makes the compile out of date: the text is scanned again.
    text_edit_set_caret(program.editor, 0, 0);
    for (const char ch : std::string("decision E.{p, q}; ")) text_edit_type(program.editor, ch);
    ASSERT_EQ(program.Text().rfind("decision E.{p, q}; chance C", 0), 0u);
    EXPECT_EQ(program.CountEvents(), 2);  // E and C in the text
}

// A decision profiled by alternatives that was found before a compile is found again in the
// compiled model that replaces the old one, not left pointing into the released one.
TEST_F(ProgramCompileTest, TheProfiledDecisionFollowsARecompile) {
    CEditTextDoc& program = add_program("decision D.{a, b};\nsequence:\ndecide on D then get 1\n");
    RunContext* const prepared = prepare_analysis_run(*test_workspace(), kFirstRunContext, false, false, kReplayNone, false);
    ASSERT_NE(prepared, nullptr) << log;
    RunBinding binding(*prepared);
    RunContext& context = program.run_contexts[0];
    ASSERT_TRUE(find_first_sequence_event(context));
    EXPECT_EQ(context.rollback_state.profile.profiled_alternatives, 2);

    program.SetText("value W = 5;\ndecision E.{x, y, z};\nsequence:\ndecide on E then get W\n");
    ASSERT_TRUE(prepare_input_compile(program, true, context)) << log;
    const SequenceNode* node = context.rollback_state.profile.node_of_interest;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(context.rollback_state.profile.profiled_alternatives, 3);
    bool in_new_model = false;
    for (const SequenceNode* n = context.compiled_model->main_sequence; n; n = n->next)
        in_new_model = in_new_model || n == node;
    EXPECT_TRUE(in_new_model);

    // A compile that fails leaves no decision to profile.
    program.SetText("decision E.{x, y;\n");
    EXPECT_FALSE(prepare_input_compile(program, true, context));
    EXPECT_EQ(context.rollback_state.profile.node_of_interest, nullptr);
}

}  // namespace
}  // namespace jov
