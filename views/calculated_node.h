// Calculated nodes: a new value node whose definition is the sum, difference or product of the
// selected nodes, each operand indexed so that the result takes the operands' common shape
// (a scalar, the smaller extent of the arrays in each direction cell by cell, or a series over
// the shortest series' intervals).
#pragma once

#include <string>
#include <vector>

namespace jov {

class CDrawDoc;
struct ModelNode;

inline constexpr char kCalcMixedDimensions[] =
    "Cannot create calculated node with both 1-dimensional and 2-dimensional arrays.";
inline constexpr char kCalcSeriesBounds[] =
    "Cannot create calculated node with series that have different interval lower bounds.";
inline constexpr char kCalcRowsAndColumns[] = "Cannot create calculated node with both column and row arrays.";

// What the definition needs of one operand.
struct CalcOperand {
    std::string name;  // the node's identifier
    int dimensions = 0, rows = 0, columns = 0, intervals = 0;
    // Of a series (intervals != 0): its first index, whether that is a number, the index's
    // text when it is a name, its length and the upper bound's text of its last interval.
    int lower = 0;
    bool numeric_lower = true;
    std::string lower_text, upper_text;
    int length = 0;
};

// The new node's shape and data: one definition text (scalar and series forms) or one text
// per cell in row-major order.
struct CalcDefinition {
    int dimensions = 0, rows = 0, columns = 0, intervals = 0;
    std::vector<std::string> cells;
};

enum class CalcOperation { kSum, kDifference, kProduct };

// The definition of the operands under the operation; the warning text when they cannot be
// combined (the definition is then left empty).
std::string calculated_definition(const std::vector<CalcOperand>& operands, CalcOperation operation,
                                  CalcDefinition& out);

// The operands of the selected nodes, in selection order (collections left out).
std::vector<CalcOperand> selected_operands(CDrawDoc& doc);

// Makes the calculated node of the selection below the drawing, selected, under the undo step
// named after the operation. Null after a warning (nothing changed).
ModelNode* create_calculated_node(CDrawDoc& doc, CalcOperation operation);

}  // namespace jov
