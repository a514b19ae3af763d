// Older record forms built byte by byte, and combining one model into another: each form is
// read as the current form would be stored, forms before 3.0 are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/record_file.h"
#include "platform/files.h"
#include "tests/model/model_fixture.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using fixture::add_node;
using fixture::entries;

// Builds a record file in memory, one field at a time. The appending methods return the object
// itself, so a chain of calls reads in the order of the bytes. Nothing checks lengths or counts: a
// caller that writes a wrong count gets a malformed record, not an error here.
struct Bytes {
    std::vector<unsigned char> b;
    Bytes() {
        // Eight leading bytes go in before any record, so a new Bytes is ready for records at
        // once. Code that joins two builders must skip these eight in the second one.
        for (unsigned c : {0xF1, 0xE2, 0xD3, 0xC4, 0xB5, 0xA6, 0x97, 0xAA}) u8(c);
    }
    Bytes& u8(unsigned v) {
        b.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    // Low byte first: 400 is 0x190 and is stored as 0x90, 0x01. The wider integers and the floats
    // are built on this, so their byte order does not depend on the host.
    Bytes& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    // Low half first: 70000 is 0x11170, stored as 0x1170 and then 0x0001.
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& f32(float f) {
        std::uint32_t v;
        // Copying the bits keeps the float's exact pattern without reading it through a pointer of
        // another type, which the language does not allow.
        std::memcpy(&v, &f, 4);
        return u32(v);
    }
    Bytes& f64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
    }
    // Appends the text and a terminating zero. The length fields that callers write before it
    // leave that zero out: "Set" goes with a length of 3 but takes four bytes.
    Bytes& str(const std::string& s) {
        for (char c : s) u8(static_cast<unsigned char>(c));
        return u8(0);
    }
    Bytes& zeros(int n) {
        for (int i = 0; i < n; ++i) u8(0);
        return *this;
    }
    // A font takes 50 bytes: five 16-bit fields, eight zeros and a face name padded to 32 bytes. A
    // negative height is kept as its 16-bit pattern, so -40 becomes 0xFFD8. A face of 32
    // characters or more would be cut and leave no terminating zero.
    Bytes& font(std::int16_t height, const char* face) {
        u16(static_cast<std::uint16_t>(height)).u16(0).u16(0).u16(0).u16(400);
        zeros(8);
        for (int i = 0; i < 32; ++i) u8(i < static_cast<int>(std::strlen(face)) ? face[i] : 0);
        return *this;
    }
    // Old node forms: 16-bit identifier and flags, float position.
    Bytes& node3(unsigned type, unsigned id, unsigned flags, const std::string& name) {
        return u16(type).u16(id).u16(flags).f32(0).f32(0).u16(static_cast<unsigned>(name.size())).str(name);
    }
    // The names come as one text with "\r\n" between states, and its length is worked out here.
    // The count is passed apart from them and has to agree with the names given.
    Bytes& states6102(std::uint32_t id, unsigned count, const std::string& names) {
        return u16(6102).u32(id).u16(count).u16(static_cast<unsigned>(names.size())).str(names);
    }
    // A string table of the texts in the older form with a 16-bit owner.
    Bytes& table(unsigned type, unsigned owner, const std::vector<std::string>& texts) {
        // The size covers the offset array and the texts with their zeros. For {"10", "20"} that
        // is 2 * 4 + 3 + 3 = 14.
        std::uint32_t size = static_cast<std::uint32_t>(4 * texts.size());
        for (const std::string& t : texts) size += static_cast<std::uint32_t>(t.size() + 1);
        u16(type).u16(owner).u32(static_cast<std::uint32_t>(texts.size())).u32(size);
        // Offsets count from the start of the offset array, so the first text lies just behind
        // that array. For {"10", "20"} the offsets are 8 and 11.
        std::uint32_t at = static_cast<std::uint32_t>(4 * texts.size());
        for (const std::string& t : texts) {
            u32(at);
            at += static_cast<std::uint32_t>(t.size() + 1);
        }
        for (const std::string& t : texts) str(t);
        return *this;
    }
    // The ends are 16-bit identifiers, the ones given to node3, so the node records of both ends
    // are written before the arc in these models.
    Bytes& arc3004(unsigned from, unsigned to, unsigned flags) {
        return u16(3004).f32(0).f32(0).f32(100).u16(from).u16(to).u16(flags);
    }
};

// The version is given by the caller and is not part of the bytes, so one Bytes can be read as
// several versions to compare the results.
void read(CDrawDoc& doc, const Bytes& bytes, int version = 5, const ModelReadOptions& options = {}) {
    read_model_records(doc, bytes.b.data(), bytes.b.size(), version, options);
}

// Collects one kind's linked list into a vector in list order. The tests index it by the order of
// the records in the file.
std::vector<ModelNode*> nodes_of(const CDrawDoc& doc, int kind) {
    std::vector<ModelNode*> v;
    for (ModelNode* n = doc.node_first[kind]; n; n = n->next) v.push_back(n);
    return v;
}

TEST(OlderRecordForms, RecordsBeforeThreeAreRefusedAfterAWarning) {
    fixture::TestHost host;
    std::vector<std::string> shown;
    host.box = [&](const std::string& text, unsigned) {
        shown.push_back(text);
        return IDOK;
    };
    // A valid node and its states come first, and the 1002 record behind them is the one refused.
    Bytes b;
    b.node3(3000, 1, 0, "D").states6102(1, 2, "a\r\nb");
    b.u16(1002).u16(0);
    CDrawDoc doc;
    const std::string error = raised_text([&] { read(doc, b); });
    EXPECT_NE(error.find("pre 3.0"), std::string::npos) << error;
    // This has to stop the test when nothing was shown, since the next line indexes the first
    // message.
    ASSERT_GE(shown.size(), 1u);
    EXPECT_EQ(shown[0], "File contains records from a pre 3.0 file format. Contact support for assistance.");
    // The node in front of the refused record must not stay behind: a failed read leaves the
    // document without nodes.
    EXPECT_EQ(doc.NodeCount(), 0);
}

