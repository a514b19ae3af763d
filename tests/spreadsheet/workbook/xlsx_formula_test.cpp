// The .xlsx formula compiler: formula texts against the token sequences worked out by hand.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "spreadsheet/workbook/xlsx_formula.h"
#include "tests/spreadsheet/workbook/xlsx_test_support.h"

namespace jov {
namespace {

using namespace xlsx_test;

// Checks what the compiler makes of formula texts, both as readable postfix notation and as raw
// token bytes. The fixture builds a small two-sheet model with one external sheet and two defined
// names, and each test compiles against it from a formula site. Most cases go through compile(),
// which wraps the resulting tokens in a temporary formula cell and decodes them to text, so they
// depend on the decoder as well as the compiler. The shared-block and array tests inspect the
// token bytes directly, because offsets and item layout need exact checks.
class XlsxFormula : public ::testing::Test {
protected:
    void SetUp() override {
        error_state.batch_mode = 1;
        m.format_level = kLevelOpenXml;
        add_sheet_record(m, "Sheet1", 0, 0, 0);
        add_sheet_record(m, "Sheet 2", 0, 0, 0);
        // The array is built after both sheets are added, and the current sheet is then taken from
        // it. The positions matter to the expected texts: Sheet1 prints as [0], 'Sheet 2' as [1],
        // and the external sheet follows them as [2].
        build_sheet_array(m);
        m.current_sheet = m.sheet_array[0];
        m.external_display = {"[1]Prices"};
        const std::uint8_t none[1] = {0};
        append_name_definition(m, 0, 0, "Rate", 0, none, 0, 0);
        m.definition_names_read.push_back("Rate");
        // A second, sheet-local definition competes with the global Rate. From a site on Sheet1
        // both Rate and Sheet1!Rate must resolve to this one, which prints as name2. Each
        // definition is paired with a push to definition_names_read, in the same order.
        append_name_definition(m, 0, 0, "Sheet1_Rate", 0, none, 0, kDefSheetLocal);
        m.definition_names_read.push_back("Sheet1_Rate");
    }
    // The error state outlives the fixture, so the mode is put back for whichever test runs next
    // in the process.
    void TearDown() override { error_state.batch_mode = 0; }

