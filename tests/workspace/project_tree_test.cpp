// The project tree over a workspace: its items, folders, icons, markers and bold main model,
// written out by hand for small workspaces; renaming, duplicating, deleting and reordering,
// checked against the workspace (titles, include slots, reference counts, document order and
// the order of the saved file).
#include <ctime>
#include <string>
#include <vector>

#include "tests/results/profile_builder.h"
#include "tests/workspace/test_model.h"
#include "tests/workspace/workspace_fixture.h"
#include "core/prompt.h"
#include "workspace/project_tree.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// Builds small workspaces in memory and compares the project tree made from them with text written
// out by hand. The fixture's helpers add documents with fixed keys; Build then lays a new tree
// over the workspace, and Dump turns it into indented lines. After a rename, delete, duplicate or
// move the checks read the tree without another Build, so they see the tree's own update as well
// as the change to the workspace. Two local document classes take the part of fault trees and
// charts, and must be registered before a tree is built. The date test at the end needs no
// workspace.
class TreeFaultTree : public CJovInputDoc {
public:
    bool IsFaultTree() const override { return true; }
};
// Lives at namespace scope because the registered block kind keeps its address, so it must outlast
// the registration.
const ArchiveClass kTreeFaultTreeClass = {"CFaultTreeDoc", 0};

// A risk-profile chart (kind 32).
class TreeChart : public CJovOutputDoc {};

// Called from SetUp before each test, but the static local lets the classifier be registered once
// per process. Unlike the block kind, it is not taken out again in TearDown.
void register_tree_kinds() {
    static const bool registered = [] {
        // Looks only at the dynamic type and claims the two local classes; ordinary models and
        // programs get kKindUnknown from it.
        register_kind_classifier([](const CJovSubDoc& d) {
            if (dynamic_cast<const TreeFaultTree*>(&d)) return kKindFaultTree;
            if (dynamic_cast<const TreeChart*>(&d)) return 32;
            return kKindUnknown;
        });
        return true;
    }();
    (void)registered;
}

// One line per item: depth, label, icon, "*" when bold.
std::string dump(const ProjectTreeItem& item, int depth = 0) {
    // Two spaces per level: C1 at depth 2 becomes four spaces and "C1 [5081]". The star follows
    // the icon, so a lost or misplaced main model shows up in the comparison.
    std::string out = std::string(static_cast<std::size_t>(depth) * 2, ' ') + item.label + " [" +
                      std::to_string(item.icon) + "]" + (item.bold ? "*" : "") + "\n";
    // Depth first and in stored order, so the text fixes the order of siblings as well as the
    // nesting.
    for (const auto& c : item.children) out += dump(*c, depth + 1);
    return out;
}

// Holds one tree for the test and the helpers that fill the workspace. The helpers return
// references to documents the workspace owns, so a reference ends with its document, for instance
// when the test deletes it.
class ProjectTreeTest : public WorkspaceFixture {
protected:
    // Registration follows the base SetUp and is undone before the base TearDown, so the
    // fault-tree block kind exists only while the fixture is up.
    void SetUp() override {
        WorkspaceFixture::SetUp();
        register_tree_kinds();
        BlockKind k;
        k.block_type = kBlockFaultTree;
        k.classes = {&kTreeFaultTreeClass};
        // The class argument is ignored because this kind lists a single class.
        k.create = [](const ArchiveClass&) { return make_document<TreeFaultTree>(test_workspace()); };
        // Must agree with create: a document made by one has to be recognised by the other.
        k.holds = [](const CJovSubDoc& d) { return dynamic_cast<const TreeFaultTree*>(&d) != nullptr; };
        register_block_kind(k);
    }
    void TearDown() override {
        unregister_block_kind(kBlockFaultTree);
        WorkspaceFixture::TearDown();
    }

