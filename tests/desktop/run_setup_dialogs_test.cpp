// The discrete tree simulation dialog over a program's run options and the comments dialog,
// offscreen: what they show, what OK stores, what Cancel and a refused field leave alone.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

#include "app/ui/options/options_run_page.h"
#include "app/ui/run/run_setup_dialogs.h"
#include <QApplication>
#include "tests/support/test_host.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

template <typename Dialog, typename Act>
bool run(Dialog& dialog, Act act) {
    QTimer::singleShot(0, [&] {
        act(dialog);
        if (dialog.isVisible()) dialog.reject();
    });
    return dialog.exec() == QDialog::Accepted;
}

void click(QDialog& d, QDialogButtonBox::StandardButton which) {
    d.findChild<QDialogButtonBox*>()->button(which)->click();
}

TEST(DiscreteTreeSim, ShowsTheRunOptionsAndStoresThemOnOk) {
    fixture::TestHost host;
    std::vector<std::string> warnings;
    host.box = [&](const std::string& text, unsigned) {
        warnings.push_back(text);
        return 1;
    };
    CEditTextDoc program;
    RunOptions& o = program.run_options;
    struct Row {
        int distributed, pure, random;
        int multiple, single;
    };
    // Distributed sampling wins over pure Monte Carlo; neither is the modified method.
    for (const Row& r : std::vector<Row>{{1, 1, 1, 2, 0}, {0, 1, 0, 0, 1}, {0, 0, 1, 1, 0}}) {
        o.distributed_sampling = r.distributed;
        o.pure_monte_carlo = r.pure;
        o.sample_branch_randomly = r.random;
        o.samples_initial = 250;
        o.samples_restart = 25;
        CDiscreteTreeSimDlg dialog;
        dialog.document = &program;
        run(dialog, [&](CDiscreteTreeSimDlg& d) {
            EXPECT_EQ(d.MultipleMethod()->checkedId(), r.multiple);
            EXPECT_EQ(d.SingleMethod()->checkedId(), r.single);
            EXPECT_EQ(d.InitialSamples()->text(), "250");
            EXPECT_EQ(d.MinimumSamples()->text(), "25");
            click(d, QDialogButtonBox::Cancel);
        });
        EXPECT_EQ(o.distributed_sampling, r.distributed);  // Cancel: unchanged
    }

    // Defaults, then OK: distributed sampling, a random branch, 1000 and 100.
    CDiscreteTreeSimDlg dialog;
    dialog.document = &program;
    EXPECT_TRUE(run(dialog, [](CDiscreteTreeSimDlg& d) {
        d.findChild<QPushButton*>("DiscreteTreeSim61095")->click();
        click(d, QDialogButtonBox::Ok);
    }));
    EXPECT_EQ(o.distributed_sampling, 1);
    EXPECT_EQ(o.pure_monte_carlo, 0);
    EXPECT_EQ(o.sample_branch_randomly, 1);
    EXPECT_EQ(o.samples_initial, 1000);
    EXPECT_EQ(o.samples_restart, 100);

    // Pure Monte Carlo with an average branch and typed counts.
    CDiscreteTreeSimDlg second;
    second.document = &program;
    EXPECT_TRUE(run(second, [](CDiscreteTreeSimDlg& d) {
        d.MultipleMethod()->button(0)->click();
        d.SingleMethod()->button(1)->click();
        d.InitialSamples()->setText("5000");
        d.MinimumSamples()->setText("2147483647");
        click(d, QDialogButtonBox::Ok);
    }));
    EXPECT_EQ(o.distributed_sampling, 0);
    EXPECT_EQ(o.pure_monte_carlo, 1);
    EXPECT_EQ(o.sample_branch_randomly, 0);
    EXPECT_EQ(o.samples_initial, 5000);
    EXPECT_EQ(o.samples_restart, 2147483647);
    EXPECT_TRUE(warnings.empty());

    // A count out of range keeps the dialog open with the range message.
    for (const char* text : {"0", "2147483648", "12x", ""}) {
        SCOPED_TRACE(text);
        warnings.clear();
        CDiscreteTreeSimDlg refused;
        refused.document = &program;
        EXPECT_FALSE(run(refused, [&](CDiscreteTreeSimDlg& d) {
            d.InitialSamples()->setText(text);
            click(d, QDialogButtonBox::Ok);
            EXPECT_TRUE(d.isVisible());
        }));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], "Please enter an integer between 1 and 2147483647.");
        EXPECT_EQ(o.samples_initial, 5000);
    }
}

