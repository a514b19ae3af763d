// The relay's commands against a real headless Calc, on workbooks written by openpyxl.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/spreadsheet/relay/relay_fixture.h"

namespace jov::relaytest {
namespace {

namespace r = jov::relay;

class RelayCommands : public ::testing::Test {
protected:
    void SetUp() override {
        RelayProcess& p = RelayProcess::shared();
        if (!p.skip_reason.empty()) GTEST_SKIP() << p.skip_reason;
        ASSERT_TRUE(p.open(conn)) << "the relay did not accept the connection";
    }

    // A workbook of its own for each test: sheet "Model" with two drivers, a cost and a
    // profit formula, the names "Drivers" and "Profit"; sheet "Data" with texts, numbers and
    // empty cells.
    std::string make_workbook(const std::string& name) {
        std::string path = RelayProcess::shared().dir + "/" + name + ".xlsx";
        std::ostringstream py;
        py << "import openpyxl\n"
              "from openpyxl.workbook.defined_name import DefinedName\n"
              "wb = openpyxl.Workbook()\n"
              "ws = wb.active\n"
              "ws.title = 'Model'\n"
              "ws['A1'] = 'Price'; ws['B1'] = 10\n"
              "ws['A2'] = 'Volume'; ws['B2'] = 200\n"
              "ws['A3'] = 'Cost'; ws['B3'] = 1500\n"
              "ws['A4'] = 'Profit'; ws['B4'] = '=B1*B2-B3'\n"
              "wb.defined_names.append(DefinedName('Profit', attr_text='Model!$B$4'))\n"
              "wb.defined_names.append(DefinedName('Drivers', attr_text='Model!$B$1:$B$2'))\n"
              "d = wb.create_sheet('Data')\n"
              "d['A1'] = 'north'; d['B1'] = 'south'\n"
              "d['A2'] = 1.5; d['C2'] = -3\n"
              "wb.save('" << path << "')\n";
        EXPECT_TRUE(run_python(py.str())) << "openpyxl could not write " << path;
        return path;
    }

    static void expect_byte(const RelayMessage& m, int value) {
        ASSERT_EQ(m.args.size(), 1u);
        ASSERT_EQ(m.args[0].type, r::kArgByte);
        EXPECT_EQ(m.args[0].byte_value, value);
    }
    static void expect_error(const RelayMessage& m) {
        ASSERT_GE(m.args.size(), 1u);
        EXPECT_EQ(m.args[0].type, r::kArgError);
    }
    static double number(const RelayMessage& m, std::size_t i = 0) {
        EXPECT_GT(m.args.size(), i);
        if (m.args.size() <= i) return NAN;
        EXPECT_EQ(m.args[i].type, r::kArgDouble);
        return m.args[i].double_value;
    }

    RelayConnection conn;
};

TEST_F(RelayCommands, RepliesEchoTheCommandWithWordTwoSet) {
    std::string book = make_workbook("echo");
    RelayMessage m = call(conn, r::kCmdOpenWorkbook, {text(book)});
    EXPECT_EQ(m.command, "OpenWorkbook");
    EXPECT_EQ(m.word1, 0);
    EXPECT_NE(m.word2, 0);
    expect_byte(m, 1);
}

TEST_F(RelayCommands, OpensWorkbooksThatExistOnly) {
    std::string book = make_workbook("open");
    expect_byte(call(conn, r::kCmdFindWorkbook, {text(book)}), 0);
    expect_byte(call(conn, r::kCmdOpenWorkbook, {text(book)}), 1);
    expect_byte(call(conn, r::kCmdFindWorkbook, {text(book)}), 1);
    // By its file name alone, as the spreadsheet program knows an open workbook.
    expect_byte(call(conn, r::kCmdFindWorkbook, {text("open.xlsx")}), 1);
    expect_byte(call(conn, r::kCmdOpenWorkbook, {text(RelayProcess::shared().dir + "/missing.xlsx")}), 0);
    // Opening again takes the workbook already open.
    expect_byte(call(conn, r::kCmdOpenWorkbook, {text(book)}), 1);
    RelayMessage sheets = call(conn, r::kCmdListSheets, {text(book)});
    ASSERT_EQ(sheets.args.size(), 2u);
    EXPECT_EQ(sheets.args[0].text, "Model");
    EXPECT_EQ(sheets.args[1].text, "Data");
    expect_byte(call(conn, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)}), 1);
    expect_byte(call(conn, r::kCmdFindWorkbook, {text(book)}), 0);
}