    // The caller chooses the key so that other documents can point at the model by number. start
    // and end are program titles for the two include slots; an empty one names no program.
    TestModel& Model(const std::string& title, std::int32_t key, const std::string& start = "",
                     const std::string& end = "") {
        TestModel& m = add_test_model(*workspace, title);
        m.key = key;
        m.include_start = start;
        m.include_end = end;
        return m;
    }
    // The status bits are added to whatever AddProgram has set. model_key matters for command
    // programs: 10 files one under the model with key 10, while 0 or an unknown key leaves it in
    // the "Command" folder.
    CEditTextDoc& Program(const std::string& title, std::int32_t key, std::uint32_t status = 0,
                          std::int32_t model_key = 0) {
        CEditTextDoc& p = workspace->AddProgram(title);
        p.title = title;
        p.key = key;
        p.status |= status;
        p.main_model_key = model_key;
        return p;
    }
    // AddDocument hands back a base reference; the static_cast holds because the same expression
    // has just made a TreeFaultTree.
    TreeFaultTree& FaultTree(const std::string& title, std::int32_t key) {
        auto& t = static_cast<TreeFaultTree&>(workspace->AddDocument(make_document<TreeFaultTree>(test_workspace())));
        t.title = title;
        t.key = key;
        return t;
    }
    // A tree without a root gives an empty string, so a comparison fails with a readable
    // difference instead of a null dereference.
    std::string Dump() { return tree.root() ? dump(*tree.root()) : std::string(); }
    // Models and programs together, in document order, which is how the place of a new copy is
    // checked.
    std::vector<std::string> Titles(const CJovDoc& w) {
        std::vector<std::string> titles;
        for (const auto& d : w.documents()) titles.push_back(d->title);
        return titles;
    }
    // Searches without regard to the folder; a test that cares where a program is filed calls
    // FindItem with the folder's code.
    ProjectTreeItem* Item(const CJovSubDoc& doc) { return tree.FindItem(&doc); }

    // Not named by the tests: it is held for its lifetime, from before SetUp until after TearDown.
    TestModelKind model_kind_;
    ProjectTree tree{nullptr};
    // Call it once the documents, keys and main model are set. The tree is replaced whole and
    // takes the current workspace pointer, which matters where a test has opened another
    // workspace. Item pointers taken earlier belong to the old tree and must be fetched again.
    void Build() {
        tree = ProjectTree(workspace);
        tree.Rebuild();
    }
};

