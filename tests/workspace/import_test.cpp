// Import from another workspace file: what a source lists in each mode, and what the open
// workspace holds afterwards (titles, keys, main model, program references, stored profiles,
// endpoints).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/results/profile_builder.h"
#include "tests/support/workspace_holder.h"
#include "tests/workspace/test_model.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/database_settings.h"
#include "workspace/import.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

// A fault tree of the tests: a runnable document of kind 3 stored as a fault-tree block.
class TestFaultTree : public CJovInputDoc {
public:
    bool IsFaultTree() const override { return true; }
};
// Registered by address below, so it has to live at least as long as the block kind that points to
// it.
const ArchiveClass kTestFaultTreeClass = {"CFaultTreeDoc", 0};

// Gives each test an open workspace, a scratch directory and a way to store fault trees. A typical
// test builds a second workspace with Model and Program, writes it with WriteSource, lists that
// file through a WorkspaceImport and then looks at the open workspace.
class ImportTest : public WorkspaceFixture {
protected:
    // The block kind has to be registered before a test stores or lists a source, since both
    // directions of the file format go through it for fault trees.
    void SetUp() override {
        WorkspaceFixture::SetUp();
        BlockKind k;
        k.block_type = kBlockFaultTree;
        k.classes = {&kTestFaultTreeClass};
        // Asks for the current workspace at each call rather than capturing one, because every
        // test runs with its own fixture.
        k.create = [](const ArchiveClass&) { return make_document<TestFaultTree>(test_workspace()); };
        k.holds = [](const CJovSubDoc& d) {
            return dynamic_cast<const TestFaultTree*>(&d) != nullptr;
        };
        register_block_kind(k);
        // SetUp runs before each test, but the initialiser of a function-local static runs once
        // per process, so the classifier is registered a single time. The block kind, by contrast,
        // is registered and removed for each test.
        static const bool classified = [] {
            register_kind_classifier([](const CJovSubDoc& d) {
                return dynamic_cast<const TestFaultTree*>(&d) ? kKindFaultTree : kKindUnknown;
            });
            return true;
        }();
        (void)classified;
        // The process id keeps test runs that overlap from writing into each other's directory.
        dir_ = "/tmp/jov-import-test-" + std::to_string(getpid());
        std::string cmd = "mkdir -p " + dir_;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Undoes SetUp in reverse, leaving the base fixture for last.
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
        // The stream is local, so it is flushed and closed before the caller gets the path and can
        // open the file. Binary mode keeps the stored bytes unchanged.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The key is set by hand after the model is added, so that a test can force a clash or leave a
    // gap.
    static TestModel& Model(CJovDoc& w, const std::string& title, std::int32_t key) {
        TestModel& m = add_test_model(w, title);
        m.key = key;
        return m;
    }
    // The status bits are added to those the new program already has, not put in their place, so
    // the default of 0 changes nothing.
    static CEditTextDoc& Program(CJovDoc& w, const std::string& title, std::int32_t key,
                                 const std::string& text, std::uint32_t status = 0) {
        CEditTextDoc& p = w.AddProgram(title);
        p.title = title;
        p.key = key;
        p.SetText(text);
        p.status |= status;
        return p;
    }
    // Keeps the order of the entries, so comparing the result checks the sorting as well as the
    // contents.
    static std::vector<std::string> Texts(const WorkspaceImport& import) {
        std::vector<std::string> texts;
        for (const ImportEntry& e : import.entries()) texts.push_back(e.text);
        return texts;
    }
    // Selections are given as indexes into entries(), so this one selects the whole list.
    static std::vector<int> All(const WorkspaceImport& import) {
        std::vector<int> all;
        for (std::size_t i = 0; i < import.entries().size(); ++i) all.push_back(static_cast<int>(i));
        return all;
    }
    // Compares titles exactly, with case, unlike the import's own clash test. Returns null when no
    // document has the title, which the tests use to show that something was not imported.
    CJovSubDoc* Titled(const std::string& title) {
        for (const auto& d : workspace->documents())
            if (d->title == title) return d.get();
        return nullptr;
    }

    TestModelKind model_kind_;
    std::string dir_;
};

// One source holds every kind of content, and each mode must pick out its own. The order ignores
// case: "alpha" comes before "Zeta", although a plain byte comparison would put the capital first.
TEST_F(ImportTest, EachModeListsWhatItCanTakeSortedByText) {
    CJovDoc source;
    Model(source, "Zeta", 100);
    Model(source, "alpha", 101);
    TestModel& hidden = Model(source, "Drivers", 102);
    // A model with this flag is left out of the listing, so "Drivers" appears in none of the
    // expected texts.
    hidden.flags = kEntryGlobalDrivers;
    Program(source, "Setup", 103, "x = 1\n");
    // The command status changes the label to "Command - ", and because sorting works on the whole
    // text, that puts it ahead of the programs.
    Program(source, "Run", 104, "run\n", kProgramCommand);
    auto& tree = static_cast<TestFaultTree&>(source.AddDocument(make_document<TestFaultTree>(test_workspace())));
    tree.title = "Failure";
    tree.key = 105;
    // Stored profiles live in the workspace's own list and not among its documents, yet they are
    // listed by name in the same way.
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
        EXPECT_EQ(test_workspace(), workspace);
    }
}

