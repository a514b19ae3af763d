// The stored form of fault trees: the record layout worked out by hand, round trips through the
// workspace file in versions 3, 4 and 5, links between trees found again after a read, the
// spreading of old series entries, and a table of damaged streams that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/prompt.h"
#include "faulttree/io/ft_data.h"
#include "tests/support/raised_error.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov::ft {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a record stream by hand, independently of the writer.
struct Stream {
    Bytes b;
    Stream& i32(std::int32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
        return *this;
    }
    Stream& u64(std::uint64_t v) {
        i32(static_cast<std::int32_t>(v));
        return i32(static_cast<std::int32_t>(v >> 32));
    }
    Stream& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return u64(bits);
    }
    Stream& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Stream& text(const std::string& t) {
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
        return *this;
    }
    // Header of a tree with the stamp, no owner and zero fonts.
    Stream& header(std::uint64_t stamp = 77) { return i32(21).u64(stamp).i32(0).zeros(120); }
    // A node record: id, kind, flags, the short name and optional texts.
    // A length argument left at this value is taken from the name.
    static constexpr std::int32_t kFromName = std::numeric_limits<std::int32_t>::min();
    Stream& node(std::uint32_t id, std::int32_t kind, const std::string& name,
                 std::uint32_t flags = 0, std::uint32_t in_head = 0, std::uint32_t in_tail = 0,
                 std::int32_t short_len = kFromName, std::int32_t v = kFromName) {
        const std::int32_t len =
            short_len == kFromName ? static_cast<std::int32_t>(name.size()) : short_len;
        const std::int32_t var = v == kFromName ? static_cast<std::int32_t>(name.size() + 1) : v;
        i32(2)
            .zeros(8)
            .i32(static_cast<std::int32_t>(id))
            .i32(static_cast<std::int32_t>(in_head))
            .i32(static_cast<std::int32_t>(in_tail))
            .i32(0)
            .i32(0)
            .zeros(12)
            .i32(0)
            .i32(kind)
            .i32(static_cast<std::int32_t>(flags))
            .u64(1000 + id)
            .zeros(8)
            .f64(0)
            .f64(0)
            .i32(0)
            .i32(0)
            .i32(0)
            .i32(len)
            .i32(var);
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        return *this;
    }
    Stream& value(std::int32_t type, std::int32_t from, std::int32_t to, const std::string& t,
                  std::uint32_t head = 0, std::uint32_t tail = 0) {
        i32(type)
            .zeros(8)
            .i32(static_cast<std::int32_t>(head))
            .i32(static_cast<std::int32_t>(tail))
            .i32(from)
            .i32(to)
            .i32(t.empty() ? 0 : static_cast<std::int32_t>(t.size() + 1));
        if (!t.empty()) text(t);
        return *this;
    }
    Stream& connection(std::uint32_t id, std::uint32_t source, std::uint32_t dest) {
        return i32(3)
            .zeros(16)
            .i32(static_cast<std::int32_t>(id))
            .i32(static_cast<std::int32_t>(source))
            .i32(static_cast<std::int32_t>(dest))
            .zeros(16)
            .i32(0);
    }
    // A connection with its input links and flags given.
    Stream& link(std::uint32_t id, std::uint32_t source, std::uint32_t dest, std::uint32_t flags,
                 std::uint32_t next_in = 0, std::uint32_t prev_in = 0, std::uint32_t next_out = 0,
                 std::uint32_t prev_out = 0) {
        return i32(3)
            .zeros(16)
            .i32(static_cast<std::int32_t>(id))
            .i32(static_cast<std::int32_t>(source))
            .i32(static_cast<std::int32_t>(dest))
            .i32(static_cast<std::int32_t>(next_in))
            .i32(static_cast<std::int32_t>(prev_in))
            .i32(static_cast<std::int32_t>(next_out))
            .i32(static_cast<std::int32_t>(prev_out))
            .i32(static_cast<std::int32_t>(flags));
    }
    // A node record with its out list (the connection ids at its head and tail).
    Stream& node_out(std::uint32_t id, std::int32_t kind, const std::string& name,
                     std::uint32_t out_head, std::uint32_t out_tail) {
        const std::size_t at = b.size() + 24;  // the out list's head and tail ids
        node(id, kind, name);
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<std::uint8_t>(out_head >> (8 * i));
            b[at + 4 + i] = static_cast<std::uint8_t>(out_tail >> (8 * i));
        }
        return *this;
    }
    Stream& input_link() { return i32(7).zeros(8).u64(5).zeros(4).u64(6).i32(1); }
    Stream& end() { return i32(0); }
};

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Where two files first differ ("" when they are equal), for readable failures.
std::string difference(const Bytes& a, const Bytes& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k)
        if (a[k] != b[k])
            return "byte " + std::to_string(k) + ": " + std::to_string(a[k]) + " vs " +
                   std::to_string(b[k]);
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return "";
}

class DataFormatTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        register_fault_tree_documents();
        saved_batch_mode_ = error_state.batch_mode;
        error_state.batch_mode = 1;
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_mode_;
        WorkspaceFixture::TearDown();
        unregister_block_kind(kBlockFaultTree);
    }
    int saved_batch_mode_ = 0;

    // Reads a stream into a fresh document; "" when it reads, else the error's text.
    std::string read(CFaultTreeDoc& doc, const Bytes& bytes, int version = 5) {
        ft_begin_archive_pass({}, false, "");
        FtSpanSource source(bytes);
        try {
            ft_read_file_form(doc, source, version);
        } catch (const JovError& e) {
            return e.text();
        }
        return "";
    }

    CFaultTreeDoc& AddTree(const std::string& title) {
        auto& t =
            static_cast<CFaultTreeDoc&>(workspace->AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
        t.title = title;
        return t;
    }

    // A tree of every kind of record: gates, events with costs and comments, a value node, a
    // reference node, a negated connection, a legend, labels, a document text and text blocks.
    void Fill(CFaultTreeDoc& t) {
        FaultTreeNode* top = t.NewNode(false, kOrGate);
        t.SetShortName(top, "Top");
        top->xPos = 10.5;
        top->yPos = -20.25;
        FaultTreeNode* a = t.NewNode(false, kBinaryEvent);
        t.SetShortName(a, "A");
        t.SetLongName(a, "Pump fails");
        t.SetEntryData(a->slotHead[0], "0.1");
        a->annotation = t.CopyText("checked yearly");
        a->comment = t.CopyText("from the vendor");
        a->markerType = 5;
        a->flags |= kNodeMarker;
        FaultTreeInterval* cost = t.NewIntervalRecord();
        a->slotHead[1] = a->slotTail[1] = cost;
        t.SetEntryData(cost, "5");
        FaultTreeNode* v = t.NewNode(false, kValueNode);
        t.SetShortName(v, "Rate");
        t.SetEntryData(v->slotHead[0], "0.25");
        FaultTreeNode* b = t.NewNode(false, kBinaryEvent);
        t.SetShortName(b, "B");
        t.SetEntryData(b->slotHead[0], "Rate*2");
        a->xPos = -50;
        b->xPos = 50;
        for (FaultTreeNode* n : {top, a, v, b}) t.UpdateNodeRect(n, false);
        t.m_pConnectFrom = a;
        ASSERT_EQ(t.CanConnect(top, true, false, true, true, false, nullptr), 1);
        t.m_pConnectFrom = b;
        ASSERT_EQ(t.CanConnect(top, true, false, true, true, false, nullptr), 1);
        t.m_pConnectFrom = v;
        ASSERT_EQ(t.CanConnect(b, true, false, true, true, true, nullptr), 1);
        top->inTail->flags |= kConnNegated;
        t.m_text = t.CopyText("Pump station");
        t.m_markerLegend[0] = t.CopyText("Reviewed");
        t.m_markerLegend[15] = t.CopyText("Open");
        FaultTreeTextBlock* note = t.NewTextBlockRecord(5);
        std::memcpy(note->text, "Notes", 5);
        note->flags = kTextBorder;
        note->rect = {1, 2, 3, 4};
        note->xPos = 7.5;
        note->fontHeight = 12;
        t.m_textHead = t.m_textTail = note;
        t.AddInterval(1, 0);
        t.AddInterval(2, 2);
        t.m_treeFont.SetHeight(-13);
        t.m_treeScreenFont.SetHeight(-26);
        t.m_circuitFont.SetHeight(-10);
        t.m_circuitScreenFont.SetHeight(-10);
        t.m_treeFontHeight = 26;
        t.m_circuitFontHeight = 10;
        t.m_gridSize = 4;
    }
};

