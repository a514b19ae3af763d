// Operators of the expression language: the precedence levels, the binary,
// unary and three-operand steps that build operation nodes, and the folding
// of constant operands at compile time.
#include <cctype>
#include <cfenv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/fp_status.h"
#include "core/stack_guard.h"
#include "lang/compiled_model.h"
#include "lang/engine_interface.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/sheet_link.h"
#include "lang/words.h"

namespace jov {

namespace {

constexpr const char* kFaultTreeInArrayFormula =
    "Fault tree operators may not be used in array formulas.";
constexpr const char* kInvalidFaultTreeOperand = "Invalid operand for fault tree operator";
constexpr char kEmptyText[] = "";

// Internal errors for an operator code the folding tables do not know.
constexpr int kInternalTernaryFold = 12;
constexpr int kInternalBinaryFold = 14;
constexpr int kInternalUnaryFold = 15;

bool is_comparison(std::int32_t op) {
    return op == OP_LT || op == OP_GT || op == OP_EQ || op == OP_LE || op == OP_GE || op == OP_NE;
}

TaggedValue pointer_value(const void* p) { return make_tagged(0, p); }

RunContext* link_table(const CompiledModel& model) { return compiler_engine().link_context(model); }

// Without an owning run context there is no setting to ask for, and the answer is 0.
int ignore_unsupported_setting(const CompiledModel& model) {
    if (!model.owning_run_context) return 0;
    return compiler_engine().setting(&model, RunSetting::IgnoreUnsuppDataTypes);
}

// Just strings tagged kTagPoolString are freed here. One tagged kTagString is left alone, so
// static text such as kEmptyText may carry that tag.
void release_if_owned(CompiledModel& model, TaggedValue v) {
    if (value_tag(v) == kTagPoolString) expr_free(model, value_payload(v));
}

Operand constant_operand(TaggedValue v) {
    Operand op;
    op.value = v;
    return op;
}

// Folds an operator over a constant ArrayValue operand list through a
// temporary array-call node.
TaggedValue fold_array_call(CompiledModel& model, std::int32_t code, const TaggedValue* operands,
                            int count) {
    CodeNode* node = new_code_node(model, OP_ARRAY_CALL, 2 + count);
    // Layout of an array call: the array result in slot 0, the operator and its operand count in
    // slot 1, the operands from slot 2 on. The binary, unary and three-operand steps build their
    // array nodes the same way.
    node->slots[0] = make_tagged(kTagArray, nullptr);
    node->slots[1] = make_int_pair(code, count);
    for (int i = 0; i < count; ++i) node->slots[2 + i] = operand_number(model, operands[i]);
    TaggedValue result = fold_node_now(model, node);
    release_folded_node(model, node, 2, count);
    return result;
}

// A built-in of fixed arity computed now through the engine.
double fold_fixed_builtin(CompiledModel& model, std::int32_t code, const double* args, int count) {
    CodeNode* node = new_code_node(model, code, count);
    for (int i = 0; i < count; ++i) node->slots[i] = args[i];
    TaggedValue result = fold_node_now(model, node);
    expr_free(model, node);
    return result;
}

// Floor as the language computes it: the integer part, minus 1 when the
// fractional part is negative.
double language_floor(double x) {
    // For -2.5 the whole part is -2 and the rest -0.5, so the result is -3; for 2.5 the rest is
    // positive and 2 stays.
    double whole = std::trunc(x);
    return (x - whole < 0) ? whole - 1.0 : whole;
}

bool truth(double x) { return x != 0.0; }  // NaN counts as true

// A constant where a truth value is read: the interpreter reads a string as a not-a-number,
// which counts as true.
double logical_number(CompiledModel& model, TaggedValue v) {
    if (!is_string_value(v)) return operand_number(model, v);
    // The text itself is not needed for the answer, so a pool string is given back here.
    release_if_owned(model, v);
    return 1.0;
}

// Arithmetic on a string constant: refused as the run refuses it, except in a dead branch,
// where the string counts as 0 in a value nobody uses.
void check_string_arithmetic() {
    if (!in_dead_branch()) raise_string_arithmetic();
}

// The library functions with the run's argument checks, or plain in a dead branch.
double fold_log(const char* name, double x, double (*fn)(double)) {
    return in_dead_branch() ? fn(x) : checked_log(name, x, fn);
}

bool is_constant_string(const Operand& op) { return !op.has_code() && is_string_value(op.value); }

TaggedValue fold_binary_constants(CompiledModel& model, std::int32_t op, TaggedValue l,
                                  TaggedValue r) {
    // Arrays are handled before the string tests, so an array paired with a string also goes
    // through the array call.
    if (value_tag(l) == kTagArray || value_tag(r) == kTagArray) {
        TaggedValue operands[2] = {l, r};
        return fold_array_call(model, op, operands, 2);
    }
    const bool l_string = is_string_value(l), r_string = is_string_value(r);
    if (is_comparison(op) && (l_string || r_string)) {
        // Two strings compare as texts; a string and a number are unequal and unordered.
        bool result = op == OP_NE;
        if (l_string && r_string) {
            int c = compare_strings(string_text(l), string_text(r));
            switch (op) {
            case OP_EQ:
                result = c == 0;
                break;
            case OP_NE:
                result = c != 0;
                break;
            case OP_LT:
                result = c < 0;
                break;
            case OP_GT:
                result = c > 0;
                break;
            case OP_LE:
                result = c <= 0;
                break;
            // OP_GE, the one comparison left over: is_comparison let just six operators in.
            default:
                result = c >= 0;
                break;
            }
        }
        // The texts are read by compare_strings above, so pool strings can be freed no earlier
        // than this.
        release_if_owned(model, l);
        release_if_owned(model, r);
        return result ? 1.0 : 0.0;
    }
    // Logical operators come before the arithmetic check because a string is a valid truth value
    // for them and counts as true.
    if (op == OP_AND || op == OP_OR)
        return fold_binary_number(model, op, logical_number(model, l), logical_number(model, r));
    if ((l_string || r_string) && is_arithmetic_opcode(op)) check_string_arithmetic();
    return fold_binary_number(model, op, operand_number(model, l), operand_number(model, r));
}

TaggedValue fold_ternary_constants(CompiledModel& model, std::int32_t code, const Operand* ops) {
    TaggedValue a = ops[0].value, b = ops[1].value, c = ops[2].value;
    if (value_tag(a) == kTagArray || value_tag(b) == kTagArray || value_tag(c) == kTagArray) {
        TaggedValue operands[3] = {a, b, c};
        return fold_array_call(model, code, operands, 3);
    }
    switch (code) {
    // The link operators act at once, during compilation, when their operands are constants. The
    // channel is handed on as the raw bits of its value and not converted by operand_number, and
    // the item or command has to be a string.
    case OP_POKE:
        if (!is_string_value(b)) raise_engine_error(kErrDdeItemNotString);
        return sheet_link_write_value(value_bits(a), string_text(b), link_table(model),
                                      operand_number(model, c), 0);
    case OP_REQUEST:
        if (!is_string_value(c)) raise_engine_error(kErrDdeItemNotString);
        return sheet_link_read(value_bits(b), string_text(c), link_table(model), 1, -1,
                               ignore_unsupported_setting(model), 0, 0);
    case OP_EXECUTE:
        if (!is_string_value(c)) raise_engine_error(kErrDdeItemNotString);
        return sheet_link_execute(value_bits(b), string_text(c), link_table(model), 0);
    case OP_REQUEST_MULTIPLE:
        // A multiple read only fills cells at run time.
        raise_engine_error(kErrConstantRequired);
    case OP_COND:
        // The chosen arm is returned as it is, so a string constant stays a string.
        return truth(logical_number(model, a)) ? b : c;
    case OP_FV:
    case OP_PV:
    case OP_PMT:
    case OP_SLN:
    case OP_RATE:
    case OP_TERM:
    case OP_CTERM: {
        double args[3] = {operand_number(model, a), operand_number(model, b),
                          operand_number(model, c)};
        return fold_fixed_builtin(model, code, args, 3);
    }
    default:
        fatal_internal_error(kInternalTernaryFold);
    }
}

// The binding level of each binary operator token from kOpPlus to kOpNotEqual; kNotBinary for
// the tokens between them that are no binary operator.
constexpr int kNotBinary = -1;
// The table covers the token range between these two ends, so an operator added to the rows below
// must have a token inside it.
constexpr int kFirstBinaryToken = kOpPlus;
constexpr int kLastBinaryToken = kOpNotEqual;

struct BinaryLevels {
    std::int8_t of[kLastBinaryToken - kFirstBinaryToken + 1];
};

constexpr BinaryLevels make_binary_levels() {
    BinaryLevels t{};
    // Filled first, because the zeros left by the initialization could be taken for a level.
    // binary_steps stops at a token whose level is below its own, so kNotBinary must stay lower
    // than the levels it is called with.
    for (std::int8_t& level : t.of) level = kNotBinary;
    const struct {
        int token;
        int level;
    } rows[] = {
        {kOpOrOr, kLevelOr},
        {kOpAndAnd, kLevelAnd},
        {kOpEqual, kLevelEquality},
        {kOpNotEqual, kLevelEquality},
        {kOpLess, kLevelRelational},
        {kOpGreater, kLevelRelational},
        {kOpLessEqual, kLevelRelational},
        {kOpGreaterEqual, kLevelRelational},
        {kOpPlus, kLevelAdditive},
        {kOpMinus, kLevelAdditive},
        {kOpStar, kLevelMultiplicative},
        {kOpSlash, kLevelMultiplicative},
        {kOpCaret, kLevelPower},
    };
    for (const auto& row : rows)
        t.of[row.token - kFirstBinaryToken] = static_cast<std::int8_t>(row.level);
    return t;
}
constexpr BinaryLevels kBinaryLevels = make_binary_levels();

int binary_level(int token) {
    // A token below the first one wraps to a very large unsigned number, so the single comparison
    // rejects both ends. The array has one byte per token, which makes sizeof its length.
    const auto i = static_cast<unsigned>(token - kFirstBinaryToken);
    return i < sizeof kBinaryLevels.of ? kBinaryLevels.of[i] : kNotBinary;
}

// Counts the operand being parsed as a dead branch while it lives.
class DeadBranchScope {
public:
    explicit DeadBranchScope(bool dead) : dead_(dead) {
        // A counter and not a flag, so that leaving a dead branch nested in another does not bring
        // the outer one back to life.
        if (dead_) ++expression_globals.expression_context.dead_branch;
    }
    ~DeadBranchScope() {
        if (dead_) --expression_globals.expression_context.dead_branch;
    }
    // A copy would lower the counter a second time when it is destroyed.
    DeadBranchScope(const DeadBranchScope&) = delete;
    DeadBranchScope& operator=(const DeadBranchScope&) = delete;

private:
    bool dead_;
};

}  // namespace

int compare_strings(const char* a, const char* b) {
    // Bytes are read as unsigned because tolower needs a non-negative argument and because bytes
    // from 128 up should sort after the plain letters.
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        int cx = *x, cy = *y;
        if (!expression_globals.strings_case_sensitive) {
            cx = std::tolower(cx);
            cy = std::tolower(cy);
        }
        // This also settles texts of different length: "ab" against "abc" compares the ending 0
        // with "c" and gives -1. Equal bytes that are both 0 mean that the texts are the same.
        if (cx != cy) return cx < cy ? -1 : 1;
        if (cx == 0) return 0;
    }
}

