// The main frame's own commands, run through the command map offscreen: Undo with its list,
// the session log's Dock and Font, F5 in a command program, Page Setup's enabling, the report
// update of the tree, and the colour commands on the selected series of a chart.
#include <gtest/gtest.h>
#include <QListView>
#include <algorithm>
#include <functional>
#include <cstring>

#include <unistd.h>
#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDockWidget>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QModelIndex>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_view.h"
#include "app/ui/shell/ribbon_galleries.h"
#include "core/errors.h"
#include "app/ui/hosts/link_text_picker.h"
#include "core/pool.h"
#include "framework/doc_template.h"
#include "framework/document.h"
#include "workspace/ui/program_view.h"
#include "framework/ribbon_bar.h"
#include "framework/text_window_view.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "results/bar_graph_doc.h"
#include "results/graph_document.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/test_host.h"
#include "workspace/program_text.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

class FrameCommandsTest : public ::testing::Test {
protected:
    fixture::DesktopApp desktop_{"jov-frame-"};

    FrameCommandsTest() {
        desktop_.Start();
        desktop_.host->box = [](const std::string& text, unsigned) {
            ADD_FAILURE() << "unexpected box: " << text;
            return IDOK;
        };
        QApplication::processEvents();
    }
    ~FrameCommandsTest() override {
        graph_view_hooks.selected_series = nullptr;
        graph_view_hooks.set_selected_colour = nullptr;
        windows_.clear();
        desktop_.Stop();
    }
    CMainFrame& Frame() { return *desktop_.app->Frame(); }
    // Shows `doc` in a window of its own and makes it active.
    void Show(CJovSubDoc& doc) {
        documents_.push_back(std::make_unique<fw::Document>(&doc, nullptr));
        windows_.emplace_back(
            Frame().AddChildFrame(new fw::View(documents_.back().get()), QStringLiteral("doc")));
        QApplication::processEvents();
    }

    std::vector<std::unique_ptr<fw::Document>> documents_;
    std::vector<std::unique_ptr<QMdiSubWindow>> windows_;
};

TEST_F(FrameCommandsTest, UndoTakesBackTheChosenNumberOfActions) {
    CDrawDoc model;
    ASSERT_TRUE(make_drawing_undo(model, 10));
    for (int k = 1; k <= 5; ++k) {
        save_drawing_undo(model, "Step " + std::to_string(k));
        model.infl_zoom = 10.0 * k;
    }
    Show(model);
    EXPECT_EQ(Frame().UndoListEntries(),
              (std::vector<std::string>{"Undo Step 5", "Undo Step 4", "Undo Step 3", "Undo Step 2",
                                        "Undo Step 1"}));

    // The drop-down of the quick-access Undo: its caption counts the entries the pointer is on;
    // choosing the third undoes three actions.
    auto* button = Frame().Ribbon()->QuickAccess()->findChild<QToolButton*>(
        QStringLiteral("RibbonQuick%1").arg(kCommandUndo));
    ASSERT_NE(button, nullptr);
    QMenu* list = button->menu();
    ASSERT_NE(list, nullptr);
    Q_EMIT list->aboutToShow();
    std::vector<QAction*> entries;
    for (QAction* a : list->actions())
        if (!a->isSeparator()) entries.push_back(a);
    ASSERT_EQ(entries.size(), 6u);
    // Opened, no entry is under the pointer and none is counted; the newest comes first.
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Undo 0 Actions"));
    EXPECT_EQ(list->activeAction(), nullptr);
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Undo Step 5"));
    Q_EMIT entries[1]->hovered();
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Undo 1 Actions"));
    Q_EMIT entries[2]->hovered();
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Undo 2 Actions"));
    entries[3]->trigger();
    EXPECT_EQ(model.infl_zoom, 20.0);

    // Ctrl+Z's command and the button's face each undo one.
    EXPECT_TRUE(desktop_.app->RouteCommand(kCommandFrameUndo));
    EXPECT_EQ(model.infl_zoom, 10.0);
    EXPECT_TRUE(desktop_.app->RouteCommand(kCommandUndo));
    EXPECT_EQ(model.infl_zoom, 1.0);
    EXPECT_TRUE(Frame().UndoListEntries().empty());
    free_drawing_undo(model);
}

