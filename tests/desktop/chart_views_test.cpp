// The chart views in the running desktop program, offscreen: a shipped example run with its risk
// profile on, the profile opened from the project tree and switched between cumulative,
// decumulative and histogram with EV/CE lines; tornados and rainbows set up through their
// dialogs and opened; each chart exported through Export > Data; the statistics dialog. The
// expected curves, bars and statistics are worked out in this file from the models' outcomes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QClipboard>
#include <QMimeData>
#include <QPrinter>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QAbstractItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/options/page_setup.h"
#include "app/ui/run/analysis_setup.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/shell/project_tree_model.h"
#include "app/ui/shell/project_tree_view.h"
#include "app/ui/run/rainbow_setup.h"
#include "app/ui/shell/run_commands.h"
#include "charts/bar_graph_view.h"
#include "charts/distrib_stats_dialog.h"
#include "charts/distrib_view.h"
#include "charts/other_views.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "framework/cell_table.h"
#include "framework/dialogs.h"
#include "framework/file_dialog.h"
#include "framework/ribbon_bar.h"
#include "framework/text_print.h"
#include "results/bar_export.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/sensitivity_document.h"
#include "tests/support/chart_window.h"
#include "tests/support/desktop_app.h"
#include "tests/support/project_tree.h"
#include "tests/support/sensitivity_runs.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"
#include "tests/support/invest_model.h"
#include "tests/support/print_to_pdf.h"
#include <QMdiArea>
#include <QTabWidget>
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using fixture::invest_value;
using fixture::kInvest;

namespace fs = std::filesystem;

// The drill example's optimal policy, drill: pay 70, then dry 0 (0.5), wet 120 (0.3) or
// soaking 270 (0.2): outcomes -70, 50 and 200.
struct Outcome {
    double value, probability;
};
const std::vector<Outcome> kDrillOutcomes = {{-70, 0.5}, {50, 0.3}, {200, 0.2}};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ChartViewsTest : public fixture::ChartWindowTest {
protected:
    ChartViewsTest() : fixture::ChartWindowTest("jov-charts-") { xml_banner_year() = [] { return 2026; }; }
    ~ChartViewsTest() override { xml_banner_year() = nullptr; }

    // Double-clicks the first project-tree item labelled `label`.
    void OpenFromTree(const std::string& label) { fixture::open_from_tree(App(), label); }
    // Export > Data to `name` in the test's folder; the file's text.
    std::string Export(const std::string& name) {
        next_file_ = (desktop_.folder() / name).string();
        App().UpdateCommands();
        EXPECT_TRUE(App().QueryCommandState(kCommandExportData).enabled);
        App().RouteCommand(kCommandExportData);
        next_file_.clear();
        return read_file(desktop_.folder() / name);
    }
    static std::string Golden(const std::string& name) {
        return read_file(fs::path(JOV_TEST_DATA) / "charts" / name);
    }
};

// The cumulative curve of the outcomes by hand: each value is a step from the probability
// below it to the probability up to it.
std::vector<QPointF> steps_by_hand(const std::vector<Outcome>& outcomes, bool decumulative, double scale) {
    std::vector<QPointF> points;
    double p = decumulative ? 1.0 : 0.0;
    for (const Outcome& o : outcomes) {
        points.emplace_back(o.value, scale * p);
        p += decumulative ? -o.probability : o.probability;
        points.emplace_back(o.value, scale * p);
    }
    return points;
}

