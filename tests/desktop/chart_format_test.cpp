// The chart format commands in the running desktop program, offscreen: a risk profile's
// appearance and palette from the palette folder, its series chosen on the Modify Data sheet,
// the choice kept in the saved workspace; the Color Options dialog on a bar chart made from a
// table and on a bubble chart. Curves, pixel positions and colours are worked out in this file
// from the outcomes, the files' numbers and the plot rectangle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QColorDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_model.h"
#include "app/ui/shell/project_tree_view.h"
#include "app/ui/shell/ribbon_controls.h"
#include "app/ui/shell/run_commands.h"
#include "charts/bar_graph_view.h"
#include "charts/distrib_view.h"
#include "charts/format_color_dialog.h"
#include "charts/format_display_bub.h"
#include "charts/format_series.h"
#include "charts/other_views.h"
#include "framework/edit_string_dlg.h"
#include "core/errors.h"
#include "framework/dialogs.h"
#include "framework/file_dialog.h"
#include "framework/ribbon_bar.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/sensitivity_document.h"
#include "runs/risk_profile.h"
#include "tests/support/chart_window.h"
#include "tests/support/desktop_app.h"
#include "tests/support/project_tree.h"
#include "tests/support/sensitivity_runs.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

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

    void OpenFromTree(const std::string& label) { fixture::open_from_tree(App(), label); }
    // Chooses the entry `text` of the ribbon's combo box `id`, as a click in its list does.
    void Choose(int id, const QString& text) {
        Settle();
        App().UpdateCommands();
        auto* box = Frame().Ribbon()->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(id));
        ASSERT_NE(box, nullptr) << id;
        ASSERT_TRUE(box->isEnabled()) << id;
        const int entry = box->findText(text);
        ASSERT_GE(entry, 0) << text.toStdString();
        box->setCurrentIndex(entry);
        Q_EMIT box->activated(entry);
        Settle();
    }
    // The ribbon's edit box of command `id` (or the edit part of its combo box).
    QLineEdit* RibbonEdit(int id) {
        const QString name = QStringLiteral("RibbonControl%1").arg(id);
        if (auto* box = Frame().Ribbon()->findChild<QComboBox*>(name)) return box->lineEdit();
        return Frame().Ribbon()->findChild<QLineEdit*>(name);
    }
    // Types `text` over the box's text and presses Enter.
    void Type(int id, const QString& text) {
        Settle();
        App().UpdateCommands();
        QLineEdit* edit = RibbonEdit(id);
        ASSERT_NE(edit, nullptr) << id;
        ASSERT_TRUE(edit->isEnabled()) << id;
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        Settle();
    }
    std::string Shown(int id) {
        Settle();
        QLineEdit* edit = RibbonEdit(id);
        return edit != nullptr ? edit->text().toStdString() : std::string("(no box)");
    }
    // Clicks the chart's canvas at `at`, as a user picks a part of the chart.
    void ClickChart(CJovChartView& view, QPointF at) {
        QTest::mouseClick(view.Canvas(), Qt::LeftButton, {}, at.toPoint());
        Settle();
    }
    // A stored profile besides the run's, "Hand", as an import of another workspace's data set
    // files it.
    static void AddHandProfile() {
        std::vector<ProfilePoint> points;
        for (const Outcome& o : kHandOutcomes) points.push_back({o.value, o.probability, o.value});
        desktop_workspace()->distribList.Add(write_risk_profile_data(points, 0.0, true), "Hand", 0, 0, 0, 0, 0, -1);
    }
    // The risk profile chart of a run of the drill example, opened from its tree item.
    CJovDistribView* OpenDrillProfile() {
        RunDrillWithRiskProfile();
        OpenFromTree("{drill}");
        return Active<CJovDistribView>();
    }
    void RunDrillWithRiskProfile() {
        App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da");
        Settle();
        ASSERT_NE(desktop_workspace()->mainModel, nullptr);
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
    AddHandProfile();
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
        const DistribList& stored = desktop_workspace()->distribList;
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
    const DistribList& list = desktop_workspace()->distribList;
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
    for (const auto& d : desktop_workspace()->documents())
        if (auto* chart = dynamic_cast<CDistribDoc*>(d.get())) Frame().ActivateDocument(chart);
    view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    doc = view->GetDistribDoc();
    const DistribList& again = desktop_workspace()->distribList;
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
    auto chart = make_document<CBarGraphDoc>(test_workspace());
    chart->key = desktop_workspace()->NewSubDocKey();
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
    CJovSubDoc& doc = desktop_workspace()->AddDocument(table_chart());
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
    auto made = make_document<CBubbleDoc>(test_workspace());
    made->key = desktop_workspace()->NewSubDocKey();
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
    CJovSubDoc& doc = desktop_workspace()->AddDocument(std::move(made));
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
    auto made = make_document<CBubbleDoc>(test_workspace());
    made->key = desktop_workspace()->NewSubDocKey();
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
    CJovSubDoc& doc = desktop_workspace()->AddDocument(std::move(made));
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

// A bar chart of `values.size()` series "S1", "S2" ... of one bar each, or of one series
// "Sales" whose bars take the values, from zero.
std::unique_ptr<CBarGraphDoc> value_bars(const std::vector<double>& values, bool one_series) {
    auto bars = make_document<CBarGraphDoc>(test_workspace());
    bars->key = desktop_workspace()->NewSubDocKey();
    bars->title = one_series ? "Sales by quarter" : "Sales by region";
    BarSeries* series = one_series ? &bars->AddSeries(1, -1, -1, "Sales", 0) : nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string name = (one_series ? "Q" : "S") + std::to_string(i + 1);
        if (!one_series) series = &bars->AddSeries(static_cast<std::int32_t>(i + 1), -1, -1, name, 0);
        BarItem bar = bars->NewBar(*series, 1, static_cast<std::int32_t>(i + 1), -1, one_series ? name : "all",
                                   kBarValue, "");
        bars->SetBarPoint(bar, 0, 1, values[i], 0.0, values[i], kPointFromZero, 0, "", 0.0, -1, -1);
        bars->InsertBar(*series, std::move(bar));
    }
    return bars;
}

