/*
 * Tests whether a text collides with the language's keywords, and breaks long names into lines.
 * The layout search turns blanks into "\r\n" breaks, prices each candidate with label_box_cost and
 * keeps the cheapest. The number of candidates doubles with each blank, so a text with many blanks
 * first gets fixed breaks until twelve blanks are left, which caps the search at 4096 candidates.
 */
#include "nodedef/name_rules.h"

#include <algorithm>
#include <vector>

#include "lang/scanner.h"
#include "model/draw_doc.h"
#include "model/generate.h"

namespace jov {

namespace {

constexpr int kMaxLayoutBlanks = 12;
constexpr std::size_t kMaxLayoutLength = 256;

int count_blanks(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), ' ')); }

}  // namespace

bool is_reserved_word(const std::string& text) {
    const std::string identifier = model_name_form(text.data(), text.size(), false);
    if (identifier.empty()) return false;
    TextScanner scanner;
    const std::vector<TextToken> tokens = scanner.Tokens(identifier);
    return tokens.empty() || tokens.front().kind != kTokenName;
}

long long label_box_cost(const std::string& text) {
    if (text.empty()) return 0;
    long long lines = 0;
    long long longest = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        longest = std::max<long long>(longest, static_cast<long long>(stop - start));
        ++lines;
        if (end == std::string::npos) break;
        start = end + 2;
    }
    long long w = 20 * longest;
    long long h = 50 * lines;
    if (w - w / 4 < h)
        w = h * 4 / 3;
    else
        h = w - w / 4;
    return w * h + lines;
}

std::string build_node_info_text(const std::string& original) {
    std::string text = original;
    int b = count_blanks(text);
    // A blank that becomes "\r\n" adds one character, so length plus blanks is the longest result
    // possible; the test keeps that below the limit.
    if (text.size() + static_cast<std::size_t>(b) >= kMaxLayoutLength) return text;
    if (b > kMaxLayoutBlanks) {
        // Fixed breaks first, spread evenly, so that twelve blanks are left to choose from.
        const int a = b - kMaxLayoutBlanks;
        const double step = static_cast<double>(b) / (a + 1);
        // Goes from the last break to the first, since a replaced blank no longer counts for the
        // searches before it. With 14 blanks, a is 2 and step 4.67, so the 9th blank is replaced
        // and then the 4th.
        for (int j = a; j >= 1; --j) {
            const int searches = static_cast<int>(j * step);
            std::size_t at = 0;
            std::size_t found = std::string::npos;
            for (int k = 0; k < searches; ++k) {
                found = text.find(' ', at + (k == 0 ? 1 : 0));
                if (found == std::string::npos) break;
                at = found + 1;
            }
            if (found != std::string::npos) text.replace(found, 1, "\r\n");
        }
        b = count_blanks(text);
    }
    std::vector<std::size_t> blanks;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == ' ') blanks.push_back(i);
    std::string best = text;
    long long best_cost = -1;
    for (unsigned mask = 0; mask < (1u << b); ++mask) {
        std::string candidate;
        std::size_t from = 0;
        for (int k = 0; k < b; ++k) {
            candidate.append(text, from, blanks[static_cast<std::size_t>(k)] - from);
            candidate += (mask >> k) & 1u ? "\r\n" : " ";
            from = blanks[static_cast<std::size_t>(k)] + 1;
        }
        candidate.append(text, from, std::string::npos);
        const long long cost = label_box_cost(candidate);
        // "alpha beta gamma" costs 76801 on one line, 30002 with either single break and 30003 on
        // three lines. The "<=" gives a tie to the higher mask, here the break at the second
        // blank.
        if (best_cost < 0 || cost <= best_cost) {
            best_cost = cost;
            best = std::move(candidate);
        }
    }
    return best;
}

}  // namespace jov
