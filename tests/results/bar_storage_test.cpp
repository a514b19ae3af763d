// The bar chart's stored block in the workspace file: byte-for-byte round trips in every
// written version, the version-dependent forms, and damaged blocks.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/bytes.h"
#include "tests/results/bar_fixture.h"
#include "tests/support/raised_error.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// Stores workspaces with bar charts as bytes, reads them back, and checks the charts, the bytes
// themselves and what happens to damaged input. Tornado, Columns and Portfolio build charts that
// between them fill decisions, policy tables, report settings and a results table. SaveAs sets the
// file version on the workspace and stores it; Load opens a new workspace, makes it the current
// one and reads the bytes into it. After a Load the charts must therefore be fetched again through
// Charts, not through references from before. Some tests look into the bytes directly, finding
// their place by marker texts or fixed offsets.
class BarStorageTest : public BarFixture {
protected:
    // A two-value tornado with decision names, policy tables, labels and every title.
    CBarGraphDoc& Tornado() {
        CBarGraphDoc& d = NewChart();
        d.SetupChart(kBarKindBaseCaseTornado | kBarKindLinkedOutput, kBarStateHasBases | kBarStateLegend,
                     "Risk", 1, 2, 10, 9, 0, 0, 0, 3, -2, false, false);
        // SetupChart was told of two bases and given the first of each kind, 10 and 9; the second
        // ones are filled in here and read back as 10, 11 and 9, 8.5.
        d.ev_bases[1] = 11;
        d.ce_bases[1] = 8.5;
        DecisionNames invest;
        invest.name = make_name_record("Invest");
        invest.alternatives = {make_name_record("yes"), make_name_record("no")};
        DecisionNames size;
        size.name = make_name_record("Size");
        size.alternatives = {make_name_record("s1"), make_name_record("s2"), make_name_record("s3")};
        d.decisions = {invest, size};
        // There is one row for each decision, as long as its list of alternatives: two numbers for
        // Invest and three for Size. The two policies differ, so an exchange of them on reading
        // would show.
        const std::vector<std::vector<double>> nominal_ev = {{1, 0}, {0.25, 0.5, 0.25}};
        const std::vector<std::vector<double>> nominal_ce = {{0, 1}, {1, 0, 0}};
        d.AddValueTable(nominal_ev, &nominal_ce, false);
        const std::vector<std::vector<double>> low = {{0, 1}, {0, 0, 1}};
        d.AddValueTable(low, &low, false);
        d.first_non_nominal_key = 1;
        BarSeries& ev = d.AddSeries(0, -1, -1, "Expected Value", kSeriesEv);
        BarSeries& ce = d.AddSeries(1, -1, -1, "Certain Equivalent", kSeriesCe);
        // This comes after both series exist, because the round trip expects one style for each
        // series and the newer versions take the number of series from the styles.
        d.ResetSeriesStyles();
        for (int i = 0; i < 3; ++i)
            for (BarSeries* s : {&ev, &ce}) {
                const bool is_ce = s == &ce;
                BarItem& b = d.InsertBar(*s, d.NewBar(*s, 4, i, -1, "Input " + std::to_string(i),
                                                      is_ce ? kBarCe : 0, "input" + std::to_string(i) + "|x"));
                // Input i runs from 8 - i to 15 + i, that is 8 to 15, 7 to 16 and 6 to 17. Only
                // Input 1 is flagged as changing policy in its low run, which uses table 1.
                d.AddTornadoBar(b, i, i == 1, 8 - i, 1, i + 2, 0, 15 + i, -1, i + 1, 10, 0, 0, 1, 1, 1,
                                -1, -1, -1, 0, nullptr);
            }
        // Sorting the first series makes its stored bar order differ from the order of insertion,
        // so the file has to carry the order as well as the flag.
        d.SelectSeries(&ev, 2);
        d.SetTitle("Top", 0);
        d.SetTitle("Sub", 1);
        d.SetTitle("XTITLE", 2);
        d.SetTitle("YTITLE", 3);
        GraphLabel label;
        label.text = "Invest: yes";
        label.id = 4;
        label.first_placement[3] = 9;
        d.labels.push_back(label);
        d.fonts[1][0] = 0xF4;
        d.x_scale[2] = -1;  // automatic when written as version 3
        return d;
    }
    // A column chart from a report: own colours, point labels, report words and sheets.
    CBarGraphDoc& Columns() {
        CBarGraphDoc& d = NewChart();
        d.SetupChart(kBarKindColumns | kBarKindFromReport, kBarStateValueLabels, "Sales", 0, 0, 0,
                     0, 0, 0, 0, 0, -2, false, false);
        // The four bounds 1, 4, 2 and 3 are all different, so any two that changed places in the
        // file would be noticed.
        d.first_row = 1;
        d.last_row = 4;
        d.first_column = 2;
        d.last_column = 3;
        d.report_tab = 1;
        // The number of sheets adds to the length of the settings block: the word count test
        // expects 12 words plus these 3.
        d.sheets = {0, 2, 5};
        d.report_options = 0x11;
        for (int si = 0; si < 2; ++si) {
            BarSeries& s = d.AddSeries(si, -1, -1, si ? "West" : "East", 0);
            for (int bi = 0; bi < 2; ++bi) {
                BarItem b = d.NewBar(s, 2, bi, -1, "Q" + std::to_string(bi + 1), 0, "");
                // The three colour bytes differ, so the byte order in the file can be seen. The
                // second point uses one of the program's own colour constants and does not carry
                // the flag kPointOwnColour.
                d.SetBarPoint(b, 0, 0, 3.5 + si, 0, 3.5 + si, kPointLowToHigh | kPointResult | kPointOwnColour,
                              0x00112233, "base", -1, -1, -1);
                d.SetBarPoint(b, 1, 1, 6.25 + bi, 3.5 + si, 6.25 + bi, kPointLowToHigh | kPointResult,
                              kColourNominalPolicy, "", -1, -1, -1);
                d.InsertBar(s, std::move(b));
            }
        }
        d.ResetSeriesStyles();
        return d;
    }
    // A portfolio value-range chart with its results table.
    CBarGraphDoc& Portfolio() {
        CBarGraphDoc& d = NewChart();
        d.SetupChart(kBarKindProjectValueRange, 0, "", 0, 0, 0, 0, 0, 0, 0, 0, -2, false, false);
        AddSimpleBar(d, d.AddSeries(0, -1, -1, "P", 0), 0, "A", -1, 2);
        d.ResetSeriesStyles();
        PortfolioResults source(3, 2, 1);
        // The first value of the second project is a NaN with a fixed bit pattern, which marks a
        // project without results. FillFromTable leaves that project out, so the integers 7, 8, 9
        // become 7, 9.
        source.rows = {{1, 2}, {std::bit_cast<double>(0xFFFF000000000000ull), 0}, {5, 6}};
        source.project_names = {"alpha", "missing", "gamma"};
        source.column_names = {"NPV", "Cost"};
        source.set_names = {"Region"};
        source.set_labels = {{"north", "south"}};
        source.categories = {{1}, {0}, {0}};
        source.integers[2] = {7, 8, 9};
        d.FillFromTable(source);
        return d;
    }

