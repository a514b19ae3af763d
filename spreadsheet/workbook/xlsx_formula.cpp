// The .xlsx formula compiler. The formula text is cut into tokens once (string constants and
// quoted sheet names are read as a whole, so nothing inside them is ever taken for an operator
// or a reference) and converted by operator precedence; argument lists and parenthesised groups
// are compiled by recursion over their token range.
#include "spreadsheet/workbook/xlsx_formula.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/bytes.h"
#include "core/errors.h"

namespace jov {

namespace {

// Bounds the recursion of Compiler::compile. The whole formula runs at depth 0, each argument list
// or parenthesised group adds one, and depth 201 raises an error rather than using up the stack.
constexpr int kMaxNesting = 200;
// The length of a string constant is written as a single byte in the token stream, so 255 is the
// most it can express. Longer constants are reported as not implemented.
constexpr std::size_t kMaxStringConstant = 255;
// Leaves 64 bytes of the record buffer free beside the formula. Tokens are held to this limit as
// they are written, and tokens plus array data together are held to it in write_array_data.
constexpr std::size_t kMaxFormulaTokens = kRecordBufferSize - 64;
// These two bits share one 16-bit flag word after a column: "A1" gives 0xC0, "A$1" gives 0x40,
// "$A1" gives 0x80 and "$A$1" gives 0.
constexpr std::uint16_t kFlagRowRelative = 0x80;
constexpr std::uint16_t kFlagColRelative = 0x40;

// The lexer never emits End. It marks the edge of a token range when the compiler looks ahead, and
// it is the starting value of the previous kind. Hash is accepted within an array constant, where
// it starts an error literal, and is not implemented elsewhere.
enum class Kind {
    End, Name, Number, String, LParen, RParen, LBrace, RBrace, Comma, Semicolon, Plus, Minus,
    Star, Slash, Caret, Percent, Amp, Lt, Gt, Eq, Le, Ge, Ne, Hash
};

// One token, covering the half-open range [begin, end) of the formula text. The constructor fills
// everything but the text, which the lexer sets afterwards for strings and names.
struct Lex {
    Lex(Kind k, std::size_t b, std::size_t e, bool i = false, double n = 0)
        : kind(k), begin(b), end(e), integer(i), number(n) {}
    Kind kind;
    std::size_t begin;
    std::size_t end;
    // True for a plain run of digits. "5" is an integer but "5.0" and "5E0" are not, and this
    // decides between the short integer token and the eight-byte number token.
    bool integer = false;
    double number = 0;
    std::string text;  // a string constant's characters; a name's text
};

// '$', ':' and '!' count as name characters so that a reference such as Sheet1!$A$1:B2 arrives as
// one token, to be split later. Bytes from 0x80 up are accepted so that multi-byte UTF-8 letters
// stay in the name. Apostrophes and brackets are left out because the lexer reads those spans as a
// whole.
bool is_name_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '$' || c == ':' || c == '!' || c == '\\' || c == '?' || c >= 0x80;
}

// Raises an error and never returns, unlike Compiler::not_implemented, which warns and lets the
// caller carry on with a result code.
[[noreturn]] void unrecognized() {
    raise_error_text("Unrecognized function, operator, operand type, or reference in xlsx/m conversion.");
}

// Cuts the text into tokens.
std::vector<Lex> lex_formula(WorkbookModel& m, std::string_view s) {
    std::vector<Lex> out;
    out.reserve(std::min<std::size_t>(s.size() / 2 + 2, 64));  // about a token per two characters
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++i;
            continue;
        }
        std::size_t b = i;
        // Emits a one-character token and moves past it. The two-character operators don't use it,
        // since they must advance by two.
        auto single = [&](Kind k) {
            out.emplace_back(k, b, b + 1);
            ++i;
        };
        if (c == '"') {
            std::string text;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == '"') {
                    // A doubled quote stands for one quote character, so the source "a""b" yields
                    // the text a"b. This must be tested before the closing quote, or the constant
                    // would end at the first half of the pair.
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                text += s[i++];
            }
            if (!closed) raise_invalid_workbook(m);
            Lex l{Kind::String, b, i};
            l.text = std::move(text);
            out.push_back(std::move(l));
            continue;
        }
        bool digit_led = c >= '0' && c <= '9';
        // A leading point starts a number only if a digit follows, so ".5" is a number while a
        // lone "." goes on to the name branch.
        bool number = digit_led || (c == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9');
        if (number) {
            // Digits are scanned with a separate index so that i still points at the start if this
            // turns out not to be a number. A digit run followed by ':' or '!' falls through to
            // the name branch, which is also how the "0!" of #DIV/0! becomes a single name token.
            std::size_t j = i;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
            // A row range such as 1:3 is read as a name (a reference the compiler will judge).
            if (!(digit_led && j < s.size() && (s[j] == ':' || s[j] == '!'))) {
                bool integer = true;
                if (j < s.size() && s[j] == '.') {
                    integer = false;
                    ++j;
                    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
                }
                if (j < s.size() && (s[j] == 'E' || s[j] == 'e')) {
                    // The exponent is taken only if a digit follows the E and its optional sign.
                    // "1E+5" is read whole, while "3E" stops after the 3 and leaves the E to start
                    // a name.
                    std::size_t k = j + 1;
                    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
                    if (k < s.size() && s[k] >= '0' && s[k] <= '9') {
                        integer = false;
                        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
                        j = k;
                    }
                }
                double v = 0;
                auto r = std::from_chars(s.data() + i, s.data() + j, v);
                if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) unrecognized();
                Lex l{Kind::Number, b, j, integer, v};
                out.push_back(std::move(l));
                i = j;
                continue;
            }
        }
        // One name token may join several spans: plain characters, a quoted sheet name and a
        // bracketed book number. '[1]My Sheet'!$A$1 therefore comes out as one token, spaces
        // included.
        if (is_name_char(c) || c == '\'' || c == '[') {
            std::string text;
            while (i < s.size()) {
                unsigned char d = static_cast<unsigned char>(s[i]);
                if (d == '\'') {
                    // A quoted sheet name, '' standing for one apostrophe.
                    text += '\'';
                    ++i;
                    bool closed = false;
                    while (i < s.size()) {
                        if (s[i] == '\'') {
                            if (i + 1 < s.size() && s[i + 1] == '\'') {
                                // The doubled apostrophe and the outer quotes are kept in the
                                // token text, because split_reference needs them to find where the
                                // sheet name ends. It does the unquoting.
                                text += "''";
                                i += 2;
                                continue;
                            }
                            ++i;
                            closed = true;
                            break;
                        }
                        text += s[i++];
                    }
                    if (!closed) raise_invalid_workbook(m);
                    text += '\'';
                } else if (d == '[') {
                    // Everything through the first ']' is copied unexamined, so spaces or operator
                    // characters within the brackets do not end the token.
                    std::size_t close = s.find(']', i);
                    if (close == std::string_view::npos) raise_invalid_workbook(m);
                    text.append(s.substr(i, close - i + 1));
                    i = close + 1;
                } else if (is_name_char(d)) {
                    text += static_cast<char>(d);
                    ++i;
                } else {
                    break;
                }
            }
            Lex l{Kind::Name, b, i};
            l.text = std::move(text);
            out.push_back(std::move(l));
            continue;
        }
        switch (c) {
        case '(': single(Kind::LParen); break;
        case ')': single(Kind::RParen); break;
        case '{': single(Kind::LBrace); break;
        case '}': single(Kind::RBrace); break;
        case ',': single(Kind::Comma); break;
        case ';': single(Kind::Semicolon); break;
        case '+': single(Kind::Plus); break;
        case '-': single(Kind::Minus); break;
        case '*': single(Kind::Star); break;
        case '/': single(Kind::Slash); break;
        case '^': single(Kind::Caret); break;
        case '%': single(Kind::Percent); break;
        case '&': single(Kind::Amp); break;
        case '=': single(Kind::Eq); break;
        case '#': single(Kind::Hash); break;
        case '<':
            // The two-character operators must be tried first. Otherwise "<=" would become Lt
            // followed by Eq, two binary operators in a row.
            if (i + 1 < s.size() && s[i + 1] == '=') {
                out.emplace_back(Kind::Le, b, b + 2);
                i += 2;
            } else if (i + 1 < s.size() && s[i + 1] == '>') {
                out.emplace_back(Kind::Ne, b, b + 2);
                i += 2;
            } else {
                single(Kind::Lt);
            }
            break;
        case '>':
            if (i + 1 < s.size() && s[i + 1] == '=') {
                out.emplace_back(Kind::Ge, b, b + 2);
                i += 2;
            } else {
                single(Kind::Gt);
            }
            break;
        default:
            unrecognized();
        }
    }
    return out;
}

