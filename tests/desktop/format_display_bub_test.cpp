// The bubble chart display page in full mode, applied to charts built here: which attributes
// lie on the axes and what that does to the number formats, the axis titles, the hidden
// points of a ratio chart, the colouring and the legend; each result worked out by hand.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>

#include "charts/format_display_bub.h"
#include "results/bubble_document.h"

namespace jov {
namespace {

// Three projects with attributes (NPV, Cost, Chance): Alpha (10, 4, 0.5), Beta (-2, 3, 0.2),
// Gamma (6, -1, 0.9).
void fill(CBubbleDoc& d, std::uint32_t kind) {
    d.chart_kind = kind;
    const std::vector<std::string> names{"Data"};
    d.InitSeries(1, &names);
    d.attribute_names = {"NPV", "Cost", "Chance"};
    d.attribute_count = 3;
    const char* labels[3] = {"Alpha", "Beta", "Gamma"};
    const double values[3][3] = {{10, 4, 0.5}, {-2, 3, 0.2}, {6, -1, 0.9}};
    for (int i = 0; i < 3; ++i)
        d.AddPoint(0, labels[i], labels[i], {values[i][0], values[i][1], values[i][2]}, {-1, -1, i}, kPointSeriesStyle,
                   "", -1, -1, -1);
}

TEST(FormatDisplayBubTest, AxesChooseTheirFormatsAndTitles) {
    CBubbleDoc d;
    fill(d, 0);
    d.SetAxes(0, 1, 2);
    d.SetTitle("My own", kYTitle);
    d.chart_options = kBubbleByProject;
    CFormatDisplayBub page(d, false);
    EXPECT_TRUE(page.SizeCombo()->isVisibleTo(&page));
    EXPECT_EQ(page.SizeLabel()->text().toStdString(), "Bubble si&ze:");
    EXPECT_EQ(page.XCombo()->count(), 3);
    EXPECT_EQ(page.XCombo()->currentIndex(), 0);
    EXPECT_TRUE(page.ColourButton(CFormatDisplayBub::kByProject)->isChecked());
    // X becomes Chance, the probability attribute of a portfolio chart: its probability format
    // comes with it though its box stays clear. Y becomes NPV; its title was the user's.
    page.XCombo()->setCurrentIndex(2);
    page.YCombo()->setCurrentIndex(0);
    page.SizeCombo()->setCurrentIndex(1);
    page.OnOK();
    EXPECT_EQ(d.x_attribute, 2);
    EXPECT_EQ(d.y_attribute, 0);
    EXPECT_EQ(d.size_attribute, 1);
    EXPECT_NE(d.display_flags & kGraphXProbability, 0u);
    EXPECT_EQ(d.display_flags & kGraphYProbability, 0u);
    EXPECT_EQ(d.GetTitle(kXTitle), "Chance");
    EXPECT_EQ(d.GetTitle(kYTitle), "My own");
    // The points take the new axes and are sorted by their new size: Alpha 4, Beta 3, Gamma -1.
    ASSERT_EQ(d.series[0].size(), 3u);
    EXPECT_EQ(d.series[0][0].label, "Alpha");
    EXPECT_DOUBLE_EQ(d.series[0][0].x, 0.5);
    EXPECT_DOUBLE_EQ(d.series[0][0].y, 10);
    EXPECT_EQ(d.series[0][2].label, "Gamma");

    // A chart of a grid's columns has no probability attribute: the box decides.
    CBubbleDoc g;
    fill(g, 0);
    g.SetAxes(0, 1, 2);
    g.source_flags = 1;
    g.SetTitle("Cost", kYTitle);
    CFormatDisplayBub grid_page(g, false);
    grid_page.XCombo()->setCurrentIndex(2);
    grid_page.YCombo()->setCurrentIndex(0);
    grid_page.OnOK();
    EXPECT_EQ(g.display_flags & kGraphXProbability, 0u);
    // The Y title still named the old attribute: it follows the new one.
    EXPECT_EQ(g.GetTitle(kYTitle), "NPV");
}

TEST(FormatDisplayBubTest, ARatioChartHidesThePointsWithNegativeValues) {
    CBubbleDoc d;
    fill(d, kBubbleRatio);
    d.SetAxes(1, 0, -1);
    // Alpha hidden by hand with x 4 and y 10: shown again.
    d.series[0][0].flags |= kPointHidden;
    CFormatDisplayBub page(d, false);
    EXPECT_FALSE(page.SizeCombo()->isVisibleTo(&page));
    EXPECT_EQ(page.SizeLabel()->text().toStdString(),
              "Points will be plotted from largest to smallest ratio of y over x. Points with negative values will be "
              "hidden.");
    EXPECT_EQ(page.ColourButton(CFormatDisplayBub::kBySize)->text().toStdString(),
              "By &Ratio (red to blue from high to low)");
    page.OnOK();
    for (const BubblePoint& p : d.series[0]) {
        const bool negative = p.x < 0 || p.y < 0;
        EXPECT_EQ((p.flags & kPointHidden) != 0, negative) << p.label;
    }
    // Beta (y -2) and Gamma (x -1) are hidden, Alpha shown.
    int shown = 0;
    for (const BubblePoint& p : d.series[0]) shown += (p.flags & kPointHidden) ? 0 : 1;
    EXPECT_EQ(shown, 1);
}

TEST(FormatDisplayBubTest, TheLegendAndTheColouringOfAnXYChart) {
    CBubbleDoc d;
    fill(d, kBubbleXY);
    d.SetAxes(0, 1, -1);
    d.legend_position = 2;
    d.chart_options = kBubbleLegendShown;
    {
        CFormatDisplayBub page(d, false);
        // No size or ratio colouring, and with no colouring flag no colour is chosen.
        EXPECT_FALSE(page.ColourButton(CFormatDisplayBub::kBySize)->isVisibleTo(&page));
        for (int mode = 0; mode < 4; ++mode) EXPECT_FALSE(page.ColourButton(mode)->isChecked()) << mode;
        EXPECT_TRUE(page.LegendButton(CFormatDisplayBub::kLegendBottom)->isChecked());
        // Hiding the legend stores no place.
        page.LegendBox()->click();
        EXPECT_FALSE(page.LegendButton(CFormatDisplayBub::kLegendTop)->isEnabled());
        page.OnOK();
    }
    EXPECT_EQ(d.legend_position, -1);
    EXPECT_EQ(d.chart_options & (kBubbleByProject | kBubbleByCategory | kBubbleByAlternative | kBubbleLegendShown), 0u);
    {
        // Shown again without a place: on the right.
        CFormatDisplayBub page(d, false);
        for (int place = 0; place < 4; ++place) EXPECT_FALSE(page.LegendButton(place)->isChecked());
        page.LegendBox()->click();
        EXPECT_TRUE(page.LegendButton(CFormatDisplayBub::kLegendRight)->isChecked());
        page.CentredBox()->setChecked(false);
        page.ColourButton(CFormatDisplayBub::kByProject)->click();
        page.GridBox(0)->setChecked(true);
        page.OnOK();
    }
    EXPECT_EQ(d.legend_position, 4);
    EXPECT_NE(d.chart_options & kBubbleLegendShown, 0u);
    EXPECT_NE(d.chart_options & kBubbleByProject, 0u);
    EXPECT_NE(d.chart_options & 0x8u, 0u);  // X grid lines
    EXPECT_EQ(d.display_flags & 0x40u, 0u);  // not centred
}

}  // namespace
}  // namespace jov
