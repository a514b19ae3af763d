// The generator over models built cell by cell: which cells get statements, in which order,
// and how cells embedded where they are used are written. The expected texts are worked out
// by hand from the cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "spreadsheet/convert/convert.h"
#include "spreadsheet/convert/convert_options.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

void add16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A BIFF8 formula: cce, then the tokens.
Bytes formula(const Bytes& tokens) {
    Bytes b;
    add16(b, static_cast<unsigned>(tokens.size()));
    for (std::uint8_t t : tokens) b.push_back(t);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        for (std::uint8_t x : p) b.push_back(x);
    return b;
}
// Absolute reference to a cell, or relative when the offsets are given as such.
Bytes ref(int row, int col, bool rel_row = false, bool rel_col = false) {
    Bytes b{0x2C};
    add16(b, static_cast<unsigned>(row) & 0xFFFF);
    add16(b, (static_cast<unsigned>(col) & 0xFF) | (rel_row ? 0x8000u : 0) | (rel_col ? 0x4000u : 0));
    return b;
}
Bytes integer(unsigned v) {
    Bytes b{0x1E};
    add16(b, v);
    return b;
}
Bytes op(std::uint8_t code) { return Bytes{code}; }

class ModelBuilder {
public:
    explicit ModelBuilder(std::int32_t rows = 20) {
        m.format_level = kLevelBiff8;
        m.options.sheet_prefix = true;
        add_sheet_record(m, "S", 0, 0, 0);
        build_sheet_array(m);
        m.sheets_head->row_count = rows;
        allocate_row_buckets(m, rows);
        total = rows;
    }
    void number(int row, int col, double v) {
        std::uint8_t d[8];
        std::memcpy(d, &v, sizeof d);
        add_cell_at(m, kRecNumber, 0, row, col, 8, 0, d, 0);
    }
    // An integer as the binary format stores it in an RK cell.
    void rk(int row, int col, int v) {
        std::uint8_t d[4];
        const std::uint32_t word = (static_cast<std::uint32_t>(v) << 2) | 2u;
        std::memcpy(d, &word, sizeof d);
        add_cell_at(m, kRecRk, 0, row, col, 4, 0, d, 0);
    }
    void text_sst(int row, int col, const std::string& s) {
        strings.push_back(s);
        (void)row;
        (void)col;
    }
    void label(int row, int col, const std::string& s) {
        std::string data = "'" + s;
        data.push_back('\0');
        add_cell_at(m, kRecLabel, 0, row, col, static_cast<std::uint32_t>(data.size()), 0,
                    reinterpret_cast<const std::uint8_t*>(data.data()), 0);
    }
    void cell_formula(int row, int col, const Bytes& tokens, std::uint16_t flags = kCellEvaluate) {
        const Bytes data = formula(tokens);
        add_cell_at(m, kRecFormula, 0, row, col, static_cast<std::uint32_t>(data.size()), 12,
                    data.data(), flags);
    }
    std::string program() {
        analyse_workbook(m, total);
        WorkbookProgram g;
        generate_program_text(m, total, g, "9:05 AM; March 4, 2025");
        const std::string head = "#options +x,+i\r\n";
        const std::size_t at = g.program.find(head);
        cycle = g.cycle_cell;
        return at == std::string::npos ? g.program : g.program.substr(at + head.size());
    }

    WorkbookModel m;
    std::int32_t total = 0;
    std::vector<std::string> strings;
    std::string cycle;
};

class GeneratorTest : public ::testing::Test {
protected:
    void SetUp() override { default_convert_options(); }
    void TearDown() override { default_convert_options(); }
};

TEST_F(GeneratorTest, AValueReferredToTwiceIsNamedBeforeItsUsers) {
    ModelBuilder b;
    b.number(0, 0, 5);
    b.cell_formula(0, 1, cat({ref(0, 0), integer(2), op(0x05)}));
    b.cell_formula(0, 2, cat({ref(0, 0), integer(1), op(0x03)}));
    EXPECT_EQ(b.program(),
              "\r\nvalue S_A1 = 5;\r\nvalue S_B1 = S_A1*2;\r\nvalue S_C1 = S_A1+1;\r\n");
}

