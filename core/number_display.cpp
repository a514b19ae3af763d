/*
 * Defines the shared display settings, statically initialised to the same values the reset
 * function writes.
 */
#include "core/number_display.h"

namespace jov {

NumberDisplaySettings number_display = {1, 12, 0, 1e-12, 0.0, 1, 0};

void init_numeric_settings(NumberDisplaySettings& s) {
    s.decimal_places = 1;
    s.zero_equivalent_exponent = 12;
    s.scaling_exponent = 0;
    // Agrees with the exponent 12 above: 10 to the power -12.
    s.zero_threshold = 1e-12;
    s.scale_factor = 0.0;
    s.probabilities_as_percents = 1;
    s.probability_decimal_places = 0;
}

}  // namespace jov
