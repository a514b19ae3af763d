// The scanner of the Jov modelling language: turns program text into tokens.
//
// It keeps one token of look-ahead (plus the range operator ".." queued right after a number),
// reads from a file, from the active text capture or from a text the caller places in its
// buffer, hands every new line of a file or capture to the preprocessor, and records the line
// and column of each token for error reports. The compiler, the command-program interpreter and
// every other reader of program text use it.
//
// The source state below the Scanner record (source path and file, include stack, comment
// flag, tab size, source marker) is shared by all Scanner records: one scan is active at a
// time. All of it belongs to the one GUI thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/pool.h"

namespace jov {

// ---- Token kinds (what scan_next_token and scan_peek_token return) -----------------------
// Keywords (20-99), built-in names (100-143) and operators (144-189) return their token code
// from lang/words.h.
inline constexpr int kTokenEnd = 0;  // end of text
inline constexpr int kTokenName = 1;
inline constexpr int kTokenNumber = 2;  // number or character constant
inline constexpr int kTokenString = 3;
inline constexpr int kTokenHash = 4;       // "#"
inline constexpr int kTokenDollar = 5;     // "$"
inline constexpr int kTokenAt = 6;         // "@" standing alone
inline constexpr int kTokenBackslash = 7;  // "\"
inline constexpr int kNoToken = -1;        // no look-ahead token held

// Type byte of a number token.
inline constexpr std::uint8_t kNumberChar = 1;   // character constant, signed 8-bit
inline constexpr std::uint8_t kNumberShort = 2;  // integer up to 32,767 (65,535 octal/hex)
inline constexpr std::uint8_t kNumberLong = 3;   // larger integer, or with the suffix L
inline constexpr std::uint8_t kNumberDouble = 4;

// Limits of the token text.
inline constexpr int kMaxNameLength = 256;
inline constexpr int kMaxStringLength = 4095;
inline constexpr std::size_t kTokenTextSize = 4096;  // text and its terminating NUL

// The scanner's buffer: the first half holds the current line, the second is read from the source.
inline constexpr std::size_t kScanBufferSize = 0x8000;
inline constexpr std::size_t kLineBufferSize = 0x4000;
inline constexpr std::size_t kReadBufferSize = 0x4000;
// Bytes allocated after the buffer, never filled, so the token reader may read 16 bytes at once
// from any character of a line.
inline constexpr std::size_t kScanBufferSlack = 16;

inline constexpr int kDefaultTabSize = 3;

// ---- Character classes --------------------------------------------------------------------
inline constexpr int kClassWhite = 0x80;     // bytes 0 and 3 to 32, and 127
inline constexpr int kClassLetter = 0x40;    // A-Z a-z _ and bytes 1 and 2
inline constexpr int kClassDigit = 0x20;     // 0-9
inline constexpr int kClassHex = 0x10;       // A-F a-f (with kClassLetter)
inline constexpr int kClassOperator = 0x08;  // ! % & ( ) * + , - . / : ; < = > ? [ ] ^ { | } ~
inline constexpr int kClassEscape = 0x07;    // escape letter e stands for the control code e + 6

// Class bits of the bytes 0 to 127. While tokens are read, bytes 128 to 255 count as letters.
extern const std::array<std::uint8_t, 128> scanner_char_class;

// Class of any byte as the token reader sees it.
inline int char_class_of(unsigned char c) { return c < 128 ? scanner_char_class[c] : kClassLetter; }

// ---- Token --------------------------------------------------------------------------------
// One scanned token. Names, strings and operators keep their text (NUL-terminated) and its
// length; a number keeps its type byte and value.
struct Token {
    std::int32_t length = 0;
    char text[kTokenTextSize] = {};
    std::uint8_t number_type = 0;  // kNumberChar ... kNumberDouble
    std::int32_t integer = 0;      // types 1 to 3 (type 1 as a signed 8-bit value)
    double real = 0.0;             // type 4

