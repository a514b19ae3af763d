// The node definition commands through the running main window. Estimate Probs on a blank model
// opens the dialog, which creates the nodes of an outcome data file and the test arc; a decision
// analysis then gives the expected value worked by hand from the data; Update Probs reads a new
// file into the same structure; Cancel changes nothing. The Objective & Utility sheet sets the
// tree's risk tolerance, which the analysis then uses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTreeView>
#include <QListView>
#include <QPushButton>
#include <QCheckBox>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "framework/file_dialog.h"
#include "model/draw_doc.h"
#include "model/record_file.h"
#include "model/string_table.h"
#include "model/drawing_undo.h"
#include "nodedef/ui/estimate_probs_dialog.h"
#include "nodedef/ui/objective_page.h"
#include "nodedef/ui/tolerance_pages.h"
#include "tests/support/help_topics.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "views/ui/infl_view.h"
#include "workspace/workspace_file.h"

namespace jov {
namespace {

std::vector<std::string> table(const ModelNode* node, int which) {
    auto texts = decode_string_table(node->tables[which], node->table_entries[which], node->table_bytes[which]);
    return texts ? *texts : std::vector<std::string>{"damaged"};
}

class NodeDefinitionCommandsTest : public ::testing::Test {
protected:
    ~NodeDefinitionCommandsTest() override { desktop_.Stop(); }
    CDrawDoc* StartWithBlankModel() {
        desktop_.Start();
        desktop_.AcceptNodeSheets();
        desktop_.host->box = [this](const std::string& text, unsigned style) {
            boxes_.push_back(text);
            return (style & 0xFu) == 1u ? IDOK : IDYES;
        };
        Settle();
        App().RouteCommand(kCommandNewModel);
        Settle();
        auto* view = dynamic_cast<CInflView*>(App().Frame()->ActiveView());
        return view ? &view->Doc() : nullptr;
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (desktop_.folder() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Analyse() { return fixture::run_shown_analysis(App()); }
    CJovApp& App() { return *desktop_.app; }
    void Settle() { fixture::settle(App()); }

    fixture::DesktopApp desktop_{"jov-estimate-"};
    std::vector<std::string> boxes_;
};

// Test a five times with Outcome 1, 1, 1, 1, 0 and b five times with 1, 0, 0, 0, 0:
// P(Test = a) = 0.5, P(1 | a) = 0.8, P(1 | b) = 0.2; the value of Outcome is its state number,
// so the expected value is 0.5 * 0.8 + 0.5 * 0.2 = 0.5.
const char kFirstData[] =
    "Test,Outcome\na,1\na,1\na,1\na,1\na,0\nb,1\nb,0\nb,0\nb,0\nb,0\n";
// Test a four times with 1, b once with 0: 0.8 * 1 + 0.2 * 0 = 0.8.
const char kSecondData[] = "Test,Outcome\na,1\na,1\na,1\na,1\nb,0\n";

TEST_F(NodeDefinitionCommandsTest, EstimateCreatesNodesAndUpdateReadsNewData) {
    CDrawDoc* model = StartWithBlankModel();
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(App().QueryCommandState(kCommandUpdateProbs).enabled);
    ASSERT_TRUE(App().QueryCommandState(kCommandEstimateProbs).enabled);
    const std::string first = Write("first.csv", kFirstData);

    // Cancel leaves the model's bytes as they were.
    const auto before = write_model_records(*model, kWorkspaceVersion);
    fixture::when_modal<CEstimateProbsDlg>([first](CEstimateProbsDlg* dialog) {
        dialog->FileEdit()->setText(QString::fromStdString(first));
        dialog->reject();
    });
    App().RouteCommand(kCommandEstimateProbs);
    Settle();
    EXPECT_EQ(write_model_records(*model, kWorkspaceVersion), before);

    bool looked = false;
    fixture::when_modal<CEstimateProbsDlg>([&looked, first](CEstimateProbsDlg* dialog) {
        looked = true;
        // A model without chance nodes can only create them.
        EXPECT_TRUE(dialog->NodeRadio(CEstimateProbsDlg::kCreateNodes)->isChecked());
        EXPECT_FALSE(dialog->NodeRadio(CEstimateProbsDlg::kUseExistingNodes)->isEnabled());
        EXPECT_FALSE(dialog->StructureRadio(CEstimateProbsDlg::kKeepStructure)->isEnabled());
        EXPECT_TRUE(dialog->StructureRadio(CEstimateProbsDlg::kAutomaticTests)->isChecked());
        EXPECT_FALSE(dialog->OptimisationRadio(CEstimateProbsDlg::kExhaustiveSearch)->isEnabled());
        // An empty name is refused.
        dialog->accept();
        EXPECT_TRUE(dialog->isVisible());
        QTest::keyClicks(dialog->FileEdit(), QString::fromStdString(first));
        dialog->FileEdit()->setFocus();
        QMetaObject::invokeMethod(dialog->FileEdit(), "editingFinished");
        EXPECT_EQ(dialog->Summary()->text().toStdString(), "Flat data file contains 2 events");
        // Typing a count chooses "Create best", which offers both searches.
        dialog->Tests()->setValue(1);
        EXPECT_TRUE(dialog->StructureRadio(CEstimateProbsDlg::kBestTests)->isChecked());
        EXPECT_TRUE(dialog->OptimisationRadio(CEstimateProbsDlg::kExhaustiveSearch)->isEnabled());
        dialog->accept();
    });
    App().RouteCommand(kCommandEstimateProbs);
    Settle();
    ASSERT_TRUE(looked);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back(),
              "Import complete.\nProbabilities were calculated for 2 chance nodes (2 newly created).\n"
              "Target predicted: 80.0%.\nInformation: 36.0%.\n");
    ModelNode* test = model->FindNode("Test");
    ModelNode* outcome = model->FindNode("Outcome");
    ASSERT_TRUE(test && outcome);
    EXPECT_EQ(table(test, 0), (std::vector<std::string>{"0.500", "0.500"}));
    EXPECT_EQ(table(outcome, 0), (std::vector<std::string>{"0.200", "0.800", "0.800", "0.200"}));
    EXPECT_EQ(table(outcome, 1), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(model->estimation_file, first);
    std::string log = Analyse();
    EXPECT_NE(log.find("Expected value = 0.5"), std::string::npos) << log;

    // Update Probs asks for the new file and keeps the structure.
    ASSERT_TRUE(App().QueryCommandState(kCommandUpdateProbs).enabled);
    const std::string second = Write("second.csv", kSecondData);
    auto previous = fw::set_file_dialog_runner([second](const fw::FileDialogRequest&) { return second; });
    App().RouteCommand(kCommandUpdateProbs);
    Settle();
    fw::set_file_dialog_runner(previous);
    EXPECT_EQ(table(test, 0), (std::vector<std::string>{"0.800", "0.200"}));
    EXPECT_EQ(table(outcome, 0), (std::vector<std::string>{"0.000", "1.000", "1.000", "0.000"}));
    ASSERT_NE(outcome->first_in_arc, nullptr);
    EXPECT_EQ(outcome->first_in_arc->from, test);
    // The remembered file stays the first one.
    EXPECT_EQ(model->estimation_file, first);
    log = Analyse();
    EXPECT_NE(log.find("Expected value = 0.8"), std::string::npos) << log;
}

// Invest {Yes, No} with the value 100 when Yes and Market is Good (0.6), -50 when Yes and Bad,
// 0 when No. With risk tolerance 100 the certain equivalent of Yes is
// -100 ln(0.6 e^-1 + 0.4 e^0.5) = 12.76, above the 0 of No.
TEST_F(NodeDefinitionCommandsTest, ObjectiveUtilitySheetSetsTheRiskTolerance) {
    CDrawDoc* model = StartWithBlankModel();
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(App().QueryCommandState(kCommandEditObjective).enabled);
    ModelNode* invest = model->AddNode(kDecisionNode, "Invest");
    invest->SetStateNames({"Yes", "No"}, model->pool);
    ModelNode* market = model->AddNode(kChanceNode, "Market");
    market->SetStateNames({"Good", "Bad"}, model->pool);
    ModelNode* profit = model->AddNode(kValueNode, "Profit");
    ASSERT_TRUE(store_string_table(model->pool, *market, 0, {"0.6", "0.4"}, 2));
    model->NewArc(kArcValues, invest, profit);
    model->NewArc(kArcValues, market, profit);
    ASSERT_TRUE(store_string_table(model->pool, *profit, 1, {"100", "-50", "0", "0"}, 2));
    model->GenerateDefaultTree(false);
    // The window draws the new nodes (which measures them) before the bytes are taken.
    if (auto* view = dynamic_cast<CInflView*>(App().Frame()->ActiveView())) view->grab();
    Settle();
    ASSERT_TRUE(App().QueryCommandState(kCommandEditObjective).enabled);
    ASSERT_TRUE(App().QueryCommandState(kCommandEditRootUtility).enabled);

    // Cancel: the bytes stay.
    const auto before = write_model_records(*model, kWorkspaceVersion);
    std::vector<std::string> help;
    fixture::when_modal<fw::PropertySheet>([&help](fw::PropertySheet* sheet) {
        help = fixture::page_help_topics(*sheet);
        static_cast<CToleranceEditPage*>(sheet->Page(1))->Tolerance()->setText("5");
        sheet->reject();
    });
    App().RouteCommand(kCommandEditObjective);
    Settle();
    EXPECT_EQ(write_model_records(*model, kWorkspaceVersion), before);
    // F1 opens each page's help.
    EXPECT_EQ(help, (std::vector<std::string>{"IDD_OBJECTIVE", "IDD_TOLERANCE"}));

    std::string caption;
    fixture::when_modal<fw::PropertySheet>([&caption](fw::PropertySheet* sheet) {
        caption = sheet->windowTitle().toStdString();
        auto* page = static_cast<CToleranceEditPage*>(sheet->Page(1));
        QTest::keyClicks(page->Tolerance(), "100");
        sheet->accept();
    });
    App().RouteCommand(kCommandEditRootUtility);
    Settle();
    EXPECT_EQ(caption, "Objective & Utility - " + model->title);
    TreeNode* root = model->GetTreeRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->risk_tolerance, nullptr);
    EXPECT_STREQ(root->risk_tolerance, "100");
    const std::vector<const char*> captions = drawing_undo_captions(*model);
    ASSERT_FALSE(captions.empty());
    EXPECT_STREQ(captions[0], "Edit Objective & Utility");
    const std::string log = Analyse();
    EXPECT_NE(log.find("Certain equivalent = 12.8"), std::string::npos) << log;
}


// Invest {Yes, No} pays 100 when Yes and 40 when No. Maximised the expected value is 100;
// minimised through the objectives page it is min(100, 40) = 40.
TEST_F(NodeDefinitionCommandsTest, ObjectivesPageStoresSenseAttributesAndUnits) {
    CDrawDoc* model = StartWithBlankModel();
    ASSERT_NE(model, nullptr);
    ModelNode* invest = model->AddNode(kDecisionNode, "Invest");
    invest->SetStateNames({"Yes", "No"}, model->pool);
    ModelNode* profit = model->AddNode(kValueNode, "Profit");
    model->NewArc(kArcValues, invest, profit);
    ASSERT_TRUE(store_string_table(model->pool, *profit, 1, {"100", "40"}, 2));
    model->GenerateDefaultTree(false);
    if (auto* view = dynamic_cast<CInflView*>(App().Frame()->ActiveView())) view->grab();
    Settle();
    std::string log = Analyse();
    ASSERT_NE(log.find("Expected value = 100"), std::string::npos) << log;

    // Cancel after edits on the page: the model's bytes stay.
    const auto before = write_model_records(*model, kWorkspaceVersion);
    fixture::when_modal<fw::PropertySheet>([](fw::PropertySheet* sheet) {
        auto* page = dynamic_cast<CObjective*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        page->Minimize()->click();
        QTest::keyClicks(page->Units(), "USD");
        page->OnAddAttribute();
        sheet->reject();
    });
    App().RouteCommand(kCommandEditObjective);
    Settle();
    EXPECT_EQ(write_model_records(*model, kWorkspaceVersion), before);
    EXPECT_EQ(model->attribute_count, 1);

    // Two objective functions with one attribute are refused; back to one, Minimize and OK.
    bool looked = false;
    fixture::when_modal<fw::PropertySheet>([this, &looked](fw::PropertySheet* sheet) {
        looked = true;
        auto* page = dynamic_cast<CObjective*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->ObjectiveModel()->rowCount(), 1);
        EXPECT_FALSE(page->EditNameButton()->isEnabled());
        EXPECT_EQ(page->AttributeModel()->stringList(), QStringList{"Attribute1"});
        page->ObjectiveCount()->stepUp();
        EXPECT_EQ(page->ObjectiveModel()->rowCount(), 2);
        EXPECT_TRUE(page->EditNameButton()->isEnabled());
        boxes_.clear();
        sheet->accept();
        EXPECT_TRUE(sheet->isVisible());
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0], kSingleAttributeObjectives);
        page->ObjectiveCount()->stepDown();
        EXPECT_EQ(page->ObjectiveModel()->rowCount(), 1);
        page->Minimize()->click();
        QTest::keyClicks(page->Units(), "USD");
        sheet->accept();
    });
    App().RouteCommand(kCommandEditObjective);
    Settle();
    ASSERT_TRUE(looked);
    EXPECT_EQ(model->model_options & 1u, 1u);
    EXPECT_EQ(model->units_text, "USD");
    EXPECT_EQ(model->objective_text, "");
    // The default single attribute is stored as no names.
    EXPECT_EQ(model->attribute_names, "");
    log = Analyse();
    EXPECT_NE(log.find("Expected value = 40"), std::string::npos) << log;

