// Reads arbitrary bytes as a fault tree's record stream, first byte choosing the file version
// (3, 4 or 5). The read must succeed or be refused with an error, never crash or read outside
// the bytes. A stream that reads is written, read again
// and written again: both writes give the same bytes, and every node of it deletes cleanly. A
// refused read leaves the tree empty, except after the embedded-items record, which keeps what
// was read before it. A tree that reads has no node that feeds itself (the recursive walks of the
// tree would not end) and every reference node stands for one node through reference
// connections only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "faulttree/io/ft_data.h"

namespace {

using namespace jov;
using namespace jov::ft;

bool read(CFaultTreeDoc& doc, std::span<const std::uint8_t> bytes, int version) {
    ft_begin_archive_pass({}, false, "");
    FtSpanSource source(bytes);
    try {
        ft_read_file_form(doc, source, version);
        ft_resolve_pending_links({&doc}, 2);
        return true;
    } catch (const JovError& e) {
        // Only the embedded-items refusal keeps what was read before it.
        if (e.text() != kEmbeddedItems && (doc.m_nodeHead || doc.m_connHead || doc.m_textHead))
            std::abort();
        return false;
    }
}

template <typename F>
void for_each_input(const FaultTreeNode* n, F f) {
    for (int slot = 0; slot < kSlotCount; ++slot)
        for (const FaultTreeInterval* e = n->slotHead[slot]; e; e = e->next)
            for (const FaultTreeConnection* c = e->connHead; c; c = c->nextIn) f(slot, c);
}

// Aborts when the tree breaks the structure every walk relies on. Cycles are found by peeling
// off nodes whose inputs are all peeled (no recursion, so a cycle cannot hang the check).
void check_structure(const CFaultTreeDoc& doc) {
    std::unordered_map<const FaultTreeNode*, int> waiting;
    std::unordered_map<const FaultTreeNode*, std::vector<const FaultTreeNode*>> feeds;
    std::vector<const FaultTreeNode*> ready;
    std::size_t nodes = 0;
    for (const FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) {
        ++nodes;
        int inputs = 0;
        const FaultTreeNode* base = nullptr;
        for_each_input(n, [&](int slot, const FaultTreeConnection* c) {
            ++inputs;
            feeds[c->source].push_back(n);
            if (((c->flags & kConnReference) != 0) != n->IsReference()) std::abort();
            if (n->IsReference() && (slot != 0 || (base && base != c->source))) std::abort();
            base = c->source;
        });
        if (n->IsReference() && !base) std::abort();
        waiting[n] = inputs;
        if (inputs == 0) ready.push_back(n);
    }
    std::size_t peeled = 0;
    while (!ready.empty()) {
        const FaultTreeNode* n = ready.back();
        ready.pop_back();
        ++peeled;
        for (const FaultTreeNode* d : feeds[n])
            if (--waiting[d] == 0) ready.push_back(d);
    }
    if (peeled != nodes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    if (size < 1) return 0;
    const int version = 3 + data[0] % 3;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    std::vector<std::uint8_t> first;
    {
        CFaultTreeDoc doc;
        if (!read(doc, bytes, version)) return 0;
        check_structure(doc);
        ft_begin_archive_pass({&doc}, true, "");
        first = ft_write_file_form(doc, version);
    }
    CFaultTreeDoc again;
    if (!read(again, first, version)) std::abort();
    ft_begin_archive_pass({&again}, true, "");
    if (ft_write_file_form(again, version) != first) std::abort();
    while (again.m_nodeHead) again.DeleteNode(again.m_nodeHead, false);
    if (again.m_connHead) std::abort();
    return 0;
}
