// The undo ring of a fault tree. Before each edit the whole tree is saved: its pool as a
// checkpoint and the document's own fields as a copy. The module and input links live in the
// general pool and are registered in other trees, so they are tracked per step instead: links
// made since a snapshot are deleted by its undo, links deleted since are kept and registered
// again by the stamps of their targets, or dropped with their node or connection when the
// target has gone.
#include <algorithm>
#include <cstring>
#include <set>
#include <type_traits>
#include <unordered_set>

#include "core/errors.h"
#include "faulttree/model/undo_ring.h"
#include "workspace/document_settings.h"
#include "workspace/workspace.h"

namespace jov::ft {

namespace {

// Keeps a ring of tree snapshots and rolls the tree back to them. SaveUndo moves m_undoIndex on
// and fills that level before an edit; CancelUndo drops the newest level without a roll-back; Undo
// calls RestoreUndoLevel once per step and then deletes the nodes and connections it marked as
// broken. The four lists of new and deleted links on the document always describe the step since
// the newest snapshot, while older steps keep theirs in the levels. Input links are compared by
// address and targets by stamp, because either may have gone or been rewritten in between.
constexpr char kUndoMemoryWarning[] = "Insufficient memory for drawing \"Undo\" -- feature disabled";
// Set by RestoreUndoLevel on a connection that has lost its last input link, and read by Undo,
// which deletes the connection. The bit must stay free of other uses in the connection's flags.
constexpr std::uint32_t kConnBroken = 0x10000000;

// Every field of the document a snapshot keeps, with its copy: visit(document's, copy's).
// The embedder list (m_refByHead) is not among them: other trees change it, not this one.
template <typename Doc, typename Fields, typename Visit>
void each_field(Doc& d, Fields& f, Visit visit) {
    // A document field missing from this list keeps its edited value through an undo. Pointers are
    // copied as bare addresses, so they are good again only once the pool has been rolled back.
    visit(d.m_nodeHead, f.nodeHead);
    visit(d.m_nodeTail, f.nodeTail);
    visit(d.m_connHead, f.connHead);
    visit(d.m_connTail, f.connTail);
    visit(d.m_textHead, f.textHead);
    visit(d.m_textTail, f.textTail);
    visit(d.m_pConnectFrom, f.connectFrom);
    visit(d.m_pTopNode, f.topNode);
    visit(d.m_moduleNameCounter, f.moduleNameCounter);
    visit(d.m_zoom, f.zoom);
    visit(d.m_newModuleLinks, f.newModuleLinks);
    visit(d.m_deletedModuleLinks, f.deletedModuleLinks);
    visit(d.m_newInputLinks, f.newInputLinks);
    visit(d.m_deletedInputLinks, f.deletedInputLinks);
    visit(d.m_intervalHead, f.intervalHead);
    visit(d.m_intervalTail, f.intervalTail);
    visit(d.m_treeFont, f.treeFont);
    visit(d.m_treeScreenFont, f.treeScreenFont);
    visit(d.m_circuitFont, f.circuitFont);
    visit(d.m_circuitScreenFont, f.circuitScreenFont);
    visit(d.m_extraFont, f.extraFont);
    visit(d.m_treeFontHeight, f.treeFontHeight);
    visit(d.m_circuitFontHeight, f.circuitFontHeight);
    visit(d.m_pCurText, f.curText);
    visit(d.m_pCurConn, f.curConn);
    visit(d.m_pCurNode, f.curNode);
    visit(d.m_flags, f.flags);
    visit(d.m_mode, f.mode);
    visit(d.m_text, f.text);
    visit(d.m_markerLegend, f.markerLegend);
    visit(d.m_stamp, f.stamp);
    visit(d.m_gateHalfWidth, f.gateHalfWidth);
    visit(d.m_nodeHalfHeight, f.nodeHalfHeight);
    visit(d.m_eventHalfWidth, f.eventHalfWidth);
    visit(d.m_annotationWidth, f.annotationWidth);
    visit(d.m_annotationHeight, f.annotationHeight);
    visit(d.m_gridSize, f.gridSize);
    visit(d.m_annotationChars, f.annotationChars);
    visit(d.m_annotationLines, f.annotationLines);
    visit(d.m_visFlags, f.visFlags);
    visit(d.m_undoCaption, f.undoCaption);
    visit(d.run_options, f.runOptions);
    visit(d.advanced_flags, f.advancedFlags);
    visit(d.dde_timeout_ms, f.ddeTimeout);
    visit(d.reset_sheet_values, f.resetSheetValues);
    visit(d.disable_sheet_screen_updating, f.disableSheetScreenUpdating);
    visit(d.open_workbooks_read_only, f.openWorkbooksReadOnly);
    visit(d.time_series, f.timeSeries);
}

// Built-in arrays can't be assigned with =, so they are copied element by element; all other types
// use their own assignment.
template <typename T>
void assign(T& to, const T& from) {
    if constexpr (std::is_array_v<T>)
        std::copy(std::begin(from), std::end(from), std::begin(to));
    else
        to = from;
}

// Reads through a const document, while restore_fields passes const fields to the same each_field,
// so one list serves both directions and they can't drift apart.
FtDocFields capture_fields(const CFaultTreeDoc& d) {
    FtDocFields f{};
    each_field(d, f, [](const auto& field, auto& copy) { assign(copy, field); });
    return f;
}

void restore_fields(CFaultTreeDoc& d, const FtDocFields& f) {
    each_field(d, f, [](auto& field, const auto& copy) { assign(field, copy); });
}

// Records the links of one owner in sibling order, then goes down into each link's children. A
// connection C with links A and B, where A holds A1, gives two entries: C with A, B, then A with
// A1. An owner without links gets no entry.
void capture_links(std::vector<FtLinkList>& out, void* owner, bool connection,
                   FaultTreeInputLink* head) {
    if (!head) return;
    FtLinkList list{owner, connection, {}};
    for (FaultTreeInputLink* l = head; l; l = l->next) list.links.push_back(l);
    out.push_back(list);
    for (FaultTreeInputLink* l = head; l; l = l->next) capture_links(out, l, false, l->childHead);
}

std::vector<FtLinkList> capture_topology(const CFaultTreeDoc& d) {
    std::vector<FtLinkList> out;
    for (FaultTreeConnection* c = d.m_connHead; c; c = c->next)
        capture_links(out, c, true, c->inputLinkHead);
    return out;
}

// Gathers the links by address, nested ones included, so that a remembered pointer can be looked
// up without being read.
void collect_links(std::unordered_set<const FaultTreeInputLink*>& out, FaultTreeInputLink* head) {
    for (FaultTreeInputLink* l = head; l; l = l->next) {
        out.insert(l);
        collect_links(out, l->childHead);
    }
}

void free_module_chain(FaultTreeModuleLink* link) {
    while (link) {
        // The next pointer has to be read before the link goes back to the pool.
        FaultTreeModuleLink* next = link->next;
        pool_free(pool_state.general_pool, link);
        link = next;
    }
}

// Deleted input links are chained by nextChanged, not by next, which orders the siblings under one
// owner.
void free_input_chain(FaultTreeInputLink* link) {
    while (link) {
        FaultTreeInputLink* next = link->nextChanged;
        pool_free(pool_state.general_pool, link);
        link = next;
    }
}

std::vector<CFaultTreeDoc*> workspace_trees(CFaultTreeDoc& self) {
    std::vector<CFaultTreeDoc*> trees;
    if (self.workspace) {
        for (const auto& d : self.workspace->documents())
            if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get())) trees.push_back(t);
    }
    // A tree that its workspace doesn't list, or that has no workspace, is still added, so links
    // that point into the tree itself can find their target. It is never listed twice.
    if (std::find(trees.begin(), trees.end(), &self) == trees.end()) trees.push_back(&self);
    return trees;
}

