// The reduction of risk profiles to chance events, offscreen: the moment matching and its
// chance statement compared with reductions worked by hand, the set-up dialog's choices and
// refusals, and the reduction run through the dialog writing the same statement to the log and
// the clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/run/reduction_setup.h"
#include "core/errors.h"
#include "model/draw_doc.h"
#include "results/distribution_document.h"
#include "tests/results/profile_builder.h"
#include "tests/support/desktop_app.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using testing_profiles::make_points;

// Reductions worked by hand: a distribution of n points reduced to n states is itself; the
// symmetric three points 0, 1, 2 (1/4, 1/2, 1/4) reduced to two keep mean 1 and variance 1/2,
// so the points are 1 -+ sqrt(1/2) at even odds.
TEST(ReduceProfile, MatchesTheMomentsOfTheProfile) {
    const struct {
        std::vector<std::pair<double, double>> profile;  // point, probability
        int states;
        std::vector<double> probabilities, points;
        const char* statement;  // when checked
    } cases[] = {
        {{{-1, 0.5}, {1, 0.5}}, 2, {0.5, 0.5}, {-1, 1}, "chance X.{2} = {\r\n\t0.5, }\r\n=\r\n\t-1,\r\n\t1, ;\r\n"},
        {{{0, 0.25}, {1, 0.5}, {2, 0.25}}, 3, {0.25, 0.5, 0.25}, {0, 1, 2}, nullptr},
        {{{0, 0.25}, {1, 0.5}, {2, 0.25}}, 2, {0.5, 0.5}, {1 - std::sqrt(0.5), 1 + std::sqrt(0.5)}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.states);
        const std::vector<std::uint8_t> block = make_points(c.profile);
        const ReducedProfile r = reduce_profile(block.data(), "X", c.states);
        ASSERT_EQ(r.points.size(), c.points.size());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_NEAR(r.points[i], c.points[i], 1e-9);
            EXPECT_NEAR(r.probabilities[i], c.probabilities[i], 1e-9);
        }
        // Moment k is the sum of p x^k over the profile's points.
        for (std::size_t k = 0; k < r.moments.size(); ++k) {
            double m = 0.0;
            for (const auto& [x, p] : c.profile) m += p * std::pow(x, static_cast<double>(k));
            EXPECT_NEAR(r.moments[k], m, 1e-12) << k;
        }
        if (c.statement) {
            EXPECT_EQ(r.statement, c.statement);
        }
    }
}

class ReductionSetupTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-reduce-"};

    ReductionSetupTest() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
        desktop_.host->log_pane = [this](std::string_view text, const LogCharFormat*, int) { log_.append(text); };
        QApplication::processEvents();
    }
    ~ReductionSetupTest() override {
        desktop_.Stop();
    }

    // A chart of the workspace showing the profiles (list name, model key, run kind, points).
    struct Profile {
        const char* name;
        std::int32_t model_key;
        std::int32_t kind;
        std::vector<std::pair<double, double>> points;
    };
    CDistribDoc& Chart(const std::vector<Profile>& profiles) {
        auto made = make_document<CDistribDoc>(test_workspace());
        made->key = desktop_workspace()->NewSubDocKey();
        auto& chart = static_cast<CDistribDoc&>(desktop_workspace()->AddDocument(std::move(made)));
        DistribList& list = desktop_workspace()->distribList;
        int slot = 0;
        for (const Profile& p : profiles) {
            const int index = list.Add(make_points(p.points), p.name, 0, p.model_key, p.kind, 0, 0, -1, true);
            chart.SetProfileSlot(slot++, 1, "", list.GetData(index), 0, 0);
        }
        return chart;
    }

    std::vector<std::string> boxes_;
    std::string log_;

private:
};

// One profile of a model's run is offered under the model's title; several under their list
// names after "(All)", which needs no name.
TEST_F(ReductionSetupTest, ProfilesOfferedByTheirModelOrName) {
    CEditTextDoc& plan = desktop_workspace()->AddProgram("Plan");
    plan.status |= kProgramDriver;  // a runnable program
    CReductionDlg one(Chart({{"Expected Value", plan.key, 1, {{1, 0.5}, {3, 0.5}}}}));
    EXPECT_EQ(one.windowTitle(), "Reduce Distribution: Plan");
    ASSERT_EQ(one.Profiles()->count(), 1);
    EXPECT_EQ(one.Name()->text(), "Plan");
    EXPECT_EQ(one.States()->text(), "3");

    CReductionDlg two(Chart({{"Low", 0, 0, {{1, 0.5}, {3, 0.5}}}, {"High", 0, 0, {{2, 0.5}, {6, 0.5}}}}));
    EXPECT_EQ(two.windowTitle(), "Reduce Distribution(s)");
    ASSERT_EQ(two.Profiles()->count(), 3);
    EXPECT_EQ(two.Profiles()->itemText(0), "(All)");
    EXPECT_EQ(two.Profiles()->currentText(), "Low");
    EXPECT_EQ(two.Name()->text(), "Low");
    two.Profiles()->setCurrentIndex(0);
    EXPECT_EQ(two.Name()->text(), "");
    two.show();
    two.accept();
    EXPECT_EQ(two.result(), QDialog::Accepted);
    EXPECT_EQ(two.Slot(), -1);
    EXPECT_TRUE(boxes_.empty());

    // A hidden profile is not offered; a chart with none shows no dialog.
    CDistribDoc& hidden = Chart({{"Gone", 0, 0, {{1, 1}}}});
    hidden.slots[0].flags |= kSlotHidden;
    EXPECT_FALSE(CReductionDlg(hidden).HasProfiles());
}

