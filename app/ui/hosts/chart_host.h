// The desktop program's side of the chart windows: the palette folder and gallery of the main
// frame, the reduction and tornado commands of the application, and the ribbon's Font group.
#pragma once

#include "charts/chart_host.h"

namespace jov {

class CJovApp;

class DesktopChartHost : public ChartHost {
public:
    explicit DesktopChartHost(CJovApp& app) : app_(app) {}

    std::string PaletteFolder() override;
    std::string PalettePath(int index) override;
    bool HasPalettes() override;
    void ReduceDistribution() override;
    void ModifyTornado(CBarGraphDoc& chart, bool refresh) override;
    void ShowSelectionFont() override;
    bool ChooseItems(QWidget* parent, const std::string& caption,
                     const std::vector<std::string>& names,
                     const std::vector<std::string>& preselected, bool multiple,
                     std::vector<int>& chosen) override;

private:
    CJovApp& app_;
};

}  // namespace jov
