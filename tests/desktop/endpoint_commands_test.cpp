// The commands on recorded endpoints from the real main window: Full Tree Enumeration from
// Endpoints and Alt+F10 replay what a run recorded, Record Endpoints using Servers records
// through "jov /WAIT_FOR_COMMAND" servers, and Act as Endpoint Server makes this window a
// server whose result file holds the endpoints of its range.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/ui/shell/cancel_dialog.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "engine/run_context.h"
#include "results/bar_graph_doc.h"
#include "platform/files.h"
#include "runs/parallel_recording.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/recording_server.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

// Drill or skip: -70 to drill, then dry 0, wet 120 or soaking 270 with 0.5, 0.3, 0.2.
// Worked by hand: drilling is worth -70 + 0.3 * 120 + 0.2 * 270 = 20, skipping 0.
const std::vector<std::string> kDrill = {
    "decision Drill.{drill, skip};",
    "chance Oil.{dry, wet, soaking} = {0.5, 0.3};",
    "value Gain given Oil = 0, 120, 270;",
    "sequence:",
    "decide to Drill.drill then pay 70 then gamble on Oil then get Gain",
    "       to Drill.skip then get 0",
};

// Two chance events with their own values: gambled alone, A gives 25 or 35 at even odds (B
// averaged: 0.25 * 100 = 25 added), B gives 5 or 105 (A averaged: 5 added).
constexpr char kTwoEvents[] =
    "chance A.{lo, hi} = {0.5};\n"
    "chance B.{lo, hi} = {0.75};\n"
    "value VA given A = 0, 10;\n"
    "value VB given B = 0, 100;\n"
    "sequence:\n"
    "gamble on A then gamble on B then get VA + VB\n";

// The endpoints of a set, each as its states and the bits of its probability and value.
std::vector<std::string> endpoints_of(const EndpointDatabase& db) {
    std::vector<std::string> out;
    for (const EndpointRecord* r = db.first_record; r; r = r->next) {
        std::string key;
        for (std::uint32_t i = 0; i < db.event_count; ++i) key += std::to_string(db.states(*r)[i]) + ",";
        std::uint64_t p, v;
        std::memcpy(&p, &r->probability, sizeof p);
        std::memcpy(&v, &r->value, sizeof v);
        out.push_back(key + std::to_string(p) + "," + std::to_string(v));
    }
    return out;
}

// The lines of a program, one replacement made in them.
std::string program_text(std::vector<std::string> lines, const std::string& from, const std::string& to) {
    std::string text;
    for (std::string& l : lines) {
        if (const std::size_t at = l.find(from); at != std::string::npos) l.replace(at, from.size(), to);
        text += l + "\n";
    }
    return text;
}

// The labels of every row of a tree model.
std::vector<std::string> labels_of(const QAbstractItemModel& rows) {
    std::vector<std::string> labels;
    std::vector<QModelIndex> todo;
    for (int i = 0; i < rows.rowCount(); ++i) todo.push_back(rows.index(i, 0));
    while (!todo.empty()) {
        const QModelIndex item = todo.back();
        todo.pop_back();
        labels.push_back(item.data().toString().toStdString());
        for (int i = 0; i < rows.rowCount(item); ++i) todo.push_back(rows.index(i, 0, item));
    }
    return labels;
}

class EndpointCommandsTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-endpoints-"};
    std::vector<std::string> boxes_;
    fs::path folder_;

    // Starts the program with the working folder set in its profile.
    void Start() {
        folder_ = desktop_.folder() / "shared";
        fs::create_directories(folder_);
        ASSERT_EQ(write_file_atomic((desktop_.folder() / "Jov.ini").string(),
                                    "[Jov]\nHideNavigator=1\nPathParallelEndptRecdr=" +
                                        folder_.string() + "\n"),
                  0);
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDYES;
        };
        Settle();
    }
    ~EndpointCommandsTest() override { desktop_.Stop(); }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    bool Enabled(int id) {
        Settle();
        QAction* action = App().Action(id);
        return action != nullptr && action->isEnabled();
    }
    std::string Log() { return Frame().Log()->LogText(); }
    // Full tree enumeration with endpoint recording on.
    void Record(CEditTextDoc& program) {
        program.run_options.record_endpoints = 1;
        App().RouteCommand(kCommandFullTree);
        Settle();
        ASSERT_NE(program.run_contexts[0].endpoint_database.flags & kEndpointsComplete, 0u) << Log();
    }
    void SaveIn(const std::string& name) {
        const std::string path = (folder_ / name).string();
        ASSERT_TRUE(desktop_workspace()->OnSaveDocument(path));
        desktop_workspace()->pathName = path;
    }
};

