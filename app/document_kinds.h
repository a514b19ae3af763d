// The kinds of document the program can read from and store in a workspace file, registered
// once at start-up by batch mode and by the desktop program alike.
#pragma once

namespace jov {

// Registers every document kind with the workspace registry and installs the services the
// workspace asks of models and of the portfolio. Safe to call more than once.
void register_program_documents();

}  // namespace jov
