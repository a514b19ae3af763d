// What each kind of chart gives in the running desktop program, offscreen: the help topic F1
// opens, by the document's kind bits; the two range series of a correlation chart and of an
// event tornado run from the ribbon (names, colours and the bars' pieces, against the model's
// percentiles worked out by hand); the tooltips of the SERIES tab's Modify and Init Dec Only.
#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "charts/bar_graph_view.h"
#include "charts/chart_view.h"
#include "framework/dialogs.h"
#include "framework/ribbon_bar.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/sensitivity_document.h"
#include "tests/support/chart_window.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class ChartKindsTest : public fixture::ChartWindowTest {
protected:
    ChartKindsTest() : fixture::ChartWindowTest("jov-chart-kinds-") {}

    // The category index of the bar titled `title`, or -1.
    static int category(const fw::ChartModel& chart, const char* title) {
        for (std::size_t i = 0; i < chart.x.categories.size(); ++i)
            if (chart.x.categories[i] == QString::fromLatin1(title)) return static_cast<int>(i);
        return -1;
    }
    // The point of `series` at category `c`, or null.
    static const fw::ChartDataPoint* point_at(const fw::ChartSeries& series, int c) {
        for (const fw::ChartDataPoint& p : series.points)
            if (static_cast<int>(p.x) == c) return &p;
        return nullptr;
    }
};

// The topic of every kind, as the help's table names them: for bar charts the first kind bit
// that matches wins, so a base case tornado that is also probabilistic keeps its own topic.
TEST_F(ChartKindsTest, F1OpensTheHelpTopicOfTheChartsKind) {
    const struct {
        std::uint32_t kind;
        const char* topic;
    } bars[] = {
        {0, "IDR_BARTYPE"},
        {kBarKindColumns, "IDR_BARTYPE"},
        {kBarKindBaseCaseTornado, "ID_DOC_TYPE_NOM_COMP"},
        {kBarKindInitialAlternatives | kBarKindValueTornado, "ID_DOC_TYPE_NOM_COMP"},
        {kBarKindProbabilisticBaseCase | kBarKindBaseCaseTornado, "ID_DOC_TYPE_NOM_COMP"},
        {kBarKindProbabilisticBaseCase, "ID_RIB_RUN_TORNADO_PROBBASE"},
        {kBarKindValueTornado, "IDR_CYCLONETYPE"},
        {kBarKindEventTornado, "IDR_EVENTCMPTYPE"},
        {kBarKindVoic, "IDR_VOICTYPE"},
        {kBarKindValueCorrelations | kBarKindLinkedOutput, "IDR_CORRTYPE"},
        {kBarKindOptionValues, "IDR_OPTVALTYPE"},
        {kBarKindProjectValueRange, "IDR_VALRANGETYPE"},
        {kBarKindExpectedPotential, "IDR_POTVALTYPE"},
        {kBarKindPartialDerivatives, "IDR_PDERIVTYPE"},
        {kBarKindPointGroups | kBarKindColumns, "out_waterfall"},
    };
    for (const auto& c : bars) {
        CBarGraphDoc doc;
        doc.kind = c.kind;
        EXPECT_EQ(chart_help_topic(&doc), c.topic) << std::hex << c.kind;
    }
    const struct {
        std::uint32_t chart_kind;
        const char* topic;
    } bubbles[] = {{0, "IDR_BUBBLETYPE"},
                   {kBubbleRatio, "IDC_BY_RATIO"},
                   {kBubbleAlternativeRatio, "IDC_BY_RATIO"},
                   {kBubbleXY, "IDR_XYTYPE"},
                   {kBubbleXY | kBubbleRatio, "IDR_XYTYPE"}};
    for (const auto& c : bubbles) {
        CBubbleDoc doc;
        doc.chart_kind = c.chart_kind;
        EXPECT_EQ(chart_help_topic(&doc), c.topic) << c.chart_kind;
    }
    CDistribDoc profiles;
    EXPECT_EQ(chart_help_topic(&profiles), "IDR_RISKDISTTYPE");
    profiles.mode_flags = kModePercentile;
    EXPECT_EQ(chart_help_topic(&profiles), "IDR_FRACTDISTTYPE");
    CSensDoc rainbow;
    EXPECT_EQ(chart_help_topic(&rainbow), "IDR_ONEWAYSENSTYPE");
    rainbow.content_flags = kSensTwoWay;
    EXPECT_EQ(chart_help_topic(&rainbow), "IDR_TWOWAYSENSTYPE");
    EXPECT_EQ(chart_help_topic(nullptr), "");

    // F1 in an open chart window asks for its topic.
    auto made = make_document<CBarGraphDoc>(test_workspace());
    made->key = desktop_workspace()->NewSubDocKey();
    made->title = "Derivatives";
    made->kind = kBarKindPartialDerivatives;
    BarSeries& series = made->AddSeries(1, -1, -1, "Sales", 0);
    BarItem bar = made->NewBar(series, 1, 1, -1, "Q1", kBarValue, "");
    made->SetBarPoint(bar, 0, 1, 40.0, 0.0, 40.0, kPointFromZero, 0, "", 0.0, -1, -1);
    made->InsertBar(series, std::move(bar));
    CJovSubDoc& added = desktop_workspace()->AddDocument(std::move(made));
    Frame().ActivateDocument(&added);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    std::vector<std::string> opened;
    fw::SetHelpTopicHandler([&opened](const std::string& t) { opened.push_back(t); });
    QTest::keyClick(view, Qt::Key_F1);
    fw::SetHelpTopicHandler(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"IDR_PDERIVTYPE"});
}

