// The bar chart view (`CJovBarGraphView`): tornado diagrams as horizontal range bars split by
// whether the optimal policy stays the nominal one; correlations, event tornados, value ranges
// and potential values as two range series of set names; every other bar chart (value bars,
// columns, value of information, option values) as bars or range bars, one series per shown
// document series.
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

// The names and default colours of the two range series of the two-range charts.
inline constexpr char kNpvSeries[] = "NPV";
inline constexpr char kNpvGivenSuccessSeries[] = "NPV Given Success";
inline constexpr char kPositiveCorrelationSeries[] = "Positive Correlation";
inline constexpr char kNegativeCorrelationSeries[] = "Negative Correlation";
inline constexpr char kLowerPercentileSeries[] = "10th to 50th Percentile";
inline constexpr char kUpperPercentileSeries[] = "50th to 90th Percentile";
inline constexpr char kExpectedValueSeries[] = "Expected Value";
inline constexpr std::uint32_t kFirstVoicColour = 0xFFFF0000u;
inline constexpr std::uint32_t kSecondVoicColour = 0xFFFFD700u;
inline constexpr std::uint32_t kValueRangeUpperColour = 0xFF556B2Fu;
inline constexpr std::uint32_t kValueRangeLowerColour = 0xFF32CD32u;
inline constexpr std::uint32_t kNpvGivenSuccessColour = 0xFFDAA520u;
inline constexpr std::uint32_t kValueRangeNpvColour = 0xFF0000FFu;
inline constexpr std::uint32_t kNpvColour = 0xFF008000u;
inline constexpr std::uint32_t kPositiveCorrelationColour = 0xFF8A2BE2u;
inline constexpr std::uint32_t kNegativeCorrelationColour = 0xFF00FFFFu;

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
    CJovBarGraphView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                     QWidget* parent = nullptr);

    CBarGraphDoc* GetBarDoc() const;
    void LoadOptions() override;
    void RebuildChart(int reason) override;
    const fw::CommandTable& Commands() const override;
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
    // Correlations, event tornados, project value ranges and expected and potential values:
    // two range series of set names (and the expected values of a value range as markers).
    void CreateRangeSeries(fw::ChartModel& model);
    void OnBarCommand(int id);
    // CE: the chart between expected values and certain equivalents.
    void OnSwitchEvCe();
    void OnUpdateBarCommand(fw::CommandState& state);
};

}  // namespace jov
