// Workbooks written by real peers — the Python writer openpyxl and LibreOffice Calc, run
// headless — read back cell by cell and compared with what the test had them write.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "spreadsheet/workbook/conversion.h"
#include "tests/spreadsheet/workbook/xlsx_test_support.h"

namespace jov {
namespace {

using namespace xlsx_test;

// Finds a cell by sheet name and upper-case reference, or gives null when no sheet has that name.
// The letters are read as a base-26 number with A as 1: "AB12" gives 1 * 26 + 2 = 28, passed on as
// column 27, with row 11. The reference must hold a digit, since the loop runs up to the first
// one.
const CellNode* cell_at(const WorkbookModel& m, const std::string& sheet, const std::string& a1) {
    std::int32_t row = 0, col = 0;
    std::size_t digit = a1.find_first_of("0123456789");
    for (std::size_t i = 0; i < digit; ++i) col = col * 26 + (a1[i] - 'A' + 1);
    row = std::atoi(a1.c_str() + digit) - 1;
    std::int32_t pos = find_sheet_position(m, sheet);
    if (pos < 0) return nullptr;
    // Row and column go in counted from zero within the sheet; row_base tells where the rows of
    // that sheet begin.
    return find_cell(m, m.sheet_array[pos]->row_base, row, col - 1);
}

// A number may be stored as a double or as a 32-bit integer, so both record types are accepted.
// The integer is cast to signed, or -1 would come back as 4294967295. On false, v keeps its old
// value.
bool number_of(const CellNode* c, double& v) {
    if (!c) return false;
    if (c->type == kRecNumber) v = get_le_double(c->data());
    else if (c->type == kRecInteger) v = static_cast<std::int32_t>(get_le32(c->data()));
    else return false;
    return true;
}

// Returns the reader's row total over the sheets; the stages object passed along is the plain base
// one.
std::int32_t read_book(WorkbookModel& m, const std::string& path) {
    WorkbookStages none;
    return read_workbook_into_model(m, path, none);
}

// Compares the value cells listed in `expected` (lines "sheet<TAB>A1<TAB>kind<TAB>text": kind n
// a number, s a text, b a boolean) with the model; numbers within `tolerance` relative.
void compare_values(const WorkbookModel& m, const std::string& expected, double tolerance) {
    std::istringstream in(expected);
    std::string line;
    int compared = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::string sheet, a1, kind, text;
        std::istringstream f(line);
        std::getline(f, sheet, '\t');
        std::getline(f, a1, '\t');
        std::getline(f, kind, '\t');
        // No separator here: the text runs to the end of the line and may itself hold tabs.
        std::getline(f, text);
        const CellNode* c = cell_at(m, sheet, a1);
        // A fatal assertion leaves this function alone, not the test that called it; the checks
        // after the call still run.
        ASSERT_NE(c, nullptr) << sheet << "!" << a1;
        if (kind == "n") {
            double want = std::strtod(text.c_str(), nullptr), got = 0;
            ASSERT_TRUE(number_of(c, got)) << a1;
            // With a tolerance of 0 the right side is 0, so the values must be equal. With 1e-15
            // the value -12345.678 may be off by about 1.2e-11.
            EXPECT_LE(std::fabs(got - want), tolerance * std::fabs(want)) << a1 << " " << text;
        } else if (kind == "s") {
            // value_text puts a text between quotes, so the expected text gets them too.
            EXPECT_EQ(value_text(m, c), "\"" + text + "\"") << a1;
        } else {
            EXPECT_EQ(value_text(m, c), text == "1" ? "TRUE" : "FALSE") << a1;
        }
        ++compared;
    }
    // An empty list would pass without comparing anything, for instance when the script's list
    // could not be opened and slurp gave an empty string.
    EXPECT_GT(compared, 0);
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Both tests write into a folder of their own and run in batch mode. TearDown also runs after a
// fatal assertion, so the mode is reset and the folder removed then too.
class XlsxPeer : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_folder("peer");
        error_state.batch_mode = 1;
    }
    void TearDown() override {
        error_state.batch_mode = 0;
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

// Writes the workbook and, beside it, the list that compare_values parses, so the expected values
// come from Python and not from the reader. Booleans are tested first because a Python bool is
// also an int: True would otherwise be listed as the number 1.0. The %r form of a float reads back
// to the same double, which allows an exact comparison.
const char* kOpenpyxlScript = R"PY(
import sys
import openpyxl
from openpyxl.workbook.defined_name import DefinedName
out = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Inputs"
vals = [0.1, 1/3, 1e-300, -2.5, 1234567890123456, 7, "Größe = x's", True, False, 2**31, 5e-324]
lines = []
for i, v in enumerate(vals):
    ws.cell(row=i + 1, column=1, value=v)
    ref = "A%d" % (i + 1)
    if isinstance(v, bool):
        lines.append("Inputs\t%s\tb\t%d" % (ref, v))
    elif isinstance(v, str):
        lines.append("Inputs\t%s\ts\t%s" % (ref, v))
    else:
        lines.append("Inputs\t%s\tn\t%r" % (ref, float(v)))
ws2 = wb.create_sheet("Calc Sheet")
ws2["A1"] = "=Inputs!A1*2"
ws2["A2"] = "=SUM(Inputs!A1:A4)"
ws2["B1"] = "=A1*3"
ws2.formula_attributes["B1"] = {"t": "shared", "ref": "B1:B4", "si": "0"}
for r in (2, 3):
    c = ws2.cell(row=r, column=2)
    c._value = "="
    c.data_type = "f"
    ws2.formula_attributes[c.coordinate] = {"t": "shared", "si": "0"}
ws2["C1"] = "=A1:A2*2"
ws2.formula_attributes["C1"] = {"t": "array", "ref": "C1:C2"}
ws2["D1"] = '=IF(Rate>0,"a=b","c")'
ws2["D2"] = "=Local*2"
ws2["D3"] = "=Rate*2"
wb.defined_names.append(DefinedName("Rate", attr_text="Inputs!$A$1"))
wb.defined_names.append(DefinedName("Local", localSheetId=1, attr_text="'Calc Sheet'!$A$1"))
wb.save(out)
with open(out + ".txt", "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
)PY";

TEST_F(XlsxPeer, AWorkbookWrittenByOpenpyxlReadsBackAsWritten) {
    std::string script = dir_ + "/write.py";
    std::ofstream(script) << kOpenpyxlScript;
    std::string book = dir_ + "/openpyxl.xlsx";
    // Python and openpyxl are required: without them this test fails, where the Calc test skips.
    ASSERT_TRUE(run_command("/usr/bin/python3 " + script + " " + book));
    WorkbookModel m;
    read_book(m, book);
    // Tolerance 0: even 5e-324, the smallest positive double, has to come back exactly.
    compare_values(m, slurp(book + ".txt"), 0.0);
    // Formulas against the token sequences worked out by hand.
    const std::pair<const char*, const char*> formulas[] = {
        {"A1", "=[0]A1 2 *"},
        {"A2", "=[0]A1:A4 f4/1"},
        {"B1", "=A1 3 *"}, {"B2", "=A2 3 *"}, {"B3", "=A3 3 *"},
        {"C1", "=A1:A2 2 *"}, {"C2", "=exp(C1)"},
        {"D1", "=name1 0 > attr2 \"a=b\" attr8 \"c\" attr8 f1/3"},
        {"D2", "=name2 2 *"},
        {"D3", "=name1 2 *"},
    };
    // Formulas are compared as postfix tokens, and the space in the sheet name has become an
    // underscore. B2 and B3 carry no text of their own: they take the shared formula of B1 with A1
    // moved down by one and two rows.
    for (auto [a1, want] : formulas) EXPECT_EQ(cell_text(m, "Calc_Sheet", a1), want) << a1;
    // B4 lies inside the shared range B1:B4, but the script writes no cell there, so the range
    // alone must not create one.
    EXPECT_EQ(cell_text(m, "Calc_Sheet", "B4"), "");
    ASSERT_EQ(m.definitions.size(), 2u);
    // A name local to a sheet gets the sheet's identifier in front.
    EXPECT_EQ(m.definitions[1]->name(), "Calc_Sheet_Local");
}

// A flat OpenDocument spreadsheet that Calc converts; values, texts, formulas and a named range.
const char* kFods = R"FODS(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet>
<table:table table:name="Data">
<table:table-row><table:table-cell office:value-type="float" office:value="0.1"/><table:table-cell table:formula="of:=[.A1]*2"/><table:table-cell office:value-type="string"><text:p>naïve x=y</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="0.3333333333333333"/><table:table-cell table:formula="of:=SUM([.A1:.A3])"/><table:table-cell table:formula="of:=IF([.A1]&gt;0;&quot;p=q&quot;;&quot;r&quot;)"/></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="-12345.678"/><table:table-cell table:formula="of:=['Résumé'.B1]+Base"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>
</table:table>
<table:table table:name="Résumé">
<table:table-row><table:table-cell office:value-type="float" office:value="2"/><table:table-cell office:value-type="float" office:value="1e-200"/><table:table-cell table:formula="of:=[$Data.$A$1]^[.A1]"/></table:table-row>
</table:table>
<table:named-expressions><table:named-range table:name="Base" table:base-cell-address="$Data.$A$1" table:cell-range-address="$Data.$A$1"/></table:named-expressions>
</office:spreadsheet></office:body></office:document>
)FODS";

TEST_F(XlsxPeer, AWorkbookSavedByCalcReadsBackAsWritten) {
    if (!run_command("command -v soffice > /dev/null")) GTEST_SKIP() << "LibreOffice Calc is not installed";
    std::string source = dir_ + "/calc.fods";
    std::ofstream(source) << kFods;
    // HOME points into the test folder, so the profile LibreOffice creates goes there and is
    // removed by TearDown.
    ASSERT_TRUE(run_command("cd " + dir_ + " && HOME=" + dir_ + " soffice --headless --convert-to xlsx --outdir " +
                            dir_ + " " + source + " > /dev/null 2>&1"));
    WorkbookModel m;
    // Three rows of Data and one of the second sheet.
    EXPECT_EQ(read_book(m, dir_ + "/calc.xlsx"), 4);
    // The second sheet becomes R__sum__ because each accented letter is two bytes in UTF-8 and
    // each of those bytes turns into an underscore.
    const std::string expected =
        "Data\tA1\tn\t0.1\nData\tA2\tn\t0.3333333333333333\nData\tA3\tn\t-12345.678\n"
        "Data\tC1\ts\tnaïve x=y\nData\tC3\tn\t1\nR__sum__\tA1\tn\t2\nR__sum__\tB1\tn\t1e-200\n";
    // Calc writes numbers with 15 significant digits, and a boolean as the number 1.
    compare_values(m, expected, 1e-15);
    const std::pair<const char*, const char*> formulas[] = {
        {"B1", "=A1 2 *"},
        {"B2", "=A1:A3 f4/1"},
        {"C2", "=A1 0 > attr2 \"p=q\" attr8 \"r\" attr8 f1/3"},
        {"B3", "=[1]B1 name1 +"},
    };
    for (auto [a1, want] : formulas) EXPECT_EQ(cell_text(m, "Data", a1), want) << a1;
    // The number in brackets is the position of the sheet referred to: 0 is Data, as 1 in B3 above
    // is the second sheet.
    EXPECT_EQ(cell_text(m, "R__sum__", "C1"), "=[0]$A$1 A1 ^");
    // Calc marks its workbooks refMode="A1": cell names stay in A1 notation.
    EXPECT_EQ(cell_name_text(m, 1, 0, 2, true), "Data_B3");
    ASSERT_EQ(m.definitions.size(), 1u);
    EXPECT_EQ(m.definitions[0]->name(), "Base");
}

}  // namespace
}  // namespace jov
