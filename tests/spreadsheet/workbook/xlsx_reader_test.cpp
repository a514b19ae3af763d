// The .xlsx reader on packages written by the test: every cell compared with what was written,
// formulas as the token sequence worked out by hand for the written text.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "spreadsheet/workbook/conversion.h"
#include "spreadsheet/workbook/xlsx_reader.h"
#include "tests/spreadsheet/workbook/xlsx_test_support.h"
#include "tests/support/memory_limit.h"

namespace jov {
namespace {

using namespace xlsx_test;

// Returns the reader's row total over the sheets, which several tests compare with the rows they
// wrote.
std::int32_t read_book(WorkbookModel& m, const std::string& path) {
    WorkbookStages none;
    return read_workbook_into_model(m, path, none);
}

// Gives each test a folder for its packages and batch mode while it runs; TearDown undoes both,
// also after a fatal assertion.
class XlsxReader : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_folder("reader");
        error_state.batch_mode = 1;
    }
    void TearDown() override {
        error_state.batch_mode = 0;
        std::filesystem::remove_all(dir_);
    }
    // Returns the path, so that a package can be written and read in one expression.
    std::string write(const std::string& name, const std::vector<std::pair<std::string, std::string>>& parts) {
        std::string path = dir_ + "/" + name;
        write_package(path, parts);
        return path;
    }
    std::string dir_;
};

// Rows 1 and 2 hold one cell for each way of storing a value; the rows below hold mostly formulas.
// C5:D6 is an array block with its master in C5. D5, C6 and D6 carry plain cached values in the
// file, yet have to come back as members of the block and not as the numbers 84, 0 and 0.
const char* kMainSheet = R"(<dimension ref="A1:E6"/><sheetData>
<row r="1" spans="1:5"><c r="A1"><v>1.5</v></c><c r="B1"><v>42</v></c><c r="C1" t="s"><v>0</v></c><c r="D1" t="b"><v>1</v></c><c r="E1" t="e"><v>#DIV/0!</v></c></row>
<row r="2"><c r="A2"><v>1E+20</v></c><c r="B2" t="str"><v>plain</v></c><c r="C2" t="s"><v>1</v></c><c r="D2" t="inlineStr"><is><t>inline</t></is></c></row>
<row r="3"><c r="A3"><f>A1+B1*2</f><v>85.5</v></c><c r="B3"><f>SUM(A1:B1)</f></c><c r="C3" t="str"><f>IF(A1&gt;1,"a=b's","no")</f><v>a=b's</v></c><c r="D3"><f>'Data Sheet'!B2+Rate</f></c><c r="E3"><f>-A1^2</f></c></row>
<row r="4"><c r="A4"><f>[1]Prices!A1*2</f></c><c r="B4"><f>A1&amp;B1</f></c><c r="C4"><f>MOD(1,2,3)</f></c><c r="D4"><f>CHOOSE(2,10,20)</f></c><c r="E4"><f>SUM(A1,,B1)</f></c></row>
<row r="5"><c r="A5"><f>A1&lt;B1+1</f></c><c r="B5"><f>2^3^2</f></c><c r="C5"><f t="array" ref="C5:D6">A1:B2*2</f><v>3</v></c><c r="D5"><v>84</v></c></row>
<row r="6"><c r="A6"><f>VLOOKUP(A1,B1:C9,2)</f></c><c r="B6"><f>ROW()</f></c><c r="C6"><v>0</v></c><c r="D6"><v>0</v></c><c r="E6"><f>{1,2;3,-4}</f></c></row>
</sheetData>)";

// Rows out of order: the member B3 comes before its master B2; B4 holds a value of its own.
const char* kDataSheet = R"(<sheetData>
<row r="3"><c r="B3"><f t="shared" si="0"/><v>2</v></c><c r="C3"><f>Local+1</f></c></row>
<row r="2"><c r="A2"><v>1</v></c><c r="B2"><f t="shared" ref="B2:B5" si="0">A2*2</f><v>2</v></c></row>
<row r="4"><c r="B4"><v>7</v></c></row>
<row r="5"><c r="B5"><f t="shared" si="0"/></c><c r="C5"><f>$A$2+A2</f></c><c r="D5"><f>$A$2+B2</f></c></row>
</sheetData>)";

