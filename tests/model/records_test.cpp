// The records of a model document and the layout of the node data string tables.
#include <gtest/gtest.h>

#include <cstring>

#include "model/draw_doc.h"
#include "model/string_table.h"
#include "tests/model/model_fixture.h"

namespace jov {
namespace {

// Copies four bytes with memcpy because a char block promises no alignment for a direct uint32
// read. The value is in host byte order, and the caller must keep at + 4 within the block.
std::uint32_t u32_at(const char* block, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, block + at, 4);
    return v;
}

TEST(ModelRecords, NewRecordsAreZeroedWithTheirDefaults) {
    MemoryPool pool;
    ModelNode* node = new_model_node(pool, 0);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->name, "");
    EXPECT_EQ(node->default_state, -1);
    EXPECT_EQ(node->first_in_arc, nullptr);
    EXPECT_EQ(node->flags, 0u);
    // The 5 is a requested size, not a string length: text_length reports 5 at once while the
    // zeroed text still measures 0.
    TextBlock* block = new_text_block(pool, 5);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->text_length, 5);
    EXPECT_EQ(std::strlen(block->text), 0u);
    EXPECT_EQ(block->drawn_at, 0u);
    ModelArc* arc = new_model_arc(pool);
    ASSERT_NE(arc, nullptr);
    EXPECT_EQ(arc->segment_count, 0);
    EXPECT_EQ(arc->segments, nullptr);
    free_model_node(pool, node);
    pool_release_all(pool);
}

TEST(ModelRecords, ObjectNumbersAreSequentialAcrossRecordKinds) {
    CDrawDoc doc;
    // One counter serves nodes, arcs, text blocks and tree nodes, so the numbers checked below
    // follow the order of these five calls.
    ModelNode* a = doc.AddNode(kDecisionNode, "A");
    ModelNode* b = doc.AddNode(kValueNode, "B");
    ModelArc* arc = doc.NewArc(kArcValues, a, b);
    TextBlock* block = doc.AddTextBlock("note");
    TreeNode* tree = doc.NewTreeNode(0, 2);
    // The document itself holds number 1.
    EXPECT_EQ(doc.document_object_id, 1u);
    EXPECT_EQ(a->object_id, 2u);
    EXPECT_EQ(b->object_id, 3u);
    EXPECT_EQ(arc->object_id, 4u);
    EXPECT_EQ(block->object_id, 5u);
    EXPECT_EQ(tree->object_id, 6u);
}

TEST(ModelRecords, NewArcIsLinkedAtTheTailOfAllThreeLists) {
    CDrawDoc doc;
    ModelNode* a = doc.AddNode(kDecisionNode, "A");
    ModelNode* b = doc.AddNode(kChanceNode, "B");
    ModelNode* c = doc.AddNode(kValueNode, "C");
    // Positions go in before the arcs are made, since NewArc itself works out the length: dx 300
    // and dy 400 give 500.
    a->x = 0, a->y = 0, c->x = 300, c->y = 400;
    ModelArc* ab = doc.NewArc(kArcProbabilities, a, b);
    ModelArc* ac = doc.NewArc(kArcValues, a, c);
    ModelArc* bc = doc.NewArc(kArcValues, b, c);
    ModelArc* member = doc.NewArc(kArcMembership, c, b);
    EXPECT_EQ(doc.arc_first, ab);
    EXPECT_EQ(doc.arc_last, member);
    EXPECT_EQ(a->first_out_arc, ab);
    EXPECT_EQ(ab->out_next, ac);
    EXPECT_EQ(a->last_out_arc, ac);
    EXPECT_EQ(c->first_in_arc, ac);
    EXPECT_EQ(ac->in_next, bc);
    EXPECT_EQ(bc->in_prev, ac);
    EXPECT_DOUBLE_EQ(ac->length, 500.0);  // 3-4-5 triangle
    EXPECT_EQ(ac->length_units, 500);
    EXPECT_EQ(member->length, 0.0);
}

TEST(StringTable, SetTextTableLaysOutOffsetsAndTrailingNuls) {
    CDrawDoc doc;
    ModelNode* node = doc.AddNode(kChanceNode, "N");
    // Three offsets of 4 bytes fill 0 to 11. The text goes to the first entry only, "a" and its
    // NUL at 12 and 13; each empty entry is a single NUL, at 14 and 15, which makes 16 bytes.
    node->SetTextTable(doc.pool, "a", 0, 3);
    ASSERT_NE(node->tables[0], nullptr);
    EXPECT_EQ(node->table_entries[0], 3);
    EXPECT_EQ(node->table_bytes[0], 16);
    EXPECT_EQ(u32_at(node->tables[0], 0), 12u);
    EXPECT_EQ(u32_at(node->tables[0], 4), 14u);
    EXPECT_EQ(u32_at(node->tables[0], 8), 15u);
    EXPECT_EQ(node->tables[0][12], 'a');
    for (int i : {13, 14, 15}) EXPECT_EQ(node->tables[0][i], '\0');
    EXPECT_EQ(fixture::entries(node, 0), (std::vector<std::string>{"a", "", ""}));

    node->SetTextTable(doc.pool, "0.5", -1, 1);  // negative slot means slot 1
    EXPECT_EQ(node->table_bytes[1], 3 + 5);
    EXPECT_EQ(u32_at(node->tables[1], 0), 4u);

    // An empty text must leave a filled slot alone, so the old pointer and the count of 1 both
    // outlast a call that asks for 4 entries.
    char* before = node->tables[1];
    node->SetTextTable(doc.pool, "", 1, 4);
    EXPECT_EQ(node->tables[1], before);
    EXPECT_EQ(node->table_entries[1], 1);
}

