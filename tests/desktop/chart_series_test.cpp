// The SERIES tab of the chart views in the running desktop program, offscreen: a tornado of
// three inputs sorted and unsorted from the ribbon (the order against the swings worked out by
// formula and sorted with std::sort), a bar hidden and shown again; a risk profile's series
// selected by a click, its line weight, marker size and label place typed into the ribbon
// (label positions worked out by hand from angle and distance), its EV/CE label moved, a
// profile hidden and unhidden, everything kept in the saved workspace; a click on a data label
// selecting the series labels, whose place is then typed in; a rainbow policy renamed and given
// its line weight and marker size; the Updatable switch of charts made from a data set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QListView>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/run/analysis_setup.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/run/rainbow_setup.h"
#include "charts/bar_graph_view.h"
#include "charts/distrib_view.h"
#include "charts/other_views.h"
#include "core/errors.h"
#include "framework/cell_table.h"
#include "framework/ribbon_bar.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/sensitivity_document.h"
#include "runs/risk_profile.h"
#include "tests/support/chart_window.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/project_tree.h"
#include "tests/support/sensitivity_runs.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using Call = fw::RecordingChartPainter::Call;
using Op = fw::RecordingChartPainter::Op;

// Invest with a fee: investing is worth 0.6 (gain - fee) + 0.4 (-loss - fee), not investing 0.
constexpr char kInvestWithFee[] =
    "decision Invest.{yes, no};\n"
    "chance Market.{good, bad} = {0.6};\n"
    "value Gain = 100;\n"
    "value Loss = 80;\n"
    "value Fee = 5;\n"
    "value Payoff given Invest, Market = Gain - Fee, -Loss - Fee, 0, 0;\n"
    "sequence:\n"
    "decide on Invest then gamble on Market then get Payoff\n";

double invest_with_fee(double gain, double loss, double fee) {
    return std::max(0.6 * (gain - fee) - 0.4 * (loss + fee), 0.0);
}

using Swing = fixture::TornadoInput;
// Each input from its low to its high setting, the others nominal (100, 80, 5).
const std::vector<Swing> kSwings = {{"Gain", 50, 150}, {"Loss", 40, 120}, {"Fee", 0, 30}};

double swing_width(const Swing& s) {
    const auto value = [&](double v) {
        const std::string name = s.input;
        return invest_with_fee(name == "Gain" ? v : 100, name == "Loss" ? v : 80, name == "Fee" ? v : 5);
    };
    return std::fabs(value(s.high) - value(s.low));
}

// The inputs ordered by their swings, widest first or narrowest first.
std::vector<std::string> by_swing(bool ascending) {
    std::vector<Swing> swings = kSwings;
    std::sort(swings.begin(), swings.end(), [ascending](const Swing& a, const Swing& b) {
        return ascending ? swing_width(a) < swing_width(b) : swing_width(a) > swing_width(b);
    });
    std::vector<std::string> names;
    for (const Swing& s : swings) names.push_back(s.input);
    return names;
}

std::vector<std::string> categories(const fw::ChartModel& chart) {
    std::vector<std::string> names;
    for (const QString& c : chart.x.categories) names.push_back(c.toStdString());
    return names;
}

std::vector<Call> draw_calls(CJovChartView& view) {
    fw::RecordingChartPainter painter;
    view.Canvas()->Layout().Draw(painter);
    return painter.calls;
}

bool has_text(const std::vector<Call>& calls, const std::string& text) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const Call& c) { return c.op == Op::Text && c.text.toStdString() == text; });
}

// A stored profile of the test's own beside the run's.
struct Outcome {
    double value, probability;
};
const std::vector<Outcome> kHandOutcomes = {{10, 0.25}, {30, 0.75}};

class ChartSeriesTest : public fixture::ChartWindowTest {
protected:
    ChartSeriesTest() : fixture::ChartWindowTest("jov-chart-series-") {}

