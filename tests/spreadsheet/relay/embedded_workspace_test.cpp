// A workspace stored in and loaded from a workbook's "Jov_WS" sheet through the real relay and
// Calc, and the layout of its cells worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <utime.h>

#include "spreadsheet/link/embedded_workspace.h"
#include "tests/spreadsheet/relay/relay_fixture.h"

namespace jov::relaytest {
namespace {

namespace r = jov::relay;
namespace sl = jov::sheetlink;

TEST(EmbeddedLayout, BlocksAsWorkedOutByHand) {
    struct Case {
        std::int64_t bytes;
        std::int64_t words;
        std::int32_t rows, columns;
        const char* end;
    };
    const Case cases[] = {
        {0, 0, 2, 1, "A2"},
        {10, 3, 5, 1, "A5"},            // the last word padded to 4 bytes
        {12, 3, 5, 1, "A5"},
        {262128, 65532, 65534, 1, "A65534"},
        {262136, 65534, 65536, 2, "B65536"},  // column A full: column B all zeros
        {262140, 65535, 65536, 2, "B65536"},
        {6815732, 1703933, 65536, 26, "Z65536"},
        {6815736, 1703934, 65536, 27, ""},    // would end after column Z
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        sl::EmbeddedLayout l = sl::embedded_layout(c.bytes);
        EXPECT_EQ(l.words, c.words);
        EXPECT_EQ(l.rows, c.rows);
        EXPECT_EQ(l.columns, c.columns);
        EXPECT_EQ(l.end_cell, c.end);
    }
}

TEST(EmbeddedLayout, WordsAreLittleEndianSignedAndGoDownEachColumn) {
    // "ABCDEFGHIJ": 0x44434241, 0x48474645, then 'I' 'J' and two pad bytes.
    sl::EmbeddedLayout l = sl::embedded_layout(10);
    std::vector<double> v = sl::embedded_block_values(77, "ABCDEFGHIJ", l);
    EXPECT_EQ(v, (std::vector<double>{77, 3, 1145258561.0, 1212630597.0, 19017.0}));
    // A word with the high bit set is a negative number.
    l = sl::embedded_layout(4);
    v = sl::embedded_block_values(-5, std::string("\xff\xff\xff\xff", 4), l);
    EXPECT_EQ(v, (std::vector<double>{-5, 1, -1}));
    // Two columns: cell k sits in row k mod 65536, column k div 65536, written row by row.
    l = sl::embedded_layout(262136);
    std::string bytes(262136, '\0');
    bytes[262132] = 9;  // the last word, cell 65535: row 65535 of column A
    v = sl::embedded_block_values(1, bytes, l);
    ASSERT_EQ(v.size(), 65536u * 2);
    EXPECT_EQ(v[0], 1);           // A1
    EXPECT_EQ(v[2], 65534);       // A2 (row 1, column 0)
    EXPECT_EQ(v[65535 * 2], 9);   // A65536
    for (std::size_t row = 0; row < 65536; ++row) ASSERT_EQ(v[row * 2 + 1], 0.0);

    std::int32_t w = 0;
    EXPECT_TRUE(sl::embedded_word_of(-7.9, w));
    EXPECT_EQ(w, -7);
    EXPECT_TRUE(sl::embedded_word_of(2147483647.0, w));
    EXPECT_EQ(w, 2147483647);
    EXPECT_FALSE(sl::embedded_word_of(2147483648.0, w));
    EXPECT_FALSE(sl::embedded_word_of(std::nan(""), w));
}

class EmbeddedWorkspace : public ::testing::Test {
protected:
    void SetUp() override {
        RelayProcess& p = RelayProcess::shared();
        if (!p.skip_reason.empty()) GTEST_SKIP() << p.skip_reason;
        ASSERT_TRUE(p.open(conn));
        relay = [this](const RelayMessage& q, RelayMessage& reply) { return conn.call(q, reply); };
    }

    std::string make_workbook(const std::string& rel) {
        std::string path = RelayProcess::shared().dir + "/" + rel;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        EXPECT_TRUE(run_python("import openpyxl\nwb = openpyxl.Workbook()\nws = wb.active\nws.title = 'Model'\n"
                               "ws['A1'] = 'Price'\nws['B1'] = 10\nwb.save('" + path + "')\n"));
        return path;
    }

    static std::string random_bytes(std::size_t n, unsigned seed) {
        std::mt19937 gen(seed);
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(gen() & 0xff);
        return s;
    }

