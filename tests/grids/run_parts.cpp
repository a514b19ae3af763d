// The compiler and engine that a grid's row filter compiles and evaluates its program with,
// installed from a file of its own: the engine's headers and the grid's name some cell flags
// alike.
#include "tests/grids/run_parts.h"

#include "tests/support/run_fixture.h"

namespace jov::fixture {

void install_filter_run_parts() { install_run_parts(); }

}  // namespace jov::fixture
