// Page arithmetic of printed model drawings: page counts, the page of each part of the
// drawing, offsets and clip of the printer page, worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/print_layout.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// A 200 x 280 mm page without unprintable border; margins 1 inch left, 0.5 right, 0.25 top
// and bottom. Printable: 2000 - 254 - 127 = 1619 wide, 2800 - 63.5 - 63.5 (each cut to 63)
// = 2674 high.
PrintDeviceMetrics a4ish() {
    PrintDeviceMetrics m;
    m.horz_size_mm = 200;
    m.vert_size_mm = 280;
    m.horz_res = 4800;
    m.vert_res = 6600;
    m.points_per_pixel = 0.12;
    return m;
}
const PageMargins kMargins{1.0, 0.5, 0.25, 0.25};

TEST(ModelPrint, PageCounts) {
    struct Case {
        const char* what;
        double width, height;
        int across, down;
    };
    // Each direction is rounded up to whole pages and is at least one: 2.5 widths need 3 columns
    // and 1.2 heights need 2 rows, 6 pages in all. A drawing of 1620 is one unit too wide for 1619
    // and takes a second column.
    const std::vector<Case> cases = {
        {"fits", 1000, 2000, 1, 1},
        {"exactly the printable area", 1619, 2674, 1, 1},
        {"2.5 wide and 1.2 high", 2.5 * 1619, 1.2 * 2674, 3, 2},
        {"just wider", 1620, 100, 2, 1},
        {"no height, three widths", 3 * 1619, 0, 3, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CDrawDoc doc;
        // Left, bottom, right, top, with y growing upwards. A 1000 x 2000 drawing gives -50,
        // -1990, 950, 10, and the layout's origin is the top left corner, (-50, 10).
        doc.infl_bbox = BoundingBox{-50, -k.height + 10, -50 + k.width, 10};
        PrintLayout layout;
        EXPECT_EQ(doc.ComputePrintLayout(k.width, k.height, layout, a4ish(), kMargins), k.across * k.down);
        EXPECT_EQ(layout.pages_across, k.across);
        EXPECT_EQ(layout.pages_down, k.down);
        EXPECT_DOUBLE_EQ(layout.printable_width, 1619);
        EXPECT_DOUBLE_EQ(layout.printable_height, 2674);
        EXPECT_DOUBLE_EQ(layout.origin_x, -50);
        EXPECT_DOUBLE_EQ(layout.origin_y, 10);
        // No size is passed here, yet the count must agree with the one worked out from the
        // explicit width and height.
        EXPECT_EQ(doc.GetPrintPageCount(a4ish(), kMargins), k.across * k.down);
    }
    // The device's offsets are subtracted as reported.
    PrintDeviceMetrics m = a4ish();
    // The left margin shrinks to 254 - 50 = 204 and the right one to 127 - 50 = 77, which leaves
    // 1719.
    m.phys_offset_x = 50;
    CDrawDoc doc;
    PrintLayout layout;
    doc.ComputePrintLayout(10, 10, layout, m, kMargins);
    EXPECT_DOUBLE_EQ(layout.printable_width, 2000 - 204 - 77);
}

TEST(ModelPrint, PagesOfALargeDrawing) {
    CDrawDoc doc;
    doc.doc_flags = 0x8100;
    PrintLayout layout;
    layout.drawing_width = 2.5 * 1619;
    layout.drawing_height = 1.2 * 2674;
    doc.infl_bbox = BoundingBox{100, -3000, 100 + layout.drawing_width, 200};
    // Asserted because the pages planned below all use the layout filled in here.
    ASSERT_TRUE(doc.SetPrintMargins(layout, a4ish(), kMargins));
    EXPECT_EQ(layout.page_count, 6);
    EXPECT_EQ(layout.saved_flags, 0x8100);
    EXPECT_TRUE(doc.paint.printing_active);
    // (4800 + 254 - 127) / 2 = 2463.5 and (6600 + 63.5 - 63.5) / 2 = 3300.
    EXPECT_EQ(layout.offset_x, 2463);
    EXPECT_EQ(layout.offset_y, 3300);
    // The clip is the printable area centred on zero: 1619 / 2 = 809.5 loses its fraction on both
    // sides, and 2674 / 2 = 1337. The top is positive because y grows upwards.
    EXPECT_EQ(layout.clip.left, -809);
    EXPECT_EQ(layout.clip.top, 1337);
    EXPECT_EQ(layout.clip.right, 809);
    EXPECT_EQ(layout.clip.bottom, -1337);

    struct Case {
        const char* what;
        // Page count, selection, page number from 1, preview, and display pixels per inch.
        PrintPageInfo info;
        // Pages run along a row before going down. With 3 across, page 5 has (5 - 1) % 3 = column
        // 1 and (5 - 1) / 3 = row 1.
        int page, column, row;
        double scale;
    };
    // Printing: 0.12 points per printer pixel against 72 / 96 = 0.75 on the display.
    const std::vector<Case> cases = {
        {"page 5, printed", {6, false, 5, false, 96}, 5, 1, 1, 0.16},
        {"page 3 in preview", {6, false, 3, true, 96}, 3, 2, 0, 1.0},
        {"page 4", {6, false, 4, true, 96}, 4, 0, 1, 1.0},
        {"selection prints the first page only", {6, true, 4, true, 96}, 0, 0, 0, 1.0},
        {"selection with one page is ignored", {1, true, 1, true, 96}, 1, 0, 0, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const PrintPagePlan plan = doc.PrintPage(k.info, layout, a4ish());
        EXPECT_EQ(plan.page, k.page);
        EXPECT_EQ(plan.column, k.column);
        EXPECT_EQ(plan.row, k.row);
        EXPECT_DOUBLE_EQ(plan.scale, k.scale);
        // The zoom point is the middle of the first page, (909.5, -1137), whichever page is
        // planned; the shift alone selects the page.
        EXPECT_DOUBLE_EQ(plan.zoom_x, 100 + 1619 / 2.0);
        EXPECT_DOUBLE_EQ(plan.zoom_y, 200 - 2674 / 2.0);
        // Page 5 in print moves by 1 x 0.16 x 1619 = 259.04 across and by -427.84 down.
        EXPECT_DOUBLE_EQ(plan.shift_x, k.column * k.scale * 1619);
        EXPECT_DOUBLE_EQ(plan.shift_y, -(k.row * k.scale * 2674));
    }
    // Cleared first, so the old value can only come back from the layout's saved flags.
    doc.doc_flags = 0;
    doc.EndPrintLayout(layout);
    EXPECT_EQ(doc.doc_flags, 0x8100u);
    EXPECT_FALSE(doc.paint.printing_active);
    // Without saved flags nothing is restored.
    PrintLayout unsaved;
    doc.doc_flags = 0x4;
    doc.EndPrintLayout(unsaved);
    EXPECT_EQ(doc.doc_flags, 0x4u);
}

TEST(ModelPrint, MarginsTooLargeAndDeviceErrors) {
    fixture::TestHost host;
    std::vector<std::string> boxes;
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    CDrawDoc doc;
    PrintLayout layout;
    PrintDeviceMetrics m = a4ish();
    m.horz_res = 381;  // 381 - 254 - 127 = 0
    // A printable width of exactly zero is already refused, with one box and a false result.
    EXPECT_FALSE(doc.SetPrintMargins(layout, m, kMargins));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Margins are too large.");
    // The refused layout holds -1 instead of the document's flags.
    EXPECT_EQ(layout.saved_flags, -1);
    // Good sizes again, so the reported error is the only reason left to fail.
    m = a4ish();
    m.error = 3;
    m.error_text = "The printer is not available.";
    try {
        // The error must arrive as an exception carrying the device's text; a normal return
        // reaches the failure on the next line.
        doc.GetPrintPageCount(m, kMargins);
        ADD_FAILURE() << "a metrics failure raises its error";
    } catch (const JovError& e) {
        EXPECT_EQ(std::string(e.what()), "The printer is not available.");
    }
}

}  // namespace
}  // namespace jov
