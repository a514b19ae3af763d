// The ribbon in the running desktop program, offscreen: its tabs, File menu and quick-access
// toolbar as the frame shows them, the update pass reaching its controls, and New, Open, Save
// and Save As of a workspace through the ribbon's commands, with the recent workspaces.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <map>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QHelpEvent>
#include <QTreeView>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/ribbon_refill.h"
#include "app/ui/run/run_setup_dialogs.h"
#include "core/errors.h"
#include "core/prompt.h"
#include "core/util.h"
#include "framework/document.h"
#include "framework/file_dialog.h"
#include "framework/ribbon_bar.h"
#include "faulttree/model/fault_tree_doc.h"
#include "model/draw_doc.h"
#include "tests/support/desktop_app.h"
#include "tests/support/test_host.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class RibbonDesktopTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-ribbon-"};

    RibbonDesktopTest() {
        previous_runner_ = fw::set_file_dialog_runner(
            [this](const fw::FileDialogRequest& request) -> std::optional<std::string> {
                requests_.push_back(request);
                if (answers_.empty()) return std::nullopt;
                std::string a = answers_.front();
                answers_.erase(answers_.begin());
                return a;
            });
        desktop_.Start();
        desktop_.host->box = [](const std::string& text, unsigned) {
            ADD_FAILURE() << "unexpected box: " << text;
            return IDOK;
        };
        QApplication::processEvents();
    }
    ~RibbonDesktopTest() override {
        desktop_.Stop();
        fw::set_file_dialog_runner(previous_runner_);
    }

    CMainFrame& Frame() { return *desktop_.app->Frame(); }
    fw::RibbonBar& Ribbon() { return *Frame().Ribbon(); }

    // The File menu's entry whose text is `text`.
    QAction* FileMenuAction(const QString& text) {
        for (QAction* a : Ribbon().FileMenu()->actions())
            if (a->text() == text) return a;
        ADD_FAILURE() << "no File menu entry " << text.toStdString();
        return nullptr;
    }
    QToolButton* QuickButton(int id) {
        return Ribbon().QuickAccess()->findChild<QToolButton*>(QStringLiteral("RibbonQuick%1").arg(id));
    }
    std::vector<std::string> TreeChildren() {
        std::vector<std::string> out;
        const QAbstractItemModel& tree = *Frame().ProjectTree()->model();
        if (tree.rowCount() == 0) return out;
        const QModelIndex root = tree.index(0, 0);
        for (int i = 0; i < tree.rowCount(root); ++i)
            out.push_back(tree.index(i, 0, root).data().toString().toStdString());
        return out;
    }
    // The programs listed in the "Unreferenced programs" folder (programs no model includes).
    std::vector<std::string> UnreferencedPrograms() {
        std::vector<std::string> out;
        const QAbstractItemModel& tree = *Frame().ProjectTree()->model();
        if (tree.rowCount() == 0) return out;
        const QModelIndex root = tree.index(0, 0);
        for (int i = 0; i < tree.rowCount(root); ++i) {
            const QModelIndex folder = tree.index(i, 0, root);
            if (folder.data().toString() != QStringLiteral("Unreferenced programs")) continue;
            for (int j = 0; j < tree.rowCount(folder); ++j)
                out.push_back(tree.index(j, 0, folder).data().toString().toStdString());
        }
        return out;
    }

    std::vector<std::string> answers_;
    std::vector<fw::FileDialogRequest> requests_;

private:
    fw::FileDialogRunner previous_runner_;
};

TEST_F(RibbonDesktopTest, TheFrameShowsTheRibbonBuiltFromItsDefinition) {
    fw::RibbonBar& ribbon = Ribbon();
    QTabWidget* tabs = ribbon.Tabs();
    ASSERT_EQ(tabs->count(), 13);
    std::vector<std::string> visible;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->isTabVisible(i)) visible.push_back(tabs->tabText(i).toStdString());
    EXPECT_EQ(visible, (std::vector<std::string>{"&HOME", "&INFLUENCE DIAGRAM", "DECISION &TREE",
                                                 "FA&ULT TREE", "&VIEW", "&PORTFOLIO", "&DATA", "HE&LP"}));
    ribbon.ShowTab(kTabPolicy, true);
    EXPECT_TRUE(tabs->isTabVisible(tabs->indexOf(tabs->findChild<QWidget*>("RibbonTab6905"))));

    for (int id : {kCommandFileOpen, kCommandFileSave, kCommandUndo, 120}) EXPECT_NE(QuickButton(id), nullptr) << id;

    EXPECT_EQ(ribbon.FileButton()->text(), QStringLiteral("&FILE"));
    ASSERT_NE(ribbon.RecentMenu(), nullptr);
    EXPECT_FALSE(ribbon.RecentMenu()->isEnabled());  // nothing opened or saved yet

    // The Initial samples box shows its fixed entries with 1000 chosen.
    auto* initial = tabs->findChild<QComboBox*>("RibbonControl6020");
    ASSERT_NE(initial, nullptr);
    ASSERT_EQ(initial->count(), 7);
    EXPECT_EQ(initial->currentText(), QStringLiteral("1000"));
}

TEST_F(RibbonDesktopTest, ASplitButtonShowsTheCommandItWasGiven) {
    auto* tornado = Ribbon().Tabs()->findChild<QToolButton*>("RibbonControl6040");
    ASSERT_NE(tornado, nullptr);
    EXPECT_EQ(tornado->defaultAction()->property("command").toInt(), kCommandValueTornado);
    Ribbon().SetSplitFace(kCommandValueTornado, kCommandDeterministicEventTornado);
    EXPECT_EQ(tornado->defaultAction()->property("command").toInt(), kCommandDeterministicEventTornado);
    EXPECT_EQ(tornado->defaultAction()->text(), QStringLiteral("Event (Deterministic)"));
    EXPECT_EQ(tornado->menu()->actions().size(), 6);  // the pop-up stays
    Ribbon().SetSplitFace(kCommandValueTornado, 1);                    // not in its pop-up: no change
    EXPECT_EQ(tornado->defaultAction()->property("command").toInt(), kCommandDeterministicEventTornado);
}

