#include "lang/scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "lang/fast_paths.h"
#include "lang/words.h"
#include "platform/files.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// One token as the scanner reported it, or as a case expects it.
struct Tok {
    int kind = 0;
    std::string text;      // names, keywords, strings, operators and kinds 4 to 7
    int type = 0;          // number type byte
    double value = 0.0;    // number value
    int line = 0;          // token_line
    int column = 0;        // token_column
    int name_column = -1;  // for names, keywords and "@" names
    // The number fields as the token holds them, bit for bit (set for numbers only; a double
    // leaves the integer as it was).
    std::int32_t integer = 0;
    std::uint64_t real_bits = 0;
};

Tok N(std::string text, int line, int column, int name_column) {
    return {kTokenName, std::move(text), 0, 0.0, line, column, name_column};
}
Tok K(int code, std::string text, int line, int column, int name_column) {
    return {code, std::move(text), 0, 0.0, line, column, name_column};
}
Tok O(int code, int line, int column) {
    return {code, std::string(token_word(code)), 0, 0.0, line, column, -1};
}
Tok I(int type, double value, int line, int column) {
    return {kTokenNumber, "", type, value, line, column, -1};
}
Tok D(double value, int line, int column) { return I(kNumberDouble, value, line, column); }
Tok C(int value, int line, int column) { return I(kNumberChar, value, line, column); }
Tok S(std::string text, int line, int column) {
    return {kTokenString, std::move(text), 0, 0.0, line, column, -1};
}
Tok P(int kind, std::string text, int line, int column) {
    return {kind, std::move(text), 0, 0.0, line, column, -1};
}
Tok E(int line, int column) { return {kTokenEnd, "", 0, 0.0, line, column, -1}; }

struct ScanResult {
    std::vector<Tok> tokens;
    std::string error;  // the error's text when the scan raised
    std::string place;  // "line:column" of the scanner's position at the error
};

Tok take(const Scanner& s, int kind) {
    Tok t;
    t.kind = kind;
    t.line = s.token_line;
    t.column = s.token_column;
    if (kind == kTokenNumber) {
        t.type = s.current.number_type;
        t.value = scan_token_number(s);
        if (t.type != kNumberDouble) t.integer = s.current.integer;
        std::memcpy(&t.real_bits, &s.current.real, sizeof t.real_bits);
    }
    if (kind != kTokenEnd)
        t.text.assign(s.current.text, static_cast<std::size_t>(s.current.length));
    if (kind == kTokenName || (kind >= kFirstKeywordCode && kind <= kLastBuiltinCode)) {
        t.name_column = s.name_column;
    }
    return t;
}

// Reads tokens from the scanner until the end of the text or an error.
ScanResult scan_all(Scanner& s) {
    ScanResult r;
    try {
        for (int guard = 0; guard < 100000; ++guard) {
            int kind = scan_next_token(s);
            r.tokens.push_back(take(s, kind));
            if (kind == kTokenEnd) break;
        }
    } catch (const JovError& error) {
        r.error = error.text();
        r.place = std::to_string(s.token_line) + ":" + std::to_string(s.token_column);
    }
    return r;
}

class ScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_mode_ = error_state.compile_error_mode;
        error_state.compile_error_mode = 1;  // errors are recorded, never shown
        scanner_globals.tab_size = kDefaultTabSize;
        std::string pattern = temp_directory() + "/jov-scanner-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        error_state.compile_error_mode = saved_mode_;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string write_file(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    ScanResult scan_file_text(const std::string& text) {
        std::string path = write_file("case.jov", text);
        ScanResult r;
        try {
            scan_open_source_file(path);
            scan_open(scanner_globals.the_scanner);
        } catch (const JovError& error) {
            r.error = error.text();
            scan_close(scanner_globals.the_scanner);
            return r;
        }
        r = scan_all(scanner_globals.the_scanner);
        scan_close(scanner_globals.the_scanner);
        return r;
    }

    ScanResult scan_caller_text(const std::string& text) {
        scan_open(scanner_globals.the_scanner);
        scan_set_text(scanner_globals.the_scanner, text);
        ScanResult r = scan_all(scanner_globals.the_scanner);
        scan_close(scanner_globals.the_scanner);
        return r;
    }

    int saved_mode_ = 0;
    std::string dir_;
};

void expect_tokens(const std::vector<Tok>& want, const std::vector<Tok>& got,
                   const std::string& label) {
    ASSERT_EQ(want.size(), got.size()) << label;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(label + ", token " + std::to_string(i));
        const Tok& w = want[i];
        const Tok& g = got[i];
        EXPECT_EQ(w.kind, g.kind);
        if (w.kind == kTokenNumber) {
            EXPECT_EQ(w.type, g.type);
            EXPECT_EQ(w.value, g.value);
        } else {
            EXPECT_EQ(w.text, g.text);
        }
        EXPECT_EQ(w.line, g.line);
        EXPECT_EQ(w.column, g.column);
        if (w.name_column >= 0) {
            EXPECT_EQ(w.name_column, g.name_column);
        }
    }
}

struct ScanCase {
    const char* label;
    std::string input;
    std::vector<Tok> tokens;   // every token up to the end of text or the error
    std::string error;         // the message raised, empty when none
    bool caller_text = false;  // placed in the buffer instead of read from a file
};

