// The time-series percentiles dialog: its list rules as plain functions (cases worked by hand)
// and the dialog offscreen, opened on a program and on a model with year-numbered periods.
#include "app/ui/run/time_series_fractiles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAbstractItemModelTester>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/ui/options/options_run_page.h"
#include "core/errors.h"
#include "engine/run_context.h"
#include "framework/dialogs.h"
#include "model/draw_doc.h"
#include "tests/support/test_host.h"
#include "workspace/subdoc.h"
#include "workspace/workspace.h"
#include "workspace/desktop_session.h"
#include "tests/support/workspace_holder.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

// Keeps row order and drops the kinds, so a test can compare the values of the list by themselves.
std::vector<std::string> texts(const std::vector<PercentileRow>& rows) {
    std::vector<std::string> out;
    for (const PercentileRow& r : rows) out.push_back(r.text);
    return out;
}
// The result stops at the shorter of n and the row count, so a list with too few rows gives a
// shorter string and fails the comparison instead of being read past its end.
std::string kinds(const std::vector<PercentileRow>& rows, std::size_t n) {
    // One letter per row: P point, n range min, x range max.
    std::string out;
    for (std::size_t i = 0; i < n && i < rows.size(); ++i)
        out += rows[i].kind == kPercentilePoint ? 'P' : rows[i].kind == kPercentileRangeMin ? 'n' : 'x';
    return out;
}
// The inverse of kinds(): "nPx" gives 10 as range minimum, 20 as point and 30 as range maximum.
// Each row gets a real value in rising order, so none of them counts as empty. A letter other than
// n or x makes a point.
std::vector<PercentileRow> rows_of(const std::string& kinds_text) {
    std::vector<PercentileRow> rows;
    for (std::size_t i = 0; i < kinds_text.size(); ++i) {
        PercentileRow r;
        r.text = std::to_string(10 * (i + 1));
        const char c = kinds_text[i];
        r.kind = c == 'n' ? kPercentileRangeMin : c == 'x' ? kPercentileRangeMax : kPercentilePoint;
        rows.push_back(r);
    }
    return rows;
}

TEST(PercentileRulesTest, StoredFractionsShowAsWholePercents) {
    // These fractions are chosen because they are not exact in binary: 0.29 * 100 comes out just
    // below 29, and 0.57 and 0.58 behave the same way. Cutting off the decimals would show 28, 56
    // and 57. The end marker closes the values, and the kinds run parallel to them, with one entry
    // for the marker too.
    const auto rows = PercentileRowsFrom({0.29, 0.57, 0.58, kPercentileEnd}, {0, 1, 2, 0}, 31);
    ASSERT_EQ(rows.size(), 31u);
    EXPECT_EQ(rows[0], (PercentileRow{"29", kPercentilePoint}));
    EXPECT_EQ(rows[1], (PercentileRow{"57", kPercentileRangeMin}));
    EXPECT_EQ(rows[2], (PercentileRow{"58", kPercentileRangeMax}));
    // Rows from the end marker on are plain default rows, filling the list up to the 31 asked for.
    for (std::size_t i = 3; i < rows.size(); ++i) EXPECT_EQ(rows[i], PercentileRow{}) << i;
    std::vector<double> f;
    std::vector<int> k;
    // Reading back skips the default rows and adds no end marker; the dialog's own percentiles do
    // carry one after it is accepted.
    ReadPercentileRows(rows, f, k);
    EXPECT_EQ(f, (std::vector<double>{0.29, 0.57, 0.58}));
    EXPECT_EQ(k, (std::vector<int>{0, 1, 2}));
}

