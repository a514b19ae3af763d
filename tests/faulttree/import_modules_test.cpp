// Import of fault trees that embed other trees as modules: one question, the modules moved
// along (recursively) with titles and keys made free in the open workspace and their links
// kept, No importing nothing, and a module node without its tree noted for a library load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "faulttree/io/ft_data.h"
#include "faulttree/io/ft_import.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/model/model_owner.h"
#include "model/draw_doc.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/document_services.h"
#include "workspace/import.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov::ft {
namespace {

constexpr char kQuestion[] =
    "The fault tree you are importing contains embedded modules. The embedded modules also will "
    "be imported even if you haven't selected them. Continue?";

class ImportModulesTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        register_model_documents();
        register_fault_tree_documents();
        install_fault_tree_import_services();
        path_ = (std::filesystem::temp_directory_path() /
                 ("jov-import-modules-" + std::to_string(::getpid()) + ".da"))
                    .string();
    }
    void TearDown() override {
        std::filesystem::remove(path_);
        workspace_services.fault_tree_import = {};
        WorkspaceFixture::TearDown();
    }

    CFaultTreeDoc& AddTree(const std::string& title, std::int32_t key) {
        auto& t =
            static_cast<CFaultTreeDoc&>(workspace->AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
        t.title = title;
        t.key = key;
        FaultTreeNode* e = t.NewNode(false, kBinaryEvent);
        t.SetShortName(e, (title + "E").c_str());
        return t;
    }
    // A module node of `outer` embedding `inner` (none: a node that refers to no tree).
    static void AddModule(CFaultTreeDoc& outer, const char* name, CFaultTreeDoc* inner) {
        FaultTreeNode* m = outer.NewNode(false, kModuleNode);
        outer.SetShortName(m, name);
        if (!inner) return;
        auto* link = static_cast<FaultTreeModuleLink*>(
            pool_alloc(pool_state.general_pool, sizeof(FaultTreeModuleLink)));
        *link = FaultTreeModuleLink{};
        link->target = inner;
        link->owner = &outer;
        link->node = m;
        m->moduleLink = link;
        inner->AddModuleRef(link);
    }
    // Writes the open workspace as the source file, then opens a new workspace holding a tree
    // "inner" of key 11 and a tree "Other" of key 12, which the import must step around.
    void WriteSourceAndOpenTarget() {
        const std::vector<std::uint8_t> bytes = Save();
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        workspace = &open_new_workspace();
        AddTree("inner", 11);
        AddTree("Other", 12);
    }
    // The source: Outer (10) embeds Inner (11), which embeds Deep (12); Lone (13) embeds
    // nothing.
    void BuildChain() {
        CFaultTreeDoc& deep = AddTree("Deep", 12);
        CFaultTreeDoc& inner = AddTree("Inner", 11);
        AddModule(inner, "M2", &deep);
        CFaultTreeDoc& outer = AddTree("Outer", 10);
        AddModule(outer, "M1", &inner);
        AddTree("Lone", 13);
        WriteSourceAndOpenTarget();
    }
    CDrawDoc& AddModel(const std::string& title, std::int32_t key) {
        auto& m = static_cast<CDrawDoc&>(workspace->AddDocument(make_document<CDrawDoc>(test_workspace())));
        m.title = title;
        m.key = key;
        return m;
    }
    // A tree that the model owns.
    CFaultTreeDoc& AddOwnedTree(const std::string& title, std::int32_t key, CDrawDoc& model) {
        CFaultTreeDoc& t = AddTree(title, key);
        set_owner_model(t, &model);
        t.m_flags |= kDocOwnedByModel;
        return t;
    }
    int Index(const WorkspaceImport& import, const std::string& text) {
        for (std::size_t i = 0; i < import.entries().size(); ++i)
            if (import.entries()[i].text == text) return static_cast<int>(i);
        ADD_FAILURE() << "no entry " << text;
        return -1;
    }
    CFaultTreeDoc* Tree(const std::string& title) {
        for (const auto& d : workspace->documents())
            if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get()); t && t->title == title) return t;
        return nullptr;
    }
    static FaultTreeNode* Node(CFaultTreeDoc& t, const char* name) {
        for (FaultTreeNode* n = t.m_nodeHead; n; n = n->next)
            if (n->shortName && std::strcmp(n->shortName, name) == 0) return n;
        return nullptr;
    }

    std::string path_;
};

