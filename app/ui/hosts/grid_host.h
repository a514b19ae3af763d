// The desktop program's side of the grid windows: clearing a model's memory, the endpoint grid
// shown under the run status, the export file dialog and the list chooser of sheets.
#pragma once

#include "grids/ui/grid_host.h"

namespace jov {

class CJovApp;

class DesktopGridHost : public GridHost {
public:
    explicit DesktopGridHost(CJovApp& app) : app_(app) {}

    bool ClearModelMemory(CJovInputDoc& model) override;
    void ShowEndpointGrid(CJovInputDoc& model) override;
    std::string AskExportPath(const std::string& proposed, const std::string& title) override;
    bool ChooseSeveral(const std::string& caption, const std::vector<std::string>& names,
                       std::vector<std::string>& chosen) override;

private:
    CJovApp& app_;
};

}  // namespace jov
