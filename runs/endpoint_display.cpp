/*
 * Decides whether a finished run's endpoints are to be shown and, if so, passes the workspace's
 * main model to the caller's display function.
 */
#include "runs/endpoint_display.h"

#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/sequence.h"
#include "runs/prepare.h"
#include "workspace/workspace.h"

namespace jov {

bool shows_recorded_endpoints(const CJovDoc* workspace, RunContext& context) {
    if (&context == application_run_context || !context.compiled_model) return false;
    if (!context.rollback_state.output.show_endpoints) return false;
    CJovInputDoc* main = workspace ? workspace->mainModel : nullptr;
    if (!main || &main->run_contexts[0] != &context) return false;
    // The limit is inclusive: with a limit of 500, 500 paths are shown and 501 are not.
    const double endpoints = sequence_fields(*context.compiled_model).path_count;
    return endpoints <= static_cast<double>(run_command_settings.max_endpoint_display);
}

void display_recorded_endpoints(const CJovDoc* workspace, RunContext& context,
                                const EndpointDisplay& display) {
    if (!display || !shows_recorded_endpoints(workspace, context)) return;
    // The check above has already established that the workspace and its main model exist.
    display(*workspace->mainModel);
}

}  // namespace jov
