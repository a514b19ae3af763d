// The XML and CSV exports of every bar chart kind, compared with golden files in
// tests/data/results (JOV_UPDATE_GOLDEN=1 rewrites them), under a locale whose decimal point is
// a comma.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <tuple>

#include <unistd.h>

#include "results/bar_export.h"
#include "results/tornado_run_document.h"
#include "tests/results/bar_fixture.h"
#include "tests/results/comma_locale.h"
#include "tests/results/export_checker.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// Builds bar charts of many kinds in memory, writes them out as XML and CSV, and holds the text
// against golden files and against lines worked by hand. SetUp pins what would make the text vary:
// it fixes the banner year, makes a folder for this process and then turns on the comma locale,
// and TearDown undoes all of it. Export writes one file into that folder and returns its text, and
// ExpectGolden runs it for both extensions, so a test mainly has to fill a chart. The last fixture
// test sends awkward names through a table of builders and parses the output with the export_check
// readers, which get a test of their own because a lax reader would hide a faulty writer.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class BarExportTest : public BarFixture {
protected:
    void SetUp() override {
        BarFixture::SetUp();
        // A fixed year keeps the golden XML the same whatever the date of the run; TearDown sets
        // the hook back to null so that other tests are not affected.
        xml_banner_year() = [] { return 2026; };
        // The process id keeps test processes that run at the same time from overwriting or
        // deleting each other's files.
        folder_ = fs::temp_directory_path() / ("jov-bar-export-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        // The locale goes in last, so the base set-up and the folder are done before the decimal
        // point changes.
        comma_.emplace();
    }
    void TearDown() override {
        // The locale object is destroyed first, so the rest of the clean-up runs outside it. The
        // base class comes last because it closes the workspace that owns the charts.
        comma_.reset();
        xml_banner_year() = nullptr;
        fs::remove_all(folder_);
        BarFixture::TearDown();
    }

    // Exports the chart under the file name and returns what was written.
    std::string Export(CBarGraphDoc& d, const std::string& name) {
        const fs::path path = folder_ / name;
        // A failed export is recorded but does not stop the test. If no file is there, read_file
        // returns an empty string, so the comparison that follows fails as well.
        EXPECT_TRUE(d.Export(path.string()));
        return read_file(path);
    }
    // Exports as XML and CSV and compares both with the golden files of `name`.
    void ExpectGolden(CBarGraphDoc& d, const std::string& name) {
        for (const char* ext : {".xml", ".csv"}) {
            const std::string text = Export(d, name + ext);
            const fs::path golden = fs::path(JOV_TEST_DATA) / "results" / (name + ext);
            // Only the presence of the variable counts, so even the value 0 switches rewriting on.
            // Such a run skips the comparison below and proves nothing about the golden text,
            // though the other checks of each test still run.
            if (std::getenv("JOV_UPDATE_GOLDEN")) {
                std::ofstream(golden, std::ios::binary) << text;
                continue;
            }
            // A missing golden file reads as empty text and therefore fails here, with its path in
            // the message.
            EXPECT_EQ(text, read_file(golden)) << golden;
        }
    }

    // A value tornado: bar Y (id 0) 5 .. 12 .. 20, bar X (id 1) 8 .. 10 .. 15, with decision
    // names and a nominal table unless told otherwise.
    CBarGraphDoc& ValueTornado(bool nominal_table) {
        // Bar Y goes in first although its range, 20 - 5 = 15, is wider than X's 15 - 8 = 7. The
        // order of insertion is thus the reverse of ascending order, which the sorting checks
        // depend on.
        CBarGraphDoc& d = NewChart();
        d.SetupChart(kBarKindValueTornado, kBarStateHasBases, "", 0, 1, 10, 0, 0, 0, 0, 0, -2, false, false);
        DecisionNames invest;
        invest.name = make_name_record("Invest");
        invest.alternatives = {make_name_record("yes"), make_name_record("no")};
        d.decisions = {invest};
        if (nominal_table) {
            // A value table has one row for each decision and one number for each alternative, so
            // {1, 0} puts all the weight on "yes". It gets key 0, and first_non_nominal_key = 1
            // marks the keys below 1 as nominal.
            d.AddValueTable({{1, 0}}, nullptr, false);
            d.first_non_nominal_key = 1;
        }
        BarSeries& s = d.AddSeries(0, -1, -1, "Expected Value", kSeriesEv);
        BarItem& y = d.InsertBar(s, d.NewBar(s, 4, 0, -1, "Y", 0, "Y"));
        // The low, high and middle results are 5, 20 and 12. The argument after the middle result
        // is the key of the nominal table, or -1 when the chart has none.
        d.AddTornadoBar(y, 1, 0, 5, -1, 3, 0, 20, -1, 2, 12, nominal_table ? 0 : -1, 0, 1, 1, 1, -1, -1, -1,
                        -1, nullptr);
        BarItem& x = d.InsertBar(s, d.NewBar(s, 4, 1, -1, "X", 0, "X"));
        d.AddTornadoBar(x, 0.5, 0, 8, -1, 1.5, 0, 15, -1, 1, 10, nominal_table ? 0 : -1, 0, 1, 1, 1, -1,
                        -1, -1, -1, nullptr);
        d.SetTitle("Value tornado", 0);
        d.SetTitle("Result", 2);
        return d;
    }

    fs::path folder_;
    // An optional lets the locale start in SetUp and end in TearDown, instead of lasting as long
    // as the fixture object.
    std::optional<testing_locale::CommaLocale> comma_;
};

