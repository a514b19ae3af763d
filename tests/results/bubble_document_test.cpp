// X-Y, bubble and ratio charts: point order, ranges, lookups, marks, texts, storage and export.
#include "results/bubble_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "tests/results/comma_locale.h"
#include "tests/results/export_checker.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds small charts in memory and checks how CBubbleDoc orders, finds, marks, colours, stores
// and exports their points. A test first calls Chart, which sets the kind, the attributes and the
// series, then adds points through Point or AddPoint, and finally reads the document's state or
// its return values. The storage tests write a chart through an Archive, read it into an empty
// document and compare. The export tests compare with golden texts or parse the output again. The
// fixture collects message box texts in boxes, and it replaces the global number settings for the
// length of a test.
std::string golden(const std::string& name) {
    // Binary mode hands over line ends as stored, so the "\r\n" of the exported records is
    // compared byte for byte.
    std::ifstream in(std::string(JOV_TEST_DATA) + "/results/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class BubbleDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // number_display is shared by the whole process, so TearDown must put the saved copy back
        // or later tests would run with these values.
        saved_ = number_display;
        number_display.zero_threshold = 1e-12;
        number_display.decimal_places = 2;
        // Answering IDOK at once lets a refused action run on without a dialog, and the recorded
        // text shows which refusal it was.
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
    }
    void TearDown() override { number_display = saved_; }

    // Attributes Cost, Value, Size; points by (x, y, size) through the attribute values.
    static void Chart(CBubbleDoc& doc, std::uint32_t kind, int series_count, int size_attribute) {
        doc.chart_kind = kind;
        doc.attribute_count = 3;
        doc.attribute_names = {"Cost", "Value", "Size"};
        doc.x_attribute = 0;
        doc.y_attribute = 1;
        // An index into attribute_names, like the two above. The ratio charts and some X-Y charts
        // pass -1 because they have no size attribute.
        doc.size_attribute = size_attribute;
        doc.series_count = series_count;
        doc.InitSeries(series_count, nullptr);
    }
    static void Point(CBubbleDoc& doc, int series, const std::string& name, double x, double y,
                      double size, std::uint32_t flags = 0) {
        // The label differs from the display name, so a test can tell which of the two a lookup
        // used. The codes depend on the series alone: points of series 0 share {0, 0, 0, 1}, which
        // the colour and matching tests rely on.
        doc.AddPoint(series, "label " + name, name, {x, y, size}, {series, 0, series, 1}, flags, "",
                     -1, -1, -1);
    }
    static std::vector<std::string> Names(const CBubbleDoc& doc, int series) {
        std::vector<std::string> names;
        // Names come in stored order, so comparing this list checks the sorting as well as the
        // content.
        for (const BubblePoint& p : doc.series[static_cast<std::size_t>(series)]) names.push_back(p.display_name);
        return names;
    }

    fixture::TestHost host;
    std::vector<std::string> boxes;
    NumberDisplaySettings saved_{};
};

TEST_F(BubbleDocumentTest, PointsAreKeptInDecreasingSizeWithInfiniteRatiosFirst) {
    CBubbleDoc doc;
    Chart(doc, 0, 1, 2);
    // Sizes 5, 3, 5 arrive in this order. The second 5 goes behind the first and before the 3, so
    // equal sizes keep the order in which they were added.
    Point(doc, 0, "first", 1, 1, 5);
    Point(doc, 0, "small", 1, 1, 3);
    Point(doc, 0, "third", 1, 1, 5);
    EXPECT_EQ(Names(doc, 0), (std::vector<std::string>{"first", "third", "small"}));
    EXPECT_EQ(doc.point_counts[0], 3);
    EXPECT_EQ(doc.series[0][0].label_angle, 45);
    EXPECT_EQ(doc.series[0][0].label_distance, 10);

    CBubbleDoc ratio;
    Chart(ratio, kBubbleRatio, 1, -1);
    Point(ratio, 0, "a", 2, 2, 0);  // ratio 1
    // Value 2 over cost 0 has no finite ratio. The point is flagged, keeps size 0 and still goes
    // before "a", although it was added later.
    Point(ratio, 0, "zero", 0, 2, 0);
    EXPECT_EQ(Names(ratio, 0), (std::vector<std::string>{"zero", "a"}));
    EXPECT_NE(ratio.series[0][0].flags & kPointInfiniteRatio, 0u);
    EXPECT_EQ(ratio.series[0][0].size, 0);
    EXPECT_EQ(ratio.series[0][0].label_angle, 135);
    // Re-sorting keeps the order and the count.
    ratio.series[0][1].size = 50;
    // Point "a" now has size 50 against 0 for "zero". That "zero" stays in front shows that the
    // infinite ratio mark outranks the size.
    ratio.ResortSeries(0);
    EXPECT_EQ(Names(ratio, 0), (std::vector<std::string>{"zero", "a"}));
    EXPECT_EQ(ratio.point_counts[0], 2);
}

