/*
 * Condenses a risk profile into a few weighted points and writes them as a chance statement. The
 * profile's moments are summed first, reduce_by_moments solves for the points, and the text is
 * built from its two output arrays. The report then compares the points with those same moments
 * before it hands the statement to the clipboard and the log.
 */
#include "runs/reduction.h"

#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "engine/moments.h"
#include "engine/run_context.h"
#include "faulttree/model/fault_tree_doc.h"
#include "results/risk_profile_statistics.h"

namespace jov {

namespace {

constexpr char kFrameLine[] = "//---------------------------------------------------------------------------\r\n";

std::string format(const char* pattern, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, v);
    return buffer;
}

}  // namespace

ReducedProfile reduce_profile(const std::uint8_t* block, const std::string& name, int states) {
    ReducedProfile out;
    if (states < kMinReducedStates || states > kMaxReducedStates) raise_error_text("Unable to generate distribution.");
    out.moments.assign(static_cast<std::size_t>(2 * states), 0.0);
    // A null block counts as a profile of no intervals, so every moment is still zero when the
    // solver is called.
    const std::uint32_t n = block != nullptr ? read_profile_header(block).count : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const ProfileInterval v = read_profile_interval(block, i);
        // Starting at the probability makes entry k the sum of probability times midpoint to the
        // power k: for two states, an interval at 10 with probability 0.5 adds 0.5, 5, 50 and 500.
        double power = v.probability;
        for (double& m : out.moments) {
            m += power;
            power *= v.Mid();
        }
    }
    out.probabilities.assign(static_cast<std::size_t>(states), 0.0);
    out.points.assign(static_cast<std::size_t>(states), 0.0);
    reduce_by_moments(states, out.moments.data(), nullptr, out.probabilities.data(), out.points.data());
    out.statement = "chance " + name + ".{" + std::to_string(states) + "} = {";
    // Stops one short of the last state, so two states give one probability but two values below.
    for (int i = 0; i + 1 < states; ++i) out.statement += format("\r\n\t%.15lg,", out.probabilities[static_cast<std::size_t>(i)]);
    out.statement += " }\r\n=";
    for (double x : out.points) out.statement += format("\r\n\t%.15lg,", x);
    out.statement += " ;\r\n";
    return out;
}

ReducedProfile report_reduction(const ReductionRequest& request, const std::uint8_t* block, bool log,
                                const std::function<bool(const std::string&)>* clipboard) {
    const std::string name = ft::make_identifier(request.distribution_name ? request.distribution_name : "");
    const ReducedProfile reduced = reduce_profile(block, name, request.reduced_states);
    // The points must keep the total probability and the mean within the zero equivalent.
    double sum = 0.0;
    double mean = 0.0;
    for (std::size_t i = 0; i < reduced.points.size(); ++i) {
        sum += reduced.probabilities[i];
        mean += reduced.probabilities[i] * reduced.points[i];
    }
    const double zero = number_display.zero_threshold;
    // Both tests are relative errors; a zero mean has no ratio, so the second test is skipped when
    // moment 1 is exactly zero.
    if (std::fabs(sum / reduced.moments[0] - 1.0) > zero ||
        (reduced.moments[1] != 0.0 && std::fabs(mean / reduced.moments[1] - 1.0) > zero))
        show_warning(kReductionMomentRatio);
    // Comes before the log, so a refused statement raises its error with nothing logged.
    if (clipboard != nullptr && !(*clipboard)(reduced.statement)) raise_engine_error(kErrClipboardUnavailable);
    if (log) {
        std::string text = kFrameLine;
        text += "// Reduction results for: " + name + "\r\n";
        text += "// Moments 0-" + std::to_string(reduced.moments.size() - 1) + " below\r\n";
        for (std::size_t i = 0; i < reduced.moments.size(); ++i)
            text += "// M" + std::to_string(i) + " = " + format("%.15lg", reduced.moments[i]) + "\r\n";
        text += "\r\n" + reduced.statement + "\r\n" + kFrameLine;
        session_log_write(text);
    }
    return reduced;
}

}  // namespace jov
