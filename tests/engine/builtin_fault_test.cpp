// Fault-tree operators over independent events and the derivative built-in over a small
// hand-built fault tree: top = or(g, c) with g = and(a, b).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "tests/engine/builtin_fixture.h"
#include "tests/support/model_fixture.h"

namespace jov::test {
namespace {

using FaultTreeTest = BuiltinTest;

// One table row. For OP_FT_ATLEAST and OP_FT_EXACTLY the first argument is the occurrence count k
// and the probabilities follow; for the other operators every argument is a probability.
struct OperatorCase {
    const char* what;
    std::int32_t opcode;
    std::vector<double> arguments;
    double expected;
};

TEST_F(FaultTreeTest, OperatorProbabilities) {
    // The three-event rows can be checked by hand. Exactly two of 0.2, 0.3, 0.4 gives 0.2*0.3*0.6
    // + 0.2*0.7*0.4 + 0.8*0.3*0.4 = 0.036 + 0.056 + 0.096 = 0.188. Adding all three, 0.2*0.3*0.4 =
    // 0.024, gives 0.212 for at least two.
    const OperatorCase cases[] = {
        {"or(0.5, 0.5)", OP_FT_OR, {0.5, 0.5}, 0.75},
        {"or of three", OP_FT_OR, {0.1, 0.2, 0.5}, 1 - 0.9 * 0.8 * 0.5},
        {"and(0.5, 0.5)", OP_FT_AND, {0.5, 0.5}, 0.25},
        {"atleast(1, 0.5, 0.5)", OP_FT_ATLEAST, {1, 0.5, 0.5}, 0.75},
        {"atleast(2, 0.5, 0.5)", OP_FT_ATLEAST, {2, 0.5, 0.5}, 0.25},
        {"atleast(2.9, ...) truncates k", OP_FT_ATLEAST, {2.9, 0.5, 0.5}, 0.25},
        {"atleast(2, 0.2, 0.3, 0.4)", OP_FT_ATLEAST, {2, 0.2, 0.3, 0.4}, 0.212},
        {"atleast with k = n is the product", OP_FT_ATLEAST, {3, 0.2, 0.3, 0.4}, 0.024},
        {"exactly(1, 0.5, 0.5)", OP_FT_EXACTLY, {1, 0.5, 0.5}, 0.5},
        {"exactly(2, 0.2, 0.3, 0.4)", OP_FT_EXACTLY, {2, 0.2, 0.3, 0.4}, 0.188},
        {"exactly(1, 0.2, 0.3, 0.4)",
         OP_FT_EXACTLY,
         {1, 0.2, 0.3, 0.4},
         0.2 * 0.7 * 0.6 + 0.8 * 0.3 * 0.6 + 0.8 * 0.7 * 0.4},
    };
    for (const OperatorCase& c : cases) {
        // Slot 0 is a placeholder, slot 1 holds the argument count and the arguments start at slot
        // 2. The count includes k, so atleast(2, 0.2, 0.3, 0.4) has a count of 4.
        std::vector<TaggedValue> slots = {0.0, count_cell(static_cast<int>(c.arguments.size()))};
        slots.insert(slots.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_NEAR(dispatch_builtin(context, node(c.opcode, slots)), c.expected, 1e-12) << c.what;
    }
    EXPECT_DOUBLE_EQ(dispatch_builtin(context, node(OP_FT_NOT, {0.0, count_cell(1), 0.3})), 0.7);
}

TEST_F(FaultTreeTest, InvalidOccurrenceCounts) {
    // A usable k lies between 1 and the number of probabilities. Here 3 exceeds the two given, 0.5
    // and 0 fall below 1, and NaN is not a count; the message names the operator.
    const struct {
        std::int32_t opcode;
        std::vector<double> arguments;
        const char* text;
    } cases[] = {
        {OP_FT_ATLEAST, {3, 0.5, 0.5}, "\"atleast\": invalid argument"},
        {OP_FT_ATLEAST, {0.5, 0.5, 0.5}, "\"atleast\": invalid argument"},
        {OP_FT_EXACTLY, {0, 0.5, 0.5}, "\"exactly\": invalid argument"},
        {OP_FT_EXACTLY, {std::nan(""), 0.5, 0.5}, "\"exactly\": invalid argument"},
    };
    for (const auto& c : cases) {
        std::vector<TaggedValue> slots = {0.0, count_cell(static_cast<int>(c.arguments.size()))};
        slots.insert(slots.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(error_of([&] { dispatch_builtin(context, node(c.opcode, slots)); }), c.text);
    }
}

// top = or(g, c), g = and(a, b); the node slots hold the operand values of the last evaluation.
class DerivativeTest : public BuiltinTest {
protected:
    // With these values g is 0.1 * 0.2 = 0.02 and top is 1 - 0.98 * 0.7 = 0.314.
    static constexpr double pa = 0.1, pb = 0.2, pc = 0.3;
    Symbol* a = nullptr;
    Symbol* b = nullptr;
    Symbol* c = nullptr;
    Symbol* g = nullptr;
    Symbol* top = nullptr;
    CompiledModel model;

    void SetUp() override {
        // The base setup has to come first, because define() below dispatches built-ins, which
        // need the hooks and the reset globals.
        BuiltinTest::SetUp();
        a = binary("a", 0x2);
        b = binary("b", 0x4);
        c = binary("c", 0x2 | 0x8);  // excluded from the report
        g = symbol(kKwValue, "g");
        top = symbol(kKwValue, "top");
        define(g, OP_FT_AND, {a, b}, {pa, pb});
        define(top, OP_FT_OR, {g, c}, {pa * pb, pc});
        // Declaration order c, a, b; name order a, b, c, g, top.
        c->next_binary = a;
        a->next_binary = b;
        // This second chain, reached from symbol_list, links all five symbols and is independent
        // of the next_binary order.
        a->next = b;
        b->next = c;
        c->next = g;
        g->next = top;
        model.symbol_list = a;
        context.compiled_model = &model;
    }
    void TearDown() override {
        // The model is a member of this derived class and is destroyed before the base's context,
        // so the pointer is cleared while both still exist.
        context.compiled_model = nullptr;
        BuiltinTest::TearDown();
    }

    Symbol* binary(const char* name, std::int32_t marks) {
        Symbol* s = symbol(kKwValue, name);
        s->fault_tree_marks = marks;
        return s;
    }

    // A reference leaf of `used` feeding `slot` of `parent`, in a cell owned by `owner`.
    CodeLeaf* leaf(Symbol* used, void* parent, std::int32_t slot, ValueCell* cell, Symbol* owner) {
        leaves_.push_back(std::make_unique<CodeLeaf>());
        CodeLeaf* l = leaves_.back().get();
        l->parent = parent;
        l->slot = slot;
        l->flags = kLeafFetch;
        l->cell = cell;
        l->symbol = used;
        l->owner = owner;
        // New uses go to the head of the list, so a symbol used several times is linked latest use
        // first.
        l->next_referrer = used->referrer_list;
        used->referrer_list = l;
        return l;
    }

    // defined = op(operands), evaluated with the given operand values.
    void define(Symbol* defined, std::int32_t op, std::vector<Symbol*> operands,
                std::vector<double> values) {
        std::vector<TaggedValue> slots = {0.0, count_cell(static_cast<int>(operands.size()))};
        slots.insert(slots.end(), values.begin(), values.end());
        CodeNode* n = node(op, slots);
        // The operator runs once here, and its result becomes the value of the cell that holds the
        // formula.
        ValueCell* cell = lazy_cell(dispatch_builtin(context, n));
        cell->flags = kCellValid;
        // These links let a use be followed upwards: from the leaf to its node, from the node to
        // this cell, and through the leaf's owner to the defined symbol, which may itself be an
        // operand elsewhere.
        n->parent = cell;
        n->slot = kSlotRoot;
        for (std::size_t i = 0; i < operands.size(); ++i)
            leaf(operands[i], n, static_cast<std::int32_t>(2 + i), cell, defined);
        defined->cells = cell;
    }

    double derivative(Symbol* of, Symbol* with_respect_to) {
        // Slot 0 names the value and slot 1 the event. A null event asks for the report on all
        // basic binary events, and the call then returns 0.
        TaggedValue slots[3] = {make_tagged(0, of), make_tagged(0, with_respect_to), 0.0};
        return dispatch_builtin(context, node(OP_DERIVATIVE, {slots[0], slots[1], slots[2]}));
    }

private:
    // Symbols keep raw pointers to these leaves in their referrer lists, so each leaf is allocated
    // separately and stays put when the vector grows.
    std::vector<std::unique_ptr<CodeLeaf>> leaves_;
};

TEST_F(DerivativeTest, PartialDerivativesFollowTheOperatorsUpToTheTop) {
    // Derivatives multiply along the path. For a, and(a, b) contributes 0.2 and or(g, c)
    // contributes 1 - 0.3 = 0.7, giving 0.14; an event with no path to the value gives 0.
    const struct {
        const char* what;
        Symbol* of;
        Symbol* event;
        double expected;
    } cases[] = {
        {"d and(a, b) / da is the probability of b", g, a, pb},
        {"d and(a, b) / db", g, b, pa},
        {"d top / dc", top, c, 1 - pa * pb},
        {"d top / da through g", top, a, pb * (1 - pc)},
        {"d top / db through g", top, b, pa * (1 - pc)},
        {"an event the value does not use", g, c, 0},
    };
    for (const auto& x : cases) EXPECT_NEAR(derivative(x.of, x.event), x.expected, 1e-15) << x.what;
}

TEST_F(DerivativeTest, PathsTheDerivativeDoesNotFollow) {
    // A use of a inside an event-probability cell, a use under an operator the derivative does
    // not follow, and a use of b under not(b) that reaches top: only the last one counts.
    ValueCell* probability_cell = lazy_cell(0.0);
    probability_cell->flags = kCellValid | kCellEventProbability;
    // All three extra uses name top as owner, so they differ only in the cell or operator that
    // holds them.
    leaf(a, probability_cell, kSlotRoot, probability_cell, top);

    CodeNode* add = node(OP_ADD, {pa, 1.0});
    ValueCell* sum_cell = lazy_cell(pa + 1.0);
    add->parent = sum_cell;
    leaf(a, add, 0, sum_cell, top);

    CodeNode* negation = node(OP_FT_NOT, {0.0, count_cell(1), pb});
    ValueCell* not_cell = lazy_cell(1 - pb);
    negation->parent = not_cell;
    leaf(b, negation, 2, not_cell, top);

    EXPECT_NEAR(derivative(top, a), pb * (1 - pc), 1e-15);
    // Contributions of separate paths add up: 0.1 * 0.7 = 0.07 through g, and -1 through not(b),
    // giving -0.93.
    EXPECT_NEAR(derivative(top, b), pa * (1 - pc) - 1.0, 1e-15);
}

TEST_F(DerivativeTest, TermNodes) {
    Symbol* t = symbol(kKwValue, "t");
    Symbol* x = binary("x", 0);
    // The expected values are the partial derivatives of s0 for P, s0*s1 for T, (1-s0)*s1 for F
    // and s0*s1 + (1-s0)*s2 for TF, where s0 is slot 0. For TF by slot 0 that is 0.5 - 0.2 = 0.3.
    const struct {
        std::int32_t opcode;
        std::vector<TaggedValue> slots;
        std::int32_t slot;
        double expected;
    } cases[] = {
        {OP_FT_TERM_P, {0.4}, 0, 1},
        {OP_FT_TERM_T, {0.4, 0.5}, 1, 0.4},
        {OP_FT_TERM_F, {0.4, 0.5}, 0, -0.5},
        {OP_FT_TERM_F, {0.4, 0.5}, 1, 0.6},
        {OP_FT_TERM_TF, {0.4, 0.5, 0.2}, 0, 0.3},
        {OP_FT_TERM_TF, {0.4, 0.5, 0.2}, 2, 0.6},
    };
    for (const auto& k : cases) {
        // Every case reuses x and t, so the uses from earlier cases must be unlinked or their
        // contributions would be added to this one.
        x->referrer_list = nullptr;
        CodeNode* n = node(k.opcode, k.slots);
        ValueCell* cell = lazy_cell(0.0);
        cell->flags = kCellValid;
        n->parent = cell;
        leaf(x, n, k.slot, cell, t);
        EXPECT_NEAR(derivative(t, x), k.expected, 1e-15) << k.opcode << " slot " << k.slot;
    }
}

TEST_F(DerivativeTest, ReportOfAllBasicBinaryEvents) {
    std::string log;
    {
        // The inner scope ends the capture before the log text is compared.
        fixture::SessionLogCapture capture(log);
        EXPECT_DOUBLE_EQ(derivative(top, nullptr), 0.0);
    }

    char line_a[64], line_b[64];
    // Each number is left-aligned in 13 columns: 0.14 for a and 0.07 for b. There is no line for
    // c, whose marks include 0x8.
    std::snprintf(line_a, sizeof line_a, "%-13lg %s\r\n", pb * (1 - pc), "a");
    std::snprintf(line_b, sizeof line_b, "%-13lg %s\r\n", pa * (1 - pc), "b");
    EXPECT_EQ(log,
              std::string("\r\nPartial derivatives of \"top\" with respect to all basic binary "
                          "events\r\n\r\n") +
                  line_a + line_b);
}

}  // namespace
}  // namespace jov::test