    std::string BoxText(int id) {
        Settle();
        auto* edit = Frame().Ribbon()->findChild<QLineEdit*>(QStringLiteral("RibbonControl%1").arg(id));
        return edit != nullptr ? edit->text().toStdString() : std::string("(no box)");
    }
    // Chooses the entry `text` of the ribbon's combo box `id`.
    void Choose(int id, const std::string& text) {
        ASSERT_TRUE(Enabled(id)) << id;
        auto* box = Frame().Ribbon()->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(id));
        ASSERT_NE(box, nullptr) << id;
        const int at = box->findText(QString::fromStdString(text));
        ASSERT_GE(at, 0) << text;
        box->setCurrentIndex(at);
        Q_EMIT box->activated(at);
        Settle();
    }
    // Unhide from the ribbon with every entry of its list chosen; the entries offered.
    std::vector<std::string> UnhideAll() {
        std::vector<std::string> offered;
        EXPECT_TRUE(Enabled(kCommandUnhideItems));
        WhenModal([&](QWidget* w) {
            auto* dialog = qobject_cast<CSelectFromListDlg*>(w);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle().toStdString(), "Unhide");
            const QAbstractItemModel& rows = *dialog->List()->model();
            for (int r = 0; r < rows.rowCount(); ++r) offered.push_back(rows.index(r, 0).data().toString().toStdString());
            dialog->OnSelectAll();
            dialog->accept();
        }, 200);
        App().RouteCommand(kCommandUnhideItems);
        Settle();
        return offered;
    }
    // A left click on the chart at `at` (canvas pixels).
    void ClickChart(CJovChartView& view, QPointF at) {
        QTest::mouseClick(view.Canvas(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
        Settle();
    }
    // The tornado's inputs in the order its set-up dialog lists them.
    std::vector<std::string> dialog_order;

    CJovBarGraphView* RunTornado() {
        fixture::use_program(App(), "Invest", kInvestWithFee);
        CBarGraphDoc* tornado = fixture::run_value_tornado(App(), kSwings, &dialog_order);
        if (tornado == nullptr) return nullptr;
        Frame().ActivateDocument(tornado);
        return Active<CJovBarGraphView>();
    }

    // A one-way rainbow of Gain from 0 to 150 in four runs: not investing at 0 and 50,
    // investing at 100 and 150.
    CJovRainbowView* InvestRainbow() {
        fixture::use_program(App(), "Invest", kInvestWithFee);
        fixture::run_one_way_rainbow(App(), QStringLiteral("Gain"), QStringLiteral("0"), QStringLiteral("150"),
                                     QStringLiteral("4"));
        return OpenRainbow();
    }
    CJovRainbowView* OpenRainbow() {
        for (const auto& d : desktop_workspace()->documents())
            if (auto* c = dynamic_cast<CSensDoc*>(d.get())) {
                Frame().ActivateDocument(c);
                return Active<CJovRainbowView>();
            }
        return nullptr;
    }

    CJovDistribView* DrillProfile() {
        App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da");
        Settle();
        if (desktop_workspace()->mainModel == nullptr) return nullptr;
        if (!Checked(kCommandRiskProfileOn)) App().RouteCommand(kCommandRiskProfileOn);
        App().RouteCommand(kCommandRunShownMethod);
        Settle();
        fixture::open_from_tree(App(), "{drill}");
        return Active<CJovDistribView>();
    }
};

TEST_F(ChartSeriesTest, ATornadoSortsItsInputsByTheirSwingsAndHidesAndShowsABar) {
    CJovBarGraphView* view = RunTornado();
    ASSERT_NE(view, nullptr);
    CBarGraphDoc* doc = view->GetBarDoc();
    // Made sorted, widest swing first.
    EXPECT_TRUE(Checked(kCommandSortSeries));
    EXPECT_FALSE(Checked(kCommandSortAscendingSeries));
    EXPECT_EQ(categories(view->Chart()), by_swing(false));
    // A tornado orders its inputs by one bar: neither sort box applies.
    EXPECT_FALSE(Enabled(kRibbonSortType));
    EXPECT_FALSE(Enabled(kRibbonSortUsing));

    Click(kCommandSortAscendingSeries);
    EXPECT_TRUE(Checked(kCommandSortAscendingSeries));
    EXPECT_EQ(categories(view->Chart()), by_swing(true));

    // Unsorted: the inputs in the set-up dialog's order; Ascending has no meaning.
    Click(kCommandSortSeries);
    EXPECT_FALSE(Checked(kCommandSortSeries));
    EXPECT_FALSE(Enabled(kCommandSortAscendingSeries));
    EXPECT_EQ(doc->state & (kBarStateSortAscending | kBarStateSortDescending | kBarStateSeriesSelected), 0u);
    ASSERT_EQ(dialog_order.size(), 3u);
    EXPECT_EQ(categories(view->Chart()), dialog_order);
    // Sorted again: the direction chosen last (ascending).
    Click(kCommandSortSeries);
    EXPECT_EQ(categories(view->Chart()), by_swing(true));
    Click(kCommandSortAscendingSeries);
    EXPECT_EQ(categories(view->Chart()), by_swing(false));

    // The narrowest bar: a first click selects its series, the second the bar itself; Hide
    // takes it out of the chart and the drawing.
    const std::string narrowest = by_swing(true).front();
    const auto bar_of = [&](const std::string& input) -> std::pair<int, int> {
        const fw::ChartModel& chart = view->Chart();
        const auto c = std::find(chart.x.categories.begin(), chart.x.categories.end(), QString::fromStdString(input));
        const double at = static_cast<double>(c - chart.x.categories.begin());
        // The same-policy piece (the band of the bar): the series that holds a piece of width.
        for (std::size_t s = 0; s < chart.series.size(); ++s)
            for (std::size_t i = 0; i < chart.series[s].points.size(); ++i) {
                const fw::ChartDataPoint& p = chart.series[s].points[i];
                if (p.x == at && std::fabs(p.y - p.y2) > 1e-9) return {static_cast<int>(s), static_cast<int>(i)};
            }
        return {-1, -1};
    };
    const auto [s, i] = bar_of(narrowest);
    ASSERT_GE(s, 0);
    EXPECT_FALSE(Enabled(kCommandHidePoint));
    const QPointF centre = view->Canvas()->Layout().BarRect(s, i).center();
    ClickChart(*view, centre);
    EXPECT_EQ(view->SelectionKind(), 10);
    // The fly-over over the band: the input's nominal setting and the nominal run's value,
    // 0.6 x (100 - 5) - 0.4 x (80 + 5).
    QTest::mouseMove(view->Canvas(), centre.toPoint());
    Settle();
    const std::string flyover = Frame().statusBar()->currentMessage().toStdString();
    const int setting = narrowest == "Gain" ? 100 : narrowest == "Loss" ? 80 : 5;
    const std::string nominal = "Input value: " + std::to_string(setting) + "; Nominal EV: " +
                                std::to_string(static_cast<int>(invest_with_fee(100, 80, 5))) + ";";
    EXPECT_EQ(flyover.rfind(nominal, 0), 0u) << flyover;
    // The whole series renamed from the Title box: the legend names it so from now on.
    const std::string policy_series = view->Chart().series[static_cast<std::size_t>(s)].name.toStdString();
    EXPECT_EQ(BoxText(kCommandPointTitle), policy_series);
    Type(kCommandPointTitle, "Same policy");
    EXPECT_EQ(view->Chart().series[static_cast<std::size_t>(s)].name.toStdString(), "Same policy");
    EXPECT_EQ(view->SelectionKind(), 10);
    ClickChart(*view, centre);
    EXPECT_EQ(view->SelectionKind(), 11);
    EXPECT_EQ(view->SelectionText(), narrowest);
    EXPECT_EQ(BoxText(kCommandPointTitle), narrowest);
    EXPECT_TRUE(has_text(draw_calls(*view), narrowest));
    Click(kCommandHidePoint);
    std::vector<std::string> rest = by_swing(false);
    rest.erase(std::find(rest.begin(), rest.end(), narrowest));
    EXPECT_EQ(categories(view->Chart()), rest);
    EXPECT_FALSE(has_text(draw_calls(*view), narrowest));

    // Unhide lists the hidden bar; choosing it brings the bar back in its sorted place.
    EXPECT_EQ(UnhideAll(), std::vector<std::string>{narrowest});
    EXPECT_EQ(categories(view->Chart()), by_swing(false));
    EXPECT_FALSE(Enabled(kCommandUnhideItems));

    // Renaming the selected bar through the Title box; a name already used is refused.
    const std::string widest = by_swing(false).front();
    const auto [ws, wi] = bar_of(widest);
    ASSERT_GE(ws, 0);
    const QPointF wide = view->Canvas()->Layout().BarRect(ws, wi).center();
    ClickChart(*view, wide);
    ClickChart(*view, wide);
    ASSERT_EQ(view->SelectionKind(), 11);
    Type(kCommandPointTitle, narrowest);
    EXPECT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back(), "Bar name already exists. Duplicate names not allowed.");
    EXPECT_EQ(categories(view->Chart()), by_swing(false));
    Type(kCommandPointTitle, "Revenue");
    std::vector<std::string> renamed = by_swing(false);
    renamed.front() = "Revenue";
    EXPECT_EQ(categories(view->Chart()), renamed);

    // The order and the new name stay with the workspace.
    SaveAndReopen("sorted.da");
    CBarGraphDoc* again = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* c = dynamic_cast<CBarGraphDoc*>(d.get())) again = c;
    ASSERT_NE(again, nullptr);
    Frame().ActivateDocument(again);
    view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(categories(view->Chart()), renamed);
    EXPECT_TRUE(Checked(kCommandSortSeries));
    EXPECT_FALSE(Checked(kCommandSortAscendingSeries));
}

