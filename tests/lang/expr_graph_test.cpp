// The code graph of expressions that read values: leaf chain order, the
// slots the operands arrive in, the countdowns, opcodes and branch leaves,
// and the release of the graph.
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/lang/expr_test_fixture.h"

namespace jov {
namespace {

// Compiles small expressions into value cells and checks the resulting code graph; apart from a
// size probe on an array formula, the run-time side is not looked at. Leaves are followed from the
// cell through their chain and nodes are reached upwards from leaves, so most assertions start at
// a leaf and climb to the cell. Hand-written cases pin down slots, counts, flags and branch
// targets. Two larger tests compare the graph with an independent answer: a plain parser writes
// the expected grouping as text, grouping_of_code writes the compiled graph in the same notation,
// and the two strings must match. A graph points back at its cell and hangs on the referrer lists
// of its symbols, so a cell must stay where it was compiled for as long as its graph is in use.
class ExprGraphTest : public ExprTest {
protected:
    Symbol* x = nullptr;
    Symbol* y = nullptr;
    Symbol* z = nullptr;

    void SetUp() override {
        ExprTest::SetUp();
        x = add_value("x");
        y = add_value("y");
        z = add_value("z");
    }

    // Cells are compiled in place: the code points back at its cell.
    void build(ValueCell& cell, std::string_view text, const ExpressionModes& modes = {}) {
        // The reset gives compile a blank cell but does not call free_expression. A cell that
        // already holds code has to be released by the caller before it is built again.
        cell = ValueCell{};
        CompileResult r = compile(text, cell, modes);
        // These are EXPECT checks, so a failed compile is reported with its text and the calling
        // test still goes on. Tests that index the leaves guard themselves with ASSERT on the leaf
        // count.
        EXPECT_EQ(r.error, "") << text;
        // Reaching the end token shows that the whole text was consumed; without this check an
        // expression that compiled only up to some operator would pass as a success.
        EXPECT_EQ(r.next_kind, kTokenEnd) << text;
    }

    // Counts by walking the next_referrer links, which run through all leaves that name one
    // symbol. They are separate from the next_leaf links that join the leaves of one cell.
    static int referrers(const Symbol* s) {
        int n = 0;
        for (CodeLeaf* l = s->referrer_list; l; l = l->next_referrer) ++n;
        return n;
    }
};

TEST_F(ExprGraphTest, BinaryOperatorsFeedTheirSlotsInSourceOrder) {
    ValueCell cell;
    build(cell, "x * y - 2");
    // Compared for equality and not as a bit test, so any additional cell flag fails here too.
    EXPECT_EQ(cell.flags, kCellCompiled);
    std::vector<CodeLeaf*> leaves = leaves_of(cell);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0]->symbol, x);
    EXPECT_EQ(leaves[1]->symbol, y);
    CodeNode* mul = parent_of(leaves[0]);
    EXPECT_EQ(mul->opcode, OP_MUL);
    EXPECT_EQ(leaves[0]->slot, 0);
    EXPECT_EQ(leaves[1]->slot, 1);
    EXPECT_EQ(parent_of(leaves[1]), mul);
    // Both operands of the product come from leaves, so children is 2. The subtraction below has a
    // constant on its right and counts only the product, giving 1. The countdown starts out equal
    // to children in both nodes.
    EXPECT_EQ(mul->children, 2);
    EXPECT_EQ(mul->countdown, 2);
    CodeNode* sub = parent_of(mul);
    EXPECT_EQ(mul->slot, 0);
    EXPECT_EQ(sub->opcode, OP_SUB);
    EXPECT_EQ(sub->slots[1], 2.0);
    EXPECT_EQ(sub->children, 1);
    EXPECT_EQ(sub->countdown, 1);
    // The topmost node has no operand slot to feed: it carries kSlotRoot, and its parent is the
    // cell itself and not another node.
    EXPECT_EQ(sub->slot, kSlotRoot);
    EXPECT_EQ(sub->parent, &cell);
    EXPECT_EQ(leaves[0]->cell, &cell);
}

TEST_F(ExprGraphTest, ConstantLeftOperandIsStoredInItsSlot) {
    ValueCell cell;
    build(cell, "10 / x");
    CodeLeaf* leaf = chain_of(cell);
    CodeNode* div = parent_of(leaf);
    EXPECT_EQ(div->opcode, OP_DIV);
    EXPECT_EQ(div->slots[0], 10.0);
    EXPECT_EQ(leaf->slot, 1);
    // The constant 10 already sits in slot 0 and is not counted, so x in slot 1 is the one child.
    EXPECT_EQ(div->children, 1);

    // A comparison keeps a string operand as it is for the run-time comparison.
    ValueCell cmp;
    build(cmp, "\"abc\" == x");
    CodeNode* eq = parent_of(chain_of(cmp));
    EXPECT_EQ(eq->opcode, OP_EQ);
    EXPECT_TRUE(is_string_value(eq->slots[0]));
    // A logical operator reads the string as the run does: as true.
    ValueCell both;
    build(both, "\"abc\" && x");
    CodeNode* conjunction = parent_of(chain_of(both));
    EXPECT_EQ(conjunction->opcode, OP_AND);
    // The operands of a logical node start at slot 1, so the left constant is found there and not
    // in slot 0 as for the comparison above.
    EXPECT_EQ(conjunction->slots[1], 1.0);
}

