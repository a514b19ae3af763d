/*
 * Turns the declarations in a calculation program's text into entries, and chosen entries into
 * diagram nodes. The text is first stripped of comments and cut into statements, and a declaration
 * with data after '=' gives one entry of fields joined by '|'. An entry is later taken apart into
 * a ProgramValue, whose kind, rows and columns decide the node's shape and how its data text is
 * cut into items. The writing and the reading step share the field order, so they must change
 * together. Data that cannot be used is logged, while its node stays in the diagram.
 */
#include "database/program_values.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/errors.h"
#include "core/identifier.h"
#include "core/log.h"
#include "core/pool.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "model/string_table.h"
#include "database/linked_values.h"
#include "views/diagram_geometry.h"

namespace jov {

namespace {

// The text without its comments; string literals are kept whole.
std::string without_comments(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = i;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            // An unclosed string leaves i at or past the end, so the length is capped at what the
            // text holds.
            out.append(text, start, std::min(i + 1, text.size()) - start);
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            // The outer ++i passes the line break, so one is put back; otherwise the words before
            // and after it could join.
            out += '\n';
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 1;
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The cast is needed because isalnum is undefined for negative values, which a plain char can
// hold.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void skip_blanks(const std::string& s, std::size_t& i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
}

// Moves i past the name it returns. An empty result means that the next visible character cannot
// stand in a name, or that the text has ended.
std::string read_name(const std::string& s, std::size_t& i) {
    skip_blanks(s, i);
    const std::size_t start = i;
    while (i < s.size() && is_name_char(s[i])) ++i;
    return s.substr(start, i - start);
}

// The end of a statement: the ';' outside braces, brackets, parentheses and strings.
std::size_t statement_end(const std::string& s, std::size_t i) {
    int depth = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i)
                if (s[i] == '\\') ++i;
        } else if (c == '{' || c == '(' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ')' || c == ']') {
            // An unmatched closer takes the depth below zero; the test for <= 0 still lets the
            // next ';' end the statement.
            --depth;
        } else if (c == ';' && depth <= 0) {
            return i;
        }
    }
    return std::string::npos;
}

// A field that is not there gives -1, while one that holds no number gives 0 from atoi.
int field_number(const std::vector<std::string>& f, std::size_t i) {
    return i < f.size() ? std::atoi(f[i].c_str()) : -1;
}

std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

}  // namespace

// i moves by whole statements while `at` walks within one, so a declaration dropped halfway does
// not upset the reading of the next. For example, "array a[2][3] = {1,2,3;4,5,6};" gives
// "a|56|-1|2|3|{1,2,3;4,5,6};|0".
int collect_program_values(const std::string& program_text, std::vector<std::string>& entries, int& compiled) {
    entries.clear();
    compiled = 1;
    const std::string s = without_comments(program_text);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t at = i;
        std::string word = read_name(s, at);
        if (word.empty()) {
            // Not a declaration: on to the next statement.
            const std::size_t end = statement_end(s, i);
            if (end == std::string::npos) break;
            i = end + 1;
            continue;
        }
        if (word == "sequence") break;
        const std::size_t end = statement_end(s, at);
        if (end == std::string::npos) break;
        int kind = 0;
        if (word == "integer" || word == "const") {
            std::size_t next = at;
            const std::string second = read_name(s, next);
            // The second word is consumed just when it belongs to the declaration: "integer const
            // n" goes on at n, while for "integer n" the position stays before n, which is then
            // read as the name.
            if (second == "const" || second == "value") at = next;
            kind = kDeclaredValue;
        } else if (word == "value") {
            kind = kDeclaredValue;
        } else if (word == "array") {
            kind = kDeclaredArray;
        } else if (word == "series") {
            kind = kDeclaredSeries;
        }
        // Moved on before the checks below, because their `continue` must land on the next
        // statement.
        i = end + 1;
        if (kind == 0) continue;
        // A linked qualifier "(>name)" or "(<name)" stands before the name.
        skip_blanks(s, at);
        if (at < end && s[at] == '(') {
            const std::size_t close = s.find(')', at);
            // A closing bracket beyond this statement's ';' belongs to a later statement.
            if (close == std::string::npos || close > end) continue;
            at = close + 1;
        }
        const std::string name = read_name(s, at);
        if (name.empty()) continue;
        std::vector<int> sizes;
        for (;;) {
            skip_blanks(s, at);
            if (at >= end || s[at] != '[') break;
            const std::size_t close = s.find(']', at);
            if (close == std::string::npos || close > end) break;
            const std::string n = without_blanks(s.substr(at + 1, close - at - 1));
            // At most eight digits are converted, which fits an int. A size written as a name or
            // an expression counts as unknown, -1.
            sizes.push_back(!n.empty() && n.find_first_not_of("0123456789") == std::string::npos && n.size() < 9
                                ? std::atoi(n.c_str())
                                : -1);
            at = close + 1;
        }
        skip_blanks(s, at);
        if (at >= end || s[at] != '=') continue;
        // The end - at characters after '=' run up to and including the ';'.
        std::string data = s.substr(at + 1, end - at);  // with its closing ';'
        const std::size_t first = data.find_first_not_of(" \t\r\n");
        data.erase(0, first == std::string::npos ? data.size() : first);
        int rows = -1, cols = -1;
        if (kind == kDeclaredSeries) {
            if (!sizes.empty()) cols = sizes[0];
        } else if (sizes.size() == 1) {
            // One bracket is read as a single row, so [5] gives 1 row and 5 columns.
            rows = 1;
            cols = sizes[0];
        } else if (sizes.size() >= 2) {
            rows = sizes[0];
            cols = sizes[1];
        }
        entries.push_back(name + "|" + std::to_string(kind) + "|-1|" + std::to_string(rows) + "|" +
                          std::to_string(cols) + "|" + data + "|0");
    }
    return 1;
}

