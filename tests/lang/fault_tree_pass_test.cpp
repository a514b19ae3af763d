#include "lang/fault_tree_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// ---- Fixture: declarations read as the program parser reads them ------------------------------

class FaultTreePassTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    void SetUp() override {
        options.expression_optimization = 0;
        fixture::reset_parser_globals();
        expression_globals.compiling_program = 1;
        expression_globals.compiling_sequence_section = 0;
        install_declaration_parsers();
    }

    void TearDown() override { fixture::leave_compiler_idle(); }

    void restart() {
        TearDown();
        model.Release();
        SetUp();
    }

    void declare(const std::string& text) {
        fixture::open_program_text(text, "faulttree");
        try {
            while (scanner_globals.the_scanner.current_kind != kTokenEnd) {
                const int keyword = scanner_globals.the_scanner.current_kind;
                scan_next_token(scanner_globals.the_scanner);
                parse_declaration(model, keyword, nullptr, 0);
            }
        } catch (const JovError& error) {
            ADD_FAILURE() << error.text() << " in: " << text;
        }
        fixture::close_program_text();
    }

    // The pass's error message, or "" when it succeeds.
    std::string run_pass() {
        return fixture::raised_error([&] { compile_fault_trees(model); });
    }

    Symbol* symbol(std::string_view name) {
        Symbol* s = model.FindSymbol(name);
        EXPECT_NE(s, nullptr) << name;
        return s;
    }

private:
    fixture::BatchSession batch_;
    fixture::ErrorHooksCleared hooks_{fixture::kParserErrorHooks};
    fixture::CompilerServicesSaved services_;
};

// ---- A small evaluator of compiled fault-tree code --------------------------------------------
// Follows the leaves of each cell to their nodes as the interpreter does, and
// checks on the way that every node is fed by as many children as it counts.

double probability(Symbol* s);

double node_value(CodeNode* n, const std::map<std::pair<void*, int>, CodeLeaf*>& leaves,
                  const std::map<std::pair<void*, int>, CodeNode*>& children) {
    int fed = 0;
    auto slot = [&](int i) -> double {
        if (auto it = leaves.find({n, i}); it != leaves.end()) {
            ++fed;
            return probability(it->second->symbol);
        }
        if (auto it = children.find({n, i}); it != children.end()) {
            ++fed;
            return node_value(it->second, leaves, children);
        }
        EXPECT_FALSE(is_tagged(n->slots[i]))
            << "slot " << i << " of opcode " << n->opcode << " is not fed";
        return n->slots[i];
    };
    double r = 0.0;
    switch (n->opcode) {
    case OP_FT_TERM_P:
        r = slot(0);
        break;
    case OP_FT_TERM_T:
        r = slot(0) * slot(1);
        break;
    case OP_FT_TERM_F:
        r = (1.0 - slot(0)) * slot(1);
        break;
    case OP_FT_TERM_TF: {
        const double p = slot(0);
        const double t = slot(1);
        r = p * (t - slot(2)) + slot(2);
        --fed;  // slot 2 was counted twice
        break;
    }
    case OP_FT_OR:
    case OP_FT_AND: {
        // The interpreter reads the whole count slot as the operand count.
        EXPECT_EQ(int_pair_high(n->slots[1]), 0);
        double x = 1.0;
        for (int i = 0; i < int_pair_low(n->slots[1]); ++i)
            x *= n->opcode == OP_FT_OR ? 1.0 - slot(2 + i) : slot(2 + i);
        r = n->opcode == OP_FT_OR ? 1.0 - x : x;
        break;
    }
    case OP_FT_NOT:
        r = 1.0 - slot(2);
        break;
    default:
        ADD_FAILURE() << "unexpected opcode " << n->opcode;
        return 0.0;
    }
    EXPECT_EQ(n->children, fed) << "opcode " << n->opcode;
    EXPECT_EQ(n->countdown, n->children);
    return r;
}

