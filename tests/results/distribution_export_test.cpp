// The risk profile and percentile exports against golden texts, and the statistics table
// against numbers worked out in the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "core/log.h"
#include "core/number_display.h"
#include "results/distribution_document.h"
#include "results/graph_text.h"
#include "tests/results/comma_locale.h"
#include "tests/results/export_checker.h"
#include "tests/results/profile_builder.h"
#include "tests/support/test_host.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using testing_profiles::Interval;
using testing_profiles::make_points;
using testing_profiles::make_profile;

// Binary mode keeps the "\r\n" line ends as stored, so the comparison with an export is byte for
// byte. If the file can't be opened, the failure carries its name and the returned text is empty;
// the caller goes on and fails its own comparison too.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(JOV_TEST_DATA) + "/results/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a new workspace and captures what the program shows: message boxes go into boxes
// and session-log text into log. The charts belong to the workspace, so the references from
// NewChart and the two chart builders hold only while it stays open.
class DistributionExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // number_display is global and outlives the test. The copy has to be taken before any
        // setting changes, since TearDown writes it back; without that, the threshold below and
        // the three decimal places of the statistics test would leak into later tests.
        saved_ = number_display;
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return IDOK;
        };
        host.log_pane = [this](std::string_view text, const LogCharFormat*, int) { log += text; };
        workspace = &open_new_workspace();
        // NpvChart's middle outcome has probability 1e-13, a tenth of this threshold, so it counts
        // as zero while the 0.4 and 0.6 outcomes do not.
        number_display.zero_threshold = 1e-12;
    }
    void TearDown() override {
        close_workspace();
        number_display = saved_;
    }
    // Ownership moves into the workspace with AddDocument, and the caller keeps only a reference.
    // The model key 7 is the same one these tests pass as the fourth argument when they add
    // profiles.
    CDistribDoc& NewChart() {
        auto doc = make_document<CDistribDoc>(test_workspace());
        doc->main_model_key = 7;
        return static_cast<CDistribDoc&>(workspace->AddDocument(std::move(doc)));
    }
    // "NPV": 10 with 0.4 and 20 with 0.6, and between them an outcome below the tolerance.
    CDistribDoc& NpvChart() {
        // The expected value is worked out by hand: 0.4 · 10 + 0.6 · 20 = 16. The outcome at 15
        // would add only 1.5e-12.
        const double ev = 16.0;
        workspace->distribList.Add(make_profile({{10, 0.4, 10}, {15, 1e-13, 15}, {20, 0.6, 20}}, &ev),
                                   "NPV", 0, 7, 0, 0, 0, -1);
        CDistribDoc& chart = NewChart();
        chart.SetTitle("Net value & cost", kChartTitle);
        // Kind 1 with a null data pointer names the profile by its text, so "NPV" must match the
        // name given to distribList.Add above.
        chart.SetProfileSlot(0, 1, "NPV", nullptr, 0, 0);
        return chart;
    }
    // The series live in the chart's own private_list, not in the workspace's distribList, and no
    // slot is set by hand. The middle number of each triple is the series' value here, not a
    // probability: P10 has 1.5, 2.5 and 3.5 at the points 1, 2 and 3.
    CDistribDoc& PercentileChart() {
        CDistribDoc& chart = NewChart();
        chart.private_list.Add(make_profile({{1, 1.5, 1}, {2, 2.5, 2}, {3, 3.5, 3}}), "P10", 0, 7, 9, 0, 0, -1);
        chart.private_list.Add(make_profile({{1, 10, 1}, {2, 20, 2}, {3, 30, 3}}), "P90", 0, 7, 9, 0, 1, -1);
        chart.SetPortfolioMode(false, false, 0);
        return chart;
    }

    fixture::TestHost host;
    std::vector<std::string> boxes;
    std::string log;
    CJovDoc* workspace = nullptr;
    NumberDisplaySettings saved_{};
};

TEST_F(DistributionExportTest, RiskProfileExportsMatchTheGoldenTexts) {
    testing_locale::CommaLocale comma;  // numbers keep their decimal point
    CDistribDoc& chart = NpvChart();
    EXPECT_EQ(chart.ExportText(true, 2026), golden("risk_profile.xml"));
    EXPECT_EQ(chart.ExportText(false, 2026), golden("risk_profile_cumulative.csv"));
}

