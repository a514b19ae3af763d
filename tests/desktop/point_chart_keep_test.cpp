// Bubble and X-Y charts in the saved workspace, in the running desktop program offscreen: each
// chart is opened in its window, formatted there (label and colour options through the ribbon's
// dialogs, titles, fixed axes and series styles in the document), saved with File > Save As and
// opened again; every point, name, title, axis setting and style comes back as set, the points
// placed where their attribute values put them (worked out by hand below).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "charts/format_color_dialog.h"
#include "charts/format_display_bub.h"
#include "charts/other_views.h"
#include "framework/dialogs.h"
#include "results/bubble_document.h"
#include "tests/support/chart_window.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// Three projects with NPV, risk and investment (attributes 0, 1, 2).
struct Project {
    const char* name;
    double npv, risk, investment;
};
const Project kProjects[] = {{"Northern", 100, 20, 40}, {"Southern", 60, 10, 10}, {"Eastern", 150, 35, 90}};

class PointChartKeepTest : public fixture::ChartWindowTest {
protected:
    PointChartKeepTest() : fixture::ChartWindowTest("jov-point-keep-") {}

    // A chart of the three projects: risk across, NPV up, investment as the bubble size. The
    // X-Y chart splits them into two series, the bubble chart keeps one.
    CBubbleDoc& AddChart(bool xy) {
        auto made = make_document<CBubbleDoc>(test_workspace());
        made->key = desktop_workspace()->NewSubDocKey();
        made->title = xy ? "Kept XY" : "Kept Bubbles";
        made->chart_kind = xy ? kBubbleXY : 0;
        const std::vector<std::string> series =
            xy ? std::vector<std::string>{"Small", "Large"} : std::vector<std::string>{"Bubble Data"};
        made->InitSeries(static_cast<int>(series.size()), &series);
        made->attribute_count = 3;
        made->attribute_names = {"NPV", "Risk", "Investment"};
        for (int i = 0; i < 3; ++i) {
            const Project& p = kProjects[i];
            const int s = xy && p.investment > 20 ? 1 : 0;
            made->AddPoint(s, p.name, p.name, {p.npv, p.risk, p.investment}, {i, 7}, 0x20, "", -1, 45, 10);
        }
        made->SetAxes(1, 0, 2);
        return static_cast<CBubbleDoc&>(desktop_workspace()->AddDocument(std::move(made)));
    }

    CJovPointView* Open(const std::string& title) {
        for (const auto& d : desktop_workspace()->documents())
            if (auto* c = dynamic_cast<CBubbleDoc*>(d.get()); c != nullptr && c->title == title) {
                Frame().ActivateDocument(c);
                return Active<CJovPointView>();
            }
        return nullptr;
    }
};

const Project* project_named(const std::string& name) {
    for (const Project& p : kProjects)
        if (name == p.name) return &p;
    return nullptr;
}

