// The result object's display filters on bar and bubble charts, through a client connection
// in this process: a workspace with a portfolio of a file group ("Alpha" in region 1, "Beta" in
// region 2) and a database group ("North" with projects 1-3 in region 1, "South" with 4 and 5
// in region 2), and charts whose bars and points are named as the portfolio names projects.
// Bubble charts are not among the results a client finds (Results, ResultsFromTime): their
// filters are called here directly.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "app/document_kinds.h"
#include "automation/object_support.h"
#include "core/errors.h"
#include "portfolio/portfolio.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov::automation {
namespace {

std::array<std::int32_t, kCategoryTypeCount> region(int code) {
    std::array<std::int32_t, kCategoryTypeCount> c;
    c.fill(-1);
    c[0] = code;
    return c;
}

class DisplayFilters : public ::testing::Test {
protected:
    void SetUp() override {
        register_program_documents();
        workspace = &open_new_workspace();
        Portfolio& p = portfolio_of(*workspace);
        p.Reset();
        PortfolioGroup* files = p.AddGroup(nullptr, "Fields", kSourceFile, kSourceNone, 0, region(-1), 0, "", "", "",
                                           "", false, nullptr);
        p.AddElement(files, "/data/alpha.csv", kNoSource, region(1), kSourceFile, kSourceNone, "", "Alpha", 0, true,
                     false, false, nullptr);
        p.AddElement(files, "/data/beta.csv", kNoSource, region(2), kSourceFile, kSourceNone, "", "Beta", 0, true,
                     false, false, nullptr);
        PortfolioGroup* wells = p.AddGroup(nullptr, "Wells", kSourceProjectIds, kSourceNone, 7, region(-1), 0, "", "",
                                           "", "", false, nullptr);
        p.AddElement(wells, kNoSource, kNoSource, region(1), kSourceProjectIds, kSourceNone, "1-3", "North", 0, false,
                     false, false, nullptr);
        p.AddElement(wells, kNoSource, kNoSource, region(2), kSourceProjectIds, kSourceNone, "4,5", "South", 0, false,
                     false, false, nullptr);
    }
    void TearDown() override {
        portfolio_of(*workspace).Reset();
        close_workspace();
    }

    // A bar chart: with `by_bar` one series of the bars named, else one series per name.
    CBarGraphDoc& BarChart(bool by_bar, const std::vector<std::string>& names) {
        auto made = make_document<CBarGraphDoc>(test_workspace());
        made->key = workspace->NewSubDocKey();
        made->kind = by_bar ? kBarKindReportByColumn : 0;
        if (by_bar) {
            BarSeries& s = made->AddSeries(0, 0, -1, "Values", 0);
            for (std::size_t i = 0; i < names.size(); ++i)
                made->InsertBar(s, made->NewBar(s, 1, static_cast<int>(i), -1, names[i], 0, ""));
        } else {
            for (std::size_t i = 0; i < names.size(); ++i) {
                BarSeries& s = made->AddSeries(static_cast<int>(i), -1, -1, names[i], 0);
                for (int k = 0; k < 2; ++k) made->InsertBar(s, made->NewBar(s, 1, k, -1, "Measure " + std::to_string(k), 0, ""));
            }
        }
        return static_cast<CBarGraphDoc&>(workspace->AddDocument(std::move(made)));
    }
    // A bubble chart of points labelled and coded with their project IDs (-1: none).
    CBubbleDoc& BubbleChart(const std::vector<std::pair<std::string, int>>& points) {
        auto made = make_document<CBubbleDoc>(test_workspace());
        made->key = workspace->NewSubDocKey();
        made->InitSeries(1, nullptr);
        for (const auto& [name, project] : points) {
            BubblePoint point;
            point.label = name;
            point.codes = {0, project};
            made->series[0].push_back(point);
        }
        return static_cast<CBubbleDoc&>(workspace->AddDocument(std::move(made)));
    }

    // Calls a member of the result object of the document; the error text, or "" on success.
    std::string Call(const CJovSubDoc& doc, const std::string& member, const Json& args) {
        Json r = Request("get", 1, "Workspace", Json::array());
        const std::int64_t ws = r["result"]["handle"].get<std::int64_t>();
        r = Request("get", ws, "ResultsFromTime", Json::array({doc.key}));
        if (!r["result"].is_object()) return "no result object";
        r = Request("call", r["result"]["handle"].get<std::int64_t>(), member, args);
        return r.contains("error") ? r["error"]["message"].get<std::string>() : std::string();
    }
    // The same member's work on a document no client can reach (a bubble chart).
    static std::string Direct(CJovSubDoc& doc, const std::string& member, const Json& args) {
        try {
            if (member == "DisplayProjects")
                display_projects(doc, args[0].get<std::string>(), args[1].get<int>());
            else
                display_categories(doc, args[0].get<std::string>(), args[1].get<std::string>(), args[2].get<int>());
        } catch (const AutomationError& e) {
            EXPECT_FALSE(e.store_last_error);
            return e.what();
        }
        return {};
    }
    Json Request(const char* method, std::int64_t handle, const std::string& name, const Json& args) {
        const Json line = {{"jsonrpc", "2.0"}, {"id", ++id},  {"method", method},
                           {"params", {{"handle", handle}, {"name", name}, {"args", args}}}};
        return Json::parse(connection.Handle(line.dump()));
    }

