// The link dialogs through the running main window. Against a real headless Calc (through the
// relay): "Excel Calculation-Linked..." turns a workbook's range names into linked value nodes,
// the model runs with the workbook's numbers, "Link Events" links an event to a single cell, and
// saving and reopening keeps every link. Without Calc: the linked-nodes list in its source and
// program modes, the model links page's remove and database label, the filters of the range
// list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/command_ids.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "lang/compiled_model.h"
#include "links/calc_program.h"
#include "links/link_sources.h"
#include "links/ui/linked_nodes_dialog.h"
#include "links/ui/model_links_page.h"
#include "links/ui/range_names_dialog.h"
#include "links/ui/spreadsheet_chooser.h"
#include "model/draw_doc.h"
#include "model/generate.h"
#include "model/string_table.h"
#include "nodedef/ui/node_links_page.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/link/relay_message.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"
#include "workspace/database_settings.h"
#include "workspace/document_services.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// The path comes from the build directory compiled in, so the tests start the relay of their own
// build tree. The skip check and StartRelay both read it, which keeps the file tested for and the
// file started the same.
const std::string kRelay = std::string(JOV_BINARY_DIR) + "/app/jov-sheetrelay";

// An empty result means the Calc tests can run; otherwise the text is the reason handed to
// GTEST_SKIP. The two file checks come first because they cost nothing beside starting Python.
std::string calc_skip_reason() {
    if (access("/usr/lib/libreoffice/program/soffice", X_OK) != 0) return "LibreOffice Calc is not installed";
    if (access(kRelay.c_str(), X_OK) != 0) return "jov-sheetrelay was not built (no office SDK)";
    // The shell's exit status is the answer: an import that fails gives a nonzero status, and so
    // does a missing /usr/bin/python3, so either one ends in this message. The traceback goes to
    // /dev/null to keep it out of the test output.
    if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) return "openpyxl is missing";
    return {};
}

// Inputs!B1 Price 2, B2 Volume 3, B3 Profit = Price * Volume - 10 (a formula), B5 Flag a truth
// value, B6:C7 Rates 2 x 2, each a defined name.
void make_workbook(const std::string& path) {
    // The path is pasted into a single-quoted Python literal, so it must hold no quote or
    // backslash. openpyxl stores the formula in B3 as text without computing it, so a number for
    // Profit can only come from the program that opens the workbook.
    const std::string script = "import openpyxl\n"
                               "from openpyxl.workbook.defined_name import DefinedName\n"
                               "wb = openpyxl.Workbook()\n"
                               "ws = wb.active\n"
                               "ws.title = 'Inputs'\n"
                               "ws['B1'] = 2\n"
                               "ws['B2'] = 3\n"
                               "ws['B3'] = '=Price*Volume-10'\n"
                               "ws['B6'] = 1.5\n"
                               "ws['C6'] = 2.5\n"
                               "ws['B7'] = 3.5\n"
                               "ws['C7'] = 4.5\n"
                               "for n, c in (('Price', '$B$1'), ('Volume', '$B$2'), ('Profit', '$B$3'),\n"
                               "             ('Rates', '$B$6:$C$7')):\n"
                               "    wb.defined_names.append(DefinedName(n, attr_text='Inputs!' + c))\n"
                               "wb.save('" + path + "')\n";
    // An ASSERT_ macro returns only from the function it stands in. A failure here ends this
    // helper but not the test that called it, which is why each caller asks HasFatalFailure()
    // right after.
    ASSERT_EQ(write_file_atomic(path + ".py", script), 0);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + path + ".py").c_str()), 0);
}

// GoogleTest builds a new fixture for each test, so each one gets its own application, folder and,
// where it calls StartRelay, its own relay. In tests that run without Calc the relay pointer stays
// null.
class LinkDialogsTest : public ::testing::Test {
protected:
    // The application runs before the test body begins. The tests that drive a node's definition
    // sheet themselves call KeepNodeSheets before they open it.
    LinkDialogsTest() {
        desktop_.Start();
        desktop_.AcceptNodeSheets();
    }
    // The order matters: the program's link is removed first, so nothing in the application still
    // uses the relay when it is told to close, and the application stops last. The relay was
    // started detached, so without close_server it could outlive the test. A test that was skipped
    // or never connected has nothing to close.
    ~LinkDialogsTest() override {
        uninstall_sheet_link();
        if (relay_ && relay_->connected()) relay_->close_server();
        desktop_.Stop();
    }

    CJovApp& App() { return *desktop_.app; }

    // A relay of the test's own with its own Calc, installed as the program's link.
    bool StartRelay() {
        // Socket, key file, log and office profile all lie in this one folder below the test's
        // own, so a run does not mix with another relay or with the user's office profile. Mode
        // 0700 opens the folder to its owner only.
        const std::string dir = (desktop_.folder() / "relay").string();
        mkdir(dir.c_str(), 0700);
        // The same endpoint serves the test's own client and install_sheet_link below, so both
        // talk to one relay. Its socket and key paths are also passed on the command line and must
        // agree with what the process is given.
        RelayEndpoint endpoint;
        endpoint.socket_path = relay::relay_default_socket_path(dir);
        endpoint.key_path = relay::relay_key_path(dir);
        endpoint.timeout_ms = 60000;
        std::string error;
        // A pid of zero or less means the process did not start, and the function gives up before
        // any client exists. A positive pid says only that it was launched, not that it is
        // listening yet.
        const int pid = start_detached_process(
            kRelay, {"--socket", endpoint.socket_path, "--key-file", endpoint.key_path, "--profile", dir + "/office"},
            dir + "/relay.log", &error);
        if (pid <= 0) return false;
        relay_ = std::make_unique<RelayClient>(endpoint);
        // The new process needs time before its socket answers, so connecting is retried every 100
        // ms for up to 90 seconds. The steady clock keeps the limit right even if the system time
        // is changed meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!relay_->connect() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The loop ends either on a connection or on the time limit, so the state is asked once
        // more to tell them apart. The link is installed only after a connection, so a false
        // result leaves the program without one.
        if (!relay_->connected()) return false;
        install_sheet_link(endpoint, SheetLinkOptions{}, test_workspaces());
        return true;
    }

    // A new model in its window, in a workspace stored in the test's folder.
    CDrawDoc& NewModel() {
        // The workspace path is set before any link is made because workbook names are stored
        // relative to the workspace file. With work.da and Book.xlsx in the same folder, the
        // stored name is plain "Book.xlsx", which several tests compare with.
        desktop_workspace()->pathName = (desktop_.folder() / "work.da").string();
        // The check below is an EXPECT_ because ASSERT_ macros need a function that returns void,
        // and this one returns a reference.
        auto* model = dynamic_cast<CDrawDoc*>(App().NewModel());
        EXPECT_NE(model, nullptr);
        // The model is made both the workspace's main model and the active document. Commands sent
        // with RouteCommand name no model, so they depend on this, and the reopening tests read
        // the model back from mainModel.
        desktop_workspace()->SetMainModel(model);
        App().Frame()->ActivateDocument(model);
        fixture::settle(App());
        return *model;
    }

