// The conversion dialogs offscreen: the options dialog's boxes against the stored mask, and the
// conversion dialog refusing a missing workbook and converting a workbook Calc saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/errors.h"
#include "platform/profile.h"
#include "spreadsheet/convert/convert_options.h"
#include "spreadsheet/ui/conversion_dialog.h"

namespace jov {
namespace {

// The statics are built on the first call and last until the process exits, because QApplication
// keeps references to argc and argv. The platform variable is set before the application is
// constructed, since Qt chooses its platform plugin at that point; later calls return the same
// object.
QApplication& application() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // The process id keeps tests that run at the same time from sharing a profile, and the
        // removal below drops one left by an earlier process with the same id.
        profile_ = testing::TempDir() + "conversion_dialog_profile_" + std::to_string(getpid()) + ".ini";
        std::remove(profile_.c_str());
        setenv(kProfileEnvironmentVariable, profile_.c_str(), 1);
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 1;  // warnings go to the log, never to a box
        // The options are global, so they are reset here and again in TearDown; otherwise a mask
        // loaded by one test would show up in the next.
        default_convert_options();
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        unsetenv(kProfileEnvironmentVariable);
        std::remove(profile_.c_str());
        default_convert_options();
    }
    std::string profile_;
    int saved_batch_ = 0;
};

TEST_F(DialogTest, OptionsShowTheDefaultsAndStoreTheMask) {
    load_convert_options();
    CConvertOptsDlg dialog;
    // The true entries 3, 4, 7 and 8 are the bits of 0x198 (8 + 16 + 128 + 256). Entry 9 is the
    // prefix box, whose stored bit 0x200 is inverted, so checked means the bit is clear.
    const bool expected[10] = {false, false, false, true, true, false, false, true, true, true};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dialog.boxes[i]->isChecked(), expected[i]) << i;
    dialog.boxes[9]->setChecked(false);  // always prefix off
    dialog.accept();
    // Unchecking the prefix box sets its inverted bit: 0x198 | 0x200 is 0x398.
    EXPECT_EQ(profile_get_int("Convert", -1), 0x198 | 0x200);
    EXPECT_EQ(convert_options.always_prefix, 0);
    // Defaults set the boxes again, storing nothing until OK.
    CConvertOptsDlg again;
    EXPECT_FALSE(again.boxes[9]->isChecked());
    again.boxes[0]->setChecked(true);
    again.OnDefaults();
    EXPECT_TRUE(again.boxes[9]->isChecked());
    EXPECT_FALSE(again.boxes[0]->isChecked());
    again.reject();
    EXPECT_EQ(profile_get_int("Convert", -1), 0x198 | 0x200);
}

TEST_F(DialogTest, AMissingWorkbookKeepsTheDialogOpen) {
    CConversionDlg dialog;
    dialog.path_edit->setText("/nonexistent/book.xlsx");
    dialog.accept();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(dialog.program_text.empty());
    EXPECT_TRUE(dialog.ok_button->isEnabled());
    dialog.path_edit->setText("");
    EXPECT_FALSE(dialog.ok_button->isEnabled());
}

TEST_F(DialogTest, TheWorkbookFieldShowsAWholePath) {
    // A path of 60 characters or more is read whole, without scrolling the field. The file
    // exists, so that showing the dialog does not open the file dialog.
    std::string dir = testing::TempDir() + "quarterly-capital-plan";
    while (dir.size() < 44) dir += "-models";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/budget-2026.xlsx";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const QString path = QString::fromStdString(file);
    // The folder has at least 44 characters and "/budget-2026.xlsx" adds 17, so the path has at
    // least 61.
    ASSERT_GE(path.size(), 60);
    CConversionDlg dialog;
    dialog.path = file;
    dialog.show();
    // Pending show and resize events must be handled first, so that the layout has given the field
    // its width before it is measured.
    QApplication::processEvents();
    EXPECT_EQ(dialog.path_edit->text(), path);
    const int text_width = dialog.path_edit->fontMetrics().horizontalAdvance(path);
    EXPECT_GT(dialog.path_edit->contentsRect().width(), text_width);
    dialog.hide();
    std::filesystem::remove_all(dir);
}

TEST_F(DialogTest, AWorkbookBecomesAProgramNamedAfterIt) {
    const std::string book = std::string(JOV_SOURCE_DIR) + "/fuzz/seeds/workbook_conversion-calc-functions.xls";
    int runs = 0;
    // The dialog hands its conversion to this runner, which must call the work itself; it does so
    // at once and counts the calls.
    CConversionDlg dialog(nullptr, [&](const std::function<void()>& work, const char*) {
        ++runs;
        work();
    });
    dialog.path_edit->setText(QString::fromStdString(book));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialog.program_name, "workbook_conversion-calc-functions.xls");
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(dialog.program_text.rfind("// Options: Embed Unnamed Constants, ", 0), 0u) << dialog.program_text;
    EXPECT_NE(dialog.program_text.find("#options +x,+i\r\n"), std::string::npos);
    EXPECT_NE(dialog.program_text.find("\r\nvalue Calc_A1 = @pi;"), std::string::npos) << dialog.program_text;
    // The command procedure option, bit 0x004, is not part of the default 0x198, so no display
    // text is expected.
    EXPECT_TRUE(dialog.display_text.empty());
}

}  // namespace
}  // namespace jov
