// The editor's line store and the character edits at the caret: random edits checked against
// a plain list of strings edited the same way, the tab cases worked by hand, and the line limit.
#include "workspace/text_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "tests/support/raised_error.h"
#include "workspace/program_text.h"

namespace jov {
namespace {

// Each test types keys into a TextEditorState through text_edit_type, usually after
// text_edit_set_caret, then reads the result back with lines_of and checks the store's links,
// records and widths with expect_store_sound. The random test feeds the same keys to an Oracle,
// while the other tests compare against values worked out in advance. Tests set tab_size before
// loading, because each line record stores a display width that depends on it. The fixture changes
// the shared error_state for the length of one test, so the tests that expect a raised error run
// under fixed modes.
class TextEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both modes are saved before either is overwritten, because error_state outlives the test
        // and TearDown has to put back what was there.
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode = 1;
        error_state.log_mode = 0;
    }
    // GoogleTest runs this even when an ASSERT has ended the test body early, so a failing test
    // does not pass its modes on to the next one.
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_;
    }

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
};

// Replaces the whole text. Every line gets its own "\r\n", so an empty list gives an empty text
// and {""} gives one empty line. Callers set tab_size and the window size before this call and
// expect them to hold afterwards, so text_edit_reset must leave those alone.
void load_lines(TextEditorState& state, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    text_edit_reset(state);
    load_program_text(state, text);
}

// Loads lines that may be longer than a file line can be: what does not fit is typed.
void load_long_lines(TextEditorState& state, const std::vector<std::string>& lines) {
    // The two columns held back equal the two bytes of "\r\n" that load_lines puts after each
    // line.
    constexpr std::size_t kFits = kMaxLineColumns - 2;
    std::vector<std::string> heads;
    for (const std::string& l : lines) heads.push_back(l.substr(0, kFits));
    load_lines(state, heads);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Column c is the line's current end at each turn, so every key appends. A line of exactly
        // kMaxLineColumns needs two keys here, and a line of kFits or fewer needs none.
        for (std::size_t c = kFits; c < lines[i].size(); ++c) {
            text_edit_set_caret(state, static_cast<std::int32_t>(i), static_cast<std::int32_t>(c));
            text_edit_type(state, lines[i][c]);
        }
    }
}

// The lines of the store, walked along the next links.
std::vector<std::string> lines_of(const TextEditorState& state) {
    std::vector<std::string> lines;
    for (std::int32_t at = state.first_line; at != kNoRecord;
         at = text_edit_read_record(state, at).next)
        lines.push_back(text_edit_line_text(state, at));
    return lines;
}

// Every invariant of the line store: links both ways agree with the ends and the line count,
// records lie inside the buffer without overlapping, lengths fit, widths are current, and the
// tail record owns the end of the buffer.
void expect_store_sound(const TextEditorState& state) {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    std::int32_t previous = kNoRecord;
    std::int32_t count = 0;
    // The bound on count ends the walk after at most line_count + 1 records, so a circular chain
    // shows up as a wrong count below instead of looping forever.
    for (std::int32_t at = state.first_line; at != kNoRecord && count <= state.line_count;) {
        const TextLineRecord r = text_edit_read_record(state, at);
        EXPECT_EQ(r.previous, previous) << "record " << at;
        EXPECT_LE(r.length, r.capacity) << "record " << at;
        EXPECT_LE(static_cast<std::uint64_t>(at) + kTextLineHeaderSize + r.capacity,
                  state.buffer.capacity)
            << "record " << at;
        const std::string text = text_edit_line_text(state, at);
        // The width is computed afresh from the text, so an edit that changes a line but leaves
        // its stored width behind fails here.
        EXPECT_EQ(r.display_width, text_display_width(text, state.tab_size)) << "record " << at;
        // A span runs from the record's first byte to one past its last, header and unused
        // capacity included.
        spans.emplace_back(at, at + kTextLineHeaderSize + r.capacity);
        previous = at;
        at = r.next;
        ++count;
    }
    EXPECT_EQ(count, state.line_count);
    // In an empty store previous is still kNoRecord here, so this also checks that last_line was
    // cleared.
    EXPECT_EQ(state.last_line, previous);
    if (state.line_count == 0) {
        EXPECT_EQ(state.first_line, kNoRecord);
        EXPECT_EQ(state.top_record, kNoRecord);
    } else {
        // top_record duplicates what top_line already says, so an edit that moves, inserts or
        // removes records at or above the view's top has to keep the two in step.
        EXPECT_EQ(state.top_record, text_edit_record_of_line(state, state.top_line));
    }
    // Records that have moved no longer lie in line order, so the spans are sorted by offset
    // before comparing. After that, checking neighbours is enough to rule out every overlap. Spans
    // may touch, and gaps between them are allowed.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans[i - 1].second, spans[i].first) << "records overlap";
    // The tail record's capacity must reach exactly to the end of the buffer, not merely stay
    // inside it. The spare bytes at the end are therefore counted as part of that record.
    if (state.tail_record != kNoRecord) {
        const TextLineRecord tail = text_edit_read_record(state, state.tail_record);
        EXPECT_EQ(
            static_cast<std::uint64_t>(state.tail_record) + kTextLineHeaderSize + tail.capacity,
            state.buffer.capacity);
    }
}

