// The cells of a node's data while the node data page edits them: one or two tables laid out
// over the grid of the node's conditioning states and own states (outermost dimension first,
// the node's own states last), each cell a text: a number or expression, a link, a named
// distribution (marker, name, ';' and each parameter followed by ';') shared by the cells of
// one column, or an expert assessment. Loaded from the node, edited, and written back.
#pragma once

#include <string>
#include <vector>

namespace jov {

class CDrawDoc;
struct ModelNode;

// What a data page shows: the values alone, the probabilities alone, or both on one page.
inline constexpr int kDataValues = 1;
inline constexpr int kDataProbabilities = 2;
inline constexpr int kDataBoth = 3;

struct NodeCells {
    int mode = kDataBoth;
    // The dimensions of the grid: the conditioning nodes, then the node itself (not for a
    // value node); a name and the state names of each.
    std::vector<std::string> dim_names;
    std::vector<std::vector<std::string>> dim_states;
    std::vector<ModelNode*> dim_nodes;  // the event of each dimension
    // Cell table 0 (the probabilities in modes 2 and 3, the values in mode 1) and cell table 1
    // (the values in mode 3, else empty).
    std::vector<std::string> tables[2];
    bool modified = false;

    int Count() const { return static_cast<int>(tables[0].size()); }
    bool HasValueTable() const { return mode == kDataBoth; }
    // The size of the last dimension: the cells of one column.
    int ColumnLength() const;
    // The index of every dimension for a cell.
    std::vector<int> Indices(int cell) const;
    // The first cell of the cell's column.
    int ColumnStart(int cell) const;
};

// The node's table behind a cell table of a mode (0 probabilities, 1 values).
int node_table_of(int mode, int cell_table);

// The cells of the node for the mode: a copy of its tables where they fit the grid; where they
// do not, empty cells (or the profile's default probabilities of a chance node shown with
// its values). Raises "Too many influences for data entry -- enter data in Jov code." beyond
// 16 dimensions and "Events require names and state names." for a dimension whose event has
// no name or no states.
NodeCells load_node_cells(CDrawDoc& doc, const ModelNode& node, int mode);
// Writes the cells into the node's tables (a table whose cells are all empty is dropped) and
// marks a chance node that holds named distributions. Raises "Insufficient memory." when the
// document's pool is exhausted.
void commit_node_cells(CDrawDoc& doc, ModelNode& node, const NodeCells& cells);

// A cell text that opens with a named-distribution marker, taken apart.
struct NamedCell {
    unsigned char marker = 0;  // 0: not a named distribution
    std::string name;
    std::vector<std::string> parameters;
};
NamedCell parse_named_cell(const std::string& text);
// The marker, the name and ';', then each parameter followed by ';'; at most 1023 characters
// after the marker (a parameter is cut to what still fits).
std::string compose_named_cell(unsigned char marker, const std::string& name, const std::vector<std::string>& parameters);

// Gives the column of the cell the form chosen: an empty name makes a named column discrete
// (empty probabilities and values); a name makes a discrete column that distribution with empty
// parameters ("*" in its value cells unless sampled) or moves a named column's parameters to
// the new distribution (a triangular's mode is the other's first parameter). False when the
// name is not a named distribution (nothing changes).
bool set_column_form(NodeCells& cells, int cell, const std::string& name, bool sampled);

// The database link clean-up of a first entry that reads "=[...": blanks removed, "[0]" made
// "[1]", "[]" removed. The number of changes; the text is rewritten in place.
int clean_database_link(std::string& text);

}  // namespace jov
