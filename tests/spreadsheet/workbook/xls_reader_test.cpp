// The .xls reader on workbooks made by LibreOffice Calc headless from a flat ODF spreadsheet
// this test writes, read back and compared cell by cell with what was written (the token bytes
// worked out by hand from the published encoding), on hand-made BIFF5 and BIFF8 workbooks for
// what Calc cannot write, and on a table of damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "spreadsheet/workbook/conversion.h"
#include "spreadsheet/workbook/names_defs.h"
#include "spreadsheet/workbook/xls_reader.h"
#include "tests/spreadsheet/workbook/xls_testing.h"

namespace jov {
namespace {

using namespace xls_testing;

// The workbook given to Calc: two sheets, numbers, texts with characters outside Latin-1, an
// unsupported operator, a formula filled right, an array formula, shared formulas (Calc writes
// columns of similar formulas as shared ones), names of both scopes and 3D references.
const char* const kCalcBook = R"FODS(
<table:table table:name="Inputs">
<table:table-row><table:table-cell office:value-type="float" office:value="1.5"/><table:table-cell table:formula="of:=[.A1]*2" office:value-type="float" office:value="3"/></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="42"/><table:table-cell office:value-type="float" office:value="0.1"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>héllo wörld €</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>日本語</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:formula="of:=[.A1]&amp;&quot;x&quot;" office:value-type="string" office:string-value="1.5x"/><table:table-cell table:formula="of:=1/0"/></table:table-row>
<table:table-row><table:table-cell/><table:table-cell/><table:table-cell table:formula="of:=SUM([.A1:.B2])"/><table:table-cell table:formula="of:=SUM([.B1:.C2])"/><table:table-cell table:formula="of:=SUM([.C1:.D2])"/></table:table-row>
<table:table-row><table:table-cell table:formula="of:=[.A1:.B2]*2" table:number-matrix-columns-spanned="2" table:number-matrix-rows-spanned="2"/><table:table-cell/></table:table-row>
<table:table-row><table:table-cell/><table:table-cell/></table:table-row>
<table:table-row><table:table-cell table:formula="of:=[.A1]+1"/><table:table-cell table:formula="of:=[.A2]+1"/><table:table-cell table:formula="of:=[.B1]+[.B2]"/></table:table-row>
<table:table-row><table:table-cell table:formula="of:=[.A2]+1"/><table:table-cell table:formula="of:=[.A3]+1"/><table:table-cell table:formula="of:=[.B2]+[.B3]"/></table:table-row>
<table:table-row><table:table-cell table:formula="of:=[.A3]+1"/><table:table-cell table:formula="of:=[.A4]+1"/><table:table-cell table:formula="of:=[.B3]+[.B4]"/></table:table-row>
<table:table-row><table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>
</table:table>
<table:table table:name="Calc">
<table:named-expressions><table:named-range table:name="Local" table:base-cell-address="$Calc.$A$1" table:cell-range-address="$Calc.$A$1"/></table:named-expressions>
<table:table-row><table:table-cell table:formula="of:=[$Inputs.A1]+1"/><table:table-cell table:formula="of:=Rate*2"/><table:table-cell table:formula="of:=Three+Local"/><table:table-cell table:formula="of:=SUM([$Inputs.A1:.A2])"/></table:table-row>
</table:table>
<table:named-expressions>
<table:named-range table:name="Rate" table:base-cell-address="$Inputs.$A$1" table:cell-range-address="$Inputs.$A$2"/>
<table:named-range table:name="Block" table:base-cell-address="$Inputs.$A$1" table:cell-range-address="$Inputs.$A$1:.$B$2"/>
<table:named-range table:name="RelName" table:base-cell-address="$Inputs.$C$1" table:cell-range-address="$Inputs.A1"/>
<table:named-expression table:name="Three" table:base-cell-address="$Inputs.$A$1" table:expression="of:=1+2"/>
</table:named-expressions>
)FODS";

// The value of an RK field, decoded here from the published layout.
double rk(const std::uint8_t* p) {
    const std::uint32_t v = get_le32(p);
    double d;
    if (v & 2) {
        d = static_cast<double>(static_cast<std::int32_t>(v) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(v & ~3u) << 32;
        std::memcpy(&d, &bits, 8);
    }
    return (v & 1) ? d / 100 : d;
}

std::vector<std::uint8_t> tokens(const CellNode* c) {
    return std::vector<std::uint8_t>(c->tokens(), c->tokens() + c->cce());
}

std::string sst_text(const WorkbookModel& m, std::uint32_t index) {
    const std::uint8_t* s = m.sst.strings[index];
    EXPECT_EQ(s[2], 0) << "stored as 8-bit bytes";
    return std::string(reinterpret_cast<const char*>(s + 3), get_le16(s));
}

// Reads a whole workbook; the error text, or "" when it was read.
std::string read_book(WorkbookModel& m, std::string_view bytes) {
    try {
        read_xls_workbook(m, bytes);
    } catch (const JovError& e) {
        return e.text();
    }
    return "";
}

class CalcBook : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        error_state.batch_mode = 1;
        dir_ = new TempDir;
        write_file(dir_->path + "/book.fods", fods(kCalcBook));
        if (calc_convert_to_xls(dir_->path, {"book.fods"}))
            bytes_ = new std::string(read_file(dir_->path + "/book.xls"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete bytes_;
        error_state.reset();
    }
    void SetUp() override {
        if (!bytes_ || bytes_->empty()) GTEST_SKIP() << "LibreOffice Calc is not available";
        error_state.batch_mode = 1;
        ASSERT_EQ(read_book(m, *bytes_), "");
    }
    const NameDefinition* def(std::string_view text) const {
        for (const NameDefinition* d : m.definitions)
            if (d->name() == text) return d;
        return nullptr;
    }
    CellNode* cell(std::int32_t base, std::int32_t row, std::int32_t col) const {
        return find_cell(m, base, row, col);
    }
    static inline TempDir* dir_ = nullptr;
    static inline std::string* bytes_ = nullptr;
    WorkbookModel m;
};

TEST_F(CalcBook, SheetsAndTheirRowsComeFromTheGlobalsAndDimensions) {
    EXPECT_EQ(m.format_level, kLevelBiff8);
    ASSERT_EQ(m.sheet_count, 2);
    EXPECT_STREQ(m.sheet_array[0]->name, "Inputs");
    EXPECT_STREQ(m.sheet_array[1]->name, "Calc");
    EXPECT_EQ(m.sheet_array[0]->row_base, 0);
    EXPECT_EQ(m.sheet_array[0]->row_count, 11);
    EXPECT_EQ(m.sheet_array[1]->row_base, 11);
    EXPECT_EQ(m.sheet_array[1]->row_count, 1);
    EXPECT_EQ(m.total_rows, 12);
    EXPECT_TRUE(m.several_worksheets);
    EXPECT_EQ(m.sheet_array[0]->a1, 1);
}

TEST_F(CalcBook, NumbersAndTextsReadBackAsWritten) {
    const CellNode* a1 = cell(0, 0, 0);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1->type, kRecRk);
    EXPECT_EQ(rk(a1->data()), 1.5);
    // A row of two numbers is one MULRK record.
    EXPECT_EQ(rk(cell(0, 1, 0)->data()), 42.0);
    EXPECT_EQ(rk(cell(0, 1, 1)->data()), 0.1);
    // Texts with characters outside one byte reach the model as UTF-8.
    const CellNode* a3 = cell(0, 2, 0);
    ASSERT_EQ(a3->type, kRecLabelSst);
    EXPECT_EQ(sst_text(m, get_le32(a3->data())), "h\u00e9llo w\u00f6rld \u20ac");
    EXPECT_EQ(sst_text(m, get_le32(cell(0, 2, 1)->data())), "\u65e5\u672c\u8a9e");
    EXPECT_EQ(m.sst.unique_count, 2);
}

TEST_F(CalcBook, FormulaReferencesBecomeOffsetsFromTheirCell) {
    // B1 = A1*2: ptgRef made ptgRefN with row offset 0 and column offset -1.
    const CellNode* b1 = cell(0, 0, 1);
    ASSERT_NE(b1, nullptr);
    ASSERT_EQ(b1->type, kRecFormula);
    EXPECT_EQ(tokens(b1), (std::vector<std::uint8_t>{0x2C, 0, 0, 0xFF, 0xC0, 0x1E, 2, 0, 0x05}));
    EXPECT_EQ(b1->flags & kCellEvaluate, kCellEvaluate);
    // B4 = 1/0 keeps its tokens.
    EXPECT_EQ(tokens(cell(0, 3, 1)), (std::vector<std::uint8_t>{0x1E, 1, 0, 0x1E, 0, 0, 0x06}));
}

TEST_F(CalcBook, FormulaFilledRightIsOneRun) {
    // C5:E5 = SUM(A1:B2), SUM(B1:C2), SUM(C1:D2): the same offsets in every cell.
    const CellNode* c5 = cell(0, 4, 2);
    ASSERT_NE(c5, nullptr);
    EXPECT_EQ(c5->column, 2);
    EXPECT_EQ(c5->run_length, 2);
    EXPECT_TRUE(c5->flags & kCellRun);
    EXPECT_EQ(cell(0, 4, 4), c5);
    EXPECT_EQ(tokens(c5), (std::vector<std::uint8_t>{0x2D, 0xFC, 0xFF, 0xFD, 0xFF, 0xFE, 0xC0, 0xFF,
                                                     0xC0, 0x19, 0x10, 0, 0}));
}

TEST_F(CalcBook, UnsupportedOperatorBecomesNotAvailable) {
    const CellNode* a4 = cell(0, 3, 0);
    ASSERT_NE(a4, nullptr);
    // A formula of its own, so that it is written whether or not another formula reads it.
    EXPECT_EQ(a4->type, kRecFormula);
    EXPECT_EQ(tokens(a4), (std::vector<std::uint8_t>{kPtgErr, kErrorNa}));
    EXPECT_TRUE(a4->flags & kCellEvaluate);
}

TEST_F(CalcBook, SharedFormulasGiveEachCellTheTokensOfItsColumn) {
    // A8:A10 = A1+1 .. A3+1, B8:B10 = A2+1 .., C8:C10 = B1+B2 ..: row offsets from the cell.
    const std::vector<std::uint8_t> col_a{0x2C, 0xF9, 0xFF, 0x00, 0xC0, 0x1E, 1, 0, 0x03};
    const std::vector<std::uint8_t> col_b{0x2C, 0xFA, 0xFF, 0xFF, 0xC0, 0x1E, 1, 0, 0x03};
    const std::vector<std::uint8_t> col_c{0x2C, 0xF9, 0xFF, 0xFF, 0xC0, 0x2C, 0xFA, 0xFF, 0xFF, 0xC0, 0x03};
    for (std::int32_t row = 7; row <= 9; ++row) {
        ASSERT_NE(cell(0, row, 0), nullptr) << row;
        EXPECT_EQ(tokens(cell(0, row, 0)), col_a) << row;
        EXPECT_EQ(tokens(cell(0, row, 1)), col_b) << row;
        EXPECT_EQ(tokens(cell(0, row, 2)), col_c) << row;
    }
}

TEST_F(CalcBook, ArrayFormulaIsOneCellWithItsRangeName) {
    const CellNode* head = cell(0, 5, 0);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->type, kRecFormula);
    EXPECT_EQ(head->flags & 0xD0, 0xD0);
    EXPECT_EQ(tokens(head), (std::vector<std::uint8_t>{0x2D, 0xFB, 0xFF, 0xFC, 0xFF, 0x00, 0xC0, 0x01,
                                                       0xC0, 0x1E, 2, 0, 0x05}));
    ASSERT_NE(head->array_link, nullptr);
    const NameNode* range = head->array_link;
    EXPECT_EQ(range->first_row, 5);
    EXPECT_EQ(range->last_row, 6);
    EXPECT_EQ(range->first_col, 0);
    EXPECT_EQ(range->last_col, 1);
    for (auto [r, c] : {std::pair{5, 1}, std::pair{6, 0}, std::pair{6, 1}}) {
        const CellNode* member = cell(0, r, c);
        ASSERT_NE(member, nullptr) << r << "," << c;
        EXPECT_TRUE(member->flags & kCellArrayMember);
        EXPECT_EQ(member->array_link, range);
    }
}

