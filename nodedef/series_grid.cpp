/*
 * Turns the values table of a node into an editable grid and back, and changes the shape of that
 * grid or of the node itself. Loading splits table entries into cells, the edits work on the grid
 * alone, and they reach the node when the grid is stored. The number of intervals decides how
 * cells are read: zero means plain texts, anything else means rows of From, To and expression.
 * Converting dimensions bypasses the grid and changes the node's sizes and table directly.
 */
#include "nodedef/series_grid.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "nodedef/node_cells.h"

namespace jov {

namespace {

// Text returns a reference to this for a missing cell, so it has to outlive the call.
const std::string kEmpty;

std::string trim(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The integer a text holds when it is written exactly as "%d" writes it.
bool plain_integer(const std::string& text, long& value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    // The round trip rejects other spellings: "007" gives 7, which prints as "7" and does not
    // match.
    value = leading_integer(t);
    return std::to_string(value) == t;
}

std::vector<std::string> values_of(const ModelNode& node) {
    if (!node.tables[1]) return {};
    auto decoded = decode_string_table(node.tables[1], node.table_entries[1], node.table_bytes[1]);
    return decoded ? *decoded : std::vector<std::string>();
}

std::string after_semicolon(const std::string& s) {
    const std::size_t semi = s.rfind(';');
    return semi == std::string::npos ? s : s.substr(semi + 1);
}

}  // namespace

long leading_integer(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // The check comes before the multiplication, so the value never exceeds 1000000009 and
        // fits a 32-bit long; the remaining digits of a longer number are dropped.
        if (value > 100000000L) break;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

const std::string& SeriesGrid::Text(int row, int column) const {
    if (row < 0 || row >= static_cast<int>(cells.size())) return kEmpty;
    const auto& r = cells[static_cast<std::size_t>(row)];
    return column >= 0 && column < static_cast<int>(r.size()) ? r[static_cast<std::size_t>(column)] : kEmpty;
}

void SeriesGrid::SetText(int row, int column, const std::string& text) {
    if (row < 0 || row >= static_cast<int>(cells.size()) || column < 0) return;
    auto& r = cells[static_cast<std::size_t>(row)];
    if (column >= static_cast<int>(r.size())) r.resize(static_cast<std::size_t>(column) + 1);
    r[static_cast<std::size_t>(column)] = text;
}

bool SeriesGrid::Editable(int row, int column) const {
    return !(intervals && column == 1 && row != intervals - 1);
}

std::string SeriesGrid::Shown(int row, int column) const {
    if (intervals && column == 1 && row + 1 < intervals) {
        long next = 0;
        // When the next From is 5 this shows 4; the cell itself stays empty, as the end is implied
        // by the next start.
        if (plain_integer(Text(row + 1, 0), next)) return std::to_string(next - 1);
        return std::string();
    }
    return Text(row, column);
}

SeriesGrid load_series_grid(const ModelNode& node) {
    SeriesGrid g;
    g.matrix = node.dimensions == 2;
    g.column_vector = node.dimensions == 1 && node.rows != 0;
    g.intervals = node.instance_count;
    const int size1 = std::max(1, node.rows);
    const int size2 = std::max(1, node.columns);
    if (g.matrix) {
        g.rows = size1;
        g.columns = size2;
    } else {
        // Both kinds of vector run down the grid in one column; column_vector alone remembers
        // which node size the length goes back to.
        g.rows = g.column_vector ? size1 : size2;
        g.columns = 1;
    }
    const std::vector<std::string> values = values_of(node);
    const int rows = g.RowCount();
    const int data_columns = g.DataColumns();
    g.cells.assign(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(data_columns)));
    std::size_t k = 0;
    for (int r = 0; r < rows; ++r) {
        if (g.intervals) {
            if (k >= values.size()) continue;
            const std::string& e = values[k++];
            // Only the first two semicolons separate, so an expression may hold more: "0;4;f(a;b)"
            // gives 0, 4 and f(a;b).
            const std::size_t s1 = e.find(';');
            const std::size_t s2 = s1 == std::string::npos ? std::string::npos : e.find(';', s1 + 1);
            if (s2 == std::string::npos) {
                g.cells[static_cast<std::size_t>(r)][2] = e;
            } else {
                g.cells[static_cast<std::size_t>(r)][0] = e.substr(0, s1);
                g.cells[static_cast<std::size_t>(r)][1] = e.substr(s1 + 1, s2 - s1 - 1);
                g.cells[static_cast<std::size_t>(r)][2] = e.substr(s2 + 1);
            }
            continue;
        }
        // One index runs through the table row by row: with three columns, values 3 to 5 fill the
        // second row. A short table leaves the remaining cells empty.
        for (int c = 0; c < data_columns && k < values.size(); ++c) g.cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = values[k++];
    }
    return g;
}

void store_series_grid(CDrawDoc& doc, ModelNode& node, SeriesGrid& g) {
    const int first_column = g.intervals ? 2 : 0;
    std::string first = g.Text(0, first_column);
    if (!first.empty() && clean_database_link(first) > 0) g.SetText(0, first_column, first);
    std::vector<std::string> texts;
    bool any = false;
    for (int r = 0; r < g.RowCount(); ++r) {
        if (g.intervals) {
            const std::string to = r == g.intervals - 1 ? g.Text(r, 1) : std::string();
            texts.push_back(g.Text(r, 0) + ";" + to + ";" + g.Text(r, 2));
            any = true;
            continue;
        }
        // Only the shown columns are written, so texts hidden by an earlier reduction are dropped
        // here.
        for (int c = 0; c < g.columns; ++c) {
            texts.push_back(g.Text(r, c));
            if (!texts.back().empty()) any = true;
        }
    }
    const bool plain = g.intervals == 0;
    // A column vector of 4 is stored as 4 rows and 0 columns, a row vector as 0 and 4; loading
    // tells them apart by the rows being nonzero. Intervals leave both at 0 and use the instance
    // count.
    node.rows = plain && (g.matrix || g.column_vector) ? g.rows : 0;
    node.columns = g.matrix ? g.columns : (plain && !g.column_vector ? g.rows : 0);
    node.instance_count = g.intervals;
    if (!store_string_table(doc.pool, node, 1, any ? texts : std::vector<std::string>(), 1))
        raise_engine_error(kErrInsufficientMemory);
}

bool set_series_rows(SeriesGrid& g, int count) {
    if (count < 1 || count > kMaxSeriesRows) return false;
    // Rows cut off here are lost, unlike hidden columns; existing rows keep their width.
    g.cells.resize(static_cast<std::size_t>(count), std::vector<std::string>(static_cast<std::size_t>(g.DataColumns())));
    if (g.intervals) {
        g.intervals = count;
        // Only the last interval keeps a To of its own.
        for (int r = 0; r + 1 < count; ++r) g.SetText(r, 1, std::string());
    } else {
        g.rows = count;
    }
    return true;
}

bool set_series_columns(SeriesGrid& g, int count) {
    if (count < 1 || count > kMaxSeriesColumns || g.intervals) return false;
    g.columns = count;
    for (auto& r : g.cells)
        if (static_cast<int>(r.size()) < count) r.resize(static_cast<std::size_t>(count));
    return true;
}

void set_series_intervals(SeriesGrid& g, bool on) {
    if (on == (g.intervals != 0)) return;
    std::vector<std::string> expressions;
    const int old_rows = g.RowCount();
    for (int r = 0; r < old_rows; ++r) expressions.push_back(g.Text(r, on ? 0 : 2));
    const bool any = std::any_of(expressions.begin(), expressions.end(), [](const std::string& s) { return !s.empty(); });
    if (on) {
        // If any row has text, each row becomes an interval of its own: a, b, c end as 0;;a, 1;;b
        // and 2;2;c. Twelve empty rows collapse into the one interval 0 to 11.
        g.intervals = any ? old_rows : 1;
        g.cells.assign(static_cast<std::size_t>(g.intervals), std::vector<std::string>(3));
        for (int i = 0; i < g.intervals; ++i) {
            g.cells[static_cast<std::size_t>(i)][0] = std::to_string(i);
            g.cells[static_cast<std::size_t>(i)][1] = std::to_string(any ? i : old_rows - 1);
            if (any) g.cells[static_cast<std::size_t>(i)][2] = expressions[static_cast<std::size_t>(i)];
        }
        for (int r = 0; r + 1 < g.intervals; ++r) g.SetText(r, 1, std::string());
        g.rows = 0;
        return;
    }
    int rows = old_rows;
    std::vector<std::string> kept = expressions;
    // A To of 11 gives 12 rows, the reverse of the collapse above; the clamp keeps a large To
    // within the row limit.
    if (old_rows == 1 && !any && leading_integer(g.Text(0, 0)) == 0 && leading_integer(g.Text(0, 1)) != 0) {
        // One empty interval from 0 to T stands for T + 1 empty elements.
        rows = static_cast<int>(std::clamp<long>(leading_integer(g.Text(0, 1)) + 1, 1, kMaxSeriesRows));
        kept.assign(static_cast<std::size_t>(rows), std::string());
    }
    g.intervals = 0;
    g.rows = rows;
    g.columns = 1;
    g.cells.assign(static_cast<std::size_t>(rows), std::vector<std::string>(1));
    for (int r = 0; r < rows; ++r) g.cells[static_cast<std::size_t>(r)][0] = kept[static_cast<std::size_t>(r)];
}

bool convert_value_dimensions(CDrawDoc& doc, ModelNode& node, int to,
                              const std::function<bool(const std::string&)>& ask) {
    const int from = node.dimensions;
    if (to == from || to < 0 || to > 2) return true;
    std::vector<std::string> values = values_of(node);
    const bool has = !values.empty();
    if (to < from && node.rows > 1 && node.columns > 1 &&
        !ask("Reduction in dimensions will result in node data being deleted. Continue?"))
        return false;
    auto store = [&](const std::vector<std::string>& texts) {
        if (!store_string_table(doc.pool, node, 1, texts, 1)) raise_engine_error(kErrInsufficientMemory);
    };
    if (to == 0) {
        // A scalar keeps just the first text; from an interval entry such as "0;4;x" that is x,
        // without its bounds.
        if (has) store({node.instance_count ? after_semicolon(values[0]) : values[0]});
        node.rows = node.columns = node.instance_count = 0;
    } else if (from == 0 && to == 1) {
        if (has)
            node.columns = 1;
        else if (node.columns == 1)
            node.columns = 0;
        else
            node.rows = 0;
    } else if (to == 2 && (from == 0 || !has)) {
        if (has) {
            node.rows = 1;
            node.columns = 1;
        } else {
            node.rows = std::max(node.rows, node.instance_count);
            if (node.rows == 0) node.rows = 1;
            node.columns = std::max(node.columns, 1);
            node.instance_count = 0;
        }
    } else if (to == 2) {  // 1 -> 2 with values
        // Each interval turns into one column, so 3 intervals give a 1 by 3 matrix holding the
        // expressions without their bounds.
        if (node.instance_count) {
            node.columns = node.instance_count;
            node.instance_count = 0;
            for (std::string& v : values) v = after_semicolon(v);
            store(values);
        }
        // The size a vector left at 0 becomes 1, so 0 by 5 turns into 1 by 5 and 5 by 0 into 5 by
        // 1. The table needs no reordering, as either shape lists the values in the same order.
        if (node.rows == 0) node.rows = 1;
        if (node.columns == 0) node.columns = 1;
    } else {  // 2 -> 1
        if (has) {
            // The table runs row by row, so the first n values of a 4 by 3 matrix are its first
            // row. A single column keeps all its rows instead: 5 by 1 gives five values, from here
            // on a row vector.
            const int n = node.columns > 1 ? node.columns : node.rows;
            std::vector<std::string> kept(values.begin(), values.begin() + std::min<std::size_t>(values.size(), static_cast<std::size_t>(std::max(n, 0))));
            store(kept);
            node.columns = n;
            node.rows = 0;
        } else if (node.columns == 1) {
            // Without values a 5 by 1 matrix stays a column vector; one with more columns becomes
            // a row vector.
            node.columns = 0;
        } else {
            node.rows = 0;
        }
    }
    node.dimensions = to;
    return true;
}

}  // namespace jov
