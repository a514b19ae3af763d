/*
 * Decides whether a model still has results from its runs and takes them away. clear_model_results
 * drives the sequence: it asks if told to, resets the run contexts, empties the endpoint records,
 * deletes the model's risk profiles, closes charts and the second policy tree, and finally
 * refreshes the view. Profiles go before the charts, and charts are made to let go of a profile
 * before it is freed. A chart is matched to its model by main_model_key, a profile by model_key.
 * The views may be absent, so their use is guarded.
 */
#include "results/results_lifecycle.h"

#include <vector>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "results/bar_graph_doc.h"
#include "results/distribution_document.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Sub-document kinds of the result documents the lifecycle closes.
constexpr int kKindRiskProfileChart = 32;
constexpr int kKindPercentileChart = 64;
constexpr int kKindVoicChart = 40;
constexpr int kKindValueCorrelations = 41;
constexpr int kKindPartialDerivatives = 65;

CJovDoc* workspace_of(const CJovInputDoc& model) {
    return model.workspace;
}

// Marks the workspace as clearing results for as long as it lives.
class ClearingMark {
public:
    explicit ClearingMark(CJovDoc* w) : w_(w) {
        // A count rather than a flag, so marks can nest and busy returns to its earlier value when
        // the last one goes.
        if (w_) ++w_->busy;
    }
    ~ClearingMark() {
        if (w_) --w_->busy;
    }
    ClearingMark(const ClearingMark&) = delete;
    ClearingMark& operator=(const ClearingMark&) = delete;

private:
    CJovDoc* w_;
};

// Whether the chart holds run data (0) or not; documents that are no profile chart count as
// holding data.
int data_state(const CJovSubDoc& d) {
    const auto* chart = dynamic_cast<const CJovOutputDoc*>(&d);
    return chart ? chart->GetDataState() : 1;
}

// Whether the chart still shows a profile after dropping those that are gone; documents that
// are no profile chart stay.
bool keeps_profiles(CJovSubDoc& d) {
    auto* chart = dynamic_cast<CJovOutputDoc*>(&d);
    return !chart || chart->DropMissingProfiles();
}

// The workspace's documents of a kind that belong to the model, in workspace order.
std::vector<CJovSubDoc*> documents_of(CJovDoc& w, int kind, std::int32_t key) {
    // The matches are collected first because callers close documents while walking the result,
    // which would disturb a loop over the workspace's own list. The pointers are not owned.
    std::vector<CJovSubDoc*> found;
    for (const auto& d : w.documents())
        if (w.GetSubDocKind(d.get()) == kind && d->main_model_key == key) found.push_back(d.get());
    return found;
}

// Closing a result document: its items leave the project tree, its window is destroyed and the
// document closes with it.
void close_result_document(CJovDoc& w, CJovSubDoc& d) {
    if (OutputViews* v = output_views_of(d)) {
        v->RemoveTreeItems(d);
        v->DestroyWindow(d);
    }
    w.CloseDocument(&d);
}

bool frame_visible(OutputViews* v, const CJovSubDoc* d) {
    return v && d && v->HasFrame(*d) && v->FrameVisible(*d);
}

}  // namespace

int model_has_results(CJovInputDoc& model, bool with_policy_windows) {
    // With policy windows included, a tree document counts even when hidden; otherwise the later
    // test counts it only while its frame is visible.
    if (with_policy_windows && (model.policy_tree_doc || model.second_policy_tree_doc)) return 1;
    const std::uint32_t endpoints = model.run_contexts[0].endpoint_database.flags;
    // Kept records survive a clear, so they don't count: flags 0x4 return 1 here, while 0x14 goes
    // on to the later tests.
    if ((endpoints & kEndpointsHoldRecords) && !(endpoints & kEndpointsKept)) return 1;
    OutputViews* v = output_views_of(model);
    if (frame_visible(v, model.policy_tree_doc) || frame_visible(v, model.second_policy_tree_doc)) return 1;
    CJovDoc* w = workspace_of(model);
    if (!w) return 0;
    const auto& profiles = w->distribList.entries();
    // Profiles of kind 0 are passed over, just as delete_model_results leaves them in the list.
    for (std::size_t i = profiles.size(); i-- > 0;)
        if (profiles[i].kind != 0 && profiles[i].model_key == model.key) return 1;
    for (const auto& d : w->documents()) {
        const auto* chart = dynamic_cast<const CBarGraphDoc*>(d.get());
        if (chart && chart->main_model_key == model.key &&
            (chart->kind & (kBarKindValueCorrelations | kBarKindVoic | kBarKindPartialDerivatives)))
            return 1;
    }
    return 0;
}

