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
#include <QButtonGroup>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QStandardItemModel>

#include <algorithm>
#include <array>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "portfolio/ui/portfolio_definition.h"
#include "portfolio/ui/portfolio_dialogs.h"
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
#include "runs/portfolio_run.h"
#include "tests/support/database_fixture.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/project_tree.h"
#include "workspace/project_tree.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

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

// Answers the next modal dialog titled `title` with `act` (dialogs of other titles are left to
// other answers).
template <class F>
void when_dialog(const QString& title, F act, int tries = 500) {
    QTimer::singleShot(10, [title, act, tries] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (d != nullptr && d->windowTitle() == title)
            act(d);
        else if (tries > 0)
            when_dialog(title, act, tries - 1);
    });
}

// The value of series `s` of a percentile chart at point k.
double series_value(const CDistribDoc& chart, int s, int k, double* x = nullptr) {
    const std::vector<std::uint8_t>& b = chart.private_list.entries().at(static_cast<std::size_t>(s)).block;
    double v = 0.0;
    std::memcpy(&v, b.data() + 46 + 24 * k + 8, 8);
    if (x != nullptr) std::memcpy(x, b.data() + 46 + 24 * k, 8);
    return v;
}

// The midpoint of the first interval of a profile block at which the running probability
// reaches the level.
double block_percentile(const std::vector<std::uint8_t>& b, double level) {
    std::uint32_t n = 0;
    std::memcpy(&n, b.data() + 42, 4);
    double cumulative = 0.0, at = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        double low = 0.0, q = 0.0, high = 0.0;
        std::memcpy(&low, b.data() + 46 + 24 * i, 8);
        std::memcpy(&q, b.data() + 46 + 24 * i + 8, 8);
        std::memcpy(&high, b.data() + 46 + 24 * i + 16, 8);
        cumulative += q;
        at = (low + high) / 2;
        if (cumulative >= level - 1e-9) break;
    }
    return at;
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
    // would (`source` -1 leaves the dialog's default; the group is named after the model unless
    // `name` is given).
    void AddGroup(const std::string& model, int source, std::string name = {}) {
        bool shown = false;
        if (name.empty()) name = model;
        fixture::when_modal<CPortfolioGroupDlg>([&shown, model, source, name](CPortfolioGroupDlg* d) {
            shown = true;
            d->ModelBox()->setCurrentIndex(d->ModelBox()->findText(QString::fromStdString(model)));
            if (source >= 0) d->SourceBox()->setCurrentIndex(source);
            d->NameEdit()->setText(QString::fromStdString(name));
            d->accept();
        });
        App().RouteCommand(kCommandAddGroup);
        fixture::settle(App());
        EXPECT_TRUE(shown);
    }

    // Analyze Now from the ribbon, which must be enabled; any box it shows fails the test.
    void AnalyzeNowWithoutBoxes() {
        App().UpdateCommands();
        EXPECT_TRUE(App().QueryCommandState(kCommandAnalyzeNow).enabled);
        App().RouteCommand(kCommandAnalyzeNow);
        fixture::settle(App());
        for (const std::string& box : boxes_) ADD_FAILURE() << box;
    }
    void DefineThreeProjects() {
        for (const Project& p : kProjects) {
            CEditTextDoc& program = desktop_workspace()->AddProgram(p.title);
            program.SetText(p.text);
        }
        fixture::settle(App());
        for (const Project& p : kProjects) AddGroup(p.title, 0);
    }

    template <class Doc>
    std::vector<Doc*> Documents() const {
        std::vector<Doc*> out;
        for (const auto& d : desktop_workspace()->documents())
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
    Portfolio& p = portfolio_of(*desktop_workspace());
    ASSERT_EQ(p.GetGroupCount(), 3);
    for (PortfolioGroup* g = p.FirstGroup(); g != nullptr; g = p.NextGroup(g)) {
        EXPECT_TRUE(Portfolio::IsPlaceholderGroup(g)) << g->Name;  // the model alone: one project
        ASSERT_NE(g->Model, nullptr);
        EXPECT_EQ(g->Model->title, g->Name);
    }
    AnalyzeNowWithoutBoxes();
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
    EXPECT_GE(desktop_workspace()->distribList.IndexOfName("NPV (EV): Portfolio"), 0);

    // The outputs belong to no model: the project tree lists them under "Other output", and a
    // double click there brings the chart back after another window was in front.
    {
        ProjectTree tree(desktop_workspace());
        tree.Rebuild();
        const ProjectTreeItem* other = tree.FindFolder(kFolderOtherOutput);
        ASSERT_NE(other, nullptr);
        std::vector<std::string> labels;
        for (const auto& c : other->children) labels.push_back(c->label);
        for (const char* title : {"{NPV (EV): Portfolio}", "Project Value Range", "Risk/Reward Chart"})
            EXPECT_NE(std::find(labels.begin(), labels.end(), title), labels.end()) << title;
        for (const auto& c : tree.root()->children) {
            if (c->type == ProjectTreeItem::Type::kFolder) continue;
            for (const auto& under : c->children)
                EXPECT_NE(under->document, static_cast<CJovSubDoc*>(&bubble)) << c->label;
        }
    }
    App().Frame()->ActivateDocument(desktop_workspace()->FindProgramByName("Alpha"));
    fixture::settle(App());
    fixture::open_from_tree(App(), "Risk/Reward Chart");
    ASSERT_NE(App().Frame()->ActiveView(), nullptr);
    EXPECT_EQ(App().Frame()->ActiveView()->GetDocument()->SubDoc(), &bubble);

    // The bubble chart as drawn: one bubble per project, centred where its measures place it.
    App().Frame()->ActivateDocument(&bubble);
    fixture::settle(App());
    auto* view = dynamic_cast<CJovChartView*>(App().Frame()->ActiveView());
    ASSERT_NE(view, nullptr);
    const fw::ChartLayout layout = view->Canvas()->Layout();
    fw::RecordingChartPainter painter;
    layout.Draw(painter);
    // The success probability is read off the value axis as the user reads it: each bubble sits
    // at the tick labelled with its probability in percent (the axis shows probabilities as
    // percents), not at the value of the fraction itself.
    const fw::ChartAxis& axis = view->Chart().y;
    ASSERT_TRUE(axis.percent);
    const auto tick_labelled = [&axis](const QString& label) {
        for (double v = axis.minimum; v <= axis.maximum + axis.major / 2; v += axis.major)
            if (fw::ChartLayout::FormatTick(axis, v) == label) return v;
        ADD_FAILURE() << "no tick " << label.toStdString();
        return 0.0;
    };
    for (const BubblePoint& point : bubble.series[0]) {
        const double at = tick_labelled(QStringLiteral("%1%").arg(point.values.at(2) * 100));
        const QPointF centre(layout.ArgumentPosition(point.values.at(3)), layout.ValuePosition(at));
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
    ASSERT_EQ(portfolio_of(*desktop_workspace()).RunProfiles.projects, 3);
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
    for (const auto& d : desktop_workspace()->documents())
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
    EXPECT_TRUE(portfolio_of(*desktop_workspace()).IsEmpty());
    App().OpenDocumentFile(file.string());
    fixture::settle(App());
    ASSERT_EQ(portfolio_of(*desktop_workspace()).GetGroupCount(), 3);
    EXPECT_EQ(portfolio_of(*desktop_workspace()).FirstGroup()->Name, "Alpha");
    ASSERT_NE(portfolio_of(*desktop_workspace()).FirstGroup()->Model, nullptr);
    EXPECT_EQ(portfolio_of(*desktop_workspace()).FirstGroup()->Model->title, "Alpha");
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
    Portfolio& p = portfolio_of(*desktop_workspace());
    p.Database.dataSourceName = db.dsn;
    p.Database.schema = db.schema;
    p.Database.fieldNames.assign(kDefaultDatabaseFieldNames, kDefaultDatabaseFieldNames + kDatabaseFieldRoleCount);
    p.Database.portfolioExportTable = "Exported";
    CEditTextDoc& wells = desktop_workspace()->AddProgram("Wells");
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
        ASSERT_EQ(d->Rows()->rowCount(), 1);
        d->Rows()->item(0, 0)->setText(QStringLiteral("2"));
        d->accept();
    });
    App().RouteCommand(kCommandDelete);
    fixture::settle(App());
    EXPECT_TRUE(shown);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.front(), "Delete the rows of 1 project(s) from the table \"Exported\"?");
    EXPECT_EQ(db.Query("SELECT ModelID, ProjectID FROM \"Exported\" ORDER BY ModelID, ProjectID"), "3|1\n3|5\n8|4");
}

