// The node and tree-node objects: one node of a model and one node of its decision tree.
#include "automation/object_support.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "automation/dispids.h"
#include "core/pool.h"
#include "model/draw_doc.h"
#include "model/records.h"
#include "model/string_table.h"
#include "runs/pool_strings.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace node_member = dispid::node;
namespace tree_member = dispid::tree_node;

namespace {

// Pairs a raw node pointer with the object id read at construction. Doc() must succeed before
// node_ is dereferenced, since the node may have been deleted between two calls.
class NodeObject : public AutoObject {
public:
    NodeObject(std::shared_ptr<ApplicationObject> app, CDrawDoc* doc, ModelNode* node)
        : AutoObject(kNode, std::move(app)), node_(node), object_id_(node->object_id) {
        ref_.Bind(doc);
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    CDrawDoc& Doc() const {
        auto& d = static_cast<CDrawDoc&>(ref_.Check(App().Workspace()));
        // The order matters: node_in_model only compares addresses, so node_ is not read until it
        // is known to be in the model. The id then tells apart a different node that has come to
        // occupy the same address.
        if (!node_in_model(d, node_) || node_->object_id != object_id_) fail(kNoDocument);
        return d;
    }
    DocumentRef ref_;
    ModelNode* node_;
    std::uint32_t object_id_;
};

class TreeNodeObject : public AutoObject {
public:
    TreeNodeObject(std::shared_ptr<ApplicationObject> app, CDrawDoc* doc, TreeNode* node)
        : AutoObject(kTreeNode, std::move(app)), node_(node) {
        ref_.Bind(doc);
    }
    Json Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) override;

private:
    CDrawDoc& Doc() const {
        auto& d = static_cast<CDrawDoc&>(ref_.Check(App().Workspace()));
        // The address is looked up in the document's tree list without being dereferenced, so a
        // tree that was rebuilt or removed ends in an error instead of a read through a stale
        // pointer.
        if (!tree_node_in_model(d, node_)) fail(kNoDocument);
        return d;
    }
    DocumentRef ref_;
    TreeNode* node_;
};
}  // namespace

std::shared_ptr<AutoObject> make_node_object(const std::shared_ptr<ApplicationObject>& app, CDrawDoc* doc,
                                             ModelNode* node) {
    return node ? std::make_shared<NodeObject>(app, doc, node) : nullptr;
}
std::shared_ptr<AutoObject> make_tree_node_object(const std::shared_ptr<ApplicationObject>& app, CDrawDoc* doc,
                                                  TreeNode* node) {
    return node ? std::make_shared<TreeNodeObject>(app, doc, node) : nullptr;
}

