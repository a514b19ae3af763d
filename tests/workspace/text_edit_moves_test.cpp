// The editor's word moves, paging and line-placing scrolls: where the caret and the view end
// up, worked out by hand from the text and the window's size.
#include "workspace/text_edit_moves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/program_text.h"
#include "workspace/text_edit_find.h"

namespace jov {
namespace {

class TextEditMovesTest : public ::testing::Test {
protected:
    void Load(const std::vector<std::string>& lines, int page = 4, int columns = 20) {
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        text_edit_reset(state_);
        state_.tab_size = 4;
        load_program_text(state_, text);
        state_.lines_per_page = page;
        state_.visible_columns = columns;
        ring_.Reset();
        ring_.SetLimit(state_, 100);
    }
    // The view's top line and horizontal offset, and the caret's text line and column.
    void Place(std::int32_t top, std::int32_t line, std::int32_t column, std::int32_t offset = 0) {
        ASSERT_EQ(text_edit_goto(state_, kGotoTopLine, top), 1);
        ASSERT_EQ(state_.top_line, top);
        state_.horizontal_offset = offset;
        state_.caret_row = line - top;
        state_.caret_column = column - offset;
    }
    TextEditorState state_;
    TextUndoRing ring_;
};

std::vector<std::string> Numbered(int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back("L" + std::to_string(i));
    return lines;
}

TEST_F(TextEditMovesTest, WordRightAndLeftLandWhereTheRunsOfTheLineEnd) {
    // Columns of the first line: a0 b1 _2 13 sp4 +5 sp6 c7 d8 ;9 ;10 sp11 sp12 x13, width 14.
    // The second line is a tab (columns 0-3) then i4 f5 (6 x7 )8, width 9 at tab size 4.
    Load({"ab_1 + cd;;  x", "\tif(x)", "end"}, 10);
    struct Case {
        bool right;
        std::int32_t line, column, to_line, to_column;
    };
    const Case cases[] = {
        // Right: a word, then other characters, then blanks are skipped.
        {true, 0, 0, 0, 5},   // "ab_1" and the blank
        {true, 0, 4, 0, 5},   // from a blank: the blanks only
        {true, 0, 5, 0, 7},   // "+" and its blank
        {true, 0, 7, 0, 13},  // "cd", ";;" and two blanks
        {true, 0, 13, 0, 14}, // the last word ends the line
        {true, 0, 14, 1, 0},  // at the end: the next line's start
        {true, 0, 30, 1, 0},  // beyond the end as well
        {true, 1, 0, 1, 4},   // a tab's columns are blanks
        {true, 1, 2, 1, 4},
        {true, 1, 4, 1, 7},   // "if" then "("; "x" is not skipped
        {true, 1, 7, 1, 9},
        {true, 2, 3, 2, 3},   // the end of the last line: nowhere to go
        // Left: blanks, then a run of other characters or of word characters.
        {false, 0, 14, 0, 13},
        {false, 0, 13, 0, 9},  // two blanks, then ";;"
        {false, 0, 9, 0, 7},
        {false, 0, 7, 0, 5},   // a blank, then "+"
        {false, 0, 5, 0, 0},   // a blank, then "ab_1"
        {false, 0, 30, 0, 14}, // beyond the end: to the end
        {false, 1, 0, 0, 14},  // column 0: the end of the line above
        {false, 1, 4, 1, 0},   // over the tab to the start
        {false, 1, 9, 1, 8},   // ")" alone
        {false, 0, 0, 0, 0},   // the start of the text stays
        {false, 6, 2, 2, 3},   // below the text: the end of the last line
    };
    for (const Case& c : cases) {
        Place(0, c.line, c.column);
        if (c.right)
            text_edit_word_right_recorded(state_, ring_, false);
        else
            text_edit_word_left_recorded(state_, ring_, false);
        EXPECT_EQ(state_.caret_line(), c.to_line)
            << (c.right ? "right" : "left") << " from " << c.line << ":" << c.column;
        EXPECT_EQ(state_.caret_text_column(), c.to_column)
            << (c.right ? "right" : "left") << " from " << c.line << ":" << c.column;
    }
}

TEST_F(TextEditMovesTest, WordMovesScrollAtTheWindowsEdgesAndShiftSelects) {
    Load({"one two", "three", "four"}, 2);
    Place(0, 1, 5);  // end of "three" on the last row
    text_edit_word_right_recorded(state_, ring_, false);
    EXPECT_EQ(state_.top_line, 1);
    EXPECT_EQ(state_.caret_row, 1);
    EXPECT_EQ(state_.caret_line(), 2);
    EXPECT_EQ(state_.caret_text_column(), 0);

    Place(1, 1, 0);  // start of "three" on the first row
    text_edit_word_left_recorded(state_, ring_, false);
    EXPECT_EQ(state_.top_line, 0);
    EXPECT_EQ(state_.caret_line(), 0);
    EXPECT_EQ(state_.caret_text_column(), 7);

    Place(0, 0, 0);
    text_edit_word_right_recorded(state_, ring_, true);
    text_edit_word_right_recorded(state_, ring_, true);
    EXPECT_EQ(state_.anchor_line, 0);
    EXPECT_EQ(state_.anchor_column, 0);
    EXPECT_EQ(state_.end_line, 0);
    EXPECT_EQ(state_.end_column, 7);
    text_edit_word_left_recorded(state_, ring_, false);  // without Shift: cancelled
    EXPECT_EQ(state_.anchor_line, -1);
    EXPECT_EQ(state_.caret_text_column(), 4);
}

TEST_F(TextEditMovesTest, PagingKeepsTheCaretsRowAndCtrlPagingGoesToTheEdgeRows) {
    Load(Numbered(10));  // four rows: a page moves three lines
    struct Step {
        int key;  // 0 PgUp, 1 PgDn, 2 Ctrl+PgUp, 3 Ctrl+PgDn
        std::int32_t top, line;
    };
    const Step steps[] = {
        {1, 3, 4}, {1, 6, 7}, {1, 9, 10},  // the last line can become the top line
        {1, 9, 10},                        // nothing further down
        {0, 6, 7}, {3, 6, 9}, {2, 6, 6}, {0, 3, 3}, {0, 0, 0}, {0, 0, 0},
    };
    Place(0, 1, 1);
    state_.caret_row = 1;
    for (const Step& s : steps) {
        if (s.key < 2)
            text_edit_page_recorded(state_, ring_, s.key == 0, false);
        else
            text_edit_caret_to_edge_recorded(state_, ring_, s.key == 2, false);
        EXPECT_EQ(state_.top_line, s.top) << "key " << s.key;
        EXPECT_EQ(state_.caret_line(), s.line) << "key " << s.key;
        EXPECT_EQ(state_.caret_text_column(), 1);
    }
    // Shift+PgDn selects from the caret to where the page put it.
    Place(0, 1, 1);
    text_edit_page_recorded(state_, ring_, false, true);
    EXPECT_EQ(state_.anchor_line, 1);
    EXPECT_EQ(state_.end_line, 4);
    EXPECT_EQ(state_.end_column, 1);
    // Undo brings the caret back to where it was before the page.
    ring_.Undo(state_);
    EXPECT_EQ(state_.caret_line(), 1);
}

TEST_F(TextEditMovesTest, ScrollLettersPlaceTheCaretLineOrMoveTheViewByOneStep) {
    Load(Numbered(10));  // four rows
    struct Case {
        int ch;
        std::int32_t top, line, column, offset;           // before
        std::int32_t to_top, to_row, to_column, to_offset;  // after
    };
    const Case cases[] = {
        {kKeyCaretToTop, 2, 4, 0, 0, 4, 0, 0, 0},
        {kKeyCaretToBottom, 2, 4, 0, 0, 1, 3, 0, 0},
        {kKeyCentre, 2, 4, 0, 0, 2, 2, 0, 0},  // already in the middle row (4 / 2)
        {kKeyCentre, 2, 5, 0, 0, 3, 2, 0, 0},
        {kKeyCaretToBottom, 0, 1, 0, 0, 0, 1, 0, 0},  // the text's start holds the view
        {kKeyCaretToTop, 8, 9, 0, 0, 9, 0, 0, 0},
        {kKeyScrollUp, 2, 3, 0, 0, 1, 2, 0, 0},   // the caret stays on line 3
        {kKeyScrollDown, 2, 3, 0, 0, 3, 0, 0, 0},
        {kKeyScrollDown, 2, 2, 0, 0, 3, 0, 0, 0},  // pushed: held on the first row
        {kKeyScrollUp, 2, 5, 0, 0, 1, 3, 0, 0},    // pushed: held on the last row
        {kKeyScrollUp, 0, 1, 0, 0, 0, 1, 0, 0},    // nothing above the first line
        {kKeyScrollRight, 0, 0, 5, 0, 0, 0, 4, 1},
        {kKeyScrollLeft, 0, 0, 5, 3, 0, 0, 3, 2},
        {kKeyScrollLeft, 0, 0, 5, 0, 0, 0, 5, 0},  // nothing left of column 0
        {kKeyScrollRight, 0, 0, 2, 2, 0, 0, 0, 3}, // pushed: held in column 0
    };
    for (const Case& c : cases) {
        Place(c.top, c.line, c.column, c.offset);
        EXPECT_TRUE(text_edit_scroll_key_recorded(state_, ring_, c.ch));
        EXPECT_EQ(state_.top_line, c.to_top) << "key " << c.ch << " at line " << c.line;
        EXPECT_EQ(state_.caret_row, c.to_row) << "key " << c.ch << " at line " << c.line;
        EXPECT_EQ(state_.caret_column, c.to_column) << "key " << c.ch;
        EXPECT_EQ(state_.horizontal_offset, c.to_offset) << "key " << c.ch;
    }
    EXPECT_FALSE(text_edit_scroll_key_recorded(state_, ring_, 'a'));
}

TEST_F(TextEditMovesTest, AScrollThatPushesTheCaretEndsTheSelection) {
    Load(Numbered(10));
    Place(2, 2, 0);
    state_.anchor_line = 3;
    state_.anchor_column = 1;
    state_.end_line = 2;
    state_.end_column = 0;
    text_edit_scroll_key_recorded(state_, ring_, kKeyScrollDown);
    EXPECT_EQ(state_.anchor_line, -1);
    EXPECT_EQ(state_.caret_line(), 3);
    // With Shift the selection follows the caret instead.
    Place(2, 2, 0);
    state_.anchor_line = 3;
    state_.anchor_column = 1;
    state_.end_line = 2;
    state_.end_column = 0;
    text_edit_scroll_key_recorded(state_, ring_, kKeyScrollDown, true);
    EXPECT_EQ(state_.anchor_line, 3);
    EXPECT_EQ(state_.anchor_column, 1);
    EXPECT_EQ(state_.end_line, 3);
    EXPECT_EQ(state_.end_column, 0);
}

TEST_F(TextEditMovesTest, CtrlEndShowsTheEndOfTheTextAndPutsTheCaretAfterTheLastLine) {
    // Seven lines, four rows, ten columns; the last line "end" is 3 columns wide.
    Load({"a long line of many words here", "b", "c", "d", "e", "f", "end"}, 4, 10);
    struct Case {
        std::int32_t top, line, column, offset;             // before
        std::int32_t to_top, to_row, to_column, to_offset;  // after (caret cell)
    };
    const Case cases[] = {
        // The end is below the window: the last line comes to the bottom row and the view
        // goes back to column 0 before the caret goes to the end of "end".
        {0, 0, 25, 20, 3, 3, 3, 0},
        // The end is in the window: no scroll; the caret's column is kept visible.
        {3, 3, 2, 2, 3, 3, 1, 2},
        // Two blank rows below "end": the caret row is 4 - 2 - 1.
        {5, 5, 0, 0, 5, 1, 3, 0},
        // "end" on the top row with three blank rows; an offset past its end comes back.
        {6, 6, 5, 5, 6, 0, 0, 3},
    };
    for (const Case& c : cases) {
        Place(c.top, c.line, c.column, c.offset);
        text_edit_caret_to_end_recorded(state_, ring_, false);
        EXPECT_EQ(state_.top_line, c.to_top) << "from top " << c.top;
        EXPECT_EQ(state_.caret_row, c.to_row) << "from top " << c.top;
        EXPECT_EQ(state_.caret_column, c.to_column) << "from top " << c.top;
        EXPECT_EQ(state_.horizontal_offset, c.to_offset) << "from top " << c.top;
        EXPECT_EQ(state_.caret_line(), 6);
        EXPECT_EQ(state_.caret_text_column(), 3);
        EXPECT_EQ(text_edit_blank_rows(state_), 4 - (7 - c.to_top) > 0 ? 4 - (7 - c.to_top) : 0);
    }

    // Shift selects from the caret to the end of the text; undo puts the caret back.
    Place(0, 1, 1);
    text_edit_caret_to_end_recorded(state_, ring_, true);
    EXPECT_EQ(state_.anchor_line, 1);
    EXPECT_EQ(state_.anchor_column, 1);
    EXPECT_EQ(state_.end_line, 6);
    EXPECT_EQ(state_.end_column, 3);
    ring_.Undo(state_);
    EXPECT_EQ(state_.caret_line(), 1);
    EXPECT_EQ(state_.caret_text_column(), 1);

    // An empty text: every row is blank and the caret goes to the first cell.
    Load({}, 4, 10);
    ASSERT_EQ(state_.line_count, 0);
    state_.caret_row = 2;
    state_.caret_column = 3;
    EXPECT_EQ(text_edit_blank_rows(state_), 4);
    text_edit_caret_to_end(state_);
    EXPECT_EQ(state_.caret_row, 0);
    EXPECT_EQ(state_.caret_column, 0);
}

TEST_F(TextEditMovesTest, WordLeftBelowTheTextShowsTheEndWhenTheWindowDoesNot) {
    Load({"one", "two", "three"}, 8, 20);
    // The caret sits below the text, scrolled ten columns right.
    Place(0, 6, 12, 10);
    text_edit_word_left_recorded(state_, ring_, false);
    EXPECT_EQ(state_.top_line, 0);  // the end was in the window: no vertical scroll
    EXPECT_EQ(state_.caret_line(), 2);
    EXPECT_EQ(state_.caret_text_column(), 5);
    EXPECT_EQ(state_.horizontal_offset, 5);  // only as far as keeping the caret visible needs

    // The window shrank to two rows under the caret: the last line is no longer shown, so
    // the view shows the end (last line at the bottom, column 0) before the caret moves.
    Place(0, 6, 12, 10);
    state_.lines_per_page = 2;
    text_edit_word_left_recorded(state_, ring_, false);
    EXPECT_EQ(state_.top_line, 1);
    EXPECT_EQ(state_.caret_row, 1);
    EXPECT_EQ(state_.caret_line(), 2);
    EXPECT_EQ(state_.caret_column, 5);
    EXPECT_EQ(state_.horizontal_offset, 0);
}

}  // namespace
}  // namespace jov
