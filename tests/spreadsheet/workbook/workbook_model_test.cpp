// The workbook model: cell names, filing of cells and runs of identical formulas, name records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "spreadsheet/workbook/workbook.h"

namespace jov {
namespace {

// Column letters worked out by hand from the bijective base-26 rule.
TEST(WorkbookModel, ColumnLettersFollowBijectiveBase26) {
    // The last two-letter column is ZZ: 26 single letters plus 26 * 26 pairs make 702 names, so
    // index 701 is ZZ and 702 starts AAA. AZA has digits 1, 26, 1, giving 676 + 676 + 1 = 1353,
    // which is index 1352 counted from zero.
    const std::pair<int, const char*> cases[] = {
        {0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"},
        {702, "AAA"}, {1352, "AZA"}, {16383, "XFD"}};
    for (auto [col, letters] : cases) EXPECT_EQ(column_letters(col), letters) << col;
}

// Two sheets stacked in one row space: "Sheet 1" owns rows 0 to 9 and "Data" rows 10 to 14, so the
// model is given 15 row buckets. Tests address a cell by its sheet's row base, then the row within
// the sheet, then the column, all counted from zero.
struct ModelFixture : ::testing::Test {
    WorkbookModel m;
    void SetUp() override {
        m.format_level = kLevelOpenXml;
        add_sheet_record(m, "Sheet 1", 0, 0, 0)->row_count = 10;
        add_sheet_record(m, "Data", 0, 0, 0)->row_count = 5;
        m.sheets_head->in_row_space = 1;
        m.sheets_head->next->in_row_space = 1;
        m.sheets_head->next->row_base = 10;
        build_sheet_array(m);
        allocate_row_buckets(m, 15);
    }
    // A formula cell with the given token bytes.
    CellNode* formula(std::int32_t base, std::int32_t row, std::int32_t col,
                      std::vector<std::uint8_t> tokens) {
        // The cell data starts with the token length as a 16-bit word, followed by the tokens. For
        // the 11 bytes of ref_left the data is 13 bytes long.
        std::vector<std::uint8_t> data(2);
        put_le16(data.data(), static_cast<std::uint16_t>(tokens.size()));
        data.insert(data.end(), tokens.begin(), tokens.end());
        return add_cell_at(m, kRecFormula, base, row, col, static_cast<std::uint32_t>(data.size()),
                           kFormulaPad, data.data(), kCellEvaluate);
    }
    static std::vector<std::uint8_t> ref_left() {
        // ptgRefN wide form: row offset 0, column offset -1, both relative.
        std::vector<std::uint8_t> t(11);
        t[0] = kPtgRefN;
        put_le32(&t[1], 0);
        put_le32(&t[5], 0xFFFFFFFFu);
        // Bit 0x40 of this flag word marks the column as relative and 0x80 the row. Because both
        // are offsets, the same bytes are right in every cell of a row, which is what lets
        // neighbours join a run.
        put_le16(&t[9], 0xC0);
        return t;
    }
};

TEST_F(ModelFixture, SheetNamesAreStoredInIdentifierForm) {
    EXPECT_STREQ(m.sheets_head->name, "Sheet_1");
    EXPECT_EQ(find_sheet_position(m, "Data"), 1);
    // Lookup compares with the stored form, so the name as written in the workbook is not found.
    EXPECT_EQ(find_sheet_position(m, "Sheet 1"), -1);
    EXPECT_EQ(find_sheet_by_base(m, 10), m.sheets_head->next);
    // Row 3 lies inside the first sheet, yet only a sheet's exact first row finds it.
    EXPECT_EQ(find_sheet_by_base(m, 3), nullptr);
    ASSERT_EQ(m.sheet_names_by_length_read.size(), 2u);
    EXPECT_EQ(m.sheet_names_by_length_read[0], "Sheet 1");
    EXPECT_EQ(m.sheet_names_by_length_ident[0], "Sheet_1");
}

TEST_F(ModelFixture, CellNamesCarryThePrefixOnlyWithSeveralSheetsOrTheOption) {
    // Column comes before base and row here: column 2 is C, and row 4 within the sheet is shown as
    // 5.
    EXPECT_EQ(cell_name_text(m, 2, 10, 4, true), "C5");
    m.several_worksheets = true;
    EXPECT_EQ(cell_name_text(m, 2, 10, 4, true), "Data_C5");
    EXPECT_EQ(cell_name_text(m, 2, 10, 4, false), "C5");
    m.several_worksheets = false;
    m.options.sheet_prefix = true;
    // With a1 at zero the sheet's cells are named by row and column numbers, still counted from
    // one. The option brings the prefix even though several_worksheets is off.
    m.sheets_head->a1 = 0;
    EXPECT_EQ(cell_name_text(m, 2, 0, 4, true), "Sheet_1_r5c3");
}

TEST_F(ModelFixture, IdenticalFormulasAlongARowBecomeOneRun) {
    CellNode* b = formula(0, 1, 1, ref_left());
    CellNode* c = formula(0, 1, 2, ref_left());
    EXPECT_EQ(b, c);
    // run_length counts the cells after the first, so B and C together give 1.
    EXPECT_EQ(b->run_length, 1);
    EXPECT_TRUE(b->flags & kCellRun);
    // Joining from the right: E then D.
    CellNode* e = formula(0, 1, 4, ref_left());
    EXPECT_NE(e, b);
    // D fills the gap: it extends B's run, and at the wide level E's run merges in.
    CellNode* d = formula(0, 1, 3, ref_left());
    EXPECT_EQ(d, b);
    EXPECT_EQ(b->run_length, 3);
    // E's own node is gone after the merge: looking up column 4 gives the node at column 1, whose
    // run of 3 covers columns 1 to 4.
    EXPECT_EQ(find_cell(m, 0, 1, 4), b);
    EXPECT_EQ(b->next_cell(), nullptr);
}

TEST_F(ModelFixture, ARunIsJoinedFromTheRightAndDifferentFormulasStaySeparate) {
    CellNode* c = formula(0, 2, 2, ref_left());
    CellNode* b = formula(0, 2, 1, ref_left());
    EXPECT_EQ(b, c);
    // Joining on the left keeps the existing node and moves its column from 2 to 1, so a node's
    // column can change after it was added.
    EXPECT_EQ(c->column, 1);
    EXPECT_EQ(c->run_length, 1);
    std::vector<std::uint8_t> other = ref_left();
    other[5] = 0xFE;  // column offset -2
    CellNode* d = formula(0, 2, 3, other);
    EXPECT_NE(d, c);
    EXPECT_EQ(c->run_length, 1);
}

TEST_F(ModelFixture, TheNoSeriesOptionKeepsIdenticalFormulasApart) {
    m.options.no_series = true;
    CellNode* b = formula(0, 1, 1, ref_left());
    CellNode* c = formula(0, 1, 2, ref_left());
    EXPECT_NE(b, c);
    EXPECT_EQ(b->run_length, 0);
}

TEST_F(ModelFixture, ACellAtATakenPositionIsInvalid) {
    formula(0, 1, 1, ref_left());
    formula(0, 1, 2, ref_left());
    std::uint8_t value[8] = {};
    // Column 1 is the run's own node, while column 2 is only covered by its length. Both count as
    // taken.
    for (int col : {1, 2}) {
        try {
            add_cell_at(m, kRecNumber, 0, 1, col, 8, 0, value, 0);
            ADD_FAILURE() << col;
        } catch (const JovError& e) {
            EXPECT_EQ(e.code(), kErrInvalidFileFormat);
        }
    }
    EXPECT_NE(add_cell_at(m, kRecNumber, 0, 1, 3, 8, 0, value, 0), nullptr);
}

TEST_F(ModelFixture, PositionsOutsideTheRowsGoToTheOverflowBucket) {
    std::uint8_t value[8] = {};
    CellNode* a = add_cell_at(m, kRecNumber, 10, 7, 0, 8, 0, value, 0);  // row 17 of 15
    CellNode* b = add_cell_at(m, kRecNumber, -1, 0, 0, 8, 0, value, 0);
    // Base 10 plus row 7 is 17, past the last row bucket, 14, so the cell goes to bucket 15.
    // Lookup still tells such cells apart by base, row and column.
    EXPECT_EQ(bucket_index(m, 10, 7), 15);
    EXPECT_EQ(find_cell(m, 10, 7, 0), a);
    EXPECT_EQ(find_cell(m, -1, 0, 0), b);
}

TEST_F(ModelFixture, NamesAreFiledByFirstRowAndFoundByTheirRangeAsCreated) {
    // The range is given as first column, first row, last column, last row: Rate covers C4 alone
    // and Block covers B4:E7.
    NameNode* n1 = add_name_node(m, "Rate", 0, 2, 3, 2, 3, 15, 0);
    NameNode* n2 = add_name_node(m, "Block", 0, 1, 3, 4, 6, 15, 1);
    NameNode* f = add_name_node(m, "Formula", -1, -1, -1, -1, -1, 15, kNameFormula);
    EXPECT_EQ(m.buckets[3].names, n2);  // first column 1 before 2
    // A name without a position, all coordinates -1, is filed in bucket 16, after the 15 rows and
    // the overflow bucket.
    EXPECT_EQ(m.buckets[16].names, f);
    EXPECT_EQ(m.name_chain, f);
    // Changing last_col from 4 to 9 must not lose the node: the search below still uses the 4 it
    // was created with.
    n2->last_col = 9;
    EXPECT_EQ(find_name_node(m, 0, 1, 3, 4, 6, 15), n2);
    // A last column of -1 still finds the name, but a wrong one, 5, does not.
    EXPECT_EQ(find_name_node(m, 0, 2, 3, -1, 3, 15), n1);
    EXPECT_EQ(find_name_node(m, 0, 2, 3, 5, 3, 15), nullptr);
    NameNode* a = find_or_add_array_name(m, 10, 0, 1, 1, 2, 15, true);
    EXPECT_STREQ(a->text, "A2_B3");
    EXPECT_TRUE(a->flags & kNameMarked);
    // The last argument allows creation. With false an existing name is returned, and a range that
    // has none raises an error instead.
    EXPECT_EQ(find_or_add_array_name(m, 10, 0, 1, 1, 2, 15, false), a);
    try {
        find_or_add_array_name(m, 10, 5, 1, 6, 2, 15, false);
        ADD_FAILURE();
    } catch (const JovError& e) {
        EXPECT_EQ(e.text(), "Array name not found");
    }
}

TEST_F(ModelFixture, DefinitionsAreFoundByPosition) {
    const std::uint8_t tokens[] = {kPtgInt, 1, 0};
    NameDefinition* d1 = append_name_definition(m, 0, 0, "One", 3, tokens, 3, 0);
    NameDefinition* d2 = append_name_definition(m, 0, 0, "Two", 3, tokens, 3, kDefSheetLocal);
    EXPECT_EQ(name_definition_at(m, 1), d1);
    EXPECT_EQ(name_definition_at(m, 2), d2);
    EXPECT_EQ(d2->name(), "Two");
    EXPECT_EQ(d2->formula()[0], kPtgInt);
    // Positions count from one, so with two definitions 0 and 3 are both out of range.
    for (int bad : {0, 3, -1}) {
        try {
            name_definition_at(m, bad);
            ADD_FAILURE() << bad;
        } catch (const JovError& e) {
            EXPECT_EQ(e.code(), kErrInvalidFileFormat);
        }
    }
    // Once names are resolved the list is closed, and a further definition is refused.
    m.names_resolved = true;
    EXPECT_THROW(append_name_definition(m, 0, 0, "Late", 3, tokens, 3, 0), JovError);
}

// Token layouts of the three levels, built by hand from the published layouts.
TEST(WorkbookTokens, ReferenceFieldsByLevel) {
    WorkbookModel m;
    m.format_level = kLevelBiff8;
    // ptgArea BIFF8: rows 2..9, columns 1 (row and column relative) .. 3 (absolute).
    std::uint8_t area8[9] = {kPtgArea};
    put_le16(area8 + 1, 2);
    put_le16(area8 + 3, 9);
    // At this level the flags share the column word: 0x8000 for a relative row, 0x4000 for a
    // relative column. Masking them off 0xC001 leaves column 1.
    put_le16(area8 + 5, 0xC001);
    put_le16(area8 + 7, 3);
    EXPECT_EQ(get_ref_op_size(m, area8), 9u);
    EXPECT_EQ(ref_row(m, area8, Corner::First), 2);
    EXPECT_EQ(ref_row(m, area8, Corner::Last), 9);
    EXPECT_EQ(ref_col(m, area8, Corner::First), 1);
    EXPECT_EQ(ref_col(m, area8, Corner::Last), 3);
    EXPECT_TRUE(ref_row_relative(m, area8, Corner::First));
    EXPECT_TRUE(ref_col_relative(m, area8, Corner::First));
    EXPECT_FALSE(ref_row_relative(m, area8, Corner::Last));
    // ptgRef3d BIFF8 as read (index first) and rewritten (index last).
    std::uint8_t r3[7] = {kPtgRef3d};
    put_le16(r3 + 1, 4);
    put_le16(r3 + 3, 7);
    put_le16(r3 + 5, 2);
    EXPECT_EQ(get_ixti(m, r3, true), 4);
    EXPECT_EQ(ref_row(m, r3, Corner::First, true), 7);
    EXPECT_EQ(ref_col(m, r3, Corner::First, true), 2);
    // The rewritten order is row, column, index, so the last word, 2, is now taken as the index.
    EXPECT_EQ(get_ixti(m, r3, false), 2);  // the same bytes read in the rewritten layout
    m.format_level = kLevelBiff5;
    // ptgRef BIFF5: row word with flags, column byte.
    std::uint8_t ref5[4] = {kPtgRef};
    // The row has 14 bits below the flags. All ones must be read as the signed offset -1, not as
    // row 16383.
    put_le16(ref5 + 1, 0x8000 | 0x3FFF);  // row relative, offset -1
    ref5[3] = 5;
    EXPECT_EQ(get_ref_op_size(m, ref5), 4u);
    EXPECT_EQ(ref_row(m, ref5, Corner::First), -1);
    EXPECT_EQ(ref_col(m, ref5, Corner::First), 5);
    m.format_level = kLevelOpenXml;
    // The wide layout holds two 32-bit rows, then each 32-bit column followed by its own flag
    // word, and the index in the last two bytes: 1 + 8 + 6 + 6 + 2 = 23.
    std::uint8_t a3[23] = {kPtgArea3d};
    put_le32(a3 + 1, 100000);
    put_le32(a3 + 5, 1048575);
    put_le32(a3 + 9, 3);
    put_le16(a3 + 13, 0x40);
    put_le32(a3 + 15, 16383);
    put_le16(a3 + 19, 0x80);
    put_le16(a3 + 21, 6);
    EXPECT_EQ(get_ref_op_size(m, a3), 23u);
    EXPECT_EQ(ref_row(m, a3, Corner::Last), 1048575);
    EXPECT_EQ(ref_col(m, a3, Corner::Last), 16383);
    EXPECT_TRUE(ref_col_relative(m, a3, Corner::First));
    EXPECT_FALSE(ref_row_relative(m, a3, Corner::First));
    EXPECT_TRUE(ref_row_relative(m, a3, Corner::Last));
    EXPECT_EQ(get_ixti(m, a3), 6);
    // A function token holds no reference, so both the size and the index lookup must throw rather
    // than read past its three bytes.
    const std::uint8_t func[3] = {kPtgFunc, 24, 0};
    try {
        get_ref_op_size(m, func);
        ADD_FAILURE();
    } catch (const JovError& e) {
        EXPECT_EQ(e.text(), "Invalid call to get_ref_op_size");
    }
    EXPECT_THROW(get_ixti(m, func), JovError);
}

TEST(WorkbookText, NumbersReadBackExactly) {
    // The text must parse back to the identical double, including the smallest denormal, 5e-324,
    // while 0.1 must still come out short, without trailing digits.
    for (double v : {0.1, 1.0 / 3.0, 1e20, 123456789.123456789, 5e-324, -2.5, 0.30000000000000004}) {
        std::string t = number_text(v);
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), v) << t;
    }
    EXPECT_EQ(number_text(0.1), "0.1");
    EXPECT_EQ(number_text(42), "42");
}

TEST(WorkbookText, IdentifierForm) {
    EXPECT_EQ(identifier_form("My Sheet"), "My_Sheet");
    // A leading digit is replaced, not prefixed, so the length stays the same and "2019" loses its
    // 2.
    EXPECT_EQ(identifier_form("2019"), "N019");
    EXPECT_EQ(identifier_form("a-b.c"), "a_b_c");
    EXPECT_EQ(identifier_form(""), "");
}

}  // namespace
}  // namespace jov
