/*
 * Runs the scanner over small programs and checks how lines starting with "#" steer what it reads:
 * conditions, options and includes. A test writes files into a temporary directory or registers
 * program texts by title, opens a scan, and usually lets read_all gather the token texts up to the
 * end or an error. The scanner asks FakeCompile for condition values and reports options to it,
 * while a host hook supplies included programs as text captures. Scanner, error and capture state
 * is global, so a scan stays open while its path, depth and line are checked and is closed before
 * the next one starts.
 */
#include "lang/preprocessor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "lang/scanner.h"
#include "platform/files.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// The compile's side of the directives: a few declared values, and a record of what was asked.
class FakeCompile : public DirectiveServices {
public:
    // With this set to false the conditions and options lose their effect and "#include" still
    // works, as WithoutACompileOnlyIncludeActs checks.
    bool active = true;
    // NAN is listed because it is neither zero nor equal to itself: a condition on it has to come
    // out true, so the scanner's test must behave like "not equal to zero".
    std::map<std::string, double> values = {{"ONE", 1.0}, {"ZERO", 0.0}, {"NAN", std::nan("")}};
    std::vector<std::pair<std::string, int>> looked_up;  // the current token at each lookup
    std::vector<std::pair<CompileOption, bool>> options;

    bool compile_active() override { return active; }
    // The scanner passes the name as its current token, not as an argument. The lookup is recorded
    // before the checks, so names that fail are recorded too. raise_error_text has to leave by an
    // exception, since for an unknown name the last line would otherwise dereference the map's
    // end.
    double condition_value(Scanner& s) override {
        std::string name(s.current.text, static_cast<std::size_t>(s.current.length));
        looked_up.emplace_back(name, s.current_kind);
        if (name == "OTHER") raise_error_text("Expected constant name or value name");
        auto it = values.find(name);
        if (it == values.end()) raise_error_text("Value \"" + name + "\" not found");
        return it->second;
    }
    void set_option(CompileOption option, bool on) override { options.emplace_back(option, on); }
};

// Tokens read before an error are kept next to the error, so a case can check both how far the
// scan came and why it stopped. Without an error, both error and place stay empty.
struct Outcome {
    std::string tokens;  // token texts separated by blanks
    std::string error;
    std::string place;  // "line:column" of the scanner's position at the error
};

class PreprocessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old mode and services are saved before the assertion further down can fail.
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so it then has real values
        // to put back.
        saved_mode_ = error_state.compile_error_mode;
        error_state.compile_error_mode = 1;
        saved_services_ = set_directive_services(&fake_);
        // Plays the workspace: a known title starts a further capture on top of the including
        // program's and fills it with the text, leaving it open for the scanner to read. An
        // unknown title returns false before a capture is begun, so a failed include adds none to
        // the count.
        host_.workspace_program = [this](const std::string& title) {
            auto it = programs_.find(title);
            if (it == programs_.end()) return false;
            text_capture_begin(0x10000, 0x10000);
            text_sink.text_capture_buffer->Append(it->second.data(),
                                                  static_cast<std::uint32_t>(it->second.size()));
            return true;
        };
        // mkdtemp overwrites the six X characters in place, hence the writable string. dir_ is set
        // only once the directory exists; after a failure it stays empty and TearDown has nothing
        // to remove.
        std::string pattern = temp_directory() + "/jov-preprocessor-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The scanner's side holds a pointer to fake_, a member of this fixture, so the former
        // services must be back before the fixture is destroyed.
        set_directive_services(saved_services_);
        error_state.compile_error_mode = saved_mode_;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown; the result is ignored because leftovers do not affect the outcome.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The name may contain directories, which are created as needed. Binary mode keeps "\r\n" and
    // single bytes exactly as the case gives them. An existing file is replaced, which lets tables
    // reuse one name, and the temporary stream is closed before the path is returned, so the
    // scanner sees the whole text.
    std::string write_file(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Reads tokens from the open scan until the end of the text or an error; leaves it open.
    Outcome read_all() {
        Outcome out;
        try {
            // The limit turns a scan that never reaches kTokenEnd into a failed comparison instead
            // of an endless loop; the programs here have far fewer tokens.
            for (int guard = 0; guard < 10000; ++guard) {
                if (scan_next_token(scanner_globals.the_scanner) == kTokenEnd) break;
                if (!out.tokens.empty()) out.tokens += ' ';
                out.tokens.append(
                    scanner_globals.the_scanner.current.text,
                    static_cast<std::size_t>(scanner_globals.the_scanner.current.length));
            }
        } catch (const JovError& error) {
            // The position is copied here, while the scan is still open at the error. Only
            // JovError is caught, so an exception of another type reaches GoogleTest and fails the
            // test.
            out.error = error.text();
            out.place = std::to_string(scanner_globals.the_scanner.token_line) + ":" +
                        std::to_string(scanner_globals.the_scanner.token_column);
        }
        return out;
    }

    // The source has to be opened before scan_open starts the scan on it. The caller must call
    // scan_close afterwards, also when the outcome holds an error.
    Outcome scan_file(const std::string& path) {
        scan_open_source_file(path);
        scan_open(scanner_globals.the_scanner);
        return read_all();
    }

    // Compiles a workspace program: its text is the capture the scanner reads.
    Outcome scan_program(const std::string& title, const std::string& text) {
        // No file is opened here, so the title is stored by hand as the source's path; it is what
        // tests find in source_path once an include has returned. The capture must be filled
        // before scan_open. After a scan without error, the tests set text_capture_end_pending
        // before scan_close so that this capture ends too.
        scanner_globals.source_path = title;
        text_capture_begin(0x10000, 0x10000);
        text_sink.text_capture_buffer->Append(text.data(), static_cast<std::uint32_t>(text.size()));
        scan_open(scanner_globals.the_scanner);
        return read_all();
    }

    FakeCompile fake_;
    std::map<std::string, std::string> programs_;
    std::string dir_;
    int saved_mode_ = 0;
    DirectiveServices* saved_services_ = nullptr;
    // Declared last and so destroyed first: its workspace_program hook captures this fixture and
    // reads programs_, which must still exist as long as the hook does.
    fixture::TestHost host_;
};

