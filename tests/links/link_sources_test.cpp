// Link sources of a model: names, lookups, the moves of nodes between sources with their
// questions, the database relink and unlink, the merge of duplicates, and links kept in the
// model's records.
#include "links/link_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/prompt.h"
#include "model/record_file.h"
#include "tests/model/model_fixture.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// Counts the sources of a model other than the fixture's own; the last test uses it to number its
// nodes.
int source_count_of(const CDrawDoc& model) {
    int n = 0;
    for (const LinkSource* s = model.link_sources; s; s = s->next) ++n;
    return n;
}

// Fixture for a model whose workspace sits in a temporary folder, so that relative workbook names
// lead to real files the tests can create and delete. Two kinds of question are recorded apart:
// plain boxes, answered by yes, and prompts with named buttons, answered by prompt_answer. Tests
// set these answers before the call that asks.
class LinkSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Workbook names are resolved against the folder of this path: "old/Book.xlsx" means the
        // file of that name under the test folder.
        workspace.pathName = folder.file("work.da");
        doc.workspace = &workspace;
        saved_batch_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        // The answer is read when the box is shown, not when the handler is set, so a test can
        // switch between Yes and No halfway through.
        host.box = [this](const std::string& text, unsigned) {
            boxes.push_back(text);
            return yes ? IDYES : IDNO;
        };
        host.prompt = [this](PromptRequest& r) {
            prompts.push_back(r);
            return prompt_answer;
        };
    }
    void TearDown() override { error_state.batch_mode = saved_batch_; }

    // Returns the full path. The content is a mere placeholder: these tests depend on whether a
    // workbook exists, not on what is in it.
    std::string make_file(const std::string& relative) {
        const std::string path = folder.file(relative);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "x";
        return path;
    }
    ModelNode* node(const std::string& name, std::int32_t kind = kValueNode) { return doc.AddNode(kind, name); }
    // Sets a calculation link, which is held in the node's definition and definition_source. With
    // ask on, relinking may put questions to the user, and the reply code lands in last_answer.
    void calc_link(ModelNode* n, const std::string& cell, const std::string& book, bool ask = false) {
        int answer = 0;
        set_node_link(doc, n, cell, book, -1, -1, LINK_KIND_SPREADSHEET, &answer, ask, false);
        last_answer = answer;
    }
    // Sets an initialization link, which is held in link_source apart from any calculation link.
    // The node's present source is passed in as the old one, so the call can tell a first link
    // from a change, and the returned source must be stored back on the node.
    void init_link(ModelNode* n, const std::string& book, int kind = LINK_KIND_SPREADSHEET, bool ask = false) {
        int answer = 0;
        n->link_source = find_or_add_link_source(doc, nullptr, n->link_source, book, -1, -1, kind, &answer, ask, false);
        last_answer = answer;
    }
    int source_count() const {
        int n = 0;
        for (const LinkSource* s = doc.link_sources; s; s = s->next) ++n;
        return n;
    }
    std::string name_of(const LinkSource* s) const { return s && s->name ? s->name : ""; }

    testing::TempFolder folder;
    CJovDoc workspace;
    CDrawDoc doc;
    fixture::TestHost host;
    std::vector<std::string> boxes;
    std::vector<PromptRequest> prompts;
    bool yes = true;
    int prompt_answer = kPromptYes;
    // Stays -1 until one of the link helpers has run, so it can't be mistaken for a reply of 0.
    int last_answer = -1;

private:
    int saved_batch_ = 0;
};

