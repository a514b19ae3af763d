// Printing a fault tree at its size on the screen: all pages tile the drawing inside the page
// margins, row by row, with the drawing's centre at the centre of the grid of pages; a drawing
// that fits, or a page with no room inside its margins, prints on one page with the window's
// centre at the centre of the paper.
#pragma once

#include <QRect>
#include <QRectF>

#include "framework/text_print.h"

class QPrinter;

namespace jov::ft {

class FaultTreeCanvas;

// How a drawing spreads over the pages.
struct FtPrintPlan {
    int across = 1;
    int down = 1;
    QPoint origin;  // the logical point at the centre of the grid of pages
};

// `drawing` is the logical box of the tree; `page` the printable size of one page in logical
// units (the page inside margins and gutters, at one logical unit per screen pixel).
FtPrintPlan ft_print_plan(const QRect& drawing, const QSizeF& page);

// Prints the tree the canvas shows, or with `selection_only` only its selected nodes and text
// blocks (with every connection); returns the number of pages printed (0 when the printer could
// not be painted on).
int print_fault_tree(QPrinter& printer, FaultTreeCanvas& canvas, const fw::PrintMargins& margins,
                     bool selection_only = false);

}  // namespace jov::ft
