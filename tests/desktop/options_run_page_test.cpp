// The run page's two forms: the document's own run settings and its sensitivity run settings,
// which show and enable different controls, and what each stores into the document.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/ui/options/options_run_page.h"
#include "engine/host.h"
#include "platform/profile.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "runs/parallel_recording.h"
#include "runs/prepare.h"
#include "tests/support/desktop_app.h"
#include "tests/support/test_host.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class OptionsRunModes : public ::testing::Test {
protected:
    void SetUp() override {
        saved_run_limit_ = run_command_settings.max_endpoint_display;
        host_.box = [this](const std::string& text, unsigned) {
            warnings_.push_back(text);
            return 1;
        };
    }
    void TearDown() override {
        run_command_settings.max_endpoint_display = saved_run_limit_;
    }
    static QCheckBox* Box(const COptionsRun& page, int id) {
        return qobject_cast<QCheckBox*>(page.Control(id));
    }
    static QAbstractButton* Button(const COptionsRun& page, int id) {
        return qobject_cast<QAbstractButton*>(page.Control(id));
    }

    // The session whose endpoint display limit the page shows and sets.
    DesktopSession session_{workspace_place()};
    fixture::TestHost host_;
    std::vector<std::string> warnings_;
    int saved_run_limit_ = 0;
};

TEST_F(OptionsRunModes, TheSensitivityFormEditsTheSensitivityChoicesOnly) {
    // The groups of controls the two flags decide, and for each (mode, sensitivity) whether
    // the policy-tree choice is shown, whether the sensitivity choices are enabled and whether
    // the output and endpoint choices are: only the document's own sheets (mode 0) edit
    // either group, the sensitivity sheet the first, the run settings sheet the second.
    const int sensitivity_ids[] = {kRunWarnRainbow, kRunOptionValueStates};
    const int ordinary_ids[] = {kRunEndpointLabel, kRunDontDisplay, kRunDisplay,
                                kRunPrompt,        kRunGatherAttributes, kRunCumulative,
                                kRunHistogram,     kRunClearOutputs,     kRunLargeThreshold};
    struct Case {
        int mode;
        bool sensitivity;
        bool policy_shown, sensitivity_enabled, ordinary_enabled;
    };
    const Case cases[] = {
        {0, false, false, false, true},
        {0, true, true, true, false},
        {1, false, false, false, false},
        {1, true, false, false, false},
        {2, true, false, false, false},
    };
    CEditTextDoc program;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " sensitivity " << c.sensitivity);
        COptionsRun page(session_, program, 2, c.mode, c.sensitivity);
        EXPECT_EQ(page.Sensitivity(), c.sensitivity);
        EXPECT_EQ(!page.Control(kRunPolicySelection)->isHidden(), c.policy_shown);
        for (int id : sensitivity_ids) {
            EXPECT_EQ(page.Control(id)->isEnabled(), c.sensitivity_enabled) << id;
            EXPECT_FALSE(page.Control(id)->isHidden()) << id;
        }
        for (int id : ordinary_ids) EXPECT_EQ(page.Control(id)->isEnabled(), c.ordinary_enabled) << id;
    }
    // The four-argument form is the document's own run settings.
    COptionsRun plain(session_, program, 2, 0);
    EXPECT_FALSE(plain.Sensitivity());
    EXPECT_TRUE(plain.Control(kRunPolicySelection)->isHidden());
}

// Before a run (mode 1) and before a replay of recorded endpoints (mode 2) the page offers only
// the methods the model and the run allow; the replay enumerates the recorded endpoints.
TEST_F(OptionsRunModes, BeforeARunOnlyTheAllowedMethodsAreOffered) {
    struct Case {
        int mode;
        int simulation;
        bool fast_allowed;
        bool fast, full, discrete;
        int shown_method;
        const char* full_text;
    };
    const Case cases[] = {
        {0, 2, true, true, true, true, 0, "Full tree enu&meration"},
        {1, 0, true, true, true, false, 0, "Full tree enu&meration"},
        {1, 2, true, true, true, true, 0, "Full tree enu&meration"},
        {1, 1, true, false, false, false, 0, "Full tree enu&meration"},
        {1, 2, false, false, true, true, 1, "Full tree enu&meration"},
        {2, 2, true, false, true, false, 0, "Full tree enumeration from endpoints"},
        {2, 0, false, false, true, false, 1, "Full tree enumeration from endpoints"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " simulation " << c.simulation << " fast "
                                        << c.fast_allowed);
        CEditTextDoc program;
        program.run_options.evaluation_method = 0;
        program.compiled_model.fast_sequence_evaluation = c.fast_allowed ? kFastSequenceUndecided : 0;
        COptionsRun page(session_, program, c.simulation, c.mode);
        EXPECT_EQ(page.Method()->button(0)->isEnabled(), c.fast);
        EXPECT_EQ(page.Method()->button(1)->isEnabled(), c.full);
        EXPECT_EQ(page.Method()->button(2)->isEnabled(), c.discrete);
        EXPECT_EQ(page.Method()->checkedId(), c.shown_method);
        EXPECT_EQ(page.Method()->button(1)->text().toStdString(), c.full_text);
    }
}

