// The strategy table through the running main window: a survey-then-invest model is drawn,
// the ribbon's Strategy Table command placed on the diagram takes the model's two decisions
// into a table, the table's window adds and names strategies and sets their choices by
// dragging markers, and the run of the model values every strategy and picks the best. The
// values are checked against an enumeration of the model's chance outcomes written here.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QItemSelectionModel>
#include <QAbstractItemModel>
#include <QPainter>
#include <QPrinter>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/options/page_setup.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "model/canvas.h"
#include "model/draw_doc.h"
#include "model/record_file.h"
#include "workspace/workspace_file.h"
#include "model/string_table.h"
#include "nodedef/ui/select_event_dialog.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/help_topics.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/drawn_model.h"
#include "tests/support/drawn_model_window.h"
#include "tests/support/print_to_pdf.h"
#include "views/strategy_table.h"
#include "views/calculated_node.h"
#include "model/drawing_undo.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/format_table.h"
#include "views/ui/infl_view.h"
#include "views/ui/strategy_window.h"

namespace jov {
namespace {

using fixture::define;
using fixture::record_bytes;
using fixture::when_modal;

// The survey model: Test {test, skip} costs 5 to test; Invest {yes, no} gains 100 in a good
// market (0.6) and loses 80 in a bad one; Signal {pos, neg} reads the market (0.8 positive when
// good, 0.3 when bad).
constexpr double kGood = 0.6;
constexpr double kPositiveGiven[2] = {0.8, 0.3};

double payoff(int test, int invest, int market) {
    return (invest == 0 ? (market == 0 ? 100.0 : -80.0) : 0.0) - (test == 0 ? 5.0 : 0.0);
}

// The value of a strategy that fixes Test and Invest: every market and signal outcome with its
// probability.
double enumerate_strategy(int test, int invest) {
    double ev = 0.0;
    for (int market = 0; market < 2; ++market)
        for (int signal = 0; signal < 2; ++signal) {
            const double pm = market == 0 ? kGood : 1.0 - kGood;
            const double ps = signal == 0 ? kPositiveGiven[market] : 1.0 - kPositiveGiven[market];
            ev += pm * ps * payoff(test, invest, market);
        }
    return ev;
}

class StrategyTableTest : public ::testing::Test {
protected:
    ~StrategyTableTest() override { desktop_.Stop(); }

    CDrawDoc& DrawSurveyModel() {
        fixture::start_drawing_desktop(desktop_, boxes_);
        desktop_.AcceptNodeSheets();
        CInflView& view = fixture::open_model_window(App());
        CDrawDoc& model = view.Doc();
        DiagramCanvas& c = *view.Canvas();
        const int w = c.width(), h = c.height();
        const QPoint at_test(w / 2 - 300, h / 2 - 120), at_invest(w / 2 - 100, h / 2 - 120);
        const QPoint at_market(w / 2 - 300, h / 2 + 60), at_signal(w / 2 - 100, h / 2 + 120);
        const QPoint at_payoff(w / 2 + 150, h / 2);
        test_ = Place(kCommandAddNode, at_test);
        invest_ = Place(kCommandAddNode, at_invest);
        market_ = Place(kCommandAddDiscreteChance, at_market);
        signal_ = Place(kCommandAddDiscreteChance, at_signal);
        ModelNode* payoff_node = Place(kCommandAddValue, at_payoff);
        for (const QPoint& from : {at_test, at_invest, at_market}) Arc(from, at_payoff);
        Arc(at_market, at_signal);
        define(model, test_, "Test", {"test", "skip"});
        define(model, invest_, "Invest", {"yes", "no"});
        define(model, market_, "Market", {"good", "bad"});
        define(model, signal_, "Signal", {"pos", "neg"});
        define(model, payoff_node, "Payoff", {});
        EXPECT_TRUE(store_string_table(model.pool, *market_, 0, {"0.6", "0.4"}, 2));
        EXPECT_TRUE(store_string_table(model.pool, *signal_, 0, {"0.8", "0.2", "0.3", "0.7"}, 4));
        // Given Test, Invest, Market, the last varying fastest.
        EXPECT_TRUE(store_string_table(model.pool, *payoff_node, 1,
                                       {"95", "-85", "-5", "-5", "100", "-80", "0", "0"}, 8));
        ClickAt(QPoint(5, 5));
        return model;
    }

