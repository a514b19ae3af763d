/*
 * Carries chart appearances and palettes between XML text and model objects. parse_appearance_xml
 * turns bytes into an owned tree of elements under fixed limits, and write_appearance_xml turns
 * such a tree back into text. Between tree and model stands AppearanceExchange, whose loading flag
 * sets the direction, so one set of Exchange methods serves both reading and writing. Stepping
 * into an absent section gives an exchange without an element when loading, and adds the element
 * when saving. workspace_appearance keeps one shared instance, built on first use from the
 * built-in document.
 */
#include "charts/appearance/appearance.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cctype>
#include <climits>
#include <cstdio>

#include "platform/files.h"

namespace jov {

// The position is the direction number kept in FillStyle, and AngleDegrees multiplies it by 45, so
// reordering the names would change both files and angles. "LeftToRight" is 2, hence 90 degrees.
const std::array<const char*, 8> kGradientDirections = {
    "TopToBottom",          "BottomToTop",          "LeftToRight",          "RightToLeft",
    "TopLeftToBottomRight", "BottomRightToTopLeft", "TopRightToBottomLeft", "BottomLeftToTopRight"};

namespace {

// The default direction: bottom right to top left.
constexpr int kDefaultGradientDirection = 5;
// The angle for a direction outside 0 to 7; it equals that of the default direction, 5 * 45 = 225.
constexpr int kOtherGradientDegrees = 225;

// Reads a decimal integer at `pos` (optional sign, leading blanks); false when there is none or
// it leaves the int range.
bool read_int(const std::string& s, std::size_t& pos, long long& out) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    // On success pos stands just past the last digit, so the caller can go on from there. On
    // failure pos may have moved past blanks and a sign, and out is left as it was.
    bool negative = false;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) negative = s[pos++] == '-';
    if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos]))) return false;
    long long v = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        v = v * 10 + (s[pos++] - '0');
        // Checked after every digit, so v never grows far enough to overflow long long, however
        // many digits follow. The limit is on the magnitude: 2147483647 passes with either sign,
        // 2147483648 with neither.
        if (v > INT_MAX) return false;
    }
    out = negative ? -v : v;
    return true;
}

// Unlike read_int, the whole text must be the number, with blanks allowed around it: " 12 " gives
// 12, "12px" gives nothing. The cast at the end loses nothing because read_int has bounded the
// value.
std::optional<std::int32_t> parse_int(const std::string& s) {
    std::size_t pos = 0;
    long long v = 0;
    if (!read_int(s, pos, v)) return std::nullopt;
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    if (pos != s.size()) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

// Takes "#" with six or eight hex digits; the caller has already checked the "#", so the loop
// starts at 1. Eight digits carry alpha first. Six get alpha 255: "#FF6000" becomes 0xFFFF6000.
// Another length or a non-hex character gives the empty colour.
ChartColour parse_hex_colour(const std::string& text) {
    if (text.size() != 7 && text.size() != 9) return kEmptyColour;
    std::uint32_t v = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        int d = 0;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return kEmptyColour;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return text.size() == 7 ? 0xFF000000u | v : v;
}

// Cuts a face name to 31 bytes without splitting a UTF-8 character.
std::string cut_face_name(const std::string& face) {
    if (face.size() <= kFaceNameChars) return face;
    // face[n] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut lies
    // inside a character, so it moves back. With 30 ASCII letters and a two-byte character, n goes
    // from 31 to 30 and the whole character is dropped.
    std::size_t n = kFaceNameChars;
    while (n > 0 && (static_cast<unsigned char>(face[n]) & 0xC0) == 0x80) --n;
    return face.substr(0, n);
}

}  // namespace