// The duplicating items of "Add to WS" tell what they make when the pointer rests on them.
TEST_F(RibbonDesktopTest, TheDuplicatingItemsOfAddToWorkspaceHaveTheirTips) {
    std::map<int, QString> tips;
    bool tips_visible = false;
    for (QMenu* menu : Ribbon().findChildren<QMenu*>()) {
        for (QAction* a : menu->actions()) {
            const int id = a->property("command").toInt();
            if (id != kCommandDuplicateModel && id != kCommandDuplicateFaultTree) continue;
            tips[id] = a->toolTip();
            tips_visible = menu->toolTipsVisible();
        }
    }
    EXPECT_EQ(tips[kCommandDuplicateModel], QStringLiteral("New Duplicated Model"));
    EXPECT_EQ(tips[kCommandDuplicateFaultTree], QStringLiteral("New Duplicated Fault Tree"));
    EXPECT_TRUE(tips_visible);
}

TEST_F(RibbonDesktopTest, TheUpdatePassReachesTheRibbonControls) {
    fw::Application& app = *fw::Application::Instance();
    app.UpdateCommands();
    // Decision Analysis has a handler and an update rule; its ribbon button follows the action.
    auto* run = Ribbon().Tabs()->findChild<QToolButton*>("RibbonControl6036");
    ASSERT_NE(run, nullptr);
    QAction* command = app.Action(kCommandDecisionAnalysis);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(run->defaultAction()->isEnabled(), command->isEnabled());
    command->setEnabled(!command->isEnabled());
    EXPECT_EQ(run->defaultAction()->isEnabled(), command->isEnabled());
    // A command nothing handles is disabled on the ribbon.
    auto* statistics = Ribbon().Tabs()->findChild<QToolButton*>("RibbonControl6325");
    ASSERT_NE(statistics, nullptr);
    app.UpdateCommands();
    EXPECT_FALSE(statistics->defaultAction()->isEnabled());
    // The File commands have handlers now.
    EXPECT_TRUE(FileMenuAction("&New")->isEnabled());
    EXPECT_TRUE(FileMenuAction("Save &As...")->isEnabled());
}

// The File menu adds the workspace's input documents: a model, a program and a fault tree,
// each one more document of its kind.
TEST_F(RibbonDesktopTest, TheFileMenuAddsAModelAProgramAndAFaultTree) {
    const auto count = [](auto* kind) {
        int n = 0;
        for (const auto& d : desktop_workspace()->documents())
            if (dynamic_cast<decltype(kind)>(d.get())) ++n;
        return n;
    };
    const int models = count(static_cast<CDrawDoc*>(nullptr));
    const int programs = count(static_cast<CEditTextDoc*>(nullptr));
    const int trees = count(static_cast<ft::CFaultTreeDoc*>(nullptr));
    FileMenuAction("Add &Model")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(count(static_cast<CDrawDoc*>(nullptr)), models + 1);
    FileMenuAction("Add Pro&gram")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(count(static_cast<CEditTextDoc*>(nullptr)), programs + 1);
    FileMenuAction("Add Fault Tree")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(count(static_cast<ft::CFaultTreeDoc*>(nullptr)), trees + 1);
    EXPECT_EQ(count(static_cast<CDrawDoc*>(nullptr)), models + 1);
    EXPECT_EQ(count(static_cast<CEditTextDoc*>(nullptr)), programs + 1);
}

// A disabled button gets no hover, so the status bar never shows why: its tooltip does. CE is
// disabled in a model window with a reason (certain equivalents are shown in the policy tree).
TEST_F(RibbonDesktopTest, ADisabledButtonsTooltipGivesTheReason) {
    CJovApp& app = *desktop_.app;
    CJovInputDoc* model = app.NewModel();
    ASSERT_NE(model, nullptr);
    Frame().ActivateDocument(model);
    QApplication::processEvents();
    app.UpdateCommands();
    auto* link = Ribbon().Tabs()->findChild<QToolButton*>("RibbonControl" + QString::number(kCommandCertainEquivalents));
    ASSERT_NE(link, nullptr);
    ASSERT_FALSE(link->defaultAction()->isEnabled());
    const QString reason = link->defaultAction()->statusTip();
    ASSERT_FALSE(reason.isEmpty());
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), link->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(link, &help);
    EXPECT_TRUE(QToolTip::text().contains(reason)) << QToolTip::text().toStdString();
    EXPECT_TRUE(QToolTip::text().startsWith(link->toolTip())) << QToolTip::text().toStdString();
    QToolTip::hideText();
}

