// The options pages without their dialogs: the General page's checks and corrections, the
// Outputs examples, the Layout page's store, the defaults and values the pages write to the
// profile, and the recent-file list of the File menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "app/ui/options/options_pages.h"
#include "framework/recent_files.h"
#include "platform/profile.h"

namespace jov {
namespace {

// Builds a page from the texts of three state rows, each a name and its probability. Both decision
// alternatives are always filled in, because CheckGeneralPage also refuses a page without them and
// would then hide the state error under test. Fields not set here keep the defaults of
// GeneralPage.
GeneralPage page(const char* low, const char* low_p, const char* mid, const char* mid_p,
                 const char* high, const char* high_p) {
    GeneralPage p;
    p.low = low;
    p.low_p = low_p;
    p.middle = mid;
    p.middle_p = mid_p;
    p.high = high;
    p.high_p = high_p;
    p.first_alternative = "Yes";
    p.second_alternative = "No";
    return p;
}

TEST(OptionsGeneral, ChecksAndCorrectsTheDefaultStates) {
    struct Row {
        const char* what;
        GeneralPage in;
        bool ok;
        // Expected focus id, 0 when the page passes. A wrong sum puts it on the last probability
        // in use: .3 + .4 + .4 gives 1019 with three states, .6 + .5 gives 1017 with two.
        int focus;
        const char* message_start;
        // Read from the page after the check, also when the check fails. A single name gives -1
        // instead of a count.
        int state_count;
    };
    // Only the last state in use may leave its probability empty; an empty one before it is an
    // error of its own. Range and sum are separate rules: -0.1 and 1.1 add up to 1 and are still
    // refused.
    const std::vector<Row> rows = {
        {"three states summing to 1", page("Low", ".3", "Nominal", ".4", "High", ".3"), true, 0, "", 3},
        {"an empty last probability is not summed", page("Low", "0.3", "Nominal", "0.4", "High", ""),
         true, 0, "", 3},
        {"three states above 1", page("Low", "0.3", "Nominal", "0.4", "High", "0.4"), false, 1019,
         "The default probabilities", 3},
        {"1.2 is out of range", page("Low", "1.2", "Nominal", "", "", ""), false, 1017,
         "The default probabilities", 2},
        {"two states summing to 1", page("Yes", ".6", "No", ".4", "", ""), true, 0, "", 2},
        {"two states not summing to 1", page("Yes", ".6", "No", ".5", "", ""), false, 1017,
         "The default probabilities", 2},
        {"one name only", page("Low", ".3", "", "", "", ""), false, 1010, "At least two default", -1},
        {"no low probability", page("Low", "", "Nominal", ".4", "", ""), false, 1015,
         "A default probability must be specified for the low state.", 2},
        {"a high state without a middle probability", page("Low", ".3", "Nominal", "", "High", ".3"),
         false, 1017, "A default probability must be specified for the middle state", 3},
        {"a negative probability", page("Low", "-0.1", "Nominal", "1.1", "", ""), false, 1017,
         "The default probabilities", 2},
    };
    for (const auto& r : rows) {
        // CheckGeneralPage corrects the page it is given, so it gets a copy and the table row
        // stays as written.
        GeneralPage p = r.in;
        PageCheck c = CheckGeneralPage(p, 6);
        EXPECT_EQ(c.ok, r.ok) << r.what << ": " << c.message;
        EXPECT_EQ(c.focus, r.focus) << r.what;
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // empty prefix of the passing rows matches any message.
        EXPECT_EQ(c.message.rfind(r.message_start, 0), 0u) << r.what << ": " << c.message;
        EXPECT_EQ(p.state_count, r.state_count) << r.what;
    }
}

TEST(OptionsGeneral, ClosesGapsTrimsNamesAndLimitsTheClearingCount) {
    // The middle row is empty, so the high state moves down into it together with its probability,
    // and the high row is cleared. Leading blanks go as well.
    GeneralPage p = page("Low", ".5", "", "", "  High", ".5");
    p.log_lines = 500;
    // 800 is within the field's own range of 10 to 1000 but above the 500 log lines. It is lowered
    // to 500, not refused.
    p.log_clear = 800;
    p.first_alternative = "   Go";
    ASSERT_TRUE(CheckGeneralPage(p, 6).ok);
    EXPECT_EQ(p.low, "Low");
    EXPECT_EQ(p.middle, "High");
    EXPECT_EQ(p.middle_p, ".5");
    EXPECT_EQ(p.high, "");
    EXPECT_EQ(p.high_p, "");
    EXPECT_EQ(p.state_count, 2);
    EXPECT_EQ(p.log_clear, 500);
    EXPECT_EQ(p.first_alternative, "Go");

    // With the low row empty, both remaining states move by one place and keep their order and
    // probabilities.
    GeneralPage q = page("", "", "Nominal", ".4", "High", ".6");
    ASSERT_TRUE(CheckGeneralPage(q, 6).ok);
    EXPECT_EQ(q.low, "Nominal");
    EXPECT_EQ(q.low_p, ".4");
    EXPECT_EQ(q.middle, "High");
    EXPECT_EQ(q.middle_p, ".6");
    EXPECT_EQ(q.state_count, 2);

    // The .9 has no name beside it, so it stays out of the sum (.3 + .7 = 1) and is erased.
    GeneralPage r = page("Low", ".3", "Nominal", ".7", "", ".9");  // stray high probability
    ASSERT_TRUE(CheckGeneralPage(r, 6).ok);
    EXPECT_EQ(r.high_p, "");

    // The states are valid here, so the error can only come from the alternatives. One of blanks
    // alone counts as missing, just like an empty one.
    GeneralPage none = page("Low", ".3", "Nominal", ".7", "", "");
    none.first_alternative = " ";
    none.second_alternative = "";
    PageCheck c = CheckGeneralPage(none, 6);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.message, "Two default decision alternatives must be specified.");
    EXPECT_EQ(c.focus, 1021);