TEST_F(CalcBook, UnsupportedOperatorBecomesZeroWithThatOption) {
    WorkbookModel zero;
    zero.options.replace_with_zero = true;
    ASSERT_EQ(read_book(zero, *bytes_), "");
    const CellNode* a4 = find_cell(zero, 0, 3, 0);
    ASSERT_NE(a4, nullptr);
    EXPECT_EQ(a4->type, kRecFormula);
    EXPECT_EQ(tokens(a4), (std::vector<std::uint8_t>{kPtgInt, 0, 0}));
    EXPECT_TRUE(a4->flags & kCellConstant);
}

TEST_F(CalcBook, NamesOfBothScopesAreResolved) {
    const NameDefinition* rate = def("Rate");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->flags, kDefRange);
    EXPECT_EQ(rate->name_record->sheet_base, 0);
    EXPECT_EQ(rate->name_record->first_row, 1);
    EXPECT_EQ(rate->name_record->first_col, 0);
    EXPECT_EQ(def("Block")->flags, kDefRange | kDefArea);
    EXPECT_EQ(def("RelName")->flags, kDefRelative);
    EXPECT_EQ(def("Three")->flags, kDefFormula);
    const NameDefinition* local = def("Calc_Local");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->flags, kDefSheetLocal | kDefRange);
    EXPECT_EQ(local->name_record->sheet_base, 11);
}

