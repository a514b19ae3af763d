#include "lang/scanner.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "lang/fast_paths.h"
#include "lang/scan_source.h"
#include "lang/words.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace jov {

// ---- Character classes --------------------------------------------------------------------

namespace {

constexpr std::array<std::uint8_t, 128> make_char_classes() {
    std::array<std::uint8_t, 128> t{};
    t[0] = kClassWhite;
    t[1] = t[2] = kClassLetter;
    for (int c = 3; c <= 32; ++c) t[c] = kClassWhite;
    t[127] = kClassWhite;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = kClassLetter;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = kClassLetter;
    t['_'] = kClassLetter;
    for (int c = '0'; c <= '9'; ++c) t[c] = kClassDigit;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= kClassHex;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= kClassHex;
    for (const char* p = "!%&()*+,-./:;<=>?[]^{|}~"; *p; ++p) {
        t[static_cast<unsigned char>(*p)] = kClassOperator;
    }
    // Escape letters: the low bits e make the control character e + 6.
    const char escapes[] = "abtnvfr";
    for (int e = 1; e <= 7; ++e) t[static_cast<unsigned char>(escapes[e - 1])] |= e;
    return t;
}

}  // namespace

const std::array<std::uint8_t, 128> scanner_char_class = make_char_classes();

namespace {

// Class bits of every byte as the token reader sees it: char_class_of without its test.
constexpr std::array<std::uint8_t, 256> make_token_classes() {
    const std::array<std::uint8_t, 128> low = make_char_classes();
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = c < 128 ? low[c] : kClassLetter;
    return t;
}

constexpr std::array<std::uint8_t, 256> kTokenClass = make_token_classes();

inline int token_class(char c) { return kTokenClass[static_cast<unsigned char>(c)]; }

// Class bits of the current character.
inline int ch_class(const Scanner& s) { return token_class(s.ch); }

static_assert(offsetof(Scanner, echo) == offsetof(Scanner, at_end) + 1 &&
              offsetof(Scanner, capture_on) == offsetof(Scanner, at_end) + 2 &&
              offsetof(Scanner, no_stop) == offsetof(Scanner, at_end) + 3);

// True when the text is exhausted, or characters are echoed or captured: then every character
// is read one by one. The three flags are read in one load.
inline bool one_by_one(const Scanner& s) {
    std::uint32_t flags;
    std::memcpy(&flags, reinterpret_cast<const unsigned char*>(&s) + offsetof(Scanner, at_end),
                sizeof flags);
    return flags != 0;
}

// Copies the `n` characters at `from` on the scanner's line to `to`, which has room for 16 and
// for n, in moves of 16 bytes, without a library call. The buffer's slack lets a move read up to
// 16 bytes past the line's last character.
inline void copy_run(char* to, const char* from, std::size_t n) {
    constexpr std::size_t kWide = 16;
    if (n <= kWide) [[likely]] {
        std::memcpy(to, from, kWide);
        return;
    }
    for (std::size_t i = 0; i + kWide <= n; i += kWide) std::memcpy(to + i, from + i, kWide);
    std::memcpy(to + n - kWide, from + n - kWide, kWide);  // the rest, overlapping the last move
}

}  // namespace

// ---- Source marker ------------------------------------------------------------------------

namespace {

template <typename T>
T marker_field(const SourceMarker& m, std::size_t offset) {
    T v;
    std::memcpy(&v, m.bytes + offset, sizeof v);
    return v;
}

template <typename T>
void put_field(SourceMarker& m, std::size_t offset, T v) {
    std::memcpy(m.bytes + offset, &v, sizeof v);
}

}  // namespace

std::uint64_t SourceMarker::reference() const { return marker_field<std::uint64_t>(*this, 4); }
std::int32_t SourceMarker::first() const { return marker_field<std::int32_t>(*this, 12); }
std::int32_t SourceMarker::second() const { return marker_field<std::int32_t>(*this, 16); }

void SourceMarker::clear_reference() {
    bytes[3] = 0;
    put_field<std::uint64_t>(*this, 4, 0);
}

SourceMarker make_source_marker(std::uint8_t kind, std::uint64_t reference, std::int32_t first,
                                std::int32_t second) {
    SourceMarker m;
    m.bytes[0] = '\n';
    m.bytes[1] = kSourceMarkerByte;
    m.bytes[2] = static_cast<std::uint8_t>(kSourceMarkerMaxPayload);
    m.bytes[3] = kind;
    put_field(m, 4, reference);
    put_field(m, 12, first);
    put_field(m, 16, second);
    return m;
}

// ---- Shared state -------------------------------------------------------------------------

thread_local ScannerGlobals scanner_globals;
LangFastPaths lang_fast_paths;

// ---- Source files -------------------------------------------------------------------------

int source_file_open(const std::string& path) {
    source_file_close();
    // A pipe or a device would never end or never answer: only regular files are sources.
    int fd = -1;
    if (const int error = open_regular_file(native_path(path), fd); error != 0) return error;
    scanner_globals.scan_source.file = fd;
    return 0;
}

void source_file_close() {
    if (scanner_globals.scan_source.file >= 0) {
        ::close(scanner_globals.scan_source.file);
        scanner_globals.scan_source.file = -1;
    }
}

void source_file_reopen_at(std::int64_t offset) {
    int err = source_file_open(scanner_globals.source_path);
    if (err == 0 && ::lseek(scanner_globals.scan_source.file, offset, SEEK_SET) < 0) err = errno;
    if (err != 0) {
        source_file_close();
        raise_file_error(scanner_globals.source_path, err);
    }
}

void scan_open_source_file(const std::string& path) {
    scanner_globals.source_path = path;
    int err = source_file_open(path);
    if (err != 0) raise_read_error(path, err);
}

void scan_close_source_file() { source_file_close(); }

bool scan_source_file_open() { return scanner_globals.scan_source.file >= 0; }