TEST_F(GeneratorTest, AValueReferredToOnceIsEmbedded) {
    ModelBuilder b;
    b.number(0, 0, 5);
    b.cell_formula(0, 1, cat({ref(0, 0), integer(2), op(0x05)}));
    EXPECT_EQ(b.program(), "\r\nvalue S_B1 = 5*2;\r\n");
    // With the option off the value gets its own statement.
    ModelBuilder named;
    convert_options.embed_constants = 0;
    named.number(0, 0, 5);
    named.cell_formula(0, 1, cat({ref(0, 0), integer(2), op(0x05)}));
    EXPECT_EQ(named.program(), "\r\nvalue S_A1 = 5;\r\nvalue S_B1 = S_A1*2;\r\n");
}

TEST_F(GeneratorTest, AnEmbeddedFormulaKeepsItsOperatorsTogether) {
    ModelBuilder b;
    b.cell_formula(0, 0, cat({integer(1), integer(2), op(0x03)}));
    b.cell_formula(0, 1, cat({ref(0, 0), integer(3), op(0x05)}));
    EXPECT_EQ(b.program(), "\r\nvalue S_B1 = (1+2)*3;\r\n");
}

TEST_F(GeneratorTest, NegativeNumbersHaveABlankBeforeThem) {
    ModelBuilder b;
    convert_options.embed_constants = 0;
    b.number(0, 0, -3);
    b.number(1, 0, 0.1);
    b.cell_formula(0, 1, cat({ref(0, 0), ref(1, 0), op(0x03)}));
    EXPECT_EQ(b.program(),
              "\r\nvalue S_A1 =  -3;\r\nvalue S_A2 = 0.1;\r\nvalue S_B1 = S_A1+S_A2;\r\n");
}

TEST_F(GeneratorTest, TextCellsReferredToTwiceBecomeStrings) {
    ModelBuilder b;
    b.label(0, 0, "He said \"no\"");
    b.cell_formula(0, 2, cat({ref(0, 0), Bytes{0x21, 130, 0}}));
    b.cell_formula(2, 2, cat({ref(0, 0), Bytes{0x21, 130, 0}}));
    EXPECT_EQ(b.program(), "\r\nstring S_A1 = \"He said \\\"no\\\"\";\r\nvalue S_C1 = @s(S_A1);"
                           "\r\nvalue S_C3 = @s(S_A1);\r\n");
    // Referred to once, it is written where it is used.
    ModelBuilder once;
    once.label(0, 0, "x");
    once.cell_formula(0, 2, cat({ref(0, 0), Bytes{0x21, 130, 0}}));
    EXPECT_EQ(once.program(), "\r\nvalue S_C1 = @s(\"x\");\r\n");
}

TEST_F(GeneratorTest, AChainLongerThanTheReleaseDepthComesOutInOrder) {
    // Forty formulas in a row, each the one before plus one, none embedded.
    ModelBuilder b(4);
    convert_options.embed_formulas = 0;
    convert_options.suppress_series = 1;
    b.m.options.no_series = true;
    b.number(0, 0, 1);
    for (int c = 1; c <= 40; ++c) b.cell_formula(0, c, cat({ref(0, c - 1), integer(1), op(0x03)}));
    const std::string p = b.program();
    std::size_t at = 0;
    for (int c = 1; c <= 40; ++c) {
        std::string col;
        for (int k = c + 1; k > 0; k = (k - 1) / 26) col.insert(col.begin(), static_cast<char>('A' + (k - 1) % 26));
        const std::size_t next = p.find("\r\nvalue S_" + col + "1 = ", at);
        ASSERT_NE(next, std::string::npos) << col << "\n" << p;
        at = next;
    }
    EXPECT_TRUE(b.cycle.empty());
}

TEST_F(GeneratorTest, CellsReferringToEachOtherAreReportedAsACycle) {
    ModelBuilder b;
    b.cell_formula(0, 0, cat({ref(0, 1), integer(1), op(0x03)}));
    b.cell_formula(0, 1, cat({ref(0, 0), integer(1), op(0x03)}));
    b.program();
    EXPECT_EQ(b.cycle, "S_A1");
}

