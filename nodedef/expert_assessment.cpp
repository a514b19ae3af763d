/*
 * Turns typed expert fractiles into numbers, weighs the experts into one probability and stores
 * their texts in a single marked string. The parsers work on an index that moves through the text
 * and write their result only on success, so a caller's value survives bad input. A parsed set of
 * fractiles yields a mean and an experience, which the combination turns into weights. Encoding
 * and decoding handle the raw texts and do not check that they are numbers.
 */
#include "nodedef/expert_assessment.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace jov {

namespace {

// Every value of nine digits fits a 32-bit int; ten digits might not.
constexpr int kMaxIntegerDigits = 9;
constexpr int kMaxSignificantDigits = 15;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

void skip_blanks(const std::string& text, std::size_t& i) {
    while (i < text.size() && is_blank(text[i])) ++i;
}

// Blanks, an optional "-" with blanks after it; true when the sign was there.
bool read_sign(const std::string& text, std::size_t& i) {
    skip_blanks(text, i);
    if (i < text.size() && text[i] == '-') {
        ++i;
        skip_blanks(text, i);
        return true;
    }
    return false;
}

}  // namespace

bool parse_expert_integer(const std::string& text, int& value) {
    std::size_t i = 0;
    const bool negative = read_sign(text, i);
    const std::size_t start = i;
    long magnitude = 0;
    while (i < text.size() && is_digit(text[i])) magnitude = magnitude * 10 + (text[i++] - '0');
    const std::size_t digits = i - start;
    if (digits < 1 || digits > static_cast<std::size_t>(kMaxIntegerDigits)) return false;
    skip_blanks(text, i);
    if (i != text.size()) return false;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

bool parse_expert_decimal(const std::string& text, double& value) {
    std::size_t i = 0;
    const bool negative = read_sign(text, i);
    std::string mantissa;
    int digits = 0, significant = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            ++digits;
            // Leading zeros do not count, but zeros after the first other digit do: "0.0050" has
            // two significant digits.
            if (significant > 0 || c != '0') ++significant;
            mantissa += c;
        } else if (c == '.' && !point) {
            point = true;
            mantissa += c;
        } else {
            break;
        }
    }
    if (digits == 0 || significant > kMaxSignificantDigits) return false;
    int exponent = 0;
    // The exponent must follow the mantissa directly: "5e-1" is 0.5, while "5 e-1" fails because
    // only blanks may follow a blank. The integer parser also takes care of blanks after the
    // exponent.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        if (!parse_expert_integer(text.substr(i + 1), exponent)) return false;
    } else {
        skip_blanks(text, i);
        if (i != text.size()) return false;
    }
    const std::string number = mantissa + "e" + std::to_string(exponent);
    const double v = std::strtod(number.c_str(), nullptr);
    value = negative ? -v : v;
    return true;
}

bool parse_expert_probability(const std::string& text, double& value) {
    double v = 0;
    // Parsed into a local first, so an out-of-range number leaves the caller's value alone. An
    // exponent too large for a double gives infinity from strtod, which the upper bound rejects.
    if (!parse_expert_decimal(text, v) || v < 0 || v > 1) return false;
    value = v;
    return true;
}

bool expert_moments(double p10, double p50, double p90, ExpertMoments& out) {
    // The weights are 0.25, 0.5 and 0.25. Fractiles 0.2, 0.5 and 0.8 give mean 0.5, second moment
    // 0.295 and variance 0.045, hence an experience of 0.205 / 0.045, about 4.56.
    out.mean = 0.25 * (p10 + p90) + 0.5 * p50;
    out.second = 0.25 * (p10 * p10 + p90 * p90) + 0.5 * p50 * p50;
    out.variance = out.second - out.mean * out.mean;
    if (out.variance == 0) {
        out.experience = 0;
        return false;
    }
    out.experience = (out.mean - out.second) / out.variance;
    return true;
}

bool combine_experts(const std::vector<ExpertWeighing>& experts, std::vector<double>& weights, double& combined) {
    weights.assign(experts.size(), 0.0);
    combined = 0;
    if (experts.empty()) return false;
    double total = 0;
    for (std::size_t k = 0; k < experts.size(); ++k)
        total += (k == 0 ? 1.0 : 1.0 - experts[k].overlap) * experts[k].experience;
    // Leaves before the division, with all weights and the combined value still 0.
    if (total == 0) return false;
    // Experiences 10 and 20 with an overlap of 0.5 for the second count as 10 and 10, so both
    // weights are 0.5; means 0.3 and 0.6 combine to 0.45.
    for (std::size_t k = 0; k < experts.size(); ++k) {
        weights[k] = (k == 0 ? 1.0 : 1.0 - experts[k].overlap) * experts[k].experience / total;
        combined += weights[k] * experts[k].mean;
    }
    return true;
}

std::string encode_expert_assessment(const std::string& combined, const std::vector<ExpertRecord>& experts) {
    auto field = [](const std::string& s) { return s.substr(0, kMaxExpertField); };
    std::string out;
    out += kExpertMarker;
    out += field(combined);
    out += kExpertMarker;
    for (const ExpertRecord& e : experts) {
        for (const std::string* s : {&e.name, &e.p10, &e.p50, &e.p90, &e.overlap}) {
            out += field(*s);
            out += kExpertFieldEnd;
        }
        out += kExpertMarker;
    }
    // The terminating zero byte counts against the buffer.
    if (out.size() + 1 > kMaxExpertText) return {};
    return out;
}

std::vector<ExpertRecord> decode_expert_assessment(const std::string& text) {
    std::vector<ExpertRecord> experts;
    if (text.empty() || text[0] != kExpertMarker) return experts;
    // Skips the combined probability, which is not returned.
    std::size_t i = text.find(kExpertMarker, 1);
    if (i == std::string::npos) return experts;
    // i stands on the 0x01 before the next record.
    while (i + 1 < text.size() && text[i + 1] != '\0') {
        ++i;
        ExpertRecord record;
        std::string* fields[] = {&record.name, &record.p10, &record.p50, &record.p90, &record.overlap};
        std::size_t f = 0;
        while (i < text.size() && text[i] != kExpertMarker) {
            const std::size_t end = text.find_first_of(std::string{kExpertFieldEnd, kExpertMarker}, i);
            const std::size_t stop = end == std::string::npos ? text.size() : end;
            // Fields beyond the fifth are skipped, and missing ones stay empty.
            if (f < 5) *fields[f] = text.substr(i, std::min(stop - i, kMaxExpertField));
            ++f;
            i = stop;
            if (i < text.size() && text[i] == kExpertFieldEnd) ++i;
        }
        experts.push_back(record);
        // A last record without its end marker is still kept.
        if (i >= text.size()) break;
    }
    return experts;
}

}  // namespace jov
