#include "engine/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "engine/builtins.h"
#include "engine/distribution_library.h"
#include "engine/evaluate.h"
#include "engine/named_distributions.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/driver.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/sequence.h"
#include "lang/settings.h"
#include "platform/profile.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// Converts calendar numbers to the offsets std::tm uses: years count from 1900 and months from 0,
// so 2021 and January are stored as 121 and 0. No mktime call follows, so the weekday, the day of
// the year and the daylight-saving flag stay zero.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Start-up with its boxes and the session-log pane captured; the hooks that start-up installs
// are put back afterwards so that other tests see the process as they left it.
class EngineHostTest : public ::testing::Test {
protected:
    // The old Mac mode is read before it is set to 0; the other globals are copied before a test
    // body runs, so TearDown can put back what was there.
    void SetUp() override {
        saved_mac_ = engine_host.mac_compatibility_mode;
        engine_host.mac_compatibility_mode = 0;
        // Nothing is shown: the text is kept in order of arrival, and 1 is returned as the answer
        // to the box.
        host_.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return 1;
        };
        // Bold text is wrapped in <b> marks so that a plain string comparison can also check
        // formatting. A null format counts as not bold.
        host_.log_pane = [this](std::string_view text, const LogCharFormat* format, int) {
            if (format && format->bold) log += "<b>";
            log.append(text);
            if (format && format->bold) log += "</b>";
        };
        // The lambda reads the member when it is called, so a path that a test assigns after SetUp
        // is still the one start-up gets.
        host_.distribution_library = [this] { return distribution_library_path; };
        saved_excel_lookup_ = builtin_globals.excel_lookup;
        saved_case_ = expression_globals.strings_case_sensitive;
        saved_settings_ = engine_host.engine_host_settings;
        saved_profile_ = engine_host.profile_settings;
        saved_lang_ = lang_settings;
        // Cleared so that extensions and folders found after start-up can't be left over from
        // earlier work in this process.
        std::memset(engine_host.file_kind_paths, 0, sizeof engine_host.file_kind_paths);
    }

    // Shut-down comes first, while the host is still in place, and the saved values are written
    // last so that they have the final word. It also runs after tests that never started the
    // engine or whose start-up failed.
    void TearDown() override {
        shutdown_engine_host();
        builtin_globals.excel_lookup = saved_excel_lookup_;
        expression_globals.strings_case_sensitive = saved_case_;
        engine_host.engine_host_settings = saved_settings_;
        engine_host.profile_settings = saved_profile_;
        lang_settings = saved_lang_;
        engine_host.mac_compatibility_mode = saved_mac_;
    }

    std::vector<std::string> boxes;
    std::string log;
    testing::TempFolder folder_;
    std::string distribution_library_path;  // the library start-up is to load, as the host names it

private:
    // These members are constructed in this order before SetUp and destroyed in reverse after
    // TearDown. host_ is declared last and so goes first, when shut-down has already finished.
    fixture::BatchSession batch_{{.batch = 0, .plain_log = 0}};
    fixture::ErrorHooksCleared hooks_{{ErrorHook::CleanUpRun, ErrorHook::ClearSymbolFlags,
                                       ErrorHook::ResetRunContext, ErrorHook::ResetLibraries,
                                       ErrorHook::ShutdownEngineHost}};
    fixture::CompilerServicesSaved services_;
    fixture::EvaluatorSaved evaluator_;
    int saved_mac_ = 0;
    int saved_excel_lookup_ = 0;
    int saved_case_ = 0;
    EngineHostSettings saved_settings_;
    ProfileSettings saved_profile_;
    LangSettings saved_lang_;
    fixture::TestHost host_;
};

// Both failures must give two boxes in order, the specific reason and then the general one, and
// leave neither a loaded library nor a running engine. The second case also shows that start-up
// can be tried again after a failure.
TEST_F(EngineHostTest, StartUpFailsWithTheLibraryMessageWhenTheLibraryIsMissingOrForeign) {
    struct Case {
        std::string path;
        std::string message;
    };
    const std::string missing = "/nonexistent/folder/libnadis.so";
    const std::string other = JOV_OTHER_NADIS_PATH;
    const Case cases[] = {
        {missing, "Fatal error: unable to load \"" + missing + "\""},
        {other, "Fatal error: incompatible library version. Make sure \"" + other +
                    "\" and the application executable are from the same installation."},
    };
    for (const Case& c : cases) {
        // The comparison below takes the whole list, so boxes from the previous case must be gone.
        boxes.clear();
        distribution_library_path = c.path;
        EXPECT_FALSE(initialize_engine_host()) << c.path;
        EXPECT_EQ(boxes, (std::vector<std::string>{c.message, "Unable to initialize."})) << c.path;
        EXPECT_FALSE(named_distribution_library_loaded()) << c.path;
        EXPECT_FALSE(engine_host.engine_host_running) << c.path;
    }
}