    // The zero-equivalent setting is the tolerance of the sum.
    GeneralPage close = page("A", ".33", "B", ".33", "C", ".32");  // 0.02 short
    // The sum is .98. Setting 1 accepts the gap of 0.02 and setting 2 does not, which fits the
    // limits of about 0.1 and 0.01 that ZeroExample shows for them.
    EXPECT_TRUE(CheckGeneralPage(close, 1).ok);
    close = page("A", ".33", "B", ".33", "C", ".32");
    EXPECT_FALSE(CheckGeneralPage(close, 2).ok);
}

TEST(OptionsGeneral, FieldRanges) {
    struct Row {
        // A pointer to member lets one loop put a bad value into a different field for each row.
        int GeneralPage::*field;
        int bad;
        int focus;
        const char* message;
    };
    const Row rows[] = {
        {&GeneralPage::log_lines, 99, 63034, "Please enter an integer between 100 and 10000."},
        {&GeneralPage::log_lines, 10001, 63034, "Please enter an integer between 100 and 10000."},
        {&GeneralPage::log_clear, 9, 63035, "Please enter an integer between 10 and 1000."},
        {&GeneralPage::draw_undo, 0, 1008, "Please enter an integer between 1 and 100."},
        {&GeneralPage::edit_undo, 1001, 1009, "Please enter an integer between 0 and 1000."},
    };
    for (const auto& r : rows) {
        GeneralPage p = page("Low", ".5", "High", ".5", "", "");
        // The rest of the page is valid, so the expected message and focus must come from this one
        // field.
        p.*r.field = r.bad;
        PageCheck c = CheckGeneralPage(p, 6);
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.focus, r.focus);
        EXPECT_EQ(c.message, r.message);
    }
    GeneralPage long_name = page(std::string(251, 'x').c_str(), ".5", "High", ".5", "", "");
    EXPECT_EQ(CheckGeneralPage(long_name, 6).focus, 1010);
}

