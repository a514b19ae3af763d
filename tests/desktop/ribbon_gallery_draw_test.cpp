// How gallery items are drawn, offscreen: the palette items' rising bars checked pixel by pixel
// against a plain enumeration of where each bar lies, the disabled greys worked by hand, the
// font items' face, size, place and elision as a recording paint device receives them and as
// their pixels show them, and the ribbon's gallery control showing, drawing and choosing its
// entries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QTextItem>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/shell/ribbon_galleries.h"
#include "framework/ribbon_bar.h"
#include "framework/ribbon_gallery.h"
#include "tests/support/recording_paint.h"

namespace jov {
namespace {

using fixture::RecordingDevice;
using fixture::RecordingEngine;

// A palette of fixed, distinct roles so that every expected colour is known to the test.
QPalette test_palette() {
    QPalette p;
    p.setColor(QPalette::Base, QColor(0xF4, 0xF4, 0xF4));
    p.setColor(QPalette::Text, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::Highlight, QColor(0x20, 0x50, 0xB0));
    p.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    // Must follow the general Text colour: setColor without a group sets all groups, the disabled
    // one included, and would overwrite this grey.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Button, QColor(0xD0, 0xD0, 0xD0));
    p.setColor(QPalette::ButtonText, QColor(0x00, 0x00, 0x40));
    return p;
}

// Differs from the colours the items are drawn in, so a pixel that still has it was not painted.
constexpr QRgb kOutside = qRgb(1, 2, 3);  // the image around the item

// Draws into a fresh image and returns it. Format_RGB32 reads back with full alpha, as qRgb makes
// it, so pixels can be compared directly.
QImage render(QSize image_size, const std::function<void(QPainter&)>& draw) {
    QImage image(image_size, QImage::Format_RGB32);
    image.fill(kOutside);
    QPainter painter(&image);
    draw(painter);
    // Drawing has to be finished before the image is handed out, as a painter must not stay active
    // on a device that goes away.
    painter.end();
    return image;
}

fw::RibbonItemState state_of(bool selected, bool enabled, bool checked = false) {
    fw::RibbonItemState s;
    s.selected = selected;
    s.enabled = enabled;
    s.checked = checked;
    return s;
}

// ---- Palette items -----------------------------------------------------------------------

TEST(PaletteItemDrawingTest, TenBarsRiseInPairsOfThePaletteColours) {
    Palette palette;
    // Palette colours have red in the low byte, unlike QRgb: 0x0000FF is the red that the pixels
    // show as qRgb(255, 0, 0).
    palette.colours = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0x808080};
    const QPalette roles = test_palette();
    const struct {
        const char* what;
        QRect rect;
        bool selected, enabled;
        QRgb background;
    } cases[] = {
        {"the gallery's item size", QRect(0, 0, 72, 60), false, true, qRgb(0xF4, 0xF4, 0xF4)},
        {"selected", QRect(0, 0, 72, 60), true, true, qRgb(0x20, 0x50, 0xB0)},
        // Inner 78 x 68: bars 7 wide, steps of 6, 8 pixels left over on the right.
        {"larger and moved", QRect(10, 5, 80, 70), false, true, qRgb(0xF4, 0xF4, 0xF4)},
        {"disabled", QRect(3, 2, 72, 60), false, false, qRgb(0xF4, 0xF4, 0xF4)},
        // Inner 88 x 60: bars 8 wide in steps of 5 (60 / 11), the tallest 50 high.
        {"taller", QRect(0, 0, 90, 62), false, true, qRgb(0xF4, 0xF4, 0xF4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fw::RibbonEntry entry{"Warm", 0, ""};
        // The image is larger than the item in all cases, so drawing beyond the right or lower
        // edge is noticed.
        const QImage image = render(QSize(100, 80), [&](QPainter& p) {
            DrawPaletteItem(p, c.rect, roles, entry, state_of(c.selected, c.enabled), &palette);
        });
        // The colour each bar should show: the palette's, or its grey when disabled (worked by
        // hand: g = int(255 x sqrt(Y / 255))).
        const std::array<QRgb, 5> enabled_colours = {qRgb(255, 0, 0), qRgb(0, 255, 0),
                                                     qRgb(0, 0, 255), qRgb(255, 255, 0),
                                                     qRgb(128, 128, 128)};
        // The root is cut, not rounded: the grey 128 has Y = 128, which gives 180.66 and so 180.
        const std::array<QRgb, 5> greys = {qRgb(139, 139, 139), qRgb(195, 195, 195),
                                           qRgb(86, 86, 86), qRgb(240, 240, 240),
                                           qRgb(180, 180, 180)};
        const auto& colours = c.enabled ? enabled_colours : greys;
        // The item has a margin of one pixel on all sides.
        const int inner_w = c.rect.width() - 2, inner_h = c.rect.height() - 2;
        // Ten bars share the width, but the height is divided by 11, so the tallest bar, ten steps
        // high, leaves at least one step free above it. For 72 x 60 that is 70 / 10 = 7 and 58 /
        // 11 = 5, the tallest 50 of 58.
        const int w = inner_w / 10, h = inner_h / 11;
        int mismatches = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // Narrowed down in three steps: outside the item, its background, then a bar.
                QRgb expected = kOutside;
                if (c.rect.contains(x, y)) {
                    expected = c.background;
                    const int ix = x - c.rect.x() - 1, iy = y - c.rect.y() - 1;
                    // The test for a negative ix has to come before the division: -1 / 7 is 0 in
                    // C++, which would count the left margin as bar 0. The upper bound keeps the
                    // bar number at 9 or less, hence the colour index within 0 to 4, and leaves
                    // the leftover columns as background.
                    if (ix >= 0 && iy >= 0 && iy < inner_h && ix < 10 * w) {
                        const int bar = ix / w;
                        // Bars stand on the bottom of the inner rectangle and number `bar` is bar
                        // + 1 steps high. Neighbours share a colour: bars 0 and 1 take the first,
                        // 8 and 9 the fifth.
                        if (iy >= inner_h - (bar + 1) * h) expected = colours[bar / 2];
                    }
                }
                // Reports the first five wrong pixels but goes on counting, so a misplaced bar
                // does not flood the output and the total is still known.
                if (image.pixel(x, y) != expected && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex
                                  << image.pixel(x, y) << ", expected " << expected;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(PaletteItemDrawingTest, BarPlacesWorkedByHand) {
    // 72 x 60: the inner rectangle is (1,1) to (70,58), bars 7 wide rising by 5.
    Palette palette;
    palette.colours = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF};
    fw::RibbonEntry entry{"P", 3, ""};
    const QImage image = render(QSize(72, 60), [&](QPainter& p) {
        DrawPaletteItem(p, QRect(0, 0, 72, 60), test_palette(), entry, state_of(false, true),
                        &palette);
    });
    const QRgb base = qRgb(0xF4, 0xF4, 0xF4);
    // The probes sit on the edges of bars and just beyond them. Bar k starts at x = 1 + 7k and its
    // top row is y = 59 - 5(k + 1): bar 4 gives 29 and 34, bar 9 gives 64 and 9.
    const struct {
        int x, y;
        QRgb colour;
    } probes[] = {
        {1, 58, qRgb(255, 0, 0)},
        {7, 54, qRgb(255, 0, 0)},
        {7, 53, base},  // bar 0: 1..7, 54..58
        {8, 49, qRgb(255, 0, 0)},
        {8, 48, base},  // bar 1: 8..14, 49..58
        {15, 44, qRgb(0, 255, 0)},
        {29, 34, qRgb(0, 0, 255)},  // bars 2 and 4
        {64, 9, qRgb(255, 0, 255)},
        {70, 58, qRgb(255, 0, 255)},
        {64, 8, base},  // bar 9
        {71, 58, base},
        {0, 58, base},
        {35, 59, base},
        {35, 0, base},  // the margin
    };
    for (const auto& probe : probes)
        EXPECT_EQ(image.pixel(probe.x, probe.y), probe.colour) << probe.x << "," << probe.y;
}

// Y is 0.299 red + 0.587 green + 0.114 blue, and the grey is 255 x sqrt(Y / 255) cut to an
// integer. Orange gives 196.47, so 196; the last case gives 88.7, so 88.
TEST(PaletteItemDrawingTest, DisabledGreysWorkedByHand) {
    const struct {
        std::uint32_t rgb;
        std::uint32_t grey;
    } cases[] = {
        {0x0000FF, 139},  // red: Y = 76.245, 255 x sqrt(0.299) = 139.4
        {0x00FF00, 195},  // green: Y = 149.685
        {0xFF0000, 86},   // blue: Y = 29.07
        {0xFFFFFF, 255}, {0x000000, 0}, {0x0080FF, 196},  // orange 255,128,0: Y = 151.381
        {0x332211, 88},                                   // 17,34,51: Y = 30.855
    };
    // The grey fills all three colour bytes: 139 is 0x8B and gives 0x8B8B8B.
    for (const auto& c : cases)
        EXPECT_EQ(DisabledGrey(c.rgb), c.grey | (c.grey << 8) | (c.grey << 16))
            << std::hex << c.rgb;
}

// The label is given a palette on purpose: its mark alone must keep the bars away. A null palette
// is allowed and leaves just the background and whatever else the item shows.
TEST(PaletteItemDrawingTest, LabelsAndItemsWithoutAPaletteShowNoBars) {
    Palette palette;
    // Five times red, so that looking for one colour finds any of the ten bars.
    palette.colours = {0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF};
    const struct {
        const char* what;
        fw::RibbonEntry entry;
        const Palette* colours;
    } cases[] = {
        {"label", {"Built-in", kGalleryLabel, ""}, &palette},
        {"no palette", {"Plain", 0, ""}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage image = render(QSize(72, 60), [&](QPainter& p) {
            DrawPaletteItem(p, QRect(0, 0, 72, 60), test_palette(), c.entry, state_of(false, true),
                            c.colours);
        });
        int red = 0, untouched = 0;
        // Image and item have the same size here, so no pixel may keep the colour of the
        // surroundings.
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 72; ++x) {
                if (image.pixel(x, y) == qRgb(255, 0, 0)) ++red;
                if (image.pixel(x, y) == kOutside) ++untouched;
            }
        EXPECT_EQ(red, 0);
        EXPECT_EQ(untouched, 0);  // the whole item is drawn
    }
}

// ---- Font items --------------------------------------------------------------------------

TEST(FontItemDrawingTest, TheFaceNameIsDrawnInItsOwnFaceAt15Points) {
    // The second case has an offset in both directions, which shows that the text is placed
    // relative to the item and not to the device. The third is too narrow for its name.
    const struct {
        const char* what;
        std::string face;
        QRect rect;
        bool elided;
    } cases[] = {
        {"sans", "DejaVu Sans", QRect(0, 0, 290, 26), false},
        {"mono, moved down", "DejaVu Sans Mono", QRect(10, 40, 290, 26), false},
        {"serif, narrow", "DejaVu Serif", QRect(0, 0, 70, 26), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes down the text calls with their font, pen and position, so the request can be
        // checked without depending on how glyphs are rasterised.
        RecordingDevice device;
        {
            // The inner block ends the painter before the recorded calls are read.
            QPainter painter(&device);
            DrawFontItem(painter, c.rect, test_palette(), fw::RibbonEntry{c.face, 0, ""},
                         state_of(false, true));
        }
        ASSERT_EQ(device.engine.texts.size(), 1u);
        const RecordingEngine::Text& t = device.engine.texts[0];
        // family() is the family asked for, so this holds whatever face the system picks for it.
        EXPECT_EQ(t.font.family().toStdString(), c.face);
        EXPECT_EQ(t.font.pointSize(), 15);
        EXPECT_EQ(t.pen, QColor(0x10, 0x10, 0x10));
        // The text is indented by 4 pixels from the left edge of the item.
        EXPECT_NEAR(t.at.x(), c.rect.x() + 4, 0.01);
        // Centred: the middle of the line (ascent above, descent below the baseline) lies
        // on the middle of the item.
        const QFontMetricsF m(t.font, &device);
        // t.at lies on the baseline. With an ascent of 14, a descent of 4 and a baseline at 17 the
        // line reaches from 3 to 21, and this gives 17 - 14 + 9 = 12.
        const double middle = t.at.y() - m.ascent() + (m.ascent() + m.descent()) / 2;
        EXPECT_NEAR(middle, c.rect.y() + c.rect.height() / 2.0, 1.0);
        const QString face = QString::fromStdString(c.face);
        if (c.elided) {
            // U+2026 is the ellipsis. Stopping here keeps the next check from cutting a letter off
            // a text that has none.
            ASSERT_TRUE(t.text.endsWith(QChar(0x2026))) << t.text.toStdString();
            // Without the ellipsis the rest must be the start of the name, so the name is
            // shortened at its end.
            EXPECT_TRUE(face.startsWith(t.text.chopped(1)));
            // The width includes the ellipsis: an item 70 wide leaves 66 pixels after the indent.
            EXPECT_LE(m.horizontalAdvance(t.text), c.rect.width() - 4);
        } else {
            EXPECT_EQ(t.text, face);
        }
    }
}

// The bounding box of the pixels that differ from `background`, and the colours found there.
struct Ink {
    QRect box;
    bool has_colour = false;
};
// With no differing pixel the box stays empty, with width 0, and has_colour stays false.
Ink ink_of(const QImage& image, QRgb background, QRgb colour) {
    Ink ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == background) continue;
            // Uniting with the empty starting rectangle gives the pixel's own, so the first hit
            // needs no special case.
            ink.box = ink.box.united(QRect(x, y, 1, 1));
            // Smoothed edges have mixed colours. They extend the box, but the text colour counts
            // as found only where a pixel has it exactly.
            if (image.pixel(x, y) == colour) ink.has_colour = true;
        }
    return ink;
}

TEST(FontItemDrawingTest, PixelsShowTheTextInTheItemsFaceAndStateColours) {
    const struct {
        const char* what;
        std::string face;
        bool selected;
        QRgb background, text;
    } cases[] = {
        {"mono", "DejaVu Sans Mono", false, qRgb(0xF4, 0xF4, 0xF4), qRgb(0x10, 0x10, 0x10)},
        {"serif selected", "DejaVu Serif", true, qRgb(0x20, 0x50, 0xB0), qRgb(0xFF, 0xFF, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The item fills the image, so a pixel left unpainted would count as ink and widen the
        // box.
        const QImage image = render(QSize(300, 26), [&](QPainter& p) {
            DrawFontItem(p, QRect(0, 0, 300, 26), test_palette(), fw::RibbonEntry{c.face, 0, ""},
                         state_of(c.selected, true));
        });
        EXPECT_EQ(image.pixel(0, 0), c.background);
        EXPECT_EQ(image.pixel(299, 25), c.background);
        const Ink ink = ink_of(image, c.background, c.text);
        EXPECT_TRUE(ink.has_colour);
        // The drawn text is as wide as the face name set in that face at 15 points on this
        // device, starting at the 4-pixel indent.
        QFont font(QString::fromStdString(c.face));
        font.setPointSize(15);
        // Measured for the same image, so that 15 points mean the same number of pixels as in the
        // drawing. The tight rectangle covers the ink and not the advance width, as the box does.
        const QRectF tight =
            QFontMetricsF(font, &image).tightBoundingRect(QString::fromStdString(c.face));
        EXPECT_NEAR(ink.box.width(), tight.width(), 2.0);
        // tight.left() is the gap or overhang before the first letter, which shifts the ink away
        // from the indent. The tolerance takes up smoothing and whole-pixel placement.
        EXPECT_NEAR(ink.box.left(), 4 + tight.left(), 1.5);
    }
    // Two faces give text of different widths: each is drawn in its own.
    const auto width_of = [](const std::string& face) {
        const QImage image = render(QSize(300, 26), [&](QPainter& p) {
            DrawFontItem(p, QRect(0, 0, 300, 26), test_palette(), fw::RibbonEntry{face, 0, ""},
                         state_of(false, true));
        });
        // Just the box is used. 0 has no alpha and so equals no pixel of the image.
        return ink_of(image, qRgb(0xF4, 0xF4, 0xF4), 0).box.width();
    };
    EXPECT_GT(std::abs(width_of("DejaVu Sans Mono") - width_of("DejaVu Serif")), 5);
}

TEST(FontItemDrawingTest, GroupLabelsAreDrawnAsLabelsNotInAFaceOfTheirOwn) {
    RecordingDevice device;
    {
        QPainter painter(&device);
        // A label keeps the painter's font and merely turns it bold. The 9 points set here differ
        // from the 15 of a font item, so the two ways of drawing can be told apart.
        painter.setFont(QFont("DejaVu Sans", 9));
        DrawFontItem(painter, QRect(0, 0, 290, 26), test_palette(),
                     fw::RibbonEntry{kAllFontsLabel, kGalleryLabel, ""}, state_of(false, true));
    }
    ASSERT_EQ(device.engine.texts.size(), 1u);
    EXPECT_EQ(device.engine.texts[0].text, QString(kAllFontsLabel));
    EXPECT_EQ(device.engine.texts[0].font.pointSize(), 9);
    EXPECT_TRUE(device.engine.texts[0].font.bold());
    // Labels start one pixel further left than the font names.
    EXPECT_NEAR(device.engine.texts[0].at.x(), 3, 0.01);
}

TEST(ItemColoursTest, EachStateHasItsBackgroundAndText) {
    const QPalette p = test_palette();
    // Disabled goes before selected, and selected before checked. In the checked case the step is
    // cut and not the result: for red 212 x 0.3 = 63.6 becomes 63 and 244 - 63 = 181 = 0xB5, where
    // cutting 180.4 would give 180.
    const struct {
        const char* what;
        fw::RibbonItemState state;
        QColor background, text;
    } cases[] = {
        {"normal", state_of(false, true), QColor(0xF4, 0xF4, 0xF4), QColor(0x10, 0x10, 0x10)},
        {"selected", state_of(true, true), QColor(0x20, 0x50, 0xB0), QColor(0xFF, 0xFF, 0xFF)},
        {"disabled", state_of(true, false), QColor(0xF4, 0xF4, 0xF4), QColor(0x90, 0x90, 0x90)},
        // 30 % of the way from the base to the highlight colour: 244 - 212 x 0.3, 244 - 164 x
        // 0.3, 244 - 68 x 0.3, each cut to an integer.
        {"checked", state_of(false, true, true), QColor(0xB5, 0xC3, 0xE0),
         QColor(0x10, 0x10, 0x10)},
        {"checked and selected", state_of(true, true, true), QColor(0x20, 0x50, 0xB0),
         QColor(0xFF, 0xFF, 0xFF)},
    };
    for (const auto& c : cases) {
        const fw::RibbonItemColours colours = fw::ItemColours(p, c.state);
        EXPECT_EQ(colours.background, c.background) << c.what;
        EXPECT_EQ(colours.text, c.text) << c.what;
    }
}

// ---- The ribbon's gallery control --------------------------------------------------------

TEST(RibbonGalleryTest, ShowsDrawsAndChoosesItsEntries) {
    fw::RibbonModel model = fw::RibbonModel::Parse(
        "tab 1 \"T\"\n"
        "group 2 \"G\"\n"
        "  gallery 639 \"\" width=240 height=65\n");
    fw::RibbonControl* gallery = model.FindGroupControl(2, 639);
    ASSERT_NE(gallery, nullptr);
    // The size is taken before the entry is added, so the data runs 0, 1, 2, 3 and equals the
    // position in the list.
    for (const char* name : {"One", "Two", "Three", "Four"})
        gallery->Add(name, gallery->entries.size());
    gallery->entries[1].tip = "the second";
    // Makes "Three" the entry that the painter should be told is checked.
    gallery->current = 2;

    // The bar works on this model and does not keep a copy: the clicks below change
    // gallery->current. The model is declared first and so outlives the bar.
    fw::RibbonBar bar(model);
    std::vector<std::pair<std::string, bool>> drawn;  // entry, checked
    // The size given here is also the grid cell of the list. The callback holds a reference to
    // `drawn`, which therefore has to be declared before the bar.
    bar.SetItemPainter(639, QSize(72, 60),
                       [&drawn](QPainter& p, const QRect& rect, const QPalette&,
                                const fw::RibbonEntry& entry, const fw::RibbonItemState& state) {
                           drawn.emplace_back(entry.text, state.checked);
                           // One plain colour, so that a single pixel shows whether the item
                           // painter was used.
                           p.fillRect(rect, Qt::green);
                       });
    bar.ShowSelectors();
    // The same entries appear in two lists, one in the ribbon and one in the drop-down.
    QListWidget* items = bar.GalleryItems(639);
    QListWidget* popup_items = bar.GalleryPopupItems(639);
    ASSERT_NE(items, nullptr);
    ASSERT_NE(popup_items, nullptr);
    // An id that the model does not have gives null.
    EXPECT_EQ(bar.GalleryItems(640), nullptr);
    EXPECT_EQ(items->count(), 4);
    EXPECT_EQ(popup_items->count(), 4);
    EXPECT_EQ(items->item(1)->toolTip(), "the second");
    EXPECT_EQ(items->gridSize(), QSize(72, 60));
    // The control is 240 x 65 with its drop-down button.
    EXPECT_EQ(items->height(), 65);
    // The remaining 14 pixels of the width belong to the drop-down button.
    EXPECT_EQ(items->width() + 14, 240);

    bar.resize(600, 200);
    bar.show();
    // Lets the window be shown and laid out, so that item rectangles are valid and the first
    // painting is over.
    QApplication::processEvents();
    // Drops what was recorded while showing, so the checks see the repaint that follows.
    drawn.clear();
    // repaint() paints before it returns, unlike update(), so `drawn` is filled on the next line.
    items->viewport()->repaint();
    ASSERT_FALSE(drawn.empty());
    // The number of items is not checked, because a list paints those in view.
    for (const auto& [text, checked] : drawn) EXPECT_EQ(checked, text == "Three") << text;
    // The first item is drawn in its cell.
    const QImage image = items->viewport()->grab().toImage();
    const QRect cell = items->visualItemRect(items->item(0));
    EXPECT_EQ(cell.size(), QSize(72, 60));
    EXPECT_EQ(image.pixel(cell.center()), qRgb(0, 255, 0));

    // Choosing an item in the ribbon or in the drop-down makes it current and reports it.
    QSignalSpy chosen(&bar, &fw::RibbonBar::SelectorChosen);
    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the list itself.
    QTest::mouseClick(items->viewport(), Qt::LeftButton, {},
                      items->visualItemRect(items->item(1)).center());
    ASSERT_EQ(chosen.count(), 1);
    // The signal carries the id of the gallery first and the chosen entry second.
    EXPECT_EQ(chosen[0][0].toInt(), 639);
    EXPECT_EQ(chosen[0][1].toInt(), 1);
    EXPECT_EQ(gallery->current, 1);
    // popup() returns at once, where exec() would wait for the menu to close. The events are then
    // handled so that the list is laid out before the click.
    bar.GalleryPopup(639)->popup(QPoint(0, 0));
    QApplication::processEvents();
    QTest::mouseClick(popup_items->viewport(), Qt::LeftButton, {},
                      popup_items->visualItemRect(popup_items->item(3)).center());
    // Exactly one more signal: bringing the other list into line with the choice must not report a
    // choice of its own.
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen[1][1].toInt(), 3);
    EXPECT_EQ(gallery->current, 3);
    // Choosing an entry also closes the drop-down.
    EXPECT_FALSE(bar.GalleryPopup(639)->isVisible());
}

}  // namespace
}  // namespace jov
