// The database link dialogs in the running program against a SQLite data source made by the
// test: "Database Initialization-Linked..." lists a node-keyed table's node IDs for the model
// and project of the latest record and makes linked value nodes; a table without node IDs lists
// its fields but not its role columns; select mode offers only the tables whose ID columns match
// the IDs given and gives the chosen row's shape; the query settings dialog follows the
// workspace's review-index settings.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QListView>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QStandardItemModel>
#include <QTreeView>
#include <fstream>
#include <string>
#include <vector>

#include "database/connection.h"
#include "database/ui/add_from_program_dialog.h"
#include "database/ui/db_link_dialog.h"
#include "database/ui/query_dialog.h"
#include "model/records.h"
#include "model/string_table.h"
#include "tests/support/database_fixture.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/drawing_desktop.h"
#include "tests/support/drawn_model.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

using odbc::Param;
using testdb::Backend;
using testdb::TestDatabase;

class DatabaseLinkDialogTest : public fixture::DrawingDesktopTest {
protected:
    DatabaseLinkDialogTest() : fixture::DrawingDesktopTest("jov-db-link-") {}

    void SetUp() override {
        db = TestDatabase::Make(Backend::SQLite);
        db.CreateTable("Costs", {"RecordID INTEGER", "ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)",
                                 "Dims INTEGER", "Rows INTEGER", "Cols INTEGER", "Data_001 DOUBLE PRECISION",
                                 "Data_002 DOUBLE PRECISION", "Data_003 DOUBLE PRECISION",
                                 "Data_004 DOUBLE PRECISION"});
        db.CreateTable("Plan", {"ModelID INTEGER", "ProjectID INTEGER", "RevisionID INTEGER", "ReviewTag INTEGER",
                                "Rate DOUBLE PRECISION", "label VARCHAR(20)"});
        db.CreateTable("ByModel", {"ModelID INTEGER", "Budget DOUBLE PRECISION"});
        Row(1, 2, 9, "Old", 0, 0, 0);
        Row(2, 3, 17, "Price", 1, 0, 3);
        Row(3, 3, 17, "Mix", 2, 2, 2);
        Row(4, 3, 17, "Rate", 0, 0, 0);
        Row(5, 3, 16, "Other project", 0, 0, 0);
        StartDrawing();
        model = NewModel();
        ASSERT_NE(model, nullptr);
        info = workspace_services.portfolio.database_info(*desktop_workspace());
        ASSERT_NE(info, nullptr);
        for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
            info->fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
        info->dataSourceName = db.dsn;
        ASSERT_TRUE(read_database_catalog(*info).ok);
        info->catalogLoaded = 1;
    }
    void TearDown() override { info->ClearCatalog().dataSourceName.clear(); }
    void Row(int record, int model_id, int project, const std::string& node, int dims, int rows, int cols) {
        db.Exec("INSERT INTO \"Costs\" VALUES (?, ?, ?, ?, ?, ?, ?, 1, 2, 3, 4)",
                {Param(std::int64_t{record}), Param(std::int64_t{model_id}), Param(std::int64_t{project}), Param(node),
                 Param(std::int64_t{dims}), Param(std::int64_t{rows}), Param(std::int64_t{cols})});
    }
    static std::vector<std::string> Column(const QAbstractItemModel& rows, int column) {
        std::vector<std::string> out;
        for (int i = 0; i < rows.rowCount(); ++i) out.push_back(rows.index(i, column).data().toString().toStdString());
        return out;
    }
    // Selects one row of the add-values dialog's list, as a click with Ctrl would.
    static void select_value(CAddFromProgramDlg& d, int row) {
        d.List()->selectionModel()->select(d.Values().index(row, 0), QItemSelectionModel::Select);
    }
    static std::vector<std::string> Tables(const QComboBox& box) {
        std::vector<std::string> out;
        for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
        return out;
    }

    TestDatabase db;
    CDrawDoc* model = nullptr;
    DatabaseInfo* info = nullptr;
};

