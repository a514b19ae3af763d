/*
 * Tests chart documents mostly through their stored bytes: a chart is filled, written to an
 * archive, sometimes changed at known offsets, and read into a fresh document whose members and
 * second stored form are compared. The byte layout depends on the archive version, so the offset
 * constants serve versions 4 and 5, and version 3 is checked by its total size. Other tests cover
 * titles, labels, number texts, the XML banner, copying a format and the question asked on
 * closing. The number display settings and the batch mode are global, so tests that change them
 * save the old value first and put it back at the end.
 */
#include "results/graph_document.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "core/prompt.h"
#include "results/distribution_document.h"
#include "tests/support/output_views.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Offsets in a stored chart of version 4 or 5: the sub-document header (count and two words),
// the output header (count and two words), then the chart's header (count and nine words).
constexpr std::size_t kGraphHeaderAt = 24;
// 24 + 4 + 9 * 4 = 64, where the fonts start. Version 3 has a shorter sub-document header, so
// neither offset holds there.
constexpr std::size_t kBodyAt = kGraphHeaderAt + 40;

// Serialize works in both directions; an archive made from a version alone collects bytes, and one
// made over bytes, as in load, reads them.
Bytes store(CGraphDoc& doc, int version) {
    Archive ar(version);
    doc.Serialize(ar);
    return ar.TakeBytes();
}

// Nothing may be left over: a section read too short would leave bytes behind even if the members
// looked right.
void load(CGraphDoc& doc, const Bytes& bytes, int version) {
    Archive ar(std::span<const std::uint8_t>(bytes), version);
    doc.Serialize(ar);
    EXPECT_EQ(ar.remaining(), 0u);
}

// The stored chart with its header cut to `words` words (or padded with extra words).
Bytes with_header_words(const Bytes& stored, std::uint32_t words) {
    Bytes b(stored.begin(), stored.begin() + kGraphHeaderAt);
    std::uint8_t w[4];
    put_le32(w, words);
    b.insert(b.end(), w, w + 4);
    for (std::uint32_t i = 0; i < words; ++i) {
        // The first nine words come from the stored chart. Further ones get marked values, so a
        // reader that used them instead of skipping them would show it.
        if (i < 9) {
            const std::size_t at = kGraphHeaderAt + 4 + 4 * i;
            b.insert(b.end(), stored.begin() + static_cast<long>(at), stored.begin() + static_cast<long>(at) + 4);
        } else {
            put_le32(w, 0xDEAD0000u + i);
            b.insert(b.end(), w, w + 4);
        }
    }
    // The body is copied whole whatever the new count. If fewer words change what the body should
    // hold, the caller must cut it to match, as the three-word case does with two fonts.
    b.insert(b.end(), stored.begin() + kBodyAt, stored.end());
    return b;
}

// Fills the chart with values that mostly differ from a new document's, so a member lost in
// storing shows up as its default.
void style(CGraphDoc& doc) {
    doc.SetTitle("Chart", kChartTitle);
    doc.SetTitle("Values", kYTitle);
    doc.display_flags = 0x8 | 0x400;
    doc.palette_index = 3;
    doc.colour_fill = 0;
    doc.legend_columns = 2;
    doc.legend_position = 4;
    doc.x_reversed = 1;
    doc.x_automatic = 0;
    doc.x_scale[0] = -5;
    doc.x_scale[1] = 5;
    doc.x_scale[2] = 2.5;
    doc.y_minor_count = 1;
    // Each font gets its own byte, 1 to 10, so fonts read in the wrong order are noticed.
    for (std::size_t f = 0; f < kGraphFontCount; ++f) doc.fonts[f].fill(static_cast<std::uint8_t>(f + 1));
    // The count must be set before the reset, which makes that many styles; the single styles are
    // changed only after it, since they do not exist earlier.
    doc.series_count = 3;
    doc.ResetSeriesStyles(nullptr);
    doc.styles[1].line_weight = 7;
    doc.styles[2].group = 2;
}