    ModelNode* Place(int command, const QPoint& at) {
        Command(command);
        ClickAt(at);
        return View()->Doc().last_node;
    }
    void Arc(const QPoint& from, const QPoint& to) {
        ClickAt(from);
        Command(kCommandAddArc);
        ClickAt(to);
    }
    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { fixture::settle(App()); }
    void Command(int id) { fixture::command(App(), id); }
    bool Enabled(int id) { return fixture::command_enabled(App(), id); }
    CInflView* View() { return dynamic_cast<CInflView*>(Frame().ActiveView()); }
    void ClickAt(const QPoint& at) {
        QTest::mouseClick(View()->Canvas(), Qt::LeftButton, Qt::NoModifier, at);
        Settle();
    }

    // Picks the named rows in the event chooser that opens next and presses OK; the caption
    // and the rows it offered are kept in `seen` when given.
    struct ChooserSeen {
        QString caption;
        QStringList rows;
    };
    static void ChooseRows(const QStringList& names, ChooserSeen* seen = nullptr) {
        when_modal<CSelectEventDlg>([names, seen](CSelectEventDlg* dialog) {
            QListView* list = dialog->List();
            QAbstractItemModel* rows = list->model();
            if (seen) seen->caption = dialog->windowTitle();
            for (int r = 0; r < rows->rowCount(); ++r) {
                const QString text = rows->index(r, 0).data().toString();
                if (seen) seen->rows.push_back(text);
                if (names.contains(text)) list->selectionModel()->select(rows->index(r, 0), QItemSelectionModel::Select);
            }
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        });
    }
    // Types the name into the strategy name editor that opens next and presses OK (Cancel
    // when `name` is null).
    static void AnswerName(const char* name) {
        when_modal<CStrategyNameEditor>([name](CStrategyNameEditor* editor) {
            if (!name) {
                editor->reject();
                return;
            }
            editor->Edit()->setText(QString::fromLatin1(name));
            editor->accept();
        });
    }
    static void Drag(CStrategyWindow& w, const QPoint& from, const QPoint& to) {
        QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(&w, from + QPoint(1, 0));
        QTest::mouseMove(&w, to);
        QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, to);
    }
    static QPoint AreaCentre(CStrategyWindow& w, int decision, int alternative) {
        return w.Layout().columns[static_cast<std::size_t>(decision)].areas[static_cast<std::size_t>(alternative)].center();
    }
    static QPoint RowPoint(CStrategyWindow& w, int strategy) {
        const QRect row = w.Layout().strategy_rows[static_cast<std::size_t>(strategy)];
        return QPoint(row.center().x(), row.center().y());
    }
    static QPoint MarkerOf(CStrategyWindow& w, int decision, int strategy) {
        // The layout is a value: held here while its markers are read.
        const StrategyLayout layout = w.Layout();
        for (const auto& m : layout.columns[static_cast<std::size_t>(decision)].markers)
            if (m.strategy == strategy) return m.box.center();
        ADD_FAILURE() << "no marker of strategy " << strategy << " in decision " << decision;
        return QPoint();
    }