// The legend's placement and order combo boxes and its Columns box: where the legend and each
// of its entries land, the document's fields, the refused and automatic column counts, and a
// saved workspace that keeps them.
TEST_F(ChartFormatTest, LegendPlacementOrderAndColumnsPlaceTheEntriesAndAreSaved) {
    CJovSubDoc& added = desktop_workspace()->AddDocument(value_bars({40, 25, 30, 10}, false));
    Frame().ActivateDocument(&added);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    CBarGraphDoc* doc = view->GetBarDoc();
    ASSERT_EQ(view->Chart().series.size(), 4u);
    // Without a legend its boxes are disabled.
    ASSERT_FALSE(Checked(kCommandShowLegendBox));
    EXPECT_FALSE(Enabled(kCommandLegendPlacement));
    EXPECT_FALSE(Enabled(kCommandLegendOrder));
    EXPECT_FALSE(Enabled(kCommandLegendColumns));
    Click(kCommandShowLegendBox);
    EXPECT_EQ(doc->legend_position, 4);
    EXPECT_NE(doc->state & kBarStateLegend, 0u);
    Frame().Ribbon()->SelectTab(kTabFormat);
    const auto legend = [&] { return view->Canvas()->Layout().Legend(); };
    const auto plot = [&] { return view->Canvas()->Layout().Plot(); };
    const auto entry = [&](int s) { return view->Canvas()->Layout().LegendEntry(s); };
    EXPECT_EQ(Shown(kCommandLegendPlacement), "Right");
    EXPECT_EQ(Shown(kCommandLegendOrder), "T to B");
    EXPECT_EQ(Shown(kCommandLegendColumns), "");

    struct Place {
        const char* entry;
        int position;
    };
    for (const Place& p : {Place{"Top", 0}, Place{"Bottom", 2}, Place{"Left", 3}, Place{"Right", 4}}) {
        Choose(kCommandLegendPlacement, QString::fromLatin1(p.entry));
        EXPECT_EQ(view->legendPlacement, p.position) << p.entry;
        EXPECT_EQ(doc->legend_position, p.position) << p.entry;
        const QRectF l = legend();
        const QRectF r = plot();
        switch (p.position) {
        case 0: EXPECT_LE(l.bottom(), r.top()) << p.entry; break;
        case 2: EXPECT_GE(l.top(), r.bottom()) << p.entry; break;
        case 3: EXPECT_LE(l.right(), r.left()) << p.entry; break;
        default: EXPECT_GE(l.left(), r.right()) << p.entry; break;
        }
        // On the left and at the bottom the legend cannot go inside.
        EXPECT_EQ(Enabled(kCommandLegendInside), p.position == 0 || p.position == 4) << p.entry;
    }

    // Two columns: the four entries fill a 2 x 2 grid, by columns, then by rows.
    Type(kCommandLegendColumns, QStringLiteral("2"));
    EXPECT_EQ(doc->legend_columns, 2);
    EXPECT_EQ(view->legendColumns, 2);
    EXPECT_EQ(Shown(kCommandLegendColumns), "2");
    const auto expect_grid = [&](const int (&cell)[4][2], const char* order) {
        // Each cell as wide as the widest entry, 4 pixels of gap around and 8 between cells.
        const QRectF l = legend();
        const double w = entry(0).width();
        const double h = entry(0).height();
        EXPECT_NEAR(l.width(), 2 * (w + 8), 1e-9) << order;
        EXPECT_NEAR(l.height(), 2 * h + 8, 1e-9) << order;
        for (int s = 0; s < 4; ++s) {
            EXPECT_NEAR(entry(s).top(), l.top() + 4 + cell[s][0] * h, 1e-9) << order << " entry " << s;
            EXPECT_NEAR(entry(s).left(), l.left() + 4 + cell[s][1] * (w + 8), 1e-9) << order << " entry " << s;
        }
    };
    const int by_columns[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const int by_rows[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    expect_grid(by_columns, "T to B");
    Choose(kCommandLegendOrder, QStringLiteral("L to R"));
    EXPECT_NE(doc->display_flags & kGraphLegendLeftToRight, 0u);
    expect_grid(by_rows, "L to R");

    // Letters only: refused, the box shows the columns again; 12a5 reads 125 (more than there
    // are entries: one row).
    Type(kCommandLegendColumns, QStringLiteral("abc"));
    EXPECT_EQ(doc->legend_columns, 2);
    EXPECT_EQ(Shown(kCommandLegendColumns), "2");
    Type(kCommandLegendColumns, QStringLiteral("12a5"));
    EXPECT_EQ(doc->legend_columns, 125);
    for (int s = 1; s < 4; ++s) EXPECT_NEAR(entry(s).top(), entry(0).top(), 1e-9) << s;
    Type(kCommandLegendColumns, QStringLiteral("2"));

    SaveAndReopen("legend.da");
    CBarGraphDoc* again = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* bars = dynamic_cast<CBarGraphDoc*>(d.get())) again = bars;
    ASSERT_NE(again, nullptr);
    Frame().ActivateDocument(again);
    view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(again->legend_position, 4);
    EXPECT_EQ(again->legend_columns, 2);
    EXPECT_NE(again->display_flags & kGraphLegendLeftToRight, 0u);
    EXPECT_EQ(Shown(kCommandLegendPlacement), "Right");
    EXPECT_EQ(Shown(kCommandLegendOrder), "L to R");
    EXPECT_EQ(Shown(kCommandLegendColumns), "2");
    expect_grid(by_rows, "reopened");

    // Emptied: the columns are automatic again (one column at the side).
    Type(kCommandLegendColumns, QString());
    EXPECT_EQ(again->legend_columns, 0);
    EXPECT_EQ(Shown(kCommandLegendColumns), "");
    for (int s = 1; s < 4; ++s) EXPECT_NEAR(entry(s).left(), entry(0).left(), 1e-9) << s;
    // A placement without any of the four words hides the legend.
    Type(kCommandLegendPlacement, QStringLiteral("Middle"));
    EXPECT_FALSE(Checked(kCommandShowLegendBox));
    EXPECT_EQ(again->legend_position, -1);
    EXPECT_EQ(again->state & kBarStateLegend, 0u);
    EXPECT_TRUE(legend().isEmpty());
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// The X axis of a risk profile picked on the chart: Auto off, then Min, Max, Major and Minor
// typed in the ribbon move the drawn ticks to positions worked out here from the plot, refuse
// what they must, and the saved workspace keeps the scale.
TEST_F(ChartFormatTest, AManualAxisScaleMovesTheTicksAndIsSaved) {
    CJovDistribView* view = OpenDrillProfile();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    ASSERT_FALSE(view->xPercent);
    ASSERT_FALSE(view->xScaled);
    Frame().ActivateDocument(doc);
    Frame().Ribbon()->SelectTab(kTabFormat);
    // Nothing picked: the axis controls are disabled.
    EXPECT_FALSE(Enabled(kCommandAxisAuto));
    EXPECT_FALSE(Enabled(kRibbonAxisMin));
    ClickChart(*view, view->Canvas()->Layout().XAxisRect().center());
    ASSERT_EQ(view->Chart().selection.part, fw::ChartPart::XAxis);
    EXPECT_TRUE(Enabled(kCommandAxisAuto));
    EXPECT_TRUE(Checked(kCommandAxisAuto));
    EXPECT_FALSE(Enabled(kRibbonAxisMin));
    // Under the automatic scale the boxes offer the data's range: -70 to 200 and, beyond the
    // cumulative curve's end, a margin of 2.5 % of the spread: 200 + 0.025 x 270 = 206.75.
    EXPECT_EQ(Shown(kRibbonAxisMin), "-70");
    EXPECT_EQ(Shown(kRibbonAxisMax), "206.75");

    Click(kCommandAxisAuto);
    EXPECT_FALSE(Checked(kCommandAxisAuto));
    EXPECT_EQ(doc->x_automatic, 0);
    EXPECT_TRUE(Enabled(kRibbonAxisMin));
    Type(kRibbonAxisMin, QStringLiteral("-100"));
    Type(kRibbonAxisMax, QStringLiteral("250"));
    Type(kRibbonAxisMajor, QStringLiteral("50"));
    Type(kRibbonAxisMinor, QStringLiteral("4"));
    EXPECT_EQ(view->Chart().selection.part, fw::ChartPart::XAxis);
    EXPECT_EQ(doc->x_scale[0], -100.0);
    EXPECT_EQ(doc->x_scale[1], 250.0);
    EXPECT_EQ(doc->x_scale[2], 50.0);
    EXPECT_EQ(doc->x_minor_count, 4);

    // Refused: a minimum equal to the maximum, a major unit of 0; the boxes show the scale.
    Type(kRibbonAxisMin, QStringLiteral("250"));
    EXPECT_EQ(doc->x_scale[0], -100.0);
    EXPECT_EQ(Shown(kRibbonAxisMin), "-100");
    Type(kRibbonAxisMajor, QStringLiteral("0"));
    EXPECT_EQ(doc->x_scale[2], 50.0);
    EXPECT_EQ(Shown(kRibbonAxisMajor), "50");
    // 1e3 reads as 1000.
    Type(kRibbonAxisMax, QStringLiteral("1e3"));
    EXPECT_EQ(doc->x_scale[1], 1000.0);
    EXPECT_EQ(view->Chart().x.maximum, 1000.0);
    Type(kRibbonAxisMax, QStringLiteral("250"));

    // Major ticks every 50 from -100 to 250, four minor ticks between each two, where the plot
    // puts them: x = left + (v + 100) / 350 * width.
    const auto expect_ticks = [&](CJovChartView& v, const char* when, bool reversed = false) {
        const QRectF plot = v.Canvas()->Layout().Plot();
        fw::RecordingChartPainter painter;
        v.Canvas()->Layout().Draw(painter);
        const auto tick_at = [&](double value, double length) {
            const double f = (value + 100.0) / 350.0;
            const double x = plot.left() + (reversed ? 1.0 - f : f) * plot.width();
            for (const auto& c : painter.calls)
                if (c.op == fw::RecordingChartPainter::Op::Line && std::fabs(c.points[0].x() - x) < 1e-6 &&
                    std::fabs(c.points[1].x() - x) < 1e-6 && std::fabs(c.points[0].y() - plot.bottom()) < 1e-6 &&
                    std::fabs(c.points[1].y() - (plot.bottom() + length)) < 1e-6)
                    return true;
            return false;
        };
        for (int k = 0; k <= 35; ++k) {
            const double value = -100.0 + 10.0 * k;
            EXPECT_TRUE(tick_at(value, k % 5 == 0 ? 4.0 : 2.0)) << when << ": tick at " << value;
        }
        EXPECT_FALSE(tick_at(-110.0, 4.0)) << when;
        EXPECT_FALSE(tick_at(300.0, 4.0)) << when;
        bool label = false;
        for (const auto& c : painter.calls) label = label || (c.op == fw::RecordingChartPainter::Op::Text && c.text == "-100");
        EXPECT_TRUE(label) << when;
    };
    expect_ticks(*view, "typed");
    // Reversed turns the picked axis only: -100 at the right end.
    Click(kCommandAxisReversed);
    EXPECT_TRUE(Checked(kCommandAxisReversed));
    EXPECT_EQ(doc->x_reversed, 1);
    EXPECT_EQ(doc->y_reversed, 0);
    expect_ticks(*view, "reversed", true);
    Click(kCommandAxisReversed);
    EXPECT_EQ(doc->x_reversed, 0);

    // Auto again: the data's range; then manual again for the saved file.
    Click(kCommandAxisAuto);
    EXPECT_EQ(doc->x_automatic, 1);
    EXPECT_EQ(view->Chart().x.minimum, -70.0);
    EXPECT_EQ(view->Chart().x.maximum, 206.75);
    Click(kCommandAxisAuto);
    Type(kRibbonAxisMin, QStringLiteral("-100"));
    Type(kRibbonAxisMax, QStringLiteral("250"));
    Type(kRibbonAxisMajor, QStringLiteral("50"));
    expect_ticks(*view, "manual again");

    SaveAndReopen("scale.da");
    CDistribDoc* again = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* chart = dynamic_cast<CDistribDoc*>(d.get())) again = chart;
    ASSERT_NE(again, nullptr);
    Frame().ActivateDocument(again);
    view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(again->x_automatic, 0);
    EXPECT_EQ(again->x_scale[0], -100.0);
    EXPECT_EQ(again->x_scale[1], 250.0);
    EXPECT_EQ(again->x_scale[2], 50.0);
    EXPECT_EQ(again->x_minor_count, 4);
    expect_ticks(*view, "reopened");
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// The Axis group's Title hides and shows the title of the axis picked on the chart, only that
// one; a hidden title stays hidden in the saved workspace and comes back with its text.
TEST_F(ChartFormatTest, AxisTitleActsOnThePickedAxisAndStaysHiddenWhenSaved) {
    CJovDistribView* view = OpenDrillProfile();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    const std::string x_title = doc->GetTitle(kXTitle);
    const std::string y_title = doc->GetTitle(kYTitle);
    ASSERT_FALSE(x_title.empty());
    ASSERT_FALSE(y_title.empty());
    EXPECT_FALSE(Enabled(kCommandAxisTitle));
    ClickChart(*view, view->Canvas()->Layout().XAxisRect().center());
    ASSERT_EQ(view->Chart().selection.part, fw::ChartPart::XAxis);
    EXPECT_TRUE(Checked(kCommandAxisTitle));
    Click(kCommandAxisTitle);
    EXPECT_FALSE(Checked(kCommandAxisTitle));
    EXPECT_TRUE(doc->GetTitle(kXTitle).empty());
    EXPECT_TRUE(view->Chart().x.title.isEmpty());
    EXPECT_EQ(view->Chart().y.title.toStdString(), y_title);
    Click(kCommandAxisTitle);
    EXPECT_EQ(doc->GetTitle(kXTitle), x_title);
    EXPECT_EQ(view->Chart().x.title.toStdString(), x_title);
    Click(kCommandAxisTitle);

    SaveAndReopen("titles.da");
    CDistribDoc* again = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* chart = dynamic_cast<CDistribDoc*>(d.get())) again = chart;
    ASSERT_NE(again, nullptr);
    Frame().ActivateDocument(again);
    view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->Chart().x.title.isEmpty());
    EXPECT_EQ(view->Chart().y.title.toStdString(), y_title);
}

