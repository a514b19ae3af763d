// The policy tree of each shipped example shows, at its root, the expected value (and, with a
// risk attitude, the certain equivalent) that the built program prints in batch mode for the
// same example, to the printed digits.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/number_display.h"
#include "engine/policy_store.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "platform/files.h"
#include "runs/policy_data.h"
#include "runs/policy_tree.h"
#include "runs/prepare.h"
#include "runs/sensitivity_run.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/model_fixture.h"
#include "tests/support/run_fixture.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using testing::TempFolder;

// Each example goes through two routes, and the resulting figures are compared as text. First the
// built binary runs in a temporary folder and its figures are cut out of the log. Then the same
// source text is compiled and run inside the test process, and a tree is built from that run's
// context. One workspace serves all the examples, with a program added per pass. The fixture's
// program pointer tracks the latest one, so its policy store can be released before the next pass
// or at teardown.
std::string quoted(const std::string& s) {
    std::string out = "'";
    // The shell allows no escape inside single quotes, so a quote closes the string, adds an
    // escaped quote and reopens it: a'b becomes 'a'\''b'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The text after `label` up to the line's end in the log, or "" when the log has no such line.
std::string printed(const std::string& log, const std::string& label) {
    const std::size_t at = log.find(label);
    if (at == std::string::npos) return {};
    const std::size_t from = at + label.size();
    // Log lines end in CR LF, so the value stops at the CR. Without a CR the count is still huge,
    // and substr takes the rest of the log.
    return log.substr(from, log.find('\r', from) - from);
}

class PolicyTreeExamplesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixture::install_run_parts(); }
    void SetUp() override {
        workspace = &open_new_workspace();
        init_numeric_settings(number_display);
    }
    void TearDown() override {
        // Null when the test stopped before adding a program. The release reads the program's
        // context, so it comes before the workspace closes.
        if (program) policy_store_release(program->run_contexts[0].own_policy_store, false, 0);
        close_workspace();
    }

    CJovDoc* workspace = nullptr;
    CEditTextDoc* program = nullptr;

private:
    fixture::BatchSession batch_{{.log = 1, .plain_log = 1}};
};

TEST_F(PolicyTreeExamplesTest, RootValuesEqualTheBatchRunsPrintedValues) {
    for (const char* name : {"launch.jov", "drill.jov", "bid.jov"}) {
        SCOPED_TRACE(name);
        const std::string source = std::string(JOV_SOURCE_DIR) + "/examples/" + name;
        std::string text;
        ASSERT_EQ(read_whole_file(source, text), 0) << source;

        TempFolder folder;
        // The cd makes out.log land in the temporary folder, the private profile keeps the user's
        // settings out, and the empty stdin means nothing can wait for input.
        const std::string command = "cd " + quoted(folder.path()) + " && JOV_PROFILE=" +
                                    quoted(folder.file("profile.ini")) + " " +
                                    quoted(std::string(JOV_BINARY_DIR) + "/app/jov") + " /DA " +
                                    quoted(source) + " out.log >/dev/null 2>&1 </dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string log;
        ASSERT_EQ(read_whole_file(folder.file("out.log"), log), 0);
        const std::string ev = printed(log, "Expected value = ");
        const std::string ce = printed(log, "Certain equivalent = ");
        ASSERT_FALSE(ev.empty()) << log;

        // The pointer is about to move to a new program, and teardown releases only the last one.
        if (program) policy_store_release(program->run_contexts[0].own_policy_store, false, 0);
        CEditTextDoc& p = workspace->AddProgram(name);
        p.SetText(text);
        workspace->SetMainModel(&p);
        program = &p;
        RunContext& context = p.run_contexts[0];
        ASSERT_TRUE(prepare_program_compile(p, true, context));
        // Chosen before the run starts; this is the same store that the cleanup code releases.
        context.policy_store_in_use = &context.own_policy_store;
        run_quiet(context, AnalysisMethod::kFastSequence, 0,
                  policy_depth_for_decisions(*context.compiled_model) + 1);
        PolicyTree tree;
        tree.Build(context);
        ASSERT_FALSE(tree.Empty());
        // Comparing strings makes a difference in the last printed digit fail: a logged 12.5 must
        // appear as [12.5].
        EXPECT_EQ(tree.ValueText(0), "[" + ev + "]");
        // An example without a risk attitude prints no such line, so only its expected value is
        // checked.
        if (!ce.empty()) {
            tree.SetShowCertainEquivalents(true);
            EXPECT_EQ(tree.ValueText(0), "[" + ce + "]");
        }
    }
}

}  // namespace
}  // namespace jov
