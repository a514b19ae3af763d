// Automatic layout of an influence diagram: nodes and free text blocks push each other apart
// like discs, nodes are pushed off arcs they do not belong to, nodes joined by an arc pull
// together, and the layered forms make every arc point down or to the right.
#pragma once

#include "model/draw_doc.h"

namespace jov {

enum class ArrangeMode { kFree, kTopToBottom, kLeftToRight };

// Lays the diagram out (the caller takes the undo snapshot "Arrange"); stops early when the
// message pump reports a cancel. Afterwards the boxes are measured again at the new places.
void arrange_diagram(CDrawDoc& doc, ArrangeMode mode);

}  // namespace jov