// Binding level of a binary operator (higher binds tighter), 0 for anything else.
int level(Kind k) {
    switch (k) {
    case Kind::Caret: return 4;
    case Kind::Star: case Kind::Slash: return 3;
    case Kind::Plus: case Kind::Minus: return 2;
    case Kind::Lt: case Kind::Gt: case Kind::Eq: case Kind::Le: case Kind::Ge: case Kind::Ne: return 1;
    default: return 0;
    }
}

// Maps an operator to its token code. The compiler calls it for entries of its operator stack,
// which holds arithmetic and comparison kinds alone, so the 0 at the end is not a code to write.
std::uint8_t binary_code(Kind k) {
    switch (k) {
    case Kind::Plus: return kPtgAdd;
    case Kind::Minus: return kPtgSub;
    case Kind::Star: return kPtgMul;
    case Kind::Slash: return kPtgDiv;
    case Kind::Caret: return kPtgPower;
    case Kind::Lt: return kPtgLt;
    case Kind::Le: return kPtgLe;
    case Kind::Eq: return kPtgEq;
    case Kind::Ge: return kPtgGe;
    case Kind::Gt: return kPtgGt;
    case Kind::Ne: return kPtgNe;
    default: return 0;
    }
}

// Tells whether a stacked operator must be written before the next token is read. The end of a
// range, a comma or ")" flushes everything. Otherwise equal levels pop too, which makes operators
// left-associative: 2^3^2 is (2^3)^2. In 1+2*3 the plus has level 2 against 3, so it waits and the
// output is 1 2 3 * +.
bool pops_before(Kind stacked, Kind next) {
    if (next == Kind::End || next == Kind::Comma || next == Kind::RParen) return true;
    int n = level(next);
    // A next token that is no binary operator has level 0 and pops nothing. This matters for '%':
    // in 2*5% the multiplication must wait until the percent has been applied to 5.
    return n > 0 && level(stacked) >= n;
}