// A button with a description shows it under its tip; one without shows the tip alone. The
// update pass that changes the commands' states does not take the tips away.
TEST_F(RibbonDesktopTest, ButtonTooltipsGiveTheTipAndTheDescription) {
    CJovApp& app = *desktop_.app;
    CJovInputDoc* model = app.NewModel();
    ASSERT_NE(model, nullptr);
    Frame().ActivateDocument(model);
    QApplication::processEvents();
    app.UpdateCommands();
    struct Row {
        int id;
        const char* tooltip;
    };
    const Row rows[] = {
        {kCommandDefaultTree, "Re-build Default Tree"},
        {kCommandReduceDistribution,
         "Reduction\nReduce the distribution(s) in the Risk Profile Chart to a discrete chance node "
         "preserving moments of the source distribution."},
        {kCommandEstimateProbs,
         "Estimate Probabilities\nEstimate probabilities from external outcome data in a .CSV file."},
        {kCommandUpdateProbs,
         "Update Probabilities\nUpdate probabilities from new external outcome data in a .CSV file."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        auto* button = Ribbon().Tabs()->findChild<QToolButton*>(QStringLiteral("RibbonControl%1").arg(r.id));
        ASSERT_NE(button, nullptr);
        // The button's tab is shown, as when the user points at it.
        for (int t = 0; t < Ribbon().Tabs()->count(); ++t)
            if (Ribbon().Tabs()->widget(t)->isAncestorOf(button)) Ribbon().Tabs()->setCurrentIndex(t);
        QApplication::processEvents();
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(button, &help);
        const std::string shown = QToolTip::text().toStdString();
        // A disabled command adds its reason on a further line.
        EXPECT_EQ(shown.substr(0, std::strlen(r.tooltip)), r.tooltip);
        if (button->defaultAction()->isEnabled()) {
            EXPECT_EQ(shown, r.tooltip);
        }
        QToolTip::hideText();
    }
}

// The Font group's refill reaches the widgets: the caption label, the boxes' texts and, through
// the update pass, the checked state of Bold, Italic and Underline.
TEST_F(RibbonDesktopTest, TheFontGroupWidgetsShowTheRefilledFont) {
    QLabel* caption = nullptr;
    for (QLabel* label : Ribbon().Tabs()->findChildren<QLabel*>(QStringLiteral("RibbonControl0")))
        if (label->text() == QStringLiteral("(No selection)")) caption = label;
    ASSERT_NE(caption, nullptr);
    const auto combo = [&](int id) {
        return Ribbon().Tabs()->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(id));
    };
    fw::Application& app = *fw::Application::Instance();
    const struct {
        bool bold, italic, underline;
    } rows[] = {{true, false, true}, {false, true, false}};
    for (const auto& r : rows) {
        LogFont font{};
        std::strcpy(font.face_name, "Courier New");
        font.height = -16;
        font.weight = r.bold ? 700 : 400;
        font.italic = r.italic ? 1 : 0;
        font.underline = r.underline ? 1 : 0;
        const FontTarget target{"Text", font};
        RefillFontGroup(*Frame().RibbonState(), &target, 96);
        Ribbon().ShowSelectors();
        app.UpdateCommands();
        EXPECT_EQ(caption->text(), QStringLiteral("Text"));
        ASSERT_NE(combo(kCommandFontName), nullptr);
        EXPECT_EQ(combo(kCommandFontName)->currentText(), QStringLiteral("Courier New"));
        EXPECT_EQ(combo(kCommandFontSize)->currentText(), QStringLiteral("12"));  // 16 * 72 / 96
        for (auto [id, on] : {std::pair{kCommandFontBold, r.bold}, std::pair{kCommandFontItalic, r.italic},
                              std::pair{kCommandFontUnderline, r.underline}}) {
            QAction* command = app.Action(id);
            ASSERT_NE(command, nullptr) << id;
            EXPECT_TRUE(command->isCheckable()) << id;
            EXPECT_EQ(command->isChecked(), on) << id;
        }
    }
    RefillFontGroup(*Frame().RibbonState(), nullptr, 96);
    Ribbon().ShowSelectors();
    app.UpdateCommands();
    EXPECT_EQ(caption->text(), QStringLiteral("(No selection)"));
    EXPECT_EQ(combo(kCommandFontName)->currentText(), QString());
    EXPECT_FALSE(app.Action(kCommandFontBold)->isChecked());
}