// The relink questions when node B, sharing a workbook with node A, is linked to another path.
TEST_F(LinkSourcesTest, RelinkQuestionsByWhereTheNewWorkbookIs) {
    struct Case {
        const char* name;
        const char* new_path;  // relative to the test folder
        bool old_file_present;
        bool answer;
        const char* question;  // the start of the one question asked; "" none
        bool a_follows;        // A ends on B's source
        int sources;
    };
    // The rows vary three things: where the new workbook lies, whether the old one is still on
    // disk, and the user's answer. Yes takes A along and leaves one source; No gives B a source of
    // its own, which makes two. A missing old workbook changes the wording of the question, not
    // the effect of the answer.
    const Case cases[] = {
        {"same path", "old/Book.xlsx", true, true, "", true, 1},
        {"same name elsewhere, old present, No", "new/Book.xlsx", true, false,
         "Do you want all nodes currently linked to:", false, 2},
        {"same name elsewhere, old present, Yes", "new/Book.xlsx", true, true,
         "Do you want all nodes currently linked to:", true, 1},
        {"same name elsewhere, old missing, Yes", "new/Book.xlsx", false, true, "The workbook:\n\t\"", true, 1},
        {"same name elsewhere, old missing, No", "new/Book.xlsx", false, false, "The workbook:\n\t\"", false, 2},
        {"renamed workbook, Yes", "old/Book2.xlsx", true, true, "Do you want all nodes currently linked to:", true,
         1},
        {"renamed workbook, No", "old/Book2.xlsx", true, false, "Do you want all nodes currently linked to:", false,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the model and the folder are emptied for each row. A file left over from an earlier
        // row would make a missing workbook look present and bring up the wrong question.
        doc.ReleaseContents();
        boxes.clear();
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        if (c.old_file_present) make_file("old/Book.xlsx");
        make_file("new/Book.xlsx");
        make_file("old/Book2.xlsx");
        ModelNode* a = node("A");
        ModelNode* b = node("B");
        calc_link(a, "Sheet1!A1", "old/Book.xlsx");
        // Both nodes land on one source, so the next relink of B raises the question of what
        // happens to A.
        calc_link(b, "Sheet1!A2", "old/Book.xlsx");
        ASSERT_EQ(source_count(), 1);
        ASSERT_EQ(doc.link_sources->calc_count, 2);
        boxes.clear();
        yes = c.answer;

        calc_link(b, "Sheet1!A2", c.new_path, true);

        if (*c.question) {
            ASSERT_EQ(boxes.size(), 1u);
            // A match at position 0 with rfind(text, 0) means the message starts with the text;
            // the paths that follow it aren't compared.
            EXPECT_EQ(boxes[0].rfind(c.question, 0), 0u) << boxes[0];
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_TRUE(prompts.empty());
        EXPECT_EQ(source_count(), c.sources);
        EXPECT_TRUE(link_source_matches(doc, b->definition_source, c.new_path));
        EXPECT_EQ(a->definition_source == b->definition_source, c.a_follows);
        if (!c.a_follows) {
            EXPECT_TRUE(link_source_matches(doc, a->definition_source, "old/Book.xlsx"));
        }
        // The counts are the nodes that use each source.
        for (const LinkSource* s = doc.link_sources; s; s = s->next) {
            // The two comparisons add up to 0, 1 or 2. After Yes the one source must count 2,
            // after No both sources count 1.
            EXPECT_EQ(s->calc_count, (a->definition_source == s) + (b->definition_source == s));
        }
        // The model's current workbook follows the node linked last, whatever became of the other
        // one.
        EXPECT_EQ(doc.current_spreadsheet_source, b->definition_source);
    }
}

// Without questions (paste link) a workbook of the same name elsewhere never takes the nodes of a
// workbook that is still there; a missing one moves them, with the notice.
TEST_F(LinkSourcesTest, QuietLinkToSameNameElsewhereMovesOnlyAMissingWorkbook) {
    make_file("old/Book.xlsx");
    make_file("new/Book.xlsx");
    ModelNode* a = node("A");
    ModelNode* b = node("B");
    set_node_workbook_link(doc, a, "Sheet1!A1", folder.file("old/Book.xlsx"), LINK_KIND_SPREADSHEET);
    EXPECT_STREQ(a->definition_source->name, "old/Book.xlsx");  // kept relative to the workspace
    // Same file name, other folder, and the old workbook is still there: B gets a source of its
    // own and A isn't touched.
    set_node_workbook_link(doc, b, "Sheet1!A1", folder.file("new/Book.xlsx"), LINK_KIND_SPREADSHEET);
    EXPECT_NE(a->definition_source, b->definition_source);
    EXPECT_STREQ(a->definition_source->name, "old/Book.xlsx");
    EXPECT_TRUE(boxes.empty());

    // With the file gone its source counts as moved. No file was made at elsewhere/Book.xlsx
    // either, so the absence of the old one is enough to decide.
    std::filesystem::remove(folder.file("old/Book.xlsx"));
    ModelNode* c = node("C");
    set_node_link(doc, c, "Sheet1!B1", "elsewhere/Book.xlsx", -1, -1, LINK_KIND_SPREADSHEET, nullptr, false, false);
    // The existing source is renamed in place instead of being replaced, which is why A follows
    // without being touched.
    EXPECT_EQ(c->definition_source, a->definition_source);
    EXPECT_STREQ(a->definition_source->name, "elsewhere/Book.xlsx");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "All nodes previously linked to:\n\t\"old/Book.xlsx\"\nhave been linked to:\n\t\"elsewhere/"
                        "Book.xlsx\".");
}

TEST_F(LinkSourcesTest, CalcOnlyMovesOnlyCalculationLinksAndTheOldSourceStays) {
    make_file("a.xlsx");
    make_file("b.xlsx");
    ModelNode* x = node("X");
    ModelNode* y = node("Y");
    ModelNode* z = node("Z");
    calc_link(x, "S!A1", "a.xlsx");
    calc_link(y, "S!A2", "a.xlsx");
    // Z makes this a mixed source, with two calculation links and one initialization link. That
    // mix brings up the prompt with a separate Calc only button; sources with calculation links
    // alone were asked about with a plain box.
    init_link(z, "a.xlsx");
    ASSERT_EQ(source_count(), 1);
    // The pointer stays valid after the relink because Z's initialization link keeps this source
    // in the list.
    LinkSource* old = doc.link_sources;
    EXPECT_EQ(old->calc_count, 2);
    EXPECT_EQ(old->init_count, 1);
    prompt_answer = kPromptFirstOption;

    // Y alone is relinked here, but the answer Calc only takes X along as well.
    calc_link(y, "S!A2", "b.xlsx", true);

    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].caption, "Update Link");
    EXPECT_EQ(prompts[0].button_count, 3);
    EXPECT_EQ(prompts[0].first_option, "&Calc only");
    EXPECT_EQ(prompts[0].yes_text, "&All");
    EXPECT_EQ(prompts[0].cancel_text, "&No");
    EXPECT_EQ(prompts[0].question,
              "Do you want all nodes currently linked to:\n\t\"a.xlsx\"\nto be linked to:\n\t\"b.xlsx\"?");
    EXPECT_EQ(last_answer, kRelinkOneUse);
    EXPECT_EQ(x->definition_source, y->definition_source);
    EXPECT_TRUE(link_source_matches(doc, y->definition_source, "b.xlsx"));
    EXPECT_EQ(z->link_source, old);
    // The counts move with the links: the old source goes from 2 and 1 to 0 and 1, and the new one
    // starts with the 2 calculation links of X and Y.
    EXPECT_EQ(old->calc_count, 0);
    EXPECT_EQ(old->init_count, 1);
    EXPECT_EQ(y->definition_source->calc_count, 2);
    EXPECT_EQ(source_count(), 2);
}