TEST(OlderRecordForms, NodeFormsAndTheIndependentMark) {
    Bytes b;
    // Both chance nodes are stored with flags 0, so the independent mark seen below comes from the
    // record type: 3001 gets it and 4001 does not.
    b.node3(3001, 1, 0, "Old chance");
    b.node3(4001, 2, 0, "Plain chance");
    // Here the identifier is 32 bits wide but the flags still 16. 70000 does not fit in 16 bits,
    // so a reader that took the narrow form would misplace every field after it.
    b.u16(6002).u32(70000).u16(0x40).f32(1.5f).f32(-2.5f).u16(3).str("Set");
    // Both identifier and flags are 32 bits wide. Of 0x10020 the bit 0x10000 is kept and 0x20 is
    // removed.
    b.u16(9003).u32(70001).u32(0x10020).f32(10).f32(20).u16(1).str("V");
    CDrawDoc doc;
    read(doc, b);
    auto chance = nodes_of(doc, kChanceNode);
    ASSERT_EQ(chance.size(), 2u);
    EXPECT_TRUE(chance[0]->flags & kNodeIndependent);
    EXPECT_FALSE(chance[1]->flags & kNodeIndependent);
    auto set = nodes_of(doc, kControlledNode);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0]->GetName(true), "Set");
    EXPECT_EQ(set[0]->flags, 0x40u);
    EXPECT_DOUBLE_EQ(set[0]->cy, -2.5);
    EXPECT_EQ(set[0]->y, -3);  // halves away from zero
    auto values = nodes_of(doc, kValueNode);
    ASSERT_EQ(values.size(), 1u);
    // Every node read is marked read; the flag of a dropped definition kind goes.
    EXPECT_EQ(values[0]->flags, 0x10000u);
    EXPECT_TRUE(values[0]->role_flags & kRoleRead);
}

TEST(OlderRecordForms, ProbabilityRowsGetTheirLastEntryBack) {
    Bytes b;
    // With three states, a stored row of a 104 table holds two entries, so the four texts make two
    // rows. Reading adds an empty third entry to each row, which gives 2 * 3 = 6.
    b.node3(3001, 1, 0, "C").states6102(1, 3, "a\r\nb\r\nc");
    b.table(104, 1, {"0.1", "0.2", "0.3", "0.4"});
    CDrawDoc doc;
    read(doc, b, 3);
    ModelNode* c = doc.node_first[kChanceNode];
    EXPECT_EQ(c->table_entries[0], 6);
    EXPECT_EQ(entries(c, 0), (std::vector<std::string>{"0.1", "0.2", "", "0.3", "0.4", ""}));
    // Six offsets take 24 bytes, four texts of three characters with their zeros take 16, and the
    // two added empty texts take one zero each: 42 in all.
    EXPECT_EQ(c->table_bytes[0], 6 * 4 + 4 * 4 + 2);
    // 112 keeps the rows; a value node's table goes to its values.
    Bytes v;
    v.node3(3003, 1, 0, "V").table(112, 1, {"5", "6"});
    CDrawDoc doc2;
    read(doc2, v, 3);
    EXPECT_EQ(entries(doc2.node_first[kValueNode], 1), (std::vector<std::string>{"5", "6"}));
}

TEST(OlderRecordForms, VersionTwoGetsDefaultStatesAndANotice) {
    struct Case {
        unsigned type;
        unsigned count;
        int expected;
    };
    // The chance node gets its middle state, counted from 0: 2 of five, and the lower middle 1 of
    // four. With a single state it gets -1. The decision node gets its first state, 0.
    for (const Case& c : {Case{3001, 5, 2}, Case{3001, 4, 1}, Case{3001, 1, -1}, Case{3000, 3, 0}}) {
        Bytes b;
        // Builds "s0\r\ns1\r\n..." with as many names as the count says, so that the record agrees
        // with itself.
        std::string names = "s0";
        for (unsigned i = 1; i < c.count; ++i) names += "\r\ns" + std::to_string(i);
        b.node3(c.type, 1, 0, "N");
        // 0x7777 stands in the field of the default state and is far beyond any state here. The
        // expected values show that version 2 does not take it.
        b.u16(9102).u32(1).u16(c.count).u16(0x7777).u16(static_cast<unsigned>(names.size())).str(names);
        // The workspace is declared before the document that points to it, so it is destroyed
        // after it. The pointer has to be set before reading, because the read passes its notice
        // on to the workspace.
        CJovDoc workspace;
        CDrawDoc doc;
        doc.workspace = &workspace;
        read(doc, b, 2);
        // The two types used, 3000 and 3001, lie as far above 3000 as their kinds' places in the
        // array of lists.
        ModelNode* n = doc.node_first[c.type - 3000];
        EXPECT_EQ(n->default_state, c.expected) << c.count;
        EXPECT_EQ(n->state_count, static_cast<int>(c.count));
        EXPECT_TRUE(doc.load_notices & kNoticeDefaultStates);
        // The workspace's reader tells the user once the whole file is read.
        EXPECT_TRUE(workspace.defaultStatesSet) << c.count;
        EXPECT_FALSE(workspace.setEventDataDropped);
    }
    // From version 3 on the stored default state is taken.
    Bytes b;
    // The same 9102 record with a valid default of 1. Read as version 3 the field counts, and no
    // notice is raised in the document or the workspace.
    b.node3(3001, 1, 0, "N").u16(9102).u32(1).u16(2).u16(1).u16(4).str("a\r\nb");
    CJovDoc workspace;
    CDrawDoc doc;
    doc.workspace = &workspace;
    read(doc, b, 3);
    EXPECT_EQ(doc.node_first[kChanceNode]->default_state, 1);
    EXPECT_FALSE(doc.load_notices & kNoticeDefaultStates);
    EXPECT_FALSE(workspace.defaultStatesSet);
}

