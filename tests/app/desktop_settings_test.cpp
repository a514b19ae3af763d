// The desktop program's settings made from the profile's values.
#include "app/desktop_settings.h"

#include <gtest/gtest.h>

#include "platform/profile.h"

namespace jov {
namespace {

TEST(DesktopSettingsTest, LineWidthIsClampedToOneToTwentyHundredths) {
    struct Case {
        int line_width;
        double want;
    };
    // An in-range width is divided by 100, so 6 gives 0.06; 0 and -3 rise to 0.01, 50 drops to
    // 0.2, and the bounds 1 and 20 are themselves accepted.
    const Case cases[] = {{6, 0.06}, {0, 0.01}, {-3, 0.01}, {1, 0.01}, {20, 0.2}, {50, 0.2}};
    for (const Case& c : cases) {
        ProfileSettings p;
        p.line_width = c.line_width;
        EXPECT_DOUBLE_EQ(desktop_settings_from(p).print_line_width, c.want) << c.line_width;
    }
}

TEST(DesktopSettingsTest, TipsFollowTheProfile) {
    ProfileSettings p;
    // Relies on a default-constructed profile having tips off, so changing that default breaks
    // this check.
    EXPECT_EQ(desktop_settings_from(p).tips_enabled, 0);
    p.tips = 1;
    EXPECT_EQ(desktop_settings_from(p).tips_enabled, 1);
}

}  // namespace
}  // namespace jov
