// The desktop program's exit ends the relay and the Calc that its session started, whichever
// part of the program started them, against the real relay and a real headless Calc.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/batch.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

const std::string kRelay = std::string(JOV_BINARY_DIR) + "/app/jov-sheetrelay";
constexpr const char* kSoffice = "/usr/lib/libreoffice/program/soffice";

std::string proc_text(const char* pid, const char* name)
{
    std::ifstream in(std::string("/proc/") + pid + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes whose parent is this test and that still run; with the test as the reaper of
// what is started below it, a relay or office the program started detached shows here.
std::vector<std::string> live_children()
{
    std::vector<std::string> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string stat = proc_text(e->d_name, "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        const char state = stat[close + 2];
        if (std::atoi(stat.c_str() + close + 4) != getpid()) continue;
        if (state == 'Z' || state == 'X') {
            waitpid(pid, nullptr, WNOHANG);
            continue;
        }
        out.push_back(std::to_string(pid) + " " + proc_text(e->d_name, "cmdline").c_str());
    }
    closedir(proc);
    return out;
}

TEST(DesktopSessionExit, ExitLeavesNoRelayOrCalcOfTheSessionRunning)
{
    if (access(kSoffice, X_OK) != 0) GTEST_SKIP() << "LibreOffice Calc is not installed";
    if (access(kRelay.c_str(), X_OK) != 0) GTEST_SKIP() << "jov-sheetrelay was not built (no office SDK)";
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is missing";
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char pattern[] = "/tmp/jov-desktop-exit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string runtime = folder + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    const std::string book = folder + "/book.xlsx";
    const std::string make = "/usr/bin/python3 -c \"import openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\n"
                             "ws.title = 'Inputs'\nws['B1'] = 2\nwb.save('" + book + "')\"";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_runtime = old_runtime ? old_runtime : "";
    const char* old_profile = std::getenv("JOV_PROFILE");
    const std::string saved_profile = old_profile ? old_profile : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("JOV_PROFILE", (folder + "/Jov.ini").c_str(), 1);
    setenv("JOV_SHEETRELAY", kRelay.c_str(), 1);
    {
        CJovApp app(parse_command_line({}), &workspace_place());
        ASSERT_TRUE(app.InitInstance());
        // The link dialogs read a cell before any run: the program starts the relay, and the
        // relay its Calc.
        std::vector<double> numbers(1, 0.0);
        std::vector<std::string> texts;
        EXPECT_EQ(sheet_read_range_values(book, "Inputs!B1", 0, numbers, texts), 1);
        EXPECT_EQ(numbers[0], 2.0);
        EXPECT_FALSE(live_children().empty()) << "the relay runs while the session does";
        // File > Exit closes the main window; the program then ends.
        app.RouteCommand(kCommandAppExit);
        QApplication::processEvents();
        app.ExitInstance();
    }
    std::vector<std::string> left;
    // The relay ends its Calc and then itself: seconds on a loaded machine or an instrumented
    // build. The wait ends as soon as they are gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        left = live_children();
        if (!left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (!left.empty() && std::chrono::steady_clock::now() < until);
    // A relay left behind leads its own process group (and an old one's Calc is in it).
    for (const std::string& p : left) kill(-std::atoi(p.c_str()), SIGKILL);
    for (const std::string& p : left) kill(std::atoi(p.c_str()), SIGKILL);
    for (const std::string& p : left) waitpid(std::atoi(p.c_str()), nullptr, 0);
    EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first: " << (left.empty() ? "" : left.front());
    // Anything the relay's Calc left when it was ended above comes back here too.
    for (const std::string& p : live_children()) kill(std::atoi(p.c_str()), SIGKILL);

    unsetenv("JOV_SHEETRELAY");
    if (old_runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
    if (old_profile) setenv("JOV_PROFILE", saved_profile.c_str(), 1); else unsetenv("JOV_PROFILE");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace jov
