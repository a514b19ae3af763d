// Page arithmetic of a printed model drawing: page counts, the layout of the pages and the
// part of the drawing on each page.
#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/print_layout.h"

namespace jov {

namespace {

// Tenths of a millimetre per inch.
constexpr double kLometricPerInch = 254.0;
constexpr double kPointsPerInch = 72.0;

// Cuts the fraction toward zero for either sign: 203.7 becomes 203 and -3.7 becomes -3.
double trunc_toward_zero(double v) { return std::trunc(v); }

}  // namespace

// Lengths are in tenths of a millimetre; margins come in inches. A page 210 mm wide is 2100; with
// margins of 1 inch (254) and a physical offset of 50, each side takes 204 and 1692 is printable.
// A drawing 3400 wide then needs ceil(3400 / 1692) = 3 pages across. Returns the product of the
// two counts.
int CDrawDoc::ComputePrintLayout(double width, double height, PrintLayout& layout, const PrintDeviceMetrics& m,
                                 const PageMargins& margins) {
    if (m.error != 0) raise_error_text(m.error_text);
    const double page_width = m.horz_size_mm * 10.0;
    const double page_height = m.vert_size_mm * 10.0;
    layout.left_margin = margins.left * kLometricPerInch;
    layout.right_margin = margins.right * kLometricPerInch;
    layout.top_margin = margins.top * kLometricPerInch;
    layout.bottom_margin = margins.bottom * kLometricPerInch;
    layout.printable_width = page_width - trunc_toward_zero(layout.left_margin - m.phys_offset_x) -
                             trunc_toward_zero(layout.right_margin - m.phys_offset_x);
    layout.printable_height = page_height - trunc_toward_zero(layout.top_margin - m.phys_offset_y) -
                              trunc_toward_zero(layout.bottom_margin - m.phys_offset_y);
    // The origin is the upper left corner of the active canvas's box, since y grows upward here.
    const BoundingBox& box = tree_canvas_active ? tree_bbox : infl_bbox;
    layout.origin_x = box.min_x;
    layout.origin_y = box.max_y;
    layout.pages_across = 1;
    layout.pages_down = 1;
    // One side being too large is enough to compute both counts. A printable size of zero or less
    // keeps one page and avoids the division.
    if ((width > layout.printable_width || height > layout.printable_height) && layout.printable_width > 0 &&
        layout.printable_height > 0) {
        // A drawing of no height (or width) still prints on one row (or column).
        layout.pages_across = std::max(1, static_cast<std::int32_t>(std::ceil(width / layout.printable_width)));
        layout.pages_down = std::max(1, static_cast<std::int32_t>(std::ceil(height / layout.printable_height)));
    }
    return layout.pages_across * layout.pages_down;
}

int CDrawDoc::GetPrintPageCount(const PrintDeviceMetrics& metrics, const PageMargins& margins) {
    const BoundingBox& box = tree_canvas_active ? tree_bbox : infl_bbox;
    // An inverted box, with its maximum below its minimum, counts as having no extent and so gives
    // one page.
    const double width = box.max_x >= box.min_x ? box.max_x - box.min_x : 0;
    const double height = box.max_y >= box.min_y ? box.max_y - box.min_y : 0;
    PrintLayout layout;
    return ComputePrintLayout(width, height, layout, metrics, margins);
}

bool CDrawDoc::SetPrintMargins(PrintLayout& layout, const PrintDeviceMetrics& m, const PageMargins& margins) {
    // The caller must have set drawing_width and drawing_height. This call fills in the margins,
    // which the checks and offsets below read, so it has to come first.
    layout.page_count = ComputePrintLayout(layout.drawing_width, layout.drawing_height, layout, m, margins);
    paint.printing_active = true;
    if (m.horz_res - layout.left_margin - layout.right_margin <= 0 ||
        m.vert_res - layout.top_margin - layout.bottom_margin <= 0) {
        show_warning("Margins are too large.");
        return false;
    }
    // EndPrintLayout puts these flags back.
    layout.saved_flags = static_cast<std::int32_t>(doc_flags);
    // The middle of the area between the margins: with a resolution of 2100, left 300 and right
    // 100 it is 1150, which is 300 plus half of the remaining 1700.
    layout.offset_x = static_cast<std::int32_t>(trunc_toward_zero((m.horz_res + layout.left_margin - layout.right_margin) * 0.5));
    layout.offset_y = static_cast<std::int32_t>(trunc_toward_zero((m.vert_res + layout.top_margin - layout.bottom_margin) * 0.5));
    const auto half_w = static_cast<std::int32_t>(trunc_toward_zero(layout.printable_width / 2));
    const auto half_h = static_cast<std::int32_t>(trunc_toward_zero(layout.printable_height / 2));
    // The clip rectangle is centred on zero, with its top positive.
    layout.clip = Rect{-half_w, half_h, half_w, -half_h};
    return true;
}

PrintPagePlan CDrawDoc::PrintPage(const PrintPageInfo& info, const PrintLayout& layout, const PrintDeviceMetrics& m) {
    PrintPagePlan plan;
    // Page 0 stands for a printed selection; it skips the column and row computation.
    plan.page = (info.max_page > 1 && info.selection) ? 0 : info.current_page;
    const int across = layout.pages_across > 0 ? layout.pages_across : 1;
    if (plan.page > 0) {
        // Pages run row by row from 1: with 3 across, page 5 is column 1, row 1, both counted from
        // 0.
        plan.column = (plan.page - 1) % across;
        plan.row = (plan.page - 1) / across;
    }
    if (!info.preview) {
        // At 96 pixels per inch a display pixel is 0.75 points, so a printer pixel of 0.12 points
        // gives a scale of 0.16.
        const double display_points_per_pixel = kPointsPerInch / (info.display_pixels_per_inch > 0 ? info.display_pixels_per_inch : 96);
        plan.scale = m.points_per_pixel / display_points_per_pixel;
    }
    // The centre of the first page; the shifts below move from there to the wanted page, with rows
    // going to negative y.
    plan.zoom_x = layout.origin_x + layout.printable_width / 2;
    plan.zoom_y = layout.origin_y - layout.printable_height / 2;
    plan.shift_x = plan.column * plan.scale * layout.printable_width;
    plan.shift_y = -(plan.row * plan.scale * layout.printable_height);
    return plan;
}

void CDrawDoc::EndPrintLayout(const PrintLayout& layout) {
    paint.printing_active = false;
    // A negative saved_flags leaves doc_flags as they are.
    if (layout.saved_flags >= 0) doc_flags = static_cast<std::uint32_t>(layout.saved_flags);
}

}  // namespace jov