TEST_F(RibbonDesktopTest, NewOpenSaveAndSaveAsThroughTheRibbon) {
    const std::string path = (desktop_.folder() / "plan.da").string();
    desktop_workspace()->AddProgram("first");

    // Save of a workspace without a file asks for a name, as Save As does.
    answers_ = {path};
    QTest::mouseClick(QuickButton(kCommandFileSave), Qt::LeftButton);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].type, fw::kSaveFileDialog);
    EXPECT_EQ(requests_[0].default_extension, "da");
    // The workspace files first, as the workspace's document string names them, then the two
    // previous formats.
    const auto described = [](const fw::FileDialogRequest& r) {
        std::vector<std::string> out;
        for (const fw::FileFilter& f : r.filters) out.push_back(f.description + " " + f.pattern);
        return out;
    };
    EXPECT_EQ(described(requests_[0]),
              (std::vector<std::string>{"Jov Workspace Files (*.da) *.da", "Jov 8 Workspace Files (*.da) *.da",
                                        "Jov 7 Workspace Files (*.da) *.da"}));
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(desktop_workspace()->pathName, path);
    EXPECT_EQ(Frame().windowTitle(), QStringLiteral("Jov - plan.da"));
    ASSERT_EQ(Frame().RecentFiles().entries().size(), 1u);
    EXPECT_EQ(Frame().RecentFiles().entries()[0], path);
    ASSERT_EQ(Ribbon().RecentMenu()->actions().size(), 1);
    EXPECT_EQ(Ribbon().RecentMenu()->actions()[0]->text().toStdString(), "&1 " + path);

    // Save of a named workspace writes it without a question.
    desktop_workspace()->AddProgram("second");
    const auto before = std::filesystem::file_size(path);
    QTest::mouseClick(QuickButton(kCommandFileSave), Qt::LeftButton);
    EXPECT_EQ(requests_.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(path), before);

    // Save As under another name.
    const std::string copy = (desktop_.folder() / "copy.da").string();
    answers_ = {copy};
    FileMenuAction("Save &As...")->trigger();
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_EQ(requests_[1].proposed_name, "plan.da");
    EXPECT_EQ(desktop_workspace()->pathName, copy);
    EXPECT_EQ(Frame().RecentFiles().entries(), (std::vector<std::string>{copy, path}));

    // New replaces the workspace; the saved programs are gone from the tree.
    FileMenuAction("&New")->trigger();
    EXPECT_TRUE(desktop_workspace()->pathName.empty());
    for (const std::string& name : TreeChildren()) {
        EXPECT_NE(name, "first");
        EXPECT_NE(name, "second");
    }

    // Open brings them back.
    answers_ = {path};
    QTest::mouseClick(QuickButton(kCommandFileOpen), Qt::LeftButton);
    ASSERT_EQ(requests_.size(), 3u);
    EXPECT_EQ(requests_[2].type, fw::kOpenFileDialog);
    EXPECT_EQ(described(requests_[2]),
              (std::vector<std::string>{"Jov Workspace Files (*.da) *.da", "Excel Files (*.xl*) *.xl*"}));
    EXPECT_EQ(desktop_workspace()->pathName, path);
    // Programs that no model includes are listed in their folder.
    EXPECT_EQ(TreeChildren(), (std::vector<std::string>{"Unreferenced programs"}));
    const QAbstractItemModel& tree = *Frame().ProjectTree()->model();
    const QModelIndex root = tree.index(0, 0);
    if (root.isValid() && tree.rowCount(root) == 1) {
        const QModelIndex folder = tree.index(0, 0, root);
        ASSERT_EQ(tree.rowCount(folder), 2);
        EXPECT_EQ(tree.index(0, 0, folder).data().toString(), QStringLiteral("first"));
        EXPECT_EQ(tree.index(1, 0, folder).data().toString(), QStringLiteral("second"));
    }
    EXPECT_EQ(Frame().RecentFiles().entries(), (std::vector<std::string>{path, copy}));

    // A cancelled Open changes nothing.
    QTest::mouseClick(QuickButton(kCommandFileOpen), Qt::LeftButton);
    EXPECT_EQ(desktop_workspace()->pathName, path);

    // The second recent entry opens the copy; a recent file that is gone leaves the list.
    Ribbon().RecentMenu()->actions()[1]->trigger();
    EXPECT_EQ(desktop_workspace()->pathName, copy);
    std::filesystem::remove(path);
    int warnings = 0;
    desktop_.host->box = [&](const std::string&, unsigned) {
        ++warnings;
        return IDOK;
    };
    Ribbon().RecentMenu()->actions()[1]->trigger();
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(desktop_workspace()->pathName, copy);
    EXPECT_EQ(Frame().RecentFiles().entries(), (std::vector<std::string>{copy}));
}

