// The program view's settings sheet, status panes, tree selection and help in the running
// desktop program, and the program links values read from and written back to a program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QPersistentModelIndex>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "core/errors.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/options/options_run_page.h"
#include "app/ui/hosts/program_sheets.h"
#include "app/ui/shell/project_tree_view.h"
#include "app/ui/shell/ribbon_controls.h"
#include "framework/dialogs.h"
#include "framework/doc_template.h"
#include "workspace/ui/program_view.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {


// ---- Reading and storing without a window ---------------------------------------------------

TEST(ProgramLinksValues, TheDependencyCheckingIsTwoBoxesBothWays) {
    // stored value -> (first box, second box); and boxes -> stored value, worked out from the
    // encoding 0 off, 1 both, 2 only the first.
    struct Row {
        int stored;
        bool first, second;
    };
    // Each row starts from a fresh document, so nothing carries over between rows. A stored 2
    // reads back as the first box ticked and the second clear.
    for (const Row& r : {Row{0, false, false}, Row{1, true, true}, Row{2, true, false}}) {
        SCOPED_TRACE(r.stored);
        CEditTextDoc doc;
        doc.run_options.links_sequence_mode = r.stored;
        const ProgramLinks v = read_program_links(doc);
        EXPECT_EQ(v.sequence.use_default_states, r.first);
        EXPECT_EQ(v.sequence.check_linked_events, r.second);
    }
    struct Store {
        bool first, second;
        int want;
    };
    // The last row ticks the second box without the first. The encoding has no value for that
    // pair, so it is stored as 0, the same as both boxes off.
    for (const Store& s : {Store{false, false, 0}, Store{true, true, 1}, Store{true, false, 2},
                           Store{false, true, 0}}) {
        SCOPED_TRACE(std::to_string(s.first) + std::to_string(s.second));
        CEditTextDoc doc;
        // 7 lies outside the encoding 0 to 2, so none of the wanted values is there beforehand. A
        // store that wrote nothing would fail even the rows that want 0.
        doc.run_options.links_sequence_mode = 7;
        ProgramLinks v = read_program_links(doc);
        v.sequence.use_default_states = s.first;
        v.sequence.check_linked_events = s.second;
        store_program_links(doc, v);
        EXPECT_EQ(doc.run_options.links_sequence_mode, s.want);
    }
}

// The document keeps milliseconds and the sheet whole seconds, so 20500 reads as 20 with the half
// second dropped. Storing multiplies by 1000, which means that storing the 20 just read turns
// 20500 into 20000.
TEST(ProgramLinksValues, TheTimeOutIsShownInWholeSecondsAndStoredOnlyWhenAboveZero) {
    CEditTextDoc doc;
    doc.dde_timeout_ms = 20500;
    EXPECT_EQ(read_program_links(doc).links.time_out_seconds, 20);
    // (seconds typed, stored before, stored after)
    struct Row {
        int seconds;
        std::uint32_t before, after;
    };
    // Zero and negative seconds leave the old time-out alone, down to its odd 500 ms: 20500 stays
    // 20500, where a conversion to seconds and back would have given 20000.
    for (const Row& r : {Row{20, 20500, 20000}, Row{20, 20000, 20000}, Row{0, 20500, 20500},
                         Row{-3, 20500, 20500}, Row{7, 20000, 7000}}) {
        SCOPED_TRACE(r.seconds);
        doc.dde_timeout_ms = r.before;
        ProgramLinks v = read_program_links(doc);
        v.links.time_out_seconds = r.seconds;
        store_program_links(doc, v);
        EXPECT_EQ(doc.dde_timeout_ms, r.after);
    }
}

