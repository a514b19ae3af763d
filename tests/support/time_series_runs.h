// Time Series Percentiles through the running desktop program: a program made the workspace's
// main model, the command given with its dialog filled in as a user would, and the percentile
// charts the run opened; and the percentile of a period's outcomes found by a plain sort, to
// check the charts' lines against.
#pragma once

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/run/time_series_fractiles.h"
#include "core/command_ids.h"
#include "results/distribution_document.h"
#include "tests/support/sensitivity_runs.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov::fixture {

// Time Series Percentiles on the program `text`, titled `title` and made the main model, with
// its dialog filled by `fill`; false when no dialog came up.
// One chance event with four outcomes; three attributes, one per period.
inline constexpr char kCashProgram[] =
    "chance A.{a, b, c, d} = {0.15, 0.25, 0.35};\n"
    "value V1 given A = 4, 1, 3, 2;\n"
    "value V2 given A = 10, 40, 20, 30;\n"
    "value V3 given A = 300, 100, 400, 200;\n"
    "sequence(attributes = 3):\n"
    "gamble on A then get V1, V2, V3\n";

inline bool run_time_series(CJovApp& app, const std::string& title, const char* text,
                            std::function<void(CTimeSeriesFractilesDlg*)> fill) {
    use_program(app, title, text);
    bool shown = false;
    QTimer::singleShot(0, [&shown, fill = std::move(fill)] {
        auto* d = qobject_cast<CTimeSeriesFractilesDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) return;
        shown = true;
        fill(d);
    });
    app.RouteCommand(kCommandTimeSeries);
    return shown;
}

// The workspace's percentile charts, oldest first.
inline std::vector<CDistribDoc*> percentile_charts() {
    std::vector<CDistribDoc*> out;
    for (const auto& d : test_workspace()->documents())
        if (auto* c = dynamic_cast<CDistribDoc*>(d.get()); c != nullptr && c->IsPercentileChart())
            out.push_back(c);
    return out;
}

// The smallest of `values` (outcome i with probability `probabilities[i]`) whose cumulative
// probability reaches `level`, after a plain sort.
inline double sorted_percentile(const std::vector<double>& values, std::span<const double> probabilities,
                                double level) {
    std::vector<std::pair<double, double>> v;
    for (std::size_t i = 0; i < values.size(); ++i) v.push_back({values[i], probabilities[i]});
    std::sort(v.begin(), v.end());
    double sum = 0.0;
    for (const auto& [value, p] : v) {
        sum += p;
        if (sum >= level - 1e-12) return value;
    }
    return v.back().first;
}

}  // namespace jov::fixture