    static std::vector<bool> Hidden(const CBarGraphDoc& chart) {
        std::vector<bool> out;
        for (const BarSeries& s : chart.series)
            for (const BarItem& b : s.bars) out.push_back((b.flags & kBarHidden) != 0);
        return out;
    }
    static std::vector<bool> Hidden(const CBubbleDoc& chart) {
        std::vector<bool> out;
        for (const BubblePoint& p : chart.series[0]) out.push_back((p.flags & kPointHidden) != 0);
        return out;
    }

    CJovDoc* workspace = nullptr;
    Connection connection{1, test_workspaces()};
    int id = 0;
};

TEST_F(DisplayFilters, ProjectsShowOrHideTheBarsOfTheirLabels) {
    CBarGraphDoc& chart = BarChart(true, {"North (#1)", "North (#2)", "South (#4)", "Alpha"});
    struct Case {
        const char* projects;
        int value;
        std::vector<bool> hidden;
    };
    const Case cases[] = {
        {"2,4", 1, {true, false, false, true}},
        {"1", 0, {true, false, false, false}},
        {"", 0, {true, true, true, true}},
        {"", 1, {false, false, false, false}},
        {"9", 1, {true, true, true, true}},  // no element holds 9: nothing is listed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call(chart, "DisplayProjects", Json::array({c.projects, c.value})), "") << c.projects;
        EXPECT_EQ(Hidden(chart), c.hidden) << c.projects << " " << c.value;
    }
}

TEST_F(DisplayFilters, ProjectsMatchSeriesTitlesWhenBarsAreMeasures) {
    CBarGraphDoc& chart = BarChart(false, {"North (#1)", "South (#4)"});
    EXPECT_EQ(Call(chart, "DisplayProjects", Json::array({"1", 1})), "");
    EXPECT_EQ(Hidden(chart), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(Call(chart, "DisplayProjects", Json::array({"1", 0})), "");
    EXPECT_EQ(Hidden(chart), (std::vector<bool>{true, true, false, false}));
}

TEST_F(DisplayFilters, ProjectsShowOrHidePointsByTheirProjectIds) {
    CBubbleDoc& chart = BubbleChart({{"Alpha", -1}, {"P2", 2}, {"P4", 4}, {"P9", 9}});
    EXPECT_EQ(Direct(chart, "DisplayProjects", Json::array({"2,4", 1})), "");
    EXPECT_EQ(Hidden(chart), (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(Direct(chart, "DisplayProjects", Json::array({"9", 0})), "");
    EXPECT_EQ(Hidden(chart), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(Direct(chart, "DisplayProjects", Json::array({"", 0})), "");
    EXPECT_EQ(Hidden(chart), (std::vector<bool>{true, true, true, true}));
}

TEST_F(DisplayFilters, CategoriesSelectElementsAndTheirItems) {
    CBarGraphDoc& bars = BarChart(true, {"North (#1)", "North (#2)", "South (#4)", "Alpha"});
    // Region 1: North (by its projects' labels) and Alpha (by its name) stay.
    EXPECT_EQ(Call(bars, "DisplayCategories", Json::array({"0", "1", 1})), "");
    EXPECT_EQ(Hidden(bars), (std::vector<bool>{false, false, true, false}));
    // Region 2 alone: South shows, the others go.
    EXPECT_EQ(Call(bars, "DisplayCategories", Json::array({"0", "2", 1})), "");
    EXPECT_EQ(Hidden(bars), (std::vector<bool>{true, true, false, true}));
    // Hiding region 2: the elements of other regions are selected and shown.
    EXPECT_EQ(Call(bars, "DisplayCategories", Json::array({"0", "2", 0})), "");
    EXPECT_EQ(Hidden(bars), (std::vector<bool>{false, false, true, false}));

    CBubbleDoc& points = BubbleChart({{"Alpha", -1}, {"P2", 2}, {"P4", 4}, {"beta.csv", -1}});
    EXPECT_EQ(Direct(points, "DisplayCategories", Json::array({"0", "1", 1})), "");
    EXPECT_EQ(Hidden(points), (std::vector<bool>{false, false, true, true}));
    // Beta is matched by its source text, South by the project ID 4.
    EXPECT_EQ(Direct(points, "DisplayCategories", Json::array({"0", "2", 1})), "");
    EXPECT_EQ(Hidden(points), (std::vector<bool>{true, true, false, false}));

    EXPECT_EQ(Direct(points, "DisplayCategories", Json::array({"0,0", "1,2", 0})),
              "No portfolio elements could be found with the parameters given.");
    EXPECT_EQ(Hidden(points), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(Call(bars, "DisplayCategories", Json::array({"0,0", "1,2", 0})),
              "No portfolio elements could be found with the parameters given.");
    EXPECT_EQ(connection.Application()->last_error, "");
}

}  // namespace
}  // namespace jov::automation
