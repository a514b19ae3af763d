// How the program shows numbers: the application's display settings ("DecimalPlaces",
// "ZeroEquivalent", "OutputScaling", "ProbsAsPercents", "DecimalPlacesProbs"). They live here,
// below every layer that prints numbers, so that the engine's value lines, the prob queries,
// the display built-in and the run reports all read the one copy. The workspace owns them:
// every new workspace resets them, and opening a workspace sets them. GUI thread only.
#pragma once

#include <cstdint>

namespace jov {

struct NumberDisplaySettings {
    std::int32_t decimal_places;
    std::int32_t zero_equivalent_exponent;
    std::int32_t scaling_exponent;
    double zero_threshold;
    double scale_factor;
    std::int32_t probabilities_as_percents;
    std::int32_t probability_decimal_places;
};
// Decimal places 1, zero exponent 12, no scaling, zero threshold 1e-12, scale factor 0,
// probabilities as percentages with 0 decimal places.
void init_numeric_settings(NumberDisplaySettings& settings);
// The application's number display.
extern NumberDisplaySettings number_display;

}  // namespace jov