// Percent on the picked X axis of a risk profile: the values a hundred times larger with "%"
// after them, the step too; off again, the chart is as before. A bar chart does not offer it.
TEST_F(ChartFormatTest, PercentShowsThePickedAxisInPercents) {
    CJovDistribView* view = OpenDrillProfile();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    EXPECT_FALSE(Enabled(kCommandAxisPercent));
    ClickChart(*view, view->Canvas()->Layout().XAxisRect().center());
    ASSERT_TRUE(Enabled(kCommandAxisPercent));
    EXPECT_FALSE(Checked(kCommandAxisPercent));
    const double step = view->Chart().x.major;
    Click(kCommandAxisPercent);
    EXPECT_TRUE(Checked(kCommandAxisPercent));
    EXPECT_NE(doc->display_flags & kGraphXPercent, 0u);
    EXPECT_EQ(view->Chart().x.minimum, -7000.0);
    EXPECT_NEAR(view->Chart().x.major, 100.0 * step, 1e-9);
    bool percent_label = false;
    for (const fw::AxisTick& t : view->Canvas()->Layout().Ticks(true))
        percent_label = percent_label || t.label == QStringLiteral("-7000%");
    EXPECT_TRUE(percent_label);
    Click(kCommandAxisPercent);
    EXPECT_EQ(doc->display_flags & kGraphXPercent, 0u);
    EXPECT_EQ(view->Chart().x.minimum, -70.0);
    EXPECT_NEAR(view->Chart().x.major, step, 1e-9);

    CJovSubDoc& bars = desktop_workspace()->AddDocument(value_bars({40, 25}, true));
    Frame().ActivateDocument(&bars);
    auto* bar_view = Active<CJovBarGraphView>();
    ASSERT_NE(bar_view, nullptr);
    ClickChart(*bar_view, bar_view->Canvas()->Layout().YAxisRect().center());
    ASSERT_EQ(bar_view->Chart().selection.part, fw::ChartPart::YAxis);
    EXPECT_FALSE(Enabled(kCommandAxisPercent));
}

// Shading bands follow the axis ticks: vertical bands between the X ticks, and after
// "Vertical" horizontal bands between the Y ticks; the document keeps the direction.
TEST_F(ChartFormatTest, VerticalSwitchesTheShadingBandsBetweenTheAxes) {
    CJovDistribView* view = OpenDrillProfile();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    if (Checked(kCommandShading)) Click(kCommandShading);
    EXPECT_FALSE(Enabled(kCommandVerticalBars));
    Click(kCommandShading);
    EXPECT_TRUE(Checked(kCommandVerticalBars));
    const std::uint32_t shade = view->Chart().colours.shading;
    const auto bands = [&] {
        fw::RecordingChartPainter painter;
        view->Canvas()->Layout().Draw(painter);
        std::vector<QRectF> found;
        for (const auto& c : painter.calls)
            if (c.op == fw::RecordingChartPainter::Op::Rect && c.brush == shade)
                found.emplace_back(c.points[0], c.points[1]);
        return found;
    };
    // The bands between every other pair of major ticks of an axis, from its range and step.
    const auto expected = [&](const fw::ChartAxis& a, bool vertical) {
        const QRectF plot = view->Canvas()->Layout().Plot();
        std::vector<double> at;
        for (double v = std::ceil(a.minimum / a.major - 1e-9) * a.major; v <= a.maximum + 1e-9 * a.major; v += a.major) {
            const double f = (v - a.minimum) / (a.maximum - a.minimum);
            at.push_back(vertical ? plot.left() + f * plot.width() : plot.bottom() - f * plot.height());
        }
        std::vector<QRectF> want;
        for (std::size_t i = 0; i + 1 < at.size(); i += 2)
            want.push_back(vertical ? QRectF(QPointF(at[i], plot.top()), QPointF(at[i + 1], plot.bottom()))
                                    : QRectF(QPointF(plot.left(), at[i + 1]), QPointF(plot.right(), at[i])));
        return want;
    };
    const auto expect_bands = [&](const std::vector<QRectF>& want, const char* when) {
        const std::vector<QRectF> got = bands();
        ASSERT_EQ(got.size(), want.size()) << when;
        ASSERT_FALSE(want.empty()) << when;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i].left(), want[i].left(), 1e-6) << when << " " << i;
            EXPECT_NEAR(got[i].right(), want[i].right(), 1e-6) << when << " " << i;
            EXPECT_NEAR(got[i].top(), want[i].top(), 1e-6) << when << " " << i;
            EXPECT_NEAR(got[i].bottom(), want[i].bottom(), 1e-6) << when << " " << i;
        }
    };
    expect_bands(expected(view->Chart().x, true), "vertical");
    EXPECT_NE(doc->display_flags & kGraphVerticalBands, 0u);

    Click(kCommandVerticalBars);
    EXPECT_FALSE(Checked(kCommandVerticalBars));
    EXPECT_EQ(doc->display_flags & (kGraphVerticalBands | kGraphHorizontalBands), kGraphHorizontalBands);
    expect_bands(expected(view->Chart().y, false), "horizontal");
    // A view opened on the document later reads the direction.
    view->LoadOptions();
    EXPECT_EQ(view->displayFlags & (kViewVerticalShading | kViewHorizontalShading), kViewHorizontalShading);
}

