// The run commands of the desktop program: the ribbon's method commands beside the menu's
// (runs/prepare.h), and the compile command. The checks themselves are run_analysis_command's.
#pragma once

#include "core/command_ids.h"
#include "runs/prepare.h"

namespace jov {

// The menu command of a ribbon method command (kCommandDecisionAnalysis to kRibbonMonteCarlo,
// the menu's commands 32 ids higher); any other id as it is.
inline int menu_run_command(int id) {
    return id >= kCommandDecisionAnalysis && id <= kRibbonMonteCarlo
               ? id - (kCommandDecisionAnalysis - kCommandFastSequence)
               : id;
}

}  // namespace jov