TEST_F(ScannerTest, TokensValuesAndPositions) {
    const std::string name256(256, 'n');
    const std::string text4095(4095, 's');
    const std::string number4095 = "1." + std::string(4093, '0');
    const std::string longest_line = "a" + std::string(16382, ' ') + "\n";

    const std::vector<ScanCase> cases = {
        // Names, numbers and the "." between them.
        {"name then fraction", "a.5\n", {N("a", 0, 0, 1), D(0.5, 1, 2), E(1, 4)}, ""},
        {"name dot name",
         "E.s1\n",
         {N("E", 0, 0, 1), O(kOpDot, 1, 2), N("s1", 1, 3, 3), E(1, 5)},
         ""},
        {"range after integer",
         "1..5\n",
         {I(kNumberShort, 1, 0, 0), O(kOpRange, 0, 0), I(kNumberShort, 5, 1, 4), E(1, 5)},
         ""},
        {"float forms and long suffix",
         "1.e5 1. 12L\n",
         {D(100000.0, 0, 0), D(1.0, 1, 5), I(kNumberLong, 12, 1, 8), E(1, 12)},
         ""},
        {"octal and hexadecimal",
         "010 019 0x1F\n",
         {I(kNumberShort, 8, 0, 0), I(kNumberShort, 17, 1, 4), I(kNumberShort, 31, 1, 8), E(1, 13)},
         ""},
        {"integer type limits",
         "2147483647 2147483648 0xFFFFFFFF 32767 32768 0xFFFF 0x10000\n",
         {I(kNumberLong, 2147483647, 0, 0), D(2147483648.0, 1, 11), D(4294967295.0, 1, 22),
          I(kNumberShort, 32767, 1, 33), I(kNumberLong, 32768, 1, 39),
          I(kNumberShort, 65535, 1, 45), I(kNumberLong, 65536, 1, 52), E(1, 60)},
         ""},
        // Strings and character constants.
        {"escapes",
         "\"a\\nb\" '\\n' '\\377' '\xE9'\n",
         {S("a\r\nb", 0, 0), C(10, 1, 7), C(-1, 1, 12), C(-23, 1, 19), E(1, 23)},
         ""},
        {"string continued over CR LF",
         "\"ab\\\r\ncd\" x\n",
         {S("abcd", 0, 0), N("x", 2, 4, 5), E(2, 6)},
         ""},
        {"string continued over LF, string with a line break",
         "\"ab\\\ncd\"\n\"a\r\nb\"\n",
         {S("abcd", 0, 0), S("a\r\nb", 2, 4), E(4, 3)},
         ""},
        {"escape letters, other characters, octal",
         "\"\\a\\b\\t\\v\\f\\r\\q\\101\"\n",
         {S("\a\b\t\v\f\rqA", 0, 0), E(1, 21)},
         ""},
        {"longest string", "\"" + text4095 + "\"\n", {S(text4095, 0, 0), E(1, 4098)}, ""},
        // Words.
        {"at alone, at names",
         "@ x @if @sumproduct\n",
         {P(kTokenAt, "@", 0, 0), N("x", 1, 2, 3), K(kFnIf, "if", 1, 4, 5),
          K(kFnSumproduct, "sumproduct", 1, 8, 9), E(1, 20)},
         ""},
        {"keywords are lower case; built-ins after @",
         "and AND log10 log @log min @min request_multiple\n",
         {K(kKwAnd, "and", 0, 0, 1), N("AND", 1, 4, 5), K(kKwLog10, "log10", 1, 8, 9),
          K(kKwLog, "log", 1, 14, 15), K(kFnLog, "log", 1, 18, 19), K(kKwMin, "min", 1, 23, 24),
          K(kFnMin, "min", 1, 27, 28), K(kKwRequestMultiple, "request_multiple", 1, 32, 33),
          E(1, 49)},
         ""},
        {"bytes 1 and 2 are letters, 127 is a blank",
         "a\x01\x02\x7f"
         "b\n",
         {N("a\x01\x02", 0, 0, 1), N("b", 1, 4, 5), E(1, 6)},
         ""},
        {"bytes above 127 are letters", "caf\xC3\xA9\n", {N("caf\xC3\xA9", 0, 0, 1), E(1, 6)}, ""},
        {"longest name", name256 + "\n", {N(name256, 0, 0, 1), E(1, 257)}, ""},
        // Operators: the longest match wins.
        {"operators",
         ">>= <<= >> -> .. != +- &&&\n",
         {O(kOpShiftRightAssign, 0, 0), O(kOpShiftLeftAssign, 1, 4), O(kOpShiftRight, 1, 8),
          O(kOpArrow, 1, 11), O(kOpRange, 1, 14), O(kOpNotEqual, 1, 17), O(kOpPlus, 1, 20),
          O(kOpMinus, 1, 22), O(kOpAndAnd, 1, 23), O(kOpAmp, 1, 26), E(1, 27)},
         ""},
        {"other symbols",
         "# $ \\\n",
         {P(kTokenHash, "#", 0, 0), P(kTokenDollar, "$", 1, 2), P(kTokenBackslash, "\\", 1, 4),
          E(1, 6)},
         ""},
        // Comments keep the position where the next token was looked for; a directive inside a
        // block comment is not acted on.
        {"comments",
         "a /* x\n#include nothing\n*/ b // c\nd\n",
         {N("a", 0, 0, 1), N("b", 1, 2, 4), N("d", 3, 5, 1), E(4, 2)},
         ""},
        {"tab stops", "\tx\t\ty\n", {N("x", 0, 0, 4), N("y", 1, 6, 10), E(1, 11)}, ""},
        // Stars and tabs inside a comment: only "*/" closes it ("/*/" does not), and tab stops
        // count on.
        {"comment text with stars and tabs",
         "a /*\t* x *\t**/\tb /*/ c */ d\n",
         {N("a", 0, 0, 1), N("b", 1, 2, 19), N("d", 1, 20, 30), E(1, 31)},
         ""},
        {"longest line", longest_line, {N("a", 0, 0, 1), E(1, 2)}, ""},
        {"longest number", number4095 + "\n", {D(1.0, 0, 0), E(1, 4096)}, ""},
        {"caller text is one line without directives",
         "#if x\n",
         {P(kTokenHash, "#", 0, 0), N("if", 0, 2, 2), N("x", 0, 4, 5), E(0, 6)},
         "",
         true},
        // Errors.
        {"at before a parenthesis", "@(\n", {}, "Expected @function name"},
        {"unknown at name", "x @foo\n", {N("x", 0, 0, 1)}, "Unsupported \"@function\""},
        {"at name of 11 characters", "@sumproducts\n", {}, "Unsupported \"@function\""},
        {"name too long", name256 + "n\n", {}, "Identifier or string too long."},
        {"string too long", "\"" + text4095 + "s\"\n", {}, "Identifier or string too long."},
        {"hexadecimal without digits", "0x\n", {}, "Invalid numeric constant"},
        {"fraction after hexadecimal", "0x1.5\n", {}, "Invalid numeric constant"},
        {"letter after digits", "12ab\n", {}, "Invalid numeric constant"},
        {"letter after fraction", "1.5x\n", {}, "Invalid numeric constant"},
        {"exponent without digits", "1e\n", {}, "Invalid floating point constant"},
        {"signed exponent without digits", "1.5e+\n", {}, "Invalid floating point constant"},
        {"number longer than the text area", number4095 + "0\n", {}, "Invalid numeric constant"},
        {"empty character constant", "''\n", {}, "Invalid character constant"},
        {"two characters in quotes", "'ab'\n", {}, "Invalid character constant"},
        {"end of text in a character constant",
         "'a",
         {},
         "End-of-file before end of specification."},
        {"end of text in a string", "\"abc\n", {}, "End-of-file before end of specification."},
        {"end of text in a comment",
         "x /* abc\n",
         {N("x", 0, 0, 1)},
         "End-of-file before end of specification."},
        {"character that starts no token", "`\n", {}, "Invalid symbol"},
        {"line longer than the line buffer",
         "a" + std::string(16383, ' ') + "\n",
         {},
         "Maximum line length exceeded."},
    };

    for (const ScanCase& c : cases) {
        ScanResult r = c.caller_text ? scan_caller_text(c.input) : scan_file_text(c.input);
        EXPECT_EQ(c.error, r.error) << c.label;
        expect_tokens(c.tokens, r.tokens, c.label);
    }
}