TEST_F(ChartViewsTest, TheRiskProfileOfAShippedExampleOpensFromTheProjectTreeAndSwitchesItsDisplay) {
    App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da");
    Settle();
    ASSERT_NE(desktop_workspace()->mainModel, nullptr);
    if (!Checked(kCommandRiskProfileOn)) Click(kCommandRiskProfileOn);
    ASSERT_TRUE(Checked(kCommandRiskProfileOn));
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    OpenFromTree("{drill}");
    CJovDistribView* view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr) << "the risk profile has no window";
    // The chart tabs come with the chart.
    EXPECT_TRUE(Frame().Ribbon()->Tabs()->isTabVisible(Frame().Ribbon()->Tabs()->indexOf(
        Frame().Ribbon()->findChild<QWidget*>(QStringLiteral("RibbonTab%1").arg(kTabSeries)))));

    // Cumulative: one series, the steps of the outcomes, then a closing point at the axis end.
    const fw::ChartModel* chart = &view->Chart();
    ASSERT_EQ(chart->series.size(), 1u);
    const double scale = chart->y.maximum;  // 1, or 100 with probabilities as percents
    ASSERT_TRUE(scale == 1.0 || scale == 100.0) << scale;
    std::vector<QPointF> expected = steps_by_hand(kDrillOutcomes, false, scale);
    std::vector<QPointF> got;
    for (const fw::ChartDataPoint& p : chart->series[0].points) got.emplace_back(p.x, p.y);
    ASSERT_EQ(got.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(got[i].x(), expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(got[i].y(), expected[i].y(), 1e-9) << i;
    }
    EXPECT_NEAR(got.back().x(), chart->x.maximum, 1e-9);
    EXPECT_LE(chart->x.minimum, -70.0);
    EXPECT_GE(chart->x.maximum, 200.0);
    EXPECT_EQ(chart->y.title.toStdString(), "Cumulative Probability");

    // Decumulative: from 1 at the axis start down to 0, and the Y title follows.
    Click(kCommandDecumulative);
    EXPECT_TRUE(Checked(kCommandDecumulative));
    EXPECT_FALSE(Enabled(kCommandHistogram));
    chart = &view->Chart();
    expected = steps_by_hand(kDrillOutcomes, true, scale);
    got.clear();
    for (const fw::ChartDataPoint& p : chart->series[0].points) got.emplace_back(p.x, p.y);
    ASSERT_EQ(got.size(), expected.size() + 1);
    EXPECT_NEAR(got[0].x(), chart->x.minimum, 1e-9);
    EXPECT_NEAR(got[0].y(), scale, 1e-9);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(got[i + 1].x(), expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(got[i + 1].y(), expected[i].y(), 1e-9) << i;
    }
    EXPECT_EQ(chart->y.title.toStdString(), "Probability of Exceeding");
    auto* doc = view->GetDistribDoc();
    EXPECT_NE(doc->display_flags16 & kDistribDecumulative, 0);
    Click(kCommandDecumulative);

    // Histogram: the bins' heights add up to 1 and each outcome's bin holds its probability.
    Click(kCommandHistogram);
    EXPECT_NE(doc->mode_flags & kModeHistogram, 0);
    EXPECT_FALSE(Enabled(kCommandDecumulative));
    chart = &view->Chart();
    ASSERT_EQ(chart->series.size(), 1u);
    const std::vector<fw::ChartDataPoint>& bins = chart->series[0].points;
    ASSERT_EQ((bins.size() - 1) % 3, 0u);
    double total = 0.0;
    for (std::size_t i = 1; i + 2 < bins.size(); i += 3) {
        const double low = bins[i].x;
        const double high = bins[i + 1].x;
        double by_hand = 0.0;
        for (const Outcome& o : kDrillOutcomes)
            if (o.value >= low && o.value < high) by_hand += o.probability;
        EXPECT_NEAR(bins[i].y, scale * by_hand, 1e-9) << "bin " << low << ".." << high;
        total += bins[i].y;
    }
    EXPECT_NEAR(total, scale, 1e-9);
    EXPECT_EQ(chart->y.title.toStdString(), "Probability");
    Click(kCommandHistogram);

    // EV/CE lines: one line at the expected value 0.5 x -70 + 0.3 x 50 + 0.2 x 200 = 20, and
    // its value written beside it.
    if (view->evCeLinesShown) {
        Click(kCommandEvCeLines);
        EXPECT_TRUE(view->Chart().lines.empty());
    }
    if (view->evCeValuesShown) {
        Click(kCommandEvCeLines);
        Click(kCommandEvCeValues);
        Click(kCommandEvCeLines);
    }
    Click(kCommandEvCeLines);
    EXPECT_TRUE(view->evCeLinesShown);
    chart = &view->Chart();
    ASSERT_EQ(chart->lines.size(), 1u);
    EXPECT_NEAR(chart->lines[0].value, 20.0, 1e-9);
    EXPECT_TRUE(chart->lines[0].text.isEmpty());
    Click(kCommandEvCeValues);
    chart = &view->Chart();
    ASSERT_EQ(chart->lines.size(), 1u);
    EXPECT_EQ(chart->lines[0].text.toStdString(), "20");
    EXPECT_NE(doc->display_flags16 & 0x8, 0);
    EXPECT_NE(doc->display_flags16 & 0x80, 0);

    // Export > Data as comma-separated text and as XML, against files checked by hand.
    EXPECT_EQ(Export("drill-profile.csv"), Golden("drill-profile.csv"));
    EXPECT_EQ(Export("drill-profile.xml"), Golden("drill-profile.xml"));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// The ribbon draws one page, the selected tab's, whatever the order in which the user moves
// between a model, its risk profile chart and its policy tree, the ribbon's tabs (contextual
// ones too) and a change of a ribbon value (the risk tolerance): every ordered pair of these
// steps, each from the same start.
TEST_F(ChartViewsTest, TheRibbonDrawsOnlyTheSelectedPageWhateverTheOrderOfSwitching) {
    App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da");
    Settle();
    if (!Checked(kCommandRiskProfileOn)) Click(kCommandRiskProfileOn);
    if (!Checked(kCommandPolicyTree)) Click(kCommandPolicyTree);
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    OpenFromTree("{drill}");
    ASSERT_NE(Active<CJovDistribView>(), nullptr);
    fw::RibbonBar& bar = *Frame().Ribbon();
    QTabWidget& tabs = *bar.Tabs();
    const QList<QMdiSubWindow*> windows = Frame().MdiArea()->subWindowList();
    ASSERT_GE(windows.size(), 2) << "the model and its chart";

    struct Step {
        std::string name;
        std::function<void()> act;
    };
    std::vector<Step> steps;
    for (QMdiSubWindow* w : windows)
        steps.push_back({"window " + w->windowTitle().toStdString(), [this, w] {
                             Frame().MdiArea()->setActiveSubWindow(w);
                             Settle();
                         }});
    for (const int tab : {kTabHome, kTabInfluenceDiagram, kTabPolicy, kTabSeries, kTabFormat, kTabView})
        steps.push_back({"tab " + std::to_string(tab), [this, &bar, tab] {
                             bar.SelectTab(tab);
                             Settle();
                         }});
    // A group collapsed for want of room opens its pop-up from its button.
    steps.push_back({"group pop-up", [this, &tabs] {
                         for (QToolButton* b : tabs.currentWidget()->findChildren<QToolButton*>())
                             if (b->objectName().endsWith(QStringLiteral("Collapsed")) && b->isVisible()) {
                                 b->click();
                                 break;
                             }
                         Settle();
                     }});
    steps.push_back({"risk tolerance", [this] {
                         if (auto* combo = Frame().Ribbon()->findChild<QComboBox*>(
                                 QStringLiteral("RibbonControl%1").arg(kRibbonRiskTolerance));
                             combo != nullptr && combo->isEditable()) {
                             combo->lineEdit()->setText(QStringLiteral("250"));
                             Q_EMIT combo->lineEdit()->editingFinished();
                         }
                         App().RefreshRibbonControls(0);
                         Settle();
                     }});
    const auto one_page = [&](const std::string& trace) {
        int drawn = 0;
        for (int i = 0; i < tabs.count(); ++i) {
            QWidget* page = tabs.widget(i);
            if (!page->isVisibleTo(&tabs)) continue;
            ++drawn;
            EXPECT_EQ(page, tabs.currentWidget()) << trace << ": " << page->objectName().toStdString();
        }
        EXPECT_EQ(drawn, 1) << trace;
        EXPECT_TRUE(tabs.isTabVisible(tabs.currentIndex())) << trace;
        // No group pop-up of another page stays up.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName().endsWith(QStringLiteral("Popup")) &&
                w->objectName().startsWith(QStringLiteral("RibbonGroup"))) {
                EXPECT_TRUE(tabs.currentWidget()->isAncestorOf(w->parentWidget()))
                    << trace << ": " << w->objectName().toStdString();
            }
    };
    for (const Step& first : steps)
        for (const Step& second : steps) {
            steps[0].act();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName().endsWith(QStringLiteral("Popup"))) w->hide();
            first.act();
            one_page(first.name);
            second.act();
            one_page(first.name + ", then " + second.name);
            if (HasFailure()) return;
        }
}