// Cases that leave options out expect an empty list, so they also check that set_option was not
// called.
struct DirectiveCase {
    const char* label;
    std::string program;
    std::string tokens;
    std::string error;
    std::vector<std::pair<CompileOption, bool>> options = {};
};

TEST_F(PreprocessorTest, ConditionsAndOptionsDuringACompile) {
    using enum CompileOption;
    // 256 characters is the longest name accepted. A name of that length reaches the lookup and
    // fails there as not found, while one more character makes the condition invalid before any
    // lookup.
    const std::string name256(256, 'N');
    // While skipping, "#ifx" counts as an opening line: "#if ZERO" opens one level, "#ifx" a
    // second, and the two "#endif" lines close both before q is read. Outside a skipped block,
    // "#ifdef ONE" is an error. Options start switched on, and "-", "+" and "," change the state
    // for the letters after them: "-e+s" turns e off and s on. Letters act one by one, so "eq" has
    // already switched e on when q is rejected.
    const std::vector<DirectiveCase> cases = {
        {"true condition", "#if ONE\na\n#else\nb\n#endif\nc\n", "a c", ""},
        {"false condition", "#if ZERO\na\n#else\nb\n#endif\nc\n", "b c", ""},
        {"negated conditions", "#if !ZERO\na\n#endif\n#if !ONE\nb\n#endif\nc\n", "a c", ""},
        {"not-a-number counts as true", "#if NAN\na\n#endif\n", "a", ""},
        {"nested block skipped whole",
         "#if ZERO\n#if ONE\nx\n#else\ny\n#endif\nz\n#else\nw\n#endif\n", "w", ""},
        {"nested blocks read", "#if ONE\n#if ZERO\nx\n#else\ny\n#endif\nz\n#endif\n", "y z", ""},
        {"any #if line nests while skipping", "#if ZERO\n#ifx\n#endif\n#endif\nq\n", "q", ""},
        {"name ends at a byte above 127", "#if ONE\xE9x\na\n#endif\n", "a", ""},
        {"directive in a block comment is text", "/*\n#if ZERO\n*/ a\n", "a", ""},
        // A text whose last line has no line end still closes its blocks.
        {"final #endif without a line end", "#if ONE\na\n#endif", "a", ""},
        {"final #else and #endif without line ends", "#if ZERO\na\n#else\nb\n#endif", "b", ""},
        {"line without a directive word", "#pragma x\n", "# pragma x", ""},
        // Plain lines longer than the directives before them are never taken for directives.
        {"long lines after directives",
         "#if ONE\nalpha beta gamma delta\n#endif\nepsilon zeta eta theta\n#if ZERO\nx\n#else\n"
         "iota kappa lambda mu\n#endif\n",
         "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu", ""},
        {"options switch as they go",
         "#options -e+s\n",
         "",
         "",
         {{ExpressionOptimization, false}, {SeriesOptimization, true}}},
        {"comma switches on",
         "#options -n, c g H\n",
         "",
         "",
         {{Linearity, false}, {Halt, true}, {SimpleValues, true}}},
        {"remaining letters",
         "#options +xI-L\r\n",
         "",
         "",
         {{ExcelLookup, true}, {IgnoreCase, true}, {LotteryOptimization, false}}},
        // Errors.
        {"no blank after #if", "#ifdef ONE\n", "", "Invalid \"#if\" condition"},
        {"#if alone", "#if\n", "", "Invalid \"#if\" condition"},
        {"no name", "#if !\n", "", "Invalid \"#if\" condition"},
        {"name starts with a digit", "#if 1A\n", "", "Invalid \"#if\" condition"},
        {"name too long", "#if " + name256 + "N\n", "", "Invalid \"#if\" condition"},
        {"longest name is looked up", "#if " + name256 + "\n", "",
         "Value \"" + name256 + "\" not found"},
        {"lookup error passes through", "#if OTHER\n", "", "Expected constant name or value name"},
        {"#endif without #if", "a\n#endif\n", "a", "Not within \"#if\""},
        {"#else without #if", "#else\n", "", "Not within \"#if\""},
        {"end of text while skipping", "#if ZERO\na\n", "",
         "End-of-file before end of specification."},
        {"#if open at the end", "#if ONE\na\n", "a", "End-of-file before end of specification."},
        {"unlisted option",
         "#options eq\n",
         "",
         "Invalid option",
         {{ExpressionOptimization, true}}},
    };
    for (const DirectiveCase& c : cases) {
        // fake_ lives through the whole table, so options recorded by the case before would
        // otherwise show up in this one.
        fake_.options.clear();
        Outcome out = scan_file(write_file("case.jov", c.program));
        scan_close(scanner_globals.the_scanner);
        EXPECT_EQ(c.tokens, out.tokens) << c.label;
        EXPECT_EQ(c.error, out.error) << c.label;
        EXPECT_EQ(c.options, fake_.options) << c.label;
    }
}