// A column chart's shading runs across its value axis: horizontal bands, and "Vertical" is not
// offered on bar charts.
TEST_F(ChartFormatTest, ShadingAColumnChartGivesHorizontalBands) {
    std::unique_ptr<CBarGraphDoc> columns = value_bars({40, 25, 30}, true);
    columns->kind |= kBarKindColumns;
    CJovSubDoc& added = desktop_workspace()->AddDocument(std::move(columns));
    Frame().ActivateDocument(&added);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    CBarGraphDoc* doc = view->GetBarDoc();
    if (Checked(kCommandShading)) Click(kCommandShading);
    Click(kCommandShading);
    EXPECT_EQ(doc->display_flags & (kGraphVerticalBands | kGraphHorizontalBands), kGraphHorizontalBands);
    EXPECT_FALSE(Enabled(kCommandVerticalBars));
    EXPECT_TRUE(view->Chart().shading);
    EXPECT_FALSE(view->Chart().shading_vertical);
}

// The Appearance combo box and the palette gallery: the gray appearance's colours from its
// file, the second palette's colours, both kept in the document.
TEST_F(ChartFormatTest, AppearanceComboAndPaletteGalleryRecolourTheChart) {
    CJovDistribView* view = OpenDrillProfile();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    Frame().Ribbon()->SelectTab(kTabFormat);
    EXPECT_EQ(Shown(kCommandAppearance), "Nature");
    // appearance_gray.xml: plot 240, 240, 240; axes 64, 64, 64.
    Choose(kCommandAppearance, QStringLiteral("Gray"));
    EXPECT_EQ(doc->colour_fill, 0);
    EXPECT_EQ(view->Chart().colours.plot_background, argb(240, 240, 240));
    EXPECT_EQ(view->Chart().colours.axis, argb(64, 64, 64));
    Choose(kCommandAppearance, QStringLiteral("Nature"));
    EXPECT_NE(doc->colour_fill, 0);
    EXPECT_EQ(view->Chart().colours.plot_background, argb(238, 238, 227));

    // The gallery waits for "Use palette"; its second entry is meadow.xml (46, 125, 50 first).
    EXPECT_FALSE(Enabled(kPaletteGallery));
    Click(kCommandUsePalette);
    EXPECT_TRUE(Enabled(kPaletteGallery));
    QListWidget* gallery = Frame().Ribbon()->GalleryItems(kPaletteGallery);
    ASSERT_NE(gallery, nullptr);
    ASSERT_GE(gallery->count(), 2);
    const std::vector<fw::RibbonControl*> places = Frame().RibbonState()->ControlsWithId(kPaletteGallery);
    ASSERT_FALSE(places.empty());
    ASSERT_GE(places.front()->entries.size(), 2u);
    EXPECT_EQ(places.front()->entries[1].text, "Meadow");
    // A click on the item (the gallery may sit in a collapsed group offscreen).
    Q_EMIT gallery->itemClicked(gallery->item(1));
    Settle();
    EXPECT_EQ(doc->palette_index, 1);
    ASSERT_FALSE(view->Chart().series.empty());
    EXPECT_EQ(view->Chart().series[0].colour, argb(46, 125, 50));
    view->LoadOptions();
    view->BuildChart();
    EXPECT_EQ(view->Chart().series[0].colour, argb(46, 125, 50));
}

// A risk profile's tree item opens the chart the user gave more series through Modify Data:
// the series chosen stay, and no second chart of the profile is made.
TEST_F(ChartFormatTest, TheProfilesTreeItemOpensTheChartWithTheSeriesTheUserChose) {
    RunDrillWithRiskProfile();
    AddHandProfile();
    OpenFromTree("{drill}");
    CJovDistribView* view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    const auto charts = [] {
        int n = 0;
        for (const auto& d : desktop_workspace()->documents()) n += dynamic_cast<CDistribDoc*>(d.get()) != nullptr ? 1 : 0;
        return n;
    };
    const int before = charts();
    ClickWithDialog(kCommandModify, [&](QWidget* dialog) {
        auto* sheet = qobject_cast<fw::PropertySheet*>(dialog);
        ASSERT_NE(sheet, nullptr);
        auto* page = dynamic_cast<CFormatSeries*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        page->ModelOnlyBox()->click();
        QComboBox* second = page->SeriesCombo(1);
        const int hand = second->findText(QStringLiteral("Hand"));
        ASSERT_GT(hand, 0);
        second->setCurrentIndex(hand);
        sheet->accept();
    });
    ASSERT_EQ(view->Chart().series.size(), 2u);
    const std::uint8_t* drill = doc->slots[0].data;
    const std::uint8_t* hand = doc->slots[1].data;
    ASSERT_NE(hand, nullptr);

    // Another window first, then the profile's item again.
    Frame().ActivateDocument(desktop_workspace()->mainModel);
    Settle();
    OpenFromTree("{drill}");
    view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDistribDoc(), doc);
    EXPECT_EQ(charts(), before);
    EXPECT_EQ(doc->slots[0].data, drill);
    EXPECT_EQ(doc->slots[1].data, hand);
    EXPECT_EQ(view->Chart().series.size(), 2u);
}

// Additive bars of one series lie end to end: each starts where the one before ended.
TEST_F(ChartFormatTest, AdditiveLaysTheBarsOfOneSeriesEndToEnd) {
    CJovSubDoc& two = desktop_workspace()->AddDocument(value_bars({40, 25}, false));
    Frame().ActivateDocument(&two);
    ASSERT_NE(Active<CJovBarGraphView>(), nullptr);
    EXPECT_FALSE(Enabled(kCommandAdditive));

    CJovSubDoc& one = desktop_workspace()->AddDocument(value_bars({100, 60, 150}, true));
    Frame().ActivateDocument(&one);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(Enabled(kCommandAdditive));
    Click(kCommandAdditive);
    EXPECT_TRUE(Checked(kCommandAdditive));
    EXPECT_NE(view->GetBarDoc()->state & kBarStateAdditive, 0u);
    // Horizontal bars: 0-100, 100-160, 160-310 along the value axis.
    const fw::ChartModel& chart = view->Chart();
    ASSERT_TRUE(chart.rotated);
    EXPECT_GE(chart.y.maximum, 310.0);
    const QRectF plot = view->Canvas()->Layout().Plot();
    const auto x_of = [&](double v) {
        return plot.left() + (v - chart.y.minimum) / (chart.y.maximum - chart.y.minimum) * plot.width();
    };
    fw::RecordingChartPainter painter;
    view->Canvas()->Layout().Draw(painter);
    const double ends[3][2] = {{0, 100}, {100, 160}, {160, 310}};
    for (const auto& e : ends) {
        bool found = false;
        for (const auto& c : painter.calls)
            found = found || (c.op == fw::RecordingChartPainter::Op::Rect && c.brush == chart.series[0].colour &&
                              std::fabs(c.points[0].x() - x_of(e[0])) < 1e-6 &&
                              std::fabs(c.points[1].x() - x_of(e[1])) < 1e-6);
        EXPECT_TRUE(found) << e[0] << " to " << e[1];
    }
    Click(kCommandAdditive);
    EXPECT_EQ(view->GetBarDoc()->state & kBarStateAdditive, 0u);
    EXPECT_EQ(view->Chart().series[0].points[1].y2, 0.0);
}

