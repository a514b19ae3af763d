// The program editor's window offscreen: keys typed into it edit the editor's text as typing
// does, clicks and keys move the caret, the scroll bar moves the view with the caret in its
// cell, Ctrl+Z undoes through the ring, and the page is painted from the top line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "core/errors.h"
#include "workspace/ui/program_edit_view.h"
#include "tests/support/test_host.h"
#include "workspace/program_text.h"
#include "workspace/text_edit_find.h"

namespace jov::fw {
namespace {

class ProgramEditViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        host_.box = [this](const std::string& text, unsigned) {
            messages_.push_back(text);
            return IDOK;
        };
        ring_.SetLimit(state_, 100);
        view_.resize(400, 300);
        view_.show();
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        EXPECT_TRUE(messages_.empty()) << messages_.front();
    }
    void Load(const std::string& text) {
        load_program_text(state_, text);
        ring_.Reset();
    }
    void Ctrl(Qt::Key key) { QTest::keyClick(&view_, key, Qt::ControlModifier); }

    fixture::TestHost host_;
    std::vector<std::string> messages_;
    int saved_batch_ = 0;
    TextEditorState state_;
    TextUndoRing ring_;
    ProgramEditView view_{state_, ring_};
};

TEST_F(ProgramEditViewTest, TypingAProgramEditsTheBuffer) {
    QTest::keyClicks(&view_, "a = 1;");
    QTest::keyClick(&view_, Qt::Key_Return);
    QTest::keyClicks(&view_, "b = a + 2;");
    QTest::keyClick(&view_, Qt::Key_Backspace);
    QTest::keyClick(&view_, Qt::Key_Backspace);
    QTest::keyClicks(&view_, "3;");
    EXPECT_EQ(program_text(state_), "a = 1;\r\nb = a + 3;\r\n");
    EXPECT_EQ(state_.caret_line(), 1);
    EXPECT_EQ(state_.caret_text_column(), 10);

    // Up keeps the column, End goes past the line's last character.
    QTest::keyClick(&view_, Qt::Key_Up);
    EXPECT_EQ(state_.caret_line(), 0);
    EXPECT_EQ(state_.caret_text_column(), 10);
    QTest::keyClick(&view_, Qt::Key_End);
    EXPECT_EQ(state_.caret_text_column(), 6);
    QTest::keyClicks(&view_, " // one");
    EXPECT_EQ(program_text(state_), "a = 1; // one\r\nb = a + 3;\r\n");

    // A run of letters is one undo step; each other character is one.
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(program_text(state_), "a = 1; // \r\nb = a + 3;\r\n");
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(program_text(state_), "a = 1; //\r\nb = a + 3;\r\n");
    EXPECT_EQ(state_.caret_line(), 0);
    EXPECT_EQ(state_.caret_text_column(), 9);
    // Control letters other than Z type nothing.
    Ctrl(Qt::Key_Q);
    EXPECT_EQ(program_text(state_), "a = 1; //\r\nb = a + 3;\r\n");
}

// A text pasted from another program ends its lines in a line feed alone (or CR LF): each one
// starts a new line of the program, the caret after the pasted text; Ctrl+Z takes it out again.
TEST_F(ProgramEditViewTest, PastedLineFeedsStartNewLines) {
    Load("a = 1;\r\n");
    text_edit_set_caret(state_, 0, 6);
    for (const char* pasted : {"\nb = 2;\nc = 3;", "\r\nb = 2;\r\nc = 3;"}) {
        QApplication::clipboard()->setText(QString::fromLatin1(pasted));
        view_.Paste();
        EXPECT_EQ(program_text(state_), "a = 1;\r\nb = 2;\r\nc = 3;\r\n") << pasted;
        EXPECT_EQ(state_.caret_line(), 2);
        Ctrl(Qt::Key_Z);
        EXPECT_EQ(program_text(state_), "a = 1;\r\n") << pasted;
        text_edit_set_caret(state_, 0, 6);
    }
    QApplication::clipboard()->clear();
}