TEST_F(PreprocessorTest, WithoutACompileOnlyIncludeActs) {
    fake_.active = false;
    write_file("inc.jov", "i\n");
    // Without a compile the "#if" line is read as ordinary text, giving "# if ZERO", and a is not
    // skipped. The "#endif", "#else" and "#options" lines yield no tokens and no errors, although
    // the "#else" has no block and q is not a listed option.
    Outcome out = scan_file(write_file(
        "main.jov", "#if ZERO\na\n#endif\n#else\n#options q\n#include " + dir_ + "/inc.jov\nb\n"));
    scan_close(scanner_globals.the_scanner);
    EXPECT_EQ("# if ZERO a i b", out.tokens);
    EXPECT_EQ("", out.error);
    EXPECT_TRUE(fake_.looked_up.empty());
}

TEST_F(PreprocessorTest, ConditionIsLookedUpAsTheCurrentTokenWhichIsThenRestored) {
    // The name of a condition is put in place of the current token during its lookup. A parser
    // that peeks past a directive still needs its own current token, so kind, text and length must
    // all come back unchanged.
    scan_open_source_file(write_file("main.jov", "a\n#if ONE\nb\n#endif\n"));
    Scanner& s = scanner_globals.the_scanner;
    scan_open(s);
    ASSERT_EQ(kTokenName, scan_next_token(s));
    ASSERT_STREQ("a", s.current.text);
    // Peeking reads the directive while "a" is current.
    ASSERT_EQ(kTokenName, scan_peek_token(s));
    EXPECT_STREQ("b", s.lookahead.text);
    EXPECT_EQ(kTokenName, s.current_kind);
    EXPECT_STREQ("a", s.current.text);
    EXPECT_EQ(1, s.current.length);
    // A fatal assertion, because the lines below index the first element. The recorded pair shows
    // that during the lookup ONE really was the current token, with the kind of a name.
    ASSERT_EQ(1u, fake_.looked_up.size());
    EXPECT_EQ("ONE", fake_.looked_up[0].first);
    EXPECT_EQ(kTokenName, fake_.looked_up[0].second);
    // The block is still open because the scan has read only as far as b; "#endif" comes after it.
    EXPECT_EQ(1, s.if_depth);
    scan_close(s);
}