// A successful start-up installs the engine's parts once per process for good, so it runs in a
// fresh process of its own; the child reports each broken expectation as a bit of its exit code.
TEST_F(EngineHostTest, StartUpFillsTheGlobalsAndShutDownFreesTheLibrary) {
    // In this style the child runs the test binary anew for this one test instead of going on from
    // a fork, so SetUp has run there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    distribution_library_path = JOV_NADIS_PATH;
    // The bits add up, so one exit code can name several failures: 20 would mean 4 and 16, the
    // file kinds and the distribution parser.
    auto child = [this] {
        int broken = 0;
        if (!initialize_engine_host() || !boxes.empty() || !engine_host.engine_host_running)
            broken |= 1;
        if (!named_distribution_library_loaded()) broken |= 2;
        const char* const extensions[kFileKindCount] = {
            ".wk1", ".jov", ".txt", ".jov", ".dst", ".csv", ".dll", ".inf", ".cyc", ".cut", ".xls"};
        // The list is matched by index, so its order must follow the numbering of the file kinds.
        // Folders must still be empty after start-up.
        for (int k = 0; k < kFileKindCount; ++k)
            if (std::strcmp(engine_host.file_kind_paths[k].extension, extensions[k]) != 0 ||
                engine_host.file_kind_paths[k].folder[0] != '\0')
                broken |= 4;
        if (evaluator_services.evaluate_named_distribution != &evaluate_named_distribution ||
            &compiler_engine() != &engine_for_compiler() || !compiler_engine().folds_builtins() ||
            !engine_for_compiler().parts.evaluator)
            broken |= 8;
        // The setter hands back the parser it replaces, which is how the installed one is read
        // here. The call also leaves no parser installed for the rest of the child.
        if (set_named_distribution_parser(nullptr) != &compile_named_distribution) broken |= 16;
        shutdown_engine_host();
        if (engine_host.engine_host_running || named_distribution_library_loaded()) broken |= 32;
        shutdown_engine_host();  // a second shut-down finds nothing to do
        // std::exit ends the child inside the lambda, so TearDown doesn't run there; hence the
        // explicit shut-downs above.
        std::exit(broken);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(EngineHostTest, TheLogGetsTheBannerAndTheStartUpLineUnlessPlain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    distribution_library_path = JOV_NADIS_PATH;
    auto child = [this] {
        // The plain start-up runs first and must log one line end and nothing else. The log is
        // then emptied so that the banner of the second start-up begins at position 0.
        log_state.plain_log_mode = 1;
        int broken = 0;
        if (!initialize_engine_host() || log != "\r\n") broken |= 1;
        shutdown_engine_host();
        log.clear();
        log_state.plain_log_mode = 0;
        if (!initialize_engine_host()) broken |= 2;
        const std::string banner =
            std::string("<b>JOV</b> - Jov\r\n\r\n") + kReleaseText + "\r\nBuilt ";
        if (log.compare(0, banner.size(), banner) != 0) broken |= 4;
        const std::size_t end = log.find(" (64-bit)\r\n\r\n");
        if (end == std::string::npos) broken |= 8;
        // Then the start-up line: "\r\nMM/DD/YY    HH:MM:SS\r\n\r\n".
        const std::string tail = end == std::string::npos ? "" : log.substr(end + 11);
        // A start-up line has 26 characters: 2 for the leading line end, 8 for the date, 4 blanks,
        // 8 for the time and 4 for the closing line ends. That puts the first slash at 4, the
        // blanks at 10 and the first colon at 16.
        if (tail.size() != 26 || tail.compare(0, 2, "\r\n") != 0 || tail[4] != '/' ||
            tail.compare(10, 4, "    ") != 0 || tail[16] != ':')
            broken |= 16;
        if (log.find("Mac compatibility") != std::string::npos) broken |= 32;
        std::exit(broken);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// The mode is set by hand and the banner printed without a start-up. With false the same call must
// write nothing at all.
TEST_F(EngineHostTest, TheBannerNamesMacCompatibilityMode) {
    engine_host.mac_compatibility_mode = 1;
    print_session_banner(true);
    EXPECT_NE(log.find(" (64-bit) (Mac compatibility mode)\r\n\r\n"), std::string::npos) << log;
    log.clear();
    print_session_banner(false);
    EXPECT_EQ(log, "");
}

// Single digits are padded to two and the year is cut to its last two. With true, as in a plain
// log, only a line end remains.
TEST_F(EngineHostTest, TheStartUpLineCarriesDateAndTime) {
    const std::tm t = at(2021, 1, 5, 9, 7, 3);
    EXPECT_EQ(start_up_line(t, false), "\r\n01/05/21    09:07:03\r\n\r\n");
    EXPECT_EQ(start_up_line(t, true), "\r\n");
}

// Only the last extension is replaced, so "oil.tar.da" keeps ".tar", and the dot in the folder
// "v1.2" isn't taken for one. An empty path becomes "unsaved".
TEST_F(EngineHostTest, RecoveryCopiesAreNamedAfterTheWorkspace) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/home/u/plans/oil.da", "/home/u/plans/oil RECOVERED 2021-01-05 0907.DA"},
        {"", "unsaved RECOVERED 2021-01-05 0907.DA"},
        {"/home/u/v1.2/oil", "/home/u/v1.2/oil RECOVERED 2021-01-05 0907.DA"},
        {"/home/u/oil.tar.da", "/home/u/oil.tar RECOVERED 2021-01-05 0907.DA"},
    };
    // The 59 seconds show that the time is cut and not rounded: the name says 0907, not 0908.
    const std::tm t = at(2021, 1, 5, 9, 7, 59);
    for (const Case& c : cases) EXPECT_EQ(recovery_copy_name(c.path, t), c.name) << c.path;
}

// The profile stores "ignore case" while the engine stores "case sensitive", so the value is
// inverted on the way. The third case sets lookup to 1 with ignore-case 0, which separates the two
// settings after two cases where they were equal.
TEST_F(EngineHostTest, LookupAndCaseSettingsReachTheirWorkingCopies) {
    struct Case {
        int excel_lookup;
        int ignore_case;
        int want_case_sensitive;
    };
    const Case cases[] = {{1, 1, 0}, {0, 0, 1}, {1, 0, 1}};
    for (const Case& c : cases) {
        ProfileSettings p;
        p.excel_lookup = c.excel_lookup;
        p.ignore_case = c.ignore_case;
        apply_profile_defaults(p);
        EXPECT_EQ(builtin_globals.excel_lookup, c.excel_lookup);
        EXPECT_EQ(engine_host.engine_host_settings.excel_lookup_setting, c.excel_lookup);
        EXPECT_EQ(expression_globals.strings_case_sensitive, c.want_case_sensitive);
        EXPECT_EQ(engine_host.engine_host_settings.case_sensitive_setting, c.want_case_sensitive);
    }
}

// Start-up reads the profile once: the compiler's settings and the engine's come from that
// read, and a later change of the profile is seen only when it is read again.
TEST_F(EngineHostTest, StartUpReadsTheProfileOnceIntoTheSettings) {
    // The profile file named for this test; the variable is put back afterwards.
    struct ProfileVariable {
        std::string path;
        std::string saved;
        bool had = false;
        // The old text is copied before setenv, which may invalidate the pointer getenv returned.
        // had tells an unset variable from one set to an empty string, so that the destructor
        // restores the right state.
        explicit ProfileVariable(std::string p) : path(std::move(p)) {
            const char* old = std::getenv(kProfileEnvironmentVariable);
            had = old != nullptr;
            if (old) saved = old;
            setenv(kProfileEnvironmentVariable, path.c_str(), 1);
        }
        ~ProfileVariable() {
            if (had)
                setenv(kProfileEnvironmentVariable, saved.c_str(), 1);
            else
                unsetenv(kProfileEnvironmentVariable);
            std::remove(path.c_str());
        }
    } profile(folder_.file("Jov.ini"));
    const std::string& path = profile.path;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary)
        << "[Jov]\nExcelLookup=0\nIgnoreCase=0\nAllowEventAlreadyActive=1\n"
           "AlreadyActivePenalty=-75\nLibraryPath=/opt/jov-libs\n";
    ASSERT_TRUE(read_profile_defaults());
    // Opening the file again truncates it, so three of the keys are now absent and not just
    // changed.
    std::ofstream(path, std::ios::binary) << "[Jov]\nExcelLookup=1\nAlreadyActivePenalty=-5\n";

    EXPECT_EQ(engine_host.profile_settings.excel_lookup, 0);
    EXPECT_EQ(engine_host.engine_host_settings.excel_lookup_setting, 0);
    EXPECT_EQ(builtin_globals.excel_lookup, 0);
    EXPECT_EQ(expression_globals.strings_case_sensitive, 1);
    EXPECT_EQ(lang_settings.allow_event_already_active, 1);
    EXPECT_EQ(lang_settings.already_active_penalty, -75.0);
    EXPECT_EQ(lang_settings.library_path, "/opt/jov-libs");
    // ReadProfile runs after the file was rewritten, yet still gives 1 and -75: it takes the
    // values of the earlier read.
    RunOptions options;
    options.ReadProfile();
    EXPECT_EQ(options.AllowEventAlreadyActive, 1);
    EXPECT_EQ(options.AlreadyActivePenalty, -75.0);

    // The second read takes the new values, and keys no longer in the file go back to their
    // defaults, 0 and an empty path, instead of keeping 1 and "/opt/jov-libs".
    ASSERT_TRUE(read_profile_defaults());
    EXPECT_EQ(engine_host.engine_host_settings.excel_lookup_setting, 1);
    EXPECT_EQ(lang_settings.allow_event_already_active, 0);
    EXPECT_EQ(lang_settings.already_active_penalty, -5.0);
    EXPECT_EQ(lang_settings.library_path, "");
}

}  // namespace
}  // namespace jov
