// The texts the fault-tree window shows of a node: the displayed part of a node's data text,
// the hover tip of a node, and the node information report written to the session log.
#pragma once

#include <string>
#include <string_view>
#include <cstdint>

#include "faulttree/model/fault_tree_doc.h"

namespace jov::ft {

// The displayed part of a node data text: between a leading 0x01 and the next 0x01 (the rest
// is the experts' data), after a leading 0x02, else the whole text.
std::string_view get_data_display_text(const char* text);

// The lines of the hover tip of a node (empty when the node has nothing to show), joined by
// "\n".
std::string ft_node_tip(const CFaultTreeDoc& doc, const FaultTreeNode& node);

// The node information report of the tree, as the session log takes it.
std::string ft_node_information(const CFaultTreeDoc& doc);

// Where Find looks and how: short names, long names, values, comments, annotations, text
// blocks, every tree of the workspace, matching case.
inline constexpr std::uint32_t kFindShortNames = 0x1;
inline constexpr std::uint32_t kFindLongNames = 0x2;
inline constexpr std::uint32_t kFindValues = 0x4;
inline constexpr std::uint32_t kFindComments = 0x8;
inline constexpr std::uint32_t kFindAnnotations = 0x10;
inline constexpr std::uint32_t kFindTextBlocks = 0x20;
inline constexpr std::uint32_t kFindAllModules = 0x100;
inline constexpr std::uint32_t kFindMatchCase = 0x1000;

// The find state of the program: the options and text of the last search that found
// something, and where its match is. Owned here; the Find dialog and the fault-tree windows
// read and write it on the GUI thread.
struct FtFindState {
    std::uint32_t flags = 0x101F;
    std::string lastFind;
    bool hasLastFind = false;
    const CFaultTreeDoc* doc = nullptr;  // the tree of the current match
    FaultTreeNode* node = nullptr;
    FaultTreeTextBlock* textBlock = nullptr;
};
FtFindState& ft_find_state();

// Searches the tree for the text from the item after the current match (from the start when
// the match lies in another tree, and once more from the start when nothing follows); true
// with the match stored in the find state.
bool ft_find_next(CFaultTreeDoc& doc, const std::string& text, std::uint32_t flags);

}  // namespace jov::ft