// The order matters: formulas refer to a name by its position here counted from 1, so Rate is
// name1 and Local is name2. The localSheetId counts from 0 and includes the chart sheet, which
// makes 2 the Data Sheet. The last two names differ in one character that identifiers cannot keep,
// so they collide.
const char* kNames =
    R"(<definedName name="Rate">Main!$A$1</definedName>)"
    R"(<definedName name="Local" localSheetId="2">'Data Sheet'!$B$2</definedName>)"
    R"(<definedName name="_xlnm.Print_Area" localSheetId="0">Main!$A$1:$E$6</definedName>)"
    R"(<definedName name="Twice">Rate*2</definedName>)"
    R"(<definedName name="my.rate">Main!$B$1</definedName>)"
    R"(<definedName name="my_rate">Main!$B$2</definedName>)";

// Prices has cells in rows 1 and 3 with a gap between them, and Costs has no cached data at all,
// so both gaps and absent sheets are covered.
const char* kExternal =
    R"(<sheetNames><sheetName val="Prices"/><sheetName val="Costs"/></sheetNames><sheetDataSet>)"
    R"(<sheetData sheetId="0"><row r="1"><cell r="A1"><v>3</v></cell><cell r="B1" t="str"><v>x</v></cell>)"
    R"(<cell r="C1" t="b"><v>1</v></cell></row><row r="3"><cell r="A3"><v>4.25</v></cell></row></sheetData>)"
    R"(</sheetDataSet>)";

