/*
 * Converts the objective text to rows and back, and works out attribute names. Names are handled
 * as a base plus trailing digits: a new row takes its number from a neighbouring row, and a rename
 * can be carried on to the rows after it. For a rename, similar_name_question only picks the
 * question to ask, and rename_similar_rows makes the change. The functions keep no state between
 * calls; the remembered insert answer belongs to the caller.
 */
#include "nodedef/objective_settings.h"

#include <cstdio>
#include <cstdlib>

#include "nodedef/split_number.h"

namespace jov {

namespace {

constexpr std::size_t kMaxNameLength = 256;

// Splits at the first '|', so a later one stays in the name; a line without one is all function
// and has an empty name.
ObjectiveRow split_row(const std::string& line) {
    const std::size_t bar = line.find('|');
    if (bar == std::string::npos) return {line, {}};
    return {line.substr(0, bar), line.substr(bar + 1)};
}

bool numbered(const std::string& name) { return !name.empty() && name.back() >= '0' && name.back() <= '9'; }

struct SplitName {
    std::string base;
    std::string digits;
    long number = 0;
};

SplitName split_name(const std::string& name) {
    SplitName s{name, {}, 0};
    split_trailing_number(s.base, s.digits);
    s.number = s.digits.empty() ? 0 : std::strtol(s.digits.c_str(), nullptr, 10);
    return s;
}

// The base followed by the number, zero-padded to the width of `digits` when they begin with 0.
std::string numbered_name(const std::string& base, long number, const std::string& digits) {
    // The width is a minimum: number 8 with digits "07" gives "08", 100 with "07" gives "100", and
    // 10 with "9" gives "10".
    char buffer[64];
    if (!digits.empty() && digits[0] == '0')
        std::snprintf(buffer, sizeof buffer, "%0*ld", static_cast<int>(digits.size()), number);
    else
        std::snprintf(buffer, sizeof buffer, "%ld", number);
    return base + buffer;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::vector<ObjectiveRow> parse_objective_text(const std::string& text) {
    std::vector<ObjectiveRow> rows;
    // The text counts as a list only when its first '}' is also its last character. Anything else,
    // braces included, is read as a single row.
    if (!text.empty() && text.front() == '{' && text.find('}') == text.size() - 1) {
        std::string body;
        for (char c : text)
            if (c != '{' && c != '}') body += c;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = body.find("\r\n", start);
            rows.push_back(split_row(body.substr(start, end == std::string::npos ? std::string::npos : end - start)));
            if (end == std::string::npos) break;
            start = end + 2;
        }
        return rows;
    }
    rows.push_back(split_row(text));
    return rows;
}

std::string format_objective_text(const std::vector<ObjectiveRow>& rows) {
    if (rows.empty()) return {};
    // A single row's name is not stored, so parsing this text again gives that row back without
    // it.
    if (rows.size() == 1) return rows[0].function;
    std::string text = "{";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) text += "\r\n";
        text += rows[i].function + "|" + rows[i].name;
    }
    return text + "}";
}

std::vector<std::string> attribute_rows(const std::string& names, int count) {
    std::vector<std::string> rows;
    std::size_t at = 0;
    bool more = !names.empty();
    // Returns exactly count rows; surplus lines are ignored. "Cost\r\n Time " with a count of 3
    // gives "Cost", "Time" and "Attribute3". A blank line inside the text gives an empty row, not
    // a default name.
    for (int i = 0; i < count; ++i) {
        if (!more) {
            rows.push_back("Attribute" + std::to_string(i + 1));
            continue;
        }
        const std::size_t end = names.find("\r\n", at);
        std::string line = names.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos)
            more = false;
        else
            at = end + 2;
        const std::size_t first = line.find_first_not_of(" \t");
        line = first == std::string::npos ? std::string() : line.substr(first);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.size() > kMaxNameLength) line.resize(kMaxNameLength);
        // The character is replaced, not preceded: "1st" becomes "Nst".
        if (!line.empty() && !is_letter(line[0])) line[0] = 'N';
        rows.push_back(line);
    }
    return rows;
}

// Works byte by byte and keeps the length: "Net value" becomes "Net_value" and "2nd cost" becomes
// "Nnd_cost".
std::string attribute_identifier(const std::string& name) {
    std::string id;
    for (char c : name) {
        const bool ok = is_letter(c) || (c >= '0' && c <= '9') || c == '_';
        id += ok ? c : '_';
    }
    if (!id.empty() && !is_letter(id[0])) id[0] = 'N';
    return id;
}

std::string new_attribute_name(const std::vector<std::string>& rows, int position, bool insert, int& answer,
                               const InsertNamingQuestion& ask) {
    // Reads the row before position, so position may be at most the number of rows.
    const std::string previous = position > 0 ? rows[static_cast<std::size_t>(position - 1)] : std::string();
    const std::string following =
        insert && position < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(position)] : std::string();
    const bool previous_numbered = numbered(previous), following_numbered = numbered(following);
    bool take_following = false;
    if (previous_numbered && following_numbered) {
        // Only an answer of 2 asks. The callback gets answer by reference, so what it sets there
        // decides later calls without a question.
        if (answer == 2)
            take_following = ask(answer);
        else
            take_following = answer == 1;
    } else if (following_numbered) {
        take_following = true;
    } else if (!previous_numbered) {
        // Neither neighbour ends in a digit, so the name follows the place: position 4 gives
        // "Attribute5".
        return numbered_name("Attribute", position + 1, std::to_string(position));
    }
    const SplitName source = split_name(take_following ? following : previous);
    // Counts down from the following row or up from the previous one: inserting before "Goal05"
    // gives "Goal04", adding after it "Goal06". The floor of 0 below keeps a minus sign out of the
    // name.
    long number = take_following ? source.number - 1 : source.number + 1;
    if (number < 0) number = 0;
    return numbered_name(source.base, number, source.digits);
}

std::string similar_name_question(const std::vector<std::string>& rows, int row, const std::string& old_name,
                                  const std::string& new_name) {
    if (row + 1 >= static_cast<int>(rows.size()) || old_name.empty()) return {};
    const std::string& next = rows[static_cast<std::size_t>(row + 1)];
    if (!numbered(next) || !numbered(new_name)) return {};
    const SplitName o = split_name(old_name), n = split_name(new_name);
    // Both the digits and the value must differ, so a change of padding alone, "Cost1" to
    // "Cost01", is not a new number.
    const bool numbers_differ = o.digits != n.digits && o.number != n.number;
    if (o.base != n.base && numbers_differ) return "Re-name and re-number similarly named attributes?";
    if (numbers_differ) return "Re-number similarly named attributes?";
    // The name is unchanged but the next row already has it, so renumbering the rows below would
    // separate them.
    if (new_name == old_name && new_name == next) return "Re-number similarly named attributes?";
    if (o.base != n.base) return "Re-name similarly named attributes?";
    return {};
}

void rename_similar_rows(std::vector<std::string>& rows, int row, const std::string& old_name,
                         const std::string& new_name) {
    const SplitName o = split_name(old_name), n = split_name(new_name);
    // Stops at the first row with another base, so only the unbroken run below is renamed. Numbers
    // are counted from the new name, not taken from the rows: after "Cost1" becomes "Price05",
    // "Cost2" and "Cost9" become "Price06" and "Price07". Row `row` itself is not written here.
    for (std::size_t k = 1; row + k < rows.size(); ++k) {
        std::string base = rows[row + k], digits;
        split_trailing_number(base, digits);
        if (base != o.base) break;
        rows[row + k] = numbered_name(n.base, n.number + static_cast<long>(k), n.digits);
    }
}

}  // namespace jov
