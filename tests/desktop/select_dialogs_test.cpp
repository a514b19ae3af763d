// The selection dialogs over a compiled model: which values and events are offered, the "+"
// before a value that shares its name with an event, the states of conditioning events and the
// text they add, unnamed states, OK's rules, a double click as OK, and a cancelled question;
// the influence listing of a value or an event written to the session log.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QAbstractItemModelTester>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <map>
#include <string>
#include <vector>

#include "app/ui/hosts/select_dialogs.h"
#include "core/log.h"
#include "core/errors.h"
#include "lang/symbols.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/model_fixture.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// Rain is a chance event and a value; Cost is conditioned on Plan and Rain (named in that
// order); Dice has unnamed states.
constexpr const char* kModel =
    "decision Plan.{go, stay};\n"
    "chance Rain.{wet, dry} = {0.3};\n"
    "chance Dice.{3} = {0.2, 0.3};\n"
    "chance Late.{yes, no} given Plan, Rain = {0.1}, {0.2}, {0.3}, {0.4};\n"
    "value Cost given Plan, Rain = 1, 2, 3, 4;\n"
    "value Rain = 5;\n"
    "value Zeta = Cost + 1;\n"
    "const K = 3;\n"
    "array A[1][2] = {1, 2};\n"
    "series S = from 1 to 3: [$];\n";

class SelectDialogsTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void SetUp() override {
        try {
            fixture::compile_program_text(model, Program(), "model", 1);
        } catch (const JovError& error) {
            FAIL() << "model: " << error.text();
        }
        fixture::close_program_text();
        context.ResetEvents();
    }
    void TearDown() override { set_cond_state_runner(nullptr); }
    virtual const char* Program() const { return kModel; }

    // The lists are views over models: the rows' texts and a choice are asked of the model.
    static std::vector<std::string> Items(const QListView& list) {
        const QAbstractItemModel& rows = *list.model();
        std::vector<std::string> out;
        for (int i = 0; i < rows.rowCount(); ++i)
            out.push_back(rows.index(i, 0).data().toString().toStdString());
        return out;
    }
    static void Choose(QListView& list, const std::string& text) {
        const QAbstractItemModel& rows = *list.model();
        const QModelIndexList found = rows.match(rows.index(0, 0), Qt::DisplayRole,
                                                 QString::fromStdString(text), -1,
                                                 Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text;
        list.setCurrentIndex(found.front());
    }
    Event* EventNamed(const std::string& name) {
        for (Event* e = model.event_list; e; e = e->next)
            if (std::string(e->name, e->name_length) == name) return e;
        return nullptr;
    }

    fixture::EngineInstalled engine_;
    fixture::TestHost host_;
};

