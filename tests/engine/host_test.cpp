#include "engine/host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "engine/builtins.h"
#include "engine/distribution_library.h"
#include "engine/evaluate.h"
#include "engine/named_distributions.h"
#include "lang/code.h"
#include "lang/driver.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/run_context.h"
#include "lang/sequence.h"
#include "platform/profile.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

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
    void SetUp() override {
        saved_mac_ = mac_compatibility_mode;
        mac_compatibility_mode = 0;
        host_.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return 1;
        };
        host_.log_pane = [this](std::string_view text, const LogCharFormat* format, int) {
            if (format && format->bold) log += "<b>";
            log.append(text);
            if (format && format->bold) log += "</b>";
        };
        host_.distribution_library = [this] { return distribution_library_path; };
        saved_excel_lookup_ = excel_lookup;
        saved_case_ = strings_case_sensitive;
        std::memset(file_kind_paths, 0, sizeof file_kind_paths);
    }

    void TearDown() override {
        shutdown_engine_host();
        excel_lookup = saved_excel_lookup_;
        strings_case_sensitive = saved_case_;
        mac_compatibility_mode = saved_mac_;
    }

    std::vector<std::string> boxes;
    std::string log;
    std::string distribution_library_path;  // the library start-up is to load, as the host names it

private:
    fixture::BatchSession batch_{{.batch = 0, .plain_log = 0}};
    fixture::ErrorHooksCleared hooks_{{ErrorHook::CleanUpRun, ErrorHook::ClearSymbolFlags,
                                       ErrorHook::ResetRunContext, ErrorHook::ResetLibraries,
                                       ErrorHook::ShutdownEngineHost}};
    fixture::CompilerServicesSaved services_;
    fixture::EvaluatorSaved evaluator_;
    int saved_mac_ = 0;
    int saved_excel_lookup_ = 0;
    int saved_case_ = 0;
    fixture::TestHost host_;
};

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
        boxes.clear();
        distribution_library_path = c.path;
        EXPECT_FALSE(initialize_engine_host()) << c.path;
        EXPECT_EQ(boxes, (std::vector<std::string>{c.message, "Unable to initialize."})) << c.path;
        EXPECT_FALSE(named_distribution_library_loaded()) << c.path;
        EXPECT_FALSE(engine_host_running) << c.path;
    }
}

