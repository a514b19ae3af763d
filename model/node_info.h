// The node information text's helpers shared with the node data pop-up.
#pragma once

#include <cstdint>
#include <string>

namespace jov {

class CDrawDoc;
struct ModelNode;

// The connection text a fault tree has for a node it defines; the fault-tree document fills
// this in.
class FaultTreeLinks {
public:
    virtual ~FaultTreeLinks() = default;
    virtual std::string GetLinkText(const ModelNode* node) const = 0;
};

// A working copy of a node data table in the string-table layout, in the document's pool.
struct WorkingTable {
    char* block = nullptr;
    std::int32_t count = 0;
    std::int32_t size = 0;
};

// The display text of a multiple-experts entry (byte 0x01, the text, byte 0x01 ...): the text
// up to the next 0x01 after "Multiple Experts: "; any other text unchanged.
std::string format_multiple_experts(const std::string& text);

// A working copy of the node's table t for cell_count cells: a copy of the table when the node
// has it; for probabilities shown with values, rows of the profile's default probabilities
// when they fit the node's states and the node is not linked; else empty entries. Raises
// "Too many values." for a table beyond its limit.
WorkingTable make_working_table(CDrawDoc& doc, const ModelNode& node, int t, int cell_count, bool both_shown);

// Replaces the text of the cell (storage index) in the working table, keeping a leading
// named-distribution marker; every text after it moves. The cell's text position, or null
// when memory ran out (the table is then unchanged).
char* node_data_move_text(CDrawDoc& doc, WorkingTable& slot, int cell, const std::string& new_text);

}  // namespace jov