// The number is what goes into the function token. A fixed argument count selects the kPtgFunc
// form, which carries no count, while -1 selects the form that stores one.
struct FunctionInfo {
    const char* name;
    std::uint16_t number;
    int fixed_args;  // -1: variable
};
// A function absent from this table makes the formula not implemented. Compiler::compile also
// tests the numbers 1, 100, 101 and 102 directly, to give IF, CHOOSE, HLOOKUP and VLOOKUP their
// special encodings, so those entries must stay in step with it.
constexpr FunctionInfo kFunctions[] = {
    {"ROW", 8, -1},      {"COLUMN", 9, -1},    {"LOG", 109, -1},      {"TRUNC", 197, -1},
    {"NPV", 11, -1},     {"IRR", 62, -1},      {"PMT", 59, -1},       {"PV", 56, -1},
    {"FV", 57, -1},      {"VLOOKUP", 102, -1}, {"HLOOKUP", 101, -1},  {"IF", 1, -1},
    {"INDEX", 29, -1},   {"MATCH", 64, -1},    {"DDB", 144, -1},      {"RATE", 60, -1},
    {"NPER", 58, -1},    {"CHOOSE", 100, -1},  {"SUM", 4, -1},        {"AVERAGE", 5, -1},
    {"COUNT", 0, -1},    {"MIN", 6, -1},       {"MAX", 7, -1},        {"VAR", 46, -1},
    {"STDEVP", 193, -1}, {"AND", 36, -1},      {"OR", 37, -1},        {"MEDIAN", 227, -1},
    {"SUMPRODUCT", 228, -1}, {"PRODUCT", 183, -1},
    {"PI", 19, 0},       {"TRUE", 34, 0},      {"FALSE", 35, 0},      {"NA", 10, 0},
    {"ABS", 24, 1},      {"SQRT", 20, 1},      {"LOG10", 23, 1},      {"LN", 22, 1},
    {"EXP", 21, 1},      {"COLUMNS", 77, 1},   {"ROWS", 76, 1},       {"TRANSPOSE", 83, 1},
    {"N", 131, 1},       {"T", 130, 1},        {"NOT", 38, 1},        {"INT", 25, 1},
    {"MOD", 39, 2},      {"ROUND", 27, 2},     {"LARGE", 325, 2},     {"SMALL", 326, 2},
    {"ROUNDUP", 212, 2}, {"ROUNDDOWN", 213, 2},
    {"SLN", 142, 3},     {"SYD", 143, 4},
};

// The comparison is exact and case-sensitive, so "sum" is not found. A null result means an
// unknown function.
const FunctionInfo* find_function(std::string_view name) {
    for (const FunctionInfo& f : kFunctions)
        if (name == f.name) return &f;
    return nullptr;
}

// A reference text split into its parts.
struct RefParts {
    int book = 0;           // external book number, 0 for none
    bool has_sheet = false;
    std::string sheet;      // as read, unquoted
    std::string ref;        // after "!"
};

// Splits [n]Sheet!ref, 'Sheet name'!ref and '[n]Sheet name'!ref; false for a malformed book
// number or a sheet part without a reference.
bool split_reference(const std::string& text, RefParts& out, bool& bad_book) {
    bad_book = false;
    std::size_t i = 0;
    // Reads an optional [n] at the given position and moves past it. No bracket is a success that
    // leaves the book at 0, while "[]" or a non-digit inside fails. "[0]" also yields 0, so it is
    // then treated like a reference without a book.
    auto read_book = [&](std::size_t& at) -> bool {
        if (at >= text.size() || text[at] != '[') return true;
        std::size_t close = text.find(']', at);
        if (close == std::string::npos || close == at + 1) return false;
        int n = 0;
        for (std::size_t k = at + 1; k < close; ++k) {
            // The test on n comes before the multiplication, so n stays at or below about a
            // million and cannot overflow an int however many digits there are.
            if (text[k] < '0' || text[k] > '9' || n > 100000) return false;
            n = n * 10 + (text[k] - '0');
        }
        out.book = n;
        at = close + 1;
        return true;
    };
    if (!read_book(i)) {
        bad_book = true;
        return false;
    }
    std::size_t bang = std::string::npos;
    if (i < text.size() && text[i] == '\'') {
        std::size_t k = i + 1;
        std::string sheet;
        // Within quotes the book number comes after the apostrophe, as in '[2]My Sheet'!A1, so it
        // is looked for again here. A copy of the position is used, and k moves on only if the
        // read succeeds.
        std::size_t inner = k;
        if (!read_book(inner)) {
            bad_book = true;
            return false;
        }
        k = inner;
        while (k < text.size()) {
            if (text[k] == '\'') {
                if (k + 1 < text.size() && text[k + 1] == '\'') {
                    sheet += '\'';
                    k += 2;
                    continue;
                }
                break;
            }
            sheet += text[k++];
        }
        // The scan stops on the closing apostrophe, or at the end of the text if there is none.
        // The next character must be '!', and the reference begins two places after the
        // apostrophe.
        if (k + 1 >= text.size() || text[k + 1] != '!') return false;
        out.has_sheet = true;
        out.sheet = sheet;
        out.ref = text.substr(k + 2);
        return true;
    }
    // The sheet name ends at the first '!'. Any further '!' stays in the reference part, where
    // compile_reference refuses it.
    bang = text.find('!', i);
    if (bang != std::string::npos) {
        out.has_sheet = true;
        out.sheet = text.substr(i, bang - i);
        out.ref = text.substr(bang + 1);
        return true;
    }
    out.ref = text.substr(i);
    return true;
}

// "$A$1": absolute markers and the cell.
bool parse_corner(std::string_view text, std::int32_t& row, std::int32_t& col, bool& row_rel,
                  bool& col_rel) {
    col_rel = true;
    row_rel = true;
    if (!text.empty() && text[0] == '$') {
        col_rel = false;
        text.remove_prefix(1);
    }
    std::size_t letters = 0;
    while (letters < text.size() && text[letters] >= 'A' && text[letters] <= 'Z') ++letters;
    // The cell is rebuilt without its markers, so "$B$3" is parsed as "B3" with both flags
    // cleared. The result is zero-based: row 2, column 1. Only capital letters count as a column
    // here, so "b3" is refused.
    std::string cell(text.substr(0, letters));
    std::string_view rest = text.substr(letters);
    if (!rest.empty() && rest[0] == '$') {
        row_rel = false;
        rest.remove_prefix(1);
    }
    cell.append(rest);
    if (cell.find('$') != std::string::npos) return false;
    return parse_a1_cell_ref(cell, true, row, col);
}

