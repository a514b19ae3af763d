// Every command of the ribbon through the running main window, with each kind of window open
// (none, programs, a model, a fault tree, charts, a time-series chart, the policy windows, an
// endpoint grid, a cut-set circuit). The first walk: a command the update pass enables must
// reach a handler through the routing chain (a selector: something that acts on its choice); it
// prints, per ribbon tab, for the File menu and for the quick-access toolbar, how many of its
// commands no window kind handles, and their ids. The second walk invokes every enabled command
// (dialogs and questions cancelled as they come) and looks for what it changed: the workspace's
// bytes, the main window as drawn, the ribbon's state, the clipboard, a file, or a dialog, box or
// window shown. It prints per place how many commands did nothing; a command may do nothing only
// where the list below says why. With JOV_COMMAND_COVERAGE set, a command that did nothing fails.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/run/fault_tree_setup.h"
#include "faulttree/analysis/cut_set_document.h"
#include "faulttree/ui/circuit_view.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/run/run_status_dialog.h"
#include "app/ui/shell/ribbon_definition.h"
#include "app/ui/run/time_series_fractiles.h"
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
#include "workspace/workspace_file.h"
#include "framework/file_dialog.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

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
           kind == fw::RibbonKind::Gallery || kind == fw::RibbonKind::ColourSelector;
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

