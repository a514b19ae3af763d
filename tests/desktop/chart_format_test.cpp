// The chart format commands in the running desktop program, offscreen: a risk profile's
// appearance and palette from the palette folder, its series chosen on the Modify Data sheet,
// the choice kept in the saved workspace; the Color Options dialog on a bar chart made from a
// table and on a bubble chart. Curves, pixel positions and colours are worked out in this file
// from the outcomes, the files' numbers and the plot rectangle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/command_ids.h"
#include "app/ui/desktop_app.h"
#include "app/ui/main_frame.h"
#include "app/ui/project_tree_model.h"
#include "app/ui/project_tree_view.h"
#include "app/ui/run_commands.h"
#include "charts/bar_graph_view.h"
#include "charts/distrib_view.h"
#include "charts/format_color_dialog.h"
#include "charts/format_display_bub.h"
#include "charts/format_series.h"
#include "charts/other_views.h"
#include "core/errors.h"
#include "framework/dialogs.h"
#include "framework/file_dialog.h"
#include "framework/ribbon_bar.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "runs/risk_profile.h"
#include "tests/support/chart_window.h"
#include "tests/support/desktop_app.h"
#include "tests/support/project_tree.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

struct Outcome {
    double value, probability;
};
// The drill example's optimal policy: -70 (0.5), 50 (0.3), 200 (0.2).
const std::vector<Outcome> kDrillOutcomes = {{-70, 0.5}, {50, 0.3}, {200, 0.2}};
// A stored profile of the test's own.
const std::vector<Outcome> kHandOutcomes = {{10, 0.25}, {30, 0.75}};

constexpr std::uint32_t argb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// The cumulative steps of the outcomes: each value a step from the probability below it to
// the probability up to it.
std::vector<QPointF> steps_by_hand(const std::vector<Outcome>& outcomes, double scale) {
    std::vector<QPointF> points;
    double p = 0.0;
    for (const Outcome& o : outcomes) {
        points.emplace_back(o.value, scale * p);
        p += o.probability;
        points.emplace_back(o.value, scale * p);
    }
    return points;
}

class ChartFormatTest : public fixture::ChartWindowTest {
protected:
    ChartFormatTest() : fixture::ChartWindowTest("jov-chart-format-") {
        // The palette folder that ships with the program.
        Frame().palette_folder = std::string(JOV_SOURCE_DIR) + "/app/Palettes";
        Frame().FillPaletteGallery(true, 0);
        Settle();
    }

    // Clicks a ribbon command that opens a modal dialog; `act` runs on the dialog once it shows.
    void ClickWithDialog(int id, std::function<void(QWidget*)> act) {
        Settle();
        ASSERT_TRUE(Enabled(id)) << id;
        bool seen = false;
        WhenModal([&](QWidget* dialog) {
            seen = true;
            act(dialog);
            // A dialog the check left open is cancelled, so that the test goes on.
            if (QApplication::activeModalWidget() == dialog)
                if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
        }, 200);
        // The ribbon button, or the group's option button, sends the command.
        App().RouteCommand(id);
        Settle();
        EXPECT_TRUE(seen) << "no dialog for " << id;
    }
    void OpenFromTree(const std::string& label) { fixture::open_from_tree(App(), label); }
    void RunDrillWithRiskProfile() {
        App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da");
        Settle();
        ASSERT_NE(theWorkspaceDoc->mainModel, nullptr);
        if (!Checked(kCommandRiskProfileOn)) Click(kCommandRiskProfileOn);
        App().RouteCommand(kCommandRunShownMethod);
        Settle();
    }
};

// Where a data point lands, from the plot rectangle and the axes' ranges.
QPointF pixel_of(const fw::ChartModel& chart, const QRectF& plot, double x, double y) {
    const double px = plot.left() + (x - chart.x.minimum) / (chart.x.maximum - chart.x.minimum) * plot.width();
    const double py = plot.bottom() - (y - chart.y.minimum) / (chart.y.maximum - chart.y.minimum) * plot.height();
    return {px, py};
}

// The drawing calls of the chart as it is now.
std::vector<fw::RecordingChartPainter::Call> draw_calls(CJovChartView& view) {
    fw::RecordingChartPainter painter;
    view.Canvas()->Layout().Draw(painter);
    return painter.calls;
}