// Turns the token list into postfix formula bytes. run compiles the full range, and compile calls
// itself for arguments and groups, writing operands at once and holding binary operators on a
// local stack until precedence releases them. Array constants leave a placeholder in the tokens
// and their data goes to the extra buffer afterwards. Unsupported constructs return
// kFormulaNotImplemented through all levels, while broken structure or excessive size raises an
// error.
class Compiler {
public:
    Compiler(WorkbookModel& m, const FormulaSite& site, std::vector<Lex> lex, CompiledFormula& out)
        : m_(m), site_(site), lex_(std::move(lex)), out_(out.tokens), extra_(out.extra) {}

    // Array data is written after the token pass, since compile collects the ranges of the
    // constants on its way. Commas are refused at this level, so a successful result is 1, or 0
    // for an empty formula.
    int run() {
        int r = compile(0, lex_.size(), false, -1, 0, 0);
        if (r == kFormulaNotImplemented) return r;
        if (!write_array_data()) return not_implemented();
        return r;
    }

private:
    // Warns once per formula, however often it is reached, and returns the code that callers pass
    // straight up. The warning names the defined name when a name's formula is being compiled and
    // the cell otherwise.
    int not_implemented() {
        if (!warned_) {
            warned_ = true;
            if (site_.names)
                warn_name_not_implemented(m_, site_.name_text);
            else
                warn_not_implemented(m_, site_.sheet_base, site_.row, site_.column);
        }
        return kFormulaNotImplemented;
    }

