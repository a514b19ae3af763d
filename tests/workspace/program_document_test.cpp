// The program document: its text as a stored block holds it (form feeds inside the text
// survive a reload), the text following the editor's edits, the status word and its kinds,
// and the error position in its editor.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_host.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "core/log.h"
#include "tests/support/raised_error.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// Exercises a program document through its text, its editor state and its status word, then
// through the questions asked when it is closed, run or cleared. Tests put text in with SetText or
// LoadFile, edit it through the document's own editor record and read it back with Text, so
// document and editor are checked as one state. The first fixture runs in batch mode. The second
// turns batch mode off and records each box and delete question in a list, while a settable answer
// decides the reply. Both fixtures change the shared error state and restore it, and a workspace
// that is opened must be closed again.
class ProgramDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The error state is shared by the whole test program, so the old values are taken before
        // they are overwritten. gtest runs TearDown even after a failed assertion, so they are put
        // back in that case too.
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode = 1;
        error_state.log_mode = 0;
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_;
    }

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
};

// What the block writer stores after the input-document part: the text and its end mark.
std::string stored_block(const CEditTextDoc& doc) { return doc.Text() + "\f\r\n"; }

TEST_F(ProgramDocumentTest, FormFeedsInsideTheTextSurviveAReload) {
    // The fourth text is the hard one: its own last line looks exactly like the end mark. The
    // empty text checks that a block holding only the mark reads as no text at all.
    const std::string texts[] = {
        "page one\r\n\f\r\npage two\r\n",     "\f\r\n", "a\fb\r\nc\r\n",
        "last line is a form feed\r\n\f\r\n", "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        CEditTextDoc written;
        // With the mark added, the text "\f\r\n" goes in as "\f\r\n\f\r\n"; SetText must take off
        // the last form-feed line and leave the first.
        written.SetText(text + "\f\r\n");
        EXPECT_EQ(written.Text(), text);
        CEditTextDoc reread;
        // Each save adds one mark and each load removes one. If a load removed more, the text
        // would lose a form-feed line at every reload.
        reread.SetText(stored_block(written));
        EXPECT_EQ(reread.Text(), text);
        // And once more, as a second save and load would.
        CEditTextDoc again;
        again.SetText(stored_block(reread));
        EXPECT_EQ(again.Text(), text);
    }
}

TEST_F(ProgramDocumentTest, APlainTextWithoutAnEndMarkIsTakenWhole) {
    CEditTextDoc doc;
    // This form feed starts a line but has "b" after it, so it is no end mark. Text ends every
    // line with CR LF, which is why the lone line feed and the unfinished last line come back
    // longer.
    doc.SetText("a\r\n\fb\nc");
    EXPECT_EQ(doc.Text(), "a\r\n\fb\r\nc\r\n");
    doc.SetText("a\r\n\f\r\nb");
    EXPECT_EQ(doc.Text(), "a\r\n\f\r\nb\r\n");
    // Only one end mark is taken off: a form-feed line before it is text.
    doc.SetText("a\r\n\f\r\n\f\r\n");
    EXPECT_EQ(doc.Text(), "a\r\n\f\r\n");
}

TEST_F(ProgramDocumentTest, TheTextFollowsTheEditorsEdits) {
    CEditTextDoc doc;
    doc.SetText("ab\ncd\n");
    EXPECT_EQ(doc.Text(), "ab\r\ncd\r\n");
    text_edit_set_caret(doc.editor, 0, 1);
    text_edit_type(doc.editor, 'x');
    EXPECT_EQ(doc.Text(), "axb\r\ncd\r\n");
    // Column 2 is the end of "cd". Enter opens a line there and takes the caret along, so the "e"
    // lands on the new line.
    text_edit_set_caret(doc.editor, 1, 2);
    text_edit_type(doc.editor, kKeyEnter);
    text_edit_type(doc.editor, 'e');
    EXPECT_EQ(doc.Text(), "axb\r\ncd\r\ne\r\n");
    // Line ends count as two characters: 3 + 2 for "axb", 2 + 2 for "cd" and 1 + 2 for "e" make
    // 12.
    EXPECT_EQ(count_text_length(doc.editor), 12);
}

