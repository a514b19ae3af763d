// Program text files: how lines are read and written, the line limit, Ctrl+Z, empty and
// missing files, export, the line reader with its expanded tabs, and the compiler's capture.
#include "tests/support/test_host.h"
#include "core/command_ids.h"
#include "workspace/program_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "tests/support/raised_error.h"

namespace jov {
namespace {

// Checks how program text gets into the editor's chain of line records and out again: loaded from
// memory or a file, written as one string, exported, cleared, read line by line and captured.
// Expected lines are compared with the stored records themselves as well as with the written text,
// so a fault in reading cannot hide behind one in writing. Random texts are also compared with a
// second, byte-by-byte form of the reading rule. Each test has its own temporary folder and starts
// in batch mode; the clearing test turns that off because it has questions to answer.
class ProgramTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_batch_ = error_state.batch_mode;
        saved_log_ = error_state.log_mode;
        error_state.batch_mode = 1;
        error_state.log_mode = 0;
        char pattern[] = "/tmp/jov-program-text-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern must be a writable array, and
        // it is copied to the member only after the call has succeeded.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        error_state.log_mode = saved_log_;
        std::filesystem::remove_all(folder_);
    }

    std::string file(const std::string& name) const { return folder_ + "/" + name; }
    static void write(const std::string& path, const std::string& bytes) {
        // Binary mode passes the bytes on untouched, since the tests depend on exact line ends.
        // The stream closes on return, so the file is complete for the next call.
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    int saved_batch_ = 0;
    int saved_log_ = 0;
    std::string folder_;
};

// Follows the next links from the first record until kNoRecord. It does not use line_count, so
// callers compare that separately and a chain and count that disagree are noticed.
std::vector<std::string> lines_of(const TextEditorState& state) {
    std::vector<std::string> lines;
    for (std::int32_t at = state.first_line; at != kNoRecord;
         at = text_edit_read_record(state, at).next)
        lines.push_back(text_edit_line_text(state, at));
    return lines;
}

// Empty means more than a count of 0: both ends of the chain are unset and the buffer pointer is
// null, so nothing of a refused or cleared text is left behind.
void expect_empty(const TextEditorState& state) {
    EXPECT_EQ(state.line_count, 0);
    EXPECT_EQ(state.first_line, kNoRecord);
    EXPECT_EQ(state.last_line, kNoRecord);
    EXPECT_EQ(state.buffer.data, nullptr);
}

TEST_F(ProgramTextTest, LinesAreReadAsTheFormatSays) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // Ctrl+Z ends the text in two places: at the start of a line, and in a last line that has no
    // line feed after it. Anywhere else it is an ordinary byte, as the case with "b" and a line
    // feed behind it shows.
    const Case cases[] = {
        {"CR LF lines", "a\r\nbc\r\n", {"a", "bc"}},
        {"LF lines", "a\nbc\n", {"a", "bc"}},
        {"CR CR LF loses every carriage return", "a\r\r\nb\r\r\n", {"a", "b"}},
        {"a last line without a line feed is kept", "a\r\nb", {"a", "b"}},
        {"a text ending in CR LF gets no empty line after it", "a\r\n", {"a"}},
        {"empty lines", "\n\r\n\n", {"", "", ""}},
        {"a lone carriage return stays in its line", "a\rb\n", {"a\rb"}},
        {"carriage returns end a last line without a line feed", "a\r\r", {"a"}},
        {"Ctrl+Z after CR LF ends the text",
         "a\r\n\x1a"
         "b\r\nc\r\n",
         {"a"}},
        {"a text starting with Ctrl+Z is empty",
         "\x1a"
         "a\r\n",
         {}},
        {"Ctrl+Z ends a last line without a line feed",
         "a\r\nb\x1a"
         "c",
         {"a", "b"}},
        {"Ctrl+Z inside a line with a line feed after it is text",
         "a\x1a"
         "b\nc",
         {"a\x1a"
          "b",
          "c"}},
        {"tabs are kept as bytes", "\tx\r\na\tb\r\n", {"\tx", "a\tb"}},
        {"an empty text has no lines", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextEditorState state;
        load_program_text(state, c.bytes);
        EXPECT_EQ(lines_of(state), c.lines);
        EXPECT_EQ(state.line_count, static_cast<std::int32_t>(c.lines.size()));
        std::string written;
        // Writing gives every line CR LF whatever it was read with: the 5 bytes "a\nbc\n" are
        // written as the 7 bytes "a\r\nbc\r\n", and count_text_length must give that same 7.
        for (const std::string& l : c.lines) written += l + "\r\n";
        EXPECT_EQ(program_text(state), written);
        EXPECT_EQ(count_text_length(state), static_cast<std::int64_t>(written.size()));
    }
}

// The reading rule applied byte by byte, for random texts.
std::vector<std::string> reference_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string current;
    // Does two jobs: it marks where a Ctrl+Z ends the text at once, and after the loop it tells
    // whether an unfinished line remains. After "a\r\n" it is true, so no empty line is added.
    bool at_line_start = true;
    // Takes off all carriage returns at the end of the line, so "b\r\r" becomes "b"; one in the
    // middle stays because the loop stops at the first other character.
    auto finish = [&] {
        while (!current.empty() && current.back() == '\r') current.pop_back();
        lines.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // Nothing of the current line has been read yet, so this returns without finishing one.
        if (at_line_start && c == kCtrlZ) return lines;
        if (c == '\n') {
            finish();
            at_line_start = true;
            continue;
        }
        // Looks ahead from the current byte. In "a\x1a" "b\nc" a line feed follows and the Ctrl+Z
        // is kept; in "b\x1a" "c" none does, so reading stops and "b" is finished below the loop.
        const bool line_feed_follows = bytes.find('\n', i) != std::string::npos;
        if (!line_feed_follows && c == kCtrlZ) break;
        current += c;
        at_line_start = false;
    }
    // A last line of only carriage returns also counts: "\r" clears the flag, loses its one
    // character in finish and is kept as an empty line.
    if (!at_line_start) finish();
    return lines;
}

