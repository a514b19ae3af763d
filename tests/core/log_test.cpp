/*
 * Checks the two output channels of core/log.h against real files: the text sink, which breaks
 * long lines and can divert its output into a memory capture, and the session log, which goes to a
 * pane and, when one is open, to a locked file. Both keep their state in process-wide objects, so
 * the fixtures prepare that state and their teardown closes files and puts changed settings back.
 * The sink tests read the temporary file or the capture buffer back and compare text and column;
 * the log tests also compare the calls recorded by a pane callback.
 */
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pump.h"
#include "core/textbuf.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// A file that cannot be opened gives an empty string, just like an empty file, so a comparison
// with "" does not prove that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// The continuation leaves the column at 2, which the expected columns below include: one more
// character gives 3, and 4,095 more give 4,097.
const std::string kCont(kTextOutContinuation);

// Gives the text sink a fresh output file and reads back what reached it.
class TextSink : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running side by side from truncating
        // each other's file.
        path_ = (std::filesystem::temp_directory_path() /
                 ("jov_sink_" + std::to_string(::getpid()) + ".txt"))
                    .string();
        text_sink.text_out_file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(text_sink.text_out_file, 0);
        text_sink.text_out_file_name = path_;
        text_out_reset_column();
    }
    void TearDown() override {
        ::close(text_sink.text_out_file);
        // The closed descriptor's number can be handed out again by the system, so a stale value
        // here could send later text to an unrelated file.
        text_sink.text_out_file = -1;
        std::filesystem::remove(path_);
        error_state.batch_mode = 0;
    }
    // Reads through a second opening of the path, which leaves the sink's own write position where
    // it was.
    std::string output() const { return read_file(path_); }

    std::string path_;
};

// A piece is continued when the column plus its length reaches 4,095: 4,094 + 1 does, 4,093 + 1
// does not. The break goes in front of the piece and does not split it, so 4,095 characters get a
// continuation even at column 0.
TEST_F(TextSink, WriteContinuesLinesThatWouldReachColumn4095) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;
        int column;
    };
    const Case cases[] = {
        {"piece reaching the limit goes on a continuation line",
         {repeat('a', 4094), "x"},
         repeat('a', 4094) + kCont + "x",
         3},
        {"one piece of 4,095 gets the continuation first",
         {repeat('b', 4095)},
         kCont + repeat('b', 4095),
         4097},
        {"a line of 4,094 stays whole", {repeat('c', 4093), "x"}, repeat('c', 4093) + "x", 4094},
        {"lines are written one by one, column 0 after each newline",
         {"ab\ncd\r\n", "ef"},
         "ab\ncd\r\nef",
         2},
        {"a line piece that would reach the limit is continued before its newline",
         {repeat('d', 4090), "abcde\nxy"},
         repeat('d', 4090) + kCont + "abcde\nxy",
         2},
        {"a line piece just below the limit is not continued",
         {repeat('e', 4088), "abcde\n"},
         repeat('e', 4088) + "abcde\n",
         0},
        {"empty text writes nothing", {"", "z"}, "z", 1},
    };
    for (const Case& c : cases) {
        // Truncating does not move the file offset. Without the seek to 0 the next case would
        // write at the old offset and leave a gap of zero bytes in front of its text.
        ASSERT_EQ(::ftruncate(text_sink.text_out_file, 0), 0);
        ::lseek(text_sink.text_out_file, 0, SEEK_SET);
        text_out_reset_column();
        for (const std::string& piece : c.pieces) text_out_write(piece);
        EXPECT_EQ(output(), c.expected) << c.name;
        EXPECT_EQ(text_sink.text_out_column, c.column) << c.name;
    }
}

// Single characters get one column more than pieces do: the 4,095th still fits, and the break
// comes only when the column already stands at 4,095. The character after it lands behind the
// continuation, at column 2 + 1 = 3.
TEST_F(TextSink, CharacterContinuesBeforeThe4096thCharacterButNeverBeforeNewline) {
    for (int i = 0; i < 4095; ++i) text_out_char('a');
    EXPECT_EQ(text_sink.text_out_column, 4095);
    EXPECT_EQ(text_out_char('z'), 'z');
    EXPECT_EQ(text_sink.text_out_column, 3);
    EXPECT_EQ(output(), repeat('a', 4095) + kCont + "z");

    text_out_reset_column();
    ASSERT_EQ(::ftruncate(text_sink.text_out_file, 0), 0);
    ::lseek(text_sink.text_out_file, 0, SEEK_SET);
    for (int i = 0; i < 5000; ++i) text_out_char('b');
    text_out_char('\n');
    EXPECT_EQ(text_sink.text_out_column, 0);
    const std::string out = output();
    EXPECT_EQ(out.substr(out.size() - 2), "b\n");
}