TEST_F(CalcBook, CrossSheetReferencesAndNamesInFormulas) {
    // Calc!A1 = Inputs!A1+1: the 3D reference rewritten to row, column, XTI index.
    EXPECT_EQ(tokens(cell(11, 0, 0)), (std::vector<std::uint8_t>{0x3A, 0, 0, 0, 0xC0, 0, 0, 0x1E, 1, 0, 0x03}));
    // Calc!B1 = Rate*2: the name's position as an int32.
    const std::int32_t rate = def("Rate")->position;
    std::vector<std::uint8_t> expect{0x23, 0, 0, 0, 0, 0x1E, 2, 0, 0x05};
    put_le32(expect.data() + 1, static_cast<std::uint32_t>(rate));
    EXPECT_EQ(tokens(cell(11, 0, 1)), expect);
    // Calc!D1 = SUM(Inputs!A1:A2): rows 0 and 1 from row 0, column offset -3.
    EXPECT_EQ(tokens(cell(11, 0, 3)), (std::vector<std::uint8_t>{0x3B, 0, 0, 1, 0, 0xFD, 0xC0, 0xFD, 0xC0, 0, 0,
                                                                 0x19, 0x10, 0, 0}));
}

TEST_F(CalcBook, TheJobsStagesReadTheSameWorkbook) {
    // Through the conversion job's own routine, with the stages this reader installs.
    const std::string path = dir_->path + "/book.xls";
    XlsWorkbookStages stages;
    WorkbookModel viajob;
    EXPECT_EQ(read_workbook_into_model(viajob, path, stages), 12);
    EXPECT_TRUE(viajob.names_resolved);
    EXPECT_EQ(tokens(find_cell(viajob, 0, 4, 2)), tokens(cell(0, 4, 2)));
    EXPECT_EQ(find_cell(viajob, 0, 4, 2)->run_length, 2);
    // A file that is no compound file is refused on this path too.
    write_file(dir_->path + "/plain.xls", "just text");
    WorkbookModel bad;
    try {
        read_workbook_into_model(bad, dir_->path + "/plain.xls", stages);
        ADD_FAILURE() << "a text file was read as a workbook";
    } catch (const JovError& e) {
        EXPECT_EQ(e.text(), "Invalid file format.");
    }
}

