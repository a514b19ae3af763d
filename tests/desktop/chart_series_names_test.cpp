// What the chart series are called, and the rainbow's marker sizes, in the running desktop
// program offscreen: a one-way rainbow names each policy's series by what the policy decides
// (texts written out by hand from the model's decision), draws its markers at its own size
// whatever size the document keeps, and a time-series percentile chart names its lines by
// their percentiles with English ordinals (worked out by hand for a table of levels) under the
// default title of its kind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/run/rainbow_setup.h"
#include "app/ui/run/time_series_fractiles.h"
#include "charts/other_views.h"
#include "core/number_display.h"
#include "framework/chart_canvas.h"
#include "framework/ribbon_bar.h"
#include "results/distribution_document.h"
#include "results/sensitivity_document.h"
#include "tests/support/chart_window.h"
#include "tests/support/sensitivity_runs.h"
#include "tests/support/time_series_runs.h"
#include "tests/support/invest_model.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

class ChartSeriesNamesTest : public fixture::ChartWindowTest {
protected:
    ChartSeriesNamesTest() : fixture::ChartWindowTest("jov-series-names-") {}

    // The invest model's one-way rainbow of Gain, shown.
    CJovRainbowView* InvestRainbow() {
        CSensDoc* rainbow = fixture::run_invest_gain_rainbow(App());
        if (rainbow == nullptr) return nullptr;
        Frame().ActivateDocument(rainbow);
        return Active<CJovRainbowView>();
    }


    // The chart position of the one-way rainbow's marker series of its k-th policy (in the
    // order the steps meet them); -1 when there is none.
    static int MarkerSeries(const CJovRainbowView& view, std::size_t k) {
        const std::vector<fw::ChartSeries>& all = view.Chart().series;
        for (std::size_t s = 0; s < all.size(); ++s)
            if (all[s].kind == fw::SeriesKind::Points && k-- == 0) return static_cast<int>(s);
        return -1;
    }

    // Selects the one-way rainbow's k-th policy by a click on its first marker.
    void SelectPolicy(CJovRainbowView& view, std::size_t k) {
        const int s = MarkerSeries(view, k);
        ASSERT_GE(s, 0);
        const fw::ChartDataPoint& p = view.Chart().series[static_cast<std::size_t>(s)].points.at(0);
        const fw::ChartLayout layout = view.Canvas()->Layout();
        QTest::mouseClick(view.Canvas(), Qt::LeftButton, Qt::NoModifier, layout.Map(p.x, p.y).toPoint());
        Settle();
        ASSERT_EQ(view.Chart().selection.series, s);
    }

    // The names the legend shows.
    static std::vector<std::string> Legend(const CJovRainbowView& view) {
        std::vector<std::string> out;
        for (const fw::ChartSeries& s : view.Chart().series)
            if (s.in_legend) out.push_back(s.name.toStdString());
        return out;
    }
};

TEST_F(ChartSeriesNamesTest, ARainbowNamesEachPolicyByWhatItDecides) {
    // Probabilities as whole percentages.
    number_display.probabilities_as_percents = 1;
    number_display.probability_decimal_places = 0;
    CJovRainbowView* view = InvestRainbow();
    ASSERT_NE(view, nullptr);
    // Only the alternative chosen, with probability 1, is written.
    EXPECT_EQ(Legend(*view), (std::vector<std::string>{"Invest: no=100%", "Invest: yes=100%"}));

    // Probabilities as fractions: the same policies read 1.
    number_display.probabilities_as_percents = 0;
    view->RebuildChart(-1);
    EXPECT_EQ(Legend(*view), (std::vector<std::string>{"Invest: no=1", "Invest: yes=1"}));
    number_display.probabilities_as_percents = 1;
    view->RebuildChart(-1);

    // A label the user gives replaces the text on every series of its policy.
    SelectPolicy(*view, 1);
    const int policy = view->Chart().series[static_cast<std::size_t>(MarkerSeries(*view, 1))].tag;
    Type(kCommandPointTitle, "Go ahead");
    EXPECT_EQ(Legend(*view), (std::vector<std::string>{"Invest: no=100%", "Go ahead"}));
    for (const fw::ChartSeries& s : view->Chart().series)
        EXPECT_EQ(s.name.toStdString() == "Go ahead", s.tag == policy) << s.name.toStdString();
}

