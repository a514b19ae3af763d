// Command programs of a workspace run against their parent model: the parent is compiled
// first when its compile is out of date (the command text waits in its own capture meanwhile),
// errors are shown at their line in the command editor, and a workspace saved with a command
// program runs it again once reopened. Also the program compile's sources: included programs
// found by title ignoring case, their changes making the compile out of date, keys and times
// ordered as unsigned 32-bit numbers, and the settings block in the default run context.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/command_ids.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/util.h"
#include "engine/run_context.h"
#include "runs/command_run.h"
#include "runs/prepare.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

class CommandRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }

    void SetUp() override { workspace = &open_new_workspace(); }
    void TearDown() override {
        close_workspace();
        std::filesystem::remove(path);
    }

    // A driver program that is the workspace's main model.
    CEditTextDoc& add_driver(const std::string& title, const std::string& text) {
        CEditTextDoc& p = workspace->AddProgram(title);
        p.status |= kProgramDriver;
        p.SetText(text);
        p.run_options.evaluation_method = 1;
        workspace->SetMainModel(&p);
        return p;
    }
    // A command program of `parent`, with Echo and Clear on, as a new one starts.
    CEditTextDoc& add_command(const std::string& title, const CJovInputDoc& parent,
                              const std::string& text) {
        CEditTextDoc& c = workspace->AddProgram(title);
        c.status = 0x2041;
        c.main_model_key = parent.key;
        c.SetText(text);
        return c;
    }

    std::string log;
    CJovDoc* workspace = nullptr;
    std::string path = (std::filesystem::temp_directory_path() /
                        ("jov_command_run_" + std::to_string(getpid()) + ".da"))
                           .string();

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
    fixture::SessionLogCapture log_capture_{log};
};

constexpr char kModel[] =
    "value x = 3;\n"
    "value y = x * 2;\n"
    "chance C.{a, b} = {0.25};\n"
    "value V given C = 10, 30;\n"
    "sequence: gamble on C then get V\n";