TEST(PercentileRulesTest, RowCountFollowsTheSplit) {
    struct Case {
        bool split;
        int alternatives;
        int rows;
    };
    // Without a split the alternatives don't matter. With one, the counts fit 32 / alternatives -
    // 1 in whole numbers: 3 gives 10 - 1 = 9, 5 gives 6 - 1 = 5, and 32 leaves no row at all.
    for (const Case c : {Case{false, 3, 31}, Case{true, 1, 31}, Case{true, 3, 9}, Case{true, 4, 7},
                         Case{true, 32, 0}, Case{true, 5, 5}})
        EXPECT_EQ(PercentileRowCount(c.split, c.alternatives), c.rows) << c.split << " " << c.alternatives;
}

TEST(PercentileRulesTest, EntriesAreCleanedToWholePercents) {
    struct Case {
        const char* typed;
        const char* shown;
        bool warn;
    };
    // Digits are kept and everything else is dropped before the number is judged, which is why
    // "5.5" becomes 55 and " 4 2 " becomes 42. A number outside 1 to 99 is refused with a warning,
    // while text without a digit quietly becomes "(none)". The 15-digit entry is too large for a
    // 32-bit int and must still be refused as too big, not wrap round to some accepted value.
    const Case cases[] = {
        {"150", "(none)", true}, {"7x", "7", false},    {"0", "(none)", true},
        {"", "(none)", false},   {"5.5", "55", false},  {" 4 2 ", "42", false},
        {"99", "99", false},     {"100", "(none)", true}, {"007", "7", false},
        {"abc", "(none)", false}, {"123456789012345", "(none)", true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the test fails if the function leaves
        // the flag unset in either case.
        bool warn = !c.warn;
        EXPECT_EQ(CleanPercentileEntry(c.typed, warn), c.shown) << c.typed;
        EXPECT_EQ(warn, c.warn) << c.typed;
    }
}

TEST(PercentileRulesTest, SortingOrdersCountingRowsAgainstAPlainSort) {
    // A fixed seed gives the same 50 lists on each run, so a failing trial can be repeated.
    std::mt19937 random(7);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<PercentileRow> rows(static_cast<std::size_t>(1 + random() % 31));
        std::vector<std::pair<int, int>> expected;
        for (PercentileRow& r : rows) {
            const int v = static_cast<int>(random() % 100);  // 0 counts as none
            // The kind is drawn before the row is known to count, so empty rows can carry a range
            // kind as well; the last check of the trial expects that kind to be gone after
            // sorting.
            r.kind = static_cast<int>(random() % 3);
            if (v == 0 || random() % 4 == 0) {
                // Both spellings of an empty row are mixed in, since "0" must be treated like
                // "(none)".
                r.text = random() % 2 ? "(none)" : "0";
            } else {
                r.text = std::to_string(v);
                expected.push_back({v, r.kind});
            }
        }
        // The result has the full 31 rows however few went in. The ASSERT on the size also
        // protects the indexing below, because the counting rows are at most 31.
        const auto sorted = SortPercentileRows(rows);
        ASSERT_EQ(sorted.size(), 31u);
        std::vector<int> values;
        // atoi turns "(none)" into 0, which is not among the expected values, so an empty row left
        // between the counting ones shows up as a mismatch.
        for (std::size_t i = 0; i < expected.size(); ++i) values.push_back(std::atoi(sorted[i].text.c_str()));
        std::vector<int> want;
        for (const auto& e : expected) want.push_back(e.first);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(values, want);
        // Each row keeps its kind: the multiset of (value, kind) pairs is unchanged.
        std::vector<std::pair<int, int>> got;
        // Values may repeat with different kinds, for instance 40 as a point and 40 as a range
        // minimum, and either order of the two is acceptable. Sorting the pairs on both sides
        // removes that order from the comparison.
        for (std::size_t i = 0; i < expected.size(); ++i) got.push_back({values[i], sorted[i].kind});
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        for (std::size_t i = expected.size(); i < sorted.size(); ++i) EXPECT_EQ(sorted[i], PercentileRow{});
    }
}