TEST(OlderRecordForms, DiscardedStateInformationWarnsOnce) {
    fixture::TestHost host;
    std::vector<std::string> shown;
    host.box = [&](const std::string& text, unsigned) {
        shown.push_back(text);
        return IDOK;
    };
    Bytes b;
    b.node3(3001, 1, 0, "C");
    // Two records that each lose their state information, but the expected list holds one message:
    // the warning is given once for the read, not once per record.
    for (int i = 0; i < 2; ++i) b.u16(102).u16(0).u16(3).str("xyz");
    CDrawDoc doc;
    read(doc, b, 3);
    EXPECT_EQ(shown, (std::vector<std::string>{"State information discarded"}));
}

TEST(OlderRecordForms, CarrierValueNodeMergesIntoItsSource) {
    // q -> carrier -> r, the carrier a value node flagged 0x8 holding q's values; s -> carrier.
    Bytes b;
    b.node3(3000, 1, 0, "q").states6102(1, 2, "a\r\nb");
    b.node3(3000, 2, 0, "s").states6102(2, 2, "a\r\nb");
    // 0x8 marks the node as a carrier. The extra 0x40 is there to show that this flag moves to q
    // together with the values.
    b.node3(3003, 3, 0x8 | 0x40, "carrier").table(123, 3, {"10", "20"});
    b.node3(3003, 4, 0, "r");
    // Three arcs go in. The one from q to the carrier disappears, since both its ends become q.
    // The carrier's arc to r then starts at q, and the arc from s ends at q, which leaves two.
    b.arc3004(1, 3, 1).arc3004(2, 3, 1).arc3004(3, 4, 1);
    CDrawDoc doc;
    read(doc, b, 3);
    EXPECT_EQ(doc.FindNode("carrier"), nullptr);
    ModelNode* q = doc.FindNode("q");
    ModelNode* s = doc.FindNode("s");
    ModelNode* r = doc.FindNode("r");
    ASSERT_TRUE(q && s && r);
    // The carrier's table 123 becomes table 1 of q, the place where a value node's own values go.
    EXPECT_EQ(entries(q, 1), (std::vector<std::string>{"10", "20"}));
    EXPECT_TRUE(q->flags & 0x40);
    ModelArc* qr = q->FindArcTo(r);
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->flags, kArcInformation);
    ModelArc* sq = s->FindArcTo(q);
    ASSERT_NE(sq, nullptr);
    EXPECT_EQ(sq->flags, kArcInformation);
    // Counting the document's whole list also catches an arc that was detached from its nodes but
    // left in the list.
    int arcs = 0;
    for (ModelArc* a = doc.arc_first; a; a = a->next) ++arcs;
    EXPECT_EQ(arcs, 2);
}

// A version-2 model whose carrier holds two values for q, written as version 5, read back and
// written again: the two writes are the same bytes. A dummy q keeps no data, as when its own
// table is read (a dummy carrier already drops its table when it is read): asked once, at the
// first read.
TEST(OlderRecordForms, MergedCarrierDataSurvivesASecondSaveUnlessItsNodeIsADummy) {
    const struct Case {
        const char* what;
        unsigned q_flags, carrier_flags;
        std::vector<std::string> kept;
        const char* asked_about;  // the node named by the question; null: none asked
    } cases[] = {
        {"plain q", 0, 0x8, {"1", "2"}, nullptr},
        {"dummy q", 0x2, 0x8, {}, "q"},
        {"dummy carrier", 0, 0x8 | 0x2, {}, "carrier"},
    };
    // A new host and question list for each case, so that questions from one case cannot satisfy
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::TestHost host;
        std::vector<std::string> asked;
        host.box = [&](const std::string& text, unsigned) {
            asked.push_back(text);
            return IDOK;
        };
        Bytes b;
        b.node3(3000, 1, c.q_flags, "q").states6102(1, 2, "a\r\nb");
        b.node3(3003, 2, c.carrier_flags, "carrier").table(123, 2, {"1", "2"});
        b.arc3004(1, 2, 1);
        CDrawDoc doc;
        read(doc, b, 2);
        ModelNode* q = doc.FindNode("q");
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(doc.FindNode("carrier"), nullptr);
        EXPECT_EQ(entries(q, 1), c.kept);
        // The expected list is empty when no question is named and holds one entry otherwise, so
        // comparing whole lists also catches a question asked twice.
        std::vector<std::string> question;
        if (c.asked_about)
            question.push_back("Data not loaded for dummy node \"" + std::string(c.asked_about) + "\"");
        EXPECT_EQ(asked, question);
        // Emptied here so that the second read can be checked for silence: the data dropped at the
        // first read was not written, so there is nothing left to ask about.
        asked.clear();
        const std::vector<unsigned char> first = write_model_records(doc, 5);
        CDrawDoc again;
        read_model_records(again, first.data(), first.size(), 5);
        EXPECT_TRUE(asked.empty());
        const ModelNode* back = again.FindNode("q");
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(entries(back, 1), c.kept);
        // Comparing the bytes covers everything the writer stores, not just the table checked
        // above. A merge that left something unsettled would show up as a difference here.
        EXPECT_EQ(write_model_records(again, 5), first);
    }
}

