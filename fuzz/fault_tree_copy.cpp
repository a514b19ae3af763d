// Pastes arbitrary bytes as a fault tree's copy form into a tree that already holds a gate
// and an event. The paste must go through or be refused with an error, never crash or read
// outside the bytes; a refused paste leaves the tree as it was. A pasted tree must write its
// file form and copy form, the copy must paste again into an empty tree, and every node must
// delete cleanly (the lists the paste built are sound).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/errors.h"
#include "faulttree/io/ft_data.h"

namespace {

using namespace jov;
using namespace jov::ft;

std::vector<std::uint8_t> file_form(CFaultTreeDoc& doc) {
    ft_begin_archive_pass({}, true, "");
    return ft_write_file_form(doc, 5);
}

void select_all(CFaultTreeDoc& doc) {
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) n->flags |= kNodeSelected;
    for (FaultTreeConnection* c = doc.m_connHead; c; c = c->next) c->flags |= kConnSelected;
    doc.CountSelection(true, true);
}

void delete_all(CFaultTreeDoc& doc) {
    while (doc.m_nodeHead) doc.DeleteNode(doc.m_nodeHead, false);
    if (doc.m_connHead) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    CFaultTreeDoc doc;
    FaultTreeNode* gate = doc.NewNode(false, kOrGate);
    doc.SetShortName(gate, "G");
    FaultTreeNode* event = doc.NewNode(false, kBinaryEvent);
    doc.SetShortName(event, "A");
    doc.m_pConnectFrom = event;
    doc.CanConnect(gate, true, false, true, true, false, nullptr);
    const std::vector<std::uint8_t> before = file_form(doc);
    try {
        ft_paste_copy_form(doc, std::span<const std::uint8_t>(data, size), {&doc});
    } catch (const JovError&) {
        if (file_form(doc) != before) std::abort();
        return 0;
    }
    file_form(doc);
    select_all(doc);
    const std::vector<std::uint8_t> copy = ft_write_copy_form(doc);
    CFaultTreeDoc other;
    try {
        ft_paste_copy_form(other, copy, {&other});
    } catch (const JovError&) {
        std::abort();
    }
    delete_all(other);
    delete_all(doc);
    return 0;
}