    RelayConnection conn;
    sl::RelayCall relay;
};

TEST_F(EmbeddedWorkspace, SavedAndLoadedBackByteForByteThroughTheWorkbookFile) {
    std::string book = make_workbook("embed/Book.xlsx");
    ASSERT_EQ(call(conn, r::kCmdOpenWorkbook, {text(book)}).args.at(0).byte_value, 1);
    // A serialised workspace whose length is not a multiple of 4, with bytes of every value.
    std::string ws = random_bytes(4099, 1);
    std::string error;
    ASSERT_TRUE(sl::save_embedded_workspace(relay, book, "Jov_WS", ws, 123456789, true, error)) << error;

    // The sheet is there, hidden, and the sheet the user looked at is still the active one.
    RelayMessage hidden = call(conn, "GetSheetHidden", {text(book), text("Jov_WS")});
    ASSERT_EQ(hidden.args.size(), 1u);
    EXPECT_EQ(hidden.args[0].byte_value, 1);
    EXPECT_EQ(call(conn, r::kCmdReadRange, {text(book), text(""), text("A1")}).args.at(0).text, "Price");
    // The stamp and the count, as laid out.
    RelayMessage head = call(conn, r::kCmdReadRange, {text(book), text("Jov_WS"), text("A1:A2")});
    ASSERT_EQ(head.args.size(), 2u);
    EXPECT_EQ(head.args[0].double_value, 123456789.0);
    EXPECT_EQ(head.args[1].double_value, 1025.0);

    // Closed and opened again: the bytes come from the saved file.
    ASSERT_EQ(call(conn, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)}).args.at(0).byte_value, 1);
    ASSERT_EQ(call(conn, r::kCmdOpenWorkbook, {text(book)}).args.at(0).byte_value, 1);
    std::string back;
    std::int32_t stamp = 0;
    ASSERT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error), 4100) << error;
    EXPECT_EQ(stamp, 123456789);
    EXPECT_EQ(back.substr(0, ws.size()), ws);
    EXPECT_EQ(back[4099], '\0');
    // Calc keeps the sheet hidden in the file (it has no "very hidden").
    EXPECT_EQ(call(conn, "GetSheetHidden", {text(book), text("Jov_WS")}).args.at(0).byte_value, 1);

    // Saved again, smaller: the count says how much is the workspace.
    ASSERT_TRUE(sl::save_embedded_workspace(relay, book, "jov_ws", "abcd", 5, false, error)) << error;
    ASSERT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error), 4);
    EXPECT_EQ(back, "abcd");
    EXPECT_EQ(stamp, 5);
    RelayMessage sheets = call(conn, r::kCmdListSheets, {text(book)});
    EXPECT_EQ(sheets.args.size(), 2u);  // no second sheet for another spelling of the name
    call(conn, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)});
}

TEST_F(EmbeddedWorkspace, AFullFirstColumnGoesOnInTheNext) {
    std::string book = make_workbook("embed/Big.xlsx");
    ASSERT_EQ(call(conn, r::kCmdOpenWorkbook, {text(book)}).args.at(0).byte_value, 1);
    std::string ws = random_bytes(262136, 2);
    std::string error;
    ASSERT_TRUE(sl::save_embedded_workspace(relay, book, "Jov_WS", ws, 1, false, error)) << error;
    RelayMessage tail = call(conn, r::kCmdReadRange, {text(book), text("Jov_WS"), text("A65536:B65536")});
    ASSERT_EQ(tail.args.size(), 2u);
    std::int32_t last = 0;
    std::memcpy(&last, ws.data() + 262132, 4);
    EXPECT_EQ(tail.args[0].double_value, static_cast<double>(last));
    EXPECT_EQ(tail.args[1].double_value, 0.0);
    std::string back;
    std::int32_t stamp = 0;
    ASSERT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error), 262136);
    EXPECT_EQ(back, ws);
    call(conn, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)});
}

