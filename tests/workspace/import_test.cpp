// Import from another workspace file: what a source lists in each mode, and what the open
// workspace holds afterwards (titles, keys, main model, program references, stored profiles,
// endpoints).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/results/profile_builder.h"
#include "tests/workspace/test_model.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/import.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

// A fault tree of the tests: a runnable document of kind 3 stored as a fault-tree block.
class TestFaultTree : public CJovInputDoc {
public:
    bool IsFaultTree() const override { return true; }
};
const ArchiveClass kTestFaultTreeClass = {"CFaultTreeDoc", 0};

class ImportTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        BlockKind k;
        k.block_type = kBlockFaultTree;
        k.classes = {&kTestFaultTreeClass};
        k.create = [](const ArchiveClass&) { return std::make_unique<TestFaultTree>(); };
        k.holds = [](const CJovSubDoc& d) {
            return dynamic_cast<const TestFaultTree*>(&d) != nullptr;
        };
        register_block_kind(k);
        static const bool classified = [] {
            register_kind_classifier([](const CJovSubDoc& d) {
                return dynamic_cast<const TestFaultTree*>(&d) ? kKindFaultTree : kKindUnknown;
            });
            return true;
        }();
        (void)classified;
        dir_ = "/tmp/jov-import-test-" + std::to_string(getpid());
        std::string cmd = "mkdir -p " + dir_;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void TearDown() override {
        unregister_block_kind(kBlockFaultTree);
        std::string cmd = "rm -rf " + dir_;
        (void)std::system(cmd.c_str());
        WorkspaceFixture::TearDown();
    }

    // Writes `source` as a workspace file and returns its path.
    std::string WriteSource(CJovDoc& source, const std::string& name) {
        const std::vector<std::uint8_t> bytes = store_workspace(source);
        const std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static TestModel& Model(CJovDoc& w, const std::string& title, std::int32_t key) {
        TestModel& m = add_test_model(w, title);
        m.key = key;
        return m;
    }
    static CEditTextDoc& Program(CJovDoc& w, const std::string& title, std::int32_t key,
                                 const std::string& text, std::uint32_t status = 0) {
        CEditTextDoc& p = w.AddProgram(title);
        p.title = title;
        p.key = key;
        p.SetText(text);
        p.status |= status;
        return p;
    }
    static std::vector<std::string> Texts(const WorkspaceImport& import) {
        std::vector<std::string> texts;
        for (const ImportEntry& e : import.entries()) texts.push_back(e.text);
        return texts;
    }
    static std::vector<int> All(const WorkspaceImport& import) {
        std::vector<int> all;
        for (std::size_t i = 0; i < import.entries().size(); ++i) all.push_back(static_cast<int>(i));
        return all;
    }
    CJovSubDoc* Titled(const std::string& title) {
        for (const auto& d : workspace->documents())
            if (d->title == title) return d.get();
        return nullptr;
    }

    TestModelKind model_kind_;
    std::string dir_;
};

TEST_F(ImportTest, EachModeListsWhatItCanTakeSortedByText) {
    CJovDoc source;
    Model(source, "Zeta", 100);
    Model(source, "alpha", 101);
    TestModel& hidden = Model(source, "Drivers", 102);
    hidden.flags = kEntryGlobalDrivers;
    Program(source, "Setup", 103, "x = 1\n");
    Program(source, "Run", 104, "run\n", kProgramCommand);
    auto& tree = static_cast<TestFaultTree&>(source.AddDocument(std::make_unique<TestFaultTree>()));
    tree.title = "Failure";
    tree.key = 105;
    source.distribList.Add(testing_profiles::make_points({{1, 1}}), "Saved", 7, 100, 0, 0, 0, -1);
    const std::string path = WriteSource(source, "source.da");

    struct Case {
        ImportMode mode;
        std::vector<std::string> texts;
    } cases[] = {
        {ImportMode::kModels, {"Model - alpha", "Model - Zeta"}},
        {ImportMode::kPrograms, {"Command - Run", "Program - Setup"}},
        {ImportMode::kFaultTrees, {"Fault Tree - Failure"}},
        {ImportMode::kRiskProfileData, {"Risk Profile Data - Saved"}},
        {ImportMode::kEndpoints, {}},  // no document holds recorded endpoints
    };
    for (const Case& c : cases) {
        WorkspaceImport import(*workspace, c.mode, nullptr);
        EXPECT_TRUE(import.ListContents(path));
        EXPECT_EQ(Texts(import), c.texts) << static_cast<int>(c.mode);
        // The listing keeps the open workspace current.
        EXPECT_EQ(theWorkspaceDoc, workspace);
    }
}

