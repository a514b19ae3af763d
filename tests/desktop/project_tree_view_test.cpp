// The project tree of the "Workspace Manager" pane over a workspace of the running program: its
// items, icons and bold main model; renaming in place (and its refusals), duplicating,
// deleting with the Delete key, and dragging models into another order, which the saved file
// keeps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/ui/desktop_app.h"
#include "app/ui/main_frame.h"
#include "app/ui/project_tree_view.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "model/draw_doc.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

constexpr int kIconRole = Qt::UserRole + 1;

class ProjectTreeViewTest : public ::testing::Test {
protected:
    ProjectTreeViewTest() {
        folder_ = fs::temp_directory_path() / ("jov-tree-view-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        if (const char* saved = std::getenv("JOV_PROFILE")) saved_profile_ = saved, had_ = true;
        setenv("JOV_PROFILE", (folder_ / "Jov.ini").c_str(), 1);
        app_ = std::make_unique<CJovApp>(parse_command_line({}));
        app_->installation_folder = folder_.string();  // no examples: no browser
        EXPECT_TRUE(app_->InitInstance());
        host_ = std::make_unique<fixture::TestHost>();
        host_->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
        host_->prompt = [this](PromptRequest& request) {
            prompts_.push_back(request.document_name);
            return prompt_answer_;
        };
        // Three models, a driver program and a program no model includes.
        for (const char* title : {"North", "South", "West"}) {
            auto& m = static_cast<CDrawDoc&>(
                theWorkspaceDoc->AddDocument(std::make_unique<CDrawDoc>()));
            m.title = title;
            m.key = theWorkspaceDoc->NewSubDocKey();
        }
        CEditTextDoc& driver = theWorkspaceDoc->AddProgram("Driver");
        driver.title = "Driver";
        driver.status |= kProgramDriver;
        CEditTextDoc& loose = theWorkspaceDoc->AddProgram("Loose");
        loose.title = "Loose";
        theWorkspaceDoc->SetMainModel(Model("North"));
        Frame().RebuildProjectTree();
    }
    ~ProjectTreeViewTest() override {
        host_.reset();
        if (theWorkspaceDoc) theWorkspaceDoc->lastFileTime = -1;
        app_->ExitInstance();
        app_.reset();
        if (had_)
            setenv("JOV_PROFILE", saved_profile_.c_str(), 1);
        else
            unsetenv("JOV_PROFILE");
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    CMainFrame& Frame() { return *app_->Frame(); }
    CProjectTreeView& Tree() { return *Frame().ProjectTreeView(); }
    static CJovInputDoc* Model(const std::string& title) {
        for (const auto& d : theWorkspaceDoc->documents())
            if (d->title == title) return dynamic_cast<CJovInputDoc*>(d.get());
        return nullptr;
    }
    QTreeWidgetItem* Root() { return Tree().topLevelItem(0); }
    // The labels under the root, each with the labels under it after a slash.
    std::vector<std::string> Shown() {
        std::vector<std::string> out;
        QTreeWidgetItem* root = Root();
        for (int i = 0; root && i < root->childCount(); ++i) {
            QTreeWidgetItem* item = root->child(i);
            std::string text = item->text(0).toStdString();
            for (int j = 0; j < item->childCount(); ++j)
                text += "/" + item->child(j)->text(0).toStdString();
            out.push_back(text);
        }
        return out;
    }
    QTreeWidgetItem* Item(const std::string& label) {
        for (QTreeWidgetItemIterator it(&Tree()); *it; ++it)
            if ((*it)->text(0).toStdString() == label) return *it;
        ADD_FAILURE() << "no item " << label;
        return nullptr;
    }
    static std::vector<std::string> ModelOrder(CJovDoc& w) {
        std::vector<std::string> titles;
        for (const auto& d : w.documents())
            if (w.GetSubDocKind(d.get()) == kKindModel) titles.push_back(d->title);
        return titles;
    }

    fs::path folder_;
    std::unique_ptr<CJovApp> app_;
    std::unique_ptr<fixture::TestHost> host_;
    std::vector<std::string> boxes_;
    std::vector<std::string> prompts_;
    int prompt_answer_ = kPromptDelete;

private:
    std::string saved_profile_;
    bool had_ = false;
};

TEST_F(ProjectTreeViewTest, ShowsTheWorkspaceWithFoldersIconsAndTheMainModelBold) {
    EXPECT_EQ(Root()->text(0), QStringLiteral("Workspace"));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"North", "South", "West", "Driver",
                                                 "Unreferenced programs/Loose"}));
    struct Row {
        const char* label;
        int icon;
        bool bold;
    } rows[] = {
        {"Workspace", 103, false}, {"North", 5084, true},  {"South", 5084, false},
        {"Driver", 5080, false},   {"Unreferenced programs", 5080, false},
        {"Loose", 5080, false},
    };
    for (const Row& r : rows) {
        QTreeWidgetItem* item = Item(r.label);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->data(0, kIconRole).toInt(), r.icon) << r.label;
        EXPECT_EQ(item->font(0).bold(), r.bold) << r.label;
    }
    // Documents and data sets are edited in place; the root and folders are not.
    EXPECT_TRUE(Item("South")->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(Root()->flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(Item("Unreferenced programs")->flags() & Qt::ItemIsEditable);
}

TEST_F(ProjectTreeViewTest, RenamingInPlaceChangesTheTitleUnlessAnotherHasIt) {
    // The edit ends: the label's new text renames the document.
    Item("South")->setText(0, QStringLiteral("Plan"));
    QApplication::processEvents();
    EXPECT_EQ(Model("Plan"), theWorkspaceDoc->documents()[1].get());
    EXPECT_EQ(Shown()[1], "Plan");
    EXPECT_TRUE(boxes_.empty());

    // Refused: a title another document has in other case, an empty title, a title longer
    // than an include slot holds. The label goes back to the title.
    const struct Case {
        std::string text;
        bool warns;
    } cases[] = {{"WEST", true}, {"", false}, {std::string(256, 'x'), true}};
    for (const Case& c : cases) {
        boxes_.clear();
        EXPECT_FALSE(Tree().Rename(Item("Plan"), QString::fromStdString(c.text))) << c.text;
        EXPECT_NE(Model("Plan"), nullptr);
        EXPECT_EQ(Shown()[1], "Plan");
        EXPECT_EQ(boxes_.size(), c.warns ? 1u : 0u) << c.text;
    }
    // A title of exactly 255 characters fits.
    EXPECT_TRUE(Tree().Rename(Item("Plan"), QString(255, QLatin1Char('y'))));
    EXPECT_NE(Model(std::string(255, 'y')), nullptr);
}

TEST_F(ProjectTreeViewTest, DuplicateAndDeleteAct) {
    CJovInputDoc* copy = Tree().Duplicate(Item("South"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->title, "South - copy");
    EXPECT_EQ(theWorkspaceDoc->mainModel, copy);
    EXPECT_EQ(ModelOrder(*theWorkspaceDoc),
              (std::vector<std::string>{"North", "South", "South - copy", "West"}));
    EXPECT_TRUE(Item("South - copy")->font(0).bold());
    EXPECT_FALSE(Item("North")->font(0).bold());
    // Folders and the root offer no duplicate and no delete.
    EXPECT_FALSE(Tree().CanDuplicate(Item("Driver")));
    EXPECT_FALSE(Tree().CanDelete(Root()));
    EXPECT_FALSE(Tree().Delete(Item("Unreferenced programs")));

    // The Delete key deletes the selected item once the question says so.
    Tree().setFocus();
    Tree().setCurrentItem(Item("West"));
    prompt_answer_ = kPromptCancel;
    QTest::keyClick(&Tree(), Qt::Key_Delete);
    EXPECT_NE(Model("West"), nullptr);
    prompt_answer_ = kPromptDelete;
    Tree().setCurrentItem(Item("West"));
    QTest::keyClick(&Tree(), Qt::Key_Delete);
    EXPECT_EQ(Model("West"), nullptr);
    EXPECT_EQ(prompts_, (std::vector<std::string>{"West", "West"}));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"North", "South", "South - copy", "Driver",
                                                 "Unreferenced programs/Loose"}));
}

