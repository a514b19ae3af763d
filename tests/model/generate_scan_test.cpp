// Get/pay texts and node data read with the language scanner: commas and names inside
// comments, strings and character constants count for nothing, a line comment ends at its
// line, and a text the scanner rejects raises the scanner's error without leaving the text
// writer suspended.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "lang/scanner.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "tests/model/model_fixture.h"
#include "tests/support/raised_error.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::set_table;

TEST(GetPayScanning, SplitsAtTopLevelCommasAsTheCompilerReadsThem) {
    struct Case {
        std::string text;
        int expected;
        std::vector<std::string> parts;  // worked out by hand
    };
    const Case cases[] = {
        {"a, max(b, c), d", -1, {"a", " max(b, c)", " d"}},
        {"f(g(1,2),h(3,(4)),5),6", -1, {"f(g(1,2),h(3,(4)),5)", "6"}},
        // Commas in block comments, strings and character constants do not split.
        {"a /* x, y */, b", -1, {"a /* x, y */", " b"}},
        {"\"x,y\", b", -1, {"\"x,y\"", " b"}},
        {"',', b", -1, {"','", " b"}},
        {"\"(\", b", -1, {"\"(\"", " b"}},
        // A line comment ends at its line: the comma on the next line splits.
        {"a // x, y\r\n, b", -1, {"a // x, y\r\n", " b"}},
        {"a, b // x, y", -1, {"a", " b // x, y"}},
        // A parenthesis inside a comment is not counted.
        {"a /* ( */, b", 2, {"a /* ( */", " b"}},
        // A last comma gives an empty last expression, also with a comment after it.
        {"Cost,", -1, {"Cost", ""}},
        {"x, /* none */", -1, {"x", ""}},
        {"", -1, {}},
        {"a,b", 1, {"a,b"}},
        {"a,b,c", 2, {"a", "b,c", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_get_pay_expression(c.text, c.expected, true), c.parts);
    }
}

TEST(GetPayScanning, ARejectedTextRaisesTheScannerErrorAndRestoresTheTextWriter) {
    text_capture_begin(4096, 4096);
    MappedFileBuffer* const capture = text_sink.text_capture_buffer;
    ASSERT_EQ(text_sink.text_capture_count, 1);
    // Text already captured is no source for the split: a scanner that read on from the
    // capture would find the comma in it.
    text_out_string("\r\nb, c");
    EXPECT_EQ(parse_get_pay_expression("a", -1, true), std::vector<std::string>{"a"});
    EXPECT_EQ(text_sink.text_capture_count, 1);
    EXPECT_EQ(text_sink.text_capture_buffer, capture);

    for (const char* text : {"a, b ` c", "a, 1.5e"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_get_pay_expression(text, -1, true), JovError);
        EXPECT_EQ(text_sink.text_capture_count, 1);
        EXPECT_EQ(text_sink.text_capture_buffer, capture);
    }
    EXPECT_EQ(raised_text([] { parse_get_pay_expression("x, ` y", -1, true); }), "Invalid symbol");
    EXPECT_EQ(text_capture_end(), 0);
}

TEST(GetPayScanning, TokensEndWhereTheTextSaysAcrossLineComments) {
    TextScanner scanner;
    const std::string text = "ab+ 12 // c, d\r\nx(\"s\")";
    const std::vector<TextToken> tokens = scanner.Tokens(text, true);
    // By hand: "ab" ends at 2, "+" at 3, "12" at 6, then the next line: "x" at 17, "(" at 18,
    // the string at 21, ")" at 22.
    std::vector<std::size_t> ends;
    std::vector<std::string> texts;
    for (const TextToken& t : tokens) {
        ends.push_back(t.end);
        texts.push_back(t.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"ab", "+", "12", "x", "(", "s", ")"}));
    EXPECT_EQ(ends, (std::vector<std::size_t>{2, 3, 6, 17, 18, 21, 22}));
    // Keywords read as names; "@" built-ins stay built-ins.
    std::vector<std::string> words;
    std::vector<int> kinds;
    for (const TextToken& t : scanner.Tokens("@max(given, @pi)", true)) {
        words.push_back(t.text);
        kinds.push_back(t.kind);
    }
    EXPECT_EQ(words, (std::vector<std::string>{"max", "(", "given", ",", "pi", ")"}));
    EXPECT_NE(kinds[0], kTokenName);
    EXPECT_EQ(kinds[2], kTokenName);
    EXPECT_NE(kinds[4], kTokenName);
    EXPECT_EQ(raised_text([&] { scanner.Tokens("p q ` r", true); }), "Invalid symbol");
    // The scanner reads on after an error.
    EXPECT_EQ(scanner.Tokens("p", true).size(), 1u);
}

