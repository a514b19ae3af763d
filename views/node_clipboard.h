// The "nodes" clipboard block: diagram nodes with their names, states, data, comments and
// workbook paths, and the arcs among them, copied within a model, between models and between
// running instances. A block is a run of node records (a 158-byte little-endian header, then
// the node's texts) followed, for a copy of the selection, by 18-byte arc records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

// The name under which the block is registered with the clipboard.
inline constexpr char kNodesClipboardFormat[] = "nodes";
// The MIME type the desktop clipboard carries the block under.
inline constexpr char kNodesMimeType[] = "application/x-jov-nodes";
inline constexpr std::size_t kNodeClipboardHeaderBytes = 158;
inline constexpr std::size_t kNodeClipboardArcBytes = 18;
inline constexpr char kCannotCopyStrategyTable[] = "Cannot copy a strategy table.";

// Who copied: the model's key and the workspace's identity, which tell a paste whether it goes
// back into the model it came from.
struct NodeClipboardSource {
    std::int32_t model_key = 0;
    std::uint64_t workspace_identity = 0;
};

// The block of the selected nodes (with two or more nodes selected) or of the current node
// with the nodes that influence it. Empty (after the warning) when a strategy table would be
// copied, or when nothing is to be copied.
std::vector<unsigned char> write_nodes_clipboard(CDrawDoc& doc, const NodeClipboardSource& source);

// Reads a block into the model: new nodes (at an offset and named "...(copy)" when pasted
// back into their own model) and the arcs among them, selected when several. Returns the
// number of nodes added; raises "Damaged clipboard data." for a block whose lengths do not
// fit its size, before anything is added.
int read_nodes_clipboard(CDrawDoc& doc, const std::vector<unsigned char>& block, const NodeClipboardSource& here);

}  // namespace jov
