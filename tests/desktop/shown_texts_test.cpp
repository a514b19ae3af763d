// Texts as the running main window shows them, one row per text a user reads: each row puts
// the text where the program puts it and reads back what can be seen, against the text the
// program is to show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/run/rainbow_setup.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "tests/support/chart_window.h"
#include "tests/support/invest_model.h"
#include "tests/support/sensitivity_runs.h"

namespace jov {
namespace {

class ShownTextsTest : public fixture::ChartWindowTest {
protected:
    ShownTextsTest() : fixture::ChartWindowTest("jov-texts-") {}

    // The columns of a tabbed line of the session log as they stand on the screen: each column's
    // text with as many blanks after it as the gap to the next column holds (at least one when
    // the columns stand apart).
    std::string LogColumns(const std::string& line) {
        Frame().OnLogClearAll();
        Frame().AppendSessionLog(line + "\r\n", nullptr, 0);
        CLogEdit& log = *Frame().Log();
        const QString text = log.document()->toPlainText();
        const double blank = QFontMetricsF(log.font()).horizontalAdvance(QLatin1Char(' '));
        std::string shown;
        QTextCursor cursor(log.document());
        for (int i = 0; i < text.size() && text[i] != QLatin1Char('\n'); ++i) {
            if (text[i] != QLatin1Char('\t')) {
                shown += static_cast<char>(text[i].unicode());
                continue;
            }
            cursor.setPosition(i);
            const double before = log.cursorRect(cursor).left();
            cursor.setPosition(i + 1);
            const double after = log.cursorRect(cursor).left();
            shown += std::string(static_cast<std::size_t>((after - before) / blank), ' ');
        }
        return shown;
    }

    // The title of the value dialog the rainbow set-up opens, as far as its title bar shows it:
    // the whole title when the dialog is wide enough for it (and the bar's buttons), else cut.
    std::string ValueDialogTitle() {
        fixture::use_program(App(), "Invest", fixture::kInvest);
        std::string shown;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<CRBSensitivityAnalysisDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            QTimer::singleShot(0, [&] {
                auto* v = qobject_cast<CSensitivityValueDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(v, nullptr);
                QFont bold = v->font();
                bold.setBold(true);
                const int room = v->width() - 110;  // the dialog keeps 120 beside its title
                shown = QFontMetrics(bold).elidedText(v->windowTitle(), Qt::ElideMiddle, room).toStdString();
                v->reject();
            });
            d->Select(0)->click();
            d->reject();
        });
        App().RouteCommand(kCommandOneWayRainbow);
        Settle();
        return shown;
    }
};

TEST_F(ShownTextsTest, TextsReadAsTheProgramMeansThem) {
    struct Row {
        const char* what;
        std::function<std::string()> shown;
        // The text the user is to read; a row whose columns stand apart ends a column with a blank.
        std::function<bool(const std::string&)> reads_right;
    };
    const auto columns_apart = [](const std::string& shown) {
        return shown.rfind("Probability ", 0) == 0 && shown.find(" Events") != std::string::npos;
    };
    const std::vector<Row> rows = {
        {"the cut-set listing's heading in the session log",
         [this] { return LogColumns("Probability\tEvents"); }, columns_apart},
        {"its rule of dashes", [this] { return LogColumns("------------\t------------"); },
         [](const std::string& s) { return s.rfind("------------ ", 0) == 0 && s.size() > 25; }},
        {"the value dialog's title in a one-way rainbow", [this] { return ValueDialogTitle(); },
         [](const std::string& s) { return s == "Select Value for Rainbow Diagram"; }},
    };
    for (const Row& r : rows) {
        const std::string shown = r.shown();
        EXPECT_TRUE(r.reads_right(shown)) << r.what << ": \"" << shown << "\"";
    }
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

}  // namespace
}  // namespace jov
