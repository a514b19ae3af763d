// The model record file: exact bytes of a small model, round trips of every record kind
// through the three file versions, and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <algorithm>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/record_file.h"
#include "tests/model/model_fixture.h"
#include "tests/support/raised_error.h"
#include "tests/support/memory_limit.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::entries;

// Bytes written by hand, field by field, for the expected files.
struct Bytes {
    // The bytes collected so far. The methods return the object itself, so a record can be written
    // as one chain in field order.
    std::vector<unsigned char> b;
    Bytes& u8(unsigned v) {
        b.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    // Low byte first, by shifting and masking, so the result does not depend on the byte order of
    // the machine running the test. For example 9109, which is 0x2395, gives 95 23.
    Bytes& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // The bit pattern is copied into an integer, since a conversion would change the value, and
    // then written low half first.
    Bytes& f64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
    }
    Bytes& f32(float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    // Writes the characters and a closing zero but no length. Where the format has a length field
    // the caller writes it first, and it leaves out the zero: 6 for Profit.
    Bytes& str(const std::string& s) {
        for (char c : s) u8(static_cast<unsigned char>(c));
        return u8(0);
    }
    // Fifty bytes in all: five 16-bit fields with the height first and the weight of 400 last,
    // eight single bytes, and a face name padded with zeros to 32. A height of -40 is stored as D8
    // FF.
    Bytes& font(std::int16_t height, const char* face) {
        u16(static_cast<std::uint16_t>(height)).u16(0).u16(0).u16(0).u16(400);
        for (int i = 0; i < 8; ++i) u8(0);
        for (int i = 0; i < 32; ++i) u8(i < static_cast<int>(std::strlen(face)) ? face[i] : 0);
        return *this;
    }
};

void set_font(LogFont& f, std::int32_t height, const char* face) {
    // Clearing the whole struct first matters twice: unused fields become zero, and the copy
    // below, limited to one less than the field, keeps a closing zero.
    f = LogFont{};
    f.height = height;
    f.weight = 400;
    std::strncpy(f.face_name, face, sizeof f.face_name - 1);
}

// Invest {Yes, No}; Market {Good, Bad} = {0.6, 0.4}; Profit conditioned on both.
void build_invest_model(CDrawDoc& doc) {
    // A fixed key, because it is part of the header and the golden bytes must name it.
    doc.key = 7;
    // This flag is not stored: the golden header has 0 in the flags field. It also keeps the tree
    // out of the file.
    doc.doc_flags = kDocDefaultTree;
    doc.objective_text = "Profit";
    set_font(doc.infl_base_font, -40, "Arial");
    set_font(doc.tree_base_font, -35, "Tahoma");
    ModelNode* invest = add_node(doc, kDecisionNode, "Invest", {"Yes", "No"});
    ModelNode* market = add_node(doc, kChanceNode, "Market", {"Good", "Bad"});
    ModelNode* profit = add_node(doc, kValueNode, "Profit", {});
    // The exact position lives in cx and cy, which go into the record as doubles; x and y are
    // their integer counterparts and are set to match. Fields not set here keep their initial
    // values.
    invest->cx = 0, invest->cy = 0;
    market->cx = 600, market->cy = 0, market->x = 600;
    profit->cx = 300, profit->cy = 400, profit->x = 300, profit->y = 400;
    fixture::set_table(doc, market, 0, {"0.6", "0.4"}, 2);
    doc.NewArc(kArcValues, invest, profit);
    doc.NewArc(kArcValues, market, profit);
    // Table 1 holds the values, one entry for each pair of states of Invest and Market; table 0,
    // used for Market above, holds the probabilities.
    fixture::set_table(doc, profit, 1, {"100", "-20", "50", "-5"}, 2);
}

// Expected file of the small model, built without the writer so that a mistake in it cannot hide.
// The key is a parameter because a model inside a workspace need not keep the 7.
std::vector<unsigned char> invest_golden(std::uint32_t key = 7) {
    Bytes g;
    // The eight signature bytes that open the file. The reader refuses the input if the first one
    // differs.
    for (unsigned c : {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0xAA}) g.u8(c);
    g.u16(9109).u32(key).u16(0).font(-40, "Arial").font(-35, "Tahoma").f32(1.0f).f32(1.0f).u16(1).u16(6).str("Profit");
    g.u16(131).u32(1);
    // Invest, number 2
    g.u16(10000).u32(2).u32(0).f64(0).f64(0).u16(6).str("Invest");
    // States of node 2: a count of 2, default state 0xFFFF, which reads back as -1, and the length
    // 7 of the joined names, 3 + 2 + 2.
    g.u16(9102).u32(2).u16(2).u16(0xFFFF).u16(7).str("Yes\r\nNo");
    g.u16(134).u32(0).u32(0).u32(0).u32(0);
    // Market, number 3, an independent chance node
    g.u16(10001).u32(3).u32(0x8).f64(600).f64(0).u16(6).str("Market");
    g.u16(9102).u32(3).u16(2).u16(0xFFFF).u16(9).str("Good\r\nBad");
    g.u16(134).u32(0).u32(0).u32(0).u32(0);
    // Table records give the entry count, the total size and an offset for each entry, counted
    // from the start of the offsets. Two offsets take 8 bytes, so 0.6 lies at 8; with its zero it
    // takes 4, which puts 0.4 at 12 and the end at 16.
    g.u16(6122).u32(3).u32(2).u32(16).u32(8).u32(12).str("0.6").str("0.4");
    // Profit, number 4
    g.u16(10003).u32(4).u32(0).f64(300).f64(400).u16(6).str("Profit");
    g.u16(134).u32(0).u32(0).u32(0).u32(0);
    // Four offsets take 16 bytes, and the texts with their zeros take 4, 4, 3 and 3. That gives
    // the positions 16, 20, 24 and 27 and a total of 30. The record type is one higher than for
    // probabilities.
    g.u16(6123).u32(4).u32(4).u32(30).u32(16).u32(20).u32(24).u32(27).str("100").str("-20").str("50").str("-5");
    // The arcs: label point, length (3-4-5 triangles), end nodes, value bit.
    g.u16(10004).f64(0).f64(0).f64(500).u32(2).u32(4).u32(1);
    // From Market at (600, 0) to Profit at (300, 400) the distances are 300 and 400, so the length
    // is 500, the same as for the arc from Invest.
    g.u16(10004).f64(0).f64(0).f64(500).u32(3).u32(4).u32(1);
    return g.b;
}

TEST(ModelRecordFile, InvestModelWritesTheExactRecords) {
    CDrawDoc doc;
    build_invest_model(doc);
    const std::vector<unsigned char> written = write_model_records(doc, 5);
    const std::vector<unsigned char> golden = invest_golden();
    // Sizes are compared first, and fatally, so that the loop cannot index past the shorter
    // vector. The loop stops at the first wrong byte because those after it would usually be
    // shifted as well.
    ASSERT_EQ(written.size(), golden.size());
    for (std::size_t i = 0; i < golden.size(); ++i) ASSERT_EQ(written[i], golden[i]) << "byte " << i;
}

TEST(ModelRecordFile, InvestModelReadsBackEqual) {
    const std::vector<unsigned char> golden = invest_golden();
    CDrawDoc doc;
    // The return value is the number of bytes consumed; here that is the whole input, although it
    // carries no end record.
    EXPECT_EQ(read_model_records(doc, golden.data(), golden.size(), 5), golden.size());
    EXPECT_EQ(doc.key, 7);
    EXPECT_EQ(doc.objective_text, "Profit");
    EXPECT_STREQ(doc.infl_base_font.face_name, "Arial");
    EXPECT_EQ(doc.tree_base_font.height, -35);
    ModelNode* invest = doc.FindNode("Invest");
    ModelNode* market = doc.FindNode("Market");
    ModelNode* profit = doc.FindNode("Profit");
    ASSERT_TRUE(invest && market && profit);
    EXPECT_EQ(invest->kind, kDecisionNode);
    EXPECT_EQ(market->default_state, -1);
    EXPECT_EQ(entries(market, 0), (std::vector<std::string>{"0.6", "0.4"}));
    EXPECT_EQ(entries(profit, 1), (std::vector<std::string>{"100", "-20", "50", "-5"}));
    // The file holds positions only as doubles; the integer pair is filled in from them by the
    // reader.
    EXPECT_EQ(profit->x, 300);
    EXPECT_EQ(profit->y, 400);
    ASSERT_NE(profit->first_in_arc, nullptr);
    // Incoming arcs are linked in the order of their records, Invest first and Market second.
    EXPECT_EQ(profit->first_in_arc->from, invest);
    EXPECT_EQ(profit->first_in_arc->in_next->from, market);
    EXPECT_EQ(profit->first_in_arc->length, 500.0);
    // Written again, the document gives the same bytes.
    EXPECT_EQ(write_model_records(doc, 5).size(), golden.size());
    // A second document built from scratch gives identical bytes, so object numbers start over
    // with each document and do not run on through the program.
    CDrawDoc written_again;
    build_invest_model(written_again);
    EXPECT_EQ(write_model_records(written_again, 5), golden);
}

TEST(ModelRecordFile, EndRecordStopsTheReadAndAnEmptyFileGivesAnEmptyModel) {
    std::vector<unsigned char> bytes(kModelFileSignature, kModelFileSignature + 8);
    CDrawDoc doc;
    // The signature alone is a complete file: 8 bytes are consumed and the model stays empty.
    EXPECT_EQ(read_model_records(doc, bytes.data(), bytes.size(), 5), 8u);
    EXPECT_EQ(doc.NodeCount(), 0);
    // Type 127 as a 16-bit value, low byte first. The record has no content, so the read ends
    // after 8 + 2 = 10 bytes and the 0xEE is left alone.
    bytes.push_back(127);
    bytes.push_back(0);
    bytes.push_back(0xEE);  // beyond the end record: not read
    CDrawDoc doc2;
    EXPECT_EQ(read_model_records(doc2, bytes.data(), bytes.size(), 5), 10u);
}

// A model with every record kind the writer has.
void build_full_model(CDrawDoc& doc) {
    build_invest_model(doc);
    // This replaces the flags of the small model. Without the default-tree flag the tree built
    // below is written out.
    doc.doc_flags = kDocTakeAttributes | kDocTreeEdited;
    doc.objective_text = "{Profit}\r\nCost";
    doc.constraint_text = "Cost < 10";
    doc.attribute_names = "Profit\r\nCost";
    doc.attribute_count = 2;
    doc.units_text = "k$";
    doc.comments_text = "A model";
    doc.estimation_file = "est.dat";
    doc.has_include_1 = true;
    doc.include_path_1 = "data.jov";
    doc.has_include_2 = true;
    doc.include_path_2 = "calc.jov";
    auto* source = static_cast<LinkSource*>(pool_alloc(doc.pool, sizeof(LinkSource)));
    // The struct comes from raw pool memory, so its links and counts are zeroed before the few
    // fields that matter are set.
    std::memset(source, 0, sizeof(LinkSource));
    source->name = pool_strdup(doc.pool, "book.xlsx", 9);
    source->calc_count = 2;
    source->init_count = 1;
    // The number has to be unique within the document, because other records refer to the source
    // by it.
    source->object_id = doc.NextObjectId();
    doc.link_sources = source;
    ModelNode* invest = doc.FindNode("Invest");
    ModelNode* market = doc.FindNode("Market");
    ModelNode* profit = doc.FindNode("Profit");
    ModelNode* controlled = add_node(doc, kControlledNode, "Dial", {"lo", "hi"});
    ModelNode* group = add_node(doc, kValueNode, "Group", {});
    group->flags |= kNodeCollection;
    group->box = Rect{10, 20, 30, 40};
    doc.NewArc(kArcMembership, group, controlled);
    profit->dimensions = 1;
    profit->rows = 4;
    // Four rows of 24 bytes each. The filler i * 3 runs over the range of a byte; the last one, 95
    // * 3 = 285, is kept as 285 - 256 = 29, and describe prints exactly that one.
    profit->tables[2] = static_cast<char*>(pool_alloc(doc.pool, 4 * 24));
    for (int i = 0; i < 96; ++i) profit->tables[2][i] = static_cast<char>(i * 3);
    profit->portfolio_name = pool_strdup(doc.pool, "P1", 2);
    profit->definition = pool_strdup(doc.pool, "XLMACRO.Go", 10);
    // The definition and the data link share one source, so reading has to bring two references
    // back to a single object.
    profit->definition_source = source;
    profit->link_source = source;
    profit->comment = pool_strdup(doc.pool, "Cost: 5", 7);
    market->default_state = 1;
    // The curved bit is set along with the kind bit to show that appearance flags are stored too.
    // The text added below is the annotation that causes a warning when the file is read.
    ModelArc* arc = doc.NewArc(kArcProbabilities | kArcCurved, invest, market);
    arc->label_x = 1.5;
    arc->label_y = -2.25;
    arc->text = pool_strdup(doc.pool, "why", 3);
    // The strategy table refers to Invest twice, as its node and as its one column. Two rows are
    // filled, with state 1 and then state 0.
    doc.strategy.node = invest;
    doc.strategy.column_count = 1;
    doc.strategy.columns[0] = invest;
    doc.strategy.cells[0][0] = 1;
    doc.strategy.cells[1][0] = 0;
    doc.strategy.title = "Plan";
    set_font(doc.strategy.fonts[2], -20, "Courier");
    // Tree: Invest with Market under Yes and an endpoint under No; Market has two endpoints.
    TreeNode* root = doc.NewTreeNode(kTreeHead, 0);
    root->model_node = invest;
    root->x = 0, root->y = 0;
    doc.AppendTreeNode(root);
    // Adds a tree node as the last child of its parent. Three things must agree for a sound tree:
    // the parent pointer, the sibling links in both directions and the place in the document's own
    // list.
    auto child = [&](TreeNode* parent, ModelNode* m, std::uint16_t kind, std::int16_t branch, double y) {
        TreeNode* t = doc.NewTreeNode(0, 1);
        t->model_node = m;
        t->tree_kind = kind;
        // The branch of the parent that this node hangs on, stored as the first of its branch
        // numbers; NewTreeNode is called with room for one.
        t->branches[0] = branch;
        t->x = parent->x + 100;
        t->y = y;
        t->iy = static_cast<std::int32_t>(y);
        t->parent = parent;
        TreeNode** link = &parent->first_child;
        TreeNode* prev = nullptr;
        // Walks to the end of the sibling list through the address of each link, so the first
        // child needs no special case. The last node passed becomes the previous sibling.
        while (*link) {
            prev = *link;
            link = &(*link)->next_sibling;
        }
        *link = t;
        t->prev_sibling = prev;
        doc.AppendTreeNode(t);
        return t;
    };
    TreeNode* m = child(root, market, kChanceNode, 0, 50);
    // The branch is given as the complement of 1, which is -2, so a negative branch number also
    // has to survive the 16-bit field.
    TreeNode* end_no = child(root, nullptr, kValueNode, static_cast<std::int16_t>(~1), -50);
    child(m, nullptr, kValueNode, 0, 80);
    child(m, nullptr, kValueNode, 1, 20);
    end_no->get_pay = pool_strdup(doc.pool, "-5", 2);
    end_no->flags |= kTreePay;
    m->risk_tolerance = pool_strdup(doc.pool, "100", 3);
    // Two texts back to back, each with its own zero: exp and lin fill the 8 bytes exactly.
    m->utility = static_cast<char*>(pool_alloc(doc.pool, 8));
    std::memcpy(m->utility, "exp\0lin\0", 8);
    m->extra_text = pool_strdup(doc.pool, "0", 1);
    TextBlock* note = new_text_block(doc.pool, 4);
    std::memcpy(note->text, "note", 4);
    note->cx = 5, note->cy = 6;
    note->flags = kBlockOnTree | kBlockAttached;
    set_font(note->nominal_font, -30, "Arial");
    // An attached block points back to its tree node through prev and is reached from the node
    // through text_block. Free blocks, like the one below, are in the document's block list
    // instead.
    note->prev = m;
    m->text_block = note;
    TextBlock* block = doc.AddTextBlock("Free text");
    block->cx = -100.5, block->cy = 200.25;
    block->flags = kBlockBorder | 0x30;  // only the low four bits travel
    set_font(block->nominal_font, -28, "Verdana");
}

// The structure of a document as text, independent of addresses and object numbers.
std::string describe(const CDrawDoc& doc) {
    std::string s;
    auto add = [&](const std::string& line) { s += line + "\n"; };
    // The mask leaves just some of the document flags in the comparison; those outside it may
    // differ between a built document and one that was read.
    add("key " + std::to_string(doc.key) + " flags " + std::to_string(doc.doc_flags & 0xE600) + " obj " +
        doc.objective_text + " con " + doc.constraint_text + " att " + doc.attribute_names + " " +
        std::to_string(doc.attribute_count) + " units " + doc.units_text + " com " + doc.comments_text + " est " +
        doc.estimation_file + " inc " + doc.include_path_1 + "/" + doc.include_path_2);
    // The links print names and counts but no object numbers, since these are given out anew on
    // reading.
    for (const LinkSource* l = doc.link_sources; l; l = l->next)
        add(std::string("source ") + (l->name ? l->name : "-") + " " + std::to_string(l->calc_count) + " " +
            std::to_string(l->init_count) + " " + std::to_string(l->flags));
    if (doc.strategy.node)
        add("strategy " + doc.strategy.node->GetName(false) + " " + doc.strategy.columns[0]->GetName(false) + " " +
            std::to_string(doc.strategy.cells[0][0]) + std::to_string(doc.strategy.cells[1][0]) + " " +
            doc.strategy.title + " " + doc.strategy.fonts[2].face_name + std::to_string(doc.strategy.fonts[2].height));
    // Nodes are kept in one list for each kind, so the text is grouped by kind whatever the order
    // in which they were added.
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* n = doc.node_first[k]; n; n = n->next) {
            std::string line = "node " + std::to_string(k) + " " + n->name + " f" + std::to_string(n->flags) +
                               " @" + std::to_string(n->cx) + "," + std::to_string(n->cy) + " st" +
                               std::to_string(n->state_count) + "/" + std::to_string(n->default_state) + " " +
                               (n->state_names ? n->state_names : "") + " dim" + std::to_string(n->dimensions) +
                               "," + std::to_string(n->rows) + " box" + std::to_string(n->box.left) +
                               std::to_string(n->box.bottom);
            // The two text tables are printed entry by entry. The third holds raw bytes, so its
            // last byte stands for the whole.
            for (int t = 0; t < 2; ++t)
                for (const std::string& e : entries(n, t)) line += " t" + std::to_string(t) + "=" + e;
            if (n->tables[2]) line += " items" + std::to_string(static_cast<int>(n->tables[2][95]));
            if (n->portfolio_name) line += std::string(" pf ") + n->portfolio_name;
            if (n->definition) line += std::string(" def ") + n->definition + (n->definition_source ? "+src" : "");
            if (n->link_source) line += " linked";
            if (n->comment) line += std::string(" com ") + n->comment;
            add(line);
        }
    // End nodes are printed by name, which checks that the references lead to the right nodes
    // without comparing addresses. The mask selects the flag bits that take part.
    for (const ModelArc* a = doc.arc_first; a; a = a->next)
        add("arc " + a->from->GetName(false) + ">" + a->to->GetName(false) + " " + std::to_string(a->flags & 0x37) +
            " " + std::to_string(a->label_x) + "," + std::to_string(a->label_y) + " " + std::to_string(a->length) +
            (a->text ? std::string(" ") + a->text : ""));
    // A std::function, because the lambda calls itself for the children. Depth becomes
    // indentation, so a node under the wrong parent changes the text.
    std::function<void(const TreeNode*, int)> tree = [&](const TreeNode* t, int depth) {
        std::string line(static_cast<std::size_t>(depth), ' ');
        // A node without a model node is an endpoint and has no name to print. The laid-out flag
        // is masked away so that a document with layout compares equal to one without.
        line += "tree " + (t->model_node ? t->model_node->GetName(false) : std::string("end")) + " k" +
                std::to_string(t->tree_kind) + " f" + std::to_string(t->flags & ~kTreeLaidOut) + " y" +
                std::to_string(t->y);
        for (int i = 0; i < t->branch_count; ++i) line += " b" + std::to_string(t->branches[i]);
        if (t->get_pay) line += std::string(" pay ") + t->get_pay;
        if (t->risk_tolerance) line += std::string(" tol ") + t->risk_tolerance;
        // The second utility text is found one byte after the zero of the first, which also proves
        // that both came through.
        if (t->utility) line += std::string(" u ") + t->utility + "|" + (t->utility + std::strlen(t->utility) + 1);
        if (t->extra_text) line += std::string(" x ") + t->extra_text;
        if (t->text_block)
            line += std::string(" note ") + t->text_block->text + " " + t->text_block->nominal_font.face_name +
                    std::to_string(t->text_block->flags);
        add(line);
        for (const TreeNode* c = t->first_child; c; c = c->next_sibling) tree(c, depth + 1);
    };
    // Printing starts at nodes without a parent and then follows child links. A node that is in
    // the list but missing from its parent's children would therefore be missing from the text.
    for (const TreeNode* t = doc.tree_first; t; t = t->next)
        if (!t->parent) tree(t, 0);
    for (const TextBlock* b = doc.block_first; b; b = b->next)
        add(std::string("block ") + b->text + " " + std::to_string(b->cx) + "," + std::to_string(b->cy) + " " +
            std::to_string(b->flags) + " " + b->nominal_font.face_name + std::to_string(b->nominal_font.height));
    return s;
}

