// Bar and column charts made from a block of a report grid's current sheet: clustered (one
// series per shown row, or per column) or stacked (one bar per column stacking the rows, or
// one bar per row stacking the columns, or one bar per column stacking the column's totals of
// chosen sheets). The chart keeps copies of the values, a data table and
// the source range; it does not stay linked to the report. GUI thread only; no Qt.
#pragma once

#include <string>
#include <vector>

namespace jov {

class CBarGraphDoc;
class CGridDoc;

struct ReportChartRequest {
    bool bar = true;              // bars (horizontal); false: columns
    bool stacked = false;
    bool by_columns = false;      // clustered: clusters are the columns; stacked: one bar per row
    bool sheet_totals = false;    // stacked: one bar per column stacking the totals of `sheets`
    int sheet = 0;
    std::vector<int> sheets;      // sheet totals: the chosen sheets in the order chosen
    std::vector<int> rows;        // data rows of the sheet in the order shown, hidden ones left out
    int first_column = 0;         // document columns, inclusive
    int last_column = 0;
    int first_row = 0;            // the range as grid rows, kept with the chart
    int last_row = 0;
    std::uint32_t grid_flags = 0;
};

// The value a clustered chart takes from a cell: the stored number of a label cell, otherwise
// the number the cell's shown text starts with after every "%" is removed (divided by 100 when
// there was one). False when the cell has no stored value (empty or text).
bool clustered_cell_value(const CGridDoc& report, int sheet, int row, int column, double& value);

// Makes the chart in the report's workspace ("Chart: " and the report's title without "Data
// Report: ") and returns it; null when the range has no stored value (nothing is left behind).
CBarGraphDoc* create_report_chart(CGridDoc& report, const ReportChartRequest& request);

// A row's name (the text of document column 0) and a column's title (its heading texts joined
// by blanks, runs of blanks made one).
std::string report_row_name(const CGridDoc& report, int sheet, int data_row);
std::string report_column_title(const CGridDoc& report, int sheet, int column);

}  // namespace jov
