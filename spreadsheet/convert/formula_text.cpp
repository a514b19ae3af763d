/*
 * Turns the token stream of one spreadsheet formula into text in the target language, appended to
 * a caller's string. write_formula_text measures the tokens, builds a tree from them with an
 * operand stack, then has Tree write that tree recursively, while the TranslationSite supplies
 * references, names and the owner's details. As each node is written, its value, if constant, is
 * left in Tree::constant, so an enclosing operator or function can compute its own result and
 * become @na where there is no number. References may lead to a nested run of write_formula_text;
 * the two runs communicate through the site's FormulaWriting, which holds the depth and the last
 * nested constant. The size and decoding helpers at file level rely on lengths having been checked
 * before the contents are read.
 */
#include "spreadsheet/convert/formula_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/util.h"

namespace jov {
namespace {

// The two work areas a formula's tree is built in; a formula that does not fit is refused.
constexpr std::size_t kWorkAreaBytes = 32808;
// A fixed charge per operand or stack slot, not sizeof(Node*), so the size at which a formula is
// refused does not depend on the machine.
constexpr std::size_t kPointerBytes = 8;

// Reads byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
// The caller must have checked that the bytes exist.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by 24
// would run into the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Declared noreturn, so callers may use it as the end of a failed check and read on without a
// return.
[[noreturn]] void invalid_format() { raise_engine_error(kErrInvalidFileFormat); }

// The value of a text that is a plain number as the program writes one: blanks and an
// enclosing pair of parentheses allowed, a sign, a decimal number, or @true and @false.
std::optional<double> literal_value(std::string_view t) {
    auto trim = [](std::string_view v) {
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        return v;
    };
    t = trim(t);
    // Only one pair is removed: "(-5)" gives -5, while "((5))" leaves "(5)" and gives no value. In
    // "(1)+(2)" the outer characters do not belong together, but the remainder "1)+(2" then fails
    // the full-length check below.
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') t = trim(t.substr(1, t.size() - 2));
    double sign = 1;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        if (t.front() == '-') sign = -1;
        t = trim(t.substr(1));
    }
    if (t == "@true") return sign;
    // Gives negative zero for "-@false", in step with the negation of a zero constant in
    // write_node.
    if (t == "@false") return sign * 0.0;
    // from_chars would also take "inf", "nan" or a second minus sign; requiring a digit or point
    // first rules these out.
    if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t.front())) || t.front() == '.'))
        return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be consumed, so "5+3" is not taken for 5, and a number outside the range
    // of double gives no value.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return sign * v;
}

// One token with its operands. Nothing here is owned: token and block point into the formula's
// bytes, and operands point to other elements of Tree::nodes, so both must outlive the writing.
struct Node {
    const std::uint8_t* token = nullptr;
    std::uint8_t code = 0;
    double number = 0;                  // a number constant's value (negation writes a copy)
    const std::uint8_t* block = nullptr;  // an array constant's data
    // Left to right as in the formula; operands[0] was pushed first.
    std::vector<Node*> operands;
};

// An omitted argument, as in IF(x,,5). It is a real node that takes an operand position but writes
// no text.
bool is_missing(const Node* n) { return n->code == 0x16; }

// The nodes and flags are filled while the tokens are read; constant and known change only during
// writing. The flags then choose the wrapper put round the finished text.
struct Tree {
    TranslationSite& site;
    int level;
    const std::uint8_t* end;  // end of the tokens and the extra data
    std::vector<Node> nodes;
    bool has_operator = false;
    bool has_string = false;
    bool has_array = false;
    // Meaningful only when the owner is a formula name. The latest area or multi-cell name sets it
    // together with rows and cols, and a later function token clears it, so a sum over an area
    // counts as a single value.
    bool multi_cell = false;
    int rows = 1, cols = 1;
    // The value of the node written last when it is a constant: a number, or arithmetic on
    // constants (the cells the program embeds as their values among them).
    std::optional<double> constant = std::nullopt;
    // The constants among the nodes written so far.
    std::unordered_map<const Node*, double> known = {};

    void write(const Node* n, int mode, std::string& out);
    void write_node(const Node* n, int mode, std::string& out);
    void write_operator(const Node* n, int mode, std::string& out);
    std::optional<double> function_value(const Node* n) const;
    void write_function(const Node* n, int mode, std::string& out);
    bool array_valued(const Node* n);
    void write_row_column(const Node* n, bool row, std::string& out);
    void write_array_constant(const Node* n, std::string& out);
};

// Size in bytes of a reference token including its code, or 0 for a code that is no reference,
// which tells formula_token_size to look further. Sizes do not simply grow with the level: 0x3A
// takes 18 bytes at level 8, 7 at level 9 and 13 above that.
std::size_t ref_size(int level, std::uint8_t code) {
    const bool wide = level > 9;
    switch (code) {
    case 0x01: return wide ? 9 : 5;
    case 0x24:
    case 0x2C: return wide ? 11 : level == 8 ? 4 : 5;
    case 0x25:
    case 0x2D:
    case kTokenRunArea: return wide ? 21 : level == 8 ? 7 : 9;
    case 0x3A: return wide ? 13 : level == 8 ? 18 : 7;
    case 0x3B:
    case kTokenRunArea3d: return wide ? 23 : level == 8 ? 21 : 11;
    default: return 0;
    }
}

// At level 8 the characters follow the count directly, so 5 characters make 7 bytes. At other
// levels a flag byte comes first, and 5 single-byte characters with no extras make 8. The level 8
// result is not checked against end here; formula_token_size does that.
std::size_t string_token_size(int level, const std::uint8_t* t, const std::uint8_t* end) {
    if (end - t < 2) return 0;
    if (level == 8) return 2u + t[1];
    const std::size_t body = string_data_length(t[1], t + 2, end);
    return body == 0 ? 0 : 2 + body;
}

}  // namespace

// Length of a string's data from its flag byte on: optional headers, characters, then the trailing
// data those headers announce. Three two-byte characters take 1 + 6 = 7 bytes; three single-byte
// ones with two runs take 1 + 2 + 3 + 8 = 14. A valid string has at least its flag byte, so 0 is
// free to mean that the data does not fit.
std::size_t string_data_length(unsigned count, const std::uint8_t* flags,
                               const std::uint8_t* end) {
    if (flags >= end) return 0;
    const std::uint8_t f = *flags;
    std::size_t n = 1, runs = 0, ext = 0;
    // The run count comes before the extension size, so the two headers must be read in this
    // order, each after checking that its own bytes are there.
    if (f & 0x08) {
        if (end - flags < static_cast<std::ptrdiff_t>(n + 2)) return 0;
        runs = le16(flags + n);
        n += 2;
    }
    if (f & 0x04) {
        if (end - flags < static_cast<std::ptrdiff_t>(n + 4)) return 0;
        ext = le32(flags + n);
        n += 4;
    }
    n += static_cast<std::size_t>(count) * ((f & 0x01) ? 2 : 1) + 4 * runs + ext;
    // Covers the characters and trailing data at once; string_characters depends on this and
    // checks nothing itself.
    if (static_cast<std::size_t>(end - flags) < n) return 0;
    return n;
}

