// The ribbon's galleries and colour controls as model state: the font gallery's two groups
// worked out by hand, the recent fonts, the palettes of a folder laid out by the test, and the
// colour controls over the cases of the active chart.
#include "app/ui/shell/ribbon_galleries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui/shell/ribbon_definition.h"
#include "core/command_ids.h"

namespace jov {
namespace {

// Keeps the order of the entries, so one comparison with a list checks labels, order and count
// together.
std::vector<std::string> texts(const fw::RibbonControl& c) {
    std::vector<std::string> out;
    for (const fw::RibbonEntry& e : c.entries) out.push_back(e.text);
    return out;
}

// The expected return is 4 throughout, the length of the installed list: labels and recent entries
// are left out of the count.
TEST(FontGalleryTest, RecentFontsStandFirstInReverseListOrder) {
    const std::vector<std::string> fonts = {"Arial", "Courier", "Times", "Verdana"};
    const struct {
        std::vector<std::string> recent;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {"Recently Used Fonts", "All Fonts", "Arial", "Courier", "Times", "Verdana"}},
        // Remembered oldest first; shown in the reverse of the installed list's order.
        {{"Times", "Arial"},
         {"Recently Used Fonts", "Times", "Arial", "All Fonts", "Arial", "Courier", "Times",
          "Verdana"}},
        {{"Arial", "Times"},
         {"Recently Used Fonts", "Times", "Arial", "All Fonts", "Arial", "Courier", "Times",
          "Verdana"}},
        // Matched exactly: another spelling or a font no longer installed shows nothing.
        {{"arial", "Gone"},
         {"Recently Used Fonts", "All Fonts", "Arial", "Courier", "Times", "Verdana"}},
    };
    for (const auto& c : cases) {
        fw::RibbonControl gallery;
        // An entry from an earlier fill. FillFontItems has to clear the control first, or the
        // texts would begin with "stale".
        gallery.Add("stale");
        EXPECT_EQ(FillFontItems(gallery, fonts, c.recent), 4);
        EXPECT_EQ(texts(gallery), c.expected);
        // Labels carry the label mark; fonts their index in the installed list.
        for (const fw::RibbonEntry& e : gallery.entries) {
            // The index is checked in both groups. A recent "Times" carries 2, the same as its
            // entry under "All Fonts", so a choice in either group leads to the same font.
            if (e.text == kRecentFontsLabel || e.text == kAllFontsLabel) {
                EXPECT_EQ(e.data, kGalleryLabel);
            } else {
                // Stops the test before the cast: a negative value turned into std::size_t would
                // index far past the end of the list.
                ASSERT_GE(e.data, 0);
                EXPECT_EQ(fonts[static_cast<std::size_t>(e.data)], e.text);
            }
        }
    }
}

// The list is kept oldest first. AddRecentFont returns whether it changed the list.
TEST(FontGalleryTest, FourRecentFontsAreKept) {
    std::vector<std::string> recent;
    for (const char* name : {"A", "B", "C", "D"}) EXPECT_TRUE(AddRecentFont(recent, name));
    // A known font keeps its place: "B" stays second and does not move to the end, so the order is
    // that of first use, not of last use.
    EXPECT_FALSE(AddRecentFont(recent, "B"));  // known: nothing changes
    EXPECT_EQ(recent, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_TRUE(AddRecentFont(recent, "E"));  // the fifth drops the oldest
    EXPECT_EQ(recent, (std::vector<std::string>{"B", "C", "D", "E"}));
    // The list is full at B, C, D, E, so the new name "e" pushes out "B".
    EXPECT_TRUE(AddRecentFont(recent, "e"));  // another spelling is another name
    EXPECT_EQ(recent, (std::vector<std::string>{"C", "D", "E", "e"}));

    fw::RibbonControl sizes;
    FillFontSizeItems(sizes);
    EXPECT_EQ(texts(sizes),
              (std::vector<std::string>{"6", "8", "9", "10", "11", "12", "14", "16", "18", "20",
                                        "22", "24", "26", "28", "36", "48", "72"}));
    // The data of a size entry is the size itself, not an index as in the font gallery.
    for (const fw::RibbonEntry& e : sizes.entries) EXPECT_EQ(std::to_string(e.data), e.text);
}

// Each case states all the compared fields, so a control that also alters a neighbouring property
// fails, not just one that misses its own.
TEST(FontControlTest, EachControlChangesItsProperty) {
    LogFont base{};
    // Heights are negative pixel counts. 13 is what 10 points give at 96 dpi, and 600 is a weight
    // that neither setting of bold produces.
    base.height = -13;
    base.weight = 600;
    // Six bytes are the five letters and the closing zero.
    std::memcpy(base.face_name, "Arial", 6);
    const struct {
        int id;
        const char* text;
        int dpi;
        int height, weight, italic, underline;
        const char* face;
    } cases[] = {
        {kCommandFontBold, "", 96, -13, 700, 0, 0, "Arial"},  // 600 is no bold: bold
        {kCommandFontItalic, "", 96, -13, 600, 1, 0, "Arial"},
        {kCommandFontUnderline, "", 96, -13, 600, 0, 1, "Arial"},
        {kCommandFontSize, "12", 96, -16, 600, 0, 0, "Arial"},     // 12 x 96 / 72
        {kCommandFontSize, " 10pt", 96, -13, 600, 0, 0, "Arial"},  // 10 x 96 / 72 = 13.33
        {kCommandFontSize, "9", 120, -15, 600, 0, 0, "Arial"},     // 9 x 120 / 72 = 15
        {kCommandFontSize, "11", 100, -15, 600, 0, 0, "Arial"},    // 15.28
        {kCommandFontSize, "abc", 96, -13, 600, 0, 0, "Arial"},    // no number: unchanged
        {kCommandFontName, "Courier New", 96, -13, 600, 0, 0, "Courier New"},
        {kCommandFontName, "A face name longer than thirty-one bytes", 96, -13, 600, 0, 0,
         "A face name longer than thirty-"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that no change carries over to the next one.
        LogFont f = base;
        // A size is given in points and becomes pixels through the dpi: 9 points are 9 x 120 / 72
        // = 15 pixels at 120 dpi, stored as -15. The other controls give the same result without
        // using the text or the dpi.
        ApplyFontControl(f, c.id, c.text, c.dpi);
        EXPECT_EQ(f.height, c.height) << c.id << " " << c.text;
        EXPECT_EQ(f.weight, c.weight) << c.id;
        EXPECT_EQ(f.italic, c.italic) << c.id;
        EXPECT_EQ(f.underline, c.underline) << c.id;
        // The long name is cut to 31 bytes, which leaves room for the closing zero that this
        // string comparison relies on.
        EXPECT_STREQ(f.face_name, c.face) << c.id;
    }
    // Bold twice: 700, then 400.
    LogFont f = base;
    // The first call takes 600 to 700, the second 700 to 400. The starting weight is not
    // remembered, so bold switched on and off does not bring back 600.
    ApplyFontControl(f, kCommandFontBold, "", 96);
    ApplyFontControl(f, kCommandFontBold, "", 96);
    EXPECT_EQ(f.weight, 400);
}

// Gives each test an empty folder of its own under the system's temporary directory and removes it
// afterwards. Files written here are the sole input of ListPalettes.
class PaletteFolderTest : public ::testing::Test {
protected:
    PaletteFolderTest() {
        // The test's name keeps the folders of two tests apart. current_test_info() is null
        // outside a running test, but the fixture is built while its test is current.
        folder_ =
            std::filesystem::temp_directory_path() /
            ("jov_palettes_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Files left by an interrupted run would be listed as further palettes and shift the ids.
        // Removing a folder that does not exist is no error.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    // Runs after a failed ASSERT as well, since that merely returns from the test body.
    ~PaletteFolderTest() override { std::filesystem::remove_all(folder_); }
    void Write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it. Binary mode keeps the line ends as given.
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    // Puts the colour strings in unchanged, so a test chooses between #RRGGBB and #AARRGGBB and
    // decides how many items there are.
    static std::string palette(const std::vector<std::string>& colours) {
        std::string text = "<?xml version=\"1.0\"?>\n<Palette Name=\"p\">\n <Items>\n";
        for (const std::string& c : colours) text += "  <Item Color=\"" + c + "\"/>\n";
        return text + " </Items>\n</Palette>\n";
    }
    std::filesystem::path folder_;
};

TEST_F(PaletteFolderTest, LoadableFilesGetTheIdsInNameOrder) {
    // In "#80112233" 80 is alpha, 11 red, 22 green and 33 blue. With alpha dropped and red in the
    // low byte this becomes 0x332211.
    Write("blue.xml", palette({"#FF0000", "#80112233", "#00FF00"}));
    // Six colours for five places: the sixth is ignored.
    Write("Warm.XML", palette({"#000001", "#000002", "#000003", "#000004", "#000005", "#000006"}));
    // Three files that must get no id: one with unclosed elements, one with another root element,
    // and a proper palette under another extension.
    Write("broken.xml", "<Palette><Item Color=\"#FF0000\">");
    Write("other.xml", "<Appearance/>");
    Write("notes.txt", palette({"#FFFFFF"}));
    const std::vector<PaletteItem> items = ListPalettes(folder_.string());
    ASSERT_EQ(items.size(), 2u);
    // Byte order of the names: "Warm.XML" before "blue.xml".
    EXPECT_EQ(items[0].id, 0);
    // The extension is accepted in any case here, but the caption loses it only when it is written
    // ".xml". That is why "blue.xml" becomes "Blue" and this name stays whole.
    EXPECT_EQ(items[0].caption, "Warm.XML");  // ".xml" is matched with its case
    EXPECT_EQ(items[1].id, 1);
    EXPECT_EQ(items[1].caption, "Blue");
    EXPECT_EQ(items[1].tip,
              "File: blue.xml\nLocation: " + folder_.string() +
                  "/\n\nAdd files to the above location to create additional palettes. A "
                  "maximum of 100 palettes is allowed.");
    // RGB with red in the low byte; the alpha byte dropped; missing colours stay 0.
    EXPECT_EQ(items[1].palette.colours,
              (std::array<std::uint32_t, 5>{0x0000FF, 0x332211, 0x00FF00, 0, 0}));
    EXPECT_EQ(items[0].palette.colours,
              (std::array<std::uint32_t, 5>{0x010000, 0x020000, 0x030000, 0x040000, 0x050000}));
    // Turns an id back into a path, so it has to number the files exactly as ListPalettes does. Id
    // 2 is one past the last and gives an empty string.
    EXPECT_EQ(PalettePath(folder_.string(), 1), (folder_ / "blue.xml").string());
    EXPECT_EQ(PalettePath(folder_.string(), 2), "");

    fw::RibbonControl gallery;
    FillPaletteGallery(gallery, items);
    ASSERT_EQ(gallery.entries.size(), 2u);
    EXPECT_EQ(gallery.entries[1].text, "Blue");
    EXPECT_EQ(gallery.entries[1].data, 1);
    EXPECT_EQ(gallery.entries[1].tip, items[1].tip);
    // A folder that is not there counts as one without palettes, not as an error.
    EXPECT_TRUE(ListPalettes((folder_ / "missing").string()).empty());
}

// The limit counts palettes that load, not files looked at. The ids 0 to 6 go to p000 to p006 and
// 7 to 99 to p008 to p100; the rest is left out.
TEST_F(PaletteFolderTest, AtMostOneHundredWithoutGaps) {
    for (int i = 0; i < 120; ++i) {
        char name[16];
        // Three digits make the byte order of the names equal to their numeric order, which the
        // captions below depend on.
        std::snprintf(name, sizeof name, "p%03d.xml", i);
        Write(name, i == 7 ? std::string("not xml") : palette({"#010203"}));
    }
    const std::vector<PaletteItem> items = ListPalettes(folder_.string());
    ASSERT_EQ(items.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(items[static_cast<std::size_t>(i)].id, i);
    EXPECT_EQ(items[6].caption, "P006");
    EXPECT_EQ(items[7].caption, "P008");  // the broken p007 got no id
    EXPECT_EQ(items[99].caption, "P100");
}

// The popup shows the current colour while it is enabled, whereas the two grids mark the colour of
// the selected series. The two colours differ here so that they cannot be confused.
TEST(ColourControlsTest, FollowTheSelectedSeries) {
    fw::RibbonModel ribbon = LoadRibbonModel();
    const std::uint32_t current = 0x00336699;
    // In the two colour fields -1 stands for no colour.
    struct Case {
        const char* what;
        ColourTarget target;
        bool popup, automatic, more;
        int popup_colour, grid_colour;
    };
    ColourTarget none;
    ColourTarget chart;
    chart.graph = true;
    // The targets are copies built on one another, so the order of these lines matters. Those made
    // from `own` keep its series colour: the grids go on showing 0x0000FF while the popup varies.
    ColourTarget own = chart;
    own.series_selected = true;
    own.series_colour = 0x0000FF;
    ColourTarget automatic = chart;
    automatic.series_selected = true;
    ColourTarget palette = own;
    palette.display_flags = kGraphUsePalette;
    ColourTarget bubble = own;
    bubble.bubble = true;
    ColourTarget bubble_xy = bubble;
    bubble_xy.bubble_kind = 0x4;
    ColourTarget bubble_by_category = bubble;
    bubble_by_category.bubble_options = 0x40;
    const Case cases[] = {
        {"no chart", none, false, false, false, -1, -1},
        {"chart without selection", chart, false, false, true, -1, -1},
        {"series with its colour", own, true, false, true, 0x336699, 0x0000FF},
        {"series in its automatic colour", automatic, true, true, true, 0x336699, -1},
        {"palette colours", palette, false, false, true, -1, 0x0000FF},
        {"plain bubble chart", bubble, false, false, true, -1, 0x0000FF},
        {"X-Y chart", bubble_xy, true, false, true, 0x336699, 0x0000FF},
        {"bubbles by category", bubble_by_category, true, false, true, 0x336699, 0x0000FF},
    };
    for (const Case& c : cases) {
        // One model serves all the cases. The grids are reset so that a colour from the previous
        // case cannot pass for a result of this one; the popup is not, so ApplyColourControls
        // itself must put it back to -1.
        for (int id : {kCommandColourSelector, kCommandColourSelector2})
            for (fw::RibbonControl* x : ribbon.BarItemsWithId(id)) x->current = -1;
        ApplyColourControls(ribbon, c.target, current);
        const std::vector<fw::RibbonControl*> popups = ribbon.ControlsWithId(kCommandColourPopup);
        // With no popup found the loop below would pass without checking anything.
        ASSERT_FALSE(popups.empty());
        for (const fw::RibbonControl* p : popups) {
            EXPECT_EQ(p->enabled, c.popup) << c.what;
            EXPECT_EQ(p->current, c.popup_colour) << c.what;
        }
        for (const fw::RibbonControl* a : ribbon.BarItemsWithId(kCommandAutomaticColour)) {
            // Stays enabled even without a chart; just its check mark follows the series.
            EXPECT_TRUE(a->enabled) << c.what;
            EXPECT_EQ(a->checked, c.automatic) << c.what;
        }
        for (const fw::RibbonControl* m : ribbon.BarItemsWithId(kCommandMoreColours))
            EXPECT_EQ(m->enabled, c.more) << c.what;
        for (int id : {kCommandColourSelector, kCommandColourSelector2}) {
            const std::vector<fw::RibbonControl*> grids = ribbon.BarItemsWithId(id);
            ASSERT_EQ(grids.size(), 1u) << id;
            // The grids are enabled in all cases, too, also where they have no colour to mark.
            EXPECT_TRUE(grids[0]->enabled);
            EXPECT_EQ(grids[0]->current, c.grid_colour) << c.what << " " << id;
        }
    }
}

}  // namespace
}  // namespace jov
