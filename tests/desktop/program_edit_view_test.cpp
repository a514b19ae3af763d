// The program editor's window offscreen: keys typed into it edit the editor's text as typing
// does, clicks and keys move the caret, the scroll bar moves the view with the caret in its
// cell, Ctrl+Z undoes through the ring, and the page is painted from the top line.
#include <gtest/gtest.h>

#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "core/errors.h"
#include "framework/program_edit_view.h"
#include "tests/support/test_host.h"
#include "workspace/program_text.h"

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

    // Page Down moves the caret a page and the view with it.
    QTest::keyClick(&view_, Qt::Key_PageDown);
    EXPECT_EQ(state_.caret_line(), 1 + page);
    EXPECT_GE(state_.caret_line(), state_.top_line);
    EXPECT_LT(state_.caret_line(), state_.top_line + page);
    QTest::keyClick(&view_, Qt::Key_Semicolon);
    const std::string moved_line = "line " + std::to_string(1 + page);
    const std::int32_t record = text_edit_record_of_line(state_, 1 + page);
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
    EXPECT_EQ(state_.caret_line(), 1 + page);
    EXPECT_EQ(state_.caret_text_column(), 1);
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(program_text(state_), text);
    EXPECT_EQ(state_.caret_line(), 1 + page);
    EXPECT_EQ(state_.caret_text_column(), 0);
    Ctrl(Qt::Key_Z);
    EXPECT_EQ(state_.caret_line(), 0);
    EXPECT_EQ(state_.caret_text_column(), 0);
    EXPECT_EQ(state_.top_line, 0);
    EXPECT_TRUE(ring_.Records().empty());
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

}  // namespace
}  // namespace jov::fw