TEST(CommentsDialog, EditsLinesEndedByCrLf) {
    CCommentsDlg dialog("Comments - Model1", "first\r\nsecond");
    EXPECT_EQ(dialog.windowTitle(), "Comments - Model1");
    EXPECT_EQ(dialog.Edit()->toPlainText(), "first\nsecond");
    EXPECT_TRUE(run(dialog, [](CCommentsDlg& d) {
        d.Edit()->appendPlainText("third");
        click(d, QDialogButtonBox::Ok);
    }));
    EXPECT_EQ(dialog.Text(), "first\r\nsecond\r\nthird");

    CCommentsDlg big("Comments", std::string(130005, 'x'));
    EXPECT_EQ(big.Text().size(), 130000u);
}

// The Run page hosts the discrete tree simulation dialog: Settings... only while discrete
// tree simulation is chosen, and the counts the dialog stored are what the page then keeps.
TEST(OptionsRunPage, OpensTheSimulationSettingsAndKeepsTheirCounts) {
    fixture::TestHost host;
    std::vector<std::string> warnings;
    host.box = [&](const std::string& text, unsigned) {
        warnings.push_back(text);
        return 1;
    };
    DesktopSession session{workspace_place()};
    CEditTextDoc program;
    program.run_options.evaluation_method = -1;
    program.run_options.samples_initial = 50;
    program.run_options.samples_restart = 5;
    program.run_options.distributed_sampling = 0;
    program.run_options.pure_monte_carlo = 1;
    program.run_options.sample_branch_randomly = 0;

    struct EnableCase {
        int simulation, mode, method;
        bool settings, counts;
    };
    const EnableCase cases[] = {
        // Before a run, discrete tree simulation is offered only to a model that may be
        // simulated (2): with 0 the click does nothing and Settings... stays disabled.
        {0, 0, 0, false, true},  {0, 1, 2, false, false}, {2, 1, 2, true, true},
        {2, 1, 1, false, false}, {1, 2, 0, false, true},
    };
    for (const EnableCase& c : cases) {
        COptionsRun page(session, program, c.simulation, c.mode);
        page.Method()->button(c.method)->click();
        EXPECT_EQ(page.SettingsButton()->isEnabled(), c.settings) << c.simulation << c.mode << c.method;
        EXPECT_EQ(page.InitialSamples()->isEnabled(), c.counts) << c.simulation << c.mode << c.method;
    }

    COptionsRun page(session, program, 2, 0);
    EXPECT_EQ(page.Method()->checkedId(), 0);  // unset shows as the first method
    EXPECT_EQ(page.InitialSamples()->text(), QStringLiteral("50"));
    page.Method()->button(2)->click();
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CDiscreteTreeSimDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->OnDefaults();
        dialog->accept();
    });
    page.OnSimulationSettings();
    EXPECT_EQ(program.run_options.distributed_sampling, 1);
    EXPECT_EQ(program.run_options.sample_branch_randomly, 1);
    EXPECT_EQ(page.InitialSamples()->text(), QStringLiteral("1000"));
    EXPECT_EQ(page.MinimumSamples()->text(), QStringLiteral("100"));

    page.MinimumSamples()->setText(QStringLiteral("0"));
    EXPECT_FALSE(page.Store());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Please enter an integer between 1 and 2147483647.");
    EXPECT_EQ(program.run_options.evaluation_method, -1);
    page.MinimumSamples()->setText(QStringLiteral("250"));
    EXPECT_TRUE(page.Store());
    EXPECT_EQ(program.run_options.evaluation_method, 2);
    EXPECT_EQ(program.run_options.samples_initial, 1000);
    EXPECT_EQ(program.run_options.samples_restart, 250);
}

}  // namespace
}  // namespace jov
