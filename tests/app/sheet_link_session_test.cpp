// The spreadsheet link over a whole session, against the real relay and a real headless Calc:
// a workbook changed on disk between two runs is read as it is now, runs that follow each
// other at once all reach a relay, ranges larger than one reply are read and put back whole,
// and no relay or office process outlives the program that started them.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lang/sheet_link.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "spreadsheet/link/relay_auth.h"
#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "tests/app/sheet_link_fixture.h"
#include "tests/platform/temp_folder.h"
#include "tests/spreadsheet/link/stand_in_relay.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using relay::RelayArg;
using relay::RelayMessage;
using testing::TempFolder;
using namespace sheet_link_test;

// More cells than one reply of the relay carries.
constexpr int kLongColumn = 1100;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Writes the workbook with openpyxl: Inputs!B1 = 2, B2 empty, B3 = the formula given, and
// column A of sheet Long holding 3 * row + 1 in rows 1 to kLongColumn.
void make_workbook(const std::string& path, const std::string& b3_formula)
{
    const std::string script = "import openpyxl\n"
                               "wb = openpyxl.Workbook()\n"
                               "ws = wb.active\n"
                               "ws.title = 'Inputs'\n"
                               "ws['B1'] = 2\n"
                               "ws['B3'] = '" + b3_formula + "'\n"
                               "lg = wb.create_sheet('Long')\n"
                               "for r in range(1, " + std::to_string(kLongColumn + 1) + "):\n"
                               "    lg.cell(row=r, column=1, value=3 * r + 1)\n"
                               "wb.save('" + path + "')\n";
    const std::string script_path = path + ".py";
    ASSERT_EQ(write_file_atomic(script_path, script), 0);
    const std::string command = "/usr/bin/python3 " + script_path;
    ASSERT_EQ(std::system(command.c_str()), 0) << "openpyxl could not write the workbook";
}

// Two drivers and a metric computed from them in the workbook.
std::string linked_program(const std::string& book)
{
    const std::string link = "excel(\"" + book + "\", \"Inputs!";
    return "decision D.{a, b};\n"
           "value Bonus given D = 0, -1;\n" +
           link + "B1\", \"[CALCULATE.NOW()]\") value Price = 5;\n" +
           link + "B2\", \"[CALCULATE.NOW()]\") value Volume = 7;\n" +
           link + "B3\", \"[CALCULATE.NOW()]\") value Profit;\n"
           "value Pay = Profit + Bonus;\n"
           "sequence:\n"
           "decide on D then get Pay\n";
}

// "jov /DA model.jov out.log" in the folder, with its private runtime folder and profile; the
// log and what the run read are removed afterwards.
BatchRun run_model(const std::string& folder, const std::string& runtime)
{
    BatchRun r = run_jov(folder, runtime, "model.jov");
    std::remove((folder + "/out.log.read").c_str());
    std::remove((folder + "/out.log").c_str());
    return r;
}

// A file of /proc (whose size reads as 0: read to its end).
std::string proc_text(const char* pid, const char* name)
{
    std::ifstream in(std::string("/proc/") + pid + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes whose parent is this test and that have not ended; ended ones are reaped.
// The test makes itself the reaper of everything started below it, so a relay or office
// started detached by a program of the test is found here once that program has ended.
std::vector<std::string> live_children()
{
    std::vector<std::string> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string stat = proc_text(e->d_name, "stat");
        if (stat.empty()) continue;
        // pid (comm) state ppid ...
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 > stat.size()) continue;
        const char state = stat[close + 2];
        const int ppid = std::atoi(stat.c_str() + close + 4);
        if (ppid != getpid()) continue;
        if (state == 'Z' || state == 'X') {
            waitpid(pid, nullptr, WNOHANG);
            continue;
        }
        std::string cmdline = proc_text(e->d_name, "cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        out.push_back(std::to_string(pid) + " " + cmdline);
    }
    closedir(proc);
    return out;
}

// Waits a little for processes that are ending, then ends (by id) and reports what is left.
std::vector<std::string> left_behind()
{
    std::vector<std::string> left;
    // The relay ends its Calc and then itself after the link goes: on a loaded machine (or an
    // instrumented build) that takes seconds. The wait ends as soon as they are gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        left = live_children();
        if (left.empty()) return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    // A relay left behind leads its own process group (and an old one's Calc is in it).
    for (const std::string& p : left) kill(-std::atoi(p.c_str()), SIGKILL);
    for (const std::string& p : left) kill(std::atoi(p.c_str()), SIGKILL);
    for (const std::string& p : left) waitpid(std::atoi(p.c_str()), nullptr, 0);
    return left;
}

class SheetLinkSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
        // What the programs of the test start detached comes back to the test when they end.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        make_workbook(book, "=B1*B2-10");
        ASSERT_EQ(write_file_atomic(folder.path() + "/model.jov", linked_program(book)), 0);
        ASSERT_EQ(write_file_atomic(folder.path() + "/Jov.ini", "[Jov]\n"), 0);
    }
    void TearDown() override
    {
        if (!IsSkipped()) left_behind();
    }

    BatchRun run() { return run_model(folder.path(), runtime); }

    TempFolder folder;
    const std::string runtime = folder.path() + "/run";
    const std::string book = folder.path() + "/book.xlsx";
};