TEST_F(ImportTest, SingleFilesAreListedByExtensionWhetherOrNotTheyExist) {
    struct Case {
        ImportMode mode;
        std::string path;
        std::vector<std::string> texts;
    } cases[] = {
        {ImportMode::kPrograms, "/nowhere/Setup.JOV", {"Program - Setup"}},
        {ImportMode::kModels, "/nowhere/Plan.inf", {"Model - Plan"}},
        {ImportMode::kEndpoints, "/nowhere/points.csv", {"Endpoint Database - points"}},
        {ImportMode::kEndpoints, "/nowhere/points.xml", {"Endpoint Database - points"}},
        {ImportMode::kModels, "/nowhere/Setup.jov", {}},
        {ImportMode::kPrograms, "/nowhere/points.csv", {}},
    };
    for (const Case& c : cases) {
        WorkspaceImport import(*workspace, c.mode, nullptr);
        import.ListContents(c.path);
        EXPECT_EQ(Texts(import), c.texts) << c.path;
    }
}

TEST_F(ImportTest, TheOpenFileAndOlderFilesForEndpointsAreRefused) {
    CJovDoc source;
    Model(source, "A", 100);
    const std::string path = WriteSource(source, "open.da");
    workspace->pathName = dir_ + "/OPEN.DA";
    {
        WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
        EXPECT_FALSE(import.ListContents(path));
        EXPECT_TRUE(import.entries().empty());
        EXPECT_EQ(CountBoxes("Unable to import from the currently open file."), 1);
    }
    workspace->pathName.clear();
    source.fileVersion = 4;
    const std::string old = WriteSource(source, "old.da");
    WorkspaceImport import(*workspace, ImportMode::kEndpoints, nullptr);
    EXPECT_FALSE(import.ListContents(old));
    EXPECT_TRUE(import.entries().empty());
    EXPECT_EQ(CountBoxes("Unable to import endpoints from previous file versions."), 1);
    // The models mode takes the same older file.
    WorkspaceImport models(*workspace, ImportMode::kModels, nullptr);
    EXPECT_TRUE(models.ListContents(old));
    EXPECT_EQ(Texts(models), std::vector<std::string>{"Model - A"});
}