// ---- The oracle: the same edits on a list of strings, for texts without tabs ------------------
struct Oracle {
    std::vector<std::string> lines;
    // Both positions count from 0 and may lie outside the text: line may be past the last line and
    // column past the end of its line. The key handler has to cope with both.
    int line = 0;
    int column = 0;
    bool overwrite = false;

    // Applies one key in two stages. A caret below the text is dealt with first, and only a
    // printable character goes on from there, after the lines up to the caret have been added.
    // From then on lines[line] exists.
    void key(int ch) {
        const int n = static_cast<int>(lines.size());
        if (line >= n) {
            if (ch == kKeyBackspace) {
                column = std::max(column - 1, 0);
                return;
            }
            // Below the text Enter only moves the caret down. No line is created until a character
            // is typed there.
            if (ch == kKeyEnter || ch == kKeyOpenLine) {
                ++line;
                column = 0;
                return;
            }
            if (ch < 32 || ch > 126) return;
            while (static_cast<int>(lines.size()) <= line) lines.emplace_back();
        }
        // The reference is taken after lines have been added, since growing the vector can move
        // its strings. For the same reason the cases below finish with s before they insert into
        // lines.
        std::string& s = lines[static_cast<std::size_t>(line)];
        const int length = static_cast<int>(s.size());
        switch (ch) {
        case kKeyBackspace:
            if (column == 0) return;
            // At column == length this removes the last character. Further right there is nothing
            // to remove and only the caret moves.
            if (column <= length) s.erase(static_cast<std::size_t>(column - 1), 1);
            --column;
            return;
        case kKeyEnter:
            // In overwrite mode Enter leaves the text alone, so on the last line it puts the caret
            // below the text.
            if (!overwrite) {
                std::string rest =
                    column < length ? s.substr(static_cast<std::size_t>(column)) : "";
                if (column < length) s.resize(static_cast<std::size_t>(column));
                lines.insert(lines.begin() + line + 1, rest);
            }
            ++line;
            column = 0;
            return;
        case kKeyOpenLine:
            // The new line is always empty: unlike Enter, this key does not split the line, even
            // with the caret in its middle.
            lines.insert(lines.begin() + line + 1, std::string());
            ++line;
            column = 0;
            return;
        case kKeyCutToEnd:
            if (column < length) s.resize(static_cast<std::size_t>(column));
            return;
        case kKeyDeleteLine:
            // The caret keeps its line and column. Deleting the last line therefore leaves it
            // below the text, and the next key takes the early branch.
            lines.erase(lines.begin() + line);
            return;
        case kKeyDelete:
            if (column < length) {
                s.erase(static_cast<std::size_t>(column), 1);
            } else if (line + 1 < static_cast<int>(lines.size())) {
                // The line is padded to the caret before the next one is joined on: "ab" with the
                // caret at 4, followed by "cd", becomes "ab  cd". On the last line nothing
                // happens, not even the padding.
                s.resize(static_cast<std::size_t>(column), ' ');
                s += lines[static_cast<std::size_t>(line) + 1];
                lines.erase(lines.begin() + line + 1);
            }
            return;
        default:
            if (column < length && overwrite) {
                s[static_cast<std::size_t>(column)] = static_cast<char>(ch);
            } else if (column < length) {
                s.insert(s.begin() + column, static_cast<char>(ch));
            } else {
                // Pads a line that ends left of the caret: "ab" with 'x' typed at column 4 becomes
                // "ab  x". With the caret exactly at the end the resize changes nothing.
                s.resize(static_cast<std::size_t>(column), ' ');
                s += static_cast<char>(ch);
            }
            ++column;
        }
    }
};

