// The tree TOP = AND(OR(A,B), OR(A,C)) worked out by enumerating the eight states of A, B and C
// (bit 0 A, bit 1 B, bit 2 C): the top event's probability and its minimal cut sets, the
// independent answers the fault-tree command tests compare with.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace jov::fixture {

inline bool two_gate_top(unsigned state) {
    const bool a = state & 1, b = state & 2, c = state & 4;
    return (a || b) && (a || c);
}

// The probability of the states in which the top event occurs, the events independent.
inline double two_gate_top_probability(const double p[3]) {
    double sum = 0.0;
    for (unsigned s = 0; s < 8; ++s) {
        if (!two_gate_top(s)) continue;
        double q = 1.0;
        for (int i = 0; i < 3; ++i) q *= (s >> i & 1) ? p[i] : 1.0 - p[i];
        sum += q;
    }
    return sum;
}

// The sets of events that make the top event occur and have no proper subset that does, as
// "A", "B,C" texts with their probabilities, kept at or above `bound`, most probable first.
inline std::vector<std::pair<std::string, double>> two_gate_cut_sets(const double p[3], double bound) {
    static const char* const names[3] = {"A", "B", "C"};
    std::vector<std::pair<std::string, double>> out;
    for (unsigned s = 1; s < 8; ++s) {
        if (!two_gate_top(s)) continue;
        bool minimal = true;
        for (unsigned t = 1; t < 8; ++t)
            if ((t & s) == t && t != s && two_gate_top(t)) minimal = false;
        if (!minimal) continue;
        std::string text;
        double q = 1.0;
        for (int i = 0; i < 3; ++i)
            if (s >> i & 1) {
                text += (text.empty() ? "" : ",") + std::string(names[i]);
                q *= p[i];
            }
        if (q >= bound) out.emplace_back(text, q);
    }
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    return out;
}

}  // namespace jov::fixture