// The dialog offers the models of the chart's own workspace and names a profile after a model
// found there, whichever workspace is open.
TEST_F(ReductionSetupTest, OffersTheModelsOfTheChartsWorkspace) {
    desktop_workspace()->AddProgram("Open").status |= kProgramDriver;
    CJovDoc other;
    auto made_model = make_document<CDrawDoc>(test_workspace());
    made_model->key = other.NewSubDocKey();
    made_model->title = "Elsewhere";
    other.AddDocument(std::move(made_model));
    CEditTextDoc& plan = other.AddProgram("Plan Elsewhere");
    plan.status |= kProgramDriver;
    auto made_chart = make_document<CDistribDoc>(test_workspace());
    made_chart->key = other.NewSubDocKey();
    auto& chart = static_cast<CDistribDoc&>(other.AddDocument(std::move(made_chart)));
    const int index = other.distribList.Add(make_points({{1, 0.5}, {3, 0.5}}), "Expected Value", 0, plan.key, 1, 0,
                                            0, -1, true);
    chart.SetProfileSlot(0, 1, "", other.distribList.GetData(index), 0, 0);

    CReductionDlg dialog(chart);
    EXPECT_EQ(dialog.windowTitle(), "Reduce Distribution: Plan Elsewhere");
    ASSERT_EQ(dialog.Models()->count(), 2);
    EXPECT_EQ(dialog.Models()->itemText(0), "(none)");
    EXPECT_EQ(dialog.Models()->itemText(1), "Elsewhere");
}

// Each bad entry gives its message and keeps the dialog open; no output at all only disables OK.
TEST_F(ReductionSetupTest, BadEntriesAreRefused) {
    CReductionDlg d(Chart({{"Low", 0, 0, {{1, 0.5}, {3, 0.5}}}, {"High", 0, 0, {{2, 0.5}, {6, 0.5}}}}));
    d.show();
    const struct {
        const char* name;
        const char* states;
        const char* message;
    } cases[] = {
        {"", "3", kReductionNameRequired},
        {"Demand", "1", kReductionStateRange},
        {"Demand", "7", kReductionStateRange},
        {"Demand", "three", kReductionStateRange},
    };
    for (const auto& c : cases) {
        boxes_.clear();
        d.Name()->setText(QString::fromUtf8(c.name));
        d.States()->setText(QString::fromUtf8(c.states));
        d.accept();
        EXPECT_TRUE(d.isVisible()) << c.states;
        EXPECT_EQ(boxes_, std::vector<std::string>{c.message}) << c.name << " " << c.states;
    }
    boxes_.clear();
    d.Name()->setText(QString(static_cast<int>(kMaxReductionName) + 1, QLatin1Char('n')));
    d.States()->setText(QStringLiteral("2"));
    d.accept();
    EXPECT_EQ(boxes_, std::vector<std::string>{kReductionNameTooLong});

    boxes_.clear();
    d.Name()->setText(QStringLiteral("Demand"));
    d.Log()->setChecked(false);
    EXPECT_FALSE(d.RawIntervals()->isEnabled());
    EXPECT_TRUE(d.OkButton()->isEnabled());
    d.Clipboard()->setChecked(false);
    EXPECT_FALSE(d.OkButton()->isEnabled());
    d.accept();
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(boxes_.empty());
    d.Log()->setChecked(true);
    EXPECT_TRUE(d.OkButton()->isEnabled());
    EXPECT_TRUE(d.RawIntervals()->isEnabled());
}

// Through the dialog: the typed name and number of states give the chance statement of the
// headless reduction, in the log and on the clipboard; "(All)" reduces each profile under its
// own name with no more states than it has intervals.
TEST_F(ReductionSetupTest, ReductionThroughTheDialogWritesTheStatement) {
    CDistribDoc& chart = Chart({{"Low", 0, 0, {{-1, 0.5}, {1, 0.5}}}, {"High", 0, 0, {{0, 0.25}, {1, 0.5}, {2, 0.25}}}});
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<CReductionDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            ADD_FAILURE() << "no reduction dialog";
            return;
        }
        d->Profiles()->setCurrentIndex(2);  // High
        d->Name()->setText(QStringLiteral("Demand"));
        d->States()->setText(QStringLiteral("2"));
        d->accept();
    });
    ASSERT_TRUE(desktop_.app->ReduceDistribution(chart));
    const std::vector<std::uint8_t> high = make_points({{0, 0.25}, {1, 0.5}, {2, 0.25}});
    const std::string statement = reduce_profile(high.data(), "Demand", 2).statement;
    EXPECT_NE(log_.find("// Reduction results for: Demand\r\n"), std::string::npos) << log_;
    EXPECT_NE(log_.find("// M3 = 2.5\r\n"), std::string::npos) << log_;
    EXPECT_NE(log_.find(statement), std::string::npos) << log_;
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), statement);
    EXPECT_EQ(boxes_, std::vector<std::string>{kReductionComplete});
    EXPECT_EQ(bound_run_context(), nullptr);

    log_.clear();
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<CReductionDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            ADD_FAILURE() << "no reduction dialog";
            return;
        }
        d->Profiles()->setCurrentIndex(0);  // (All)
        d->States()->setText(QStringLiteral("3"));
        d->Clipboard()->setChecked(false);
        d->accept();
    });
    ASSERT_TRUE(desktop_.app->ReduceDistribution(chart));
    const std::vector<std::uint8_t> low = make_points({{-1, 0.5}, {1, 0.5}});
    EXPECT_NE(log_.find(reduce_profile(low.data(), "Low", 2).statement), std::string::npos) << log_;
    EXPECT_NE(log_.find(reduce_profile(high.data(), "High", 3).statement), std::string::npos) << log_;
}

}  // namespace
}  // namespace jov