TEST_F(RibbonDesktopTest, SaveAsWritesTheFormatOfTheChosenFilterAndItReadsBack) {
    // The save filter lists the current format and the two before it.
    const std::string first = (desktop_.folder() / "first.da").string();
    answers_ = {first};
    FileMenuAction("Save &As...")->trigger();
    ASSERT_EQ(requests_.size(), 1u);
    ASSERT_EQ(requests_[0].filters.size(), 3u);
    EXPECT_EQ(requests_[0].filters[1].description, "Jov 8 Workspace Files (*.da)");
    EXPECT_EQ(requests_[0].filters[2].description, "Jov 7 Workspace Files (*.da)");
    EXPECT_EQ(requests_[0].selected_filter, 1);

    struct Row {
        const char* what;
        int filter;
        int answer;  // to the older-format question; 0: none expected
        int version;  // read back; 0: nothing written
    };
    const std::vector<Row> rows = {
        {"the second entry writes version 4", 2, IDYES, 4},
        {"the third entry writes version 3", 3, IDYES, 3},
        {"declining the older format writes nothing", 2, IDNO, 0},
        {"the first entry writes the current version without a question", 1, 0, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        open_workspace_file(first);
        CEditTextDoc& program = desktop_workspace()->AddProgram("kept");
        program.SetText("decision d with a, b\r\n");
        const int version_before = desktop_workspace()->fileVersion;
        const std::string path = (desktop_.folder() / ("saved" + std::to_string(r.filter) + "-" +
                                             std::to_string(r.answer) + ".da")).string();
        requests_.clear();
        answers_ = {path};
        int questions = 0;
        desktop_.host->box = [&](const std::string& text, unsigned) {
            ++questions;
            EXPECT_EQ(text,
                      "You are about to save in a previous version format. This may result in a loss of "
                      "information.\n\nAre you sure you would like to save in this older format?");
            return r.answer;
        };
        fw::set_file_dialog_runner([&](const fw::FileDialogRequest& request) -> std::optional<std::string> {
            requests_.push_back(request);
            fw::file_dialog_state.chosen_filter = r.filter;
            return path;
        });
        FileMenuAction("Save &As...")->trigger();
        EXPECT_EQ(questions, r.answer ? 1 : 0);
        if (r.version == 0) {
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_EQ(desktop_workspace()->fileVersion, version_before);  // a later Save stays current
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(path));
        // Read back: the format is the one chosen and the program is there.
        desktop_.host->box = [](const std::string& text, unsigned) {
            ADD_FAILURE() << "unexpected box: " << text;
            return IDOK;
        };
        ASSERT_NE(open_workspace_file(path), nullptr);
        EXPECT_EQ(desktop_workspace()->fileVersion, r.version);
        EXPECT_EQ(TreeChildren(), std::vector<std::string>{"Unreferenced programs"});
        EXPECT_EQ(UnreferencedPrograms(), std::vector<std::string>{"kept"});
        // Save As of a workspace read from an older file preselects its format.
        requests_.clear();
        fw::set_file_dialog_runner([&](const fw::FileDialogRequest& request) -> std::optional<std::string> {
            requests_.push_back(request);
            return std::nullopt;
        });
        FileMenuAction("Save &As...")->trigger();
        ASSERT_EQ(requests_.size(), 1u);
        EXPECT_EQ(requests_[0].selected_filter, r.version == 4 ? 2 : r.version == 3 ? 3 : 1);
    }
    desktop_workspace()->lastFileTime = -1;
}

TEST(SaveFormat, VersionByFilterAndName) {
    EXPECT_EQ(SaveFormatVersion(1, "a.da"), 5);
    EXPECT_EQ(SaveFormatVersion(2, "a.da"), 4);
    EXPECT_EQ(SaveFormatVersion(3, "/x.y/a.da"), 3);
    EXPECT_EQ(SaveFormatVersion(0, "a.da"), 5);
    EXPECT_EQ(SaveFormatVersion(2, "book.xlsx"), 5);  // a workbook holds the current format
    EXPECT_EQ(SaveFormatVersion(3, "book.xls"), 5);
    EXPECT_EQ(SaveFormatVersion(2, "noextension"), 4);
}

// The result lines of a log: from the first result line up to the risk profile's text (which
// the desktop program shows as a chart instead), without blank and timing lines.
std::vector<std::string> result_lines(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    bool results = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("Expected value", 0) == 0) results = true;
        if (line.rfind("EV:", 0) == 0) break;
        if (!results || line.empty() || line.rfind("Elapsed time", 0) == 0) continue;
        out.push_back(line);
    }
    return out;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(RibbonDesktopTest, ADecisionAnalysisFromTheRibbonGivesTheBatchResults) {
    fixture::TestHost spy;
    spy.log_pane = [&](std::string_view text, const LogCharFormat* format, int flag) {
        Frame().AppendSessionLog(text, format, flag);
    };
    for (const char* name : {"launch", "bid"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path example =
            std::filesystem::path(JOV_SOURCE_DIR) / "examples" / (std::string(name) + ".jov");
        std::filesystem::copy_file(example, desktop_.folder() / example.filename());
        const std::string command = "cd '" + desktop_.folder().string() + "' && '" +
                                    std::string(JOV_BINARY_DIR) + "/app/jov' /DA " + name +
                                    ".jov batch.log > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::vector<std::string> batch = result_lines(read_text(desktop_.folder() / "batch.log"));
        ASSERT_FALSE(batch.empty());
        // Worked by hand: launching is worth 0.4 * 60 * 3.7908 + 0.6 * 10 * 3.7908 - 100.
        if (std::string(name) == "launch") {
            EXPECT_EQ(batch[0], "Expected value = 13.7");
        }

        CEditTextDoc& program = desktop_workspace()->AddProgram(name);
        program.SetText(read_text(example));
        program.status |= kProgramDriver;
        // Batch mode has no quantity selector, so it never profiles the initial alternatives
        // by itself; the desktop's automatic choice would.
        program.run_options.initial_alternatives_profile = 0;
        desktop_workspace()->SetMainModel(&program);
        Frame().OnLogClearAll();
        fw::Application::Instance()->UpdateCommands();
        auto* run = Ribbon().Tabs()->findChild<QToolButton*>("RibbonControl6036");
        ASSERT_NE(run, nullptr);
        ASSERT_TRUE(run->defaultAction()->isEnabled());
        run->defaultAction()->trigger();
        EXPECT_EQ(result_lines(Frame().Log()->LogText()), batch);
    }
}

// The ribbon's controls over states of the workspace, each state worked out by hand from the
// update rules: "e"/"d" enabled or disabled, then "c"/"u" checked or unchecked, "." for a
// control that is no check box. The widget-free ribbon model shows the same.
class RibbonRulesTest : public RibbonDesktopTest {
protected:
    std::string Code(int id) {
        auto* button = Ribbon().Tabs()->findChild<QToolButton*>(QStringLiteral("RibbonControl%1").arg(id));
        if (button == nullptr || button->defaultAction() == nullptr) {
            ADD_FAILURE() << "no ribbon control " << id;
            return "?";
        }
        const QAction* a = button->defaultAction();
        std::string s = a->isEnabled() ? "e" : "d";
        s += !a->isCheckable() ? "." : (a->isChecked() ? "c" : "u");
        for (const fw::RibbonControl* place : Frame().RibbonState()->ControlsWithId(id)) {
            EXPECT_EQ(place->enabled, a->isEnabled()) << "model of " << id;
            if (a->isCheckable()) {
                EXPECT_EQ(place->checked, a->isChecked()) << "model of " << id;
            }
        }
        return s;
    }
    // A command that nothing acts on yet stays greyed whatever its rule allows.
    void Expect(const char* state, const std::vector<std::pair<int, std::string>>& rows) {
        fw::Application* app = fw::Application::Instance();
        app->UpdateCommands();
        for (const auto& [id, want] : rows) {
            std::string expected = want;
            if (!app->HasHandler(id)) expected[0] = 'd';
            EXPECT_EQ(Code(id), expected) << state << ", command " << id;
        }
    }
};

TEST_F(RibbonRulesTest, TheRibbonShowsTheRulesStatesOfTheLiveWorkspace) {
    // 6036 decision analysis, 6003 risk profile, 6011 policy tree, 6013 value of information
    // and control, 6275 compile, 6256 load schema.
    close_workspace();
    Expect("no workspace", {{kCommandDecisionAnalysis, "d."}, {kCommandRiskProfileOn, "du"}, {kCommandPolicyTree, "du"}, {kCommandVoic, "du"},
                            {kCommandCompile, "d."}, {kCommandLoadSchema, "d."}});

    open_new_workspace();
    CEditTextDoc& main_program = desktop_workspace()->AddProgram("main");
    main_program.SetText("print 1\n");
    main_program.status |= kProgramDriver;
    main_program.run_options.risk_profile = 1;
    main_program.run_options.policy_tree = 0;
    main_program.run_options.value_of_information = 1;
    ASSERT_TRUE(desktop_workspace()->SetMainModel(&main_program));
    // No window: the main program is the run model; nothing to compile in the active window;
    // the workspace has no data source.
    Expect("a program as main model", {{kCommandDecisionAnalysis, "e."}, {kCommandRiskProfileOn, "ec"}, {kCommandPolicyTree, "eu"}, {kCommandVoic, "ec"},
                                       {kCommandCompile, "d."}, {kCommandLoadSchema, "d."}});

    // A window on another program with no run outputs: it becomes the run model.
    CEditTextDoc& other = desktop_workspace()->AddProgram("other");
    other.run_options.risk_profile = 0;
    other.run_options.policy_tree = 0;
    other.run_options.value_of_information = 0;
    fw::Document document(&other, nullptr);
    std::unique_ptr<QMdiSubWindow> window(
        Frame().AddChildFrame(new fw::View(&document), QStringLiteral("other")));
    ASSERT_NE(Frame().ActiveView(), nullptr);
    Expect("another program in the active window",
           {{kCommandDecisionAnalysis, "e."}, {kCommandRiskProfileOn, "eu"}, {kCommandPolicyTree, "eu"}, {kCommandVoic, "eu"}, {kCommandCompile, "e."}});

    // While the main program runs, the run model is the main program again.
    main_program.run_contexts[0].rollback_state.flags.run_in_progress = 1;
    Expect("during a run", {{kCommandDecisionAnalysis, "e."}, {kCommandRiskProfileOn, "ec"}, {kCommandPolicyTree, "eu"}, {kCommandVoic, "ec"}, {kCommandCompile, "e."}});
    main_program.run_contexts[0].rollback_state.flags.run_in_progress = 0;
    Expect("after the run", {{kCommandRiskProfileOn, "eu"}, {kCommandVoic, "eu"}});

}

TEST_F(RibbonRulesTest, ARunFromTheRibbonShowsTheMainModelsStateWhileItRuns) {
    const std::filesystem::path example = std::filesystem::path(JOV_SOURCE_DIR) / "examples" / "launch.jov";
    CEditTextDoc& program = desktop_workspace()->AddProgram("launch");
    program.SetText(read_text(example));
    program.status |= kProgramDriver;
    program.run_options.risk_profile = 1;
    program.run_options.policy_tree = 1;
    ASSERT_TRUE(desktop_workspace()->SetMainModel(&program));
    CEditTextDoc& other = desktop_workspace()->AddProgram("other");
    other.run_options.risk_profile = 0;
    fw::Document document(&other, nullptr);
    std::unique_ptr<QMdiSubWindow> window(
        Frame().AddChildFrame(new fw::View(&document), QStringLiteral("other")));
    Expect("before the run", {{kCommandRiskProfileOn, "eu"}});

    // The first session-log line of the run reads the risk-profile box.
    fixture::TestHost spy;
    std::vector<std::string> seen;
    spy.log_pane = [&](std::string_view text, const LogCharFormat* format, int flag) {
        if (seen.empty()) seen.push_back(Code(kCommandRiskProfileOn));
        Frame().AppendSessionLog(text, format, flag);
    };
    auto* run = Ribbon().Tabs()->findChild<QToolButton*>("RibbonControl6036");
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->defaultAction()->isEnabled());
    run->defaultAction()->trigger();
    ASSERT_FALSE(seen.empty());
    // Enabled while something acts on the box (greyed otherwise, as Expect says).
    const std::string on = fw::Application::Instance()->HasHandler(kCommandRiskProfileOn) ? "e" : "d";
    EXPECT_EQ(seen.front(), on + "c");
    // The run is over and its chart is in front; back in the other program's window, the box
    // reads that program again.
    Frame().ActivateView(qobject_cast<fw::View*>(window->widget()));
    fw::Application::Instance()->UpdateCommands();
    EXPECT_EQ(Code(kCommandRiskProfileOn), on + "u");
}

