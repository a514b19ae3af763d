// Formula translation: token streams in the binary encoding, written as expressions of the
// modelling language. The references are named by a small site that follows the naming the
// generator uses for cells with names of their own (S_A1), so the expected texts are the ones a
// reader works out by hand from the formula.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/errors.h"
#include "spreadsheet/convert/formula_text.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The column is zero-based, and there is no digit for zero, which is why one is subtracted before
// each division. Column 25 gives Z; column 26 starts with c = 27, inserts A, goes on with c = 1,
// inserts A again and gives AA.
std::string letters(int col) {
    std::string s;
    for (int c = col + 1; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
    return s;
}

// Token builders for the BIFF8 encoding (rows and columns absolute unless asked).
void add16(Bytes& b, unsigned v) {
    // The low byte goes first, and bits above the sixteenth are dropped.
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Rows and columns are zero-based, so ref(0, 1) is cell B1. The token is five bytes: the code, the
// row and the column.
Bytes ref(int row, int col) {
    Bytes b{0x2C};
    add16(b, static_cast<unsigned>(row));
    add16(b, static_cast<unsigned>(col));
    return b;
}
// The arguments come corner by corner, but the token holds both rows before both columns: area(0,
// 2, 8, 2), which is C1:C9, stores 0, 8, 2, 2. The site's reads at offsets 1, 3, 5 and 7 depend on
// that order.
Bytes area(int r1, int c1, int r2, int c2) {
    Bytes b{0x2D};
    add16(b, static_cast<unsigned>(r1));
    add16(b, static_cast<unsigned>(r2));
    add16(b, static_cast<unsigned>(c1));
    add16(b, static_cast<unsigned>(c2));
    return b;
}
// The value is an unsigned 16-bit number, so a negative constant needs a negation token (0x13)
// after it or the floating-point token.
Bytes integer(unsigned v) {
    Bytes b{0x1E};
    add16(b, v);
    return b;
}
Bytes number(double d) {
    Bytes b{0x1F, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(&b[1], &d, sizeof d);
    return b;
}
// The index counts from one; the site subtracts one to reach its table. The two zero bytes after
// it fill out the token.
Bytes name(unsigned index) {
    Bytes b{0x23};
    add16(b, index);
    add16(b, 0);
    return b;
}
Bytes op(std::uint8_t code) { return Bytes{code}; }
Bytes missing() { return Bytes{0x16}; }
Bytes boolean(bool v) { return Bytes{0x1D, static_cast<std::uint8_t>(v)}; }
// The token holds no argument count, as the function's number fixes it. The variable form below
// stores the count in the byte before the number.
Bytes func(unsigned number) {
    Bytes b{0x21};
    add16(b, number);
    return b;
}
Bytes funcvar(unsigned argc, unsigned number) {
    Bytes b{0x22, static_cast<std::uint8_t>(argc)};
    add16(b, number);
    return b;
}
// The length is one byte, so a text has at most 255 characters. The zero after it says that each
// character takes one byte.
Bytes str8(const std::string& s) {
    Bytes b{0x17, static_cast<std::uint8_t>(s.size()), 0};
    for (char c : s) b.push_back(static_cast<std::uint8_t>(c));
    return b;
}
// Tokens are in postfix order: operands come first, then the operator or function that takes them.
// cat({a1, b1, op(0x03)}) is A1+B1.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        for (std::uint8_t byte : p) b.push_back(byte);
    return b;
}

// Names cells "S_<letters><row>", areas by their corners, and names from a table; records the
// mode each range was asked in.
class TableSite : public TranslationSite {
public:
    // Zero-based position of the cell that owns the formula; ROW and COLUMN without an operand
    // answer from it.
    int row = 0, col = 0;
    // When set, the translation is a whole statement that begins with a head naming the owner, not
    // a bare expression.
    bool formula_name = false;
    std::string owner = "OWNER";
    // The rectangle is zero-based and inclusive, in the order first row, first column, last row,
    // last column: {0, 3, 9, 5} is D1:F10.
    struct Name {
        std::string text;
        RefRect rect;
    };
    std::vector<Name> names;
    // Gets one entry for each area or name that is written. Single cells add nothing, so tests can
    // compare the whole list.
    std::vector<int> modes;
    int not_implemented_count = 0;
    bool replaced = false;

    int level() const override { return 9; }
    int owner_row() const override { return row; }
    int owner_col() const override { return col; }
    bool owner_is_formula_name() const override { return formula_name; }
    bool owner_is_array_formula() const override { return false; }
    std::string owner_text() const override { return owner; }
    static int u16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
    // Cells written where they are used, as the generator embeds them: by their value's text,
    // or by their formula (written nested).
    std::map<std::string, std::string> values;
    std::map<std::string, Bytes> formulas;
    // A token with code 0x2C is a cell and takes the first match: an embedded value, an embedded
    // formula, then its own name. The rest are read as areas, so the offsets for the last row and
    // the columns hold only for an area token.
    void write_reference(const std::uint8_t* t, int mode, std::string& out) override {
        if (t[0] == 0x2C) {
            const std::string cell = letters(u16(t + 3) & 0xFF) + std::to_string(u16(t + 1) + 1);
            if (values.count(cell)) {
                out += values[cell];
            } else if (formulas.count(cell)) {
                const Bytes f = formulas[cell];
                // The nested call shares this site and so its writing state. That is how the
                // writer knows it is inside another formula and adds parentheses: A1+D1 with D1 as
                // 1-1 becomes 5+(1-1).
                write_formula_text(*this, f.data(), f.size(), 0, out);
            } else {
                out += "S_" + cell;
            }
            return;
        }
        modes.push_back(mode);
        out += "R_" + letters(u16(t + 5) & 0xFF) + std::to_string(u16(t + 1) + 1) + "_" +
               letters(u16(t + 7) & 0xFF) + std::to_string(u16(t + 3) + 1);
    }
    void write_name(const std::uint8_t* t, int mode, std::string& out) override {
        modes.push_back(mode);
        out += names.at(static_cast<std::size_t>(u16(t + 1) - 1)).text;
    }
    void write_series_reference(const std::uint8_t*, std::string& out) override { out += "SER"; }
    // Takes an area token and names its upper left cell, so B1:B4 gives S_B1.
    void write_first_cell(const std::uint8_t* t, std::string& out) override {
        out += "S_" + letters(u16(t + 5) & 0xFF) + std::to_string(u16(t + 1) + 1);
    }
    // Gives the zero-based, inclusive corners of a name, a cell or an area. A cell yields the same
    // row and column twice, which makes it a rectangle of one by one.
    bool operand_rect(const std::uint8_t* t, RefRect& r) override {
        if (t[0] == 0x23) {
            r = names.at(static_cast<std::size_t>(u16(t + 1) - 1)).rect;
            return true;
        }
        if (t[0] == 0x2C) {
            r = {u16(t + 1), u16(t + 3) & 0xFF, u16(t + 1), u16(t + 3) & 0xFF};
            return true;
        }
        r = {u16(t + 1), u16(t + 5) & 0xFF, u16(t + 3), u16(t + 7) & 0xFF};
        return true;
    }
    bool operand_is_one_column(const std::uint8_t* t) override {
        RefRect r;
        operand_rect(t, r);
        return r.first_col == r.last_col;
    }
    // Both ends belong to the range, hence the added one: {0, 3, 9, 5} has 10 rows and 3 columns.
    bool name_range_size(const std::uint8_t* t, int& rows, int& cols) override {
        const RefRect r = names.at(static_cast<std::size_t>(u16(t + 1) - 1)).rect;
        rows = r.last_row - r.first_row + 1;
        cols = r.last_col - r.first_col + 1;
        return true;
    }
    // The returned text takes the place of what cannot be translated. The count lets a test tell
    // this replacement from an @na that the formula itself asked for.
    std::string not_implemented() override {
        ++not_implemented_count;
        return "@na";
    }
    void character_replaced() override { replaced = true; }
    // The formulas this site embeds are written through itself, in the same writing.
    FormulaWriting writing_state;
    FormulaWriting& writing() override { return writing_state; }
};

// The extra bytes hold the contents of array constants and must follow the tokens directly in one
// buffer; the two lengths passed on tell the writer where the tokens end.
std::string translate(TableSite& site, const Bytes& tokens, const Bytes& extra = {}) {
    const Bytes all = cat({tokens, extra});
    std::string out;
    write_formula_text(site, all.data(), tokens.size(), extra.size(), out);
    return out;
}

// Returns the message of the error. The fixed text at the end makes a stream that was accepted
// fail the comparison instead of passing unnoticed.
std::string raised(TableSite& site, const Bytes& tokens) {
    try {
        translate(site, tokens);
    } catch (const JovError& e) {
        return e.text();
    }
    return "(nothing raised)";
}

// Parentheses come from the 0x15 token, not from operator precedence: A1, B1, 2, times, plus needs
// none, while A1, B1, plus, 0x15, 2, times keeps its pair. Percent is different, as it turns into
// a division and brings its own pair. A unary plus leaves no trace in the text.
TEST(FormulaText, OperatorsKeepTheFormulasOwnParentheses) {
    const Bytes a1 = ref(0, 0), b1 = ref(0, 1);
    const struct {
        Bytes tokens;
        const char* expected;
    } cases[] = {
        {cat({a1, b1, integer(2), op(0x05), op(0x03)}), "S_A1+S_B1*2"},
        {cat({a1, b1, op(0x03), op(0x15), integer(2), op(0x05)}), "(S_A1+S_B1)*2"},
        {cat({a1, op(0x14)}), "(S_A1/100)"},
        {cat({a1, op(0x13)}), "-S_A1"},
        {cat({a1, op(0x12)}), "S_A1"},
        {cat({a1, b1, op(0x07)}), "S_A1^S_B1"},
        {cat({a1, b1, op(0x0B)}), "S_A1==S_B1"},
        {cat({a1, b1, op(0x0E)}), "S_A1!=S_B1"},
        {cat({a1, b1, op(0x0A)}), "S_A1<=S_B1"},
        {cat({a1, b1, op(0x0D)}), "S_A1>S_B1"},
        {number(1e20), "1e+20"},
        {integer(7), "7"},
        {number(0.1), "0.1"},
        // Seventeen digits where fifteen would not read back as the same number.
        {number(0.30000000000000004), "0.30000000000000004"},
        {boolean(true), "@true"},
        {Bytes{0x1C, 0x07}, "@na"},
        {str8("He said \"no\""), "\"He said \\\"no\\\"\""},
    };
    for (const auto& c : cases) {
        TableSite site;
        EXPECT_EQ(translate(site, c.tokens), c.expected);
    }
}

// Arithmetic on constants, the cells embedded as their values among them, is computed by the
// program's compiler, which refuses a program where that gives no number. The workbook shows
// an error value there (#DIV/0!, #NUM!): the translation writes it as @na, the error value of
// the language, and leaves every other constant expression as written.
TEST(FormulaText, ArithmeticOnConstantsThatGivesNoNumberIsTheErrorValue) {
    // A1 to E1 are given contents in the loop below, so the writer sees constants there; F1 gets
    // none and stays a named cell. Zero must be recognised through each form it takes: B1
    // directly, its negation, 1-1 in parentheses, FALSE, and results such as INT(0.5) or SQRT(0).
    // The error replaces just the smallest failing part, so 5/0+1 becomes @na+1.
    const Bytes a1 = ref(0, 0), b1 = ref(0, 1), c1 = ref(0, 2), d1 = ref(0, 3), e1 = ref(0, 4), f1 = ref(0, 5);
    const struct {
        Bytes tokens;
        const char* expected;
    } cases[] = {
        // A1 5 and B1 0 embedded: 5/0.
        {cat({a1, b1, op(0x06)}), "@na"},
        {cat({integer(5), integer(0), op(0x06)}), "@na"},
        {cat({integer(0), integer(0), op(0x06)}), "@na"},
        {cat({a1, b1, op(0x06), integer(1), op(0x03)}), "@na+1"},
        {cat({a1, b1, op(0x06), op(0x15), integer(1), op(0x03)}), "(@na)+1"},
        // D1 is the formula 1-1, written nested; E1 is FALSE; C1 is -2, written " -2".
        {cat({a1, d1, op(0x06)}), "@na"},
        {cat({a1, e1, op(0x06)}), "@na"},
        {cat({c1, b1, op(0x13), op(0x06)}), "@na"},
        {cat({integer(2), integer(3), op(0x03), op(0x15), integer(1), integer(1), op(0x04), op(0x15), op(0x06)}),
         "@na"},
        {cat({a1, op(0x14), b1, op(0x06)}), "@na"},
        // Overflows, and a power that is no number.
        {cat({number(1e308), integer(10), op(0x05)}), "@na"},
        {cat({integer(10), integer(400), op(0x07)}), "@na"},
        {cat({integer(0), integer(1), op(0x13), op(0x07)}), "@na"},
        // Only the part that gives no number: the branch IF does not take stays harmless.
        {cat({integer(1), integer(1), a1, b1, op(0x06), funcvar(3, 1)}), "@if(1,1,@na)"},
        // Constants that give a number are written as they are.
        {cat({a1, integer(2), op(0x06)}), "5/2"},
        {cat({a1, c1, op(0x05)}), "5* -2"},
        {cat({a1, integer(1), integer(2), op(0x06), op(0x15), op(0x06)}), "5/(1/2)"},
        {cat({a1, d1, op(0x03)}), "5+(1-1)"},
        // A cell with a name of its own is no constant: the run gives the error.
        {cat({f1, integer(0), op(0x06)}), "S_F1/0"},
        // Functions of constants the compiler computes: out of their domain they are errors
        // too; otherwise their value goes on (EXP(0) is 1, INT(0.5) is 0).
        {cat({integer(4), op(0x13), func(20)}), "@na"},
        {cat({b1, func(22)}), "@na"},
        {cat({b1, func(23)}), "@na"},
        {cat({integer(710), func(21)}), "@na"},
        {cat({integer(1), b1, func(39)}), "@na"},
        {cat({integer(8), integer(1), funcvar(2, 109)}), "@na"},
        {cat({c1, funcvar(1, 109)}), "@na"},
        {cat({a1, number(0.5), func(25), op(0x06)}), "@na"},
        {cat({a1, b1, func(20), op(0x06)}), "@na"},
        {cat({a1, func(35), op(0x06)}), "@na"},
        {cat({a1, b1, func(24), op(0x06)}), "@na"},
        {cat({a1, integer(0), func(21), op(0x06)}), "5/@exp(0)"},
        {cat({integer(4), func(20)}), "@sqrt(4)"},
        {cat({a1, integer(2), func(39)}), "xlmod(5,2)"},
        {cat({a1, c1, func(39)}), "xlmod(5, -2)"},
        {cat({integer(8), integer(2), funcvar(2, 109)}), "(@ln(8)/@ln(2))"},
        // A function whose value is not followed leaves what uses it as written.
        {cat({a1, integer(0), funcvar(1, 4), op(0x06)}), "5/@sum(0)"},
    };
    for (const auto& c : cases) {
        TableSite site;
        // The space before -2 keeps the sign apart from an operator before it, as in 5* -2. The
        // text @false must count as zero when it is a divisor.
        site.values = {{"A1", "5"}, {"B1", "0"}, {"C1", " -2"}, {"E1", "@false"}};
        site.formulas = {{"D1", cat({integer(1), integer(1), op(0x04)})}};
        EXPECT_EQ(translate(site, c.tokens), c.expected);
    }
}

// The language counts lookup columns, INDEX positions and CHOOSE cases from zero, so each loses
// one: a constant 3 is written as 2, while a cell becomes (S_B1)-1. PMT, PV and FV put their third
// argument first with its sign turned, so 1000 becomes -1000, -250.5 becomes 250.5, and 0 stays 0.
// Arguments left out get the value the workbook format assumes, such as 1 for the lookup mode and
// the MATCH type.
TEST(FormulaText, FunctionsBecomeTheirCounterparts) {
    // Positions from ROW and COLUMN count from one again: an area over rows 2 to 4 gives {3;4;5},
    // with semicolons between rows, and one over columns 1 to 3 gives {2,3,4}, with commas between
    // columns. Function 46 is the sample variance, so @var is multiplied by the count and divided
    // by the count less one.
    const Bytes a1 = ref(0, 0), b1 = ref(0, 1);
    const Bytes t = name(1);
    const struct {
        Bytes tokens;
        const char* expected;
    } cases[] = {
        {cat({a1, missing(), func(27)}), "@round(S_A1,0)"},
        {cat({a1, integer(2), func(27)}), "@round(S_A1,2)"},
        {cat({a1, integer(1), func(212)}), "@roundup(S_A1,1)"},
        {cat({a1, integer(1), func(213)}), "@rounddown(S_A1,1)"},
        {cat({a1, t, integer(3), funcvar(3, 102)}), "@vlookup(S_A1,T,2)"},
        {cat({a1, t, integer(3), boolean(false), funcvar(4, 102)}), "@vlookup(S_A1,T,2,0)"},
        {cat({a1, t, integer(3), func(35), funcvar(4, 102)}), "@vlookup(S_A1,T,2,0)"},
        {cat({a1, t, integer(3), func(34), funcvar(4, 101)}), "@hlookup(S_A1,T,2,1)"},
        {cat({a1, t, integer(3), boolean(true), funcvar(4, 101)}), "@hlookup(S_A1,T,2,1)"},
        {cat({a1, t, integer(3), missing(), funcvar(4, 102)}), "@vlookup(S_A1,T,2,1)"},
        {cat({a1, t, b1, funcvar(3, 102)}), "@vlookup(S_A1,T,(S_B1)-1)"},
        {cat({a1, t, integer(0), funcvar(3, 102)}), "@vlookup(S_A1,T,-1)"},
        {cat({number(0.05), integer(10), b1, funcvar(3, 59)}), "@pmt(-(S_B1),0.05,10)"},
        {cat({number(0.05), integer(10), integer(1000), funcvar(3, 59)}), "@pmt(-1000,0.05,10)"},
        {cat({number(0.05), integer(10), number(-250.5), funcvar(3, 56)}), "@pv(250.5,0.05,10)"},
        {cat({number(0.05), integer(10), integer(0), funcvar(3, 57)}), "@fv(0,0.05,10)"},
        {cat({area(0, 2, 8, 2), integer(4), funcvar(2, 29)}), "xlindex(R_C1_C9,3,0)"},
        {cat({area(0, 2, 0, 10), integer(4), funcvar(2, 29)}), "xlindex(R_C1_K1,0,3)"},
        {cat({area(0, 2, 4, 5), integer(2), integer(3), funcvar(3, 29)}), "xlindex(R_C1_F5,1,2)"},
        {cat({area(0, 2, 4, 5), missing(), integer(3), funcvar(3, 29)}), "xlindex(R_C1_F5,0,2)"},
        {cat({area(2, 0, 4, 0), funcvar(1, 8)}), "{3;4;5}"},
        {cat({area(0, 1, 0, 3), funcvar(1, 9)}), "{2,3,4}"},
        {cat({ref(6, 3), funcvar(1, 8)}), "7"},
        {cat({ref(6, 3), funcvar(1, 9)}), "4"},
        {cat({a1, funcvar(1, 1)}), "@if(S_A1,0,0)"},
        {cat({a1, b1, funcvar(2, 1)}), "@if(S_A1,S_B1,0)"},
        {cat({a1, missing(), funcvar(2, 1)}), "@if(S_A1,0,0)"},
        {cat({a1, missing(), b1, funcvar(3, 1)}), "@if(S_A1,0,S_B1)"},
        {cat({a1, b1, integer(3), funcvar(3, 1)}), "@if(S_A1,S_B1,3)"},
        {cat({a1, area(0, 1, 5, 1), funcvar(2, 4)}), "@sum(S_A1,R_B1_B6)"},
        {cat({area(0, 1, 5, 1), Bytes{0x19, 0x10, 0, 0}}), "@sum(R_B1_B6)"},
        {cat({a1, b1, funcvar(2, 0)}), "@count(S_A1,S_B1)"},
        {cat({a1, b1, funcvar(2, 5)}), "@avg(S_A1,S_B1)"},
        {cat({a1, b1, funcvar(2, 6)}), "@min(S_A1,S_B1)"},
        {cat({a1, b1, funcvar(2, 7)}), "@max(S_A1,S_B1)"},
        {cat({a1, b1, funcvar(2, 36)}), "xland(S_A1,S_B1)"},
        {cat({a1, b1, funcvar(2, 37)}), "xlor(S_A1,S_B1)"},
        {cat({a1, b1, funcvar(2, 46)}),
         "(@var(S_A1,S_B1)*@count(S_A1,S_B1)/(@count(S_A1,S_B1)-1))"},
        {cat({a1, b1, funcvar(2, 183)}), "@product(S_A1,S_B1)"},
        {cat({a1, b1, funcvar(2, 193)}), "@std(S_A1,S_B1)"},
        {cat({a1, b1, funcvar(2, 227)}), "xlmedian(S_A1,S_B1)"},
        {cat({area(0, 0, 3, 0), area(0, 1, 3, 1), funcvar(2, 228)}), "@sumproduct(R_A1_A4,R_B1_B4)"},
        {cat({number(0.1), area(0, 1, 3, 1), funcvar(2, 11)}), "@npv(0.1,R_B1_B4)"},
        {cat({area(0, 1, 3, 1), funcvar(1, 62)}), "@irr(0,R_B1_B4)"},
        {cat({area(0, 1, 3, 1), number(0.2), funcvar(2, 62)}), "@irr(0.2,R_B1_B4)"},
        {cat({a1, area(0, 1, 3, 1), funcvar(2, 64)}), "xlmatch(S_A1,R_B1_B4,1)"},
        {cat({a1, area(0, 1, 3, 1), integer(0), funcvar(3, 64)}), "xlmatch(S_A1,R_B1_B4,0)"},
        {cat({a1, area(0, 1, 3, 1), missing(), funcvar(3, 64)}), "xlmatch(S_A1,R_B1_B4,1)"},
        {cat({integer(2), a1, b1, funcvar(3, 100)}), "@choose(1,S_A1,S_B1)"},
        {cat({a1, integer(2), funcvar(2, 109)}), "(@ln(S_A1)/@ln(2))"},
        {cat({a1, funcvar(1, 109)}), "@log(S_A1)"},
        {cat({a1, b1, integer(5), integer(1), funcvar(4, 144)}), "@ddb(S_A1,S_B1,5,1)"},
        {cat({a1, funcvar(1, 197)}), "@int(S_A1)"},
        {cat({a1, b1, integer(5), func(142)}), "@sln(S_A1,S_B1,5)"},
        {cat({a1, b1, integer(5), integer(2), func(143)}), "@syd(S_A1,S_B1,5,2)"},
        {cat({a1, func(20)}), "@sqrt(S_A1)"},
        {cat({a1, func(21)}), "@exp(S_A1)"},
        {cat({a1, func(22)}), "@ln(S_A1)"},
        {cat({a1, func(23)}), "@log(S_A1)"},
        {cat({a1, func(24)}), "@abs(S_A1)"},
        {cat({a1, func(25)}), "xlint(S_A1)"},
        {cat({a1, b1, func(39)}), "xlmod(S_A1,S_B1)"},
        {cat({a1, func(38)}), "!(S_A1)"},
        {cat({a1, func(131)}), "(S_A1)"},
        {cat({area(0, 1, 3, 1), func(76)}), "@rows(R_B1_B4)"},
        {cat({area(0, 1, 3, 1), func(77)}), "@cols(R_B1_B4)"},
        {cat({area(0, 1, 3, 1), func(83)}), "xltranspose(R_B1_B4)"},
        {cat({area(0, 1, 3, 1), integer(2), op(0x05), func(83)}), "xltranspose(R_B1_B4*2)"},
        // One value transposed is that value: the language transposes only arrays.
        {cat({a1, func(83)}), "(S_A1)"},
        {cat({a1, integer(2), op(0x05), func(83)}), "(S_A1*2)"},
        {cat({area(0, 1, 3, 1), funcvar(1, 4), func(83)}), "(@sum(R_B1_B4))"},
        {cat({area(0, 1, 3, 1), func(130)}), "@s(S_B1)"},
        {cat({a1, func(130)}), "@s(S_A1)"},
        {cat({area(0, 1, 3, 1), integer(2), func(325)}), "xllarge(R_B1_B4,2)"},
        {cat({area(0, 1, 3, 1), integer(2), func(326)}), "xlsmall(R_B1_B4,2)"},
        {cat({a1, t, integer(3), func(102)}), "@vlookup(S_A1,T,2)"},
        {func(10), "@na"},
        {func(19), "@pi"},
        {func(34), "@true"},
        {func(35), "@false"},
        // NPER and RATE: the forms that have a counterpart.
        {cat({number(0.05), missing(), integer(100), integer(200), funcvar(4, 58)}),
         "@cterm(0.05,200,-100)"},
        {cat({number(0.05), integer(100), missing(), integer(200), funcvar(4, 58)}),
         "@term(-100,0.05,200)"},
        {cat({integer(10), missing(), integer(100), integer(200), funcvar(4, 60)}),
         "@rate(200,-100,10)"},
    };
    for (const auto& c : cases) {
        TableSite site;
        // T is D1:F10. It is added for every case because a name token looks up its entry in this
        // table, and the lookup throws if the entry is absent.
        site.names.push_back({"T", {0, 3, 9, 5}});
        EXPECT_EQ(translate(site, c.tokens), c.expected);
        // NA() is expected to give @na, the same text as the replacement for an untranslatable
        // formula, so only the count shows that nothing was replaced.
        EXPECT_EQ(site.not_implemented_count, 0) << c.expected;
    }
}

TEST(FormulaText, RangeOperandsAreAskedInTheirModes) {
    TableSite site;
    site.names.push_back({"T", {0, 3, 9, 5}});
    translate(site, cat({ref(0, 0), name(1), integer(3), funcvar(3, 102)}));
    // The lookup table is asked for as an array. The lookup value A1 is a single cell and leaves
    // no entry.
    EXPECT_EQ(site.modes, std::vector<int>{kModeArray});
    // The same site serves all the formulas here, so its list is emptied before each one.
    site.modes.clear();
    translate(site, cat({area(0, 1, 3, 1), ref(0, 0), funcvar(2, 4)}));
    EXPECT_EQ(site.modes, std::vector<int>{kModeRange});
    site.modes.clear();
    translate(site, cat({area(0, 1, 3, 1), integer(1), op(0x03)}));
    // The same area that SUM takes as a range is asked for by value when it is an operand of plain
    // arithmetic.
    EXPECT_EQ(site.modes, std::vector<int>{kModeValue});
    site.modes.clear();
    translate(site, cat({number(0.1), area(0, 1, 3, 1), funcvar(2, 11)}));
    EXPECT_EQ(site.modes, std::vector<int>{kModeRange});
    site.modes.clear();
    translate(site, cat({area(0, 1, 3, 1), integer(2), func(325)}));
    EXPECT_EQ(site.modes, std::vector<int>{kModeArray});
}

// In each case the function is the whole formula, so the entire text must become @na. The first
// has 10 as payment and 100 as present value; the third repeats that without a future value. The
// last uses cell A1 as lookup mode, which is unknown until the program runs.
TEST(FormulaText, WhatHasNoCounterpartIsReplacedAndReported) {
    const Bytes a1 = ref(0, 0);
    const Bytes cases[] = {
        // NPER with both pmt and pv, RATE with pmt, INDEX with an area number, a missing
        // operand where none may be missing, a lookup mode that is not a constant.
        cat({number(0.05), integer(10), integer(100), integer(200), funcvar(4, 58)}),
        cat({integer(10), integer(5), integer(100), integer(200), funcvar(4, 60)}),
        cat({number(0.05), integer(10), integer(100), funcvar(3, 58)}),
        cat({area(0, 0, 3, 3), integer(1), integer(1), integer(1), funcvar(4, 29)}),
        cat({missing(), func(20)}),
        cat({a1, name(1), integer(3), a1, funcvar(4, 102)}),
    };
    for (const Bytes& tokens : cases) {
        TableSite site;
        site.names.push_back({"T", {0, 3, 9, 5}});
        EXPECT_EQ(translate(site, tokens), "@na");
        // Exactly one report is expected, so a replacement that is counted twice fails as well.
        EXPECT_EQ(site.not_implemented_count, 1);
    }
}

TEST(FormulaText, RowAndColumnWithoutOperandAreTheOwnersPosition) {
    TableSite site;
    // Zero-based row 4 and column 2 are cell C5, so COLUMN() gives 3 and ROW() gives 5.
    site.row = 4;
    site.col = 2;
    EXPECT_EQ(translate(site, funcvar(0, 9)), "3");
    EXPECT_EQ(translate(site, funcvar(0, 8)), "5");
    site.names.push_back({"ONE", {6, 1, 6, 1}});
    site.names.push_back({"COLS", {6, 1, 6, 3}});
    // ONE covers a single cell, so its row is a plain number. COLS is three columns wide and gives
    // an array even though it has one row.
    EXPECT_EQ(translate(site, cat({name(1), funcvar(1, 8)})), "7");
    EXPECT_EQ(translate(site, cat({name(2), funcvar(1, 9)})), "{2,3,4}");
    // The number 2 has no position on a sheet, so ROW(2) raises an error instead of being replaced
    // by @na.
    EXPECT_EQ(raised(site, cat({integer(2), funcvar(1, 8)})),
              "Invalid argument for variable-argument function");
}

TEST(FormulaText, ArrayConstantsAreWrittenRowByRow) {
    // {1,"a";TRUE,#N/A} in BIFF8: 2 columns (stored 1), 2 rows (stored 1).
    const Bytes one = number(1);
    // The block starts with the column count less one in one byte and the row count less one in
    // two. Then come the items, row by row, each led by its type: 1 for a number, 2 for a text
    // with a two-byte length and a flag byte, 4 for a truth value, 16 for an error. Skipping the
    // first byte of one leaves the eight bytes of the double without the token code.
    const Bytes block = cat({Bytes{1, 1, 0}, Bytes{1}, Bytes(one.begin() + 1, one.end()),
                             Bytes{2, 1, 0, 0, 'a'}, Bytes{4, 1, 0, 0, 0, 0, 0, 0, 0},
                             Bytes{16, 0x2A, 0, 0, 0, 0, 0, 0, 0}});
    // The token only marks where the array stands in the formula and holds none of its values, so
    // the translation depends on the block passed as extra bytes.
    Bytes token{0x20, 0, 0, 0, 0, 0, 0, 0};
    TableSite site;
    EXPECT_EQ(translate(site, token, block), "{1,\"a\";@true,@na}");
    Bytes bad = block;
    // Offset 3 is the first byte after the three bytes of size, which is the type of the first
    // item.
    bad[3] = 3;  // an item type that has no counterpart
    std::string out;
    // The writer is called directly because raised() takes no extra bytes.
    const Bytes all = cat({token, bad});
    try {
        write_formula_text(site, all.data(), token.size(), bad.size(), out);
        // This records a failure without throwing, so the handler below does not catch it.
        ADD_FAILURE() << "nothing raised";
    } catch (const JovError& e) {
        EXPECT_EQ(e.text(), "Invalid data type while generating array constant");
    }
}

// The head depends on the kind of result: value for a number, string for a text, and array with
// its dimensions for a range. Rows 0 to 2 and columns 1 to 2 give [3][2]. Each statement begins
// with its own line break.
TEST(FormulaText, AFormulaNameWritesItsStatementHead) {
    TableSite site;
    site.formula_name = true;
    site.owner = "Rate2";
    EXPECT_EQ(translate(site, cat({ref(0, 0), integer(2), op(0x05)})), "\r\nvalue Rate2 = S_A1*2");
    EXPECT_EQ(translate(site, str8("x")), "\r\nstring Rate2 = \"x\"");
    EXPECT_EQ(translate(site, cat({area(0, 1, 2, 2), integer(2), op(0x05)})),
              "\r\narray Rate2[3][2] = {=R_B1_C3*2}");
}

TEST(FormulaText, BrokenStreamsAreRefused) {
    TableSite site;
    EXPECT_EQ(raised(site, Bytes{}), "Invalid address while generating formula");
    // An addition with nothing before it finds no operands and gets the same message as an empty
    // stream.
    EXPECT_EQ(raised(site, op(0x03)), "Invalid address while generating formula");
    EXPECT_EQ(raised(site, cat({ref(0, 0), ref(0, 1), op(0x08)})),
              "Unimplemented function while generating formula");
    EXPECT_EQ(raised(site, cat({ref(0, 0), func(15)})),
              "Unimplemented fixed-agrument function while generating operand");
    EXPECT_EQ(raised(site, cat({ref(0, 0), funcvar(1, 300)})),
              "Unimplemented variable argument function while generating operand");
    // Number 4000 is refused with a different message from number 15 above, so the two checks
    // cover separate refusals.
    EXPECT_EQ(raised(site, cat({ref(0, 0), func(4000)})),
              "Unimplemented function while generating formula");
    // A token cut short by the end of the formula.
    Bytes cut = ref(0, 0);
    // Four of the five bytes remain, so reading the column would run past the end. The error must
    // name the file format, as the token itself is incomplete.
    cut.pop_back();
    EXPECT_EQ(raised(site, cut), "Invalid file format.");
    // A formula whose tree does not fit the work areas.
    Bytes big;
    // Each number token takes nine bytes, 36000 in all. No operator joins them, yet the error
    // expected is the one about size, so the limit has to be met before the unused operands
    // matter.
    for (int i = 0; i < 4000; ++i) big = cat({big, number(1)});
    EXPECT_EQ(raised(site, big), "Formula too large");
}

// A formula embedded in another that is refused leaves the writing at the top level: the next
// formula of the same writing writes its own statement head again, not a nested expression.
TEST(FormulaText, ARefusedNestedFormulaLeavesTheWritingAtTheTop) {
    TableSite site;
    site.formula_name = true;
    site.owner = "Rate2";
    // D1 holds A1 and B1 joined by operator 0x08, which the writer refuses. The formula below is
    // D1+1, so the error is raised inside the nested call and passes out through the outer one.
    site.formulas = {{"D1", cat({ref(0, 0), ref(0, 1), op(0x08)})}};
    EXPECT_EQ(raised(site, cat({ref(0, 3), integer(1), op(0x03)})),
              "Unimplemented function while generating formula");
    // The depth must return to zero even though both calls were left by an exception.
    EXPECT_EQ(site.writing().depth, 0);
    // The same site is used again on purpose, since a fresh one would start at depth zero anyway.
    // A1 has no embedded formula here and is written by name.
    EXPECT_EQ(translate(site, cat({ref(0, 0), integer(2), op(0x05)})), "\r\nvalue Rate2 = S_A1*2");
}

// With arguments a, b, c and d the index is int(([$]-a)/b)*d+c. For 2, 3, 5, 2 the index [$] = 2
// gives 5, [$] = 5 gives 7 and [$] = 8 gives 9. Parts that change nothing are left out:
// subtracting 0, dividing by 1 (and the @int with it), multiplying by 1 and adding 0. If nothing
// remains, the bare [$] has no parentheses.
TEST(FormulaText, StepIndexes) {
    const struct {
        unsigned a, b, c, d;
        const char* expected;
    } cases[] = {
        {0, 1, 0, 1, "[$]"},
        {2, 3, 5, 2, "(@int(([$]-2)/3)*2+5)"},
        {0, 1, 2020, 1, "([$]+2020)"},
        {0, 2, 5, 2, "(@int([$]/2)*2+5)"},
        {0, 1, 2, 1, "([$]+2)"},
        {0, 1, 0, 3, "([$]*3)"},
    };
    for (const auto& c : cases) {
        std::string out;
        write_step_index(c.a, c.b, c.c, c.d, out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(FormulaText, RkValues) {
    // Worked out from the encoding: integers shifted by two, bit 0 divides by 100, a double
    // keeps its upper 32 bits.
    const struct {
        // Bit 1 marks an integer and bit 0 the division by 100. In the table, 12345 with both bits
        // is 123.45 and comes back as a double, while 500 with both is exactly 5 and stays an
        // integer. The -3 is made unsigned before it is shifted, and decoding has to bring its
        // sign back.
        std::uint32_t rk;
        bool is_integer;
        double value;
    } cases[] = {
        {(2020u << 2) | 2, true, 2020},
        {(static_cast<std::uint32_t>(-3) << 2) | 2, true, -3},
        {(12345u << 2) | 3, false, 123.45},
        {(500u << 2) | 3, true, 5},
        {0x3FF00000u, false, 1.0},
        {0x3FF00000u | 1, false, 0.01},
        {0xC0240000u, false, -10.0},
    };
    for (const auto& c : cases) {
        std::int32_t i = 0;
        double d = 0;
        EXPECT_EQ(decode_rk_value(c.rk, i, d), c.is_integer) << c.rk;
        // The return value tells which of the two outputs holds the result, so the comparison
        // reads i for an integer and d otherwise.
        EXPECT_DOUBLE_EQ(c.is_integer ? i : d, c.value) << c.rk;
    }
}

}  // namespace
}  // namespace jov
