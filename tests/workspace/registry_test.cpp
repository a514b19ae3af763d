// The registry of the workspace: kinds, default titles, the main model, lookups, linked paths,
// symbols, the outputs of a model and database information.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/prompt.h"
#include "tests/support/raised_error.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/database_settings.h"
#include "workspace/registry.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// A result document of the test, of the sub-document kind it is given. Closing it notes its
// kind and how many stored profiles the workspace still holds.
class TestOutput : public CJovOutputDoc {
public:
    // The note is taken at destruction, the moment the workspace really lets go of the document.
    // An output with closed left null notes nothing, so tests that don't follow the order need no
    // setup. The second number is -1 when the output belongs to no workspace.
    ~TestOutput() override {
        if (closed) closed->push_back({kind, workspace ? workspace->distribList.GetCount() : -1});
    }
    int kind = kKindUnknown;
    bool updatable = false;
    bool closes = false;
    // Not owned. The vector must outlive the document or be unhooked first, because the destructor
    // writes through this pointer.
    std::vector<std::pair<int, int>>* closed = nullptr;
    bool IsUpdatableOutput() const override { return updatable; }
    bool ClosesWithModel() const override { return closes; }
};

// SetUp calls this before each test, but the static flag lets only the first call in the process
// register, so the classifier is not added again and again.
void register_test_outputs() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    register_kind_classifier([](const CJovSubDoc& d) {
        // The pointer form of dynamic_cast gives null for any other document type, and such a
        // document is answered with kKindUnknown instead of an invented kind.
        const auto* o = dynamic_cast<const TestOutput*>(&d);
        return o ? o->kind : kKindUnknown;
    });
}

class RegistryTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        register_test_outputs();
    }
    // The status is written after AddProgram has returned, so the program is created with its
    // initial status and changes kind afterwards. The reference is to a document the workspace
    // owns and is dead once that document is closed.
    CEditTextDoc& Program(const std::string& title, std::uint32_t status) {
        CEditTextDoc& p = workspace->AddProgram(title);
        p.status = status;
        return p;
    }
};

TEST_F(RegistryTest, ProgramKindsFollowTheStatusBits) {
    struct Case {
        std::uint32_t status;
        int kind;
    };
    // The driver and command bits each choose a kind alone; both together, or the stored-only bit
    // with or without the driver bit, give -1. Unrelated bits don't matter: kProgramCommand with
    // 0x2040 added is still kind 5.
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
    // An output left at kKindUnknown must come out as -1, and a document without a kind has no
    // default title either.
    TestOutput out;
    EXPECT_EQ(workspace->GetSubDocKind(&out), -1);
    EXPECT_EQ(workspace->GetDefaultSubDocName(&out, "", false), "");
    // Wrapping the result in std::string compares the characters, not pointers. A number without a
    // description, such as 34, gives an empty text and not null.
    EXPECT_EQ(std::string(block_type_description(14)), "fault tree");
    EXPECT_EQ(std::string(block_type_description(33)), "bubble or X-Y chart");
    EXPECT_EQ(std::string(block_type_description(34)), "");
}

TEST_F(RegistryTest, DefaultTitlesAreUniqueIgnoringCase) {
    CEditTextDoc& first = Program("", 0);
    EXPECT_EQ(workspace->GetDefaultSubDocName(&first, "", false), "Program");
    first.title = "program";  // lower case takes the word
    CEditTextDoc& second = Program("x", kProgramDriver);
    // Programs and driver programs share their titles' uniqueness.
    EXPECT_EQ(workspace->GetDefaultSubDocName(&second, "", false), "Program1");
    // With true as the last argument a number is added in any case: "Program" is taken by the
    // first program and "Program1" by this one, so 2 follows. Two lines on, "Payoffs" is used by
    // nobody and still becomes "Payoffs1", while false returns it unchanged.
    second.title = "Program1";
    EXPECT_EQ(workspace->GetDefaultSubDocName(&second, "", true), "Program2");
    EXPECT_EQ(workspace->GetDefaultSubDocName(&second, "Payoffs", false), "Payoffs");
    EXPECT_EQ(workspace->GetDefaultSubDocName(&second, "Payoffs", true), "Payoffs1");
    // Command programs are a group of their own.
    CEditTextDoc& command = Program("y", kProgramCommand);
    EXPECT_EQ(workspace->GetDefaultSubDocName(&command, "", false), "Command");
    // The first program is already titled "program", which would collide if case were ignored
    // across groups; the command program may have the name all the same.
    EXPECT_EQ(workspace->GetDefaultSubDocName(&command, "PROGRAM", false), "PROGRAM");
}