// An error in a token is placed where the token begins, also when that is lines after the
// position recorded for it (the end of the token before), and on line 1 before any token.
TEST_F(ScannerTest, ErrorsInATokenArePlacedWhereItBegins) {
    const std::string name257(257, 'n');
    const std::string text4096(4096, 's');
    const std::string number4096 = "1." + std::string(4094, '0');
    struct Case {
        const char* label;
        std::string input;
        std::string error;
        std::string place;
        bool caller_text = false;
    };
    const std::string eof = "End-of-file before end of specification.";
    const std::vector<Case> cases = {
        {"first character of the text", "`\n", "Invalid symbol", "1:1"},
        {"two lines after the last token", "a = 1;\n\n   `\n", "Invalid symbol", "3:4"},
        {"after a tab", "a\n\t`\n", "Invalid symbol", "2:4"},
        {"after a comment", "a /* x\ny */ `\n", "Invalid symbol", "2:6"},
        {"at before a parenthesis", "a\n @(\n", "Expected @function name", "2:2"},
        {"unknown at name", "x\n\n  @foo(1)\n", "Unsupported \"@function\"", "3:3"},
        {"name too long", "x\n  " + name257 + "\n", "Identifier or string too long.", "2:3"},
        {"string too long", "x\n \"" + text4096 + "\"\n", "Identifier or string too long.", "2:2"},
        {"letter after digits", "x\n  12ab\n", "Invalid numeric constant", "2:3"},
        {"hexadecimal without digits", "0x\n", "Invalid numeric constant", "1:1"},
        {"fraction after a dot", "x\n .5x\n", "Invalid numeric constant", "2:2"},
        {"exponent without digits", "x\n   1e\n", "Invalid floating point constant", "2:4"},
        {"number longer than the text area", "x\n" + number4096 + "\n", "Invalid numeric constant",
         "2:1"},
        {"empty character constant", "x y\n''\n", "Invalid character constant", "2:1"},
        {"end of text in a character constant", "x\n 'a", eof, "2:2"},
        {"end of text in a string", "x\n  \"abc\n\n", eof, "2:3"},
        {"end of text in a string on line 1", "\"abc\n", eof, "1:1"},
        {"end of text in a comment", "x\n/* a\n*/ /* b\n", eof, "3:4"},
        {"caller text has no line", "a  `", "Invalid symbol", "0:4", true},
    };
    for (const Case& c : cases) {
        ScanResult r = c.caller_text ? scan_caller_text(c.input) : scan_file_text(c.input);
        EXPECT_EQ(c.error, r.error) << c.label;
        EXPECT_EQ(c.place, r.place) << c.label;
    }

    // A token read as look-ahead is placed the same way.
    scan_open_source_file(write_file("peek.jov", "a\n\n  `\n"));
    scan_open(scanner_globals.the_scanner);
    ASSERT_EQ(kTokenName, scan_next_token(scanner_globals.the_scanner));
    EXPECT_EQ("Invalid symbol", raised_text([&] { scan_peek_token(scanner_globals.the_scanner); }));
    EXPECT_EQ(3, scanner_globals.the_scanner.token_line);
    EXPECT_EQ(3, scanner_globals.the_scanner.token_column);
    scan_close(scanner_globals.the_scanner);
}