// ---- Node object ------------------------------------------------------------------------------
Json NodeObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) {
    const bool put = access == Access::kPut;
    const std::string name = log_name(m, access, false);
    Log(name, m.dispid == node_member::kName && put ? as_text(value) : std::string());
    CDrawDoc& doc = Doc();
    ModelNode& node = *node_;
    // Only chance nodes count as continuous; the flag is ignored on other kinds. The probability
    // and default state members rely on this.
    const bool continuous = node.kind == kChanceNode && (node.flags & kNodeContinuous) != 0;
    switch (m.dispid) {
        case node_member::kType: return node.kind;
        case node_member::kName: {
            if (!put) return node.name ? std::string(node.name) : std::string();
            const std::string text = as_text(value);
            if (text.empty()) fail("Nodes must have a non-empty name.");
            if (!assign_pool_string(&node.name, text, doc.pool)) fail("Insufficient memory.");
            // The length field has 16 bits, so it is capped: a name of 40000 bytes is stored whole
            // but records 32767.
            node.name_length = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), INT16_MAX));
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case node_member::kTreeNodes: {
            if (App().Workspace()->GetSubDocKind(&doc) != kKindModel) fail(kOnlyModels);
            const int k = as_long(args.at(0));
            // The index starts at 1 and counts from the tail of the list, so the list has to be
            // measured first. With three tree nodes, k = 3 gives the head, and k = 1 steps twice
            // and gives the last. An index out of range returns null and is not an error.
            int count = 0;
            for (TreeNode* t = node.first_tree_node; t != nullptr; t = t->model_next) ++count;
            if (k < 1 || k > count) return nullptr;
            TreeNode* t = node.first_tree_node;
            for (int number = count; number > k; --number) t = t->model_next;
            return c.Hand(make_tree_node_object(c.Application(), &doc, t));
        }
        case node_member::kProbabilities: case node_member::kValues: {
            // Selects the slot in tables, table_entries and table_bytes alike: 0 for
            // probabilities, 1 for values.
            const int which = m.dispid == node_member::kProbabilities ? 0 : 1;
            // Tested before the kind, because a continuous node is a chance node and would pass
            // the next check.
            if (which == 0 && continuous) fail("Continuous Chances nodes do not have set probabilities.");
            if (which == 0 && node.kind != kChanceNode) fail("Property or method only valid for chance nodes");
            const int index = as_long(args.at(0));
            // Unlike the tree node index, this one starts at 0: a table of 4 entries takes 0 to 3.
            if (index < 0 || index >= node.table_entries[which]) fail("Invalid index for Probabilities/Values");
            if (!put) return table_entry(node, which, index);
            const std::string text = as_text(value);
            if (node.tables[which] == nullptr || node.table_bytes[which] == 0 || node.table_entries[which] == 0)
                fail("Can't set Probabilities/Values for node without data");
            // The entries share one block and may change length, so a single text is not
            // overwritten in place: the whole table is decoded, one entry replaced and everything
            // stored again.
            auto texts = decode_string_table(node.tables[which], node.table_entries[which], node.table_bytes[which]);
            if (!texts) fail("Can't set Probabilities/Values for node without data");
            (*texts)[static_cast<std::size_t>(index)] = text;
            if (!store_string_table(doc.pool, node, which, *texts, node.table_entries[which]))
                fail("Insufficient memory.");
            // The model changed: it is saved with the workspace and compiled again at the next run.
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case node_member::kDefaultState: {
            if (node.kind == kValueNode || continuous)
                fail("Property or method only valid for event nodes (decision, discrete chance, controlled)");
            if (!put) return node.default_state;
            const int v = as_long(value);
            // -1 is accepted as well as the state indexes: with three states the valid values are
            // -1 to 2.
            if (v < -1 || v >= node.state_count) fail("Invalid state index");
            node.default_state = v;
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case node_member::kSensLow: case node_member::kSensHigh: {
            const int slot = m.dispid == node_member::kSensLow ? 0 : 1;
            if (!put) {
                double v = 0.0;
                // An unset double, or a node without the per-state table, reads as 0.0, so a
                // client cannot tell it from a stored zero.
                return state_double(node, slot, v) ? v : 0.0;
            }
            // With exactly one value entry the per-state table needs just one item, which is why
            // the block below has the size of one item and the write goes to item 0.
            if (node.table_entries[1] != 1)
                fail("SensLow/SensHigh only valid for unconditioned value nodes with a single value");
            if (node.tables[2] == nullptr) {
                // The per-state table is made with every double unset.
                void* block = pool_alloc(doc.pool, static_cast<std::uint32_t>(kStateItemBytes));
                if (block == nullptr) fail("Insufficient memory.");
                node.tables[2] = static_cast<char*>(block);
                // Both sensitivity values share this item. Marking it unset first means that after
                // SensLow alone is put, SensHigh still takes the unset path and reads 0.0.
                clear_state_item(node.tables[2]);
            }
            write_state_double(node.tables[2], 0, slot, as_double(value));
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case node_member::kVariableName: return node.GetName(false);
        default: break;
    }
    fail("Not implemented.");
}

namespace {

constexpr char kInvalidBranchStates[] = "Invalid state(s) for branch control/block";
// These two marks are set on the child that holds the branch, not on the node whose member was
// called.
constexpr std::uint32_t kTreeControlledChild = 0x8000;
constexpr std::uint32_t kTreeBlockedChild = 0x10000;

// The branch entries of a tree node: its children's branch arrays, child by child.
template <typename Visit>
void for_each_branch(TreeNode& node, Visit&& visit) {
    // Entries are passed by reference so that a visitor can change them. The visiting order also
    // fixes which item of a BranchBlock text belongs to which branch: a first child with two
    // branches takes items one and two. There is no early exit, so a visitor that is done has to
    // ignore the remaining calls.
    for (TreeNode* child = node.first_child; child != nullptr; child = child->next_sibling)
        for (int i = 0; i < child->branch_count && child->branches != nullptr; ++i) visit(*child, child->branches[i]);
}

// A decimal integer as the branch texts are read: leading blanks skipped, digits up to the
// first other character, none reading as 0.
long read_item(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    // The bound keeps the result within a 32-bit long: the largest value that still takes a digit
    // is 99999999, giving at most 999999999. "1234567890" therefore stops after nine digits and
    // reads as 123456789.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000; ++i) value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

}  // namespace

Json TreeNodeObject::Invoke(Connection& c, const MemberInfo& m, Access access, const Json& args, const Json& value) {
    (void)c;
    (void)args;
    const bool put = access == Access::kPut;
    Log(log_name(m, access, false));
    CDrawDoc& doc = Doc();
    TreeNode& node = *node_;
    // A tree node without a model node counts as having no states, so BranchControl then accepts
    // nothing but -1.
    const int state_count = node.model_node != nullptr ? node.model_node->state_count : 0;
    switch (m.dispid) {
        case tree_member::kType: return node.tree_kind;
        case tree_member::kName: {
            if (!put) return node.text_block && node.text_block->text ? std::string(node.text_block->text) : std::string();
            const std::string text = as_text(value);
            if (text.empty()) fail("Tree Nodes must have a non-empty name.");
            const std::string old = node.text_block && node.text_block->text ? node.text_block->text : "";
            if (node.text_block && !assign_pool_string(&node.text_block->text, text, doc.pool)) fail("Insufficient memory.");
            // The name belongs to the model node, and its tree nodes carry copies of it. Renaming
            // one of them therefore renames the model node and then its other tree nodes, so that
            // they keep agreeing.
            if (ModelNode* model = node.model_node) {
                if (!assign_pool_string(&model->name, text, doc.pool)) fail("Insufficient memory.");
                model->name_length = static_cast<std::int16_t>(std::min<std::size_t>(text.size(), INT16_MAX));
                for (TreeNode* t = model->first_tree_node; t != nullptr; t = t->model_next) {
                    if (t == &node || t->text_block == nullptr) continue;
                    // Tree nodes that already hold the text are skipped, which saves needless pool
                    // assignments.
                    if (t->text_block->text == nullptr || text != t->text_block->text)
                        if (!assign_pool_string(&t->text_block->text, text, doc.pool)) fail("Insufficient memory.");
                }
            }
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case tree_member::kBranchControl: {
            if (!put) {
                for (TreeNode* child = node.first_child; child != nullptr; child = child->next_sibling) {
                    if ((child->flags & kTreeControlledChild) == 0) continue;
                    // In a controlled child the chosen entry is the one left non-negative; the put
                    // below has complemented the others. That entry is the state index to return,
                    // and -1 means no branch is controlled.
                    for (int i = 0; i < child->branch_count && child->branches != nullptr; ++i)
                        if (child->branches[i] >= 0) return child->branches[i];
                }
                return -1;
            }
            const int chosen = as_long(value);
            if (chosen < -1 || chosen > state_count - 1) fail(kInvalidBranchStates);
            // The value was checked before this point, so an invalid one leaves existing marks
            // alone. Clearing must come before marking because ~ undoes itself: applied to an
            // entry still at -3 it would give 2 and lift the mark. Putting -1 ends here, with the
            // marks cleared.
            node.ClearChildMarks();
            if (chosen != -1) {
                for_each_branch(node, [&](TreeNode& child, std::int16_t& entry) {
                    // The entries not chosen are complemented, which makes even state 0 negative
                    // and can be reversed. With entries 0, 1, 2 and chosen 1 they become -1, 1,
                    // -3, and the child holding 1 gets the flag.
                    if (entry == chosen) child.flags |= kTreeControlledChild;
                    else entry = static_cast<std::int16_t>(~entry);
                });
            }
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        case tree_member::kBranchBlock: {
            if (node.tree_kind != 0) fail("Property or method only valid for decision nodes");
            if (!put) {
                std::string text;
                bool any = false;
                for_each_branch(node, [&](TreeNode&, std::int16_t& entry) {
                    // The sign alone decides, so entries that BranchControl made negative show as
                    // 1 too: after control of state 1 among three, the text is "1,0,1".
                    text += entry < 0 ? "1," : "0,";
                    any = any || entry < 0;
                });
                // With nothing blocked the result is "" and not "0,0,0", matching the put, where
                // "" removes the blocks. Past this test the text has at least one item, so
                // dropping the last comma is valid.
                if (!any) return std::string();
                text.pop_back();
                return text;
            }
            std::string rest = as_text(value);
            node.ClearChildMarks();
            if (rest.empty()) {
                doc.UpdateStatusFlags(0, 0, 1, 1);
                return nullptr;
            }
            int k = 0, blocked = 0;
            bool short_text = false;
            // Each visit takes the next item off the front of rest. For three states, "0,1,0"
            // blocks the second branch: the last item needs no comma because k has reached 2.
            // "0,1" runs out of commas at k = 1 and is refused as too short. Items beyond the last
            // branch are not read.
            for_each_branch(node, [&](TreeNode& child, std::int16_t& entry) {
                if (short_text) return;
                std::string item;
                const std::size_t comma = rest.find(',');
                if (comma != std::string::npos) {
                    item = rest.substr(0, comma);
                    rest.erase(0, comma + 1);
                } else if (k < state_count - 1) {
                    short_text = true;
                    return;
                } else {
                    item = rest;
                    rest.clear();
                }
                // Any non-zero number blocks the branch; an empty or non-numeric item reads as 0
                // and leaves it open. The complemented entry keeps the state recoverable while its
                // sign marks the block.
                if (read_item(item) != 0) {
                    entry = static_cast<std::int16_t>(~entry);
                    child.flags |= kTreeBlockedChild;
                    ++blocked;
                }
                ++k;
            });
            // At least one state must be blocked and at least two must stay open: with three
            // states one block passes (3 - 1 = 2) and two fail. Marks were already set while
            // reading, so they are cleared before failing; those from before the call are not put
            // back.
            if (short_text || blocked == 0 || state_count - blocked < 2) {
                node.ClearChildMarks();
                fail(kInvalidBranchStates);
            }
            doc.UpdateStatusFlags(0, 0, 1, 1);
            return nullptr;
        }
        default: break;
    }
    fail("Not implemented.");
}

}  // namespace jov::automation