TEST_F(BubbleDocumentTest, RatioPointsAreFoundAtTheirCumulativePosition) {
    CBubbleDoc doc;
    Chart(doc, kBubbleRatio, 1, -1);
    Point(doc, 0, "high", 2, 8, 0);  // ratio 4
    // A ratio chart adds up the points in their sorted order: "high" ends at (2, 8), and "low"
    // ends at (2 + 3, 8 + 3) = (5, 11).
    Point(doc, 0, "low", 3, 3, 0);   // ratio 1, plotted at (5, 11)
    EXPECT_EQ(doc.FindPointAt(5, 11, 0), &doc.series[0][1]);
    EXPECT_EQ(doc.FindPointAt(2, 8, 0), &doc.series[0][0]);
    // The point's own cost and value are no position on the chart, so looking there finds nothing.
    EXPECT_EQ(doc.FindPointAt(3, 3, 0), nullptr);
    EXPECT_EQ(doc.SeriesOfPoint(&doc.series[0][1]), 0);
    EXPECT_EQ(doc.SeriesOfPoint(nullptr), -1);
}

TEST_F(BubbleDocumentTest, DataRangesWorkedByHand) {
    CBubbleDoc doc;
    Chart(doc, 0, 1, 2);
    Point(doc, 0, "a", 10, 1, 1);
    Point(doc, 0, "b", 100, 1, 1);
    // X: maximum 110, minimum 10 → 0 (10 / 110 < 0.15), then 10 − 0.1 × 110 = −1.
    // Y: maximum 1.1, minimum 1, then 1 − 0.1 × 0.1 = 0.99 and 1 − 0.1 × 0.11 = 0.989.
    EXPECT_NEAR(doc.x_data_range[0], -1, 1e-12);
    // The upper end is the largest cost plus a tenth: 100 + 10 = 110. The smallest cost is 10, and
    // 10 / 110 is about 0.09, which is low enough to start the axis from 0 before the margin is
    // taken off.
    EXPECT_NEAR(doc.x_data_range[1], 110, 1e-12);
    // The margin is worked out twice, both times from the minimum 1. The first width is 1.1 - 1 =
    // 0.1, and the second is 1.1 - 0.99 = 0.11, which gives the final 0.989.
    EXPECT_NEAR(doc.y_data_range[0], 0.989, 1e-12);
    EXPECT_DOUBLE_EQ(doc.y_data_range[1], 1.1);

    CBubbleDoc negative;
    Chart(negative, kBubbleXY, 1, 2);
    Point(negative, 0, "a", -10, 1, 1);
    Point(negative, 0, "b", -20, 1, 1);
    // With costs of -20 and -10 the range reaches up to zero instead of ending near -10.
    EXPECT_EQ(negative.x_data_range[1], 0);
}

