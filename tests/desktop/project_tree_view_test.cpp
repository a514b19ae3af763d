// The project tree of the "Workspace Manager" pane over a workspace of the running program: its
// items, icons and bold main model; renaming in place (and its refusals), duplicating,
// deleting with the Delete key, and dragging models into another order, which the saved file
// keeps; the context menu and its commands as the main frame runs them; opening items by
// Enter and double click; exporting an endpoint database; the F1 topic.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QDockWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTest>
#include <QFont>
#include <QTreeView>
#include <QUrl>
#include <QUrlQuery>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iomanip>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/batch.h"
#include "portfolio/portfolio.h"
#include "app/ui/shell/desktop_app.h"
#include "framework/dialogs.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "app/ui/options/properties_dialog.h"
#include "core/command_ids.h"
#include "runs/policy_tree.h"
#include "runs/prepare.h"
#include "framework/doc_template.h"
#include "framework/document.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "framework/application.h"
#include "framework/file_dialog.h"
#include "model/draw_doc.h"
#include "tests/support/desktop_app.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"
#include "engine/endpoint_database.h"
#include "faulttree/model/fault_tree_doc.h"
#include "grids/grid_doc.h"
#include "results/bar_graph_doc.h"
#include "app/ui/run/run_status_dialog.h"
#include "results/graph_document.h"
#include "tests/results/profile_builder.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

constexpr int kIconRole = ProjectTreeModel::kIconRole;

class ProjectTreeViewTest : public ::testing::Test {
protected:
    ProjectTreeViewTest() {
        folder_ = fs::temp_directory_path() / ("jov-tree-view-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        if (const char* saved = std::getenv("JOV_PROFILE")) saved_profile_ = saved, had_ = true;
        setenv("JOV_PROFILE", (folder_ / "Jov.ini").c_str(), 1);
        app_ = std::make_unique<CJovApp>(parse_command_line({}), &workspace_place());
        app_->installation_folder = folder_.string();  // no examples: no browser
        EXPECT_TRUE(app_->InitInstance());
        fixture::TakeOutFirstDocument(*app_);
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
                desktop_workspace()->AddDocument(make_document<CDrawDoc>(test_workspace())));
            m.title = title;
            m.key = desktop_workspace()->NewSubDocKey();
        }
        CEditTextDoc& driver = desktop_workspace()->AddProgram("Driver");
        driver.title = "Driver";
        driver.status |= kProgramDriver;
        CEditTextDoc& loose = desktop_workspace()->AddProgram("Loose");
        loose.title = "Loose";
        desktop_workspace()->SetMainModel(Model("North"));
        Frame().RebuildProjectTree();
    }
    ~ProjectTreeViewTest() override {
        host_.reset();
        if (desktop_workspace()) desktop_workspace()->lastFileTime = -1;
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
        for (const auto& d : desktop_workspace()->documents())
            if (d->title == title) return dynamic_cast<CJovInputDoc*>(d.get());
        return nullptr;
    }
    QAbstractItemModel& Rows() { return *Tree().model(); }
    QModelIndex Root() { return Rows().index(0, 0); }
    static std::string Text(const QModelIndex& index) {
        return index.data().toString().toStdString();
    }
    static bool Bold(const QModelIndex& index) {
        return index.data(Qt::FontRole).value<QFont>().bold();
    }
    // The labels under the root, each with the labels under it after a slash.
    std::vector<std::string> Shown() {
        std::vector<std::string> out;
        const QModelIndex root = Root();
        for (int i = 0; root.isValid() && i < Rows().rowCount(root); ++i) {
            const QModelIndex item = Rows().index(i, 0, root);
            std::string text = Text(item);
            for (int j = 0; j < Rows().rowCount(item); ++j)
                text += "/" + Text(Rows().index(j, 0, item));
            out.push_back(text);
        }
        return out;
    }
    // The first row (pre-order) with the label.
    QModelIndex Find(const QModelIndex& parent, const std::string& label) {
        for (int i = 0; i < Rows().rowCount(parent); ++i) {
            const QModelIndex row = Rows().index(i, 0, parent);
            if (Text(row) == label) return row;
            if (const QModelIndex below = Find(row, label); below.isValid()) return below;
        }
        return {};
    }
    QModelIndex Item(const std::string& label) {
        const QModelIndex found = Find({}, label);
        if (!found.isValid()) ADD_FAILURE() << "no item " << label;
        return found;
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
    EXPECT_EQ(Text(Root()), "Workspace");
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
        const QModelIndex item = Item(r.label);
        ASSERT_TRUE(item.isValid());
        EXPECT_EQ(item.data(kIconRole).toInt(), r.icon) << r.label;
        EXPECT_EQ(Bold(item), r.bold) << r.label;
    }
    // Documents and data sets are edited in place; the root and folders are not.
    EXPECT_TRUE(Rows().flags(Item("South")) & Qt::ItemIsEditable);
    EXPECT_FALSE(Rows().flags(Root()) & Qt::ItemIsEditable);
    EXPECT_FALSE(Rows().flags(Item("Unreferenced programs")) & Qt::ItemIsEditable);
}

TEST_F(ProjectTreeViewTest, RenamingInPlaceChangesTheTitleUnlessAnotherHasIt) {
    // The edit ends: the label's new text renames the document.
    Rows().setData(Item("South"), QStringLiteral("Plan"));
    QApplication::processEvents();
    EXPECT_EQ(Model("Plan"), desktop_workspace()->documents()[1].get());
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

TEST_F(ProjectTreeViewTest, AnEditThatRebuildsTheTreeLeavesNoItemStandingForAFreedOne) {
    // Renaming a program rebuilds the tree's items; the widgets are made anew only once the
    // edit's event is done. Until then the update pass finds no item behind the selection.
    fw::Application* app = fw::Application::Instance();
    Tree().setCurrentIndex(Item("Loose"));
    EXPECT_TRUE(app->QueryCommandState(kCommandTreeProperties).enabled);
    Rows().setData(Item("Loose"), QStringLiteral("Spare"));
    EXPECT_EQ(Tree().ItemOf(Tree().currentIndex()), nullptr);
    EXPECT_FALSE(app->QueryCommandState(kCommandTreeProperties).enabled);
    QApplication::processEvents();
    ASSERT_TRUE(Tree().currentIndex().isValid());
    EXPECT_EQ(Text(Tree().currentIndex()), "Spare");
    const ProjectTreeItem* shown = Tree().ItemOf(Tree().currentIndex());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->document, Model("Spare"));
    EXPECT_TRUE(app->QueryCommandState(kCommandTreeProperties).enabled);
}

