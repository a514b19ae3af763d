// Every command of the ribbon through the running main window, with each kind of window open
// (none, programs, a model, a fault tree, charts, a time-series chart, the policy windows, an
// endpoint grid): a command the update pass enables must reach a handler through the routing
// chain (a selector: something that acts on its choice). The test prints, per ribbon tab, for the File menu and
// for the quick-access toolbar, how many of its commands no window kind handles, and their ids.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/desktop_app.h"
#include "app/ui/main_frame.h"
#include "app/ui/ribbon_definition.h"
#include "app/ui/time_series_fractiles.h"
#include "charts/other_views.h"
#include "charts/chart_view.h"
#include "core/command_ids.h"
#include "results/bar_graph_doc.h"
#include "runs/policy_summary.h"
#include "runs/policy_tree.h"
#include "views/ui/policy_summary_view.h"
#include "views/ui/policy_tree_view.h"
#include "results/distribution_document.h"
#include "core/errors.h"
#include "grids/ui/grid_view.h"
#include "workspace/ui/program_view.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/survey_program.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"

namespace jov {
namespace {

// One place of the ribbon (a tab, the File menu, the quick-access toolbar) and its commands.
struct Place {
    std::string name;
    std::vector<int> ids;
    std::set<int> selectors;  // commands shown as combo boxes, edit boxes or galleries
};

bool is_selector(fw::RibbonKind kind) {
    return kind == fw::RibbonKind::Combo || kind == fw::RibbonKind::Edit ||
           kind == fw::RibbonKind::Gallery;
}

void add_control(const fw::RibbonModel& model, const fw::RibbonControl& c, Place& place,
                 std::set<int>& seen) {
    // Labels send nothing; the window list is filled by the frame.
    if (c.kind != fw::RibbonKind::Label && c.kind != fw::RibbonKind::Windows &&
        c.kind != fw::RibbonKind::Recent && c.id > 0 && seen.insert(c.id).second) {
        place.ids.push_back(c.id);
        if (is_selector(c.kind)) place.selectors.insert(c.id);
    }
    if (c.bar == 0) return;
    if (const fw::RibbonMenuBar* bar = model.FindBar(c.bar))
        for (const fw::RibbonControl& item : bar->items) add_control(model, item, place, seen);
}

std::vector<Place> ribbon_places(const fw::RibbonModel& model) {
    std::vector<Place> places;
    for (const fw::RibbonTab& tab : model.tabs()) {
        Place place;
        for (char ch : tab.caption)
            if (ch != '&') place.name += ch;
        std::set<int> seen;
        for (const fw::RibbonGroup& group : tab.groups) {
            if (group.option_id > 0 && seen.insert(group.option_id).second)
                place.ids.push_back(group.option_id);
            for (const fw::RibbonControl& c : group.controls) add_control(model, c, place, seen);
        }
        places.push_back(std::move(place));
    }
    Place file{"File menu", {}, {}};
    std::set<int> file_seen;
    for (const fw::RibbonControl& c : model.file_menu()) add_control(model, c, file, file_seen);
    places.push_back(std::move(file));
    Place quick{"quick-access toolbar", {}, {}};
    std::set<int> quick_seen;
    for (const fw::RibbonControl& c : model.quick_access()) add_control(model, c, quick, quick_seen);
    places.push_back(std::move(quick));
    return places;
}

class CommandCoverageTest : public ::testing::Test {
protected:
    CommandCoverageTest() {
        desktop_.Start();
        // A command that asks or warns is never run here; a box would be a fault of the walk.
        desktop_.host->box = [](const std::string& text, unsigned) {
            ADD_FAILURE() << "unexpected box: " << text;
            return IDOK;
        };
        desktop_.app->Frame()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(desktop_.app->Frame()));
        QApplication::processEvents();
    }

    // Opens the window of `program` (a program or command program) and makes it active.
    void ShowProgram(std::uint32_t kind_bits, const std::string& title) {
        CEditTextDoc& program = theWorkspaceDoc->AddProgram(title);
        program.status |= kind_bits;
        program.SetText("value V = 1;\r\n");
        ASSERT_NE(show_program_view(*desktop_.app->Frame(), program), nullptr);
        QApplication::processEvents();
    }

