// The copy form of a tree's selection: its record layout worked out by hand, pasting into the
// same tree and into another one, references and module links that cannot be linked, and
// damaged forms that must be refused with the tree left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "faulttree/io/ft_data.h"
#include "tests/workspace/workspace_fixture.h"
#include "tests/support/workspace_holder.h"

namespace jov::ft {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t le64(const Bytes& b, std::size_t at) {
    return le32(b, at) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class CopyForm : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        WorkspaceFixture::TearDown();
    }
    CFaultTreeDoc& AddTree(const std::string& title) {
        auto& t =
            static_cast<CFaultTreeDoc&>(workspace->AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
        t.title = title;
        return t;
    }
    static FaultTreeNode* node(CFaultTreeDoc& t, std::int32_t kind, const char* name, double x = 0,
                               double y = 0) {
        FaultTreeNode* n = t.NewNode(false, kind);
        if (name) t.SetShortName(n, name);
        n->xPos = x;
        n->yPos = y;
        t.UpdateNodeRect(n, false);
        return n;
    }
    static FaultTreeNode* named(CFaultTreeDoc& t, const char* name) {
        for (FaultTreeNode* n = t.m_nodeHead; n; n = n->next)
            if (std::strcmp(n->shortName, name) == 0) return n;
        return nullptr;
    }
    static std::string names(const CFaultTreeDoc& t) {
        std::string out;
        for (const FaultTreeNode* n = t.m_nodeHead; n; n = n->next)
            out += std::string(out.empty() ? "" : ",") + n->shortName;
        return out;
    }
    static std::string inputs(const FaultTreeNode* n) {
        std::string out;
        for (const FaultTreeConnection* c = n->inHead; c; c = c->nextIn)
            out += std::string(out.empty() ? "" : ",") + c->source->shortName;
        return out;
    }
    static int connect(CFaultTreeDoc& t, FaultTreeNode* from, FaultTreeNode* to,
                       FaultTreeNode* input = nullptr) {
        t.m_pConnectFrom = from;
        return t.CanConnect(to, true, false, true, true, false, input);
    }
    static void select_all(CFaultTreeDoc& t) {
        for (FaultTreeNode* n = t.m_nodeHead; n; n = n->next) n->flags |= kNodeSelected;
        for (FaultTreeConnection* c = t.m_connHead; c; c = c->next) c->flags |= kConnSelected;
        t.CountSelection(true, true);
    }
    static void select_only(CFaultTreeDoc& t, std::initializer_list<FaultTreeNode*> nodes) {
        for (FaultTreeNode* n = t.m_nodeHead; n; n = n->next) n->flags &= ~kNodeSelected;
        for (FaultTreeConnection* c = t.m_connHead; c; c = c->next) c->flags &= ~kConnSelected;
        for (FaultTreeNode* n : nodes) n->flags |= kNodeSelected;
        t.CountSelection(true, true);
    }
    // "" when the paste went through, else the error's text.
    std::string paste(CFaultTreeDoc& t, const Bytes& form, std::vector<CFaultTreeDoc*> trees = {}) {
        try {
            ft_paste_copy_form(t, form, trees);
        } catch (const JovError& e) {
            return e.text();
        }
        return "";
    }
    static Bytes file_form(CFaultTreeDoc& t) {
        ft_begin_archive_pass({}, true, "");
        return ft_write_file_form(t, 5);
    }

private:
    int saved_batch_ = 0;
};

// One selected event: the header (20 bytes), the node (168 + v), its probability entry
// (52 + n) and the end record. Connection fields are 0 with a single item selected.
TEST_F(CopyForm, RecordLayoutOfOneEvent) {
    CFaultTreeDoc& t = AddTree("T");
    FaultTreeNode* top = node(t, kOrGate, "Top");
    FaultTreeNode* a = node(t, kBinaryEvent, "AB", 12.5, -3.25);
    t.SetLongName(a, "Pump");
    t.SetEntryData(a->slotHead[0], "0.1");
    ASSERT_EQ(connect(t, a, top), 1);
    select_only(t, {a});
    const Bytes b = ft_write_copy_form(t);
    const std::size_t v = 3 + 5;  // "AB" and "Pump" with their NULs
    ASSERT_EQ(b.size(), 20 + (168 + v) + (52 + 4) + 4);
    EXPECT_EQ(ft_copy_form_size(t), b.size());
    EXPECT_EQ(le32(b, 0), 5u);
    EXPECT_EQ(static_cast<std::int32_t>(le32(b, 4)), t.m_gateHalfWidth);
    EXPECT_EQ(static_cast<std::int32_t>(le32(b, 8)), t.m_nodeHalfHeight);
    EXPECT_EQ(le64(b, 12), t.m_stamp);
    const std::size_t n = 20;
    EXPECT_EQ(le32(b, n), 2u);
    EXPECT_EQ(le64(b, n + 20), 1u);  // copy number: the second node, the only one selected
    for (std::size_t k = 28; k < 60; k += 8) EXPECT_EQ(le64(b, n + k), 0u) << k;
    EXPECT_EQ(le32(b, n + 92), 2u);
    EXPECT_EQ(le64(b, n + 100), a->stamp);
    EXPECT_EQ(le32(b, n + 108), v);
    double x;
    std::memcpy(&x, b.data() + n + 116, 8);
    EXPECT_EQ(x, 12.5);
    EXPECT_NE(le64(b, n + 148), 0u);  // the long name follows
    EXPECT_EQ(le64(b, n + 140), 0u);  // no annotation
    EXPECT_EQ(le32(b, n + 156), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + n + 168)), "AB");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + n + 171)), "Pump");
    const std::size_t e = n + 168 + v;
    EXPECT_EQ(le32(b, e), 13u);
    EXPECT_EQ(le64(b, e + 20), 0u);
    EXPECT_EQ(le32(b, e + 44), 4u);  // "0.1" with its NUL
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + e + 52)), "0.1");
    EXPECT_EQ(le32(b, e + 56), 0u);  // the end record
}