TEST(OlderRecordForms, OldArcsIntoChanceNodesConditionItsProbabilities) {
    Bytes b;
    b.node3(3000, 1, 0, "d").states6102(1, 2, "a\r\nb");
    b.node3(3001, 2, 0, "indep").states6102(2, 2, "a\r\nb");
    b.node3(4001, 3, 0, "dep").states6102(3, 2, "a\r\nb");
    // The two 3004 arcs differ both in their stored flag, 0 and 1, and in the form of the node
    // they enter, 3001 and 4001.
    b.arc3004(1, 2, 0).arc3004(1, 3, 1);
    b.u16(124).f32(0).f32(0).f32(1).u16(2).u16(3).u16(0);
    CDrawDoc doc;
    read(doc, b, 3);
    // The document's arc list keeps the order of the file, so the three arcs can be told apart by
    // position.
    ModelArc* first = doc.arc_first;
    // The arc into the 3001 node ends up with the probability and value flags, the one into the
    // 4001 node with the probability flag alone. Neither stored flag is taken as it stands.
    EXPECT_EQ(first->flags, kArcProbabilities | kArcValues);
    EXPECT_EQ(first->next->flags, kArcProbabilities);
    EXPECT_EQ(first->next->next->flags, 0u);  // 124 arcs are taken as written
}

TEST(OlderRecordForms, OldTreeNodesAndTheirChosenBranches) {
    Bytes b;
    b.node3(3000, 1, 0, "D").states6102(1, 3, "a\r\nb\r\nc");
    b.u32(0);  // placeholder replaced below
    b.b.resize(b.b.size() - 4);
    // The header of an edited tree: flag 0x8000.
    Bytes h;
    h.u16(9109).u32(9).u16(0x8000).font(-40, "Arial").font(-35, "Tahoma").f32(1).f32(1).u16(1).u16(0).str("");
    // The header has to come before the node records, so these are copied in behind it. Skipping
    // eight bytes leaves out the second builder's leading bytes, which would otherwise be read as
    // a record.
    h.b.insert(h.b.end(), b.b.begin() + 8, b.b.end());
    // Root: 3006 with the text-branch flag; two children; the chosen one holds ~1 in the old form.
    h.u16(3006).u16(10).u16(0).u16(0).u16(1).u16(0).u16(0).u16(0).u16(0x30).f32(0).f32(0).f32(0).u16(0).u16(0);
    h.u16(3006).u16(11).u16(10).u16(0).u16(0).u16(5).u16(0).u16(3).u16(0x8000).f32(100).f32(40).f32(0).u16(1).u16(
        static_cast<std::uint16_t>(~1));
    // The other child comes in the form with 32-bit identifiers and holds two branches, 0 and 2,
    // written plainly. Both forms may stand in one tree and refer to the same parent, 10.
    h.u16(6006).u32(12).u32(10).u32(0).u32(0).u32(0).u16(0).u16(3).u16(0).f32(100).f32(-40).f32(0).u16(2).u16(0).u16(2);
    CJovDoc workspace;
    CDrawDoc doc;
    doc.workspace = &workspace;
    read(doc, h, 3);
    TreeNode* root = doc.tree_first;
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->first_child, nullptr);
    TreeNode* chosen = root->first_child;
    TreeNode* other = chosen->next_sibling;
    ASSERT_NE(other, nullptr);
    EXPECT_DOUBLE_EQ(chosen->y, 40);
    // The file and the document mark the choice in opposite ways. The stored ~1 (0xFFFE) is the
    // chosen branch and is read as plain 1, while the stored 0 and 2 are not chosen and become ~0
    // and ~2, which are -1 and -3.
    EXPECT_EQ(chosen->branches[0], 1);
    EXPECT_EQ(other->branches[0], ~0);
    EXPECT_EQ(other->branches[1], ~2);
    EXPECT_EQ(chosen->GetChosenBranch(), 1);
    // Reading this edited tree raises the notice in the document and also sets the mark in the
    // workspace it points to.
    EXPECT_TRUE(doc.load_notices & kNoticeSetEvents);
    EXPECT_TRUE(workspace.setEventDataDropped);
    EXPECT_EQ(root->model_node, doc.FindNode("D"));
}

TEST(OlderRecordForms, HeadersKeepingDisplayFontsAreScaledToTheDefaultFont) {
    // The plain canvas: default font height 13 at 96 pixels an inch, 34.39583 units.
    const double unit = 13 * 254.0 / 96;
    struct Case {
        std::int16_t height;
        double zoom;
    };
    // A height of -40 gives 40 / 34.39583, about 1.163. For -34 the ratio would be about 0.989,
    // but the zoom becomes exactly 1. A positive height is first multiplied by 0.85, so 50 gives
    // about 1.236.
    for (const Case& c : {Case{-40, 40 / unit}, Case{-34, 1.0}, Case{50, 50 / unit * 0.85}}) {
        Bytes b;
        // The two stored zooms are 9 so that they cannot be mistaken for a result: both zooms are
        // worked out from the font heights instead. The face is replaced too, Courier by the
        // default Arial.
        b.u16(7109).u32(5).u16(0).font(c.height, "Courier").font(-34, "Courier").f32(9).f32(9).u16(1).u16(2).str("Ob");
        CDrawDoc doc;
        read(doc, b);
        EXPECT_NEAR(doc.infl_zoom, c.zoom, 1e-12) << c.height;
        EXPECT_DOUBLE_EQ(doc.tree_zoom, 1.0);
        EXPECT_EQ(std::string(doc.infl_base_font.face_name), "Arial");
        EXPECT_EQ(doc.key, 5);
        EXPECT_EQ(doc.objective_text, "Ob");
    }
    Bytes b;
    // This form has no key: the flags follow the type directly. The document must still end up
    // with a key that is not 0, which is checked last.
    b.u16(3109).u16(0x8000).font(-40, "Courier").font(-40, "Courier").zeros(8).u16(3).u16(0).str("");
    CDrawDoc doc;
    read(doc, b);
    EXPECT_EQ(doc.attribute_count, 3);
    EXPECT_TRUE(doc.doc_flags & kDocTreeEdited);
    EXPECT_NE(doc.key, 0);
}