    std::vector<std::uint8_t> SaveAs(int version) {
        // The version is a field of the workspace, so it also holds for a plain Save until another
        // SaveAs or a Load, which replaces the workspace.
        workspace->fileVersion = version;
        return Save();
    }
    std::vector<std::uint8_t> Save() { return store_workspace(*workspace); }
    CJovDoc& Load(const std::vector<std::uint8_t>& bytes) {
        workspace = &open_new_workspace();
        // The number settings are global and reading a file can change them, so the threshold is
        // put back to the fixture's value before each load.
        number_display.zero_threshold = 1e-9;
        load_workspace(*workspace, bytes);
        return *workspace;
    }
    std::vector<CBarGraphDoc*> Charts() {
        std::vector<CBarGraphDoc*> charts;
        for (const auto& d : workspace->documents())
            if (auto* c = dynamic_cast<CBarGraphDoc*>(d.get())) charts.push_back(c);
        return charts;
    }
    static std::size_t Find(const std::vector<std::uint8_t>& bytes, const std::string& text) {
        auto it = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
        return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
    }
};

TEST_F(BarStorageTest, EveryVersionRoundTripsByteForByte) {
    for (int version : {5, 4, 3}) {
        SCOPED_TRACE("version " + std::to_string(version));
        // Each version starts with an empty workspace; otherwise the charts of the previous round
        // would be stored again and the counts below would be wrong.
        workspace = &open_new_workspace();
        Tornado();
        Columns();
        // Version 4 does not read the results back, so a second save could not write the project
        // names again and the bytes would differ.
        if (version == 5) Portfolio();
        const std::vector<std::uint8_t> first = SaveAs(version);
        Load(first);
        ASSERT_EQ(Charts().size(), version == 5 ? 3u : 2u);
        // The series count comes from the block (version 3) or from the style count.
        for (const CBarGraphDoc* chart : Charts()) {
            EXPECT_EQ(chart->series.size(), chart->kind & kBarKindProjectValueRange ? 1u : 2u);
            EXPECT_EQ(chart->styles.size(), chart->series.size());
        }
        // This saves the workspace that was just read, not the one that was built. A field that
        // both writing and reading left out would go unnoticed here, which is why the next test
        // compares the values one by one.
        EXPECT_EQ(SaveAs(version), first);
    }
}