// The grid-line checks of the FORMAT tab are kept in the word each chart kind stores: a risk
// profile's display flags (0x40 X, 0x20 Y, 0x800 dashed), a bar chart's display word (0x40 X,
// 0x80 Y, 0x20 dashed) and a bubble chart's options (0x8 X, 0x10 Y, 0x4 dashed); they read
// back checked and drawn after a save and a reopen. A bar chart offers the grid of its value
// axis only, and turning it into columns carries the choice over to the other check.
TEST_F(ChartFormatTest, GridLineChoicesAreKeptInTheDocumentAndTheSavedWorkspace) {
    CJovDistribView* profile = OpenDrillProfile();
    ASSERT_NE(profile, nullptr);
    CDistribDoc* distrib = profile->GetDistribDoc();
    distrib->display_flags16 &= static_cast<std::uint16_t>(~(0x40 | 0x20 | 0x800));
    profile->OnUpdate(nullptr, 0);
    struct Toggle {
        int command;
        std::uint16_t bit;
    };
    for (const Toggle& t : {Toggle{kCommandXGridLines, 0x40}, Toggle{kCommandYGridLines, 0x20}, Toggle{kCommandDashedGrids, 0x800}}) {
        EXPECT_FALSE(Checked(t.command)) << t.command;
        Click(t.command);
        EXPECT_TRUE(Checked(t.command)) << t.command;
        EXPECT_NE(distrib->display_flags16 & t.bit, 0) << t.command;
    }
    EXPECT_TRUE(profile->Chart().x.grid);
    EXPECT_TRUE(profile->Chart().y.grid);
    EXPECT_TRUE(profile->Chart().x.grid_dashed);
    // A view made afresh from the document shows the same.
    profile->OnUpdate(nullptr, 0);
    EXPECT_TRUE(Checked(kCommandXGridLines));
    Click(kCommandYGridLines);
    EXPECT_FALSE(Checked(kCommandYGridLines));
    EXPECT_EQ(distrib->display_flags16 & 0x20, 0);
    EXPECT_FALSE(profile->Chart().y.grid);

    CJovSubDoc& bars = desktop_workspace()->AddDocument(value_bars({40, -25, 30}, true));
    const std::string bars_title = bars.title;
    Frame().ActivateDocument(&bars);
    auto* bar_view = Active<CJovBarGraphView>();
    ASSERT_NE(bar_view, nullptr);
    CBarGraphDoc* bar = bar_view->GetBarDoc();
    // Horizontal bars: the X grid lines are those of the value axis, which lies across.
    EXPECT_TRUE(Enabled(kCommandXGridLines));
    EXPECT_FALSE(Enabled(kCommandYGridLines));
    Click(kCommandXGridLines);
    EXPECT_EQ(bar->state & (0x40u | 0x80u), 0x40u);
    ASSERT_TRUE(bar_view->Chart().rotated);
    EXPECT_TRUE(bar_view->Chart().y.grid);
    EXPECT_FALSE(bar_view->Chart().x.grid);
    Click(kCommandColumnChart);
    EXPECT_FALSE(Enabled(kCommandXGridLines));
    EXPECT_TRUE(Checked(kCommandYGridLines));
    EXPECT_EQ(bar->state & (0x40u | 0x80u), 0x80u);
    EXPECT_FALSE(bar_view->Chart().rotated);
    EXPECT_TRUE(bar_view->Chart().y.grid);
    Click(kCommandDashedGrids);
    EXPECT_NE(bar->state & 0x20u, 0u);

    auto bubbles = make_document<CBubbleDoc>(test_workspace());
    bubbles->key = desktop_workspace()->NewSubDocKey();
    bubbles->title = "Grid Bubbles";
    const std::vector<std::string> names = {"Bubble Data"};
    bubbles->InitSeries(1, &names);
    bubbles->attribute_count = 3;
    bubbles->attribute_names = {"NPV", "Risk", "Investment"};
    for (int i = 0; i < 3; ++i)
        bubbles->AddPoint(0, "P" + std::to_string(i), "", {10.0 * (i + 1), 5.0 * (i + 1), 4.0 + i}, {i, 0}, 0x20, "", -1, 45, 10);
    bubbles->SetAxes(1, 0, 2);
    bubbles->chart_options &= ~(0x4u | 0x8u | 0x10u);
    CJovSubDoc& bubble_doc = desktop_workspace()->AddDocument(std::move(bubbles));
    Frame().ActivateDocument(&bubble_doc);
    auto* point_view = Active<CJovPointView>();
    ASSERT_NE(point_view, nullptr);
    Click(kCommandYGridLines);
    EXPECT_EQ(point_view->GetBubbleDoc()->chart_options & (0x4u | 0x8u | 0x10u), 0x10u);
    EXPECT_TRUE(point_view->Chart().y.grid);

    const std::string profile_title = distrib->title;
    SaveAndReopen("grids.da");
    for (const auto& d : desktop_workspace()->documents()) {
        if (auto* chart = dynamic_cast<CDistribDoc*>(d.get()); chart != nullptr && chart->title == profile_title) {
            EXPECT_EQ(chart->display_flags16 & (0x40 | 0x20 | 0x800), 0x40 | 0x800);
            Frame().ActivateDocument(chart);
            auto* again = Active<CJovDistribView>();
            ASSERT_NE(again, nullptr);
            EXPECT_TRUE(Checked(kCommandXGridLines));
            EXPECT_FALSE(Checked(kCommandYGridLines));
            EXPECT_TRUE(Checked(kCommandDashedGrids));
            EXPECT_TRUE(again->Chart().x.grid);
            EXPECT_FALSE(again->Chart().y.grid);
        } else if (auto* chart = dynamic_cast<CBarGraphDoc*>(d.get()); chart != nullptr && chart->title == bars_title) {
            EXPECT_EQ(chart->state & (0x20u | 0x40u | 0x80u), 0x20u | 0x80u);
            Frame().ActivateDocument(chart);
            auto* again = Active<CJovBarGraphView>();
            ASSERT_NE(again, nullptr);
            EXPECT_TRUE(Checked(kCommandYGridLines));
            EXPECT_TRUE(again->Chart().y.grid);
            EXPECT_TRUE(again->Chart().y.grid_dashed);
        } else if (auto* chart = dynamic_cast<CBubbleDoc*>(d.get())) {
            EXPECT_EQ(chart->chart_options & (0x4u | 0x8u | 0x10u), 0x10u);
            Frame().ActivateDocument(chart);
            ASSERT_NE(Active<CJovPointView>(), nullptr);
            EXPECT_TRUE(Checked(kCommandYGridLines));
            EXPECT_FALSE(Checked(kCommandXGridLines));
        }
    }
}

// A bar chart holding expected values and certain equivalents: CE shows the other set of
// bars and the Y title follows while it holds its default text; a chart with one set leaves
// CE disabled.
TEST_F(ChartFormatTest, TheCeButtonSwitchesABarChartBetweenItsValueSets) {
    auto made = make_document<CBarGraphDoc>(test_workspace());
    made->key = desktop_workspace()->NewSubDocKey();
    made->title = "Both sets";
    made->two_value = 1;
    const double ev[] = {40, 25};
    const double ce[] = {31, 12};
    for (int set = 0; set < 2; ++set) {
        BarSeries& series = made->AddSeries(set + 1, -1, -1, set ? "CE" : "EV", set ? kSeriesCe : kSeriesEv);
        for (int i = 0; i < 2; ++i) {
            const double v = set ? ce[i] : ev[i];
            BarItem bar = made->NewBar(series, 1, i + 1, -1, "Q" + std::to_string(i + 1), kBarValue | (set ? kBarCe : 0u), "");
            made->SetBarPoint(bar, 0, 1, v, 0.0, v, kPointFromZero, 0, "", 0.0, -1, -1);
            made->InsertBar(series, std::move(bar));
        }
    }
    made->SetTitle("Expected Value", kYTitle);
    CJovSubDoc& doc = desktop_workspace()->AddDocument(std::move(made));
    Frame().ActivateDocument(&doc);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    CBarGraphDoc* chart = view->GetBarDoc();
    const auto shown = [&] {
        std::vector<double> values;
        for (const fw::ChartSeries& s : view->Chart().series)
            for (const fw::ChartDataPoint& p : s.points) values.push_back(p.y);
        return values;
    };
    EXPECT_EQ(shown(), (std::vector<double>{40, 25}));
    ASSERT_TRUE(Enabled(kCommandCertainEquivalents));
    EXPECT_FALSE(Checked(kCommandCertainEquivalents));
    App().RouteCommand(kCommandCertainEquivalents);
    Settle();
    EXPECT_TRUE(Checked(kCommandCertainEquivalents));
    EXPECT_NE(chart->state & kBarStateShowCe, 0u);
    EXPECT_EQ(shown(), (std::vector<double>{31, 12}));
    EXPECT_EQ(chart->GetTitle(kYTitle), "Certain Equivalent");
    EXPECT_EQ(view->Chart().y.title.toStdString(), "Certain Equivalent");
    App().RouteCommand(kCommandCertainEquivalents);
    Settle();
    EXPECT_EQ(shown(), (std::vector<double>{40, 25}));
    EXPECT_EQ(chart->GetTitle(kYTitle), "Expected Value");
    // A title of the user's own stays.
    chart->SetTitle("Sales", kYTitle);
    App().RouteCommand(kCommandCertainEquivalents);
    Settle();
    EXPECT_EQ(chart->GetTitle(kYTitle), "Sales");

    CJovSubDoc& one_set = desktop_workspace()->AddDocument(value_bars({40, 25}, true));
    Frame().ActivateDocument(&one_set);
    ASSERT_NE(Active<CJovBarGraphView>(), nullptr);
    EXPECT_FALSE(Enabled(kCommandCertainEquivalents));
}

