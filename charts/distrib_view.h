// The risk profile chart view (`CJovDistribView`): the profiles of a CDistribDoc as cumulative
// or decumulative curves or as histograms of equal-width bins, with EV/CE lines at each
// profile's expected value and percentile labels where a curve crosses the chart's levels.
// Its display toggles live in the document's flag words.
#pragma once

#include <cstdint>
#include <vector>

#include "charts/chart_view.h"

namespace jov {

class CDistribDoc;
struct ProfileSlot;

// Widens a range whose ends are within the zero tolerance to one unit of the value's order of
// magnitude either side: 5..5 gives 4..6, 0..0 gives -1..1, 250..250 gives 200..300.
void expand_degenerate_range(double& minimum, double& maximum);

// The points of one profile's (de)cumulative step curve, with the percentile level each high
// point is labelled with (-1 for none). Levels ascending in 0..1.
struct CurvePoint {
    double x;
    double y;
    double level;  // the level its label shows, -1 for none
};
std::vector<CurvePoint> cumulative_curve(const std::uint8_t* block, bool decumulative,
                                         const std::vector<double>& levels, double x_minimum,
                                         double x_maximum);

class CJovDistribView : public CJovChartView {
    Q_OBJECT
public:
    CJovDistribView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                    QWidget* parent = nullptr);

    CDistribDoc* GetDistribDoc() const;
    void LoadOptions() override;
    void RebuildChart(int reason) override;
    const fw::CommandTable& Commands() const override;
    bool ExportData(const std::string& path) override;

    // Runs the statistics dialog, then writes the table to the session log; nonzero when the
    // chart's percentile levels changed.
    int RunStatisticsDialog();

    bool colourFill = true;
    bool markersShown = false;
    bool decumulative = false;
    bool histogram = false;
    bool evCeLinesShown = false;
    bool evCeValuesShown = false;

protected:
    bool CreateSeries(fw::ChartModel& model) override;
    void OnHover(bool inside, QPointF values, const fw::ChartHit& under) override;
    void OnContextMenu(const fw::ChartHit& hit, QPoint global) override;
    void Customised() override;
    void StoreAxisLines() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildCumulativeSeries(fw::ChartModel& model);
    void BuildHistogramSeries(fw::ChartModel& model);
    fw::ChartSeries NewProfileSeries(int slot) const;
    void AddEvCeLines(fw::ChartModel& model) const;
    void OnDisplayCommand(int id);
    void OnUpdateDisplayCommand(fw::CommandState& state);
    void OnStatistics();
    void OnExportStatistics();
    void OnLabelSettings();
    void OnReduce();
    void OnUpdateStatistics(fw::CommandState& state);
};

}  // namespace jov