TEST_F(RegistryTest, MainModelAndRunnableLookups) {
    CEditTextDoc& plain = Program("plain", 0);
    CEditTextDoc& command = Program("command", kProgramCommand);
    // Neither a plain nor a command program can be the main model, so with only these two the
    // selection fails.
    EXPECT_FALSE(workspace->SelectMainModel(false, nullptr));
    CEditTextDoc& d1 = Program("d1", kProgramDriver);
    CEditTextDoc& d2 = Program("d2", kProgramDriver);
    // The second argument is the program to leave out. With d1 excluded d2 is still a candidate,
    // so the answer is true.
    EXPECT_TRUE(workspace->SelectMainModel(false, &d1));
    EXPECT_EQ(workspace->mainModel, nullptr);  // without apply nothing changes
    EXPECT_TRUE(workspace->SelectMainModel(true, &d1));
    EXPECT_EQ(workspace->mainModel, &d2);
    EXPECT_TRUE(workspace->SelectMainModel(true, nullptr));
    EXPECT_EQ(workspace->mainModel, &d2);  // a main model that is not excluded stays

    // Only driver programs are found by key; the plain and the command program have valid keys and
    // are still passed over.
    EXPECT_EQ(workspace->FindRunnableByKey(d1.key), &d1);
    EXPECT_EQ(workspace->FindRunnableByKey(plain.key), nullptr);
    EXPECT_EQ(workspace->FindRunnableByKey(command.key), nullptr);
    // Key 0 means no model, so it must find nothing even when a driver actually carries it.
    d1.key = 0;
    EXPECT_EQ(workspace->FindRunnableByKey(0), nullptr);
    // The name lookup ignores case and, like the key lookup, passes over command programs.
    EXPECT_EQ(workspace->FindProgramByName("PLAIN"), &plain);
    EXPECT_EQ(workspace->FindProgramByName("command"), nullptr);
    // The second text wins when it is not empty; otherwise the first is shown.
    EXPECT_EQ(workspace->GetDisplayText("node", "state"), "state");
    EXPECT_EQ(workspace->GetDisplayText("node", ""), "node");
}

TEST_F(RegistryTest, AbsoluteAndLinkedPaths) {
    struct Case {
        const char* path;
        bool absolute;
    };
    // A path is absolute when it starts with a drive letter, colon and backslash, or with two
    // backslashes. "C:" and "C:a.xls" lack the backslash, a forward slash does not replace it, and
    // one leading backslash is not enough.
    const Case cases[] = {{"C:\\", true},       {"C:\\data\\a.xls", true}, {"C:", false},
                          {"C:a.xls", false},   {"C:/a.xls", false},       {"\\\\server", true},
                          {"\\data\\a", false}, {"a.xls", false},          {"", false}};
    for (const Case& c : cases) EXPECT_EQ(CJovDoc::IsAbsolutePath(c.path), c.absolute) << c.path;

    EXPECT_EQ(workspace->ResolveLinkedPath(".\\a.xls"), "a.xls");  // unsaved workspace
    // The link is joined to the folder of pathName, which is the part up to its last backslash:
    // "ws.da" is dropped, the leading dot and backslash of the link go too, and "a.xls" is
    // appended.
    workspace->pathName = "D:\\work\\models\\ws.da";
    EXPECT_EQ(workspace->ResolveLinkedPath(".\\a.xls"), "D:\\work\\models\\a.xls");
    EXPECT_EQ(workspace->ResolveLinkedPath("b.xls"), "D:\\work\\models\\b.xls");
    // An empty link must stay empty and not turn into the folder, and an absolute link is returned
    // untouched.
    EXPECT_EQ(workspace->ResolveLinkedPath(""), "");
    EXPECT_EQ(workspace->ResolveLinkedPath("E:\\x.xls"), "E:\\x.xls");
    // In an embedded workspace a relative link leads to the containing file itself, so the name
    // "b.xls" plays no part in the result.
    workspace->embedded = 1;
    workspace->pathName = "D:\\book.xlsx";
    EXPECT_EQ(workspace->ResolveLinkedPath("b.xls"), "D:\\book.xlsx");
}