// A correlation chart: a positive coefficient runs from 0 up in "Positive Correlation", a
// negative one from its value up to 0 in "Negative Correlation"; the first bar's point with a
// colour of its own gives its series that colour.
TEST_F(ChartKindsTest, ACorrelationChartSplitsItsBarsBySign) {
    auto made = make_document<CBarGraphDoc>(test_workspace());
    made->key = desktop_workspace()->NewSubDocKey();
    made->title = "Correlations";
    made->kind = kBarKindValueCorrelations;
    BarSeries& series = made->AddSeries(0, 0, -1, "Expected Value", kSeriesEv);
    const struct {
        const char* title;
        double r;
    } inputs[] = {{"Price", 0.8}, {"Cost", -0.5}, {"Volume", 0.25}};
    std::int32_t id = 0;
    for (const auto& in : inputs) {
        BarItem bar = made->NewBar(series, 1, id, id, in.title, kBarSignedValue, "");
        // The first bar's point has a colour of its own: 0xFF0000 is blue, red being the low byte.
        const std::uint32_t flags = id == 0 ? kPointOwnColour : 0u;
        const std::int32_t colour = id == 0 ? 0xFF0000 : 0;
        made->SetBarPoint(bar, 0, -1, in.r > 0 ? in.r : 0.0, in.r <= 0 ? in.r : 0.0, in.r, flags, colour, "", -1.0,
                          -1, -1);
        made->InsertBar(series, std::move(bar));
        ++id;
    }
    CJovSubDoc& added = desktop_workspace()->AddDocument(std::move(made));
    Frame().ActivateDocument(&added);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    const fw::ChartModel& chart = view->Chart();
    ASSERT_EQ(chart.series.size(), 2u);
    EXPECT_EQ(chart.series[0].name.toStdString(), "Positive Correlation");
    EXPECT_EQ(chart.series[1].name.toStdString(), "Negative Correlation");
    EXPECT_EQ(chart.series[0].colour, 0xFF0000FFu);
    EXPECT_EQ(chart.series[1].colour, 0xFF00FFFFu);
    EXPECT_FALSE(chart.series[0].overlapped);
    EXPECT_TRUE(chart.series[1].overlapped);
    ASSERT_EQ(chart.series[0].points.size(), 2u);
    ASSERT_EQ(chart.series[1].points.size(), 1u);
    const struct {
        const char* title;
        std::size_t series;
        double from, to;
    } pieces[] = {{"Price", 0, 0.0, 0.8}, {"Cost", 1, -0.5, 0.0}, {"Volume", 0, 0.0, 0.25}};
    for (const auto& p : pieces) {
        const int c = category(chart, p.title);
        ASSERT_GE(c, 0) << p.title;
        const fw::ChartDataPoint* point = point_at(chart.series[p.series], c);
        ASSERT_NE(point, nullptr) << p.title;
        EXPECT_DOUBLE_EQ(point->y2, p.from) << p.title;
        EXPECT_DOUBLE_EQ(point->y, p.to) << p.title;
        EXPECT_EQ(point_at(chart.series[1 - p.series], c), nullptr) << p.title;
    }
}

