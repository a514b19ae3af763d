// Changing the kind of the selected diagram nodes (the "Change To" commands): one undo step
// named after the target kind, with a question before a metric node loses what makes it one.
#pragma once

#include <cstdint>
#include <string>

#include "model/draw_doc.h"

namespace jov {

inline constexpr char kMetricNodeQuestion[] =
    "\"%s\" is a metric node. If you change it's type, it will no longer be a metric node and you will need to provide data for the node. Continue to change type?";

inline constexpr char kRenameQuestion[] =
    "You have changed the node name. The old name is used in node data and/or get/pay expressions.\r\n\r\nWould you like to replace all occurrences of the old name with the new name?";
inline constexpr char kRenameDontAskAgain[] = "Don't &ask again (can be changed in File | Options | General).";

// Whether the old name of a renamed node is replaced where the model uses it, by the
// workspace's policy `mode` (1 replace, 0 don't, 2 ask): asking offers to remember the answer,
// which then becomes the policy (1 for Yes, 0 for No).
bool replace_after_rename(std::int32_t& mode);

// The undo caption of a change-type command ("Change Node to Value", "Change Nodes to ...");
// empty for a command that changes no type.
std::string change_type_caption(int command, bool several);

// Changes every selected node that can change (not the strategy table or a decision in it, not
// a dummy, workbook-metric or collection node, not already of the kind) to the kind of the
// command, under one undo snapshot. A metric node first asks whether to go on: No skips it,
// Cancel withdraws the whole change. Returns the number of nodes changed; 0 when nothing
// changed or the change was withdrawn (the snapshot is then gone).
int change_selected_node_types(CDrawDoc& doc, int command);

}  // namespace jov