    std::string_view view() const { return {text, static_cast<std::size_t>(length)}; }
};

// ---- Scanner ------------------------------------------------------------------------------
struct Scanner {
    // The three conditions under which characters are read one by one, a byte each, side by side
    // and followed by a byte that stays 0: one 32-bit load tells whether any is set.
    std::uint8_t at_end = 0;      // the text is exhausted or the scan closed; every read yields 0
    std::uint8_t echo = 0;        // append every consumed character to the session log
    std::uint8_t capture_on = 0;  // store consumed characters at capture_pos
    std::uint8_t no_stop = 0;     // always 0
    int no_keywords = 0;          // names are not looked up as keywords or built-in names
    const char* line_pos = nullptr;  // next character of the line, which may lie in the read buffer
    const char* line_end = nullptr;  // end of the line: from line_pos up to here not yet consumed
    const char* read_pos = nullptr;  // next unread byte of the read buffer
    char* buffer = nullptr;          // 32 KB from the pool; its first 16 KB are the line buffer
    char* read_buffer = nullptr;     // the second 16 KB, filled from the source
    int line_number = 0;             // lines read from the current source, the first being 1
    int token_line = 0;              // position where the last token read began looking: the first
    int token_column = 0;            // character after the previous token
    int column = 0;       // columns consumed on the current line (tab stops every tab_size)
    int name_column = 0;  // column at which the last name, keyword or "@" name began
    int if_depth = 0;     // open "#if" blocks of the current source
    Token current;
    Token lookahead;
    int current_kind = kTokenEnd;
    int lookahead_kind = kNoToken;
    char* capture_pos = nullptr;     // advances for every captured character, stored or not
    char* capture_end = nullptr;     // characters are stored only below this
    char ch = 0;                     // current character: consumed from the line, in no token yet
    MemoryPool pool;                 // holds the buffer and the include entries
    int source_exhausted = 0;        // the source has no more bytes
    int lookahead2_kind = kNoToken;  // ".." queued after a number read as look-ahead
};

// ---- Source marker ------------------------------------------------------------------------
// A 20-byte record shared with the program generator of the model documents: byte 0 a line
// feed, byte 1 the value 0xFF, byte 2 the payload length n, then up to 17 payload bytes (a kind
// byte, an 8-byte reference and two 32-bit integers, little-endian). The generator writes bytes
// 0 to n+2 into the captured program text; the scanner copies the payload back into
// source_marker when it reads the line that follows, so an error can be traced to its node.
inline constexpr std::size_t kSourceMarkerSize = 20;
inline constexpr std::size_t kSourceMarkerMaxPayload = 17;
inline constexpr unsigned char kSourceMarkerByte = 0xFF;

struct SourceMarker {
    std::uint8_t bytes[kSourceMarkerSize] = {};

    std::uint8_t kind() const { return bytes[3]; }
    std::uint64_t reference() const;
    std::int32_t first() const;
    std::int32_t second() const;
    // Clears the kind byte and the reference.
    void clear_reference();
};

// A full record with the given payload (n = 17), as the generator writes it.
SourceMarker make_source_marker(std::uint8_t kind, std::uint64_t reference, std::int32_t first,
                                std::int32_t second);

// ---- Shared source state (one set per process) --------------------------------------------
struct IncludeEntry;

// The current source's reading state, shared by every Scanner (the scanner and the
// preprocessor read and write it).
struct ScanSourceState {
    int file = -1;                          // descriptor of the current source file; -1 when none
    std::uint32_t bytes_left = 0;           // unread bytes in the read buffer
    std::int64_t file_offset = 0;           // offset in the file after those bytes
    IncludeEntry* include_stack = nullptr;  // newest inclusion level first
    int open_if_line = 0;  // line of the outermost "#if" still open in the current source
};

// The scanner's process-wide state, owned by lang/scanner.cpp.
struct ScannerGlobals {
    Scanner the_scanner;             // the one program-wide scanner
    std::string source_path;         // path or program name of the current source
    int in_block_comment = 0;        // set while a block comment is skipped
    int tab_size = kDefaultTabSize;  // columns per tab stop; a program document sets its own
    SourceMarker source_marker;      // the marker of the line read last
    int include_depth = 0;           // open inclusion levels
    ScanSourceState scan_source;
};
extern thread_local ScannerGlobals scanner_globals;

// ---- Scanning -----------------------------------------------------------------------------
// Clears the scanner's pool; a Scanner needs nothing else before scan_open.
void scanner_construct(Scanner& scanner);

// Takes the 32 KB buffer from the scanner's pool (engine error 4 when it cannot), resets the
// scanner and the include depth. The source must be chosen: a file opened with
// scan_open_source_file, an active text capture, or a text placed with scan_set_text after
// scan_open.
void scan_open(Scanner& scanner);

// Back to the start of a source: nothing read, no look-ahead, position 0, no "#if" open,
// echo, keyword suppression and capturing off. current_kind is kept.
void scan_reset(Scanner& scanner);

// Ends a scan, also after an error at any point: closes the source file, frees the buffer,
// ends the capture left by an error or by a caller that asked for it, ends the captures held by
// the include stack and releases the scanner's pool.
void scan_close(Scanner& scanner);

// Places a caller's text in the buffer after scan_open: one line, read without directives.
// Engine error 44 "Maximum line length exceeded." when it does not fit the buffer.
void scan_set_text(Scanner& scanner, std::string_view text);

// Opens the file `path` as the current source and makes it source_path; raises the file error
// for it when the file cannot be opened. A path stored on another system is converted.
void scan_open_source_file(const std::string& path);
// Closes the current source file, if one is open.
void scan_close_source_file();
// True while a source file is open.
bool scan_source_file_open();

// Reads the next token into current (or takes the look-ahead) and returns its kind.
int scan_next_token(Scanner& scanner);
// Returns the kind of the token after the current one, reading it into lookahead when none is
// held. Only one token can be peeked.
int scan_peek_token(Scanner& scanner);
// What scan_peek_token would return when the next token is an operator of one character on the
// current line, told without reading it: its position is recorded as a read records it.
// kNoToken, with nothing done, when a look-ahead token is held or the next token may be anything
// else; scan_peek_token then tells.
int scan_peek_operator(Scanner& scanner);

// Value of the current number token: the double, the integer, or the signed character.
double scan_token_number(const Scanner& scanner);
// The current integer or character constant; a double raises engine error 26
// "Expected unsigned integer constant.".
int scan_token_integer(const Scanner& scanner);

}  // namespace jov