TEST_F(PreprocessorTest, IncludedFilesAreReadInPlace) {
    // A block left open by an included file must end with that file. Otherwise the "#endif" in
    // main.jov would close the inner block, and the outer one would be reported as open at the end
    // of the text.
    const std::string inner = write_file("inner.jov", "x\n#if ONE\ny\n");  // leaves its #if open
    // The two directory names give 241 characters and "/deep.jov" another 9, so with the temporary
    // directory in front the path passes 260. Each single name stays at 120, well below the usual
    // limit of 255 for one path component.
    const std::string deep_dir = std::string(120, 'd') + "/" + std::string(120, 'e');
    const std::string deep = write_file(deep_dir + "/deep.jov", "z\n");  // path over 260 bytes
    ASSERT_GT(deep.size(), 260u);
    // The same path written with backslashes must open the same file, although on a POSIX system a
    // backslash is an ordinary character in a file name.
    std::string backslashed = deep;
    for (char& ch : backslashed) {
        if (ch == '/') ch = '\\';
    }
    // The first include line ends in "\r\n", so the carriage return must not become part of the
    // path. The file has seven lines with c on the last, which is the line number expected after
    // both includes have returned.
    const std::string main =
        write_file("main.jov", "#if ONE\na\n#include " + inner + "\r\nb\n#endif\n#include " +
                                   backslashed + "\nc\n");
    Outcome out = scan_file(main);
    EXPECT_EQ("a x y b z c", out.tokens);
    EXPECT_EQ("", out.error);
    EXPECT_EQ(7,
              scanner_globals.the_scanner.line_number);  // back in the main file, at its last line
    EXPECT_EQ(main, scanner_globals.source_path);
    EXPECT_EQ(0, scanner_globals.include_depth);
    scan_close(scanner_globals.the_scanner);
}

TEST_F(PreprocessorTest, IncludeErrors) {
    const std::string missing = dir_ + "/missing.jov";
    const std::string long_name = dir_ + "/" + std::string(5000, 'm');
    write_file("third.jov", "t\nu `\n");
    write_file("second.jov", "s\n#include " + dir_ + "/third.jov\n");
    // A file may directly include itself once: the expected tokens are "r r" and the error comes
    // from the second copy at depth 1. This fits a check against the sources waiting for an
    // include to return, which leaves out the one being read. With ping and pong, ping is already
    // waiting when pong names it, so the error comes at once.
    write_file("self.jov", "r\n#include " + dir_ + "/self.jov\n");
    write_file("ping.jov", "p\n#include " + dir_ + "/pong.jov\n");
    write_file("pong.jov", "q\n#include " + dir_ + "/ping.jov\n");

    struct Case {
        const char* label;
        std::string main;  // file scanned first
        std::string tokens;
        std::string error;
        std::string path;  // source_path after the error
        int depth;         // include_depth after the error
        int line;          // line_number after the error
    };
    const std::vector<Case> cases = {
        {"error two levels down is placed in its own file", "first.jov", "f s t u",
         "Invalid symbol", dir_ + "/third.jov", 2, 2},
        {"a file that includes itself, at its second include line", "self.jov", "r r",
         "#include of \"" + dir_ + "/self.jov\" is recursive", dir_ + "/self.jov", 1, 2},
        {"two files that include each other", "ping.jov", "p q",
         "#include of \"" + dir_ + "/ping.jov\" is recursive", dir_ + "/pong.jov", 1, 2},
        {"missing file", "missing_main.jov", "g", "Include file \"" + missing + "\" not found",
         dir_ + "/missing_main.jov", 0, 2},
        // A pipe is not waited for and a device not read without end: neither opens.
        {"a pipe", "pipe_main.jov", "g", "Include file \"" + dir_ + "/pipe.jov\" not found",
         dir_ + "/pipe_main.jov", 0, 2},
        {"a device", "zero_main.jov", "g", "Include file \"/dev/zero\" not found",
         dir_ + "/zero_main.jov", 0, 2},
    };
    write_file("first.jov", "f\n#include " + dir_ + "/second.jov\n");
    write_file("missing_main.jov", "g\n#include " + missing + "\nh\n");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would wait forever.
    // The alarm set before the loop covers that case, and alarm(0) cancels it afterwards.
    ASSERT_EQ(::mkfifo((dir_ + "/pipe.jov").c_str(), 0600), 0);
    write_file("pipe_main.jov", "g\n#include " + dir_ + "/pipe.jov\nh\n");
    write_file("zero_main.jov", "g\n#include /dev/zero\nh\n");
    ::alarm(60);  // a scan that waits on the pipe ends the test instead of hanging it
    for (const Case& c : cases) {
        // The scan stays open through the checks below, since scan_close ends the state they read.
        Outcome out = scan_file(dir_ + "/" + c.main);
        EXPECT_EQ(c.tokens, out.tokens) << c.label;
        EXPECT_EQ(c.error, out.error) << c.label;
        EXPECT_EQ(c.path, scanner_globals.source_path) << c.label;
        EXPECT_EQ(c.depth, scanner_globals.include_depth) << c.label;
        EXPECT_EQ(c.line, scanner_globals.the_scanner.line_number) << c.label;
        scan_close(scanner_globals.the_scanner);
        // Closing must also release the including files that were still waiting, for example two
        // of them after the error in third.jov.
        EXPECT_FALSE(scan_source_file_open()) << c.label;
    }
    ::alarm(0);

    // A name of any length is taken as it stands; the message is cut by the error facility.
    Outcome out = scan_file(write_file("long.jov", "#include " + long_name + "\n"));
    scan_close(scanner_globals.the_scanner);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix. The
    // rest is not compared because the message may be cut short.
    EXPECT_EQ(0u, out.error.rfind("Include file \"" + dir_ + "/mmm", 0)) << out.error;
}

