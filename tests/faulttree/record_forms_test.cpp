// One tree written through both record forms, the copy form of its whole selection and the
// file form, each compared with its bytes laid out here field by field: the same records in
// the two forms, record numbers 8 bytes wide in the copy form and 4 in the file form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "faulttree/io/ft_data.h"
#include "tests/workspace/workspace_fixture.h"
#include "tests/support/workspace_holder.h"

namespace jov::ft {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Expected bytes, written by hand in the order the layout gives them.
struct Golden {
    Bytes b;
    Golden& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Golden& u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        return u32(static_cast<std::uint32_t>(v >> 32));
    }
    Golden& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return u64(bits);
    }
    Golden& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Golden& chars(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // A 60-byte font: its height, then zeros with the face name at byte 28.
    Golden& font(std::int32_t height, const std::string& face) {
        u32(static_cast<std::uint32_t>(height)).zeros(24).chars(face);
        return zeros(60 - 28 - face.size());
    }
};

class RecordForms : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        tree = &static_cast<CFaultTreeDoc&>(
            workspace->AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
        CFaultTreeDoc& t = *tree;
        t.title = "T";
        t.m_treeFont = FtLogFont{};
        std::memcpy(t.m_treeFont.bytes + 28, "Sans", 4);
        t.m_extraFont = FtLogFont{};
        std::memcpy(t.m_extraFont.bytes + 28, "Mono", 4);
        t.m_circuitFont = FtLogFont{};
        gate = t.NewNode(false, kAndGate);
        t.SetShortName(gate, "G");
        event = t.NewNode(false, kBinaryEvent);
        t.SetShortName(event, "A");
        t.SetLongName(event, "Pump");
        t.SetEntryData(event->slotHead[0], "0.1");
        event->xPos = -40;
        event->yPos = 30;
        for (FaultTreeNode* n : {gate, event}) t.UpdateNodeRect(n, false);
        t.m_pConnectFrom = event;
        ASSERT_EQ(t.CanConnect(gate, true, false, true, true, false, nullptr), 1);
        t.m_text = t.CopyText("Doc");
        t.m_markerLegend[3] = t.CopyText("Rev");
        FaultTreeTextBlock* note = t.NewTextBlockRecord(4);
        std::memcpy(note->text, "Note", 4);
        note->flags = kTextBorder;
        note->rect = {1, 2, 3, 4};
        note->x = 5;
        note->y = 6;
        note->xPos = 7.5;
        note->yPos = -8.25;
        note->fontHeight = 12;
        t.m_textHead = t.m_textTail = note;
        for (FaultTreeNode* n = t.m_nodeHead; n; n = n->next) n->flags |= kNodeSelected;
        for (FaultTreeConnection* c = t.m_connHead; c; c = c->next) c->flags |= kConnSelected;
        note->flags |= kTextSelected;
        t.CountSelection(true, true);
    }

    std::uint32_t stored_flags(const FaultTreeNode* n) const { return n->flags & 0x7F; }

    CFaultTreeDoc* tree = nullptr;
    FaultTreeNode* gate = nullptr;
    FaultTreeNode* event = nullptr;
};