// A kind of window, and how the walk opens it and makes it active.
struct WindowKind {
    const char* name;
    std::function<void()> open;
};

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
        CEditTextDoc& program = desktop_workspace()->AddProgram(title);
        program.status |= kind_bits;
        program.SetText("value V = 1;\r\n");
        ASSERT_NE(show_program_view(*desktop_.app->Frame(), program), nullptr);
        QApplication::processEvents();
    }

    // A copy of the shipped example `name` in the test's folder: commands that save write there.
    std::string Example(const std::string& name) {
        const std::filesystem::path copy = desktop_.folder() / name;
        std::filesystem::copy_file(std::filesystem::path(JOV_BINARY_DIR) / "app/Examples" / name, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        return copy.string();
    }

    CJovApp& App() { return *desktop_.app; }

    // The kinds of window the walks open, each made active by its `open`.
    std::vector<WindowKind> WindowKinds() {
        std::vector<WindowKind> kinds = {
            {"no window", [] {}},
            {"a program", [this] { ShowProgram(kProgramDriver, "coverage program"); }},
            {"a command program", [this] { ShowProgram(kProgramCommand, "coverage commands"); }},
            {"a model",
             [this] {
                 CJovInputDoc* model = App().NewModel();
                 ASSERT_NE(model, nullptr);
                 desktop_workspace()->SetMainModel(model);
                 App().Frame()->ActivateDocument(model);
                 QApplication::processEvents();
             }},
            {"a fault tree",
             [this] {
                 CJovInputDoc* tree = App().NewFaultTree();
                 ASSERT_NE(tree, nullptr);
                 App().Frame()->ActivateDocument(tree);
                 QApplication::processEvents();
             }},
        };

        // The chart windows: the risk profile of a run of the drill example, and a bar chart.
        const auto open_chart = [this](auto* kind) {
            using Doc = std::remove_pointer_t<decltype(kind)>;
            for (const auto& d : desktop_workspace()->documents())
                if (auto* chart = dynamic_cast<Doc*>(d.get())) {
                    App().Frame()->ActivateDocument(chart);
                    QApplication::processEvents();
                    ASSERT_NE(dynamic_cast<CJovChartView*>(App().Frame()->ActiveView()), nullptr);
                    return;
                }
            ADD_FAILURE() << "no chart of the kind";
        };
        kinds.push_back({"a risk profile chart", [this, open_chart] {
                             App().OpenDocumentFile(Example("drill.da"));
                             QApplication::processEvents();
                             CJovInputDoc* model = desktop_workspace()->mainModel;
                             ASSERT_NE(model, nullptr);
                             model->run_options.risk_profile = 1;
                             App().RouteCommand(kCommandRunShownMethod);
                             QApplication::processEvents();
                             open_chart(static_cast<CDistribDoc*>(nullptr));
                         }});
        // The percentile chart of a Time Series run of the plant example (one period per attribute).
        kinds.push_back({"a time-series chart", [this] {
                             App().OpenDocumentFile(Example("plant.da"));
                             QApplication::processEvents();
                             ASSERT_NE(desktop_workspace()->mainModel, nullptr);
                             bool shown = false;
                             QTimer::singleShot(0, [&shown] {
                                 auto* d = qobject_cast<CTimeSeriesFractilesDlg*>(QApplication::activeModalWidget());
                                 if (d == nullptr) return;
                                 shown = true;
                                 d->OkButton()->click();
                             });
                             App().RouteCommand(kCommandTimeSeries);
                             QApplication::processEvents();
                             ASSERT_TRUE(shown);
                             ASSERT_NE(dynamic_cast<CJovTSPView*>(App().Frame()->ActiveView()), nullptr);
                         }});
        kinds.push_back({"a bar chart", [open_chart] {
                             auto bars = make_document<CBarGraphDoc>(test_workspace());
                             bars->title = "coverage bars";
                             BarSeries& series = bars->AddSeries(1, -1, -1, "values", 0);
                             BarItem bar = bars->NewBar(series, 1, 1, -1, "one", kBarValue, "");
                             bars->SetBarPoint(bar, 0, 1, 5.0, 0.0, 5.0, kPointFromZero, 0, "", 0.0, -1, -1);
                             bars->InsertBar(series, std::move(bar));
                             desktop_workspace()->AddDocument(std::move(bars));
                             open_chart(static_cast<CBarGraphDoc*>(nullptr));
                         }});
        // The policy windows: the policy tree and the policy summary of a run of a two-decision
        // program.
        const auto open_policy = [this](bool summary) {
            CEditTextDoc& program = fixture::type_driver_program(App(), fixture::kSurveyProgram);
            program.run_options.policy_tree = 1;
            program.run_options.policy_summary = 1;
            program.run_options.record_endpoints = 1;  // the policy tree replays them
            // The open workspace keeps its main model; the run is of the typed program.
            desktop_workspace()->SetMainModel(&program);
            fixture::settle(App());
            App().RouteCommand(kCommandRunShownMethod);
            fixture::settle(App());
            for (const auto& d : desktop_workspace()->documents()) {
                const bool wanted = summary ? dynamic_cast<CPolicySummaryDoc*>(d.get()) != nullptr
                                            : dynamic_cast<CPolicyTreeDoc*>(d.get()) != nullptr;
                if (!wanted) continue;
                App().Frame()->ActivateDocument(d.get());
                QApplication::processEvents();
                if (summary)
                    ASSERT_NE(dynamic_cast<CPolicySumView*>(App().Frame()->ActiveView()), nullptr);
                else
                    ASSERT_NE(dynamic_cast<CDecPolicyView*>(App().Frame()->ActiveView()), nullptr);
                return;
            }
            ADD_FAILURE() << "no policy " << (summary ? "summary" : "tree") << App().Frame()->Log()->LogText();
        };
        kinds.push_back({"a policy tree", [open_policy] { open_policy(false); }});
        kinds.push_back({"a policy summary", [open_policy] { open_policy(true); }});
        kinds.push_back({"an endpoint grid", [this] {
                             App().OpenDocumentFile(Example("drill.da"));
                             QApplication::processEvents();
                             CJovInputDoc* model = desktop_workspace()->mainModel;
                             ASSERT_NE(model, nullptr);
                             model->run_options.record_endpoints = 1;
                             App().RouteCommand(kCommandFullTree);
                             QApplication::processEvents();
                             App().ShowEndpointGrid(*model);
                             QApplication::processEvents();
                             ASSERT_NE(dynamic_cast<CGridView*>(App().Frame()->ActiveView()), nullptr);
                         }});

        // The circuit window of the cut sets of a small fault tree, generated from a program.
        kinds.push_back({"a cut-set circuit", [this] {
                             CEditTextDoc& program = desktop_workspace()->AddProgram("coverage tree");
                             program.SetText("binary A = 0.1;\nbinary B = 0.2;\nbinary TOP = or(A,B);\n");
                             program.status |= kProgramDriver;
                             desktop_workspace()->SetMainModel(&program);
                             // A run takes the model of the active window: the program's.
                             App().Frame()->ActivateDocument(&program);
                             fixture::when_modal<CCutSetGenDlg>([](CCutSetGenDlg* d) { d->accept(); });
                             App().RouteCommand(kCommandMinimalCutSets);
                             fixture::settle(App());
                             ft::CFaultTreeDoc* sets = ft::find_cut_set_document(program);
                             ASSERT_NE(sets, nullptr);
                             App().Frame()->ActivateDocument(sets);
                             QApplication::processEvents();
                             ASSERT_NE(dynamic_cast<ft::CCircuitView*>(App().Frame()->ActiveView()), nullptr);
                         }});
        return kinds;
    }

    fixture::DesktopApp desktop_{"jov-coverage-"};
};