TEST_F(ProjectTreeViewTest, DuplicateAndDeleteAct) {
    CJovInputDoc* copy = Tree().Duplicate(Item("South"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->title, "South - copy");
    EXPECT_EQ(desktop_workspace()->mainModel, copy);
    EXPECT_EQ(ModelOrder(*desktop_workspace()),
              (std::vector<std::string>{"North", "South", "South - copy", "West"}));
    EXPECT_TRUE(Bold(Item("South - copy")));
    EXPECT_FALSE(Bold(Item("North")));
    // Folders and the root offer no duplicate and no delete.
    EXPECT_FALSE(Tree().CanDuplicate(Item("Driver")));
    EXPECT_FALSE(Tree().CanDelete(Root()));
    EXPECT_FALSE(Tree().Delete(Item("Unreferenced programs")));

    // The Delete key deletes the selected item once the question says so.
    Tree().setFocus();
    Tree().setCurrentIndex(Item("West"));
    prompt_answer_ = kPromptCancel;
    QTest::keyClick(&Tree(), Qt::Key_Delete);
    EXPECT_NE(Model("West"), nullptr);
    prompt_answer_ = kPromptDelete;
    Tree().setCurrentIndex(Item("West"));
    QTest::keyClick(&Tree(), Qt::Key_Delete);
    EXPECT_EQ(Model("West"), nullptr);
    EXPECT_EQ(prompts_, (std::vector<std::string>{"West", "West"}));
    EXPECT_EQ(Shown(), (std::vector<std::string>{"North", "South", "South - copy", "Driver",
                                                 "Unreferenced programs/Loose"}));
}

TEST_F(ProjectTreeViewTest, DeletingSelectsTheNeighbourAndOpensIt) {
    // A second loose program, so that the folder holds a first and a last child.
    desktop_workspace()->AddProgram("Spare").title = "Spare";
    Frame().RebuildProjectTree();
    ASSERT_EQ(Shown(), (std::vector<std::string>{"North", "South", "West", "Driver",
                                                 "Unreferenced programs/Loose/Spare"}));
    struct Case {
        const char* deleted;
        const char* selected;  // the item selected afterwards
        const char* main_after;  // opening a runnable document makes it the main model
    } cases[] = {
        // The next sibling, a model: opened, the main model.
        {"South", "West", "West"},
        // The last model's next sibling is the driver program.
        {"West", "Driver", "Driver"},
        // The last child of the folder: its previous sibling, opened but not runnable.
        {"Spare", "Loose", "Driver"},
        // An only child: its parent, a folder; emptied, the folder goes, and its parent, the
        // root, is selected, which opens nothing.
        {"Loose", "Workspace", "Driver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        Frame().ProjectTree()->setFocus();
        Tree().setCurrentIndex(Item(c.deleted));
        QTest::keyClick(&Tree(), Qt::Key_Delete);
        QApplication::processEvents();
        ASSERT_EQ(Model(c.deleted), nullptr);
        ASSERT_TRUE(Tree().currentIndex().isValid());
        EXPECT_EQ(Text(Tree().currentIndex()), c.selected);
        ASSERT_NE(desktop_workspace()->mainModel, nullptr);
        EXPECT_EQ(desktop_workspace()->mainModel->title, c.main_after);
    }
    // A refused delete keeps the item and its selection.
    prompt_answer_ = kPromptCancel;
    Tree().setCurrentIndex(Item("North"));
    QTest::keyClick(&Tree(), Qt::Key_Delete);
    EXPECT_NE(Model("North"), nullptr);
    EXPECT_EQ(Text(Tree().currentIndex()), "North");
}

TEST_F(ProjectTreeViewTest, TheRibbonDuplicatesTheActiveWindowsModel) {
    // The active window shows Driver, a program: nothing is duplicated.
    Tree().OpenItem(Item("Driver"));
    QApplication::processEvents();
    const std::vector<std::string> before = ModelOrder(*desktop_workspace());
    app_->RouteCommand(kCommandDuplicateModel);
    EXPECT_EQ(ModelOrder(*desktop_workspace()), before);

    // South's window active while West is selected: South is the one copied, after itself.
    // (A plain view stands for the model's window.)
    fw::Document south(Model("South"), nullptr);
    auto* south_view = new fw::View(&south);
    // The window goes before the document it shows, also when a check below stops the test.
    const std::unique_ptr<QMdiSubWindow> south_frame(
        Frame().AddChildFrame(south_view, QStringLiteral("South")));
    Frame().ActivateView(south_view);
    QApplication::processEvents();
    fw::View* active = Frame().ActiveView();
    ASSERT_EQ(active, south_view);
    Tree().setCurrentIndex(Item("West"));
    app_->RouteCommand(kCommandDuplicateModel);
    EXPECT_EQ(ModelOrder(*desktop_workspace()),
              (std::vector<std::string>{"North", "South", "South - copy", "West"}));
    ASSERT_NE(Model("South - copy"), nullptr);
    EXPECT_EQ(desktop_workspace()->mainModel, Model("South - copy"));
    EXPECT_EQ(Text(Tree().currentIndex()), "South - copy");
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
        EXPECT_EQ(ModelOrder(*desktop_workspace()), m.order);
        const std::vector<std::string> all = Shown();
        ASSERT_GE(all.size(), 3u);
        const std::vector<std::string> shown(all.begin(), all.begin() + 3);
        EXPECT_EQ(shown, m.order);
    }
    EXPECT_EQ(Rows().rowCount(Item("Unreferenced programs")), 1);

    // The file stores the models in that order.
    const std::vector<std::uint8_t> bytes = store_workspace(*desktop_workspace());
    CJovDoc read;
    load_workspace(read, bytes);
    EXPECT_EQ(ModelOrder(read), (std::vector<std::string>{"South", "North", "West"}));
}

// ---- Context menu and commands ----------------------------------------------------------------

// The entries of a menu as "text" (a disabled one in brackets), popups as "text>", separators
// as "-"; each popup's entries follow it indented.
void dump_menu(const QMenu& menu, const std::string& indent, std::vector<std::string>& out) {
    for (QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            out.push_back(indent + "-");
        } else if (a->menu()) {
            out.push_back(indent + a->text().toStdString() + ">");
            dump_menu(*a->menu(), indent + "  ", out);
        } else {
            const std::string text = a->text().toStdString();
            out.push_back(indent + (a->isEnabled() ? text : "[" + text + "]"));
        }
    }
}