TEST_F(RegistryTest, SymbolsMapDocumentsOfTheFileInHand) {
    CEditTextDoc& p = Program("P", 0);
    // Symbol 88 is listed without a document and 90 with one, so the lookup meets both a complete
    // and an incomplete entry.
    std::vector<DirectoryEntry> dir(2);
    dir[0].name = 88;
    dir[1].name = 90;
    dir[1].document = &p;
    workspace->directory = &dir;
    EXPECT_EQ(workspace->FindDocumentForSymbol(90), &p);
    EXPECT_EQ(workspace->FindSymbolForDocument(&p), 90u);
    // Emptied so that the count below covers only this failure. The second failure has a different
    // text and needs no second clearing.
    boxes.clear();
    raised_text([&] { workspace->FindDocumentForSymbol(88); });
    EXPECT_EQ(CountBoxes("Internal error: cannot find document for symbol."), 1);
    TestOutput stranger;
    raised_text([&] { workspace->FindSymbolForDocument(&stranger); });
    EXPECT_EQ(CountBoxes("Internal error: cannot find symbol for document."), 1);
    // The directory is a local vector, so the workspace's pointer to it must be taken back before
    // the test ends.
    workspace->directory = nullptr;
}

TEST_F(RegistryTest, ClosingAProgramDetachesItsOutputs) {
    CEditTextDoc& driver = Program("Driver", kProgramDriver);
    // A second driver gives the workspace a program to pass the main model to when the first one
    // closes.
    CEditTextDoc& other = Program("Other", kProgramDriver);
    workspace->SetMainModel(&driver);
    // Copied because the driver no longer exists after CloseDocument, while the checks still need
    // its key.
    const std::int32_t key = driver.key;
    // The static_cast holds because the document handed to AddDocument was made as a TestOutput in
    // the same expression. The workspace owns it afterwards.
    auto add_output = [&](bool closes) -> TestOutput& {
        auto& o = static_cast<TestOutput&>(workspace->AddDocument(make_document<TestOutput>(test_workspace())));
        o.main_model_key = key;
        o.closes = closes;
        o.kind = 82;
        return o;
    };
    TestOutput& moved = add_output(false);
    add_output(true);
    CEditTextDoc& command = Program("Cmd", kProgramCommand);
    command.main_model_key = driver.key;
    // The fourth argument is the key of the owning model, which closing the driver must set to 0
    // below.
    workspace->distribList.Add({1}, "EV", 1, driver.key, 1, 0, 0, -1);
    EXPECT_TRUE(workspace->ModelHasOutputs(key));

    workspace->CloseDocument(&driver);
    // Detaching means setting the owner key to 0; the output and the command program themselves
    // stay open.
    EXPECT_EQ(moved.main_model_key, 0);
    EXPECT_EQ(command.main_model_key, 0);
    EXPECT_EQ(workspace->distribList.entries()[0].model_key, 0);
    // Five documents were open. The driver and the output with closes set are gone, leaving the
    // other driver, the moved output and the command program.
    EXPECT_EQ(workspace->documents().size(), 3u);  // the linked output closed with its model
    EXPECT_EQ(workspace->mainModel, &other);
    EXPECT_FALSE(workspace->ModelHasOutputs(key));
    // Key 0 is asked about like any owner: the detached chart and profile now count as outputs of
    // no model.
    EXPECT_TRUE(workspace->ModelHasOutputs(0));

    // A command program's closing detaches nothing.
    const std::int32_t command_key = command.key;
    TestOutput& kept = add_output(false);
    // Replaces the driver's key set by add_output, so that this output hangs on the command
    // program.
    kept.main_model_key = command_key;
    workspace->CloseDocument(&command);
    EXPECT_EQ(kept.main_model_key, command_key);
}