TEST_F(ImportModulesTest, ModulesComeAlongRecursivelyWithFreeTitlesAndKeys) {
    BuildChain();
    WorkspaceImport import(*workspace, ImportMode::kFaultTrees);
    ASSERT_TRUE(import.ListContents(path_));
    ASSERT_EQ(import.entries().size(), 4u);
    answer = IDYES;
    ASSERT_TRUE(import.ImportDocuments({Index(import, "Fault Tree - Outer")}));
    EXPECT_EQ(CountBoxes(kQuestion), 1);

    // Outer keeps its title and key; Inner's title is taken ("inner", ignoring case) and so
    // is its key (11, and 10 after Outer), so it takes "Inner1" and 9; Deep's key 12 is
    // taken, and so are 11, 10 and 9: it takes 8.
    struct Expected {
        const char* title;
        std::int32_t key;
    } expected[] = {{"Outer", 10}, {"Inner1", 9}, {"Deep", 8}};
    for (const Expected& e : expected) {
        CFaultTreeDoc* t = Tree(e.title);
        ASSERT_NE(t, nullptr) << e.title;
        EXPECT_EQ(t->key, e.key) << e.title;
    }
    EXPECT_EQ(Tree("Lone"), nullptr);
    EXPECT_EQ(workspace->documents().size(), 5u);
    // The links still join the moved trees.
    FaultTreeNode* m1 = Node(*Tree("Outer"), "M1");
    FaultTreeNode* m2 = Node(*Tree("Inner1"), "M2");
    ASSERT_TRUE(m1 && m1->moduleLink && m2 && m2->moduleLink);
    EXPECT_EQ(m1->moduleLink->target, Tree("Inner1"));
    EXPECT_EQ(m2->moduleLink->target, Tree("Deep"));
    // Each tree became the main model in turn; the last one moved stays it.
    EXPECT_EQ(workspace->mainModel, Tree("Deep"));
    EXPECT_FALSE(import.missing_module());

    // The workspace with the imported trees is stored and read back with the same links.
    CJovDoc& again = Load(Save());
    CFaultTreeDoc* outer = nullptr;
    CFaultTreeDoc* inner = nullptr;
    for (const auto& d : again.documents()) {
        auto* t = dynamic_cast<CFaultTreeDoc*>(d.get());
        if (t && t->title == "Outer") outer = t;
        if (t && t->title == "Inner1") inner = t;
    }
    ASSERT_TRUE(outer && inner);
    FaultTreeNode* read_m1 = Node(*outer, "M1");
    ASSERT_TRUE(read_m1 && read_m1->moduleLink);
    EXPECT_EQ(read_m1->moduleLink->target, inner);
}

TEST_F(ImportModulesTest, OneQuestionForSeveralTreesAndNoImportsNothing) {
    BuildChain();
    const std::size_t before = workspace->documents().size();
    {
        WorkspaceImport import(*workspace, ImportMode::kFaultTrees);
        ASSERT_TRUE(import.ListContents(path_));
        answer = IDNO;
        EXPECT_FALSE(import.ImportDocuments({Index(import, "Fault Tree - Lone"),
                                             Index(import, "Fault Tree - Outer"),
                                             Index(import, "Fault Tree - Inner")}));
        EXPECT_EQ(import.source(), nullptr);
    }
    EXPECT_EQ(CountBoxes(kQuestion), 1);
    EXPECT_EQ(workspace->documents().size(), before);
    EXPECT_EQ(Tree("Lone"), nullptr);

    // Yes to the first question that comes asks no more; a tree chosen and also embedded is
    // moved once.
    boxes.clear();
    WorkspaceImport import(*workspace, ImportMode::kFaultTrees);
    ASSERT_TRUE(import.ListContents(path_));
    answer = IDYES;
    EXPECT_TRUE(import.ImportDocuments({Index(import, "Fault Tree - Inner"),
                                        Index(import, "Fault Tree - Outer")}));
    EXPECT_EQ(CountBoxes(kQuestion), 1);
    EXPECT_NE(Tree("Outer"), nullptr);
    EXPECT_NE(Tree("Inner1"), nullptr);
    EXPECT_NE(Tree("Deep"), nullptr);
    EXPECT_EQ(workspace->documents().size(), before + 3);
}