TEST(OlderRecordForms, TextBlocksAndLinkSources) {
    fixture::TestHost host;
    std::vector<std::string> shown;
    host.box = [&](const std::string& text, unsigned) {
        shown.push_back(text);
        return IDOK;
    };
    Bytes b;
    b.u16(9109).u32(1).u16(0).font(-40, "Arial").font(-35, "Tahoma").f32(1).f32(1).u16(1).u16(0).str("");
    // The font inside a 3005 block is not used. The block gets Tahoma, the second font of the
    // header before it, whereas the 9005 block below keeps its own Verdana.
    b.u16(3005).f32(1).f32(2).font(-99, "Ignored").zeros(4).u16(kBlockOnTree).u16(2).str("hi");
    b.u16(9005).f32(3).f32(4).font(-28, "Verdana").zeros(4).u16(0).u16(2).str("ho");
    // Three forms of link source: 6115 with a 32-bit number, 115 with a 16-bit one, and 116, which
    // is dropped with a message. That is why two sources are counted below.
    b.u16(6115).u16(5).u16(3).u32(77).str("a.xls");
    b.u16(115).u16(5).u16(2).u16(78).str("b.xls");
    b.u16(116).u16(5).u16(1).u16(79).str("c.wk1");
    b.node3(3003, 1, 0, "V");
    // This carries 77, the same number as the a.xls record, and still gives V no definition,
    // because the last source before it was dropped.
    b.u16(117).u16(4).u16(77).str("Cell");
    CDrawDoc doc;
    read(doc, b);
    ASSERT_NE(doc.block_first, nullptr);
    EXPECT_EQ(std::string(doc.block_first->nominal_font.face_name), "Tahoma");
    EXPECT_EQ(std::string(doc.block_last->nominal_font.face_name), "Verdana");
    EXPECT_DOUBLE_EQ(doc.block_last->cy, 4);
    int sources = 0;
    for (LinkSource* s = doc.link_sources; s; s = s->next) {
        ++sources;
        // The 3 and 2 stored in the two source records must not turn up in these fields, which
        // start at 0.
        EXPECT_EQ(s->flags, 0);
        EXPECT_EQ(s->init_count, 0);
    }
    EXPECT_EQ(sources, 2);
    // In the order of the file.
    EXPECT_EQ(std::string(doc.link_sources->name), "a.xls");
    EXPECT_EQ(std::string(doc.link_sources->next->name), "b.xls");
    EXPECT_EQ(shown, (std::vector<std::string>{"Lotus 1-2-3 links are no longer supported. Contact technical "
                                               "support to discuss migration alternatives."}));
    // A definition after a dropped Lotus source is ignored.
    EXPECT_EQ(doc.node_first[kValueNode]->definition, nullptr);
}

TEST(OlderRecordForms, DatabaseSourceNamesBeforeVersionFiveWidenTheMissingNumber) {
    Bytes b;
    const std::string name = "dsn|-1|tbl|-1";
    // The length field says 13, but the name read as version 4 grows to 31 characters, because
    // both -1 fields become the smallest 32-bit integer. The stored length therefore cannot serve
    // as the size of the result.
    b.u16(8115).u16(static_cast<unsigned>(name.size())).u16(0).u32(5).u16(0).u16(1).str(name);
    CDrawDoc doc;
    read(doc, b, 4);
    EXPECT_EQ(std::string(doc.link_sources->name), "dsn|-2147483648|tbl|-2147483648");
    CDrawDoc doc5;
    // The same bytes read as version 5 keep -1, so the change depends on the version passed in and
    // not on the record.
    read(doc5, b, 5);
    EXPECT_EQ(std::string(doc5.link_sources->name), name);
}

TEST(OlderRecordForms, ItemTablesOfVersionTwoWiden) {
    Bytes b;
    b.node3(3003, 1, 0, "V").table(123, 1, {"1", "2"});
    // 32 bytes are two items of 16 bytes, one for each entry of the table just before. In the
    // document an item takes 24 bytes.
    b.u16(6125).u32(1).u32(32);
    for (int i = 0; i < 32; ++i) b.u8(static_cast<unsigned>(i + 1));
    CDrawDoc doc;
    read(doc, b, 2);
    ModelNode* v = doc.node_first[kValueNode];
    const auto* items = reinterpret_cast<const unsigned char*>(v->tables[2]);
    for (int item = 0; item < 2; ++item) {
        // The stored bytes are numbered from 1 to 32, so a wrong step between items shows at once:
        // the second item starts at byte 24 and must begin with 17.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(items[item * 24 + i], item * 16 + i + 1);
        // The last two bytes of the widened item are filled with 0xFF, which is -1 as a 16-bit
        // number.
        EXPECT_EQ(items[item * 24 + 22], 0xFF);
        EXPECT_EQ(items[item * 24 + 23], 0xFF);
    }
}