// Requires that string_data_length has accepted the same count and flags. The result has exactly
// count characters. replaced is only ever set, not cleared, so the caller must start it at false.
std::string string_characters(unsigned count, const std::uint8_t* flags, bool& replaced) {
    const std::uint8_t f = *flags;
    // Skips the headers but not their data, which lies after the characters. With both flags set
    // the text starts 7 bytes after the flag byte.
    const std::uint8_t* c = flags + 1 + ((f & 0x08) ? 2 : 0) + ((f & 0x04) ? 4 : 0);
    std::string s;
    s.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        if (f & 0x01) {
            // A two-byte character with a nonzero high byte has no single-byte form, so it becomes
            // a question mark and the caller is told through replaced.
            if (c[2 * i + 1] != 0) {
                s += '?';
                replaced = true;
            } else {
                s += static_cast<char>(c[2 * i]);
            }
        } else {
            s += static_cast<char>(c[i]);
        }
    }
    return s;
}

// Size of the token at t including its code byte, or 0 when the code is unknown or the token runs
// past end. write_formula_text uses it in both of its passes, so they step through the same
// tokens.
std::size_t formula_token_size(int level, const std::uint8_t* t, const std::uint8_t* end) {
    if (t >= end) return 0;
    const std::uint8_t code = *t;
    std::size_t size = 0;
    if (const std::size_t r = ref_size(level, code)) {
        // Every code in this range is sized as one byte, including some that write_formula_text
        // goes on to refuse when it builds the tree.
        size = r;
    } else if ((code >= 0x03 && code <= 0x16)) {
        size = 1;
    } else {
        switch (code) {
        case 0x17: size = string_token_size(level, t, end); break;
        case 0x19:
            if (end - t < 4) return 0;
            // With bit 0x04 set the token carries a table whose length depends on the count at
            // offset 2: a count of 3 gives 2 * 3 + 6 = 12 bytes.
            size = (t[1] & 0x04) ? 2u * le16(t + 2) + 6 : 4;
            break;
        case 0x1C:
        case 0x1D: size = 2; break;
        case 0x1E:
        case 0x21: size = 3; break;
        case 0x1F: size = 9; break;
        case 0x20: size = level > 9 ? 12 : 8; break;
        case 0x22: size = 4; break;
        case 0x23: size = level == 8 ? 15 : 5; break;
        case 0x39: size = level == 8 ? 25 : 7; break;
        // The code and four 16-bit fields, the ones write_node hands to write_step_index.
        case kTokenStep: size = 9; break;
        case kTokenSeriesRef: size = 20; break;
        default: return 0;
        }
    }
    // Also catches the 0 that string_token_size returns for a string that does not fit.
    if (size == 0 || static_cast<std::size_t>(end - t) < size) return 0;
    return size;
}