TEST_F(RegistryTest, DeletingOutputsAsksAndKeepsUpdatableOnesWhenAsked) {
    CEditTextDoc& driver = Program("Driver", kProgramDriver);
    auto add = [&](std::int32_t key, bool updatable) {
        auto& o = static_cast<TestOutput&>(workspace->AddDocument(make_document<TestOutput>(test_workspace())));
        o.main_model_key = key;
        o.updatable = updatable;
        o.kind = 82;  // bar chart
    };
    add(driver.key, false);
    add(driver.key, true);
    add(0, false);
    workspace->distribList.Add({1}, "EV", 1, driver.key, 1, 0, 0, -1);

    // Answering No must return false and leave all four documents: the driver, its two charts and
    // the chart of no model.
    answer = IDNO;
    EXPECT_FALSE(workspace->DeleteModelOutputs(&driver, driver.key, true, false));
    EXPECT_EQ(CountBoxes("Delete all output associated with the model \"Driver\"?"), 1);
    EXPECT_EQ(workspace->documents().size(), 4u);

    // The portfolio's question: "&All", "&Non-updatable" or Cancel.
    fixture::TestHost prompts;
    std::vector<PromptRequest> asked;
    int reply = kPromptCancel;
    // The handler keeps a copy of each request for the checks and reads reply by reference, so
    // later steps change the answer by assigning to it.
    prompts.prompt = [&](PromptRequest& request) {
        asked.push_back(request);
        return reply;
    };
    workspace->portfolioName = "Projects";
    // With no model given, the question names the portfolio and is asked through the prompt, not a
    // message box.
    EXPECT_FALSE(workspace->DeleteModelOutputs(nullptr, driver.key, true, true));
    EXPECT_EQ(workspace->documents().size(), 4u);
    EXPECT_EQ(workspace->distribList.GetCount(), 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].style, PromptStyle::Buttons);
    EXPECT_EQ(asked[0].button_count, 3);
    EXPECT_EQ(asked[0].caption, "Delete Output");
    EXPECT_EQ(asked[0].question, "Delete which output associated with the portfolio \"Projects\"?");
    EXPECT_EQ(asked[0].yes_text, "&All");
    EXPECT_EQ(asked[0].first_option, "&Non-updatable");

    // This takes the driver's plain chart and its stored profile, so four documents become three.
    reply = kPromptFirstOption;
    EXPECT_TRUE(workspace->DeleteModelOutputs(nullptr, driver.key, true, true));
    EXPECT_EQ(workspace->documents().size(), 3u);  // the updatable chart stays
    EXPECT_TRUE(workspace->distribList.entries().empty());

    // The model's question offers no such choice: Yes deletes the updatable chart too, leaving the
    // driver and the chart of no model.
    answer = IDYES;
    EXPECT_TRUE(workspace->DeleteModelOutputs(&driver, driver.key, true, false));
    EXPECT_EQ(workspace->documents().size(), 2u);
    EXPECT_TRUE(workspace->ModelHasOutputs(0));
    // With the third argument false no question comes, and key 0 deletes the outputs that belong
    // to no model. The two recorded requests are both from the portfolio calls above.
    EXPECT_TRUE(workspace->DeleteModelOutputs(nullptr, 0, false, false));
    EXPECT_EQ(workspace->documents().size(), 1u);
    EXPECT_EQ(asked.size(), 2u);
}

// The outputs go template by template in a fixed order, the stored profiles after the
// risk-profile charts; cut sets, command programs and the models stay. "&Non-updatable" keeps
// the updatable bubble, X-Y, bar and column charts and data grids, and nothing else.
TEST_F(RegistryTest, DeletingOutputsClosesKindsInTheirFixedOrder) {
    // Kinds in the order they close; 37 and 38 are the one tornado template.
    const std::vector<int> order = {34, 33, 35, 64, 32, 40, 39, 37, 38, 36, 80,
                                    81, 82, 84, 83, 85, 41, 42, 18, 16, 65};
    // Outputs of these kinds must see both stored profiles when they close; the others see one,
    // because the model's own profile has gone by then.
    const std::vector<int> before_profiles = {34, 33, 35, 64, 32};
    const std::vector<int> keeps_updatable = {80, 81, 82, 83, 18};
    for (const bool non_updatable : {false, true}) {
        // Each round starts from a fresh workspace, so nothing kept by the first round is counted
        // in the second.
        workspace = &open_new_workspace();
        CEditTextDoc& driver = Program("Driver", kProgramDriver);
        CEditTextDoc& command = Program("Command", kProgramCommand);
        command.main_model_key = driver.key;
        std::vector<std::pair<int, int>> closed;
        // Added in reverse order, so that workspace order alone cannot give the right one.
        for (auto kind = order.rbegin(); kind != order.rend(); ++kind) {
            auto& o = static_cast<TestOutput&>(workspace->AddDocument(make_document<TestOutput>(test_workspace())));
            o.kind = *kind;
            o.main_model_key = driver.key;
            // Every kind is marked updatable, so what survives "&Non-updatable" is decided by the
            // kind alone.
            o.updatable = true;
            o.closed = &closed;
        }
        auto& tornado = static_cast<TestOutput&>(workspace->AddDocument(make_document<TestOutput>(test_workspace())));
        tornado.kind = 37;  // a second tornado of the template, after the first in the workspace
        tornado.main_model_key = driver.key;
        tornado.closed = &closed;
        auto& cut_sets = static_cast<TestOutput&>(workspace->AddDocument(make_document<TestOutput>(test_workspace())));
        cut_sets.kind = 66;
        cut_sets.main_model_key = driver.key;
        // A bar chart is a kind that gets deleted, but its owner key differs from the driver's, so
        // it must stay.
        auto& foreign = static_cast<TestOutput&>(workspace->AddDocument(make_document<TestOutput>(test_workspace())));
        foreign.kind = 82;
        foreign.main_model_key = driver.key + 100;
        workspace->distribList.Add({1}, "EV", 1, driver.key, 1, 0, 0, -1);
        // A profile of no model must survive; it is the one still counted after the model's
        // profile is deleted.
        workspace->distribList.Add({2}, "Other", 1, 0, 1, 0, 0, -1);

        fixture::TestHost prompts;
        prompts.prompt = [&](PromptRequest&) { return non_updatable ? kPromptFirstOption : kPromptYes; };
        ASSERT_TRUE(workspace->DeleteModelOutputs(nullptr, driver.key, true, true));

        // The tornado template closes in workspace order: 38 and 37 were added in reverse, the
        // second 37 last.
        const std::vector<int> closing = {34, 33, 35, 64, 32, 40, 39, 38, 37, 37, 36,
                                          80, 81, 82, 84, 83, 85, 41, 42, 18, 16, 65};
        std::vector<std::pair<int, int>> expected;
        for (int kind : closing) {
            if (non_updatable && std::count(keeps_updatable.begin(), keeps_updatable.end(), kind))
                continue;
            // For example, 32 is expected as {32, 2} and the next kind, 40, as {40, 1}.
            const int profiles = std::count(before_profiles.begin(), before_profiles.end(), kind) ? 2 : 1;
            expected.push_back({kind, profiles});
        }
        EXPECT_EQ(closed, expected) << non_updatable;
        ASSERT_EQ(workspace->distribList.GetCount(), 1);
        EXPECT_EQ(workspace->distribList.GetName(0), "Other");
        // Left: the two programs, the cut sets, the other owner's chart and what was kept.
        const std::size_t kept = non_updatable ? keeps_updatable.size() : 0;
        EXPECT_EQ(workspace->documents().size(), 4 + kept) << non_updatable;
        // In the first round the cut sets and the command program still carry the driver's key,
        // yet the answer is false: neither counts as an output here.
        EXPECT_EQ(workspace->ModelHasOutputs(driver.key), non_updatable);
        // The surviving outputs outlive this round's vector, so their pointers are cleared before
        // it goes out of scope.
        for (const auto& d : workspace->documents())
            if (auto* o = dynamic_cast<TestOutput*>(d.get())) o->closed = nullptr;
    }
}

