// References into the arrays that the database data program defines: the text a data entry
// "=[" table "]=" key (or "=[" table "." field "]") stands for in generated program text.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "model/draw_doc.h"
#include "model/generate.h"
#include "workspace/database_settings.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// A whole non-negative number, or -1.
int whole_number(const std::string& text) {
    // The limit of nine digits keeps the value within the range of int, so atoi cannot overflow:
    // 999999999 is accepted and a tenth digit gives -1. A sign or a blank is refused too, which
    // leaves -1 free to mean failure.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(text.c_str());
}

// The field between the first and the last '|' of a source name, and the field after the last
// one; a field that is missing or empty reads "N/A".
void source_fields(const std::string& name, std::string& middle, std::string& last) {
    // With fewer than two bars, first_bar and last_bar are equal (both npos when there is none),
    // so there is no middle field. The name "a|b|c|d" gives the middle field "b|c" and the last
    // field "d"; "a|d" gives "N/A" and "d".
    const std::size_t first_bar = name.find('|');
    const std::size_t last_bar = name.rfind('|');
    middle = first_bar != last_bar ? name.substr(first_bar + 1, last_bar - first_bar - 1) : std::string();
    last = last_bar != std::string::npos ? name.substr(last_bar + 1) : std::string();
    if (middle.empty()) middle = "N/A";
    if (last.empty()) last = "N/A";
}

std::string identifier(const std::string& text) { return model_name_form(text.data(), text.size(), false); }

}  // namespace

// Returns 1 for a table and key, 2 for a table and field, and 0 when the text has neither form or
// a part is empty. Both outputs are cleared first but can be partly filled when 0 is returned. The
// text "=[Costs.NodeID]=n1[3]" gives 1 with table "Costs" and key "n1[3]".
int parse_database_link_text(const std::string& text, std::string& table, std::string& key) {
    table.clear();
    key.clear();
    if (text.rfind("=[", 0) != 0) return 0;
    const std::size_t close_eq = text.find("]=", 2);
    if (close_eq != std::string::npos) {
        table = text.substr(2, close_eq - 2);
        key = text.substr(close_eq + 2);
        // "=[table.column]=" names the node ID column after the table; the table is the part
        // before it.
        const std::size_t column = table.rfind('.');
        if (column != std::string::npos) table.erase(column);
        return table.empty() || key.empty() ? 0 : 1;
    }
    const std::size_t dot = text.find('.', 2);
    const std::size_t close = text.find(']', 2);
    if (dot == std::string::npos || close == std::string::npos || dot > close) return 0;
    table = text.substr(2, dot - 2);
    key = text.substr(dot + 1, close - dot - 1);
    return table.empty() || key.empty() ? 0 : 2;
}

// Splits a key into the node ID and its optional sizes, where 0 means not given. "n" has no sizes,
// "n[4]" has 4 columns, and "n[2][3]" has 2 rows and 3 columns; a lone size is thus a column
// count. A false result leaves both sizes 0, even if the first bracket was read.
bool parse_database_link_node_id(const std::string& key, std::string& node_id, int& rows, int& columns) {
    rows = 0;
    columns = 0;
    const std::size_t open = key.find('[');
    node_id = key.substr(0, open);
    if (node_id.empty()) return false;
    if (open == std::string::npos) return true;
    const std::size_t close = key.find(']', open);
    if (close == std::string::npos) return false;
    const int first = whole_number(key.substr(open + 1, close - open - 1));
    if (first < 0) return false;
    if (close + 1 == key.size()) {
        columns = first;
        return true;
    }
    if (key[close + 1] != '[' || key.back() != ']') return false;
    // For "n[2][3]" the first ']' is at index 3 and the length is 7, so the second number starts
    // at 5 and is 7 - 3 - 3 = 1 character long.
    const int second = whole_number(key.substr(close + 2, key.size() - close - 3));
    if (second < 0) return false;
    rows = first;
    columns = second;
    return true;
}

