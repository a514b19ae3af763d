// Arcs and the reshaping of node data: random edit sequences on small models, checked after
// every step against a model of the tables kept by state names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <random>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "tests/model/model_fixture.h"
#include "tests/support/raised_error.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::entries;

// A cell named by (node name, state name) for each of its dimensions, sorted by node name.
using Key = std::vector<std::pair<std::string, std::string>>;
using Cells = std::map<Key, std::string>;

// The table's cells by name: conditioning nodes of the table's arc bit, then the node's own
// states (unless a value node); the grid's last dimension varies fastest.
Cells cells_of(const ModelNode* node, int table) {
    std::vector<const ModelNode*> dims;
    for (ModelArc* a = node->first_in_arc; a; a = a->in_next)
        if (a->flags & (table == 0 ? kArcProbabilities : kArcValues)) dims.push_back(a->from);
    if (node->kind != kValueNode) dims.push_back(node);
    const std::vector<std::string> texts = entries(node, table);
    std::vector<std::vector<std::string>> names;
    // Starts at 1 so that a table without dimensions, such as that of a value node with no arcs,
    // counts one cell.
    std::size_t cells = 1;
    for (const ModelNode* d : dims) {
        names.emplace_back();
        d->GetStateNames(names.back(), true);
        cells *= names.back().size();
    }
    // A size mismatch is reported without stopping, because gtest's ASSERT macros need a void
    // function; the loop below is therefore bounded by both counts.
    EXPECT_EQ(texts.size(), cells) << "table " << table << " of " << node->name;
    Cells map;
    for (std::size_t i = 0; i < texts.size() && i < cells; ++i) {
        Key key;
        // Peels the cell index apart from the last dimension back. With sizes 2 and 3, cell 4
        // gives 4 % 3 = 1, then 4 / 3 = 1 and 1 % 2 = 1: the second state of both.
        std::size_t rest = i;
        for (std::size_t k = dims.size(); k-- > 0;) {
            key.emplace_back(dims[k]->name, names[k][rest % names[k].size()]);
            rest /= names[k].size();
        }
        // Arcs can be removed and added again in another order, which moves the dimensions;
        // sorting by node name makes the keys of both layouts equal.
        std::sort(key.begin(), key.end());
        map[key] = texts[i];
    }
    return map;
}

struct Tables {
    std::map<std::pair<std::string, int>, Cells> cells;
};

Tables snapshot(CDrawDoc& doc) {
    // Texts and names are copied out as strings, so a snapshot stays valid after an edit replaces
    // the tables. A slot without a table gets no entry.
    Tables t;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (ModelNode* n = doc.node_first[k]; n; n = n->next)
            for (int table : {0, 1})
                if (n->tables[table]) t.cells[{n->name, table}] = cells_of(n, table);
    return t;
}

// What survives: a cell keeps the text of the old cell with the same states; a dimension that
// is new is dropped from the key; a dimension that went away (an arc removed) takes the removed
// node's middle state. Cells of new states are empty.
void expect_survivors(const Tables& before, const Tables& after, const std::string& removed_from,
                      const std::string& removed_to, std::uint32_t removed_bits, const std::string& middle,
                      const std::string& step) {
    for (const auto& [id, cells] : after.cells) {
        auto old = before.cells.find(id);
        ASSERT_NE(old, before.cells.end()) << step << ": table appeared on " << id.first;
        // The nodes of the first key stand for the whole table, since cells_of builds its keys
        // from the same dimensions.
        std::set<std::string> old_dims;
        if (!old->second.empty())
            for (const auto& [node, state] : old->second.begin()->first) old_dims.insert(node);
        const std::uint32_t bit = id.second == 0 ? kArcProbabilities : kArcValues;
        for (const auto& [key, text] : cells) {
            // Takes the new cell back to its old key. When D1 is first connected to V, the cell
            // {D1:a} loses D1, the key becomes empty, and both new cells must hold V's former
            // single text.
            Key k;
            for (const auto& p : key)
                if (old_dims.count(p.first)) k.push_back(p);
            // Removing an arc works the other way: the new key lacks that node, so its middle
            // state is put in. If D2 with c, d, e goes, each cell must equal the old one at d. The
            // pair is appended at the end, hence the sort after it.
            if (id.first == removed_to && (removed_bits & bit)) k.emplace_back(removed_from, middle);
            std::sort(k.begin(), k.end());
            auto was = old->second.find(k);
            const std::string expected = was == old->second.end() ? std::string() : was->second;
            EXPECT_EQ(text, expected) << step << ": " << id.first << " table " << id.second;
        }
    }
}