// "Use existing" decides where the project IDs of a database element come from once they were
// extracted: checked, the IDs kept at extraction (a project added to the database since is not
// among them); unchecked, the element's query runs again.
TEST_F(PortfolioTabTest, UseExistingKeepsTheExtractedIdsAndUncheckedQueriesAgain) {
    using testdb::Backend;
    using testdb::TestDatabase;
    TestDatabase db = TestDatabase::Make(Backend::SQLite);
    db.CreateTable("Exported", {"ModelID INTEGER", "ProjectID INTEGER", "Val REAL"});
    for (const char* row : {"3, 1, 10", "3, 2, 20", "8, 4, 40"})
        db.Exec(std::string("INSERT INTO \"Exported\" VALUES (") + row + ")");
    Portfolio& p = portfolio_of(*desktop_workspace());
    p.Database.dataSourceName = db.dsn;
    p.Database.schema = db.schema;
    p.Database.fieldNames.assign(kDefaultDatabaseFieldNames, kDefaultDatabaseFieldNames + kDatabaseFieldRoleCount);
    CEditTextDoc& wells = desktop_workspace()->AddProgram("Wells");
    wells.SetText(kProjects[0].text);
    std::array<std::int32_t, kCategoryTypeCount> codes;
    codes.fill(-1);
    PortfolioGroup* group =
        p.AddGroup(&wells, "Wells", kSourceProjectIds, kSourceNone, 3, codes, 0, "", "", "", "", false, nullptr);
    p.AddElement(group, kNoSource, kNoSource, codes, kSourceProjectIds, kSourceNone,
                 "SQL|select ProjectID from Exported where ModelID = 3", "Field", 0, false, false, true, nullptr);
    fixture::settle(App());
    App().RouteCommand(kCommandExtract);
    fixture::settle(App());
    ASSERT_EQ(p.FirstElement(group)->ProjectIDs, "SQL|select ProjectID from Exported where ModelID = 3|IDS|1,2");
    db.Exec("INSERT INTO \"Exported\" VALUES (3, 7, 70)");

    const auto ids_shown = [this] {
        boxes_.clear();
        App().RouteCommand(kCommandIdsInPortfolio);
        fixture::settle(App());
        return boxes_.empty() ? std::string() : boxes_.back();
    };
    App().UpdateCommands();
    EXPECT_EQ(App().QueryCommandState(kCommandUseExisting).checked, std::optional<bool>(true));
    EXPECT_EQ(ids_shown(), "Wells (model ID 3): 1,2\n");

    App().RouteCommand(kCommandUseExisting);
    fixture::settle(App());
    App().UpdateCommands();
    EXPECT_EQ(App().QueryCommandState(kCommandUseExisting).checked, std::optional<bool>(false));
    EXPECT_EQ(ids_shown(), "Wells (model ID 3): 1,2,7\n");
}