    fixture::DesktopApp desktop_{"jov-strategy-"};
    std::vector<std::string> boxes_;
    ModelNode* test_ = nullptr;
    ModelNode* invest_ = nullptr;
    ModelNode* market_ = nullptr;
    ModelNode* signal_ = nullptr;
};

TEST_F(StrategyTableTest, StrategiesOfTheSurveyModelAreMadeInTheWindowAndValuedByTheRun) {
    CDrawDoc& model = DrawSurveyModel();
    ASSERT_TRUE(Enabled(kCommandAddStrategyTable));

    // The table at an empty spot: asked whether to take existing decisions (Yes), Test and
    // Invest chosen in the event chooser, which lists them alphabetically, so that Invest is the
    // table's first decision and Test its second; the window then adds two strategies and sets
    // the four choices.
    ChooserSeen chooser;
    ChooseRows({QStringLiteral("Test"), QStringLiteral("Invest")}, &chooser);
    bool window_seen = false;
    when_modal<CStrategyTableDialog>([&window_seen](CStrategyTableDialog* dialog) {
        window_seen = true;
        CStrategyWindow& w = *dialog->Window();
        CDrawDoc& doc = w.Doc();
        // Both first strategies start on the first alternative of both decisions.
        EXPECT_EQ(state_list(doc.strategy.node), (std::vector<std::string>{"Strategy1", "Strategy2"}));
        // Strategy2 dragged from its row onto "skip" of Test.
        Drag(w, RowPoint(w, 1), AreaCentre(w, 1, 1));
        // A third strategy named "Hold": skip, then its marker moved from "yes" to "no" of Invest.
        AnswerName("Hold");
        w.Run(CStrategyWindow::kAddStrategy);
        Drag(w, RowPoint(w, 2), AreaCentre(w, 1, 1));
        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, AreaCentre(w, 0, 0));
        Drag(w, MarkerOf(w, 0, 2), AreaCentre(w, 0, 1));
        // A fourth, "SurveyOnly": test, not invest.
        AnswerName("SurveyOnly");
        w.Run(CStrategyWindow::kAddStrategy);
        Drag(w, RowPoint(w, 3), AreaCentre(w, 0, 1));
        // A fifth strategy whose name editor is cancelled goes again.
        AnswerName(nullptr);
        w.Run(CStrategyWindow::kAddStrategy);
        EXPECT_EQ(strategy_count(doc), 4);
        dialog->accept();
    });
    Command(kCommandAddStrategyTable);
    ClickAt(QPoint(View()->Canvas()->width() / 2 + 350, View()->Canvas()->height() / 2 - 150));
    ASSERT_TRUE(window_seen);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_.front(), kAskAddExistingDecisions);
    boxes_.clear();

    ASSERT_NE(model.strategy.node, nullptr);
    EXPECT_EQ(model.strategy.node->role_flags & kRoleStrategyTable, kRoleStrategyTable);
    ASSERT_EQ(model.strategy.column_count, 2);
    EXPECT_EQ(chooser.caption, QStringLiteral("Select 2 or more Decisions"));
    EXPECT_EQ(chooser.rows, (QStringList{QStringLiteral("Invest"), QStringLiteral("Test")}));
    EXPECT_EQ(model.strategy.columns[0], invest_);
    EXPECT_EQ(model.strategy.columns[1], test_);
    EXPECT_TRUE(test_->role_flags & kRoleStrategyColumn);
    EXPECT_TRUE(invest_->role_flags & kRoleStrategyColumn);
    const std::vector<std::string> names = state_list(model.strategy.node);
    ASSERT_EQ(names, (std::vector<std::string>{"Strategy1", "Strategy2", "Hold", "SurveyOnly"}));
    // The choices as set by hand, as (Test, Invest): (test, yes), (skip, yes), (skip, no),
    // (test, no); the table's columns are Invest, Test.
    const int expected[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(model.strategy.cells[s][0], expected[s][1]) << s << ", Invest";
        EXPECT_EQ(model.strategy.cells[s][1], expected[s][0]) << s << ", Test";
    }
    // A second table cannot be added: the command is disabled, and when a click comes through
    // all the same it is refused with a warning and a click on the diagram places nothing.
    EXPECT_FALSE(Enabled(kCommandAddStrategyTable));
    const auto decision_count = [&model] {
        int n = 0;
        for (const ModelNode* d = model.node_first[kDecisionNode]; d; d = d->next) ++n;
        return n;
    };
    const int decisions = decision_count();
    App().RouteCommand(kCommandAddStrategyTable);
    Settle();
    EXPECT_EQ(boxes_, (std::vector<std::string>{"You cannot have more than one strategy table in a model."}));
    boxes_.clear();
    ClickAt(QPoint(View()->Canvas()->width() / 2 - 350, View()->Canvas()->height() / 2 + 150));
    EXPECT_EQ(decision_count(), decisions);
    EXPECT_TRUE(boxes_.empty());

    // By hand: 23, 28, 0 and -5; the enumeration agrees, and the best is Strategy2.
    const double by_hand[4] = {23.0, 28.0, 0.0, -5.0};
    double best = -1e300;
    int best_strategy = -1;
    for (int s = 0; s < 4; ++s) {
        const double v = enumerate_strategy(expected[s][0], expected[s][1]);
        EXPECT_NEAR(v, by_hand[s], 1e-9) << s;
        if (v > best) best = v, best_strategy = s;
    }
    EXPECT_EQ(best_strategy, 1);

    // The run of the model decides among the strategies.
    Command(kCommandDefaultTree);
    ASSERT_NE(model.tree_first, nullptr);
    EXPECT_EQ(model.tree_first->model_node, model.strategy.node);
    Frame().OnLogClearAll();
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    const std::string log = Frame().Log()->LogText();
    char line[64];
    std::snprintf(line, sizeof line, "Expected value = %.1f", best);
    EXPECT_NE(log.find(line), std::string::npos) << log << (boxes_.empty() ? std::string() : boxes_.front());
    // The log values each strategy, as an initial alternative, to the printed digit.
    for (int st = 0; st < 4; ++st) {
        const std::string head = "Initial alternative: " + names[static_cast<std::size_t>(st)];
        const std::size_t at = log.find(head);
        ASSERT_NE(at, std::string::npos) << head << "\n" << log;
        const std::size_t ev = log.find("EV: ", at);
        ASSERT_NE(ev, std::string::npos) << head;
        char expected_ev[32];
        std::snprintf(expected_ev, sizeof expected_ev, "EV: %.1f", enumerate_strategy(expected[st][0], expected[st][1]));
        EXPECT_EQ(log.substr(ev, std::strlen(expected_ev)), expected_ev) << head;
    }
}