TEST_F(RelayCommands, DriversWrittenRecalculatedMetricRead) {
    std::string book = make_workbook("drivers");
    expect_byte(call(conn, r::kCmdOpenWorkbook, {text(book)}), 1);
    // As the workbook was written: 10 * 200 - 1500.
    EXPECT_DOUBLE_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})), 500.0);
    // Both drivers in one array write, row by row.
    expect_byte(call(conn, r::kCmdWriteRange, {text(book), text("Model"), text("B1:B2"), num(12.5), num(250)}), 1);
    RelayMessage calc = call(conn, r::kCmdCalculateNow);
    expect_byte(calc, 1);
    EXPECT_DOUBLE_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})),
                     12.5 * 250 - 1500);
    // The metric by its range name.
    EXPECT_DOUBLE_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("Profit")})),
                     12.5 * 250 - 1500);
    // A range of drivers by name, and a "Sheet!range" reference with no sheet given.
    RelayMessage d = call(conn, r::kCmdReadRange, {text(book), text(""), text("Model!B1:B3")});
    ASSERT_EQ(d.args.size(), 3u);
    EXPECT_DOUBLE_EQ(number(d, 0), 12.5);
    EXPECT_DOUBLE_EQ(number(d, 1), 250);
    EXPECT_DOUBLE_EQ(number(d, 2), 1500);
}

TEST_F(RelayCommands, ManualCalculationWaitsForCalculateNowAndTheReadCacheFollows) {
    std::string book = make_workbook("manual");
    expect_byte(call(conn, r::kCmdOpenWorkbook, {text(book)}), 1);
    EXPECT_DOUBLE_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})), 500.0);
    RelayMessage mode = call(conn, r::kCmdSetCalcMode, {RelayArg::integer(1)});
    ASSERT_EQ(mode.args.size(), 1u);
    EXPECT_EQ(mode.args[0].type, r::kArgInt);
    EXPECT_EQ(mode.args[0].int_value, 1);
    EXPECT_EQ(call(conn, r::kCmdGetCalcMode).args.at(0).int_value, 1);

    expect_byte(call(conn, r::kCmdWriteRange, {text(book), text("Model"), text("B1"), num(20)}), 1);
    // Not recalculated yet.
    EXPECT_DOUBLE_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})), 500.0);
    // The relay answered that read from Calc; the same read after the recalculation must not
    // come from the relay's cache of the last range read.
    expect_byte(call(conn, r::kCmdCalculateNow), 1);
    EXPECT_DOUBLE_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})),
                     20.0 * 200 - 1500);
    // A write clears the cache too.
    expect_byte(call(conn, r::kCmdWriteRange, {text(book), text("Model"), text("B4"), num(7)}), 1);
    EXPECT_DOUBLE_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})), 7.0);

    EXPECT_EQ(call(conn, r::kCmdSetCalcMode, {RelayArg::integer(3)}).args.at(0).int_value, 3);
    expect_byte(call(conn, r::kCmdWriteRange, {text(book), text("Model"), text("B4"), text("=B1+1")}), 1);
    // A text is stored as a text, never taken as a formula.
    RelayMessage t = call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")});
    ASSERT_EQ(t.args.size(), 1u);
    EXPECT_EQ(t.args[0].type, r::kArgText);
    EXPECT_EQ(t.args[0].text, "=B1+1");
}

