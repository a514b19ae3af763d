// The small link operations of the link pages: the sheet-and-cell joiner, the node counter,
// the finder of a range's node, renaming (and merging) sources, and removing a source's links.
#include "links/link_utilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/errors.h"
#include "links/link_sources.h"
#include "tests/model/model_fixture.h"
#include "tests/platform/temp_folder.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

class LinkUtilitiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        workspace.pathName = "/models/work.da";
        doc.workspace = &workspace;
        host.box = [](const std::string&, unsigned) { return IDYES; };
    }
    ModelNode* calc(const std::string& name, const std::string& cell, const std::string& book) {
        ModelNode* n = doc.AddNode(kValueNode, name);
        set_node_link(doc, n, cell, book, -1, -1, LINK_KIND_SPREADSHEET, nullptr, false, true);
        return n;
    }
    ModelNode* init(const std::string& name, std::int32_t kind, const std::string& book, const std::string& entry) {
        ModelNode* n = doc.AddNode(kind, name);
        n->link_source = find_or_add_link_source(doc, nullptr, nullptr, book, -1, -1, LINK_KIND_SPREADSHEET, nullptr,
                                                 false, true);
        fixture::set_table(doc, n, kind == kChanceNode ? 0 : 1, {entry}, 1);
        return n;
    }

    CJovDoc workspace;
    CDrawDoc doc;
    fixture::TestHost host;
};

TEST_F(LinkUtilitiesTest, SheetAndCellAreJoined) {
    EXPECT_EQ(join_sheet_and_cell("A1", "'My Sheet'!B2"), "My Sheet!A1");
    EXPECT_EQ(join_sheet_and_cell("Other!C3", "Sheet1"), "Sheet1!C3");
    EXPECT_EQ(join_sheet_and_cell("A1", ""), "!A1");
}

TEST_F(LinkUtilitiesTest, NodesAreCountedAndFoundByTheirRange) {
    ModelNode* price = calc("Price", "Sheet1!Price", "books/Book.xlsx");
    ModelNode* demand = init("Demand", kChanceNode, "books/Book.xlsx", "=Sheet1!Probs");
    doc.AddNode(kValueNode, "Group")->flags |= kNodeCollection;
    EXPECT_EQ(count_model_nodes(doc, false), 2);
    EXPECT_EQ(count_model_nodes(doc, true), 3);
    // A bare file name matches by file name; a path only by the full name.
    EXPECT_EQ(find_node_linked_to_range(doc, "Price", "book.xlsx", "Sheet1!$B$2", true), price);
    EXPECT_EQ(find_node_linked_to_range(doc, "Price", "/models/books/Book.xlsx", "Sheet1", true), price);
    EXPECT_EQ(find_node_linked_to_range(doc, "Price", "/other/Book.xlsx", "Sheet1", true), nullptr);
    EXPECT_EQ(find_node_linked_to_range(doc, "Probs", "Book.xlsx", "Sheet1", true), nullptr);
    EXPECT_EQ(find_node_linked_to_range(doc, "probs", "Book.xlsx", "sheet1", false), demand);
}

TEST_F(LinkUtilitiesTest, RenamingToAnotherSourcesNameMergesThem) {
    ModelNode* a = calc("A", "S!A1", "a.xlsx");
    ModelNode* b = calc("B", "S!B1", "b.xlsx");
    ModelNode* c = init("C", kValueNode, "b.xlsx", "=S!C1");
    LinkSource* target = rename_link_source(doc, "b.xlsx", "a.xlsx", LINK_KIND_SPREADSHEET);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target, a->definition_source);
    EXPECT_EQ(b->definition_source, target);
    EXPECT_EQ(c->link_source, target);
    EXPECT_EQ(target->calc_count, 2);
    EXPECT_EQ(target->init_count, 1);
    EXPECT_EQ(doc.link_sources->next, nullptr);
    // A plain rename keeps the source.
    EXPECT_EQ(rename_link_source(doc, "a.xlsx", "moved/a.xlsx", LINK_KIND_SPREADSHEET), target);
    EXPECT_STREQ(target->name, "moved/a.xlsx");
    EXPECT_EQ(rename_link_source(doc, "none.xlsx", "x.xlsx", LINK_KIND_SPREADSHEET), nullptr);
}

// A source renamed to a workbook of the same name as another source's, in another folder: the
// other source takes the path and the nodes only when its own file is gone.
TEST_F(LinkUtilitiesTest, SameFileNameElsewhereMergesOnlyIntoAMissingWorkbook) {
    testing::TempFolder folder;
    workspace.pathName = folder.file("work.da");
    std::filesystem::create_directories(folder.file("kept"));
    std::ofstream(folder.file("kept/Book.xlsx")) << "x";
    ModelNode* kept = calc("Kept", "S!A1", "kept/Book.xlsx");
    ModelNode* gone = calc("Gone", "S!A1", "gone/Plan.xlsx");
    ModelNode* edited = calc("Edited", "S!A1", "other.xlsx");
    LinkSource* renamed = rename_link_source(doc, "other.xlsx", "new/Book.xlsx", LINK_KIND_SPREADSHEET);
    EXPECT_EQ(renamed, edited->definition_source);
    EXPECT_NE(kept->definition_source, edited->definition_source);
    EXPECT_STREQ(kept->definition_source->name, "kept/Book.xlsx");
    // The other folder's Plan.xlsx is missing: it takes the path and the edited source's nodes.
    renamed = rename_link_source(doc, "new/Book.xlsx", "new/Plan.xlsx", LINK_KIND_SPREADSHEET);
    EXPECT_EQ(renamed, gone->definition_source);
    EXPECT_EQ(edited->definition_source, gone->definition_source);
    EXPECT_STREQ(gone->definition_source->name, "new/Plan.xlsx");
    EXPECT_EQ(gone->definition_source->calc_count, 2);
}

TEST_F(LinkUtilitiesTest, RemovingLinksOfOneKindOrBoth) {
    ModelNode* a = calc("A", "S!A1", "a.xlsx");
    ModelNode* c = init("C", kValueNode, "a.xlsx", "=S!C1");
    ModelNode* keep = init("K", kValueNode, "a.xlsx", "=[T.F]");
    LinkSource* s = a->definition_source;
    remove_source_links(doc, s, true, false);
    EXPECT_EQ(a->definition, nullptr);
    EXPECT_EQ(doc.link_sources, s);  // initialization links keep it
    remove_source_links(doc, s, false, true);
    EXPECT_EQ(c->link_source, nullptr);
    EXPECT_EQ(c->tables[1], nullptr);  // a workbook reference goes with the link
    EXPECT_NE(keep->tables[1], nullptr);
    EXPECT_EQ(doc.link_sources, nullptr);
}

TEST_F(LinkUtilitiesTest, NoneForTheCalculationProgramClearsProgramLinks) {
    ModelNode* a = doc.AddNode(kValueNode, "A");
    a->flags |= NODE_PROGRAM_DRIVER;
    a->portfolio_name = pool_strdup_checked(doc.pool, "Rate", 4);
    ModelNode* b = doc.AddNode(kValueNode, "B");
    b->flags |= NODE_PROGRAM_METRIC;
    clear_calc_program_links(doc);
    EXPECT_EQ(a->flags & NODE_PROGRAM_DRIVER, 0u);
    EXPECT_EQ(a->portfolio_name, nullptr);
    EXPECT_EQ(b->flags & NODE_PROGRAM_METRIC, 0u);
}

}  // namespace
}  // namespace jov