TEST_F(CopyForm, PasteIntoTheSameTreeRenamesMovesAndSelects) {
    CFaultTreeDoc& t = AddTree("T");
    t.m_gridSize = 3;
    FaultTreeNode* a = node(t, kBinaryEvent, "AB", 100, 50);
    t.SetLongName(a, "Pump");
    t.SetEntryData(a->slotHead[0], "0.1");
    FaultTreeNode* l = node(t, kBinaryEvent, "ABCDEFGH", 0, 0);
    select_only(t, {a, l});
    const Bytes form = ft_write_copy_form(t);
    ASSERT_EQ(paste(t, form), "");
    EXPECT_EQ(names(t), "AB,ABCDEFGH,AB_c,ABCDEFGH");
    FaultTreeNode* copy = named(t, "AB_c");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->longName, "Pump (copy)");
    EXPECT_EQ(copy->xPos, 100 + 4 * (t.m_gateHalfWidth + 3));
    EXPECT_EQ(copy->yPos, 50 - 2 * (t.m_nodeHalfHeight + 3));
    EXPECT_EQ(copy->x, static_cast<std::int32_t>(copy->xPos));
    EXPECT_TRUE(copy->flags & kNodeSelected);
    EXPECT_STREQ(copy->slotHead[0]->data, "0.1");
    EXPECT_NE(copy->stamp, a->stamp);  // stamps stay unique within a tree
    EXPECT_TRUE(t.m_flags & kDocMultiSelect);
}

TEST_F(CopyForm, PasteIntoAnotherTreeKeepsNamesPositionsStampsAndInputOrder) {
    CFaultTreeDoc& t = AddTree("T");
    FaultTreeNode* g = node(t, kAndGate, "G", 0, 0);
    FaultTreeNode* a = node(t, kBinaryEvent, "A", -40, 30);
    FaultTreeNode* b = node(t, kBinaryEvent, "B", 40, 30);
    FaultTreeNode* r = node(t, kValueNode, "R", 80, 60);
    t.SetEntryData(a->slotHead[0], "0.1");
    t.SetEntryData(r->slotHead[0], "0.25");
    ASSERT_EQ(connect(t, b, g), 1);
    ASSERT_EQ(connect(t, a, g), 1);
    ASSERT_EQ(connect(t, r, b), 1);
    ASSERT_EQ(inputs(g), "A,B");
    select_all(t);
    const Bytes form = ft_write_copy_form(t);
    CFaultTreeDoc& u = AddTree("U");
    node(u, kOrGate, "Other");
    ASSERT_EQ(paste(u, form), "");
    EXPECT_EQ(names(u), "Other,G,A,B,R");
    FaultTreeNode* g2 = named(u, "G");
    FaultTreeNode* b2 = named(u, "B");
    EXPECT_EQ(inputs(g2), "A,B");
    EXPECT_EQ(inputs(b2), "R");
    EXPECT_EQ(named(u, "A")->xPos, -40);
    EXPECT_EQ(named(u, "A")->stamp, a->stamp);
    EXPECT_STREQ(named(u, "R")->slotHead[0]->data, "0.25");
    for (FaultTreeConnection* c = u.m_connHead; c; c = c->next) EXPECT_EQ(c->source->outHead, c);
    // The pasted tree writes the same records as the original, but for its header.
    ft_begin_archive_pass({}, true, "");
    const Bytes a_form = ft_write_file_form(t, 5);
    u.DeleteNode(named(u, "Other"), false);
    const Bytes b_form = ft_write_file_form(u, 5);
    ASSERT_EQ(a_form.size(), b_form.size());
    EXPECT_TRUE(std::equal(a_form.begin() + 276, a_form.end(), b_form.begin() + 276));
}

