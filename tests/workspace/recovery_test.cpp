// The recovery copy of the open workspace: named after the workspace with the time stamp, or
// "unsaved ...", in the user's data folder (never beside the workspace or in the current
// folder); it reads back as the workspace, and leaves the workspace itself as it was (name,
// saved state). No copy of a workspace that lives in a workbook.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/recovery.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// 5 January 2021, 09:07 local time.
std::tm january_fifth() {
    std::tm t{};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    return t;
}

class RecoveryTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        folder = std::filesystem::temp_directory_path() /
                 ("jov-recovery-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        const char* saved = std::getenv("XDG_DATA_HOME");
        had_data_home_ = saved != nullptr;
        if (saved) saved_data_home_ = saved;
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        copies = folder / "data" / "jov" / "recovery";
    }
    void TearDown() override {
        if (had_data_home_)
            setenv("XDG_DATA_HOME", saved_data_home_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        WorkspaceFixture::TearDown();
    }
    std::filesystem::path folder;
    std::filesystem::path copies;  // where the copies go

private:
    bool had_data_home_ = false;
    std::string saved_data_home_;
};

TEST_F(RecoveryTest, TheCopyOfASavedWorkspaceGoesToTheDataFolderAndLeavesItAsItWas) {
    workspace->AddProgram("Plan").SetText("value x = 1;\n");
    const std::string path = (folder / "budget.v2.da").string();
    workspace->pathName = path;
    workspace->lastFileTime = 1;  // older than the program: unsaved changes
    ASSERT_TRUE(workspace->IsAnythingModified());

    const std::string written = save_recovery_copy(workspace, january_fifth());
    EXPECT_EQ(written, (copies / "budget.v2 RECOVERED 2021-01-05 0907.DA").string());
    ASSERT_TRUE(std::filesystem::exists(written));
    // Nothing beside the workspace; the folder of copies is the user's alone.
    EXPECT_FALSE(std::filesystem::exists(folder / "budget.v2 RECOVERED 2021-01-05 0907.DA"));
    struct stat info {};
    ASSERT_EQ(::stat(copies.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The workspace keeps its name and its unsaved changes.
    EXPECT_EQ(workspace->pathName, path);
    EXPECT_EQ(workspace->lastFileTime, 1);
    EXPECT_TRUE(workspace->IsAnythingModified());
    EXPECT_FALSE(std::filesystem::exists(path));

    // The copy opens as the workspace.
    CJovDoc* copy = open_workspace_file(written);
    ASSERT_NE(copy, nullptr);
    workspace = copy;
    ASSERT_EQ(copy->documents().size(), 1u);
    EXPECT_EQ(copy->documents()[0]->title, "Plan");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(RecoveryTest, AnUnsavedWorkspaceIsCopiedIntoTheDataFolderNotTheCurrentOne) {
    workspace->AddProgram("Draft");
    char before[PATH_MAX];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    const std::string written = save_recovery_copy(workspace, january_fifth());
    const bool in_current = std::filesystem::exists(folder / "unsaved RECOVERED 2021-01-05 0907.DA");
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_EQ(written, (copies / "unsaved RECOVERED 2021-01-05 0907.DA").string());
    EXPECT_TRUE(std::filesystem::exists(written));
    EXPECT_FALSE(in_current);
    EXPECT_TRUE(workspace->pathName.empty());
}

TEST_F(RecoveryTest, NothingIsSavedWithoutAWorkspaceOrForOneInAWorkbook) {
    EXPECT_EQ(save_recovery_copy(nullptr, january_fifth()), "");
    workspace->AddProgram("Linked");
    workspace->pathName = (folder / "book.xlsx").string();
    workspace->embedded = 1;
    EXPECT_EQ(save_recovery_copy(workspace, january_fifth()), "");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_FALSE(std::filesystem::exists(copies));
}

}  // namespace
}  // namespace jov