TEST_F(LinkSourcesTest, NewSourcesAndRemovingTheLastOne) {
    EXPECT_EQ(doc.run_options.links_sequence_mode, 0);
    ModelNode* x = node("X");
    calc_link(x, "S!A1", "a.xlsx");
    // The first calculation link also switches the model's link sequence mode from 0 to 1.
    EXPECT_EQ(doc.run_options.links_sequence_mode, 1);
    LinkSource* s = doc.link_sources;
    EXPECT_EQ(s->reserved[0], -1);
    EXPECT_EQ(s->reserved[1], -1);
    EXPECT_EQ(x->flags & NODE_SPREADSHEET_CALC_LINK, NODE_SPREADSHEET_CALC_LINK);
    EXPECT_EQ(doc.current_spreadsheet_source, s);
    // X was the last user, so the source is removed. The model's current source pointer has to be
    // cleared with it, or it would point to a source that is no longer in the list.
    unlink_node_source(doc, x);
    EXPECT_EQ(doc.link_sources, nullptr);
    EXPECT_EQ(doc.current_spreadsheet_source, nullptr);
    EXPECT_EQ(x->definition, nullptr);
    EXPECT_EQ(x->flags & NODE_SPREADSHEET_CALC_LINK, 0u);

    // Without questions a new name makes a new source and the old one stays, also unused.
    ModelNode* y = node("Y");
    init_link(y, "a.xlsx");
    // With questions off the change isn't treated as a rename. The new source goes in front, and
    // a.xlsx remains behind it with a count of 0.
    init_link(y, "b.xlsx");
    EXPECT_EQ(source_count(), 2);
    EXPECT_TRUE(link_source_matches(doc, doc.link_sources, "b.xlsx"));
    EXPECT_EQ(doc.link_sources->next->init_count, 0);
    // With questions an old source used by this node only takes the new name in place.
    init_link(y, "c.xlsx", LINK_KIND_SPREADSHEET, true);
    EXPECT_EQ(source_count(), 2);
    EXPECT_STREQ(y->link_source->name, "c.xlsx");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LinkSourcesTest, DatabaseNamesFieldsAndLookups) {
    ModelNode* x = node("X");
    // In the last field -2147483648 stands for a missing value. It is shown as N/A, and a name
    // written with N/A matches the stored number.
    init_link(x, "Sales|5|-2147483648", LINK_KIND_DATABASE);
    LinkSource* s = x->link_source;
    EXPECT_EQ(s->flags & LINK_SOURCE_DATABASE, LINK_SOURCE_DATABASE);
    EXPECT_TRUE(link_source_matches(doc, s, "Sales|5|N/A"));
    EXPECT_TRUE(link_source_matches(doc, s, "sales|5|n/a") == false);  // "n/a" is not the marker
    EXPECT_FALSE(link_source_matches(doc, s, "Sales|6|N/A"));
    EXPECT_EQ(link_text_first_field("Sales|5|7"), "Sales");
    EXPECT_EQ(link_text_first_field("Sales"), "Sales");
    // The middle field runs from the first bar to the last one, so "a|b|c|d" gives "b|c". With a
    // single bar it is what follows the bar. Without a bar the flag chooses between an empty text
    // and N/A.
    EXPECT_EQ(link_text_middle_field(doc, "a|b", false), "b");
    EXPECT_EQ(link_text_middle_field(doc, "a|b|c|d", false), "b|c");
    EXPECT_EQ(link_text_middle_field(doc, "abc", false), "");
    EXPECT_EQ(link_text_middle_field(doc, "abc", true), "N/A");
    // The flag decides whether the missing-value number is turned into N/A or returned as stored.
    EXPECT_EQ(link_text_last_field(doc, "Sales|5|-2147483648", true), "N/A");
    EXPECT_EQ(link_text_last_field(doc, "Sales|5|-2147483648", false), "-2147483648");
    EXPECT_EQ(count_link_sources(doc, LINK_KIND_DATABASE), 1);
    EXPECT_EQ(count_link_sources(doc, LINK_KIND_SPREADSHEET), 0);
    // Here true asks for database sources. In find_link_source below the flag has the opposite
    // sense: true searches workbooks and false finds the database source.
    EXPECT_EQ(find_link_source_by_name(doc, true, "Sales|5|-2147483648"), s);
    EXPECT_EQ(find_link_source_by_name(doc, false, "Sales|5|-2147483648"), nullptr);

    // Two workbook candidates and no override flag leave the choice open.
    ModelNode* y = node("Y");
    ModelNode* z = node("Z");
    calc_link(y, "S!A1", "a.xlsx");
    calc_link(z, "S!A1", "b.xlsx");
    // Both results start with values of their own, so the test can tell that an undecided search
    // clears the source pointer instead of leaving the old one in place. The return value 2 means
    // the choice is still open.
    LinkSource* out = s;
    std::string name = "x";
    EXPECT_EQ(find_link_source(doc, true, 1, &out, &name, 0), 2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(find_link_source(doc, true, 1, &out, &name, 2), 1);
    EXPECT_EQ(out, z->definition_source);
    EXPECT_EQ(name, "b.xlsx");
    // The override flag settles the choice for a.xlsx, though the same search was open a moment
    // ago.
    y->definition_source->flags |= LINK_SOURCE_CALC_OVERRIDE;
    EXPECT_EQ(find_link_source(doc, true, 1, &out, &name, 0), 1);
    EXPECT_EQ(out, y->definition_source);
    EXPECT_EQ(find_link_source(doc, true, 2, &out, &name, 0), 0);  // more than one
    EXPECT_EQ(find_link_source(doc, false, 0, &out, &name, 1), 1);
    EXPECT_EQ(out, s);
}

TEST_F(LinkSourcesTest, ChangingAnInitLinkFromWorkbookToDatabaseWarns) {
    ModelNode* x = node("X");
    init_link(x, "a.xlsx");
    // Questions are on for this second link only, so the warning comes from the change of kind and
    // not from the first link.
    init_link(x, "Sales|1|2", LINK_KIND_DATABASE, true);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "You have changed the initialization link type of this node from spreadsheet to database. You "
                        "will need to review node data before running.");
    EXPECT_EQ(x->link_source->flags & LINK_SOURCE_DATABASE, LINK_SOURCE_DATABASE);
}