namespace {

// Reads once into the read buffer; -1 with errno on failure.
ssize_t read_source_file(Scanner& s) {
    ssize_t n;
    do {
        n = ::read(scanner_globals.scan_source.file, s.read_buffer, kReadBufferSize);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Refills the read buffer from the current source. False when it has no more bytes.
bool fill_buffer(Scanner& s) {
    if (s.source_exhausted) return false;
    std::uint32_t got = 0;
    if (scanner_globals.scan_source.file >= 0) {
        ssize_t n = read_source_file(s);
        if (n < 0) {
            // One more try on a fresh descriptor at the same place.
            source_file_reopen_at(scanner_globals.scan_source.file_offset);
            n = read_source_file(s);
            if (n < 0) {
                int err = errno;
                source_file_close();
                raise_file_error(scanner_globals.source_path, err);
            }
        }
        got = static_cast<std::uint32_t>(n);
        scanner_globals.scan_source.file_offset += n;
    } else if (MappedFileBuffer* capture = active_capture()) {
        got = capture->Read(s.read_buffer, kReadBufferSize);
    }
    if (got == 0) {
        s.source_exhausted = 1;
        return false;
    }
    scanner_globals.scan_source.bytes_left = got;
    s.read_pos = s.read_buffer;
    return true;
}

// The next byte of the read buffer, refilling it when empty; false at the end of the source.
bool take_source_byte(Scanner& s, unsigned char& out) {
    if (scanner_globals.scan_source.bytes_left == 0 && !fill_buffer(s)) return false;
    out = static_cast<unsigned char>(*s.read_pos++);
    --scanner_globals.scan_source.bytes_left;
    return true;
}

// A marker line of a capture: the payload goes into source_marker from its byte 3 on. Payload
// bytes beyond what the record holds are skipped.
void read_source_marker(Scanner& s) {
    ++s.read_pos;
    --scanner_globals.scan_source.bytes_left;
    unsigned char n = 0;
    if (!take_source_byte(s, n)) return;
    scanner_globals.source_marker.bytes[0] = '\n';
    scanner_globals.source_marker.bytes[1] = kSourceMarkerByte;
    scanner_globals.source_marker.bytes[2] =
        static_cast<std::uint8_t>(n < kSourceMarkerMaxPayload ? n : kSourceMarkerMaxPayload);
    for (unsigned i = 0; i < n; ++i) {
        unsigned char b = 0;
        if (!take_source_byte(s, b)) return;
        if (i < kSourceMarkerMaxPayload) scanner_globals.source_marker.bytes[3 + i] = b;
    }
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kByteOrderMarkSize = 3;

}  // namespace

void place_error_at_line(Scanner& s, int line) {
    s.token_line = line;
    s.token_column = 1;
}

namespace {

// The first line feed of the `n` bytes at `p`, which lie in the scanner's read buffer, or null.
// Read 16 bytes at a time without a library call; the buffer's slack lets the last move read
// past the bytes.
inline const char* find_line_feed(const char* p, std::size_t n) {
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    for (std::size_t i = 0; i < n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto found =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_feed)));
        if (found != 0) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(found));
            return at < n ? p + at : nullptr;
        }
    }
    return nullptr;
#else
    return static_cast<const char*>(std::memchr(p, '\n', n));
#endif
}

// Makes the unread bytes of the read buffer up to and including the line feed at `lf` the
// current line, read where it lies, from its first column.
inline void take_line_in_place(Scanner& s, const char* lf) {
    const auto take = static_cast<std::size_t>(lf - s.read_pos + 1);
    s.line_pos = s.read_pos;
    s.line_end = s.read_pos + take;
    s.read_pos += take;
    scanner_globals.scan_source.bytes_left -= static_cast<std::uint32_t>(take);
    ++s.line_number;
    s.column = 0;
}

// read_line, leaving a line that lies whole in the read buffer in place there when `in_place`:
// the line is then read at line_pos without a copy.
bool read_next_line(Scanner& s, bool in_place) {
    if (scanner_globals.scan_source.bytes_left == 0 && !fill_buffer(s)) {
        s.at_end = 1;
        return false;
    }
    // Editors may start a UTF-8 file with a byte-order mark; it is no part of the program text.
    if (s.line_number == 0 && scanner_globals.scan_source.bytes_left >= kByteOrderMarkSize &&
        std::memcmp(s.read_pos, kByteOrderMark, kByteOrderMarkSize) == 0) {
        s.read_pos += kByteOrderMarkSize;
        scanner_globals.scan_source.bytes_left -= kByteOrderMarkSize;
    }
    if (source_is_capture() && scanner_globals.scan_source.bytes_left > 0 &&
        static_cast<unsigned char>(*s.read_pos) == kSourceMarkerByte) {
        read_source_marker(s);
    }
    // Copy up to and including the next line feed; the last line of a source may lack it.
    std::size_t length = 0;
    if (in_place && scanner_globals.scan_source.bytes_left > 0) {
        const char* lf = find_line_feed(s.read_pos, scanner_globals.scan_source.bytes_left);
        if (lf) {
            take_line_in_place(s, lf);
            return true;
        }
    }
    for (;;) {
        if (scanner_globals.scan_source.bytes_left == 0 && !fill_buffer(s)) break;
        const void* lf = std::memchr(s.read_pos, '\n', scanner_globals.scan_source.bytes_left);
        std::size_t take = lf ? static_cast<const char*>(lf) - s.read_pos + 1
                              : scanner_globals.scan_source.bytes_left;
        if (length + take > kLineBufferSize) {
            place_error_at_line(s, s.line_number + 1);
            raise_engine_error(kErrLineTooLong);
        }
        std::memcpy(s.buffer + length, s.read_pos, take);
        length += take;
        s.read_pos += take;
        scanner_globals.scan_source.bytes_left -= static_cast<std::uint32_t>(take);
        if (lf) break;
    }
    s.line_pos = s.buffer;
    s.line_end = s.buffer + length;
    ++s.line_number;
    s.column = 0;
    return true;
}

}  // namespace

bool read_line(Scanner& s) { return read_next_line(s, false); }

// ---- Opening and closing ------------------------------------------------------------------

void scanner_construct(Scanner& scanner) { scanner.pool = MemoryPool{}; }

void scan_open(Scanner& s) {
    void* block = pool_alloc(s.pool, kScanBufferSize + kScanBufferSlack);
    if (!block) raise_engine_error(kErrInsufficientMemory);
    s.buffer = static_cast<char*>(block);
    s.read_buffer = s.buffer + kLineBufferSize;
    scan_reset(s);
    scanner_globals.include_depth = 0;
    scanner_globals.scan_source.open_if_line = 0;
}

