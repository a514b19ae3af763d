// The invest model the sensitivity tests share, and its value worked by formula.
#pragma once

#include <algorithm>

namespace jov::fixture {

// Invest or not in a market good with chance 0.6: gain 100 when good, lose 80 when bad.
inline constexpr char kInvest[] =
    "decision Invest.{yes, no};\n"
    "chance Market.{good, bad} = {0.6};\n"
    "value Gain = 100;\n"
    "value Loss = 80;\n"
    "value Payoff given Invest, Market = Gain, -Loss, 0, 0;\n"
    "sequence:\n"
    "decide on Invest then gamble on Market then get Payoff\n";

// The better of investing and not, given the chance of a good market (1 or 0 when the market
// is held).
inline double invest_value(double gain, double p_good, double loss = 80.0) {
    return std::max(p_good * gain - (1.0 - p_good) * loss, 0.0);
}

}  // namespace jov::fixture