TEST_F(LinkSourcesTest, RelinkAndUnlinkDatabaseSources) {
    ModelNode* x = node("X");
    ModelNode* y = node("Y", kChanceNode);
    ModelNode* w = node("W");
    // Two sources of the same database that differ in their later fields. Relinking replaces the
    // first field in both and keeps the rest: "Old|1|2" becomes "New|1|2".
    init_link(x, "Old|1|2", LINK_KIND_DATABASE);
    init_link(y, "Old|3|-2147483648", LINK_KIND_DATABASE);
    // A workbook link in the same model shows that a database relink passes it by.
    calc_link(w, "S!A1", "a.xlsx");
    EXPECT_EQ(relink_source_nodes(doc, "New", true), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "All nodes previously linked to\n\t\"Old\"\nwill be linked to \n\t\"New\". Continue?");
    EXPECT_STREQ(x->link_source->name, "New|1|2");
    EXPECT_STREQ(y->link_source->name, "New|3|-2147483648");

    yes = false;
    // An empty new name means unlink. Declining returns 0 and leaves the links in place.
    EXPECT_EQ(relink_source_nodes(doc, "", true), 0);
    EXPECT_NE(x->link_source, nullptr);
    yes = true;
    boxes.clear();
    EXPECT_EQ(relink_source_nodes(doc, "", true), 1);
    EXPECT_EQ(boxes[0], "All nodes previously linked to\n\t\"New\"\nwill be unlinked. You will need to edit the node "
                        "data of any currently linked nodes. Continue?");
    EXPECT_EQ(x->link_source, nullptr);
    EXPECT_EQ(y->link_source, nullptr);
    // Both database sources are gone, so the model may not keep a pointer to one of them as its
    // current database.
    EXPECT_EQ(doc.current_database_source, nullptr);
    EXPECT_EQ(source_count(), 1);  // the workbook stays
    EXPECT_EQ(w->definition_source, doc.link_sources);
    // Nothing left to relink: done without a question.
    boxes.clear();
    // A return of 1 covers having nothing to do as well; 0 is what the declined question gave
    // above.
    EXPECT_EQ(relink_source_nodes(doc, "", true), 1);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LinkSourcesTest, MergingDuplicatesAddsTheCountsAndMovesTheNodes) {
    ModelNode* x = node("X");
    ModelNode* y = node("Y");
    calc_link(x, "S!A1", "a.xlsx");
    init_link(y, "b.xlsx");
    // A second record of the first workbook (as a combined file can bring).
    LinkSource* b = y->link_source;
    // The names now differ in case alone, and the merge must treat them as the same workbook.
    // Changing the name by hand gets around the lookup, which would have reused the existing
    // source.
    std::string renamed = "A.XLSX";
    b->name = pool_strdup_checked(doc.pool, renamed.data(), static_cast<std::uint32_t>(renamed.size()));
    ASSERT_EQ(source_count(), 2);
    // The sources bring 1 calculation and 0 initialization uses, and 0 and 1. The survivor must
    // hold 1 and 1, and both nodes must point to it, since the other source is dropped from the
    // list.
    merge_duplicate_link_sources(doc);
    ASSERT_EQ(source_count(), 1);
    EXPECT_EQ(x->definition_source, doc.link_sources);
    EXPECT_EQ(y->link_source, doc.link_sources);
    EXPECT_EQ(doc.link_sources->calc_count, 1);
    EXPECT_EQ(doc.link_sources->init_count, 1);
}