void scan_reset(Scanner& s) {
    s.source_exhausted = 0;
    s.at_end = 0;
    s.ch = 0;
    s.lookahead_kind = kNoToken;
    s.lookahead2_kind = kNoToken;
    scanner_globals.scan_source.bytes_left = 0;
    s.line_end = nullptr;
    s.read_pos = nullptr;
    s.line_pos = nullptr;
    s.token_line = 0;
    s.line_number = 0;
    s.token_column = 0;
    s.column = 0;
    s.if_depth = 0;
    scanner_globals.scan_source.file_offset = 0;
    s.capture_on = 0;
    s.no_keywords = 0;
    scanner_globals.in_block_comment = 0;
    s.echo = 0;
}

void scan_close(Scanner& s) {
    source_file_close();
    if (s.buffer) {
        pool_free(s.pool, s.buffer);
        s.buffer = nullptr;
        s.read_buffer = nullptr;
    }
    s.line_pos = nullptr;
    s.read_pos = nullptr;
    s.line_end = nullptr;
    scanner_globals.scan_source.bytes_left = 0;
    s.at_end = 1;
    s.current_kind = kTokenEnd;
    s.lookahead_kind = kNoToken;
    s.lookahead2_kind = kNoToken;
    s.echo = 0;
    if (text_sink.text_capture_end_pending) {
        if (text_sink.text_capture_count != 0) text_capture_end();
        text_sink.text_capture_end_pending = 0;
    }
    release_include_stack(s);
    pool_release_all(s.pool);
}

void scan_set_text(Scanner& s, std::string_view text) {
    if (!s.buffer) scan_open(s);
    if (text.size() >= kScanBufferSize) raise_engine_error(kErrLineTooLong);
    std::memcpy(s.buffer, text.data(), text.size());
    s.buffer[text.size()] = '\0';
    s.line_pos = s.buffer;
    s.line_end = s.buffer + text.size();
}

// ---- Characters ---------------------------------------------------------------------------

namespace {

bool source_active() {
    return scanner_globals.scan_source.file >= 0 || active_capture() != nullptr;
}

// The tab stop after column `column`: one every tab_size columns.
inline int next_tab_stop(int column) {
    const int tab = scanner_globals.tab_size > 0 ? scanner_globals.tab_size : 1;
    return (column / tab + 1) * tab;
}

// The column after the character c when it follows column `column`.
inline int column_after(int column, unsigned char c) {
    if (c != '\t') [[likely]]
        return column + 1;
    return next_tab_stop(column);
}

// Makes the next character of the line current; the line must have one.
inline void take_line_char(Scanner& s) {
    unsigned char c = static_cast<unsigned char>(*s.line_pos++);
    s.ch = static_cast<char>(c);
    s.column = column_after(s.column, c);
}

// read_char for every case: echo, capture, the end of a line or of the text.
int read_char_slow(Scanner& s) {
    if (s.at_end) return 0;
    if (s.echo && s.ch != '\0') session_log_write(std::string_view(&s.ch, 1));
    if (s.capture_on && s.ch != '\0' && s.ch != '\t' && s.ch != '\n' && s.ch != '\r') {
        if (s.capture_pos < s.capture_end) *s.capture_pos = s.ch;
        ++s.capture_pos;
    }
    while (s.line_pos == s.line_end) {
        if (source_active()) {
            if (read_next_line(s, true)) {
                // Only a line that begins with "#" can be a directive; the preprocessor reads
                // it in the line buffer.
                if (s.line_pos != s.buffer) {
                    if (*s.line_pos != '#') continue;
                    const auto length = static_cast<std::size_t>(s.line_end - s.line_pos);
                    std::memmove(s.buffer, s.line_pos, length);
                    s.line_pos = s.buffer;
                    s.line_end = s.buffer + length;
                }
                if (s.buffer[0] == '#') preprocess_line(s);
                continue;
            }
            if (scanner_globals.scan_source.include_stack) {
                end_included_source(s);
                continue;
            }
        }
        if (s.if_depth != 0) {
            // The program ended inside an "#if" block: the error belongs to the block's "#if".
            place_error_at_line(s, scanner_globals.scan_source.open_if_line);
            raise_engine_error(kErrEndOfFile);
        }
        s.at_end = 1;
        s.ch = '\0';
        return 0;
    }
    take_line_char(s);
    return 1;
}

// Consumes ch and makes the next character current; 0 at the end of the text. Within a line,
// with nothing echoed or captured, the next character is taken in place.
inline int read_char(Scanner& s) {
    if (s.line_pos != s.line_end && !one_by_one(s)) {
        take_line_char(s);
        return 1;
    }
    return read_char_slow(s);
}

// The character after ch on the current line, or NUL when the line has no more.
char next_char(const Scanner& s) { return s.line_pos != s.line_end ? *s.line_pos : '\0'; }

// True when characters can be taken from the line in bulk: nothing is echoed or captured.
inline bool bulk_ok(const Scanner& s) { return !one_by_one(s); }

// Takes at once the characters after ch on the current line whose class is in `classes` (never
// a blank), at most `limit` of them: they are copied to `out` and the last becomes ch, as
// read_char would have left them one by one. Returns how many were taken.
inline int take_run(Scanner& s, int classes, char* out, int limit) {
    if (!bulk_ok(s)) return 0;
    const char* p = s.line_pos;
    const int left = static_cast<int>(s.line_end - p);
    const int avail = left < limit ? left : limit;
    int n = 0;
    while (n < avail && (char_class_of(static_cast<unsigned char>(p[n])) & classes)) ++n;
    if (n == 0) return 0;
    std::memcpy(out, p, static_cast<std::size_t>(n));
    s.line_pos += n;
    s.column += n;
    s.ch = p[n - 1];
    return n;
}

// Consumes ch, a blank, and the blanks after it, making the next other character current, as
// read_char would one by one. The blanks of the current line are taken in place; at its end,
// read_char goes on to the next line.
inline void skip_blanks(Scanner& s) {
    if (bulk_ok(s)) {
        const char* p = s.line_pos;
        const char* const end = s.line_end;
        int column = s.column;
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p++);
            column = column_after(column, c);
            const int cls = token_class(static_cast<char>(c));
            if (!(cls & kClassWhite) || p == end) {
                s.ch = static_cast<char>(c);
                s.column = column;
                s.line_pos = p;
                if (!(cls & kClassWhite)) return;
            }
        }
    }
    read_char(s);
}