// Gives null when no tree in the list carries the stamp; callers then treat the target as lost.
CFaultTreeDoc* tree_with_stamp(const std::vector<CFaultTreeDoc*>& trees, std::uint64_t stamp) {
    for (CFaultTreeDoc* t : trees)
        if (t->m_stamp == stamp) return t;
    return nullptr;
}

// Frees a link whose target has gone, with the links nested under it.
void free_link_tree(FaultTreeInputLink* link, std::set<FaultTreeInputLink*>& freed) {
    // The caller must already have taken the link itself off its owner and target lists; only the
    // children are unhooked here. The loop relies on DetachInputLink moving childHead on. The
    // freed addresses are recorded so the caller can skip links it still has queued.
    while (FaultTreeInputLink* child = link->childHead) {
        CFaultTreeDoc::DetachInputLink(child);
        CFaultTreeDoc::RemoveTargetInputLink(child);
        free_link_tree(child, freed);
    }
    freed.insert(link);
    pool_free(pool_state.general_pool, link);
}

}  // namespace

// Defined where FtUndoRing is a complete type, as delete needs it.
void FtUndoRingDeleter::operator()(FtUndoRing* ring) const { delete ring; }

bool CFaultTreeDoc::MakeUndoBuffer(int levels) {
    // This drops the old snapshots and clears kDocUndo, so undo stays off if the allocation below
    // fails.
    FreeUndoBuffer();
    if (levels < 1) levels = 1;
    try {
        auto ring = std::unique_ptr<FtUndoRing, FtUndoRingDeleter>(new FtUndoRing);
        ring->levels.resize(static_cast<std::size_t>(levels));
        m_undoBuffer = std::move(ring);
    } catch (const std::bad_alloc&) {
        show_warning(kUndoMemoryWarning);
        return false;
    }
    m_undoLevels = levels;
    m_undoIndex = 0;
    m_flags |= kDocUndo;
    return true;
}