TEST_F(BarExportTest, ValueTornadoWritesBarsInAscendingRangeAndRestoresTheOrder) {
    CBarGraphDoc& d = ValueTornado(true);
    ExpectGolden(d, "value_tornado");
    const std::string csv = Export(d, "t.csv");
    // Worked by hand: X runs from 8 to 15 (difference 7) with results 8, 10 and 15.
    EXPECT_NE(csv.find("\r\nX,8.000000000000,7.000000000000,15.000000000000,8.000000000000,"
                       "10.000000000000,15.000000000000,FALSE,FALSE\r\n"),
              std::string::npos);
    EXPECT_LT(csv.find("\r\nX,"), csv.find("\r\nY,"));  // range 7 before range 15
    std::vector<std::string> order;
    // The export sorts the bars for the file only. Afterwards the chart must again hold Y before
    // X, as inserted, with no series left selected.
    for (const BarItem& b : d.series.front().bars) order.push_back(b.title);
    EXPECT_EQ(order, (std::vector<std::string>{"Y", "X"}));
    EXPECT_FALSE(d.state & kBarStateSeriesSelected);

    // A chart that showed its series in descending order shows it so again.
    d.SelectSeries(&d.series.front(), 2);
    Export(d, "again.csv");
    order.clear();
    for (const BarItem& b : d.series.front().bars) order.push_back(b.title);
    EXPECT_EQ(order, (std::vector<std::string>{"Y", "X"}));
    EXPECT_EQ(d.series.front().flags & 3u, kSeriesDescending);
    // In ascending order X, with range 7, comes first, and it must still be first after the
    // export.
    d.SelectSeries(&d.series.front(), 1);
    Export(d, "ascending.csv");
    EXPECT_EQ(d.series.front().flags & 3u, kSeriesAscending);
    EXPECT_EQ(d.series.front().bars.front().title, "X");

    CBarGraphDoc& bare = ValueTornado(false);
    // Without a nominal table there is no policy to compare with, so the last two columns of X's
    // row hold NA where the first chart had FALSE.
    EXPECT_NE(Export(bare, "bare.csv").find(",15.000000000000,NA,NA\r\n"), std::string::npos);
}

TEST_F(BarExportTest, FileKindFollowsTheExtensionInAnyCase) {
    CBarGraphDoc& d = ValueTornado(true);
    // A result of 0 from rfind with start position 0 means that the text begins with the given
    // string. The upper-case extension must give XML, while an extension other than XML gives the
    // CSV text with the chart's caption first.
    EXPECT_EQ(Export(d, "upper.XML").rfind("<?xml", 0), 0u);
    EXPECT_EQ(Export(d, "plain.txt").rfind("Value Tornado\r\n", 0), 0u);
    // The folder does not exist, so the file cannot be created: Export must return false and also
    // tell the user, through the message box that the fixture collects in boxes.
    EXPECT_FALSE(d.Export((folder_ / "missing" / "x.csv").string()));
    EXPECT_EQ(boxes.back(), "Unable to open/create file for export. It may be open in another application.");
}

