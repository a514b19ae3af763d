// The layout state of a bar or column chart that holds a data table: which table rows or
// columns form the clusters (series), the bars and, stacked, the segments of each bar, their
// order, which are drawn as points and their own colours. It is read back from the chart
// (ReloadFromChart) and the chart's series are built again from the table under it
// (RebuildFromTable). The chart data page edits it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jov {

class CBarGraphDoc;

struct BarLayoutEntry {
    std::string name;
    std::int32_t id = -1;
};

struct BarDataLayout {
    std::vector<BarLayoutEntry> clusters;
    std::vector<BarLayoutEntry> bars;
    std::vector<BarLayoutEntry> segments;
    int layout = -1;  // 0: clusters from columns, bars from rows; 1: the reverse
    int subtotals = 0;
    int stacked = 0;
    int stack_totals = 0;
    int segment_count = -1;
    int category_type = -1;
    std::vector<std::string> cluster_names;
    std::vector<std::string> bar_names;
    std::vector<std::string> segment_names;
    std::vector<int> bar_hidden;
    std::vector<int> bar_point;
    std::vector<std::int32_t> bar_colour;  // -1: none, else RGB
    std::vector<int> segment_point;
    std::vector<std::int32_t> segment_colour;
    int changed = 0;

    // Fills the name tables and per-item arrays from the table under the layout and, with
    // `refill`, the cluster, bar and segment lists from the chart's series.
    bool ReloadFromChart(CBarGraphDoc& chart, bool refill);
    // Replaces the chart's series by series built from its table under this layout.
    void RebuildFromTable(CBarGraphDoc& chart) const;
    // The segment candidates become the labels of category type `type`.
    void SetCategoryCandidates(const CBarGraphDoc& chart, int type);
    void ClearSegmentCandidates();

    // Table value of bar `bar` in cluster `cluster` (not stacked) or of segment `segment` in
    // bar `bar` (stacked); false when missing or outside the table.
    bool ClusterValue(const CBarGraphDoc& chart, int cluster, int bar, double& value) const;
    bool SegmentValue(const CBarGraphDoc& chart, int bar, int segment, double& value) const;
};

}  // namespace jov
