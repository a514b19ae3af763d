// The results a model's runs leave behind (run contexts, recorded endpoints, run-produced risk
// profiles, result documents, policy trees): whether a model has any, asking whether they may
// go, and removing them in their fixed order before a model is recompiled, edited or run again.
// The windows are reached through the OutputViews of the model's workspace; the risk-profile
// charts answer for their own data. GUI thread only.
#pragma once

#include <cstdint>

namespace jov {

class CJovDoc;
class CJovInputDoc;

// Flags of the endpoint database that the lifecycle reads.
inline constexpr std::uint32_t kEndpointsHoldRecords = 0x4;
inline constexpr std::uint32_t kEndpointsKept = 0x10;
// The command sent to a policy window before it closes or hides.
inline constexpr int kPolicyWindowClosing = 11701;

// Asks (when `ask` and the model has results) whether its unsaved results may go, then clears
// them in their fixed order. Returns 1 when cleared, 0 when the user declined (nothing changed).
int clear_model_results(CJovInputDoc& model, bool ask, bool reset_contexts,
                        bool with_policy_windows, bool keep_policy_data, bool delete_results);
int model_has_results(CJovInputDoc& model, bool with_policy_windows);
// Closes the model's risk-profile and percentile charts that hold data and are not linked.
void close_model_outputs(CJovInputDoc& model);
// Closes the model's linked value of information, value correlations and partial-derivative
// charts.
void close_model_marked_outputs(CJovInputDoc& model);
// Closes the model's risk-profile charts left without a profile.
void close_model_charts(CJovInputDoc& model);
// Closes (destroy) or hides the model's policy-tree windows.
void close_policy_windows(CJovInputDoc& model, bool destroy);
// Removes the run-produced risk profiles of the model with that key (every model: key 0).
void delete_model_results(CJovDoc& workspace, std::int32_t key);
// Lets the workspace clear a model's results (without asking) when it deletes its outputs.
void install_results_lifecycle_services();

}  // namespace jov