    // Two attributes and an objective function: the page names the new row after the last, asks
    // about the missing objective function, and stores the names and the function.
    looked = false;
    fixture::when_modal<fw::PropertySheet>([this, &looked](fw::PropertySheet* sheet) {
        looked = true;
        auto* page = dynamic_cast<CObjective*>(sheet->Page(0));
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->Minimize()->isChecked());
        EXPECT_FALSE(page->Gather()->isEnabled());
        page->OnAddAttribute();
        page->Attributes()->closePersistentEditor(page->Attributes()->currentIndex());
        EXPECT_EQ(page->AttributeModel()->stringList(), (QStringList{"Attribute1", "Attribute2"}));
        EXPECT_TRUE(page->Gather()->isEnabled());
        page->RollBack()->click();
        EXPECT_TRUE(page->Gather()->isChecked());
        EXPECT_FALSE(page->Gather()->isEnabled());
        boxes_.clear();
        sheet->accept();
        ASSERT_FALSE(boxes_.empty());
        EXPECT_EQ(boxes_[0], kNoObjectiveFunction);
    });
    App().RouteCommand(kCommandEditObjective);
    Settle();
    ASSERT_TRUE(looked);
    EXPECT_EQ(model->attribute_count, 2);
    EXPECT_EQ(model->attribute_names, "Attribute1\r\nAttribute2");
    EXPECT_NE(model->doc_flags & kDocRollbackConstraint, 0u);
    EXPECT_EQ(model->run_options.fat_policy, 1);
}

}  // namespace
}  // namespace jov