TEST_F(CommandRunTest, TheParentIsCompiledFirstAndTheCommandsReadTheirOwnText) {
    CEditTextDoc& model = add_driver("Model", kModel);
    CEditTextDoc& command = add_command("Check", model, "x;\ny;\nV given C.b;\n");
    ASSERT_EQ(model.compiled_time, 0);

    ASSERT_TRUE(run_command_document(*test_workspace(), command)) << log;
    // The parent was compiled inside the run, then the three commands ran: x = 3, y = 2x,
    // V given C.b = 30.
    const std::size_t compiled = log.find("Compiling: Model");
    // Echo is on: each statement is written before its value.
    const std::size_t first = log.find("x; = 3.0\r\n\r\ny; = 6.0\r\n\r\nV given C.b; = 30.0\r\n");
    EXPECT_NE(log.find("Executing: Check"), std::string::npos) << log;
    EXPECT_NE(compiled, std::string::npos) << log;
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_LT(compiled, first);
    EXPECT_NE(model.compiled_time, 0);
    EXPECT_EQ(text_sink.text_capture_count, 0);
    EXPECT_EQ(bound_run_context(), nullptr);

    // Run again: the parent is current and not compiled again.
    log.clear();
    ASSERT_TRUE(run_command_document(*test_workspace(), command)) << log;
    EXPECT_EQ(log.find("Compiling: "), std::string::npos) << log;
    EXPECT_NE(log.find("x; = 3.0\r\n\r\ny; = 6.0\r\n\r\nV given C.b; = 30.0\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(text_sink.text_capture_count, 0);
}

TEST_F(CommandRunTest, ChoosingAValueCompilesTheParentOrSaysWhyItCannot) {
    CEditTextDoc& model = add_driver("Model", kModel);
    CEditTextDoc& command = add_command("Check", model, "");
    RunContext& context = compile_command_parent(*test_workspace(), command);
    EXPECT_EQ(&context, &model.run_contexts[0]);
    EXPECT_EQ(bound_run_context(), nullptr);  // the caller binds it for as long as it uses it
    ASSERT_NE(context.compiled_model, nullptr);
    EXPECT_NE(model.compiled_time, 0);
    EXPECT_NE(log.find("Compiling: Model"), std::string::npos) << log;

    // No parent: the owner is missing.
    CEditTextDoc& orphan = add_command("Orphan", model, "");
    orphan.main_model_key = model.key + 1000;
    log.clear();
    EXPECT_THROW(compile_command_parent(*test_workspace(), orphan), JovError);
    EXPECT_NE(log.find("Unable to find Command Program owner."), std::string::npos) << log;
    EXPECT_EQ(bound_run_context(), nullptr);

    // A parent that does not compile: its error, and no run context left current.
    CEditTextDoc& broken = add_driver("Broken", "value x = (3;\nsequence: get x\n");
    CEditTextDoc& of_broken = add_command("OfBroken", broken, "");
    log.clear();
    EXPECT_THROW(compile_command_parent(*test_workspace(), of_broken), JovError);
    EXPECT_NE(log.find("Compiling: Broken"), std::string::npos) << log;
    EXPECT_EQ(bound_run_context(), nullptr);
}

TEST_F(CommandRunTest, TheRunCommandOfTheEditorRunsTheProgramAndTogglesTheOptions) {
    CEditTextDoc& model = add_driver("Model", kModel);
    CEditTextDoc& command = add_command("Check", model, "y;\n");
    EXPECT_EQ(run_text_edit_command(*test_workspace(), command, kCommandEcho), 0);
    EXPECT_EQ(command.status & 0x40u, 0u);  // Echo toggled off
    EXPECT_EQ(run_text_edit_command(*test_workspace(), command, kCommandRun), 0);
    EXPECT_NE(log.find("Complete\r\n = 6.0\r\n"), std::string::npos) << log;
    EXPECT_EQ(run_text_edit_command(*test_workspace(), command, kEditCopy), 1);  // copying is the window's
}

TEST_F(CommandRunTest, NoParentOrNoCommandsRunsNothing) {
    CEditTextDoc& model = add_driver("Model", kModel);
    CEditTextDoc& orphan = add_command("Orphan", model, "x;\n");
    orphan.main_model_key = model.key + 1;
    EXPECT_FALSE(run_command_document(*test_workspace(), orphan));
    EXPECT_NE(log.find("Unable to find parent model of command program."), std::string::npos)
        << log;

    log.clear();
    CEditTextDoc& empty = add_command("Empty", model, "");
    EXPECT_FALSE(run_command_document(*test_workspace(), empty));
    EXPECT_NE(log.find("No commands to execute."), std::string::npos) << log;
    EXPECT_EQ(log.find("Executing: "), std::string::npos) << log;
    EXPECT_EQ(text_sink.text_capture_count, 0);
}

TEST_F(CommandRunTest, AnErrorIsShownAtItsLineInTheCommandEditor) {
    CEditTextDoc& model = add_driver("Model", kModel);
    CEditTextDoc& command = add_command("Check", model, "x;\n  y y;\n");
    EXPECT_FALSE(run_command_document(*test_workspace(), command));
    EXPECT_NE(log.find("x; = 3.0\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Expected semicolon."), std::string::npos) << log;
    EXPECT_EQ(command.error_line, 2);
    EXPECT_EQ(command.error_column, 4);  // "y" after two blanks and "y "
    EXPECT_EQ(command.editor.caret_line(), 1);
    EXPECT_EQ(text_sink.text_capture_count, 0);
    EXPECT_EQ(bound_run_context(), nullptr);

    // A parent that does not compile: its error is shown in the parent, nothing runs.
    log.clear();
    model.SetText("value x = (3;\nsequence: get x\n");
    command.SetText("x;\n");
    EXPECT_FALSE(run_command_document(*test_workspace(), command));
    EXPECT_EQ(model.error_line, 1);
    EXPECT_EQ(log.find(" = 3.0"), std::string::npos) << log;
    EXPECT_EQ(text_sink.text_capture_count, 0);
}

TEST_F(CommandRunTest, AWorkspaceSavedWithACommandProgramRunsItWhenReopened) {
    CEditTextDoc& events = workspace->AddProgram("Events");
    events.SetText("chance C.{a, b} = {0.4};\n");
    CEditTextDoc& model = add_driver("Model",
                                     "#include Events\n"
                                     "value V given C = 10, 30;\n"
                                     "sequence: gamble on C then get V\n");
    add_command("Check", model, "V given C.a;\nC.b;\n").status = kProgramCommand;  // no Echo
    ASSERT_TRUE(workspace->OnSaveDocument(path));

    workspace = open_workspace_file(path);
    ASSERT_NE(workspace, nullptr);
    CEditTextDoc* check = nullptr;
    for (const auto& d : workspace->documents())
        if (d->title == "Check") check = static_cast<CEditTextDoc*>(d.get());
    ASSERT_NE(check, nullptr);
    ASSERT_TRUE(check->IsCommandProgram());
    log.clear();
    ASSERT_TRUE(run_command_document(*test_workspace(), *check)) << log;
    // V given C.a = 10; P(C.b) = 1 - 0.4.
    EXPECT_NE(log.find("Complete\r\n = 10.0\r\n\r\n : 0.6"), std::string::npos) << log;
}

TEST_F(CommandRunTest, IncludedProgramsAreFoundIgnoringCaseAndTheirChangesCount) {
    CEditTextDoc& events = workspace->AddProgram("More Events");
    events.SetText("chance D.{x, y} = {0.5};\n");
    events.change_time = stored_now() - 60;  // written a minute ago
    CEditTextDoc& model = add_driver("Model",
                                     "chance C.{a, b} = {0.5};\n"
                                     "#include more EVENTS\n"
                                     "sequence:\n"
                                     "gamble on C then gamble on D then get 1\n");
    ASSERT_TRUE(prepare_program_compile(model, false, model.run_contexts[0])) << log;
    EXPECT_EQ(model.compiled_model.FindEvent("D") != nullptr, true);
    EXPECT_EQ(model.compiled_model.generated_source, 0);

    // Unchanged: not compiled again.
    log.clear();
    ASSERT_TRUE(prepare_program_compile(model, false, model.run_contexts[0]));
    EXPECT_EQ(log.find("Compiling: "), std::string::npos) << log;

    // The included program changes after the compile: compiled again.
    events.change_time =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(model.compiled_time) + 1);
    log.clear();
    ASSERT_TRUE(prepare_program_compile(model, false, model.run_contexts[0]));
    EXPECT_NE(log.find("Compiling: "), std::string::npos) << log;

    // An included program that a converter made marks the compiled model.
    events.origin = 2;
    ASSERT_TRUE(prepare_program_compile(model, true, model.run_contexts[0]));
    EXPECT_EQ(model.compiled_model.generated_source, 1);

    // An edit of the included program in the second of the compile counts too; an error in
    // the included program is shown in it, found by the include's spelling.
    ASSERT_TRUE(prepare_program_compile(model, true, model.run_contexts[0]));
    events.SetText("chance D.{x, y} = {0.5;\n");
    log.clear();
    EXPECT_FALSE(prepare_program_compile(model, false, model.run_contexts[0]));
    EXPECT_EQ(events.error_line, 1);
    EXPECT_EQ(text_sink.text_capture_count, 0);
}

TEST_F(CommandRunTest, CompileAndChangeTimesCompareAsUnsignedAcross2038) {
    CEditTextDoc& model = add_driver("Model", kModel);
    ASSERT_TRUE(prepare_program_compile(model, false, model.run_contexts[0]));
    const auto stamp = [](std::uint32_t t) { return static_cast<std::int32_t>(t); };
    const struct {
        std::uint32_t changed, compiled;
        bool compiles;
    } cases[] = {
        {0x7FFFFFF0u, 0x80000010u, false},  // compiled after 2038, changed before
        {0x80000010u, 0x7FFFFFF0u, true},   // changed after 2038, compiled before
        {0x80000010u, 0x80000010u, false},  // the same second counts as unchanged
        {0xFFFFFFF0u, 0x80000010u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.changed) + " " + std::to_string(c.compiled));
        ASSERT_TRUE(prepare_program_compile(model, true, model.run_contexts[0]));
        model.change_time = stamp(c.changed);
        model.compiled_time = stamp(c.compiled);
        log.clear();
        ASSERT_TRUE(prepare_program_compile(model, false, model.run_contexts[0]));
        EXPECT_EQ(log.find("Compiling: ") != std::string::npos, c.compiles) << log;
    }

    // The second run context reuses the document's compile by the same rule.
    ASSERT_TRUE(prepare_program_compile(model, true, model.run_contexts[0]));
    model.change_time = stamp(0x7FFFFFF0u);
    model.compiled_time = stamp(0x80000010u);
    log.clear();
    RunContext* const prepared = prepare_analysis_run(*test_workspace(), kSecondRunContext, false, false, kReplayNone, false);
    ASSERT_NE(prepared, nullptr);
    RunBinding binding(*prepared);
    EXPECT_EQ(log.find("Compiling: "), std::string::npos) << log;
}

