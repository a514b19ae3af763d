// Deleting the selection and pasting text in the editor's line store, against a plain list of
// strings edited the same way, the tab cases worked by hand, and the clipboard commands.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/support/test_host.h"
#include "workspace/program_text.h"
#include "workspace/text_edit_find.h"

namespace jov {
namespace {

// Fixture for the line store tests. It holds one editor state and collects each text sent to the
// host's message box in messages_, answering IDOK, so a message can't stop the run.
class TextClipboardTest : public ::testing::Test {
protected:
    // The error modes live outside the fixture, so they are saved before being zeroed and TearDown
    // puts them back for the tests that follow.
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
    // Each line gets a CR LF, the last one too, and the tests count on that final break adding no
    // empty line: {"ab"} is loaded as "ab\r\n" and Lines() gives back just "ab".
    void Load(const std::vector<std::string>& lines, int tab_size = 4) {
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        text_edit_reset(state_);
        state_.tab_size = tab_size;
        load_program_text(state_, text);
    }
    // Reads the store through its record links rather than by line number, so a broken link or a
    // stale line_count fails here even where the texts look right.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::int32_t count = 0;
        for (std::int32_t at = state_.first_line; at != kNoRecord;
             at = text_edit_read_record(state_, at).next, ++count)
            lines.push_back(text_edit_line_text(state_, at));
        EXPECT_EQ(count, state_.line_count);
        // The links agree backwards too.
        std::int32_t back = 0;
        for (std::int32_t at = state_.last_line; at != kNoRecord;
             at = text_edit_read_record(state_, at).previous)
            ++back;
        EXPECT_EQ(back, state_.line_count);
        return lines;
    }
    // Writes the selection fields directly, in display columns and in whichever order the caller
    // gives. The caret stays where it is; a test that depends on it sets it separately.
    void Select(std::int32_t al, std::int32_t ac, std::int32_t el, std::int32_t ec) {
        state_.anchor_line = al;
        state_.anchor_column = ac;
        state_.end_line = el;
        state_.end_column = ec;
    }
    // The delete and paste calls leave the caret's move in row_delta and column_delta. This
    // applies the move and clears both, so that a second call doesn't move the caret again.
    void MoveByDeltas() {
        text_edit_set_caret(state_, state_.caret_line() + state_.row_delta,
                            state_.caret_text_column() + state_.column_delta);
        state_.row_delta = state_.column_delta = 0;
    }