TEST_F(OptionsRunModes, EachFormShowsTheDocumentsValuesAndStoresThemBack) {
    session_.Settings().max_endpt_display = 5000;
    run_command_settings.max_endpoint_display = 5000;
    CEditTextDoc program;
    RunOptions& o = program.run_options;
    o.distribution_graph_format = 1;
    o.subtree_profile_from_policy_tree = 0;
    o.clear_outputs_silently = 1;
    o.large_endpoint_display = 2;
    o.fat_policy = 0;
    o.option_value_default_states = 0;
    program.advanced_flags = kAdvancedNoRainbowWarningBit | 0x4;

    {
        // The sensitivity form: the three sensitivity choices change; the rest stays.
        COptionsRun page(session_, program, 2, 0, true);
        EXPECT_FALSE(Box(page, kRunWarnRainbow)->isChecked());  // bit 0x10 set: no warning
        EXPECT_TRUE(Button(page, kRunHistogram)->isChecked());
        EXPECT_TRUE(Box(page, kRunClearOutputs)->isChecked());
        EXPECT_TRUE(Button(page, kRunPrompt)->isChecked());
        EXPECT_EQ(qobject_cast<QLineEdit*>(page.Control(kRunLargeThreshold))->text(),
                  QStringLiteral("5000"));
        Box(page, kRunWarnRainbow)->setChecked(true);
        Box(page, kRunOptionValueStates)->setChecked(true);
        Box(page, kRunPolicySelection)->setChecked(true);
        ASSERT_TRUE(page.Store());
    }
    EXPECT_EQ(program.advanced_flags, 0x4);  // only the warning bit cleared
    EXPECT_EQ(o.option_value_default_states, 1);
    EXPECT_EQ(o.subtree_profile_from_policy_tree, 1);
    EXPECT_EQ(o.distribution_graph_format, 1);
    EXPECT_EQ(o.clear_outputs_silently, 1);
    EXPECT_EQ(o.large_endpoint_display, 2);
    EXPECT_EQ(o.fat_policy, 0);
    EXPECT_EQ(session_.Settings().max_endpt_display, 5000);

    {
        // The document's own form: the output and endpoint choices and the program's limit.
        COptionsRun page(session_, program, 2, 0, false);
        EXPECT_TRUE(Box(page, kRunWarnRainbow)->isChecked());
        Button(page, kRunCumulative)->click();
        Box(page, kRunClearOutputs)->setChecked(false);
        Button(page, kRunDontDisplay)->click();
        Box(page, kRunGatherAttributes)->setChecked(true);
        auto* large = qobject_cast<QLineEdit*>(page.Control(kRunLargeThreshold));
        large->setText(QStringLiteral("100001"));
        EXPECT_FALSE(page.Store());
        ASSERT_EQ(warnings_.size(), 1u);
        EXPECT_EQ(warnings_[0], "Please enter an integer between 1 and 100000.");
        EXPECT_EQ(o.distribution_graph_format, 1);  // nothing stored
        large->setText(QStringLiteral("250"));
        ASSERT_TRUE(page.Store());
    }
    EXPECT_EQ(o.distribution_graph_format, 0);
    EXPECT_EQ(o.clear_outputs_silently, 0);
    EXPECT_EQ(o.large_endpoint_display, 0);
    EXPECT_EQ(o.fat_policy, 1);
    EXPECT_EQ(session_.Settings().max_endpt_display, 250);
    EXPECT_EQ(run_command_settings.max_endpoint_display, 250);
    // The sensitivity choices it shows disabled keep their values.
    EXPECT_EQ(program.advanced_flags, 0x4);
    EXPECT_EQ(o.option_value_default_states, 1);
    EXPECT_EQ(o.subtree_profile_from_policy_tree, 1);

    // No default type stored: neither button checked, and none is stored back.
    o.distribution_graph_format = -1;
    COptionsRun page(session_, program, 2, 0, false);
    EXPECT_FALSE(Button(page, kRunCumulative)->isChecked());
    EXPECT_FALSE(Button(page, kRunHistogram)->isChecked());
    ASSERT_TRUE(page.Store());
    EXPECT_EQ(o.distribution_graph_format, -1);
}