TEST(GraphDocumentTest, NewDocumentHasTheDefaults) {
    CGraphDoc doc;
    EXPECT_EQ(doc.legend_position, -1);
    EXPECT_EQ(doc.x_automatic, 1);
    EXPECT_EQ(doc.y_automatic, 1);
    EXPECT_EQ(doc.x_reversed, 0);
    EXPECT_EQ(doc.y_minor_count, 4);
    // The same bit that loading a version 3 chart adds.
    EXPECT_EQ(doc.display_flags, 0x1000u);
    EXPECT_EQ(doc.colour_fill, 1);
    EXPECT_EQ(doc.palette_index, -1);
    EXPECT_EQ(doc.series_count, 0);
    EXPECT_TRUE(doc.styles.empty());
    for (const GraphFont& f : doc.fonts)
        EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(GraphDocumentTest, TitlesAreCutAt255Characters) {
    CGraphDoc doc;
    doc.SetTitle(std::string(300, 'a'), kXTitle);
    // 300 characters become 250 and three dots, 253 in all, while a text of exactly 255 stays
    // whole.
    EXPECT_EQ(doc.titles[kXTitle], std::string(250, 'a') + "...");
    doc.SetTitle(std::string(255, 'b'), kXTitle);
    EXPECT_EQ(doc.titles[kXTitle], std::string(255, 'b'));
    // There are four title slots, 0 to 3; an index outside them changes nothing and does not
    // throw.
    doc.SetTitle("ignored", 4);
    doc.SetTitle("ignored", -1);
    for (int i : {0, 1, 3}) EXPECT_TRUE(doc.titles[static_cast<std::size_t>(i)].empty());
}

TEST(GraphDocumentTest, StoredChartReadsBackTheSameForVersions4And5) {
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        CGraphDoc doc;
        style(doc);
        // The reference AddLabel returns is used at once to fill the new label's placement, before
        // another label is added.
        doc.AddLabel("first", 1, 2, 3, 4).first_placement.fill(9);
        doc.AddLabel("second", 5, 6, 7, 8).second_placement.fill(7);
        const Bytes bytes = store(doc, version);
        CGraphDoc back;
        load(back, bytes, version);
        // Storing the copy again and comparing all the bytes also covers members that have no
        // check of their own below.
        EXPECT_EQ(store(back, version), bytes);
        EXPECT_EQ(back.titles, doc.titles);
        EXPECT_EQ(back.display_flags, doc.display_flags);
        EXPECT_EQ(back.palette_index, 3);
        EXPECT_EQ(back.x_automatic, 0);
        EXPECT_EQ(back.x_scale[2], 2.5);
        EXPECT_EQ(back.legend_position, 4);
        EXPECT_EQ(back.fonts, doc.fonts);
        ASSERT_EQ(back.styles.size(), 3u);
        EXPECT_EQ(back.styles[1].line_weight, 7);
        EXPECT_EQ(back.styles[2].group, 2);
        ASSERT_EQ(back.labels.size(), 2u);
        EXPECT_EQ(back.labels[1].text, "second");
        EXPECT_EQ(back.labels[0].first_placement[15], 9);
        EXPECT_EQ(back.labels[1].second_placement[0], 7);
    }
}

TEST(GraphDocumentTest, OverlongTextsAreStoredAsTheReaderTakesThem) {
    CGraphDoc doc;
    doc.titles[kXTitle] = std::string(300, 'x');  // set past SetTitle's cut
    doc.AddLabel(std::string(400, 'l'), 1, 0, 0, 0);
    const Bytes bytes = store(doc, 5);
    CGraphDoc back;
    load(back, bytes, 5);
    // Storing cuts to 255 without the dots SetTitle adds. The cut is needed because the reader
    // refuses a title of 256, so a longer one would make a file that cannot be loaded.
    EXPECT_EQ(back.titles[kXTitle], std::string(255, 'x'));
    ASSERT_EQ(back.labels.size(), 1u);
    EXPECT_EQ(back.labels[0].text, std::string(255, 'l'));
}

TEST(GraphDocumentTest, PercentileCountOfAChartWithoutLevelsIsKept) {
    // Header word 9 of a version 5 chart that stores no levels (the base and the bar charts)
    // goes back out as read; a distribution chart writes the count of the levels it stores.
    CGraphDoc doc;
    Bytes bytes = store(doc, 5);
    // Word 9 lies at 24 + 4 + 32 = 60, the last four bytes before the body. The base chart has no
    // levels, so the 3 can only come back out if the reader kept it.
    put_le32(bytes.data() + kGraphHeaderAt + 4 + 4 * 8, 3);
    CGraphDoc back;
    load(back, bytes, 5);
    EXPECT_EQ(store(back, 5), bytes);
}

