// Creating, linking, unlinking and querying the records of a fault tree.
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>

#include "core/errors.h"
#include "core/identifier.h"
#include "faulttree/io/ft_data.h"
#include "faulttree/model/undo_ring.h"
#include "workspace/document_settings.h"

namespace jov::ft {

namespace {

// The newest stamp handed out of each kind. Documents and nodes keep separate counters, so a
// document stamp and a node stamp may be equal; order holds within one kind.
std::uint64_t last_document_stamp = 0;
std::uint64_t last_node_stamp = 0;

// 100-ns units between 1601-01-01 and the Unix epoch.
constexpr std::uint64_t kEpochOffset = 116444736000000000ull;

// Takes the clock time, but goes one past the previous stamp when the clock has not advanced or
// was set back. With last at 1000, a clock reading of 1000 or 990 gives 1001, and a reading of
// 1005 gives 1005.
std::uint64_t next_stamp(std::uint64_t& last) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t stamp =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100) +
        kEpochOffset;
    if (stamp <= last) stamp = last + 1;
    last = stamp;
    return stamp;
}

// Allocates a record with all bytes zero, so its pointers start null and its flags and counts at
// 0, which the list code below relies on. Returns null when the pool has no memory; the caller
// decides whether to raise an error or pass the null on.
template <typename T>
T* zeroed(MemoryPool& pool, std::size_t extra = 0) {
    void* p = pool_alloc(pool, static_cast<std::uint32_t>(sizeof(T) + extra));
    if (p) std::memset(p, 0, sizeof(T) + extra);
    return static_cast<T*>(p);
}

}  // namespace

std::uint64_t next_document_stamp() { return next_stamp(last_document_stamp); }
std::uint64_t next_node_stamp() { return next_stamp(last_node_stamp); }

// The result is false whether or not a warning appeared, and an empty message shows nothing. The
// node is not used here.
bool FaultTreeUi::ShowNodeError(FaultTreeNode*, const std::string& message) {
    if (!message.empty()) show_warning(message);
    return false;
}

// ---- Node tests ----

bool FaultTreeNode::HasCostData() const {
    // Slot 0 is the probability, so the walk starts at 1. It covers the entries of all periods,
    // and an empty string counts as no data.
    for (int s = 1; s < kSlotCount; ++s)
        for (const FaultTreeInterval* e = slotHead[s]; e; e = e->next)
            if ((e->data && e->data[0]) || e->connHead) return true;
    return false;
}

// Looks at the first entry of a slot alone. That is enough for connections made through
// AddConnection, which puts one there before it fills the later periods.
bool FaultTreeNode::HasSlotInputs(int slot) const {
    if (slot >= 0) return slotHead[slot] && slotHead[slot]->connHead;
    for (int s = 0; s < kSlotCount; ++s)
        if (slotHead[s] && slotHead[s]->connHead) return true;
    return false;
}

// True when this node, its input connections and everything below them are selected. The walk
// follows the first probability entry, as the connections of later periods repeat it and stay
// hidden.
bool FaultTreeNode::IsSubtreeSelected() const {
    if (!(flags & kNodeSelected)) return false;
    if (!slotHead[0]) return true;
    for (const FaultTreeConnection* c = slotHead[0]->connHead; c; c = c->nextIn) {
        if (!(c->flags & kConnSelected)) return false;
        if (!c->source->IsSubtreeSelected()) return false;
    }
    return true;
}

// Searches depth first with no record of nodes already seen, so it ends only because the tree has
// no cycles. A node does not count as its own predecessor.
bool FaultTreeNode::HasPredecessor(const FaultTreeNode* other) const {
    for (const FaultTreeInterval* e = slotHead[0]; e; e = e->next)
        for (const FaultTreeConnection* c = e->connHead; c; c = c->nextIn)
            if (c->source == other || c->source->HasPredecessor(other)) return true;
    return false;
}

// Goes one step, from the reference to the node it stands for. A reference that has no input yet
// returns itself, so the result is never null.
FaultTreeNode* FaultTreeNode::BaseNode() {
    if ((flags & kNodeReference) && inHead) return inHead->source;
    return this;
}

const char* FaultTreeNode::DisplayName() const {
    if (longName) return longName;
    if (shortNameLen) return shortName;
    return nullptr;
}

// An empty message gives an empty text, so callers can pass it on without a test. Otherwise a tree
// titled Pump gives: Error in Fault Tree: "Pump"; error: and then the message.
std::string CFaultTreeDoc::NodeErrorText(const FaultTreeNode* node, const std::string& message) const {
    if (message.empty()) return {};
    std::string text = (IsCircuitDiagram() || m_buildingCircuit) ? "Unable to create circuit diagram for Fault Tree: "
                                                                  : "Error in Fault Tree: ";
    text += "\"" + title + "\"; error: ";
    // A hidden node cannot be seen in the diagram, so the text names it: display name first, then
    // its comment, then a fixed placeholder.
    if (node && (node->flags & kNodeHidden)) {
        const char* name = node->DisplayName();
        if (!name) name = node->comment ? node->comment : "(Unnamed)";
        text += std::string("Error in hidden node: ") + name + "\r\n\r\n";
    }
    return text + message;
}

// Climbs from a hidden node through its first outgoing connection until a visible one is met. A
// node that is itself visible is returned unchanged; null means that the chain ended, or the bound
// was reached, without one.
FaultTreeNode* CFaultTreeDoc::FirstShownNode(FaultTreeNode* node) {
    // A successor chain cannot loop (the tree has no cycles); the bound guards a damaged one.
    for (int steps = 0; node && (node->flags & kNodeHidden) && steps < 100000; ++steps)
        node = node->outHead ? node->outHead->dest : nullptr;
    return node && !(node->flags & kNodeHidden) ? node : nullptr;
}

