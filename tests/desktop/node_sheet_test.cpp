// The node definition sheet through the running main window: placing a node opens it on
// General, a double-click opens it on the node's data; names, states, probabilities and values
// typed and pasted into its pages reach the model, so that the decision analysis gives the
// expected value worked by hand; Cancel leaves the model's record bytes as they were.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTableView>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QPrinter>
#include <QProcess>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/hosts/link_text_picker.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "framework/cell_table.h"
#include "framework/text_print.h"
#include "model/draw_doc.h"
#include "model/record_file.h"
#include "model/string_table.h"
#include "workspace/workspace.h"
#include "core/prompt.h"
#include "framework/report_ctrl.h"
#include "nodedef/ui/data_grid.h"
#include "nodedef/ui/expert_agg_dialog.h"
#include "nodedef/ui/general_page.h"
#include "views/ui/data_tree_canvas.h"
#include "nodedef/ui/infl_type_dialog.h"
#include "nodedef/ui/node_data_page.h"
#include "nodedef/ui/node_info_bar.h"
#include "nodedef/ui/node_sheet.h"
#include "nodedef/ui/replace_dialog.h"
#include "nodedef/ui/small_dialogs.h"
#include "tests/support/help_topics.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/drawn_model.h"
#include "tests/support/node_sheet_pages.h"
#include "tests/support/desktop_typing.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

using SheetAct = std::function<void(CNodeInfoPropertySheet*)>;

using fixture::record_bytes;

std::vector<std::string> entries(const ModelNode* n, int which) {
    auto texts = decode_string_table(n->tables[which], n->table_entries[which], n->table_bytes[which]);
    return texts ? *texts : std::vector<std::string>{"<damaged>"};
}

std::vector<std::string> states_of(const ModelNode* n) {
    std::vector<std::string> out;
    n->GetStateNames(out, true);
    return out;
}

template <class P>
P* page_of(CNodeInfoPropertySheet* sheet) {
    for (int i = 0; i < sheet->PageCount(); ++i)
        if (auto* p = dynamic_cast<P*>(sheet->Page(i))) return p;
    return nullptr;
}

using fixture::data_page;
using fixture::show_page;

// Types into the name edit as a user does: everything selected, then the keys.
void type_name(CNodeGeneral* general, const QString& name) {
    general->NameEdit()->setFocus();
    general->NameEdit()->selectAll();
    QTest::keyClicks(general->NameEdit(), name);
}

// The state list's open in-place editor.
QLineEdit* open_editor(QTableView* view) {
    // Editors closed before are deleted first, so that the one found is the open one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QLineEdit* found = nullptr;
    for (QLineEdit* e : view->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) found = e;
    return found;
}

// Renames row `row` of the state list through its in-place editor.
void rename_state(CNodeGeneral* general, int row, const QString& name) {
    QTableView* view = general->StateList();
    const QModelIndex index = general->States()->index(row, 0);
    view->setCurrentIndex(index);
    view->edit(index);
    QLineEdit* editor = open_editor(view);
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, name);
    QTest::keyClick(editor, Qt::Key_Return);
    // The item view commits an editor's text on its next turn of the event loop.
    QApplication::processEvents();
}

// Pastes a block of text at the grid's cell, as Ctrl+V does.
void paste(CDataGrid* grid, int row, int column, const QString& text) {
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(row, column));
    QApplication::clipboard()->setText(text);
    QTest::keyClick(grid, Qt::Key_V, Qt::ControlModifier);
}

// Types the text into a cell of the series grid through its edit box, as a user does.
void type_series_cell(CSeriesGrid* grid, int row, int column, const QString& text) {
    grid->setFocus();
    grid->FocusCell(row, column);
    const QModelIndex index = grid->model()->index(row, column);
    grid->edit(index);
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(index));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
}

// The texts the series grid shows in a data column.
std::vector<std::string> series_column(CSeriesGrid* grid, int column) {
    std::vector<std::string> out;
    for (int r = 0; r < grid->model()->rowCount(); ++r) out.push_back(grid->CellText(r, column).toStdString());
    return out;
}

// On the sheet of a value node just placed: the name typed, one dimension chosen on General,
// and the data page shown with its series grid. Null when the sheet has no such page.
CNodeData* one_dimension_data_page(CNodeInfoPropertySheet* sheet, const QString& name) {
    auto* general = page_of<CNodeGeneral>(sheet);
    if (general == nullptr) return nullptr;
    type_name(general, name);
    general->DimensionButton(1)->click();
    CNodeData* data = data_page(sheet, kDataValues);
    if (data != nullptr) show_page(sheet, data);
    return data;
}