TEST(StringTable, NamedDistributionRowsShareOneTextAtTheRowEnd) {
    const std::string dist = "\xFDnormal;0;1;";
    const std::vector<std::string> texts = {dist, dist, "0.5", "x"};
    // The row length of 2 splits the texts into {dist, dist} and {"0.5", "x"}. Only the first row
    // repeats one distribution, so only its offsets coincide.
    std::vector<char> bytes = encode_string_table(texts, 2);
    // Offsets 16, 16 then the shared text once (13 bytes with its NUL), "0.5", "x".
    ASSERT_EQ(bytes.size(), 16u + 13u + 4u + 2u);
    EXPECT_EQ(u32_at(bytes.data(), 0), 16u);
    EXPECT_EQ(u32_at(bytes.data(), 4), 16u);
    EXPECT_EQ(u32_at(bytes.data(), 8), 29u);
    EXPECT_EQ(u32_at(bytes.data(), 12), 33u);
    auto back = decode_string_table(bytes.data(), 4, static_cast<std::int32_t>(bytes.size()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, texts);
}

TEST(StringTable, DecodingRefusesOffsetsOutsideTheBlock) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::int32_t count;
    };
    // Offsets are spelled low byte first. With a count of 2 they end at 8, so the 4 in the first
    // case points back among them; 9 lies beyond a block of 6; 'a', 'b' reaches the end without a
    // NUL; two offsets need 8 bytes where the last block has 5.
    const std::vector<Case> cases = {
        {"offset into the offset block", {4, 0, 0, 0, 8, 0, 0, 0, 'a', 0}, 2},
        {"offset past the end", {9, 0, 0, 0, 'a', 0}, 1},
        {"no terminator", {4, 0, 0, 0, 'a', 'b'}, 1},
        {"count larger than the block", {4, 0, 0, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        auto texts = decode_string_table(reinterpret_cast<const char*>(c.bytes.data()), c.count,
                                         static_cast<std::int32_t>(c.bytes.size()));
        EXPECT_FALSE(texts.has_value()) << c.what;
    }
}

TEST(TreeNodeRecords, BlockedBranchHoldsTheComplementOfItsState) {
    CDrawDoc doc;
    TreeNode* t = doc.NewTreeNode(kTreeHead, 3);
    EXPECT_EQ(t->flags, kTreeHead);
    EXPECT_EQ(t->branch_count, 3);
    // A complement can mark state 0 where a minus sign cannot: -0 is 0, but ~0 is -1. The sign
    // tells a blocked branch from an open one, and a second ~ gives the state back. The cast is
    // there because ~ yields an int.
    t->branches[0] = static_cast<std::int16_t>(~0);
    t->branches[1] = 1;
    t->branches[2] = static_cast<std::int16_t>(~2);
    EXPECT_EQ(t->branches[0], -1);
    EXPECT_EQ(~t->branches[0], 0);
    EXPECT_EQ(~t->branches[2], 2);
    EXPECT_GE(t->branches[1], 0);
}

TEST(TreeNodeRecords, AppendedTreeNodesChainFromTheirModelNodeNewestFirst) {
    CDrawDoc doc;
    ModelNode* m = doc.AddNode(kDecisionNode, "D");
    TreeNode* t1 = doc.NewTreeNode(0, 1);
    TreeNode* t2 = doc.NewTreeNode(0, 1);
    // Both records name their model node before AppendTreeNode, the call that hooks them into that
    // node's chain.
    t1->model_node = m;
    t2->model_node = m;
    doc.AppendTreeNode(t1);
    doc.AppendTreeNode(t2);
    // The document's list grows at the tail and the model node's chain at the head, so the same
    // two records appear in opposite orders.
    EXPECT_EQ(doc.tree_first, t1);
    EXPECT_EQ(doc.tree_last, t2);
    EXPECT_EQ(m->first_tree_node, t2);
    EXPECT_EQ(t2->model_next, t1);
    EXPECT_EQ(t1->model_prev, t2);
}

}  // namespace
}  // namespace jov
