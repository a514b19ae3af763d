// The "Options" sheet shown when the spreadsheet program cannot be started: its texts, the path
// it offers and returns, and the defaults it writes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ui/options/spreadsheet_start_prompt.h"
#include "framework/dialogs.h"
#include "platform/profile.h"

namespace jov {
namespace {

// Checks the path prompt against a profile of its own: each test first creates an OwnProfile,
// which points JOV_PROFILE into a new temporary folder and on destruction restores the variable
// and deletes the folder. It then queues an action with when_shown and calls ask_spreadsheet_path,
// whose modal sheet runs that action. The return value, the path argument and the profile together
// show what OK or Cancel did.
struct OwnProfile {
    std::string path;
    std::string saved;
    // Kept apart from the saved text so that a variable that was set but empty is restored as
    // empty, not removed.
    bool had = false;
    OwnProfile() {
        char templ[] = "/tmp/jov-prompt-profile-XXXXXX";
        path = std::string(::mkdtemp(templ)) + "/Jov.ini";
        if (const char* p = std::getenv("JOV_PROFILE")) {
            had = true;
            saved = p;
        }
        ::setenv("JOV_PROFILE", path.c_str(), 1);
    }
    ~OwnProfile() {
        if (had)
            ::setenv("JOV_PROFILE", saved.c_str(), 1);
        else
            ::unsetenv("JOV_PROFILE");
        std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    }
};

// Runs `act` on the sheet once it is shown.
template <typename F>
void when_shown(F act, bool& seen) {
    // `seen` is held by reference and must outlive the modal call, while the action is copied.
    QTimer::singleShot(0, [act, &seen] {
        auto* sheet = qobject_cast<fw::PropertySheet*>(QApplication::activeModalWidget());
        ASSERT_NE(sheet, nullptr);
        // A failed ASSERT above leaves only this lambda, so the flag tells the test that the sheet
        // was really found.
        seen = true;
        act(*sheet);
        // An action cut short by a failed ASSERT would leave the sheet open and the modal loop
        // running; rejecting it lets the test end.
        if (sheet->isVisible()) sheet->reject();
    });
}

TEST(SpreadsheetStartPrompt, OffersTheFailedPathAndReturnsTheEnteredOne) {
    OwnProfile profile;
    // Both stored values differ from the fallbacks used when they are read back (45 against 0, and
    // 0 against 1), so a lost entry cannot pass for a kept one.
    ASSERT_EQ(profile_put_int("DDETimeOut", 45), 0);
    ASSERT_EQ(profile_put_int("ResetXLValues", 0), 0);
    bool seen = false;
    when_shown(
        [](fw::PropertySheet& sheet) {
            EXPECT_EQ(sheet.windowTitle(), "Options");
            EXPECT_EQ(sheet.PageCount(), 1);
            EXPECT_EQ(sheet.ApplyButton(), nullptr);
            auto* page = dynamic_cast<COptionsSpreadsheet*>(sheet.Page(0));
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->Title(), "Links");
            EXPECT_EQ(page->FirstLabel()->text(),
                      "Jov could not start Microsoft Excel. Please update the path below.");
            auto* label = page->findChild<QLabel*>("Control62573");
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), "Path to Microsoft E&xcel:");
            // The buddy link makes the label's mnemonic move the focus to the path entry.
            EXPECT_EQ(label->buddy(), page->PathEdit());
            EXPECT_EQ(page->BrowseButton()->text(), "Browse");
            // The time-out and reset boxes are not part of this form.
            EXPECT_EQ(page->findChild<QWidget*>("Control62202"), nullptr);
            EXPECT_EQ(page->findChild<QWidget*>("Control62593"), nullptr);
            EXPECT_EQ(page->PathEdit()->text(), "/opt/none/soffice");
            // The blanks around the path are there to be trimmed; the returned path has none.
            page->PathEdit()->setText("  /usr/lib/libreoffice/program  ");
            page->findChild<QCheckBox*>("Control62595")->setChecked(true);
            page->SaveDefaults()->setChecked(true);
            sheet.accept();
        },
        seen);
    // The argument works both ways: its value fills the entry, and OK replaces it with the entered
    // path.
    std::string path = "/opt/none/soffice";
    EXPECT_TRUE(ask_spreadsheet_path(path, nullptr));
    EXPECT_TRUE(seen);
    EXPECT_EQ(path, "/usr/lib/libreoffice/program");
    // Saving the defaults keeps the values this form does not show.
    EXPECT_EQ(profile_get_int("DDETimeOut", 0), 45);
    EXPECT_EQ(profile_get_int("ResetXLValues", 1), 0);
    // The fallback is 0, so the 1 can only come from the box checked in the sheet.
    EXPECT_EQ(profile_get_int("OpenXLWBReadOnly", 0), 1);
}

TEST(SpreadsheetStartPrompt, CancelKeepsThePathAndTheProfile) {
    OwnProfile profile;
    bool seen = false;
    when_shown(
        [](fw::PropertySheet& sheet) {
            auto* page = dynamic_cast<COptionsSpreadsheet*>(sheet.Page(0));
            ASSERT_NE(page, nullptr);
            // Both the path and the save box are changed before cancelling, so either would show
            // if Cancel let it through.
            page->PathEdit()->setText("/elsewhere");
            page->SaveDefaults()->setChecked(true);
            sheet.reject();
        },
        seen);
    std::string path = "/opt/none/soffice";
    EXPECT_FALSE(ask_spreadsheet_path(path, nullptr));
    EXPECT_TRUE(seen);
    EXPECT_EQ(path, "/opt/none/soffice");
    // OwnProfile makes the folder but not the file, so a file here would mean that the prompt had
    // written defaults.
    EXPECT_FALSE(std::filesystem::exists(profile.path));
}

}  // namespace
}  // namespace jov