int clear_model_results(CJovInputDoc& model, bool ask, bool reset_contexts,
                        bool with_policy_windows, bool keep_policy_data, bool delete_results) {
    // Without ask nothing is looked up and found stays false, which also reaches UpdateStatusFlags
    // below.
    const bool found = ask && model_has_results(model, with_policy_windows);
    if (found) {
        bool checked = false;
        const int answer = host().ask_with_check_box(
            "This will clear any unsaved results for \"" + model.title + "\". Continue?",
            "&Don't ask again (can be changed in Home | Run | Options).", "", MB_OKCANCEL,
            checked);
        if (answer != IDOK) return 0;
        // Stored only after OK, so declining changes nothing, not even this option.
        model.run_options.clear_outputs_silently = checked ? 1 : 0;
    }
    session_log_line(nullptr, "Clearing: ", model.title.c_str());
    CJovDoc* w = workspace_of(model);
    OutputViews* v = output_views_of(model);
    {
        ClearingMark mark(w);
        if (reset_contexts) {
            // The current context is reset first, and the loop then skips it so it isn't reset
            // twice.
            RunContext* current = model.current_context;
            if (current) current->Reset(!keep_policy_data, with_policy_windows);
            for (RunContext& c : model.run_contexts)
                if (&c != current) c.Reset(!keep_policy_data, with_policy_windows);
            if (v) v->RefreshSelectors(OutputViews::kRunSelectors);
        }
        EndpointDatabase& endpoints = model.run_contexts[0].endpoint_database;
        if (!(endpoints.flags & kEndpointsKept)) {
            endpoints.Clear();
            if (!model.endpoint_view_doc && v) v->RemoveEndpointItem(model);
            model.endpoint_view_doc = nullptr;
        }
        if (delete_results && w) {
            delete_model_results(*w, model.key);
            close_model_outputs(model);
            close_model_marked_outputs(model);
        }
        if (with_policy_windows && model.second_policy_tree_doc && w) {
            CJovSubDoc* doc = model.second_policy_tree_doc;
            // The model lets go of the pointer before the document closes, so nothing run by the
            // close can reach it through the model.
            model.second_policy_tree_doc = nullptr;
            if (v) v->RemoveTreeItems(*doc);
            w->CloseDocument(doc);
        }
        model.UpdateStatusFlags(0, 0, found ? 1 : 0, 0);
    }
    if (CJovSubDoc* active = v ? v->ActiveDocument() : nullptr) {
        v->UpdateTreeItem(model);
        // The model is brought to the front unless it or the workspace's main model is already
        // active.
        if (active != &model && (!w || active != w->mainModel)) v->ActivateDocument(model);
    }
    return 1;
}

void close_model_outputs(CJovInputDoc& model) {
    CJovDoc* w = workspace_of(model);
    if (!w) return;
    for (int kind : {kKindRiskProfileChart, kKindPercentileChart})
        for (CJovSubDoc* d : documents_of(*w, kind, model.key)) {
            const auto* output = dynamic_cast<const CJovOutputDoc*>(d);
            // Charts in state 0 and those that close with the model stay open here;
            // close_model_marked_outputs applies the opposite ClosesWithModel test to its own
            // kinds.
            if (data_state(*d) != 0 && !(output && output->ClosesWithModel()))
                close_result_document(*w, *d);
        }
}

void close_model_marked_outputs(CJovInputDoc& model) {
    CJovDoc* w = workspace_of(model);
    if (!w) return;
    OutputViews* v = output_views_of(model);
    for (int kind : {kKindVoicChart, kKindValueCorrelations, kKindPartialDerivatives})
        for (CJovSubDoc* d : documents_of(*w, kind, model.key)) {
            const auto* output = dynamic_cast<const CJovOutputDoc*>(d);
            if (!output || !output->ClosesWithModel()) continue;
            if (v) v->RemoveTreeItems(*d);
            w->CloseDocument(d);
        }
}

void close_model_charts(CJovInputDoc& model) {
    CJovDoc* w = workspace_of(model);
    if (!w) return;
    for (CJovSubDoc* d : documents_of(*w, kKindRiskProfileChart, model.key)) {
        if (data_state(*d) == 0) continue;
        // The test itself drops missing profiles from the chart, so a chart that stays open may
        // have been changed by it.
        if (!keeps_profiles(*d)) close_result_document(*w, *d);
    }
}

void close_policy_windows(CJovInputDoc& model, bool destroy) {
    CJovDoc* w = workspace_of(model);
    OutputViews* v = output_views_of(model);
    // The loop takes the addresses of the two members so that destroying can null the model's own
    // pointer. A document without a frame is skipped in either mode.
    for (CJovSubDoc** slot : {&model.policy_tree_doc, &model.second_policy_tree_doc}) {
        CJovSubDoc* doc = *slot;
        if (!doc || !v || !v->HasFrame(*doc)) continue;
        v->SendCommand(*doc, kPolicyWindowClosing);
        v->RemoveTreeItems(*doc);
        if (destroy) {
            *slot = nullptr;
            if (w) w->CloseDocument(doc);
        } else {
            v->HideFrame(*doc);
        }
    }
}

void delete_model_results(CJovDoc& w, std::int32_t key) {
    // Counts down because removal shifts the later entries: taking out 3 of 0..4 moves 4 into its
    // place, which has been visited already.
    for (int i = static_cast<int>(w.distribList.entries().size()); i-- > 0;) {
        const DistribListEntry& e = w.distribList.entries()[static_cast<std::size_t>(i)];
        if (e.kind == 0 || (key != 0 && e.model_key != key)) continue;
        // Whatever needs the index, the block or the name comes before RemoveAt; e must not be
        // used after it.
        if (w.outputViews) w.outputViews->RemoveProfileItems(i);
        // No chart may keep showing the profile once its block is freed.
        w.FindRiskProfileDoc(w.distribList.GetData(i), std::string(e.name), false, true);
        w.distribList.RemoveAt(i);
    }
}

void install_results_lifecycle_services() {
    workspace_services.clear_model_results = [](CJovInputDoc& model) {
        // With ask and delete_results both false, the contexts are reset and endpoints not marked
        // as kept are cleared, while the risk profiles and charts stay.
        clear_model_results(model, false, true, false, false, false);
    };
}

}  // namespace jov