TEST_F(RelayCommands, WritesFillTheRangeOrMatchItsCells) {
    std::string book = make_workbook("fill");
    // One value fills every cell of the range.
    expect_byte(call(conn, r::kCmdWriteRange, {text(book), text("Data"), text("E1:F2"), num(4)}), 1);
    RelayMessage all = call(conn, r::kCmdReadRange, {text(book), text("Data"), text("E1:F2")});
    ASSERT_EQ(all.args.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(number(all, i), 4.0);
    // Two rows of three, row by row; texts and numbers mixed.
    expect_byte(call(conn, r::kCmdWriteRange, {text(book), text("Data"), text("E1:G2"), num(1), text("x"),
                                               num(3), num(4), num(5), text("y")}), 1);
    RelayMessage six = call(conn, r::kCmdReadRange, {text(book), text("Data"), text("E1:G2")});
    ASSERT_EQ(six.args.size(), 6u);
    EXPECT_DOUBLE_EQ(number(six, 0), 1);
    EXPECT_EQ(six.args[1].text, "x");
    EXPECT_DOUBLE_EQ(number(six, 2), 3);
    EXPECT_DOUBLE_EQ(number(six, 3), 4);
    EXPECT_DOUBLE_EQ(number(six, 4), 5);
    EXPECT_EQ(six.args[5].text, "y");
    // A count that is neither 1 nor the range's cells is refused and changes nothing.
    expect_byte(call(conn, r::kCmdWriteRange, {text(book), text("Data"), text("E1:G2"), num(9), num(9)}), 0);
    EXPECT_DOUBLE_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Data"), text("E1")})), 1);
    // No such sheet, no such range.
    expect_byte(call(conn, r::kCmdWriteRange, {text(book), text("Nowhere"), text("A1"), num(1)}), 0);
    expect_error(call(conn, r::kCmdReadRange, {text(book), text("Data"), text("no such name")}));
}

TEST_F(RelayCommands, EmptyCellsReadAsZeroAmongNumbersAndEmptyTextAmongTexts) {
    std::string book = make_workbook("empty");
    RelayMessage m = call(conn, r::kCmdReadRange, {text(book), text("Data"), text("A1:C2")});
    ASSERT_EQ(m.args.size(), 6u);
    EXPECT_EQ(m.args[0].text, "north");
    EXPECT_EQ(m.args[1].text, "south");
    EXPECT_DOUBLE_EQ(number(m, 2), 0.0);
    EXPECT_DOUBLE_EQ(number(m, 3), 1.5);
    EXPECT_DOUBLE_EQ(number(m, 4), 0.0);
    EXPECT_DOUBLE_EQ(number(m, 5), -3.0);
    RelayMessage t = call(conn, r::kCmdReadRange, {text(book), text("Data"), text("A1:C1")});
    ASSERT_EQ(t.args.size(), 3u);
    for (const RelayArg& a : t.args) EXPECT_EQ(a.type, r::kArgText);
    EXPECT_EQ(t.args[2].text, "");
}

TEST_F(RelayCommands, ARangeTooLargeForOneReplyIsRefusedWithItsShapeAndReadInPieces) {
    std::string book = make_workbook("large");
    RelayMessage ok = call(conn, r::kCmdReadRange, {text(book), text("Data"), text("A1:A1024")});
    EXPECT_EQ(ok.args.size(), 1024u);
    for (std::string_view command : {r::kCmdReadRange, r::kCmdReadFormulas}) {
        RelayMessage refused = call(conn, command, {text(book), text("Data"), text("A1:B1025")});
        ASSERT_EQ(refused.args.size(), 3u) << command;
        EXPECT_EQ(refused.args[0].type, r::kArgError);
        EXPECT_EQ(refused.args[0].int_value, r::kErrorTooManyCells);
        EXPECT_EQ(refused.args[1].int_value, 1025);
        EXPECT_EQ(refused.args[2].int_value, 2);
    }
    // Data!A1:C2 row by row: north, south, (empty), 1.5, (empty), -3. Pieces by first cell and
    // count, across the row boundary; empties read as 0 among numbers, "" among texts.
    RelayMessage middle = call(conn, r::kCmdReadRange, {text(book), text("Data"), text("A1:C2"), num(2), num(3)});
    ASSERT_EQ(middle.args.size(), 3u);
    EXPECT_EQ(number(middle, 0), 0.0);
    EXPECT_EQ(number(middle, 1), 1.5);
    EXPECT_EQ(number(middle, 2), 0.0);
    RelayMessage first = call(conn, r::kCmdReadRange, {text(book), text("Data"), text("A1:C2"), num(1), num(2)});
    ASSERT_EQ(first.args.size(), 2u);
    EXPECT_EQ(first.args[0].text, "south");
    EXPECT_EQ(first.args[1].text, "");
    RelayMessage last = call(conn, r::kCmdReadRange, {text(book), text("Data"), text("A1:C2"), num(5), num(1)});
    EXPECT_EQ(number(last, 0), -3.0);
    RelayMessage formulas = call(conn, r::kCmdReadFormulas, {text(book), text("Data"), text("A1:C2"), num(3), num(3)});
    ASSERT_EQ(formulas.args.size(), 3u);
    EXPECT_EQ(formulas.args[0].text, "1.5");
    EXPECT_EQ(formulas.args[1].text, "");
    EXPECT_EQ(formulas.args[2].text, "-3");
    // Past the range's end, empty, larger than a reply, or without its count: refused.
    for (const std::vector<RelayArg>& piece : std::vector<std::vector<RelayArg>>{
             {num(5), num(2)}, {num(0), num(0)}, {num(-1), num(2)}, {num(0), num(1025)}, {num(0)}}) {
        std::vector<RelayArg> args = {text(book), text("Data"), text("A1:C2")};
        args.insert(args.end(), piece.begin(), piece.end());
        RelayMessage m = call(conn, r::kCmdReadRange, args);
        ASSERT_EQ(m.args.size(), 1u);
        expect_error(m);
    }
    RelayMessage shape = call(conn, r::kCmdGetRangeShape, {text(book), text("Data"), text("B2:D6")});
    ASSERT_EQ(shape.args.size(), 2u);
    EXPECT_EQ(shape.args[0].int_value, 5);
    EXPECT_EQ(shape.args[1].int_value, 3);
}

TEST_F(RelayCommands, ErrorValuesAgreeWithCalcsOwnExcelExport) {
    std::string book = make_workbook("errors");
    // Formulas whose results are errors, one per row of column A.
    const std::vector<std::string> formulas = {
        "=1/0", "=NA()", "=SQRT(-1)", "=\"a\"+1", "=NOSUCHFUNCTION(1)", "=10^400",
        "=INDIRECT(\"Nowhere.A1\")", "=A1:A2 C1:C2",
    };
    std::vector<RelayArg> args = {text(book), text("Data"), text("H1:H8")};
    for (auto& f : formulas) args.push_back(text(f));
    expect_byte(call(conn, r::kCmdWriteFormulas, args), 1);
    RelayMessage m = call(conn, r::kCmdReadRange, {text(book), text("Data"), text("H1:H8")});
    ASSERT_EQ(m.args.size(), formulas.size());

    // The answer of the spreadsheet program itself: a copy saved as .xlsx, whose cached
    // results openpyxl reads back as the error texts.
    std::string copy = RelayProcess::shared().dir + "/errors_copy.xlsx";
    expect_byte(call(conn, "SaveWorkbookCopy", {text(book), text(copy)}), 1);
    std::string out = RelayProcess::shared().dir + "/errors.txt";
    ASSERT_TRUE(run_python("import openpyxl\n"
                           "ws = openpyxl.load_workbook('" + copy + "', data_only=True)['Data']\n"
                           "open('" + out + "', 'w').write('\\n'.join(str(ws.cell(row=i, column=8).value) for i in range(1, 9)))\n"));
    std::ifstream in(out);
    const std::map<std::string, std::int32_t> code_of = {
        {"#NULL!", 2000}, {"#DIV/0!", 2007}, {"#VALUE!", 2015}, {"#REF!", 2023},
        {"#NAME?", 2029}, {"#NUM!", 2036}, {"#N/A", 2042}};
    std::string line;
    for (std::size_t i = 0; i < formulas.size(); ++i) {
        ASSERT_TRUE(std::getline(in, line));
        SCOPED_TRACE(formulas[i] + " saved as " + line);
        ASSERT_TRUE(code_of.count(line));
        EXPECT_EQ(m.args[i].type, r::kArgError);
        EXPECT_EQ(m.args[i].int_value, code_of.at(line));
    }
    // And by hand for the two every spreadsheet agrees on.
    EXPECT_EQ(m.args[0].int_value, 2007);
    EXPECT_EQ(m.args[1].int_value, 2042);
}

TEST_F(RelayCommands, FormulasReadAndWrittenBackRestoreTheCells) {
    std::string book = make_workbook("formulas");
    RelayMessage f = call(conn, r::kCmdReadFormulas, {text(book), text("Model"), text("B1:C4")});
    ASSERT_EQ(f.args.size(), 8u);
    EXPECT_EQ(f.args[0].text, "10");
    EXPECT_EQ(f.args[1].text, "");
    EXPECT_EQ(f.args[6].text, "=B1*B2-B3");
    EXPECT_EQ(f.args[7].text, "");
    // Overwrite every cell, then put the originals back: the empty cells become empty again.
    expect_byte(call(conn, r::kCmdWriteRange, {text(book), text("Model"), text("B1:C4"), num(1)}), 1);
    std::vector<RelayArg> back = {text(book), text("Model"), text("B1:C4")};
    for (auto& a : f.args) back.push_back(a);
    expect_byte(call(conn, r::kCmdWriteFormulas, back), 1);
    RelayMessage again = call(conn, r::kCmdReadFormulas, {text(book), text("Model"), text("B1:C4")});
    EXPECT_EQ(again.args, f.args);
    EXPECT_DOUBLE_EQ(number(call(conn, r::kCmdReadRange, {text(book), text("Model"), text("B4")})), 500.0);
    // A cell text holding a control character survives the round trip.
    expect_byte(call(conn, r::kCmdWriteFormulas, {text(book), text("Model"), text("C1"), text("a\x01" "b")}), 1);
    EXPECT_EQ(call(conn, r::kCmdReadFormulas, {text(book), text("Model"), text("C1")}).args.at(0).text, "a\x01" "b");
}

TEST_F(RelayCommands, ArrayFormulaFillsItsRange) {
    std::string book = make_workbook("array");
    expect_byte(call(conn, r::kCmdWriteArrayFormula, {text(book), text("Model"), text("D1:D2"), text("=B1:B2*2")}), 1);
    RelayMessage m = call(conn, r::kCmdReadRange, {text(book), text("Model"), text("D1:D2")});
    ASSERT_EQ(m.args.size(), 2u);
    EXPECT_DOUBLE_EQ(number(m, 0), 20);
    EXPECT_DOUBLE_EQ(number(m, 1), 400);
    // A single cell inside an array cannot be written on its own.
    expect_byte(call(conn, r::kCmdWriteFormulas, {text(book), text("Model"), text("D1"), text("5")}), 0);
}

TEST_F(RelayCommands, RangeNamesAndActivation) {
    std::string book = make_workbook("names");
    RelayMessage names = call(conn, r::kCmdGetRangeNames, {text(book)});
    std::set<std::string> got;
    for (auto& a : names.args) {
        EXPECT_EQ(a.type, r::kArgText);
        got.insert(a.text);
    }
    EXPECT_EQ(got, (std::set<std::string>{"Drivers", "Profit"}));
    expect_byte(call(conn, r::kCmdActivateRange, {text(book), text("Profit")}), 1);
    expect_byte(call(conn, r::kCmdActivateRange, {text(book), text("Data!B2")}), 1);
    expect_error(call(conn, r::kCmdActivateRange, {text(book), text("no such name")}));
    // To be shown to the user, but the asking program has no display: said so by its own code.
    const RelayMessage shown = call(conn, r::kCmdActivateRange, {text(book), text("Profit"), text(""), text("")});
    ASSERT_EQ(shown.args.size(), 2u);
    EXPECT_EQ(shown.args[0].type, r::kArgError);
    EXPECT_EQ(shown.args[0].int_value, r::kErrorNoDisplay);
    expect_error(call(conn, r::kCmdGetRangeNames, {text(RelayProcess::shared().dir + "/missing.xlsx")}));
}

TEST_F(RelayCommands, ScreenUpdatingAndStatusTextAreKeptAndGivenBack) {
    make_workbook("screen");
    expect_byte(call(conn, r::kCmdGetScreenUpdating), 1);
    expect_byte(call(conn, r::kCmdSetScreenUpdating, {RelayArg::byte(0)}), 1);
    expect_byte(call(conn, r::kCmdGetScreenUpdating), 0);
    expect_byte(call(conn, r::kCmdSetScreenUpdating, {RelayArg::byte(1)}), 1);
    expect_byte(call(conn, r::kCmdGetScreenUpdating), 1);
    EXPECT_EQ(call(conn, r::kCmdGetStatusBar).args.at(0).text, "");
    expect_byte(call(conn, r::kCmdSetStatusBar, {text("Running model")}), 1);
    EXPECT_EQ(call(conn, r::kCmdGetStatusBar).args.at(0).text, "Running model");
    expect_byte(call(conn, r::kCmdSetStatusBar, {text("")}), 1);
    EXPECT_EQ(call(conn, r::kCmdGetStatusBar).args.at(0).text, "");
}

TEST_F(RelayCommands, UnknownCommandsAndMalformedArgumentsGetAnErrorReply) {
    expect_error(call(conn, "NoSuchCommand"));
    expect_error(call(conn, r::kCmdReadRange, {num(1)}));
    expect_byte(call(conn, r::kCmdOpenWorkbook), 0);
}

TEST(RelayPeer, AConnectionWithoutTheKeyIsRefused) {
    RelayProcess& p = RelayProcess::shared();
    if (!p.skip_reason.empty()) GTEST_SKIP() << p.skip_reason;
    RelayConnection ok;
    ASSERT_TRUE(p.open(ok));  // the relay is up

    RelayConnection wrong;
    ASSERT_TRUE(wrong.connect(p.socket_path));
    RelayMessage reply;
    ASSERT_TRUE(wrong.call(r::make_request(r::kCmdAuthenticate, {text("00000000000000000000000000000000")}), reply));
    ASSERT_EQ(reply.args.size(), 1u);
    EXPECT_EQ(reply.args[0].byte_value, 0);
    EXPECT_TRUE(wrong.closed_by_peer());

    // A command before the key: carried out never, answered never.
    RelayConnection early;
    ASSERT_TRUE(early.connect(p.socket_path));
    EXPECT_FALSE(early.call(r::make_request(r::kCmdCalculateNow), reply));

    // A byte stream that is no message at all ends the connection.
    RelayConnection junk;
    ASSERT_TRUE(junk.connect(p.socket_path));
    ASSERT_TRUE(junk.send_bytes(std::string("\0\0\0\0\1\0\0\0\0\0\0\0\0\0\0\0", 16)));
    EXPECT_TRUE(junk.closed_by_peer());

    // The first connection still works.
    RelayMessage m = call(ok, r::kCmdGetScreenUpdating);
    EXPECT_EQ(m.args.size(), 1u);
}

TEST(RelayPeer, ASecondRelayOnTheSameSocketStops) {
    RelayProcess& p = RelayProcess::shared();
    if (!p.skip_reason.empty()) GTEST_SKIP() << p.skip_reason;
    RelayConnection ok;
    ASSERT_TRUE(p.open(ok));
    std::string cmd = std::string(JOV_BINARY_DIR) + "/app/jov-sheetrelay --socket " + p.socket_path +
                      " --key-file " + p.dir + "/relay.key 2>" + p.dir + "/second.err";
    int rc = std::system(cmd.c_str());
    EXPECT_NE(rc, 0);
    std::ifstream err(p.dir + "/second.err");
    std::string text((std::istreambuf_iterator<char>(err)), {});
    EXPECT_NE(text.find("already running"), std::string::npos) << text;
    // The first relay keeps its socket.
    RelayConnection again;
    EXPECT_TRUE(p.open(again));
}

}  // namespace
}  // namespace jov::relaytest