TEST_F(GeneratorTest, ARunOfOneFormulaIsOneSeries) {
    // B1 = 10; C1:H1 = the cell to the left plus one.
    ModelBuilder b;
    b.number(0, 1, 10);
    for (int c = 2; c <= 7; ++c) b.cell_formula(0, c, cat({ref(0, 0xFF, false, true), integer(1), op(0x03)}));
    const std::string p = b.program();
    EXPECT_NE(p.find("\r\nseries S_B1_H1 = \r\n\tfrom 0 : 10,\r\n\tfrom 1 to 6 : S_B1_H1[$-1]+1;"),
              std::string::npos)
        << p;
}

// The series statement of one row, from its head on.
std::string series_of(const std::string& program, const std::string& name) {
    const std::size_t at = program.find("\r\nseries " + name + " = ");
    if (at == std::string::npos) return "(no series " + name + ")\n" + program;
    return program.substr(at, program.find(';', at) + 1 - at);
}

// Row 1: the given parts in B1.., then a run from the next column to H1 adding the cells three
// and one columns to its left, which makes the row one group.
Bytes run_adding_left() {
    return cat({ref(0, 0xFD, false, true), ref(0, 0xFF, false, true), op(0x03)});
}

TEST_F(GeneratorTest, FormulasDifferingInAnIntegerConstantShareOneSteppedExpression) {
    // B1 = $A$1*2, C1 = $A$1*3, D1 = $A$1*4; E1:H1 = B1+D1 filled right.
    ModelBuilder b;
    b.number(0, 0, 3);
    for (int c = 1; c <= 3; ++c) b.cell_formula(0, c, cat({ref(0, 0), integer(c + 1), op(0x05)}));
    for (int c = 4; c <= 7; ++c) b.cell_formula(0, c, run_adding_left());
    EXPECT_EQ(series_of(b.program(), "S_B1_H1"),
              "\r\nseries S_B1_H1 = \r\n\tfrom 0 : S_A1*([$]+2),"
              "\r\n\tfrom 3 to 6 : S_B1_H1[$-3]+S_B1_H1[$-1];");
}

TEST_F(GeneratorTest, AConstantThatBreaksTheStepStartsANewSegment) {
    // 2, 3, 2: the step from the first two gives 4 for the third, so it stands alone; a
    // decreasing constant never builds a step.
    ModelBuilder b;
    b.number(0, 0, 3);
    for (int c = 1; c <= 3; ++c) b.cell_formula(0, c, cat({ref(0, 0), integer(c == 2 ? 3 : 2), op(0x05)}));
    for (int c = 4; c <= 7; ++c) b.cell_formula(0, c, run_adding_left());
    EXPECT_EQ(series_of(b.program(), "S_B1_H1"),
              "\r\nseries S_B1_H1 = \r\n\tfrom 0 : S_A1*([$]+2),"
              "\r\n\tfrom 2 : S_A1*2,"
              "\r\n\tfrom 3 to 6 : S_B1_H1[$-3]+S_B1_H1[$-1];");
}

TEST_F(GeneratorTest, RunsDifferingInAConstantStepOncePerRun) {
    // B1:C1 = $A$1*1, D1:E1 = $A$1*2 (two runs of two), then F1:H1 = C1+E1 filled right: the
    // step's period is the first run's length, and it still gives 2 at the end of the second.
    ModelBuilder b;
    b.number(0, 0, 3);
    for (int c = 1; c <= 4; ++c) b.cell_formula(0, c, cat({ref(0, 0), integer(c <= 2 ? 1 : 2), op(0x05)}));
    for (int c = 5; c <= 7; ++c) b.cell_formula(0, c, run_adding_left());
    EXPECT_EQ(series_of(b.program(), "S_B1_H1"),
              "\r\nseries S_B1_H1 = \r\n\tfrom 0 : S_A1*(@int([$]/2)+1),"
              "\r\n\tfrom 4 to 6 : S_B1_H1[$-3]+S_B1_H1[$-1];");
    // Runs of two and three cannot share one period: 1, 1, 2, 2, 2 stands apart.
    ModelBuilder u;
    u.number(0, 0, 3);
    for (int c = 1; c <= 5; ++c) u.cell_formula(0, c, cat({ref(0, 0), integer(c <= 2 ? 1 : 2), op(0x05)}));
    for (int c = 6; c <= 7; ++c) u.cell_formula(0, c, run_adding_left());
    EXPECT_EQ(series_of(u.program(), "S_B1_H1"),
              "\r\nseries S_B1_H1 = \r\n\tfrom 0 : S_A1*1,"
              "\r\n\tfrom 2 : S_A1*2,"
              "\r\n\tfrom 5 to 6 : S_B1_H1[$-3]+S_B1_H1[$-1];");
}