// The statistics of the outcomes by hand; percentiles by the inverted CDF: the smallest value
// whose cumulative probability reaches the level.
struct Statistics {
    double mean = 0, variance = 0, sd = 0;
    std::vector<double> percentiles;
};
Statistics statistics_by_hand(const std::vector<Outcome>& outcomes, const std::vector<double>& levels) {
    Statistics s;
    for (const Outcome& o : outcomes) s.mean += o.probability * o.value;
    for (const Outcome& o : outcomes) s.variance += o.probability * (o.value - s.mean) * (o.value - s.mean);
    s.sd = std::sqrt(s.variance);
    for (double level : levels) {
        double cumulative = 0.0;
        for (const Outcome& o : outcomes) {
            cumulative += o.probability;
            if (cumulative >= level - 1e-12) {
                s.percentiles.push_back(o.value);
                break;
            }
        }
    }
    return s;
}

// File > Print of a chart prints one page inside the Page Setup margins: with margins of 2
// inches left and 1 inch top the chart's ink starts that much further in than with no margins,
// and it is drawn smaller to fit. The page is read back through pdftoppm at 72 pixels per inch.
TEST_F(ChartViewsTest, PrintingAChartKeepsThePageSetupMargins) {
    App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da");
    Settle();
    if (!Checked(kCommandRiskProfileOn)) Click(kCommandRiskProfileOn);
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    OpenFromTree("{drill}");
    ASSERT_NE(Active<CJovDistribView>(), nullptr);

    struct Ink {
        int left = -1, top = -1, right = -1, bottom = -1, pages = 0;
    };
    auto print = [this](const std::array<int, 4>& thousandths, const std::string& name) {
        fixture::when_modal<CJovPageSetupDlg>([thousandths](CJovPageSetupDlg* d) {
            for (int side = 0; side < 4; ++side) d->MarginBox(side)->setValue(thousandths[side]);
            d->accept();
        });
        App().RouteCommand(kCommandFilePageSetup);
        Settle();
        const fs::path pdf = desktop_.folder() / (name + ".pdf");
        // A print dialog of its own (not the program's) is closed, and nothing is printed.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        closer.start(50);
        {
            fixture::PrintToPdf to(pdf);
            App().UpdateCommands();
            EXPECT_TRUE(App().QueryCommandState(kFilePrint).enabled);
            App().RouteCommand(kFilePrint);
        }
        closer.stop();
        Ink ink;
        if (!fs::exists(pdf)) return ink;
        const fs::path png = desktop_.folder() / name;
        const std::string command = "pdftoppm -r 72 -png -singlefile '" + pdf.string() + "' '" + png.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        const std::string info = "pdfinfo '" + pdf.string() + "' | grep -q '^Pages: *1$'";
        ink.pages = std::system(info.c_str()) == 0 ? 1 : 0;
        const QImage page(QString::fromStdString(png.string() + ".png"));
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                if (qGray(page.pixel(x, y)) > 200) continue;
                if (ink.left < 0 || x < ink.left) ink.left = x;
                if (ink.top < 0 || y < ink.top) ink.top = y;
                ink.right = std::max(ink.right, x);
                ink.bottom = std::max(ink.bottom, y);
            }
        return ink;
    };
    const Ink plain = print({0, 0, 0, 0}, "plain");
    const Ink inside = print({2000, 1000, 500, 500}, "inside");
    ASSERT_GE(plain.left, 0) << "nothing printed";
    ASSERT_GE(inside.left, 0) << "nothing printed";
    EXPECT_EQ(plain.pages, 1);
    EXPECT_EQ(inside.pages, 1);
    // 2 inches and 1 inch are 144 and 72 pixels at 72 per inch; the chart is smaller inside
    // them, so its first ink lies no further in than without margins.
    EXPECT_GE(inside.left, 144 - 1);
    EXPECT_LE(inside.left, 144 + plain.left + 1);
    EXPECT_GE(inside.top, 72 - 1);
    EXPECT_LE(inside.top, 72 + plain.top + 1);
    EXPECT_LT(inside.right - inside.left, plain.right - plain.left);
}

