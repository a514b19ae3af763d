/*
 * Decodes a packed profile block, a 46-byte header followed by 24-byte intervals, and derives
 * figures from it. Moments are summed around the header's expected value, while percentiles
 * accumulate probability interval by interval until the requested levels are reached. IntervalBins
 * keeps state between calls: set the slot and range, then allocate the values, then rewind and
 * step through the bins. The text writer turns the same intervals into a chance or value
 * statement.
 */
#include "results/risk_profile_statistics.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "core/bytes.h"
#include "core/cumulative.h"
#include "core/errors.h"
#include "core/log.h"
#include "engine/run_context.h"
#include "results/distribution_document.h"
#include "results/graph_text.h"

namespace jov {

namespace {

constexpr std::size_t kHeaderBytes = 46;
// Three doubles per interval, so interval i starts at byte 46 + 24 * i; interval 2 starts at byte
// 94.
constexpr std::size_t kIntervalBytes = 24;
constexpr double kRawResultsFloor = 1e-12;
constexpr int kRawResultsNoOutcome = 3;
constexpr char kFrameLine[] =
    "//---------------------------------------------------------------------------\r\n";

// Σ p_i (m_i − EV)^power over the intervals.
double central_sum(const std::uint8_t* block, int power) {
    if (!block) return 0.0;
    const ProfileHeader h = read_profile_header(block);
    double sum = 0.0;
    for (std::uint32_t i = 0; i < h.count; ++i) {
        const ProfileInterval v = read_profile_interval(block, i);
        sum += v.probability * std::pow(v.Mid() - h.expected_value, power);
    }
    return sum;
}

// Equal neighbours are allowed and an empty list passes. NaN needs its own test because a
// comparison with it is false and would let it through.
bool levels_ascending(const std::vector<double>& levels) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (std::isnan(levels[i])) return false;
        if (i > 0 && levels[i] < levels[i - 1]) return false;
    }
    return true;
}

// Fills the levels from intervals given one at a time; returns 1 once all are filled.
class LevelFiller {
public:
    // Keeps references to both vectors, so they must outlive the filler and must not be the same
    // vector. The zeros written here are what a level that is never reached keeps.
    LevelFiller(const std::vector<double>& levels, std::vector<double>& values)
        : levels_(levels), values_(values) {
        values_.assign(levels.size(), 0.0);
    }
    bool Done() const { return next_ >= levels_.size(); }
    // One interval can fill several levels: with levels 0.25 and 0.5, a first interval of
    // probability 0.6 gives both its midpoint.
    void Add(const ProfileInterval& v) {
        sum_.Add(v.probability);
        while (next_ < levels_.size() && sum_.Reaches(levels_[next_])) values_[next_++] = v.Mid();
    }

private:
    const std::vector<double>& levels_;
    std::vector<double>& values_;
    std::size_t next_ = 0;
    CumulativeProbability sum_;
};

std::string fmt12(const char* format, double v) {
    // The raw-results lines: "%.12lf" followed by the line's own end.
    return fixed_text(v, 12) + format;
}

}  // namespace

// A null block gives an all-zero header, so loops over its count do nothing. The block's length is
// not known here, so the caller must pass at least 46 bytes.
ProfileHeader read_profile_header(const std::uint8_t* block) {
    ProfileHeader h;
    if (!block) return h;
    h.expected_value = get_le_double(block + 10);
    h.largest_probability = get_le_double(block + 18);
    h.maximum = get_le_double(block + 26);
    h.minimum = get_le_double(block + 34);
    h.count = get_le32(block + 42);
    return h;
}

// Checks neither the block nor i: the block must not be null and i must be below the header's
// count.
ProfileInterval read_profile_interval(const std::uint8_t* block, std::uint32_t i) {
    const std::uint8_t* at = block + kHeaderBytes + kIntervalBytes * i;
    return {get_le_double(at), get_le_double(at + 8), get_le_double(at + 16)};
}

double risk_profile_mean(const std::uint8_t* block) {
    return block ? read_profile_header(block).expected_value : 0.0;
}
double risk_profile_variance(const std::uint8_t* block) { return central_sum(block, 2); }
double risk_profile_std_dev(const std::uint8_t* block) {
    return std::pow(risk_profile_variance(block), 0.5);
}
double risk_profile_skewness(const std::uint8_t* block) {
    return central_sum(block, 3) / std::pow(risk_profile_std_dev(block), 3);
}
// The plain fourth standardised moment, with no 3 subtracted, so a normal distribution would give
// about 3.
double risk_profile_kurtosis(const std::uint8_t* block) {
    return central_sum(block, 4) / std::pow(risk_profile_std_dev(block), 4);
}
double risk_profile_min(const std::uint8_t* block) { return read_profile_header(block).minimum; }
double risk_profile_max(const std::uint8_t* block) { return read_profile_header(block).maximum; }