TEST_F(ChartSeriesNamesTest, ARainbowDrawsItsMarkersAtItsOwnSizeWhateverTheDocumentKeeps) {
    CJovRainbowView* view = InvestRainbow();
    ASSERT_NE(view, nullptr);
    CSensDoc* doc = view->GetSensDoc();
    ASSERT_NE(doc, nullptr);
    // A new rainbow fills its policy areas: markers of size 10 on every marker series.
    ASSERT_NE(doc->rainbow_flags & kRainbowColourFill, 0u);
    ASSERT_NE(doc->rainbow_flags & kRainbowMarkers, 0u);
    const auto marker_sizes = [&] {
        std::vector<int> out;
        for (const fw::ChartSeries& s : view->Chart().series)
            if (s.kind == fw::SeriesKind::Points) out.push_back(s.marker_size);
        return out;
    };
    EXPECT_EQ(marker_sizes(), (std::vector<int>{10, 10}));

    // A size typed for a policy changes its drawn markers at once and is kept in the document...
    SelectPolicy(*view, 1);
    const std::size_t yes = static_cast<std::size_t>(MarkerSeries(*view, 1));
    const int policy = view->Chart().series[yes].tag;
    Type(kCommandMarkerSize, "17");
    EXPECT_EQ(view->Chart().series[yes].marker_size, 17);
    ASSERT_GT(doc->styles.size(), static_cast<std::size_t>(policy));
    EXPECT_EQ(doc->styles[static_cast<std::size_t>(policy)].marker_size, 17);

    // ...but the next build draws the rainbow's own size again.
    view->RebuildChart(-1);
    EXPECT_EQ(marker_sizes(), (std::vector<int>{10, 10}));
    EXPECT_EQ(doc->styles[static_cast<std::size_t>(policy)].marker_size, 17);

    // Without colour fill the markers are a little larger.
    Click(kCommandColorFill);
    EXPECT_EQ(doc->rainbow_flags & kRainbowColourFill, 0u);
    EXPECT_EQ(marker_sizes(), (std::vector<int>{12, 12}));
}

// Percentile levels typed as whole percents and the names of their lines.
struct Named {
    const char* typed;
    const char* name;
};

TEST_F(ChartSeriesNamesTest, TimeSeriesLinesAreNamedByTheirPercentileWithItsOrdinal) {
    // Beside the dialog's 10, 50 and 90: "st", "nd", "rd" by the last digit, "th" from 4 and
    // for 0, and for 10 to 20; 29, 57 and 58 are no multiples of 1/100 in binary.
    const std::vector<Named> added = {{"1", "1st Percentile"},   {"2", "2nd Percentile"},   {"3", "3rd Percentile"},
                                      {"11", "11th Percentile"}, {"12", "12th Percentile"}, {"13", "13th Percentile"},
                                      {"21", "21st Percentile"}, {"22", "22nd Percentile"}, {"29", "29th Percentile"},
                                      {"57", "57th Percentile"}, {"58", "58th Percentile"}, {"73", "73rd Percentile"}};
    CEditTextDoc& p = desktop_workspace()->AddProgram("Cash");
    p.SetText(fixture::kCashProgram);
    p.run_options.evaluation_method = 1;
    desktop_workspace()->SetMainModel(&p);
    bool shown = false;
    QTimer::singleShot(0, [&shown, &added] {
        auto* d = qobject_cast<CTimeSeriesFractilesDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        shown = true;
        // The empty rows after the dialog's three.
        for (std::size_t i = 0; i < added.size(); ++i) d->EndEdit(static_cast<int>(3 + i), added[i].typed);
        d->OkButton()->click();
    });
    App().RouteCommand(kCommandTimeSeries);
    Settle();
    ASSERT_TRUE(shown);
    CDistribDoc* chart = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* c = dynamic_cast<CDistribDoc*>(d.get()); c != nullptr && c->IsPercentileChart()) chart = c;
    ASSERT_NE(chart, nullptr);
    // The chart takes the default title of percentile charts.
    EXPECT_EQ(chart->title, "Percentile Chart");
    // Highest level first, then the expected values.
    const std::vector<std::string> want = {
        "90th Percentile", "73rd Percentile", "58th Percentile", "57th Percentile", "50th Percentile",
        "29th Percentile", "22nd Percentile", "21st Percentile", "13th Percentile", "12th Percentile",
        "11th Percentile", "10th Percentile", "3rd Percentile",  "2nd Percentile",  "1st Percentile",
        "Expected Value"};
    ASSERT_EQ(chart->private_list.GetCount(), static_cast<int>(want.size()));
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(chart->private_list.GetName(static_cast<int>(i)), want[i]) << i;
    for (const Named& n : added) {
        bool listed = false;
        for (const std::string& w : want) listed = listed || w == n.name;
        EXPECT_TRUE(listed) << n.name;
    }
    // The chart's legend shows the same names.
    auto* view = dynamic_cast<CJovTSPView*>(Frame().ActiveView());
    ASSERT_NE(view, nullptr);
    std::vector<std::string> legend;
    for (const fw::ChartSeries& s : view->Chart().series)
        if (s.in_legend) legend.push_back(s.name.toStdString());
    EXPECT_EQ(legend, want);
}

}  // namespace
}  // namespace jov