// The program's own print dialog offers the PDF printer even where no printer is installed:
// choosing it with a file name prints the chart there. A page that cannot be opened says so
// instead of printing nothing without a word.
TEST_F(ChartViewsTest, TheChartPrintsToPdfThroughThePrintDialogAndSaysWhenItCannot) {
    App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da");
    Settle();
    if (!Checked(kCommandRiskProfileOn)) Click(kCommandRiskProfileOn);
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    OpenFromTree("{drill}");
    ASSERT_NE(Active<CJovDistribView>(), nullptr);

    const fs::path pdf = desktop_.folder() / "chart.pdf";
    std::vector<std::string> printers;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* d = QApplication::activeModalWidget();
        if (d == nullptr) return;
        seen = true;
        auto* names = d->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* file = d->findChild<QLineEdit*>(QStringLiteral("filename"));
        int pdf_entry = -1;
        if (names != nullptr)
            for (int i = 0; i < names->count(); ++i) {
                printers.push_back(names->itemText(i).toStdString());
                if (names->itemText(i).contains(QStringLiteral("PDF"))) pdf_entry = i;
            }
        if (names == nullptr || file == nullptr || pdf_entry < 0) {
            d->close();
            return;
        }
        names->setCurrentIndex(pdf_entry);
        file->setText(QString::fromStdString(pdf.string()));
        QMetaObject::invokeMethod(d, "accept");
    });
    App().RouteCommand(kFilePrint);
    Settle();
    ASSERT_TRUE(seen);
    ASSERT_TRUE(fs::exists(pdf)) << "printers offered: " << printers.size();
    std::ifstream in(pdf, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    // The texts are printed where they can be read: each word of the axes has ink of its own
    // inside its box (a label drawn under the plot's background has none).
    const fs::path words = desktop_.folder() / "words.html";
    const fs::path png = desktop_.folder() / "page";
    ASSERT_EQ(std::system(("pdftotext -bbox '" + pdf.string() + "' '" + words.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("pdftoppm -r 72 -png -singlefile '" + pdf.string() + "' '" + png.string() + "'").c_str()), 0);
    const QImage page(QString::fromStdString(png.string() + ".png"));
    std::ifstream listing(words);
    std::stringstream text;
    text << listing.rdbuf();
    int read = 0, legible = 0;
    for (const char* word : {">Cumulative<", ">Probability<", ">100%<", ">50%<", ">Value<", ">Function<"}) {
        const std::string all = text.str();
        const std::size_t at = all.find(word);
        if (at == std::string::npos) continue;
        ++read;
        const std::size_t open = all.rfind("<word", at);
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::sscanf(all.c_str() + open, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1, &y1);
        int ink = 0;
        for (int y = static_cast<int>(y0); y <= static_cast<int>(y1) && y < page.height(); ++y)
            for (int x = static_cast<int>(x0); x <= static_cast<int>(x1) && x < page.width(); ++x)
                if (qGray(page.pixel(x, y)) < 150) ++ink;
        if (ink > 0) ++legible;
        else ADD_FAILURE() << word << " has no ink at " << x0 << "," << y0;
    }
    EXPECT_EQ(read, 6);
    EXPECT_EQ(legible, read);

    // A page that cannot be opened (a file in a folder that is not there): the user is told.
    const fw::PrintDialogRunner before = fw::set_print_dialog_runner(
        [this](QPrinter& printer, bool, const fw::PagePrinter& pages, QWidget*) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(QString::fromStdString((desktop_.folder() / "absent" / "chart.pdf").string()));
            pages(printer);
            return true;
        });
    App().RouteCommand(kFilePrint);
    Settle();
    fw::set_print_dialog_runner(before);
    EXPECT_EQ(boxes_, std::vector<std::string>{"Cannot access the printer"});
}

