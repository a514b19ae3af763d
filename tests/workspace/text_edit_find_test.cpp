// The editor's selected text and its find and replace, against positions and texts worked out
// by hand and a plain string search written here.
#include "workspace/text_edit_find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/support/test_host.h"
#include "workspace/program_text.h"

namespace jov {
namespace {

class TextFindTest : public ::testing::Test {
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
    void Load(const std::vector<std::string>& lines, int tab_size = 4) {
        std::string text;
        for (const std::string& l : lines) text += l + "\r\n";
        text_edit_reset(state_);
        state_.tab_size = tab_size;
        load_program_text(state_, text);
        state_.status = 0;
        state_.skip_count = 0;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (std::int32_t at = state_.first_line; at != kNoRecord;
             at = text_edit_read_record(state_, at).next)
            lines.push_back(text_edit_line_text(state_, at));
        return lines;
    }
    void Select(std::int32_t anchor_line, std::int32_t anchor_col, std::int32_t end_line,
                std::int32_t end_col) {
        state_.anchor_line = anchor_line;
        state_.anchor_column = anchor_col;
        state_.end_line = end_line;
        state_.end_column = end_col;
    }

    TextEditorState state_;
    std::vector<std::string> messages_;
    fixture::TestHost host_;

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
};

TEST(TextFindEscapes, BackslashesStandForTheNextCharacterAndTForATab) {
    const std::pair<const char*, const char*> cases[] = {
        {"a\\tb", "a\tb"}, {"\\\\", "\\"}, {"x\\", "x"},  {"\\n", "n"},
        {"", ""},          {"\\", ""},     {"\\\\t", "\\t"}, {"plain", "plain"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(text_edit_unescape(in), want) << in;
}

TEST_F(TextFindTest, TheSelectedTextInStoredFormWithLineBreaks) {
    // Tab size 4: "ab\tcd" shows a0 b1 (fill)2 (tab)3 c4 d5.
    Load({"ab\tcd", "xyz\tw", "middle", "last"});
    struct Case {
        std::int32_t al, ac, el, ec;
        std::string want;
    };
    const Case cases[] = {
        {0, 2, 1, 3, "\tcd\r\nxyz"},            // the rest of the first line, three of the next
        {1, 3, 0, 2, "\tcd\r\nxyz"},            // the ends in either order
        {0, 3, 0, 6, "\tcd"},                   // from the tab byte
        {0, 4, 0, 99, "cd"},                    // past the end counts as the end
        {0, 0, 0, 3, "ab"},                     // the fill alone is no character
        {0, 0, 0, 4, "ab\t"},
        {1, 0, 3, 2, "xyz\tw\r\nmiddle\r\nla"},  // lines between whole
        {2, 3, 2, 3, ""},                       // an empty selection
        {3, 9, 3, 12, ""},                      // beyond the line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        Select(c.al, c.ac, c.el, c.ec);
        EXPECT_EQ(text_edit_selection_text(state_), c.want);
    }
    state_.anchor_line = -1;
    EXPECT_EQ(text_edit_selection_text(state_), "");
}

TEST_F(TextFindTest, FindSelectsTheNextOccurrence) {
    struct Case {
        std::vector<std::string> lines;
        std::string search;
        bool match_case;
        bool whole_word;
        bool from_start;
        std::int32_t caret_line, caret_col;
        int found;
        std::int32_t line, start, end;  // display columns of the selected match
    };
    const Case cases[] = {
        // A first hit inside a longer word does not hide the whole word later in the line.
        {{"foobar foo"}, "foo", true, true, true, 0, 0, 1, 0, 7, 10},
        {{"foobar", "x foo_1 foo."}, "foo", true, true, true, 0, 0, 1, 1, 8, 11},
        {{"foo"}, "foo", true, true, true, 0, 0, 1, 0, 0, 3},
        {{"afoo", "foob"}, "foo", true, true, true, 0, 0, 0, 0, 0, 0},
        {{"foobar foo"}, "foo", true, false, true, 0, 0, 1, 0, 0, 3},
        // Case.
        {{"one", "Two TWO"}, "two", false, false, true, 0, 0, 1, 1, 0, 3},
        {{"one", "Two TWO"}, "TWO", true, false, true, 0, 0, 1, 1, 4, 7},
        // From the caret, not the start.
        {{"ab ab", "ab"}, "ab", true, false, false, 0, 1, 1, 0, 3, 5},
        {{"ab ab", "ab"}, "ab", true, false, false, 0, 4, 1, 1, 0, 2},
        // Tabs: the match's columns are display columns (tab size 4).
        {{"\tfoo"}, "foo", true, false, true, 0, 0, 1, 0, 4, 7},
        {{"a\tb\tc"}, "b\\tc", true, false, true, 0, 0, 1, 0, 4, 9},
        // Nothing.
        {{"abc"}, "abd", true, false, true, 0, 0, 0, 0, 0, 0},
        {{"abc"}, "abc", true, false, false, 5, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lines[0] << " / " << c.search);
        Load(c.lines);
        text_edit_set_caret(state_, c.caret_line, c.caret_col);
        messages_.clear();
        int count = 0;
        EXPECT_EQ(text_edit_find(state_, c.from_start, c.search, c.match_case, c.whole_word, false,
                                 false, "", count),
                  c.found);
        // A find from the dialog reports nothing.
        EXPECT_TRUE(messages_.empty());
        if (!c.found) continue;
        EXPECT_EQ(state_.caret_line(), c.line);
        EXPECT_EQ(state_.caret_text_column(), c.start);
        EXPECT_EQ(state_.anchor_line, c.line);
        EXPECT_EQ(state_.end_line, c.line);
        EXPECT_EQ(state_.anchor_column, c.end);
        EXPECT_EQ(state_.end_column, c.start);
        EXPECT_TRUE(state_.status & kEditLastMatch);
    }
}

TEST_F(TextFindTest, RepeatedFindsStepOverTheLastMatchAndTellWhatIsMissing) {
    Load({"aaaa", "xaa"});
    int count = 0;
    // Worked by hand: "aa" at 0, then one character on: 1, 2, then the next line's 1.
    const std::pair<std::int32_t, std::int32_t> hits[] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}};
    ASSERT_EQ(text_edit_find(state_, true, "aa", true, false, false, false, "", count), 1);
    for (std::size_t i = 0; i < std::size(hits); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            ASSERT_EQ(text_edit_find_next(state_, true), 1);
        }
        EXPECT_EQ(state_.caret_line(), hits[i].first);
        EXPECT_EQ(state_.caret_text_column(), hits[i].second);
    }
    messages_.clear();
    EXPECT_EQ(text_edit_find_next(state_, true), 0);
    EXPECT_EQ(messages_, std::vector<std::string>{kSearchTextNotFound});
    // Without a report nothing is told.
    messages_.clear();
    state_.search_text = "zz";
    EXPECT_EQ(text_edit_find_next(state_, false), 0);
    EXPECT_TRUE(messages_.empty());
    // An empty search text is told even without a report.
    state_.search_text = "\\";
    EXPECT_EQ(text_edit_find_next(state_, false), 0);
    EXPECT_EQ(messages_, std::vector<std::string>{kNoSearchText});
}

TEST_F(TextFindTest, AMatchBelowTheMiddleComesToAQuarterPageFromTheTop) {
    std::vector<std::string> lines(100, "filler");
    lines[15] = "target";
    lines[50] = "target";
    struct Case {
        bool from_selection;
        std::int32_t want_top;
        bool scrolled;
    };
    // 20 lines a page: a match in row 15 scrolls by 15 - 5 to row 5; from a selection it stays.
    const Case cases[] = {{false, 10, true}, {true, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from_selection);
        Load(lines);
        state_.lines_per_page = 20;
        state_.search_text = "target";
        if (c.from_selection) state_.status |= kEditFindFromSelection;
        state_.find_scrolled = false;
        ASSERT_EQ(text_edit_find_next(state_, true), 1);
        EXPECT_EQ(state_.top_line, c.want_top);
        EXPECT_EQ(state_.caret_line(), 15);
        EXPECT_EQ(state_.find_scrolled, c.scrolled);
        EXPECT_EQ(state_.top_record, text_edit_record_of_line(state_, state_.top_line));
        // Line 50 is off screen either way: it lands in row 5.
        ASSERT_EQ(text_edit_find_next(state_, true), 1);
        EXPECT_EQ(state_.caret_line(), 50);
        EXPECT_EQ(state_.caret_row, 5);
    }
    // Horizontally: a match right of the window brings its column to the middle.
    Load({std::string(200, ' ') + "far"});
    state_.visible_columns = 80;
    state_.search_text = "far";
    ASSERT_EQ(text_edit_find_next(state_, true), 1);
    EXPECT_EQ(state_.horizontal_offset, 200 - 40);
    EXPECT_EQ(state_.caret_column, 40);
}

// Replaces every non-overlapping occurrence, left to right, as a plain loop does.
std::string replace_plain(std::string line, const std::string& from, const std::string& to,
                          int& count) {
    for (std::size_t at = line.find(from); at != std::string::npos;
         at = line.find(from, at + to.size())) {
        line.replace(at, from.size(), to);
        ++count;
    }
    return line;
}

TEST_F(TextFindTest, ReplaceAllAgreesWithAPlainReplacement) {
    struct Case {
        std::vector<std::string> lines;
        std::string from, to;
    };
    const Case cases[] = {
        {{"ab ab", "xab", "", "abab"}, "ab", "X"},
        {{"aaaa", "a"}, "a", "aa"},     // the replacement holds the search text
        {{"aaaa", "a"}, "aa", ""},      // removal
        {{"a\tb", "tab\there"}, "\\t", " "},  // an escaped tab
        {{"none here"}, "zz", "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        Load(c.lines);
        int want_count = 0;
        std::vector<std::string> want;
        for (const std::string& l : c.lines)
            want.push_back(replace_plain(l, text_edit_unescape(c.from), text_edit_unescape(c.to),
                                         want_count));
        int count = 3;  // the command adds to what the caller holds
        const int ran = text_edit_find(state_, true, c.from, true, false, true, false, c.to, count);
        EXPECT_EQ(ran, want_count > 0 ? 1 : 0);
        EXPECT_EQ(count, 3 + want_count);
        EXPECT_EQ(Lines(), want);
    }
}

TEST_F(TextFindTest, ReplaceTakesOnlyASelectionThatIsTheSearchText) {
    Load({"the cat sat", "cat"});
    int count = 0;
    ASSERT_EQ(text_edit_find(state_, true, "CAT", false, false, false, false, "", count), 1);
    ASSERT_EQ(text_edit_find(state_, false, "CAT", false, false, false, true, "dog", count), 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"the dog sat", "cat"}));
    EXPECT_EQ(state_.caret_text_column(), 4);
    EXPECT_EQ(state_.skip_count, 3);
    EXPECT_LT(state_.anchor_line, 0);
    // The next find starts after the replacement.
    ASSERT_EQ(text_edit_find_next(state_, true), 1);
    EXPECT_EQ(state_.caret_line(), 1);