// The filled area drawn with the see-through fill of `colour`; null when none.
const fw::RecordingChartPainter::Call* area_of(const std::vector<fw::RecordingChartPainter::Call>& calls,
                                               std::uint32_t colour) {
    for (const auto& c : calls)
        if (c.op == fw::RecordingChartPainter::Op::Polygon && c.brush == ((colour & 0x00FFFFFFu) | 0xA0000000u))
            return &c;
    return nullptr;
}

void expect_curve_drawn(const std::vector<fw::RecordingChartPainter::Call>& calls, std::uint32_t colour,
                        const fw::ChartModel& chart, const QRectF& plot, const std::vector<Outcome>& outcomes) {
    const fw::RecordingChartPainter::Call* area = area_of(calls, colour);
    ASSERT_NE(area, nullptr) << std::hex << colour;
    for (const QPointF& step : steps_by_hand(outcomes, chart.y.maximum)) {
        const QPointF want = pixel_of(chart, plot, step.x(), step.y());
        bool found = false;
        for (const QPointF& got : area->points)
            found = found || (std::fabs(got.x() - want.x()) < 0.01 && std::fabs(got.y() - want.y()) < 0.01);
        EXPECT_TRUE(found) << "step (" << step.x() << ", " << step.y() << ") at " << want.x() << ", " << want.y();
    }
}