TEST_F(TextEditorTest, RandomEditsMatchTheSameEditsOnPlainStrings) {
    // Tab stops far to the right: padding past the end of a line is all spaces, as the oracle
    // pads. The window is large enough that no edit scrolls it.
    const int keys[] = {'a',           'b',        'z',          ' ',          '~',
                        kKeyBackspace, kKeyEnter,  kKeyOpenLine, kKeyCutToEnd, kKeyDeleteLine,
                        kKeyDelete,    kKeyDelete, kKeyEnter,    'q'};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The standard fixes the number sequence of mt19937, and plain % is used instead of a
        // library distribution, so a reported seed and step can be replayed with any standard
        // library.
        std::mt19937 random(seed);
        TextEditorState state;
        state.tab_size = 4000;
        state.lines_per_page = 1000;
        state.visible_columns = 4000;
        Oracle oracle;
        oracle.lines = {"first line", "", "third", "x"};
        load_lines(state, oracle.lines);
        for (int step = 0; step < 600; ++step) {
            if (random() % 3 == 0) {
                const int n = static_cast<int>(oracle.lines.size());
                // The range reaches three rows below the last line, and the column range further
                // down reaches three columns past the line's end, so positions outside the text
                // are tried too. Adding 3 also keeps the divisor above zero when all lines are
                // deleted.
                oracle.line = static_cast<int>(random() % static_cast<unsigned>(n + 3));
                const int length =
                    oracle.line < n
                        ? static_cast<int>(
                              oracle.lines[static_cast<std::size_t>(oracle.line)].size())
                        : 0;
                oracle.column = static_cast<int>(random() % static_cast<unsigned>(length + 4));
                text_edit_set_caret(state, oracle.line, oracle.column);
            }
            // Both sides must flip together, as a key typed inside a line has a different result
            // in each mode.
            if (random() % 17 == 0) {
                oracle.overwrite = !oracle.overwrite;
                state.status ^= kEditOverwrite;
            }
            // Enter and Delete appear twice among the 14 entries, so each is drawn about twice as
            // often as any other key.
            const int ch = keys[random() % std::size(keys)];
            oracle.key(ch);
            text_edit_type(state, ch);
            ASSERT_EQ(lines_of(state), oracle.lines) << "step " << step << " key " << ch;
            ASSERT_EQ(state.caret_line(), oracle.line) << "step " << step << " key " << ch;
            ASSERT_EQ(state.caret_text_column(), oracle.column) << "step " << step;
            expect_store_sound(state);
            // The ASSERT lines end the test by themselves, but expect_store_sound uses EXPECT,
            // which carries on. This stops at the first damaged step instead of reporting the
            // damage again on later ones.
            if (HasFailure()) return;
        }
    }
}

TEST_F(TextEditorTest, LinesThatOutgrowTheirRecordsMoveWithoutDisturbingTheOthers) {
    TextEditorState state;
    load_lines(state, {"a", "b", "c"});
    // Typing on the first line outgrows its one-byte record again and again.
    std::string expected = "a";
    text_edit_set_caret(state, 0, 1);
    for (int i = 0; i < 3000; ++i) {
        const char ch = static_cast<char>('a' + i % 26);
        text_edit_type(state, ch);
        expected += ch;
    }
    EXPECT_EQ(lines_of(state), (std::vector<std::string>{expected, "b", "c"}));
    expect_store_sound(state);
    // Many short lines grow the buffer beyond its first block.
    text_edit_set_caret(state, 2, 1);
    // Each Enter at the end of the text adds one empty line, so the 3 lines become 5003.
    for (int i = 0; i < 5000; ++i) text_edit_type(state, kKeyEnter);
    EXPECT_EQ(state.line_count, 5003);
    EXPECT_GT(state.buffer.capacity, kTextBufferStep);
    expect_store_sound(state);
}