TEST_F(DistributionExportTest, HistogramExportBinsOverTheChartsMinorTicks) {
    testing_locale::CommaLocale comma;
    // A triple reads low end, probability, high end. Half of the probability is spread over 0 to 4
    // and the other half sits on the single value 6, so the export has to handle both a wide
    // interval and one of no width.
    workspace->distribList.Add(make_profile({{0, 0.5, 4}, {6, 0.5, 6}}), "H", 0, 7, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart();
    chart.SetProfileSlot(0, 1, "H", nullptr, 0, 0);
    chart.mode_flags |= kModeHistogram;
    chart.x_automatic = 0;
    // One minor tick between major steps of 2 halves them: 2 / (1 + 1) = 1, the bin width.
    // Automatic scaling is off so that these values are the ones used.
    chart.x_minor_count = 1;
    chart.x_scale[2] = 2;  // bins of width 1 over the range 0 to 6.15
    EXPECT_EQ(chart.ExportText(false, 2026), golden("risk_profile_histogram.csv"));
}

TEST_F(DistributionExportTest, PercentileExportsMatchTheGoldenTexts) {
    testing_locale::CommaLocale comma;
    CDistribDoc& chart = PercentileChart();
    EXPECT_EQ(chart.ExportText(false, 2026), golden("percentiles.csv"));
    EXPECT_EQ(chart.ExportText(true, 2026), golden("percentiles.xml"));
}

TEST_F(DistributionExportTest, ExportWritesTheFileByItsExtension) {
    CDistribDoc& chart = NpvChart();
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/jov-export-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The upper-case extension checks that the choice of format ignores case: this path must give
    // XML and the other one CSV.
    const std::string xml = std::string(folder) + "/chart.XML";
    const std::string csv = std::string(folder) + "/chart.csv";
    EXPECT_EQ(chart.Export(xml), 1);
    EXPECT_EQ(chart.Export(csv), 1);
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The XML declaration is 38 characters long, and only that prefix is compared. It is enough to
    // tell which of the two formats was written.
    EXPECT_EQ(read(xml).substr(0, 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(read(csv), golden("risk_profile_cumulative.csv"));
    // The subfolder was not created, so opening the file fails: Export returns 0 and shows one
    // box. Comparing the whole list of boxes also proves that the two successful exports showed
    // none.
    EXPECT_EQ(chart.Export(std::string(folder) + "/missing/chart.csv"), 0);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Unable to open/create file for export. It may be "
                                               "open in another application."}));
    // rmdir removes only an empty folder, so both files have to go first.
    std::remove(xml.c_str());
    std::remove(csv.c_str());
    rmdir(folder);
}

TEST_F(DistributionExportTest, EmptyChartsAndUnnamedSeries) {
    CDistribDoc& empty = NewChart();
    EXPECT_EQ(empty.ExportText(false, 2026), "");
    EXPECT_EQ(empty.ExportText(true, 2026), "");
    // A profile removed from the workspace empties its slot first.
    workspace->distribList.Add(make_points({{1, 1}}), "Gone", 0, 7, 0, 0, 0, -1);
    empty.SetProfileSlot(0, 1, "Gone", nullptr, 0, 0);
    workspace->distribList.RemoveAt(0);
    EXPECT_EQ(empty.ExportText(false, 2026), "");
    EXPECT_EQ(empty.slots[0].kind, 0);

    workspace->distribList.Add(make_points({{1, 1}}), "", 0, 7, 0, 0, 0, -1, true);
    CDistribDoc& chart = NewChart();
    // Nothing can be looked up by an empty name, so the profile is passed by pointer; "Gone" has
    // been removed, which makes this one index 0. Slots count from 0, so index 4 is exported under
    // the substitute name "distribution 5".
    chart.SetProfileSlot(4, 1, "", workspace->distribList.GetData(0), 0, 0);
    const std::string text = chart.ExportText(false, 2026);
    EXPECT_NE(text.find("\r\n\r\n,distribution 5\r\n"), std::string::npos) << text;
    // The value sits after as many commas as its slot number.
    EXPECT_NE(text.find("\r\n1.000000000000,,,,,1.000000000000\r\n"), std::string::npos) << text;
}

