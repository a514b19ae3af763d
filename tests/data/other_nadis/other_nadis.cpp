// A distribution-moment library of another installation: every export is present, but it
// reports an interface version the program does not accept. Its moment functions write
// nothing.
#include "distlib/nadis/nadis.h"

#define OTHER_API extern "C" __attribute__((visibility("default")))

namespace {

void no_moments(void) {}

}  // namespace

OTHER_API int version(void) { return NADIS_INTERFACE_VERSION + 0x10000; }

OTHER_API const nadis_entry_fn* ordinalTable(int* count) {
    static const nadis_entry_fn table[NADIS_FAMILY_COUNT] = {
        no_moments, no_moments, no_moments, no_moments, no_moments, no_moments, no_moments,
        no_moments, no_moments, no_moments, no_moments, no_moments, no_moments, no_moments,
        no_moments, no_moments, no_moments, no_moments, no_moments, no_moments, no_moments};
    if (count != nullptr) *count = NADIS_FAMILY_COUNT;
    return table;
}

OTHER_API int32_t appRecoveryReg(nadis_recovery_callback) { return 0; }
OTHER_API int32_t appRecoveryIP(int32_t* cancelled) {
    if (cancelled != nullptr) *cancelled = 0;
    return 0;
}
OTHER_API void appRecoveryFin(int32_t) {}
