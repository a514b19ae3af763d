// What any window may ask of the frame it lives in: the status bar, the zoom pane, the ribbon's
// contextual tabs and selector controls, the list choosers, the page margins, the command
// update and bringing a document forward. The desktop program implements it once; a window
// receives it at construction from its document template, beside the host interface of its
// own kind (what only that kind of window needs).
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace jov {
class CJovSubDoc;
}

namespace jov::fw {

struct RibbonControl;
class View;

// Page margins in inches (left, top, right, bottom); as framework/text_print.h names them.
using PrintMargins = std::array<double, 4>;

class Shell {
public:
    virtual ~Shell() = default;

    // The window dialogs are parented to (the main window).
    virtual QWidget* Window() = 0;

    // ---- Status bar
    // The text of the first pane.
    virtual void SetStatusText(const QString& text) = 0;
    // The zoom pane: the slider shows `percent`, and with `with_pane` the percentage beside it
    // too. Moving the slider then zooms the active view (View::OnZoomSlider).
    virtual void ShowZoom(int percent, bool with_pane = true) = 0;
    // The Zoom dialog started on `percent`: the percentage chosen, or -1 when cancelled.
    virtual int AskZoom(int percent) = 0;

    // ---- Ribbon
    // Shows or hides a contextual tab (its tab id); `select` also selects it when shown. A main
    // tab is never hidden: showing it with `select` selects it.
    virtual void ShowContextTab(int tab, bool show, bool select = false) = 0;
    // The combo and edit boxes and galleries of command `id`: the text shown, the entry chosen
    // (-1: none), and showing a text or marking an entry.
    virtual std::string SelectorText(int id) = 0;
    virtual int SelectorEntry(int id) = 0;
    virtual void ShowSelectorText(int id, const std::string& text) = 0;
    virtual void ShowSelectorEntry(int id, int entry) = 0;
    // The control of command `id` (its first place), or null: a window sets its text, choices
    // and state there, then shows them all with ShowSelectors.
    virtual RibbonControl* Control(int id) = 0;
    virtual void ShowSelectors() = 0;
    // Brings every command's enabled state, check and label up to date.
    virtual void UpdateCommands() = 0;

    // ---- Choosers
    // Picks one of the lines; -1 when cancelled. `help_topic`: the topic F1 opens in the list
    // (empty: the list's own).
    virtual int ChooseFromList(const std::string& caption, const std::vector<std::string>& lines,
                               const std::string& help_topic = std::string()) = 0;
    // Picks any number of the lines (their positions, ascending); empty when cancelled.
    virtual std::vector<int> ChooseSeveralFromList(const std::string& caption,
                                                   const std::vector<std::string>& lines) = 0;

    // ---- Printing, tips, long steps, documents
    // The page margins Page Setup keeps, in inches.
    virtual PrintMargins PageMargins() = 0;
    // Whether hover tips are on, and switching them.
    virtual bool TipsOn() = 0;
    virtual void SetTips(bool on) = 0;
    // Runs a long step under the cancel dialog showing `message`; the step stops itself when
    // the user cancels.
    virtual void RunWithCancel(const std::function<void()>& work, const char* message) = 0;
    // Brings the document's window to the front, making one when it has none.
    virtual void ActivateDocument(CJovSubDoc* document) = 0;
    // The workspace's documents changed (one added, removed or retitled): the project tree and
    // the frame's title follow.
    virtual void WorkspaceChanged() = 0;
};

}  // namespace jov::fw