TEST_F(FrameCommandsTest, TheLogPaneDocksAndTakesAFont) {
    QDockWidget* pane = Frame().Pane(kPaneSessionLog);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(desktop_.app->QueryCommandState(kCommandDockPane).checked, std::optional<bool>(true));
    EXPECT_TRUE(desktop_.app->RouteCommand(kCommandDockPane));
    EXPECT_TRUE(pane->isFloating());
    EXPECT_EQ(desktop_.app->QueryCommandState(kCommandDockPane).checked, std::optional<bool>(false));
    desktop_.app->RouteCommand(kCommandDockPane);
    EXPECT_FALSE(pane->isFloating());

    CLogEdit* log = Frame().Log();
    log->clear();
    log->AppendLog("first line\r\nsecond line\r\n", nullptr, false, 0, 0);
    const QFont before = log->font();
    // A part of the log: the selection takes the font, the log's default stays.
    QTextCursor cursor = log->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    log->setTextCursor(cursor);
    int pixels = 0;
    QTimer::singleShot(0, [&pixels] {
        auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QFont font = dialog->currentFont();
        font.setPointSize(30);
        dialog->setCurrentFont(font);
        dialog->accept();
        // A font record's character height is the font's ascent in pixels.
        pixels = QFontMetrics(dialog->selectedFont()).ascent();
    });
    EXPECT_TRUE(desktop_.app->RouteCommand(kCommandLogFont));
    ASSERT_GT(pixels, 0);
    QTextCursor first(log->document());
    first.setPosition(3);
    EXPECT_EQ(first.charFormat().font().pixelSize(), pixels);
    QTextCursor later(log->document());
    later.setPosition(15);
    EXPECT_NE(later.charFormat().font().pixelSize(), pixels);
    EXPECT_EQ(log->font(), before);
    // The whole log: later text comes in the chosen font.
    log->selectAll();
    QTimer::singleShot(0, [&pixels] {
        auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QFont font = dialog->currentFont();
        font.setPointSize(12);
        dialog->setCurrentFont(font);
        dialog->accept();
        pixels = QFontMetrics(dialog->selectedFont()).ascent();
    });
    desktop_.app->RouteCommand(kCommandLogFont);
    EXPECT_EQ(log->font().pixelSize(), pixels);
}

// A window that counts the Run commands it receives.
class RunCountingView : public fw::View {
public:
    using fw::View::View;
    const fw::CommandTable& Commands() const override {
        static const fw::CommandTable table = [] {
            fw::CommandTable t;
            t.OnRange(kCommandRun, kCommandRun, &RunCountingView::OnRun);
            return t;
        }();
        return table;
    }
    void OnRun(int) { ++runs; }
    int runs = 0;
};

TEST_F(FrameCommandsTest, F5RunsTheCommandsOfACommandProgram) {
    CEditTextDoc& command = desktop_workspace()->AddProgram("Check");
    command.status = kProgramCommand;
    fw::Document document(&command, nullptr);
    auto* view = new RunCountingView(&document);
    std::unique_ptr<QMdiSubWindow> window(Frame().AddChildFrame(view, QStringLiteral("Check")));
    QApplication::processEvents();
    // The keys post Run to the window, which gets it once the key is handled.
    EXPECT_TRUE(desktop_.app->RouteCommand(kCommandSelectParameter));
    EXPECT_EQ(view->runs, 0);
    QApplication::processEvents();
    EXPECT_EQ(view->runs, 1);
    EXPECT_TRUE(desktop_.app->RouteCommand(kCommandSelectParameters));
    QApplication::processEvents();
    EXPECT_EQ(view->runs, 2);
    // A program that is no command program runs nothing.
    command.status = 0;
    desktop_.app->RouteCommand(kCommandSelectParameter);
    QApplication::processEvents();
    EXPECT_EQ(view->runs, 2);
    window.reset();
}

