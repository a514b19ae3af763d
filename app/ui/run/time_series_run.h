// Time Series Percentiles: the command and the percentile chart of its run, one line per
// percentile over the periods.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/run/run_command_host.h"

namespace jov {

class CDistribDoc;
class CJovDoc;

// Adds to the workspace a percentile chart of `series` (the percentile series of ascending
// `levels`, highest first, then the expected values: compute_fractiles' form), titled
// `title` (empty: the kind's default title, made unique), belonging to the model with
// `model_key`; a title is made unique among the workspace's titles. `kinds` gives each level's kind (point,
// range minimum, range maximum, as the levels); the range's two levels bound a shaded band.
// With several `groups` (the alternatives of an initial decision), `series` holds one such
// run of series per group, in order, and each series name ends in " (" + its group + ")".
// `certain_equivalent` marks series made from the certain-equivalent profiles: the last line of
// a group is then the "Certain Equivalent" line.
CDistribDoc& add_time_series_chart(CJovDoc& workspace, std::int32_t model_key, const std::string& title,
                                   const std::vector<std::vector<std::uint8_t>>& series,
                                   const std::vector<double>& levels, const std::vector<int>& kinds = {},
                                   const std::vector<std::string>& groups = {},
                                   bool certain_equivalent = false);

// The percentiles the last Time Series Percentiles command ran on, ascending, with their kinds
// (kPercentilePoint ...); the next one starts from them.
struct TimeSeriesLevels {
    std::vector<double> levels = {0.1, 0.5, 0.9};
    std::vector<int> kinds;
};

// Time Series Percentiles: the main model is prepared in its second run context (afresh when
// its compile holds fewer than two attributes, offering its recorded endpoints), the dialog
// opens on `last`, and the run's profiles become a percentile chart (and a certain-equivalent
// one for a model with a utility function), brought forward. `last` takes the percentiles
// chosen. Leaves the session without a run, the project tree and the commands up to date.
void run_time_series_percentiles(const RunCommandEnv& env, TimeSeriesLevels& last);

}  // namespace jov