TEST_F(ProgramTextTest, RandomTextsReadAsTheRuleSaysAndSurviveAWriteAndRead) {
    // The line feed is listed twice to make it twice as likely as any other byte, which gives more
    // short and empty lines.
    const char alphabet[] = {'a', 'b', ' ', '\t', '\r', '\n', '\n', kCtrlZ, '\f', '\x80'};
    // A fixed seed repeats the same texts on every run, so a failing round can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 59, so the empty text is among them.
        std::string bytes(random() % 60, ' ');
        for (char& c : bytes) c = alphabet[random() % sizeof alphabet];
        // PrintToString shows control bytes as escapes, which keeps a failing text readable in the
        // output.
        SCOPED_TRACE(::testing::PrintToString(bytes));
        TextEditorState state;
        load_program_text(state, bytes);
        const std::vector<std::string> expected = reference_lines(bytes);
        ASSERT_EQ(lines_of(state), expected);
        // Each record's width: columns with a tab reaching the next multiple of the tab size.
        for (std::int32_t at = state.first_line; at != kNoRecord;) {
            const TextLineRecord r = text_edit_read_record(state, at);
            // Worked with a tab size of 8, "a\tb" goes from column 1 to (1 / 8 + 1) * 8 = 8 at the
            // tab and ends at width 9.
            int column = 0;
            for (const char c : text_edit_line_text(state, at))
                column = c == '\t' ? (column / state.tab_size + 1) * state.tab_size : column + 1;
            ASSERT_EQ(r.display_width, column);
            at = r.next;
        }
        // What is written reads back as the same lines.
        TextEditorState again;
        // A Ctrl+Z that was kept as text stays text here: it has a byte before it in its line, and
        // the written line now always has a line feed after it.
        load_program_text(again, program_text(state));
        ASSERT_EQ(lines_of(again), expected);
    }
}