// F5 in a model's window lists its nodes to highlight; Ctrl+F5 first lists the parameters
// written in the nodes' comments, then only the nodes that give the chosen one a value, with
// that value. A model without parameters says so.
TEST_F(FrameCommandsTest, F5AndCtrlF5ChooseANodeOfTheActiveModel) {
    CDrawDoc model;
    model.title = "Plan";
    ModelNode* d = model.AddNode(kDecisionNode, "Build Plant");
    ModelNode* c = model.AddNode(kChanceNode, "Demand");
    ModelNode* v = model.AddNode(kValueNode, "Profit");
    const auto comment = [&](ModelNode* n, const char* text) {
        n->comment = pool_strdup(model.pool, text, static_cast<std::uint32_t>(std::strlen(text)));
    };
    std::vector<std::string> boxes;
    desktop_.host->box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    Show(model);
    ASSERT_TRUE(desktop_.app->QueryCommandState(kCommandSelectParameters).enabled);
    desktop_.app->RouteCommand(kCommandSelectParameters);
    EXPECT_EQ(boxes, std::vector<std::string>{"No parameters found."});

    comment(d, "owner: Ann\r\ncost: 5");
    comment(c, "source: survey");
    comment(v, "owner: Bo\r\nnote without a colon");
    struct Seen {
        std::string caption;
        std::vector<std::string> rows;
    };
    std::vector<Seen> seen;
    // Each list that opens is read, and the entry with the next text of `picks` chosen.
    std::function<void(std::vector<std::string>)> answer = [&](std::vector<std::string> picks) {
        fixture::when_modal<CSelectFromListDlg>([&, picks](CSelectFromListDlg* dialog) {
            Seen s{dialog->windowTitle().toStdString(), {}};
            QAbstractItemModel* rows = dialog->List()->model();
            int chosen = -1;
            for (int r = 0; r < rows->rowCount(); ++r) {
                s.rows.push_back(rows->index(r, 0).data().toString().toStdString());
                if (!picks.empty() && s.rows.back() == picks.front()) chosen = r;
            }
            seen.push_back(s);
            if (picks.size() > 1) answer(std::vector<std::string>(picks.begin() + 1, picks.end()));
            if (chosen < 0) {
                dialog->reject();
                return;
            }
            dialog->List()->setCurrentIndex(rows->index(chosen, 0));
            dialog->accept();
        });
    };
    answer({"owner", "Profit (Bo)"});
    desktop_.app->RouteCommand(kCommandSelectParameters);
    QApplication::processEvents();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].caption, "Select Paramater");
    std::vector<std::string> parameters = seen[0].rows;
    std::sort(parameters.begin(), parameters.end());
    EXPECT_EQ(parameters, (std::vector<std::string>{"cost", "owner", "source"}));
    EXPECT_EQ(seen[1].caption, "Highlight Item");
    std::vector<std::string> nodes = seen[1].rows;
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{"Build_Plant (Ann)", "Profit (Bo)"}));
    EXPECT_EQ(model.last_node, v);

    seen.clear();
    answer({"Demand"});
    desktop_.app->RouteCommand(kCommandSelectParameter);
    QApplication::processEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "Highlight Item");
    nodes = seen[0].rows;
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{"Build_Plant", "Demand", "Profit"}));
    EXPECT_EQ(model.last_node, c);
    EXPECT_EQ(boxes.size(), 1u);
    windows_.clear();
}

TEST_F(FrameCommandsTest, FrameCommandsAreEnabledByTheirRules) {
    EXPECT_TRUE(desktop_.app->QueryCommandState(kCommandPageSetup).enabled);
    EXPECT_TRUE(desktop_.app->QueryCommandState(kCommandComments).enabled);
    EXPECT_FALSE(desktop_.app->QueryCommandState(kCommandUpdateThisReport).enabled);
    EXPECT_FALSE(desktop_.app->QueryCommandState(kCommandTreeUpdateReport).enabled);
    // The duplicate of the active fault tree needs one.
    EXPECT_FALSE(desktop_.app->QueryCommandState(kCommandDuplicateFaultTree).enabled);
    desktop_workspace()->lastFileTime = -1;
    close_workspace();
    EXPECT_FALSE(desktop_.app->QueryCommandState(kCommandPageSetup).enabled);
    EXPECT_FALSE(desktop_.app->QueryCommandState(kCommandComments).enabled);
    open_new_workspace();
}