// A UTF-8 byte-order mark is skipped at the start of a source only; elsewhere its bytes are
// letters, as every byte above 127.
TEST_F(ScannerTest, ByteOrderMarkIsSkippedAtTheStart) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<ScanCase> cases = {
        {"mark then tokens", bom + "a b\n", {N("a", 0, 0, 1), N("b", 1, 2, 3), E(1, 4)}, ""},
        {"mark alone", bom, {E(0, 0)}, ""},
        {"mark on a later line",
         "a\n" + bom + "\n",
         {N("a", 0, 0, 1), N(bom, 1, 2, 1), E(2, 4)},
         ""},
        {"two marks", bom + bom + "\n", {N(bom, 0, 0, 1), E(1, 4)}, ""},
    };
    for (const ScanCase& c : cases) {
        ScanResult r = scan_file_text(c.input);
        EXPECT_EQ(c.error, r.error) << c.label;
        expect_tokens(c.tokens, r.tokens, c.label);
    }

    // The same in a text capture, the source of a compiled program.
    text_capture_begin(0x10000, 0x10000);
    const std::string captured = bom + "x\n";
    text_sink.text_capture_buffer->Append(captured.data(), static_cast<std::uint32_t>(captured.size()));
    scan_open(scanner_globals.the_scanner);
    ScanResult r = scan_all(scanner_globals.the_scanner);
    expect_tokens({N("x", 0, 0, 1), E(1, 2)}, r.tokens, "capture");
    text_sink.text_capture_end_pending = 1;
    scan_close(scanner_globals.the_scanner);
    EXPECT_EQ(0, text_sink.text_capture_count);
}

TEST_F(ScannerTest, PeekHoldsOneTokenAndItsPosition) {
    std::string path = write_file("peek.jov", "a b\nx 1..5\n");
    scan_open_source_file(path);
    Scanner& s = scanner_globals.the_scanner;
    scan_open(s);

    ASSERT_EQ(kTokenName, scan_next_token(s));
    EXPECT_EQ(kTokenName, scan_peek_token(s));
    EXPECT_EQ(kTokenName, scan_peek_token(s));  // peeking again reads nothing
    EXPECT_STREQ("a", s.current.text);
    EXPECT_STREQ("b", s.lookahead.text);
    EXPECT_EQ(1, s.token_line);  // the position is the look-ahead token's
    EXPECT_EQ(2, s.token_column);
    ASSERT_EQ(kTokenName, scan_next_token(s));
    EXPECT_STREQ("b", s.current.text);

    // A number read as look-ahead queues its ".." behind it.
    ASSERT_EQ(kTokenName, scan_next_token(s));
    EXPECT_STREQ("x", s.current.text);
    ASSERT_EQ(kTokenNumber, scan_peek_token(s));
    ASSERT_EQ(kTokenNumber, scan_next_token(s));
    EXPECT_EQ(1, scan_token_integer(s));
    EXPECT_EQ(kOpRange, scan_peek_token(s));
    ASSERT_EQ(kOpRange, scan_next_token(s));
    EXPECT_STREQ("..", s.current.text);
    ASSERT_EQ(kTokenNumber, scan_next_token(s));
    EXPECT_EQ(5, scan_token_integer(s));
    EXPECT_EQ(kTokenEnd, scan_next_token(s));
    EXPECT_EQ(kTokenEnd, scan_next_token(s));  // the end repeats
    scan_close(s);
}

TEST_F(ScannerTest, NumberAccessors) {
    scan_open(scanner_globals.the_scanner);
    scan_set_text(scanner_globals.the_scanner, "7 '\\377' 1.5");
    Scanner& s = scanner_globals.the_scanner;
    ASSERT_EQ(kTokenNumber, scan_next_token(s));
    EXPECT_EQ(7, scan_token_integer(s));
    EXPECT_EQ(7.0, scan_token_number(s));
    ASSERT_EQ(kTokenNumber, scan_next_token(s));
    EXPECT_EQ(-1, scan_token_integer(s));
    EXPECT_EQ(-1.0, scan_token_number(s));
    ASSERT_EQ(kTokenNumber, scan_next_token(s));
    EXPECT_EQ(1.5, scan_token_number(s));
    EXPECT_EQ("Expected unsigned integer constant.", raised_text([&] { scan_token_integer(s); }));
    scan_close(s);
}