TEST(OptionsGeneral, ProfileValues) {
    GeneralPage p = page("Low", ".3", "Nominal", ".4", "High", ".3");
    // The pane choice is not written as it stands: 1 becomes 2 here, and 2 becomes 0 in the second
    // page below.
    p.maximize_pane = 1;
    p.draw_undo = 20;
    p.edit_undo = 300;
    p.restore_window = false;
    // The check comes first because it closes gaps and sets state_count; the writes are then made
    // from a corrected page.
    ASSERT_TRUE(CheckGeneralPage(p, 6).ok);
    // An entry with std::nullopt carries text, the others a number. The order counts in the
    // comparison, and probabilities are written as typed, ".3" and not "0.3".
    ProfileWrites expected = {
        {"MainFrameRestorePos", 0, ""},
        {"MaximizePane", 2, ""},
        {"DrawUndoLevels", 20, ""},
        {"EditUndoLevels", 300, ""},
        {"DefaultChanceStates", std::nullopt, "Low,Nominal,High"},
        {"DefaultProbabilities", std::nullopt, ".3,.4,.3"},
        {"DefaultDecCtrlStates", std::nullopt, "Yes,No"},
    };
    EXPECT_EQ(GeneralProfileWrites(p), expected);

    GeneralPage two = page("Up", ".6", "Down", ".4", "", "");
    two.maximize_pane = 2;
    ASSERT_TRUE(CheckGeneralPage(two, 6).ok);
    ProfileWrites w = GeneralProfileWrites(two);
    EXPECT_EQ(w[1], (ProfileWrite{"MaximizePane", 0, ""}));
    // Two states give two items, with no trailing comma for the empty high row.
    EXPECT_EQ(w[4].text, "Up,Down");
    EXPECT_EQ(w[5].text, ".6,.4");
}

TEST(OptionsOutputs, Examples) {
    EXPECT_EQ(ScalingExample(3), "display 1000.0 as 1.0");
    EXPECT_EQ(ScalingExample(0), "display 1.0 as 1.0");
    EXPECT_EQ(DecimalsExample(2), "e.g., 123.46");
    EXPECT_EQ(DecimalsExample(0), "e.g., 123");
    // The expected texts fit a sample of 0.125: 12.5% with one place, and 12% or 0.12 once the
    // toggle has picked the places for that form.
    EXPECT_EQ(ProbabilityExample(ProbabilityPlacesAfterToggle(true), true), "e.g., 12%");
    EXPECT_EQ(ProbabilityExample(ProbabilityPlacesAfterToggle(false), false), "e.g., 0.12");
    EXPECT_EQ(ProbabilityExample(1, true), "e.g., 12.5%");
    EXPECT_EQ(ZeroExample(2), "display 0.0099 as 0");
    EXPECT_EQ(ZeroExample(1), "display 0.099 as 0");
}

