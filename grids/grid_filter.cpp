#include "grids/grid_filter.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <algorithm>

#include "core/errors.h"
#include "grids/filter_engine.h"
#include "grids/grid_doc.h"
#include "runs/prepare.h"
#include "workspace/subdoc.h"

namespace jov {

std::string filter_expression(const std::string& text) {
    const std::size_t at = text.find(kCustomFilterMarker);
    return at == std::string::npos ? text : text.substr(at + sizeof kCustomFilterMarker - 1);
}

namespace {

// The number of a cell as a filter compares it: a text cell counts as 0.
double cell_number(const GridSheet& sh, int row, int col) {
    const std::size_t k = sh.At(row, col);
    return (sh.flags[k] & kCellText) ? 0.0 : std::bit_cast<double>(sh.values[k]);
}

// The numbers of n cells a stride apart, as cell_number gives them, into out.
void gather_numbers(const std::uint32_t* flags, const std::uint64_t* values, std::size_t stride, std::size_t n,
                    double* out) {
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t keep = std::uint64_t{0} - static_cast<std::uint64_t>((flags[k * stride] & kCellText) == 0);
        out[k] = std::bit_cast<double>(values[k * stride] & keep);  // +0 for a text cell
    }
}

// When the direct form decided all n rows (none is NaN), their states as v gives them, but for
// excluded rows, and true; otherwise false, changing nothing.
bool set_decided_states(std::int32_t* states, const double* v, std::size_t n) {
    bool undecided = false;
    for (std::size_t k = 0; k < n; ++k) undecided |= v[k] != v[k];
    if (undecided) return false;
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t state = v[k] >= 0.0 ? kRowShown : kRowHidden;
        states[k] = states[k] == kRowExcluded ? kRowExcluded : state;
    }
    return true;
}

std::string column_name(int j) { return "Col_" + std::to_string(j); }

}  // namespace

std::string filter_program_text(const GridSheet& sh, const std::string& expression) {
    std::string text;
    char line[128];
    const int first_data_row = sh.fixed_rows;
    for (int j = 1; j < sh.Cols(); ++j) {
        const double v = sh.data_rows > 0 ? cell_number(sh, first_data_row, j) : 0.0;
        std::snprintf(line, sizeof line, "value Col_%d = %.*lf;\n", j, 6, v);
        text += line;
    }
    text += "value filter = " + expression + " ? 0 : -1;\n";
    return text;
}

std::string custom_filter_check_text(int last_column, const std::string& custom_text) {
    std::string text;
    for (int j = 1; j <= last_column; ++j) text += "value " + column_name(j) + " = 0;\n";
    text += "value filter = " + custom_text + ";\n";
    return text;
}

bool check_custom_filter(const std::string& custom_text, int last_column, int& error_column,
                         DesktopSession& session) {
    error_column = 0;
    FilterEngine engine(default_run_context(), session);
    try {
        engine.Compile(custom_filter_check_text(last_column, custom_text), true);
    } catch (const JovError&) {
        // The caret goes where the compiler stopped on the line of the filter.
        error_column = std::max(0, engine.ErrorColumn() - kFilterValuePrefix);
        return false;
    }
    return true;
}

int apply_grid_filter(CGridDoc& doc, int sheet, bool clear, DesktopSession& session) {
    GridSheet& sh = doc.Sheet(sheet);
    if (clear) {
        if (sh.filter.empty()) return 0;
        sh.filter.clear();
        doc.Touch();
        return 1;
    }
    if (sh.filter.empty()) return 0;
    for (int i = 0; i < sh.data_rows; ++i) {
        std::int32_t& state = sh.row_states[static_cast<std::size_t>(sh.fixed_rows + i)];
        if (state != kRowExcluded) state = state < 0 ? -state : state;
    }
    const int cols = sh.Cols();
    FilterEngine engine(default_run_context(), session);
    try {
        engine.Compile(filter_program_text(sh, filter_expression(sh.filter)), false);
        if (!engine.Bind(cols - 1)) return 0;
        std::vector<double> values(static_cast<std::size_t>(cols), 0.0);
        std::vector<std::size_t> needed = engine.ColumnsNeeded(cols - 1);
        // Rows after the first go in blocks through the filter's direct form when it has one;
        // a row it leaves undecided (NaN), or every row without it, goes through the engine.
        constexpr std::size_t kBlock = FilterEngine::kDirectRows;
        std::vector<std::vector<double>> block(static_cast<std::size_t>(cols));
        std::vector<const double*> block_columns(static_cast<std::size_t>(cols), nullptr);
        double direct[kBlock];
        const std::size_t stride = static_cast<std::size_t>(cols);
        for (int i = 0; i < sh.data_rows;) {
            const std::size_t n = std::min<std::size_t>(kBlock, static_cast<std::size_t>(sh.data_rows - i));
            bool computed = false;
            if (i > 0) {
                // The block's cells of a column lie a row's width apart.
                const std::size_t first = sh.At(sh.fixed_rows + i, 0);
                for (std::size_t j : needed) {
                    block[j].resize(kBlock);
                    gather_numbers(sh.flags.data() + first + j, sh.values.data() + first + j, stride, n,
                                   block[j].data());
                    block_columns[j] = block[j].data();
                }
                computed = engine.EvaluateRows(block_columns, n, direct);
            }
            if (computed && set_decided_states(sh.row_states.data() + sh.fixed_rows + i, direct, n)) {
                i += static_cast<int>(n);
                continue;
            }
            const std::size_t rows = computed ? n : 1;
            for (std::size_t k = 0; k < rows; ++k, ++i) {
                const int r = sh.fixed_rows + i;
                double v = computed ? direct[k] : std::numeric_limits<double>::quiet_NaN();
                if (std::isnan(v)) {
                    for (std::size_t j : needed) values[j] = cell_number(sh, r, static_cast<int>(j));
                    v = engine.Evaluate(values);
                }
                if (i == 0) needed = engine.ColumnsNeeded(cols - 1);
                std::int32_t& state = sh.row_states[static_cast<std::size_t>(r)];
                if (state != kRowExcluded) state = v >= 0.0 ? kRowShown : kRowHidden;
            }
        }
    } catch (const JovError&) {
        // The error facility has shown it; rows decided so far keep their state.
        return 0;
    }
    doc.Touch();
    return 1;
}

}  // namespace jov