// A reference node copied alone: in another tree it goes again with the warning; in the tree
// it came from it refers to its node again.
TEST_F(CopyForm, ReferenceNodesNeedTheNodeTheyReferTo) {
    CFaultTreeDoc& t = AddTree("T");
    FaultTreeNode* g1 = node(t, kOrGate, "G1", -50, 0);
    FaultTreeNode* g2 = node(t, kOrGate, "G2", 50, 0);
    FaultTreeNode* a = node(t, kBinaryEvent, "A", -50, 40);
    ASSERT_EQ(connect(t, a, g1), 1);
    ASSERT_EQ(connect(t, a, g2), 1);  // through a reference node below G2
    FaultTreeNode* ref = t.m_nodeTail;
    ASSERT_TRUE(ref->IsReference());
    select_only(t, {ref});
    const Bytes form = ft_write_copy_form(t);
    EXPECT_EQ(a->copyNumber, -1);

    CFaultTreeDoc& u = AddTree("U");
    node(u, kOrGate, "X");
    ASSERT_EQ(paste(u, form), "");
    EXPECT_EQ(CountBoxes(kReferencesNotPasted), 1);
    EXPECT_EQ(names(u), "X");
    EXPECT_EQ(u.m_connHead, nullptr);

    ASSERT_EQ(paste(t, form), "");
    FaultTreeNode* again = t.m_nodeTail;
    ASSERT_NE(again, ref);
    ASSERT_TRUE(again->IsReference());
    ASSERT_NE(again->inHead, nullptr);
    EXPECT_EQ(again->inHead->source, a);
    EXPECT_EQ(a->outTail, again->inHead);
    EXPECT_EQ(again->inHead->prevOut->dest, ref);
    EXPECT_EQ(CountBoxes(kReferencesNotPasted), 1);
}

TEST_F(CopyForm, ModuleNodesFindTheirTreeAmongTheOpenOnes) {
    CFaultTreeDoc& inner = AddTree("Inner");
    FaultTreeNode* x = node(inner, kBinaryEvent, "X");
    CFaultTreeDoc& t = AddTree("T");
    t.m_pAddModule = &inner;
    FaultTreeNode* m = node(t, kModuleNode, "M");
    FaultTreeNode* s = node(t, kValueNode, "S", 0, 40);
    ASSERT_EQ(connect(t, s, m, x), 1);
    select_all(t);
    const Bytes form = ft_write_copy_form(t);

    CFaultTreeDoc& u = AddTree("U");
    ASSERT_EQ(paste(u, form, {&inner, &t, &u}), "");
    FaultTreeNode* m2 = named(u, "M");
    ASSERT_TRUE(m2 && m2->moduleLink);
    EXPECT_EQ(m2->moduleLink->target, &inner);
    EXPECT_EQ(inner.m_refByTail, m2->moduleLink);
    ASSERT_NE(m2->inHead, nullptr);
    EXPECT_EQ(ft_append_input_link_text(m2->inHead->inputLinkHead), "X");
    int at_x = 0;
    for (FaultTreeInputLink* l = x->inputLinkHead; l; l = l->nextAtTarget) ++at_x;
    EXPECT_EQ(at_x, 2);
    EXPECT_EQ(CountBoxes(kModulesNotPasted), 0);

    // Without the embedded tree open: the module node stays, marked; the connection routed into
    // it goes with the node it feeds.
    CFaultTreeDoc& w = AddTree("W");
    ASSERT_EQ(paste(w, form, {&w}), "");
    EXPECT_EQ(CountBoxes(kModulesNotPasted), 1);
    EXPECT_EQ(names(w), "S");
    select_only(t, {m});
    const Bytes only_module = ft_write_copy_form(t);
    ASSERT_EQ(paste(w, only_module, {&w}), "");
    FaultTreeNode* lost = named(w, "M");
    ASSERT_NE(lost, nullptr);
    EXPECT_TRUE(lost->flags & kNodeBroken);
    EXPECT_EQ(lost->moduleLink, nullptr);
    EXPECT_EQ(CountBoxes(kModulesNotPasted), 2);
}