TEST_F(BubbleDocumentTest, HidingRenamingAndColours) {
    CBubbleDoc doc;
    Chart(doc, 0, 1, 2);
    Point(doc, 0, "only", 1, 1, 1);
    // The chart has a single point, so hiding it is refused: the result is 0 and the user gets a
    // message.
    EXPECT_EQ(doc.SetPointHidden(0, 1, &doc.series[0][0]), 0);
    EXPECT_EQ(boxes, (std::vector<std::string>{"You may not hide all bubbles in a chart."}));
    Point(doc, 0, "two", 1, 1, 0.5);
    EXPECT_EQ(doc.SetPointHidden(0, 1, &doc.series[0][1]), 1);
    EXPECT_EQ(doc.CountShownPoints(1), 1);

    CBubbleDoc xy;
    Chart(xy, kBubbleXY, 2, 2);
    Point(xy, 0, "a", 1, 1, 1);
    Point(xy, 1, "b", 1, 2, 1);
    // In this X-Y chart the limit is counted in series. Series 0 may be hidden while series 1 is
    // shown, but then series 1 must stay.
    EXPECT_EQ(xy.SetPointHidden(1, 1, &xy.series[0][0]), 1);
    EXPECT_EQ(xy.SetPointHidden(1, 1, &xy.series[1][0]), 0);
    EXPECT_EQ(boxes.back(), "You may not hide all series in a chart.");
    // Showing a series again is accepted even while another one is the last visible.
    EXPECT_EQ(xy.SetPointHidden(1, 0, &xy.series[0][0]), 1);

    // The point was hidden above and is still found by its name. The flag records that the new
    // name came from the user, which CopyPointFormat later takes into account.
    BubblePoint* renamed = doc.RenameItem(0, "two", "TWO");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->display_name, "TWO");
    EXPECT_NE(renamed->flags & kPointNamedByUser, 0u);
    // The old name is gone after the renaming, so a second attempt with it finds no point.
    EXPECT_EQ(doc.RenameItem(0, "two", "x"), nullptr);
    // With 1 as first argument a series is renamed. The result is null although the renaming
    // worked, so callers can't read null as a failure here; the name and the style flag below show
    // the effect.
    EXPECT_EQ(doc.RenameItem(1, "Series 1", "Projects"), nullptr);
    EXPECT_EQ(doc.series_names[0], "Projects");
    EXPECT_EQ(doc.styles[0].series_flags & 1, 1);

    // Colour by ratio: blue for small ratios through magenta to red.
    int is_colour = 0;
    EXPECT_EQ(static_cast<std::uint32_t>(doc.GetPointColour(0, doc.series[0][0], 0, &is_colour)),
              0xFFFF0000u);  // size equal to the largest: a = 2, red
    EXPECT_EQ(is_colour, 1);
    doc.chart_options = kBubbleByProject;
    EXPECT_EQ(doc.GetColourCodeColumn(), 2);
    // When no colour has been set, the result is a colour code and not a colour, and is_colour is
    // 0 to say so. Code column 2 of this point holds 0.
    EXPECT_EQ(doc.GetPointColour(0, doc.series[0][0], 0, &is_colour), 0);  // code 2 of series 0
    EXPECT_EQ(is_colour, 0);
    // The colour belongs to the code, not to the point. Both points have 0 in column 2, so setting
    // it through the first one changes the second too.
    doc.SetPointColour(0, 0, 0x123456, &doc.series[0][0]);
    EXPECT_EQ(doc.GetPointColour(0, doc.series[0][1], 0, &is_colour), 0x123456);  // same code
    EXPECT_EQ(is_colour, 1);
    doc.chart_options = kBubbleByCategory;
    doc.category_type = 1;
    EXPECT_EQ(doc.GetColourCodeColumn(), 4);
    // Columns count from 0. Both points have {0, 0, 0, 1}, so the largest code in column 3 is 1,
    // and the key lookup below returns the first point that has it.
    EXPECT_EQ(doc.GetMaxCode(3), 1);
    EXPECT_EQ(doc.FindPointByKey(1, 3, 1), &doc.series[0][0]);
}

