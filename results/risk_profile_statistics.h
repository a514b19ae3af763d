// Arithmetic on one stored risk profile block (see DistribList in workspace/workspace.h): its
// moments and extremes around the stored expected value, its values at cumulative-probability
// levels, its bins of equal width for histograms, and its rewriting as program text.
//
// Every statistic uses the intervals' midpoints, unnormalised sums and no interpolation; the
// block is never changed. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jov {

struct ProfileSlot;

// Reads the fields of a block (little-endian, packed).
struct ProfileHeader {
    double expected_value = 0.0;
    double largest_probability = 0.0;
    double maximum = 0.0;
    double minimum = 0.0;
    std::uint32_t count = 0;
};
ProfileHeader read_profile_header(const std::uint8_t* block);
struct ProfileInterval {
    double low;
    double probability;
    double high;
    double Mid() const { return (low + high) / 2.0; }
};
ProfileInterval read_profile_interval(const std::uint8_t* block, std::uint32_t i);

double risk_profile_mean(const std::uint8_t* block);  // 0 for a null block
double risk_profile_variance(const std::uint8_t* block);
double risk_profile_std_dev(const std::uint8_t* block);
double risk_profile_skewness(const std::uint8_t* block);
double risk_profile_kurtosis(const std::uint8_t* block);
double risk_profile_min(const std::uint8_t* block);
double risk_profile_max(const std::uint8_t* block);
double risk_profile_median(const std::uint8_t* block);

// The value at each level: the midpoint of the first interval at which the cumulative
// probability reaches it. Returns 1 when every level was reached; 0 with an empty output for
// levels out of order (or NaN), 0 with zeros for a null block or levels never reached.
int risk_profile_percentiles(const std::uint8_t* block, const std::vector<double>& levels,
                             std::vector<double>& values);
// The same over a run's accumulated intervals, in ascending order.
int risk_profile_percentiles(const std::vector<ProfileInterval>& intervals,
                             const std::vector<double>& levels, std::vector<double>& values);

// CJovApp::RoundStep: one major step per 50 units of length, rounded up to 1, 2, 3 or 5 times a
// power of ten; 1 for a length that is not positive. A range whose step would not be positive
// takes 1 as well.
double round_step(double range, double length);

// Bins of equal width over a profile slot, for histograms.
struct IntervalBins {
    const ProfileSlot* slot = nullptr;
    std::vector<double> values;
    std::int32_t cursor = 0;
    double cursor_low = 0.0;
    double start = 0.0;
    double width = 0.0;
    std::int32_t count = 0;

    void Clear();
    void SetSlot(const ProfileSlot* s) { slot = s; }
    // Width = major step / (divisions + 1) (step rounded for the length when `rounded`),
    // start = the largest multiple of the width at or below the minimum, count =
    // ceil((max - min) / width) + 1. Returns the count.
    int SetRange(double minimum, double maximum, int divisions, double length, bool rounded,
                 double step);
    // Spreads the slot's profile over the bins.
    void AllocValues();
    void Rewind();
    bool Next(double& low, double& high, double& value);
    void FreeValues() { values.clear(); }
};

// The profile as a chance event (or a single value) of the modelling language; returns the
// number of outcomes written. `to_log` writes to the session log inside frame lines, headed by
// the reduction's name `reduction`; otherwise the text is appended to `out`.
// A profile with no interval above 1e-12 raises integer error 3.
int write_raw_results(const std::uint8_t* block, const std::string& name, const char* reduction,
                      bool to_log, std::string* out);

}  // namespace jov
