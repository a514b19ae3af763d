/*
 * Turns a fault tree into a placed circuit and answers questions about its state. CircuitBuilder
 * walks down from the top node, carrying negation as a parity bit and the modules entered as a
 * chain, while CircuitPlacer keeps the running position and links each element in. The builder
 * relies on that early linking, because it searches the unfinished circuit for repeated inputs.
 * Errors put their message in the caller's string and unwind through BuildAbort to
 * build_circuit_diagram, which frees the partial circuit. After toggle_circuit_input,
 * evaluate_circuit has to run again, since toggling does not update the root.
 */
#include "faulttree/geometry/circuit.h"

#include <algorithm>
#include <cstdio>

#include "core/errors.h"
#include "faulttree/convert/conversion.h"

namespace jov::ft {

// Appending to a deque leaves existing elements where they are, so the child and next pointers
// stay valid as the circuit grows. A vector would break them.
CircuitElement* Circuit::NewElement() { return &elements.emplace_back(); }

// The returned pointer lasts until Free. Short strings may keep their characters inside the string
// object, so the texts must not move either.
const char* Circuit::Keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }

void Circuit::Free() {
    root = nullptr;
    elements.clear();
    texts.clear();
}

namespace {

// One module being walked through, linked to the one around it. The entries live on the stack of
// Build, so a chain is valid only during the call that made it.
struct ModuleChain {
    const ModuleChain* parent;
    FaultTreeNode* module;
};

// Stands for the level outside all modules, so that resolve_link can return it as a success while
// null means no match.
const ModuleChain kOutside{nullptr, nullptr};

// Run-mode identifier prefix: one segment per module level, each ended by 0x02.
std::string chain_prefix(const ModuleChain* chain) {
    if (!chain || chain == &kOutside) return "";
    // The recursion comes before the append, so the outermost module leads: B inside A gives A,
    // 0x02, B, 0x02.
    std::string out = chain_prefix(chain->parent);
    const FaultTreeNode* m = chain->module;
    if (m->moduleInstanceName) out += m->moduleInstanceName;
    else out += make_identifier(m->longName ? m->longName : m->shortName);
    out += '\x02';
    return out;
}

std::string run_name(const ModuleChain* chain, const FaultTreeNode* n) {
    return chain_prefix(chain) + make_identifier(n->longName ? n->longName : n->shortName);
}

// The module context a module-input link leads back to from inside the chain, or null when the
// link does not belong to this chain; first receives the first-level link.
const ModuleChain* resolve_link(const ModuleChain* chain, FaultTreeInputLink* link, FaultTreeInputLink** first) {
    if (!chain || chain == &kOutside) return nullptr;
    if (link->ownerDoc) {
        const FaultTreeConnection* conn = link->OwnerConnection();
        if (conn && chain->module == conn->dest) {
            *first = link;
            // The connection lies in the document that holds the module, so its source has to be
            // built one level further out.
            return chain->parent ? chain->parent : &kOutside;
        }
        return nullptr;
    }
    FaultTreeInputLink* owner = link->OwnerLink();
    // This link hangs on another link one module further out, so both the link and the chain step
    // outward together until a link with a document is reached.
    if (owner && chain->module == owner->targetNode && chain->parent) return resolve_link(chain->parent, owner, first);
    return nullptr;
}

int count_inputs(const FaultTreeConnection* c) {
    int n = 0;
    for (; c; c = c->nextIn) ++n;
    return n;
}

int negated(const FaultTreeConnection* c) { return (c && (c->flags & kConnNegated)) ? 1 : 0; }

// Carries no data: the message is already in error_ when this is thrown.
struct BuildAbort {};

class CircuitBuilder {
public:
    CircuitBuilder(CFaultTreeDoc& shown, Circuit& circuit, std::int32_t label_width, std::int32_t period,
                   std::string& error)
        : shown_(shown), circuit_(circuit), label_width_(label_width), period_(period), error_(error) {}

    // Never returns, so callers need no exit of their own after it.
    void NodeError(CFaultTreeDoc& doc, FaultTreeNode* n, const std::string& message) {
        // The error names the tree as the circuit diagram being made.
        struct Building {
            CFaultTreeDoc& doc;
            bool was;
            // Restores the old flag on every way out, including the throw below.
            ~Building() { doc.m_buildingCircuit = was; }
        } building{doc, doc.m_buildingCircuit};
        doc.m_buildingCircuit = true;
        error_ = doc.NodeErrorText(n, message);
        if (doc.m_pView) doc.m_pView->ShowNodeError(n, message);
        throw BuildAbort{};
    }

