// What the policy tree and policy summary windows ask of the program around them, beyond what
// any window asks of the frame: the open workspace, the set-up dialog of a subtree risk
// profile, and the run-status dialog a long step runs under.
#pragma once

#include <functional>
#include <string>

namespace jov {

class CJovDoc;
class CJovInputDoc;
struct RunContext;

class PolicyViewHost {
public:
    virtual ~PolicyViewHost() = default;

    // The workspace open now, or null.
    virtual CJovDoc* Workspace() = 0;
    // Runs the set-up dialog of a subtree risk profile of `model` on the prepared context;
    // false when cancelled.
    virtual bool SubtreeSetup(RunContext& context, CJovInputDoc& model, const std::string& caption) = 0;
    // Runs `run` under the run-status dialog of the run context.
    virtual void RunWithStatus(const std::function<void()>& run, RunContext& context) = 0;
    // Runs `run` under the run-status dialog titled `title`, showing `text`.
    virtual void RunWithTitledStatus(const std::function<void()>& run, const char* title,
                                     const std::string& text) = 0;
};

}  // namespace jov