    // The tokens of a formula at B2 of Sheet1 in the test's postfix notation.
    std::string compile(const std::string& text, bool shared = false) {
        FormulaSite site;
        site.sheet_base = 0;
        site.row = 1;
        site.column = 1;
        site.shared = shared;
        CompiledFormula f;
        int n = xlsx_compile_formula(m, site, text, f);
        if (n == kFormulaNotImplemented) return "not implemented";
        // Decode as a formula cell at B2 whose tokens are not yet offsets: RefN only in shared.
        std::vector<std::uint8_t> data(2);
        // The decoder expects the token bytes behind a 16-bit little-endian length, which fills
        // the two bytes reserved above.
        put_le16(data.data(), static_cast<std::uint16_t>(f.tokens.size()));
        data.insert(data.end(), f.tokens.begin(), f.tokens.end());
        // The cell's data shares one allocation with the node, hence the added size, the placement
        // new and the matching raw ::operator delete.
        auto* c = static_cast<CellNode*>(::operator new(sizeof(CellNode) + data.size()));
        new (c) CellNode();
        c->type = kRecFormula;
        c->data_length = static_cast<std::uint32_t>(data.size());
        std::memcpy(c->data(), data.data(), data.size());
        std::string out = formula_text(m, c, 1, 1, false);
        ::operator delete(c);
        return out;
    }
    WorkbookModel m;
};

TEST_F(XlsxFormula, TokensFollowPrecedenceAndFunctionForms) {
    // Equal operators group to the left, so 2^3^2 means (2^3)^2 = 64, and unary minus binds
    // tighter than ^. IF and CHOOSE gain attr tokens around their branches. A function text ends
    // in /n where the argument count is stored: VLOOKUP with three arguments gives f102, with four
    // f102/4.
    const std::pair<const char*, const char*> cases[] = {
        {"A1<B1+1", "A1 B1 1 + <"},
        {"A1+B1<1", "A1 B1 + 1 <"},
        {"2^3^2", "2 3 ^ 2 ^"},
        {"-A1^2", "A1 u- 2 ^"},
        {"1-2-3", "1 2 - 3 -"},
        {"1+2*3-4/2", "1 2 3 * + 4 2 / -"},
        {"(1+2)*3", "1 2 + () 3 *"},
        {"2*-3", "2 3 u- *"},
        {"A1<>B1", "A1 B1 <>"},
        {"A1>=1", "A1 1 >="},
        {"A1<=1", "A1 1 <="},
        {"A1=1", "A1 1 ="},
        {"50%*2", "50 % 2 *"},
        {"70000", "70000"},
        {"65535", "65535"},
        {"1.5", "1.5"},
        {"1E+20", "1e+20"},
        {"TRUE", "TRUE"},
        {"IF(A1,1,2)", "A1 attr2 1 attr8 2 attr8 f1/3"},
        {"CHOOSE(2,10,20)", "2 attr4:2 10 attr8 20 attr8 f100/3"},
        {"SUM(A1,,B1)", "A1 miss B1 f4/3"},
        {"SUM(A1,)", "A1 miss f4/2"},
        {"ROW()", "f8/0"},
        {"PI()", "f19"},
        {"VLOOKUP(A1,B1:C9,2)", "A1 B1:C9 2 f102"},
        {"VLOOKUP(A1,B1:C9,2,0)", "A1 B1:C9 2 0 f102/4"},
        {"ROUND(A1*2,1)", "A1 2 * 1 f27"},
        {"'Sheet 2'!A1", "[1]A1"},
        {"Sheet1!$A$1:B$3", "[0]$A$1:B$3"},
        {"[1]Prices!C3", "[2]C3"},
        {"\"a=b's\"", "\"a=b's\""},
        {"\"say \"\"hi\"\"\"", "\"say \"hi\"\""},
        {"Rate", "name2"},
        {"Sheet1!Rate", "name2"},
        {"$C$3+C3", "$C$3 C3 +"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(compile(text), want) << text;
}

TEST_F(XlsxFormula, UnsupportedFormsAreReportedNotRaised) {
    for (const char* text : {"MOD(1,2,3)", "A1&B1", "#N/A", "ABS(1,2)", "_xlfn.STDEV.S(A1)", "A1 B1",
                             "SUM(1),2", "Table1[Col]", "[1]Prices", "Nowhere!A1", "A1:A", "1:3",
                             "A1#", "1+"}) {
        EXPECT_EQ(compile(text), "not implemented") << text;
    }
    // Pins the string limit from both sides: 256 characters are refused, while substr(1) leaves
    // 255, which compile.
    std::string long_text(256, 'x');
    EXPECT_EQ(compile("\"" + long_text + "\""), "not implemented");
    EXPECT_NE(compile("\"" + long_text.substr(1) + "\""), "not implemented");
}

TEST_F(XlsxFormula, SharedBlockReferencesAreOffsetsFromTheAnchor) {
    // Anchored at B2: A1 is one row up and one column left; $A$1 stays absolute.
    FormulaSite site;
    site.sheet_base = 0;
    site.row = 1;
    site.column = 1;
    site.shared = true;
    CompiledFormula f;
    ASSERT_EQ(xlsx_compile_formula(m, site, "A1+$A$1+A$1", f), 1);
    // Three 11-byte references and two one-byte operators make 35 bytes. In postfix order A1
    // starts at 0, $A$1 at 11, the first + is at 22, A$1 starts at 23 and the last + is at 34.
    // Within a reference the row is at +1, the column at +5 and the flags at +9.
    ASSERT_EQ(f.tokens.size(), 3 * 11 + 2u);
    EXPECT_EQ(f.tokens[0], kPtgRefN);
    EXPECT_EQ(static_cast<std::int32_t>(get_le32(&f.tokens[1])), -1);
    EXPECT_EQ(static_cast<std::int32_t>(get_le32(&f.tokens[5])), -1);
    EXPECT_EQ(get_le16(&f.tokens[9]), 0xC0);
    EXPECT_EQ(f.tokens[11], kPtgRef);
    EXPECT_EQ(get_le32(&f.tokens[12]), 0u);
    EXPECT_EQ(f.tokens[23], kPtgRefN);  // A$1: the column relative, the row absolute
    EXPECT_EQ(get_le32(&f.tokens[24]), 0u);
    // Column A is 0 and the anchor column B is 1, so the offset is -1, while the row beside it
    // holds the absolute index 0.
    EXPECT_EQ(static_cast<std::int32_t>(get_le32(&f.tokens[28])), -1);
}

TEST_F(XlsxFormula, ArrayConstantsCarryTheirItems) {
    FormulaSite site;
    CompiledFormula f;
    ASSERT_EQ(xlsx_compile_formula(m, site, "{1,\"a\";TRUE,#N/A}", f), 1);
    // The token itself has a fixed part of 12 bytes; the items go to f.extra, row by row, each led
    // by a type byte.
    ASSERT_EQ(f.tokens.size(), 12u);
    EXPECT_EQ(f.tokens[0], kPtgArray);
    const std::vector<std::uint8_t> want = {
        1, 1, 0,                                  // columns - 1, rows - 1
        1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,          // 1
        2, 1, 0, 0, 'a',                          // "a"
        4, 1, 0, 0, 0, 0, 0, 0, 0,                // TRUE
        16, kErrorNa, 0, 0, 0, 0, 0, 0, 0};       // #N/A
    EXPECT_EQ(f.extra, want);
    // Rows of unequal length, here two items and then one, are refused.
    EXPECT_EQ(xlsx_compile_formula(m, site, "{1,2;3}", f), kFormulaNotImplemented);
}

TEST_F(XlsxFormula, ReferenceTextsParseOnlyInsideTheSheet) {
    std::int32_t r = 0, c = 0;
    EXPECT_TRUE(parse_a1_cell_ref("XFD1048576", true, r, c));
    EXPECT_EQ(r, 1048575);
    // Letters count in base 26 from A = 1: XFD is 24*676 + 6*26 + 4 = 16384, so the zero-based
    // column is 16383, the last one. XFE and row 1048577 below each step one past the edge.
    EXPECT_EQ(c, 16383);
    EXPECT_FALSE(parse_a1_cell_ref("XFE1", true, r, c));
    EXPECT_FALSE(parse_a1_cell_ref("A1048577", true, r, c));
    EXPECT_FALSE(parse_a1_cell_ref("A0", true, r, c));
    EXPECT_FALSE(parse_a1_cell_ref("a1", true, r, c));
    EXPECT_FALSE(parse_a1_cell_ref("ABCD1", true, r, c));
    EXPECT_FALSE(parse_a1_cell_ref("12", true, r, c));
    EXPECT_TRUE(parse_a1_cell_ref("AZA7", true, r, c));
    // AZA is 1*676 + 26*26 + 1 = 1353, so 1352 from zero; the Z in the middle checks the carry
    // between letters.
    EXPECT_EQ(c, 1352);
}

}  // namespace
}  // namespace jov
