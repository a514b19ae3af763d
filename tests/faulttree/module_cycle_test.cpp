// Module links read from a workspace file: a tree that comes to embed itself, directly or through
// other trees (a damaged stamp in a module link), is refused with the loop named, and leaves
// no document behind; trees that share a module without a loop read as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "faulttree/io/ft_data.h"
#include "faulttree/model/fault_tree_doc.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov::ft {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ModuleCycles : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        register_fault_tree_documents();
    }
    void TearDown() override {
        WorkspaceFixture::TearDown();
        unregister_block_kind(kBlockFaultTree);
    }

    CFaultTreeDoc& AddTree(const std::string& title) {
        auto& t = static_cast<CFaultTreeDoc&>(workspace->AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
        t.title = title;
        workspace->SetMainModel(&t);
        return t;
    }
    // A gate over a basic event and, for each of `embeds`, a module node embedding that tree.
    static void Fill(CFaultTreeDoc& t, std::vector<CFaultTreeDoc*> embeds) {
        FaultTreeNode* gate = t.NewNode(false, kOrGate);
        t.SetShortName(gate, "G");
        FaultTreeNode* event = t.NewNode(false, kBinaryEvent);
        t.SetShortName(event, "E");
        t.SetEntryData(event->slotHead[0], "0.1");
        t.m_pConnectFrom = event;
        ASSERT_EQ(t.CanConnect(gate, true, false, true, true, false, nullptr), 1);
        for (CFaultTreeDoc* e : embeds) {
            t.m_pAddModule = e;
            FaultTreeNode* m = t.NewNode(false, kModuleNode);
            t.m_pAddModule = nullptr;
            ASSERT_NE(m->moduleLink, nullptr);
            ASSERT_EQ(m->moduleLink->target, e);
        }
    }
    static std::vector<std::size_t> Find(const Bytes& bytes, std::uint64_t stamp) {
        std::uint8_t le[8];
        for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(stamp >> (8 * i));
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i + 8 <= bytes.size(); ++i)
            if (std::memcmp(bytes.data() + i, le, 8) == 0) at.push_back(i);
        return at;
    }
    static void Put(Bytes& bytes, std::size_t at, std::uint64_t stamp) {
        for (int i = 0; i < 8; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stamp >> (8 * i));
    }
    // "" when the bytes read, else the error's text.
    std::string Read(const Bytes& bytes) {
        workspace = &open_new_workspace();
        try {
            load_workspace(*workspace, bytes);
        } catch (const JovError& e) {
            return e.text();
        }
        return "";
    }
    CFaultTreeDoc* Tree(const std::string& title) {
        for (const auto& d : workspace->documents())
            if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get()); t && t->title == title) return t;
        return nullptr;
    }
    static CFaultTreeDoc* Embedded(CFaultTreeDoc* t) {
        for (FaultTreeNode* n = t ? t->m_nodeHead : nullptr; n; n = n->next)
            if (n->kind == kModuleNode) return n->moduleLink ? n->moduleLink->target : nullptr;
        return nullptr;
    }
};

// Trees in file order C, B (embeds C), A (embeds B). The stamp in one module link is replaced by
// another tree's: the last write of a stamp is the one in the link that names it.
TEST_F(ModuleCycles, ALoopThroughModuleLinksIsRefusedOnReading) {
    CFaultTreeDoc& c = AddTree("C");
    Fill(c, {});
    CFaultTreeDoc& b = AddTree("B");
    Fill(b, {&c});
    CFaultTreeDoc& a = AddTree("A");
    Fill(a, {&b});
    const std::uint64_t sa = a.m_stamp, sb = b.m_stamp, sc = c.m_stamp;
    const Bytes good = Save();
    // Each stamp is written by its tree and by the one link that names it.
    ASSERT_EQ(Find(good, sa).size(), 1u);
    ASSERT_EQ(Find(good, sb).size(), 2u);
    ASSERT_EQ(Find(good, sc).size(), 2u);

    // Unchanged, the file reads with its links.
    ASSERT_EQ(Read(good), "");
    EXPECT_EQ(Embedded(Tree("A")), Tree("B"));
    EXPECT_EQ(Embedded(Tree("B")), Tree("C"));

    struct Case {
        const char* what;
        std::uint64_t replaced, by;
        const char* message;  // the loop named from the first tree found on it, in file order
    } cases[] = {
        {"A embeds itself", sb, sa, R"(Fault tree "A" embeds itself through its modules: "A" > "A".)"},
        {"A embeds B, which embeds A", sc, sa,
         R"(Fault tree "B" embeds itself through its modules: "B" > "A" > "B".)"},
        {"B embeds itself under A", sc, sb, R"(Fault tree "B" embeds itself through its modules: "B" > "B".)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Bytes bad = good;
        Put(bad, Find(good, k.replaced).back(), k.by);
        EXPECT_EQ(Read(bad), k.message);
        EXPECT_TRUE(workspace->documents().empty());
    }
}

// A module shared by two trees, and twice by one, is no loop.
TEST_F(ModuleCycles, ASharedModuleIsNoLoop) {
    CFaultTreeDoc& c = AddTree("C");
    Fill(c, {});
    CFaultTreeDoc& b = AddTree("B");
    Fill(b, {&c});
    CFaultTreeDoc& a = AddTree("A");
    Fill(a, {&b, &c, &c});
    ASSERT_EQ(Read(Save()), "");
    const Bytes good = Save();
    ASSERT_EQ(Read(good), "");
    CFaultTreeDoc* ra = Tree("A");
    ASSERT_NE(ra, nullptr);
    std::vector<std::string> embedded;
    for (FaultTreeNode* n = ra->m_nodeHead; n; n = n->next)
        if (n->kind == kModuleNode && n->moduleLink && n->moduleLink->target)
            embedded.push_back(n->moduleLink->target->title);
    EXPECT_EQ(embedded, (std::vector<std::string>{"B", "C", "C"}));
    EXPECT_EQ(Save(), good);
}

}  // namespace
}  // namespace jov::ft