TEST(PercentileRulesTest, KindCommandsKeepOneRangeOfEachKind) {
    struct Case {
        const char* before;
        int row;
        int kind;
        const char* after;
    };
    // The rule behind the cases is that there is at most one minimum and one maximum, with the
    // minimum above the maximum in the list. Setting one clears whatever would break this: a
    // maximum put on row 2 of "nPPPx" turns the old one on row 4 into a point and leaves the
    // minimum on row 0.
    const Case cases[] = {
        {"PPPPP", 2, kPercentileRangeMin, "PPnPP"},
        {"nPPPP", 2, kPercentileRangeMin, "PPnPP"},  // rows above become points
        {"PPPnP", 1, kPercentileRangeMin, "PnPPP"},  // a minimum below becomes a point
        {"PPPPx", 1, kPercentileRangeMin, "PnPPx"},  // a maximum below stays
        {"PPPPP", 2, kPercentileRangeMax, "PPxPP"},
        {"PxPPP", 3, kPercentileRangeMax, "PPPxP"},  // a maximum above becomes a point
        {"nPPPx", 2, kPercentileRangeMax, "nPxPP"},  // rows below become points
        {"nPxPP", 2, kPercentilePoint, "nPPPP"},
    };
    for (const Case& c : cases) {
        auto rows = rows_of(c.before);
        SetPercentileKind(rows, c.row, c.kind);
        EXPECT_EQ(kinds(rows, 5), c.after) << c.before << " row " << c.row;
    }
}

TEST(PercentileRulesTest, TypeFollowsItsRules) {
    struct Case {
        const char* before;
        int row;
        const char* after;
    };
    // The number in each remark is the rule that applies, chosen by where the row lies relative to
    // the existing range rows. In the last three cases the range runs from row 0 to row 4: row 2
    // is two rows from either end and the tie goes to the minimum, row 1 moves the minimum down,
    // and row 3 moves the maximum up.
    const Case cases[] = {
        {"PPPPP", 2, "PPnPP"},    // 1: no range rows
        {"PPPnP", 1, "PnPPP"},    // 1: above the minimum, the old one a point
        {"PnPPP", 1, "PPPPP"},    // 2: the minimum itself
        {"PnPPP", 3, "PnPxP"},    // 3: below the minimum, no maximum
        {"nPxPP", 4, "nPPPx"},    // 4: below the maximum
        {"nPxPP", 2, "nPPPP"},    // 5: the maximum itself
        {"PPPxP", 1, "PnPxP"},    // 6: above the maximum, no minimum
        {"PPPxP", 4, "PPPPx"},    // 4 without a minimum
        {"nPPPx", 2, "PPnPx"},    // 7: halfway: the new minimum
        {"nPPPx", 1, "PnPPx"},    // 7: nearer the minimum
        {"nPPPx", 3, "nPPxP"},    // 7: nearer the maximum
    };
    for (const Case& c : cases) {
        auto rows = rows_of(c.before);
        CyclePercentileType(rows, c.row);
        EXPECT_EQ(kinds(rows, 5), c.after) << c.before << " row " << c.row;
    }
}