TEST_F(PreprocessorTest, WorkspaceProgramsAreIncludedFromCaptures) {
    // Programs are found by the title after "#include", so no path or directory is involved.
    programs_["lib"] = "x\n#if ONE\ny\n#endif\n";
    programs_["bad"] = "p `\n";
    programs_["loop"] = "l\n#include loop\n";

    Outcome out = scan_program("main", "a\n#include lib\nb\n");
    EXPECT_EQ("a x y b", out.tokens);
    EXPECT_EQ("", out.error);
    EXPECT_EQ(1, text_sink.text_capture_count);  // the included program's capture has ended
    EXPECT_EQ("main", scanner_globals.source_path);
    // After a scan that ran to its end, the main program's own capture is still open. The flag has
    // to be set before scan_close for the count to drop from 1 to 0.
    text_sink.text_capture_end_pending = 1;
    scan_close(scanner_globals.the_scanner);
    EXPECT_EQ(0, text_sink.text_capture_count);

    struct Case {
        const char* label;
        std::string program;
        std::string tokens;
        std::string error;
        int depth;
    };
    // In the last case main includes loop at depth 1, and loop may include itself once more at
    // depth 2, because only main is waiting at that moment. The next include finds loop among the
    // waiting programs, which gives "a l l" and depth 2.
    const std::vector<Case> cases = {
        {"missing program", "a\n#include nope\n", "a", "Included program \"nope\" not found", 0},
        {"error inside the included program", "a\n#include bad\n", "a p", "Invalid symbol", 1},
        {"program that includes itself", "a\n#include loop\n", "a l l",
         "#include of \"loop\" is recursive", 2},
    };
    // Unlike the scan above, these end in an error and the pending flag is not set: scan_close
    // alone must bring the count back to 0, whether one, two or three captures are open.
    for (const Case& c : cases) {
        Outcome bad = scan_program("main", c.program);
        EXPECT_EQ(c.tokens, bad.tokens) << c.label;
        EXPECT_EQ(c.error, bad.error) << c.label;
        EXPECT_EQ(c.depth, scanner_globals.include_depth) << c.label;
        scan_close(scanner_globals.the_scanner);  // ends every capture the error left open
        EXPECT_EQ(0, text_sink.text_capture_count) << c.label;
        EXPECT_EQ(nullptr, text_sink.text_capture_buffer) << c.label;
    }
}