TEST_F(XlsxReader, ValuesFormulasBlocksNamesAndExternalValuesReadAsWritten) {
    // The second shared string is rich text: its runs "ri" and "ch" must join to "rich", and the
    // phonetic text "PH" must stay out.
    std::string path = write("book.xlsx",
                             workbook_parts({{"Main", kMainSheet}, {"Chart1", "", true}, {"Data Sheet", kDataSheet}},
                                            {"<t>hello</t>", "<r><t>ri</t></r><r><rPr><b/></rPr><t>ch</t></r><rPh sb=\"0\" eb=\"1\"><t>PH</t></rPh>"},
                                            "", kNames, {kExternal}));
    WorkbookModel m;
    std::int32_t total = read_book(m, path);
    // Main has 6 rows; the chart sheet none; Data Sheet has no dimension and its cells reach row 5.
    EXPECT_EQ(total, 11);
    ASSERT_EQ(m.sheet_count, 3);
    // The chart sheet keeps its place in sheet_array, so later sheet numbers still fit, but takes
    // no rows.
    EXPECT_EQ(m.sheet_array[1]->in_row_space, 0);
    // Main fills rows 0 to 5 of the common row space and the chart none, so Data Sheet starts at
    // 6.
    EXPECT_EQ(m.sheet_array[2]->row_base, 6);
    // Without a dimension the width comes from the cells: D5 is the rightmost, hence 4.
    EXPECT_EQ(m.sheet_array[2]->column_count, 4);
    EXPECT_TRUE(m.several_worksheets);

    // Operands come before their operator: A1+B1*2 gives A1 B1 2 * +. In f4/1 the function number
    // stands before the argument count. An omitted argument is a token of its own and counts, so
    // SUM(A1,,B1) ends in f4/3. The minus sign binds tighter than the power in E3, and B5 groups
    // from the left as (2^3)^2. The & operator and MOD with three arguments are not converted and
    // give err42.
    const std::pair<const char*, const char*> main_cells[] = {
        {"A1", "1.5"}, {"B1", "42"}, {"C1", "\"hello\""}, {"D1", "TRUE"}, {"E1", "#ERR7"},
        {"A2", "1e+20"}, {"B2", "\"plain\""}, {"C2", "\"rich\""}, {"D2", "\"inline\""},
        {"A3", "=A1 B1 2 * +"},
        {"B3", "=A1:B1 f4/1"},
        {"C3", "=A1 1 > attr2 \"a=b's\" attr8 \"no\" attr8 f1/3"},
        {"D3", "=[2]B2 name1 +"},
        {"E3", "=A1 u- 2 ^"},
        {"A4", "=[3]$A$1 2 *"},
        {"B4", "=err42"},
        {"C4", "=err42"},
        {"D4", "=2 attr4:2 10 attr8 20 attr8 f100/3"},
        {"E4", "=A1 miss B1 f4/3"},
        {"A5", "=A1 B1 1 + <"},
        {"B5", "=2 3 ^ 2 ^"},
        {"C5", "=A1:B2 2 *"},
        {"D5", "=exp(C5)"}, {"C6", "=exp(C5)"}, {"D6", "=exp(C5)"},
        {"A6", "=A1 B1:C9 2 f102"},
        {"B6", "=f8/0"},
        {"E6", "=array"},
    };
    for (auto [a1, want] : main_cells) EXPECT_EQ(cell_text(m, "Main", a1), want) << a1;

    // The array constant's data: columns - 1, rows - 1, then four number items.
    const CellNode* e6 = find_cell(m, 0, 5, 4);
    ASSERT_NE(e6, nullptr);
    // Three bytes of sizes, then four items of nine bytes each, a type byte and a double: 39 in
    // all.
    ASSERT_EQ(e6->extra_length, 3 + 4 * 9);
    // The constant's data follows directly on the cce bytes of tokens.
    const std::uint8_t* x = e6->tokens() + e6->cce();
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(get_le16(x + 1), 1);
    EXPECT_EQ(x[3], 1);
    // The fourth item starts at 3 + 3 * 9 = 30, and its double one byte later. The sign is part of
    // the stored value, not an operator token.
    EXPECT_EQ(get_le_double(x + 3 + 27 + 1), -4.0);
    // The array block: the master made from ARRAY, the members linked to the array name.
    const CellNode* c5 = find_cell(m, 0, 4, 2);
    // Both bits have to be set; comparing the masked value with 0xC0 rejects a cell that has just
    // one of them.
    EXPECT_EQ(c5->flags & 0xC0, 0xC0);
    const CellNode* d6 = find_cell(m, 0, 5, 3);
    // Fatal, because the next check reads through the pointer. The array name is made of the sheet
    // and the two corners of the block.
    ASSERT_NE(d6->array_link, nullptr);
    EXPECT_STREQ(d6->array_link->text, "Main_C5_D6");

    // The shared block: B2 master, B3 member met first, B4 its own value, B5 member.
    const std::pair<const char*, const char*> data_cells[] = {
        {"B2", "=A2 2 *"}, {"B3", "=A3 2 *"}, {"B4", "7"}, {"B5", "=A5 2 *"},
        {"C3", "=name2 1 +"}, {"C5", "=$A$2 A2 +"}, {"D5", "=$A$2 B2 +"},
    };
    // B3 is read before the master B2 is known and still has to get A3, one row below the master's
    // A2. B5 gets A5 in the same way, while B4 keeps its 7 although the shared range covers it.
    for (auto [a1, want] : data_cells) EXPECT_EQ(cell_text(m, "Data_Sheet", a1), want) << a1;
    // Relative references stored as offsets: C5 and D5 hold the same bytes and are one run.
    const CellNode* c5d = find_cell(m, 6, 4, 2);
    // From C5, A2 is three rows up and two columns left; from D5, so is B2. With equal bytes both
    // columns lead to the same node.
    EXPECT_EQ(find_cell(m, 6, 4, 3), c5d);
    // The length counts the cells after the first, so a run of two has 1.
    EXPECT_EQ(c5d->run_length, 1);

    // Names: positions in definedNames order, identifiers, flags, tokens.
    ASSERT_EQ(m.definitions.size(), 6u);
    EXPECT_EQ(m.definitions[0]->name(), "Rate");
    EXPECT_EQ(m.definitions[1]->name(), "Data_Sheet_Local");
    EXPECT_EQ(m.definitions[1]->flags, kDefSheetLocal);
    EXPECT_EQ(m.definitions[2]->flags & (kDefSpecial | kDefSheetLocal), kDefSpecial | kDefSheetLocal);
    // The print area is kept as an entry, so the positions of later names hold, but without a
    // formula.
    EXPECT_EQ(m.definitions[2]->cce, 0);
    // The tokens take 5 + 3 + 1 bytes.
    EXPECT_EQ(m.definitions[3]->cce, 9);  // name, 2, multiply
    EXPECT_EQ(m.definitions[3]->formula()[0], kPtgName);
    // Name positions in tokens count from 1, so this 1 means Rate, which is definitions[0].
    EXPECT_EQ(get_le16(m.definitions[3]->formula() + 1), 1);
    // Two names that give one identifier stay two.
    EXPECT_EQ(m.definitions[4]->name(), "my_rate");
    // The second name to arrive at a taken identifier gets a number; without it the two would be
    // indistinguishable in the program text.
    EXPECT_EQ(m.definitions[5]->name(), "my_rate_2");

    // The other workbook: its two sheets after the own three in the reference table, and the
    // cached values as rows of consecutive columns.
    ASSERT_EQ(m.xti_count, 5);
    // Entries 0 to 2 are the workbook's own sheets, so 3 is Prices. This is the [3] in the
    // expected tokens of Main!A4.
    EXPECT_EQ(m.xti[3].book, 1);
    ASSERT_EQ(m.supbook_count, 2);
    SupBookEntry* book = m.supbook_array[1];
    EXPECT_EQ(book->kind, kBookExternal);
    EXPECT_EQ(book->sheet_count, 2);
    const CrnEntry* crn = book->cached[0];
    ASSERT_NE(crn, nullptr);
    // A row of cached values starts with three 32-bit numbers, 12 bytes, and its items follow
    // without gaps. The number takes bytes 12 to 20, a type and a double. The string starts at 21
    // with its type, has its length at 22 and its one character at 25, and the boolean takes 26
    // and 27.
    EXPECT_EQ(get_le32(crn->body()), 2u);      // last column
    EXPECT_EQ(get_le32(crn->body() + 4), 0u);  // first column
    EXPECT_EQ(get_le32(crn->body() + 8), 0u);  // row
    EXPECT_EQ(crn->body()[12], 1);
    EXPECT_EQ(get_le_double(crn->body() + 13), 3.0);
    EXPECT_EQ(crn->body()[21], 2);  // the string item
    EXPECT_EQ(get_le16(crn->body() + 22), 1);
    EXPECT_EQ(crn->body()[25], 'x');
    EXPECT_EQ(crn->body()[26], 4);  // the boolean item
    EXPECT_EQ(crn->body()[27], 1);
    // The next entry is row 2 counted from 0, the third row of the sheet: the empty row between
    // them gets no entry.
    ASSERT_NE(crn->next, nullptr);
    EXPECT_EQ(get_le32(crn->next->body() + 8), 2u);
    EXPECT_EQ(get_le_double(crn->next->body() + 13), 4.25);
    // Costs is listed by name but has no cached cells, which leaves a null pointer and is not an
    // error.
    EXPECT_EQ(book->cached[1], nullptr);
}