TEST(PercentileRulesTest, FirstPeriodIsReadFromNumberedLabels) {
    struct Case {
        std::vector<std::string> labels;
        int first, from, to;
    };
    // The bounds count from 0 and include both ends, so "Cost" and "Total" around two numbered
    // years give 1 to 2. When no label is numbered, the first period is 0 and the range covers all
    // the labels. The dialog's own from and to count from 1 instead.
    const Case cases[] = {
        {{"Year2020", "Year2021", "Year2022"}, 2020, 0, 2},
        {{"Cost", "Year2020", "Year2021", "Total"}, 2020, 1, 2},
        {{"2020", "2021", "2022"}, 2020, 0, 2},
        {{"Plan3", "Other", "Q1", "Q2"}, 1, 2, 3},  // the label after Plan3 breaks the pattern
        {{"Alpha", "Beta"}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        const PeriodDetection d = DetectFirstPeriod(c.labels);
        EXPECT_EQ(d.first_period, c.first) << c.labels[0];
        EXPECT_EQ(d.from, c.from) << c.labels[0];
        EXPECT_EQ(d.to, c.to) << c.labels[0];
    }
}

TEST(PercentileRulesTest, RunSettingsTextNamesTheMethod) {
    RunOptions o;
    o.evaluation_method = 1;
    o.distribution_intervals = 20;
    o.samples_initial = 1000;
    o.samples_restart = 100;
    o.all_samples = 0;
    // The two flags after the options say that the model is a Monte Carlo one and that the run is
    // a replay from endpoints. Full enumeration lists no sample counts, even though they are set
    // here.
    EXPECT_EQ(PercentileRunSettingsText(o, false, true),
              "Evaluation method: Full tree enumeration from endpoints\nNumber of intervals: 20");
    o.evaluation_method = 2;
    // The comparison is exact, so the mixed line breaks count: discrete simulation has "\r\n" and
    // then a further "\n" before the intervals line.
    EXPECT_EQ(PercentileRunSettingsText(o, false, false),
              "Evaluation method: Discrete tree simulation\r\nInitial samples 1000   Restart samples "
              "100\r\n\nNumber of intervals: 20");
    o.all_samples = 1;
    // The Monte Carlo flag overrides the stored method, which is still 2 here, and with all
    // samples kept "All samples" takes the place of the number of intervals.
    EXPECT_EQ(PercentileRunSettingsText(o, true, false),
              "Evaluation method: Monte Carlo simulation\r\nInitial samples 1000   Restart samples "
              "100\r\nAll samples");
    // A replay of a Monte Carlo model is named only once the settings were changed.
    EXPECT_EQ(PercentileRunSettingsText(o, true, true),
              "Evaluation method: Monte Carlo simulation\r\nInitial samples 1000   Restart samples "
              "100\r\nAll samples");
    // The fourth argument says the settings were changed; with it the same replay gains "from
    // endpoints".
    EXPECT_EQ(PercentileRunSettingsText(o, true, true, true),
              "Evaluation method: Monte Carlo simulation from endpoints\r\nInitial samples 1000   "
              "Restart samples 100\r\nAll samples");
}

// ---- The dialog offscreen -------------------------------------------------------------------

// "&Change" opens the run settings of the workspace's main model; what the sheet stores shows in
// the dialog's run settings text, and the current run context follows the chosen method.
class FractilesChangeTest : public ::testing::Test {
protected:
    // Message boxes are recorded and answered with OK, so none can block the test. The program
    // must be the main model, because that is the model whose settings "&Change" edits, and its
    // options are set to known values before a dialog reads them.
    FractilesChangeTest() {
        host_.box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
        open_new_workspace();
        program_ = &desktop_workspace()->AddProgram("Cash");
        desktop_workspace()->mainModel = program_;
        program_->run_options.evaluation_method = 0;
        program_->run_options.distribution_intervals = 10;
        program_->run_options.samples_initial = 1000;
        program_->run_options.samples_restart = 100;
        // The session and the dialogs of these tests share this one context, so the effect of a
        // change can be read back through session_.Run().
        session_.SetRun(&program_->run_contexts[0]);
    }
    ~FractilesChangeTest() override {
        // The session points into the program's run contexts, so it lets go of them before the
        // workspace holding the program is closed.
        session_.SetRun(nullptr);
        close_workspace();
    }
    // Clicks "&Change" with the sheet it opens handed to `act`, which closes it.
    void Change(CTimeSeriesFractilesDlg& dialog,
                const std::function<void(fw::PropertySheet&)>& act) {
        bool seen = false;
        // Queued before the click, because the click does not return until the sheet is closed;
        // the timer fires inside the sheet's own event loop, where the sheet is the active modal
        // widget.
        QTimer::singleShot(0, [&] {
            auto* sheet = qobject_cast<fw::PropertySheet*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves just this lambda, not the test. `seen` then stays false and
            // is reported after the click.
            ASSERT_NE(sheet, nullptr);
            seen = true;
            act(*sheet);
            // An ASSERT failing inside `act` returns before the sheet is closed. Rejecting it here
            // lets the click return, so the test fails instead of hanging.
            if (sheet->isVisible()) sheet->reject();
        });
        dialog.ChangeButton()->click();
        EXPECT_TRUE(seen);
    }
    fixture::TestHost host_;
    std::vector<std::string> boxes_;
    // Not owned here: the workspace creates and holds the program.
    CEditTextDoc* program_ = nullptr;
    // Built before the constructor body runs, so it receives the workspace place before a new
    // workspace is opened in it.
    DesktopSession session_{workspace_place()};
};

TEST_F(FractilesChangeTest, TheChosenMethodShowsInTheRunSettings) {
    CTimeSeriesFractilesDlg dialog(session_, &program_->run_contexts[0]);
    dialog.document = program_;
    dialog.period_count = 3;
    dialog.show();
    EXPECT_EQ(
        dialog.RunSettings()->text(),
        QStringLiteral("Evaluation method: Fast sequence evaluation\nNumber of intervals: 10"));

    // Discrete tree simulation with new counts: OK stores them, the text names them.
    Change(dialog, [](fw::PropertySheet& sheet) {
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Settings"));
        auto* page = sheet.findChild<COptionsRun*>();
        ASSERT_NE(page, nullptr);
        // The button ids match the stored evaluation method: 0 is fast sequence evaluation, 1 full
        // tree enumeration and 2 discrete tree simulation.
        page->Method()->button(2)->click();
        EXPECT_EQ(page->Mode(), 1);        // the settings before a run
        EXPECT_EQ(page->Simulation(), 2);  // a model that may be simulated
        page->InitialSamples()->setText(QStringLiteral("500"));
        page->MinimumSamples()->setText(QStringLiteral("50"));
        sheet.accept();
    });
    // OK must reach three places: the program's stored options, the text in the dialog, and the
    // flags of the current run context, where fast sequence goes off and simulation on.
    EXPECT_EQ(program_->run_options.evaluation_method, 2);
    EXPECT_EQ(dialog.RunSettings()->text(),
              QStringLiteral("Evaluation method: Discrete tree simulation\r\nInitial samples 500   "
                             "Restart samples 50\r\n\nNumber of intervals: 10"));
    EXPECT_EQ(session_.Run()->rollback_state.flags.fast_sequence, 0);
    EXPECT_EQ(session_.Run()->rollback_state.flags.simulation_mode, 1);

    // Fast sequence evaluation again: the run context follows.
    Change(dialog, [](fw::PropertySheet& sheet) {
        sheet.findChild<COptionsRun*>()->Method()->button(0)->click();
        sheet.accept();
    });
    EXPECT_EQ(session_.Run()->rollback_state.flags.fast_sequence, 1);
    EXPECT_EQ(session_.Run()->rollback_state.flags.simulation_mode, 0);

    // Cancel keeps everything.
    Change(dialog, [](fw::PropertySheet& sheet) {
        // Another method is picked before cancelling, so a sheet that stored choices at once would
        // be noticed.
        sheet.findChild<COptionsRun*>()->Method()->button(1)->click();
        sheet.reject();
    });
    EXPECT_EQ(program_->run_options.evaluation_method, 0);
    EXPECT_EQ(
        dialog.RunSettings()->text(),
        QStringLiteral("Evaluation method: Fast sequence evaluation\nNumber of intervals: 10"));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FractilesChangeTest, AReplayOpensTheRestrictedPageAndIsNamed) {
    program_->run_options.evaluation_method = 1;
    CTimeSeriesFractilesDlg dialog(session_, &program_->run_contexts[0]);
    dialog.document = program_;
    dialog.period_count = 3;
    // Marks the run as a replay, which makes "&Change" open the page in mode 2 instead of mode 1.
    dialog.from_endpoints = 1;
    dialog.show();
    Change(dialog, [](fw::PropertySheet& sheet) {
        auto* page = sheet.findChild<COptionsRun*>();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Mode(), 2);  // the settings before a replay
        EXPECT_EQ(page->Simulation(), 2);
        // Accepted without touching anything; the text must still name the endpoints afterwards.
        sheet.accept();
    });
    EXPECT_EQ(
        dialog.RunSettings()->text(),
        QStringLiteral(
            "Evaluation method: Full tree enumeration from endpoints\nNumber of intervals: 10"));
}

