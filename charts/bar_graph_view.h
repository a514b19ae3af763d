// The bar chart view (`CJovBarGraphView`): tornado diagrams as horizontal range bars split by
// whether the optimal policy stays the nominal one, and every other bar chart (value bars,
// columns, value of information, option values, correlations) as bars or range bars, one
// series per shown document series.
#pragma once

#include "charts/chart_view.h"

namespace jov {

class CBarGraphDoc;
class CJovSubDoc;
struct BarItem;

// The colours of the three tornado series.
inline constexpr std::uint32_t kTornadoSameColour = 0xFF4F81BDu;
inline constexpr std::uint32_t kTornadoLowChangeColour = 0xFFC0504Du;
inline constexpr std::uint32_t kTornadoHighChangeColour = 0xFF9BBB59u;

// One piece of a tornado bar: [from, to] on the value axis, in series 0 (low policy change),
// 1 (policy same as nominal) or 2 (high policy change), with its end label.
struct TornadoPiece {
    int series;
    double from;
    double to;
    std::string label;
};
// The pieces of one bar given the document's first key of a varied run (0: no policy data)
// and the base subtracted from every value.
std::vector<TornadoPiece> tornado_pieces(const CBarGraphDoc& doc, const BarItem& bar, double base);

// Whether a sub-document is a bar chart of chart template `id`.
bool is_bar_chart_of_template(const CJovSubDoc& doc, int id);
int bar_chart_template_for(unsigned kind);

class CJovBarGraphView : public CJovChartView {
    Q_OBJECT
public:
    explicit CJovBarGraphView(fw::Document* document, QWidget* parent = nullptr);

    CBarGraphDoc* GetBarDoc() const;
    void LoadOptions() override;
    void RebuildChart(int reason) override;
    const fw::CommandTable& Commands() const override;
    std::string HelpTopic() const override;
    bool ExportData(const std::string& path) override;

protected:
    bool CreateSeries(fw::ChartModel& model) override;
    void FormatChart(fw::ChartModel& model) override;
    void StoreAxisLines() override;
    const BarRef* BarRefAt(int series, int point) const override;
    // Over a piece of a tornado bar: its fly-over text (tornado_hover.cpp).
    void OnHover(bool inside, QPointF values, const fw::ChartHit& under) override;

private:
    // Per chart series, the bar behind each of its points.
    std::vector<std::vector<BarRef>> refs_;
    void CreateTornadoSeries(fw::ChartModel& model);
    void CreateValueSeries(fw::ChartModel& model);
    void OnBarCommand(int id);
    // CE: the chart between expected values and certain equivalents.
    void OnSwitchEvCe();
    void OnUpdateBarCommand(fw::CommandState& state);
};

}  // namespace jov