TEST_F(XlsxReader, OnlyRefModeR1C1MakesR1C1Names) {
    const char* sheet = "<sheetData><row r=\"2\"><c r=\"C2\"><v>1</v></c></row></sheetData>";
    // The same cell is read under both modes, so any difference in its name comes from refMode.
    for (auto [mode, want] : {std::pair{"R1C1", "r2c3"}, {"A1", "C2"}}) {
        std::string path = write(std::string("mode") + mode + ".xlsx",
                                 workbook_parts({{"S", sheet}}, {}, std::string("<calcPr refMode=\"") + mode + "\"/>"));
        WorkbookModel m;
        read_book(m, path);
        // Column 2 and row 1 count from 0, while both notations count from 1: C2 and r2c3 are the
        // same cell.
        EXPECT_EQ(cell_name_text(m, 2, 0, 1, true), want) << mode;
    }
}

// The dimension spans 1,048,576 rows by 16,384 columns, about 17 thousand million positions, for
// two cells. A reader that made room for each position could not finish. The last row also comes
// first in the file, and the formula in the first row refers to it.
TEST_F(XlsxReader, AFullSizeDimensionCostsOnlyItsRows) {
    const char* sheet = R"(<dimension ref="A1:XFD1048576"/><sheetData><row r="1048576"><c r="XFD1048576"><v>5</v></c></row><row r="1"><c r="A1"><f>XFD1048576*2</f></c></row></sheetData>)";
    std::string path = write("big.xlsx", workbook_parts({{"Big", sheet}}, {}));
    WorkbookModel m;
    // The total follows the dimension and not the two rows that hold cells.
    EXPECT_EQ(read_book(m, path), 1048576);
    EXPECT_EQ(cell_text(m, "Big", "XFD1048576"), "5");
    EXPECT_EQ(cell_text(m, "Big", "A1"), "=XFD1048576 2 *");
}