TEST_F(FractilesChangeTest, AMonteCarloModelKeepsItsRunFlags) {
    program_->compiled_model.settings.requires_monte_carlo = 1;
    program_->run_options.all_samples = 0;
    // This pair is what the run must keep. Choosing a method other than 0 would turn fast sequence
    // off for an ordinary model, as the first test of this fixture shows, so surviving values of 1
    // and 2 prove that the flags were left alone.
    session_.Run()->rollback_state.flags.fast_sequence = 1;
    session_.Run()->rollback_state.flags.simulation_mode = 2;
    CTimeSeriesFractilesDlg dialog(session_, &program_->run_contexts[0]);
    dialog.document = program_;
    dialog.period_count = 3;
    dialog.monte_carlo = true;
    dialog.from_endpoints = 1;
    dialog.show();
    Change(dialog, [](fw::PropertySheet& sheet) {
        auto* page = sheet.findChild<COptionsRun*>();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->Simulation(), 1);  // the model must be simulated
        page->Method()->button(1)->click();
        sheet.accept();
    });
    EXPECT_EQ(session_.Run()->rollback_state.flags.fast_sequence, 1);
    EXPECT_EQ(session_.Run()->rollback_state.flags.simulation_mode, 2);
    // Going through "&Change" is what adds "from endpoints" for a Monte Carlo model. As
    // all_samples is 0, the intervals line stays, here after a single line break.
    EXPECT_EQ(
        dialog.RunSettings()->text(),
        QStringLiteral(
            "Evaluation method: Monte Carlo simulation from endpoints\r\nInitial samples 1000   "
            "Restart samples 100\r\nNumber of intervals: 10"));
}

