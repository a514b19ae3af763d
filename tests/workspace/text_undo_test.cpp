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

// Drives a TextEditorState and a TextUndoRing together through the recorded edit calls and
// compares what the editor shows before and after undo and redo. A snapshot holds text and caret,
// and a view adds selection, overwrite mode and tab size. Load comes first in a test, since it
// resets editor and ring and sets the undo limit. The redo tests keep a table of views indexed by
// the ring's group count, so the state after an undo or redo is checked by looking up the current
// level. Error boxes are collected in a list that most tests expect to stay empty.
struct Snapshot {
    std::vector<std::string> lines;
    std::int32_t line, column;
    bool operator==(const Snapshot&) const = default;
};

// Lets a failed comparison print the text itself. Brackets around each line make trailing blanks
// and empty lines visible.
std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    out << "(" << s.line << "," << s.column << ")";
    for (const std::string& l : s.lines) out << " [" << l << "]";
    return out;
}

// The editor as the user sees it: the text, the caret, the selection (when there is one),
// the overwrite mode and the tab size.
struct View {
    Snapshot text;
    // An anchor_line of -1 stands for no selection; the other three are then 0, so two views
    // without a selection compare equal whatever the editor's fields still hold.
    std::int32_t anchor_line, anchor_column, end_line, end_column;
    bool overwrite;
    int tab_size;
    bool operator==(const View&) const = default;
};

std::ostream& operator<<(std::ostream& out, const View& v) {
    out << v.text << " sel " << v.anchor_line << ":" << v.anchor_column << "-" << v.end_line
        << ":" << v.end_column << (v.overwrite ? " ovr" : " ins") << " tab " << v.tab_size;
    return out;
}

class TextUndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // error_state is shared by the whole test program, so its modes are saved here and put
        // back in TearDown. With both at 0, error reports arrive at the box callback below.
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode = 0;
        error_state.log_mode = 0;
        // Answers at once, so no test waits on a dialog, and keeps the text for the checks at the
        // end of a test.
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
        // The last line gets a line end too, and that adds no extra empty line: Load({"x"}) gives
        // a text of exactly one line.
        for (const std::string& l : lines) text += l + "\r\n";
        text_edit_reset(state_);
        state_.tab_size = 4;
        load_program_text(state_, text);
        // The ring is emptied after the text is loaded, so a test starts with nothing to undo.
        // SetLimit also sets or clears the kEditUndoOn bit in the state, so it has to follow
        // text_edit_reset.
        ring_.Reset();
        ring_.SetLimit(state_, levels);
    }
    Snapshot Now() const {
        Snapshot s;
        // Follows the chain of line records from the first to kNoRecord. A text with no lines at
        // all gives an empty list, which is different from one empty line.
        for (std::int32_t at = state_.first_line; at != kNoRecord;
             at = text_edit_read_record(state_, at).next)
            s.lines.push_back(text_edit_line_text(state_, at));
        s.line = state_.caret_line();
        s.column = state_.caret_text_column();
        return s;
    }
    View Seen() const {
        // The selection fields start at their "none" values and are copied from the state only
        // when its anchor_line is not negative.
        View v{Now(), -1, 0, 0, 0, (state_.status & kEditOverwrite) != 0, state_.tab_size};
        if (state_.anchor_line >= 0) {
            v.anchor_line = state_.anchor_line;
            v.anchor_column = state_.anchor_column;
            v.end_line = state_.end_line;
            v.end_column = state_.end_column;
        }
        return v;
    }
    void Type(const std::string& keys) {
        // One call for each character, so it is the ring that decides where a group ends, not this
        // helper.
        for (char c : keys) text_edit_type_recorded(state_, ring_, c);
    }
    void Undo() { ring_.Undo(state_); }

    TextEditorState state_;
    TextUndoRing ring_;
    std::vector<std::string> messages_;
    // Declared after messages_, so it is destroyed first and its callback does not outlive the
    // list it appends to.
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
    // Three keystrokes, one group: letters that follow each other join the group already open.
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
    // Undoing "b" leaves "xa+", undoing "+" leaves "xa", and undoing "a" leaves "x". The sign
    // closes the group before it and does not take in the letter after it.
    for (const Snapshot& want : {after_plus, after_a, start}) {
        Undo();
        EXPECT_EQ(Now(), want);
    }
    // Nothing left: undo changes nothing.
    Undo();
    EXPECT_EQ(Now(), start);
    EXPECT_TRUE(messages_.empty());
}

