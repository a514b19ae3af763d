// The run commands on recorded endpoints: the replay of a model's recorded endpoints, the
// client of parallel endpoint recording, the recording server, and F8, which runs the tornado
// the Sensitivity group shows.
#include <QTimer>

#include "app/ui/shell/command_rules.h"
#include "app/ui/shell/command_state.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "engine/run_context.h"
#include "framework/ribbon_bar.h"
#include "lang/sequence.h"
#include "runs/parallel_recording.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// Endpoint numbers are 32-bit: a larger tree is not recorded by servers.
constexpr double kMaxServerEndpoints = 2147483647.0;

}  // namespace

void CJovApp::RunOnMainModel(const std::function<void()>& work) {
    // Names the run's model to the views afterwards; the run may have closed it.
    const CJovSubDoc* const run_model = session_.MainModel();
    run_command_active_ = true;
    UpdateCommands();
    try {
        work();
    } catch (const JovError&) {
        // The error path has shown and logged it.
    }
    run_command_active_ = false;
    session_.SetRun(nullptr);
    AnnounceRunResults(run_model);
    RefreshRibbonControls(1);
    UpdateCommands();
}

void CJovApp::OnRunFromRecordedEndpoints() {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr || !frame_) return;
    if (workspace->mainModel == nullptr) workspace->SelectMainModel(true, nullptr);
    if (workspace->mainModel == nullptr) {
        show_warning(kNoRunnableDocuments);
        return;
    }
    RunContext* context = &workspace->mainModel->run_contexts[0];
    RunOnMainModel([this, context, workspace] {
        frame_->RunWithStatusDialog([workspace] { run_from_recorded_endpoints(*workspace); }, nullptr, nullptr, false,
                                    true, true, context);
    });
}

void CJovApp::OnUpdateReplayEndpoints(fw::CommandState& state) {
    // As the menu's Full Tree Enumeration from Endpoints.
    LiveCommandState live;
    BuildRulesState(live);
    const std::optional<CommandUpdate> update =
        UpdateCommand(kCommandFullTreeEnumerationFromEndpoints, live.context);
    state.Enable(update && update->enabled);
}

void CJovApp::OnRecordEndpointsWithServers() {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr || !frame_) return;
    if (workspace->mainModel == nullptr) workspace->SelectMainModel(true, nullptr);
    bool recorded = false;
    RunOnMainModel([this, &recorded, workspace] {
        session_.SetRun(prepare_analysis_run(*workspace, kFirstRunContext, false, false, kReplayNone, false));
        if (session_.Run() == nullptr ||
            sequence_fields(*session_.Run()->compiled_model).path_count > kMaxServerEndpoints)
            return;
        RunContext& context = *session_.Run();
        frame_->RunWithCancelDialog([&context, workspace] { record_endpoints_with_servers(*workspace, context); },
                                    kRecordingEndpoints);
        recorded = true;
    });
    if (recorded) show_message(kRecordingComplete, MB_ICONINFORMATION);
}

void CJovApp::OnWaitForCommand() {
    if (!frame_) return;
    if (!endpoint_server_) {
        ServerHooks hooks;
        hooks.workspace = [this] { return session_.Workspace(); };
        hooks.close_workspace = [this] {
            OnFileClose();
            return session_.Workspace() == nullptr;
        };
        hooks.open_workspace = [this](const std::string& path) {
            OpenDocumentFile(path);
            const CJovDoc* workspace = session_.Workspace();
            return workspace != nullptr && workspace->pathName == path;
        };
        hooks.after_cancel = [this] { RouteCommand(kCommandFileNew); };
        endpoint_server_ = std::make_unique<EndpointServer>(std::move(hooks));
    }
    bool serving = false;
    frame_->RunWithCancelDialog([this, &serving] { serving = endpoint_server_->RunStep(); },
                                kWaitingForCommand);
    UpdateCommands();
    if (!serving) {
        endpoint_server_.reset();
        return;
    }
    // The next step starts from the event loop, so that the window keeps up in between.
    QTimer::singleShot(0, this, [this] { RouteCommand(kCommandWaitForCommand); });
}

void CJovApp::OnRunShownTornado() {
    if (!frame_ || frame_->RibbonState() == nullptr) return;
    const fw::RibbonControl* button =
        frame_->RibbonState()->FindGroupControlAt(kRibbonGroupHomeSensitivity, 0);
    if (button == nullptr) return;
    const int shown = button->face != 0 ? button->face : button->id;
    const bool is_tornado =
        (shown >= kCommandValueTornado && shown <= kCommandInitialAlternativesTornado) ||
        shown == kCommandDeterministicEventTornado || shown == kCommandProbabilisticEventTornado ||
        shown == kCommandEventCalibrationTornado;
    if (is_tornado) RouteCommand(shown);
}

}  // namespace jov