// For a single file the listing goes by the extension, ignoring case, and must suit the mode: a
// .jov file is a program and no model, a .csv file holds endpoints and no program. The title is
// the file name without directory or extension.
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
    // Differs from the written path only in case, and must still count as the same file.
    workspace->pathName = dir_ + "/OPEN.DA";
    {
        WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
        EXPECT_FALSE(import.ListContents(path));
        EXPECT_TRUE(import.entries().empty());
        EXPECT_EQ(CountBoxes("Unable to import from the currently open file."), 1);
    }
    workspace->pathName.clear();
    // The version is stored with the workspace, which makes the next file written an older one.
    // Only the endpoints mode refuses it.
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
    // Keys 1, 2, 5 and 6 are taken. For 6 the search passes 5 and stops at 4. For 2 it finds 1
    // taken, does not hand out 0, and turns upwards to 3. A free key comes back unchanged, and so
    // does 0 when it is what was asked for.
    struct Case {
        std::int32_t key, expected;
    } cases[] = {{3, 3}, {6, 4}, {5, 4}, {2, 3}, {1, 3}, {9, 9}, {0, 0}};
    for (const Case& c : cases) EXPECT_EQ(import.MakeFreeKey(c.key), c.expected) << c.key;
}

TEST_F(ImportTest, AKeyHeldByAResultDocumentIsTakenToo) {
    // A risk-profile chart or other result holds key 41: an imported model must not share it.
    Model(*workspace, "Base", 40);
    auto& result = workspace->AddDocument(make_document<CJovOutputDoc>(test_workspace()));
    result.title = "Chart";
    result.key = 41;
    WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
    // 41 belongs to the chart and 40 to the model, so the search downwards ends at 39.
    EXPECT_EQ(import.MakeFreeKey(41), 39);
}

// Covers both clashes at once for one model and none for the other, so a free title and key must
// come through untouched. Entries move in list order, which makes "Other" the last one and thus
// the main model.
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
    // A moved document must point to its new workspace, since the source it was loaded into does
    // not outlive the import.
    EXPECT_EQ(base->workspace, workspace);
    CJovSubDoc* other = Titled("Other");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->key, 60);
    EXPECT_EQ(workspace->mainModel, other);
    EXPECT_EQ(import.imported(), (std::vector<CJovSubDoc*>{base, other}));
    // The source is released once its documents have moved out.
    EXPECT_EQ(import.source(), nullptr);
    EXPECT_EQ(workspace->documents().size(), 4u);
    // The moved documents are whole: they survive a save and open of the workspace.
    CJovDoc& reopened = Load(Save());
    std::vector<std::string> titles;
    // Title and key are joined so that one comparison checks both, along with the document order:
    // the workspace's own first, then the imported ones.
    for (const auto& d : reopened.documents()) titles.push_back(d->title + "/" + std::to_string(d->key));
    EXPECT_EQ(titles, (std::vector<std::string>{"Base/50", "Base1/49", "BASE2/48", "Other/60"}));
}

