// The documents' defaults made from the profile's values: FTOnNew, the state-name and
// probability lists of new nodes and the undo depths.
#include "workspace/document_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/profile.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// Each case starts from a default profile and then compares all the list fields, so a change to
// one setting that disturbs another list shows up. An accepted name list comes back joined with
// "\r\n" and its set flag on. An absent or refused one leaves empty text and the flag off: a
// single decision name, or a list with an empty name in it such as "go,,stop", is refused whole.
TEST(DocumentSettingsTest, ProfileListsAreCheckedAndDefaultsFilledIn) {
    struct Case {
        const char* what;
        ProfileSettings profile;
        int ft_on_new;
        int chance_count;
        std::string chance_states;  // "" unset
        std::string probabilities;
        std::string decision_states;  // "" unset
    };
    // The explicit length is needed because the text holds NUL characters: built from the literal
    // alone, the string would stop after ".3". Three entries of two characters plus a NUL each
    // make 9.
    const std::string three_probabilities(".3\0.4\0.3\0", 9);
    const std::string two_probabilities(".5\0.5\0", 6);
    auto profile = [](auto change) {
        ProfileSettings p;
        change(p);
        return p;
    };
    const Case cases[] = {
        {"defaults", ProfileSettings{}, 0, 3, "", three_probabilities, ""},
        {"FTOnNew 2", profile([](ProfileSettings& p) { p.ft_on_new = 2; }), 1, 3, "",
         three_probabilities, ""},
        {"FTOnNew 1", profile([](ProfileSettings& p) { p.ft_on_new = 1; }), 1, 3, "",
         three_probabilities, ""},
        {"three chance names",
         profile([](ProfileSettings& p) { p.default_chance_states = "lo,mid,hi"; }), 0, 3,
         "lo\r\nmid\r\nhi", three_probabilities, ""},
        {"two names, three probabilities", profile([](ProfileSettings& p) {
             // Three probabilities do not fit two names, so the names are kept and the profile's
             // probabilities give way to an even split, .5 and .5.
             p.default_chance_states = "yes,no";
             p.default_probabilities = ".2,.3,.5";
         }),
         0, 2, "yes\r\nno", two_probabilities, ""},
        {"two names, two probabilities", profile([](ProfileSettings& p) {
             // Here the counts agree, so the profile's own probabilities are used, each ended by a
             // NUL: two times four characters, 8 in all.
             p.default_chance_states = "yes,no";
             p.default_probabilities = ".25,.75";
         }),
         0, 2, "yes\r\nno", std::string(".25\0.75\0", 8), ""},
        {"decision names",
         profile([](ProfileSettings& p) { p.default_dec_ctrl_states = "go,stop,wait"; }), 0, 3, "",
         three_probabilities, "go\r\nstop\r\nwait"},
        {"one decision name", profile([](ProfileSettings& p) { p.default_dec_ctrl_states = "go"; }),
         0, 3, "", three_probabilities, ""},
        {"empty decision name",
         profile([](ProfileSettings& p) { p.default_dec_ctrl_states = "go,,stop"; }), 0, 3, "",
         three_probabilities, ""},
    };
    for (const Case& c : cases) {
        const DocumentSettings s = document_settings_from(c.profile);
        EXPECT_EQ(s.ft_on_new, c.ft_on_new) << c.what;
        EXPECT_EQ(s.default_chance_state_count, c.chance_count) << c.what;
        // The expected flag is derived from the expected text, so a case cannot describe a list
        // that is set but empty.
        EXPECT_EQ(s.default_chance_states_set, !c.chance_states.empty()) << c.what;
        EXPECT_EQ(s.default_chance_states, c.chance_states) << c.what;
        EXPECT_EQ(s.default_probabilities, c.probabilities) << c.what;
        EXPECT_EQ(s.default_decision_states_set, !c.decision_states.empty()) << c.what;
        EXPECT_EQ(s.default_decision_states, c.decision_states) << c.what;
    }
}

