// The row filter: conditions over the columns decide row by row, compared with the same
// conditions written as plain C++ over the same numbers; the dialog's form of a filter text is
// built and read back as the worked examples give it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "grids/filter_conditions.h"
#include "grids/filter_engine.h"
#include "grids/grid_filter.h"
#include "tests/grids/grid_fixture.h"
#include "tests/grids/run_parts.h"
#include "workspace/desktop_session.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class GridFilterTest : public GridFixture {
protected:
    static void SetUpTestSuite() { fixture::install_filter_run_parts(); }
    // The filter programs run as this session's run.
    DesktopSession session_{workspace_place()};
    // One heading row, one heading column; data columns 1 to 3 hold a, b and an event state.
    CGridDoc& Numbers() {
        CGridDoc& g = NewGrid();
        g.AddSheet("Data", static_cast<int>(kRows.size()), 1, 3, 1);
        for (std::size_t i = 0; i < kRows.size(); ++i) {
            const int r = 1 + static_cast<int>(i);
            g.SetCellNumber(0, r, 0, static_cast<double>(i), kCellInteger);
            g.SetCellNumber(0, r, 1, kRows[i][0], 0);
            g.SetCellNumber(0, r, 2, kRows[i][1], 0);
            g.SetCellNumber(0, r, 3, kRows[i][2], kCellInteger | kCellColumnLabel);
        }
        return g;
    }
    std::vector<std::int32_t> States(const CGridDoc& g) {
        return {g.Sheet(0).row_states.begin() + 1, g.Sheet(0).row_states.end()};
    }
    const std::vector<std::array<double, 3>> kRows = {
        {1, 10, 0}, {5, -2, 1}, {7.5, 0, 2}, {-3, 4, 1}, {0, 0, 0}, {2, 2.5, 2}};
};