TEST_F(DatabaseLinkDialogTest, CreateModeListsTheLatestModelsNodeIdsAndMakesLinkedNodes) {
    std::vector<std::string> ids, counts, dims, tables, header;
    std::string caption, model_id, project_id, first_table;
    std::vector<std::string> first_rows;
    bool create_enabled_before = true;
    fixture::when_modal<CDBLinkDlg>([&](CDBLinkDlg* d) {
        caption = d->windowTitle().toStdString();
        tables = Tables(*d->TableBox());
        // The first table in sorted order is shown first: a field table.
        first_table = d->TableBox()->currentText().toStdString();
        first_rows = Column(d->Rows(), 0);
        d->TableBox()->setCurrentIndex(d->TableBox()->findText(QStringLiteral("Costs")));
        d->OnSelchangeTable();
        header.push_back(d->Rows().headerData(0, Qt::Horizontal).toString().toStdString());
        ids = Column(d->Rows(), 0);
        counts = Column(d->Rows(), 2);
        dims = Column(d->Rows(), 3);
        model_id = d->ModelIdEdit()->text().toStdString();
        project_id = d->ProjectIdEdit()->text().toStdString();
        create_enabled_before = d->CreateButton()->isEnabled();
        // The table without node IDs lists its fields, the review tag among them.
        d->TableBox()->setCurrentIndex(d->TableBox()->findText(QStringLiteral("Plan")));
        d->OnSelchangeTable();
        header.push_back(d->Rows().headerData(0, Qt::Horizontal).toString().toStdString());
        header.push_back(d->ShowLinkedBox()->text().toStdString());
        for (const std::string& f : Column(d->Rows(), 0)) header.push_back(f);
        // Back to Costs: every row chosen and made into nodes, with the table name first.
        d->TableBox()->setCurrentIndex(d->TableBox()->findText(QStringLiteral("Costs")));
        d->OnSelchangeTable();
        d->PrefixBox()->setChecked(true);
        QTest::mouseClick(d->SelectAllButton(), Qt::LeftButton);
        QTest::mouseClick(d->CreateButton(), Qt::LeftButton);
        // Created nodes' IDs are linked now and leave the list; the dialog closes with Close.
        d->OnRefresh();
        header.push_back(std::to_string(d->Rows().rowCount()));
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    });
    Command(kCommandDatabaseInitializationLinked);
    EXPECT_EQ(caption, "Create Database Linked Values");
    EXPECT_EQ(tables, (std::vector<std::string>{"ByModel", "Costs", "Plan"}));
    EXPECT_EQ(first_table, "ByModel");
    EXPECT_EQ(first_rows, std::vector<std::string>{"Budget"});
    // The most recent record is model 3's; its highest project is 17.
    EXPECT_EQ(model_id, "3");
    EXPECT_EQ(project_id, "17");
    EXPECT_EQ(ids, (std::vector<std::string>{"Mix", "Price", "Rate"}));
    EXPECT_EQ(counts, (std::vector<std::string>{"4", "3", "1"}));
    EXPECT_EQ(dims, (std::vector<std::string>{"2", "1", "0"}));
    EXPECT_FALSE(create_enabled_before);
    EXPECT_EQ(header, (std::vector<std::string>{"NodeID", "Field", "Show fields already lin&ked", "label", "Rate",
                                                "ReviewTag", "0"}));

    ModelNode* mix = fixture::find_node(*model, "Costs Mix");
    ModelNode* price = fixture::find_node(*model, "Costs Price");
    ModelNode* rate = fixture::find_node(*model, "Costs Rate");
    std::string names;
    for (ModelNode* n = model->node_first[kValueNode]; n; n = n->next) names += "[" + fixture::name_of(n) + "]";
    ASSERT_TRUE(mix && price && rate) << names;
    auto link_of = [](const ModelNode* n) {
        std::int32_t offset = 0;
        std::memcpy(&offset, n->tables[1], sizeof offset);
        return std::string(n->tables[1] + offset);
    };
    EXPECT_EQ(link_of(mix), "=[Costs.NodeID]=Mix[2][2]");
    EXPECT_EQ(link_of(price), "=[Costs.NodeID]=Price[3]");
    EXPECT_EQ(link_of(rate), "=[Costs.NodeID]=Rate");
    EXPECT_EQ(mix->dimensions, 2);
    EXPECT_EQ(mix->rows, 2);
    EXPECT_EQ(mix->columns, 2);
    EXPECT_EQ(price->dimensions, 1);
    EXPECT_EQ(price->columns, 3);
    EXPECT_EQ(price->table_entries[1], 3);
    ASSERT_NE(rate->link_source, nullptr);
    EXPECT_EQ(std::string(rate->link_source->name), db.dsn + "|3|17");
    EXPECT_EQ(rate->link_source, mix->link_source);
    EXPECT_TRUE(rate->link_source->flags & kDatabaseLinkSource);
}

TEST_F(DatabaseLinkDialogTest, MissingIdsRefuseTheNodesAndNoDataSourceClosesTheDialog) {
    CDBLinkDlg d(*info, desktop_workspace(), db.dsn, -1, 1, "Costs", "", "", "", &Frame());
    d.model = model;
    ASSERT_TRUE(d.OnInitDialog());
    d.ModelIdEdit()->setText(QString());
    d.List()->selectAll();
    EXPECT_EQ(d.CreateNodes(), 0);
    EXPECT_EQ(boxes_.back(), "Missing or invalid model ID. Please specify.");
    d.ModelIdEdit()->setText(QStringLiteral("3"));
    d.ProjectIdEdit()->setText(QStringLiteral("x"));
    EXPECT_EQ(d.CreateNodes(), 0);
    EXPECT_EQ(boxes_.back(), "Missing or invalid project ID. Please specify.");
    EXPECT_EQ(model->NodeCount(), 0);

    CDBLinkDlg none(*info, desktop_workspace(), "", -1, 0, "", "", "", "", &Frame());
    EXPECT_FALSE(none.OnInitDialog());
    EXPECT_EQ(boxes_.back(), kNoDataSource);
}