// Takes the midpoint of the interval where the running sum reaches one half, without averaging two
// middle intervals. The result is 0 if the probabilities never get that far.
double risk_profile_median(const std::uint8_t* block) {
    std::vector<double> values;
    risk_profile_percentiles(block, {0.5}, values);
    return values.empty() ? 0.0 : values[0];
}

int risk_profile_percentiles(const std::uint8_t* block, const std::vector<double>& levels,
                             std::vector<double>& values) {
    // Cleared before the order check, so bad levels leave an empty output. `levels` must be a
    // different vector, or it would be emptied here.
    values.clear();
    if (!block) {
        values.assign(levels.size(), 0.0);
        return 0;
    }
    if (!levels_ascending(levels)) return 0;
    LevelFiller filler(levels, values);
    const std::uint32_t n = read_profile_header(block).count;
    for (std::uint32_t i = 0; i < n && !filler.Done(); ++i)
        filler.Add(read_profile_interval(block, i));
    // Stopping short keeps the levels already filled: with a total of 0.9 and levels 0.5 and 0.95,
    // the first has its midpoint, the second stays 0 and the result is 0.
    return filler.Done() ? 1 : 0;
}

int risk_profile_percentiles(const std::vector<ProfileInterval>& intervals,
                             const std::vector<double>& levels, std::vector<double>& values) {
    values.clear();
    if (!levels_ascending(levels)) return 0;
    LevelFiller filler(levels, values);
    for (std::size_t i = 0; i < intervals.size() && !filler.Done(); ++i) filler.Add(intervals[i]);
    return filler.Done() ? 1 : 0;
}

double round_step(double range, double length) {
    // Written as a negation so that a NaN length also ends here.
    if (!(length > 0)) return 1.0;
    const double t = 50.0 * range / length;
    if (!(t > 0) || !std::isfinite(t)) return 1.0;
    // Starts one decade below t and climbs until a multiple is large enough. A range of 100 over a
    // length of 250 gives t = 20 and power 1; 1, 2, 3 and 5 are too small, then power 10 fails at
    // 10 and returns 20. For t = 70 the search reaches 100.
    double power = std::pow(10.0, std::floor(std::log10(t)) - 1);
    for (;;) {
        for (double m : {1.0, 2.0, 3.0, 5.0})
            if (m * power >= t) return m * power;
        power *= 10.0;
    }
}

// ---- Bins ---------------------------------------------------------------------------------------

void IntervalBins::Clear() {
    // The slot and the cursor are left alone, so Rewind is needed before bins are stepped through
    // again.
    start = width = 0.0;
    count = 0;
    values.clear();
}

int IntervalBins::SetRange(double minimum, double maximum, int divisions, double length,
                           bool rounded, double step) {
    const double major = rounded ? round_step(maximum - minimum, length) : step;
    width = major / (divisions + 1);
    if (!(width > 0) || !std::isfinite(width)) {
        start = minimum;
        count = 0;
        return 0;
    }
    const double q = minimum / width;
    // Clamped first because converting a double outside the int32 range is undefined behaviour.
    const double truncated =
        q >= 2147483647.0 ? 2147483647.0 : (q <= -2147483648.0 ? -2147483648.0 : std::trunc(q));
    start = static_cast<std::int32_t>(truncated) * width;
    // Truncation goes towards zero, which is too high for negative minimums: -7 with width 5
    // truncates to -1 and start -5, and this step moves it to -10.
    if (start > minimum) start -= width;
    // The extra bin makes up for start lying below the minimum. From 14 to 46 with width 15, the
    // bins begin at 0; three would end at 45, and the fourth covers the rest.
    const double bins = std::ceil((maximum - minimum) / width) + 1;
    count = bins > 1e7 ? 10000000 : static_cast<std::int32_t>(bins);
    return count;
}

