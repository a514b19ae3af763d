/*
 * Adapts the engine's random generator, endpoint hook, rollback state and dependency invalidation
 * to the function pointers through which the library layer calls the engine. The installer sets up
 * that layer first, hands it the filled service table, and then points the evaluator at the
 * layer's call function, so that calls run in both directions.
 */
#include "engine/user_library_engine.h"

#include "engine/builtins.h"
#include "engine/collector.h"
#include "engine/evaluate.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "engine/utility.h"

namespace jov {

namespace {

double library_uniform(RunContext& context) {
    return static_cast<double>(engine_uniform_random(context.library_random_state));
}

UserFunctionCallback set_hook(UserFunctionCallback hook) {
    // A null hook selects the default, so the collector is left with a callable hook either way.
    collector_globals.endpoint_hook =
        hook != nullptr ? reinterpret_cast<EndpointHook>(hook) : &expected_derivatives_callback;
    return reinterpret_cast<UserFunctionCallback>(collector_globals.endpoint_hook);
}

void set_check(UserFunctionCallback callback) {
    rollback_globals().endpoint_check_callback = reinterpret_cast<EndpointCheckCallback>(callback);
}

void invalidate_all(RunContext& context, Symbol* symbol) {
    invalidate_dependents(context, symbol, kAllLow, kAllHigh);
}

}  // namespace

void install_user_library_engine() {
    install_user_libraries();
    UserLibraryEngineServices services;
    services.uniform_random = library_uniform;
    services.set_endpoint_hook = set_hook;
    services.default_endpoint_hook = expected_derivatives_callback;
    services.set_endpoint_check = set_check;
    services.assign_array_broadcast = assign_array_broadcast;
    services.invalidate_symbol = invalidate_all;
    // Assigned whole, which replaces every service set before.
    user_library_engine_services = services;
    evaluator_services.call_user_function = call_user_function;
}

}  // namespace jov