// ---- Records ----

CFaultTreeDoc::CFaultTreeDoc() : m_stamp(next_document_stamp()) {
    // A new tree's grid options come from the profile read at start-up.
    m_visFlags = static_cast<std::uint32_t>(document_settings.ft_vis_flags);
    m_gridSize = document_settings.ft_grid_size;
    // A setting of zero or less does not turn undo off here; it falls back to 30 levels.
    MakeUndoBuffer(document_settings.draw_undo_levels > 0 ? document_settings.draw_undo_levels : 30);
}

// The order matters. Links are taken out of other documents while this tree's nodes and
// connections can still be walked, and the pool that holds those records is released last.
CFaultTreeDoc::~CFaultTreeDoc() {
    // Links of this tree still waiting in the tables of the last read go with it.
    ft_forget_pending(this);
    FreeUndoBuffer();
    // Links live in the general pool and are registered in other documents: take them out.
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next)
        if (n->moduleLink) {
            RemoveModuleRef(n->moduleLink);
            pool_free(pool_state.general_pool, n->moduleLink);
            n->moduleLink = nullptr;
        }
    // With keep false the links are freed at once instead of being moved to the list kept for
    // undo.
    for (FaultTreeConnection* c = m_connHead; c; c = c->next) DeleteInputLinks(c, false);
    // These links belong to module nodes that embed this tree, so they are not freed. Their target
    // becomes null, which HasSeries and FindNodeByIdentifier test before using it. The loop relies
    // on RemoveModuleRef moving m_refByHead on.
    while (m_refByHead) {
        FaultTreeModuleLink* link = m_refByHead;
        RemoveModuleRef(link);
        link->target = nullptr;
    }
    // The links on a node's own list come from trees that feed this node from outside. They lose
    // their target but stay with their owners; RemoveTargetInputLink has to take each off the list
    // for the loop to end.
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next)
        while (n->inputLinkHead) {
            FaultTreeInputLink* link = n->inputLinkHead;
            RemoveTargetInputLink(link);
            link->targetNode = nullptr;
            link->targetDoc = nullptr;
        }
    // Links kept for undo belong to nobody else.
    while (FaultTreeModuleLink* link = m_deletedModuleLinks) {
        m_deletedModuleLinks = link->next;
        pool_free(pool_state.general_pool, link);
    }
    // Kept input links are chained through nextChanged, while kept module links above use next.
    while (FaultTreeInputLink* link = m_deletedInputLinks) {
        m_deletedInputLinks = link->nextChanged;
        pool_free(pool_state.general_pool, link);
    }
    pool_release_all(m_pool);
}

// Allocates the short name even for length 0, as a single zero byte, so SetShortName can free the
// old buffer without a test. Returns null when either allocation fails, having given back the
// first. The node is not yet in the document's list.
FaultTreeNode* CFaultTreeDoc::NewNodeRecord(std::int32_t name_length) {
    auto* node = zeroed<FaultTreeNode>(m_pool);
    if (!node) return nullptr;
    node->shortName = static_cast<char*>(pool_alloc(m_pool, static_cast<std::uint32_t>(name_length) + 1));
    if (!node->shortName) {
        pool_free(m_pool, node);
        return nullptr;
    }
    std::memset(node->shortName, 0, static_cast<std::size_t>(name_length) + 1);
    node->shortNameLen = name_length;
    node->stamp = next_node_stamp();
    return node;
}

FaultTreeConnection* CFaultTreeDoc::NewConnectionRecord() { return zeroed<FaultTreeConnection>(m_pool); }

FaultTreeInterval* CFaultTreeDoc::NewIntervalRecord() { return zeroed<FaultTreeInterval>(m_pool); }

// Reserves one byte more than the text length for the terminating zero. The block comes back
// unlinked, and a failed text allocation frees the block before null is returned.
FaultTreeTextBlock* CFaultTreeDoc::NewTextBlockRecord(std::int32_t text_length) {
    auto* block = zeroed<FaultTreeTextBlock>(m_pool);
    if (!block) return nullptr;
    block->text = static_cast<char*>(pool_alloc(m_pool, static_cast<std::uint32_t>(text_length) + 1));
    if (!block->text) {
        pool_free(m_pool, block);
        return nullptr;
    }
    std::memset(block->text, 0, static_cast<std::size_t>(text_length) + 1);
    block->textLen = text_length;
    return block;
}

// Unlike the record makers above, this raises an error when memory runs out, so a null result
// means that the text passed in was null.
char* CFaultTreeDoc::CopyText(const char* text) {
    if (!text) return nullptr;
    const std::size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(pool_alloc(m_pool, static_cast<std::uint32_t>(n + 1)));
    if (!copy) raise_engine_error(kErrInsufficientMemory);
    std::memcpy(copy, text, n + 1);
    return copy;
}

// The copy is made before the old name is freed. If the allocation raises, the node keeps its
// name, and a name that points into the node's own buffer still works. Null becomes an empty name
// with length 0.
void CFaultTreeDoc::SetShortName(FaultTreeNode* node, const char* name) {
    char* copy = CopyText(name ? name : "");
    pool_free(m_pool, node->shortName);
    node->shortName = copy;
    node->shortNameLen = static_cast<std::int32_t>(std::strlen(copy));
}

// An empty name is stored as null, because DisplayName and HasName take any non-null long name as
// present.
void CFaultTreeDoc::SetLongName(FaultTreeNode* node, const char* name) {
    char* copy = (name && name[0]) ? CopyText(name) : nullptr;
    if (node->longName) pool_free(m_pool, node->longName);
    node->longName = copy;
}

