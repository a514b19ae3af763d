// Batch runs of the shipped examples and of the models in tests/data/batch/models write exactly
// the logs kept in tests/data/batch/logs (the "/LOG" form, without time stamps), with the kept
// exit status and standard error. This pins the program's output while its insides change.
// JOV_UPDATE_GOLDEN=1 rewrites the kept files from the current program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/platform/temp_folder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

const std::string kModels = std::string(JOV_TEST_DATA) + "/batch/models";
const std::string kLogs = std::string(JOV_TEST_DATA) + "/batch/logs";

std::string read_file(const std::string& path) {
    std::string text;
    read_whole_file(path, text);
    return text;
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(GoldenLogTest, BatchLogsStayByteForByteTheSame) {
    std::vector<fs::path> models;
    for (const std::string& folder : {kModels, std::string(JOV_SOURCE_DIR) + "/examples"})
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".jov") models.push_back(entry.path());
    std::sort(models.begin(), models.end());
    ASSERT_GE(models.size(), 10u);
    const bool update = std::getenv("JOV_UPDATE_GOLDEN") != nullptr;
    const std::string jov = std::string(JOV_BINARY_DIR) + "/app/jov";

    for (const fs::path& model : models) {
        const std::string name = model.filename().string();
        SCOPED_TRACE(name);
        testing::TempFolder folder;
        fs::copy_file(model, folder.file(name));
        // The profile is a fresh one, so no user setting reaches the run.
        const std::string command = "cd " + shell_quote(folder.path()) +
                                    " && JOV_PROFILE=" + shell_quote(folder.file("profile.ini")) +
                                    " " + shell_quote(jov) + " /DA " + shell_quote(name) +
                                    " /LOG >/dev/null 2>.stderr </dev/null";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        const std::string status = std::to_string(WEXITSTATUS(raw)) + "\n";
        const std::string log = read_file(folder.file("JOV.LOG"));
        const std::string err = read_file(folder.file(".stderr"));
        const std::string stem = kLogs + "/" + fs::path(name).stem().string();
        if (update) {
            fs::create_directories(kLogs);
            ASSERT_EQ(write_file_atomic(stem + ".log", log), 0);
            ASSERT_EQ(write_file_atomic(stem + ".err", err), 0);
            ASSERT_EQ(write_file_atomic(stem + ".status", status), 0);
            continue;
        }
        EXPECT_EQ(log, read_file(stem + ".log"));
        EXPECT_EQ(err, read_file(stem + ".err"));
        EXPECT_EQ(status, read_file(stem + ".status"));
    }
}

}  // namespace
}  // namespace jov