TEST_F(ProjectTreeViewTest, ContextMenuOffersTheFrameCommandsAndTheUpdatePassGreysTheUnserved) {
    Tree().setCurrentIndex(Item("South"));
    std::unique_ptr<QMenu> menu = Tree().MakeContextMenu(Item("South"));
    std::vector<std::string> shown;
    dump_menu(*menu, "", shown);
    // The frame serves the properties and the application the new model, program, command
    // program and fault tree; no report or chart command serves a model: the update pass
    // greys them.
    const std::vector<std::string> expected = {
        "Doc&k", "-", "&Properties...", "De&lete", "Re&name", "&Duplicate", "-",
        "&Add to Workspace>", "  &Model", "  &Program", "  &Command", "  &Fault Tree",
        "-", "[&Update Report]", "Add &Chart>", "  [Add &Bubble Chart...]",
        "  [Add &X-Y Chart...]", "  [Add Ba&r Chart...]", "  [Add &Column Chart...]",
        "  [Add &Stacked Bar Chart...]", "  [Add Stac&ked Column Chart...]",
        "  [Add &Waterfall Chart...]"};
    EXPECT_EQ(shown, expected);
    // The dock entry is checked while the pane is docked.
    fw::Application* app = fw::Application::Instance();
    EXPECT_EQ(app->QueryCommandState(kCommandTreeDock).checked, std::optional<bool>(true));
    // Without a selection, delete and rename are off.
    Tree().setCurrentIndex(QModelIndex());
    EXPECT_FALSE(app->QueryCommandState(kCommandTreeDelete).enabled);
    EXPECT_FALSE(app->QueryCommandState(kCommandTreeRename).enabled);
}

// Runs the properties command with the dialog handed to `act`, which may close it.
void with_properties(const std::function<void(CPropertiesDialog&)>& act) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CPropertiesDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen = true;
        act(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
    ASSERT_TRUE(fw::Application::Instance()->RouteCommand(kCommandTreeProperties));
    EXPECT_TRUE(seen);
}

// A line of the dialog as "label|text", or "-" while it is hidden.
std::string line_of(const CPropertiesDialog& dialog, CPropertiesDialog::Line line) {
    if (dialog.LabelOf(line)->isHidden()) {
        EXPECT_TRUE(dialog.BoxOf(line)->isHidden());
        return "-";
    }
    return (dialog.LabelOf(line)->text() + QLatin1Char('|') + dialog.BoxOf(line)->text())
        .toStdString();
}

// The owner list's entries, the selected one in brackets; "-" while it is hidden.
std::string owners_of(const CPropertiesDialog& dialog) {
    if (dialog.Owner()->isHidden()) return "-";
    std::string out;
    for (int i = 0; i < dialog.Owner()->count(); ++i) {
        const std::string t = dialog.Owner()->itemText(i).toStdString();
        out += (i ? "," : "") + (i == dialog.Owner()->currentIndex() ? "[" + t + "]" : t);
    }
    return out;
}

std::string hex_key(std::int32_t key) {
    std::ostringstream out;
    out << "ID:|0x" << std::hex << std::setw(8) << std::setfill('0')
        << static_cast<std::uint32_t>(key);
    return out.str();
}