TEST(OlderRecordForms, OldIncludePathsOfferTheFileAndKeepOnlyItsName) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "jov_old_include";
    std::filesystem::create_directories(dir);
    {
        std::ofstream out(dir / "calc.jov", std::ios::binary);
        out << "x := 1\f trailing";
    }
    fixture::TestHost host;
    std::vector<std::string> asked;
    // The callback refers to this variable, so changing it later changes the answer without
    // setting up the host again.
    int answer = IDNO;
    host.box = [&](const std::string& text, unsigned) {
        asked.push_back(text);
        return answer;
    };
    auto record = [&](const std::string& folder) {
        Bytes b;
        b.u16(114);
        // Writes a field of fixed width, filled up with zeros. A longer text is cut without
        // notice, so the temporary folder's path has to fit in the 130 bytes of its field.
        auto field = [&](const std::string& s, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) b.u8(i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
        };
        field("C:", 3);
        field(folder, 130);
        field("calc", 9);
        field(".jov", 5);
        return b;
    };
    const std::string folder = dir.string() + "/";
    {
        // The answer is No here, yet the document still records the include name, without folder
        // and extension.
        CDrawDoc doc;
        read(doc, record(folder));
        ASSERT_EQ(asked.size(), 1u);
        // The question shows the drive from the record, although the file is found by its folder
        // alone.
        EXPECT_EQ(asked[0], "Do you want to add the include file C:" + folder + "calc.jov to the project?");
        EXPECT_EQ(doc.include_path_2, "calc");
        EXPECT_TRUE(doc.has_include_2);
    }
    {
        // Yes adds the file as a program, so this case needs an open workspace with the document
        // in it. The workspace is closed again so that the next case starts without it.
        CJovDoc& workspace = open_new_workspace();
        answer = IDYES;
        CDrawDoc& doc = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
        read(doc, record(folder));
        CEditTextDoc* program = workspace.FindProgramByName("calc.jov");
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program_text(program->editor), "x := 1\r\n");  // cut at the form feed
        EXPECT_EQ(doc.include_path_2, "calc");
        close_workspace();
    }
    {
        asked.clear();
        CDrawDoc doc;
        // With no such file there is no question, just a message, and the name is kept all the
        // same.
        read(doc, record("/no/such/folder/"));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], "Could not find include file C:/no/such/folder/calc.jov.  You should import the file "
                            "into the project before running an analysis.");
        EXPECT_EQ(doc.include_path_2, "calc");
    }
    std::filesystem::remove_all(dir);
}