// The operators that refuse a string constant. Comparisons, logical operators and the rounding
// functions are not among them, so check_string_arithmetic is not asked for those.
bool is_arithmetic_opcode(std::int32_t opcode) {
    switch (opcode) {
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MAX:
    case OP_MIN:
    case OP_MOD:
    case OP_MOD_AT:
    case OP_XLMOD:
    case OP_POW:
    case OP_NEG:
    case OP_LOG:
    case OP_LOG10:
    case OP_EXP:
    case OP_ABS:
    case OP_SQRT:
    case OP_TRUNC:
    case OP_FLOOR:
        return true;
    default:
        return false;
    }
}

// Reported through the floating point handler as an invalid operation, the same way a failing
// calculation would be.
void raise_string_arithmetic() { fp_exception_handler(SIGFPE, kFpInvalid); }

double checked_log(const char* name, double x, double (*fn)(double)) {
    // isless is false for a NaN and sets no exception flag, so a NaN passes both tests and goes on
    // to fn. The test for 0 also catches negative zero.
    if (std::isless(x, 0.0)) raise_math_error(name, kMathDomain);
    if (x == 0.0) raise_math_error(name, kMathSingularity);
    return fn(x);
}

double checked_sqrt(double x) {
    // Negative zero is not less than 0 and a NaN compares false, so both go on to the library
    // function.
    if (std::isless(x, 0.0)) raise_math_error("sqrt", kMathDomain);
    return std::sqrt(x);
}