// In a block comment: takes the characters after ch on the current line up to the next "*",
// which becomes ch; without one, up to the line's last character.
inline void take_comment_text(Scanner& s) {
    if (!bulk_ok(s) || s.line_pos == s.line_end) return;
    const auto left = static_cast<std::size_t>(s.line_end - s.line_pos);
    const void* star = std::memchr(s.line_pos, '*', left);
    const int n = star ? static_cast<int>(static_cast<const char*>(star) - s.line_pos) + 1
                       : static_cast<int>(left);
    if (std::memchr(s.line_pos, '\t', static_cast<std::size_t>(n)) != nullptr) {
        for (int i = 0; i < n; ++i) take_line_char(s);
        return;
    }
    s.line_pos += n;
    s.column += n;
    s.ch = s.line_pos[-1];
}

// Where a token (or a comment) began: its line and column, and the source marker in force there.
struct TokenStart {
    SourceMarker marker;
    int line;
    int column;
};

TokenStart token_start(const Scanner& s) {
    return {scanner_globals.source_marker, s.line_number, s.column};
}

// An error in a token is placed where the token began, which may be lines after the position
// recorded for the token (the end of the one before it), and is attributed to the source marker
// in force there.
void place_error_at_token(Scanner& s, const TokenStart& start) {
    scanner_globals.source_marker = start.marker;
    s.token_line = start.line;
    s.token_column = start.column;
}

[[noreturn]] void raise_in_token(Scanner& s, const TokenStart& start, const char* text) {
    place_error_at_token(s, start);
    raise_error_text(text);
}

[[noreturn]] void raise_in_token(Scanner& s, const TokenStart& start, EngineError code) {
    place_error_at_token(s, start);
    raise_engine_error(code);
}

// ---- Tokens -------------------------------------------------------------------------------

constexpr char kInvalidNumber[] = "Invalid numeric constant";
constexpr char kInvalidFloat[] = "Invalid floating point constant";
constexpr char kInvalidCharacter[] = "Invalid character constant";

void set_text(Token& t, std::string_view text) {
    std::memcpy(t.text, text.data(), text.size());
    t.text[text.size()] = '\0';
    t.length = static_cast<std::int32_t>(text.size());
}

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Appends one character of a number; the text area bounds how long a number may be.
void put_number_char(Scanner& s, const TokenStart& start, Token& t, char c) {
    if (t.length >= static_cast<std::int32_t>(kTokenTextSize) - 1) {
        raise_in_token(s, start, kInvalidNumber);
    }
    t.text[t.length++] = c;
    t.text[t.length] = '\0';
}

// Appends ch and the decimal digits after it while ch is a digit; the run on the current line is
// taken at once.
void take_digits(Scanner& s, const TokenStart& start, Token& t) {
    constexpr int kMaxNumberText = static_cast<int>(kTokenTextSize) - 1;
    while (ch_class(s) & kClassDigit) {
        put_number_char(s, start, t, s.ch);
        const int n = take_run(s, kClassDigit, t.text + t.length, kMaxNumberText - t.length);
        t.length += n;
        t.text[t.length] = '\0';
        read_char(s);
    }
}

inline bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a decimal digit; above 9 for any other byte.
inline unsigned digit_value(char c) { return static_cast<unsigned char>(c) - unsigned{'0'}; }

// The powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits of a decimal constant as a whole number and the power of ten that scales it. When
// the digits, leading zeros left out, fit 15 places and the power is within 22 of the units, the
// whole number is exact in a double, so is the power of ten, and one rounded multiplication or
// division gives the same double as the correctly rounded conversion of the text.
struct ShortDecimal {
    static constexpr int kMaxDigits = 15;
    static constexpr int kMaxPower = 22;
    static constexpr int kMaxExponent = 1000;  // larger exponents are only counted as too large

    std::uint64_t mantissa = 0;
    int digits = 0;  // significant digits taken
    int power = 0;   // the value is mantissa times ten to this power

    void take(char c) {
        if (mantissa == 0 && c == '0') return;
        if (++digits <= kMaxDigits) mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
    }
    void take_fraction(char c) {
        take(c);
        --power;
    }
    // Reads the digits of an exponent from p, which must begin with one, up to `end`; returns
    // the first character after them.
    const char* take_exponent(const char* p, const char* end, bool negative) {
        int exponent = 0;
        for (; p < end && is_decimal_digit(*p); ++p) {
            if (exponent <= kMaxExponent) exponent = exponent * 10 + (*p - '0');
        }
        power += negative ? -exponent : exponent;
        return p;
    }
    // The value, or false when the digits or the power are beyond the exact range.
    bool value(double& out) const {
        if (digits > kMaxDigits) return false;
        const auto m = static_cast<double>(mantissa);
        if (mantissa == 0) {
            out = 0.0;
        } else if (power <= 0 && -power <= kMaxPower) {
            out = m / kExactPowersOfTen[-power];
        } else if (power > 0 && power <= kMaxPower) {
            out = m * kExactPowersOfTen[power];
        } else {
            return false;
        }
        return true;
    }
};

// Decimal text of the form digits[.digits][e[+-]digits] within the exact range of ShortDecimal
// converted without the library; false for any other text.
bool convert_short_decimal(const char* p, const char* end, double& out) {
    ShortDecimal d;
    bool any = false;  // a digit before the exponent
    for (; p < end && is_decimal_digit(*p); ++p) {
        d.take(*p);
        any = true;
    }
    if (p < end && *p == '.') {
        for (++p; p < end && is_decimal_digit(*p); ++p) {
            d.take_fraction(*p);
            any = true;
        }
    }
    if (!any) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        if (p == end || !is_decimal_digit(*p)) return false;
        p = d.take_exponent(p, end, negative);
    }
    return p == end && d.value(out);
}

// Converts the collected text in the C locale; false when it is not one whole number.
bool convert_text(const Token& t, double& out) {
    if (convert_short_decimal(t.text, t.text + t.length, out)) return true;
    char* end = nullptr;
    out = strtod_l(t.text, &end, c_locale());
    return end == t.text + t.length && t.length > 0;
}

void finish_integer(Token& t, double value, bool long_type) {
    if (value >= 2147483648.0) {
        t.number_type = kNumberDouble;
        t.real = value;
        return;
    }
    t.number_type = long_type ? kNumberLong : kNumberShort;
    t.integer = static_cast<std::int32_t>(value);
    t.real = value;
}

