// The editor's undo ring: every edit undone brings back the text and the caret as they were
// before it (snapshots taken while editing), grouped as typing and moving make the groups.
#include "workspace/text_undo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/support/test_host.h"
#include "workspace/program_text.h"
#include "workspace/text_edit_find.h"

namespace jov {
namespace {

struct Snapshot {
    std::vector<std::string> lines;
    std::int32_t line, column;
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    out << "(" << s.line << "," << s.column << ")";
    for (const std::string& l : s.lines) out << " [" << l << "]";
    return out;
}

class TextUndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode = 0;
        error_state.log_mode = 0;
        host_.box = [this](const std::string& text, unsigned) {
            messages_.push_back(text);
            return IDOK;
        };
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_;
    }
    void Load(const std::vector<std::string>& lines, int levels = 100) {
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        text_edit_reset(state_);
        state_.tab_size = 4;
        load_program_text(state_, text);
        ring_.Reset();
        ring_.SetLimit(state_, levels);
    }
    Snapshot Now() const {
        Snapshot s;
        for (std::int32_t at = state_.first_line; at != kNoRecord;
             at = text_edit_read_record(state_, at).next)
            s.lines.push_back(text_edit_line_text(state_, at));
        s.line = state_.caret_line();
        s.column = state_.caret_text_column();
        return s;
    }
    void Type(const std::string& keys) {
        for (char c : keys) text_edit_type_recorded(state_, ring_, c);
    }
    void Undo() { ring_.Undo(state_); }

    TextEditorState state_;
    TextUndoRing ring_;
    std::vector<std::string> messages_;
    fixture::TestHost host_;

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
};

TEST_F(TextUndoTest, LettersAndDigitsTypedTogetherAreOneStep) {
    Load({"x"});
    text_edit_set_caret(state_, 0, 1);
    const Snapshot start = Now();
    Type("abc");
    EXPECT_EQ(ring_.GroupCount(), 1);
    Undo();
    EXPECT_EQ(Now(), start);
    EXPECT_EQ(ring_.GroupCount(), 0);

    // "a+b": three steps, newest first.
    Type("a");
    const Snapshot after_a = Now();
    Type("+");
    const Snapshot after_plus = Now();
    Type("b");
    EXPECT_EQ(ring_.GroupCount(), 3);
    for (const Snapshot& want : {after_plus, after_a, start}) {
        Undo();
        EXPECT_EQ(Now(), want);
    }
    // Nothing left: undo changes nothing.
    Undo();
    EXPECT_EQ(Now(), start);
    EXPECT_TRUE(messages_.empty());
}