// A workbook whose formulas refer to another workbook Calc never opened: Calc writes that
// workbook with no sheets. The workbook is read and those formulas are replaced.
TEST(CalcExternal, ReferencesToAnUnreadWorkbookAreReplacedNotRefused) {
    error_state.batch_mode = 1;
    TempDir dir;
    write_file(dir.path + "/other.fods",
               fods(R"(<table:table table:name="Data"><table:table-row><table:table-cell office:value-type="float" office:value="7"/></table:table-row></table:table>)"));
    write_file(dir.path + "/ext.fods",
               fods(R"(<table:table table:name="Main"><table:table-row><table:table-cell table:formula="of:=['file://)" +
                    dir.path + R"(/other.fods'#$Data.A1]*2"/><table:table-cell office:value-type="float" office:value="3"/></table:table-row></table:table>)"));
    if (!calc_convert_to_xls(dir.path, {"ext.fods"})) GTEST_SKIP() << "LibreOffice Calc is not available";
    WorkbookModel m;
    ASSERT_EQ(read_book(m, read_file(dir.path + "/ext.xls")), "");
    ASSERT_GE(m.supbook_count, 2);
    const SupBookEntry* other = m.supbook_array[m.supbook_count - 1];
    EXPECT_EQ(other->kind, kBookExternal);
    EXPECT_EQ(other->sheet_count, 0);
    const CellNode* a1 = find_cell(m, 0, 0, 0);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(a1->type, kRecFormula);
    EXPECT_EQ(tokens(a1), (std::vector<std::uint8_t>{kPtgErr, kErrorNa}));
    EXPECT_EQ(rk(find_cell(m, 0, 0, 1)->data()), 3.0);
    error_state.reset();
}

// The SUPBOOK of another workbook "xy" with the sheets "a" and "b".
Bytes other_book() {
    Bytes sb;
    put16(sb, 2);
    for (const std::string t : {"xy", "a", "b"}) {
        put16(sb, static_cast<std::uint16_t>(t.size()));
        sb.push_back(0);
        sb.insert(sb.end(), t.begin(), t.end());
    }
    return sb;
}

// ---- Hand-made workbooks -----------------------------------------------------------------------

struct HandMade : ::testing::Test {
    WorkbookModel m;
    void SetUp() override { error_state.batch_mode = 1; }
    void TearDown() override { error_state.reset(); }
};

TEST_F(HandMade, Biff5WorkbookWithLabelsNumbersAndAFormula) {
    BookBuilder b;
    b.biff8 = false;
    const int s = b.add_sheet("Sheet1", 3);
    b.add(s, 0x0203, number_body(0, 0, 2.25));
    // LABEL: row, column, XF, length, Windows-1252 text ("caf\xe9 \x80").
    Bytes label;
    put16(label, 1);
    put16(label, 0);
    put16(label, 15);
    const std::string text = "caf\xe9 \x80";
    put16(label, static_cast<std::uint16_t>(text.size()));
    label.insert(label.end(), text.begin(), text.end());
    b.add(s, 0x0204, label);
    // C1 = A1*3 as a BIFF5 ptgRef: row with its flag bits, one byte column.
    b.add(s, 0x0006, formula_body(0, 2, {0x24, 0x00, 0xC0, 0x00, 0x1E, 3, 0, 0x05}));
    ASSERT_EQ(read_book(m, b.file()), "");
    EXPECT_EQ(m.format_level, kLevelBiff5);
    double v;
    std::memcpy(&v, find_cell(m, 0, 0, 0)->data(), 8);
    EXPECT_EQ(v, 2.25);
    const CellNode* l = find_cell(m, 0, 1, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l->data())), "'caf\u00e9 \u20ac");
    // Row offset 0 and column offset -2 in the BIFF5 widths.
    EXPECT_EQ(tokens(find_cell(m, 0, 0, 2)),
              (std::vector<std::uint8_t>{0x2C, 0x00, 0xC0, 0xFE, 0x1E, 3, 0, 0x05}));
}