// Answers the next variable chooser: the names it offers are added to `offered`, and `name` is
// chosen with OK (the first entry stays chosen when `name` is not offered).
void choose_variable(std::vector<QString>& offered, const QString& name) {
    fixture::when_modal<CSelectVarDlg>([&offered, name](CSelectVarDlg* dialog) {
        QAbstractItemModel* rows = dialog->List()->model();
        for (int r = 0; r < rows->rowCount(); ++r) offered.push_back(rows->index(r, 0).data().toString());
        const QModelIndexList found = rows->match(rows->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
        if (!found.isEmpty()) dialog->List()->setCurrentIndex(found.front());
        QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
}

class NodeSheetTest : public ::testing::Test {
protected:
    void Start() {
        fixture::start_drawing_desktop(desktop_, boxes_);
        Settle();
        App().RouteCommand(kCommandNewModel);
        Settle();
        Frame().resize(1200, 860);
        Settle();
    }
    ~NodeSheetTest() override { desktop_.Stop(); }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    CInflView* View() { return dynamic_cast<CInflView*>(Frame().ActiveView()); }
    CDrawDoc& Model() { return View()->Doc(); }
    DiagramCanvas& Canvas() { return *View()->Canvas(); }
    void Command(int id) { fixture::command(App(), id); }
    void Click(const QPoint& at) {
        QTest::mouseClick(&Canvas(), Qt::LeftButton, Qt::NoModifier, at);
        Settle();
    }
    // Runs `act` on the sheet as soon as it is shown, then presses OK unless `act` closed it.
    void WhenSheet(SheetAct act, int tries = 500) {
        QTimer::singleShot(10, [this, act, tries] {
            if (auto* sheet = qobject_cast<CNodeInfoPropertySheet*>(QApplication::activeModalWidget())) {
                ++sheets_;
                act(sheet);
                if (sheet->isVisible()) sheet->accept();
            } else if (tries > 0) {
                WhenSheet(act, tries - 1);
            }
        });
    }
    // Places a node with the add command and a click; the sheet that opens on it gets `act`.
    ModelNode* Place(int command, const QPoint& at, SheetAct act) {
        const int before = sheets_;
        Command(command);
        WhenSheet(std::move(act));
        Click(at);
        EXPECT_EQ(sheets_, before + 1) << "no sheet opened for the new node";
        return Model().last_node;
    }
    // A double-click on the node opens its sheet.
    void DoubleClick(const QPoint& at, SheetAct act) {
        const int before = sheets_;
        WhenSheet(std::move(act));
        QTest::mouseDClick(&Canvas(), Qt::LeftButton, Qt::NoModifier, at);
        Settle();
        EXPECT_EQ(sheets_, before + 1) << "no sheet opened on the double-click";
    }
    void Arc(const QPoint& from, const QPoint& to) {
        Click(from);
        Command(kCommandAddArc);
        Click(to);
    }
    // A value node "Profit" at `at`, influenced by the nodes at `from`.
    ModelNode* PlaceProfitFedBy(const QPoint& at, std::initializer_list<QPoint> from) {
        ModelNode* profit = Place(kCommandAddValue, at, [](CNodeInfoPropertySheet* sheet) {
            type_name(page_of<CNodeGeneral>(sheet), "Profit");
        });
        for (const QPoint& f : from) Arc(f, at);
        QTest::keyClick(&Canvas(), Qt::Key_Escape);
        Settle();
        return profit;
    }
    // A value node "Profit" at `at`, influenced by the node at `from`, its values pasted as a
    // column of the data page.
    ModelNode* PlaceProfit(const QPoint& at, const QPoint& from, const QString& values) {
        ModelNode* profit = PlaceProfitFedBy(at, {from});
        DoubleClick(at, [values](CNodeInfoPropertySheet* sheet) {
            auto* data = data_page(sheet, kDataValues);
            ASSERT_NE(data, nullptr);
            paste(data->Grid(), 0, 1, values);
        });
        return profit;
    }
    // The decision Invest (Yes, No) at `at_decision` and the chance node Market (Good, Bad) at
    // `at_chance`; Market's sheet then gets `more` before it closes.
    void PlaceInvestAndMarket(const QPoint& at_decision, const QPoint& at_chance, SheetAct more = nullptr) {
        Place(kCommandAddNode, at_decision, [](CNodeInfoPropertySheet* sheet) {
            auto* general = page_of<CNodeGeneral>(sheet);
            ASSERT_NE(general, nullptr);
            type_name(general, "Invest");
            rename_state(general, 0, "Yes");
            rename_state(general, 1, "No");
        });
        Place(kCommandAddDiscreteChance, at_chance, [more](CNodeInfoPropertySheet* sheet) {
            auto* general = page_of<CNodeGeneral>(sheet);
            ASSERT_NE(general, nullptr);
            type_name(general, "Market");
            general->StateList()->selectRow(2);
            QTest::mouseClick(general->DeleteButton(), Qt::LeftButton);
            rename_state(general, 0, "Good");
            rename_state(general, 1, "Bad");
            if (more) more(sheet);
        });
    }
    // The run's log; the test goes on in the model's window, in front of the run's chart.
    std::string RunLog() { return fixture::run_shown_analysis(App()); }

    fixture::DesktopApp desktop_{"jov-node-sheet-"};
    std::vector<std::string> boxes_;
    int sheets_ = 0;
};

TEST_F(NodeSheetTest, DefinedNodesRunToTheHandWorkedExpectedValue) {
    Start();
    ASSERT_NE(View(), nullptr);
    const QPoint at_decision(Canvas().width() / 2 - 200, Canvas().height() / 2 - 90);
    const QPoint at_chance(Canvas().width() / 2 - 200, Canvas().height() / 2 + 90);
    const QPoint at_value(Canvas().width() / 2 + 150, Canvas().height() / 2);

    // A new decision: the sheet opens on General; its name and two alternatives.
    ModelNode* invest = Place(kCommandAddNode, at_decision, [](CNodeInfoPropertySheet* sheet) {
        EXPECT_EQ(sheet->ActivePage(), page_of<CNodeGeneral>(sheet));
        auto* general = page_of<CNodeGeneral>(sheet);
        ASSERT_NE(general, nullptr);
        type_name(general, "Invest");
        EXPECT_EQ(general->IdentifierLabel()->text(), "Invest");
        EXPECT_EQ(sheet->windowTitle(), "Node Definition: Invest");
        ASSERT_EQ(general->States()->Count(), 2);
        rename_state(general, 0, "Yes");
        rename_state(general, 1, "No");
    });
    ASSERT_NE(invest, nullptr);
    EXPECT_EQ(invest->GetName(true), "Invest");
    EXPECT_EQ(states_of(invest), (std::vector<std::string>{"Yes", "No"}));
    EXPECT_TRUE(invest->role_flags & kRoleDefinitionConfirmed);
    // The new model had no tree yet: its first node starts the generated default tree, which
    // the tree pane then draws instead of the empty-model picture.
    ASSERT_NE(Model().tree_first, nullptr);
    EXPECT_EQ(Model().tree_first->model_node, invest);
    EXPECT_TRUE(Model().IsDefaultTree());

    // A new chance node: three default outcomes, one deleted (after the question), two renamed.
    ModelNode* market = Place(kCommandAddDiscreteChance, at_chance, [this](CNodeInfoPropertySheet* sheet) {
        auto* general = page_of<CNodeGeneral>(sheet);
        ASSERT_NE(general, nullptr);
        type_name(general, "Market");
        ASSERT_EQ(general->States()->Count(), 3);
        general->StateList()->selectRow(2);
        boxes_.clear();
        QTest::mouseClick(general->DeleteButton(), Qt::LeftButton);
        EXPECT_EQ(boxes_, std::vector<std::string>{"Reduction in states will result in node data being deleted. Continue?"});
        ASSERT_EQ(general->States()->Count(), 2);
        // Two states are the least: the next delete is refused.
        general->StateList()->selectRow(1);
        boxes_.clear();
        QTest::mouseClick(general->DeleteButton(), Qt::LeftButton);
        EXPECT_EQ(boxes_, std::vector<std::string>{"An event must have at least two states."});
        EXPECT_EQ(general->States()->Count(), 2);
        rename_state(general, 0, "Good");
        rename_state(general, 1, "Bad");
        // The probabilities on the data page, pasted as a block.
        CNodeData* data = data_page(sheet, kDataBoth);
        ASSERT_NE(data, nullptr);
        show_page(sheet, data);
        ASSERT_EQ(data->Cells().Count(), 2);
        paste(data->Grid(), 0, 1, "0.6\n0.4\n");
    });
    ASSERT_NE(market, nullptr);
    EXPECT_EQ(states_of(market), (std::vector<std::string>{"Good", "Bad"}));
    EXPECT_EQ(entries(market, 0), (std::vector<std::string>{"0.6", "0.4"}));

    // The value node, fed by both.
    ModelNode* profit = PlaceProfitFedBy(at_value, {at_decision, at_chance});
    ASSERT_NE(profit, nullptr);
    // The default tree follows the diagram: Invest, then Market, then one endpoint.
    {
        std::vector<ModelNode*> chain;
        for (TreeNode* t = Model().tree_first; t; t = t->first_child) chain.push_back(t->model_node);
        EXPECT_EQ(chain, (std::vector<ModelNode*>{invest, market, nullptr}));
    }

    // Its values: a double-click opens the data page; a block pasted over the grid's value
    // column fills the cells Invest x Market in order.
    DoubleClick(at_value, [](CNodeInfoPropertySheet* sheet) {
        auto* data = data_page(sheet, kDataValues);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(sheet->ActivePage(), data);
        ASSERT_EQ(data->Cells().Count(), 4);
        EXPECT_EQ(data->Cells().dim_names, (std::vector<std::string>{"Invest", "Market"}));
        paste(data->Grid(), 0, 2, "100\r\n-50\r\n0\r\n0");
    });
    EXPECT_EQ(entries(profit, 1), (std::vector<std::string>{"100", "-50", "0", "0"}));
    // max(0.6 x 100 + 0.4 x -50, 0) = 40.
    std::string log = RunLog();
    EXPECT_NE(log.find("Expected value = 40.0"), std::string::npos) << log;

    // New probabilities typed into the information bar: 0.8 for Good, Enter to its value row,
    // Enter to the next cell, 0.2 for Bad. max(0.8 x 100 + 0.2 x -50, 0) = 70.
    DoubleClick(at_chance, [](CNodeInfoPropertySheet* sheet) {
        auto* data = data_page(sheet, kDataBoth);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(sheet->ActivePage(), data);
        CNodeInfoDialogBar* bar = data->Bar();
        EXPECT_EQ(bar->RowLabel(0)->text(), "Probability:");
        EXPECT_EQ(bar->RowLabel(1)->text(), "Value:");
        EXPECT_EQ(bar->TypeList()->currentText(), "(discrete)");
        EXPECT_EQ(bar->Row(0)->text(), "0.6");
        bar->Row(0)->selectAll();
        QTest::keyClicks(bar->Row(0), "0.8");
        QTest::keyClick(bar->Row(0), Qt::Key_Return);
        QTest::keyClick(bar->Row(1), Qt::Key_Return);
        EXPECT_EQ(bar->CurrentCell(), 1);
        EXPECT_EQ(bar->Row(0)->text(), "0.4");
        bar->Row(0)->selectAll();
        QTest::keyClicks(bar->Row(0), "0.2");
        QTest::keyClick(bar->Row(0), Qt::Key_Down);
        // Down from the probability row goes to the value row of the same cell.
        EXPECT_EQ(bar->CurrentCell(), 1);
        QTest::keyClick(bar->Row(1), Qt::Key_Up);
        EXPECT_EQ(bar->CurrentCell(), 1);
        QTest::keyClick(bar->Row(0), Qt::Key_Up);
        EXPECT_EQ(bar->CurrentCell(), 0);
    });
    EXPECT_EQ(entries(market, 0), (std::vector<std::string>{"0.8", "0.2"}));
    log = RunLog();
    EXPECT_NE(log.find("Expected value = 70.0"), std::string::npos) << log;

    // Cancel after changes on two pages leaves the model exactly as it was.
    const std::vector<unsigned char> before = record_bytes(Model());
    DoubleClick(at_value, [](CNodeInfoPropertySheet* sheet) {
        auto* data = data_page(sheet, kDataValues);
        paste(data->Grid(), 1, 2, "999");
        auto* general = page_of<CNodeGeneral>(sheet);
        show_page(sheet, general);
        type_name(general, "Gain");
        general->ConstantBox()->setChecked(true);
        show_page(sheet, data);
        sheet->reject();
    });
    EXPECT_EQ(record_bytes(Model()), before);
    EXPECT_EQ(profit->GetName(true), "Profit");
    EXPECT_EQ(entries(profit, 1), (std::vector<std::string>{"100", "-50", "0", "0"}));
    log = RunLog();
    EXPECT_NE(log.find("Expected value = 70.0"), std::string::npos) << log;
}

// A renamed node whose old name is used in node data: the workspace's choice after a name
// change decides, and in ask mode a ticked box makes the answer the standing choice.
TEST_F(NodeSheetTest, RenamingANodeFollowsTheWorkspacesNameChangeChoice) {
    Start();
    const QPoint at_price(Canvas().width() / 2 - 200, Canvas().height() / 2);
    const QPoint at_profit(Canvas().width() / 2 + 150, Canvas().height() / 2);
    ModelNode* price = Place(kCommandAddNode, at_price, [](CNodeInfoPropertySheet* sheet) {
        type_name(page_of<CNodeGeneral>(sheet), "Price");
    });
    ASSERT_NE(price, nullptr);
    ModelNode* profit = PlaceProfit(at_profit, at_price, "Price*2\n3");
    ASSERT_NE(profit, nullptr);
    ASSERT_EQ(entries(profit, 1), (std::vector<std::string>{"Price*2", "3"}));
    CJovDoc* workspace = Model().workspace;
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(workspace->nameChangeMode, 2);

    std::vector<PromptRequest> asked;
    int answer = kPromptDefaultYes;
    int tick = 0;
    desktop_.host->prompt = [&](PromptRequest& request) {
        asked.push_back(request);
        request.check_state = tick;
        return answer;
    };
    auto rename = [&](const char* name) {
        DoubleClick(at_price, [name](CNodeInfoPropertySheet* sheet) {
            auto* general = page_of<CNodeGeneral>(sheet);
            ASSERT_NE(general, nullptr);
            show_page(sheet, general);
            type_name(general, name);
        });
    };
    struct Step {
        std::int32_t mode;  // the workspace's choice before the rename
        int answer, tick;   // to the question, when asked
        const char* name;
        bool asked;
        const char* data;           // the first value afterwards
        std::int32_t mode_after;
    };
    const Step steps[] = {
        {2, kPromptNo, 0, "Cost", true, "Price*2", 2},
        // "Cost" is used nowhere: no question.
        {2, kPromptDefaultYes, 0, "Price", false, "Price*2", 2},
        {2, kPromptDefaultYes, 1, "Fee", true, "Fee*2", 1},
        {1, kPromptNo, 0, "Tax", false, "Tax*2", 1},
        {0, kPromptDefaultYes, 0, "Levy", false, "Tax*2", 0},
        {0, kPromptDefaultYes, 0, "Tax", false, "Tax*2", 0},
        {2, kPromptNo, 1, "Duty", true, "Tax*2", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        workspace->nameChangeMode = step.mode;
        answer = step.answer;
        tick = step.tick;
        asked.clear();
        rename(step.name);
        ASSERT_EQ(asked.size(), step.asked ? 1u : 0u);
        if (step.asked) {
            EXPECT_EQ(asked[0].question,
                      "You have changed the node name. The old name is used in node data and/or get/pay "
                      "expressions.\r\n\r\nWould you like to replace all occurrences of the old name with the new "
                      "name?");
            EXPECT_EQ(asked[0].check_text, "Don't &ask again (can be changed in File | Options | General).");
            EXPECT_FALSE(asked[0].show_cancel);
        }
        EXPECT_EQ(price->GetName(true), step.name);
        EXPECT_EQ(entries(profit, 1).at(0), step.data);
        EXPECT_EQ(workspace->nameChangeMode, step.mode_after);
    }
}

TEST_F(NodeSheetTest, NamesAndStatesAreCheckedWhenThePageIsLeft) {
    Start();
    const QPoint at(Canvas().width() / 2, Canvas().height() / 2);
    Place(kCommandAddControlled, at, [this](CNodeInfoPropertySheet* sheet) {
        auto* general = page_of<CNodeGeneral>(sheet);
        ASSERT_NE(general, nullptr);
        struct Case {
            const char* name;
            const char* message;
        };
        for (const Case& c : {Case{"", "You must specify a name for this node."},
                              Case{"   ", "You must specify a valid name for this node."},
                              Case{"value",
                                   "You may not use reserved words (decision, chance, value, sequence, decide, etc.) "
                                   "for node names. Reserved words are all lower case (e.g., value is a reserved "
                                   "word; Value is not)."}}) {
            general->NameEdit()->setPlainText(QString::fromLatin1(c.name));
            boxes_.clear();
            sheet->accept();
            EXPECT_TRUE(sheet->isVisible()) << c.name;
            EXPECT_EQ(boxes_, std::vector<std::string>{c.message}) << c.name;
        }
        type_name(general, "Value");
        // States: "A" and " a" are distinct; "A" and " A" are not.
        rename_state(general, 0, "A");
        rename_state(general, 1, " A");
        boxes_.clear();
        sheet->accept();
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(boxes_, std::vector<std::string>{"State names must be distinct."});
        rename_state(general, 1, "a");
        // A new state at the end, named by its position; the default moves with an insert.
        QTest::mouseClick(general->AddButton(), Qt::LeftButton);
        ASSERT_NE(open_editor(general->StateList()), nullptr);
        QTest::keyClick(open_editor(general->StateList()), Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_EQ(general->States()->Count(), 3);
        EXPECT_EQ(general->States()->Text(2, 0), "State3");
        general->StateList()->selectRow(1);
        QTest::mouseClick(general->DefaultButton(), Qt::LeftButton);
        EXPECT_EQ(general->States()->Text(1, 1), "(Default)");
        general->StateList()->selectRow(0);
        QTest::mouseClick(general->InsertButton(), Qt::LeftButton);
        ASSERT_NE(open_editor(general->StateList()), nullptr);
        QTest::keyClick(open_editor(general->StateList()), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(general->States()->Text(0, 0), "State4");
        EXPECT_EQ(general->DefaultState(), 2);
        boxes_.clear();
    });
    ModelNode* node = Model().last_node;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetName(true), "Value");
    EXPECT_EQ(states_of(node), (std::vector<std::string>{"State4", "A", "a", "State3"}));
    EXPECT_EQ(node->default_state, 2);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// "Print All Comments..." on the General page keeps the comment typed there and prints the
// model's annotation listing: the title line, each annotated node under its kind's label and
// its lines. The printout goes to a PDF whose text is read back.
TEST_F(NodeSheetTest, PrintAllCommentsPrintsTheModelsAnnotations) {
    Start();
    const std::filesystem::path pdf = desktop_.folder() / "comments.pdf";
    int printed = 0;
    const fw::PrintDialogRunner before =
        fw::set_print_dialog_runner([&](QPrinter& printer, bool, const fw::PagePrinter& pages, QWidget*) {
            ++printed;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString(pdf.string()));
            pages(printer);
            return true;
        });
    const QPoint at(Canvas().width() / 2, Canvas().height() / 2);
    std::string name;
    Place(kCommandAddDiscreteChance, at, [&name](CNodeInfoPropertySheet* sheet) {
        auto* general = page_of<CNodeGeneral>(sheet);
        ASSERT_NE(general, nullptr);
        name = general->NameEdit()->toPlainText().toStdString();
        general->CommentsEdit()->setFocus();
        QTest::keyClicks(general->CommentsEdit(), "Market demand next year");
        QTest::mouseClick(general->PrintCommentsButton(), Qt::LeftButton);
    });
    fw::set_print_dialog_runner(before);
    EXPECT_EQ(printed, 1);
    ModelNode* node = Model().last_node;
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->comment, nullptr);
    EXPECT_STREQ(node->comment, "Market demand next year");
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QString::fromStdString(pdf.string()), QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(20000));
    const std::string listing = text.readAllStandardOutput().toStdString();
    EXPECT_NE(listing.find("Annotations for: " + Model().title), std::string::npos) << listing;
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(node->GetName(true), name);
    const std::size_t label = listing.find("Chance Event: " + name);
    ASSERT_NE(label, std::string::npos) << listing;
    EXPECT_NE(listing.find("Market demand next year", label), std::string::npos) << listing;
}

// A double-click on an arc asks what the influence means. Invest {Yes, No} feeds Profit with
// 40 when Yes and 100 when No: the expected value is 100. Unticking "Different values" keeps
// only the slice of Invest's middle state, (2 - 1) / 2 = 0, so Profit is 40 whatever the
// decision and the expected value is 40. Cancel changes nothing.
TEST_F(NodeSheetTest, DoubleClickOnAnArcEditsTheInfluenceType) {
    Start();
    const QPoint at_decision(Canvas().width() / 2 - 200, Canvas().height() / 2);
    const QPoint at_value(Canvas().width() / 2 + 150, Canvas().height() / 2);
    Place(kCommandAddNode, at_decision, [](CNodeInfoPropertySheet* sheet) {
        auto* general = page_of<CNodeGeneral>(sheet);
        ASSERT_NE(general, nullptr);
        type_name(general, "Invest");
        rename_state(general, 0, "Yes");
        rename_state(general, 1, "No");
    });
    ModelNode* profit = PlaceProfit(at_value, at_decision, QStringLiteral("40\n100"));
    ASSERT_NE(profit, nullptr);
    ASSERT_EQ(entries(profit, 1), (std::vector<std::string>{"40", "100"}));
    std::string log = RunLog();
    ASSERT_NE(log.find("Expected value = 100"), std::string::npos) << log;
    ModelArc* arc = profit->first_in_arc;
    ASSERT_NE(arc, nullptr);
    ASSERT_EQ(arc->flags & kArcKindBits, kArcValues);

    const QPoint middle = (at_decision + at_value) / 2;
    const std::vector<unsigned char> before = record_bytes(Model());
    std::string caption;
    fixture::when_modal<CInflArcTypeDlg>([&caption](CInflArcTypeDlg* dialog) {
        caption = dialog->windowTitle().toStdString();
        EXPECT_FALSE(dialog->ProbabilitiesGroup()->isVisible());
        EXPECT_TRUE(dialog->Values()->isChecked());
        dialog->Values()->click();
        dialog->reject();
    });
    QTest::mouseDClick(&Canvas(), Qt::LeftButton, Qt::NoModifier, middle);
    Settle();
    EXPECT_EQ(caption, "Value Influence Type");
    EXPECT_EQ(record_bytes(Model()), before);

    boxes_.clear();
    fixture::when_modal<CInflArcTypeDlg>([](CInflArcTypeDlg* dialog) {
        dialog->Values()->click();
        dialog->accept();
    });
    QTest::mouseDClick(&Canvas(), Qt::LeftButton, Qt::NoModifier, middle);
    Settle();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Node \"Invest\"conditions node \"Profit\". Data in Profit corresponding to Invest's states "
                         "will be deleted. Continue?");
    EXPECT_EQ(arc->flags & kArcKindBits, 0u);
    EXPECT_EQ(entries(profit, 1), (std::vector<std::string>{"40"}));
    log = RunLog();
    EXPECT_NE(log.find("Expected value = 40"), std::string::npos) << log;
}

// "Multiple Experts..." on the information bar of a two-state chance node: one expert with the
// fractiles 0.1, 0.2 and 0.7 has the mean 0.25 x (0.1 + 0.7) + 0.5 x 0.2 = 0.3 (not the median
// 0.2), which becomes the probability of Good; Profit 100 when Good and 0 when Bad gives the
// expected value 30.
TEST_F(NodeSheetTest, MultipleExpertsSetsTheFirstProbability) {
    Start();
    const QPoint at_chance(Canvas().width() / 2 - 200, Canvas().height() / 2);
    const QPoint at_value(Canvas().width() / 2 + 150, Canvas().height() / 2);
    bool combined = false;
    ModelNode* market = Place(kCommandAddDiscreteChance, at_chance, [&combined](CNodeInfoPropertySheet* sheet) {
        auto* general = page_of<CNodeGeneral>(sheet);
        ASSERT_NE(general, nullptr);
        type_name(general, "Market");
        general->StateList()->selectRow(2);
        QTest::mouseClick(general->DeleteButton(), Qt::LeftButton);
        ASSERT_EQ(general->States()->Count(), 2);
        rename_state(general, 0, "Good");
        rename_state(general, 1, "Bad");
        CNodeData* data = data_page(sheet, kDataBoth);
        ASSERT_NE(data, nullptr);
        show_page(sheet, data);
        CNodeInfoDialogBar* bar = data->Bar();
        ASSERT_TRUE(bar->ExpertsButton()->isVisible());
        ASSERT_TRUE(bar->ExpertsButton()->isEnabled());
        fixture::when_modal<CExpertAggDlg>([&combined](CExpertAggDlg* dialog) {
            dialog->Edit(CExpertAggDlg::kName)->setText(QStringLiteral("Ann"));
            dialog->Edit(CExpertAggDlg::kP10)->setText(QStringLiteral("0.1"));
            dialog->Edit(CExpertAggDlg::kP50)->setText(QStringLiteral("0.2"));
            dialog->Edit(CExpertAggDlg::kP90)->setText(QStringLiteral("0.7"));
            QTest::mouseClick(dialog->AddButton(), Qt::LeftButton);
            combined = dialog->ExpertCount() == 1;
            dialog->accept();
        });
        QTest::mouseClick(bar->ExpertsButton(), Qt::LeftButton);
        EXPECT_TRUE(bar->Row(0)->text().startsWith(QStringLiteral("Multiple Experts: ")));
        EXPECT_TRUE(bar->Row(0)->isReadOnly());
    });
    ASSERT_TRUE(combined);
    ASSERT_NE(market, nullptr);
    const std::vector<std::string> probabilities = entries(market, 0);
    ASSERT_EQ(probabilities.size(), 2u);
    ASSERT_FALSE(probabilities[0].empty());
    EXPECT_EQ(probabilities[0][0], '\x01');
    ASSERT_NE(PlaceProfit(at_value, at_chance, QStringLiteral("100\n0")), nullptr);
    const std::string log = RunLog();
    EXPECT_NE(log.find("Expected value = 30.0"), std::string::npos) << log;
}

// Market (Good, Bad) conditioned on Invest (Yes, No): the data page draws the tree of Invest
// and Market with one endpoint per cell, in the grid's order. A click on an endpoint makes its
// cell current in the bar and the grid; its right part is the value side.
TEST_F(NodeSheetTest, TheDataTreePicksTheCellClicked) {
    Start();
    const QPoint at_decision(Canvas().width() / 2 - 200, Canvas().height() / 2 - 90);
    const QPoint at_chance(Canvas().width() / 2 + 100, Canvas().height() / 2);
    PlaceInvestAndMarket(at_decision, at_chance);
    Arc(at_decision, at_chance);
    QTest::keyClick(&Canvas(), Qt::Key_Escape);
    Settle();
    DoubleClick(at_chance, [](CNodeInfoPropertySheet* sheet) {
        CNodeData* data = data_page(sheet, kDataBoth);
        ASSERT_NE(data, nullptr);
        show_page(sheet, data);
        DataTreeCanvas* tree = data->DataTree();
        ASSERT_NE(tree, nullptr);
        ASSERT_TRUE(tree->isVisible());
        ASSERT_EQ(tree->Cells().endpoints.size(), 4u);
        // Columns: Invest, Market, probability, value.
        paste(data->Grid(), 0, 2, "0.6\n0.4\n0.3\n0.7");
        paste(data->Grid(), 0, 3, "10\n20\n30\n40");
        EXPECT_EQ(tree->Cells().slot0, (std::vector<std::string>{"0.6", "0.4", "0.3", "0.7"}));
        EXPECT_EQ(tree->Cells().slot1, (std::vector<std::string>{"10", "20", "30", "40"}));
        CNodeInfoDialogBar* bar = data->Bar();
        // Focus moves only within the active window.
        sheet->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(sheet));
        QTest::mouseClick(tree, Qt::LeftButton, Qt::NoModifier, tree->CellPoint(2, true));
        EXPECT_EQ(bar->CurrentCell(), 2);
        EXPECT_EQ(bar->Row(0)->text(), QStringLiteral("0.3"));
        EXPECT_EQ(data->Grid()->currentIndex().row(), 2);
        EXPECT_EQ(tree->Cells().current_cell, 2);
        EXPECT_TRUE(tree->Cells().on_probability);
        QTest::mouseClick(tree, Qt::LeftButton, Qt::NoModifier, tree->CellPoint(3, false));
        EXPECT_EQ(bar->CurrentCell(), 3);
        EXPECT_EQ(bar->Row(bar->ValueRow())->text(), QStringLiteral("40"));
        EXPECT_EQ(QApplication::focusWidget(), bar->Row(bar->ValueRow()));
        EXPECT_FALSE(tree->Cells().on_probability);
        // A click beside every endpoint changes nothing.
        QTest::mouseClick(tree, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
        EXPECT_EQ(bar->CurrentCell(), 3);
        // Lengthen Branch widens the columns by 1.5 a step, up to 1.5 to the sixth; Shorten
        // Branch comes back down to 1. A column is 3u x the scale + 32u.
        const TreeNode* leaf = tree->Cells().endpoints[0];
        const double u = tree->Graphic().TreeUnit();
        for (int i = 0; i < 7; ++i) tree->ScaleBranches(true);
        EXPECT_DOUBLE_EQ(tree->BranchScale(), 11.390625);
        EXPECT_NEAR(leaf->ix - leaf->parent->ix, 11.390625 * 3 * u + 32 * u, 1.0);
        for (int i = 0; i < 7; ++i) tree->ScaleBranches(false);
        EXPECT_DOUBLE_EQ(tree->BranchScale(), 1.0);
        EXPECT_NEAR(leaf->ix - leaf->parent->ix, 35 * u, 1.0);
    });
    ModelNode* market = Model().FindNode("Market");
    ASSERT_NE(market, nullptr);
    EXPECT_EQ(entries(market, 0), (std::vector<std::string>{"0.6", "0.4", "0.3", "0.7"}));
    EXPECT_EQ(entries(market, 1), (std::vector<std::string>{"10", "20", "30", "40"}));
}

// Full Screen on the data page's information bar: the edits so far are stored in the node, the
// sheet is maximised with only the bar and the cells in it (the pages' tabs and the OK and
// Cancel buttons give way), and a second click puts them back into the page and restores the
// sheet, storing the edits made meanwhile.
TEST_F(NodeSheetTest, FullScreenGivesTheCellsTheWholeSheetAndBack) {
    Start();
    const QPoint at_decision(Canvas().width() / 2 - 200, Canvas().height() / 2 - 90);
    const QPoint at_chance(Canvas().width() / 2 + 100, Canvas().height() / 2);
    PlaceInvestAndMarket(at_decision, at_chance);
    QTest::keyClick(&Canvas(), Qt::Key_Escape);
    Settle();
    ModelNode* market = Model().FindNode("Market");
    ASSERT_NE(market, nullptr);
    DoubleClick(at_chance, [market](CNodeInfoPropertySheet* sheet) {
        CNodeData* data = data_page(sheet, kDataBoth);
        ASSERT_NE(data, nullptr);
        show_page(sheet, data);
        auto* tabs = sheet->findChild<QTabWidget*>();
        ASSERT_NE(tabs, nullptr);
        QPushButton* full = data->Bar()->FullScreenButton();
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(full->text(), QStringLiteral("Full &Screen"));
        EXPECT_TRUE(full->isVisible());
        paste(data->Grid(), 0, 1, "0.6\n0.4");
        QTest::mouseClick(full, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_TRUE(full->isChecked());
        EXPECT_NE(data->StateFlags() & CNodeData::kFullScreen, 0u);
        EXPECT_TRUE(sheet->windowState() & Qt::WindowMaximized);
        EXPECT_FALSE(tabs->isVisible());
        EXPECT_TRUE(data->Grid()->isVisible());
        EXPECT_TRUE(data->Bar()->isVisible());
        EXPECT_FALSE(data->isAncestorOf(data->Grid()));
        EXPECT_EQ(entries(market, 0), (std::vector<std::string>{"0.6", "0.4"}));
        for (QPushButton* b : sheet->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("OK") || b->text() == QStringLiteral("&OK")) {
                EXPECT_FALSE(b->isVisible());
            }
        // Edited while the cells fill the sheet, then back.
        paste(data->Grid(), 0, 1, "0.7\n0.3");
        QTest::mouseClick(full, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_FALSE(full->isChecked());
        EXPECT_EQ(data->StateFlags() & CNodeData::kFullScreen, 0u);
        EXPECT_FALSE(sheet->windowState() & Qt::WindowMaximized);
        EXPECT_TRUE(tabs->isVisible());
        EXPECT_TRUE(data->isAncestorOf(data->Grid()));
        EXPECT_TRUE(data->isAncestorOf(data->Bar()));
        EXPECT_EQ(entries(market, 0), (std::vector<std::string>{"0.7", "0.3"}));
    });
    EXPECT_EQ(entries(market, 0), (std::vector<std::string>{"0.7", "0.3"}));
}

TEST_F(NodeSheetTest, ContinuousChanceNodeTakesItsDistributionParameters) {
    Start();
    const QPoint at(Canvas().width() / 2, Canvas().height() / 2);
    ModelNode* node = Place(kCommandAddContinuousChance, at, [](CNodeInfoPropertySheet* sheet) {
        type_name(page_of<CNodeGeneral>(sheet), "Demand");
        // No state list for a continuous node.
        EXPECT_FALSE(page_of<CNodeGeneral>(sheet)->StateList()->isVisibleTo(page_of<CNodeGeneral>(sheet)));
        CNodeData* data = data_page(sheet, kDataBoth);
        ASSERT_NE(data, nullptr);
        show_page(sheet, data);
        CNodeInfoDialogBar* bar = data->Bar();
        // The sampled form: only distributions the simulation knows, no "(discrete)", no value row.
        EXPECT_TRUE(bar->Sampled());
        EXPECT_EQ(bar->TypeList()->findText("(discrete)"), -1);
        EXPECT_EQ(bar->TypeList()->findText("beta"), -1);
        EXPECT_NE(bar->TypeList()->findText("triangular"), -1);
        EXPECT_EQ(bar->TypeList()->currentText(), "normal");
        EXPECT_EQ(bar->RowLabel(0)->text(), "mean:");
        EXPECT_EQ(bar->RowLabel(1)->text(), "stddev:");
        EXPECT_FALSE(bar->Row(2)->isVisibleTo(bar));
        bar->Row(0)->selectAll();
        QTest::keyClicks(bar->Row(0), "10");
        QTest::keyClick(bar->Row(0), Qt::Key_Return);
        bar->Row(1)->selectAll();
        QTest::keyClicks(bar->Row(1), "2");
        QTest::keyClick(bar->Row(1), Qt::Key_Return);
        // Another family for the column: triangular takes the mean as its mode.
        bar->TypeList()->setCurrentText("triangular");
        bar->ShowDistributionParams();
        EXPECT_EQ(bar->RowLabel(2)->text(), "mode:");
        EXPECT_EQ(bar->Row(2)->text(), "10");
        bar->Row(0)->setText("4");
        bar->Row(1)->setText("20");
        QTest::keyClick(bar->Row(1), Qt::Key_Return);
    });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(entries(node, 0), std::vector<std::string>{std::string("\xFD") + "triangular;4;20;10;"});
}

// The information bar's Reorder shows Profit's cells with Market outermost: the rows run
// Good-Yes, Good-No, Bad-Yes, Bad-No, so a column pasted in that order lands in the node's own
// order Yes-Good, Yes-Bad, No-Good, No-Bad; max(0.6 x 100 + 0.4 x -50, 0) = 40. A row's "&v"
// and "&f" put the chosen variable (Profit itself not offered) and function template at the
// row's caret; Cancel leaves the model as it was.
TEST_F(NodeSheetTest, ReorderAndTheInsertButtonsOfTheInformationBar) {
    Start();
    const QPoint at_decision(Canvas().width() / 2 - 200, Canvas().height() / 2 - 90);
    const QPoint at_chance(Canvas().width() / 2 - 200, Canvas().height() / 2 + 90);
    const QPoint at_value(Canvas().width() / 2 + 150, Canvas().height() / 2);
    PlaceInvestAndMarket(at_decision, at_chance, [](CNodeInfoPropertySheet* sheet) {
        CNodeData* data = data_page(sheet, kDataBoth);
        ASSERT_NE(data, nullptr);
        show_page(sheet, data);
        // One conditioning dimension at most: nothing to reorder.
        EXPECT_FALSE(data->Bar()->ReorderButton()->isEnabled());
        paste(data->Grid(), 0, 1, "0.6\n0.4\n");
    });
    ModelNode* profit = PlaceProfitFedBy(at_value, {at_decision, at_chance});
    ASSERT_NE(profit, nullptr);

    std::vector<QString> offered;
    DoubleClick(at_value, [&offered](CNodeInfoPropertySheet* sheet) {
        auto* data = data_page(sheet, kDataValues);
        ASSERT_NE(data, nullptr);
        CNodeInfoDialogBar* bar = data->Bar();
        ASSERT_TRUE(bar->ReorderButton()->isEnabled());
        fixture::when_modal<CReorderDlg>([&offered](CReorderDlg* dialog) {
            QAbstractItemModel* rows = dialog->List()->model();
            for (int r = 0; r < rows->rowCount(); ++r) offered.push_back(rows->index(r, 0).data().toString());
            const QModelIndex market = rows->index(1, 0);
            dialog->List()->setCurrentIndex(market);
            dialog->List()->selectionModel()->select(market, QItemSelectionModel::ClearAndSelect);
            dialog->accept();
        });
        QTest::mouseClick(bar->ReorderButton(), Qt::LeftButton);
        QAbstractItemModel* grid = data->Grid()->model();
        EXPECT_EQ(grid->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Market"));
        EXPECT_EQ(grid->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Invest"));
        const char* shown[4][2] = {{"Good", "Yes"}, {"Good", "No"}, {"Bad", "Yes"}, {"Bad", "No"}};
        ASSERT_EQ(grid->rowCount(), 4);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(grid->index(r, c).data().toString(), QLatin1String(shown[r][c])) << r << "," << c;
        paste(data->Grid(), 0, 2, "100\n0\n-50\n0");
    });
    EXPECT_EQ(offered, (std::vector<QString>{QStringLiteral("Invest"), QStringLiteral("Market")}));
    EXPECT_EQ(entries(profit, 1), (std::vector<std::string>{"100", "-50", "0", "0"}));
    std::string log = RunLog();
    EXPECT_NE(log.find("Expected value = 40.0"), std::string::npos) << log;

    const std::vector<unsigned char> before = record_bytes(Model());
    std::vector<QString> variables;
    QString after_variable;
    QString after_function;
    DoubleClick(at_value, [&](CNodeInfoPropertySheet* sheet) {
        auto* data = data_page(sheet, kDataValues);
        ASSERT_NE(data, nullptr);
        CNodeInfoDialogBar* bar = data->Bar();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bar->InsertButton(i, false)->isVisible(), bar->Row(i)->isVisible()) << i;
            EXPECT_EQ(bar->InsertButton(i, true)->isVisible(), bar->Row(i)->isVisible()) << i;
        }
        bar->Row(0)->setFocus();
        bar->Row(0)->setText(QStringLiteral("10+"));
        bar->Row(0)->setCursorPosition(3);
        choose_variable(variables, QStringLiteral("Invest"));
        QTest::mouseClick(bar->InsertButton(0, false), Qt::LeftButton);
        after_variable = bar->Row(0)->text();
        bar->Row(0)->setCursorPosition(static_cast<int>(bar->Row(0)->text().size()));
        fixture::when_modal<CSelectFromListDlg>([](CSelectFromListDlg* dialog) {
            QAbstractItemModel* rows = dialog->List()->model();
            const QModelIndexList found = rows->match(rows->index(0, 0), Qt::DisplayRole,
                                                      QStringLiteral("@if(cond,true,false)"), 1, Qt::MatchExactly);
            if (!found.isEmpty()) dialog->List()->setCurrentIndex(found.front());
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        });
        QTest::mouseClick(bar->InsertButton(0, true), Qt::LeftButton);
        after_function = bar->Row(0)->text();
        sheet->reject();
    });
    EXPECT_EQ(variables, (std::vector<QString>{QStringLiteral("Invest"), QStringLiteral("Market")}));
    EXPECT_EQ(after_variable, QStringLiteral("10+Invest"));
    EXPECT_EQ(after_function, QStringLiteral("10+Invest@if(cond,true,false)"));
    EXPECT_EQ(record_bytes(Model()), before);
}

// A value node given one dimension on General shows the series grid on its data page. Sales:
// a row vector whose count is raised to 3 and whose values
// are pasted as lines of a block; OK stores them in the order pasted.
// Plan: a column vector of five rows. "[...]" from "Sales" in its first cell writes Sales[0] to
// Sales[2] (Sales has three elements) and leaves the last two rows; a block of rows 3 and 4
// from Sales[1] gives Sales[1], Sales[2]; filling again from row 0 asks before it overwrites;
// "&v" in an open edit box puts the chosen node's name at its caret. What OK stores is the
// grid's shape and texts row by row, as worked out here.
TEST_F(NodeSheetTest, SeriesGridOfAValueNodeWithDimensions) {
    Start();
    const QPoint at_sales(Canvas().width() / 2 - 200, Canvas().height() / 2);
    const QPoint at_plan(Canvas().width() / 2 + 150, Canvas().height() / 2);
    std::vector<std::string> shown;
    QString rows_label;
    // Manage Links acts on the model, and the sheet has the node's Links page last.
    const fw::CommandState links = App().QueryCommandState(kCommandEditLinks);
    EXPECT_TRUE(links.enabled);
    std::vector<QString> titles;
    std::vector<std::string> help;
    ModelNode* sales = Place(kCommandAddValue, at_sales, [&](CNodeInfoPropertySheet* sheet) {
        for (int i = 0; i < sheet->PageCount(); ++i) titles.push_back(sheet->Page(i)->Title());
        CNodeData* data = one_dimension_data_page(sheet, "Sales");
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(data->SeriesView()->isVisibleTo(data));
        EXPECT_FALSE(data->Grid()->isVisibleTo(data));
        rows_label = data->RowsLabel()->text();
        EXPECT_EQ(data->RowsEdit()->text(), "1");
        // The count goes from 1 to 3 by the Up button; Return in the box would be the sheet's
        // OK and end it before the values are pasted.
        for (int i = 0; i < 2; ++i) QTest::mouseClick(data->RowsUp(), Qt::LeftButton);
        ASSERT_TRUE(sheet->isVisible());
        ASSERT_EQ(data->SeriesView()->model()->rowCount(), 3);
        data->SeriesView()->setFocus();
        data->SeriesView()->FocusCell(0, 1);
        QApplication::clipboard()->setText("10\n20\n30\n");
        QTest::keyClick(data->SeriesView(), Qt::Key_V, Qt::ControlModifier);
        shown = series_column(data->SeriesView(), 1);
        // F1 on the page of a node with dimensions opens the series grid's help.
        help = fixture::page_help_topics(*sheet);
    });
    ASSERT_NE(sales, nullptr);
    EXPECT_EQ(help, (std::vector<std::string>{"IDD_NODE_GENERAL", "IDC_SERIES_GRID", "IDD_NODE_LINKS"}));
    EXPECT_EQ(titles,
              (std::vector<QString>{QStringLiteral("General"), QStringLiteral("Data"), QStringLiteral("Links")}));
    EXPECT_EQ(rows_label, "Columns:");
    EXPECT_EQ(shown, (std::vector<std::string>{"10", "20", "30"}));
    EXPECT_EQ(sales->dimensions, 1);
    EXPECT_EQ(sales->rows, 0);
    EXPECT_EQ(sales->columns, 3);
    EXPECT_EQ(sales->instance_count, 0);
    EXPECT_EQ(entries(sales, 1), (std::vector<std::string>{"10", "20", "30"}));

    // Fill from a cell typed first (or from the block it starts when `block` rows are taken),
    // and what the grid's column shows afterwards and the page said, worked out by hand.
    const std::vector<std::string> first = {"Sales[0]", "Sales[1]", "Sales[2]", "", ""};
    const std::vector<std::string> filled = {"Sales[0]", "Sales[1]", "Sales[2]", "Sales[1]", "Sales[2]"};
    const std::vector<std::string> overwrite = {"Existing data in cells will be overwritten. Continue?"};
    const struct {
        int row;
        const char* typed;  // null: the cell keeps its text
        int block;          // rows of the block from `row`, 0 for none
        std::vector<std::string> column;
        std::vector<std::string> said;
    } fills[] = {
        // Sales has three elements: rows 3 and 4 are left, and nothing is asked while empty.
        {0, "Sales", 0, first, {}},
        // Rows 3 and 4 as a block, from Sales[1].
        {3, "Sales[1]", 2, filled, {}},
        // From row 0 again: rows 1 and 2 hold text, so the question comes (answered Yes).
        {0, nullptr, 0, filled, overwrite},
    };
    std::vector<std::vector<std::string>> columns, said;
    std::vector<std::string> after_picker;
    std::vector<QString> offered;
    ModelNode* plan = Place(kCommandAddValue, at_plan, [&](CNodeInfoPropertySheet* sheet) {
        CNodeData* data = one_dimension_data_page(sheet, "Plan");
        ASSERT_NE(data, nullptr);
        QTest::mouseClick(data->ColumnVectorBox(), Qt::LeftButton);
        EXPECT_EQ(data->RowsLabel()->text(), "Rows:");
        for (int i = 0; i < 4; ++i) QTest::mouseClick(data->RowsUp(), Qt::LeftButton);
        EXPECT_EQ(data->RowsEdit()->text(), "5");
        CSeriesGrid* grid = data->SeriesView();
        ASSERT_EQ(grid->model()->rowCount(), 5);
        EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), "Row");
        for (const auto& f : fills) {
            if (f.typed != nullptr) type_series_cell(grid, f.row, 1, QString::fromLatin1(f.typed));
            grid->FocusCell(f.row, 1);
            for (int i = 1; i < f.block; ++i) QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
            if (f.block > 0) {
                EXPECT_EQ(grid->Block(), (fw::ReportBlock{1, f.row, 1, f.row + f.block - 1}));
            }
            boxes_.clear();
            QTest::mouseClick(data->FillButton(), Qt::LeftButton);
            columns.push_back(series_column(grid, 1));
            said.push_back(boxes_);
        }
        // "&v" on row 4, its edit box open and emptied by Delete: Sales at the caret.
        grid->setFocus();
        grid->FocusCell(4, 1);
        QTest::keyClick(grid, Qt::Key_Delete);
        ASSERT_TRUE(grid->Editing());
        choose_variable(offered, QStringLiteral("Sales"));
        QTest::mouseClick(data->VariableButton(), Qt::LeftButton);
        // Editing goes on in the cell.
        EXPECT_TRUE(grid->Editing());
        after_picker = series_column(grid, 1);
    });
    ASSERT_NE(plan, nullptr);
    ASSERT_EQ(columns.size(), std::size(fills));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i], fills[i].column) << "fill " << i;
        EXPECT_EQ(said[i], fills[i].said) << "fill " << i;
    }
    EXPECT_NE(std::find(offered.begin(), offered.end(), QStringLiteral("Sales")), offered.end());
    EXPECT_EQ(after_picker, (std::vector<std::string>{"Sales[0]", "Sales[1]", "Sales[2]", "Sales[1]", "Sales"}));
    EXPECT_EQ(plan->dimensions, 1);
    EXPECT_EQ(plan->rows, 5);
    EXPECT_EQ(plan->columns, 0);
    EXPECT_EQ(entries(plan, 1), (std::vector<std::string>{"Sales[0]", "Sales[1]", "Sales[2]", "Sales[1]", "Sales"}));
}