TEST(Reshaping, RandomEditSequencesKeepEveryTableConsistent) {
    // How often each edit ran, so the sequences are known to cover every kind.
    int added = 0, refused = 0, removed = 0, inserted = 0, deleted = 0;
    // The standard defines the output of mt19937, and pick reduces it by a plain modulo, so a
    // reported seed and step lead to the same edits on each run.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        CDrawDoc doc;
        // V must stay last: pick(4) draws from the first four only, which keeps the value node
        // from being a source or having its states edited.
        std::vector<ModelNode*> nodes = {
            add_node(doc, kDecisionNode, "D1", {"a", "b"}), add_node(doc, kDecisionNode, "D2", {"c", "d", "e"}),
            add_node(doc, kChanceNode, "C1", {"f", "g"}),   add_node(doc, kChanceNode, "C2", {"h", "i", "j"}),
            add_node(doc, kValueNode, "V", {}),
        };
        // Counts on through all steps of a seed, so an inserted state cannot share a name with an
        // earlier one. Cells are matched by name, and a reused name would make a new state look
        // like an old one.
        int fresh = 0;
        for (ModelNode* n : nodes) {
            // Each cell gets a text of its own, such as C1p0 or C2v1, so a cell that lands in the
            // wrong place shows up as a mismatch. Decision nodes get no table.
            if (n->kind == kChanceNode) {
                std::vector<std::string> texts;
                for (int s = 0; s < n->state_count; ++s) texts.push_back(std::string(n->name) + "p" + std::to_string(s));
                fixture::set_table(doc, n, 0, texts, n->state_count);
            }
            if (n->kind == kValueNode) fixture::set_table(doc, n, 1, {std::string(n->name) + "v"}, 1);
            if (n->kind == kChanceNode) {  // values: one per own state
                std::vector<std::string> texts;
                for (int s = 0; s < n->state_count; ++s) texts.push_back(std::string(n->name) + "v" + std::to_string(s));
                fixture::set_table(doc, n, 1, texts, n->state_count);
            }
        }
        for (int step = 0; step < 30; ++step) {
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            const Tables before = snapshot(doc);
            std::string removed_from, removed_to, middle;
            std::uint32_t removed_bits = 0;
            switch (pick(4)) {
            case 0: {  // add or widen an arc
                ModelNode* f = nodes[static_cast<std::size_t>(pick(4))];  // the value node influences none
                ModelNode* t = nodes[static_cast<std::size_t>(pick(5))];
                if (f == t) break;
                const std::uint32_t bits = static_cast<std::uint32_t>(1 + pick(3));
                // A path from t back to f is what the new arc would close into a loop. Asking
                // beforehand lets the test predict whether ConnectNodes must raise or go through.
                const bool cycle = doc.HasPath(t, f, kArcKindBits | kArcInformation);
                if (cycle) {
                    EXPECT_EQ(raised_text([&] { doc.ConnectNodes(f, t, bits); }), "Influence would cause a cycle.")
                        << where;
                    ++refused;
                } else {
                    doc.ConnectNodes(f, t, bits);
                    ++added;
                }
                break;
            }
            case 1: {  // remove an arc, its data reshaped first
                std::vector<ModelArc*> arcs;
                for (ModelArc* a = doc.arc_first; a; a = a->next) arcs.push_back(a);
                if (arcs.empty()) break;
                ModelArc* a = arcs[static_cast<std::size_t>(pick(static_cast<int>(arcs.size())))];
                // Names, bits and the middle state are copied while the arc is still linked; a
                // must not be read after RemoveArc.
                removed_from = a->from->name;
                removed_to = a->to->name;
                removed_bits = a->flags;
                std::vector<std::string> names;
                a->from->GetStateNames(names, true);
                // Rounds down for even counts: 3 states give index 1, 2 give 0, 4 give 1.
                middle = names[static_cast<std::size_t>((a->from->state_count - 1) / 2)];
                doc.RemoveArc(a, 2);
                ++removed;
                break;
            }
            case 2: {  // insert a state
                ModelNode* n = nodes[static_cast<std::size_t>(pick(4))];
                std::vector<std::string> names;
                n->GetStateNames(names, true);
                if (names.size() >= 5) break;
                // The range is one more than the size, so a new state may also go after the last
                // one.
                names.insert(names.begin() + pick(static_cast<int>(names.size()) + 1), "s" + std::to_string(++fresh));
                doc.SetNodeStates(n, names, 0);
                ++inserted;
                break;
            }
            default: {  // delete a state
                ModelNode* n = nodes[static_cast<std::size_t>(pick(4))];
                std::vector<std::string> names;
                n->GetStateNames(names, true);
                // At least two states are left on each node, as the deletion needs three to start
                // from.
                if (names.size() <= 2) break;
                names.erase(names.begin() + pick(static_cast<int>(names.size())));
                doc.SetNodeStates(n, names, 0);
                ++deleted;
                break;
            }
            }
            // Runs after skipped and refused edits too, where the cells must then be unchanged.
            expect_survivors(before, snapshot(doc), removed_from, removed_to, removed_bits, middle, where);
            if (HasFailure()) return;
        }
    }
    EXPECT_GT(added, 0);
    EXPECT_GT(refused, 0);
    EXPECT_GT(removed, 0);
    EXPECT_GT(inserted, 0);
    EXPECT_GT(deleted, 0);
}