// "Add &Existing Decision..." of the table's window offers, in the event chooser, the decisions
// that are not in the table yet (Bond, beside Test and Invest already in it) with room for ten
// more; the one chosen becomes the table's third column, every strategy on its first
// alternative.
TEST_F(StrategyTableTest, AddExistingDecisionTakesTheChosenDecisionAsTheNextColumn) {
    CDrawDoc& model = DrawSurveyModel();
    ModelNode* bond = Place(kCommandAddNode, QPoint(View()->Canvas()->width() / 2 + 100, View()->Canvas()->height() / 2 + 200));
    ASSERT_NE(bond, nullptr);
    define(model, bond, "Bond", {"buy", "hold", "sell"});
    ChooserSeen creation;
    ChooseRows({QStringLiteral("Test"), QStringLiteral("Invest")}, &creation);
    ChooserSeen adding;
    bool window_seen = false;
    when_modal<CStrategyTableDialog>([&](CStrategyTableDialog* dialog) {
        window_seen = true;
        CStrategyWindow& w = *dialog->Window();
        ChooseRows({QStringLiteral("Bond")}, &adding);
        w.Run(CStrategyWindow::kAddExistingDecision);
        dialog->accept();
    });
    Command(kCommandAddStrategyTable);
    ClickAt(QPoint(View()->Canvas()->width() / 2 + 350, View()->Canvas()->height() / 2 - 150));
    ASSERT_TRUE(window_seen);
    EXPECT_EQ(creation.rows, (QStringList{QStringLiteral("Bond"), QStringLiteral("Invest"), QStringLiteral("Test")}));
    EXPECT_EQ(adding.caption, QStringLiteral("Select Decision(s)"));
    EXPECT_EQ(adding.rows, QStringList{QStringLiteral("Bond")});
    ASSERT_EQ(model.strategy.column_count, 3);
    EXPECT_EQ(model.strategy.columns[0], invest_);
    EXPECT_EQ(model.strategy.columns[1], test_);
    EXPECT_EQ(model.strategy.columns[2], bond);
    EXPECT_TRUE(bond->role_flags & kRoleStrategyColumn);
    for (int s = 0; s < strategy_count(model); ++s) EXPECT_EQ(model.strategy.cells[s][2], 0) << s;
}

// F1 in the table's window opens the help of a node's data shown as a strategy table, both when
// the table is made and when its node is edited again.
TEST_F(StrategyTableTest, HelpKeyInTheTablesWindowOpensTheStrategyTableHelp) {
    fixture::write_drawn_influence_profile(desktop_);
    desktop_.Start();
    desktop_.AcceptNodeSheets();
    desktop_.host->box = [](const std::string&, unsigned) { return IDYES; };
    CDrawDoc& model = fixture::open_model_window(App()).Doc();
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&topics](const std::string& t) { topics.push_back(t); });
    const auto press_help = [](CStrategyTableDialog* dialog) {
        QTest::keyClick(dialog, Qt::Key_F1);
        dialog->accept();
    };
    when_modal<CStrategyTableDialog>(press_help);
    Command(kCommandAddStrategyTable);
    ClickAt(QPoint(300, 200));
    ASSERT_NE(model.strategy.node, nullptr);
    when_modal<CStrategyTableDialog>(press_help);
    model.ClearSelection();
    model.Select(kSelNode, model.strategy.node, true);
    model.last_node = model.strategy.node;
    Command(kCommandEditObject);
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
    EXPECT_EQ(topics, (std::vector<std::string>{"IDD_STRATEGY_BAR", "IDD_STRATEGY_BAR"}));
}

