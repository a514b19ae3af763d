// Module libraries: trees of another workspace file read into read-only documents after a
// workspace is read, library paths taken relative to the workspace, the user asked before a
// file outside its folder is opened or when a file is missing; and duplicates of a tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "faulttree/io/ft_data.h"
#include "platform/files.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/registry.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "tests/support/workspace_holder.h"

namespace jov::ft {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ModuleLibraries : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        register_fault_tree_documents();
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        std::string pattern = temp_directory() + "/jov-library-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        host_.library_file = [this](const std::string& path, bool missing) {
            asked.push_back((missing ? "missing " : "outside ") + path);
            return answer_path;
        };
    }
    void TearDown() override {
        error_state.batch_mode = saved_batch_;
        WorkspaceFixture::TearDown();
        unregister_block_kind(kBlockFaultTree);
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    CFaultTreeDoc& AddTree(const std::string& title) {
        auto& t =
            static_cast<CFaultTreeDoc&>(workspace->AddDocument(make_document<CFaultTreeDoc>(test_workspace())));
        t.title = title;
        workspace->SetMainModel(&t);
        return t;
    }
    static FaultTreeNode* node(CFaultTreeDoc& t, std::int32_t kind, const char* name,
                               CFaultTreeDoc* embeds = nullptr) {
        t.m_pAddModule = embeds;
        FaultTreeNode* n = t.NewNode(false, kind);
        t.m_pAddModule = nullptr;
        t.SetShortName(n, name);
        return n;
    }
    void Write(const std::string& path, const Bytes& bytes) {
        ASSERT_EQ(write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())), 0);
    }
    // A library workspace of two trees, "Valves" and then "Pumps", which embeds "Valves".
    void MakeLibrary(const std::string& path) {
        CFaultTreeDoc& valves = AddTree("Valves");
        node(valves, kBinaryEvent, "V");
        CFaultTreeDoc& pumps = AddTree("Pumps");
        node(pumps, kModuleNode, "VM", &valves);
        valves_stamp = valves.m_stamp;
        pumps_stamp = pumps.m_stamp;
        Write(path, Save());
        workspace = &open_new_workspace();
    }
    // The open workspace after reading `bytes` as the file at `path`; "" or the error's text.
    std::string Open(const Bytes& bytes, const std::string& path) {
        workspace = &open_new_workspace();
        workspace->pathName = path;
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
    // A workspace whose tree "Outer" embeds "Pumps" of the library recorded as `recorded`.
    Bytes MakeOuter(const std::string& here, const std::string& recorded) {
        workspace = &open_new_workspace();
        workspace->pathName = here;
        ft_reset_read_tables(here);
        FtLibrary lib;
        lib.path = recorded;
        lib.needed = {pumps_stamp};
        ft_archive_state.libraries.push_back(lib);
        std::vector<CFaultTreeDoc*> created;
        CFaultTreeDoc::LoadModuleFromLibrary(*workspace, &created);
        EXPECT_EQ(created.size(), 2u);
        CFaultTreeDoc* pumps = Tree("Pumps (read only)");
        EXPECT_NE(pumps, nullptr);
        CFaultTreeDoc& outer = AddTree("Outer");
        node(outer, kModuleNode, "M", pumps);
        workspace->SetMainModel(&outer);
        // A read takes the font heights from the fonts; a tree that was shown has them so.
        outer.m_treeFontHeight = outer.m_circuitFontHeight = 0;
        return Save();
    }
    void ExpectLinkedToLibrary() {
        CFaultTreeDoc* outer = Tree("Outer");
        CFaultTreeDoc* pumps = Tree("Pumps (read only)");
        CFaultTreeDoc* valves = Tree("Valves (read only)");
        ASSERT_TRUE(outer && pumps && valves);
        EXPECT_TRUE(pumps->m_flags & kDocLibraryModule);
        EXPECT_TRUE(valves->m_flags & kDocLibraryModule);
        EXPECT_EQ(pumps->m_stamp, pumps_stamp);
        EXPECT_EQ(valves->m_stamp, valves_stamp);
        ASSERT_NE(outer->m_nodeHead->moduleLink, nullptr);
        EXPECT_EQ(outer->m_nodeHead->moduleLink->target, pumps);
        ASSERT_NE(pumps->m_nodeHead->moduleLink, nullptr);
        EXPECT_EQ(pumps->m_nodeHead->moduleLink->target, valves);
        EXPECT_FALSE(outer->m_nodeHead->flags & kNodeBroken);
    }

    std::string dir;
    std::vector<std::string> asked;
    std::string answer_path;
    std::uint64_t valves_stamp = 0, pumps_stamp = 0;

private:
    fixture::TestHost host_;
    int saved_batch_ = 0;
};