// Needs no workspace or run context: each test makes its own document and hands it to a dialog
// built on the session alone. Message boxes are recorded and answered with OK, so the tests can
// check both their text and their number.
class FractilesDialogTest : public ::testing::Test {
protected:
    FractilesDialogTest() {
        host_.box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
    }
    fixture::TestHost host_;
    std::vector<std::string> boxes_;
};

TEST_F(FractilesDialogTest, OpensOnTheStoredSettingsAndReturnsTheUsersChoice) {
    CEditTextDoc program;
    program.title = "Cash";
    program.run_options.evaluation_method = 1;
    program.run_options.distribution_intervals = 10;
    DesktopSession session{workspace_place()};
    CTimeSeriesFractilesDlg dialog(session);
    dialog.document = &program;
    dialog.period_count = 4;
    // Counts from 1, so the second entry of the box, index 1, is selected. The fields are filled
    // before show(), which is when the dialog takes them into its controls.
    dialog.from = 2;
    dialog.to = 9;  // past the periods: the default (the last)
    dialog.percentiles = {0.1, 0.5, 0.9, kPercentileEnd};
    dialog.percentile_kinds = {1, 0, 2, 0};
    dialog.alternative_count = 3;
    // The list is a view over a model: its rows are counted and its selection read there.
    QAbstractItemModelTester tester(dialog.List()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Time Series Percentiles - Cash"));
    ASSERT_EQ(dialog.FromBox()->count(), 4);
    // A program without attribute names gets numbered labels.
    EXPECT_EQ(dialog.FromBox()->itemText(0), QStringLiteral("Attribute1"));
    EXPECT_EQ(dialog.FromBox()->currentIndex(), 1);
    EXPECT_EQ(dialog.ToBox()->currentIndex(), 3);
    EXPECT_EQ(dialog.RunSettings()->text(),
              QStringLiteral("Evaluation method: Full tree enumeration\nNumber of intervals: 10"));
    EXPECT_EQ(dialog.List()->model()->rowCount(), 31);
    EXPECT_FALSE(dialog.EvCeOnlyBox()->isEnabled());

    // The split by 3 alternatives: 9 rows; an edit brings back 31, sorted, the edit selected.
    dialog.SplitBox()->click();
    EXPECT_EQ(dialog.List()->model()->rowCount(), 9);
    EXPECT_TRUE(dialog.EvCeOnlyBox()->isEnabled());
    // Rows 0 to 2 hold 10, 50 and 90, so 25 goes into the first empty row and sorts up to row 1.
    dialog.EndEdit(3, "25");
    // The sort runs from the event loop after the edit, so the rows may be read only once the
    // events are processed.
    QApplication::processEvents();
    ASSERT_EQ(dialog.List()->model()->rowCount(), 31);
    EXPECT_EQ(texts(dialog.Rows())[0], "10");
    EXPECT_EQ(texts(dialog.Rows())[1], "25");
    EXPECT_EQ(texts(dialog.Rows())[2], "50");
    EXPECT_EQ(dialog.List()->selectionModel()->selectedRows().front().row(), 1);
    // The kinds travel with their values: 10 is still the minimum and 90 the maximum after 25 has
    // moved in between.
    EXPECT_EQ(kinds(dialog.Rows(), 4), "nPPx");

    // One range row alone is refused; the dialog stays open.
    dialog.List()->selectRow(3);
    // Turning 90 into a point leaves the minimum at 10 without a partner.
    dialog.OnKindCommand(kMenuPercentilePoint);
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "You must specify both a range minimum and a range maximum.");
    dialog.List()->selectRow(2);
    dialog.OnType();  // below the minimum with no maximum: the maximum
    EXPECT_EQ(kinds(dialog.Rows(), 4), "nPxP");

    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Both bounds count from 1 again: the To box stood at index 3, so the 9 passed in comes back
    // as 4.
    EXPECT_EQ(dialog.from, 2);
    EXPECT_EQ(dialog.to, 4);
    // Records that the split by alternatives was checked.
    EXPECT_EQ(dialog.initial_alternatives, 1);
    // The end marker is put back after the values, with a matching 0 among the kinds, so the
    // result has the same form as the input.
    EXPECT_EQ(dialog.percentiles, (std::vector<double>{0.1, 0.25, 0.5, 0.9, kPercentileEnd}));
    EXPECT_EQ(dialog.percentile_kinds, (std::vector<int>{1, 0, 2, 0, 0}));
}