// The include file is asked for before it is read: what the file holds when the user says yes
// is what the program gets. Only a regular file is offered (a pipe or a device is not found,
// and never waited for), and in batch or automation mode nothing is taken in.
TEST(OlderRecordForms, IncludeFileIsAskedForBeforeItIsReadAndOnlyWhenSomeoneAnswers) {
    testing::TempFolder dir;
    ASSERT_EQ(write_file_atomic(dir.file("calc.jov"), "x := 1\r\n"), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe.jov").c_str(), 0600), 0);
    // The link leads to a device that delivers zeros without end, so the check must look at what
    // the link points to and not at the link itself.
    ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.jov").c_str()), 0);
    ::alarm(60);  // a reader that waits on the pipe ends the test instead of hanging it
    // The batch mode is shared by the whole program. It is saved here and put back at the end so
    // that later tests do not run in batch mode.
    const int saved_batch = error_state.batch_mode;
    fixture::TestHost host;
    std::vector<std::string> shown;
    host.box = [&](const std::string& text, unsigned) {
        shown.push_back(text);
        // The file changes while the question is open.
        EXPECT_EQ(write_file_atomic(dir.file("calc.jov"), "y := 2\f tail"), 0);
        return IDYES;
    };
    auto record = [&](const std::string& name) {
        Bytes b;
        b.u16(5113);
        auto field = [&](const std::string& s, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i)
                b.u8(i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
        };
        // The 771-byte path record: drive, then folder, name and extension of 256 bytes each.
        field("C:", 3);
        field(dir.path() + "/", 256);
        field(name, 256);
        field(".jov", 256);
        return b;
    };
    const std::string place = "C:" + dir.path() + "/";
    {
        SCOPED_TRACE("asked, then read");
        error_state.batch_mode = 0;
        CJovDoc& workspace = open_new_workspace();
        CDrawDoc& doc = static_cast<CDrawDoc&>(workspace.AddDocument(make_document<CDrawDoc>(test_workspace())));
        read(doc, record("calc"));
        EXPECT_EQ(shown, (std::vector<std::string>{"Do you want to add the include file " + place +
                                                   "calc.jov to the project?"}));
        CEditTextDoc* program = workspace.FindProgramByName("calc.jov");
        ASSERT_NE(program, nullptr);
        EXPECT_EQ(program_text(program->editor), "y := 2\r\n");
        EXPECT_EQ(doc.include_path_1, "calc");
        close_workspace();
    }
    // Neither the pipe nor the link to the device counts as a file: the user gets the message
    // instead of the question, no program appears, and the name is still stored.
    for (const char* name : {"pipe", "zero"}) {
        SCOPED_TRACE(name);
        shown.clear();
        error_state.batch_mode = 0;
        CJovDoc& workspace = open_new_workspace();
        CDrawDoc doc;
        read(doc, record(name));
        EXPECT_EQ(shown,
                  (std::vector<std::string>{"Could not find include file " + place + name +
                                            ".jov.  You should import the file into the project "
                                            "before running an analysis."}));
        EXPECT_EQ(workspace.FindProgramByName(std::string(name) + ".jov"), nullptr);
        EXPECT_EQ(doc.include_path_1, name);
        close_workspace();
    }
    {
        SCOPED_TRACE("batch mode");
        shown.clear();
        // The callback overwrote this file in the first case, so it is written anew. The host
        // would answer Yes, so the absence of the program comes from batch mode and not from a
        // refusal.
        ASSERT_EQ(write_file_atomic(dir.file("calc.jov"), "x := 1\r\n"), 0);
        error_state.batch_mode = 1;
        CJovDoc& workspace = open_new_workspace();
        CDrawDoc doc;
        read(doc, record("calc"));
        EXPECT_EQ(workspace.FindProgramByName("calc.jov"), nullptr);
        EXPECT_EQ(doc.include_path_1, "calc");
        EXPECT_TRUE(doc.has_include_1);
        close_workspace();
    }
    error_state.batch_mode = saved_batch;
    ::alarm(0);
}

// ---- versions 3 and 4 keep trees in their older node form

void build_performing_tree(CDrawDoc& doc) {
    doc.doc_flags = kDocTreeEdited;
    ModelNode* d = add_node(doc, kDecisionNode, "D", {"a", "b"});
    ModelNode* c = add_node(doc, kChanceNode, "C", {"x", "y"});
    TreeNode* root = doc.NewTreeNode(kTreeHead, 0);
    root->model_node = d;
    doc.AppendTreeNode(root);
    TreeNode* target = doc.NewTreeNode(kTreeHead, 0);
    target->model_node = c;
    target->tree_kind = kChanceNode;
    target->y = -500;
    doc.AppendTreeNode(target);
    TreeNode* prev = nullptr;
    for (int i = 0; i < 2; ++i) {
        TreeNode* e = doc.NewTreeNode(0, 1);
        e->branches[0] = static_cast<std::int16_t>(i);
        e->tree_kind = 3;
        e->parent = root;
        e->y = e->iy = 100 - 200 * i;
        e->x = 300;
        // The first child is hung on the root and the second on its older sibling. These links do
        // not put a node into the document's own list, which is why it is also appended there.
        e->prev_sibling = prev;
        (prev ? prev->next_sibling : root->first_child) = e;
        prev = e;
        doc.AppendTreeNode(e);
        if (i == 0) {
            // The link is kept at both ends, and the round trip checks both: perform leads to the
            // head of the tree, performed_by leads back.
            e->perform = target;
            target->performed_by = e;
        }
    }
}

TEST(OlderRecordForms, TreesRoundTripThroughVersionsFourAndThree) {
    for (int version : {4, 3}) {
        CDrawDoc doc;
        build_performing_tree(doc);
        // Written and read with the same version number, since the reader is told the version and
        // the tree records depend on it.
        const auto bytes = write_model_records(doc, version);
        CDrawDoc back;
        read_model_records(back, bytes.data(), bytes.size(), version);
        TreeNode* root = back.FindNode("D")->first_tree_node;
        ASSERT_NE(root, nullptr) << version;
        TreeNode* first = root->first_child;
        ASSERT_NE(first, nullptr);
        TreeNode* second = first->next_sibling;
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->branches[0], 0);
        EXPECT_EQ(second->branches[0], 1);
        // The link must lead to the new document's own head for C, so it is compared with the tree
        // node found through the model node.
        ASSERT_EQ(first->perform, back.FindNode("C")->first_tree_node);
        EXPECT_EQ(first->perform->performed_by, first);
        // The performer gets its continuation back: an endpoint right of its box.
        ASSERT_NE(first->first_child, nullptr) << version;
        EXPECT_EQ(first->first_child->tree_kind, 3);
        EXPECT_EQ(first->first_child->ix, first->rect.right + back.tree_x_spacing + back.tree_half_width);
        // The second endpoint performs nothing, so no continuation is made for it.
        EXPECT_EQ(second->first_child, nullptr);
    }
}

// ---- combining

void build_small(CDrawDoc& doc, const std::string& suffix, double y) {
    ModelNode* d = add_node(doc, kDecisionNode, "D" + suffix, {"a", "b"});
    ModelNode* v = add_node(doc, kValueNode, "V" + suffix, {});
    d->cy = y;
    v->cy = y + 100;
    doc.NewArc(kArcValues, d, v);
}

std::vector<unsigned char> records_of(CDrawDoc& doc) { return write_model_records(doc, 5); }

TEST(CombiningModels, NewItemsAreLinkedAmongThemselvesAndMoveBelow) {
    CDrawDoc source;
    build_small(source, "2", 0);
    CDrawDoc target;
    build_small(target, "1", 0);
    // The two documents number their objects alike: the lookups must keep to the file.
    ASSERT_EQ(source.node_first[kDecisionNode]->object_id, target.node_first[kDecisionNode]->object_id);
    const auto bytes = records_of(source);
    ModelReadOptions combine;
    combine.combine = true;
    read_model_records(target, bytes.data(), bytes.size(), 5, combine);
    ModelNode* d1 = target.FindNode("D1");
    ModelNode* d2 = target.FindNode("D2");
    ModelNode* v2 = target.FindNode("V2");
    ASSERT_TRUE(d1 && d2 && v2);
    // Both files use the same identifiers, so a lookup among the old nodes would have tied D2 to
    // V1. The next checks make sure that the old arc did not move either.
    EXPECT_EQ(d2->first_out_arc->to, v2);
    EXPECT_EQ(d1->first_out_arc->to, target.FindNode("V1"));
    EXPECT_EQ(d2->first_in_arc, nullptr);
    // The old items stay; the new ones move below the old drawing by its top minus 10 less the
    // new drawing's bottom plus 10: -10 - (100 + 10).
    EXPECT_DOUBLE_EQ(d1->cy, 0);
    EXPECT_DOUBLE_EQ(d2->cy, -120);
    EXPECT_DOUBLE_EQ(v2->cy, -20);
    // The whole-number position has to move together with the exact one.
    EXPECT_EQ(v2->y, -20);
}

