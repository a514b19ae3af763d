// The reduction of a risk profile to a discrete chance event that keeps its moments, and the
// report of one reduction (the chance statement on the clipboard, the moments and the statement
// in the session log). The desktop's Reduce Distribution command and the automation server's
// ReduceDist both run it. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jov {

struct ReductionRequest;

inline constexpr char kReductionStateRange[] = "Chance event must have between 2 and 6 states.";
inline constexpr char kReductionMomentRatio[] =
    "The ratio of the moments of the original and reduced distributions minus one exceeds the zero equivalent.";
inline constexpr std::size_t kMaxReductionName = 256;

// One profile reduced to `states` points by matching the moments 0 .. 2 states - 1 of its
// interval midpoints: the moments, the points (ascending) with their probabilities, and the
// chance statement of the event named `name` ("chance name.{n} = {...} = {...};", the last
// probability left out). Raises "Unable to generate distribution." when no such points exist.
struct ReducedProfile {
    std::vector<double> moments;
    std::vector<double> probabilities;
    std::vector<double> points;
    std::string statement;
};
ReducedProfile reduce_profile(const std::uint8_t* block, const std::string& name, int states);

// Reduces the profile `block` under the request's state count and the identifier form of its
// name. Warns when the points miss the total probability or the mean by more than the zero
// equivalent (the result stands). With `clipboard`, hands it the chance statement; a clipboard
// that cannot take it raises engine error 45. With `log`, writes to the session log a frame
// line, "// Reduction results for: " and the name, the moments and the statement.
ReducedProfile report_reduction(const ReductionRequest& request, const std::uint8_t* block, bool log,
                                const std::function<bool(const std::string&)>* clipboard);

}  // namespace jov
