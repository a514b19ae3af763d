// Fonts (the stored record, rescaling, the font dialog) and text printing (page layout,
// device measures, print errors, a printed PDF), against values worked out by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QImage>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "core/command_ids.h"
#include "framework/fonts.h"
#include "framework/text_print.h"
#include "framework/text_window_view.h"
#include "tests/support/test_host.h"

namespace jov::fw {
namespace {

// Checks that a font keeps its values from a LogFont into the byte record and back, is rescaled
// against a default font, becomes a QFont and passes through the font dialog; then that text is
// laid out, measured and printed. The font tests start from font_of, whose callers vary just the
// height and the face. The print tests go from layout and device arithmetic, which need no
// printer, to PDFs written through QPrinter and counted again by pdf_pages. text_font,
// active_text_window and rendering_flags are globals that outlive a test, so the tests that set
// them put them back or clear them.
LogFont font_of(std::int32_t height, const char* face = "Courier") {
    LogFont f{};
    f.height = height;
    f.width = 7;
    f.escapement = -900;
    f.orientation = 450;
    f.weight = 700;
    f.italic = 1;
    f.strike_out = 1;
    f.char_set = 0xA1;
    f.quality = 2;
    f.pitch_and_family = 0x31;
    // Copies at most size - 1 bytes; the last byte stays 0 from the value initialisation above, so
    // a long face is still ended.
    std::strncpy(f.face_name, face, sizeof f.face_name - 1);
    return f;
}

// The record holds the height in bytes 0 and 1, four more 16-bit values in bytes 2 to 9, eight
// single bytes from 10 and the face from 18, with the low byte of each 16-bit value first. A
// height beyond 16 bits wraps: 70000 is 0x11170, of which 0x1170 = 4464 is kept, stored as 0x70,
// 0x11.
TEST(FontRecord, FieldsTakeTheirBytesAndHeightsKeepTheirLow16Bits) {
    struct Case {
        std::int32_t height;
        std::int32_t read_back;  // the low 16 bits, read as a signed value
        std::uint8_t low, high;  // the stored bytes
    };
    const Case cases[] = {
        {-12, -12, 0xF4, 0xFF},     {70000, 4464, 0x70, 0x11}, {-70000, -4464, 0x90, 0xEE},
        {32768, -32768, 0x00, 0x80}, {-1, -1, 0xFF, 0xFF},     {0, 0, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const LogFont font = font_of(c.height, "Arial");
        const FontRecord record = font_record_from_log_font(font);
        EXPECT_EQ(record[0], c.low);
        EXPECT_EQ(record[1], c.high);
        // width 7, escapement -900 (0xFC7C), orientation 450 (0x01C2), weight 700 (0x02BC)
        const std::uint8_t fields[] = {0x07, 0x00, 0x7C, 0xFC, 0xC2, 0x01, 0xBC, 0x02};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(record[2 + i], fields[i]) << i;
        // Italic and strike-out are the two ones and 0xA1 is the character set; the zeros are
        // fields that font_of leaves unset.
        const std::uint8_t bytes[] = {1, 0, 1, 0xA1, 0, 0, 2, 0x31};
        for (int i = 0; i < 8; ++i) EXPECT_EQ(record[10 + i], bytes[i]) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()) + 18), "Arial");
        const LogFont back = font_record_to_log_font(record);
        EXPECT_EQ(back.height, c.read_back);
        EXPECT_EQ(back.width, 7);
        EXPECT_EQ(back.escapement, -900);
        EXPECT_EQ(back.orientation, 450);
        EXPECT_EQ(back.weight, 700);
        EXPECT_EQ(back.char_set, 0xA1);
        EXPECT_STREQ(back.face_name, "Arial");
    }
    // A face of 32 characters and more is cut so that it stays ended.
    LogFont wide = font_of(-12);
    // Fills the whole array and leaves no ending 0, so the conversion must bound its read by the
    // array size. 31 characters come back because the last byte is needed for the end.
    std::memset(wide.face_name, 'x', sizeof wide.face_name);
    const LogFont back = font_record_to_log_font(font_record_from_log_font(wide));
    EXPECT_EQ(std::string(back.face_name), std::string(31, 'x'));
}