TEST(GraphDocumentTest, XmlBannerHasTheNineFramedLines) {
    const std::string text = xml_banner("X-Y Chart", "Jov_xy.dtd", 2031);
    std::vector<std::string> lines;
    // Each line must end with CR LF, the last one too; a missing end stops the test instead of
    // looping.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // 4 + 61 + 3 makes 68 characters, the width of the frame.
    const std::string frame = "<!--" + std::string(61, ' ') + "-->";
    for (std::size_t i : {1u, 3u, 6u}) EXPECT_EQ(lines[i], frame) << i;
    EXPECT_EQ(lines[2], "<!-- Jov X-Y Chart version 2.0" + std::string(28, ' ') + "-->");
    // 30 characters of text, 28 spaces and the closing 3 make 61, written as 52 plus the nine of
    // "X-Y Chart". This line is not filled up to the 68 of the frame.
    EXPECT_EQ(lines[2].size(), 52u + 9u);
    EXPECT_EQ(lines[4], "<!-- DESCRIPTION" + std::string(49, ' ') + "-->");
    EXPECT_EQ(lines[5], "<!-- Quorvane XML Jov X-Y Chart" + std::string(29, ' ') + "-->");
    EXPECT_EQ(lines[7].size(), 68u);
    EXPECT_EQ(lines[7].rfind("<!-- Copyright 2031 Quorvane ", 0), 0u);
    EXPECT_EQ(lines[8], "<!DOCTYPE x_y_chart SYSTEM \"Jov_xy.dtd\">");
}