// An error about a whole line or a directive is placed on that line, at its first column, in
// the source the line belongs to; the position the scanner recorded for the token it was looking
// for (the end of the token before, often lines earlier) does not count.
TEST_F(PreprocessorTest, ErrorsOfALineOrDirectiveArePlacedOnThatLine) {
    // A line of kLineBufferSize characters, without its line end, is already too long.
    const std::string too_long(kLineBufferSize, 'x');
    const std::string inc = dir_ + "/inc.jov";
    struct Case {
        const char* label;
        std::string main;
        std::string included;  // text of inc.jov; empty: not written
        std::string error;
        std::string place;  // "line:column"
        std::string path;   // source_path at the error: main.jov, inc.jov
    };
    const std::string eof = "End-of-file before end of specification.";
    const std::string not_within = "Not within \"#if\"";
    const std::vector<Case> cases = {
        {"#endif on line 1", "#endif\na\n", "", not_within, "1:1", "main.jov"},
        {"#endif on line 2", "ab = 1;\n#endif\n", "", not_within, "2:1", "main.jov"},
        {"#endif on line 3 after a long line", "a;\nb = 2;    // a comment\n#endif\n", "",
         not_within, "3:1", "main.jov"},
        {"#endif after blank lines", "a\n\n\n#endif\n", "", not_within, "4:1", "main.jov"},
        {"#else on line 1", "#else\n", "", not_within, "1:1", "main.jov"},
        {"#else on line 2", "a b\n#else\n", "", not_within, "2:1", "main.jov"},
        {"#if open at the end, line 1", "#if ONE\na\n", "", eof, "1:1", "main.jov"},
        {"outermost open #if", "a\n#if ONE\n#if ONE\n#endif\nb\n", "", eof, "2:1", "main.jov"},
        {"a closed #if does not count", "#if ONE\n#endif\na\n#if ONE\nb\n", "", eof, "4:1",
         "main.jov"},
        {"end while skipping a false #if", "a\n#if ZERO\nb\n", "", eof, "2:1", "main.jov"},
        {"end while skipping after #else", "#if ONE\na\n#else\nb\n", "", eof, "3:1", "main.jov"},
        {"no blank after #if, line 1", "#ifdef ONE\n", "", "Invalid \"#if\" condition", "1:1",
         "main.jov"},
        {"#if without a name, line 2", "a\n#if !\n", "", "Invalid \"#if\" condition", "2:1",
         "main.jov"},
        {"#if name not found", "a\n\n#if MISSING\n", "", "Value \"MISSING\" not found", "3:1",
         "main.jov"},
        {"#if name of another kind", "#if OTHER\n", "", "Expected constant name or value name",
         "1:1", "main.jov"},
        {"bad option, line 1", "#options q\n", "", "Invalid option", "1:1", "main.jov"},
        {"bad option, line 2", "a b c\n#options -e q\n", "", "Invalid option", "2:1", "main.jov"},
        {"too long line 1", too_long + "\n", "", "Maximum line length exceeded.", "1:1",
         "main.jov"},
        {"too long line 2", "value A = 1;//x234\n" + too_long + "\n", "",
         "Maximum line length exceeded.", "2:1", "main.jov"},
        {"too long line while skipping", "#if ZERO\na\n" + too_long + "\n#endif\n", "",
         "Maximum line length exceeded.", "3:1", "main.jov"},
        {"missing include, line 1", "#include " + dir_ + "/none.jov\n", "",
         "Include file \"" + dir_ + "/none.jov\" not found", "1:1", "main.jov"},
        {"missing include, line 2", "a\n#include " + dir_ + "/none.jov\n", "",
         "Include file \"" + dir_ + "/none.jov\" not found", "2:1", "main.jov"},
        {"recursive include, in the file that repeats it", "m\n#include " + inc + "\n",
         "i\n\n#include " + inc + "\n", "#include of \"" + inc + "\" is recursive", "3:1",
         "inc.jov"},
        // Inside an included file its own lines count.
        {"#endif on line 1 of an included file", "a\nb\n#include " + inc + "\n", "#endif\n",
         not_within, "1:1", "inc.jov"},
        {"#endif on line 3 of an included file", "a\n#include " + inc + "\n", "x\n\n#endif\n",
         not_within, "3:1", "inc.jov"},
        {"too long line 1 of an included file", "a\n#include " + inc + "\n", too_long + "\n",
         "Maximum line length exceeded.", "1:1", "inc.jov"},
        {"end while skipping in an included file", "a\n#include " + inc + "\n", "x\n#if ZERO\ny\n",
         eof, "2:1", "inc.jov"},
        {"back in the including file", "a\n#include " + inc + "\n#endif\n", "x\n", not_within,
         "3:1", "main.jov"},
        // The including file's open "#if" is the one the end of the program reports, not the one
        // the included file left open.
        {"open #if of the including file", "a\n#if ONE\n#include " + inc + "\nb\n",
         "x\n\n#if ONE\n", eof, "2:1", "main.jov"},
        // Errors of a token are placed where the token begins.
        {"string open at the end", "a\n  \"abc\n\n", "", eof, "2:3", "main.jov"},
        {"comment open at the end", "a\n\n /* x\n", "", eof, "3:2", "main.jov"},
    };
    for (const Case& c : cases) {
        // Removes the file of the case before, so that a case without included text cannot pick it
        // up by accident. Removing a file that does not exist is not an error.
        std::filesystem::remove(inc);
        if (!c.included.empty()) write_file("inc.jov", c.included);
        Outcome out = scan_file(write_file("main.jov", c.main));
        EXPECT_EQ(c.error, out.error) << c.label;
        EXPECT_EQ(c.place, out.place) << c.label;
        // A matching line and column could belong to either file, so the path is checked as well;
        // it must be read before the scan is closed.
        EXPECT_EQ(dir_ + "/" + c.path, scanner_globals.source_path) << c.label;
        scan_close(scanner_globals.the_scanner);
    }
}