    // All token bytes go through here except the CHOOSE table, which is inserted in place and
    // repeats the size check itself.
    void put(std::uint8_t b) {
        out_.push_back(b);
        if (out_.size() > kMaxFormulaTokens) raise_invalid_workbook(m_);
    }
    // Multi-byte values are written low byte first, whatever the byte order of the machine.
    void put16(std::uint16_t v) {
        put(static_cast<std::uint8_t>(v));
        put(static_cast<std::uint8_t>(v >> 8));
    }
    void put32(std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v));
        put16(static_cast<std::uint16_t>(v >> 16));
    }

    // The index of the token that closes the one at `open` (a "(" or "{") before `end`.
    std::size_t closing(std::size_t open, std::size_t end, Kind o, Kind c) {
        // Only the given pair of kinds is counted, so for "(A1+(B1))" the inner pair raises the
        // depth to 2 and back and the last token is returned. Brackets inside string constants are
        // part of a String token and are not seen. Running out of tokens means unbalanced input,
        // which raises an error.
        int depth = 0;
        for (std::size_t i = open; i < end; ++i) {
            if (lex_[i].kind == o) ++depth;
            if (lex_[i].kind == c && --depth == 0) return i;
        }
        raise_invalid_workbook(m_);
    }

    // Position (1-based) of a defined name, or 0.
    std::int32_t find_name_index(const std::string& text) {
        // While a name's own formula is being compiled, the list supplied with the site is
        // searched. Otherwise it is the workbook's list. The match is exact and the first of
        // several equal names wins. Positions start at 1 so that 0 can mean absent.
        if (site_.names) {
            for (std::size_t i = 0; i < site_.names->size(); ++i)
                if ((*site_.names)[i] == text) return static_cast<std::int32_t>(i) + 1;
            return 0;
        }
        for (std::size_t i = 0; i < m_.definition_names_read.size(); ++i)
            if (m_.definition_names_read[i] == text) return static_cast<std::int32_t>(i) + 1;
        return 0;
    }

    // The identifier form of the current sheet's name as the readers prefix local names.
    std::string current_sheet_prefix() {
        SheetRecord* s = m_.current_sheet;
        if (!s) return {};
        // The sheet's place in the linked list serves as the index into sheet_names_ident, so both
        // must be in the same order.
        std::int32_t i = 0;
        for (SheetRecord* t = m_.sheets_head; t && t != s; t = t->next) ++i;
        if (static_cast<std::size_t>(i) >= m_.sheet_names_ident.size()) return {};
        return m_.sheet_names_ident[static_cast<std::size_t>(i)];
    }

    // Writes one cell reference: code, row, column and flag word, then the sheet index if it isn't
    // negative. That makes 11 bytes, or 13 with a sheet.
    void write_ref(std::uint8_t code, std::int32_t row, std::int32_t col, bool row_rel,
                   bool col_rel, int sheet_index) {
        // In a shared formula, the relative parts of a reference without a sheet are stored as
        // offsets from the formula's own cell. With the site at row 4, column 2, the reference B$3
        // keeps row 2 and stores column 1 - 2 = -1, which put32 writes in two's complement. A
        // fully absolute reference needs no offset and keeps its ordinary code.
        bool relative_2d = sheet_index < 0 && site_.shared && (row_rel || col_rel);
        if (relative_2d) {
            code = kPtgRefN;
            if (row_rel) row -= site_.row;
            if (col_rel) col -= site_.column;
        }
        put(code);
        put32(static_cast<std::uint32_t>(row));
        put32(static_cast<std::uint32_t>(col));
        put16(static_cast<std::uint16_t>((row_rel ? kFlagRowRelative : 0) | (col_rel ? kFlagColRelative : 0)));
        if (sheet_index >= 0) put16(static_cast<std::uint16_t>(sheet_index));
    }

    // The area counterpart of write_ref. Both rows come first, and then each column with the flag
    // word of its corner. The corners are copied because the shared form changes them, each part
    // separately: in $A$1:B2 only the second corner becomes an offset.
    void write_area(std::uint8_t code, const std::int32_t r[2], const std::int32_t c[2],
                    const bool rr[2], const bool cr[2], int sheet_index) {
        std::int32_t row[2] = {r[0], r[1]};
        std::int32_t col[2] = {c[0], c[1]};
        if (sheet_index < 0 && site_.shared && (rr[0] || rr[1] || cr[0] || cr[1])) {
            code = kPtgAreaN;
            for (int k = 0; k < 2; ++k) {
                if (rr[k]) row[k] -= site_.row;
                if (cr[k]) col[k] -= site_.column;
            }
        }
        put(code);
        put32(static_cast<std::uint32_t>(row[0]));
        put32(static_cast<std::uint32_t>(row[1]));
        put32(static_cast<std::uint32_t>(col[0]));
        put16(static_cast<std::uint16_t>((rr[0] ? kFlagRowRelative : 0) | (cr[0] ? kFlagColRelative : 0)));
        put32(static_cast<std::uint32_t>(col[1]));
        put16(static_cast<std::uint16_t>((rr[1] ? kFlagRowRelative : 0) | (cr[1] ? kFlagColRelative : 0)));
        if (sheet_index >= 0) put16(static_cast<std::uint16_t>(sheet_index));
    }

    // A name operand that is no function, boolean or defined name: a reference. False when it
    // is not implemented.
    bool compile_reference(const std::string& text) {
        RefParts parts;
        bool bad_book = false;
        if (!split_reference(text, parts, bad_book)) {
            if (bad_book) return false;  // a structured or malformed bracket: not supported
            return false;
        }
        // A book number without a sheet, as in [1]Rate, names something defined in another
        // workbook, which is not supported.
        if (parts.book > 0 && !parts.has_sheet) return false;  // an external name
        int sheet_index = -1;
        if (parts.has_sheet) {
            if (parts.book > 0) {
                // External sheets are looked up by a key such as "[1]Data". Their indexes follow
                // on from this workbook's own sheets: with 3 sheets, the first external entry gets
                // index 3.
                std::string key = "[" + std::to_string(parts.book) + "]" + parts.sheet;
                std::size_t i = 0;
                while (i < m_.external_display.size() && m_.external_display[i] != key) ++i;
                if (i == m_.external_display.size()) return false;
                sheet_index = static_cast<int>(i) + m_.sheet_count;
            } else {
                // The position found here is also used to index sheet_names_ident just below, so
                // the two lists must run in parallel.
                std::size_t i = 0;
                while (i < m_.sheet_names_read.size() && m_.sheet_names_read[i] != parts.sheet) ++i;
                if (i == m_.sheet_names_read.size()) return false;
                sheet_index = static_cast<int>(i);
                // A sheet-local name written with its sheet.
                std::int32_t k = find_name_index(m_.sheet_names_ident[i] + "_" + parts.ref);
                // The name is used only if the text does not parse as a cell, so in Sheet1!A1 the
                // cell wins over a local name spelled A1. A range is never taken as a name.
                if (k > 0 && parts.ref.find(':') == std::string::npos) {
                    std::int32_t r, c;
                    bool rr, cr;
                    if (!parse_corner(parts.ref, r, c, rr, cr)) {
                        put(kPtgName);
                        put16(static_cast<std::uint16_t>(k));
                        put16(0);
                        return true;
                    }
                }
            }
        }
        if (parts.ref.find('!') != std::string::npos) return false;
        std::size_t colon = parts.ref.find(':');
        if (colon == std::string::npos) {
            std::int32_t r, c;
            bool rr, cr;
            if (!parse_corner(parts.ref, r, c, rr, cr)) return false;
            write_ref(sheet_index >= 0 ? kPtgRef3d : kPtgRef, r, c, rr, cr, sheet_index);
            return true;
        }
        // Both corners must have a column and a row. Whole-column or whole-row ranges such as A:C
        // and 1:3 therefore fail in parse_corner and end up as not implemented.
        std::int32_t r[2], c[2];
        bool rr[2], cr[2];
        if (!parse_corner(std::string_view(parts.ref).substr(0, colon), r[0], c[0], rr[0], cr[0]) ||
            !parse_corner(std::string_view(parts.ref).substr(colon + 1), r[1], c[1], rr[1], cr[1]))
            return false;
        write_area(sheet_index >= 0 ? kPtgArea3d : kPtgArea, r, c, rr, cr, sheet_index);
        return true;
    }

    // Resolves a name that is not followed by "(". The order matters: booleans first, then defined
    // names, and a reference last. A defined name therefore wins over a cell of the same spelling.
    // False means nothing matched or the result is not supported.
    bool operand_name(const std::string& text) {
        if (text == "TRUE" || text == "FALSE") {
            put(kPtgBool);
            put(text == "TRUE" ? 1 : 0);
            return true;
        }
        std::int32_t k = 0;
        const std::vector<std::string>& known = site_.names ? *site_.names : m_.definition_names_read;
        if (known.empty()) return compile_reference(text);  // a workbook without names
        if (!site_.names) {
            // A name of the formula's own sheet comes before a workbook name of the same text.
            std::string local = current_sheet_prefix();
            // Local names are stored with their sheet in front, so for a sheet whose identifier is
            // Sheet1 the text Rate is first tried as Sheet1_Rate.
            if (!local.empty()) k = find_name_index(local + "_" + text);
        }
        if (k == 0) k = find_name_index(text);
        if (k > 0) {
            // The token has a 16-bit field for the position, so a larger one must be refused
            // rather than cut down to point at another name.
            if (k > 0xFFFF) return false;
            put(kPtgName);
            put16(static_cast<std::uint16_t>(k));
            put16(0);
            return true;
        }
        return compile_reference(text);
    }

    // Compiles lex_[b, e). Returns the argument count or kFormulaNotImplemented.
    int compile(std::size_t b, std::size_t e, bool in_call, int max_args, int attr_kind, int depth) {
        if (depth > kMaxNesting) raise_invalid_workbook(m_);
        // Operators, pending signs, the previous kind and the comma count are all local to this
        // call. An inner argument list therefore cannot pop or alter anything that belongs to the
        // expression around it.
        std::vector<Kind> ops;
        std::vector<std::uint8_t> unary;
        Kind prev = Kind::End;
        bool first = true;
        int commas = 0;
        std::size_t choose_at = 0;
        // Looks no further than this range, so the last token of an argument sees End rather than
        // the ")" that follows it in the full list.
        auto next_kind = [&](std::size_t i) { return i + 1 < e ? lex_[i + 1].kind : Kind::End; };
        // Runs once an operand is complete. Pending signs are written before stacked operators are
        // released, so a sign binds tighter than any binary operator: -2^2 comes out as 2, minus,
        // 2, power, which is 4. With 2^-1 the sign reaches the 1 before the power is written.
        auto after_operand = [&](std::size_t i) {
            for (std::uint8_t u : unary) put(u);
            unary.clear();
            Kind next = next_kind(i);
            while (!ops.empty() && pops_before(ops.back(), next)) {
                put(binary_code(ops.back()));
                ops.pop_back();
            }
        };
        for (std::size_t i = b; i < e; ++i) {
            const Lex& t = lex_[i];
            switch (t.kind) {
            case Kind::Name: {
                // Two names with nothing but space between them would be an intersection, which is
                // not supported.
                if (!first && prev == Kind::Name) return not_implemented();
                Kind next = next_kind(i);
                if (next == Kind::Hash) return not_implemented();
                if (next == Kind::LParen) {
                    const FunctionInfo* f = find_function(t.text);
                    if (!f) return not_implemented();
                    std::size_t close = closing(i + 1, e, Kind::LParen, Kind::RParen);
                    // Selects the control tokens for the argument list: 1 for IF, 2 for CHOOSE, 0
                    // for none.
                    int kind = f->number == 1 ? 1 : f->number == 100 ? 2 : 0;
                    int n = compile(i + 2, close, true, f->fixed_args, kind, depth + 1);
                    if (n == kFormulaNotImplemented) return n;
                    // VLOOKUP and HLOOKUP with three arguments use the form without a count. With
                    // the optional fourth argument they take the variable form, which stores it.
                    if (f->fixed_args >= 0 || ((f->number == 101 || f->number == 102) && n == 3)) {
                        put(kPtgFunc);
                        put16(f->number);
                    } else {
                        if (n > 127) return not_implemented();
                        put(kPtgFuncVar);
                        put(static_cast<std::uint8_t>(n));
                        put16(f->number);
                    }
                    // Continues after the matching ")". The call now counts as one finished
                    // operand, and RParen as the previous kind makes a following '+' or '-' a
                    // binary operator.
                    i = close;
                    prev = Kind::RParen;
                    first = false;
                    after_operand(i);
                    continue;
                }
                if (!operand_name(t.text)) return not_implemented();
                break;
            }
            case Kind::Number:
                // Whole numbers up to 65535 fit the two-byte integer token. 70000 or 2.5 takes the
                // eight-byte double instead.
                if (t.integer && t.number >= 0 && t.number <= 65535) {
                    put(kPtgInt);
                    put16(static_cast<std::uint16_t>(t.number));
                } else {
                    put(kPtgNum);
                    std::uint8_t d[8];
                    put_le_double(d, t.number);
                    for (std::uint8_t x : d) put(x);
                }
                break;
            case Kind::String:
                if (t.text.size() > kMaxStringConstant) return not_implemented();
                put(kPtgStr);
                put(static_cast<std::uint8_t>(t.text.size()));
                put(0);
                for (char ch : t.text) put(static_cast<std::uint8_t>(ch));
                break;
            case Kind::LParen: {
                std::size_t close = closing(i, e, Kind::LParen, Kind::RParen);
                // A group may not contain commas, so a union such as (A1,B1) ends as not
                // implemented. The parenthesis token written afterwards follows the contents it
                // encloses.
                int n = compile(i + 1, close, false, -1, 0, depth + 1);
                if (n == kFormulaNotImplemented) return n;
                put(kPtgParen);
                i = close;
                prev = Kind::RParen;
                first = false;
                after_operand(i);
                continue;
            }
            case Kind::LBrace: {
                std::size_t close = closing(i, e, Kind::LBrace, Kind::RBrace);
                // Only the token range inside the braces is remembered here. Ranges are added in
                // the order of the placeholders, so write_array_data produces the data in the same
                // order.
                constants_.emplace_back(i + 1, close);
                put(kPtgArray);
                for (int k = 0; k < 11; ++k) put(0);
                i = close;
                prev = Kind::RBrace;
                first = false;
                after_operand(i);
                continue;
            }
            case Kind::Percent:
                if (first || (prev != Kind::Name && prev != Kind::Number && prev != Kind::String &&
                              prev != Kind::RParen && prev != Kind::RBrace && prev != Kind::Percent))
                    return not_implemented();
                // Percent is a postfix operator and is written at once.
                put(kPtgPercent);
                prev = Kind::Percent;
                {
                    // Operators held back while '%' was the next token can be released now, judged
                    // against the token after it. For 2*5%+1 the output so far is 2 5 %, and the
                    // multiplication follows because '+' binds less tightly.
                    Kind next = next_kind(i);
                    while (!ops.empty() && pops_before(ops.back(), next)) {
                        put(binary_code(ops.back()));
                        ops.pop_back();
                    }
                }
                continue;
            case Kind::Hash:
            case Kind::Amp:
                return not_implemented();
            case Kind::Plus:
            case Kind::Minus: {
                // A plus or minus is binary only directly after a complete value. At the start,
                // after another operator or after a comma it is a sign, kept until its operand has
                // been written.
                bool after_value = !first && (prev == Kind::Name || prev == Kind::Number ||
                                              prev == Kind::String || prev == Kind::RParen ||
                                              prev == Kind::Percent || prev == Kind::RBrace);
                if (!after_value) {
                    unary.push_back(t.kind == Kind::Plus ? kPtgUplus : kPtgUminus);
                    prev = t.kind;
                    first = false;
                    continue;
                }
                ops.push_back(t.kind);
                prev = t.kind;
                first = false;
                continue;
            }
            case Kind::Star: case Kind::Slash: case Kind::Caret: case Kind::Lt: case Kind::Gt:
            case Kind::Eq: case Kind::Le: case Kind::Ge: case Kind::Ne:
                ops.push_back(t.kind);
                prev = t.kind;
                first = false;
                continue;
            case Kind::Comma: {
                if (!in_call) return not_implemented();
                ++commas;
                // Refuses surplus arguments as early as possible: with a limit of 2, the second
                // comma would open a third argument. A limit of -1 or 0 turns this test off.
                if (max_args >= 1 && commas >= max_args) return not_implemented();
                while (!ops.empty()) {
                    put(binary_code(ops.back()));
                    ops.pop_back();
                }
                // An empty argument needs a token of its own to keep the count right. An argument
                // is empty if its comma comes first or directly follows another comma, as in
                // IF(A1,,3).
                if (first || prev == Kind::Comma) put(kPtgMissArg);
                if (attr_kind) {
                    // Remembers where the control token after the first argument starts, since the
                    // jump table of CHOOSE can be sized only when all arguments are known. For
                    // IF(a,b,c) the sequence is a, If, b, Skip, c, Skip, with the offsets left at
                    // zero.
                    if (commas == 1) choose_at = out_.size();
                    put(kPtgAttr);
                    put(commas == 1 ? (attr_kind == 1 ? kAttrIf : kAttrChoose) : kAttrSkip);
                    put16(0);
                }
                // A comma at the very end leaves one more empty argument that no later comma will
                // report. SUM(,) thus gets two missing-argument tokens and a count of 2.
                if (i + 1 == e) put(kPtgMissArg);
                prev = Kind::Comma;
                first = false;
                continue;
            }
            default:
                // Reached by a closing bracket without an opening one, or by a semicolon outside
                // an array constant.
                unrecognized();
            }
            prev = t.kind;
            first = false;
            after_operand(i);
        }
        // Operators left at the end (a formula that ends in an operator is malformed).
        if (!ops.empty() || !unary.empty()) {
            if (prev != Kind::Name && prev != Kind::Number && prev != Kind::String &&
                prev != Kind::RParen && prev != Kind::Percent && prev != Kind::RBrace)
                return not_implemented();
            while (!ops.empty()) {
                put(binary_code(ops.back()));
                ops.pop_back();
            }
        }
        if (attr_kind) {
            put(kPtgAttr);
            put(kAttrSkip);
            put16(0);
            // CHOOSE stores its number of choices in the control token, followed by a table of
            // zeros with one more entry than there are choices. CHOOSE(i,x,y) has 2 commas, so 2
            // is stored and 6 bytes are inserted after the 4-byte token. An enclosing CHOOSE is
            // unaffected, because its own control token lies earlier in the buffer.
            if (attr_kind == 2 && commas > 0) {
                put_le16(out_.data() + choose_at + 2, static_cast<std::uint16_t>(commas));
                out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(choose_at + 4),
                            static_cast<std::size_t>(2 * (commas + 1)), std::uint8_t{0});
                if (out_.size() > kMaxFormulaTokens) raise_invalid_workbook(m_);
            }
        }
        // An empty range has no arguments, as in PI(). Otherwise the count is one more than the
        // commas.
        if (b == e) return 0;
        return commas + 1;
    }

    // The data of each array constant: columns - 1, rows - 1, one item per element.
    bool write_array_data() {
        for (auto [b, e] : constants_) {
            // Starts with one empty row, and each semicolon opens another. {1,2;3,4} becomes two
            // rows of two, written as the bytes 1, 1, 0 and then four nine-byte numbers.
            std::vector<std::vector<std::vector<std::uint8_t>>> rows(1);
            std::vector<std::uint8_t> item;
            bool have = false;
            int sign = 1;
            // Closes the current element and resets the state for the next. A missing element, as
            // in {1,,2} or {}, makes it fail, and the whole formula is then not implemented.
            auto finish = [&]() -> bool {
                if (!have) return false;
                rows.back().push_back(item);
                item.clear();
                have = false;
                sign = 1;
                return true;
            };
            for (std::size_t i = b; i < e; ++i) {
                const Lex& t = lex_[i];
                switch (t.kind) {
                case Kind::Minus:
                case Kind::Plus:
                    if (have) return false;
                    // Signs may be repeated and each minus flips the result, so --3 is 3.
                    if (t.kind == Kind::Minus) sign = -sign;
                    break;
                case Kind::Number:
                    if (have) return false;
                    put_number_item(item, sign * t.number);
                    have = true;
                    break;
                case Kind::String:
                    if (have || !put_string_item(item, t.text)) return false;
                    have = true;
                    break;
                case Kind::Name:
                    if (have) return false;
                    if (t.text == "TRUE" || t.text == "FALSE") {
                        put_bool_item(item, t.text == "TRUE");
                    } else {
                        return false;
                    }
                    have = true;
                    break;
                case Kind::Hash: {
                    // An error literal: "#" and the name that follows it ("#N/A", "#DIV/0!").
                    if (have) return false;
                    std::string text = "#";
                    std::size_t j = i + 1;
                    // The lexer has split the literal, for example #N/A into '#', N, '/' and A, so
                    // the text is joined again up to the next separator.
                    while (j < e && lex_[j].kind != Kind::Comma && lex_[j].kind != Kind::Semicolon) {
                        text.append(lex_text(j));
                        ++j;
                    }
                    put_error_item(item, error_code_of(text));
                    have = true;
                    // Stops one short of the separator, because the loop's own increment then
                    // lands on it and the comma or semicolon still closes the element.
                    i = j - 1;
                    break;
                }
                case Kind::Comma:
                    if (!finish()) return false;
                    break;
                case Kind::Semicolon:
                    if (!finish()) return false;
                    rows.emplace_back();
                    break;
                default:
                    return false;
                }
            }
            if (!finish()) return false;
            std::size_t cols = rows[0].size();
            // All rows must be as long as the first, since the data stores a single column count
            // and no row lengths.
            for (const auto& r : rows)
                if (r.size() != cols) return false;
            // The counts are stored minus one, in one byte for columns and two for rows, so 256
            // and 65536 are the largest that fit.
            if (cols == 0 || cols > 256 || rows.size() > 65536) return false;
            extra_.push_back(static_cast<std::uint8_t>(cols - 1));
            extra_.push_back(static_cast<std::uint8_t>(rows.size() - 1));
            extra_.push_back(static_cast<std::uint8_t>((rows.size() - 1) >> 8));
            for (const auto& r : rows)
                for (const auto& it : r) extra_.insert(extra_.end(), it.begin(), it.end());
            if (extra_.size() + out_.size() > kMaxFormulaTokens) raise_invalid_workbook(m_);
        }
        return true;
    }

    // Gives back the source form of a token for joining error literals. It covers the kinds needed
    // there and is no general way to print a token.
    std::string lex_text(std::size_t i) const {
        const Lex& t = lex_[i];
        if (t.kind == Kind::Name) return t.text;
        switch (t.kind) {
        case Kind::Slash: return "/";
        case Kind::Number: {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(t.number));
            return std::string(buf, r.ptr);
        }
        default: return "?";
        }
    }

    WorkbookModel& m_;
    const FormulaSite& site_;
    std::vector<Lex> lex_;
    std::vector<std::uint8_t>& out_;
    std::vector<std::uint8_t>& extra_;
    // Half-open token ranges between the braces of each array constant, in the order of their
    // placeholders.
    std::vector<std::pair<std::size_t, std::size_t>> constants_;
    bool warned_ = false;
};

}  // namespace

