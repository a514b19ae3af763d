// The appearance model: the colours and fonts with which charts and diagrams are drawn (chart
// content, plot area and axis, series palette, and the node colours of influence diagrams and
// decision trees), read from and written to appearance documents, and the diagram pens and
// brushes made from its diagram part.
//
// An appearance document is XML: root "Appearance" (CompactMode="1"), scalar properties as
// attributes of the element of their object, sub-objects as child elements. A palette file is
// the "Palette" element alone as root. Both are read with limits on size, depth and element
// count; a damaged document is refused as a whole and leaves the model unchanged.
//
// No widgets here: the chart views and the diagram renderers turn the values into drawing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jov {

// An ARGB colour (alpha in the top byte); 0 is the empty colour: not set.
using ChartColour = std::uint32_t;
inline constexpr ChartColour kEmptyColour = 0;
inline constexpr ChartColour opaque_rgb(int r, int g, int b) {
    return 0xFF000000u | (static_cast<std::uint32_t>(r & 0xFF) << 16) |
           (static_cast<std::uint32_t>(g & 0xFF) << 8) | static_cast<std::uint32_t>(b & 0xFF);
}

// A colour value as the document writes it: "r, g, b" (opaque) or "a, r, g, b"; also the
// "#RRGGBB" and "#AARRGGBB" forms of palette files. Any other value is the empty colour, and so
// is a component outside 0..255.
ChartColour parse_appearance_colour(const std::string& text);
// "r, g, b" for a set colour (the alpha is not written), "" for the empty colour.
std::string format_appearance_colour(ChartColour colour);

inline constexpr std::size_t kFaceNameChars = 31;
inline constexpr char kDefaultFaceName[] = "Tahoma";
inline constexpr std::int32_t kDefaultFontWeight = 400;

struct ChartFont {
    std::string face = kDefaultFaceName;  // at most 31 bytes
    std::int32_t height = 0;               // the font height as the document gives it
    std::int32_t weight = kDefaultFontWeight;
};

enum class FillMode { Solid, Gradient, Empty, Hatch };
inline constexpr int kDefaultHatchStyle = 52;
inline constexpr int kMaxHatchStyle = 52;
struct FillStyle {
    FillMode mode = FillMode::Solid;
    int direction = 0;  // gradient direction, 0..7 (see kGradientDirections)
    int hatch = kDefaultHatchStyle;
    // The gradient direction in degrees: 45 times the direction, 225 for any other value.
    int AngleDegrees() const;
};
// The eight gradient direction names, in direction order.
extern const std::array<const char*, 8> kGradientDirections;

struct PaletteItem2 {
    ChartColour colour = kEmptyColour;
    ChartColour colour2 = kEmptyColour;
};
inline constexpr std::size_t kMaxPaletteItems = 256;
struct ChartPaletteColours {
    std::vector<PaletteItem2> items;
    // The colour of series `index`, cycling through the items; empty when there are none.
    ChartColour SeriesColour(std::size_t index) const;
};

class AppearanceExchange;

class CJovChartTextAppearance {
public:
    virtual ~CJovChartTextAppearance() = default;
    void Exchange(AppearanceExchange& px, const char* element);
    ChartColour TextColor = kEmptyColour;
    ChartFont Font;
};

class CJovChartLegendAppearance {
public:
    virtual ~CJovChartLegendAppearance() = default;
    void Exchange(AppearanceExchange& px);
    ChartColour BackgroundColor = kEmptyColour;
    ChartColour BorderColor = kEmptyColour;
    CJovChartTextAppearance Text;
};

class CJovChartSeriesLabelAppearance {
public:
    virtual ~CJovChartSeriesLabelAppearance() = default;
    void Exchange(AppearanceExchange& px);
    ChartColour BackgroundColor = kEmptyColour;
};

class CJovChartContentAppearance {
public:
    virtual ~CJovChartContentAppearance() = default;
    void Exchange(AppearanceExchange& px);
    ChartColour BackgroundColor = kEmptyColour;
    CJovChartTextAppearance ChartTitle;
    CJovChartLegendAppearance Legend;
    CJovChartSeriesLabelAppearance SeriesLabel;
};