// m_undoIndex names the newest snapshot, so testing that one level is enough.
bool CFaultTreeDoc::CanUndo() const {
    return m_undoBuffer && m_undoLevels > 0 &&
           m_undoBuffer->levels[static_cast<std::size_t>(m_undoIndex)].Holds();
}

bool CFaultTreeDoc::SaveUndo(const char* caption) {
    if (!(m_flags & kDocUndo) || (m_flags & (kDocCircuit | kDocLibraryModule)) || !m_undoBuffer)
        return false;
    // With 3 levels the saves go to 1, 2, 0 and then 1 again, so the fourth overwrites the first.
    m_undoIndex = (m_undoIndex + 1) % m_undoLevels;
    FtUndoLevel& level = m_undoBuffer->levels[static_cast<std::size_t>(m_undoIndex)];
    if (level.Holds()) {
        // The oldest snapshot goes: what it kept for its undo can never come back.
        free_module_chain(level.fields.deletedModuleLinks);
        free_input_chain(level.fields.deletedInputLinks);
        // The chains are freed, so the level must stop counting as a held snapshot: if the
        // checkpoint below fails, FreeUndoBuffer goes through the levels and would free them
        // again.
        level.checkpoint.flags &= ~kPoolCheckpointValid;
    }
    if (!pool_checkpoint(m_pool, level.checkpoint)) {
        show_warning(kUndoMemoryWarning);
        // A failed checkpoint gives up the whole ring, older steps included, and turns undo off.
        FreeUndoBuffer();
        return false;
    }
    // Must come before the caption and the link lists are reset below, since the snapshot needs
    // their old values. They are the previous step's and come back when this level is undone.
    level.fields = capture_fields(*this);
    level.topology = capture_topology(*this);
    level.has_caption = m_undoCaption != nullptr;
    // A second copy outside the tree's pool, for CancelUndo: it does no roll-back, so the pool's
    // own copy, freed below, is lost to it.
    level.caption = m_undoCaption ? m_undoCaption : "";
    // The old caption stays in the snapshot; the tree now names this step.
    if (m_undoCaption) pool_free(m_pool, m_undoCaption);
    m_undoCaption = nullptr;
    if (caption) {
        const std::size_t n = std::strlen(caption);
        // If there is no room for the caption the step simply has none; the snapshot stands and
        // the save still succeeds.
        if (auto* copy = static_cast<char*>(pool_alloc(m_pool, static_cast<std::uint32_t>(n + 1)))) {
            std::memcpy(copy, caption, n + 1);
            m_undoCaption = copy;
        }
    }
    // From here on links are recorded for the new step; the earlier lists are now held by the
    // level alone.
    m_newModuleLinks = nullptr;
    m_deletedModuleLinks = nullptr;
    m_newInputLinks = nullptr;
    m_deletedInputLinks = nullptr;
    return true;
}