// Queries that came with a workspace file are asked about one by one, each question showing its
// own statement: a Yes to the first covers only that statement, and a No to the second extracts
// nothing for it.
TEST_F(PortfolioTabTest, ExtractAsksAboutEachQueryOfAWorkspaceFile) {
    using testdb::Backend;
    using testdb::TestDatabase;
    TestDatabase db = TestDatabase::Make(Backend::SQLite);
    db.CreateTable("Exported", {"ModelID INTEGER", "ProjectID INTEGER"});
    for (const char* row : {"3, 1", "3, 2", "4, 7"})
        db.Exec(std::string("INSERT INTO \"Exported\" VALUES (") + row + ")");
    Portfolio& p = portfolio_of(*desktop_workspace());
    p.Database.dataSourceName = db.dsn;
    CEditTextDoc& wells = desktop_workspace()->AddProgram("Wells");
    wells.SetText(kProjects[0].text);
    std::array<std::int32_t, kCategoryTypeCount> codes;
    codes.fill(-1);
    PortfolioGroup* group =
        p.AddGroup(&wells, "Wells", kSourceProjectIds, kSourceNone, 3, codes, 0, "", "", "", "", false, nullptr);
    const std::string first = "select ProjectID from Exported where ModelID = 3";
    const std::string second = "select ProjectID from Exported where ModelID = 4";
    p.AddElement(group, kNoSource, kNoSource, codes, kSourceProjectIds, kSourceNone, "SQL|" + first, "A", 0, false,
                 false, true, nullptr);
    p.AddElement(group, kNoSource, kNoSource, codes, kSourceProjectIds, kSourceNone, "SQL|" + second, "B", 0,
                 false, false, true, nullptr);
    // As read from a file.
    p.QueriesNeedConsent = true;
    fixture::settle(App());
    std::vector<std::string> questions;
    desktop_.host->box = [&](const std::string& text, unsigned style) {
        if ((style & MB_TYPEMASK) != MB_YESNO) {
            boxes_.push_back(text);
            return IDOK;
        }
        questions.push_back(text);
        // No is the default: a question answered by its default button runs nothing.
        EXPECT_EQ(style & MB_DEFMASK, MB_DEFBUTTON2);
        return questions.size() == 1 ? IDYES : IDNO;
    };
    App().RouteCommand(kCommandExtract);
    fixture::settle(App());
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_NE(questions[0].find(first), std::string::npos) << questions[0];
    EXPECT_NE(questions[1].find(second), std::string::npos) << questions[1];
    const PortfolioElement* a = p.FirstElement(group);
    EXPECT_EQ(a->ProjectIDs, "SQL|" + first + "|IDS|1,2");
    EXPECT_EQ(p.NextElement(a, false)->ProjectIDs.find("|IDS|7"), std::string::npos);
    // Extracted again: the allowed statement runs without a question, the refused one is asked
    // about again.
    questions.clear();
    App().RouteCommand(kCommandExtract);
    fixture::settle(App());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(second), std::string::npos);
    boxes_.clear();
}