TEST(Reshaping, RemovingTheOnlyArcKeepsTheMiddleSlice) {
    for (const auto& [states, kept] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"a", "b", "c"}, "b"}, {{"a", "b"}, "a"}, {{"a", "b", "c", "d"}, "b"}}) {
        CDrawDoc doc;
        ModelNode* p = add_node(doc, kDecisionNode, "P", states);
        ModelNode* v = add_node(doc, kValueNode, "V", {});
        fixture::set_table(doc, v, 1, {"x"}, 1);
        doc.ConnectNodes(p, v, kArcValues);
        // Each cell is given its state's own name, so the text left after the removal tells
        // directly which slice was kept.
        std::vector<std::string> texts(states.begin(), states.end());
        fixture::set_table(doc, v, 1, texts, static_cast<int>(texts.size()));
        doc.RemoveArc(doc.arc_first, 2);
        EXPECT_EQ(entries(v, 1), (std::vector<std::string>{kept}));
    }
}

TEST(Reshaping, LinkedTableKeepsOneLinkWhenItGrows) {
    CDrawDoc doc;
    ModelNode* p = add_node(doc, kDecisionNode, "P", {"a", "b", "c"});
    ModelNode* v = add_node(doc, kValueNode, "V", {});
    // Plain text is repeated into the new cells when a table grows, but this link must stay in the
    // first cell alone, with the others empty.
    fixture::set_table(doc, v, 1, {"=[book]Sheet1!A1"}, 1);
    doc.ConnectNodes(p, v, kArcValues);
    EXPECT_EQ(entries(v, 1), (std::vector<std::string>{"=[book]Sheet1!A1", "", ""}));
}

TEST(Reshaping, ACycleIsRefusedAndNothingChanges) {
    CDrawDoc doc;
    ModelNode* a = add_node(doc, kChanceNode, "A", {"x", "y"});
    ModelNode* b = add_node(doc, kChanceNode, "B", {"x", "y"});
    fixture::set_table(doc, a, 0, {"0.5", "0.5"}, 2);
    doc.ConnectNodes(a, b, kArcProbabilities);
    // The second arc asks for another kind than the first, and the loop is refused all the same.
    EXPECT_EQ(raised_text([&] { doc.ConnectNodes(b, a, kArcValues); }), "Influence would cause a cycle.");
    EXPECT_EQ(a->first_in_arc, nullptr);
    EXPECT_EQ(entries(a, 0), (std::vector<std::string>{"0.5", "0.5"}));
    // Only b has gained a conditioning arc, so a must still carry the flag after the refusal.
    EXPECT_TRUE(a->flags & kNodeIndependent);
    EXPECT_FALSE(b->flags & kNodeIndependent);
}

}  // namespace
}  // namespace jov