TEST_F(ProgramDocumentTest, AnEditStampsTheChangeAndMarksTheCompileOutOfDate) {
    CEditTextDoc doc;
    doc.SetText("value V = 1;\n");
    // Starting from 0 and from a nonzero compile time makes both effects visible: the stamp rises
    // above 0 and the compile time falls to 0.
    doc.change_time = 0;
    doc.compiled_time = 12345;
    // Column 10 is just before the "1", so typing "2" gives 21 and leaves the caret before the "1"
    // again.
    text_edit_set_caret(doc.editor, 0, 10);
    text_edit_type(doc.editor, '2');
    EXPECT_GT(doc.change_time, 0);
    EXPECT_EQ(doc.compiled_time, 0);

    // While a bulk change stores its lines the status update does nothing.
    doc.change_time = 0;
    doc.compiled_time = 12345;
    // The typed character still enters the text while this is set; the stamps and the status word
    // are what stay as they were.
    doc.editor.bulk_change = 1;
    text_edit_type(doc.editor, '3');
    doc.UpdateStatusFlags(kProgramDriver, 0, 1, 1);
    EXPECT_EQ(doc.change_time, 0);
    EXPECT_EQ(doc.compiled_time, 12345);
    EXPECT_FALSE(doc.IsDriverProgram());
    doc.editor.bulk_change = 0;
    // Each character went in before the caret's "1".
    EXPECT_EQ(doc.Text(), "value V = 231;\r\n");
}

TEST_F(ProgramDocumentTest, TheStatusWordTellsTheKind) {
    CEditTextDoc doc;
    EXPECT_EQ(doc.status, 0u);
    EXPECT_EQ(doc.origin, 0);
    EXPECT_EQ(doc.model_reference_count, 0);
    EXPECT_FALSE(doc.IsCommandProgram());
    EXPECT_FALSE(doc.IsDriverProgram());

    // The first argument holds the bits to set and the second the bits to clear. The later call
    // uses both at once to turn a driver program into a command program.
    doc.UpdateStatusFlags(kProgramDriver, 0, 0, 0);
    EXPECT_TRUE(doc.IsDriverProgram());
    EXPECT_EQ(doc.editor.status, kProgramDriver);  // the editor's word is the document's
    doc.UpdateStatusFlags(kProgramCommand | kEditEcho, kProgramDriver, 0, 0);
    EXPECT_TRUE(doc.IsCommandProgram());
    EXPECT_FALSE(doc.IsDriverProgram());
    EXPECT_EQ(doc.status, kProgramCommand | kEditEcho);
    // The index counts from 0 and the displayed name from 1.
    EXPECT_EQ(doc.GetObjectiveName(0), "Obj Fn 1");
    EXPECT_EQ(doc.GetObjectiveName(15), "Obj Fn 16");
}

TEST_F(ProgramDocumentTest, ALoadThatFailsNamesItsLine) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("jov-program-doc-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "long.jov").string();
    {
        // The inner block destroys the stream, so the bytes are in the file before LoadFile opens
        // it.
        std::ofstream out(path, std::ios::binary);
        // Only the third line, with 20,000 spaces, is over the limit, so the error line, counted
        // from 1, must be 3.
        out << "a\r\nb\r\n" << std::string(20000, ' ') << "\r\nc\r\n";
    }
    CEditTextDoc doc;
    EXPECT_EQ(raised_text([&] { doc.LoadFile(path); }), "Maximum line length exceeded.");
    EXPECT_EQ(doc.error_line, 3);
    EXPECT_EQ(doc.error_column, 1);
    EXPECT_EQ(doc.source_path, path);
    // A failed load keeps nothing, not even the two good lines before the long one, though the
    // path stays recorded.
    EXPECT_FALSE(doc.HasText());
    EXPECT_EQ(doc.Text(), "");

    {
        std::ofstream out(path, std::ios::binary);
        out << "a\r\nb";
    }
    // The same document object is used again, so a failed load must not stop a later one from
    // working.
    doc.LoadFile(path);
    EXPECT_EQ(doc.Text(), "a\r\nb\r\n");
    std::filesystem::remove_all(folder);
}

