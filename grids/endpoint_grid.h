// The grid of a model's recorded endpoints: one sheet "Endpoints" with a heading row and a
// heading column; per endpoint (in the database's sorted order) its number, the state index of
// each event (shown through the event's state names), its attribute values when there are
// several, its probability and its objective-function value. GUI thread only; no Qt.
#pragma once

#include <memory>

namespace jov {

class CGridDoc;
class CJovInputDoc;

// A new grid of the endpoints in `owner`'s first run context, not yet in a workspace; its
// title proposal is "Endpoint Database", or "Imported Endpoint Database" for imported ones.
// Engine error 4 when the memory runs out.
std::unique_ptr<CGridDoc> build_endpoint_grid(CJovInputDoc& owner, bool probabilities_as_percents);

// Adds the grid of `owner`'s endpoints to its workspace as the model's current endpoint grid
// (unique title, the model's key) and returns it; an existing current grid is returned as is.
CGridDoc* show_endpoint_grid(CJovInputDoc& owner);

}  // namespace jov
