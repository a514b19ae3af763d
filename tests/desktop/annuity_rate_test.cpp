// The annuity functions at a rate of 0 in the running program: a one-way rainbow over a rate
// that starts at 0 draws its curve through every step. The values are worked here by summing
// the payments one by one (discounted or compounded), not by the closed formulas the program
// uses; at 0 the sums are the payments without interest.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "charts/other_views.h"
#include "tests/support/chart_window.h"
#include "tests/support/sensitivity_runs.h"

namespace jov {
namespace {

// @pv(100, Rate, 10) + @fv(10, Rate, 4) + @pmt(1200, Rate, 12): the loan's worth in three parts.
constexpr char kLoan[] =
    "decision Take.{yes, no};\n"
    "value Rate = 0.05;\n"
    "value Worth given Take = @pv(100, Rate, 10) + @fv(10, Rate, 4) + @pmt(1200, Rate, 12), 0;\n"
    "sequence:\n"
    "decide on Take then get Worth\n";

// The present value of `term` payments at the ends of the periods.
double present_value(double payment, double rate, int term) {
    double sum = 0.0;
    for (int t = 1; t <= term; ++t) sum += payment / std::pow(1.0 + rate, t);
    return sum;
}
// The value at the end of the last period of `term` payments at the periods' ends.
double future_value(double payment, double rate, int term) {
    double sum = 0.0;
    for (int t = 0; t < term; ++t) sum += payment * std::pow(1.0 + rate, t);
    return sum;
}
// The payment whose present value over `term` periods is the principal.
double payment(double principal, double rate, int term) { return principal / present_value(1.0, rate, term); }

double worth(double rate) {
    return present_value(100, rate, 10) + future_value(10, rate, 4) + payment(1200, rate, 12);
}

class AnnuityRateTest : public fixture::ChartWindowTest {
protected:
    AnnuityRateTest() : fixture::ChartWindowTest("jov-annuity-") {}
};

TEST_F(AnnuityRateTest, ARainbowOverARateFromZeroRunsEveryStep) {
    // By hand at 0: ten payments of 100, four of 10, and 1200 over twelve periods.
    EXPECT_DOUBLE_EQ(worth(0.0), 1000.0 + 40.0 + 100.0);
    fixture::use_program(App(), "Loan", kLoan);
    CSensDoc* rainbow = fixture::run_one_way_rainbow(App(), QStringLiteral("Rate"), QStringLiteral("0"),
                                                     QStringLiteral("0.1"), QStringLiteral("3"));
    for (const std::string& box : boxes_) ADD_FAILURE() << box;
    ASSERT_NE(rainbow, nullptr);
    Frame().ActivateDocument(rainbow);
    Settle();
    auto* view = Active<CJovRainbowView>();
    ASSERT_NE(view, nullptr);
    const fw::ChartModel& m = view->Chart();
    ASSERT_FALSE(m.series.empty());
    const fw::ChartSeries& curve = m.series[0];
    const std::vector<double> rates = {0.0, 0.05, 0.1};
    ASSERT_EQ(curve.points.size(), rates.size());
    for (std::size_t i = 0; i < rates.size(); ++i) {
        EXPECT_NEAR(curve.points[i].x, rates[i], 1e-12) << i;
        EXPECT_NEAR(curve.points[i].y, worth(rates[i]), 1e-6) << i;
    }
}

}  // namespace
}  // namespace jov