// Runs the edits in order on one text, keeping a snapshot from just before each, then takes them
// off in reverse and compares with those snapshots. Later steps work on what earlier ones left, so
// changing a step or its place changes the ones after it.
TEST_F(TextUndoTest, EveryKindOfEditComesBackStepByStep) {
    struct Step {
        const char* what;
        std::int32_t line, column;  // the caret moves here first
        std::function<void(TextEditorState&, TextUndoRing&)> edit;
    };
    // Writes the selection straight into the state, so the ring gets no record of it being made.
    // The steps that use it have already moved the caret to one end of the selection: to (1,1) for
    // the paste and to (0,0) for the delete.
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
    // With a tab size of 4 the tab of the second line covers columns 0 to 3, so column 2 falls
    // inside it and column 4 right behind it.
    Load({"abcd", "\tb", "split here", "last"});
    std::vector<Snapshot> before;
    for (const Step& step : steps) {
        text_edit_move_recorded(state_, ring_, step.line, step.column);
        // Taken after the move, because undoing the edit must put the caret where the edit found
        // it, not where the step before had left it.
        before.push_back(Now());
        step.edit(state_, ring_);
        // The loop below finds an edit by the change in the text, so a step that changed nothing
        // would make it take off the wrong one.
        ASSERT_NE(Now().lines, before.back().lines) << step.what;
    }
    // Each edit comes off with the caret where it stood before it; undoing a caret move in
    // between changes no text.
    for (std::size_t i = steps.size(); i-- > 0;) {
        SCOPED_TRACE(steps[i].what);
        // At most three undos for a step. One that only moves the caret leaves the text alike and
        // the loop goes on; the first that changes the text ends it. An edit that needed two undos
        // to come off would therefore fail the comparison below.
        for (int n = 0; n < 3 && Now().lines != before[i].lines; ++n) {
            const std::vector<std::string> was = Now().lines;
            Undo();
            if (Now().lines != was) break;
        }
        EXPECT_EQ(Now(), before[i]);
    }
    // front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_F(TextUndoTest, UndoingAPasteOverASelectionSelectsTheTextAgain) {
    Load({"one two three"});
    text_edit_set_caret(state_, 0, 8);
    // Set by hand, so the ring can know of this selection only from what the paste itself records.
    // Columns 4 up to but not including 8 of "one two three" are the four characters "two ".
    state_.anchor_line = 0;
    state_.anchor_column = 4;
    state_.end_line = 0;
    state_.end_column = 8;  // "two ", the caret at its end
    text_edit_paste_recorded(state_, ring_, "2");
    EXPECT_EQ(Now().lines, std::vector<std::string>{"one 2three"});
    Undo();
    EXPECT_EQ(Now().lines, std::vector<std::string>{"one two three"});
    // The undo has to bring back three things: the text, the selection and the caret at column 8.
    EXPECT_EQ(text_edit_selection_text(state_), "two ");
    EXPECT_EQ(state_.caret_text_column(), 8);
}