// The run selectors in the running program: refilled from the run model when asked, and a
// choice in them written into that model's run options.
TEST_F(RibbonDesktopTest, TheRunSelectorsFollowTheRunModelAndWriteItsOptions) {
    const std::filesystem::path example = std::filesystem::path(JOV_SOURCE_DIR) / "examples" / "launch.jov";
    CEditTextDoc& program = desktop_workspace()->AddProgram("launch");
    program.SetText(read_text(example));
    program.status |= kProgramDriver;
    desktop_workspace()->SetMainModel(&program);
    program.run_options.risk_profile = 0;
    program.run_options.risk_profile_attribute = 0;
    program.run_options.samples_initial = 1000;
    desktop_.app->RefreshRibbonControls(0);
    QApplication::processEvents();

    const auto entries = [&](int id) {
        std::vector<std::string> out;
        for (const auto& e : Frame().RibbonState()->ControlsWithId(id).front()->entries) out.push_back(e.text);
        return out;
    };
    const auto combo = [&](int id) {
        return Ribbon().Tabs()->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(id));
    };
    // One objective function, no attributes; two events ("decision", "chance") and no compile
    // yet, so the list counts one level more.
    EXPECT_EQ(entries(kRibbonQuantity), (std::vector<std::string>{"(none)", "Objective Function"}));
    EXPECT_EQ(entries(kRibbonLevels), (std::vector<std::string>{"(none)", "2", "3 (all)"}));
    ASSERT_NE(combo(kRibbonQuantity), nullptr);
    EXPECT_EQ(combo(kRibbonQuantity)->count(), 2);  // the widget shows the model
    EXPECT_EQ(combo(kRibbonQuantity)->currentIndex(), 0);
    EXPECT_EQ(combo(kRibbonInitialSamples)->currentText(), "1000");

    // Choosing the objective function switches the risk profile on at that entry.
    combo(kRibbonQuantity)->setCurrentIndex(1);
    Q_EMIT combo(kRibbonQuantity)->activated(1);
    EXPECT_EQ(program.run_options.risk_profile, 1);
    EXPECT_EQ(program.run_options.risk_profile_attribute, 1);
    combo(kRibbonQuantity)->setCurrentIndex(0);
    Q_EMIT combo(kRibbonQuantity)->activated(0);
    EXPECT_EQ(program.run_options.risk_profile, 0);
    EXPECT_EQ(program.run_options.risk_profile_attribute, 1);  // kept for the next time

    // A sample count typed into the box; a text that is no count changes nothing.
    combo(kRibbonInitialSamples)->setEditText("2500");
    Q_EMIT combo(kRibbonInitialSamples)->lineEdit()->editingFinished();
    EXPECT_EQ(program.run_options.samples_initial, 2500);
    combo(kRibbonInitialSamples)->setEditText("many");
    Q_EMIT combo(kRibbonInitialSamples)->lineEdit()->editingFinished();
    EXPECT_EQ(program.run_options.samples_initial, 2500);

    // After a run the compiled model is current: the Levels list loses its extra level.
    auto* run = Ribbon().Tabs()->findChild<QToolButton*>("RibbonControl6036");
    ASSERT_NE(run, nullptr);
    fw::Application::Instance()->UpdateCommands();
    desktop_.host->box = [](const std::string& text, unsigned) {
        EXPECT_EQ(text.rfind("Analysis Complete.", 0), 0u) << text;
        return IDOK;
    };
    run->defaultAction()->trigger();
    QApplication::processEvents();
    EXPECT_EQ(entries(kRibbonLevels), (std::vector<std::string>{"(none)", "2 (all)"}));
}