TEST_F(GridFilterTest, RowsShownAreThoseThePlainConditionKeeps) {
    using Row = std::array<double, 3>;
    const struct {
        const char* text;
        std::function<bool(const Row&)> keeps;
    } cases[] = {
        {"Col_1 >= 2", [](const Row& r) { return r[0] >= 2; }},
        {"(Col_1 > 0 && Col_1 < 6) || Col_3 == 2", [](const Row& r) { return (r[0] > 0 && r[0] < 6) || r[2] == 2; }},
        {"**CUSTOM**Col_1 * 2 - Col_2 > 0", [](const Row& r) { return r[0] * 2 - r[1] > 0; }},
        {"!(Col_2 == 0)", [](const Row& r) { return !(r[1] == 0); }},
        {"Col_1 + Col_2 * 2 ^ 2 >= 10", [](const Row& r) { return r[0] + r[1] * 4 >= 10; }},
        {"Col_1 - -1 > 1", [](const Row& r) { return r[0] + 1 > 1; }},
        // A choice is written in parentheses: the filter's program adds its own choice after
        // the condition.
        {"(Col_3 == 1 ? Col_1 > 0 : Col_2 > 0)", [](const Row& r) { return r[2] == 1 ? r[0] > 0 : r[1] > 0; }},
        // The language's ^ groups from the left: (2 ^ 3) ^ 2.
        {"2 ^ 3 ^ 2 == 64 && Col_1 != 0", [](const Row& r) { return r[0] != 0; }},
        {"Col_1", [](const Row& r) { return r[0] != 0; }},
        // The language's own functions take part.
        {"abs(Col_1) > 1", [](const Row& r) { return std::fabs(r[0]) > 1; }},
        {"**CUSTOM**max(Col_1, Col_2) >= 5", [](const Row& r) { return std::max(r[0], r[1]) >= 5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CGridDoc& g = Numbers();
        g.Sheet(0).filter = c.text;
        EXPECT_EQ(apply_grid_filter(g, 0, false, session_), 1);
        std::vector<std::int32_t> expected;
        for (const Row& r : kRows) expected.push_back(c.keeps(r) ? kRowShown : kRowHidden);
        EXPECT_EQ(States(g), expected);
    }
}

// The fast paths (a plain condition computed straight from the compiled code; only the columns
// the filter reads and whose number changed given to the program) show the same rows as every
// column assigned as a command would, and all as the plain condition, on rows whose numbers
// repeat or change one column at a time.
TEST_F(GridFilterTest, FastPathShowsTheRowsOfTheGeneralPath) {
    using Row = std::array<double, 3>;
    std::vector<Row> rows;
    for (int i = 0; i < 400; ++i)
        rows.push_back({static_cast<double>((i * 7) % 5) - 2, (i / 3) % 4 * 0.5, static_cast<double>((i / 2) % 3)});
    const struct {
        const char* text;
        std::function<bool(const Row&)> keeps;
    } cases[] = {
        {"Col_1 >= 0 && Col_3 == 1", [](const Row& r) { return r[0] >= 0 && r[2] == 1; }},
        {"Col_2 * Col_1 > 0.5 || Col_3 != 2", [](const Row& r) { return r[1] * r[0] > 0.5 || r[2] != 2; }},
        {"(Col_3 == 0 ? Col_2 > 0 : Col_1 < 0)", [](const Row& r) { return r[2] == 0 ? r[1] > 0 : r[0] < 0; }},
        {"abs(Col_1) == 2", [](const Row& r) { return std::fabs(r[0]) == 2; }},
        {"1 > 0", [](const Row&) { return true; }},
        {"-Col_1 / 2 + 1 <= Col_2 - 0.25 || !(Col_3 != 1)", [](const Row& r) { return -r[0] / 2 + 1 <= r[1] - 0.25 || !(r[2] != 1); }},
        // The right side is never computed where the left decides: no division by zero.
        {"Col_2 != 0 && 1 / Col_2 > 1", [](const Row& r) { return r[1] != 0 && 1 / r[1] > 1; }},
        {"(Col_2 == 0 ? 1 : 3 / Col_2) >= 2 || Col_1 == -2", [](const Row& r) { return (r[1] == 0 ? 1 : 3 / r[1]) >= 2 || r[0] == -2; }},
        {"(Col_1 > 0 ? Col_2 : Col_3) * Col_1 >= 1 && Col_2 < 1.5", [](const Row& r) { return (r[0] > 0 ? r[1] : r[2]) * r[0] >= 1 && r[1] < 1.5; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::vector<std::int32_t>> shown;
        for (const auto& [values, direct] : {std::pair{true, true}, {true, false}, {false, false}}) {
            grid_filter_fast_paths.row_values = values;
            grid_filter_fast_paths.direct_rows = direct;
            CGridDoc& g = NewGrid();
            g.AddSheet("Data", static_cast<int>(rows.size()), 1, 3, 1);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const int r = 1 + static_cast<int>(i);
                g.SetCellNumber(0, r, 0, static_cast<double>(i), kCellInteger);
                for (int j = 0; j < 3; ++j) g.SetCellNumber(0, r, 1 + j, rows[i][static_cast<std::size_t>(j)], 0);
            }
            g.Sheet(0).filter = c.text;
            EXPECT_EQ(apply_grid_filter(g, 0, false, session_), 1);
            shown.push_back(States(g));
        }
        grid_filter_fast_paths = GridFilterFastPaths{};
        std::vector<std::int32_t> expected;
        for (const Row& r : rows) expected.push_back(c.keeps(r) ? kRowShown : kRowHidden);
        for (const auto& states : shown) EXPECT_EQ(states, expected);
    }
}

// The same over rows of whole blocks of the direct form and a last part block: text cells (read
// as 0), hidden and excluded rows, numbers whose arithmetic is not finite (the engine decides
// those rows), and an evaluation error within a block, which keeps the rows decided before it.
TEST_F(GridFilterTest, FastPathOverBlocksShowsTheRowsOfTheGeneralPath) {
    constexpr int kCount = 3 * static_cast<int>(FilterEngine::kDirectRows) - 70;
    using Row = std::array<double, 3>;
    std::vector<Row> rows;
    for (int i = 0; i < kCount; ++i)
        rows.push_back({static_cast<double>((i * 7) % 5) - 2, (i / 3) % 4 * 0.5, static_cast<double>((i / 2) % 3)});
    // Numbers the direct form leaves to the engine.
    rows[200][2] = std::numeric_limits<double>::infinity();
    rows[450][1] = -std::numeric_limits<double>::infinity();
    rows[300][0] = 1e200;  // its square overflows: an evaluation error
    auto text = [](int i, int j) { return j < 2 && (i * (j + 3)) % 11 == 4; };
    auto number = [&](int i, int j) { return text(i, j) ? 0.0 : rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]; };
    auto state_before = [](int i) { return i % 13 == 5 ? kRowExcluded : i % 7 == 2 ? kRowHidden : kRowShown; };
    const struct {
        const char* text;
        std::function<bool(const Row&)> keeps;
        int error_row;  // the row whose evaluation fails, or -1
    } cases[] = {
        {"Col_1 >= 0 && Col_3 == 1", [](const Row& r) { return r[0] >= 0 && r[2] == 1; }, -1},
        // Row 300, within the second block, stops the filter.
        {"Col_1 * Col_1 > 1 || Col_2 * 2 < -1", [](const Row& r) { return r[0] * r[0] > 1 || r[1] * 2 < -1; }, 300},
        {"(Col_3 == 0 ? Col_2 > 0 : Col_1 < 0) || !(Col_1 + Col_2 != 0)",
         [](const Row& r) { return (r[2] == 0 ? r[1] > 0 : r[0] < 0) || !(r[0] + r[1] != 0); }, -1},
        {"Col_2 == 0 || Col_1 / Col_2 >= 1", [](const Row& r) { return r[1] == 0 || r[0] / r[1] >= 1; }, -1},
        // Numbers as operands of a block's steps.
        {"(Col_3 == 1 ? 2 : -1) * Col_1 >= 1", [](const Row& r) { return (r[2] == 1 ? 2 : -1) * r[0] >= 1; }, -1},
        {"(Col_1 > 0 ? 1 : Col_2) > 0.5 && 1", [](const Row& r) { return (r[0] > 0 ? 1 : r[1]) > 0.5; }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Row> read = rows;
        for (int i = 0; i < kCount; ++i)
            for (int j = 0; j < 3; ++j) read[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = number(i, j);
        int error_row = c.error_row;
        std::vector<std::int32_t> expected;
        for (int i = 0; i < kCount; ++i) {
            const std::int32_t before = state_before(i);
            if (before == kRowExcluded)
                expected.push_back(kRowExcluded);
            else if (error_row >= 0 && i >= error_row)
                expected.push_back(-before);  // shown again (made positive), never decided
            else
                expected.push_back(c.keeps(read[static_cast<std::size_t>(i)]) ? kRowShown : kRowHidden);
        }
        for (const auto& [values, direct] : {std::pair{true, true}, {true, false}, {false, false}}) {
            SCOPED_TRACE(::testing::Message() << "row values " << values << ", direct rows " << direct);
            grid_filter_fast_paths.row_values = values;
            grid_filter_fast_paths.direct_rows = direct;
            CGridDoc& g = NewGrid();
            g.AddSheet("Data", kCount, 1, 3, 1);
            for (int i = 0; i < kCount; ++i) {
                const int r = 1 + i;
                g.SetCellNumber(0, r, 0, static_cast<double>(i), kCellInteger);
                for (int j = 0; j < 3; ++j) {
                    if (text(i, j))
                        g.SetCellText(0, r, 1 + j, "t" + std::to_string(i));
                    else
                        g.SetCellNumber(0, r, 1 + j, rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], 0);
                }
                g.Sheet(0).row_states[static_cast<std::size_t>(r)] = state_before(i);
            }
            g.Sheet(0).filter = c.text;
            EXPECT_EQ(apply_grid_filter(g, 0, false, session_), error_row < 0 ? 1 : 0);
            EXPECT_EQ(States(g), expected);
        }
        grid_filter_fast_paths = GridFilterFastPaths{};
    }
}

// The program a filter is compiled as declares each column with the first data row's number,
// then the filter; the check program of a custom filter declares each column as 0.
TEST_F(GridFilterTest, TheFilterProgramsText) {
    CGridDoc& g = Numbers();
    EXPECT_EQ(filter_program_text(g.Sheet(0), "Col_1 >= 2"),
              "value Col_1 = 1.000000;\nvalue Col_2 = 10.000000;\nvalue Col_3 = 0.000000;\n"
              "value filter = Col_1 >= 2 ? 0 : -1;\n");
    EXPECT_EQ(custom_filter_check_text(2, "abs(Col_2) < 3"),
              "value Col_1 = 0;\nvalue Col_2 = 0;\nvalue filter = abs(Col_2) < 3;\n");
    int at = -1;
    EXPECT_TRUE(check_custom_filter("abs(Col_2) < 3", 3, at, session_));
    EXPECT_FALSE(check_custom_filter("Col_2 <", 3, at, session_));
    EXPECT_TRUE(boxes.empty());  // the check is quiet
}

TEST_F(GridFilterTest, ExcludedRowsStayAndHiddenRowsAreShownAgain) {
    CGridDoc& g = Numbers();
    g.Sheet(0).row_states[1] = kRowExcluded;  // a = 1, kept by the filter
    g.Sheet(0).row_states[2] = kRowHidden;    // a = 5, kept by the filter
    g.Sheet(0).row_states[4] = kRowExcluded;  // a = -3, not kept
    g.Sheet(0).filter = "Col_1 > 0";
    EXPECT_EQ(apply_grid_filter(g, 0, false, session_), 1);
    EXPECT_EQ(States(g), (std::vector<std::int32_t>{kRowExcluded, 0, 0, kRowExcluded, -1, 0}));
}

// A row hidden before the filter is shown again (its state made positive) before the
// condition is read.
TEST_F(GridFilterTest, ConditionsThatCannotBeReadChangeNothingButHiddenRows) {
    for (const char* text : {"Col_1 >", "Col_9 > 1", "Col_0 > 1", "value x = 1", "Col_1 > 1; Col_2", "#include x",
                             "((Col_1 > 1)"}) {
        SCOPED_TRACE(text);
        CGridDoc& g = Numbers();
        g.Sheet(0).row_states[3] = kRowHidden;
        g.Sheet(0).row_states[5] = kRowExcluded;
        g.Sheet(0).filter = text;
        EXPECT_EQ(apply_grid_filter(g, 0, false, session_), 0);
        EXPECT_EQ(States(g), (std::vector<std::int32_t>{0, 0, 1, 0, kRowExcluded, 0}));
    }
    // One box each, and two for a name the program does not declare: the compiler asks whether
    // to go on prompting, then reports the error.
    EXPECT_EQ(boxes.size(), 9u) << ::testing::PrintToString(boxes);
    // A number compared with a text is read by the language without complaint; no row passes.
    CGridDoc& g = Numbers();
    g.Sheet(0).filter = "Col_1 > \"a\"";
    EXPECT_EQ(apply_grid_filter(g, 0, false, session_), 1);
    EXPECT_EQ(boxes.size(), 9u);
    EXPECT_EQ(States(g), (std::vector<std::int32_t>(6, kRowHidden)));
}

TEST_F(GridFilterTest, AnEvaluationErrorStopsAtItsRow) {
    CGridDoc& g = Numbers();
    g.Sheet(0).filter = "1 / Col_2 > 0";  // data row 2 (b = 0) divides by zero
    EXPECT_EQ(apply_grid_filter(g, 0, false, session_), 0);
    // Rows 0 to 1 were decided, row 2 stopped the filter, the rest stay shown.
    EXPECT_EQ(States(g), (std::vector<std::int32_t>{0, -1, 0, 0, 0, 0}));
}

TEST_F(GridFilterTest, ClearingRemovesOnlyAnExistingFilter) {
    CGridDoc& g = Numbers();
    g.Sheet(0).row_states[2] = kRowHidden;
    EXPECT_EQ(apply_grid_filter(g, 0, true, session_), 0);
    EXPECT_EQ(apply_grid_filter(g, 0, false, session_), 0);
    EXPECT_EQ(g.Sheet(0).row_states[2], kRowHidden);
    g.Sheet(0).filter = "Col_1 > 0";
    EXPECT_EQ(apply_grid_filter(g, 0, true, session_), 1);
    EXPECT_EQ(g.Sheet(0).filter, "");
    EXPECT_EQ(g.Sheet(0).row_states[2], kRowHidden);
}

// ---- The dialog's form ----

const std::vector<bool> kEvents = {false, false, false, false, false, true, false};

TEST(FilterConditionsTest, BuildsTheWorkedExamples) {
    FilterForm one;
    one.conditions[0] = {3, {}, "5", "", 1};
    EXPECT_EQ(build_filter_expression(one, kEvents), "(Col_3 >= 5)");
    FilterForm two;
    two.any = true;
    two.conditions[0] = {3, {}, "1", "", 0};
    two.conditions[2] = {5, {0, 2}, "", "", 2};
    EXPECT_EQ(build_filter_expression(two, kEvents), "((Col_3 > 1) || (Col_5 == 0 || Col_5 == 2))");
    FilterForm range;
    range.conditions[1] = {2, {}, "5", "10", 1};
    range.conditions[3] = {4, {}, "", "7", 0};
    EXPECT_EQ(build_filter_expression(range, kEvents), "((Col_2 >= 5 && Col_2 <= 10) && (Col_4 < 7))");
    EXPECT_EQ(build_filter_expression(FilterForm{}, kEvents), "");
    FilterForm custom;
    custom.custom = true;
    custom.custom_text = "Col_1 > 2";
    EXPECT_EQ(filter_text_of(custom, kEvents), "**CUSTOM**Col_1 > 2");
    custom.custom_text.clear();
    EXPECT_EQ(filter_text_of(custom, kEvents), "");
}

TEST(FilterConditionsTest, ReadsBuiltTextsBackAndOthersAsCustom) {
    FilterForm form;
    read_filter_text("((Col_3 > 1) || (Col_5 == 0 || Col_5 == 2))", kEvents, form);
    EXPECT_FALSE(form.custom);
    EXPECT_TRUE(form.any);
    EXPECT_EQ(form.conditions[0].column, 3);
    EXPECT_EQ(form.conditions[0].minimum, "1");
    EXPECT_EQ(form.conditions[0].inclusive, 0);
    EXPECT_EQ(form.conditions[1].column, 5);
    EXPECT_EQ(form.conditions[1].states, (std::vector<int>{0, 2}));
    EXPECT_EQ(build_filter_expression(form, kEvents), "((Col_3 > 1) || (Col_5 == 0 || Col_5 == 2))");

    read_filter_text("(Col_2 >= 5.25 && Col_2 <= 10)", kEvents, form);
    EXPECT_FALSE(form.custom);
    EXPECT_EQ(form.conditions[0].minimum, "5.25");
    EXPECT_EQ(form.conditions[0].maximum, "10");
    EXPECT_EQ(form.conditions[0].inclusive, 1);

    const char* customs[] = {
        "((Col_1 > 1) && (Col_2 > 1) || (Col_3 > 1))",                       // && and || outside
        "(Col_1 > 1 && Col_2 > 1 && Col_3 > 1 && Col_4 > 1 && Col_6 > 1 && Col_5 == 1)",  // six columns
        "(Col_1 > 1 && Col_1 <= 4)",                                          // strict and inclusive
        "(Col_1 == 2)",                                                       // == on a number column
        "(Col_5 > 1)",                                                        // range on an event
        "Col_1 + 1 > 2",
    };
    for (const char* text : customs) {
        SCOPED_TRACE(text);
        read_filter_text(text, kEvents, form);
        EXPECT_TRUE(form.custom);
        EXPECT_EQ(form.custom_text, text);
        for (const FilterCondition& c : form.conditions) EXPECT_EQ(c.column, 0);
    }
    read_filter_text("**CUSTOM**Col_1 > 0", kEvents, form);
    EXPECT_TRUE(form.custom);
    EXPECT_EQ(form.custom_text, "Col_1 > 0");
}

TEST(FilterConditionsTest, ComplaintsNameTheFirstIncompleteCondition) {
    const std::vector<std::string> names = {"", "A (Col_1)", "B (Col_2)", "", "", "E (Col_5)", ""};
    FilterForm form;
    form.conditions[0] = {5, {}, "", "", 2};
    EXPECT_EQ(check_filter_conditions(form, kEvents, names), "No states selected for event: E (Col_5).");
    form.conditions[0] = {1, {}, "", "", 1};
    EXPECT_EQ(check_filter_conditions(form, kEvents, names),
              "A minimum or maximum must be specified for variable: A (Col_1).");
    form.conditions[0] = {2, {}, "4", "4", 1};
    EXPECT_EQ(check_filter_conditions(form, kEvents, names),
              "Minimum is greater than or equal to maximum for variable: B (Col_2).");
    form.conditions[0] = {2, {}, "3", "4", 1};
    EXPECT_EQ(check_filter_conditions(form, kEvents, names), "");
}

}  // namespace
}  // namespace jov