// Converts a cell in capitals without '$' to zero-based indexes: AB12 gives column 1*26 + 2 - 1 =
// 27 and row 11. One to three letters and at least one digit are required, even if the row is not
// wanted. In that case the row is left untouched and the characters after the first digit are not
// checked.
bool parse_a1_cell_ref(std::string_view text, bool want_row, std::int32_t& row,
                       std::int32_t& column) {
    std::size_t digit = 0;
    while (digit < text.size() && !(text[digit] >= '0' && text[digit] <= '9')) ++digit;
    if (digit == text.size() || digit == 0 || digit > 3) return false;
    std::int32_t c = 0;
    for (std::size_t i = 0; i < digit; ++i) {
        if (text[i] < 'A' || text[i] > 'Z') return false;
        c = c * 26 + (text[i] - 'A' + 1);
    }
    // The column is stored before its range is checked, so callers must not use it after a false
    // result.
    column = c - 1;
    if (column < 0 || column >= kMaxColumns) return false;
    if (!want_row) return true;
    std::int64_t r = 0;
    for (std::size_t i = digit; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        r = r * 10 + (text[i] - '0');
        // Checking inside the loop stops a long run of digits before it can overflow the 64-bit
        // value.
        if (r > kMaxRows) return false;
    }
    if (r < 1) return false;
    row = static_cast<std::int32_t>(r - 1);
    return true;
}