TEST_F(ProjectTreeTest, ARebuildListsDocumentsFoldersAndOutputsInTheirPlaces) {
    TestModel& a = Model("A", 10, "P", "p");  // both slots name P (ignoring case)
    // "Missing" matches no program, so the second slot adds no item under B and no reference
    // anywhere.
    Model("B", 11, "Q", "Missing");
    FaultTree("F", 12);
    Program("D", 13, kProgramDriver);
    Program("P", 14);
    Program("Q", 15);
    Program("U", 16);
    Program("C1", 17, kProgramCommand, 10);
    Program("C2", 18, kProgramCommand, 0);
    Program("C3", 19, kProgramCommand, 999);  // names no document: filed under "Command"
    // The fourth argument is the key of the owning model: 10 puts {OfA} under A, while 0 sends
    // {Loose} to "Other output".
    workspace->distribList.Add(testing_profiles::make_points({{1, 1}}), "OfA", 1, 10, 0, 0, 0, -1);
    // The 9 marks the data set as made by a run. It belongs to model 10 like {OfA}, yet the tree
    // leaves it out.
    workspace->distribList.Add(testing_profiles::make_points({{2, 1}}), "Run", 1, 10, 9, 0, 0, -1);
    workspace->distribList.Add(testing_profiles::make_points({{3, 1}}), "Loose", 1, 0, 0, 0, 0, -1);
    auto& chart = workspace->AddDocument(make_document<TreeChart>(test_workspace()));
    chart.title = "Chart0";
    workspace->SetMainModel(&a);
    Build();

    // P appears once under A although two slots name it. The driver D stands at the top level even
    // though no model includes it; only the plain program U counts as unreferenced.
    EXPECT_EQ(Dump(),
              "Workspace [103]\n"
              "  A [5084]*\n"
              "    C1 [5081]\n"
              "    P [488]\n"
              "    {OfA} [412]\n"
              "  B [5084]\n"
              "    Q [488]\n"
              "  F [5086]\n"
              "  D [5080]\n"
              "  Other output [490]\n"
              "    {Loose} [412]\n"
              "    Chart0 [5082]\n"
              "  Unreferenced programs [5080]\n"
              "    U [5080]\n"
              "  Command [5081]\n"
              "    C2 [5081]\n"
              "    C3 [5081]\n");
    // The count is of slots, not of models or tree items: both slots of A name P, which makes 2
    // for a single item.
    EXPECT_EQ(workspace->FindProgramByName("P")->model_reference_count, 2);
    EXPECT_EQ(workspace->FindProgramByName("Q")->model_reference_count, 1);
    EXPECT_EQ(workspace->FindProgramByName("U")->model_reference_count, 0);
    // The program under "Unreferenced programs" is found through the folder's code.
    EXPECT_NE(tree.FindItem(workspace->FindProgramByName("U"), nullptr, kFolderUnreferencedPrograms),
              nullptr);
    // P is in the tree, but under A, so a search limited to the folder must not return it.
    EXPECT_EQ(tree.FindItem(workspace->FindProgramByName("P"), nullptr, kFolderUnreferencedPrograms),
              nullptr);
}

TEST_F(ProjectTreeTest, TheRootIsLabelledByTheFileNameOrTheWorkbook) {
    struct Case {
        std::string path;
        int embedded;
        std::string workbook;
        std::string label;
    } cases[] = {
        {"", 0, "", "Workspace"},
        {"/home/x/plans/Plan.da", 0, "", "Plan.da"},
        {"C:\\models\\Old.da", 0, "", "Old.da"},
        {"/home/x/Book.xlsx", 1, "Book.xlsx", "Book.xlsx (embedded)"},
    };
    // The cases share one workspace, so each sets the three fields anew. The label is the last
    // part of the path, cut at a slash or a backslash; an embedded workspace gets the suffix as
    // well.
    for (const Case& c : cases) {
        workspace->pathName = c.path;
        workspace->embedded = c.embedded;
        workspace->embedFileName = c.workbook;
        Build();
        EXPECT_EQ(tree.root()->label, c.label);
    }
}

// A model is current when its compile is no older than its definition: 200 against 100 has
// markers, 200 against 300 has none, and 300 against 300 has them again, so equal times count as
// current.
TEST_F(ProjectTreeTest, MarkersShowACurrentCompiledModelAndGoWhenItIsOutOfDate) {
    TestModel& a = Model("Base", 10);
    a.compiled_time = 200;
    a.definition_time = 100;
    Build();
    // The markers are single bytes, so this label is not valid UTF-8. The space after them also
    // ends the hex escape; without it the B of "Base" would be read as another hex digit.
    EXPECT_EQ(Item(a)->label, "\xBB\xBB Base \xAB\xAB");
    a.definition_time = 300;  // changed after the compile
    // Refreshes the one item in place; no Rebuild is needed for a changed time to show.
    tree.UpdateItem(&a);
    EXPECT_EQ(Item(a)->label, "Base");
    a.compiled_time = 300;
    tree.UpdateItem(&a);
    EXPECT_EQ(Item(a)->label, "\xBB\xBB Base \xAB\xAB");
}