TEST_F(CommandRunTest, ACompileNamesItsProgramForTheErrorsOfEveryContextThatRunsIt) {
    CEditTextDoc& other = workspace->AddProgram("Other");
    other.SetText(kModel);
    CEditTextDoc& model = add_driver("Model", kModel);
    // A reset forgets the document; the compile names it again in both of its contexts.
    model.run_contexts[0].Reset(true, true);
    model.run_contexts[1].Reset(true, true);
    ASSERT_EQ(model.run_contexts[1].run_document, nullptr);
    ASSERT_TRUE(prepare_program_compile(model, false, model.run_contexts[0]));
    EXPECT_EQ(model.run_contexts[0].run_document, &model);
    EXPECT_EQ(model.run_contexts[1].run_document, &model);

    // Into the default context: it names the program it holds now.
    ASSERT_TRUE(prepare_program_compile(other, true, default_run_context()));
    EXPECT_EQ(default_run_context().run_document, &other);
    ASSERT_TRUE(prepare_program_compile(model, true, default_run_context()));
    EXPECT_EQ(default_run_context().run_document, &model);
}

TEST_F(CommandRunTest, AProgramIncludingItselfUnderAnotherCaseIsRefused) {
    CEditTextDoc& model = add_driver("Model", "#include MODEL\nsequence: get 1\n");
    EXPECT_FALSE(prepare_program_compile(model, false, model.run_contexts[0]));
    EXPECT_NE(log.find("is recursive"), std::string::npos) << log;
    EXPECT_EQ(text_sink.text_capture_count, 0);
}

TEST_F(CommandRunTest, TheSettingsBlockReadsAndWritesTheDefaultRunContext) {
    add_driver("Model", kModel);
    ASSERT_EQ(&workspace->SettingsContext(), &default_run_context());
    default_run_context().run_options->samples_initial = 4321;
    ASSERT_TRUE(workspace->OnSaveDocument(path));
    default_run_context().run_options->samples_initial = 17;
    workspace = open_workspace_file(path);
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(default_run_context().run_options->samples_initial, 4321);
    default_run_context().run_options->samples_initial = 1000;
}

}  // namespace
}  // namespace jov