// A decimal constant that lies on the current line with the character after it, `first` its
// first digit and `p` the character after that: digits with an optional fraction, at most
// ShortDecimal's digits in all, read in one pass and converted as ShortDecimal converts them (an
// exact whole number divided by an exact power of ten). Returns the character after the
// constant, or null for any other number (octal or hexadecimal, an exponent, a suffix or letter
// after it, ".." after it, more digits, one on a line that does not end in a line feed), which
// read_number reads character by character.
[[gnu::always_inline]] inline const char* scan_plain_decimal(Token& t, char first, const char* p,
                                                             const char* end) {
    // The line feed that ends the line stops every run of digits.
    if (end[-1] != '\n') return nullptr;
    std::uint64_t mantissa = digit_value(first);
    const char* q = p;
    for (unsigned d; (d = digit_value(*q)) <= 9; ++q) mantissa = mantissa * 10 + d;
    // A "0" with digits after it is octal; an "x" after it, a letter, is caught below.
    if (first == '0' && q != p) [[unlikely]]
        return nullptr;
    int fraction_digits = -1;  // -1: no fraction
    if (*q == '.') {
        if (q[1] == '.') return nullptr;
        const char* const fraction = ++q;
        for (unsigned d; (d = digit_value(*q)) <= 9; ++q) mantissa = mantissa * 10 + d;
        fraction_digits = static_cast<int>(q - fraction);
    }
    if (token_class(*q) & kClassLetter) return nullptr;  // an exponent, a suffix or a letter
    // The digits, the point left out.
    const auto digits = static_cast<std::size_t>(q - p) + (fraction_digits < 0);
    if (digits > static_cast<std::size_t>(ShortDecimal::kMaxDigits)) return nullptr;
    const auto length = static_cast<std::size_t>(q - p) + 1;
    // At most 15 characters after the first: one move of 16 takes them.
    static_assert(ShortDecimal::kMaxDigits + 1 <= 16);
    t.text[0] = first;
    std::memcpy(t.text + 1, p, 16);
    t.text[length] = '\0';
    t.length = static_cast<std::int32_t>(length);
    // At most 15 digits: the whole number is exact as a signed integer and as a double.
    const auto whole = static_cast<double>(static_cast<std::int64_t>(mantissa));
    if (fraction_digits >= 0) {
        t.number_type = kNumberDouble;
        t.real = whole / kExactPowersOfTen[fraction_digits];
    } else if (mantissa < (std::uint64_t{1} << 31)) {
        // finish_integer on the exact whole number, told apart by its integer.
        t.number_type = mantissa > 32767 ? kNumberLong : kNumberShort;
        t.integer = static_cast<std::int32_t>(mantissa);
        t.real = whole;
    } else {
        t.number_type = kNumberDouble;
        t.real = whole;
    }
    return q;
}

// A number starting at `start`: ch is its first digit, or the first fraction digit when
// `after_dot` (the "." is already consumed). Queues ".." when it follows an integer.
int read_number(Scanner& s, const TokenStart& start, Token& t, bool after_dot,
                bool into_lookahead) {
    auto put = [&](char c) { put_number_char(s, start, t, c); };
    t.length = 0;
    t.text[0] = '\0';
    bool is_float = after_dot;
    if (after_dot) {
        put('.');
    } else {
        char first = s.ch;
        put(first);
        read_char(s);
        double value = 0.0;
        bool based = false;  // octal or hexadecimal
        bool hex = false;
        if (first == '0' && (s.ch == 'x' || s.ch == 'X')) {
            based = hex = true;
            put(s.ch);
            read_char(s);
            int digits = 0;
            while (ch_class(s) & (kClassDigit | kClassHex)) {
                int c = static_cast<unsigned char>(s.ch);
                int d = (ch_class(s) & kClassDigit) ? c - '0' : (c | 0x20) - 'a' + 10;
                value = value * 16 + d;
                put(s.ch);
                read_char(s);
                ++digits;
            }
            if (digits == 0) raise_in_token(s, start, kInvalidNumber);
        } else if (first == '0' && (ch_class(s) & kClassDigit)) {
            based = true;
            while (ch_class(s) & kClassDigit) {
                value = value * 8 + (s.ch - '0');
                put(s.ch);
                read_char(s);
            }
        } else {
            take_digits(s, start, t);
            convert_text(t, value);
        }
        if (s.ch == '.' && next_char(s) == '.') {
            read_char(s);
            read_char(s);
            if (into_lookahead) {
                s.lookahead2_kind = kOpRange;
            } else {
                s.lookahead_kind = kOpRange;
                set_text(s.lookahead, "..");
            }
            finish_integer(t, value, based ? value > 65535.0 : value > 32767.0);
            return kTokenNumber;
        }
        if (s.ch == '.') {
            if (hex) raise_in_token(s, start, kInvalidNumber);
            is_float = true;
            put('.');
            read_char(s);
        } else if ((s.ch == 'e' || s.ch == 'E') && !hex) {
            is_float = true;
        } else {
            bool long_type = based ? value > 65535.0 : value > 32767.0;
            if (s.ch == 'L' || s.ch == 'l') {
                long_type = true;
                read_char(s);
            } else if (ch_class(s) & kClassLetter) {
                raise_in_token(s, start, kInvalidNumber);
            }
            finish_integer(t, value, long_type);
            return kTokenNumber;
        }
    }
    // Fraction digits, then an optional exponent.
    take_digits(s, start, t);
    if (s.ch == 'e' || s.ch == 'E') {
        put(s.ch);
        read_char(s);
        if (s.ch == '+' || s.ch == '-') {
            put(s.ch);
            read_char(s);
        }
        take_digits(s, start, t);
    }
    if (ch_class(s) & kClassLetter) raise_in_token(s, start, kInvalidNumber);
    double value = 0.0;
    if (!is_float || !convert_text(t, value)) raise_in_token(s, start, kInvalidFloat);
    t.number_type = kNumberDouble;
    t.real = value;
    return kTokenNumber;
}

// After a backslash in a character constant or string, with ch the character after it:
// returns the character it stands for and consumes the escape.
char read_escape(Scanner& s) {
    int escape = (ch_class(s) & kClassLetter) ? (ch_class(s) & kClassEscape) : 0;
    if (escape != 0) {
        read_char(s);
        return static_cast<char>(escape + 6);
    }
    if (ch_class(s) & kClassDigit) {
        int value = 0;
        for (int i = 0; i < 3 && (ch_class(s) & kClassDigit); ++i) {
            value = value * 8 + (s.ch - '0');
            read_char(s);
        }
        return static_cast<char>(value);
    }
    char c = s.ch;
    read_char(s);
    return c;
}