TEST_F(PointChartKeepTest, ABubbleChartComesBackWithItsPointsCaptionsAndColours) {
    CBubbleDoc& made = AddChart(false);
    made.SetTitle("Projects", kChartTitle);
    made.SetTitle("by risk", kSubTitle);
    made.SetTitle("Risk", kXTitle);
    made.SetTitle("NPV", kYTitle);
    // Southern's label sits to the left, 25 away, joined by a line.
    BubblePoint* south = made.FindMatchingPoint(1, 7, "");
    ASSERT_NE(south, nullptr);
    made.SetPointLabelStyle(*south, 1, 180, 25);
    Frame().ActivateDocument(&made);
    ASSERT_NE(Active<CJovPointView>(), nullptr);

    // Captions cut to four characters, bubbles half transparent.
    ClickWithDialog(kCommandLabelSettings, [](QWidget* dialog) {
        auto* sheet = qobject_cast<fw::PropertySheet*>(dialog);
        ASSERT_NE(sheet, nullptr);
        auto* page = dynamic_cast<CFormatDisplayBub*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        page->LimitBox()->click();
        page->LimitEdit()->setText(QStringLiteral("4"));
        sheet->accept();
    });
    ClickWithDialog(kCommandColorSettings, [](QWidget* dialog) {
        auto* d = qobject_cast<CFormatColorDlg*>(dialog);
        ASSERT_NE(d, nullptr);
        d->TransparencyEdit()->setText(QStringLiteral("128"));
        d->accept();
    });
    // Then Eastern in its own colour, red (red in the low byte): the colour options give every
    // point the colour of its mode.
    BubblePoint* east = made.FindMatchingPoint(2, 7, "");
    ASSERT_NE(east, nullptr);
    east->flags |= kBubblePointOwnColour;
    east->colour = 0x0000FF;

    SaveAndReopen("bubbles kept.da");
    CJovPointView* view = Open("Kept Bubbles");
    ASSERT_NE(view, nullptr);
    CBubbleDoc* doc = view->GetBubbleDoc();
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->IsBubble());
    EXPECT_EQ(doc->GetTitle(kChartTitle), "Projects");
    EXPECT_EQ(doc->GetTitle(kSubTitle), "by risk");
    EXPECT_EQ(doc->GetTitle(kXTitle), "Risk");
    EXPECT_EQ(doc->GetTitle(kYTitle), "NPV");
    EXPECT_EQ(doc->attribute_names, (std::vector<std::string>{"NPV", "Risk", "Investment"}));
    EXPECT_EQ(doc->x_attribute, 1);
    EXPECT_EQ(doc->y_attribute, 0);
    EXPECT_EQ(doc->size_attribute, 2);
    EXPECT_EQ(doc->series_names, (std::vector<std::string>{"Bubble Data"}));
    EXPECT_EQ(doc->caption_limit, 4);
    EXPECT_NE(doc->chart_options & kBubbleCaptionsLimited, 0u);
    ASSERT_FALSE(doc->styles.empty());
    EXPECT_EQ(doc->styles[0].transparency, 128);

    // Every project's row of values, codes and label style as made.
    ASSERT_EQ(doc->series.size(), 1u);
    ASSERT_EQ(doc->series[0].size(), 3u);
    for (const BubblePoint& p : doc->series[0]) {
        const Project* project = project_named(p.label);
        ASSERT_NE(project, nullptr) << p.label;
        EXPECT_EQ(p.values, (std::vector<double>{project->npv, project->risk, project->investment}));
        ASSERT_EQ(p.codes.size(), 2u);
        EXPECT_EQ(p.codes[1], 7);
        const bool southern = p.label == "Southern";
        EXPECT_EQ(p.label_angle, southern ? 180 : 45) << p.label;
        EXPECT_EQ(p.label_distance, southern ? 25 : 10) << p.label;
        EXPECT_EQ((p.flags & kPointConnector) != 0, southern) << p.label;
        EXPECT_EQ((p.flags & kBubblePointOwnColour) != 0, p.label == "Eastern") << p.label;
    }

    // Drawn again: each bubble at (risk, NPV) sized by its investment, its caption cut to four
    // characters, at alpha 255 - 128; Eastern red.
    const fw::ChartModel& chart = view->Chart();
    EXPECT_EQ(chart.title.toStdString(), "Projects");
    // The points, then the legend's entries without points.
    ASSERT_GE(chart.series.size(), 1u);
    for (std::size_t s = 1; s < chart.series.size(); ++s) EXPECT_TRUE(chart.series[s].points.empty()) << s;
    EXPECT_EQ(chart.series[0].kind, fw::SeriesKind::Bubbles);
    ASSERT_EQ(chart.series[0].points.size(), 3u);
    for (const Project& project : kProjects) {
        const std::string caption = std::string(project.name).substr(0, 4);
        const auto it = std::find_if(chart.series[0].points.begin(), chart.series[0].points.end(),
                                     [&](const fw::ChartDataPoint& p) { return p.label.toStdString() == caption; });
        ASSERT_NE(it, chart.series[0].points.end()) << caption;
        EXPECT_DOUBLE_EQ(it->x, project.risk);
        EXPECT_DOUBLE_EQ(it->y, project.npv);
        EXPECT_DOUBLE_EQ(it->y2, project.investment);
        EXPECT_EQ(it->colour >> 24, 127u) << caption;
        if (caption == "East") {
            EXPECT_EQ(it->colour & 0x00FFFFFFu, 0xFF0000u);
        }
    }
}

