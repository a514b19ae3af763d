// What a grid view asks of the desktop program beyond the frame (fw::Shell): clearing a
// model's memory, showing a model's recorded endpoints, the export file and the list of
// sheets to include. The desktop program implements it once and hands it to every grid view
// its templates make.
#pragma once

#include <string>
#include <vector>

namespace jov {

class CJovInputDoc;

class GridHost {
public:
    virtual ~GridHost() = default;

    // Clears the memory of `model` after its own confirmation; true when something was
    // cleared.
    virtual bool ClearModelMemory(CJovInputDoc& model) = 0;
    // Shows the recorded endpoints of `model` in its endpoint grid window, under the run
    // status.
    virtual void ShowEndpointGrid(CJovInputDoc& model) = 0;
    // Asks for an export file (the save dialog with the CSV and XML filters, titled `title`,
    // proposing `proposed`); empty when cancelled.
    virtual std::string AskExportPath(const std::string& proposed, const std::string& title) = 0;
    // Lets the user choose several of `names` in the list chooser captioned `caption`, with a
    // button that chooses all; false when cancelled, else the chosen texts in `chosen`.
    virtual bool ChooseSeveral(const std::string& caption, const std::vector<std::string>& names,
                               std::vector<std::string>& chosen) = 0;
};

}  // namespace jov