TEST_F(ProjectTreeViewTest, PropertiesShowTheItemAndOkAloneStoresEditedComments) {
    using L = CPropertiesDialog;
    fw::Application* app = fw::Application::Instance();
    std::tm t{};  // Mar 5 2019 15:07 local time: an earlier year shows the date only
    t.tm_year = 2019 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 15;
    t.tm_min = 7;
    t.tm_isdst = -1;
    const auto in_2019 = static_cast<std::int32_t>(std::mktime(&t));

    auto* south = dynamic_cast<CDrawDoc*>(Model("South"));
    ASSERT_NE(south, nullptr);
    south->comments_text = "old notes";
    south->change_time = 0;
    south->key = in_2019;
    Tree().setCurrentIndex(Item("South"));
    EXPECT_TRUE(app->QueryCommandState(kCommandTreeProperties).enabled);

    // An idle model: its key is its creation time; no owner, file version or second line.
    // Cancel leaves the comments and the stamps as they were.
    with_properties([&](CPropertiesDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("South Properties"));
        EXPECT_EQ(line_of(dialog, L::kCreated), "Created: |Mar 5 2019");
        EXPECT_EQ(line_of(dialog, L::kModified), "Modified: |N/A");
        EXPECT_EQ(line_of(dialog, L::kStatus), "Status: |Idle");
        EXPECT_EQ(line_of(dialog, L::kExtra1), hex_key(in_2019));
        EXPECT_EQ(line_of(dialog, L::kExtra2), "-");
        EXPECT_EQ(line_of(dialog, L::kFileVersion), "-");
        EXPECT_NE(line_of(dialog, L::kSize), "-");
        EXPECT_EQ(owners_of(dialog), "-");
        EXPECT_FALSE(dialog.Comments()->isHidden());
        EXPECT_EQ(dialog.Comments()->toPlainText(), QStringLiteral("old notes"));
        dialog.Comments()->setPlainText(QStringLiteral("discarded"));
        dialog.reject();
    });
    EXPECT_EQ(south->comments_text, "old notes");
    EXPECT_EQ(south->change_time, 0);

    // OK stores the edited comments and stamps the model changed.
    with_properties([&](CPropertiesDialog& dialog) {
        dialog.Comments()->setPlainText(QStringLiteral("first line\nsecond line"));
        dialog.accept();
    });
    EXPECT_EQ(south->comments_text, "first line\nsecond line");
    EXPECT_NE(south->change_time, 0);

    // The main model is the active one.
    Tree().setCurrentIndex(Item("North"));
    with_properties([&](CPropertiesDialog& dialog) {
        EXPECT_EQ(line_of(dialog, L::kStatus), "Status: |Active model");
    });

    // The unsaved workspace: its path line, its latest stamp, its file version; no creation
    // time, size, status or owner. OK stores the workspace comments.
    desktop_workspace()->comments = "plan";
    desktop_workspace()->lastChangeTime = 0;
    for (const auto& d : desktop_workspace()->documents()) d->change_time = 0;
    desktop_workspace()->distribList.own_time = 0;
    desktop_workspace()->lastFileTime = 0;
    desktop_workspace()->lastRunTime = in_2019;
    Tree().setCurrentIndex(Root());
    with_properties([&](CPropertiesDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Untitled Properties"));
        EXPECT_EQ(line_of(dialog, L::kExtra1), "Path:|Unsaved");
        EXPECT_EQ(line_of(dialog, L::kModified), "Modified: |Mar 5 2019");
        EXPECT_EQ(line_of(dialog, L::kFileVersion), "File version: |Jov Release 9");
        for (L::Line hidden : {L::kCreated, L::kSize, L::kStatus, L::kExtra2})
            EXPECT_EQ(line_of(dialog, hidden), "-");
        EXPECT_EQ(owners_of(dialog), "-");
        dialog.Comments()->setPlainText(QStringLiteral("revised plan"));
        dialog.accept();
    });
    EXPECT_EQ(desktop_workspace()->comments, "revised plan");
    EXPECT_NE(desktop_workspace()->lastChangeTime, 0);

    // Each file version in use by its release name.
    const std::pair<int, const char*> versions[] = {
        {0, "Jov Release 4.0"}, {1, "Jov Release 5.0"}, {2, "Jov Release 6.0"},
        {3, "Jov Release 7"},   {4, "Jov Release 8"},   {6, "Earlier than Jov Release 4.0"},
        {-1, "Earlier than Jov Release 4.0"}};
    for (const auto& entry : versions) {
        // Named copies: lambdas capture no structured bindings before clang 16.
        const int version = entry.first;
        const char* const text = entry.second;
        desktop_workspace()->fileVersion = version;
        with_properties([&](CPropertiesDialog& dialog) {
            EXPECT_EQ(line_of(dialog, L::kFileVersion), std::string("File version: |") + text)
                << version;
        });
    }
    desktop_workspace()->fileVersion = 5;

    // A workspace that holds a portfolio says so after its release; an empty one (which has a
    // key all the same) did not above.
    std::array<std::int32_t, kCategoryTypeCount> codes;
    codes.fill(-1);
    ASSERT_NE(portfolio_of(*desktop_workspace()).AddGroup(Model("South"), "Wells", 1, 0, 0, codes, 0, "", "", "", "", false, nullptr),
              nullptr);
    with_properties([&](CPropertiesDialog& dialog) {
        EXPECT_EQ(line_of(dialog, L::kFileVersion), "File version: |Jov Release 9 (Portfolio)");
    });
    portfolio_of(*desktop_workspace()).Reset();

    // Programs have no comments: one that no model includes is idle; a command program shows
    // its model as an owner the user may change. A folder shows no properties.
    Tree().setCurrentIndex(Item("Loose"));
    with_properties([&](CPropertiesDialog& dialog) {
        EXPECT_EQ(line_of(dialog, L::kStatus), "Status: |Idle");
        EXPECT_TRUE(dialog.Comments()->isHidden());
        EXPECT_TRUE(dialog.CommentsLabel()->isHidden());
        dialog.accept();
    });
    Tree().setCurrentIndex(Item("Unreferenced programs"));
    EXPECT_FALSE(app->QueryCommandState(kCommandTreeProperties).enabled);
    EXPECT_FALSE(Tree().ShowProperties(Tree().currentIndex()));
}

TEST_F(ProjectTreeViewTest, PropertiesGiveAnOutputAnotherOwner) {
    using L = CPropertiesDialog;
    // A policy tree of South, which shows it as its result.
    auto* south = Model("South");
    auto& policy =
        static_cast<CPolicyTreeDoc&>(desktop_workspace()->AddDocument(make_document<CPolicyTreeDoc>(test_workspace())));
    policy.title = "South Policy";
    policy.key = desktop_workspace()->NewSubDocKey();
    policy.main_model_key = south->key;
    south->policy_tree_doc = &policy;
    CEditTextDoc& command = desktop_workspace()->AddProgram("Steps");
    command.title = "Steps";
    command.status |= kProgramCommand;
    command.main_model_key = Model("West")->key;
    Frame().RebuildProjectTree();
    ASSERT_TRUE(Item("South Policy").isValid());
    EXPECT_EQ(Text(Item("South Policy").parent()), "South");

    // Its owner among the models, driver programs and fault trees; re-selecting the first
    // choice before OK changes nothing.
    Tree().setCurrentIndex(Item("South Policy"));
    with_properties([&](CPropertiesDialog& dialog) {
        EXPECT_EQ(owners_of(dialog), "(none),North,[South],West,Driver");
        EXPECT_TRUE(dialog.Owner()->isEnabled());
        EXPECT_EQ(line_of(dialog, L::kStatus), "-");
        EXPECT_EQ(line_of(dialog, L::kSize), "Size: |" + format_byte_size(1024));
        dialog.Owner()->setCurrentIndex(0);
        Q_EMIT dialog.Owner()->activated(0);
        dialog.Owner()->setCurrentIndex(2);
        Q_EMIT dialog.Owner()->activated(2);
        dialog.accept();
    });
    EXPECT_EQ(policy.main_model_key, south->key);
    EXPECT_EQ(south->policy_tree_doc, &policy);

    // "(none)" leaves the model and moves the item into "Other output".
    Tree().setCurrentIndex(Item("South Policy"));
    with_properties([&](CPropertiesDialog& dialog) {
        QTest::keyClick(dialog.Owner(), Qt::Key_Home);
        dialog.accept();
    });
    EXPECT_EQ(policy.main_model_key, 0);
    EXPECT_EQ(south->policy_tree_doc, nullptr);
    EXPECT_EQ(Text(Item("South Policy").parent()), "Other output");

    // Another model takes it in; Cancel would have changed nothing.
    Tree().setCurrentIndex(Item("South Policy"));
    with_properties([&](CPropertiesDialog& dialog) {
        EXPECT_EQ(owners_of(dialog), "[(none)],North,South,West,Driver");
        dialog.Owner()->setCurrentIndex(1);
        Q_EMIT dialog.Owner()->activated(1);
        dialog.reject();
    });
    EXPECT_EQ(policy.main_model_key, 0);
    Tree().setCurrentIndex(Item("South Policy"));
    with_properties([&](CPropertiesDialog& dialog) {
        dialog.Owner()->setCurrentIndex(1);
        Q_EMIT dialog.Owner()->activated(1);
        dialog.accept();
    });
    EXPECT_EQ(policy.main_model_key, Model("North")->key);
    EXPECT_EQ(Text(Item("South Policy").parent()), "North");

    // A command program is a command of its model, whose owner may change too.
    Tree().setCurrentIndex(Item("Steps"));
    with_properties([&](CPropertiesDialog& dialog) {
        EXPECT_EQ(line_of(dialog, L::kStatus), "Status: |Command");
        EXPECT_EQ(owners_of(dialog), "(none),North,South,[West],Driver");
        EXPECT_TRUE(dialog.Owner()->isEnabled());
    });

    // A profile filed by a run keeps its model; one the user named may move.
    DistribList& list = desktop_workspace()->distribList;
    list.Add(testing_profiles::make_points({{0, 0.5}, {10, 0.5}}), "Run profile", 0, south->key,
             1, 0, 0, -1);
    list.Add(testing_profiles::make_points({{0, 0.5}, {10, 0.5}}), "Named", 0, south->key, 0, 0,
             0, -1);
    Frame().RebuildProjectTree();
    Tree().setCurrentIndex(Item("{Run profile}"));
    with_properties([&](CPropertiesDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Run profile Properties"));
        EXPECT_EQ(owners_of(dialog), "(none),North,[South],West,Driver");
        EXPECT_FALSE(dialog.Owner()->isEnabled());
        EXPECT_TRUE(dialog.Comments()->isHidden());
    });
    Tree().setCurrentIndex(Item("{Named}"));
    with_properties([&](CPropertiesDialog& dialog) {
        ASSERT_TRUE(dialog.Owner()->isEnabled());
        dialog.Owner()->setCurrentIndex(3);
        Q_EMIT dialog.Owner()->activated(3);
        dialog.accept();
    });
    EXPECT_EQ(list.GetModelKey(list.IndexOfName("Named")), Model("West")->key);
    EXPECT_EQ(Text(Item("{Named}").parent()), "West");
}