CFaultTreeDoc* tree_named(CJovDoc& w, const std::string& title) {
    for (const auto& d : w.documents())
        if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get()); t && t->title == title) return t;
    return nullptr;
}

FaultTreeNode* node_named(CFaultTreeDoc& t, const char* name) {
    for (FaultTreeNode* n = t.m_nodeHead; n; n = n->next)
        if (n->shortName && std::strcmp(n->shortName, name) == 0) return n;
    return nullptr;
}

// The layout of an empty tree, worked out from the record sizes: a header of 136 bytes, in
// version 4 and later the fonts (140 bytes), and the end record.
TEST_F(DataFormatTest, EmptyTreeHasHeaderFontsAndEnd) {
    CFaultTreeDoc t;
    t.m_stamp = 0x1122334455667788ull;
    ft_begin_archive_pass({}, true, "");
    for (int version : {3, 4, 5}) {
        const Bytes b = ft_write_file_form(t, version);
        const std::size_t expected = 136 + (version >= 4 ? 140 : 0) + 4;
        ASSERT_EQ(b.size(), expected) << version;
        EXPECT_EQ(le32(b, 0), 21u);
        EXPECT_EQ(le32(b, 4), 0x55667788u);
        EXPECT_EQ(le32(b, 8), 0x11223344u);
        if (version >= 4) {
            EXPECT_EQ(le32(b, 136), 23u);
        }
        EXPECT_EQ(le32(b, b.size() - 4), 0u);
    }
}

// A node record by hand: ids are numbered 1, 2, ... in list order, presence words are 1, and
// the variable part holds the short name, long name, annotation and comment with their NULs.
TEST_F(DataFormatTest, NodeRecordLayoutAndSequentialIds) {
    CFaultTreeDoc t;
    FaultTreeNode* g = t.NewNode(false, kAndGate);
    t.SetShortName(g, "G");
    FaultTreeNode* e = t.NewNode(false, kBinaryEvent);
    t.SetShortName(e, "Ev");
    t.SetLongName(e, "Long");
    e->annotation = t.CopyText("Nt");
    e->comment = t.CopyText("C");
    ft_begin_archive_pass({}, true, "");
    const Bytes b = ft_write_file_form(t, 3);
    std::size_t at = 136;  // no fonts in version 3
    ASSERT_EQ(le32(b, at), 2u);
    EXPECT_EQ(le32(b, at + 12), 1u);   // first node id
    EXPECT_EQ(le32(b, at + 48), 1u);   // AND gate
    EXPECT_EQ(le32(b, at + 100), 1u);  // short name length
    EXPECT_EQ(le32(b, at + 104), 2u);  // "G" and its NUL
    at += 108 + 2;
    // A gate has no value entries: the next record is the event.
    ASSERT_EQ(le32(b, at), 2u);
    EXPECT_EQ(le32(b, at + 12), 2u);
    EXPECT_EQ(le32(b, at + 92), 1u);  // annotation present
    EXPECT_EQ(le32(b, at + 96), 1u);  // long name present
    EXPECT_EQ(le32(b, at + 104), 3u + 5u + 3u + 2u);
    const std::string var(reinterpret_cast<const char*>(b.data() + at + 108), 13);
    EXPECT_EQ(var, std::string("Ev\0Long\0Nt\0C\0", 13));
    at += 108 + 13;
    // Its probability entry: no text, 32 bytes.
    EXPECT_EQ(le32(b, at), 13u);
    EXPECT_EQ(le32(b, at + 28), 0u);
    // Slots 1 and 2 of an event hold no entries here; then the end.
    EXPECT_EQ(le32(b, at + 32), 0u);
    EXPECT_EQ(b.size(), at + 36);
}

TEST_F(DataFormatTest, WorkspaceRoundTripIsByteExactInVersions3To5) {
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        workspace = &open_new_workspace();
        CFaultTreeDoc& t = AddTree("Pumps");
        Fill(t);
        workspace->SetMainModel(&t);
        workspace->fileVersion = version;
        const Bytes first = Save();
        const std::uint64_t stamp = t.m_stamp;
        CJovDoc& again = Load(first);  // closes the workspace that held t
        again.fileVersion = version;
        CFaultTreeDoc* r = tree_named(again, "Pumps");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(difference(Save(), first), "");

        // The contents, compared with what was built.
        FaultTreeNode* a = node_named(*r, "A");
        FaultTreeNode* b = node_named(*r, "B");
        FaultTreeNode* top = node_named(*r, "Top");
        FaultTreeNode* rate = node_named(*r, "Rate");
        ASSERT_TRUE(a && b && top && rate);
        EXPECT_EQ(top->kind, kOrGate);
        EXPECT_DOUBLE_EQ(top->xPos, 10.5);
        EXPECT_DOUBLE_EQ(top->yPos, -20.25);
        EXPECT_STREQ(a->longName, "Pump fails");
        EXPECT_STREQ(a->annotation, "checked yearly");
        EXPECT_STREQ(a->comment, "from the vendor");
        EXPECT_EQ(a->markerType, 5);
        EXPECT_STREQ(a->slotHead[0]->data, "0.1");
        ASSERT_NE(a->slotHead[1], nullptr);
        EXPECT_STREQ(a->slotHead[1]->data, "5");
        EXPECT_EQ(b->comment, nullptr);
        EXPECT_STREQ(rate->slotHead[0]->data, "0.25");
        // Connections: A and B feed Top, the second negated; Rate feeds B.
        ASSERT_NE(top->inHead, nullptr);
        EXPECT_EQ(top->inHead->source, a);
        EXPECT_EQ(top->inHead->nextIn->source, b);
        EXPECT_EQ(top->inTail, top->inHead->nextIn);
        EXPECT_TRUE(top->inTail->flags & kConnNegated);
        EXPECT_EQ(b->inHead->source, rate);
        EXPECT_EQ(a->outHead->dest, top);
        EXPECT_STREQ(r->m_text, "Pump station");
        EXPECT_STREQ(r->m_markerLegend[0], "Reviewed");
        EXPECT_STREQ(r->m_markerLegend[15], "Open");
        ASSERT_NE(r->m_textHead, nullptr);
        EXPECT_STREQ(r->m_textHead->text, "Notes");
        EXPECT_EQ(r->m_textHead->rect.right, 3);
        EXPECT_EQ(r->m_stamp, stamp);
        // Version 3 keeps no settings and no fonts record: every font is the header's.
        EXPECT_EQ(r->m_gridSize, version >= 4 ? 4 : 3);
        EXPECT_EQ(r->m_treeScreenFont.Height(), version >= 4 ? -26 : -13);
        EXPECT_EQ(r->m_circuitFont.Height(), version >= 4 ? -10 : -13);
        // Series intervals travel only in version 5.
        int intervals = 0;
        for (FaultTreeInterval* i = r->m_intervalHead; i; i = i->next) ++intervals;
        EXPECT_EQ(intervals, version >= 5 ? 2 : 0);
        close_workspace();
    }
    workspace = &open_new_workspace();
}