TEST(ModelRecordFile, EveryRecordKindRoundTripsInVersionFive) {
    fixture::TestHost host;
    std::vector<std::string> warnings;
    // Messages are collected in order and checked once at the very end, so one from an unexpected
    // place, the writer included, would fail the test.
    host.box = [&](const std::string& text, unsigned) {
        warnings.push_back(text);
        return IDOK;
    };
    CDrawDoc doc;
    build_full_model(doc);
    const auto bytes = write_model_records(doc, 5);
    CDrawDoc back;
    read_model_records(back, bytes.data(), bytes.size(), 5);
    std::string expected = describe(doc);
    // Only the low four bits of a text block's flags travel.
    const std::string from = "block Free text -100.500000,200.250000 49";
    // If the expected line were not found, the replacement below would get an invalid position, so
    // the test stops here.
    ASSERT_NE(expected.find(from), std::string::npos);
    // The flags were 1 | 0x30 = 49; keeping the low four bits leaves 1. This is the one difference
    // allowed between the two descriptions.
    expected.replace(expected.find(from), from.size(), "block Free text -100.500000,200.250000 1");
    EXPECT_EQ(describe(back), expected);
    // Read objects are numbered anew, so the second write has the same size, and a third
    // generation repeats the second byte for byte.
    const auto second = write_model_records(back, 5);
    EXPECT_EQ(second.size(), bytes.size());
    // The second write is the first with settled numbers, so from there on reading and writing
    // again must change no byte.
    CDrawDoc third;
    read_model_records(third, second.data(), second.size(), 5);
    EXPECT_EQ(write_model_records(third, 5), second);
    // Arc and tree-node annotations come back with their warnings, at every read.
    EXPECT_EQ(warnings, (std::vector<std::string>{"Arc annotations are no longer supported",
                                                  "Tree node annotations are no longer supported",
                                                  "Arc annotations are no longer supported",
                                                  "Tree node annotations are no longer supported"}));
}

