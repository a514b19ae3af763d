// A portfolio of drawn models and a program through the running main window, offscreen, as a
// new user builds it: two models drawn in their windows and a program, each a group of its own,
// the portfolio's one attribute NPV, Analyze with its dialogs as they open. The total's expected
// value and percentiles are checked against a convolution of the three projects' outcomes done
// here, the portfolio's risk profile chart, the results grid of Report and the bubbles of the
// risk/reward chart by what they hold.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStandardItemModel>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "portfolio/ui/portfolio_definition.h"
#include "portfolio/ui/portfolio_dialogs.h"
#include "core/command_ids.h"
#include "grids/grid_doc.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "portfolio/portfolio.h"
#include "results/bubble_document.h"
#include "results/risk_profile_statistics.h"
#include "tests/support/drawing_desktop.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

struct Outcomes {
    std::vector<std::pair<double, double>> list;  // value, probability
    double Mean() const {
        double s = 0.0;
        for (auto [x, q] : list) s += x * q;
        return s;
    }
};

// Launch: a drawn model, Market good or bad half and half, NPV 100 or 10 (EV 55).
// Testing: a program, 60 or 20 half and half (EV 40).
// Pricing: a drawn model, Demand high 0.25 or low 0.75, NPV 320 or 80 (EV 140).
const Outcomes kLaunch{{{100, 0.5}, {10, 0.5}}};
const Outcomes kTesting{{{60, 0.5}, {20, 0.5}}};
const Outcomes kPricing{{{320.0, 0.25}, {80.0, 0.75}}};
constexpr char kTestingProgram[] =
    "chance T.{a, b} = {0.5};\nvalue V given T = 60, 20;\nsequence:\ngamble on T then get V\n";

// The total's distribution: every combination of the three projects' outcomes.
std::map<double, double> convolution() {
    std::map<double, double> total{{0.0, 1.0}};
    for (const Outcomes* p : {&kLaunch, &kTesting, &kPricing}) {
        std::map<double, double> next;
        for (auto [t, q] : total)
            for (auto [x, r] : p->list) next[t + x] += q * r;
        total = next;
    }
    return total;
}

double convolution_percentile(double level) {
    double cumulative = 0.0;
    const auto dist = convolution();
    for (auto [x, q] : dist) {
        cumulative += q;
        if (cumulative >= level - 1e-9) return x;
    }
    return dist.rbegin()->first;
}

class PortfolioModelsTest : public fixture::DrawingDesktopTest {
protected:
    PortfolioModelsTest() : fixture::DrawingDesktopTest("jov-portfolio-models-") {}

    void SetUp() override { StartDrawing(); }

    // A model from Blank Model with one chance node and the NPV it gives.
    CDrawDoc* DrawModel(const std::string& title, const char* chance, const std::vector<std::string>& states,
                        const std::vector<std::string>& probabilities, const std::vector<std::string>& values) {
        CDrawDoc* model = NewModel();
        if (model == nullptr) return nullptr;
        model->title = title;
        ModelNode* c = model->AddNode(kChanceNode, chance);
        c->SetStateNames(states, model->pool);
        c->state_count = static_cast<std::int16_t>(states.size());
        ModelNode* v = model->AddNode(kValueNode, "NPV");
        v->x = c->x + 2000;
        EXPECT_TRUE(store_string_table(model->pool, *c, 0, probabilities, static_cast<int>(probabilities.size())));
        EXPECT_NE(model->NewArc(kArcValues, c, v), nullptr);
        EXPECT_TRUE(store_string_table(model->pool, *v, 1, values, static_cast<int>(values.size())));
        model->UpdateStatusFlags(0, 0, 1, 1);
        Settle();
        return model;
    }

    void DefineProjects() {
        launch_ = DrawModel("Launch model", "Market", {"Good", "Bad"}, {"0.5", "0.5"}, {"100", "10"});
        CEditTextDoc& program = desktop_workspace()->AddProgram("Testing program");
        program.SetText(kTestingProgram);
        pricing_ = DrawModel("Pricing model", "Demand", {"High", "Low"}, {"0.25", "0.75"}, {"320", "80"});
        ASSERT_TRUE(launch_ && pricing_);
        Settle();
    }

    // PORTFOLIO > Attributes, the table answered by `edit`.
    template <class F>
    void EditAttributes(F edit) {
        bool shown = false;
        fixture::when_modal<CPortfolioAttributesDlg>([&](CPortfolioAttributesDlg* d) {
            shown = true;
            edit(*d->Rows());
            d->accept();
        });
        Command(kCommandAttributes);
        EXPECT_TRUE(shown);
    }

    void AddGroup(const std::string& model, const std::string& name) {
        bool shown = false;
        fixture::when_modal<CPortfolioGroupDlg>([&](CPortfolioGroupDlg* d) {
            shown = true;
            d->ModelBox()->setCurrentIndex(d->ModelBox()->findText(QString::fromStdString(model)));
            d->NameEdit()->setText(QString::fromStdString(name));
            d->accept();
        });
        Command(kCommandAddGroup);
        EXPECT_TRUE(shown);
    }