int read_character_constant(Scanner& s, const TokenStart& start, Token& t) {
    read_char(s);  // the opening quote
    if (s.at_end) raise_in_token(s, start, kErrEndOfFile);
    if (s.ch == '\'') raise_in_token(s, start, kInvalidCharacter);
    char value;
    if (s.ch == '\\') {
        read_char(s);
        if (s.at_end) raise_in_token(s, start, kErrEndOfFile);
        value = read_escape(s);
    } else {
        value = s.ch;
        read_char(s);
    }
    if (s.at_end) raise_in_token(s, start, kErrEndOfFile);
    if (s.ch != '\'') raise_in_token(s, start, kInvalidCharacter);
    read_char(s);
    t.number_type = kNumberChar;
    t.integer = static_cast<std::int8_t>(value);
    t.real = t.integer;
    set_text(t, std::string_view(&value, 1));
    return kTokenNumber;
}

int read_string(Scanner& s, const TokenStart& start, Token& t) {
    t.length = 0;
    auto put = [&](char c) {
        if (t.length >= kMaxStringLength) raise_in_token(s, start, kErrIdentifierTooLong);
        t.text[t.length++] = c;
    };
    read_char(s);  // the opening quote
    for (;;) {
        if (s.at_end) raise_in_token(s, start, kErrEndOfFile);
        if (s.ch == '"') {
            read_char(s);
            break;
        }
        if (s.ch != '\\') {
            put(s.ch);
            read_char(s);
            continue;
        }
        read_char(s);
        if (s.at_end) raise_in_token(s, start, kErrEndOfFile);
        if (s.ch == 'n') {
            put('\r');
            put('\n');
            read_char(s);
        } else if (s.ch == '\r' && next_char(s) == '\n') {
            read_char(s);  // a line continuation: the line break is dropped
            read_char(s);
        } else if (s.ch == '\n') {
            read_char(s);
        } else {
            put(read_escape(s));
        }
    }
    t.text[t.length] = '\0';
    return kTokenString;
}

// A name, keyword or "@" name; ch is its first letter or the "@".
int read_name(Scanner& s, const TokenStart& start, Token& t) {
    s.name_column = s.column;
    bool at = s.ch == '@';
    if (at) {
        read_char(s);
        if (!(ch_class(s) & kClassLetter)) {
            if (ch_class(s) & kClassWhite) {
                set_text(t, "@");
                return kTokenAt;
            }
            raise_in_token(s, start, "Expected @function name");
        }
    }
    t.length = 0;
    while (ch_class(s) & (kClassLetter | kClassDigit)) {
        if (t.length >= kMaxNameLength) raise_in_token(s, start, kErrIdentifierTooLong);
        t.text[t.length++] = s.ch;
        t.length += take_run(s, kClassLetter | kClassDigit, t.text + t.length,
                             kMaxNameLength - t.length);
        read_char(s);
    }
    t.text[t.length] = '\0';
    if (at) {
        int code = s.no_keywords ? -1 : builtin_code(t.view());
        if (code < 0) raise_in_token(s, start, "Unsupported \"@function\"");
        return code;
    }
    if (!s.no_keywords) {
        int code = keyword_code(t.view());
        if (code >= 0) return code;
    }
    return kTokenName;
}

// A name or keyword that lies on the current line with the character after it, `first` its
// first letter and `p` the character after that: its text stored at once. Returns the character
// after the name, or null when the name runs to the end of the line or is longer than a name may
// be; read_name then reads it character by character.
inline const char* scan_plain_name(Token& t, char first, const char* p, const char* end) {
    const char* q = p;
    if (end[-1] == '\n') {
        // The line feed that ends the line ends the name at the latest.
        while (token_class(*q) & (kClassLetter | kClassDigit)) ++q;
    } else {
        while (q < end && (token_class(*q) & (kClassLetter | kClassDigit))) ++q;
    }
    const auto rest = static_cast<std::size_t>(q - p);  // the characters after the first
    if (q == end || rest >= static_cast<std::size_t>(kMaxNameLength)) return nullptr;
    t.text[0] = first;
    copy_run(t.text + 1, p, rest);
    t.text[rest + 1] = '\0';
    t.length = static_cast<std::int32_t>(rest + 1);
    return q;
}

// An operator of one or two characters, `first` its first and `p` the character after that,
// followed on the current line by a character that does not make it longer: its text stored and
// its code set in `kind`. Returns the character after the operator, or null, with nothing stored,
// for a comment, an operator of three characters, a fraction after ".", or an operator at the end
// of the line, which read_any_token reads.
inline const char* scan_short_operator(Token& t, char first, const char* p, const char* end,
                                       int& kind) {
    if (p == end) return nullptr;
    const int second_class = token_class(p[0]);
    const char* next = nullptr;  // the character that becomes ch
    if (!(second_class & kClassOperator)) {
        if (first == '.' && (second_class & kClassDigit)) return nullptr;
        kind = short_operator_code(first);
        next = p;
    } else {
        const int two = short_operator_code(first, p[0]);
        if (two < 0) {
            if (first == '/' && (p[0] == '*' || p[0] == '/')) return nullptr;
            kind = short_operator_code(first);
            next = p;
        } else {
            if (end - p < 2 || (token_class(p[1]) & kClassOperator)) return nullptr;
            kind = two;
            next = p + 1;
        }
    }
    const auto length = static_cast<std::size_t>(next - p + 1);
    t.text[0] = first;
    t.text[1] = p[0];
    t.text[length] = '\0';
    t.length = static_cast<std::int32_t>(length);
    return next;
}

// Skips a block comment that began at `start`; ch is the "*" after the "/". Captured text leaves
// the comment out.
void skip_block_comment(Scanner& s, const TokenStart& start) {
    scanner_globals.in_block_comment = 1;
    int capturing = s.capture_on;
    if (capturing) --s.capture_pos;
    s.capture_on = 0;
    read_char(s);  // the "*"
    for (;;) {
        if (s.at_end) {
            scanner_globals.in_block_comment = 0;
            raise_in_token(s, start, kErrEndOfFile);
        }
        if (s.ch == '*' && next_char(s) == '/') {
            read_char(s);
            scanner_globals.in_block_comment = 0;
            read_char(s);
            break;
        }
        take_comment_text(s);
        if (s.ch == '*' && next_char(s) == '/') continue;
        read_char(s);
    }
    s.capture_on = capturing;
}

