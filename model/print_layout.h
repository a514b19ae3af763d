// The page layout of a printed model drawing: how many pages the drawing of the active canvas
// needs at the current zoom, where each page's part of the drawing lies, and the printer
// context's set-up, in tenths of a millimetre (y grows upwards).
#pragma once

#include <cstdint>
#include <string>

#include "model/records.h"

namespace jov {

// What the printer (or the display, for the page count) reports.
struct PrintDeviceMetrics {
    std::int32_t horz_size_mm = 0;   // page width
    std::int32_t vert_size_mm = 0;   // page height
    std::int32_t phys_offset_x = 0;  // unprintable border
    std::int32_t phys_offset_y = 0;
    std::int32_t horz_res = 0;       // printable size in device units
    std::int32_t vert_res = 0;
    double points_per_pixel = 1.0;   // the printer's, horizontally
    int error = 0;                   // non-zero: the metrics could not be read
    std::string error_text;          // the print error shown for it
};

// The program-wide page margins in inches.
struct PageMargins {
    double left = 0, right = 0, top = 0, bottom = 0;
};

// One print job's layout.
struct PrintLayout {
    double origin_x = 0, origin_y = 0;
    double drawing_width = 0, drawing_height = 0;
    std::int32_t pages_across = 1, pages_down = 1, page_count = 1;
    std::int32_t offset_x = 0, offset_y = 0;
    double left_margin = 0, right_margin = 0, top_margin = 0, bottom_margin = 0;
    double printable_width = 0, printable_height = 0;
    Rect clip{};
    std::int32_t saved_flags = -1;
};

// What the print dialog and the framework say about the page being printed.
struct PrintPageInfo {
    int max_page = 1;
    bool selection = false;  // "Selection" chosen in the dialog
    int current_page = 1;
    bool preview = false;
    int display_pixels_per_inch = 96;
};

// Where one page's part of the drawing is: the page printed, its column and row, the zoom
// scale and its centre, and the shift of the canvas to the page.
struct PrintPagePlan {
    int page = 0;
    int column = 0, row = 0;
    double scale = 1.0;
    double zoom_x = 0, zoom_y = 0;
    double shift_x = 0, shift_y = 0;
};

}  // namespace jov
