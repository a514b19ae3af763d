// The commands that link a node's data or a model's values through the link dialogs, in the
// running program against a SQLite data source made by the test and, where a workbook is
// needed, a real headless Calc: the series grid's "&l" and the information bar's "L" buttons
// rewrite the node's cells with one link; the linked-values commands take their undo snapshot
// under their own caption, drop it when the dialog is cancelled, and show the choice on the
// ribbon; the get/pay entry "<Link Excel Metric>" makes a metric node of a formula range and
// names it as the branch's get/pay.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QListView>
#include <QStandardItemModel>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/ui/shell/ribbon_refill.h"
#include "core/command_ids.h"
#include "database/connection.h"
#include "database/linked_values.h"
#include "database/ui/add_from_program_dialog.h"
#include "database/ui/db_link_dialog.h"
#include "framework/dialogs.h"
#include "framework/ribbon_bar.h"
#include "framework/ribbon_model.h"
#include "links/link_sources.h"
#include "links/ui/range_names_dialog.h"
#include "model/drawing_undo.h"
#include "model/records.h"
#include "model/string_table.h"
#include "nodedef/node_cells.h"
#include "nodedef/ui/data_grid.h"
#include "nodedef/ui/node_info_bar.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/link/relay_message.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "tests/support/database_fixture.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/drawing_desktop.h"
#include "tests/support/drawn_model.h"
#include "tests/support/node_sheet_pages.h"
#include "tests/support/workspace_holder.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

namespace fs = std::filesystem;
using odbc::Param;
using testdb::Backend;
using testdb::TestDatabase;

std::vector<std::string> entries_of(const ModelNode& node, int which) {
    std::vector<std::string> out;
    for (int i = 0; i < node.table_entries[which]; ++i) out.push_back(table_entry(node, which, i));
    return out;
}

// The texts a data column of the series grid shows, row by row.
std::vector<std::string> series_texts(CSeriesGrid* grid, int column) {
    std::vector<std::string> out;
    for (int r = 0; r < grid->model()->rowCount(); ++r) out.push_back(grid->CellText(r, column).toStdString());
    return out;
}

std::vector<std::string> captions(const CDrawDoc& model) {
    std::vector<std::string> out;
    for (const char* c : drawing_undo_captions(model)) out.push_back(c ? c : "(none)");
    return out;
}

// The program with the test's own message boxes (every one recorded in `boxes_`, answered OK
// or Yes) and a model in its window; the node definition sheets are answered by the tests.
class LinkCallersTest : public fixture::DrawingDesktopTest {
protected:
    explicit LinkCallersTest(const char* prefix) : fixture::DrawingDesktopTest(prefix) {}

    void StartModel() {
        fixture::start_drawing_desktop(desktop_, boxes_);
        desktop_workspace()->pathName = (desktop_.folder() / "work.da").string();
        model = NewModel();
        ASSERT_NE(model, nullptr);
    }

    // The node's definition opened with Edit; `act` runs on its data page of the mode, shown,
    // and the sheet then closes with OK. False when no sheet with such a page opened.
    bool EditData(ModelNode* node, int mode, const std::function<void(CNodeData*)>& act) {
        auto ran = std::make_shared<bool>(false);
        fixture::when_modal<CNodeInfoPropertySheet>([ran, mode, act](CNodeInfoPropertySheet* sheet) {
            if (CNodeData* page = fixture::data_page(sheet, mode)) {
                fixture::show_page(sheet, page);
                QApplication::processEvents();
                act(page);
                *ran = true;
            } else {
                for (int i = 0; i < sheet->PageCount(); ++i)
                    if (auto* p = dynamic_cast<CNodeData*>(sheet->Page(i)))
                        ADD_FAILURE() << "no data page of mode " << mode << "; one of mode " << p->Mode();
            }
            if (sheet->isVisible()) sheet->accept();
        });
        model->ClearSelection();
        model->Select(kSelNode, node, true);
        App().RouteCommand(kCommandEditObject);
        Settle();
        return *ran;
    }