TEST_F(ProgramTextTest, ALineLongerThanTheLimitWithItsLineEndIsRefused) {
    const std::string line(kMaxTextFileLine - 1, 'x');  // 16,383 characters
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
    };
    // The limit of 16,384 covers the line end as stored in the file, before carriage returns are
    // taken off. So 16,383 characters fit with a line feed (16,384) but not with CR LF (16,385),
    // and 16,384 fit only when no line feed follows.
    const Case cases[] = {
        {"16,383 characters and CR LF", "a\r\n" + line + "\r\nb\r\n", false},
        {"16,383 characters and a lone line feed", "a\r\n" + line + "\nb\r\n", true},
        {"16,384 characters without a line end", "a\n" + line + "y", true},
        {"16,384 characters and a line feed", "a\n" + line + "y\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextEditorState state;
        if (c.loads) {
            load_program_text(state, c.bytes);
            // The accepted text that ends in "y" has no third line; the other one ends with "b" as
            // its third.
            EXPECT_EQ(state.line_count, c.bytes.back() == 'y' ? 2 : 3);
            EXPECT_EQ(state.load_error_line, 0);
        } else {
            EXPECT_EQ(raised_text([&] { load_program_text(state, c.bytes); }),
                      "Maximum line length exceeded.");
            // The good first line is dropped along with the long one, but the number of the
            // failing line, counted from 1, outlives the emptied state.
            expect_empty(state);
            EXPECT_EQ(state.load_error_line, 2);
        }
    }
}

TEST_F(ProgramTextTest, FilesLoadAndExportWithCrLfOnEveryLine) {
    const std::string path = file("model.jov");
    // The three lines end in a line feed, in CR LF and in nothing, so the export below has to even
    // them out.
    write(path, "chance C\n\t.{a, b}\r\nlast line");
    TextEditorState state;
    load_program_file(state, path);
    EXPECT_EQ(lines_of(state), (std::vector<std::string>{"chance C", "\t.{a, b}", "last line"}));
    EXPECT_EQ(state.program_file, path);
    EXPECT_NE(state.window_flags & kEditWindowFromFile, 0u);

    const std::string out = file("out.jov");
    export_program_text(state, out);
    EXPECT_EQ(read(out), "chance C\r\n\t.{a, b}\r\nlast line\r\n");
    // A successful export makes the new path the state's file; the failed one further down must
    // leave it at the last path written.
    EXPECT_EQ(state.program_file, out);

    // An export that cannot be written leaves the file it would replace alone.
    const std::string blocked = file("no such folder/out.jov");
    // rfind with start 0 can match only at the very beginning, so a result of 0 means the message
    // starts with this prefix, whatever detail follows.
    EXPECT_EQ(raised_text([&] { export_program_text(state, blocked); }).rfind("File error: ", 0),
              0u);
    EXPECT_EQ(state.program_file, out);
}

TEST_F(ProgramTextTest, EmptyAndMissingFilesAreRefused) {
    const std::string empty = file("empty.jov");
    write(empty, "");
    TextEditorState state;
    // The refusal belongs to loading a file: load_program_text accepts an empty string and gives
    // no lines.
    EXPECT_EQ(raised_text([&] { load_program_file(state, empty); }), "File is empty");
    expect_empty(state);
    EXPECT_EQ(raised_text([&] {
                  load_program_file(state, file("missing.jov"));
              }).rfind("File error: ", 0),
              0u);
    expect_empty(state);
    // A file of only Ctrl+Z is not empty, but holds no lines.
    const std::string ctrl_z = file("ctrl-z.jov");
    // One byte gets the file past the empty check, and the Ctrl+Z at the start of the line then
    // ends the text before any line is stored.
    write(ctrl_z, "\x1a");
    load_program_file(state, ctrl_z);
    EXPECT_EQ(state.line_count, 0);
}