TEST_F(HandMade, LongSixteenBitLabelIsReadWhole) {
    // 200 characters of U+03A9 in 16 bits: a LABEL body of 409 bytes.
    BookBuilder b;
    b.add_sheet("S", 1);
    Bytes label;
    put16(label, 0);
    put16(label, 0);
    put16(label, 15);
    put16(label, 200);
    label.push_back(0x01);
    for (int i = 0; i < 200; ++i) put16(label, 0x03A9);
    b.add(0, 0x0204, label);
    ASSERT_EQ(read_book(m, b.file()), "");
    std::string expect = "'";
    for (int i = 0; i < 200; ++i) expect += "\u03a9";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(find_cell(m, 0, 0, 0)->data())), expect);
}

TEST_F(HandMade, Biff5SheetWithItsOwnExternalSheets) {
    BookBuilder b;
    b.biff8 = false;
    b.add_sheet("S", 2);
    Bytes count;
    put16(count, 1);
    b.add(0, 0x0016, count);
    b.add(0, 0x0017, {2, 0x03, 'S'});
    // The record after the external sheets is read ahead and still handled.
    b.add(0, 0x0203, number_body(1, 1, 9));
    ASSERT_EQ(read_book(m, b.file()), "");
    ASSERT_EQ(m.sheet_array[0]->extern_sheet_count, 1);
    EXPECT_STREQ(m.sheet_array[0]->extern_sheets[0].name, "S");
    EXPECT_NE(find_cell(m, 0, 1, 1), nullptr);
}

TEST_F(HandMade, Biff5NameOfAnotherWorkbookIsRefusedWithBothNames) {
    // EXTERNCOUNT, EXTERNSHEET of the encoded file name "book.xls" (its leading code byte is
    // dropped), then EXTERNNAME "Rate" of that workbook: option word, two reserved words, the
    // name's length and its text.
    BookBuilder b;
    b.biff8 = false;
    b.add_sheet("S", 1);
    Bytes count;
    put16(count, 1);
    b.add_global(0x0016, count);
    const std::string file = "\x01" "book.xls";
    Bytes sheet{static_cast<std::uint8_t>(file.size())};
    sheet.insert(sheet.end(), file.begin(), file.end());
    b.add_global(0x0017, sheet);
    b.add_global(0x0023, {0, 0, 0, 0, 0, 0, 4, 'R', 'a', 't', 'e'});
    EXPECT_EQ(read_book(m, b.file()), "External name reference not supported. Workbook: book.xls Name: Rate");
}

TEST_F(HandMade, FullHeightSheetsAreAccepted) {
    for (bool biff8 : {true, false}) {
        WorkbookModel fresh;
        BookBuilder b;
        b.biff8 = biff8;
        b.add_sheet("Tall", biff8 ? 65536 : 16384);
        b.add(0, 0x0203, number_body(biff8 ? 65535 : 16383, 0, 7));
        ASSERT_EQ(read_book(fresh, b.file()), "") << biff8;
        EXPECT_EQ(fresh.sheet_array[0]->row_count, biff8 ? 65536 : 16384);
        EXPECT_NE(find_cell(fresh, 0, biff8 ? 65535 : 16383, 0), nullptr);
    }
}