// Interval entry on the series grid: four empty rows become one interval From 0 To 3; three
// intervals typed From 0, 5, 10 (To 20 on the last) with a, b, c store as 0;;a, 5;;b, 10;20;c,
// and opened again the read-only To cells of the first two show 4 and 9. A block pasted over
// From and Expression skips the read-only To cells.
TEST_F(NodeSheetTest, SeriesGridIntervalsStoreAndShowTheirBounds) {
    Start();
    const QPoint at(Canvas().width() / 2, Canvas().height() / 2);
    std::vector<std::string> one_from, one_to;
    ModelNode* node = Place(kCommandAddValue, at, [&](CNodeInfoPropertySheet* sheet) {
        CNodeData* data = one_dimension_data_page(sheet, "Rates");
        ASSERT_NE(data, nullptr);
        for (int i = 0; i < 3; ++i) QTest::mouseClick(data->RowsUp(), Qt::LeftButton);
        QTest::mouseClick(data->IntervalBox(), Qt::LeftButton);
        EXPECT_EQ(data->RowsLabel()->text(), "Intervals:");
        CSeriesGrid* grid = data->SeriesView();
        ASSERT_EQ(grid->model()->rowCount(), 1);
        one_from = series_column(grid, 1);
        one_to = series_column(grid, 2);
        for (int i = 0; i < 2; ++i) QTest::mouseClick(data->RowsUp(), Qt::LeftButton);
        ASSERT_EQ(grid->model()->rowCount(), 3);
        // From and To of the first cell on, tab-separated: the To cells before the last are
        // read-only and keep nothing.
        grid->setFocus();
        grid->FocusCell(0, 1);
        QApplication::clipboard()->setText("0\t99\ta\n5\t99\tb\n10\t20\tc\n");
        QTest::keyClick(grid, Qt::Key_V, Qt::ControlModifier);
    });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(one_from, std::vector<std::string>{"0"});
    EXPECT_EQ(one_to, std::vector<std::string>{"3"});
    EXPECT_EQ(node->instance_count, 3);
    EXPECT_EQ(node->rows, 0);
    EXPECT_EQ(node->columns, 0);
    EXPECT_EQ(entries(node, 1), (std::vector<std::string>{"0;;a", "5;;b", "10;20;c"}));

    std::vector<std::string> to_shown;
    bool editable_first_to = true;
    DoubleClick(at, [&](CNodeInfoPropertySheet* sheet) {
        CNodeData* data = data_page(sheet, kDataValues);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(sheet->ActivePage(), data);
        CSeriesGrid* grid = data->SeriesView();
        to_shown = series_column(grid, 2);
        editable_first_to = grid->model()->flags(grid->model()->index(0, 2)).testFlag(Qt::ItemIsEditable);
        sheet->reject();
    });
    EXPECT_EQ(to_shown, (std::vector<std::string>{"4", "9", "20"}));
    EXPECT_FALSE(editable_first_to);
}