TEST_F(ProgramEditViewTest, ScrollingKeepsTheCaretCellAndUndoesItsMove) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\r\n";
    Load(text);
    const int page = state_.lines_per_page;
    ASSERT_GT(page, 2);
    ASSERT_EQ(page, view_.viewport()->height() / view_.LineHeight());

    view_.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(state_.top_line, 1);
    EXPECT_EQ(state_.caret_line(), 1);
    EXPECT_EQ(view_.verticalScrollBar()->value(), 1);

    // Page Down moves the view a page less one line; the caret keeps its row (the first).
    QTest::keyClick(&view_, Qt::Key_PageDown);
    EXPECT_EQ(state_.top_line, page);
    EXPECT_EQ(state_.caret_line(), page);
    QTest::keyClick(&view_, Qt::Key_Semicolon);
    const std::string moved_line = "line " + std::to_string(page);
    const std::int32_t record = text_edit_record_of_line(state_, page);
    EXPECT_EQ(text_edit_line_text(state_, record), ";" + moved_line);

    // A click puts the caret in the cell under the pointer.
    const int top = state_.top_line;
    QTest::mouseClick(view_.viewport(), Qt::LeftButton, {},
                      QPoint(view_.CharWidth() * 4 + 1, view_.LineHeight() * 2 + 1));
    EXPECT_EQ(state_.caret_line(), top + 2);
    EXPECT_EQ(state_.caret_text_column(), 3);

    // Undo: the click, the character, then the scroll and the page move, which are one run
    // of caret moves back to where the run began.
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(state_.caret_line(), page);
    EXPECT_EQ(state_.caret_text_column(), 1);
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(program_text(state_), text);
    EXPECT_EQ(state_.caret_line(), page);
    EXPECT_EQ(state_.caret_text_column(), 0);
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(state_.caret_line(), 0);
    EXPECT_EQ(state_.caret_text_column(), 0);
    EXPECT_EQ(state_.top_line, 0);
    EXPECT_TRUE(ring_.Records().empty());
}