TEST(FontScaling, StoredFontsAreRescaledAgainstTheDefaultFont) {
    const LogFont def = font_of(-16, "Sans");
    struct Case {
        std::int32_t height;
        int dpi;
        double factor;
        std::int32_t result;
    };
    // At 96 dpi the default's height stands for 16 x 254 / 96 = 42.333.
    const Case cases[] = {
        {-20, 96, 20.0 / (16.0 * 254 / 96), -20},         // 0.4724: -16 x 0.4724 x 2.6458
        {20, 96, 0.85 * 20.0 / (16.0 * 254 / 96), -17},   // cell height: 0.4016 -> -17.0
        {-43, 96, 1.0, -42},                              // 1.0157 snaps to 1
        {-41, 96, 1.0, -42},                              // 0.9685 snaps to 1
        {-48, 96, 48.0 / (16.0 * 254 / 96), -48},         // 1.1339 stays
        {-40, 120, 40.0 / (16.0 * 254 / 120), -40},       // 1.1811 at 120 dpi
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.height << " at " << c.dpi);
        LogFont font = font_of(c.height, "Old");
        double factor = 0;
        EXPECT_EQ(scale_font_to_default(font, def, c.dpi, factor), c.result);
        EXPECT_NEAR(factor, c.factor, 1e-12);
        EXPECT_EQ(font.height, c.result);
        // The font is changed in place: it takes the default's face along with the rescaled
        // height, so "Old" is gone.
        EXPECT_STREQ(font.face_name, "Sans");
    }
}

TEST(Fonts, QtFontsFollowTheLogFont) {
    LogFont f = font_of(-15, "Monospace");
    // font_of sets strike-out, so it is cleared here to let the check below tell a copied flag
    // from one that is forced on.
    f.strike_out = 0;
    const QFont font = make_font(f);
    // A negative height is the character height without its sign, which is what a QFont pixel size
    // means; log_font_of puts the minus sign back.
    EXPECT_EQ(font.pixelSize(), 15);
    EXPECT_TRUE(font.italic());
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_FALSE(font.strikeOut());
    const LogFont back = log_font_of(font);
    EXPECT_EQ(back.height, -15);
    EXPECT_EQ(back.weight, 700);
    EXPECT_EQ(back.italic, 1);
    EXPECT_STREQ(back.face_name, "Monospace");
    // A cell height holds more than the characters.
    EXPECT_LE(make_font(font_of(30)).pixelSize(), 30);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const int one = text_extent(fixed, "m").width();
    EXPECT_GT(one, 0);
    // Advances may be fractional: ten characters are ten times one within a pixel each.
    EXPECT_NEAR(text_extent(fixed, "mmmmmmmmmm").width(), 10 * one, 10);
    EXPECT_NEAR(text_extent(fixed, "mmmmmmmmmm").width(),
                2 * text_extent(fixed, "mmmmm").width(), 2);
    EXPECT_EQ(text_extent(fixed, "").width(), 0);
    EXPECT_GT(text_extent(fixed, "x").height(), 0);
}

TEST(Fonts, TheFontDialogAppliesAndMayChangeOnlyTheFace) {
    for (bool face_only : {false, true}) {
        SCOPED_TRACE(face_only);
        LogFont font = font_of(-13, "Serif");
        font.strike_out = 0;
        std::vector<LogFont> applied;
        // choose_font blocks in the dialog's own event loop, so the clicks must be queued before
        // the call. The zero timer fires inside that loop, when the dialog is already the active
        // modal widget.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            QFont other(QStringLiteral("Monospace"));
            other.setPixelSize(21);
            dialog->setCurrentFont(other);
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            QPushButton* apply = buttons->button(QDialogButtonBox::Apply);
            ASSERT_NE(apply, nullptr);
            // Apply hands the current choice to the callback and leaves the dialog open; accept
            // then closes it and lets choose_font return true.
            apply->click();
            dialog->accept();
        });
        ASSERT_TRUE(choose_font(font, face_only, [&](const LogFont& f) { applied.push_back(f); }));
        // One entry shows that Apply called the callback and that accepting did not call it again;
        // the accepted choice comes back through font instead.
        ASSERT_EQ(applied.size(), 1u);
        const std::string face = QFont(QStringLiteral("Monospace")).family().toStdString();
        EXPECT_EQ(std::string(font.face_name), std::string(applied[0].face_name));
        if (face_only) {
            // Height, weight and style stay as they were.
            EXPECT_EQ(font.height, -13);
            EXPECT_EQ(font.weight, 700);
            EXPECT_EQ(font.italic, 1);
        } else {
            // The dialog was given a 21 pixel font, so without the face-only limit the size must
            // move away from 13.
            EXPECT_NE(font.height, -13);
        }
        EXPECT_EQ(applied[0].height, font.height);
    }
    // Cancel changes nothing.
    LogFont font = font_of(-13, "Serif");
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    // The empty callback is enough here because the dialog is rejected without a click on Apply.
    EXPECT_FALSE(choose_font(font, false, nullptr));
    EXPECT_EQ(font.height, -13);
    EXPECT_STREQ(font.face_name, "Serif");
}

