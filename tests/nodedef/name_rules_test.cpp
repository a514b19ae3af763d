// The name rules against the language's keywords and against a plain enumeration of every
// line layout of a name, with the box cost worked out here from its rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nodedef/name_rules.h"

namespace jov {
namespace {

// The box cost, worked from the rule: 20 units per character of the longest line, 50 per line,
// the shape made 4:3 (the narrower side grown), area plus line count.
long long cost(const std::vector<std::string>& lines) {
    std::size_t longest = 0;
    for (const auto& l : lines) longest = std::max(longest, l.size());
    long long w = 20 * static_cast<long long>(longest), h = 50 * static_cast<long long>(lines.size());
    if (w - w / 4 < h)
        w = h * 4 / 3;
    else
        h = w - w / 4;
    return w * h + static_cast<long long>(lines.size());
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == ' ')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// Every way of breaking the words into lines, the cheapest kept (a later one wins a tie; the
// layouts are counted with the first blank as the lowest bit).
std::string best_layout(const std::vector<std::string>& w) {
    const std::size_t gaps = w.size() - 1;
    std::string best;
    long long best_cost = -1;
    for (unsigned mask = 0; mask < (1u << gaps); ++mask) {
        std::vector<std::string> lines{w[0]};
        std::string text = w[0];
        for (std::size_t k = 0; k < gaps; ++k) {
            if (mask & (1u << k)) {
                lines.push_back(w[k + 1]);
                text += "\r\n" + w[k + 1];
            } else {
                lines.back() += " " + w[k + 1];
                text += " " + w[k + 1];
            }
        }
        const long long c = cost(lines);
        if (best_cost < 0 || c <= best_cost) {
            best_cost = c;
            best = text;
        }
    }
    return best;
}

TEST(NameRules, KeywordsAreReservedInLowerCaseOnly) {
    EXPECT_TRUE(is_reserved_word("value"));
    EXPECT_TRUE(is_reserved_word("decision"));
    EXPECT_TRUE(is_reserved_word("chance"));
    EXPECT_FALSE(is_reserved_word("Value"));
    EXPECT_FALSE(is_reserved_word("Market"));
    // A name of two lines is read with its lines joined by '_'.
    EXPECT_FALSE(is_reserved_word("value\r\nof sales"));
    EXPECT_FALSE(is_reserved_word("Sales 2010"));
}

TEST(NameRules, BoxCostByHand) {
    EXPECT_EQ(label_box_cost(""), 0);
    // "a b": w 60, h 50; 45 < 50 so w = 66: 66 * 50 + 1.
    EXPECT_EQ(label_box_cost("a b"), 3301);
    // Two lines of one character: w 20, h 100; w = 133: 133 * 100 + 2.
    EXPECT_EQ(label_box_cost("a\r\nb"), 13302);
    // One line of 10: w 200, h 50; 150 >= 50 so h = 150: 200 * 150 + 1.
    EXPECT_EQ(label_box_cost("abcdefghij"), 30001);
}

TEST(NameRules, WrapChoosesTheCheapestLayout) {
    EXPECT_EQ(build_node_info_text("a b"), "a b");
    EXPECT_EQ(build_node_info_text("NoBlanks"), "NoBlanks");
    for (const std::string& name :
         {std::string("Net present value of sales"), std::string("Cost of capital"),
          std::string("A very long name for a node in the model with many words")}) {
        EXPECT_EQ(build_node_info_text(name), best_layout(words(name))) << name;
    }
}

TEST(NameRules, ThirteenBlanksBreakAtAFixedBlankFirst) {
    // 13 blanks: one fixed break, after int(1 * 13 / 2) = 6 blanks, then the best of 2^12.
    std::vector<std::string> w;
    for (int i = 0; i < 14; ++i) w.push_back(std::string(1 + i % 3, static_cast<char>('a' + i)));
    std::string name;
    for (std::size_t i = 0; i < w.size(); ++i) name += (i ? " " : "") + w[i];
    const std::vector<std::string> first(w.begin(), w.begin() + 6), second(w.begin() + 6, w.end());
    // The fixed break splits the words in two runs; each run's own blanks are chosen together.
    std::string best;
    long long best_cost = -1;
    for (unsigned mask = 0; mask < (1u << 12); ++mask) {
        std::vector<std::string> lines{w[0]};
        std::string text = w[0];
        int bit = 0;
        for (std::size_t k = 1; k < w.size(); ++k) {
            bool broken;
            if (k == 6)
                broken = true;
            else
                broken = (mask >> bit++) & 1u;
            if (broken) {
                lines.push_back(w[k]);
                text += "\r\n" + w[k];
            } else {
                lines.back() += " " + w[k];
                text += " " + w[k];
            }
        }
        const long long c = cost(lines);
        if (best_cost < 0 || c <= best_cost) {
            best_cost = c;
            best = text;
        }
    }
    EXPECT_EQ(build_node_info_text(name), best);
}

TEST(NameRules, LongNamesComeBackUnchanged) {
    std::string name;
    while (name.size() < 250) name += "ab ";
    ASSERT_GE(name.size() + static_cast<std::size_t>(std::count(name.begin(), name.end(), ' ')), 256u);
    EXPECT_EQ(build_node_info_text(name), name);
}

}  // namespace
}  // namespace jov
