// Operations of the workspace document beyond its file: lookups by include, key and block type,
// updating the views of results, display texts, a new workspace's contents, closing, the
// conversion of a portfolio's global drivers when an older file is read, and the questions of
// File Save and of loading database information.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/workspace_holder.h"
#include "tests/workspace/test_model.h"
#include "tests/workspace/workspace_fixture.h"
#include "workspace/database_settings.h"
#include "workspace/document_settings.h"

namespace jov {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A result document of the test, written as a block of type `type`.
class TestResult : public CJovOutputDoc {
public:
    // Without an argument the type is 0, which the classifier below maps to kKindUnknown. The
    // fixture passes one of its six block types.
    explicit TestResult(int block_type = 0) : type(block_type) {}
    int GetSheetCount() const override { return sheets; }
    int type;
    // GetSheetCount reports this value. The lookup test changes it to 4 and 1, so a sheet count it
    // reads back can be traced to one particular document.
    int sheets = 3;
};
// All six registered block kinds share this one archive class, so the class alone can't tell them
// apart. The block type does that, both when a document is created and when it is matched.
const ArchiveClass kTestResultClass = {"CBarGraphDoc", 0};

// The sub-document kind of a test result, by its block type.
void register_test_result_kinds() {
    // SetUp calls this function before each test, but the classifier holds no test state and is
    // never taken back, so one registration serves the whole process.
    static bool registered = false;
    if (registered) return;
    registered = true;
    register_kind_classifier([](const CJovSubDoc& d) {
        const auto* r = dynamic_cast<const TestResult*>(&d);
        if (!r) return kKindUnknown;
        // Block types and kind numbers are separate numberings that overlap: block type 8 gives
        // kind 32, while block type 32 gives kind 33. Swapping the two would still compile and
        // would classify results wrongly.
        switch (r->type) {
            case 5: return 37;   // tornado
            case 8: return 32;   // risk-profile chart
            case 11: return 34;  // policy summary
            case 26: return 18;  // data grid
            case 31: return 16;  // endpoint-database grid
            case 32: return 33;  // policy tree
            default: return kKindUnknown;
        }
    });
}

// Adds six kinds of result documents to the base fixture, so that a workspace can hold, save and
// read back results without the real result classes. The registrations go into a registry outside
// the fixture, so TearDown has to undo each one SetUp made.
class WorkspaceDocumentTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        WorkspaceFixture::SetUp();
        register_test_result_kinds();
        for (int type : kResultTypes) {
            BlockKind k;
            k.block_type = type;
            k.classes = {&kTestResultClass};
            // The type is captured by value because the registry calls this long after the loop
            // variable is gone. Reading a block of type 26, for example, creates a TestResult
            // whose type is again 26.
            k.create = [type](const ArchiveClass&) { return std::make_unique<TestResult>(type); };
            // The cast alone would make each of the six kinds claim any test result, so the type
            // is compared as well. A document of another class gives a null pointer and is
            // refused.
            k.holds = [type](const CJovSubDoc& d) {
                const auto* r = dynamic_cast<const TestResult*>(&d);
                return r && r->type == type;
            };
            register_block_kind(k);
        }
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, before the base fixture is taken down. The next
        // test registers the same six types again.
        for (int type : kResultTypes) unregister_block_kind(type);
        WorkspaceFixture::TearDown();
    }
    // Adds a result to the current workspace and names it after its type and key: Result(8, 3) is
    // titled "R8.3". The workspace owns the document, so the reference is good only until the
    // document is deleted or the workspace closes.
    TestResult& Result(int type, std::int32_t key) {
        // The unchecked cast relies on AddDocument returning the very document it was handed.
        auto& r = static_cast<TestResult&>(
            workspace->AddDocument(std::make_unique<TestResult>(type)));
        r.key = key;
        r.title = "R" + std::to_string(type) + "." + std::to_string(key);
        return r;
    }

    // Risk profiles, tornado, data grid, endpoint grid, policy tree and policy summary.
    static constexpr int kResultTypes[] = {8, 5, 26, 31, 32, 11};
    TestModelKind model_kind_;
    // Tests replace the callbacks of this host, often with lambdas that refer to their local
    // variables. The framework builds a new fixture object for each test, so the member is
    // constructed afresh each time.
    fixture::TestHost host_;
};