// Sources of older spreadsheet files are written as 8116 before the workbook sources (8115);
// reading drops them with their warning and keeps the workbook source.
TEST(ModelRecordFile, OlderSpreadsheetSourcesAreWrittenFirstAndDroppedOnReading) {
    fixture::TestHost host;
    std::vector<std::string> shown;
    host.box = [&](const std::string& text, unsigned) {
        shown.push_back(text);
        return IDOK;
    };
    CDrawDoc doc;
    // Puts a source at the head of the given list. The list is passed by reference to its head
    // pointer, so one helper serves both the workbook and the older sources.
    auto source = [&](LinkSource*& list, const char* name, std::uint32_t id) {
        auto* l = static_cast<LinkSource*>(pool_alloc_checked(doc.pool, sizeof(LinkSource)));
        std::memset(l, 0, sizeof(LinkSource));
        l->name = pool_strdup_checked(doc.pool, name, static_cast<std::uint32_t>(std::strlen(name)));
        l->object_id = id;
        l->init_count = 2;
        l->calc_count = 1;
        l->next = list;
        list = l;
    };
    source(doc.link_sources, "book.xls", 21);
    source(doc.lotus_link_sources, "plan.wk1", 22);
    const std::vector<unsigned char> written = write_model_records(doc, kWorkspaceVersion);
    Bytes lotus, workbook;
    // After the type come the name length 8, the calc count 1, the object number and the init
    // count 2. Apart from type, number and name the two records are alike.
    lotus.u16(8116).u16(8).u16(1).u32(22).u16(2).u16(0).str("plan.wk1");
    workbook.u16(8115).u16(8).u16(1).u32(21).u16(2).u16(0).str("book.xls");
    const auto at = [&](const Bytes& r) {
        return std::search(written.begin(), written.end(), r.b.begin(), r.b.end()) - written.begin();
    };
    // A failed search returns the size of the file, so being below it means that the record was
    // found.
    ASSERT_LT(at(lotus), static_cast<std::ptrdiff_t>(written.size()));
    ASSERT_LT(at(workbook), static_cast<std::ptrdiff_t>(written.size()));
    // The workbook record starts on the byte where the other one ends, which fixes the order and
    // rules out anything in between.
    EXPECT_EQ(at(lotus) + static_cast<std::ptrdiff_t>(lotus.b.size()), at(workbook));

    CDrawDoc back;
    read_model_records(back, written.data(), written.size(), kWorkspaceVersion);
    // The file holds both sources, so an empty list here comes from the reader leaving the older
    // kind out, not from the writer.
    EXPECT_EQ(back.lotus_link_sources, nullptr);
    ASSERT_NE(back.link_sources, nullptr);
    EXPECT_STREQ(back.link_sources->name, "book.xls");
    EXPECT_EQ(back.link_sources->next, nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{"Lotus 1-2-3 links are no longer supported. Contact technical "
                                               "support to discuss migration alternatives."}));
}