// Decimal constants convert to the double the C library's correctly rounded conversion gives,
// bit for bit: short texts with small powers of ten, and texts with too many digits or too large
// a power of ten, near halfway points and at the limits. Every text is read alone as a caller's
// text, where it ends the line, and from a file, followed by a line end and followed by more
// tokens on its line. A whole number gets the type its size calls for. Texts that are no whole
// number stay refused.
TEST_F(ScannerTest, DecimalConstantsConvertAsTheLibraryDoes) {
    std::vector<std::string> texts = {
        "0", "0.0", "000", "0e5", "1", "7", "32767", "32768", "65535", "2147483647",
        "2147483648", "4294967296", "123456789012345", "1234567890123456",
        "12345678901234567890", "9007199254740993", "0.5", "0.1", "0.2", "0.3", "1.01",
        "3.14159", "2.5e3", "2.5E-3", "1e22", "1e23", "1e-22", "1e-23", "123456789012345e22",
        "123456789012345e-22", "0.000000000000000000001", "1.7976931348623157e308",
        "4.9e-324", "2.2250738585072014e-308", "5e-324", "0.1e1", "100.", ".5",
        "0.30000000000000004", "9.999999999999999e22", "8.98846567431158e307",
        "00000000000000000000123.5", "1.000000000000000000001", "123.456e-5", "7e+2",
        "1e400", "1e-400", "0e99999", "0.0e-99999", "1e99999", "999999999999999e7",
        "999999999999999.9", "100000000000000000000000", "1.e5", "2.E-1",
        "9007199254740992.5", "0.000123456789012345", "1234567890.12345e-10"};
    // Generated texts: up to 20 digits with the point anywhere and exponents around the edges of
    // the exact range and of the doubles.
    std::uint64_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>(seed >> 33);
    };
    for (int i = 0; i < 20000; ++i) {
        std::string digits;
        const unsigned count = 1 + next() % 20;
        for (unsigned d = 0; d < count; ++d) digits += static_cast<char>('0' + next() % 10);
        std::string text = digits;
        const unsigned point = next() % (count + 1);
        if (point < count) text.insert(point, ".");
        if (next() % 3 == 0) {
            const unsigned exponent = next() % 4 == 0 ? next() % 340 : next() % 30;
            text = (point == count ? text + ".5" : text) + (next() % 2 ? "e" : "E") +
                   (next() % 2 ? "-" : (next() % 2 ? "+" : "")) + std::to_string(exponent);
        }
        if (text.front() == '.') text.insert(0, "0");
        // A whole number with a leading zero is octal: those are left to the octal cases.
        if (text.size() > 1 && text[0] == '0' && text.find_first_of(".eE") == std::string::npos)
            text[0] = '1';
        texts.push_back(text);
    }
    // The value and type the library's conversion calls for.
    auto expect_number = [](const std::string& text, const Tok& got) {
        SCOPED_TRACE(text);
        ASSERT_EQ(kTokenNumber, got.kind);
        const double want = std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(0, std::memcmp(&want, &got.value, sizeof want)) << got.value << " against " << want;
        int type = kNumberDouble;
        if (text.find_first_of(".eE") == std::string::npos && want < 2147483648.0)
            type = want > 32767.0 ? kNumberLong : kNumberShort;
        EXPECT_EQ(type, got.type);
    };
    // A constant beyond the largest double is refused when its value is taken.
    std::vector<std::string> finite;
    for (const std::string& text : texts) {
        const ScanResult r = scan_caller_text(text);
        if (std::isinf(std::strtod(text.c_str(), nullptr))) {
            EXPECT_EQ("Floating point math: overflow", r.error) << text;
            continue;
        }
        finite.push_back(text);
        ASSERT_EQ("", r.error) << text;
        ASSERT_EQ(2u, r.tokens.size()) << text;
        expect_number(text, r.tokens[0]);
    }
    constexpr std::size_t kTextsPerFile = 5000;
    for (std::size_t first = 0; first < finite.size(); first += kTextsPerFile) {
        const std::size_t count = std::min(kTextsPerFile, finite.size() - first);
        std::string file;
        for (std::size_t i = first; i < first + count; ++i)
            file += finite[i] + "\n" + finite[i] + "; " + finite[i] + ",x\n";
        const ScanResult r = scan_file_text(file);
        ASSERT_EQ("", r.error);
        ASSERT_EQ(count * 6 + 1, r.tokens.size());
        for (std::size_t i = 0; i < count; ++i) {
            const Tok* t = &r.tokens[i * 6];
            const std::string& text = finite[first + i];
            expect_number(text, t[0]);
            expect_number(text, t[1]);
            EXPECT_EQ(kOpSemicolon, t[2].kind);
            expect_number(text, t[3]);
            EXPECT_EQ(kOpComma, t[4].kind);
            EXPECT_EQ(kTokenName, t[5].kind);
        }
    }
    for (const char* text : {"1e", "1e+", "1.5e-", "2.e", "1e;", "1.5e-,", "2.E x"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ("Invalid floating point constant", scan_caller_text(text).error);
        EXPECT_EQ("Invalid floating point constant", scan_file_text(std::string(text) + "\n").error);
    }
}

TEST_F(ScannerTest, CaptureAndEchoTakeConsumedCharactersWithoutComments) {
    std::string echoed;
    fixture::TestHost host;
    host.log_pane = [&](std::string_view text, const LogCharFormat*, int) { echoed.append(text); };

    const std::string program = "x = a /* c */ + 1;\t// t\ny\n";
    std::string path = write_file("capture.jov", program);
    char full[64] = {};
    char small[4] = {};
    for (char* area : {full, small}) {
        const std::size_t room = area == full ? sizeof full : sizeof small;
        scan_open_source_file(path);
        scan_open(scanner_globals.the_scanner);
        Scanner& s = scanner_globals.the_scanner;
        s.capture_pos = area;
        s.capture_end = area + room;
        s.capture_on = 1;
        s.echo = 1;
        echoed.clear();
        while (scan_next_token(s) != kTokenEnd) {
        }
        // Blanks stay, tabs and line ends do not; the "/" of a comment is taken back.
        const std::string kept = "x = a  + 1;y";
        if (area == full) {
            EXPECT_EQ(kept, std::string(full, static_cast<std::size_t>(s.capture_pos - full)));
        } else {
            EXPECT_EQ(kept.substr(0, room), std::string(small, room));
            EXPECT_EQ(static_cast<std::ptrdiff_t>(kept.size()), s.capture_pos - small);
        }
        scan_close(s);
    }
    // Echo shows every character consumed: a block comment is consumed, the rest of a line after
    // "//" is dropped unread.
    EXPECT_EQ("x = a /* c */ + 1;\t/\ny\n", echoed);
}