TEST_F(FrameCommandsTest, TheGalleriesShowTheFontsAndPalettes) {
    fw::RibbonModel& ribbon = *Frame().RibbonState();
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    const std::vector<fw::RibbonControl*> boxes = ribbon.ControlsWithId(kCommandFontName);
    ASSERT_FALSE(boxes.empty());
    ASSERT_EQ(boxes[0]->entries.size(), static_cast<std::size_t>(families.size()) + 2);
    EXPECT_EQ(boxes[0]->entries[0].text, kRecentFontsLabel);
    EXPECT_EQ(boxes[0]->entries[1].text, kAllFontsLabel);
    EXPECT_EQ(boxes[0]->entries[2].text, families[0].toStdString());
    // A chosen font joins the recent group once.
    const std::string face = families.back().toStdString();
    EXPECT_TRUE(Frame().AddRecentFont(face));
    EXPECT_FALSE(Frame().AddRecentFont(face));
    EXPECT_EQ(boxes[0]->entries[1].text, face);
    EXPECT_EQ(boxes[0]->entries[2].text, kAllFontsLabel);
    EXPECT_EQ(ribbon.ControlsWithId(kCommandFontSize)[0]->entries.size(), 17u);

    // The palettes of the frame's palette folder.
    Frame().palette_folder = (desktop_.folder() / "Palettes").string();
    std::filesystem::create_directories(Frame().palette_folder);
    std::ofstream(desktop_.folder() / "Palettes" / "warm.xml")
        << "<Palette><Item Color=\"#FF8000\"/><Item Color=\"#0000FF\"/></Palette>";
    // An unreadable file is left out.
    std::ofstream(desktop_.folder() / "Palettes" / "broken.xml") << "<Palette><Item Color=";
    EXPECT_EQ(Frame().FillPaletteGallery(true, 0), "");
    const std::vector<fw::RibbonControl*> galleries = ribbon.ControlsWithId(639);
    ASSERT_FALSE(galleries.empty());
    ASSERT_EQ(galleries[0]->entries.size(), 1u);
    EXPECT_EQ(galleries[0]->entries[0].text, "Warm");
    EXPECT_EQ(Frame().FillPaletteGallery(false, 0), (desktop_.folder() / "Palettes" / "warm.xml").string());
    EXPECT_EQ(Frame().FillPaletteGallery(false, 1), "");

    // On screen: the ribbon's gallery shows the palette as bars of its colours, 72 x 60.
    fw::RibbonBar* bar = Frame().Ribbon();
    ASSERT_NE(bar, nullptr);
    QListWidget* items = bar->GalleryItems(639);
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->count(), 1);
    bar->ShowTab(kTabFormat, true);  // FORMAT, where the Color group is
    bar->SelectTab(kTabFormat);
    Frame().show();
    QApplication::processEvents();
    const QRect cell = items->visualItemRect(items->item(0));
    EXPECT_EQ(cell.size(), QSize(72, 60));
    const QImage image = items->viewport()->grab().toImage();
    // Inner 70 x 58: bar 0 (colour 0) spans x 1..7 from y 54; bar 2 (colour 1) x 15..21 from
    // y 44; above bar 0 the background.
    const QPoint origin = cell.topLeft();
    EXPECT_EQ(image.pixel(origin + QPoint(4, 56)), qRgb(0xFF, 0x80, 0x00));
    EXPECT_EQ(image.pixel(origin + QPoint(18, 46)), qRgb(0x00, 0x00, 0xFF));
    EXPECT_NE(image.pixel(origin + QPoint(4, 40)), qRgb(0xFF, 0x80, 0x00));
    // The font names' list draws its items 26 pixels high.
    auto* font_box = bar->findChild<QComboBox*>("RibbonControl6261");
    ASSERT_NE(font_box, nullptr);
    auto* delegate = dynamic_cast<fw::RibbonItemDelegate*>(font_box->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->sizeHint(QStyleOptionViewItem(), font_box->model()->index(2, 0)).height(),
              26);
    Frame().hide();
    bar->ShowTab(kTabFormat, false);
}

