// The tree TOP = AND(OR(A,B), OR(A,C)) worked out by enumerating the eight states of A, B and C
// (bit 0 A, bit 1 B, bit 2 C): the top event's probability and its minimal cut sets, the
// independent answers the fault-tree command tests compare with; and the probability of a union
// of cut sets.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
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

// The probability that at least one of the cut sets occurs, each set written as "A,B" and the
// events independent with the probabilities `p`, by inclusion and exclusion over every
// non-empty family of the sets.
inline double union_of_cut_sets(const std::vector<std::string>& texts, const std::map<std::string, double>& p) {
    std::vector<std::set<std::string>> sets;
    for (const std::string& text : texts) {
        std::set<std::string> events;
        std::stringstream in(text);
        for (std::string name; std::getline(in, name, ',');) events.insert(name);
        sets.push_back(events);
    }
    double total = 0.0;
    for (unsigned family = 1; family < (1u << sets.size()); ++family) {
        std::set<std::string> events;
        int members = 0;
        for (std::size_t i = 0; i < sets.size(); ++i)
            if (family >> i & 1u) {
                events.insert(sets[i].begin(), sets[i].end());
                ++members;
            }
        double q = 1.0;
        for (const std::string& e : events) q *= p.at(e);
        total += members % 2 ? q : -q;
    }
    return total;
}

}  // namespace jov::fixture
