// Defined names of hand-made BIFF8 and BIFF5 workbooks: prefixes of sheet-local names, range
// and formula names, dependence, mutual references, macro marks, names that would become one
// identifier, and the positions that formula tokens give.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/bytes.h"
#include "core/errors.h"
#include "spreadsheet/workbook/conversion.h"
#include "spreadsheet/workbook/names_defs.h"
#include "spreadsheet/workbook/xls_reader.h"
#include "tests/spreadsheet/workbook/xls_testing.h"

namespace jov {
namespace {

using namespace xls_testing;

// Each test builds a book in memory, load reads and resolves it into m, and the test then inspects
// the definitions left there.
struct NamesTest : ::testing::Test {
    WorkbookModel m;
    std::int32_t total = 0;
    // error_state outlives the single test, so TearDown resets it for the next one.
    void SetUp() override { error_state.batch_mode = 1; }
    void TearDown() override { error_state.reset(); }
    // Reads the globals and resolves the names; the error text, or "" when none.
    std::string load(const BookBuilder& book) {
        try {
            total = read_xls_globals_from_bytes(m, book.file());
            // The order is fixed: the count returned by the reader sizes the buckets, and the name
            // records that resolution makes are filed in them.
            allocate_row_buckets(m, total);
            resolve_name_definitions(m, total);
            // Tests read names and formulas after this call, so the definitions in m have to
            // outlive the reader's data.
            release_xls(m);
        } catch (const JovError& e) {
            release_xls(m);
            return e.text();
        }
        return "";
    }
    // Searches by the final name, not the one in the file: a local Rate is found as Inputs_Rate
    // and _x as Nx. Gives nullptr when nothing matches.
    const NameDefinition* def(std::string_view text) const {
        for (const NameDefinition* d : m.definitions)
            if (d->name() == text) return d;
        return nullptr;
    }
    // A book with the sheets Calc (10 rows) and Inputs (5 rows) and their XTI entries 0 and 1.
    static BookBuilder two_sheets() {
        BookBuilder b;
        b.add_sheet("Calc", 10);
        b.add_sheet("Inputs", 5);
        // A cell in each sheet's last row: rows count as far as records reach.
        b.add(0, 0x0203, number_body(9, 0, 1));
        b.add(1, 0x0203, number_body(4, 0, 1));
        add_self_references(b);
        return b;
    }
};

TEST_F(NamesTest, SheetLocalNameTakesItsSheetPrefixAndRangeFromItsReference) {
    // Two ways of counting meet in this record: the sheet number of a NAME counts from 1, so 2 is
    // Inputs, while the XTI index in ref3d counts from 0, so 1 is Inputs too.
    BookBuilder b = two_sheets();
    // Rate, local to the second sheet, is Inputs!$B$2.
    b.add_global(0x18, name_body(true, "Rate", ref3d(1, 1, 1), 0, 2));
    ASSERT_EQ(load(b), "");
    const NameDefinition* d = def("Inputs_Rate");
    ASSERT_NE(d, nullptr);
    // Comparing the whole flag word also shows that a single cell does not get kDefArea.
    EXPECT_EQ(d->flags, kDefSheetLocal | kDefRange);
    ASSERT_NE(d->name_record, nullptr);
    EXPECT_STREQ(d->name_record->text, "Inputs_Rate");
    EXPECT_EQ(d->name_record->sheet_base, 10);  // after Calc's 10 rows
    EXPECT_EQ(d->name_record->first_col, 1);
    // Rows and columns count from 0 within the sheet, so $B$2 is column 1, row 1. With the base of
    // 10 that is row 11 across all sheets.
    EXPECT_EQ(d->name_record->first_row, 1);
    EXPECT_EQ(d->name_record->last_col, 1);
    EXPECT_EQ(d->name_record->last_row, 1);
    // Definition and record point at each other, so either can be reached from the other.
    EXPECT_EQ(d->name_record->definition, d);
}

TEST_F(NamesTest, PrefixOptionNamesAWorkbookRangeAfterItsSheetAndAvoidsALocalName) {
    // Set before load, since the names are formed there.
    m.options.sheet_prefix = true;
    BookBuilder b = two_sheets();
    b.add_global(0x18, name_body(true, "Rate", ref3d(1, 1, 1), 0, 2));  // local Inputs_Rate
    b.add_global(0x18, name_body(true, "Rate", ref3d(1, 1, 1)));        // workbook level
    ASSERT_EQ(load(b), "");
    // The definition itself is still called Rate; the option changes only the text of its name
    // record. Inputs_Rate is already the local name's text, so the workbook name gets _global
    // added.
    const NameDefinition* global = def("Rate");
    ASSERT_NE(global, nullptr);
    ASSERT_NE(global->name_record, nullptr);
    EXPECT_STREQ(global->name_record->text, "Inputs_Rate_global");
    EXPECT_STREQ(def("Inputs_Rate")->name_record->text, "Inputs_Rate");
}

TEST_F(NamesTest, AreaCellRelativeAndFormulaNamesAreClassified) {
    BookBuilder b = two_sheets();
    b.add_global(0x18, name_body(true, "Table", area3d(0, 0, 2, 0, 1)));  // Calc!$A$1:$B$3
    // 0x8000 is the row-relative bit that BIFF8 keeps in the column word, so the last argument of
    // ref3d is the column with its flags, and the one before it is the row.
    b.add_global(0x18, name_body(true, "Moving", ref3d(0, 0, 0x8000)));  // Calc!$A1: row relative
    // Formula tokens are in postfix order: 0x1E pushes a 16-bit integer, low byte first, and 0x03
    // adds the two values on the stack.
    b.add_global(0x18, name_body(true, "Three", {0x1E, 1, 0, 0x1E, 2, 0, 0x03}));  // =1+2
    ASSERT_EQ(load(b), "");
    const NameDefinition* table = def("Table");
    EXPECT_EQ(table->flags, kDefRange | kDefArea);
    ASSERT_NE(table->name_record, nullptr);
    EXPECT_EQ(table->name_record->sheet_base, 0);
    EXPECT_EQ(table->name_record->first_col, 0);
    EXPECT_EQ(table->name_record->first_row, 0);
    // $A$1:$B$3 has its last column B at 1 and its last row 3 at 2, both inclusive.
    EXPECT_EQ(table->name_record->last_col, 1);
    EXPECT_EQ(table->name_record->last_row, 2);
    EXPECT_EQ(table->name_record->flags, 1);

    const NameDefinition* moving = def("Moving");
    EXPECT_EQ(moving->flags, kDefRelative);
    // A reference that shifts with the cell using it has no fixed place, so the name gets a
    // definition but no name record.
    EXPECT_EQ(moving->name_record, nullptr);

    const NameDefinition* three = def("Three");
    EXPECT_EQ(three->flags, kDefFormula);
    ASSERT_NE(three->name_record, nullptr);
    // A formula name does have a record, and a first row of -1 marks it as covering no cells.
    EXPECT_EQ(three->name_record->first_row, -1);
    EXPECT_EQ(three->name_record->flags, kNameFormula);
    // Names without a range are filed in the last bucket.
    EXPECT_EQ(m.buckets[total + 1].names, three->name_record);
}

TEST_F(NamesTest, NamesReferringToEachOtherEndResolvedWithTheirReferencesZeroed) {
    BookBuilder b = two_sheets();
    // A = B + 1 and B = A + 1 (ptgName 1-based positions).
    b.add_global(0x18, name_body(true, "A", {0x23, 2, 0, 0, 0, 0x1E, 1, 0, 0x03}));
    // 0x23 is ptgName: a 16-bit position, then two more bytes. Position 1 is A, the first NAME
    // record added, just as the 2 in A's formula is B.
    b.add_global(0x18, name_body(true, "B", {0x23, 1, 0, 0, 0, 0x1E, 1, 0, 0x03}));
    ASSERT_EQ(load(b), "");
    for (const char* n : {"A", "B"}) {
        const NameDefinition* d = def(n);
        ASSERT_NE(d, nullptr) << n;
        EXPECT_EQ(d->flags, kDefFormula) << n;
        // Positions count from 1, so 0 refers to no name. The token keeps its five bytes and the
        // rest of the formula stays in place, but the circle is cut.
        const std::uint8_t zeroed[5] = {0x23, 0, 0, 0, 0};
        // Both names are checked, because the reference is zeroed on each side and not only where
        // the circle closes.
        EXPECT_EQ(std::memcmp(d->formula(), zeroed, 5), 0) << n;
    }
}

TEST_F(NamesTest, ReferenceToAResolvedNameCarriesItsPositionAndIgnoredRecordsKeepPositions) {
    BookBuilder b = two_sheets();
    // A NAME of binary data first: tokens still count NAME records, so Rate is record 2.
    b.add_global(0x18, name_body(true, "Blob", {0x01, 0x02}, 0x1000));
    b.add_global(0x18, name_body(true, "Rate", ref3d(1, 1, 1)));
    // 0x43 is the same ptgName token in its value class, where 0x23 is the reference class; 0x05
    // multiplies.
    b.add_global(0x18, name_body(true, "Twice", {0x43, 2, 0, 0, 0, 0x1E, 2, 0, 0x05}));  // =Rate*2
    ASSERT_EQ(load(b), "");
    const NameDefinition* twice = def("Twice");
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->flags, kDefFormula);
    // The token was normalised to the reference class and names Rate by its position.
    EXPECT_EQ(twice->formula()[0], kPtgName);
    // The position is looked up rather than compared with 2, so the test holds whatever numbering
    // resolution uses, as long as it leads to Rate.
    const std::int32_t position = static_cast<std::int32_t>(get_le32(twice->formula() + 1));
    EXPECT_EQ(name_definition_at(m, position)->name(), "Rate");
    // The binary name still has a definition, which keeps the later positions right; it only lacks
    // a name record.
    EXPECT_EQ(def("Blob")->name_record, nullptr);
}

TEST_F(NamesTest, NamesThatBecomeOneIdentifierStayDistinct) {
    BookBuilder b = two_sheets();
    // The dot cannot stand in an identifier and becomes an underscore, which makes this name equal
    // to the next one.
    b.add_global(0x18, name_body(true, "a.b", {0x1E, 1, 0}));
    b.add_global(0x18, name_body(true, "a_b", {0x1E, 2, 0}));
    ASSERT_EQ(load(b), "");
    ASSERT_EQ(m.definitions.size(), 2u);
    EXPECT_EQ(m.definitions[0]->name(), "a_b");
    // The second in the list gets the number. The test fixes the two resulting names, not which
    // record each one came from.
    EXPECT_EQ(m.definitions[1]->name(), "a_b_2");
    // The name record has to follow the renamed definition, or two records would carry the same
    // text.
    EXPECT_STREQ(m.definitions[1]->name_record->text, "a_b_2");
}

TEST_F(NamesTest, LowerCaseNamesThatDifferOnlyInCaseStayDistinct) {
    // Lowering turns both Rate and RATE into rate, so names that were distinct in the file collide
    // only with this option.
    m.options.lower_case = true;
    BookBuilder b = two_sheets();
    b.add_global(0x18, name_body(true, "Rate", {0x1E, 1, 0}));
    b.add_global(0x18, name_body(true, "RATE", {0x1E, 2, 0}));
    ASSERT_EQ(load(b), "");
    EXPECT_EQ(m.definitions[0]->name(), "rate");
    EXPECT_EQ(m.definitions[1]->name(), "rate_2");
}

TEST_F(NamesTest, MacroMarkedNameIsOrdinaryByDefaultAndOtherOptionBitsMakeItSpecial) {
    BookBuilder b = two_sheets();
    // 0x000A is 0x0002 and 0x0008, the function and macro bits of the NAME options. After loading
    // they are cleared, which is why options is expected to be 0.
    b.add_global(0x18, name_body(true, "Macro1", {0x1E, 1, 0}, 0x000A));
    b.add_global(0x18, name_body(true, "Hidden", {0x1E, 1, 0}, 0x0001));
    b.add_global(0x18, name_body(true, "_x", {0x1E, 1, 0}));
    ASSERT_EQ(load(b), "");
    EXPECT_EQ(def("Macro1")->flags, kDefFormula);
    EXPECT_EQ(def("Macro1")->options, 0);
    // Its formula is the same constant as that of Macro1, yet the hidden bit alone makes it
    // special, and it is not classified as a formula as well.
    EXPECT_EQ(def("Hidden")->flags, kDefSpecial);
    // Identifier form: a first character that is not a letter becomes N.
    const NameDefinition* odd = def("Nx");
    ASSERT_NE(odd, nullptr);
    // The mark for the changed first character is added to the normal classification and does not
    // replace it.
    EXPECT_EQ(odd->flags, kDefOddFirst | kDefFormula);
}

TEST_F(NamesTest, UnsupportedFunctionMarksTheNameAndItsUsers) {
    BookBuilder b = two_sheets();
    // ptgFuncVar with function 48 (TEXT) is not among the accepted functions.
    b.add_global(0x18, name_body(true, "Odd", {0x1E, 1, 0, 0x1E, 2, 0, 0x22, 2, 48, 0}));
    // User consists of a single reference to position 1, which is Odd, so it has no fault of its
    // own.
    b.add_global(0x18, name_body(true, "User", {0x23, 1, 0, 0, 0}));
    ASSERT_EQ(load(b), "");
    EXPECT_EQ(def("Odd")->flags, kDefNotImplemented);
    // The mark therefore travels along the reference: a name that uses an unsupported one is
    // unsupported too.
    EXPECT_EQ(def("User")->flags, kDefNotImplemented);
    EXPECT_EQ(def("Odd")->name_record, nullptr);
}

TEST_F(NamesTest, StructuralFaultsOfNames) {
    struct Case {
        const char* what;
        Bytes body;
        const char* error;
    };
    // Each body breaks one rule. 0x24 and 0x25 are references without a sheet; the numbers out of
    // range are sheet 3 of two, XTI entry 7 where only 0 and 1 exist, and name position 9 in a
    // list of one.
    const Case cases[] = {
        {"cell reference", name_body(true, "R", {0x24, 0, 0, 0, 0}), "Cell reference found in name definition"},
        {"area reference", name_body(true, "R", {0x25, 0, 0, 0, 0, 0, 0, 0, 0}),
         "Area reference found in name definition"},
        {"empty name", name_body(true, "", {0x1E, 1, 0}), "Invalid file format."},
        {"sheet beyond the list", name_body(true, "R", {0x1E, 1, 0}, 0, 3), "Invalid file format."},
        {"formula past the body", [] {
             Bytes b = name_body(true, "R", {0x1E, 1, 0});
             // Byte 4 is the low byte of the formula length. The formula has 3 bytes, so a length
             // of 40 reaches past the end of the record.
             b[4] = 40;
             return b;
         }(), "Invalid file format."},
        {"XTI index past the table", name_body(true, "R", ref3d(7, 0, 0)), "Invalid file format."},
        {"name position past the list", name_body(true, "R", {0x23, 9, 0, 0, 0}), "Invalid file format."},
    };
    for (const Case& c : cases) {
        WorkbookModel fresh;
        BookBuilder b = two_sheets();
        b.add_global(0x18, c.body);
        // The cases all load into the fixture's m, so what the previous case left there has to go
        // first.
        m.reset();
        EXPECT_EQ(load(b), c.error) << c.what;
    }
}

TEST_F(NamesTest, Biff5SheetLocalNameTakesTheExternalSheetName) {
    BookBuilder b;
    b.biff8 = false;
    b.add_sheet("Calc", 4);
    b.add_sheet("Inputs", 4);
    b.add(0, 0x0203, number_body(3, 0, 1));
    b.add(1, 0x0203, number_body(3, 0, 1));
    // EXTERNCOUNT 2, then one EXTERNSHEET per sheet (code byte 0x03 and the sheet's name).
    Bytes count;
    put16(count, 2);
    b.add_global(0x16, count);
    for (const std::string n : {"Calc", "Inputs"}) {
        // The length written counts the code byte as well: 5 for Calc and 7 for Inputs.
        Bytes e{static_cast<std::uint8_t>(n.size() + 1), 0x03};
        e.insert(e.end(), n.begin(), n.end());
        b.add_global(0x17, e);
    }
    // Rate local to external sheet 2 (Inputs): =Inputs!$C$4 as a BIFF5 ptgRef3d.
    Bytes ref{0x3A};
    put16(ref, 0xFFFE);  // negative: this workbook
    for (int i = 0; i < 8; ++i) ref.push_back(0);
    // The sheet indexes inside the token count from 0, so 1 is Inputs, while the sheet number 2
    // given to name_body counts from 1.
    put16(ref, 1);  // first sheet
    put16(ref, 1);  // last sheet
    // BIFF5 keeps the relative flags in the row word, unlike BIFF8, which has them in the column
    // word. With those bits clear, 3 is the absolute row 4, and the column needs only one byte.
    put16(ref, 3);  // row 4, absolute
    ref.push_back(2);  // column C
    b.add_global(0x18, name_body(false, "Rate", ref, 0, 2));
    ASSERT_EQ(load(b), "");
    const NameDefinition* d = def("Inputs_Rate");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->flags, kDefSheetLocal | kDefRange);
    // Calc's cell in row 3 gives it 4 rows, so Inputs starts at 4.
    EXPECT_EQ(d->name_record->sheet_base, 4);
    EXPECT_EQ(d->name_record->first_row, 3);
    EXPECT_EQ(d->name_record->first_col, 2);
}


