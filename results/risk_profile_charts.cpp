/*
 * Finds, creates and empties the charts that show stored risk profiles, matching a profile by its
 * data pointer in the chart's slots. A request for a chart first looks for an open one that shows
 * that profile alone and brings it forward, and only then builds a new document, fills its slots
 * from the workspace list and opens a view. Removal uses the same search but clears the matching
 * slots and closes charts left with nothing to show. The workspace reaches all this through
 * callbacks, so the install function must run before they are used.
 */
#include "results/risk_profile_charts.h"

#include <memory>
#include <vector>

#include "core/number_display.h"
#include "results/distribution_document.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Display flags of a risk-profile chart's graph base.
constexpr std::uint32_t kGraphSeveralProfiles = 0x40;
// Chart flags of a cumulative chart.
constexpr std::uint16_t kDistribCumulative = 0x88;
constexpr std::int32_t kSlotKindStored = 1;

// The pointers are borrowed from the workspace's documents, so one becomes unusable once
// CloseDocument has run for it. Working from this separate list also means that closing a chart
// does not happen while documents() is being walked.
std::vector<CDistribDoc*> risk_profile_charts(CJovDoc& workspace) {
    std::vector<CDistribDoc*> charts;
    for (const auto& d : workspace.documents()) {
        auto* chart = dynamic_cast<CDistribDoc*>(d.get());
        if (chart && !chart->IsPercentileChart()) charts.push_back(chart);
    }
    return charts;
}

bool user_edited(const CDistribDoc& chart) {
    return (chart.display_flags16 & kDistribCustomised) != 0;
}

// Reads the kind of slot 0, so the slot must be filled before this is called. Kinds 2 and -1 take
// the model's objective title and fall back to the fixed text when the model, the callback or the
// title is missing.
std::string x_axis_title(CJovDoc& workspace, const CDistribDoc& chart, const std::string& name) {
    const std::int32_t kind = chart.slots[0].kind;
    if (kind == 2 || kind == -1) {
        std::string title;
        const auto& objective = workspace_services.model.objective_title;
        if (const CJovInputDoc* model = workspace.FindRunnableByKey(chart.main_model_key))
            if (objective) title = objective(*model);
        return title.empty() ? "Value of Objective Function" : title;
    }
    return name;
}

}  // namespace

// List kinds 13 and 14 are the ones whose result depends on the slot: kind 13 gives 6 in slot 0
// but kSlotKindStored in slot 1. An element without a kind counts as stored, and an unlisted kind
// gives 0.
int risk_profile_slot_kind(const CJovDoc& workspace, int index, bool second_slot) {
    const DistribList& list = workspace.distribList;
    if (!list.HasKind(index)) return kSlotKindStored;
    switch (list.GetKind(index)) {
        case 1: return 2;
        case 2: return 3;
        case 3:
        case 4: return -1;
        case 13: return second_slot ? kSlotKindStored : 6;
        case 14: return second_slot ? kSlotKindStored : 7;
        case 15: return 4;
        case 16: return 5;
        default: return 0;
    }
}