    CDrawDoc* model = nullptr;
};

// ---- database sources ----------------------------------------------------------------------

class DatabaseLinkCallersTest : public LinkCallersTest {
protected:
    DatabaseLinkCallersTest() : LinkCallersTest("jov-link-callers-db-") {}

    void SetUp() override {
        db = TestDatabase::Make(Backend::SQLite);
        db.CreateTable("Costs", {"RecordID INTEGER", "ModelID INTEGER", "ProjectID INTEGER", "NodeID VARCHAR(300)",
                                 "Dims INTEGER", "Rows INTEGER", "Cols INTEGER", "Data_001 DOUBLE PRECISION",
                                 "Data_002 DOUBLE PRECISION", "Data_003 DOUBLE PRECISION",
                                 "Data_004 DOUBLE PRECISION"});
        Row(1, 3, 17, "Price", 1, 0, 3);
        Row(2, 3, 17, "Mix", 2, 2, 2);
        Row(3, 3, 17, "Rate", 0, 0, 0);
        StartModel();
        if (HasFatalFailure()) return;
        info = workspace_services.portfolio.database_info(*desktop_workspace());
        ASSERT_NE(info, nullptr);
        for (int i = 0; i < kDatabaseFieldRoleCount; ++i)
            info->fieldNames[static_cast<std::size_t>(i)] = kDefaultDatabaseFieldNames[i];
        info->dataSourceName = db.dsn;
        ASSERT_TRUE(read_database_catalog(*info).ok);
        info->catalogLoaded = 1;
    }
    void TearDown() override {
        if (info) info->ClearCatalog().dataSourceName.clear();
    }
    void Row(int record, int model_id, int project, const std::string& node, int dims, int rows, int cols) {
        db.Exec("INSERT INTO \"Costs\" VALUES (?, ?, ?, ?, ?, ?, ?, 1, 2, 3, 4)",
                {Param(std::int64_t{record}), Param(std::int64_t{model_id}), Param(std::int64_t{project}), Param(node),
                 Param(std::int64_t{dims}), Param(std::int64_t{rows}), Param(std::int64_t{cols})});
    }
    // The node takes its data from the model's database source of model 3, project 17.
    void LinkToDatabase(ModelNode* node) {
        LinkSource* source = find_or_add_database_source(*model, db.dsn + "|3|17");
        node->link_source = source;
        ++source->init_count;
    }
    // Answers the next database link dialog: what it was asked for, then the row with the ID
    // chosen with OK, or Cancel when `id` is empty.
    struct Asked {
        int values = -2;
        std::string table, link_id;
    };
    std::shared_ptr<Asked> AnswerDatabaseLink(const std::string& id) {
        auto asked = std::make_shared<Asked>();
        fixture::when_modal<CDBLinkDlg>([asked, id](CDBLinkDlg* d) {
            asked->values = d->valuesRequired;
            asked->table = d->TableBox()->currentText().toStdString();
            asked->link_id = d->linkId;
            if (id.empty()) {
                d->reject();
                return;
            }
            d->SelectRow(id);
            d->accept();
        });
        return asked;
    }

    TestDatabase db;
    DatabaseInfo* info = nullptr;
};