// Writes bytes into the capture the scanner reads.
void capture_bytes(const std::string& bytes) {
    text_sink.text_capture_buffer->Append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Tokens read from the line in place give what reading character by character gives: the same
// kinds, texts, values, positions and errors. A capture makes the scanner take every character
// one at a time, so each program is read once with one and once without. The programs are
// random runs of names, keywords, numbers of every form, operators, comments, strings and
// blanks, with tokens at line ends, at the end of the text, and tabs after them.
TEST_F(ScannerTest, TokensReadInPlaceMatchCharacterByCharacter) {
    const std::vector<std::string> pieces = {
        "a", "V12", "value", "given", "log10", "request_multiple", "xltranspose", "AND", "_x_9",
        "caf\xC3\xA9", std::string(256, 'n'), std::string(255, 'm') + "1", "@sum", "@", "@if", "0",
        "7", "12", "32767", "32768", "65536", "2147483647", "2147483648", "12345678901234567",
        "017", "0x1F", "0XaB", "1..5", "3..", "12L", "5l", "1.5", "0.25", "1.", "1.e5", ".5", "1e3",
        "2.5E-3", "7e+2", "123456789012345678.25e-7", "1" + std::string(30, '0') + ".5",
        "0.0000000000000000000000001", "1e-320",
        // Around the digits a plain decimal may have: 15 in all, the point left out.
        "123456789012345", "1234567890123456", "1234567.12345678", "12345678.12345678", "0.",
        "0.123456789012345", "9.", "5..", "07.5", "2147483647.5",
        // Keywords of many lengths, and names of a keyword's first letter and length that are
        // no keyword: both are looked up in the keyword table.
        "or", "to", "then", "sequence", "terminate", "controlled", "load_multiple", "xlmatch", "ox",
        "tx", "thex", "valuf", "sequencf", "load_multiplf",
        // Names around the 16 bytes moved at once, and with the bytes that count as letters.
        std::string(15, 'k'), std::string(16, 'k'), std::string(17, 'k') + "9",
        "a\x01\x02"
        "b",
        "\x80\xFFz", "(", ")", "[", "]", "{", "}", ".", ",", "+", "-", "*", "/", "%", "&", "|", "!",
        "~", "<", ">", "=", "^", "?", ":", ";", "&&", "||", "==", "++", "..", "->", "-->", ">>",
        "<<", "<=", ">=", "!=", "+=", "-=", "*=", "/=", "%=", "&=", "^=", "|=", ">>=", "<<=", "=-",
        "+-", ")+", "];", "/ *", "/*c*/", "/* a\n b */", "// rest", "\"s t\"", "'q'", "'\\n'", "#",
        "$", "\\", "#if", "E.s1", "x.5"};
    const std::vector<std::string> gaps = {"",   "",    " ",    " ",    "  ",   "\t",   " \t",
                                           "\n", " \n", "\t\n", "\r\n", "\n\t", "\n  ", "\n\n"};
    // Pieces that end the scan with an error, seldom placed.
    const std::vector<std::string> faults = {"1e", "1.5e+;", "12ab", "0x", "0x1.5", "1.5x",
                                             std::string(257, 'n'), "@foo", "`", "''"};
    std::uint64_t seed = 777;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>(seed >> 33);
    };
    std::vector<char> capture(1 << 20);
    auto scan = [&](const std::string& program, bool by_character) {
        text_capture_begin(0x10000, 0x10000);
        capture_bytes(program);
        text_sink.text_capture_end_pending = 1;
        Scanner& s = scanner_globals.the_scanner;
        scan_open(s);
        if (by_character) {
            s.capture_pos = capture.data();
            s.capture_end = capture.data() + capture.size();
            s.capture_on = 1;
        }
        ScanResult r = scan_all(s);
        scan_close(s);
        return r;
    };
    int errors = 0;
    for (int round = 0; round < 1000; ++round) {
        std::string program;
        const unsigned count = 1 + next() % 40;
        for (unsigned i = 0; i < count; ++i) {
            program += next() % 200 == 0 ? faults[next() % faults.size()]
                                         : pieces[next() % pieces.size()];
            program += gaps[next() % gaps.size()];
        }
        if (next() % 2) program += "\n";  // else the last line has no line end
        SCOPED_TRACE(program);
        const ScanResult want = scan(program, true);
        const ScanResult got = scan(program, false);
        EXPECT_EQ(want.error, got.error);
        EXPECT_EQ(want.place, got.place);
        errors += !want.error.empty();
        expect_tokens(want.tokens, got.tokens, "round " + std::to_string(round));
        for (std::size_t i = 0; i < want.tokens.size() && i < got.tokens.size(); ++i) {
            EXPECT_EQ(want.tokens[i].name_column, got.tokens[i].name_column) << i;
            EXPECT_EQ(want.tokens[i].text, got.tokens[i].text) << i;
            EXPECT_EQ(want.tokens[i].integer, got.tokens[i].integer) << i;
            EXPECT_EQ(want.tokens[i].real_bits, got.tokens[i].real_bits) << i;
        }
    }
    // Both the errors and the clean ends were reached.
    EXPECT_GT(errors, 0);
    EXPECT_LT(errors, 1000);
}