// Accepts hex text or decimal lists. Three numbers are red, green, blue with full alpha; four are
// alpha, red, green, blue. "255, 96, 0" gives 0xFFFF6000. Fewer than three, or one outside 0 to
// 255, gives the empty colour, and so does empty text.
ChartColour parse_appearance_colour(const std::string& text) {
    if (!text.empty() && text[0] == '#') return parse_hex_colour(text);
    // As "%d, %d, %d, %d" reads: numbers until the first that does not follow.
    long long v[4] = {0, 0, 0, 0};
    int count = 0;
    std::size_t pos = 0;
    while (count < 4) {
        if (count > 0) {
            while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
            if (pos >= text.size() || text[pos] != ',') break;
            ++pos;
        }
        // A number that does not follow ends the list without failing it: "10, 20, 30, x" still
        // counts as three numbers.
        if (!read_int(text, pos, v[count])) break;
        ++count;
    }
    if (count != 3 && count != 4) return kEmptyColour;
    for (int i = 0; i < count; ++i)
        if (v[i] < 0 || v[i] > 255) return kEmptyColour;
    const auto c = [&](int i) { return static_cast<std::uint32_t>(v[i]); };
    if (count == 3) return 0xFF000000u | (c(0) << 16) | (c(1) << 8) | c(2);
    return (c(0) << 24) | (c(1) << 16) | (c(2) << 8) | c(3);
}

// The empty colour becomes empty text, which parses back to the empty colour. Other colours are
// written without alpha, so reading them back gives alpha 255.
std::string format_appearance_colour(ChartColour colour) {
    if (colour == kEmptyColour) return {};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d, %d, %d", static_cast<int>((colour >> 16) & 0xFF),
                  static_cast<int>((colour >> 8) & 0xFF), static_cast<int>(colour & 0xFF));
    return buffer;
}

int FillStyle::AngleDegrees() const {
    return direction >= 0 && direction <= 7 ? direction * 45 : kOtherGradientDegrees;
}

// Colours repeat when there are more series than items: with 6 items, series 7 takes item 1. The
// empty check also guards the modulo against a zero divisor.
ChartColour ChartPaletteColours::SeriesColour(std::size_t index) const {
    if (items.empty()) return kEmptyColour;
    return items[index % items.size()].colour;
}

// ---- Elements and documents -----------------------------------------------------------------

const std::string* AppearanceElement::Attribute(const std::string& key) const {
    // The result points at the value inside this element, so it should be used before the
    // attributes change. Null means absent, which callers tell apart from an empty value.
    for (const auto& [k, v] : attributes)
        if (k == key) return &v;
    return nullptr;
}

// Replaces a value in place, so a key stays unique, as XML requires within a tag, and keeps its
// position in the written text.
void AppearanceElement::SetAttribute(const std::string& key, const std::string& value) {
    for (auto& [k, v] : attributes)
        if (k == key) {
            v = value;
            return;
        }
    attributes.emplace_back(key, value);
}

// With several children of one name the first is returned; PaletteItems therefore walks the
// children itself.
AppearanceElement* AppearanceElement::Child(const std::string& child_name) const {
    for (const auto& c : children)
        if (c->name == child_name) return c.get();
    return nullptr;
}

// Adds without looking for a child of that name, which repeated items need. Each element is
// allocated on its own, so the reference stays good when more children are added.
AppearanceElement& AppearanceElement::AddChild(const std::string& child_name) {
    children.push_back(std::make_unique<AppearanceElement>());
    children.back()->name = child_name;
    return *children.back();
}

