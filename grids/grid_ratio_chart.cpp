/*
 * Turns the rows of one grid sheet into the points of a new bubble document. The builder adds the
 * document to the workspace first, sets its options, title, series, attribute names and axes, and
 * only then fills in the points. Attribute names and point values walk the same columns, from the
 * first data column to the last, so both loops must keep one order. A chart that gets no point is
 * closed again; any other records the grid's key and sheet index as its source.
 */
#include "grids/grid_ratio_chart.h"

#include <cstdlib>
#include <memory>

#include "grids/grid_doc.h"
#include "portfolio/portfolio.h"
#include "results/bubble_document.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Chart options every chart of a grid starts with: series lines, palette colours and the
// legend across; plain bubble charts are coloured by project, the others show markers.
constexpr std::uint32_t kGridChartOptions = 0x1C;
constexpr std::int32_t kGridSourceFlag = 0x1;

}  // namespace

std::string grid_attribute_name(const CGridDoc& grid, int s, int column) {
    std::string joined;
    for (int r = 0; r < grid.GetFixedRows(s); ++r) joined += grid.GetCellText(s, r, column) + " ";
    // Searching from the start after each erase also shrinks longer runs, which empty heading
    // cells leave: "Net", "" and "Value" join to "Net  Value " and end as "Net Value".
    for (std::size_t at = joined.find("  "); at != std::string::npos; at = joined.find("  "))
        joined.erase(at, 1);
    if (!joined.empty()) joined.pop_back();
    return joined;
}

void fill_bubble_from_grid(const CGridDoc& grid, CBubbleDoc& chart, int series, int s,
                           bool& has_data, bool& has_categories,
                           const std::vector<std::int32_t>* colours) {
    has_data = false;
    has_categories = false;
    const GridSheet& sh = grid.Sheet(s);
    const bool id_column = (grid.doc_flags & kGridProjectIdColumn) != 0;
    for (int i = 0; i < sh.data_rows; ++i) {
        const int r = sh.fixed_rows + i;
        // Row states are indexed by document row, fixed rows included, while colours and row keys
        // go by the data row index i.
        if (sh.row_states[static_cast<std::size_t>(r)] == kRowExcluded) continue;
        std::vector<double> values;
        bool usable = true;
        for (int c = sh.fixed_cols; c < sh.Cols() && usable; ++c) {
            // An empty cell leaves the row out, and so does a text: it has no number to plot.
            if (grid.CellFlags(s, r, c) & (kCellEmpty | kCellText)) usable = false;
            else values.push_back(grid.CellValue(s, r, c));
        }
        if (!usable) continue;
        std::vector<std::int32_t> codes(15, -1);
        const std::string key = static_cast<std::size_t>(i) < grid.row_keys.size()
                                     ? grid.row_keys[static_cast<std::size_t>(i)]
                                     : std::string();
        // A key "12|3" gives codes 12 and 3; "12" alone gives 12 and 0. Without a key, code 0
        // stays -1 and code 1 may come from the project id column.
        if (!key.empty()) {
            codes[0] = std::atoi(key.c_str());
            const std::size_t bar = key.find('|');
            codes[1] = bar == std::string::npos ? 0 : std::atoi(key.c_str() + bar + 1);
        } else if (id_column && sh.Cols() > 1) {
            codes[1] = std::atoi(grid.GetCellText(s, r, 1).c_str());
        }
        codes[2] = i;
        const std::string label = grid.GetCellText(s, r, 0);
        std::int32_t colour = -1;
        std::uint32_t flags = kPointSeriesStyle;
        // The list may be shorter than the sheet: rows past its end, like those holding -1, get no
        // colour of their own.
        if (colours && static_cast<std::size_t>(i) < colours->size() && (*colours)[static_cast<std::size_t>(i)] != -1) {
            colour = (*colours)[static_cast<std::size_t>(i)];
            flags |= kBubblePointOwnColour;
        }
        chart.AddPoint(series, label, label, values, codes, flags, "", colour, -1, -1);
        has_data = true;
    }
}

CBubbleDoc* build_grid_ratio_chart(CGridDoc& grid, int s, std::uint32_t kind) {
    CJovDoc* w = grid.workspace;
    if (!w || s < 0 || s >= grid.GetSheetCount()) return nullptr;
    const bool ratio = (kind & (kBubbleRatio | kBubbleAlternativeRatio)) != 0;
    const bool no_size = (kind & (kBubbleRatio | kBubbleAlternativeRatio | kBubbleXY)) != 0;
    auto made = make_document<CBubbleDoc>(w);
    auto& chart = static_cast<CBubbleDoc&>(w->AddDocument(std::move(made)));
    chart.chart_options = kGridChartOptions | (no_size ? kBubbleMarkers : kBubbleByProject);
    if (ratio) chart.display_flags |= kGraphSeriesLines;
    chart.chart_kind = kind;
    const GridSheet& sh = grid.Sheet(s);
    std::string base;
    // The grid's title is used only when the sheet has exactly the columns the chart plots: two
    // without a bubble size, three with one.
    if (sh.data_cols == (no_size ? 2 : 3)) base = grid.title;
    else base = ratio ? "Ratio Chart" : (kind & kBubbleXY) ? "X-Y Chart" : "Bubble Chart";
    chart.title = w->GetDefaultSubDocName(&chart, base, false);
    const std::vector<std::string> names{ratio ? "Ratio Data" : (kind & kBubbleXY) ? "XY Data" : "Bubble Data"};
    chart.InitSeries(1, &names);
    chart.attribute_names.clear();
    for (int c = sh.fixed_cols; c < sh.Cols(); ++c) chart.attribute_names.push_back(grid_attribute_name(grid, s, c));
    chart.attribute_count = static_cast<std::int32_t>(chart.attribute_names.size());
    const bool across = (kind & (kBubbleRatio | kBubbleAlternativeRatio)) != 0;
    // A ratio chart passes 1, 0 and -1, an X-Y chart 0, 1 and -1, and a bubble chart 0, 2 and 1;
    // the last is -1 when no attribute gives the size.
    chart.SetAxes(across ? 1 : 0, across ? 0 : ((kind & kBubbleXY) ? 1 : 2), no_size ? -1 : 1);
    bool has_data = false;
    bool has_categories = false;
    fill_bubble_from_grid(grid, chart, 0, s, has_data, has_categories);
    // The chart is already in the workspace here, so it has to be closed there, and the reference
    // must not be used afterwards.
    if (!has_data) {
        w->CloseDocument(&chart);
        return nullptr;
    }
    chart.chart_kind |= kBubbleUpdatable;
    chart.source_flags = kGridSourceFlag;
    chart.update_source = grid.key;
    chart.second_model_key = grid.key;
    chart.source_index = s;
    chart.main_model_key = portfolio_of(*w).Key;
    return &chart;
}

}  // namespace jov
