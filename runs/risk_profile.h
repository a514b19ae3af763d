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
struct AnalysisResult;
class CDistribDoc;
class CJovDoc;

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
// The workspace given takes the profiles (its DistribList and its charts) and names the
// objectives and attributes by its main model; none: nothing is filed.
// Files the record's profile in the workspace's DistribList under the main model's key with
// the name, kind and sub-indexes, warns when its probabilities do not sum to 1 and logs
// "EV: ..." (or "EV (formed): ..." with compute_ev) and the percentiles with the number
// display's decimal places, after "Initial alternative: " and the name in a run that profiled
// the alternatives of its initial decision. Returns the index in the DistribList, or -1 when
// the record is empty (or no workspace is open).
int add_accumulated_profile(CJovDoc* workspace, RunContext& context,
                            const DistributionRecord* record, double value, bool compute_ev,
                            const std::string& name, int kind, int sub_index1, int sub_index2,
                            bool initial_alternatives_run);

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
std::vector<std::uint8_t> add_sample_profile(CJovDoc* workspace, RunContext& context,
                                             double value, bool compute_ev,
                                             const std::string& name, int kind, int sub_index1,
                                             int sub_index2);

// The sub title of a subtree run's chart, naming the events it held fixed: "event.state" for
// every event of the compiled model that is active with a state, in event-list order, joined by
// ", " (a state without a name is "s" and its number from 1). Empty outside a subtree run.
std::string subtree_condition_text(const CJovDoc* workspace, const RunContext& context);

// All risk-profile outputs of one decision-analysis run, from the distributions its result
// leaves in the context's collector: the profile of the chosen quantity
// ("Expected Value" for the one objective) and, when the model has a utility, its
// certain-equivalent profile ("Certain Equivalent"), the profiles of the initial decision's
// alternatives, of every objective or attribute, or of the run's Monte Carlo samples; then the
// collector is released. A subtree run names them "Subtree ...". The new profiles are shown
// in an open risk-profile chart of the model that takes them (its "Subtree " prefix corrected
// to the kind of run), else in a new chart; the model's charts left without profiles close.
// The profiles carry the result's expected value and certain equivalent where they do not form
// their own.
void create_risk_profiles(CJovDoc* workspace, RunContext& context, const AnalysisResult& result);

// Removes the profiles that runs filed under the model key (those the user detached from their
// run stay). The charts that showed them keep their slots' kinds with no profile, for the next
// run's profiles to take.
void delete_run_profiles(CJovDoc& workspace, std::int32_t model_key);

// Which of a run's new profiles no chart has taken yet.
struct PendingProfiles {
    bool objective = false;     // the single profile (or the samples' profile)
    bool alternatives = false;  // the initial decision's alternatives
};

// Offers a run's new profiles to an open risk-profile chart of the model. A chart of the
// objective (slot kind 2, or 3 with certain equivalents) re-points its slots at the new
// objective profiles and takes them, or closes when they leave it empty; a chart waiting for
// alternatives (slot kind -1) takes the alternatives' profiles (`alternatives` is their count,
// -1 when none were made) or closes when there are none. A chart kept open never closes. A chart
// that took profiles clears their pending flag, follows the output scaling and comes to the
// front. Returns whether any profile is still pending.
bool refresh_profile_chart(CJovDoc* workspace, CDistribDoc& chart, RunContext& context,
                           int alternatives, PendingProfiles& pending);

// Whether the chart shows the objective or attribute `index` (its first slot, and its second
// when used, of that quantity's kinds; of the portfolio's kinds in a portfolio run; with
// second sub-index `sub_index2` unless that is negative); if so it re-points its slots at the
// run's new profiles of that quantity, follows the output scaling and comes to the front.
bool refresh_matching_profile_chart(CDistribDoc& chart, RunContext& context, int index,
                                    bool attribute, int sub_index2);

// ---- Run summary ----------------------------------------------------------------------------
// "%s = %.*lf\r\n" or "%s%s = %.*lf\r\n" with the prefix; tagged values count as 0, scaling and
// the zero threshold of the number display apply.
std::string format_result_line(const std::string& name, double value, const char* prefix);
// Logs "Expected value = ..." and, for a model with a utility, "Certain equivalent = ..." (a
// fault-tree calculation: "Probability = " and the expected value). Returns the summary with
// its title ("Analysis Complete.\n" + the lines).
std::string write_summary(const CJovDoc* workspace, const RunContext& context,
                          double expected_value, double certain_equivalent, const char* prefix,
                          const char* ce_prefix);

}  // namespace jov
