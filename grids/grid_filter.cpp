#include "grids/grid_filter.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "core/errors.h"
#include "grids/grid_doc.h"
#include "workspace/subdoc.h"

namespace jov {

namespace {

// Step codes: operands, then operators (binary ones pop two and push one).
enum Op : std::int32_t {
    kNumber,
    kColumn,
    kNegate,
    kNot,
    kOr,
    kAnd,
    kEqual,
    kNotEqual,
    kLess,
    kGreater,
    kLessEqual,
    kGreaterEqual,
    kAdd,
    kSubtract,
    kMultiply,
    kDivide,
    kPower,
    kJumpIfZero,  // pops; jumps to arg when the value was 0
    kJump,
};

constexpr int kMaxNesting = 200;

struct Token {
    enum Kind { kEnd, kNum, kCol, kSym } kind = kEnd;
    std::string text;
    double number = 0;
    int column = 0;
    std::size_t at = 0;
};

class Parser {
public:
    Parser(const std::string& text, int last_column) : s_(text), last_(last_column) { Next(); }

    bool Run(std::vector<FilterProgram::Step>& steps, std::string& error, int& column) {
        steps_ = &steps;
        if (!Conditional(0) || tok_.kind != Token::kEnd) {
            if (error_.empty()) Fail("Syntax error in the filter condition");
            error = error_;
            column = static_cast<int>(error_at_);
            return false;
        }
        return true;
    }

private:
    bool Fail(const std::string& message) {
        if (error_.empty()) {
            error_ = message;
            error_at_ = tok_.at;
        }
        return false;
    }