TEST_F(BarStorageTest, ReadingGivesBackTheChart) {
    Tornado();
    Load(SaveAs(5));
    ASSERT_EQ(Charts().size(), 1u);
    const CBarGraphDoc& d = *Charts().front();
    EXPECT_EQ(d.kind, kBarKindBaseCaseTornado | kBarKindLinkedOutput);
    EXPECT_EQ(d.title, "Risk");
    EXPECT_EQ(d.ev_bases, (std::vector<double>{10, 11}));
    EXPECT_EQ(d.ce_bases, (std::vector<double>{9, 8.5}));
    ASSERT_EQ(d.decisions.size(), 2u);
    EXPECT_EQ(name_record_text(d.decisions[1].alternatives[2]), "s3");
    ASSERT_EQ(d.value_tables.size(), 2u);
    EXPECT_EQ(d.value_tables.front().ev[1], (std::vector<double>{0.25, 0.5, 0.25}));
    EXPECT_EQ(d.value_tables.front().ce[0], (std::vector<double>{0, 1}));
    EXPECT_EQ(d.value_tables.back().key, 1);
    EXPECT_EQ(d.first_non_nominal_key, 1);
    EXPECT_EQ(d.labels.at(0).text, "Invest: yes");
    EXPECT_EQ(d.labels.at(0).first_placement[3], 9);
    EXPECT_EQ(d.titles[2], "XTITLE");
    EXPECT_EQ(d.legend_position, 3);
    ASSERT_EQ(d.series.size(), 2u);
    const BarSeries& ev = d.series.front();
    EXPECT_EQ(ev.flags, kSeriesEv | kSeriesDescending);
    // The selected series keeps its bars in descending order of their range: 11, 9, 7.
    std::vector<std::string> titles;
    for (const BarItem& b : ev.bars) titles.push_back(b.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Input 2", "Input 1", "Input 0"}));
    const BarItem& b = ev.bars.front();
    EXPECT_EQ(b.label, "input2|x");
    // The first bar is now Input 2, with low end 8 - 2 = 6 and high end 15 + 2 = 17.
    EXPECT_EQ(b.points[0].low, 6);
    EXPECT_EQ(b.points[3].high, 17);
    EXPECT_EQ(b.points[0].flags & kPointLowSetting, kPointLowSetting);
    // The bars are sorted, so Input 1 is looked up by its id and not by position. The cast is
    // needed because FindBarById takes a series that is not const, while d is.
    const BarItem* changed = CBarGraphDoc::FindBarById(const_cast<BarSeries*>(&ev), 1, false);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->points[0].value_table_key, 1);
    EXPECT_EQ(changed->points[0].colour, kColourLowPolicyChange);
    // The series count of the settings block.
    EXPECT_EQ(d.series_count, 2);
    EXPECT_EQ(d.styles.size(), 2u);
}

