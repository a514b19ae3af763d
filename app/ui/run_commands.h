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
// The quick-access Run button and F10: the method the Run group's split button shows.
inline constexpr int kCommandRunShownMethod = 120;
// The value slot of the Run group's split button (its face shows the method last run).
inline constexpr int kRunMethodSlot = 7002;

// The Run group's check boxes of the run model's outputs.
inline constexpr int kCommandRiskProfileOn = 6003;
inline constexpr int kCommandInitDecAlts = 6009;
inline constexpr int kCommandValueCorrelations = 6010;
inline constexpr int kCommandPolicyTree = 6011;
inline constexpr int kCommandPolicySummary = 6012;
inline constexpr int kCommandVoic = 6013;
inline constexpr int kCommandRecordEndpoints = 6014;

// The menu command of a ribbon method command; any other id as it is.
inline int menu_run_command(int id) {
    return id >= kRibbonFastSequence && id <= kRibbonMonteCarlo ? id - (kRibbonFastSequence - kCommandFastSequence)
                                                                : id;
}

}  // namespace jov
