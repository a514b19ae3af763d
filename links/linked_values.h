// Value nodes made in a batch from a workbook's ranges (or a database table, the calculation
// program, imported data): each node is placed so that the batch forms a rectangular spiral
// around the first one instead of a pile at one point. The range-names dialog's creation step
// (the nodes, their links and their data from the read values) is here too, without the dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

// The placement state shared by every batch: step 0 before the first node of a batch, then the
// side of the spiral being filled (1 larger x, 2 smaller y, 3 smaller x, 4 larger y).
struct LinkedNodePlacement {
    int step = 0;
    std::int32_t run_x = 0;
    std::int32_t run_y = 0;
    Rect bounds{};
};
// The process's one placement state (the GUI thread's); a caller starts a batch with step = 0.
LinkedNodePlacement& linked_node_placement();

// The model's node gaps: 2 and 1.5 diagram grids, in the diagram's logical units.
std::int32_t node_gap_x(const CDrawDoc& model);
std::int32_t node_gap_y(const CDrawDoc& model);

// A new value node named `name` (label lines separated by "\r\n") at (x, y), shifted by the
// placement step; raises "Insufficient memory." when the pool is exhausted.
ModelNode* create_linked_value_node(CDrawDoc& model, const std::string& name, std::int32_t x, std::int32_t y);

// One range-name entry as the spreadsheet link delivers it: "name/location/type/count/rows/cols".
struct RangeNameEntry {
    std::string name;
    std::string location;  // without its leading '='
    std::string type;      // "Value" or "Formula"
    int count = 0;
    int rows = 0;
    int columns = 0;
};
RangeNameEntry split_range_name_entry(const std::string& entry);

// Reads a value range: 0 nothing usable, 1 numbers, 2 truth values (in numbers), 3 texts.
// The range-names dialog passes sheet_read_range_values; tests pass the same.
using RangeValueReader = int (*)(const std::string& workbook, const std::string& reference, int lenient,
                                 std::vector<double>& numbers, std::vector<std::string>& texts);

// What the creation step takes.
struct LinkedValuesRequest {
    std::string workbook;        // as the user gave it (relative to the workspace, or absolute)
    std::string resolved_path;   // the workbook's full path, for the reads
    int link_kind = 0;           // 0 calculation links, 1 initialization links
    bool ask_relink = true;      // the first node may ask whether another source's nodes follow
    bool prefix_sheet = false;   // label "Sheet\r\nName"
    bool program_driver_nodes = false;
    bool string_nodes = false;
    bool return_node_name = false;
    bool create_model = false;   // name the model after the workbook and arrange it (the caller)
    std::int32_t font_height = 0;  // the diagram font's height, for the start position
};
struct LinkedValuesResult {
    std::vector<ModelNode*> nodes;
    std::vector<std::string> failed;  // ranges without usable values
    std::string node_name;            // with return_node_name: the last node's identifier
};
// Makes one linked value node per range, in order: placed as one batch, linked (calculation or
// initialization) to the workbook and given its data. Raises on errors; nodes made stay.
LinkedValuesResult create_linked_values(CDrawDoc& model, const std::vector<RangeNameEntry>& ranges,
                                        const LinkedValuesRequest& request, RangeValueReader read);
// The same into `result`, which keeps the nodes made and the ranges failed before an error.
void create_linked_values(CDrawDoc& model, const std::vector<RangeNameEntry>& ranges,
                          const LinkedValuesRequest& request, RangeValueReader read, LinkedValuesResult& result);
// The closing warning's text for the failed ranges; empty when none failed.
std::string failed_ranges_text(const std::vector<std::string>& failed);

}  // namespace jov
