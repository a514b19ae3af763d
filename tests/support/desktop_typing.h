// Typing a program into the desktop program as a user does: Blank Program from the ribbon,
// the lines keyed into its window, then Driver to make it the workspace's driver program.
#pragma once

#include <QApplication>
#include <QPrinter>
#include <QString>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "framework/text_print.h"
#include "tests/support/print_to_pdf.h"
#include "workspace/ui/program_view.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov::fixture {

// Drill or skip, typed line by line: -70 to drill, then dry 0, wet 120 or soaking 270 with
// 0.5, 0.3, 0.2. Worked by hand: drilling is worth -70 + 0.3 * 120 + 0.2 * 270 = 20, skipping 0;
// one decision.
inline const std::vector<std::string> kDrill = {
    "decision Drill.{drill, skip};",
    "chance Oil.{dry, wet, soaking} = {0.5, 0.3};",
    "sequence:",
    "decide to Drill.drill then pay 70 then gamble on Oil.dry then get 0",
    "                                              on Oil.wet then get 120",
    "                                              on Oil.soaking then get 270",
    "       to Drill.skip then get 0",
};

// Runs `print` with the print dialog answered by printing into a PDF at `pdf`; the first four
// bytes of the file written, "%PDF" when the pages were printed.
inline std::string print_to_pdf(const std::filesystem::path& pdf, const std::function<void()>& print) {
    {
        PrintToPdf printer(pdf);
        print();
    }
    std::ifstream in(pdf, std::ios::binary);
    std::string head(4, '\0');
    in.read(head.data(), 4);
    return head;
}

// Lets the event loop fall idle, so that the posted refills and updates run.
inline void settle(CJovApp& app) {
    QTest::qWait(30);
    app.UpdateCommands();
}

inline CEditTextDoc& type_driver_program(CJovApp& app, const std::vector<std::string>& lines) {
    app.RouteCommand(kCommandNewProgram);
    settle(app);
    auto* view = dynamic_cast<CEditTextView*>(app.Frame()->ActiveView());
    EXPECT_NE(view, nullptr);
    ProgramEditView* editor = view->Editor();
    editor->setFocus();
    for (const std::string& line : lines) {
        QTest::keyClicks(editor, QString::fromStdString(line));
        QTest::keyClick(editor, Qt::Key_Return);
    }
    CEditTextDoc& program = view->Doc();
    app.RouteCommand(kProgramDriverToggle);
    settle(app);
    return program;
}

// Runs the analysis shown on the ribbon on the active window and returns the log it wrote.
// A run brings the charts it makes to the front; the test goes on in the window it ran from,
// as a user clicks that window's tab again.
inline std::string run_shown_analysis(CJovApp& app) {
    app.Frame()->OnLogClearAll();
    fw::View* from = app.Frame()->ActiveView();
    CJovSubDoc* from_document = from != nullptr && from->GetDocument() != nullptr ? from->GetDocument()->SubDoc() : nullptr;
    app.RouteCommand(kCommandRunShownMethod);
    settle(app);
    if (from_document != nullptr && desktop_workspace() != nullptr) {
        for (const auto& d : desktop_workspace()->documents())
            if (d.get() == from_document) {
                app.Frame()->ActivateDocument(from_document);
                settle(app);
                break;
            }
    }
    return app.Frame()->Log()->LogText();
}

// Runs `act` on the modal dialog of type D as soon as one is shown (tried every 10 ms, up to
// `tries` times). A watcher for a dialog that must not open is given `stop`: once it is true the
// watcher gives up, so it cannot take a dialog a later step opens.
template <class D, class F>
void when_modal(F act, int tries = 500, const bool* stop = nullptr) {
    QTimer::singleShot(10, [act, tries, stop] {
        if (stop != nullptr && *stop) return;
        if (auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget()))
            act(dialog);
        else if (tries > 0)
            when_modal<D>(act, tries - 1, stop);
    });
}

}  // namespace jov::fixture
