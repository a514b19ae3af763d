// The function chooser's templates: each names a built-in of the language, and with values in
// place of its argument names each compiles as a call of that built-in.
#include "lang/function_templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "lang/words.h"
#include "tests/support/engine_fixture.h"

namespace jov {
namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The call with its argument names replaced: tables by an array literal, the rest by the value
// `v`, which is read at run time so that nothing is computed while compiling.
std::string with_values(const std::string& t) {
    const std::size_t open = t.find('(');
    if (open == std::string::npos) return t;
    std::string out = t.substr(0, open + 1);
    std::string name;
    for (std::size_t i = open + 1; i < t.size(); ++i) {
        const char c = t[i];
        if (c == ',' || c == ')') {
            if (!name.empty())
                out += name == "table" || name == "name" || name == "flows" ? "{1, 2, 3}" : "v";
            out += c;
            name.clear();
        } else {
            name += c;
        }
    }
    return out;
}

TEST(FunctionTemplatesTest, ListIsSortedWithoutRegardToCaseAndHasNoDuplicates) {
    const std::vector<std::string> t = function_templates();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(kFunctionTemplateText.back(), '|');
    std::string joined;
    for (const std::string& s : t) joined += s + "|";
    EXPECT_EQ(joined, kFunctionTemplateText);
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LT(lower(t[i - 1]), lower(t[i])) << t[i];
    // The examples the chooser is known by.
    for (const char* known :
         {"@hlookup(x,name,row)", "@vlookup(x,name,col)", "execute(channel,cmd)",
          "prob(event.state)", "@product(list)", "@if(cond,true,false)", "halt()"})
        EXPECT_NE(std::find(t.begin(), t.end(), known), t.end()) << known;
}

TEST(FunctionTemplatesTest, FirstArgumentSpan) {
    const struct {
        const char* text;
        bool found;
        int from, to;
    } cases[] = {
        {"@vlookup(x,name,col)", true, 9, 10},
        {"@if(cond,true,false)", true, 4, 8},
        {"@abs(x)", true, 5, 6},  // no comma: up to ")"
        {"halt()", true, 5, 5},   // the empty place between the parentheses
        {"@pi", false, -1, -1},   // no "(": the caret stays behind the name
        {"f(a", false, -1, -1},   // neither "," nor ")"
    };
    for (const auto& c : cases) {
        int from = -1, to = -1;
        EXPECT_EQ(first_argument_span(c.text, from, to), c.found) << c.text;
        EXPECT_EQ(from, c.from) << c.text;
        EXPECT_EQ(to, c.to) << c.text;
    }
}

class FunctionTemplatesCompileTest : public fixture::ExpressionEngineTest {};

TEST_F(FunctionTemplatesCompileTest, EveryTemplateNamesABuiltinAndCompilesWithValues) {
    value("v", "2");
    // Calls that need events, a fault-tree expression, a spreadsheet channel or an objective
    // function to stand in: checked by name only.
    const std::set<std::string> by_name_only = {"prob", "execute", "atleast", "exactly", "halt"};
    for (const std::string& t : function_templates()) {
        const std::string name = t.substr(0, t.find('('));
        const bool known =
            name[0] == '@' ? builtin_code(name.substr(1)) >= 0 : keyword_code(name) >= 0;
        EXPECT_TRUE(known) << t;
        if (by_name_only.count(name)) continue;
        const std::string text = with_values(t);
        const fixture::ExpressionCompile r =
            fixture::compile_expression_text(model, zeroed<ValueCell>(), text);
        EXPECT_FALSE(r.raised) << text << ": " << r.error;
    }
}

}  // namespace
}  // namespace jov