// The free key by hand: a taken key moves to the nearest free one below it, and above it when
// everything below is taken.
TEST_F(ImportTest, AClashingKeyMovesToTheNearestFreeKeyBelowThenAbove) {
    Model(*workspace, "M1", 1);
    Model(*workspace, "M2", 2);
    Model(*workspace, "M5", 5);
    Model(*workspace, "M6", 6);
    WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
    struct Case {
        std::int32_t key, expected;
    } cases[] = {{3, 3}, {6, 4}, {5, 4}, {2, 3}, {1, 3}, {9, 9}, {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(import.MakeFreeKey(c.key), c.expected) << c.key;
}

TEST_F(ImportTest, AKeyHeldByAResultDocumentIsTakenToo) {
    // A risk-profile chart or other result holds key 41: an imported model must not share it.
    Model(*workspace, "Base", 40);
    auto& result = workspace->AddDocument(std::make_unique<CJovOutputDoc>());
    result.title = "Chart";
    result.key = 41;
    WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
    EXPECT_EQ(import.MakeFreeKey(41), 39);
}

TEST_F(ImportTest, ModelsMoveWithFreeTitlesAndKeysAndTheLastBecomesMainModel) {
    Model(*workspace, "Base", 50);
    Model(*workspace, "Base1", 49);
    CJovDoc source;
    Model(source, "BASE", 50);   // title and key both clash
    Model(source, "Other", 60);  // neither clashes
    const std::string path = WriteSource(source, "models.da");

    WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
    ASSERT_TRUE(import.ListContents(path));
    ASSERT_EQ(Texts(import), (std::vector<std::string>{"Model - BASE", "Model - Other"}));
    ASSERT_TRUE(import.ImportDocuments(All(import)));

    // "BASE" clashes with Base and Base1 ignoring case: BASE2. Key 50 and 49 are taken: 48.
    CJovSubDoc* base = Titled("BASE2");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->key, 48);
    EXPECT_EQ(base->workspace, workspace);
    CJovSubDoc* other = Titled("Other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->key, 60);
    EXPECT_EQ(workspace->mainModel, other);
    EXPECT_EQ(import.imported(), (std::vector<CJovSubDoc*>{base, other}));
    EXPECT_EQ(import.source(), nullptr);
    EXPECT_EQ(workspace->documents().size(), 4u);
    // The moved documents are whole: they survive a save and open of the workspace.
    CJovDoc& reopened = Load(Save());
    std::vector<std::string> titles;
    for (const auto& d : reopened.documents()) titles.push_back(d->title + "/" + std::to_string(d->key));
    EXPECT_EQ(titles, (std::vector<std::string>{"Base/50", "Base1/49", "BASE2/48", "Other/60"}));
}

TEST_F(ImportTest, OnlyTheSelectedEntriesMove) {
    CJovDoc source;
    Model(source, "A", 70);
    Model(source, "B", 71);
    Model(source, "C", 72);
    const std::string path = WriteSource(source, "three.da");
    WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
    ASSERT_TRUE(import.ListContents(path));
    ASSERT_TRUE(import.ImportDocuments({2, 0}));
    EXPECT_NE(Titled("A"), nullptr);
    EXPECT_EQ(Titled("B"), nullptr);
    EXPECT_NE(Titled("C"), nullptr);
    // List order, not selection order: C comes last and is the main model.
    EXPECT_EQ(workspace->mainModel, Titled("C"));
}

TEST_F(ImportTest, ProgramsBecomeDriversOrJoinTheModelsThatIncludeThem) {
    TestModel& user = Model(*workspace, "User", 80);
    user.include_start = "Setup1";
    user.include_end = "Setup1";
    Program(*workspace, "Setup", 81, "x = 1\n");
    CJovDoc source;
    Program(source, "Setup", 82, "y = 2\n");
    Program(source, "Driver", 83, "sequence\n  decision d\nend\n");
    Program(source, "Lonely", 84, "z = 3\n");
    const std::string path = WriteSource(source, "programs.da");

    WorkspaceImport import(*workspace, ImportMode::kPrograms, nullptr);
    ASSERT_TRUE(import.ListContents(path));
    ASSERT_TRUE(import.ImportDocuments(All(import)));

    auto* setup = dynamic_cast<CEditTextDoc*>(Titled("Setup1"));
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->model_reference_count, 2);  // both slots of User name it
    auto* driver = dynamic_cast<CEditTextDoc*>(Titled("Driver"));
    ASSERT_NE(driver, nullptr);
    EXPECT_TRUE(driver->IsDriverProgram());
    EXPECT_EQ(workspace->mainModel, driver);
    auto* lonely = dynamic_cast<CEditTextDoc*>(Titled("Lonely"));
    ASSERT_NE(lonely, nullptr);
    EXPECT_FALSE(lonely->IsDriverProgram());
    EXPECT_EQ(lonely->model_reference_count, 0);
    EXPECT_EQ(lonely->Text(), "z = 3\r\n");
}

TEST_F(ImportTest, AProgramTextFileBecomesAProgramTitledByItsName) {
    Program(*workspace, "calc", 90, "a = 1\n");
    const std::string path = dir_ + "/calc.jov";
    std::ofstream(path) << "b = 2\nc = 3\n";
    WorkspaceImport import(*workspace, ImportMode::kPrograms, nullptr);
    ASSERT_TRUE(import.ListContents(path));
    ASSERT_TRUE(import.ImportDocuments({0}));
    auto* program = dynamic_cast<CEditTextDoc*>(Titled("calc1"));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->Text(), "b = 2\r\nc = 3\r\n");
    EXPECT_NE(program->key, 0);
    EXPECT_NE(program->key, 90);

    // A file that cannot be read makes no program.
    const std::size_t before = workspace->documents().size();
    WorkspaceImport missing(*workspace, ImportMode::kPrograms, nullptr);
    ASSERT_TRUE(missing.ListContents(dir_ + "/absent.jov"));
    ASSERT_TRUE(missing.ImportDocuments({0}));
    EXPECT_EQ(workspace->documents().size(), before);
}