TEST_F(TextUndoTest, TheLimitKeepsTheNewestGroups) {
    Load({""}, 3);
    std::vector<Snapshot> after;
    // Signs do not join into groups, so five keystrokes make five groups. With a limit of 3 those
    // of "+" and "-" are dropped, and their characters stay in the text for good.
    for (char c : std::string("+-*/=")) {
        Type(std::string(1, c));
        after.push_back(Now());
    }
    EXPECT_EQ(ring_.GroupCount(), 3);
    // Five undos for three groups: the last two find the ring empty and must change nothing.
    for (int i = 0; i < 5; ++i) Undo();
    // Only the last three came off: "+-" stays.
    EXPECT_EQ(Now(), after[1]);

    // A lower limit drops the oldest groups at once.
    Type("123 456");  // "123", " ", "456": three groups
    // Of the three groups only "456" is kept. The first undo takes it off, leaving "+-123 ", and
    // the second has nothing to do.
    ring_.SetLimit(state_, 1);
    EXPECT_EQ(ring_.GroupCount(), 1);
    Undo();
    Undo();
    EXPECT_EQ(Now().lines, std::vector<std::string>{"+-123 "});

    // Limit 0: undo off, nothing recorded; back on, the history starts empty.
    ring_.SetLimit(state_, 0);
    EXPECT_FALSE(state_.status & kEditUndoOn);
    Type("zz");
    // Checks the records and not just the group count, so that nothing at all is stored while undo
    // is off.
    EXPECT_TRUE(ring_.Records().empty());
    Undo();
    EXPECT_EQ(Now().lines, std::vector<std::string>{"+-123 zz"});
    ring_.SetLimit(state_, 10);
    EXPECT_TRUE(state_.status & kEditUndoOn);
    // "zz" was typed while nothing was recorded, so it can't be undone now; the undo after "q"
    // removes that letter alone.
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
    // Three moves in a row share one record, which keeps the caret from before the first of them.
    // A single undo therefore goes from (1,0) straight back to (0,1), without stopping at (0,4) or
    // (1,2).
    EXPECT_EQ(ring_.Records().size(), 1u);
    Undo();
    EXPECT_EQ(Now(), start);

    // A record whose replay does not end where it was made discards the ring.
    Type("+");
    Type("-");
    // text_edit_set_caret takes no ring, so the caret now stands on another line than the one
    // where the last record ended.
    text_edit_set_caret(state_, 1, 0);  // moved behind the ring's back
    Undo();
    // One undo is enough to detect the mismatch. The message is shown once and both groups are
    // dropped, the older "+" included, since its place can't be relied on either.
    EXPECT_EQ(messages_, std::vector<std::string>{"Undo synchronization error 1"});
    EXPECT_TRUE(ring_.Records().empty());
    EXPECT_EQ(ring_.GroupCount(), 0);
}

