// The relay's Calc: opened read-only on request, a program path that does not start (answered
// with the reason until another path is given), and a Calc that ends mid-session (started again
// by the next request, with the workbooks it had open).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "platform/profile.h"
#include "tests/spreadsheet/relay/relay_fixture.h"

namespace jov::relaytest {
namespace {

namespace r = jov::relay;

// Sheet "Model": B1 10, B2 200, B3 1500, B4 =B1*B2-B3 (500).
std::string make_workbook(const std::string& dir, const std::string& name) {
    std::string path = dir + "/" + name + ".xlsx";
    std::ostringstream py;
    py << "import openpyxl\n"
          "wb = openpyxl.Workbook()\n"
          "ws = wb.active\n"
          "ws.title = 'Model'\n"
          "ws['B1'] = 10; ws['B2'] = 200; ws['B3'] = 1500; ws['B4'] = '=B1*B2-B3'\n"
          "wb.save('"
       << path << "')\n";
    EXPECT_TRUE(run_python(py.str())) << "openpyxl could not write " << path;
    return path;
}

// The value openpyxl reads from a saved workbook's Model!B1 (without Calc).
std::string saved_b1(const std::string& path) {
    const std::string out = path + ".b1";
    std::ostringstream py;
    py << "import openpyxl\n"
          "v = openpyxl.load_workbook('" << path << "')['Model']['B1'].value\n"
          "open('" << out << "', 'w').write(repr(v))\n";
    if (!run_python(py.str())) return "(unreadable)";
    std::ifstream f(out);
    std::string v;
    std::getline(f, v);
    return v;
}

double number(const RelayMessage& m) {
    EXPECT_EQ(m.args.size(), 1u);
    if (m.args.size() != 1 || m.args[0].type != r::kArgDouble) {
        ADD_FAILURE() << "not one number; first type " << (m.args.empty() ? -1 : m.args[0].type);
        return NAN;
    }
    return m.args[0].double_value;
}

bool is_byte(const RelayMessage& m, int value) {
    return m.args.size() == 1 && m.args[0].type == r::kArgByte && m.args[0].byte_value == value;
}

// The reply says the spreadsheet program is not running, with the reason.
void expect_no_spreadsheet(const RelayMessage& m, const std::string& reason) {
    ASSERT_EQ(m.args.size(), 2u);
    ASSERT_EQ(m.args[0].type, r::kArgError);
    EXPECT_EQ(static_cast<std::uint32_t>(m.args[0].int_value), 0x800401E3u);
    ASSERT_EQ(m.args[1].type, r::kArgText);
    EXPECT_EQ(m.args[1].text, reason);
}

TEST(RelayReadOnly, AWorkbookOpenedReadOnlyIsNotSavedOverItsFile) {
    RelayProcess& p = RelayProcess::shared();
    if (!p.skip_reason.empty()) GTEST_SKIP() << p.skip_reason;
    RelayConnection conn;
    ASSERT_TRUE(p.open(conn));
    const std::string locked = make_workbook(p.dir, "readonly");
    const std::string open = make_workbook(p.dir, "writable");
    EXPECT_TRUE(is_byte(call(conn, r::kCmdOpenWorkbook, {text(locked), RelayArg::byte(1)}), 1));
    EXPECT_TRUE(is_byte(call(conn, r::kCmdOpenWorkbook, {text(open)}), 1));
    for (const std::string& book : {locked, open}) {
        // Cells of both can be written, and both recalculate.
        EXPECT_TRUE(is_byte(call(conn, r::kCmdWriteRange, {text(book), text("Model"), text("B1"), num(12)}), 1));
        EXPECT_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})), 12 * 200 - 1500);
    }
    EXPECT_TRUE(is_byte(call(conn, "SaveWorkbook", {text(locked)}), 0));
    EXPECT_TRUE(is_byte(call(conn, "SaveWorkbook", {text(open)}), 1));
    // Closing with save does not store it either.
    EXPECT_TRUE(is_byte(call(conn, r::kCmdCloseWorkbook, {text(locked), RelayArg::byte(1)}), 0));
    EXPECT_EQ(saved_b1(locked), "10");
    EXPECT_EQ(saved_b1(open), "12");
    call(conn, r::kCmdCloseWorkbook, {text(locked), RelayArg::byte(0)});
    call(conn, r::kCmdCloseWorkbook, {text(open), RelayArg::byte(0)});
}

class RelayOwnCalc : public ::testing::Test {
protected:
    void TearDown() override {
        if (!relay) return;
        relay->stop();
        for (int pid : relay->office_processes()) ::kill(pid, SIGKILL);
        relay->remove_dir();
        delete relay;
    }
    RelayProcess* relay = nullptr;
};

