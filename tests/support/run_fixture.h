// The parts a run from a workspace program needs, installed once for a test suite: the compiler,
// the engine's hooks and the headless host with the workspace's documents.
#pragma once

#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/value_symbols.h"
#include "lang/driver.h"
#include "runs/document_host.h"
#include "runs/prepare.h"
#include "tests/support/workspace_holder.h"

namespace jov::fixture {

inline void install_run_parts() {
    install_compiler_with_engine();
    install_builtin_fold_hooks();
    install_builtin_reset();
    install_evaluator();
    install_prob_evaluator();
    install_value_symbols();
    install_collector_hooks();
    install_policy_store_hooks();
    static DocumentHost document_host(&test_workspaces());
    install_host(&document_host);
    install_default_settings_context();
}

}  // namespace jov::fixture