// Imported models with database links, while the open workspace names no data source, are
// told of once after the import: "The" for one imported model, "A" among several.
TEST_F(ImportTest, ModelsWithDatabaseLinksAndNoDatabaseAreToldOfOnce) {
    CJovDoc source;
    Model(source, "Linked", 80);
    Model(source, "Plain", 81);
    Model(source, "Also linked", 82);
    const std::string path = WriteSource(source, "linked.da");
    const std::string notice =
        "model you imported has database initialization links and no\ndatabase has been "
        "specified. Go to Data | Database | Setup to specify the database.";
    // The wording follows the number of models imported, not the number with links: in the second
    // case two of the three have links. The last case runs while linked models from the earlier
    // cases are still in the workspace, so it also shows that only newly imported models count.
    struct Case {
        std::vector<int> selected;
        std::vector<std::string> boxes;
    };
    // Entries sort by text: Also linked, Linked, Plain.
    const Case cases[] = {
        {{1}, {"The " + notice}},
        {{0, 1, 2}, {"A " + notice}},
        {{2}, {}},
    };
    for (const Case& c : cases) {
        // Each case lists the file afresh, because an import moves the documents out of its
        // source. Models left by earlier cases merely cause new titles, which this test does not
        // check.
        WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
        ASSERT_TRUE(import.ListContents(path));
        ASSERT_EQ(Texts(import), (std::vector<std::string>{"Model - Also linked", "Model - Linked", "Model - Plain"}));
        for (const ImportEntry& e : import.entries())
            dynamic_cast<TestModel&>(*e.document).database_links = e.text != "Model - Plain";
        // Messages gather over the whole test, so they are cleared to compare just those of this
        // import.
        boxes.clear();
        ASSERT_TRUE(import.ImportDocuments(c.selected));
        EXPECT_EQ(boxes, c.boxes) << c.selected.size();
    }
}

// With a data source in the open workspace, imported models whose database links name another
// one are moved to it, and that is told of once; links already on it are left as they are.
TEST_F(ImportTest, DatabaseLinksOfImportedModelsMoveToTheWorkspacesDataSource) {
    // The replaced service returns the address of this object, so it has to stay alive for as long
    // as imports in this test may ask for the data source.
    DatabaseInfo info;
    info.dataSourceName = "Current";
    // The service table is shared between tests, so the original entry is kept and put back at the
    // end.
    auto saved = workspace_services.portfolio.database_info;
    workspace_services.portfolio.database_info = [&info](CJovDoc&) { return &info; };
    CJovDoc source;
    Model(source, "Elsewhere", 90);
    Model(source, "Here", 91);
    Model(source, "Plain", 92);
    const std::string path = WriteSource(source, "sources.da");
    const std::string notice =
        "model you imported has database initialization links. These links have been moved to\nthe "
        "current database as defined in Data | Database | Setup. You may need to review node data.";
    // Only a model that has links is moved to "Current". "Plain" keeps "Old" even when it is
    // imported along with the others, and "Here" needs no change and so causes no message by
    // itself.
    struct Case {
        std::vector<int> selected;
        std::vector<std::string> boxes;
        std::vector<std::string> after;  // the data sources of the selected models
    };
    // Entries sort by text: Elsewhere, Here, Plain.
    const Case cases[] = {
        {{0}, {"The " + notice}, {"Current"}},
        {{1}, {}, {"Current"}},
        {{2}, {}, {"Old"}},
        {{0, 1, 2}, {"A " + notice}, {"Current", "Current", "Old"}},
    };
    for (const Case& c : cases) {
        WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
        ASSERT_TRUE(import.ListContents(path));
        for (const ImportEntry& e : import.entries()) {
            auto& m = dynamic_cast<TestModel&>(*e.document);
            // The links are set on the loaded documents that the entries point to, after the
            // listing and before the import looks at them.
            m.database_links = e.text != "Model - Plain";
            m.database_source = e.text == "Model - Here" ? "Current" : "Old";
        }
        // The pointers are collected before the import and read after it. That works because the
        // documents are moved into the workspace, not copied, so the same objects go on living
        // there.
        std::vector<TestModel*> chosen;
        for (int i : c.selected) chosen.push_back(&dynamic_cast<TestModel&>(*import.entries()[static_cast<std::size_t>(i)].document));
        boxes.clear();
        ASSERT_TRUE(import.ImportDocuments(c.selected));
        EXPECT_EQ(boxes, c.boxes) << c.selected.size();
        std::vector<std::string> after;
        for (TestModel* m : chosen) after.push_back(m->database_source);
        EXPECT_EQ(after, c.after) << c.selected.size();
    }
    workspace_services.portfolio.database_info = saved;
}

