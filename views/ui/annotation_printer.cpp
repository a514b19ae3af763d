/*
 * Prints prepared text lines through a QPainter, one fixed line height apart, and starts a new
 * page when the current one is full. print_annotations collects the lines and hands the print
 * dialog a callback, which runs print_annotation_lines on the chosen printer. Metrics that cannot
 * be read end the job with 0 pages, while a failing printer raises a print error.
 */
#include "views/ui/annotation_printer.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPrinter>

#include "core/errors.h"

namespace jov {

int print_annotation_lines(QPrinter& printer, const std::vector<AnnotationLine>& lines,
                           const fw::PrintMargins& margins) {
    fw::DeviceMetrics metrics;
    if (fw::get_device_metrics(metrics, &printer) != 0) return 0;
    QFont body = fw::printer_font(QFontDatabase::systemFont(QFontDatabase::GeneralFont), metrics);
    QFont heading = body;
    heading.setUnderline(true);
    QPainter painter;
    if (!painter.begin(&printer)) fw::raise_print_error(fw::kPrintNoAccess);
    painter.setFont(body);
    const int line_height = std::max(1, painter.fontMetrics().lineSpacing());
    const QRect page = printer.pageLayout().fullRectPixels(printer.resolution());
    const fw::TextPrintLayout layout = fw::text_print_layout(metrics, margins, page.width(), page.height(), line_height);
    // The painter's origin is the printable area's corner; the layout counts from the sheet's.
    const QRect paintable = printer.pageLayout().paintRectPixels(printer.resolution());
    const int per_page = std::max(1, layout.lines_per_page);
    int pages = 1, on_page = 0;
    for (const AnnotationLine& line : lines) {
        // Tested before a line is drawn, so a full last page adds no blank one: at 50 lines a
        // page, 50 lines give one page and 51 give two. An empty listing still counts as one page.
        if (on_page == per_page) {
            if (!printer.newPage()) {
                painter.end();
                fw::raise_print_error(fw::kPrintNoAccess);
            }
            ++pages;
            on_page = 0;
        }
        painter.setFont(line.heading ? heading : body);
        // drawText takes the baseline, hence the ascent. With layout top 300, paintable top 100,
        // line height 40 and ascent 30, the third line lands at 200 + 80 + 30 = 310.
        const int y = layout.top - paintable.top() + on_page * line_height + painter.fontMetrics().ascent();
        painter.drawText(layout.left - paintable.left(), y, QString::fromUtf8(line.text.data(), static_cast<int>(line.text.size())));
        ++on_page;
    }
    painter.end();
    return pages;
}

bool print_annotations(const CDrawDoc& model, const fw::PrintMargins& margins, QWidget* parent) {
    const std::vector<AnnotationLine> lines = annotation_listing(model);
    return fw::run_print_dialog(
        false,
        [&lines, &margins](QPrinter& printer) {
            printer.setDocName(QStringLiteral("Jov Text"));
            print_annotation_lines(printer, lines, margins);
        },
        parent);
}

}  // namespace jov
