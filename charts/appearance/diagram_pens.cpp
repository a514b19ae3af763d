// The pens and brushes of the diagram and tree renderers, from the diagram part of the
// appearance model: default node colours, the line width rule, and the tables of pens by style
// and node fills by kind.
#include "charts/appearance/appearance.h"

namespace jov {

namespace {

constexpr ChartColour kBlack = opaque_rgb(0, 0, 0);
constexpr ChartColour kGrey = opaque_rgb(127, 127, 127);
constexpr ChartColour kMagenta = opaque_rgb(255, 0, 255);
constexpr ChartColour kBlue = opaque_rgb(0, 0, 255);
constexpr ChartColour kDarkBlue = opaque_rgb(0, 0, 192);
constexpr ChartColour kWhite = opaque_rgb(255, 255, 255);
constexpr ChartColour kRed = opaque_rgb(255, 0, 0);
constexpr ChartColour kLightGrey = opaque_rgb(221, 221, 221);

// Alpha runs from 0 to 255, so 150 lets about 59 percent of the outline colour through and 111
// about 44 percent of a fill.
constexpr std::uint32_t kOutlineAlpha = 150;
constexpr std::uint32_t kTranslucentAlpha = 111;

// Slot n lies at index n - 1, so slot 7, the selection colour, is the seventh entry here. The
// switches below return slot numbers, not indexes; reordering this table changes what they select.
constexpr std::array<ChartColour, kDiagramColourSlots> kDefaultSlots = {
    opaque_rgb(48, 224, 48),   opaque_rgb(16, 144, 16),   opaque_rgb(240, 240, 76),
    opaque_rgb(92, 224, 224),  opaque_rgb(240, 240, 76),  opaque_rgb(210, 210, 210),
    opaque_rgb(255, 0, 255),   opaque_rgb(255, 150, 255), opaque_rgb(255, 255, 255),
    opaque_rgb(255, 156, 0)};

// Replaces the alpha and keeps the RGB bytes: 0xFF30E030 with alpha 111 becomes 0x6F30E030. The
// alpha must fit in one byte, as higher bits are shifted out.
ChartColour with_alpha(ChartColour c, std::uint32_t alpha) { return (c & 0x00FFFFFFu) | (alpha << 24); }

// The slot of a node kind's normal fill; 0 for none.
int normal_fill_slot(int kind) {
    // Kind 4 has no fill here or in the translucent table, so it falls to 0 and the caller gets no
    // brush.
    switch (kind) {
    case 0: return 3;
    case 1: return 1;
    case 2: return 6;
    case 3: return 4;
    case 5: return 9;
    case 6: return 4;
    case 7: return 4;
    case 8: return 2;
    case 9: return 9;
    case 10: return 10;
    case kSelectionFillKind: return 7;
    case 100: return 8;
    default: return 0;
    }
}

// The slot of a node kind's translucent fill; 0 for none.
int translucent_fill_slot(int kind) {
    // Differs from the normal table at kinds 7 (slot 5, not 4) and 9 (slot 6, not 9), and has no
    // entry for 99 or 100.
    switch (kind) {
    case 0: return 3;
    case 1: return 1;
    case 2: return 6;
    case 3: return 4;
    case 5: return 9;
    case 6: return 4;
    case 7: return 5;
    case 8: return 2;
    case 9: return 6;
    case 10: return 10;
    default: return 0;
    }
}

}  // namespace

void set_default_diagram_colors(CJovDiagramIDDTAppearance& appearance, int line_width) {
    appearance.LineWidth = line_width < 1 ? 1 : line_width;
    appearance.colours = kDefaultSlots;
}

ChartColour CJovDiagramIDDTAppearance::Slot(int n) const {
    // The range test comes before the subtraction, so slot 0 gives the empty colour and never
    // indexes the array.
    return n >= 1 && n <= kDiagramColourSlots ? colours[static_cast<std::size_t>(n - 1)] : kEmptyColour;
}

std::optional<DiagramPen> CJovDiagramIDDTAppearance::GetPen(int style) const {
    // Wide pens scale with the line width: a LineWidth of 2 gives 6 pixels. The other pens keep a
    // fixed width.
    const auto wide = static_cast<float>(3 * LineWidth);
    switch (style) {
    case 0: return DiagramPen{kBlack, 1.0f, false};
    case 1: return DiagramPen{kGrey, 1.0f, false};
    case 2: return DiagramPen{kMagenta, 1.0f, false};
    case 3: return DiagramPen{kBlack, wide, false};
    case 4: return DiagramPen{kBlack, 1.0f, true};
    case 5: return DiagramPen{kMagenta, wide, false};
    case 6: return DiagramPen{kMagenta, 1.0f, true};
    case 7: return DiagramPen{kBlue, 1.0f, false};
    case 8: return DiagramPen{kGrey, 1.0f, false};
    case 9: return DiagramPen{kDarkBlue, wide, false};
    case 10: return DiagramPen{kWhite, 1.0f, false};
    case 11: return DiagramPen{kBlue, 1.0f, false};
    case 12: return DiagramPen{kRed, 1.0f, false};
    case 13: return DiagramPen{kLightGrey, 0.5f, false};
    default: return std::nullopt;
    }
}

// The outline depends on the variant alone. Variant 1 follows slot 7, so it changes with the
// loaded appearance, while 0 and 2 stay black.
std::optional<DiagramPen> CJovDiagramIDDTAppearance::GetOutlinePen(int, int variant) const {
    switch (variant) {
    case 0: return DiagramPen{kBlack, 1.0f, false};
    case 1: return DiagramPen{Slot(7), 1.0f, false};
    case 2: return DiagramPen{with_alpha(kBlack, kOutlineAlpha), 1.0f, false};
    default: return std::nullopt;
    }
}

std::optional<DiagramBrush> CJovDiagramIDDTAppearance::SelectNodeBrush(int kind, int variant) const {
    // Variant 2 has its own kind table and looks up the kind itself, with no selection colour.
    if (variant == 2) {
        const int slot = translucent_fill_slot(kind);
        if (slot == 0) return std::nullopt;
        return DiagramBrush{with_alpha(Slot(slot), kTranslucentAlpha)};
    }
    // Variant 1 swaps the kind for the selection kind, so even a kind without a fill of its own,
    // such as 4, gets slot 7 when selected.
    const int slot = normal_fill_slot(variant == 1 ? kSelectionFillKind : kind);
    if (slot == 0) return std::nullopt;
    // The alpha is forced to opaque whatever the slot holds; an empty slot therefore comes out as
    // opaque black.
    return DiagramBrush{with_alpha(Slot(slot), 0xFF)};
}

std::optional<DiagramBrush> CJovDiagramIDDTAppearance::GetNodeBrush(int kind, int selected) const {
    // Collapsing the flag to 0 or 1 keeps a caller's non-zero value of 2 from choosing the
    // translucent variant.
    return SelectNodeBrush(kind, selected != 0 ? 1 : 0);
}

std::optional<DiagramBrush> CJovDiagramIDDTAppearance::GetStateBrush(int index, int highlighted) const {
    // Highlighting is tested before the index, so a highlighted state gets a brush even when its
    // index is outside the table.
    if (highlighted != 0) return DiagramBrush{kMagenta};
    switch (index) {
    case 0: return DiagramBrush{kBlack};
    case 1: return DiagramBrush{opaque_rgb(0, 255, 255)};
    case 2: return DiagramBrush{opaque_rgb(0, 255, 0)};
    case 3: return DiagramBrush{opaque_rgb(255, 156, 0)};
    default: return std::nullopt;
    }
}

DiagramBrush CJovDiagramIDDTAppearance::GetHatchBrush(int hatch_style) const {
    return DiagramBrush{kBlack, true, hatch_style, kWhite};
}

}  // namespace jov
