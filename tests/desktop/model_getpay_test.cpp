// A program without a sequence run from the main window: the model get/pay dialog asks for the
// final output. With one value that nothing refers to, it takes that value unseen; with two it
// proposes the first in the program's order and takes what the user types; Cancel ends the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "nodedef/ui/model_getpay_dialog.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"

namespace jov {
namespace {

class ModelGetPayTest : public ::testing::Test {
protected:
    ~ModelGetPayTest() override { desktop_.Stop(); }
    void Start() {
        desktop_.Start();
        desktop_.host->box = [this](const std::string& text, unsigned style) {
            boxes_.push_back(text);
            return (style & 0xFu) == 1u ? IDOK : IDYES;
        };
        fixture::settle(App());
    }
    CJovApp& App() { return *desktop_.app; }

    fixture::DesktopApp desktop_{"jov-model-getpay-"};
    std::vector<std::string> boxes_;
};

// Revenue = 30 x 3 = 90; Price and Units are referred to, so Revenue is the only candidate.
TEST_F(ModelGetPayTest, TheOnlyCandidateIsTakenUnseen) {
    Start();
    fixture::type_driver_program(App(), {"value Price = 30;", "value Units = 3;", "value Revenue = Price * Units;"});
    // A dialog that shows itself is noted and closed; the watch ends with the run.
    bool shown = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&shown] {
        if (auto* dialog = qobject_cast<CModelGetPayDlg*>(QApplication::activeModalWidget())) {
            shown = true;
            dialog->reject();
        }
    });
    watch.start(10);
    const std::string log = fixture::run_shown_analysis(App());
    watch.stop();
    EXPECT_FALSE(shown);
    EXPECT_NE(log.find("Expected value = 90"), std::string::npos) << log;
}

// Cost (10) comes before Revenue in the program's order and is proposed; "Revenue - Cost" gives
// 90 - 10 = 80. Cancel ends the run without a result.
TEST_F(ModelGetPayTest, TheUserTypesTheExpressionOrCancels) {
    Start();
    fixture::type_driver_program(App(),
                                 {"value Price = 30;", "value Units = 3;", "value Revenue = Price * Units;",
                                  "value Cost = 10;"});
    std::string proposed;
    fixture::when_modal<CModelGetPayDlg>([&proposed](CModelGetPayDlg* dialog) {
        proposed = dialog->Expression()->text().toStdString();
        dialog->reject();
    });
    std::string log = fixture::run_shown_analysis(App());
    EXPECT_EQ(proposed, "Cost");
    EXPECT_EQ(log.find("Expected value ="), std::string::npos) << log;

    fixture::when_modal<CModelGetPayDlg>([](CModelGetPayDlg* dialog) {
        dialog->Expression()->selectAll();
        QTest::keyClicks(dialog->Expression(), "Revenue - Cost");
        dialog->accept();
    });
    log = fixture::run_shown_analysis(App());
    EXPECT_NE(log.find("Expected value = 80"), std::string::npos) << log;
}

}  // namespace
}  // namespace jov