// A row vector of three values linked to the database: "&l" stands where the fill button
// would, asks for three values starting at the node's own link, and leaves the link in the
// first cell and the others empty; Cancel changes nothing.
TEST_F(DatabaseLinkCallersTest, SeriesGridLinksToANodeIdOfTheDatabase) {
    ModelNode* costs = model->AddNode(kValueNode, "Costs");
    costs->dimensions = 1;
    costs->rows = 0;
    costs->columns = 3;
    ASSERT_TRUE(store_string_table(model->pool, *costs, 1, {"=[Costs.NodeID]=Rate", "2", "3"}, 1));
    LinkToDatabase(costs);

    std::shared_ptr<Asked> cancelled, chosen;
    std::vector<std::string> after_cancel, after_link;
    bool link_shown = false, fill_shown = true;
    ASSERT_TRUE(EditData(costs, kDataValues, [&](CNodeData* page) {
        link_shown = page->LinkButton()->isVisible();
        fill_shown = page->FillButton()->isVisible();
        cancelled = AnswerDatabaseLink("");
        QTest::mouseClick(page->LinkButton(), Qt::LeftButton);
        after_cancel = series_texts(page->SeriesView(), 1);
        chosen = AnswerDatabaseLink("Price");
        QTest::mouseClick(page->LinkButton(), Qt::LeftButton);
        after_link = series_texts(page->SeriesView(), 1);
    }));
    EXPECT_TRUE(link_shown);
    EXPECT_FALSE(fill_shown);
    EXPECT_EQ(cancelled->values, 3);
    EXPECT_EQ(cancelled->table, "Costs");
    EXPECT_EQ(cancelled->link_id, "Rate");
    EXPECT_EQ(after_cancel, (std::vector<std::string>{"=[Costs.NodeID]=Rate", "2", "3"}));
    EXPECT_EQ(after_link, (std::vector<std::string>{"=[Costs.NodeID]=Price[3]", "", ""}));
    EXPECT_EQ(entries_of(*costs, 1), (std::vector<std::string>{"=[Costs.NodeID]=Price[3]", "", ""}));
    EXPECT_EQ(costs->columns, 3);
}

// The information bar of a chance node with three states linked to the database: L of row 1
// is offered on the first cell only; it asks for three probabilities and leaves the link in
// the first cell and the others empty, the values untouched.
TEST_F(DatabaseLinkCallersTest, InformationBarLinksTheProbabilitiesToTheDatabase) {
    ModelNode* market = model->AddNode(kChanceNode, "Market");
    market->SetStateNames({"Low", "Mid", "High"}, model->pool);
    market->state_count = 3;
    ASSERT_TRUE(store_string_table(model->pool, *market, 0, {".2", ".3", ".5"}, 3));
    ASSERT_TRUE(store_string_table(model->pool, *market, 1, {"10", "20", "30"}, 3));
    LinkToDatabase(market);

    std::shared_ptr<Asked> asked;
    bool shown = false, first_enabled = false, second_enabled = true, value_link_shown = false;
    std::string row_text;
    std::vector<std::string> cells;
    ASSERT_TRUE(EditData(market, kDataBoth, [&](CNodeData* page) {
        CNodeInfoDialogBar* bar = page->Bar();
        shown = bar->LinkButton(0)->isVisible();
        value_link_shown = bar->LinkButton(1)->isVisible();
        first_enabled = bar->LinkButton(0)->isEnabled();
        bar->OnEditChar(CNodeInfoDialogBar::kShowCell, true, 1);
        second_enabled = bar->LinkButton(0)->isEnabled();
        bar->OnEditChar(CNodeInfoDialogBar::kShowCell, true, 0);
        asked = AnswerDatabaseLink("Price");
        QTest::mouseClick(bar->LinkButton(0), Qt::LeftButton);
        row_text = bar->Row(0)->text().toStdString();
        cells = page->Cells().tables[0];
    }));
    EXPECT_TRUE(shown);
    EXPECT_TRUE(value_link_shown);
    EXPECT_TRUE(first_enabled);
    EXPECT_FALSE(second_enabled);
    EXPECT_EQ(asked->values, 3);
    EXPECT_EQ(row_text, "=[Costs.NodeID]=Price[3]");
    EXPECT_EQ(cells, (std::vector<std::string>{"=[Costs.NodeID]=Price[3]", "", ""}));
    EXPECT_EQ(entries_of(*market, 0), (std::vector<std::string>{"=[Costs.NodeID]=Price[3]", "", ""}));
    EXPECT_EQ(entries_of(*market, 1), (std::vector<std::string>{"10", "20", "30"}));
}

