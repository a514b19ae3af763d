/*
 * Fills and draws the font and palette galleries and sets the state of the ribbon's colour
 * controls. Gallery rows carry a number: an index into the caller's font list, a point size or a
 * palette id, with kGalleryLabel marking headings that the draw functions treat apart. Palettes
 * come from XML files in a folder; their ids are positions in the sorted listing, which
 * PalettePath reads again to get back to a file. For colours, ColourTargetOf first gathers the
 * facts about the graph, and ApplyColourControls then turns them into enabled, checked and current
 * states.
 */
#include "app/ui/shell/ribbon_galleries.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QRect>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/ui/shell/ribbon_controls.h"
#include "charts/appearance/appearance.h"
#include "core/command_ids.h"
#include "framework/ribbon_gallery.h"
#include "framework/text.h"
#include "platform/files.h"
#include "results/bubble_document.h"
#include "results/graph_document.h"

namespace jov {

namespace {

constexpr char kPaletteTip[] =
    "File: %s\nLocation: %s\n\nAdd files to the above location to create additional palettes. A maximum of %d palettes is allowed.";

bool is_xml_file(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The cast matters because tolower is undefined for negative char values, which bytes beyond
    // ASCII can be.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".xml";
}

}  // namespace

int FillFontItems(fw::RibbonControl& gallery, const std::vector<std::string>& fonts,
                  const std::vector<std::string>& recent) {
    gallery.Reset();
    gallery.Add(kRecentFontsLabel, kGalleryLabel);
    gallery.Add(kAllFontsLabel, kGalleryLabel);
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        // A recent font gets a second row with the same index, placed just below the first
        // heading. Each insertion pushes the earlier ones down: with fonts A, B, C and A and C
        // recent, the top group reads C, A. A recent name that is not in `fonts` gets no row.
        if (std::find(recent.begin(), recent.end(), fonts[i]) != recent.end())
            gallery.Insert(1, fonts[i], static_cast<long long>(i));
        gallery.Add(fonts[i], static_cast<long long>(i));
    }
    return static_cast<int>(fonts.size());
}

// New names go to the back and the front one is dropped when the list is full. A name already
// present keeps its place, so it is not protected by being used again.
bool AddRecentFont(std::vector<std::string>& recent, const std::string& name) {
    if (std::find(recent.begin(), recent.end(), name) != recent.end()) return false;
    recent.push_back(name);
    if (static_cast<int>(recent.size()) > kMaxRecentFonts) recent.erase(recent.begin());
    return true;
}

