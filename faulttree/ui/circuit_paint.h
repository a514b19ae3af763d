// Drawing of a circuit (the series-parallel form of a fault tree or of a cut-set document's top
// event) through a small painter interface, in the logical units of the circuit's own
// coordinates: terminals, wires, inputs coloured by their state, and labels. Also the circuit's
// extents, the hit test of its inputs and the status text naming the cut set on show. The
// screen, the printer, the clipboard pictures and the tests each supply a painter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faulttree/geometry/circuit.h"

namespace jov::ft {

// Colours (ARGB).
inline constexpr std::uint32_t kCircuitColourOutside = 0xFFC0C0C0;
inline constexpr std::uint32_t kCircuitColourConducts = 0xFF4CF04C;
inline constexpr std::uint32_t kCircuitColourBlocks = 0xFFF52D2D;
inline constexpr std::uint32_t kCircuitColourStartOn = 0xFFF0F04C;
inline constexpr std::uint32_t kCircuitColourStartOff = 0xFFC0C0C0;
inline constexpr std::uint32_t kCircuitColourBlack = 0xFF000000;
inline constexpr std::uint32_t kCircuitNoFill = 0;

struct CircuitPoint {
    std::int32_t x = 0, y = 0;
};

class CircuitPainter {
public:
    virtual ~CircuitPainter() = default;
    virtual void Line(CircuitPoint from, CircuitPoint to) = 0;
    virtual void Polyline(const std::vector<CircuitPoint>& points) = 0;
    // An ellipse in the rectangle (left, top, width, height), filled with the colour (none for
    // kCircuitNoFill) and outlined in black.
    virtual void Ellipse(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height,
                         std::uint32_t fill) = 0;
    // The width the text takes in the circuit font.
    virtual std::int32_t TextWidth(const std::string& text) = 0;
    // The text centred in the box; cut at a character when trim is set and it does not fit.
    virtual void Text(const FtRect& box, const std::string& text, bool trim) = 0;
    // Whether anything in the rectangle can show (the paint's clip); printing sees everything.
    virtual bool Visible(const FtRect& /*r*/) { return true; }
};

// The sizes of a drawing: u the gate half width, v the node half height, W the label width,
// m the inset that centres one text line in a band 2v high.
struct CircuitMetrics {
    std::int32_t u = 8, v = 10, label_width = 64, inset = 0;
};
// m from the line height and external leading of the font: (2v + leading - line height) / 2,
// not below 0.
std::int32_t circuit_text_inset(std::int32_t v, std::int32_t line_height, std::int32_t external_leading);

struct CircuitPaintOptions {
    bool colours = true;      // false: a monochrome drawing
    bool long_names = false;  // long labels first
};

// Draws the start terminal, the elements from the root's child on, and the end terminal;
// records the hit rectangles of the root and of every input, and sets or clears LabelTruncated.
void draw_circuit(CircuitPainter& painter, Circuit& circuit, const CircuitMetrics& m, const CircuitPaintOptions& options);

// The label an input (or the root) shows: long or short by the option, "~" before a negated
// one, the module separators as blanks.
std::string circuit_label_text(const CircuitElement& e, bool long_names);

// The extents: the square of side W about the root widened by every block and input.
FtRect circuit_extents(const Circuit& circuit, const CircuitMetrics& m);

// The root's terminal or the input whose last drawn hit rectangle holds the point (left and
// top edges inside, right and bottom outside); null when none.
CircuitElement* hit_test_circuit(Circuit& circuit, CircuitPoint point);

// "Cutset: i of n; Prob: ..." with the cost when costs were used; probability as a percentage
// when asked.
std::string cut_set_status_text(std::int32_t index, std::int32_t count, double probability, double cost,
                                bool costs_used, bool as_percents, int probability_places, int cost_places);

}  // namespace jov::ft