TEST_F(ProjectTreeViewTest, PropertiesEditAFaultTreesCommentsWhichTheFileKeeps) {
    fw::Application* app = fw::Application::Instance();
    const auto with_dialog = [&](const std::function<void(CPropertiesDialog&)>& act) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CPropertiesDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = true;
            act(*dialog);
            if (dialog->isVisible()) dialog->reject();
        });
        ASSERT_TRUE(app->RouteCommand(kCommandTreeProperties));
        EXPECT_TRUE(seen);
    };
    auto& tree = static_cast<ft::CFaultTreeDoc&>(
        desktop_workspace()->AddDocument(make_document<ft::CFaultTreeDoc>(test_workspace())));
    tree.title = "Faults";
    tree.key = desktop_workspace()->NewSubDocKey();
    Frame().RebuildProjectTree();

    // No comments yet: an empty box; Cancel stores nothing.
    tree.change_time = 0;
    Tree().setCurrentIndex(Item("Faults"));
    with_dialog([&](CPropertiesDialog& dialog) {
        ASSERT_FALSE(dialog.Comments()->isHidden());
        EXPECT_TRUE(dialog.Comments()->toPlainText().isEmpty());
        dialog.Comments()->setPlainText(QStringLiteral("discarded"));
        dialog.reject();
    });
    EXPECT_EQ(tree.m_text, nullptr);
    EXPECT_EQ(tree.change_time, 0);

    // OK stores them in the tree and stamps it changed.
    with_dialog([&](CPropertiesDialog& dialog) {
        dialog.Comments()->setPlainText(QStringLiteral("valve checks\nyearly"));
        dialog.accept();
    });
    ASSERT_NE(tree.m_text, nullptr);
    EXPECT_STREQ(tree.m_text, "valve checks\nyearly");
    EXPECT_NE(tree.change_time, 0);

    // The next showing starts from them, and the saved file brings them back.
    with_dialog([&](CPropertiesDialog& dialog) {
        EXPECT_EQ(dialog.Comments()->toPlainText(), QStringLiteral("valve checks\nyearly"));
        dialog.reject();
    });
    const std::vector<std::uint8_t> bytes = store_workspace(*desktop_workspace());
    {
        CJovDoc read;
        load_workspace(read, bytes);
        const ft::CFaultTreeDoc* back = nullptr;
        for (const auto& d : read.documents())
            if (d->title == "Faults") back = dynamic_cast<const ft::CFaultTreeDoc*>(d.get());
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->m_text, nullptr);
        EXPECT_STREQ(back->m_text, "valve checks\nyearly");
    }

    // Emptying them leaves the tree without comments.
    with_dialog([&](CPropertiesDialog& dialog) {
        dialog.Comments()->clear();
        dialog.accept();
    });
    EXPECT_EQ(tree.m_text, nullptr);

    // A read-only library module shows its properties without comments.
    tree.m_flags |= ft::kDocLibraryModule;
    with_dialog([&](CPropertiesDialog& dialog) {
        EXPECT_TRUE(dialog.Comments()->isHidden());
        dialog.accept();
    });
    EXPECT_EQ(tree.m_text, nullptr);
}

TEST_F(ProjectTreeViewTest, FrameCommandsActOnTheSelectedItem) {
    fw::Application* app = fw::Application::Instance();
    // Duplicate.
    Tree().setCurrentIndex(Item("South"));
    ASSERT_TRUE(app->RouteCommand(kCommandTreeDuplicate));
    EXPECT_EQ(ModelOrder(*desktop_workspace()),
              (std::vector<std::string>{"North", "South", "South - copy", "West"}));
    // Delete, after the question.
    Tree().setCurrentIndex(Item("West"));
    ASSERT_TRUE(app->RouteCommand(kCommandTreeDelete));
    EXPECT_EQ(Model("West"), nullptr);
    EXPECT_EQ(prompts_, std::vector<std::string>{"West"});
    // Rename opens the label's editor on a document, not on a folder.
    Tree().setCurrentIndex(Item("Unreferenced programs"));
    ASSERT_TRUE(app->RouteCommand(kCommandTreeRename));
    EXPECT_FALSE(Tree().Editing());
    Tree().setCurrentIndex(Item("North"));
    ASSERT_TRUE(app->RouteCommand(kCommandTreeRename));
    EXPECT_TRUE(Tree().Editing());
    Tree().closePersistentEditor(Tree().currentIndex());
    // Dock floats the Workspace Manager pane and docks it again.
    QDockWidget* pane = Frame().Pane(kPaneWorkspaceManager);
    ASSERT_NE(pane, nullptr);
    ASSERT_FALSE(pane->isFloating());
    ASSERT_TRUE(app->RouteCommand(kCommandTreeDock));
    EXPECT_TRUE(pane->isFloating());
    EXPECT_EQ(app->QueryCommandState(kCommandTreeDock).checked, std::optional<bool>(false));
    ASSERT_TRUE(app->RouteCommand(kCommandTreeDock));
    EXPECT_FALSE(pane->isFloating());
}