TEST_F(EmbeddedWorkspace, FailuresAreReported) {
    std::string book = make_workbook("embed/Fail.xlsx");
    std::string error, back;
    std::int32_t stamp = 42;
    // Not open in the spreadsheet program.
    EXPECT_FALSE(sl::save_embedded_workspace(relay, book, "Jov_WS", "abcd", 1, false, error));
    EXPECT_EQ(error, "GetExcelSheet failed, workbook Fail.xlsx not found.");
    EXPECT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error), -2);
    ASSERT_EQ(call(conn, r::kCmdOpenWorkbook, {text(book)}).args.at(0).byte_value, 1);
    // Open, but holding no workspace.
    EXPECT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error), -2);
    EXPECT_EQ(error, book + " does not contain an embedded workspace.");
    // Another sheet name that the workbook lacks is reported as a missing worksheet.
    EXPECT_EQ(sl::load_embedded_workspace(relay, book, "Inputs", back, stamp, error), -2);
    EXPECT_EQ(error, "GetExcelSheet failed, worksheet Inputs not found.");
    // Stored data that is not a workspace: a count that is a text, a negative count, a word
    // cell holding a text.
    call(conn, "AddSheet", {text(book), text("Jov_WS"), RelayArg::byte(1)});
    call(conn, r::kCmdWriteRange, {text(book), text("Jov_WS"), text("A1:A3"), num(7), text("x"), num(1)});
    EXPECT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error), -1);
    EXPECT_EQ(stamp, 7);  // A1 held a number
    call(conn, r::kCmdWriteRange, {text(book), text("Jov_WS"), text("A1:A3"), text("s"), num(-1), num(1)});
    stamp = 42;
    EXPECT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error), -1);
    EXPECT_EQ(stamp, 42);  // A1 held no number
    call(conn, r::kCmdWriteRange, {text(book), text("Jov_WS"), text("A1:A4"), num(1), num(2), num(3), text("w")});
    EXPECT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error), -1);
    EXPECT_TRUE(back.empty());
    // A workspace too large for columns A to Z is not written.
    EXPECT_FALSE(sl::save_embedded_workspace(relay, book, "Jov_WS", std::string(6815736, 'x'), 1, false, error));
    EXPECT_EQ(error, "Error writing data to Excel");
    call(conn, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)});
}

// A damaged count cell (A2) that reaches past the words the sheet holds is refused before the
// words are read: a handful of requests, where reading them would take one per 1,024 cells.
// The relay is left after 20 requests, so that a read of all the cells fails the test at once.
TEST_F(EmbeddedWorkspace, ACountPastTheSheetsCellsIsRefusedBeforeTheWordsAreRead) {
    std::string book = make_workbook("embed/Huge.xlsx");
    ASSERT_EQ(call(conn, r::kCmdOpenWorkbook, {text(book)}).args.at(0).byte_value, 1);
    std::string error;
    ASSERT_TRUE(sl::save_embedded_workspace(relay, book, "Jov_WS", random_bytes(4096, 3), 9, false, error)) << error;
    int requests = 0;
    const sl::RelayCall counted = [&](const RelayMessage& q, RelayMessage& reply) {
        return ++requests <= 20 && conn.call(q, reply);
    };
    // The largest count a block may have (its last word in Z65536), and one just past the
    // words written (cell 1026 is the first empty one).
    for (double count : {1703933.0, 1025.0}) {
        SCOPED_TRACE(count);
        call(conn, r::kCmdWriteRange, {text(book), text("Jov_WS"), text("A2"), num(count)});
        requests = 0;
        std::string back;
        std::int32_t stamp = 0;
        EXPECT_EQ(sl::load_embedded_workspace(counted, book, "Jov_WS", back, stamp, error), -1) << error;
        EXPECT_LE(requests, 20);
        EXPECT_TRUE(back.empty());
    }
    // The count written reads back whole.
    call(conn, r::kCmdWriteRange, {text(book), text("Jov_WS"), text("A2"), num(1024)});
    std::string back;
    std::int32_t stamp = 0;
    EXPECT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error), 4096) << error;
    call(conn, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)});
}

// The read tells how far it is before each piece of words, and stops when told to.
TEST_F(EmbeddedWorkspace, TheReadReportsItsProgressAndStopsWhenCancelled) {
    std::string book = make_workbook("embed/Progress.xlsx");
    ASSERT_EQ(call(conn, r::kCmdOpenWorkbook, {text(book)}).args.at(0).byte_value, 1);
    std::string error;
    const std::string ws = random_bytes(3000 * 4, 4);
    ASSERT_TRUE(sl::save_embedded_workspace(relay, book, "Jov_WS", ws, 9, false, error)) << error;
    std::vector<std::pair<std::int64_t, std::int64_t>> told;
    std::string back;
    std::int32_t stamp = 0;
    ASSERT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error, [&](std::int64_t done, std::int64_t total) {
                  told.emplace_back(done, total);
                  return true;
              }),
              12000);
    EXPECT_EQ(back, ws);
    // Cells 2 .. 3001 in pieces of 1,024 cells.
    EXPECT_EQ(told, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 3000}, {1024, 3000}, {2048, 3000}}));
    told.clear();
    EXPECT_EQ(sl::load_embedded_workspace(relay, book, "Jov_WS", back, stamp, error,
                                          [&](std::int64_t done, std::int64_t total) {
                                              told.emplace_back(done, total);
                                              return told.size() < 2;
                                          }),
              -3);
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(told.size(), 2u);
    call(conn, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)});
}

