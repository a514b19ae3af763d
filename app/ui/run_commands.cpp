/*
 * Decides which evaluation method a run uses from the ids and flags passed in, keeping no state. A
 * method picked explicitly that does not suit the model or the requested output is refused with a
 * message, while otherwise a suitable one is substituted. Methods are numbered 0 for fast
 * sequence, 1 for full tree and 2 for the remaining commands.
 */
#include "app/ui/run_commands.h"

namespace jov {

RunCommandChoice choose_run_command(int id, bool explicit_method, bool needs_monte_carlo,
                                    int own_method_command) {
    int command = id;
    // One offset maps the whole ribbon range, so both id ranges must keep the same order and
    // spacing.
    if (command >= kRibbonFastSequence && command <= kRibbonMonteCarlo)
        command += kCommandFastSequence - kRibbonFastSequence;
    if (command == kCommandMonteCarlo && !needs_monte_carlo) {
        if (explicit_method) return {0, kMonteCarloNeedsContinuous};
        command = own_method_command;
    } else if (command != kCommandMonteCarlo && needs_monte_carlo) {
        if (explicit_method) return {0, kMustRunMonteCarlo};
        command = kCommandMonteCarlo;
    }
    return {command, nullptr};
}

int method_of_command(int command, bool force_full_tree) {
    if (force_full_tree) return 1;
    switch (command) {
    case kCommandFastSequence:
        return 0;
    case kCommandFullTree:
        return 1;
    default:
        return 2;
    }
}

bool forces_full_tree(bool explicit_method, bool record_endpoints, bool value_correlations,
                      bool correlations_ruled_out) {
    // An explicit method is not overridden here; method_output_refusal turns the same conditions
    // into a refusal unless the method is 1.
    return !explicit_method &&
           (record_endpoints || (value_correlations && !correlations_ruled_out));
}

const char* method_output_refusal(int method, bool record_endpoints, bool value_correlations,
                                  bool correlations_ruled_out) {
    if (method == 1) return nullptr;
    if (record_endpoints) return kRecordingNeedsFullTree;
    if (value_correlations && !correlations_ruled_out) return kCorrelationsNeedFullTree;
    return nullptr;
}

int evaluation_method_command(const MethodFacts& facts, bool ribbon) {
    int method = facts.method;
    // A negative method means none is set, so the facts decide, with simulation taking precedence
    // over linked_or_pathprob.
    if (method < 0) {
        method = (facts.needs_monte_carlo || facts.requires_simulation) ? 2
                 : facts.linked_or_pathprob                             ? 1
                                                                        : 0;
    }
    const int base = ribbon ? kRibbonFastSequence : kCommandFastSequence;
    switch (method) {
    case 0:
        return base;
    case 1:
        return base + 1;
    case 2:
        // Method 2 covers two commands, and only these two facts select base + 3.
        return (facts.requires_simulation || facts.ran_monte_carlo) ? base + 3 : base + 2;
    default:
        return kNoMethodCommand;
    }
}

}  // namespace jov
