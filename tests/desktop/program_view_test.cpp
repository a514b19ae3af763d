// The view of program documents in the running desktop program: a program typed into its
// editor runs from the frame's command and a compile error brings the editor to the front
// with the caret at the error; the view's commands and their enabling follow the kind of
// program; the driver toggle; the mouse wheel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPrinter>
#include <QTimer>
#include <QModelIndex>
#include <QClipboard>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "core/errors.h"
#include "framework/doc_template.h"
#include "framework/file_dialog.h"
#include "framework/ribbon_bar.h"
#include "framework/text_print.h"
#include "workspace/ui/program_view.h"
#include "tests/support/test_host.h"
#include "workspace/program_text.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {


class ProgramViewTest : public ::testing::Test {
protected:
    ProgramViewTest() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("jov-program-view-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        const char* saved = std::getenv("JOV_PROFILE");
        had_profile_ = saved != nullptr;
        if (saved) saved_profile_ = saved;
        setenv("JOV_PROFILE", (folder_ / "Jov.ini").string().c_str(), 1);
        app_ = std::make_unique<CJovApp>(parse_command_line({}), &workspace_place());
        EXPECT_TRUE(app_->InitInstance());
        // Boxes are answered and kept; none may wait for a user.
        host_ = std::make_unique<fixture::TestHost>();
        host_->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return answer_;
        };
        // Child windows take their turn as the active one only in an active frame.
        app_->Frame()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(app_->Frame()));
        QApplication::processEvents();
    }
    ~ProgramViewTest() override {
        host_.reset();
        // Shut-down would ask to save the changed workspace; the tests keep nothing.
        if (desktop_workspace() != nullptr) desktop_workspace()->lastFileTime = -1;
        app_.reset();
        if (had_profile_)
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    CEditTextDoc& AddProgram(const std::string& title, std::uint32_t kind_bits) {
        CEditTextDoc& program = desktop_workspace()->AddProgram(title);
        program.status |= kind_bits;
        return program;
    }
    CEditTextView& Show(CEditTextDoc& program) {
        // Activations still queued from windows opened before come first.
        QApplication::processEvents();
        fw::View* view = show_program_view(*app_->Frame(), program);
        EXPECT_NE(view, nullptr);
        QApplication::processEvents();
        return *dynamic_cast<CEditTextView*>(view);
    }
    fw::CommandState State(int id) { return app_->QueryCommandState(id); }

    std::unique_ptr<CJovApp> app_;
    std::unique_ptr<fixture::TestHost> host_;
    std::vector<std::string> boxes_;
    int answer_ = IDOK;
    std::filesystem::path folder_;

private:
    bool had_profile_ = false;
    std::string saved_profile_;
};