TEST_F(BubbleDocumentTest, LabelStylesHiddenItemsAndCopiedFormats) {
    CBubbleDoc doc;
    Chart(doc, 0, 1, 2);
    Point(doc, 0, "big", 1, 1, 9);
    Point(doc, 0, "small", 2, 2, 1);
    int connector = -1, angle = -1, distance = -1;
    doc.GetPointLabelStyle(1, &connector, &angle, &distance, &doc.series[0][1]);
    EXPECT_EQ(angle, 45);  // no marked point: the series' first point
    // Connector 1, angle 30 and distance 4 go to the series, though the coordinates (2, 2, 1) are
    // those of "small". The marked point that stands for the series is afterwards the first one,
    // "big".
    EXPECT_EQ(doc.SetPointStyleAt(1, 1, 30, 4, 2, 2, 1), 1);  // the whole series
    EXPECT_EQ(doc.FindMarkedPoint(0), &doc.series[0][0]);
    // A style of its own takes "big" out of the series style. The mark is then found on "small",
    // which still has the values 1, 30 and 4 set above.
    EXPECT_EQ(doc.SetPointStyleAt(0, 0, 60, 7, 1, 1, 9), 1);  // "big" alone
    EXPECT_EQ(doc.series[0][0].flags & kPointSeriesStyle, 0u);
    doc.GetPointLabelStyle(1, &connector, &angle, &distance, &doc.series[0][0]);
    EXPECT_EQ(connector, 1);  // the marked point is now "small"
    EXPECT_EQ(angle, 30);
    EXPECT_EQ(distance, 4);
    doc.GetPointLabelStyle(0, &connector, &angle, &distance, &doc.series[0][0]);
    EXPECT_EQ(angle, 60);
    // There is no point at (5, 5, 5), so the result is 0.
    EXPECT_EQ(doc.SetPointStyleAt(0, 0, 60, 7, 5, 5, 5), 0);
    // "big" lost this flag above and is still the result, so with 1 as last argument the search
    // looks for a point without the flag.
    EXPECT_EQ(doc.FindPointByFlag(0, kPointSeriesStyle, 1), &doc.series[0][0]);

    // Both points have the codes 0 and 0, so the first one is taken even though the label names
    // the other. Passing -1 for both codes, as below, leaves the label to decide.
    EXPECT_EQ(doc.FindMatchingPoint(0, 0, "label small"), &doc.series[0][0]);  // codes win
    EXPECT_EQ(doc.FindMatchingPoint(-1, -1, "label small"), &doc.series[0][1]);
    EXPECT_EQ(doc.FindMatchingPoint(-1, -1, "none"), nullptr);

    EXPECT_EQ(doc.HidePointAt(0, 1, 2, 2, 1), 1);
    std::vector<std::string> names;
    std::vector<BubblePoint*> points;
    // The result is not a count: it is 0 while one name is collected.
    EXPECT_EQ(doc.GetHiddenItems(names, points), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"small"}));

    // A second chart of the same points takes the hidden mark, the own colour and the name
    // the user gave.
    doc.series[0][0].flags |= kBubblePointOwnColour | kPointNamedByUser;
    doc.series[0][0].colour = 0x0ABCDEF;
    // Renaming changes the display name and leaves the label alone, so the copy can still find
    // this point by "label big".
    doc.series[0][0].display_name = "Renamed";
    CBubbleDoc copy;
    Chart(copy, kBubbleXY, 1, 2);
    Point(copy, 0, "big", 1, 1, 9);
    Point(copy, 0, "small", 2, 2, 1);
    // No point of the source has the codes 7 and 7, which forces the match by label. The other
    // point is matched by the codes 1 and 1, given to both charts below.
    copy.series[0][0].codes = {7, 7, 0, 0};  // found by its label instead
    doc.series[0][1].codes = {1, 1, 0, 1};   // "small" is found by its codes
    copy.series[0][1].codes = {1, 1, 0, 1};
    copy.series[0][0].label = "label big";
    copy.CopyPointFormat(doc, 0);
    EXPECT_EQ(copy.series[0][0].display_name, "Renamed");
    EXPECT_EQ(copy.series[0][0].colour, 0x0ABCDEF);
    EXPECT_NE(copy.series[0][1].flags & kPointHidden, 0u);
    // Angle 60 was set for "big" alone, so the copy takes a point's own label style along with its
    // name and colour.
    EXPECT_EQ(copy.series[0][0].label_angle, 60);
}

TEST_F(BubbleDocumentTest, FlyoverOfARatioPoint) {
    CBubbleDoc doc;
    Chart(doc, kBubbleRatio, 1, -1);
    doc.AddPoint(0, "Alpha", "", {4, 10, 0}, {0, 0, 0}, 0, "", -1, -1, -1);
    // The Y attribute comes before the X attribute, and the ratio is value over cost: 10 / 4 =
    // 2.5.
    EXPECT_EQ(doc.GetPointLabel(&doc.series[0][0]), "Alpha\nValue = 10\nCost = 4\nRatio: 2.5");
    EXPECT_EQ(doc.GetPointLabel(nullptr), "");
}