TEST_F(ProgramDocumentTest, TheCompilersErrorDisplayFindsTheProgramByWindowOrTitle) {
    CJovDoc& workspace = open_new_workspace();
    CEditTextDoc& first = workspace.AddProgram("Main");
    CEditTextDoc& included = workspace.AddProgram("Payoffs");
    std::string text;
    for (int i = 0; i < 40; ++i) text += "value V" + std::to_string(i) + " = 1;\n";
    first.SetText(text);
    included.SetText(text);
    // The page height is set by hand so that the centring below has a known result.
    first.editor.lines_per_page = included.editor.lines_per_page = 10;

    CEditTextDoc::ShowErrorLocation(&workspace, &first, "", 25, 7);
    EXPECT_EQ(first.error_line, 25);
    EXPECT_EQ(first.error_column, 7);
    EXPECT_EQ(first.editor.caret_line(), 24);
    EXPECT_EQ(first.editor.top_line, 19);  // centred: 5 rows above the caret
    EXPECT_EQ(first.editor.caret_row, 5);

    // Without a pointer the title selects the program. The line is lowered by one for the caret,
    // but column 3 is passed on unchanged.
    CEditTextDoc::ShowErrorLocation(&workspace, nullptr, "Payoffs", 2, 3);
    EXPECT_EQ(included.error_line, 2);
    EXPECT_EQ(included.editor.caret_line(), 1);
    EXPECT_EQ(included.editor.caret_text_column(), 3);

    CEditTextDoc::ShowErrorLocation(&workspace, nullptr, "No such program", 2, 3);  // nothing to show
    EXPECT_EQ(first.error_line, 25);
    close_workspace();
}

// Closing a program's window deletes the program; the boxes it shows are answered here.
class ProgramCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode = 0;
        error_state.log_mode = 0;
        // The handler reads the answer when it is called, so a test can change the reply between
        // two steps.
        host_.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return answer;
        };
        // The delete question, kept as its button and the document's title.
        host_.prompt = [this](PromptRequest& request) {
            EXPECT_EQ(request.style, PromptStyle::DeleteSubDoc);
            boxes.push_back("&Delete " + request.kind_text + " \"" + request.document_name + "\"");
            // Only IDCANCEL refuses; every other answer, the default IDOK included, lets the
            // delete go ahead.
            return answer == IDCANCEL ? kPromptCancel : kPromptDelete;
        };
        workspace = &open_new_workspace();
    }
    void TearDown() override {
        // The workspace is closed first, while the handlers and the non-batch setting it was
        // opened under still hold.
        close_workspace();
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_;
    }

    CEditTextDoc& add(const std::string& title, std::uint32_t status) {
        CEditTextDoc& d = workspace->AddProgram(title);
        // Writing the word directly gives the test exactly the bits it names, whatever AddProgram
        // put there.
        d.status = status;
        return d;
    }

    CJovDoc* workspace = nullptr;
    std::vector<std::string> boxes;
    int answer = IDOK;

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
    fixture::TestHost host_;
};

TEST_F(ProgramCloseTest, TheOnlyDriverProgramStays) {
    CEditTextDoc& driver = add("Driver", kProgramDriver);
    // A plain program does not count as a model, so the driver is still the last one. The refusal
    // comes instead of the delete question, not after it.
    add("Plain program", 0);
    workspace->SetMainModel(&driver);
    EXPECT_FALSE(driver.SaveModified());
    EXPECT_EQ(boxes, std::vector<std::string>{"A Workspace must have at least one model in it."});
    EXPECT_EQ(workspace->mainModel, &driver);
}