// The names of an .xlsx workbook written by openpyxl: the .xlsx reader makes the definitions in
// the wide token form and the same resolution classifies them.
TEST(NamesOpenXml, DefinitionsOfAnXlsxWorkbookAreResolved) {
    if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-openpyxl is not available";
    // A plain TEST has no fixture, so the batch mode is set here and reset at the end of the test.
    error_state.batch_mode = 1;
    TempDir dir;
    write_file(dir.path + "/make.py", R"PY(import sys, openpyxl
from openpyxl.workbook.defined_name import DefinedName
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Calc"
ws["A1"] = 1
ws["B3"] = 3
inp = wb.create_sheet("Inputs")
inp["B2"] = 5
for name, text in [("Rate", "Inputs!$B$2"), ("Table", "Calc!$A$1:$B$3"), ("Moving", "Calc!$A1"),
                   ("Three", "1+2"), ("Twice", "Rate*2")]:
    wb.defined_names.append(DefinedName(name, attr_text=text))
wb.defined_names.append(DefinedName("Loc", localSheetId=1, attr_text="Inputs!$B$2"))
wb.save(sys.argv[1])
)PY");
    const std::string book = dir.path + "/names.xlsx";
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + dir.path + "/make.py' '" + book + "'").c_str()), 0);
    XlsWorkbookStages stages;
    WorkbookModel m;
    read_workbook_into_model(m, book, stages);
    // Makes sure that the file went through the .xlsx reader; the checks below would otherwise say
    // nothing about it.
    ASSERT_EQ(m.format_level, kLevelOpenXml);
    auto def = [&](std::string_view text) -> const NameDefinition* {
        for (const NameDefinition* d : m.definitions)
            if (d->name() == text) return d;
        ADD_FAILURE() << "no definition " << text;
        return nullptr;
    };
    // Taken from the model, so the test does not depend on how many rows the reader counts for
    // Calc.
    const std::int32_t inputs = m.sheet_array[1]->row_base;
    const NameDefinition* rate = def("Rate");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->flags, kDefRange);
    ASSERT_NE(rate->name_record, nullptr);
    EXPECT_EQ(rate->name_record->sheet_base, inputs);
    EXPECT_EQ(rate->name_record->first_row, 1);
    EXPECT_EQ(rate->name_record->first_col, 1);
    EXPECT_EQ(def("Table")->flags, kDefRange | kDefArea);
    EXPECT_EQ(def("Table")->name_record->last_row, 2);
    EXPECT_EQ(def("Table")->name_record->last_col, 1);
    EXPECT_EQ(def("Moving")->flags, kDefRelative);
    EXPECT_EQ(def("Three")->flags, kDefFormula);
    // Twice refers to a range name, but the multiplication makes it a formula and not a range.
    EXPECT_EQ(def("Twice")->flags, kDefFormula);
    // localSheetId counts from 0, so 1 is Inputs, and the name gets the same kind of prefix as a
    // local name of a BIFF book.
    const NameDefinition* loc = def("Inputs_Loc");
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->flags, kDefSheetLocal | kDefRange);
    // Here resolution runs inside read_workbook_into_model; the fixture's load has to call it as a
    // step of its own.
    EXPECT_TRUE(m.names_resolved);
    error_state.reset();
}

}  // namespace
}  // namespace jov
