// A test that draws models in the running desktop program: the program started for drawing
// (drawn arcs with their usual influence types, every message box kept in `boxes_`, every node
// definition sheet closed with OK), and the model window driven as a user does: commands as the
// ribbon gives them and clicks on the diagram's canvas.
#pragma once

#include <string>
#include <vector>

#include <QPoint>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ui/shell/desktop_app.h"
#include "app/ui/shell/main_frame.h"
#include "core/command_ids.h"
#include "model/draw_doc.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_commands.h"
#include "tests/support/desktop_typing.h"
#include "views/ui/diagram_canvas.h"
#include "views/ui/infl_view.h"

namespace jov::fixture {

class DrawingDesktopTest : public ::testing::Test {
protected:
    explicit DrawingDesktopTest(const char* prefix) : desktop_(prefix) {}
    ~DrawingDesktopTest() override { desktop_.Stop(); }

    // Starts the program for drawing; the sheet that opens on every node just placed is closed
    // with OK.
    void StartDrawing() {
        start_drawing_desktop(desktop_, boxes_);
        desktop_.AcceptNodeSheets();
    }

    CJovApp& App() { return *desktop_.app; }
    CMainFrame& Frame() { return *App().Frame(); }
    void Settle() { settle(App()); }
    void Command(int id) { command(App(), id); }
    CInflView* View() { return dynamic_cast<CInflView*>(Frame().ActiveView()); }
    DiagramCanvas& Canvas() { return *View()->Canvas(); }
    void Click(const QPoint& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(&Canvas(), Qt::LeftButton, modifiers, at);
        Settle();
    }
    // Blank Model from the ribbon; the model of the window it opens (null: none opened).
    CDrawDoc* NewModel() {
        App().RouteCommand(kCommandNewModel);
        Settle();
        return View() != nullptr ? &View()->Doc() : nullptr;
    }
    // Activates the window of `model` and runs the analysis shown on the ribbon; the log it wrote.
    std::string Run(CDrawDoc* model) {
        Frame().ActivateDocument(model);
        Settle();
        return run_shown_analysis(App());
    }

    DesktopApp desktop_;
    std::vector<std::string> boxes_;
};

}  // namespace jov::fixture