// The session-log cell of a number: "%.*lf" with trailing zeros (and a bare point) dropped.
std::string cell(double v, int places) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", places, v);
    std::string s = buffer;
    // Zeros are dropped only behind a decimal point: with 0 places, 10 prints as "10" and must not
    // shrink to "1". With 3 places, 4897/2401 prints as "2.040" and becomes "2.04".
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    // A tiny negative number loses its digits but keeps its sign: -0.0001 at 3 places prints as
    // "-0.000", is cut to "-0" and must read "0".
    return s == "-0" ? "0" : s;
}

// Skew is the third moment over sd³ and kurtosis the fourth over variance², with no 3 subtracted:
// for Three the divisors are 7³ = 343 and 49² = 2401, and for Spread the kurtosis is 81 / 9² = 1.
// Hidden has a slot but must get no row.
TEST_F(DistributionExportTest, StatisticsTableOfTheVisibleProfiles) {
    number_display.decimal_places = 3;
    workspace->distribList.Add(make_points({{0, 0.2}, {10, 0.5}, {20, 0.3}}), "Three", 0, 7, 0, 0, 0, -1);
    workspace->distribList.Add(make_profile({{-4, 0.5, 0}, {0, 0.5, 8}}), "Spread", 0, 7, 0, 0, 0, -1);
    workspace->distribList.Add(make_points({{5, 1}}), "Hidden", 0, 7, 0, 0, 0, -1);
    CDistribDoc& chart = NewChart();
    chart.SetDefaultPercentiles();
    chart.SetProfileSlot(0, 1, "Three", nullptr, 0, 0);
    chart.SetProfileSlot(1, 1, "Spread", nullptr, 0, 0);
    chart.SetProfileSlot(2, 1, "Hidden", nullptr, 0, 0);
    chart.slots[2].flags |= kSlotHidden;

    // Three: EV 11, variance 49, sd 7, third moment 0.2(-1331)+0.5(-1)+0.3(729) = -48,
    // fourth 0.2(14641)+0.5+0.3(6561) = 4897; P10 0, P50 10, P90 20.
    // Spread: midpoints -2 and 4, EV 1, variance 9, sd 3, third 0, fourth 81.
    const std::string row1 = "Three\t11\t10\t0\t20\t49\t7\t" + cell(-48.0 / 343, 3) + "\t" +
                             cell(4897.0 / 2401, 3) + "\t0\t10\t20\t\r\n";
    // Min and max are the outer ends of the intervals, -4 and 8, while the mean, median and
    // percentiles use the midpoints. Half of the probability is reached at -2, so P50 is -2 and
    // P90 is 4.
    const std::string row2 = "Spread\t1\t-2\t-4\t8\t9\t3\t0\t1\t-2\t-2\t4\t\r\n";
    const std::string expected = "\r\n\r\n** Distribution Statistics **\r\n\r\n"
                                 "Distribution\tMean\tMedian\tMin\tMax\tVariance\tStdDev\tSkew\t"
                                 "Kurtosis\tP10\tP50\tP90\r\n" +
                                 row1 + row2 + "\r\n";
    {
        testing_locale::CommaLocale comma;  // numbers keep their decimal point
        EXPECT_EQ(chart.StatisticsText(false), expected);
        chart.WriteStatistics(false);
    }
    // The log is compared whole, so it must hold exactly one table and nothing else written to the
    // pane since SetUp.
    EXPECT_EQ(log, expected);

    std::string csv = chart.StatisticsText(true);
    EXPECT_EQ(csv.substr(0, 37), "Distribution Statistics\r\nDistribution");
    EXPECT_NE(csv.find(",Kurtosis,P10,P50,P90\r\nThree,11,10,0,20,49,7,"), std::string::npos) << csv;

    chart.percentile_levels = {0.25, 0.75};
    EXPECT_NE(chart.StatisticsText(false).find("Kurtosis\tP25\tP75\r\n"), std::string::npos);
    // The heading is cut to a whole number, not rounded: 28.999… gives P28. A change to rounding
    // would turn it into P29 and fail here.
    chart.percentile_levels = {0.29};  // 100 · 0.29 lies just below 29
    EXPECT_NE(chart.StatisticsText(false).find("Kurtosis\tP28\r\n"), std::string::npos);
}