TEST_F(BubbleDocumentTest, StoredChartsReadBackTheSame) {
    for (int version : {5, 4}) {
        SCOPED_TRACE(version);
        CBubbleDoc doc;
        Chart(doc, kBubbleXY, 2, 2);
        doc.SetTitle("Chart", kChartTitle);
        Point(doc, 0, "a", 1, 2, 3, 0x40);
        Point(doc, 1, "b", 4, 5, 6);
        doc.series[1][0].flags |= kBubblePointOwnColour;
        doc.series[1][0].colour = 0x7F102030;
        doc.caption_limit = 12;
        Archive out(version);
        doc.Serialize(out);
        const Bytes bytes = out.TakeBytes();
        CBubbleDoc back;
        // The archive reads from a span over bytes, so that vector must outlive it.
        Archive in(std::span<const std::uint8_t>(bytes), version);
        back.Serialize(in);
        // Nothing may be left over. A reader that skipped the end of the data could otherwise pass
        // the checks on single fields.
        EXPECT_EQ(in.remaining(), 0u);
        Archive again(version);
        back.Serialize(again);
        // Writing the loaded chart again must give identical bytes, which covers stored fields
        // that have no check of their own below.
        EXPECT_EQ(again.TakeBytes(), bytes);
        EXPECT_EQ(back.series_names, (std::vector<std::string>{"Series 1", "Series 2"}));
        EXPECT_EQ(back.series[1][0].colour, 0x7F102030);
        EXPECT_EQ(back.series[0][0].codes, (std::vector<std::int32_t>{0, 0, 0, 1}));
        EXPECT_EQ(back.caption_limit, 12);
        EXPECT_EQ(back.x_data_range[1], doc.x_data_range[1]);
    }
}

TEST_F(BubbleDocumentTest, Version3ChartsHaveOneSeriesAndNoProjectCodes) {
    CBubbleDoc doc;
    Chart(doc, kBubbleRatio, 1, -1);
    Point(doc, 0, "p", 2, 4, 0);
    doc.series[0][0].flags |= kBubblePointOwnColour;
    doc.series[0][0].colour = static_cast<std::int32_t>(0xFF112233u);
    Archive out(3);
    doc.Serialize(out);
    const Bytes bytes = out.TakeBytes();
    CBubbleDoc back;
    Archive in(std::span<const std::uint8_t>(bytes), 3);
    back.Serialize(in);
    ASSERT_EQ(back.series.size(), 1u);
    // In this version the series comes back with a fixed name instead of "Series 1", and the first
    // two codes come back as -1, while the last two keep their values 0 and 1.
    EXPECT_EQ(back.series_names[0], "Ratio Data");
    EXPECT_EQ(back.series[0][0].codes, (std::vector<std::int32_t>{-1, -1, 0, 1}));
    EXPECT_NE(back.series[0][0].flags & kPointSeriesStyle, 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(back.series[0][0].colour), 0xFF112233u);
    EXPECT_NE(back.chart_options & kBubbleMarkers, 0u);

    // A header whose second word is 0 is refused.
    Bytes bad = bytes;
    const std::size_t words = 4 + 12 + 40;  // sub-document word, output header, chart header
    // The offset is 4 + 12 + 40 = 56. Finding 6 there proves that it still points at the expected
    // header; if a preceding part changed its size, the test would stop here instead of damaging
    // some other field.
    ASSERT_EQ(get_le32(bad.data() + words), 6u);
    put_le32(bad.data() + words + 8, 0);
    CBubbleDoc refused;
    Archive damaged(std::span<const std::uint8_t>(bad), 3);
    EXPECT_THROW(refused.Serialize(damaged), ArchiveError);
}