// Where the declaration of value node `name` starts in the text.
std::size_t declared_at(const std::string& text, const std::string& name) {
    const std::size_t at = text.find("value " + name);
    EXPECT_NE(at, std::string::npos) << name;
    return at;
}

TEST(NodeDataNames, OnlyNamesTheCompilerSeesOrderTheDeclarations) {
    struct Case {
        std::string data;   // the data of A, which the list holds before B
        bool b_first;       // B must be declared before A
    };
    const Case cases[] = {
        {"1 + B", true},
        {"1 /* B */ + 2", false},
        {"1 // B\r\n+ 2", false},
        {"1 // x\r\n+ B", true},
        {"len(\"B\")", false},
        {"B(2)", false},
        {"'B' + 1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        CDrawDoc doc;
        ModelNode* a = add_node(doc, kValueNode, "A", {});
        ModelNode* b = add_node(doc, kValueNode, "B", {});
        set_table(doc, a, 1, {c.data}, 1);
        set_table(doc, b, 1, {"5"}, 1);
        GenerateOptions options;
        options.skip_checks = true;
        const GeneratedProgram p = generate_program(doc, options);
        ASSERT_EQ(doc.node_first[kValueNode], a);  // without a reference A comes first
        EXPECT_EQ(declared_at(p.text, "B") < declared_at(p.text, "A"), c.b_first) << p.text;
    }
}

TEST(NodeDataNames, AnEntryTheScannerRejectsStopsGenerationAtItsNode) {
    struct Case {
        int which;  // the data table holding the entry
        std::vector<std::string> data;
        int entry;
        int table, command;
    };
    const Case cases[] = {
        {1, {"1", "2 ` B"}, 1, 2, kCommandEditValues},
        {1, {"1.5e"}, 0, 2, kCommandEditValues},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.back());
        CDrawDoc doc;
        add_node(doc, kDecisionNode, "D", {"p", "q"});
        ModelNode* a = add_node(doc, kValueNode, "A", {});
        ModelNode* b = add_node(doc, kValueNode, "B", {});
        doc.NewArc(kArcValues, doc.node_first[kDecisionNode], a);
        set_table(doc, a, c.which, c.data, 1);
        set_table(doc, b, 1, {"5"}, 1);
        GenerateOptions options;
        options.skip_checks = true;
        EXPECT_FALSE(raised_text([&] { generate_program(doc, options); }).empty());
        EXPECT_EQ(doc.error_entry, c.entry);
        EXPECT_EQ(doc.error_table, c.table);
        EXPECT_EQ(doc.error_command, c.command);
        ASSERT_NE(doc.sel_last, nullptr);
        EXPECT_EQ(doc.sel_last->kind, kSelNode);
        EXPECT_EQ(doc.sel_last->item, a);
    }
}

TEST(GetPayScanning, ARejectedGetPayStopsGenerationAtItsBranch) {
    CDrawDoc doc;
    add_node(doc, kDecisionNode, "D", {"p", "q"});
    doc.GenerateDefaultTree(false);
    TreeNode* end = doc.tree_last;
    end->get_pay = pool_strdup_checked(doc.pool, "1 ` 2", 5);
    EXPECT_EQ(raised_text([&] { generate_program(doc); }), "Invalid symbol");
    ASSERT_NE(doc.sel_last, nullptr);
    EXPECT_EQ(doc.sel_last->kind, kSelTreeBranch);
    EXPECT_EQ(doc.sel_last->item, end);
    EXPECT_EQ(doc.error_command, kCommandEditGetPay);
}

}  // namespace
}  // namespace jov