TEST_F(DatabaseLinkDialogTest, SelectModeOffersMatchingTablesAndGivesTheRowsShape) {
    // A model ID and no project ID: only the table with a model ID column and no project column.
    CDBLinkDlg by_model(*info, desktop_workspace(), db.dsn, 1, 0, "", "", "3", "", &Frame());
    ASSERT_TRUE(by_model.OnInitDialog());
    EXPECT_EQ(Tables(*by_model.TableBox()), std::vector<std::string>{"ByModel"});
    EXPECT_EQ(by_model.windowTitle().toStdString(), "Select Database Link");
    EXPECT_TRUE(by_model.CreateButton()->isHidden());

    // The node's own link is selected when the dialog opens and stays listed though in use.
    CDBLinkDlg d(*info, desktop_workspace(), db.dsn, 3, 0, "Costs", "=[Costs.NodeID]=Price[3]", "3", "17", &Frame());
    d.model = model;
    d.nodeDimensions = 1;
    ASSERT_TRUE(d.OnInitDialog());
    EXPECT_EQ(d.linkId, "Price");
    EXPECT_EQ(d.colsText, "3");
    d.FindSelection();
    ASSERT_GE(d.selectedIndex, 0);
    EXPECT_EQ(d.RowAt(d.selectedIndex).id, "Price");
    EXPECT_TRUE(d.OkButton()->isEnabled());
    const std::size_t before = boxes_.size();
    d.accept();
    EXPECT_EQ(boxes_.size(), before);  // three values of one dimension: nothing asked
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.tableName, "Costs");
    EXPECT_EQ(d.rowsText, "");
    EXPECT_EQ(d.colsText, "3");
    EXPECT_EQ(d.tableHasNodeIds, 1);

    // A 2 x 2 row for a node needing three values is asked about; the shape is both counts.
    CDBLinkDlg m(*info, desktop_workspace(), db.dsn, 3, 0, "Costs", "", "3", "17", &Frame());
    ASSERT_TRUE(m.OnInitDialog());
    m.SelectRow("Mix");
    m.accept();
    EXPECT_EQ(boxes_.back(),
              "The number of fields for this Node ID is greater than the number of values required. Are you sure you want to select this Node ID?");
    EXPECT_EQ(m.rowsText, "2");
    EXPECT_EQ(m.colsText, "2");
}

TEST_F(DatabaseLinkDialogTest, QuerySettingsFollowTheReviewIndexSettings) {
    info->revisionTracking = 1;
    info->reviewIndexConfigured = 1;
    info->reviewIndexTable = "Plan";  // has no RevisionDate column
    info->reviewPeriodLabels = {"Q1", "Q2"};
    info->reviewPeriodCodes = {"10", "20"};
    info->reviewTagLabels = {"Draft", "Final"};
    info->reviewTagCodes = {"1", "2"};
    CQueryDlg d(info, &Frame());
    d.reviewPeriodCode = 20;
    d.OnInitDialog();
    EXPECT_EQ(d.windowTitle().toStdString(), "Data Extraction Options");
    EXPECT_TRUE(d.MissingRadio(1)->isChecked());
    EXPECT_EQ(d.PeriodList()->currentText().toStdString(), "Q2");
    EXPECT_EQ(d.TagList()->currentIndex(), -1);
    EXPECT_FALSE(d.PeriodList()->isEnabled());
    EXPECT_FALSE(d.DatePicker()->isEnabled());
    EXPECT_EQ(d.reviewTableHasRevisionDate, 0);

    QTest::mouseClick(d.EarlierRevisionBox(), Qt::LeftButton);
    EXPECT_TRUE(d.DatePicker()->isEnabled());
    // A review index without a revision date rules out the earlier revision.
    QTest::mouseClick(d.ReviewIndexBox(), Qt::LeftButton);
    EXPECT_TRUE(d.PeriodList()->isEnabled());
    EXPECT_FALSE(d.EarlierRevisionBox()->isChecked());
    EXPECT_FALSE(d.EarlierRevisionBox()->isEnabled());
    d.accept();
    EXPECT_EQ(boxes_.back(), kSelectReviewPeriodAndTag);
    EXPECT_EQ(d.result(), 0);
    d.TagList()->setCurrentIndex(1);
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.reviewPeriodCode, 20);
    EXPECT_EQ(d.reviewTagCode, 2);
    EXPECT_EQ(d.earlierRevision, 0);
    EXPECT_EQ(d.selectReviewIndex, 1);

    // Without revision tracking the data-set choices are off.
    info->revisionTracking = 0;
    CQueryDlg off(info, &Frame());
    off.earlierRevision = 1;
    off.OnInitDialog();
    EXPECT_EQ(off.earlierRevision, 0);
    EXPECT_FALSE(off.DataSetsGroup()->isEnabled());
    EXPECT_FALSE(off.EarlierRevisionBox()->isChecked());
}