// Outer spaces are dropped and other characters that do not fit become '_'. A first character that
// cannot start the name becomes 'N', be it a digit or '_': "3d chart" gives "Nd_chart". The result
// is cut at 256.
TEST(GraphDocumentTest, ChartIdentifierReplacesWhatIsNoIdentifier) {
    struct Row {
        const char* text;
        const char* id;
    } rows[] = {
        {"bar chart", "bar_chart"},  {"  event tornado  ", "event_tornado"},
        {"3d chart", "Nd_chart"},    {"_x", "Nx"},
        {"a-b.c", "a_b_c"},          {"", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(chart_identifier(r.text), r.id) << r.text;
    EXPECT_EQ(chart_identifier(std::string(300, 'a')).size(), 256u);
}

TEST(GraphDocumentTest, HeaderWordCountDecidesWhatIsRead) {
    CGraphDoc doc;
    style(doc);
    const Bytes stored = store(doc, 4);
    {
        // Three words: the font count becomes 8, so fonts 8 and 9 are not in the body.
        Bytes b = with_header_words(stored, 3);
        // With three words the body starts at 24 + 4 + 12 = 40. Skipping eight fonts from there
        // gives the place of font 8, and the two fonts are taken out so that the titles follow
        // font 7 directly.
        const std::size_t fonts8 = kGraphHeaderAt + 4 + 12 + 8 * kLogFontBytes;
        b.erase(b.begin() + static_cast<long>(fonts8), b.begin() + static_cast<long>(fonts8 + 2 * kLogFontBytes));
        CGraphDoc back;
        load(back, b, 4);
        // The document still counts ten fonts although only eight were read; the other two stay
        // zero.
        EXPECT_EQ(back.font_count, 10);
        EXPECT_EQ(back.fonts[7], doc.fonts[7]);
        EXPECT_EQ(back.fonts[8], GraphFont{});
        EXPECT_EQ(back.fonts[9], GraphFont{});
        EXPECT_EQ(back.colour_fill, 0);
        EXPECT_EQ(back.legend_columns, 0);  // word 5 missing: default
        EXPECT_EQ(back.layout_flag, 0);
    }
    {
        CGraphDoc back;
        // Seven words reach x_reversed but not layout_flag, which therefore reads as 0.
        load(back, with_header_words(stored, 7), 4);
        EXPECT_EQ(back.x_reversed, 1);
        EXPECT_EQ(back.layout_flag, 0);
    }
    {
        CGraphDoc back;
        // The three extra words must be skipped by the stored count. If they were not, the body
        // would be read 12 bytes early and the titles would not match.
        load(back, with_header_words(stored, 12), 4);
        EXPECT_EQ(back.layout_flag, 1);
        EXPECT_EQ(back.titles, doc.titles);
    }
}

TEST(GraphDocumentTest, VersionDecidesTheShadingFlagAndTheBody) {
    CGraphDoc doc;
    style(doc);
    // X keeps its automatic setting of 0, as x_scale[2] is 2.5. Y has -1 there, so it comes back
    // automatic although y_automatic was 0 when stored.
    doc.y_scale[2] = -1;  // Y not set: written as automatic in version 3
    doc.y_automatic = 0;
    const Bytes v3 = store(doc, 3);
    // Version 3: the sub-document word (4), the output header (12), the chart header (40),
    // fonts 0 to 2, the title count and two titles, two axes, the label section (8); no minor
    // counts and no styles.
    EXPECT_EQ(v3.size(), 56 + 3 * kLogFontBytes + 4 + (8 + 6) + (8 + 7) + 2 * 28 + 8);
    CGraphDoc back;
    load(back, v3, 3);
    // The stored flags are 0x408. Reading version 3 adds 0x1000, whereas the version 4 chart below
    // gets its flags back unchanged.
    EXPECT_EQ(back.display_flags, 0x8u | 0x400u | 0x1000u);
    EXPECT_EQ(back.y_automatic, 1);
    EXPECT_EQ(back.x_automatic, 0);
    EXPECT_TRUE(back.styles.empty());
    EXPECT_EQ(back.fonts[2], doc.fonts[2]);

    CGraphDoc v4;
    v4.display_flags = 0x8;
    CGraphDoc back4;
    load(back4, store(v4, 4), 4);
    EXPECT_EQ(back4.display_flags, 0x8u);
}

TEST(GraphDocumentTest, ShortStyleRecordsKeepTheirDefaultTail) {
    CGraphDoc doc;
    doc.series_count = 1;
    doc.ResetSeriesStyles(nullptr);
    Bytes b = store(doc, 5);
    // The last record: size 36 then 36 bytes; make it 20 bytes with known values.
    const std::size_t size_at = b.size() - 40;
    ASSERT_EQ(get_le32(b.data() + size_at), 36u);
    put_le32(b.data() + size_at, 20);
    // Five words, 10 to 14, fill series_flags up to label_connector. The other four members are
    // not in the record and must keep their defaults.
    for (int i = 0; i < 5; ++i) put_le32(b.data() + size_at + 4 + 4 * i, static_cast<std::uint32_t>(10 + i));
    b.resize(size_at + 4 + 20);
    CGraphDoc back;
    load(back, b, 5);
    ASSERT_EQ(back.styles.size(), 1u);
    EXPECT_EQ(back.styles[0].series_flags, 10);
    EXPECT_EQ(back.styles[0].label_connector, 14);
    EXPECT_EQ(back.styles[0].transparency, -1);
    EXPECT_EQ(back.styles[0].flags, 0);
    EXPECT_EQ(back.styles[0].marker_size, -1);
    EXPECT_EQ(back.styles[0].group, -1);

    // A size of 4 covers a single word, and such a record is refused rather than filled up with
    // defaults.
    put_le32(b.data() + size_at, 4);
    b.resize(size_at + 8);
    CGraphDoc bad;
    Archive ar(std::span<const std::uint8_t>(b), 5);
    EXPECT_THROW(bad.Serialize(ar), ArchiveError);
}

TEST(GraphDocumentTest, DamagedSectionsFailTheLoad) {
    CGraphDoc doc;
    style(doc);
    const Bytes good = store(doc, 5);
    // After the ten fonts come the title count, then the first title's index at +4 and its length
    // at +8; the cases below overwrite these three.
    const std::size_t title_count = kBodyAt + 10 * kLogFontBytes;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    for (const Case c : {Case{"five titles", title_count, 5}, Case{"title index 4", title_count + 4, 4},
                         Case{"title of 256", title_count + 8, 256},
                         Case{"negative title count", title_count, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        put_le32(b.data() + c.at, c.value);
        CGraphDoc back;
        Archive ar(std::span<const std::uint8_t>(b), 5);
        EXPECT_THROW(back.Serialize(ar), ArchiveError);
    }
    // Every shortened chart must throw, the empty one included. A step of 7 moves the cut through
    // all four positions in a 32-bit word: 0, 7, 14 and 21 leave 0, 3, 2 and 1.
    for (std::size_t cut = 0; cut < good.size(); cut += 7) {
        Bytes b(good.begin(), good.begin() + static_cast<long>(cut));
        CGraphDoc back;
        Archive ar(std::span<const std::uint8_t>(b), 5);
        EXPECT_THROW(back.Serialize(ar), ArchiveError) << cut;
    }
}

TEST(GraphDocumentTest, CopyFormatTakesTheDisplayButNotTheContent) {
    CGraphDoc source;
    style(source);
    source.styles[0].series_flags = 1;
    source.styles[0].label_angle = 90;
    fixture::TestOutputViews views;
    CJovDoc workspace;
    workspace.outputViews = &views;
    CGraphDoc target;
    target.workspace = &workspace;
    target.SetTitle("Mine", kChartTitle);
    // Two series more than the source has, to show that only the styles both charts have are
    // copied: styles[3] keeps its default and the count stays 5.
    target.series_count = 5;
    target.ResetSeriesStyles(nullptr);
    int reloads = 0;
    views.reload_view = [&](CGraphDoc& d) { reloads += &d == &target; };
    // Both calls copy, but only one reload is counted: the second argument decides whether the
    // view is reloaded.
    target.CopyFormat(source, 1);
    target.CopyFormat(source, 0);
    // The hook refers to target and reloads, which are destroyed before views, so it must not
    // outlive them.
    views.reload_view = nullptr;
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(target.titles[kChartTitle], "Mine");
    EXPECT_EQ(target.legend_position, 4);
    // Not everything in the display is taken over: legend_columns, x_reversed and the label angle
    // stay the target's own, though the source has 2, 1 and 90.
    EXPECT_EQ(target.legend_columns, 0);
    EXPECT_EQ(target.x_reversed, 0);
    EXPECT_EQ(target.x_scale[1], 5);
    EXPECT_EQ(target.palette_index, 3);
    EXPECT_EQ(target.fonts, source.fonts);
    EXPECT_EQ(target.styles[0].series_flags, 1);
    EXPECT_EQ(target.styles[0].label_angle, -1);
    EXPECT_EQ(target.styles[1].line_weight, 7);
    EXPECT_EQ(target.styles[3].line_weight, -1);
    EXPECT_EQ(target.styles.size(), 5u);
}

TEST(GraphDocumentTest, LabelsAndStyleAccessors) {
    CGraphDoc doc;
    doc.AddLabel("a", 1, 0, 0, 0);
    doc.AddLabel("b", 2, 0, 0, 0);
    doc.AddLabel("c", 3, 0, 0, 0);
    // The index counts from 0, so "b" goes and "c" moves up into its place.
    EXPECT_EQ(doc.RemoveLabel(1), 2);
    ASSERT_EQ(doc.labels.size(), 2u);
    EXPECT_EQ(doc.labels[0].text, "a");
    EXPECT_EQ(doc.labels[1].text, "c");

    // There are no styles yet, and the accessors answer -1 instead of reading past the end.
    EXPECT_EQ(doc.GetSeriesLineWeight(0), -1);
    EXPECT_EQ(doc.GetEvCeLabelAlignment(0), -1);
    doc.series_count = 2;
    SeriesStyle pattern;
    pattern.flags = 0x1;
    pattern.label_distance = 0;
    doc.ResetSeriesStyles(&pattern);
    EXPECT_EQ(doc.GetEvCeLabelAlignment(1), 2);
    doc.styles[1].flags = 0x3;
    EXPECT_EQ(doc.GetEvCeLabelAlignment(1), 1);
    // Starting at -7 makes it visible whether a call wrote the values. The angle left at its
    // default is read as 45 and the stored distance 0 as 10.
    int connector = -7, angle = -7, distance = -7;
    doc.GetSeriesStyle(0, &connector, &angle, &distance);
    EXPECT_EQ(angle, 45);
    EXPECT_EQ(distance, 10);
    doc.GetSeriesStyle(2, &connector, &angle, &distance);  // outside: untouched
    EXPECT_EQ(connector, 0);
    doc.SetSeriesStyle(1, 1, 30, 4);
    // Outside the two styles, so it must leave style 1 as the line before set it.
    doc.SetSeriesStyle(5, 1, 30, 4);
    doc.GetSeriesStyle(1, &connector, &angle, &distance);
    EXPECT_EQ(connector, 1);
    EXPECT_EQ(angle, 30);
    EXPECT_EQ(distance, 4);
}

TEST(GraphDocumentTest, ValueLabelsFollowTheAxisFlags) {
    const NumberDisplaySettings saved = number_display;
    number_display.decimal_places = 3;
    number_display.probability_decimal_places = 2;
    CGraphDoc doc;
    struct Case {
        std::uint32_t flags;
        int axis;
        double value;
        const char* text;
    };
    // Flags 0x1 and 0x2 act on axis 1, and 0x4 and 0x8 on axis 2, so 0x1 leaves axis 2 plain.
    // 0.12345 as a percentage is 12.345 with three places; as a probability it has two, 0.12.
    // Zeros at the end are dropped, and -0.0001 rounds to "0" without a minus sign.
    for (const Case c : {Case{0x1 | 0x2, 1, 0.25, "25%"}, Case{0x1, 1, 0.12345, "12.345%"},
                         Case{0x2, 1, 0.12345, "0.12"}, Case{0, 1, 2.5, "2.5"},
                         Case{0x4 | 0x8, 2, 0.5, "50%"}, Case{0x1, 2, 0.5, "0.5"},
                         Case{0, 2, -0.0001, "0"}, Case{0, 2, 3.0, "3"}}) {
        doc.display_flags = c.flags;
        EXPECT_EQ(doc.FormatValueLabel(c.axis, c.value), c.text) << c.flags << " " << c.value;
    }
    number_display = saved;
    // Only zeros after the decimal point may go: 1200.00 loses two, but those of 1200 and 10
    // belong to the number.
    EXPECT_EQ(format_number("%.*lf", 2, 1200.0), "1200");
    EXPECT_EQ(format_number("%.*lf", 0, 10.0), "10");
}

TEST(GraphDocumentTest, ClosingAsksWithTheKindAndDeletesInBatchMode) {
    fixture::TestHost host;
    std::vector<std::string> asked;
    // The "Confirm Delete" question names the document and its kind; Cancel keeps it.
    host.prompt = [&](PromptRequest& request) {
        EXPECT_EQ(request.style, PromptStyle::DeleteSubDoc);
        EXPECT_EQ(request.document_name, "G");
        asked.push_back(request.kind_text);
        return kPromptCancel;
    };
    CGraphDoc chart;
    chart.title = "G";
    // This chart has no workspace, so the question reaches the host's prompt; the charts below
    // have one and ask through its output views. False means the chart must stay open.
    EXPECT_FALSE(chart.SaveModified());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Diagram");
    std::string kind;
    fixture::TestOutputViews views;
    CJovDoc workspace;
    workspace.outputViews = &views;
    views.confirm_delete = [&](const std::string&, const std::string& k) {
        kind = k;
        return true;
    };
    CDistribDoc profile_chart;
    profile_chart.workspace = &workspace;
    profile_chart.slots[0].kind = 1;  // a named data set: asked about
    EXPECT_TRUE(profile_chart.SaveModified());
    EXPECT_EQ(kind, "Risk Profile Chart");
    // Cleared so that an empty kind afterwards proves that no question was asked.
    kind.clear();
    CDistribDoc empty_percentiles;
    empty_percentiles.workspace = &workspace;
    empty_percentiles.mode_flags = kModePercentile;
    EXPECT_TRUE(empty_percentiles.SaveModified());
    EXPECT_EQ(kind, "");  // nothing a run cannot make again: no question
    empty_percentiles.display_flags16 = kDistribCustomised;
    EXPECT_TRUE(empty_percentiles.SaveModified());
    EXPECT_EQ(kind, "Percentile Chart");
    views.confirm_delete = nullptr;

    const int saved = error_state.batch_mode;
    // In batch mode nobody can answer, so SaveModified returns true without asking, even though
    // the prompt hook would still cancel.
    error_state.batch_mode = 1;
    asked.clear();
    EXPECT_TRUE(chart.SaveModified());
    EXPECT_TRUE(asked.empty());
    error_state.batch_mode = saved;
}

}  // namespace
}  // namespace jov
