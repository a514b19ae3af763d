/*
 * Acts on lines that start with "#" while a source is being read: conditional blocks, compile
 * options and the inclusion of other sources. preprocess_line looks at the line in the scanner's
 * buffer and returns true if it stays program text; a directive is emptied by moving line_end back
 * to line_pos, and the result is false. Conditions and options are passed to the installed
 * DirectiveServices. An inclusion saves the scanner's state on scan_source.include_stack and
 * switches the source, and end_included_source takes that state back. release_include_stack frees
 * entries still open without resuming their sources.
 */
#include "lang/preprocessor.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/pool.h"
#include "lang/scan_source.h"
#include "lang/scanner.h"

namespace jov {

// One open inclusion level: what is needed to go on with the including source afterwards.
struct IncludeEntry {
    IncludeEntry* next;
    char* name;                    // the outer source's name; empty for a caller's text
    // Saved whole and later copied back to the same place, so the saved line pointers fit the text
    // again.
    char buffer[kScanBufferSize];  // the scanner's line and read buffers
    std::int64_t file_offset;
    const char* line_end;
    // This, read_pos and file_offset are filled in for a file or a capture. For a caller's text
    // they stay zero or null, and end_included_source does not use them.
    std::uint32_t bytes_left;
    const char* line_pos;
    const char* read_pos;
    int line_number;
    int token_line;
    int column;
    int token_column;
    int if_depth;
    int open_if_line;
    MappedFileBuffer* capture;  // the outer capture; null when the outer source was none
};

namespace {

constexpr int kMaxConditionName = 256;

constexpr char kNotWithinIf[] = "Not within \"#if\"";
constexpr char kInvalidIf[] = "Invalid \"#if\" condition";

// Null until set_directive_services is called, and then compile_active gives false. The object
// belongs to the caller and is not freed here.
DirectiveServices* directive_services = nullptr;

bool compile_active() { return directive_services && directive_services->compile_active(); }

// The length the directive rules measure: the line with its line end. The last line of a
// text may have none; it counts as if it had one, so a final "#endif" still closes its block.
std::size_t directive_length(std::string_view line) {
    // An "#endif" that ends the text without a line end has 6 characters and counts as 7, which is
    // the least the tests for that word accept.
    const bool has_end = !line.empty() && (line.back() == '\n' || line.back() == '\r');
    return line.size() + (has_end ? 0 : 1);
}

bool starts_with(std::string_view line, std::string_view word) {
    return line.size() >= word.size() && line.compare(0, word.size(), word) == 0;
}

// Errors of a directive belong to its line, whatever position the scanner recorded for the
// token it was looking for when it read the line.
[[noreturn]] void raise_at_line(Scanner& s, int line, const std::string& text) {
    place_error_at_line(s, line);
    raise_error_text(text);
}

[[noreturn]] void raise_at_line(Scanner& s, int line, EngineError code) {
    place_error_at_line(s, line);
    raise_engine_error(code);
}

// Calls `f`, placing any error it raises on the directive's line.
template <typename F>
auto on_directive_line(Scanner& s, int line, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (...) {
        place_error_at_line(s, line);
        throw;
    }
}

// One more "#if" block is open in the current source.
void open_if_block(Scanner& s, int line) {
    // Records the line of the outermost open block; blocks nested in it raise the depth and leave
    // the line as it is.
    if (s.if_depth++ == 0) scanner_globals.scan_source.open_if_line = line;
}

// Reads lines of the current source, without acting on them, up to the "#else" or "#endif" that
// matches the block being skipped. The source ending first is an error of the directive on
// `line`, which began the skip.
void skip_block(Scanner& s, int line) {
    // Counts the blocks opened inside the skipped part. For the lines "#if A", "#else", "#endif",
    // "#endif" it goes to 1, passes over the "#else", returns to 0, and the last line ends the
    // skip.
    int nesting = 0;
    for (;;) {
        if (!read_line(s)) raise_at_line(s, line, kErrEndOfFile);
        std::string_view text(s.buffer, static_cast<std::size_t>(s.line_end - s.line_pos));
        // Done after the view is taken, since the view's length comes from line_end. The line is
        // emptied before it is judged, so the scanner gets nothing of it, not even of the line
        // that ends the skip.
        s.line_end = s.line_pos;
        const std::size_t length = directive_length(text);
        if (length < 4) continue;
        if (starts_with(text, "#if")) {
            ++nesting;
        } else if (length >= 6 && starts_with(text, "#else")) {
            // The depth stays as it is, because the block is still open: reading goes on in its
            // second part, and the "#endif" met there lowers it.
            if (nesting == 0) return;
        } else if (length >= 7 && starts_with(text, "#endif")) {
            if (nesting == 0) {
                --s.if_depth;
                return;
            }
            --nesting;
        }
    }
}

// Puts a name in the place of the current token for the lookup and puts the token back after.
class CurrentTokenSwap {
public:
    CurrentTokenSwap(Scanner& s, std::string_view name)
        : s_(s), kind_(s.current_kind), length_(s.current.length) {
        // Copies the terminating zero as well. The members are saved before the name overwrites
        // the token text.
        std::memcpy(text_, s.current.text, static_cast<std::size_t>(length_) + 1);
        number_type_ = s.current.number_type;
        integer_ = s.current.integer;
        real_ = s.current.real;
        // The name's length is not tested here; it must fit the token text with its zero.
        // conditional refuses names longer than kMaxConditionName before it comes here.
        std::memcpy(s.current.text, name.data(), name.size());
        s.current.text[name.size()] = '\0';
        s.current.length = static_cast<std::int32_t>(name.size());
        s.current_kind = kTokenName;
    }
    // Runs on an error too, so a failed lookup leaves the scanner with the token it had.
    ~CurrentTokenSwap() {
        std::memcpy(s_.current.text, text_, static_cast<std::size_t>(length_) + 1);
        s_.current.length = length_;
        s_.current.number_type = number_type_;
        s_.current.integer = integer_;
        s_.current.real = real_;
        s_.current_kind = kind_;
    }
    CurrentTokenSwap(const CurrentTokenSwap&) = delete;
    CurrentTokenSwap& operator=(const CurrentTokenSwap&) = delete;

private:
    Scanner& s_;
    int kind_;
    std::int32_t length_;
    char text_[kTokenTextSize];
    std::uint8_t number_type_;
    std::int32_t integer_;
    double real_;
};

void conditional(Scanner& s, std::string_view line) {
    // Kept because skip_block reads further lines and moves line_number, while errors belong to
    // the line of the "#if".
    const int at = s.line_number;
    // Position 3 is just behind "#if". One space must follow, then an optional "!", then at once
    // the name: in "#if !Fast" the name starts at position 5. What comes after the name is
    // ignored.
    std::size_t i = 3;
    if (i >= line.size() || line[i] != ' ') raise_at_line(s, at, kInvalidIf);
    ++i;
    bool negate = false;
    if (i < line.size() && line[i] == '!') {
        negate = true;
        ++i;
    }
    auto is_class = [](char c, int bits) {
        unsigned char u = static_cast<unsigned char>(c);
        // The class table is consulted for codes below 128 alone; a character above that is
        // neither letter nor digit.
        return u < 128 && (scanner_char_class[u] & bits) != 0;
    };
    if (i >= line.size() || !is_class(line[i], kClassLetter)) raise_at_line(s, at, kInvalidIf);
    std::size_t start = i;
    while (i < line.size() && is_class(line[i], kClassLetter | kClassDigit)) ++i;
    if (i - start > static_cast<std::size_t>(kMaxConditionName)) raise_at_line(s, at, kInvalidIf);
    std::string name(line.substr(start, i - start));
    double value;
    {
        // The inner scope ends before any line is skipped, so the scanner has its own token back
        // by then.
        CurrentTokenSwap swap(s, name);
        value = on_directive_line(s, at, [&] { return directive_services->condition_value(s); });
    }
    // Opened whether or not the condition holds, since the matching "#else" or "#endif" needs an
    // open block. It comes after the lookup, so an error there leaves the depth unchanged.
    open_if_block(s, at);
    bool holds = value != 0.0;  // a not-a-number value counts as not zero
    // Skips when the two agree. A value of 0 without "!" gives false and false, and a value of 2
    // with "!" gives true and true; in the other two cases the lines that follow are read as
    // program text.
    if (holds == negate) skip_block(s, at);
}

void options(Scanner& s, std::string_view line) {
    // A sign holds for the letters after it until the next sign. "#options E-SL+N" turns E on, S
    // and L off and N on. A comma counts as a plus, so "-S,L" turns S off and L on.
    bool on = true;
    for (std::size_t i = 9; i < line.size(); ++i) {
        CompileOption option;
        switch (line[i]) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            continue;
        case '+':
        case ',':
            on = true;
            continue;
        case '-':
            on = false;
            continue;
        case 'H':
        case 'h':
            // Accepted in either case but without effect, so it is not reported as an invalid
            // option.
            continue;
        case 'E':
        case 'e':
            option = CompileOption::ExpressionOptimization;
            break;
        case 'S':
        case 's':
            option = CompileOption::SeriesOptimization;
            break;
        case 'L':
        case 'l':
            option = CompileOption::LotteryOptimization;
            break;
        case 'N':
        case 'n':
            option = CompileOption::Linearity;
            break;
        case 'C':
        case 'c':
            option = CompileOption::Halt;
            break;
        case 'G':
        case 'g':
            option = CompileOption::SimpleValues;
            break;
        case 'X':
        case 'x':
            option = CompileOption::ExcelLookup;
            break;
        case 'I':
        case 'i':
            option = CompileOption::IgnoreCase;
            break;
        default:
            // Options that stand before the bad letter have already been set by then.
            raise_at_line(s, s.line_number, "Invalid option");
        }
        directive_services->set_option(option, on);
    }
}

char* copy_name(MemoryPool& pool, std::string_view name) {
    // One byte more than the name, for the terminating zero. The copy lives in the pool until it
    // is freed there, which happens along with the include entry.
    auto* p = static_cast<char*>(pool_alloc(pool, static_cast<std::uint32_t>(name.size() + 1)));
    if (!p) raise_engine_error(kErrInsufficientMemory);
    std::memcpy(p, name.data(), name.size());
    p[name.size()] = '\0';
    return p;
}

void include(Scanner& s, std::string_view line) {
    // The caller has made sure of at least 10 characters, so there is something after the 9 of
    // "#include ". The line feed goes first and then the carriage return, which removes both kinds
    // of line end; blanks remain part of the name.
    std::string_view name = line.substr(9);
    if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    std::string include_name(name);

    const int at = s.line_number;
    // Save the including source.
    auto* entry = static_cast<IncludeEntry*>(pool_alloc(s.pool, sizeof(IncludeEntry)));
    if (!entry) raise_at_line(s, at, kErrInsufficientMemory);
    // Asked before the source is closed further down, as the answers decide what is saved and how
    // the included name is looked up.
    bool from_file = scanner_globals.scan_source.file >= 0;
    bool from_capture = source_is_capture();
    // Cleared before the entry goes on the stack. If copying the name fails, release_include_stack
    // still finds an entry it can free.
    entry->name = nullptr;
    entry->capture = from_capture ? active_capture() : nullptr;
    entry->next = scanner_globals.scan_source.include_stack;
    scanner_globals.scan_source.include_stack = entry;
    std::memcpy(entry->buffer, s.buffer, kScanBufferSize);
    entry->line_end = s.line_end;
    entry->line_pos = s.line_pos;
    entry->line_number = s.line_number;
    entry->token_line = s.token_line;
    entry->column = s.column;
    entry->token_column = s.token_column;
    entry->if_depth = s.if_depth;
    entry->open_if_line = scanner_globals.scan_source.open_if_line;
    entry->bytes_left = 0;
    entry->read_pos = nullptr;
    entry->file_offset = 0;
    if (from_file || from_capture) {
        entry->bytes_left = scanner_globals.scan_source.bytes_left;
        entry->read_pos = s.read_pos;
        entry->file_offset = scanner_globals.scan_source.file_offset;
        // The including source is closed while the other one is read. The position saved just
        // above lets end_included_source go on from the same place.
        source_file_close();
    }
    ++scanner_globals.include_depth;
    entry->name = on_directive_line(s, at, [&] {
        return copy_name(s.pool, (from_file || from_capture)
                                     ? std::string_view(scanner_globals.source_path)
                                     : std::string_view());
    });
    scanner_globals.source_path = include_name;

    std::string failure;
    for (IncludeEntry* older = entry->next; older; older = older->next) {
        if (older->name && scanner_globals.source_path == older->name) {
            failure = "#include of \"" + include_name + "\" is recursive";
            break;
        }
    }
    if (failure.empty()) {
        // A program that comes from a capture includes other workspace programs; any other source
        // includes files.
        if (from_capture) {
            const bool found = on_directive_line(s, at, [&] {
                return host().capture_workspace_program(scanner_globals.source_path);
            });
            if (!found) {
                failure = "Included program \"" + include_name + "\" not found";
            }
        } else if (source_file_open(scanner_globals.source_path) != 0) {
            failure = "Include file \"" + include_name + "\" not found";
        }
    }
    if (failure.empty()) {
        // The scanner starts afresh on the new source. The open block line is cleared with it,
        // since blocks of the including source are kept in the entry.
        scan_reset(s);
        scanner_globals.scan_source.open_if_line = 0;
        return;
    }
    // Back to the including source's name and capture; the entry stays until scan_close.
    scanner_globals.source_path = entry->name;
    source_file_close();
    if (entry->capture) {
        text_sink.text_capture_buffer = entry->capture;
        // The capture is active again and no longer belongs to the entry, so release_include_stack
        // will not end it a second time.
        entry->capture = nullptr;
    }
    --scanner_globals.include_depth;
    raise_at_line(s, at, failure);
}

}  // namespace