TEST_F(ChartViewsTest, TheStatisticsDialogShowsTheProfilesMomentsAndPercentiles) {
    App().OpenDocumentFile(std::string(JOV_BINARY_DIR) + "/app/Examples/drill.da");
    Settle();
    if (!Checked(kCommandRiskProfileOn)) Click(kCommandRiskProfileOn);
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    OpenFromTree("{drill}");
    CJovDistribView* view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    number_display.decimal_places = 4;

    const Statistics by_hand = statistics_by_hand(kDrillOutcomes, {0.1, 0.25, 0.5, 0.75, 0.9});
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CDistribStatsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        shown = true;
        EXPECT_EQ(d->windowTitle().toStdString(), "Statistics");
        EXPECT_EQ(d->Profiles()->currentText().toStdString(), "drill");
        EXPECT_NEAR(d->Statistic(0)->text().toDouble(), by_hand.mean, 1e-4);
        EXPECT_NEAR(d->Statistic(4)->text().toDouble(), by_hand.variance, 1e-4);
        EXPECT_NEAR(d->Statistic(5)->text().toDouble(), by_hand.sd, 1e-4);
        EXPECT_EQ(d->Statistic(2)->text().toDouble(), -70.0);
        EXPECT_EQ(d->Statistic(3)->text().toDouble(), 200.0);
        // The default rows 10, 50, 90; 75 and 25 typed into the next rows, then Update.
        PercentileListModel& list = *d->ListModel();
        EXPECT_EQ(list.Percent(0), "10");
        EXPECT_EQ(list.Percent(1), "50");
        EXPECT_EQ(list.Percent(2), "90");
        EXPECT_EQ(list.Percent(3), kNoLevel);
        EXPECT_FALSE(d->UpdateButton()->isEnabled());
        // 75 typed into the fourth row's editor; "002a5" committed to the fifth as an editor
        // commits it, which keeps its digits: leading zeros and all, 0025 reads as 25.
        QTableView* table = d->List();
        const QModelIndex cell = list.index(3, 0);
        table->setCurrentIndex(cell);
        table->edit(cell);
        auto* editor = table->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("75"));
        // What Return does in the editor: the delegate commits the text and closes it.
        Q_EMIT table->itemDelegate()->commitData(editor);
        Q_EMIT table->itemDelegate()->closeEditor(editor);
        EXPECT_EQ(list.Percent(3), "75");
        ASSERT_TRUE(list.setData(list.index(4, 0), QStringLiteral("002a5"), Qt::EditRole));
        EXPECT_EQ(list.Percent(4), "0025");
        EXPECT_TRUE(d->UpdateButton()->isEnabled());
        QTest::mouseClick(d->UpdateButton(), Qt::LeftButton);
        const char* const percents[] = {"10", "25", "50", "75", "90"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(list.Percent(i), percents[i]) << i;
            ASSERT_FALSE(list.Value(i).empty()) << i;
            EXPECT_NEAR(std::stod(list.Value(i)), by_hand.percentiles[static_cast<std::size_t>(i)], 1e-4) << i;
        }
        for (int i = 5; i < kPercentileListRows; ++i) EXPECT_EQ(list.Percent(i), kNoLevel) << i;
        d->accept();
    });
    ASSERT_TRUE(Enabled(kCommandDistributionStatistics));
    App().RouteCommand(kCommandDistributionStatistics);
    EXPECT_TRUE(shown);
    EXPECT_EQ(view->GetDistribDoc()->percentile_levels, (std::vector<double>{0.1, 0.25, 0.5, 0.75, 0.9}));
    // The labelled points of the curve now show P25 and P75 as well: one label per level
    // crossed, here -70 for 10, 25 and 50 together, 50 for 75, 200 for 90.
    std::vector<std::string> labels;
    for (const fw::ChartDataPoint& p : view->Chart().series[0].points)
        if (!p.label.isEmpty()) labels.push_back(p.label.toStdString());
    EXPECT_EQ(labels, (std::vector<std::string>{"P10: -70", "P75: 50", "P90: 200"}));

    // Export > Statistics: the header, then the profile's row, each number as the program
    // writes it (trailing zeros dropped), from the figures worked out above. The median is the
    // 50th percentile; skewness and kurtosis by their central-moment formulas.
    double m3 = 0.0, m4 = 0.0;
    for (const Outcome& o : kDrillOutcomes) {
        m3 += o.probability * std::pow(o.value - by_hand.mean, 3);
        m4 += o.probability * std::pow(o.value - by_hand.mean, 4);
    }
    const auto n = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.4f", v);
        std::string s = text;
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        return s == "-0" ? std::string("0") : s;
    };
    std::string row = "drill,";
    for (double v : {by_hand.mean, by_hand.percentiles[2], -70.0, 200.0, by_hand.variance, by_hand.sd,
                     m3 / std::pow(by_hand.sd, 3), m4 / std::pow(by_hand.variance, 2)})
        row += n(v) + ",";
    for (double v : by_hand.percentiles) row += n(v) + ",";
    next_file_ = (desktop_.folder() / "stats.csv").string();
    ASSERT_TRUE(Enabled(kCommandExportStatistics));
    App().RouteCommand(kCommandExportStatistics);
    next_file_.clear();
    EXPECT_EQ(read_file(desktop_.folder() / "stats.csv"),
              "Distribution Statistics\r\nDistribution,Mean,Median,Min,Max,Variance,StdDev,Skew,Kurtosis,P10,P25,"
              "P50,P75,P90\r\n" + row + "\r\n\r\n");
    number_display.decimal_places = 1;
}