TEST_F(DataFormatTest, ModuleLinksFindTheirTargetAfterARead) {
    CFaultTreeDoc& inner = AddTree("Inner");
    FaultTreeNode* e = inner.NewNode(false, kBinaryEvent);
    inner.SetShortName(e, "E");
    CFaultTreeDoc& outer = AddTree("Outer");
    workspace->SetMainModel(&outer);
    FaultTreeNode* m = outer.NewNode(false, kModuleNode);
    outer.SetShortName(m, "M");
    auto* link = static_cast<FaultTreeModuleLink*>(
        pool_alloc(pool_state.general_pool, sizeof(FaultTreeModuleLink)));
    *link = FaultTreeModuleLink{};
    link->target = &inner;
    link->owner = &outer;
    link->node = m;
    m->moduleLink = link;
    inner.AddModuleRef(link);
    const std::uint64_t inner_stamp = inner.m_stamp;
    // A read takes the font heights from the fonts; a tree that was shown has them so.
    for (CFaultTreeDoc* t : {&inner, &outer}) t->m_treeFontHeight = t->m_circuitFontHeight = 0;

    const Bytes first = Save();
    CJovDoc& again = Load(first);
    CFaultTreeDoc* o = tree_named(again, "Outer");
    CFaultTreeDoc* i = tree_named(again, "Inner");
    ASSERT_TRUE(o && i);
    FaultTreeNode* mod = node_named(*o, "M");
    ASSERT_TRUE(mod && mod->moduleLink);
    EXPECT_EQ(mod->moduleLink->target, i);
    EXPECT_EQ(i->m_stamp, inner_stamp);
    EXPECT_EQ(i->m_refByHead, mod->moduleLink);
    EXPECT_FALSE(mod->flags & kNodeBroken);
    EXPECT_EQ(difference(Save(), first), "");
}

TEST_F(DataFormatTest, ModuleLinkWithoutItsTargetMarksTheNodeLost) {
    Stream s;
    s.header().node(1, kModuleNode, "M").i32(6).u64(999).zeros(4).i32(0).end();
    CFaultTreeDoc& t = AddTree("T");
    ASSERT_EQ(read(t, s.b), "");
    ft_resolve_pending_links({&t}, 2);
    FaultTreeNode* m = node_named(t, "M");
    ASSERT_TRUE(m && m->moduleLink);
    EXPECT_EQ(m->moduleLink->target, nullptr);
    EXPECT_TRUE(m->flags & kNodeBroken);
    // Written again, the link keeps the stamp it was stored with.
    ft_begin_archive_pass({}, true, "");
    const Bytes b = ft_write_file_form(t, 5);
    const std::size_t link_at = 136 + 140 + 108 + 2;
    EXPECT_EQ(le32(b, link_at), 6u);
    EXPECT_EQ(le32(b, link_at + 4), 999u);
}

// An old file's series event: entries from period 1 ("a") and from 3 to 5 ("b") become one
// entry per period, a a b b b, and five document intervals of which only the last ends at 5.
TEST_F(DataFormatTest, OldSeriesEntriesAreSpreadOverThePeriods) {
    Stream s;
    s.header()
        .node(1, kValueNode, "S", kNodeSeriesProbability)
        .value(13, 1, 2, "a")
        .value(13, 3, 5, "b")
        .end();
    CFaultTreeDoc t;
    ASSERT_EQ(read(t, s.b, 4), "");
    FaultTreeNode* n = t.m_nodeHead;
    ASSERT_NE(n, nullptr);
    std::vector<std::string> texts;
    std::vector<int> froms;
    for (FaultTreeInterval* e = n->slotHead[0]; e; e = e->next) {
        texts.push_back(e->data ? e->data : "");
        froms.push_back(e->from);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "a", "b", "b", "b"}));
    EXPECT_EQ(froms, (std::vector<int>{1, 2, 3, 4, 5}));
    std::vector<int> tos;
    for (FaultTreeInterval* i = t.m_intervalHead; i; i = i->next) tos.push_back(i->to);
    EXPECT_EQ(tos, (std::vector<int>{0, 0, 0, 0, 5}));
    EXPECT_EQ(n->flags & kNodeSeries, kNodeSeries);
}

TEST_F(DataFormatTest, EmptyCommentIsWrittenAsOneNulAndReadsBackAsNone) {
    CFaultTreeDoc t;
    FaultTreeNode* g = t.NewNode(false, kOrGate);
    t.SetShortName(g, "G");
    g->comment = t.CopyText("");
    ft_begin_archive_pass({}, true, "");
    const Bytes b = ft_write_file_form(t, 3);
    EXPECT_EQ(le32(b, 136 + 104), 3u);  // "G", its NUL, and the comment's NUL
    CFaultTreeDoc r;
    ASSERT_EQ(read(r, b, 3), "");
    ASSERT_NE(r.m_nodeHead, nullptr);
    EXPECT_EQ(r.m_nodeHead->comment, nullptr);
    // A rest of two NULs is an empty comment too: none, so that writing it again gives the
    // same bytes.
    Stream two;
    two.header().node(1, kOrGate, "G", 0, 0, 0, 1, 4).zeros(2).end();
    CFaultTreeDoc e;
    ASSERT_EQ(read(e, two.b, 3), "");
    ASSERT_NE(e.m_nodeHead, nullptr);
    EXPECT_EQ(e.m_nodeHead->comment, nullptr);
    // A one-character comment is kept.
    Stream s;
    s.header().node(1, kOrGate, "G", 0, 0, 0, 1, 4).text("c").end();
    CFaultTreeDoc c;
    ASSERT_EQ(read(c, s.b, 3), "");
    ASSERT_NE(c.m_nodeHead, nullptr);
    EXPECT_STREQ(c.m_nodeHead->comment, "c");
}

// The screen font's height is the chosen height times the stored zoom; a zoom written from two
// whole heights gives the screen height back exactly (49 x (1/49) is just below 1 in doubles).
TEST_F(DataFormatTest, FontZoomGivesTheScreenHeightBack) {
    CFaultTreeDoc t;
    t.m_treeFont.SetHeight(49);
    t.m_treeScreenFont.SetHeight(1);
    t.m_circuitFont.SetHeight(-13);
    t.m_circuitScreenFont.SetHeight(-39);
    ft_begin_archive_pass({}, true, "");
    CFaultTreeDoc r;
    ASSERT_EQ(read(r, ft_write_file_form(t, 5)), "");
    EXPECT_EQ(r.m_treeScreenFont.Height(), 1);
    EXPECT_EQ(r.m_circuitScreenFont.Height(), -39);
    EXPECT_DOUBLE_EQ(r.m_zoom, 1.0 / 49);
    // Heights follow the screen fonts: 1 and 39.
    EXPECT_DOUBLE_EQ(r.m_treeFontHeight, 1.0);
    EXPECT_DOUBLE_EQ(r.m_circuitFontHeight, 39.0);
}

