// The report grid's row order: the row comparison over hand-made records, group rows, grouping
// and sort columns (each expected order worked out by hand), and a grid whose header clicks
// sort its body rows by numbers or by text while the heading row stays on top.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "framework/report_ctrl.h"
#include "framework/report_row_order.h"

namespace jov {
namespace {

using fw::ReportOrderColumn;
using fw::ReportRow;
using fw::ReportRowOrder;

// Records of whole numbers per column (no value: no item); group captions are the tens.
class Table : public fw::ReportRecords {
public:
    explicit Table(std::vector<std::vector<std::optional<int>>> cells) : cells_(std::move(cells)) {}
    bool HasItem(int record, int column) const override {
        return cells_[static_cast<std::size_t>(record)][static_cast<std::size_t>(column)].has_value();
    }
    int CompareItems(int a, int b, int column) const override {
        const int x = Value(a, column);
        const int y = Value(b, column);
        return x < y ? -7 : x > y ? 7 : 0;
    }
    int CompareGroupCaptions(int a, int b, int column) const override {
        const int x = Value(a, column) / 10;
        const int y = Value(b, column) / 10;
        return x < y ? -3 : x > y ? 3 : 0;
    }
    int Size() const { return static_cast<int>(cells_.size()); }

private:
    int Value(int record, int column) const {
        return *cells_[static_cast<std::size_t>(record)][static_cast<std::size_t>(column)];
    }
    std::vector<std::vector<std::optional<int>>> cells_;
};

// The records in the order the comparison gives.
std::vector<int> ordered(const Table& table, const ReportRowOrder& order) {
    std::vector<ReportRow> rows;
    for (int r = 0; r < table.Size(); ++r) rows.push_back({r, {}});
    std::vector<const ReportRow*> shown;
    for (const ReportRow& row : rows) shown.push_back(&row);
    std::sort(shown.begin(), shown.end(), [&](const ReportRow* a, const ReportRow* b) {
        return fw::compare_report_rows(*a, *b, order, table) < 0;
    });
    std::vector<int> out;
    for (const ReportRow* row : shown) out.push_back(row->record);
    return out;
}

TEST(ReportRowOrderTest, RecordsAndGroupRows) {
    const Table table({{{5}}, {{3}}, {{4}}});
    const ReportRowOrder order{{}, {{0, false, true}}};
    const ReportRow r0{0, {}};
    const ReportRow r1{1, {}};
    const ReportRow r2{2, {}};
    EXPECT_EQ(fw::compare_report_rows(r1, ReportRow{1, {}}, order, table), 0);
    EXPECT_EQ(fw::compare_report_rows(r0, r1, order, table), 1);
    EXPECT_EQ(fw::compare_report_rows(r1, r0, order, table), -1);
    // A group row compares like its first row: {0, 2} goes after {1} (5 > 3), {2} before {0}.
    const ReportRow g02{-1, {&r0, &r2}};
    const ReportRow g1{-1, {&r1}};
    const ReportRow g2{-1, {&r2}};
    EXPECT_EQ(fw::compare_report_rows(g02, g1, order, table), 1);
    EXPECT_EQ(fw::compare_report_rows(g2, g02, order, table), -1);
    // A group row against a record's row, or an empty group, compares as 0.
    EXPECT_EQ(fw::compare_report_rows(g1, r0, order, table), 0);
    EXPECT_EQ(fw::compare_report_rows(r0, g1, order, table), 0);
    EXPECT_EQ(fw::compare_report_rows(ReportRow{-1, {}}, g1, order, table), 0);
}

TEST(ReportRowOrderTest, SortAndGroupingColumnsInTurnThenTheRecordOrder) {
    // Column 0: 3 1 3 2; column 1: 15 27 12 21; column 2 missing in record 1.
    const Table table({{{3}, {15}, {1}}, {{1}, {27}, std::nullopt}, {{3}, {12}, {0}}, {{2}, {21}, {9}}});
    struct Case {
        const char* name;
        ReportRowOrder order;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"no order keeps the records", {}, {0, 1, 2, 3}},
        {"ascending, ties in record order", {{}, {{0, false, true}}}, {1, 3, 0, 2}},
        {"descending, ties still in record order", {{}, {{0, true, true}}}, {0, 2, 3, 1}},
        {"second column breaks the ties", {{}, {{0, false, true}, {1, false, true}}}, {1, 3, 2, 0}},
        {"second column descending", {{}, {{0, true, true}, {1, true, true}}}, {0, 2, 3, 1}},
        // Group captions of column 1 are the tens: 1 2 1 2; then column 0 inside the groups.
        {"grouping first", {{{1, false, true}}, {{0, false, true}}}, {0, 2, 1, 3}},
        {"grouping descending", {{{1, true, true}}, {{0, false, true}}}, {1, 3, 0, 2}},
        {"grouping without group sort is skipped", {{{1, false, false}}, {{0, false, true}}}, {1, 3, 0, 2}},
        // Record 1 has no item in column 2: compared with it, column 2 says nothing, so it stays
        // where the record order puts it against each other record.
        {"a missing item skips the column", {{}, {{2, false, true}}}, {2, 0, 1, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(ordered(table, c.order), c.expected) << c.name;
}

// One heading row and four body rows: texts b, A, c, a and numbers 10, 2, not a number, 2.
class ReportRowSortingTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* texts[] = {"Name", "b", "A", "c", "a"};
        const double numbers[] = {0, 10, 2, std::numeric_limits<double>::quiet_NaN(), 2};
        model_.setRowCount(5);
        model_.setColumnCount(2);
        model_.setHorizontalHeaderLabels({QStringLiteral("Text"), QStringLiteral("Number")});
        for (int r = 0; r < 5; ++r) {
            model_.setItem(r, 0, new QStandardItem(QString::fromLatin1(texts[r])));
            auto* number = new QStandardItem(r == 0 ? QStringLiteral("Value") : QString::number(numbers[r]));
            if (r > 0) number->setData(numbers[r], fw::kReportNumberRole);
            model_.setItem(r, 1, number);
        }
        grid_.EnableRowSorting();
        grid_.setModel(&model_);
        grid_.SetHeaderRows(1);
        grid_.resize(400, 300);
        grid_.show();
    }
    void ClickHeader(int section) {
        QHeaderView* header = grid_.header();
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    std::vector<QString> Column0() const {
        std::vector<QString> out;
        for (int r = 0; r < 5; ++r) out.push_back(grid_.CellText(r, 0));
        return out;
    }
    static std::vector<QString> Texts(std::initializer_list<const char*> texts) {
        std::vector<QString> out;
        for (const char* t : texts) out.push_back(QString::fromLatin1(t));
        return out;
    }

    QStandardItemModel model_;
    fw::ReportCtrl grid_;
};

TEST_F(ReportRowSortingTest, HeaderClicksSortTheBodyRows) {
    EXPECT_EQ(Column0(), Texts({"Name", "b", "A", "c", "a"}));
    // Numbers ascending: the value that is not a number first, the two 2s in record order.
    ClickHeader(1);
    EXPECT_EQ(Column0(), Texts({"Name", "c", "A", "a", "b"}));
    EXPECT_EQ(grid_.header()->sortIndicatorOrder(), Qt::AscendingOrder);
    // A second click turns the direction; the tie keeps its record order.
    ClickHeader(1);
    EXPECT_EQ(Column0(), Texts({"Name", "b", "A", "a", "c"}));
    // Texts without regard to case: A and a tie and keep their record order.
    ClickHeader(0);
    EXPECT_EQ(Column0(), Texts({"Name", "A", "a", "b", "c"}));
    // The shown rows lead to their records: writing a shown row writes its record.
    EXPECT_EQ(grid_.SourceRow(0), 0);
    EXPECT_EQ(grid_.SourceRow(2), 4);
    ASSERT_TRUE(grid_.SetCellText(3, 0, QStringLiteral("z")));
    EXPECT_EQ(model_.item(1, 0)->text(), QStringLiteral("z"));
    // The sort holds when the records change: z goes last.
    EXPECT_EQ(Column0(), Texts({"Name", "A", "a", "c", "z"}));
    // No sort column: the records' order again.
    grid_.SetRowOrder({});
    EXPECT_EQ(Column0(), Texts({"Name", "z", "A", "c", "a"}));
    EXPECT_EQ(grid_.header()->sortIndicatorSection(), -1);
}

}  // namespace
}  // namespace jov
