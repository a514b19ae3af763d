/*
 * Copies a computed results table cell by cell into a new grid document of the workspace. Row 0
 * takes the captions and column 0 the project names, so the table's value [r][c] lands in cell (r
 * + 1, c + 1).
 */
#include "portfolio/ui/portfolio_results_grid.h"

#include <memory>
#include <string>

#include "grids/grid_doc.h"
#include "results/bar_portfolio_results.h"
#include "workspace/workspace.h"

namespace jov {

// The workspace takes over the new document through the move; the returned pointer only refers to
// it.
CJovSubDoc* build_portfolio_results_grid(CJovDoc& workspace, const PortfolioResults& table,
                                       std::int32_t portfolio_key) {
    auto owned = make_document<CGridDoc>(&workspace);
    auto& grid = static_cast<CGridDoc&>(workspace.AddDocument(std::move(owned)));
    grid.Setup(0, 0, "Portfolio Results", portfolio_key, portfolio_key);
    const int rows = table.projects;
    const int columns = table.columns;
    grid.AddSheet("Results", rows, 1, columns, 1);
    grid.SetCellText(0, 0, 0, "Project");
    for (int c = 0; c < columns; ++c)
        grid.SetCellText(0, 0, c + 1, table.column_names[static_cast<std::size_t>(c)]);
    for (int r = 0; r < rows; ++r) {
        const auto ur = static_cast<std::size_t>(r);
        grid.SetCellText(0, r + 1, 0, table.project_names[ur]);
        const std::vector<double>& values = table.rows[ur];
        // A project without values shows empty cells, never the missing mark as a number.
        const bool missing = !values.empty() && is_missing_value(values.front());
        // The first value decides for the whole row: a missing mark there blanks the row in every
        // column.
        for (int c = 0; c < columns; ++c) {
            if (missing) {
                grid.SetCellText(0, r + 1, c + 1, "");
                continue;
            }
            grid.SetCellNumber(0, r + 1, c + 1, values[static_cast<std::size_t>(c)], kCellRight);
        }
    }
    return &grid;
}

}  // namespace jov