double cell_value(ValueCell* cell) {
    if ((cell->flags & kCellValid) && !cell->code) return cell->value;
    std::map<std::pair<void*, int>, CodeLeaf*> leaves;
    std::map<std::pair<void*, int>, CodeNode*> children;
    CodeNode* root = nullptr;
    for (CodeLeaf* l = cell_leaf_chain_of(cell); l; l = l->next_leaf) {
        EXPECT_EQ(l->cell, cell);
        bool referred = false;
        for (CodeLeaf* r = l->symbol->referrer_list; r; r = r->next_referrer)
            referred = referred || r == l;
        EXPECT_TRUE(referred) << "leaf missing from its symbol's referrer list";
        if (l->slot < 0) return probability(l->symbol);
        leaves[{l->parent, l->slot}] = l;
        auto* n = static_cast<CodeNode*>(l->parent);
        while (n->slot >= 0) {
            children[{n->parent, n->slot}] = n;
            n = static_cast<CodeNode*>(n->parent);
        }
        EXPECT_EQ(n->parent, cell);
        root = n;
    }
    if (!root) {
        ADD_FAILURE() << "cell without code or value";
        return 0.0;
    }
    return node_value(root, leaves, children);
}

double probability(Symbol* s) { return cell_value(symbol_cell(s, 0)); }

// The exact probability of a gate from its stored structure, by trying every
// combination of the basic events' states.
bool structure_holds(const FaultTreeStructure* st, const std::map<Symbol*, bool>& states);

bool symbol_holds(Symbol* s, const std::map<Symbol*, bool>& states) {
    if (auto it = states.find(s); it != states.end()) return it->second;
    return structure_holds(static_cast<const FaultTreeStructure*>(s->fault_tree_structure), states);
}

bool structure_holds(const FaultTreeStructure* st, const std::map<Symbol*, bool>& states) {
    std::vector<bool> operands;
    for (int i = 0; i < st->count; ++i) {
        const TaggedValue v = st->operands[i];
        if (value_tag(v) == kTagFaultNode)
            operands.push_back(structure_holds(value_pointer<FaultTreeStructure>(v), states));
        else
            operands.push_back(symbol_holds(value_pointer<Symbol>(v), states));
    }
    switch (st->opcode) {
    case OP_FT_OR:
        for (bool b : operands)
            if (b) return true;
        return false;
    case OP_FT_AND:
        for (bool b : operands)
            if (!b) return false;
        return true;
    case OP_FT_NOT:
        return !operands.at(0);
    default:
        ADD_FAILURE() << "structure opcode " << st->opcode;
        return false;
    }
}

double exact_probability(Symbol* gate, const std::vector<std::pair<Symbol*, double>>& basics) {
    double total = 0.0;
    for (unsigned mask = 0; mask < (1u << basics.size()); ++mask) {
        std::map<Symbol*, bool> states;
        double p = 1.0;
        for (std::size_t i = 0; i < basics.size(); ++i) {
            const bool on = mask & (1u << i);
            states[basics[i].first] = on;
            p *= on ? basics[i].second : 1.0 - basics[i].second;
        }
        if (symbol_holds(gate, states)) total += p;
    }
    return total;
}

// ---- Cases
// ---------------------------------------------------------------------------------------

const char* const kBasics = "binary a = 0.1;\nbinary b = 0.2;\nbinary c = 0.3;\nbinary d = 0.4;\n";

TEST_F(FaultTreePassTest, ProgramWithoutBinariesPassesUnchanged) {
    declare("value x = 2;\nvalue y = x * 3;\n");
    ValueCell* y = symbol_cell(symbol("y"), 0);
    void* code = y->code;
    const std::uint32_t flags = y->flags;
    EXPECT_EQ(run_pass(), "");
    EXPECT_EQ(y->code, code);
    EXPECT_EQ(y->flags, flags);
    EXPECT_EQ(symbol("y")->fault_tree_structure, nullptr);
}