namespace jov::relaytest {
namespace {

namespace r = jov::relay;

// An .ods workbook with a Basic module (B1 holds 5), written by the tests' package writer.
std::string make_macro_workbook(const std::string& name) {
    std::string path = RelayProcess::shared().dir + "/" + name + ".ods";
    std::string py = R"PY(
import sys
sys.path.insert(0, ')PY" + std::string(JOV_SOURCE_DIR) + R"PY(/tests/support')
import basic_workbook
basic_workbook.write(')PY" + path + R"PY(', """Function Twice(x)
  Twice = x * 2
End Function

Sub Fill
  ThisComponent.Sheets(0).getCellRangeByName("A1").Value = 42
End Sub""", """<table:table-row><table:table-cell/><table:table-cell office:value-type="float" office:value="5"><text:p>5</text:p></table:table-cell></table:table-row>""")
)PY";
    EXPECT_TRUE(run_python(py));
    return path;
}

TEST(RelayMacros, MacrosOfTheWorkbookRunWithArgumentsAndResults) {
    RelayProcess& p = RelayProcess::shared();
    if (!p.skip_reason.empty()) GTEST_SKIP() << p.skip_reason;
    RelayConnection conn;
    ASSERT_TRUE(p.open(conn));
    std::string book = make_macro_workbook("macros");
    RelayMessage open = call(conn, r::kCmdOpenWorkbook, {text(book)});
    ASSERT_EQ(open.args.size(), 1u);
    ASSERT_EQ(open.args[0].byte_value, 1);

    for (const char* name : {"Twice", "Module1.Twice", "Standard.Module1.Twice", "macros.ods!Twice"}) {
        SCOPED_TRACE(name);
        RelayMessage m = call(conn, r::kCmdRunMacro, {text(name), num(21)});
        ASSERT_EQ(m.args.size(), 1u);
        EXPECT_EQ(m.args[0].type, r::kArgDouble);
        EXPECT_DOUBLE_EQ(m.args[0].double_value, 42.0);
    }
    // A macro that changes a cell: the read after it sees the change, not the cached read.
    RelayMessage before = call(conn, r::kCmdReadRange, {text(book), text("Sheet1"), text("A1:B1")});
    ASSERT_EQ(before.args.size(), 2u);
    EXPECT_DOUBLE_EQ(before.args[0].double_value, 0.0);
    EXPECT_DOUBLE_EQ(before.args[1].double_value, 5.0);
    RelayMessage fill = call(conn, r::kCmdRunMacro, {text("Fill")});
    ASSERT_EQ(fill.args.size(), 1u);
    EXPECT_NE(fill.args[0].type, r::kArgError);
    RelayMessage after = call(conn, r::kCmdReadRange, {text(book), text("Sheet1"), text("A1:B1")});
    ASSERT_EQ(after.args.size(), 2u);
    EXPECT_DOUBLE_EQ(after.args[0].double_value, 42.0);

    // A failure names its reason after the error code.
    RelayMessage missing = call(conn, r::kCmdRunMacro, {text("NoSuchMacro")});
    ASSERT_EQ(missing.args.size(), 2u);
    EXPECT_EQ(missing.args[0].type, r::kArgError);
    EXPECT_EQ(missing.args[1].text, "The macro NoSuchMacro was not found.");
}


// How often the workbook's code wrote its line into the marker file.
int marker_lines(const std::string& marker, const std::string& line) {
    std::ifstream f(marker);
    std::string l;
    int n = 0;
    while (std::getline(f, l)) n += l == line;
    return n;
}

// A workbook from elsewhere whose cell B1 calls its own Basic function (which writes a marker
// file): nothing of its code runs when it loads or recalculates, the cell reads as the error
// that says so, and a macro the program asks for still runs, for that call only.
TEST(RelayMacros, AWorkbooksCodeRunsOnlyWhenTheProgramAsksForAMacro) {
    RelayProcess& p = RelayProcess::shared();
    if (!p.skip_reason.empty()) GTEST_SKIP() << p.skip_reason;
    RelayConnection conn;
    ASSERT_TRUE(p.open(conn));
    const std::string book = p.dir + "/untrusted.ods";
    const std::string marker = p.dir + "/untrusted.marker";
    const std::string py = R"PY(
import sys
sys.path.insert(0, ')PY" + std::string(JOV_SOURCE_DIR) + R"PY(/tests/support')
import basic_workbook
basic_workbook.write(')PY" + book + R"PY(', """Function Touch(x)
  Dim n As Integer
  n = FreeFile()
  Open "MARKER" For Append As #n
  Print #n, "formula"
  Close #n
  Touch = x * 2
End Function

Sub Mark
  Dim n As Integer
  n = FreeFile()
  Open "MARKER" For Append As #n
  Print #n, "mark"
  Close #n
End Sub""".replace("MARKER", ')PY" + marker + R"PY('), """<table:table-row><table:table-cell office:value-type="float" office:value="5"><text:p>5</text:p></table:table-cell><table:table-cell xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" table:formula="of:=TOUCH([.A1])" office:value-type="float" office:value="10"><text:p>10</text:p></table:table-cell></table:table-row>""")
)PY";
    ASSERT_TRUE(run_python(py));