TEST(ModelRecordFile, OlderVersionsReduceTheObjectiveAndUseTheOldTreeForm) {
    fixture::TestHost host;
    // The full model has annotations, and this keeps any message from waiting for a user.
    host.box = [](const std::string&, unsigned) { return IDOK; };
    for (int version : {4, 3}) {
        CDrawDoc doc;
        build_full_model(doc);
        const auto bytes = write_model_records(doc, version);
        // The old tree-node record is 10006; 11006 never appears as a record type.
        bool old_form = false;
        // Looks for the type as two neighbouring bytes, low byte first: 10006 is 0x2716, so 16 and
        // then 27.
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i] == (10006 & 0xFF) && bytes[i + 1] == (10006 >> 8)) old_form = true;
        EXPECT_TRUE(old_form) << version;
        // The header's objective: the reduced text for version 3, the whole text for version 4.
        const std::size_t objective_at = 8 + 118;
        // The length field lies 8 + 118 bytes in: signature, then type 2, key 4, flags 2, two
        // fonts of 50, two floats of 4 and one more 16-bit field. The reduced objective is the
        // first attribute without its braces.
        const std::string expected = version < 4 ? "Profit" : "{Profit}\r\nCost";
        // Comparing one byte is enough because both lengths, 6 and 14, fit into the low byte of
        // the field.
        EXPECT_EQ(bytes[objective_at], expected.size()) << version;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + objective_at + 2, expected.size()),
                  expected);
    }
}