TEST_F(ChartFormatTest, ARiskProfileTakesItsAppearancePaletteAndSeriesAndKeepsThemInTheWorkspace) {
    RunDrillWithRiskProfile();
    // A stored profile besides the run's, as an import of another workspace's data set files it.
    std::vector<ProfilePoint> points;
    for (const Outcome& o : kHandOutcomes) points.push_back({o.value, o.probability, o.value});
    theWorkspaceDoc->distribList.Add(write_risk_profile_data(points, 0.0, true), "Hand", 0, 0, 0, 0, 0, -1);
    OpenFromTree("{drill}");
    CJovDistribView* view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->colourFill);

    // The nature appearance: the chart and plot backgrounds and the axis colour of the file.
    {
        const std::vector<fw::RecordingChartPainter::Call> calls = draw_calls(*view);
        const QRectF plot = view->Canvas()->Layout().Plot();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].brush, argb(255, 255, 255));
        bool plot_filled = false;
        for (const auto& c : calls)
            plot_filled = plot_filled || (c.op == fw::RecordingChartPainter::Op::Rect && c.brush == argb(238, 238, 227) &&
                                          c.points[0] == plot.topLeft() && c.points[1] == plot.bottomRight());
        EXPECT_TRUE(plot_filled);
        bool axis = false;
        for (const auto& c : calls)
            axis = axis || (c.op == fw::RecordingChartPainter::Op::Line && c.pen == argb(76, 92, 43) &&
                            c.points[0] == plot.bottomLeft() && c.points[1] == plot.bottomRight());
        EXPECT_TRUE(axis);
    }

    // Use palette: the first palette file by name ("autumn.xml") colours the curve.
    ASSERT_TRUE(Enabled(kCommandUsePalette));
    Click(kCommandUsePalette);
    EXPECT_TRUE(Checked(kCommandUsePalette));
    CDistribDoc* doc = view->GetDistribDoc();
    EXPECT_NE(doc->display_flags & kGraphUsePalette, 0u);
    EXPECT_EQ(doc->palette_index, 0);
    ASSERT_EQ(view->Chart().series.size(), 1u);
    EXPECT_EQ(view->Chart().series[0].colour, argb(170, 0, 0));

    // Modify Data: the page shows the run's profile in series 1 and offers this model's
    // profiles only; cleared, it offers every stored profile. Series 3 takes "Hand", series 2
    // stays "(none)".
    ASSERT_TRUE(Enabled(kCommandModify));
    std::string drill_name;
    ClickWithDialog(kCommandModify, [&](QWidget* dialog) {
        auto* sheet = qobject_cast<fw::PropertySheet*>(dialog);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle().toStdString(), "Modify Data");
        auto* page = dynamic_cast<CFormatSeries*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Title().toStdString(), "Data");
        EXPECT_TRUE(page->ModelOnlyBox()->isEnabled());
        EXPECT_TRUE(page->ModelOnlyBox()->isChecked());
        EXPECT_EQ(page->ModelOnlyBox()->text().toStdString(), "&Display risk profile data from this model only");
        // "(none)", then the profiles of this model only, the run's selected.
        const DistribList& stored = theWorkspaceDoc->distribList;
        int of_model = 0;
        for (int i = 0; i < stored.GetCount(); ++i) of_model += stored.GetModelKey(i) == doc->ModelKey() ? 1 : 0;
        EXPECT_EQ(page->SeriesCombo(0)->count(), 1 + of_model);
        EXPECT_EQ(page->SeriesCombo(0)->findText(QStringLiteral("Hand")), -1);
        drill_name = page->SeriesCombo(0)->currentText().toStdString();
        EXPECT_EQ(stored.GetName(stored.IndexOfData(doc->slots[0].data)), drill_name);
        EXPECT_EQ(page->SeriesCombo(1)->currentText().toStdString(), "(none)");
        for (int k = 0; k < kSeriesPerPage; ++k)
            EXPECT_EQ(page->SeriesLabel(k)->text().toStdString(), "Series 0&" + std::to_string(k + 1));
        EXPECT_FALSE(page->PrevButton()->isEnabled());
        EXPECT_TRUE(page->NextButton()->isEnabled());
        EXPECT_TRUE(page->SeriesCombo(7)->isVisible());
        EXPECT_FALSE(page->SeriesCombo(8)->isVisible());
        for (int i = 0; i < 3; ++i) QTest::mouseClick(page->NextButton(), Qt::LeftButton);
        EXPECT_EQ(page->SeriesLabel(0)->text().toStdString(), "Series 2&5");
        EXPECT_EQ(page->SeriesLabel(7)->text().toStdString(), "Series 3&2");
        EXPECT_FALSE(page->NextButton()->isEnabled());
        EXPECT_TRUE(page->SeriesCombo(31)->isVisible());
        for (int i = 0; i < 3; ++i) QTest::mouseClick(page->PrevButton(), Qt::LeftButton);
        page->ModelOnlyBox()->click();
        EXPECT_FALSE(page->ModelOnlyBox()->isChecked());
        QComboBox* third = page->SeriesCombo(2);
        ASSERT_EQ(third->count(), 2 + of_model);  // and "Hand"
        const int hand = third->findText(QStringLiteral("Hand"));
        ASSERT_GT(hand, 0);
        third->setCurrentIndex(hand);
        sheet->accept();
    });

    // Packed to the front: slot 0 the run's profile, slot 1 "Hand", the rest empty.
    const DistribList& list = theWorkspaceDoc->distribList;
    ASSERT_NE(doc->slots[0].data, nullptr);
    ASSERT_NE(doc->slots[1].data, nullptr);
    EXPECT_EQ(list.GetName(list.IndexOfData(doc->slots[0].data)), drill_name);
    EXPECT_EQ(list.GetName(list.IndexOfData(doc->slots[1].data)), "Hand");
    EXPECT_EQ(doc->slots[1].kind, 1);
    for (int i = 2; i < kProfileSlotCount; ++i) EXPECT_EQ(doc->slots[static_cast<std::size_t>(i)].kind, 0) << i;
    EXPECT_NE(doc->display_flags16 & kDistribCustomised, 0);

    // Drawn: two curves in the palette's first two colours, each step where the plot puts it.
    const fw::ChartModel& chart = view->Chart();
    ASSERT_EQ(chart.series.size(), 2u);
    EXPECT_EQ(chart.series[1].colour, argb(188, 70, 0));
    EXPECT_LE(chart.x.minimum, -70.0);
    EXPECT_GE(chart.x.maximum, 200.0);
    {
        const std::vector<fw::RecordingChartPainter::Call> calls = draw_calls(*view);
        const QRectF plot = view->Canvas()->Layout().Plot();
        expect_curve_drawn(calls, argb(170, 0, 0), chart, plot, kDrillOutcomes);
        expect_curve_drawn(calls, argb(188, 70, 0), chart, plot, kHandOutcomes);
    }

    // Saved and opened again: the chart shows the same two profiles in the palette's colours.
    SaveAndReopen("formatted.da");
    // The chart's own window (the profile's tree item would refresh the chart from the run).
    for (const auto& d : theWorkspaceDoc->documents())
        if (auto* chart = dynamic_cast<CDistribDoc*>(d.get())) Frame().ActivateDocument(chart);
    view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    doc = view->GetDistribDoc();
    const DistribList& again = theWorkspaceDoc->distribList;
    ASSERT_NE(doc->slots[1].data, nullptr);
    EXPECT_EQ(again.GetName(again.IndexOfData(doc->slots[0].data)), drill_name);
    EXPECT_EQ(again.GetName(again.IndexOfData(doc->slots[1].data)), "Hand");
    EXPECT_EQ(doc->slots[2].kind, 0);
    EXPECT_NE(doc->display_flags & kGraphUsePalette, 0u);
    EXPECT_TRUE(Checked(kCommandUsePalette));
    ASSERT_EQ(view->Chart().series.size(), 2u);
    {
        const std::vector<fw::RecordingChartPainter::Call> calls = draw_calls(*view);
        const QRectF plot = view->Canvas()->Layout().Plot();
        expect_curve_drawn(calls, argb(170, 0, 0), view->Chart(), plot, kDrillOutcomes);
        expect_curve_drawn(calls, argb(188, 70, 0), view->Chart(), plot, kHandOutcomes);
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// A clustered bar chart made from a table: three projects in two category labels, one value
// column; bars are projects (their second id the project row).
std::unique_ptr<CBarGraphDoc> table_chart() {
    auto chart = std::make_unique<CBarGraphDoc>();
    chart->key = theWorkspaceDoc->NewSubDocKey();
    chart->title = "Projects by NPV";
    chart->kind = kBarKindReportByColumn;
    chart->results = std::make_unique<PortfolioResults>(3, 1, 1);
    PortfolioResults& t = *chart->results;
    t.project_names = {"North", "South", "East"};
    t.column_names = {"NPV"};
    t.set_names = {"Region"};
    t.set_labels = {{"Inland", "Coast"}};
    const double npv[3] = {100, 60, 150};
    const int region[3] = {1, 0, 1};
    for (int p = 0; p < 3; ++p) {
        t.rows[static_cast<std::size_t>(p)][0] = npv[p];
        t.categories[static_cast<std::size_t>(p)][0] = region[p];
    }
    BarSeries& s = chart->AddSeries(0, -1, -1, "NPV", kSeriesEv);
    for (int p = 0; p < 3; ++p) {
        BarItem bar = chart->NewBar(s, 1, p, p, t.project_names[static_cast<std::size_t>(p)], kBarValue, "");
        chart->SetBarPoint(bar, 0, -1, npv[p], 0.0, npv[p], 0x20B, p, "", -1.0, -1, -1);
        chart->InsertBar(s, std::move(bar));
    }
    chart->ResetSeriesStyles();
    return chart;
}

// The legend's Centered and Inside commands move the drawn legend and are kept in the chart's
// document; Inside is refused for a legend on the left.
TEST_F(ChartFormatTest, LegendCentredAndInsideMoveTheLegendAndStayWithTheChart) {
    RunDrillWithRiskProfile();
    OpenFromTree("{drill}");
    CJovDistribView* view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    if (!Checked(kCommandShowLegendBox)) Click(kCommandShowLegendBox);
    ASSERT_TRUE(Checked(kCommandShowLegendBox));
    ASSERT_EQ(view->legendPlacement, 4);
    const auto legend = [&] { return view->Canvas()->Layout().Legend(); };
    const auto plot = [&] { return view->Canvas()->Layout().Plot(); };
    if (Checked(kCommandLegendCentered)) Click(kCommandLegendCentered);
    if (Checked(kCommandLegendInside)) Click(kCommandLegendInside);
    EXPECT_EQ(doc->display_flags & (kGraphLegendCentred | kGraphLegendInside), 0u);
    // Outside on the right, at the top of the plot's side.
    EXPECT_GT(legend().left(), plot().right());
    const double top = legend().top();

    Click(kCommandLegendCentered);
    EXPECT_TRUE(Checked(kCommandLegendCentered));
    EXPECT_NE(doc->display_flags & kGraphLegendCentred, 0u);
    EXPECT_GT(legend().top(), top);

    Click(kCommandLegendInside);
    EXPECT_TRUE(Checked(kCommandLegendInside));
    EXPECT_NE(doc->display_flags & kGraphLegendInside, 0u);
    EXPECT_TRUE(plot().contains(legend()));
    EXPECT_NEAR(legend().center().y(), plot().center().y(), 1e-9);

    // A second view of the chart reads both from the document.
    view->displayFlags &= ~(kViewLegendCentred | kViewLegendInside);
    view->LoadOptions();
    EXPECT_NE(view->displayFlags & kViewLegendCentred, 0u);
    EXPECT_NE(view->displayFlags & kViewLegendInside, 0u);

    // On the left the legend stays outside: Inside is disabled and unchecked.
    view->legendPlacement = 3;
    view->RebuildChart(kCommandLegendPlacement);
    EXPECT_FALSE(Enabled(kCommandLegendInside));
    EXPECT_FALSE(Checked(kCommandLegendInside));
    EXPECT_LT(legend().right(), plot().left());
}

TEST_F(ChartFormatTest, ColorOptionsColourABarChartByCategoryTypeAndBack) {
    CJovSubDoc& doc = theWorkspaceDoc->AddDocument(table_chart());
    Frame().ActivateDocument(&doc);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    CBarGraphDoc* chart = view->GetBarDoc();
    ASSERT_TRUE(Enabled(kCommandColorSettings));

    // By category type, first type: each bar takes its project's region code.
    ClickWithDialog(kCommandColorSettings, [](QWidget* dialog) {
        auto* d = qobject_cast<CFormatColorDlg*>(dialog);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle().toStdString(), "Color Options");
        EXPECT_TRUE(d->ByCategoryBox()->isEnabled());
        EXPECT_FALSE(d->ByCategoryBox()->isChecked());
        EXPECT_FALSE(d->CategoryList()->isEnabled());
        EXPECT_FALSE(d->ModeButton(0)->isEnabled());  // the bubble modes
        EXPECT_FALSE(d->TransparencyEdit()->isEnabled());
        ASSERT_EQ(d->CategoryList()->count(), 1);
        EXPECT_EQ(d->CategoryList()->itemText(0).toStdString(), "Region");
        d->ByCategoryBox()->click();
        EXPECT_TRUE(d->CategoryList()->isEnabled());
        EXPECT_EQ(d->CategoryList()->currentIndex(), 0);  // the first type is taken at once
        d->accept();
    });
    EXPECT_NE(chart->display_flags & kBarColourByCategory, 0u);
    EXPECT_EQ(chart->category_column, 0);
    const int region[3] = {1, 0, 1};
    int b = 0;
    for (const BarItem& bar : chart->series.front().bars) {
        EXPECT_EQ(bar.points[0].colour, region[bar.second_id]) << bar.title;
        ++b;
    }
    EXPECT_EQ(b, 3);
    // Drawn: North and East (same region) share a colour; South has another.
    std::vector<std::uint32_t> colours;
    for (const fw::ChartDataPoint& p : view->Chart().series[0].points) colours.push_back(p.colour);
    ASSERT_EQ(colours.size(), 3u);
    const auto colour_of = [&](const std::string& title) {
        int i = 0;
        for (const QString& c : view->Chart().x.categories) {
            if (c.toStdString() == title) return colours[static_cast<std::size_t>(i)];
            ++i;
        }
        return 0u;
    };
    EXPECT_EQ(colour_of("North"), colour_of("East"));
    EXPECT_NE(colour_of("North"), colour_of("South"));
    EXPECT_NE(colour_of("South"), 0u);

    // Unchecked: the bars take back their default colour index, the project row.
    ClickWithDialog(kCommandColorSettings, [](QWidget* dialog) {
        auto* d = qobject_cast<CFormatColorDlg*>(dialog);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->ByCategoryBox()->isChecked());
        d->ByCategoryBox()->click();
        d->accept();
    });
    EXPECT_EQ(chart->display_flags & kBarColourByCategory, 0u);
    EXPECT_EQ(chart->category_column, -1);
    for (const BarItem& bar : chart->series.front().bars) EXPECT_EQ(bar.points[0].colour, bar.second_id);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