TEST_F(CommandCoverageTest, EveryEnabledRibbonCommandHasAHandler) {
    CJovApp& app = *desktop_.app;
    std::vector<WindowKind> kinds = WindowKinds();
    const std::vector<Place> places = ribbon_places(LoadRibbonModel());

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

// ---- The second walk: every enabled command is invoked and must change something the user
// sees or keeps.

// What a command can change: the workspace's bytes (documents and their settings), the main
// window as drawn (views, their selection and scrolling, panes, the log, the status bar), the
// ribbon's live state (checks, texts, choices, the faces of split buttons), the clipboard, the
// files in the test's folders and the windows shown beside the main window.
struct Observation {
    std::vector<std::uint8_t> workspace;
    std::string workspace_error;
    QImage frame;
    std::string ribbon;
    std::string clipboard;
    std::string files;
    std::string cursors;  // the mouse pointers the main window's parts show
    std::optional<bool> checked;  // the check mark of the command invoked
    std::set<QWidget*> windows;
};

void add_ribbon_control(std::string& out, const fw::RibbonControl& c) {
    out += std::to_string(c.id) + (c.enabled ? "e" : "-") + (c.checked ? "c" : "-") + c.text + "|" +
           std::to_string(c.current) + "|" + std::to_string(c.face) + "|" +
           std::to_string(c.entries.size()) + ";";
}

std::string ribbon_state(const fw::RibbonModel& model) {
    std::string out;
    for (const fw::RibbonTab& tab : model.tabs()) {
        out += tab.visible ? "T" : "t";
        for (const fw::RibbonGroup& group : tab.groups)
            for (const fw::RibbonControl& c : group.controls) add_ribbon_control(out, c);
    }
    for (const fw::RibbonMenuBar& bar : model.bars())
        for (const fw::RibbonControl& c : bar.items) add_ribbon_control(out, c);
    for (const fw::RibbonControl& c : model.file_menu()) add_ribbon_control(out, c);
    for (const fw::RibbonControl& c : model.quick_access()) add_ribbon_control(out, c);
    return out;
}

std::string clipboard_contents() {
    std::string out;
    if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
        for (const QString& format : data->formats()) {
            out += format.toStdString() + "=";
            out += data->data(format).toStdString();
        }
    return out;
}

// The name, size and time of every file under `folder`.
void list_files(const std::filesystem::path& folder, bool recursive, std::string& out) {
    std::error_code error;
    const auto add = [&out](const std::filesystem::directory_entry& e) {
        std::error_code ignored;
        out += e.path().string() + ":";
        if (e.is_regular_file(ignored))
            out += std::to_string(e.file_size(ignored)) + ":" +
                   std::to_string(e.last_write_time(ignored).time_since_epoch().count());
        out += "\n";
    };
    if (recursive) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder, error)) add(e);
    } else {
        for (const auto& e : std::filesystem::directory_iterator(folder, error)) add(e);
    }
}

std::set<QWidget*> visible_windows() {
    std::set<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) out.insert(w);
    return out;
}

// A command that rightly changes nothing with a kind of window open (null: with any), and why.
struct RightlyIdle {
    int id;
    const char* kind;
    const char* reason;
};

// Commands the walk never invokes, and why.
struct NotInvoked {
    int id;
    const char* reason;
};

const NotInvoked kNotInvoked[] = {
    {kCommandAppExit, "ends the program, and the walk with it"},
};