TEST_F(BubbleDocumentTest, ExportsMatchTheGoldenTexts) {
    // Under a decimal comma, 2.25 written through the locale would become 2,25 and split into two
    // CSV fields.
    testing_locale::CommaLocale comma;  // numbers keep their decimal point
    CBubbleDoc ratio;
    Chart(ratio, kBubbleRatio, 1, -1);
    ratio.SetTitle("Portfolio", kChartTitle);
    ratio.AddPoint(0, "L2", "P2", {4, 4, 0}, {}, 0, "", -1, -1, -1);
    ratio.AddPoint(0, "L1", "P1", {2, 6, 0}, {}, 0, "", -1, -1, -1);
    // P1 has ratio 6 / 2 = 3 and P2 has 4 / 4 = 1, so P1 is sorted first although it was added
    // second. Index 1 is therefore P2.
    ratio.series[0][1].flags |= kPointHidden;  // hidden points are exported too
    EXPECT_EQ(ratio.ExportText(false, 2026), golden("bubble_ratio.csv"));
    EXPECT_EQ(ratio.ExportText(true, 2026), golden("bubble_ratio.xml"));

    CBubbleDoc xy;
    Chart(xy, kBubbleXY, 2, -1);
    xy.AddPoint(0, "", "A", {1, 2, 0}, {}, 0, "", -1, -1, -1);
    xy.AddPoint(1, "", "B", {3, 4, 0}, {}, 0, "", -1, -1, -1);
    EXPECT_EQ(xy.ExportText(false, 2026), golden("xy.csv"));
    EXPECT_EQ(xy.ExportText(true, 2026), golden("xy.xml"));

    CBubbleDoc alternatives;
    Chart(alternatives, kBubbleAlternativeRatio, 1, -1);
    // The display name joins project and alternative, and the alternative is also passed on its
    // own. The export writes them as two fields, "Project" and "Build".
    alternatives.AddPoint(0, "x|y", "Project: Build", {1, 2, 0, 0, 0}, {}, 0, "Build", -1, -1, -1);
    const std::string csv = alternatives.ExportText(false, 2026);
    EXPECT_NE(csv.find("Project,alternative,Cost,Value,Ratio\r\nSeries 1\r\nProject,Build,"),
              std::string::npos)
        << csv;
    // This alternative contains ": " itself. Cutting the display name at its last colon would
    // wrongly give "Plant: Expand" as the project.
    alternatives.AddPoint(0, "x|z", "Plant: Expand: later", {3, 5, 0, 0, 0}, {}, 0, "Expand: later", -1,
                          -1, -1);
    alternatives.SetTitle("Increments", kSubTitle);
    EXPECT_EQ(alternatives.ExportText(false, 2026), golden("bubble_alternatives.csv"));
    EXPECT_EQ(alternatives.ExportText(true, 2026), golden("bubble_alternatives.xml"));

    // A bubble chart: the size attribute names the third column and z.
    CBubbleDoc bubble;
    Chart(bubble, 0, 2, 2);
    bubble.SetTitle("Projects", kChartTitle);
    bubble.SetTitle("Cost", kXTitle);
    // These values are exact in binary, so the golden texts don't depend on rounding noise.
    Point(bubble, 0, "Mine", 1.5, 2.25, 40);
    Point(bubble, 1, "Well", -3, 0.125, 7.5);
    EXPECT_EQ(bubble.ExportText(false, 2026), golden("bubble.csv"));
    EXPECT_EQ(bubble.ExportText(true, 2026), golden("bubble.xml"));
}

// The awkward text as the chart's title, an attribute's name and a project's (or alternative's)
// name in every chart kind: the XML reads back well formed with the texts whole, the CSV as
// RFC 4180 records with them as whole fields.
TEST_F(BubbleDocumentTest, TitlesAndNamesReadBackWholeFromEveryKind) {
    for (const std::string& text : export_check::kAwkwardTexts) {
        for (std::uint32_t kind : {0u, kBubbleRatio, kBubbleAlternativeRatio, kBubbleXY}) {
            CBubbleDoc doc;
            Chart(doc, kind, 1, kind == 0 ? 2 : -1);
            // Chart fills in the attribute names, so the replacement has to come after it.
            doc.attribute_names[0] = text;
            doc.SetTitle(text, kChartTitle);
            const bool alternatives = kind == kBubbleAlternativeRatio;
            doc.AddPoint(0, "L", alternatives ? "Project: " + text : text, {2, 6, 3}, {}, 0,
                         alternatives ? text : "", -1, -1, -1);
            const export_check::XmlResult xml = export_check::read_xml(doc.ExportText(true, 2026));
            // Texts that don't parse have no leaves worth checking, so the test stops here and
            // reports the kind and the parser's message.
            ASSERT_TRUE(xml.ok) << kind << ": " << xml.error;
            EXPECT_TRUE(xml.HasLeaf("top_title", text)) << kind << ": " << text;
            EXPECT_TRUE(xml.HasLeaf("x_name", text)) << kind << ": " << text;
            EXPECT_TRUE(xml.HasLeaf(alternatives ? "alternative" : "project", text)) << kind << ": " << text;
            const export_check::CsvResult csv = export_check::read_csv(doc.ExportText(false, 2026));
            ASSERT_TRUE(csv.ok) << kind << ": " << csv.error;
            EXPECT_TRUE(csv.HasRecord({"top_title", text})) << kind << ": " << text;
            int fields = 0;
            for (const auto& r : csv.records)
                for (const auto& f : r) fields += f == text;
            // Counting whole fields catches a text that was split, changed or written twice, which
            // a search for the text could miss.
            EXPECT_EQ(fields, 3) << kind << ": " << text;  // title, column head, point
        }
    }
}

}  // namespace
}  // namespace jov