// Builds the tree with a stack of open elements, keeping names and attributes and passing over
// text and comments. Returns null on failure and sets error if one was given; on success error is
// left untouched.
std::unique_ptr<AppearanceElement> parse_appearance_xml(const std::string& bytes, const std::string& root,
                                                        std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<AppearanceElement>();
    };
    if (bytes.size() > kMaxAppearanceBytes) return fail("the document is larger than 1 MiB");
    // The reader works on the caller's bytes without a copy; bytes outlives it because the reader
    // is local to this call.
    QXmlStreamReader xml(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // Entities get no room to expand, so short input cannot grow into a huge text; document type
    // declarations are refused as well further down.
    xml.setEntityExpansionLimit(0);
    std::unique_ptr<AppearanceElement> top;
    // Plain pointers into the tree that top owns. They stay good while children are added, since
    // elements do not move.
    std::vector<AppearanceElement*> open;
    std::size_t elements = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++elements > kMaxAppearanceElements) return fail("too many elements");
            // Tested before the push, so exactly kMaxAppearanceDepth levels are accepted and the
            // next one fails.
            if (static_cast<int>(open.size()) >= kMaxAppearanceDepth) return fail("elements nested too deep");
            const std::string name = xml.name().toString().toStdString();
            AppearanceElement* e = nullptr;
            if (open.empty()) {
                // With no element open, a finished top means that the first root has already been
                // closed.
                if (top) return fail("more than one root element");
                if (name != root) return fail("the root element is not \"" + root + "\"");
                top = std::make_unique<AppearanceElement>();
                top->name = name;
                e = top.get();
            } else {
                e = &open.back()->AddChild(name);
            }
            for (const QXmlStreamAttribute& a : xml.attributes()) {
                const std::string value = a.value().toString().toStdString();
                // The size is counted in UTF-8 bytes, not in characters.
                if (value.size() > kMaxAttributeBytes) return fail("an attribute value is too long");
                e->SetAttribute(a.name().toString().toStdString(), value);
            }
            open.push_back(e);
        } else if (token == QXmlStreamReader::EndElement) {
            if (!open.empty()) open.pop_back();
        } else if (token == QXmlStreamReader::DTD) {
            return fail("a document type declaration is not accepted");
        }
    }
    // atEnd is also true after an error, so malformed or cut-off input leaves the loop normally,
    // perhaps with part of a tree built. Without this check that part would be returned as a whole
    // document.
    if (xml.hasError()) return fail(xml.errorString().toStdString());
    if (!top) return fail("the document is empty");
    return top;
}

namespace {

// Attributes must come straight after the start tag, since the stream writer accepts none once a
// comment or child has been written.
void write_element(QXmlStreamWriter& w, const AppearanceElement& e) {
    w.writeStartElement(QString::fromStdString(e.name));
    for (const auto& [k, v] : e.attributes) w.writeAttribute(QString::fromStdString(k), QString::fromStdString(v));
    if (!e.comment.empty()) w.writeComment(QStringLiteral(" ") + QString::fromStdString(e.comment) + QStringLiteral(" "));
    for (const auto& c : e.children) write_element(w, *c);
    w.writeEndElement();
}

}  // namespace

std::string write_appearance_xml(const AppearanceElement& root) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartDocument(QStringLiteral("1.0"));
    write_element(w, root);
    w.writeEndDocument();
    return out.toStdString();
}

// ---- The exchange ---------------------------------------------------------------------------

AppearanceExchange AppearanceExchange::Section(const char* name) const {
    // No element stays no element, so a whole missing branch can be loaded without tests in the
    // Exchange methods.
    if (element_ == nullptr) return AppearanceExchange(nullptr, loading_);
    AppearanceElement* child = element_->Child(name);
    // An existing child is used again, so two exchanges that name the same section write to one
    // element, as the legend's colours and its text do.
    if (child == nullptr && !loading_) child = &element_->AddChild(name);
    return AppearanceExchange(child, loading_);
}

// A missing attribute is not "keep what is there": loading sets the empty colour. Saving writes
// the attribute even for the empty colour, as empty text.
void AppearanceExchange::Colour(const char* attribute, ChartColour& colour) {
    if (loading_) {
        const std::string* v = element_ ? element_->Attribute(attribute) : nullptr;
        colour = v ? parse_appearance_colour(*v) : kEmptyColour;
    } else if (element_) {
        element_->SetAttribute(attribute, format_appearance_colour(colour));
    }
}