TEST_F(ExprGraphTest, UnaryOperatorsAndPairwiseMax) {
    ValueCell neg;
    build(neg, "-x");
    CodeNode* n = parent_of(chain_of(neg));
    EXPECT_EQ(n->opcode, OP_NEG);
    EXPECT_EQ(chain_of(neg)->slot, 0);

    ValueCell m;
    // Three arguments become two nested pairs, max(max(x, 1), y). The inner node takes x in slot 0
    // and the constant 1 in slot 1, then feeds slot 0 of the outer node, whose slot 1 receives y.
    build(m, "max(x, 1, y)");
    std::vector<CodeLeaf*> leaves = leaves_of(m);
    ASSERT_EQ(leaves.size(), 2u);
    CodeNode* inner = parent_of(leaves[0]);
    EXPECT_EQ(inner->opcode, OP_MAX);
    EXPECT_EQ(inner->slots[1], 1.0);
    CodeNode* outer = parent_of(leaves[1]);
    EXPECT_EQ(outer->opcode, OP_MAX);
    EXPECT_EQ(parent_of(inner), outer);
    EXPECT_EQ(inner->slot, 0);
    EXPECT_EQ(leaves[1]->slot, 1);
    EXPECT_EQ(outer->children, 2);
}

TEST_F(ExprGraphTest, ConditionalSkipsEachBranchThroughBranchLeaves) {
    ValueCell cell;
    build(cell, "x ? y : z");
    std::vector<CodeLeaf*> leaves = leaves_of(cell);
    // The six leaves in chain order are x, the skip before the first branch, y, the skip before
    // the second branch, z and the join. Three of them carry values and three steer the run.
    ASSERT_EQ(leaves.size(), 6u);
    CodeLeaf* cond = leaves[0];
    CodeLeaf* then_skip = leaves[1];
    CodeLeaf* then_leaf = leaves[2];
    CodeLeaf* else_skip = leaves[3];
    CodeLeaf* else_leaf = leaves[4];
    CodeLeaf* join = leaves[5];
    EXPECT_EQ(cond->symbol, x);
    EXPECT_EQ(then_leaf->symbol, y);
    EXPECT_EQ(else_leaf->symbol, z);

    CodeNode* node = parent_of(cond);
    EXPECT_EQ(node->opcode, OP_COND);
    EXPECT_EQ(cond->slot, 1);
    EXPECT_EQ(then_leaf->slot, 2);
    EXPECT_EQ(else_leaf->slot, 3);
    // The count is 1 although three leaves deliver into this node, into slots 1, 2 and 3. Counting
    // all the value leaves would give 3, so a change to the counting shows up here.
    EXPECT_EQ(node->children, 1);
    EXPECT_EQ(node->countdown, 1);
    EXPECT_EQ(pointer_slot(node, 0), then_skip);
    EXPECT_EQ(node->skip_leaf, else_skip);
    EXPECT_EQ(pointer_slot(node, 4), join);
    // Both branch slots start as not available. They are compared as bits, so the exact pattern is
    // checked and not what == on doubles would make of it.
    EXPECT_EQ(value_bits(node->slots[2]), value_bits(not_available_value()));
    EXPECT_EQ(value_bits(node->slots[3]), value_bits(not_available_value()));

    // A skip continues after the branch it jumps over; the join leaf takes no jump.
    EXPECT_EQ(then_skip->flags, kLeafBranchFlags);
    EXPECT_EQ(branch_target(then_skip), else_skip);
    EXPECT_EQ(branch_target(else_skip), join);
    EXPECT_EQ(join->flags, kLeafBranchFlags & ~kLeafTakeTarget);
    EXPECT_EQ(branch_target(join), nullptr);
}