TEST_F(ProgramViewTest, ATypedProgramRunsAndItsCompileErrorBringsTheCaretThere) {
    CEditTextDoc& program = AddProgram("typed", kProgramDriver);
    desktop_workspace()->SetMainModel(&program);
    program.run_options.evaluation_method = 1;
    CEditTextView& view = Show(program);
    EXPECT_EQ(app_->Frame()->ActiveView(), &view);
    ProgramEditView* editor = view.Editor();

    // A correct program first: it runs and logs its expected value.
    const char* lines[] = {"chance C.{a, b} = {0.25};", "value V given C = 8, 4;",
                           "sequence: gamble on C then get V"};
    for (const char* line : lines) {
        QTest::keyClicks(editor, line);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    ASSERT_EQ(program_text(program.editor),
              "chance C.{a, b} = {0.25};\r\nvalue V given C = 8, 4;\r\n"
              "sequence: gamble on C then get V\r\n\r\n");
    EXPECT_EQ(app_->RouteCommand(kCommandDecisionAnalysis), true);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    // 0.25 * 8 + 0.75 * 4 = 5.
    const std::string log = app_->Frame()->Log()->toPlainText().toStdString();
    EXPECT_NE(log.find("Expected value = 5.0"), std::string::npos) << log;

    // Line 2 loses its closing parts: "value V given C = (8, 4;" misses a parenthesis where
    // the semicolon stands, display column 23 of line 2.
    const QFontMetrics metrics(editor->TextFont());
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {},
                      QPoint(editor->CharWidth() + metrics.horizontalAdvance("value V given C = ") + 1,
                             editor->LineHeight() * 1 + 1));
    ASSERT_EQ(program.editor.caret_line(), 1);
    ASSERT_EQ(program.editor.caret_text_column(), 18);
    QTest::keyClicks(editor, "(");
    // The caret leaves the line before the run: the jump must bring it back.
    QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
    ASSERT_EQ(program.editor.caret_line(), 0);
    app_->RouteCommand(kCommandDecisionAnalysis);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(program.error_line, 2);
    EXPECT_EQ(program.editor.caret_line(), 1);
    EXPECT_EQ(program.editor.caret_text_column(), program.error_column);
    EXPECT_EQ(app_->Frame()->ActiveView(), &view);
    // The keyboard goes on typing into the editor after the error's box: the window's focus
    // is the editor's (asked of the window, which under a loaded offscreen run may not be the
    // active one yet).
    EXPECT_EQ(editor->window()->focusWidget(), editor);
    // The same text compiled from a document of its own fails at the same place: the editor
    // handed the compiler the typed text and shows the compiler's column.
    const int typed_column = program.error_column;
    CEditTextDoc& copy = AddProgram("copy", kProgramDriver);
    copy.SetText(program_text(program.editor));
    copy.run_options.evaluation_method = 1;
    desktop_workspace()->SetMainModel(&copy);
    // A run takes the driver program of the active window: the copy's own window.
    app_->Frame()->ActivateDocument(&copy);
    app_->RouteCommand(kCommandDecisionAnalysis);
    EXPECT_EQ(copy.error_line, 2);
    EXPECT_EQ(copy.error_column, typed_column);
    // The error lies in "(8, 4;", columns 18 to 23.
    EXPECT_GE(typed_column, 18);
    EXPECT_LE(typed_column, 24);

    // Undo: the move to the start and the jump are one run of caret moves, which one undo
    // takes back to where the run began; the next undo takes the "(" out.
    Show(program);
    ASSERT_EQ(app_->Frame()->ActiveView(), &view);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(program.editor.caret_line(), 1);
    EXPECT_EQ(program.editor.caret_text_column(), 19);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text_edit_line_text(program.editor, text_edit_record_of_line(program.editor, 1)),
              "value V given C = 8, 4;");
    EXPECT_EQ(program.editor.caret_text_column(), 18);
}

TEST_F(ProgramViewTest, CommandsAreEnabledByTheKindOfProgram) {
    struct Row {
        int id;
        bool plain, driver, command;  // enabled for each kind (no selection, no results)
    };
    const Row rows[] = {
        {kProgramDriverToggle, true, true, false},
        {kClearMemory, false, false, true},
        {kCommandRun, false, false, true},
        {kCommandEcho, false, false, true},
        {kRunSettings, false, true, false},
        {kProgramLinks, true, true, false},
        {kClearOutput, false, false, false},
        {kEditCopy, false, false, false},
        {kEditSelectAll, true, true, true},
        {kCommandUndo, true, true, true},
        {kEditFind, false, false, false},
        {kCommandZoomFull, false, false, false},
    };
    CEditTextDoc& plain = AddProgram("plain", 0);
    CEditTextDoc& driver = AddProgram("driver", kProgramDriver);
    CEditTextDoc& command = AddProgram("command", kProgramCommand | kProgramDriver);
    for (CEditTextDoc* d : {&plain, &driver, &command}) d->SetText("x = 1;\r\n");
    const std::vector<std::pair<CEditTextDoc*, int>> kinds = {
        {&plain, 0}, {&driver, 1}, {&command, 2}};
    for (const auto& [document, kind] : kinds) {
        SCOPED_TRACE(document->title);
        Show(*document);
        for (const Row& r : rows) {
            const bool want = kind == 0 ? r.plain : kind == 1 ? r.driver : r.command;
            EXPECT_EQ(State(r.id).enabled, want) << r.id;
        }
    }
    // A command program never stays a driver program; Echo shows its bit.
    EXPECT_FALSE(command.IsDriverProgram());
    EXPECT_EQ(State(kCommandEcho).checked, std::optional<bool>(false));
    app_->RouteCommand(kCommandEcho);
    EXPECT_EQ(State(kCommandEcho).checked, std::optional<bool>(true));
    // Copy follows the selection while the editor has the focus.
    CEditTextView& view = Show(plain);
    view.Editor()->setFocus();
    QTest::keyClick(view.Editor(), Qt::Key_End, Qt::ShiftModifier);
    EXPECT_TRUE(State(kEditCopy).enabled);
    app_->RouteCommand(kEditCopy);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("x = 1;"));
    // With the focus in the session log, Copy is the log's.
    app_->Frame()->Log()->setFocus();
    EXPECT_FALSE(State(kEditCopy).enabled);
}