// When loading, an empty attribute counts as missing. Face and weight then fall back to their
// defaults, while the height keeps the value it had before the load.
void AppearanceExchange::Font(ChartFont& font) {
    if (!loading_) {
        if (element_ == nullptr) return;
        element_->SetAttribute("FaceName", font.face);
        element_->SetAttribute("Height", std::to_string(font.height));
        element_->SetAttribute("Weight", std::to_string(font.weight));
        return;
    }
    const auto attribute = [this](const char* key) -> const std::string* {
        const std::string* v = element_ ? element_->Attribute(key) : nullptr;
        return v && !v->empty() ? v : nullptr;
    };
    const std::string* face = attribute("FaceName");
    font.face = cut_face_name(face ? *face : std::string(kDefaultFaceName));
    if (const std::string* h = attribute("Height"))
        if (auto v = parse_int(*h)) font.height = *v;
    font.weight = kDefaultFontWeight;
    // A weight outside 0 to 1000, or one that is no number, leaves the default set just above.
    if (const std::string* w = attribute("Weight"))
        if (auto v = parse_int(*w); v && *v >= 0 && *v <= 1000) font.weight = *v;
}

// When saving, the direction is written just for a gradient and the hatch number just for a hatch.
// When loading, the old fill is dropped first, so nothing of it remains under a new mode.
void AppearanceExchange::Fill(FillStyle& fill) {
    // Indexed by the numeric value of FillMode when saving, so the order must match the enum.
    static const char* const kModes[] = {"Solid", "Gradient", "Empty", "Hatch"};
    if (!loading_) {
        if (element_ == nullptr) return;
        element_->SetAttribute("FillMode", kModes[static_cast<int>(fill.mode)]);
        if (fill.mode == FillMode::Gradient && fill.direction >= 0 && fill.direction <= 7)
            element_->SetAttribute("GradientAngle", kGradientDirections[static_cast<std::size_t>(fill.direction)]);
        if (fill.mode == FillMode::Hatch) element_->SetAttribute("HatchStyle", std::to_string(fill.hatch));
        return;
    }
    fill = FillStyle{};
    fill.direction = kDefaultGradientDirection;
    const std::string* mode = element_ ? element_->Attribute("FillMode") : nullptr;
    // The mode stays that of a fresh FillStyle here; the text "Solid" and unknown texts end the
    // same way, as no branch below takes them.
    if (mode == nullptr) return;
    if (*mode == "Gradient") {
        fill.mode = FillMode::Gradient;
        // An unknown name matches nothing and leaves the default direction.
        if (const std::string* angle = element_->Attribute("GradientAngle"))
            for (std::size_t i = 0; i < kGradientDirections.size(); ++i)
                if (*angle == kGradientDirections[i]) fill.direction = static_cast<int>(i);
    } else if (*mode == "Empty") {
        fill.mode = FillMode::Empty;
    } else if (*mode == "Hatch") {
        fill.mode = FillMode::Hatch;
        if (const std::string* h = element_->Attribute("HatchStyle"))
            if (auto v = parse_int(*h); v && *v >= 0 && *v <= kMaxHatchStyle) fill.hatch = *v;
    }
}

// When loading, the old items go first, so a document without an "Items" section gives an empty
// palette. Children of other names are skipped, and reading stops at kMaxPaletteItems.
void AppearanceExchange::PaletteItems(ChartPaletteColours& palette) {
    AppearanceExchange items = Section("Items");
    if (!loading_) {
        if (items.element_ == nullptr) return;
        for (PaletteItem2& item : palette.items) {
            // Added directly and not through Section, which would find the first "Item" again and
            // overwrite it for each colour.
            AppearanceExchange e(&items.element_->AddChild("Item"), false);
            e.Colour("Color", item.colour);
            e.Colour("Color2", item.colour2);
        }
        return;
    }
    palette.items.clear();
    if (items.element_ == nullptr) return;
    for (const auto& child : items.element_->children) {
        if (child->name != "Item") continue;
        if (palette.items.size() >= kMaxPaletteItems) break;
        AppearanceExchange e(child.get(), true);
        PaletteItem2 item;
        e.Colour("Color", item.colour);
        e.Colour("Color2", item.colour2);
        palette.items.push_back(item);
    }
}