class CJovChartAxisAppearance {
public:
    virtual ~CJovChartAxisAppearance() = default;
    void Exchange(AppearanceExchange& px);
    ChartColour Color = kEmptyColour;
    ChartColour InterlacedColor = kEmptyColour;
    ChartColour InterlacedColor2 = kEmptyColour;
    FillStyle InterlacedFillStyle;
    ChartColour GridLinesColor = kEmptyColour;
    ChartColour GridLinesMinorColor = kEmptyColour;
    CJovChartTextAppearance AxisLabel;
    CJovChartTextAppearance AxisTitle;
    ChartColour ConstantLineColor = kEmptyColour;
    CJovChartTextAppearance ConstantLine;
    ChartColour StripColor = kEmptyColour;
    ChartColour StripColor2 = kEmptyColour;
};

class CJovDiagramAppearance {
public:
    virtual ~CJovDiagramAppearance() = default;
    void Exchange(AppearanceExchange& px);
    ChartColour BackgroundColor = kEmptyColour;
    ChartColour BackgroundColor2 = kEmptyColour;
    ChartColour BorderColor = kEmptyColour;
    FillStyle BackgroundFillStyle;
    CJovChartAxisAppearance Axis;
};

// A pen of the diagram renderers: colour, width in pixels, dashed or solid.
struct DiagramPen {
    ChartColour colour;
    float width;
    bool dashed;
};
// A fill of the diagram renderers: solid, or hatched (black lines of `hatch` style on white).
struct DiagramBrush {
    ChartColour colour;
    bool hatched = false;
    int hatch = 0;
    ChartColour background = kEmptyColour;
};

inline constexpr int kDiagramColourSlots = 10;
// The node kind whose normal fill is the selection colour.
inline constexpr int kSelectionFillKind = 99;

class CJovDiagramIDDTAppearance {
public:
    virtual ~CJovDiagramIDDTAppearance() = default;
    void Exchange(AppearanceExchange& px);

    // Slot `n`, 1 to 10; the empty colour outside.
    ChartColour Slot(int n) const;

    // Pens and brushes, made anew by each call; none for a style, kind or variant outside
    // their tables.
    std::optional<DiagramPen> GetPen(int style) const;
    std::optional<DiagramPen> GetBlackPen() const { return GetPen(0); }
    std::optional<DiagramPen> GetMagentaPen() const { return GetPen(2); }
    std::optional<DiagramPen> GetDashedPen() const { return GetPen(4); }
    std::optional<DiagramPen> GetGrayPen() const { return GetPen(8); }
    std::optional<DiagramPen> GetWhitePen() const { return GetPen(10); }
    std::optional<DiagramPen> GetBluePen() const { return GetPen(11); }
    std::optional<DiagramPen> GetRedPen() const { return GetPen(12); }
    std::optional<DiagramPen> GetHairlinePen() const { return GetPen(13); }
    std::optional<DiagramPen> GetOutlinePen(int kind, int variant) const;
    std::optional<DiagramBrush> SelectNodeBrush(int kind, int variant) const;
    std::optional<DiagramBrush> GetNodeBrush(int kind, int selected) const;
    std::optional<DiagramBrush> GetStateBrush(int index, int highlighted) const;
    DiagramBrush GetBlackBrush() const { return {opaque_rgb(0, 0, 0)}; }
    DiagramBrush GetWhiteBrush() const { return {opaque_rgb(255, 255, 255)}; }
    DiagramBrush GetDarkBlueBrush() const { return {opaque_rgb(0, 0, 192)}; }
    DiagramBrush GetRedBrush() const { return {opaque_rgb(255, 0, 0)}; }
    DiagramBrush GetGrayBrush() const { return {opaque_rgb(127, 127, 127)}; }
    DiagramBrush GetLightGrayBrush() const { return {opaque_rgb(238, 238, 238)}; }
    DiagramBrush GetHatchBrush(int hatch_style) const;

