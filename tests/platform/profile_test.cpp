/*
 * Checks where the profile file is looked for, how its values are read and how they are written
 * back. The fixture points the environment at a file in a temporary folder, so the user's own
 * profile is left alone. Tests either lay down the file text and read it through the profile
 * functions, or store values and compare the file's whole text. The last two tests cover
 * read_profile_settings, first without a file and then with one that sets each of its keys.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "platform/files.h"
#include "tests/platform/temp_folder.h"

namespace jov {
namespace {

using testing::TempFolder;

// Saves the variables that choose the profile file and restores them afterwards.
class ProfileTest : public ::testing::Test {
protected:
    // An unset variable is saved as nullopt, which keeps it apart from one set to an empty text.
    // The profile path then names a file in a config folder that does not exist yet.
    ProfileTest() {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        profile_file_ = folder_.file("config/Jov.ini");
        ::setenv(kProfileEnvironmentVariable, profile_file_.c_str(), 1);
    }
    // Runs before the members are destroyed, so the environment is back in place by the time
    // folder_ removes the files. A variable that was unset has to be unset again; setting it to ""
    // would be a different state.
    ~ProfileTest() override {
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i]) {
                ::setenv(kVariables[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(kVariables[i]);
            }
        }
    }

    // The folder must be made before the file can be written into it. A failed ASSERT here leaves
    // only this helper, and the calling test goes on.
    void write_profile(const std::string& text) {
        ASSERT_EQ(make_directories(folder_.file("config")), 0);
        ASSERT_EQ(write_file_atomic(profile_file_, text), 0);
    }
    // EXPECT is used because ASSERT needs a function that returns void; after a failed read the
    // test goes on with whatever text holds.
    std::string profile_text() {
        std::string text;
        EXPECT_EQ(read_whole_file(profile_file_, text), 0);
        return text;
    }

    // The order ties the two lists together: saved_[i] holds the value of kVariables[i]. A
    // variable that a test changes must be listed here or it stays changed for later tests.
    static constexpr const char* kVariables[] = {"JOV_PROFILE", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::optional<std::string>> saved_;
    TempFolder folder_;
    std::string profile_file_;
};

// JOV_PROFILE wins and names the file itself. Next comes XDG_CONFIG_HOME if it is absolute, then
// .config under HOME; these two name folders, so the rest of the path is added.
TEST_F(ProfileTest, PathChosenByEnvironment) {
    EXPECT_EQ(profile_path(), profile_file_);

    ::unsetenv("JOV_PROFILE");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(profile_path(), "/cfg/Quorvane/Jov.ini");

    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
    EXPECT_EQ(profile_path(), "/home/someone/.config/Quorvane/Jov.ini");

    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(profile_path(), "/home/someone/.config/Quorvane/Jov.ini");
}

// The fixture sets only the path and writes no file, so both reads return the fallback they were
// given.
TEST_F(ProfileTest, MissingFileGivesDefaults) {
    EXPECT_EQ(profile_get_int("TabSize", 3), 3);
    EXPECT_EQ(profile_get_string("PathParallelEndptRecdr", "none"), "none");
}

// Section and key names match in any case: "[jov]" is read as the section and "TIPS" finds
// "tips=1". Tips=9 under [Other] and Only=1 under [Third] must not be seen.
TEST_F(ProfileTest, ReadsValuesOfJovSectionOnly) {
    write_profile(
        "; settings\r\n"
        "[Other]\r\n"
        "Tips=9\r\n"
        "[jov]\r\n"
        "  LineWidth = 50\r\n"
        "tips=1\r\n"
        "Negative=-7\r\n"
        "Word=4294967295\r\n"
        "Plus=+5\r\n"
        "PlusMinus=+-5\r\n"
        "Trailing=12abc\r\n"
        "Empty=\r\n"
        "TooBig=4294967296\r\n"
        "TooSmall=-2147483649\r\n"
        "States = Yes, No \r\n"
        "# Commented=1\r\n"
        "[Third]\r\n"
        "Only=1\r\n");
    // The accepted numbers run from -2147483648 to 4294967295. Those above INT_MAX wrap to 32
    // bits, so 4294967295 reads as -1, while 4294967296 and -2147483649 lie one past the ends and
    // give the fallback. Text after the digits or a second sign also gives the fallback.
    struct IntCase {
        const char* key;
        int expected;
    } const ints[] = {
        {"LineWidth", 50}, {"Tips", 1},       {"TIPS", 1},       {"Negative", -7}, {"Word", -1},
        {"Plus", 5},       {"PlusMinus", 99}, {"Trailing", 99},  {"Empty", 99},    {"TooBig", 99},
        {"TooSmall", 99},  {"Only", 99},      {"Commented", 99}, {"Missing", 99},
    };
    // No value in the file is 99, so a 99 can only be the fallback.
    for (const IntCase& c : ints) {
        EXPECT_EQ(profile_get_int(c.key, 99), c.expected) << c.key;
    }
    // Blanks around the value are trimmed, while the one after the comma stays.
    EXPECT_EQ(profile_get_string("States", "-"), "Yes, No");
    // A key with nothing after "=" counts as present for texts and returns "", although the
    // integer read of the same key gives the fallback.
    EXPECT_EQ(profile_get_string("Empty", "-"), "");
    EXPECT_EQ(profile_get_string("Only", "-"), "-");
}

// Neither the file nor its config folder exists here, so the first put has to make both. The
// second adds its line to the same section instead of starting another [Jov].
TEST_F(ProfileTest, PutCreatesFileAndFolder) {
    ASSERT_EQ(profile_put_int("MaxEndptDisplay", 250000), 0);
    ASSERT_EQ(profile_put_string("PathParallelEndptRecdr", "/shared/rec dir"), 0);
    EXPECT_EQ(profile_get_int("MaxEndptDisplay", 0), 250000);
    EXPECT_EQ(profile_get_string("PathParallelEndptRecdr", ""), "/shared/rec dir");
    EXPECT_EQ(profile_text(),
              "[Jov]\nMaxEndptDisplay=250000\nPathParallelEndptRecdr=/shared/rec dir\n");
}

// The rows cover, in order: a key replaced only in [Jov] and taking the caller's spelling; a new
// key placed after the last entry, ahead of the blank line; a missing section added after the
// unfinished last line is closed; and a repeated key reduced to one line.
TEST_F(ProfileTest, PutReplacesInPlaceAndKeepsEverythingElse) {
    struct Case {
        const char* before;
        const char* key;
        const char* value;
        const char* after;
    } const cases[] = {
        {"[Other]\nB=1\n[Jov]\nB=2\n\n[Third]\nC=3\n", "b", "5",
         "[Other]\nB=1\n[Jov]\nb=5\n\n[Third]\nC=3\n"},
        {"[Other]\nB=1\n[Jov]\nB=2\n\n[Third]\nC=3\n", "D", "x",
         "[Other]\nB=1\n[Jov]\nB=2\nD=x\n\n[Third]\nC=3\n"},
        {"; note\n[Other]\nA=1", "K", "1", "; note\n[Other]\nA=1\n\n[Jov]\nK=1\n"},
        {"[Jov]\nK=1\nK=2\n", "K", "3", "[Jov]\nK=3\n"},
    };
    for (const Case& c : cases) {
        write_profile(c.before);
        ASSERT_EQ(profile_put_string(c.key, c.value), 0) << c.before;
        EXPECT_EQ(profile_text(), c.after) << c.before;
    }
}

// Each pair would be lost or changed on reading: ";A" would be a comment, "A=B" would split at its
// first "=", a line break would end the value and " padded" would lose its blank. The explicit
// length 5 keeps the zero byte, where a plain literal would stop at "nul".
TEST_F(ProfileTest, PutRefusesWhatCannotBeReadBack) {
    write_profile("[Jov]\nA=1\n");
    struct Case {
        const char* key;
        std::string value;
    } const cases[] = {
        {"", "1"},     {"[Jov]", "1"},   {"A=B", "1"},
        {";A", "1"},   {" A", "1"},      {"A", "two\nlines"},
        {"A", "cr\r"}, {"A", " padded"}, {"A", std::string("nul\0x", 5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(profile_put_string(c.key, c.value), EINVAL) << c.key << "=" << c.value;
    }
    // A refused put must leave the file as it was.
    EXPECT_EQ(profile_text(), "[Jov]\nA=1\n");
}

// The fallback 7 is not among the stored values, so a failed read cannot pass for a round trip.
TEST_F(ProfileTest, IntegersRoundTripAtTheLimits) {
    for (int value : {0, -1, INT_MIN, INT_MAX, 100000}) {
        ASSERT_EQ(profile_put_int("Value", value), 0);
        EXPECT_EQ(profile_get_int("Value", 7), value);
    }
}

TEST_F(ProfileTest, EngineHostDefaultsWithoutProfile) {
    const ProfileSettings values = read_profile_settings();
    EXPECT_EQ(values.infl_type_defaults, 0);
    EXPECT_EQ(values.excel_lookup, 1);
    EXPECT_EQ(values.ignore_case, 1);
    EXPECT_EQ(values.path_parallel_endpt_recdr, "");
    EXPECT_EQ(values.line_width, 6);
    EXPECT_EQ(values.fix_excel_macro_names, 1);
    EXPECT_EQ(values.tips, 0);
    EXPECT_EQ(values.ft_on_new, 0);
    EXPECT_EQ(values.default_dec_ctrl_states, "");
    EXPECT_EQ(values.default_chance_states, "");
    EXPECT_EQ(values.default_probabilities, "");
    EXPECT_EQ(values.draw_undo_levels, 30);
    EXPECT_EQ(values.edit_undo_levels, 100);
    EXPECT_EQ(values.allow_event_already_active, 0);
    EXPECT_EQ(values.ignore_unsupp_data_types, 0);
    EXPECT_EQ(values.already_active_penalty, "");
    EXPECT_EQ(values.library_path, "");
    EXPECT_EQ(values.tree_dependency_checking, 0);
}

// Each value differs from its default in the test above, so a key that is not read shows up as a
// mismatch. DrawUndoLevels=0 also proves that a stored zero is not taken for a missing key, and
// the penalty stays text.
TEST_F(ProfileTest, EngineHostReadsEveryKey) {
    write_profile(
        "[Jov]\n"
        "InflTypeDefaults=3\n"
        "ExcelLookup=0\n"
        "IgnoreCase=0\n"
        "PathParallelEndptRecdr=/srv/rec\n"
        "LineWidth=50\n"
        "FixExcelMacroNames=0\n"
        "Tips=1\n"
        "FTOnNew=2\n"
        "DefaultDecCtrlStates=Go,Stop\n"
        "DefaultChanceStates=Low,Mid,High\n"
        "DefaultProbabilities=.2,.5,.3\n"
        "DrawUndoLevels=0\n"
        "EditUndoLevels=7\n"
        "AllowEventAlreadyActive=1\n"
        "IgnoreUnsuppDataTypes=1\n"
        "AlreadyActivePenalty=-2500.5\n"
        "LibraryPath=/opt/a:/opt/b\n"
        "TreeDependencyChecking=2\n");
    const ProfileSettings values = read_profile_settings();
    EXPECT_EQ(values.infl_type_defaults, 3);
    EXPECT_EQ(values.excel_lookup, 0);
    EXPECT_EQ(values.ignore_case, 0);
    EXPECT_EQ(values.path_parallel_endpt_recdr, "/srv/rec");
    EXPECT_EQ(values.line_width, 50);
    EXPECT_EQ(values.fix_excel_macro_names, 0);
    EXPECT_EQ(values.tips, 1);
    EXPECT_EQ(values.ft_on_new, 2);
    EXPECT_EQ(values.default_dec_ctrl_states, "Go,Stop");
    EXPECT_EQ(values.default_chance_states, "Low,Mid,High");
    EXPECT_EQ(values.default_probabilities, ".2,.5,.3");
    EXPECT_EQ(values.draw_undo_levels, 0);
    EXPECT_EQ(values.edit_undo_levels, 7);
    EXPECT_EQ(values.allow_event_already_active, 1);
    EXPECT_EQ(values.ignore_unsupp_data_types, 1);
    EXPECT_EQ(values.already_active_penalty, "-2500.5");
    EXPECT_EQ(values.library_path, "/opt/a:/opt/b");
    EXPECT_EQ(values.tree_dependency_checking, 2);
}

}  // namespace
}  // namespace jov