TEST_F(ProgramViewTest, TheDriverToggleMovesTheProgramInAndOut) {
    CEditTextDoc& program = AddProgram("toggled", 0);
    program.SetText("value V = 1;\r\n");
    Show(program);
    app_->RouteCommand(kProgramDriverToggle);
    EXPECT_TRUE(program.IsDriverProgram());
    EXPECT_EQ(State(kProgramDriverToggle).checked, std::optional<bool>(true));
    app_->RouteCommand(kProgramDriverToggle);
    EXPECT_FALSE(program.IsDriverProgram());
    EXPECT_TRUE(boxes_.empty());
    // A program that models include cannot become a driver program.
    program.model_reference_count = 1;
    app_->RouteCommand(kProgramDriverToggle);
    EXPECT_FALSE(program.IsDriverProgram());
    EXPECT_EQ(boxes_, std::vector<std::string>{kReferencedDriverWarning});
}

TEST_F(ProgramViewTest, TheWheelScrollsWholeNotches) {
    CEditTextDoc& program = AddProgram("long", 0);
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\r\n";
    program.SetText(text);
    CEditTextView& view = Show(program);
    ProgramEditView* editor = view.Editor();
    const int per_notch = QApplication::wheelScrollLines();
    ASSERT_GT(per_notch, 0);
    const auto wheel = [editor](int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(QPointF(10, 10), editor->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(editor->viewport(), &event);
    };
    wheel(-240, Qt::NoModifier);  // two notches down
    EXPECT_EQ(program.editor.top_line, 2 * per_notch);
    wheel(-100, Qt::NoModifier);  // less than a notch
    EXPECT_EQ(program.editor.top_line, 2 * per_notch);
    wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(program.editor.top_line, 2 * per_notch);
    wheel(120, Qt::NoModifier);
    EXPECT_EQ(program.editor.top_line, per_notch);
}

TEST_F(ProgramViewTest, ActivatingAProgramOpensItsEditorOnce) {
    CEditTextDoc& program = AddProgram("opened", kProgramDriver);
    program.SetText("value V = 1;\r\n");
    ASSERT_EQ(app_->FindDocument(&program), nullptr);
    app_->Frame()->ActivateDocument(&program);
    QApplication::processEvents();
    fw::Document* document = app_->FindDocument(&program);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->Views().size(), 1u);
    auto* view = dynamic_cast<CEditTextView*>(document->FirstView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(app_->Frame()->ActiveView(), view);
    EXPECT_EQ(&view->Doc(), &program);
    // A second activation brings the same window to the front.
    app_->Frame()->ActivateDocument(&program);
    EXPECT_EQ(document->Views().size(), 1u);
    // A command program opens under the command template, in the same kind of view.
    CEditTextDoc& command = AddProgram("commands", kProgramCommand);
    app_->Frame()->ActivateDocument(&command);
    QApplication::processEvents();
    ASSERT_NE(app_->FindDocument(&command), nullptr);
    EXPECT_EQ(app_->FindDocument(&command)->Template()->ResourceId(), 5081);
    EXPECT_NE(dynamic_cast<CEditTextView*>(app_->FindDocument(&command)->FirstView()), nullptr);
    EXPECT_EQ(app_->FindDocument(&program)->Template()->ResourceId(), 5080);
}

TEST_F(ProgramViewTest, TheCaretAndClicksFollowTheTextAsTheFontDrawsIt) {
    CEditTextDoc& program = AddProgram("measured", kProgramDriver);
    const std::string line = "value Wide = 1; // mmmm iiii WWWW llll";
    program.SetText(line + "\r\n");
    CEditTextView& view = Show(program);
    ProgramEditView* editor = view.Editor();
    // A proportional font: each column's place is where the text drawn before it ends.
    editor->SetTextFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    const QFontMetrics metrics(editor->TextFont());
    for (int column : {4, 13, 24, 29, 37}) {
        SCOPED_TRACE(column);
        const int x = editor->CharWidth() +
                      metrics.horizontalAdvance(QString::fromStdString(line.substr(0, column)));
        QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(x + 1, 2));
        EXPECT_EQ(program.editor.caret_line(), 0);
        EXPECT_EQ(program.editor.caret_text_column(), column);
    }
}