// Empty text clears the entry to null; as with the names, the new copy is made before the old text
// goes.
void CFaultTreeDoc::SetEntryData(FaultTreeInterval* entry, const char* text) {
    char* copy = (text && text[0]) ? CopyText(text) : nullptr;
    if (entry->data) pool_free(m_pool, entry->data);
    entry->data = copy;
}

// Appends a period to the document's own list, which NewNode and PropagateSeries copy into the
// entries of series nodes. Periods have to be added in time order, since GetSeriesRange reads the
// start of the first and the end of the last.
FaultTreeInterval* CFaultTreeDoc::AddInterval(std::int32_t from, std::int32_t to) {
    FaultTreeInterval* iv = NewIntervalRecord();
    if (!iv) raise_engine_error(kErrInsufficientMemory);
    iv->from = from;
    iv->to = to;
    iv->prev = m_intervalTail;
    (m_intervalTail ? m_intervalTail->next : m_intervalHead) = iv;
    m_intervalTail = iv;
    return iv;
}

void CFaultTreeDoc::FreeNodeTexts(FaultTreeNode* node) {
    for (char* text : {node->longName, node->annotation, node->comment, node->shortName, node->programName})
        if (text) pool_free(m_pool, text);
    node->longName = node->annotation = node->comment = node->shortName = node->programName = nullptr;
}

// ---- Lists ----

void CFaultTreeDoc::SyncProbabilityList(FaultTreeNode* node, bool to_entry) {
    FaultTreeInterval* first = node->slotHead[0];
    if (!first) return;
    if (to_entry) {
        first->connHead = node->inHead;
        first->connTail = node->inTail;
    } else {
        node->inHead = first->connHead;
        node->inTail = first->connTail;
    }
}

// An ordered, visible connection goes before the first one whose source lies at the same x or
// further right; others go to the end. With sources at 10, 30 and 50, a new one at 30 lands
// between 10 and the old 30. For slot 0 the caller must then run SyncProbabilityList with false.
void CFaultTreeDoc::LinkIntoEntry(FaultTreeInterval* entry, FaultTreeConnection* conn, bool ordered) {
    FaultTreeConnection* before = nullptr;
    if (ordered && !(conn->flags & kConnHidden)) {
        for (FaultTreeConnection* c = entry->connHead; c; c = c->nextIn)
            if (c->source->x >= conn->source->x) {
                before = c;
                break;
            }
    }
    if (before) {
        conn->nextIn = before;
        conn->prevIn = before->prevIn;
        (before->prevIn ? before->prevIn->nextIn : entry->connHead) = conn;
        before->prevIn = conn;
    } else {
        conn->prevIn = entry->connTail;
        conn->nextIn = nullptr;
        (entry->connTail ? entry->connTail->nextIn : entry->connHead) = conn;
        entry->connTail = conn;
    }
}

namespace {

// The connection must be on this entry's list: with null neighbours the code takes it for the sole
// member and empties the list.
void unlink_from_entry(FaultTreeInterval* entry, FaultTreeConnection* c) {
    (c->prevIn ? c->prevIn->nextIn : entry->connHead) = c->nextIn;
    (c->nextIn ? c->nextIn->prevIn : entry->connTail) = c->prevIn;
    c->nextIn = c->prevIn = nullptr;
}

// Connections that AddConnection makes for the later periods of a series are not on the source's
// outgoing list, so membership has to be looked up before unlinking.
bool in_out_list(const FaultTreeNode* source, const FaultTreeConnection* c) {
    for (const FaultTreeConnection* o = source->outHead; o; o = o->nextOut)
        if (o == c) return true;
    return false;
}

// Call this just for a connection that in_out_list finds. One that was never linked has null
// neighbours, and unlinking it would set the source's outHead and outTail to null and lose the
// real connections.
void unlink_from_out_list(FaultTreeNode* source, FaultTreeConnection* c) {
    (c->prevOut ? c->prevOut->nextOut : source->outHead) = c->nextOut;
    (c->nextOut ? c->nextOut->prevOut : source->outTail) = c->prevOut;
    c->nextOut = c->prevOut = nullptr;
}

}  // namespace

// ---- Creation ----

FaultTreeNode* CFaultTreeDoc::NewNode(bool series, std::int32_t kind) {
    FaultTreeNode* node = NewNodeRecord(0);
    if (!node) raise_engine_error(kErrInsufficientMemory);
    // Undoes a half-built node and raises the error. Code after a call to it uses the pointer that
    // failed, so it must not return. The module link was pushed on the front of m_newModuleLinks,
    // so taking off the head is enough.
    auto fail = [&] {
        for (int s = 0; s < kSlotCount; ++s)
            while (FaultTreeInterval* e = node->slotHead[s]) {
                node->slotHead[s] = e->next;
                pool_free(m_pool, e);
            }
        if (node->moduleLink) {
            if (m_newModuleLinks == node->moduleLink) m_newModuleLinks = node->moduleLink->next;
            pool_free(pool_state.general_pool, node->moduleLink);
        }
        pool_free(m_pool, node->shortName);
        pool_free(m_pool, node);
        raise_engine_error(kErrInsufficientMemory);
    };
    if (kind == kModuleNode) {
        node->moduleLink = zeroed<FaultTreeModuleLink>(pool_state.general_pool);
        if (!node->moduleLink) fail();
        node->moduleLink->next = m_newModuleLinks;
        m_newModuleLinks = node->moduleLink;
    }
    auto append_entry = [&](int slot, std::int32_t from, std::int32_t to) {
        FaultTreeInterval* e = NewIntervalRecord();
        if (!e) fail();
        e->from = from;
        e->to = to;
        e->prev = node->slotTail[slot];
        (node->slotTail[slot] ? node->slotTail[slot]->next : node->slotHead[slot]) = e;
        node->slotTail[slot] = e;
    };
    // A scalar node gets one probability entry with the range 0 to 0; so does a series node while
    // the document has no periods.
    if (!series || !m_intervalHead) {
        append_entry(0, 0, 0);
    } else {
        node->flags |= kNodeSeries;
        // A value node has no cost slots. With two periods it gets 2 entries, while a binary event
        // gets 2 in each of the three slots, 6 in all.
        const int slots = kind == kValueNode ? 1 : kSlotCount;
        for (const FaultTreeInterval* iv = m_intervalHead; iv; iv = iv->next)
            for (int s = 0; s < slots; ++s) append_entry(s, iv->from, iv->to);
    }
    node->prev = m_nodeTail;
    (m_nodeTail ? m_nodeTail->next : m_nodeHead) = node;
    m_nodeTail = node;
    node->kind = kind;
    if (kind == kModuleNode) {
        FaultTreeModuleLink* link = node->moduleLink;
        link->node = node;
        link->owner = this;
        link->target = m_pAddModule;
        // The link needs its owner and target filled in before it is registered.
        AddModuleRef(link);
    }
    // Nodes of a tree that a model owns start hidden, and AddConnection hides their connections
    // too.
    if (OwnedByModel()) node->flags |= kNodeHidden;
    return node;
}

