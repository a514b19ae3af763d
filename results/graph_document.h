// The base of every chart result document (`CGraphDoc`): four titles, axis settings, display
// flags, legend and colour choices, ten fonts, one 36-byte `SeriesStyle` per series and the free
// text labels kept from older files. It stores all of it in the workspace file in the layout
// of the file version in use, and answers the question asked when a chart window closes.
//
// The chart views that draw these documents are not part of this library: where a document
// must make its view reload or rebuild, or the project tree drop its items, it tells the
// OutputViews its workspace holds (none: nothing is shown). GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive.h"
#include "platform/log_font.h"
#include "results/graph_text.h"
#include "workspace/output_views.h"
#include "workspace/subdoc.h"

namespace jov {

class CGraphDoc;

// What the chart windows answer of their selection. Empty hooks: nothing is selected.
struct GraphViewHooks {
    // Whether the document's first view has a series or a point selected, with the colour of
    // its own (none: it shows its automatic colour). Null: nothing is selected.
    std::function<bool(CGraphDoc&, std::optional<std::uint32_t>& colour)> selected_series;
    // Gives the selected series or point a colour (RGB, red in the low byte), or its automatic
    // colour (none).
    std::function<void(CGraphDoc&, std::optional<std::uint32_t> colour)> set_selected_colour;
};
extern GraphViewHooks graph_view_hooks;

// The windows of the document's workspace; null when it has none (no desktop, or no workspace).
OutputViews* output_views_of(const CJovSubDoc& document);

// Whether the user deletes `document` (title, kind text): yes at once in batch mode, else the
// answer of its workspace's views or the default question.
bool confirm_delete_sub_doc(const CJovSubDoc& document, const std::string& title, const std::string& kind);

inline constexpr std::size_t kGraphTitleCount = 4;
inline constexpr std::size_t kGraphTitleMax = 255;
inline constexpr std::size_t kGraphFontCount = 10;
inline constexpr std::size_t kLogFontBytes = 60;
inline constexpr std::size_t kSeriesStyleBytes = 36;
inline constexpr std::uint32_t kGraphHeaderWords = 9;

// Display flags of CGraphDoc.
inline constexpr std::uint32_t kGraphXPercent = 0x1;
inline constexpr std::uint32_t kGraphXProbability = 0x2;
inline constexpr std::uint32_t kGraphYPercent = 0x4;
inline constexpr std::uint32_t kGraphYProbability = 0x8;
inline constexpr std::uint32_t kGraphXScaled = 0x10;
inline constexpr std::uint32_t kGraphYScaled = 0x20;
// Series colours follow the palette while this display flag is set.
inline constexpr std::uint32_t kGraphUsePalette = 0x200;
inline constexpr std::uint32_t kGraphSeriesLines = 0x400;
inline constexpr std::uint32_t kGraphDashedLines = 0x800;
inline constexpr std::uint32_t kGraphVerticalBands = 0x1000;
inline constexpr std::uint32_t kGraphHorizontalBands = 0x2000;

enum TitleIndex { kChartTitle = 0, kSubTitle = 1, kXTitle = 2, kYTitle = 3 };

struct SeriesStyle {
    std::int32_t series_flags = 0;  // 0x1: the series name was given by the user
    std::int32_t line_weight = -1;
    std::int32_t label_distance = -1;
    std::int32_t label_angle = -1;
    std::int32_t label_connector = 0;
    std::int32_t transparency = -1;
    std::int32_t flags = 0;  // EV/CE label: 0x1/0x2 alignment, 0x4 right, 0x8 black
    std::int32_t marker_size = -1;
    std::int32_t group = -1;

    void Pack(std::uint8_t* at) const;
    void Unpack(const std::uint8_t* at, std::size_t size);
};

using GraphFont = std::array<std::uint8_t, kLogFontBytes>;
// A stored font's LOGFONT bytes as a LogFont, and back, field by field (little-endian).
LogFont log_font_of_graph_font(const GraphFont& bytes);
GraphFont graph_font_of_log_font(const LogFont& font);
bool is_empty_graph_font(const GraphFont& bytes);

struct GraphLabel {
    std::string text;
    std::array<std::uint8_t, 16> first_placement{};
    std::array<std::uint8_t, 16> second_placement{};
    std::int32_t id = 0;
    std::uint32_t flags = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
};

class CGraphDoc : public CJovOutputDoc {
public:
    // A chart made for a workspace dates from the workspace's last run.
    void TakeWorkspaceDefaults(const CJovDoc* workspace) override;

