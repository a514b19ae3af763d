#include "lang/words.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace jov {
namespace {

enum class Table { Keyword, Builtin, Operator };

int code_of(Table table, std::string_view text) {
    switch (table) {
    case Table::Keyword:
        return keyword_code(text);
    case Table::Builtin:
        return builtin_code(text);
    case Table::Operator:
        return operator_code(text);
    }
    return -2;
}

struct WordCase {
    Table table;
    std::string text;
    int code;
};

TEST(WordTable, LooksUpWordsToTheirCodes) {
    const WordCase cases[] = {
        {Table::Keyword, "or", kKwOr},
        {Table::Keyword, "to", 23},
        {Table::Keyword, "and", 24},
        {Table::Keyword, "not", 38},
        {Table::Keyword, "log", 31},
        {Table::Keyword, "log10", 59},  // a keyword with a digit
        {Table::Keyword, "min", 28},    // sequence keyword, not the @function
        {Table::Keyword, "xlor", 53},
        {Table::Keyword, "binary", 72},
        {Table::Keyword, "xllarge", 86},
        {Table::Keyword, "continue", 91},
        {Table::Keyword, "statename", 94},
        {Table::Keyword, "derivative", 96},
        {Table::Keyword, "xltranspose", 97},
        {Table::Keyword, "load_multiple", 98},
        {Table::Keyword, "request_multiple", 99},  // the longest keyword
        {Table::Keyword, "AND", -1},               // keywords are reserved in lower case only
        {Table::Keyword, "And", -1},
        {Table::Keyword, "request_multiples", -1},  // 17 characters: never a keyword
        {Table::Keyword, "", -1},
        {Table::Keyword, "x", -1},
        {Table::Keyword, "valuE", -1},
        {Table::Builtin, "s", 100},
        {Table::Builtin, "if", 101},
        {Table::Builtin, "na", 106},
        {Table::Builtin, "min", 109},
        {Table::Builtin, "log", 114},
        {Table::Builtin, "syd", 123},
        {Table::Builtin, "rows", 129},
        {Table::Builtin, "large", 136},
        {Table::Builtin, "choose", 137},
        {Table::Builtin, "product", 141},
        {Table::Builtin, "rounddown", 142},
        {Table::Builtin, "sumproduct", 143},
        {Table::Builtin, "sumproducts", -1},  // 11 characters: refused without a lookup
        {Table::Builtin, "log10", -1},
        {Table::Builtin, "SUM", -1},
        {Table::Operator, "(", 144},
        {Table::Operator, ".", 150},
        {Table::Operator, ",", 151},
        {Table::Operator, "~", 160},
        {Table::Operator, ";", 167},
        {Table::Operator, "&&", 168},
        {Table::Operator, "..", 172},
        {Table::Operator, "->", 173},
        {Table::Operator, "!=", 179},
        {Table::Operator, "|=", 187},
        {Table::Operator, ">>=", 188},
        {Table::Operator, "<<=", 189},
        {Table::Operator, "/*", -1},  // comment starts are not operators
        {Table::Operator, "//", -1},
        {Table::Operator, "=>", -1},
        {Table::Operator, "<<<", -1},
        {Table::Operator, ">>>=", -1},
        {Table::Operator, "", -1},
    };
    for (const WordCase& c : cases) {
        EXPECT_EQ(code_of(c.table, c.text), c.code) << "\"" << c.text << "\"";
    }
}

TEST(WordTable, LookupWordCountsFromTheEndOfItsEntry) {
    // The caller forms the code as top code minus the result.
    const WordTable& two = keyword_table[2];
    EXPECT_EQ(lookup_word("or", two), 3);
    EXPECT_EQ(lookup_word("to", two), 0);
    EXPECT_EQ(two.top_code - lookup_word("of", two), kKwOf);
    EXPECT_EQ(lookup_word("no", two), -1);
    EXPECT_EQ(lookup_word("ort", two), -1);  // another length never matches
    EXPECT_EQ(lookup_word("", keyword_table[12]), -1);
}

TEST(WordTable, EveryCodeHasOneWordThatLooksUpToIt) {
    std::set<std::string> keywords, builtins, operators;
    for (int code = kFirstKeywordCode; code <= kLastOperatorCode; ++code) {
        std::string_view word = token_word(code);
        ASSERT_FALSE(word.empty()) << code;
        if (code <= kLastKeywordCode) {
            EXPECT_EQ(keyword_code(word), code) << word;
            EXPECT_TRUE(keywords.insert(std::string(word)).second) << word;
        } else if (code <= kLastBuiltinCode) {
            EXPECT_EQ(builtin_code(word), code) << word;
            EXPECT_TRUE(builtins.insert(std::string(word)).second) << word;
        } else {
            EXPECT_EQ(operator_code(word), code) << word;
            EXPECT_TRUE(operators.insert(std::string(word)).second) << word;
        }
    }
    EXPECT_TRUE(token_word(19).empty());
    EXPECT_TRUE(token_word(190).empty());
}

TEST(WordTable, EveryOperatorCharacterIsAOneCharacterOperator) {
    for (char c : std::string("!%&()*+,-./:;<=>?[]^{|}~")) {
        int code = operator_code(std::string(1, c));
        EXPECT_GE(code, kOpLParen) << c;
        EXPECT_LE(code, kOpSemicolon) << c;
    }
}

// The code of `text` found by reading a table entry word by word, as a reader of the table would.
int plain_code(const WordTable* table, int max_length, const std::string& text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(max_length)) return -1;
    const WordTable& e = table[text.size()];
    for (int i = 0; i < e.count; ++i) {
        if (std::string(e.words + static_cast<std::size_t>(i) * e.length, e.length) == text)
            return e.top_code - (e.count - 1 - i);
    }
    return -1;
}