// A table made in an empty model (two new Yes/No decisions, no question); its window's Format
// Table sheet opens on the Titles/Icons page, the titles and a font are changed there and on the
// Font page, OK stores them in the model's records (which read back the same), and a Cancel of
// the sheet or of the window changes nothing.
TEST_F(StrategyTableTest, FormatTableChangesTitlesAndFontsOfTheModelAndCancelKeepsThem) {
    fixture::write_drawn_influence_profile(desktop_);
    desktop_.Start();
    desktop_.AcceptNodeSheets();
    desktop_.host->box = [this](const std::string& text, unsigned) {
        boxes_.push_back(text);
        return IDYES;
    };
    CDrawDoc& model = fixture::open_model_window(App()).Doc();
    when_modal<CStrategyTableDialog>([](CStrategyTableDialog* dialog) { dialog->accept(); });
    Command(kCommandAddStrategyTable);
    ClickAt(QPoint(300, 200));
    EXPECT_TRUE(boxes_.empty());
    ASSERT_NE(model.strategy.node, nullptr);
    ASSERT_EQ(model.strategy.column_count, 2);
    const std::string default_face = model.strategy.fonts[2].face_name;
    const std::vector<unsigned char> before = record_bytes(model);

    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    bool sheet_seen = false;
    bool chosen_bold = false;
    std::int32_t chosen_height = 0;
    // Opens the window again with the Edit command on the table's node, and its Format sheet.
    const auto open_format = [&](std::function<void(fw::PropertySheet*)> act, bool keep_window) {
        when_modal<CStrategyTableDialog>([act, keep_window](CStrategyTableDialog* dialog) {
            when_modal<fw::PropertySheet>([act](fw::PropertySheet* sheet) { act(sheet); });
            QTest::mouseClick(dialog->Button(QStringLiteral("Format")), Qt::LeftButton);
            if (keep_window)
                dialog->accept();
            else
                dialog->reject();
        });
        model.ClearSelection();
        model.Select(kSelNode, model.strategy.node, true);
        model.last_node = model.strategy.node;
        Command(kCommandEditObject);
    };
    open_format(
        [&](fw::PropertySheet* sheet) {
            sheet_seen = true;
            EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Format Table"));
            auto* titles = dynamic_cast<CFormatTitles*>(sheet->ActivePage());
            ASSERT_NE(titles, nullptr) << "the sheet opens on the Titles/Icons page";
            auto* fonts = dynamic_cast<CFormatFont*>(sheet->Page(0));
            ASSERT_NE(fonts, nullptr);
            // F1 opens the help of the page shown.
            EXPECT_EQ(fixture::page_help_topics(*sheet),
                      (std::vector<std::string>{"IDD_FORMAT_FONT", "IDD_FORMAT_TITLES"}));
            EXPECT_EQ(sheet->ActivePage(), titles);
            // The font page describes the default strategy-name font: face, style, points.
            const LogFont& f = model.strategy.fonts[2];
            const int points = static_cast<int>(std::floor(std::abs(f.height) * 72.0 / dpi + 0.5));
            EXPECT_EQ(fonts->Description(2)->text().toStdString(),
                      default_face + ", " + (f.weight >= 500 ? "Bold" : "Regular") + ", " + std::to_string(points));
            titles->TitleEdit()->setText(QStringLiteral("Plan A"));
            titles->SubtitleEdit()->setText(QStringLiteral("Survey first"));
            titles->SmallButton()->setChecked(true);
            // A 36-point bold strategy-name font chosen in the font dialog (bold where the face has it).
            bool bold = false;
            when_modal<QFontDialog>([&bold](QFontDialog* chooser) {
                QFont chosen = chooser->currentFont();
                chosen.setPointSize(36);
                chosen.setBold(true);
                chooser->setCurrentFont(chosen);
                bold = chooser->currentFont().bold();
                chooser->accept();
            });
            QTest::mouseClick(fonts->ChangeButton(2), Qt::LeftButton);
            chosen_bold = bold;
            // The description follows the font taken: its height in points at the screen's dpi.
            const LogFont& taken = fonts->Font(2);
            EXPECT_LT(taken.height, f.height);
            EXPECT_EQ(fonts->Description(2)->text().toStdString(),
                      std::string(taken.face_name) + (bold ? ", Bold, " : ", Regular, ") +
                          std::to_string(static_cast<int>(std::floor(std::abs(taken.height) * 72.0 / dpi + 0.5))));
            chosen_height = taken.height;
            sheet->accept();
        },
        true);
    ASSERT_TRUE(sheet_seen);
    EXPECT_EQ(model.strategy.title, "Plan A");
    EXPECT_EQ(model.strategy.subtitle, "Survey first");
    EXPECT_EQ(model.strategy.fonts[2].height, chosen_height);
    EXPECT_EQ(model.strategy.fonts[2].weight >= 700, chosen_bold);
    const std::vector<unsigned char> after = record_bytes(model);
    EXPECT_NE(after, before);
    CDrawDoc copy;
    ASSERT_EQ(read_model_records(copy, after.data(), after.size(), kWorkspaceVersion), after.size());
    EXPECT_EQ(copy.strategy.title, "Plan A");
    EXPECT_EQ(copy.strategy.subtitle, "Survey first");
    EXPECT_EQ(copy.strategy.fonts[2].height, model.strategy.fonts[2].height);
    EXPECT_EQ(std::string(copy.strategy.fonts[2].face_name), std::string(model.strategy.fonts[2].face_name));

    // Cancel on the sheet: nothing changes.
    open_format(
        [](fw::PropertySheet* sheet) {
            auto* titles = dynamic_cast<CFormatTitles*>(sheet->ActivePage());
            ASSERT_NE(titles, nullptr);
            titles->TitleEdit()->setText(QStringLiteral("Other"));
            sheet->reject();
        },
        true);
    EXPECT_EQ(record_bytes(model), after);
    // OK on the sheet but Cancel on the window: the window's edits are undone.
    open_format(
        [](fw::PropertySheet* sheet) {
            auto* titles = dynamic_cast<CFormatTitles*>(sheet->ActivePage());
            ASSERT_NE(titles, nullptr);
            titles->TitleEdit()->setText(QStringLiteral("Other"));
            sheet->accept();
        },
        false);
    EXPECT_EQ(View()->Doc().strategy.title, "Plan A");
    EXPECT_EQ(record_bytes(View()->Doc()), after);
}