TEST_F(OptionsRunModes, OptimizationsIntervalsAndAllSamplesFollowTheMode) {
    CEditTextDoc program;
    RunOptions& o = program.run_options;
    o.expression_optimization = 1;
    o.series_optimization = 0;
    o.lottery_optimization = 1;
    o.distribution_intervals = 500;
    o.all_samples = 1;
    const auto edit = [](const COptionsRun& page, int id) {
        return qobject_cast<QLineEdit*>(page.Control(id));
    };

    // The document's settings: everything is editable and stored.
    {
        COptionsRun page(session_, program, 2, 0);
        for (int id : {kRunExpressionOptimization, kRunSeriesOptimization, kRunLotteryOptimization})
            EXPECT_TRUE(page.Control(id)->isEnabled()) << id;
        EXPECT_TRUE(Box(page, kRunExpressionOptimization)->isChecked());
        EXPECT_FALSE(Box(page, kRunSeriesOptimization)->isChecked());
        EXPECT_EQ(edit(page, kRunIntervals)->text(), QStringLiteral("500"));
        EXPECT_TRUE(Box(page, kRunAllSamples)->isChecked());
        EXPECT_TRUE(edit(page, kRunIntervals)->isEnabled());  // All samples on: still editable
        Box(page, kRunSeriesOptimization)->setChecked(true);
        Box(page, kRunLotteryOptimization)->setChecked(false);
        Box(page, kRunAllSamples)->setChecked(false);
        edit(page, kRunIntervals)->setText(QStringLiteral("10001"));
        EXPECT_FALSE(page.Store());
        ASSERT_EQ(warnings_.size(), 1u);
        EXPECT_EQ(warnings_[0], "Please enter an integer between 0 and 10000.");
        EXPECT_EQ(o.series_optimization, 0);
        edit(page, kRunIntervals)->setText(QStringLiteral("0"));
        ASSERT_TRUE(page.Store());
    }
    EXPECT_EQ(o.expression_optimization, 1);
    EXPECT_EQ(o.series_optimization, 1);
    EXPECT_EQ(o.lottery_optimization, 0);
    EXPECT_EQ(o.distribution_intervals, 0);
    EXPECT_EQ(o.all_samples, 0);

    // Before a run of a model that may be simulated: no optimizations, no All samples, and the
    // note on the intervals.
    {
        COptionsRun page(session_, program, 2, 1);
        EXPECT_FALSE(page.Control(kRunExpressionOptimization)->isEnabled());
        EXPECT_TRUE(page.Control(kRunAllSamples)->isHidden());
        EXPECT_EQ(qobject_cast<QLabel*>(page.Control(kRunIntervalsNote))->text(),
                  QStringLiteral("(Intervals also used in Time Series Percentiles)"));
        EXPECT_TRUE(edit(page, kRunIntervals)->isEnabled());
    }

    // One that must be simulated: All samples shown; while it is on the intervals are not
    // taken.
    o.all_samples = 1;
    {
        COptionsRun page(session_, program, 1, 2);
        EXPECT_FALSE(page.Control(kRunAllSamples)->isHidden());
        EXPECT_TRUE(qobject_cast<QLabel*>(page.Control(kRunIntervalsNote))->text().isEmpty());
        EXPECT_TRUE(Box(page, kRunAllSamples)->isChecked());
        EXPECT_FALSE(edit(page, kRunIntervals)->isEnabled());
        Box(page, kRunAllSamples)->click();
        EXPECT_TRUE(edit(page, kRunIntervals)->isEnabled());
        Box(page, kRunAllSamples)->click();
        EXPECT_FALSE(edit(page, kRunIntervals)->isEnabled());
    }

    // A compiled program with a utility function keeps no samples: the box is cleared and off.
    CompiledModel compiled;
    compiled.utility_defined = 1;
    RunContext* saved_context = session_.Run();
    RunContext& context = program.run_contexts[1];
    CompiledModel* saved_model = context.compiled_model;
    context.compiled_model = &compiled;
    session_.SetRun(&context);
    {
        COptionsRun page(session_, program, 1, 1);
        EXPECT_FALSE(page.Control(kRunAllSamples)->isEnabled());
        EXPECT_FALSE(Box(page, kRunAllSamples)->isChecked());
        EXPECT_TRUE(edit(page, kRunIntervals)->isEnabled());
        ASSERT_TRUE(page.Store());
    }
    session_.SetRun(saved_context);
    context.compiled_model = saved_model;
    EXPECT_EQ(o.all_samples, 0);
}