    RelayMessage open = call(conn, r::kCmdOpenWorkbook, {text(book)});
    ASSERT_EQ(open.args.size(), 1u);
    ASSERT_EQ(open.args[0].byte_value, 1);
    RelayMessage wrote = call(conn, r::kCmdWriteRange, {text(book), text("Sheet1"), text("A1"), num(7)});
    ASSERT_EQ(wrote.args.size(), 1u);
    EXPECT_EQ(wrote.args[0].byte_value, 1);
    call(conn, r::kCmdCalculateNow);
    RelayMessage cell = call(conn, r::kCmdReadRange, {text(book), text("Sheet1"), text("B1")});
    ASSERT_EQ(cell.args.size(), 1u);
    EXPECT_EQ(cell.args[0].type, r::kArgError);
    EXPECT_EQ(cell.args[0].int_value, r::kErrorMacroNotRun);
    EXPECT_EQ(marker_lines(marker, "formula"), 0) << "the workbook's function ran on load or recalculation";

    // The program asks for a macro (after the user allowed it): it runs.
    RelayMessage mark = call(conn, r::kCmdRunMacro, {text(book + "!Mark")});
    ASSERT_EQ(mark.args.size(), 1u);
    EXPECT_NE(mark.args[0].type, r::kArgError);
    EXPECT_EQ(marker_lines(marker, "mark"), 1);

    // Afterwards the workbook's code is off again.
    call(conn, r::kCmdWriteRange, {text(book), text("Sheet1"), text("A1"), num(8)});
    call(conn, r::kCmdCalculateNow);
    cell = call(conn, r::kCmdReadRange, {text(book), text("Sheet1"), text("B1")});
    ASSERT_EQ(cell.args.size(), 1u);
    EXPECT_EQ(cell.args[0].int_value, r::kErrorMacroNotRun);
    EXPECT_EQ(marker_lines(marker, "formula"), 0);
    EXPECT_EQ(marker_lines(marker, "mark"), 1);
    call(conn, r::kCmdCloseWorkbook, {text(book), RelayArg::byte(0)});
}

}  // namespace
}  // namespace jov::relaytest
