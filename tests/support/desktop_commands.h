// Steps in the running desktop program: starting it for drawing models with every message box
// kept, commands given as the ribbon gives them, a drag with the mouse, and the round trip of a
// workspace through its file: saved with File Save, a new workspace with File New, and the saved
// file opened again.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QPoint>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/ui/shell/desktop_app.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "tests/support/desktop_app.h"
#include "tests/support/desktop_typing.h"
#include "workspace/workspace.h"
#include "tests/support/desktop_workspace.h"

namespace jov::fixture {

// The influence types an arc drawn in these tests starts with: value influence into value and
// chance nodes, probability influence into chance nodes.
inline constexpr int kDrawnInfluenceDefaults = 0x1000 | 0x200 | 0x100;

// Writes the program's profile so that drawn arcs start with kDrawnInfluenceDefaults; before
// the program starts.
inline void write_drawn_influence_profile(const DesktopApp& desktop) {
    std::ofstream(desktop.folder() / "Jov.ini") << "[Jov]\nInflTypeDefaults=" << kDrawnInfluenceDefaults << "\n";
}

// Starts the program with that profile; every message box is kept in `boxes` and answered OK
// when its buttons are OK and Cancel, Yes otherwise.
inline void start_drawing_desktop(DesktopApp& desktop, std::vector<std::string>& boxes) {
    write_drawn_influence_profile(desktop);
    desktop.Start();
    desktop.host->box = [&boxes](const std::string& text, unsigned style) {
        boxes.push_back(text);
        // Existing extracted database data is extracted again (a test that takes the existing
        // data answers the question itself).
        if (text.rfind("Previously extracted ", 0) == 0) return IDNO;
        return (style & 0xFu) == 1u ? IDOK : IDYES;
    };
}

// Gives command `id` once the event loop has settled, as a click on its ribbon button would; the
// command must be enabled then.
inline void command(CJovApp& app, int id) {
    settle(app);
    ASSERT_TRUE(app.QueryCommandState(id).enabled) << id;
    app.RouteCommand(id);
    settle(app);
}

// Whether command `id` is enabled once the event loop has settled.
inline bool command_enabled(CJovApp& app, int id) {
    settle(app);
    return app.QueryCommandState(id).enabled;
}

// Drags with the left button held from `from` to `to` on `widget`, by way of the point halfway,
// then lets the event loop settle.
inline void drag(CJovApp& app, QWidget& widget, const QPoint& from, const QPoint& to,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mousePress(&widget, Qt::LeftButton, modifiers, from);
    QTest::mouseMove(&widget, (from + to) / 2);
    QTest::mouseMove(&widget, to);
    QTest::mouseRelease(&widget, Qt::LeftButton, modifiers, to);
    settle(app);
}

// Saves the workspace as `path` with File Save; true when the file is there afterwards.
inline bool save_workspace(CJovApp& app, const std::filesystem::path& path) {
    desktop_workspace()->pathName = path.string();
    app.RouteCommand(kCommandFileSave);
    settle(app);
    return std::filesystem::exists(path);
}

// File New: an empty workspace in place of the current one.
inline void new_workspace(CJovApp& app) {
    app.RouteCommand(kCommandFileNew);
    settle(app);
}

// A new workspace, then the workspace file at `path` opened; the last document of type D that
// the opened workspace holds, or null.
template <class D>
D* reopen_workspace(CJovApp& app, const std::filesystem::path& path) {
    new_workspace(app);
    app.OpenDocumentFile(path.string());
    settle(app);
    D* found = nullptr;
    for (const auto& d : desktop_workspace()->documents())
        if (auto* document = dynamic_cast<D*>(d.get())) found = document;
    return found;
}

}  // namespace jov::fixture
