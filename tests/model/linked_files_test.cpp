// The check of a model's linked workbooks before a compile, a run or the editing of a linked node.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

LinkSource* add_source(CDrawDoc& doc, const std::string& name, std::uint16_t flags = 0) {
    auto* l = static_cast<LinkSource*>(pool_alloc_checked(doc.pool, sizeof(LinkSource)));
    std::memset(l, 0, sizeof(LinkSource));
    l->name = pool_strdup_checked(doc.pool, name.data(), static_cast<std::uint32_t>(name.size()));
    l->flags = flags;
    l->next = doc.link_sources;
    doc.link_sources = l;
    return l;
}

class LinkedFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.pathName = folder.file("work.da");
        doc.workspace = &workspace;
        std::ofstream(folder.file("found.xls")) << "x";
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        host.box = [this](const std::string& text, unsigned) {
            questions.push_back(text);
            return answer;
        };
    }
    void TearDown() override { error_state.batch_mode = saved_batch_; }

    testing::TempFolder folder;
    CJovDoc workspace;
    CDrawDoc doc;
    fixture::TestHost host;
    std::vector<std::string> questions;
    int answer = IDYES;
    std::vector<std::string> browsed;
    std::function<std::string(const std::string&)> browse_to(const std::string& chosen) {
        return [this, chosen](const std::string& from) {
            browsed.push_back(from);
            return chosen;
        };
    }

private:
    int saved_batch_ = 0;
};

TEST_F(LinkedFilesTest, PresentFilesDatabasesAndNamesWithoutADotPass) {
    std::string none;
    EXPECT_EQ(doc.PromptMissingLinkedFile(none, true, false, nullptr), 1);  // no link sources
    add_source(doc, "found.xls");
    add_source(doc, "gone.xls", 0x1);  // a database source is never looked for
    add_source(doc, "nodot");          // a name without '.' is not tested
    EXPECT_EQ(doc.PromptMissingLinkedFile(none, true, false, browse_to("")), 1);
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(browsed.empty());
}

TEST_F(LinkedFilesTest, MissingFileIsAskedAboutAndReplacedRelativeToTheWorkspace) {
    LinkSource* l = add_source(doc, "gone.xls");
    std::string none;
    // Without asking: missing.
    EXPECT_EQ(doc.PromptMissingLinkedFile(none, false, false, browse_to(folder.file("found.xls"))), 0);
    EXPECT_TRUE(questions.empty());
    // No: missing.
    answer = IDNO;
    EXPECT_EQ(doc.PromptMissingLinkedFile(none, true, true, browse_to(folder.file("found.xls"))), 0);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "The model you are running is linked to " + folder.file("gone.xls") +
                                ", and that file cannot be found.\nWould you like to find it now?");
    // Yes, then a cancelled dialog: missing, name unchanged.
    answer = IDYES;
    EXPECT_EQ(doc.PromptMissingLinkedFile(none, true, false, browse_to("")), 0);
    EXPECT_STREQ(l->name, "gone.xls");
    EXPECT_NE(questions.back().find("you are compiling"), std::string::npos);
    // Yes and a file in the workspace's folder: stored as a bare file name.
    browsed.clear();
    EXPECT_EQ(doc.PromptMissingLinkedFile(none, true, false, browse_to(folder.file("found.xls"))), 2);
    EXPECT_STREQ(l->name, "found.xls");
    EXPECT_EQ(browsed, std::vector<std::string>{folder.file("gone.xls")});
    EXPECT_EQ(doc.PromptMissingLinkedFile(none, true, false, browse_to("")), 1);
}

// A file chosen below the workspace's folder is stored relative to it; one elsewhere, or in a
// folder whose name merely begins with the workspace folder's, keeps its full path.
TEST_F(LinkedFilesTest, ReplacementIsStoredRelativeToTheWorkspaceWhereItCanBe) {
    const std::string found = folder.file("found.xls");
    const std::string sibling = found.substr(0, found.rfind('/')) + "2";
    struct Case {
        std::string chosen;
        std::string stored;
    };
    const Case cases[] = {
        {folder.file("books/found.xls"), "books/found.xls"},
        {sibling + "/found.xls", sibling + "/found.xls"},
        {"/elsewhere/found.xls", "/elsewhere/found.xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        LinkSource* l = add_source(doc, "gone.xls");
        std::string none;
        EXPECT_EQ(doc.PromptMissingLinkedFile(none, true, false, browse_to(c.chosen)), 2);
        EXPECT_EQ(std::string(l->name), c.stored);
        doc.link_sources = l->next;
    }
}

TEST_F(LinkedFilesTest, EditingANodeChecksOnlyItsOwnLink) {
    add_source(doc, "other_gone.xls");
    LinkSource* mine = add_source(doc, "gone.xls");
    std::string node_link = folder.file("GONE.XLS");  // names compare without regard to case
    EXPECT_EQ(doc.PromptMissingLinkedFile(node_link, true, false, browse_to(folder.file("found.xls"))), 2);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("The node you are editing is linked to"), std::string::npos);
    EXPECT_STREQ(mine->name, "found.xls");
    EXPECT_EQ(node_link, folder.file("found.xls"));
}

TEST_F(LinkedFilesTest, SourcesOfOlderSpreadsheetFilesAreCheckedAfterTheWorkbooks) {
    add_source(doc, "gone.xls");
    LinkSource* old = add_source(doc, "gone.wk1");
    doc.link_sources = old->next;  // moved to the list of older spreadsheet sources
    old->next = nullptr;
    doc.lotus_link_sources = old;
    std::string none;
    answer = IDNO;
    EXPECT_EQ(doc.PromptMissingLinkedFile(none, true, false, browse_to("")), 0);
    answer = IDYES;
    EXPECT_EQ(doc.PromptMissingLinkedFile(none, true, false, browse_to(folder.file("found.xls"))), 2);
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_NE(questions[0].find(folder.file("gone.xls")), std::string::npos);
    EXPECT_NE(questions[1].find(folder.file("gone.xls")), std::string::npos);
    EXPECT_NE(questions[2].find(folder.file("gone.wk1")), std::string::npos);
    EXPECT_STREQ(old->name, "found.xls");
    // Only an older spreadsheet source: still checked.
    CDrawDoc alone;
    alone.workspace = &workspace;
    alone.lotus_link_sources = old;
    old->name = pool_strdup_checked(doc.pool, "gone.wk1", 8);
    EXPECT_EQ(alone.PromptMissingLinkedFile(none, false, false, nullptr), 0);
    alone.lotus_link_sources = nullptr;
}

}  // namespace
}  // namespace jov