TEST_F(TextSink, FormattingWritersReturnTheLengthOfTheLastPiece) {
    EXPECT_EQ(text_out_printf_int("%d items", 42), 8);
    EXPECT_EQ(text_out_printf_uint(" %u", 4000000000u), 11);
    // After a newline the last piece is what follows it.
    EXPECT_EQ(text_out_printf_double(" %.2f\n", 3.14159), 0);
    EXPECT_EQ(text_out_printf_str("%s,", "name"), 5);
    EXPECT_EQ(text_out_string("tail"), 0);
    EXPECT_EQ(output(), "42 items 4000000000 3.14\nname,tail");
    // Counted from the last newline: "name," and "tail" make 5 + 4.
    EXPECT_EQ(text_sink.text_out_column, 9);
}

// The result counts the formatted text, 10,000 characters and two brackets, but not the
// continuation written in front of it.
TEST_F(TextSink, FormattingALongTextWritesAllOfIt) {
    const std::string big = repeat('q', 10000);
    EXPECT_EQ(text_out_printf_str("<%s>", big.c_str()), 10002);
    EXPECT_EQ(output(), kCont + "<" + big + ">");
}

TEST_F(TextSink, FailedWriteRaisesDiskFull) {
    error_state.batch_mode = 1;  // keep boxes away
    // /dev/full can be opened for writing but fails each write with ENOSPC, which gives a full
    // disk without filling one.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const int saved = text_sink.text_out_file;
    text_sink.text_out_file = full;
    // This name is only used for the message. Even write_text_checked, which is given just a
    // descriptor, reports the name held in text_sink.
    text_sink.text_out_file_name = "report.csv";
    try {
        text_out_write("data");
        ADD_FAILURE() << "no error raised";
    } catch (const JovError& error) {
        EXPECT_EQ(error.text(), "Disk full while writing: report.csv");
        EXPECT_EQ(text_sink.text_out_last_result, -1);
    }
    EXPECT_EQ(raised_text([&] { write_text_checked(full, "more"); }),
              "Disk full while writing: report.csv");
    // Put the temporary file back before the teardown, which closes whatever descriptor text_sink
    // holds.
    text_sink.text_out_file = saved;
    ::close(full);
    EXPECT_EQ(write_text_checked(text_sink.text_out_file, "fine"), 4);
    EXPECT_EQ(output(), "fine");
}

// Reads the whole captured text.
std::string captured_text() {
    std::string text(text_sink.text_capture_buffer->used, '\0');
    // Rewind first, so that the read starts at the beginning of the capture; the string is then
    // cut to the count that Read returns.
    text_sink.text_capture_buffer->read_cursor = 0;
    text.resize(
        text_sink.text_capture_buffer->Read(text.data(), static_cast<std::uint32_t>(text.size())));
    return text;
}

TEST_F(TextSink, CaptureTakesTheOutputInsteadOfTheFile) {
    text_out_write("to file\n");
    text_capture_begin(0x100000, 524800);
    ASSERT_NE(text_sink.text_capture_buffer, nullptr);
    EXPECT_EQ(text_sink.text_capture_count, 1);

    // The column rules hold inside a capture too: 4,094 characters fit, the single x brings the
    // column to 4,095, and the piece "7" then needs a continuation.
    text_out_write(repeat('w', 4094));
    text_out_char('x');
    text_out_printf_int("%d\n", 7);
    EXPECT_EQ(captured_text(), repeat('w', 4094) + "x" + kCont + "7\n");
    EXPECT_EQ(output(), "to file\n");

    EXPECT_EQ(text_capture_end(), 0);
    EXPECT_EQ(text_sink.text_capture_buffer, nullptr);
    text_out_write("after\n");
    EXPECT_EQ(output(), "to file\nafter\n");
}