// Needs the slot and the range to be set. The bin index k never moves back, so the intervals must
// come in ascending order of their low ends.
void IntervalBins::AllocValues() {
    values.assign(static_cast<std::size_t>(std::max(count, 0)), 0.0);
    if (!slot || !slot->data) return;
    const std::uint32_t n = read_profile_header(slot->header.data()).count;
    std::int32_t k = 0;
    auto high_edge = [&](std::int32_t bin) { return start + (bin + 1) * width; };
    for (std::uint32_t i = 0; i < n; ++i) {
        const ProfileInterval v = read_profile_interval(slot->data, i);
        while (k < count && v.low >= high_edge(k)) ++k;
        // This interval starts at or beyond the last bin's end, and so do the later ones, so their
        // probability is left out.
        if (k >= count) break;
        // A single point must be caught here, since its span of 0 would be a divisor below.
        if (v.high == v.low || v.high < high_edge(k)) {
            values[static_cast<std::size_t>(k)] += v.probability;
            continue;
        }
        // Shares the probability by overlap. An interval from 5 to 25 with probability 0.4, over
        // bins of width 10 from 0, adds 0.1 to the first bin, 0.2 to the second and 0.1 to the
        // third.
        const double span = v.high - v.low;
        values[static_cast<std::size_t>(k)] += v.probability * (high_edge(k) - v.low) / span;
        std::int32_t j = k + 1;
        for (; j < count && high_edge(j) <= v.high; ++j)
            values[static_cast<std::size_t>(j)] += v.probability * width / span;
        if (j < count) {
            const double edge = start + j * width;
            values[static_cast<std::size_t>(j)] += v.probability * (v.high - edge) / span;
        }
    }
}

// Call after SetRange, because the running edge is copied from start.
void IntervalBins::Rewind() {
    cursor = 0;
    cursor_low = start;
}

bool IntervalBins::Next(double& low, double& high, double& value) {
    low = cursor_low;
    // Past the end, low and high both give the final edge and the cursor stays put, so further
    // calls return the same.
    if (cursor >= count) {
        high = cursor_low;
        value = 0.0;
        return false;
    }
    high = cursor_low + width;
    // Bins whose values were not allocated, or were freed, still report their edges, with a value
    // of 0.
    value = static_cast<std::size_t>(cursor) < values.size()
                ? values[static_cast<std::size_t>(cursor)]
                : 0.0;
    ++cursor;
    cursor_low += width;
    return true;
}

// ---- Program text -------------------------------------------------------------------------------

int write_raw_results(const std::uint8_t* block, const std::string& name, const char* reduction,
                      bool to_log, std::string* out) {
    std::string text;
    if (to_log) {
        text += kFrameLine;
        text += "// Raw results for: " + std::string(reduction ? reduction : "") + "\r\n";
    }
    // The text is written in one go at the end, so an exception on the way leaves the log and
    // `out` untouched. A null `out` drops the text but the count is still returned.
    auto finish = [&](int result) {
        if (to_log) {
            session_log_write(text);
        } else if (out) {
            *out += text;
        }
        return result;
    };
    if (!block) {
        text += "value " + name + " = 0;\r\n";
        return finish(1);
    }
    std::vector<ProfileInterval> kept;
    const std::uint32_t n = read_profile_header(block).count;
    for (std::uint32_t i = 0; i < n; ++i) {
        const ProfileInterval v = read_profile_interval(block, i);
        // Dropped intervals are not made up for: the remaining probabilities are written as
        // stored, without rescaling.
        if (v.probability > kRawResultsFloor) kept.push_back(v);
    }
    if (kept.empty()) throw JovError(static_cast<EngineError>(kRawResultsNoOutcome), "", true);
    if (kept.size() == 1) {
        text += "value " + name + " = " + fmt12(";\r\n", kept[0].Mid());
    } else {
        text += "chance " + name + ".{" + std::to_string(kept.size()) + "} = {\r\n";
        // Writes one probability fewer than there are outcomes. For 0.2, 0.3 and 0.5 the lines
        // hold 0.2 and 0.3, then the closing brace, and the next loop writes all three midpoints.
        for (std::size_t i = 0; i + 1 < kept.size(); ++i)
            text += fmt12(i + 2 < kept.size() ? ",\r\n" : "\r\n} =\r\n", kept[i].probability);
        for (std::size_t i = 0; i < kept.size(); ++i)
            text += fmt12(i + 1 < kept.size() ? ",\r\n" : ";\r\n\r\n", kept[i].Mid());
    }
    if (to_log) text += kFrameLine;
    return finish(static_cast<int>(kept.size()));
}

}  // namespace jov