// A model can include a program in its start slot or its end slot, and the lookup considers both.
// No program called "Start" is ever added, yet A is found by that name: the search goes by what
// the models say, not by the programs present.
TEST_F(WorkspaceDocumentTest, TheModelIncludingAProgramIsFoundByItsExactName) {
    TestModel& a = add_test_model(*workspace, "A");
    a.include_start = "Start";
    TestModel& b = add_test_model(*workspace, "B");
    // B names the program in its end slot and C names it in its start slot. B must still win,
    // which shows that document order decides and not which slot matches.
    b.include_end = "Finish";
    TestModel& c = add_test_model(*workspace, "C");
    c.include_start = "Finish";
    workspace->AddProgram("Finish");
    EXPECT_EQ(workspace->FindModelIncludingProgram("Start"), &a);
    EXPECT_EQ(workspace->FindModelIncludingProgram("Finish"), &b);  // the first model, in order
    EXPECT_EQ(workspace->FindModelIncludingProgram("finish"), nullptr);
    EXPECT_EQ(workspace->FindModelIncludingProgram("Other"), nullptr);
    // An empty slot means that nothing is included, so an empty name must not match it, although
    // the two strings are equal.
    a.include_end = "";
    EXPECT_EQ(workspace->FindModelIncludingProgram(""), nullptr);  // even if a slot is empty
    // Without the model subsystem nothing includes anything.
    workspace_services.model.includes_program = nullptr;
    EXPECT_EQ(workspace->FindModelIncludingProgram("Start"), nullptr);
}

