// A linked model run as a user runs it, against the real relay and a real headless Calc: the
// model writes two drivers into a workbook made here, the workbook recalculates, and the model
// reads back a metric computed by a formula. The user's cells are back afterwards, after a run
// that fails, and after a run that is cancelled.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/socket_client.h"
#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "tests/app/sheet_link_fixture.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using relay::RelayArg;
using relay::RelayMessage;
using testing::TempFolder;
using namespace sheet_link_test;

// The workbook of the tests, made by openpyxl: Inputs!B1 holds 2 and B2 is empty (the user's
// originals), B3 computes B1 * B2 - 10, B4 divides by zero, C1 is a note.
void make_workbook(const std::string& path)
{
    const std::string script = "import openpyxl\n"
                               "wb = openpyxl.Workbook()\n"
                               "ws = wb.active\n"
                               "ws.title = 'Inputs'\n"
                               "ws['B1'] = 2\n"
                               "ws['B3'] = '=B1*B2-10'\n"
                               "ws['B4'] = '=1/0'\n"
                               "ws['C1'] = 'note'\n"
                               "wb.save('" + path + "')\n";
    const std::string script_path = path + ".py";
    ASSERT_EQ(write_file_atomic(script_path, script), 0);
    const std::string command = "/usr/bin/python3 " + script_path;
    ASSERT_EQ(std::system(command.c_str()), 0) << "openpyxl could not write the workbook";
}

// The program of a linked model: two drivers, one metric; the decision adds 0 or -1.
std::string linked_program(const std::string& book, const std::string& metric_cell)
{
    const std::string link = "excel(\"" + book + "\", \"Inputs!";
    return "decision D.{a, b};\n"
           "value Bonus given D = 0, -1;\n" +
           link + "B1\", \"[CALCULATE.NOW()]\") value Price = 5;\n" +
           link + "B2\", \"[CALCULATE.NOW()]\") value Volume = 7;\n" +
           link + metric_cell + "\", \"[CALCULATE.NOW()]\") value Profit;\n"
           "value Pay = Profit + Bonus;\n"
           "sequence:\n"
           "decide on D then get Pay\n";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test: a folder with its private runtime folder and the workbook made there; skipped where
// Calc or the relay is missing.
class SheetLinkBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        make_workbook(book);
    }

    // The test's own relay, connected, with the workbook open in Calc when asked.
    std::unique_ptr<OwnRelay> start_relay(bool open_book)
    {
        auto calc = std::make_unique<OwnRelay>(runtime);
        EXPECT_TRUE(calc->client().connected());
        if (open_book && calc->client().connected()) {
            EXPECT_EQ(calc->client().open_workbook(book), 1);
        }
        return calc;
    }

    // Writes the linked program reading `metric_cell` as `file`.
    void write_program(const std::string& file, const std::string& metric_cell)
    {
        ASSERT_EQ(write_file_atomic(folder.path() + "/" + file, linked_program(book, metric_cell)), 0);
    }
    void write_profile(const std::string& text)
    {
        ASSERT_EQ(write_file_atomic(folder.path() + "/Jov.ini", text), 0);
    }
    BatchRun run(const std::string& program) { return run_jov(folder.path(), runtime, program); }

    TempFolder folder;
    const std::string runtime = folder.path() + "/run";
    const std::string book = folder.path() + "/book.xlsx";
};

TEST_F(SheetLinkBatch, LinkedModelRunsAndTheUsersCellsComeBack)
{
    const std::unique_ptr<OwnRelay> calc = start_relay(true);
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string> originals = calc->formulas(book, "B1:B3");
    // By hand: B1 = 2, B2 empty, B3 the formula.
    ASSERT_EQ(originals, (std::vector<std::string>{"2", "", "=B1*B2-10"}));
    ASSERT_EQ(calc->value(book, "B3"), 2.0 * 0.0 - 10.0);

    // A run: Price 5 and Volume 7 give Profit 5 * 7 - 10 = 25; deciding on a (bonus 0) over
    // b (bonus -1) gives 25.
    write_program("model.jov", "B3");
    const BatchRun ok = run("model.jov");
    EXPECT_EQ(ok.status, 0) << ok.log << ok.err;
    EXPECT_TRUE(contains(ok.log, "\r\nExpected value = 25.0\r\n")) << ok.log;
    EXPECT_EQ(calc->formulas(book, "B1:B3"), originals);
    EXPECT_EQ(calc->value(book, "B3"), -10.0);

    // A run that fails after writing its drivers: the metric cell holds #DIV/0!.
    write_program("failing.jov", "B4");
    const BatchRun failed = run("failing.jov");
    EXPECT_NE(failed.status, 0);
    EXPECT_TRUE(contains(failed.log, "Excel range contains an error (#DIV/0!)\r\n      Application: EXCEL\r\n"
                                     "      Topic: [book.xlsx]Inputs\r\n      Item: B4"))
        << failed.log;
    EXPECT_EQ(calc->formulas(book, "B1:B3"), originals);
}

