// The PORTFOLIO tab through the running main window, offscreen: the tab is shown, greys what it
// cannot do with its reason, defines a portfolio of three programs through its dialogs, runs
// Analyze, and its outputs hold the numbers of the projects' outcomes worked out here: each
// project's means, the total's mean (the sum of the means) and the total's percentiles against
// a direct convolution of the three projects' outcomes. The bubble chart is checked as drawn,
// the results grid by its cells, and the definition survives a save and a reopen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/ui/portfolio/portfolio_definition.h"
#include "app/ui/portfolio/portfolio_dialogs.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "charts/chart_view.h"
#include "core/command_ids.h"
#include "framework/chart_canvas.h"
#include "framework/chart_model.h"
#include "framework/ribbon_bar.h"
#include "grids/grid_doc.h"
#include "portfolio/portfolio.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/risk_profile_statistics.h"
#include "tests/support/database_fixture.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// Three projects, each with three attributes: NPV, development costs, and the development
// success probability.
struct Project {
    const char* title;
    const char* text;
    std::vector<std::pair<double, double>> npv;  // outcome, probability
    double costs;
    double success;
};

const Project kProjects[] = {
    {"Alpha",
     "chance A.{hi, lo} = {0.5};\nvalue N given A = 300, 100;\nvalue C = -40;\nvalue S = 0.5;\n"
     "sequence(attributes = 3):\ngamble on A then get N, C, S\n",
     {{300, 0.5}, {100, 0.5}}, -40, 0.5},
    {"Beta",
     "chance B.{x, y, z} = {0.2, 0.3};\nvalue N given B = -50, 10, 60;\nvalue C = -10;\nvalue S = 0.25;\n"
     "sequence(attributes = 3):\ngamble on B then get N, C, S\n",
     {{-50, 0.2}, {10, 0.3}, {60, 0.5}}, -10, 0.25},
    {"Gamma",
     "chance G.{a, b} = {0.9};\nvalue N given G = 20, 400;\nvalue C = -2;\nvalue S = 0.8;\n"
     "sequence(attributes = 3):\ngamble on G then get N, C, S\n",
     {{20, 0.9}, {400, 0.1}}, -2, 0.8},
};

double npv_mean(const Project& p) {
    double s = 0.0;
    for (auto [x, q] : p.npv) s += x * q;
    return s;
}

// The total NPV's distribution: the convolution of the projects' outcomes, done directly.
std::map<double, double> convolution() {
    std::map<double, double> total{{0.0, 1.0}};
    for (const Project& p : kProjects) {
        std::map<double, double> next;
        for (auto [t, q] : total)
            for (auto [x, r] : p.npv) next[t + x] += q * r;
        total = next;
    }
    return total;
}

double convolution_percentile(double level) {
    double cumulative = 0.0;
    for (auto [x, q] : convolution()) {
        cumulative += q;
        if (cumulative >= level - 1e-9) return x;
    }
    return convolution().rbegin()->first;
}

class PortfolioTabTest : public ::testing::Test {
protected:
    PortfolioTabTest() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
        QApplication::processEvents();
    }
    ~PortfolioTabTest() override { desktop_.Stop(); }
    CJovApp& App() { return *desktop_.app; }

    // Adds a group tied to the program `model` through Group > Add, its dialog filled as a user
    // would.
    void AddGroup(const std::string& model, int source) {
        bool shown = false;
        fixture::when_modal<CPortfolioGroupDlg>([&shown, model, source](CPortfolioGroupDlg* d) {
            shown = true;
            d->ModelBox()->setCurrentIndex(d->ModelBox()->findText(QString::fromStdString(model)));
            d->SourceBox()->setCurrentIndex(source);
            d->NameEdit()->setText(QString::fromStdString(model));
            d->accept();
        });
        App().RouteCommand(kCommandAddGroup);
        fixture::settle(App());
        EXPECT_TRUE(shown);
    }

    void DefineThreeProjects() {
        for (const Project& p : kProjects) {
            CEditTextDoc& program = theWorkspaceDoc->AddProgram(p.title);
            program.SetText(p.text);
        }
        fixture::settle(App());
        for (const Project& p : kProjects) AddGroup(p.title, 0);
    }

    template <class Doc>
    std::vector<Doc*> Documents() const {
        std::vector<Doc*> out;
        for (const auto& d : theWorkspaceDoc->documents())
            if (auto* doc = dynamic_cast<Doc*>(d.get())) out.push_back(doc);
        return out;
    }

    QString Reason(int id) { return App().QueryCommandState(id).reason; }

    fixture::DesktopApp desktop_{"jov-portfolio-"};
    std::vector<std::string> boxes_;
};