// A group whose model has left the workspace stops Analyze with the warning naming the group;
// the group keeps no model.
TEST_F(PortfolioTabTest, AnalyzeWarnsOfAGroupWhoseModelIsGone) {
    DefineThreeProjects();
    CJovSubDoc* beta = desktop_workspace()->FindProgramByName("Beta");
    ASSERT_NE(beta, nullptr);
    desktop_workspace()->CloseDocument(beta);
    fixture::settle(App());
    boxes_.clear();
    App().RouteCommand(kCommandAnalyzeNow);
    fixture::settle(App());
    EXPECT_EQ(boxes_, (std::vector<std::string>{"The model associated with the portfolio group Beta no longer exists "
                                                "in your Jov Workspace.\nYou will need to edit the portfolio before "
                                                "continuing."}));
    EXPECT_EQ(portfolio_of(*desktop_workspace()).RunProfiles.projects, 0);
    EXPECT_EQ(portfolio_of(*desktop_workspace()).FirstGroup()->NextGroup->Model, nullptr);
}

// Report's percentile charts take the attributes the options name as periods: one attribute is
// no series ("Fractile data is not available."); three give the total's lines over the three
// attributes, from the first period's number on, each period's percentiles those of the sum.
TEST_F(PortfolioTabTest, ReportPercentilesRunOverTheChosenAttributes) {
    DefineThreeProjects();
    App().RouteCommand(kCommandAnalyzeNow);
    fixture::settle(App());
    ASSERT_EQ(portfolio_of(*desktop_workspace()).RunProfiles.projects, 3);
    const auto report = [this](int from, int to, int first) {
        bool shown = false;
        when_dialog(QStringLiteral("Portfolio Report Options"), [&shown, from, to, first](QDialog* d) {
            shown = true;
            for (QCheckBox* b : d->findChildren<QCheckBox*>()) b->setChecked(b->text() == QStringLiteral("Portfolio p&ercentiles"));
            d->findChild<QSpinBox*>(QStringLiteral("PercentilesFrom"))->setValue(from);
            d->findChild<QSpinBox*>(QStringLiteral("PercentilesTo"))->setValue(to);
            d->findChild<QSpinBox*>(QStringLiteral("FirstPeriod"))->setValue(first);
            d->accept();
        });
        App().RouteCommand(kCommandReport);
        fixture::settle(App());
        EXPECT_TRUE(shown);
    };
    // Analyze made the portfolio's risk profile chart; the report's charts come after it.
    const std::size_t before = Documents<CDistribDoc>().size();
    boxes_.clear();
    report(2, 2, 0);
    EXPECT_EQ(boxes_, (std::vector<std::string>{"Fractile data is not available."}));
    EXPECT_EQ(Documents<CDistribDoc>().size(), before);

    boxes_.clear();
    report(1, 3, 2020);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(portfolio_of(*desktop_workspace()).FirstAttributeIndex, 1);
    EXPECT_EQ(portfolio_of(*desktop_workspace()).LastAttributeIndex, 3);
    EXPECT_EQ(portfolio_of(*desktop_workspace()).TimeSeriesInitialPeriod, 2020);
    const auto charts = Documents<CDistribDoc>();
    ASSERT_EQ(charts.size(), before + 1);  // the total row's chart; the programs have no utility
    const CDistribDoc& chart = *charts.back();
    EXPECT_EQ(chart.title, "Portfolio");
    ASSERT_EQ(chart.private_list.entries().size(), 4u);  // 90th, 50th, 10th, expected value
    EXPECT_EQ(chart.private_list.GetName(0), "Portfolio 90th Percentile");
    double npv = 0.0, costs = 0.0, success = 0.0;
    for (const Project& p : kProjects) {
        npv += npv_mean(p);
        costs += p.costs;
        success += p.success;
    }
    const double levels[] = {0.9, 0.5, 0.1};
    for (int s = 0; s < 3; ++s) {
        double x = 0.0;
        EXPECT_NEAR(series_value(chart, s, 0, &x), convolution_percentile(levels[s]), 1e-6) << s;
        EXPECT_EQ(x, 2020.0);
        // Costs and success probabilities are certain: every percentile is their sum.
        EXPECT_NEAR(series_value(chart, s, 1, &x), costs, 1e-6) << s;
        EXPECT_EQ(x, 2021.0);
        EXPECT_NEAR(series_value(chart, s, 2, &x), success, 1e-6) << s;
        EXPECT_EQ(x, 2022.0);
    }
    EXPECT_NEAR(series_value(chart, 3, 0), npv, 1e-6);
    EXPECT_NEAR(series_value(chart, 3, 1), costs, 1e-6);
}

