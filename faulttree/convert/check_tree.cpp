// The checks made on a fault tree and every tree it embeds before it is written as program
// text: names, derived events, values and costs, gates, module intervals and the top node.
#include <cstdio>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "faulttree/convert/conversion.h"

namespace jov::ft {

namespace {

// A node without a display name gives an empty string, because building a std::string from a null
// pointer is undefined.
std::string quoted_name(const FaultTreeNode* n) {
    const char* name = n->DisplayName();
    return name ? name : "";
}

// Follows nextIn, so it counts the connections entering one interval; a null head gives 0.
int count_list(const FaultTreeConnection* c) {
    int n = 0;
    for (; c; c = c->nextIn) ++n;
    return n;
}

// Whether a module-input link of the node is fed, through its chain of nested links, by a
// value node or from a tree that a model document owns.
bool fed_by_value_or_model(const FaultTreeInputLink* link) {
    while (link && !link->ownerDoc) link = link->OwnerLink();
    // The walk stops at the first link that has an ownerDoc; running out of links means nothing
    // outside feeds this one.
    if (!link) return false;
    const FaultTreeConnection* conn = link->OwnerConnection();
    return (conn && conn->source->BaseNode()->kind == kValueNode) || (link->ownerDoc && link->ownerDoc->OwnedByModel());
}

// One instance checks one tree. Embedded trees get their own instance through CheckTree(), while
// out_ is shared, so an error found at any depth shows up in the same GeneratedProgram.
class TreeCheck {
public:
    TreeCheck(CFaultTreeDoc& doc, bool nested, bool check_data, bool convert_mode, GeneratedProgram& out)
        : doc_(doc), nested_(nested), check_data_(check_data), convert_(convert_mode), out_(out) {}

    // Returns 0 when the check stopped. In convert mode 1 does not mean that no problem was found,
    // since report() lets the walk go on; out_.errors holds that answer.
    int run();

private:
    // Reports a problem; false when the check must stop.
    bool report(FaultTreeNode* node, const std::string& message, int code) {
        // Convert mode logs the problem and returns true, so one pass can collect several problems
        // instead of ending at the first.
        if (convert_) {
            session_log_write("Error while converting: " + message + "\r\n");
            out_.errors = 1;
            return true;
        }
        // Without a view the comma expression shows a plain warning and yields false, so no
        // definition editor is opened for a node that is not on screen.
        const bool visible = doc_.m_pView ? doc_.m_pView->ShowNodeError(node, message) : (show_warning(message), false);
        // A code of -1 only shows the message; 0 and 2 are passed on to the editor request, from
        // the naming and the value checks respectively.
        if (visible && code >= 0 && doc_.m_pView) doc_.m_pView->PostEditDefinition(node, code);
        return false;
    }
    bool check_naming(FaultTreeNode* n);
    bool check_values(FaultTreeNode* n);