TEST_F(PortfolioTabTest, TheTabIsShownAndGreysWhatCannotActYetWithTheReason) {
    QTabWidget* tabs = App().Frame()->Ribbon()->Tabs();
    const int at = tabs->indexOf(tabs->findChild<QWidget*>(QStringLiteral("RibbonTab%1").arg(kTabPortfolio)));
    ASSERT_GE(at, 0);
    EXPECT_TRUE(tabs->isTabVisible(at));

    App().UpdateCommands();
    EXPECT_TRUE(App().QueryCommandState(kCommandAddGroup).enabled);
    EXPECT_TRUE(App().QueryCommandState(kCommandEditPortfolio).enabled);
    EXPECT_TRUE(App().QueryCommandState(kCommandAttributes).enabled);
    for (int id : {kCommandAnalyze, kCommandAnalyzeNow})
        EXPECT_EQ(Reason(id).toStdString(),
                  "The portfolio has no groups yet: add a group (Group > Add) tied to a model of the workspace.");
    EXPECT_FALSE(App().QueryCommandState(kCommandAddElement).enabled);
    EXPECT_EQ(Reason(kCommandAddElement).toStdString(), "Add a group to the portfolio first (Group > Add).");
    EXPECT_EQ(Reason(kCommandReportNow).toStdString(), "The portfolio has no results yet: run Analyze first.");
    EXPECT_EQ(Reason(kCommandExtract).toStdString(), "No group of the portfolio takes its projects from the database.");
    // Every command of the tab either acts or says why not.
    for (int id : {kCommandCriteria, kCommandSubset, kCommandFilterProjects, kCommandNamesFromDatabase,
                   kCommandGlobalDriverSensitivity, kCommandStackedBarChart, kCommandTreeLastChart}) {
        EXPECT_FALSE(App().QueryCommandState(id).enabled) << id;
        EXPECT_FALSE(Reason(id).isEmpty()) << id;
    }
}

