// The workspace's services for model documents, as the program installs them: the programs a
// model includes, whether it holds anything, the display texts of its nodes and its links.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/model_services.h"
#include "model/draw_doc.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class ModelServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_model_documents();
        install_model_services();
        workspace = &open_new_workspace();
    }
    void TearDown() override {
        close_workspace();
        workspace_services.reset();
    }
    CDrawDoc& AddModel(const std::string& title) {
        auto& m = static_cast<CDrawDoc&>(workspace->AddDocument(make_document<CDrawDoc>(test_workspace())));
        m.title = title;
        return m;
    }
    CJovDoc* workspace = nullptr;
};

TEST_F(ModelServicesTest, IncludesAreFoundByTheirSlotsFileNames) {
    CDrawDoc& a = AddModel("A");
    a.include_path_1 = "Start";
    a.has_include_1 = true;
    CDrawDoc& b = AddModel("B");
    b.include_path_2 = "Finish";
    b.has_include_2 = true;
    CDrawDoc& c = AddModel("C");
    c.include_path_1 = "Stale";  // a name left in a slot that is not in use
    EXPECT_EQ(workspace->FindModelIncludingProgram("Start"), &a);
    EXPECT_EQ(workspace->FindModelIncludingProgram("Finish"), &b);
    EXPECT_EQ(workspace->FindModelIncludingProgram("start"), nullptr);
    EXPECT_EQ(workspace->FindModelIncludingProgram("Stale"), nullptr);
}

TEST_F(ModelServicesTest, DisplayTextsAndContentsComeFromTheModel) {
    CDrawDoc& m = AddModel("M");
    const ModelServices& s = workspace_services.model;
    EXPECT_TRUE(s.is_empty(m));
    m.AddNode(kChanceNode, "Market demand");
    EXPECT_FALSE(s.is_empty(m));
    workspace->SetMainModel(&m);
    EXPECT_EQ(workspace->GetDisplayText("Market_demand", ""), "Market demand");
    EXPECT_EQ(workspace->GetDisplayText("Price", ""), "Price");
}

TEST_F(ModelServicesTest, WorkbookLinksAreTheLinkSourcesThatNameWorkbooks) {
    CDrawDoc& m = AddModel("M");
    const ModelServices& s = workspace_services.model;
    std::string book;
    EXPECT_FALSE(s.has_link_source(m));
    EXPECT_EQ(s.workbook_links(m, book), 0);

    char plan[] = "C:\\books\\plan.xlsx";
    char other[] = "other.XLS";
    char database[] = "projects|table";
    char model_file[] = "C:\\models\\inputs.da";
    LinkSource sources[4] = {};
    sources[0].name = database;
    sources[0].flags = 0x1;
    sources[0].next = &sources[1];
    sources[1].name = model_file;
    sources[1].next = &sources[2];
    sources[2].name = plan;
    m.link_sources = &sources[0];
    EXPECT_TRUE(s.has_link_source(m));
    EXPECT_EQ(s.workbook_links(m, book), 1);
    // The workbook by its full name in this system's form: the drive and backslashes of a name
    // stored on another system are not part of a path here.
    EXPECT_EQ(book, "/books/plan.xlsx");
    sources[2].next = &sources[3];
    sources[3].name = other;
    EXPECT_EQ(s.workbook_links(m, book), 2);
    m.link_sources = nullptr;  // the records are the test's own
}

// The database link source takes the workspace's data source in place of its own; the rest
// of its name (from the first "|") stays. A source already on that data source, a model with
// no database source, and a source named by the data source alone are handled by the table.
TEST_F(ModelServicesTest, RelinkingMovesTheDatabaseSourceToTheGivenDataSource) {
    const ModelServices& s = workspace_services.model;
    const struct Case {
        const char* name;        // the database source's name; null: only a workbook source
        const char* data_source;
        bool moved;
        const char* after;
    } cases[] = {
        {"OldDSN|Projects|Costs", "NewDSN", true, "NewDSN|Projects|Costs"},
        {"NewDSN|Projects", "NewDSN", false, "NewDSN|Projects"},
        {"newdsn|Projects", "NewDSN", true, "NewDSN|Projects"},  // case counts
        {"OldDSN", "NewDSN", true, "NewDSN"},
        {nullptr, "NewDSN", false, "plan.xlsx"},
    };
    for (const Case& c : cases) {
        CDrawDoc& m = AddModel(c.name ? c.name : "none");
        LinkSource sources[2] = {};
        char workbook[] = "plan.xlsx";
        sources[0].name = workbook;
        if (c.name) {
            sources[0].next = &sources[1];
            sources[1].flags = 0x1;
            sources[1].name = pool_strdup_checked(m.pool, c.name, static_cast<std::uint32_t>(std::strlen(c.name)));
        }
        m.link_sources = &sources[0];
        EXPECT_EQ(s.relink_database_source(m, c.data_source), c.moved) << (c.name ? c.name : "none");
        EXPECT_STREQ(sources[0].name, "plan.xlsx");
        EXPECT_STREQ(c.name ? sources[1].name : sources[0].name, c.after);
        m.link_sources = nullptr;  // the records are the test's own
    }
}

}  // namespace
}  // namespace jov
