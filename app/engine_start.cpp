/*
 * Connects the compiler, the evaluator and their helpers through install calls, then loads the
 * distribution library when one is found. Stopping unloads the user function libraries and the
 * distribution library.
 */
#include "app/engine_start.h"

#include <string>

#include <unistd.h>

#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/distribution_library.h"
#include "engine/evaluate.h"
#include "engine/policy_store.h"
#include "engine/prob.h"
#include "engine/user_library_engine.h"
#include "engine/value_symbols.h"
#include "lang/driver.h"
#include "lang/user_library.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace jov {

namespace {

// The distribution-moment library: beside the program, else where the build put it.
std::string find_distribution_library() {
    char self[4096];
    // readlink writes no terminator, so one byte is held back for the '\0' stored at self[n]. A
    // failure returns -1 and the search goes on to the build's path.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::string beside = path_join(path_directory(self), "libnadis.so");
        if (file_exists(beside)) return beside;
    }
#ifdef JOV_NADIS_PATH
    if (file_exists(JOV_NADIS_PATH)) return JOV_NADIS_PATH;
#endif
    return {};
}

}  // namespace

bool start_engine() {
    install_compiler();
    install_builtin_fold_hooks();
    install_builtin_reset();
    install_evaluator();
    install_prob_evaluator();
    install_value_symbols();
    install_collector_hooks();
    install_policy_store_hooks();
    install_user_libraries();
    install_user_library_engine();
    const std::string library = find_distribution_library();
    // A library that is not found does not stop the start; only one that is found but throws an
    // int while loading makes it fail.
    if (!library.empty()) {
        try {
            load_named_distribution_library(library);
        } catch (int) {
            return false;
        }
    }
    return true;
}

void stop_engine() {
    unload_user_function_libraries();
    unload_named_distribution_library();
}

}  // namespace jov
