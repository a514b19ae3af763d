// Registers the chart result documents of this library with the workspace registry: the
// block types they are stored as, the archive classes they travel as, and their sub-document
// kinds. Called once at start-up, next to the other document subsystems.
#pragma once

namespace jov {

void register_graph_documents();

}  // namespace jov