// A chance node conditioned on a decision, one column a named distribution and the other
// plain probabilities: neither form of the first cell can take one link for the table, and
// nothing is asked or changed.
TEST_F(DatabaseLinkCallersTest, MixedDiscreteAndNamedColumnsRefuseTheLink) {
    ModelNode* invest = model->AddNode(kDecisionNode, "Invest");
    invest->SetStateNames({"Yes", "No"}, model->pool);
    invest->state_count = 2;
    ModelNode* market = model->AddNode(kChanceNode, "Market");
    market->SetStateNames({"Good", "Bad"}, model->pool);
    market->state_count = 2;
    ASSERT_NE(model->NewArc(kArcProbabilities, invest, market), nullptr);
    const std::string normal = std::string(1, static_cast<char>(kNamedDistributionAlt)) + "normal;10;2;";
    const std::vector<std::string> named_first{normal, normal, ".4", ".6"};
    const std::vector<std::string> plain_first{".4", ".6", normal, normal};
    LinkToDatabase(market);

    for (const auto& table : {named_first, plain_first}) {
        SCOPED_TRACE(table[0]);
        ASSERT_TRUE(store_string_table(model->pool, *market, 0, table, 2));
        boxes_.clear();
        // A dialog that should not open is answered; the watch ends with the case.
        auto dialog_opened = std::make_shared<bool>(false);
        auto done = std::make_shared<bool>(false);
        fixture::when_modal<CDBLinkDlg>(
            [dialog_opened, done](CDBLinkDlg* d) {
                *dialog_opened = true;
                d->reject();
            },
            500, done.get());
        std::vector<std::string> cells;
        // Conditioned, the node's probabilities have a page of their own.
        ASSERT_TRUE(EditData(market, kDataProbabilities, [&](CNodeData* page) {
            ASSERT_TRUE(page->Bar()->LinkButton(0)->isEnabled())
                << page->Bar()->isEnabled() << " cell " << page->Bar()->CurrentCell() << " parameters "
                << page->Bar()->ParameterCount() << " flags " << page->StateFlags() << " boxes " << boxes_.size()
                << (boxes_.empty() ? std::string() : boxes_.back());
            QTest::mouseClick(page->Bar()->LinkButton(0), Qt::LeftButton);
            cells = page->Cells().tables[0];
        })) << boxes_.size() << " " << (boxes_.empty() ? std::string() : boxes_.front());
        Settle();
        *done = true;
        EXPECT_FALSE(*dialog_opened);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0], "Can't use init links with a mixed discrete/named distribution");
        EXPECT_EQ(cells, table);
        EXPECT_EQ(entries_of(*market, 0), table);
    }
}

// Database Initialization-Linked...: one snapshot under its caption around the dialog, the
// ribbon's Linked Node button showing the command afterwards; closing the dialog without OK
// leaves no snapshot. With only the decision tree shown, the user is told where the nodes are.
TEST_F(DatabaseLinkCallersTest, DatabaseLinkedValuesTakeTheirSnapshotAndShowOnTheRibbon) {
    const std::vector<std::string> before = captions(*model);
    auto listed = std::make_shared<std::string>();
    fixture::when_modal<CDBLinkDlg>([listed](CDBLinkDlg* d) {
        for (int i = 0; i < d->Rows().rowCount(); ++i)
            *listed += d->Rows().index(i, 0).data().toString().toStdString() + ",";
        d->SelectRow("Rate");
        d->CreateNodes();
        d->accept();
    });
    Command(kCommandDatabaseInitializationLinked);
    Settle();
    std::string names;
    for (ModelNode* n = model->node_first[kValueNode]; n; n = n->next) names += fixture::name_of(n) + ",";
    ASSERT_NE(fixture::find_node(*model, "Rate"), nullptr)
        << *listed << " made " << names << " " << (boxes_.empty() ? std::string() : boxes_.back());
    std::vector<std::string> after = captions(*model);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after[0], "Add Database Initialization-Linked Values");
    const fw::RibbonControl* split = Frame().RibbonState()->FindGroupControlAt(kRibbonGroupDiagramNode, 2);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->face, kCommandDatabaseInitializationLinked);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();

    // Closed without OK: no new snapshot, and the ribbon keeps its face.
    fixture::when_modal<CDBLinkDlg>([](CDBLinkDlg* d) { d->reject(); });
    Command(kCommandDatabaseInitializationLinked);
    EXPECT_EQ(captions(*model), after);

    // Only the tree pane shown: the nodes are made in the diagram all the same, and said so.
    View()->Splitter()->setSizes({0, 400});
    Settle();
    ASSERT_EQ(View()->Splitter()->sizes().value(0), 0) << View()->Splitter()->sizes().value(1);
    fixture::when_modal<CDBLinkDlg>([](CDBLinkDlg* d) { d->accept(); });
    Command(kCommandDatabaseInitializationLinked);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back(), "Linked nodes created in the influence diagram.");
}