// With "OpenXLWBReadOnly" the run opens the workbook read-only: the drivers are written and the
// metric read as before, but the workbook is never saved over its file.
TEST_F(SheetLinkBatch, ReadOnlyWorkbooksRunButAreNotSaved)
{
    write_profile("[Jov]\nOpenXLWBReadOnly=1\n");
    const std::unique_ptr<OwnRelay> calc = start_relay(false);
    ASSERT_FALSE(HasFailure());
    write_program("model.jov", "B3");
    const BatchRun ok = run("model.jov");
    EXPECT_EQ(ok.status, 0) << ok.log << ok.err;
    EXPECT_TRUE(contains(ok.log, "\r\nExpected value = 25.0\r\n")) << ok.log;
    RelayMessage reply;
    ASSERT_TRUE(calc->client().call("SaveWorkbook", {RelayArg::str(book)}, reply));
    ASSERT_EQ(reply.args.size(), 1u);
    EXPECT_EQ(reply.args[0].byte_value, 0) << "a workbook opened read-only is not saved over its file";
    // Opened by the run without the flag, the same workbook can be saved.
    ASSERT_TRUE(calc->client().call(relay::kCmdCloseWorkbook, {RelayArg::str(book), RelayArg::byte(0)}, reply));
    write_profile("[Jov]\nOpenXLWBReadOnly=0\n");
    EXPECT_EQ(run("model.jov").status, 0);
    ASSERT_TRUE(calc->client().call("SaveWorkbook", {RelayArg::str(book)}, reply));
    ASSERT_EQ(reply.args.size(), 1u);
    EXPECT_EQ(reply.args[0].byte_value, 1);
}

// A spreadsheet program path that does not start: batch mode cannot ask for another, so the run
// fails with the reason under the link error.
TEST_F(SheetLinkBatch, ASpreadsheetProgramThatDoesNotStartIsReported)
{
    write_profile("[Jov]\nPathEXCEL=/nonexistent/office\n");
    write_program("model.jov", "B3");
    const BatchRun failed = run("model.jov");
    EXPECT_NE(failed.status, 0);
    EXPECT_TRUE(contains(failed.log, "Excel server did not respond.\r\n      Application: EXCEL\r\n"
                                     "      Topic: [book.xlsx]Inputs\r\n"
                                     "      The spreadsheet program /nonexistent/office could not be started."))
        << failed.log << failed.err;
    std::string profile;
    read_whole_file(folder.path() + "/Jov.ini", profile);
    EXPECT_TRUE(contains(profile, "PathEXCEL=/nonexistent/office")) << profile;
}

// With no relay running, the program starts the one beside it, and stops it again at exit.
TEST_F(SheetLinkBatch, ProgramStartsTheRelayItself)
{
    write_program("model.jov", "B3");
    const BatchRun ok = run("model.jov");
    EXPECT_EQ(ok.status, 0) << ok.log << ok.err;
    EXPECT_TRUE(contains(ok.log, "\r\nExpected value = 25.0\r\n")) << ok.log;
    // The relay it started is gone: nobody listens on the socket any more.
    SocketClient probe;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool listening = true;
    while (listening && std::chrono::steady_clock::now() < until) {
        listening = probe.connect_unix(relay::relay_default_socket_path(runtime + "/jov"));
        probe.close();
        if (listening) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_FALSE(listening);
}

// A cancelled run ends on the error path with a silent error; the link puts the cells back
// there. The link here is the one the program installs, against the real relay and Calc.
TEST_F(SheetLinkBatch, CancelledRunPutsTheCellsBack)
{
    const std::unique_ptr<OwnRelay> calc = start_relay(true);
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string> originals = calc->formulas(book, "B1:C1");
    ASSERT_EQ(originals, (std::vector<std::string>{"2", "note"}));

    SheetLinkOptions options;
    RelaySheetLink& link = install_sheet_link(calc->endpoint(), options, test_workspaces());
    const std::uint64_t channel =
        sheet_link_open(kChannelWindowsLink, "EXCEL", "[book.xlsx]Inputs", book.c_str(), nullptr);
    sheet_link_write_value(channel, "B1:C1", nullptr, 9.0, 1);
    EXPECT_EQ(calc->formulas(book, "B1:C1"), (std::vector<std::string>{"9", "9"}));
    EXPECT_TRUE(link.calc_mode_set());
    // The cancel: the error path runs with no message.
    EXPECT_THROW(raise_error_text(nullptr), JovError);
    EXPECT_EQ(calc->formulas(book, "B1:C1"), originals);
    EXPECT_FALSE(link.has_state_to_restore());
    uninstall_sheet_link();
}

// A workbook named without its folder is taken from the folder of the program that names it,
// not from where jov or the relay were started: the program lies in models/ under the folder
// the run starts in, and names "book.xlsx" beside it and "data/rates.xlsx" under it.
TEST_F(SheetLinkBatch, ARelativeWorkbookIsTakenFromTheProgramsFolder)
{
    const std::string models = folder.path() + "/models";
    ASSERT_EQ(mkdir(models.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((models + "/data").c_str(), 0700), 0);
    make_workbook(models + "/book.xlsx");
    make_workbook(models + "/data/rates.xlsx");
    ASSERT_FALSE(HasFailure());
    const std::unique_ptr<OwnRelay> calc = start_relay(false);
    ASSERT_FALSE(HasFailure());
    for (const char* name : {"book.xlsx", "data/rates.xlsx", "./book.xlsx"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(write_file_atomic(models + "/model.jov", linked_program(name, "B3")), 0);
        const BatchRun ok = run("models/model.jov");
        EXPECT_EQ(ok.status, 0) << ok.log << ok.err;
        // Price 5 and Volume 7 written into that workbook: 5 * 7 - 10.
        EXPECT_TRUE(contains(ok.log, "\r\nExpected value = 25.0\r\n")) << ok.log;
    }
}

}  // namespace
}  // namespace jov
