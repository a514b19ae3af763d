// A two-decision program with a signal, shared by the policy-window tests.
#pragma once

#include <string>
#include <vector>

namespace jov::fixture {

// Test (at a cost of 5) for a signal on the market before investing, or invest blind.
// By hand: P(pos) = 0.6 x 0.8 + 0.4 x 0.3 = 0.6; investing given pos is worth
// (0.48 x 100 - 0.12 x 80) / 0.6 = 64, given neg (0.12 x 100 - 0.28 x 80) / 0.4 = -26 (so no);
// testing is worth -5 + 0.6 x 64 = 33.4 against 28 blind.
inline const std::vector<std::string> kSurveyProgram = {
    "decision Test.{test, skip};",
    "decision Invest.{yes, no};",
    "chance Market.{good, bad} = {0.6};",
    "chance Signal.{pos, neg} given Market = {0.8}, {0.3};",
    "value Payoff given Invest, Market = 100, -80, 0, 0;",
    "sequence:",
    "decide to Test.test then pay 5 then gamble on Signal then decide on Invest then gamble on Market then get Payoff",
    "       to Test.skip then decide on Invest then gamble on Market then get Payoff",
};

}  // namespace jov::fixture