// Jov Program Calculation-Linked...: offered without a calculation program, it says so and
// opens Manage Links, taking no snapshot; with one, its snapshot has its own caption, and a
// cancelled choice leaves none.
TEST_F(DatabaseLinkCallersTest, ProgramLinkedValuesNeedTheCalculationProgram) {
    EXPECT_TRUE(fixture::command_enabled(App(), kCommandJovProgramCalculationLinked));
    const std::string caption = "Add Program Calculation-Linked Values";
    std::string sheet_title;
    fixture::when_modal<fw::PropertySheet>([&sheet_title](fw::PropertySheet* sheet) {
        sheet_title = sheet->windowTitle().toStdString();
        sheet->reject();
    });
    Command(kCommandJovProgramCalculationLinked);
    Settle();
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.front(), "There is no Jov Calculation Program from which to add linked values.");
    EXPECT_EQ(sheet_title, "Manage Links - " + model->title);
    for (const std::string& c : captions(*model)) EXPECT_NE(c, caption);

    const std::vector<std::string> before = captions(*model);
    CEditTextDoc& calc = desktop_workspace()->AddProgram("Calc");
    calc.SetText("value rate = 0.07;\nvalue Profit = rate * 2;\nsequence: get Profit\n");
    model->include_path_2 = calc.title;
    model->has_include_2 = true;
    fixture::when_modal<CAddFromProgramDlg>([](CAddFromProgramDlg* d) { d->reject(); });
    Command(kCommandJovProgramCalculationLinked);
    EXPECT_EQ(captions(*model), before);
    fixture::when_modal<CAddFromProgramDlg>([](CAddFromProgramDlg* d) {
        d->List()->selectionModel()->select(d->Values().index(1, 0), QItemSelectionModel::Select);  // rate
        d->accept();
    });
    Command(kCommandJovProgramCalculationLinked);
    Settle();
    ASSERT_NE(fixture::find_node(*model, "rate"), nullptr);
    const std::vector<std::string> after = captions(*model);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after[0], caption);
    EXPECT_EQ(Frame().RibbonState()->FindGroupControlAt(kRibbonGroupDiagramNode, 2)->face,
              kCommandJovProgramCalculationLinked);
}

// ---- workbook sources, through Calc ----------------------------------------------------------

const std::string kRelay = std::string(JOV_BINARY_DIR) + "/app/jov-sheetrelay";

std::string calc_skip_reason() {
    if (access("/usr/lib/libreoffice/program/soffice", X_OK) != 0) return "LibreOffice Calc is not installed";
    if (access(kRelay.c_str(), X_OK) != 0) return "jov-sheetrelay was not built (no office SDK)";
    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) return "openpyxl is missing";
    return {};
}

// Inputs!B1 Price 2, B3 Profit = Price * 2 (a formula), B6:C7 Rates 2 x 2, each a defined name.
void make_workbook(const std::string& path) {
    const std::string script = "import openpyxl\n"
                               "from openpyxl.workbook.defined_name import DefinedName\n"
                               "wb = openpyxl.Workbook()\n"
                               "ws = wb.active\n"
                               "ws.title = 'Inputs'\n"
                               "ws['B1'] = 2\n"
                               "ws['B3'] = '=Price*2'\n"
                               "ws['B6'] = 1.5\n"
                               "ws['C6'] = 2.5\n"
                               "ws['B7'] = 3.5\n"
                               "ws['C7'] = 4.5\n"
                               "for n, c in (('Price', '$B$1'), ('Profit', '$B$3'), ('Rates', '$B$6:$C$7')):\n"
                               "    wb.defined_names.append(DefinedName(n, attr_text='Inputs!' + c))\n"
                               "wb.save('" + path + "')\n";
    ASSERT_EQ(write_file_atomic(path + ".py", script), 0);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + path + ".py").c_str()), 0);
}

