/*
 * Turns a block of report cells into a bar chart document that keeps a copy of each plotted number
 * in its own table. create_report_chart adds the document to the workspace first, sizes the table
 * and fills in names, then takes one of three paths: clustered, stacked sheet totals or plain
 * stacked. Clustered charts plot numbers as the grid shows them, while stacked ones pile up stored
 * numbers. The paths share a flag that records whether a cell held a number; if it is still false
 * at the end, the new document is closed again.
 */
#include "grids/grid_charts.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "grids/grid_display.h"
#include "grids/grid_doc.h"
#include "results/bar_graph_doc.h"
#include "portfolio/portfolio.h"
#include "results/bar_portfolio_results.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

constexpr std::uint32_t kChartLegendCentred = 0x40;
constexpr std::uint32_t kChartLegendOrder = 0x100;
constexpr std::uint32_t kGridChartClustered = 0x1;
constexpr std::uint32_t kGridChartStacked = 0x2;
constexpr std::uint32_t kGridChartSheetTotals = 0x4;
constexpr std::uint32_t kGridChartByColumns = 0x8;
constexpr std::uint32_t kSeriesFlags = 4;
constexpr std::uint32_t kClusteredPoint = 0xB;
constexpr std::uint32_t kStackedPoint = 0x2000A;
constexpr std::uint32_t kStackedUp = 0x200;
constexpr std::uint32_t kStackedDown = 0x100;

// The stored number of a cell; false for an empty or text cell.
bool stored_value(const CGridDoc& d, int s, int r, int c, double& v) {
    const std::uint32_t f = d.CellFlags(s, r, c);
    // On false, v keeps what the caller put there; the plain stacked chart relies on that to plot
    // 0 for an empty cell.
    if (f & (kCellEmpty | kCellText)) return false;
    v = d.CellValue(s, r, c);
    return true;
}

// Column `c` of sheet `s` summed: the sheet's totals row when the report has one, otherwise
// the stored values of the data rows its row states show. `read` is set when a stored value
// was read.
double sheet_column_total(const CGridDoc& d, int s, int c, bool& read) {
    const GridSheet& sh = d.Sheet(s);
    double v = 0.0;
    if (d.doc_flags & kGridTotalsRow) {
        // The totals row is the last data row: with 2 fixed rows and 10 data rows it is grid row
        // 11. An empty or text total counts as 0 and leaves read alone, with no fallback to
        // summing the rows.
        if (sh.data_rows > 0 && stored_value(d, s, sh.fixed_rows + sh.data_rows - 1, c, v)) {
            read = true;
            return v;
        }
        return 0.0;
    }
    double total = 0.0;
    for (int i = 0; i < sh.data_rows; ++i) {
        const int r = sh.fixed_rows + i;
        const std::int32_t state = sh.row_states[static_cast<std::size_t>(r)];
        if (state != kRowHidden && state != kRowExcluded && stored_value(d, s, r, c, v)) {
            total += v;
            read = true;
        }
    }
    return total;
}

// One stacked segment: from the running sum on its side of zero, which then grows by v.
void stack_point(CBarGraphDoc& chart, BarItem& bar, int k, double v, const std::string& label, double& up,
                 double& down) {
    // Positive and negative values pile up separately, so they don't cancel. Values 3, -2 and 4
    // give segments 0 to 3, 0 to -2 and 3 to 7, leaving up at 7 and down at -2. Both branches pass
    // the higher end first.
    if (v >= 0) {
        chart.SetBarPoint(bar, k, k, up + v, up, v, kStackedPoint | kStackedUp, k, label, -1.0, -1, -1);
        up += v;
    } else {
        chart.SetBarPoint(bar, k, k, down, down + v, v, kStackedPoint | kStackedDown, k, label, -1.0, -1, -1);
        down += v;
    }
}

}  // namespace

std::string report_row_name(const CGridDoc& d, int s, int data_row) {
    return grid_cell_display_text(d, s, d.GetFixedRows(s) + data_row, 0);
}

std::string report_column_title(const CGridDoc& d, int s, int column) {
    std::string joined;
    for (int r = 0; r < d.GetFixedRows(s); ++r) joined += d.GetCellText(s, r, column) + " ";
    // Each heading row leaves a blank behind it, so the last one goes. Headings "Net", "" and
    // "Profit" are then joined by two blanks, which the loop below makes one.
    if (!joined.empty()) joined.pop_back();
    std::string out;
    for (char c : joined)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    return out;
}

