// The results a model's runs leave behind (run contexts, recorded endpoints, run-produced risk
// profiles, result documents, policy trees): whether a model has any, asking whether they may
// go, and removing them in their fixed order before a model is recompiled, edited or run again.
// The windows are reached through ResultsLifecycleViews, which the desktop program fills; the
// risk-profile charts answer through RiskProfileChartQueries. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>

namespace jov {

class CJovDoc;
class CJovInputDoc;
class CJovSubDoc;

// What the windows do for the lifecycle; every member may be left empty (no windows).
struct ResultsLifecycleViews {
    // Removes the document's items from the project tree.
    std::function<void(CJovSubDoc&)> remove_items;
    // Removes the model's endpoint-database item (item -1) from the project tree.
    std::function<void(CJovInputDoc&)> remove_endpoint_item;
    // Refreshes the model's item in the project tree.
    std::function<void(CJovInputDoc&)> update_item;
    // Refills the ribbon's selectors (1: the run selectors).
    std::function<void(int selector)> refresh_ribbon;
    // The document the main frame's active child window shows; null when there is none.
    std::function<CJovSubDoc*()> active_document;
    std::function<void(CJovSubDoc&)> activate_document;
    // The document's frame window: whether there is one, whether it is visible; sending it a
    // command; hiding it; destroying it (before the document closes).
    std::function<bool(const CJovSubDoc&)> has_frame;
    std::function<bool(const CJovSubDoc&)> frame_visible;
    std::function<void(CJovSubDoc&, int command)> send_command;
    std::function<void(CJovSubDoc&)> hide_frame;
    std::function<void(CJovSubDoc&)> destroy_window;
    // Removes the items of a stored risk profile (by its index in the profile list).
    std::function<void(CJovDoc&, int profile)> remove_profile_items;
};
ResultsLifecycleViews& results_lifecycle_views();

// What the risk-profile and percentile chart documents answer; unset: the distribution
// documents answer for themselves, other documents have data and keep their profiles.
struct RiskProfileChartQueries {
    std::function<int(const CJovSubDoc&)> data_state;
    // Drops the profiles the chart shows that are gone; returns how many it still shows.
    std::function<int(CJovSubDoc&)> drop_missing_profiles;
    // Takes the profile (by its index in the profile list) out of every chart slot showing it.
    std::function<void(CJovDoc&, int profile)> remove_profile_from_charts;
};
RiskProfileChartQueries& risk_profile_chart_queries();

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