// Has no effect when loading. The writer puts the text inside the element, before its children.
void AppearanceExchange::Comment(const char* text) {
    if (!loading_ && element_) element_->comment = text;
}

// ---- The model's exchanges --------------------------------------------------------------------

void CJovChartTextAppearance::Exchange(AppearanceExchange& px, const char* element) {
    AppearanceExchange e = px.Section(element);
    e.Colour("TextColor", TextColor);
    e.Font(Font);
}

void CJovChartLegendAppearance::Exchange(AppearanceExchange& px) {
    AppearanceExchange e = px.Section("Legend");
    e.Colour("BackgroundColor", BackgroundColor);
    e.Colour("BorderColor", BorderColor);
    // Passes px and not e, because the text steps into "Legend" by itself; passing e would nest a
    // second "Legend" in the first.
    Text.Exchange(px, "Legend");
}

void CJovChartSeriesLabelAppearance::Exchange(AppearanceExchange& px) {
    AppearanceExchange e = px.Section("Serieslabel");
    e.Colour("BackgroundColor", BackgroundColor);
}

// Expects px to stand on the "Content" section already, while the parts called from here open
// their own sections below it.
void CJovChartContentAppearance::Exchange(AppearanceExchange& px) {
    px.Colour("BackgroundColor", BackgroundColor);
    ChartTitle.Exchange(px, "ChartTitle");
    Legend.Exchange(px);
    SeriesLabel.Exchange(px);
}

void CJovChartAxisAppearance::Exchange(AppearanceExchange& px) {
    px.Colour("Color", Color);
    px.Colour("InterlacedColor", InterlacedColor);
    px.Colour("InterlacedColor2", InterlacedColor2);
    AppearanceExchange interlaced = px.Section("InterlacedFillStyle");
    interlaced.Fill(InterlacedFillStyle);
    AppearanceExchange grid = px.Section("GridLines");
    grid.Colour("Color", GridLinesColor);
    grid.Colour("MinorColor", GridLinesMinorColor);
    AxisLabel.Exchange(px, "AxisLabel");
    AxisTitle.Exchange(px, "AxisTitle");
    AppearanceExchange constant = px.Section("ConstantLine");
    constant.Colour("Color", ConstantLineColor);
    // Shares the "ConstantLine" element with the line colour written just above; the attributes
    // differ, so neither overwrites the other.
    ConstantLine.Exchange(px, "ConstantLine");
    AppearanceExchange strip = px.Section("Strip");
    strip.Colour("Color", StripColor);
    strip.Colour("Color2", StripColor2);
}

void CJovDiagramAppearance::Exchange(AppearanceExchange& px) {
    px.Colour("BackgroundColor", BackgroundColor);
    px.Colour("BackgroundColor2", BackgroundColor2);
    px.Colour("BorderColor", BorderColor);
    AppearanceExchange fill = px.Section("BackgroundFillStyle");
    fill.Fill(BackgroundFillStyle);
    AppearanceExchange axis = px.Section("Axis");
    Axis.Exchange(axis);
}

void CJovDiagramIDDTAppearance::Exchange(AppearanceExchange& px) {
    // Slot i of colours goes with name i, so this order has to follow the order of that array.
    static const char* const kSlotNames[] = {"DChanceNode", "CChanceNode", "DecisionNode",
                                             "ValueNode",   "StrategyNode", "ControlNode"};
    px.Comment("Appearance of ID and DT. This shouldn't appear in the user-defined appearance files");
    for (int i = 0; i < 6; ++i) {
        AppearanceExchange e = px.Section(kSlotNames[i]);
        e.Colour("Color", colours[static_cast<std::size_t>(i)]);
    }
    CommentBox.Exchange(px, "CommentBox");
}

