// Text windows: the line reader, moving through the text, following appended text, saving, and
// the widget that paints the page.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "core/errors.h"
#include "framework/text_window.h"
#include "framework/text_window_view.h"
#include "tests/support/test_host.h"

namespace jov::fw {
namespace {

// An independent tab expansion: each tab moves to the next multiple of the tab size.
std::string expand_tabs(const std::string& line, int tabs) {
    std::string out;
    for (char c : line) {
        if (c == '\t') {
            do out.push_back(' ');
            while (out.size() % tabs != 0);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// All lines of a text through the reader, and what ended it.
struct ReadResult {
    std::vector<std::string> lines;
    int end = 0;
    std::uint32_t unended = 0;
};
ReadResult read_all(const std::string& text, int tabs) {
    TextLineReader reader(text.data(), static_cast<std::uint32_t>(text.size()), tabs);
    ReadResult result;
    std::string line;
    for (;;) {
        const int n = reader.GetLine(line);
        if (n < 0) {
            result.end = n;
            break;
        }
        EXPECT_EQ(n, static_cast<int>(line.size()));
        result.lines.push_back(line);
    }
    result.unended = reader.unended_lines;
    return result;
}

TEST(TextLines, NextAndPreviousLineStarts) {
    const std::string text = "ab\ncd\n\nef";
    const char* t = text.data();
    EXPECT_EQ(next_line(t, text.size()), t + 3);
    EXPECT_EQ(next_line(t + 3, text.size() - 3), t + 6);
    EXPECT_EQ(next_line(t + 6, text.size() - 6), t + 7);
    EXPECT_EQ(next_line(t + 7, text.size() - 7), nullptr);  // no line end left
    EXPECT_EQ(next_line(t, 2), nullptr);                     // the "\n" is beyond n
    EXPECT_EQ(next_line(t, 3), nullptr);                     // nothing follows it within n
    const std::string ended = "ab\n";
    EXPECT_EQ(next_line(ended.data(), ended.size()), nullptr);

    EXPECT_EQ(prev_line(t + 7, 7), t + 6);  // the empty line
    EXPECT_EQ(prev_line(t + 6, 6), t + 3);
    EXPECT_EQ(prev_line(t + 3, 3), nullptr);  // the previous line is the first
}

TEST(TextLines, ReaderDropsLineEndsExpandsTabsAndCountsUnendedLines) {
    struct Case {
        std::string text;
        int tabs;
        std::vector<std::string> raw_lines;  // before tab expansion
        std::uint32_t unended;
    };
    const std::vector<Case> cases = {
        {"one\r\ntwo\nthree", 4, {"one", "two", "three"}, 1},
        {"a\r\r\n\n", 4, {"a", ""}, 0},
        {"abcde\tX\nabcdef\tY\n", 3, {"abcde\tX", "abcdef\tY"}, 0},
        {"\t\tz\n", 8, {"\t\tz"}, 0},
        {"x\ty\tz", 5, {"x\ty\tz"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ReadResult r = read_all(c.text, c.tabs);
        ASSERT_EQ(r.lines.size(), c.raw_lines.size());
        for (std::size_t i = 0; i < r.lines.size(); ++i) {
            EXPECT_EQ(r.lines[i], expand_tabs(c.raw_lines[i], c.tabs));
        }
        EXPECT_EQ(r.end, -1);
        EXPECT_EQ(r.unended, c.unended);
    }
    // A tab at column 5 with tab size 3 is one blank, at column 6 three.
    const ReadResult r = read_all("abcde\tX\nabcdef\tY\n", 3);
    EXPECT_EQ(r.lines[0], "abcde X");
    EXPECT_EQ(r.lines[1], "abcdef   Y");
}

TEST(TextLines, CtrlZEndsTheTextAndLongLinesAreCut) {
    const ReadResult z = read_all("a\nb\n\x1a", 4);
    EXPECT_EQ(z.lines, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(z.end, -1);  // minus the one byte left

    std::string text = std::string(20000, 'q') + "\nnext\n";
    const ReadResult cut = read_all(text, 4);
    ASSERT_EQ(cut.lines.size(), 2u);
    EXPECT_EQ(cut.lines[0], std::string(kTextLineLimit, 'q'));
    EXPECT_EQ(cut.lines[1], "next");

    // Tabs near the limit never make a line longer than the limit.
    const std::string tabbed = std::string(kTextLineLimit - 10, 'x') + "\t\t\t\t\t\t\t\t\t\t\n";
    const ReadResult t = read_all(tabbed, 8);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_LE(t.lines[0].size(), static_cast<std::size_t>(kTextLineLimit));
    EXPECT_EQ(t.lines[0].substr(0, kTextLineLimit - 10), std::string(kTextLineLimit - 10, 'x'));
}

TEST(TextLines, CtrlZBeforeTheLastLinesReportsTheBytesLeft) {
    TextLineReader reader("a\n\x1a\x1a\x1a", 5, 4);
    std::string line;
    EXPECT_EQ(reader.GetLine(line), 1);
    EXPECT_EQ(reader.GetLine(line), -3);
}

// A text of numbered lines "line 0" ... and the byte offset where each starts.
struct NumberedText {
    std::string text;
    std::vector<std::uint64_t> starts;
};
NumberedText numbered(int count) {
    NumberedText t;
    for (int i = 0; i < count; ++i) {
        t.starts.push_back(t.text.size());
        t.text += "line " + std::to_string(i) + "\r\n";
    }
    return t;
}

int line_index(const NumberedText& t, std::uint64_t offset) {
    for (std::size_t i = 0; i < t.starts.size(); ++i) {
        if (t.starts[i] == offset) return static_cast<int>(i);
    }
    return -1;
}

// A window of ten lines (line height 10, no leading or descent) and 40 columns.
void set_page(TextWindowModel& model) { model.SetClientSize(401, 100, 10, 10, 0, 0); }

TEST(TextWindowModel, PageMeasuresFollowTheClientSize) {
    TextWindowModel model;
    model.SetClientSize(401, 100, 10, 10, 0, 0);
    EXPECT_EQ(model.LinesPerPage(), 10);
    EXPECT_EQ(model.VisibleColumns(), 40);
    model.SetClientSize(300, 123, 12, 7, 2, 3);
    EXPECT_EQ(model.LinesPerPage(), (123 - 2 - 3) / 12);
    EXPECT_EQ(model.VisibleColumns(), 299 / 7);
    model.SetClientSize(0, 0, 12, 7, 2, 3);  // one line, one column
    EXPECT_EQ(model.LinesPerPage(), 1);
    EXPECT_EQ(model.VisibleColumns(), 1);
}

TEST(TextWindowModel, VerticalScrollCodesMoveTheTopLine) {
    const NumberedText t = numbered(100);
    TextWindowModel model;
    set_page(model);
    model.AppendText(t.text, false);
    std::vector<std::string> page = model.LayOutPage();
    ASSERT_EQ(page.size(), 10u);
    EXPECT_EQ(page.front(), "line 0");
    EXPECT_EQ(page.back(), "line 9");
    EXPECT_FALSE(model.EndVisible());
    EXPECT_EQ(model.VerticalPosition(), 0);

    struct Step {
        int code;
        int position;
        int expected_top;  // line index
        TextRepaint repaint;
    };
    const std::vector<Step> steps = {
        {1, 0, 1, TextRepaint::kScrollPixels},    // line down
        {3, 0, 10, TextRepaint::kScrollPixels},   // page down: nine lines
        {0, 0, 9, TextRepaint::kScrollPixels},    // line up
        {256, -4, 5, TextRepaint::kScrollPixels}, // four lines up
        {256, 20, 25, TextRepaint::kWhole},       // twenty down: more than a page
        {2, 0, 16, TextRepaint::kScrollPixels},   // page up
        {7, 0, 90, TextRepaint::kWhole},          // bottom: the last page
        {6, 0, 0, TextRepaint::kWhole},           // top
        {0, 0, 0, TextRepaint::kNone},            // already at the top
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        EXPECT_TRUE(model.OnVScroll(s.code, s.position));
        EXPECT_EQ(line_index(t, model.TopLine()), s.expected_top);
        EXPECT_EQ(model.Repaint(), s.repaint);
        page = model.LayOutPage();
        EXPECT_EQ(page.front(), "line " + std::to_string(s.expected_top));
    }
    EXPECT_FALSE(model.OnVScroll(5));  // no such code

    // The thumb puts the line holding the byte position x length / range on top.
    for (int position : {0, 1, 5000, 8192, 16383, 16384}) {
        SCOPED_TRACE(position);
        ASSERT_TRUE(model.OnVScroll(4, position));
        std::uint64_t byte = static_cast<std::uint64_t>(position) * t.text.size() / 16384;
        if (byte >= t.text.size()) byte = t.text.size() - 1;
        int expected = 0;
        for (std::size_t i = 0; i < t.starts.size(); ++i) {
            if (t.starts[i] <= byte) expected = static_cast<int>(i);
        }
        EXPECT_EQ(line_index(t, model.TopLine()), expected);
    }
}

TEST(TextWindowModel, NoMoveDownOnceTheEndShowsAndPositionsSpanTheText) {
    const NumberedText t = numbered(30);
    TextWindowModel model;
    set_page(model);
    model.AppendText(t.text, false);
    model.OnVScroll(7);
    const std::vector<std::string> page = model.LayOutPage();
    EXPECT_EQ(page.back(), "line 29");
    EXPECT_TRUE(model.EndVisible());
    EXPECT_EQ(model.EmptySlots(), 0);
    EXPECT_EQ(model.LastLineLength(), static_cast<int>(std::string("line 29").size()));
    // The top line's offset over the text without its last line: line 20 of 30.
    const std::uint64_t span = t.text.size() - (t.text.size() - t.starts[29]);
    EXPECT_EQ(model.VerticalPosition(), static_cast<int>(t.starts[20] * 16384 / span));

    for (int code : {1, 3}) {
        EXPECT_TRUE(model.OnVScroll(code));
        EXPECT_EQ(line_index(t, model.TopLine()), 20);
    }
    EXPECT_TRUE(model.OnVScroll(256, 3));
    EXPECT_EQ(line_index(t, model.TopLine()), 20);

    // A one-line text shows at position 0 rather than dividing by nothing.
    TextWindowModel one;
    set_page(one);
    one.AppendText("only", false);
    EXPECT_EQ(one.LayOutPage(), std::vector<std::string>{"only"});
    EXPECT_EQ(one.VerticalPosition(), 0);
    EXPECT_EQ(one.EmptySlots(), 9);

    TextWindowModel empty;
    EXPECT_FALSE(empty.OnVScroll(1));
    EXPECT_FALSE(empty.OnHScroll(1));
    EXPECT_TRUE(empty.LayOutPage().empty());
}

TEST(TextWindowModel, HorizontalOffsetIsClampedToTheWidestLine) {
    TextWindowModel model;
    set_page(model);  // 40 columns
    model.AppendText(std::string(55, 'w') + "\nshort\n", false);
    model.LayOutPage();
    ASSERT_EQ(model.WidestLine(), 55);
    const int limit = 55 - 40 + 1;
    struct Step {
        int code;
        int position;
        int offset;
    };
    const std::vector<Step> steps = {
        {7, 0, limit}, {0, 0, limit - 1}, {2, 0, limit - 11}, {3, 0, limit - 1}, {1, 0, limit}, {1, 0, limit},
        {4, 3, 3},     {256, 2, 5},       {256, -9, 0},       {1, 0, 1},
        {4, 500, limit}, {6, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        EXPECT_TRUE(model.OnHScroll(s.code, s.position));
        EXPECT_EQ(model.HorizontalOffset(), s.offset);
    }
    EXPECT_FALSE(model.OnHScroll(5));
    // A page narrower than the text's widest line only: nothing to move.
    TextWindowModel narrow;
    set_page(narrow);
    narrow.AppendText("abc\n", false);
    narrow.LayOutPage();
    EXPECT_TRUE(narrow.OnHScroll(7));
    EXPECT_EQ(narrow.HorizontalOffset(), 0);
}

TEST(TextWindowModel, AppendedTextIsFollowedWhileTheEndShows) {
    TextWindowModel model;
    set_page(model);
    int lines = 0;
    // Pieces of 0 to 13 lines, each painted before the next comes: the page always ends with
    // the text's last line.
    for (int piece = 0; piece < 14; ++piece) {
        std::string text;
        for (int i = 0; i < piece; ++i) text += "row " + std::to_string(lines++) + "\n";
        text += "tail" + std::to_string(piece);  // the last line grows without a line end
        model.AppendText(text, true);
        text = "\n";
        model.AppendText(text, true);
        ++lines;
        const std::vector<std::string> page = model.LayOutPage();
        SCOPED_TRACE(piece);
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(page.back(), "tail" + std::to_string(piece));
        EXPECT_EQ(static_cast<int>(page.size()), std::min(lines, 10));
    }
    // The text ends with a line end and the page is full: a piece without one starts a new
    // line, which must come into view.
    model.AppendText("partial", true);
    EXPECT_EQ(model.LayOutPage().back(), "partial");
    model.AppendText(" more", true);
    EXPECT_EQ(model.LayOutPage().back(), "partial more");
    model.AppendText("\n", true);
    EXPECT_EQ(model.LayOutPage().back(), "partial more");

    // Line ends in front of each piece, as the session log writes them.
    TextWindowModel leading;
    set_page(leading);
    int leading_lines = 1;  // the empty line before the first line end
    for (int piece = 0; piece < 14; ++piece) {
        leading_lines += piece + 1;
        std::string text;
        for (int i = 0; i < piece; ++i) text += "\r\nrow";
        text += "\r\nend" + std::to_string(piece);
        leading.AppendText(text, true);
        const std::vector<std::string> page = leading.LayOutPage();
        SCOPED_TRACE(piece);
        ASSERT_FALSE(page.empty());
        EXPECT_EQ(page.back(), "end" + std::to_string(piece));
        EXPECT_EQ(static_cast<int>(page.size()), std::min(leading_lines, 10));
    }

    // Scrolled away from the end, appending moves to the bottom.
    model.OnVScroll(6);
    model.LayOutPage();
    model.AppendText("more\n", true);
    EXPECT_EQ(model.LayOutPage().back(), "more");
    // Without show, the page stays.
    model.OnVScroll(6);
    model.LayOutPage();
    model.AppendText("hidden\n", false);
    EXPECT_EQ(model.TopLine(), 0u);
}

TEST(TextWindowModel, AVeryLongLastLineGetsALineBreak) {
    for (int added : {2, 3}) {
        SCOPED_TRACE(added);
        TextWindowModel model;
        set_page(model);
        model.AppendText("x\n" + std::string(16250, 'a'), true);
        ASSERT_EQ(model.LastLineLength(), 16250);
        model.AppendText(std::string(added, 'b'), true);
        const std::string_view text = model.Text();
        const bool broke = text.size() >= 2 && text.substr(text.size() - 2) == "\r\n";
        EXPECT_EQ(broke, 16250 + added >= kTextLineBreakAt);
        EXPECT_EQ(model.LastLineLength(), broke ? 0 : 16250 + added);
    }
}

TEST(TextWindowModel, SavingWritesTheTextOrRaisesFileErrors) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("jov_text_window_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    TextWindowModel model;
    const std::string text = "first\r\nsecond\ttab\r\nno end";
    model.AppendText(text, false);
    const std::string path = (folder / "saved.txt").string();
    model.SaveToFile(path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), text);

    fixture::TestHost host;
    std::vector<std::string> boxes;
    host.box = [&](const std::string& box_text, unsigned) {
        boxes.push_back(box_text);
        return 1;
    };
    const std::string missing = (folder / "no_such_folder" / "x.txt").string();
    try {
        model.SaveToFile(missing);
        ADD_FAILURE() << "no error";
    } catch (const JovError& e) {
        EXPECT_EQ(e.text().rfind("File error: " + missing, 0), 0u) << e.text();
    }
    // A device is not replaced by the saved file.
    if (std::filesystem::exists("/dev/full")) {
        try {
            model.SaveToFile("/dev/full");
            ADD_FAILURE() << "no error";
        } catch (const JovError& e) {
            EXPECT_EQ(e.text(),
                      "File error: /dev/full; it is not a regular file (a device, a pipe or a socket)");
        }
    }
    // A full disk (here a limit on the file's size) keeps the file saved before.
    const std::string kept = (folder / "kept.txt").string();
    model.SaveToFile(kept);
    model.AppendText(std::string(4096, 'x'), false);
    rlimit old_limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string full_text;
    try {
        model.SaveToFile(kept);
    } catch (const JovError& e) {
        full_text = e.text();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(full_text, "Disk full while writing: " + kept);
    std::ifstream kept_file(kept, std::ios::binary);
    std::stringstream kept_bytes;
    kept_bytes << kept_file.rdbuf();
    EXPECT_EQ(kept_bytes.str(), text);
    std::filesystem::remove_all(folder);
}

TEST(TextWindowView, PaintsTheLastPageAndScrollBarsDriveTheModel) {
    TextWindowView view;
    view.resize(400, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    std::string text;
    for (int i = 0; i < 200; ++i) text += "entry " + std::to_string(i) + "\n";
    view.AppendText(text, true);
    view.viewport()->repaint();
    const int lines = view.Model().LinesPerPage();
    ASSERT_GT(lines, 1);
    const std::vector<std::string> page = view.Model().LayOutPage();
    ASSERT_EQ(static_cast<int>(page.size()), lines);
    EXPECT_EQ(page.back(), "entry 199");
    EXPECT_TRUE(view.Model().EndVisible());
    // The bar shows the top line's offset over the text without its last line.
    const std::uint64_t span = text.size() - std::string("entry 199\n").size();
    EXPECT_EQ(view.Model().TopLine(), text.find("entry " + std::to_string(200 - lines) + "\n"));
    EXPECT_EQ(view.verticalScrollBar()->value(),
              static_cast<int>(view.Model().TopLine() * kTextScrollRange / span));

    view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(view.Model().TopLine(), 0u);
    view.viewport()->repaint();
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(view.Model().TopLine(), std::string("entry 0\n").size());
    view.verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    view.viewport()->repaint();
    EXPECT_EQ(view.Model().LayOutPage().front(), "entry " + std::to_string(lines));
}

}  // namespace
}  // namespace jov::fw