// Ten equally likely outcomes 1..10: the cumulative probability reaches 0.1 k at outcome k, so
// by hand P10 is 1, P50 is 5 and P90 is 9 (the tenths add up to a hair below 0.9 in floating
// point, which must not move P90 to 10). The run log and the chart's labels say the same, and
// the decumulative curve, falling to 1 - 0.1 k, marks 0.9 at 1, 0.5 at 5 and 0.1 at 9.
TEST_F(ChartViewsTest, TheRiskProfileLabelsItsPercentilesAsTheRunLogDoes) {
    const char* const kTen =
        "chance X.{s1, s2, s3, s4, s5, s6, s7, s8, s9, s10} = {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};\n"
        "value V given X = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10;\n"
        "sequence:\n"
        "gamble on X then get V\n";
    CEditTextDoc& program = fixture::use_program(App(), "Ten", kTen);
    Frame().ActivateDocument(&program);
    Settle();
    if (!Checked(kCommandRiskProfileOn)) Click(kCommandRiskProfileOn);
    ASSERT_TRUE(Checked(kCommandRiskProfileOn));
    Frame().OnLogClearAll();
    App().RouteCommand(kCommandRunShownMethod);
    Settle();
    const std::string log = Frame().Log()->LogText();
    const std::size_t header = log.find("10th,\t50th,\t90th\r\n");
    ASSERT_NE(header, std::string::npos) << log;
    std::istringstream line(log.substr(header + std::strlen("10th,\t50th,\t90th\r\n")));
    double p10 = 0, p50 = 0, p90 = 0;
    char comma = 0;
    line >> p10 >> comma >> p50 >> comma >> p90;
    EXPECT_EQ(p10, 1.0);
    EXPECT_EQ(p50, 5.0);
    EXPECT_EQ(p90, 9.0);

    CDistribDoc* chart = fixture::last_document<CDistribDoc>();
    ASSERT_NE(chart, nullptr);
    Frame().ActivateDocument(chart);
    CJovDistribView* view = Active<CJovDistribView>();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetDistribDoc()->percentile_levels, (std::vector<double>{0.1, 0.5, 0.9}));
    const auto labels = [&] {
        std::vector<std::string> out;
        for (const fw::ChartDataPoint& p : view->Chart().series.at(0).points)
            if (!p.label.isEmpty()) out.push_back(p.label.toStdString());
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::string>{"P10: 1", "P50: 5", "P90: 9"}));
    Click(kCommandDecumulative);
    ASSERT_TRUE(view->decumulative);
    EXPECT_EQ(labels(), (std::vector<std::string>{"P90: 1", "P50: 5", "P10: 9"}));
}