// A successful start-up installs the engine's parts once per process for good, so it runs in a
// fresh process of its own; the child reports each broken expectation as a bit of its exit code.
TEST_F(EngineHostTest, StartUpFillsTheGlobalsAndShutDownFreesTheLibrary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    distribution_library_path = JOV_NADIS_PATH;
    auto child = [this] {
        int broken = 0;
        if (!initialize_engine_host() || !boxes.empty() || !engine_host_running) broken |= 1;
        if (!named_distribution_library_loaded()) broken |= 2;
        const char* const extensions[kFileKindCount] = {
            ".wk1", ".jov", ".txt", ".jov", ".dst", ".csv", ".dll", ".inf", ".cyc", ".cut", ".xls"};
        for (int k = 0; k < kFileKindCount; ++k)
            if (std::strcmp(file_kind_paths[k].extension, extensions[k]) != 0 ||
                file_kind_paths[k].folder[0] != '\0')
                broken |= 4;
        if (evaluator_services.evaluate_named_distribution != &evaluate_named_distribution ||
            fold_builtin_hook.fold == nullptr || expression_services.evaluate_value == nullptr)
            broken |= 8;
        if (set_named_distribution_parser(nullptr) != &compile_named_distribution) broken |= 16;
        shutdown_engine_host();
        if (engine_host_running || named_distribution_library_loaded()) broken |= 32;
        shutdown_engine_host();  // a second shut-down finds nothing to do
        std::exit(broken);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(EngineHostTest, TheLogGetsTheBannerAndTheStartUpLineUnlessPlain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    distribution_library_path = JOV_NADIS_PATH;
    auto child = [this] {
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
        if (tail.size() != 26 || tail.compare(0, 2, "\r\n") != 0 || tail[4] != '/' ||
            tail.compare(10, 4, "    ") != 0 || tail[16] != ':')
            broken |= 16;
        if (log.find("Mac compatibility") != std::string::npos) broken |= 32;
        std::exit(broken);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(EngineHostTest, TheBannerNamesMacCompatibilityMode) {
    mac_compatibility_mode = 1;
    print_session_banner(true);
    EXPECT_NE(log.find(" (64-bit) (Mac compatibility mode)\r\n\r\n"), std::string::npos) << log;
    log.clear();
    print_session_banner(false);
    EXPECT_EQ(log, "");
}

TEST_F(EngineHostTest, TheStartUpLineCarriesDateAndTime) {
    const std::tm t = at(2021, 1, 5, 9, 7, 3);
    EXPECT_EQ(start_up_line(t, false), "\r\n01/05/21    09:07:03\r\n\r\n");
    EXPECT_EQ(start_up_line(t, true), "\r\n");
}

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
    const std::tm t = at(2021, 1, 5, 9, 7, 59);
    for (const Case& c : cases) EXPECT_EQ(recovery_copy_name(c.path, t), c.name) << c.path;
}

TEST_F(EngineHostTest, ProfileValuesAreClampedAndListsChecked) {
    struct Case {
        const char* what;
        EngineHostProfile profile;
        double line_width;
        int ft_on_new;
        int chance_count;
        std::string chance_states;  // "" unset
        std::string probabilities;
        std::string decision_states;  // "" unset
    };
    const std::string three_probabilities(".3\0.4\0.3\0", 9);
    const std::string two_probabilities(".5\0.5\0", 6);
    auto profile = [](auto change) {
        EngineHostProfile p;
        change(p);
        return p;
    };
    const Case cases[] = {
        {"defaults", EngineHostProfile{}, 0.06, 0, 3, "", three_probabilities, ""},
        {"line width 0", profile([](EngineHostProfile& p) { p.line_width = 0; }), 0.01, 0, 3, "",
         three_probabilities, ""},
        {"line width 50", profile([](EngineHostProfile& p) { p.line_width = 50; }), 0.2, 0, 3, "",
         three_probabilities, ""},
        {"FTOnNew 2", profile([](EngineHostProfile& p) { p.ft_on_new = 2; }), 0.06, 1, 3, "",
         three_probabilities, ""},
        {"three chance names",
         profile([](EngineHostProfile& p) { p.default_chance_states = "lo,mid,hi"; }), 0.06, 0, 3,
         "lo\r\nmid\r\nhi", three_probabilities, ""},
        {"two names, three probabilities", profile([](EngineHostProfile& p) {
             p.default_chance_states = "yes,no";
             p.default_probabilities = ".2,.3,.5";
         }),
         0.06, 0, 2, "yes\r\nno", two_probabilities, ""},
        {"two names, two probabilities", profile([](EngineHostProfile& p) {
             p.default_chance_states = "yes,no";
             p.default_probabilities = ".25,.75";
         }),
         0.06, 0, 2, "yes\r\nno", std::string(".25\0.75\0", 8), ""},
        {"decision names",
         profile([](EngineHostProfile& p) { p.default_dec_ctrl_states = "go,stop,wait"; }), 0.06, 0,
         3, "", three_probabilities, "go\r\nstop\r\nwait"},
        {"one decision name",
         profile([](EngineHostProfile& p) { p.default_dec_ctrl_states = "go"; }), 0.06, 0, 3, "",
         three_probabilities, ""},
        {"empty decision name",
         profile([](EngineHostProfile& p) { p.default_dec_ctrl_states = "go,,stop"; }), 0.06, 0, 3,
         "", three_probabilities, ""},
    };
    for (const Case& c : cases) {
        apply_profile_defaults(c.profile);
        const EngineHostSettings& s = engine_host_settings;
        EXPECT_DOUBLE_EQ(s.print_line_width, c.line_width) << c.what;
        EXPECT_EQ(s.ft_on_new, c.ft_on_new) << c.what;
        EXPECT_EQ(s.default_chance_state_count, c.chance_count) << c.what;
        EXPECT_EQ(s.default_chance_states_set, !c.chance_states.empty()) << c.what;
        EXPECT_EQ(s.default_chance_states, c.chance_states) << c.what;
        EXPECT_EQ(s.default_probabilities, c.probabilities) << c.what;
        EXPECT_EQ(s.default_decision_states_set, !c.decision_states.empty()) << c.what;
        EXPECT_EQ(s.default_decision_states, c.decision_states) << c.what;
    }
}

TEST_F(EngineHostTest, LookupAndCaseSettingsReachTheirWorkingCopies) {
    struct Case {
        int excel_lookup;
        int ignore_case;
        int draw_undo_levels;
        int want_case_sensitive;
        int want_draw_undo_levels;
    };
    const Case cases[] = {{1, 1, 30, 0, 30}, {0, 0, 0, 1, 30}, {1, 0, 12, 1, 12}};
    for (const Case& c : cases) {
        EngineHostProfile p;
        p.excel_lookup = c.excel_lookup;
        p.ignore_case = c.ignore_case;
        p.draw_undo_levels = c.draw_undo_levels;
        apply_profile_defaults(p);
        EXPECT_EQ(excel_lookup, c.excel_lookup);
        EXPECT_EQ(engine_host_settings.excel_lookup_setting, c.excel_lookup);
        EXPECT_EQ(strings_case_sensitive, c.want_case_sensitive);
        EXPECT_EQ(engine_host_settings.case_sensitive_setting, c.want_case_sensitive);
        EXPECT_EQ(engine_host_settings.draw_undo_levels, c.want_draw_undo_levels);
    }
}

}  // namespace
}  // namespace jov