// The document holds the flags as 0 or 1 and the sheet's values hold them as bools. One flag
// starts at 1 and goes to 0 while the other four go from 0 to 1, so swapping that one with another
// on the way back shows up.
TEST(ProgramLinksValues, TheFlagsAndPenaltyGoBackToTheProgram) {
    CEditTextDoc doc;
    doc.reset_sheet_values = 1;
    doc.disable_sheet_screen_updating = 0;
    doc.open_workbooks_read_only = 0;
    doc.run_options.IgnoreUnsuppDataTypes = 0;
    doc.run_options.AllowEventAlreadyActive = 0;
    doc.run_options.AlreadyActivePenalty = -5;
    ProgramLinks v = read_program_links(doc);
    EXPECT_TRUE(v.links.reset_after_run);
    EXPECT_FALSE(v.links.disable_screen_updating || v.links.read_only ||
                 v.links.ignore_unsupported || v.sequence.allow_already_active);
    EXPECT_EQ(v.sequence.penalty, -5);
    v.links.reset_after_run = false;
    v.links.disable_screen_updating = true;
    v.links.read_only = true;
    v.links.ignore_unsupported = true;
    v.sequence.allow_already_active = true;
    // 12.5 has an exact binary form, so the plain equality check below is sound. It also shows
    // that the penalty keeps its fraction.
    v.sequence.penalty = 12.5;
    store_program_links(doc, v);
    EXPECT_EQ(doc.reset_sheet_values, 0);
    EXPECT_EQ(doc.disable_sheet_screen_updating, 1);
    EXPECT_EQ(doc.open_workbooks_read_only, 1);
    EXPECT_EQ(doc.run_options.IgnoreUnsuppDataTypes, 1);
    EXPECT_EQ(doc.run_options.AllowEventAlreadyActive, 1);
    EXPECT_EQ(doc.run_options.AlreadyActivePenalty, 12.5);
}

// ---- In the running program -----------------------------------------------------------------