// A one-way rainbow whose cells carry certain equivalents (here each 10 below its expected
// value): CE draws them and names the Y axis after them; without them CE is disabled.
TEST_F(ChartFormatTest, TheCeButtonSwitchesARainbowToItsCertainEquivalents) {
    CSensDoc* sens = fixture::run_invest_gain_rainbow(App());
    ASSERT_NE(sens, nullptr);
    Frame().ActivateDocument(sens);
    auto* view = Active<CJovRainbowView>();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(Enabled(kCommandCertainEquivalents));
    sens->content_flags |= kSensHasCe;
    std::vector<double> evs;
    for (SensCell& cell : sens->cells) {
        cell.ce = cell.ev - 10.0;
        evs.push_back(cell.ev);
    }
    sens->SetTitle("Expected Value", kYTitle);
    ASSERT_TRUE(Enabled(kCommandCertainEquivalents));
    const auto values = [&] {
        std::vector<double> out;
        for (const fw::ChartSeries& s : view->Chart().series)
            if (s.kind == fw::SeriesKind::Points)
                for (const fw::ChartDataPoint& p : s.points) out.push_back(p.y);
        std::sort(out.begin(), out.end());
        return out;
    };
    App().RouteCommand(kCommandCertainEquivalents);
    Settle();
    EXPECT_TRUE(sens->ShowsCe());
    EXPECT_TRUE(Checked(kCommandCertainEquivalents));
    std::vector<double> expected;
    for (double ev : evs) expected.push_back(std::fabs(ev - 10.0) < 1e-12 ? 0.0 : ev - 10.0);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(values(), expected);
    EXPECT_EQ(sens->GetTitle(kYTitle), "Certain Equivalent");
    App().RouteCommand(kCommandCertainEquivalents);
    Settle();
    EXPECT_FALSE(sens->ShowsCe());
    EXPECT_EQ(sens->GetTitle(kYTitle), "Expected Value");
}