const RightlyIdle kRightlyIdle[] = {
    {kCommandUndo, nullptr, "enabled for every model, fault tree and program; there is nothing to undo yet"},
    {kEditSelectAll, "a model", "the new model has no nodes to select"},
    {kEditSelectAll, "a fault tree", "the new fault tree has no nodes to select"},
    {kCommandSnapToGrid, "a model", "the new model has no nodes to snap"},
    {kCommandArcsFromFormulas, "a model", "the new model has no formulas to draw arcs from"},
    {kCommandConnectionsFromFormulas, "a fault tree", "the new fault tree has no formulas to connect from"},
    {kCommandLayoutSettings, nullptr,
     "enabled while a workspace is open; acts on a model, an editable fault tree or a driver "
     "program, and the active window is none of these"},
    {kCommandAutomaticColour, nullptr, "colours the selected series of a chart; none is selected"},
    {kCommandMoreColours, nullptr, "colours the selected series of a chart; none is selected"},
    {kCommandExpand, "a policy tree", "acts on the current node; there is none, or it is expanded"},
    {kCommandExpandAndZoom, "a policy tree", "acts on the current node; there is none, or it is expanded"},
    {kCommandExpandSubtree, "a policy tree", "acts on the current node; there is none, or its subtree is expanded"},
    {kCommandCollapseAndZoom, "a policy tree", "acts on the current node; there is none, or it is collapsed"},
    {kCommandClearGridFilter, "an endpoint grid", "the grid has no filter to clear"},
    {kCommandStackedColumnChart, "an endpoint grid",
     "charts the focused cell's column; the focus is in the name column, which is never charted"},
    {kCommandStackedBarChart, "an endpoint grid",
     "charts the focused cell's column; the focus is in the name column, which is never charted"},
    {kCommandArrange, "a fault tree", "the tree's nodes are arranged already, or there are none"},
    {kCommandSnapToGrid, "a fault tree", "the tree's nodes lie on the grid already, or there are none"},
    {kCommandGatesOnly, "a fault tree", "the tree has no gates to alter"},
    {kCommandRemoveAll, "a fault tree", "removes every marker of the tree; it has none"},
    {kCommandTopToBottom, "a model", "the model's nodes are in that arrangement already"},
    {kCommandUnconstrained, "a model", "the model's nodes are in that arrangement already"},
    {kCommandRunShownMethod, "a risk profile chart",
     "runs the main model again, whose results and chart are those on show: its window comes "
     "forward while it runs, and the same results bring the same chart back in front"},
};

class CommandWalk {
public:
    CommandWalk(CJovApp& app, fixture::DesktopApp& desktop) : app_(app), desktop_(desktop) {
        // Every question is answered No (or Cancel where there is no No) and counted as a box
        // shown.
        desktop_.host->box = [this](const std::string& text, unsigned style) {
            Shown("box \"" + text.substr(0, 60) + "\"");
            switch (style & MB_TYPEMASK) {
            case MB_OK: return IDOK;
            case MB_YESNO: case MB_YESNOCANCEL: return IDNO;
            default: return IDCANCEL;
            }
        };
        previous_runner_ = fw::set_file_dialog_runner([this](const fw::FileDialogRequest&) {
            Shown("file dialog");
            return std::optional<std::string>();
        });
        set_url_opener([this](const QUrl& address) {
            Shown("address " + address.toString().toStdString());
            return true;
        });
        // Modal dialogs and pop-up menus are closed as they come, cancelled.
        QObject::connect(&closer_, &QTimer::timeout, [this] { CloseDialogs(); });
        closer_.setInterval(2);
    }
    ~CommandWalk() {
        fw::set_file_dialog_runner(previous_runner_);
        set_url_opener(nullptr);
    }
    CommandWalk(const CommandWalk&) = delete;
    CommandWalk& operator=(const CommandWalk&) = delete;