// The arguments after the key choose between a search through all output kinds (true, type
// ignored) and one block type (false, type given). The last two return whether the result is a
// grid and how many sheets it has; both may be null.
TEST_F(WorkspaceDocumentTest, OutputsAreFoundByKeyAmongTheirKinds) {
    TestResult& grid = Result(26, 500);
    grid.sheets = 4;
    TestResult& profile = Result(8, 500);  // same key, searched earlier
    TestResult& tree = Result(32, 600);
    TestResult& endpoints = Result(31, 700);
    endpoints.sheets = 1;
    add_test_model(*workspace, "M").key = 800;
    // Both start with values that differ from what the first lookup must return, false and -1, so
    // the test also notices a lookup that leaves them untouched for a result that is not a grid.
    bool is_grid = true;
    int sheets = 0;

    EXPECT_EQ(workspace->FindOutputByKey(500, true, 0, &is_grid, &sheets), &profile);
    EXPECT_FALSE(is_grid);
    EXPECT_EQ(sheets, -1);
    // Restricting the search to type 26 reaches the grid that the profile with the same key hid in
    // the search through all kinds.
    EXPECT_EQ(workspace->FindOutputByKey(500, false, 26, &is_grid, &sheets), &grid);
    EXPECT_TRUE(is_grid);
    EXPECT_EQ(sheets, 4);
    // The endpoint grid is a second block type that counts as a grid, so its sheet count is
    // reported too.
    EXPECT_EQ(workspace->FindOutputByKey(700, true, 0, &is_grid, &sheets), &endpoints);
    EXPECT_TRUE(is_grid);
    EXPECT_EQ(sheets, 1);
    // Policy trees answer to the older block type as well.
    EXPECT_EQ(workspace->FindOutputByKey(600, false, 10, nullptr, nullptr), &tree);
    EXPECT_EQ(workspace->FindOutputByKey(600, false, 32, nullptr, nullptr), &tree);
    // The key exists, but only on a policy tree. A matching key with the wrong block type finds
    // nothing.
    EXPECT_EQ(workspace->FindOutputByKey(600, false, 8, nullptr, nullptr), nullptr);
    // Input documents are not outputs.
    EXPECT_EQ(workspace->FindOutputByKey(800, true, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(workspace->FindOutputByKey(1, true, 0, nullptr, nullptr), nullptr);
}

// The results are added in a mixed order so that document order and update order differ. The
// expected order of block types is 5, 8, 26, 31, 32, 11, and within one type the documents keep
// their workspace order, so R8.3 comes before R8.5. The model and the program are not outputs and
// must not show up.
TEST_F(WorkspaceDocumentTest, OutputViewsAreUpdatedKindByKindInTheirOrder) {
    Result(11, 1);
    Result(26, 2);
    Result(8, 3);
    Result(5, 4);
    Result(8, 5);
    Result(32, 6);
    Result(31, 7);
    add_test_model(*workspace, "M");
    workspace->AddProgram("P");
    std::vector<std::string> updated;
    workspace->UpdateAllOutputViews();  // no views yet: nothing happens
    workspace_services.update_output_views = [&](CJovSubDoc& d) { updated.push_back(d.title); };
    workspace->UpdateAllOutputViews();
    const std::vector<std::string> expected = {"R5.4",  "R8.3",  "R8.5", "R26.2",
                                               "R31.7", "R32.6", "R11.1"};
    EXPECT_EQ(updated, expected);
}

// The text comes from the main model if it is a real model that knows the node. In the other cases
// the caller gets back what it passed in: the state, or the node name when the state is empty.
TEST_F(WorkspaceDocumentTest, DisplayTextsComeFromTheMainModel) {
    workspace_services.model.display_text = [](const CJovInputDoc& m, const std::string& node,
                                               const std::string& state) -> std::string {
        // An empty answer means that the model has no text for the node. The "price" lookups below
        // use it to reach the fallback even though a main model is set.
        if (node != "demand") return "";
        return m.title + ":" + (state.empty() ? "Demand" : "Demand is " + state);
    };
    EXPECT_EQ(workspace->GetDisplayText("demand", "high"), "high");  // no main model
    EXPECT_EQ(workspace->GetDisplayText("demand", ""), "demand");
    TestModel& m = add_test_model(*workspace, "Plan");
    CEditTextDoc& driver = workspace->AddProgram("Driver");
    // Makes the program a driver before it becomes the main document, so that the main document is
    // set but is not a model the display text service could be asked about.
    driver.status = kProgramDriver;
    workspace->SetMainModel(&driver);
    EXPECT_EQ(workspace->GetDisplayText("demand", "high"), "high");  // programs have none
    workspace->SetMainModel(&m);
    EXPECT_EQ(workspace->GetDisplayText("demand", "high"), "Plan:Demand is high");
    EXPECT_EQ(workspace->GetDisplayText("demand", ""), "Plan:Demand");
    EXPECT_EQ(workspace->GetDisplayText("price", "low"), "low");
    EXPECT_EQ(workspace->GetDisplayText("price", ""), "price");
}

// The first workspace of a session stays empty and writes no banner. Each later one gets a default
// model, or a fault tree if the setting asks for it, and that document becomes the main model.
TEST_F(WorkspaceDocumentTest, ANewWorkspaceHoldsAModelOrAFaultTreeExceptTheFirst) {
    std::string banner;
    host_.log_pane = [&](std::string_view text, const LogCharFormat*, int) { banner += text; };
    int models = 0, trees = 0;
    workspace_services.create_default_model = [&](CJovDoc& w) -> CJovInputDoc* {
        ++models;
        return &add_test_model(w, "Model");
    };
    workspace_services.create_fault_tree = [&](CJovDoc& w) -> CJovInputDoc* {
        ++trees;
        return &add_test_model(w, "Tree");
    };
    // OnNewDocument uses this flag up: it leaves this workspace empty and clears the flag, so the
    // next new workspace is filled.
    workspace_globals.first_workspace = true;
    ASSERT_TRUE(workspace->OnNewDocument());
    EXPECT_TRUE(workspace->documents().empty());
    EXPECT_EQ(workspace->mainModel, nullptr);
    EXPECT_EQ(banner, "");
    EXPECT_FALSE(workspace_globals.first_workspace);

    // The fixture's pointer has to follow each newly opened workspace, because the checks below
    // read through it.
    workspace = &open_new_workspace();
    ASSERT_TRUE(workspace->OnNewDocument());
    EXPECT_EQ(models, 1);
    ASSERT_EQ(workspace->documents().size(), 1u);
    EXPECT_EQ(workspace->mainModel, workspace->documents()[0].get());
    // rfind with position 0 can match only at the start of the text, so this checks that the
    // banner begins with this line and leaves open what follows it.
    EXPECT_EQ(banner.rfind("JOV - Jov\r\n", 0), 0u);
    // The model that was just created must not count as a change, or closing an untouched new
    // workspace would ask to save it.
    EXPECT_FALSE(workspace->IsAnythingModified());

    // This setting is global and outlives the workspace, so it is put back to 0 right after the
    // call that needs it.
    document_settings.ft_on_new = 1;
    workspace = &open_new_workspace();
    ASSERT_TRUE(workspace->OnNewDocument());
    document_settings.ft_on_new = 0;
    EXPECT_EQ(trees, 1);
    // Still 1 from the workspace before: the fault tree replaces the default model and is not
    // added next to it.
    EXPECT_EQ(models, 1);
    ASSERT_NE(workspace->mainModel, nullptr);
    EXPECT_EQ(workspace->mainModel->title, "Tree");
}

TEST_F(WorkspaceDocumentTest, OpeningAFileWritesTheSessionBanner) {
    // The process id keeps test processes that run at the same time from writing to the same file.
    const std::string path = temp_directory() + "/jov-ws-banner-" + std::to_string(::getpid()) +
                             ".da";
    workspace->AddProgram("P");
    ASSERT_TRUE(workspace->OnSaveDocument(path));
    std::string log;
    host_.log_pane = [&](std::string_view text, const LogCharFormat*, int) { log += text; };
    workspace = &open_new_workspace();
    ASSERT_TRUE(workspace->OnOpenDocument(path));
    EXPECT_EQ(log.rfind("JOV - Jov\r\n\r\n", 0), 0u);
    // Opening a file ends the first-workspace state just as a new document does, so a workspace
    // created afterwards gets its model.
    EXPECT_FALSE(workspace_globals.first_workspace);
    std::remove(path.c_str());
}

TEST_F(WorkspaceDocumentTest, ClosingAsksToSaveAChangedWorkspace) {
    workspace->AddProgram("Changed");
    workspace->lastFileTime = 1;  // older than the program
    // Cancel stops the close: the call returns false and the same workspace stays open. No,
    // further down, closes it without saving.
    answer = IDCANCEL;
    EXPECT_FALSE(close_workspace(true));
    EXPECT_EQ(test_workspace(), workspace);
    EXPECT_EQ(CountBoxes("Save changes to Workspace?"), 1);
    answer = IDNO;
    EXPECT_TRUE(close_workspace(true));
    EXPECT_EQ(test_workspace(), nullptr);
    // The old pointer is dangling once the workspace has closed. Opening another leaves the
    // fixture with a live workspace for its teardown.
    workspace = &open_new_workspace();
}

// databasePrompt has three values: 2 asks, 1 loads without asking and 0 doesn't load. A checked
// Yes turns 2 into 1 and a checked No turns it into 0.
TEST_F(WorkspaceDocumentTest, TheDatabaseQuestionRemembersACheckedAnswer) {
    int reads = 0;
    workspace->read_catalog = [&](DatabaseInfo&) {
        ++reads;
        return DatabaseCatalogResult{true, true, true};
    };
    DatabaseInfo info;
    // The source needs a name: with an empty one there would be neither a question nor a read, as
    // the test of loading after a read shows.
    info.dataSourceName = "projects";
    struct Step {
        int answer;
        bool checked;
        int prompt_after;
        // A running total over the steps, not a count for one step. Only the third step, Yes,
        // reads the catalog, so the fourth still expects 1.
        int reads_after;
    };
    // Cancel never changes the setting; No and Yes change it only when checked.
    const Step steps[] = {{IDCANCEL, true, 2, 0}, {IDNO, false, 2, 0}, {IDYES, false, 2, 1},
                          {IDNO, true, 0, 1}};
    for (const Step& s : steps) {
        host_.check_box_question = [&](const std::string& text, const std::string& check,
                                       const std::string&, unsigned, bool& checked) {
            EXPECT_EQ(text, "Would you like to load database information now?");
            EXPECT_EQ(check,
                      "Don't ask this question again (can be changed in File | Options | "
                      "Workspace).");
            checked = s.checked;
            return s.answer;
        };
        workspace->LoadDatabaseInfo(&info, true);
        EXPECT_EQ(workspace->databasePrompt, s.prompt_after) << s.answer << s.checked;
        EXPECT_EQ(reads, s.reads_after) << s.answer << s.checked;
    }
    // Set to "Don't load": no question, no load.
    host_.check_box_question = [](const std::string&, const std::string&, const std::string&,
                                  unsigned, bool&) -> int {
        ADD_FAILURE() << "asked";
        return IDYES;
    };
    workspace->LoadDatabaseInfo(&info, true);
    EXPECT_EQ(reads, 1);
    // Back to asking, to cover the one answer the table leaves out: a checked Yes, which both
    // loads now and stores 1 for later.
    workspace->databasePrompt = 2;
    host_.check_box_question = [](const std::string&, const std::string&, const std::string&,
                                  unsigned, bool& checked) {
        checked = true;
        return IDYES;
    };
    workspace->LoadDatabaseInfo(&info, true);
    EXPECT_EQ(workspace->databasePrompt, 1);
    EXPECT_EQ(reads, 2);
}

// The catalog is read while the wait box says so; the box is gone before the method returns,
// also when nothing is loaded it never opens.
TEST_F(WorkspaceDocumentTest, TheCatalogIsReadUnderTheWaitBox) {
    // The box callbacks and the catalog reader write to one list, so the comparison at the end
    // proves their order and not just that each was called.
    std::vector<std::string> events;
    host_.wait_box_opened = [&](const std::string& text) { events.push_back("open " + text); };
    host_.wait_box_closed = [&] { events.push_back("close"); };
    workspace->read_catalog = [&](DatabaseInfo&) {
        events.push_back("read");
        return DatabaseCatalogResult{true, true, true};
    };
    DatabaseInfo info;
    info.dataSourceName = "projects";
    workspace->databasePrompt = 0;
    workspace->LoadDatabaseInfo(&info, true);
    EXPECT_TRUE(events.empty());
    // With false as the second argument the stored setting is ignored: it is still 0, yet the
    // catalog is read.
    workspace->LoadDatabaseInfo(&info, false);
    EXPECT_EQ(events,
              (std::vector<std::string>{"open Loading database information.", "read", "close"}));
}

// The question needs both the mark in extraFlags and a portfolio that has groups. Saving clears
// the mark, so the question doesn't come back for the same file.
TEST_F(WorkspaceDocumentTest, FileSaveAsksOnceForAFileWithPortfolioGlobalDrivers) {
    const std::string path = temp_directory() + "/jov-ws-gd-" + std::to_string(::getpid()) + ".da";
    bool groups = true;
    workspace_services.portfolio.has_groups = [&](const CJovDoc&) { return groups; };
    workspace->pathName = path;
    workspace->extraFlags = 1;
    const std::string question =
        "This workspace was read from a file with portfolio global drivers. The "
        "portfolio-related information of that file will not be kept if you save it.\n\nAre you "
        "sure you would like to save it?";
    answer = IDNO;
    // Answering No makes the save return false and keeps the mark, so the next attempt asks again.
    EXPECT_FALSE(workspace->OnFileSave());
    EXPECT_EQ(workspace->extraFlags, 1);
    answer = IDYES;
    EXPECT_TRUE(workspace->OnFileSave());
    EXPECT_EQ(workspace->extraFlags, 0);
    // The mark is gone by now, so this third save is silent. That leaves two questions in all: one
    // answered No and one answered Yes.
    EXPECT_TRUE(workspace->OnFileSave());
    EXPECT_EQ(CountBoxes(question), 2);
    // An empty portfolio asks nothing.
    groups = false;
    workspace->extraFlags = 1;
    EXPECT_TRUE(workspace->OnFileSave());
    EXPECT_EQ(CountBoxes(question), 2);
    std::remove(path.c_str());
}

// The readers only set flags on the workspace, however many models they read. The messages are
// shown after the read, default states first, and the flags are then cleared.
TEST_F(WorkspaceDocumentTest, AfterAReadTheModelReadersMessagesComeOnceAndInOrder) {
    const std::string default_states =
        "Default states have been set for events. You may wish to review node "
        "definitions.\nSave the file in the current format to preserve the default states.";
    const std::string set_events =
        "Setting events (including controlled nodes) in the decision tree is no longer "
        "supported. Set event data has not been loaded. Branch control should be used in "
        "replacement of set events. (Note: controlled nodes can now also be placed in the "
        "decision tree.)";
    add_test_model(*workspace, "M");
    const Bytes bytes = Save();
    // What a model reader leaves behind; a hook runs where the readers have all run.
    bool states = false, events = false;
    // The hook refers to local variables, so it has to be unregistered before the test ends.
    // Because it runs on each load, the same saved bytes can serve all four rounds.
    const int hook = register_workspace_load_hook([&](CJovDoc& w, const LegacyWorkspaceSettings&) {
        w.defaultStatesSet = states;
        w.setEventDataDropped = events;
    });
    // The two low bits of the round choose the flags: 0 sets none, 1 the default states, 2 the
    // dropped events and 3 both, which also checks the order of the messages.
    for (int round = 0; round < 4; ++round) {
        states = round & 1;
        events = round & 2;
        boxes.clear();
        CJovDoc& w = Load(bytes);
        std::vector<std::string> expected;
        if (states) expected.push_back(default_states);
        if (events) expected.push_back(set_events);
        EXPECT_EQ(boxes, expected) << round;
        EXPECT_FALSE(w.defaultStatesSet);
        EXPECT_FALSE(w.setEventDataDropped);
    }
    unregister_workspace_load_hook(hook);
    // A flag left from before a read is not reported by it.
    workspace->defaultStatesSet = true;
    boxes.clear();
    // This reads into the workspace that is already open, so the old flag is still set when the
    // read begins and has to be reset before the readers run.
    load_workspace(*workspace, bytes);
    EXPECT_TRUE(boxes.empty());
}

// The setting travels in the file: it is set on a workspace, saved, and then applied after the
// load. The three settings are each tried with an empty and a named data source.
TEST_F(WorkspaceDocumentTest, AfterAReadThePortfoliosDatabaseInformationIsLoadedAsTheFileSays) {
    DatabaseInfo info;
    workspace_services.portfolio.database_info = [&](CJovDoc&) { return &info; };
    const std::string question = "Would you like to load database information now?";
    for (int prompt : {2, 1, 0}) {
        workspace = &open_new_workspace();
        workspace->databasePrompt = prompt;
        const Bytes bytes = Save();
        // Counted over both sources. The empty one never adds a read, so the total is 1 for
        // settings 2 and 1, and 0 for setting 0.
        int reads = 0;
        for (const char* source : {"", "projects"}) {
            info.dataSourceName = source;
            boxes.clear();
            answer = IDYES;
            // The catalog reader belongs to the workspace being read: installed by a hook.
            const int hook = register_workspace_load_hook([&](CJovDoc& w, const auto&) {
                w.read_catalog = [&](DatabaseInfo&) {
                    ++reads;
                    return DatabaseCatalogResult{true, true, true};
                };
            });
            Load(bytes);
            unregister_workspace_load_hook(hook);
            const bool asks = prompt == 2 && !info.dataSourceName.empty();
            EXPECT_EQ(CountBoxes(question), asks ? 1 : 0) << prompt << source;
        }
        EXPECT_EQ(reads, prompt == 0 ? 0 : 1) << prompt;
    }
}

TEST_F(WorkspaceDocumentTest, DeletingOutputsWithoutAModelClearsThePortfoliosProfiles) {
    int cleared = 0;
    workspace_services.portfolio.clear_risk_profile_data = [&](CJovDoc&) { ++cleared; };
    TestModel& m = add_test_model(*workspace, "M");
    // Key 0 stands for a result that belongs to no model. The second profile belongs to M, so each
    // of the two delete calls below should remove exactly one document.
    Result(8, 11).main_model_key = 0;
    Result(8, 12).main_model_key = m.key;
    EXPECT_TRUE(workspace->DeleteModelOutputs(&m, m.key, false, false));
    EXPECT_EQ(cleared, 0);  // a model's outputs leave the portfolio alone
    // M itself and the profile without a model are left. The second call, with a null model and
    // key 0, removes that profile and leaves only M.
    EXPECT_EQ(workspace->documents().size(), 2u);
    EXPECT_TRUE(workspace->DeleteModelOutputs(nullptr, 0, false, false));
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(workspace->documents().size(), 1u);
    EXPECT_FALSE(workspace->ModelHasOutputs(0));
}

// Deleting a model's outputs frees its recorded endpoints even when they are marked to be
// kept, and the model forgets the documents of its runs that closed.
TEST_F(WorkspaceDocumentTest, DeletingAModelsOutputsFreesItsEndpointsAndLeavesNothingDangling) {
    TestModel& m = add_test_model(*workspace, "M");
    TestModel& other = add_test_model(*workspace, "Other");
    EndpointDatabase& endpoints = m.run_contexts[0].endpoint_database;
    EndpointDatabase& theirs = other.run_contexts[0].endpoint_database;
    int released = 0;
    endpoints.endpoint_count = 12;
    // Bit 0x4 says that records are held and 0x10 that they are to be kept. Deleting the outputs
    // overrides the second, so both bits must be gone afterwards.
    endpoints.flags = 0x4 | 0x10;  // holds records, kept
    // Counts its calls through the user data pointer, so the test can tell that the records were
    // released exactly once.
    endpoints.release_callback = [](void* count) { ++*static_cast<int*>(count); };
    endpoints.release_user_data = &released;
    theirs.endpoint_count = 3;
    theirs.flags = 0x4;
    m.compiled_time = 77;
    TestResult& tree = Result(32, 21);
    TestResult& grid = Result(31, 22);
    TestResult& kept = Result(26, 23);
    for (TestResult* r : {&tree, &grid, &kept}) r->main_model_key = m.key;
    // Overrides the key the loop has just set, so this grid belongs to the other model and has to
    // survive.
    kept.main_model_key = other.key;
    // The models hold plain pointers to documents the workspace owns. They have to be reset when
    // those documents are deleted, or they would point to freed memory.
    m.policy_tree_doc = &tree;
    m.endpoint_view_doc = &grid;
    other.endpoint_view_doc = &kept;

    ASSERT_TRUE(workspace->DeleteModelOutputs(&m, m.key, false, false));
    EXPECT_EQ(released, 1);
    EXPECT_EQ(endpoints.flags, 0u);
    EXPECT_EQ(endpoints.endpoint_count, 0u);
    EXPECT_EQ(m.compiled_time, 0);
    EXPECT_EQ(m.policy_tree_doc, nullptr);
    EXPECT_EQ(m.endpoint_view_doc, nullptr);
    // The other model keeps its endpoints and its grid.
    EXPECT_EQ(theirs.endpoint_count, 3u);
    EXPECT_EQ(theirs.flags, 0x4u);
    EXPECT_EQ(other.endpoint_view_doc, &kept);
    // The two models and the data grid of the other model.
    EXPECT_EQ(workspace->documents().size(), 3u);
}

// A file of an older program kept a portfolio's global drivers in a hidden model.
class GlobalDriversTest : public WorkspaceDocumentTest {
protected:
    // What the models say about themselves, by title (their fields are not stored).
    std::vector<std::string> with_link_source = {"Globals"};
    std::vector<std::string> with_include;
    std::vector<std::string> with_database_links;
    // Set to false, this makes the conversion service return null, which is how a failed
    // conversion is simulated.
    bool conversion_works = true;

    static bool among(const std::vector<std::string>& titles, const std::string& t) {
        return std::find(titles.begin(), titles.end(), t) != titles.end();
    }
    // The services installed here read the lists through `this` at the time of each call, so a
    // test can change the lists after SetUp, even between two loads of the same bytes.
    void SetUp() override {
        WorkspaceDocumentTest::SetUp();
        auto& m = workspace_services.model;
        m.has_link_source = [this](const CJovInputDoc& d) {
            return among(with_link_source, d.title);
        };
        m.has_data_definition_include = [this](const CJovInputDoc& d) {
            return among(with_include, d.title);
        };
        m.has_database_links = [this](const CJovInputDoc& d) {
            return among(with_database_links, d.title);
        };
        m.convert_to_program = [this](CJovInputDoc& d) -> std::unique_ptr<CEditTextDoc> {
            if (!conversion_works) return nullptr;
            auto p = make_document<CEditTextDoc>(test_workspace());
            // The model's title goes into the text so that a test can see which model was
            // converted. The program's own title is not set here; naming it after the model is
            // left to the code that calls the service.
            p->SetText("value driver_of_" + d.title + " = 1;\r\n");
            return p;
        };
    }
    // A file with models A and B, the hidden model "Globals" between them, and `programs`.
    Bytes File(int extra_flags, const std::vector<std::string>& programs = {}) {
        CJovDoc& w = open_new_workspace();
        add_test_model(w, "A");
        TestModel& g = add_test_model(w, "Globals");
        // This flag marks the model as hidden, which is what the load looks for when it converts
        // global drivers.
        g.flags = 0x4000;
        w.SetMainModel(&g);  // a hidden model never stays the main model
        add_test_model(w, "B");
        for (const std::string& p : programs) w.AddProgram(p);
        // A value of 1 marks the file as one with portfolio global drivers. With 0 the hidden
        // model is still converted, but no model gets the include or the clean-up.
        w.extraFlags = extra_flags;
        // Save takes no argument and works on the fixture's workspace, so the pointer has to be
        // moved first.
        workspace = &w;
        return Save();
    }
    std::vector<std::string> Titles() const {
        std::vector<std::string> t;
        for (const auto& d : workspace->documents()) t.push_back(d->title);
        return t;
    }
    // Returns the first document with this title. If that document is a program, the reference
    // cast throws, so asking for "Globals" after a conversion fails the test instead of giving a
    // wrong object.
    TestModel& Model(const std::string& title) {
        for (const auto& d : workspace->documents())
            if (d->title == title) return dynamic_cast<TestModel&>(*d);
        throw std::runtime_error("no model " + title);
    }
    // The message expected when at least one model already has its own data definition include and
    // therefore does not get the program set.
    std::string Long(const std::string& p) {
        return "Portfolio global drivers have been converted to the program: " + p +
               ".\nFor models with no existing data definition include, the global drivers "
               "program\nhas been set as its data definition include (see Links | Manage).\nFor "
               "models with a pre-existing data definition include, either include the "
               "global\ndrivers program at the beginning of it (syntax: #include " +
               p + ")\nor define a value node for each global driver in the influence diagram.";
    }
    // The message expected when the program could be set as the include of each model.
    std::string Short(const std::string& p) {
        return "Portfolio global drivers have been converted to the program: " + p +
               ".\nThis program has been set as the data definition include (see Links | "
               "Manage)\nfor each model in the workspace.";
    }
};

TEST_F(GlobalDriversTest, TheHiddenModelBecomesAProgramEveryModelIncludes) {
    const Bytes bytes = File(1);
    // Drops whatever was shown while the file was being made, so that only messages of the load
    // are compared.
    boxes.clear();
    Load(bytes);
    // The hidden model stood between A and B. The program that replaces it is added at the end, so
    // it doesn't take over the old position.
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B", "Globals"}));
    auto* program = dynamic_cast<CEditTextDoc*>(workspace->documents()[2].get());
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->Text(), "value driver_of_Globals = 1;\r\n");
    EXPECT_EQ(Model("A").set_include, "Globals");
    EXPECT_EQ(Model("B").set_include, "Globals");
    EXPECT_EQ(Model("A").cleanups, 1);
    EXPECT_EQ(Model("B").cleanups, 1);
    EXPECT_EQ(boxes, std::vector<std::string>{Short("Globals")});
    // The file named the hidden model as its main model. That model no longer exists, and neither
    // A nor B is put in its place.
    EXPECT_EQ(workspace->mainModel, nullptr);
    // The list of hidden models and the pointer to the converted program serve only during the
    // load and have to be empty once it is done.
    EXPECT_TRUE(workspace->globalDriversModels.empty());
    EXPECT_EQ(workspace->convertedGlobalDrivers, nullptr);

    // A model that has its own include keeps it, and the message says how to use the program.
    with_include = {"B"};
    // The same bytes are enough, because what a model says about its include comes from the lists
    // of the fixture and not from the file.
    Load(bytes);
    EXPECT_EQ(Model("A").set_include, "Globals");
    EXPECT_EQ(Model("B").set_include, "");
    EXPECT_EQ(CountBoxes(Long("Globals")), 1);
}

TEST_F(GlobalDriversTest, WithoutTheFileMarkOnlyTheConversionRuns) {
    Load(File(0));
    boxes.clear();
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B", "Globals"}));
    EXPECT_EQ(Model("A").set_include, "");
    EXPECT_EQ(Model("A").cleanups, 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GlobalDriversTest, AHiddenModelWithoutALinkSourceIsDropped) {
    // Now no model reports a link source, so the hidden model has nothing to convert and is
    // removed without a program or a message.
    with_link_source.clear();
    const Bytes bytes = File(1);
    boxes.clear();
    Load(bytes);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Model("A").set_include, "");
    EXPECT_EQ(Model("A").cleanups, 1);  // the clean-up runs for every model of a marked file
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GlobalDriversTest, AFailedConversionIsReported) {
    conversion_works = false;
    const Bytes bytes = File(1);
    boxes.clear();
    Load(bytes);
    // The hidden model goes away even when its conversion fails, so the workspace never shows it.
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B"}));
    // The first message comes from the conversion itself, the second from the step that would have
    // set the includes. That step runs only for marked files, so the unmarked file below gives the
    // first message alone.
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Error converting Portfolio Global Drivers.",
                         "Unable to convert portfolio global drivers to a program. Define a value "
                         "node for each global driver in the influence diagram."}));
    // Without the file mark only the first message comes.
    const Bytes unmarked = File(0);
    boxes.clear();
    Load(unmarked);
    EXPECT_EQ(boxes, std::vector<std::string>{"Error converting Portfolio Global Drivers."});
}

TEST_F(GlobalDriversTest, DatabaseLinksNeedTheirIncludeProgram) {
    // The hidden model now has database links, so the load expects a program named "db_" plus the
    // model's title, here "db_Globals".
    with_database_links = {"Globals"};
    const std::string missing = "Error creating database include file for Portfolio Global Drivers";
    Bytes bytes = File(0);
    boxes.clear();
    Load(bytes);
    EXPECT_EQ(CountBoxes(missing), 1);
    bytes = File(0, {"db_Globals"});
    boxes.clear();
    Load(bytes);
    EXPECT_EQ(CountBoxes(missing), 0);
    // The include program keeps its place from the file, and the converted program is added after
    // it.
    EXPECT_EQ(Titles(), (std::vector<std::string>{"A", "B", "db_Globals", "Globals"}));
}

}  // namespace
}  // namespace jov