// Works in two passes: the first records each chart that holds the profile and how many of its
// slots are filled, the second acts on that record. With `remove` the result is null even when
// charts were changed.
CDistribDoc* find_risk_profile_doc(CJovDoc& workspace, const std::uint8_t* profile,
                                   const std::string& name, bool select, bool remove) {
    if (!profile) return nullptr;
    DistribList& list = workspace.distribList;
    struct Showing {
        CDistribDoc* chart;
        int count;
        int slot;  // of the profile (the first one from the front)
    };
    std::vector<Showing> showing;
    for (CDistribDoc* chart : risk_profile_charts(workspace)) {
        int count = 0;
        int slot_of = -1;
        // Running from the last slot down leaves slot_of at the lowest match. The count takes in
        // the other profiles too: with slots 0 and 2 filled and the profile in slot 2, count is 2
        // and slot_of is 2, so the chart is not a chart of this profile alone.
        for (int i = kProfileSlotCount - 1; i >= 0; --i) {
            ProfileSlot& s = chart->slots[static_cast<std::size_t>(i)];
            if (s.data == profile) {
                slot_of = i;
                if (remove) {
                    // Runs once per matching slot, so a chart that holds the profile twice makes
                    // this call twice. The index is looked up again each time instead of being
                    // kept across calls that change the list.
                    list.AddRef(list.IndexOfData(profile), false);
                    s.data = nullptr;
                    // A stored slot, or any slot of a customised chart, keeps its kind and its
                    // other flags and only stops being hidden. Other slots go back to a blank
                    // state.
                    if (s.kind == kSlotKindStored || user_edited(*chart)) {
                        s.flags &= ~kSlotHidden;
                    } else {
                        s.kind = 0;
                        s.flags = 0;
                    }
                }
                ++count;
            } else if (s.data) {
                ++count;
            }
        }
        if (slot_of >= 0) showing.push_back({chart, count, slot_of});
    }
    if (remove) {
        for (const Showing& w : showing) {
            OutputViews* views = output_views_of(*w.chart);
            if (views) views->ReloadView(*w.chart);
            // The count was taken before the slots were cleared, so 1 means that the chart is now
            // empty. A customised chart stays open even then. Its tree items go first, while the
            // chart still exists.
            if (w.count == 1 && !user_edited(*w.chart)) {
                if (views) views->RemoveTreeItems(*w.chart);
                workspace.CloseDocument(w.chart);
            }
        }
        return nullptr;
    }
    // A profile that is no longer in the list gives index -1; charts can still be found for it,
    // but none is retitled.
    const int index = list.IndexOfData(profile);
    const std::string current = index >= 0 ? list.GetName(index) : std::string();
    CDistribDoc* result = nullptr;
    // The loop goes on after the first hit because other single-profile charts may still carry the
    // old title. Only the first hit becomes the result and is unhidden.
    for (const Showing& w : showing) {
        if (w.count != 1) continue;
        if (!result) {
            result = w.chart;
            if (select) w.chart->slots[static_cast<std::size_t>(w.slot)].flags &= ~kSlotHidden;
        }
        // Retitles a chart only if its title is still the `name` passed in, so a title changed by
        // other means survives. create_risk_profile_doc passes the list's current name, so its
        // searches retitle nothing.
        if (index >= 0 && w.chart->title == name && current != name) {
            w.chart->title = current;
            if (OutputViews* views = output_views_of(*w.chart)) views->RetitleTreeItem(*w.chart);
        }
    }
    return result;
}

