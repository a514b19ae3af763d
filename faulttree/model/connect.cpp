// Module embedding, input links and the connection rules.
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "faulttree/model/fault_tree_doc.h"
#include "model/records.h"

namespace jov::ft {

namespace {
// Keeps the intrusive lists that tie fault trees together and decides whether one node may feed
// another. CanConnect carries the main flow: it tests the node in m_pConnectFrom against a
// destination, asks SelectModuleInput for an inner node when the destination is a module, and then
// creates the connection, a reference node if needed, and the input links. Each input link sits on
// two lists, one under its owner and one at its target node, and the attach and detach helpers
// handle these separately. The embeddability walk passes its results through bits in each
// document's m_mode, which CheckModuleTitles resets first.
constexpr std::int32_t kModelValueNode = 3;  // a model node's kind: value
}  // namespace

// ---- Module and input link lists ----

void CFaultTreeDoc::AddModuleRef(FaultTreeModuleLink* link) {
    // Appends to the list of module links that the embedded tree keeps of its users. The target
    // must be set beforehand; a link without one joins no list.
    CFaultTreeDoc* target = link->target;
    if (!target) return;
    link->nextRef = nullptr;
    link->prevRef = target->m_refByTail;
    (target->m_refByTail ? target->m_refByTail->nextRef : target->m_refByHead) = link;
    target->m_refByTail = link;
}

// The link must be on its target's list. With both neighbours null it is taken for the sole
// member, and the head and tail of the list are overwritten. The target pointer itself is left as
// it was.
void CFaultTreeDoc::RemoveModuleRef(FaultTreeModuleLink* link) {
    CFaultTreeDoc* target = link->target;
    if (!target) return;
    (link->prevRef ? link->prevRef->nextRef : target->m_refByHead) = link->nextRef;
    (link->nextRef ? link->nextRef->prevRef : target->m_refByTail) = link->prevRef;
    link->nextRef = link->prevRef = nullptr;
}

namespace {

// `owner` is untyped, and `ownerDoc` tells what it points to: non-null for a connection, null for
// a parent input link. Setting one without the other makes the cast read the wrong type.
FaultTreeInputLink*& owner_head(FaultTreeInputLink* link) {
    if (link->ownerDoc) return static_cast<FaultTreeConnection*>(link->owner)->inputLinkHead;
    return static_cast<FaultTreeInputLink*>(link->owner)->childHead;
}

FaultTreeInputLink*& owner_tail(FaultTreeInputLink* link) {
    if (link->ownerDoc) return static_cast<FaultTreeConnection*>(link->owner)->inputLinkTail;
    return static_cast<FaultTreeInputLink*>(link->owner)->childTail;
}

}  // namespace

// `owner` and `ownerDoc` must be filled in first, since they pick the list. `tail` is a reference
// into the owner, so it is assigned last: the line before still needs the old tail to tell an
// empty list from a filled one.
void CFaultTreeDoc::AttachInputLink(FaultTreeInputLink* link) {
    FaultTreeInputLink*& tail = owner_tail(link);
    link->next = nullptr;
    link->prev = tail;
    (tail ? tail->next : owner_head(link)) = link;
    tail = link;
}

// Takes the link out of its owner's list only. It stays on its target node's list until
// RemoveTargetInputLink, and `owner` keeps its value.
void CFaultTreeDoc::DetachInputLink(FaultTreeInputLink* link) {
    if (!link->owner) return;
    (link->prev ? link->prev->next : owner_head(link)) = link->next;
    (link->next ? link->next->prev : owner_tail(link)) = link->prev;
    link->next = link->prev = nullptr;
}

// This list runs through nextAtTarget and starts at the target node, so it gathers links from
// different connections, whereas next and prev join links under one owner.
void CFaultTreeDoc::AddTargetInputLink(FaultTreeInputLink* link) {
    FaultTreeNode* node = link->targetNode;
    if (!node) return;
    link->nextAtTarget = nullptr;
    link->prevAtTarget = node->inputLinkTail;
    (node->inputLinkTail ? node->inputLinkTail->nextAtTarget : node->inputLinkHead) = link;
    node->inputLinkTail = link;
}

void CFaultTreeDoc::RemoveTargetInputLink(FaultTreeInputLink* link) {
    FaultTreeNode* node = link->targetNode;
    if (!node) return;
    (link->prevAtTarget ? link->prevAtTarget->nextAtTarget : node->inputLinkHead) = link->nextAtTarget;
    (link->nextAtTarget ? link->nextAtTarget->prevAtTarget : node->inputLinkTail) = link->prevAtTarget;
    link->nextAtTarget = link->prevAtTarget = nullptr;
}

// Climbs from the link towards its connection while following nextChosenInput in step. Say L1
// belongs to a connection into M and targets N, and L2 is nested under L1. N accepts L2 if its
// nextChosenInput is M, because M then accepts L1: M is the connection's dest and its own
// nextChosenInput is null. A chain that is too short or too long gives 0.
int FaultTreeNode::IsInputLinkOf(const FaultTreeInputLink* link) const {
    if (link->ownerDoc) {
        const auto* conn = static_cast<const FaultTreeConnection*>(link->owner);
        return conn && conn->dest == this && nextChosenInput == nullptr;
    }
    const auto* parent = static_cast<const FaultTreeInputLink*>(link->owner);
    if (!parent || parent->targetNode != this || !nextChosenInput) return 0;
    return nextChosenInput->IsInputLinkOf(parent);
}

// Siblings are separated by commas and nested links follow their parent in brackets: A with
// children B and C, followed by D, gives "A(B,C),D". A null `first` gives an empty string.
std::string ft_append_input_link_text(const FaultTreeInputLink* first) {
    std::string out;
    for (const FaultTreeInputLink* l = first; l; l = l->next) {
        const FaultTreeNode* t = l->targetNode;
        if (t && t->longName) out += t->longName;
        else if (t && t->shortNameLen) out += t->shortName;
        else if (t && t->kind == kModuleNode && t->moduleLink && t->moduleLink->target) out += t->moduleLink->target->title;
        else out += "?";
        if (l->childHead) out += "(" + ft_append_input_link_text(l->childHead) + ")";
        if (l->next) out += ",";
    }
    return out;
}

// ---- Embeddability ----

int CFaultTreeDoc::MarkEmbeddable() {
    // Set before descending, so that a tree met again is judged by its marks and not walked a
    // second time.
    m_mode |= kModeVisited;
    for (FaultTreeNode* n = m_nodeHead; n; n = n->next) {
        if (n->kind != kModuleNode || !n->moduleLink || !n->moduleLink->target) continue;
        CFaultTreeDoc* e = n->moduleLink->target;
        const bool bad = (e->m_mode & kModeVisited) ? (e->m_mode & kModeNotEmbeddable) != 0 : e->MarkEmbeddable() == 0;
        if (bad) {
            // One bad module spoils every tree on the path back up, because each caller sees the 0
            // and marks itself as well. The remaining modules of this tree are not looked at.
            m_mode |= kModeNotEmbeddable;
            return 0;
        }
    }
    return 1;
}

int CFaultTreeDoc::CheckModuleTitles(bool query_only, const std::vector<CFaultTreeDoc*>& documents) {
    if (m_mode & kModeBusy) return 0;
    for (CFaultTreeDoc* f : documents) {
        // Trees owned by a model are marked as already visited and unfit, so they are neither
        // walked nor offered, and a tree that embeds one becomes unfit too.
        if (f->OwnedByModel()) {
            f->m_mode |= kModeVisited | kModeNotEmbeddable;
            continue;
        }
        if (!query_only && (f->title.empty() || f->title == "(untitled)")) {
            show_warning("All fault trees must have titles.");
            return 0;
        }
        f->m_mode &= ~(kModeVisited | kModeNotEmbeddable);
    }
    // Embedding a tree that contains this one would close a loop, so this tree counts as unfit
    // from the start. If A embeds B and B embeds this tree, B fails and then A. It must follow the
    // loop above, which clears these marks on the documents it passes.
    m_mode |= kModeVisited | kModeNotEmbeddable;
    int embeddable = 0;
    for (CFaultTreeDoc* f : documents)
        if (!(f->m_mode & kModeVisited) && f->MarkEmbeddable() == 1) ++embeddable;
    if (query_only) return embeddable != 0;
    std::vector<CFaultTreeDoc*> candidates;
    for (CFaultTreeDoc* f : documents)
        if (!(f->m_mode & kModeNotEmbeddable)) candidates.push_back(f);
    CFaultTreeDoc* chosen = m_pView ? m_pView->ChooseModule(candidates) : nullptr;
    // Null when there is no view or nothing was chosen, which also drops an earlier choice.
    m_pAddModule = chosen;
    return chosen ? 1 : 0;
}

// Marks the nodes of the embedded tree that can still be linked with bit 1 of `marks`, then lets
// the view choose. Returns null after a warning, without a view, or when the view gives no node.
FaultTreeNode* CFaultTreeDoc::SelectModuleInput(FaultTreeNode* module, FaultTreeInputLink* linked_already) {
    CFaultTreeDoc* e = module->moduleLink ? module->moduleLink->target : nullptr;
    if (!e) return nullptr;
    const bool source_series = m_pConnectFrom && HasSeries(m_pConnectFrom, true);
    bool any_input = false, any_candidate = false, unnamed = false;
    for (FaultTreeNode* n = e->m_nodeHead; n; n = n->next) {
        // Cleared before the filters, so that no mark from an earlier scan survives on a node that
        // is now skipped.
        n->marks &= ~1u;
        CFaultTreeDoc::SyncProbabilityList(n, true);
        const FaultTreeInterval* first = n->slotHead[0];
        // A first entry with a connection or with text already has its value, so the node is not
        // an input.
        if (first && (first->connHead || (first->data && first->data[0]))) continue;
        if (source_series && !e->HasSeries(n, true)) continue;
        // Set ahead of the remaining filters, so that a module without inputs and a module whose
        // inputs are all used get different warnings.
        any_input = true;
        if (n->IsReference() || n->IsGate()) continue;
        bool linked = false;
        for (const FaultTreeInputLink* l = linked_already; l; l = l->next)
            if (l->targetNode == n) linked = true;
        // The passed list covers one connection only. An event node is also ruled out when another
        // connection into the same module links it; other nodes are not checked for that.
        if (n->IsEvent())
            for (const FaultTreeInputLink* l = n->inputLinkHead; l; l = l->nextAtTarget)
                if (module->IsInputLinkOf(l)) linked = true;
        if (linked) continue;
        n->marks |= 1u;
        any_candidate = true;
        // A single unnamed candidate stops the whole choice, even when the others have names.
        if (!n->HasName()) unnamed = true;
    }
    if (!any_input) {
        show_warning("The module does not contain any input nodes.");
        return nullptr;
    }
    if (!any_candidate) {
        show_warning("All input nodes in the module have already been linked.");
        return nullptr;
    }
    if (unnamed) {
        show_warning("All input nodes in the module must be named.");
        return nullptr;
    }
    return m_pView ? m_pView->ChooseModuleInput(module, linked_already) : nullptr;
}

// ---- Connection rules ----

void CFaultTreeDoc::Refuse(const std::string& message, bool log) {
    if (log) session_log_write(message + "\r\n");
    else show_warning(message);
}

// Without `make` this is a silent query that returns 1 or 0. With it, a refusal is reported and a
// success builds the connection. The tests run in order, so the first one that fails supplies the
// message.
int CFaultTreeDoc::CanConnect(FaultTreeNode* dest, bool make, bool select, bool log, bool ordered,
                              bool ignore_entered_data, FaultTreeNode* chosen_input) {
    FaultTreeNode* s = m_pConnectFrom;
    if (!s || !dest) return 0;
    auto refuse = [&](const char* message) {
        if (make) Refuse(message, log);
        return 0;
    };
    SyncProbabilityList(dest, true);
    if (dest->IsReference()) return refuse("Cannot connect to a reference node.");
    if (dest->flags & kNodeCollapsed) return refuse("Cannot connect to a collapsed node.");
    if (dest->IsGate() && s->kind == kValueNode) return refuse("A value node cannot connect to a gate node.");
    if (dest->IsEvent() && !HasSeries(dest, false) && HasSeries(s, true))
        return refuse("Cannot connect a series predecessor node to a scalar successor node.");

    // Test 5: an existing connection from S, or from a reference node of S, into D.
    FaultTreeConnection* existing = nullptr;
    for (FaultTreeConnection* c = s->outHead; c && !existing; c = c->nextOut) {
        // A connection to a reference node stands for the one leaving that reference, so S to
        // reference to D counts as S already feeding D.
        FaultTreeConnection* look = (c->flags & kConnReference) ? c->dest->outHead : c;
        if (look && look->dest == dest) existing = look;
    }
    const bool module = dest->kind == kModuleNode;
    // A module may be connected again from the same source: the existing connection is kept and
    // gains further input links.
    if (existing && !module) return refuse("Connection already exists.");

    std::uint32_t slot_flags = 0;
    // Outside a model, a node has one direct successor. Later ones are reached through reference
    // nodes, which is why the short name is demanded below.
    const bool need_reference = !OwnedByModel() && s->outHead && !(s->outHead->flags & kConnReference);
    if (!existing) {
        if (!IsNotSuccessorOf(s, dest->outHead)) return refuse("Connection would create a cycle.");
        if (dest->kind == kBinaryEvent && s->kind == kValueNode) {
            // A value node takes the first free slot. With slot 0 connected and slot 1 empty, the
            // connection gets kConnTrueCost; slot 0 gives no flag. Typed text occupies a slot
            // unless ignore_entered_data is set, while a connection does so regardless.
            int slot = 0;
            for (; slot < kSlotCount; ++slot) {
                const FaultTreeInterval* first = dest->slotHead[slot];
                if (!first) break;
                const bool taken = first->connHead || (!ignore_entered_data && first->data && first->data[0]);
                if (!taken) break;
            }
            if (slot == kSlotCount || !dest->slotHead[slot])
                return refuse(
                    "The three predecessor values (probability, true cost, false cost) of the selected binary node are already initialized. Further direct predecessors are not allowed.");
            slot_flags = slot == 1 ? kConnTrueCost : slot == 2 ? kConnFalseCost : 0;
        } else if (dest->kind == kBinaryEvent) {
            // Other sources feed slot 0 only. A scalar takes one such predecessor; a series takes
            // several, provided each is named.
            const bool scalar = !HasSeries(dest, false);
            if (scalar && (!dest->slotHead[0] || dest->slotHead[0]->connHead))
                return refuse(
                    "The probability value of the selected binary node is already initialized by a predecessor. Further direct predecessors are not allowed.");
            if (!scalar && !s->HasName())
                return refuse("To use multiple direct predecessors to a series, all predecessors must be named.");
        }
        if (need_reference && !s->HasShortName()) {
            if (make) {
                m_pCurNode = s;
                s->flags |= kNodeSelected;
                if (!log) show_warning("To create a reference to a node, the original node must have a short name.");
                else Refuse("To create a reference to a node, the original node must have a short name.", true);
                if (!log && m_pView) m_pView->PostEditDefinition(s, 0);
                // Leaves connecting mode, since the user must name the node first.
                m_mode = 0;
            }
            return 0;
        }
    }
    if (module) {
        // A query stops here, because choosing an input can show warnings and involves the view.
        if (!make) return 1;
        // Marks `dest` as the outermost module, which IsInputLinkOf requires of the node at the
        // end of a connection.
        dest->nextChosenInput = nullptr;
        FaultTreeNode* input = chosen_input;
        if (!input) input = SelectModuleInput(dest, existing ? existing->inputLinkHead : nullptr);
        if (!input) return 0;
        chosen_input = input;
        // A model's value node that feeds a module input must fit it: a series input takes a
        // scalar or a series of instances spanning the embedded tree's periods, a scalar input
        // only a scalar.
        const auto* value = static_cast<const ModelNode*>(s->modelNode);
        CFaultTreeDoc* inner = dest->moduleLink ? dest->moduleLink->target : nullptr;
        if (OwnedByModel() && value && value->kind == kModelValueNode && inner) {
            const bool instances = value->instance_count > 0;
            const bool array = value->dimensions > 0 && !instances;
            if (inner->HasSeries(input, true)) {
                if (array) return refuse("Series or scalars must be used to initialize fault tree series nodes");
                if (instances) {
                    std::int32_t first = 0, last = 0;
                    inner->GetSeriesRange(first, last);
                    // The instances must cover the inner tree's whole range. For periods 3 to 10,
                    // bounds 2 and 10 pass, but 4 and 10 or 3 and 9 are refused.
                    if (value->GetInstanceBound(0, true) > first ||
                        value->GetInstanceBound(value->instance_count - 1, false) < last)
                        return refuse("Series bounds not large enough to initialize selected input series node");
                }
            } else if (array || instances) {
                return refuse("Series and arrays cannot be used to initialize fault tree scalar nodes");
            }
        }
    } else if (!existing && dest->inputLinkHead) {
        return refuse("This node is currently linked as a module input and may not be connected to locally.");
    }
    // The checks end here; the nodes and connections are built below.
    if (!make) return 1;

    // Make the connection.
    FaultTreeNode* reference = nullptr;
    FaultTreeConnection* conn = existing;
    if (!existing) {
        if (need_reference) {
            reference = NewNode((s->flags & kNodeSeries) != 0, s->kind);
            // A reference is a value node or a binary event, whatever other kind the original has.
            reference->kind = s->kind == kValueNode ? kValueNode : kBinaryEvent;
            reference->flags |= kNodeReference | (s->flags & kNodeSeries);
            FaultTreeConnection* last = dest->inTail;
            if (last) {
                // Placed to the right of the last predecessor, or below `dest` when it has none.
                // With a bottom edge of 100 and a half height of 10, the latter gives y = 130.
                reference->x = last->source->rect.right + m_gateHalfWidth + m_eventHalfWidth;
                reference->y = last->source->y;
            } else {
                reference->x = dest->x;
                reference->y = dest->rect.bottom + 3 * m_nodeHalfHeight;
            }
            UpdateNodeRect(reference, true);
            if (!AddConnection(reference, 0, ordered, nullptr, false)) {
                DeleteNode(reference, false);
                raise_engine_error(kErrInsufficientMemory);
            }
            // AddConnection takes no source argument, so the start is switched here to make the
            // second connection run from the reference to `dest`.
            m_pConnectFrom = reference;
        }
        conn = AddConnection(dest, slot_flags, ordered, nullptr, false);
        if (!conn) {
            if (reference) DeleteNode(reference, false);
            raise_engine_error(kErrInsufficientMemory);
        }
    }
    if (module) {
        // Walks the chosen chain inwards, one link per level: the connection owns the first, and
        // each link owns the next.
        void* owner = conn;
        bool first_level = true;
        FaultTreeNode* module_node = dest;
        for (FaultTreeNode* chain = chosen_input; chain; chain = chain->nextChosenInput) {
            FaultTreeInputLink* head = first_level ? conn->inputLinkHead : static_cast<FaultTreeInputLink*>(owner)->childHead;
            FaultTreeInputLink* link = nullptr;
            // A link that already leads to this node is reused. If the connection has a link to N
            // with A nested under it, choosing N and then B adds only B beside A.
            for (FaultTreeInputLink* l = head; l; l = l->next)
                if (l->targetNode == chain) link = l;
            if (!link) {
                link = static_cast<FaultTreeInputLink*>(pool_alloc(pool_state.general_pool, sizeof(FaultTreeInputLink)));
                if (!link) {
                    while (m_newInputLinks) DeleteInputLink(m_newInputLinks, false);
                    // A connection that was there before this call stays; only what was built here
                    // is undone.
                    if (!existing) DeleteConnection(conn, false, nullptr);
                    if (reference) DeleteNode(reference, false);
                    raise_engine_error(kErrInsufficientMemory);
                }
                std::memset(link, 0, sizeof *link);
                // New links go in at the front, so the undo loop above deletes nested links before
                // the parents that own them.
                link->nextChanged = m_newInputLinks;
                m_newInputLinks = link;
                // The owner fields have to be set before AttachInputLink, and the target node
                // before AddTargetInputLink, as these choose the lists.
                link->ownerDoc = first_level ? this : nullptr;
                link->owner = owner;
                link->targetDoc = module_node->moduleLink ? module_node->moduleLink->target : nullptr;
                link->targetNode = chain;
                AttachInputLink(link);
                AddTargetInputLink(link);
            }
            owner = link;
            first_level = false;
            module_node = chain;
        }
    }
    SyncProbabilityList(dest, true);
    // Selection, repainting and status flags are skipped for a tree owned by a model.
    if (OwnedByModel()) return 1;
    if (select && conn) {
        m_pCurConn = conn;
        conn->flags |= kConnSelected;
    }
    if (m_pView && !existing) m_pView->Repaint();
    UpdateStatusFlags();
    return 1;
}

int CFaultTreeDoc::BeginConnection() {
    FaultTreeNode* from = m_pConnectFrom;
    if (!from) return 0;
    // Starting from a reference means starting from its original, so references are not chained.
    if (from->IsReference() && from->inHead) from = m_pConnectFrom = from->inHead->source;
    // A node passes if it has no successor yet, already uses references, or has the short name a
    // reference needs. Otherwise the user is sent to edit its definition, and connecting mode is
    // not entered.
    if (!from->outHead || (from->outHead->flags & kConnReference) || from->HasShortName()) {
        m_mode = kModeConnecting;
        return 1;
    }
    m_pCurNode = from;
    from->flags |= kNodeSelected;
    CountSelection(true, true);
    show_warning("To create a reference to a node, the original node must have a short name.");
    if (m_pView) m_pView->PostEditDefinition(from, 0);
    m_mode = 0;
    return 0;
}

}  // namespace jov::ft