TEST_F(TextUndoTest, EveryKindOfEditComesBackStepByStep) {
    struct Step {
        const char* what;
        std::int32_t line, column;  // the caret moves here first
        std::function<void(TextEditorState&, TextUndoRing&)> edit;
    };
    const auto select = [](TextEditorState& s, std::int32_t al, std::int32_t ac, std::int32_t el,
                           std::int32_t ec) {
        s.anchor_line = al;
        s.anchor_column = ac;
        s.end_line = el;
        s.end_column = ec;
    };
    const std::vector<Step> steps = {
        {"type past the end of the line", 0, 9,
         [](auto& s, auto& r) { text_edit_type_recorded(s, r, 'x'); }},
        {"type inside a tab's columns", 1, 2,
         [](auto& s, auto& r) { text_edit_type_recorded(s, r, 'y'); }},
        {"Enter in the middle of a line", 2, 2,
         [](auto& s, auto& r) { text_edit_type_recorded(s, r, kKeyEnter); }},
        {"Backspace over a letter", 0, 2,
         [](auto& s, auto& r) { text_edit_type_recorded(s, r, kKeyBackspace); }},
        {"Backspace over a tab", 1, 4,
         [](auto& s, auto& r) { text_edit_type_recorded(s, r, kKeyBackspace); }},
        {"type below the text", 7, 1,
         [](auto& s, auto& r) { text_edit_type_recorded(s, r, '*'); }},
        {"paste over a selection", 1, 1,
         [&](auto& s, auto& r) {
             select(s, 0, 1, 1, 1);
             text_edit_paste_recorded(s, r, "P\r\nQ");
         }},
        {"delete a selection past its line's end", 0, 0,
         [&](auto& s, auto& r) {
             select(s, 0, 0, 1, 20);
             text_edit_delete_selection_recorded(s, r);
         }},
    };
    Load({"abcd", "\tb", "split here", "last"});
    std::vector<Snapshot> before;
    for (const Step& step : steps) {
        text_edit_move_recorded(state_, ring_, step.line, step.column);
        before.push_back(Now());
        step.edit(state_, ring_);
        ASSERT_NE(Now().lines, before.back().lines) << step.what;
    }
    // Each edit comes off with the caret where it stood before it; undoing a caret move in
    // between changes no text.
    for (std::size_t i = steps.size(); i-- > 0;) {
        SCOPED_TRACE(steps[i].what);
        for (int n = 0; n < 3 && Now().lines != before[i].lines; ++n) {
            const std::vector<std::string> was = Now().lines;
            Undo();
            if (Now().lines != was) break;
        }
        EXPECT_EQ(Now(), before[i]);
    }
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_F(TextUndoTest, UndoingAPasteOverASelectionSelectsTheTextAgain) {
    Load({"one two three"});
    text_edit_set_caret(state_, 0, 8);
    state_.anchor_line = 0;
    state_.anchor_column = 4;
    state_.end_line = 0;
    state_.end_column = 8;  // "two ", the caret at its end
    text_edit_paste_recorded(state_, ring_, "2");
    EXPECT_EQ(Now().lines, std::vector<std::string>{"one 2three"});
    Undo();
    EXPECT_EQ(Now().lines, std::vector<std::string>{"one two three"});
    EXPECT_EQ(text_edit_selection_text(state_), "two ");
    EXPECT_EQ(state_.caret_text_column(), 8);
}

TEST_F(TextUndoTest, TheLimitKeepsTheNewestGroups) {
    Load({""}, 3);
    std::vector<Snapshot> after;
    for (char c : std::string("+-*/=")) {
        Type(std::string(1, c));
        after.push_back(Now());
    }
    EXPECT_EQ(ring_.GroupCount(), 3);
    for (int i = 0; i < 5; ++i) Undo();
    // Only the last three came off: "+-" stays.
    EXPECT_EQ(Now(), after[1]);

    // A lower limit drops the oldest groups at once.
    Type("123 456");  // "123", " ", "456": three groups
    ring_.SetLimit(state_, 1);
    EXPECT_EQ(ring_.GroupCount(), 1);
    Undo();
    Undo();
    EXPECT_EQ(Now().lines, std::vector<std::string>{"+-123 "});

    // Limit 0: undo off, nothing recorded; back on, the history starts empty.
    ring_.SetLimit(state_, 0);
    EXPECT_FALSE(state_.status & kEditUndoOn);
    Type("zz");
    EXPECT_TRUE(ring_.Records().empty());
    Undo();
    EXPECT_EQ(Now().lines, std::vector<std::string>{"+-123 zz"});
    ring_.SetLimit(state_, 10);
    EXPECT_TRUE(state_.status & kEditUndoOn);
    EXPECT_EQ(ring_.GroupCount(), 0);
    Type("q");
    Undo();
    EXPECT_EQ(Now().lines, std::vector<std::string>{"+-123 zz"});
}

TEST_F(TextUndoTest, MovesLeaveOneMarkAndAStepOutOfPlaceIsASynchronizationError) {
    Load({"abcdef", "ghi"});
    text_edit_set_caret(state_, 0, 1);
    const Snapshot start = Now();
    text_edit_move_recorded(state_, ring_, 0, 4);
    text_edit_move_recorded(state_, ring_, 1, 2);
    text_edit_move_recorded(state_, ring_, 1, 0);
    EXPECT_EQ(ring_.Records().size(), 1u);
    Undo();
    EXPECT_EQ(Now(), start);

    // A record whose replay does not end where it was made discards the ring.
    Type("+");
    Type("-");
    text_edit_set_caret(state_, 1, 0);  // moved behind the ring's back
    Undo();
    EXPECT_EQ(messages_, std::vector<std::string>{"Undo synchronization error 1"});
    EXPECT_TRUE(ring_.Records().empty());
    EXPECT_EQ(ring_.GroupCount(), 0);
}

TEST_F(TextUndoTest, FindAndReplaceComeBackWithTheMatchSelected) {
    Load({"one cat", "two cat cat"});
    text_edit_set_caret(state_, 0, 0);
    const Snapshot start = Now();
    int count = 0;
    ASSERT_EQ(text_edit_find_recorded(state_, ring_, false, "cat", true, false, false, false, "",
                                      count),
              1);
    EXPECT_EQ(text_edit_selection_text(state_), "cat");
    // Undoing the find cancels its selection and puts the caret back.
    Undo();
    EXPECT_EQ(Now(), start);
    EXPECT_LT(state_.anchor_line, 0);

    ASSERT_EQ(text_edit_find_recorded(state_, ring_, false, "cat", true, false, false, false, "",
                                      count),
              1);
    const Snapshot found = Now();
    ASSERT_EQ(text_edit_find_recorded(state_, ring_, false, "cat", true, false, false, true,
                                      "tiger", count),
              1);
    EXPECT_EQ(Now().lines, (std::vector<std::string>{"one tiger", "two cat cat"}));
    Undo();
    EXPECT_EQ(Now(), found);
    EXPECT_EQ(text_edit_selection_text(state_), "cat");

    // Replace all: each replacement comes off in its own step, the text as it was before it.
    const std::vector<std::string> before = Now().lines;
    ASSERT_EQ(text_edit_find_recorded(state_, ring_, true, "cat", true, false, true, false, "",
                                      count),
              1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Now().lines, (std::vector<std::string>{"one ", "two  "}));
    const std::vector<std::vector<std::string>> steps = {
        {"one ", "two  cat"}, {"one ", "two cat cat"}, {"one cat", "two cat cat"}};
    for (const auto& want : steps) {
        for (int n = 0; n < 3 && Now().lines != want; ++n) Undo();
        EXPECT_EQ(Now().lines, want);
    }
    EXPECT_EQ(Now().lines, before);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

}  // namespace
}  // namespace jov