// A module node pasted into a tree that its module embeds, directly or further down, would
// make the tree embed itself: it stays unlinked and marked, as for a missing tree.
TEST_F(CopyForm, AModuleThatWouldEmbedTheTreeItselfIsNotLinked) {
    CFaultTreeDoc& inner = AddTree("Inner");
    node(inner, kBinaryEvent, "X");
    CFaultTreeDoc& t = AddTree("T");
    t.m_pAddModule = &inner;
    FaultTreeNode* m = node(t, kModuleNode, "M");
    CFaultTreeDoc& c = AddTree("C");
    c.m_pAddModule = &t;
    FaultTreeNode* mc = node(c, kModuleNode, "MC");
    const std::vector<CFaultTreeDoc*> open = {&inner, &t, &c};

    struct Case {
        const char* what;
        CFaultTreeDoc* from;
        FaultTreeNode* module;
        CFaultTreeDoc* into;
    } cases[] = {
        {"Inner into Inner", &t, m, &inner},
        {"T (which embeds Inner) into Inner", &c, mc, &inner},
        {"T into T", &c, mc, &t},
    };
    int refused = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        select_only(*k.from, {k.module});
        const Bytes form = ft_write_copy_form(*k.from);
        ASSERT_EQ(paste(*k.into, form, open), "");
        EXPECT_EQ(CountBoxes(kModulesNotPasted), ++refused);
        FaultTreeNode* pasted = k.into->m_nodeTail;
        ASSERT_NE(pasted, nullptr);
        EXPECT_EQ(pasted->kind, kModuleNode);
        EXPECT_TRUE(pasted->flags & kNodeBroken);
        EXPECT_EQ(pasted->moduleLink, nullptr);
    }
    // Into a tree that it does not reach, the module is linked.
    CFaultTreeDoc& d = AddTree("D");
    select_only(c, {mc});
    ASSERT_EQ(paste(d, ft_write_copy_form(c), {&inner, &t, &c, &d}), "");
    ASSERT_NE(d.m_nodeTail, nullptr);
    ASSERT_NE(d.m_nodeTail->moduleLink, nullptr);
    EXPECT_EQ(d.m_nodeTail->moduleLink->target, &t);
    EXPECT_EQ(CountBoxes(kModulesNotPasted), refused);
}

class DamagedCopyForm : public CopyForm {
protected:
    void SetUp() override {
        CopyForm::SetUp();
        src = &AddTree("Source");
        FaultTreeNode* g = node(*src, kAndGate, "G", 0, 0);
        FaultTreeNode* a = node(*src, kBinaryEvent, "A", -40, 30);
        FaultTreeNode* b = node(*src, kBinaryEvent, "B", 40, 30);
        src->SetEntryData(a->slotHead[0], "0.1");
        ASSERT_EQ(connect(*src, a, g), 1);
        ASSERT_EQ(connect(*src, b, g), 1);
        FaultTreeTextBlock* note = src->NewTextBlockRecord(4);
        std::memcpy(note->text, "Note", 4);
        note->flags = kTextSelected;
        src->m_textHead = src->m_textTail = note;
        select_all(*src);
        form = ft_write_copy_form(*src);
        dest = &AddTree("Dest");
        node(*dest, kOrGate, "Keep");
        before = file_form(*dest);
    }
    // The paste is refused with the message and the tree is as it was.
    void ExpectRefused(const Bytes& damaged, const char* message = kUnexpectedEnd) {
        EXPECT_EQ(paste(*dest, damaged), message);
        EXPECT_EQ(file_form(*dest), before);
    }

    CFaultTreeDoc* src = nullptr;
    CFaultTreeDoc* dest = nullptr;
    Bytes form, before;
};

TEST_F(DamagedCopyForm, EveryTruncationIsRefused) {
    ASSERT_EQ(le32(form, form.size() - 4), 0u);
    for (std::size_t n = 0; n < form.size(); ++n) {
        SCOPED_TRACE(n);
        ExpectRefused(Bytes(form.begin(), form.begin() + static_cast<std::ptrdiff_t>(n)));
    }
}

