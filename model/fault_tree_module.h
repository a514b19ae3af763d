// What the model documents and their views ask of a fault-tree module embedded in a model: the
// Fault Tree Module command, turning the value node placed next into the module's event, the
// event leaving the tree with its node, and the event's declaration in the model's program.
// A model asks the tree it owns through the ModelFaultTree it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace jov {

class CDrawDoc;
struct ModelNode;

// ModelNode.role_flags bits owned by the fault trees: the node is tied to a node of the tree
// its model owns, and (in addition) it stands for a fault-tree event (a module).
inline constexpr std::uint32_t kRoleTiedToFaultTree = 0x1000;
inline constexpr std::uint32_t kRoleFaultTreeModuleEvent = 0x2000;

// The fault trees' side of the tree a model owns, as the model documents ask it: the model
// holds it (CDrawDoc::fault_tree) from when a tree first takes the model as its owner. Each
// call finds the model's tree and does nothing (answers as without a tree) when it has none.
class ModelFaultTree {
public:
    // ---- drawing undo in step with the model's
    // Takes the tree's snapshot with the caption; false when that failed (the tree reports its
    // own failure). A model without a tree answers true.
    virtual bool SaveUndo(CDrawDoc& model, const std::string& caption) = 0;
    virtual void CancelUndo(CDrawDoc& model) = 0;
    virtual void Undo(CDrawDoc& model, int count) = 0;
    // Turns the tree's undo off and gives its ring back.
    virtual void FreeUndo(CDrawDoc& model) = 0;
    // Gives the copy a fault tree of its own built from the source model's tree, its events
    // linked to the copy's nodes of the same names. Nothing when the source owns no tree.
    virtual void CopyTree(CDrawDoc& source, CDrawDoc& copy) = 0;

    // ---- module events
    // Whether the model's tree waits for the value node that stands for the chosen module.
    virtual bool EventPending(const CDrawDoc& model) = 0;
    // Gives up waiting (another add command, or the placing was cancelled).
    virtual void CancelEvent(CDrawDoc& model) = 0;
    // Makes the value node just placed the chosen module's event: tied, dummy, named.
    virtual void MakeEvent(CDrawDoc& model, ModelNode* node) = 0;
    // The node is being deleted: its fault-tree node goes with it.
    virtual void Untie(CDrawDoc& model, ModelNode* node) = 0;
    // The declarations of the event and of everything its module needs, in the model's program
    // text (readable names in the model's conversion mode). Raises when the module cannot be
    // written.
    virtual std::string EventText(CDrawDoc& model, ModelNode* node, bool readable) = 0;
    // The model document is going away: the tree it owns goes with it.
    virtual void ModelClosing(CDrawDoc& model) = 0;
    // An arc is being drawn from a node into an event: the tree connects the node to the
    // module, letting the user choose the module input it feeds. False when refused (the
    // tree shows why) or when no input was chosen.
    virtual bool ConnectEvent(CDrawDoc& model, ModelNode* from, ModelNode* event) = 0;
    // The arc from `tail` into `head` was removed: so is the tree's connection between them.
    virtual void ArcRemoved(CDrawDoc& model, ModelNode* head, ModelNode* tail) = 0;
    // Where the node feeds module inputs ("->" and the inputs), or empty.
    virtual std::string LinkText(CDrawDoc& model, const ModelNode* node) = 0;

protected:
    ~ModelFaultTree() = default;
};

// The model's tree as the model code asks it; each does nothing without a fault tree.
bool fault_tree_event_pending(const CDrawDoc& model);
void cancel_fault_tree_event(CDrawDoc& model);
void make_fault_tree_event(CDrawDoc& model, ModelNode* node);
void untie_fault_tree_node(CDrawDoc& model, ModelNode* node);
// Whether an arc into `to` must go through the model's tree: `to` is a module's event.
bool arc_feeds_fault_tree_event(const ModelNode* to);
// Asks the tree to connect the arc's nodes (true without a tree to ask).
bool connect_fault_tree_event(CDrawDoc& model, ModelNode* from, ModelNode* event);
void fault_tree_arc_removed(CDrawDoc& model, ModelNode* head, ModelNode* tail);
std::string fault_tree_link_text(CDrawDoc& model, const ModelNode* node);

}  // namespace jov
