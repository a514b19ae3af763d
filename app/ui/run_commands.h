// The run commands of the desktop program: the ribbon's method commands beside the menu's
// (runs/prepare.h), and the compile command. The checks themselves are run_analysis_command's.
#pragma once

#include "runs/prepare.h"

namespace jov {

// Decision analysis by method from the ribbon: the menu's commands 32 ids higher.
inline constexpr int kRibbonFastSequence = 6036;
inline constexpr int kRibbonFullTree = 6037;
inline constexpr int kRibbonHybridSimulation = 6038;
inline constexpr int kRibbonMonteCarlo = 6039;
inline constexpr int kCommandCompile = 6275;

// The menu command of a ribbon method command; any other id as it is.
inline int menu_run_command(int id) {
    return id >= kRibbonFastSequence && id <= kRibbonMonteCarlo ? id - (kRibbonFastSequence - kCommandFastSequence)
                                                                : id;
}

}  // namespace jov