    // Gives null when the model has no such node; the test of ranges without values relies on that
    // to show that no node was made.
    static ModelNode* Find(CDrawDoc& model, const std::string& identifier) { return model.FindNode(identifier); }

    // Members are destroyed in reverse order, so declaring the application first lets the relay
    // client go before the application and the folder that holds the relay's files.
    fixture::DesktopApp desktop_{"jov-links-"};
    std::unique_ptr<RelayClient> relay_;
};

// Takes one workbook through the whole path: choose the file, choose the ranges, check the nodes
// made, run the model against Calc, then save, reopen and check the links again.
TEST_F(LinkDialogsTest, RangeNamesBecomeLinkedValueNodesThatRunAndSurviveSaving) {
    if (const std::string why = calc_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    const std::string book = (desktop_.folder() / "Book.xlsx").string();
    make_workbook(book);
    // Without this return a failed make_workbook would let the test go on and wait for the relay
    // with no workbook to open.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartRelay());
    CDrawDoc& model = NewModel();
    std::vector<std::string> boxes;
    // Replaces the message box of the application: the text is recorded and answered with OK, so
    // nothing waits for a user, and the list can later prove that no warning appeared.
    desktop_.host->box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };

    // The chooser takes the workbook; the range list offers the value ranges (the formula
    // only when asked), and every listed range is chosen.
    std::vector<std::string> listed;
    // The handlers for both dialogs are registered before the command is sent, because the dialogs
    // run modally inside it. Each handler is tied to a dialog class, so the chooser and the range
    // list find their own.
    fixture::when_modal<CSpreadsheetNameDlg>([&](CSpreadsheetNameDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Create Calculation-Linked Values from Excel");
        d->FileEdit()->setText(QString::fromStdString(book));
        d->OkButton()->click();
    });
    fixture::when_modal<CCellNamesDlg>(
        [&](CCellNamesDlg* d) {
            // The names are read before the formulas box is clicked, so Profit is not among them.
            // The click then adds it, and Select All takes all four ranges.
            for (int i = 0; i < d->List()->topLevelItemCount(); ++i)
                listed.push_back(d->List()->topLevelItem(i)->text(0).toStdString());
            d->ShowFormulasBox()->click();
            d->SelectAllButton()->click();
            d->OkButton()->click();
        },
        6000);
    App().RouteCommand(kCommandLinkedNode);
    fixture::settle(App());
    // Three names, in alphabetical order and not in the order the workbook defines them; Profit is
    // absent because its cell holds a formula.
    EXPECT_EQ(listed, (std::vector<std::string>{"Price", "Rates", "Volume"}));

    ModelNode* price = Find(model, "Price");
    ModelNode* volume = Find(model, "Volume");
    ModelNode* profit = Find(model, "Profit");
    ModelNode* rates = Find(model, "Rates");
    ASSERT_TRUE(price && volume && profit && rates);
    // Drivers carry the workbook's values; the formula is a metric without data.
    EXPECT_EQ(std::string(price->definition), "Inputs!Price");
    // The second argument picks the table: 1 is the values, 0 the probabilities. The last one is
    // the entry, counted from zero, so this reads the single value of Price, cell B1.
    EXPECT_EQ(table_entry(*price, 1, 0), "2");
    EXPECT_EQ(table_entry(*volume, 1, 0), "3");
    // No data is what makes a linked value node a metric: its number is asked from the workbook
    // during the run instead of being sent to it.
    EXPECT_FALSE(profit->HasData());
    EXPECT_EQ(rates->dimensions, 2);
    EXPECT_EQ(rates->rows, 2);
    EXPECT_EQ(rates->columns, 2);
    // Entries 0 and 3 are the first and last cell of the 2 x 2 block, B6 with 1.5 and C7 with 4.5.
    EXPECT_EQ(table_entry(*rates, 1, 0), "1.5");
    EXPECT_EQ(table_entry(*rates, 1, 3), "4.5");
    ASSERT_NE(model.current_spreadsheet_source, nullptr);
    // One source stands for the workbook, and it counts one calculation link for each of the four
    // nodes.
    EXPECT_EQ(model.current_spreadsheet_source->calc_count, 4);
    // The nodes stand apart from each other (a spiral, not a pile).
    EXPECT_FALSE(price->x == volume->x && price->y == volume->y);

    // The model computes Profit in the workbook: 2 * 3 - 10, with Rates and the three others.
    for (ModelNode* from : {price, volume}) ASSERT_NE(model.NewArc(kArcInformation, from, profit), nullptr);
    // The decision gives the run something to choose between. It has no link to the workbook, so
    // both of its states lead to the same Profit.
    ModelNode* go = model.AddNode(kDecisionNode, "Go");
    go->SetStateNames({"yes", "no"}, model.pool);
    go->state_count = 2;
    ASSERT_NE(model.NewArc(kArcInformation, go, profit), nullptr);
    const std::string log = fixture::run_shown_analysis(App());
    // Price 2 times Volume 3 is 6, less 10 gives -4. The number stands nowhere in the model, so
    // finding it in the log shows that the inputs went to Calc and the result came back.
    EXPECT_NE(log.find("Expected value = -4"), std::string::npos) << log;
    // The message after << is evaluated only when the check fails, that is when there is at least
    // one box, so front() is not called on an empty list.
    EXPECT_TRUE(boxes.empty()) << boxes.front();

    // Saved and opened again: every link is there.
    const fs::path file = desktop_.folder() / "linked.da";
    // The workspace is saved and then replaced by a new one before the file is opened, so what is
    // checked next was read from disk. The node pointers taken earlier belong to the old model and
    // are not used from here on.
    ASSERT_TRUE(fixture::save_workspace(App(), file));
    fixture::new_workspace(App());
    App().OpenDocumentFile(file.string());
    fixture::settle(App());
    auto* again = dynamic_cast<CDrawDoc*>(desktop_workspace()->mainModel);
    ASSERT_NE(again, nullptr);
    for (const char* name : {"Price", "Volume", "Profit", "Rates"}) {
        ModelNode* n = again->FindNode(name);
        ASSERT_NE(n, nullptr) << name;
        ASSERT_NE(n->definition, nullptr) << name;
        EXPECT_EQ(std::string(n->definition), std::string("Inputs!") + name);
        ASSERT_NE(n->definition_source, nullptr);
        // The source is compared with the full path of the workbook although the link is stored
        // relative to the workspace. linked.da lies in the same folder as the workbook, so the
        // relative name still leads to it.
        EXPECT_TRUE(link_source_matches(*again, n->definition_source, book));
    }
}