// The relay reads the program to start from the profile the program writes: the test's own.
struct RelayProfile {
    std::string path = "/tmp/jov_relay_restart_" + std::to_string(::getpid()) + ".ini";
    std::string saved;
    bool had = false;
    RelayProfile() {
        if (const char* p = std::getenv("JOV_PROFILE")) { had = true; saved = p; }
        ::setenv("JOV_PROFILE", path.c_str(), 1);
    }
    ~RelayProfile() {
        if (had) ::setenv("JOV_PROFILE", saved.c_str(), 1); else ::unsetenv("JOV_PROFILE");
        ::unlink(path.c_str());
    }
};

TEST_F(RelayOwnCalc, ABadProgramPathIsReportedUntilAnotherStartsAndAnEndedCalcIsStartedAgain) {
    RelayProfile profile;
    relay = RelayProcess::launch({"--office", "/nonexistent/office/soffice"});
    if (!relay->skip_reason.empty()) GTEST_SKIP() << relay->skip_reason;
    RelayConnection conn;
    ASSERT_TRUE(relay->open(conn)) << "the relay must answer even without its Calc";
    const std::string book = make_workbook(relay->dir, "restart");
    const std::string reason = "The spreadsheet program /nonexistent/office/soffice could not be started.";

    // Every request that needs Calc says why it is not there; the relay's own state answers.
    expect_no_spreadsheet(call(conn, r::kCmdOpenWorkbook, {text(book)}), reason);
    expect_no_spreadsheet(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")}), reason);
    EXPECT_EQ(call(conn, r::kCmdGetCalcMode).args.at(0).int_value, 3);
    profile_put_string("PathEXCEL", "/nonexistent/other");
    expect_no_spreadsheet(call(conn, r::kCmdStartSpreadsheet, {text("/nonexistent/other")}),
                          "The spreadsheet program /nonexistent/other could not be started.");
    EXPECT_TRUE(relay->office_processes().empty());

    // A program that the profile does not name is never started, whatever the request says.
    const std::string marker = relay->dir + "/started";
    const std::string program = relay->dir + "/other-program";
    {
        std::ofstream f(program);
        f << "#!/bin/sh\ntouch '" << marker << "'\n";
    }
    ::chmod(program.c_str(), 0700);
    expect_no_spreadsheet(call(conn, r::kCmdStartSpreadsheet, {text(program)}),
                          "The spreadsheet program " + program +
                              " is not the one your profile names (PathEXCEL); the relay starts no other.");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "the program the request named was started";

    // A program folder that holds soffice, named by the profile, starts it.
    profile_put_string("PathEXCEL", "/usr/lib/libreoffice/program");
    EXPECT_TRUE(is_byte(call(conn, r::kCmdStartSpreadsheet, {text("/usr/lib/libreoffice/program")}), 1));
    const std::vector<int> first = relay->office_processes();
    ASSERT_FALSE(first.empty());
    // Asked again with the same path, the running Calc is kept.
    EXPECT_TRUE(is_byte(call(conn, r::kCmdStartSpreadsheet, {text("/usr/lib/libreoffice/program")}), 1));
    EXPECT_EQ(relay->office_processes(), first);

    EXPECT_TRUE(is_byte(call(conn, r::kCmdOpenWorkbook, {text(book)}), 1));
    EXPECT_TRUE(is_byte(call(conn, r::kCmdWriteRange, {text(book), text("Model"), text("B1"), num(20)}), 1));
    EXPECT_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})), 20 * 200 - 1500);

    // Calc ends behind the relay's back.
    for (int pid : first) ::kill(pid, SIGKILL);
    for (int i = 0; i < 100 && !relay->office_processes().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(relay->office_processes().empty());

    // The next request starts it again and finds the workbook open again, as saved on disk: the
    // value written into the Calc that ended is gone.
    EXPECT_TRUE(is_byte(call(conn, r::kCmdFindWorkbook, {text(book)}), 1));
    EXPECT_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})), 10 * 200 - 1500);
    const std::vector<int> second = relay->office_processes();
    EXPECT_FALSE(second.empty());
    for (int pid : second) EXPECT_EQ(std::count(first.begin(), first.end(), pid), 0) << pid;
    EXPECT_TRUE(is_byte(call(conn, r::kCmdWriteRange, {text(book), text("Model"), text("B2"), num(300)}), 1));
    EXPECT_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})), 10 * 300 - 1500);

    // When it cannot be started again, the requests say so.
    EXPECT_TRUE(relay->office_processes().size() > 0);
    profile_put_string("PathEXCEL", "/nonexistent/third");
    expect_no_spreadsheet(call(conn, r::kCmdStartSpreadsheet, {text("/nonexistent/third")}),
                          "The spreadsheet program /nonexistent/third could not be started.");
    EXPECT_TRUE(relay->office_processes().empty()) << "the Calc before is ended";
    expect_no_spreadsheet(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")}),
                          "The spreadsheet program /nonexistent/third could not be started.");
}

}  // namespace
}  // namespace jov::relaytest