TEST_F(ProjectTreeViewTest, DraggingReordersSiblingsAndTheSavedFileKeepsTheOrder) {
    struct Move {
        const char* dragged;
        const char* target;
        bool before;
        bool moves;
        std::vector<std::string> order;
    } moves[] = {
        {"West", "North", true, true, {"West", "North", "South"}},
        {"West", "South", false, true, {"North", "South", "West"}},
        {"North", "South", false, true, {"South", "North", "West"}},
        // Dropped where it is, onto itself, into another parent: nothing moves.
        {"South", "North", true, false, {"South", "North", "West"}},
        {"North", "North", true, false, {"South", "North", "West"}},
        {"Loose", "North", true, false, {"South", "North", "West"}},
        {"Unreferenced programs", "Loose", true, false, {"South", "North", "West"}},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(std::string(m.dragged) + " -> " + m.target);
        EXPECT_EQ(Tree().MoveByDrop(Item(m.dragged), Item(m.target), m.before), m.moves);
        EXPECT_EQ(ModelOrder(*theWorkspaceDoc), m.order);
        const std::vector<std::string> all = Shown();
        ASSERT_GE(all.size(), 3u);
        const std::vector<std::string> shown(all.begin(), all.begin() + 3);
        EXPECT_EQ(shown, m.order);
    }
    EXPECT_EQ(Item("Unreferenced programs")->childCount(), 1);

    // The file stores the models in that order.
    const std::vector<std::uint8_t> bytes = store_workspace(*theWorkspaceDoc);
    CJovDoc read;
    CJovDoc* open = theWorkspaceDoc;
    theWorkspaceDoc = &read;
    load_workspace(read, bytes);
    theWorkspaceDoc = open;
    EXPECT_EQ(ModelOrder(read), (std::vector<std::string>{"South", "North", "West"}));
}

}  // namespace
}  // namespace jov