    void Prepare(CFaultTreeDoc& doc) {
        std::string message = prepare_circuit_top(doc);
        if (message.empty()) return;
        // The text must match the one prepare_circuit_top returns, letter for letter. That
        // function sets m_pTopNode before returning it, so there is a node to show.
        if (message == "the top node may not be a value.") NodeError(doc, doc.m_pTopNode, message);
        error_ = message;
        throw BuildAbort{};
    }

    // Builds the network for one node and returns its outermost element, which the caller passes
    // as prev for the next sibling. Parity is 1 after an odd number of negations. Modules and
    // events that merely pass on one input make no element; whatever stands behind them takes
    // their place, with the same parent and prev.
    CircuitElement* Build(CFaultTreeDoc& doc, FaultTreeNode* n, int parity, CircuitElement* parent,
                          CircuitElement* prev) {
        const std::int32_t u = doc.m_gateHalfWidth;
        const std::int32_t v = doc.m_nodeHalfHeight;
        if (n->IsGate()) {
            if (count_inputs(n->inHead) < 2 && !n->inputLinkHead)
                NodeError(doc, n, "gate nodes must have at least two inputs.");
            // Negation swaps the block types by De Morgan's rule. An AND gate is parallel at
            // parity 0 and series at parity 1; other gates are the reverse.
            const bool parallel = (n->kind == kAndGate) == (parity == 0);
            CircuitElement* block = place_.BeginBlock(parallel, u, parent, prev);
            CircuitElement* last = nullptr;
            for (const FaultTreeConnection* c = n->inHead; c; c = c->nextIn) {
                place_.BeforeChild(block);
                // The first child is linked through the block, later ones through the previous
                // child. Passing the block again would overwrite its child pointer and lose the
                // earlier ones.
                last = Build(doc, c->source, parity ^ negated(c), last ? nullptr : block, last);
                place_.AfterChild(block, u, v);
            }
            place_.EndBlock(block, v);
            return block;
        }
        if (n->kind == kModuleNode) {
            CFaultTreeDoc* inner = n->moduleLink ? n->moduleLink->target : nullptr;
            if (!inner) {
                error_ = doc.title + ": Module does not have a top node";
                throw BuildAbort{};
            }
            // Has to come before m_pTopNode is read, as it may be what sets it.
            Prepare(*inner);
            const ModuleChain ctx{chain_, n};
            const ModuleChain* saved = chain_;
            // Names built inside the module get its prefix, so two instances of one module yield
            // different inputs. The old chain comes back afterwards for the siblings.
            chain_ = &ctx;
            CircuitElement* e = Build(*inner, inner->m_pTopNode, parity, parent, prev);
            chain_ = saved;
            return e;
        }
        // Binary events (value nodes never reach here through gates).
        FaultTreeConnection* inputs = n->inHead;
        FaultTreeInterval* interval = nullptr;
        if (n->flags & kNodeSeriesProbability) {
            const char* name = n->longName ? n->longName : n->shortName;
            if (period_ == kNoPeriod)
                NodeError(doc, n, "binary event \"" + std::string(name ? name : "") +
                                      "\" is a series and no period has been selected.");
            // An interval runs until the next one starts; the last one runs to its own end,
            // inclusive. With starts 1 and 5 and a last end of 8, period 4 picks the first, 8 the
            // second, and 9 none, which is an error.
            for (FaultTreeInterval* iv = n->slotHead[0]; iv; iv = iv->next)
                if (iv->from <= period_ && ((iv->next && iv->next->from > period_) || (!iv->next && iv->to >= period_))) {
                    interval = iv;
                    break;
                }
            if (!interval) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%i", static_cast<int>(period_));
                NodeError(doc, n, "series \"" + std::string(name ? name : "") + "\" does not contain period " + buf + ".");
            }
            inputs = interval->connHead;
            // When the chosen interval has no connection, a lone gate connected to the first
            // interval serves for it as well.
            const FaultTreeInterval* first = n->slotHead[0];
            if (!inputs && first && first->connHead && !first->connHead->nextIn && first->connHead->source->IsGate())
                inputs = first->connHead;
        }
        if (inputs) {
            // A reference follows its first input whatever its kind. Another event is replaced by
            // its input only if that is the sole one and not a value.
            if (n->IsReference() || (!inputs->nextIn && inputs->source->kind != kValueNode))
                return Build(doc, inputs->source, parity ^ negated(inputs), parent, prev);
            if (interval && interval->data && interval->data[0]) {
                ValueReferences refs;
                // Mode 2 neither logs nor stops at unconnected names. If the text is just the name
                // of a connected node, that node is built in place of the event.
                ScanValueReferences(n, interval, value_part(interval->data), 2, nullptr, nullptr, &refs);
                if (refs.single == 1 && refs.predecessor)
                    return Build(doc, refs.predecessor, parity ^ negated(refs.connection), parent, prev);
            }
        } else {
            // An event without connections may be fed from outside its module. The first link that
            // resolves through the current chain decides.
            for (FaultTreeInputLink* link = n->inputLinkHead; link; link = link->next) {
                FaultTreeInputLink* first = nullptr;
                const ModuleChain* resolved = resolve_link(chain_, link, &first);
                if (!resolved || !first) continue;
                FaultTreeConnection* conn = first->OwnerConnection();
                FaultTreeNode* source = conn->source->BaseNode();
                // A value cannot be drawn as a network, so the event itself becomes the input.
                if (source->kind == kValueNode) break;
                const ModuleChain* saved = chain_;
                // The source belongs to an outer level, so it is built with that level's chain. It
                // then gets the same identifier as when it is reached from there directly.
                chain_ = resolved;
                CircuitElement* e = Build(*first->ownerDoc, source, parity ^ negated(conn), parent, prev);
                chain_ = saved;
                return e;
            }
        }
        return Input(doc, n, parity, parent, prev);
    }