TEST_F(TextUndoTest, FindAndReplaceComeBackWithTheMatchSelected) {
    Load({"one cat", "two cat cat"});
    text_edit_set_caret(state_, 0, 0);
    const Snapshot start = Now();
    int count = 0;
    // A result of 1 means the call succeeded. Of the four flags after the search text, the third
    // asks for every occurrence and the fourth for replacing the match that is selected.
    ASSERT_EQ(text_edit_find_recorded(state_, ring_, false, "cat", true, false, false, false, "",
                                      count),
              1);
    EXPECT_EQ(text_edit_selection_text(state_), "cat");
    // Undoing the find cancels its selection and puts the caret back.
    Undo();
    EXPECT_EQ(Now(), start);
    // A snapshot does not hold the selection, so its absence is checked apart.
    EXPECT_LT(state_.anchor_line, 0);

    // The undo cancelled the selection, so the match has to be found again before it can be
    // replaced.
    ASSERT_EQ(text_edit_find_recorded(state_, ring_, false, "cat", true, false, false, false, "",
                                      count),
              1);
    const Snapshot found = Now();
    ASSERT_EQ(text_edit_find_recorded(state_, ring_, false, "cat", true, false, false, true,
                                      "tiger", count),
              1);
    EXPECT_EQ(Now().lines, (std::vector<std::string>{"one tiger", "two cat cat"}));
    Undo();
    // Undoing the replacement stops at the state the find left, with "cat" selected, and does not
    // undo the find as well.
    EXPECT_EQ(Now(), found);
    EXPECT_EQ(text_edit_selection_text(state_), "cat");

    // Replace all is one step: one undo brings every occurrence back.
    const std::vector<std::string> before = Now().lines;
    ASSERT_EQ(text_edit_find_recorded(state_, ring_, true, "cat", true, false, true, false, "",
                                      count),
              1);
    EXPECT_EQ(count, 3);
    // The empty replacement removes the three matches and leaves the blanks around them: "two cat
    // cat" becomes "two" and two spaces.
    EXPECT_EQ(Now().lines, (std::vector<std::string>{"one ", "two  "}));
    Undo();
    EXPECT_EQ(Now().lines, before);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_F(TextUndoTest, ReplaceAllIsOneStepEvenBeyondTheUndoLevels) {
    // Two undo levels, five replacements: the group limit counts the replace-all once and
    // keeps the typing before it.
    Load({"a a a", "a a"}, 2);
    text_edit_set_caret(state_, 0, 0);
    text_edit_type_recorded(state_, ring_, 'x');
    const std::vector<std::string> typed = Now().lines;
    ASSERT_EQ(typed, (std::vector<std::string>{"xa a a", "a a"}));
    int count = 0;
    ASSERT_EQ(text_edit_find_recorded(state_, ring_, true, "a", true, false, true, false, "bb",
                                      count),
              1);
    // Three matches in the first line, the one behind the typed "x" included, and two in the
    // second.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(Now().lines, (std::vector<std::string>{"xbb bb bb", "bb bb"}));
    // One group for the "x" and one for all five replacements. Counted singly, the replacements
    // alone would exceed the limit of 2 and push the "x" out, and the second undo below could not
    // remove it.
    EXPECT_EQ(ring_.GroupCount(), 2);
    Undo();
    EXPECT_EQ(Now().lines, typed);
    Undo();
    EXPECT_EQ(Now().lines, (std::vector<std::string>{"a a a", "a a"}));
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

// ---- Redo -------------------------------------------------------------------------------------

using Edit = std::function<void(TextEditorState&, TextUndoRing&)>;

// The lambda copies line and column, since it runs long after this function has returned.
Edit move(std::int32_t line, std::int32_t column) {
    return [=](auto& s, auto& r) { text_edit_move_recorded(s, r, line, column); };
}
// Takes an int, so that the kKey codes go the same way as plain characters.
Edit key(int ch) {
    return [=](auto& s, auto& r) { text_edit_type_recorded(s, r, ch); };
}
// Shift+move: the selection grows to the cell.
Edit extend(std::int32_t line, std::int32_t column) {
    // The last argument keeps the anchor and moves the end of the selection; without it a move
    // cancels the selection, as a later row of the table shows.
    return [=](auto& s, auto& r) { text_edit_move_recorded(s, r, line, column, true); };
}

struct RedoStep {
    const char* what;
    Edit edit;
};

// Every kind of record the edits write, with the moves and selections that lead to them.
std::vector<RedoStep> every_kind_of_edit() {
    // The rows form one continuous session: each acts on the text, mode and selection left by
    // those above it. A row also has to change the view, or Run stops, so a move to where the
    // caret already stands can't be added.
    return {
        {"move past the end of a line (caret mark)", move(0, 9)},
        {"type past the end (padding range, keystroke)", key('x')},
        {"move into a tab's columns", move(1, 2)},
        {"type inside a tab's columns (text back, range)", key('y')},
        {"move into a line", move(2, 2)},
        {"Enter splits the line (keystroke Delete, mark)", key(kKeyEnter)},
        {"move", move(0, 2)},
        {"Backspace over a letter (character back)", key(kKeyBackspace)},
        {"move after a tab", move(1, 4)},
        {"Backspace over a tab", key(kKeyBackspace)},
        {"move inside a line", move(4, 1)},
        {"Tab inside a line (keystroke Backspace)", key(kKeyTab)},
        {"move into a tab's columns", move(4, 0)},
        {"Tab inside a tab's columns", key(kKeyTab)},
        {"move to a letter", move(0, 1)},
        {"Delete a letter (character back, caret kept)", key(kKeyDelete)},
        {"move into a tab's columns", move(5, 1)},
        {"Delete inside a tab's columns", key(kKeyDelete)},
        {"move past the end of a line", move(0, 12)},
        {"Delete past the end joins (padding range, Enter back)", key(kKeyDelete)},
        {"move", move(2, 3)},
        {"Ctrl+Enter opens a line (mark, keystroke delete-line)", key(kKeyOpenLine)},
        {"move", move(2, 5)},
        {"Ctrl+backslash cuts to the end (text inserted)", key(kKeyCutToEnd)},
        {"move", move(1, 1)},
        {"Ctrl+Delete a middle line (marks, text, Enter back)", key(kKeyDeleteLine)},
        {"Insert switches to overwrite (mode switch)", [](auto& s, auto& r) {
             text_edit_toggle_overwrite_recorded(s, r);
         }},
        {"move", move(0, 0)},
        {"overwrite a letter (keystroke with the old letter)", key('Q')},
        {"move into a tab's columns", move(5, 5)},
        {"overwrite inside a tab's columns", key('W')},
        {"Insert switches back", [](auto& s, auto& r) { text_edit_toggle_overwrite_recorded(s, r); }},
        {"tab size (former size back)", [](auto& s, auto& r) { text_edit_set_tab_size_recorded(s, r, 8); }},
        {"find (selection made)", [](auto& s, auto& r) {
             int count = 0;
             text_edit_find_recorded(s, r, true, "as", true, false, false, false, "", count);
         }},
        {"replace (text back, selection, range)", [](auto& s, auto& r) {
             int count = 0;
             // Replaces the match selected by the find just above, so these two rows must stay
             // together. The count is not looked at in either.
             text_edit_find_recorded(s, r, false, "as", true, false, false, true, "AS!", count);
         }},
        {"move", move(0, 1)},
        {"Shift+move selects across lines", extend(1, 2)},
        {"move cancels the selection (selection back)", move(2, 0)},
        {"move", move(0, 1)},
        {"Shift+move selects", extend(1, 2)},
        {"Shift+move again grows the selection", extend(1, 3)},
        {"paste over the selection (text back, range)", [](auto& s, auto& r) {
             text_edit_paste_recorded(s, r, "P\r\nQQ\r\n");
         }},
        {"move", move(1, 1)},
        {"Shift+move past a line's end", extend(2, 30)},
        {"delete the selection", [](auto& s, auto& r) { text_edit_delete_selection_recorded(s, r); }},
        {"move below the text", move(9, 2)},
        {"type below the text (lines added)", key('*')},
        {"move to the last line", move(9, 0)},
        {"Ctrl+Delete the last line", key(kKeyDeleteLine)},
    };
}

class TextRedoTest : public TextUndoTest {
protected:
    // Runs the steps from the loaded text; views_[g] is what the editor shows with g groups in
    // the ring: the view after the last step that left g groups.
    void Run(const std::vector<RedoStep>& steps) {
        // Level 0 is the loaded text, before any step.
        views_.assign(1, Seen());
        for (const RedoStep& step : steps) {
            const View before = Seen();
            step.edit(state_, ring_);
            // A failed ASSERT returns from this helper only; the calling test goes on.
            ASSERT_NE(Seen(), before) << step.what;
            const auto groups = static_cast<std::size_t>(ring_.GroupCount());
            // A step may add one level at most. With levels 0 to 2 in the table, a step that makes
            // a third group gives 3, the table grows to four views and the new one is put at index
            // 3. A caret move makes no group and overwrites the view of its level.
            ASSERT_LE(groups, views_.size()) << step.what;
            views_.resize(groups + 1);
            views_[groups] = Seen();
        }
        ASSERT_TRUE(messages_.empty()) << messages_.front();
    }
    void ExpectAtLevel(const char* what) {
        // The ring's own group count selects the expected view, so the caller need not track how
        // far it has gone. The bound is checked first because the count is used as an index.
        const auto level = static_cast<std::size_t>(ring_.GroupCount());
        ASSERT_LT(level, views_.size()) << what;
        EXPECT_EQ(Seen(), views_[level]) << what << " at level " << level;
    }
    std::vector<View> views_;
};

TEST_F(TextRedoTest, UndoAllThenRedoAllPassesThroughEveryStep) {
    Load({"abcd", "\tb", "split here", "last", "x yz", "\tend"});
    Run(every_kind_of_edit());
    const int top = ring_.GroupCount();
    // One view for each group and one for the start. The steps are fewer than the 100 levels Load
    // sets by default, so no group is dropped and a level keeps its meaning throughout.
    ASSERT_EQ(static_cast<std::size_t>(top) + 1, views_.size());
    // Counts down from the number of groups found at the start instead of asking the ring, so the
    // loop ends even if an undo takes nothing off.
    for (int g = top; g > 0; --g) {
        Undo();
        ExpectAtLevel("undo");
    }
    EXPECT_EQ(ring_.GroupCount(), 0);
    EXPECT_EQ(ring_.RedoGroupCount(), top);
    for (int g = 0; g < top; ++g) {
        ring_.Redo(state_);
        ExpectAtLevel("redo");
    }
    EXPECT_EQ(ring_.RedoGroupCount(), 0);
    EXPECT_FALSE(ring_.CanRedo(state_));
    // A redo with nothing left changes nothing; the redone groups undo again.
    ring_.Redo(state_);
    ExpectAtLevel("redo with nothing left");
    // A second way down checks that redo wrote back records that undo can replay, not just the
    // right text.
    for (int g = top; g > 0; --g) {
        Undo();
        ExpectAtLevel("undo after redo");
    }
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_F(TextRedoTest, UndoAndRedoInterleavedFollowTheSameSteps) {
    Load({"abcd", "\tb", "split here", "last", "x yz", "\tend"});
    Run(every_kind_of_edit());
    // Down three, up one, down four, up two ... and all the way back.
    const int pattern[][2] = {{3, 1}, {4, 2}, {1, 1}, {6, 3}, {2, 5}, {9, 0}, {5, 7}};
    for (const auto& [down, up] : pattern) {
        // Both loops also stop when their side runs out, so the pattern does not depend on how
        // many groups the table makes.
        for (int i = 0; i < down && ring_.GroupCount() > 0; ++i) {
            Undo();
            ExpectAtLevel("undo");
        }
        for (int i = 0; i < up && ring_.CanRedo(state_); ++i) {
            ring_.Redo(state_);
            ExpectAtLevel("redo");
        }
    }
    while (ring_.CanRedo(state_)) {
        ring_.Redo(state_);
        ExpectAtLevel("redo to the end");
    }
    EXPECT_EQ(Seen(), views_.back());
    EXPECT_TRUE(messages_.empty()) << messages_.front();
}

TEST_F(TextRedoTest, WordsRedoAsOneStepAndAnEditForgetsRedo) {
    Load({"x"});
    text_edit_set_caret(state_, 0, 1);
    Type("abc+d");
    Undo();  // "d"
    Undo();  // "+"
    Undo();  // "abc", one group
    EXPECT_EQ(Now().lines, std::vector<std::string>{"x"});
    ring_.Redo(state_);
    // The group comes back whole, with the caret behind its last letter: "x" and three letters put
    // it at column 4.
    EXPECT_EQ(Now(), (Snapshot{{"xabc"}, 0, 4}));
    // A caret move keeps the redo groups; redo puts the caret where the step left it.
    text_edit_move_recorded(state_, ring_, 0, 0);
    EXPECT_TRUE(ring_.CanRedo(state_));
    // The caret stands at column 0, yet the "+" must go in at column 4, where it was first typed.
    ring_.Redo(state_);
    EXPECT_EQ(Now(), (Snapshot{{"xabc+"}, 0, 5}));
    // A new edit forgets what was left to redo.
    Type("-");
    // "d" was still waiting to be redone; the new "-" takes that possibility away.
    EXPECT_FALSE(ring_.CanRedo(state_));
    ring_.Redo(state_);
    EXPECT_EQ(Now().lines, std::vector<std::string>{"xabc+-"});
    // So does any change that bypasses the ring, and discarding the ring.
    Undo();
    ASSERT_TRUE(ring_.CanRedo(state_));
    // The plain call knows nothing of the ring. CanRedo is given the state, which lets it answer
    // for an edit the ring was never told about.
    text_edit_type(state_, 'z');
    EXPECT_FALSE(ring_.CanRedo(state_));
    Undo();
    ring_.Reset();
    EXPECT_FALSE(ring_.CanRedo(state_));
}

TEST_F(TextRedoTest, TheOnlyLineDeletedComesBackAndGoesAgain) {
    for (const std::string& only : {std::string(), std::string("a\tb")}) {
        SCOPED_TRACE(only);
        Load({only});
        // Column 2 lies past the end of the empty line, and inside the tab of "a\tb", which covers
        // columns 1 to 3. The undo must bring the caret back there, not to the nearest character.
        text_edit_set_caret(state_, 0, 2);
        const View start = Seen();
        text_edit_type_recorded(state_, ring_, kKeyDeleteLine);
        const View gone = Seen();
        // The text has no lines at all now, not one empty line, so the undo has to make the first
        // line anew.
        EXPECT_EQ(gone.text.lines, std::vector<std::string>{});
        Undo();
        EXPECT_EQ(Seen(), start);
        ring_.Redo(state_);
        EXPECT_EQ(Seen(), gone);
        Undo();
        EXPECT_EQ(Seen(), start);
        EXPECT_TRUE(messages_.empty()) << messages_.front();
    }
}

TEST_F(TextRedoTest, RedoneGroupsCountAgainstTheLimit) {
    Load({""}, 2);
    // Three groups against a limit of 2, so the one of "+" is dropped and two undos lead back to
    // "+", not to the empty line.
    Type("+-*");
    EXPECT_EQ(ring_.GroupCount(), 2);
    Undo();
    Undo();
    EXPECT_EQ(Now().lines, std::vector<std::string>{"+"});
    ring_.Redo(state_);
    ring_.Redo(state_);
    EXPECT_EQ(Now().lines, std::vector<std::string>{"+-*"});
    EXPECT_EQ(ring_.GroupCount(), 2);
    // Redo has filled the ring to its limit again, so this keystroke pushes out the group of "-".
    // What remains is "*" and "/": two of the three undos take them off, the third does nothing,
    // and "+-" stays.
    Type("/");
    EXPECT_EQ(ring_.GroupCount(), 2);
    Undo();
    Undo();
    Undo();
    EXPECT_EQ(Now().lines, std::vector<std::string>{"+-"});
}

TEST_F(TextUndoTest, EditsOnTheWindowsLastRowUndoAndRedo) {
    // A window of three rows with the caret on its last row: the undo of a join splits the line
    // there again, which scrolls the view; the caret must stay on its text line.
    struct Case {
        const char* what;
        std::int32_t column;
        int key;
        std::vector<std::string> after;  // worked by hand
    };
    // In the second case the caret is at column 5 behind "l2", which ends at column 2. The gap is
    // filled with a tab up to column 4 and one blank up to 5, hence "l2\t l3".
    const std::vector<Case> cases = {
        {"Delete at the end joins", 2, kKeyDelete, {"l0", "l1", "l2l3", "l4"}},
        {"Delete past the end joins", 5, kKeyDelete, {"l0", "l1", "l2\t l3", "l4"}},
        {"Ctrl+Delete", 1, kKeyDeleteLine, {"l0", "l1", "l3", "l4"}},
        {"Enter", 1, kKeyEnter, {"l0", "l1", "l", "2", "l3", "l4"}},
        {"Ctrl+Enter", 1, kKeyOpenLine, {"l0", "l1", "l2", "", "l3", "l4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load({"l0", "l1", "l2", "l3", "l4"});
        // Set after Load, which resets the state.
        state_.lines_per_page = 3;
        text_edit_move_recorded(state_, ring_, 2, c.column);
        // Rows count from 0, so row 2 is the last of three. Without this the case would run on
        // another row and no longer test the scrolling.
        ASSERT_EQ(state_.caret_row, 2);
        const Snapshot before = Now();
        text_edit_type_recorded(state_, ring_, c.key);
        const Snapshot after = Now();
        EXPECT_EQ(after.lines, c.after);
        Undo();
        EXPECT_EQ(Now(), before);
        ring_.Redo(state_);
        EXPECT_EQ(Now(), after);
        EXPECT_TRUE(messages_.empty()) << messages_.front();
        // Cleared so that a message from one case is not reported again by the next.
        messages_.clear();
    }
}

}  // namespace
}  // namespace jov