TEST_F(ChartSeriesTest, ARiskProfileSeriesTakesItsLineWeightMarkerSizeAndLabelPlaceFromTheRibbon) {
    CJovDistribView* view = DrillProfile();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    // Nothing selected: the series boxes are disabled and empty.
    for (int id : {kCommandHidePoint, kCommandPointTitle, kCommandLineWeight, kCommandMarkerSize, kCommandLabelAngle})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_EQ(BoxText(kCommandPointTitle), "");

    // Percentile labels on; a click on the curve selects the whole series.
    Click(kCommandShowLabels);
    ASSERT_TRUE(view->dataLabelsShown);
    // A copy: every command below rebuilds the chart's series.
    const fw::ChartDataPoint step = view->Chart().series.at(0).points.at(1);
    ClickChart(*view, view->Canvas()->Layout().Map(step.x, step.y));
    ASSERT_EQ(view->SelectionKind(), 10);
    const int slot = doc->GetSlotOfSeries(0);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(BoxText(kCommandPointTitle), view->Chart().series[0].name.toStdString());

    // Weight and size: the document's style of the profile and the drawn series at once.
    Type(kCommandLineWeight, "5");
    EXPECT_EQ(doc->styles.at(static_cast<std::size_t>(slot)).line_weight, 5);
    EXPECT_EQ(view->Chart().series[0].line_width, 5.0);
    Type(kCommandMarkerSize, "12");
    EXPECT_EQ(doc->styles.at(static_cast<std::size_t>(slot)).marker_size, 12);
    EXPECT_EQ(view->Chart().series[0].marker_size, 12);
    // Out of range, or no digits: the box shows the weight again and nothing changes.
    Type(kCommandLineWeight, "250");
    EXPECT_EQ(doc->styles.at(static_cast<std::size_t>(slot)).line_weight, 5);
    EXPECT_EQ(BoxText(kCommandLineWeight), "5");
    Type(kCommandLineWeight, "abc");
    EXPECT_EQ(BoxText(kCommandLineWeight), "5");

    // Labels 30 pixels to the left of their points with a connector: each label's box ends
    // 30 pixels left of its point, its middle level with the point.
    Type(kCommandLabelAngle, "180");
    Type(kCommandLabelDistance, "30");
    Click(kCommandShowLabelLine);
    EXPECT_TRUE(Checked(kCommandShowLabelLine));
    int connector = 0, angle = 0, distance = 0;
    doc->GetSeriesStyle(slot, &connector, &angle, &distance);
    EXPECT_EQ(angle, 180);
    EXPECT_EQ(distance, 30);
    EXPECT_EQ(connector, 1);
    {
        const fw::ChartLayout layout = view->Canvas()->Layout();
        const std::vector<Call> calls = draw_calls(*view);
        int labels = 0;
        for (const fw::ChartDataPoint& p : view->Chart().series[0].points) {
            if (!p.label_visible || p.label.isEmpty()) continue;
            ++labels;
            const QPointF exact = layout.Map(p.x, p.y);
            const QPointF at(std::round(exact.x()), std::round(exact.y()));  // whole pixels
            const double w = fw::kFixedCharWidth * p.label.size();
            const double h = fw::kFixedLineHeight;
            const QPointF want(at.x() - 30.0 - w, at.y() - h / 2.0);
            bool text = false;
            bool line = false;
            for (const Call& c : calls) {
                if (c.op == Op::Text && c.text == p.label)
                    text = std::fabs(c.points[0].x() - want.x()) < 1e-6 && std::fabs(c.points[0].y() - want.y()) < 1e-6;
                if (c.op == Op::Line && QLineF(c.points[0], at).length() < 1e-6 &&
                    QLineF(c.points[1], QPointF(at.x() - 30.0, at.y())).length() < 1e-6)
                    line = true;
            }
            EXPECT_TRUE(text) << p.label.toStdString();
            EXPECT_TRUE(line) << p.label.toStdString();
        }
        EXPECT_GT(labels, 0);
    }
    // Straight up, 20 pixels: the label's box sits above the point, centred on it.
    ClickChart(*view, view->Canvas()->Layout().Map(step.x, step.y));
    Type(kCommandLabelAngle, "90");
    Type(kCommandLabelDistance, "20");
    {
        const fw::ChartLayout layout = view->Canvas()->Layout();
        const std::vector<Call> calls = draw_calls(*view);
        for (const fw::ChartDataPoint& p : view->Chart().series[0].points) {
            if (!p.label_visible || p.label.isEmpty()) continue;
            const QPointF exact = layout.Map(p.x, p.y);
            const QPointF at(std::round(exact.x()), std::round(exact.y()));  // whole pixels
            const double w = fw::kFixedCharWidth * p.label.size();
            const QPointF want(at.x() - w / 2.0, at.y() - 20.0 - fw::kFixedLineHeight);
            bool text = false;
            for (const Call& c : calls)
                if (c.op == Op::Text && c.text == p.label)
                    text = std::fabs(c.points[0].x() - want.x()) < 1e-6 && std::fabs(c.points[0].y() - want.y()) < 1e-6;
            EXPECT_TRUE(text) << p.label.toStdString();
        }
    }

    // Kept in the saved workspace.
    SaveAndReopen("styled.da");
    for (const auto& d : desktop_workspace()->documents())
        if (auto* chart = dynamic_cast<CDistribDoc*>(d.get())) Frame().ActivateDocument(chart);
    view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    doc = view->GetDistribDoc();
    EXPECT_EQ(doc->styles.at(static_cast<std::size_t>(slot)).line_weight, 5);
    EXPECT_EQ(doc->styles.at(static_cast<std::size_t>(slot)).marker_size, 12);
    ASSERT_FALSE(view->Chart().series.empty());
    EXPECT_EQ(view->Chart().series[0].line_width, 5.0);
    EXPECT_EQ(view->Chart().series[0].label_angle, 90);
    EXPECT_EQ(view->Chart().series[0].label_distance, 20);
    EXPECT_TRUE(view->Chart().series[0].label_line);
}

