/*
 * Prints plain text on a paged device and runs the dialogs that supply a printer. print_text
 * measures screen and printer, scales the display font and the margins from those measurements,
 * then draws line by line and page by page. The dialog functions create a high-resolution QPrinter
 * and pass it, with the caller's page callback, to a replaceable runner. The default runner calls
 * that callback after the user accepts, or whenever the preview asks for painting.
 */
#include "framework/text_print.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>
#include <cmath>
#include <string>

#include "core/errors.h"
#include "core/util.h"
#include "framework/text.h"
#include "framework/text_window.h"

namespace jov::fw {

std::array<int, kRenderingFlagCount> rendering_flags{};

namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

// Gives 0 for a device without pixels; text_print_layout and printer_font treat 0 as an unknown
// scale.
double mm_per_pixel(int millimetres, int pixels) {
    return pixels > 0 ? static_cast<double>(millimetres) / static_cast<double>(pixels) : 0.0;
}

}  // namespace

// Returns 0 on success. The printer's fields are filled only once the screen has given a usable
// physical size.
int get_device_metrics(DeviceMetrics& m, const QPaintDevice* printer) {
    if (printer == nullptr) return kPrintNoPrinter;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return kPrintNoResources;
    const QSizeF size = screen->physicalSize();
    const QSize pixels = screen->size();
    m.display_mm_x = pixels.width() > 0 ? size.width() / pixels.width() : 0.0;
    m.display_mm_y = pixels.height() > 0 ? size.height() / pixels.height() : 0.0;
    if (m.display_mm_x <= 0 || m.display_mm_y <= 0) return kPrintNoResources;
    // A zero scale here is not an error: margins then become 0 and the font keeps its display
    // pixel size.
    m.printer_mm_x = mm_per_pixel(printer->widthMM(), printer->width());
    m.printer_mm_y = mm_per_pixel(printer->heightMM(), printer->height());
    m.resolution_x = printer->logicalDpiX();
    m.resolution_y = printer->logicalDpiY();
    return 0;
}

// Clears the printing flag before raising, so a failed job does not stay marked as running. The
// cases have no break and rely on raise_error_text not returning; kPrintNoAccess and unlisted
// codes reach the default.
void raise_print_error(int code) {
    rendering_flags[kPrintingFlag] = 0;
    switch (code) {
    case kPrintNoDefaultPrinter:
        raise_error_text("No default printer");
    case kPrintNoSetup:
        raise_error_text("Cannot execute printer setup");
    case kPrintNoResources:
        raise_error_text("Insufficient resources");
    default:
        raise_error_text("Cannot access the printer");
    }
}

// At 600 dpi a pixel comes to about 0.12 point. The result is approximate, since the device
// reports whole millimetres.
double device_points_per_pixel(const QPaintDevice& device, bool horizontal) {
    const double mm = horizontal ? mm_per_pixel(device.widthMM(), device.width())
                                 : mm_per_pixel(device.heightMM(), device.height());
    return mm * kPointsPerMillimetre;
}

// Right and bottom are page positions, not widths. With 0.75 inch margins at 600 dpi on a page
// 6600 pixels high, top is 450 and bottom 6150; a line height of 100 then gives 57 lines.
TextPrintLayout text_print_layout(const DeviceMetrics& m, const PrintMargins& margins,
                                  int page_width, int page_height, int line_height) {
    TextPrintLayout l;
    // Truncated, but not below a whole pixel that the arithmetic misses by a rounding error
    // (0.75 inch at 600 dpi is 450 pixels, not 449.99999).
    constexpr double kRoundingSlack = 1e-9;
    const auto pixels = [](double inches, double mm_per_px) {
        return mm_per_px > 0
                   ? static_cast<int>(inches * kMillimetresPerInch / mm_per_px + kRoundingSlack)
                   : 0;
    };
    l.left = pixels(margins[0], m.printer_mm_x);
    l.top = pixels(margins[1], m.printer_mm_y);
    l.right = page_width - pixels(margins[2], m.printer_mm_x);
    l.bottom = page_height - pixels(margins[3], m.printer_mm_y);
    l.line_height = line_height > 0 ? line_height : 1;
    // Margins that meet or overlap give 0 lines rather than a negative count.
    l.lines_per_page = std::max(0, (l.bottom - l.top) / l.line_height);
    return l;
}

// Keeps the text's physical size: 16 pixels on a screen of 0.25 mm per pixel become 80 on a
// printer of 0.05 mm per pixel. A font set in points has no pixel size, so its ascent stands in.
QFont printer_font(const QFont& display_font, const DeviceMetrics& m) {
    QFont font = display_font;
    const int display_pixels =
        display_font.pixelSize() > 0 ? display_font.pixelSize() : QFontMetrics(display_font).ascent();
    const double scale = m.printer_mm_y > 0 ? m.display_mm_y / m.printer_mm_y : 1.0;
    font.setPixelSize(std::max(1, round_to_int(display_pixels * scale)));
    return font;
}

