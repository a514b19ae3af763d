// A run of a model whose workbook cannot be found asks the user to find it first; the run goes
// on only with the file located.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/document_kinds.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "links/link_sources.h"
#include "model/linked_files.h"
#include "runs/prepare.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/run_fixture.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// Runs a model linked to an absent workbook inside a temporary folder, with scripted answers
// standing in for the message box and the file chooser. The run command is tried first, then the
// prompt is called directly on the same model. The suite setup runs once, while the chooser, the
// open workspace and the batch mode are global and so are reset after each test.
class MissingLinkedFileRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture::install_run_parts();
        register_program_documents();
    }
    void TearDown() override {
        set_linked_file_browser(nullptr);
        close_workspace();
        error_state.batch_mode = 0;
    }
};

TEST_F(MissingLinkedFileRun, TheUserIsAskedToFindTheWorkbookBeforeTheRun) {
    testing::TempFolder folder;
    fixture::TestHost host;
    std::vector<std::string> boxes;
    int answer = IDNO;
    // The answer is captured by reference, so assigning it later changes the reply without
    // installing a new box.
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return answer;
    };
    CJovDoc& workspace = open_new_workspace();
    workspace.pathName = folder.file("work.da");
    auto& model = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
    model.title = "Linked";
    model.key = workspace.NewSubDocKey();
    workspace.SetMainModel(&model);
    ModelNode* price = model.AddNode(kValueNode, "Price");
    price->SetTextTable(model.pool, "5", 1, 1);
    // The link holds a bare file name. It resolves against the folder of the workspace's path, so
    // the question below names gone.xlsx with its full path.
    set_node_link(model, price, "Inputs!B1", "gone.xlsx", -1, -1, LINK_KIND_SPREADSHEET, nullptr, false, true);
    error_state.batch_mode = 0;

    const std::string question = "The model you are running is linked to " + folder.file("gone.xlsx") +
                                 ", and that file cannot be found.\nWould you like to find it now?";
    // With No as the answer the file stays unlocated and the command returns false.
    EXPECT_FALSE(run_analysis_command(*test_workspace(), kCommandDecisionAnalysis, false));
    // Stops the test here if no question came, since the next line reads the first box.
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0], question);

    // Yes, and the chooser gives a file below the workspace's folder: kept relative to it.
    std::ofstream(folder.file("found.xlsx")) << "x";
    std::vector<std::string> offered;
    set_linked_file_browser([&](const std::string& path) {
        offered.push_back(path);
        return folder.file("found.xlsx");
    });
    boxes.clear();
    answer = IDYES;
    std::string every_link;
    // The prompt returns 2 when a file was missing and has been located, and 1 further down, where
    // the link already leads to an existing file.
    EXPECT_EQ(model.PromptMissingLinkedFile(every_link, true, true, linked_file_browser()), 2);
    EXPECT_EQ(offered, std::vector<std::string>{folder.file("gone.xlsx")});
    EXPECT_STREQ(price->definition_source->name, "found.xlsx");
    // Nothing is missing now: no question.
    boxes.clear();
    EXPECT_EQ(model.PromptMissingLinkedFile(every_link, true, true, linked_file_browser()), 1);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace jov