TEST_F(FrameCommandsTest, FontControlsChangeTheProgramsTextFont) {
    const LogFont saved = fw::text_font;
    CEditTextDoc& program = desktop_workspace()->AddProgram("Text");
    Show(program);
    fw::text_font.weight = 600;
    fw::text_font.italic = 0;
    EXPECT_TRUE(desktop_.app->RouteCommand(kCommandFontBold));
    EXPECT_EQ(fw::text_font.weight, 700);
    desktop_.app->RouteCommand(kCommandFontBold);
    EXPECT_EQ(fw::text_font.weight, 400);
    desktop_.app->RouteCommand(kCommandFontItalic);
    EXPECT_EQ(fw::text_font.italic, 1);
    // The boxes: a size typed in, a face chosen from the gallery (a label chooses nothing).
    const int dpi =
        static_cast<int>(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchY()));
    desktop_.app->OnSelectorEdited(kCommandFontSize, "18");
    EXPECT_EQ(fw::text_font.height, -((18 * dpi + 36) / 72));
    const fw::RibbonControl* faces =
        Frame().RibbonState()->FindGroupControl(kRibbonGroupFont, kCommandFontName);
    ASSERT_NE(faces, nullptr);
    ASSERT_GE(faces->entries.size(), 3u);
    desktop_.app->OnSelectorChosen(kCommandFontName, 0);  // "Recently Used Fonts"
    EXPECT_TRUE(Frame().RecentFonts().empty());
    const std::string face = faces->entries[2].text;
    desktop_.app->OnSelectorChosen(kCommandFontName, 2);
    EXPECT_EQ(std::string(fw::text_font.face_name), face.substr(0, 31));
    EXPECT_EQ(Frame().RecentFonts(), std::vector<std::string>{face});
    // A model's window changes the model's own font: the text font stays.
    CDrawDoc model;
    Show(model);
    desktop_.app->RouteCommand(kCommandFontBold);
    EXPECT_EQ(fw::text_font.weight, 400);
    fw::text_font = saved;
}

// The Font group acts on a program's text (the run document's too), a diagram's nodes or a text
// block on the diagram; in any other window its controls are disabled rather than doing nothing.
TEST_F(FrameCommandsTest, TheFontControlsAreEnabledOnlyWhereTheyChangeAFont) {
    const auto enabled = [this] {
        std::vector<bool> states;
        for (int id : kFrameWorkspaceControls) states.push_back(desktop_.app->QueryCommandState(id).enabled);
        return states;
    };
    const std::vector<bool> all(std::size(kFrameWorkspaceControls), true);
    const std::vector<bool> none(std::size(kFrameWorkspaceControls), false);
    CEditTextDoc& program = desktop_workspace()->AddProgram("Text");
    Show(program);
    EXPECT_EQ(enabled(), all) << "a program";
    CBarGraphDoc chart;
    Show(chart);
    EXPECT_EQ(enabled(), none) << "a chart";
    CDrawDoc model;
    Show(model);
    EXPECT_EQ(enabled(), all) << "a diagram";
    model.tree_canvas_active = true;
    EXPECT_EQ(enabled(), none) << "the decision tree pane";
    model.tree_canvas_active = false;
    model.kind_flags = 8;
    EXPECT_EQ(enabled(), none) << "a policy view";
    model.kind_flags = 0;
}

TEST_F(FrameCommandsTest, PageSetupOpensTheDialog) {
    bool seen = false;
    QTimer::singleShot(0, [&seen] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        seen = true;
        qobject_cast<QDialog*>(modal)->reject();
    });
    EXPECT_TRUE(desktop_.app->RouteCommand(kCommandPageSetup));
    EXPECT_TRUE(seen);
}