TEST_F(DamagedCopyForm, DamagedRecordsAreRefused) {
    // Offsets in the form: header 20, G (168 + 2), A (168 + 2), its entry (52 + 4), B
    // (168 + 2), its entry (52), then the two connections of 96 bytes.
    const std::size_t g = 20, a = g + 170, a_entry = a + 170, b = a_entry + 56, b_entry = b + 170;
    const std::size_t c1 = b_entry + 52, c2 = c1 + 96;
    ASSERT_EQ(le32(form, c1), 3u);
    ASSERT_EQ(le32(form, c2), 3u);
    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        const char* message;
    } cases[] = {
        {"file header in a copy", 0, 21, kUnexpectedEnd},
        {"library record in a copy", 0, 10, kUnexpectedEnd},
        {"embedded items", 0, 20, kEmbeddedItems},
        {"kind beyond the module", g + 92, 5, kUnexpectedEnd},
        {"variable part longer than the form", g + 108, 0x7FFFFFF0, kUnexpectedEnd},
        {"negative variable part", g + 108, 0xFFFFFFFF, kUnexpectedEnd},
        {"short name beyond its part", g + 156, 9, kUnexpectedEnd},
        {"entry text longer than the form", a_entry + 44, 0x7FFFFFF0, kUnexpectedEnd},
        {"connection to no node", c1 + 52, 77, kUnexpectedEnd},
        {"connection from no node", c1 + 44, 77, kUnexpectedEnd},
        {"connection into itself", c1 + 44, 1, kUnexpectedEnd},
        {"input chain that runs in a ring", c1 + 60, 1, kUnexpectedEnd},
        {"input chain with a broken back link", c2 + 68, 0, kUnexpectedEnd},
        {"connection in no list", g + 28, 2, kUnexpectedEnd},
        {"out list naming another node's connection", a + 44, 2, kUnexpectedEnd},
        {"value entry feeding the wrong slot", c1 + 92, 0x8, kUnexpectedEnd},
        {"reference node without its reference connection", g + 96, 0x1, kUnexpectedEnd},
        {"reference connection into a plain node", c1 + 92, 0x1, kUnexpectedEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = form;
        put32(damaged, c.at, c.value);
        ExpectRefused(damaged, c.message);
    }
    // A nesting record at the top level, and an input link before any connection.
    for (std::uint32_t type : {8u, 9u, 7u, 24u, 1u, 12u, 23u, 30u}) {
        SCOPED_TRACE(type);
        Bytes damaged(form.begin(), form.begin() + 20);
        damaged.insert(damaged.end(), {static_cast<std::uint8_t>(type), 0, 0, 0});
        damaged.insert(damaged.end(), 64, 0);
        ExpectRefused(damaged);
    }
    // The form as written pastes.
    EXPECT_EQ(paste(*dest, form), "");
    EXPECT_EQ(names(*dest), "Keep,G,A,B");
    EXPECT_EQ(inputs(named(*dest, "G")), "A,B");
    ASSERT_NE(dest->m_textTail, nullptr);
    EXPECT_STREQ(dest->m_textTail->text, "Note");
}

// Every list of the form is sound, but G feeds A back (B's connection made to run from G into
// A): a ring the recursive walks of the tree would follow for ever.
TEST_F(DamagedCopyForm, NodesFeedingThemselvesAreRefused) {
    const std::size_t g = 20, a = g + 170, a_entry = a + 170, b = a_entry + 56, b_entry = b + 170;
    const std::size_t c1 = b_entry + 52, c2 = c1 + 96;
    Bytes ring = form;
    put32(ring, c2 + 44, 1);       // source G
    put32(ring, c2 + 52, 2);       // into A
    put32(ring, c2 + 68, 0);       // first in A's list
    put32(ring, c1 + 60, 0);       // alone in G's list
    put32(ring, g + 36, 1);        // G's inputs end at c1
    put32(ring, g + 44, 2);        // G's outputs: c2
    put32(ring, g + 52, 2);
    put32(ring, b + 44, 0);        // B feeds nothing
    put32(ring, b + 52, 0);
    put32(ring, a_entry + 20, 2);  // A's probability entry lists c2
    put32(ring, a_entry + 28, 2);
    ExpectRefused(ring);
    // The same edits without the ring (c1 made to run from B): B feeds G, G feeds A. This pastes,
    // so what the refusal above is about is the ring.
    Bytes chain = ring;
    put32(chain, c1 + 44, 3);  // c1 from B into G
    put32(chain, a + 44, 0);   // A feeds nothing
    put32(chain, a + 52, 0);
    put32(chain, b + 44, 1);   // B's output: c1
    put32(chain, b + 52, 1);
    EXPECT_EQ(paste(*dest, chain), "");
    EXPECT_EQ(inputs(named(*dest, "A")), "G");
    EXPECT_EQ(inputs(named(*dest, "G")), "B");
}


}  // namespace
}  // namespace jov::ft