TEST_F(ChartSeriesTest, TheEvCeLabelOfAProfileMovesAndAProfileHidesAndComesBack) {
    CJovDistribView* view = DrillProfile();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    std::vector<ProfilePoint> points;
    for (const Outcome& o : kHandOutcomes) points.push_back({o.value, o.probability, o.value});
    desktop_workspace()->distribList.Add(write_risk_profile_data(points, 0.0, true), "Hand", 0, 0, 0, 0, 0, -1);
    doc->SetProfileSlot(1, 1, "Hand", nullptr, 0, 0);
    view->OnUpdate(nullptr, 0);
    Settle();
    ASSERT_EQ(view->Chart().series.size(), 2u);
    // EV/CE lines with values; the first profile's line selected by a click on it, away from
    // the curves' points.
    if (!Checked(kCommandEvCeLines)) Click(kCommandEvCeLines);
    if (!Checked(kCommandEvCeValues)) Click(kCommandEvCeValues);
    ASSERT_EQ(view->Chart().lines.size(), 2u);
    const double ev = 0.5 * -70 + 0.3 * 50 + 0.2 * 200;  // 20
    EXPECT_NEAR(view->Chart().lines[0].value, ev, 1e-9);
    const fw::ChartLayout layout = view->Canvas()->Layout();
    const QPointF on_line(layout.ArgumentPosition(ev), layout.Plot().top() + 0.3 * layout.Plot().height());
    ClickChart(*view, on_line);
    ASSERT_EQ(view->SelectionKind(), 13);
    EXPECT_EQ(view->SelectionIndex(), 0);
    // Bottom, the default alignment, is shown; Top moves the value to the far end.
    auto* align = Frame().Ribbon()->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(kCommandEvCeLabelAlignment));
    ASSERT_NE(align, nullptr);
    EXPECT_EQ(align->currentText().toStdString(), "Bottom");
    Choose(kCommandEvCeLabelAlignment, "Top");
    const int slot = doc->GetSlotOfSeries(0);
    EXPECT_EQ(doc->GetEvCeLabelAlignment(slot), 1);
    EXPECT_EQ(view->Chart().lines[0].align, 2);
    EXPECT_EQ(view->Chart().lines[1].align, 0);
    EXPECT_EQ(view->SelectionKind(), 13);
    // Right of the line and black: the value's text starts right of the line's position.
    Click(kCommandEvCeRight);
    EXPECT_TRUE(Checked(kCommandEvCeRight));
    Click(kCommandEvCeBlack);
    const fw::ConstantLine& line = view->Chart().lines[0];
    EXPECT_FALSE(line.text_left);
    EXPECT_EQ(line.text_colour, fw::kChartBlack);
    {
        const fw::ChartLayout now = view->Canvas()->Layout();
        bool right = false;
        for (const Call& c : draw_calls(*view))
            if (c.op == Op::Text && c.text == line.text) right = right || c.points[0].x() > now.ArgumentPosition(ev);
        EXPECT_TRUE(right);
    }
    EXPECT_EQ(doc->styles.at(static_cast<std::size_t>(slot)).flags & 0xF, 0x2 | 0x4 | 0x8);

    // "Hand" hidden through a click on its curve and Hide; Unhide offers it and shows it again.
    const fw::ChartSeries& hand = view->Chart().series[1];
    ASSERT_EQ(hand.name.toStdString(), "Hand");
    const fw::ChartDataPoint& p = hand.points.at(1);
    ClickChart(*view, view->Canvas()->Layout().Map(p.x, p.y));
    ASSERT_EQ(view->SelectionKind(), 10);
    EXPECT_EQ(view->SelectionText(), "Hand");
    Click(kCommandHidePoint);
    ASSERT_EQ(view->Chart().series.size(), 1u);
    EXPECT_NE(view->Chart().series[0].name.toStdString(), "Hand");
    EXPECT_NE(doc->slots[1].flags & kSlotHidden, 0);
    // The last shown profile cannot be hidden.
    const fw::ChartDataPoint& q = view->Chart().series[0].points.at(1);
    ClickChart(*view, view->Canvas()->Layout().Map(q.x, q.y));
    ASSERT_EQ(view->SelectionKind(), 10);
    boxes_.clear();
    Click(kCommandHidePoint);
    EXPECT_EQ(boxes_, std::vector<std::string>{"You may not hide all series in a chart."});
    EXPECT_EQ(view->Chart().series.size(), 1u);

    EXPECT_EQ(UnhideAll(), std::vector<std::string>{"Hand"});
    ASSERT_EQ(view->Chart().series.size(), 2u);
    EXPECT_EQ(view->Chart().series[1].name.toStdString(), "Hand");
    EXPECT_EQ(doc->slots[1].flags & kSlotHidden, 0);
}