TEST_F(PointChartKeepTest, AnXYChartComesBackWithItsSeriesStylesAxesAndHiddenPoint) {
    CBubbleDoc& made = AddChart(true);
    made.SetTitle("Risk and return", kChartTitle);
    made.SetTitle("Risk", kXTitle);
    made.SetTitle("NPV", kYTitle);
    // Fixed axes: risk 0 to 50 by 10, NPV 0 to 200 by 50.
    made.x_automatic = 0;
    made.y_automatic = 0;
    made.x_scale[0] = 0;
    made.x_scale[1] = 50;
    made.x_scale[2] = 10;
    made.y_scale[0] = 0;
    made.y_scale[1] = 200;
    made.y_scale[2] = 50;
    ASSERT_EQ(made.styles.size(), 2u);
    made.styles[1].marker_size = 11;
    made.styles[1].line_weight = 3;
    // Southern (the only small project) is hidden; the series keeps it.
    BubblePoint* south = made.FindMatchingPoint(1, 7, "");
    ASSERT_NE(south, nullptr);
    made.SetPointHidden(0, 1, south);
    Frame().ActivateDocument(&made);
    ASSERT_NE(Active<CJovPointView>(), nullptr);

    SaveAndReopen("xy kept.da");
    CJovPointView* view = Open("Kept XY");
    ASSERT_NE(view, nullptr);
    CBubbleDoc* doc = view->GetBubbleDoc();
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->IsXY());
    EXPECT_EQ(doc->GetTitle(kChartTitle), "Risk and return");
    EXPECT_EQ(doc->series_names, (std::vector<std::string>{"Small", "Large"}));
    ASSERT_EQ(doc->series.size(), 2u);
    ASSERT_EQ(doc->series[0].size(), 1u);
    ASSERT_EQ(doc->series[1].size(), 2u);
    EXPECT_EQ(doc->series[0][0].label, "Southern");
    EXPECT_NE(doc->series[0][0].flags & kPointHidden, 0u);
    ASSERT_EQ(doc->styles.size(), 2u);
    EXPECT_EQ(doc->styles[1].marker_size, 11);
    EXPECT_EQ(doc->styles[1].line_weight, 3);
    EXPECT_EQ(doc->x_automatic, 0);
    EXPECT_EQ(doc->y_automatic, 0);

    // Drawn again: the hidden point's series has nothing to show; the large projects at
    // (risk, NPV) with the marker size set, on the fixed axes.
    const fw::ChartModel& chart = view->Chart();
    ASSERT_EQ(chart.series.size(), 1u);
    const fw::ChartSeries& large = chart.series[0];
    EXPECT_EQ(large.name.toStdString(), "Large");
    EXPECT_EQ(large.kind, fw::SeriesKind::Points);
    EXPECT_EQ(large.marker_size, 11);
    ASSERT_EQ(large.points.size(), 2u);
    for (const fw::ChartDataPoint& p : large.points) {
        const Project* project = project_named(p.label.toStdString());
        ASSERT_NE(project, nullptr) << p.label.toStdString();
        EXPECT_DOUBLE_EQ(p.x, project->risk);
        EXPECT_DOUBLE_EQ(p.y, project->npv);
    }
    EXPECT_DOUBLE_EQ(chart.x.minimum, 0.0);
    EXPECT_DOUBLE_EQ(chart.x.maximum, 50.0);
    EXPECT_DOUBLE_EQ(chart.y.minimum, 0.0);
    EXPECT_DOUBLE_EQ(chart.y.maximum, 200.0);
}

}  // namespace
}  // namespace jov