// A range whose name a node of the model already has becomes a node of the next free name:
// the chance node Volume stays, the range's node is "Volume 2", and the model compiles.
TEST_F(LinkDialogsTest, ALinkedNodeTakesTheNextFreeNameBesideANodeOfItsName) {
    // The sequence is that of the previous test, but the model already holds a node called Volume
    // when the command runs.
    if (const std::string why = calc_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    const std::string book = (desktop_.folder() / "Book.xlsx").string();
    make_workbook(book);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartRelay());
    CDrawDoc& model = NewModel();
    ModelNode* chance = model.AddNode(kChanceNode, "Volume");
    chance->SetStateNames({"Low", "High"}, model.pool);
    chance->state_count = 2;
    // Table 0 holds the probabilities, one for each of the two states, so the chance node is
    // filled in before the link is made.
    ASSERT_TRUE(store_string_table(model.pool, *chance, 0, {"0.5", "0.5"}, 2));
    std::vector<std::string> boxes;
    desktop_.host->box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    fixture::when_modal<CSpreadsheetNameDlg>([&](CSpreadsheetNameDlg* d) {
        d->FileEdit()->setText(QString::fromStdString(book));
        d->OkButton()->click();
    });
    fixture::when_modal<CCellNamesDlg>(
        [&](CCellNamesDlg* d) {
            // The formulas box is left alone here, so Select All takes Price, Rates and Volume,
            // and no node is made for Profit.
            d->SelectAllButton()->click();
            d->OkButton()->click();
        },
        6000);
    App().RouteCommand(kCommandLinkedNode);
    fixture::settle(App());

    // Comparing pointers shows that the name still belongs to the very node added above, not to a
    // new one that pushed it aside.
    EXPECT_EQ(model.FindNodeByName("Volume"), chance);
    ModelNode* linked = model.FindNodeByName("Volume 2");
    ASSERT_NE(linked, nullptr);
    ASSERT_NE(linked->definition, nullptr);
    // Only the node's name gets the number. The link keeps the name of the range, otherwise Calc
    // would be asked for a range "Volume 2" that the workbook does not define.
    EXPECT_EQ(std::string(linked->definition), "Inputs!Volume");
    EXPECT_EQ(table_entry(*linked, 1, 0), "3");
    // The model has no payoff yet, which the compile says; it says nothing of a name in use.
    CompiledModel compiled;
    // Starting from 0 means that a compile that throws also fails the EXPECT_NE below, since
    // result would never have been set.
    int result = 0;
    EXPECT_NO_THROW(result = compile_model(model, compiled));
    EXPECT_NE(result, 0);
    for (const std::string& box : boxes) EXPECT_EQ(box.find("already exists"), std::string::npos) << box;
}

TEST_F(LinkDialogsTest, LinkEventsLinksAnEventToASingleCellAndCancelLeavesTheModel) {
    if (const std::string why = calc_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    const std::string book = (desktop_.folder() / "Book.xlsx").string();
    make_workbook(book);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartRelay());
    CDrawDoc& model = NewModel();
    ModelNode* go = model.AddNode(kDecisionNode, "Go");
    model.AddNode(kValueNode, "Pay");
    // This link brings Book.xlsx into the model as a source, which gives the command its workbook.
    // Pay and Cost, one without a link and one with, are there to show that neither kind of value
    // node gets a row.
    set_node_link(model, model.AddNode(kValueNode, "Cost"), "Inputs!Price", "Book.xlsx", -1, -1,
                  LINK_KIND_SPREADSHEET, nullptr, false, true);

    // Only single-cell value ranges are offered, and value nodes are not listed.
    std::vector<std::string> rows, choices;
    fixture::when_modal<CShowLinkedNodesDlg>(
        [&](CShowLinkedNodesDlg* d) {
            EXPECT_EQ(d->windowTitle().toStdString(), "Link " + model.title + " Events to Book.xlsx");
            // Rows and choices are copied out before anything is changed, because the dialog is
            // gone by the time they are checked.
            for (int i = 0; i < d->RowCount(); ++i) rows.push_back(d->RowAt(i).name + "|" + d->RowAt(i).link_type);
            choices = d->cellChoices;
            d->SetRowCell(0, "Inputs!Volume");
            d->OkButton()->click();
        },
        6000);
    App().RouteCommand(kCommandLinkEvents);
    fixture::settle(App());
    EXPECT_EQ(rows, std::vector<std::string>{"Go|Unlinked"});
    // Each choice is a range and its number of cells, with -1 for no link. Rates is missing
    // because it has four cells, and Profit because it is a formula.
    EXPECT_EQ(choices, (std::vector<std::string>{"(none)/-1", "Inputs!Price/1", "Inputs!Volume/1"}));
    ASSERT_NE(go->definition, nullptr);
    EXPECT_EQ(std::string(go->definition), "Inputs!Volume");
    // The same pointer, not just an equal name: the event shares the source that Cost already
    // uses, and no second one is made for the same workbook.
    EXPECT_EQ(go->definition_source, model.FindNode("Cost")->definition_source);

    // Cancelled: the model is as it was before the command.
    fixture::when_modal<CShowLinkedNodesDlg>(
        [&](CShowLinkedNodesDlg* d) {
            // The row is really changed before Cancel, from Inputs!Volume to no link, so the check
            // below would notice if the change were kept.
            d->SetRowCell(0, "(none)");
            d->CancelButton()->click();
        },
        6000);
    App().RouteCommand(kCommandLinkEvents);
    fixture::settle(App());
    // The node is looked up again by name, so the test does not depend on the old pointer still
    // being good after the cancel.
    go = model.FindNode("Go");
    ASSERT_NE(go->definition, nullptr);
    EXPECT_EQ(std::string(go->definition), "Inputs!Volume");
}