ProgramValue parse_program_value(const std::string& entry, bool compiled) {
    // The data text may hold '|': the name is before the first, the flag after the last.
    ProgramValue v;
    std::vector<std::string> f;
    std::size_t start = 0;
    for (int k = 0; k < 5; ++k) {
        const std::size_t bar = entry.find('|', start);
        if (bar == std::string::npos) break;
        f.push_back(entry.substr(start, bar - start));
        start = bar + 1;
    }
    const std::size_t last = entry.rfind('|');
    // With exactly five bars the last one lies before `start`, so there is no flag field. Such an
    // entry, or a shorter one, yields its name and leaves the other members at their defaults.
    if (f.size() < 5 || last < start) {
        v.name = f.empty() ? entry : f[0];
        return v;
    }
    f.push_back(entry.substr(start, last - start));
    f.push_back(entry.substr(last + 1));
    v.name = f[0];
    v.kind = field_number(f, 1);
    if (compiled) {
        v.check = field_number(f, 2);
        v.rows = field_number(f, 3);
        v.cols = field_number(f, 4);
    }
    v.text = f[5];
    v.flag = field_number(f, 6);
    return v;
}

bool is_numeric_item(const std::string& item) {
    if (item == "@true" || item == "@false") return true;
    // An empty item is not numeric, which is how a missing cell gets noticed.
    return !item.empty() && item.find_first_not_of("0123456789.+-Ee") == std::string::npos;
}