// A model combined into another that links the same workbook keeps one source, which counts
// the nodes of both.
TEST_F(LinkSourcesTest, CombiningModelsJoinsTheirSourcesWithTheirCounts) {
    ModelNode* x = node("X");
    calc_link(x, "S!A1", "a.xlsx");
    CDrawDoc other;
    // Both models share one workspace, so the relative name a.xlsx means the same file in each and
    // the sources can be recognised as equal.
    other.workspace = &workspace;
    ModelNode* y = other.AddNode(kValueNode, "Y");
    y->link_source = find_or_add_link_source(other, nullptr, nullptr, "a.xlsx", -1, -1, LINK_KIND_SPREADSHEET,
                                             nullptr, false, true);
    const std::vector<unsigned char> bytes = write_model_records(other, 5);
    ModelReadOptions combine;
    // Combining adds the records to what doc already holds. Y was written with its own a.xlsx
    // source, which must be folded into the existing one.
    combine.combine = true;
    read_model_records(doc, bytes.data(), bytes.size(), 5, combine);
    ASSERT_NE(doc.link_sources, nullptr);
    EXPECT_EQ(doc.link_sources->next, nullptr);
    EXPECT_EQ(doc.link_sources->calc_count, 1);
    EXPECT_EQ(doc.link_sources->init_count, 1);
    ModelNode* read_y = doc.FindNodeByName("Y");
    ASSERT_NE(read_y, nullptr);
    EXPECT_EQ(read_y->link_source, doc.link_sources);
    // The one source goes only with its last link.
    unlink_node_source(doc, x);
    EXPECT_EQ(doc.link_sources, read_y->link_source);
    EXPECT_NE(doc.link_sources, nullptr);
}