TEST_F(HandMade, RowsClaimedWithoutRecordsAreNotCounted) {
    // 2,000 sheets that each claim 65,536 rows and hold one cell in row 3: three rows each.
    BookBuilder b;
    for (int i = 0; i < 2000; ++i) {
        b.add_sheet("S" + std::to_string(i), 65536);
        b.add(i, 0x0203, number_body(2, 0, i));
    }
    ASSERT_EQ(read_book(m, compound_file("Workbook", b.build())), "");
    EXPECT_EQ(m.total_rows, 6000);
    EXPECT_EQ(m.sheet_array[1999]->row_base, 5997);
    EXPECT_NE(find_cell(m, 5997, 2, 0), nullptr);
}

TEST_F(HandMade, AnEmbeddedChartWithMarkersIsSkippedWhole) {
    // A sheet's chart: OBJ of a chart, then its substream, whose marker-format record 0x1009
    // shares its low bits with BOF; the cell after the chart is still the sheet's.
    BookBuilder b;
    b.add_sheet("Plot", 4);
    b.add(0, 0x0203, number_body(0, 0, 7));
    Bytes obj;
    put16(obj, 0x0015);
    put16(obj, 0x0012);
    put16(obj, 5);  // a chart
    obj.resize(22, 0);
    b.add(0, 0x005D, obj);
    const Bytes chart_bof = b.bof(0x20);
    b.sheet_records[0].insert(b.sheet_records[0].end(), chart_bof.begin(), chart_bof.end());
    b.add(0, 0x1009, Bytes(20, 0));
    b.add(0, 0x000A, {});
    b.add(0, 0x0203, number_body(3, 1, 9));
    ASSERT_EQ(read_book(m, compound_file("Workbook", b.build())), "");
    EXPECT_EQ(m.total_rows, 4);
    ASSERT_NE(find_cell(m, 0, 3, 1), nullptr);
    EXPECT_EQ(find_cell(m, 0, 3, 1)->type, kRecNumber);
}

TEST_F(HandMade, SharedStringSplitOverContinueReadsAsOneString) {
    BookBuilder b;
    b.add_sheet("S", 1);
    // SST with one string of 6 characters: "ab\u00e9" in 16 bits, then "def" in 8 bits in a
    // CONTINUE that starts with its width byte 0.
    Bytes sst;
    put32(sst, 1);
    put32(sst, 1);
    put16(sst, 6);
    sst.push_back(0x01);
    for (std::uint16_t c : {u'a', u'b', u'\u00e9'}) put16(sst, c);
    b.add_global(0x00FC, sst);
    b.add_global(0x003C, {0x00, 'd', 'e', 'f'});
    Bytes cellb;
    put16(cellb, 0);
    put16(cellb, 0);
    put16(cellb, 15);
    put32(cellb, 0);
    b.add(0, 0x00FD, cellb);
    ASSERT_EQ(read_book(m, b.file()), "");
    EXPECT_EQ(sst_text(m, 0), "ab\u00e9def");
}

TEST_F(HandMade, LongSharedStringIsRefusedWithItsStart) {
    BookBuilder b;
    b.add_sheet("S", 1);
    Bytes sst;
    put32(sst, 1);
    put32(sst, 1);
    put16(sst, 4096);
    sst.push_back(0);
    sst.insert(sst.end(), 4096, 'a');
    b.add_global(0x00FC, sst);
    EXPECT_EQ(read_book(m, b.file()), "Max string length (4096, \"" + std::string(80, 'a') + "...\")");
}

TEST_F(HandMade, CachedValuesOfAnotherWorkbookKeepOnlyTheRecordsPresent) {
    BookBuilder b;
    b.add_sheet("S", 1);
    // SUPBOOK of an external workbook with 2 sheets, XCT announcing 1,000 CRNs for sheet 1,
    // and 2 CRN records.
    b.add_global(0x01AE, other_book());
    Bytes xct;
    put16(xct, 1000);
    put16(xct, 1);
    b.add_global(0x0059, xct);
    Bytes crn{0, 0, 0, 0, 0x01};
    putdouble(crn, 5.5);
    b.add_global(0x005A, crn);
    b.add_global(0x005A, crn);
    ASSERT_EQ(read_book(m, b.file()), "");
    ASSERT_EQ(m.supbook_count, 1);
    const SupBookEntry* book = m.supbook_array[0];
    EXPECT_EQ(book->kind, kBookExternal);
    EXPECT_EQ(book->cached[0], nullptr);
    int n = 0;
    for (const CrnEntry* c = book->cached[1]; c; c = c->next) ++n;
    EXPECT_EQ(n, 2);
}

// ---- Damaged files -------------------------------------------------------------------------------

BookBuilder small_book() {
    BookBuilder b;
    b.add_sheet("S", 2);
    b.add(0, 0x0203, number_body(0, 0, 1));
    b.add(0, 0x0006, formula_body(1, 0, {0x24, 0, 0, 0, 0xC0}));
    return b;
}