    struct Case {
        std::int32_t al, ac, el, ec;  // -1: no selection
        const char* message;
    };
    const Case refusals[] = {
        {-1, 0, 0, 0, kNoTextSelected},
        {0, 4, 1, 2, kSearchTextNotFound},  // spans lines
        {0, 0, 0, 3, kSearchTextNotFound},  // "the"
        {0, 4, 0, 6, kSearchTextNotFound},  // "do": not the same length
        {0, 20, 0, 25, kNoTextSelected},    // nothing in it
    };
    state_.search_text = "dog";
    state_.replacement_text = "cow";
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.message);
        Select(c.al, c.ac, c.el, c.ec);
        messages_.clear();
        EXPECT_EQ(text_edit_replace_selection(state_), 0);
        EXPECT_EQ(messages_, std::vector<std::string>{c.message});
        EXPECT_EQ(Lines(), (std::vector<std::string>{"the dog sat", "cat"}));
    }
    // Replace all from a wrong selection: told once, nothing replaced, the count kept.
    Select(0, 0, 0, 3);
    messages_.clear();
    count = 5;
    EXPECT_EQ(text_edit_find(state_, false, "dog", true, false, true, false, "cow", count), 1);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(messages_, std::vector<std::string>{kSearchTextNotFound});
    EXPECT_EQ(Lines(), (std::vector<std::string>{"the dog sat", "cat"}));
}

TEST_F(TextFindTest, TheSelectionBecomesTheSearchText) {
    Load({"alpha beta"});
    state_.search_text = "old";
    Select(0, 6, 0, 10);
    EXPECT_EQ(text_edit_get_selection(state_), "beta");
    EXPECT_EQ(state_.search_text, "beta");
    Select(0, 0, 1, 0);  // more than one line
    state_.search_text = "kept";
    EXPECT_EQ(text_edit_get_selection(state_), "kept");
}

}  // namespace
}  // namespace jov