    // Analyze, its roll-up settings and outputs dialogs accepted as they open; the settings'
    // sample and interval texts as shown.
    void Analyze(QString* samples = nullptr, QString* intervals = nullptr) {
        fixture::when_modal<CPortfolioRollupDlg>([samples, intervals](CPortfolioRollupDlg* d) {
            if (samples != nullptr) *samples = d->SamplesEdit()->text();
            if (intervals != nullptr) *intervals = d->IntervalsEdit()->text();
            fixture::when_modal<QDialog>([](QDialog* o) {
                if (o->windowTitle() == QStringLiteral("Portfolio Analysis Outputs")) o->accept();
            });
            d->accept();
        });
        Command(kCommandAnalyze);
    }

    template <class Doc>
    std::vector<Doc*> Documents() const {
        std::vector<Doc*> out;
        for (const auto& d : desktop_workspace()->documents())
            if (auto* doc = dynamic_cast<Doc*>(d.get())) out.push_back(doc);
        return out;
    }

    CDrawDoc* launch_ = nullptr;
    CDrawDoc* pricing_ = nullptr;
};

// The total of Launch, Testing and Pricing with NPV as the portfolio's one attribute: its
// expected value and percentiles, the chart of its risk profile, the results grid and the
// bubbles all hold the projects' numbers, worked out here.
TEST_F(PortfolioModelsTest, TwoDrawnModelsAndAProgramRollUpToTheirConvolution) {
    DefineProjects();
    if (HasFatalFailure()) return;
    // NPV alone, measured as it comes.
    EditAttributes([](QStandardItemModel& t) {
        while (t.rowCount() > 1) t.removeRow(1);
        for (int c = 1; c <= 3; ++c) t.item(0, c)->setCheckState(Qt::Unchecked);
    });
    AddGroup("Launch model", "Launch");
    AddGroup("Testing program", "Testing");
    AddGroup("Pricing model", "Pricing");
    // Each drawn model was told it takes the portfolio's attributes now.
    EXPECT_EQ(boxes_.size(), 2u);
    boxes_.clear();
    Portfolio& p = portfolio_of(*desktop_workspace());
    ASSERT_EQ(p.GetGroupCount(), 3);
    ASSERT_EQ(p.AttributeNames, std::vector<std::string>{"NPV"});
    // A group's drawn model becomes a portfolio model when it is added.
    for (CDrawDoc* m : {launch_, pricing_}) EXPECT_TRUE(m->doc_flags & kDocTakeAttributes) << m->title;

    QString samples, intervals;
    Analyze(&samples, &intervals);
    // The settings show the values the roll-up uses.
    EXPECT_EQ(intervals.toStdString(), "500");
    for (const std::string& box : boxes_) ADD_FAILURE() << box;

    const ProfileTable& table = p.RunProfiles;
    ASSERT_EQ(table.projects, 3);
    ASSERT_EQ(table.rows.size(), 4u);
    const Outcomes* projects[] = {&kLaunch, &kTesting, &kPricing};
    for (int i = 0; i < 3; ++i) {
        const auto& cell = table.rows[static_cast<std::size_t>(i)][1].ev;
        ASSERT_FALSE(cell.empty()) << i;
        EXPECT_NEAR(risk_profile_mean(cell.data()), projects[i]->Mean(), 1e-6) << i;
    }
    const double sum = kLaunch.Mean() + kTesting.Mean() + kPricing.Mean();
    ASSERT_DOUBLE_EQ(sum, 235.0);
    const std::vector<std::uint8_t>& total = table.rows[3][1].ev;
    ASSERT_FALSE(total.empty());
    EXPECT_NEAR(risk_profile_mean(total.data()), sum, 1e-6);
    const auto dist = convolution();
    const double width = (dist.rbegin()->first - dist.begin()->first) / 500.0 + 1e-9;
    std::vector<double> got;
    risk_profile_percentiles(total.data(), {0.1, 0.5, 0.9}, got);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NEAR(got[0], convolution_percentile(0.1), width);
    EXPECT_NEAR(got[1], convolution_percentile(0.5), width);
    EXPECT_NEAR(got[2], convolution_percentile(0.9), width);

    // The portfolio's risk profile chart holds the total.
    const int at = desktop_workspace()->distribList.IndexOfName("NPV (EV): Portfolio");
    ASSERT_GE(at, 0);
    const std::uint8_t* charted = desktop_workspace()->distribList.GetData(at);
    ASSERT_NE(charted, nullptr);
    EXPECT_NEAR(risk_profile_mean(charted), sum, 1e-6);

    // The risk/reward chart: one bubble per project, at its NPV.
    const auto bubbles = Documents<CBubbleDoc>();
    ASSERT_EQ(bubbles.size(), 1u);
    ASSERT_EQ(bubbles.front()->series.size(), 1u);
    ASSERT_EQ(bubbles.front()->series[0].size(), 3u);
    for (const BubblePoint& point : bubbles.front()->series[0]) {
        const int i = point.codes.at(2);
        ASSERT_GE(i, 0);
        ASSERT_LT(i, 3);
        ASSERT_FALSE(point.values.empty());
        EXPECT_NEAR(point.values.at(0), projects[i]->Mean(), 1e-6) << point.label;
        const int x = bubbles.front()->x_attribute;
        ASSERT_GE(x, 0);
        ASSERT_LT(static_cast<std::size_t>(x), point.values.size());
        EXPECT_NEAR(point.values.at(static_cast<std::size_t>(x)), projects[i]->Mean(), 1e-6) << point.label;
    }

    // Report, the results table alone: a row per project and the total, their NPV.
    fixture::when_modal<QDialog>([](QDialog* d) {
        if (d->windowTitle() != QStringLiteral("Portfolio Report Options")) return;
        for (QCheckBox* b : d->findChildren<QCheckBox*>()) b->setChecked(b->text() == QStringLiteral("Results &table"));
        d->accept();
    });
    Command(kCommandReport);
    CGridDoc* grid = nullptr;
    for (CGridDoc* g : Documents<CGridDoc>())
        if (g->title == "Portfolio Results") grid = g;
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetDataRows(0), 4);
    EXPECT_EQ(grid->GetCellText(0, 0, 1), "NPV");
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(grid->CellValue(0, i + 1, 1), projects[i]->Mean(), 1e-6) << i;
    EXPECT_NEAR(grid->CellValue(0, 4, 1), sum, 1e-6);
}