TEST(OptionsLayout, DefaultsAndStore) {
    LayoutPage model;
    model.show_grid = true;
    model.same_size = true;
    model.grid_size = 5;
    model.tree_snap = true;
    model.tree_grid_size = 2;
    model.tab_size = 4;
    EXPECT_TRUE(LayoutDefaults(model).empty());  // the box is not checked
    model.save_defaults = true;
    // The influence flags are 1 for the grid plus 4 for same size; snap, which would add 2, is
    // off. In the tree flags only snap is on, hence 2.
    ProfileWrites expected = {{"InflVisFlags", 5, ""},
                              {"InflGridSize", 5, ""},
                              {"TreeVisFlags", 2, ""},
                              {"TreeGridSize", 2, ""},
                              {"TabSize", 4, ""}};
    EXPECT_EQ(LayoutDefaults(model), expected);

    LayoutPage ft = model;
    // A fault tree writes its flags and grid size under FT keys in place of the Infl ones; the
    // tree and tab entries stay. Grid 1 plus snap 2 gives 3.
    ft.target = LayoutPage::For::FaultTree;
    ft.snap = true;
    ProfileWrites ft_expected = {{"FTVisFlags", 3, ""},  // same size is not a fault-tree setting
                                 {"FTGridSize", 5, ""},
                                 {"TreeVisFlags", 2, ""},
                                 {"TreeGridSize", 2, ""},
                                 {"TabSize", 4, ""}};
    EXPECT_EQ(LayoutDefaults(ft), ft_expected);

    // Bits beyond the page's stay; the changed flag follows any difference.
    ModelLayout before{0x30 | 2, 5, 0x40 | 1, 2};
    bool changed = false;
    // The page's own bits are replaced, not merged: influence bit 2 and tree bit 1 are cleared
    // because the page has those boxes off, while 0x30 and 0x40 survive.
    ModelLayout after = StoreLayout(model, before, changed);
    EXPECT_EQ(after.influence_flags, 0x30 | 1 | 4);
    EXPECT_EQ(after.tree_flags, 0x40 | 2);
    EXPECT_TRUE(changed);
    // changed is still true from the first call, so this also proves that StoreLayout resets it
    // when nothing differs.
    ModelLayout again = StoreLayout(model, after, changed);
    EXPECT_EQ(again.influence_flags, after.influence_flags);
    EXPECT_FALSE(changed);

    LayoutPage bad = model;
    bad.tab_size = 17;
    EXPECT_EQ(CheckLayoutPage(bad).focus, 63273);
    bad.target = LayoutPage::For::FaultTree;  // the tab size is hidden for a fault tree
    EXPECT_TRUE(CheckLayoutPage(bad).ok);
    bad.grid_size = 0;
    EXPECT_EQ(CheckLayoutPage(bad).message, "Please enter an integer between 1 and 10.");
}

TEST(OptionsTreeAndLinks, Defaults) {
    struct Row {
        bool use, check;
        int expected;
    };
    // check_linked_events matters only when the default states are used: it then selects 1, and
    // without it the result is 2. Otherwise the result is 0 either way.
    for (auto r : {Row{false, false, 0}, Row{false, true, 0}, Row{true, true, 1}, Row{true, false, 2}}) {
        TreePage p;
        p.use_default_states = r.use;
        p.check_linked_events = r.check;
        EXPECT_EQ(TreeDependencyChecking(p), r.expected);
    }

    TreePage t;
    t.save_defaults = true;
    t.use_default_states = true;
    t.allow_already_active = true;
    // The penalty is stored as text in short exponent form, so the expected entry is "-1e+06".
    t.penalty = -1e6;
    t.grouping = 1;
    t.by_branch_utility = true;
    ProfileWrites expected = {{"AdvancedFlags", 4, ""},
                              {"TreeInitGrouping", 1, ""},
                              {"TreeDependencyChecking", 2, ""},
                              {"AllowEventAlreadyActive", 1, ""},
                              {"AlreadyActivePenalty", std::nullopt, "-1e+06"}};
    EXPECT_EQ(TreeDefaults(t), expected);
    t.has_model = false;  // a program's sheet: no model settings
    EXPECT_EQ(TreeDefaults(t).size(), 3u);
    EXPECT_EQ(TreeDefaults(t)[0].key, "TreeDependencyChecking");

    LinksPage l;
    l.save_defaults = true;
    l.time_out_seconds = 30;
    l.read_only = true;
    ProfileWrites links = {{"DDETimeOut", 30, ""},        {"ResetXLValues", 1, ""},
                           {"DisableXLScreenUpdating", 0, ""}, {"OpenXLWBReadOnly", 1, ""},
                           {"IgnoreUnsuppDataTypes", 0, ""},   {"AppendTableName", 0, ""}};
    EXPECT_EQ(LinksDefaults(l), links);
    // Without the database row AppendTableName is not written. It is the last entry, so pop_back
    // gives the new expectation.
    l.database_row = false;
    links.pop_back();
    EXPECT_EQ(LinksDefaults(l), links);

    // The first argument is the new value and the second the old one; equal values write nothing.
    EXPECT_TRUE(WorkspaceProfileWrites(1, 1).empty());
    EXPECT_EQ(WorkspaceProfileWrites(1, 0), (ProfileWrites{{"FTOnNew", 1, ""}}));
    EXPECT_TRUE(RunFolderWrites("", "").empty());
    // Clearing a folder that was set must write an empty text, or the old path would stay in the
    // profile.
    EXPECT_EQ(RunFolderWrites("", "/old"), (ProfileWrites{{"PathParallelEndptRecdr", std::nullopt, ""}}));
    EXPECT_EQ(RunFolderWrites("/new", ""), (ProfileWrites{{"PathParallelEndptRecdr", std::nullopt, "/new"}}));
}