// Returns the services installed before, so a caller can put them back when it is done.
DirectiveServices* set_directive_services(DirectiveServices* services) {
    return std::exchange(directive_services, services);
}

bool preprocess_line(Scanner& s) {
    std::string_view line(s.buffer, static_cast<std::size_t>(s.line_end - s.line_pos));
    const std::size_t length = directive_length(line);
    // The length is tested first, so an empty line never gets as far as line[0]. Inside a block
    // comment, or when "#" is not the first character, the line is ordinary text.
    if (scanner_globals.in_block_comment || length < 4 || line[0] != '#') return true;
    bool active = compile_active();
    if (starts_with(line, "#if")) {
        // Outside an active compilation the "#if" line is kept as text, whereas "#endif", "#else"
        // and "#options" lines are dropped without effect.
        if (!active) return true;
        s.line_end = s.line_pos;
        conditional(s, line);
        return false;
    }
    if (length >= 7 && starts_with(line, "#endif")) {
        s.line_end = s.line_pos;
        if (active) {
            if (s.if_depth == 0) raise_at_line(s, s.line_number, kNotWithinIf);
            --s.if_depth;
        }
        return false;
    }
    if (length >= 6 && starts_with(line, "#else")) {
        s.line_end = s.line_pos;
        if (active) {
            if (s.if_depth == 0) raise_at_line(s, s.line_number, kNotWithinIf);
            // Reading reaches an "#else" here when the part before it was in use, so the rest of
            // the block is skipped. When the first part was skipped, skip_block has already
            // consumed the "#else".
            skip_block(s, s.line_number);
        }
        return false;
    }
    // Unlike conditions and options, an inclusion is carried out whether or not a compilation is
    // active.
    if (line.size() >= 10 && starts_with(line, "#include ")) {
        s.line_end = s.line_pos;
        include(s, line);
        return false;
    }
    if (line.size() >= 10 && starts_with(line, "#options ")) {
        s.line_end = s.line_pos;
        if (active) options(s, line);
        return false;
    }
    return true;
}