// Connects m_pConnectFrom, which the caller must set, to dest. The primary connection goes into
// the slot's first entry; a series event also gets one in each later period. Passing the first
// entry itself as entry skips the primary and fills the later periods, as PropagateSeries needs,
// and the result is then null.
FaultTreeConnection* CFaultTreeDoc::AddConnection(FaultTreeNode* dest, std::uint32_t slot_flags, bool ordered,
                                                  FaultTreeInterval* entry, bool entry_only) {
    FaultTreeNode* source = m_pConnectFrom;
    const int slot = (slot_flags & kConnTrueCost) ? 1 : (slot_flags & kConnFalseCost) ? 2 : 0;
    FaultTreeInterval* first = dest->slotHead[slot];
    FaultTreeConnection* primary = nullptr;
    const bool into_reference = dest->IsReference();
    auto new_connection = [&](std::uint32_t flags) -> FaultTreeConnection* {
        FaultTreeConnection* c = NewConnectionRecord();
        if (!c) return nullptr;
        c->flags = flags | (into_reference ? kConnReference : 0);
        c->source = source;
        c->dest = dest;
        c->prev = m_connTail;
        (m_connTail ? m_connTail->next : m_connHead) = c;
        m_connTail = c;
        return c;
    };
    if (!entry_only && entry != first && first) {
        std::uint32_t flags = slot_flags;
        // The connection is drawn only when both ends are visible, and a link to a reference node
        // is not drawn at all.
        if ((dest->flags & kNodeHidden) || into_reference || (source->flags & kNodeHidden)) flags |= kConnHidden;
        primary = new_connection(flags);
        if (!primary) return nullptr;
        // Reference connections go to the tail of the outgoing list and ordinary ones to the head.
        // DeleteNode finds references by looking at outTail, and FindTopNode and FirstShownNode
        // rely on outHead being an ordinary connection if there is one.
        if (into_reference) {
            primary->prevOut = source->outTail;
            (source->outTail ? source->outTail->nextOut : source->outHead) = primary;
            source->outTail = primary;
        } else {
            primary->nextOut = source->outHead;
            (source->outHead ? source->outHead->prevOut : source->outTail) = primary;
            source->outHead = primary;
        }
        LinkIntoEntry(first, primary, ordered);
        if (slot == 0) SyncProbabilityList(dest, false);
    }
    // Gates and events without series need no more than the primary. A module as source also gets
    // no connection per period.
    if (dest->IsEvent() && source->kind != kModuleNode && HasSeries(dest, false)) {
        FaultTreeInterval* e = entry == nullptr ? (first ? first->next : nullptr) : entry_only ? entry : first;
        for (; e; e = e->next) {
            if (entry && !entry_only && e == entry) continue;
            std::uint32_t flags = slot_flags;
            // The copies for later periods stay hidden, so the diagram shows one line per input
            // and not one per period.
            if (e != first) flags |= kConnHidden;
            FaultTreeConnection* c = new_connection(flags);
            if (!c) return nullptr;
            LinkIntoEntry(e, c, ordered);
        }
        if (slot == 0) SyncProbabilityList(dest, false);
    }
    if (OwnedByModel()) {
        if (primary) primary->flags |= kConnHidden;
    } else {
        UpdateStatusFlags();
    }
    return primary;
}

// ---- Deletion ----

void CFaultTreeDoc::DeleteConnection(FaultTreeConnection* conn, bool keep, FaultTreeInterval* entry) {
    // A reference node goes together with its connection. DeleteNode clears the reference flag
    // first, so when it calls back here this branch is not taken again.
    if (!entry && conn->source->IsReference()) {
        DeleteNode(conn->source, keep);
        return;
    }
    if (m_pCurConn == conn) m_pCurConn = nullptr;
    if (!entry) DeleteInputLinks(conn, keep);
    // Both ends are read now because the walk below frees conn itself.
    FaultTreeNode* source = conn->source;
    FaultTreeNode* dest = conn->dest;
    SyncProbabilityList(dest, true);
    for (int s = 0; s < kSlotCount; ++s) {
        for (FaultTreeInterval* e = dest->slotHead[s]; e; e = e->next) {
            if (entry && e != entry) continue;
            FaultTreeConnection* c = e->connHead;
            while (c && !(c->source == source && c->dest == dest)) c = c->nextIn;
            if (!c) continue;
            (c->prev ? c->prev->next : m_connHead) = c->next;
            (c->next ? c->next->prev : m_connTail) = c->prev;
            unlink_from_entry(e, c);
            // The first entry holds the connection that is on the source's outgoing list. The
            // lookup protects that list when the record found is not on it.
            if (e == dest->slotHead[s] && in_out_list(source, c)) unlink_from_out_list(source, c);
            if (m_pCurConn == c) m_pCurConn = nullptr;
            pool_free(m_pool, c);
        }
    }
    SyncProbabilityList(dest, false);
    // Picks a new current item among what is still selected, as the deleted one may have been it,
    // and sets the multiple selection flag afresh.
    CountSelection(true, true);
    UpdateStatusFlags();
}