int print_text(QPagedPaintDevice* printer, std::string_view text, const QFont& display_font,
               const PrintMargins& margins, int tab_size) {
    DeviceMetrics metrics;
    const int status = get_device_metrics(metrics, printer);
    // Having no printer quietly prints 0 pages; other failures raise.
    if (status == kPrintNoPrinter) return 0;
    if (status != 0) raise_print_error(status);

    QPainter painter;
    if (!painter.begin(printer)) raise_print_error(kPrintNoAccess);
    const QFont font = printer_font(display_font, metrics);
    painter.setFont(font);
    // Measured against the printer, so that line heights are in its pixels.
    const QFontMetrics fm(font, printer);
    const TextPrintLayout layout =
        text_print_layout(metrics, margins, printer->width(), printer->height(),
                          fm.leading() + fm.height() + 1);
    // Lines are not wrapped; whatever runs past the right margin is cut off here.
    painter.setClipRect(QRect(layout.left, layout.top, layout.right - layout.left,
                              layout.bottom - layout.top));

    TextLineReader reader(text.data(), static_cast<std::uint32_t>(text.size()), tab_size);
    std::string line;
    int pages = 0;
    bool ended = false;
    while (!ended) {
        // Counted before reading, so even an empty text gives one page.
        ++pages;
        int y = layout.top;
        // At least one line is read per page. With a count of 0 the reader would never advance and
        // the loop would keep adding pages.
        for (int n = 0; n < std::max(1, layout.lines_per_page); ++n) {
            if (reader.GetLine(line) < 0) {
                ended = true;
                break;
            }
            // drawText positions the baseline, hence the ascent added to the line's top.
            painter.drawText(layout.left, y + fm.ascent(), to_qstring(line));
            y += layout.line_height;
        }
        // Without this check, a text that exactly fills its last page would be followed by a blank
        // one.
        if (!ended && reader.remaining == 0) ended = true;
        if (!ended && !printer->newPage()) {
            painter.end();
            raise_print_error(kPrintNoAccess);
        }
    }
    painter.end();
    return pages;
}

namespace {

// Whether the print dialog being run offers the selection choice.
bool offer_selection = false;

// A preview may call the callback several times, as it repaints for new settings, and returns true
// however it is closed. Printing calls it once, after acceptance, and returns false on cancel.
bool run_qt_print_dialog(QPrinter& printer, bool preview, const PagePrinter& pages,
                         QWidget* parent) {
    if (preview) {
        QPrintPreviewDialog dialog(&printer, parent);
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                         [&pages](QPrinter* shown) { pages(*shown); });
        dialog.exec();
        return true;
    }
    QPrintDialog dialog(&printer, parent);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, offer_selection);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    // The PDF printer stays on offer: here it is the dialog's file output, and without it a
    // machine with no printer installed could print nothing at all.
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    if (dialog.exec() != QDialog::Accepted) return false;
    pages(printer);
    return true;
}

// Returns a reference, so set_print_dialog_runner can replace the runner in place.
PrintDialogRunner& print_dialog_runner() {
    static PrintDialogRunner runner = run_qt_print_dialog;
    return runner;
}

}  // namespace

// Hands back the previous runner so that a caller can restore it later; an empty one reinstates
// the Qt dialogs.
PrintDialogRunner set_print_dialog_runner(PrintDialogRunner runner) {
    PrintDialogRunner before = print_dialog_runner();
    print_dialog_runner() = runner ? std::move(runner) : PrintDialogRunner(run_qt_print_dialog);
    return before;
}

bool run_print_dialog(bool preview, const PagePrinter& pages, QWidget* parent) {
    QPrinter printer(QPrinter::HighResolution);
    return print_dialog_runner()(printer, preview, pages, parent);
}

bool run_print_dialog_with_selection(bool preview, bool preselect, const PagePrinter& pages,
                                     QWidget* parent) {
    QPrinter printer(QPrinter::HighResolution);
    // The range is set before the dialog opens, so it starts on that choice.
    printer.setPrintRange(preselect ? QPrinter::Selection : QPrinter::AllPages);
    // The flag holds only while the runner is working. Clearing it in the destructor also covers
    // an exception from the page callback; otherwise later plain print dialogs would offer a
    // selection too.
    struct Offer {
        Offer() { offer_selection = true; }
        ~Offer() { offer_selection = false; }
    } offer;
    return print_dialog_runner()(printer, preview, pages, parent);
}

}  // namespace jov::fw
