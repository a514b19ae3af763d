// The grid of a model's recorded endpoints: one sheet "Endpoints" with a heading row and a
// heading column; per endpoint (in the database's sorted order) its number, the state index of
// each event (shown through the event's state names), its attribute values when there are
// several, its probability and its objective-function value. GUI thread only; no Qt.
#pragma once

#include <memory>
#include <string>

namespace jov {

class CGridDoc;
class CJovDoc;
class CJovInputDoc;

// Thrown by the endpoint display when the user cancelled it, after the warning
// "Display canceled.".
struct EndpointDisplayCanceled {};

// A new grid of the endpoints in `owner`'s first run context, not yet in a workspace; its
// title proposal is "Endpoint Database", or "Imported Endpoint Database" for imported ones.
// Engine error 4 when the memory runs out. The rows are filled under the run status (its range
// the endpoint count times 1.1), pumping messages every 250 ms; a cancel meanwhile warns
// "Display canceled." and throws EndpointDisplayCanceled.
std::unique_ptr<CGridDoc> build_endpoint_grid(CJovInputDoc& owner, bool probabilities_as_percents);

// Adds the grid of `owner`'s endpoints to its workspace as the model's current endpoint grid
// (unique title, the model's key) and returns it; an existing current grid is returned as is.
// Clearing the endpoints afterwards closes the grid (close_endpoint_grid).
CGridDoc* show_endpoint_grid(CJovInputDoc& owner);

// Makes `grid` the owner's current endpoint grid: it shows the owner's endpoint database, and
// clearing that database closes it.
void link_endpoint_grid(CJovInputDoc& owner, CGridDoc& grid);

// After a workspace was read: each endpoint grid that was its model's current grid, or whose
// endpoints were handed back to it, finds its model again by key. Without the model, or when
// the model holds no recorded endpoints, the grid keeps neither mark (nor, without the model,
// its model key); otherwise the current grid becomes the model's endpoint grid once more.
void relink_endpoint_grids(CJovDoc& workspace);

// Makes `owner`'s current endpoint grid `grid` a grid of its own titled `title`: it keeps its
// rows and its model key, loses its current mark and its tie to the endpoint database, and the
// owner no longer shows its endpoints in it (clearing them leaves the grid alone).
void keep_endpoint_grid(CJovInputDoc& owner, CGridDoc& grid, const std::string& title);

// Adds to `live`'s workspace a copy of it titled `title` (the rows and per-sheet settings),
// which is an endpoint grid of its own like those of keep_endpoint_grid; `live` stays as it
// is. Null when `live` is in no workspace.
CGridDoc* copy_endpoint_grid(CGridDoc& live, const std::string& title);

// Closes an endpoint grid: the models that show their endpoints in it forget it and its
// workspace closes it, telling its observers (the grid's windows go with it). A grid in no
// workspace stays.
void close_endpoint_grid(CGridDoc& grid);

}  // namespace jov