TEST_F(ChartSeriesTest, AClickOnALabelSelectsTheSeriesLabelsAndTheLabelPlaceActsOnThem) {
    CJovDistribView* view = DrillProfile();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    Click(kCommandShowLabels);
    ASSERT_TRUE(view->dataLabelsShown);

    // A spot inside a label (it sits gap = 4 pixels right of and above its point) where no
    // point or line of the chart is.
    int series = -1;
    QPointF spot;
    {
        const fw::ChartLayout layout = view->Canvas()->Layout();
        const fw::ChartModel& m = view->Chart();
        for (std::size_t s = 0; s < m.series.size() && series < 0; ++s)
            for (const fw::ChartDataPoint& p : m.series[s].points) {
                if (!p.label_visible || p.label.isEmpty()) continue;
                const QPointF exact = layout.Map(p.x, p.y);
            const QPointF at(std::round(exact.x()), std::round(exact.y()));  // whole pixels
                const QPointF inside(at.x() + 4.0 + 3.0, at.y() - 4.0 - 3.0);
                const fw::ChartPart under = layout.HitTest(inside).part;
                if (under == fw::ChartPart::Point || under == fw::ChartPart::Series) continue;
                series = static_cast<int>(s);
                spot = inside;
                break;
            }
    }
    ASSERT_GE(series, 0) << "no label clear of the curve";
    ClickChart(*view, spot);
    EXPECT_EQ(view->Chart().selection.part, fw::ChartPart::Labels);
    ASSERT_EQ(view->SelectionKind(), 12);
    EXPECT_EQ(view->SelectionIndex(), series);
    // Every label is drawn magenta; the series itself is not selected.
    int labels = 0;
    for (const Call& c : draw_calls(*view))
        for (const fw::ChartSeries& s : view->Chart().series)
            for (const fw::ChartDataPoint& p : s.points)
                if (c.op == Op::Text && p.label_visible && c.text == p.label) {
                    ++labels;
                    EXPECT_EQ(c.pen, fw::kChartSelectedColour) << p.label.toStdString();
                }
    EXPECT_GT(labels, 0);
    // The label place acts on the labels; renaming and hiding want a series or a point.
    EXPECT_TRUE(Enabled(kCommandLabelAngle));
    EXPECT_TRUE(Enabled(kCommandLabelDistance));
    EXPECT_TRUE(Enabled(kCommandShowLabelLine));
    EXPECT_FALSE(Enabled(kCommandPointTitle));
    EXPECT_FALSE(Enabled(kCommandHidePoint));
    EXPECT_FALSE(Enabled(kCommandLineWeight));

    // 30 pixels to the left: each label's box ends 30 pixels left of its point, level with it.
    Type(kCommandLabelAngle, "180");
    Type(kCommandLabelDistance, "30");
    EXPECT_EQ(view->SelectionKind(), 12);
    const int slot = doc->GetSlotOfSeries(series);
    ASSERT_GE(slot, 0);
    int connector = 0, angle = 0, distance = 0;
    doc->GetSeriesStyle(slot, &connector, &angle, &distance);
    EXPECT_EQ(angle, 180);
    EXPECT_EQ(distance, 30);
    const fw::ChartLayout layout = view->Canvas()->Layout();
    const std::vector<Call> calls = draw_calls(*view);
    for (const fw::ChartDataPoint& p : view->Chart().series.at(static_cast<std::size_t>(series)).points) {
        if (!p.label_visible || p.label.isEmpty()) continue;
        const QPointF exact = layout.Map(p.x, p.y);
            const QPointF at(std::round(exact.x()), std::round(exact.y()));  // whole pixels
        const QPointF want(at.x() - 30.0 - fw::kFixedCharWidth * p.label.size(), at.y() - fw::kFixedLineHeight / 2.0);
        bool placed = false;
        for (const Call& c : calls)
            placed = placed || (c.op == Op::Text && c.text == p.label && QLineF(c.points[0], want).length() < 1e-6);
        EXPECT_TRUE(placed) << p.label.toStdString();
    }
}