void FillFontSizeItems(fw::RibbonControl& gallery) {
    gallery.Reset();
    for (int size : {6, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
        gallery.Add(std::to_string(size), size);
}

void ApplyFontControl(LogFont& font, int id, const std::string& text, int dpi_y) {
    switch (id) {
    case kCommandFontName: {
        // Clearing the whole field and copying at most one byte less than its size keeps the name
        // terminated; a longer name is cut.
        std::memset(font.face_name, 0, sizeof font.face_name);
        std::memcpy(font.face_name, text.data(), std::min(text.size(), sizeof font.face_name - 1));
        break;
    }
    case kCommandFontSize: {
        const int size = std::atoi(text.c_str());
        // A negative height means character height without the internal leading, as in a Windows
        // LOGFONT. 12 points at 96 dpi give -16. Text that does not start with a number reads as 0
        // and leaves the height alone.
        if (size != 0) font.height = -mul_div(size, dpi_y, 72);
        break;
    }
    case kCommandFontBold:
        // Any weight other than 700 becomes bold, so 600 goes to 700 first and then to 400.
        font.weight = font.weight == 700 ? 400 : 700;
        break;
    case kCommandFontItalic:
        font.italic = font.italic ? 0 : 1;
        break;
    case kCommandFontUnderline:
        font.underline = font.underline ? 0 : 1;
        break;
    default:
        break;
    }
}

void DrawFontItem(QPainter& painter, const QRect& rect, const QPalette& palette,
                  const fw::RibbonEntry& entry, const fw::RibbonItemState& state) {
    const QString face = fw::to_qstring(entry.text);
    if (entry.data == kGalleryLabel) {
        fw::DrawGalleryLabel(painter, rect, palette, face);
        return;
    }
    // The background must be painted before the text; it also returns the pen that suits the
    // item's state.
    painter.setPen(fw::DrawItemBackground(painter, rect, palette, state));
    QFont font(face);
    font.setPointSize(kFontItemPoints);
    painter.setFont(font);
    const QRect text = rect.adjusted(kFontItemIndent, 0, 0, 0);
    // Measured with the row's own font on the painter's device, so the cut fits the width as
    // drawn.
    const QString shown =
        QFontMetrics(font, painter.device()).elidedText(face, Qt::ElideRight, text.width());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// Takes the weighted brightness of the colour and lifts it with a square root, so mid tones turn
// out lighter than their plain grey. Pure red, 0x0000FF, has y = 76.2, which becomes 139 and so
// 0x8B8B8B.
std::uint32_t DisabledGrey(std::uint32_t rgb) {
    const double y =
        0.299 * (rgb & 0xFF) + 0.587 * ((rgb >> 8) & 0xFF) + 0.114 * ((rgb >> 16) & 0xFF);
    const auto g = static_cast<std::uint32_t>(std::pow(y / 255.0, 0.5) * 255.0) & 0xFF;
    return g | (g << 8) | (g << 16);
}

void DrawPaletteItem(QPainter& painter, const QRect& rect, const QPalette& palette,
                     const fw::RibbonEntry& entry, const fw::RibbonItemState& state,
                     const Palette* colours) {
    if (entry.data == kGalleryLabel) {
        fw::DrawGalleryLabel(painter, rect, palette, fw::to_qstring(entry.text));
        return;
    }
    // Without colours the row falls back to its plain form.
    if (colours == nullptr) {
        fw::DrawPlainItem(painter, rect, palette, entry, state);
        return;
    }
    fw::DrawItemBackground(painter, rect, palette, state);
    const QRect inner = rect.adjusted(1, 1, -1, -1);
    // Ten bars rise in steps of h from the bottom, two for each of the five colours. Dividing by
    // 11 leaves at least one step free above the tallest. A 50 by 55 inner area gives w = 5 and h
    // = 5, with bars 5 to 50 high.
    const int w = inner.width() / 10, h = inner.height() / 11;
    const int bottom = inner.y() + inner.height();  // just below the last row
    for (int i = 0; i < 10; ++i) {
        std::uint32_t rgb = colours->colours[static_cast<std::size_t>(i / 2)];
        if (!state.enabled) rgb = DisabledGrey(rgb);
        const QColor colour(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                            static_cast<int>((rgb >> 16) & 0xFF));
        painter.fillRect(QRect(inner.x() + i * w, bottom - (i + 1) * h, w, (i + 1) * h), colour);
    }
}

std::optional<Palette> LoadPalette(const std::string& path) {
    std::optional<ChartPaletteColours> colours = load_palette_file(path);
    if (!colours) return std::nullopt;
    Palette palette;
    // Stops at the shorter of the two lists: surplus colours in the file are ignored, and missing
    // ones leave the palette's initial values.
    for (std::size_t i = 0; i < palette.colours.size() && i < colours->items.size(); ++i) {
        const ChartColour c = colours->items[i].colour;
        // Swaps the outer bytes, as the file's colours hold red in the third byte and the gallery
        // wants it in the lowest: 0xFF6600 becomes 0x0066FF.
        palette.colours[i] = ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
    }
    return palette;
}

std::vector<PaletteItem> ListPalettes(const std::string& folder) {
    std::vector<PaletteItem> items;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error) && is_xml_file(entry.path()))
            files.push_back(entry.path());
    // Directory order is unspecified, and the ids below depend on the order.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        if (static_cast<int>(items.size()) >= kMaxPalettes) break;
        std::optional<Palette> palette = LoadPalette(file.string());
        // An unreadable file takes no id and does not count towards kMaxPalettes, so the ids stay
        // consecutive from 0.
        if (!palette) continue;
        PaletteItem item;
        item.id = static_cast<int>(items.size());
        item.path = file.string();
        const std::string name = file.filename().string();
        item.caption = name.substr(0, name.find(".xml"));
        if (!item.caption.empty())
            item.caption[0] =
                static_cast<char>(std::toupper(static_cast<unsigned char>(item.caption[0])));
        std::string location = folder;
        if (location.empty() || location.back() != '/') location += '/';
        // The first call only measures. The extra byte makes room for the terminator that the
        // second call writes, and pop_back takes it off again.
        const int size =
            std::snprintf(nullptr, 0, kPaletteTip, name.c_str(), location.c_str(), kMaxPalettes);
        item.tip.resize(static_cast<std::size_t>(size) + 1);
        std::snprintf(item.tip.data(), item.tip.size(), kPaletteTip, name.c_str(), location.c_str(),
                      kMaxPalettes);
        item.tip.pop_back();
        item.palette = *palette;
        items.push_back(std::move(item));
    }
    return items;
}