TEST_F(EmbeddedWorkspace, TheSearchFindsTheWorkbookItsCopyOrNeither) {
    const std::string dir = RelayProcess::shared().dir + "/search/";
    std::string book = make_workbook("search/Plan.xlsx");
    std::string found, error;
    // Not open: found only when it may be opened.
    EXPECT_EQ(sl::find_workspace_workbook(relay, book, false, true, true, 99, found), sl::kFindNone);
    EXPECT_EQ(sl::find_workspace_workbook(relay, book, true, true, false, 99, found), sl::kFindTaken);
    EXPECT_EQ(sl::find_workspace_workbook(relay, book, false, true, false, 99, found), sl::kFindTaken);
    ASSERT_TRUE(sl::save_embedded_workspace(relay, book, "Jov_WS", "workspace bytes", 99, true, error)) << error;

    // The user saved it under another name, and only the copy is open.
    call(conn, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)});
    std::filesystem::copy_file(book, dir + "Plan copy.xlsx");
    ASSERT_EQ(call(conn, r::kCmdOpenWorkbook, {text(dir + "Plan copy.xlsx")}).args.at(0).byte_value, 1);
    found.clear();
    EXPECT_EQ(sl::find_workspace_workbook(relay, book, false, true, true, 99, found), sl::kFindCopy);
    EXPECT_EQ(found, dir + "Plan copy.xlsx");
    // Another stamp is another workspace.
    EXPECT_EQ(sl::find_workspace_workbook(relay, book, false, true, true, 98, found), sl::kFindNone);

    // With the workbook itself open, a copy counts only when its file is not older.
    ASSERT_EQ(call(conn, r::kCmdOpenWorkbook, {text(book)}).args.at(0).byte_value, 1);
    struct utimbuf old_time {1000000000, 1000000000};
    ASSERT_EQ(::utime((dir + "Plan copy.xlsx").c_str(), &old_time), 0);
    EXPECT_EQ(sl::find_workspace_workbook(relay, book, false, true, true, 99, found), sl::kFindTaken);
    ASSERT_EQ(::utime(book.c_str(), &old_time), 0);
    struct utimbuf new_time {2000000000, 2000000000};
    ASSERT_EQ(::utime((dir + "Plan copy.xlsx").c_str(), &new_time), 0);
    EXPECT_EQ(sl::find_workspace_workbook(relay, book, false, true, true, 99, found), sl::kFindCopy);
    call(conn, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)});
    call(conn, r::kCmdCloseWorkbook, {text(dir + "Plan copy.xlsx"), RelayArg::byte(0)});

    // A workbook of the same name from another folder is open and the wanted one cannot be
    // opened.
    std::string other = make_workbook("search/other/Plan.xlsx");
    std::filesystem::remove(book);
    ASSERT_EQ(call(conn, r::kCmdOpenWorkbook, {text(other)}).args.at(0).byte_value, 1);
    EXPECT_EQ(sl::find_workspace_workbook(relay, book, true, true, false, 99, found), sl::kFindOtherFolderFailure);
    EXPECT_EQ(sl::find_workspace_workbook(relay, book, false, true, false, 99, found), sl::kFindNone);
    // Without the folder check the same-named workbook is taken.
    EXPECT_EQ(sl::find_workspace_workbook(relay, book, true, false, false, 99, found), sl::kFindTaken);
    call(conn, r::kCmdCloseWorkbook, {text(other), RelayArg::byte(0)});
}

}  // namespace
}  // namespace jov::relaytest

