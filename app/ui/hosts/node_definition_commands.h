// The node definition commands' share of the program's start: the decision-tree view's
// double-click on a branch opens the branch definition sheet with the application's choosers.
#pragma once

namespace jov {

void register_branch_definition();

}  // namespace jov
