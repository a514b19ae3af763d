// The program editor's window: paints the editor's lines from its top line in a fixed-pitch
// font (any font the user picks measures as it draws) with the selection highlighted and the
// caret at its column, and turns keys (characters,
// Tab, Backspace, Delete, the Ctrl line keys, Insert, Shift with the caret keys, Ctrl with
// Left and Right (words) or PgUp and PgDn, the Ctrl scroll letters, Ctrl+Z or F4
// for undo, Ctrl+Y or Ctrl+Shift+Z for redo, the clipboard keys), clicks and drags,
// scroll-bar actions and the wheel into the editor's recorded edits, caret moves, selections
// and scroll codes. The text, the caret and the
// undo ring are the plain classes of workspace/text_editor.h and workspace/text_undo.h, which
// the window does not own.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "core/command_ids.h"
#include "framework/document.h"

#include "workspace/text_editor.h"
#include "workspace/text_undo.h"

namespace jov::fw {

class ProgramEditView : public QAbstractScrollArea {
    Q_OBJECT
public:
    ProgramEditView(TextEditorState& state, TextUndoRing& ring, QWidget* parent = nullptr);

    TextEditorState& State() { return state_; }
    TextUndoRing& Ring() { return ring_; }

    // Measures the font and sets the editor's page from the viewport's size.
    void SetTextFont(const QFont& font);
    const QFont& TextFont() const { return font_; }
    int LineHeight() const { return line_height_; }
    int CharWidth() const { return char_width_; }

    // Vertical scroll by the editor's codes (kGoto...) as one handled message: the caret keeps
    // its window cell, so the ring records the caret's move.
    void VScroll(int code, std::int32_t count = 0);

    // The editing commands, each one handled message on the ring.
    void Type(int ch);
    void Undo();
    void Redo();
    void DeleteSelection();
    void Copy();
    void Cut();
    void Paste();
    void ToggleOverwrite();
    // Types `text` at the caret as one undoable step (a selection stays).
    void InsertText(const std::string& text);
    // Select All: from the start of the text to the end of its last line.
    void SelectAll();
    // Finds the next occurrence of the one-line selection (or of the search text).
    void FindSelection();
    // Scrolls the view one line up (kGotoLineUp) or down with the caret on its text line.
    void ScrollLine(int code);
    // Shows the text and caret as they are now (after a change made elsewhere).
    void Refresh() { Changed(); }

Q_SIGNALS:
    // The text changed through the window.
    void TextChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void UpdatePage();
    void SyncScrollBars();
    void OnVerticalAction(int action);
    void OnHorizontalAction(int action);
    void MoveCaret(std::int32_t line, std::int32_t column, bool shift = false);
    // The display width of line `line` (0 below the text).
    std::int32_t LineWidth(std::int32_t line) const;
    // The text line and column of the character boundary nearest to a point of the viewport.
    std::pair<std::int32_t, std::int32_t> CellAt(const QPoint& at) const;
    // The display text of text line `line` (tabs expanded; empty below the text).
    std::string DisplayLine(std::int32_t line) const;
    // The viewport x of display column `column` of a line whose display text is `text`:
    // the text as the font draws it, and beyond its end one average character per column.
    int ColumnX(std::string_view text, std::int32_t column) const;
    // The column one character left (`step` -1) or right (+1) of `column` on `line`: a
    // character beyond ASCII is several bytes of the text, passed over as one.
    std::int32_t StepColumn(std::int32_t line, std::int32_t column, int step) const;
    void Changed();

    TextEditorState& state_;
    TextUndoRing& ring_;
    QFont font_;
    int line_height_ = 1;
    int char_width_ = 1;
    int ascent_ = 0;
    bool dragging_ = false;  // the left button is down in the text
    std::uint64_t seen_changes_ = 0;
};

}  // namespace jov::fw

// ---- The view of a program, driver program or command program document ----------------------

namespace jov {
class CEditTextDoc;
struct RunContext;
}  // namespace jov