TEST_F(ProjectTreeViewTest, EnterAndDoubleClickOpenItemsAndRunnableOnesBecomeTheMainModel) {
    struct Case {
        const char* label;
        bool by_key;
        const char* main_after;  // the main model's title afterwards
    } cases[] = {
        {"South", true, "South"},
        {"Driver", false, "Driver"},
        // A program no model includes and no driver: opened, not the main model.
        {"Loose", true, "Driver"},
        {"North", false, "North"},
        // A folder opens nothing.
        {"Unreferenced programs", true, "North"},
    };
    Tree().setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QModelIndex item = Item(c.label);
        ASSERT_TRUE(item.isValid());
        Tree().setCurrentIndex(item);
        if (c.by_key) {
            QTest::keyClick(&Tree(), Qt::Key_Return);
        } else {
            Tree().scrollTo(item);
            const QPoint at = Tree().visualRect(item).center();
            QTest::mouseDClick(Tree().viewport(), Qt::LeftButton, {}, at);
        }
        ASSERT_NE(desktop_workspace()->mainModel, nullptr);
        EXPECT_EQ(desktop_workspace()->mainModel->title, c.main_after);
        // The main model's item is the bold one.
        EXPECT_TRUE(Bold(Item(c.main_after)));
    }
    EXPECT_FALSE(Bold(Item("South")));
}

TEST_F(ProjectTreeViewTest, OpeningAStoredRiskProfileShowsItInItsChartOnce) {
    // South draws its risk profiles as histograms.
    CJovInputDoc* south = Model("South");
    south->run_options.distribution_graph_format = 1;
    desktop_workspace()->distribList.Add(testing_profiles::make_points({{0, 0.5}, {10, 0.5}}),
                                     "Profit", 0, south->key, 0, 0, 0, -1);
    Frame().RebuildProjectTree();
    auto charts = [] {
        std::vector<CGraphDoc*> out;
        for (const auto& d : desktop_workspace()->documents())
            if (auto* chart = dynamic_cast<CGraphDoc*>(d.get())) out.push_back(chart);
        return out;
    };
    ASSERT_TRUE(charts().empty());
    Tree().setFocus();
    for (int time = 0; time < 2; ++time) {
        SCOPED_TRACE(time);
        Tree().setCurrentIndex(Item("{Profit}"));
        QTest::keyClick(&Tree(), Qt::Key_Return);
        // One chart, made the first time and brought up the second; its item is selected.
        ASSERT_EQ(charts().size(), 1u);
        EXPECT_EQ(charts()[0]->GetTitle(kYTitle), "Probability");
        ASSERT_TRUE(Tree().currentIndex().isValid());
        EXPECT_EQ(Tree().ItemOf(Tree().currentIndex())->document, charts()[0]);
    }
}

TEST_F(ProjectTreeViewTest, F1OpensTheTreeHelpTopic) {
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&](const std::string& topic) { topics.push_back(topic); });
    Tree().setFocus();
    Tree().setCurrentIndex(Item("North"));
    QTest::keyClick(&Tree(), Qt::Key_F1);
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
    EXPECT_EQ(topics, std::vector<std::string>{"IDC_PRJ_MGR_TREE"});
}

