// The run commands of the main window around recorded endpoints and the main model: the
// tornados of the base case, the probabilistic base case and the initial alternatives, and
// Time Series Percentiles, offer the endpoints a recording run left; the tornado commands tell
// when a model has no chance node or no decision; the keys of the panes and of the main model's
// window act; a recovery open skips the part of a workspace file it cannot read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/ui/run/analysis_setup.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "framework/document.h"
#include "framework/file_dialog.h"
#include "core/bytes.h"
#include "platform/files.h"
#include "tests/support/desktop_app.h"
#include "tests/support/sensitivity_runs.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

namespace fs = std::filesystem;

constexpr char kOffer[] = "Endpoints are available. Would you like to use them to run?";

// The drill example, its endpoints recorded by a full tree enumeration.
class ReplayOfferTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-replay-"};
    std::vector<std::string> boxes_;
    int answer_ = IDYES;

    void SetUp() override {
        ASSERT_EQ(write_file_atomic((desktop_.folder() / "Jov.ini").string(), "[Jov]\nHideNavigator=1\n"), 0);
        desktop_.Start({std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da"});
        desktop_.host->box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return answer_;
        };
        Settle();
        ASSERT_NE(desktop_workspace()->mainModel, nullptr);
    }
    void TearDown() override { desktop_.Stop(); }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    CJovInputDoc& Model() { return *desktop_workspace()->mainModel; }
    EndpointDatabase& Recorded() { return Model().run_contexts[0].endpoint_database; }
    EndpointDatabase& Replayed() { return Model().run_contexts[1].endpoint_database; }

    void Record() {
        Model().run_options.record_endpoints = 1;
        App().RouteCommand(kCommandFullTree);
        Settle();
        ASSERT_NE(Recorded().flags & kEndpointsComplete, 0u);
        Model().run_options.record_endpoints = 0;
        boxes_.clear();
    }

    // Gives `command`; its set-up dialog is cancelled after noting its caption and whether the
    // prepared run context replays endpoints.
    struct SetUpSeen {
        bool shown = false;
        std::string caption;
        bool replaying = false;
        int method = -1;
    };
    SetUpSeen Cancelled(int command) {
        SetUpSeen seen;
        QTimer::singleShot(0, [this, &seen] {
            auto* d = qobject_cast<CCompileStructDlg*>(QApplication::activeModalWidget());
            if (d == nullptr) return;
            seen.shown = true;
            seen.caption = d->windowTitle().toStdString();
            if (RunContext* c = App().Session().Run()) {
                seen.replaying = (c->endpoint_database.flags & kEndpointsPlayingBack) != 0;
                if (c->run_options) seen.method = c->run_options->evaluation_method;
            }
            d->reject();
        });
        App().RouteCommand(command);
        Settle();
        return seen;
    }
};

TEST_F(ReplayOfferTest, TheBaseCaseTornadosOfferTheRecordedEndpoints) {
    Record();
    for (int command : {kCommandBaseCaseTornado, kCommandProbabilisticTornado, kCommandInitialAlternativesTornado}) {
        SCOPED_TRACE(command);
        boxes_.clear();
        answer_ = IDYES;
        const SetUpSeen yes = Cancelled(command);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0], kOffer);
        EXPECT_TRUE(yes.shown);
        // The accepted offer replays the endpoints by full tree enumeration.
        EXPECT_TRUE(yes.replaying);
        EXPECT_EQ(yes.method, 1);
        // The set taken over for the tornado is not kept; the recorded one stays.
        EXPECT_EQ(Replayed().flags & kEndpointsComplete, 0u);
        EXPECT_NE(Recorded().flags & kEndpointsComplete, 0u);
        EXPECT_EQ(bound_run_context(), nullptr);

        boxes_.clear();
        answer_ = IDNO;
        const SetUpSeen no = Cancelled(command);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_TRUE(no.shown);
        EXPECT_FALSE(no.replaying);
    }
    // The value tornado runs without the endpoints and offers nothing; drill has no constant
    // values to vary, which is all it says.
    boxes_.clear();
    EXPECT_FALSE(Cancelled(kCommandValueTornado).shown);
    EXPECT_EQ(boxes_, std::vector<std::string>{"There are no constant values for the Tornado diagram."});
}

TEST_F(ReplayOfferTest, WithoutRecordedEndpointsNothingIsOffered) {
    const SetUpSeen seen = Cancelled(kCommandBaseCaseTornado);
    EXPECT_TRUE(seen.shown);
    EXPECT_FALSE(seen.replaying);
    EXPECT_TRUE(boxes_.empty());
}