TEST_F(ImportTest, OnlyTheSelectedEntriesMove) {
    CJovDoc source;
    Model(source, "A", 70);
    Model(source, "B", 71);
    Model(source, "C", 72);
    const std::string path = WriteSource(source, "three.da");
    WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
    ASSERT_TRUE(import.ListContents(path));
    // Given in reverse on purpose, to show that the order of the selection has no effect on the
    // order of the import.
    ASSERT_TRUE(import.ImportDocuments({2, 0}));
    EXPECT_NE(Titled("A"), nullptr);
    EXPECT_EQ(Titled("B"), nullptr);
    EXPECT_NE(Titled("C"), nullptr);
    // List order, not selection order: C comes last and is the main model.
    EXPECT_EQ(workspace->mainModel, Titled("C"));
}

// Three programs take three ways: "Setup" is wanted by a model, "Driver" becomes a driver by its
// text, and "Lonely" is neither.
TEST_F(ImportTest, ProgramsBecomeDriversOrJoinTheModelsThatIncludeThem) {
    TestModel& user = Model(*workspace, "User", 80);
    // The model asks for "Setup1" before any program has that title. The imported "Setup" clashes
    // with the one already here, is renamed to "Setup1", and must be linked to the model under its
    // new title. References resolved before the renaming would miss it.
    user.include_start = "Setup1";
    user.include_end = "Setup1";
    Program(*workspace, "Setup", 81, "x = 1\n");
    CJovDoc source;
    Program(source, "Setup", 82, "y = 2\n");
    // No status bit is passed, so it must be the sequence block in the text that makes this
    // program a driver.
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
    // "Setup" comes last in the sorted list, yet the driver is the main model: for programs, being
    // last is not enough.
    EXPECT_EQ(workspace->mainModel, driver);
    auto* lonely = dynamic_cast<CEditTextDoc*>(Titled("Lonely"));
    ASSERT_NE(lonely, nullptr);
    EXPECT_FALSE(lonely->IsDriverProgram());
    EXPECT_EQ(lonely->model_reference_count, 0);
    // The text was set with bare line feeds and is held with "\r\n" line ends.
    EXPECT_EQ(lonely->Text(), "z = 3\r\n");
}

TEST_F(ImportTest, AProgramTextFileBecomesAProgramTitledByItsName) {
    Program(*workspace, "calc", 90, "a = 1\n");
    const std::string path = dir_ + "/calc.jov";
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before it is listed.
    std::ofstream(path) << "b = 2\nc = 3\n";
    WorkspaceImport import(*workspace, ImportMode::kPrograms, nullptr);
    ASSERT_TRUE(import.ListContents(path));
    ASSERT_TRUE(import.ImportDocuments({0}));
    auto* program = dynamic_cast<CEditTextDoc*>(Titled("calc1"));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->Text(), "b = 2\r\nc = 3\r\n");
    // A program read from a text file brings no key of its own, so the import must give it one
    // that is neither zero nor already taken by "calc".
    EXPECT_NE(program->key, 0);
    EXPECT_NE(program->key, 90);

    // A file that cannot be read makes no program.
    const std::size_t before = workspace->documents().size();
    // Listing goes by the name and succeeds; the failure to read comes up during the import, which
    // skips the entry and still returns true.
    WorkspaceImport missing(*workspace, ImportMode::kPrograms, nullptr);
    ASSERT_TRUE(missing.ListContents(dir_ + "/absent.jov"));
    ASSERT_TRUE(missing.ImportDocuments({0}));
    EXPECT_EQ(workspace->documents().size(), before);
}

// Fault trees follow the same rules as models: "pump" clashes with "Pump" when case is ignored,
// keeps its own spelling and becomes "pump1", key 30 moves to 29, and the imported tree becomes
// the main model.
TEST_F(ImportTest, FaultTreesMoveWithFreeTitlesAndKeys) {
    auto& mine = static_cast<TestFaultTree&>(workspace->AddDocument(make_document<TestFaultTree>(test_workspace())));
    mine.title = "Pump";
    mine.key = 30;
    CJovDoc source;
    auto& tree = static_cast<TestFaultTree&>(source.AddDocument(make_document<TestFaultTree>(test_workspace())));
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
    // The source has no models at all: whether a key is kept depends on the models of the open
    // workspace, where 500 is "Base" and 777 is unknown.
    source.distribList.Add(first, "Kept", 11, 500, 0, 0, 0, -1);    // model here: key kept
    source.distribList.Add(second, "Orphan", 12, 777, 0, 0, 0, -1);  // no such model: key 0
    const std::string path = WriteSource(source, "profiles.da");

    WorkspaceImport import(*workspace, ImportMode::kRiskProfileData, nullptr);
    ASSERT_TRUE(import.ListContents(path));
    ASSERT_EQ(Texts(import), (std::vector<std::string>{"Risk Profile Data - Kept",
                                                       "Risk Profile Data - Orphan"}));
    ASSERT_TRUE(import.ImportDocuments(All(import)));
    const auto& entries = workspace->distribList.entries();
    // Position 0 is still the profile that was here before; the copies are added behind it in list
    // order.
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
        // The file is never written. The extension is enough for a listing, and the refusal comes
        // later, when the endpoints are to be imported.
        ASSERT_TRUE(import.ListContents(dir_ + "/points.xml"));
        EXPECT_FALSE(import.ImportEndpoints(0, false));
        EXPECT_EQ(CountBoxes("Unable to import endpoints from .xml files."), 1);
    }
}



