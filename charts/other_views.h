// The rainbow view (`CJovRainbowView`, one- and two-way sensitivity results coloured by optimal
// policy), the point view (`CJovPointView`, X-Y and bubble charts) and the time-series
// percentile view (`CJovTSPView`, one line per percentile over the periods).
#pragma once

#include <vector>

#include "charts/chart_view.h"

namespace jov {

class CSensDoc;
class CJovSubDoc;
class CBubbleDoc;
class CDistribDoc;

// Which chart documents the rainbow, point and percentile templates show.
bool is_chart_of_template(const CJovSubDoc& doc, int id);

// The colour of policy region `number`: a cycle of distinct colours.
std::uint32_t policy_region_colour(int number);

class CJovRainbowView : public CJovChartView {
    Q_OBJECT
public:
    CJovRainbowView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                    QWidget* parent = nullptr);
    CSensDoc* GetSensDoc() const;
    void LoadOptions() override;
    void RebuildChart(int reason) override;
    const fw::CommandTable& Commands() const override;
    bool ExportData(const std::string& path) override;

protected:
    bool CreateSeries(fw::ChartModel& model) override;
    void OnHover(bool inside, QPointF values, const fw::ChartHit& under) override;
    void StoreAxisLines() override;

private:
    void CreateOneWay(fw::ChartModel& model);
    void CreateTwoWay(fw::ChartModel& model);
    void OnRainbowCommand(int id);
    void OnUpdateRainbowCommand(fw::CommandState& state);
};

class CJovPointView : public CJovChartView {
    Q_OBJECT
public:
    CJovPointView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                  QWidget* parent = nullptr);
    CBubbleDoc* GetBubbleDoc() const;
    void LoadOptions() override;
    const fw::CommandTable& Commands() const override;
    bool ExportData(const std::string& path) override;

protected:
    bool CreateSeries(fw::ChartModel& model) override;
    void OnHover(bool inside, QPointF values, const fw::ChartHit& under) override;
    void StoreAxisLines() override;

private:
    void OnPointCommand(int id);
    void OnLabelSettings();
    void OnUpdateLabelSettings(fw::CommandState& state);
    // The document's point behind each chart point, per series, as built.
    std::vector<std::vector<const struct BubblePoint*>> shown_;
    void OnUpdatePointCommand(fw::CommandState& state);
};

class CJovTSPView : public CJovChartView {
    Q_OBJECT
public:
    CJovTSPView(fw::Document* document, fw::Shell& shell, ChartHost& host,
                QWidget* parent = nullptr);
    CDistribDoc* GetDistribDoc() const;
    void LoadOptions() override;
    const fw::CommandTable& Commands() const override;
    bool ExportData(const std::string& path) override;

    bool errorBars = true;

protected:
    bool CreateSeries(fw::ChartModel& model) override;
    void StoreAxisLines() override;

private:
    void OnDisplayCommand(int id);
    void OnUpdateDisplayCommand(fw::CommandState& state);
};

}  // namespace jov