TEST_F(BarExportTest, BaseCaseTornadoWithBothValueSetsAndPolicies) {
    CBarGraphDoc& d = NewChart();
    d.SetupChart(kBarKindProbabilisticBaseCase, kBarStateHasBases, "", 1, 1, 10, 9, 0, 0, 0, 0, -2, false, false);
    DecisionNames invest;
    invest.name = make_name_record("Invest");
    invest.alternatives = {make_name_record("yes"), make_name_record("no")};
    d.decisions = {invest};
    const std::vector<std::vector<double>> yes = {{1, 0}}, no = {{0, 1}}, half = {{0.5, 0.5}};
    d.AddValueTable(yes, &yes, false);  // key 0: nominal
    // The two arguments are the policies by expected value and by certain equivalent. The low run
    // thus switches wholly to "no" in the first and splits evenly, 0.5 and 0.5, in the second.
    d.AddValueTable(no, &half, false);  // key 1: the low run of Demand
    d.first_non_nominal_key = 1;
    BarSeries& ev = d.AddSeries(0, -1, -1, "Expected Value", kSeriesEv);
    // The reference ev is still used after this second AddSeries, so the test relies on the chart
    // keeping its series in place while more are added.
    BarSeries& ce = d.AddSeries(1, -1, -1, "Certain Equivalent", kSeriesCe);
    for (BarSeries* s : {&ev, &ce}) {
        const bool is_ce = s == &ce;
        BarItem& b = d.InsertBar(*s, d.NewBar(*s, 4, 0, -1, "Demand", kBarHasStates | (is_ce ? kBarCe : 0),
                                              "Demand"));
        // The expected value bar has results 7, 10 and 13 and the certain equivalent bar 6, 9 and
        // 12, so a mix-up of the two series shows in the golden text. The low run names table 1
        // and the middle result names table 0.
        d.AddTornadoBar(b, 0, 1, is_ce ? 6 : 7, 1, 2, 0, is_ce ? 12 : 13, -1, 1, is_ce ? 9 : 10, 0, 1, 1, 1,
                        1, 0, 2, 1, 0, nullptr);
        // Point 0 starts at the low result and point 3 ends at the high one; the name of the
        // nominal state sits on point 1, and point 2 gets no label.
        b.points[0].label = "weak";
        b.points[1].label = "normal";
        b.points[3].label = "strong";
    }
    // The ampersand and angle brackets make the golden XML depend on escaping.
    d.SetTitle("Tornado & <friends>", 0);
    ExpectGolden(d, "probabilistic_tornado");
}

TEST_F(BarExportTest, InitialAlternativesTornado) {
    CBarGraphDoc& d = NewChart();
    d.SetupChart(kBarKindInitialAlternatives, kBarStateHasBases | kBarStateEvCeValues, "", 0, 2, 10, 0, 0,
                 0, 0, 0, -2, false, false);
    // This chart has two bases, one for each alternative. SetupChart was given 10 for the first,
    // and the second is set here; they match the middle results 10 + 2 * alt, which are 10 and 12.
    d.ev_bases[1] = 12;
    DecisionNames launch;
    launch.name = make_name_record("Launch");
    launch.alternatives = {make_name_record("go"), make_name_record("wait")};
    d.decisions = {launch};
    d.AddValueTable({{1, 0}}, nullptr, true);
    d.AddValueTable({{0, 1}}, nullptr, true);
    // Each alternative has a nominal policy of its own, with keys 0 and 1, so the first key that
    // is not nominal is 2.
    d.first_non_nominal_key = 2;
    for (const char* text : {"Launch: go", "Launch: wait"}) {
        GraphLabel l;
        l.text = text;
        d.labels.push_back(l);
    }
    BarSeries& s = d.AddSeries(0, -1, -1, "Price", kSeriesEv);
    for (int alt = 0; alt < 2; ++alt) {
        BarItem& b = d.InsertBar(s, d.NewBar(s, 4, alt, alt, "alt" + std::to_string(alt), 0, "Price"));
        // Alternative 0 gets results 8, 10 and 15 and alternative 1 gets 9, 12 and 16. Only the
        // low run of alternative 1 changes policy: it names table 0, while its own nominal table
        // is 1.
        d.AddTornadoBar(b, 1, alt == 1, 8 + alt, alt == 1 ? 0 : -1, 3, 0, 15 + alt, -1, 2, 10 + 2 * alt, alt,
                        0, 1, 1, 1, -1, -1, -1, alt, nullptr);
    }
    ExpectGolden(d, "initial_alternatives_tornado");
}