// A model of a workbook source with a driver, a metric and a chance node initialised from it,
// and two program-linked nodes.
struct ListedModel {
    // The nodes belong to the model; these pointers only let a test look at them after the dialogs
    // have run, while the model exists.
    ModelNode* price;
    ModelNode* profit;
    ModelNode* demand;
};
// The workbook is named relative to the workspace file, as the link dialogs store it.
ListedModel list_model(CDrawDoc& model) {
    const std::string book = "Book.xlsx";
    ListedModel m{};
    m.price = model.AddNode(kValueNode, "Price");
    set_node_link(model, m.price, "Inputs!Price", book, -1, -1, LINK_KIND_SPREADSHEET, nullptr, false, true);
    // Setting a value gives Price data and so makes it a driver. Profit below gets the same kind
    // of link but no data, and is listed as a metric.
    m.price->SetTextTable(model.pool, "5", 1, 1);
    m.profit = model.AddNode(kValueNode, "Profit");
    set_node_link(model, m.profit, "Inputs!Profit", book, -1, -1, LINK_KIND_SPREADSHEET, nullptr, false, true);
    m.demand = model.AddNode(kChanceNode, "Demand");
    m.demand->SetStateNames({"low", "high"}, model.pool);
    m.demand->state_count = 2;
    // An initialization link hangs on link_source, while the calculation links above are kept in
    // definition and definition_source. The name and kind are the same as for Price and Profit, so
    // one source ends up with two calculation links and one initialization link.
    m.demand->link_source = find_or_add_link_source(model, nullptr, nullptr, book, -1, -1, LINK_KIND_SPREADSHEET,
                                                    nullptr, false, true);
    // The leading "=" marks the text as a link to cells. The probabilities in table 0 get "B7"
    // without it, which the list reports as "(bad init link)".
    m.demand->SetTextTable(model.pool, "=Inputs!D1:D2", 1, 2);
    m.demand->SetTextTable(model.pool, "B7", 0, 2);
    ModelNode* low = model.AddNode(kValueNode, "Low");
    // Links to the calculation program are flags on the node and need no source. Low has no other
    // name, so the list shows it under its own.
    low->flags |= NODE_PROGRAM_METRIC;
    ModelNode* high = model.AddNode(kValueNode, "High");
    high->flags |= NODE_PROGRAM_DRIVER;
    // The list shows this name instead of "High" in its cell column. The length 9 is that of
    // "HighValue" without the closing null.
    high->portfolio_name = pool_strdup_checked(model.pool, "HighValue", 9);
    model.AddNode(kDecisionNode, "Go");
    return m;
}

TEST_F(LinkDialogsTest, TheLinkedNodesListShowsASourcesNodesAndTheProgramsNodes) {
    CDrawDoc& model = NewModel();
    list_model(model);
    auto& host = App().ModelViews().Links();

    // Source mode: the two calculation links, then the chance node's values and probabilities.
    CShowLinkedNodesDlg source(model, model.current_spreadsheet_source, 0, host, App().Frame());
    // The dialog is shown without a modal loop, so the test can read its rows and click its boxes
    // directly, with no handler.
    source.show();
    fixture::settle(App());
    std::vector<std::string> rows;
    for (int i = 0; i < source.RowCount(); ++i) {
        const auto r = source.RowAt(i);
        rows.push_back(r.name + "|" + r.cell + "|" + r.link_type + "|" + r.node_type);
    }
    // The rows go by node name, and Demand takes two of them, values before probabilities, since
    // each of its tables can hold a link of its own.
    EXPECT_EQ(rows, (std::vector<std::string>{"Demand (values)|Inputs!D1:D2|Init|Discrete Chance",
                                              "Demand (probs)|(bad init link)|Init|Discrete Chance",
                                              "Price|Inputs!Price|Driver|Value", "Profit|Inputs!Profit|Metric|Value"}));
    EXPECT_EQ(source.windowTitle().toStdString(), "Linked Nodes - Book.xlsx");
    EXPECT_TRUE(source.GoToCellButton()->isVisible());
    EXPECT_TRUE(source.GoToNodeButton()->isEnabled());
    source.ShowUnlinkedBox()->click();
    // Four link rows and three more nodes make seven. Low and High count as unlinked here because
    // their program flags are no link to this workbook.
    EXPECT_EQ(source.RowCount(), 7);  // Go, Low and High unlinked as well
    source.close();

    // Program mode: the counts of the message, collections left out.
    set_model_path_record(model, true, "Book");
    // A null source is what selects the program mode; the rest of the call is as before.
    CShowLinkedNodesDlg program(model, nullptr, 0, host, App().Frame());
    program.show();
    fixture::settle(App());
    rows.clear();
    for (int i = 0; i < program.RowCount(); ++i) rows.push_back(program.RowAt(i).cell + "|" + program.RowAt(i).link_type);
    EXPECT_EQ(rows, (std::vector<std::string>{"Low|Metric", "HighValue|Driver"}));
    // Of the six nodes in the model Low is the metric and High the driver. The four left are
    // Price, Profit, Demand and Go: a link to a workbook does not count in this mode.
    EXPECT_EQ(program.ProgramMessage()->text().toStdString(), "1 metric nodes; 1 driver nodes; 4 unlinked nodes.");
    EXPECT_FALSE(program.GoToCellButton()->isVisible());
    program.close();
}

TEST_F(LinkDialogsTest, ManageLinksRemovesASourcesLinksAndRenamesADatabaseRecord) {
    CDrawDoc& model = NewModel();
    const ListedModel m = list_model(model);
    ModelNode* sales = model.AddNode(kValueNode, "Sales");
    // A database source is named by data source, model ID and project ID with bars between them.
    // -2147483648 stands for an ID that does not apply, which the page shows as "N/A".
    sales->link_source = find_or_add_link_source(model, nullptr, nullptr, "dsn|5|-2147483648", -1, -1,
                                                 LINK_KIND_DATABASE, nullptr, false, true);
    sales->SetTextTable(model.pool, "=[T.NodeID]=17", 1, 1);

    // The page lists the workbook on one tab and the record on the other; removing a source with
    // both kinds of links asks which, and "&Calc only" keeps the initialization links.
    std::vector<std::string> sheet_rows, database_rows;
    std::string question;
    // OnRemove asks its question through this prompt. The answer is always the second option, and
    // the question is kept so that the test can check its wording.
    desktop_.host->prompt = [&](PromptRequest& r) {
        question = r.question;
        return kPromptSecondOption;
    };
    fixture::when_modal<fw::PropertySheet>([&](fw::PropertySheet* sheet) {
        auto* page = dynamic_cast<CModelLinks*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        for (QTreeWidget* list : {page->SheetList(), page->DatabaseList()})
            for (int i = 0; i < list->topLevelItemCount(); ++i) {
                // Both lists are read before anything is removed, so the counts in them describe
                // the model as it was built.
                const QTreeWidgetItem* it = list->topLevelItem(i);
                (list == page->SheetList() ? sheet_rows : database_rows)
                    .push_back((it->text(0) + "|" + it->text(1) + "|" + it->text(2)).toStdString());
            }
        // Removing acts on the selected row, so the selection has to come first. The same holds
        // for the label edit on the other tab.
        page->SelectRow(0);
        page->OnRemove();
        page->Tabs()->setCurrentIndex(1);
        page->SelectRow(0);
        page->BeginLabelEdit();
        // The edit takes the short form, model ID and project ID with a comma between. The row is
        // read again afterwards to show that the page turns it back into its long form.
        page->EndLabelEdit("7, N/A");
        database_rows.push_back(page->DatabaseList()->topLevelItem(0)->text(0).toStdString());
        sheet->accept();
    });
    App().RouteCommand(kCommandEditLinks);
    fixture::settle(App());
    ASSERT_EQ(sheet_rows.size(), 1u);
    // The name column is cut off up to the first bar and only the rest compared. "2/1 of 7" is two
    // calculation links, Price and Profit, one initialization link, Demand, and seven nodes: the
    // six of list_model and Sales.
    EXPECT_EQ(sheet_rows[0].substr(sheet_rows[0].find('|')), "|Excel|2/1 of 7");
    EXPECT_EQ(database_rows, (std::vector<std::string>{"Model ID: 5; Project ID: N/A|dsn|0/1 of 7",
                                                       "Model ID: 7; Project ID: N/A"}));
    EXPECT_NE(question.find("has both initialization links and calculation links"), std::string::npos);
    EXPECT_EQ(m.price->definition, nullptr);
    EXPECT_EQ(m.profit->definition, nullptr);
    // Demand still initialises from the workbook, so the source has to stay, with its count of
    // calculation links down to 0.
    ASSERT_NE(m.demand->link_source, nullptr);
    EXPECT_EQ(m.demand->link_source->calc_count, 0);
    ASSERT_NE(sales->link_source, nullptr);
    // Only the middle part has changed, from 5 to 7. The node is not linked anew by the test; it
    // sees the new name through its own source.
    EXPECT_EQ(std::string(sales->link_source->name), "dsn|7|-2147483648");
}

