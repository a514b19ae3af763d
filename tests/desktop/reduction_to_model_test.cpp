// Reducing a risk profile into a model: the reduction dialog offers the workspace's models, and
// the chosen one gets the reduced event as a chance node whose values and probabilities are the
// two-point event worked out by hand from the profile's moments, under one undo step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cmath>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/run/reduction_setup.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/drawing_undo.h"
#include "model/string_table.h"
#include "results/distribution_document.h"
#include "tests/results/profile_builder.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov {
namespace {

using testing_profiles::make_points;

// Decodes one of the node's string tables from three parallel arrays that share the index: data,
// entry count and byte size. The test reads table 0 for probabilities and table 1 for values. A
// failed decode gives the single entry "damaged", so the callers' check for two entries stops the
// test before an element is read.
std::vector<std::string> table(const ModelNode* node, int which) {
    auto texts = decode_string_table(node->tables[which], node->table_entries[which], node->table_bytes[which]);
    return texts ? *texts : std::vector<std::string>{"damaged"};
}

TEST(ReductionToModel, ChosenModelGetsTheReducedChanceNode) {
    std::vector<std::string> boxes;
    fixture::DesktopApp desktop("jov-reduce-model-");
    desktop.Start();
    // The handler records each message and answers IDOK. It holds a reference to boxes, which is
    // declared before desktop and so outlives it.
    desktop.host->box = [&boxes](const std::string& text, unsigned) {
        boxes.push_back(text);
        return IDOK;
    };
    fixture::settle(*desktop.app);
    desktop.app->RouteCommand(kCommandNewModel);
    fixture::settle(*desktop.app);
    CDrawDoc* model = nullptr;
    // The scan has no break, so the last drawing document in the workspace is the one used.
    for (const auto& doc : desktop_workspace()->documents())
        if (auto* m = dynamic_cast<CDrawDoc*>(doc.get())) model = m;
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(make_drawing_undo(*model, 0));
    // Counted before the reduction, so the later check holds whatever nodes the new model starts
    // with.
    const int before = model->NodeCount();

    auto made = make_document<CDistribDoc>(test_workspace());
    made->key = desktop_workspace()->NewSubDocKey();
    auto& chart = static_cast<CDistribDoc&>(desktop_workspace()->AddDocument(std::move(made)));
    DistribList& list = desktop_workspace()->distribList;
    const int index = list.Add(make_points({{0, 0.25}, {1, 0.5}, {2, 0.25}}), "Demand", 0, 0, 0, 0, 0, -1, true);
    chart.SetProfileSlot(0, 1, "", list.GetData(index), 0, 0);

    const std::string title = model->title;
    // Queued before ReduceDistribution because that call runs the dialog modally: the timer fires
    // inside its event loop, fills in the form and accepts it. The title is captured by value.
    QTimer::singleShot(0, [title] {
        auto* d = qobject_cast<CReductionDlg*>(QApplication::activeModalWidget());
        if (d == nullptr) {
            ADD_FAILURE() << "no reduction dialog";
            return;
        }
        d->States()->setText(QStringLiteral("2"));
        d->Log()->setChecked(false);
        d->Clipboard()->setChecked(false);
        EXPECT_FALSE(d->OkButton()->isEnabled());  // no output chosen
        EXPECT_EQ(d->Models()->itemText(0).toStdString(), "(none)");
        const int at = d->Models()->findText(QString::fromStdString(title));
        // findText gives -1 for a missing title and entry 0 is "(none)", so only an index above 0
        // is a real model.
        ASSERT_GT(at, 0);
        // With log and clipboard off, the model is the only output, so choosing it is what enables
        // OK again.
        d->Models()->setCurrentIndex(at);
        EXPECT_TRUE(d->OkButton()->isEnabled());
        d->accept();
    });
    ASSERT_TRUE(desktop.app->ReduceDistribution(chart));
    EXPECT_TRUE(boxes.empty());  // no log or clipboard: no completion message
    ASSERT_EQ(model->NodeCount(), before + 1);
    const ModelNode* node = model->node_first[kChanceNode];
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetName(true), "Demand");
    std::vector<std::string> states;
    node->GetStateNames(states, true);
    ASSERT_EQ(states.size(), 2u);
    // Mean 1 and variance 0.5, symmetric: the points 1 -+ sqrt(0.5), each with probability 0.5.
    const auto values = table(node, 1);
    ASSERT_EQ(values.size(), 2u);
    // Table entries are text, so they are parsed before comparing: about 0.2929 here and 1.7071
    // next.
    EXPECT_NEAR(std::atof(values[0].c_str()), 1 - std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(std::atof(values[1].c_str()), 1 + std::sqrt(0.5), 1e-12);
    const auto probabilities = table(node, 0);
    ASSERT_EQ(probabilities.size(), 2u);
    EXPECT_NEAR(std::atof(probabilities[0].c_str()), 0.5, 1e-12);
    // The last state's probability is left blank; only the first, 0.5, is written, and the rest up
    // to 1 is implied.
    EXPECT_EQ(probabilities[1], "");
    const std::vector<const char*> captions = drawing_undo_captions(*model);
    ASSERT_FALSE(captions.empty());
    EXPECT_STREQ(captions[0], "New Reduction Node(s)");
    desktop.Stop();
}

}  // namespace
}  // namespace jov