TEST_F(TextSink, ErrorDuringCaptureAsksForTheCaptureToEnd) {
    error_state.batch_mode = 1;
    text_capture_begin(0x10000, 0x8000);
    text_out_write("partial");
    EXPECT_THROW(raise_engine_error(kErrInvalidFileFormat), JovError);
    // The error only leaves a request to end the capture; ending it is a separate call.
    EXPECT_EQ(text_sink.text_capture_end_pending, 1);
    // The scanner's close then ends it.
    EXPECT_EQ(text_capture_end(), 0);
    // The flag is shared by the whole process, so clear it for the tests that follow.
    text_sink.text_capture_end_pending = 0;
}

// Records what reaches the session-log pane; closes any log file afterwards.
class SessionLog : public ::testing::Test {
protected:
    struct PaneCall {
        std::string text;
        bool bold;
        int flag;
        bool operator==(const PaneCall&) const = default;
    };
    void SetUp() override {
        host_.log_pane = [this](std::string_view text, const LogCharFormat* format, int flag) {
            // A failed try_lock means that the writer holds the lock while it calls the pane. If
            // the attempt succeeds, the lock is given back at once. The flag keeps the result of
            // the last call only.
            lock_held_in_pane = !log_state.session_log_lock.try_lock();
            if (!lock_held_in_pane) log_state.session_log_lock.unlock();
            pane.push_back({std::string(text), format != nullptr && format->bold, flag});
        };
        path_ = (std::filesystem::temp_directory_path() /
                 ("jov_log_" + std::to_string(::getpid()) + ".log"))
                    .string();
    }
    void TearDown() override {
        // Close before removing the path, so that no test leaves the log open or locked for the
        // next one.
        close_session_log_file();
        std::filesystem::remove(path_);
        log_state.plain_log_mode = 0;
    }

    fixture::TestHost host_;
    std::vector<PaneCall> pane;
    bool lock_held_in_pane = false;
    std::string path_;
};

TEST_F(SessionLog, WriteGoesToFileAndPaneUnderTheLock) {
    ASSERT_EQ(open_session_log_file(path_), 0);
    const LogCharFormat bold{true};
    session_log_write("JOV", &bold, 0, 1);
    session_log_write(" - Jov\r\n");
    // The third argument reaches the pane as its flag; the 0 in the fourth keeps the text out of
    // the file.
    session_log_write("pane only\r\n", nullptr, 1, 0);
    EXPECT_EQ(read_file(path_), "JOV - Jov\r\n");
    EXPECT_EQ(pane, (std::vector<PaneCall>{
                        {"JOV", true, 0}, {" - Jov\r\n", false, 0}, {"pane only\r\n", false, 1}}));
    EXPECT_TRUE(lock_held_in_pane);
}

TEST_F(SessionLog, LogFileSettingClosesReopensAndTruncates) {
    ASSERT_EQ(open_session_log_file(path_), 0);
    session_log_write("first run\r\n");
    ASSERT_EQ(close_session_log_file(), 0);
    EXPECT_FALSE(log_state.session_log_file.is_locked());
    session_log_write("not in the file\r\n");
    EXPECT_EQ(read_file(path_), "first run\r\n");

    ASSERT_EQ(open_session_log_file(path_), 0);
    session_log_write("second run\r\n");
    EXPECT_EQ(read_file(path_), "second run\r\n");

    // Failure to open comes back as the errno value and leaves no file locked.
    EXPECT_EQ(open_session_log_file("/nonexistent-folder/JOV.LOG"), ENOENT);
    EXPECT_FALSE(log_state.session_log_file.is_locked());
}

// A reset puts both channels back as at start: the log file is closed and free for another
// writer, the output file and the captures are forgotten and log lines carry time stamps again.
TEST_F(SessionLog, ResetClosesTheLogAndForgetsTheOutput) {
    ASSERT_EQ(open_session_log_file(path_), 0);
    session_log_write("kept\r\n");
    // Give the fields values that differ from those at start, so that the checks after the reset
    // cannot pass by chance.
    log_state.plain_log_mode = 1;
    text_sink.text_out_column = 17;
    text_sink.text_out_file = 99;
    text_sink.text_out_file_name = "out.txt";
    text_sink.text_capture_end_pending = 1;
    EXPECT_FALSE(file_is_free(path_));
    log_state.reset();
    EXPECT_FALSE(log_state.session_log_file.is_locked());
    EXPECT_TRUE(file_is_free(path_));
    EXPECT_EQ(read_file(path_), "kept\r\n");
    EXPECT_EQ(log_state.plain_log_mode, 0);
    EXPECT_EQ(text_sink.text_out_column, 0);
    EXPECT_EQ(text_sink.text_out_file, -1);
    EXPECT_EQ(text_sink.text_out_file_name, "");
    EXPECT_EQ(text_sink.text_capture_count, 0);
    EXPECT_EQ(text_sink.text_capture_end_pending, 0);
    EXPECT_EQ(close_session_log_file(), 0);  // nothing left open
}