TEST_F(ProgramEditViewTest, CtrlKeysMoveByWordsPagesAndScrollTheView) {
    std::string text = "int count = 10;\r\n";
    for (int i = 1; i < 60; ++i) text += "x" + std::to_string(i) + "\r\n";
    Load(text);
    const int page = state_.lines_per_page;
    ASSERT_GT(page, 4);
    // Words: "int " then "count " then "= " then "10;" (a word, then the other characters).
    const std::int32_t right_stops[] = {4, 10, 12, 15};
    for (const std::int32_t column : right_stops) {
        Ctrl(Qt::Key_Right);
        EXPECT_EQ(state_.caret_text_column(), column);
    }
    QTest::keyClick(&view_, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(text_edit_selection_text(state_), ";");
    Ctrl(Qt::Key_Left);  // cancels the selection, then moves over "10"
    EXPECT_LT(state_.anchor_line, 0);
    EXPECT_EQ(state_.caret_text_column(), 12);

    // Ctrl+PgDn: the last row; Ctrl+T puts that line at the top, Ctrl+B back at the bottom.
    Ctrl(Qt::Key_PageDown);
    EXPECT_EQ(state_.caret_line(), page - 1);
    Ctrl(Qt::Key_T);
    EXPECT_EQ(state_.top_line, page - 1);
    EXPECT_EQ(state_.caret_row, 0);
    Ctrl(Qt::Key_B);
    EXPECT_EQ(state_.top_line, 0);
    EXPECT_EQ(state_.caret_line(), page - 1);
    // Ctrl+U and Ctrl+D move the view a line, the caret staying on its line.
    Ctrl(Qt::Key_U);
    EXPECT_EQ(state_.top_line, 1);
    EXPECT_EQ(state_.caret_line(), page - 1);
    Ctrl(Qt::Key_D);
    EXPECT_EQ(state_.top_line, 0);
    // Ctrl+L and Ctrl+R move it a column.
    Ctrl(Qt::Key_L);
    EXPECT_EQ(state_.horizontal_offset, 1);
    EXPECT_EQ(state_.caret_text_column(), 12);
    Ctrl(Qt::Key_R);
    EXPECT_EQ(state_.horizontal_offset, 0);
    EXPECT_EQ(state_.caret_text_column(), 12);
    Ctrl(Qt::Key_PageUp);
    EXPECT_EQ(state_.caret_line(), 0);

    // Ctrl+End from a view scrolled right: the last line "x59" on the bottom row, the view
    // back at column 0, the caret after its third character; Ctrl+Home back to the start.
    Ctrl(Qt::Key_L);
    Ctrl(Qt::Key_L);
    ASSERT_EQ(state_.horizontal_offset, 2);
    Ctrl(Qt::Key_End);
    EXPECT_EQ(state_.top_line, 60 - page);
    EXPECT_EQ(state_.caret_row, page - 1);
    EXPECT_EQ(state_.caret_line(), 59);
    EXPECT_EQ(state_.horizontal_offset, 0);
    EXPECT_EQ(state_.caret_column, 3);
    Ctrl(Qt::Key_Home);
    EXPECT_EQ(state_.caret_line(), 0);
    EXPECT_EQ(state_.caret_text_column(), 0);
    EXPECT_EQ(program_text(state_), text);
}

TEST_F(ProgramEditViewTest, AChosenNameIsTypedAtTheCaretAndUndoneInOneStep) {
    Load("show ;\r\n");
    for (int i = 0; i < 5; ++i) QTest::keyClick(&view_, Qt::Key_Right);
    view_.InsertText("+V.b");
    EXPECT_EQ(program_text(state_), "show +V.b;\r\n");
    EXPECT_EQ(state_.caret_text_column(), 9);
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(program_text(state_), "show ;\r\n");
    EXPECT_EQ(state_.caret_text_column(), 5);
    // In overwrite mode the name types over the text as keys would.
    QTest::keyClick(&view_, Qt::Key_Insert);
    view_.InsertText("xy");
    EXPECT_EQ(program_text(state_), "show xy\r\n");
}

// Rows of the viewport that hold painted pixels right of the caret's first columns.
std::vector<bool> inked_rows(ProgramEditView& view) {
    const QImage image = view.viewport()->grab().toImage();
    const QRgb base = view.palette().base().color().rgb();
    std::vector<bool> rows(static_cast<std::size_t>(image.height() / view.LineHeight()), false);
    for (int y = 0; y < static_cast<int>(rows.size()) * view.LineHeight(); ++y)
        for (int x = view.CharWidth() * 3; x < image.width(); ++x)
            if (image.pixel(x, y) != base) rows[static_cast<std::size_t>(y / view.LineHeight())] = true;
    return rows;
}

TEST_F(ProgramEditViewTest, PaintsTheLinesFromTheTopLine) {
    Load("first line\r\n\r\nthird line\r\nfourth\r\n");
    std::vector<bool> rows = inked_rows(view_);
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(std::vector<bool>(rows.begin(), rows.begin() + 5),
              (std::vector<bool>{true, false, true, true, false}));
    // One line down: the empty line is at the top.
    view_.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    rows = inked_rows(view_);
    EXPECT_EQ(std::vector<bool>(rows.begin(), rows.begin() + 4),
              (std::vector<bool>{false, true, true, false}));
}

TEST_F(ProgramEditViewTest, TabDeleteAndTheLineKeysEditAndUndo) {
    state_.tab_size = 4;
    Load("ab\r\ncd\r\nlast\r\n");
    // Tab inside a line, Tab past the end (only a move), then a letter there pads the line
    // from column 5 to the stop at 8 with one tab.
    QTest::keyClick(&view_, Qt::Key_Right);
    QTest::keyClick(&view_, Qt::Key_Tab);
    EXPECT_EQ(program_text(state_), "a\tb\r\ncd\r\nlast\r\n");
    EXPECT_EQ(state_.caret_text_column(), 4);
    QTest::keyClick(&view_, Qt::Key_End);
    QTest::keyClick(&view_, Qt::Key_Tab);
    EXPECT_EQ(state_.caret_text_column(), 8);
    QTest::keyClicks(&view_, "x");
    EXPECT_EQ(program_text(state_), "a\tb\tx\r\ncd\r\nlast\r\n");
    // Delete at the end of the line joins the next one; Ctrl+Delete deletes a line;
    // Ctrl+Enter opens one below.
    QTest::keyClick(&view_, Qt::Key_Delete);
    EXPECT_EQ(program_text(state_), "a\tb\txcd\r\nlast\r\n");
    QTest::keyClick(&view_, Qt::Key_Down);
    QTest::keyClick(&view_, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(program_text(state_), "a\tb\txcd\r\n");
    QTest::keyClick(&view_, Qt::Key_Up);
    QTest::keyClick(&view_, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(program_text(state_), "a\tb\txcd\r\n\r\n");
    // Ctrl+backslash cuts the rest of the line from the caret.
    QTest::keyClick(&view_, Qt::Key_Up);
    QTest::keyClick(&view_, Qt::Key_Home);
    QTest::keyClick(&view_, Qt::Key_Right);
    QTest::keyClick(&view_, Qt::Key_Backslash, Qt::ControlModifier);
    EXPECT_EQ(program_text(state_), "a\r\n\r\n");

    // Every edit comes off in turn, then comes back in turn.
    const std::vector<std::string> texts = {
        "a\tb\txcd\r\n\r\n", "a\tb\txcd\r\n", "a\tb\txcd\r\nlast\r\n",
        "a\tb\tx\r\ncd\r\nlast\r\n", "a\tb\r\ncd\r\nlast\r\n", "ab\r\ncd\r\nlast\r\n"};
    for (const std::string& want : texts) {
        for (int n = 0; n < 4 && program_text(state_) != want; ++n) Ctrl(Qt::Key_Z);
        EXPECT_EQ(program_text(state_), want);
    }
    for (auto want = texts.rbegin() + 1; want != texts.rend(); ++want) {
        for (int n = 0; n < 4 && program_text(state_) != *want; ++n) Ctrl(Qt::Key_Y);
        EXPECT_EQ(program_text(state_), *want);
    }
    for (int n = 0; n < 4 && program_text(state_) != "a\r\n\r\n"; ++n)
        QTest::keyClick(&view_, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(program_text(state_), "a\r\n\r\n");
}

TEST_F(ProgramEditViewTest, InsertSwitchesToOverwrite) {
    Load("abcd\r\n");
    QTest::keyClick(&view_, Qt::Key_Insert);
    EXPECT_TRUE(state_.status & kEditOverwrite);
    QTest::keyClicks(&view_, "XY");
    EXPECT_EQ(program_text(state_), "XYcd\r\n");
    QTest::keyClick(&view_, Qt::Key_Insert);
    EXPECT_FALSE(state_.status & kEditOverwrite);
    QTest::keyClicks(&view_, "Z");
    EXPECT_EQ(program_text(state_), "XYZcd\r\n");
    // Undo takes the letter, the mode, then each overwritten letter back.
    Ctrl(Qt::Key_Z);
    Ctrl(Qt::Key_Z);
    EXPECT_TRUE(state_.status & kEditOverwrite);
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(program_text(state_), "Xbcd\r\n");
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(program_text(state_), "abcd\r\n");
}

TEST_F(ProgramEditViewTest, ShiftArrowsAndTheMouseSelect) {
    Load("alpha beta\r\ngamma\r\n");
    QTest::keyClick(&view_, Qt::Key_Right);
    QTest::keyClick(&view_, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view_, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view_, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(text_edit_selection_text(state_), "lpha beta\r\ngam");
    // Shift+Delete cuts to the clipboard; Shift+Insert pastes it back.
    QTest::keyClick(&view_, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(program_text(state_), "ama\r\n");
    EXPECT_EQ(state_.caret_text_column(), 1);
    QTest::keyClick(&view_, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(program_text(state_), "alpha beta\r\ngamma\r\n");

    // A drag from column 6 to 10 of the first row selects "beta"; typing replaces it, and
    // one undo brings it back, selected.
    const auto cell = [this](int row, int column) {
        return QPoint(view_.CharWidth() * (column + 1) + 1, view_.LineHeight() * row + 1);
    };
    QTest::mousePress(view_.viewport(), Qt::LeftButton, {}, cell(0, 6));
    QTest::mouseMove(view_.viewport(), cell(0, 10));
    QTest::mouseRelease(view_.viewport(), Qt::LeftButton, {}, cell(0, 10));
    EXPECT_EQ(text_edit_selection_text(state_), "beta");
    QTest::keyClicks(&view_, "B");
    EXPECT_EQ(program_text(state_), "alpha B\r\ngamma\r\n");
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(program_text(state_), "alpha beta\r\ngamma\r\n");
    EXPECT_EQ(text_edit_selection_text(state_), "beta");
    // A click without a drag leaves no selection; Backspace with a selection only deletes it.
    QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, cell(1, 2));
    EXPECT_LT(state_.anchor_line, 0);
    QTest::keyClick(&view_, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&view_, Qt::Key_Backspace);
    EXPECT_EQ(program_text(state_), "alpha beta\r\ngmma\r\n");
    EXPECT_EQ(state_.caret_text_column(), 1);
    // Esc cancels a selection.
    QTest::keyClick(&view_, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(text_edit_selection_text(state_), "mma");
    QTest::keyClick(&view_, Qt::Key_Escape);
    EXPECT_LT(state_.anchor_line, 0);
}

// For each text row, the character cells of the viewport whose top middle pixel (above the
// glyphs) has the selection's highlight.
std::vector<std::vector<int>> highlighted_cells(ProgramEditView& view, int rows) {
    const QImage image = view.viewport()->grab().toImage();
    std::vector<std::vector<int>> out;
    for (int row = 0; row < rows; ++row) {
        std::vector<int> cells;
        const int y = row * view.LineHeight();
        for (int cell = 0; (cell + 1) * view.CharWidth() <= image.width(); ++cell)
            if (image.pixelColor(cell * view.CharWidth() + view.CharWidth() / 2, y) ==
                QColor(255, 255, 0))
                cells.push_back(cell);
        out.push_back(cells);
    }
    return out;
}

TEST_F(ProgramEditViewTest, TheSelectionIsPaintedOnItsColumns) {
    Load("0123456789\r\n0123456789\r\n0123456789\r\n");
    QTest::keyClick(&view_, Qt::Key_Right);
    QTest::keyClick(&view_, Qt::Key_Right);
    QTest::keyClick(&view_, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&view_, Qt::Key_Right, Qt::ShiftModifier);
    // The text starts one cell in. Row 0 from column 2 (cell 3) to the window's right edge,
    // row 1 columns 0 to 2 (cells 1 to 3), row 2 nothing.
    const std::vector<std::vector<int>> cells = highlighted_cells(view_, 3);
    std::vector<int> to_edge;
    for (int cell = 3; (cell + 1) * view_.CharWidth() <= view_.viewport()->width(); ++cell)
        to_edge.push_back(cell);
    EXPECT_EQ(cells[0], to_edge);
    EXPECT_EQ(cells[1], (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(cells[2], std::vector<int>{});
}

}  // namespace
}  // namespace jov::fw