double checked_pow(double x, double y) {
    // 0 to the power -1 stops here, as it would divide by zero. Below, -8 to the power 0.5 is
    // refused because the exponent is no whole number, while -2 to the power 3 passes and gives
    // -8. An infinite or NaN exponent is left to the library.
    if (x == 0.0 && std::isless(y, 0.0)) raise_math_error("pow", kMathSingularity);
    if (std::isless(x, 0.0) && std::isfinite(y) && y != std::trunc(y))
        raise_math_error("pow", kMathDomain);
    return std::pow(x, y);
}

bool in_dead_branch() { return expression_globals.expression_context.dead_branch > 0; }

// Returns 0 when the condition is not known at compile time, 1 when it is true and 2 when it is
// false. A constant 5, a string or a NaN gives 1; a constant 0 gives 2.
int decided_branch(const Operand& condition) {
    if (condition.has_code() || value_tag(condition.value) == kTagArray) return 0;
    const TaggedValue c = condition.value;
    return (is_string_value(c) || truth(c)) ? 1 : 2;
}

// A dead branch is still parsed in full, so its tokens are consumed and its syntax errors
// reported. Just the checks on folded constants are silenced.
void parse_branch(CompiledModel& model, OperandParser parse, bool dead) {
    DeadBranchScope scope(dead);
    parse(model);
}

// The flags are cleared on construction so that check reports what happened since. The object
// therefore has to be created right before the calculation it watches.
FoldCheck::FoldCheck() { fp_clear_checked_flags(); }

// In a dead branch the flags are ignored, so the 1/0 in "0 ? 1/0 : 2" folds to an infinity that
// the conditional then drops.
void FoldCheck::check() const {
    if (!in_dead_branch() && fp_checked_flags() != 0) raise_on_fp_exceptions();
}