// Removes the node together with the reference nodes that stand for it, its connections and its
// texts. Input nodes stay in the tree, except reference nodes, which go with their connection. The
// node pointer is invalid afterwards.
void CFaultTreeDoc::DeleteNode(FaultTreeNode* node, bool keep) {
    // Must come first: DeleteConnection sends a connection whose source is a reference back to
    // this method, which would otherwise recurse without end.
    node->flags &= ~kNodeReference;
    if (node->moduleLink) DeleteModuleLink(node->moduleLink, keep);
    while (node->outTail && (node->outTail->flags & kConnReference)) DeleteNode(node->outTail->dest, keep);
    while (node->outHead) DeleteConnection(node->outHead, keep, nullptr);
    SyncProbabilityList(node, true);
    for (int s = kSlotCount - 1; s >= 0; --s) {
        while (FaultTreeInterval* e = node->slotHead[s]) {
            while (FaultTreeConnection* c = e->connHead) {
                FaultTreeNode* source = c->source;
                // The inputs of a collapsed node are hidden. Once that node is gone nothing could
                // expand them, so a surviving input is shown again, along with its own inputs
                // unless it is collapsed itself.
                if ((c->flags & kConnHidden) && !(c->flags & kConnReference) && !source->IsReference()) {
                    source->flags &= ~kNodeHidden;
                    UpdateNodeRect(source, false);
                    if (!(source->flags & kNodeCollapsed)) ShowInputs(source, false, false);
                }
                DeleteConnection(c, keep, nullptr);
                if (e->connHead == c) {  // not found by the walk (a damaged list): drop it here
                    unlink_from_entry(e, c);
                }
            }
            node->slotHead[s] = e->next;
            if (e->data) pool_free(m_pool, e->data);
            pool_free(m_pool, e);
        }
        node->slotTail[s] = nullptr;
    }
    node->inHead = node->inTail = nullptr;
    (node->prev ? node->prev->next : m_nodeHead) = node->next;
    (node->next ? node->next->prev : m_nodeTail) = node->prev;
    FreeNodeTexts(node);
    if (m_pCurNode == node) m_pCurNode = nullptr;
    if (m_pConnectFrom == node) m_pConnectFrom = nullptr;
    if (m_pTopNode == node) m_pTopNode = nullptr;
    pool_free(m_pool, node);
    CountSelection(true, true);
    UpdateStatusFlags();
}

void CFaultTreeDoc::DeleteTextBlock(FaultTreeTextBlock* block) {
    if (m_pCurText == block) m_pCurText = nullptr;
    // The legend is never freed; it is deselected and hidden, so its record stays in the list.
    if (block->flags & kTextLegend) {
        block->flags = (block->flags & ~kTextSelected) | kTextHidden;
    } else {
        (block->prev ? block->prev->next : m_textHead) = block->next;
        (block->next ? block->next->prev : m_textTail) = block->prev;
        if (block->text) pool_free(m_pool, block->text);
        pool_free(m_pool, block);
        CountSelection(true, true);
    }
    UpdateStatusFlags();
}

// DeleteNode can call itself for references, so the repaint sits in this wrapper and happens once,
// after the whole removal.
void CFaultTreeDoc::RemoveNode(FaultTreeNode* node, bool keep) {
    DeleteNode(node, keep);
    if (m_pView) m_pView->Repaint();
}

void CFaultTreeDoc::RemoveConnection(FaultTreeConnection* conn, bool keep) {
    DeleteConnection(conn, keep, nullptr);
    if (m_pView) m_pView->Repaint();
}

void CFaultTreeDoc::DeleteModuleLink(FaultTreeModuleLink* link, bool keep) {
    // The list of new links and the list of deleted ones are both chained through next, so the
    // link has to leave the first before it can enter the second.
    for (FaultTreeModuleLink** p = &m_newModuleLinks; *p; p = &(*p)->next)
        if (*p == link) {
            *p = link->next;
            break;
        }
    RemoveModuleRef(link);
    if (link->node) link->node->moduleLink = nullptr;
    // With undo on, a kept link goes to the deleted list with the stamp its target has now, or 0
    // without a target. In other cases it is freed, and the caller must not use it again.
    if (keep && (m_flags & kDocUndo)) {
        link->savedTargetStamp = link->target ? link->target->m_stamp : 0;
        link->next = m_deletedModuleLinks;
        m_deletedModuleLinks = link;
    } else {
        pool_free(pool_state.general_pool, link);
    }
}

void CFaultTreeDoc::DeleteInputLink(FaultTreeInputLink* link, bool keep) {
    // As with module links, one field, here nextChanged, serves the new and the deleted list, so
    // the link leaves the first one before anything else.
    for (FaultTreeInputLink** p = &m_newInputLinks; *p; p = &(*p)->nextChanged)
        if (*p == link) {
            *p = link->nextChanged;
            break;
        }
    // Takes the link from its owner. The loops in both DeleteInputLinks methods read the owner's
    // first link again each time and would not end without this.
    DetachInputLink(link);
    RemoveTargetInputLink(link);
    if (keep && (m_flags & kDocUndo)) {
        link->savedDocStamp = link->targetDoc ? link->targetDoc->m_stamp : 0;
        link->savedNodeStamp = link->targetNode ? link->targetNode->stamp : 0;
        link->nextChanged = m_deletedInputLinks;
        m_deletedInputLinks = link;
    } else {
        pool_free(pool_state.general_pool, link);
    }
}

