// Small queries and marks on decision-tree nodes: information texts, the label in program
// text, branch control and branch blocks, and the subtree test.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/draw_doc.h"

namespace jov {

namespace {

// A blocked branch is stored as the bitwise complement of its state, so the sign alone is the
// mark: state 0 becomes -1 and state 3 becomes -4. Plain negation would not do, because state 0
// could not be marked.
bool is_blocked(std::int16_t entry) { return entry < 0; }
// Gives the state whether or not the entry is blocked; 3 and -4 both yield 3.
int state_of(std::int16_t entry) { return entry < 0 ? ~entry : entry; }

}  // namespace

// Searches downwards from head, which must not be null, and counts head as part of its own
// subtree. With direct_only the search stops at head's children. Only child links are followed, so
// a subtree reached through a perform link is not found.
bool TreeNode::IsInSubtree(const TreeNode* head, bool direct_only) const {
    if (this == head) return true;
    for (const TreeNode* c = head->first_child; c; c = c->next_sibling) {
        if (c == this) return true;
        if (!direct_only && c->first_child && IsInSubtree(c, false)) return true;
    }
    return false;
}

bool TreeNode::HasBranchTexts() const { return get_pay || risk_tolerance || utility; }

// Takes the node out of its sibling list but leaves its parent pointer and its own children as
// they are, so a caller that moves the node still has to set the parent.
void TreeNode::CutFromSiblings() {
    // The parent's first_child needs changing only when no sibling precedes this node. The test
    // that it really points here keeps a node that merely names a parent, without being linked
    // into its list, from overwriting that list.
    if (prev_sibling)
        prev_sibling->next_sibling = next_sibling;
    else if (parent && parent->first_child == this)
        parent->first_child = next_sibling;
    if (next_sibling) next_sibling->prev_sibling = prev_sibling;
    // Cleared last, since the relinking above still reads both pointers.
    next_sibling = prev_sibling = nullptr;
}

bool TreeNode::HasGrandchildren() const {
    for (const TreeNode* c = first_child; c; c = c->next_sibling)
        if (c->first_child) return true;
    return false;
}

// A node without a parent counts as its own first sibling, so sibling loops that start here also
// work on a head.
TreeNode* TreeNode::FirstSibling() const {
    return parent ? parent->first_child : const_cast<TreeNode*>(this);
}

// Sums branches, not nodes: two siblings that carry 1 and 3 branches give 4.
int TreeNode::CountSiblingBranches() const {
    int n = 0;
    for (const TreeNode* s = FirstSibling(); s; s = s->next_sibling) n += s->branch_count;
    return n;
}

// Returns 1 when there is one child per state, 0 for a single child or a node without a model
// node, and 2 otherwise, which includes having no children. child_count is -1 only when the model
// node is absent.
int TreeNode::CompareBranches(int& child_count) const {
    if (!model_node) {
        child_count = -1;
        return 0;
    }
    child_count = 0;
    for (const TreeNode* c = first_child; c; c = c->next_sibling) ++child_count;
    // Tested before the single-child case, so a one-state node with one child gives 1 and not 0.
    if (child_count == model_node->state_count) return 1;
    return child_count == 1 ? 0 : 2;
}

// Looks through this node and all its siblings and matches blocked entries too, so a state can be
// found again after MarkBranch has blocked it. index receives the position within the found node's
// branches, not the state, and is left untouched when the result is null.
TreeNode* TreeNode::FindBranchOfState(int state, int& index) const {
    if (state < 0) return nullptr;
    for (TreeNode* s = FirstSibling(); s; s = s->next_sibling) {
        if (s->flags & kTreeTextBranches) continue;
        for (int i = 0; i < s->branch_count; ++i)
            if (state_of(s->branches[i]) == state) {
                index = i;
                return s;
            }
    }
    return nullptr;
}

// Leaves the given state as the only unblocked entry among all siblings. With branches {0, 1} and
// {2}, marking state 1 gives {-1, 1} and {-3}. If the state is not found, nothing changes and the
// result is null.
TreeNode* TreeNode::MarkBranch(int state, bool automatic) {
    int b = 0;
    TreeNode* r = FindBranchOfState(state, b);
    if (!r) return nullptr;
    for (TreeNode* s = FirstSibling(); s; s = s->next_sibling) {
        if (s->flags & kTreeTextBranches) continue;
        for (int i = 0; i < s->branch_count; ++i) {
            std::int16_t& e = s->branches[i];
            if (s == r && i == b) {
                // Complementing twice restores the entry, so the sign has to be tested first; an
                // unconditional flip would block a branch that was already open.
                if (is_blocked(e)) e = static_cast<std::int16_t>(~e);
            } else if (!is_blocked(e)) {
                e = static_cast<std::int16_t>(~e);
            }
        }
    }
    // The flag goes to the node that holds the branch, which may be a sibling of the one the
    // method was called on.
    r->flags |= kTreeBranchControl;
    if (automatic) r->flags |= kTreeAutoMark;
    return r;
}

// Undoes MarkBranch, but is called on the parent, whereas MarkBranch is called on one of the
// children. The result tells whether any flag or entry was really altered.
bool TreeNode::ClearChildMarks() {
    bool changed = false;
    for (TreeNode* c = first_child; c; c = c->next_sibling) {
        if (c->flags & (kTreeBranchControl | kTreeBranchBlock | kTreeAutoMark)) changed = true;
        c->flags &= ~(kTreeBranchControl | kTreeBranchBlock | kTreeAutoMark);
        // Nodes with text branches lose their flags like the others, but their entries are not
        // states and stay untouched.
        if (c->flags & kTreeTextBranches) continue;
        for (int i = 0; i < c->branch_count; ++i)
            if (is_blocked(c->branches[i])) {
                c->branches[i] = static_cast<std::int16_t>(~c->branches[i]);
                changed = true;
            }
    }
    return changed;
}

// Returns a state, not a position in branches. Under branch control it is the first unblocked
// entry, or -1 if all are blocked. Otherwise it is the parent's default state; a default of 5 on a
// node with 3 states falls back to 0.
int TreeNode::GetChosenBranch() const {
    if (flags & kTreeBranchControl) {
        for (int i = 0; i < branch_count; ++i)
            if (!is_blocked(branches[i])) return branches[i];
        return -1;
    }
    if (!parent || !parent->model_node) return 0;
    const ModelNode* m = parent->model_node;
    if (m->default_state != 0 && m->default_state < m->state_count) return m->default_state;
    return 0;
}

// Tries this node, then the later siblings, then the earlier ones from the nearest outwards. Only
// when none is marked does the default state of a controlled parent decide, in the same order.
TreeNode* TreeNode::FindMarkedBranchNode(bool use_default, bool user_only) const {
    auto marked = [user_only](const TreeNode* t) {
        return (t->flags & kTreeBranchControl) && (!user_only || !(t->flags & kTreeAutoMark));
    };
    if (marked(this)) return const_cast<TreeNode*>(this);
    for (const TreeNode* s = next_sibling; s; s = s->next_sibling)
        if (marked(s)) return const_cast<TreeNode*>(s);
    for (const TreeNode* s = prev_sibling; s; s = s->prev_sibling)
        if (s->flags & kTreeBranchControl) return const_cast<TreeNode*>(s);
    if (use_default && parent && parent->model_node && parent->tree_kind == kControlledNode) {
        const int def = parent->model_node->default_state;
        auto holds = [def](const TreeNode* t) {
            if (t->flags & kTreeTextBranches) return false;
            // Compares the raw entry, so a blocked default does not match: state 2 is then stored
            // as -3.
            for (int i = 0; i < t->branch_count; ++i)
                if (t->branches[i] == def) return true;
            return false;
        };
        if (holds(this)) return const_cast<TreeNode*>(this);
        for (const TreeNode* s = next_sibling; s; s = s->next_sibling)
            if (holds(s)) return const_cast<TreeNode*>(s);
        for (const TreeNode* s = prev_sibling; s; s = s->prev_sibling)
            if (holds(s)) return const_cast<TreeNode*>(s);
    }
    return nullptr;
}

// Unless from_first is set, the search begins at this node and earlier siblings are not seen.
TreeNode* TreeNode::FindBlockedSibling(bool from_first) const {
    for (const TreeNode* s = from_first ? FirstSibling() : this; s; s = s->next_sibling)
        if (s->flags & kTreeBranchBlock) return const_cast<TreeNode*>(s);
    return nullptr;
}

// Hands index back if that branch is blocked, else -1. The range is checked before the entry is
// read, so any index may be passed.
int TreeNode::GetBlockedBranch(int index) const {
    if (index >= 0 && index < branch_count && !(flags & kTreeTextBranches) && is_blocked(branches[index]))
        return index;
    return -1;
}

std::string TreeNode::GetNodeInfoText(unsigned tip_options, int objectives) const {
    // The model node and extra_text come from the end of the perform chain, while the objective
    // and gamble flags below are read from this node. The chain must not form a loop.
    const TreeNode* t = this;
    while (t->perform) t = t->perform;
    const ModelNode* m = t->model_node;
    if (!m) return {};
    std::string text = m->GetTooltipText(tip_options, "", nullptr);
    std::string line;
    if (m->kind == kDecisionNode) {
        if ((flags & kTreeObjective) && (flags & kTreeMinimize))
            line = "Minimize";
        else if (flags & kTreeObjective)
            line = "Maximize";
        else
            line = "Use Objective";
        if (objectives > 1) {
            // extra_text holds a zero-based number, shown counting from one: "1" gives ": 2", and
            // a null or non-numeric text gives ": 1".
            const int k = t->extra_text ? std::atoi(t->extra_text) : 0;
            line += ": " + std::to_string(k + 1);
        }
    } else if (m->kind == kChanceNode) {
        if (flags & kTreeDont) line = "Don't Gamble";
        if (flags & kTreeAlways) {
            if (!line.empty()) line += "/";
            line += "Always Gamble";
        }
    }
    if (!line.empty()) {
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

// The option bit governs only the second line; "Pay" or "Get" appears regardless of it. A risk
// tolerance takes precedence over a utility function.
std::string TreeNode::GetBranchInfoText(unsigned tip_options) const {
    std::string text;
    if (get_pay) text = (flags & kTreePay) ? "Pay" : "Get";
    std::string line;
    if (tip_options & 0x4) {
        if (risk_tolerance)
            line = std::string("tol=") + risk_tolerance;
        else if (utility)
            line = "Utility function";
    }
    if (!line.empty()) {
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

// A node with neither a text block nor a model node borrows its parent's label, going up one step
// only. "Head of tree" is returned as it stands, without the name conversion applied to the other
// labels.
std::string tree_node_label_text(const TreeNode* p, bool of_parent, bool blanks) {
    if (of_parent) {
        if (!p->parent) return "Head of tree";
        p = p->parent;
    } else if (p->parent && !p->text_block && !p->model_node) {
        p = p->parent;
    }
    std::string label;
    if (p->text_block && p->text_block->text && p->text_block->text[0])
        label = p->text_block->text;
    else if (p->model_node && p->model_node->name_length > 0)
        label = std::string(p->model_node->name, static_cast<std::size_t>(p->model_node->name_length));
    else
        label = "Unnamed";
    std::string id = model_name_form(label.data(), label.size(), false);
    if (blanks) std::replace(id.begin(), id.end(), '_', ' ');
    return id;
}

// Each segment is four numbers, x and y of its start and then of its end. The box is built from
// the start of the first segment and the end of the last.
Rect arc_bounds(const ModelArc* arc) {
    Rect r{0, 0, 0, 0};
    if (arc->segment_count > 0 && arc->segments) {
        const std::int32_t* first = arc->segments;
        const std::int32_t* last = arc->segments + 4 * (arc->segment_count - 1);
        r.left = std::min(first[0], last[2]);
        r.right = std::max(first[0], last[2]);
        r.top = std::min(first[1], last[3]);
        r.bottom = std::max(first[1], last[3]);
    }
    const auto lx = static_cast<std::int32_t>(std::lround(arc->label_x));
    const auto ly = static_cast<std::int32_t>(std::lround(arc->label_y));
    // A label position that rounds to (0, 0) counts as no label and does not stretch the box.
    if (lx != 0 || ly != 0) {
        r.left = std::min(r.left, lx);
        r.right = std::max(r.right, lx);
        r.top = std::min(r.top, ly);
        r.bottom = std::max(r.bottom, ly);
    }
    return r;
}

// Splits at commas outside quotes and parentheses, so the text f(a,b), "x,y" gives two parts.
// Quotes and parentheses stay in the parts.
std::vector<std::string> split_get_pay_text(const char* text) {
    std::vector<std::string> parts;
    if (!text) return parts;
    std::string part;
    int level = 0;
    char quote = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (quote) {
            // Only the same kind of quote closes a quoted piece, and parentheses inside it do not
            // change the level.
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++level;
        } else if (c == ')') {
            --level;
        } else if (c == ',' && level == 0) {
            parts.push_back(part);
            part.clear();
            continue;
        }
        part += c;
    }
    // A trailing comma yields an empty last part, so "a," gives two parts, while an empty text
    // gives none.
    if (!part.empty() || (!parts.empty() && text[0] != '\0' && text[std::char_traits<char>::length(text) - 1] == ','))
        parts.push_back(part);
    for (std::string& s : parts) {
        const auto b = s.find_first_not_of(" \t");
        const auto e = s.find_last_not_of(" \t");
        // A part made only of blanks has no first character to cut from and becomes empty.
        s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    }
    return parts;
}

}  // namespace jov