// Cases that set result and break are checked for floating point exceptions at the end. Those that
// return directly skip the check: comparisons, logical operators, minimum, maximum and the
// rounding functions, which the engine computes.
double fold_binary_number(CompiledModel& model, std::int32_t op, double l, double r) {
    FoldCheck step;
    double result = 0.0;
    switch (op) {
    case OP_ADD:
        result = l + r;
        break;
    case OP_SUB:
        result = l - r;
        break;
    case OP_MUL:
        result = l * r;
        break;
    case OP_DIV:
        result = l / r;
        break;
    case OP_MAX:
        // With a NaN on either side the comparison is false and r is returned, so the order of the
        // operands matters: (NaN, 3) gives 3 and (3, NaN) gives NaN. OP_MIN behaves alike.
        return std::isgreater(l, r) ? l : r;
    case OP_MIN:
        return std::isless(l, r) ? l : r;
    case OP_MOD:
    case OP_MOD_AT:
        // The remainder takes the sign of l: -7 and 3 give -1.
        result = std::fmod(l, r);
        break;
    case OP_XLMOD:
        // The remainder takes the sign of r: for -7 and 3 the quotient -2.33 has floor -3, and -7
        // + 9 gives 2.
        result = l - r * language_floor(l / r);
        break;
    case OP_POW:
        result = in_dead_branch() ? std::pow(l, r) : checked_pow(l, r);
        break;
    case OP_EQ:
        return l == r ? 1.0 : 0.0;
    case OP_NE:
        return l != r ? 1.0 : 0.0;
    case OP_LT:
        // The quiet comparison functions set no exception flag for a NaN and answer false, so a
        // NaN is neither less than, greater than nor equal to a number.
        return std::isless(l, r) ? 1.0 : 0.0;
    case OP_GT:
        return std::isgreater(l, r) ? 1.0 : 0.0;
    case OP_LE:
        return std::islessequal(l, r) ? 1.0 : 0.0;
    case OP_GE:
        return std::isgreaterequal(l, r) ? 1.0 : 0.0;
    case OP_AND:
        return (truth(l) && truth(r)) ? 1.0 : 0.0;
    case OP_OR:
        return (truth(l) || truth(r)) ? 1.0 : 0.0;
    case OP_ROUND:
    case OP_ROUNDUP:
    case OP_ROUNDDOWN: {
        double args[2] = {l, r};
        return fold_fixed_builtin(model, op, args, 2);
    }
    default:
        fatal_internal_error(kInternalBinaryFold);
    }
    step.check();
    return result;
}

// ---- Precedence levels ------------------------------------------------------------------------

void raise_nesting_too_deep() {
    raise_error_text("Expression nested too deeply (more than " +
                     std::to_string(kMaxExpressionNesting) + " levels)");
}

namespace {

// The arms of a conditional, its condition the current operand and "?" the current token.
[[gnu::noinline]] void parse_conditional_arms(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    ExpressionNesting arms;
    // Copied because parsing the arms overwrites ctx.operand. The last leaf is remembered with it:
    // the leaves after condition_last belong to the first arm and those after then_last to the
    // second, which is how make_ternary_node can drop or skip one arm.
    Operand condition = ctx.operand;
    CodeLeaf* condition_last = ctx.last_leaf;
    const int taken = decided_branch(condition);
    next_token();
    // A condition known to be false makes the first arm dead, a true one the second. In "1 ? 2 :
    // 1/0" taken is 1, the second arm folds without a check and the result is 2.
    parse_branch(model, parse_conditional, taken == 2);
    expect_token(kOpColon, kErrExpectedColon);
    Operand then_part = ctx.operand;
    CodeLeaf* then_last = ctx.last_leaf;
    next_token();
    // The second arm is a whole conditional again, so "a ? b : c ? d : e" groups as "a ? b : (c ?
    // d : e)".
    parse_branch(model, parse_conditional, taken == 1);
    make_ternary_node(model, condition, then_part, OP_COND, condition_last, then_last, 1);
}

}  // namespace

// One operand: a number at once, a name through parse_name_operand, anything else through
// parse_primary, with the same nesting checks. A number reads no operand inside it, so it is
// checked at its level without counting one.
inline void parse_operand(CompiledModel& model) {
    const int token = current_token();
    if (token == kTokenName) {
        parse_name_operand(model);
        return;
    }
    if (token != kTokenNumber) {
        parse_primary(model);
        return;
    }
    check_expression_nesting();
    // The number has to be taken from the scanner before next_token moves on.
    expression_globals.expression_context.operand =
        constant_operand(scan_token_number(scanner_globals.the_scanner));
    next_token();
}