// Removes children before their parent, so no child is left pointing to a freed owner. If link A
// has children B and C, the order is B, C, A, and the list kept for undo then reads A, C, B.
void CFaultTreeDoc::DeleteInputLinks(FaultTreeInputLink* parent, bool keep) {
    while (FaultTreeInputLink* child = parent->childHead) {
        DeleteInputLinks(child, keep);
        DeleteInputLink(child, keep);
    }
}

void CFaultTreeDoc::DeleteInputLinks(FaultTreeConnection* conn, bool keep) {
    while (FaultTreeInputLink* link = conn->inputLinkHead) {
        DeleteInputLinks(link, keep);
        DeleteInputLink(link, keep);
    }
}

// ---- Collapse and expand ----

void CFaultTreeDoc::HideInputsOf(FaultTreeNode* node) {
    for (int s = 0; s < kSlotCount; ++s)
        for (FaultTreeInterval* e = node->slotHead[s]; e; e = e->next)
            for (FaultTreeConnection* c = e->connHead; c; c = c->nextIn) {
                c->flags = (c->flags | kConnHidden) & ~kConnSelected;
                if (m_pCurConn == c) m_pCurConn = nullptr;
                FaultTreeNode* source = c->source;
                source->flags = (source->flags | kNodeHidden) & ~kNodeSelected;
                if (m_pCurNode == source) m_pCurNode = nullptr;
                if (!source->IsReference() && !(source->flags & kNodeCollapsed)) HideInputsOf(source);
            }
}

// The walk reads the entries, so the node's own list ends are carried over first. Pass false for
// update_selection when the caller counts the selection itself.
void CFaultTreeDoc::HideInputs(FaultTreeNode* node, bool update_selection) {
    SyncProbabilityList(node, true);
    HideInputsOf(node);
    if (update_selection) CountSelection(true, true);
}

void CFaultTreeDoc::ShowInputsOf(FaultTreeNode* node, bool select) {
    for (int s = 0; s < kSlotCount; ++s) {
        FaultTreeInterval* first = node->slotHead[s];
        for (FaultTreeInterval* e = first; e; e = e->next)
            for (FaultTreeConnection* c = e->connHead; c; c = c->nextIn) {
                // Connections of later periods and those into reference nodes were made hidden and
                // must stay so. Their sources are still shown.
                if (e == first && !(c->flags & kConnReference) && !node->IsReference()) {
                    c->flags &= ~kConnHidden;
                    if (select) c->flags |= kConnSelected;
                }
                FaultTreeNode* source = c->source;
                source->flags &= ~kNodeHidden;
                if (select) source->flags |= kNodeSelected;
                // The box is computed afresh from the exact position, since sizes or annotation
                // display may have changed while the node was hidden.
                UpdateNodeRect(source, false);
                if (!source->IsReference() && !(source->flags & kNodeCollapsed)) ShowInputsOf(source, select);
            }
    }
}

void CFaultTreeDoc::ShowInputs(FaultTreeNode* node, bool select, bool update_selection) {
    SyncProbabilityList(node, true);
    ShowInputsOf(node, select);
    if (update_selection) CountSelection(true, true);
}

// ---- Geometry ----

void CFaultTreeDoc::UpdateNodeRect(FaultTreeNode* node, bool from_rounded) {
    if (from_rounded) {
        node->xPos = node->x;
        node->yPos = node->y;
    } else {
        node->x = static_cast<std::int32_t>(std::round(node->xPos));
        node->y = static_cast<std::int32_t>(std::round(node->yPos));
    }
    const std::int32_t half = node->IsGate() ? m_gateHalfWidth : m_eventHalfWidth;
    node->bodyLeft = node->x - half;
    node->bodyRight = node->x + half;
    node->bodyTop = node->y - m_nodeHalfHeight;
    node->bodyBottom = node->y + m_nodeHalfHeight;
    ComputeNodeBox(node);
}

// Extends the body to the area the node covers with its name, annotation and collapse mark. With
// half height 10 and y 100 the body runs from 90 to 110; a name box moves the top to 60, and a
// collapsed node ends at 130.
void CFaultTreeDoc::ComputeNodeBox(FaultTreeNode* node) {
    const bool name_box = (node->IsGate() || node->kind == kModuleNode) && node->HasShortName();
    FtRect r{node->bodyLeft, node->bodyTop, node->bodyRight, node->bodyBottom};
    if (name_box) {
        r.left = node->x - m_eventHalfWidth;
        r.right = node->x + m_eventHalfWidth;
        r.top = node->bodyTop - 3 * m_nodeHalfHeight;
    }
    if ((m_flags & kDocShowAnnotations) && node->annotation) {
        if (m_eventHalfWidth < m_annotationWidth) {
            r.left = node->x - m_annotationWidth / 2;
            r.right = node->x + m_annotationWidth / 2;
        }
        // Measured from the body and not from r.top, so the height of a name box is added again
        // here. With the body top at 90, half height 10 and annotation height 40, the top is 40,
        // or 10 with a name box.
        r.top = node->bodyTop - m_annotationHeight - m_nodeHalfHeight - (name_box ? 3 * m_nodeHalfHeight : 0);
    }
    if (node->flags & kNodeCollapsed) r.bottom += 2 * m_nodeHalfHeight;
    node->rect = r;
}

// ---- Series ----