TEST_F(RegistryTest, DatabaseInformationFollowsThePromptSetting) {
    int reads = 0;
    // The hook replaces the real reading of a database and counts its calls, which shows whether
    // LoadDatabaseInfo got as far as reading.
    workspace->read_catalog = [&](DatabaseInfo&) {
        ++reads;
        return DatabaseCatalogResult{true, false, false};
    };
    // Without a data source name there is nothing to load, so neither a question nor a reading may
    // follow.
    DatabaseInfo none;
    workspace->LoadDatabaseInfo(&none, true);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(boxes.empty());

    DatabaseInfo info;
    info.dataSourceName = "projects";
    info.revisionTracking = 1;
    info.reviewIndexConfigured = 1;
    answer = IDCANCEL;
    workspace->LoadDatabaseInfo(&info, true);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(CountBoxes("Would you like to load database information now?"), 1);
    // Cancelling leaves the setting at 2, so the next call asks again.
    EXPECT_EQ(workspace->databasePrompt, 2);

    answer = IDYES;
    boxes.clear();
    workspace->LoadDatabaseInfo(&info, true);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(info.catalogLoaded, 1);
    EXPECT_EQ(info.revisionTracking, 0);
    EXPECT_EQ(info.reviewIndexConfigured, 0);
    // One warning: the review-index one does not come once its setting is off.
    EXPECT_EQ(CountBoxes("No tables found with revision fields. Configured for revision tracking "
                         "will be set to false."),
              1);
    EXPECT_EQ(boxes.size(), 2u);  // the question and the warning

    // At 0 the setting stops the loading: answer is still IDYES, and yet the count of readings
    // stays at 1.
    workspace->databasePrompt = 0;
    workspace->LoadDatabaseInfo(&info, true);
    EXPECT_EQ(reads, 1);
    workspace->LoadDatabaseInfo(&info, false);  // forced
    EXPECT_EQ(reads, 2);

    // A review-index field name of its own keeps the setting.
    info.reviewIndexConfigured = 1;
    // The catalog gives the same result as before, when the setting was turned off; the name
    // filled in here is what makes the difference.
    info.reviewIndexTable = "Rev";
    workspace->LoadDatabaseInfo(&info, false);
    EXPECT_EQ(info.reviewIndexConfigured, 1);
}

}  // namespace
}  // namespace jov