// Expects px on the root element. The section names are part of the file format and are compared
// with case, so renaming one makes existing files load as if it were absent.
void CJovWorkspaceAppearance::Exchange(AppearanceExchange& px) {
    AppearanceExchange content = px.Section("Content");
    Content.Exchange(content);
    AppearanceExchange diagram = px.Section("Diagram2D");
    Diagram.Exchange(diagram);
    AppearanceExchange palette = px.Section("Palette");
    palette.PaletteItems(Palette);
    AppearanceExchange iddt = px.Section("DiagramIDDT");
    DiagramIDDT.Exchange(iddt);
}

bool CJovWorkspaceAppearance::LoadDocument(const std::string& bytes, std::string* error) {
    // Parsing comes first, so a document that fails leaves this object as it was.
    std::unique_ptr<AppearanceElement> root = parse_appearance_xml(bytes, "Appearance", error);
    if (!root) return false;
    // Starts from the current values and not from a new object, because a font height that the
    // document does not give is kept.
    CJovWorkspaceAppearance loaded(*this);
    AppearanceExchange px(root.get(), true);
    loaded.Exchange(px);
    *this = loaded;
    return true;
}

std::string CJovWorkspaceAppearance::SaveDocument() const {
    AppearanceElement root;
    // LoadDocument accepts no other root name, so the two must stay the same.
    root.name = "Appearance";
    root.SetAttribute("CompactMode", "1");
    // Exchange is not const, as the same method also loads; the copy lets this method be const.
    CJovWorkspaceAppearance copy(*this);
    AppearanceExchange px(&root, false);
    copy.Exchange(px);
    return write_appearance_xml(root);
}

bool CJovWorkspaceAppearance::LoadAppearanceResource(int resource) {
    // Any other number returns false and changes nothing.
    if (resource != kDefaultAppearanceResource) return false;
    return LoadDocument(default_appearance_document());
}

const std::string& default_appearance_document() {
    // The text starts right after the opening bracket because an XML declaration must be the very
    // first thing in a document. Empty attributes are meaningful: an empty font attribute counts
    // as missing, and an empty colour reads as the empty colour.
    static const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?>
<Appearance CompactMode="1">
  <Content BackgroundColor="255, 255, 255">
    <ChartTitle TextColor="0, 0, 0" FaceName="" Height="" Weight=""/>
    <Legend BackgroundColor="238, 238, 227" BorderColor="201, 203, 164" TextColor="0, 0, 0" FaceName="" Height="" Weight=""/>
    <Serieslabel BackgroundColor="255, 255, 255"/>
  </Content>
  <Diagram2D BackgroundColor="238, 238, 227" BackgroundColor2="238, 238, 227" BorderColor="201, 203, 164">
    <BackgroundFillStyle FillMode="Gradient" GradientDirection="BottomRightToTopLeft"/>
    <Axis Color="76, 92, 43" InterlacedColor="246, 246, 243" InterlacedColor2="250, 250, 247">
      <InterlacedFillStyle FillMode="Gradient" GradientDirection="BottomRightToTopLeft"/>
      <GridLines Color="220, 221, 197" MinorColor="232, 233, 216"/>
      <AxisLabel TextColor="0, 0, 0" FaceName="" Height="" Weight=""/>
      <AxisTitle TextColor="0, 0, 0" FaceName="" Height="" Weight=""/>
      <ConstantLine Color="76, 92, 43" TextColor="0, 0, 0" FaceName="" Height="" Weight=""/>
      <Strip Color="220, 221, 197" Color2="255, 255, 255"/>
    </Axis>
  </Diagram2D>
  <Palette>
    <Items>
      <Item Color="170, 0, 0" Color2="255, 0, 0"/>
      <Item Color="188, 70, 0" Color2="255, 96, 0"/>
      <Item Color="192, 112, 0" Color2="255, 154, 0"/>
      <Item Color="218, 174, 0" Color2="255, 215, 51"/>
      <Item Color="234, 164, 81" Color2="245, 213, 172"/>
      <Item Color="249, 242, 58" Color2="254, 253, 222"/>
    </Items>
  </Palette>
  <!-- Appearance of ID and DT. This shouldn't appear in the user-defined appearance files -->
  <DiagramIDDT BackgroundColor="238, 238, 227" BackgroundColor2="238, 238, 227" BorderColor="201, 203, 164">
    <DChanceNode Color=""/>
    <CChanceNode Color=""/>
    <DecisionNode Color=""/>
    <ValueNode Color=""/>
    <StrategyNode Color=""/>
    <ControlNode Color=""/>
    <CommentBox Color="" FontFace="" FontSize=""/>
  </DiagramIDDT>
  <Icon Width="32" Height="32" Data=""/>
</Appearance>
)";
    return text;
}