class ProgramSheetsTest : public ::testing::Test {
protected:
    // The profile variable is set before the application object is made and InitInstance runs, so
    // whatever they read from the environment is already the test's own path. gtest does not allow
    // ASSERT macros in a constructor, hence the EXPECT ones, which let the set-up go on after a
    // failure.
    ProgramSheetsTest() {
        // The process id and the test's name together give each test its own folder, even when
        // several test processes run at once.
        folder_ = std::filesystem::temp_directory_path() /
                  ("jov-program-sheets-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        const char* saved = std::getenv("JOV_PROFILE");
        had_profile_ = saved != nullptr;
        // The text is copied because a later setenv may invalidate the pointer getenv returned.
        if (saved) saved_profile_ = saved;
        setenv("JOV_PROFILE", (folder_ / "Jov.ini").string().c_str(), 1);
        app_ = std::make_unique<CJovApp>(parse_command_line({}), &workspace_place());
        EXPECT_TRUE(app_->InitInstance());
        host_ = std::make_unique<fixture::TestHost>();
        // Message boxes are answered with IDOK at once and their text is kept, so a refused OK in
        // a sheet cannot stop the test waiting for a user.
        host_->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
        // Qt gives keyboard focus to widgets of the active window, and the focus and F1 tests
        // depend on that.
        app_->Frame()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(app_->Frame()));
        QApplication::processEvents();
    }
    // The order matters: the message box handler goes first, then the application, and after that
    // the environment and folder. Shut-down therefore still runs with the test's profile path in
    // place.
    ~ProgramSheetsTest() override {
        host_.reset();
        // Shut-down would ask to save the changed workspace; the tests keep nothing.
        if (desktop_workspace() != nullptr) desktop_workspace()->lastFileTime = -1;
        app_.reset();
        if (had_profile_)
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
        // With an error code argument remove_all reports failure instead of throwing; an exception
        // leaving a destructor would end the whole test process.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The kind bits are added to the status AddProgram gave, so passing 0 leaves that status
    // unchanged.
    CEditTextDoc& AddProgram(const std::string& title, std::uint32_t kind_bits) {
        CEditTextDoc& program = desktop_workspace()->AddProgram(title);
        program.status |= kind_bits;
        return program;
    }
    // Events are processed twice: first to finish activations still queued from earlier windows,
    // which could otherwise take the front again, then to let the new view's own activation
    // arrive.
    CEditTextView& Show(CEditTextDoc& program) {
        QApplication::processEvents();
        fw::View* view = show_program_view(*app_->Frame(), program);
        EXPECT_NE(view, nullptr);
        QApplication::processEvents();
        return *dynamic_cast<CEditTextView*>(view);
    }
    // Runs `command` with the sheet it opens handed to `act` (which closes it).
    void WithSheet(int command, const std::function<void(CProgramLinksSheet&)>& act) {
        bool seen = false;
        // RouteCommand does not return until the modal sheet closes, so the work on the sheet has
        // to be queued beforehand. The zero timer fires inside the sheet's own event loop.
        QTimer::singleShot(0, [&] {
            auto* sheet = qobject_cast<CProgramLinksSheet*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves just this lambda. The flag then stays false, and the check
            // after RouteCommand fails as well.
            ASSERT_NE(sheet, nullptr);
            seen = true;
            act(*sheet);
            // A sheet that `act` left open, as after a refused OK, would keep RouteCommand from
            // returning. Rejecting closes it without storing.
            if (sheet->isVisible()) sheet->reject();
        });
        app_->RouteCommand(command);
        EXPECT_TRUE(seen);
    }

    std::unique_ptr<CJovApp> app_;
    std::unique_ptr<fixture::TestHost> host_;
    // Texts of the message boxes in the order they came; gtest builds a new fixture for each test,
    // so the list starts empty.
    std::vector<std::string> boxes_;
    std::filesystem::path folder_;

private:
    // Tells an unset variable from one set to an empty text, which the saved string alone could
    // not.
    bool had_profile_ = false;
    std::string saved_profile_;
};

TEST_F(ProgramSheetsTest, TheProgramLinksSheetShowsAndStoresTheProgramsSettings) {
    CEditTextDoc& program = AddProgram("linked", 0);
    program.dde_timeout_ms = 15000;
    program.run_options.links_sequence_mode = 2;
    program.run_options.AlreadyActivePenalty = -1000;
    Show(program);

    // 6313 opens on "Sequence"; Cancel leaves the program as it was.
    WithSheet(kProgramSequence, [](CProgramLinksSheet& sheet) {
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Program Links - linked"));
        EXPECT_EQ(sheet.ActivePage()->Title(), QStringLiteral("Sequence"));
        EXPECT_EQ(sheet.Page(0)->Title(), QStringLiteral("Links"));
        EXPECT_EQ(sheet.TimeOut()->value(), 15);
        EXPECT_TRUE(sheet.Check(kSequenceDefaultStates)->isChecked());
        EXPECT_FALSE(sheet.Check(kSequenceCheckLinked)->isChecked());
        // The value is changed before the cancel, so the unchanged 15000 afterwards shows that an
        // edit was dropped.
        sheet.TimeOut()->setValue(3);
        sheet.reject();
    });
    EXPECT_EQ(program.dde_timeout_ms, 15000u);

    // 6312 opens on "Links"; OK stores what the boxes hold.
    WithSheet(kProgramLinks, [](CProgramLinksSheet& sheet) {
        EXPECT_EQ(sheet.ActivePage()->Title(), QStringLiteral("Links"));
        sheet.TimeOut()->setValue(3);
        sheet.Check(kLinksReadOnly)->setChecked(true);
        // This box belongs to the page that is not in front, so OK must gather both pages. The
        // first box is already ticked from mode 2; with the second one ticked too the stored mode
        // becomes 1.
        sheet.Check(kSequenceCheckLinked)->setChecked(true);
        sheet.Check(kSequenceAllow)->setChecked(true);
        sheet.Penalty()->setText(QStringLiteral("-250"));
        sheet.accept();
    });
    EXPECT_EQ(program.dde_timeout_ms, 3000u);
    EXPECT_EQ(program.open_workbooks_read_only, 1);
    EXPECT_EQ(program.run_options.links_sequence_mode, 1);
    EXPECT_EQ(program.run_options.AllowEventAlreadyActive, 1);
    EXPECT_EQ(program.run_options.AlreadyActivePenalty, -250);

    // A penalty that is not a number keeps the sheet open and stores nothing.
    WithSheet(kProgramSequence, [](CProgramLinksSheet& sheet) {
        sheet.Penalty()->setText(QStringLiteral("lots"));
        // A valid change is made next to the bad penalty. The flag must still be 1 afterwards, so
        // the penalty has to be checked before anything is stored.
        sheet.Check(kSequenceAllow)->setChecked(false);
        sheet.accept();
        EXPECT_TRUE(sheet.isVisible());
    });
    EXPECT_EQ(program.run_options.AllowEventAlreadyActive, 1);
    EXPECT_FALSE(boxes_.empty());
}

TEST_F(ProgramSheetsTest, TheRunSettingsSheetsStoreTheSampleCountsOnOkOnly) {
    CEditTextDoc& program = AddProgram("driver", kProgramDriver);
    program.run_options.evaluation_method = 0;
    program.run_options.samples_initial = 100;
    program.run_options.samples_restart = 10;
    Show(program);
    EXPECT_TRUE(app_->QueryCommandState(kRunSettings).enabled);
    EXPECT_TRUE(app_->QueryCommandState(kSensitivitySettings).enabled);

    // Works like WithSheet, but for the run settings sheet: the action is queued first, because
    // RouteCommand blocks until the sheet closes.
    const auto with_sheet = [&](int command, const std::function<void(CRunSettingsSheet&)>& act) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* sheet = qobject_cast<CRunSettingsSheet*>(QApplication::activeModalWidget());
            ASSERT_NE(sheet, nullptr);
            seen = true;
            act(*sheet);
            if (sheet->isVisible()) sheet->reject();
        });
        app_->RouteCommand(command);
        EXPECT_TRUE(seen);
    };

    // Cancel keeps the counts but still stamps the program changed (its compiled form is stale).
    program.change_time = 0;
    // Any value other than 0 would do here; the cancelled sheet must set it back to 0.
    program.compiled_time = 12345;
    with_sheet(kRunSettings, [](CRunSettingsSheet& sheet) {
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Run Settings - driver"));
        EXPECT_FALSE(sheet.RunPage()->Sensitivity());
        EXPECT_EQ(sheet.RunPage()->InitialSamples()->text(), QStringLiteral("100"));
        sheet.RunPage()->InitialSamples()->setText(QStringLiteral("7"));
        sheet.reject();
    });
    EXPECT_EQ(program.run_options.samples_initial, 100);
    EXPECT_NE(program.change_time, 0);
    EXPECT_EQ(program.compiled_time, 0);

    // A count out of range keeps the sheet open and stores nothing.
    with_sheet(kSensitivitySettings, [&](CRunSettingsSheet& sheet) {
        EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Sensitivity Run Settings - driver"));
        EXPECT_TRUE(sheet.RunPage()->Sensitivity());
        // 0 is below the accepted range, so OK is refused with a message box and the count stays
        // 100.
        sheet.RunPage()->InitialSamples()->setText(QStringLiteral("0"));
        sheet.accept();
        EXPECT_TRUE(sheet.isVisible());
    });
    EXPECT_EQ(program.run_options.samples_initial, 100);
    EXPECT_FALSE(boxes_.empty());

    // OK stores the changed counts and method.
    with_sheet(kSensitivitySettings, [](CRunSettingsSheet& sheet) {
        // The button's id in the group is the stored method number, so clicking button 2 gives
        // evaluation_method 2.
        sheet.RunPage()->Method()->button(2)->click();
        sheet.RunPage()->InitialSamples()->setText(QStringLiteral("2500"));
        // The minimum count on the page is kept in samples_restart, which goes from 10 to 40.
        sheet.RunPage()->MinimumSamples()->setText(QStringLiteral("40"));
        sheet.accept();
        EXPECT_FALSE(sheet.isVisible());
    });
    EXPECT_EQ(program.run_options.samples_initial, 2500);
    EXPECT_EQ(program.run_options.samples_restart, 40);
    EXPECT_EQ(program.run_options.evaluation_method, 2);
}