// With two workbooks holding calculation links, "&Calc override" makes one of them the
// model's workbook for calculation links (the one the get/pay box links a metric from), and
// the Override column says which; one source holds each override, and saving keeps it.
TEST_F(LinkDialogsTest, ManageLinksOverridesPickTheWorkbookOfSeveral) {
    CDrawDoc& model = NewModel();
    set_node_link(model, model.AddNode(kValueNode, "Cost"), "Inputs!B1", "A.xlsx", -1, -1, LINK_KIND_SPREADSHEET,
                  nullptr, false, true);
    set_node_link(model, model.AddNode(kValueNode, "Price"), "Inputs!B2", "B.xlsx", -1, -1, LINK_KIND_SPREADSHEET,
                  nullptr, false, true);
    LinkSource* found = nullptr;
    // The third argument picks the kind of link, 1 for calculation and 0 for initialization. A
    // result of 2 means several sources fit, 1 that one is settled, and 0 that there is none.
    ASSERT_EQ(find_link_source(model, true, 1, &found, nullptr, 0), 2);  // several, none chosen
    std::map<std::string, std::string> overrides;
    // Takes the text of the Override column for each workbook. The map is emptied first, so a
    // snapshot holds nothing from the one before.
    const auto read = [&](CModelLinks* page) {
        overrides.clear();
        for (int i = 0; i < page->SheetList()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* it = page->SheetList()->topLevelItem(i);
            overrides[it->text(0).toStdString()] = it->text(3).toStdString();
        }
    };
    // Rows are found by workbook name, so the test does not depend on the order of the list; -1
    // means the name is not there.
    const auto row_of = [](CModelLinks* page, const char* name) {
        for (int i = 0; i < page->SheetList()->topLevelItemCount(); ++i)
            if (page->SheetList()->topLevelItem(i)->text(0) == QLatin1String(name)) return i;
        return -1;
    };
    std::map<std::string, std::string> after_b, after_both, after_a;
    fixture::when_modal<fw::PropertySheet>([&](fw::PropertySheet* sheet) {
        auto* page = dynamic_cast<CModelLinks*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->CalcOverrideBox()->isVisible());
        EXPECT_FALSE(page->SheetList()->isColumnHidden(3));
        page->SelectRow(row_of(page, "B.xlsx"));
        EXPECT_FALSE(page->CalcOverrideBox()->isChecked());
        page->CalcOverrideBox()->click();
        read(page);
        after_b = overrides;
        // B already has the calculation override and now takes the initialization one too. The two
        // are separate, so one source can hold both, and the column joins them in one text.
        page->InitOverrideBox()->click();
        read(page);
        after_both = overrides;
        page->SelectRow(row_of(page, "A.xlsx"));
        EXPECT_FALSE(page->CalcOverrideBox()->isChecked());
        // Giving the calculation override to A takes it from B, which keeps its other one. In the
        // snapshots B goes from "Init & Calc override" to "Init override".
        page->CalcOverrideBox()->click();
        read(page);
        after_a = overrides;
        // Selecting B again shows that the boxes follow the selected source: one is now clear and
        // the other still ticked.
        page->SelectRow(row_of(page, "B.xlsx"));
        EXPECT_FALSE(page->CalcOverrideBox()->isChecked());
        EXPECT_TRUE(page->InitOverrideBox()->isChecked());
        sheet->accept();
    });
    App().RouteCommand(kCommandEditLinks);
    fixture::settle(App());
    using Texts = std::map<std::string, std::string>;
    EXPECT_EQ(after_b, (Texts{{"A.xlsx", "(none)"}, {"B.xlsx", "Calc override"}}));
    EXPECT_EQ(after_both, (Texts{{"A.xlsx", "(none)"}, {"B.xlsx", "Init & Calc override"}}));
    EXPECT_EQ(after_a, (Texts{{"A.xlsx", "Calc override"}, {"B.xlsx", "Init override"}}));
    std::string name;
    ASSERT_EQ(find_link_source(model, true, 1, &found, &name, 0), 1);
    EXPECT_EQ(name, "A.xlsx");
    // B holds the initialization override, but an override alone does not make a source count:
    // without a link of that kind the answer stays 0.
    ASSERT_EQ(find_link_source(model, true, 0, &found, &name, 0), 0);  // B has no initialization links

    const fs::path file = desktop_.folder() / "overrides.da";
    ASSERT_TRUE(fixture::save_workspace(App(), file));
    fixture::new_workspace(App());
    App().OpenDocumentFile(file.string());
    fixture::settle(App());
    auto* again = dynamic_cast<CDrawDoc*>(desktop_workspace()->mainModel);
    ASSERT_NE(again, nullptr);
    // The same question put to the reopened model gives 1 instead of the 2 from before the
    // override, so the choice was stored in the file.
    ASSERT_EQ(find_link_source(*again, true, 1, &found, &name, 0), 1);
    EXPECT_EQ(name, "A.xlsx");
}