// Every link kind survives the model's records: sources, counts, flags, calculation link texts
// and initialization sources.
TEST_F(LinkSourcesTest, LinksSurviveTheModelRecords) {
    ModelNode* x = node("X");
    ModelNode* y = node("Y", kChanceNode);
    ModelNode* m = node("Mac");
    calc_link(x, "Sheet 1!B2", "a.xlsx");
    init_link(y, "a.xlsx");
    // X now has a calculation link to a workbook and an initialization link to a database at once,
    // so the records must keep the two sources of a node apart.
    init_link(x, "Sales|5|-2147483648", LINK_KIND_DATABASE);
    calc_link(m, "XLMACRO.Recalc", "b.xlsx");
    const std::vector<unsigned char> bytes = write_model_records(doc, 5);

    CDrawDoc back;
    back.workspace = &workspace;
    read_model_records(back, bytes.data(), bytes.size(), 5);
    ModelNode* bx = back.FindNodeByName("X");
    ModelNode* by = back.FindNodeByName("Y");
    ModelNode* bm = back.FindNodeByName("Mac");
    ASSERT_TRUE(bx && by && bm);
    EXPECT_STREQ(bx->definition, "Sheet 1!B2");
    EXPECT_EQ(bx->flags & NODE_SPREADSHEET_CALC_LINK, NODE_SPREADSHEET_CALC_LINK);
    EXPECT_STREQ(bx->definition_source->name, "a.xlsx");
    // This compares pointers, not names: Y's initialization link and X's calculation link must
    // come back to one shared source, not to two equal copies.
    EXPECT_EQ(by->link_source, bx->definition_source);
    EXPECT_EQ(bx->definition_source->calc_count, 1);
    EXPECT_EQ(bx->definition_source->init_count, 1);
    EXPECT_STREQ(bx->link_source->name, "Sales|5|-2147483648");
    EXPECT_EQ(bx->link_source->flags, LINK_SOURCE_DATABASE);
    // The macro link is known by its text, "XLMACRO.Recalc", so it is recognised again once the
    // text has been read back.
    EXPECT_TRUE(bm->IsExcelMacro());
    EXPECT_EQ(find_macro_node(back, "b.xlsx", "Recalc"), bm);
    // An empty macro name doesn't match here: a.xlsx has an ordinary calculation link, and that
    // isn't taken for a macro.
    EXPECT_EQ(find_macro_node(back, "a.xlsx", ""), nullptr);
    // The records read back keep their stored form: read and written again, byte for byte.
    const std::vector<unsigned char> again = write_model_records(back, 5);
    CDrawDoc third;
    read_model_records(third, again.data(), again.size(), 5);
    EXPECT_EQ(write_model_records(third, 5), again);
    // The first writing is compared by length, while the byte-for-byte comparison is between the
    // second and the third.
    EXPECT_EQ(again.size(), bytes.size());
}

