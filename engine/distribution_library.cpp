/*
 * Loads the distribution-moment library, fills one program-wide table with its entry points and
 * calls the moment functions through it. Loading is all or nothing: a failed open, a missing entry
 * or a wrong version empties the binding before the error is raised. Calls by ordinal can
 * therefore tell from a null entry that no library is there.
 */
#include "engine/distribution_library.h"

#include <string>

#include "core/errors.h"

namespace jov {

NamedDistributionLibrary named_distribution_library;

namespace {

// Fn is deduced from the slot, so the untyped address is cast to exactly the type the slot will be
// called with.
template <typename Fn>
bool bind(const DynamicLibrary& module, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(module.symbol(name));
    return slot != nullptr;
}

bool bind_all(NamedDistributionLibrary& lib) {
    if (!bind(lib.module, NADIS_RECOVERY_REG_NAME, lib.recovery_register)) return false;
    if (!bind(lib.module, NADIS_RECOVERY_IP_NAME, lib.recovery_in_progress)) return false;
    if (!bind(lib.module, NADIS_RECOVERY_FIN_NAME, lib.recovery_finished)) return false;
    if (!bind(lib.module, NADIS_VERSION_NAME, lib.version)) return false;
    nadis_ordinal_table_fn ordinal_table = nullptr;
    if (!bind(lib.module, NADIS_ORDINAL_TABLE_NAME, ordinal_table)) return false;
    int count = 0;
    const nadis_entry_fn* table = ordinal_table(&count);
    // A longer table is accepted and its extra entries ignored; a shorter one would be read past
    // its end below.
    if (table == nullptr || count < NADIS_FAMILY_COUNT) return false;
    for (int i = 0; i < NADIS_FAMILY_COUNT; ++i) {
        if (table[i] == nullptr) return false;
        lib.moments[i] = table[i];
    }
    return true;
}

}  // namespace

void load_named_distribution_library(const std::string& path) {
    unload_named_distribution_library();
    NamedDistributionLibrary& lib = named_distribution_library;
    if (!lib.module.open(path) || !bind_all(lib)) {
        unload_named_distribution_library();
        raise_error_box("Fatal error: unable to load \"" + path + "\"");
    }
    // The version can be asked only after bind_all has filled the pointer.
    if (lib.version() != kNamedDistributionLibraryVersion) {
        unload_named_distribution_library();
        raise_error_box("Fatal error: incompatible library version. Make sure \"" + path +
                        "\" and the application executable are from the same installation.");
    }
}

void unload_named_distribution_library() {
    named_distribution_library.module.close();
    // Closing alone would leave the function pointers aimed into unmapped code; the fresh binding
    // sets them to null.
    named_distribution_library = NamedDistributionLibrary{};
}

bool named_distribution_library_loaded() { return named_distribution_library.module.is_open(); }

void call_moment_function(int ordinal, int n, double* moments, const double* p,
                          int parameter_count) {
    // Ordinals start at 1 and the table at 0, so ordinal 1 uses moments[0]. An ordinal out of
    // range raises the same error as a library not loaded.
    const bool known = ordinal >= 1 && ordinal <= NADIS_FAMILY_COUNT;
    const nadis_entry_fn f = known ? named_distribution_library.moments[ordinal - 1] : nullptr;
    if (f == nullptr) raise_error_text("Named distributions are not available");
    switch (parameter_count) {
    case 1:
        reinterpret_cast<nadis_moments1_fn>(f)(n, moments, p[0]);
        break;
    case 2:
        reinterpret_cast<nadis_moments2_fn>(f)(n, moments, p[0], p[1]);
        break;
    // Any count other than 1 or 2 passes three parameters, so p must then hold three values.
    default:
        reinterpret_cast<nadis_moments3_fn>(f)(n, moments, p[0], p[1], p[2]);
        break;
    }
}

}  // namespace jov
