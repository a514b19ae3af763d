// The appearance model: colour values, the default document, storing and reading back, the
// damaged documents it refuses, palette files, and the diagram pens and brushes. Expected
// values are the documents' numbers worked into ARGB by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "charts/appearance/appearance.h"

namespace jov {
namespace {

// Packs the four parts as 0xAARRGGBB, alpha first. Nothing is masked, so each part must be 0 to
// 255 or it spills into its neighbour. For example, argb(128, 255, 0, 0) is 0x80FF0000.
constexpr ChartColour argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Three numbers mean an opaque red, green and blue; with four, the first is alpha. The # form
// works the same way with six or eight hex digits. Text that cannot be read gives 0 and no error,
// so a caller sees a bad colour just as it sees an empty one.
TEST(AppearanceColour, ValuesReadAsTheDocumentWritesThem) {
    struct Case {
        const char* text;
        ChartColour expected;
    };
    // A single bad part spoils the whole value: 256 is not clamped to 255 and -1 is not raised to
    // 0. A # value with four digits is refused too, not widened.
    const Case cases[] = {
        {"255, 0, 0", argb(255, 255, 0, 0)},
        {"128, 255, 0, 0", argb(128, 255, 0, 0)},
        {"1,2,3", argb(255, 1, 2, 3)},
        {"  10 ,20,  30", argb(255, 10, 20, 30)},
        {"1, 2, 3, 4, 5", argb(1, 2, 3, 4)},  // four numbers are read, the rest ignored
        {"", 0},
        {"7, 8", 0},
        {"12a8", 0},
        {"256, 0, 0", 0},
        {"-1, 0, 0", 0},
        {"99999999999, 0, 0", 0},
        {"red", 0},
        {"#FF8000", argb(255, 255, 128, 0)},
        {"#80FF8000", argb(128, 255, 128, 0)},
        {"#FF80", 0},
        {"#GG0000", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_appearance_colour(c.text), c.expected) << '"' << c.text << '"';
}

// Alpha is lost on storing: 128, 255, 0, 0 becomes "255, 0, 0", which parses back as opaque red.
// The empty colour is written as empty text, so it does not turn into black on the way through a
// file.
TEST(AppearanceColour, StoringWritesRedGreenBlueOnly) {
    EXPECT_EQ(format_appearance_colour(argb(128, 255, 0, 0)), "255, 0, 0");
    EXPECT_EQ(format_appearance_colour(argb(255, 1, 22, 133)), "1, 22, 133");
    EXPECT_EQ(format_appearance_colour(kEmptyColour), "");
}

// Loads the built-in document and checks each section against numbers worked out by hand, so a
// change to that document or to the reader shows up here.
TEST(AppearanceDocument, TheDefaultDocumentGivesItsValues) {
    CJovWorkspaceAppearance a;
    ASSERT_TRUE(a.LoadAppearanceResource(kDefaultAppearanceResource));
    // An unknown resource number is reported by the return value.
    EXPECT_FALSE(CJovWorkspaceAppearance().LoadAppearanceResource(1));
    EXPECT_EQ(a.Content.BackgroundColor, argb(255, 255, 255, 255));
    EXPECT_EQ(a.Content.ChartTitle.TextColor, argb(255, 0, 0, 0));
    EXPECT_EQ(a.Content.ChartTitle.Font.face, "Tahoma");  // empty attributes: the defaults
    EXPECT_EQ(a.Content.ChartTitle.Font.weight, 400);
    // One "Legend" element carries the legend colours and its text together.
    EXPECT_EQ(a.Content.Legend.BackgroundColor, argb(255, 238, 238, 227));
    EXPECT_EQ(a.Content.Legend.BorderColor, argb(255, 201, 203, 164));
    EXPECT_EQ(a.Content.Legend.Text.TextColor, argb(255, 0, 0, 0));
    EXPECT_EQ(a.Content.SeriesLabel.BackgroundColor, argb(255, 255, 255, 255));
    EXPECT_EQ(a.Diagram.BackgroundColor, argb(255, 238, 238, 227));
    EXPECT_EQ(a.Diagram.BackgroundColor2, argb(255, 238, 238, 227));
    EXPECT_EQ(a.Diagram.BorderColor, argb(255, 201, 203, 164));
    EXPECT_EQ(a.Diagram.BackgroundFillStyle.mode, FillMode::Gradient);
    // The direction is given as "GradientDirection", which the reader does not take: the
    // fill style's default direction.
    EXPECT_EQ(a.Diagram.BackgroundFillStyle.AngleDegrees(), 225);
    EXPECT_EQ(a.Diagram.Axis.Color, argb(255, 76, 92, 43));
    EXPECT_EQ(a.Diagram.Axis.InterlacedColor, argb(255, 246, 246, 243));
    EXPECT_EQ(a.Diagram.Axis.InterlacedColor2, argb(255, 250, 250, 247));
    EXPECT_EQ(a.Diagram.Axis.GridLinesColor, argb(255, 220, 221, 197));
    EXPECT_EQ(a.Diagram.Axis.GridLinesMinorColor, argb(255, 232, 233, 216));
    EXPECT_EQ(a.Diagram.Axis.ConstantLineColor, argb(255, 76, 92, 43));
    EXPECT_EQ(a.Diagram.Axis.ConstantLine.TextColor, argb(255, 0, 0, 0));
    EXPECT_EQ(a.Diagram.Axis.StripColor, argb(255, 220, 221, 197));
    EXPECT_EQ(a.Diagram.Axis.StripColor2, argb(255, 255, 255, 255));
    // Each row holds one palette item: the first three numbers are its colour, the last three its
    // second colour, both opaque.
    const int palette[6][6] = {{170, 0, 0, 255, 0, 0},      {188, 70, 0, 255, 96, 0},
                               {192, 112, 0, 255, 154, 0},  {218, 174, 0, 255, 215, 51},
                               {234, 164, 81, 245, 213, 172}, {249, 242, 58, 254, 253, 222}};
    // Has to stop the test on a mismatch, because the loop below indexes six items.
    ASSERT_EQ(a.Palette.items.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const auto* p = palette[i];
        EXPECT_EQ(a.Palette.items[i].colour, argb(255, p[0], p[1], p[2])) << i;
        EXPECT_EQ(a.Palette.items[i].colour2, argb(255, p[3], p[4], p[5])) << i;
    }
    // The series index counts from 0 and wraps round the palette: 7 modulo 6 items is index 1, the
    // second item.
    EXPECT_EQ(a.Palette.SeriesColour(7), argb(255, 188, 70, 0));  // series 8 takes item 2
    // Slots count from 1. After loading, they are empty, so the diagram colours have to come from
    // set_default_diagram_colors.
    for (int slot = 1; slot <= 6; ++slot) EXPECT_EQ(a.DiagramIDDT.Slot(slot), kEmptyColour) << slot;
}

// Saves a model with known values, checks the exact text, then loads that text into a second
// model. The text check matters by itself: a writer and a reader that shared the same mistake
// would still pass the round trip.
TEST(AppearanceDocument, StoredValuesReadBackAndAreWrittenInTheDocumentsForm) {
    CJovWorkspaceAppearance a;
    a.Content.BackgroundColor = argb(255, 1, 2, 3);
    a.Content.Legend.BackgroundColor = argb(255, 10, 20, 30);
    a.Content.Legend.Text.TextColor = argb(128, 40, 50, 60);
    // The order is face, height, weight, as the Height and Weight attributes below show.
    a.Content.Legend.Text.Font = {"Arial", -16, 700};
    a.Diagram.Axis.InterlacedColor = argb(255, 7, 7, 7);
    a.Diagram.Axis.InterlacedColor2 = argb(255, 8, 8, 8);
    a.Diagram.BackgroundFillStyle.mode = FillMode::Hatch;
    a.Diagram.BackgroundFillStyle.hatch = 12;
    a.Palette.items = {{argb(255, 9, 9, 9), argb(255, 1, 1, 1)}};
    // Index 2 of the array is slot 3, which the document stores as DecisionNode.
    a.DiagramIDDT.colours[2] = argb(255, 200, 100, 50);
    const std::string text = a.SaveDocument();
    // rfind with start position 0 can match only at the beginning, so this is a test for a prefix.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    // Exact attribute texts, worked by hand from the values above; the alpha 128 is dropped.
    for (const char* piece : {"<Appearance CompactMode=\"1\">", "<Content BackgroundColor=\"1, 2, 3\">",
                              "<Legend BackgroundColor=\"10, 20, 30\" BorderColor=\"\" TextColor=\"40, 50, 60\" "
                              "FaceName=\"Arial\" Height=\"-16\" Weight=\"700\"/>",
                              "InterlacedColor=\"7, 7, 7\" InterlacedColor2=\"8, 8, 8\"",
                              "<BackgroundFillStyle FillMode=\"Hatch\" HatchStyle=\"12\"/>",
                              "<Item Color=\"9, 9, 9\" Color2=\"1, 1, 1\"/>",
                              "<DecisionNode Color=\"200, 100, 50\"/>",
                              "This shouldn't appear in the user-defined appearance files"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;

    // A fresh model, so the values checked below cannot be left over from the first one.
    CJovWorkspaceAppearance b;
    ASSERT_TRUE(b.LoadDocument(text));
    EXPECT_EQ(b.Content.BackgroundColor, argb(255, 1, 2, 3));
    EXPECT_EQ(b.Content.Legend.Text.TextColor, argb(255, 40, 50, 60));  // read back opaque
    EXPECT_EQ(b.Content.Legend.Text.Font.face, "Arial");
    EXPECT_EQ(b.Content.Legend.Text.Font.height, -16);
    EXPECT_EQ(b.Content.Legend.Text.Font.weight, 700);
    EXPECT_EQ(b.Diagram.Axis.InterlacedColor, argb(255, 7, 7, 7));
    EXPECT_EQ(b.Diagram.Axis.InterlacedColor2, argb(255, 8, 8, 8));
    EXPECT_EQ(b.Diagram.BackgroundFillStyle.mode, FillMode::Hatch);
    EXPECT_EQ(b.Diagram.BackgroundFillStyle.hatch, 12);
    ASSERT_EQ(b.Palette.items.size(), 1u);
    EXPECT_EQ(b.DiagramIDDT.Slot(3), argb(255, 200, 100, 50));
}

// Covers values that can be read but do not fit: long face names, a weight and a hatch number out
// of range, and a height that is no number. None of them makes the load fail; each is cut, limited
// or replaced by itself.
TEST(AppearanceDocument, FontsAndFillsFollowTheirDefaultsAndLimits) {
    // Both names are longer than the 31 bytes kept. The second is made of two-byte letters, to
    // show that the cut respects whole characters.
    const std::string doc = R"(<Appearance><Content><ChartTitle FaceName="An extremely long face name that goes on and on" Weight="5000" Height="abc"/>
<Legend FaceName="ÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄÄ" Height="-13"/></Content>
<Diagram2D><BackgroundFillStyle FillMode="Gradient" GradientAngle="LeftToRight"/>
<Axis><InterlacedFillStyle FillMode="Hatch" HatchStyle="99"/></Axis></Diagram2D></Appearance>)";
    CJovWorkspaceAppearance a;
    // Set beforehand so that "unchanged" can be told from a height the loader might fill in.
    a.Content.ChartTitle.Font.height = 11;
    ASSERT_TRUE(a.LoadDocument(doc));
    EXPECT_EQ(a.Content.ChartTitle.Font.face, "An extremely long face name tha");  // 31 bytes
    EXPECT_EQ(a.Content.ChartTitle.Font.height, 11);  // not a number: unchanged
    // The weight 5000 is not kept; the font ends up with the normal 400.
    EXPECT_EQ(a.Content.ChartTitle.Font.weight, 400);
    // 19 two-byte letters: cut at 30 bytes, not inside the sixteenth letter.
    EXPECT_EQ(a.Content.Legend.Text.Font.face.size(), 30u);
    EXPECT_EQ(a.Content.Legend.Text.Font.height, -13);
    // The attribute taken here is GradientAngle, and LeftToRight means 90 degrees. The default
    // document uses another attribute name and so stays at 225.
    EXPECT_EQ(a.Diagram.BackgroundFillStyle.AngleDegrees(), 90);
    EXPECT_EQ(a.Diagram.Axis.InterlacedFillStyle.mode, FillMode::Hatch);
    // The hatch number 99 comes out as 52, while the 12 in the test before this one is kept as it
    // is.
    EXPECT_EQ(a.Diagram.Axis.InterlacedFillStyle.hatch, 52);
    // Sections the document leaves out read as missing: empty colours.
    EXPECT_EQ(a.Diagram.Axis.GridLinesColor, kEmptyColour);
    FillStyle odd;
    // A direction outside the known ones gives the same 225 degrees as the default.
    odd.direction = 9;
    EXPECT_EQ(odd.AngleDegrees(), 225);
}

// A refused document must change nothing: a half-applied one would leave a mix of old and new
// colours. Each case goes through the appearance reader and the palette reader.
TEST(AppearanceDocument, DamagedDocumentsAreRefusedAndLeaveTheModelUnchanged) {
    // The tags are balanced, so the depth of 40 is the reason for refusal and not broken XML.
    std::string deep = "<Appearance>";
    for (int i = 0; i < 40; ++i) deep += "<a>";
    for (int i = 0; i < 40; ++i) deep += "</a>";
    deep += "</Appearance>";
    std::string many = "<Appearance>";
    // At four bytes an element this is about 80 KB, far below the size limit, so it is the element
    // count that has to stop it.
    for (int i = 0; i < 20001; ++i) many += "<a/>";
    many += "</Appearance>";
    // The spaces alone fill the limit exactly; the two tags push the document over it.
    const std::string huge = "<Appearance>" + std::string(kMaxAppearanceBytes, ' ') + "</Appearance>";
    const std::string long_value = "<Appearance><Content BackgroundColor=\"" + std::string(5000, '1') + "\"/></Appearance>";
    struct Case {
        const char* what;
        // A std::string and not a char pointer, as several documents are built at run time and one
        // is given with an explicit length.
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not XML", "this is not a document"},
        {"cut short", "<Appearance><Content BackgroundColor=\"1, 2, 3\">"},
        {"wrong root", "<Palette><Items/></Palette>"},
        {"unclosed attribute", "<Appearance><Content BackgroundColor=\"1, 2, 3/></Appearance>"},
        {"mismatched end", "<Appearance><Content></Legend></Appearance>"},
        {"entity declarations",
         "<!DOCTYPE Appearance [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><Appearance><Content BackgroundColor=\"&b;\"/></Appearance>"},
        {"nested too deep", deep},
        {"too many elements", many},
        {"larger than 1 MiB", huge},
        {"attribute too long", long_value},
        {"binary bytes", std::string("<Appearance>\x01\x02\xff\xfe</Appearance>", 24)},
    };
    for (const Case& c : cases) {
        CJovWorkspaceAppearance a;
        // A marker colour that the documents do not contain. If it is still there after the failed
        // load, the model was left alone.
        a.Content.BackgroundColor = argb(255, 5, 6, 7);
        std::string error;
        EXPECT_FALSE(a.LoadDocument(c.bytes, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(a.Content.BackgroundColor, argb(255, 5, 6, 7)) << c.what;
        // The "wrong root" case has the right root for a palette; it is refused here because its
        // list holds no items.
        EXPECT_FALSE(read_palette_document(c.bytes).has_value()) << c.what;
    }
}

// Two layouts are read: Item elements inside Items, with an optional second colour, and Color
// elements directly under Palette. A palette without a single usable colour counts as a refusal,
// so callers need not handle an empty one.
TEST(AppearancePalette, PaletteFilesOfBothFormsAndTheirRefusals) {
    auto kit = read_palette_document(
        "<Palette><Items><Item Color=\"1, 2, 3\" Color2=\"4, 5, 6\"/><Item Color=\"7, 8, 9\"/></Items></Palette>");
    ASSERT_TRUE(kit.has_value());
    ASSERT_EQ(kit->items.size(), 2u);
    EXPECT_EQ(kit->items[1].colour, argb(255, 7, 8, 9));
    // Color2 was left out, which gives the empty colour and not a copy of the first.
    EXPECT_EQ(kit->items[1].colour2, kEmptyColour);
    auto gallery = read_palette_document("<Palette><Color Color=\"#102030\"/><Color Color=\"#405060\"/></Palette>");
    ASSERT_TRUE(gallery.has_value());
    ASSERT_EQ(gallery->items.size(), 2u);
    EXPECT_EQ(gallery->SeriesColour(0), argb(255, 0x10, 0x20, 0x30));
    // Index 3 with two items wraps to 3 modulo 2, index 1, the second colour.
    EXPECT_EQ(gallery->SeriesColour(3), argb(255, 0x40, 0x50, 0x60));
    // An appearance document is no palette file, though it holds a palette.
    EXPECT_FALSE(read_palette_document(default_appearance_document()).has_value());
    // An item whose colour is empty does not count as an item, which leaves this palette with
    // none.
    EXPECT_FALSE(read_palette_document("<Palette><Items><Item Color=\"\"/></Items></Palette>").has_value());
    EXPECT_FALSE(read_palette_document("<Palette/>").has_value());
    std::string many = "<Palette><Items>";
    // More items than the limit are no error: the palette is accepted and the surplus dropped.
    for (int i = 0; i < 300; ++i) many += "<Item Color=\"1, 1, 1\"/>";
    many += "</Items></Palette>";
    auto capped = read_palette_document(many);
    ASSERT_TRUE(capped.has_value());
    EXPECT_EQ(capped->items.size(), kMaxPaletteItems);
}

TEST(AppearancePalette, FilesAreReadOnlyWhenRegularAndSmall) {
    const auto folder = std::filesystem::temp_directory_path() / "jov-appearance-test";
    // Succeeds when the folder is already there, for instance after a run that stopped at an
    // ASSERT before the clean-up at the end.
    std::filesystem::create_directories(folder);
    const auto path = (folder / "p.xml").string();
    {
        // The inner block closes the stream, so the text is on disk before the file is loaded.
        std::ofstream out(path);
        out << "<Palette><Items><Item Color=\"9, 8, 7\"/></Items></Palette>";
    }
    auto p = load_palette_file(path);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->SeriesColour(0), argb(255, 9, 8, 7));
    EXPECT_FALSE(load_palette_file((folder / "missing.xml").string()).has_value());
    // The path exists but is a folder, so a check for existence alone would not be enough.
    EXPECT_FALSE(load_palette_file(folder.string()).has_value());
    EXPECT_FALSE(load_appearance_file(path).has_value());  // a palette is no appearance document
    std::filesystem::remove_all(folder);
}

// Checks the line width rule, the ten default slots and the full pen table. Pens come back as
// optional values, empty for a style that does not exist.
TEST(DiagramPens, DefaultsLineWidthAndPenTable) {
    CJovDiagramIDDTAppearance a;
    // A width below 1 is raised to 1, here for 0 and again for -5.
    set_default_diagram_colors(a, 0);
    EXPECT_EQ(a.LineWidth, 1);
    set_default_diagram_colors(a, -5);
    EXPECT_EQ(a.LineWidth, 1);
    // Expected slots 1 to 10 in order. The array counts from 0, hence the i + 1 in the loop.
    const ChartColour slots[10] = {argb(255, 48, 224, 48),  argb(255, 16, 144, 16),  argb(255, 240, 240, 76),
                                   argb(255, 92, 224, 224), argb(255, 240, 240, 76), argb(255, 210, 210, 210),
                                   argb(255, 255, 0, 255),  argb(255, 255, 150, 255), argb(255, 255, 255, 255),
                                   argb(255, 255, 156, 0)};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a.Slot(i + 1), slots[i]) << i + 1;
    // The pen table below is checked at line width 2. Not every pen is that wide: its widths are
    // 0.5, 1 and 6.
    set_default_diagram_colors(a, 2);
    struct Pen {
        int style;
        ChartColour colour;
        float width;
        bool dashed;
    };
    // Each entry gives style, colour, width and whether the pen is dashed. The colours are fixed
    // in the table; styles 4 and 6 are the dashed ones, and style 13 has the half width.
    const Pen pens[] = {{0, argb(255, 0, 0, 0), 1, false},       {1, argb(255, 127, 127, 127), 1, false},
                        {2, argb(255, 255, 0, 255), 1, false},   {3, argb(255, 0, 0, 0), 6, false},
                        {4, argb(255, 0, 0, 0), 1, true},        {5, argb(255, 255, 0, 255), 6, false},
                        {6, argb(255, 255, 0, 255), 1, true},    {7, argb(255, 0, 0, 255), 1, false},
                        {8, argb(255, 127, 127, 127), 1, false}, {9, argb(255, 0, 0, 192), 6, false},
                        {10, argb(255, 255, 255, 255), 1, false}, {11, argb(255, 0, 0, 255), 1, false},
                        {12, argb(255, 255, 0, 0), 1, false},    {13, argb(255, 221, 221, 221), 0.5f, false}};
    for (const Pen& p : pens) {
        auto pen = a.GetPen(p.style);
        // Stops before the optional is dereferenced, which would be undefined if it were empty.
        ASSERT_TRUE(pen.has_value()) << p.style;
        EXPECT_EQ(pen->colour, p.colour) << p.style;
        EXPECT_FLOAT_EQ(pen->width, p.width) << p.style;
        EXPECT_EQ(pen->dashed, p.dashed) << p.style;
    }
    // Styles run from 0 to 13; one step outside on either side gives no pen.
    EXPECT_FALSE(a.GetPen(14).has_value());
    EXPECT_FALSE(a.GetPen(-1).has_value());
    EXPECT_FLOAT_EQ(a.GetHairlinePen()->width, 0.5f);
    EXPECT_TRUE(a.GetDashedPen()->dashed);
    EXPECT_EQ(a.GetRedPen()->colour, argb(255, 255, 0, 0));
    // The second argument picks the variant: 0 gives black, 1 magenta, 2 black with alpha 150.
    // Variant 3 gives no pen, so a caller has to test the result before using it.
    EXPECT_EQ(a.GetOutlinePen(4, 0)->colour, argb(255, 0, 0, 0));
    EXPECT_EQ(a.GetOutlinePen(4, 1)->colour, argb(255, 255, 0, 255));
    EXPECT_EQ(a.GetOutlinePen(1, 2)->colour, argb(150, 0, 0, 0));
    EXPECT_FALSE(a.GetOutlinePen(0, 3).has_value());
}

// Checks which slot fills each node kind. The expected colours are read through Slot, so these
// tables test the mapping and not the colours, which have their own test above.
TEST(DiagramPens, NodeFillsByKindAndVariant) {
    CJovDiagramIDDTAppearance a;
    set_default_diagram_colors(a, 1);
    // Normal fills: kind -> slot, from the table; 0 for none.
    const int normal[][2] = {{0, 3}, {1, 1}, {2, 6}, {3, 4}, {4, 0}, {5, 9}, {6, 4}, {7, 4},
                             {8, 2}, {9, 9}, {10, 10}, {11, 0}, {99, 7}, {100, 8}, {-1, 0}};
    // The translucent variant is not just the normal one with another alpha: kind 7 moves from
    // slot 4 to 5, kind 9 from slot 9 to 6, and kinds 99 and 100 have no fill at all.
    const int translucent[][2] = {{0, 3}, {1, 1}, {2, 6}, {3, 4}, {4, 0}, {5, 9}, {6, 4}, {7, 5},
                                  {8, 2}, {9, 6}, {10, 10}, {99, 0}, {100, 0}};
    for (const auto& k : normal) {
        auto brush = a.SelectNodeBrush(k[0], 0);
        // 0 in the table means no brush. The continue keeps the code below from dereferencing an
        // empty optional.
        if (k[1] == 0) {
            EXPECT_FALSE(brush.has_value()) << k[0];
            continue;
        }
        ASSERT_TRUE(brush.has_value()) << k[0];
        EXPECT_EQ(brush->colour, a.Slot(k[1])) << k[0];
    }
    for (const auto& k : translucent) {
        auto brush = a.SelectNodeBrush(k[0], 2);
        if (k[1] == 0) {
            EXPECT_FALSE(brush.has_value()) << k[0];
            continue;
        }
        ASSERT_TRUE(brush.has_value()) << k[0];
        // Keeps red, green and blue and replaces alpha by 111. For slot 3, 240, 240, 76 becomes
        // 0x6FF0F04C.
        EXPECT_EQ(brush->colour, (a.Slot(k[1]) & 0xFFFFFFu) | (111u << 24)) << k[0];
    }
    EXPECT_FALSE(a.GetNodeBrush(4, 0).has_value());
    // Kind 4 has no normal fill but does have one in variant 1, so whether a brush exists depends
    // on both arguments.
    EXPECT_EQ(a.GetNodeBrush(4, 1)->colour, argb(255, 255, 0, 255));
    // A colour is read at the call: a changed slot shows in the next brush only.
    auto before = a.GetNodeBrush(0, 0);
    // Index 2 is slot 3, the one that kind 0 uses. The brush taken before holds its own colour and
    // keeps the old value, so code that stores a brush has to fetch it again after a colour
    // change.
    a.colours[2] = argb(255, 1, 2, 3);
    EXPECT_EQ(before->colour, argb(255, 240, 240, 76));
    EXPECT_EQ(a.GetNodeBrush(0, 0)->colour, argb(255, 1, 2, 3));
    EXPECT_EQ(a.GetStateBrush(7, 1)->colour, argb(255, 255, 0, 255));
    // State 7 has a fill in variant 1 only, of the two tried here.
    EXPECT_FALSE(a.GetStateBrush(7, 0).has_value());
    // This cyan is none of the ten default slots, whereas the orange of state 3 below equals slot
    // 10.
    EXPECT_EQ(a.GetStateBrush(1, 0)->colour, argb(255, 0, 255, 255));
    EXPECT_EQ(a.GetStateBrush(3, 0)->colour, argb(255, 255, 156, 0));
    // The argument is passed on as the hatch number; the lines are black on a white ground.
    const DiagramBrush hatch = a.GetHatchBrush(5);
    EXPECT_TRUE(hatch.hatched);
    EXPECT_EQ(hatch.hatch, 5);
    EXPECT_EQ(hatch.colour, argb(255, 0, 0, 0));
    EXPECT_EQ(hatch.background, argb(255, 255, 255, 255));
    EXPECT_EQ(a.GetLightGrayBrush().colour, argb(255, 238, 238, 238));
    EXPECT_EQ(a.GetDarkBlueBrush().colour, argb(255, 0, 0, 192));
}

TEST(DiagramPens, TheProgramsAppearanceHasTheDefaultDiagramColours) {
    // Whatever the default document gives for the diagram section, the colours in use are the
    // defaults.
    EXPECT_EQ(workspace_appearance().DiagramIDDT.Slot(3), argb(255, 240, 240, 76));
    // The legend border does come from the default document. Together the two checks show that
    // setting the diagram colours leaves the other sections as loaded.
    EXPECT_EQ(workspace_appearance().Content.Legend.BorderColor, argb(255, 201, 203, 164));
}

}  // namespace
}  // namespace jov