    std::array<ChartColour, kDiagramColourSlots> colours{};  // slots 1..10 at 0..9
    CJovChartTextAppearance CommentBox;
    std::int32_t LineWidth = 1;
};

// Sets the line width (1 when below 1) and the ten slots to their defaults.
void set_default_diagram_colors(CJovDiagramIDDTAppearance& appearance, int line_width);

// The resource number of the default appearance document.
inline constexpr int kDefaultAppearanceResource = 636;
// The default appearance document's text.
const std::string& default_appearance_document();

class CJovWorkspaceAppearance {
public:
    virtual ~CJovWorkspaceAppearance() = default;
    void Exchange(AppearanceExchange& px);

    // Reads the resource document of that number (only the default one exists); false, and
    // the model unchanged, when it is missing or ill-formed.
    bool LoadAppearanceResource(int resource);
    // Reads an appearance document (root "Appearance"); false and unchanged when damaged.
    bool LoadDocument(const std::string& bytes, std::string* error = nullptr);
    // The model as an appearance document.
    std::string SaveDocument() const;

    CJovChartContentAppearance Content;
    CJovDiagramAppearance Diagram;
    ChartPaletteColours Palette;
    CJovDiagramIDDTAppearance DiagramIDDT;
};

// The one appearance of the program, filled from the default document at first use; its
// diagram part gives every pen and brush of the diagram renderers.
CJovWorkspaceAppearance& workspace_appearance();

// Reads a palette file's text (root "Palette": "Items" of "Item" elements with "Color" and
// "Color2", or plain elements with a "Color" attribute, in document order); none when damaged
// or without a colour.
std::optional<ChartPaletteColours> read_palette_document(const std::string& bytes,
                                                         std::string* error = nullptr);

// Reads the appearance file or palette file at `path` (at most 1 MiB); none when the file is
// missing, is not a regular file or is damaged.
std::optional<CJovWorkspaceAppearance> load_appearance_file(const std::string& path);
std::optional<ChartPaletteColours> load_palette_file(const std::string& path);

// ---- The property exchange -------------------------------------------------------------------

// One element of a parsed document.
struct AppearanceElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<AppearanceElement>> children;
    std::string comment;  // a comment written before the children (storing only)

    const std::string* Attribute(const std::string& key) const;
    void SetAttribute(const std::string& key, const std::string& value);
    AppearanceElement* Child(const std::string& child_name) const;
    AppearanceElement& AddChild(const std::string& child_name);
};

// Limits of a document.
inline constexpr std::size_t kMaxAppearanceBytes = std::size_t{1} << 20;
inline constexpr int kMaxAppearanceDepth = 32;
inline constexpr std::size_t kMaxAppearanceElements = 20000;
inline constexpr std::size_t kMaxAttributeBytes = 4096;

// Parses a document whose root element is `root`; none (with the reason) when it is damaged,
// too large, too deep, or has another root.
std::unique_ptr<AppearanceElement> parse_appearance_xml(const std::string& bytes,
                                                        const std::string& root,
                                                        std::string* error = nullptr);
// Writes an element tree as a UTF-8 XML document with its declaration.
std::string write_appearance_xml(const AppearanceElement& root);

// Loads or stores through one set of operations, positioned on one element. Loading from a
// section that the document lacks reads every attribute as missing: colours become empty and
// fonts take their defaults.
class AppearanceExchange {
public:
    AppearanceExchange(AppearanceElement* element, bool loading) : element_(element), loading_(loading) {}
    bool IsLoading() const { return loading_; }
    // The child element of that name (made when storing; null-positioned when loading finds
    // none).
    AppearanceExchange Section(const char* name) const;
    void Colour(const char* attribute, ChartColour& colour);
    void Font(ChartFont& font);
    void Fill(FillStyle& fill);
    void PaletteItems(ChartPaletteColours& palette);
    void Comment(const char* text);

private:
    AppearanceElement* element_;
    bool loading_;
};

}  // namespace jov
