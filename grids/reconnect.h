// Putting the endpoints of an endpoint grid back into the endpoint database of the model that
// recorded them, so that a later run can replay them. GUI thread only; no Qt.
#pragma once

#include <ctime>
#include <string>

namespace jov {

class CGridDoc;
class CJovInputDoc;

// What a reconnection asks of its caller's windows: showing a model's recorded endpoints as
// its endpoint grid (as a recording run does), and opening a window on a grid that has none.
class ReconnectObserver {
public:
    virtual ~ReconnectObserver() = default;
    virtual void ShowEndpointGrid(CJovInputDoc& model) = 0;
    virtual void OpenWindow(CGridDoc& grid) = 0;
};

// Writes the grid's endpoints in the endpoint text format with state numbers to a temporary
// file and imports that file into the model's endpoint database (`merge`: added to the
// endpoints there; `with_probabilities`: the probability column is read); a model whose
// compile is not current is compiled first. Without a model the grid's own model is looked up
// and becomes the main model; when it holds recorded endpoints the user is asked whether to
// keep them as a grid of their own first (Cancel stops): that grid, no longer tied to the
// model, is titled with the time and its window opened through `windows`. On success the grid is
// marked as the one reconnected (and the model's other grids unmarked) and refers to the model's
// database. Returns the import's result; 0 when stopped, with the previous main model back.
int reconnect_endpoints(CGridDoc& grid, CJovInputDoc* model, bool merge, bool with_probabilities,
                        ReconnectObserver& windows);

// " - " and the time in the form "%m/%#d/%Y; %#H:%M:%S" (month of two digits, day and hour
// without a leading zero).
std::string reconnect_time_suffix(const std::tm& time);

}  // namespace jov