TEST_F(ChartViewsTest, TornadosAndRainbowsOpenInTheirViewsAndExportTheirData) {
    fixture::use_program(App(), "Invest", kInvest);

    // A value tornado of Gain 50 / 100 / 150 (the market good with p 0.6).
    CBarGraphDoc* tornado = fixture::run_value_tornado(App(), {{"Gain", 50, 150}});
    ASSERT_NE(tornado, nullptr);
    // The project tree's double click activates the document (as for the profile above).
    Frame().ActivateDocument(tornado);
    CJovBarGraphView* bars = Active<CJovBarGraphView>();
    ASSERT_NE(bars, nullptr);
    // One horizontal bar, Gain, from the value at 50 (not investing: 0) to the value at 150
    // (0.6 x 150 - 0.4 x 80 = 58), around the base at 100 (28).
    const fw::ChartModel& t = bars->Chart();
    EXPECT_TRUE(t.rotated);
    ASSERT_EQ(t.x.categories.size(), 1u);
    EXPECT_EQ(t.x.categories[0].toStdString(), "Gain");
    double low = 1e300, high = -1e300;
    for (const fw::ChartSeries& s : t.series)
        for (const fw::ChartDataPoint& p : s.points) {
            low = std::min({low, p.y, p.y2});
            high = std::max({high, p.y, p.y2});
        }
    EXPECT_NEAR(low, invest_value(50, 0.6), 1e-9);
    EXPECT_NEAR(high, invest_value(150, 0.6), 1e-9);
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_NEAR(t.lines[0].value, invest_value(100, 0.6), 1e-9);
    // F1 opens the chart kind's help; Copy puts the chart on the clipboard as an image and as
    // SVG; printing writes a page.
    std::string topic;
    fw::SetHelpTopicHandler([&topic](const std::string& t) { topic = t; });
    QTest::keyClick(bars, Qt::Key_F1);
    fw::SetHelpTopicHandler(nullptr);
    EXPECT_EQ(topic, "IDR_CYCLONETYPE");
    ASSERT_TRUE(Enabled(kEditCopy));
    App().RouteCommand(kEditCopy);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(copied->hasImage());
    const QString svg = QString::fromUtf8(copied->data(QStringLiteral("image/svg+xml")));
    EXPECT_TRUE(svg.contains(QStringLiteral("<svg"))) << svg.left(200).toStdString();
    EXPECT_TRUE(svg.contains(QStringLiteral(">Gain</text>")));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((desktop_.folder() / "tornado.pdf").string()));
    bars->Canvas()->Print(printer);
    EXPECT_EQ(read_file(desktop_.folder() / "tornado.pdf").substr(0, 4), "%PDF");

    EXPECT_EQ(Export("tornado.csv"), Golden("tornado.csv"));
    EXPECT_EQ(Export("tornado.xml"), Golden("tornado.xml"));

    // A one-way rainbow of Gain 0..150 in four runs: the policy changes between 50 and 100.
    CSensDoc* rainbow = fixture::run_one_way_rainbow(App(), QStringLiteral("Gain"), QStringLiteral("0"),
                                                     QStringLiteral("150"), QStringLiteral("4"));
    ASSERT_NE(rainbow, nullptr);
    Frame().ActivateDocument(rainbow);
    CJovRainbowView* one_way = Active<CJovRainbowView>();
    ASSERT_NE(one_way, nullptr);
    // The black curve through the four steps, then per policy (not investing at 0 and 50,
    // investing at 100 and 150) its area and its markers, each policy in its own colour.
    const fw::ChartModel& r = one_way->Chart();
    ASSERT_EQ(r.series.size(), 5u);
    EXPECT_EQ(r.series[0].name.toStdString(), "Line");
    ASSERT_EQ(r.series[0].points.size(), 4u);
    ASSERT_EQ(r.series[2].points.size(), 2u);
    ASSERT_EQ(r.series[4].points.size(), 2u);
    const double gains[4] = {0, 50, 100, 150};
    for (int i = 0; i < 4; ++i) {
        const fw::ChartDataPoint& p = r.series[0].points[static_cast<std::size_t>(i)];
        EXPECT_NEAR(p.x, gains[i], 1e-9);
        EXPECT_NEAR(p.y, invest_value(gains[i], 0.6), 1e-9);
        const fw::ChartDataPoint& marker = r.series[i < 2 ? 2 : 4].points[static_cast<std::size_t>(i % 2)];
        EXPECT_NEAR(marker.x, gains[i], 1e-9);
        EXPECT_NEAR(marker.y, invest_value(gains[i], 0.6), 1e-9);
    }
    EXPECT_NE(r.series[2].colour, r.series[4].colour);
    EXPECT_EQ(Export("rainbow.csv"), Golden("rainbow.csv"));
    EXPECT_EQ(Export("rainbow.xml"), Golden("rainbow.xml"));
}