// An operator told without reading it is the token a peek reads, at the position the peek
// records, and telling it consumes nothing: the tokens read with a tell and a peek before each
// are those of a plain scan. Nothing is told while a look-ahead is held or characters are
// captured. The programs mix operators of every length with names, numbers, comments and blanks.
TEST_F(ScannerTest, OperatorToldWithoutReadingIsThePeekedToken) {
    const std::vector<std::string> pieces = {
        "a", "V12", "value", "7", "1.5", ".5", "1..5", "x.5", "E.s1", "(", ")", "[", "]", "{",
        "}", ".", ",", "+", "-", "*", "/", "%", "&", "|", "!", "~", "<", ">", "=", "^", "?", ":",
        ";", "&&", "==", "..", "->", ">>=", "/*c*/", "// rest", "\"s\"", "#", "$", "\\", "`"};
    const std::vector<std::string> gaps = {"", "", " ", " ", "  ", "\t", " \t", "\n", " \n"};
    std::uint64_t seed = 4242;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<unsigned>(seed >> 33);
    };
    std::vector<char> capture(1 << 16);
    int told = 0;
    for (int round = 0; round < 400; ++round) {
        std::string program;
        const unsigned count = 1 + next() % 30;
        for (unsigned i = 0; i < count; ++i) {
            program += pieces[next() % pieces.size()];
            program += gaps[next() % gaps.size()];
        }
        SCOPED_TRACE(program);
        const ScanResult plain = scan_caller_text(program);
        for (const bool captured : {false, true}) {
            Scanner& s = scanner_globals.the_scanner;
            scan_open(s);
            scan_set_text(s, program);
            if (captured) {
                s.capture_pos = capture.data();
                s.capture_end = capture.data() + capture.size();
                s.capture_on = 1;
            }
            ScanResult got;
            try {
                for (int guard = 0; guard < 1000; ++guard) {
                    const int kind = scan_next_token(s);
                    got.tokens.push_back(take(s, kind));
                    if (kind == kTokenEnd) break;
                    const int operator_kind = scan_peek_operator(s);
                    const int line = s.token_line;
                    const int column = s.token_column;
                    const int peeked = scan_peek_token(s);
                    EXPECT_EQ(kNoToken, scan_peek_operator(s));  // a look-ahead is held
                    if (operator_kind == kNoToken) continue;
                    EXPECT_FALSE(captured);
                    ++told;
                    EXPECT_EQ(peeked, operator_kind);
                    EXPECT_EQ(line, s.token_line);
                    EXPECT_EQ(column, s.token_column);
                }
            } catch (const JovError& error) {
                got.error = error.text();
                got.place = std::to_string(s.token_line) + ":" + std::to_string(s.token_column);
            }
            scan_close(s);
            EXPECT_EQ(plain.error, got.error);
            EXPECT_EQ(plain.place, got.place);
            expect_tokens(plain.tokens, got.tokens, captured ? "captured" : "in place");
        }
    }
    EXPECT_GT(told, 0);
}

TEST_F(ScannerTest, LongFileIsReadAcrossBufferRefills) {
    std::string program;
    const int kLines = 5000;  // about 60 KB: several refills, lines cut by the buffer edge
    for (int i = 0; i < kLines; ++i) {
        program += "v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    }
    std::string path = write_file("long.jov", program);
    scan_open_source_file(path);
    scan_open(scanner_globals.the_scanner);
    Scanner& s = scanner_globals.the_scanner;
    for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(kTokenName, scan_next_token(s)) << i;
        ASSERT_EQ("v" + std::to_string(i), s.current.text);
        ASSERT_EQ(kOpAssign, scan_next_token(s));
        ASSERT_EQ(kTokenNumber, scan_next_token(s));
        ASSERT_EQ(i, static_cast<int>(scan_token_number(s)));
        ASSERT_EQ(kOpSemicolon, scan_next_token(s));
        ASSERT_EQ(i + 1, s.token_line);
    }
    EXPECT_EQ(kTokenEnd, scan_next_token(s));
    EXPECT_EQ(kLines, s.line_number);
    scan_close(s);
}

std::string marker_bytes(const SourceMarker& m) {
    return std::string(reinterpret_cast<const char*>(m.bytes), 3 + m.bytes[2]);
}

TEST_F(ScannerTest, SourceMarkersOfCapturedText) {
    const SourceMarker first = make_source_marker(7, 0x1122334455667788ull, 5, -6);
    const SourceMarker second = make_source_marker(9, 42, 1, 2);

    // A marker line hands its payload to source_marker; a payload longer than the record is
    // skipped past without overrunning it.
    text_capture_begin(0x10000, 0x10000);
    std::string oversized = std::string("\n\xFF") + static_cast<char>(30) + std::string(30, '\x01');
    capture_bytes("a" + marker_bytes(first) + "b" + oversized + "c\n");
    scan_open(scanner_globals.the_scanner);
    Scanner& s = scanner_globals.the_scanner;
    ASSERT_EQ(kTokenName, scan_next_token(s));
    EXPECT_STREQ("a", s.current.text);
    ASSERT_EQ(kTokenName, scan_next_token(s));
    EXPECT_STREQ("b", s.current.text);
    EXPECT_EQ(2, s.line_number);
    EXPECT_EQ(7, scanner_globals.source_marker.kind());
    EXPECT_EQ(0x1122334455667788ull, scanner_globals.source_marker.reference());
    EXPECT_EQ(5, scanner_globals.source_marker.first());
    EXPECT_EQ(-6, scanner_globals.source_marker.second());
    ASSERT_EQ(kTokenName, scan_next_token(s));
    EXPECT_STREQ("c", s.current.text);
    EXPECT_EQ(1, scanner_globals.source_marker.kind());
    EXPECT_EQ(kTokenEnd, scan_next_token(s));
    text_sink.text_capture_end_pending = 1;
    scan_close(s);
    EXPECT_EQ(0, text_sink.text_capture_count);

    // An error in a string that began under the first marker is attributed to it.
    text_capture_begin(0x10000, 0x10000);
    capture_bytes(marker_bytes(first) + "x \"abc" + marker_bytes(second) + "def");
    scan_open(scanner_globals.the_scanner);
    ASSERT_EQ(kTokenName, scan_next_token(s));
    EXPECT_EQ("End-of-file before end of specification.", raised_text([&] { scan_next_token(s); }));
    EXPECT_EQ(7, scanner_globals.source_marker.kind());
    scan_close(s);  // the error asked for the capture to be ended
    EXPECT_EQ(0, text_sink.text_capture_count);
    EXPECT_EQ(nullptr, text_sink.text_capture_buffer);
}


