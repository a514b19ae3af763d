// Find and Replace on a drawn model through the main window: "^p" finds a line break inside a
// comment, the search-in boxes decide what is searched, and a ';' in the search text turns
// the search in node data off.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/pool.h"
#include "model/draw_doc.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"
#include "views/ui/model_find.h"

namespace jov {
namespace {

// Drives the Find dialog of a drawn model from start to finish inside a running main window. The
// test draws one node, gives it a comment with a line break, then opens the dialog by command and
// works it from a callback while it is modal. The callback only copies what it sees into locals,
// and most checks run on those once the dialog has closed.
class ModelFindOptionsTest : public ::testing::Test {
protected:
    ~ModelFindOptionsTest() override { desktop_.Stop(); }
    CJovApp& App() { return *desktop_.app; }
    void Settle() { fixture::settle(App()); }
    fixture::DesktopApp desktop_{"jov-model-find-"};
};

TEST_F(ModelFindOptionsTest, LineBreaksSearchInBoxesAndSemicolons) {
    desktop_.Start();
    desktop_.AcceptNodeSheets();
    std::vector<std::string> boxes;
    // Message boxes are answered Yes at once, so none can hold up the run.
    desktop_.host->box = [&boxes](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDYES;
    };
    Settle();
    App().RouteCommand(kCommandNewModel);
    Settle();
    auto* view = dynamic_cast<CInflView*>(App().Frame()->ActiveView());
    ASSERT_NE(view, nullptr);
    CDrawDoc& model = view->Doc();
    App().RouteCommand(kCommandAddNode);
    Settle();
    QTest::mouseClick(view->Canvas(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(view->Canvas()->width() / 2, view->Canvas()->height() / 2));
    Settle();
    ModelNode* node = model.node_first[kDecisionNode];
    ASSERT_NE(node, nullptr);
    // The break is the pair CR LF, which the single "^p" in the search text has to match.
    const char comment[] = "first x\r\ny second";
    node->comment = pool_strdup_checked(model.pool, comment, static_cast<std::uint32_t>(std::strlen(comment)));
    QTest::mouseClick(view->Canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    Settle();

    std::string not_searched, found, comments_only;
    // These start as the opposite of what is expected, so the test fails if the callback never
    // runs.
    bool data_enabled = true, data_checked = true, find_enabled = true;
    // Registered before the command is routed, because the callback has to act while the dialog is
    // open.
    fixture::when_modal<CModelFindDlg>([&](CModelFindDlg* dialog) {
        EXPECT_FALSE(dialog->Comments()->isChecked());
        EXPECT_TRUE(dialog->GetPays()->isChecked());
        EXPECT_FALSE(dialog->MatchCase()->isChecked());  // a find starts without match case
        // The text occurs only in the node's comment, so the first search fails with Comments off
        // and the second succeeds with it on.
        dialog->FindEdit()->setText(QStringLiteral("x^py"));
        QTest::mouseClick(dialog->FindNextButton(), Qt::LeftButton);
        not_searched = dialog->Result()->text().toStdString();
        QTest::mouseClick(dialog->Comments(), Qt::LeftButton);
        QTest::mouseClick(dialog->FindNextButton(), Qt::LeftButton);
        found = dialog->Result()->text().toStdString();
        dialog->FindEdit()->setText(QStringLiteral("a;b"));
        data_enabled = dialog->Data()->isEnabled();
        data_checked = dialog->Data()->isChecked();
        // A click toggles a box, so only checked ones are clicked. With Data off too, nothing is
        // left to search and Find Next must be disabled.
        for (QCheckBox* box : {dialog->Names(), dialog->Comments(), dialog->GetPays()})
            if (box->isChecked()) QTest::mouseClick(box, Qt::LeftButton);
        find_enabled = dialog->FindNextButton()->isEnabled();
        // Despite its name, this holds the dialog's window title.
        comments_only = dialog->windowTitle().toStdString();
        dialog->reject();
    });
    App().RouteCommand(kTextFind);
    Settle();
    EXPECT_EQ(not_searched, kModelTextNotFound);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(found.rfind("Found in: ", 0), 0u) << found;
    EXPECT_FALSE(data_enabled);
    EXPECT_FALSE(data_checked);
    EXPECT_FALSE(find_enabled);
    EXPECT_EQ(comments_only, "Find");
}

}  // namespace
}  // namespace jov