TEST_F(BarExportTest, EventTornadoOfTypeProbabilistic) {
    CCycloneDoc old;
    old.flags = 0x1 | 0x800;
    old.two_value = 1;
    for (auto [name, p10, p50, p90] : {std::tuple{"Sales", 2.0, 5.0, 9.0}, std::tuple{"Costs", 1.0, 3.0, 4.5}}) {
        CycloneBar bar;
        bar.name = name;
        // In this type of chart the setting fields hold the middle results: low_ev, low_setting
        // and high_ev are the three expected values, and low_ce, high_setting and high_ce the
        // certain equivalents, each lower by 1. Sales therefore exports as 2, 5, 9.
        bar.low_ev = p10;
        bar.low_setting = p50;
        bar.high_ev = p90;
        bar.low_ce = p10 - 1;
        bar.high_setting = p50 - 1;
        bar.high_ce = p90 - 1;
        old.InsertBar(std::move(bar));
    }
    old.titles[0] = "Events";
    CBarGraphDoc& d = NewChart();
    d.ConvertFrom(old);
    ExpectGolden(d, "event_tornado");
    const std::string csv = Export(d, "e.csv");
    EXPECT_NE(csv.find("type,probabilistic\r\n\r\n"), std::string::npos);
    EXPECT_NE(csv.find("\r\nSales,2.000000000000,5.000000000000,9.000000000000\r\n"), std::string::npos);
    EXPECT_NE(Export(d, "e.xml").find("<type>probabilistic</type>\r\n"), std::string::npos);
}

TEST_F(BarExportTest, ValueOfInformationAndControl) {
    CCycloneDoc old;
    old.two_value = 1;
    old.nominal_ev = 10;
    old.nominal_ce = 8;
    // The four lists below run parallel to this one. A and B rank differently by the two measures:
    // for information, A leads with 12 against 11 by expected value but trails with 9 against 9.5
    // by certain equivalent.
    old.variables = {"A", "B"};
    old.info_ev = {12, 11};
    old.control_ev = {13, 10};
    old.info_ce = {9, 9.5};
    old.control_ce = {9, 11};
    old.titles[2] = "Value";
    CBarGraphDoc& d = NewChart();
    d.ConvertVoicFrom(old);
    ExpectGolden(d, "voic");
}

