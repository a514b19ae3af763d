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
        const double f = slot(2);
        r = p * (t - f) + f;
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

// Each cell's value is computed once in an evaluation, as the interpreter keeps the values of
// the hidden values the pass makes: a part of a term written out once is read from every place
// that needs it.
double probability(Symbol* s) {
    static std::map<ValueCell*, double>* values = nullptr;
    std::map<ValueCell*, double> own;
    const bool outermost = values == nullptr;
    if (outermost) values = &own;
    ValueCell* cell = symbol_cell(s, 0);
    double v;
    if (auto it = values->find(cell); it != values->end()) {
        v = it->second;
    } else {
        v = cell_value(cell);
        (*values)[cell] = v;
    }
    if (outermost) values = nullptr;
    return v;
}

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

namespace jov {
namespace {

// A tree whose groups share support events under intermediate gates: group i is
// or(and(x_i, s_a), and(y_i, s_b)) over `shared` support events s, a and b drawn at random, the
// groups sit in pairs under intermediate "or" gates, and the top is the "or" of those.
std::string shared_support_tree(int shared, int groups) {
    std::string text;
    char line[160];
    for (int i = 0; i < shared; ++i) {
        std::snprintf(line, sizeof line, "binary s%d = 0.%02d;\n", i, 10 + i % 50);
        text += line;
    }
    unsigned seed = 12345;
    auto pick = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(shared));
    };
    for (int i = 0; i < groups; ++i) {
        std::snprintf(line, sizeof line, "binary x%d = 0.%02d;\nbinary y%d = 0.%02d;\n", i, 20 + i % 30, i,
                      5 + i % 40);
        text += line;
        const int a = pick(), b = pick();
        std::snprintf(line, sizeof line, "binary g%d = or(and(x%d, s%d), and(y%d, s%d));\n", i, i, a, i, b);
        text += line;
    }
    std::string top = "binary top = or(";
    for (int i = 0; i < groups; i += 2) {
        std::snprintf(line, sizeof line, "binary m%d = or(g%d, g%d);\n", i, i, std::min(i + 1, groups - 1));
        text += line;
        top += (i ? ", m" : "m") + std::to_string(i);
    }
    return text + top + ");\n";
}

// The top's probability by enumeration of the support events' states: given them, the groups
// are independent.
double shared_support_exact(int shared, int groups) {
    std::vector<double> ps, px, py;
    std::vector<int> sa, sb;
    for (int i = 0; i < shared; ++i) ps.push_back((10 + i % 50) / 100.0);
    unsigned seed = 12345;
    auto pick = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(shared));
    };
    for (int i = 0; i < groups; ++i) {
        px.push_back((20 + i % 30) / 100.0);
        py.push_back((5 + i % 40) / 100.0);
        sa.push_back(pick());
        sb.push_back(pick());
    }
    double total = 0.0;
    for (unsigned mask = 0; mask < (1u << shared); ++mask) {
        double weight = 1.0;
        for (int i = 0; i < shared; ++i) weight *= (mask >> i & 1u) ? ps[i] : 1.0 - ps[i];
        double none = 1.0;
        for (int g = 0; g < groups; ++g) {
            const double x = (mask >> sa[g] & 1u) ? px[g] : 0.0;
            const double y = (mask >> sb[g] & 1u) ? py[g] : 0.0;
            none *= (1.0 - x) * (1.0 - y);
        }
        total += weight * (1.0 - none);
    }
    return total;
}

TEST_F(FaultTreePassTest, SharedSupportEventsUnderIntermediateGatesAreExact) {
    for (const int shared : {4, 6, 8, 10}) {
        SCOPED_TRACE(shared);
        restart();
        declare(shared_support_tree(shared, 2 * shared));
        ASSERT_EQ(run_pass(), "");
        EXPECT_NEAR(probability(symbol("top")), shared_support_exact(shared, 2 * shared), 1e-12);
    }
}