TEST_F(ExprGraphTest, ShortCircuitNodesHoldTheirBranchAndJoinLeaves) {
    ValueCell cell;
    build(cell, "x && y");
    std::vector<CodeLeaf*> leaves = leaves_of(cell);
    ASSERT_EQ(leaves.size(), 4u);
    CodeNode* node = parent_of(leaves[0]);
    EXPECT_EQ(node->opcode, OP_AND);
    // The left operand is delivered to slot 1, the same slot that holds the pointer to the join
    // leaf after compilation, as checked below. Slot 0 holds the skip leaf and slot 2 takes the
    // right operand.
    EXPECT_EQ(leaves[0]->slot, 1);
    EXPECT_EQ(leaves[2]->slot, 2);
    EXPECT_EQ(pointer_slot(node, 0), leaves[1]);
    EXPECT_EQ(pointer_slot(node, 1), leaves[3]);
    // With no second branch to step over, the skip goes straight to the join: the chain is x,
    // skip, y, join.
    EXPECT_EQ(branch_target(leaves[1]), leaves[3]);
    EXPECT_EQ(node->children, 1);
    EXPECT_EQ(node->countdown, 1);

    ValueCell right_constant;
    build(right_constant, "x || 0");
    CodeNode* orn = parent_of(chain_of(right_constant));
    EXPECT_EQ(orn->opcode, OP_OR);
    // With a constant on the right, slot 0 holds the number 0 where the full form holds its skip
    // leaf, and the chain shrinks from four leaves to two.
    EXPECT_EQ(orn->slots[0], 0.0);
    EXPECT_EQ(orn->slots[2], 0.0);
    EXPECT_EQ(leaves_of(right_constant).size(), 2u);

    ValueCell left_constant;
    // A true left side does not settle the result of &&, so the node stays, with 1 in slot 1 and x
    // delivered to slot 2. The case "0 && x" in the next test is settled by its left side and
    // folds away.
    build(left_constant, "1 && x");
    CodeNode* andn = parent_of(chain_of(left_constant));
    EXPECT_EQ(andn->slots[1], 1.0);
    EXPECT_EQ(chain_of(left_constant)->slot, 2);
    EXPECT_EQ(andn->children, 1);
}

TEST_F(ExprGraphTest, ConstantDecisionsRemoveTheCodeTheyMakeUnnecessary) {
    // Each text is decided by its constant alone. A logical operator gives a truth value and not
    // its operand, so "5 || x * y" is 1 and not 5.
    struct Case {
        const char* text;
        double value;
    } constants[] = {{"0 && x", 0}, {"5 || x * y", 1}, {"0 ? x : 4", 4}, {"1 ? 3 : x + y", 3}};
    for (const Case& c : constants) {
        EXPECT_EQ(fold(c.text), c.value) << c.text;
        // Leaves of a dropped operand must also leave the referrer lists; a leaf left behind would
        // still count here.
        EXPECT_EQ(referrers(x), 0) << c.text;
        EXPECT_EQ(referrers(y), 0) << c.text;
    }
    ValueCell cell;
    build(cell, "1 ? x : y");
    std::vector<CodeLeaf*> leaves = leaves_of(cell);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0]->symbol, x);
    // Once the condition is decided no conditional node remains, and the surviving leaf hangs
    // directly on the cell.
    EXPECT_EQ(leaves[0]->parent, &cell);
    EXPECT_EQ(referrers(y), 0);
}

// The grouping of an expression over the names x, y and z as the grammar gives it, worked out
// by a plain parser with one routine per level: "(op left right)", "(neg a)", "(not a)",
// "(? c a b)". Every binary level groups to the left; unary operators bind tightest.
// The text the test parsers below read, with blanks between its words.
class TextCursor {
protected:
    // Keeps a view and not a copy, so the text must outlive the parser. The position only moves
    // forward, which makes a parser good for one parse.
    explicit TextCursor(std::string_view text) : text_(text) {}
    std::string_view text_;
    std::size_t pos_ = 0;

    void skip() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    }
    // Takes `op` when it comes next (and is not the start of a longer operator).
    bool take(std::string_view op) {
        // Blanks stay consumed even when the operator does not match. The failed attempts at the
        // end of a parse therefore eat trailing blanks, and the check that pos_ reached the end of
        // the text still holds.
        skip();
        if (text_.substr(pos_, op.size()) != op) return false;
        const char after = pos_ + op.size() < text_.size() ? text_[pos_ + op.size()] : ' ';
        // Keeps "<" from matching the start of "<=" and leaving a stray "=" behind; the same goes
        // for ">" and "!". At the end of the text `after` is a blank, so the look-ahead never
        // reads past it.
        if ((op == "<" || op == ">" || op == "!") && after == '=') return false;
        pos_ += op.size();
        return true;
    }
};