// An endpoint block of one event Weather (Sun, Rain) and two records, written by hand.
std::vector<std::uint8_t> weather_endpoints() {
    std::vector<std::uint8_t> out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto text = [&](const std::string& t) {
        u16(static_cast<std::uint16_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    };
    auto real = [&](double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    u32(20);  // header size
    u32(0);   // origin
    u32(2);   // records
    u32(1);   // events
    u32(1);   // attributes
    text("Weather");
    u32(2);
    text("Sun");
    text("Rain");
    u16(0), real(0.25), real(10);
    u16(1), real(0.75), real(-4);
    return out;
}

// The two weather endpoints recorded, complete, into `db`.
void record_weather_endpoints(EndpointDatabase& db) {
    const std::vector<std::uint8_t> block = weather_endpoints();
    std::size_t offset = 0;
    ASSERT_EQ(db.ReadBinary(block, offset), 2);
    db.flags |= kEndpointsComplete;
}

// Opening recorded endpoints without a grid: more than the display limit only warns; a large
// set asks first and No makes nothing; a small set gets its grid, which a second opening
// brings to the front instead of making another.
TEST_F(ProjectTreeViewTest, OpeningEndpointsWithoutAGridHonoursTheLimitAndAsksForALargeSet) {
    CJovInputDoc& south = *Model("South");
    EndpointDatabase& db = south.run_contexts[0].endpoint_database;
    record_weather_endpoints(db);
    Frame().RebuildProjectTree();
    const int saved_limit = app_->Session().Settings().max_endpt_display;
    const std::string question =
        "Endpoints are not currently displayed in a grid. This will compile the\r\nendpoints' "
        "model and then generate a grid. Continue?";
    host_->box = [this](const std::string& text, unsigned) {
        boxes_.push_back(text);
        return IDNO;
    };

    app_->Session().Settings().max_endpt_display = 1;
    Tree().OpenItem(Item("{Endpoint Database}"));
    EXPECT_EQ(boxes_, std::vector<std::string>{"Too many endpoints to display in a report."});
    EXPECT_EQ(south.endpoint_view_doc, nullptr);
    app_->Session().Settings().max_endpt_display = saved_limit;

    // 10,000 recorded endpoints ask; No leaves them without a grid.
    boxes_.clear();
    db.endpoint_count = 10000;
    Tree().OpenItem(Item("{Endpoint Database}"));
    db.endpoint_count = 2;
    EXPECT_EQ(boxes_, std::vector<std::string>{question});
    EXPECT_EQ(south.endpoint_view_doc, nullptr);

    // Two open in a grid without a question; opening again shows the same grid.
    boxes_.clear();
    Tree().OpenItem(Item("{Endpoint Database}"));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    CJovSubDoc* grid = south.endpoint_view_doc;
    ASSERT_NE(grid, nullptr);
    const std::size_t documents = desktop_workspace()->documents().size();
    Tree().OpenItem(Item(grid->title));
    EXPECT_EQ(south.endpoint_view_doc, grid);
    EXPECT_EQ(desktop_workspace()->documents().size(), documents);
}

// The endpoint grids of the workspace by title.
std::vector<CGridDoc*> endpoint_grids() {
    std::vector<CGridDoc*> grids;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* g = dynamic_cast<CGridDoc*>(d.get()); g && (g->doc_flags & kGridEndpointDatabase))
            grids.push_back(g);
    return grids;
}

// The rows of an endpoint grid: number, state index, probability, objective.
std::vector<std::vector<double>> grid_rows(const CGridDoc& grid) {
    std::vector<std::vector<double>> rows;
    for (int r = 1; r <= grid.GetDataRows(0); ++r)
        rows.push_back({grid.CellValue(0, r, 0), grid.CellValue(0, r, 1), grid.CellValue(0, r, 2),
                        grid.CellValue(0, r, 3)});
    return rows;
}

// Naming recorded endpoints that no grid shows makes a grid of them under that name, made
// under the status text "Creating Endpoint Grid"; the endpoints stay without a grid, and the
// named grid no longer follows them.
TEST_F(ProjectTreeViewTest, NamingRecordedEndpointsMakesANamedGridOfThem) {
    CJovInputDoc& south = *Model("South");
    EndpointDatabase& db = south.run_contexts[0].endpoint_database;
    record_weather_endpoints(db);
    Frame().RebuildProjectTree();
    ASSERT_TRUE(Rows().flags(Item("{Endpoint Database}")) & Qt::ItemIsEditable);
    // The editor starts from the bare name.
    EXPECT_EQ(Item("{Endpoint Database}").data(Qt::EditRole).toString(), QStringLiteral("Endpoint Database"));

    // The same name, or none, makes nothing.
    for (const char* same : {"Endpoint Database", ""})
        EXPECT_FALSE(Tree().Rename(Item("{Endpoint Database}"), QString::fromLatin1(same))) << same;
    EXPECT_TRUE(endpoint_grids().empty());

    std::set<std::string> status_seen;
    host_->log_pane = [&](std::string_view text, const LogCharFormat* format, int flag) {
        if (auto* dialog = dynamic_cast<CRunStatusDlg*>(current_run_status_window()))
            status_seen.insert(std::string(dialog->caption ? dialog->caption : "") + "|" +
                               (dialog->initial_text ? dialog->initial_text : ""));
        Frame().AppendSessionLog(text, format, flag);
    };
    ASSERT_TRUE(Tree().Rename(Item("{Endpoint Database}"), QStringLiteral("Base case")));
    host_->log_pane = nullptr;
    EXPECT_EQ(status_seen, std::set<std::string>{"Endpoints|Creating Endpoint Grid"});
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();

    ASSERT_EQ(endpoint_grids().size(), 1u);
    CGridDoc& named = *endpoint_grids()[0];
    EXPECT_EQ(named.title, "Base case");
    EXPECT_EQ(named.doc_flags & kGridCurrentEndpoints, 0u);
    EXPECT_EQ(named.endpoint_database, nullptr);
    EXPECT_EQ(named.main_model_key, south.key);
    // The database's endpoints, numbered from its range start 0: Sun (state 0), probability
    // 0.25, value 10; Rain, 0.75, -4.
    EXPECT_EQ(grid_rows(named), (std::vector<std::vector<double>>{{0, 0, 0.25, 10}, {1, 1, 0.75, -4}}));
    EXPECT_EQ(south.endpoint_view_doc, nullptr);
    // Both items are under the model; the new grid's item is selected.
    const QModelIndex endpoints = Item("{Endpoint Database}");
    const QModelIndex grid_row = Item("Base case");
    ASSERT_TRUE(endpoints.isValid() && grid_row.isValid());
    EXPECT_EQ(Text(endpoints.parent()), "South");
    EXPECT_EQ(Text(grid_row.parent()), "South");
    EXPECT_EQ(Tree().currentIndex(), grid_row);

    // Clearing the endpoints leaves the named grid alone.
    db.Clear();
    EXPECT_EQ(endpoint_grids().size(), 1u);
}

// Typing a new name into the editor of the endpoints' label ends the same way; beyond the
// display limit only the warning comes.
TEST_F(ProjectTreeViewTest, TheLabelEditorOfRecordedEndpointsNamesAGridWithinTheLimit) {
    CJovInputDoc& south = *Model("South");
    EndpointDatabase& db = south.run_contexts[0].endpoint_database;
    record_weather_endpoints(db);
    Frame().RebuildProjectTree();
    auto type_name = [this](const char* name) {
        Tree().setFocus();
        Tree().setCurrentIndex(Item("{Endpoint Database}"));
        Tree().edit(Tree().currentIndex());
        auto* editor = Tree().findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), QStringLiteral("Endpoint Database"));
        editor->setText(QString::fromLatin1(name));
        QTest::keyClick(editor, Qt::Key_Return);
        // The delegate commits the text and closes the editor on a posted call; the tree then
        // names the grid on one of its own.
        QTRY_VERIFY(!Tree().Editing());
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        EXPECT_EQ(Tree().findChild<QLineEdit*>(), nullptr);
    };
    const int saved_limit = app_->Session().Settings().max_endpt_display;
    app_->Session().Settings().max_endpt_display = 1;
    type_name("Too many");
    app_->Session().Settings().max_endpt_display = saved_limit;
    EXPECT_EQ(boxes_, std::vector<std::string>{"Too many endpoints to display in a report."});
    EXPECT_TRUE(endpoint_grids().empty());

    boxes_.clear();
    type_name("Scenario A");
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    ASSERT_EQ(endpoint_grids().size(), 1u);
    EXPECT_EQ(endpoint_grids()[0]->title, "Scenario A");
    EXPECT_TRUE(Item("{Endpoint Database}").isValid());
    EXPECT_EQ(Text(Tree().currentIndex()), "Scenario A");
}