// Conditioning on 32 support events spread over intermediate gates outgrows the pass's term
// budget: the compile stops with the lack of memory said, not with an empty text or a process
// killed for its memory.
TEST_F(FaultTreePassTest, TooManySharedEventsStopWithInsufficientMemory) {
    declare(shared_support_tree(32, 64));
    EXPECT_EQ(run_pass(), "Insufficient memory.");
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

double ladder_p(int i) { return 0.05 + 0.05 * (i % 9); }

// A ladder: gate a_i = and(s_i, s_i+1) over n shared events, so that each event is shared by two
// neighbouring gates; with `intermediate`, the gates sit in pairs under "or" gates, those in
// pairs again, up to the top "or".
std::string ladder_tree(int n, bool intermediate) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "binary s" + std::to_string(i) + " = " + std::to_string(ladder_p(i)) + ";\n";
    std::vector<std::string> level;
    for (int i = 0; i + 1 < n; ++i) {
        level.push_back("a" + std::to_string(i));
        text += "binary " + level.back() + " = and(s" + std::to_string(i) + ", s" + std::to_string(i + 1) + ");\n";
    }
    int made = 0;
    while (intermediate && level.size() > 2) {
        std::vector<std::string> next;
        for (std::size_t i = 0; i < level.size(); i += 2) {
            if (i + 1 == level.size()) {
                next.push_back(level[i]);
                continue;
            }
            next.push_back("m" + std::to_string(made++));
            text += "binary " + next.back() + " = or(" + level[i] + ", " + level[i + 1] + ");\n";
        }
        level = std::move(next);
    }
    text += "binary top = or(";
    for (std::size_t i = 0; i < level.size(); ++i) text += (i ? ", " : "") + level[i];
    return text + ");\n";
}

// The ladder's top by a walk along the events: the probability that no two neighbours are both
// true, kept for the last event false (q0) and true (q1).
double ladder_exact(int n) {
    double q0 = 1.0 - ladder_p(0), q1 = ladder_p(0);
    for (int i = 1; i < n; ++i) {
        const double p = ladder_p(i);
        const double n0 = (q0 + q1) * (1.0 - p);
        q1 = q0 * p;
        q0 = n0;
    }
    return 1.0 - (q0 + q1);
}

// Gates that share events along many paths: as trees copied into every branch, the terms of a
// ladder of n events doubled with each event (past the pass's memory budget at 40 events); kept
// once each, they grow with n. Checked against every combination of the events' states where
// that is small, and against the walk along the ladder.
TEST_F(FaultTreePassTest, LaddersOfSharedEventsAreExactAtAnySize) {
    for (const bool intermediate : {false, true}) {
        for (const int n : {6, 10, 40, 200}) {
            SCOPED_TRACE(std::to_string(n) + (intermediate ? " under intermediate gates" : " under the top"));
            restart();
            declare(ladder_tree(n, intermediate));
            ASSERT_EQ(run_pass(), "");
            const double p = probability(symbol("top"));
            EXPECT_NEAR(p, ladder_exact(n), 1e-12);
            if (n <= 10) {
                std::vector<std::pair<Symbol*, double>> basics;
                for (int i = 0; i < n; ++i) basics.emplace_back(symbol("s" + std::to_string(i)), ladder_p(i));
                EXPECT_NEAR(p, exact_probability(symbol("top"), basics), 1e-12);
            }
        }
    }
}

// Random gates ("and", "or", "not" of operands) over a few events and the gates before them,
// several gates using the same ones: every gate's probability equals the sum over the events'
// states of the states in which it holds.
TEST_F(FaultTreePassTest, RandomGatesSharingEventsAndGatesAreExact) {
    const int events = 7;
    unsigned seed = 2024;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::string text;
        std::vector<std::string> names;
        std::vector<double> ps;
        for (int i = 0; i < events; ++i) {
            ps.push_back(0.05 + 0.1 * static_cast<double>(next(9)));
            names.push_back("e" + std::to_string(i));
            text += "binary " + names.back() + " = " + std::to_string(ps.back()) + ";\n";
        }
        const int gates = 4 + static_cast<int>(next(8));
        for (int g = 0; g < gates; ++g) {
            const int count = 2 + static_cast<int>(next(3));
            std::string body = next(2) ? "or(" : "and(";
            for (int k = 0; k < count; ++k) {
                std::string operand = names[next(static_cast<unsigned>(names.size()))];
                if (next(4) == 0) operand = "not(" + operand + ")";
                // Now and then a nested gate of two operands of its own.
                if (next(5) == 0)
                    operand = std::string(next(2) ? "and(" : "or(") + operand + ", " +
                              names[next(static_cast<unsigned>(names.size()))] + ")";
                body += (k ? ", " : "") + operand;
            }
            names.push_back(g + 1 == gates ? "top" : "g" + std::to_string(g));
            text += "binary " + names.back() + " = " + body + ");\n";
        }
        restart();
        declare(text);
        ASSERT_EQ(run_pass(), "") << text;
        std::vector<std::pair<Symbol*, double>> basics;
        for (int i = 0; i < events; ++i) basics.emplace_back(symbol(names[static_cast<std::size_t>(i)]), ps[static_cast<std::size_t>(i)]);
        for (std::size_t g = events; g < names.size(); ++g)
            EXPECT_NEAR(probability(symbol(names[g])), exact_probability(symbol(names[g]), basics), 1e-12)
                << names[g] << " in\n" << text;
    }
}

}  // namespace
}  // namespace jov
