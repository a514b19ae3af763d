// What a chart view asks of the desktop program beyond the frame (fw::Shell): the appearance
// and palette files, reducing a risk profile, running a tornado again, the ribbon's Font group
// following the chart's selection, and the list chooser of its pages. The desktop program
// implements it once and hands it to every chart view its templates make.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace jov {

class CBarGraphDoc;

class ChartHost {
public:
    virtual ~ChartHost() = default;

    // The folder of the appearance and palette files.
    virtual std::string PaletteFolder() = 0;
    // The file of palette gallery entry `index`; empty when there is none.
    virtual std::string PalettePath(int index) = 0;
    // Whether the palette gallery holds items.
    virtual bool HasPalettes() = 0;
    // The reduction command on the active risk profile chart.
    virtual void ReduceDistribution() = 0;
    // Runs the tornado of `chart` again through its set-up dialog (`refresh`: the dialog
    // accepts at once), with the chart's model as the main model meanwhile.
    virtual void ModifyTornado(CBarGraphDoc& chart, bool refresh) = 0;
    // The chart's selection changed: the ribbon's Font group shows the selected text element.
    virtual void ShowSelectionFont() = 0;
    // The list chooser over `parent`: `names` offered under `caption`, several (`multiple`) or
    // one, with `preselected` chosen at the start. True on OK with the chosen positions in
    // `chosen`, in list order; false when cancelled or nothing was chosen.
    virtual bool ChooseItems(QWidget* parent, const std::string& caption,
                             const std::vector<std::string>& names,
                             const std::vector<std::string>& preselected, bool multiple,
                             std::vector<int>& chosen) = 0;
};

}  // namespace jov
