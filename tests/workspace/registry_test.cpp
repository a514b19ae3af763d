// The registry of the workspace: kinds, default titles, the main model, lookups, linked paths,
// symbols, the outputs of a model and database information.
#include <string>

#include "tests/support/raised_error.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/registry.h"

namespace jov {
namespace {

class RegistryTest : public WorkspaceFixture {
protected:
    CEditTextDoc& Program(const std::string& title, std::uint32_t status) {
        CEditTextDoc& p = workspace->AddProgram(title);
        p.status = status;
        return p;
    }
};

// A result document of the test.
class TestOutput : public CJovOutputDoc {
public:
    bool updatable = false;
    bool closes = false;
    bool IsUpdatableOutput() const override { return updatable; }
    bool ClosesWithModel() const override { return closes; }
};

TEST_F(RegistryTest, ProgramKindsFollowTheStatusBits) {
    struct Case {
        std::uint32_t status;
        int kind;
    };
    const Case cases[] = {
        {0, 2},
        {kProgramDriver, 4},
        {kProgramCommand, 5},
        {kProgramCommand | 0x2040, 5},
        {kProgramStoredOnly, -1},
        {kProgramDriver | kProgramCommand, -1},
        {kProgramDriver | kProgramStoredOnly, -1},
    };
    for (const Case& c : cases) {
        CEditTextDoc& p = Program("P", c.status);
        EXPECT_EQ(workspace->GetSubDocKind(&p), c.kind) << c.status;
    }
    TestOutput out;
    EXPECT_EQ(workspace->GetSubDocKind(&out), -1);
    EXPECT_EQ(workspace->GetDefaultSubDocName(&out, "", false), "");
    EXPECT_EQ(std::string(block_type_description(14)), "fault tree");
    EXPECT_EQ(std::string(block_type_description(33)), "");
}

TEST_F(RegistryTest, DefaultTitlesAreUniqueIgnoringCase) {
    CEditTextDoc& first = Program("", 0);
    EXPECT_EQ(workspace->GetDefaultSubDocName(&first, "", false), "Program");
    first.title = "program";  // lower case takes the word
    CEditTextDoc& second = Program("x", kProgramDriver);
    // Programs and driver programs share their titles' uniqueness.
    EXPECT_EQ(workspace->GetDefaultSubDocName(&second, "", false), "Program1");
    second.title = "Program1";
    EXPECT_EQ(workspace->GetDefaultSubDocName(&second, "", true), "Program2");
    EXPECT_EQ(workspace->GetDefaultSubDocName(&second, "Payoffs", false), "Payoffs");
    EXPECT_EQ(workspace->GetDefaultSubDocName(&second, "Payoffs", true), "Payoffs1");
    // Command programs are a group of their own.
    CEditTextDoc& command = Program("y", kProgramCommand);
    EXPECT_EQ(workspace->GetDefaultSubDocName(&command, "", false), "Command");
    EXPECT_EQ(workspace->GetDefaultSubDocName(&command, "PROGRAM", false), "PROGRAM");
}

TEST_F(RegistryTest, MainModelAndRunnableLookups) {
    CEditTextDoc& plain = Program("plain", 0);
    CEditTextDoc& command = Program("command", kProgramCommand);
    EXPECT_FALSE(workspace->SelectMainModel(false, nullptr));
    CEditTextDoc& d1 = Program("d1", kProgramDriver);
    CEditTextDoc& d2 = Program("d2", kProgramDriver);
    EXPECT_TRUE(workspace->SelectMainModel(false, &d1));
    EXPECT_EQ(workspace->mainModel, nullptr);  // without apply nothing changes
    EXPECT_TRUE(workspace->SelectMainModel(true, &d1));
    EXPECT_EQ(workspace->mainModel, &d2);
    EXPECT_TRUE(workspace->SelectMainModel(true, nullptr));
    EXPECT_EQ(workspace->mainModel, &d2);  // a main model that is not excluded stays

    EXPECT_EQ(workspace->FindRunnableByKey(d1.key), &d1);
    EXPECT_EQ(workspace->FindRunnableByKey(plain.key), nullptr);
    EXPECT_EQ(workspace->FindRunnableByKey(command.key), nullptr);
    d1.key = 0;
    EXPECT_EQ(workspace->FindRunnableByKey(0), nullptr);
    EXPECT_EQ(workspace->FindProgramByName("PLAIN"), &plain);
    EXPECT_EQ(workspace->FindProgramByName("command"), nullptr);
    EXPECT_EQ(workspace->GetDisplayText("node", "state"), "state");
    EXPECT_EQ(workspace->GetDisplayText("node", ""), "node");
}

TEST_F(RegistryTest, AbsoluteAndLinkedPaths) {
    struct Case {
        const char* path;
        bool absolute;
    };
    const Case cases[] = {{"C:\\", true},       {"C:\\data\\a.xls", true}, {"C:", false},
                          {"C:a.xls", false},   {"C:/a.xls", false},       {"\\\\server", true},
                          {"\\data\\a", false}, {"a.xls", false},          {"", false}};
    for (const Case& c : cases) EXPECT_EQ(CJovDoc::IsAbsolutePath(c.path), c.absolute) << c.path;

    EXPECT_EQ(workspace->ResolveLinkedPath(".\\a.xls"), "a.xls");  // unsaved workspace
    workspace->pathName = "D:\\work\\models\\ws.da";
    EXPECT_EQ(workspace->ResolveLinkedPath(".\\a.xls"), "D:\\work\\models\\a.xls");
    EXPECT_EQ(workspace->ResolveLinkedPath("b.xls"), "D:\\work\\models\\b.xls");
    EXPECT_EQ(workspace->ResolveLinkedPath(""), "");
    EXPECT_EQ(workspace->ResolveLinkedPath("E:\\x.xls"), "E:\\x.xls");
    workspace->embedded = 1;
    workspace->pathName = "D:\\book.xlsx";
    EXPECT_EQ(workspace->ResolveLinkedPath("b.xls"), "D:\\book.xlsx");
}

TEST_F(RegistryTest, SymbolsMapDocumentsOfTheFileInHand) {
    CEditTextDoc& p = Program("P", 0);
    std::vector<DirectoryEntry> dir(2);
    dir[0].name = 88;
    dir[1].name = 90;
    dir[1].document = &p;
    workspace->directory = &dir;
    EXPECT_EQ(workspace->FindDocumentForSymbol(90), &p);
    EXPECT_EQ(workspace->FindSymbolForDocument(&p), 90u);
    boxes.clear();
    raised_text([&] { workspace->FindDocumentForSymbol(88); });
    EXPECT_EQ(CountBoxes("Internal error: cannot find document for symbol."), 1);
    TestOutput stranger;
    raised_text([&] { workspace->FindSymbolForDocument(&stranger); });
    EXPECT_EQ(CountBoxes("Internal error: cannot find symbol for document."), 1);
    workspace->directory = nullptr;
}

TEST_F(RegistryTest, ClosingAProgramDetachesItsOutputs) {
    CEditTextDoc& driver = Program("Driver", kProgramDriver);
    CEditTextDoc& other = Program("Other", kProgramDriver);
    workspace->SetMainModel(&driver);
    const std::int32_t key = driver.key;
    auto add_output = [&](bool closes) -> TestOutput& {
        auto& o = static_cast<TestOutput&>(workspace->AddDocument(std::make_unique<TestOutput>()));
        o.main_model_key = key;
        o.closes = closes;
        return o;
    };
    TestOutput& moved = add_output(false);
    add_output(true);
    CEditTextDoc& command = Program("Cmd", kProgramCommand);
    command.main_model_key = driver.key;
    workspace->distribList.Add({1}, "EV", 1, driver.key, 1, 0, 0, -1);
    EXPECT_TRUE(workspace->ModelHasOutputs(key));

    workspace->CloseDocument(&driver);
    EXPECT_EQ(moved.main_model_key, 0);
    EXPECT_EQ(command.main_model_key, 0);
    EXPECT_EQ(workspace->distribList.entries()[0].model_key, 0);
    EXPECT_EQ(workspace->documents().size(), 3u);  // the linked output closed with its model
    EXPECT_EQ(workspace->mainModel, &other);
    EXPECT_FALSE(workspace->ModelHasOutputs(key));
    EXPECT_TRUE(workspace->ModelHasOutputs(0));

    // A command program's closing detaches nothing.
    const std::int32_t command_key = command.key;
    TestOutput& kept = add_output(false);
    kept.main_model_key = command_key;
    workspace->CloseDocument(&command);
    EXPECT_EQ(kept.main_model_key, command_key);
}

TEST_F(RegistryTest, DeletingOutputsAsksAndKeepsUpdatableOnesWhenAsked) {
    CEditTextDoc& driver = Program("Driver", kProgramDriver);
    auto add = [&](std::int32_t key, bool updatable) {
        auto& o = static_cast<TestOutput&>(workspace->AddDocument(std::make_unique<TestOutput>()));
        o.main_model_key = key;
        o.updatable = updatable;
    };
    add(driver.key, false);
    add(driver.key, true);
    add(0, false);
    workspace->distribList.Add({1}, "EV", 1, driver.key, 1, 0, 0, -1);

    answer = IDNO;
    EXPECT_FALSE(workspace->DeleteModelOutputs(&driver, driver.key, true, false));
    EXPECT_EQ(CountBoxes("Delete all output associated with the model \"Driver\"?"), 1);
    EXPECT_EQ(workspace->documents().size(), 4u);

    // The portfolio's question: No stands for "Non-updatable".
    workspace->portfolioName = "Projects";
    EXPECT_TRUE(workspace->DeleteModelOutputs(nullptr, driver.key, true, true));
    EXPECT_EQ(CountBoxes("Delete which output associated with the portfolio \"Projects\"?"), 1);
    EXPECT_EQ(workspace->documents().size(), 3u);
    EXPECT_TRUE(workspace->distribList.entries().empty());

    answer = IDYES;
    EXPECT_TRUE(workspace->DeleteModelOutputs(&driver, driver.key, true, false));
    EXPECT_EQ(workspace->documents().size(), 2u);
    EXPECT_TRUE(workspace->ModelHasOutputs(0));
    EXPECT_TRUE(workspace->DeleteModelOutputs(nullptr, 0, false, false));
    EXPECT_EQ(workspace->documents().size(), 1u);
}

TEST_F(RegistryTest, DatabaseInformationFollowsThePromptSetting) {
    int reads = 0;
    workspace->read_catalog = [&](DatabaseInfo&) {
        ++reads;
        return DatabaseCatalogResult{true, false, false};
    };
    DatabaseInfo none;
    workspace->LoadDatabaseInfo(&none, true);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(boxes.empty());

    DatabaseInfo info;
    info.data_source = "projects";
    info.revision_tracking = true;
    info.review_index = true;
    answer = IDCANCEL;
    workspace->LoadDatabaseInfo(&info, true);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(CountBoxes("Would you like to load database information now?"), 1);
    EXPECT_EQ(workspace->databasePrompt, 2);

    answer = IDYES;
    boxes.clear();
    workspace->LoadDatabaseInfo(&info, true);
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(info.catalog_read);
    EXPECT_FALSE(info.revision_tracking);
    EXPECT_FALSE(info.review_index);
    // One warning: the review-index one does not come once its setting is off.
    EXPECT_EQ(CountBoxes("No tables found with revision fields. Configured for revision tracking "
                         "will be set to false."),
              1);
    EXPECT_EQ(boxes.size(), 2u);  // the question and the warning

    workspace->databasePrompt = 0;
    workspace->LoadDatabaseInfo(&info, true);
    EXPECT_EQ(reads, 1);
    workspace->LoadDatabaseInfo(&info, false);  // forced
    EXPECT_EQ(reads, 2);

    // A review-index field name of its own keeps the setting.
    info.review_index = true;
    info.review_index_field = "Rev";
    workspace->LoadDatabaseInfo(&info, false);
    EXPECT_TRUE(info.review_index);
}

}  // namespace
}  // namespace jov