// With the portfolio's default attributes (NPV given success, Development Costs, Development
// Success) and models that give one value each, the first Analyze says in one message what is
// missing and where to set it, and runs nothing.
TEST_F(PortfolioModelsTest, TheFirstAnalyzeSaysWhatIsMissingInOneMessage) {
    DefineProjects();
    if (HasFatalFailure()) return;
    AddGroup("Launch model", "Launch");
    AddGroup("Testing program", "Testing");
    AddGroup("Pricing model", "Pricing");
    // Adding a drawn model told of the portfolio's attributes, once per model.
    const std::string notice =
        "This model will now use the attributes defined for the portfolio (there are 3 currently defined). You will "
        "need to edit the get/pay expressions of the model to reflect this before running a portfolio analysis.";
    EXPECT_EQ(std::count(boxes_.begin(), boxes_.end(), notice), 2);
    boxes_.clear();
    Analyze();
    ASSERT_EQ(boxes_.size(), 1u) << (boxes_.empty() ? std::string() : boxes_.back());
    EXPECT_EQ(boxes_[0],
              "The portfolio cannot be analysed yet:\n"
              "- The portfolio has 3 attributes (NPV, Development Costs, Development Success), but the model "
              "\"Launch model\" gives 1, the program \"Testing program\" gives 1, the model \"Pricing model\" gives 1. "
              "Set the portfolio's attributes under PORTFOLIO > Attributes, or give each model one get/pay value per "
              "attribute (a model: Objective & Utility; a program: sequence(attributes = n)).\n");
    EXPECT_EQ(portfolio_of(*desktop_workspace()).RunProfiles.projects, 0);
    EXPECT_TRUE(Documents<CBubbleDoc>().empty());

    // NPV alone, still measured given success, while no attribute is the success probability.
    EditAttributes([](QStandardItemModel& t) {
        while (t.rowCount() > 1) t.removeRow(1);
    });
    boxes_.clear();
    Analyze();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0],
              "The portfolio cannot be analysed yet:\n"
              "- NPV is measured given success, but no attribute is the success probability: under PORTFOLIO > "
              "Attributes tick \"Success probability\" for one, or untick \"Given success\".\n");
    EXPECT_EQ(portfolio_of(*desktop_workspace()).RunProfiles.projects, 0);
}

// The Attributes dialog's "Per status" mark cannot be set, since no measure is rolled up per
// project status; the dialog says why.
TEST_F(PortfolioModelsTest, PerStatusCannotBeMarkedAndSaysWhy) {
    EditAttributes([](QStandardItemModel& t) {
        ASSERT_GT(t.rowCount(), 0);
        for (int r = 0; r < t.rowCount(); ++r) {
            EXPECT_FALSE(t.item(r, 3)->flags() & Qt::ItemIsEnabled) << r;
            EXPECT_EQ(t.item(r, 3)->toolTip().toStdString(), kPerStatusNotRolledUp);
            EXPECT_TRUE(t.item(r, 1)->flags() & Qt::ItemIsEnabled) << r;
        }
    });
}

}  // namespace
}  // namespace jov
