// The running sum of probabilities taken in order, and the one rule every percentile and
// fractile walk uses for "the first point at which the cumulative probability reaches a level".
//
// Probabilities are computed doubles: ten tenths add up to 0.8999999999999999 after nine terms,
// and a remainder such as 1 - 0.75 - 0.15 is 0.09999999999999998. Comparing such a sum with the
// level exactly puts the percentile one point too far. The sum here is compensated (Neumaier's
// form of Kahan summation), so adding loses nothing worth counting, and a level counts as
// reached when the sum falls short of it by no more than the rounding its terms may carry in:
// a few units in the last place of the total for each term, so the allowance grows with the
// number of terms (a million sample weights carry more than ten decimal fractions).
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace jov {

class CumulativeProbability {
public:
    // Units in the last place of the total that each term may be off by.
    static constexpr double kUlpsPerTerm = 8.0;

    void Add(double p) {
        const double t = sum_ + p;
        if (std::fabs(sum_) >= std::fabs(p))
            compensation_ += (sum_ - t) + p;
        else
            compensation_ += (p - t) + sum_;
        sum_ = t;
        magnitude_ += std::fabs(p);
        ++terms_;
    }

    double Sum() const { return sum_ + compensation_; }

    // How far below a level the sum may fall and still reach it.
    double Allowance() const {
        return kUlpsPerTerm * DBL_EPSILON * static_cast<double>(terms_ + 1) *
               std::max(1.0, magnitude_);
    }

    // Whether the sum has reached `level`; a level that is not a number is never reached.
    bool Reaches(double level) const { return level <= Sum() + Allowance(); }

private:
    double sum_ = 0.0;
    double compensation_ = 0.0;
    double magnitude_ = 0.0;
    std::uint64_t terms_ = 0;
};

}  // namespace jov