TEST_F(RibbonDesktopTest, ContextualTabsComeAndGoWithoutLeavingTheUsersTab) {
    fw::RibbonBar& bar = Ribbon();
    const auto visible = [&](int id) {
        QWidget* page = bar.Tabs()->findChild<QWidget*>(QStringLiteral("RibbonTab%1").arg(id));
        return bar.Tabs()->isTabVisible(bar.Tabs()->indexOf(page));
    };
    bar.SelectTab(kTabInfluenceDiagram);
    desktop_.app->ShowContextTab(kTabGrid, 1);  // GRID shows; the diagram tab stays in use
    EXPECT_TRUE(visible(kTabGrid));
    EXPECT_EQ(bar.SelectedTab(), kTabInfluenceDiagram);
    bar.SelectTab(kTabGrid);
    desktop_.app->ShowContextTab(kTabPolicy, 1);  // POLICY replaces GRID and is selected
    EXPECT_TRUE(visible(kTabPolicy));
    EXPECT_FALSE(visible(kTabGrid));
    EXPECT_EQ(bar.SelectedTab(), kTabPolicy);
    desktop_.app->ShowContextTab(kTabPolicy, 0);  // hidden: back to the tab used before
    EXPECT_FALSE(visible(kTabPolicy));
    EXPECT_EQ(bar.SelectedTab(), kTabInfluenceDiagram);
    desktop_.app->ShowContextTab(kTabSeries, 1);  // SERIES with FORMAT
    EXPECT_TRUE(visible(kTabSeries));
    EXPECT_TRUE(visible(kTabFormat));
    EXPECT_EQ(bar.LastMainTab(), kTabInfluenceDiagram);
}

// What a window asks of the frame for its tab: a contextual tab comes and goes with the window,
// a main tab (FAULT TREE for a circuit window) is only selected and hides no contextual tab.
TEST_F(RibbonDesktopTest, WindowsShowTheirTabsThroughTheShell) {
    fw::RibbonBar& bar = Ribbon();
    fw::Shell& shell = desktop_.app->Shell();
    const auto visible = [&](int id) {
        QWidget* page = bar.Tabs()->findChild<QWidget*>(QStringLiteral("RibbonTab%1").arg(id));
        return bar.Tabs()->isTabVisible(bar.Tabs()->indexOf(page));
    };
    bar.SelectTab(kTabInfluenceDiagram);
    shell.ShowContextTab(kTabPolicy, true, true);
    EXPECT_TRUE(visible(kTabPolicy));
    EXPECT_EQ(bar.SelectedTab(), kTabPolicy);
    shell.ShowContextTab(kTabFaultTree, true, true);
    EXPECT_TRUE(visible(kTabFaultTree));
    EXPECT_TRUE(visible(kTabPolicy));
    EXPECT_EQ(bar.SelectedTab(), kTabFaultTree);
    shell.ShowContextTab(kTabFaultTree, false);
    EXPECT_TRUE(visible(kTabFaultTree));
    EXPECT_TRUE(visible(kTabPolicy));
    EXPECT_EQ(bar.SelectedTab(), kTabFaultTree);
    bar.SelectTab(kTabPolicy);
    shell.ShowContextTab(kTabPolicy, false);
    EXPECT_FALSE(visible(kTabPolicy));
    EXPECT_EQ(bar.SelectedTab(), kTabFaultTree);  // back to the main tab used before
}