void end_included_source(Scanner& s) {
    IncludeEntry* entry = scanner_globals.scan_source.include_stack;
    // Needs an entry on the stack. Buffer, positions and block depth go back together, so the
    // scanner stands just behind the "#include" line, which had been emptied before it was saved.
    std::memcpy(s.buffer, entry->buffer, kScanBufferSize);
    s.line_end = entry->line_end;
    s.line_pos = entry->line_pos;
    s.line_number = entry->line_number;
    s.token_line = entry->token_line;
    s.column = entry->column;
    s.token_column = entry->token_column;
    s.if_depth = entry->if_depth;
    scanner_globals.scan_source.open_if_line = entry->open_if_line;

    // End the included source.
    if (entry->capture) {
        if (text_sink.text_capture_count != 0) text_capture_end();
    } else {
        source_file_close();
    }
    // The end of the included text set the scanner's end marks, and they are cleared so that
    // reading goes on in the outer source.
    s.source_exhausted = 0;
    s.at_end = 0;
    --scanner_globals.include_depth;

    scanner_globals.scan_source.include_stack = entry->next;
    // An empty name stands for a caller's text, which has no file or capture to return to; the
    // restored buffer is enough for it.
    if (entry->name && entry->name[0] != '\0') {
        scanner_globals.source_path = entry->name;
        scanner_globals.scan_source.bytes_left = entry->bytes_left;
        s.read_pos = entry->read_pos;
        scanner_globals.scan_source.file_offset = entry->file_offset;
        if (entry->capture) {
            text_sink.text_capture_buffer = entry->capture;
        } else {
            source_file_reopen_at(entry->file_offset);
        }
    } else {
        source_file_close();
    }
    // Freed last, since the name and the saved positions are read from the entry up to this point.
    if (entry->name) pool_free(s.pool, entry->name);
    pool_free(s.pool, entry);
}

void release_include_stack(Scanner& s) {
    while (IncludeEntry* entry = scanner_globals.scan_source.include_stack) {
        scanner_globals.scan_source.include_stack = entry->next;
        // Each outer capture is made the active one and then ended, because nothing will return to
        // it. The count is tested so that no more captures are ended than are open.
        if (entry->capture && text_sink.text_capture_count != 0) {
            text_sink.text_capture_buffer = entry->capture;
            text_capture_end();
        }
        if (entry->name) pool_free(s.pool, entry->name);
        pool_free(s.pool, entry);
    }
}

}  // namespace jov
