// ReduceDist of the result object: a risk profile reduced to a discrete chance event as the
// desktop's Reduce Distribution command reduces it, with the session log and the clipboard as
// the outputs the format asks for.
#include <functional>

#include "automation/object_support.h"
#include "automation/workspace_runs.h"
#include "core/log.h"
#include "engine/moments.h"
#include "engine/run_context.h"
#include "runs/prepare.h"
#include "runs/reduction.h"

namespace jov::automation {

void reduce_result_profile(const std::uint8_t* block, const std::string& name, int states, int format) {
    // The reduction is made for 2 to 6 states; another count is refused before anything runs.
    if (states < kMinReducedStates || states > kMaxReducedStates) fail(kReductionStateRange);
    // The request of the default run context, which the reduction reads, names the event by a
    // pointer: the name is kept here while it runs.
    static std::string request_name;
    request_name = name.substr(0, kMaxReductionName);
    RunContext& context = default_run_context();
    ReductionRequest& request = context.reduction_request;
    request.reduced_states = states;
    request.distribution_name = request_name.c_str();
    // The reduction's error path resets the context it runs in.
    RunBinding binding(context);
    const std::function<bool(const std::string&)> clipboard = [](const std::string& text) {
        AutomationHost* host = server_state().host;
        return host != nullptr && host->PutClipboardText(text);
    };
    {
        BatchGuard batch;
        try {
            report_reduction(request, block, (format & 1) != 0, (format & 2) != 0 ? &clipboard : nullptr);
        } catch (const JovError&) {
            session_log_line(nullptr, "Caught exception in CJovResult::ReduceDist", nullptr);
        }
    }
    request.distribution_name = nullptr;
}

}  // namespace jov::automation