TEST_F(XlsxReader, MissingDimensionSpansCalcPrAndCellPositionsAreTakenFromTheCells) {
    // Neither row nor cell numbers: positions follow one another.
    const char* sheet = R"(<sheetData><row><c><v>1</v></c><c><v>2</v></c></row><row><c/><c><f>A1+B1</f></c><c t="s"><v>0</v></c></row></sheetData>)";
    std::string path = write("implicit.xlsx", workbook_parts({{"S", sheet}}, {"<t>z</t>"}));
    WorkbookModel m;
    EXPECT_EQ(read_book(m, path), 2);
    // The second row is the longer one and sets the width.
    EXPECT_EQ(m.sheet_array[0]->column_count, 3);
    EXPECT_EQ(cell_text(m, "S", "B1"), "2");
    // The empty cell element before it holds no value but still takes position A2; if it were
    // skipped, this formula would land there.
    EXPECT_EQ(cell_text(m, "S", "B2"), "=A1 B1 +");
    EXPECT_EQ(cell_text(m, "S", "C2"), "\"z\"");
    // An element without content moves the position on and leaves no cell text behind.
    EXPECT_EQ(cell_text(m, "S", "A2"), "");
}

TEST_F(XlsxReader, ColumnWidthsAreKeptWithTheDisplayOption) {
    // One good range, one that ends at column 16385, just past the last, and one whose end comes
    // before its start.
    const char* sheet = R"(<cols><col min="2" max="3" width="300.5"/><col min="5" max="16385" width="20"/><col min="9" max="8" width="3"/></cols><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)";
    std::string path = write("widths.xlsx", workbook_parts({{"S", sheet}}, {}));
    WorkbookModel m;
    // The option has to be set before reading, since the widths are stored while the sheet is
    // read.
    m.options.keep_column_widths = true;
    read_book(m, path);
    const std::uint8_t* w = m.sheet_array[0]->column_widths;
    ASSERT_NE(w, nullptr);
    // 300 keeps its low byte, 44; a range past the last column is ignored; the rest stay 8.
    const std::uint8_t want[10] = {8, 44, 44, 8, 8, 8, 8, 8, 8, 8};
    // The fraction of 300.5 is dropped and 300 - 256 = 44 remains in the byte. Columns 2 and 3 are
    // entries 1 and 2, because the array counts from 0.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(w[k], want[k]) << k;
    // The range to 16385 is dropped whole and not cut to the last column, or this entry would be
    // 20.
    EXPECT_EQ(w[16383], 8);
    WorkbookModel plain;
    read_book(plain, path);
    // Without the option no width array is made, even though the sheet has widths.
    EXPECT_EQ(plain.sheet_array[0]->column_widths, nullptr);
}

// One unsupported operator in a plain cell and one unsupported function in an array block. Without
// the option, the same operator gives err42 in the first test.
TEST_F(XlsxReader, UnsupportedFormulasBecomeZeroWithTheReplacementOption) {
    const char* sheet = R"(<sheetData><row r="1"><c r="A1"><f>A2&amp;B2</f></c><c r="B1"><f t="array" ref="B1:B2">_xlfn.SEQUENCE(2)</f></c></row></sheetData>)";
    std::string path = write("zero.xlsx", workbook_parts({{"S", sheet}}, {}));
    WorkbookModel m;
    m.options.replace_with_zero = true;
    read_book(m, path);
    EXPECT_EQ(cell_text(m, "S", "A1"), "=0");
    EXPECT_EQ(cell_text(m, "S", "B1"), "=0");
    // The member still refers to its master; the zero replaces just the formula of the master.
    EXPECT_EQ(cell_text(m, "S", "B2"), "=exp(B1)");
}