    TextEditorState state_;
    std::vector<std::string> messages_;
    fixture::TestHost host_;

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
};

// The plain model: lines without tabs, columns are characters.
struct PlainText {
    std::vector<std::string> lines;
    // Needs the start at or before the end and both lines present. Columns past a line's end count
    // as its end: deleting (0,1) to (1,9) in "abc", "de" leaves head "a" and an empty tail, so one
    // line "a".
    void Delete(int sl, int sc, int el, int ec) {
        const std::string head = lines[sl].substr(0, std::min<std::size_t>(sc, lines[sl].size()));
        const std::string tail =
            ec < static_cast<int>(lines[el].size()) ? lines[el].substr(ec) : std::string();
        // Head and tail are copies taken before this, because erasing removes line el. When sl
        // equals el the range is empty and nothing is erased.
        lines.erase(lines.begin() + sl + 1, lines.begin() + el + 1);
        lines[sl] = head + tail;
    }
    // Returns the caret after the paste.
    std::pair<int, int> Paste(int line, int column, const std::string& text) {
        while (static_cast<int>(lines.size()) <= line) lines.emplace_back();
        // The reference is taken after the list has grown and isn't used once the inserts below
        // begin, since they may move the strings; from there on lines are reached by index.
        std::string& l = lines[line];
        if (static_cast<int>(l.size()) < column) l.append(column - l.size(), ' ');
        const std::string held = l.substr(column);
        l.resize(column);
        // Starting with one empty piece means text without a line break is one piece, and text
        // ending in a break has an empty last piece to take the rest of the line.
        std::vector<std::string> pieces{""};
        for (char c : text) {
            if (c == '\n') {
                pieces.emplace_back();
            } else {
                pieces.back() += c;
            }
        }
        // Drops every CR at the end of a piece, including the last piece, which has no LF after
        // it. A CR in the middle, as in "q\rab", stays.
        for (std::string& p : pieces)
            while (!p.empty() && p.back() == '\r') p.pop_back();
        l += pieces[0];
        for (std::size_t i = 1; i < pieces.size(); ++i)
            lines.insert(lines.begin() + line + static_cast<int>(i), pieces[i]);
        // The end column is measured before the held text is put back, so the caret falls between
        // the two. Pasting "XY\r\n" at column 2 of "abcd" gives "abXY" and "cd" with the caret at
        // (1, 0).
        const int last = line + static_cast<int>(pieces.size()) - 1;
        const int end_column = static_cast<int>(lines[last].size());
        lines[last] += held;
        return {last, end_column};
    }
};

TEST_F(TextClipboardTest, DeletesAndPastesAgreeWithAPlainListOfLines) {
    // The fixed seed makes each run take the same steps, so the step number in a failure's trace
    // is enough to find it again.
    std::mt19937 rng(20261214);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char pieces[][6] = {"ab", "x", "\r\n", "\n", "lmn", " ", "q\r"};
    PlainText plain;
    for (int i = 0; i < 6; ++i) plain.lines.push_back(std::string(pick(9), 'a' + i));
    Load(plain.lines, 3);
    state_.lines_per_page = 1000;  // every range on screen
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const int count = static_cast<int>(plain.lines.size());
        if (pick(2) == 0 && count > 0) {
            int sl = pick(count), el = pick(count);
            int sc = pick(12), ec = pick(12);
            // The plain model needs an ordered range. Pairs compare by line first, then by column.
            if (std::make_pair(el, ec) < std::make_pair(sl, sc)) {
                std::swap(sl, el);
                std::swap(sc, ec);
            }
            if (pick(2)) {
                Select(sl, sc, el, ec);
            } else {
                Select(el, ec, sl, sc);  // either order
            }
            // The caret sits at the later end whichever way the selection was made, so the deltas
            // have to carry it back to the start.
            text_edit_set_caret(state_, el, ec);
            plain.Delete(sl, sc, el, ec);
            text_edit_delete_selection(state_);
            EXPECT_LT(state_.anchor_line, 0);
            MoveByDeltas();
            EXPECT_EQ(state_.caret_line(), sl);
            // The column is kept even when sc lies beyond the end of the line that remains.
            EXPECT_EQ(state_.caret_text_column(), sc);
        } else {
            std::string text;
            for (int n = pick(4); n >= 0; --n) text += pieces[pick(7)];
            // Within the line: a caret beyond its end pads with tabs (a case of its own below).
            const int line = pick(count + 2);
            // The line may be one or two below the text. Its length then counts as 0, which leaves
            // column 0 as the only choice.
            const int length = line < count ? static_cast<int>(plain.lines[line].size()) : 0;
            const int column = pick(length + 1);
            text_edit_set_caret(state_, line, column);
            const auto [want_line, want_column] = plain.Paste(line, column, text);
            text_edit_paste_text(state_, text);
            MoveByDeltas();
            EXPECT_EQ(state_.caret_line(), want_line);
            EXPECT_EQ(state_.caret_text_column(), want_column);
        }
        // Stops at the first difference, because each later step builds on both texts being equal.
        ASSERT_EQ(Lines(), plain.lines);
    }
}