CDistribDoc* create_risk_profile_doc(CJovDoc& workspace, const std::uint8_t* profile,
                                     const std::string& name, const std::uint8_t* second,
                                     bool series, int count, const std::string& subtitle,
                                     bool density, bool portfolio_run) {
    DistribList& list = workspace.distribList;
    const int index = profile ? list.IndexOfData(profile) : -1;
    // An unknown profile is turned down here, before a document has been added that would have to
    // be taken back.
    if (profile && index < 0) return nullptr;
    if (profile) {
        CDistribDoc* found = find_risk_profile_doc(workspace, profile, list.GetName(index), true,
                                                   false);
        // A chart without a view does not count: the profile gets a chart that can be shown.
        OutputViews* views = found ? output_views_of(*found) : nullptr;
        if (found && (!views || views->ShowView(*found))) return found;
    }

    auto made = make_document<CDistribDoc>(&workspace);
    // The workspace owns the document from here on and `made` is empty, so the rest works through
    // the reference. The cast holds because the object was made as a CDistribDoc just above.
    auto& chart = static_cast<CDistribDoc&>(workspace.AddDocument(std::move(made)));
    if (portfolio_run) {
        const auto& portfolio_key = workspace_services.portfolio.key;
        chart.main_model_key = portfolio_key ? portfolio_key(workspace) : 0;
    }

    chart.series_count = kProfileSlotCount;
    SeriesStyle style;
    style.series_flags = 1;
    chart.ResetSeriesStyles(&style);
    chart.display_flags |= kGraphYProbability | kGraphSeriesLines;
    chart.SetDefaultPercentiles();
    if (number_display.probabilities_as_percents) chart.display_flags |= kGraphYPercent;
    if (number_display.scaling_exponent != 0) {
        chart.display_flags |= kGraphXScaled;
        chart.value_scale = number_display.scale_factor;
    }
    if (density)
        chart.mode_flags |= kModeHistogram;
    else
        chart.display_flags16 |= kDistribCumulative;
    if (series || second) chart.display_flags |= kGraphSeveralProfiles;

    std::string profile_name;
    if (profile) {
        profile_name = list.GetName(index);
        chart.title =
            workspace.GetDefaultSubDocName(&chart, name.empty() ? profile_name : name, false);
        // Kept in a local until the slots are filled; a second profile found in the list replaces
        // both this time and the model key with its own.
        std::int32_t stamp = list.GetCreatedTime(index);
        chart.main_model_key = list.GetModelKey(index);
        const int kind = risk_profile_slot_kind(workspace, index, false);
        chart.SetProfileSlot(0, kind, profile_name, profile, list.GetSubIndex(index, 1), 1);
        if (series) {
            // Slots 1..s stay empty: slot n shows the run's profile of sub-index n.
            const std::int32_t model_key = list.GetModelKey(index);
            // The smaller of the two limits keeps n inside the slot array. With a first sub-index
            // of 0, a count of 3 and at least three slots, n takes 1 and 2; a sub-index that the
            // list lacks leaves its slot empty.
            const int last = count < kProfileSlotCount ? count : kProfileSlotCount;
            for (int n = list.GetSubIndex(index, 1) + 1; n < last; ++n) {
                const int j = list.Find(model_key, 3, n, -1);
                if (j >= 0) chart.SetProfileSlot(n, kind, list.GetName(j), list.GetData(j), n, 1);
            }
        } else if (second) {
            const int j = list.IndexOfData(second);
            if (j >= 0) {
                stamp = list.GetCreatedTime(j);
                chart.main_model_key = list.GetModelKey(j);
                chart.SetProfileSlot(1, risk_profile_slot_kind(workspace, j, true),
                                     list.GetName(j), second, list.GetSubIndex(j, 1), 1);
            }
        }
        // Set last: filling the slots stamps the chart as changed now.
        chart.change_time = stamp;
    } else {
        chart.title = workspace.GetDefaultSubDocName(&chart, {}, false);
        chart.change_time = stored_now();
    }

    chart.SetTitle(density ? "Probability" : "Cumulative Probability", kYTitle);
    // Comes after the slots are filled, since x_axis_title looks at slot 0. A chart without a
    // profile gets no x title here.
    if (profile) chart.SetTitle(x_axis_title(workspace, chart, profile_name), kXTitle);
    if (!subtitle.empty()) chart.SetTitle(subtitle, kSubTitle);
    // The new chart is shown at once, in front.
    if (OutputViews* views = output_views_of(chart)) views->OpenView(chart);
    return &chart;
}

void install_risk_profile_chart_services() {
    RiskProfileChartServices& s = workspace_services.risk_profile_charts;
    s.create = [](CJovDoc& w, const std::uint8_t* profile, const std::string& name,
                  const std::uint8_t* second, bool series, int count, const std::string& subtitle,
                  bool density) -> CJovOutputDoc* {
        // Asked for outside a run (the project tree): never a portfolio run's chart.
        return create_risk_profile_doc(w, profile, name, second, series, count, subtitle, density,
                                       false);
    };
    s.find = [](CJovDoc& w, const std::uint8_t* profile, const std::string& name, bool select,
                bool remove) -> CJovOutputDoc* {
        return find_risk_profile_doc(w, profile, name, select, remove);
    };
    s.mark = [](CJovDoc& w, const CJovOutputDoc* except, const std::uint8_t* profile,
                bool refresh) {
        // An `except` that is null or of another document class becomes null in the cast.
        mark_risk_profile_series(w, dynamic_cast<const CDistribDoc*>(except), profile, refresh);
    };
}

}  // namespace jov