// Chart and Subtitle are offered on a chart without titles: checked, each shows its placeholder
// ("Chart Title", "Chart Subtitle"); a click on the shown title selects it, a second click
// opens the editor over it, and the text typed there becomes the document's title, kept in
// the saved workspace. A double click on the subtitle opens its editor at once.
TEST_F(ChartFormatTest, ATitleIsAddedFromTheRibbonAndEditedInPlace) {
    CJovSubDoc& doc = desktop_workspace()->AddDocument(value_bars({40, 25, 30}, true));
    const std::string name = doc.title;
    Frame().ActivateDocument(&doc);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    CBarGraphDoc* chart = view->GetBarDoc();
    ASSERT_TRUE(chart->GetTitle(kChartTitle).empty());
    ASSERT_TRUE(chart->GetTitle(kSubTitle).empty());
    EXPECT_TRUE(view->Chart().title.isEmpty());
    ASSERT_TRUE(Enabled(kCommandChartTitle));
    ASSERT_TRUE(Enabled(kCommandChartSubtitle));
    EXPECT_FALSE(Checked(kCommandChartTitle));
    Click(kCommandChartTitle);
    EXPECT_TRUE(Checked(kCommandChartTitle));
    EXPECT_EQ(view->Chart().title.toStdString(), "Chart Title");
    EXPECT_TRUE(chart->GetTitle(kChartTitle).empty());

    const QPoint title = view->Canvas()->Layout().TitleRect().center().toPoint();
    bool opened = false;
    ClickChart(*view, title);
    EXPECT_EQ(view->Chart().selection.part, fw::ChartPart::Title);
    fixture::when_modal<CEditStringDlg>([&](CEditStringDlg* editor) {
        opened = true;
        EXPECT_EQ(editor->text.toStdString(), "Chart Title");
        auto* edit = qobject_cast<QLineEdit*>(editor->ActiveEdit());
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->selectedText().toStdString(), "Chart Title");
        QTest::keyClicks(edit, QStringLiteral("Quarterly sales"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QTest::mouseClick(view->Canvas(), Qt::LeftButton, {}, title);
    Settle();
    EXPECT_TRUE(opened);
    EXPECT_EQ(chart->GetTitle(kChartTitle), "Quarterly sales");
    EXPECT_EQ(view->Chart().title.toStdString(), "Quarterly sales");

    // Escape leaves the subtitle as it was; a double click opens it at once.
    Click(kCommandChartSubtitle);
    EXPECT_EQ(view->Chart().subtitle.toStdString(), "Chart Subtitle");
    const QPoint subtitle = view->Canvas()->Layout().SubtitleRect().center().toPoint();
    opened = false;
    fixture::when_modal<CEditStringDlg>([&](CEditStringDlg* editor) {
        opened = true;
        QTest::keyClick(editor->ActiveEdit(), Qt::Key_Escape);
    });
    QTest::mouseDClick(view->Canvas(), Qt::LeftButton, {}, subtitle);
    Settle();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(chart->GetTitle(kSubTitle).empty());
    opened = false;
    fixture::when_modal<CEditStringDlg>([&](CEditStringDlg* editor) {
        opened = true;
        auto* edit = qobject_cast<QLineEdit*>(editor->ActiveEdit());
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, QStringLiteral("2026"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QTest::mouseDClick(view->Canvas(), Qt::LeftButton, {}, subtitle);
    Settle();
    EXPECT_TRUE(opened);
    EXPECT_EQ(chart->GetTitle(kSubTitle), "2026");

    SaveAndReopen("titled.da");
    CBarGraphDoc* again = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* c = dynamic_cast<CBarGraphDoc*>(d.get()); c != nullptr && c->title == name) again = c;
    ASSERT_NE(again, nullptr);
    Frame().ActivateDocument(again);
    auto* reopened = Active<CJovBarGraphView>();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->Chart().title.toStdString(), "Quarterly sales");
    EXPECT_EQ(reopened->Chart().subtitle.toStdString(), "2026");
    EXPECT_TRUE(Checked(kCommandChartTitle));
}

// An axis title is added from the ribbon with its placeholder and edited in place like the
// chart title: a click on the picked axis's title opens the editor, a click on its labels
// does not.
TEST_F(ChartFormatTest, AnAxisTitleIsAddedFromTheRibbonAndEditedInPlace) {
    CJovSubDoc& doc = desktop_workspace()->AddDocument(value_bars({40, 25, 30}, true));
    Frame().ActivateDocument(&doc);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    CBarGraphDoc* chart = view->GetBarDoc();
    for (int axis : {kXTitle, kYTitle}) chart->SetTitle(std::string(), axis);
    view->LoadOptions();
    view->RebuildChart(-1);
    Settle();
    ASSERT_TRUE(view->Chart().y.title.isEmpty());
    const QRectF axis = view->Canvas()->Layout().YAxisRect();
    ClickChart(*view, axis.center());
    ASSERT_EQ(view->Chart().selection.part, fw::ChartPart::YAxis);
    EXPECT_FALSE(Checked(kCommandAxisTitle));
    Click(kCommandAxisTitle);
    EXPECT_EQ(view->Chart().y.title.toStdString(), "Axis title");
    EXPECT_TRUE(chart->GetTitle(kYTitle).empty());
    const QRectF title = view->Canvas()->AxisTitleRect(false);
    ASSERT_FALSE(title.isEmpty());

    // The axis's labels: picked, no editor.
    // An editor opened by the click would be closed at once by this timer, and noted.
    bool opened = false;
    QTimer::singleShot(0, [&opened] {
        if (auto* stray = qobject_cast<CEditStringDlg*>(QApplication::activeModalWidget())) {
            opened = true;
            stray->reject();
        }
    });
    const QRectF picked = view->Canvas()->Layout().YAxisRect();
    const bool bottom = picked.top() >= view->Canvas()->Layout().Plot().bottom() - 1;
    const QPoint labels = bottom ? QPoint(static_cast<int>(title.center().x()), static_cast<int>(picked.top()) + 6)
                                 : QPoint(static_cast<int>(picked.right()) - 6, static_cast<int>(title.center().y()));
    QTest::mouseClick(view->Canvas(), Qt::LeftButton, {}, labels);
    Settle();
    EXPECT_EQ(view->Chart().selection.part, fw::ChartPart::YAxis);
    EXPECT_FALSE(opened);

    fixture::when_modal<CEditStringDlg>([&](CEditStringDlg* editor) {
        opened = true;
        EXPECT_EQ(editor->text.toStdString(), "Axis title");
        auto* edit = qobject_cast<QLineEdit*>(editor->ActiveEdit());
        ASSERT_NE(edit, nullptr);
        QTest::keyClicks(edit, QStringLiteral("Sales in dollars"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    // The axis is picked already: a click on its title opens the editor.
    QTest::mouseClick(view->Canvas(), Qt::LeftButton, {}, title.center().toPoint());
    Settle();
    EXPECT_TRUE(opened);
    EXPECT_EQ(chart->GetTitle(kYTitle), "Sales in dollars");
    EXPECT_EQ(view->Chart().y.title.toStdString(), "Sales in dollars");
    EXPECT_TRUE(view->Chart().x.title.isEmpty());
}

// The Font group acts on the text element picked on a chart: the chart title (drawn at 22
// points until a font is chosen), the legend (10 points). A size typed in and Italic are
// kept in the title's stored font and drawn, and still after a save and a reopen; a stored
// title font equal to the program's default text font (Arial, 12 points) is no choice.
TEST_F(ChartFormatTest, TheFontGroupSetsTheFontOfThePickedChartText) {
    const auto caption = [&] {
        App().RefreshRibbonControls(kRefillFontGroup);
        Settle();
        const fw::RibbonControl* label = Frame().RibbonState()->FindGroupControlAt(kRibbonGroupFont, 0);
        return label ? label->caption : std::string();
    };
    const auto size_shown = [&] {
        const std::vector<fw::RibbonControl*> boxes = Frame().RibbonState()->ControlsWithId(kCommandFontSize);
        return boxes.empty() ? std::string() : boxes.front()->text;
    };
    const int dpi = static_cast<int>(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchY()));
    CJovSubDoc& doc = desktop_workspace()->AddDocument(value_bars({40, 25, 30}, false));
    const std::string name = doc.title;
    Frame().ActivateDocument(&doc);
    auto* view = Active<CJovBarGraphView>();
    ASSERT_NE(view, nullptr);
    CBarGraphDoc* chart = view->GetBarDoc();
    if (!view->Chart().legend) Click(kCommandShowLegendBox);
    EXPECT_EQ(caption(), "(No selection)");
    EXPECT_FALSE(Enabled(kCommandFontBold));
    Click(kCommandChartTitle);
    ClickChart(*view, view->Canvas()->Layout().TitleRect().center());
    ASSERT_EQ(view->Chart().selection.part, fw::ChartPart::Title);
    EXPECT_EQ(caption(), "Title");
    EXPECT_EQ(size_shown(), "22");
    EXPECT_TRUE(Enabled(kCommandFontBold));

    App().OnSelectorEdited(kCommandFontSize, "30");
    Settle();
    App().RouteCommand(kCommandFontItalic);
    Settle();
    const LogFont stored = log_font_of_graph_font(chart->fonts[1]);
    EXPECT_EQ(stored.height, -((30 * dpi + 36) / 72));
    EXPECT_EQ(stored.italic, 1);
    EXPECT_EQ(view->Chart().fonts[fw::kTextTitle].points, std::abs(stored.height) * 72.0 / dpi);
    EXPECT_TRUE(view->Chart().fonts[fw::kTextTitle].italic);
    EXPECT_EQ(size_shown(), "30");
    // The other texts keep their defaults.
    for (std::size_t f : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) EXPECT_TRUE(is_empty_graph_font(chart->fonts[f])) << f;

    ASSERT_TRUE(view->Chart().legend);
    ClickChart(*view, view->Canvas()->Layout().Legend().center());
    ASSERT_EQ(view->Chart().selection.part, fw::ChartPart::Legend);
    EXPECT_EQ(caption(), "Legend");
    EXPECT_EQ(size_shown(), "10");

    SaveAndReopen("fonts.da");
    CBarGraphDoc* again = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* c = dynamic_cast<CBarGraphDoc*>(d.get()); c != nullptr && c->title == name) again = c;
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->fonts[1], graph_font_of_log_font(stored));
    Frame().ActivateDocument(again);
    auto* reopened = Active<CJovBarGraphView>();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->Chart().fonts[fw::kTextTitle].points, std::abs(stored.height) * 72.0 / dpi);
    EXPECT_TRUE(reopened->Chart().fonts[fw::kTextTitle].italic);

    // Arial at 12 points in the title's slot is the default text font: the title keeps 22.
    LogFont arial{};
    std::strncpy(arial.face_name, "Arial", sizeof arial.face_name - 1);
    arial.height = -((12 * dpi + 36) / 72);
    arial.weight = 400;
    again->fonts[1] = graph_font_of_log_font(arial);
    reopened->OnUpdate(nullptr, 0);
    EXPECT_EQ(reopened->Chart().fonts[fw::kTextTitle].points, 0.0);
    EXPECT_TRUE(reopened->Chart().fonts[fw::kTextTitle].face.isEmpty());
}

// The colour pop-up on a risk profile's selected curve: its grid of the 40 standard colours
// (8 to a row, named), a swatch giving the profile its own colour, Automatic Color taking it
// back, More Colors... choosing any colour, which then joins the recent colours' grid. On a
// bar chart a picked bar takes the colour and Color Settings opens its dialog with the series
// selected.
TEST_F(ChartFormatTest, TheColourPopupColoursThePickedSeries) {
    CJovDistribView* view = OpenDrillProfile();
    ASSERT_NE(view, nullptr);
    CDistribDoc* doc = view->GetDistribDoc();
    EXPECT_FALSE(Enabled(kCommandColourPopup));
    const fw::ChartDataPoint step = view->Chart().series.at(0).points.at(1);
    ClickChart(*view, view->Canvas()->Layout().Map(step.x, step.y));
    ASSERT_EQ(view->SelectionKind(), 10);
    ASSERT_TRUE(Enabled(kCommandColourPopup));
    auto* popup = Frame().Ribbon()->findChild<QToolButton*>(QStringLiteral("RibbonControl%1").arg(kCommandColourPopup));
    ASSERT_NE(popup, nullptr);
    ASSERT_NE(popup->menu(), nullptr);
    const auto open_grid = [&](int id) {
        Settle();
        App().UpdateCommands();
        Q_EMIT popup->menu()->aboutToShow();
        return popup->menu()->findChild<QWidget*>(QStringLiteral("RibbonColourGrid%1").arg(id));
    };
    const auto swatch = [&](int id, int i) {
        return popup->menu()->findChild<QToolButton*>(QStringLiteral("RibbonColour%1_%2").arg(id).arg(i));
    };
    ASSERT_NE(open_grid(kCommandColourSelector), nullptr);
    EXPECT_EQ(popup->menu()->findChildren<QToolButton*>(QRegularExpression(QStringLiteral("^RibbonColour6149_"))).size(), 40);
    ASSERT_NE(swatch(kCommandColourSelector, 12), nullptr);
    EXPECT_EQ(swatch(kCommandColourSelector, 12)->toolTip().toStdString(), "Teal");
    EXPECT_EQ(swatch(kCommandColourSelector, 16)->toolTip().toStdString(), "Red");
    EXPECT_EQ(swatch(kCommandColourSelector, 39)->toolTip().toStdString(), "White");
    const int slot = doc->GetSlotOfSeries(0);
    ASSERT_GE(slot, 0);
    const std::uint32_t automatic = view->Chart().series[0].colour;
    ASSERT_NE(automatic, 0xFF008080u);
    QTest::mouseClick(swatch(kCommandColourSelector, 12), Qt::LeftButton);
    Settle();
    EXPECT_TRUE(doc->HasColourOverride(0));
    EXPECT_EQ(static_cast<std::uint32_t>(doc->slots[static_cast<std::size_t>(slot)].colour), 0xFF008080u);
    EXPECT_EQ(view->Chart().series[0].colour, 0xFF008080u);
    ASSERT_EQ(view->SelectionKind(), 10);
    std::optional<std::uint32_t> own;
    ASSERT_TRUE(view->SelectedColour(own));
    EXPECT_EQ(own, std::optional<std::uint32_t>(0x808000u));

    App().RouteCommand(kCommandAutomaticColour);
    Settle();
    EXPECT_FALSE(doc->HasColourOverride(0));
    EXPECT_EQ(view->Chart().series[0].colour, automatic);

    // More Colors...: the standard colour dialog; its choice, RGB 0, 128, 255.
    bool asked = false;
    WhenModal([&](QWidget* dialog) {
        auto* colours = qobject_cast<QColorDialog*>(dialog);
        ASSERT_NE(colours, nullptr);
        asked = true;
        colours->setCurrentColor(QColor(0, 128, 255));
        colours->accept();
    }, 200);
    App().RouteCommand(kCommandMoreColours);
    Settle();
    EXPECT_TRUE(asked);
    EXPECT_EQ(static_cast<std::uint32_t>(doc->slots[static_cast<std::size_t>(slot)].colour), 0xFF0080FFu);
    EXPECT_EQ(view->Chart().series[0].colour, 0xFF0080FFu);
    ASSERT_NE(open_grid(kCommandColourSelector2), nullptr);
    ASSERT_NE(swatch(kCommandColourSelector2, 0), nullptr);
    EXPECT_TRUE(swatch(kCommandColourSelector2, 0)->isChecked());
    EXPECT_NE(swatch(kCommandColourSelector2, 0)->styleSheet().indexOf(QStringLiteral("#0080ff")), -1);

    // A bar chart: the first click on a bar picks its series; a swatch colours the bar the
    // series is known by. Color Settings opens with the series selected.
    CJovSubDoc& added = desktop_workspace()->AddDocument(value_bars({40, 25, 30}, true));
    Frame().ActivateDocument(&added);
    auto* bars = Active<CJovBarGraphView>();
    ASSERT_NE(bars, nullptr);
    const QRectF second = bars->Canvas()->Layout().BarRect(0, 1);
    ClickChart(*bars, second.center());
    ClickChart(*bars, second.center());
    ASSERT_EQ(bars->SelectionKind(), 11);
    ASSERT_NE(open_grid(kCommandColourSelector), nullptr);
    QTest::mouseClick(swatch(kCommandColourSelector, 13), Qt::LeftButton);  // Blue
    Settle();
    const BarPoint& coloured = std::next(bars->GetBarDoc()->series.front().bars.begin(), 1)->points.front();
    EXPECT_NE(coloured.flags & kPointOwnColour, 0u);
    EXPECT_EQ(coloured.colour, 0xFF0000);
    EXPECT_EQ(bars->Chart().series[0].points.at(1).colour, 0xFF0000FFu);
    EXPECT_EQ(bars->GetBarDoc()->series.front().bars.front().points.front().flags & kPointOwnColour, 0u);
    ClickWithDialog(kCommandColorSettings, [](QWidget* dialog) { EXPECT_NE(qobject_cast<CFormatColorDlg*>(dialog), nullptr); });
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


// Zooming a risk profile whose X axis runs from 0 to 100: Zoom To 250 % shows the middle 40 %
// of each axis (30 to 70), Zoom In and Zoom Out narrow and widen the shown width by a tenth
// about its centre, the slider's step zooms in once, Zoom Full shows the whole again; the
// status bar's pane and slider follow the zoom, Zoom Previous stays disabled, and the
// histogram of the profile does not zoom.
TEST_F(ChartFormatTest, ARiskProfileZoomsToAPercentageStepsAndReturnsToTheWholeChart) {
    CJovDistribView* view = OpenDrillProfile();
    ASSERT_NE(view, nullptr);
    Frame().ActivateDocument(view->GetDistribDoc());
    Frame().Ribbon()->SelectTab(kTabFormat);
    ClickChart(*view, view->Canvas()->Layout().XAxisRect().center());
    ASSERT_EQ(view->Chart().selection.part, fw::ChartPart::XAxis);
    Click(kCommandAxisAuto);
    Type(kRibbonAxisMin, QStringLiteral("0"));
    Type(kRibbonAxisMax, QStringLiteral("100"));
    ASSERT_EQ(view->Chart().x.minimum, 0.0);
    ASSERT_EQ(view->Chart().x.maximum, 100.0);
    const double y0 = view->Chart().y.minimum;
    const double y1 = view->Chart().y.maximum;
    ASSERT_LT(y0, y1);
    auto* pane = Frame().statusBar()->findChild<QToolButton*>(QStringLiteral("StatusPane%1").arg(kCommandZoomTo));
    auto* slider = qobject_cast<CJovZoomSlider*>(Frame().ZoomSlider());
    ASSERT_NE(pane, nullptr);
    ASSERT_NE(slider, nullptr);
    const auto pane_text = [&] {
        Settle();
        App().UpdateCommands();
        return pane->text().toStdString();
    };
    const auto expect_x = [&](double lo, double hi, const char* step) {
        EXPECT_NEAR(view->Chart().x.minimum, lo, 1e-9) << step;
        EXPECT_NEAR(view->Chart().x.maximum, hi, 1e-9) << step;
    };
    // Answers the Zoom dialog with `text` (empty: Cancel).
    const auto zoom_to = [&](const char* text) {
        ClickWithDialog(kCommandZoomTo, [text](QWidget* dialog) {
            auto* zoom = qobject_cast<CJovZoomDialog*>(dialog);
            ASSERT_NE(zoom, nullptr);
            if (*text == '\0') return;
            zoom->CustomField()->setText(QString::fromLatin1(text));
            zoom->accept();
        });
    };
    EXPECT_TRUE(Enabled(kCommandZoomFull));
    EXPECT_TRUE(Enabled(kCommandZoomTo));
    EXPECT_FALSE(Enabled(kCommandZoomPrevious));
    EXPECT_EQ(pane_text(), "100%");

    // 250 %: z = 0.5 x (1 - 100 / 250) = 0.3 of each range in from both ends.
    zoom_to("250");
    expect_x(30.0, 70.0, "Zoom To 250");
    EXPECT_NEAR(view->Chart().y.minimum, y0 + 0.3 * (y1 - y0), 1e-9);
    EXPECT_NEAR(view->Chart().y.maximum, y1 - 0.3 * (y1 - y0), 1e-9);
    EXPECT_NEAR(view->zoomFactor, 2.5, 1e-9);
    EXPECT_EQ(pane_text(), "250%");
    // The slider's scale keeps a percentage to within a position (1.8 % above 100 %).
    EXPECT_NEAR(slider->Zoom(), 250, 2);
    // Cancelled, and 100 %, change nothing.
    zoom_to("");
    zoom_to("100");
    expect_x(30.0, 70.0, "Zoom To 100");
    EXPECT_EQ(pane_text(), "250%");

    // In: a width of 40 becomes 36 about 50; 100 / 36 = 2.78, shown as 278 %.
    App().RouteCommand(kCommandZoomIn);
    expect_x(32.0, 68.0, "Zoom In");
    EXPECT_EQ(pane_text(), "278%");
    // Out twice: 36 x 1.1 = 39.6, then 43.56.
    App().RouteCommand(kCommandZoomOut);
    expect_x(30.2, 69.8, "Zoom Out");
    App().RouteCommand(kCommandZoomOut);
    expect_x(28.22, 71.78, "Zoom Out again");
    // 100 / 43.56 = 2.2957...
    EXPECT_EQ(pane_text(), "230%");

    // Zoom Full: the whole axes, 100 %.
    Click(kCommandZoomFull);
    expect_x(0.0, 100.0, "Zoom Full");
    EXPECT_NEAR(view->Chart().y.minimum, y0, 1e-9);
    EXPECT_NEAR(view->Chart().y.maximum, y1, 1e-9);
    EXPECT_EQ(pane_text(), "100%");
    EXPECT_EQ(slider->Zoom(), 100);

    // The slider's Zoom In step asks for more than 100 %: one step in, 10 to 90 wide 90, and
    // the slider shows the chart's zoom, 100 / 90 = 111 %.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    Settle();
    expect_x(5.0, 95.0, "slider step");
    EXPECT_EQ(pane_text(), "111%");
    EXPECT_NEAR(slider->Zoom(), 111, 2);
    // The zoom lasts through a rebuild of the chart.
    Click(kCommandXGridLines);
    expect_x(5.0, 95.0, "rebuilt");

    // The histogram does not zoom: the commands are disabled and the pane is empty.
    Click(kCommandHistogram);
    EXPECT_FALSE(Enabled(kCommandZoomTo));
    EXPECT_FALSE(Enabled(kCommandZoomFull));
    EXPECT_EQ(pane_text(), "");
    EXPECT_EQ(slider->Zoom(), 100);
    const double before = view->Chart().x.maximum;
    App().RouteCommand(kCommandZoomIn);
    EXPECT_EQ(view->Chart().x.maximum, before);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

}  // namespace
}  // namespace jov