TEST_F(ProgramSheetsTest, TheStatusPanesShowNoPositionOrZoomForAProgram) {
    CEditTextDoc& program = AddProgram("panes", 0);
    Show(program);
    CMainFrame* frame = app_->Frame();
    // The panes and the slider are filled first, so that the later checks see them being cleared
    // and not merely empty from the start.
    frame->CoordinatesPane()->setText(QStringLiteral("X: 4, Y: 9"));
    auto* slider = qobject_cast<CJovZoomSlider*>(frame->ZoomSlider());
    ASSERT_NE(slider, nullptr);
    slider->SetSliderPos(250);
    auto* zoom = frame->statusBar()->findChild<QToolButton*>(
        QStringLiteral("StatusPane%1").arg(kCommandZoomTo));
    ASSERT_NE(zoom, nullptr);
    zoom->setText(QStringLiteral("250%"));
    // Asking for a command's state also runs its update, and that is what clears the panes. All
    // three ids are asked before the contents are checked.
    for (int id : {kStatusPaneCoordinates, kCommandZoomTo, kCommandZoomSlider})
        EXPECT_FALSE(app_->QueryCommandState(id).enabled) << id;
    EXPECT_EQ(frame->CoordinatesPane()->text(), QString());
    EXPECT_EQ(zoom->text(), QString());
    // A slider cannot be blank, so it returns to 100 percent.
    EXPECT_EQ(slider->Zoom(), 100);
}