std::vector<ModelNode*> add_program_value_nodes(CDrawDoc& model, const std::vector<ProgramValue>& values,
                                                bool as_metric, bool& incomplete) {
    incomplete = false;
    std::vector<ModelNode*> made;
    if (values.empty()) return made;
    // The format must contain "%s": without it find() returns npos and replace() throws.
    auto log = [&](const char* format, const std::string& name) {
        std::string line = format;
        line.replace(line.find("%s"), 2, name);
        session_log_write(line);
        incomplete = true;
    };
    NewNodePlaces places(model);
    const DiagramMetrics m = diagram_metrics(model);
    model.ClearSelection();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const ProgramValue& v = values[i];
        ModelNode* node = places.Add(wrap_node_label(model.Canvas(), m.node_font, v.name), i);
        node->flags |= as_metric ? kNodeMetric : kNodeWorkbookDriver;
        const std::string program_name = make_identifier(v.name, '_', '_', false, true);
        node->portfolio_name = pool_strdup_checked(model.pool, program_name.data(),
                                                   static_cast<std::uint32_t>(program_name.size()));
        // Added before the data is looked at, so the result matches `values` index by index even
        // when the data is rejected below.
        made.push_back(node);
        model.Select(kSelNode, node, true);

        // Copies, because an array of unknown size has them replaced by counted ones.
        int rows = v.rows, cols = v.cols;
        if (rows > 1 && cols > 1)
            node->dimensions = 2;
        else if (rows > 1 || cols > 1 || v.kind == kDeclaredSeries)
            node->dimensions = 1;
        if (node->dimensions == 1 && v.kind == kDeclaredSeries) {
            node->instance_count = 1;  // a series
        } else if (node->dimensions > 0) {
            if (rows > 1) node->rows = rows;
            if (cols > 1) node->columns = cols;
        }
        if (v.kind == kDeclaredSeries) {
            // Twelve periods give "0;11;", and an unknown or zero count gives "0;0;".
            const std::string entry = "0;" + std::to_string(cols > 0 ? cols - 1 : 0) + ";";
            node->SetTextTable(model.pool, entry.c_str(), 1, 1);
            if (cols < 0)
                log("Interval not defined for: %s.\r\n", v.name);
            else if (!as_metric)
                log("Data not specified for: %s.\r\n", v.name);
        } else if (!as_metric && v.text.empty()) {
            log("Data not fully specified for: %s.\r\n", v.name);
        } else if (!as_metric || (v.kind != kDeclaredValue && v.check < 0)) {
            // Drivers come here, and so do metric arrays whose check is below 0, since their size
            // may have to be counted from the data.
            std::string s = without_blanks(v.text);
            if (v.kind == kDeclaredValue) {
                if (!s.empty()) s.pop_back();  // the ';'
                // A check of 0 or more takes the item as it stands; below 0 it must be numeric.
                if (v.check < 0 && !is_numeric_item(s))
                    log("Data not fully specified for: %s.\r\n", v.name);
                else
                    node->SetTextTable(model.pool, s.c_str(), 1, 1);
            } else if (v.kind == kDeclaredArray) {
                s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '{' || c == '}'; }), s.end());
                if (rows < 0 || cols < 0) {
                    rows = static_cast<int>(std::count(s.begin(), s.end(), ';'));
                    if (rows < 1) {
                        log("Dimensions and data not specified for: %s.\r\n", v.name);
                        continue;
                    }
                    // A row of n items has n - 1 commas, so commas plus rows is the item count.
                    // "1,2,3;4,5,6;" has 2 rows and 4 commas, hence 6 items and 3 columns.
                    cols = static_cast<int>(std::count(s.begin(), s.end(), ',')) + rows;
                    // A remainder means that the rows differ in length, so no column count fits.
                    if (rows > 1 && cols % rows != 0) {
                        log("Dimensions and data not specified for: %s.\r\n", v.name);
                        continue;
                    }
                    cols /= rows;
                    node->rows = rows;
                    node->columns = cols;
                    node->dimensions = rows > 1 && cols > 1 ? 2 : 1;
                    if (as_metric) continue;
                }
                std::vector<std::string> items;
                bool row_logged = false;
                std::size_t at = 0;
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c) {
                        // Items within a row end at a comma and the last one at ';', which also
                        // serves a single column.
                        const char separator = (cols > 1 && c < cols - 1) ? ',' : ';';
                        const std::size_t end = s.find(separator, at);
                        std::string item;
                        if (end != std::string::npos) {
                            item = s.substr(at, end - at);
                            at = end + 1;
                        }
                        if (v.check < 0 && !is_numeric_item(item)) {
                            // An unusable item is stored blank rather than dropped, so the later
                            // ones keep their row and column. The log gets one line for the whole
                            // array.
                            item.clear();
                            if (!row_logged) log("Data not fully specified for: %s.\r\n", v.name);
                            row_logged = true;
                        }
                        items.push_back(item);
                    }
                // The items lie row by row, and cols tells the table where a row ends.
                if (!store_string_table(model.pool, *node, 1, items, cols))
                    raise_engine_error(kErrInsufficientMemory);
            }
        }
    }
    model.SnapToGridIfSet(false, false);
    model.UpdateStatusFlags(0, 0, 1, 1);
    return made;
}

}  // namespace jov