// "&v" on an interval grid: the first From and the last To offer only the nodes marked constant
// on General (Start and Stop here, not Step nor the grid's own node), every other cell all the
// model's nodes. The chosen name lands in the focused cell and OK stores it in the interval.
TEST_F(NodeSheetTest, IntervalBoundsOfferOnlyConstantNodes) {
    Start();
    const int mid_x = Canvas().width() / 2;
    const int mid_y = Canvas().height() / 2;
    const struct {
        const char* name;
        bool constant;
        QPoint at;
    } scalars[] = {
        {"Start", true, QPoint(mid_x - 250, mid_y - 120)},
        {"Step", false, QPoint(mid_x - 250, mid_y + 120)},
        {"Stop", true, QPoint(mid_x + 250, mid_y - 120)},
    };
    for (const auto& s : scalars) {
        ModelNode* node = Place(kCommandAddValue, s.at, [&s](CNodeInfoPropertySheet* sheet) {
            auto* general = page_of<CNodeGeneral>(sheet);
            ASSERT_NE(general, nullptr);
            type_name(general, QString::fromLatin1(s.name));
            // On the box's mark: a check box stretched by its layout takes clicks on its mark
            // and text only.
            QCheckBox* box = general->ConstantBox();
            if (s.constant) QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
        });
        ASSERT_NE(node, nullptr);
        EXPECT_EQ((node->flags & kNodeConstant) != 0, s.constant) << s.name;
    }

    // Which cell, which node to choose, and what the chooser must offer.
    const std::vector<QString> constants = {QStringLiteral("Start"), QStringLiteral("Stop")};
    const std::vector<QString> all = {QStringLiteral("Rates"), QStringLiteral("Start"), QStringLiteral("Step"),
                                      QStringLiteral("Stop")};
    const struct {
        int row;
        int column;  // 1 From, 2 To, 3 Expression
        const char* choose;
        std::vector<QString> offered;
    } picks[] = {
        {0, 1, "Start", constants},
        {2, 2, "Stop", constants},
        {1, 1, "Step", all},
        {0, 3, "Step", all},
        {2, 1, "Start", all},
    };
    std::vector<std::vector<QString>> offered;
    offered.reserve(std::size(picks));  // each chooser fills its own entry in place
    std::vector<std::string> from, to, expression;
    ModelNode* rates = Place(kCommandAddValue, QPoint(mid_x + 250, mid_y + 120), [&](CNodeInfoPropertySheet* sheet) {
        CNodeData* data = one_dimension_data_page(sheet, "Rates");
        ASSERT_NE(data, nullptr);
        QTest::mouseClick(data->IntervalBox(), Qt::LeftButton);
        for (int i = 0; i < 2; ++i) QTest::mouseClick(data->RowsUp(), Qt::LeftButton);
        CSeriesGrid* grid = data->SeriesView();
        ASSERT_EQ(grid->model()->rowCount(), 3);
        // Interval entry starts the first From at 0; emptied, it takes the chosen name alone.
        EXPECT_EQ(grid->CellText(0, 1), QStringLiteral("0"));
        grid->setFocus();
        grid->FocusCell(0, 1);
        QTest::keyClick(grid, Qt::Key_Delete);
        ASSERT_TRUE(grid->Editing());
        QTest::keyClick(grid->focusWidget(), Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_FALSE(grid->Editing());
        EXPECT_EQ(grid->CellText(0, 1), QString());
        for (const auto& p : picks) {
            grid->setFocus();
            grid->FocusCell(p.row, p.column);
            choose_variable(offered.emplace_back(), QString::fromLatin1(p.choose));
            QTest::mouseClick(data->VariableButton(), Qt::LeftButton);
        }
        from = series_column(grid, 1);
        to = series_column(grid, 2);
        expression = series_column(grid, 3);
    });
    ASSERT_NE(rates, nullptr);
    ASSERT_EQ(offered.size(), std::size(picks));
    for (std::size_t i = 0; i < offered.size(); ++i)
        EXPECT_EQ(offered[i], picks[i].offered) << "row " << picks[i].row << ", column " << picks[i].column;
    EXPECT_EQ(from, (std::vector<std::string>{"Start", "Step", "Start"}));
    EXPECT_EQ(to[2], "Stop");
    EXPECT_EQ(expression, (std::vector<std::string>{"Step", "", ""}));
    EXPECT_EQ(entries(rates, 1), (std::vector<std::string>{"Start;;Step", "Step;;", "Start;Stop;"}));
}

// Find and Replace in the series grid of a value node's data page (cells that can be edited):
// Ctrl+H opens the dialog with "Match case" on the first time; Replace All walks every data
// cell from the top, Replace changes one occurrence at a time from the cell of the last hit,
// and a block chosen before Ctrl+H bounds the walk. The counts and cell texts are worked by hand.
TEST_F(NodeSheetTest, SeriesGridFindAndReplace) {
    Start();
    find_settings() = FindSettings{};
    const QPoint at(Canvas().width() / 2, Canvas().height() / 2);
    struct Step {
        const char* search;
        const char* replacement;
        bool match_case, whole_word;
        enum { kOne, kAll } kind;
        std::vector<std::string> column;  // the grid's data column afterwards
        std::vector<std::string> said;
    };
    const std::vector<Step> steps = {
        // Match case: "AB" stays; "ab+ab" gives two, "cab" one.
        {"ab", "x", true, false, Step::kAll, {"x+x", "b", "AB", "cx"}, {"3 occurrence(s) replaced."}},
        // Whole words in any case: only "AB".
        {"AB", "y", false, true, Step::kAll, {"x+x", "b", "y", "cx"}, {"1 occurrence(s) replaced."}},
        {"AB", "y", false, true, Step::kAll, {"x+x", "b", "y", "cx"}, {"Text not found."}},
        // One at a time from the focused cell: both x of row 0, then nothing ("cx" is no word).
        {"x", "z", false, true, Step::kOne, {"z+x", "b", "y", "cx"}, {}},
        {"x", "z", false, true, Step::kOne, {"z+z", "b", "y", "cx"}, {}},
        {"x", "z", false, true, Step::kOne, {"z+z", "b", "y", "cx"}, {"Text not found."}},
    };
    std::vector<std::vector<std::string>> columns, said;
    bool match_case_at_first = false;
    QString caption;
    std::vector<std::string> in_block;
    std::vector<std::string> block_said;
    ModelNode* node = Place(kCommandAddValue, at, [&](CNodeInfoPropertySheet* sheet) {
        CNodeData* data = one_dimension_data_page(sheet, "Plan");
        ASSERT_NE(data, nullptr);
        QTest::mouseClick(data->ColumnVectorBox(), Qt::LeftButton);
        for (int i = 0; i < 3; ++i) QTest::mouseClick(data->RowsUp(), Qt::LeftButton);
        CSeriesGrid* grid = data->SeriesView();
        ASSERT_EQ(grid->model()->rowCount(), 4);
        const char* texts[] = {"ab+ab", "b", "AB", "cab"};
        for (int r = 0; r < 4; ++r) type_series_cell(grid, r, 1, QString::fromLatin1(texts[r]));
        grid->setFocus();
        grid->FocusCell(0, 1);
        fixture::when_modal<CReplaceDlg>([&](CReplaceDlg* dialog) {
            match_case_at_first = dialog->MatchCase()->isChecked();
            caption = dialog->windowTitle();
            for (const Step& s : steps) {
                dialog->FindEdit()->setText(QString::fromLatin1(s.search));
                dialog->ReplaceEdit()->setText(QString::fromLatin1(s.replacement));
                dialog->MatchCase()->setChecked(s.match_case);
                dialog->WholeWord()->setChecked(s.whole_word);
                boxes_.clear();
                QTest::mouseClick(s.kind == Step::kAll ? dialog->ReplaceAllButton() : dialog->ReplaceButton(),
                                  Qt::LeftButton);
                columns.push_back(series_column(grid, 1));
                said.push_back(boxes_);
            }
            dialog->reject();
        });
        QTest::keyClick(grid, Qt::Key_H, Qt::ControlModifier);
        // Rows 2 and 3 as a block: Replace All of "z" (row 0 has two) changes nothing there,
        // while "y" of row 2 is replaced.
        grid->FocusCell(2, 1);
        QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
        fixture::when_modal<CReplaceDlg>([&](CReplaceDlg* dialog) {
            for (const char* search : {"z", "y"}) {
                dialog->FindEdit()->setText(QString::fromLatin1(search));
                dialog->ReplaceEdit()->setText(QStringLiteral("w"));
                boxes_.clear();
                QTest::mouseClick(dialog->ReplaceAllButton(), Qt::LeftButton);
                block_said.insert(block_said.end(), boxes_.begin(), boxes_.end());
            }
            dialog->reject();
        });
        QTest::keyClick(grid, Qt::Key_H, Qt::ControlModifier);
        in_block = series_column(grid, 1);
    });
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(match_case_at_first);
    EXPECT_EQ(caption, QStringLiteral("Find and Replace"));
    ASSERT_EQ(columns.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(columns[i], steps[i].column) << "step " << i;
        EXPECT_EQ(said[i], steps[i].said) << "step " << i;
    }
    EXPECT_EQ(block_said, (std::vector<std::string>{"Text not found.", "1 occurrence(s) replaced."}));
    EXPECT_EQ(in_block, (std::vector<std::string>{"z+z", "b", "w", "cx"}));
    // The choices are remembered for the next opening.
    EXPECT_EQ(find_settings().search, "y");
    EXPECT_EQ(find_settings().replacement, "w");
}

}  // namespace
}  // namespace jov