TEST_F(EndpointCommandsTest, ReplayRunsOnTheRecordedPayoffs) {
    Start();
    CEditTextDoc& program = fixture::type_driver_program(App(), kDrill);
    EXPECT_FALSE(Enabled(kCommandFullTreeEnumerationFromEndpoints));
    EXPECT_FALSE(Enabled(kCommandReplayEndpoints));
    Record(program);
    EXPECT_TRUE(Enabled(kCommandFullTreeEnumerationFromEndpoints));
    EXPECT_TRUE(Enabled(kCommandReplayEndpoints));

    // The payoffs change; the replay still reads the recorded ones: 20 (worked by hand above),
    // not -70 + 0.3 * 120 + 0.2 * 900 = 146.
    program.SetText(program_text(kDrill, "0, 120, 270;", "0, 120, 900;"));
    Frame().OnLogClearAll();
    App().RouteCommand(kCommandFullTreeEnumerationFromEndpoints);
    Settle();
    std::string log = Log();
    EXPECT_NE(log.find("Analyzing ... Full tree enumeration, playing endpoints"), std::string::npos) << log;
    EXPECT_NE(log.find("Expected value = 20"), std::string::npos) << log;
    const EndpointDatabase& db = program.run_contexts[0].endpoint_database;
    EXPECT_EQ(db.flags & (kEndpointsPlayingBack | kEndpointsKeepOnClear), 0u);

    // Alt+F10 does the same from the keyboard.
    Frame().OnLogClearAll();
    QTest::keyClick(&Frame(), Qt::Key_F10, Qt::AltModifier);
    Settle();
    log = Log();
    EXPECT_NE(log.find("playing endpoints"), std::string::npos) << log;
    EXPECT_NE(log.find("Expected value = 20"), std::string::npos) << log;

    // A plain run evaluates the new payoffs.
    Frame().OnLogClearAll();
    program.run_options.record_endpoints = 0;
    App().RouteCommand(kCommandFullTree);
    Settle();
    EXPECT_NE(Log().find("Expected value = 146"), std::string::npos) << Log();
}

TEST_F(EndpointCommandsTest, RecordEndpointsUsingServersMergesWhatTheServersRecorded) {
    Start();
    CEditTextDoc& program = fixture::type_driver_program(App(), kDrill);
    SaveIn("drill.da");
    std::vector<pid_t> servers;
    for (int i = 0; i < 2; ++i) {
        const std::string log = (desktop_.folder() / ("server" + std::to_string(i) + ".log")).string();
        servers.push_back(fixture::start_recording_server(desktop_.folder().string(),
                                                          (desktop_.folder() / "Jov.ini").string(), log));
        ASSERT_TRUE(fixture::wait_until_serving(
            (folder_ / pid_file_name(computer_name(), servers.back())).string()));
    }
    ASSERT_TRUE(Enabled(kCommandRecordEndpointsUsingServers));
    App().RouteCommand(kCommandRecordEndpointsUsingServers);
    Settle();
    EXPECT_EQ(boxes_, std::vector<std::string>{kRecordingComplete}) << Log();
    const std::vector<std::string> merged = endpoints_of(program.run_contexts[0].endpoint_database);
    // Drill: three endpoints; skip: one.
    EXPECT_EQ(merged.size(), 4u);
    Frame().RebuildProjectTree();
    const std::vector<std::string> labels = labels_of(*Frame().ProjectTree()->model());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "{Endpoint Database}"), labels.end());
    // The same model recorded by this window alone.
    Record(program);
    EXPECT_EQ(endpoints_of(program.run_contexts[0].endpoint_database), merged);
    for (pid_t pid : servers) EXPECT_EQ(fixture::stop_recording_server(pid), 0);
}