TEST_F(GeneratorTest, IntegerCellsStepByPartOrStandApart) {
    struct Case {
        std::vector<int> values;
        const char* parts;
    } cases[] = {
        {{2020, 2021, 2022}, "from 0 : ([$]+2020),"},
        {{5, 5, 7}, "from 0 : (@int([$]/2)*2+5),"},
        {{10, 8, 6}, "from 0 : 10,\r\n\tfrom 1 : 8,\r\n\tfrom 2 : 6,"},
        {{4, 4, 4}, "from 0 : 4,"},
    };
    for (const Case& k : cases) {
        ModelBuilder b;
        for (int c = 1; c <= 3; ++c) b.rk(0, c, k.values[static_cast<std::size_t>(c - 1)]);
        for (int c = 4; c <= 7; ++c) b.cell_formula(0, c, run_adding_left());
        EXPECT_EQ(series_of(b.program(), "S_B1_H1"),
                  std::string("\r\nseries S_B1_H1 = \r\n\t") + k.parts +
                      "\r\n\tfrom 3 to 6 : S_B1_H1[$-3]+S_B1_H1[$-1];")
            << k.values[0];
    }
}

TEST_F(GeneratorTest, ReferencesMovingAlongAnotherSeriesBecomeOneIndexedElement) {
    // Row 1: B1 = 10, C1:K1 = the cell to the left plus 10 (a series of its own). Row 3: B3 to
    // D3 read row 1, then E3:H3 = B3+D3 makes row 3 one group.
    struct Case {
        Bytes (*part)(int c);
        const char* expression;
    } cases[] = {
        // Absolute references one column further per part: C1, D1, E1.
        {[](int c) { return cat({ref(0, c + 1), integer(1), op(0x03)}); }, "S_B1_K1[([$]+1)]+1"},
        // Relative references two columns further per part: C1, E1, G1.
        {[](int c) { return cat({ref(-2, c, true, true), integer(2), op(0x05)}); }, "S_B1_K1[$+([$]+1)]*2"},
    };
    for (const Case& k : cases) {
        ModelBuilder b;
        b.number(0, 1, 10);
        for (int c = 2; c <= 10; ++c) b.cell_formula(0, c, cat({ref(0, 0xFF, false, true), integer(10), op(0x03)}));
        for (int c = 1; c <= 3; ++c) b.cell_formula(2, c, k.part(c));
        for (int c = 4; c <= 7; ++c)
            b.cell_formula(2, c, cat({ref(0, 0xFD, true, true), ref(0, 0xFF, true, true), op(0x03)}));
        const std::string p = b.program();
        EXPECT_EQ(series_of(p, "S_B3_H3"), std::string("\r\nseries S_B3_H3 = \r\n\tfrom 0 : ") +
                                                k.expression + ",\r\n\tfrom 3 to 6 : S_B3_H3[$-3]+S_B3_H3[$-1];");
        EXPECT_LT(p.find("series S_B1_K1 = "), p.find("series S_B3_H3 = ")) << p;
    }
}

TEST_F(GeneratorTest, TheOwnColumnMovesAlongASeries) {
    // B1:F1 = COLUMN()*10 and B2:F2 = COLUMN(C1)+1, each filled right: the column is the
    // series index plus the column of index 0, not the first cell's column for all.
    ModelBuilder b;
    for (int c = 1; c <= 5; ++c) {
        b.cell_formula(0, c, cat({Bytes{0x22, 0, 9, 0}, integer(10), op(0x05)}));
        b.cell_formula(1, c, cat({ref(-1, 1, true, true), Bytes{0x22, 1, 9, 0}, integer(1), op(0x03)}));
    }
    const std::string p = b.program();
    EXPECT_EQ(series_of(p, "S_B1_F1"), "\r\nseries S_B1_F1 = from 0 to 4 : ([$]+2)*10;");
    EXPECT_EQ(series_of(p, "S_B2_F2"), "\r\nseries S_B2_F2 = from 0 to 4 : ([$]+3)+1;");
}