TEST_F(ProjectTreeTest, EndpointDatabasesShowTheirOriginOrTheirGrid) {
    TestModel& a = Model("A", 10);
    TestModel& b = Model("B", 11);
    TestModel& c = Model("C", 12);
    a.run_contexts[0].endpoint_database.flags |= kEndpointsComplete;
    b.run_contexts[0].endpoint_database.flags |= kEndpointsComplete;
    b.run_contexts[0].endpoint_database.origin_flags |= kEndpointsImported;
    c.run_contexts[0].endpoint_database.flags |= kEndpointsComplete;
    auto& grid = workspace->AddDocument(make_document<TreeChart>(test_workspace()));
    grid.title = "Grid of C";
    // The key files the chart under C as an ordinary output, in addition to the endpoint item,
    // which is why its title is listed twice with different icons.
    grid.main_model_key = 12;
    // With a grid document set, the endpoint item takes the grid's title and icon 549 in place of
    // the braced text and 605.
    c.endpoint_view_doc = &grid;
    Build();
    EXPECT_EQ(Dump(),
              "Workspace [103]\n"
              "  A [5084]\n"
              "    {Endpoint Database} [605]\n"
              "  B [5084]\n"
              "    {Imported Endpoint Database} [605]\n"
              "  C [5084]\n"
              "    Grid of C [549]\n"
              "    Grid of C [5082]\n");  // the chart of the test stands for the grid's document
    // Deleting the endpoint-database item clears the owner's endpoints.
    ASSERT_TRUE(tree.DeleteItem(tree.root()->children[0]->children[0].get()));
    // The item is shown because of this flag, so removing only the item would let the next Rebuild
    // bring it back.
    EXPECT_EQ(a.run_contexts[0].endpoint_database.flags & kEndpointsComplete, 0u);
    EXPECT_TRUE(tree.root()->children[0]->children.empty());
}

TEST_F(ProjectTreeTest, RenameRefusesClashingEmptyAndOverlongTitles) {
    Model("Alpha", 10);
    Model("Beta", 11);
    Program("Prog", 12);
    Program("Drv", 13, kProgramDriver);
    auto& chart = workspace->AddDocument(make_document<TreeChart>(test_workspace()));
    chart.title = "Chart";
    chart.main_model_key = 10;
    // The rows run in order on one workspace and each starts from the title the last one left, as
    // in Alpha, ALPHA, Chart, so they cannot be reordered. The length limit is tested on both
    // sides: 255 characters pass, 256 are refused.
    struct Case {
        std::string from, to;
        bool ok;
        std::string title;  // the document's title afterwards
    } cases[] = {
        {"Alpha", "beta", false, "Alpha"},   // another model, ignoring case
        {"Alpha", "ALPHA", true, "ALPHA"},   // its own title in another case
        {"ALPHA", "Chart", true, "Chart"},   // a chart's title is no include name
        {"Prog", "drv", false, "Prog"},      // a driver program shares the programs' titles
        {"Prog", "", false, "Prog"},
        {"Prog", std::string(256, 'x'), false, "Prog"},
        {"Prog", std::string(255, 'x'), true, std::string(255, 'x')},
    };
    for (const Case& c : cases) {
        // Found by title with charts skipped, since a model may share its title with a chart, as
        // it does after the third row.
        CJovSubDoc* doc = nullptr;
        for (const auto& d : workspace->documents())
            if (d->title == c.from && !dynamic_cast<TreeChart*>(d.get())) doc = d.get();
        ASSERT_NE(doc, nullptr) << c.from;
        Build();
        ProjectTreeItem* item = Item(*doc);
        ASSERT_NE(item, nullptr);
        // The title is cut to 20 characters in the message to keep the overlong cases readable.
        EXPECT_EQ(tree.RenameItem(item, c.to), c.ok) << c.from << " -> " << c.to.substr(0, 20);
        EXPECT_EQ(doc->title, c.title);
        // The label must follow the document both ways: changed after a rename, untouched after a
        // refusal.
        EXPECT_EQ(Item(*doc)->label, c.title);
    }
}

