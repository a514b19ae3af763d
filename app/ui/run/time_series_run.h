// Time Series Percentiles: the desktop's command, which asks for the periods and percentiles
// and makes the percentile charts of runs/time_series_percentiles.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/run/run_command_host.h"
#include "runs/time_series_percentiles.h"

namespace jov {

// The percentiles the last Time Series Percentiles command ran on, ascending, with their kinds
// (kPercentilePoint ...); the next one starts from them.
struct TimeSeriesLevels {
    std::vector<double> levels = kDefaultTimeSeriesPercentiles;
    std::vector<int> kinds;
};

// Time Series Percentiles: the main model is prepared in its second run context (afresh when
// its compile holds fewer than two attributes, offering its recorded endpoints), the dialog
// opens on `last`, and the run's profiles become a percentile chart (and a certain-equivalent
// one for a model with a utility function), brought forward. `last` takes the percentiles
// chosen. Leaves the session without a run, the project tree and the commands up to date.
void run_time_series_percentiles(const RunCommandEnv& env, TimeSeriesLevels& last);

}  // namespace jov