// Margins are inches in the order left, top, right, bottom, turned into pixels through the
// millimetres per pixel: 0.5 x 25.4 / (25.4 / 600) = 300. The right edge is measured from the left
// of the page, so 5100 - 300 = 4800. Lines per page is a whole quotient: in the last case top and
// bottom meet at 3300, which leaves 0 lines.
TEST(TextPrinting, MarginsAndLinesOfAPage) {
    // A 600-dpi printer: 25.4 / 600 millimetres per pixel; a letter page of 5100 x 6600.
    DeviceMetrics m;
    m.printer_mm_x = m.printer_mm_y = 25.4 / 600;
    struct Case {
        PrintMargins margins;
        int line_height;
        TextPrintLayout want;
    };
    const Case cases[] = {
        {{0.5, 0.5, 0.5, 0.5}, 50, {300, 300, 4800, kCommandImportRiskProfiles, 50, 120}},
        {{1, 0.75, 1, 0.75}, 70, {600, 450, 4500, kCommandHighlightItem, 70, 81}},   // 5700 / 70 = 81.4
        {{0.3333, 0, 0, 0}, 100, {199, 0, 5100, 6600, 100, 66}},    // 199.98 truncated
        {{5.5, 5.5, 5.5, 5.5}, 50, {3300, 3300, 1800, 3300, 50, 0}},  // nothing fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.margins[0]);
        const TextPrintLayout l = text_print_layout(m, c.margins, 5100, 6600, c.line_height);
        EXPECT_EQ(l.left, c.want.left);
        EXPECT_EQ(l.top, c.want.top);
        EXPECT_EQ(l.right, c.want.right);
        EXPECT_EQ(l.bottom, c.want.bottom);
        EXPECT_EQ(l.lines_per_page, c.want.lines_per_page);
    }
}

TEST(TextPrinting, DeviceMeasures) {
    // 2480 pixels on 210 mm: 210 / 2480 x 72 / 25.4 = 0.2400 points per pixel (the image
    // reports whole millimetres).
    QImage page(2480, 100, QImage::Format_Mono);
    page.setDotsPerMeterX(11810);  // 2480 / 0.210
    page.setDotsPerMeterY(11810);
    EXPECT_NEAR(device_points_per_pixel(page, true), 0.240, 0.002);
    // 100 pixels at 11810 per metre: 8.47 mm, a whole 8 as the device reports it.
    EXPECT_NEAR(device_points_per_pixel(page, false), 8.0 / 100 * 72 / 25.4, 1e-12);

    DeviceMetrics m;
    // Without a device the call reports kPrintNoPrinter; 0 means that the metrics were filled in.
    EXPECT_EQ(get_device_metrics(m, nullptr), kPrintNoPrinter);
    ASSERT_EQ(get_device_metrics(m, &page), 0);
    EXPECT_GT(m.display_mm_x, 0.0);
    EXPECT_GT(m.display_mm_y, 0.0);
    EXPECT_NEAR(m.printer_mm_x, 210.0 / 2480, 1e-12);

    // The printer font: display pixels times display over printer millimetres per pixel.
    m.display_mm_y = 0.25;
    // Both millimetre values are set by hand so that the result does not depend on the screen of
    // the machine. The printed text keeps its physical size: 12 display pixels are 3 mm, which is
    // 70.87 printer pixels, rounded to 71.
    m.printer_mm_y = 25.4 / 600;
    QFont display;
    display.setPixelSize(12);
    EXPECT_EQ(printer_font(display, m).pixelSize(), 71);  // 12 x 0.25 / 0.04233 = 70.87
}