// The Links page of a node's definition, opened on that page; `act` drives it, then OK.
void define_links(CJovApp& app, CDrawDoc& model, ModelNode& node,
                  const std::function<void(CNodeLinks&, CNodeInfoPropertySheet&)>& act) {
    // The checks inside the handler count for nothing if the sheet never opens. This flag, tested
    // at the end, turns that case into a failure instead of a silent pass.
    bool shown = false;
    fixture::when_modal<CNodeInfoPropertySheet>([&](CNodeInfoPropertySheet* sheet) {
        shown = true;
        // The cast of the active page shows that the request opened the sheet on its Links page
        // and not on another one.
        auto* page = dynamic_cast<CNodeLinks*>(sheet->ActivePage());
        ASSERT_NE(page, nullptr);
        // Nothing here closes the sheet, so the callback has to accept it itself, as its last
        // step.
        act(*page, *sheet);
    });
    app.ModelViews().DefineNode(model, node, kNodeRequestLinks);
    fixture::settle(app);
    EXPECT_TRUE(shown);
}

TEST_F(LinkDialogsTest, TheNodeLinksPageLinksANodeToAWorkbookAndADatabaseRecord) {
    // This comes before the first define_links, because the test drives the node's sheet itself.
    desktop_.KeepNodeSheets();
    CDrawDoc& model = NewModel();
    // The data source name is set before the sheet is used, because it becomes the first part of
    // the database source's name, checked below as "dsn|12|-2147483648".
    workspace_services.portfolio.database_info(*desktop_workspace())->dataSourceName = "dsn";
    ModelNode* profit = model.AddNode(kValueNode, "Profit");
    std::vector<std::string> boxes;
    desktop_.host->box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };

    // A value node without data linked to a workbook cell is a metric; the '=' goes.
    define_links(App(), model, *profit, [&](CNodeLinks& page, CNodeInfoPropertySheet& sheet) {
        EXPECT_EQ(page.LinkTypeLabel()->text().toStdString(), "This is a Jov local node.");
        page.CalcButton(kCalcLinkExcel)->click();
        EXPECT_EQ(page.LinkTypeLabel()->text().toStdString(),
                  "This is a metric node. Its value will be recalculated by Excel throughout the run.");
        // Profit has no data, so its value comes from the workbook and there is nothing to
        // initialise; the page says so and turns the initialization links off.
        EXPECT_EQ(page.InitInfoLabel()->text().toStdString(), "Metric nodes are calculated not initialized.");
        EXPECT_FALSE(page.InitButton(kInitLinkExcel)->isEnabled());
        page.CellEdit()->setText("=Inputs!B3");
        // Without a workbook the page stays open.
        sheet.accept();
        // The first accept is refused because the workbook is empty: a box explains it and the
        // sheet stays open. With the workbook filled in, the second one goes through, so exactly
        // one box is expected.
        EXPECT_TRUE(sheet.isVisible());
        page.WorkbookEdit()->setText("Book.xlsx");
        sheet.accept();
    });
    EXPECT_EQ(boxes, std::vector<std::string>{"A spreadsheet and sheet/cell must be specified for Excel calculation links."});
    ASSERT_NE(profit->definition, nullptr);
    EXPECT_EQ(std::string(profit->definition), "Inputs!B3");
    EXPECT_TRUE(profit->flags & NODE_SPREADSHEET_CALC_LINK);
    ASSERT_NE(profit->definition_source, nullptr);
    EXPECT_EQ(std::string(profit->definition_source->name), "Book.xlsx");

    // A driver with data initialised from a database record: the IDs typed with blanks, the
    // project left blank (not applicable).
    ModelNode* sales = model.AddNode(kValueNode, "Sales");
    // The data make Sales a driver, so unlike Profit it may have an initialization link. The text
    // itself names the record to read.
    sales->SetTextTable(model.pool, "=[T.NodeID]=17", 1, 1);
    boxes.clear();
    define_links(App(), model, *sales, [&](CNodeLinks& page, CNodeInfoPropertySheet& sheet) {
        page.InitButton(kInitLinkDatabase)->click();
        EXPECT_TRUE(page.ModelIdEdit()->isVisible());
        // "1.5" is no integer and is refused with a box. "1 2" is accepted as 12, since blanks are
        // taken out, and the project ID left blank is stored as -2147483648.
        page.ModelIdEdit()->setText("1.5");
        sheet.accept();
        EXPECT_TRUE(sheet.isVisible());
        page.ModelIdEdit()->setText("1 2");
        sheet.accept();
    });
    EXPECT_EQ(boxes,
              std::vector<std::string>{"Invalid Model ID. Please enter an integer or leave blank for not applicable."});
    ASSERT_NE(sales->link_source, nullptr);
    EXPECT_EQ(std::string(sales->link_source->name), "dsn|12|-2147483648");
    // The source just made also becomes the model's current database source.
    EXPECT_EQ(model.current_database_source, sales->link_source);

    // Back to local: the calculation link goes, and with it the source.
    define_links(App(), model, *profit, [&](CNodeLinks& page, CNodeInfoPropertySheet& sheet) {
        // Opening the page again shows the stored workbook, which proves that it reads the link
        // back from the node before the link is taken away.
        EXPECT_EQ(page.WorkbookEdit()->text().toStdString(), "Book.xlsx");
        page.CalcButton(kCalcLinkNone)->click();
        sheet.accept();
    });
    EXPECT_EQ(profit->definition, nullptr);
    EXPECT_FALSE(profit->flags & NODE_SPREADSHEET_CALC_LINK);
    // Profit held the last link to Book.xlsx, so that source must be gone from the list. What
    // remains is the database source that Sales still uses.
    for (const LinkSource* s = model.link_sources; s; s = s->next)
        EXPECT_TRUE(s->flags & LINK_SOURCE_DATABASE) << s->name;
}

// The second argument tells a metric from a driver and the third marks a macro. Without a link the
// role makes no difference, and a macro's text takes the place of the metric's.
TEST(NodeLinkTexts, TheLinkTypeLineFollowsTheKindAndTheRole) {
    EXPECT_EQ(node_link_type_text(kCalcLinkNone, true, false), "This is a Jov local node.");
    EXPECT_EQ(node_link_type_text(kCalcLinkExcel, false, false),
              "This is a driver node. Its value will be sent to Excel each time it changes during the run.");
    EXPECT_EQ(node_link_type_text(kCalcLinkLotus, true, false),
              "This is a metric node. Its value will be recalculated by Lotus 1-2-3 throughout the run.");
    EXPECT_EQ(node_link_type_text(kCalcLinkProgram, false, false),
              "This is a driver node. Its value will be sent to the Jov Calculation program each time it changes "
              "during the run.");
    EXPECT_EQ(node_link_type_text(kCalcLinkExcel, true, true),
              "This is a macro node. The macro specified in the node's data will be run by Excel every time a value "
              "is requested from Excel. The macro is run prior to Jov retrieving the value.");
}

