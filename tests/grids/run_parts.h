// Installs the compiler and engine for the row-filter tests (see run_parts.cpp).
#pragma once

namespace jov::fixture {

void install_filter_run_parts();

}  // namespace jov::fixture
