// What an import from another workspace file asks of fault trees: the trees a tree embeds as
// modules, whether a tree belongs to a model or a library, its owning model in the workspace
// it joins, and the library modules still missing afterwards.
#pragma once

namespace jov::ft {

// Fills workspace_services.fault_tree_import. Safe to call more than once.
void install_fault_tree_import_services();

}  // namespace jov::ft