// The library sits beside the workspace and is recorded by its name: read without a question,
// the module that the library's tree embeds comes along (a second sweep: its block is first),
// and the workspace writes the same bytes again.
TEST_F(ModuleLibraries, ARelativePathResolvesBesideTheWorkspace) {
    MakeLibrary(dir + "/lib.da");
    const Bytes first = MakeOuter(dir + "/main.da", "lib.da");
    ASSERT_EQ(Open(first, dir + "/main.da"), "");
    ExpectLinkedToLibrary();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(Save(), first);
}

// Opening the file as File Open does: the library is looked for beside the file being opened,
// whose path the workspace has while it reads; a failed open leaves no path of the file.
TEST_F(ModuleLibraries, OpeningTheFileFindsTheLibraryBesideIt) {
    MakeLibrary(dir + "/lib.da");
    const Bytes first = MakeOuter(dir + "/main.da", "lib.da");
    Write(dir + "/main.da", first);
    asked.clear();
    workspace = &open_new_workspace();
    CJovDoc* opened = open_workspace_file(dir + "/main.da");
    ASSERT_NE(opened, nullptr);
    workspace = opened;
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(workspace->pathName, dir + "/main.da");
    ExpectLinkedToLibrary();

    ASSERT_EQ(std::remove((dir + "/lib.da").c_str()), 0);
    answer_path = "";
    workspace = &open_new_workspace();
    EXPECT_FALSE(workspace->OnOpenDocument(dir + "/main.da"));
    EXPECT_TRUE(workspace->documents().empty());
    EXPECT_EQ(workspace->pathName, "");
    EXPECT_EQ(CountBoxes("Library file \"" + dir + "/lib.da\" not found."), 1);
}

TEST_F(ModuleLibraries, AMissingLibraryIsAskedForAndTheChoiceIsKept) {
    MakeLibrary(dir + "/lib.da");
    const Bytes first = MakeOuter(dir + "/main.da", "lib.da");
    ASSERT_EQ(std::rename((dir + "/lib.da").c_str(), (dir + "/moved.da").c_str()), 0);
    // Cancelled: the load fails without a message of its own.
    answer_path = "";
    EXPECT_EQ(Open(first, dir + "/main.da"), "");
    EXPECT_EQ(Tree("Outer"), nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "missing " + dir + "/lib.da");
    EXPECT_EQ(CountBoxes("Library file \"" + dir + "/lib.da\" not found."), 1);
    // Chosen: the tree comes from the file chosen, and the next save records that path.
    answer_path = dir + "/moved.da";
    ASSERT_EQ(Open(first, dir + "/main.da"), "");
    ExpectLinkedToLibrary();
    const Bytes again = Save();
    const std::string text(again.begin(), again.end());
    EXPECT_NE(text.find(dir + "/moved.da"), std::string::npos);
    EXPECT_EQ(text.find(std::string("lib.da") + '\0'), std::string::npos);
}