// The open log is locked against every other open file description: a second opener (another
// process, or another opening in this one) is refused and leaves the first log as it is.
TEST_F(SessionLog, ALogHeldByAnotherWriterIsNeitherCutNorMixed) {
    FileWriteLock other;
    ASSERT_EQ(other.lock(path_, true), 0);
    ASSERT_EQ(other.write("other run\r\n"), 0);
    // The refusal comes before any truncation, so the other writer's text survives, and the line
    // written next does not reach the file.
    EXPECT_EQ(open_session_log_file(path_), EAGAIN);
    EXPECT_FALSE(log_state.session_log_file.is_locked());
    session_log_write("this run\r\n");
    EXPECT_EQ(read_file(path_), "other run\r\n");

    ASSERT_EQ(other.release(), 0);
    ASSERT_EQ(open_session_log_file(path_), 0);
    EXPECT_EQ(read_file(path_), "");  // emptied once the lock is held
    session_log_write("this run\r\n");
    EXPECT_EQ(other.lock(path_, true), EAGAIN);
    EXPECT_EQ(read_file(path_), "this run\r\n");
    EXPECT_EQ(close_session_log_file(), 0);
    EXPECT_EQ(other.lock(path_, false), 0);
}

TEST_F(SessionLog, AFailedWriteIsKeptUntilTheLogIsClosed) {
    ASSERT_EQ(open_session_log_file("/dev/full"), 0);
    // The write itself reports nothing to its caller. The error is kept in log_state, and closing
    // the log returns it once and clears it.
    session_log_write("lost\r\n");
    EXPECT_EQ(log_state.session_log_file_error, ENOSPC);
    session_log_write("also lost\r\n");
    EXPECT_EQ(pane.size(), 2u);  // the pane still gets everything
    EXPECT_EQ(close_session_log_file(), ENOSPC);
    EXPECT_EQ(log_state.session_log_file_error, 0);

    // Nothing failed on a file that takes every write.
    ASSERT_EQ(open_session_log_file(path_), 0);
    session_log_write("kept\r\n");
    EXPECT_EQ(close_session_log_file(), 0);
    EXPECT_EQ(read_file(path_), "kept\r\n");
    // Closing when nothing is open succeeds.
    EXPECT_EQ(close_session_log_file(), 0);
}

TEST_F(SessionLog, LinesWithoutTimeStampInPlainMode) {
    log_state.plain_log_mode = 1;
    struct Case {
        const char* prefix;
        const char* text;
        const char* argument;
        const char* expected;
    };
    // Prefix, text and argument are joined in that order, null parts are left out, and "\r\n" ends
    // the line, so three nulls give a bare line end. Each line reaches the pane in one call.
    const Case cases[] = {
        {nullptr, "Complete", nullptr, "Complete\r\n"},
        {"\r\n", "Compiling: ", "Model 1", "\r\nCompiling: Model 1\r\n"},
        {nullptr, nullptr, nullptr, "\r\n"},
    };
    for (const Case& c : cases) {
        pane.clear();
        session_log_line(c.prefix, c.text, c.argument);
        ASSERT_EQ(pane.size(), 1u);
        EXPECT_EQ(pane[0], (PaneCall{c.expected, false, 0}));
    }
}

TEST_F(SessionLog, LinesCarryTheLocalTimeStamp) {
    log_state.plain_log_mode = 0;
    session_log_line("\r\n", "Compiling: ", "Model 1");
    ASSERT_EQ(pane.size(), 1u);
    // The stamp stands after the prefix and before the text, as in "\r\n09:05:07  Compiling: Model
    // 1\r\n". Only its form is checked, since the time differs with each run.
    const std::regex stamped(
        "\r\n([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  Compiling: Model 1\r\n");
    EXPECT_TRUE(std::regex_match(pane[0].text, stamped)) << pane[0].text;
}

}  // namespace
}  // namespace jov