TEST(DocumentSettingsTest, UndoDepthsTakeZeroDrawingLevelsAsThirty) {
    struct Case {
        int draw;
        int edit;
        int want_draw;
    };
    // Only the drawing depth replaces zero: 0 becomes 30 in the second case, while the edit depth
    // of 0 in the third case stays 0.
    const Case cases[] = {{30, 100, 30}, {0, 7, 30}, {12, 0, 12}};
    for (const Case& c : cases) {
        ProfileSettings p;
        p.draw_undo_levels = c.draw;
        p.edit_undo_levels = c.edit;
        const DocumentSettings s = document_settings_from(p);
        EXPECT_EQ(s.draw_undo_levels, c.want_draw) << c.draw;
        EXPECT_EQ(s.edit_undo_levels, c.edit) << c.draw;
    }
}

// A new program editor's tab width: the profile's, unless it is below 1 or wider than a line
// may be, then 3.
TEST(DocumentSettingsTest, TabSizeOutOfRangeFallsBackToThree) {
    // Pairs of profile value and expected width. The limits themselves are kept, 1 and 16384; one
    // step outside, 0 and 16385, gives 3.
    const int cases[][2] = {{3, 3}, {8, 8}, {1, 1}, {0, 3}, {-4, 3}, {16384, 16384}, {16385, 3}};
    for (const auto& c : cases) {
        ProfileSettings p;
        p.tab_size = c[0];
        EXPECT_EQ(document_settings_from(p).tab_size, c[1]) << c[0];
    }
}

// Every new program's dependency checking comes from the profile's value.
TEST(DocumentSettingsTest, NewProgramsTakeTheDependencyChecking) {
    // New documents read the global settings, so the test changes them and puts this copy back at
    // the end for the tests that follow.
    const DocumentSettings saved = document_settings;
    for (const int value : {0, 1, 2}) {
        ProfileSettings p;
        p.tree_dependency_checking = value;
        // The settings must be in place before the program is constructed, because a new document
        // takes its run options at that moment.
        document_settings = document_settings_from(p);
        CEditTextDoc program;
        EXPECT_EQ(program.run_options.links_sequence_mode, value);
    }
    document_settings = saved;
}

// New input documents and new workspaces take their link options and advanced flags from the
// profile's values as start-up read them, each clearing its own bits.
TEST(DocumentSettingsTest, NewDocumentsTakeTheLinkOptionsAndAdvancedFlags) {
    const DocumentSettings saved = document_settings;
    struct Case {
        int advanced, warn_rainbow, timeout, reset, disable, read_only;
        std::int32_t document_flags;  // 0x4 and 0x8 cleared, 0x10 without rainbow warnings
        // The profile's timeout times 1000, with negative values taken as zero: 20 gives 20000 and
        // -3 gives 0.
        std::uint32_t timeout_ms;
        std::int32_t workspace_flags;  // 0x8 cleared
    };
    // In the second case 0x1F loses 0x4 and 0x8 for the document, leaving 0x13, and loses only 0x8
    // for the workspace, leaving 0x17. In the last case 0x7 loses 0x4 and gains 0x10 because
    // rainbow warnings are off, which also makes 0x13. The 0x10 can therefore come from the
    // profile's flags or from the warning setting.
    const Case cases[] = {
        {0, 1, 20, 1, 0, 0, 0x0, 20000, 0x0},
        {0x1F, 1, 5, 0, 1, 1, 0x13, 5000, 0x17},
        {0x0C, 0, 0, 1, 0, 1, 0x10, 0, 0x4},
        {0x7, 0, -3, 0, 1, 0, 0x13, 0, 0x7},
    };
    for (const Case& c : cases) {
        ProfileSettings p;
        p.advanced_flags = c.advanced;
        p.warn_rainbow_limits = c.warn_rainbow;
        p.dde_timeout = c.timeout;
        p.reset_xl_values = c.reset;
        p.disable_xl_screen_updating = c.disable;
        p.open_xl_wb_read_only = c.read_only;
        document_settings = document_settings_from(p);
        CEditTextDoc program;
        EXPECT_EQ(program.advanced_flags, c.document_flags) << c.advanced;
        EXPECT_EQ(program.dde_timeout_ms, c.timeout_ms) << c.timeout;
        EXPECT_EQ(program.reset_sheet_values, c.reset);
        EXPECT_EQ(program.disable_sheet_screen_updating, c.disable);
        EXPECT_EQ(program.open_workbooks_read_only, c.read_only);
        CJovDoc workspace;
        EXPECT_EQ(workspace.advancedFlags, c.workspace_flags) << c.advanced;
    }
    document_settings = saved;
}

}  // namespace
}  // namespace jov