// An event tornado run from the ribbon on two independent events: A gives 25 or 35 at even
// odds and B 5 (0.75) or 105 (0.25). Each bar runs from its P10 to its P50 in the first series
// and on from the P50 to its P90 in the second.
TEST_F(ChartKindsTest, AnEventTornadoShowsItsPercentileRangesInTwoSeries) {
    CEditTextDoc& p = desktop_workspace()->AddProgram("Events");
    p.SetText(
        "chance A.{lo, hi} = {0.5};\n"
        "chance B.{lo, hi} = {0.75};\n"
        "value VA given A = 0, 10;\n"
        "value VB given B = 0, 100;\n"
        "sequence:\n"
        "gamble on A then gamble on B then get VA + VB\n");
    desktop_workspace()->SetMainModel(&p);
    App().RouteCommand(kCommandDeterministicEventTornado);
    Settle();
    CBarGraphDoc* tornado = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* c = dynamic_cast<CBarGraphDoc*>(d.get()); c && (c->kind & kBarKindEventTornado)) tornado = c;
    ASSERT_NE(tornado, nullptr);
    Frame().ActivateDocument(tornado);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    // An event tornado is its own run's: Refresh and Modify do not run it as another kind.
    EXPECT_FALSE(Enabled(kCommandRefresh));
    EXPECT_FALSE(Enabled(kCommandModify));
    const fw::ChartModel& chart = view->Chart();
    ASSERT_EQ(chart.series.size(), 2u);
    EXPECT_EQ(chart.series[0].name.toStdString(), "10th to 50th Percentile");
    EXPECT_EQ(chart.series[1].name.toStdString(), "50th to 90th Percentile");
    EXPECT_EQ(chart.series[0].colour, 0xFFFFD700u);
    EXPECT_EQ(chart.series[1].colour, 0xFFFF0000u);
    // P10 and P90 of each event gambled alone, the other averaged: with B at its mean 25, A
    // gives 0 + 25 or 10 + 25; with A at its mean 5, B gives 5 + 0 (0.75) or 5 + 100.
    const struct {
        const char* title;
        double p10, p90;
    } events[] = {{"A", 25.0, 35.0}, {"B", 5.0, 105.0}};
    for (const auto& e : events) {
        const int c = category(chart, e.title);
        ASSERT_GE(c, 0) << e.title;
        const fw::ChartDataPoint* lower = point_at(chart.series[0], c);
        const fw::ChartDataPoint* upper = point_at(chart.series[1], c);
        ASSERT_TRUE(lower != nullptr && upper != nullptr) << e.title;
        EXPECT_NEAR(lower->y2, e.p10, 0.5) << e.title;
        EXPECT_NEAR(upper->y, e.p90, 0.5) << e.title;
        // The two pieces meet at the median.
        EXPECT_DOUBLE_EQ(lower->y, upper->y2) << e.title;
        EXPECT_LE(lower->y2, lower->y) << e.title;
        EXPECT_LE(upper->y2, upper->y) << e.title;
    }
}

// The SERIES tab's Modify and Init Dec Only say what they do in their tooltips, also after
// the update pass has set their state.
TEST_F(ChartKindsTest, ModifyAndInitDecOnlyCarryTheirTooltips) {
    Settle();
    App().UpdateCommands();
    const struct {
        int id;
        const char* tip;
    } tips[] = {{kCommandModify, "Modify Data in Chart"}, {kCommandInitDecOnly, "Initial Decision Policy Only"}};
    for (const auto& t : tips) {
        auto* button = Frame().Ribbon()->findChild<QToolButton*>(QStringLiteral("RibbonControl%1").arg(t.id));
        ASSERT_NE(button, nullptr) << t.id;
        EXPECT_EQ(button->toolTip().toStdString(), t.tip);
    }
}

}  // namespace
}  // namespace jov