TEST_F(RecordForms, CopyFormOfTheWholeTree) {
    const CFaultTreeDoc& t = *tree;
    const FaultTreeInterval* entry = event->slotHead[0];
    const std::uint32_t conn_flags = t.m_connHead->flags & 0x1F;
    Golden g;
    g.u32(5).u32(static_cast<std::uint32_t>(t.m_gateHalfWidth))
        .u32(static_cast<std::uint32_t>(t.m_nodeHalfHeight)).u64(t.m_stamp);
    // The gate: copy number 1, its input list the one connection (copy number 1).
    g.u32(2).zeros(16).u64(1).u64(1).u64(1).u64(0).u64(0).zeros(24).u64(0);
    g.u32(1).u32(stored_flags(gate)).u64(gate->stamp).u32(2).zeros(4).f64(0).f64(0).zeros(8);
    g.u64(0).u64(0).u32(1).zeros(8).chars(std::string("G\0", 2));
    // The event, its out list the connection, then its probability entry.
    g.u32(2).zeros(16).u64(2).u64(0).u64(0).u64(1).u64(1).zeros(24).u64(0);
    g.u32(2).u32(stored_flags(event)).u64(event->stamp).u32(7).zeros(4).f64(-40).f64(30).zeros(8);
    g.u64(0).u64(1).u32(1).zeros(8).chars(std::string("A\0Pump\0", 7));
    g.u32(13).zeros(16).u64(0).u64(0).u32(static_cast<std::uint32_t>(entry->from))
        .u32(static_cast<std::uint32_t>(entry->to)).u32(4).zeros(4).chars(std::string("0.1\0", 4));
    // The connection from the event (2) to the gate (1).
    g.u32(3).zeros(32).u64(1).u64(2).u64(1).u64(0).u64(0).u64(0).u64(0).u32(conn_flags);
    // The text block: its font is the tree's with the block's height.
    g.u32(4).zeros(16).u32(kTextBorder).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6);
    g.f64(7.5).f64(-8.25).font(12, "Sans").f64(12).u32(4).chars(std::string("Note\0", 5));
    g.u32(0);

    EXPECT_EQ(ft_write_copy_form(*tree), g.b);
    EXPECT_EQ(ft_copy_form_size(*tree), g.b.size());
}

TEST_F(RecordForms, FileFormOfTheSameTree) {
    const CFaultTreeDoc& t = *tree;
    const FaultTreeInterval* entry = event->slotHead[0];
    const std::uint32_t conn_flags = t.m_connHead->flags & 0x1F;
    Golden g;
    g.u32(21).u64(t.m_stamp).u32(0).font(0, "Sans").font(0, "Mono");
    g.u32(12).u32(3).chars(std::string("Doc\0", 4));
    g.u32(22).u32(3).u32(3).chars(std::string("Rev\0", 4));
    g.u32(23).font(0, "Sans").font(0, "").f64(1.0).f64(1.0);
    // The gate: id 1, its input list the connection (id 1).
    g.u32(2).zeros(8).u32(1).u32(1).u32(1).u32(0).u32(0).zeros(12).u32(0);
    g.u32(1).u32(stored_flags(gate)).u64(gate->stamp).zeros(8).f64(0).f64(0);
    g.u32(0).u32(0).u32(0).u32(1).u32(2).chars(std::string("G\0", 2));
    // The event (id 2), its out list the connection, then its probability entry.
    g.u32(2).zeros(8).u32(2).u32(0).u32(0).u32(1).u32(1).zeros(12).u32(0);
    g.u32(2).u32(stored_flags(event)).u64(event->stamp).zeros(8).f64(-40).f64(30);
    g.u32(0).u32(0).u32(1).u32(1).u32(7).chars(std::string("A\0Pump\0", 7));
    g.u32(13).zeros(8).u32(0).u32(0).u32(static_cast<std::uint32_t>(entry->from))
        .u32(static_cast<std::uint32_t>(entry->to)).u32(4).chars(std::string("0.1\0", 4));
    g.u32(3).zeros(16).u32(1).u32(2).u32(1).u32(0).u32(0).u32(0).u32(0).u32(conn_flags);
    g.u32(4).zeros(8).u32(kTextBorder).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6);
    g.f64(7.5).f64(-8.25).font(12, "Sans").f64(12).u32(4).chars(std::string("Note\0", 5));
    g.u32(0);

    ft_begin_archive_pass({}, true, "");
    EXPECT_EQ(ft_write_file_form(*tree, 5), g.b);
    // The count takes each shared record at its copy-form size: the two nodes 60 bytes more,
    // the connection 44, the entry 20 and the text block 8.
    EXPECT_EQ(ft_count_file_form(*tree, 5), g.b.size() + 2 * 60 + 44 + 20 + 8);
}

}  // namespace
}  // namespace jov::ft