CJovWorkspaceAppearance& workspace_appearance() {
    // Allocated once and never deleted, so the reference stays good until the program ends, even
    // for code that runs while other statics are destroyed.
    static CJovWorkspaceAppearance* appearance = [] {
        auto* a = new CJovWorkspaceAppearance;
        a->LoadAppearanceResource(kDefaultAppearanceResource);
        // Must follow the load, which sets the node colours to empty from the document and would
        // wipe out anything set earlier.
        set_default_diagram_colors(a->DiagramIDDT, 1);
        return a;
    }();
    return *appearance;
}

// Tries the "Items" form first and falls back to a search of the whole tree when that gives no
// items. Returns nothing, with error set if given, when parsing fails or no first colour is found.
std::optional<ChartPaletteColours> read_palette_document(const std::string& bytes, std::string* error) {
    std::unique_ptr<AppearanceElement> root = parse_appearance_xml(bytes, "Palette", error);
    AppearanceElement* palette = root.get();
    if (palette == nullptr) return std::nullopt;
    ChartPaletteColours colours;
    AppearanceExchange px(palette, true);
    px.PaletteItems(colours);
    // A palette file of the gallery's plain form: "Color" attributes in document order.
    if (colours.items.empty()) {
        // A stack in place of recursion, starting with the root so that its own "Color" counts
        // too.
        std::vector<const AppearanceElement*> todo{palette};
        while (!todo.empty() && colours.items.size() < kMaxPaletteItems) {
            const AppearanceElement* e = todo.back();
            todo.pop_back();
            if (const std::string* c = e->Attribute("Color"))
                if (ChartColour v = parse_appearance_colour(*c); v != kEmptyColour) colours.items.push_back({v, v});
            // Pushed in reverse, so the first child is popped first: children A, B, C go on as C,
            // B, A and are visited as A, B, C.
            for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) todo.push_back(it->get());
        }
    }
    bool any = false;
    // Still needed after the "Items" form, which keeps items whose colours are missing or
    // unreadable as empty ones; a palette of nothing but those is refused.
    for (const PaletteItem2& item : colours.items) any = any || item.colour != kEmptyColour;
    if (!any) {
        if (error) *error = "the palette has no colour";
        return std::nullopt;
    }
    return colours;
}

namespace {

bool read_small_file(const std::string& path, std::string& bytes) {
    // Zero means success. The size limit is the same as the one parse_appearance_xml applies.
    return read_whole_file(path, bytes, kMaxAppearanceBytes) == 0;
}

}  // namespace

// An unreadable file and a malformed document both give nothing, with no reason passed on. Loading
// into a new object keeps the shared workspace appearance out of it, so missing heights come from
// the class defaults.
std::optional<CJovWorkspaceAppearance> load_appearance_file(const std::string& path) {
    std::string bytes;
    if (!read_small_file(path, bytes)) return std::nullopt;
    CJovWorkspaceAppearance a;
    if (!a.LoadDocument(bytes)) return std::nullopt;
    return a;
}

std::optional<ChartPaletteColours> load_palette_file(const std::string& path) {
    std::string bytes;
    if (!read_small_file(path, bytes)) return std::nullopt;
    return read_palette_document(bytes);
}

}  // namespace jov