TEST_F(PortfolioTabTest, AnalyzeRollsUpThreeProjectsAndChartsThem) {
    DefineThreeProjects();
    Portfolio& p = the_portfolio;
    ASSERT_EQ(p.GetGroupCount(), 3);
    for (PortfolioGroup* g = p.FirstGroup(); g != nullptr; g = p.NextGroup(g)) {
        EXPECT_TRUE(Portfolio::IsPlaceholderGroup(g)) << g->Name;  // the model alone: one project
        ASSERT_NE(g->Model, nullptr);
        EXPECT_EQ(g->Model->title, g->Name);
    }
    EXPECT_TRUE(App().QueryCommandState(kCommandAnalyzeNow).enabled);

    App().RouteCommand(kCommandAnalyzeNow);
    fixture::settle(App());
    for (const std::string& box : boxes_) ADD_FAILURE() << box;
    const ProfileTable& table = p.RunProfiles;
    ASSERT_EQ(table.projects, 3);
    ASSERT_EQ(table.rows.size(), 4u);
    EXPECT_EQ(table.row_names, (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Portfolio"}));
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const Project& project = kProjects[i];
        const auto& row = table.rows[static_cast<std::size_t>(i)];
        EXPECT_NEAR(risk_profile_mean(row[1].ev.data()), npv_mean(project), 1e-6) << project.title;
        EXPECT_NEAR(risk_profile_mean(row[2].ev.data()), project.costs, 1e-6) << project.title;
        EXPECT_NEAR(risk_profile_mean(row[3].ev.data()), project.success, 1e-6) << project.title;
        sum += npv_mean(project);
    }
    // The total: the mean is the sum of the means; the percentiles are those of the
    // convolution, within one of the roll-up's intervals.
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

    // The outputs the default options ask for: the portfolio's risk profile, the risk/reward
    // chart and the project value range.
    const auto bubbles = Documents<CBubbleDoc>();
    ASSERT_EQ(bubbles.size(), 1u);
    CBubbleDoc& bubble = *bubbles.front();
    EXPECT_EQ(bubble.title, "Risk/Reward Chart");
    EXPECT_EQ(bubble.main_model_key, p.Key);
    ASSERT_EQ(bubble.series.size(), 1u);
    ASSERT_EQ(bubble.series[0].size(), 3u);
    for (const BubblePoint& point : bubble.series[0]) {
        const Project& project = kProjects[point.codes.at(2)];
        EXPECT_EQ(point.label, project.title);
        EXPECT_NEAR(point.values.at(0), npv_mean(project), 1e-6);
        // NPV given success: the NPV over the success probability.
        EXPECT_NEAR(point.values.at(3), npv_mean(project) / project.success, 1e-6);
        EXPECT_NEAR(point.values.at(2), project.success, 1e-6);
    }
    const auto bars = Documents<CBarGraphDoc>();
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars.front()->title, "Project Value Range");
    EXPECT_GE(theWorkspaceDoc->distribList.IndexOfName("NPV (EV): Portfolio"), 0);

    // The bubble chart as drawn: one bubble per project, centred where its measures place it.
    App().Frame()->ActivateDocument(&bubble);
    fixture::settle(App());
    auto* view = dynamic_cast<CJovChartView*>(App().Frame()->ActiveView());
    ASSERT_NE(view, nullptr);
    const fw::ChartLayout layout = view->Canvas()->Layout();
    fw::RecordingChartPainter painter;
    layout.Draw(painter);
    for (const BubblePoint& point : bubble.series[0]) {
        const QPointF centre(layout.ArgumentPosition(point.values.at(3)), layout.ValuePosition(point.values.at(2)));
        bool drawn = false;
        for (const auto& call : painter.calls)
            if (call.op == fw::RecordingChartPainter::Op::Ellipse) {
                const QPointF c = QRectF(call.points[0], call.points[1]).center();
                drawn = drawn || (std::abs(c.x() - centre.x()) < 1.5 && std::abs(c.y() - centre.y()) < 1.5);
            }
        EXPECT_TRUE(drawn) << point.label;
    }
}

TEST_F(PortfolioTabTest, ReportMakesTheResultsGridAndTheDefinitionSurvivesASave) {
    DefineThreeProjects();
    App().RouteCommand(kCommandAnalyzeNow);
    fixture::settle(App());
    ASSERT_EQ(the_portfolio.RunProfiles.projects, 3);
    ASSERT_TRUE(App().QueryCommandState(kCommandReport).enabled);

    // Report, its options dialog answered: the results table only.
    bool shown = false;
    fixture::when_modal<QDialog>([&shown](QDialog* d) {
        if (d->windowTitle() != QStringLiteral("Portfolio Report Options")) return;
        shown = true;
        const auto boxes = d->findChildren<QCheckBox*>();
        for (QCheckBox* b : boxes) b->setChecked(b->text() == QStringLiteral("Results &table"));
        d->accept();
    });
    App().RouteCommand(kCommandReport);
    fixture::settle(App());
    ASSERT_TRUE(shown);
    CGridDoc* grid = nullptr;
    for (const auto& d : theWorkspaceDoc->documents())
        if (d->title == "Portfolio Results") grid = dynamic_cast<CGridDoc*>(d.get());
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetDataRows(0), 4);
    EXPECT_EQ(grid->GetCellText(0, 1, 0), "Alpha");
    EXPECT_EQ(grid->GetCellText(0, 4, 0), "Portfolio");
    EXPECT_EQ(grid->GetCellText(0, 0, 1), "NPV");
    EXPECT_NEAR(grid->CellValue(0, 1, 1), npv_mean(kProjects[0]), 1e-6);
    double sum = 0.0;
    for (const Project& project : kProjects) sum += npv_mean(project);
    EXPECT_NEAR(grid->CellValue(0, 4, 1), sum, 1e-6);

    // Saved, replaced by a new workspace and opened again: the groups come back tied to their
    // programs.
    const std::filesystem::path file = desktop_.folder() / "portfolio.da";
    ASSERT_TRUE(fixture::save_workspace(App(), file));
    fixture::new_workspace(App());
    EXPECT_TRUE(the_portfolio.IsEmpty());
    App().OpenDocumentFile(file.string());
    fixture::settle(App());
    ASSERT_EQ(the_portfolio.GetGroupCount(), 3);
    EXPECT_EQ(the_portfolio.FirstGroup()->Name, "Alpha");
    ASSERT_NE(the_portfolio.FirstGroup()->Model, nullptr);
    EXPECT_EQ(the_portfolio.FirstGroup()->Model->title, "Alpha");
}