TEST_F(LinkDialogsTest, ClipboardLinkDataGivesTheWorkbookAndTheRange) {
    using namespace std::string_literals;
    desktop_.host->box = [](const std::string&, unsigned) { return IDOK; };
    struct Case {
        std::string data, workbook, range;
    };
    // The parts are separated by null characters, so the literals need the s suffix; a plain
    // literal would end at the first null and lose the document and range. Data may end in one
    // null or in two.
    const Case cases[] = {
        {"soffice\0file:///tmp/Book.xlsx\0Inputs.$B$3\0\0"s, "/tmp/Book.xlsx", "Inputs!B3"},
        {"soffice\0file:///tmp/My%20Book.ods\0'My Sheet'.A1:B2\0"s, "/tmp/My Book.ods",
         "My Sheet!A1:B2"},
        {"EXCEL\0C:\\x\\Book.xls\0Sheet1!R1C1\0"s, "C:\\x\\Book.xls", "Sheet1!R1C1"},
    };
    // Calc's form is rewritten: "Inputs.$B$3" becomes "Inputs!B3", the quotes around a sheet name
    // go, and "%20" in the file address becomes a blank. The Excel case comes through unchanged.
    for (const Case& c : cases) {
        std::string workbook, range;
        ASSERT_TRUE(read_clipboard_spreadsheet_link(c.data, workbook, range)) << c.data;
        EXPECT_EQ(workbook, c.workbook);
        EXPECT_EQ(range, c.range);
    }
    std::string workbook, range;
    // Three ways to be refused: a program other than the known ones, data that end before the
    // range, and a range with nothing left once its dollar signs are gone.
    EXPECT_THROW(read_clipboard_spreadsheet_link("writer\0doc\0A1"s, workbook, range), JovError);
    EXPECT_THROW(read_clipboard_spreadsheet_link("soffice\0doc\0"s, workbook, range), JovError);
    EXPECT_THROW(read_clipboard_spreadsheet_link("soffice\0doc\0$$"s, workbook, range), JovError);  // no cells
}

// Inputs!B1 Price 2; Blank names the empty D1:D2; Half names E1:E2, 5 over an empty cell.
void make_gappy_workbook(const std::string& path) {
    // D1, D2 and E2 are named but never written, so they are empty in the workbook. The path goes
    // into a quoted Python literal as in make_workbook, with the same limits.
    const std::string script = "import openpyxl\n"
                               "from openpyxl.workbook.defined_name import DefinedName\n"
                               "wb = openpyxl.Workbook()\n"
                               "ws = wb.active\n"
                               "ws.title = 'Inputs'\n"
                               "ws['B1'] = 2\n"
                               "ws['E1'] = 5\n"
                               "for n, c in (('Price', '$B$1'), ('Blank', '$D$1:$D$2'), ('Half', '$E$1:$E$2')):\n"
                               "    wb.defined_names.append(DefinedName(n, attr_text='Inputs!' + c))\n"
                               "wb.save('" + path + "')\n";
    ASSERT_EQ(write_file_atomic(path + ".py", script), 0);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + path + ".py").c_str()), 0);
}

// Ranges without values make no node and are named in one warning after the nodes are made:
// a range of empty cells, and one with an empty cell among numbers. Taking unsupported cells
// as zeroes, the empty cell among numbers reads as 0.
TEST_F(LinkDialogsTest, RangesWithoutValuesAreNamedAfterTheNodesAreMade) {
    if (const std::string why = calc_skip_reason(); !why.empty()) GTEST_SKIP() << why;
    const std::string book = (desktop_.folder() / "Gaps.xlsx").string();
    make_gappy_workbook(book);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartRelay());
    CDrawDoc& model = NewModel();
    std::vector<std::string> boxes;
    desktop_.host->box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    // Every range listed is chosen; `only` keeps one of them.
    const auto create = [&](const std::string& only) {
        // Each call registers both handlers anew for its own run of the command.
        fixture::when_modal<CSpreadsheetNameDlg>([&](CSpreadsheetNameDlg* d) {
            d->FileEdit()->setText(QString::fromStdString(book));
            d->OkButton()->click();
        });
        fixture::when_modal<CCellNamesDlg>(
            [&](CCellNamesDlg* d) {
                d->SelectAllButton()->click();
                for (int i = 0; i < d->List()->topLevelItemCount(); ++i) {
                    QTreeWidgetItem* row = d->List()->topLevelItem(i);
                    // Select All comes first and the unwanted rows are then cleared. An empty
                    // `only` clears none, so all the ranges stay chosen.
                    if (!only.empty() && row->text(0).toStdString() != only) row->setSelected(false);
                }
                d->OkButton()->click();
            },
            6000);
        App().RouteCommand(kCommandLinkedNode);
        fixture::settle(App());
    };
    // All three ranges are chosen, but only Price has a value in every cell. The other two share a
    // single box, and they do not keep Price from being made.
    create("");
    EXPECT_EQ(boxes, std::vector<std::string>{
                         "Linked values were not created for the following ranges because they either have no "
                         "data or contain an invalid data type:\n   Blank\n   Half"});
    ModelNode* price = Find(model, "Price");
    ASSERT_NE(price, nullptr);
    EXPECT_EQ(table_entry(*price, 1, 0), "2");
    EXPECT_EQ(Find(model, "Blank"), nullptr);
    EXPECT_EQ(Find(model, "Half"), nullptr);

    boxes.clear();
    // With this option set, an unusable cell counts as zero, so Half, refused a moment ago, now
    // gives a node with 5 and 0.
    model.run_options.IgnoreUnsuppDataTypes = 1;
    // Only Half is taken this time. Price already has its node and would get a second one under
    // another name.
    create("Half");
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    ModelNode* half = Find(model, "Half");
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->rows, 2);
    EXPECT_EQ(table_entry(*half, 1, 0), "5");
    EXPECT_EQ(table_entry(*half, 1, 1), "0");
}