TEST_F(EndpointCommandsTest, ActAsEndpointServerWritesTheEndpointsOfItsRange) {
    Start();
    CEditTextDoc& program = fixture::type_driver_program(App(), kDrill);
    SaveIn("drill.da");
    // The whole set, recorded here, for the comparison.
    Record(program);
    const std::string whole = (folder_ / "whole.txt").string();
    ASSERT_EQ(program.run_contexts[0].endpoint_database.ExportText(whole, false), 1);
    desktop_workspace()->lastFileTime = -1;

    const std::string pid_file = (folder_ / pid_file_name(computer_name(), ::getpid())).string();
    const std::string result = (folder_ / result_file_name(pid_file_name(computer_name(), ::getpid()), {2, 3})).string();
    int step = 0;
    // While the window waits: the first time a command for endpoints 2-3 arrives, the second
    // time the user presses Cancel.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (file_lock_state(pid_file) != FileLockState::held) return;
        if (step == 0) {
            if (write_locked_file(command_file_name(pid_file), "record\ndrill.da\n2\n3\n") == 0) step = 1;
        } else if (step == 1 && file_exists(result)) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = dynamic_cast<CCancelDlg*>(w); dialog && dialog->IsActive()) {
                    QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
                    step = 2;
                }
        }
    });
    poll.start(50);
    ASSERT_TRUE(Enabled(kCommandActAsEndpointServer));
    App().RouteCommand(kCommandActAsEndpointServer);
    for (int i = 0; i < 600 && step < 2; ++i) QTest::qWait(50);
    Settle();
    poll.stop();
    ASSERT_EQ(step, 2) << Log();
    // Cancelled while waiting: the PID file is gone.
    EXPECT_FALSE(file_exists(pid_file));
    std::string log = Log();
    EXPECT_NE(log.find("waiting for command ... received"), std::string::npos) << log;
    EXPECT_NE(log.find("waiting for command ... cancelled"), std::string::npos) << log;

    // The result holds endpoints 2 and 3 of the whole set, in the order recorded, as the
    // export of the whole set writes them.
    std::string whole_text, part_text;
    ASSERT_EQ(read_whole_file(whole, whole_text), 0);
    ASSERT_EQ(read_whole_file(result, part_text), 0);
    const auto data_lines = [](const std::string& text) {
        std::vector<std::string> lines;
        const std::size_t start = text.find("// Endpoint Data\r\n");
        std::size_t at = text.find("\r\n", start + 18) + 2;  // past the column header
        while (at < text.size()) {
            const std::size_t end = text.find("\r\n", at);
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    };
    const std::vector<std::string> all = data_lines(whole_text);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(data_lines(part_text), (std::vector<std::string>{all[1], all[2]}));
    EXPECT_NE(part_text.find("Number of endpoints,2\r\n"), std::string::npos) << part_text;
}

TEST_F(EndpointCommandsTest, F8RunsTheTornadoTheSensitivityGroupShows) {
    Start();
    CEditTextDoc& p = desktop_workspace()->AddProgram("Events");
    p.SetText(kTwoEvents);
    desktop_workspace()->SetMainModel(&p);
    const auto charts = [] {
        std::vector<CBarGraphDoc*> out;
        for (const auto& d : desktop_workspace()->documents())
            if (auto* chart = dynamic_cast<CBarGraphDoc*>(d.get())) out.push_back(chart);
        return out;
    };
    // The Tornado button shows the deterministic event tornado.
    Frame().OnSetRibbonControlValue(kSlotTornado, kCommandDeterministicEventTornado);
    Settle();
    const std::size_t before = charts().size();
    QTest::keyClick(&Frame(), Qt::Key_F8);
    Settle();
    ASSERT_EQ(charts().size(), before + 1) << Log();
    const CBarGraphDoc& chart = *charts().back();
    EXPECT_EQ(p.run_options.tornado_kind, 4);
    for (const auto& [title, low, high] : {std::tuple{"A", 25.0, 35.0}, std::tuple{"B", 5.0, 105.0}}) {
        const BarItem* found = nullptr;
        for (const BarSeries& series : chart.series)
            for (const BarItem& bar : series.bars)
                if (bar.title == title && (bar.flags & kBarCe) == 0) found = &bar;
        ASSERT_NE(found, nullptr) << title;
        ASSERT_EQ(found->points.size(), 2u);
        EXPECT_NEAR(found->points[0].low, low, 0.5) << title;
        EXPECT_NEAR(found->points[1].high, high, 0.5) << title;
    }
}

}  // namespace
}  // namespace jov