// No still renames the program but leaves the slots naming P, which no longer exists; the count
// drops from 2 to 0 and the program moves to the unreferenced folder. Cancel changes nothing.
TEST_F(ProjectTreeTest, RenamingALinkedProgramFollowsTheAnswer) {
    struct Case {
        int answer;
        std::string title, start, end;  // of the program and of the model's slots afterwards
        int references;
        std::string dump;
    } cases[] = {
        // Yes rewrites both slots that name the program.
        {IDYES, "P2", "P2", "P2", 2,
         "Workspace [103]\n  A [5084]*\n    P2 [488]\n"},
        {IDNO, "P2", "P", "P", 0,
         "Workspace [103]\n  A [5084]*\n  Unreferenced programs [5080]\n    P2 [5080]\n"},
        {IDCANCEL, "P", "P", "P", 2, "Workspace [103]\n  A [5084]*\n    P [488]\n"},
    };
    for (const Case& c : cases) {
        // A new workspace for each answer, because the row before may have renamed the program and
        // rewritten the slots.
        workspace = &open_new_workspace();
        TestModel& a = Model("A", 10, "P", "P");
        CEditTextDoc& p = Program("P", 11);
        workspace->SetMainModel(&a);
        Build();
        answer = c.answer;
        // Emptied so that the count below covers this case alone; the question must come once even
        // though two slots are linked.
        boxes.clear();
        EXPECT_EQ(tree.RenameItem(Item(p), "P2"), c.answer != IDCANCEL);
        EXPECT_EQ(CountBoxes("This program is linked to one or more models. Would you like the "
                             "link references updated to reflect the new name?"),
                  1);
        EXPECT_EQ(p.title, c.title);
        EXPECT_EQ(a.include_start, c.start);
        EXPECT_EQ(a.include_end, c.end);
        EXPECT_EQ(p.model_reference_count, c.references);
        EXPECT_EQ(Dump(), c.dump);
    }
}

// The slot names "Report" before such a program exists. The rename makes the name resolve, so the
// count goes from 0 to 1, and the folder disappears with its only program.
TEST_F(ProjectTreeTest, RenamingAnUnreferencedProgramToAnIncludedNameLinksIt) {
    TestModel& b = Model("B", 10, "", "Report");
    CEditTextDoc& u = Program("U", 11);
    workspace->SetMainModel(&b);
    Build();
    ASSERT_NE(tree.FindFolder(kFolderUnreferencedPrograms), nullptr);
    ASSERT_TRUE(tree.RenameItem(tree.FindItem(&u), "Report"));
    EXPECT_EQ(u.model_reference_count, 1);
    EXPECT_EQ(Dump(), "Workspace [103]\n  B [5084]*\n    Report [488]\n");
    EXPECT_TRUE(boxes.empty());  // no question for a program without references
}