TEST(ModelRecordFile, DefaultTreeIsNotWritten) {
    CDrawDoc doc;
    build_invest_model(doc);
    // The small model still carries the default-tree flag, so a tree node in the document adds
    // nothing to the file and the golden bytes stay valid.
    TreeNode* t = doc.NewTreeNode(kTreeHead, 0);
    doc.AppendTreeNode(t);
    EXPECT_EQ(write_model_records(doc, 5), invest_golden());
}

TEST(ModelRecordFile, TextTooLongForItsFieldFailsTheWholeWrite) {
    CDrawDoc doc;
    build_invest_model(doc);
    // Text lengths are signed 16-bit values, so 32767 is the most a field can state. 40000 is
    // refused, and the text is not cut to fit.
    doc.comments_text.assign(40000, 'c');
    EXPECT_EQ(raised_text([&] { write_model_records(doc, 5); }), "Maximum record size exceeded.");
}

// A data table too large for the memory left is not written, with a warning; the node's other
// records and the rest of the model are.
TEST(ModelRecordFile, DataTableWithoutMemoryIsLeftOutWithAWarning) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    fixture::TestHost host;
    std::vector<std::string> shown;
    host.box = [&](const std::string& text, unsigned) {
        shown.push_back(text);
        return IDOK;
    };
    CDrawDoc doc;
    // The rest of the model is small, so the big table added below is the one part that can run
    // into the memory limit.
    build_invest_model(doc);
    ModelNode* profit = doc.FindNode("Profit");
    ASSERT_NE(profit, nullptr);
    constexpr std::int32_t kTableBytes = 64 << 20;
    profit->tables[1] = static_cast<char*>(pool_alloc(doc.pool, kTableBytes));
    ASSERT_NE(profit->tables[1], nullptr);
    std::memset(profit->tables[1], 0, kTableBytes);
    // The recorded size of 64 MiB decides what would be written, against a limit that leaves 16
    // MiB. An entry count of 0 means there are no offsets to set up.
    profit->table_entries[1] = 0;
    profit->table_bytes[1] = kTableBytes;
    // The comment proves that writing goes on with the same node after its table has been left
    // out.
    profit->comment = pool_strdup(doc.pool, "after the table", 15);
    // Checks inside the lambda are told apart by the value returned: 1 the warning, 2 the size, 3
    // the missing table, 4 the comment, 5 the number of nodes. 0 means that all of them held.
    const int status = test::exit_status_with_memory_headroom(std::uint64_t{16} << 20, [&] {
        const std::vector<unsigned char> bytes = write_model_records(doc, 5);
        if (shown != std::vector<std::string>{"Node data too large -- not written."}) return 1;
        if (bytes.size() >= static_cast<std::size_t>(kTableBytes)) return 2;
        CDrawDoc back;
        read_model_records(back, bytes.data(), bytes.size(), 5);
        const ModelNode* read = back.FindNode("Profit");
        if (read == nullptr || read->tables[1] != nullptr) return 3;
        if (read->comment == nullptr || std::string(read->comment) != "after the table") return 4;
        return back.NodeCount() == doc.NodeCount() ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
    // With the memory there the table is written.
    EXPECT_GT(write_model_records(doc, 5).size(), static_cast<std::size_t>(kTableBytes));
    // The warning raised under the limit was added to the lambda's own copy of the process, so
    // this list shows only whether the write with full memory warned. It did not.
    EXPECT_TRUE(shown.empty());
}

TEST(ModelRecordFile, OwnFileIsReplacedOnlyByACompleteWrite) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "jov_model_file_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "model.inf").string();
    {
        // The inner block closes the stream, so the old text is on disk before the write is tried.
        std::ofstream old(path, std::ios::binary);
        old << "old contents";
    }
    CDrawDoc doc;
    build_invest_model(doc);
    // Forces the error inside the writer, at a point where a file is already in place at the path.
    doc.comments_text.assign(40000, 'c');
    EXPECT_EQ(raised_text([&] { write_model_file(doc, path, 5); }), "Maximum record size exceeded.");
    std::ifstream in(path, std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "old contents");
    // The new content goes through a second file beside the target, and a failed write must not
    // leave that one behind.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // With the long text gone the same call succeeds and replaces the file, so the failure before
    // has left nothing that blocks a later save.
    doc.comments_text.clear();
    write_model_file(doc, path, 5);
    CDrawDoc back;
    read_model_file(back, path);
    // The default tree is not stored: the reader grows it again from the diagram.
    doc.GenerateDefaultTree(true);
    EXPECT_EQ(describe(back), describe(doc));
    std::filesystem::remove_all(dir);
}

