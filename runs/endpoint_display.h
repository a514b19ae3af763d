// The endpoint display that ends a recording run: the main model's recorded endpoints are shown
// in its endpoint grid when the run asked for them to be shown and the model has no more
// endpoints than the display limit ("MaxEndptDisplay"). The showing itself is the caller's: the
// desktop program's run commands pass what shows them; without it, as in batch mode, nothing is
// shown. GUI thread only.
#pragma once

#include <functional>

namespace jov {

class CJovDoc;
class CJovInputDoc;
struct RunContext;

// Shows the model's recorded endpoints in its endpoint grid. Never throws: it reports its own
// failures. Empty: the endpoints are not shown.
using EndpointDisplay = std::function<void(CJovInputDoc& model)>;

// Whether the run just completed on `context` shows its recorded endpoints: the context is the
// first run context of the workspace's main model (not the application's default context), the
// run's display flag is on and the compiled model has no more endpoints than the display limit.
bool shows_recorded_endpoints(const CJovDoc* workspace, RunContext& context);

// After a recording run on `context`: shows the workspace's main model's endpoints with
// `display` when shows_recorded_endpoints says so.
void display_recorded_endpoints(const CJovDoc* workspace, RunContext& context,
                                const EndpointDisplay& display);

}  // namespace jov