// Scans `text` from a file with the in-place reader on and off: every token (kind, text, number
// fields bit for bit, positions) and any error with its place must agree.
class FastReaderTest : public ScannerTest {
protected:
    void TearDown() override {
        lang_fast_paths.line_tokens = true;
        ScannerTest::TearDown();
    }

    void expect_same_scan(const std::string& text, const std::string& label) {
        lang_fast_paths.line_tokens = true;
        const ScanResult fast = scan_file_text(text);
        lang_fast_paths.line_tokens = false;
        const ScanResult general = scan_file_text(text);
        lang_fast_paths.line_tokens = true;
        SCOPED_TRACE(label);
        ASSERT_EQ(fast.tokens.size(), general.tokens.size());
        for (std::size_t i = 0; i < fast.tokens.size(); ++i) {
            const Tok& f = fast.tokens[i];
            const Tok& g = general.tokens[i];
            SCOPED_TRACE("token " + std::to_string(i) + " " + g.text);
            EXPECT_EQ(f.kind, g.kind);
            EXPECT_EQ(f.text, g.text);
            EXPECT_EQ(f.type, g.type);
            EXPECT_EQ(f.integer, g.integer);
            EXPECT_EQ(f.real_bits, g.real_bits);
            EXPECT_EQ(f.line, g.line);
            EXPECT_EQ(f.column, g.column);
            EXPECT_EQ(f.name_column, g.name_column);
        }
        EXPECT_EQ(fast.error, general.error);
        EXPECT_EQ(fast.place, general.place);
    }
};

// Every keyword, and names of the same first letter and length that differ from it in their
// last letter or run one letter longer, in the places a name takes on a line: first, after
// blanks or a tab, before an operator, at the end of the line and of the text.
TEST_F(FastReaderTest, KeywordsAndNamesLikeThemReadAlike) {
    std::vector<std::string> words;
    for (int length = 1; length <= kMaxKeywordLength; ++length) {
        const WordTable& table = keyword_table[length];
        for (int i = 0; i < table.count; ++i) {
            const std::string word(table.words + i * length, static_cast<std::size_t>(length));
            words.push_back(word);
            std::string near = word;
            near.back() = near.back() == 'z' ? 'y' : 'z';
            words.push_back(near);
            words.push_back(word + "q");
        }
    }
    ASSERT_GT(words.size(), 100u);
    std::string text;
    for (const std::string& w : words) {
        text += w + " = " + w + "+\t" + w + ";\n";
        text += "  " + w + "\t" + w + "\r\n" + w + "\n";
    }
    expect_same_scan(text, "every keyword");
    expect_same_scan(words.back(), "a name ending the text");
    expect_same_scan("value x = " + words.front(), "a keyword ending the text");
}

// Names from one character to beyond the longest a name may be, numbers of every form, every
// operator, comments, strings, character constants and the other tokens, with blanks, tabs,
// empty lines and CR LF ends between them.
TEST_F(FastReaderTest, EveryKindOfTokenReadsAlike) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"long names",
         "a ab " + std::string(15, 'n') + " " + std::string(16, 'n') + " " + std::string(17, 'n') +
             " " + std::string(kMaxNameLength - 1, 'm') + "\n" + std::string(kMaxNameLength, 'm') +
             ";\n"},
        {"a name too long", "x " + std::string(kMaxNameLength + 1, 'l') + " y\n"},
        {"numbers",
         "0 7 12 0.5 .25 1e3 2.5E-2 1L 40000 3000000000 0x1F 017 12345678901234567 1..3 "
         "123456789012345 9.\n"},
        {"bad numbers", "1 2x\n"},
        {"operators",
         "a+b-c*d/e%f<g>h<=i>=j==k!=l&&m||n!o=p<<q>>r<<=s>>=t&u|v^w~x?y:z,(a)[b]{c}.d;\n"},
        {"operators at line ends", "a +\nb ==\n-c\n<<=\n"},
        {"comments", "a /* one\n two */ b // rest\nc/**/d//\ne\n"},
        {"strings and characters", "\"text\" 'c' '\\n' \"a\\\"b\" $x #y \\z @na @\n"},
        {"blanks", "\n\n   \t a\t\tb  \t  c \r\n\r\n\t\n d \n   "},
        {"unterminated string", "a \"abc\n"},
        {"invalid symbol", "a ` b\n"},
    };
    for (const auto& [label, text] : cases) expect_same_scan(text, label);
}

// Programs longer than the read buffer, their lines shifted by one byte after another so that
// names, numbers and operators end and begin at every position around the end of the buffer,
// and a last line without a line feed.
TEST_F(FastReaderTest, TokensAroundTheEndOfTheReadBufferReadAlike) {
    for (const char* tail : {"value last = 1;", "value last = 1;\n", "x"}) {
        std::string text;
        for (int i = 0; text.size() < 3 * kReadBufferSize; ++i) {
            text += std::string(static_cast<std::size_t>(i % 23), ' ') + "value V" +
                    std::to_string(i) + " = V" + std::to_string(i / 2) + " * 0." +
                    std::to_string(i) + "+" + std::to_string(i) + ";\n";
        }
        text += tail;
        expect_same_scan(text, tail);
    }
}

}  // namespace
}  // namespace jov