// Cancel on the window of a table just placed takes the table away again; the ribbon's Sum,
// Difference and Product need two selected nodes, and Difference of Gain and Cost makes a value
// node defined as "Gain - Cost" below the drawing, one undo step.
TEST_F(StrategyTableTest, CancelledNewTableLeavesNothingAndCalculatedNodesComeFromTheRibbon) {
    CDrawDoc& model = DrawSurveyModel();
    const std::vector<unsigned char> before = record_bytes(model);
    when_modal<CStrategyTableDialog>([](CStrategyTableDialog* dialog) {
        // Made with two new Yes/No decisions (the answer to the question is No).
        EXPECT_EQ(dialog->Window()->Doc().strategy.column_count, 2);
        dialog->reject();
    });
    desktop_.host->box = [this](const std::string& text, unsigned) {
        boxes_.push_back(text);
        return IDNO;
    };
    Command(kCommandAddStrategyTable);
    ClickAt(QPoint(View()->Canvas()->width() / 2 + 350, View()->Canvas()->height() / 2 - 150));
    EXPECT_EQ(model.strategy.node, nullptr);
    EXPECT_EQ(record_bytes(model), before);
    EXPECT_TRUE(Enabled(kCommandAddStrategyTable));

    DiagramCanvas& c = *View()->Canvas();
    const QPoint at_gain(c.width() / 2 + 300, c.height() / 2 + 150), at_cost(c.width() / 2 + 450, c.height() / 2 + 150);
    ModelNode* gain = Place(kCommandAddValue, at_gain);
    ModelNode* cost = Place(kCommandAddValue, at_cost);
    define(model, gain, "Gain", {});
    define(model, cost, "Cost", {});
    ClickAt(at_gain);
    EXPECT_FALSE(Enabled(kCommandDifference));
    QTest::mouseClick(&c, Qt::LeftButton, Qt::ControlModifier, at_cost);
    Settle();
    ASSERT_EQ(model.CountSelectedNodes(true), 2);
    const std::vector<unsigned char> two = record_bytes(model);
    const int nodes = model.NodeCount();
    Command(kCommandDifference);
    ASSERT_EQ(model.NodeCount(), nodes + 1);
    ModelNode* made = model.node_last[kValueNode];
    ASSERT_NE(made, nullptr);
    const auto texts = decode_string_table(made->tables[1], made->table_entries[1], made->table_bytes[1]);
    ASSERT_TRUE(texts.has_value());
    ASSERT_FALSE(texts->empty());
    EXPECT_EQ(texts->front(), "Gain - Cost");
    // Below the drawing: logical y grows upwards.
    EXPECT_LT(made->cy, std::min(gain->cy, cost->cy));
    const std::vector<const char*> captions = drawing_undo_captions(model);
    ASSERT_FALSE(captions.empty());
    ASSERT_NE(captions.front(), nullptr);
    EXPECT_STREQ(captions.front(), "Create Difference Node");
    Command(kCommandUndo);
    EXPECT_EQ(model.NodeCount(), nodes);
}