TEST_F(DatabaseLinkDialogTest, ProgramValuesBecomeDriverOrMetricNodes) {
    CEditTextDoc& calc = desktop_workspace()->AddProgram("Calc");
    calc.SetText("value rate = 0.07;\narray Mix = {1,2;3,4};\nvalue Profit = rate * 2;\nsequence: get Profit\n");
    model->include_path_2 = calc.title;
    model->has_include_2 = true;

    // The program's values are read under the "Gathering values" box, which is gone once they
    // are listed.
    std::vector<std::string> waits;
    int closed = 0;
    desktop_.host->wait_box_opened = [&waits](const std::string& text) { waits.push_back(text); };
    desktop_.host->wait_box_closed = [&closed] { ++closed; };
    std::vector<std::string> offered;
    fixture::when_modal<CAddFromProgramDlg>([&](CAddFromProgramDlg* d) {
        EXPECT_EQ(waits, std::vector<std::string>{"Gathering values"});
        EXPECT_EQ(closed, 1);
        for (int i = 0; i < d->Values().rowCount(); ++i)
            offered.push_back(d->Values().index(i, 0).data().toString().toStdString());
        select_value(*d, 0);  // Mix
        select_value(*d, 2);  // rate
        QTest::mouseClick(d->MetricBox(), Qt::LeftButton);
        QTest::mouseClick(d->MetricBox(), Qt::LeftButton);  // back to drivers
        d->accept();
    });
    Command(kCommandJovProgramCalculationLinked);
    // The list is sorted, case ignored.
    EXPECT_EQ(offered, (std::vector<std::string>{"Mix", "Profit", "rate"}));
    EXPECT_EQ(waits, std::vector<std::string>{"Gathering values"});
    desktop_.host->wait_box_opened = nullptr;
    desktop_.host->wait_box_closed = nullptr;
    ModelNode* mix = fixture::find_node(*model, "Mix");
    ModelNode* rate = fixture::find_node(*model, "rate");
    ASSERT_TRUE(mix && rate);
    EXPECT_EQ(fixture::find_node(*model, "Profit"), nullptr);
    EXPECT_EQ(mix->dimensions, 2);
    EXPECT_EQ(table_entry(*mix, 1, 3), "4");
    EXPECT_EQ(table_entry(*rate, 1, 0), "0.07");
    EXPECT_TRUE(rate->flags & kNodeWorkbookDriver);

    // As metrics: the program computes them, so they take no data.
    fixture::when_modal<CAddFromProgramDlg>([&](CAddFromProgramDlg* d) {
        select_value(*d, 1);  // Profit
        d->MetricBox()->setChecked(true);
        d->accept();
    });
    Command(kCommandJovProgramCalculationLinked);
    ModelNode* profit = fixture::find_node(*model, "Profit");
    ASSERT_NE(profit, nullptr);
    EXPECT_TRUE(profit->flags & kNodeMetric);
    EXPECT_EQ(profit->table_entries[1], 0);
}

TEST_F(DatabaseLinkDialogTest, TheSpreadsheetDialogOffersWorkbooksAndGivesTheFullPath) {
    const std::string folder = desktop_.folder().string();
    std::ofstream(folder + "/book.xlsx") << "x";  // the dialog takes only a file that exists
    std::string filter;
    fixture::when_modal<QFileDialog>([&](QFileDialog* d) {
        filter = d->selectedNameFilter().toStdString();
        d->selectFile(QString::fromStdString(folder + "/book.xlsx"));
        QMetaObject::invokeMethod(d, "accept");
    });
    std::string path = folder + "/start.xls";
    EXPECT_EQ(browse_for_spreadsheet(path, 1, &Frame()), 1);
    EXPECT_EQ(filter, "Excel Files (*.xl*)");
    EXPECT_EQ(path, folder + "/book.xlsx");

    fixture::when_modal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_EQ(browse_for_spreadsheet(path, 1, &Frame()), 0);
    EXPECT_EQ(path, folder + "/book.xlsx");
}

}  // namespace
}  // namespace jov