TEST_F(DataFormatTest, OldValueRecordIsReadAsAProbabilityEntry) {
    Stream s;
    s.header().node(1, kBinaryEvent, "E").value(11, 0, 0, "0.5").end();
    CFaultTreeDoc t;
    ASSERT_EQ(read(t, s.b), "");
    ASSERT_NE(t.m_nodeHead, nullptr);
    EXPECT_STREQ(t.m_nodeHead->slotHead[0]->data, "0.5");
}

// Every prefix of a good stream is refused, and leaves the tree empty.
TEST_F(DataFormatTest, EveryTruncationIsRefused) {
    CFaultTreeDoc t;
    Fill(t);
    ft_begin_archive_pass({}, true, "");
    const Bytes full = ft_write_file_form(t, 5);
    for (std::size_t n = 0; n < full.size(); ++n) {
        CFaultTreeDoc r;
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_EQ(read(r, part), kUnexpectedEnd) << n;
        EXPECT_EQ(r.m_nodeHead, nullptr);
        EXPECT_EQ(r.m_connHead, nullptr);
        EXPECT_EQ(r.m_text, nullptr);
    }
    CFaultTreeDoc r;
    EXPECT_EQ(read(r, full), "");
}

TEST_F(DataFormatTest, DamagedStreamsAreRefused) {
    struct Case {
        const char* what;
        std::function<void(Stream&)> body;
        const char* message;
    };
    const Case cases[] = {
        {"nested begin at the top", [](Stream& s) { s.i32(8); }, kUnexpectedEnd},
        {"nested end at the top", [](Stream& s) { s.i32(9); }, kUnexpectedEnd},
        {"type above 24", [](Stream& s) { s.i32(25); }, kUnexpectedEnd},
        {"copy header in a file", [](Stream& s) { s.i32(5).zeros(16); }, kUnexpectedEnd},
        {"type 16", [](Stream& s) { s.i32(16); }, kUnexpectedEnd},
        {"negative type", [](Stream& s) { s.i32(-1); }, kUnexpectedEnd},
        {"embedded items", [](Stream& s) { s.i32(20); }, kEmbeddedItems},
        {"kind 5", [](Stream& s) { s.node(1, 5, "X"); }, kUnexpectedEnd},
        {"short name longer than the variable part",
         [](Stream& s) { s.node(1, kBinaryEvent, "X", 0, 0, 0, 10, 2); }, kUnexpectedEnd},
        {"variable part past the end",
         [](Stream& s) { s.node(1, kBinaryEvent, "X", 0, 0, 0, 1, 1000); }, kUnexpectedEnd},
        {"negative short name length",
         [](Stream& s) { s.node(1, kBinaryEvent, "X", 0, 0, 0, -5, 2); }, kUnexpectedEnd},
        {"value text length past the end",
         [](Stream& s) {
             s.node(1, kBinaryEvent, "X").i32(13).zeros(8).zeros(8).i32(0).i32(0).i32(100000);
         },
         kUnexpectedEnd},
        {"negative value text length",
         [](Stream& s) {
             s.node(1, kBinaryEvent, "X").i32(13).zeros(8).zeros(8).i32(0).i32(0).i32(-4);
         },
         kUnexpectedEnd},
        {"module link before any node", [](Stream& s) { s.i32(6).u64(1).zeros(4).i32(0); },
         kUnexpectedEnd},
        {"module link on an event",
         [](Stream& s) { s.node(1, kBinaryEvent, "X").i32(6).u64(1).zeros(4).i32(0); },
         kUnexpectedEnd},
        {"second module link on one node",
         [](Stream& s) {
             s.node(1, kModuleNode, "M")
                 .i32(6)
                 .u64(1)
                 .zeros(4)
                 .i32(0)
                 .i32(6)
                 .u64(2)
                 .zeros(4)
                 .i32(0);
         },
         kUnexpectedEnd},
        {"module link from an unknown library",
         [](Stream& s) { s.node(1, kModuleNode, "M").i32(6).u64(1).zeros(4).i32(42); },
         kUnexpectedEnd},
        {"input link before any connection", [](Stream& s) { s.input_link(); }, kUnexpectedEnd},
        {"nested links without a parent",
         [](Stream& s) { s.node(1, kOrGate, "G").connection(1, 1, 1).input_link().i32(8).i32(3); },
         kUnexpectedEnd},
        {"legend index 16", [](Stream& s) { s.i32(22).i32(16).i32(1).text("x"); }, kUnexpectedEnd},
        {"legend index -1", [](Stream& s) { s.i32(22).i32(-1).i32(1).text("x"); }, kUnexpectedEnd},
        {"legend length past the end", [](Stream& s) { s.i32(22).i32(0).i32(1 << 30); },
         kUnexpectedEnd},
        {"document text length past the end", [](Stream& s) { s.i32(12).i32(0x7FFFFFFF); },
         kUnexpectedEnd},
        {"text block length past the end",
         [](Stream& s) { s.i32(4).zeros(8).i32(0).zeros(16 + 8 + 16 + 60 + 8).i32(5000); },
         kUnexpectedEnd},
        {"library path past the end", [](Stream& s) { s.i32(10).i32(1).i32(300); }, kUnexpectedEnd},
        {"no end record", [](Stream&) {}, kUnexpectedEnd},
        {"a node at a position that is not a number",
         [](Stream& s) {
             s.i32(2).zeros(8).i32(1).zeros(16).zeros(12).i32(0).i32(kBinaryEvent).i32(0).u64(7);
             s.zeros(8).f64(std::numeric_limits<double>::quiet_NaN()).f64(0);
             s.i32(0).i32(0).i32(0).i32(1).i32(2);
             s.b.insert(s.b.end(), {'X', 0});
         },
         kUnexpectedEnd},
        {"a node far beyond any drawing",
         [](Stream& s) {
             s.i32(2).zeros(8).i32(1).zeros(16).zeros(12).i32(0).i32(kBinaryEvent).i32(0).u64(7);
             s.zeros(8).f64(0).f64(-1e300);
             s.i32(0).i32(0).i32(0).i32(1).i32(2);
             s.b.insert(s.b.end(), {'X', 0});
         },
         kUnexpectedEnd},
        {"two inputs whose chain is a ring",
         [](Stream& s) {
             // Connections 1 and 2 feed gate 2 from event 90 and name each other as next and
             // previous input: a ring with no first input.
             s.node(2, kOrGate, "G");
             for (std::uint32_t id : {1u, 2u}) {
                 const std::int32_t other = id == 1 ? 2 : 1;
                 s.i32(3).zeros(16).i32(static_cast<std::int32_t>(id)).i32(90).i32(2);
                 s.i32(other).i32(other).i32(0).i32(0).i32(0);
             }
         },
         kUnexpectedEnd},
        {"an input chain that leaves its gate",
         [](Stream& s) {
             s.node(2, kOrGate, "G").node(3, kOrGate, "H");
             s.i32(3).zeros(16).i32(1).i32(90).i32(2).i32(2).i32(0).i32(0).i32(0).i32(0);
             s.i32(3).zeros(16).i32(2).i32(90).i32(3).i32(0).i32(1).i32(0).i32(0).i32(0);
         },
         kUnexpectedEnd},
        {"a gate that feeds itself",
         [](Stream& s) { s.node(2, kOrGate, "G", 0, 1, 1).link(1, 2, 2, 0); }, kUnexpectedEnd},
        {"two gates that feed each other",
         [](Stream& s) {
             s.node(2, kOrGate, "G", 0, 1, 1).node(3, kAndGate, "H", 0, 2, 2);
             s.link(1, 3, 2, 0).link(2, 2, 3, 0);
         },
         kUnexpectedEnd},
        {"a ring of three gates below a kept input",
         [](Stream& s) {
             // G has the event and K as inputs; K is fed by H, H by G.
             s.node(2, kOrGate, "G", 0, 1, 2).node(3, kOrGate, "H", 0, 3, 3).node(4, kOrGate, "K", 0, 4, 4);
             s.link(1, 90, 2, 0, 2, 0).link(2, 4, 2, 0, 0, 1).link(3, 2, 3, 0).link(4, 3, 4, 0);
         },
         kUnexpectedEnd},
        {"a cost fed by the event it costs",
         [](Stream& s) {
             // Value node V feeds event E's true cost; E's probability is fed by V's input G,
             // which E feeds.
             s.node(3, kValueNode, "V", 0, 3, 3).node(2, kOrGate, "G", 0, 2, 2);
             s.node(4, kBinaryEvent, "E").value(13, 0, 0, "0.1").value(14, 0, 0, "", 1, 1);
             s.link(1, 3, 4, kConnTrueCost).link(2, 4, 2, 0).link(3, 2, 3, 0);
         },
         kUnexpectedEnd},
        {"a reference node that stands for the gate it feeds",
         [](Stream& s) {
             s.node(2, kOrGate, "G", 0, 1, 1).node(3, kBinaryEvent, "R", kNodeReference, 2, 2);
             s.link(1, 3, 2, 0).link(2, 2, 3, kConnReference);
         },
         kUnexpectedEnd},
        {"a reference connection into a plain gate",
         [](Stream& s) { s.node(2, kOrGate, "G", 0, 1, 1).link(1, 90, 2, kConnReference); },
         kUnexpectedEnd},
        {"a reference node without its input",
         [](Stream& s) { s.node(3, kBinaryEvent, "R", kNodeReference); }, kUnexpectedEnd},
        {"a reference node fed by a plain connection",
         [](Stream& s) { s.node(3, kBinaryEvent, "R", kNodeReference, 1, 1).link(1, 90, 3, 0); },
         kUnexpectedEnd},
        {"an out list that does not end at its tail",
         [](Stream& s) {
             s.node_out(3, kBinaryEvent, "E", 1, 2).node(2, kOrGate, "G", 0, 1, 1);
             s.node(4, kOrGate, "H", 0, 2, 2).link(1, 3, 2, 0).link(2, 3, 4, 0);
         },
         kUnexpectedEnd},
        {"an out list whose head has a connection before it",
         [](Stream& s) {
             s.node_out(3, kBinaryEvent, "E", 2, 2).node(2, kOrGate, "G", 0, 1, 1);
             s.node(4, kOrGate, "H", 0, 2, 2).link(1, 3, 2, 0, 0, 0, 2, 0).link(2, 3, 4, 0, 0, 0, 0, 1);
         },
         kUnexpectedEnd},
        {"an input list that does not end at its tail",
         [](Stream& s) {
             s.node(2, kOrGate, "G", 0, 1, 2).node(4, kOrGate, "H", 0, 2, 2);
             s.link(1, 90, 2, 0).link(2, 90, 4, 0);
         },
         kUnexpectedEnd},
        {"a reference node that stands for two nodes",
         [](Stream& s) {
             s.node(2, kBinaryEvent, "F").node(3, kBinaryEvent, "R", kNodeReference, 1, 2);
             s.link(1, 90, 3, kConnReference, 2, 0).link(2, 2, 3, kConnReference, 0, 1);
         },
         kUnexpectedEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        s.header();
        s.node(90, kBinaryEvent, "Kept");
        c.body(s);
        // Every stream but the one about it ends properly, so that each case is refused for its
        // own damage and not for a missing end record.
        if (std::string(c.what) != "no end record") s.end();
        CFaultTreeDoc t;
        EXPECT_EQ(read(t, s.b), c.message);
        if (std::string(c.message) == kUnexpectedEnd) {
            EXPECT_EQ(t.m_nodeHead, nullptr);  // a refused read leaves the tree empty
            EXPECT_TRUE(ft_archive_state.pending_module_links.empty());
        }
    }
}

// An entry record (a value of a node) with no node before it in the stream.
TEST_F(DataFormatTest, ValueEntryBeforeAnyNodeIsRefused) {
    Stream s;
    s.header();
    s.value(13, 0, 0, "1");
    s.end();
    CFaultTreeDoc t;
    EXPECT_EQ(read(t, s.b), kUnexpectedEnd);
    EXPECT_EQ(t.m_nodeHead, nullptr);
}

// A damaged fault-tree block fails the workspace read, and no document is left behind.
TEST_F(DataFormatTest, DamagedBlockFailsTheWorkspaceRead) {
    CFaultTreeDoc& t = AddTree("T");
    Fill(t);
    workspace->SetMainModel(&t);
    Bytes bytes = Save();
    // Cut the end record's type off: the fault tree is the last block, so the file's last four
    // bytes are its end record. Make it an unknown type instead.
    bytes[bytes.size() - 4] = 30;
    workspace = &open_new_workspace();
    EXPECT_EQ(raised_text([&] { load_workspace(*workspace, bytes); }), kUnexpectedEnd);
    EXPECT_TRUE(workspace->documents().empty());
}

TEST_F(DataFormatTest, SettingsBlockReadsWhatItsCountGives) {
    // Through the document: build a full stored block and read it back.
    CFaultTreeDoc src;
    src.m_visFlags = 1;
    src.m_gridSize = 6;
    src.m_annotationChars = 20;
    src.m_annotationLines = 2;
    src.m_treeFontHeight = 14.5;
    src.m_circuitFontHeight = 9.25;
    Archive store(5);
    src.SerializeStore(store);
    CFaultTreeDoc dst;
    Archive load(store.bytes(), 5);
    dst.SerializeLoad(load);
    EXPECT_EQ(dst.m_visFlags, 1u);
    EXPECT_EQ(dst.m_gridSize, 6);
    EXPECT_EQ(dst.m_annotationChars, 20);
    EXPECT_EQ(dst.m_annotationLines, 2);
    EXPECT_DOUBLE_EQ(dst.m_treeFontHeight, 14.5);
    EXPECT_DOUBLE_EQ(dst.m_circuitFontHeight, 9.25);
    // A count of 5 sets the first four and leaves the font heights alone.
    Bytes b = store.bytes();
    const std::size_t count_at = b.size() - 4 * 9;
    ASSERT_EQ(le32(b, count_at), 8u);
    b[count_at] = 5;
    CFaultTreeDoc five;
    Archive load5(b, 5);
    five.SerializeLoad(load5);
    EXPECT_EQ(five.m_annotationLines, 2);
    EXPECT_DOUBLE_EQ(five.m_treeFontHeight, -1.0);
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

// Old files kept a series event's predecessors per run of periods. Runs from A (period 1)
// and from C (periods 3 to 5) differ: C's connection goes, with the warning, and A's, now the
// only one, is made again for each of the five periods. Runs that agree stay as they are, and
// a single run is made again for every period without a warning.
TEST_F(DataFormatTest, OldSeriesPredecessorsMustAgreeAcrossPeriods) {
    const std::string warning =
        "Predecessors differed across intervals for some series nodes. Arcs have been deleted.";
    struct Case {
        const char* name;
        std::uint32_t second_source;  // 0: the second run has no predecessor
        bool warned;
        std::vector<std::string> sources;  // per period
    } cases[] = {
        {"differing runs", 2, true, {"A", "A", "A", "A", "A"}},
        {"agreeing runs", 1, false, {"A", "", "A", "", ""}},
        {"one run", 0, false, {"A", "A", "A", "A", "A"}},
    };
    error_state.batch_mode = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        Stream s;
        s.header()
            .node(1, kBinaryEvent, "A")
            .node(2, kBinaryEvent, "C")
            .node(3, kBinaryEvent, "B", kNodeSeriesProbability)
            .value(13, 1, 2, "", 1, 1)
            .value(13, 3, 5, "", c.second_source ? 2 : 0, c.second_source ? 2 : 0)
            .connection(1, 1, 3);
        if (c.second_source) s.connection(2, c.second_source, 3);
        s.end();
        CFaultTreeDoc t;
        ASSERT_EQ(read(t, s.b, 4), "");
        EXPECT_EQ(CountBoxes(warning), c.warned ? 1 : 0);
        FaultTreeNode* b = node_named(t, "B");
        ASSERT_NE(b, nullptr);
        std::vector<std::string> sources;
        for (FaultTreeInterval* e = b->slotHead[0]; e; e = e->next) {
            std::string names;
            for (FaultTreeConnection* k = e->connHead; k; k = k->nextIn) {
                EXPECT_EQ(k->dest, b);
                names += k->source->shortName;
            }
            sources.push_back(names);
        }
        EXPECT_EQ(sources, c.sources);
        EXPECT_EQ(b->inHead, b->slotHead[0]->connHead);
        if (c.second_source == 2) {
            EXPECT_EQ(node_named(t, "C")->outHead, nullptr);
        }
    }
    error_state.batch_mode = 1;
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

// A connection that no value entry of its destination lists feeds nothing: it is dropped, so
// that deleting its nodes leaves nothing behind that points at them. One that an entry lists
// but that starts at no node of the tree is refused.
TEST_F(DataFormatTest, ConnectionsOutsideEveryEntryAreDroppedAndThoseFromNowhereRefused) {
    Stream unlisted;
    unlisted.header()
        .node(1, kBinaryEvent, "A")
        .node(2, kBinaryEvent, "B")
        .value(13, 0, 0, "0.1")
        .connection(1, 1, 2)
        .end();
    CFaultTreeDoc t;
    ASSERT_EQ(read(t, unlisted.b, 5), "");
    EXPECT_EQ(t.m_connHead, nullptr);
    EXPECT_EQ(node_named(t, "A")->outHead, nullptr);
    while (t.m_nodeHead) t.DeleteNode(t.m_nodeHead, false);
    EXPECT_EQ(t.m_connHead, nullptr);

    Stream nowhere;
    nowhere.header()
        .node(2, kBinaryEvent, "B")
        .value(13, 0, 0, "", 1, 1)
        .connection(1, 9, 2)
        .end();
    CFaultTreeDoc u;
    EXPECT_EQ(read(u, nowhere.b, 5), kUnexpectedEnd);
    EXPECT_EQ(u.m_nodeHead, nullptr);
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

// A connection into a node's first value entry that its source's out list lacks is linked into
// that list, as the editor would have it (into a reference node at the tail, else at the head),
// so that deleting the source deletes the connection too, in whatever order the nodes go.
TEST_F(DataFormatTest, ConnectionsMissingFromTheirSourcesOutListAreLinkedIntoIt) {
    struct Case {
        const char* what;
        std::function<void(Stream&)> body;
        // Each node's out list after the read, as the names of the destinations.
        std::vector<std::pair<const char*, std::vector<std::string>>> outs;
    };
    const Case cases[] = {
        {"an event into a gate",
         [](Stream& s) { s.node(2, kOrGate, "G", 0, 1, 1).node(1, kBinaryEvent, "A").link(1, 1, 2, 0); },
         {{"G", {}}, {"A", {"G"}}}},
        {"an event into two gates, one through its reference node",
         [](Stream& s) {
             s.node(2, kOrGate, "G", 0, 1, 1).node(4, kOrGate, "H", 0, 3, 3).node(1, kBinaryEvent, "A");
             s.node(3, kBinaryEvent, "R", kNodeReference, 2, 2);
             s.link(1, 3, 2, 0).link(2, 1, 3, kConnReference).link(3, 1, 4, 0);
         },
         {{"G", {}}, {"H", {}}, {"A", {"H", "R"}}, {"R", {"G"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        s.header();
        c.body(s);
        s.end();
        for (bool reversed : {false, true}) {
            CFaultTreeDoc t;
            ASSERT_EQ(read(t, s.b), "");
            for (const auto& [name, expected] : c.outs) {
                FaultTreeNode* n = node_named(t, name);
                ASSERT_NE(n, nullptr) << name;
                std::vector<std::string> dests;
                const FaultTreeConnection* last = nullptr;
                for (const FaultTreeConnection* k = n->outHead; k; k = k->nextOut) {
                    EXPECT_EQ(k->source, n);
                    EXPECT_EQ(k->prevOut, last);
                    dests.push_back(k->dest->shortName);
                    last = k;
                }
                EXPECT_EQ(n->outTail, last) << name;
                EXPECT_EQ(dests, expected) << name;
            }
            // The linked lists are written, and read back as written.
            ft_begin_archive_pass({}, true, "");
            const Bytes first = ft_write_file_form(t, 5);
            CFaultTreeDoc again;
            ASSERT_EQ(read(again, first), "");
            ft_begin_archive_pass({}, true, "");
            EXPECT_EQ(difference(ft_write_file_form(again, 5), first), "");
            // Deleting every node, first to last or last to first, leaves no connection.
            while (t.m_nodeHead) t.DeleteNode(reversed ? t.m_nodeTail : t.m_nodeHead, false);
            EXPECT_EQ(t.m_connHead, nullptr);
        }
    }
}

// A tree whose event feeds two gates keeps the second use as a reference node: it reads back
// (the reference checks accept what the editor makes), writes the same bytes, and the reference
// node still stands for the event.
TEST_F(DataFormatTest, ReferenceNodesTheEditorMakesReadBack) {
    CFaultTreeDoc t;
    FaultTreeNode* top = t.NewNode(false, kAndGate);
    t.SetShortName(top, "Top");
    FaultTreeNode* g = t.NewNode(false, kOrGate);
    t.SetShortName(g, "G");
    FaultTreeNode* h = t.NewNode(false, kOrGate);
    t.SetShortName(h, "H");
    FaultTreeNode* a = t.NewNode(false, kBinaryEvent);
    t.SetShortName(a, "A");
    for (FaultTreeNode* n : {top, g, h, a}) t.UpdateNodeRect(n, false);
    for (auto [from, to] : {std::pair{g, top}, std::pair{h, top}, std::pair{a, g}, std::pair{a, h}}) {
        t.m_pConnectFrom = from;
        ASSERT_EQ(t.CanConnect(to, true, false, true, true, false, nullptr), 1);
    }
    FaultTreeNode* reference = h->inHead ? h->inHead->source : nullptr;
    ASSERT_NE(reference, nullptr);
    ASSERT_TRUE(reference->IsReference());
    ft_begin_archive_pass({}, true, "");
    const Bytes first = ft_write_file_form(t, 5);
    CFaultTreeDoc r;
    ASSERT_EQ(read(r, first), "");
    FaultTreeNode* rh = node_named(r, "H");
    ASSERT_TRUE(rh && rh->inHead);
    EXPECT_TRUE(rh->inHead->source->IsReference());
    EXPECT_EQ(rh->inHead->source->BaseNode(), node_named(r, "A"));
    EXPECT_TRUE(node_named(r, "Top")->HasPredecessor(node_named(r, "A")));
    EXPECT_FALSE(node_named(r, "A")->HasPredecessor(node_named(r, "Top")));
    ft_begin_archive_pass({}, true, "");
    EXPECT_EQ(difference(ft_write_file_form(r, 5), first), "");
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

// The size count of the file form: the bytes really written plus, for every record the copy
// form shares, what its copy-form size adds (node 60, connection 44, value entry 20, text block
// 8, series interval 20), counted here from the tree itself.
TEST_F(DataFormatTest, SizeCountBoundsTheWrittenFileForm) {
    CFaultTreeDoc t;
    Fill(t);
    std::size_t nodes = 0, conns = 0, values = 0, blocks = 0, intervals = 0;
    for (const FaultTreeNode* n = t.m_nodeHead; n; n = n->next) {
        ++nodes;
        if (n->IsReference() || !n->IsEvent()) continue;
        for (int slot = 0; slot < (n->kind == kBinaryEvent ? kSlotCount : 1); ++slot)
            for (const FaultTreeInterval* e = n->slotHead[slot]; e; e = e->next) ++values;
    }
    for (const FaultTreeConnection* c = t.m_connHead; c; c = c->next) ++conns;
    for (const FaultTreeTextBlock* b = t.m_textHead; b; b = b->next) ++blocks;
    for (const FaultTreeInterval* i = t.m_intervalHead; i; i = i->next) ++intervals;
    ASSERT_EQ(nodes, 4u);
    ASSERT_EQ(conns, 3u);
    ASSERT_EQ(values, 4u);  // A's probability and cost, Rate's value, B's probability
    for (int version : {3, 4, 5}) {
        SCOPED_TRACE(version);
        ft_begin_archive_pass({}, true, "");
        const std::size_t count = ft_count_file_form(t, version);
        const Bytes written = ft_write_file_form(t, version);
        const std::size_t extra =
            60 * nodes + 44 * conns + 20 * values + 8 * blocks + (version >= 5 ? 20 * intervals : 0);
        EXPECT_EQ(count, written.size() + extra);
        EXPECT_GE(count, written.size());
    }

    // The document reports the count for the version of the workspace that holds it once it has
    // a view, and the size of the document object without one or as a library module.
    t.workspace = workspace;
    workspace->fileVersion = 4;
    EXPECT_EQ(t.GetDataSize(), sizeof(CFaultTreeDoc));
    FaultTreeUi view;
    t.m_pView = &view;
    ft_begin_archive_pass({}, true, "");
    EXPECT_EQ(t.GetDataSize(), ft_write_file_form(t, 4).size() + 60 * nodes + 44 * conns + 20 * values + 8 * blocks);
    t.m_flags |= kDocLibraryModule;
    EXPECT_EQ(t.GetDataSize(), sizeof(CFaultTreeDoc));
    t.m_pView = nullptr;
}

// Closing a tree's window deletes it only where the workspace allows, after the question.
TEST_F(DataFormatTest, SaveModifiedKeepsEmbeddedTreesAndTheLastModel) {
    error_state.batch_mode = 0;
    const std::string last = "A Workspace must have at least one model in it.";
    const std::string embedded =
        "This fault tree is linked to as a module in another fault tree. To delete it, you must delete the modules "
        "first.";
    // The delete question: the document's title and its kind on the Delete button.
    std::vector<std::string> asked;
    fixture::TestHost spy;
    spy.prompt = [&asked](PromptRequest& request) {
        EXPECT_EQ(request.style, PromptStyle::DeleteSubDoc);
        asked.push_back(request.document_name + " / " + request.kind_text);
        return kPromptDelete;
    };
    CFaultTreeDoc& a = AddTree("A");
    workspace->SetMainModel(&a);
    // The only model stays.
    EXPECT_FALSE(a.SaveModified());
    EXPECT_EQ(CountBoxes(last), 1);
    // A cut-set document may go although it is no model to keep.
    CFaultTreeDoc& cuts = AddTree("Cut Sets");
    cuts.m_flags |= kDocCutSets;
    EXPECT_TRUE(cuts.SaveModified());
    EXPECT_EQ(asked, std::vector<std::string>{"Cut Sets / Cut Sets"});
    // A model's own tree goes without a question.
    CFaultTreeDoc& own = AddTree("Own");
    own.m_flags |= kDocOwnedByModel;
    boxes.clear();
    asked.clear();
    EXPECT_TRUE(own.SaveModified());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(asked.empty());
    // With a second tree, A may go: B becomes the main model and the change time is stamped.
    CFaultTreeDoc& b = AddTree("B");
    workspace->lastChangeTime = 0;
    EXPECT_TRUE(a.SaveModified());
    EXPECT_EQ(asked, std::vector<std::string>{"A / Fault Tree"});
    EXPECT_EQ(workspace->mainModel, &b);
    EXPECT_NE(workspace->lastChangeTime, 0);
    // A tree another tree embeds stays, whatever else holds.
    FaultTreeModuleLink link{};
    b.m_refByHead = &link;
    boxes.clear();
    EXPECT_FALSE(b.SaveModified());
    EXPECT_EQ(boxes, (std::vector<std::string>{embedded}));
    b.m_refByHead = nullptr;
}

// Setting the font keeps the zoom of the form shown: screen height = round(new height x zoom),
// and the form's font height is minus that; the other form is untouched and an undo step names
// the change.
TEST_F(DataFormatTest, SetFontKeepsTheZoomOfTheFormShown) {
    CFaultTreeDoc t;
    t.m_treeFont.SetHeight(-10);
    t.m_treeScreenFont.SetHeight(-25);  // zoom 2.5
    t.m_circuitFont.SetHeight(-12);
    t.m_circuitScreenFont.SetHeight(-12);
    FtLogFont font;
    font.bytes[20] = 7;  // some other LOGFONT field, carried over whole
    font.SetHeight(-13);
    const std::uint32_t modified = t.ModifiedCount();
    t.SetFont(font);
    EXPECT_EQ(t.m_treeFont.Height(), -13);
    EXPECT_EQ(t.m_treeFont.bytes[20], 7);
    EXPECT_EQ(t.m_treeScreenFont.Height(), -33);  // -32.5 rounds away from zero
    EXPECT_EQ(t.m_treeScreenFont.bytes[20], 7);
    EXPECT_DOUBLE_EQ(t.m_treeFontHeight, 33.0);
    EXPECT_EQ(t.m_circuitFont.Height(), -12);
    EXPECT_GT(t.ModifiedCount(), modified);
    ASSERT_NE(t.UndoCaption(), nullptr);
    EXPECT_STREQ(t.UndoCaption(), "Set Font");
    // In circuit form the circuit fonts change; a chosen height of 0 counts as no zoom.
    t.m_flags |= kDocCircuit;
    t.m_circuitFont.SetHeight(0);
    t.m_circuitScreenFont.SetHeight(-40);
    font.SetHeight(-9);
    t.SetFont(font);
    EXPECT_EQ(t.m_circuitScreenFont.Height(), -9);
    EXPECT_DOUBLE_EQ(t.m_circuitFontHeight, 9.0);
    EXPECT_EQ(t.m_treeFont.Height(), -13);
}

// A tree never shown keeps -1 as its font heights until a view measures them; a read sets them
// from the screen fonts, as every read does, so the first round trip writes the measured heights
// and every later one is byte for byte the same.
TEST_F(DataFormatTest, UnmeasuredFontHeightsSettleAfterTheFirstRead) {
    CFaultTreeDoc& t = AddTree("Fresh");
    Fill(t);
    t.m_treeFontHeight = t.m_circuitFontHeight = -1.0;
    workspace->SetMainModel(&t);
    const Bytes first = Save();
    CJovDoc& again = Load(first);
    CFaultTreeDoc* r = tree_named(again, "Fresh");
    ASSERT_NE(r, nullptr);
    EXPECT_DOUBLE_EQ(r->m_treeFontHeight, 26.0);  // |screen height -26|
    EXPECT_DOUBLE_EQ(r->m_circuitFontHeight, 10.0);
    const Bytes second = Save();
    EXPECT_NE(difference(second, first), "");
    Load(second);
    EXPECT_EQ(difference(Save(), second), "");
}

// A stream without a fonts record leaves the fonts of its header alone: the heights follow them
// all the same, so what the read gives is what a read of its own writing gives.
TEST_F(DataFormatTest, HeightsFollowTheFontsWithoutAFontsRecord) {
    const Bytes stream = Stream().header().i32(kRecEnd).b;
    CFaultTreeDoc r;
    ASSERT_DOUBLE_EQ(r.m_treeFontHeight, -1.0);  // as the settings block of a new tree leaves it
    ASSERT_EQ(read(r, stream), "");
    EXPECT_DOUBLE_EQ(r.m_treeFontHeight, 0.0);  // |screen height 0|
    EXPECT_DOUBLE_EQ(r.m_circuitFontHeight, 0.0);
    ft_begin_archive_pass({}, true, "");
    const Bytes first = ft_write_file_form(r, 5);
    CFaultTreeDoc again;
    ASSERT_EQ(read(again, first), "");
    EXPECT_DOUBLE_EQ(again.m_treeFontHeight, r.m_treeFontHeight);
    EXPECT_DOUBLE_EQ(again.m_circuitFontHeight, r.m_circuitFontHeight);
    ft_begin_archive_pass({}, true, "");
    EXPECT_EQ(ft_write_file_form(again, 5), first);
}

// A stored font's fields sit where a LOGFONT keeps them: five little-endian i32 (height, width,
// escapement, orientation, weight), eight bytes from italic to pitch and family, then the face.
TEST(FtLogFontTest, FieldsFollowTheStoredLayout) {
    FtLogFont stored;
    const std::uint8_t head[28] = {0xF0, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 0x84, 0x03, 0, 0, 0, 0, 0, 0,
                                   0xBC, 0x02, 0, 0, 1, 1, 0, 0, 3, 2, 1, 0x22};
    std::memcpy(stored.bytes, head, sizeof head);
    std::memcpy(stored.bytes + 28, "Serif", 6);
    const LogFont f = stored.Fields();
    EXPECT_EQ(f.height, -16);
    EXPECT_EQ(f.width, 7);
    EXPECT_EQ(f.escapement, 900);
    EXPECT_EQ(f.orientation, 0);
    EXPECT_EQ(f.weight, 700);
    EXPECT_EQ(f.italic, 1);
    EXPECT_EQ(f.underline, 1);
    EXPECT_EQ(f.strike_out, 0);
    EXPECT_EQ(f.out_precision, 3);
    EXPECT_EQ(f.clip_precision, 2);
    EXPECT_EQ(f.quality, 1);
    EXPECT_EQ(f.pitch_and_family, 0x22);
    EXPECT_STREQ(f.face_name, "Serif");
    EXPECT_EQ(stored.Height(), -16);
    // Written back, the same 60 bytes.
    const FtLogFont again = FtLogFont::FromFields(f);
    EXPECT_EQ(std::memcmp(again.bytes, stored.bytes, sizeof stored.bytes), 0);
    // A face that fills its whole field is cut to 31 characters and ends in a NUL.
    LogFont wide = f;
    std::memset(wide.face_name, 'x', sizeof wide.face_name);
    const FtLogFont cut = FtLogFont::FromFields(wide);
    EXPECT_EQ(cut.bytes[58], 'x');
    EXPECT_EQ(cut.bytes[59], 0);
    EXPECT_EQ(std::strlen(cut.Fields().face_name), 31u);
}

}  // namespace
}  // namespace jov::ft

namespace jov::ft {
namespace {

// A damaged length or count that makes a reader meet a 0 word before the block's end: the 0 is
// no end record, and the tree is refused instead of being read empty.
TEST_F(DataFormatTest, AZeroWordBeforeTheStreamsEndRefusesTheTree) {
    struct Case {
        const char* what;
        std::function<void(Stream&)> body;
    };
    const Case cases[] = {
        // The path's length four bytes too long: the next type is read from the node record's
        // zero fields.
        {"library path length too long",
         [](Stream& s) { s.i32(10).i32(1).i32(10).text("lib.da").node(1, kBinaryEvent, "E"); }},
        {"end record before the nodes", [](Stream& s) { s.end().node(1, kBinaryEvent, "E"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        s.header();
        c.body(s);
        s.end();
        CFaultTreeDoc t;
        EXPECT_EQ(read(t, s.b), "Invalid file format.");
        EXPECT_EQ(t.m_nodeHead, nullptr);
    }
    // Undamaged, the same records read with their node.
    Stream good;
    good.header().i32(10).i32(1).i32(6).text("lib.da").node(1, kBinaryEvent, "E").end();
    CFaultTreeDoc t;
    ASSERT_EQ(read(t, good.b), "");
    ASSERT_NE(t.m_nodeHead, nullptr);
    EXPECT_STREQ(t.m_nodeHead->shortName, "E");
}

// In a workspace file: a tree's settings count zeroed makes the settings words read as records,
// the first of them 0. The read is refused as a damaged file; a recovery open drops that tree
// with its warning and keeps the other.
TEST_F(DataFormatTest, ATreeBlockReadShortOfItsEndIsRefused) {
    CFaultTreeDoc& t = AddTree("T");
    Fill(t);
    t.m_visFlags = 0;
    CFaultTreeDoc& u = AddTree("U");
    Fill(u);
    workspace->SetMainModel(&u);
    const std::uint64_t stamp = t.m_stamp;
    const Bytes good = Save();
    // The stream's header: type 21 before the stamp; the nine settings words before it.
    std::uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(stamp >> (8 * i));
    std::size_t at = 0;
    while (at + 8 <= good.size() && std::memcmp(good.data() + at, le, 8) != 0) ++at;
    ASSERT_LT(at + 8, good.size());
    const std::size_t count_at = at - 4 - 36;
    ASSERT_EQ(le32(good, at - 4), 21u);
    ASSERT_EQ(le32(good, count_at), 8u);
    ASSERT_EQ(le32(good, count_at + 4), 0u);  // the visibility flags, read as a type
    Bytes bad = good;
    bad[count_at] = 0;

    workspace = &open_new_workspace();
    EXPECT_EQ(raised_text([&] { load_workspace(*workspace, bad); }), "Invalid file format.");
    EXPECT_TRUE(workspace->documents().empty());

    workspace = &open_new_workspace();
    workspace->recoveryOpen = 1;
    boxes.clear();
    error_state.batch_mode = 0;  // the warning as a box
    EXPECT_NO_THROW(load_workspace(*workspace, bad));
    EXPECT_EQ(tree_named(*workspace, "T"), nullptr);
    CFaultTreeDoc* kept = tree_named(*workspace, "U");
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(node_named(*kept, "Top"), nullptr);
    EXPECT_EQ(CountBoxes("Encountered error while loading doc type 14. File may be corrupted. Skipping block."), 1)
        << testing::PrintToString(boxes);
    error_state.batch_mode = 1;
}

}  // namespace
}  // namespace jov::ft
