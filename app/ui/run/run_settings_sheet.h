// The "Settings" sheet of the run about to be made: the Run page on the model being run.
// Dialogs that prepare a run (the time-series percentiles) open it to change the evaluation
// method and sample counts on the spot.
#pragma once

class QWidget;

namespace jov {

class CJovInputDoc;
class DesktopSession;
struct RunContext;

// Shows the sheet on `model`, the one `run` is prepared for, with the session's settings; `run_kind` is handed to the Run
// page (1 the model must be simulated, 2 it may be), `restricted` opens the page for a replay of
// recorded endpoints. On OK, unless the model is a Monte Carlo model, the run's fast-sequence
// flag and simulation mode follow the chosen method (no run: nothing more). False when the user
// cancelled.
bool ShowRunSettings(DesktopSession& session, CJovInputDoc& model, RunContext* run, int run_kind,
                     bool restricted, QWidget* parent = nullptr);

}  // namespace jov
