// Monte Carlo runs in tests: the sampling library installed for a fixture's lifetime, and a
// run's profile read as numbers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "engine/collector.h"
#include "engine/compiler_engine.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "engine/user_library.h"
#include "engine/user_library_engine.h"
#include "tests/support/test_host.h"

namespace jov::fixture {

// The sampling library in use for the object's lifetime, found in `folder`, with no profile file
// of the user's read (JOV_PROFILE names one that does not exist): the compiler's and the run
// context's library hooks as a batch run has them, restored afterwards.
class SamplingLibraryInstalled {
public:
    // profile_name: the name, in the test's temporary folder, of the profile file that is not
    // there.
    SamplingLibraryInstalled(std::string_view folder, const std::string& profile_name) {
        setenv("JOV_PROFILE", (testing::TempDir() + profile_name).c_str(), 1);
        host_.library_folder = [folder = std::string(folder)] { return folder; };
        saved_user_libraries_ = engine_for_compiler().parts.user_libraries;
        saved_reset_libraries_ = run_context_reset_hooks().reset_libraries;
        saved_library_reset_ = set_error_hook(ErrorHook::ResetLibraries, nullptr);
        saved_call_ = evaluator_services.call_user_function;
        install_user_library_engine();
    }
    ~SamplingLibraryInstalled() {
        unload_user_function_libraries();
        engine_for_compiler().parts.user_libraries = saved_user_libraries_;
        run_context_reset_hooks().reset_libraries = saved_reset_libraries_;
        set_error_hook(ErrorHook::ResetLibraries, saved_library_reset_);
        user_library_engine_services = {};
        evaluator_services.call_user_function = saved_call_;
        unsetenv("JOV_PROFILE");
    }
    SamplingLibraryInstalled(const SamplingLibraryInstalled&) = delete;
    SamplingLibraryInstalled& operator=(const SamplingLibraryInstalled&) = delete;

private:
    TestHost host_;
    bool saved_user_libraries_ = false;
    decltype(run_context_reset_hooks().reset_libraries) saved_reset_libraries_ = nullptr;
    ErrorHookCallback saved_library_reset_;
    decltype(evaluator_services.call_user_function) saved_call_ = nullptr;
};

// The first row of a run's profile as numbers: every kept sample's value and weight in turn,
// or else each interval's low end, probability and high end.
inline std::vector<double> first_row_numbers(const DistributionCollector& profile,
                                             bool all_samples) {
    std::vector<double> out;
    if (all_samples) {
        const std::uint32_t n = collector_sample_count();
        const double* values = collector_sample_values(profile, 0);
        const double* weights = collector_sample_probabilities(profile, 0);
        for (std::uint32_t i = 0; values && weights && i < n; ++i) {
            out.push_back(values[i]);
            out.push_back(weights[i]);
        }
        return out;
    }
    const DistributionRecord& row = *collector_row(profile, profile.base_record, 0);
    for (std::uint32_t k = 0; k < record_interval_count(row); ++k) {
        const CollectorInterval i = record_interval(row, k);
        out.insert(out.end(), {i.low, i.probability, i.high});
    }
    return out;
}

}  // namespace jov::fixture