void CFaultTreeDoc::PropagateSeries(FaultTreeNode* node, FaultTreeConnection* conn) {
    std::set<FaultTreeConnection*> done;
    auto step = [&](auto&& self, FaultTreeNode* n, FaultTreeConnection* c) -> void {
        // A connection can be reached both from its siblings and from the node below, so those
        // already handled are skipped.
        if (!c || !done.insert(c).second) return;
        if (n->IsEvent() && !(n->flags & kNodeSeries) && m_intervalHead) {
            m_pConnectFrom = c->source;
            // Set before AddConnection, which adds connections for later periods only if HasSeries
            // finds this flag on the event.
            n->flags |= kNodeSeries;
            const int slots = n->kind == kValueNode ? 1 : kSlotCount;
            for (int s = 0; s < slots; ++s) {
                FaultTreeInterval* e = n->slotHead[s];
                if (!e) continue;
                // The existing entry becomes the first period and keeps its data and connections;
                // entries for the remaining periods are appended.
                e->from = m_intervalHead->from;
                e->to = m_intervalHead->to;
                for (FaultTreeInterval* iv = m_intervalHead->next; iv; iv = iv->next) {
                    FaultTreeInterval* added = NewIntervalRecord();
                    if (!added) raise_engine_error(kErrInsufficientMemory);
                    added->from = iv->from;
                    added->to = iv->to;
                    added->prev = n->slotTail[s];
                    n->slotTail[s]->next = added;
                    n->slotTail[s] = added;
                }
            }
            const std::uint32_t slot_flags = c->flags & (kConnTrueCost | kConnFalseCost);
            // Passing the slot's first entry leaves the present connection as the primary and adds
            // copies for the later periods.
            AddConnection(n, slot_flags, true, n->slotHead[c->Slot()], false);
        }
        for (FaultTreeConnection* later = c->nextOut; later; later = later->nextOut) self(self, later->dest, later);
        for (FaultTreeConnection* out = n->outHead; out; out = out->nextOut) self(self, out->dest, out);
    };
    step(step, node, conn);
}

// ---- Queries ----

int CFaultTreeDoc::FindTopNode(FaultTreeNode** out) const {
    FaultTreeNode* found = nullptr;
    int count = 0;
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next)
        if (!n->outHead || (n->outHead->flags & kConnReference)) {
            ++count;
            found = n;
        }
    if (out) *out = count == 1 ? found : nullptr;
    return count == 0 ? 0 : count == 1 ? 1 : 2;
}

// Hidden nodes are counted but not made current. With remember set, the first visible selected
// node becomes current if there is none yet.
int CFaultTreeDoc::CountSelectedNodes(bool remember) {
    int count = 0;
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next)
        if (n->flags & kNodeSelected) {
            ++count;
            if (remember && !m_pCurNode && !(n->flags & kNodeHidden)) m_pCurNode = n;
        }
    return count;
}

int CFaultTreeDoc::CountSelectedTextBlocks(bool remember) {
    int count = 0;
    for (FaultTreeTextBlock* b = m_textHead; b; b = b->next)
        if (b->flags & kTextSelected) {
            ++count;
            if (remember && !m_pCurText) m_pCurText = b;
        }
    return count;
}

int CFaultTreeDoc::CountSelectedConnections(bool remember) {
    int count = 0;
    for (FaultTreeConnection* c = m_connHead; c; c = c->next)
        if (c->flags & kConnSelected) {
            ++count;
            // A connection into a reference node is not drawn, so it cannot become the current
            // one, though it is counted.
            if (remember && !m_pCurConn && !(c->flags & kConnHidden) && !c->dest->IsReference()) m_pCurConn = c;
        }
    return count;
}

// Counts all kinds together, so one node and one connection already make a multiple selection.
// With remember set, each kind gets its own current item.
int CFaultTreeDoc::CountSelection(bool remember, bool update_flag) {
    const int sum = CountSelectedNodes(remember) + CountSelectedTextBlocks(remember) +
                    CountSelectedConnections(remember);
    if (update_flag) {
        if (sum >= 2) m_flags |= kDocMultiSelect;
        else m_flags &= ~kDocMultiSelect;
    }
    return sum;
}

// Compares exactly, including case, and within one kind of name: a long name equal to another
// node's short name is not reported.
bool CFaultTreeDoc::IsNameTaken(bool short_names, const FaultTreeNode* except, const char* name) const {
    for (const FaultTreeNode* n = m_nodeHead; n; n = n->next) {
        if (n == except) continue;
        const char* own = short_names ? (n->shortNameLen ? n->shortName : nullptr) : n->longName;
        if (own && std::strcmp(own, name) == 0) return true;
    }
    return false;
}

// Compares names in identifier form, so different spellings that reduce to the same identifier
// match. Embedded trees are searched where their module node stands, before later nodes of this
// tree, so the result may belong to another document. The identifier is written only on a match.
FaultTreeNode* CFaultTreeDoc::FindNodeByIdentifier(const char* text, std::string& identifier, bool include_gates) {
    const std::string wanted = make_identifier(text);
    if (wanted.empty()) return nullptr;
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next) {
        if (include_gates || !n->IsGate()) {
            for (const char* name : {static_cast<const char*>(n->longName),
                                     n->shortNameLen ? static_cast<const char*>(n->shortName) : nullptr,
                                     static_cast<const char*>(n->programName)})
                if (name && make_identifier(name) == wanted) {
                    identifier = wanted;
                    return n;
                }
        }
        if (n->kind == kModuleNode && n->moduleLink && n->moduleLink->target) {
            if (FaultTreeNode* inner = n->moduleLink->target->FindNodeByIdentifier(text, identifier, include_gates))
                return inner;
        }
    }
    return nullptr;
}