struct Asked {
    fixture::TestHost host;
    std::vector<std::string> questions;
    int answer = IDYES;
    Asked() {
        // The callback holds a pointer to this object and reads the answer when a question comes,
        // so a test can change the answer between two reads. The object must stay where it is
        // while the host is in use.
        host.box = [this](const std::string& text, unsigned) {
            questions.push_back(text);
            return answer;
        };
    }
};

TEST(CombiningModels, SettingsBothModelsHaveAreAskedAbout) {
    Asked asked;
    CDrawDoc source;
    build_small(source, "2", 0);
    source.objective_text = "V2";
    source.constraint_text = "V2 < 3";
    source.units_text = "EUR";
    source.comments_text = "new";
    source.attribute_names = "A2";
    source.attribute_count = 4;
    const auto bytes = records_of(source);
    ModelReadOptions combine;
    combine.combine = true;

    CDrawDoc target;
    build_small(target, "1", 0);
    target.objective_text = "V1";
    target.constraint_text = "V1 < 2";
    target.comments_text = "old";
    target.attribute_names = "A1";
    target.attribute_count = 2;
    asked.answer = IDNO;
    read_model_records(target, bytes.data(), bytes.size(), 5, combine);
    // Three questions in this order, for the settings both models have. The units are taken
    // without asking because the target has none, and the comments are joined, so neither gives a
    // question.
    EXPECT_EQ(asked.questions,
              (std::vector<std::string>{
                  "Overwrite existing objective with objective from model you are combining?",
                  "Overwrite existing constraint function with constraint function from model you are combining?",
                  "Overwrite existing attributes with attributes from model you are combining?"}));
    EXPECT_EQ(target.objective_text, "V1");
    EXPECT_EQ(target.constraint_text, "V1 < 2");
    EXPECT_EQ(target.units_text, "EUR");  // the target had none
    EXPECT_EQ(target.comments_text, "old\r\n\r\nnew");
    EXPECT_EQ(target.attribute_names, "A1");
    EXPECT_EQ(target.attribute_count, 2);  // No for the attributes keeps the count too

    asked.questions.clear();
    asked.answer = IDYES;
    // This target has an objective and attributes but no constraint, so two questions are expected
    // instead of three.
    CDrawDoc yes;
    build_small(yes, "1", 0);
    yes.objective_text = "V1";
    yes.attribute_names = "A1";
    read_model_records(yes, bytes.data(), bytes.size(), 5, combine);
    EXPECT_EQ(yes.objective_text, "V2");
    EXPECT_EQ(yes.attribute_names, "A2");
    EXPECT_EQ(yes.attribute_count, 4);
    EXPECT_EQ(asked.questions.size(), 2u);
}

TEST(CombiningModels, ObjectiveQuestionOnlyWhenTheFileHasOne) {
    Asked asked;
    CDrawDoc source;
    build_small(source, "2", 0);
    // The source has no objective, so the target's own is neither asked about nor cleared by the
    // empty one.
    const auto bytes = records_of(source);
    ModelReadOptions combine;
    combine.combine = true;
    CDrawDoc target;
    build_small(target, "1", 0);
    target.objective_text = "V1";
    read_model_records(target, bytes.data(), bytes.size(), 5, combine);
    EXPECT_TRUE(asked.questions.empty());
    EXPECT_EQ(target.objective_text, "V1");
}

TEST(CombiningModels, KeepingTheObjectiveNeverAsksAndCountsOneAttribute) {
    Asked asked;
    CDrawDoc source;
    build_small(source, "2", 0);
    source.objective_text = "V2";
    source.attribute_names = "A2\r\nB2";
    source.attribute_count = 2;
    const auto bytes = records_of(source);
    ModelReadOptions combine;
    combine.combine = true;
    combine.keep_objective = true;
    CDrawDoc target;
    build_small(target, "1", 0);
    target.objective_text = "V1";
    target.attribute_names = "A1";
    target.attribute_count = 3;
    read_model_records(target, bytes.data(), bytes.size(), 5, combine);
    EXPECT_TRUE(asked.questions.empty());
    EXPECT_EQ(target.objective_text, "V1");
    EXPECT_EQ(target.attribute_names, "A1");
    // The target's count goes from 3 to 1, not to the source's 2, while its attribute name stays
    // "A1".
    EXPECT_EQ(target.attribute_count, 1);
}

TEST(CombiningModels, ProgramOfTheSameKindIsSubstitutedOnlyOnYes) {
    Asked asked;
    CDrawDoc source;
    build_small(source, "2", 0);
    source.has_include_1 = true;
    source.include_path_1 = "new.jov";
    const auto bytes = records_of(source);
    ModelReadOptions combine;
    combine.combine = true;
    for (int answer : {IDNO, IDYES}) {
        asked.answer = answer;
        asked.questions.clear();
        // A new target for each answer, since combining changes it. The source's bytes are only
        // read and serve both rounds.
        CDrawDoc target;
        build_small(target, "1", 0);
        target.has_include_1 = true;
        target.include_path_1 = "old.jov";
        read_model_records(target, bytes.data(), bytes.size(), 5, combine);
        EXPECT_EQ(asked.questions,
                  (std::vector<std::string>{"Substitute Jov data definition program from model you are combining for "
                                            "existing Jov data definition program?"}));
        EXPECT_EQ(target.include_path_1, answer == IDYES ? "new.jov" : "old.jov");
    }
}

}  // namespace
}  // namespace jov