// An array element starts with a type byte. Numbers, booleans and errors each take nine bytes in
// all, while strings vary in length.
void put_number_item(std::vector<std::uint8_t>& out, double value) {
    out.push_back(1);
    std::uint8_t d[8];
    put_le_double(d, value);
    out.insert(out.end(), d, d + 8);
}

// Writes the type, a 16-bit length with the low byte first, a zero byte and then the characters.
// The length counts bytes, not characters, and nothing is written if it doesn't fit.
bool put_string_item(std::vector<std::uint8_t>& out, std::string_view text) {
    if (text.size() > 0xFFFF) return false;
    out.push_back(2);
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    out.push_back(0);
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

void put_bool_item(std::vector<std::uint8_t>& out, bool value) {
    out.push_back(4);
    out.push_back(value ? 1 : 0);
    // Pads the element to the same nine bytes as a number.
    out.insert(out.end(), 7, std::uint8_t{0});
}

void put_error_item(std::vector<std::uint8_t>& out, std::uint8_t code) {
    out.push_back(16);
    out.push_back(code);
    out.insert(out.end(), 7, std::uint8_t{0});
}

// The match is exact, and text that is none of the known errors yields the #N/A code rather than a
// failure.
std::uint8_t error_code_of(std::string_view text) {
    struct E {
        const char* text;
        std::uint8_t code;
    };
    static const E errors[] = {{"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F},
                               {"#REF!", 0x17},  {"#NAME?", 0x1D},  {"#NUM!", 0x24},
                               {"#N/A", 0x2A}};
    for (const E& e : errors)
        if (text == e.text) return e.code;
    return kErrorNa;
}

// Old contents of the result are dropped first, and the tokens are then appended piece by piece.
// If kFormulaNotImplemented is returned or an error is raised, the buffers may hold part of a
// formula, so the result must be checked before they are used. Empty text gives 0 and no tokens.
int xlsx_compile_formula(WorkbookModel& m, const FormulaSite& site, std::string_view text,
                         CompiledFormula& out) {
    out.tokens.clear();
    out.extra.clear();
    Compiler c(m, site, lex_formula(m, text), out);
    return c.run();
}

}  // namespace jov