TEST_F(ImportModulesTest, ATreeWithoutModulesAsksNothingAndAModuleWithoutItsTreeIsNoted) {
    AddTree("Lone", 13);
    CFaultTreeDoc& broken = AddTree("Broken", 14);
    AddModule(broken, "Lost", nullptr);
    WriteSourceAndOpenTarget();

    WorkspaceImport lone(*workspace, ImportMode::kFaultTrees);
    ASSERT_TRUE(lone.ListContents(path_));
    EXPECT_TRUE(lone.ImportDocuments({Index(lone, "Fault Tree - Lone")}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(lone.missing_module());
    ASSERT_NE(Tree("Lone"), nullptr);

    WorkspaceImport with_lost(*workspace, ImportMode::kFaultTrees);
    ASSERT_TRUE(with_lost.ListContents(path_));
    answer = IDYES;
    EXPECT_TRUE(with_lost.ImportDocuments({Index(with_lost, "Fault Tree - Broken")}));
    EXPECT_EQ(CountBoxes(kQuestion), 1);
    EXPECT_TRUE(with_lost.missing_module());
    EXPECT_NE(Tree("Broken"), nullptr);
}

TEST_F(ImportModulesTest, TreesOfAModelAndLibraryModulesAreNotListed) {
    // A tree that a model owns keeps its owner's id in its stored form.
    AddTree("OwnedByModel", 21).m_ownerModelId = 7;
    AddTree("Plain", 22);
    WriteSourceAndOpenTarget();
    WorkspaceImport import(*workspace, ImportMode::kFaultTrees);
    ASSERT_TRUE(import.ListContents(path_));
    std::vector<std::string> texts;
    for (const ImportEntry& e : import.entries()) texts.push_back(e.text);
    EXPECT_EQ(texts, std::vector<std::string>{"Fault Tree - Plain"});

    // Library modules are never stored; the listing asks the same test of the tree.
    const FaultTreeImportServices& s = workspace_services.fault_tree_import;
    CFaultTreeDoc& module = AddTree("Module", 30);
    EXPECT_FALSE(s.from_library(module));
    module.m_flags |= kDocLibraryModule;
    EXPECT_TRUE(s.from_library(module));
    module.m_flags &= ~kDocLibraryModule;
    module.m_libraryIndex = 2;
    EXPECT_TRUE(s.from_library(module));
}

constexpr char kModelQuestion[] =
    "The model you are importing contains embedded modules. The embedded modules also will be "
    "imported even if you haven't selected them. Continue?";

TEST_F(ImportModulesTest, AModelBringsTheTreesItOwnsUnderTheirOwnTitles) {
    // Plant owns Valve, which embeds Seal; Office owns nothing.
    CDrawDoc& plant = AddModel("Plant", 40);
    CFaultTreeDoc& seal = AddTree("Seal", 42);
    CFaultTreeDoc& valve = AddOwnedTree("Valve", 41, plant);
    AddModule(valve, "S", &seal);
    AddModel("Office", 43);
    WriteSourceAndOpenTarget();
    AddTree("Valve", 41);  // the open workspace has a tree of that title and key

    WorkspaceImport import(*workspace, ImportMode::kModels);
    ASSERT_TRUE(import.ListContents(path_));
    answer = IDYES;
    ASSERT_TRUE(import.ImportDocuments({Index(import, "Model - Office"),
                                        Index(import, "Model - Plant")}));
    EXPECT_EQ(CountBoxes(kModelQuestion), 1);
    EXPECT_EQ(CountBoxes(kQuestion), 0);
    CDrawDoc* new_plant = nullptr;
    std::vector<CFaultTreeDoc*> valves;
    for (const auto& d : workspace->documents()) {
        if (auto* m = dynamic_cast<CDrawDoc*>(d.get()); m && m->title == "Plant") new_plant = m;
        if (auto* t = dynamic_cast<CFaultTreeDoc*>(d.get()); t && t->title == "Valve")
            valves.push_back(t);
    }
    ASSERT_NE(new_plant, nullptr);
    // The owned tree keeps its title beside the open workspace's own "Valve"; its key 41 is
    // taken, and 40 by Plant: it takes 39. Seal, not owned, keeps its title and its key 42.
    ASSERT_EQ(valves.size(), 2u);
    CFaultTreeDoc* owned = valves[0]->m_pOwnerModel ? valves[0] : valves[1];
    EXPECT_EQ(owned->m_pOwnerModel, new_plant);
    EXPECT_EQ(owned->key, 39);
    CFaultTreeDoc* new_seal = Tree("Seal");
    ASSERT_NE(new_seal, nullptr);
    EXPECT_EQ(new_seal->key, 42);
    FaultTreeNode* s = Node(*owned, "S");
    ASSERT_TRUE(s && s->moduleLink);
    EXPECT_EQ(s->moduleLink->target, new_seal);
    // Each model and free tree became the main model in turn, the owned tree never: Office,
    // Plant, then Seal.
    EXPECT_EQ(workspace->mainModel, new_seal);
}

TEST_F(ImportModulesTest, NoAboutOneModelImportsNoneOfTheChosen) {
    AddModel("First", 50);
    CDrawDoc& second = AddModel("Second", 51);
    AddOwnedTree("Pump", 52, second);
    AddModel("Third", 53);
    WriteSourceAndOpenTarget();
    const std::size_t before = workspace->documents().size();

    WorkspaceImport import(*workspace, ImportMode::kModels);
    ASSERT_TRUE(import.ListContents(path_));
    // The owned tree is not offered in fault-tree mode either.
    WorkspaceImport trees(*workspace, ImportMode::kFaultTrees);
    ASSERT_TRUE(trees.ListContents(path_));
    EXPECT_TRUE(trees.entries().empty());

    answer = IDNO;
    EXPECT_FALSE(import.ImportDocuments({Index(import, "Model - First"),
                                         Index(import, "Model - Second"),
                                         Index(import, "Model - Third")}));
    EXPECT_EQ(CountBoxes(kModelQuestion), 1);
    EXPECT_EQ(workspace->documents().size(), before);
}

}  // namespace
}  // namespace jov::ft