TEST_F(HandMade, DamagedFilesAreRefused) {
    const std::string good = small_book().file();
    ASSERT_EQ(read_book(m, good), "");
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    std::vector<Case> cases;
    const std::string invalid = "Invalid file format.";
    for (std::size_t cut : {std::size_t{0}, std::size_t{8}, std::size_t{511}, std::size_t{1024},
                            good.size() / 2, good.size() - 1})
        cases.push_back({"truncated", good.substr(0, cut), invalid});
    cases.push_back({"not a compound file", std::string(4096, 'x'), invalid});
    {
        std::string s = good;
        s[0] ^= 0x01;
        cases.push_back({"signature bit flipped", s, invalid});
    }
    cases.push_back({"cycle in the sector chain", small_book().file(true), invalid});
    {
        BookBuilder b = small_book();
        b.biff8 = false;
        cases.push_back({"BIFF5 records in Workbook", compound_file("Workbook", b.build()), invalid});
        b.biff8 = true;
        cases.push_back({"BIFF8 records in Book", compound_file("Book", b.build()), invalid});
    }
    {
        Bytes s = small_book().build();
        s[4] = 0x00;
        s[5] = 0x04;  // BOF version 0x0400
        cases.push_back({"BIFF4", compound_file("Workbook", s), "Excel workbook file version is not supported."});
        Bytes t = small_book().build();
        t[0] = 0x85;  // first record no BOF
        cases.push_back({"no BOF", compound_file("Workbook", t), invalid});
    }
    {
        BookBuilder b = small_book();
        Bytes sst;
        put32(sst, 0x7FFFFFFF);
        put32(sst, 0x7FFFFFFF);  // a count of unique strings far beyond the record
        put16(sst, 1);
        sst.push_back(0);
        sst.push_back('a');
        b.add_global(0x00FC, sst);
        cases.push_back({"huge string count", b.file(), invalid});
    }
    {
        BookBuilder b = small_book();
        b.sheet_rows[0] = 0x7FFFFFFF;
        cases.push_back({"huge row count", b.file(), invalid});
    }
    {
        BookBuilder b = small_book();
        Bytes body = formula_body(0, 1, {0x1E, 1, 0});
        body.resize(9000, 0);  // longer than any record buffer
        b.add(0, 0x0006, body);
        cases.push_back({"record longer than the buffer", b.file(), invalid});
    }
    {
        BookBuilder b = small_book();
        Bytes c;
        put16(c, 0);
        put16(c, 1);
        put16(c, 15);
        put32(c, 3);  // no shared strings at all
        b.add(0, 0x00FD, c);
        cases.push_back({"string index past the table", b.file(), invalid});
    }
    {
        BookBuilder b = small_book();
        b.add(0, 0x0203, number_body(0, 0, 2));
        cases.push_back({"cell given twice", b.file(), invalid});
    }
    {
        BookBuilder b = small_book();
        b.add_global(0x002F, {0, 0});
        cases.push_back({"password", b.file(), "File is password-protected."});
    }
    {
        BookBuilder b = small_book();
        b.add_global(0x005A, {0, 0, 0, 0});
        cases.push_back({"CRN outside XCT", b.file(), invalid});
    }
    {
        BookBuilder b = small_book();
        b.add(0, 0x0018, name_body(true, "Late", {0x1E, 1, 0}));
        cases.push_back({"NAME in a worksheet", b.file(), invalid});
    }
    {
        BookBuilder b = small_book();
        Bytes sb;
        put16(sb, 30000);  // another workbook claiming 30,000 sheets in 10 bytes
        put16(sb, 3);
        sb.insert(sb.end(), {0, 'x', 'y', 'z', 1, 0});
        b.add_global(0x01AE, sb);
        cases.push_back({"huge sheet count of another workbook", b.file(), invalid});
    }
    {
        BookBuilder b = small_book();
        Bytes x;
        put16(x, 40);  // 40 entries announced, none present
        b.add_global(0x0017, x);
        cases.push_back({"XTI table shorter than its count", b.file(), invalid});
    }
    for (const Case& c : cases) {
        WorkbookModel fresh;
        EXPECT_EQ(read_book(fresh, c.bytes), c.error) << c.what;
        EXPECT_EQ(fresh.xls_stream, nullptr) << c.what << ": the failed read keeps its stream open";
    }
}