TEST_F(ChartFormatTest, ColorOptionsSetABubbleChartsColouringAndTransparency) {
    auto made = std::make_unique<CBubbleDoc>();
    made->key = theWorkspaceDoc->NewSubDocKey();
    made->title = "Projects Bubbles";
    const std::vector<std::string> names = {"Bubble Data"};
    made->InitSeries(1, &names);
    made->attribute_count = 3;
    made->attribute_names = {"NPV", "Risk", "Investment"};
    const double projects[3][3] = {{100, 20, 40}, {60, 10, 10}, {150, 35, 90}};
    for (int i = 0; i < 3; ++i)
        made->AddPoint(0, names[0] + std::to_string(i), "", {projects[i][0], projects[i][1], projects[i][2]}, {i, 0},
                       0x20, "", -1, 45, 10);
    made->SetAxes(1, 0, 2);
    made->series[0][1].flags |= kBubblePointOwnColour;
    made->series[0][1].colour = 0x0000FF;
    CJovSubDoc& doc = theWorkspaceDoc->AddDocument(std::move(made));
    Frame().ActivateDocument(&doc);
    auto* view = Active<CJovPointView>();
    ASSERT_NE(view, nullptr);
    CBubbleDoc* chart = view->GetBubbleDoc();
    ASSERT_TRUE(Enabled(kCommandColorSettings));
    ASSERT_FALSE(chart->styles.empty());

    // A plain bubble chart without colour flags starts on sizes; no category types.
    ClickWithDialog(kCommandColorSettings, [](QWidget* dialog) {
        auto* d = qobject_cast<CFormatColorDlg*>(dialog);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->ModeButton(2)->isChecked());
        EXPECT_EQ(d->ModeButton(2)->text().toStdString(), "By &Size (blue to red from small to large)");
        EXPECT_FALSE(d->ModeButton(1)->isEnabled());  // alternatives: ratio charts of alternatives only
        EXPECT_FALSE(d->ModeButton(3)->isEnabled());
        EXPECT_FALSE(d->ByCategoryBox()->isEnabled());
        EXPECT_TRUE(d->TransparencyEdit()->isEnabled());
        d->ModeButton(0)->click();
        d->TransparencyEdit()->setText(QStringLiteral("12a8"));  // its digits: 128
        d->accept();
    });
    EXPECT_NE(chart->chart_options & kBubbleByProject, 0u);
    EXPECT_EQ(chart->chart_options & (kBubbleByCategory | kBubbleByAlternative), 0u);
    EXPECT_EQ(chart->styles[0].transparency, 128);
    for (const BubblePoint& p : chart->series[0]) EXPECT_EQ(p.flags & kBubblePointOwnColour, 0u);
    // Drawn with alpha 255 - 128 = 127.
    for (const fw::ChartDataPoint& p : view->Chart().series[0].points) EXPECT_EQ(p.colour >> 24, 127u);

    // A value above 255 changes nothing.
    ClickWithDialog(kCommandColorSettings, [](QWidget* dialog) {
        auto* d = qobject_cast<CFormatColorDlg*>(dialog);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->TransparencyEdit()->text().toStdString(), "128");
        d->TransparencyEdit()->setText(QStringLiteral("300"));
        d->accept();
    });
    EXPECT_EQ(chart->styles[0].transparency, 128);
}