// Skips a line comment; ch is the second "/".
void skip_line_comment(Scanner& s) {
    if (s.capture_on) --s.capture_pos;
    s.line_end = s.line_pos;
    s.ch = '\n';
}

// Reads a token from ch on, its position already recorded: every kind of token, and the blanks
// and comments before it.
[[gnu::noinline]] int read_any_token(Scanner& s, Token& t, bool into_lookahead) {
    for (;;) {
        if (s.at_end) {
            t.length = 0;
            t.text[0] = '\0';
            return kTokenEnd;
        }
        int cls = ch_class(s);
        if (cls & kClassWhite) {
            skip_blanks(s);
            continue;
        }
        const TokenStart start = token_start(s);
        if ((cls & kClassLetter) || s.ch == '@') return read_name(s, start, t);
        if (cls & kClassDigit) return read_number(s, start, t, false, into_lookahead);
        if (cls & kClassOperator) {
            char first = s.ch;
            read_char(s);
            if (first == '.' && (ch_class(s) & kClassDigit)) {
                return read_number(s, start, t, true, into_lookahead);
            }
            char text[3] = {first, s.ch, 0};
            if (ch_class(s) & kClassOperator) {
                int two = operator_code(std::string_view(text, 2));
                if (two >= 0) {
                    read_char(s);
                    if (ch_class(s) & kClassOperator) {
                        text[2] = s.ch;
                        int three = operator_code(std::string_view(text, 3));
                        if (three >= 0) {
                            read_char(s);
                            set_text(t, std::string_view(text, 3));
                            return three;
                        }
                    }
                    set_text(t, std::string_view(text, 2));
                    return two;
                }
                if (first == '/' && s.ch == '*') {
                    skip_block_comment(s, start);
                    continue;
                }
                if (first == '/' && s.ch == '/') {
                    skip_line_comment(s);
                    continue;
                }
            }
            set_text(t, std::string_view(text, 1));
            return operator_code(std::string_view(text, 1));
        }
        switch (s.ch) {
        case '\'':
            return read_character_constant(s, start, t);
        case '"':
            return read_string(s, start, t);
        case '#':
            read_char(s);
            set_text(t, "#");
            return kTokenHash;
        case '$':
            read_char(s);
            set_text(t, "$");
            return kTokenDollar;
        case '\\':
            read_char(s);
            set_text(t, "\\");
            return kTokenBackslash;
        default:
            read_char(s);
            raise_in_token(s, start, "Invalid symbol");
        }
    }
}

// ---- The usual token, read in place --------------------------------------------------------
// The fast path of read_any_token: a name or keyword, a plain decimal constant or an operator of
// one or two characters that lies on its line with the character after it, after the blanks
// before it, also those that end plain lines. The readers work on local copies of the position
// (`c` the current character, `p` the one after it, `end` the end of the line, `column` the
// column of c). Each is made for the token it fills, the current one or the look-ahead
// (kAhead), and stores the kind read there. What they do not take, they store the position at
// and leave to read_any_token. The blank and the operator of one character, the most frequent
// tokens, are read in read_usual_token without a frame; the others in small functions of their
// own.

template <bool kAhead>
inline Token& token_of(Scanner& s) {
    return kAhead ? s.lookahead : s.current;
}

// Stores `kind` as the kind of the token read, and returns it.
template <bool kAhead>
inline int token_read(Scanner& s, int kind) {
    (kAhead ? s.lookahead_kind : s.current_kind) = kind;
    return kind;
}

// read_any_token from the position stored.
template <bool kAhead>
[[gnu::noinline]] int read_token_general(Scanner& s) {
    return token_read<kAhead>(s, read_any_token(s, token_of<kAhead>(s), kAhead));
}

// Stores the position at c and leaves the token to read_any_token.
template <bool kAhead>
[[gnu::noinline]] int leave_token(Scanner& s, char c, const char* p, const char* end,
                                  int column) {
    s.ch = c;
    s.column = column;
    s.line_pos = p;
    s.line_end = end;
    return read_token_general<kAhead>(s);
}

// Stores the position after a token: `next` is the character after it, which becomes ch, and
// `column` the column of the character before `next`.
inline void take_at(Scanner& s, const char* next, int column) {
    s.line_pos = next + 1;
    s.ch = *next;
    s.column = column_after(column, static_cast<unsigned char>(*next));
}

// At the end of a line, with nothing echoed or captured: when the next line lies whole in the
// read buffer and is plain text (not the first line, which may begin with a byte-order mark, nor
// a directive or a source marker), makes it the current line as read_char_slow would, without
// taking its first character. False, with nothing done, otherwise.
inline bool take_plain_line(Scanner& s) {
    const std::uint32_t left = scanner_globals.scan_source.bytes_left;
    if (left == 0 || s.line_number == 0 || !source_active()) return false;
    const char* const line = s.read_pos;
    if (*line == '#' || static_cast<unsigned char>(*line) == kSourceMarkerByte) return false;
    const char* lf = find_line_feed(line, left);
    if (!lf) return false;
    take_line_in_place(s, lf);
    return true;
}

// The name of `length` characters, `first` its first and `rest` the others on the line, that
// may be a keyword: its kind.
template <bool kAhead>
[[gnu::noinline]] int read_keyword(Scanner& s, char first, const char* rest,
                                   std::size_t length) {
    return token_read<kAhead>(s, keyword_slot_code(first, rest, length, kTokenName));
}

// A name or keyword.
template <bool kAhead>
[[gnu::noinline]] int read_name_in_place(Scanner& s, char c, const char* p, const char* end,
                                         int column) {
    const char* const next = scan_plain_name(token_of<kAhead>(s), c, p, end);
    if (!next) return leave_token<kAhead>(s, c, p, end, column);
    const auto length = static_cast<std::size_t>(next - p) + 1;
    s.name_column = column;
    take_at(s, next, column + static_cast<int>(length - 1));
    // Most names begin with no keyword's letter for their length, and are told apart here. A
    // keyword is looked up on the line, not in the token's text just stored.
    if (s.no_keywords || !keyword_may_begin(c, length)) return token_read<kAhead>(s, kTokenName);
    return read_keyword<kAhead>(s, c, p, length);
}