TEST_F(FaultTreePassTest, GatesOverSharedEventsGiveTheExactProbability) {
    struct TreeCase {
        const char* gates;
        double independent;  // what the plain operator formulas would give, where they differ
        bool hidden;         // a subterm is cut into a hidden value
    };
    const double pa = 0.1, pb = 0.2, pc = 0.3, pd = 0.4;
    const double g1 = 1 - (1 - pa) * (1 - pb);
    const double g2 = pb * pc;
    const std::vector<TreeCase> cases = {
        {"binary g1 = or(a, b);\nbinary g2 = and(b, c);\nbinary top = or(g1, g2);\n",
         1 - (1 - g1) * (1 - g2), false},
        {"binary top = and(or(a, b), or(b, c));\n", g1 * (1 - (1 - pb) * (1 - pc)), false},
        {"binary g1 = or(a, b);\nbinary g2 = or(b, c);\nbinary top = not(and(g1, g2));\n",
         1 - g1 * (1 - (1 - pb) * (1 - pc)), false},
        {"binary g1 = or(a, b);\nbinary g2 = and(b, c);\nbinary g3 = or(g1, c);\nbinary top = "
         "and(g3, g2);\n",
         (1 - (1 - g1) * (1 - pc)) * g2, false},
        {"binary g1 = or(a, b);\nbinary top = or(g1, c);\n", 1 - (1 - g1) * (1 - pc), false},
        // The inner "or" shares nothing and is cut out whole when its parent is rewritten.
        {"binary g2 = and(b, c);\nbinary top = or(or(a, d), b, g2);\n",
         1 - (1 - pa) * (1 - pd) * (1 - pb) * (1 - g2), true},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.gates);
        restart();
        declare(std::string(kBasics) + c.gates);
        ASSERT_EQ(run_pass(), "");
        Symbol* top = symbol("top");
        const std::vector<std::pair<Symbol*, double>> basics = {
            {symbol("a"), pa}, {symbol("b"), pb}, {symbol("c"), pc}, {symbol("d"), pd}};
        ASSERT_NE(top->fault_tree_structure, nullptr);
        const double exact = exact_probability(top, basics);
        EXPECT_NEAR(probability(top), exact, 1e-12);
        if (std::fabs(exact - c.independent) > 1e-9) {
            // A shared event was conditioned on: term nodes stand in the top's code.
            bool has_term = false;
            for (CodeLeaf* l = cell_leaf_chain_of(symbol_cell(top, 0)); l; l = l->next_leaf)
                for (auto* n = static_cast<CodeNode*>(l->parent); l->slot >= 0 && n;
                     n = n->slot >= 0 ? static_cast<CodeNode*>(n->parent) : nullptr)
                    has_term = has_term || (n->opcode & 0xF000) == kTermOpcode;
            EXPECT_TRUE(has_term);
        }
        // Basic events keep their mark, gates lose it; every binary has a rank of its own.
        std::set<std::pair<int, int>> ranks;
        for (Symbol* s = declaration_globals.declaration_marks.binary_first; s;
             s = s->next_binary) {
            const bool gate = s->fault_tree_structure != nullptr;
            if (!(s->fault_tree_marks & kFaultTreeHidden)) {
                EXPECT_EQ((s->fault_tree_marks & kFaultTreeBasic) == 0, gate) << s->name_view();
            }
            if (s->fault_tree_marks & kFaultTreeNumbered) {
                EXPECT_TRUE(ranks.insert({s->fault_tree_level, s->fault_tree_order}).second)
                    << "rank shared by " << s->name_view();
            }
        }
        for (const auto& [basic, p] : basics)
            EXPECT_NE(basic->fault_tree_marks & kFaultTreeNumbered, 0);
        bool hidden = false;
        for (Symbol* s = declaration_globals.declaration_marks.binary_first; s; s = s->next_binary)
            hidden = hidden || s->fault_tree_marks == kFaultTreeHiddenMarks;
        EXPECT_EQ(hidden, c.hidden);
    }
}

