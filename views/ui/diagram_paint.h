// Drawing an influence diagram with QPainter. CanvasMapping (the canvases' view mapping, with
// the model's rectangles) is where the canvas's logical units (0.1 mm, y upwards, origin at the
// centre of the window) become device pixels; the screen, the printer, the PDF writer and the
// clipboard pictures all draw through it.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <vector>

#include "framework/zoom_canvas.h"
#include "model/canvas.h"
#include "model/draw_doc.h"

namespace jov {

struct CanvasMapping : fw::ViewMapping {
    static CanvasMapping Centred(int width, int height, double pixels_per_inch = 96.0) {
        return CanvasMapping{fw::ViewMapping::Centred(width, height, pixels_per_inch)};
    }
    using fw::ViewMapping::ToDevice;
    QRectF ToDevice(const Rect& r) const { return ToDevice(r.left, r.bottom, r.right, r.top); }
};

// The Qt font of a model font drawn on a device of the mapping's resolution.
QFont diagram_font(const LogFont& font, const CanvasMapping& mapping);

// What the canvas shows on top of the model while the user works.
struct CanvasOverlay {
    struct Outline {
        Rect rect;
        int shape;  // node kind, 8 continuous chance, 9 collection, 5 text block
    };
    std::vector<Outline> outlines;  // items being moved or placed
    bool band = false;              // a rubber-band rectangle between the two points
    bool arc_line = false;          // an arc being drawn from the first point to the second
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct DiagramPaintOptions {
    bool printing = false;  // draw every item whatever the paint rectangle
    bool plain = false;     // no selection colours and no empty-model picture
    bool monochrome = false;
    QRectF paint_rect;      // device rectangle to draw (empty: everything)
};

// Draws the whole diagram: grid, arcs, nodes (decisions on top), text blocks and the overlay.
void draw_diagram(QPainter& painter, CDrawDoc& doc, const CanvasMapping& mapping, const DiagramPaintOptions& options,
                  const CanvasOverlay* overlay = nullptr);

// Measures text with the Qt font the canvas draws with, in logical units.
class QtModelCanvas : public ModelCanvas {
public:
    std::int32_t text_width(std::string_view text, const LogFont& font) const override;
    std::int32_t line_height(const LogFont& font) const override;
    std::int32_t average_char_width(const LogFont& font) const override;
    std::int32_t max_char_width(const LogFont& font) const override;
};

// The code CDrawDoc::MoveSelectionByKey takes for an arrow key of Qt (kKeyLeft .. kKeyDown),
// 0 for any other key.
int arrow_key_code(int qt_key);

}  // namespace jov