TEST_F(ProjectTreeTest, DataSetsAreRenamedAndDeleted) {
    Model("A", 10);
    workspace->distribList.Add(testing_profiles::make_points({{1, 1}}), "Mine", 1, 10, 0, 0, 0, -1);
    workspace->distribList.Add(testing_profiles::make_points({{2, 1}}), "FromRun", 1, 10, 3, 0, 0, -1);
    Build();
    ProjectTreeItem* mine = tree.FindDataSetItem(workspace->distribList.GetData(0));
    ASSERT_NE(mine, nullptr);
    ASSERT_TRUE(tree.RenameItem(mine, "Ours"));
    EXPECT_EQ(workspace->distribList.GetName(0), "Ours");
    // The braces are added by the tree; the list stores the bare name. The item pointer survives
    // the rename, as the label changes in place.
    EXPECT_EQ(mine->label, "{Ours}");

    std::vector<std::string> asked;
    // Captured by reference, so setting it to true later changes the answer without installing the
    // callback again.
    bool agree = false;
    tree.confirm_delete = [&](const std::string& name, const std::string& kind) {
        asked.push_back(name + "/" + kind);
        return agree;
    };
    // A refusal must leave both data sets in the list. Index 0 is looked up afresh for each
    // deletion, because the next data set moves into it once the first is gone.
    EXPECT_FALSE(tree.DeleteItem(tree.FindDataSetItem(workspace->distribList.GetData(0))));
    EXPECT_EQ(workspace->distribList.GetCount(), 2);
    agree = true;
    EXPECT_TRUE(tree.DeleteItem(tree.FindDataSetItem(workspace->distribList.GetData(0))));
    // A data set made by a run goes without a question.
    EXPECT_TRUE(tree.DeleteItem(tree.FindDataSetItem(workspace->distribList.GetData(0))));
    EXPECT_EQ(workspace->distribList.GetCount(), 0);
    // Two entries for "Ours", one refused and one agreed, and none for "FromRun".
    EXPECT_EQ(asked, (std::vector<std::string>{"Ours/Risk Profile Dataset",
                                                "Ours/Risk Profile Dataset"}));
    EXPECT_EQ(Dump(), "Workspace [103]\n  A [5084]\n");
}

TEST_F(ProjectTreeTest, DeletingALinkedProgramAsksAndNamesTheModel) {
    TestModel& a = Model("A", 10, "P");
    CEditTextDoc& p = Program("P", 11);
    workspace->SetMainModel(&a);
    Build();
    const std::string question =
        "This program is linked to one or more models including:\n\n\tA.\n\nDeleting it will "
        "require you to update any model linked to the program before the model can be "
        "run.\n\nContinue?";
    // No comes first so that the same program is still there to be deleted with Yes.
    answer = IDNO;
    EXPECT_FALSE(tree.DeleteItem(Item(p)));
    EXPECT_EQ(CountBoxes(question), 1);
    EXPECT_NE(workspace->FindProgramByName("P"), nullptr);
    answer = IDYES;
    EXPECT_TRUE(tree.DeleteItem(Item(p)));
    EXPECT_EQ(workspace->FindProgramByName("P"), nullptr);
    EXPECT_EQ(a.include_start, "P");  // the slot still names it; the tree shows nothing
    EXPECT_EQ(Dump(), "Workspace [103]\n  A [5084]*\n");
    // Folders and the root cannot be deleted.
    EXPECT_FALSE(tree.DeleteItem(tree.root()));
}

TEST_F(ProjectTreeTest, DeletingTheLastUnreferencedProgramRemovesItsFolder) {
    Model("A", 10);
    CEditTextDoc& u = Program("U", 11);
    Build();
    ProjectTreeItem* folder = tree.FindFolder(kFolderUnreferencedPrograms);
    ASSERT_NE(folder, nullptr);
    // Refused although the folder holds just one program; it goes only when its last child does.
    EXPECT_FALSE(tree.DeleteItem(folder));
    std::vector<std::string> asked;
    // confirm_delete is left unset here, so the question reaches the host's prompt. The spy is not
    // passed to anything: it takes effect by being constructed and must stay in scope during the
    // deletion.
    fixture::TestHost spy;
    spy.prompt = [&asked](PromptRequest& request) {
        asked.push_back(request.kind_text + " " + request.document_name);
        return kPromptDelete;
    };
    EXPECT_TRUE(tree.DeleteItem(tree.FindItem(&u)));
    EXPECT_EQ(tree.FindFolder(kFolderUnreferencedPrograms), nullptr);
    EXPECT_EQ(asked, std::vector<std::string>{"Program U"});
}