TEST_F(FrameCommandsTest, UpdateReportOpensTheUpdatableReportTheTreeSelects) {
    auto owned = make_document<CBarGraphDoc>(test_workspace());
    CBarGraphDoc& report = *owned;
    report.title = "Report";
    desktop_workspace()->AddDocument(std::move(owned));
    // The report's window, known to the program through a template of the test's own (the
    // program has no chart windows yet).
    fw::DocTemplate* kind = &desktop_.app->AddTemplate(std::make_unique<fw::DocTemplate>(
        1, "Report", [&report](const CJovSubDoc& d) { return &d == &report; },
        [](fw::Document& d) -> fw::View* { return new fw::View(&d); }));
    fw::Document& document = kind->DocumentFor(&report);
    windows_.emplace_back(Frame().AddChildFrame(new fw::View(&document), QStringLiteral("Report")));
    CDrawDoc model;
    Show(model);
    Frame().RebuildProjectTree();
    const QModelIndex item = Frame().ProjectTreeView()->FindDocumentIndex(&report);
    ASSERT_TRUE(item.isValid());
    Frame().ProjectTreeView()->setCurrentIndex(item);
    auto active = [this] {
        fw::View* view = Frame().ActiveView();
        return view && view->GetDocument() ? view->GetDocument()->SubDoc() : nullptr;
    };
    ASSERT_EQ(active(), &model);
    // Not updatable, or asked from the ribbon: the model's window stays.
    Frame().OnUpdateReport(kCommandTreeUpdateReport);
    QApplication::processEvents();
    EXPECT_EQ(active(), &model);
    report.kind |= kBarKindFromReport;
    Frame().OnUpdateReport(kCommandUpdateThisReport);
    QApplication::processEvents();
    EXPECT_EQ(active(), &model);
    Frame().OnUpdateReport(kCommandTreeUpdateReport);
    QApplication::processEvents();
    EXPECT_EQ(active(), &report);
    windows_.clear();
    kind->CloseDocument(&report);
    desktop_workspace()->CloseDocument(&report);
}

// A chart document for the colour commands; its view's selection is played by the hooks.
class PlainChart : public CGraphDoc {};

TEST_F(FrameCommandsTest, ColourCommandsColourTheSelectedSeries) {
    PlainChart chart;
    Show(chart);
    bool selected = false;
    std::optional<std::uint32_t> series_colour;
    std::vector<std::optional<std::uint32_t>> applied;
    graph_view_hooks.selected_series = [&](CGraphDoc& g, std::optional<std::uint32_t>& colour) {
        EXPECT_EQ(&g, &chart);
        colour = series_colour;
        return selected;
    };
    graph_view_hooks.set_selected_colour = [&](CGraphDoc&, std::optional<std::uint32_t> colour) {
        applied.push_back(colour);
    };
    // Without a selected series nothing is coloured and the pop-up is off.
    EXPECT_FALSE(desktop_.app->QueryCommandState(kCommandColourPopup).enabled);
    EXPECT_TRUE(desktop_.app->QueryCommandState(kCommandMoreColours).enabled);
    desktop_.app->RouteCommand(kCommandColourPopup);
    EXPECT_TRUE(applied.empty());

    selected = true;
    series_colour = 0x563412;
    EXPECT_TRUE(desktop_.app->QueryCommandState(kCommandColourPopup).enabled);
    EXPECT_EQ(desktop_.app->QueryCommandState(kCommandAutomaticColour).checked, std::optional<bool>(false));
    // The grid of recent colours now lists the series' colour; picking it applies it.
    desktop_.app->QueryCommandState(kCommandColourSelector2);
    EXPECT_EQ(Frame().RecentColours().colours(), std::vector<std::uint32_t>{0x563412});
    desktop_.app->RouteCommand(kCommandColourSelector2);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], std::optional<std::uint32_t>(0x563412));
    EXPECT_EQ(Frame().CurrentColour(), 0x563412u);
    // The automatic colour, then the colour dialog's choice.
    desktop_.app->RouteCommand(kCommandAutomaticColour);
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1], std::nullopt);
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->currentColor(), QColor(0x12, 0x34, 0x56));  // the series' colour
        dialog->setCurrentColor(QColor(0x11, 0x22, 0x33));
        dialog->accept();
    });
    desktop_.app->RouteCommand(kCommandMoreColours);
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_EQ(applied[2], std::optional<std::uint32_t>(0x332211));
    desktop_.app->RouteCommand(kCommandColourPopup);
    ASSERT_EQ(applied.size(), 4u);
    EXPECT_EQ(applied[3], std::optional<std::uint32_t>(0x332211));
    // Series coloured from the palette take no colour of their own.
    chart.display_flags |= kGraphUsePalette;
    EXPECT_FALSE(desktop_.app->QueryCommandState(kCommandColourPopup).enabled);
}

}  // namespace
}  // namespace jov