    void Next() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        tok_ = Token{};
        tok_.at = pos_;
        if (pos_ >= s_.size()) return;
        const char c = s_[pos_];
        if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && pos_ + 1 < s_.size() &&
                                                            std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
            const char* begin = s_.c_str() + pos_;
            char* end = nullptr;
            tok_.number = std::strtod(begin, &end);
            tok_.kind = Token::kNum;
            pos_ += static_cast<std::size_t>(end - begin);
            return;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t end = pos_;
            while (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) || s_[end] == '_')) ++end;
            tok_.text = s_.substr(pos_, end - pos_);
            pos_ = end;
            tok_.kind = Token::kSym;
            if (tok_.text.size() > 4 && tok_.text.size() < 14 && tok_.text.compare(0, 4, "Col_") == 0 &&
                tok_.text.find_first_not_of("0123456789", 4) == std::string::npos) {
                tok_.kind = Token::kCol;
                tok_.column = std::atoi(tok_.text.c_str() + 4);
            }
            return;
        }
        static const char* const two[] = {"||", "&&", "==", "!=", "<=", ">="};
        for (const char* t : two)
            if (s_.compare(pos_, 2, t) == 0) {
                tok_.kind = Token::kSym;
                tok_.text = t;
                pos_ += 2;
                return;
            }
        tok_.kind = Token::kSym;
        tok_.text = std::string(1, c);
        ++pos_;
    }

    bool Is(const char* text) const { return tok_.kind == Token::kSym && tok_.text == text; }
    void Emit(std::int32_t op, std::int32_t arg = 0, double number = 0) {
        steps_->push_back({op, arg, number});
    }

    // condition ? a : b, binding loosest and to the right.
    bool Conditional(int depth) {
        if (depth > kMaxNesting) return Fail("The filter condition is nested too deeply");
        if (!Binary(0, depth)) return false;
        if (!Is("?")) return true;
        Next();
        const std::size_t jump_false = steps_->size();
        Emit(kJumpIfZero);
        if (!Conditional(depth + 1)) return false;
        if (!Is(":")) return Fail("':' expected in the filter condition");
        Next();
        const std::size_t jump_end = steps_->size();
        Emit(kJump);
        (*steps_)[jump_false].arg = static_cast<std::int32_t>(steps_->size());
        if (!Conditional(depth + 1)) return false;
        (*steps_)[jump_end].arg = static_cast<std::int32_t>(steps_->size());
        return true;
    }

    // Binary operators by level, loosest first: || && (== !=) (< > <= >=) (+ -) (* /) ^.
    static int Level(const Token& t, std::int32_t& op) {
        if (t.kind != Token::kSym) return -1;
        static const struct {
            const char* text;
            int level;
            std::int32_t op;
        } rows[] = {{"||", 0, kOr},         {"&&", 1, kAnd},          {"==", 2, kEqual},
                    {"!=", 2, kNotEqual},   {"<", 3, kLess},          {">", 3, kGreater},
                    {"<=", 3, kLessEqual},  {">=", 3, kGreaterEqual}, {"+", 4, kAdd},
                    {"-", 4, kSubtract},    {"*", 5, kMultiply},      {"/", 5, kDivide},
                    {"^", 6, kPower}};
        for (const auto& r : rows)
            if (t.text == r.text) {
                op = r.op;
                return r.level;
            }
        return -1;
    }

    bool Binary(int level, int depth) {
        if (depth > kMaxNesting) return Fail("The filter condition is nested too deeply");
        if (level > 6) return Unary(depth + 1);
        if (!Binary(level + 1, depth + 1)) return false;
        std::int32_t op = 0;
        while (Level(tok_, op) == level) {
            Next();
            // Powers group to the right, the other operators to the left.
            if (!(level == 6 ? Binary(level, depth + 1) : Binary(level + 1, depth + 1))) return false;
            Emit(op);
        }
        return true;
    }

    bool Unary(int depth) {
        if (depth > kMaxNesting) return Fail("The filter condition is nested too deeply");
        if (Is("-") || Is("!") || Is("+")) {
            const bool negate = Is("-");
            const bool logical_not = Is("!");
            Next();
            if (!Unary(depth + 1)) return false;
            if (negate) Emit(kNegate);
            if (logical_not) Emit(kNot);
            return true;
        }
        return Primary(depth);
    }

    bool Primary(int depth) {
        if (tok_.kind == Token::kNum) {
            Emit(kNumber, 0, tok_.number);
            Next();
            return true;
        }
        if (tok_.kind == Token::kCol) {
            if (tok_.column < 1 || tok_.column > last_)
                return Fail("Undefined symbol: " + tok_.text);
            Emit(kColumn, tok_.column);
            Next();
            return true;
        }
        if (Is("(")) {
            Next();
            if (!Conditional(depth + 1)) return false;
            if (!Is(")")) return Fail("')' expected in the filter condition");
            Next();
            return true;
        }
        if (tok_.kind == Token::kSym && (std::isalpha(static_cast<unsigned char>(tok_.text[0])) || tok_.text[0] == '_'))
            return Fail("Undefined symbol: " + tok_.text);
        return Fail("Syntax error in the filter condition");
    }

    const std::string& s_;
    int last_;
    std::size_t pos_ = 0;
    Token tok_;
    std::vector<FilterProgram::Step>* steps_ = nullptr;
    std::string error_;
    std::size_t error_at_ = 0;
};

}  // namespace

std::string filter_expression(const std::string& text) {
    const std::size_t at = text.find(kCustomFilterMarker);
    return at == std::string::npos ? text : text.substr(at + sizeof kCustomFilterMarker - 1);
}

std::unique_ptr<FilterProgram> FilterProgram::Compile(const std::string& expression, int last_column,
                                                      std::string& error, int& error_column) {
    auto program = std::make_unique<FilterProgram>();
    Parser parser(expression, last_column);
    if (!parser.Run(program->steps_, error, error_column)) return nullptr;
    // The deepest the value stack gets: every operand pushes one.
    int depth = 0;
    for (const Step& s : program->steps_)
        if (s.op == kNumber || s.op == kColumn) ++depth;
    program->depth_ = depth + 1;
    return program;
}