// A library outside the workspace's folder is opened only when the user allows it.
TEST_F(ModuleLibraries, ALibraryElsewhereIsOpenedOnlyWhenAllowed) {
    ASSERT_EQ(make_directories(dir + "/shared"), 0);
    ASSERT_EQ(make_directories(dir + "/ws"), 0);
    MakeLibrary(dir + "/shared/lib.da");
    for (const std::string& recorded : {dir + "/shared/lib.da", std::string("../shared/lib.da")}) {
        SCOPED_TRACE(recorded);
        asked.clear();
        answer_path = dir + "/shared/lib.da";
        const Bytes first = MakeOuter(dir + "/ws/main.da", recorded);
        ASSERT_EQ(asked.size(), 1u);
        asked.clear();
        answer_path = "";
        EXPECT_EQ(Open(first, dir + "/ws/main.da"), "");
        EXPECT_EQ(Tree("Outer"), nullptr);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].rfind("outside ", 0), 0u);
        answer_path = dir + "/shared/lib.da";
        ASSERT_EQ(Open(first, dir + "/ws/main.da"), "");
        ExpectLinkedToLibrary();
        // Allowed, the library keeps the path it was recorded with.
        EXPECT_EQ(Save(), first);
    }
}

TEST_F(ModuleLibraries, ALibraryWithoutTheModuleIsRefused) {
    MakeLibrary(dir + "/lib.da");
    const Bytes first = MakeOuter(dir + "/main.da", "lib.da");
    // The library is replaced by one whose trees have other stamps.
    CFaultTreeDoc& other = AddTree("Other");
    node(other, kBinaryEvent, "O");
    Write(dir + "/lib.da", Save());
    EXPECT_EQ(Open(first, dir + "/main.da"),
              "Required module not found in file \"" + dir + "/lib.da\"");
    EXPECT_EQ(Tree("Outer"), nullptr);
}

TEST_F(ModuleLibraries, ADamagedLibraryIsAReadingError) {
    MakeLibrary(dir + "/lib.da");
    const Bytes first = MakeOuter(dir + "/main.da", "lib.da");
    Write(dir + "/lib.da", Bytes{1, 2, 3});
    EXPECT_EQ(Open(first, dir + "/main.da"), "Error reading file \"" + dir + "/lib.da\"");
}

// A duplicate has the source's records and node stamps, its own tree stamp, and links that
// find the same targets.
TEST_F(ModuleLibraries, ADuplicateKeepsNodeStampsAndLinks) {
    CFaultTreeDoc& inner = AddTree("Inner");
    FaultTreeNode* x = node(inner, kBinaryEvent, "X");
    CFaultTreeDoc& source = AddTree("Source");
    FaultTreeNode* m = node(source, kModuleNode, "M", &inner);
    FaultTreeNode* s = node(source, kValueNode, "S");
    source.SetEntryData(s->slotHead[0], "0.5");
    source.m_pConnectFrom = s;
    ASSERT_EQ(source.CanConnect(m, true, false, true, true, false, x), 1);
    source.m_gridSize = 7;
    source.run_options.evaluation_method = 1;
    CFaultTreeDoc& copy = AddTree("Copy");
    const std::uint64_t own = copy.m_stamp;
    CFaultTreeDoc::CopyViaTempFile(copy, source);
    EXPECT_EQ(copy.m_stamp, own);
    EXPECT_EQ(copy.m_gridSize, 7);
    EXPECT_EQ(copy.run_options.evaluation_method, 1);
    ASSERT_NE(copy.m_nodeHead, nullptr);
    FaultTreeNode* m2 = copy.m_nodeHead;
    FaultTreeNode* s2 = m2->next;
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(m2->stamp, m->stamp);
    EXPECT_EQ(s2->stamp, s->stamp);
    EXPECT_STREQ(s2->slotHead[0]->data, "0.5");
    ASSERT_NE(m2->moduleLink, nullptr);
    EXPECT_EQ(m2->moduleLink->target, &inner);
    EXPECT_EQ(inner.m_refByTail, m2->moduleLink);
    ASSERT_NE(s2->outHead, nullptr);
    EXPECT_EQ(ft_append_input_link_text(s2->outHead->inputLinkHead), "X");
    EXPECT_EQ(s2->outHead->inputLinkHead->targetNode, x);
    EXPECT_NE(copy.key, source.key);
    // The pass tables of the workspace are untouched.
    EXPECT_TRUE(ft_archive_state.pending_module_links.empty());
}

