// The percentile chart of a time-series run: one line per percentile over the periods.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace jov