TEST_F(PreprocessorTest, ErrorsInIncludedWorkspaceProgramsArePlacedInThem) {
    // The bad symbol stands after two blanks on the third line, which gives "3:3". Counting must
    // start anew in the included program, and source_path must hold its title instead of "main".
    programs_["bad"] = "p\n\n  `\n";
    programs_["stray"] = "#endif\n";
    struct Case {
        const char* label;
        std::string program;
        std::string error;
        std::string place;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"missing program", "a\n#include nope\n", "Included program \"nope\" not found", "2:1",
         "main"},
        {"bad symbol in the included program", "a\n#include bad\n", "Invalid symbol", "3:3", "bad"},
        {"directive on line 1 of the included program", "a\nb\n#include stray\n",
         "Not within \"#if\"", "1:1", "stray"},
    };
    // A missing program is reported at the "#include" line in main, as it never became the source.
    // The other two errors arise after the switch and are placed in the included program.
    for (const Case& c : cases) {
        Outcome out = scan_program("main", c.program);
        EXPECT_EQ(c.error, out.error) << c.label;
        EXPECT_EQ(c.place, out.place) << c.label;
        EXPECT_EQ(c.path, scanner_globals.source_path) << c.label;
        scan_close(scanner_globals.the_scanner);
    }
}

// Editors may start a UTF-8 file with a byte-order mark: it is skipped at the start of every
// source, so a directive on the first line still acts.
TEST_F(PreprocessorTest, ByteOrderMarkStartsNoLine) {
    // These three bytes are U+FEFF in UTF-8. Both the including and the included text carry them
    // here, for files as well as for captures, so the skipping is checked at each switch of source
    // and not just when the scan opens.
    const std::string bom = "\xEF\xBB\xBF";
    write_file("inc.jov", bom + "#if ONE\ny\n#endif\n");
    programs_["lib"] = bom + "#if ZERO\nq\n#endif\nw\n";
    Outcome out = scan_file(write_file("main.jov", bom + "#include " + dir_ + "/inc.jov\nz\n"));
    EXPECT_EQ("y z", out.tokens);
    EXPECT_EQ("", out.error);
    scan_close(scanner_globals.the_scanner);

    out = scan_program("main", bom + "#include lib\nv\n");
    EXPECT_EQ("w v", out.tokens);
    EXPECT_EQ("", out.error);
    // This scan ended without an error, so the main program's capture needs the flag to end on
    // closing. The file scans before and after it do without.
    text_sink.text_capture_end_pending = 1;
    scan_close(scanner_globals.the_scanner);

    // The mark's columns do not count: the stray "#endif" is on line 2, at column 1.
    out = scan_file(write_file("main.jov", bom + "a\n#endif\n"));
    EXPECT_EQ("a", out.tokens);
    // The error text is not compared here, but place is filled only when an error was caught, so
    // this also shows that the stray "#endif" was rejected.
    EXPECT_EQ("2:1", out.place);
    scan_close(scanner_globals.the_scanner);
}

}  // namespace
}  // namespace jov
