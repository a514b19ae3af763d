// Putting the endpoints of an endpoint grid back into the endpoint database of the model that
// recorded them, so that a later run can replay them. GUI thread only; no Qt.
#pragma once

#include <functional>

namespace jov {

class CGridDoc;
class CJovInputDoc;

// Writes the grid's endpoints in the endpoint text format with state numbers to a temporary
// file and imports that file into the model's endpoint database (`merge`: added to the
// endpoints there; `with_probabilities`: the probability column is read). Without a model the
// grid's own model is looked up and becomes the main model; when it holds recorded endpoints
// the user is asked whether to keep them as a grid of their own first (Cancel stops). On
// success the grid is marked as the one reconnected (and the model's other grids unmarked)
// and refers to the model's database. Returns the import's result; 0 when stopped.
int reconnect_endpoints(CGridDoc& grid, CJovInputDoc* model, bool merge, bool with_probabilities);

}  // namespace jov