// A program file that is no regular file is refused without waiting (a pipe) or mapping (a
// device, a folder); one too large for a mapping is refused for its size.
TEST_F(ProgramTextTest, FilesThatAreNoRegularFileOrTooLargeAreRefused) {
    ::alarm(60);  // a load that waits on the pipe ends the test instead of hanging it
    const std::string pipe = file("pipe.jov");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string huge = file("huge.jov");
    write(huge, "");
    // Extends the file to 5 GiB without writing any data. The shift is done in off_t because 5 <<
    // 30 does not fit a 32-bit int.
    ASSERT_EQ(::truncate(huge.c_str(), off_t{5} << 30), 0);
    struct Case {
        std::string path;
        std::string text;
    };
    // An empty name gives the temporary folder's own path with a slash, which is the folder case.
    // The whole message is compared, so the path must appear in it just as it was passed.
    for (const Case& c : {Case{pipe, "File error: " + pipe + "; not a regular file"},
                          Case{"/dev/zero", "File error: /dev/zero; not a regular file"},
                          Case{file(""), "File error: " + file("") + "; not a regular file"},
                          Case{huge, "File error: " + huge + "; too large to read"}}) {
        SCOPED_TRACE(c.path);
        TextEditorState state;
        EXPECT_EQ(raised_text([&] { load_program_file(state, c.path); }), c.text);
        expect_empty(state);
    }
    ::alarm(0);
}

TEST_F(ProgramTextTest, ALoadSizesTheBufferOnceAtOneAndAHalfTimesTheText) {
    std::string text;
    // Each line is 1,000 letters and CR LF, so the text has 100 * 1,002 = 100,200 bytes and the
    // expected capacity is 100,200 + 50,100 = 150,300.
    for (int i = 0; i < 100; ++i) text += std::string(1000, 'a' + i % 26) + "\r\n";
    TextEditorState state;
    load_program_text(state, text);
    EXPECT_EQ(state.line_count, 100);
    EXPECT_EQ(state.buffer.capacity, text.size() + text.size() / 2);
    // The last record owns the rest of the block.
    const TextLineRecord last = text_edit_read_record(state, state.last_line);
    // Record positions are offsets into the buffer, so position, header and capacity of the last
    // record must add up to exactly 150,300, with no bytes left over.
    EXPECT_EQ(state.last_line + kTextLineHeaderSize + last.capacity, state.buffer.capacity);
    EXPECT_EQ(last.next, kNoRecord);
    EXPECT_EQ(program_text(state), text);
}

