// Risk-profile outputs of a run: the stored profile blocks (RiskProfileData), their percentiles
// and session-log lines, and the run summary ("Expected value = ..." lines).
//
// After a run the driver hands each accumulation of the run context's DistributionCollector to
// add_accumulated_profile, which files a RiskProfileData block in the workspace's DistribList
// and logs its expected value and its 10th, 50th and 90th percentiles. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jov {

struct RunContext;
struct DistributionRecord;

// ---- RiskProfileData blocks -----------------------------------------------------------------
// Layout (packed, little-endian): magic F1 E2 D3 C4 B5 A6 97 88, version word 0xF000, expected
// value, largest point probability, highest value, lowest value (doubles), point count (int32),
// then per point: lower end, probability, upper end (doubles).
inline constexpr std::uint8_t kRiskProfileMagic[8] = {0xF1, 0xE2, 0xD3, 0xC4,
                                                      0xB5, 0xA6, 0x97, 0x88};
inline constexpr std::uint16_t kRiskProfileVersion = 0xF000;
inline constexpr std::size_t kRiskProfileHeaderBytes = 46;
inline constexpr std::size_t kRiskProfilePointBytes = 24;

struct ProfilePoint {
    double low;
    double probability;
    double high;
};

// The block of the points (ascending). The expected value written is the sum of midpoint x
// probability when compute_ev is set, else `value`; without points it is `value` (0 when
// compute_ev is set) and the other header fields are 0.
std::vector<std::uint8_t> write_risk_profile_data(const std::vector<ProfilePoint>& points,
                                                  double value, bool compute_ev);

// The points of a collector record's chain, in order.
std::vector<ProfilePoint> record_points(const DistributionRecord* record);

// ---- Percentiles ----------------------------------------------------------------------------
struct ProfileStatistics {
    double expected_value = 0.0;  // sum of midpoint x probability
    double percentiles[3] = {};   // 10th, 50th, 90th
    double probability_sum = 0.0;
};
// A level takes the midpoint of the first point at which the running sum of probabilities
// reaches it; a level never reached takes the last point's midpoint.
ProfileStatistics profile_statistics(const std::vector<ProfilePoint>& points);

// Whether a probability sum lies within 1 +- 2^-23.
bool probability_sum_acceptable(double sum);

// ---- Profiles of a run ----------------------------------------------------------------------
// Files the record's profile in the workspace's DistribList under the main model's key with
// the name, kind and sub-indexes, warns when its probabilities do not sum to 1 and logs
// "EV: ..." (or "EV (formed): ..." with compute_ev) and the percentiles with the number
// display's decimal places. Returns the index in the DistribList, or -1 when the record is
// empty (or no workspace is open).
int add_accumulated_profile(RunContext& context, const DistributionRecord* record, double value,
                            bool compute_ev, const std::string& name, int kind, int sub_index1,
                            int sub_index2);

// The profile of the Monte Carlo samples of the objective kept by the last run that kept them
// (the event tornado reads it); empty when none.
extern std::vector<std::uint8_t> last_sample_profile;

// The profile block of Monte Carlo samples: one point per sample (lower and upper end its
// value, probability its weight) in ascending order of value. The expected value written is
// the sum of value x weight when compute_ev is set, else `value`.
std::vector<std::uint8_t> sample_profile_data(const double* values, const double* weights,
                                              std::uint32_t count, double value,
                                              bool compute_ev);

// Makes the profile of the run's Monte Carlo samples of the objective: filed in the
// workspace's DistribList (unless the run is an event tornado's), warned about when the
// weights do not sum to 1, logged with its expected value and percentiles at full precision.
// Returns the block, empty when there are no samples.
std::vector<std::uint8_t> add_sample_profile(RunContext& context, double value, bool compute_ev,
                                             const std::string& name, int kind, int sub_index1,
                                             int sub_index2);

// All risk-profile outputs of one decision-analysis run: the objective's expected-value
// profile ("Expected Value") and, when the model has a utility, its certain-equivalent
// profile ("Certain Equivalent"), or the profile of the run's Monte Carlo samples; then the
// collector is released.
void create_risk_profiles(RunContext& context);

// ---- Run summary ----------------------------------------------------------------------------
// "%s = %.*lf\r\n" or "%s%s = %.*lf\r\n" with the prefix; tagged values count as 0, scaling and
// the zero threshold of the number display apply.
std::string format_result_line(const std::string& name, double value, const char* prefix);
// Logs "Expected value = ..." and, for a model with a utility, "Certain equivalent = ...".
// Returns the summary with its title ("Analysis Complete.\n" + the lines).
std::string write_summary(RunContext& context, const char* prefix, const char* ce_prefix);

}  // namespace jov