// Each model reads from the stream its own globals opened: two workbooks read side by side
// give each model its own cells, and once a model's stream is released its sheets are refused.
TEST_F(HandMade, EachModelReadsTheSheetsOfItsOwnStream) {
    BookBuilder first;
    first.add_sheet("S", 1);
    first.add(0, 0x0203, number_body(0, 0, 1.5));
    BookBuilder second;
    second.add_sheet("T", 3);
    second.add(0, 0x0203, number_body(2, 1, -4.0));
    WorkbookModel& a = m;
    WorkbookModel b;
    const std::int32_t rows_a = read_xls_globals_from_bytes(a, first.file());
    const std::int32_t rows_b = read_xls_globals_from_bytes(b, second.file());
    EXPECT_EQ(rows_a, 1);
    EXPECT_EQ(rows_b, 3);
    for (auto [model, rows] : {std::pair{&a, rows_a}, std::pair{&b, rows_b}}) {
        allocate_row_buckets(*model, rows);
        resolve_name_definitions(*model, rows);
    }
    read_xls_sheets(b, rows_b);
    read_xls_sheets(a, rows_a);
    const auto number = [](const WorkbookModel& model, std::int32_t row, std::int32_t col) {
        const CellNode* c = find_cell(model, 0, row, col);
        double v = 0;
        if (c) std::memcpy(&v, c->data(), sizeof v);
        return c ? v : std::nan("");
    };
    EXPECT_EQ(number(a, 0, 0), 1.5);
    EXPECT_EQ(number(b, 2, 1), -4.0);
    EXPECT_EQ(find_cell(b, 0, 0, 0), nullptr);

    release_xls(a);
    EXPECT_EQ(a.xls_stream, nullptr);
    EXPECT_NE(b.xls_stream, nullptr);
    std::string refused;
    try {
        read_xls_sheets(a, rows_a);
    } catch (const JovError& e) {
        refused = e.text();
    }
    EXPECT_EQ(refused, "Invalid file format.");
    release_xls(b);
    EXPECT_EQ(b.xls_stream, nullptr);
}

TEST_F(HandMade, ThreeDimensionalReferencesOverSheetsAndToAnotherWorkbook) {
    BookBuilder b;
    b.add_sheet("One", 3);
    b.add_sheet("Two", 3);
    Bytes self;
    put16(self, 2);
    put16(self, 0x0401);
    b.add_global(0x01AE, self);
    b.add_global(0x01AE, other_book());
    Bytes xti;
    put16(xti, 2);
    for (std::uint16_t v : {0, 0, 1, 1, 1, 1}) put16(xti, v);  // One:Two, then [x] sheet 1
    b.add_global(0x0017, xti);
    b.add(0, 0x0006, formula_body(0, 0, ref3d(0, 1, 0)));       // One:Two!$A$2
    b.add(0, 0x0006, formula_body(0, 1, ref3d(1, 1, 0xC001)));  // [x]y!B2, relative
    ASSERT_EQ(read_book(m, b.file()), "");
    const CellNode* over = find_cell(m, 0, 0, 0);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->type, kRecFormula);
    EXPECT_EQ(tokens(over), (std::vector<std::uint8_t>{kPtgErr, kErrorNa}));
    // Another workbook's reference keeps its coordinates absolute: row 1, column 1, index 1.
    EXPECT_EQ(tokens(find_cell(m, 0, 0, 1)), (std::vector<std::uint8_t>{0x3A, 1, 0, 1, 0, 1, 0}));
}

TEST_F(HandMade, BinaryNameInAWorksheetIsIgnored) {
    BookBuilder b = small_book();
    b.add(0, 0x0018, name_body(true, "Blob", {0x01, 0x02}, 0x1000));
    ASSERT_EQ(read_book(m, b.file()), "");
    EXPECT_TRUE(m.definitions.empty());
    EXPECT_NE(find_cell(m, 0, 1, 0), nullptr);
}

TEST_F(HandMade, WorkbookOfChartsHasNoWorksheets) {
    BookBuilder b = small_book();
    Bytes s = b.build();
    // The BOUNDSHEET's type byte (offset 5 of its body, after the 20-byte BOF record).
    s[20 + 4 + 5] = 2;
    EXPECT_EQ(read_book(m, compound_file("Workbook", s)), "No worksheets found");
}

TEST_F(HandMade, EveryFlippedByteIsReadOrRefusedWithAKnownText) {
    const std::string good = small_book().file();
    const std::set<std::string> known = {"", "Invalid file format.", "Early end-of-file encountered.",
                                         "Excel workbook file version is not supported.",
                                         "No worksheets found", "File is password-protected.",
                                         "Workbook contains too many strings"};
    for (std::size_t i = 0; i < good.size(); i += 3) {
        std::string s = good;
        s[i] = static_cast<char>(s[i] ^ 0x5A);
        WorkbookModel fresh;
        const std::string error = read_book(fresh, s);
        EXPECT_TRUE(known.count(error) || error.rfind("Max string length", 0) == 0)
            << "byte " << i << ": " << error;
    }
}

}  // namespace
}  // namespace jov