TEST_F(GeneratorTest, PartsWhoseRelativeAreasMoveStayApart) {
    // B1 = SUM(B3:B4)*2, C1 = SUM(C3:C4)*3: the area bytes are equal, the areas are not, so
    // one expression cannot serve both.
    ModelBuilder b;
    for (int c = 1; c <= 2; ++c) {
        b.number(2, c, c);
        b.number(3, c, c * c);
        Bytes area{0x2D};
        add16(area, 2);
        add16(area, 3);
        add16(area, 0xC000);
        add16(area, 0xC000);
        b.cell_formula(0, c, cat({area, Bytes{0x22, 1, 4, 0}, integer(c + 1), op(0x05)}));
    }
    for (int c = 3; c <= 5; ++c) b.cell_formula(0, c, cat({ref(0, 0xFE, false, true), ref(0, 0xFF, false, true), op(0x03)}));
    const std::string s = series_of(b.program(), "S_B1_F1");
    EXPECT_NE(s.find("from 0 : @sum(S_B3_B4)*2,"), std::string::npos) << s;
    EXPECT_NE(s.find("from 1 : @sum(S_C3_C4)*3,"), std::string::npos) << s;
}

TEST_F(GeneratorTest, SumOverARangeNamesTheRange) {
    ModelBuilder b;
    for (int r = 0; r < 3; ++r) b.number(r, 1, r + 1);
    Bytes area{0x2D};
    add16(area, 0);
    add16(area, 2);
    add16(area, 1);
    add16(area, 1);
    b.cell_formula(0, 2, cat({area, Bytes{0x22, 1, 4, 0}}));
    const std::string p = b.program();
    EXPECT_NE(p.find("\r\narray S_B1_B3 = {\r\n\t1;\r\n\t2;\r\n\t3};"), std::string::npos) << p;
    EXPECT_NE(p.find("\r\nvalue S_C1 = @sum(S_B1_B3);"), std::string::npos) << p;
    EXPECT_LT(p.find("array S_B1_B3"), p.find("value S_C1"));
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

TEST_F(GeneratorTest, TheDisplayProcedurePrintsEachSheetInItsColumns) {
    convert_options.display_procedure = 1;
    convert_options.embed_constants = 0;
    WorkbookModel m;
    m.format_level = kLevelBiff8;
    m.options.sheet_prefix = true;
    m.options.keep_column_widths = true;
    SheetRecord* s = add_sheet_record(m, "Inputs", 0, 0, 0);
    build_sheet_array(m);
    s->row_count = 2;
    std::memset(s->column_widths, 8, kMaxColumns);
    allocate_row_buckets(m, 2);
    double five = 5;
    std::uint8_t d[8];
    std::memcpy(d, &five, sizeof d);
    add_cell_at(m, kRecNumber, 0, 0, 4, 8, 0, d, 0);  // E1, the fifth column
    const Bytes f = formula(cat({ref(0, 4), integer(2), op(0x05)}));
    add_cell_at(m, kRecFormula, 0, 1, 0, static_cast<std::uint32_t>(f.size()), 12, f.data(), kCellEvaluate);
    analyse_workbook(m, 2);
    WorkbookProgram g;
    generate_program_text(m, 2, g, "x");
    EXPECT_NE(g.program.find("\r\nvalue Inputs_E1 = 5;\r\nvalue Inputs_A2 = Inputs_E1*2;\r\nvalue xindex = 0;\r\n"),
              std::string::npos)
        << g.program;
    const std::string dashes(26, '-');
    EXPECT_EQ(g.display, "display(\"" + dashes + " Inputs " + dashes + "\\n\");\r\n"
                         "display(\"\",\"%32s\");\r\n"
                         "display(Inputs_E1,\"%8lg\");\r\n"
                         "display(\"\\n\");\r\n"
                         "display(Inputs_A2,\"%8lg\");\r\n"
                         "display(\"\\n\");\r\n");
}

}  // namespace
}  // namespace jov