TEST_F(ChartSeriesTest, ARainbowPolicyTakesItsNameLineWeightAndMarkerSizeFromTheRibbon) {
    CJovRainbowView* view = InvestRainbow();
    ASSERT_NE(view, nullptr);
    CSensDoc* doc = view->GetSensDoc();
    // The chart: the curve, then per policy (not investing at 0 and 50, investing at 100 and
    // 150) its area and its markers.
    ASSERT_EQ(view->Chart().series.size(), 5u);
    constexpr std::size_t kNoArea = 1, kNoMarkers = 2, kYesArea = 3, kYesMarkers = 4;
    // A policy is picked by a click on its first marker.
    const auto select_policy = [&](std::size_t markers) {
        const fw::ChartDataPoint& p = view->Chart().series.at(markers).points.at(0);
        ClickChart(*view, view->Canvas()->Layout().Map(p.x, p.y));
        ASSERT_EQ(view->Chart().selection.series, static_cast<int>(markers));
    };
    select_policy(kYesMarkers);
    const int policy = view->Chart().series[kYesMarkers].tag;
    ASSERT_GE(policy, 0);
    ASSERT_NE(doc->FindPolicyById(policy), nullptr);
    EXPECT_EQ(view->Chart().series[kYesArea].tag, policy);
    EXPECT_NE(view->Chart().series[kNoMarkers].tag, policy);
    EXPECT_NEAR(view->Chart().series[kYesMarkers].points.at(0).x, 100.0, 1e-9);

    Type(kCommandPointTitle, "Invest");
    EXPECT_EQ(doc->FindPolicyById(policy)->label, "Invest");
    EXPECT_EQ(view->Chart().series.at(kYesMarkers).name.toStdString(), "Invest");
    EXPECT_EQ(view->Chart().series.at(kYesArea).name.toStdString(), "Invest");
    select_policy(kYesMarkers);
    Type(kCommandLineWeight, "6");
    Type(kCommandMarkerSize, "11");
    ASSERT_GT(doc->styles.size(), static_cast<std::size_t>(policy));
    EXPECT_EQ(doc->styles[static_cast<std::size_t>(policy)].line_weight, 6);
    EXPECT_EQ(doc->styles[static_cast<std::size_t>(policy)].marker_size, 11);
    // The policy's area border takes the weight, its markers the size.
    EXPECT_EQ(view->Chart().series[kYesArea].line_width, 6.0);
    EXPECT_EQ(view->Chart().series[kYesMarkers].marker_size, 11);
    // The other policy and the curve keep their look.
    EXPECT_NE(view->Chart().series[kNoArea].line_width, 6.0);
    EXPECT_EQ(view->Chart().series[0].line_width, 1.0);

    // The other policy cannot take the same name.
    select_policy(kNoMarkers);
    const std::string before = view->Chart().series[kNoMarkers].name.toStdString();
    boxes_.clear();
    Type(kCommandPointTitle, "Invest");
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back(), "Series name already exists. Duplicate names not allowed.");
    EXPECT_EQ(view->Chart().series[kNoMarkers].name.toStdString(), before);

    // Without markers there is no marker size to set; the area, picked at its left edge
    // halfway up (gain 75, value 7), still takes a weight.
    Click(kCommandMarkers);
    ASSERT_EQ(view->Chart().series.size(), 3u);
    ClickChart(*view, view->Canvas()->Layout().Map(75.0, 7.0));
    ASSERT_EQ(view->Chart().selection.series, 2);
    EXPECT_FALSE(Enabled(kCommandMarkerSize));
    EXPECT_TRUE(Enabled(kCommandLineWeight));
    Click(kCommandMarkers);

    // All kept in the saved workspace and drawn again from it.
    SaveAndReopen("rainbow styled.da");
    view = OpenRainbow();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->Chart().series.size(), 5u);
    const fw::ChartSeries& kept = view->Chart().series[kYesMarkers];
    EXPECT_EQ(kept.tag, policy);
    EXPECT_EQ(kept.name.toStdString(), "Invest");
    EXPECT_EQ(view->Chart().series[kYesArea].line_width, 6.0);
    // The document keeps the marker size, but the rainbow draws its markers at its own size:
    // 10 over its filled policy areas.
    doc = view->GetSensDoc();
    ASSERT_GT(doc->styles.size(), static_cast<std::size_t>(policy));
    EXPECT_EQ(doc->styles[static_cast<std::size_t>(policy)].marker_size, 11);
    EXPECT_EQ(kept.marker_size, 10);
}