TEST_F(ProgramSheetsTest, TheEditorTakingTheFocusSelectsItsTreeItem) {
    CEditTextDoc& first = AddProgram("first", 0);
    CEditTextDoc& second = AddProgram("second", 0);
    // The tree is rebuilt once both programs exist, so that it has an item for each to look up.
    app_->Frame()->RebuildProjectTree();
    CProjectTreeView* tree = app_->Frame()->ProjectTreeView();
    ASSERT_NE(tree, nullptr);
    CEditTextView& one = Show(first);
    CEditTextView& two = Show(second);
    // Persistent indexes stay valid if the model changes while events are processed; a plain
    // QModelIndex should not be held that long.
    const QPersistentModelIndex first_item = tree->FindDocumentIndex(&first);
    const QPersistentModelIndex second_item = tree->FindDocumentIndex(&second);
    ASSERT_TRUE(first_item.isValid());
    ASSERT_TRUE(second_item.isValid());
    // The focus starts in the tree with the other program's item current, so the editor really
    // gains the focus and the selection has to move.
    tree->setFocus();
    tree->setCurrentIndex(second_item);
    app_->Frame()->ActivateView(&one);
    one.Editor()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(tree->currentIndex(), QModelIndex(first_item));
    tree->setFocus();
    app_->Frame()->ActivateView(&two);
    two.Editor()->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(tree->currentIndex(), QModelIndex(second_item));
    // Selecting does not take the focus away from the editor.
    EXPECT_TRUE(two.Editor()->hasFocus());
}

TEST_F(ProgramSheetsTest, F1OpensTheHelpTopicOfTheProgramsKind) {
    std::vector<std::string> opened;
    // The handler holds a reference to the local list, so it is removed at the end of the test
    // before the list goes away.
    fw::SetHelpTopicHandler([&](const std::string& topic) { opened.push_back(topic); });
    CEditTextDoc& plain = AddProgram("plain", 0);
    CEditTextDoc& command = AddProgram("command", kProgramCommand);
    QTest::keyClick(Show(plain).Editor(), Qt::Key_F1);
    QTest::keyClick(Show(command).Editor(), Qt::Key_F1);
    // Comparing the whole list checks the order too, and that each key press opened exactly one
    // topic.
    EXPECT_EQ(opened, (std::vector<std::string>{"IDR_PROGRAMTYPE", "IDR_COMMANDTYPE"}));
    fw::SetHelpTopicHandler(nullptr);
}

}  // namespace
}  // namespace jov