namespace {

[[gnu::always_inline]] inline bool plain_binary_step(CompiledModel& model, const Operand& left,
                                                     std::int32_t op);
void general_binary_step(CompiledModel& model, const Operand& left_in, CodeLeaf* left_last,
                         std::int32_t op);

// Precedence climbing: after the first operand, each operator that binds at `level` or tighter
// takes the operand on its left and one parsed at the next tighter level on its right. The
// steps are those of one parse routine per level, each reading its operands through the next,
// without a call per level and operand: the operand on the right is read at once, and only an
// operator after it that binds tighter continues it at the tighter level.
void continue_binary(CompiledModel& model, int level);

// One step of "&&" or "||" (the operator current, at `op_level`): a constant left operand that
// decides it leaves the right one to no run.
[[gnu::noinline]] void short_circuit_step(CompiledModel& model, int op_level, std::int32_t opcode) {
    ExpressionContext& ctx = expression_globals.expression_context;
    Operand left = ctx.operand;
    CodeLeaf* left_last = ctx.last_leaf;
    // In an array formula the left side decides nothing here, because the general step may turn
    // the operator into an array call that takes both sides.
    const int taken = !ctx.array_formula ? decided_branch(left) : 0;
    const bool decided = (opcode == OP_AND && taken == 2) || (opcode == OP_OR && taken == 1);
    next_token();
    {
        // The scope ends before general_binary_step, so the step itself is judged by the branch it
        // stands in and not by its dead right operand. In "0 && 1/0" the division is dead, and the
        // step then folds to 0.
        DeadBranchScope scope(decided);
        parse_operand(model);
        if (binary_level(current_token()) > op_level) continue_binary(model, op_level + 1);
    }
    general_binary_step(model, left, left_last, opcode);
}

// The steps of continue_binary, in place where an expression starts as well.
[[gnu::always_inline]] inline void binary_steps(CompiledModel& model, int level) {
    ExpressionContext& ctx = expression_globals.expression_context;
    // For "2 + 3 * 4 - 5" the right operand of "+" starts as 3, "*" binds tighter and continues it
    // to 12, the step gives 14, and the next round takes "-" for 9. An operator of the same level
    // is left to this loop, so operators group from the left, the power operator included: "2 ^ 3
    // ^ 2" is 8 ^ 2, or 64.
    for (;;) {
        const int token = current_token();
        const int op_level = binary_level(token);
        if (op_level < level) return;
        // The caret is translated; the other operator tokens are used as their own opcodes.
        const std::int32_t opcode = token == kOpCaret ? OP_POW : token;
        if (opcode == OP_AND || opcode == OP_OR) {
            short_circuit_step(model, op_level, opcode);
            continue;
        }
        // A copy is needed, since parse_operand puts the right operand in the same place.
        Operand left = ctx.operand;
        CodeLeaf* left_last = ctx.last_leaf;
        next_token();
        parse_operand(model);
        if (binary_level(current_token()) > op_level) continue_binary(model, op_level + 1);
        // binary_step in place.
        if (!plain_binary_step(model, left, opcode))
            general_binary_step(model, left, left_last, opcode);
    }
}

void continue_binary(CompiledModel& model, int level) { binary_steps(model, level); }

}  // namespace

void parse_binary(CompiledModel& model, int level) {
    parse_operand(model);
    continue_binary(model, level);
}

void parse_conditional(CompiledModel& model) {
    // parse_binary(model, kLevelOr) in place.
    parse_operand(model);
    binary_steps(model, kLevelOr);
    // Tested after the whole binary expression, so "a || b ? c : d" takes "a || b" as its
    // condition.
    if (current_token() == kOpQuestion) parse_conditional_arms(model);
}

// ---- Binary step ------------------------------------------------------------------------------