TEST_F(BarExportTest, ValueCorrelationsAndOptionValues) {
    for (std::uint32_t kind : {kBarKindValueCorrelations, kBarKindOptionValues}) {
        CBarGraphDoc& d = NewChart();
        d.SetupChart(kind | kBarKindLinkedOutput, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
        BarSeries& s = d.AddSeries(0, -1, -1, "Variables", 0);
        BarItem& a = AddSimpleBar(d, s, 0, "Price", -0.25, 0, kBarSignedValue);
        // AddSimpleBar stores the high end as the point's result, which for a bar from -0.25 to 0
        // would be 0. The negative value lies at the low end and has to be set by hand; Volume's
        // 0.75 is already its high end.
        a.points[0].result = -0.25;
        AddSimpleBar(d, s, 1, "Volume", 0, 0.75, kBarSignedValue);
        d.SetTitle("Sensitivity", 0);
        ExpectGolden(d, kind == kBarKindValueCorrelations ? "value_correlations" : "option_values");
    }
}

TEST_F(BarExportTest, PartialDerivativesWriteEmptyTitles) {
    CBarGraphDoc& d = NewChart();
    d.SetupChart(kBarKindPartialDerivatives, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
    for (auto [name, derivative, probability, impact] :
         {std::tuple{"Pump fails", 120.0, 0.01, 118.8}, std::tuple{"Valve sticks", -40.0, 0.2, 8.0}}) {
        // Each input is a series of its own with two bars, the derivative and the impact. The
        // number of series so far serves as the id, giving 0 and then 1.
        BarSeries& s = d.AddSeries(static_cast<int>(d.series.size()), -1, -1, name, 0);
        BarItem b0 = d.NewBar(s, 1, 0, -1, "derivative", 0, "");
        // The probability travels with the derivative's point, marked by kPointInputValue; the
        // impact's point has -1 there. The figures agree by hand: 120 * (1 - 0.01) = 118.8 and -40
        // * (0 - 0.2) = 8.
        d.SetBarPoint(b0, 0, -1, derivative, 0, derivative, kPointResult | kPointInputValue, 0, "", probability, -1, -1);
        d.InsertBar(s, std::move(b0));
        BarItem b1 = d.NewBar(s, 1, 1, -1, "impact", 0, "");
        d.SetBarPoint(b1, 0, -1, impact, 0, impact, kPointResult, 0, "", -1, -1, -1);
        d.InsertBar(s, std::move(b1));
    }
    ExpectGolden(d, "partial_derivatives");
    const std::string csv = Export(d, "pd.csv");
    // No title was set, yet the three title lines must still be written, each with an empty value.
    EXPECT_EQ(csv.rfind("Partial Derivative Chart\r\n\r\ntop_title,\r\nsub_title,\r\nx_title,\r\n\r\n", 0), 0u);
}

TEST_F(BarExportTest, BarChartLayouts) {
    // A: single values; two series.
    CBarGraphDoc& single = NewChart();
    single.SetupChart(0, 0, "Plain", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
    for (int si = 0; si < 2; ++si) {
        BarSeries& s = single.AddSeries(si, -1, -1, si ? "2025" : "2024", 0);
        AddSimpleBar(single, s, 0, "North", 0, 3 + si, kBarValue);
        AddSimpleBar(single, s, 1, "South", 0, 1.5 + si, kBarValue);
    }
    single.SetTitle("R&D < budget", 0);
    ExpectGolden(single, "bar_chart_single");

    // B: one series of stacked bars, each bar a series container.
    CBarGraphDoc& stacked = NewChart();
    stacked.SetupChart(kBarKindProjectValueRange, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
    BarSeries& s = stacked.AddSeries(0, -1, -1, "Projects", 0);
    for (int bi = 0; bi < 2; ++bi) {
        BarItem b = stacked.NewBar(s, 2, bi, -1, bi ? "Beta" : "Alpha", 0, "");
        // The result, 2 for Alpha, lies outside the point's own range of -1 to 0.5, so writing one
        // in place of the other would change the golden text. The second point has a range but no
        // result flag.
        stacked.SetBarPoint(b, 0, 0, 2 + bi, -1, 0.5, kPointLowToHigh | kPointResult, 35, "P10-P50", -1, -1, -1);
        stacked.SetBarPoint(b, 1, 1, 6 + bi, 2 + bi, 4, kPointLowToHigh, 36, "", -1, -1, -1);
        stacked.InsertBar(s, std::move(b));
    }
    for (const char* text : {"Low", "High"}) {
        GraphLabel l;
        l.text = text;
        stacked.labels.push_back(l);
    }
    ExpectGolden(stacked, "bar_chart_stacked");

    // C: several series, some with more than one bar of more than one point.
    CBarGraphDoc& grid = NewChart();
    grid.SetupChart(kBarKindColumns, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
    for (int si = 0; si < 2; ++si) {
        BarSeries& gs = grid.AddSeries(si, -1, -1, si ? "West" : "East", 0);
        for (int bi = 0; bi < 2; ++bi) {
            BarItem b = grid.NewBar(gs, 2, bi, -1, "Q" + std::to_string(bi + 1), 0, "");
            // The points stack: the first runs from 0 to 1 + si and the second goes on from there
            // to 2.5 + bi. East's Q1 has 0 to 1 and 1 to 2.5, West's Q2 has 0 to 2 and 2 to 3.5.
            grid.SetBarPoint(b, 0, 0, 1 + si, 0, 1 + si, kPointLowToHigh | kPointResult, 35, "", -1, -1, -1);
            grid.SetBarPoint(b, 1, 1, 2.5 + bi, 1 + si, 2.5 + bi, kPointLowToHigh | kPointResult, 36, "", -1, -1, -1);
            grid.InsertBar(gs, std::move(b));
        }
    }
    ExpectGolden(grid, "bar_chart_grouped");
    const std::string csv = Export(grid, "g.csv");
    EXPECT_EQ(csv.rfind("Bar Chart\r\n\r\n,", 0), 0u);  // an empty chart type: the caption alone
    // Each series covers 2 bars * 2 points = 4 columns and each bar 2, so a name is followed by
    // empty fields up to the next one. The data row starts with the results of East's Q1, 1 and
    // 2.5.
    EXPECT_NE(csv.find("\r\nEast,,,,West,,,,\r\nQ1,,Q2,,Q1,,Q2,,\r\n1.000000000000,2.500000000000,"), std::string::npos);
}

// Every bar chart kind with the awkward text as its top title and as a name it writes (a series,
// bar, variable or decision): the XML reads back well formed with both texts whole, and the CSV
// reads back as RFC 4180 records with both texts as whole fields.
TEST_F(BarExportTest, TitlesAndNamesReadBackWholeFromEveryKind) {
    using Build = std::function<CBarGraphDoc&(const std::string& name)>;
    // The first member of each pair only names the kind in failure messages. The builders capture
    // the fixture and make a new chart on every call, since the loop below needs one for each
    // text.
    const std::vector<std::pair<std::string, Build>> kinds = {
        {"bar chart",
         [&](const std::string& name) -> CBarGraphDoc& {
             CBarGraphDoc& d = NewChart();
             d.SetupChart(0, 0, "Plain", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
             BarSeries& s = d.AddSeries(0, -1, -1, name, 0);
             AddSimpleBar(d, s, 0, name, 0, 3, kBarValue);
             AddSimpleBar(d, s, 1, "South", 0, 1.5, kBarValue);
             return d;
         }},
        {"value correlations",
         [&](const std::string& name) -> CBarGraphDoc& {
             CBarGraphDoc& d = NewChart();
             d.SetupChart(kBarKindValueCorrelations, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
             BarSeries& s = d.AddSeries(0, -1, -1, "Variables", 0);
             AddSimpleBar(d, s, 0, name, 0, 0.75, kBarSignedValue);
             return d;
         }},
        {"option values",
         [&](const std::string& name) -> CBarGraphDoc& {
             CBarGraphDoc& d = NewChart();
             d.SetupChart(kBarKindOptionValues, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
             BarSeries& s = d.AddSeries(0, -1, -1, "Options", 0);
             AddSimpleBar(d, s, 0, name, 1, 2, kBarSignedValue);
             return d;
         }},
        {"value tornado",
         [&](const std::string& name) -> CBarGraphDoc& {
             CBarGraphDoc& d = ValueTornado(true);
             // The shared builder uses fixed names, so the text is put in afterwards, as the title
             // of the first bar and as the name of the decision.
             d.series.front().bars.front().title = name;
             d.decisions.front().name = make_name_record(name);
             return d;
         }},
        {"initial alternatives tornado",
         [&](const std::string& name) -> CBarGraphDoc& {
             CBarGraphDoc& d = NewChart();
             d.SetupChart(kBarKindInitialAlternatives, kBarStateHasBases, "", 0, 1, 10, 0, 0, 0, 0, 0, -2,
                          false, false);
             GraphLabel l;
             l.text = name;
             d.labels.push_back(l);
             BarSeries& s = d.AddSeries(0, -1, -1, name, kSeriesEv);
             BarItem& b = d.InsertBar(s, d.NewBar(s, 4, 0, 0, "alt0", 0, "Price"));
             d.AddTornadoBar(b, 1, 0, 8, -1, 3, 0, 15, -1, 2, 10, -1, 0, 1, 1, 1, -1, -1, -1, 0, nullptr);
             return d;
         }},
        {"event tornado",
         [&](const std::string& name) -> CBarGraphDoc& {
             CCycloneDoc old;
             old.flags = 0x1 | 0x800;
             CycloneBar bar;
             bar.name = name;
             bar.low_ev = 1;
             bar.low_setting = 2;
             bar.high_ev = 3;
             old.InsertBar(std::move(bar));
             CBarGraphDoc& d = NewChart();
             d.ConvertFrom(old);
             return d;
         }},
        {"value of information and control",
         [&](const std::string& name) -> CBarGraphDoc& {
             CCycloneDoc old;
             old.variables = {name};
             old.info_ev = {12};
             old.control_ev = {13};
             CBarGraphDoc& d = NewChart();
             d.ConvertVoicFrom(old);
             return d;
         }},
        {"partial derivatives",
         [&](const std::string& name) -> CBarGraphDoc& {
             CBarGraphDoc& d = NewChart();
             d.SetupChart(kBarKindPartialDerivatives, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
             BarSeries& s = d.AddSeries(0, -1, -1, name, 0);
             BarItem b = d.NewBar(s, 1, 0, -1, "derivative", 0, "");
             d.SetBarPoint(b, 0, -1, 4, 0, 4, kPointResult | kPointInputValue, 0, "", 0.5, -1, -1);
             d.InsertBar(s, std::move(b));
             return d;
         }},
    };
    for (const auto& [kind, build] : kinds) {
        for (const std::string& text : export_check::kAwkwardTexts) {
            CBarGraphDoc& d = build(text);
            d.SetTitle(text, 0);
            const export_check::XmlResult xml = export_check::read_xml(Export(d, "awkward.xml"));
            ASSERT_TRUE(xml.ok) << kind << ": " << xml.error;
            EXPECT_TRUE(xml.HasLeaf("top_title", text)) << kind << ": " << text;
            int with_name = 0;
            // The top title holds the same text, so its leaf is left out; otherwise a kind that
            // lost the name would still pass.
            for (const auto& leaf : xml.leaves) with_name += leaf.second == text && leaf.first != "top_title";
            EXPECT_GE(with_name, 1) << kind << ": " << text;
            const export_check::CsvResult csv = export_check::read_csv(Export(d, "awkward.csv"));
            ASSERT_TRUE(csv.ok) << kind << ": " << csv.error;
            EXPECT_TRUE(csv.HasRecord({"top_title", text})) << kind << ": " << text;
            int fields = 0;
            for (const auto& r : csv.records)
                for (const auto& f : r) fields += f == text;
            EXPECT_GE(fields, 2) << kind << ": " << text;  // the title's and the name's
            // Closing the chart keeps the workspace from filling up over all kinds and texts. The
            // reference d must not be used after this.
            workspace->CloseDocument(&d);
        }
    }
}

// The readers themselves: what an unescaped writer produced is refused or reads differently.
TEST(ExportCheckerTest, RefusesUnescapedMarkupAndSplitsUnquotedFields) {
    // The four refused texts have, in turn, a bare ampersand, a title with markup of its own that
    // is never closed, a closing tag of another name, and a stray quote after an attribute.
    EXPECT_FALSE(export_check::read_xml("<a>\r\n<t>R&D</t>\r\n</a>\r\n").ok);
    EXPECT_FALSE(export_check::read_xml("<a>\r\n<t>Tornado & <friends></t>\r\n</a>\r\n").ok);
    EXPECT_FALSE(export_check::read_xml("<a>\r\n<t>x</u>\r\n</a>\r\n").ok);
    EXPECT_FALSE(export_check::read_xml("<a ID=\"1\"\">\r\n</a>\r\n").ok);
    const export_check::XmlResult good =
        export_check::read_xml("<?xml version=\"1.0\"?>\r\n<!-- c -->\r\n<a ID=\"&quot;\">\r\n"
                               "<t>R&amp;D &lt;x&gt; &apos;</t>\r\n</a>\r\n");
    ASSERT_TRUE(good.ok) << good.error;
    EXPECT_TRUE(good.HasLeaf("t", "R&D <x> '"));
    EXPECT_EQ(good.attributes, std::vector<std::string>{"\""});

    EXPECT_FALSE(export_check::read_csv("top_title,say \"hi\"\r\n").ok);
    EXPECT_FALSE(export_check::read_csv("top_title,\"open\r\n").ok);
    // An unquoted comma is still valid CSV but gives the three fields top_title, a and b. That is
    // why the export test looks for the whole record and does not stop at ok.
    const export_check::CsvResult naive = export_check::read_csv("top_title,a,b\r\n");
    ASSERT_TRUE(naive.ok);
    EXPECT_FALSE(naive.HasRecord({"top_title", "a,b"}));
    // Inside quotes a doubled quote stands for one, and the comma and line break belong to the
    // field. The last line, a lone comma, is a record of two empty fields.
    const export_check::CsvResult quoted = export_check::read_csv("top_title,\"a,\"\"b\"\"\r\nc\"\r\n,\r\n");
    ASSERT_TRUE(quoted.ok) << quoted.error;
    EXPECT_EQ(quoted.records, (std::vector<std::vector<std::string>>{{"top_title", "a,\"b\"\r\nc"}, {"", ""}}));
}

}  // namespace
}  // namespace jov