    CircuitElement* Input(CFaultTreeDoc& doc, FaultTreeNode* n, int parity, CircuitElement* parent,
                          CircuitElement* prev) {
        if (!n->HasName()) NodeError(doc, n, "node must have a name.");
        const std::string identifier = run_name(chain_, n);
        // Search before the new element is added, or it could find itself. The search marks the
        // earlier input as repeated, and the new one is marked below.
        const bool repeated = circuit_find_input(circuit_.root, identifier, true) != nullptr;
        // Inputs start with the event not occurred, so a plain input conducts at first and a
        // negated one does not.
        CircuitElement* e = place_.Input(kCircuitEventFalse | (parity ? kCircuitNegated : 0), parent, prev);
        if (repeated) e->flags |= kCircuitRepeated;
        e->identifier = identifier;
        const std::string suffix = circuit_instance_suffix(e->identifier);
        const char* short_name = n->HasShortName() ? n->shortName : nullptr;
        if (suffix.empty()) {
            // Without a suffix the labels point at the node's own strings, so they are valid only
            // while the node keeps them. Labels with a suffix are owned by the circuit.
            e->label = short_name;
            e->longLabel = n->longName;
        } else {
            if (short_name) e->label = circuit_.Keep(short_name + suffix);
            if (n->longName) e->longLabel = circuit_.Keep(n->longName + suffix);
        }
        return e;
    }

    void Run() {
        Prepare(shown_);
        FaultTreeNode* top = shown_.m_pTopNode;
        CircuitElement* root = circuit_.NewElement();
        circuit_.root = root;
        root->kind = kCircuitSeries;
        root->flags = 0;
        place_.Start();
        root->identifier = run_name(nullptr, top);
        root->label = top->HasShortName() ? top->shortName : nullptr;
        root->longLabel = top->longName;
        Build(shown_, top, 0, root, nullptr);
        if (!root->child) {
            error_ = "Circuit diagram is empty";
            throw BuildAbort{};
        }
        // Closing a block can move its row, so the child's y is final only now. Saving the
        // positions must come after this to record the final values.
        root->y = root->child->y;
        circuit_save_positions(root);
        evaluate_circuit(root);
    }

private:
    CFaultTreeDoc& shown_;
    Circuit& circuit_;
    std::int32_t label_width_;
    std::int32_t period_;
    std::string& error_;
    // Initialized from circuit_ and label_width_, so it must stay declared after them.
    CircuitPlacer place_{circuit_, label_width_};
    const ModuleChain* chain_ = nullptr;
};

}  // namespace