// Columns here are display columns. For the caret at 10 after "ab", one tab reaches 4, another
// reaches 8, and two spaces fill up to 10.
TEST_F(TextClipboardTest, TabsAroundTheCaretAndTheRange) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::int32_t line, column;  // caret for a paste; -1: a delete of the range below
        std::string paste;
        std::int32_t al, ac, el, ec;
        std::vector<std::string> want;
    };
    // Tab size 4: "a\tb" shows a0 (fill)1 (fill)2 (tab)3 b4.
    const Case cases[] = {
        {"into a tab's columns: the columns left become spaces", {"a\tb"}, 0, 2, "X", 0, 0, 0, 0,
         {"a X\tb"}},
        {"right after the tab", {"a\tb"}, 0, 4, "X", 0, 0, 0, 0, {"a\tXb"}},
        {"beyond the end: tabs to the stops, then spaces", {"ab"}, 0, 10, "X", 0, 0, 0, 0,
         {"ab\t\t  X"}},
        {"ending in CR LF: the rest on a new line", {"abcd"}, 0, 2, "XY\r\n", 0, 0, 0, 0,
         {"abXY", "cd"}},
        {"a pasted tab", {"ab"}, 0, 1, "\t", 0, 0, 0, 0, {"a\tb"}},
        {"delete from inside a tab's columns", {"a\tbc"}, -1, 0, "", 0, 2, 0, 5, {"ac"}},
        {"delete the tab byte's column", {"a\tbc"}, -1, 0, "", 0, 3, 0, 4, {"abc"}},
        {"delete across lines with tabs", {"x\ty", "1\t2\t3"}, -1, 0, "", 0, 4, 1, 4, {"x\t2\t3"}},
        {"delete past the end of the last line", {"abc", "de", "f"}, -1, 0, "", 0, 1, 1, 9,
         {"a", "f"}},
        {"delete to a line below the text", {"abc", "de"}, -1, 0, "", 0, 2, 7, 0, {"ab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Load(c.lines);
        if (c.line >= 0) {
            text_edit_set_caret(state_, c.line, c.column);
            text_edit_paste_text(state_, c.paste);
        } else {
            Select(c.al, c.ac, c.el, c.ec);
            text_edit_delete_selection(state_);
        }
        EXPECT_EQ(Lines(), c.want);
    }
}

// The two short lines are stored before the long one is refused: "one" joins "start", "two"
// follows, and the line opened for the third piece stays empty.
TEST_F(TextClipboardTest, ALineOverTheLimitStopsThePasteWithTheLinesStoredSoFar) {
    Load({"start"});
    int notified = 0;
    state_.notify = [&] { ++notified; };
    text_edit_set_caret(state_, 0, 5);
    const std::string text = "one\r\ntwo\r\n" + std::string(kMaxLineColumns + 1, 'z');
    EXPECT_THROW(text_edit_paste_text(state_, text), JovError);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"startone", "two", ""}));
    // The exception must not leave the bulk change open, and the lines already stored are still
    // notified, once.
    EXPECT_EQ(state_.bulk_change, 0);
    EXPECT_EQ(notified, 1);

    // A paste that fits tells the document once.
    notified = 0;
    text_edit_set_caret(state_, 1, 0);
    text_edit_paste_text(state_, "a\nb\nc\n");
    EXPECT_EQ(notified, 1);
}

// With open false both calls fail and leave the stored text and the caller's string alone.
struct FakeClipboard : EditTextClipboard {
    bool open = true;
    std::string text = "untouched";
    bool SetText(const std::string& t) override {
        if (open) text = t;
        return open;
    }
    bool GetText(std::string& t) override {
        if (open) t = text;
        return open;
    }
};

TEST_F(TextClipboardTest, CopyCutAndPasteGoThroughTheClipboard) {
    Load({"hello world", "second"});
    FakeClipboard clip;
    Select(0, 6, 1, 3);
    text_edit_copy(state_, clip);
    EXPECT_EQ(clip.text, "world\r\nsec");
    // Nothing selected: the clipboard is emptied.
    state_.anchor_line = -1;
    text_edit_copy(state_, clip);
    EXPECT_EQ(clip.text, "");

    Select(0, 0, 0, 6);
    text_edit_set_caret(state_, 0, 6);
    text_edit_cut(state_, clip);
    EXPECT_EQ(clip.text, "hello ");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"world", "second"}));
    // No MoveByDeltas here: the cut command moves the caret itself, unlike the bare delete.
    EXPECT_EQ(state_.caret_text_column(), 0);

    // Paste over a selection: the selection goes, the caret follows the text.
    Select(1, 0, 1, 3);
    text_edit_set_caret(state_, 1, 3);
    clip.text = "2nd\r\nthe ";
    text_edit_paste(state_, clip);
    // "sec" is removed from "second" first, so "ond" ends up behind "the ", with the caret between
    // them at column 4.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"world", "2nd", "the ond"}));
    EXPECT_EQ(state_.caret_line(), 2);
    EXPECT_EQ(state_.caret_text_column(), 4);

    // An unavailable clipboard changes nothing and says so.
    clip.open = false;
    Select(0, 0, 0, 2);
    for (int op = 0; op < 3; ++op) {
        SCOPED_TRACE(op);
        messages_.clear();
        try {
            if (op == 0) text_edit_copy(state_, clip);
            if (op == 1) text_edit_cut(state_, clip);
            if (op == 2) {
                state_.anchor_line = -1;
                text_edit_paste(state_, clip);
            }
            ADD_FAILURE() << "no error";
        } catch (const JovError& e) {
            EXPECT_EQ(e.code(), kErrClipboardUnavailable);
        }
        // For the cut this shows that the selected text isn't deleted when the clipboard couldn't
        // take it.
        EXPECT_EQ(Lines(), (std::vector<std::string>{"world", "2nd", "the ond"}));
    }
}

}  // namespace
}  // namespace jov