// A profile file of the test's own for the duration of a test.
class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time from sharing one file.
        path_ = (std::filesystem::temp_directory_path() /
                 ("jov_options_" + std::to_string(::getpid()) + ".ini"))
                    .string();
        std::filesystem::remove(path_);
        // Copied into a string before setenv, which may invalidate the pointer from getenv.
        if (const char* old = std::getenv(kProfileEnvironmentVariable)) saved_ = old;
        setenv(kProfileEnvironmentVariable, path_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_.empty())
            unsetenv(kProfileEnvironmentVariable);
        else
            setenv(kProfileEnvironmentVariable, saved_.c_str(), 1);
        std::filesystem::remove(path_);
    }
    std::string path_;
    std::string saved_;
};

TEST_F(ProfileFile, WritesReachTheProfile) {
    ProfileWrites w = {{"DrawUndoLevels", 20, ""}, {"DefaultChanceStates", std::nullopt, "Low,High"}};
    EXPECT_EQ(ApplyProfileWrites(w), 0);
    // The fallback 0 differs from the written 20, so a lost write would show.
    EXPECT_EQ(profile_get_int("DrawUndoLevels", 0), 20);
    EXPECT_EQ(profile_get_string("DefaultChanceStates", ""), "Low,High");
    EXPECT_NE(ApplyProfileWrites({{"bad=key", 1, ""}}), 0);
}

TEST_F(ProfileFile, RecentFilesKeepSixteenNewestFirst) {
    fw::RecentFileList list;
    EXPECT_EQ(list.capacity(), 16u);
    // Twenty paths go into sixteen places, so 1 to 4 drop out and 5 is the oldest left.
    for (int i = 1; i <= 20; ++i) list.Add("/w/" + std::to_string(i) + ".jvw");
    ASSERT_EQ(list.entries().size(), 16u);
    EXPECT_EQ(list.entries().front(), "/w/20.jvw");
    EXPECT_EQ(list.entries().back(), "/w/5.jvw");

    list.Add("/w/10.jvw");  // reopened: moves up, not repeated
    EXPECT_EQ(list.entries().size(), 16u);
    EXPECT_EQ(list.entries()[0], "/w/10.jvw");
    EXPECT_EQ(list.entries()[1], "/w/20.jvw");
    EXPECT_EQ(std::count(list.entries().begin(), list.entries().end(), "/w/10.jvw"), 1);
    // An empty path is ignored and the newest entry keeps its place.
    list.Add("");
    EXPECT_EQ(list.entries()[0], "/w/10.jvw");
    // The index counts from zero: the list starts 10, 20, 19, so 20 goes and 19 moves up.
    list.Remove(1);
    EXPECT_EQ(list.entries()[1], "/w/19.jvw");
    // An index past the end removes nothing; the 15 comes from the removal before.
    list.Remove(99);
    EXPECT_EQ(list.entries().size(), 15u);

    // The list stores through a callback, under keys numbered from File1 for the newest entry.
    list.Save([](const std::string& k, const std::string& v) { profile_put_string(k, v); });
    EXPECT_EQ(profile_get_string("File1", "?"), "/w/10.jvw");
    EXPECT_EQ(profile_get_string("File16", "?"), "");  // the free slot is cleared
    fw::RecentFileList back;
    // The empty text of the cleared slot must not come back as an entry, or the lists would differ
    // in length.
    back.Load([](const std::string& k) { return profile_get_string(k, ""); });
    EXPECT_EQ(back.entries(), list.entries());
}

}  // namespace
}  // namespace jov