// Meant for a save that no edit followed: the pool is left as it is, and the link lists are
// overwritten with the previous step's, so links recorded since the save would no longer be
// tracked.
void CFaultTreeDoc::CancelUndo() {
    if (!(m_flags & kDocUndo) || (m_flags & (kDocCircuit | kDocLibraryModule)) || !m_undoBuffer)
        return;
    if (m_undoCaption) pool_free(m_pool, m_undoCaption);
    m_undoCaption = nullptr;
    FtUndoLevel& level = m_undoBuffer->levels[static_cast<std::size_t>(m_undoIndex)];
    if (!level.Holds()) return;
    if (level.has_caption) m_undoCaption = CopyText(level.caption.c_str());
    level.checkpoint.flags &= ~kPoolCheckpointValid;
    level.topology.clear();
    m_newModuleLinks = level.fields.newModuleLinks;
    m_deletedModuleLinks = level.fields.deletedModuleLinks;
    m_newInputLinks = level.fields.newInputLinks;
    m_deletedInputLinks = level.fields.deletedInputLinks;
    // Adding m_undoLevels first keeps the value from going negative: with 3 levels, index 0 steps
    // back to 2.
    m_undoIndex = (m_undoIndex + m_undoLevels - 1) % m_undoLevels;
}

// Takes back one step and returns the kUndoLost bits. The current level must hold a snapshot,
// which Undo checks through CanUndo. Broken nodes and connections are only marked here and stay in
// the tree until Undo deletes them.
std::uint32_t CFaultTreeDoc::RestoreUndoLevel() {
    std::uint32_t result = 0;
    // Links made since the snapshot go outright (nested ones were made after their parents,
    // so they come first in the list).
    while (m_newModuleLinks) DeleteModuleLink(m_newModuleLinks, false);
    while (m_newInputLinks) DeleteInputLink(m_newInputLinks, false);

    FtUndoLevel& level = m_undoBuffer->levels[static_cast<std::size_t>(m_undoIndex)];
    m_undoIndex = (m_undoIndex + m_undoLevels - 1) % m_undoLevels;

    // The input links that still exist: those hanging on the tree now and those kept for undo
    // here and in the levels. Only they may be hung back on their owners.
    std::unordered_set<const FaultTreeInputLink*> alive;
    for (FaultTreeConnection* c = m_connHead; c; c = c->next) collect_links(alive, c->inputLinkHead);
    for (FaultTreeInputLink* l = m_deletedInputLinks; l; l = l->nextChanged) alive.insert(l);
    for (const FtUndoLevel& other : m_undoBuffer->levels)
        if (other.Holds())
            for (FaultTreeInputLink* l = other.fields.deletedInputLinks; l; l = l->nextChanged)
                alive.insert(l);

    // Links of other trees that feed nodes of this one: their target lists sit in nodes that
    // the roll-back rewrites, so they are gathered now, with the stamps of their nodes.
    const std::vector<CFaultTreeDoc*> trees = workspace_trees(*this);
    struct Incoming {
        FaultTreeInputLink* link;
        std::uint64_t node_stamp;
    };
    std::vector<Incoming> incoming;
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next)
        for (FaultTreeInputLink* l = n->inputLinkHead; l; l = l->nextAtTarget)
            incoming.push_back({l, n->stamp});

    // Taken out now because restore_fields overwrites both members with the lists of the step
    // before.
    FaultTreeModuleLink* set_aside_modules = m_deletedModuleLinks;
    FaultTreeInputLink* set_aside_inputs = m_deletedInputLinks;

    pool_rollback(m_pool, level.checkpoint);
    // Follows the roll-back so that the restored pointers meet the pool contents they were taken
    // with. It also brings back m_stamp, which the stamp searches below compare.
    restore_fields(*this, level.fields);

    // The owners' link lists as they were.
    for (const FtLinkList& list : level.topology) {
        FaultTreeInputLink* prev = nullptr;
        FaultTreeInputLink* head = nullptr;
        for (FaultTreeInputLink* l : list.links) {
            // A remembered link may have been freed since, so its address is looked up before
            // anything is written through it. The links around a missing one are joined: A, B, C
            // without B becomes A, C.
            if (!alive.count(l)) continue;
            l->owner = list.owner;
            l->prev = prev;
            l->next = nullptr;
            (prev ? prev->next : head) = l;
            prev = l;
        }
        if (list.connection) {
            auto* c = static_cast<FaultTreeConnection*>(list.owner);
            c->inputLinkHead = head;
            c->inputLinkTail = prev;
        } else {
            auto* parent = static_cast<FaultTreeInputLink*>(list.owner);
            parent->childHead = head;
            parent->childTail = prev;
        }
    }
    level.topology.clear();

    // Target lists of this tree's nodes: rebuilt from the links that still find their node.
    std::unordered_set<const FaultTreeNode*> nodes;
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next) {
        nodes.insert(n);
        // The rolled-back nodes carry list ends from the time of the snapshot, which may name
        // links that have gone or changed since.
        n->inputLinkHead = n->inputLinkTail = nullptr;
    }
    for (const Incoming& in : incoming) {
        FaultTreeInputLink* l = in.link;
        // The address is checked first, as targetNode may no longer be a node. The stamp then
        // catches a reused address: if a node with stamp 7 was made after the snapshot and its
        // place now holds stamp 3, the link must not attach to it.
        if (nodes.count(l->targetNode) && l->targetNode->stamp == in.node_stamp) {
            AddTargetInputLink(l);
        } else {
            // The link stays with its owner but without a target; the stamps keep a record of
            // which node it pointed to.
            l->savedDocStamp = m_stamp;
            l->savedNodeStamp = in.node_stamp;
            l->targetNode = nullptr;
            l->targetDoc = nullptr;
            l->nextAtTarget = l->prevAtTarget = nullptr;
        }
    }

    // Module links deleted since the snapshot.
    while (FaultTreeModuleLink* link = set_aside_modules) {
        // The link is taken off the chain before AddModuleRef or pool_free gets it.
        set_aside_modules = link->next;
        link->next = nullptr;
        link->target = tree_with_stamp(trees, link->savedTargetStamp);
        if (link->target) {
            AddModuleRef(link);
        } else {
            if (link->node) {
                // The node would otherwise point to the link freed below. The mark makes Undo
                // delete the node.
                link->node->moduleLink = nullptr;
                link->node->flags |= kNodeBroken;
            }
            result |= kUndoLostModuleLinks;
            pool_free(pool_state.general_pool, link);
        }
    }

    // Input links deleted since the snapshot.
    std::vector<FaultTreeInputLink*> inputs;
    // Copied to a vector first, because the loop below clears nextChanged and may free links
    // further down the chain.
    for (FaultTreeInputLink* l = set_aside_inputs; l; l = l->nextChanged) inputs.push_back(l);
    std::set<FaultTreeInputLink*> freed;
    for (FaultTreeInputLink* link : inputs) {
        // Freeing one link can take nested or parent links that are also queued, so the address is
        // checked before the link is read.
        if (freed.count(link)) continue;
        link->nextChanged = nullptr;
        CFaultTreeDoc* target_doc = tree_with_stamp(trees, link->savedDocStamp);
        FaultTreeNode* target = nullptr;
        if (target_doc)
            for (FaultTreeNode* n = target_doc->m_nodeHead; n && !target; n = n->next)
                if (n->stamp == link->savedNodeStamp) target = n;
        if (target) {
            link->targetDoc = target_doc;
            link->targetNode = target;
            AddTargetInputLink(link);
            continue;
        }
        // Owner and kind are read before the link is detached and freed. A set ownerDoc means the
        // owner is a connection; otherwise it is another input link.
        void* owner = link->owner;
        bool first_level = link->ownerDoc != nullptr;
        DetachInputLink(link);
        free_link_tree(link, freed);
        // Climbs from the lost link and removes each parent left without children. If connection C
        // holds A, and A holds only A1, losing A1 frees A too and marks C as broken; had A another
        // child, the climb would stop at A.
        for (;;) {
            if (first_level) {
                auto* conn = static_cast<FaultTreeConnection*>(owner);
                if (!conn->inputLinkHead) {
                    conn->flags |= kConnBroken;
                    result |= kUndoLostInputLinks;
                }
                break;
            }
            auto* parent = static_cast<FaultTreeInputLink*>(owner);
            if (parent->childHead) break;
            owner = parent->owner;
            first_level = parent->ownerDoc != nullptr;
            DetachInputLink(parent);
            RemoveTargetInputLink(parent);
            // m_newInputLinks now holds the previous step's links. A freed parent left in it would
            // be deleted a second time when that step is undone.
            for (FaultTreeInputLink** p = &m_newInputLinks; *p; p = &(*p)->nextChanged)
                if (*p == parent) {
                    *p = parent->nextChanged;
                    break;
                }
            free_link_tree(parent, freed);
        }
    }
    return result;
}