TEST_F(ProgramTextTest, ClearingAsksWhenThereIsTextOrTheTextCameFromAFile) {
    // The fixture's batch mode is turned off for this test so that the question reaches the box
    // handler; TearDown restores the saved value.
    error_state.batch_mode = 0;
    std::vector<std::string> asked;
    int answer = IDNO;
    fixture::TestHost host;
    // The handler holds references to the list and the answer. Both are declared before the host,
    // so they are destroyed after it.
    host.box = [&](const std::string& text, unsigned) {
        asked.push_back(text);
        return answer;
    };

    TextEditorState state;
    // The result is 1 when the state ends up empty, also when there was nothing to ask about, and
    // 0 when the user declines.
    EXPECT_EQ(clear_program_text(state), 1);  // nothing there: no question
    EXPECT_TRUE(asked.empty());

    load_program_text(state, "a\r\nb\r\n");
    EXPECT_EQ(clear_program_text(state), 0);
    EXPECT_EQ(asked, std::vector<std::string>{kClearTextQuestion});
    EXPECT_EQ(state.line_count, 2);
    answer = IDYES;
    EXPECT_EQ(clear_program_text(state), 1);
    expect_empty(state);

    // A text loaded from a file is asked about even after all its lines were deleted.
    const std::string path = file("one.jov");
    write(path, "only\r\n");
    load_program_file(state, path);
    text_edit_type(state, kKeyDeleteLine);
    // With no lines left, the question that follows can come only from the text's origin in a
    // file. ASSERT stops the test if the delete did not work, as the check would then prove
    // nothing.
    ASSERT_EQ(state.line_count, 0);
    asked.clear();
    answer = IDNO;
    EXPECT_EQ(clear_program_text(state), 0);
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(ProgramTextTest, TheLineReaderExpandsTabsToSpaces) {
    TextEditorState state;
    // With tabs every 3 columns, the tab after "ab" is one space (column 2 to 3), while the tab
    // after "abc" is already on a stop and fills three (3 to 6).
    state.tab_size = 3;
    load_program_text(state, "\tx\r\nab\tc\r\n\r\nabc\td\r\n");
    const char* expected[] = {"   x", "ab c", "", "abc   d"};
    EditTextPrint reader(state);
    char buffer[kMaxLineColumns];
    for (const char* e : expected) {
        const int length = reader.GetLine(buffer);
        // The length is 0 for an empty line and -1 after the last one. A negative value must not
        // reach the cast below, where it would become a huge size.
        ASSERT_GE(length, 0);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), e);
    }
    EXPECT_EQ(reader.GetLine(buffer), -1);

    std::string line;
    std::int32_t position = 0;
    std::vector<std::string> read;
    // The first call sets the position and each further call moves it on; false ends the loop, so
    // an empty line, which is returned as true, does not.
    for (bool more = read_first_program_line(state, line, &position); more;
         more = read_next_program_line(state, line, &position))
        read.push_back(line);
    EXPECT_EQ(read, (std::vector<std::string>{"   x", "ab c", "", "abc   d"}));

    // A stored line whose tabs expand past the limit does not fit the reader.
    TextEditorState wide;
    wide.tab_size = 8;
    // The stored line is only 4,000 bytes and loads within the file limit, but at 8 columns a tab
    // it expands to 32,000, so the error comes from the reader and not from the load.
    load_program_text(wide, std::string(4000, '\t') + "\r\n");
    EditTextPrint wide_reader(wide);
    EXPECT_EQ(raised_text([&] { wide_reader.GetLine(buffer); }), "Maximum line length exceeded.");
}

TEST_F(ProgramTextTest, TheCaptureHoldsTheTextAsWritten) {
    TextEditorState state;
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "value V" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    load_program_text(state, text);
    // The count is compared with its earlier value because the text sink is shared by all tests in
    // the program.
    const int before = text_sink.text_capture_count;
    capture_program_text(state);
    ASSERT_EQ(text_sink.text_capture_count, before + 1);
    ASSERT_NE(text_sink.text_capture_buffer, nullptr);
    // The text is copied by its used length, with no reliance on an ending null, and before the
    // capture is ended.
    const std::string captured(text_sink.text_capture_buffer->view, text_sink.text_capture_buffer->used);
    text_capture_end();
    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += "value V" + std::to_string(i) + " = " + std::to_string(i) + ";\r\n";
    EXPECT_EQ(captured, expected);
}

TEST_F(ProgramTextTest, CommandOptionsToggleTheirBits) {
    TextEditorState state;
    state.status = 0x2041;  // a new command program: Clear and Echo on
    // Each option flips its own bit and returns 0: Echo takes 0x40 from 0x2041, Clear takes 0x2000
    // from 0x2001, and Formulas, which was off, adds 0x20.
    EXPECT_EQ(text_edit_command(state, kCommandEcho), 0);
    EXPECT_EQ(state.status, 0x2001u);
    EXPECT_EQ(text_edit_command(state, kCommandClear), 0);
    EXPECT_EQ(state.status, 0x0001u);
    EXPECT_EQ(text_edit_command(state, kCommandFormulas), 0);
    EXPECT_EQ(state.status, 0x0021u);
    // Copy is no option: it returns 1 and leaves the status word as it was.
    EXPECT_EQ(text_edit_command(state, kEditCopy), 1);
    EXPECT_EQ(state.status, 0x0021u);
}

}  // namespace
}  // namespace jov