// Two runs against one relay, the workbook written anew on disk between them: the second run
// reads what the file now computes. Price 5, Volume 7: 5 * 7 - 10 = 25, then 5 * 7 + 100 = 135.
TEST_F(SheetLinkSession, AWorkbookChangedOnDiskIsReadAsItIsNow)
{
    OwnRelay calc(runtime);
    ASSERT_TRUE(calc.client().connected());
    const BatchRun first = run();
    EXPECT_EQ(first.status, 0) << first.log << first.err;
    EXPECT_TRUE(contains(first.log, "\r\nExpected value = 25.0\r\n")) << first.log;
    ASSERT_TRUE(calc.is_open(book)) << "the session keeps the workbook loaded between runs";

    // A new file under the same name, with a later time stamp than the one loaded.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    make_workbook(book, "=B1*B2+100");
    const BatchRun second = run();
    EXPECT_EQ(second.status, 0) << second.log << second.err;
    EXPECT_TRUE(contains(second.log, "\r\nExpected value = 135.0\r\n")) << second.log;

    // Unchanged since, the workbook is read as the relay holds it: a value the session wrote
    // there (and did not save) is still seen by the next run.
    RelayMessage reply;
    ASSERT_TRUE(calc.client().call(relay::kCmdWriteFormulas,
                                   {RelayArg::str(book), RelayArg::str("Inputs"), RelayArg::str("B3"),
                                    RelayArg::str("=B1*B2+1000")},
                                   reply));
    const BatchRun third = run();
    EXPECT_EQ(third.status, 0) << third.log << third.err;
    EXPECT_TRUE(contains(third.log, "\r\nExpected value = 1035.0\r\n")) << third.log;
}

// Runs one after the other, each starting its own relay and ending it at exit: every one of
// them reaches a relay that works, and none leaves a relay or office process behind.
TEST_F(SheetLinkSession, BackToBackRunsAllSucceedAndLeaveNothingRunning)
{
    for (int i = 0; i < 10; ++i) {
        const BatchRun r = run();
        EXPECT_EQ(r.status, 0) << "run " << i << ":\n" << r.log << r.err;
        EXPECT_TRUE(contains(r.log, "\r\nExpected value = 25.0\r\n")) << "run " << i << ":\n" << r.log;
        const std::vector<std::string> left = left_behind();
        EXPECT_TRUE(left.empty()) << "run " << i << " left " << left.size() << " processes, the first: "
                                  << (left.empty() ? "" : left.front());
    }
}

// A column of 1,100 cells, more than one reply of the relay carries: read whole through a
// channel and through the dialogs' read, written, and put back as it was after the run.
TEST_F(SheetLinkSession, RangesLargerThanOneReplyAreReadAndWrittenWhole)
{
    OwnRelay calc(runtime);
    ASSERT_TRUE(calc.client().connected());
    const std::string range = "A1:A" + std::to_string(kLongColumn);
    // The values as the workbook was written: 3 * row + 1.
    std::vector<double> expected;
    for (int r = 1; r <= kLongColumn; ++r) expected.push_back(3.0 * r + 1.0);

    SheetLinkOptions options;
    RelaySheetLink& link = install_sheet_link(calc.endpoint(), options, test_workspaces());
    const std::uint64_t channel = sheet_link_open(kChannelWindowsLink, "EXCEL", "[book.xlsx]Long", book.c_str(), nullptr);
    ASSERT_NE(channel, 0u);
    const double last = sheet_link_read(channel, range.c_str(), nullptr, 1, kLongColumn - 1, 0, 0, 0);
    EXPECT_EQ(last, expected.back());
    EXPECT_EQ(sheet_link_results().values, expected);

    std::vector<double> numbers(kLongColumn, 0.0);
    std::vector<std::string> texts;
    EXPECT_EQ(link.read_range_values(book, "Long!" + range, 0, numbers, texts), 1);
    EXPECT_EQ(numbers, expected);

    // One value written over the whole column, read back, then the originals put back.
    sheet_link_write_value(channel, range.c_str(), nullptr, 9.0, 1);
    sheet_link_read(channel, range.c_str(), nullptr, 0, 0, 0, 0, 0);
    EXPECT_EQ(sheet_link_results().values, std::vector<double>(kLongColumn, 9.0));
    link.restore_state(true, true);
    sheet_link_read(channel, range.c_str(), nullptr, 0, 0, 0, 0, 0);
    EXPECT_EQ(sheet_link_results().values, expected);
    uninstall_sheet_link();
}