// An event answers by its own flag, a gate by any of its inputs, and a module by the top node of
// the tree it embeds. A null node means this tree's single top node, and gives false unless
// use_top_node is set.
bool CFaultTreeDoc::HasSeries(FaultTreeNode* node, bool use_top_node) {
    auto module_answer = [use_top_node](FaultTreeNode* module) {
        CFaultTreeDoc* inner = module->moduleLink ? module->moduleLink->target : nullptr;
        if (!inner) return false;
        FaultTreeNode* top = inner->m_pTopNode;
        // The top node found is stored in the embedded tree, so later calls need no search, even
        // those with use_top_node false.
        if (!top && use_top_node && inner->FindTopNode(&top) == 1) inner->m_pTopNode = top;
        return top ? inner->HasSeries(top, use_top_node) : false;
    };
    // Comes before the test for periods because the embedded tree has its own list; this document
    // may have none.
    if (node && node->kind == kModuleNode) return module_answer(node);
    if (!m_intervalHead) return false;
    if (!node) {
        if (!use_top_node || FindTopNode(&node) != 1) return false;
        if (node->kind == kModuleNode) return module_answer(node);
    }
    if (node->flags & kNodeSeries) return true;
    if (!node->IsGate()) return false;
    SyncProbabilityList(node, true);
    for (int s = 0; s < kSlotCount; ++s)
        for (FaultTreeInterval* e = node->slotHead[s]; e; e = e->next)
            for (FaultTreeConnection* c = e->connHead; c; c = c->nextIn)
                if (HasSeries(c->source->BaseNode(), use_top_node)) return true;
    return false;
}

bool CFaultTreeDoc::HasSeriesNodes() const {
    if (!m_intervalHead) return false;
    for (const FaultTreeNode* n = m_nodeHead; n; n = n->next)
        if (n->flags & kNodeSeries) return true;
    return false;
}

// Gives 0 and 0 when no node uses a series, even if periods are defined.
void CFaultTreeDoc::GetSeriesRange(std::int32_t& first, std::int32_t& last) const {
    if (HasSeriesNodes()) {
        first = m_intervalHead->from;
        last = m_intervalTail->to;
    } else {
        first = last = 0;
    }
}

// An empty list on either side agrees with anything. Otherwise the starts must match pair by pair
// and the end is compared at the last pair. Starts 1 and 13 with end 24 match the same starts and
// end; lists of different length do not match.
bool CFaultTreeDoc::SameIntervals(const FaultTreeInterval* other) const {
    if (!other || !m_intervalHead) return true;
    const FaultTreeInterval* a = m_intervalHead;
    const FaultTreeInterval* b = other;
    for (; a && b; a = a->next, b = b->next) {
        if (a->from != b->from) return false;
        if (!a->next && !b->next) return a->to == b->to;
    }
    return false;
}

bool CFaultTreeDoc::HasAnnotations() const {
    for (const FaultTreeNode* n = m_nodeHead; n; n = n->next)
        if (n->annotation) return true;
    return false;
}

// Pass the first outgoing connection of the node to start from; the walk follows its siblings and
// everything above them. False means that node can be reached, so connecting node to that start
// would close a loop.
bool CFaultTreeDoc::IsNotSuccessorOf(const FaultTreeNode* node, const FaultTreeConnection* outgoing) const {
    for (const FaultTreeConnection* c = outgoing; c; c = c->nextOut) {
        if (c->dest == node) return false;
        if (!IsNotSuccessorOf(node, c->dest->outHead)) return false;
    }
    return true;
}

void CFaultTreeDoc::ClearMarks(std::uint32_t bits, bool nodes, bool connections) {
    if (nodes)
        for (FaultTreeNode* n = m_nodeHead; n; n = n->next) n->marks &= ~bits;
    if (connections)
        for (FaultTreeConnection* c = m_connHead; c; c = c->next) c->marks &= ~bits;
}

// Returns 1 when something was added and 2 when nothing was. The filter is compared with the
// finished identifier, so it must be in that form already; an empty filter lets all names through.
// Equal names are listed more than once.
int CFaultTreeDoc::FillNodeNameList(std::vector<std::string>& list, const std::string& filter) const {
    bool added = false;
    for (const FaultTreeNode* n = m_nodeHead; n; n = n->next) {
        const char* name = n->longName ? n->longName : (n->shortNameLen ? n->shortName : nullptr);
        if (!name) continue;
        const std::string id = make_identifier(name);
        if (!filter.empty() && id != filter) continue;
        list.push_back(id);
        added = true;
    }
    return added ? 1 : 2;
}

// Searches start and the nodes below it for the one nearest to the reference, or farthest from it.
// The caller passes best as null, and best_distance counts only once best is set. On equal
// distance the first one found stays; a node 3 across and 4 down is at distance 5.
void CFaultTreeDoc::FindExtremeNode(const FaultTreeNode* reference, FaultTreeNode* start, FaultTreeNode*& best,
                                    double& best_distance, bool farthest) const {
    if (!(start->flags & kNodeHidden)) {
        const double d = std::hypot(start->xPos - reference->xPos, start->yPos - reference->yPos);
        if (!best || (farthest ? d > best_distance : d < best_distance)) {
            best = start;
            best_distance = d;
        }
    }
    for (int s = kSlotCount - 1; s >= 0; --s) {
        const FaultTreeInterval* e = start->slotHead[s];
        if (!e) continue;
        for (const FaultTreeConnection* c = e->connTail; c; c = c->prevIn) {
            // Hidden branches are left out, and a reference node is not followed to its base,
            // which is placed elsewhere in the diagram.
            if ((c->flags & kConnHidden) || c->dest->IsReference()) continue;
            FindExtremeNode(reference, c->source, best, best_distance, farthest);
        }
    }
}

// Null gives an empty identifier, which FindNodeByIdentifier takes as nothing to look for.
std::string make_identifier(const char* text, char separator, char replacement) {
    return text ? jov::make_identifier_str(text, separator, replacement) : std::string();
}

}  // namespace jov::ft