double FilterProgram::Evaluate(const double* columns, bool& ok) const {
    double small[64];
    std::vector<double> large;
    double* stack = small;
    if (depth_ > 64) {
        large.resize(static_cast<std::size_t>(depth_));
        stack = large.data();
    }
    int top = 0;
    ok = true;
    const std::size_t n = steps_.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Step& s = steps_[i];
        switch (s.op) {
        case kNumber: stack[top++] = s.number; continue;
        case kColumn: stack[top++] = columns[s.arg]; continue;
        case kNegate: stack[top - 1] = -stack[top - 1]; continue;
        case kNot: stack[top - 1] = stack[top - 1] == 0.0 ? 1.0 : 0.0; continue;
        case kJumpIfZero:
            if (stack[--top] == 0.0) i = static_cast<std::size_t>(s.arg) - 1;
            continue;
        case kJump: i = static_cast<std::size_t>(s.arg) - 1; continue;
        default: break;
        }
        const double b = stack[--top];
        double& a = stack[top - 1];
        switch (s.op) {
        case kOr: a = (a != 0.0 || b != 0.0) ? 1.0 : 0.0; break;
        case kAnd: a = (a != 0.0 && b != 0.0) ? 1.0 : 0.0; break;
        case kEqual: a = a == b ? 1.0 : 0.0; break;
        case kNotEqual: a = a != b ? 1.0 : 0.0; break;
        case kLess: a = a < b ? 1.0 : 0.0; break;
        case kGreater: a = a > b ? 1.0 : 0.0; break;
        case kLessEqual: a = a <= b ? 1.0 : 0.0; break;
        case kGreaterEqual: a = a >= b ? 1.0 : 0.0; break;
        case kAdd: a += b; break;
        case kSubtract: a -= b; break;
        case kMultiply: a *= b; break;
        case kDivide:
            if (b == 0.0) {
                ok = false;
                return 0.0;
            }
            a /= b;
            break;
        case kPower: a = std::pow(a, b); break;
        default: break;
        }
    }
    const double result = top > 0 ? stack[top - 1] : 0.0;
    if (!std::isfinite(result)) ok = false;
    return result;
}

int apply_grid_filter(CGridDoc& doc, int sheet, bool clear) {
    GridSheet& sh = doc.Sheet(sheet);
    if (clear) {
        if (sh.filter.empty()) return 0;
        sh.filter.clear();
        doc.Touch();
        return 1;
    }
    if (sh.filter.empty()) return 0;
    for (int i = 0; i < sh.data_rows; ++i) {
        std::int32_t& state = sh.row_states[static_cast<std::size_t>(sh.fixed_rows + i)];
        if (state != kRowExcluded) state = state < 0 ? -state : state;
    }
    std::string error;
    int at = 0;
    const int cols = sh.Cols();
    const auto program = FilterProgram::Compile(filter_expression(sh.filter), cols - 1, error, at);
    if (!program) {
        show_warning(error + ".");
        return 0;
    }
    std::vector<double> values(static_cast<std::size_t>(cols), 0.0);
    for (int i = 0; i < sh.data_rows; ++i) {
        const int r = sh.fixed_rows + i;
        const std::size_t base = sh.At(r, 0);
        for (int j = 1; j < cols; ++j) {
            // Filters compare numbers: a text cell counts as 0.
            const std::size_t k = base + static_cast<std::size_t>(j);
            values[static_cast<std::size_t>(j)] =
                (sh.flags[k] & kCellText) ? 0.0 : std::bit_cast<double>(sh.values[k]);
        }
        bool ok = true;
        const double v = program->Evaluate(values.data(), ok);
        if (!ok) {
            show_warning("The filter condition cannot be evaluated for row " + std::to_string(i + 1) + ".");
            return 0;
        }
        std::int32_t& state = sh.row_states[static_cast<std::size_t>(r)];
        if (state != kRowExcluded) state = v != 0.0 ? kRowShown : kRowHidden;
    }
    doc.Touch();
    return 1;
}

}  // namespace jov