    void Serialize(Archive& ar) override;
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;

    // Recomputes the data ranges; reports whether X and Y are wider than the zero tolerance.
    virtual void CalcDataRange(int* x_spread, int* y_spread);
    // Refreshes the data from its source; nonzero when the chart must be rebuilt.
    virtual int RefreshData() { return 0; }
    // Copies the display format of another chart (not titles, reversed flags, legend columns,
    // labels, data ranges, nor style fields other than series flags and line weight).
    virtual void CopyFormat(const CGraphDoc& source, int notify_view);
    // Label connector, angle (negative: 45) and distance (below 1: 10) of a series; outputs
    // untouched for a series outside the styles.
    virtual void GetSeriesStyle(int series, int* connector, int* angle, int* distance) const;
    virtual void SetSeriesStyle(int series, int connector, int angle, int distance);
    // Asked when the chart window closes: whether to delete the result.
    virtual bool SaveModified();
    // The kind named in the closing question.
    virtual std::string DeleteKindText() const { return "Diagram"; }

    // Title 0..3; a longer text than 255 keeps its first 250 characters and "...".
    void SetTitle(const std::string& text, int which);
    const std::string& GetTitle(int which) const { return titles[static_cast<std::size_t>(which)]; }
    GraphLabel& AddLabel(const std::string& text, int id, std::uint32_t flags, int a, int b);
    // Removes the label at that position; returns the new label count.
    std::int32_t RemoveLabel(std::size_t index);
    void WriteLabels(Archive& ar);
    void ReadLabels(Archive& ar);
    bool IsPercentAxis(int x_axis) const;
    // A value of the X axis (odd axis number) or the Y axis (even) by the display flags.
    std::string FormatValueLabel(int axis, double value) const;
    // One fresh style per series: copies of the pattern, or defaults.
    void ResetSeriesStyles(const SeriesStyle* pattern);
    std::int32_t GetSeriesLineWeight(int series) const;
    // 1 top, 2 centre, 0 bottom; -1 outside the styles.
    std::int32_t GetEvCeLabelAlignment(int series) const;
    // Stamps the change time.
    void Touch();

    std::array<std::string, kGraphTitleCount> titles;
    std::vector<GraphLabel> labels;
    std::int32_t legend_position = -1;
    std::int32_t legend_columns = 0;
    double x_data_range[2] = {0.0, 1.0};
    double y_data_range[2] = {0.0, 1.0};
    double z_data_range[2] = {0.0, 1.0};
    double ev_ce_range[4] = {0.0, 0.0, 0.0, 0.0};
    std::int32_t x_automatic = 1;
    std::int32_t y_automatic = 1;
    std::int32_t x_reversed = 0;
    std::int32_t y_reversed = 0;
    double x_scale[3] = {-1.0, -1.0, -1.0};  // minimum, maximum, major unit
    double y_scale[3] = {-1.0, -1.0, -1.0};
    std::int32_t x_minor_count = 4;
    std::int32_t y_minor_count = 4;
    std::uint32_t display_flags = kGraphVerticalBands;
    std::int32_t format_changed = 0;
    std::int32_t layout_flag = 1;
    std::int32_t colour_fill = 1;
    std::int32_t palette_index = -1;
    std::int32_t series_count = 0;
    std::vector<SeriesStyle> styles;  // empty, or series_count records
    std::int32_t font_count = static_cast<std::int32_t>(kGraphFontCount);
    std::vector<double> percentile_levels;  // statistics levels of distribution documents
    std::array<GraphFont, kGraphFontCount> fonts{};

protected:
    // Whether the document writes its percentile levels after its block (from version 5 on).
    virtual bool StoresPercentileLevels() const { return false; }

    // The stored percentile count, until a concrete document reads the levels.
    std::int32_t stored_percentile_count_ = 0;
};

}  // namespace jov
