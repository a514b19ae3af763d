// The engine's share of the user-function libraries: the host callbacks that reach the
// engine (random numbers, endpoint hooks, the update mode, array values), the invalidation of
// notification symbols, and the interpreter's road to a library entry.
#pragma once

namespace jov {

// Installs the library layer (install_user_libraries) and the engine services it needs.
// Called once at start-up, after install_evaluator.
void install_user_library_engine();

}  // namespace jov
