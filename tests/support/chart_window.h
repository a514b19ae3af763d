// A test of the chart windows in the running desktop program: the application started with
// boxes answered Yes (and kept), file dialogs answered with `next_file_`, and the ribbon driven
// as a user does (its check boxes and buttons clicked, its state read back after the update
// pass), with modal dialogs handled as they open.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/errors.h"
#include "framework/file_dialog.h"
#include "framework/ribbon_bar.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"

namespace jov::fixture {

class ChartWindowTest : public ::testing::Test {
protected:
    explicit ChartWindowTest(const char* prefix) : desktop_(prefix) {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDYES;
        };
        saved_runner_ = fw::set_file_dialog_runner([this](const fw::FileDialogRequest&) -> std::optional<std::string> {
            if (next_file_.empty()) return std::nullopt;
            return next_file_;
        });
        Settle();
    }
    ~ChartWindowTest() override {
        fw::set_file_dialog_runner(saved_runner_);
        desktop_.Stop();
    }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { settle(App()); }
    // After the update pass, without waiting: a timer a test has set for a dialog stays due.
    bool Enabled(int id) {
        App().UpdateCommands();
        return App().QueryCommandState(id).enabled;
    }
    bool Checked(int id) {
        Settle();
        App().UpdateCommands();
        QAction* action = App().Action(id);
        return action != nullptr && action->isCheckable() && action->isChecked();
    }
    // Types `text` into the ribbon's edit box `id`, which must be enabled, and presses Enter.
    void Type(int id, const std::string& text) {
        ASSERT_TRUE(Enabled(id)) << id;
        auto* edit = Frame().Ribbon()->findChild<QLineEdit*>(QStringLiteral("RibbonControl%1").arg(id));
        ASSERT_NE(edit, nullptr) << id;
        edit->setText(QString::fromStdString(text));
        Q_EMIT edit->editingFinished();
        Settle();
    }
    // A click on the ribbon check box or button of `id`, which must be enabled; a control that
    // is not shown (in a collapsed group, or a group's option button) sends the same command.
    void Click(int id) {
        Settle();
        ASSERT_TRUE(Enabled(id)) << id;
        auto* button = Frame().Ribbon()->findChild<QToolButton*>(QStringLiteral("RibbonControl%1").arg(id));
        if (button != nullptr && button->isVisible())
            QTest::mouseClick(button, Qt::LeftButton);
        else
            App().RouteCommand(id);
        Settle();
    }
    template <class View>
    View* Active() {
        Settle();
        return dynamic_cast<View*>(Frame().ActiveView());
    }
    // Runs `act` on the next modal dialog once it shows (checking every 10 ms, `tries` times).
    static void WhenModal(std::function<void(QWidget*)> act, int tries) {
        QTimer::singleShot(10, [act, tries] {
            if (QWidget* dialog = QApplication::activeModalWidget())
                act(dialog);
            else if (tries > 0)
                WhenModal(act, tries - 1);
        });
    }
    // Clicks a ribbon command that opens a modal dialog; `act` runs on the dialog once it shows.
    void ClickWithDialog(int id, std::function<void(QWidget*)> act) {
        Settle();
        ASSERT_TRUE(Enabled(id)) << id;
        bool seen = false;
        WhenModal([&](QWidget* dialog) {
            seen = true;
            act(dialog);
            // A dialog the check left open is cancelled, so that the test goes on.
            if (QApplication::activeModalWidget() == dialog)
                if (auto* d = qobject_cast<QDialog*>(dialog)) d->reject();
        }, 200);
        // The ribbon button, or the group's option button, sends the command.
        App().RouteCommand(id);
        Settle();
        EXPECT_TRUE(seen) << "no dialog for " << id;
    }
    // Saves the workspace as `name` in the test's folder, opens another workspace and then the
    // saved one again.
    void SaveAndReopen(const std::string& name) {
        const std::string path = (desktop_.folder() / name).string();
        next_file_ = path;
        App().RouteCommand(kCommandFileSaveAs);
        next_file_.clear();
        Settle();
        ASSERT_TRUE(std::filesystem::exists(path));
        App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/launch.da");
        Settle();
        App().OpenDocumentFile(path);
        Settle();
    }

    DesktopApp desktop_;
    std::vector<std::string> boxes_;
    std::string next_file_;
    fw::FileDialogRunner saved_runner_;
};

}  // namespace jov::fixture