// The result is not a plain success flag: a refusal returns the busy, circuit or library bits that
// caused it, 0 means there was nothing to undo, and 1 that the undo ran. A negative count means
// one step; 0 takes none back but still returns 1 if a snapshot is there.
std::uint32_t CFaultTreeDoc::Undo(int count) {
    if (m_mode & kModeBusy) return m_mode & kModeBusy;
    if (!(m_flags & kDocUndo) || !m_undoBuffer) return 0;
    if (m_flags & (kDocCircuit | kDocLibraryModule)) return m_flags & (kDocCircuit | kDocLibraryModule);
    if (!CanUndo()) return 0;
    if (!OwnedByModel() && m_pView) m_pView->UndoBegins();
    const int steps = count < 0 ? 1 : count;
    std::uint32_t lost = 0;
    // A count larger than the number of snapshots held stops at the oldest one.
    for (int i = 0; i < steps && CanUndo(); ++i) {
        const std::uint32_t result = RestoreUndoLevel();
        lost |= result;
        try {
            if (result & kUndoLostModuleLinks) {
                for (FaultTreeNode* n = m_nodeHead; n;) {
                    if (n->flags & kNodeBroken) {
                        DeleteNode(n, false);
                        // The deleted node's next can't be read any more, so the search starts
                        // again at the head; the same goes for connections below.
                        n = m_nodeHead;
                    } else {
                        n = n->next;
                    }
                }
            }
            if (result & kUndoLostInputLinks) {
                for (FaultTreeConnection* c = m_connHead; c;) {
                    if (c->flags & kConnBroken) {
                        DeleteConnection(c, false, nullptr);
                        c = m_connHead;
                    } else {
                        c = c->next;
                    }
                }
            }
        } catch (const JovError&) {
            // The clean-up of this step ends; the next step follows.
        }
    }
    // The bits are gathered over all steps, so the user gets one warning, not one per step.
    if (lost) show_warning("All module links could not be restored");
    // The roll-back has also restored m_mode from the snapshot; the tree must not come out of an
    // undo in a mode that was active back then.
    m_mode = 0;
    UpdateStatusFlags(0, 0, 1, 1);
    if (!OwnedByModel() && m_pView) m_pView->UndoEnded();
    return 1;
}

// Empties the levels but keeps the ring itself. Resetting the fields leaves no pointer to the
// freed chains behind.
void CFaultTreeDoc::ReleaseUndoLevels() {
    if (!m_undoBuffer) return;
    for (FtUndoLevel& level : m_undoBuffer->levels) {
        if (level.Holds()) {
            free_module_chain(level.fields.deletedModuleLinks);
            free_input_chain(level.fields.deletedInputLinks);
        }
        pool_release_all(level.checkpoint);
        level.fields = FtDocFields{};
        level.topology.clear();
    }
}

void CFaultTreeDoc::FreeUndoBuffer() {
    m_flags &= ~kDocUndo;
    if (!m_undoBuffer) return;
    // The kept links lie in the general pool, so they have to be given back before the ring that
    // holds their only list heads is destroyed.
    ReleaseUndoLevels();
    m_undoBuffer.reset();
    m_undoLevels = 0;
    m_undoIndex = 0;
}

}  // namespace jov::ft