// Structural faults are refused with "Invalid file format." (or the part's load text).
TEST_F(XlsxReader, BrokenWorkbooksAreRefused) {
    // One damaged workbook with the error text it must give. The extra text goes into the workbook
    // part. A null text marks the case that gets a document type inserted and expects the general
    // message.
    struct Case {
        const char* what;
        std::string sheet;
        std::vector<std::string> strings;
        std::string extra;
        const char* text;
    };
    const std::string ok_row = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    const Case cases[] = {
        {"lower-case reference", "<sheetData><row r=\"1\"><c r=\"a1\"><v>1</v></c></row></sheetData>", {}, "", "Invalid file format."},
        {"four letters", "<sheetData><row r=\"1\"><c r=\"AAAA1\"><v>1</v></c></row></sheetData>", {}, "", "Invalid file format."},
        {"shared string without table", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>", {}, "", "Invalid file format."},
        {"string index past the table", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row></sheetData>", {"<t>a</t>"}, "", "Invalid file format."},
        {"cell outside the dimension", "<dimension ref=\"A1:B2\"/><sheetData><row r=\"1\"><c r=\"C1\"><v>1</v></c></row></sheetData>", {}, "", "Invalid file format."},
        {"row outside the dimension", "<dimension ref=\"A1:B2\"/><sheetData><row r=\"3\"><c r=\"A3\"><v>1</v></c></row></sheetData>", {}, "", "Invalid file format."},
        {"dimension beyond the sheet", "<dimension ref=\"A1:A1048577\"/><sheetData>" + ok_row + "</sheetData>", {}, "", "Invalid file format."},
        {"same cell twice", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row></sheetData>", {}, "", "Invalid file format."},
        {"same row twice", "<sheetData>" + ok_row + ok_row + "</sheetData>", {}, "", "Invalid file format."},
        {"shared formula without si", "<sheetData><row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\">1</f></c></row></sheetData>", {}, "", "Invalid file format."},
        {"array without ref", "<sheetData><row r=\"1\"><c r=\"A1\"><f t=\"array\">1</f></c></row></sheetData>", {}, "", "Invalid file format."},
        {"empty formula", "<sheetData><row r=\"1\"><c r=\"A1\"><f></f></c></row></sheetData>", {}, "", "Invalid file format."},
        {"block past the sheet", "<dimension ref=\"A1:A2\"/><sheetData><row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1:A9\">1</f></c></row></sheetData>", {}, "", "Invalid file format."},
        {"member without master", "<sheetData><row r=\"1\"><c r=\"A1\"><f t=\"shared\" si=\"3\"/></c></row></sheetData>", {}, "", "Unprocessed shared formula cells"},
        {"unclosed parenthesis", "<sheetData><row r=\"1\"><c r=\"A1\"><f>SUM(1,2</f></c></row></sheetData>", {}, "", "Invalid file format."},
        {"unclosed string", "<sheetData><row r=\"1\"><c r=\"A1\"><f>\"abc</f></c></row></sheetData>", {}, "", "Invalid file format."},
        {"stray brace", "<sheetData><row r=\"1\"><c r=\"A1\"><f>1}</f></c></row></sheetData>", {}, "", "Unrecognized function, operator, operand type, or reference in xlsx/m conversion."},
        {"not a number", "<sheetData><row r=\"1\"><c r=\"A1\"><v>12abc</v></c></row></sheetData>", {}, "", "Invalid file format."},
        {"local name on no sheet", "<sheetData>" + ok_row + "</sheetData>", {}, "<definedNames><definedName name=\"N\" localSheetId=\"4\">1</definedName></definedNames>", "Invalid file format."},
        {"document type", "<sheetData>" + ok_row + "</sheetData>", {}, "", nullptr},
    };
    for (const Case& c : cases) {
        // Each case starts from sound parts with its one fault put in, so the error can be traced
        // to that fault.
        auto parts = workbook_parts({{"S", c.sheet}}, c.strings, c.extra);
        if (!c.text) {
            // An entity declaration in a part: refused before anything is expanded.
            for (auto& [name, text] : parts)
                if (name == "xl/workbook.xml")
                    text.insert(text.find("<workbook"),
                                "<!DOCTYPE workbook [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>");
        }
        std::string path = write("broken.xlsx", parts);
        WorkbookModel m;
        try {
            read_book(m, path);
            // Reached when the reader accepts the workbook. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.what;
        } catch (const JovError& e) {
            // The whole text is compared, since a member without a master and a stray brace have
            // messages of their own.
            EXPECT_EQ(e.text(), c.text ? c.text : "Invalid file format.") << c.what;
        }
    }
}

// Sheets are found through the workbook's relationships: a relationships part that lists none
// (or is missing) says so; one whose root is something else is not a package part at all.
TEST_F(XlsxReader, AWorkbookWithoutRelationshipsIsReported) {
    const char* sheet = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>";
    const std::string rel_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
    // NS in the relationships text is a placeholder that the loop replaces with the namespace, so
    // each text that is not null must hold it.
    struct Case {
        const char* what;
        const char* rels;  // null: the part is left out
        std::string text;
    } cases[] = {
        {"empty Relationships", "<Relationships xmlns=\"NS\"></Relationships>", "No relationships found."},
        {"blank Relationships", "<Relationships xmlns=\"NS\">\n  </Relationships>", "No relationships found."},
        {"no relationships part", nullptr, "No relationships found."},
        {"another root", "<Other xmlns=\"NS\"><Relationship Id=\"rId7\" Target=\"worksheets/sheet1.xml\"/></Other>",
         "Invalid file format."},
        {"relationships without the sheet's",
         "<Relationships xmlns=\"NS\"><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "</Relationships>",
         "Sheet ID not found in workbook.xml.rels"},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> parts;
        // Copies the parts of a sound workbook and swaps or leaves out the relationships part
        // alone.
        for (auto& part : workbook_parts({{"S", sheet}}, {})) {
            if (part.first != "xl/_rels/workbook.xml.rels") {
                parts.push_back(part);
            } else if (c.rels) {
                std::string text = c.rels;
                // The search is case-sensitive and so passes over the "ns" in xmlns and finds the
                // placeholder.
                text.replace(text.find("NS"), 2, rel_ns);
                parts.push_back({part.first, "<?xml version=\"1.0\"?>" + text});
            }
        }
        WorkbookModel m;
        try {
            read_book(m, write("rels.xlsx", parts));
            ADD_FAILURE() << c.what;
        } catch (const JovError& e) {
            EXPECT_EQ(e.text(), c.text) << c.what;
        }
    }
    // A workbook without sheets says that first.
    auto parts = workbook_parts({}, {});
    // Takes the relationships away as well, so that two errors are possible.
    for (auto& [name, text] : parts)
        if (name == "xl/_rels/workbook.xml.rels") text = "<?xml version=\"1.0\"?><Relationships xmlns=\"" + rel_ns + "\"/>";
    WorkbookModel m;
    try {
        read_book(m, write("nosheets.xlsx", parts));
        ADD_FAILURE();
    } catch (const JovError& e) {
        // The sheet list is checked before the relationships, otherwise the text would be "No
        // relationships found."
        EXPECT_EQ(e.text(), "No worksheets found.");
    }
}

// The record of the cells already read grows with the cells of a sheet. When memory runs out
// there, the conversion ends with its own message: no crash, the capture of the program text
// ended and the model emptied. The same workbook converts with memory to spare.
TEST_F(XlsxReader, RunningOutOfMemoryForTheCellsReadEndsTheConversionWithItsMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    // 120 rows of 1,000 numbers, no dimension: the cells are kept from the first reading, so
    // that the cell reading starts by making room for 120,000 positions (about 2 MB).
    std::string sheet = "<sheetData>";
    // The value tells the position: row r, column c counted from 0, holds r * 1000 + c. The cells
    // have no references, so their columns follow from their order.
    for (int r = 1; r <= 120; ++r) {
        sheet += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 1000; ++c) sheet += "<c><v>" + std::to_string(r * 1000 + c) + "</v></c>";
        sheet += "</row>";
    }
    sheet += "</sheetData>";
    const std::string path = write("many.xlsx", workbook_parts({{"S", sheet}}, {}));

    // The cells reading starts right after the names are resolved: the stage there leaves the
    // job a quarter of a megabyte.
    const int status = test::exit_status_with_memory_headroom(std::size_t{512} << 20, [&] {
        // Overrides one stage to use up the memory at a known point. Squeezing earlier could make
        // another allocation fail first.
        struct Squeeze : WorkbookStages {
            void ResolveNameDefinitions(WorkbookModel&, std::int32_t) override {
                test::leave_only_free_memory(std::size_t{256} << 10);
            }
        } stages;
        WorkbookModel m;
        const int captures = text_sink.text_capture_count;
        try {
            run_workbook_conversion(m, path, nullptr, stages);
            return 1;
        } catch (const JovError& e) {
            if (e.text() != "Insufficient memory to convert spreadsheet") return 2;
        }
        // Compared with the count taken before the job, so the check does not depend on captures
        // that were already open.
        if (text_sink.text_capture_count != captures) return 3;
        if (m.sheet_count != 0 || m.sheets_head != nullptr) return 4;
        return 0;
    });
    EXPECT_EQ(status, 0);

    // The same file read without the limit shows that the failure above came from memory and not
    // from the workbook.
    WorkbookModel m;
    EXPECT_EQ(read_book(m, path), 120);
    EXPECT_EQ(cell_text(m, "S", "A1"), "1000");
    // ALL is column 1 * 676 + 12 * 26 + 12 = 1000, the last one, so the value is 120 * 1000 + 999.
    EXPECT_EQ(cell_text(m, "S", "ALL120"), "120999");
}

TEST_F(XlsxReader, AnOtherWorkbookNeedsItsSheetsAndItsCachedData) {
    const char* sheet = "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>";
    // The third link has data for sheet 1 while its one sheet is number 0, and the fourth names a
    // sheet with an empty text.
    const std::string cases[] = {
        "<sheetDataSet><sheetData sheetId=\"0\"/></sheetDataSet>",                      // no sheet names
        "<sheetNames><sheetName val=\"P\"/></sheetNames>",                                  // no cached data
        "<sheetNames><sheetName val=\"P\"/></sheetNames><sheetDataSet><sheetData sheetId=\"1\"/></sheetDataSet>",
        "<sheetNames><sheetName val=\"\"/></sheetNames><sheetDataSet/>",
    };
    for (const std::string& link : cases) {
        WorkbookModel m;
        try {
            read_book(m, write("ext.xlsx", workbook_parts({{"S", sheet}}, {}, "", "", {link})));
            ADD_FAILURE() << link;
        } catch (const JovError& e) {
            // The code is compared here and not the text, so the check holds for whichever wording
            // goes with it.
            EXPECT_EQ(e.code(), kErrInvalidFileFormat) << link;
        }
    }
    // The least that is accepted: one sheet name and a data set that may be empty. The other
    // workbook is then listed, with no cached rows for its sheet.
    WorkbookModel m;
    read_book(m, write("ext.xlsx", workbook_parts({{"S", sheet}}, {}, "", "",
                                                  {"<sheetNames><sheetName val=\"P\"/></sheetNames><sheetDataSet/>"})));
    EXPECT_EQ(m.supbook_count, 2);
    EXPECT_EQ(m.supbook_array[1]->cached[0], nullptr);
}

// The table holds one string but declares 2147483647, the largest signed 32-bit number. The
// mismatch has to end in the format error; a reader that made room for the declared count first
// would ask for gigabytes.
TEST_F(XlsxReader, SharedStringCountsMustAgree) {
    auto parts = workbook_parts({{"S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>"}}, {"<t>a</t>"});
    for (auto& [name, text] : parts)
        if (name == "xl/strings.xml") text.replace(text.find("uniqueCount=\"1\""), 15, "uniqueCount=\"2147483647\"");
    WorkbookModel m;
    try {
        read_book(m, write("sst.xlsx", parts));
        ADD_FAILURE();
    } catch (const JovError& e) {
        EXPECT_EQ(e.code(), kErrInvalidFileFormat);
    }
}

}  // namespace
}  // namespace jov