TEST_F(ImportTest, FaultTreesMoveWithFreeTitlesAndKeys) {
    auto& mine = static_cast<TestFaultTree&>(workspace->AddDocument(std::make_unique<TestFaultTree>()));
    mine.title = "Pump";
    mine.key = 30;
    CJovDoc source;
    auto& tree = static_cast<TestFaultTree&>(source.AddDocument(std::make_unique<TestFaultTree>()));
    tree.title = "pump";
    tree.key = 30;
    const std::string path = WriteSource(source, "trees.da");
    WorkspaceImport import(*workspace, ImportMode::kFaultTrees, nullptr);
    ASSERT_TRUE(import.ListContents(path));
    ASSERT_TRUE(import.ImportDocuments({0}));
    CJovSubDoc* moved = Titled("pump1");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->key, 29);
    EXPECT_EQ(workspace->mainModel, moved);
}

TEST_F(ImportTest, RiskProfileDataIsCopiedAndKeepsAKeyOnlyWhenItsModelIsHere) {
    Model(*workspace, "Base", 500);
    workspace->distribList.Add(testing_profiles::make_points({{5, 1}}), "Kept", 1, 500, 0, 0, 0, -1);
    CJovDoc source;
    const auto first = testing_profiles::make_points({{1, 0.25}, {2, 0.75}});
    const auto second = testing_profiles::make_points({{3, 1}});
    source.distribList.Add(first, "Kept", 11, 500, 0, 0, 0, -1);    // model here: key kept
    source.distribList.Add(second, "Orphan", 12, 777, 0, 0, 0, -1);  // no such model: key 0
    const std::string path = WriteSource(source, "profiles.da");

    WorkspaceImport import(*workspace, ImportMode::kRiskProfileData, nullptr);
    ASSERT_TRUE(import.ListContents(path));
    ASSERT_EQ(Texts(import), (std::vector<std::string>{"Risk Profile Data - Kept",
                                                       "Risk Profile Data - Orphan"}));
    ASSERT_TRUE(import.ImportDocuments(All(import)));
    const auto& entries = workspace->distribList.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "Kept1");  // made unique in the list
    EXPECT_EQ(entries[1].model_key, 500);
    EXPECT_EQ(entries[1].time, 11);
    EXPECT_EQ(entries[1].block, first);
    EXPECT_EQ(entries[2].name, "Orphan");
    EXPECT_EQ(entries[2].model_key, 0);
    EXPECT_EQ(entries[2].block, second);
    EXPECT_NE(entries[1].id, entries[2].id);
    EXPECT_EQ(import.imported_data_sets(), (std::vector<int>{1, 2}));
}

TEST_F(ImportTest, UnusableSingleFilesWarnWithTheirExtension) {
    {
        WorkspaceImport import(*workspace, ImportMode::kEndpoints, &Model(*workspace, "T", 5));
        ASSERT_TRUE(import.ListContents(dir_ + "/points.xml"));
        EXPECT_FALSE(import.ImportEndpoints(0, false));
        EXPECT_EQ(CountBoxes("Unable to import endpoints from .xml files."), 1);
    }
}

}  // namespace
}  // namespace jov