// The module choice's library source: the trees of a library file are listed in file order
// ("Valves", then "Pumps"); choosing "Pumps" reads it, with the "Valves" it embeds, into
// read-only documents with the library's stamps; choosing it again finds the same document.
// Embedded in a tree of the workspace, it reads back from the library after a save.
TEST_F(ModuleLibraries, TheTreesOfALibraryFileAreListedAndOpenedOnChoice) {
    const std::string library = dir + "/lib.da";
    MakeLibrary(library);
    workspace->pathName = dir + "/main.da";
    ft_reset_read_tables(workspace->pathName);
    EXPECT_EQ(list_library_modules(library), (std::vector<std::string>{"Valves", "Pumps"}));
    // Listing reads nothing into the workspace.
    EXPECT_EQ(Tree("Pumps (read only)"), nullptr);

    CFaultTreeDoc* pumps = open_library_module(*workspace, library, 1);
    ASSERT_NE(pumps, nullptr);
    EXPECT_EQ(pumps, Tree("Pumps (read only)"));
    EXPECT_EQ(pumps->m_stamp, pumps_stamp);
    EXPECT_TRUE(pumps->m_flags & kDocLibraryModule);
    CFaultTreeDoc* valves = Tree("Valves (read only)");
    ASSERT_NE(valves, nullptr);
    EXPECT_EQ(valves->m_stamp, valves_stamp);
    ASSERT_NE(pumps->m_nodeHead->moduleLink, nullptr);
    EXPECT_EQ(pumps->m_nodeHead->moduleLink->target, valves);
    const std::size_t documents = workspace->documents().size();
    EXPECT_EQ(open_library_module(*workspace, library, 1), pumps);
    EXPECT_EQ(workspace->documents().size(), documents);

    CFaultTreeDoc& outer = AddTree("Outer");
    node(outer, kModuleNode, "M", pumps);
    outer.m_treeFontHeight = outer.m_circuitFontHeight = 0;
    const Bytes saved = Save();
    ASSERT_EQ(Open(saved, dir + "/main.da"), "");
    ExpectLinkedToLibrary();
    EXPECT_TRUE(asked.empty());
}

// Files that cannot serve as a library are refused with their message; a library whose trees
// cannot be told apart by title lists nothing, with a warning.
TEST_F(ModuleLibraries, AFileThatIsNoLibraryIsRefusedWhenListed) {
    const std::string library = dir + "/lib.da";
    MakeLibrary(library);
    std::string whole;
    ASSERT_EQ(read_whole_file(library, whole), 0);
    struct Case {
        const char* name;
        std::string bytes;  // written to the file; none: no file
        const char* message;
    };
    const std::string path = dir + "/other.da";
    const Case cases[] = {
        {"missing", "", "Library file \"%s\" not found."},
        {"not a workspace file", "just some text, long enough to pass for a header or not at all", "Error accessing library file \"%s\""},
        {"directory cut off", whole.substr(0, 40), "Error accessing library file \"%s\""},
        {"a block cut off", whole.substr(0, whole.size() - 8), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        if (!c.bytes.empty()) {
            ASSERT_EQ(write_file_atomic(path, c.bytes), 0);
        }
        std::string error;
        try {
            list_library_modules(path);
        } catch (const JovError& e) {
            error = e.text();
        }
        EXPECT_FALSE(error.empty());
        if (c.message) {
            char expected[1024];
            std::snprintf(expected, sizeof expected, c.message, path.c_str());
            EXPECT_EQ(error, expected);
        }
        EXPECT_THROW(open_library_module(*workspace, path, 0), JovError);
        EXPECT_EQ(Tree("Pumps (read only)"), nullptr);
    }

    // Two trees of one title; a tree without one.
    for (const char* second : {"Same", ""}) {
        SCOPED_TRACE(second);
        workspace = &open_new_workspace();
        AddTree("Same");
        AddTree(second);
        Write(path, Save());
        boxes.clear();
        EXPECT_TRUE(list_library_modules(path).empty());
        EXPECT_EQ(CountBoxes(*second ? "Some modules have duplicate names -- cannot present selection list"
                                     : "All fault trees must have titles."),
                  1);
    }
}

}  // namespace
}  // namespace jov::ft