TEST_F(BarStorageTest, PortfolioResultsTravelInVersion5Only) {
    Portfolio();
    Load(SaveAs(5));
    ASSERT_EQ(Charts().size(), 1u);
    const PortfolioResults* r = Charts().front()->results.get();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->projects, 2);  // the project without results was not taken
    EXPECT_EQ(r->project_names, (std::vector<std::string>{"alpha", "gamma"}));
    EXPECT_EQ(r->rows[1], (std::vector<double>{5, 6}));
    EXPECT_EQ(r->set_labels[0], (std::vector<std::string>{"north", "south"}));
    EXPECT_EQ(r->integers[2], (std::vector<std::int32_t>{7, 9}));
    EXPECT_EQ(Charts().front()->GetResultsColumnCount(), 2);

    // Version 4 keeps the names, writes zeros for the values and reads back no results.
    const std::vector<std::uint8_t> v4 = SaveAs(4);
    EXPECT_NE(Find(v4, "alpha"), std::string::npos);
    EXPECT_NE(Find(v4, "NPV"), std::string::npos);
    Load(v4);
    ASSERT_EQ(Charts().size(), 1u);
    EXPECT_EQ(Charts().front()->results, nullptr);
    // A chart without a results table reports -1 projects, which sets it apart from a table with
    // none.
    EXPECT_EQ(Charts().front()->GetResultsProjectCount(), -1);
}

TEST_F(BarStorageTest, Version3FormsOfColoursTitlesAndWords) {
    CBarGraphDoc& t = Tornado();
    // Set before saving, so that the check after loading shows the bit being cleared and not
    // merely never set.
    t.state |= kBarStateViewOption;
    Columns();
    const std::vector<std::uint8_t> v3 = SaveAs(3);
    // Bars run across: the file keeps the axis titles exchanged (x title as title 3).
    const std::size_t x = Find(v3, "XTITLE");
    ASSERT_NE(x, std::string::npos);
    // The title's number stands two words before its text. The x title is number 2 in memory but 3
    // in the file, and loading has to exchange the two back.
    EXPECT_EQ(get_le32(v3.data() + x - 8), 3u);
    // Own colours in the older byte order 0x00BBGGRR.
    const std::uint8_t old_colour[] = {0x11, 0x22, 0x33, 0x00};
    const std::uint8_t new_colour[] = {0x33, 0x22, 0x11, 0x00};
    EXPECT_NE(std::search(v3.begin(), v3.end(), std::begin(old_colour), std::end(old_colour)), v3.end());
    Load(v3);
    auto charts = Charts();
    ASSERT_EQ(charts.size(), 2u);
    EXPECT_EQ(charts[0]->titles[2], "XTITLE");
    EXPECT_EQ(charts[0]->titles[3], "YTITLE");
    EXPECT_FALSE(charts[0]->state & kBarStateViewOption);  // cleared below version 5
    const BarPoint& p = charts[1]->series.front().bars.front().points[0];
    EXPECT_EQ(p.colour, 0x00112233);
    EXPECT_EQ(charts[1]->sheets, (std::vector<std::int32_t>{0, 2, 5}));
    EXPECT_EQ(charts[1]->report_options, 0x11);
    EXPECT_EQ(charts[1]->last_row, 4);
    // The chart that came from version 3 is saved again as version 5, so the colour bytes must now
    // appear in the newer order, 33 22 11.
    const std::vector<std::uint8_t> v5 = SaveAs(5);
    EXPECT_NE(std::search(v5.begin(), v5.end(), std::begin(new_colour), std::end(new_colour)), v5.end());
}