class WorkbookLinkCallersTest : public LinkCallersTest {
protected:
    WorkbookLinkCallersTest() : LinkCallersTest("jov-link-callers-book-") {}
    ~WorkbookLinkCallersTest() override {
        uninstall_sheet_link();
        if (relay_ && relay_->connected()) relay_->close_server();
    }

    // A relay of the test's own with its own Calc, installed as the program's link.
    bool StartRelay() {
        const std::string dir = (desktop_.folder() / "relay").string();
        mkdir(dir.c_str(), 0700);
        RelayEndpoint endpoint;
        endpoint.socket_path = relay::relay_default_socket_path(dir);
        endpoint.key_path = relay::relay_key_path(dir);
        endpoint.timeout_ms = 60000;
        std::string error;
        const int pid = start_detached_process(
            kRelay, {"--socket", endpoint.socket_path, "--key-file", endpoint.key_path, "--profile", dir + "/office"},
            dir + "/relay.log", &error);
        if (pid <= 0) return false;
        relay_ = std::make_unique<RelayClient>(endpoint);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!relay_->connect() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!relay_->connected()) return false;
        install_sheet_link(endpoint, SheetLinkOptions{}, test_workspaces());
        return true;
    }

    // The range list's names; the row named `name` chosen with OK (Cancel when empty).
    struct Listed {
        std::vector<std::string> names;
        int required = -2, link_kind = -1;
    };
    static std::shared_ptr<Listed> AnswerRangeNames(const std::string& name) {
        auto listed = std::make_shared<Listed>();
        fixture::when_modal<CCellNamesDlg>(
            [listed, name](CCellNamesDlg* d) {
                listed->required = d->requiredCount;
                listed->link_kind = d->linkKind;
                for (int i = 0; i < d->List()->topLevelItemCount(); ++i)
                    listed->names.push_back(d->List()->topLevelItem(i)->text(0).toStdString());
                if (name.empty()) {
                    d->reject();
                    return;
                }
                d->SelectByName(name);
                d->OkButton()->click();
            },
            6000);
        return listed;
    }

    std::unique_ptr<RelayClient> relay_;
};