// ---- Tabs, worked by hand with tab stops every 3 columns --------------------------------------
TEST_F(TextEditorTest, TabCasesWorkedByHand) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        int line;
        int column;
        bool overwrite;
        int key;
        std::vector<std::string> after;
        int caret_column;  // after the key
    };
    // With stops every 3 columns, the tab in "\tx" fills columns 0 to 2 and x stands in column 3.
    // Typing 'a' at column 1 turns the fill left of it into one space, puts a in column 1 and lets
    // the tab run from 2 to 3, giving " a\tx" with x still in column 3. At column 2 the tab starts
    // at 3 instead, which pushes x to column 6.
    const Case cases[] = {
        // End at 2, caret at 13: tabs to the stops 3, 6, 9, 12, then one space.
        {"typing ten columns right of the end pads with tabs then spaces",
         {"ab"},
         0,
         13,
         false,
         'x',
         {"ab\t\t\t\t x"},
         14},
        {"typing on a tab's fill turns the fill left of it into spaces",
         {"\tx"},
         0,
         1,
         false,
         'a',
         {" a\tx"},
         2},
        {"typing on a tab's last column inserts before the tab",
         {"\tx"},
         0,
         2,
         false,
         'a',
         {"  a\tx"},
         3},
        {"overwriting a tab's fill replaces the tab", {"\tx"}, 0, 1, true, 'a', {" ax"}, 2},
        {"overwriting a plain character", {"abc"}, 0, 1, true, 'z', {"azc"}, 2},
        {"backspace after a tab deletes the tab and its fill",
         {"\tx"},
         0,
         3,
         false,
         kKeyBackspace,
         {"x"},
         0},
        {"backspace inside a tab moves to its first column",
         {"\tx"},
         0,
         2,
         false,
         kKeyBackspace,
         {"\tx"},
         0},
        {"backspace beyond the end only moves", {"ab"}, 0, 5, false, kKeyBackspace, {"ab"}, 4},
        {"backspace at column 0 does not join lines",
         {"ab", "cd"},
         1,
         0,
         false,
         kKeyBackspace,
         {"ab", "cd"},
         0},
        {"delete on a tab's fill deletes the tab", {"\tx"}, 0, 1, false, kKeyDelete, {" x"}, 1},
        {"tab inside a line inserts a tab byte", {"abc"}, 0, 1, false, kKeyTab, {"a\tbc"}, 3},
        {"tab on a tab's fill keeps the fill for the new tab",
         {"\tx"},
         0,
         1,
         false,
         kKeyTab,
         {"\t\tx"},
         3},
        {"tab at the end only moves to the next stop", {"ab"}, 0, 2, false, kKeyTab, {"ab"}, 3},
        {"delete at the end joins the next line, padded to the caret",
         {"ab", "cd"},
         0,
         4,
         false,
         kKeyDelete,
         {"ab\t cd"},
         4},
        {"delete at the end of the last line does nothing",
         {"ab", "cd"},
         1,
         2,
         false,
         kKeyDelete,
         {"ab", "cd"},
         2},
        {"enter in overwrite mode moves without splitting",
         {"abcd"},
         0,
         2,
         true,
         kKeyEnter,
         {"abcd"},
         0},
        {"enter in insert mode splits at the caret",
         {"abcd"},
         0,
         2,
         false,
         kKeyEnter,
         {"ab", "cd"},
         0},
        {"a character below the last line appends lines up to its row",
         {"ab"},
         3,
         1,
         false,
         'x',
         {"ab", "", "", " x"},
         2},
        {"ctrl+delete of the only line empties the text",
         {"ab"},
         0,
         1,
         false,
         kKeyDeleteLine,
         {},
         1},
        {"ctrl+backslash cuts to the end of the line",
         {"abcdef"},
         0,
         2,
         false,
         kKeyCutToEnd,
         {"ab"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextEditorState state;
        state.tab_size = 3;
        load_lines(state, c.before);
        if (c.overwrite) state.status |= kEditOverwrite;
        text_edit_set_caret(state, c.line, c.column);
        text_edit_type(state, c.key);
        EXPECT_EQ(lines_of(state), c.after);
        EXPECT_EQ(state.caret_text_column(), c.caret_column);
        expect_store_sound(state);
        if (c.after.empty()) {
            EXPECT_EQ(state.line_count, 0);
            EXPECT_EQ(state.first_line, kNoRecord);
            EXPECT_EQ(state.last_line, kNoRecord);
        }
    }
}

TEST_F(TextEditorTest, SavingWritesThePaddingTabs) {
    TextEditorState state;
    state.tab_size = 3;
    load_lines(state, {"ab"});
    text_edit_set_caret(state, 0, 13);
    text_edit_type(state, 'x');
    // The tabs are saved as tab bytes, not expanded: the 14 columns of the line take 8 bytes, plus
    // the line ending.
    EXPECT_EQ(program_text(state), "ab\t\t\t\t x\r\n");
}

// ---- The line limit ----------------------------------------------------------------------------
TEST_F(TextEditorTest, AFullLineRefusesOneMoreCharacterAndKeepsItsText) {
    const std::string full(kMaxLineColumns, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> before;
        int line;
        int column;
        int key;
    };
    const Case cases[] = {
        {"insert into a full line", {full}, 0, 5, 'b'},
        {"append to a full line", {full}, 0, kMaxLineColumns, 'b'},
        {"pad past the limit", {"ab"}, 0, kMaxLineColumns + 3, 'b'},
        {"join two lines too long together",
         {std::string(10000, 'a'), std::string(10000, 'b')},
         0,
         10000,
         kKeyDelete},
        {"insert a tab into a full line", {full}, 0, 5, kKeyTab},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextEditorState state;
        load_long_lines(state, c.before);
        // Confirms that the long lines were built correctly, so that a refusal below comes from
        // the key under test and not from the setup.
        ASSERT_EQ(lines_of(state), c.before);
        text_edit_set_caret(state, c.line, c.column);
        EXPECT_EQ(raised_text([&] { text_edit_type(state, c.key); }),
                  "Maximum line length exceeded.");
        // The length has to be checked before anything is changed: a refused join keeps both
        // lines, and a refused pad leaves no padding behind.
        EXPECT_EQ(lines_of(state), c.before);
        expect_store_sound(state);
    }
    // One column less than the limit takes the character.
    TextEditorState state;
    load_long_lines(state, {std::string(kMaxLineColumns - 1, 'a')});
    text_edit_set_caret(state, 0, 0);
    text_edit_type(state, 'b');
    // The limit is inclusive, so a line may hold exactly kMaxLineColumns characters.
    EXPECT_EQ(lines_of(state)[0].size(), static_cast<std::size_t>(kMaxLineColumns));
}

TEST_F(TextEditorTest, ABufferThatCannotGrowRefusesTheEditAndKeepsTheText) {
    TextEditorState state;
    const std::string line(100, 'a');
    load_lines(state, {line});     // a block of 1.5 times the text: room for two empty lines
    state.buffer.growth_step = 0;  // every growth fails
    text_edit_set_caret(state, 0, 100);
    text_edit_type(state, kKeyEnter);
    text_edit_type(state, kKeyEnter);
    ASSERT_EQ(lines_of(state), (std::vector<std::string>{line, "", ""}));
    // Splitting the first line needs a record for its second half beyond the block.
    text_edit_set_caret(state, 0, 50);
    EXPECT_EQ(raised_text([&] { text_edit_type(state, kKeyEnter); }), "Insufficient memory.");
    // The second half must have its record before the first line is cut. Otherwise the failure
    // would leave only 50 of its 100 characters.
    EXPECT_EQ(lines_of(state), (std::vector<std::string>{line, "", ""}));
    expect_store_sound(state);
}

TEST_F(TextEditorTest, AJoinThatCannotGetARecordKeepsBothLines) {
    TextEditorState state;
    state.tab_size = 1000;  // padding is spaces
    const std::vector<std::string> lines(3, std::string(100, 'a'));
    load_lines(state, lines);  // the last record has 111 bytes to spare
    state.buffer.growth_step = 0;
    // 300 columns and the next line's 100 fit neither the two records nor the spare bytes.
    text_edit_set_caret(state, 0, 300);
    EXPECT_EQ(raised_text([&] { text_edit_type(state, kKeyDelete); }), "Insufficient memory.");
    EXPECT_EQ(lines_of(state), lines);
    expect_store_sound(state);
    // With room to grow the same join goes through.
    state.buffer.growth_step = kTextBufferStep;
    // The caret is not set again, so this also relies on the refused join having left it at column
    // 300. The result is 100 characters, 200 spaces and 100 characters.
    text_edit_type(state, kKeyDelete);
    EXPECT_EQ(lines_of(state),
              (std::vector<std::string>{lines[0] + std::string(200, ' ') + lines[1], lines[2]}));
    expect_store_sound(state);
}

// ---- Scrolling and the error position -----------------------------------------------------------
TEST_F(TextEditorTest, EnterOnTheLastRowScrollsTheViewAndTheCaretFollowsTheNewLine) {
    TextEditorState state;
    state.lines_per_page = 3;
    load_lines(state, {"a", "b", "c", "d"});
    text_edit_set_caret(state, 2, 1);  // the last row of the window
    ASSERT_EQ(state.caret_row, 2);
    text_edit_type(state, kKeyEnter);
    EXPECT_EQ(lines_of(state), (std::vector<std::string>{"a", "b", "c", "", "d"}));
    EXPECT_EQ(state.top_line, 1);
    EXPECT_EQ(state.caret_row, 2);
    EXPECT_EQ(state.caret_line(), 3);
    expect_store_sound(state);
}

TEST_F(TextEditorTest, ScrollCodesStopAtTheEndsOfTheText) {
    TextEditorState state;
    state.lines_per_page = 4;
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) lines.push_back("line " + std::to_string(i));
    load_lines(state, lines);
    struct Step {
        int code;
        int count;
        int top_line;
        int scrolled;
    };
    // The steps run in order, each starting from the top line the one before left. A page is one
    // row less than the window: from 1, page down gives 4. The last field is the distance really
    // moved, not the one asked for: 100 lines down from 4 stops at 9 and reports 5. A top line of
    // 10 does not exist, so the view stays at 5.
    const Step steps[] = {
        {kGotoLineUp, 0, 0, 0},   {kGotoLineDown, 0, 1, 1}, {kGotoPageDown, 0, 4, 3},
        {kGotoBy, 100, 9, 5},     {kGotoLineDown, 0, 9, 0}, {kGotoBy, -2, 7, -2},
        {kGotoTopLine, 5, 5, -2}, {kGotoTopLine, 10, 5, 0}, {kGotoEnd, 0, 6, 1},
        {kGotoPageUp, 0, 3, -3},  {kGotoStart, 0, 0, -3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("code " + std::to_string(s.code) + " count " + std::to_string(s.count));
        EXPECT_EQ(text_edit_goto(state, s.code, s.count), 1);
        EXPECT_EQ(state.top_line, s.top_line);
        EXPECT_EQ(state.top_record, text_edit_record_of_line(state, s.top_line));
        EXPECT_EQ(state.lines_scrolled, s.scrolled);
    }
    // The result 0 is for code 5 and for a text without lines. A scroll that is merely held at an
    // end of the text still returns 1, as the first step shows.
    EXPECT_EQ(text_edit_goto(state, 5, 0), 0);
    TextEditorState empty;
    EXPECT_EQ(text_edit_goto(empty, kGotoLineDown, 0), 0);

    // The end of the text puts the last line (9) on the bottom row whatever the window's
    // height: top line 9 - (rows - 1), never below 0.
    for (const int rows : {1, 2, 4, 10, 12}) {
        SCOPED_TRACE("rows " + std::to_string(rows));
        state.lines_per_page = rows;
        ASSERT_EQ(text_edit_goto(state, kGotoStart, 0), 1);
        ASSERT_EQ(text_edit_goto(state, kGotoEnd, 0), 1);
        EXPECT_EQ(state.top_line, std::max(9 - (rows - 1), 0));
        EXPECT_EQ(state.top_record, text_edit_record_of_line(state, state.top_line));
    }
}

TEST_F(TextEditorTest, AnErrorPositionPutsTheLineAtTheTopThenCentresIt) {
    struct Case {
        const char* name;
        int lines;
        int line;
        int column;
        int top_line;
        int caret_row;
        int caret_column;
        int offset;
    };
    // A window of 20 rows and 80 columns: centring scrolls up by 10 rows where the text allows.
    const Case cases[] = {
        {"line 1 column 200: the caret in the middle of the width", 50, 1, 200, 0, 0, 40, 160},
        {"line 30 column 5", 50, 30, 5, 19, 10, 5, 0},
        {"line 5 column 79", 50, 5, 79, 0, 4, 79, 0},
        {"line 0 counts as line 1", 50, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextEditorState state;
        state.lines_per_page = 20;
        state.visible_columns = 80;
        load_lines(state, std::vector<std::string>(static_cast<std::size_t>(c.lines), "x"));
        text_edit_set_caret(state, 7, 3);
        show_text_position(state, c.line, c.column);
        // The mark takes the caret's position from before the jump, which is why the caret was
        // first put at a place that none of the cases lead to.
        EXPECT_EQ(state.mark_line, 7);
        EXPECT_EQ(state.mark_column, 3);
        EXPECT_EQ(state.top_line, c.top_line);
        EXPECT_EQ(state.caret_row, c.caret_row);
        EXPECT_EQ(state.caret_column, c.caret_column);
        EXPECT_EQ(state.horizontal_offset, c.offset);
        EXPECT_EQ(state.caret_line(), std::max(c.line - 1, 0));
        EXPECT_EQ(state.caret_text_column(), c.column);
    }
}

}  // namespace
}  // namespace jov