// Node "n" read from source "x|m1|p2" gives "db_n_m1_p2"; with the table's first switch off it
// becomes "db_n_NA_p2", and with both off plain "db_n". The program that defines the arrays has to
// use the same names, so a change here breaks the references.
std::string database_array_name(const DatabaseReferenceContext& ctx, const std::string& table,
                                 const std::string& node_id) {
    const std::string p = ctx.append_table_name ? identifier(table) + "_" : std::string();
    const std::string base = "db_" + p + identifier(node_id);
    std::string f1, f2;
    source_fields(ctx.source_name, f1, f2);
    // The table's switches; a table the workspace does not list has none and keeps both fields.
    bool first_on = true, second_on = true, listed = false;
    if (ctx.info) {
        const auto& tables = ctx.info->tableNames;
        const auto hit = std::find(tables.begin(), tables.end(), table);
        if (hit != tables.end()) {
            const auto k = static_cast<std::size_t>(hit - tables.begin());
            listed = true;
            if (k < ctx.info->hasModelId.size()) first_on = ctx.info->hasModelId[k] != 0;
            if (k < ctx.info->hasProjectId.size()) second_on = ctx.info->hasProjectId[k] != 0;
        }
    }
    if (ctx.whole_source_names || (f1 == "N/A" && f2 == "N/A") || (listed && !first_on && !second_on)) return base;
    if (f1 == "N/A" || !first_on) f1 = "NA";
    if (f2 == "N/A" || !second_on) f2 = "NA";
    return base + "_" + f1 + "_" + f2;
}

std::string database_reference_text(const DatabaseReferenceContext& ctx, const std::string& link_text,
                                    bool probability_mode, const std::string& prefix, int rows, int columns,
                                    int& element_counter) {
    std::string table, key, node_id;
    int r_db = 0, c_db = 0;
    parse_database_link_text(link_text, table, key);
    parse_database_link_node_id(key, node_id, r_db, c_db);
    const std::string g = database_array_name(ctx, table, node_id);
    auto at = [&](int i) { return "[" + std::to_string(i) + "]"; };

    const std::string b = prefix.empty() ? "\r\n\t" : "";
    std::string text = prefix;
    if ((ctx.state_count > 0 && ctx.has_in_arcs) || ctx.dimensions == 2) text += b;

    // Two layouts follow. Cells are counted out by rows and columns, or one name stands alone,
    // when there is a prefix, when a node without states has dimensions, or when the key gives no
    // size above 1. Otherwise the elements are grouped by state further down.
    if (!prefix.empty() || (ctx.state_count == 0 && ctx.dimensions > 0) || (r_db <= 1 && c_db < 2)) {
        if (!prefix.empty() || (ctx.dimensions > 0 && ctx.state_count == 0)) {
            const bool open = (prefix.empty() && probability_mode) || ctx.state_count == 0;
            if (open) text += '{';
            const int row_count = std::max(rows, 1), column_count = std::max(columns, 1);
            int k = prefix.empty() ? 0 : element_counter;
            for (int r = 0; r < row_count; ++r) {
                for (int c = 0; c < column_count; ++c, ++k) {
                    // The running cell number k is split by the stored column count: with c_db 3,
                    // cell 5 is row 1, column 2. A c_db of 0 means that no count was given and
                    // must not be used as a divisor, so the column index stays 0.
                    const int j = c_db ? k % c_db : 0;
                    if (r_db >= 2)
                        text += g + at(c_db ? k / c_db : k % r_db) + at(j);
                    else if (c_db < 2)
                        text += g;
                    else
                        text += g + at(j);
                    if (c == column_count - 1 && row_count > 1) {
                        if (r != row_count - 1) text += ';';
                        text += b;
                    } else {
                        text += ',';
                    }
                }
            }
            const std::size_t separator = row_count == 1 ? 1 : b.size();
            text.erase(text.size() - std::min(separator, text.size()));
            if (open) text += '}';
            if (!prefix.empty()) element_counter = k;
        } else {
            text += g;
        }
        return text;
    }

    // One element per state and row of conditioning states; in probability mode each row is
    // braced and its last state left out (it is implied).
    const int n = ctx.state_count > 0 ? ctx.state_count : 1;
    const long count = static_cast<long>(n) * (probability_mode ? ctx.probability_rows : ctx.value_rows);
    long i = 0;
    for (int r = 0; r < std::max(r_db, 1) && i < count; ++r) {
        for (int c = 0; c < std::max(c_db, 1) && i < count; ++c, ++i) {
            const std::string e = r_db < 2 ? g + at(c) : g + at(r) + at(c);
            // The index i counts the left-out states as well, so each row starts at its own
            // elements. With three states, elements 0, 1 and 2 give "{e0,", "e1}," and nothing,
            // and element 3 opens the next brace.
            const int m = static_cast<int>(i % n);
            if (!probability_mode)
                text += e + "," + b;
            else if (m == 0)
                text += "{" + e + (n == 2 ? "}," + b : std::string(","));
            else if (n > 2 && m + 2 == n)
                text += e + "}," + b;
            else if (m != n - 1)
                text += e + ",";
        }
    }
    text.erase(text.size() - std::min(b.size() + 1, text.size()));
    return text;
}

}  // namespace jov
