// What the model documents and their views ask of a fault-tree module embedded in a model: the
// Fault Tree Module command, turning the value node placed next into the module's event, the
// event leaving the tree with its node, and the event's declaration in the model's program.
// The fault trees fill these in; empty functions mean no fault trees are linked in.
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

struct ModelFaultTreeModuleHooks {
    // The command: makes the model's tree when it has none and lets the user choose the tree to
    // embed. True when the next value node placed on the diagram becomes that module's event.
    std::function<bool(CDrawDoc&)> embed;
    // Whether the model's tree waits for the value node that stands for the chosen module.
    std::function<bool(const CDrawDoc&)> event_pending;
    // Gives up waiting (another add command, or the placing was cancelled).
    std::function<void(CDrawDoc&)> cancel_event;
    // Makes the value node just placed the chosen module's event: tied, dummy, named.
    std::function<void(CDrawDoc&, ModelNode*)> make_event;
    // The node is being deleted: its fault-tree node goes with it.
    std::function<void(CDrawDoc&, ModelNode*)> untie;
    // The declarations of the event and of everything its module needs, in the model's program
    // text (readable names in the model's conversion mode). Raises when the module cannot be
    // written.
    std::function<std::string(CDrawDoc&, ModelNode*, bool readable)> event_text;
    // The model document is going away: the tree it owns goes with it.
    std::function<void(CDrawDoc&)> model_closing;
    // An arc is being drawn from a node into an event: the tree connects the node to the
    // module, letting the user choose the module input it feeds. False when refused (the
    // tree shows why) or when no input was chosen.
    std::function<bool(CDrawDoc&, ModelNode* from, ModelNode* event)> connect_event;
    // The arc from `tail` into `head` was removed: so is the tree's connection between them.
    std::function<void(CDrawDoc&, ModelNode* head, ModelNode* tail)> arc_removed;
    // Where the node feeds module inputs ("->" and the inputs), or empty.
    std::function<std::string(CDrawDoc&, const ModelNode*)> link_text;
};

ModelFaultTreeModuleHooks& model_fault_tree_module_hooks();

// The hooks above as the model code calls them; each does nothing without a fault tree.
bool fault_tree_event_pending(const CDrawDoc& model);
void cancel_fault_tree_event(CDrawDoc& model);
void make_fault_tree_event(CDrawDoc& model, ModelNode* node);
void untie_fault_tree_node(CDrawDoc& model, ModelNode* node);
// Whether an arc from `from` into `to` must go through the model's tree: `to` is an event.
bool arc_feeds_fault_tree_event(const ModelNode* to);
// Asks the tree to connect the arc's nodes (true without a tree to ask).
bool connect_fault_tree_event(CDrawDoc& model, ModelNode* from, ModelNode* event);
void fault_tree_arc_removed(CDrawDoc& model, ModelNode* head, ModelNode* tail);
std::string fault_tree_link_text(CDrawDoc& model, const ModelNode* node);

}  // namespace jov