TEST_F(ChartViewsTest, XYAndBubbleChartsPlaceTheirPointsAndExportThem) {
    // Three projects with NPV, risk and investment; the charts plot risk across and NPV up,
    // the bubbles sized by investment.
    const double projects[3][3] = {{100, 20, 40}, {60, 10, 10}, {150, 35, 90}};
    const char* const names[3] = {"North", "South", "East"};
    for (bool xy : {true, false}) {
        SCOPED_TRACE(xy ? "X-Y" : "bubble");
        auto made = make_document<CBubbleDoc>(test_workspace());
        made->key = desktop_workspace()->NewSubDocKey();
        made->title = xy ? "Projects XY" : "Projects Bubbles";
        made->chart_kind = xy ? kBubbleXY : 0;
        const std::vector<std::string> series = {xy ? "XY Data" : "Bubble Data"};
        made->InitSeries(1, &series);
        made->attribute_count = 3;
        made->attribute_names = {"NPV", "Risk", "Investment"};
        for (int i = 0; i < 3; ++i)
            made->AddPoint(0, names[i], names[i], {projects[i][0], projects[i][1], projects[i][2]}, {i, 0}, 0x20, "", -1,
                           45, 10);
        made->SetAxes(1, 0, 2);
        CJovSubDoc& doc = desktop_workspace()->AddDocument(std::move(made));
        Frame().ActivateDocument(&doc);
        CJovPointView* view = Active<CJovPointView>();
        ASSERT_NE(view, nullptr);
        const fw::ChartModel& chart = view->Chart();
        // The bubble chart's legend names the ends of its size scale: the greatest investment
        // and the least, entries without points.
        ASSERT_EQ(chart.series.size(), xy ? 1u : 3u);
        if (!xy) {
            EXPECT_EQ(chart.series[1].name.toStdString(), "Greatest Investment");
            EXPECT_EQ(chart.series[2].name.toStdString(), "Least Investment");
            EXPECT_TRUE(chart.series[1].points.empty());
        }
        ASSERT_EQ(chart.series[0].points.size(), 3u);
        // Every project lands at (risk, NPV), with its name, whatever order the series keeps.
        for (int i = 0; i < 3; ++i) {
            int found = 0;
            for (const fw::ChartDataPoint& p : chart.series[0].points)
                if (p.label.toStdString() == names[i]) {
                    ++found;
                    EXPECT_DOUBLE_EQ(p.x, projects[i][1]);
                    EXPECT_DOUBLE_EQ(p.y, projects[i][0]);
                    if (!xy) {
                        EXPECT_DOUBLE_EQ(p.y2, projects[i][2]);
                    }
                }
            EXPECT_EQ(found, 1) << names[i];
        }
        EXPECT_EQ(chart.series[0].kind, xy ? fw::SeriesKind::Points : fw::SeriesKind::Bubbles);
        // The mouse over East shows its fly-over: its risk and NPV.
        const QPointF east = view->Canvas()->Layout().Map(35, 150);
        QTest::mouseMove(view->Canvas(), east.toPoint());
        Settle();
        const std::string tip = Frame().statusBar()->currentMessage().toStdString();
        EXPECT_NE(tip.find("35"), std::string::npos) << tip;
        const std::string stem = xy ? "xy" : "bubble";
        EXPECT_EQ(Export(stem + ".csv"), Golden(stem + ".csv"));
        EXPECT_EQ(Export(stem + ".xml"), Golden(stem + ".xml"));
    }
}

}  // namespace
}  // namespace jov
