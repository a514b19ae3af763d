// Sensitivity runs of a program through the running desktop program: the program made the
// workspace's main model, then Value Tornado or One-Way Rainbow given from the ribbon with its
// set-up dialog filled in as a user would.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/run/analysis_setup.h"
#include "app/ui/shell/desktop_app.h"
#include "app/ui/run/rainbow_setup.h"
#include "core/command_ids.h"
#include "framework/cell_table.h"
#include "results/bar_graph_doc.h"
#include "results/sensitivity_document.h"
#include "tests/support/desktop_typing.h"
#include "tests/support/invest_model.h"
#include "workspace/workspace.h"
#include "tests/support/workspace_holder.h"

namespace jov::fixture {

// The last document of type D in the workspace, or null.
template <class D>
D* last_document() {
    D* found = nullptr;
    for (const auto& d : test_workspace()->documents())
        if (auto* document = dynamic_cast<D*>(d.get())) found = document;
    return found;
}

// A program titled `title` holding `text`, made the workspace's main model and analysed by the
// decision tree.
inline CEditTextDoc& use_program(CJovApp& app, const std::string& title, const char* text) {
    CEditTextDoc& program = test_workspace()->AddProgram(title);
    program.SetText(text);
    program.run_options.evaluation_method = 1;
    test_workspace()->SetMainModel(&program);
    settle(app);
    return program;
}

// One input of a tornado with the settings it swings between.
struct TornadoInput {
    std::string input;
    double low, high;
};

// Value Tornado with its set-up dialog answered: the rows of `inputs` ticked with their low and
// high settings, every other row unticked. `listed`, when given, receives the ticked inputs in
// the order the dialog lists them. Returns the tornado's document, or null when none was made.
inline CBarGraphDoc* run_value_tornado(CJovApp& app, const std::vector<TornadoInput>& inputs,
                                       std::vector<std::string>* listed = nullptr) {
    QTimer::singleShot(0, [inputs, listed] {
        auto* d = qobject_cast<CCompileStructDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        fw::CellTableModel& rows = *d->Rows();
        // Every row of the set-up grid runs: the rows not asked for are removed.
        for (int r = rows.rowCount() - 1; r >= 0; --r) {
            const std::string input = rows.Text(r, CCompileStructDlg::kColumnInput).toStdString();
            bool wanted = false;
            for (const TornadoInput& s : inputs) wanted = wanted || input == s.input;
            if (wanted) continue;
            d->FocusRow(r);
            d->RemoveButton()->click();
        }
        for (int r = 0; r < rows.rowCount(); ++r) {
            const std::string input = rows.Text(r, CCompileStructDlg::kColumnInput).toStdString();
            const TornadoInput* swing = nullptr;
            for (const TornadoInput& s : inputs)
                if (input == s.input) swing = &s;
            if (swing == nullptr) continue;
            if (listed != nullptr) listed->push_back(input);
            rows.setData(rows.index(r, CCompileStructDlg::kColumnLow), QString::number(swing->low));
            rows.setData(rows.index(r, CCompileStructDlg::kColumnHigh), QString::number(swing->high));
        }
        d->accept();
    });
    app.RouteCommand(kCommandValueTornado);
    settle(app);
    return last_document<CBarGraphDoc>();
}

// One-Way Rainbow with its set-up dialog answered: the value `value` (picked in the value
// dialog that Select opens) from `from` to `to` in `steps` runs. Returns the rainbow's
// document, or null when none was made.
inline CSensDoc* run_one_way_rainbow(CJovApp& app, const QString& value, const QString& from, const QString& to,
                                     const QString& steps) {
    QTimer::singleShot(0, [value, from, to, steps] {
        auto* d = qobject_cast<CRBSensitivityAnalysisDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        QTimer::singleShot(0, [value] {
            auto* v = qobject_cast<CSensitivityValueDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(v, nullptr);
            v->Values()->setCurrentIndex(v->Values()->findText(value));
            v->OkButton()->click();
        });
        d->Select(0)->click();
        d->From(0)->setText(from);
        d->To(0)->setText(to);
        d->Steps(0)->setText(steps);
        d->OkButton()->click();
    });
    app.RouteCommand(kCommandOneWayRainbow);
    settle(app);
    return last_document<CSensDoc>();
}

// The invest model as the program "Invest", and its one-way rainbow of Gain from 0 to 150 in
// four runs: not investing at 0 and 50 (0.6 g - 32 is not above 0), investing at 100 and 150.
inline CSensDoc* run_invest_gain_rainbow(CJovApp& app) {
    use_program(app, "Invest", kInvest);
    return run_one_way_rainbow(app, QStringLiteral("Gain"), QStringLiteral("0"), QStringLiteral("150"),
                               QStringLiteral("4"));
}

}  // namespace jov::fixture