void FillPaletteGallery(fw::RibbonControl& gallery, const std::vector<PaletteItem>& items) {
    gallery.Reset();
    for (const PaletteItem& item : items) {
        gallery.Add(item.caption, item.id);
        // Add has just appended the row, so the tip belongs to the last entry.
        gallery.entries.back().tip = item.tip;
    }
}

// Reads the folder afresh, so an id holds only while the palette files stay the same: a new file
// that sorts earlier shifts the ids after it. An unknown id gives an empty path.
std::string PalettePath(const std::string& folder, int id) {
    for (const PaletteItem& item : ListPalettes(folder))
        if (item.id == id) return item.path;
    return {};
}

ColourTarget ColourTargetOf(CGraphDoc* graph) {
    ColourTarget t;
    if (graph == nullptr) return t;
    t.graph = true;
    t.display_flags = graph->display_flags;
    // The hook is optional; while it is unset the target keeps its defaults for the series.
    if (graph_view_hooks.selected_series)
        t.series_selected = graph_view_hooks.selected_series(*graph, t.series_colour);
    if (auto* bubble = dynamic_cast<CBubbleDoc*>(graph)) {
        t.bubble = true;
        t.bubble_kind = bubble->chart_kind;
        t.bubble_options = bubble->chart_options;
    }
    return t;
}

void ApplyColourControls(fw::RibbonModel& ribbon, const ColourTarget& target,
                         std::uint32_t current) {
    const bool series = target.graph && target.series_selected;
    // The series' own colour counts only while the graph does not take its colours from the
    // palette.
    const bool own_colours = series && (target.display_flags & kGraphUsePalette) == 0;
    // Bubble charts colour their series only in the X-Y form or split by project, category or
    // alternative.
    const bool popup =
        own_colours && (!target.bubble || (target.bubble_kind & kBubbleXY) != 0 ||
                        (target.bubble_options &
                         (kBubbleByProject | kBubbleByCategory | kBubbleByAlternative)) != 0);
    // -1 stands for no colour, which the mask keeps distinct from real ones by limiting them to 24
    // bits.
    const int series_colour =
        target.series_colour ? static_cast<int>(*target.series_colour & 0xFFFFFF) : -1;
    for (int id : {kCommandColourPopup, kCommandAutomaticColour, kCommandMoreColours, kCommandColourSelector, kCommandColourSelector2}) {
        std::vector<fw::RibbonControl*> controls = ribbon.ControlsWithId(id);
        // One command can sit on several controls, in the ribbon and in its bars, and they must
        // agree.
        for (fw::RibbonControl* c : ribbon.BarItemsWithId(id)) controls.push_back(c);
        for (fw::RibbonControl* c : controls) switch (id) {
            case kCommandColourPopup:
                c->enabled = popup;
                c->current = popup ? static_cast<int>(current & 0xFFFFFF) : -1;
                break;
            case kCommandAutomaticColour:
                c->enabled = true;
                // Checked when a series is selected that could have its own colour but has none.
                c->checked = own_colours && !target.series_colour.has_value();
                break;
            case kCommandMoreColours:
                c->enabled = target.graph;
                break;
            default:
                c->enabled = true;
                // Without a selected series the selectors keep the colour they showed before.
                if (series) c->current = series_colour;
                break;
            }
    }
}

}  // namespace jov
