// The ribbon's galleries and the chart colour controls as ribbon model state: the font-name
// gallery (its "Recently Used Fonts" group, then "All Fonts") with the frame's recent fonts,
// the font sizes, the chart palettes found in the program's "Palettes" folder, and the state of
// the colour controls for the series selected in the active chart. Plain functions over the
// ribbon model, tested without a screen; the frame calls them with the installed fonts and the
// active chart.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/ribbon_model.h"
#include "model/records.h"
#include "results/graph_document.h"

class QPainter;
class QPalette;
class QRect;

namespace jov::fw {
struct RibbonItemState;
}

namespace jov {

// Gallery entries that are group labels carry this item data.
inline constexpr long long kGalleryLabel = -1;
inline constexpr char kRecentFontsLabel[] = "Recently Used Fonts";
inline constexpr char kAllFontsLabel[] = "All Fonts";
inline constexpr int kMaxRecentFonts = 4;

// Rebuilds a font-name gallery: the two labels, each installed font (item data: its index in
// `fonts`) in the "All Fonts" group, and each one `recent` holds (exact match) also directly
// after "Recently Used Fonts", so those stand in the reverse of the list's order. Returns the
// number of fonts.
int FillFontItems(fw::RibbonControl& gallery, const std::vector<std::string>& fonts,
                  const std::vector<std::string>& recent);
// Remembers a chosen font name: appended when new (exact, case-sensitive), the oldest dropped
// beyond four. True when it was added (the gallery's recent group then needs a refill).
bool AddRecentFont(std::vector<std::string>& recent, const std::string& name);
// The font-size gallery: 6 to 72 points.
void FillFontSizeItems(fw::RibbonControl& gallery);

// The font-name gallery's items: 26 pixels high, the face names drawn at 15 points.
inline constexpr int kFontItemHeight = 26;
inline constexpr int kFontItemPoints = 15;
inline constexpr int kFontItemIndent = 4;
// Draws a font-name gallery entry: a group label as the gallery's label; a font as its face
// name in that face at 15 points, on one line, vertically centred, cut with an ellipsis at the
// end, 4 pixels right of the left edge, in the ribbon's colours for the item's state.
void DrawFontItem(QPainter& painter, const QRect& rect, const QPalette& palette,
                  const fw::RibbonEntry& entry, const fw::RibbonItemState& state);

// What a control of the Font group changes in a font: 6261 the face name (`text`), 6262 the
// size in points (`text` read as an integer; 0 changes nothing; the height becomes minus the
// size at `dpi_y` pixels per inch), 6304 bold (weight 700 becomes 400, any other 700), 6305
// italic and 6309 underline (inverted).
void ApplyFontControl(LogFont& font, int id, const std::string& text, int dpi_y);

// ---- Chart palettes --------------------------------------------------------------------------

inline constexpr int kMaxPalettes = 100;
inline constexpr char kPaletteFolder[] = "Palettes";
// A palette file as the chart views read it (read_palette_document): the first five series
// colours, for the gallery's pictures.
struct Palette {
    std::array<std::uint32_t, 5> colours{};  // the first five as RGB (red in the low byte)
};
// Reads a palette file; none when it cannot be read or is no palette.
std::optional<Palette> LoadPalette(const std::string& path);

struct PaletteItem {
    int id = 0;
    std::string path;
    std::string caption;  // the file name cut before ".xml", first letter upper-cased
    std::string tip;
    Palette palette;
};
// The palettes of `folder`'s "*.xml" files in the order the folder lists them (sorted by
// name, as the platform has no order of its own): files that do not load are skipped and get
// no id; at most 100.
std::vector<PaletteItem> ListPalettes(const std::string& folder);
// Fills the palette gallery (caption, item id, tool tip per item).
void FillPaletteGallery(fw::RibbonControl& gallery, const std::vector<PaletteItem>& items);

// The palette gallery's item size.
inline constexpr int kPaletteItemWidth = 72;
inline constexpr int kPaletteItemHeight = 60;
// The grey a colour (RGB) is drawn in when its item is disabled: g = 255 x sqrt(Y / 255)
// (integer part) with Y = 0.299 red + 0.587 green + 0.114 blue.
std::uint32_t DisabledGrey(std::uint32_t rgb);
// Draws a palette gallery entry: a group label as the gallery's label; with its palette, the
// item's background for its state and, inside a 1-pixel margin of width W and height H, ten
// bars W / 10 wide rising from the bottom in steps of H / 11, bar i in the palette's colour
// i / 2; without one (null), as an ordinary item with its caption.
void DrawPaletteItem(QPainter& painter, const QRect& rect, const QPalette& palette,
                     const fw::RibbonEntry& entry, const fw::RibbonItemState& state,
                     const Palette* colours);
// The path of palette `id`, empty when there is none.
std::string PalettePath(const std::string& folder, int id);

// ---- Colour controls -------------------------------------------------------------------------

// The active chart as the colour controls see it.
struct ColourTarget {
    bool graph = false;  // the active output document is a chart document
    std::uint32_t display_flags = 0;
    bool series_selected = false;                // its view has a series or a point selected
    std::optional<std::uint32_t> series_colour;  // the selection's own colour (RGB), if any
    bool bubble = false;
    std::uint32_t bubble_kind = 0;     // chart kind bits of a bubble chart
    std::uint32_t bubble_options = 0;  // its option bits
};
class CGraphDoc;
// The chart as its document and its view's selection (graph_view_hooks) give it; null: none.
ColourTarget ColourTargetOf(CGraphDoc* graph);

// Sets the colour controls of `ribbon`: the colour pop-up 6148 (enabled for a selected series
// of a chart that does not take the palette; a bubble chart only in its X-Y form or when split
// by project, category or alternative; it then shows `current`), "Automatic Color" 9948 (checked
// while the selection has no colour of its own), "More Colors..." 9949 (enabled for a chart)
// and the colour grids 6149 and 6154 (showing the selection's colour).
void ApplyColourControls(fw::RibbonModel& ribbon, const ColourTarget& target,
                         std::uint32_t current);

}  // namespace jov