TEST_F(BarStorageTest, SettingsWordsCountOneMoreInVersion3) {
    CBarGraphDoc& d = Columns();
    for (int version : {3, 5}) {
        Archive out(version);
        d.SerializeStore(out);
        const auto& bytes = out.bytes();
        // Sub-document header, output header, chart settings words, then the bar chart's count.
        const std::size_t at = version == 3 ? 4 + 12 + 40 : 12 + 12 + 40;
        ASSERT_EQ(bytes.size(), at + 4 + (12 + 3) * 4u);
        // Both versions hold the same 12 + 3 = 15 words, and only the stated count differs. The
        // whole block is 56 + 4 + 60 = 120 bytes in version 3 and 64 + 4 + 60 = 128 in version 5.
        EXPECT_EQ(get_le32(bytes.data() + at), version == 3 ? 16u : 15u);
        CBarGraphDoc back;
        Archive in(std::span<const std::uint8_t>(bytes), version);
        back.SerializeLoad(in);
        // Nothing may be left over: a reader that took the 16 of version 3 at its word would ask
        // for four bytes that are not there.
        EXPECT_EQ(in.remaining(), 0u);
        EXPECT_EQ(back.sheets, d.sheets);
        EXPECT_EQ(back.first_column, 2);
        EXPECT_EQ(back.report_tab, 1);
    }
}

TEST_F(BarStorageTest, DamagedBlocksAreRefused) {
    CBarGraphDoc& d = NewChart();
    AddSimpleBar(d, d.AddSeries(0, -1, -1, "SERIESMARK", 0), 0, "BARMARK", 1, 2);
    const std::vector<std::uint8_t> good = SaveAs(5);
    const std::size_t series = Find(good, "SERIESMARK");
    ASSERT_NE(series, std::string::npos);
    for (std::uint32_t length : {272u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        std::vector<std::uint8_t> bad = good;
        // The word just before a text is its length. The last two values are the largest signed
        // number and, read as signed, -1.
        put_le32(bad.data() + series - 4, length);
        EXPECT_EQ(raised_text([&] { Load(bad); }), "Invalid file format.");
        // Load has already made the new workspace current, so this shows that a refused file
        // leaves no partly read chart in it.
        EXPECT_TRUE(workspace->documents().empty());
    }
    // Any single damaged byte of the file is read or refused, never more.
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (std::uint8_t v : {std::uint8_t(0xFF), std::uint8_t(0x80), std::uint8_t(0x01)}) {
            std::vector<std::uint8_t> bad = good;
            // The three masks flip all eight bits, the highest bit and the lowest bit, each in a
            // copy of the good file.
            bad[i] ^= v;
            try {
                Load(bad);
            } catch (const JovError&) {
                EXPECT_TRUE(workspace->documents().empty()) << i;
            }
        }
    }
}

// Found by the damaged-byte loop above under the sanitizers: the settings block's exponents are
// negated before they are used, and the smallest int has no negation.
TEST_F(BarStorageTest, ExtremeExponentsOfTheSettingsBlockRead) {
    std::vector<std::uint8_t> bytes = Save();
    // The header holds the offset of the settings block. The words to change lie behind the
    // block's reserved bytes and one more word.
    const std::size_t block = get_le32(bytes.data() + kHeaderSize + 16);  // the settings entry
    const std::size_t words = block + kSettingsReservedBytes + 4;
    put_le32(bytes.data() + words + 4, 0x80000000u);  // zero-equivalent exponent
    put_le32(bytes.data() + words + 8, 0x80000000u);  // scaling exponent
    Load(bytes);
    EXPECT_EQ(number_display.scaling_exponent, INT32_MIN);
    // Negated as a floating-point number, the exponent is 2147483648, and ten to that power
    // exceeds the range of a double. Both sides are therefore infinity and compare equal.
    EXPECT_EQ(number_display.scale_factor, std::pow(10.0, 2147483648.0));
    EXPECT_EQ(number_display.zero_threshold, std::pow(10.0, 2147483648.0));
}

}  // namespace
}  // namespace jov