// A parent takes precedence over prev; with neither, the element stays unlinked.
void CircuitPlacer::Link(CircuitElement* e, CircuitElement* parent, CircuitElement* prev) {
    if (parent) parent->child = e;
    else if (prev) prev->next = e;
}

// While gap_ is true, the current x is already the edge of a parallel block, and another edge
// there is moved on by u. An input clears it, since its label width already separates the edges.
CircuitElement* CircuitPlacer::BeginBlock(bool parallel, std::int32_t u, CircuitElement* parent,
                                          CircuitElement* prev) {
    CircuitElement* block = circuit_.NewElement();
    block->kind = parallel ? kCircuitParallel : kCircuitSeries;
    block->x = x_;
    block->y = y_;
    Link(block, parent, prev);
    if (parallel) {
        if (gap_) block->x += u;
        else gap_ = true;
        extremes_.push_back(x_);
    } else {
        extremes_.push_back(y_);
    }
    return block;
}

// Parallel branches all start again at the block's left edge, and series children at its row,
// wherever the child before them ended.
void CircuitPlacer::BeforeChild(const CircuitElement* block) {
    if (block->kind == kCircuitParallel) x_ = block->x;
    else y_ = block->y;
}

// Records how far the child reached: the widest x for a parallel block, the lowest y for a series
// block. Only parallel blocks step down a row.
void CircuitPlacer::AfterChild(const CircuitElement* block, std::int32_t u, std::int32_t v) {
    if (block->kind == kCircuitParallel) {
        if (gap_) x_ += u;
        else gap_ = true;
        extremes_.back() = std::max(extremes_.back(), x_);
        y_ += 5 * v;
    } else {
        extremes_.back() = std::max(extremes_.back(), y_);
    }
}

// Must pair with BeginBlock, whose pushed extreme it pops. With a label width of 80, v of 4 and a
// start at x 40, y 0, two inputs in parallel land on rows 0 and 20. The block then gets y 10 and
// right edge 120.
void CircuitPlacer::EndBlock(CircuitElement* block, std::int32_t v) {
    const std::int32_t extreme = extremes_.back();
    extremes_.pop_back();
    if (block->kind == kCircuitParallel) {
        x_ = extreme;
        // Takes back the step made after the last branch, so y_ is the last branch's row again.
        if (block->child) y_ -= 5 * v;
        block->y = (block->y + y_) / 2;
        block->rightX = x_;
    } else {
        y_ = extreme;
        block->y = (block->y + y_) / 2;
        // Children are moved with everything below them onto the middle row. An input on row 0
        // beside a block spanning rows 0 to 20 moves down to 10.
        for (CircuitElement* k = block->child; k; k = k->next)
            if (k->y != block->y) circuit_shift_y(k, block->y - k->y);
    }
}

CircuitElement* CircuitPlacer::Input(std::uint32_t flags, CircuitElement* parent, CircuitElement* prev) {
    CircuitElement* e = circuit_.NewElement();
    e->kind = kCircuitInput;
    e->x = x_;
    e->y = y_;
    e->flags = flags;
    Link(e, parent, prev);
    x_ += label_width_;
    gap_ = false;
    return e;
}

std::string prepare_circuit_top(CFaultTreeDoc& doc) {
    if (doc.m_pTopNode) return "";
    FaultTreeNode* top = nullptr;
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next)
        if (!n->outHead || (n->outHead->flags & kConnReference)) {
            if (top) return doc.title + ": Cannot create a circuit diagram with more than one top node";
            top = n;
        }
    if (!top) return doc.title + ": Module does not have a top node";
    // Stored before the value check so that the caller can show the node in its error.
    doc.m_pTopNode = top;
    if (top->kind == kValueNode) return "the top node may not be a value.";
    for (FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) {
        if (n->kind != kModuleNode || n->longName || n->HasShortName()) continue;
        CFaultTreeDoc* inner = n->moduleLink ? n->moduleLink->target : nullptr;
        if (!inner) continue;
        // The counter belongs to the inner document, so each unnamed instance of it gets its own
        // number. The 0x01 mark is where circuit_instance_suffix finds that number.
        const std::string name = inner->title + '\x01' + std::to_string(inner->m_moduleNameCounter++);
        if (n->moduleInstanceName) pool_free(doc.m_pool, n->moduleInstanceName);
        n->moduleInstanceName = doc.CopyText(name.c_str());
    }
    return "";
}