// The copy brings its include slots along, so each duplication adds two references to P: 2, then
// 4, then 6. The newest copy also becomes the main model, which moves the bold mark.
TEST_F(ProjectTreeTest, DuplicatingAModelCopiesItAfterItsSourceAndCountsItsPrograms) {
    TestModel& a = Model("Plan", 10, "P", "P");
    Model("Other", 11, "Q");
    CEditTextDoc& p = Program("P", 12);
    a.run_options.samples_initial = 777;
    workspace->SetMainModel(&a);
    Build();

    CJovInputDoc* copy = tree.DuplicateItem(Item(a));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->title, "Plan - copy");
    // Links go by key, so the copy needs one that neither model uses.
    EXPECT_NE(copy->key, 10);
    EXPECT_NE(copy->key, 11);
    EXPECT_EQ(copy->run_options.samples_initial, 777);  // the stored contents came along
    EXPECT_EQ(workspace->mainModel, copy);
    EXPECT_EQ(p.model_reference_count, 4);
    // The copy stands directly after its source, ahead of "Other", not at the end of the
    // documents.
    EXPECT_EQ(Titles(*workspace), (std::vector<std::string>{"Plan", "Plan - copy", "Other", "P"}));
    // A copy of a copy keeps the base title and is made unique.
    CJovInputDoc* again = tree.DuplicateItem(Item(*copy));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->title, "Plan - copy1");
    std::vector<std::string> models;
    for (const auto& c : tree.root()->children) models.push_back(c->label);
    // P is linked, so no folder of unreferenced programs joins the top level and the list holds
    // models only.
    EXPECT_EQ(models, (std::vector<std::string>{"Plan", "Plan - copy", "Plan - copy1", "Other"}));
    EXPECT_EQ(p.model_reference_count, 6);
    EXPECT_TRUE(tree.FindItem(again)->bold);
    EXPECT_FALSE(tree.FindItem(&a)->bold);
    // Programs and folders are not duplicated.
    EXPECT_EQ(tree.DuplicateItem(tree.FindItem(&p)), nullptr);
    EXPECT_EQ(tree.DuplicateItem(tree.FindFolder(kFolderUnreferencedPrograms)), nullptr);
}

TEST_F(ProjectTreeTest, DraggingModelsReordersTheWorkspaceAndItsFile) {
    TestModel& a = Model("A", 10);
    TestModel& b = Model("B", 11);
    TestModel& c = Model("C", 12);
    Program("U", 13);
    workspace->SetMainModel(&b);
    Build();
    // Each row starts from the order the last one left. From A, B, C, putting C before A gives C,
    // A, B; repeating it returns false because nothing would change.
    struct Case {
        const CJovSubDoc* dragged;
        const CJovSubDoc* target;
        bool before;
        bool moved;
        std::vector<std::string> order;  // the models of the workspace afterwards
    } cases[] = {
        {&c, &a, true, true, {"C", "A", "B"}},
        {&c, &a, true, false, {"C", "A", "B"}},   // already there
        {&a, &c, false, false, {"C", "A", "B"}},  // already there
        {&c, &b, false, true, {"A", "B", "C"}},
        {&b, &b, true, false, {"A", "B", "C"}},   // onto itself
        {&a, &b, false, true, {"B", "A", "C"}},
    };
    for (const Case& k : cases) {
        // The items are looked up again from the documents for each move, so the rows do not
        // depend on items staying where they were.
        EXPECT_EQ(tree.MoveItem(tree.FindItem(k.dragged), tree.FindItem(k.target), k.before), k.moved);
        std::vector<std::string> models, items;
        for (const auto& d : workspace->documents())
            if (d->IsModel()) models.push_back(d->title);
        // The top level also holds the folder for U, so the items are narrowed to models before
        // the two orders are compared.
        for (const auto& i : tree.root()->children)
            if (i->document && i->document->IsModel()) items.push_back(i->label);
        EXPECT_EQ(models, k.order);
        EXPECT_EQ(items, k.order);
    }
    // The mark belongs to the document, not to the position: B has been first, second and third by
    // now.
    EXPECT_TRUE(tree.FindItem(&b)->bold);
    // The saved file keeps the order.
    CJovDoc& reopened = Load(Save());
    std::vector<std::string> models;
    for (const auto& d : reopened.documents())
        if (d->IsModel()) models.push_back(d->title);
    EXPECT_EQ(models, (std::vector<std::string>{"B", "A", "C"}));
}

