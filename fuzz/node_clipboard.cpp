// Reads arbitrary bytes as the "nodes" clipboard block into an empty model. The read must add
// the nodes or be refused with "Damaged clipboard data." before the model changes (never a
// crash or a read outside the bytes). A block that reads is copied again with every pasted node
// selected and pasted into another empty model: that block must read, with as many nodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "views/node_clipboard.h"

namespace {

using namespace jov;

bool damaged(const JovError& error) { return error.text() == "Damaged clipboard data."; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    if (size > 0x100000) return 0;
    const std::vector<unsigned char> block(data, data + size);
    // The first place is the one a block naming model 1 of workspace 1 was copied from.
    const NodeClipboardSource here{1, 1};
    CDrawDoc doc;
    int added = 0;
    try {
        added = read_nodes_clipboard(doc, block, here);
    } catch (const JovError& error) {
        if (damaged(error) && doc.NodeCount() != 0) std::abort();
        return 0;
    }
    if (added != doc.NodeCount()) std::abort();

    doc.ClearSelection();
    doc.edit_flags |= kEditMultiSelect;
    for (int kind = 0; kind < kNodeKindCount; ++kind)
        for (ModelNode* n = doc.node_first[kind]; n; n = n->next) doc.Select(kSelNode, n, true);
    const std::vector<unsigned char> copied = write_nodes_clipboard(doc, NodeClipboardSource{2, 2});
    if (added > 0 && copied.empty()) std::abort();
    if (copied.empty()) return 0;
    CDrawDoc again;
    try {
        if (read_nodes_clipboard(again, copied, NodeClipboardSource{3, 3}) != added) std::abort();
    } catch (const JovError& error) {
        if (damaged(error)) std::abort();
    }
    return 0;
}
