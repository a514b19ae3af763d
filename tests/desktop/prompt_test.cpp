// The question dialogs and the one facility that asks them: buttons, layout by kind, the check
// box, Escape, and the answers batch and automation mode give without a window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/ui/shell/desktop_host.h"
#include "app/ui/shell/prompt_dialogs.h"
#include "core/errors.h"
#include "core/host_interface.h"
#include "core/prompt.h"
#include "tests/support/test_host.h"
#include "workspace/desktop_session.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// Runs `act` on the active modal dialog once exec() has shown it.
void when_shown(std::function<void(QWidget*)> act) {
    // The zero timer only fires once an event loop runs, so this is called before exec(), whose
    // nested loop then delivers it. The lambda copies `act` because this function has returned by
    // then. What `act` itself captures by reference must stay alive until exec() returns.
    QTimer::singleShot(0, [act] {
        QWidget* dialog = QApplication::activeModalWidget();
        // In a lambda, ASSERT_NE returns from the lambda only: `act` is skipped, but the test that
        // queued it goes on.
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
}

// Clicks near the left end, where a check box has its indicator.
void click(QAbstractButton* button) {
    // A check box reacts only on its indicator or label, so a click at the centre of a wide one
    // could miss. A push button takes the click anywhere on its face.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

TEST(PromptDialogTest, EachKindShowsItsButtonsEvenlySpaced) {
    struct Case {
        int kind;
        // In the order of the id loop below, since the two vectors are compared element by
        // element.
        std::vector<int> shown;
    };
    const Case cases[] = {
        {2, {kPromptYes, kPromptCancel}},
        {3, {kPromptYes, kPromptFirstOption, kPromptCancel}},
        {4, {kPromptYes, kPromptFirstOption, kPromptSecondOption, kPromptCancel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The two empty strings are the captions for Yes and Cancel; the 1 after them turns the
        // check box on.
        CPromptDlg dialog(c.kind, "Save the workspace?", "Prompt", "Yes &All", "Second", "", "",
                          1, "&Don't ask again", nullptr);
        // Shown without exec(), so that the test can go on and measure. Until the dialog is shown,
        // isVisible() is false for every button in it.
        dialog.show();
        std::vector<int> visible;
        for (int id : {kPromptYes, kPromptFirstOption, kPromptSecondOption, kPromptCancel})
            if (dialog.Button(id)->isVisible()) visible.push_back(id);
        EXPECT_EQ(visible, c.shown);
        const int w = dialog.width();
        const int b = dialog.Button(kPromptYes)->width();
        if (c.kind == 2) {
            // Two buttons leave three equal gaps. With w = 320 and b = 80, g = 160 / 3 = 53, which
            // puts Yes at 53 and Cancel at 80 + 106 = 186. The pixel lost to integer division ends
            // up on the right, where 54 remain.
            const int g = (w - 2 * b) / 3;
            EXPECT_EQ(dialog.Button(kPromptYes)->x(), g);
            EXPECT_EQ(dialog.Button(kPromptCancel)->x(), b + 2 * g);
        } else if (c.kind == 3) {
            // Three buttons leave four gaps. With w = 320 and b = 80, g = 80 / 4 = 20, so the
            // buttons stand at 20, 120 and 220. The sums hold only while all buttons are as wide
            // as Yes, the one measured.
            const int g = (w - 3 * b) / 4;
            EXPECT_EQ(dialog.Button(kPromptYes)->x(), g);
            EXPECT_EQ(dialog.Button(kPromptFirstOption)->x(), b + 2 * g);
            EXPECT_EQ(dialog.Button(kPromptCancel)->x(), 2 * b + 3 * g);
            EXPECT_EQ(dialog.Button(kPromptFirstOption)->text(), QStringLiteral("Yes &All"));
        } else {
            // The resource's places: left to right.
            EXPECT_LT(dialog.Button(kPromptYes)->x(), dialog.Button(kPromptFirstOption)->x());
            EXPECT_LT(dialog.Button(kPromptFirstOption)->x(),
                      dialog.Button(kPromptSecondOption)->x());
            EXPECT_LT(dialog.Button(kPromptSecondOption)->x(), dialog.Button(kPromptCancel)->x());
            EXPECT_EQ(dialog.Button(kPromptSecondOption)->text(), QStringLiteral("Second"));
        }
        // Empty captions keep the resource's.
        EXPECT_EQ(dialog.Button(kPromptYes)->text(), QStringLiteral("Yes"));
        EXPECT_EQ(dialog.Button(kPromptCancel)->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Prompt"));
        EXPECT_EQ(dialog.CheckBox()->text(), QStringLiteral("&Don't ask again"));
        EXPECT_TRUE(dialog.CheckBox()->isVisible());
    }
}

TEST(PromptDialogTest, WithoutTheCheckBoxTheButtonsMoveUpUnderTheQuestion) {
    // The pair differs only in the check box argument, so any difference in position comes from
    // that alone.
    CPromptDlg with(2, "Q", "Prompt", "", "", "Keep", "Drop", 1, "check", nullptr);
    CPromptDlg without(2, "Q", "Prompt", "", "", "Keep", "Drop", 0, "check", nullptr);
    with.show();
    without.show();
    EXPECT_FALSE(without.CheckBox()->isVisible());
    // Checked separately because hiding a widget in Qt does not disable it.
    EXPECT_FALSE(without.CheckBox()->isEnabled());
    // The buttons rise by exactly the check box's height: if it is 20 high and Yes stands at y =
    // 90 with it, Yes stands at 70 without it. The room gained stays empty at the bottom.
    const int up = with.CheckBox()->height();
    EXPECT_EQ(without.Button(kPromptYes)->y(), with.Button(kPromptYes)->y() - up);
    EXPECT_EQ(without.Button(kPromptCancel)->y(), with.Button(kPromptCancel)->y() - up);
    EXPECT_EQ(without.size(), with.size()) << "the dialog keeps its size";
    EXPECT_EQ(without.Button(kPromptYes)->text(), QStringLiteral("Keep"));
    EXPECT_EQ(without.Button(kPromptCancel)->text(), QStringLiteral("Drop"));
}

TEST(PromptDialogTest, AnswersAreTheButtonsAndEscapeIsCancel) {
    struct Case {
        const char* name;
        std::function<void(CPromptDlg&)> act;
        // What exec() returns: the id of the button pressed, or 0 (QDialog::Rejected) when Escape
        // closes the dialog.
        int want;
        int want_check;
    };
    const Case cases[] = {
        {"yes", [](CPromptDlg& d) { click(d.Button(kPromptYes)); }, kPromptYes, 0},
        {"first option", [](CPromptDlg& d) { click(d.Button(kPromptFirstOption)); },
         kPromptFirstOption, 0},
        {"second option", [](CPromptDlg& d) { click(d.Button(kPromptSecondOption)); },
         kPromptSecondOption, 0},
        {"cancel after ticking",
         [](CPromptDlg& d) {
             // This dialog hands back the tick even when the answer is Cancel, unlike
             // CPromptDefaultDlg in the next test, which leaves check_state at 0.
             click(d.CheckBox());
             click(d.Button(kPromptCancel));
         },
         kPromptCancel, 1},
        {"escape", [](CPromptDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0, 0},
        {"enter is yes", [](CPromptDlg& d) { QTest::keyClick(&d, Qt::Key_Return); }, kPromptYes,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four buttons, so that each id in the table can be clicked, and a new dialog per case, so
        // that no tick carries over.
        CPromptDlg dialog(4, "Q", "Prompt", "One", "Two", "", "", 1, "check", nullptr);
        when_shown([&](QWidget*) { c.act(dialog); });
        const int answer = dialog.exec();
        // A rejected dialog (Escape, close box) is Cancel to run_prompt_dialog.
        EXPECT_EQ(answer, c.want);
        EXPECT_EQ(dialog.check_state, c.want_check);
    }
}

TEST(PromptDefaultDialogTest, YesAndNoTakeTheCheckBoxCancelDoesNot) {
    struct Case {
        const char* name;
        int show_cancel;
        // Takes the concrete dialog rather than the QWidget that when_shown passes, which is why
        // the callback below ignores its argument.
        std::function<void(CPromptDefaultDlg&)> act;
        int want;
        int want_check;
    };
    const Case cases[] = {
        {"yes after ticking", 1,
         [](CPromptDefaultDlg& d) {
             click(d.CheckBox());
             click(d.Button(kPromptDefaultYes));
         },
         kPromptDefaultYes, 1},
        {"no", 1, [](CPromptDefaultDlg& d) { click(d.Button(kPromptNo)); }, kPromptNo, 0},
        {"cancel after ticking", 1,
         [](CPromptDefaultDlg& d) {
             // The tick is made and then dropped: only Yes or No may turn it into a stored
             // default.
             click(d.CheckBox());
             click(d.Button(kPromptCancel));
         },
         kPromptCancel, 0},
        {"escape without cancel", 0,
         [](CPromptDefaultDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPromptDefaultDlg dialog;
        // The fields are filled in before exec(); the callback then checks that the widgets took
        // them over.
        dialog.question = "Clear the results?";
        dialog.show_cancel = c.show_cancel;
        QPoint cancel_place;
        // Starts as true, so the case without Cancel passes only if the callback really ran and
        // wrote false.
        bool cancel_shown = true;
        when_shown([&](QWidget*) {
            // Read while the dialog is open, because after exec() it is closed and isVisible()
            // would be false for every button.
            cancel_shown = dialog.Button(kPromptCancel)->isVisible();
            cancel_place = dialog.Button(kPromptCancel)->pos();
            EXPECT_EQ(dialog.Question()->text(), QStringLiteral("Clear the results?"));
            EXPECT_EQ(dialog.CheckBox()->text(), QStringLiteral("&Use response as default"));
            // With Cancel hidden, No moves into its place, so the row still ends at the same spot.
            if (!c.show_cancel) {
                EXPECT_EQ(dialog.Button(kPromptNo)->pos(), cancel_place);
            }
            c.act(dialog);
        });
        EXPECT_EQ(dialog.exec(), c.want);
        EXPECT_EQ(dialog.check_state, c.want_check);
        EXPECT_EQ(cancel_shown, c.show_cancel != 0);
    }
}

TEST(DeleteSubdocDialogTest, AsksByNameAndDeletesOnEnter) {
    CDeleteSubdocDlg dialog;
    // The kind goes into the Delete button's caption, and the name goes in quotes into the
    // question.
    dialog.kind_text = "Program";
    dialog.name_text = "Budget";
    // Hides the button that would close the workspace, leaving deletion as the only action besides
    // Cancel.
    dialog.delete_only = 1;
    when_shown([&](QWidget*) {
        EXPECT_EQ(dialog.Question()->text(), QStringLiteral("Do you want to delete \"Budget\"?"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Confirm Delete"));
        EXPECT_EQ(dialog.Button(kPromptDelete)->text(), QStringLiteral("&Delete Program"));
        EXPECT_FALSE(dialog.Button(kPromptCloseWorkspace)->isVisible());
        QTest::keyClick(&dialog, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.exec(), kPromptDelete);
}

// Batch and automation mode answer without a window; the desktop asks its dialog.
TEST(PromptFacilityTest, BatchAndAutomationAnswerByThemselves) {
    struct Case {
        const char* name;
        PromptStyle style;
        // 0 means the caller gave no default, and the style's own affirmative answer is used; any
        // other value is returned as it stands.
        int default_answer;
        int want;
    };
    const Case cases[] = {
        {"buttons", PromptStyle::Buttons, 0, kPromptYes},
        {"yes no cancel", PromptStyle::YesNoCancel, 0, kPromptDefaultYes},
        {"delete", PromptStyle::DeleteSubDoc, 0, kPromptDelete},
        {"the caller's default", PromptStyle::Buttons, kPromptCancel, kPromptCancel},
    };
    int asked = 0;
    fixture::TestHost spy;
    // Counts the questions that reach the host. Its answer is one that no case in the table
    // expects.
    spy.prompt = [&](PromptRequest&) {
        ++asked;
        return kPromptSecondOption;
    };
    for (int mode = 0; mode < 2; ++mode) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Exactly one flag is set per pass, so each must be enough by itself to keep the
            // question from the host.
            error_state.batch_mode = mode == 0 ? 1 : 0;
            error_state.started_for_automation = mode == 1 ? 1 : 0;
            PromptRequest request;
            request.style = c.style;
            request.default_answer = c.default_answer;
            // Set beforehand to show that an automatic answer leaves the caller's check state as
            // it was.
            request.check_state = 1;
            EXPECT_EQ(ask_prompt(request), c.want);
            EXPECT_EQ(request.check_state, 1);
        }
    }
    // error_state is shared by the whole program. Both flags are cleared here so that the last
    // question reaches the host and later tests start in desktop mode.
    error_state.batch_mode = 0;
    error_state.started_for_automation = 0;
    // Eight requests, four cases in two modes, and none reached the host.
    EXPECT_EQ(asked, 0);
    PromptRequest request;
    EXPECT_EQ(ask_prompt(request), kPromptSecondOption);
    EXPECT_EQ(asked, 1);
}

TEST(PromptFacilityTest, TheDesktopHostAsksTheDialogs) {
    // Declared before the host that refers to it, and so destroyed after it.
    DesktopSession session{workspace_place()};
    DesktopHost desktop(session);
    // The previous host is kept and put back at the end, since `desktop` is a local that ends with
    // this test. The ASSERTs stand inside callbacks, so a failing one does not skip that step.
    HostInterface* saved = install_host(&desktop);
    PromptRequest request;
    request.button_count = 3;
    request.first_option = "Yes &All";
    request.show_check = true;
    when_shown([](QWidget* dialog) {
        // The cast also proves which dialog class the host chose for a request that leaves `style`
        // at its default.
        auto* prompt = qobject_cast<CPromptDlg*>(dialog);
        ASSERT_NE(prompt, nullptr);
        click(prompt->CheckBox());
        click(prompt->Button(kPromptFirstOption));
    });
    EXPECT_EQ(ask_prompt(request), kPromptFirstOption);
    // The tick comes back through the request itself, which ask_prompt changes in place.
    EXPECT_EQ(request.check_state, 1);

    // The Yes-to-all question is the three-button prompt.
    when_shown([](QWidget* dialog) {
        auto* prompt = qobject_cast<CPromptDlg*>(dialog);
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->Button(kPromptFirstOption)->text(), QStringLiteral("Yes &All"));
        EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Missing default"));
        click(prompt->Button(kPromptFirstOption));
    });
    // The same button that answered kPromptFirstOption above is translated here to kPromptYesAll,
    // and Escape below becomes IDCANCEL.
    EXPECT_EQ(host().ask_yes_all("Use defaults?", "Missing default", "Yes &All"), kPromptYesAll);
    when_shown([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    EXPECT_EQ(host().ask_yes_all("Use defaults?", "Missing default", "Yes &All"), IDCANCEL);

    // The delete question.
    PromptRequest remove;
    remove.style = PromptStyle::DeleteSubDoc;
    remove.kind_text = "Program";
    remove.document_name = "Budget";
    when_shown([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    // Callers of ask_prompt get kPromptCancel for Escape, not a bare dialog result.
    EXPECT_EQ(ask_prompt(remove), kPromptCancel);
    install_host(saved);
}

// A linked event outside the tree is asked about in "Missing Linked Event": Yes goes on (1), "Yes,
// ignore all" stops the questions (2), No or Escape stops the run (0); the check box comes back
// ticked or not, as the user left it.
TEST(PromptFacilityTest, TheDesktopHostAsksAboutAMissingLinkedEvent) {
    DesktopSession session{workspace_place()};
    DesktopHost desktop(session);
    HostInterface* saved = install_host(&desktop);
    EXPECT_TRUE(host().can_ask_missing_linked_event());
    const std::string text = "Linked event \"Go\" does not appear in the decision tree. Its default state will be "
                             "used for calculations in Excel or linked programs. Continue?";
    struct Case {
        const char* name;
        int button;  // 0: Escape
        bool tick;
        int answer;
    };
    const Case cases[] = {
        {"yes", kPromptYes, false, 1},
        {"yes, ignore all, ticked", kPromptFirstOption, true, 2},
        {"no", kPromptCancel, false, 0},
        {"escape", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        when_shown([&](QWidget* dialog) {
            auto* prompt = qobject_cast<CPromptDlg*>(dialog);
            ASSERT_NE(prompt, nullptr);
            EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Missing Linked Event"));
            EXPECT_EQ(prompt->Question()->text(), QString::fromStdString(text));
            EXPECT_EQ(prompt->Button(kPromptYes)->text(), QStringLiteral("Yes"));
            EXPECT_EQ(prompt->Button(kPromptFirstOption)->text(), QStringLiteral("Yes, ignore &all"));
            EXPECT_EQ(prompt->Button(kPromptCancel)->text(), QStringLiteral("&No"));
            EXPECT_FALSE(prompt->Button(kPromptSecondOption)->isVisible());
            EXPECT_TRUE(prompt->CheckBox()->isVisible());
            EXPECT_EQ(prompt->CheckBox()->text(),
                      QStringLiteral("Don't check this model again (can be reset in Model | Settings)"));
            EXPECT_FALSE(prompt->CheckBox()->isChecked());
            if (c.tick) click(prompt->CheckBox());
            // 0 is no button's id, so it must not be passed to Button().
            if (c.button == 0)
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                click(prompt->Button(c.button));
        });
        // Reset for each case, so a tick from the case before cannot satisfy the comparison below.
        bool dont_check_again = false;
        EXPECT_EQ(host().ask_missing_linked_event(text, dont_check_again), c.answer);
        EXPECT_EQ(dont_check_again, c.tick);
    }
    install_host(saved);
}

}  // namespace
}  // namespace jov