namespace {

// A constant operand that a plain operator node takes as it is: no string, no array.
bool plain_constant(const Operand& operand) {
    const int tag = value_tag(operand.value);
    return tag != kTagPoolString && tag != kTagString && tag != kTagArray;
}

// The usual step, outside an array formula, of an operator that does not short-circuit over
// operands that are no arrays or strings, one at least with code: an operator node with the
// left operand in slot 0 and the right one in slot 1. False, with nothing done, otherwise.
[[gnu::always_inline]] inline bool plain_binary_step(CompiledModel& model, const Operand& left,
                                                     std::int32_t op) {
    ExpressionContext& ctx = expression_globals.expression_context;
    const Operand& right = ctx.operand;
    // The tests that refuse a case come before the node is allocated, because the caller goes on
    // to general_binary_step with the same operands.
    if (ctx.array_formula || op == OP_AND || op == OP_OR) return false;
    const bool left_code = left.has_code();
    const bool right_code = right.has_code();
    if (left_code ? operand_may_be_array(left) : !plain_constant(left)) return false;
    if (right_code ? operand_may_be_array(right) : !plain_constant(right)) return false;
    if (!left_code && !right_code) return false;
    CodeNode* node = new_code_node(model, op, 3);
    // children and countdown start equal and count the operands with code. A constant sits in its
    // slot from the start and is not counted, so "x + 1" has 1 and "x + y" has 2.
    node->children = 1;
    node->countdown = 1;
    if (left_code) {
        adopt_operand(left, node, 0);
        if (right_code) {
            node->children = 2;
            node->countdown = 2;
        }
    } else {
        node->slots[0] = left.value;
    }
    if (right_code)
        adopt_operand(right, node, 1);
    else
        node->slots[1] = right.value;
    // right refers to ctx.operand itself, so this assignment has to come after its last use.
    ctx.operand = node_operand(node);
    return true;
}

// binary_step in every case plain_binary_step leaves.
[[gnu::noinline]] void general_binary_step(CompiledModel& model, const Operand& left_in,
                                           CodeLeaf* left_last, std::int32_t op) {
    ExpressionContext& ctx = expression_globals.expression_context;
    Operand left = left_in;
    Operand right = ctx.operand;
    // Two constants need no node: their value is computed now and becomes the operand.
    if (!left.has_code() && !right.has_code()) {
        ctx.operand = constant_operand(fold_binary_constants(model, op, left.value, right.value));
        return;
    }
    const bool comparison = is_comparison(op);
    bool short_circuit = op == OP_AND || op == OP_OR;

    bool array_call = false;
    TaggedValue left_ref = 0.0, right_ref = 0.0;
    if (ctx.array_formula) {
        // The two calls are kept apart from the "or" below because each one fills its own
        // reference, and the second must run even if the first succeeds.
        bool l = operand_array_reference(model, left, &left_ref, 1);
        bool r = operand_array_reference(model, right, &right_ref, 1);
        array_call = l || r;
    }
    // A string constant reaches the run as a string: arithmetic on it is refused now.
    if (!array_call && (is_constant_string(left) || is_constant_string(right)) &&
        is_arithmetic_opcode(op))
        check_string_arithmetic();
    CodeNode* node;
    int left_slot, right_slot;
    if (array_call) {
        node = new_code_node(model, OP_ARRAY_CALL, 4);
        node->slots[0] = make_tagged(kTagArray, nullptr);
        node->slots[1] = make_int_pair(op, 2);
        // A constant in a comparison keeps its tagged value, since it may be a string to compare
        // as text. For other operators it becomes a number.
        node->slots[2] = left.has_code()
                             ? left_ref
                             : (comparison ? left.value : operand_number(model, left.value));
        node->slots[3] = right.has_code()
                             ? right_ref
                             : (comparison ? right.value : operand_number(model, right.value));
        size_array_node(model, node, 2, 2, 0);
        left_slot = 2;
        right_slot = 3;
        // An array call takes both operands, so there is no side to skip.
        short_circuit = false;
    } else {
        wrap_array_operand(model, left);
        wrap_array_operand(model, right);
        node = new_code_node(model, op, 3);
        node->slots[0] = 0.0;
        // A short-circuit node keeps slot 0 for the leaf that skips the right side, so its
        // operands move up by one.
        left_slot = short_circuit ? 1 : 0;
        right_slot = short_circuit ? 2 : 1;
    }
    node->slot = kSlotRoot;
    node->children = 1;
    node->countdown = 1;

    if (left.has_code()) {
        adopt_operand(left, node, left_slot);
        if (short_circuit) {
            // The branch leaf goes in between the left operand's leaves and the right one's, which
            // end at ctx.last_leaf. Slot 2 starts as not available since the right side may not
            // run. A constant on the right has no leaves to skip.
            if (right.has_code()) {
                CodeLeaf* skip = new_branch_leaf(model, left_last, ctx.last_leaf);
                node->slots[0] = pointer_value(skip);
                node->slots[2] = not_available_value();
            } else {
                node->slots[0] = 0.0;
            }
            // Appended after the branch leaf was made, because that call needs ctx.last_leaf to be
            // the end of the right operand. The count of children stays 1: the node cannot wait
            // for a right side that may be skipped.
            CodeLeaf* join = append_join_leaf(model);
            node->slots[1] = pointer_value(join);
        } else if (right.has_code()) {
            node->children = 2;
            node->countdown = 2;
        }
    } else if (!array_call) {
        if (short_circuit) {
            double l = logical_number(model, left.value);
            bool decides = (op == OP_AND) ? !truth(l) : truth(l);
            // A constant left side settles the result, as in "0 && x": the leaves already built
            // for x and the node allocated above are given up, and the constant 0 or 1 remains.
            if (decides) {
                discard_leaves(model, left_last, ctx.last_leaf);
                expr_free(model, node);
                ctx.operand = constant_operand(op == OP_AND ? 0.0 : 1.0);
                return;
            }
            node->slots[left_slot] = l;
        } else {
            node->slots[left_slot] = comparison ? left.value : operand_number(model, left.value);
        }
    }

    // For an array call a constant on the right was already stored in slot 3, so it is left alone
    // here.
    if (right.has_code())
        adopt_operand(right, node, right_slot);
    else if (!array_call)
        node->slots[right_slot] = comparison      ? right.value
                                  : short_circuit ? logical_number(model, right.value)
                                                  : operand_number(model, right.value);

    ctx.operand = node_operand(node);
}

}  // namespace

void binary_step(CompiledModel& model, const Operand& left, CodeLeaf* left_last, std::int32_t op) {
    if (!plain_binary_step(model, left, op)) general_binary_step(model, left, left_last, op);
}