TEST(ModelRecordFile, InvestModelInsideAWorkspaceWritesTheSameRecordsAndReadsBack) {
    register_model_documents();
    CJovDoc& workspace = open_new_workspace();
    auto model = make_document<CDrawDoc>(test_workspace());
    build_invest_model(*model);
    model->title = "Model";
    // Ownership moves to the workspace here and the local pointer is empty afterwards, so the rest
    // of the test works through the returned reference.
    CDrawDoc& added = static_cast<CDrawDoc&>(workspace.AddDocument(std::move(model)));
    added.infl_grid_size = 5;
    added.scale_a = 1.237;
    // The key is read back after the document has joined the workspace, and the golden bytes are
    // built with that value instead of the 7 set before.
    const std::uint32_t key = static_cast<std::uint32_t>(added.key);
    // The default tree is not stored: the reader grows it again from the diagram.
    added.GenerateDefaultTree(true);
    // Taken as text now, so the comparison later on does not depend on the first workspace still
    // being there.
    const std::string expected_model = describe(added);
    const std::vector<std::uint8_t> file = store_workspace(workspace);
    // The model's records lie in the file as written on their own, followed by the end record.
    std::vector<unsigned char> golden = invest_golden(key);
    // Inside a workspace the model's records need a mark where they stop, since other data can
    // follow: type 127, low byte first.
    golden.push_back(127);
    golden.push_back(0);
    auto at = std::search(file.begin(), file.end(), golden.begin(), golden.end());
    ASSERT_NE(at, file.end());

    CJovDoc& loaded = open_new_workspace();
    load_workspace(loaded, file);
    CDrawDoc* back = nullptr;
    // The documents are held by their base type, so the model is picked out by asking each one
    // before the cast.
    for (const auto& d : loaded.documents())
        if (d->IsModel()) back = static_cast<CDrawDoc*>(d.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(describe(*back), expected_model);
    // The grid size and the scale are not part of the model records, whose bytes were matched
    // above; they travel with the workspace's own data.
    EXPECT_EQ(back->infl_grid_size, 5);
    EXPECT_DOUBLE_EQ(back->scale_a, 1.23);  // stored truncated in hundredths
    close_workspace();
}

// The scales are stored in hundredths, truncated: a scale read from the file is written back as
// the hundredths it was read from (57 / 100.0 is just below 0.57), so a second save gives the
// same bytes as the first.
TEST(ModelRecordFile, ScalesReadFromHundredthsAreWrittenBackAsTheSame) {
    register_model_documents();
    // Multiplying by 100 and cutting is not enough: 0.57 * 100 comes out just below 57 and would
    // give 56. Values between hundredths are still cut and not rounded, so 2.999 gives 299 and
    // 1.237 gives 123.
    struct Case {
        double scale;
        std::int32_t stored;
    } cases[] = {{0.57, 57}, {0.29, 29}, {1.13, 113}, {0.01, 1}, {1.0, 100}, {1.237, 123}, {2.999, 299}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        CJovDoc& workspace = open_new_workspace();
        auto model = make_document<CDrawDoc>(test_workspace());
        build_invest_model(*model);
        model->title = "Model";
        CDrawDoc& added = static_cast<CDrawDoc&>(workspace.AddDocument(std::move(model)));
        added.scale_a = c.scale;
        // The second scale starts as a value already divided by 100, the form in which a scale
        // comes out of a file, so both ways into the writer are tried in each case.
        added.scale_b = static_cast<double>(c.stored) / 100.0;
        const std::vector<std::uint8_t> first = store_workspace(workspace);
        CJovDoc& loaded = open_new_workspace();
        load_workspace(loaded, first);
        CDrawDoc* back = nullptr;
        for (const auto& d : loaded.documents())
            if (d->IsModel()) back = static_cast<CDrawDoc*>(d.get());
        ASSERT_NE(back, nullptr);
        // Compared with the stored number divided by 100, the same calculation that must lead back
        // to that number when the document is saved again.
        EXPECT_DOUBLE_EQ(back->scale_a, c.stored / 100.0);
        EXPECT_DOUBLE_EQ(back->scale_b, c.stored / 100.0);
        const std::vector<std::uint8_t> second = store_workspace(loaded);
        CJovDoc& again = open_new_workspace();
        load_workspace(again, second);
        // The first save may still lose digits, as with 1.237. From the second on nothing is left
        // to lose, so the bytes must match.
        EXPECT_EQ(store_workspace(again), second);
    }
    close_workspace();
}

// A file whose records do not come in the writer's order: two workbook sources, the value
// node first, a free text block and the tree before the controlled node. Read, its objects are
// numbered in the order the writer writes them (sources, nodes kind by kind, arcs, tree nodes
// with their text blocks, free text blocks), so saving what was read and reading and saving
// that again gives the same bytes; every reference still names the object it named in the file.
TEST(ModelRecordFile, RecordsOutOfTheWritersOrderAreNumberedAsWrittenAndSaveTheSameTwice) {
    fixture::TestHost host;
    host.box = [](const std::string&, unsigned) { return IDOK; };
    Bytes x;
    for (unsigned c : {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0xAA}) x.u8(c);
    // The tree-edited flag goes with a tree stored in the file; the header is otherwise that of
    // the small model.
    x.u16(9109).u32(7).u16(kDocTreeEdited).font(-40, "Arial").font(-35, "Tahoma").f32(1.0f).f32(1.0f).u16(1);
    x.u16(6).str("Profit");
    // 900 is above every object number used in this file. After reading, the last number in the
    // document is 15, so this value is not carried over.
    x.u16(131).u32(900);
    // Two sources numbered 70 and 71. Since nodes refer to them crosswise below, Market to the
    // second and Invest to the first, a mix-up would show.
    x.u16(8115).u16(6).u16(1).u32(70).u16(0).u16(0).str("a.xlsx");
    x.u16(8115).u16(6).u16(1).u32(71).u16(0).u16(0).str("b.xlsx");
    // The numbers in this file fall where the writer's order rises: Profit is 60, Market 50,
    // Invest 40 and Dial 30. Any code that sorted by the old numbers would get a different result.
    x.u16(10003).u32(60).u32(0).f64(300).f64(400).u16(6).str("Profit");
    x.u16(134).u32(0).u32(0).u32(0).u32(0);
    x.u16(10005).f64(-10).f64(20).font(-28, "Verdana").u32(1).u16(4).str("note");
    x.u16(10001).u32(50).u32(0x8).f64(600).f64(0).u16(6).str("Market");
    x.u16(9102).u32(50).u16(2).u16(0).u16(9).str("Good\r\nBad");
    x.u16(134).u32(0).u32(0).u32(0).u32(0);
    // Belongs to the node just read, Market, and names its link source by the old number 71.
    x.u16(133).u16(0).u32(71).u8(0);
    // This arc comes before Invest has been read, so arcs and nodes are mixed in the file, and
    // Market's arc is the first one in the list.
    x.u16(10004).f64(0).f64(0).f64(500).u32(50).u32(60).u32(1);
    x.u16(10000).u32(40).u32(0).f64(0).f64(0).u16(6).str("Invest");
    x.u16(9102).u32(40).u16(2).u16(0).u16(7).str("Yes\r\nNo");
    x.u16(134).u32(0).u32(0).u32(0).u32(0);
    x.u16(133).u16(0).u32(70).u8(0);
    x.u16(10004).f64(0).f64(0).f64(500).u32(40).u32(60).u32(1);
    // Tree: Invest, Market under its first branch, two endpoints under Market.
    auto tree_node = [&](std::uint32_t id, std::uint32_t parent, std::uint32_t model, unsigned kind,
                         std::uint32_t flags, double y, int branch) {
        // Number, parent, one zero field, model node, kind, flags, then the position and one more
        // double. Parent and model node are given by number, with 0 for none: the root has no
        // parent and an endpoint no model node.
        x.u16(11006).u32(id).u32(parent).u32(0).u32(model).u16(kind).u32(flags).f64(parent ? 100 : 0).f64(y).f64(0);
        // A negative branch stands for the root: it has 0 branches, and the field after the count
        // is written as 0.
        x.u32(0).u16(branch < 0 ? 0 : 1).u16(branch < 0 ? 0 : static_cast<unsigned>(branch));
    };
    tree_node(80, 0, 40, kDecisionNode, kTreeHead, 0, -1);
    tree_node(81, 80, 50, kChanceNode, 0, 50, 0);
    // The text block names its tree node by number and follows right after it, before the two
    // endpoints.
    x.u16(10107).u32(81).f64(5).f64(6).font(-30, "Arial").u32(kBlockOnTree | kBlockAttached).u16(4).str("tree");
    tree_node(82, 81, 0, kValueNode, 0, 80, 0);
    tree_node(83, 81, 0, kValueNode, 0, 20, 1);
    // Dial comes last here, but the writer puts its kind before Profit's, so it has to move from
    // the end of the file to the third place among the nodes.
    x.u16(10002).u32(30).u32(0).f64(900).f64(0).u16(4).str("Dial");
    x.u16(134).u32(0).u32(0).u32(0).u32(0);

    // What a read document must hold, whatever it was read from.
    auto check = [](const CDrawDoc& doc, const char* which) {
        SCOPED_TRACE(which);
        ModelNode* invest = doc.FindNode("Invest");
        ModelNode* market = doc.FindNode("Market");
        ModelNode* profit = doc.FindNode("Profit");
        ModelNode* dial = doc.FindNode("Dial");
        // A fatal check inside a lambda returns from the lambda alone, which is enough to keep the
        // lines below it from following a null pointer.
        ASSERT_TRUE(invest && market && profit && dial);
        // The sources keep the order of the file.
        const LinkSource* a = doc.link_sources;
        ASSERT_TRUE(a && a->next && !a->next->next);
        const LinkSource* b = a->next;
        EXPECT_STREQ(a->name, "a.xlsx");
        EXPECT_STREQ(b->name, "b.xlsx");
        // The links are compared as pointers to the sources in the list, which shows that 70 and
        // 71 were resolved before the objects were numbered again.
        EXPECT_EQ(invest->link_source, a);
        EXPECT_EQ(market->link_source, b);
        EXPECT_EQ(profit->link_source, nullptr);
        ASSERT_NE(doc.arc_first, nullptr);
        ASSERT_NE(doc.arc_first->next, nullptr);
        // Numbered in the writer's order: sources, Invest, Market, Dial, Profit, the two arcs,
        // the tree nodes with Market's text block after its node, the free text block.
        EXPECT_EQ(a->object_id, 2u);
        EXPECT_EQ(b->object_id, 3u);
        EXPECT_EQ(invest->object_id, 4u);
        EXPECT_EQ(market->object_id, 5u);
        EXPECT_EQ(dial->object_id, 6u);
        EXPECT_EQ(profit->object_id, 7u);
        EXPECT_EQ(doc.arc_first->object_id, 8u);
        EXPECT_EQ(doc.arc_first->next->object_id, 9u);
        std::vector<std::string> tree;
        std::vector<std::uint32_t> tree_ids;
        for (const TreeNode* t = doc.tree_first; t; t = t->next) {
            // Each tree node becomes its name, its parent's name after a less-than sign, and the
            // text of its block if it has one. One comparison then covers order, parents and
            // blocks.
            tree.push_back((t->model_node ? t->model_node->GetName(false) : std::string("end")) + "<" +
                           (t->parent && t->parent->model_node ? t->parent->model_node->GetName(false) : "-") +
                           (t->text_block ? std::string(" ") + t->text_block->text : std::string()));
            tree_ids.push_back(t->object_id);
            if (t->text_block) tree_ids.push_back(t->text_block->object_id);
        }
        EXPECT_EQ(tree, (std::vector<std::string>{"Invest<-", "Market<Invest tree", "end<Market", "end<Market"}));
        // 12 is Market's text block, numbered straight after its node 11, so the two endpoints get
        // 13 and 14.
        EXPECT_EQ(tree_ids, (std::vector<std::uint32_t>{10, 11, 12, 13, 14}));
        ASSERT_NE(doc.block_first, nullptr);
        EXPECT_EQ(doc.block_first->object_id, 15u);
        EXPECT_EQ(doc.last_object_id, 15u);
        // Arcs keep their end nodes: Market's arc was read first.
        EXPECT_EQ(doc.arc_first->from, market);
        EXPECT_EQ(doc.arc_first->to, profit);
        EXPECT_EQ(doc.arc_first->next->from, invest);
        EXPECT_EQ(doc.arc_first->next->to, profit);
    };
    CDrawDoc read;
    read_model_records(read, x.b.data(), x.b.size(), 5);
    check(read, "the hand-built file");
    const std::vector<unsigned char> first = write_model_records(read, 5);
    CDrawDoc again;
    read_model_records(again, first.data(), first.size(), 5);
    check(again, "the first save");
    // Reading the first save gives numbers equal to those it contains, so the next write repeats
    // it exactly.
    EXPECT_EQ(write_model_records(again, 5), first);
    // The first save names the sources and nodes by their new numbers.
    Bytes dial_record, source_b, market_link;
    // The same records as in the hand-built file with the old numbers replaced: Dial from 30 to 6,
    // the second source from 71 to 3, and Market's link to that source likewise.
    dial_record.u16(10002).u32(6).u32(0).f64(900).f64(0).u16(4).str("Dial");
    source_b.u16(8115).u16(6).u16(1).u32(3).u16(0).u16(0).str("b.xlsx");
    market_link.u16(133).u16(0).u32(3).u8(0);
    for (const Bytes* r : {&dial_record, &source_b, &market_link})
        EXPECT_NE(std::search(first.begin(), first.end(), r->b.begin(), r->b.end()), first.end());
}

// Looks at the five kinds of objects a read can add. Texts and settings from the header are not
// considered.
bool is_empty_document(const CDrawDoc& doc) {
    return doc.NodeCount() == 0 && !doc.arc_first && !doc.tree_first && !doc.block_first && !doc.link_sources;
}

// The full model is cut at each length short of the whole. Either the cut falls between two
// records and the read succeeds, or the read fails with the damage error and leaves no objects
// behind.
TEST(ModelRecordFileDamage, TruncationAtEveryOffsetFailsCleanly) {
    fixture::TestHost host;
    host.box = [](const std::string&, unsigned) { return IDOK; };
    CDrawDoc source;
    build_full_model(source);
    const auto bytes = write_model_records(source, 5);
    // Offsets where a record ends: cutting there leaves a shorter, valid file.
    std::vector<bool> boundary(bytes.size() + 1, false);
    int failures = 0;
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        CDrawDoc doc;
        try {
            read_model_records(doc, bytes.data(), cut, 5);
            boundary[cut] = true;
        } catch (const JovError& e) {
            ++failures;
            // Objects read before the failure must be gone as well, even when the cut lies far
            // into the file.
            EXPECT_TRUE(is_empty_document(doc)) << cut;
            EXPECT_NE(e.text().find("Model file damaged"), std::string::npos) << cut << ": " << e.text();
        }
    }
    EXPECT_GT(failures, 0);
    // Whatever read must have stopped at the start of a record of the full file.
    EXPECT_FALSE(boundary[7]);
}