// The project-data commands through a real database: Extract runs the database elements'
// queries and keeps the IDs they give; Delete removes the chosen projects' rows from the
// portfolio export table after asking, and nothing else.
TEST_F(PortfolioTabTest, ExtractAndDeleteGoThroughTheDatabaseLink) {
    using testdb::Backend;
    using testdb::TestDatabase;
    TestDatabase db = TestDatabase::Make(Backend::SQLite);
    db.CreateTable("Exported", {"ModelID INTEGER", "ProjectID INTEGER", "Val REAL"});
    for (const char* row : {"3, 1, 10", "3, 2, 20", "3, 5, 50", "8, 4, 40"})
        db.Exec(std::string("INSERT INTO \"Exported\" VALUES (") + row + ")");
    Portfolio& p = the_portfolio;
    p.Database.dataSourceName = db.dsn;
    p.Database.schema = db.schema;
    p.Database.fieldNames.assign(kDefaultDatabaseFieldNames, kDefaultDatabaseFieldNames + kDatabaseFieldRoleCount);
    p.Database.portfolioExportTable = "Exported";
    CEditTextDoc& wells = theWorkspaceDoc->AddProgram("Wells");
    wells.SetText(kProjects[0].text);
    std::array<std::int32_t, kCategoryTypeCount> codes;
    codes.fill(-1);
    PortfolioGroup* group =
        p.AddGroup(&wells, "Wells", kSourceProjectIds, kSourceNone, 3, codes, 0, "", "", "", "", false, nullptr);
    p.AddElement(group, kNoSource, kNoSource, codes, kSourceProjectIds, kSourceNone,
                 "SQL|select ProjectID from Exported where ModelID = 3", "Field", 0, false, false, true, nullptr);
    fixture::settle(App());
    // A database group cannot be analysed here, and says so.
    EXPECT_FALSE(App().QueryCommandState(kCommandAnalyzeNow).enabled);
    EXPECT_FALSE(Reason(kCommandAnalyzeNow).isEmpty());

    App().RouteCommand(kCommandExtract);
    fixture::settle(App());
    EXPECT_EQ(p.FirstElement(group)->ProjectIDs, "SQL|select ProjectID from Exported where ModelID = 3|IDS|1,2,5");
    boxes_.clear();

    // Delete: the row of project 2 only, after the question is answered Yes.
    desktop_.host->box = [this](const std::string& text, unsigned style) {
        boxes_.push_back(text);
        return (style & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
    };
    bool shown = false;
    fixture::when_modal<CExtractIDsDlg>([&shown](CExtractIDsDlg* d) {
        shown = true;
        ASSERT_EQ(d->List()->topLevelItemCount(), 1);
        d->List()->topLevelItem(0)->setText(0, QStringLiteral("2"));
        d->accept();
    });
    App().RouteCommand(kCommandDelete);
    fixture::settle(App());
    EXPECT_TRUE(shown);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.front(), "Delete the rows of 1 project(s) from the table \"Exported\"?");
    EXPECT_EQ(db.Query("SELECT ModelID, ProjectID FROM \"Exported\" ORDER BY ModelID, ProjectID"), "3|1\n3|5\n8|4");
}

}  // namespace
}  // namespace jov