// A model record file of the test: its text names the two include programs ("start,end").
TEST_F(ImportTest, AModelRecordFileBecomesAModelTitledByItsName) {
    workspace_services.model.read_model_file = [](const CJovDoc& workspace, const std::string& path) {
        std::string text;
        // A read that fails raises an error here, and the import has to turn that into a skipped
        // entry, as the end of the test checks.
        if (read_whole_file(path, text) != 0) raise_error_text("Cannot read " + path);
        auto model = make_document<TestModel>(&workspace);
        // "Shared,Shared" gives "Shared" for both slots. Without a comma, find returns npos; the
        // first substr then takes the whole text, and npos + 1 wraps to 0, so the second does too.
        const auto comma = text.find(',');
        model->include_start = text.substr(0, comma);
        model->include_end = text.substr(comma + 1);
        return std::unique_ptr<CJovInputDoc>(std::move(model));
    };
    // Differs from the file's name only in case, so the imported model has to become "Plan1".
    Model(*workspace, "plan", 7);
    CEditTextDoc& shared = Program(*workspace, "Shared", 8, "x = 1\n");
    const std::string path = dir_ + "/Plan.inf";
    std::ofstream(path) << "Shared,Shared";
    WorkspaceImport import(*workspace, ImportMode::kModels, nullptr);
    ASSERT_TRUE(import.ListContents(path));
    ASSERT_TRUE(import.ImportDocuments({0}));
    auto* model = dynamic_cast<TestModel*>(Titled("Plan1"));
    ASSERT_NE(model, nullptr);
    EXPECT_NE(model->key, 0);
    EXPECT_NE(model->key, 7);
    EXPECT_EQ(workspace->mainModel, model);
    // Both include slots name the program, and each one counts as a reference.
    EXPECT_EQ(shared.model_reference_count, 2);

    // A file that cannot be read makes no model.
    const std::size_t before = workspace->documents().size();
    WorkspaceImport missing(*workspace, ImportMode::kModels, nullptr);
    ASSERT_TRUE(missing.ListContents(dir_ + "/Absent.inf"));
    ASSERT_TRUE(missing.ImportDocuments({0}));
    EXPECT_EQ(workspace->documents().size(), before);
}

// ---- Endpoints ------------------------------------------------------------------------------