TEST_F(ProgramViewTest, CharactersBeyondAsciiAreTypedAsUtf8AndUndoneWhole) {
    CEditTextDoc& program = AddProgram("accents", kProgramDriver);
    program.SetText("x = 1;\r\n");
    CEditTextView& view = Show(program);
    ProgramEditView* editor = view.Editor();
    QTest::keyClick(editor, Qt::Key_End);
    for (const QString& typed : {QStringLiteral(" \u00e9"), QStringLiteral("\u20ac")}) {
        for (QChar c : typed) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(editor, &press);
        }
    }
    const auto line0 = [&] {
        return text_edit_line_text(program.editor, text_edit_record_of_line(program.editor, 0));
    };
    // "é" is C3 A9 and "€" E2 82 AC in UTF-8.
    EXPECT_EQ(line0(), "x = 1; \xC3\xA9\xE2\x82\xAC");
    // One undo takes "€" out whole.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(line0(), "x = 1; \xC3\xA9");
    // Left and Right pass over "é" as one character.
    QTest::keyClick(editor, Qt::Key_End);
    ASSERT_EQ(program.editor.caret_text_column(), 9);
    QTest::keyClick(editor, Qt::Key_Left);
    EXPECT_EQ(program.editor.caret_text_column(), 7);
    QTest::keyClick(editor, Qt::Key_Right);
    EXPECT_EQ(program.editor.caret_text_column(), 9);
}

TEST_F(ProgramViewTest, ARenamedProgramsWindowShowsItsNewTitle) {
    CEditTextDoc& program = AddProgram("before", kProgramDriver);
    CEditTextView& view = Show(program);
    app_->Frame()->RebuildProjectTree();
    CProjectTreeView* tree = app_->Frame()->ProjectTreeView();
    const QModelIndex item = tree->FindDocumentIndex(&program);
    ASSERT_TRUE(item.isValid());
    ASSERT_TRUE(tree->Rename(item, QStringLiteral("after")));
    auto* frame = qobject_cast<QMdiSubWindow*>(view.parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("after"));
}

TEST_F(ProgramViewTest, BoldKeepsTheEditorsFontAndItsLines) {
    CEditTextDoc& program = AddProgram("bold", kProgramDriver);
    program.SetText("value V = 1;\r\n");
    CEditTextView& view = Show(program);
    ProgramEditView* editor = view.Editor();
    const QFont before = editor->TextFont();
    const int line_height = editor->LineHeight();
    ASSERT_TRUE(app_->RouteCommand(kCommandFontBold));
    const QFont after = editor->TextFont();
    EXPECT_TRUE(QFontInfo(after).bold());
    EXPECT_EQ(QFontInfo(after).family(), QFontInfo(before).family());
    EXPECT_EQ(QFontInfo(after).pixelSize(), QFontInfo(before).pixelSize());
    EXPECT_EQ(QFontInfo(after).fixedPitch(), QFontInfo(before).fixedPitch());
    EXPECT_LE(editor->LineHeight(), line_height + line_height / 4);
    ASSERT_TRUE(app_->RouteCommand(kCommandFontBold));
    EXPECT_FALSE(QFontInfo(editor->TextFont()).bold());
}

TEST_F(ProgramViewTest, PrintAndPreviewPrintTheProgramAndPageSetupRunsFromTheFileMenu) {
    CEditTextDoc& program = AddProgram("printed", kProgramDriver);
    program.SetText("value V = 1;\r\nvalue W = 2;\r\n");
    Show(program);
    std::vector<bool> previews;
    const std::filesystem::path pdf = folder_ / "printed.pdf";
    const fw::PrintDialogRunner before = fw::set_print_dialog_runner(
        [&](QPrinter& printer, bool preview, const fw::PagePrinter& pages, QWidget*) {
            previews.push_back(preview);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf.string()));
            pages(printer);
            return true;
        });
    for (int id : {kFilePrint, kFilePrintPreview}) {
        SCOPED_TRACE(id);
        std::filesystem::remove(pdf);
        EXPECT_TRUE(State(id).enabled);
        EXPECT_TRUE(app_->RouteCommand(id));
        std::ifstream in(pdf, std::ios::binary);
        std::string head(4, '\0');
        in.read(head.data(), 4);
        EXPECT_EQ(head, "%PDF");
    }
    EXPECT_EQ(previews, (std::vector<bool>{false, true}));
    fw::set_print_dialog_runner(before);
    // Page Setup of the File menu opens the page setup dialog.
    EXPECT_TRUE(State(kCommandFilePageSetup).enabled);
    bool shown = false;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        shown = dialog != nullptr;
        if (dialog) QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_TRUE(app_->RouteCommand(kCommandFilePageSetup));
    EXPECT_TRUE(shown);
}