TEST(ModelRecordFileDamage, BadRecordsAreRefusedWithAClearError) {
    const std::vector<unsigned char> golden = invest_golden();
    // Takes out a number of bytes at an offset and puts others in their place. With 0 to remove it
    // only inserts, and the golden bytes themselves stay unchanged for the next case.
    auto with = [&](std::size_t at, const std::vector<unsigned char>& replace, std::size_t remove) {
        std::vector<unsigned char> b = golden;
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + remove));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), replace.begin(), replace.end());
        return b;
    };
    auto append = [&](const std::vector<unsigned char>& tail) {
        std::vector<unsigned char> b = golden;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // The header record is 118 bytes up to the objective's length, 2 for that length, and 7 for
    // Profit with its closing zero.
    const std::size_t header = 8 + 120 + 7;  // signature, header record, objective text
    // Six bytes further, past the record of type 131 with its 32-bit value, the first node begins.
    const std::size_t first_node = header + 6;
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* message_part;
    };
    Bytes unknown, orphan, arc_nowhere, tree_nowhere, huge_table, negative_text, bad_table, tree_parent, tree_loop;
    unknown.u16(20000);
    // Node 2 exists and node 99 does not, so it is the missing end that has the arc refused.
    arc_nowhere.u16(10004).f64(0).f64(0).f64(1).u32(2).u32(99).u32(1);
    // The parent is 0, meaning none, so nothing but the missing model node 77 is wrong with this
    // tree node.
    tree_nowhere.u16(11006).u32(50).u32(0).u32(0).u32(77).u16(0).u32(0).f64(0).f64(0).f64(0).u32(0).u16(0).u16(0);
    // The kind is 3 without a model node, a proper endpoint; only its parent 51 is nowhere in the
    // file.
    tree_parent.u16(11006).u32(50).u32(51).u32(0).u32(0).u16(3).u32(0).f64(0).f64(0).f64(0).u32(0).u16(0).u16(0);
    // A node whose parents run into a loop that does not pass through it.
    for (auto [id, parent] : {std::pair<unsigned, unsigned>{50, 51}, {51, 52}, {52, 51}})
        tree_loop.u16(11006).u32(id).u32(parent).u32(0).u32(0).u16(3).u32(0).f64(0).f64(0).f64(0).u32(0).u16(0).u16(0);
    // The claimed count and size must be checked against the bytes that are left before anything
    // is reserved or multiplied by them.
    huge_table.u16(6123).u32(4).u32(0xFFFFFFF0).u32(0xFFFFFFF0);
    // 0xFFFE read as a signed 16-bit length is -2.
    negative_text.u16(132).u16(0xFFFE).u8(0);
    // The record announces 10 bytes, and the first offset, 8, lies within them. The second, 99,
    // does not.
    bad_table.u16(6123).u32(4).u32(2).u32(10).u32(8).u32(99).u8('a').u8(0);
    // A states record for node 2, which is in the file, but inserted ahead of it. What counts is
    // the order, not whether the node turns up later.
    orphan.u16(9102).u32(2).u16(2).u16(0).u16(3).str("a\r\nb");
    const std::vector<Case> cases = {
        {"wrong signature", with(0, {0x00}, 1), "signature"},
        {"unknown record type", append(unknown.b), "unknown record type 20000"},
        {"sub-record before any node", with(header, orphan.b, 0), "without its node"},
        {"arc to a node that is not there", append(arc_nowhere.b), "end nodes"},
        {"tree node of a missing model node", append(tree_nowhere.b), "model node"},
        {"tree node of a missing parent", append(tree_parent.b), "parent"},
        {"tree parents in a loop", append(tree_loop.b), "loop"},
        {"huge table count", append(huge_table.b), "longer than the file"},
        {"negative text length", append(negative_text.b), "negative"},
        {"table offsets outside the table", append(bad_table.b), "offsets"},
    };
    (void)first_node;
    for (const Case& c : cases) {
        CDrawDoc doc;
        // Each case must fail for its own reason, so a part of the message is compared and not
        // just the fact that an error was raised.
        const std::string text = raised_text([&] { read_model_records(doc, c.bytes.data(), c.bytes.size(), 5); });
        EXPECT_NE(text.find(c.message_part), std::string::npos) << c.what << ": " << text;
        EXPECT_TRUE(is_empty_document(doc)) << c.what;
    }
}