TEST_F(ChartSeriesTest, UpdatableActsOnlyOnChartsMadeFromADataSetAndIsKept) {
    // A bar chart from a data set carries the portfolio's stamp; a chart of a run carries none.
    const auto add_bars = [](const std::string& title, std::int32_t stamp) -> CBarGraphDoc& {
        auto bars = make_document<CBarGraphDoc>(test_workspace());
        bars->key = desktop_workspace()->NewSubDocKey();
        bars->title = title;
        bars->kind = stamp != 0 ? kBarKindFromReport : 0u;
        bars->second_model_key = stamp;
        BarSeries& series = bars->AddSeries(1, -1, -1, "values", 0);
        BarItem bar = bars->NewBar(series, 1, 1, -1, "one", kBarValue, "");
        bars->SetBarPoint(bar, 0, 1, 5.0, 0.0, 5.0, kPointFromZero, 0, "", 0.0, -1, -1);
        bars->InsertBar(series, std::move(bar));
        return static_cast<CBarGraphDoc&>(desktop_workspace()->AddDocument(std::move(bars)));
    };
    CBarGraphDoc& plain = add_bars("run bars", 0);
    Frame().ActivateDocument(&plain);
    ASSERT_NE(Active<CJovBarGraphView>(), nullptr);
    EXPECT_FALSE(Enabled(kCommandUpdatable));

    CBarGraphDoc& data = add_bars("data set bars", 4242);
    Frame().ActivateDocument(&data);
    ASSERT_NE(Active<CJovBarGraphView>(), nullptr);
    EXPECT_TRUE(Enabled(kCommandUpdatable));
    EXPECT_TRUE(Checked(kCommandUpdatable));
    Click(kCommandUpdatable);
    EXPECT_EQ(data.kind & kBarKindFromReport, 0u);
    EXPECT_FALSE(data.IsUpdatableOutput());
    EXPECT_FALSE(Checked(kCommandUpdatable));

    // A bubble chart the same way, with its own bit.
    auto made = make_document<CBubbleDoc>(test_workspace());
    made->key = desktop_workspace()->NewSubDocKey();
    made->title = "data set points";
    made->chart_kind = kBubbleXY;
    made->second_model_key = 4242;
    const std::vector<std::string> names = {"XY Data"};
    made->InitSeries(1, &names);
    made->attribute_count = 3;
    made->attribute_names = {"NPV", "Risk", "Investment"};
    made->AddPoint(0, "North", "North", {100, 20, 40}, {0, 0}, 0x20, "", -1, 45, 10);
    made->AddPoint(0, "South", "South", {60, 10, 10}, {1, 0}, 0x20, "", -1, 45, 10);
    made->SetAxes(1, 0, 2);
    auto& points = static_cast<CBubbleDoc&>(desktop_workspace()->AddDocument(std::move(made)));
    Frame().ActivateDocument(&points);
    ASSERT_NE(Active<CJovPointView>(), nullptr);
    EXPECT_FALSE(Checked(kCommandUpdatable));
    Click(kCommandUpdatable);
    EXPECT_NE(points.chart_kind & kBubbleUpdatable, 0u);
    EXPECT_TRUE(points.IsUpdatableOutput());

    // Kept in the saved workspace: each chart's stamp and bit as the user left them.
    SaveAndReopen("updatable.da");
    CBarGraphDoc* bars_again = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* b = dynamic_cast<CBarGraphDoc*>(d.get()); b != nullptr && b->title == "data set bars") bars_again = b;
    ASSERT_NE(bars_again, nullptr);
    EXPECT_EQ(bars_again->second_model_key, 4242);
    EXPECT_EQ(bars_again->kind & kBarKindFromReport, 0u);
    Frame().ActivateDocument(bars_again);
    ASSERT_NE(Active<CJovBarGraphView>(), nullptr);
    EXPECT_TRUE(Enabled(kCommandUpdatable));
    Click(kCommandUpdatable);
    EXPECT_NE(bars_again->kind & kBarKindFromReport, 0u);

    // And the bubble chart's stamp, its bit and its data set's points: (risk, NPV).
    CBubbleDoc* points_again = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* b = dynamic_cast<CBubbleDoc*>(d.get()); b != nullptr && b->title == "data set points") points_again = b;
    ASSERT_NE(points_again, nullptr);
    EXPECT_EQ(points_again->second_model_key, 4242);
    EXPECT_NE(points_again->chart_kind & kBubbleUpdatable, 0u);
    EXPECT_TRUE(points_again->IsXY());
    EXPECT_EQ(points_again->attribute_names, (std::vector<std::string>{"NPV", "Risk", "Investment"}));
    ASSERT_EQ(points_again->series.size(), 1u);
    ASSERT_EQ(points_again->series[0].size(), 2u);
    for (const BubblePoint& p : points_again->series[0]) {
        const bool north = p.label == "North";
        EXPECT_TRUE(north || p.label == "South") << p.label;
        EXPECT_DOUBLE_EQ(p.x, north ? 20.0 : 10.0) << p.label;
        EXPECT_DOUBLE_EQ(p.y, north ? 100.0 : 60.0) << p.label;
    }
    Frame().ActivateDocument(points_again);
    ASSERT_NE(Active<CJovPointView>(), nullptr);
    EXPECT_TRUE(Checked(kCommandUpdatable));
}

}  // namespace
}  // namespace jov