int build_circuit_diagram(CFaultTreeDoc& doc, Circuit& circuit, std::int32_t label_width, std::int32_t period,
                          std::string& error) {
    circuit.Free();
    error.clear();
    try {
        CircuitBuilder(doc, circuit, label_width, period, error).Run();
        return 1;
    } catch (const BuildAbort&) {
        circuit.Free();
        return 0;
    }
}

// Works from the input flags alone and changes nothing. A series block without children conducts,
// a parallel one does not.
bool circuit_conducts(const CircuitElement* e) {
    switch (e->kind) {
        case kCircuitSeries:
            for (const CircuitElement* k = e->child; k; k = k->next)
                if (!circuit_conducts(k)) return false;
            return true;
        case kCircuitParallel:
            for (const CircuitElement* k = e->child; k; k = k->next)
                if (circuit_conducts(k)) return true;
            return false;
        default:
            return ((e->flags & kCircuitNegated) != 0) != ((e->flags & kCircuitEventFalse) != 0);
    }
}

bool evaluate_circuit(CircuitElement* root) {
    const bool on = circuit_conducts(root);
    if (on) root->flags |= kCircuitEventFalse;
    else root->flags &= ~kCircuitEventFalse;
    return on;
}

// An event can appear as several inputs, so all of them flip together. Negated copies thereby keep
// the opposite state.
void toggle_circuit_input(CircuitElement* root, const std::string& identifier) {
    circuit_for_each(root->child, [&](CircuitElement* e) {
        if (e->kind == kCircuitInput && e->identifier == identifier) e->flags ^= kCircuitEventFalse;
    });
}

// Also searches the siblings after the element, so passing a first child covers a whole block.
CircuitElement* circuit_find_input(CircuitElement* element, const std::string& identifier, bool mark) {
    for (CircuitElement* e = element; e; e = e->next) {
        if (e->kind == kCircuitInput && e->identifier == identifier) {
            if (mark) e->flags |= kCircuitRepeated;
            return e;
        }
        if (CircuitElement* found = circuit_find_input(e->child, identifier, mark)) return found;
    }
    return nullptr;
}

// Moves the element and what is below it, but not its siblings, as EndBlock needs. The exact
// positions are left alone because they are saved once building is done.
void circuit_shift_y(CircuitElement* element, std::int32_t dy) {
    element->y += dy;
    for (CircuitElement* k = element->child; k; k = k->next) circuit_shift_y(k, dy);
}

// Unlike circuit_shift_y this also moves the following siblings, and keeps the exact positions and
// hit rectangles in step.
void circuit_translate(CircuitElement* element, std::int32_t dx, std::int32_t dy) {
    for (CircuitElement* e = element; e; e = e->next) {
        e->x += dx, e->xExact += dx, e->y += dy, e->yExact += dy, e->rightX += dx, e->rightXExact += dx;
        e->hit.left += dx, e->hit.right += dx, e->hit.top += dy, e->hit.bottom += dy;
        circuit_translate(e->child, dx, dy);
    }
}

void circuit_save_positions(CircuitElement* element) {
    for (CircuitElement* e = element; e; e = e->next) {
        e->xExact = e->x;
        e->yExact = e->y;
        e->rightXExact = e->rightX;
        circuit_save_positions(e->child);
    }
}

std::string circuit_instance_suffix(const std::string& identifier) {
    std::string built;
    std::size_t start = 0;
    for (std::size_t end; (end = identifier.find('\x02', start)) != std::string::npos; start = end + 1) {
        const std::string segment = identifier.substr(start, end - start);
        const std::size_t mark = segment.find('\x01');
        // Each number is put in front, so the innermost ends up first: outer instance 0 and inner
        // instance 2 give "_2_0". Modules without the 0x01 mark add nothing.
        if (mark != std::string::npos) built = "_" + segment.substr(mark + 1) + built;
    }
    // "_0" alone gives an empty suffix, but "_10" is kept because it holds another digit.
    if (built.find_first_not_of("_0") == std::string::npos) return "";
    return built;
}

}  // namespace jov::ft