namespace jov::fw {

class MainFrameBase;

// The most characters a chosen value or event name types in.
inline constexpr std::size_t kMaxInsertedName = 1023;
inline constexpr char kProgramHelpTopic[] = "IDR_PROGRAMTYPE";
inline constexpr char kCommandProgramHelpTopic[] = "IDR_COMMANDTYPE";

inline constexpr char kDriverOffQuestion[] =
    "This model has output associated with it. If you change it to not be a driver program, "
    "the saved output associated with it will be moved to 'Other output'. If there is unsaved "
    "output associated with it, the unsaved output will be deleted.\r\n\r\nAre you sure you "
    "would like to continue?";
inline constexpr char kReferencedDriverWarning[] =
    "A program cannot be made into a driver program if it is referenced by other models. To "
    "make this a driver program, first remove links to it from other models.";

// What the program view asks of the program around it; the desktop program fills it in.
struct ProgramViewHooks {
    // The session log has the keyboard focus: -1 no, 0 yes with nothing selected, 1 yes with
    // a selection. Empty: never.
    std::function<int()> log_focus;
    // Runs Clear, Cut, Copy or Paste on the session log.
    std::function<void(int command)> log_command;
    // The project tree must show the workspace as it is now (a driver program came or went,
    // the main model changed).
    std::function<void()> tree_changed;
    // Shows the command program's ribbon tab (true) or hides it.
    std::function<void(bool)> show_command_tab;
    // The run settings or program links sheet of the document, by its command.
    std::function<void(CEditTextDoc& document, int command)> settings_sheet;
    // Asks for a value (true) or an event of the compiled parent model of a command program;
    // the name to type in, empty when the user cancelled. Empty: nothing is asked.
    std::function<std::string(RunContext& context, bool value_mode)> choose_event_value;
    // Find (320), Find Next (321) or Replace (322) on the document's text; `refresh` shows
    // the editor's caret and selection after each search.
    std::function<void(CEditTextDoc& document, int command, std::function<void()> refresh)>
        find_replace;
    // Selects the document's item in the project tree (when the tree exists).
    std::function<void(CEditTextDoc& document)> select_in_tree;
    // Empties the text of the main frame's status-bar pane `pane`.
    std::function<void(int pane)> clear_status_pane;
    // Shows `percent` in the main frame's zoom pane.
    std::function<void(int percent)> set_zoom_pane;
    // The program's page margins in inches (left, top, right, bottom) for printing. Empty:
    // half an inch each.
    std::function<std::array<double, 4>()> print_margins;
};
// Owned by framework/program_edit_view.cpp; filled by the desktop program at start-up.
ProgramViewHooks& program_view_hooks();

// Opens the view of a program document in `frame` (or brings its view to the front), shows
// its text and caret as they are now and gives it the focus; null when it has no view.
View* show_program_view(MainFrameBase& frame, CEditTextDoc& document);

// The driver toggle and clear memory of a program document, without a window.
void program_toggle_driver(CEditTextDoc& document);
void program_clear_memory(CEditTextDoc& document);

// The view of a program document: the editor window over the document's text and undo ring,
// with the commands that belong to the document (driver, clear memory, clear output, the
// settings sheets) and the enabling of every command it serves.
class CEditTextView : public View {
    Q_OBJECT
public:
    explicit CEditTextView(Document* document, QWidget* parent = nullptr);

    CEditTextDoc& Doc() const { return *doc_; }
    ProgramEditView* Editor() const { return editor_; }

    const CommandTable& Commands() const override;
    void OnUpdate(View* sender, int hint) override;
    void OnActivateView(bool active) override;

protected:
    // The editor taking the focus selects the document's tree item; F1 opens the help topic
    // of the document's kind.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEditCommand(int id);
    void OnDocumentCommand(int id);
    void OnUpdateCommand(CommandState& state);
    // Print (kFilePrint) or Print Preview of the whole text in the editor's font.
    void OnPrint(int id);
    // Value and Event: compiles the parent model, asks for a name and types it at the caret.
    void InsertEventValue(bool value_mode);

    CEditTextDoc* doc_;
    ProgramEditView* editor_;
};

}  // namespace jov::fw