TEST_F(OptionsRunModes, TheSettingsSheetsKeepTheParallelRecordingFolderOfThisComputer) {
    namespace fs = std::filesystem;
    const fixture::TemporaryProfile profile("jov-run-page-");
    const fs::path& folder = profile.folder;
    fs::create_directories(folder / "shared");
    const std::string saved_stored = engine_host.profile_settings.path_parallel_endpt_recdr;
    const int saved_set = engine_host.engine_host_settings.parallel_recorder_path_set;
    engine_host.profile_settings.path_parallel_endpt_recdr = "/old/share";

    CEditTextDoc program;
    const auto edit = [](const COptionsRun& page) {
        return qobject_cast<QLineEdit*>(page.Control(kRunWorkingDirectory));
    };
    {
        // Outside a settings sheet the rows are not there and nothing is written.
        COptionsRun page(session_, program, 2, 1, false);
        EXPECT_TRUE(page.Control(kRunRecordingGroup)->isHidden());
        ASSERT_TRUE(page.Store());
        EXPECT_EQ(profile_get_string("PathParallelEndptRecdr", "none"), "none");
    }
    {
        // In a sheet: the stored folder; Browse takes a readable folder only.
        COptionsRun page(session_, program, 2, 0, false, true, nullptr);
        EXPECT_FALSE(page.Control(kRunRecordingGroup)->isHidden());
        EXPECT_EQ(edit(page)->text(), QStringLiteral("/old/share"));
        QString title;
        QString answer = QString::fromStdString((folder / "missing").string());
        const auto before = COptionsRun::SetFolderChooser([&](QWidget*, const QString& t) {
            title = t;
            return answer;
        });
        qobject_cast<QPushButton*>(page.Control(kRunBrowse))->click();
        EXPECT_TRUE(title.startsWith("Browse for the parallel endpoint recording working directory."));
        EXPECT_EQ(edit(page)->text(), QStringLiteral("/old/share"));
        answer = QString::fromStdString((folder / "shared").string());
        page.OnBrowse();
        COptionsRun::SetFolderChooser(before);
        EXPECT_EQ(edit(page)->text(), answer);
        ASSERT_TRUE(page.Store());
        EXPECT_EQ(profile_get_string("PathParallelEndptRecdr", "none"), answer.toStdString());
        EXPECT_EQ(engine_host.profile_settings.path_parallel_endpt_recdr, answer.toStdString());
        EXPECT_EQ(engine_host.engine_host_settings.parallel_recorder_path_set, 1);
    }
    {
        // Emptied: the stored folder is cleared, and recording knows it has none.
        COptionsRun page(session_, program, 2, 0, true, true, nullptr);
        edit(page)->clear();
        ASSERT_TRUE(page.Store());
        EXPECT_EQ(profile_get_string("PathParallelEndptRecdr", "none"), "");
        EXPECT_EQ(engine_host.engine_host_settings.parallel_recorder_path_set, 0);
    }

    engine_host.profile_settings.path_parallel_endpt_recdr = saved_stored;
    engine_host.engine_host_settings.parallel_recorder_path_set = saved_set;
}

// The settings sheets show and keep this computer's server time-out: "None" (0) until one is
// set, then the seconds the recording client waits for a server before it hands the range on.
TEST_F(OptionsRunModes, TheSettingsSheetsKeepTheServerTimeOutOfThisComputer) {
    const fixture::TemporaryProfile profile("jov-run-page-");
    CEditTextDoc program;
    const auto spin = [](const COptionsRun& page) {
        return qobject_cast<QSpinBox*>(page.Control(kRunServerTimeOut));
    };
    {
        COptionsRun page(session_, program, 2, 0, false, true, nullptr);
        ASSERT_NE(spin(page), nullptr);
        EXPECT_EQ(spin(page)->value(), 0);
        EXPECT_EQ(spin(page)->text(), QStringLiteral("None"));
        spin(page)->setValue(90);
        ASSERT_TRUE(page.Store());
    }
    EXPECT_EQ(profile_get_int("ParallelServerTimeout", -1), 90);
    EXPECT_EQ(recording_time_out_ms(), 90000u);
    {
        COptionsRun page(session_, program, 2, 0, false, true, nullptr);
        EXPECT_EQ(spin(page)->value(), 90);
        spin(page)->setValue(0);
        ASSERT_TRUE(page.Store());
    }
    EXPECT_EQ(profile_get_int("ParallelServerTimeout", -1), 0);
    EXPECT_EQ(recording_time_out_ms(), 0u);
}

}  // namespace
}  // namespace jov
