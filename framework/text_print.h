// Printing a text window's text page by page, the printer's and the display's measures, and
// the printer error texts.
#pragma once

#include <QFont>
#include <array>
#include <functional>
#include <string_view>

class QPagedPaintDevice;
class QPaintDevice;
class QPrinter;
class QWidget;

namespace jov::fw {

// The rendering-state flags the renderers and the printing code set while they print or draw
// into a metafile; the fifth is cleared when printing fails.
inline constexpr int kRenderingFlagCount = 6;
inline constexpr int kPrintingFlag = 4;
extern std::array<int, kRenderingFlagCount> rendering_flags;

// Printer error codes and their texts.
inline constexpr int kPrintNoPrinter = 1;  // nothing to print on: the print stops quietly
inline constexpr int kPrintNoDefaultPrinter = 2;
inline constexpr int kPrintNoSetup = 3;
inline constexpr int kPrintNoResources = 4;
inline constexpr int kPrintNoAccess = 5;

// Millimetres per pixel of the display and of the printer, and the printer's resolution.
struct DeviceMetrics {
    double display_mm_x = 0;
    double display_mm_y = 0;
    double printer_mm_x = 0;
    double printer_mm_y = 0;
    int resolution_x = 0;
    int resolution_y = 0;
};

// Fills `metrics` for `printer`: 0; kPrintNoPrinter without a printer; kPrintNoResources
// when the display cannot be measured.
int get_device_metrics(DeviceMetrics& metrics, const QPaintDevice* printer);
// Clears the printing flag and raises the message of `code`: 2 "No default printer", 3 "Cannot
// execute printer setup", 4 "Insufficient resources", 5 "Cannot access the printer".
[[noreturn]] void raise_print_error(int code);
// Printer's points per pixel of `device` (72 / 25.4 points per millimetre).
double device_points_per_pixel(const QPaintDevice& device, bool horizontal);

// Page margins in inches: left, top, right, bottom.
using PrintMargins = std::array<double, 4>;

// Where the lines of a printed page go, in printer pixels.
struct TextPrintLayout {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int line_height = 1;
    int lines_per_page = 0;
};
// The printable area of a page `page_width` x `page_height` printer pixels inside the margins,
// and how many lines of `line_height` fit in it. Each margin in pixels is inches x 25.4 over
// the printer's millimetres per pixel, truncated.
TextPrintLayout text_print_layout(const DeviceMetrics& metrics, const PrintMargins& margins,
                                  int page_width, int page_height, int line_height);

// The display font scaled to the printer: heights in pixels times the display's millimetres
// per pixel over the printer's, rounded half away from zero.
QFont printer_font(const QFont& display_font, const DeviceMetrics& metrics);

// Prints `text` (lines ended by "\n", tabs expanded to `tab_size`, a Ctrl-Z ends it) in
// `display_font` scaled to the printer, inside `margins`. Returns the number of pages printed
// (0 when there is no printer); a failed page start ends the printing with the print error
// "Cannot access the printer".
int print_text(QPagedPaintDevice* printer, std::string_view text, const QFont& display_font,
               const PrintMargins& margins, int tab_size);

// Draws the pages of a print or preview on the printer it is given.
using PagePrinter = std::function<void(QPrinter& printer)>;
// How the user is asked: the print dialog (`preview` false: on OK the pages are printed) or
// the print preview window over `printer`; false when the print dialog was cancelled.
using PrintDialogRunner =
    std::function<bool(QPrinter& printer, bool preview, const PagePrinter& pages, QWidget* parent)>;
// Replaces the runner (tests); an empty one puts the dialogs back. Returns the one before.
PrintDialogRunner set_print_dialog_runner(PrintDialogRunner runner);
// Print (the print dialog without selection or page numbers, with the PDF printer) or print preview
// of the pages `pages` draws.
bool run_print_dialog(bool preview, const PagePrinter& pages, QWidget* parent);
// The same, with the print dialog's choice of printing only the selection offered, and chosen
// beforehand when `preselect` is set. The pages read the choice from the printer: its print
// range is QPrinter::Selection when the selection is to be printed.
bool run_print_dialog_with_selection(bool preview, bool preselect, const PagePrinter& pages,
                                     QWidget* parent);

}  // namespace jov::fw
