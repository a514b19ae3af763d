// The desktop program's settings made from the profile's values.
#include "workspace/desktop_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/profile.h"

namespace jov {
namespace {

// The stored whole number counts hundredths, so 6 comes out as 0.06. Values below 1 are raised to
// 1 and values above 20 lowered to 20 before scaling: -3 gives 0.01 and 50 gives 0.2.
TEST(DesktopSettingsTest, LineWidthIsClampedToOneToTwentyHundredths) {
    struct Case {
        int line_width;
        double want;
    };
    const Case cases[] = {{6, 0.06}, {0, 0.01}, {-3, 0.01}, {1, 0.01}, {20, 0.2}, {50, 0.2}};
    for (const Case& c : cases) {
        // Each case starts from a new profile, so the line width is the one value that differs
        // from the defaults.
        ProfileSettings p;
        p.line_width = c.line_width;
        EXPECT_DOUBLE_EQ(desktop_settings_from(p).print_line_width, c.want) << c.line_width;
    }
}

// The first check covers the default: a profile in which nothing was set leaves tips off.
TEST(DesktopSettingsTest, TipsFollowTheProfile) {
    ProfileSettings p;
    EXPECT_EQ(desktop_settings_from(p).tips_enabled, 0);
    p.tips = 1;
    EXPECT_EQ(desktop_settings_from(p).tips_enabled, 1);
}

// The stored margins, read by hand from the rule: two fields give left and top, and right and
// bottom repeat them; four fields set each margin that is not negative.
TEST(DesktopSettingsTest, MarginsAreReadFieldByField) {
    struct Case {
        const char* text;
        // The braces below give left, top, right and bottom, the same order as the fields of the
        // text. A 0.5 stands wherever the text supplies no usable value: in "1,-2,0.5,0.5" the -2
        // is passed over and top stays 0.5, while "2" sets left and right and leaves top and
        // bottom at 0.5.
        PageSettings want;
    };
    const Case cases[] = {
        {"", {0.5, 0.5, 0.5, 0.5}},
        {"1,0.75", {1, 0.75, 1, 0.75}},
        {"1,-2,0.5,0.5", {1, 0.5, 0.5, 0.5}},
        {"0.25,0.3,0.4,0.6", {0.25, 0.3, 0.4, 0.6}},
        {"2", {2, 0.5, 2, 0.5}},
        {"1,1,0.3", {1, 1, 1, 1}},        // a third field without a fourth repeats left and top
        {"abc,1,2,3", {0, 1, 2, 3}},      // text that is no number counts as 0
        {"-1,-1,-1,-1", {0.5, 0.5, 0.5, 0.5}},
        {"1,2,3,4,5", {1, 2, 3, 4}},      // a fifth field is not read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PageSettings page;
        load_page_margins(c.text, page);
        EXPECT_DOUBLE_EQ(page.left, c.want.left);
        EXPECT_DOUBLE_EQ(page.top, c.want.top);
        EXPECT_DOUBLE_EQ(page.right, c.want.right);
        EXPECT_DOUBLE_EQ(page.bottom, c.want.bottom);
    }
    // The way back always writes four fields, with no trailing zeros: 1 stays "1", not "1.0".
    EXPECT_EQ(format_page_margins({1, 0.75, 0.333, 2.5}), "1,0.75,0.333,2.5");
}

TEST(DesktopSettingsTest, StartUpValuesAreKeptInTheirRanges) {
    struct Case {
        int proj_mgr_width;
        unsigned want_width;
        int max_endpt;
        int want_max_endpt;
    };
    const Case cases[] = {
        {215, 215, 100000, 100000},
        {100, 150, 250000, 100000},
        {150, 150, 5, 5},
        // A negative width, compared as unsigned, is huge and stays.
        {-1, 4294967295u, 0, 0},
    };
    for (const Case& c : cases) {
        ProfileSettings p;
        p.proj_mgr_width = c.proj_mgr_width;
        p.max_endpt_display = c.max_endpt;
        const DesktopSettings s = desktop_settings_from(p);
        EXPECT_EQ(s.proj_mgr_width, c.want_width) << c.proj_mgr_width;
        EXPECT_EQ(s.max_endpt_display, c.want_max_endpt) << c.max_endpt;
    }
    // What exit writes back: the width raised to 150, the count capped.
    ProfileSettings p;
    p.proj_mgr_width = 100;
    p.max_endpt_display = 250000;
    p.margins = "1,0.75";
    const auto values = desktop_profile_values_at_exit(desktop_settings_from(p));
    // The checks below index three entries, so a shorter list has to stop the test here.
    ASSERT_EQ(values.size(), 3u);
    // Two fields went in and four come out: reading had already repeated left and top into right
    // and bottom.
    EXPECT_EQ(values[0], std::make_pair(std::string("Margins"), std::string("1,0.75,1,0.75")));
    EXPECT_EQ(values[1], std::make_pair(std::string("ProjMgrWidth"), std::string("150")));
    EXPECT_EQ(values[2], std::make_pair(std::string("MaxEndptDisplay"), std::string("100000")));
}

// Restoring needs the switch on, Mac mode off, and either a rectangle of positive size or the
// maximised mark. The inverted case fails because its right edge, 10, lies left of its left edge,
// 500.
TEST(DesktopSettingsTest, PlacementIsRestoredOnlyWhenThereIsOneToRestore) {
    struct Case {
        const char* name;
        int restore, left, top, right, bottom, max;
        bool mac;
        bool want;
    };
    const Case cases[] = {
        {"stored rectangle", 1, 10, 20, 810, 620, 0, false, true},
        {"restore switched off", 0, 10, 20, 810, 620, 0, false, false},
        {"empty rectangle", 1, 0, 0, 0, 0, 0, false, false},
        {"empty rectangle but maximised", 1, 0, 0, 0, 0, 1, false, true},
        {"inverted rectangle", 1, 500, 20, 10, 620, 0, false, false},
        {"Mac mode", 1, 10, 20, 810, 620, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileSettings p;
        p.main_frame_restore_pos = c.restore;
        p.main_frame_left = c.left;
        p.main_frame_top = c.top;
        p.main_frame_right = c.right;
        p.main_frame_bottom = c.bottom;
        p.main_frame_max = c.max;
        const DesktopSettings s = desktop_settings_from(p, c.mac);
        EXPECT_EQ(placement_is_restored(s), c.want);
        // The Mac case stores a maximised mark of 1, so this shows that Mac mode drops the mark as
        // well as refusing the restore.
        if (c.mac) {
            EXPECT_FALSE(s.placement.maximized);
        }
    }
}

// The start-up keys come from the profile file through the one reader.
TEST(DesktopSettingsTest, StartUpKeysAreReadFromTheProfile) {
    // mkstemp writes the real file name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/jov-desktop-profile-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before the profile is read.
    std::ofstream(name) << "[Jov]\nProjMgrWidth=100\nMargins=1,0.75\nMainFrameLeft=11\n"
                           "MainFrameTop=22\nMainFrameRight=333\nMainFrameBottom=444\n"
                           "MainFrameMax=1\nMainFrameRestorePos=1\nHideNavigator=1\n"
                           "MaximizePane=1\nCurrentLayout=AAEC\n";
    const char* saved = std::getenv(kProfileEnvironmentVariable);
    // The value is copied because setenv may invalidate the text getenv returned; afterwards the
    // old pointer is only tested for null.
    const std::string saved_value = saved ? saved : "";
    setenv(kProfileEnvironmentVariable, name, 1);
    const DesktopSettings s = desktop_settings_from(read_profile_settings());
    // The environment belongs to the whole process, so later tests would see the change. A
    // variable that was unset is removed again, since an empty value is not the same as none.
    if (saved) {
        setenv(kProfileEnvironmentVariable, saved_value.c_str(), 1);
    } else {
        unsetenv(kProfileEnvironmentVariable);
    }
    std::remove(name);
    // The file says 100; the lower limit of 150 applies to values read from disk too.
    EXPECT_EQ(s.proj_mgr_width, 150u);
    EXPECT_DOUBLE_EQ(s.page.left, 1);
    EXPECT_DOUBLE_EQ(s.page.bottom, 0.75);
    EXPECT_EQ(s.placement.left, 11);
    EXPECT_EQ(s.placement.top, 22);
    EXPECT_EQ(s.placement.right, 333);
    EXPECT_EQ(s.placement.bottom, 444);
    EXPECT_TRUE(s.placement.maximized);
    EXPECT_EQ(s.hide_navigator, 1);
    EXPECT_EQ(s.maximize_pane, 1);
    EXPECT_EQ(s.pane_layout, "AAEC");
}

}  // namespace
}  // namespace jov