// One workbook, three callers: the series grid of a 2 x 2 matrix, the information bar of a
// value node, and the get/pay entry "<Link Excel Metric>" of a branch.
TEST_F(WorkbookLinkCallersTest, LinksChosenAmongTheWorkbooksRangeNames) {
    if (const std::string why = calc_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    StartModel();
    ASSERT_FALSE(HasFatalFailure());
    const std::string book = (desktop_.folder() / "Book.xlsx").string();
    make_workbook(book);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(StartRelay());
    int answer = 0;
    LinkSource* source = find_or_add_link_source(*model, nullptr, nullptr, book, -1, -1, LINK_KIND_SPREADSHEET,
                                                 &answer, false, true);
    ASSERT_NE(source, nullptr);

    // The matrix: the range list asks for its four cells as an initialization link.
    ModelNode* rates = model->AddNode(kValueNode, "Rates");
    rates->dimensions = 2;
    rates->rows = 2;
    rates->columns = 2;
    ASSERT_TRUE(store_string_table(model->pool, *rates, 1, {"1", "2", "3", "4"}, 2));
    rates->link_source = source;
    ++source->init_count;
    std::shared_ptr<Listed> listed;
    std::vector<std::string> first_column, second_column;
    ASSERT_TRUE(EditData(rates, kDataValues, [&](CNodeData* page) {
        listed = AnswerRangeNames("Rates");
        QTest::mouseClick(page->LinkButton(), Qt::LeftButton);
        first_column = series_texts(page->SeriesView(), 1);
        second_column = series_texts(page->SeriesView(), 2);
    }));
    EXPECT_EQ(listed->required, 4);
    EXPECT_EQ(listed->link_kind, kCellNamesInitLinks);
    EXPECT_EQ(first_column, (std::vector<std::string>{"=Inputs!Rates", ""}));
    EXPECT_EQ(second_column, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(entries_of(*rates, 1), (std::vector<std::string>{"=Inputs!Rates", "", "", ""}));

    // The information bar of a scalar value node: one value, a single-cell range.
    ModelNode* price = model->AddNode(kValueNode, "Price");
    ASSERT_TRUE(store_string_table(model->pool, *price, 1, {"7"}, 1));
    price->link_source = source;
    ++source->init_count;
    std::string row_text;
    ASSERT_TRUE(EditData(price, kDataValues, [&](CNodeData* page) {
        listed = AnswerRangeNames("Price");
        QTest::mouseClick(page->Bar()->LinkButton(0), Qt::LeftButton);
        row_text = page->Bar()->Row(0)->text().toStdString();
    }));
    EXPECT_EQ(listed->required, 1);
    EXPECT_EQ(row_text, "=Inputs!Price");
    EXPECT_EQ(entries_of(*price, 1), std::vector<std::string>{"=Inputs!Price"});

    // The get/pay: the model needs a calculation link to the workbook and a selected branch.
    ModelNode* go = model->AddNode(kDecisionNode, "Go");
    go->SetStateNames({"yes", "no"}, model->pool);
    go->state_count = 2;
    set_node_link(*model, price, "Inputs!Price", book, -1, -1, LINK_KIND_SPREADSHEET, &answer, false, true);
    Command(kCommandDefaultTree);
    ASSERT_NE(model->tree_first, nullptr);
    TreeNode* branch = model->tree_first->first_child;
    ASSERT_NE(branch, nullptr);
    model->ClearSelection();
    model->Select(kSelTreeBranch, branch, true);
    model->last_tree_branch = branch;
    App().RefreshRibbonControls(kRibbonGetPay);
    Settle();
    auto* getpay = Frame().Ribbon()->Tabs()->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(kRibbonGetPay));
    ASSERT_NE(getpay, nullptr);
    const int last = getpay->count() - 1;
    ASSERT_GE(last, 0);
    ASSERT_EQ(getpay->itemText(last).toStdString(), "<Link Excel Metric>");
    const std::vector<std::string> before = captions(*model);

    // Cancelled: nothing changes and no snapshot stays.
    listed = AnswerRangeNames("");
    getpay->setCurrentIndex(last);
    Q_EMIT getpay->activated(last);
    Settle();
    EXPECT_EQ(listed->names, std::vector<std::string>{"Profit"});  // formula ranges only
    EXPECT_EQ(captions(*model), before);
    EXPECT_EQ(branch->get_pay, nullptr);

    // Chosen: a metric node of the formula range, its name the branch's get/pay, under one
    // snapshot of its own.
    App().RefreshRibbonControls(kRibbonGetPay);
    Settle();
    listed = AnswerRangeNames("Profit");
    getpay->setCurrentIndex(getpay->count() - 1);
    Q_EMIT getpay->activated(getpay->count() - 1);
    Settle();
    ModelNode* profit = fixture::find_node(*model, "Profit");
    ASSERT_NE(profit, nullptr);
    ASSERT_NE(profit->definition, nullptr);
    EXPECT_STREQ(profit->definition, "Inputs!Profit");
    EXPECT_FALSE(profit->HasData());
    ASSERT_NE(branch->get_pay, nullptr);
    EXPECT_STREQ(branch->get_pay, "Profit");
    const std::vector<std::string> after = captions(*model);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after[0], "Link Metric to Get/Pay");
}

}  // namespace
}  // namespace jov