    Observation Observe() {
        Settle();
        Observation o;
        try {
            if (desktop_workspace() != nullptr) o.workspace = store_workspace(*desktop_workspace());
        } catch (const std::exception& e) {
            o.workspace_error = e.what();
        }
        o.frame = app_.Frame()->grab().toImage();
        if (app_.Frame()->RibbonState()) o.ribbon = ribbon_state(*app_.Frame()->RibbonState());
        o.clipboard = clipboard_contents();
        list_files(desktop_.folder(), true, o.files);
        list_files(std::filesystem::current_path(), false, o.files);
        for (QWidget* w : app_.Frame()->findChildren<QWidget*>())
            if (w->testAttribute(Qt::WA_SetCursor))
                o.cursors += std::to_string(reinterpret_cast<std::uintptr_t>(w)) + ":" +
                             std::to_string(w->cursor().shape()) + ";";
        o.windows = visible_windows();
        return o;
    }

    // What the command `id` changed, or empty when it changed nothing.
    std::string Invoke(int id) {
        QGuiApplication::clipboard()->setText("coverage walk");
        Observation before = Observe();
        before.checked = app_.QueryCommandState(id).checked;
        shown_.clear();
        last_modal_ = nullptr;
        closer_.start();
        app_.RouteCommand(id);
        Settle();
        closer_.stop();
        Observation after = Observe();
        after.checked = app_.QueryCommandState(id).checked;
        std::string changed;
        if (!shown_.empty()) changed = shown_.front();
        else if (after.workspace != before.workspace || after.workspace_error != before.workspace_error)
            changed = "the workspace";
        else if (after.frame != before.frame) changed = "the main window";
        else if (after.ribbon != before.ribbon) changed = "the ribbon";
        else if (after.clipboard != before.clipboard) changed = "the clipboard";
        else if (after.files != before.files) changed = "a file";
        else if (after.cursors != before.cursors) changed = "the mouse pointer";
        else if (after.checked != before.checked) changed = "its check mark";
        for (QWidget* w : after.windows)
            if (before.windows.count(w) == 0) {
                if (changed.empty()) changed = std::string("the window ") + w->metaObject()->className();
                w->close();
            }
        return changed;
    }

    void Settle() {
        for (int i = 0; i < 3; ++i) {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
        app_.UpdateCommands();
    }

private:
    void Shown(const std::string& what) { shown_.push_back(what); }

    void CloseDialogs() {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            Shown(std::string("menu ") + popup->metaObject()->className());
            popup->close();
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || dynamic_cast<RunStatusWindow*>(modal) != nullptr) return;
        if (modal != last_modal_) {
            Shown(std::string("dialog ") + modal->metaObject()->className() + " \"" +
                  modal->windowTitle().toStdString() + "\"");
            last_modal_ = modal;
            tries_ = 0;
        }
        // A dialog that refuses to be cancelled is hidden, which ends it as well.
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog != nullptr && tries_++ < 20)
            dialog->reject();
        else
            modal->hide();
    }

    CJovApp& app_;
    fixture::DesktopApp& desktop_;
    fw::FileDialogRunner previous_runner_;
    QTimer closer_;
    std::vector<std::string> shown_;
    QPointer<QWidget> last_modal_;
    int tries_ = 0;
};