TEST_F(FaultTreePassTest, SharedEventIsRankedAtTheLevelWhereItsPathsMeet) {
    declare(std::string(kBasics) +
            "binary g1 = or(a, b);\nbinary g2 = and(b, c);\nbinary top = or(g1, g2);\n");
    ASSERT_EQ(run_pass(), "");
    EXPECT_EQ(symbol("b")->fault_tree_level, 2);
    EXPECT_EQ(symbol("a")->fault_tree_level, 0);
    EXPECT_EQ(symbol("c")->fault_tree_level, 0);
    // The gates' structures keep the expression as written.
    auto* st = static_cast<const FaultTreeStructure*>(symbol("top")->fault_tree_structure);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->opcode, OP_FT_OR);
    ASSERT_EQ(st->count, 2);
    EXPECT_EQ(value_tag(st->operands[0]), kTagFaultLeaf);
    EXPECT_EQ(value_pointer<Symbol>(st->operands[0]), symbol("g1"));
    EXPECT_EQ(value_pointer<Symbol>(st->operands[1]), symbol("g2"));
    EXPECT_EQ(symbol("a")->fault_tree_structure, nullptr);
}

TEST_F(FaultTreePassTest, TermAlgebraFoldsConstantsAndDropsBranches) {
    struct AlgebraCase {
        const char* expression;
        double expected;
        bool constant;  // the cell ends as a plain constant
    };
    const double pb = 0.2, pc = 0.3;
    const std::vector<AlgebraCase> cases = {
        {"and(b, not(b))", 0.0, true},
        {"or(b, not(b))", 1.0, true},
        {"not(and(b, not(b)))", 1.0, false},
        {"and(or(b, c), not(b))", (1 - pb) * pc, false},
        {"or(and(b, c), and(b, not(c)))", pb, false},
        {"and(b, or(b, c))", pb, false},
    };
    for (const AlgebraCase& c : cases) {
        SCOPED_TRACE(c.expression);
        restart();
        declare(std::string(kBasics) + "binary top = " + c.expression + ";\n");
        ASSERT_EQ(run_pass(), "");
        ValueCell* cell = symbol_cell(symbol("top"), 0);
        EXPECT_EQ((cell->flags & kCellValid) && !cell->code, c.constant);
        EXPECT_NEAR(probability(symbol("top")), c.expected, 1e-12);
    }
}

TEST_F(FaultTreePassTest, UnsupportedAndInvalidTreesAreRefused) {
    struct RefusedCase {
        const char* program;
        const char* unmark;       // made a value that is not a fault-tree operand
        std::int32_t top_opcode;  // given to the root of top's code, when not 0
        const char* message;
    };
    const std::vector<RefusedCase> cases = {
        // "atleast" and "exactly" gates, even without shared events.
        {"binary top = or(a, b, c);\n", nullptr, OP_FT_ATLEAST, "Operator not supported"},
        {"binary top = or(a, b, c);\n", nullptr, OP_FT_EXACTLY, "Operator not supported"},
        {"binary top = or(x, b);\nvalue x = b * 0.5;\n", "x", 0,
         "An \"or\" operator in an expression for \"top\" contains an invalid reference to \"b\""},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.program);
        restart();
        declare(std::string(kBasics) + c.program);
        if (c.unmark) symbol(c.unmark)->fault_tree_marks = 0;
        if (c.top_opcode) {
            CodeLeaf* head = cell_leaf_chain_of(symbol_cell(symbol("top"), 0));
            ASSERT_NE(head, nullptr);
            static_cast<CodeNode*>(head->parent)->opcode = c.top_opcode;
        }
        EXPECT_EQ(run_pass(), c.message);
    }
}

}  // namespace
}  // namespace jov