// A plain decimal constant.
template <bool kAhead>
[[gnu::noinline]] int read_decimal_in_place(Scanner& s, char c, const char* p, const char* end,
                                            int column) {
    const char* const next = scan_plain_decimal(token_of<kAhead>(s), c, p, end);
    if (!next) return leave_token<kAhead>(s, c, p, end, column);
    take_at(s, next, column + static_cast<int>(next - p));
    return token_read<kAhead>(s, kTokenNumber);
}

// An operator of two characters, or of one followed by an operator character.
template <bool kAhead>
[[gnu::noinline]] int read_operator_in_place(Scanner& s, char c, const char* p, const char* end,
                                             int column) {
    int kind = kNoToken;
    const char* const next = scan_short_operator(token_of<kAhead>(s), c, p, end, kind);
    if (!next) return leave_token<kAhead>(s, c, p, end, column);
    take_at(s, next, column + static_cast<int>(next - p));
    return token_read<kAhead>(s, kind);
}

template <bool kAhead>
[[gnu::noinline]] int read_blanks_in_place(Scanner& s, char c, const char* p, const char* end,
                                           int column);

// Reads the usual token from c on: one blank before it is taken here, more elsewhere.
template <bool kAhead>
[[gnu::always_inline]] inline int read_usual_token(Scanner& s, char c, const char* p,
                                                   const char* end, int column) {
    int cls = token_class(c);
    if (cls & kClassWhite) {
        if (p == end || (token_class(*p) & kClassWhite))
            return read_blanks_in_place<kAhead>(s, c, p, end, column);
        c = *p++;
        ++column;
        cls = token_class(c);
    }
    if (cls & kClassOperator) {
        // An operator of one character followed by one that is no operator is taken here.
        if (p == end || (token_class(*p) & kClassOperator) || (c == '.' && is_decimal_digit(*p)))
            return read_operator_in_place<kAhead>(s, c, p, end, column);
        take_at(s, p, column);
        Token& t = token_of<kAhead>(s);
        t.text[0] = c;
        t.text[1] = '\0';
        t.length = 1;
        return token_read<kAhead>(s, short_operator_code(c));
    }
    if (cls & kClassLetter) return read_name_in_place<kAhead>(s, c, p, end, column);
    if (cls & kClassDigit) return read_decimal_in_place<kAhead>(s, c, p, end, column);
    return leave_token<kAhead>(s, c, p, end, column);
}

// Blanks that run on, or end the line: the plain lines after it are taken in place.
template <bool kAhead>
int read_blanks_in_place(Scanner& s, char c, const char* p, const char* end, int column) {
    while (token_class(c) & kClassWhite) {
        if (p == end) {
            if (!take_plain_line(s)) return leave_token<kAhead>(s, c, p, end, column);
            p = s.line_pos;
            end = s.line_end;
            column = 0;
        }
        c = *p++;
        column = column_after(column, static_cast<unsigned char>(c));
    }
    return read_usual_token<kAhead>(s, c, p, end, column);
}

// Reads the current or the look-ahead token and stores its kind, recording where it begins
// looking: the first character after the token before it.
template <bool kAhead>
[[gnu::always_inline]] inline int read_token(Scanner& s) {
    s.token_line = s.line_number;
    s.token_column = s.column;
    if (!lang_fast_paths.line_tokens || one_by_one(s)) return read_token_general<kAhead>(s);
    return read_usual_token<kAhead>(s, s.ch, s.line_pos, s.line_end, s.column);
}

// Copies the part of a token that is in use.
void copy_token(Token& to, const Token& from) {
    constexpr std::size_t kWide = 16;  // a short text goes over in one move
    to.length = from.length;
    const auto used = static_cast<std::size_t>(from.length) + 1;
    if (used <= kWide) {
        std::memcpy(to.text, from.text, kWide);
    } else {
        std::memcpy(to.text, from.text, used);
    }
    to.number_type = from.number_type;
    to.integer = from.integer;
    to.real = from.real;
}

// Makes the look-ahead token current, and the ".." queued after it the look-ahead.
[[gnu::noinline]] int take_lookahead(Scanner& s) {
    s.current_kind = s.lookahead_kind;
    copy_token(s.current, s.lookahead);
    s.lookahead_kind = s.lookahead2_kind;
    s.lookahead2_kind = kNoToken;
    if (s.lookahead_kind == kOpRange) set_text(s.lookahead, "..");
    return s.current_kind;
}

}  // namespace

// ---- Reading tokens -----------------------------------------------------------------------

int scan_next_token(Scanner& s) {
    if (s.lookahead_kind != kNoToken) return take_lookahead(s);
    return read_token<false>(s);
}

int scan_peek_token(Scanner& s) {
    if (s.lookahead_kind == kNoToken) return read_token<true>(s);
    return s.lookahead_kind;
}

int scan_peek_operator(Scanner& s) {
    // An operator of one character that read_usual_token takes, when it follows at once
    // or after one space; anything else is left to scan_peek_token.
    if (s.lookahead_kind != kNoToken || one_by_one(s)) return kNoToken;
    const char* p = s.line_pos;
    const char* const end = s.line_end;
    char c = s.ch;
    if (c == ' ') {
        if (p == end) return kNoToken;
        c = *p++;
    }
    if (!(token_class(c) & kClassOperator) || p == end) return kNoToken;
    const char second = *p;
    if ((token_class(second) & kClassOperator) || (c == '.' && is_decimal_digit(second)))
        return kNoToken;
    s.token_line = s.line_number;
    s.token_column = s.column;
    return short_operator_code(c);
}

double scan_token_number(const Scanner& s) {
    switch (s.current.number_type) {
    case kNumberDouble:
        // A literal beyond the largest double is refused as an overflowing computation is.
        if (!std::isfinite(s.current.real)) fp_exception_handler(SIGFPE, kFpOverflow);
        return s.current.real;
    default:
        return s.current.integer;
    }
}

int scan_token_integer(const Scanner& s) {
    if (s.current.number_type == kNumberDouble) raise_engine_error(kErrExpectedUnsignedInteger);
    return s.current.integer;
}

}  // namespace jov