TEST_F(ProjectTreeTest, AFolderMovesWholeAndNeverIntoItself) {
    TestModel& a = Model("A", 10, "P");
    Program("P", 11);
    CEditTextDoc& u = Program("U", 12);
    CEditTextDoc& v = Program("V", 13);
    Build();
    ProjectTreeItem* folder = tree.FindFolder(kFolderUnreferencedPrograms);
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->children.size(), 2u);
    // Into its own child, or onto an item under another parent: refused.
    EXPECT_FALSE(tree.MoveItem(folder, folder->children[0].get(), true));
    EXPECT_FALSE(tree.MoveItem(folder, tree.FindItem(workspace->FindProgramByName("P")), true));
    // U lies in the folder and A at the top level: items are reordered among siblings only, never
    // moved to another parent.
    EXPECT_FALSE(tree.MoveItem(tree.FindItem(&u), Item(a), true));
    // Before the model: the folder keeps its programs and stays the folder.
    EXPECT_TRUE(tree.MoveItem(folder, Item(a), true));
    EXPECT_EQ(Dump(),
              "Workspace [103]\n"
              "  Unreferenced programs [5080]\n"
              "    U [5080]\n"
              "    V [5080]\n"
              "  A [5084]\n"
              "    P [488]\n");
    // The same pointer is expected, so the move must relocate the item, not build a new one; the
    // test goes on using folder below.
    EXPECT_EQ(tree.FindFolder(kFolderUnreferencedPrograms), folder);
    EXPECT_EQ(tree.FindItem(&v, nullptr, kFolderUnreferencedPrograms)->parent, folder);
    // Programs reorder inside the folder.
    EXPECT_TRUE(tree.MoveItem(tree.FindItem(&v), tree.FindItem(&u), true));
    EXPECT_EQ(folder->children[0]->document, &v);
}

}  // namespace
}  // namespace jov

namespace jov {
namespace {

// The year is left out only when it equals the current one, so a stamp from next year shows its
// year just as one from 2019 does. Zero means no date.
TEST(FormatItemDate, ShowsTheTimeWithinTheCurrentYearAndTheYearOtherwise) {
    // Stamps made from local calendar fields; the texts written out by hand.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    ASSERT_NE(localtime_r(&now, &today), nullptr);
    const int year = today.tm_year + 1900;
    // Takes the calendar year and a month from 1 to 12; std::tm wants years since 1900 and months
    // from 0, so March 2019 is stored as 119 and 2.
    auto stamp = [](int y, int month, int day, int hour, int minute) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        // Lets mktime decide whether summer time applies. With 0, the July stamp could come back
        // an hour off in a zone that has it.
        t.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&t));
    };
    // The times cover both ends of the 12-hour clock: 0:05 is 12:05 AM, 12:30 is 12:30 PM and
    // 15:07 is 3:07 PM. Days and hours carry no leading zero.
    struct Case {
        std::int64_t stamp;
        std::string text;
    } cases[] = {
        {0, "N/A"},
        {stamp(year, 3, 5, 15, 7), "Mar 5 3:07 PM"},
        {stamp(year, 1, 1, 0, 5), "Jan 1 12:05 AM"},
        {stamp(year, 12, 31, 12, 30), "Dec 31 12:30 PM"},
        {stamp(year, 7, 10, 9, 0), "Jul 10 9:00 AM"},
        {stamp(2019, 3, 5, 15, 7), "Mar 5 2019"},
        {stamp(year + 1, 10, 20, 8, 0), "Oct 20 " + std::to_string(year + 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(format_item_date(c.stamp), c.text) << c.stamp;
}

}  // namespace
}  // namespace jov