// Drill has one attribute: after the offer, the percentiles refuse; the endpoints taken over
// are dropped and the recorded set is no longer kept on a clear.
TEST_F(ReplayOfferTest, TimeSeriesPercentilesOfferTheEndpointsAndCleanUp) {
    Record();
    App().RouteCommand(kCommandTimeSeries);
    Settle();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0], kOffer);
    EXPECT_EQ(boxes_[1].rfind("Cannot run Time Series Percentiles because there is only one attribute.", 0), 0u);
    EXPECT_EQ(Replayed().flags & kEndpointsComplete, 0u);
    EXPECT_EQ(Recorded().flags & kEndpointsKeepOnClear, 0u);
    EXPECT_NE(Recorded().flags & kEndpointsComplete, 0u);
    EXPECT_EQ(bound_run_context(), nullptr);
}

TEST_F(ReplayOfferTest, TornadosOfAModelWithoutChanceOrDecisionSaySo) {
    fixture::use_program(App(), "Choice",
                         "decision D.{a, b};\nvalue V = 1;\nsequence:\ndecide to D.a then get V\n       to D.b then get 2\n");
    const SetUpSeen value = Cancelled(kCommandBaseCaseTornado);
    ASSERT_EQ(boxes_.size(), 1u) << ::testing::PrintToString(boxes_);
    EXPECT_EQ(boxes_[0], "This model does not contain any chance nodes. The only Tornado you can run is a Value Tornado.");
    // The value tornado's set-up follows.
    EXPECT_TRUE(value.shown);
    EXPECT_EQ(value.caption.rfind("Value Tornado Setup", 0), 0u) << value.caption;

    fixture::use_program(App(), "Gamble",
                         "chance C.{x, y} = {0.5, 0.5};\nsequence:\ngamble on C.x then get 1\n       on C.y then get 2\n");
    boxes_.clear();
    const SetUpSeen none = Cancelled(kCommandInitialAlternativesTornado);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "No uncontrolled decisions were found.");
    EXPECT_FALSE(none.shown);
}

// Alt+F12, Shift+F12 and Ctrl+F12: the two panes and the main model's window come forward.
TEST_F(ReplayOfferTest, PaneAndMainModelKeysAct) {
    for (const auto& [command, pane] : {std::pair{kCommandShowSessionLog, kPaneSessionLog}, std::pair{kCommandShowWorkspaceManager, kPaneWorkspaceManager}}) {
        QDockWidget* dock = Frame().Pane(pane);
        ASSERT_NE(dock, nullptr);
        dock->hide();
        Settle();
        ASSERT_FALSE(dock->isVisible());
        App().RouteCommand(command);
        Settle();
        EXPECT_TRUE(dock->isVisible()) << command;
    }
    // A recording run leaves its endpoint grid active; Ctrl+F12 goes back to the model.
    Record();
    ASSERT_NE(Frame().ActiveView(), nullptr);
    ASSERT_NE(Frame().ActiveView()->GetDocument()->SubDoc(), &Model());
    App().RouteCommand(kCommandActivateMainModel);
    Settle();
    ASSERT_NE(Frame().ActiveView(), nullptr);
    EXPECT_EQ(Frame().ActiveView()->GetDocument()->SubDoc(), &Model());
}

// Ctrl+Alt+Shift+O opens a workspace whose second program cannot be read: the two others
// open, where File Open refuses the file.
TEST_F(ReplayOfferTest, RecoveryOpenSkipsTheBlockItCannotRead) {
    CJovDoc& made = open_new_workspace();
    made.AddProgram("A").SetText("a\r\n");
    made.AddProgram("B").SetText("b\r\n");
    made.AddProgram("C").SetText("c\r\n");
    const fs::path path = desktop_.folder() / "damaged.da";
    ASSERT_TRUE(made.OnSaveDocument(path.string()));
    std::vector<std::uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The directory's entries follow the 36-byte header, 52 bytes each; the data offset of an
    // entry is at 16. B's run-options count (12 bytes into its data, after the class tag) runs
    // past its block.
    const std::size_t b_data = get_le32(bytes.data() + 36 + 52 * 2 + 16) + 2;
    put_le32(bytes.data() + b_data + 12, 0x7FFFFFFF);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    made.lastFileTime = -1;
    const fw::FileDialogRunner before =
        fw::set_file_dialog_runner([&](const fw::FileDialogRequest&) { return std::optional<std::string>(path.string()); });
    answer_ = IDNO;  // keep nothing of the open workspace
    App().RouteCommand(kCommandOpenFromStart);
    Settle();
    fw::set_file_dialog_runner(before);
    ASSERT_NE(desktop_workspace(), nullptr);
    std::vector<std::string> titles;
    for (const auto& d : desktop_workspace()->documents()) titles.push_back(d->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(desktop_workspace()->recoveryOpen, 0);
}

}  // namespace
}  // namespace jov
