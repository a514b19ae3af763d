// Builds stored risk profile blocks byte by byte for the result-document tests.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.h"

namespace jov::testing_profiles {

// Probability mass between two bounds; equal bounds make a single point.
struct Interval {
    double low;
    double probability;
    double high;
};

// A current-layout block; the expected value is Σ p·midpoint unless given.
inline std::vector<std::uint8_t> make_profile(const std::vector<Interval>& intervals,
                                              const double* ev = nullptr) {
    // A 46-byte header and 24 bytes per interval, so two intervals make a block of 94 bytes.
    std::vector<std::uint8_t> b(46 + 24 * intervals.size());
    const std::uint8_t signature[8] = {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0x88};
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = signature[i];
    put_le16(b.data() + 8, 0xF000);
    double sum = 0.0, largest = 0.0;
    for (const Interval& v : intervals) {
        // The intervals {0, 0.5, 10} and {10, 0.5, 20} add 2.5 and 7.5, which gives an expected
        // value of 10.
        sum += v.probability * (v.low + v.high) / 2.0;
        if (v.probability > largest) largest = v.probability;
    }
    put_le_double(b.data() + 10, ev ? *ev : sum);
    put_le_double(b.data() + 18, largest);
    // The upper and lower limits come from the last and first interval, not from a search, so
    // callers must pass intervals in ascending order. An empty profile gets 0 for both.
    put_le_double(b.data() + 26, intervals.empty() ? 0.0 : intervals.back().high);
    put_le_double(b.data() + 34, intervals.empty() ? 0.0 : intervals.front().low);
    put_le32(b.data() + 42, static_cast<std::uint32_t>(intervals.size()));
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        put_le_double(b.data() + 46 + 24 * i, intervals[i].low);
        put_le_double(b.data() + 54 + 24 * i, intervals[i].probability);
        put_le_double(b.data() + 62 + 24 * i, intervals[i].high);
    }
    return b;
}

inline std::vector<std::uint8_t> make_points(const std::vector<std::pair<double, double>>& points) {
    std::vector<Interval> v;
    // Zero width puts the midpoint at x, so the expected value becomes Σ p·x.
    for (const auto& [x, p] : points) v.push_back({x, p, x});
    return make_profile(v);
}

}  // namespace jov::testing_profiles
