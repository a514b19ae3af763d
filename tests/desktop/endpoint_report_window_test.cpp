// The endpoint report window over a report made by hand: its title, its headers, each cell in
// its column, nothing where a row is shorter than the headers, and no cell edited in place.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTableView>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/endpoint_report_window.h"

namespace jov {
namespace {

TEST(EndpointReportWindowTest, ShowsEachCellUnderItsHeaderAndNothingPastAShortRow) {
    EndpointReport report;
    report.title = "Endpoint Database";
    report.header = {"Endpoint", "Rain", "Probability", "Objective_Function"};
    report.rows = {
        {"0", "wet", "0.3", "7.5"},
        {"1", "", "0.7", "-2"},
        {"2", "dry"},                        // shorter than the headers
        {"3", "dry", "1", "4", "surplus"},  // a cell past the last header is not shown
    };
    const auto window = std::make_unique<EndpointReportWindow>(report);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Endpoint Database"));
    QAbstractItemModel& table = *window->Table()->model();
    QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(table.rowCount(), 4);
    ASSERT_EQ(table.columnCount(), 4);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(table.headerData(c, Qt::Horizontal).toString().toStdString(), report.header[c]);

    const struct {
        int row;
        int column;
        const char* shown;  // null: no cell
    } cells[] = {
        {0, 0, "0"}, {0, 1, "wet"}, {0, 3, "7.5"}, {1, 1, ""},       {1, 3, "-2"},
        {2, 1, "dry"}, {2, 2, nullptr}, {2, 3, nullptr}, {3, 3, "4"},
    };
    for (const auto& cell : cells) {
        SCOPED_TRACE(cell.row * 10 + cell.column);
        const QVariant shown = table.index(cell.row, cell.column).data();
        if (cell.shown == nullptr) {
            EXPECT_FALSE(shown.isValid());
        } else {
            EXPECT_EQ(shown.toString().toStdString(), cell.shown);
        }
        EXPECT_FALSE(table.flags(table.index(cell.row, cell.column)) & Qt::ItemIsEditable);
    }
}

}  // namespace
}  // namespace jov