TEST(TextPrinting, PrintErrorsClearThePrintingFlagAndTellTheirText) {
    const std::pair<int, const char*> cases[] = {
        {2, "No default printer"},
        {3, "Cannot execute printer setup"},
        {4, "Insufficient resources"},
        {5, "Cannot access the printer"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        std::vector<std::string> boxes;
        // The host is not passed to raise_print_error, yet it receives the message box, so it has
        // to exist and have its box set before the call.
        fixture::TestHost host;
        host.box = [&](const std::string& t, unsigned) {
            boxes.push_back(t);
            return 1;
        };
        // All flags start at 1 so that the test sees exactly which one is cleared: index 4, with
        // the others untouched.
        rendering_flags = {1, 1, 1, 1, 1, 1};
        bool thrown = false;
        try {
            raise_print_error(code);
        } catch (const JovError&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        const std::array<int, kRenderingFlagCount> want{1, 1, 1, 1, 0, 1};
        EXPECT_EQ(rendering_flags, want);
        ASSERT_EQ(boxes.size(), 1u);
        // Looks for the text inside the box rather than for equality, so the message may carry
        // more words around it.
        EXPECT_NE(boxes[0].find(text), std::string::npos) << boxes[0];
    }
    // The flags are global; clearing them keeps the ones set here from reaching later tests.
    rendering_flags = {};
}

// Counts the page objects by searching the raw bytes. This relies on the page dictionaries being
// written uncompressed and with one space between the two names. A file that cannot be opened
// reads as empty and gives 0.
int pdf_pages(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    int pages = 0;
    for (std::size_t at = bytes.find("/Type /Page"); at != std::string::npos;
         at = bytes.find("/Type /Page", at + 1)) {
        // "/Type /Pages" is the node that groups the pages and also starts with the searched text,
        // so it is left out of the count.
        if (bytes.compare(at, 12, "/Type /Pages") != 0) ++pages;
    }
    return pages;
}

TEST(TextPrinting, ATextIsPrintedPageByPageIntoAPdf) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("jov-print-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    const PrintMargins margins{0.5, 0.5, 0.5, 0.5};
    for (int lines : {1, 40, 250}) {
        SCOPED_TRACE(lines);
        std::string text;
        for (int i = 0; i < lines; ++i) text += "line\t" + std::to_string(i) + "\r\n";
        const std::string path = (folder / ("out" + std::to_string(lines) + ".pdf")).string();
        int printed = 0;
        int per_page = 0;
        {
            // The printer lives only in this block, so the PDF is finished and closed before
            // pdf_pages reads it.
            QPrinter writer(QPrinter::HighResolution);
            writer.setOutputFormat(QPrinter::PdfFormat);
            writer.setOutputFileName(QString::fromStdString(path));
            writer.setResolution(600);
            // Lines per page worked out apart: the page less two half-inch margins (300
            // pixels each at 600 dpi) over the printer line height.
            DeviceMetrics m;
            ASSERT_EQ(get_device_metrics(m, &writer), 0);
            // The metrics are taken against the writer, not the screen, because the line height
            // must be in printer pixels to divide the page height.
            const QFontMetrics fm(printer_font(font, m), &writer);
            per_page = (writer.height() - 300 - 300) / (fm.leading() + fm.height() + 1);
            ASSERT_GT(per_page, 0);
            printed = print_text(&writer, text, font, margins, 8);
        }
        // Rounds up so that a partly filled last page counts: with 60 lines a page, 250 lines
        // would give (250 + 59) / 60 = 5.
        const int want = (lines + per_page - 1) / per_page;
        EXPECT_EQ(printed, want) << per_page << " lines a page";
        EXPECT_EQ(pdf_pages(path), want);
    }
    // A null printer prints nothing and returns 0 pages.
    EXPECT_EQ(print_text(nullptr, "text", font, margins, 8), 0);
    std::filesystem::remove_all(folder);
}

TEST(TextPrinting, TheActiveTextWindowFollowsTheTextFontAndPrintsItsText) {
    TextWindowView view;
    view.resize(300, 200);
    std::string text;
    for (int i = 0; i < 30; ++i) text += "row " + std::to_string(i) + "\n";
    view.AppendText(text);
    // The text font is the program's own setting: the windows of later tests read it.
    struct Restore {
        // Copied when restore is created, which must come before text_font is changed below; the
        // destructor puts it back on every way out of the test.
        LogFont saved = text_font;
        ~Restore() { text_font = saved; }
    } restore;
    text_font = LogFont{};
    text_font.height = -19;
    std::strcpy(text_font.face_name, "Monospace");
    // Only the active window follows.
    reset_text_window_font();
    // No window is active yet, so the reset must leave this view's font alone.
    EXPECT_NE(view.TextFont().pixelSize(), 19);
    active_text_window = &view;
    reset_text_window_font();
    EXPECT_EQ(view.TextFont().pixelSize(), 19);
    const QFontMetrics fm(view.TextFont());
    // Some fonts report a negative leading; it counts as 0 so that lines do not move into each
    // other.
    EXPECT_EQ(view.LineHeight(), fm.height() + std::max(0, fm.leading()));
    // The view is a local object, so the global pointer must not keep pointing at it after the
    // test.
    active_text_window = nullptr;

    const std::string path = (std::filesystem::temp_directory_path() /
                              ("jov-print-view-" + std::to_string(::getpid()) + ".pdf"))
                                 .string();
    int pages = 0;
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(path));
        // Print takes the view's own text; its 30 short rows fit on one page, and both the
        // returned count and the file must say so.
        pages = view.Print(&printer, {0.5, 0.5, 0.5, 0.5});
    }
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(pdf_pages(path), 1);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace jov::fw