// Paste Link takes the range Calc puts on the clipboard (its link format: program, document,
// range); with no link there it says how to put one there and changes nothing. A macro link
// shows the macro line and leaves Paste Link and the initialization links off.
TEST_F(LinkDialogsTest, PasteLinkTakesTheClipboardsLinkOrSaysThereIsNone) {
    using namespace std::string_literals;
    desktop_.KeepNodeSheets();
    CDrawDoc& model = NewModel();
    ModelNode* cost = model.AddNode(kValueNode, "Cost");
    // The value makes Cost a driver, for which initialization links are possible. When they are
    // found turned off further down, the macro is the reason and not a lack of data.
    cost->SetTextTable(model.pool, "4", 1, 1);
    std::vector<std::string> boxes;
    desktop_.host->box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    const std::string no_link =
        "There is no link on the clipboard. To use Paste Link, switch to Excel,\ncopy the desired range, then "
        "return to Jov and press Paste Link.";
    const std::string book = (desktop_.folder() / "Book.xlsx").string();
    define_links(App(), model, *cost, [&](CNodeLinks& page, CNodeInfoPropertySheet& sheet) {
        page.CalcButton(kCalcLinkExcel)->click();
        ASSERT_TRUE(page.PasteLinkButton()->isEnabled());
        // Nothing, then only text: no link.
        QApplication::clipboard()->clear();
        page.PasteLinkButton()->click();
        // The clipboard takes ownership of the object in setMimeData, so it is made with new and
        // never deleted here.
        auto* text_only = new QMimeData;
        text_only->setText("2");
        QApplication::clipboard()->setMimeData(text_only);
        page.PasteLinkButton()->click();
        // Checked while the sheet is still open: one box for the empty clipboard, one for the
        // plain text, and neither attempt has put anything into the two fields.
        EXPECT_EQ(boxes, (std::vector<std::string>{no_link, no_link}));
        EXPECT_TRUE(page.CellEdit()->text().isEmpty());
        EXPECT_TRUE(page.WorkbookEdit()->text().isEmpty());
        // Calc's link to Inputs.B3 of the workbook beside the workspace.
        auto* link = new QMimeData;
        // The type is the name under which the office puts its link format on the clipboard. The
        // data are built as a std::string with its length, so the nulls between program, document
        // and range survive the conversion.
        link->setData(QStringLiteral("application/x-openoffice-link;windows_formatname=\"Link\""),
                      QByteArray::fromStdString("soffice\0"s + QUrl::fromLocalFile(QString::fromStdString(book))
                                                                   .toString()
                                                                   .toStdString() +
                                                "\0Inputs.$B$3\0\0"s));
        QApplication::clipboard()->setMimeData(link);
        page.PasteLinkButton()->click();
        EXPECT_EQ(page.CellEdit()->text().toStdString(), "Inputs!B3");
        // The clipboard carries the full address of the file, but the page shows the name relative
        // to the workspace, which lies in the same folder.
        EXPECT_EQ(page.WorkbookEdit()->text().toStdString(), "Book.xlsx");
        // A macro link typed: its line, and nothing to paste or initialise.
        page.CellEdit()->clear();
        // The text is typed key by key, as a user would do it: QLineEdit reports typing with
        // textEdited, which setText does not emit.
        QTest::keyClicks(page.CellEdit(), QStringLiteral("XLMACRO.Recalc"));
        EXPECT_EQ(page.LinkTypeLabel()->text().toStdString(),
                  "This is a macro node. The macro specified in the node's data will be run by Excel every time "
                  "a value is requested from Excel. The macro is run prior to Jov retrieving the value.");
        EXPECT_FALSE(page.PasteLinkButton()->isEnabled());
        EXPECT_FALSE(page.RangeNamesButton()->isEnabled());
        EXPECT_FALSE(page.InitButton(kInitLinkExcel)->isEnabled());
        EXPECT_FALSE(page.InitButton(kInitLinkDatabase)->isEnabled());
        page.CellEdit()->clear();
        // An ordinary cell in place of the macro turns Paste Link on again, so its state follows
        // the text as it changes. The "=" typed here is gone from the stored definition.
        QTest::keyClicks(page.CellEdit(), QStringLiteral("=Inputs!B3"));
        EXPECT_TRUE(page.PasteLinkButton()->isEnabled());
        sheet.accept();
    });
    // The count is still that of the two failed attempts, so neither the good paste nor the final
    // accept raised a box.
    EXPECT_EQ(boxes.size(), 2u);
    ASSERT_NE(cost->definition, nullptr);
    EXPECT_EQ(std::string(cost->definition), "Inputs!B3");
    ASSERT_NE(cost->definition_source, nullptr);
    EXPECT_EQ(std::string(cost->definition_source->name), "Book.xlsx");
}

TEST(RangeNameFilters, TheListTakesWhatTheFiltersAllowAndSortsWithoutCase) {
    const auto entry = [](const char* name, const char* type, int count) {
        RangeNameEntry e;
        e.name = name;
        e.type = type;
        e.count = count;
        return e;
    };
    // The first field limits the number of cells: 1 lets the single cell through and stops the
    // range of 12. Calc has one cell too, so it is refused for being a formula.
    RangeNameFilter single{1, false, false, false};
    EXPECT_TRUE(range_name_passes(entry("Total", "Value", 1), single));
    EXPECT_FALSE(range_name_passes(entry("Rates", "Value", 12), single));
    EXPECT_FALSE(range_name_passes(entry("Calc", "Formula", 1), single));
    // -1 sets no limit on the cells, and the third field lets formulas in beside values. The print
    // area is a value range of 40 cells that both settings would allow, so its name is what keeps
    // it out.
    RangeNameFilter any{-1, false, true, false};
    EXPECT_TRUE(range_name_passes(entry("Calc", "Formula", 1), any));
    EXPECT_FALSE(range_name_passes(entry("Sheet1!Print_Area", "Value", 40), any));
    // The second field turns the list round: only formulas pass, and a plain value is refused
    // whatever its size.
    RangeNameFilter formulas{-1, true, false, false};
    EXPECT_FALSE(range_name_passes(entry("Total", "Value", 1), formulas));
    EXPECT_TRUE(range_name_passes(entry("Calc", "Formula", 1), formulas));
    // Text order without regard to case: $A$10 before $A$2.
    EXPECT_EQ(range_name_insert_position({"Sheet1!$A$10"}, "sheet1!$A$2"), 1u);
    EXPECT_EQ(range_name_insert_position({"Sheet1!$A$2"}, "Sheet1!$A$10"), 0u);
    // By character codes the capital B would come before the small a and give position 0. Without
    // regard to case Beta falls between alpha and Gamma.
    EXPECT_EQ(range_name_insert_position({"alpha", "Gamma"}, "Beta"), 1u);
}

TEST(ModelLinksLabels, ADatabaseLabelGivesTwoIdsOrIsRefused) {
    std::string m, p;
    EXPECT_TRUE(parse_database_label("5, N/A", m, p));
    EXPECT_EQ(m, "5");
    EXPECT_EQ(p, "-2147483648");
    // Commas in a row count as one separator, so the empty part in the middle is skipped and 7
    // becomes the second ID.
    EXPECT_TRUE(parse_database_label("5,,7", m, p));
    EXPECT_EQ(m + "|" + p, "5|7");
    // Blanks and letters are dropped from each part, so " 1 2 " gives 12 and " x3" gives 3.
    EXPECT_TRUE(parse_database_label(" 1 2 , x3", m, p));
    EXPECT_EQ(m + "|" + p, "12|3");
    // Both IDs have to be there: a label with no second part is refused, and so is one that starts
    // with the comma and has no model ID.
    EXPECT_FALSE(parse_database_label("5", m, p));
    EXPECT_FALSE(parse_database_label(",7", m, p));
}

}  // namespace
}  // namespace jov
