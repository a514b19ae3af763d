// The "Settings" sheet of the run about to be made: the Run page on the workspace's main model.
// Dialogs that prepare a run (the time-series percentiles) open it to change the evaluation
// method and sample counts on the spot.
#pragma once

class QWidget;

namespace jov {

// Shows the sheet on the workspace's main model; `run_kind` is handed to the Run page (1 the
// model must be simulated, 2 it may be), `restricted` opens the page for a replay of recorded
// endpoints. On OK, unless the main model is a Monte Carlo model, the current run context's
// fast-sequence flag and simulation mode follow the chosen method. False when there is no main
// model or the user cancelled.
bool ShowRunSettings(int run_kind, bool restricted, QWidget* parent = nullptr);

}  // namespace jov
