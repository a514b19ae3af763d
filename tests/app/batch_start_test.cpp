// The settings a batch start takes from the profile of this computer reach the parts of the
// program that use them, as they do in the desktop start.
#include <gtest/gtest.h>

#include "app/batch.h"
#include "platform/profile.h"
#include "runs/prepare.h"

namespace jov {
namespace {

// The limit of endpoints the runs show comes from "MaxEndptDisplay", at most 100000.
TEST(BatchStartTest, TheEndpointDisplayLimitOfThisComputerReachesTheRuns) {
    struct Case {
        int profile_value;
        int limit;
    };
    const Case cases[] = {{250, 250}, {1, 1}, {99999, 99999}, {100000, 100000}, {400000, 100000}};
    const int saved_runs = run_command_settings.max_endpoint_display;
    const int saved_desktop = batch_desktop_settings.max_endpt_display;
    for (const Case& c : cases) {
        ProfileSettings profile;
        profile.max_endpt_display = c.profile_value;
        // A value no case gives, so that only the start can have set the limit.
        run_command_settings.max_endpoint_display = 7;
        apply_batch_settings(profile);
        EXPECT_EQ(run_command_settings.max_endpoint_display, c.limit) << c.profile_value;
        EXPECT_EQ(batch_desktop_settings.max_endpt_display, c.limit) << c.profile_value;
    }
    // Without the key the profile's default holds.
    run_command_settings.max_endpoint_display = 7;
    apply_batch_settings(ProfileSettings{});
    EXPECT_EQ(run_command_settings.max_endpoint_display, 100000);
    run_command_settings.max_endpoint_display = saved_runs;
    batch_desktop_settings.max_endpt_display = saved_desktop;
}

}  // namespace
}  // namespace jov