// Renaming the grid that shows a model's endpoints makes a named copy of it; the current grid
// keeps its title and its endpoints.
TEST_F(ProjectTreeViewTest, RenamingTheCurrentEndpointGridMakesANamedCopy) {
    CJovInputDoc& south = *Model("South");
    EndpointDatabase& db = south.run_contexts[0].endpoint_database;
    record_weather_endpoints(db);
    Frame().RebuildProjectTree();
    Tree().OpenItem(Item("{Endpoint Database}"));
    auto* live = dynamic_cast<CGridDoc*>(south.endpoint_view_doc);
    ASSERT_NE(live, nullptr);
    const std::string live_title = live->title;
    ASSERT_TRUE(Rows().flags(Item(live_title)) & Qt::ItemIsEditable);
    EXPECT_FALSE(Tree().Rename(Item(live_title), QString::fromStdString(live_title)));
    ASSERT_EQ(endpoint_grids().size(), 1u);

    ASSERT_TRUE(Tree().Rename(Item(live_title), QStringLiteral("Kept")));
    ASSERT_EQ(endpoint_grids().size(), 2u);
    CGridDoc& copy = *endpoint_grids()[1];
    EXPECT_EQ(copy.title, "Kept");
    EXPECT_EQ(live->title, live_title);
    EXPECT_EQ(south.endpoint_view_doc, live);
    EXPECT_NE(live->doc_flags & kGridCurrentEndpoints, 0u);
    EXPECT_EQ(copy.doc_flags & kGridCurrentEndpoints, 0u);
    EXPECT_EQ(copy.endpoint_database, nullptr);
    EXPECT_NE(copy.key, live->key);
    EXPECT_EQ(grid_rows(copy), (std::vector<std::vector<double>>{{0, 0, 0.25, 10}, {1, 1, 0.75, -4}}));
    EXPECT_EQ(Text(Tree().currentIndex()), "Kept");
    EXPECT_EQ(Text(Item("Kept").parent()), "South");
    // Clearing the endpoints closes the current grid only.
    db.Clear();
    ASSERT_EQ(endpoint_grids().size(), 1u);
    EXPECT_EQ(endpoint_grids()[0]->title, "Kept");
}

// A chart that its model's runs rewrite and that closes with the model becomes a chart of its
// own when the user names it: the model's going then leaves it under "Other output".
TEST_F(ProjectTreeViewTest, NamingALinkedChartKeepsItWhenItsModelGoes) {
    CJovInputDoc& south = *Model("South");
    const std::uint32_t linked_voi = kBarKindColumns | kBarKindVoic | kBarKindLinkedOutput;
    auto add_chart = [&](const char* title) {
        auto chart = make_document<CBarGraphDoc>(test_workspace());
        chart->kind = linked_voi;
        chart->title = title;
        chart->key = desktop_workspace()->NewSubDocKey();
        chart->main_model_key = south.key;
        return &static_cast<CBarGraphDoc&>(desktop_workspace()->AddDocument(std::move(chart)));
    };
    CBarGraphDoc* named = add_chart("Value of Information");
    CBarGraphDoc* linked = add_chart("Value of Information 2");
    Frame().RebuildProjectTree();
    ASSERT_TRUE(Tree().Rename(Item("Value of Information"), QStringLiteral("Kept VOI")));
    EXPECT_EQ(named->kind, linked_voi & ~kBarKindLinkedOutput);
    EXPECT_EQ(linked->kind, linked_voi);

    desktop_workspace()->CloseDocument(&south);
    Frame().RebuildProjectTree();
    std::vector<std::string> charts;
    for (const auto& d : desktop_workspace()->documents())
        if (dynamic_cast<CBarGraphDoc*>(d.get())) charts.push_back(d->title + "/" + std::to_string(d->main_model_key));
    EXPECT_EQ(charts, std::vector<std::string>{"Kept VOI/0"});
    EXPECT_EQ(Text(Item("Kept VOI").parent()), "Other output");
}

TEST_F(ProjectTreeViewTest, ExportWritesTheOwnersEndpointsToTheChosenFile) {
    EndpointDatabase& db = Model("South")->run_contexts[0].endpoint_database;
    record_weather_endpoints(db);
    Frame().RebuildProjectTree();
    const QModelIndex endpoints = Item("{Endpoint Database}");
    ASSERT_TRUE(endpoints.isValid());
    EXPECT_TRUE(Tree().CanExport(endpoints));
    EXPECT_FALSE(Tree().CanExport(Item("South")));

    // Only the endpoint database's menu has the export entry.
    std::vector<std::string> shown;
    Tree().setCurrentIndex(endpoints);
    dump_menu(*Tree().MakeContextMenu(endpoints), "", shown);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "&Export..."), shown.end());
    shown.clear();
    Tree().setCurrentIndex(Item("South"));
    dump_menu(*Tree().MakeContextMenu(Item("South")), "", shown);
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "&Export..."), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), "[&Export...]"), shown.end());

    const std::string path = (folder_ / "weather.csv").string();
    std::vector<fw::FileDialogRequest> asked;
    fw::FileDialogRunner before = fw::set_file_dialog_runner(
        [&](const fw::FileDialogRequest& request) -> std::optional<std::string> {
            asked.push_back(request);
            return path;
        });
    // The question whether to write state names: yes.
    host_->box = [this](const std::string& text, unsigned) {
        boxes_.push_back(text);
        return IDYES;
    };
    Tree().setCurrentIndex(endpoints);
    fw::Application* app = fw::Application::Instance();
    EXPECT_TRUE(app->QueryCommandState(kCommandTreeExport).enabled);
    ASSERT_TRUE(app->RouteCommand(kCommandTreeExport));
    // Cancelled: no file.
    fw::set_file_dialog_runner(
        [&](const fw::FileDialogRequest&) -> std::optional<std::string> { return std::nullopt; });
    const std::string other = (folder_ / "other.csv").string();
    EXPECT_FALSE(Tree().Export(endpoints));
    fw::set_file_dialog_runner(before);
    EXPECT_FALSE(fs::exists(other));

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].type, fw::kSaveFileDialog);
    ASSERT_FALSE(asked[0].filters.empty());
    EXPECT_EQ(asked[0].filters[0].pattern, "*.csv");
    std::ifstream in(path, std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(),
              "Number of endpoints,2\r\n"
              "Number of events,1\r\n"
              "Number of attributes,1\r\n"
              "// Event List\r\n"
              "Weather,Sun,Rain\r\n"
              "// Endpoint Data\r\n"
              "Weather,Probability,Attribute1\r\n"
              "Sun,0.25,10\r\n"
              "Rain,0.75,-4\r\n");
}

}  // namespace
}  // namespace jov