TEST_F(ProgramCloseTest, ADeletedMainModelHandsItsRoleToAnotherRunnableDocument) {
    CEditTextDoc& first = add("First", kProgramDriver);
    CEditTextDoc& second = add("Second", kProgramDriver);
    workspace->SetMainModel(&first);
    // Zero lets the cancelled close, which must leave the time alone, be told from the confirmed
    // one, which stamps it.
    workspace->lastChangeTime = 0;

    answer = IDCANCEL;
    EXPECT_FALSE(first.SaveModified());
    EXPECT_EQ(boxes, std::vector<std::string>{"&Delete Program \"First\""});
    EXPECT_EQ(workspace->mainModel, &first);
    EXPECT_EQ(workspace->lastChangeTime, 0);

    answer = IDOK;
    EXPECT_TRUE(first.SaveModified());
    EXPECT_EQ(workspace->mainModel, &second);
    EXPECT_GT(workspace->lastChangeTime, 0);
}

TEST_F(ProgramCloseTest, PlainAndCommandProgramsAskAndAConfirmedDeleteAsksNothing) {
    CEditTextDoc& plain = add("Plain", 0);
    CEditTextDoc& command = add("Commands", kProgramCommand | kProgramDriver);
    // No other program here counts as a driver, yet with the confirmed bit the close goes through
    // without any box.
    CEditTextDoc& confirmed = add("Confirmed", kProgramDriver | kProgramDeleteConfirmed);
    EXPECT_TRUE(plain.SaveModified());
    EXPECT_TRUE(command.SaveModified());  // a command program is never a driver program
    EXPECT_EQ(boxes, (std::vector<std::string>{"&Delete Program \"Plain\"", "&Delete Command \"Commands\""}));
    boxes.clear();
    EXPECT_TRUE(confirmed.SaveModified());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ProgramCloseTest, ACommandRunNeedsCommands) {
    CEditTextDoc& command = add("Commands", 0x2041);
    EXPECT_FALSE(command.BeginCommandRun());
    EXPECT_EQ(boxes, std::vector<std::string>{"No commands to execute."});

    command.SetText("display V\n");
    command.editor.anchor_line = 0;
    const int before = text_sink.text_capture_count;
    // ASSERT is needed because the lines below read the capture buffer, which a refused run would
    // not have opened.
    ASSERT_TRUE(command.BeginCommandRun());
    ASSERT_EQ(text_sink.text_capture_count, before + 1);
    EXPECT_EQ(std::string(text_sink.text_capture_buffer->view, text_sink.text_capture_buffer->used), "display V\r\n");
    // A successful start leaves its capture open, so the test ends it, after copying the text out.
    text_capture_end();
    EXPECT_EQ(command.editor.anchor_line, -1);  // the selection is cancelled
}

TEST_F(ProgramCloseTest, ClearingTheTextRetitlesTheProgramAndRestampsIt) {
    CEditTextDoc& mine = add("Mine", kProgramDriver);
    mine.SetText("value x = 1;\n");
    mine.change_time = 5;
    mine.compiled_time = 6;
    answer = IDNO;
    EXPECT_EQ(mine.ClearText(), 0);  // declined: nothing changes
    EXPECT_EQ(mine.title, "Mine");
    EXPECT_TRUE(mine.HasText());
    EXPECT_EQ(mine.change_time, 5);

    answer = IDYES;
    const std::int32_t before = stored_now();
    EXPECT_EQ(mine.ClearText(), 1);
    EXPECT_FALSE(mine.HasText());
    EXPECT_EQ(mine.title, "Program");  // the kind's default word, free in the workspace
    // The new stamp may fall in the same second as the one taken before, so the check is "not
    // earlier" instead of "later".
    EXPECT_FALSE(time_before(mine.change_time, before));
    EXPECT_EQ(mine.compiled_time, 0);

    // A second one: the default title is taken, ignoring case.
    CEditTextDoc& other = add("Other", 0);
    // The first program now holds the title "Program", so clearing this one has to add a number.
    other.SetText("value y = 2;\n");
    EXPECT_EQ(other.ClearText(), 1);
    EXPECT_EQ(other.title, "Program1");

    // A program that only a stored file marks keeps its title.
    CEditTextDoc& stored = add("Stored", kProgramStoredOnly);
    stored.SetText("value z = 3;\n");
    EXPECT_EQ(stored.ClearText(), 1);
    EXPECT_EQ(stored.title, "Stored");
}

}  // namespace
}  // namespace jov
