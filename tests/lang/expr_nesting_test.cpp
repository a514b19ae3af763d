// Deeply nested expressions: every kind of nesting is accepted up to the
// limit with the right value, and one level more is a compile error, not a
// stack overflow.
#include <functional>
#include <string>

#include "tests/lang/expr_test_fixture.h"

namespace jov {
namespace {

std::string repeat(std::string_view piece, int n) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Lines of the scanner are limited in length: nested text is broken into lines.
std::string lines(std::string_view piece, int n) { return repeat(std::string(piece) + "\n", n); }

struct NestingCase {
    const char* name;
    std::function<std::string(int)> text;  // the construct nested n deep
    std::function<double(int)> value;      // its value, worked out directly; null when it is code
};

const std::string kTooDeep = "Expression nested too deeply (more than 1000 levels)";

class ExprNestingTest : public ExprTest {
protected:
    void SetUp() override {
        ExprTest::SetUp();
        add_array("z", 1, 3, {0, 2, 4});
        add_value("x", 3.0);
    }

    // Compiles the construct nested n deep; checks its value where it folds.
    void expect_compiles(const NestingCase& c, int n) {
        if (c.value) {
            EXPECT_EQ(fold(c.text(n)), c.value(n));
        } else {
            ValueCell cell{};
            EXPECT_EQ(compile(c.text(n), cell).error, "");
        }
    }

    const std::vector<NestingCase> cases = {
        {"parentheses", [](int n) { return lines("(", n) + "7" + lines(")", n); },
         [](int) { return 7.0; }},
        {"unary minus", [](int n) { return lines("-", n) + "7"; },
         [](int n) { return n % 2 ? -7.0 : 7.0; }},
        {"unary plus", [](int n) { return lines("+", n) + "7"; }, [](int) { return 7.0; }},
        {"logical not", [](int n) { return lines("!", n) + "7"; },
         [](int n) { return n % 2 ? 0.0 : 1.0; }},
        {"calls", [](int n) { return lines("sqrt(", n) + "1" + lines(")", n); },
         [](int) { return 1.0; }},
        {"two-argument calls", [](int n) { return lines("max(1,", n) + "7" + lines(")", n); },
         [](int) { return 7.0; }},
        {"conditional arms", [](int n) { return lines("0 ? 1 :", n) + "7"; },
         [](int) { return 7.0; }},
        {"subscripts", [](int n) { return lines("z[", n) + "0" + lines("]", n); }, nullptr},
        {"parentheses around a name", [](int n) { return lines("(", n) + "x" + lines(")", n); },
         nullptr},
        {"unary minus before a name", [](int n) { return lines("-", n) + "x"; }, nullptr},
        {"binary operators around a name",
         [](int n) { return lines("1 + (", n) + "x * 2" + lines(")", n); }, nullptr},
        {"binary operators around a number",
         [](int n) { return lines("1 + (", n) + "3 * 2" + lines(")", n); },
         [](int n) { return n + 6.0; }},
        {"minus and parentheses",
         [](int n) { return lines("-(", n / 2) + "7" + lines(")", n / 2); },
         [](int n) { return (n / 2) % 2 ? -7.0 : 7.0; }},
    };
};

TEST_F(ExprNestingTest, EveryKindOfNestingIsAcceptedUpToTheLimit) {
    for (const NestingCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int n : {1, 2, 999, kMaxExpressionNesting}) {
            SCOPED_TRACE(n);
            expect_compiles(c, n);
        }
    }
}

TEST_F(ExprNestingTest, OneLevelBeyondTheLimitIsACompileError) {
    for (const NestingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.name == std::string("minus and parentheses") ? 2 * kMaxExpressionNesting + 2
                                                                     : kMaxExpressionNesting + 1;
        EXPECT_EQ(error_of(c.text(n)), kTooDeep);
        EXPECT_EQ(error_of(c.text(1500)), kTooDeep);
        // The failed compile leaves no level counted: the limit holds again in full.
        expect_compiles(c, kMaxExpressionNesting);
    }
}

TEST_F(ExprNestingTest, AnArrayLiteralOpensALevelForItsElements) {
    ExpressionModes keep;
    keep.array_result = 1;
    const int n = kMaxExpressionNesting - 1;
    ValueCell cell{};
    EXPECT_EQ(compile("{= " + lines("(", n) + "{1, 2}" + lines(")", n) + " }", cell, keep).error,
              "");
    ValueCell other{};
    EXPECT_EQ(
        compile("{= " + lines("(", n + 1) + "{1, 2}" + lines(")", n + 1) + " }", other, keep).error,
        kTooDeep);
}

TEST_F(ExprNestingTest, CodeAtTheLimitHasOneNodePerOperator) {
    // Around a value read at run time (x) the nesting builds code rather than a constant.
    const int pairs = kMaxExpressionNesting / 2;
    ValueCell cell{};
    ASSERT_EQ(compile(lines("-(", pairs) + "x" + lines(")", pairs), cell).error, "");
    const CodeLeaf* leaf = chain_of(cell);
    ASSERT_NE(leaf, nullptr);
    int depth = 0;
    for (const void* p = leaf->parent; p != &cell; p = static_cast<const CodeNode*>(p)->parent) {
        EXPECT_EQ(static_cast<const CodeNode*>(p)->opcode, OP_NEG);
        ++depth;
    }
    EXPECT_EQ(depth, pairs);
}

}  // namespace
}  // namespace jov