// Analyze with its dialogs: discrete tree simulation of the chosen sample count, and the
// decision alternatives ratio chart and the portfolio tornado among the outputs. A fourth
// project decides between a big and a small plan; the other three have no decision.
TEST_F(PortfolioTabTest, AnalyzeTakesTheRollUpSettingsAndMakesTheChosenOutputs) {
    DefineThreeProjects();
    CEditTextDoc& delta = desktop_workspace()->AddProgram("Delta");
    // Big: NPV 500 or -100 (mean 200) at a cost of 100; small: NPV 120 or 40 (mean 80) at 20.
    delta.SetText("decision Plan.{big, small};\nchance M.{up, down} = {0.5};\n"
                  "value N given Plan, M = 500, -100, 120, 40;\nvalue C given Plan = 100, 20;\nvalue S = 0.5;\n"
                  "sequence(attributes = 3):\ndecide on Plan then gamble on M then get N, C, S\n");
    fixture::settle(App());
    AddGroup("Delta", 0);
    // Analyze through both dialogs: the roll-up's method and sample count, and the outputs.
    const auto analyze = [this](int method, const char* samples) {
        bool settings_shown = false, outputs_shown = false;
        when_dialog(QStringLiteral("Portfolio Roll-up Run Settings"), [&settings_shown, method, samples](QDialog* d) {
            auto* dialog = static_cast<CPortfolioRollupDlg*>(d);
            settings_shown = true;
            dialog->Methods()->button(method)->setChecked(true);
            dialog->SamplesEdit()->setText(QString::fromLatin1(samples));
            dialog->IntervalsEdit()->setText(QStringLiteral("100"));
            dialog->accept();
        });
        when_dialog(QStringLiteral("Portfolio Analysis Outputs"), [&outputs_shown](QDialog* d) {
            outputs_shown = true;
            for (QCheckBox* b : d->findChildren<QCheckBox*>())
                b->setChecked(b->text() == QStringLiteral("&Decision alternatives ratio chart") ||
                              b->text() == QStringLiteral("Portfolio &tornado"));
            d->accept();
        });
        App().RouteCommand(kCommandAnalyze);
        fixture::settle(App());
        EXPECT_TRUE(settings_shown);
        EXPECT_TRUE(outputs_shown);
        // A second run asks before the first one's outputs go (answered OK); nothing else is said.
        for (const std::string& box : boxes_)
            if (box.rfind("This will clear any unsaved Risk Profile Data", 0) != 0) ADD_FAILURE() << box;
        boxes_.clear();
    };
    analyze(1, "1");
    const Portfolio& p = portfolio_of(*desktop_workspace());
    EXPECT_EQ(p.RollupFlags & 1, 1);
    EXPECT_EQ(p.RollupSamples, 1);
    EXPECT_EQ(p.RollupIntervals, 100);
    // One sample of the sum: a single total, one outcome of each project.
    const ProfileTable& table = p.RunProfiles;
    ASSERT_EQ(table.projects, 4);
    const std::vector<std::uint8_t>& total = table.rows[4][1].ev;
    ASSERT_GE(total.size(), 46u);
    std::uint32_t points = 0;
    std::memcpy(&points, total.data() + 42, 4);
    EXPECT_EQ(points, 1u);

    // The decision alternatives ratio chart: only Delta has an alternative with a positive ratio
    // of NPV to costs; small (80 / 20 = 4) beats big (200 / 100 = 2) and stays at its own means,
    // big is larger on both and is shown as its differences from small.
    CBubbleDoc* ratio = nullptr;
    for (CBubbleDoc* b : Documents<CBubbleDoc>())
        if (b->title == "Decision Alternatives Ratio") ratio = b;
    ASSERT_NE(ratio, nullptr);
    EXPECT_EQ(ratio->main_model_key, p.Key);
    ASSERT_EQ(ratio->series.size(), 1u);
    ASSERT_EQ(ratio->series[0].size(), 2u);
    for (const BubblePoint& point : ratio->series[0]) {
        ASSERT_GE(point.values.size(), 6u);
        EXPECT_EQ(point.codes.at(2), 3);  // Delta's row
        const std::size_t n = point.values.size();
        if (point.label == "Delta: small") {
            EXPECT_EQ(point.codes.at(3), 1);
            EXPECT_NEAR(point.values[0], 80.0, 1e-6);
            EXPECT_NEAR(point.values[1], 20.0, 1e-6);
            EXPECT_EQ(point.values[n - 2], 0.0);
            EXPECT_EQ(point.values[n - 1], 0.0);
        } else {
            EXPECT_EQ(point.label, "Delta: big");
            EXPECT_EQ(point.codes.at(3), 0);
            EXPECT_NEAR(point.values[0], 120.0, 1e-6);
            EXPECT_NEAR(point.values[1], 80.0, 1e-6);
            EXPECT_NEAR(point.values[n - 2], 200.0, 1e-6);
            EXPECT_NEAR(point.values[n - 1], 100.0, 1e-6);
        }
    }

    // The portfolio tornado of an exact roll-up: one bar per project of the roll-up's program
    // (over the objective), each project gambled alone, so that its bar spans the project's
    // own 10th to 90th percentile.
    analyze(0, "0");
    EXPECT_EQ(p.RollupFlags & 1, 0);
    CBarGraphDoc* tornado = nullptr;
    for (CBarGraphDoc* b : Documents<CBarGraphDoc>())
        if (b->title.rfind("Portfolio Tornado", 0) == 0) tornado = b;
    ASSERT_NE(tornado, nullptr);
    EXPECT_EQ(tornado->main_model_key, p.Key);
    ASSERT_FALSE(tornado->series.empty());
    std::vector<std::string> titles;
    for (const BarItem& bar : tornado->series.front().bars) {
        if (bar.title.front() == '+') continue;  // the model's own range
        titles.push_back(bar.title.substr(0, bar.title.find('*')));
        const auto row = static_cast<std::size_t>(std::find(std::begin(table.row_names), std::end(table.row_names),
                                                            titles.back()) - table.row_names.begin());
        ASSERT_LT(row, 4u) << bar.title;
        double low = 1e300, high = -1e300;
        for (const BarPoint& point : bar.points) {
            low = std::min(low, point.low);
            high = std::max(high, point.high);
        }
        // Gamma's cumulative probability is 0.9 exactly at its lower outcome, where the 90th
        // percentile turns on rounding; the others' levels fall inside an outcome.
        if (titles.back() == "Gamma") continue;
        const std::vector<std::uint8_t>& own = table.rows[row][0].ev;
        EXPECT_NEAR(high - low, block_percentile(own, 0.9) - block_percentile(own, 0.1), 1e-6) << bar.title;
    }
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "Beta", "Delta", "Gamma"}));
}

