// The engine's start-up and shut-down for this program: installs the compiler and the engine
// into each other and loads the distribution-moment library.
//
// Stands in for the engine host's start-up until that exists; batch mode calls only these two.
#pragma once

namespace jov {

// Returns false when the engine cannot start (the reason has been logged).
bool start_engine();
void stop_engine();

}  // namespace jov