TEST_F(ChartFormatTest, LabelOptionsHideAndShortenABubbleChartsCaptions) {
    auto made = std::make_unique<CBubbleDoc>();
    made->key = theWorkspaceDoc->NewSubDocKey();
    made->title = "Projects Bubbles";
    const std::vector<std::string> series = {"Bubble Data"};
    made->InitSeries(1, &series);
    made->attribute_count = 3;
    made->attribute_names = {"NPV", "Risk", "Investment"};
    const char* const names[3] = {"Northern", "Southern", "Eastern"};
    const double projects[3][3] = {{100, 20, 40}, {60, 10, 10}, {150, 35, 90}};
    for (int i = 0; i < 3; ++i)
        made->AddPoint(0, names[i], names[i], {projects[i][0], projects[i][1], projects[i][2]}, {i, 0}, 0x20, "", -1,
                       45, 10);
    made->SetAxes(1, 0, 2);
    CJovSubDoc& doc = theWorkspaceDoc->AddDocument(std::move(made));
    Frame().ActivateDocument(&doc);
    auto* view = Active<CJovPointView>();
    ASSERT_NE(view, nullptr);
    CBubbleDoc* chart = view->GetBubbleDoc();
    for (const fw::ChartDataPoint& p : view->Chart().series[0].points) EXPECT_TRUE(p.label_visible);

    // Hidden captions: every caption control is disabled, the limit kept.
    ASSERT_TRUE(Enabled(kCommandLabelSettings));
    ClickWithDialog(kCommandLabelSettings, [](QWidget* dialog) {
        auto* sheet = qobject_cast<fw::PropertySheet*>(dialog);
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->windowTitle().toStdString(), "Label Options");
        auto* page = dynamic_cast<CFormatDisplayBub*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->ShowBox()->isChecked());
        EXPECT_EQ(page->ContentButton(0)->text().toStdString(), "With Pr&oject");
        EXPECT_FALSE(page->ContentButton(1)->isVisible());
        EXPECT_FALSE(page->LimitEdit()->isEnabled());
        page->ShowBox()->click();
        EXPECT_FALSE(page->LimitBox()->isEnabled());
        EXPECT_FALSE(page->ContentButton(0)->isEnabled());
        EXPECT_FALSE(page->ContentButton(2)->isEnabled());
        sheet->accept();
    });
    EXPECT_NE(chart->chart_options & kBubbleCaptionsHidden, 0u);
    for (const fw::ChartDataPoint& p : view->Chart().series[0].points) EXPECT_FALSE(p.label_visible);

    // Shown again, limited to four characters and by project ID.
    ClickWithDialog(kCommandLabelSettings, [](QWidget* dialog) {
        auto* sheet = qobject_cast<fw::PropertySheet*>(dialog);
        ASSERT_NE(sheet, nullptr);
        auto* page = dynamic_cast<CFormatDisplayBub*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        page->ShowBox()->click();
        page->LimitBox()->click();
        EXPECT_TRUE(page->LimitEdit()->isEnabled());
        page->LimitEdit()->setText(QStringLiteral("4"));
        page->ContentButton(2)->click();
        sheet->accept();
    });
    EXPECT_EQ(chart->chart_options & kBubbleCaptionsHidden, 0u);
    EXPECT_NE(chart->chart_options & kBubbleCaptionsLimited, 0u);
    EXPECT_NE(chart->chart_options & kBubbleProjectId, 0u);
    EXPECT_EQ(chart->caption_limit, 4);
    std::vector<std::string> captions;
    for (const fw::ChartDataPoint& p : view->Chart().series[0].points) {
        EXPECT_TRUE(p.label_visible);
        captions.push_back(p.label.toStdString());
    }
    std::sort(captions.begin(), captions.end());
    EXPECT_EQ(captions, (std::vector<std::string>{"East", "Nort", "Sout"}));
}

TEST(ColorOptionsTransparency, DigitsOfTheTextUpTo255) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {{"12a8", 128}, {"300", -1}, {"", -1}, {"abc", -1}, {"255", 255},
                          {"0", 0},      {"0007", 7}, {"256", -1}, {"99999999999999", -1}, {" 4 5 ", 45}};
    for (const Case& c : cases) EXPECT_EQ(parse_transparency(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(RiskProfileSeries, ElementKindsMapToSlotKinds) {
    // Element kind -> slot kind, as the series page stores them.
    const int table[][2] = {{0, 1},  {1, 2},  {5, 2},  {2, 3},  {6, 3},  {3, -1}, {4, -1}, {7, -1}, {8, -1},
                            {9, 0},  {10, 0}, {11, 0}, {12, 0}, {13, 6}, {14, 7}, {15, 4}, {16, 5}, {17, 0}};
    for (const auto& row : table) EXPECT_EQ(slot_kind_of_element(row[0]), row[1]) << row[0];
}

}  // namespace
}  // namespace jov