TEST_F(SelectDialogsTest, ListsPlainValuesOrEventsSorted) {
    CSelectEventValueDlg values(model, &context, true);
    QAbstractItemModelTester tester(values.List()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(values.windowTitle(), QStringLiteral("Select Value"));
    EXPECT_EQ(values.Heading()->text(), QStringLiteral("Value Name"));
    // Constants, arrays and series are not offered.
    EXPECT_EQ(Items(*values.List()), (std::vector<std::string>{"Cost", "Rain", "Zeta"}));
    EXPECT_EQ(values.HelpTopic(), "IDD_SEL_EVENTVAL");

    CSelectEventValueDlg events(model, &context, false);
    EXPECT_EQ(events.windowTitle(), QStringLiteral("Select Event"));
    EXPECT_EQ(events.Heading()->text(), QStringLiteral("Event Name"));
    EXPECT_EQ(Items(*events.List()),
              (std::vector<std::string>{"Dice", "Late", "Plan", "Rain"}));
}

TEST_F(SelectDialogsTest, OkTypesTheNameWithPlusForAValueThatIsAlsoAnEvent) {
    const struct Case {
        bool value_mode;
        const char* chosen;
        const char* typed;
    } cases[] = {
        {true, "Rain", "+Rain"},
        {true, "Zeta", "Zeta"},
        {false, "Rain", "Rain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        CSelectEventValueDlg dialog(model, &context, c.value_mode);
        // OK waits for a choice; without one it leaves the dialog open.
        EXPECT_FALSE(dialog.OkButton()->isEnabled());
        dialog.accept();
        EXPECT_EQ(dialog.result(), 0);
        EXPECT_TRUE(dialog.OutputText().empty());
        Choose(*dialog.List(), c.chosen);
        EXPECT_TRUE(dialog.OkButton()->isEnabled());
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.OutputText(), c.typed);
    }
}

TEST_F(SelectDialogsTest, ConditioningStatesFollowTheNameInTheOrderTheyWereNamed) {
    // Each question picks the state given for its event; the runner notes the questions.
    std::vector<std::string> asked;
    std::vector<bool> ok_before_choice;
    const std::map<std::string, std::string> answer = {{"Plan", "stay"}, {"Rain", "dry"}};
    set_cond_state_runner([&](CSelectCondStateDlg& d) {
        asked.push_back(d.EventName()->text().toStdString());
        ok_before_choice.push_back(d.OkButton()->isEnabled());
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Select Conditioning Event State"));
        Choose(*d.List(), answer.at(asked.back()));
        EXPECT_TRUE(d.OkButton()->isEnabled());
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
        return d.result();
    });
    CSelectEventValueDlg dialog(model, &context, true);
    dialog.ConditioningBox()->setChecked(true);
    Choose(*dialog.List(), "Cost");
    dialog.accept();
    EXPECT_EQ(dialog.OutputText(), "Cost|Plan.stay,Rain.dry");
    EXPECT_EQ(asked, (std::vector<std::string>{"Plan", "Rain"}));
    // A value needs a state of each event before OK.
    EXPECT_EQ(ok_before_choice, (std::vector<bool>{false, false}));
    // The chosen states are the events' states in the run, marked.
    EXPECT_EQ(EventNamed("Plan")->current_state, 1);
    EXPECT_EQ(EventNamed("Rain")->current_state, 1);
    EXPECT_NE(EventNamed("Rain")->flags & kEventActive, 0u);
}

TEST_F(SelectDialogsTest, AnEventTakesOkWithoutAStateAndThenAddsNoState) {
    std::vector<bool> ok_before_choice;
    set_cond_state_runner([&](CSelectCondStateDlg& d) {
        ok_before_choice.push_back(d.OkButton()->isEnabled());
        // Plan: no state chosen; Rain: "wet" by double click.
        if (d.EventName()->text() == QStringLiteral("Rain")) {
            QListView* list = d.List();
            const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        } else {
            d.accept();
        }
        return d.result();
    });
    CSelectEventValueDlg dialog(model, &context, false);
    dialog.ConditioningBox()->setChecked(true);
    Choose(*dialog.List(), "Late");
    dialog.accept();
    EXPECT_EQ(dialog.OutputText(), "Late|Plan,Rain.wet");
    EXPECT_EQ(ok_before_choice, (std::vector<bool>{true, true}));
}

TEST_F(SelectDialogsTest, ACancelledQuestionStopsTheStatesAndClearsTheChoice) {
    int questions = 0;
    set_cond_state_runner([&](CSelectCondStateDlg& d) {
        ++questions;
        d.reject();
        return d.result();
    });
    CSelectEventValueDlg dialog(model, &context, true);
    dialog.ConditioningBox()->setChecked(true);
    Choose(*dialog.List(), "Cost");
    dialog.accept();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(dialog.OutputText(), "Cost");
    EXPECT_FALSE(dialog.List()->selectionModel()->hasSelection());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(SelectDialogsTest, UnnamedStatesAreOfferedAsNumberedStates) {
    Event* dice = EventNamed("Dice");
    ASSERT_NE(dice, nullptr);
    ASSERT_EQ(dice->state_count, 3);
    CSelectCondStateDlg dialog(*dice, true, &context);
    QAbstractItemModelTester tester(dialog.List()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(Items(*dialog.List()), (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_EQ(dialog.HelpTopic(), "IDD_SEL_COND_STATE");
    Choose(*dialog.List(), "s3");
    dialog.accept();
    EXPECT_TRUE(dialog.StateSet());
    EXPECT_EQ(dialog.ChosenState(), 2);
    EXPECT_EQ(dice->current_state, 2);
    // Named states in state order, not sorted.
    CSelectCondStateDlg rain(*EventNamed("Rain"), false, &context);
    EXPECT_EQ(Items(*rain.List()), (std::vector<std::string>{"wet", "dry"}));
    // OK without a state closes without setting one.
    rain.accept();
    EXPECT_FALSE(rain.StateSet());
    EXPECT_EQ(rain.result(), QDialog::Accepted);
}

// Total reads Cost and Fee; Cost reads Base twice; Base is given Rain; Top reads Total. A and
// B read each other.
constexpr const char* kInfluenceModel =
    "decision Plan.{go, stay};\n"
    "chance Rain.{wet, dry} = {0.3};\n"
    "value Base given Rain = 10, 20;\n"
    "value Fee = 3;\n"
    "value Cost = Base * 2 + Base;\n"
    "value Total = Cost + Fee;\n"
    "value Top = Total + 1;\n"
    "value A = B + 1;\n"
    "value B = A * 2;\n";

class InfluenceListingTest : public SelectDialogsTest {
protected:
    const char* Program() const override { return kInfluenceModel; }
    // The log text the Influences button writes for `name`.
    std::string Listing(bool value_mode, const std::string& name, bool list_values) {
        std::string log;
        host_.log_pane = [&log](std::string_view text, const LogCharFormat*, int) { log += text; };
        CSelectEventValueDlg dialog(model, &context, value_mode);
        EXPECT_FALSE(dialog.InfluencesButton()->isEnabled());
        Choose(*dialog.List(), name);
        EXPECT_TRUE(dialog.InfluencesButton()->isEnabled());
        dialog.ListValuesBox()->setChecked(list_values);
        QTest::mouseClick(dialog.InfluencesButton(), Qt::LeftButton);
        host_.log_pane = nullptr;
        // The dialog stays open for more.
        EXPECT_EQ(dialog.result(), 0);
        return log;
    }
};

TEST_F(InfluenceListingTest, ValuesAreListedOnceDepthFirstEachBeforeItsInfluences) {
    const struct Case {
        bool value_mode;
        const char* name;
        bool list_values;
        const char* expected;
    } cases[] = {
        {true, "Total", true,
         "\r\nInfluences for value: Total\r\nValue:  Cost\r\nValue:  Base\r\nEvent: Rain\r\nValue:  Fee\r\n"},
        {true, "Total", false, "\r\nInfluences for value: Total\r\nEvent: Rain\r\n"},
        {true, "Fee", true, "\r\nInfluences for value: Fee\r\n"},
        {true, "A", true, "\r\nInfluences for value: A\r\nValue:  B\r\n\t**** Value may be recursive\r\n"},
        {true, "A", false, "\r\nInfluences for value: A\r\n\t**** Value may be recursive\r\n"},
        // Base, Cost, Total and Top: a chain of four values below Rain.
        {false, "Rain", true,
         "\r\nInfluences for event: Rain\r\nValue:  Base\r\nValue:  Cost\r\nValue:  Total\r\nValue:  Top\r\n"
         "\tdepth = 4\r\n"},
        {false, "Rain", false, "\r\nInfluences for event: Rain\r\n\tdepth = 4\r\n"},
        {false, "Plan", true, "\r\nInfluences for event: Plan\r\n\tdepth = 0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << (c.list_values ? " with values" : ""));
        EXPECT_EQ(Listing(c.value_mode, c.name, c.list_values), c.expected);
    }
}

}  // namespace
}  // namespace jov
