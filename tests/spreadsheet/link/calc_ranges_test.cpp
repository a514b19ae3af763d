// The link dialogs' range-name lines and the shape check of linked reads, through the real relay
// and a headless Calc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "platform/child_process.h"
#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "lang/sheet_link.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

using namespace jov;

namespace {

// The relay program is taken from the build tree; skip_reason checks that it can be executed and
// CalcRelay starts it.
const std::string kRelay = std::string(JOV_BINARY_DIR) + "/app/jov-sheetrelay";

// Gives the first missing prerequisite as text, or an empty string when the test can run. The
// tests ask before they build a CalcRelay, because its constructor reports a relay that does not
// start as a failure, not as a skip.
std::string skip_reason()
{
    if (access("/usr/lib/libreoffice/program/soffice", X_OK) != 0) return "LibreOffice Calc is not installed";
    if (access(kRelay.c_str(), X_OK) != 0) return "jov-sheetrelay was not built (no office SDK)";
    if (access("/usr/bin/python3", X_OK) != 0) return "python3 is missing";
    return {};
}

// Writes the script to make.py in the folder, replacing an earlier one, and is true when Python
// exits with status 0. The path goes to the shell unquoted, so the folder name must hold no blanks
// or shell characters.
bool run_python(const std::string& folder, const std::string& script)
{
    const std::string path = folder + "/make.py";
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before Python opens it.
    std::ofstream(path) << script;
    return std::system(("/usr/bin/python3 " + path).c_str()) == 0;
}

// A private folder with a relay of its own on a socket in it; the relay and the folder go at the end.
class CalcRelay {
public:
    CalcRelay()
    {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and not a pointer to a literal. The result points into this local array, which is
        // why dir_ takes a copy.
        char pattern[] = "/tmp/jov_range_names_XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        dir_ = made ? made : "/tmp";
        // The client's endpoint and the relay's command line below use these same two strings;
        // that is how both sides meet on one socket with one key file.
        endpoint_.socket_path = relay::relay_default_socket_path(dir_);
        endpoint_.key_path = relay::relay_key_path(dir_);
        endpoint_.timeout_ms = 60000;
        std::string error;
        // The process runs on its own after this call returns, so a positive pid says that it was
        // started, not that it is already listening. Its output goes to relay.log in the private
        // folder.
        const int pid = start_detached_process(kRelay,
                                               {"--socket", endpoint_.socket_path, "--key-file", endpoint_.key_path,
                                                "--profile", dir_ + "/office-profile"},
                                               dir_ + "/relay.log", &error);
        EXPECT_GT(pid, 0) << error;
        client_ = std::make_unique<RelayClient>(endpoint_);
        // Connecting is retried every 100 ms for up to 60 seconds while the relay comes up. The
        // steady clock keeps the limit right even if the system time is changed meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!client_->connect() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A failed expectation in a constructor does not end the test, so the tests check ready()
        // with ASSERT_TRUE before they use the relay.
        EXPECT_TRUE(client_->connected()) << client_->last_error();
    }
    ~CalcRelay()
    {
        if (client_->connected()) client_->close_server();
        // The relay stops its office after answering; the folder empties once it has.
        for (int i = 0; i < 40; ++i) {
            // With an error code the removal reports failure without throwing, which matters in a
            // destructor. An office still writing its profile can make it fail, so it is tried up
            // to 40 times, 250 ms apart, about ten seconds in total.
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            if (!ec) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }
    const std::string& dir() const { return dir_; }
    const RelayEndpoint& endpoint() const { return endpoint_; }
    bool ready() const { return client_->connected(); }

private:
    std::string dir_;
    RelayEndpoint endpoint_;
    // Held by pointer because the client is built from the endpoint, whose paths are known only
    // once the folder exists.
    std::unique_ptr<RelayClient> client_;
};

TEST(SheetLinkCalcRanges, RangeNameLinesOfBothScopesAsDefined)
{
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    CalcRelay calc;
    ASSERT_TRUE(calc.ready());
    const std::string book = calc.dir() + "/names.xlsx";
    // Sheet "Model" holds numbers and one formula (B4); sheet "My Data" holds numbers. The
    // workbook's names: a column of values, the formula cell, a block around the formula, and a
    // constant (no range, so no line); "My Data" has a name of its own.
    ASSERT_TRUE(run_python(calc.dir(),
                           "import openpyxl\n"
                           "from openpyxl.workbook.defined_name import DefinedName\n"
                           "wb = openpyxl.Workbook()\n"
                           "ws = wb.active\n"
                           "ws.title = 'Model'\n"
                           "ws['B1'] = 10; ws['B2'] = 200; ws['B3'] = 1500; ws['B4'] = '=B1*B2-B3'\n"
                           "d = wb.create_sheet('My Data')\n"
                           "d['A1'] = 1; d['B1'] = 2; d['A2'] = 3; d['B2'] = 4\n"
                           "wb.defined_names.append(DefinedName('Drivers', attr_text='Model!$B$1:$B$2'))\n"
                           "wb.defined_names.append(DefinedName('Profit', attr_text='Model!$B$4'))\n"
                           "wb.defined_names.append(DefinedName('Block', attr_text='Model!$A$1:$C$4'))\n"
                           "wb.defined_names.append(DefinedName('Rate', attr_text='0.05'))\n"
                           "wb.defined_names.append(DefinedName('Local', localSheetId=1, "
                           "attr_text=\"'My Data'!$A$1:$B$2\"))\n"
                           "wb.save('" + book + "')\n"));

    RelaySheetLink link(calc.endpoint(), SheetLinkOptions{});
    // The old entry must be gone afterwards: the comparison below is exact, so a call that
    // appended to the list would fail it.
    std::vector<std::string> lines = {"left over"};
    ASSERT_EQ(link.get_range_names(book, lines), 1);
    // Sorting makes the comparison independent of the order in which the names arrive. The
    // apostrophe sorts before letters, so the line of 'My Data' comes first in the expected list.
    std::sort(lines.begin(), lines.end());
    // By hand from the definitions: name/refers-to/kind/cells/rows/columns; a single cell is one
    // row and one column; a range with any formula cell is "Formula".
    const std::vector<std::string> expected = {
        "'My Data'!Local/='My Data'!$A$1:$B$2/Value/4/2/2",
        "Block/=Model!$A$1:$C$4/Formula/12/4/3",
        "Drivers/=Model!$B$1:$B$2/Value/2/2/1",
        "Profit/=Model!$B$4/Formula/1/1/1",
    };
    // Block spans rows 1 to 4 and columns A to C, hence 12 cells, 4 rows and 3 columns; B4 alone
    // makes it "Formula". Drivers stops at B2 and so stays "Value".
    EXPECT_EQ(lines, expected);

    // A workbook that cannot be opened gives no lines and says so.
    std::vector<std::string> warnings;
    fixture::TestHost host;
    host.box = [&](const std::string& text, unsigned) {
        warnings.push_back(text);
        return 1;
    };
    // The batch mode is global state shared with other tests, so it is saved here and put back
    // straight after the call.
    const int batch = error_state.batch_mode;
    error_state.batch_mode = 0;
    std::vector<std::string> none = {"left over"};
    const int missing = link.get_range_names(calc.dir() + "/missing.xlsx", none);
    error_state.batch_mode = batch;
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(warnings, std::vector<std::string>{"Error getting workbook names from Excel."});
}

// A compile-time read of a linked array or series checks the range's shape in Calc.
TEST(SheetLinkCalcRanges, ReadWithAnExpectedShapeChecksTheRange)
{
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    CalcRelay calc;
    ASSERT_TRUE(calc.ready());
    const std::string book = calc.dir() + "/shape.xlsx";
    ASSERT_TRUE(run_python(calc.dir(), "import openpyxl\n"
                                       "wb = openpyxl.Workbook()\n"
                                       "ws = wb.active\n"
                                       "ws.title = 'Model'\n"
                                       "ws['A1'] = 1; ws['B1'] = 2; ws['C1'] = 3; ws['D1'] = 4\n"
                                       "ws['A2'] = 5; ws['B2'] = 6\n"
                                       "wb.save('" + book + "')\n"));
    const int batch = error_state.batch_mode;
    error_state.batch_mode = 1;
    static char owner_place;
    // No RunContext is built: the address of a static byte stands for the owner, and the same
    // pointer goes to open, read and release_channel.
    auto* owner = reinterpret_cast<RunContext*>(&owner_place);
    RelaySheetLink link(calc.endpoint(), SheetLinkOptions{});
    // The topic names the workbook and the sheet, while the full path is passed separately so that
    // the file can be found in the private folder.
    const std::uint64_t channel = link.open(2, "EXCEL", "[shape.xlsx]Model", book.c_str(), owner);
    struct Case {
        const char* item;
        // A positive row count asks for exactly that orientation: 4 x 1 refuses A1:D1, which is 1
        // x 4. A negative one asks for a single line of that many cells in either direction: -4
        // takes A1:D1 and -2 takes the column A1:A2, but -4 refuses A1:B2 although it has four
        // cells.
        int rows, columns;
        bool fits;
    };
    // By hand: A1:D1 is 1 x 4, A1:B2 is 2 x 2, A1:A2 is 2 x 1.
    const Case cases[] = {
        {"A1:D1", -4, 1, true},  {"A1:D1", 1, 4, true},  {"A1:D1", 4, 1, false}, {"A1:D1", -3, 1, false},
        {"A1:B2", 2, 2, true},   {"A1:B2", -4, 1, false}, {"A1:B2", 1, 4, false}, {"A1:A2", -2, 1, true},
        {"A1:A2", 2, 1, true},   {"A1:A2", 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + " " + std::to_string(c.rows) + " x " + std::to_string(c.columns));
        // The shape reaches read through this global and not as an argument, so it has to be set
        // before each read and cleared after the loop, or the last case's 1 x 2 would still apply
        // to the final read.
        sheet_link_expected_shape = {c.rows, c.columns};
        if (c.fits) {
            EXPECT_NO_THROW(link.read(channel, c.item, owner, 1, -1, 0, 0));
        } else {
            EXPECT_EQ(raised_text([&] { link.read(channel, c.item, owner, 1, -1, 0, 0); }),
                      std::string("Excel range and Jov node have different dimensions\r\n      Application: EXCEL\r\n"
                                  "      Topic: [shape.xlsx]Model\r\n      Item: ") +
                          c.item);
        }
    }
    // Without an expected shape any range reads.
    sheet_link_expected_shape = {};
    // Elements count from zero: index 3 is the fourth and last cell of A1:B2, which is B2 = 6.
    EXPECT_EQ(link.read(channel, "A1:B2", owner, 1, 3, 0, 0), 6.0);
    link.release_channel(channel, owner);
    error_state.batch_mode = batch;
}


TEST(SheetLinkCalcRanges, WritingToAProtectedSheetSaysItMayBeProtected)
{
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    CalcRelay calc;
    ASSERT_TRUE(calc.ready());
    const std::string book = calc.dir() + "/locked.xlsx";
    ASSERT_TRUE(run_python(calc.dir(), "import openpyxl\n"
                                       "wb = openpyxl.Workbook()\n"
                                       "ws = wb.active\n"
                                       "ws.title = 'Locked'\n"
                                       "ws['B2'] = 7\n"
                                       "ws.protection.sheet = True\n"
                                       "free = wb.create_sheet('Free')\n"
                                       "free['B2'] = 7\n"
                                       "wb.save('" + book + "')\n"));
    const int batch = error_state.batch_mode;
    error_state.batch_mode = 1;
    static char owner_place;
    auto* owner = reinterpret_cast<RunContext*>(&owner_place);
    RelaySheetLink link(calc.endpoint(), SheetLinkOptions{});
    const std::uint64_t locked = link.open(2, "EXCEL", "[locked.xlsx]Locked", book.c_str(), owner);
    // The message ends with the application and topic given to open and the item given to the
    // write, so a user can tell which link was refused.
    EXPECT_EQ(raised_text([&] { link.write_value(locked, "B2", owner, 5.0, 0); }),
              "OLE exception (SCODE = 0x800a03ec) Worksheet may be protected.\r\n      Application: EXCEL\r\n"
              "      Topic: [locked.xlsx]Locked\r\n      Item: B2");
    // The refused write changed nothing; the unprotected sheet of the same workbook takes the value.
    EXPECT_EQ(link.read(locked, "B2", owner, 1, -1, 0, 0), 7.0);
    // Both channels are open on one workbook and differ in the sheet named by the topic, so the
    // protection is what decides between the two writes.
    const std::uint64_t free = link.open(2, "EXCEL", "[locked.xlsx]Free", book.c_str(), owner);
    EXPECT_NO_THROW(link.write_value(free, "B2", owner, 5.0, 0));
    EXPECT_EQ(link.read(free, "B2", owner, 1, -1, 0, 0), 5.0);
    link.release_channel(free, owner);
    link.release_channel(locked, owner);
    error_state.batch_mode = batch;
}


TEST(SheetLinkCalcRanges, RangeAccessThatFailsNamesTheQuotedReferenceAndTheFile)
{
    if (const std::string why = skip_reason(); !why.empty()) GTEST_SKIP() << why;
    CalcRelay calc;
    ASSERT_TRUE(calc.ready());
    const std::string book = calc.dir() + "/access.xlsx";
    ASSERT_TRUE(run_python(calc.dir(), "import openpyxl\n"
                                       "wb = openpyxl.Workbook()\n"
                                       "ws = wb.active\n"
                                       "ws.title = 'Sheet 1'\n"
                                       "ws['A1'] = 4.5; ws['B1'] = 2\n"
                                       "wb.save('" + book + "')\n"));
    // Declared before the host because the host's handler keeps a reference to it.
    std::vector<std::string> warnings;
    fixture::TestHost host;
    host.box = [&](const std::string& text, unsigned) {
        warnings.push_back(text);
        return 1;
    };
    const int batch = error_state.batch_mode;
    error_state.batch_mode = 0;
    RelaySheetLink link(calc.endpoint(), SheetLinkOptions{});
    const std::string missing = calc.dir() + "/missing.xlsx";
    struct Case {
        std::string path, reference;
        // The number of cells the caller expects, passed on as the size of the numbers vector.
        std::size_t count;
        int result;
        std::string warning;  // empty: none
    };
    // The sheet name is accepted with or without quotes, but the warnings show it quoted in both
    // forms, even for Nowhere, which has no blank. A wrong sheet, a wrong cell name and a missing
    // file share one wording.
    const Case cases[] = {
        {book, "Sheet 1!A1:B1", 2, 1, ""},
        {book, "'Sheet 1'!A1", 1, 1, ""},
        // The caller's count differs from the range's: no message.
        {book, "Sheet 1!A1:B1", 3, 0, ""},
        {book, "Nowhere!A1", 1, 0,
         "Could not access 'Nowhere'!A1 in " + book + ". Check the cell name and file path."},
        {book, "'Sheet 1'!NoSuchCell", 1, 0,
         "Could not access 'Sheet 1'!NoSuchCell in " + book + ". Check the cell name and file path."},
        {missing, "Sheet 1!A1", 1, 0,
         "Could not access 'Sheet 1'!A1 in " + missing + ". Check the cell name and file path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.reference);
        warnings.clear();
        // Filled with -7, a value not in the workbook, so the 4.5 checked below must have come
        // from A1.
        std::vector<double> numbers(c.count, -7.0);
        std::vector<std::string> texts;
        EXPECT_EQ(link.read_range_values(c.path, c.reference, 0, numbers, texts), c.result);
        // The whole list is compared, so a second message, or one where none is due, fails the
        // case as well.
        EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        if (c.result == 1) {
            EXPECT_EQ(numbers[0], 4.5);
        }
    }
    warnings.clear();
    // Activating fails with a wording of its own, but quotes the sheet name and gives the path in
    // the same way as the reads.
    EXPECT_EQ(link.activate_range(missing, "Sheet 1!B1"), 0);
    EXPECT_EQ(warnings, std::vector<std::string>{"Could not activate 'Sheet 1'!B1 in " + missing +
                                                 ". Check the cell name and file path."});
    error_state.batch_mode = batch;
}

}  // namespace