// A group added with the dialog's defaults is its model's one project; a group whose projects
// are programs of the workspace has none until it is given elements, and a portfolio of no
// projects is not analysed (before, it charted a total of nothing).
TEST_F(PortfolioTabTest, AGroupOfDefaultsIsItsModelAndAPortfolioOfNoProjectsIsNotAnalysed) {
    const Project& alpha = kProjects[0];
    desktop_workspace()->AddProgram("alpha").SetText(alpha.text);
    desktop_workspace()->AddProgram("beta").SetText(kProjects[1].text);
    fixture::settle(App());
    AddGroup("beta", kSourceProgram, "Programs");
    App().UpdateCommands();
    for (int id : {kCommandAnalyze, kCommandAnalyzeNow}) {
        EXPECT_FALSE(App().QueryCommandState(id).enabled);
        EXPECT_EQ(Reason(id).toStdString(), kPortfolioNoProjects);
    }
    // Through the run itself (as the automation server reaches it): refused with the same text.
    EXPECT_EQ(portfolio_analysis_refusal(portfolio_of(*desktop_workspace())), kPortfolioNoProjects);

    AddGroup("alpha", -1, "Alpha");
    PortfolioGroup* group = portfolio_of(*desktop_workspace()).NextGroup(portfolio_of(*desktop_workspace()).FirstGroup());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Source1Kind, kSourceNone);
    EXPECT_TRUE(Portfolio::IsPlaceholderGroup(group));
    AnalyzeNowWithoutBoxes();
    const ProfileTable& table = portfolio_of(*desktop_workspace()).RunProfiles;
    ASSERT_EQ(table.projects, 1);
    EXPECT_EQ(table.row_names.front(), "Alpha");
    EXPECT_NEAR(risk_profile_mean(table.rows[0][1].ev.data()), npv_mean(alpha), 1e-6);
}

}  // namespace
}  // namespace jov