// to_chars without a precision gives the shortest text that reads back as the same double, such as
// 0.1, whatever the locale. 64 characters are more than any double needs in that form. Infinities
// and NaN become @na.
std::string number_literal(double value) {
    if (!std::isfinite(value)) return "@na";
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

// Unpacks a number stored in 32 bits. Returns true when integer was set and false when real was
// set; the other is left untouched. Bit 1 marks an integer and bit 0 a value stored times one
// hundred: 22 gives the integer 5, and 4939 (1234 * 4 + 3) gives 12.34.
bool decode_rk_value(std::uint32_t rk, std::int32_t& integer, double& real) {
    const bool hundredths = (rk & 1) != 0;
    if (rk & 2) {
        // The shift is done on the signed type so that negative numbers keep their sign.
        const std::int32_t n = static_cast<std::int32_t>(rk) >> 2;
        if (!hundredths) {
            integer = n;
            return true;
        }
        // A value in hundredths that divides evenly is still reported as an integer: 1200 gives
        // 12, not 12.0.
        if (n % 100 == 0) {
            integer = n / 100;
            return true;
        }
        real = n / 100.0;
        return false;
    }
    // Without the integer flag, the upper 30 bits are the top of a double whose other 34 bits are
    // zero, so the two flag bits must be masked off first.
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    real = hundredths ? d / 100 : d;
    return false;
}

// Writes the series index [$] less a, divided by b and cut to a whole number, times d, plus c,
// leaving out each step that would change nothing. For a=2, b=3, c=5, d=4 the text is
// (@int(([$]-2)/3)*4+5); for 0, 1, 0, 1 it is just [$].
void write_step_index(unsigned a, unsigned b, unsigned c, unsigned d, std::string& out) {
    char text[32];
    // Opened when a product or a sum follows, so the text stays one unit inside a larger
    // expression. It is closed with the offset if c is nonzero, otherwise after the multiplier.
    if (c != 0 || d != 1) out += '(';
    if (b != 1) out += "@int(";
    if (a != 0) {
        std::snprintf(text, sizeof text, "([$]-%u)", a);
        out += text;
    } else {
        out += "[$]";
    }
    if (b != 1) {
        std::snprintf(text, sizeof text, "/%u)", b);
        out += text;
    }
    if (d != 1) {
        std::snprintf(text, sizeof text, "*%u", d);
        out += text;
    }
    if (c != 0) {
        std::snprintf(text, sizeof text, "%+d)", static_cast<int>(c));
        out += text;
    } else if (d != 1) {
        out += ')';
    }
}

// The count decides how many operands write_formula_text takes off its stack. It returns -1 for a
// number not in the table, and the formula is then refused. Being listed does not mean being
// translated: function 2 has a count here but no case in write_function, which raises an error.
int fixed_function_operand_count(int number) {
    // The operand counts of the fixed-argument functions of the published function table that
    // a formula may hold; the translation writes those it has a counterpart for.
    static const struct {
        int number, count;
    } counts[] = {
        {2, 1},   {3, 1},   {10, 0},  {15, 1},  {16, 1},  {17, 1},  {18, 1},  {19, 0},
        {20, 1},  {21, 1},  {22, 1},  {23, 1},  {24, 1},  {25, 1},  {26, 1},  {27, 2},
        {30, 2},  {31, 3},  {32, 1},  {33, 1},  {34, 0},  {35, 0},  {38, 1},  {39, 2},
        {40, 3},  {41, 3},  {42, 3},  {43, 3},  {44, 3},  {45, 3},  {47, 3},  {48, 2},
        {61, 3},  {65, 3},  {66, 3},  {67, 1},  {68, 1},  {69, 1},  {71, 1},  {72, 1},
        {73, 1},  {74, 0},  {76, 1},  {77, 1},  {83, 1},  {86, 1},  {97, 2},  {98, 1},
        {99, 1},  {101, 3}, {102, 3}, {111, 1}, {112, 1}, {113, 1}, {114, 1}, {117, 2},
        {118, 1}, {119, 4}, {121, 1}, {126, 1}, {127, 1}, {128, 1}, {129, 1}, {130, 1},
        {131, 1}, {140, 1}, {141, 1}, {142, 3}, {143, 4}, {162, 1}, {163, 1}, {164, 1},
        {165, 2}, {184, 1}, {190, 1}, {198, 1}, {212, 2}, {213, 2}, {214, 1}, {221, 0},
        {229, 1}, {230, 1}, {231, 1}, {232, 1}, {233, 1}, {234, 1}, {276, 2}, {288, 2},
        {298, 1}, {325, 2}, {326, 2}, {337, 2}, {342, 1}, {343, 1},
    };
    for (const auto& c : counts)
        if (c.number == number) return c.count;
    return -1;
}

namespace {

// One translated call: the text, then per operand (bit i for operand i + 1) whether it is
// written less one, negated, preceded by a default argument, in array or range mode, and
// whether it may be missing.
struct CallSpec {
    const char* text;
    unsigned minus_one = 0;
    unsigned negate = 0;
    // A bit on a present operand puts a default before it as an extra argument; on a missing one
    // the default takes its place; a bit past the last operand appends a default at the end.
    unsigned defaults = 0;
    // One character per default, used up from left to right, so "00" supplies two zeros.
    const char* default_chars = "";
    unsigned array = 0;
    unsigned range = 0;
    // If an operand is missing without its bit here, the whole call is replaced by the site's
    // not-implemented text.
    unsigned missing_allowed = 0;
};

// Constants are told apart from other operands so that write_call can fold an adjustment into the
// number and write 2 rather than (3)-1.
bool is_int_constant(const Node* n) { return n->code == 0x1E; }
bool is_num_constant(const Node* n) { return n->code == 0x1F; }

// Writes text(operands), applying the adjustments in spec to each operand by its bit. Operands
// must already be in the target's order, since the bits refer to positions in this list and not to
// those in the tree.
void write_call(Tree& tree, const std::vector<Node*>& operands, const CallSpec& spec, int mode,
                std::string& out) {
    // Checked before any output, so a refused call leaves no half-written text.
    for (std::size_t i = 0; i < operands.size(); ++i)
        if (is_missing(operands[i]) && !(spec.missing_allowed >> i & 1)) {
            out += tree.site.not_implemented();
            return;
        }
    out += spec.text;
    out += '(';
    const char* defaults = spec.default_chars;
    auto next_default = [&]() {
        if (*defaults) out += *defaults++;
    };
    for (std::size_t i = 0; i < operands.size(); ++i) {
        const Node* op = operands[i];
        const bool default_bit = spec.defaults >> i & 1;
        if (i > 0) out += ',';
        // With a default the omitted argument is filled in; without one the position stays empty
        // between its commas.
        if (is_missing(op)) {
            if (default_bit) next_default();
            continue;
        }
        // The default becomes an argument of its own ahead of the operand: @irr with a single
        // operand is written as @irr(0,values).
        if (default_bit) {
            next_default();
            out += ',';
        }
        // Array mode is inherited by every operand below it; the bits in spec can turn it on for a
        // single operand of an ordinary formula.
        const int op_mode = (mode == kModeArray || (spec.array >> i & 1)) ? kModeArray
                            : (spec.range >> i & 1)                        ? kModeRange
                                                                           : kModeValue;
        // Turns a position counted from 1 into one counted from 0. The constant 3 is written as 2;
        // any other expression x as (x)-1.
        if (spec.minus_one >> i & 1) {
            if (is_int_constant(op)) {
                out += std::to_string(static_cast<int>(le16(op->token + 1)) - 1);
            } else if (is_num_constant(op)) {
                out += number_literal(op->number - 1);
            } else {
                out += '(';
                tree.write(op, op_mode, out);
                out += ")-1";
            }
        } else if (spec.negate >> i & 1) {
            if (is_int_constant(op)) {
                const unsigned v = le16(op->token + 1);
                // Zero is written without a sign, to avoid -0.
                if (v != 0) out += '-';
                out += std::to_string(v);
            } else if (is_num_constant(op)) {
                // Writing the absolute value and adding a minus only to positive numbers negates
                // both ways: 5 becomes -5, and -5 becomes 5.
                if (op->number > 0) out += '-';
                out += number_literal(std::fabs(op->number));
            } else {
                out += "-(";
                tree.write(op, op_mode, out);
                out += ')';
            }
        } else {
            tree.write(op, op_mode, out);
        }
    }
    // Defaults for positions the formula did not supply. With one operand, defaults 6 and "00", an
    // @if becomes @if(x,0,0). The limit of 32 is the number of bits examined.
    for (std::size_t i = operands.size(); i < 32; ++i)
        if (spec.defaults >> i & 1) {
            out += ',';
            next_default();
        }
    out += ')';
}

}  // namespace

// Writes the block as {1,2;3,4}, with commas between columns and semicolons between rows.
// write_formula_text has already set n->block and walked the items once; the two must read
// dimensions and item sizes in the same way.
void Tree::write_array_constant(const Node* n, std::string& out) {
    const std::uint8_t* b = n->block;
    int columns = b[0];
    int rows = le16(b + 1);
    // At level 8 a column byte of 0 means 256 and the row count stands as it is. At other levels
    // both are stored less one, so 2 and 1 mean three columns and two rows.
    if (level == 8) {
        if (columns == 0) columns = 256;
    } else {
        columns += 1;
        rows += 1;
    }
    const std::uint8_t* p = b + 3;
    out += '{';
    for (int r = 0; r < rows; ++r) {
        if (r > 0) out += ';';
        for (int c = 0; c < columns; ++c) {
            if (c > 0) out += ',';
            if (p >= end) invalid_format();
            const std::uint8_t type = *p;
            // Strings are the only items of variable length; the others handled below take 9 bytes
            // with their type byte, even where the value itself is shorter.
            if (type == 2) {
                unsigned count;
                std::size_t size;
                const std::uint8_t* chars;
                if (level == 8) {
                    if (end - p < 2) invalid_format();
                    count = p[1];
                    size = 2 + count;
                    chars = p + 2;
                    if (static_cast<std::size_t>(end - p) < size) invalid_format();
                    if (count > 4095) {
                        out += "@na";
                    } else {
                        out += '"';
                        out += escape_quotes(std::string(reinterpret_cast<const char*>(chars), count));
                        out += '"';
                    }
                } else {
                    if (end - p < 4) invalid_format();
                    count = le16(p + 1);
                    const std::size_t body = string_data_length(count, p + 3, end);
                    if (body == 0) invalid_format();
                    size = 3 + body;
                    // A string too long for the target becomes @na, but its full size is still
                    // skipped so that the next item is read from the right place.
                    if (count > 4095) {
                        out += "@na";
                    } else {
                        bool replaced = false;
                        out += '"';
                        out += escape_quotes(string_characters(count, p + 3, replaced));
                        out += '"';
                        if (replaced) site.character_replaced();
                    }
                }
                p += size;
                continue;
            }
            if (end - p < 9) invalid_format();
            switch (type) {
            case 1: {
                double d;
                std::memcpy(&d, p + 1, sizeof d);
                out += number_literal(d);
                break;
            }
            case 4: out += le16(p + 1) ? "@true" : "@false"; break;
            case 16: out += "@na"; break;
            default: raise_error_text("Invalid data type while generating array constant");
            }
            p += 9;
        }
    }
    out += '}';
}

// Writes the row or column number of the operand, or of the owner when there is none. The site
// counts from 0 and the text from 1. The number is resolved during translation, so the text holds
// no reference to the cell.
void Tree::write_row_column(const Node* n, bool row, std::string& out) {
    // Along a series the column of each element is the column at index 0 plus the index.
    auto moving_column = [&](const std::uint8_t* token) {
        int column = 0;
        // Rows are never treated as moving. A null token asks the site about the formula's own
        // column.
        if (row || !site.series_column(token, column)) return false;
        // Converts to counting from 1 before adding the index: column 2 gives ([$]+3), column -1
        // gives ([$]), and column -3 gives ([$]-2), where the minus comes from the number itself.
        const int base = column + 1;
        out += "([$]";
        if (base != 0) out += (base > 0 ? "+" : "") + std::to_string(base);
        out += ')';
        return true;
    };
    if (n->operands.empty()) {
        if (moving_column(nullptr)) return;
        out += std::to_string((row ? site.owner_row() : site.owner_col()) + 1);
        return;
    }
    const Node* op = n->operands[0];
    if ((op->code == 0x2C || op->code == 0x3A) && moving_column(op->token)) return;
    RefRect rect;
    switch (op->code) {
    case 0x1C: out += "@na"; return;
    case 0x23:
    case 0x39:
    case 0x2C:
    case 0x3A:
    case 0x2D:
    case 0x3B:
    case kTokenRunArea:
    case kTokenRunArea3d:
        if (!site.operand_rect(op->token, rect)) invalid_format();
        break;
    default: raise_error_text("Invalid argument for variable-argument function");
    }
    const int first = row ? rect.first_row : rect.first_col;
    const int last = row ? rect.last_row : rect.last_col;
    // A single cell, or a name that covers one cell, gives a plain number. An area token gives a
    // list in braces even when it spans one cell.
    const bool single = op->code == 0x2C || op->code == 0x3A;
    const bool name = op->code == 0x23 || op->code == 0x39;
    if (single || (name && rect.first_row == rect.last_row && rect.first_col == rect.last_col)) {
        out += std::to_string(first + 1);
        return;
    }
    // Rows are separated by semicolons and columns by commas, so the list has the same direction
    // as the area: zero-based rows 1 to 3 give {2;3;4}.
    out += '{';
    for (int i = first; i <= last; ++i) {
        if (i > first) out += row ? ';' : ',';
        out += std::to_string(i + 1);
    }
    out += '}';
}

// Whether an operand can give more than one value: an area, an array constant, a name over more
// than one cell (or one whose extent is not known), or an expression or element-wise function
// over one of these. Functions that reduce their operands to one value give one value.
bool Tree::array_valued(const Node* n) {
    switch (n->code) {
    case 0x2D: case 0x3B: case kTokenRunArea: case kTokenRunArea3d: case 0x20: return true;
    case 0x23:
    case 0x39: {
        int rows = 0, cols = 0;
        return !site.name_range_size(n->token, rows, cols) || rows * cols > 1;
    }
    case 0x21:
    case 0x22: {
        // A fixed-count token has its function number at offset 1; a variable-count token has the
        // operand count there and the number at offset 2, with the top bit masked off.
        const int number = n->code == 0x21 ? le16(n->token + 1) : le16(n->token + 2) & 0x7FFF;
        switch (number) {
        case 0: case 4: case 5: case 6: case 7: case 11: case 29: case 36: case 37: case 46:
        case 62: case 64: case 76: case 77: case 101: case 102: case 183: case 193: case 227:
        case 228: case 325: case 326:
            return false;
        default: break;
        }
        break;
    }
    case 0x19: return false;
    default: break;
    }
    // One array among the operands is enough, at any depth, because the functions that reduce to
    // one value have already returned.
    for (const Node* o : n->operands)
        if (array_valued(o)) return true;
    return false;
}

// Picks the target's counterpart by function number. Each branch of the fixed-count switch returns
// or raises an error, so the second switch deals with variable-count tokens only, and a number
// found in both can be treated differently.
void Tree::write_function(const Node* n, int mode, std::string& out) {
    const bool fixed = n->code == 0x21;
    const int number = fixed ? le16(n->token + 1) : le16(n->token + 2) & 0x7FFF;
    // A copy, because several cases reorder or drop operands. The tree keeps its own order, which
    // function_value reads afterwards through n->operands.
    std::vector<Node*> ops = n->operands;
    const std::size_t argc = ops.size();
    // Captures ops by reference, so a case that rearranges the operands before calling this gets
    // the new order.
    auto call = [&](const CallSpec& spec) { write_call(*this, ops, spec, mode, out); };
    auto nyi = [&]() { out += site.not_implemented(); };
    // False for a position beyond the last operand: an argument that was not given at all is told
    // apart by argc.
    auto missing = [&](std::size_t i) { return i < argc && is_missing(ops[i]); };

    if (fixed) {
        switch (number) {
        case 10: out += "@na"; return;
        case 19: out += "@pi"; return;
        case 34: out += "@true"; return;
        case 35: out += "@false"; return;
        case 20: call({"@sqrt"}); return;
        case 21: call({"@exp"}); return;
        case 22: call({"@ln"}); return;
        case 23: call({"@log"}); return;
        case 24: call({"@abs"}); return;
        case 25: call({"xlint"}); return;
        case 38:
            out += "!(";
            write(ops[0], mode == kModeArray ? kModeArray : kModeValue, out);
            out += ')';
            return;
        case 131:
            out += '(';
            write(ops[0], mode == kModeArray ? kModeArray : kModeValue, out);
            out += ')';
            return;
        // The operand is written in array mode even in an ordinary formula, as bit 0 of the array
        // field asks.
        case 76: call({"@rows", 0, 0, 0, "", 1}); return;
        case 77: call({"@cols", 0, 0, 0, "", 1}); return;
        case 83:
            // One value transposed is that value; the language transposes arrays only.
            if (!array_valued(ops[0])) {
                out += '(';
                write(ops[0], kModeValue, out);
                out += ')';
                return;
            }
            call({"xltranspose", 0, 0, 0, "", 1});
            return;
        case 130: {
            const std::uint8_t c = ops[0]->code;
            // An area contributes only its first cell to @s.
            if (c == 0x2D || c == 0x3B || c == kTokenRunArea || c == kTokenRunArea3d) {
                out += "@s(";
                site.write_first_cell(ops[0]->token, out);
                out += ')';
            } else {
                call({"@s"});
            }
            return;
        }
        case 27:
        case 212:
        case 213: {
            const char* text = number == 27 ? "@round" : number == 212 ? "@roundup" : "@rounddown";
            CallSpec spec{text};
            // An omitted digit count is filled in as 0, so ROUND(x,) becomes @round(x,0).
            if (missing(1)) {
                spec.defaults = 2;
                spec.default_chars = "0";
                spec.missing_allowed = 2;
            }
            call(spec);
            return;
        }
        case 39: call({"xlmod"}); return;
        case 325: call({"xllarge", 0, 0, 0, "", 1}); return;
        case 326: call({"xlsmall", 0, 0, 0, "", 1}); return;
        // The third operand is written less one, so an index of 2 becomes 1, and the second
        // operand is written in range mode.
        case 101: call({"@hlookup", 4, 0, 0, "", 2}); return;
        case 102: call({"@vlookup", 4, 0, 0, "", 2}); return;
        case 142: call({"@sln"}); return;
        case 143: call({"@syd"}); return;
        default: raise_error_text("Unimplemented fixed-agrument function while generating operand");
        }
    }

    switch (number) {
    // With all bits set, omitted arguments are let through as empty positions rather than making
    // the call not implemented.
    case 0: call({"@count", 0, 0, 0, "", 0, ~0u}); return;
    case 4: call({"@sum", 0, 0, 0, "", 0, ~0u}); return;
    case 5: call({"@avg", 0, 0, 0, "", 0, ~0u}); return;
    case 6: call({"@min", 0, 0, 0, "", 0, ~0u}); return;
    case 7: call({"@max", 0, 0, 0, "", 0, ~0u}); return;
    case 36: call({"xland", 0, 0, 0, "", 0, ~0u}); return;
    case 37: call({"xlor", 0, 0, 0, "", 0, ~0u}); return;
    case 46: {
        // The language's @var is the variance of a population; the spreadsheet's is that of a
        // sample, n / (n - 1) times larger.
        const std::size_t start = out.size();
        call({"@var", 0, 0, 0, "", 0, ~0u});
        const std::string written = out.substr(start);
        if (written.rfind("@var(", 0) != 0) return;
        // Keeps the parentheses of the argument list, so it can be placed straight after @count.
        // For arguments (A) the result is (@var(A)*@count(A)/(@count(A)-1)); with three values the
        // variance is scaled by 3/2.
        const std::string args = written.substr(4);
        out.resize(start);
        out += "(" + written + "*@count" + args + "/(@count" + args + "-1))";
        return;
    }
    case 183: call({"@product", 0, 0, 0, "", 0, ~0u}); return;
    case 193: call({"@std", 0, 0, 0, "", 0, ~0u}); return;
    case 227: call({"xlmedian", 0, 0, 0, "", 0, ~0u}); return;
    case 228: call({"@sumproduct", 0, 0, 0, "", 0, ~0u}); return;
    // Every argument but the first may be empty.
    case 11: call({"@npv", 0, 0, 0, "", 0, ~1u}); return;
    // Supplies 0 for each branch that is omitted or not given: IF(x,5) becomes @if(x,5,0) and
    // IF(x,,5) becomes @if(x,0,5).
    case 1: {
        CallSpec spec{"@if", 0, 0, 0, "", 0, 6};
        if (argc == 1) {
            spec.defaults = 6;
            spec.default_chars = "00";
        } else if (argc == 2) {
            // The third argument is never there in this form, so its default is appended; a blank
            // second argument needs another zero ahead of it.
            spec.defaults = (missing(1) ? 2u : 0u) | 4u;
            spec.default_chars = missing(1) ? "00" : "0";
            spec.missing_allowed = 2;
        } else {
            const char* zeros[] = {"", "0", "00", "000"};
            unsigned bits = 0;
            int count = 0;
            for (std::size_t i = 0; i < 3; ++i)
                if (missing(i)) {
                    bits |= 1u << i;
                    ++count;
                }
            spec.defaults = bits;
            spec.default_chars = zeros[count];
            spec.missing_allowed = bits;
        }
        call(spec);
        return;
    }
    case 8: write_row_column(n, true, out); return;
    case 9: write_row_column(n, false, out); return;
    // Row and column operands are written less one, but defaults are written as they stand, so a
    // filled-in 0 is not lowered to -1.
    case 29: {
        CallSpec spec{"xlindex", 6, 0, 0, "", 1};
        if (argc == 2) {
            if (missing(0)) {
                nyi();
                return;
            }
            // With a single index, the shape of the area decides what it counts. In a one-column
            // area it is the row, so an index of 3 gives xlindex(area,2,0); otherwise it is the
            // column, giving xlindex(area,0,2).
            if (site.operand_is_one_column(ops[0]->token)) {
                spec.defaults = (missing(1) ? 2u : 0u) | 4u;
                spec.default_chars = missing(1) ? "00" : "0";
                spec.missing_allowed = 2;
            } else {
                spec.defaults = 2;
                spec.default_chars = "0";
            }
        } else if (argc == 3) {
            const char* zeros[] = {"", "0", "00"};
            unsigned bits = 0;
            int count = 0;
            for (std::size_t i = 1; i < 3; ++i)
                if (missing(i)) {
                    bits |= 1u << i;
                    ++count;
                }
            spec.defaults = bits;
            spec.default_chars = zeros[count];
            spec.missing_allowed = bits;
        } else {
            nyi();
            return;
        }
        call(spec);
        return;
    }
    case 56:
    case 57:
    case 59: {
        if (argc < 3) {
            nyi();
            return;
        }
        // The target takes the payment first and with the opposite sign: operands 0.1, 5, 100
        // become -100, 0.1, 5. Further operands keep their places after these.
        Node* third = ops[2];
        ops.erase(ops.begin() + 2);
        ops.insert(ops.begin(), third);
        call({number == 56 ? "@pv" : number == 57 ? "@fv" : "@pmt", 0, 1});
        return;
    }
    case 58: {
        // Exactly one of the second and third operands must be missing, because that choice
        // decides between the two target functions; with both or neither there is no counterpart.
        if (argc != 4 || missing(0) || missing(3) || (missing(1) == missing(2))) {
            nyi();
            return;
        }
        // Without a payment, operands 0.1, blank, 100, 200 become @cterm(0.1,200,-100). Otherwise
        // the payment comes first, negated, in @term.
        if (missing(1)) {
            ops = {ops[0], ops[3], ops[2]};
            call({"@cterm", 0, 4});
        } else {
            ops = {ops[1], ops[0], ops[3]};
            call({"@term", 0, 1});
        }
        return;
    }
    case 60: {
        // Translated only when the payment is blank and the other three operands are there; they
        // are written in the order fourth, third, first, with the third negated.
        if (argc != 4 || !missing(1) || missing(0) || missing(2) || missing(3)) {
            nyi();
            return;
        }
        ops = {ops[3], ops[2], ops[0]};
        call({"@rate", 0, 2});
        return;
    }
    case 62: {
        if (argc == 1) {
            call({"@irr", 0, 0, 1, "0", 0, 1});
        } else if (argc == 2) {
            // The target takes the guess before the values.
            ops = {ops[1], ops[0]};
            call({"@irr", 0, 0, 0, "", 0, 2});
        } else {
            nyi();
        }
        return;
    }
    case 64: {
        CallSpec spec{"xlmatch", 0, 0, 0, "", 2};
        if (argc == 2) {
            spec.defaults = 4;
            spec.default_chars = "1";
        } else if (argc == 3 && missing(2)) {
            // A blank third operand is removed so that it is treated like one not given; the
            // appended 1 then stands in third place in both cases.
            ops.pop_back();
            spec.defaults = 4;
            spec.default_chars = "1";
        }
        call(spec);
        return;
    }
    // The selector is written less one, so choice 1 becomes 0.
    case 100: call({"@choose", 1}); return;
    case 101:
    case 102: {
        CallSpec spec{number == 101 ? "@hlookup" : "@vlookup", 4, 0, 0, "", 2};
        if (argc == 4) {
            const Node* fourth = ops[3];
            if (is_missing(fourth)) {
                spec.defaults = 8;
                spec.default_chars = "1";
                spec.missing_allowed = 8;
            } else if (fourth->code == 0x1D) {
                // Only the pointer in the copied list goes; the node belongs to the tree, so
                // fourth can still be read. The constant returns as an appended 1 or 0.
                ops.pop_back();
                spec.defaults = 8;
                spec.default_chars = fourth->token[1] ? "1" : "0";
            } else if (fourth->code == 0x21 && fourth->operands.empty() &&
                       (le16(fourth->token + 1) == 34 || le16(fourth->token + 1) == 35)) {
                // TRUE() and FALSE() written as functions stand for the same constants.
                ops.pop_back();
                spec.defaults = 8;
                spec.default_chars = le16(fourth->token + 1) == 34 ? "1" : "0";
            } else {
                // A fourth operand that is not one of these constants would be decided only at
                // calculation, and there is no translation for that.
                nyi();
                return;
            }
        }
        call(spec);
        return;
    }
    case 109:
        if (argc == 2) {
            // LOG(x, base): the ratio of the natural logarithms.
            if (missing(0) || missing(1)) {
                nyi();
                return;
            }
            const int inner = mode == kModeArray ? kModeArray : kModeValue;
            out += "(@ln(";
            write(ops[0], inner, out);
            out += ")/@ln(";
            write(ops[1], inner, out);
            out += "))";
            return;
        }
        call({"@log"});
        return;
    case 144: call({"@ddb"}); return;
    case 197: call({"@int"}); return;
    default: raise_error_text("Unimplemented variable argument function while generating operand");
    }
}

// A binary operator. Arithmetic on two constants is computed here as the program's compiler
// would compute it: a result that is no number (a division by zero, 0/0, an overflow) is the
// spreadsheet's error value, written as @na, where the compiler would refuse the program.
void Tree::write_operator(const Node* n, int mode, std::string& out) {
    // Indexed directly by token code. The empty places belong to codes that write_node does not
    // send here.
    static const char* const kOperators[] = {nullptr, nullptr, nullptr, "+",  "-",  "*",
                                             "/",     "^",     nullptr, "<",  "<=", "==",
                                             ">=",    ">",     "!="};
    const int inner = mode == kModeArray ? kModeArray : kModeValue;
    const std::size_t at = out.size();
    write(n->operands[0], inner, out);
    // Copied at once, because writing the second operand overwrites constant.
    const std::optional<double> left = constant;
    // No parentheses are added round the operands; those of the formula arrive as tokens of their
    // own (0x15).
    out += kOperators[n->code];
    write(n->operands[1], inner, out);
    const std::optional<double> right = constant;
    // Clears what the right operand left behind, so an expression that is only partly constant
    // does not pass up that operand's value.
    constant.reset();
    if (!left || !right) return;
    const double l = *left, r = *right;
    double v = 0;
    switch (n->code) {
    case 0x03: v = l + r; break;
    case 0x04: v = l - r; break;
    case 0x05: v = l * r; break;
    case 0x06: v = r == 0 ? std::numeric_limits<double>::quiet_NaN() : l / r; break;
    case 0x07: v = std::pow(l, r); break;
    case 0x09: v = l < r; break;
    case 0x0A: v = l <= r; break;
    case 0x0B: v = l == r; break;
    case 0x0C: v = l >= r; break;
    case 0x0D: v = l > r; break;
    default: v = l != r; break;
    }
    if (std::isfinite(v)) {
        constant = v;
        return;
    }
    // Both operands and the operator are dropped: 1/0 becomes @na. constant stays empty, so an
    // enclosing 5+1/0 is written as 5+@na and not computed further.
    out.resize(at);
    out += "@na";
}

// The value of a function of constants, for the functions whose value the program's compiler
// computes when their operands are constants: no number (NaN) where it refuses the argument
// (a square root or logarithm out of its domain, MOD by zero, an overflow); none for any other.
std::optional<double> Tree::function_value(const Node* n) const {
    const bool fixed = n->code == 0x21;
    const int number = fixed ? le16(n->token + 1) : le16(n->token + 2) & 0x7FFF;
    // 109, the logarithm with an optional base, is the only variable-count function evaluated
    // here.
    if (!fixed && number != 109) return std::nullopt;
    std::vector<double> x;
    for (const Node* op : n->operands) {
        // Operands are looked up by node, so they must have been written first; write_node
        // therefore calls this after write_function. An omitted operand has no entry and gives no
        // value.
        const auto it = known.find(op);
        if (it == known.end()) return std::nullopt;
        x.push_back(it->second);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t count = x.size();
    auto log_of = [&](double v, bool base10) { return v > 0 ? (base10 ? std::log10(v) : std::log(v)) : nan; };
    switch (number) {
    case 19: return std::numbers::pi;
    case 34: return 1.0;
    case 35: return 0.0;
    case 20: return count == 1 ? (x[0] < 0 ? nan : std::sqrt(x[0])) : std::optional<double>();
    case 21: return count == 1 ? std::exp(x[0]) : std::optional<double>();
    case 22: return count == 1 ? log_of(x[0], false) : std::optional<double>();
    case 23: return count == 1 ? log_of(x[0], true) : std::optional<double>();
    case 24: return count == 1 ? std::fabs(x[0]) : std::optional<double>();
    // Rounds down, so -2.5 gives -3.
    case 25: return count == 1 ? std::floor(x[0]) : std::optional<double>();
    case 39:
        if (count != 2) return std::nullopt;
        // The result takes the sign of the divisor: -7 and 3 give -7 - 3 * -3 = 2.
        return x[1] == 0 ? nan : x[0] - x[1] * std::floor(x[0] / x[1]);
    case 109:
        if (count == 1) return log_of(x[0], true);
        if (count != 2) return std::nullopt;
        // Written as the quotient of two natural logarithms.
        if (x[0] <= 0 || x[1] <= 0 || x[1] == 1) return nan;
        return std::log(x[0]) / std::log(x[1]);
    default: return std::nullopt;
    }
}

// All recursion goes through here rather than write_node, so that every constant node is recorded
// for function_value. Node addresses can serve as keys because the node list does not move once
// built.
void Tree::write(const Node* n, int mode, std::string& out) {
    write_node(n, mode, out);
    if (constant) known[n] = *constant;
}

// Appends the text of one node. constant is cleared first and set again only where the node has a
// known value, so after a call it always describes that node.
void Tree::write_node(const Node* n, int mode, std::string& out) {
    const int inner = mode == kModeArray ? kModeArray : kModeValue;
    constant.reset();
    switch (n->code) {
    case 0x01: raise_error_text("Invalid operand");
    case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
        write_operator(n, mode, out);
        return;
    // Unary plus adds no text; the operand's value stays in constant as this node's own.
    case 0x12: write(n->operands[0], mode, out); return;
    case 0x13:
        out += '-';
        write(n->operands[0], inner, out);
        if (constant) constant = -*constant;
        return;
    // A percentage is written as a division: 5% becomes (5/100), with the constant 0.05.
    case 0x14:
        out += '(';
        write(n->operands[0], mode, out);
        out += "/100)";
        if (constant) constant = *constant / 100;
        return;
    case 0x15:
        out += '(';
        write(n->operands[0], mode, out);
        out += ')';
        return;
    case 0x16: return;
    case 0x17: {
        out += '"';
        if (level == 8) {
            out += escape_quotes(std::string(reinterpret_cast<const char*>(n->token + 2), n->token[1]));
        } else {
            bool replaced = false;
            out += escape_quotes(string_characters(n->token[1], n->token + 2, replaced));
            if (replaced) site.character_replaced();
        }
        out += '"';
        return;
    }
    case 0x19:
        write_call(*this, n->operands, {"@sum", 0, 0, 0, "", 0, 1}, mode, out);
        // write_call leaves the operand's value in constant, and it must not pass for a value of
        // the sum.
        constant.reset();
        return;
    case 0x1C: out += "@na"; return;
    case 0x1D:
        out += n->token[1] ? "@true" : "@false";
        constant = n->token[1] ? 1 : 0;
        return;
    case 0x1E:
        out += std::to_string(le16(n->token + 1));
        constant = le16(n->token + 1);
        return;
    case 0x1F:
        out += number_literal(n->number);
        // A number that is not finite was written as @na and so counts as no constant.
        if (std::isfinite(n->number)) constant = n->number;
        return;
    case 0x20: write_array_constant(n, out); return;
    case 0x21:
    case 0x22: {
        // A function of constants that the compiler would refuse is the error value, as the
        // workbook shows it.
        const std::size_t at = out.size();
        write_function(n, mode, out);
        // Replaces whatever the last operand written left in constant.
        constant = function_value(n);
        if (constant && !std::isfinite(*constant)) {
            out.resize(at);
            out += "@na";
            constant.reset();
        }
        return;
    }
    case 0x23:
    case 0x39: site.write_name(n->token, mode, out); return;
    case 0x2C:
    case 0x3A: {
        // A cell the program embeds as its value (or as its formula, when that is a constant)
        // is a constant here as well.
        const std::size_t at = out.size();
        FormulaWriting::NestedConstant& nested_constant = site.writing().nested_constant;
        // Cleared before the reference is written, so a value found afterwards can only come from
        // a formula nested in this one.
        nested_constant = {};
        site.write_reference(n->token, mode, out);
        // A view into out, valid only as long as nothing more is appended.
        const std::string_view written = std::string_view(out).substr(at);
        constant = literal_value(written);
        // A nested formula such as 2+3 is no plain literal but has a known value. It is used only
        // if its text is the whole of what was written for this cell.
        if (!constant && nested_constant.value && written == nested_constant.text) constant = nested_constant.value;
        return;
    }
    case 0x2D:
    case 0x3B:
    case kTokenRunArea:
    case kTokenRunArea3d: site.write_reference(n->token, mode, out); return;
    case kTokenSeriesRef: site.write_series_reference(n->token, out); return;
    case kTokenStep:
        write_step_index(le16(n->token + 1), le16(n->token + 3), le16(n->token + 5),
                         le16(n->token + 7), out);
        return;
    default: raise_error_text("Unimplemented function while generating formula");
    }
}

// Appends the translation of one formula. tokens holds length bytes of tokens followed directly by
// extra bytes of array constant data. The first pass checks and counts the tokens, the second
// builds the tree; only then is anything written, wrapped to suit the owner. A formula met inside
// another is written as a bare expression.
void write_formula_text(TranslationSite& site, const std::uint8_t* tokens, std::size_t length,
                        std::size_t extra, std::string& out) {
    Tree tree{site, site.level(), tokens + length + extra, {}};
    const std::uint8_t* p = tokens;
    const std::uint8_t* stop = tokens + length;
    const std::uint8_t* block = stop;  // array constants follow the tokens, in order
    // Count the nodes first so that the node list never moves.
    std::size_t node_count = 0;
    for (const std::uint8_t* q = p; q < stop;) {
        const std::size_t size = formula_token_size(tree.level, q, stop);
        if (size == 0) {
            // A known token cut short by the end of the formula is a damaged file; any other
            // code has no translation.
            static const std::uint8_t padded[32] = {};
            // The code alone is measured again with zero fields and ample room, 32 bytes being
            // longer than any token in that form. If it now has a size, the code is known and the
            // real token was cut short.
            std::uint8_t probe[32];
            std::memcpy(probe, padded, sizeof probe);
            probe[0] = *q;
            if (*q == 0x08 || (*q >= 0x0F && *q <= 0x11) ||
                formula_token_size(tree.level, probe, probe + sizeof probe) == 0)
                raise_error_text("Unimplemented function while generating formula");
            invalid_format();
        }
        ++node_count;
        q += size;
    }
    // Operands and the stack hold pointers into this vector, so it must not reallocate. Each token
    // adds at most one node, which makes the count sufficient.
    tree.nodes.reserve(node_count);
    std::vector<Node*> stack;
    std::size_t area_used = 0;
    // Takes n_ops operands off the stack and puts the new node in their place. bytes is the charge
    // against the work area and may differ from the token's size in the file.
    auto push = [&](const std::uint8_t* t, std::size_t bytes, std::size_t n_ops) -> Node& {
        if (stack.size() < n_ops) raise_error_text("Invalid address while generating formula");
        // First work area: the token and a pointer for each operand. A binary operator costs 1 + 2
        // * 8 = 17 bytes.
        area_used += bytes + n_ops * kPointerBytes;
        if (area_used > kWorkAreaBytes) raise_error_text("Formula too large");
        Node node;
        node.token = t;
        node.code = *t;
        // Copies the top n_ops entries in stack order, which is the formula's left-to-right order,
        // before they are removed.
        node.operands.assign(stack.end() - static_cast<std::ptrdiff_t>(n_ops), stack.end());
        stack.resize(stack.size() - n_ops);
        tree.nodes.push_back(std::move(node));
        // Second work area: the operand stack, which may hold 32808 / 8 = 4101 entries at once.
        if ((stack.size() + 1) * kPointerBytes > kWorkAreaBytes) raise_error_text("Formula too large");
        stack.push_back(&tree.nodes.back());
        return tree.nodes.back();
    };
    const bool name_owner = site.owner_is_formula_name();
    while (p < stop) {
        const std::uint8_t code = *p;
        // Cannot be 0 here, because the first pass measured the same tokens with the same limit.
        const std::size_t size = formula_token_size(tree.level, p, stop);
        switch (code) {
        case 0x03: case 0x04: case 0x05: case 0x06: case 0x07:
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
            push(p, 1, 2);
            tree.has_operator = true;
            break;
        case 0x12: case 0x13: case 0x14: case 0x15: push(p, 1, 1); break;
        case 0x16: push(p, 1, 0); break;
        case 0x17:
            push(p, size, 0);
            tree.has_string = true;
            break;
        case 0x19:
            // Only the form with bit 0x10 stands for a function, a sum of one operand. The other
            // forms add no node and are just stepped over.
            if (p[1] & 0x10) push(p, 4, 1);
            break;
        case 0x1C: case 0x1D: case 0x1E: push(p, size, 0); break;
        case 0x1F: {
            Node& n = push(p, 9, 0);
            // The number may lie at any address, so it is copied out rather than read through a
            // double pointer.
            std::memcpy(&n.number, p + 1, sizeof n.number);
            break;
        }
        case 0x20: {
            Node& n = push(p, 12, 0);
            if (tree.end - block < 3) invalid_format();
            n.block = block;
            // Same reading of the dimensions as in write_array_constant.
            int columns = block[0];
            int rows = le16(block + 1);
            if (tree.level == 8) {
                if (columns == 0) columns = 256;
            } else {
                columns += 1;
                rows += 1;
            }
            const std::uint8_t* q = block + 3;
            // Walks over the items to find where the next array constant begins and to check that
            // this one is complete. Two rows of three numbers take 3 + 6 * 9 = 57 bytes.
            for (long i = 0; i < static_cast<long>(columns) * rows; ++i) {
                if (q >= tree.end) invalid_format();
                std::size_t item = 9;
                if (*q == 2) {
                    if (tree.level == 8) {
                        if (tree.end - q < 2) invalid_format();
                        item = 2u + q[1];
                    } else {
                        if (tree.end - q < 4) invalid_format();
                        const std::size_t body = string_data_length(le16(q + 1), q + 3, tree.end);
                        if (body == 0) invalid_format();
                        item = 3 + body;
                    }
                }
                if (static_cast<std::size_t>(tree.end - q) < item) invalid_format();
                q += item;
            }
            // The next array token in the formula takes its data from here, so the blocks must be
            // consumed in token order.
            block = q;
            tree.has_array = true;
            break;
        }
        case 0x21: {
            const int count = fixed_function_operand_count(le16(p + 1));
            if (count < 0) raise_error_text("Unimplemented function while generating formula");
            push(p, 3, static_cast<std::size_t>(count));
            // A function's result is taken as one value, whatever areas its operands covered.
            tree.multi_cell = false;
            break;
        }
        case 0x22:
            // The low seven bits of the second byte are the number of operands.
            push(p, 4, p[1] & 0x7F);
            tree.multi_cell = false;
            break;
        case 0x23:
        case 0x39: {
            push(p, size, 0);
            int rows = 1, cols = 1;
            if (name_owner && site.name_range_size(p, rows, cols) && (rows > 1 || cols > 1)) {
                tree.multi_cell = true;
                tree.rows = rows;
                tree.cols = cols;
            }
            break;
        }
        case 0x01: case 0x2C: case 0x3A: push(p, size, 0); break;
        case 0x2D: case 0x3B: case kTokenRunArea: case kTokenRunArea3d: {
            if (name_owner) {
                RefRect r;
                if (site.operand_rect(p, r)) {
                    // The difference is taken without sign, so an area given from its last corner
                    // to its first has the same size: rows 4 to 2 make 3.
                    tree.rows = std::abs(r.last_row - r.first_row) + 1;
                    tree.cols = std::abs(r.last_col - r.first_col) + 1;
                    tree.multi_cell = tree.rows > 1 || tree.cols > 1;
                }
            }
            push(p, size, 0);
            break;
        }
        case kTokenSeriesRef: case kTokenStep: push(p, size, 0); break;
        default: raise_error_text("Unimplemented function while generating formula");
        }
        p += size;
    }
    if (stack.empty()) raise_error_text("Invalid address while generating formula");
    // The top of the stack is the whole formula, with everything it uses reachable through its
    // operands.
    const Node* root = stack.back();

    FormulaWriting& writing = site.writing();
    // The destructor lowers the depth again on every way out, exceptions included; otherwise later
    // formulas would be taken for nested ones.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    };
    // Must be read before Depth raises the count, or every formula would look nested.
    const bool nested = writing.depth > 0;
    Depth depth(writing.depth);
    if (nested) {
        const std::size_t at = out.size();
        // The surrounding formula may apply an operator to this text, so an expression with a
        // binary operator is enclosed to keep it together.
        if (tree.has_operator) out += '(';
        tree.write(root, kModeValue, out);
        if (tree.has_operator) out += ')';
        // Left for the reference being written one level up, which compares the text, parentheses
        // included, with what it received.
        writing.nested_constant = {out.substr(at), tree.constant};
    } else if (site.owner_is_array_formula()) {
        out += "{=";
        tree.write(root, kModeArray, out);
        out += '}';
    } else if (!name_owner) {
        tree.write(root, kModeValue, out);
    } else if (tree.multi_cell) {
        // A name over several cells is declared as an array with its size: 3 rows and 2 columns
        // give [3][2].
        out += "\r\narray " + site.owner_text() + "[" + std::to_string(tree.rows) + "][" +
               std::to_string(tree.cols) + "] = {=";
        tree.write(root, kModeArray, out);
        out += '}';
    } else {
        // The kind of declaration follows from what the formula contains; an array constant takes
        // precedence over a string, and without either the name is a value.
        out += tree.has_array ? "\r\narray " : tree.has_string ? "\r\nstring " : "\r\nvalue ";
        out += site.owner_text() + " = ";
        tree.write(root, kModeValue, out);
    }
}

}  // namespace jov
