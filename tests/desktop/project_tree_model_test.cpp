// The project tree's item model in the running program: a run tells the model of its model's
// results, and only that document's rows change (rows inserted under it, its own row
// changed); the rows of other documents, their persistent indexes, the selection and the
// expansion stay. Documents added, renamed and deleted change their own rows only. Qt's model
// tester watches the model throughout.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "app/ui/shell/run_commands.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "workspace/ui/program_view.h"
#include "framework/ribbon_bar.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

// Drill or skip, with a risk profile stored by the run.
using fixture::kDrill;

// Whether `index` is `ancestor` or lies under it.
bool within(QModelIndex index, const QModelIndex& ancestor) {
    for (; index.isValid(); index = index.parent())
        if (index == ancestor) return true;
    return false;
}

class ProjectTreeModelTest : public ::testing::Test {
protected:
    ProjectTreeModelTest() {
        desktop_.Start();
        desktop_.host->box = [](const std::string&, unsigned) { return IDYES; };
        desktop_.host->prompt = [](PromptRequest&) { return kPromptDelete; };
        Settle();
        tester_ = std::make_unique<QAbstractItemModelTester>(
            &Rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    ~ProjectTreeModelTest() override {
        tester_.reset();
        desktop_.Stop();
    }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    CProjectTreeView& Tree() { return *Frame().ProjectTreeView(); }
    ProjectTreeModel& Rows() { return *Tree().TreeModel(); }
    void Settle() { fixture::settle(App()); }
    QModelIndex Find(const QModelIndex& parent, const QString& label) {
        for (int i = 0; i < Rows().rowCount(parent); ++i) {
            const QModelIndex row = Rows().index(i, 0, parent);
            if (row.data().toString() == label) return row;
            if (const QModelIndex below = Find(row, label); below.isValid()) return below;
        }
        return {};
    }
    CEditTextDoc& TypeProgram(const std::vector<std::string>& lines) {
        return fixture::type_driver_program(App(), lines);
    }
    void QuickRun() {
        auto* button = Frame().Ribbon()->QuickAccess()->findChild<QToolButton*>(
            QStringLiteral("RibbonQuick%1").arg(kCommandRunShownMethod));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
    }

    fixture::DesktopApp desktop_{"jov-treemodel-"};
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(ProjectTreeModelTest, ARunChangesOnlyItsModelsRowsAndKeepsSelectionAndExpansion) {
    CEditTextDoc& program = TypeProgram(kDrill);
    // A second document, added to the workspace: the model is told and shows it in its folder.
    CEditTextDoc& spare = desktop_workspace()->AddProgram("Spare");
    Settle();
    const QPersistentModelIndex spare_row = Tree().FindDocumentIndex(&spare);
    ASSERT_TRUE(spare_row.isValid());
    EXPECT_EQ(spare_row.data().toString(), QStringLiteral("Spare"));
    const QPersistentModelIndex folder = spare_row.parent();
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(folder.data().toString(), QStringLiteral("Unreferenced programs"));
    const QPersistentModelIndex program_row = Tree().FindDocumentIndex(&program);
    ASSERT_TRUE(program_row.isValid());
    const int program_children = Rows().rowCount(program_row);

    // The user selects the spare program and collapses its folder; the tree has the focus.
    Tree().setFocus();
    Tree().setCurrentIndex(spare_row);
    Tree().collapse(folder);
    ASSERT_TRUE(Tree().isExpanded(program_row));

    QSignalSpy inserted(&Rows(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&Rows(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&Rows(), &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(&Rows(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&Rows(), &QAbstractItemModel::modelReset);
    // The selection stays the user's, or is the program's row when its window comes back to
    // the front after the run (the program's window selects its own row); which of the two
    // depends on when the windows are activated, never on anything else in the tree.
    const auto kept_or_program = [&] {
        return Tree().currentIndex() == QModelIndex(spare_row) || within(Tree().currentIndex(), program_row);
    };
    QuickRun();

    // The run's risk profile is a row inserted under the program; nothing else was inserted,
    // removed, moved or reset, and only the program's own rows changed.
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(moved.count(), 0);
    ASSERT_GE(inserted.count(), 1);
    for (const QList<QVariant>& signal : inserted)
        EXPECT_TRUE(within(signal[0].value<QModelIndex>(), program_row));
    for (const QList<QVariant>& signal : changed)
        EXPECT_TRUE(within(signal[0].value<QModelIndex>(), program_row))
            << signal[0].value<QModelIndex>().data().toString().toStdString();
    EXPECT_GT(Rows().rowCount(program_row), program_children);
    const QModelIndex profile = Rows().index(0, 0, program_row);
    EXPECT_TRUE(profile.data().toString().startsWith(QLatin1Char('{')))
        << profile.data().toString().toStdString();
    EXPECT_TRUE(Tree().isExpanded(program_row));

    // The other rows stayed what they were: the same persistent rows and expansion.
    ASSERT_TRUE(spare_row.isValid());
    EXPECT_EQ(spare_row.data().toString(), QStringLiteral("Spare"));
    EXPECT_TRUE(kept_or_program());
    EXPECT_EQ(Tree().ItemOf(spare_row)->document, &spare);
    EXPECT_FALSE(Tree().isExpanded(folder));

    // A second run replaces the profile: again only rows under the program change.
    inserted.clear();
    removed.clear();
    changed.clear();
    QuickRun();
    EXPECT_EQ(reset.count(), 0);
    for (const QSignalSpy* spy : {&inserted, &removed, &changed})
        for (const QList<QVariant>& signal : *spy)
            EXPECT_TRUE(within(signal[0].value<QModelIndex>(), program_row));
    EXPECT_TRUE(kept_or_program());
    EXPECT_FALSE(Tree().isExpanded(folder));
}

TEST_F(ProjectTreeModelTest, AddingRenamingAndDeletingADocumentTouchOnlyItsRows) {
    CEditTextDoc& first = desktop_workspace()->AddProgram("First");
    Settle();
    const QPersistentModelIndex first_row = Tree().FindDocumentIndex(&first);
    ASSERT_TRUE(first_row.isValid());
    const QPersistentModelIndex root = Rows().index(0, 0);

    // Added: one row inserted, in the folder of unreferenced programs.
    QSignalSpy inserted(&Rows(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&Rows(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&Rows(), &QAbstractItemModel::dataChanged);
    CEditTextDoc& second = desktop_workspace()->AddProgram("Second");
    Settle();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][0].value<QModelIndex>(), first_row.parent());
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(changed.count(), 0);
    const QPersistentModelIndex second_row = Tree().FindDocumentIndex(&second);
    ASSERT_TRUE(second_row.isValid());
    EXPECT_EQ(second_row.data().toString(), QStringLiteral("Second"));

    // Renamed in place: that row alone changes, and the rename reaches the document.
    inserted.clear();
    Tree().setCurrentIndex(second_row);
    ASSERT_TRUE(Rows().setData(second_row, QStringLiteral("Renamed")));
    QApplication::processEvents();
    EXPECT_EQ(second.title, "Renamed");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), QModelIndex(second_row));
    EXPECT_EQ(second_row.data().toString(), QStringLiteral("Renamed"));
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(Tree().currentIndex(), QModelIndex(second_row));

    // Deleted: its row goes, the first program's row stays valid and is selected next.
    changed.clear();
    // The question whether to delete the program: OK.
    desktop_.host->box = [](const std::string&, unsigned) { return IDOK; };
    ASSERT_TRUE(Tree().Delete(second_row));
    Settle();
    EXPECT_FALSE(second_row.isValid());
    ASSERT_TRUE(first_row.isValid());
    EXPECT_EQ(first_row.data().toString(), QStringLiteral("First"));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].value<QModelIndex>(), first_row.parent());
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(Tree().currentIndex(), QModelIndex(first_row));
    EXPECT_TRUE(root.isValid());

    // Deleting the folder's last program takes the folder away too: one row under the root.
    removed.clear();
    ASSERT_TRUE(Tree().Delete(first_row));
    Settle();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][0].value<QModelIndex>(), QModelIndex(root));
    EXPECT_FALSE(Find({}, QStringLiteral("Unreferenced programs")).isValid());
    EXPECT_EQ(Tree().currentIndex(), QModelIndex(root));
}

TEST_F(ProjectTreeModelTest, AClosedWorkspacesRowsStandForNothingUntilAnotherIsShown) {
    desktop_workspace()->AddProgram("Kept");
    Settle();
    const QModelIndex kept = Find({}, QStringLiteral("Kept"));
    ASSERT_TRUE(kept.isValid());
    ASSERT_NE(Tree().ItemOf(kept), nullptr);
    QSignalSpy reset(&Rows(), &QAbstractItemModel::modelReset);
    // The workspace goes: the model forgets it at once; its rows stay, standing for nothing,
    // and no command of the tree acts on them.
    Tree().setCurrentIndex(kept);
    close_workspace();
    Settle();
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(Rows().Workspace(), nullptr);
    EXPECT_EQ(Tree().ItemOf(kept), nullptr);
    EXPECT_FALSE(Tree().CanDelete(kept));
    EXPECT_FALSE(Tree().CanShowProperties(kept));
    // A new one is shown when the frame asks: a reset.
    open_new_workspace();
    Frame().RebuildProjectTree();
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(Rows().rowCount(), 1);
    EXPECT_FALSE(Find({}, QStringLiteral("Kept")).isValid());
    EXPECT_EQ(Rows().Workspace(), desktop_workspace());
}

}  // namespace
}  // namespace jov