// ---- Unary step --------------------------------------------------------------------------------

void apply_unary_operator(CompiledModel& model, OperandParser parser, std::int32_t code) {
    next_token();
    parser(model);
    unary_step(model, code);
}

// An operand with code gets a node to run later, while a constant is folded here. The result
// replaces the operand in the context either way.
void unary_step(CompiledModel& model, std::int32_t code) {
    ExpressionContext& ctx = expression_globals.expression_context;
    Operand operand = ctx.operand;
    if (operand.has_code()) {
        CodeNode* node;
        TaggedValue ref;
        if (ctx.array_formula && operand_array_reference(model, operand, &ref, 1)) {
            if (code == OP_FT_NOT) raise_error_text(kFaultTreeInArrayFormula);
            node = new_code_node(model, OP_ARRAY_CALL, 3);
            node->slots[0] = make_tagged(kTagArray, nullptr);
            node->slots[1] = make_int_pair(code, 1);
            node->slots[2] = ref;
            size_array_node(model, node, 1, 2, 0);
            adopt_operand(operand, node, 2);
        } else {
            wrap_array_operand(model, operand);
            if (code == OP_FT_NOT) {
                // Fault tree "not" accepts an operand with code only if it is a fault tree itself.
                // Its node keeps the operand in slot 2, behind a pair of integers in slot 1.
                if (!operand_is_fault_tree(operand)) raise_error_text(kInvalidFaultTreeOperand);
                node = new_code_node(model, OP_FT_NOT, 3);
                node->slots[1] = make_int_pair(1, 0);
                node->slots[2] = fault_tree_operand_value(operand);
                adopt_operand(operand, node, 2);
            } else {
                node = new_code_node(model, code, 2);
                adopt_operand(operand, node, 0);
            }
        }
        node->children = 1;
        node->countdown = 1;
        ctx.operand = node_operand(node);
        // Releasing a channel is an effect and not just a value, so the expression must not be
        // answered from a cache.
        if (code == OP_TERMINATE) mark_volatile();
        return;
    }

    TaggedValue v = operand.value;
    // A string constant is kept as it is; another constant is replaced by kEmptyText, after its
    // array, if it is one, has been released.
    if (code == OP_TO_STRING) {
        if (!is_string_value(v)) {
            release_array_value(model, v);
            v = make_tagged(kTagString, kEmptyText);
        }
        ctx.operand = constant_operand(v);
        return;
    }
    if (code == OP_FT_NOT) raise_error_text(kFaultTreeInArrayFormula);
    if (value_tag(v) == kTagArray) {
        ctx.operand = constant_operand(fold_array_call(model, code, &v, 1));
        return;
    }
    if (is_string_value(v) && is_arithmetic_opcode(code)) check_string_arithmetic();
    // "Not" reads its operand as a truth value, so a string counts as true and gives 0. The other
    // operators need a number.
    double x = code == OP_NOT ? logical_number(model, v) : operand_number(model, v);
    // Created after the operand was converted, so flags raised by the conversion are not blamed on
    // the operator.
    FoldCheck step;
    double result;
    switch (code) {
    case OP_NEG:
        result = -x;
        break;
    case OP_NOT:
        result = (x == 0.0) ? 1.0 : 0.0;
        break;
    case OP_LOG:
        // The lambda picks the double version of an overloaded library function, which fold_log
        // needs as a plain function pointer.
        result = fold_log("log", x, [](double y) { return std::log(y); });
        break;
    case OP_EXP:
        result = std::exp(x);
        break;
    case OP_SQRT:
        result = in_dead_branch() ? std::sqrt(x) : checked_sqrt(x);
        break;
    case OP_LOG10:
        result = fold_log("log10", x, [](double y) { return std::log10(y); });
        break;
    case OP_ABS:
        result = std::fabs(x);
        break;
    case OP_TRUNC:
        result = std::trunc(x);
        break;
    case OP_FLOOR:
        result = language_floor(x);
        break;
    case OP_TERMINATE:
        // With a constant channel the release happens at once, while the expression is compiled.
        result = sheet_link_release_channel(value_bits(x), link_table(model));
        break;
    default:
        fatal_internal_error(kInternalUnaryFold);
    }
    step.check();
    ctx.operand = constant_operand(result);
}

// ---- Three-operand step -------------------------------------------------------------------------

