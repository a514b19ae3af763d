/*
 * Turns the filter dialog's form into an expression over names such as Col_2 and back again.
 * Reading splits the stored text into tokens and fills one condition per distinct name; the first
 * token that does not fit drops what was read and keeps the whole text as a custom expression. The
 * writer's parentheses and joiners are what the reader relies on, so the two must change together.
 * The same event-column flags have to be passed to both, since they decide whether a condition
 * holds states or a range.
 */
#include "grids/filter_conditions.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "grids/grid_filter.h"
#include "results/graph_text.h"

namespace jov {

namespace {

// A column outside the vector, or a negative one, counts as numeric.
bool is_event(const std::vector<bool>& events, int column) {
    return column >= 0 && static_cast<std::size_t>(column) < events.size() && events[static_cast<std::size_t>(column)];
}

// The search resumes behind the inserted text, so a replacement is not itself replaced: "((("
// becomes "((".
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

struct Lexeme {
    enum Kind { kEnd, kName, kNumber, kOp, kBad } kind = kEnd;
    std::string text;
    double number = 0;
};

// No end token is appended, so a reader looking ahead must check the size. Characters outside
// names and numbers become operators here; the reader rejects those it does not know.
std::vector<Lexeme> lex(const std::string& s) {
    std::vector<Lexeme> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
            out.push_back({Lexeme::kName, s.substr(i, j - i)});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            char* end = nullptr;
            const double v = std::strtod(s.c_str() + i, &end);
            const std::size_t j = static_cast<std::size_t>(end - s.c_str());
            // strtod consumed nothing, as for a lone "."; stepping over the character by hand
            // keeps the loop moving.
            if (j == i) {
                out.push_back({Lexeme::kBad, std::string(1, c)});
                ++i;
                continue;
            }
            out.push_back({Lexeme::kNumber, s.substr(i, j - i), v});
            i = j;
        } else {
            static const char* const two[] = {"&&", "||", "==", "<=", ">=", "!="};
            std::string op(1, c);
            // Two-character operators win over their first character, so "<=" is not split into
            // "<" and "=".
            for (const char* t : two)
                if (s.compare(i, 2, t) == 0) op = t;
            out.push_back({Lexeme::kOp, op});
            i += op.size();
        }
    }
    return out;
}

}  // namespace

std::string build_filter_expression(const FilterForm& form, const std::vector<bool>& events) {
    std::string e = "(";
    int m = 0;
    for (const FilterCondition& c : form.conditions) {
        if (c.column <= 0) continue;
        ++m;
        e += "(";
        const std::string name = "Col_" + std::to_string(c.column);
        if (is_event(events, c.column)) {
            for (int s : c.states) e += name + " == " + std::to_string(s) + " || ";
            // Drops the " || " left after the last state.
            if (!c.states.empty()) e.resize(e.size() - 4);
        } else {
            // Undecided (2) is written as strict, like 0.
            const bool inclusive = c.inclusive == 1;
            const std::string lower = inclusive ? " >= " : " > ";
            const std::string upper = inclusive ? " <= " : " < ";
            if (!c.minimum.empty() && !c.maximum.empty())
                e += name + lower + c.minimum + " && " + name + upper + c.maximum;
            else if (!c.minimum.empty())
                e += name + lower + c.minimum;
            else if (!c.maximum.empty())
                e += name + upper + c.maximum;
        }
        e += form.any ? ") || " : ") && ";
    }
    if (m == 0) return {};
    // Cuts the four characters of the last joiner but keeps the parenthesis that closes the
    // condition.
    e.resize(e.size() - 4);
    e += ")";
    // A single condition needs no outer pair: "((Col_2 >= 5))" becomes "(Col_2 >= 5)".
    if (m == 1) {
        replace_all(e, "((", "(");
        replace_all(e, "))", ")");
    }
    return e;
}

