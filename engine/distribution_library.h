// The program's binding of the distribution-moment library (libnadis.so).
//
// The library is loaded once at start-up, by absolute path, and stays loaded until shut-down;
// while it is not loaded, named distributions are not available. The binding is program-wide
// state of the one GUI thread.
#pragma once

#include <string>

#include "distlib/nadis/nadis.h"
#include "platform/dynlib.h"

namespace jov {

inline constexpr int kNamedDistributionLibraryVersion = NADIS_INTERFACE_VERSION;
inline constexpr int kNamedDistributionFamilies = NADIS_FAMILY_COUNT;

struct NamedDistributionLibrary {
    DynamicLibrary module;
    nadis_recovery_reg_fn recovery_register = nullptr;
    nadis_recovery_ip_fn recovery_in_progress = nullptr;
    nadis_recovery_fin_fn recovery_finished = nullptr;
    nadis_version_fn version = nullptr;
    // The moment functions by ordinal: entry i is ordinal i + 1.
    nadis_entry_fn moments[NADIS_FAMILY_COUNT] = {};
};

// The one binding; empty while the library is not loaded.
extern NamedDistributionLibrary named_distribution_library;

// Loads the library at an absolute path and binds, in this order, the recovery entries, the
// version and the 21 moment functions of its ordinal table. A load or lookup that fails
// leaves nothing loaded and raises, through the error box, "Fatal error: unable to load
// "<path>""; a version other than 0x90000 unloads the library and raises "Fatal error:
// incompatible library version. Make sure "<path>" and the application executable are from
// the same installation.".
void load_named_distribution_library(const std::string& path);

// Unloads the library and clears the binding; does nothing when none is loaded.
void unload_named_distribution_library();

bool named_distribution_library_loaded();

// Calls the moment function of an ordinal (1 to 21) with its one to three parameters: writes
// the raw moments 0 .. 2n - 1 for n from 2 to 6. Raises "Named distributions are not
// available" while the library is not loaded.
void call_moment_function(int ordinal, int n, double* moments, const double* parameters,
                          int parameter_count);

}  // namespace jov