TEST_F(ProgramViewTest, CloseTakesTheWorkspaceAndItsWindows) {
    CEditTextDoc& program = AddProgram("closing", kProgramDriver);
    Show(program);
    desktop_workspace()->lastFileTime = -1;  // nothing to save
    EXPECT_TRUE(State(kCommandFileClose).enabled);
    EXPECT_TRUE(app_->RouteCommand(kCommandFileClose));
    QApplication::processEvents();
    EXPECT_EQ(desktop_workspace(), nullptr);
    EXPECT_EQ(app_->Frame()->ActiveView(), nullptr);
    EXPECT_FALSE(State(kCommandFileClose).enabled);
    // A new workspace opens from there.
    EXPECT_TRUE(app_->RouteCommand(kCommandFileNew));
    EXPECT_NE(desktop_workspace(), nullptr);
}

TEST_F(ProgramViewTest, NewWorkspaceClosesTheOldOnesWindows) {
    CEditTextDoc& program = AddProgram("left open", kProgramDriver);
    Show(program);
    desktop_workspace()->lastFileTime = -1;
    EXPECT_TRUE(app_->RouteCommand(kCommandFileNew));
    QApplication::processEvents();
    // The one window left is the new workspace's first model's.
    fw::View* view = app_->Frame()->ActiveView();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(desktop_workspace(), nullptr);
    EXPECT_EQ(view->GetDocument()->SubDoc(), desktop_workspace()->mainModel);
    EXPECT_TRUE(desktop_workspace()->mainModel->IsModel());
    std::size_t documents = 0;
    for (const auto& t : app_->Templates()) documents += t->Documents().size();
    EXPECT_EQ(documents, 1u);
}

TEST_F(ProgramViewTest, ExportDataWritesTheProgramAndDuplicateIsGreyedForIt) {
    CEditTextDoc& program = AddProgram("exported", kProgramDriver);
    program.SetText("value V = 1;\r\n");
    Show(program);
    EXPECT_FALSE(State(kCommandDuplicateModel).enabled);  // only models and fault trees are duplicated
    ASSERT_TRUE(State(kCommandExportData).enabled);
    const std::filesystem::path file = folder_ / "exported.jov";
    std::vector<std::string> filters;
    const fw::FileDialogRunner before = fw::set_file_dialog_runner([&](const fw::FileDialogRequest& r) {
        filters.clear();
        for (const fw::FileFilter& f : r.filters) filters.push_back(f.description + "|" + f.pattern);
        return file.string();
    });
    EXPECT_TRUE(app_->RouteCommand(kCommandExportData));
    EXPECT_EQ(filters, std::vector<std::string>{"Program Files (*.JOV)|*.jov"});
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "value V = 1;\r\n");
    // The written file is the program's file from now on.
    EXPECT_EQ(program.editor.program_file, file.string());

    // A command program is offered the command files.
    CEditTextDoc& commands = AddProgram("commands", kProgramCommand);
    commands.SetText("run;\r\n");
    Show(commands);
    EXPECT_TRUE(app_->RouteCommand(kCommandExportData));
    fw::set_file_dialog_runner(before);
    EXPECT_EQ(filters, (std::vector<std::string>{"Command Files (*.JOV)|*.jov", "(*.CMD)|*.cmd"}));
}

TEST_F(ProgramViewTest, TheUndoListOpensCountingNoActionUntilThePointerIsOnOne) {
    CEditTextDoc& program = AddProgram("undone", kProgramDriver);
    Show(program);
    QWidget* quick = app_->Frame()->Ribbon()->QuickAccess();
    auto* menu = quick->findChild<QMenu*>(QStringLiteral("UndoList"));
    ASSERT_NE(menu, nullptr);
    Q_EMIT menu->aboutToShow();
    ASSERT_GE(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Undo 0 Actions"));
    EXPECT_EQ(menu->actions()[2]->text(), QStringLiteral("Undo last action"));
    Q_EMIT menu->actions()[2]->hovered();
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Undo 1 Actions"));
}

}  // namespace
}  // namespace jov