    fixture::DesktopApp desktop_{"jov-coverage-"};
};

TEST_F(CommandCoverageTest, EveryEnabledRibbonCommandHasAHandler) {
    CJovApp& app = *desktop_.app;
    const std::vector<Place> places = ribbon_places(LoadRibbonModel());

    struct WindowKind {
        const char* name;
        std::function<void()> open;
    };
    std::vector<WindowKind> kinds = {
        {"no window", [] {}},
        {"a program", [this] { ShowProgram(kProgramDriver, "coverage program"); }},
        {"a command program", [this] { ShowProgram(kProgramCommand, "coverage commands"); }},
        {"a model",
         [&app] {
             CJovInputDoc* model = app.NewModel();
             ASSERT_NE(model, nullptr);
             theWorkspaceDoc->SetMainModel(model);
             app.Frame()->ActivateDocument(model);
             QApplication::processEvents();
         }},
        {"a fault tree",
         [&app] {
             CJovInputDoc* tree = app.NewFaultTree();
             ASSERT_NE(tree, nullptr);
             app.Frame()->ActivateDocument(tree);
             QApplication::processEvents();
         }},
    };

    // The chart windows: the risk profile of a run of the drill example, and a bar chart.
    const auto open_chart = [&app](auto* kind) {
        using Doc = std::remove_pointer_t<decltype(kind)>;
        for (const auto& d : theWorkspaceDoc->documents())
            if (auto* chart = dynamic_cast<Doc*>(d.get())) {
                app.Frame()->ActivateDocument(chart);
                QApplication::processEvents();
                ASSERT_NE(dynamic_cast<CJovChartView*>(app.Frame()->ActiveView()), nullptr);
                return;
            }
        ADD_FAILURE() << "no chart of the kind";
    };
    kinds.push_back({"a risk profile chart", [&] {
                         app.OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da");
                         QApplication::processEvents();
                         CJovInputDoc* model = theWorkspaceDoc->mainModel;
                         ASSERT_NE(model, nullptr);
                         model->run_options.risk_profile = 1;
                         app.RouteCommand(kCommandRunShownMethod);
                         QApplication::processEvents();
                         open_chart(static_cast<CDistribDoc*>(nullptr));
                     }});
    // The percentile chart of a Time Series run of the plant example (one period per attribute).
    kinds.push_back({"a time-series chart", [&] {
                         app.OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/plant.da");
                         QApplication::processEvents();
                         ASSERT_NE(theWorkspaceDoc->mainModel, nullptr);
                         bool shown = false;
                         QTimer::singleShot(0, [&shown] {
                             auto* d = qobject_cast<CTimeSeriesFractilesDlg*>(QApplication::activeModalWidget());
                             if (d == nullptr) return;
                             shown = true;
                             d->OkButton()->click();
                         });
                         app.RouteCommand(kCommandTimeSeries);
                         QApplication::processEvents();
                         ASSERT_TRUE(shown);
                         ASSERT_NE(dynamic_cast<CJovTSPView*>(app.Frame()->ActiveView()), nullptr);
                     }});
    kinds.push_back({"a bar chart", [&] {
                         auto bars = std::make_unique<CBarGraphDoc>();
                         bars->title = "coverage bars";
                         BarSeries& series = bars->AddSeries(1, -1, -1, "values", 0);
                         BarItem bar = bars->NewBar(series, 1, 1, -1, "one", kBarValue, "");
                         bars->SetBarPoint(bar, 0, 1, 5.0, 0.0, 5.0, kPointFromZero, 0, "", 0.0, -1, -1);
                         bars->InsertBar(series, std::move(bar));
                         theWorkspaceDoc->AddDocument(std::move(bars));
                         open_chart(static_cast<CBarGraphDoc*>(nullptr));
                     }});
    // The policy windows: the policy tree and the policy summary of a run of a two-decision
    // program.
    const auto open_policy = [&app](bool summary) {
        CEditTextDoc& program = fixture::type_driver_program(app, fixture::kSurveyProgram);
        program.run_options.policy_tree = 1;
        program.run_options.policy_summary = 1;
        program.run_options.record_endpoints = 1;  // the policy tree replays them
        // The open workspace keeps its main model; the run is of the typed program.
        theWorkspaceDoc->SetMainModel(&program);
        fixture::settle(app);
        app.RouteCommand(kCommandRunShownMethod);
        fixture::settle(app);
        for (const auto& d : theWorkspaceDoc->documents()) {
            const bool wanted = summary ? dynamic_cast<CPolicySummaryDoc*>(d.get()) != nullptr
                                        : dynamic_cast<CPolicyTreeDoc*>(d.get()) != nullptr;
            if (!wanted) continue;
            app.Frame()->ActivateDocument(d.get());
            QApplication::processEvents();
            if (summary)
                ASSERT_NE(dynamic_cast<CPolicySumView*>(app.Frame()->ActiveView()), nullptr);
            else
                ASSERT_NE(dynamic_cast<CDecPolicyView*>(app.Frame()->ActiveView()), nullptr);
            return;
        }
        ADD_FAILURE() << "no policy " << (summary ? "summary" : "tree") << app.Frame()->Log()->LogText();
    };
    kinds.push_back({"a policy tree", [&] { open_policy(false); }});
    kinds.push_back({"a policy summary", [&] { open_policy(true); }});
    kinds.push_back({"an endpoint grid", [&] {
                         app.OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da");
                         QApplication::processEvents();
                         CJovInputDoc* model = theWorkspaceDoc->mainModel;
                         ASSERT_NE(model, nullptr);
                         model->run_options.record_endpoints = 1;
                         app.RouteCommand(kCommandFullTree);
                         QApplication::processEvents();
                         app.ShowEndpointGrid(*model);
                         QApplication::processEvents();
                         ASSERT_NE(dynamic_cast<CGridView*>(app.Frame()->ActiveView()), nullptr);
                     }});

    std::set<int> handled_somewhere;
    for (const WindowKind& kind : kinds) {
        kind.open();
        app.UpdateCommands();
        for (const Place& place : places) {
            for (int id : place.ids) {
                const bool selector = place.selectors.count(id) != 0;
                const bool handled = app.HasHandler(id) || (selector && CJovApp::HandlesSelector(id));
                if (handled) handled_somewhere.insert(id);
                const fw::CommandState state = app.QueryCommandState(id);
                EXPECT_FALSE(state.enabled && !handled)
                    << "command " << id << " on " << place.name << " is enabled with "
                    << kind.name << " open but nothing handles it";
            }
        }
    }

    for (const Place& place : places) {
        int missing = 0;
        std::string ids;
        for (int id : place.ids)
            if (handled_somewhere.count(id) == 0) {
                ++missing;
                ids += " " + std::to_string(id);
            }
        std::printf("commands without a handler on %s: %d of %zu%s%s\n", place.name.c_str(),
                    missing, place.ids.size(), missing ? ":" : "", ids.c_str());
    }
    std::fflush(stdout);
}

}  // namespace
}  // namespace jov
