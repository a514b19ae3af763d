// Time Series Percentiles without a window: the main model run once with one risk profile per
// period (one attribute per period), and the percentiles of each period's profile made into
// percentile charts of the workspace, one line per percentile over the periods. The desktop's
// command and the automation server's time-series request both run it. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jov {

class CDistribDoc;
class CJovDoc;
class CJovInputDoc;
struct CompiledModel;
struct RunContext;

// The kind of a percentile: a line of its own, or the lower or upper end of a shaded band.
enum PercentileKind { kPercentilePoint = 0, kPercentileRangeMin = 1, kPercentileRangeMax = 2 };

// What a run on a model of one attribute is told.
inline constexpr char kTimeSeriesOneAttribute[] =
    "Cannot run Time Series Percentiles because there is only one attribute. To use Time Series Percentiles, you must define an attribute for each time period.";

// The percentiles a run starts from until others are chosen.
inline const std::vector<double> kDefaultTimeSeriesPercentiles = {0.1, 0.5, 0.9};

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

// One run: the periods are the attributes first_attribute .. first_attribute + period_count - 1
// (attribute 0 is the model's overall value), the x value of the first period is
// `first_position`, the percentiles ascending with their kinds.
struct TimeSeriesRequest {
    int first_attribute = 1;
    int period_count = 0;
    int first_position = 1;
    std::vector<double> levels = kDefaultTimeSeriesPercentiles;
    std::vector<int> kinds;
    // One group of lines per alternative of the initial decision (when the model starts with one).
    bool per_alternative = false;
    // Only the expected-value (certain-equivalent) line of each group is shown.
    bool ev_ce_only = false;
};

// Runs the prepared `context` (the main model's compile) once, collecting the periods'
// profiles, and adds the percentile chart of their expected-value profiles, and for a model
// with a utility function the chart of their certain-equivalent profiles on the same scale.
// `with_status` runs the run itself (under a status display, or directly). Returns the charts
// made, the expected-value chart first. Engine errors are thrown on.
std::vector<CDistribDoc*> run_time_series_charts(RunContext& context, CJovDoc& workspace, CJovInputDoc& model,
                                                 const TimeSeriesRequest& request,
                                                 const std::function<void(const std::function<void()>&)>& with_status);

// The attribute count of a compiled model: its attributes are 1 .. count (a model without
// attributes counts its overall value as its one attribute).
int time_series_attribute_count(const CompiledModel& model);

}  // namespace jov