TEST_F(DistributionExportTest, StatisticsOfAChartWithoutVisibleProfiles) {
    CDistribDoc& chart = NewChart();
    chart.SetDefaultPercentiles();
    EXPECT_EQ(chart.StatisticsText(true),
              "Distribution Statistics\r\nDistribution,Mean,Median,Min,Max,Variance,StdDev,Skew,"
              "Kurtosis,P10,P50,P90\r\n\r\n");
    // A profile of one point: zero spread, NaN skew and kurtosis.
    workspace->distribList.Add(make_points({{5, 1}}), "One", 0, 7, 0, 0, 0, -1);
    chart.SetProfileSlot(0, 1, "One", nullptr, 0, 0);
    // The match stops after variance and standard deviation, because the skew and kurtosis that
    // follow are NaN and their printed form is not tested.
    EXPECT_NE(chart.StatisticsText(true).find("One,5,5,5,5,0,0,"), std::string::npos);
}

// The awkward text as the chart's title and as a profile's name: the XML reads back well formed
// with both texts whole, the CSV exports and the statistics file as RFC 4180 records with both
// texts as whole fields.
TEST_F(DistributionExportTest, TitlesAndNamesReadBackWholeFromEveryKind) {
    using export_check::read_csv;
    using export_check::read_xml;
    for (const std::string& text : export_check::kAwkwardTexts) {
        // A new workspace for each text keeps profiles and charts of the previous round out of
        // this one. The member has to be reassigned because NewChart adds its documents through
        // it.
        workspace = &open_new_workspace();
        const double ev = 16.0;
        workspace->distribList.Add(make_profile({{10, 0.4, 10}, {20, 0.6, 20}}, &ev), text, 0, 7, 0, 0, 0, -1);
        CDistribDoc& profile = NewChart();
        profile.SetTitle(text, kChartTitle);
        profile.SetDefaultPercentiles();
        profile.SetProfileSlot(0, 1, text, nullptr, 0, 0);
        CDistribDoc& percentiles = NewChart();
        percentiles.private_list.Add(make_profile({{1, 1.5, 1}, {2, 2.5, 2}}), text, 0, 7, 9, 0, 0, -1);
        percentiles.private_list.Add(make_profile({{1, 10, 1}, {2, 20, 2}}), "P90", 0, 7, 9, 0, 1, -1);
        percentiles.SetPortfolioMode(false, false, 0);
        percentiles.SetTitle(text, kChartTitle);
        for (CDistribDoc* chart : {&profile, &percentiles}) {
            const export_check::XmlResult xml = read_xml(chart->ExportText(true, 2026));
            ASSERT_TRUE(xml.ok) << xml.error;
            EXPECT_TRUE(xml.HasLeaf("top_title", text)) << text;
            EXPECT_TRUE(xml.HasLeaf("title", text)) << text;
            const export_check::CsvResult csv = read_csv(chart->ExportText(false, 2026));
            ASSERT_TRUE(csv.ok) << csv.error;
            EXPECT_TRUE(csv.HasRecord({"top_title", text})) << text;
            EXPECT_TRUE(csv.HasField(text));
            // The title record alone would satisfy the field check above. Counting whole fields
            // equal to the text demands a second one, the heading of the series column.
            int fields = 0;
            for (const auto& r : csv.records)
                for (const auto& f : r) fields += f == text;
            EXPECT_GE(fields, 2) << text;  // the title's and the series column's
        }
        const export_check::CsvResult statistics = read_csv(profile.StatisticsText(true));
        ASSERT_TRUE(statistics.ok) << statistics.error;
        // Record 0 is the table's title, record 1 the column heads and record 2 the first profile.
        // The size is asserted first because the next lines index record 2.
        ASSERT_GE(statistics.records.size(), 3u);
        EXPECT_EQ(statistics.records[2].front(), text);
        EXPECT_EQ(statistics.records[2].size(), statistics.records[1].size() + 1);  // the row's end comma
    }
}

}  // namespace
}  // namespace jov
