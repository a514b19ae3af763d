/*
 * Tiles a fault tree over a grid of printer pages at its screen size. ft_print_plan finds the grid
 * and its centre in logical units; print_fault_tree derives the page size from margins and
 * resolution, then renders the drawing once per page, shifted and clipped to that page's tile.
 */
#include "faulttree/ui/ft_print.h"

#include <QPainter>
#include <QPrinter>
#include <cmath>

#include "faulttree/ui/ft_canvas.h"

namespace jov::ft {

namespace {

// Two millimetres of gutter on each side of a page, in inches.
constexpr double kGutterInches = 0.07874016;

}  // namespace

FtPrintPlan ft_print_plan(const QRect& drawing, const QSizeF& page) {
    FtPrintPlan plan;
    // An empty drawing or a page without area keeps the default 1 by 1 plan, so one page is still
    // printed.
    if (drawing.isEmpty() || page.width() <= 0 || page.height() <= 0) return plan;
    // Part of a page counts as a whole one: a drawing 1000 wide on pages 800 wide gives ceil(1.25)
    // = 2 across.
    const int across = static_cast<int>(std::ceil(drawing.width() / page.width()));
    const int down = static_cast<int>(std::ceil(drawing.height() / page.height()));
    if (across <= 0 || down <= 0) return plan;
    plan.across = across;
    plan.down = down;
    // QRect's right() is left + width - 1, hence the + 1: left 0 and width 1000 give (0 + 999 + 1)
    // / 2 = 500.
    plan.origin = QPoint(static_cast<int>(std::lround((drawing.left() + drawing.right() + 1) / 2.0)),
                         static_cast<int>(std::lround((drawing.top() + drawing.bottom() + 1) / 2.0)));
    return plan;
}

int print_fault_tree(QPrinter& printer, FaultTreeCanvas& canvas, const fw::PrintMargins& margins,
                     bool selection_only) {
    printer.setFullPage(true);
    QPainter painter(&printer);
    if (!painter.isActive()) return 0;
    const QRect paper = printer.paperRect(QPrinter::DevicePixel).toRect();
    const double dx = printer.logicalDpiX(), dy = printer.logicalDpiY();
    const double screen_x = canvas.logicalDpiX(), screen_y = canvas.logicalDpiY();
    const int width = paper.width(), height = paper.height();
    const int ml = static_cast<int>(std::lround(margins[0] * dx)), mt = static_cast<int>(std::lround(margins[1] * dy));
    const int mr = static_cast<int>(std::lround(margins[2] * dx)), mb = static_cast<int>(std::lround(margins[3] * dy));
    const int gx = static_cast<int>(std::lround(kGutterInches * dx)), gy = static_cast<int>(std::lround(kGutterInches * dy));
    const int page_width = width - ml - mr - 2 * gx, page_height = height - mt - mb - 2 * gy;
    // One logical unit prints as one screen pixel would show it.
    const double sx = dx / screen_x, sy = dy / screen_y;
    FtPrintPlan plan;
    if (page_width > 0 && page_height > 0) plan = ft_print_plan(canvas.DrawingBox(), QSizeF(page_width / sx, page_height / sy));
    const int pages = plan.across * plan.down;
    for (int n = 0; n < pages; ++n) {
        if (n > 0 && !printer.newPage()) return n;
        const int column = n % plan.across, row = n / plan.across;
        painter.save();
        // Set before the shift and scale, so it is in device pixels. It includes the gutters, so
        // neighbouring pages repeat a narrow strip.
        if (ml + mr < width && mt + mb < height) painter.setClipRect(QRect(ml, mt, width - ml - mr, height - mt - mb));
        // With two pages across, column 0 moves the centre right by half a page and column 1 left
        // by half a page.
        painter.translate(width / 2 + ((plan.across - 1) * page_width) / 2 - column * page_width,
                          height / 2 + ((plan.down - 1) * page_height) / 2 - row * page_height);
        painter.scale(sx, sy);
        canvas.Render(painter, plan.origin, selection_only);
        painter.restore();
    }
    return pages;
}

}  // namespace jov::ft