    CFaultTreeDoc& doc_;
    bool nested_, check_data_, convert_;
    GeneratedProgram& out_;
};

// Binary events that have inputs are judged on their probability data alone and return before the
// name test. Other nodes pass if named, or if they meet every condition for staying unnamed.
bool TreeCheck::check_naming(FaultTreeNode* n) {
    FaultTreeInterval* first = n->slotHead[0];
    const int input_count = first ? count_list(first->connHead) : 0;
    const bool series0 = (n->flags & kNodeSeriesProbability) != 0;
    if (n->kind == kBinaryEvent && n->HasSlotInputs(-1)) {
        if (!series0) {
            // An input count of 1 guarantees that connHead exists, so its source can be read here.
            // Text on an event whose single input is a value node passes.
            if (first && first->data && first->data[0] && input_count == 1) {
                const FaultTreeNode* source = first->connHead->source->BaseNode();
                if (source->IsGate() || source->kind == kModuleNode)
                    return report(n, "derived events may not have probability data.", 0);
            }
        } else {
            // A series must be uniform. With three entries of which two just name an event,
            // by_events is 2 and entries is 3, which is reported; 0 or 3 would pass.
            int entries = 0, by_events = 0;
            for (FaultTreeInterval* e = first; e; e = e->next) {
                ++entries;
                // An entry without data has already been counted, so it makes the series mixed as
                // soon as another entry names an event.
                if (!e->data) continue;
                ValueReferences refs;
                ScanValueReferences(n, e, value_part(e->data), 2, nullptr, nullptr, &refs);
                // The text must equal the predecessor's reference name exactly, so an expression
                // that merely contains the name does not count. The predecessor is read only once
                // a single reference is known to exist.
                if (refs.single == 1 && refs.predecessor->kind != kValueNode &&
                    value_part(e->data) == node_reference_name(refs.predecessor))
                    ++by_events;
            }
            if (by_events != 0 && by_events != entries)
                return report(n,
                              "probability data for multiple interval derived series events must all be initialized by other events (one per interval) or no events.",
                              0);
        }
        return true;
    }
    if (n->HasName()) return true;
    const bool has_successor = n->outHead != nullptr || doc_.m_refByHead != nullptr;
    // Head and tail are also equal when both are null, so this means at most one outgoing
    // connection; has_successor rules out none.
    const bool one_successor = n->outHead == n->outTail;
    const bool has_text = first && first->data && first->data[0];
    const bool module_inputs = n->inputLinkHead != nullptr;
    bool links_ok = true;
    for (const FaultTreeInputLink* l = n->inputLinkHead; l; l = l->nextAtTarget)
        if (fed_by_value_or_model(l)) links_ok = false;
    const bool single_ok = input_count != 1 || n->kind == kModuleNode ||
                           first->connHead->source->BaseNode()->kind != kValueNode;
    // A gate with two inputs, no series, no costs and one successor may stay unnamed. Give it a
    // second outgoing connection and one_successor turns false, so it needs a name.
    const bool unnamed_ok = !series0 && !n->slotHead[1] && !n->slotHead[2] && has_successor && one_successor &&
                            n->kind != kValueNode &&
                            (!has_text || input_count == 1 || (input_count == 0 && module_inputs)) && single_ok &&
                            (input_count > 0 || n->kind == kModuleNode || module_inputs) && links_ok;
    if (!unnamed_ok) return report(n, "node must be named.", 0);
    return true;
}

bool TreeCheck::check_values(FaultTreeNode* n) {
    const std::string name = quoted_name(n);
    const bool module_inputs = n->inputLinkHead != nullptr;
    FaultTreeInterval* first = n->slotHead[0];
    // A tree checked on its own has no enclosing module to supply the input, so the first
    // probability entry must hold text. In a nested tree the same node passes at the next test.
    if (!nested_ && module_inputs && !(first && first->data && first->data[0]))
        return report(n, "this module requires inputs from another module; node requiring input: \"" + name + "\".", -1);
    if (module_inputs) return true;
    const bool costs = n->HasCostData();
    static const char* const slot_names[] = {"probability", "true cost", "false cost"};
    for (int s = 0; s < kSlotCount; ++s) {
        // Slot 0, the probability, is tested for each event that gets this far; the two cost slots
        // only when the node has cost data.
        if (s > 0 && !costs) break;
        FaultTreeInterval* head = n->slotHead[s];
        if (!head) continue;
        // The shift relies on the three series flags being adjacent bits in the same order as the
        // slots.
        const bool series = (n->flags & (kNodeSeriesProbability << s)) != 0;
        if (series) {
            int index = 0;
            for (FaultTreeInterval* e = head; e; e = e->next, ++index) {
                const bool text = e->data && e->data[0];
                const int conns = count_list(e->connHead);
                // The last condition lets later intervals lean on the first: if interval 0 has
                // exactly one connection, an empty interval 3 passes.
                if (text || conns == 1 || (e->connHead && e->connHead->source->IsReference()) ||
                    (index > 0 && count_list(head->connHead) == 1))
                    continue;
                // snprintf cuts the message to fit, so a very long node name loses the end of the
                // text rather than overrunning the buffer.
                char buffer[512];
                if (s == 0 && conns > 1) {
                    std::snprintf(buffer, sizeof buffer,
                                  "node \"%s\" has multiple predecessors and unspecified node data for probability series interval %i.%s",
                                  name.c_str(), index, convert_ ? " First predecessor will be used." : "");
                } else {
                    std::snprintf(buffer, sizeof buffer, "node \"%s\" %s for %s series interval %i.", name.c_str(),
                                  nested_ ? "requires an input from another module" : "is undefined", slot_names[s],
                                  index);
                }
                if (!report(n, buffer, 2)) return false;
            }
        } else {
            const bool text = head->data && head->data[0];
            const int conns = count_list(head->connHead);
            // Several inputs without text are ambiguous in any slot. Having neither text nor
            // inputs is an error only for the probability; a cost may be left out.
            if ((!text && conns > 1) || (s == 0 && !text && conns == 0))
                if (!report(n, "Node must have a value: \"" + name + "\".", 2)) return false;
        }
    }
    // False costs need true costs, entry by entry.
    FaultTreeInterval* t = n->slotHead[1];
    int index = 0;
    const bool series = (n->flags & kNodeSeries) != 0;
    for (FaultTreeInterval* f = n->slotHead[2]; f; f = f->next, ++index) {
        const bool f_text = f->data && f->data[0];
        // Both lists advance together. With three false costs and two true costs, t is null at
        // index 2 and that entry is reported. A false entry without text needs only a matching
        // true entry, not text in it.
        const bool bad = !t || (f_text && !(t->data && t->data[0]));
        if (bad) {
            char buffer[512];
            if (series)
                std::snprintf(buffer, sizeof buffer,
                              "false costs may only be defined when true costs are also defined; interval: %d, node: \"%s\".",
                              index, name.c_str());
            else
                std::snprintf(buffer, sizeof buffer,
                              "false costs may only be defined when true costs are also defined; node: \"%s\".",
                              name.c_str());
            if (!report(n, buffer, 2)) return false;
        }
        if (t) t = t->next;
    }
    return true;
}

int TreeCheck::run() {
    // A top node already set marks the tree as visited, so a tree embedded by two modules is
    // walked once.
    if (doc_.m_pTopNode) return 1;
    FaultTreeNode* top = nullptr;
    for (FaultTreeNode* n = doc_.m_nodeHead; n; n = n->next) {
        CFaultTreeDoc::SyncProbabilityList(n, true);
        // References are left out of every test below, and can never become the top node.
        if (n->IsReference()) continue;
        if (!check_naming(n)) return 0;
        if (check_data_ && n->IsEvent() && !check_values(n)) return 0;
        // Inputs from another module are not in the connection list, so a gate with input links is
        // exempt from the count.
        if (n->IsGate() && count_list(n->slotHead[0] ? n->slotHead[0]->connHead : nullptr) <= 1 && !n->inputLinkHead)
            if (!report(n, "gate nodes must have at least two inputs.", -1)) return 0;
        if (n->kind == kModuleNode && n->moduleLink && n->moduleLink->target) {
            CFaultTreeDoc& inner = *n->moduleLink->target;
            // The embedded tree is checked first because this sets its m_pTopNode, which the
            // interval comparison below reads. In convert mode a failure inside does not end the
            // outer walk.
            if (!CheckTree(inner, true, check_data_, convert_, out_) && !convert_) return 0;
            // Intervals have to match only when the embedded tree's top node carries a series.
            if (inner.m_pTopNode && inner.HasSeries(inner.m_pTopNode, false) &&
                !doc_.SameIntervals(inner.m_intervalHead)) {
                const std::string message = "Embedded module: \"" + inner.title + "\" has different series intervals.";
                if (convert_) {
                    session_log_write("Error while converting: " + message + "\r\n");
                    out_.errors = 1;
                } else {
                    show_warning(message);
                    return 0;
                }
            }
        }
        // A node with no outgoing connection is a top candidate. The first in list order is kept,
        // even when convert mode reports later ones and continues.
        if (!n->outHead) {
            if (!top) {
                top = n;
                doc_.m_pTopNode = n;
            } else if (!report(n, "module has more than one top node.", -1)) {
                return 0;
            }
        }
    }
    // Reached by an empty tree, or when every node that is not a reference feeds another. There is
    // no node to attach the message to, so report() is bypassed and both modes stop.
    if (!top) {
        show_warning("Fault Tree: \"" + doc_.title + "\"; Error: Module does not have a top node.");
        return 0;
    }
    // The top of a tree that a module refers to may be unnamed.
    if (!top->HasName() && !doc_.m_refByHead) {
        if (!report(top, "the top node must be named.", -1)) return 0;
    } else if (top->kind == kValueNode) {
        if (!report(top, "the top node may not be a value.", -1)) return 0;
    }
    return 1;
}

}  // namespace

int CheckTree(CFaultTreeDoc& doc, bool nested, bool check_data, bool convert_mode, GeneratedProgram& out) {
    return TreeCheck(doc, nested, check_data, convert_mode, out).run();
}

}  // namespace jov::ft