// Full Screen on the window's bar fills the screen and draws the table at the full size of the
// model's fonts, where the window in the dialog draws them at three quarters (truncated); the
// context menu's item shows the state and switches back. Page Setup opens the program's page
// setup.
TEST_F(StrategyTableTest, FullScreenDrawsTheFullFontsAndPageSetupOpensThePageSettings) {
    CDrawDoc& model = DrawSurveyModel();
    bool looked = false;
    bool page_setup_seen = false;
    when_modal<CStrategyTableDialog>([&](CStrategyTableDialog* dialog) {
        looked = true;
        CStrategyWindow& w = *dialog->Window();
        const double small = w.TableFont(2).pointSizeF() > 0 ? w.TableFont(2).pointSizeF() : w.TableFont(2).pixelSize();
        ASSERT_NE(dialog->FullScreenBox(), nullptr);
        EXPECT_FALSE(w.FullScreen());
        dialog->FullScreenBox()->click();
        EXPECT_TRUE(w.FullScreen());
        EXPECT_TRUE(dialog->isFullScreen());
        const double full = w.TableFont(2).pointSizeF() > 0 ? w.TableFont(2).pointSizeF() : w.TableFont(2).pixelSize();
        // The model's height h drawn at |trunc(0.75 h)| before: the ratio is h over that.
        const LogFont& stored = model.strategy.fonts[2];
        const bool own = stored.height != 0 && stored.face_name[0] != '\0';
        const std::int32_t h = std::abs(own ? stored.height : ModelCanvas().default_text_font().height);
        EXPECT_NEAR(full / small, double(h) / std::abs(static_cast<std::int32_t>(h * 0.75)), 0.05);
        QMenu* menu = w.ContextMenu();
        Q_EMIT menu->aboutToShow();
        QAction* item = menu->actions().front();
        EXPECT_EQ(item->text(), QStringLiteral("Full &Screen"));
        EXPECT_TRUE(item->isChecked());
        item->trigger();
        EXPECT_FALSE(w.FullScreen());
        EXPECT_FALSE(dialog->FullScreenBox()->isChecked());
        when_modal<CJovPageSetupDlg>([&page_setup_seen](CJovPageSetupDlg* setup) {
            page_setup_seen = true;
            setup->reject();
        });
        QTest::mouseClick(dialog->Button(QStringLiteral("PageSetup")), Qt::LeftButton);
        dialog->reject();
    });
    ChooseRows({QStringLiteral("Test"), QStringLiteral("Invest")});
    Command(kCommandAddStrategyTable);
    ClickAt(QPoint(View()->Canvas()->width() / 2 + 350, View()->Canvas()->height() / 2 - 150));
    EXPECT_TRUE(looked);
    EXPECT_TRUE(page_setup_seen);
}