class GroupingOf : TextCursor {
public:
    explicit GroupingOf(std::string_view text) : TextCursor(text) {}
    std::string parse() {
        std::string e = conditional();
        EXPECT_EQ(pos_, text_.size()) << text_;
        return e;
    }

private:
    // Both branches call this routine again, so conditionals nest to the right: "x ? y : z ? x :
    // y" gives "(? x y (? z x y))". The parts are read into named strings first, which fixes the
    // reading order.
    std::string conditional() {
        std::string c = level(0);
        if (!take("?")) return c;
        std::string a = conditional();
        EXPECT_TRUE(take(":")) << text_;
        std::string b = conditional();
        return "(? " + c + " " + a + " " + b + ")";
    }
    std::string level(std::size_t n) {
        // Ordered from the loosest level to the tightest. Level n reads its operands at level n +
        // 1, and the index past the last row leads to unary.
        static const std::vector<std::vector<std::string_view>> levels = {
            {"||"}, {"&&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"+", "-"}, {"*", "/"}, {"^"}};
        if (n == levels.size()) return unary();
        std::string left = level(n + 1);
        for (;;) {
            bool found = false;
            for (std::string_view op : levels[n]) {
                if (take(op)) {
                    // The result so far becomes the left operand of the next operator, which is
                    // what groups to the left: "x - y - z" goes from "x" to "(- x y)" to "(- (- x
                    // y) z)". The right operand is read one level tighter, so it cannot swallow
                    // the next operator of this level.
                    left = "(" + std::string(op) + " " + left + " " + level(n + 1) + ")";
                    found = true;
                    break;
                }
            }
            if (!found) return left;
        }
    }
    // Operands of a unary operator are read by unary itself, below every binary level, so "- x ^
    // y" gives "(^ (neg x) y)".
    std::string unary() {
        if (take("-")) return "(neg " + unary() + ")";
        if (take("!")) return "(not " + unary() + ")";
        if (take("(")) {
            // Parentheses restart at the loosest level and leave no mark of their own in the
            // notation; they show only through the grouping they cause.
            std::string e = conditional();
            EXPECT_TRUE(take(")")) << text_;
            return e;
        }
        skip();
        EXPECT_LT(pos_, text_.size()) << text_;
        return std::string(1, text_[pos_++]);
    }
};

// A number as the notation writes a constant operand, exactly; "<empty>" for anything else.
std::string slot_text(TaggedValue v) {
    // A tagged value has no number to print, so it is caught before the formatting. Seventeen
    // digits tell any two different doubles apart, and a negative zero prints as "-0", so the sign
    // of a folded zero is compared as well.
    if (is_tagged(v)) return "<empty>";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The compiled graph of a cell in the same notation: each node with the operands in its
// operand slots (a constant operand as its number), found through the parent links of the
// leaves.
std::string grouping_of_code(const ValueCell& cell) {
    // Both maps go from a parent to its slots and what feeds them. Nodes have no list of their
    // children here, so the links are collected upwards from the leaves and then read downwards by
    // render.
    std::map<const void*, std::map<int, std::string>> leaf_operands;
    std::map<const void*, std::map<int, const CodeNode*>> node_operands;
    const void* root = nullptr;
    for (CodeLeaf* l = cell_leaf_chain_of(&cell); l; l = l->next_leaf) {
        // Branch leaves steer the run and bring no operand, so they must not appear in the
        // notation.
        if (l->flags & kLeafBranch) continue;
        // A leaf directly under the cell is the whole expression, as for the text "x".
        if (l->parent == &cell) root = l;
        leaf_operands[l->parent][l->slot] = std::string(l->symbol->name_view());
        const void* child = l;
        for (auto* n = static_cast<const CodeNode*>(l->parent); n && child != &cell;
             child = n, n = static_cast<const CodeNode*>(n->parent)) {
            // The parent pointer may be the cell and not a node, so this test has to come before
            // n->parent is read. Nodes shared by several leaves are met more than once and simply
            // write the same entry again.
            if (static_cast<const void*>(n) == &cell) break;
            if (n->parent == &cell)
                root = n;
            else
                node_operands[n->parent][n->slot] = n;
        }
    }
    static const std::map<std::int32_t, std::string> names = {
        {OP_ADD, "+"}, {OP_SUB, "-"},   {OP_MUL, "*"},   {OP_DIV, "/"},
        {OP_POW, "^"}, {OP_LT, "<"},    {OP_GT, ">"},    {OP_LE, "<="},
        {OP_GE, ">="}, {OP_EQ, "=="},   {OP_NE, "!="},   {OP_AND, "&&"},
        {OP_OR, "||"}, {OP_NEG, "neg"}, {OP_NOT, "not"}, {OP_COND, "?"}};
    // Held in a std::function so that the lambda can call itself.
    std::function<std::string(const void*)> render = [&](const void* p) -> std::string {
        // The pointer is untyped, so it is first looked up among the leaves; only a pointer that
        // is not a leaf is read as a node.
        for (CodeLeaf* l = cell_leaf_chain_of(&cell); l; l = l->next_leaf)
            if (l == p) return std::string(l->symbol->name_view());
        auto* n = static_cast<const CodeNode*>(p);
        // The operand range depends on the opcode: slots 0 and 1 for ordinary binary operators,
        // slot 0 for unary ones, 1 and 2 for && and ||, and 1 to 3 for a conditional, whose slot 0
        // points at a skip leaf.
        int first = 0, count = 2;
        if (n->opcode == OP_AND || n->opcode == OP_OR) first = 1;
        if (n->opcode == OP_NEG || n->opcode == OP_NOT) count = 1;
        if (n->opcode == OP_COND) first = 1, count = 3;
        auto name = names.find(n->opcode);
        // An opcode without a name is written as its number, so an unexpected node shows up as a
        // mismatch in the failure message.
        std::string out = "(" + (name != names.end() ? name->second : std::to_string(n->opcode));
        for (int slot = first; slot < first + count; ++slot) {
            auto leaf = leaf_operands[n].find(slot);
            auto node = node_operands[n].find(slot);
            if (leaf != leaf_operands[n].end())
                out += " " + leaf->second;
            else if (node != node_operands[n].end())
                out += " " + render(node->second);
            else
                out += " " + slot_text(n->slots[slot]);
        }
        return out + ")";
    };
    // No root means that no value leaf was found, so the expression left no code to render.
    return root ? render(root) : "<constant>";
}

TEST_F(ExprGraphTest, CodeGroupsOperatorsByTheirLevelsAndToTheLeft) {
    std::vector<std::string> texts = {
        "x - y - z",        "x / y / z",     "x ^ y ^ z",  "x - y + z",         "x + y * z",
        "x * y + z",        "x < y == z",    "x == y < z", "x && y || z",       "x || y && z",
        "x != y && y >= z", "- x ^ y",       "! x + y",    "x ? y : z ? x : y", "x ? y ? z : x : y",
        "(x + y) * z",      "x + y < z * x", "x <= y > z", "x * y ^ z / x",     "x || y || z && x",
    };
    // Mixes of every level, with unary operators, parentheses and conditionals.
    std::mt19937 rng(20261214);
    const char* ops[] = {"||", "&&", "==", "!=", "<", ">", "<=", ">=", "+", "-", "*", "/", "^"};
    // The seed is fixed, but the order in which the parts of a concatenation call rng is left to
    // the compiler, so another compiler may build other texts from it. Half of the draws of rng()
    // % 8 take the default case and make a binary operator. Generated conditionals are wrapped in
    // parentheses so that they can serve as operands.
    std::function<std::string(int)> gen = [&](int depth) -> std::string {
        if (depth == 0) return std::string(1, "xyz"[rng() % 3]);
        switch (rng() % 8) {
        case 0:
            return "(" + gen(depth - 1) + ")";
        case 1:
            return "- " + gen(depth - 1);
        case 2:
            return "! " + gen(depth - 1);
        case 3:
            return "(" + gen(depth - 1) + " ? " + gen(depth - 1) + " : " + gen(depth - 1) + ")";
        default:
            return gen(depth - 1) + " " + ops[rng() % 13] + " " + gen(depth - 1);
        }
    };
    // Depths run from 1 to 5, with 60 texts each.
    for (int i = 0; i < 300; ++i) texts.push_back(gen(1 + i % 5));
    for (const std::string& text : texts) {
        ValueCell cell;
        build(cell, text);
        EXPECT_EQ(grouping_of_code(cell), GroupingOf(text).parse()) << text;
        // The cell lives for one round while its leaves are on the lists of x, y and z, so the
        // graph is released before the cell goes out of scope.
        free_expression(model, &cell);
    }
}

// The grouping of an expression over x, y, z and one-digit numbers, with every operator whose
// operands are both constant folded as plain double arithmetic: what the code must hold, worked
// out by a plain parser with one routine per level. `divides_by_zero` is set when a fold divides
// by zero, which the compiler refuses.
class FoldedGroupingOf : TextCursor {
public:
    explicit FoldedGroupingOf(std::string_view text) : TextCursor(text) {}
    bool divides_by_zero = false;
    // The notation of grouping_of_code for code, the number for a constant.
    std::string parse() {
        Piece p = level(0);
        EXPECT_EQ(pos_, text_.size()) << text_;
        // Only an expression that folded completely gets the "<constant ...>" form, which cannot
        // be confused with code that merely contains a number.
        return p.constant ? "<constant " + slot_text(p.value) + ">" : p.code;
    }

private:
    // Either a constant with its number in value and an empty code, or code with its notation in
    // code. The flag decides which one is meaningful.
    struct Piece {
        bool constant = false;
        double value = 0.0;
        std::string code;
        std::string text() const { return constant ? slot_text(value) : code; }
    };
    Piece combine(std::string_view op, const Piece& l, const Piece& r) {
        // Folding needs both sides constant, and nothing is regrouped to get there: "2 * 3 + x"
        // gives "(+ 6 x)", but "x * 2 * 3" stays "(* (* x 2) 3)".
        if (!l.constant || !r.constant)
            return {false, 0.0, "(" + std::string(op) + " " + l.text() + " " + r.text() + ")"};
        const double a = l.value, b = r.value;
        double v = 0.0;
        if (op == "+") v = a + b;
        if (op == "-") v = a - b;
        if (op == "*") v = a * b;
        if (op == "/") {
            // Reached only when both operands are constant, so "4 / (2 - 2) + x" sets the flag
            // while "x / 0" does not and must compile. The quotient is still computed, but the
            // test does not compare a result once the flag is set.
            if (b == 0.0) divides_by_zero = true;
            v = a / b;
        }
        // Comparisons fold to 1 or 0. In "x == 2 < 3" the tighter 2 < 3 folds first, which gives
        // "(== x 1)".
        if (op == "<") v = a < b;
        if (op == ">") v = a > b;
        if (op == "<=") v = a <= b;
        if (op == ">=") v = a >= b;
        if (op == "==") v = a == b;
        if (op == "!=") v = a != b;
        return {true, v, ""};
    }
    Piece level(std::size_t n) {
        static const std::vector<std::vector<std::string_view>> levels = {
            {"==", "!="}, {"<=", ">=", "<", ">"}, {"+", "-"}, {"*", "/"}};
        if (n == levels.size()) return unary();
        Piece left = level(n + 1);
        for (;;) {
            bool found = false;
            for (std::string_view op : levels[n]) {
                if (take(op)) {
                    left = combine(op, left, level(n + 1));
                    found = true;
                    break;
                }
            }
            if (!found) return left;
        }
    }
    Piece unary() {
        if (take("-")) {
            // The sign is applied to the operand alone, before any binary operator: "- 2 * x"
            // gives "(* -2 x)".
            Piece p = unary();
            return p.constant ? Piece{true, -p.value, ""}
                              : Piece{false, 0.0, "(neg " + p.code + ")"};
        }
        if (take("(")) {
            Piece p = level(0);
            EXPECT_TRUE(take(")")) << text_;
            return p;
        }
        skip();
        EXPECT_LT(pos_, text_.size()) << text_;
        const char c = text_[pos_++];
        if (c >= '0' && c <= '9') return {true, static_cast<double>(c - '0'), ""};
        return {false, 0.0, std::string(1, c)};
    }
};

TEST_F(ExprGraphTest, ConstantOperandsFoldWhereTheyGroupAndStayInTheirSlots) {
    // Constants on either side of names and of each other, at every level and in runs of one
    // level, where an operator that binds tighter must take the constant before the looser one.
    std::vector<std::string> texts = {
        "x + 2 * 3",     "2 * 3 + x",   "x * 2 * 3",       "2 + 3 * x",       "x - 2 - 3",
        "2 - 3 - x",     "x / 4 / 2",   "1 + 2 * 3 < x",   "x < 1 + 2 * 3",   "x == 2 < 3",
        "- 2 * x",       "x * - 2 + 3", "(2 + 3) * x",     "x + (2 + 3) * 4", "1 - 2 * 3 / 4 + x",
        "x + 1 - 2 * y", "x / 0",       "4 / (2 - 2) + x",
    };
    std::mt19937 rng(20261215);
    const char* ops[] = {"==", "!=", "<", ">", "<=", ">=", "+", "-", "*", "/"};
    std::function<std::string(int)> gen = [&](int depth) -> std::string {
        if (depth == 0) {
            // Three picks in five give a name and the other two a single digit, which is all that
            // unary can read as a number.
            const unsigned pick = rng() % 5;
            return pick < 3 ? std::string(1, "xyz"[pick]) : std::to_string(rng() % 10);
        }
        switch (rng() % 6) {
        case 0:
            return "(" + gen(depth - 1) + ")";
        case 1:
            return "- " + gen(depth - 1);
        default:
            return gen(depth - 1) + " " + ops[rng() % 10] + " " + gen(depth - 1);
        }
    };
    for (int i = 0; i < 600; ++i) texts.push_back(gen(1 + i % 6));
    for (const std::string& text : texts) {
        FoldedGroupingOf expected(text);
        const std::string grouping = expected.parse();
        ValueCell cell{};
        // Calls compile directly because build expects success, while some of these texts must be
        // refused.
        CompileResult r = compile(text, cell);
        if (expected.divides_by_zero) {
            EXPECT_NE(r.error, "") << text;
            continue;
        }
        // An unexpected refusal ends the test, since the cell would have no meaningful content to
        // compare.
        ASSERT_EQ(r.error, "") << text;
        EXPECT_EQ(r.next_kind, kTokenEnd) << text;
        // Without code the expression folded to a number in cell.value. It is written in the
        // parser's constant form, so folding too much or too little both end in a mismatch.
        if (cell.code)
            EXPECT_EQ(grouping_of_code(cell), grouping) << text;
        else
            EXPECT_EQ("<constant " + slot_text(cell.value) + ">", grouping) << text;
        free_expression(model, &cell);
    }
}

TEST_F(ExprGraphTest, ReferenceLeavesJoinTheirSymbolsReferrerList) {
    ValueCell cell;
    build(cell, "x + x * y");
    EXPECT_EQ(referrers(x), 2);
    EXPECT_EQ(referrers(y), 1);
    // The list starts with the later of the two x leaves, so a new reference is put at the front.
    EXPECT_EQ(x->referrer_list, leaves_of(cell)[1]);
    free_expression(model, &cell);
    EXPECT_EQ(referrers(x), 0);
    EXPECT_EQ(referrers(y), 0);
}

TEST_F(ExprGraphTest, FreeingReleasesEveryRecordOnce) {
    const char* cases[] = {
        "x",
        "(x + y) * (x - y) ? x : y",
        "x && y || z",
        "max(x, y, z) - min(x, 2)",
        "!x ? -y : z ^ 2",
    };
    for (const char* text : cases) {
        // Taken after the symbols are set up, so the difference is due to the expression alone.
        const std::uint32_t before = pool_bytes_used(model.compile_pool);
        ValueCell cell;
        build(cell, text);
        // Shows that compiling did take memory from this pool; otherwise the equality after the
        // release would prove nothing.
        EXPECT_GT(pool_bytes_used(model.compile_pool), before) << text;
        free_expression(model, &cell);
        EXPECT_EQ(pool_bytes_used(model.compile_pool), before) << text;
        EXPECT_EQ(cell.flags, 0u);
        EXPECT_EQ(cell.code, nullptr);
    }
}

TEST_F(ExprGraphTest, SeriesSubscriptsAndThePosition) {
    Symbol* s = add_symbol("s", kKwSeries);
    s->rows = 1;      // low bound
    s->columns = 10;  // high bound
    s->segment_count = 1;
    s->value_flags |= kValueCellPointers;
    // The table is zeroed and no cells are filled in; the references below are checked by the
    // index and flags of their leaves, not by element values.
    s->cells = zeroed<ValueCell*>(sizeof(ValueCell*));

    ValueCell absolute;
    build(absolute, "s[3]");
    CodeLeaf* leaf = chain_of(absolute);
    EXPECT_EQ(leaf->symbol, s);
    // The subscript is stored as written, not as an offset from the low bound of 1.
    EXPECT_EQ(leaf->index, 3);
    EXPECT_EQ(leaf->flags, kLeafFetch);

    ExpressionModes series;
    series.series_mode = 1;
    ValueCell relative;
    build(relative, "s[$ - 1]", series);
    EXPECT_EQ(chain_of(relative)->index, -1);
    EXPECT_EQ(chain_of(relative)->flags, kLeafFetch | kLeafRelative);
    ValueCell bare;
    build(bare, "s", series);
    // In series mode a bare name reads as the element at the current position, a relative index of
    // 0, just as "$ - 1" becomes -1.
    EXPECT_EQ(chain_of(bare)->index, 0);
    EXPECT_EQ(chain_of(bare)->flags, kLeafFetch | kLeafRelative);

    ValueCell computed;
    build(computed, "s[x]");
    std::vector<CodeLeaf*> leaves = leaves_of(computed);
    ASSERT_EQ(leaves.size(), 2u);
    CodeNode* node = parent_of(leaves[0]);
    EXPECT_EQ(node->opcode, OP_SERIES_ELEMENT);
    // Slot 0 points at the first leaf itself, the one marked as having a computed subscript, while
    // the second leaf delivers into slot 1.
    EXPECT_EQ(pointer_slot(node, 0), leaves[0]);
    EXPECT_EQ(leaves[0]->flags & kLeafComputedSubscript, kLeafComputedSubscript);
    EXPECT_EQ(leaves[1]->slot, 1);
    EXPECT_EQ(node->children, 2);

    // Outside series definitions a relative reference depends on the position.
    ValueCell outside;
    build(outside, "s[$]");
    EXPECT_EQ(outside.flags & kCellSeriesPosition, kCellSeriesPosition);
}

TEST_F(ExprGraphTest, ArrayElementsFoldOrReadThroughAnIndexNode) {
    Symbol* a = add_array("a", 2, 3, {1, 2, 3, 4, 5, 6});
    expression_globals.compiling_program = 1;
    // Subscripts count from 0, row first: in the 2 by 3 table a[1][2] is element 1 * 3 + 2 = 5 of
    // the list, which is 6.
    EXPECT_EQ(fold("a[1][2]"), 6.0);
    EXPECT_EQ(fold("a[2]"), 3.0);
    // The flag is global, so it is put back before the expressions below are built.
    expression_globals.compiling_program = 0;

    ValueCell cell;
    build(cell, "a[x][1]");
    std::vector<CodeLeaf*> leaves = leaves_of(cell);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0]->symbol, x);
    EXPECT_EQ(leaves[1]->symbol, a);
    CodeNode* index = parent_of(leaves[1]);
    EXPECT_EQ(index->opcode, OP_INDEX);
    // @index takes table, column, row: the row subscript x lands in slot 2, the column in 1.
    EXPECT_EQ(leaves[1]->slot, 0);
    EXPECT_EQ(leaves[0]->slot, 2);
    EXPECT_EQ(index->slots[1], 1.0);
    EXPECT_EQ(value_tag(index->slots[0]), kTagSymbol);
    EXPECT_EQ(value_pointer<Symbol>(index->slots[0]), a);
    // The table counts as a child through its leaf although slot 0 already holds its symbol; the
    // constant column does not count.
    EXPECT_EQ(index->children, 2);
}

TEST_F(ExprGraphTest, WholeArraysInArrayFormulas) {
    Symbol* a = add_array("a", 1, 3, {1, 2, 3});
    ExpressionModes keep;
    keep.array_result = 1;
    ValueCell whole;
    build(whole, "{= a }", keep);
    CodeLeaf* leaf = chain_of(whole);
    EXPECT_EQ(leaf->symbol, a);
    EXPECT_EQ(leaf->flags, kLeafFetch | kLeafWhole);
    EXPECT_EQ(leaf->slot, kSlotUnadoptedSymbol);
    EXPECT_EQ(leaf->parent, &whole);

    ValueCell first;
    // The same text without array_result must give a single value, so the reference is wrapped in
    // a node that takes the first element.
    build(first, "{= a }");
    CodeNode* wrap = parent_of(chain_of(first));
    EXPECT_EQ(wrap->opcode, OP_FIRST_ELEMENT);
    EXPECT_EQ(value_pointer<Symbol>(wrap->slots[1]), a);

    // Remembered before the build so that only the size calls of this formula are counted.
    const int sized = probe.size_calls;
    ValueCell sum;
    build(sum, "{= a + 1 }", keep);
    CodeNode* call = parent_of(chain_of(sum));
    EXPECT_EQ(call->opcode, OP_ARRAY_CALL);
    // Slot 1 packs the operator and its operand count, here OP_ADD and 2. The operands follow from
    // slot 2, with the array there and the constant 1 in slot 3.
    EXPECT_EQ(int_pair_low(call->slots[1]), OP_ADD);
    EXPECT_EQ(int_pair_high(call->slots[1]), 2);
    EXPECT_EQ(value_pointer<Symbol>(call->slots[2]), a);
    EXPECT_EQ(call->slots[3], 1.0);
    EXPECT_EQ(chain_of(sum)->slot, 2);
    EXPECT_EQ(probe.size_calls, sized + 1);
}

TEST_F(ExprGraphTest, ArgumentListsOfBuiltins) {
    Symbol* a = add_array("a", 1, 3, {1, 2, 3});
    ValueCell sum;
    build(sum, "@sum(x, 2)");
    CodeNode* node = parent_of(chain_of(sum));
    EXPECT_EQ(node->opcode, OP_AGGREGATE);
    // The top 16 bits of slot 0 hold the argument count, constants included, so it is 2 while
    // children is 1. The arguments start at slot 1.
    EXPECT_EQ(value_top16(node->slots[0]), 2);
    EXPECT_EQ(chain_of(sum)->slot, 1);
    EXPECT_EQ(node->slots[2], 2.0);
    EXPECT_EQ(node->children, 1);

    ValueCell npv;
    build(npv, "@npv(x, a)");
    std::vector<CodeLeaf*> leaves = leaves_of(npv);
    ASSERT_EQ(leaves.size(), 2u);
    CodeNode* call = parent_of(leaves[0]);
    EXPECT_EQ(call->opcode, OP_NPV);
    EXPECT_EQ(leaves[1]->symbol, a);
    // The array is passed whole, and its symbol is already in slot 1 after compilation, as with
    // the table of an index node.
    EXPECT_EQ(leaves[1]->flags & kLeafWhole, kLeafWhole);
    EXPECT_EQ(leaves[1]->slot, 1);
    EXPECT_EQ(value_pointer<Symbol>(call->slots[1]), a);
    EXPECT_EQ(call->children, 2);

    // The fault-tree operators take fault-tree operands and carry 0x8000 plus their code.
    Symbol* b1 = add_value("b1");
    Symbol* b2 = add_value("b2");
    // The marks are set before the build because the compiler has to see b1 and b2 as fault-tree
    // operands.
    b1->fault_tree_marks = 3;
    b2->fault_tree_marks = 3;
    ValueCell ft;
    build(ft, "or(b1, not(b2))");
    leaves = leaves_of(ft);
    ASSERT_EQ(leaves.size(), 2u);
    CodeNode* notn = parent_of(leaves[1]);
    EXPECT_EQ(notn->opcode, OP_FT_NOT);
    // Operands of these nodes start at slot 2, and the tag tells a leaf from a nested node: the
    // outer operator holds b1 as a leaf in slot 2 and points at the inner node from slot 3.
    EXPECT_EQ(value_tag(notn->slots[2]), kTagFaultLeaf);
    CodeNode* orn = parent_of(leaves[0]);
    EXPECT_EQ(orn->opcode, OP_FT_OR);
    EXPECT_EQ(int_pair_low(orn->slots[1]), 2);
    EXPECT_EQ(value_tag(orn->slots[2]), kTagFaultLeaf);
    EXPECT_EQ(value_tag(orn->slots[3]), kTagFaultNode);
    EXPECT_EQ(value_pointer<CodeNode>(orn->slots[3]), notn);
}

}  // namespace
}  // namespace jov