// An endpoint block by hand: events with their states, then records of states, probability
// and value (one attribute).
struct HandEvent {
    std::string name;
    std::vector<std::string> states;
};
// Holds one state index per event, in the order of the events, each counting from 0 within that
// event's states.
struct HandRecord {
    std::vector<std::int16_t> states;
    double probability, value;
};
// Builds the expected bytes independently of the database's own writer. One event "E" with states
// "lo" and "hi" and a single record takes 53 bytes: 20 for the five header words, 15 for the event
// and 18 for the record. The origin word is where the tests expect kEndpointsImported after an
// import.
std::vector<std::uint8_t> endpoint_block(const std::vector<HandEvent>& events,
                                         const std::vector<HandRecord>& records,
                                         std::uint32_t origin = 0) {
    std::vector<std::uint8_t> out;
    // Numbers are written lowest byte first by shifting, so the result does not depend on the byte
    // order of the machine.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    // A text is a 16-bit length followed by its characters, without an ending NUL.
    auto text = [&](const std::string& t) {
        u16(static_cast<std::uint16_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    };
    auto real = [&](double d) {
        std::uint64_t v;
        // Copies the bits of the double into an integer of the same size, so that they can be
        // shifted out like the other numbers.
        std::memcpy(&v, &d, 8);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(20);
    u32(origin);
    u32(static_cast<std::uint32_t>(records.size()));
    u32(static_cast<std::uint32_t>(events.size()));
    u32(1);
    for (const HandEvent& e : events) {
        text(e.name);
        u32(static_cast<std::uint32_t>(e.states.size()));
        for (const std::string& st : e.states) text(st);
    }
    // Records carry no count of their states. A reader takes it from the number of events, so a
    // record with more or fewer states would shift everything after it.
    for (const HandRecord& r : records) {
        for (std::int16_t st : r.states) u16(static_cast<std::uint16_t>(st));
        real(r.probability);
        real(r.value);
    }
    return out;
}

// A negative result from ReadBinary means failure. The assertion ends only this function: the test
// that called it goes on with the failure recorded.
void fill(EndpointDatabase& db, const std::vector<std::uint8_t>& block) {
    std::size_t offset = 0;
    ASSERT_GE(db.ReadBinary(block, offset), 0);
}

// Recorded endpoints travel in the workspace file as a block of their model (by its key).
class ImportEndpointsTest : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        BlockKind k;
        k.block_type = kBlockEndpoints;
        // Lists the documents with complete endpoints, in document order. The list is rebuilt at
        // each call, so an index stands for the same document in the calls below as long as the
        // workspace does not change between them. The callbacks capture this lambda by value
        // because they outlive SetUp.
        auto holders = [](const CJovDoc& w) {
            std::vector<CJovInputDoc*> list;
            for (const auto& d : w.documents())
                if (auto* in = dynamic_cast<CJovInputDoc*>(d.get());
                    in && (in->run_contexts[0].endpoint_database.flags & kEndpointsComplete))
                    list.push_back(in);
            return list;
        };
        k.block_count = [holders](const CJovDoc& w) { return static_cast<int>(holders(w).size()); };
        // The key stored in the directory entry is the only link between a block and its model.
        k.describe_block = [holders](CJovDoc& w, DirectoryEntry& e, int index) {
            e.main_model_key = holders(w)[static_cast<std::size_t>(index)]->key;
        };
        k.store_block = [holders](CJovDoc& w, Archive& ar, DirectoryEntry&, int index) {
            std::vector<std::uint8_t> block;
            holders(w)[static_cast<std::size_t>(index)]->run_contexts[0].endpoint_database.WriteBinary(block);
            ar.Write(block.data(), block.size());
        };
        // Finds the owner by key, so the model must already be loaded when its endpoints arrive. A
        // block whose key matches no runnable document is dropped.
        k.load_block = [](CJovDoc& w, Archive& ar, DirectoryEntry& e) {
            const auto view = ar.ReadView(static_cast<std::size_t>(e.BlockSize()));
            if (CJovInputDoc* owner = w.FindRunnableByKey(e.main_model_key)) {
                std::size_t offset = 0;
                owner->run_contexts[0].endpoint_database.ReadBinary(view, offset);
            }
        };
        register_block_kind(k);
    }
    void TearDown() override {
        unregister_block_kind(kBlockEndpoints);
        ImportTest::TearDown();
    }
    // Comparing the written bytes checks events, records and the origin word in one step.
    static std::vector<std::uint8_t> Block(const CJovInputDoc& doc) {
        std::vector<std::uint8_t> block;
        doc.run_contexts[0].endpoint_database.WriteBinary(block);
        return block;
    }
};

const std::vector<HandEvent> kOneEvent = {{"E", {"lo", "hi"}}};

TEST_F(ImportEndpointsTest, EndpointSourcesAreListedAndALoneOneIsSelected) {
    CJovDoc source;
    fill(Model(source, "Recorded", 100).run_contexts[0].endpoint_database,
         endpoint_block(kOneEvent, {{{0}, 1, 2}}));
    Model(source, "Empty", 101);
    const std::string one = WriteSource(source, "one.da");
    // Added after the first file was written, so "one.da" holds a single endpoint source and
    // "two.da" holds both. "Empty" has no endpoints and is listed from neither.
    fill(Program(source, "Driver", 102, "sequence\nend\n", kProgramDriver)
             .run_contexts[0]
             .endpoint_database,
         endpoint_block(kOneEvent, {{{1}, 1, 3}}));
    const std::string two = WriteSource(source, "two.da");

    WorkspaceImport single(*workspace, ImportMode::kEndpoints, &Model(*workspace, "T", 5));
    ASSERT_TRUE(single.ListContents(one));
    EXPECT_EQ(Texts(single), std::vector<std::string>{"Endpoint Database linked to Recorded"});
    EXPECT_EQ(single.preselected(), 0);
    WorkspaceImport both(*workspace, ImportMode::kEndpoints, workspace->FindRunnableByKey(5));
    ASSERT_TRUE(both.ListContents(two));
    EXPECT_EQ(Texts(both), (std::vector<std::string>{"Endpoint Database linked to Driver",
                                                     "Endpoint Database linked to Recorded"}));
    // With more than one source there is no obvious choice, and -1 says that nothing is selected.
    EXPECT_EQ(both.preselected(), -1);
}