// Every text of one to three characters made of operator characters and a few others (those of
// one and two also by their bytes), and every keyword with each of its bytes replaced by every other byte, gets the code a plain reading of
// the tables gives.
TEST(WordTable, QuickLookupsAgreeWithAPlainReadingOfTheTables) {
    const std::string chars = std::string("!%&()*+,-./:;<=>?[]^{|}~") + "a@#$ \x7f\x80";
    std::vector<std::string> texts;
    for (char a : chars) {
        texts.push_back(std::string(1, a));
        for (char b : chars) {
            texts.push_back(std::string{a, b});
            for (char c : chars) texts.push_back(std::string{a, b, c});
        }
    }
    int operators = 0;
    for (const std::string& t : texts) {
        const int expected = plain_code(operator_table, kMaxOperatorLength, t);
        EXPECT_EQ(operator_code(t), expected) << "\"" << t << "\"";
        if (t.size() == 1) {
            EXPECT_EQ(short_operator_code(t[0]), expected) << "\"" << t << "\"";
        } else if (t.size() == 2) {
            EXPECT_EQ(short_operator_code(t[0], t[1]), expected) << "\"" << t << "\"";
        }
        operators += expected >= 0;
    }
    EXPECT_EQ(operators, kLastOperatorCode - kFirstOperatorCode + 1);
    // The lookup of one character by its byte, for every byte.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string t(1, static_cast<char>(byte));
        EXPECT_EQ(short_operator_code(t[0]), plain_code(operator_table, kMaxOperatorLength, t))
            << "byte " << byte;
    }

    int checked = 0;
    for (int code = kFirstKeywordCode; code <= kLastKeywordCode; ++code) {
        const std::string word(token_word(code));
        for (std::size_t at = 0; at < word.size(); ++at) {
            for (int byte = 1; byte < 256; ++byte) {
                std::string t = word;
                t[at] = static_cast<char>(byte);
                EXPECT_EQ(keyword_code(t), plain_code(keyword_table, kMaxKeywordLength, t)) << t;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

// The lookup of a name followed by other bytes reads only the name: every keyword, each of its
// prefixes, and each with a byte replaced, followed by the rest of the keyword, by another
// keyword's bytes or by letters, gets the code a plain reading of the tables gives.
TEST(WordTable, PaddedKeywordLookupIgnoresTheBytesAfterTheName) {
    std::vector<std::string> names;
    for (int code = kFirstKeywordCode; code <= kLastKeywordCode; ++code) {
        const std::string word(token_word(code));
        for (std::size_t n = 1; n <= word.size(); ++n) names.push_back(word.substr(0, n));
        for (std::size_t at = 0; at < word.size(); ++at) {
            std::string t = word;
            t[at] = static_cast<char>(t[at] ^ 0x20);  // the other case, or another sign
            names.push_back(t);
        }
    }
    names.push_back("valuex");
    names.push_back(std::string(17, 'v'));
    const std::vector<std::string> tails = {"", "e", "ue", "\0", "multiple", "zzzzzzzzzzzzzzzz"};
    std::set<int> found;
    for (const std::string& name : names) {
        for (const std::string& tail : tails) {
            // The name, then the tail, then bytes of another keyword up to 32 in all.
            std::string bytes = name + tail + "request_multiplexltranspose";
            bytes.resize(32, 'a');
            const int code = keyword_code_padded(bytes.data(), name.size());
            EXPECT_EQ(code, plain_code(keyword_table, kMaxKeywordLength, name))
                << name << " + " << tail;
            if (code >= 0) found.insert(code);
        }
    }
    EXPECT_EQ(found.size(), static_cast<std::size_t>(kLastKeywordCode - kFirstKeywordCode + 1));
}

TEST(WordTable, BuiltinDisplayNames) {
    const std::pair<int, const char*> cases[] = {
        {100, "@s"},          {114, "@log"},     {135, "@small"},    {141, "@product"},
        {143, "@sumproduct"}, {99, "@function"}, {144, "@function"}, {-1, "@function"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(builtin_display_name(code), name) << code;
}

}  // namespace
}  // namespace jov