namespace jov::relaytest {
namespace {

namespace r = jov::relay;
namespace sl = jov::sheetlink;

// The workspace's road: the link the desktop program installs, over the program's client.
TEST(RelayWorkbookLink, MovesTheWorkspaceFileThroughTheWorkbook) {
    RelayProcess& p = RelayProcess::shared();
    if (!p.skip_reason.empty()) GTEST_SKIP() << p.skip_reason;
    RelayConnection probe;
    ASSERT_TRUE(p.open(probe));
    const std::string book = p.dir + "/linked/Linked.xlsx";
    std::filesystem::create_directories(p.dir + "/linked");
    ASSERT_TRUE(run_python("import openpyxl\nwb = openpyxl.Workbook()\nwb.active.title = 'Model'\nwb.save('" + book + "')\n"));

    jov::RelayEndpoint ep;
    ep.socket_path = p.socket_path;
    ep.key_path = p.dir + "/relay.key";
    sl::RelayWorkbookLink link(ep);
    ASSERT_TRUE(link.ensure_running()) << link.last_error();
    std::string replacement;
    // Loading and saving open the workbook when it is not open.
    EXPECT_EQ(link.find_workspace_workbook(book, jov::WorkbookLink::Mode::Save, 1234, replacement), jov::kWorkbookFound);

    // The workspace's file, padded to whole words as the workspace pads it.
    std::string ws(4096 + 12, '\0');
    for (std::size_t i = 0; i < ws.size(); ++i) ws[i] = static_cast<char>((i * 37 + 11) & 0xff);
    char in_name[] = "/tmp/jov_ws_in_XXXXXX";
    int in = mkstemp(in_name);
    ASSERT_EQ(::write(in, ws.data(), ws.size()), static_cast<ssize_t>(ws.size()));
    ::lseek(in, 0, SEEK_SET);
    // The workspace names the sheet in capitals; it is stored as "Jov_WS".
    ASSERT_TRUE(link.save_embedded_workspace(book, jov::kEmbeddedWorkspaceSheet, ws.size(), in, 1234, true))
        << link.last_error();
    ::close(in);
    ::unlink(in_name);
    RelayMessage sheets = call(probe, r::kCmdListSheets, {text(book)});
    ASSERT_EQ(sheets.args.size(), 2u);
    EXPECT_EQ(sheets.args[1].text, "Jov_WS");

    call(probe, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)});
    EXPECT_EQ(link.find_workspace_workbook(book, jov::WorkbookLink::Mode::Load, 0, replacement), jov::kWorkbookFound);
    char out_name[] = "/tmp/jov_ws_out_XXXXXX";
    int out = mkstemp(out_name);
    EXPECT_EQ(link.load_embedded_workspace(book, jov::kEmbeddedWorkspaceSheet, out), 1234);
    std::string back(ws.size() + 8, '\0');
    ::lseek(out, 0, SEEK_SET);
    EXPECT_EQ(::read(out, back.data(), back.size()), static_cast<ssize_t>(ws.size()));
    back.resize(ws.size());
    EXPECT_EQ(back, ws);
    ::close(out);
    ::unlink(out_name);

    // Saved under another name and opened only there: a save finds the copy by its stamp.
    call(probe, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)});
    std::filesystem::copy_file(book, p.dir + "/linked/Linked 2.xlsx");
    call(probe, r::kCmdOpenWorkbook, {text(p.dir + "/linked/Linked 2.xlsx")});
    replacement.clear();
    EXPECT_EQ(link.find_workspace_workbook(book, jov::WorkbookLink::Mode::Save, 1234, replacement),
              jov::kWorkbookNewerOpen);
    EXPECT_EQ(replacement, p.dir + "/linked/Linked 2.xlsx");
    // The same answer for the main frame when the program becomes active, from a relay that runs.
    std::string found;
    EXPECT_EQ(sl::find_workspace_copy(ep, book, 1234, found), sl::kFindCopy);
    EXPECT_EQ(found, p.dir + "/linked/Linked 2.xlsx");
    EXPECT_EQ(sl::find_workspace_copy(ep, book, 4321, found), sl::kFindNone);
    // Nobody answers: nothing is started and nothing found.
    jov::RelayEndpoint nowhere = ep;
    nowhere.socket_path = p.dir + "/no-relay.sock";
    nowhere.relay_program = "/bin/false";
    EXPECT_EQ(sl::find_workspace_copy(nowhere, book, 1234, found), sl::kFindNone);
    call(probe, r::kCmdCloseWorkbook, {text(p.dir + "/linked/Linked 2.xlsx"), RelayArg::byte(0)});
}

}  // namespace
}  // namespace jov::relaytest