TEST_F(FractilesDialogTest, ValuesAreEditedInPlaceFromTheKeyboard) {
    CEditTextDoc program;
    DesktopSession session{workspace_place()};
    CTimeSeriesFractilesDlg dialog(session);
    dialog.document = &program;
    dialog.period_count = 2;
    dialog.percentiles = {0.2, 0.6, kPercentileEnd};
    dialog.percentile_kinds = {0, 0, 0};
    dialog.show();
    QTableView* list = dialog.List();
    // The cases build on each other, each starting from the rows the one before left. 60 becomes
    // 45, then 20 becomes 90 and sorts below 45, then 7 typed into the empty third row moves to
    // the top.
    const struct Case {
        int row;
        Qt::Key first;    // the key that opens the edit
        const char* more;  // typed after it
        std::vector<std::string> rows;  // the first three after the edit
        int selected;
    } cases[] = {
        // A digit starts the edit with itself; the rows are sorted again, the edit selected.
        {1, Qt::Key_4, "5", {"20", "45", "(none)"}, 1},
        {0, Qt::Key_9, "0", {"45", "90", "(none)"}, 1},
        // Delete starts it empty.
        {2, Qt::Key_Delete, "7", {"7", "45", "90"}, 0},
        // F2 starts it on the value as it is: unchanged, nothing moves.
        {1, Qt::Key_F2, "", {"7", "45", "90"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.more);
        list->selectRow(c.row);
        // The key goes to the list, which opens an editor as its child; the remaining keys must go
        // to that editor.
        QTest::keyClick(list, c.first);
        auto* editor = list->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, QString::fromLatin1(c.more));
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor commits and closes from the event loop, and the rows are sorted after it.
        ASSERT_TRUE(QTest::qWaitFor([list] { return list->findChildren<QLineEdit*>().isEmpty(); }));
        const auto first_three = [&dialog] {
            const std::vector<std::string> all = texts(dialog.Rows());
            // Capped at the row count, so polling cannot read past the end of a short list.
            return std::vector<std::string>(all.begin(), all.begin() + std::min<std::size_t>(3, all.size()));
        };
        // Unchanged rows match at once; changed ones once the sort has run.
        EXPECT_TRUE(QTest::qWaitFor([&] { return first_three() == c.rows; }));
        // Read again after the wait, because comparing the lists shows the actual rows on a
        // failure, where the wait reports just false.
        const std::vector<std::string> all = texts(dialog.Rows());
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3), c.rows);
        ASSERT_FALSE(list->selectionModel()->selectedRows().isEmpty());
        EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), c.selected);
    }
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(FractilesDialogTest, EmptyListOrBadPeriodKeepsTheDialogOpen) {
    CEditTextDoc program;
    DesktopSession session{workspace_place()};
    CTimeSeriesFractilesDlg dialog(session);
    dialog.document = &program;
    dialog.period_count = 2;
    dialog.show();
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // One period is too few: OK is enabled only while To lies after From.
    dialog.ToBox()->setCurrentIndex(0);  // To - From is 0
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    dialog.ToBox()->setCurrentIndex(1);
    // Calls accept() directly, so the check for an empty list is tested apart from the state of
    // the button.
    dialog.accept();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "You must specify at least one percentile.");
    // The warning appears during the edit itself, while the row turns to "(none)" once the events
    // are processed.
    dialog.EndEdit(0, "150");
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1], "Please enter an integer between 1 and 99.");
    QApplication::processEvents();
    EXPECT_EQ(texts(dialog.Rows())[0], "(none)");
    dialog.EndEdit(0, "40");
    QApplication::processEvents();
    // One above the limit: 3001 brings a third message and keeps the dialog open, while 3000 is
    // accepted.
    dialog.FirstPeriodEdit()->setText("3001");
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(boxes_.size(), 3u);
    dialog.FirstPeriodEdit()->setText("3000");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.first_time_period, 3000);
    EXPECT_EQ(dialog.percentiles, (std::vector<double>{0.4, kPercentileEnd}));
}

TEST_F(FractilesDialogTest, ModelPeriodsNumberedByYearSetTheFirstPeriod) {
    CDrawDoc model;
    model.title = "Plan";
    // One name per line. The numbering is recognised in spite of the space in each name, and the
    // space shows as an underscore in the boxes.
    model.attribute_names = "Year 2020\nYear 2021\nYear 2022";
    DesktopSession session{workspace_place()};
    CTimeSeriesFractilesDlg dialog(session);
    dialog.document = &model;
    dialog.period_count = 3;
    dialog.show();
    // Already set once the dialog is shown, before anything is accepted, and the detected run of
    // three years selects the whole range.
    EXPECT_EQ(dialog.first_time_period, 2020);
    EXPECT_EQ(dialog.FirstPeriodEdit()->text(), QStringLiteral("2020"));
    EXPECT_EQ(dialog.FromBox()->currentIndex(), 0);
    EXPECT_EQ(dialog.ToBox()->currentIndex(), 2);
    EXPECT_EQ(dialog.FromBox()->itemText(1), QStringLiteral("Year_2021"));
    dialog.reject();
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace jov