// The paths of a save, worked out by hand for a workspace in /w/a: an absolute workbook beside
// the workspace, one in a folder under it given relative, one elsewhere, and a database source
// that no save touches.
TEST_F(LinkSourcesTest, SavingRewritesTheWorkbookPathsAndAFailedSavePutsThemBack) {
    // A local workspace with made-up paths takes the place of the fixture's. The expected results
    // are worked out from the path texts, so no files are created for them.
    CJovDoc w;
    w.pathName = "/w/a/work.da";
    auto& model = static_cast<CDrawDoc&>(w.AddDocument(make_document<CDrawDoc>(test_workspace())));
    model.workspace = &w;
    for (const char* book : {"/w/a/Book.xlsx", "sub/Other.xlsx", "/elsewhere/Far.xlsx"}) {
        // The number of sources before the link is added gives the nodes the names N0, N1 and N2.
        ModelNode* n = model.AddNode(kValueNode, std::string("N") + std::to_string(source_count_of(model)));
        int answer = 0;
        n->link_source = find_or_add_link_source(model, nullptr, nullptr, book, -1, -1, LINK_KIND_SPREADSHEET,
                                                 &answer, false, true);
    }
    ModelNode* d = model.AddNode(kValueNode, "D");
    int answer = 0;
    d->link_source = find_or_add_link_source(model, nullptr, nullptr, "dsn|1|2", -1, -1, LINK_KIND_DATABASE,
                                             &answer, false, true);
    // Reads the list afresh at each call, giving a missing name as an empty text, so the state
    // before, during and after a save can be compared.
    const auto names = [&] {
        std::vector<std::string> out;
        for (const LinkSource* s = model.link_sources; s; s = s->next) out.push_back(s->name ? s->name : "");
        return out;
    };
    // A new source goes in front of the list.
    const std::vector<std::string> original = names();
    ASSERT_EQ(original, (std::vector<std::string>{"dsn|1|2", "/elsewhere/Far.xlsx", "sub/Other.xlsx", "/w/a/Book.xlsx"}));

    struct Case {
        int mode;
        std::string workspace_path, new_path;
        std::vector<std::string> expected;
    };
    // Mode 1 is Save As, 0 embeds into the workbook, 2 goes from the workbook to a plain file. In
    // the last row every workbook link, even the one to Far.xlsx, ends on the workbook being left,
    // written relative to the new file. The expected names are listed in the order the links were
    // made.
    const Case cases[] = {
        // Save As beside the old file: the absolute one becomes relative, the others stay.
        {1, "/w/a/work.da", "/w/a/copy.da", {"Book.xlsx", "sub/Other.xlsx", "/elsewhere/Far.xlsx", "dsn|1|2"}},
        // Save As into another folder: the relative one still names /w/a/sub/Other.xlsx.
        {1, "/w/a/work.da", "/w/b/copy.da", {"/w/a/Book.xlsx", "/w/a/sub/Other.xlsx", "/elsewhere/Far.xlsx", "dsn|1|2"}},
        // Save As above the workbooks' folder.
        {1, "/w/a/work.da", "/w/top.da", {"a/Book.xlsx", "a/sub/Other.xlsx", "/elsewhere/Far.xlsx", "dsn|1|2"}},
        // Embedding: the workbook is the source, the paths go.
        {0, "/w/a/work.da", "/w/a/Book.xlsx", {"", "", "", "dsn|1|2"}},
        // Out of the workbook /w/a/Book.xlsx into a plain file beside it.
        {2, "/w/a/Book.xlsx", "/w/a/plan.da", {"Book.xlsx", "Book.xlsx", "Book.xlsx", "dsn|1|2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.new_path + " mode " + std::to_string(c.mode));
        w.pathName = c.workspace_path;
        // Both times start at zero, so a modified time other than zero after the call must come
        // from the rewriting itself.
        model.saved_time = 0;
        model.modified_time = 0;
        std::vector<std::string> saved;
        rewrite_link_paths(w, c.mode, c.new_path, saved);
        // New sources go in front, so the expected names are compared in reverse order.
        EXPECT_EQ(names(), std::vector<std::string>(c.expected.rbegin(), c.expected.rend()));
        // The old names are handed out in list order without the database source, which is first
        // in the list; that leaves three of the four.
        EXPECT_EQ(saved, std::vector<std::string>(original.begin() + 1, original.end()));
        EXPECT_NE(model.modified_time, 0);  // marked changed
        // The save failed: every path as it was, database source untouched.
        rewrite_link_paths(w, 3, c.new_path, saved);
        EXPECT_EQ(names(), original);
    }
}

}  // namespace
}  // namespace jov