void make_ternary_node(CompiledModel& model, const Operand& a, const Operand& b, std::int32_t code,
                       CodeLeaf* a_last, CodeLeaf* b_last, int fold) {
    ExpressionContext& ctx = expression_globals.expression_context;
    // The third operand is the one parsed last, still in the context; a and b were saved by the
    // caller.
    Operand ops[3] = {a, b, ctx.operand};
    const bool all_constant = !ops[0].has_code() && !ops[1].has_code() && !ops[2].has_code();
    // With fold 0 a node is built even when the three operands are constants.
    if (all_constant && fold) {
        ctx.operand = constant_operand(fold_ternary_constants(model, code, ops));
        return;
    }
    if (code == OP_COND && !ctx.array_formula) wrap_array_operand(model, ops[0]);
    // A constant condition needs no node: one arm becomes the operand and the other's leaves are
    // discarded. The leaves from a_last to b_last belong to the first arm, those from b_last to
    // the end to the second, so "1 ? x : y" drops the leaves of y.
    if (code == OP_COND && !ops[0].has_code() && value_tag(ops[0].value) != kTagArray) {
        double condition = logical_number(model, ops[0].value);
        if (truth(condition)) {
            discard_leaves(model, b_last, ctx.last_leaf);
            ctx.operand = ops[1];
        } else {
            discard_leaves(model, a_last, b_last);
            ctx.operand = ops[2];
        }
        return;
    }

    // Where raw is set, constants go into their slots with their tags, because a channel or a
    // string would not survive operand_number. A conditional qualifies if both arms are string
    // constants.
    const bool raw = code == OP_POKE || code == OP_DISPLAY || code == OP_REQUEST ||
                     code == OP_EXECUTE || code == OP_REQUEST_MULTIPLE ||
                     (code == OP_COND && is_string_value(ops[1].value) &&
                      is_string_value(ops[2].value) && !ops[1].has_code() && !ops[2].has_code());

    bool array_call = false;
    TaggedValue refs[3] = {0.0, 0.0, 0.0};
    if (ctx.array_formula) {
        for (int i = 0; i < 3; ++i) {
            bool is_ref = operand_array_reference(model, ops[i], &refs[i], 1);
            // The first operand of OP_INDEX may be an array reference without turning the node
            // into an array call; a reference in its row of other operands does.
            if (is_ref && !(code == OP_INDEX && i == 0)) array_call = true;
        }
    }

    CodeNode* node;
    int slot_of[3];
    if (array_call) {
        const int count = code == OP_INDEX ? 2 : 3;
        static const int kPlain[3] = {0, 1, 2};
        // For OP_INDEX the operands 1 and 2 go to slots 2 and 3 and operand 0 goes last, to slot
        // 4. That leaves the two operands counted in slot 1 together at the front.
        static const int kRotated[3] = {1, 2, 0};
        const int* order = code == OP_INDEX ? kRotated : kPlain;
        node = new_code_node(model, OP_ARRAY_CALL, 5);
        node->slots[0] = make_tagged(kTagArray, nullptr);
        node->slots[1] = make_int_pair(code, count);
        for (int k = 0; k < 3; ++k) {
            slot_of[order[k]] = 2 + k;
            node->slots[2 + k] = refs[order[k]];
        }
        size_array_node(model, node, count, 2, 0);
    } else {
        for (int i = 0; i < 3; ++i)
            if (!(code == OP_INDEX && i == 0)) wrap_array_operand(model, ops[i]);
        node = new_code_node(model, code, 5);
        node->slots[0] = 0.0;
        // A conditional uses slot 0 for the skip leaf of the first arm, slots 1 to 3 for the
        // condition and the arms, and slot 4 for the join leaf.
        const int base = code == OP_COND ? 1 : 0;
        for (int i = 0; i < 3; ++i) slot_of[i] = base + i;
    }
    node->slot = kSlotRoot;
    // Starts at three and drops by one for each constant below, so the two counts end at the
    // number of operands with code.
    node->children = 3;
    node->countdown = 3;
    for (int i = 0; i < 3; ++i) {
        if (ops[i].has_code()) {
            adopt_operand(ops[i], node, slot_of[i]);
        } else {
            node->slots[slot_of[i]] = raw ? ops[i].value : operand_number(model, ops[i].value);
            --node->children;
            --node->countdown;
        }
    }
    // In an array call both arms are ordinary operands. Otherwise an arm with code gets a branch
    // leaf in front of it, so that one of the two can be skipped.
    if (code == OP_COND && !array_call) {
        CodeLeaf* then_skip = nullptr;
        CodeLeaf* else_skip = nullptr;
        if (ops[1].has_code()) {
            then_skip = new_branch_leaf(model, a_last, b_last);
            node->slots[2] = not_available_value();
        }
        node->slots[0] = pointer_value(then_skip);
        if (ops[2].has_code()) {
            else_skip = new_branch_leaf(model, b_last, ctx.last_leaf);
            node->slots[3] = not_available_value();
        }
        // Null when the second arm is a constant, which already sits in slot 3 and has no leaves
        // to pass over.
        node->skip_leaf = else_skip;
        // The join comes after both branch leaves, because the second arm's range is taken up to
        // ctx.last_leaf.
        CodeLeaf* join = append_join_leaf(model);
        node->slots[4] = pointer_value(join);
        // This replaces the counts from the loop above: just the condition is waited for, as one
        // of the arms will not deliver a value.
        node->children = 1;
        node->countdown = 1;
    }
    ctx.operand = node_operand(node);
}

}  // namespace jov