TEST_F(ImportEndpointsTest, EndpointsReplaceOrMergeIntoTheTarget) {
    const auto mine = endpoint_block(kOneEvent, {{{0}, 0.5, 2}});
    const auto theirs = endpoint_block(kOneEvent, {{{1}, 0.5, 7}});
    CJovDoc source;
    fill(Model(source, "Source", 100).run_contexts[0].endpoint_database, theirs);
    const std::string path = WriteSource(source, "endpoints.da");

    // Replacing leaves only the source's record. Merging keeps the target's record first and adds
    // the source's behind it. Either way the result is marked as imported.
    struct Case {
        bool merge;
        std::vector<std::uint8_t> expected;  // the target's block afterwards
    } cases[] = {
        {false, endpoint_block(kOneEvent, {{{1}, 0.5, 7}}, kEndpointsImported)},
        {true, endpoint_block(kOneEvent, {{{0}, 0.5, 2}, {{1}, 0.5, 7}}, kEndpointsImported)},
    };
    for (const Case& c : cases) {
        // The target is made anew for each case and closed at its end, so each case starts from
        // the same endpoints and finds the title and key free.
        TestModel& target = Model(*workspace, "Target", 5);
        fill(target.run_contexts[0].endpoint_database, mine);
        WorkspaceImport import(*workspace, ImportMode::kEndpoints, &target);
        ASSERT_TRUE(import.ListContents(path));
        EXPECT_TRUE(import.ImportEndpoints(0, c.merge));
        EXPECT_EQ(Block(target), c.expected) << c.merge;
        EXPECT_NE(target.run_contexts[0].endpoint_database.flags & kEndpointsComplete, 0u);
        EXPECT_EQ(import.source(), nullptr);
        workspace->CloseDocument(&target);
    }
}

// The source has two events against the target's one, but both have a single attribute, so just
// the message about events may appear.
TEST_F(ImportEndpointsTest, AMergeOfAnotherLayoutWarnsAndKeepsTheTarget) {
    const auto mine = endpoint_block(kOneEvent, {{{0}, 0.5, 2}});
    CJovDoc source;
    fill(Model(source, "Wider", 100).run_contexts[0].endpoint_database,
         endpoint_block({{"E", {"lo", "hi"}}, {"F", {"x", "y"}}}, {{{0, 1}, 1, 9}}));
    const std::string path = WriteSource(source, "wider.da");
    TestModel& target = Model(*workspace, "Target", 5);
    fill(target.run_contexts[0].endpoint_database, mine);
    WorkspaceImport import(*workspace, ImportMode::kEndpoints, &target);
    ASSERT_TRUE(import.ListContents(path));
    EXPECT_FALSE(import.ImportEndpoints(0, true));
    EXPECT_EQ(CountBoxes("Number of events do not match. Cannot merge endpoints."), 1);
    EXPECT_EQ(CountBoxes("Number of attributes do not match. Cannot merge endpoints."), 0);
    // The refusal must come before anything is changed: the block is the same byte for byte,
    // without the imported mark.
    EXPECT_EQ(Block(target), mine);
    // Without merge the other layout simply replaces the target's endpoints.
    ASSERT_TRUE(import.ListContents(path));
    // The same import object can list and import again after a refusal, and replacing does not
    // compare the layouts.
    EXPECT_TRUE(import.ImportEndpoints(0, false));
    EXPECT_EQ(Block(target), endpoint_block({{"E", {"lo", "hi"}}, {"F", {"x", "y"}}},
                                            {{{0, 1}, 1, 9}}, kEndpointsImported));
}

}  // namespace
}  // namespace jov
