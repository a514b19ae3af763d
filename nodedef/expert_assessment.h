// Experts' assessments of one uncertain probability, combined into one: each expert's 10%, 50%
// and 90% fractiles give a mean and an "experience" (the alpha + beta of a beta distribution
// with that mean and variance), and the means are weighed by the experience that the experts
// ranked above have not already counted. The assessment is kept as one text of marker bytes.
#pragma once

#include <string>
#include <vector>

namespace jov {

inline constexpr char kExpertMarker = '\x01';
inline constexpr char kExpertFieldEnd = '\x02';
// The assessment text is assembled in a buffer of this many bytes; each field is read with
// at most kMaxExpertField characters.
inline constexpr std::size_t kMaxExpertText = 32768;
inline constexpr std::size_t kMaxExpertField = 1024;

inline constexpr char kExpertInvalidRank[] = "Invalid rank.";
inline constexpr char kExpertNameRequired[] = "Name required.";
inline constexpr char kExpertInvalidProbability[] = "Invalid probability value.";
inline constexpr char kExpertInvalidOverlap[] = "Invalid overlap value.";
inline constexpr char kExpertFractilesOverlap[] = "Fractile values overlap.";
inline constexpr char kExpertNoExperience[] = "Cannot calculate experience from fractile values.";
inline constexpr char kExpertNoCombination[] = "Cannot calculate combined probability.";

// An integer: blanks, an optional "-" and blanks, 1 to 9 digits, blanks, nothing else.
bool parse_expert_integer(const std::string& text, int& value);
// A decimal: blanks, an optional "-" and blanks, digits with an optional "." (at least one digit,
// at most 15 significant), then blanks, or "e"/"E" and an integer exponent. No "+".
bool parse_expert_decimal(const std::string& text, double& value);
// A decimal from 0 to 1.
bool parse_expert_probability(const std::string& text, double& value);

struct ExpertMoments {
    double mean = 0;
    double second = 0;
    double variance = 0;
    double experience = 0;
};
// The moments of the fractiles: mean 0.25 (p10 + p90) + 0.5 p50, second moment likewise of the
// squares; the experience (mean - second) / variance. False when the variance is 0.
bool expert_moments(double p10, double p50, double p90, ExpertMoments& out);

// One expert as the combination reads it: overlap (ignored for the first), experience, mean.
struct ExpertWeighing {
    double overlap = 0;
    double experience = 0;
    double mean = 0;
};
// The total T = e1 + sum (1 - o_k) e_k; when it is not 0, each expert's weight and the
// combined probability. Returns false when T is 0 (or there is no expert).
bool combine_experts(const std::vector<ExpertWeighing>& experts, std::vector<double>& weights, double& combined);

// One expert's texts as the assessment stores them.
struct ExpertRecord {
    std::string name, p10, p50, p90, overlap;
};
// The assessment text: 0x01, the combined probability, 0x01, then per expert its five texts each
// ended by 0x02 and the record ended by 0x01. Empty when it would not fit the buffer.
std::string encode_expert_assessment(const std::string& combined, const std::vector<ExpertRecord>& experts);
// The experts of an assessment text (it must begin with 0x01); stops at the end of the text.
std::vector<ExpertRecord> decode_expert_assessment(const std::string& text);

}  // namespace jov