TEST_F(CommandCoverageTest, EveryEnabledCommandDoesSomething) {
    CJovApp& app = *desktop_.app;
    app.Frame()->resize(1400, 900);
    // A steady caret: the main window looks the same until a command changes it.
    struct SteadyCaret {
        int saved = QApplication::cursorFlashTime();
        SteadyCaret() { QApplication::setCursorFlashTime(0); }
        ~SteadyCaret() { QApplication::setCursorFlashTime(saved); }
    } steady_caret;
    std::vector<WindowKind> kinds = WindowKinds();
    const std::vector<Place> places = ribbon_places(LoadRibbonModel());
    CommandWalk walk(app, desktop_);

    std::map<int, std::string> skipped;
    for (const NotInvoked& n : kNotInvoked) skipped[n.id] = n.reason;
    const auto rightly_idle = [](int id, const char* kind) -> const RightlyIdle* {
        for (const RightlyIdle& r : kRightlyIdle)
            if (r.id == id && (r.kind == nullptr || std::string(r.kind) == kind)) return &r;
        return nullptr;
    };

    std::map<int, std::string> idle;  // command: the kinds of window it did nothing with
    std::set<int> invoked;
    std::set<std::pair<int, std::string>> invoked_with;
    const bool trace = std::getenv("JOV_COMMAND_TRACE") != nullptr;
    // A command may close the workspace; the next one starts in a new one.
    const auto ensure_workspace = [&app, &walk] {
        if (desktop_workspace() != nullptr) return;
        app.RouteCommand(kCommandFileNew);
        walk.Settle();
        ASSERT_NE(desktop_workspace(), nullptr);
    };
    for (const WindowKind& kind : kinds) {
        ensure_workspace();
        kind.open();
        walk.Settle();
        QPointer<fw::View> view = app.Frame()->ActiveView();
        const bool has_view = !view.isNull();
        // Nothing changes while no command runs: the walk sees only what commands do.
        {
            const Observation a = walk.Observe();
            const Observation b = walk.Observe();
            EXPECT_TRUE(a.workspace == b.workspace && a.frame == b.frame && a.ribbon == b.ribbon &&
                        a.files == b.files)
                << "the program changes by itself with " << kind.name << " open";
        }
        std::set<int> done;  // a command on several tabs is invoked once
        for (const Place& place : places) {
            for (int id : place.ids) {
                if (skipped.count(id) || place.selectors.count(id) || !done.insert(id).second) continue;
                // Each command starts from the kind's window, opened again when a command
                // closed it.
                ensure_workspace();
                if (has_view && view.isNull()) {
                    kind.open();
                    walk.Settle();
                    view = app.Frame()->ActiveView();
                    if (view.isNull()) break;
                } else if (has_view && app.Frame()->ActiveView() != view) {
                    app.Frame()->ActivateView(view);
                    walk.Settle();
                } else if (!has_view) {
                    // The windows close; their documents stay (a user's close would delete them).
                    for (QMdiSubWindow* w : app.Frame()->MdiArea()->subWindowList())
                        app.Frame()->CloseView(qobject_cast<fw::View*>(w->widget()));
                    walk.Settle();
                }
                // A placement or drag a command started before is cancelled, as the user
                // would with Escape.
                if (has_view) {
                    QWidget* focus = view->focusWidget();
                    QTest::keyClick(focus != nullptr ? focus : view.data(), Qt::Key_Escape);
                    walk.Settle();
                }
                if (!app.QueryCommandState(id).enabled) continue;
                invoked.insert(id);
                invoked_with.insert({id, kind.name});
                if (trace) {
                    std::printf("%s: %d\n", kind.name, id);
                    std::fflush(stdout);
                }
                const std::string changed = walk.Invoke(id);
                if (!changed.empty()) continue;
                if (rightly_idle(id, kind.name) != nullptr) continue;
                std::string& kinds_idle = idle[id];
                kinds_idle += kinds_idle.empty() ? kind.name : std::string(", ") + kind.name;
            }
        }
    }

    // The list names commands the walk invokes: an entry for a command that is never enabled
    // with its kind of window is out of date. (Whether an entry's state is reached depends on
    // what the commands before it left, so an entry that did something this time stays.)
    for (const RightlyIdle& r : kRightlyIdle)
        if (invoked_with.count({r.id, r.kind ? r.kind : ""}) == 0 &&
            (r.kind != nullptr || invoked.count(r.id) == 0))
            ADD_FAILURE() << "command " << r.id << " is listed as doing nothing with "
                          << (r.kind ? r.kind : "any window") << " open (" << r.reason
                          << "), but it is never enabled there";

    // `make command-coverage` asks for every enabled command to do something.
    const bool strict = std::getenv("JOV_COMMAND_COVERAGE") != nullptr;
    for (const Place& place : places) {
        int count = 0;
        std::string list;
        for (int id : place.ids)
            if (idle.count(id)) {
                ++count;
                list += "\n    " + std::to_string(id) + " with " + idle[id];
            }
        std::printf("commands that do nothing on %s: %d of %zu%s\n", place.name.c_str(), count,
                    place.ids.size(), list.c_str());
        if (strict) {
            EXPECT_EQ(count, 0) << "commands that do nothing on " << place.name;
        }
    }
    for (const NotInvoked& n : kNotInvoked)
        std::printf("not invoked: %d (%s)\n", n.id, n.reason);
    std::fflush(stdout);
}

}  // namespace
}  // namespace jov