bool clustered_cell_value(const CGridDoc& d, int s, int r, int c, double& value) {
    const std::uint32_t f = d.CellFlags(s, r, c);
    if (f & (kCellEmpty | kCellText)) return false;
    // A label cell shows a name, which wouldn't parse as a number, so its stored label index is
    // used.
    if (f & (kCellRowLabel | kCellColumnLabel)) {
        value = d.CellValue(s, r, c);
        return true;
    }
    // Reading the shown text gives the chart the grid's rounding and scaling: 0.12345 in a percent
    // cell with one decimal shows as "12.3%", so 12.3 is parsed and 0.123 returned.
    std::string text = grid_cell_display_text(d, s, r, c);
    bool percent = false;
    std::string bare;
    for (char ch : text) {
        if (ch == '%') percent = true;
        else bare += ch;
    }
    value = std::strtod(bare.c_str(), nullptr);
    if (percent) value /= 100.0;
    return true;
}

CBarGraphDoc* create_report_chart(CGridDoc& report, const ReportChartRequest& q) {
    CJovDoc* w = report.workspace;
    if (!w || q.last_column < q.first_column) return nullptr;
    const int s = q.sheet;
    const int fr = report.GetFixedRows(s);
    const int ncols = q.last_column - q.first_column + 1;
    const int nrows = static_cast<int>(q.sheet_totals ? q.sheets.size() : q.rows.size());
    std::string name = report.title;
    // The search restarts at the front after each erase, since removing the 13 characters of the
    // prefix can join the text around it into another match.
    for (std::size_t at = name.find("Data Report: "); at != std::string::npos; at = name.find("Data Report: "))
        name.erase(at, 13);
    name = "Chart: " + name;

    // The document is handed to the workspace here, so chart refers to the workspace's document
    // and a chart that comes to nothing has to be closed through it.
    auto made = make_document<CBarGraphDoc>(w);
    auto& chart = static_cast<CBarGraphDoc&>(w->AddDocument(std::move(made)));
    std::uint32_t kind = kBarKindFromReport | (q.bar ? 0 : kBarKindColumns);
    if (!q.stacked && q.by_columns) kind |= kBarKindReportByColumn;
    // The third key is the portfolio definition's stamp, as portfolio charts carry it: with it
    // the chart may be marked updatable.
    chart.SetupChart(kind, kBarStateLegend | kBarStateHasBases, name, 0, 1, 0.0, -1.0,
                     report.main_model_key, report.key, portfolio_of(*w).second_key, 2, -2, false, false);
    chart.display_flags |= kChartLegendCentred | kChartLegendOrder;

    // Has to come before the loops below, which index the table's names and rows up to nrows and
    // ncols.
    chart.SetupFromTable(nullptr, nrows, ncols, 0);
    PortfolioResults& table = *chart.results;
    for (int i = 0; i < nrows; ++i) {
        if (!q.sheet_totals)
            table.project_names[static_cast<std::size_t>(i)] = report_row_name(report, s, q.rows[static_cast<std::size_t>(i)]);
        table.integers[1][static_cast<std::size_t>(i)] = i;
    }
    for (int j = 0; j < ncols; ++j)
        table.column_names[static_cast<std::size_t>(j)] = report_column_title(report, s, q.first_column + j);

    bool any = false;
    std::uint32_t flags = q.grid_flags;
    if (!q.stacked) {
        flags |= kGridChartClustered | (q.by_columns ? kGridChartByColumns : 0);
        // The loops swap roles with by_columns, but i stays the shown row and j the column, so the
        // table has the same layout either way.
        const int outer = q.by_columns ? ncols : nrows;
        const int inner = q.by_columns ? nrows : ncols;
        for (int o = 0; o < outer; ++o) {
            const std::string title = q.by_columns ? table.column_names[static_cast<std::size_t>(o)]
                                                   : table.project_names[static_cast<std::size_t>(o)];
            BarSeries& series = chart.AddSeries(o, o, -1, title, kSeriesFlags);
            int made_bars = 0;
            for (int n = 0; n < inner; ++n) {
                const int i = q.by_columns ? n : o;
                const int j = q.by_columns ? o : n;
                double v = 0;
                // Cells without a number get no bar, and made_bars numbers the bars without gaps:
                // if the middle of three cells is empty, the bars are 0 and 1, the second still
                // titled after the third cell.
                if (!clustered_cell_value(report, s, fr + q.rows[static_cast<std::size_t>(i)], q.first_column + j, v))
                    continue;
                any = true;
                const std::string bar_title = q.by_columns ? table.project_names[static_cast<std::size_t>(i)]
                                                           : table.column_names[static_cast<std::size_t>(j)];
                BarItem bar = chart.NewBar(series, 1, made_bars, made_bars, bar_title, 0, "");
                // The bar runs between zero and v: 5 gives the ends 5 and 0, -5 gives 0 and -5.
                chart.SetBarPoint(bar, 0, -1, std::max(v, 0.0), std::min(v, 0.0), v, kClusteredPoint, made_bars,
                                  bar_title, -1.0, -1, -1);
                chart.InsertBar(series, std::move(bar));
                table.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
                ++made_bars;
            }
        }
    } else if (q.sheet_totals) {
        flags |= kGridChartStacked | kGridChartSheetTotals;
        chart.sheets.assign(q.sheets.begin(), q.sheets.end());
        BarSeries& series = chart.AddSeries(0, 0, -1, "Stacked bar by sheet totals", kSeriesFlags);
        for (int p = 0; p < ncols; ++p) {
            const int j = q.first_column + p;
            BarItem bar = chart.NewBar(series, nrows, p, p, table.column_names[static_cast<std::size_t>(p)], 0, "");
            double up = 0.0;
            double down = 0.0;
            for (int k = 0; k < nrows; ++k) {
                const int sheet = q.sheets[static_cast<std::size_t>(k)];
                // A sheet without this column leaves its segment unset.
                if (j >= report.Sheet(sheet).Cols()) continue;
                // any turns true only when a stored number is read, so a total of 0 from blank
                // cells still gets a segment but can't keep the chart alive by itself.
                const double v = sheet_column_total(report, sheet, j, any);
                const std::string& label = report.Sheet(sheet).name;
                stack_point(chart, bar, k, v, label, up, down);
                table.rows[static_cast<std::size_t>(k)][static_cast<std::size_t>(p)] = v;
                if (p == 0) table.project_names[static_cast<std::size_t>(k)] = label;
            }
            chart.InsertBar(series, std::move(bar));
        }
    } else {
        flags |= kGridChartStacked;
        BarSeries& series = chart.AddSeries(0, 0, -1, "Stacked Data", kSeriesFlags);
        const int bars = q.by_columns ? nrows : ncols;
        const int points = q.by_columns ? ncols : nrows;
        for (int b = 0; b < bars; ++b) {
            const std::string title = q.by_columns ? table.project_names[static_cast<std::size_t>(b)]
                                                   : table.column_names[static_cast<std::size_t>(b)];
            BarItem bar = chart.NewBar(series, points, b, b, title, 0, "");
            double up = 0.0;
            double down = 0.0;
            for (int k = 0; k < points; ++k) {
                const int i = q.by_columns ? b : k;
                const int j = q.by_columns ? k : b;
                double v = 0.0;
                // Unlike in a clustered chart, an empty or text cell isn't skipped: v stays 0 and
                // a segment of no length takes point k, so point k means the same row or column in
                // each bar.
                if (stored_value(report, s, fr + q.rows[static_cast<std::size_t>(i)], q.first_column + j, v)) any = true;
                const std::string label = q.by_columns ? table.column_names[static_cast<std::size_t>(j)]
                                                       : table.project_names[static_cast<std::size_t>(i)];
                stack_point(chart, bar, k, v, label, up, down);
                table.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
            }
            chart.InsertBar(series, std::move(bar));
        }
        if (q.by_columns) chart.kind |= kBarKindReportByColumn;
    }
    if (!any) {
        w->CloseDocument(&chart);
        return nullptr;
    }
    chart.ResetSeriesStyles();
    chart.first_column = q.first_column;
    chart.last_column = q.last_column;
    chart.first_row = q.first_row;
    chart.last_row = q.last_row;
    // With sheet totals the source is the list in chart.sheets, not a single tab.
    if (!q.sheet_totals) chart.report_tab = s;
    chart.report_options = static_cast<std::int32_t>(flags);
    chart.CalcDataRange(nullptr, nullptr);
    return &chart;
}

}  // namespace jov
