// The framework's row model: a vector of rows shown in columns; each change tells the views of
// the rows it touched, so that a view's selection stays on its row. Qt's model tester watches.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QListView>
#include <QSignalSpy>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/row_model.h"

namespace jov::fw {
namespace {

struct Person {
    std::string name;
    int age = 0;
};

// Name and age, the age also as a number in the user role.
std::unique_ptr<RowModel<Person>> people() {
    // The column functions stand in the same order as the headers. For a role it does not serve, a
    // column returns an invalid QVariant, which Qt reads as no data.
    return std::make_unique<RowModel<Person>>(
        QStringList{QStringLiteral("Name"), QStringLiteral("Age")},
        std::vector<RowModel<Person>::Column>{
            [](const Person& p, int role) {
                return role == Qt::DisplayRole ? QVariant(QString::fromStdString(p.name))
                                               : QVariant();
            },
            [](const Person& p, int role) {
                if (role == Qt::DisplayRole) return QVariant(QString::number(p.age));
                return role == Qt::UserRole ? QVariant(p.age) : QVariant();
            }});
}

// Reads through index() and data(), as a view would, so the checks cover what is shown rather than
// the stored rows.
std::vector<std::string> names(const QAbstractItemModel& model) {
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.push_back(model.index(row, 0).data().toString().toStdString());
    return out;
}

TEST(RowModelTest, ShowsColumnsAndHeaders) {
    auto model = people();
    // Attached before the first Assign so that it sees every change; in Fatal mode a broken model
    // rule aborts the whole test program. Declared after the model, it is destroyed first.
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->Assign({{"Ann", 31}, {"Bo", 4}});
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->columnCount(), 2);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Age"));
    EXPECT_EQ(model->index(1, 1).data().toString(), QStringLiteral("4"));
    EXPECT_EQ(model->index(0, 1).data(Qt::UserRole).toInt(), 31);
    EXPECT_FALSE(model->index(0, 0).data(Qt::UserRole).isValid());
    // Row 2 is one past the last of the two rows, so no index exists for it.
    EXPECT_FALSE(model->index(2, 0).isValid());
    // A table has no children; its rows are selectable and not editable.
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 0);
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsSelectable);
}

TEST(RowModelTest, EachChangeTellsTheViewsOfItsRowsOnly) {
    auto model = people();
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->Assign({{"Ann", 31}, {"Bo", 4}, {"Cy", 60}});
    QListView view;
    view.setModel(model.get());
    view.setCurrentIndex(model->index(1, 0));
    // A persistent index is moved by the model's insert and remove notifications; a plain
    // QModelIndex would go on pointing at row 1 whoever stood there.
    const QPersistentModelIndex bo = model->index(1, 0);

    // The spies are connected after the first Assign, so its reset is not counted.
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    // The steps run in order on one model, each starting from the rows the previous one left. Bo
    // moves from row 1 to 2 at the insert, back to 1 when Al is removed, and stays there.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> after;
        int inserted_at;  // -1: no insert
        int removed_at;   // -1: no removal
        int changed_at;   // -1: no change
    } steps[] = {
        {"insert at the top", [&] { model->Insert(0, {"Al", 9}); }, {"Al", "Ann", "Bo", "Cy"}, 0, -1, -1},
        {"append", [&] { model->Append({"Di", 2}); }, {"Al", "Ann", "Bo", "Cy", "Di"}, 4, -1, -1},
        {"remove one", [&] { model->Remove(0); }, {"Ann", "Bo", "Cy", "Di"}, -1, 0, -1},
        {"remove two", [&] { model->Remove(2, 2); }, {"Ann", "Bo"}, -1, 2, -1},
        {"remove none", [&] { model->Remove(1, 0); }, {"Ann", "Bo"}, -1, -1, -1},
        {"set", [&] { model->Set(0, {"Anne", 32}); }, {"Anne", "Bo"}, -1, -1, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Clearing limits the counts to one step. The reset spy is left out on purpose, as its
        // count must stay 0 through all the steps.
        inserted.clear();
        removed.clear();
        changed.clear();
        s.act();
        EXPECT_EQ(names(*model), s.after);
        // Asserted rather than expected, because the first recorded signal is read next and must
        // exist.
        ASSERT_EQ(inserted.count(), s.inserted_at < 0 ? 0 : 1);
        if (s.inserted_at >= 0) {
            // Argument 0 of the signal is the parent and argument 1 the first row, so removing two
            // rows at 2 reports 2.
            EXPECT_EQ(inserted[0][1].toInt(), s.inserted_at);
        }
        ASSERT_EQ(removed.count(), s.removed_at < 0 ? 0 : 1);
        if (s.removed_at >= 0) {
            EXPECT_EQ(removed[0][1].toInt(), s.removed_at);
        }
        ASSERT_EQ(changed.count(), s.changed_at < 0 ? 0 : 1);
        if (s.changed_at >= 0) {
            // The whole row, every column.
            EXPECT_EQ(changed[0][0].value<QModelIndex>(), model->index(s.changed_at, 0));
            EXPECT_EQ(changed[0][1].value<QModelIndex>(), model->index(s.changed_at, 1));
        }
        EXPECT_EQ(reset.count(), 0);
        // Bo's row and the view's current row follow Bo.
        ASSERT_TRUE(bo.isValid());
        EXPECT_EQ(bo.data().toString(), QStringLiteral("Bo"));
        // Holds only if the change was announced as rows inserted or removed; a reset would lose
        // the view's current row.
        EXPECT_EQ(view.currentIndex(), QModelIndex(bo));
    }
    // Set replaced the age along with the name.
    EXPECT_EQ(model->At(0).age, 32);

    // A new list is a reset.
    model->Assign({{"Eve", 1}});
    // The first reset counted, since none of the steps caused one.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(names(*model), std::vector<std::string>{"Eve"});
    // A reset drops persistent indexes, so nothing follows a row across a new list, even if the
    // same name were in it.
    EXPECT_FALSE(bo.isValid());
}

}  // namespace
}  // namespace jov::fw
