// The X-Y, bubble and productivity-ratio chart document (`CBubbleDoc`) that the portfolio
// analysis makes from its projects: series of points, each with a row of attribute values, a
// few codes (project, alternative, categories), up to three texts and its own display marks.
// The document chooses the attributes of X, Y and bubble size, and computes the plotted
// coordinates, data ranges, colours and fly-over texts. It exports itself as XML or
// comma-separated text. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/graph_document.h"

namespace jov {

// Chart kind bits.
inline constexpr std::uint32_t kBubbleRatio = 0x1;
inline constexpr std::uint32_t kBubbleAlternativeRatio = 0x2;
inline constexpr std::uint32_t kBubbleXY = 0x4;
inline constexpr std::uint32_t kBubbleCountAsStored = 0x8;
inline constexpr std::uint32_t kBubbleUpdatable = 0x10;
// Chart option bits.
inline constexpr std::uint32_t kBubbleByProject = 0x1;
inline constexpr std::uint32_t kBubbleByCategory = 0x40;
inline constexpr std::uint32_t kBubbleByAlternative = 0x800;
inline constexpr std::uint32_t kBubbleMarkers = 0x2000;
inline constexpr std::uint32_t kBubbleSizeProbability = 0x4000;
inline constexpr std::uint32_t kBubbleSizePercent = 0x8000;
inline constexpr std::uint32_t kBubbleSizeScaled = 0x10000;
// Point flags.
inline constexpr std::uint32_t kPointNotIncremental = 0x2;
inline constexpr std::uint32_t kPointInfiniteRatio = 0x4;
inline constexpr std::uint32_t kPointHidden = 0x8;
inline constexpr std::uint32_t kBubblePointOwnColour = 0x10;
inline constexpr std::uint32_t kPointSeriesStyle = 0x20;
inline constexpr std::uint32_t kPointConnector = 0x40;
inline constexpr std::uint32_t kPointNamedByUser = 0x80;

struct BubblePoint {
    std::uint32_t flags = 0;
    double x = 0.0;
    double y = 0.0;
    double size = 0.0;
    std::int32_t colour = -1;  // own colour (flag 0x10) or the colour index given
    std::int32_t label_distance = 10;
    std::int32_t label_angle = 45;
    std::string label;
    std::string display_name;
    std::string alternative;
    std::vector<double> values;
    std::vector<std::int32_t> codes;

    // The name shown: the display name, else the label.
    const std::string& Name() const { return display_name.empty() ? label : display_name; }
};

class CBubbleDoc : public CGraphDoc {
public:
    void Serialize(Archive& ar) override;
    void SerializeLoad(Archive& ar) override;
    void SerializeStore(Archive& ar) override;
    void CalcDataRange(int* x_spread, int* y_spread) override;
    bool IsUpdatableOutput() const override { return (chart_kind & kBubbleUpdatable) != 0; }

    bool IsRatio() const { return (chart_kind & (kBubbleRatio | kBubbleAlternativeRatio)) != 0; }
    bool IsXY() const { return (chart_kind & kBubbleXY) != 0; }
    bool IsBubble() const { return !(chart_kind & (kBubbleRatio | kBubbleAlternativeRatio | kBubbleXY)); }

    void InitSeries(int count, const std::vector<std::string>* names);
    // Adds a point to the series (or to `list` when given) in size order; returns whether the
    // X range is wider than the zero tolerance.
    int AddPoint(int series, const std::string& label, const std::string& display_name,
                 const std::vector<double>& values, const std::vector<std::int32_t>& codes,
                 std::uint32_t flags, const std::string& alternative, std::int32_t colour,
                 int label_angle, int label_distance, std::vector<BubblePoint>* list = nullptr);
    void SetAxes(int x_attribute, int y_attribute, int size_attribute);

    BubblePoint* FindPointAt(double x, double y, double size);
    // The first point with codes 0 and 1 as given (not when both are negative), else the first
    // whose label is the text.
    BubblePoint* FindMatchingPoint(int code0, int code1, const std::string& label);
    // The first point of the series with any of the bits (lacking all of them when absent).
    BubblePoint* FindPointByFlag(int series, std::uint32_t bits, int absent);
    BubblePoint* FindMarkedPoint(int series) { return FindPointByFlag(series, kPointSeriesStyle, 0); }
    int SeriesOfPoint(const BubblePoint* point) const;
    BubblePoint* FindPointByKey(int code, int column, int skip_hidden);
    int GetMaxCode(int column) const;
    int CountShownPoints(int all_points) const;
    int HasShownPoint(int series) const;
    int SetPointHidden(int whole_series, int hide, BubblePoint* point);
    int HidePointAt(int whole_series, int hide, double x, double y, double size) {
        return SetPointHidden(whole_series, hide, FindPointAt(x, y, size));
    }
    // The view's Unhide list: series whose first point is hidden (1), or hidden points (0).
    int GetHiddenItems(std::vector<std::string>& names, std::vector<BubblePoint*>& points);
    std::int32_t GetColourCodeColumn() const;
    std::int32_t GetPointColour(int series, const BubblePoint& point, int ignore_own,
                                int* is_colour) const;
    void SetPointColour(int whole_series, int clear, std::int32_t colour, BubblePoint* point);
    int SetPointColourAt(int whole_series, int clear, std::int32_t colour, double x, double y,
                         double size);
    void SetPointLabelStyle(BubblePoint& point, int connector, int angle, int distance);
    int SetPointStyleAt(int whole_series, int connector, int angle, int distance, double x,
                        double y, double size);
    // The label style of the point, or with series_style of its series' marked point.
    void GetPointLabelStyle(int series_style, int* connector, int* angle, int* distance,
                            const BubblePoint* point) const;
    // Copies the format of another chart of the same points.
    virtual void CopyPointFormat(const CBubbleDoc& source, int notify_view);
    // A series (rename_series nonzero; its style is marked as named by the user) or a point (by
    // its shown name; marked 0x80 and returned).
    BubblePoint* RenameItem(int rename_series, const std::string& old_name,
                            const std::string& new_name);
    void ResortSeries(int series);
    std::string GetPointLabel(const BubblePoint* point) const;
    std::string GetPointLabelAt(double x, double y, double size) {
        return GetPointLabel(FindPointAt(x, y, size));
    }

    // The export text; writes the file by its extension.
    std::string ExportText(bool xml, int year = 0) const;
    int Export(const std::string& path) const;

    std::uint32_t chart_kind = 0;
    std::uint32_t chart_options = 0;
    std::vector<std::vector<BubblePoint>> series;  // points of each series, in list order
    std::vector<std::int32_t> point_counts;
    std::int32_t attribute_count = 0;
    std::vector<std::string> attribute_names;
    std::vector<std::string> series_names;
    std::int32_t x_attribute = 0;
    std::int32_t y_attribute = 0;
    std::int32_t size_attribute = 0;
    std::int32_t caption_limit = -1;
    std::int32_t category_type = 0;
    std::int32_t source_index = 0;
    std::int32_t source_flags = 0;
    std::int32_t update_source = 0;

private:
    void Place(BubblePoint point, std::vector<BubblePoint>& list);
    void Coordinates(BubblePoint& p, bool mark_infinite) const;
    double Value(const BubblePoint& p, int attribute) const;
};

}  // namespace jov
