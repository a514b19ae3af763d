// Where a workspace file is saved to and opened from: through symbolic links, onto what is no
// file, into folders nobody may write, and from large files that are no workspace files.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/platform/temp_folder.h"
#include "tests/workspace/workspace_fixture.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class WorkspacePlacesTest : public WorkspaceFixture {
protected:
    // The first program of the workspace read from `path`; "" when it does not open.
    std::string first_program_text(const std::string& path) {
        CJovDoc& w = open_new_workspace();
        if (!w.OnOpenDocument(path) || w.documents().empty()) return "";
        auto* program = dynamic_cast<CEditTextDoc*>(w.documents()[0].get());
        return program ? program->Text() : "";
    }
    std::vector<std::string> entries(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        return names;
    }
};

// A save to a link replaces the file the link leads to, which keeps its mode; the link stays.
TEST_F(WorkspacePlacesTest, SavingToALinkWritesTheFileItLeadsTo) {
    testing::TempFolder folder;
    const std::string real_folder = folder.file("projects");
    ASSERT_EQ(::mkdir(real_folder.c_str(), 0755), 0);
    const std::string real = real_folder + "/plan.da";
    const std::string link = folder.file("plan.da");
    workspace->AddProgram("Plan").SetText("old text\r\n");
    ASSERT_TRUE(workspace->OnSaveDocument(real));
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("projects/plan.da", link.c_str()), 0);

    CJovDoc& w = open_new_workspace();
    ASSERT_TRUE(w.OnOpenDocument(link));
    dynamic_cast<CEditTextDoc&>(*w.documents()[0]).SetText("new text\r\n");
    boxes.clear();
    ASSERT_TRUE(w.OnSaveDocument(link)) << ::testing::PrintToString(boxes);
    struct stat info = {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(first_program_text(real), "new text\r\n");
    EXPECT_EQ(entries(real_folder), std::vector<std::string>{"plan.da"});
}

// A save onto a pipe, onto a folder, or into a folder nobody may write (refused for root too)
// says what is wrong in words, then "Error saving file"; what was there stays.
TEST_F(WorkspacePlacesTest, SavingWhereNoFileCanBeSaysWhy) {
    testing::TempFolder folder;
    const std::string pipe = folder.file("pipe.da");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string dir = folder.file("dir.da");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string locked_folder = folder.file("locked");
    ASSERT_EQ(::mkdir(locked_folder.c_str(), 0755), 0);
    const std::string kept = locked_folder + "/kept.da";
    workspace->AddProgram("Kept").SetText("kept text\r\n");
    ASSERT_TRUE(workspace->OnSaveDocument(kept));
    ASSERT_EQ(::chmod(locked_folder.c_str(), 0555), 0);
    workspace->AddProgram("More");
    struct Case {
        std::string path;
        std::string words;
    };
    for (const Case& c :
         {Case{pipe, "it is not a regular file (a device, a pipe or a socket)"},
          Case{dir, "it is a folder, not a file"},
          Case{kept, "no permission to write the file or its folder"},
          Case{locked_folder + "/new.da", "no permission to write the file or its folder"}}) {
        SCOPED_TRACE(c.path);
        boxes.clear();
        EXPECT_FALSE(workspace->OnSaveDocument(c.path));
        EXPECT_EQ(boxes, (std::vector<std::string>{"File error: " + c.path + "; " + c.words,
                                                   "Error saving file"}));
    }
    struct stat info = {};
    ASSERT_EQ(::stat(pipe.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(directory_exists(dir));
    EXPECT_EQ(first_program_text(kept), "kept text\r\n");
    EXPECT_EQ(entries(locked_folder), std::vector<std::string>{"kept.da"});
    ::chmod(locked_folder.c_str(), 0755);
}

// 3 GB files are refused, or opened, by what their header and directory say, before the rest
// is read: under a memory limit far below their size the open still gives its answer. A file
// that is no workspace file is refused by its first bytes; a file with a workspace's header and
// nothing behind it, by its directory; a workspace followed by 3 GB it never names opens.
TEST_F(WorkspacePlacesTest, ALargeFileIsJudgedByItsHeadBeforeItIsRead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    workspace->AddProgram("Plan").SetText("plan text\r\n");
    const std::vector<std::uint8_t> saved = Save();
    ASSERT_GT(saved.size(), 36u);
    struct Case {
        const char* what;
        std::string head;
        int expected;  // 0: refused as "Invalid file format.", 1: opened with its program
    } cases[] = {
        {"no workspace file", "RIFF....AVI LIST", 0},
        {"a workspace's 36-byte header alone", std::string(saved.begin(), saved.begin() + 36), 0},
        {"a whole workspace", std::string(saved.begin(), saved.end()), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempFolder folder;
        const std::string path = folder.file("large.da");
        {
            std::ofstream out(path, std::ios::binary);
            out << c.head;
        }
        std::filesystem::resize_file(path, std::uintmax_t{3} << 30);
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::ifstream proc_status("/proc/self/status");
            std::string line;
            unsigned long long size_kb = 0;
            while (std::getline(proc_status, line))
                if (line.rfind("VmSize:", 0) == 0) size_kb = std::strtoull(line.c_str() + 7, nullptr, 10);
            const unsigned long long most = size_kb * 1024 + (256ull << 20);
            const rlimit limit{most, most};
            if (size_kb == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(100);
            ::alarm(60);
            // Whatever escapes ends the child here, never in the test runner's hands.
            int status = 102;
            try {
                CJovDoc& w = open_new_workspace();
                boxes.clear();
                if (w.OnOpenDocument(path)) {
                    auto* program = w.documents().size() == 1
                                        ? dynamic_cast<CEditTextDoc*>(w.documents()[0].get())
                                        : nullptr;
                    status = program && program->Text() == "plan text\r\n" ? 1 : 3;
                } else {
                    status = boxes == std::vector<std::string>{"Invalid file format."} ? 0 : 2;
                }
            } catch (...) {
            }
            ::_exit(status);
        }
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
        EXPECT_EQ(WEXITSTATUS(raw), c.expected);
    }
}

}  // namespace
}  // namespace jov
