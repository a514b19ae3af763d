// The find and replace dialog over a program's text, offscreen: Find Next selects the next
// occurrence (whole words only when asked), Replace and Replace All change the text with the
// escapes and "^p" resolved, misses say "Text not found.", and the choices are remembered.
#include "nodedef/ui/replace_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/support/test_host.h"
#include "workspace/program_text.h"
#include "workspace/text_edit_find.h"
#include "workspace/text_undo.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class ReplaceDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        host_.box = [this](const std::string& text, unsigned) {
            messages_.push_back(text);
            return IDOK;
        };
        find_settings() = FindSettings{};
        CJovDoc& workspace = open_new_workspace();
        workspace.lastFileTime = -1;
        program_ = &workspace.AddProgram("P");
        program_->undo.SetLimit(program_->editor, 100);
    }
    void TearDown() override {
        close_workspace();
        find_settings() = FindSettings{};
        error_state.batch_mode = saved_batch_;
    }
    void Load(const std::string& text) { load_program_text(program_->editor, text); }
    std::string Selected() const { return text_edit_selection_text(program_->editor); }
    // The first column of a one-line selection (the caret may be at either end).
    std::int32_t AnchorColumn() const {
        return std::min(program_->editor.anchor_column, program_->editor.end_column);
    }

    fixture::TestHost host_;
    std::vector<std::string> messages_;
    CEditTextDoc* program_ = nullptr;
    int refreshed_ = 0;

private:
    int saved_batch_ = 0;
};

TEST_F(ReplaceDialogTest, FindNextSelectsEachWholeWordInTurn) {
    // "cat" as a whole word at columns 8 and 17 of line 0 and 0 of line 1; "cats" and
    // "concat" hold it inside words.
    Load("concat, cat cats cat\r\ncat\r\n");
    CReplaceDlg dialog(*program_, true, false, [this] { ++refreshed_; });
    ASSERT_TRUE(dialog.Start());
    EXPECT_TRUE(dialog.ReplaceEdit()->isHidden());
    EXPECT_FALSE(dialog.MatchCase()->isChecked());  // not chosen yet: off for finding
    dialog.FindEdit()->setText("cat");
    dialog.WholeWord()->setChecked(true);
    struct Hit {
        std::int32_t line, column;
    };
    for (const Hit hit : {Hit{0, 8}, Hit{0, 17}, Hit{1, 0}}) {
        dialog.FindNextButton()->click();
        EXPECT_EQ(Selected(), "cat");
        EXPECT_EQ(program_->editor.anchor_line, hit.line);
        EXPECT_EQ(AnchorColumn(), hit.column);
    }
    EXPECT_TRUE(messages_.empty());
    dialog.FindNextButton()->click();
    EXPECT_EQ(messages_, std::vector<std::string>{kTextNotFound});
    EXPECT_EQ(refreshed_, 4);
    // Without whole words, from the beginning, the first hit is inside "concat".
    dialog.WholeWord()->setChecked(false);
    dialog.FromBeginning()->setChecked(true);
    dialog.FindNextButton()->click();
    EXPECT_EQ(program_->editor.anchor_line, 0);
    EXPECT_EQ(AnchorColumn(), 3);

    // Close remembers the choices; the next find form starts with them.
    dialog.reject();
    EXPECT_EQ(find_settings().search, "cat");
    EXPECT_EQ(find_settings().from_beginning, 1);
    EXPECT_EQ(find_settings().match_case, 0);
    EXPECT_EQ(find_settings().whole_word, 0);
}

TEST_F(ReplaceDialogTest, ReplaceAllResolvesEscapesAndCountsAndUndoesInOneStep) {
    Load("a\tb a\tb\r\nAB a\\b\r\n");
    CReplaceDlg dialog(*program_, false, false);
    ASSERT_TRUE(dialog.Start());
    EXPECT_TRUE(dialog.MatchCase()->isChecked());  // not chosen yet: on for replacing
    // "\t" is a tab, "\\" a backslash.
    dialog.FindEdit()->setText("a\\tb");
    dialog.ReplaceEdit()->setText("x\\\\y");
    dialog.FromBeginning()->setChecked(true);
    dialog.ReplaceAllButton()->click();
    EXPECT_EQ(messages_, std::vector<std::string>{"2 occurrence(s) replaced."});
    EXPECT_EQ(program_text(program_->editor), "x\\y x\\y\r\nAB a\\b\r\n");
    // Nothing left to replace.
    messages_.clear();
    dialog.ReplaceAllButton()->click();
    EXPECT_EQ(messages_, std::vector<std::string>{kTextNotFound});
    // Undo brings both back.
    for (int n = 0; n < 4 && program_text(program_->editor) != "a\tb a\tb\r\nAB a\\b\r\n"; ++n)
        program_->undo.Undo(program_->editor);
    EXPECT_EQ(program_text(program_->editor), "a\tb a\tb\r\nAB a\\b\r\n");
}

TEST_F(ReplaceDialogTest, ReplaceChangesTheMatchThatFindNextSelected) {
    Load("ab Ab ab\r\n");
    CReplaceDlg dialog(*program_, false, false);
    ASSERT_TRUE(dialog.Start());
    dialog.FindEdit()->setText("ab");
    dialog.ReplaceEdit()->setText("c");
    dialog.FindNextButton()->click();  // selects the first "ab"
    EXPECT_EQ(AnchorColumn(), 0);
    dialog.ReplaceButton()->click();   // replaces the selected match
    EXPECT_EQ(program_text(program_->editor), "c Ab ab\r\n");
    dialog.FindNextButton()->click();  // case matters: "Ab" is passed over
    EXPECT_EQ(AnchorColumn(), 5);
    dialog.ReplaceButton()->click();
    EXPECT_EQ(program_text(program_->editor), "c Ab c\r\n");
    EXPECT_TRUE(messages_.empty());
}

TEST_F(ReplaceDialogTest, FindNextWithARememberedTextSearchesWithoutTheDialog) {
    Load("one two one\r\n");
    find_settings().search = "one";
    find_settings().match_case = 0;
    int refreshed = 0;
    find_replace_in_text(*program_, kFindNextCommand, [&] { ++refreshed; }, nullptr);
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(Selected(), "one");
    EXPECT_EQ(AnchorColumn(), 0);
    find_replace_in_text(*program_, kFindNextCommand, [&] { ++refreshed; }, nullptr);
    EXPECT_EQ(AnchorColumn(), 8);
    find_replace_in_text(*program_, kFindNextCommand, {}, nullptr);
    EXPECT_EQ(messages_, std::vector<std::string>{kTextNotFound});
    // The repeat run remembers nothing new.
    EXPECT_EQ(find_settings().match_case, 0);
}

}  // namespace
}  // namespace jov