// Dependence arcs that close a cycle between two events are something no drawing makes: such
// a file is refused as damaged, where building its default tree used to end the program.
TEST(ModelRecordFile, DependenceArcsInACycleAreRefused) {
    CDrawDoc doc;
    ModelNode* invest = add_node(doc, kDecisionNode, "Invest", {"Yes", "No"});
    ModelNode* market = add_node(doc, kChanceNode, "Market", {"Good", "Bad"});
    fixture::set_table(doc, market, 0, {"0.6", "0.4"}, 2);
    doc.NewArc(kArcInformation, invest, market);
    // Saved before the second arc is added, so the two byte strings differ in that arc's record,
    // and the refusal can be put down to it. The writer does not object to the cycle; the reader
    // does.
    const std::vector<unsigned char> open_bytes = write_model_records(doc, 5);
    doc.NewArc(kArcInformation, market, invest);
    const std::vector<unsigned char> cycle_bytes = write_model_records(doc, 5);

    // The control: one arc from Invest to Market is read to the last byte.
    CDrawDoc fine;
    EXPECT_EQ(read_model_records(fine, open_bytes.data(), open_bytes.size(), 5), open_bytes.size());
    CDrawDoc damaged_doc;
    const std::string text =
        raised_text([&] { read_model_records(damaged_doc, cycle_bytes.data(), cycle_bytes.size(), 5); });
    EXPECT_NE(text.find("Model file damaged: dependence arcs that form a cycle"), std::string::npos) << text;
}

// Arcs that close no cycle of dependence arcs can still leave the default tree's walk no node to
// take: here the market's value arc makes the payoff wait for the market, and the payoff's
// dependence arc makes the market wait for the payoff. Such a file is refused as damaged too,
// where its default tree used to end the program with an internal error.
TEST(ModelRecordFile, ArcsThatLeaveNoNodeToTakeNextAreRefused) {
    CDrawDoc doc;
    ModelNode* market = add_node(doc, kChanceNode, "Market", {"Good", "Bad"});
    fixture::set_table(doc, market, 0, {"0.6", "0.4"}, 2);
    // Payoff has no table and no states; the arcs alone decide whether the walk can proceed.
    ModelNode* payoff = add_node(doc, kValueNode, "Payoff", {});
    doc.NewArc(kArcValues, market, payoff);
    const std::vector<unsigned char> open_bytes = write_model_records(doc, 5);
    // Together with the value arc this makes a loop of two arcs, but just one of them is a
    // dependence arc, so a check limited to those finds no cycle and the failure needs its own
    // message.
    doc.NewArc(kArcInformation, payoff, market);
    const std::vector<unsigned char> blocked_bytes = write_model_records(doc, 5);

    CDrawDoc fine;
    EXPECT_EQ(read_model_records(fine, open_bytes.data(), open_bytes.size(), 5), open_bytes.size());
    CDrawDoc damaged_doc;
    const std::string text = raised_text(
        [&] { read_model_records(damaged_doc, blocked_bytes.data(), blocked_bytes.size(), 5); });
    EXPECT_NE(text.find("Model file damaged: dependence arcs that leave no node to take next"),
              std::string::npos)
        << text;
    // The problem shows only when the arcs are looked at together, after the nodes have been read,
    // and the document must be emptied even then.
    EXPECT_TRUE(is_empty_document(damaged_doc));
}

}  // namespace
}  // namespace jov