// After a run an automation client asked for, the workbooks the link opened are closed (the
// next run loads them from their files); after any other run they stay loaded.
TEST_F(SheetLinkSession, RunsOfAutomationClientsCloseTheWorkbooksTheLinkOpened)
{
    OwnRelay calc(runtime);
    ASSERT_TRUE(calc.client().connected());
    SheetLinkOptions options;
    install_sheet_link(calc.endpoint(), options, test_workspaces());
    std::uint64_t channel = sheet_link_open(kChannelWindowsLink, "EXCEL", "[book.xlsx]Inputs", book.c_str(), nullptr);
    EXPECT_EQ(sheet_link_read(channel, "B3", nullptr, 0, 0, 0, 0, 0), 2.0 * 0.0 - 10.0);
    restore_spreadsheet_after_run(false);
    EXPECT_TRUE(calc.is_open(book));

    sheet_link_write_value(channel, "B2", nullptr, 7.0, 1);
    restore_spreadsheet_after_run(true);
    EXPECT_FALSE(calc.is_open(book)) << "closed after the run";
    ASSERT_NE(relay_sheet_link(), nullptr);
    EXPECT_TRUE(relay_sheet_link()->channels().empty()) << "the workbook's channels went with it";

    // Loaded again from its file for the next run, and closed again after it.
    channel = sheet_link_open(kChannelWindowsLink, "EXCEL", "[book.xlsx]Inputs", book.c_str(), nullptr);
    EXPECT_EQ(sheet_link_read(channel, "B3", nullptr, 0, 0, 0, 0, 0), -10.0) << "the written 7 was not saved";
    EXPECT_TRUE(calc.is_open(book));
    restore_spreadsheet_after_run(true);
    EXPECT_FALSE(calc.is_open(book));
    uninstall_sheet_link();
}

// A relay that the link dialogs started (as in the desktop before any run) is ended when the
// program removes its link at exit, with its Calc.
TEST_F(SheetLinkSession, ARelayTheDialogsStartedEndsWithTheProgram)
{
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string dir = relay::relay_private_dir();
    ASSERT_FALSE(dir.empty());
    RelayEndpoint endpoint;
    endpoint.socket_path = relay::relay_default_socket_path(dir);
    endpoint.key_path = relay::relay_key_path(dir);
    endpoint.relay_program = kRelay;
    endpoint.timeout_ms = 60000;
    endpoint.start_wait_ms = 60000;
    SheetLinkOptions options;
    RelaySheetLink& link = install_sheet_link(endpoint, options, test_workspaces());
    std::vector<double> numbers(1, 0.0);
    std::vector<std::string> texts;
    ASSERT_EQ(link.read_range_values(book, "Inputs!B1", 0, numbers, texts), 1);
    EXPECT_EQ(numbers[0], 2.0);
    EXPECT_FALSE(live_children().empty()) << "the relay and its Calc run while the program does";
    uninstall_sheet_link();
    const std::vector<std::string> left = left_behind();
    EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first: " << (left.empty() ? "" : left.front());
}

// A workbook that the relay will not close is reported after a run, and silently passed over
// on the error path; the request names the workbook, without saving, and only if the relay
// loaded it itself.
TEST(SheetLinkCloseMode, AWorkbookThatCannotBeClosedIsReported)
{
    test::StandInRelay relay([](const RelayMessage& r, int) {
        if (r.command == relay::kCmdCloseWorkbook) return test::reply(r.command, {RelayArg::byte(0)});
        return test::default_answer(r);
    });
    std::vector<std::string> boxes;
    fixture::TestHost host;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return 1;
    };
    SheetLinkOptions options;
    options.ole_sleep_ms = 5;
    RelaySheetLink link(relay.endpoint(), options);
    link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", nullptr);
    EXPECT_TRUE(link.has_state_to_restore(true));
    EXPECT_FALSE(link.has_state_to_restore(false));
    link.restore_state(true, false, true);
    EXPECT_TRUE(boxes.empty());
    link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", nullptr);
    link.restore_state(true, true, true);
    EXPECT_EQ(boxes, std::vector<std::string>{"CloseExcelBooks failed."});
    EXPECT_TRUE(link.channels().empty());
    std::vector<RelayMessage> closes;
    for (const auto& r : relay.requests())
        if (r.message.command == relay::kCmdCloseWorkbook) closes.push_back(r.message);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[1].args, (std::vector<RelayArg>{RelayArg::str("/w/b.xlsx"), RelayArg::byte(0), RelayArg::byte(1)}));
}

}  // namespace
}  // namespace jov