void read_filter_text(const std::string& text, const std::vector<bool>& events, FilterForm& form) {
    form.custom = false;
    form.custom_text.clear();
    for (FilterCondition& c : form.conditions) c = FilterCondition{};
    // Also wipes conditions already filled, so giving up halfway leaves no partly read form.
    auto to_custom = [&](const std::string& expression) {
        form.custom = true;
        form.custom_text = expression;
        for (FilterCondition& c : form.conditions) {
            c = FilterCondition{};
            c.inclusive = 1;
        }
    };
    if (text.find(kCustomFilterMarker) != std::string::npos) {
        to_custom(filter_expression(text));
        return;
    }
    if (text.empty()) return;
    const std::vector<Lexeme> tokens = lex(text);
    int depth = 0;
    bool all = false;
    bool any = false;
    std::vector<std::string> names;
    int current = -1;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Lexeme& t = tokens[i];
        if (t.kind == Lexeme::kOp && t.text == "(") {
            ++depth;
        } else if (t.kind == Lexeme::kOp && t.text == ")") {
            --depth;
        } else if (t.kind == Lexeme::kName) {
            // Conditions are numbered by the first appearance of their name; a repeated name
            // returns to its slot, which lets "Col_2 >= 5 && Col_2 <= 10" fill one range. A sixth
            // distinct name has no slot.
            std::size_t k = 0;
            while (k < names.size() && names[k] != t.text) ++k;
            if (k == names.size()) {
                if (names.size() == kFilterConditions) return to_custom(text);
                names.push_back(t.text);
            }
            current = static_cast<int>(k);
            FilterCondition& c = form.conditions[k];
            // Fewer than 14 characters means at most nine digits, which fit an int for atoi.
            const bool column_name = t.text.size() > 4 && t.text.compare(0, 4, "Col_") == 0 &&
                                     t.text.find_first_not_of("0123456789", 4) == std::string::npos &&
                                     t.text.size() < 14;
            c.column = column_name ? std::atoi(t.text.c_str() + 4) : 0;
            if (c.column >= static_cast<int>(events.size())) c.column = 0;
        } else if (t.kind == Lexeme::kOp && (t.text == "&&" || t.text == "||")) {
            // Joiners between conditions stand at depth 1, those inside a condition at depth 2. A
            // lone condition has lost its outer pair, so its own joiner is counted here.
            if (depth == 1) (t.text == "&&" ? all : any) = true;
        } else if (t.kind == Lexeme::kOp &&
                   (t.text == "==" || t.text == "<" || t.text == ">" || t.text == "<=" || t.text == ">=")) {
            if (current < 0 || i + 1 >= tokens.size() || tokens[i + 1].kind != Lexeme::kNumber)
                return to_custom(text);
            FilterCondition& c = form.conditions[static_cast<std::size_t>(current)];
            const bool event = is_event(events, c.column);
            const double v = tokens[i + 1].number;
            const bool strict = t.text == "<" || t.text == ">";
            if (t.text == "==") {
                if (!event) return to_custom(text);
                c.states.push_back(static_cast<int>(v));
            } else {
                if (event) return to_custom(text);
                // The bound is rewritten from the parsed number, so its text can differ from what
                // was typed.
                const std::string number = format_number("%.*lf", 6, v);
                (t.text[0] == '<' ? c.maximum : c.minimum) = number;
            }
            const int wanted = (strict ? 0 : 1);
            // One flag covers both bounds: "Col_2 > 5 && Col_2 <= 10" wants 0, then 1, and becomes
            // custom. An "==" counts as inclusive.
            if (c.inclusive != 2 && c.inclusive != wanted) return to_custom(text);
            c.inclusive = wanted;
            // Skips the number just used; a number met anywhere else ends in the custom form.
            ++i;
        } else {
            return to_custom(text);
        }
    }
    // The form has a single joiner for all conditions, so a mixture cannot be shown in it.
    if (all && any) return to_custom(text);
    form.any = any;
}

// Conditions are checked in slot order and unused slots are skipped; a column beyond the names is
// reported with an empty name.
std::string check_filter_conditions(const FilterForm& form, const std::vector<bool>& events,
                                    const std::vector<std::string>& names) {
    for (const FilterCondition& c : form.conditions) {
        if (c.column <= 0) continue;
        const std::string name =
            static_cast<std::size_t>(c.column) < names.size() ? names[static_cast<std::size_t>(c.column)] : std::string();
        if (is_event(events, c.column)) {
            if (c.states.empty()) return "No states selected for event: " + name + ".";
            continue;
        }
        if (c.minimum.empty() && c.maximum.empty())
            return "A minimum or maximum must be specified for variable: " + name + ".";
        // The bounds are compared as numbers, so 9 is below 10; equal bounds are refused even when
        // inclusive.
        if (!c.minimum.empty() && !c.maximum.empty() &&
            std::atof(c.minimum.c_str()) >= std::atof(c.maximum.c_str()))
            return "Minimum is greater than or equal to maximum for variable: " + name + ".";
    }
    return {};
}

std::string filter_text_of(const FilterForm& form, const std::vector<bool>& events) {
    // The marker makes read_filter_text restore the custom form without parsing, even if the
    // expression looks like a built one.
    if (form.custom) return form.custom_text.empty() ? std::string() : kCustomFilterMarker + form.custom_text;
    return build_filter_expression(form, events);
}

}  // namespace jov