TEST_F(RibbonDesktopTest, CommentsOfTheWorkspaceThroughTheRibbon) {
    desktop_workspace()->comments = "old\r\nnote";
    desktop_workspace()->lastChangeTime = 0;
    const auto edit = [&](bool ok, const QString& text) {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CCommentsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            shown = true;
            EXPECT_EQ(dialog->windowTitle(), "Workspace Comments");
            dialog->Edit()->setPlainText(text);
            if (ok)
                dialog->accept();
            else
                dialog->reject();
        });
        desktop_.app->RouteCommand(kCommandComments);
        EXPECT_TRUE(shown);
    };
    edit(false, "dropped");
    EXPECT_EQ(desktop_workspace()->comments, "old\r\nnote");
    EXPECT_EQ(desktop_workspace()->lastChangeTime, 0);  // Cancel stamps nothing
    const std::int64_t now = current_time();
    edit(true, "new\nnote");
    EXPECT_EQ(desktop_workspace()->comments, "new\r\nnote");
    EXPECT_GE(desktop_workspace()->lastChangeTime, now);
}

// The model selectors over a model in the active window: the node list of Highlight Item, the
// objective's direction and text, the risk tolerance of the tree and the control of a branch,
// each written into the model.
TEST_F(RibbonDesktopTest, TheModelSelectorsWriteTheActiveModel) {
    CDrawDoc model;
    model.title = "Plan";
    model.attribute_count = 2;
    model.attribute_names = "cost time";
    ModelNode* d = model.AddNode(kDecisionNode, "D");
    d->SetStateNames({"go", "hold"}, model.pool);
    ModelNode* c = model.AddNode(kChanceNode, "C");
    c->SetStateNames({"hi", "lo"}, model.pool);
    ModelNode* v = model.AddNode(kValueNode, "V");
    model.NewArc(kArcValues, d, v);
    model.NewArc(kArcValues, c, v);
    model.GenerateDefaultTree(false);
    std::vector<TreeNode*> chain;
    for (TreeNode* t = model.tree_first; t; t = t->first_child) chain.push_back(t);
    ASSERT_GE(chain.size(), 2u);
    ASSERT_EQ(chain[0]->model_node, d);
    fw::Document document(&model, nullptr);
    std::unique_ptr<QMdiSubWindow> window(Frame().AddChildFrame(new fw::View(&document), QStringLiteral("Plan")));
    ASSERT_NE(Frame().ActiveView(), nullptr);
    model.last_tree_node = model.last_tree_branch = chain[1];
    desktop_.app->RefreshRibbonControls(0);
    QApplication::processEvents();

    const auto control = [&](int id) { return Frame().RibbonState()->ControlsWithId(id).front(); };
    const auto combo = [&](int id) {
        return Ribbon().Tabs()->findChild<QComboBox*>(QStringLiteral("RibbonControl%1").arg(id));
    };
    const auto choose = [&](int id, int index) {
        combo(id)->setCurrentIndex(index);
        Q_EMIT combo(id)->activated(index);
    };
    const auto type = [&](int id, const char* text) {
        combo(id)->setEditText(QString::fromUtf8(text));
        Q_EMIT combo(id)->lineEdit()->editingFinished();
    };
    std::vector<std::string> names;
    for (const auto& e : control(kCommandHighlightItem)->entries) names.push_back(e.text);
    EXPECT_EQ(names, (std::vector<std::string>{"D", "C", "V", "More..."}));
    choose(kCommandHighlightItem, 1);
    EXPECT_EQ(model.last_node, c);

    // Min, then Max; each changes the model (its compiled program is out of date).
    model.definition_time = 0;
    choose(kRibbonMaxMin, 0);
    EXPECT_EQ(model.model_options & 1u, 1u);
    EXPECT_NE(model.definition_time, 0);
    choose(kRibbonMaxMin, 1);
    EXPECT_EQ(model.model_options & 1u, 0u);

    type(kRibbonObjective, "cost-time");
    EXPECT_EQ(model.objective_text, "cost-time");

    // The tree's risk tolerance: typed, then cleared with (none).
    type(kRibbonRiskTolerance, "1000");
    ASSERT_NE(model.tree_first->risk_tolerance, nullptr);
    EXPECT_STREQ(model.tree_first->risk_tolerance, "1000");
    EXPECT_TRUE(model.doc_flags & kDocTreeEdited);
    QApplication::processEvents();  // the refill it asked for
    choose(kRibbonRiskTolerance, 0);
    EXPECT_TRUE(model.tree_first->risk_tolerance == nullptr || *model.tree_first->risk_tolerance == '\0');

    // Branch control: the parent's states; "hold" marks that branch, (none) clears it.
    std::vector<std::string> states;
    for (const auto& e : control(kRibbonBranchControl)->entries) states.push_back(e.text);
    EXPECT_EQ(states, (std::vector<std::string>{"(none)", "go", "hold"}));
    choose(kRibbonBranchControl, 2);
    EXPECT_TRUE(chain[1]->HasMarkedBranch(false));
    EXPECT_EQ(chain[1]->GetChosenBranch(), 1);
    desktop_.app->RefreshRibbonControls(kRibbonBranchControl);
    QApplication::processEvents();
    EXPECT_EQ(control(kRibbonBranchControl)->current, 2);
    choose(kRibbonBranchControl, 0);
    EXPECT_FALSE(chain[1]->HasMarkedBranch(false));

    // The get/pay of the second attribute; the first keeps "0".
    desktop_.app->RefreshRibbonControls(kRibbonGetPayAttribute);
    QApplication::processEvents();
    choose(kRibbonGetPayAttribute, 1);
    QApplication::processEvents();
    type(kRibbonGetPay, " Price*2 ");
    ASSERT_NE(chain[1]->get_pay, nullptr);
    EXPECT_STREQ(chain[1]->get_pay, "0,Price*2");
    choose(kRibbonGetPayAttribute, 0);
    QApplication::processEvents();
    EXPECT_EQ(control(kRibbonGetPay)->text, "0");  // the box follows the attribute
    type(kRibbonGetPay, "Cost");
    EXPECT_STREQ(chain[1]->get_pay, "Cost,Price*2");
    window.reset();
}

}  // namespace
}  // namespace jov