// Print of the table's window: into a PDF file it prints the table and says nothing; where
// the file cannot be made the user is told the print failed, and nothing is written.
TEST_F(StrategyTableTest, PrintWritesTheTableAndAFailedPrintIsReported) {
    DrawSurveyModel();
    const std::filesystem::path pdf = desktop_.folder() / "table.pdf";
    const std::filesystem::path nowhere = desktop_.folder() / "missing" / "table.pdf";
    bool looked = false;
    when_modal<CStrategyTableDialog>([&](CStrategyTableDialog* dialog) {
        looked = true;
        // The new table asked first whether to take the model's decisions.
        EXPECT_EQ(boxes_, (std::vector<std::string>{kAskAddExistingDecisions}));
        boxes_.clear();
        {
            fixture::PrintToPdf to(pdf);
            QTest::mouseClick(dialog->Button(QStringLiteral("Print")), Qt::LeftButton);
        }
        EXPECT_TRUE(boxes_.empty()) << boxes_.front();
        EXPECT_TRUE(std::filesystem::exists(pdf));
        EXPECT_GT(std::filesystem::file_size(pdf), 0u);
        {
            fixture::PrintToPdf to(nowhere);
            QTest::mouseClick(dialog->Button(QStringLiteral("Print")), Qt::LeftButton);
        }
        EXPECT_EQ(boxes_, (std::vector<std::string>{"General error printing node data"}));
        EXPECT_FALSE(std::filesystem::exists(nowhere));
        dialog->reject();
    });
    ChooseRows({QStringLiteral("Test"), QStringLiteral("Invest")});
    Command(kCommandAddStrategyTable);
    ClickAt(QPoint(View()->Canvas()->width() / 2 + 350, View()->Canvas()->height() / 2 - 150));
    EXPECT_TRUE(looked);
}

// A drawing that fails while the table prints: running out of memory and any other failure
// each give their own warning; the printer is closed, and a mouse capture left by the failure
// is released.
TEST(StrategyTablePrint, FailuresWhileDrawingGiveTheirWarnings) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "jov-strategy-print";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::function<void(QPainter&)> draw;
        const char* warning;
    };
    const Case cases[] = {
        {"drawn", [](QPainter& p) { p.drawLine(0, 0, 100, 100); }, ""},
        {"memory", [](QPainter&) { throw std::bad_alloc(); }, "Out of memory printing node data"},
        {"error", [](QPainter&) { throw std::runtime_error("damaged"); }, "Unexpected error printing node data"},
    };
    QWidget grabbing;
    grabbing.show();
    for (const Case& c : cases) {
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString((folder / (std::string(c.name) + ".pdf")).string()));
        grabbing.grabMouse();
        EXPECT_EQ(print_node_data(printer, c.draw), c.warning) << c.name;
        EXPECT_EQ(QWidget::mouseGrabber() == nullptr, std::strcmp(c.name, "error") == 0) << c.name;
        grabbing.releaseMouse();
        // The printer is free for the next job whatever happened.
        EXPECT_NE(printer.printerState(), QPrinter::Active) << c.name;
    }
    std::filesystem::remove_all(folder);
}


// The printed table's place, worked by hand: a 4800 x 6400 page at 600 dots per inch with
// margins of 1, 0.5, 1 and 0.5 inches leaves 3600 x 5800 from (600, 300); a window of 400 x 300
// fits at 9 (the width decides); a window of 100 x 1000 at 5.8 (the height decides). Margins
// are truncated to whole dots: 0.3333 inch at 300 dpi is 99 dots.
TEST(StrategyTablePrint, TheTableFitsTheMarginsOfThePageAtOneScale) {
    TablePrintPlace p = table_print_place(QSize(4800, 6400), 600, 600, {1.0, 0.5, 1.0, 0.5}, QSize(400, 300));
    EXPECT_EQ(p.origin, QPointF(600, 300));
    EXPECT_DOUBLE_EQ(p.scale, 9.0);
    p = table_print_place(QSize(4800, 6400), 600, 600, {1.0, 0.5, 1.0, 0.5}, QSize(100, 1000));
    EXPECT_DOUBLE_EQ(p.scale, 5.8);
    p = table_print_place(QSize(2400, 3000), 300, 300, {0.3333, 0.3333, 0.0, 0.0}, QSize(2301, 10));
    EXPECT_EQ(p.origin, QPointF(99, 99));
    EXPECT_DOUBLE_EQ(p.scale, 1.0);
}

}  // namespace
}  // namespace jov
