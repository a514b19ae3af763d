// The view of a program, driver program or command program document: the editor window over
// the document's text and undo ring, with the commands that belong to the document (driver,
// clear memory, clear output, the settings sheets) and the enabling of every command it
// serves. What it needs of the program around it comes through ProgramViewHost.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/command_ids.h"
#include "framework/document.h"
#include "framework/text_print.h"
#include "workspace/ui/program_edit_view.h"

namespace jov::fw {
class MainFrameBase;
}  // namespace jov::fw

namespace jov {

class CEditTextDoc;
struct RunContext;

// Commands the program view serves beyond the editor's keys.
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
    "A program cannot be made into a driver program if it is referenced by other models. To make this a driver program, first remove links to it from other models.";

// What the program view asks of the program around it: the desktop program implements it and
// hands it to each program view it makes.
class ProgramViewHost {
public:
    virtual ~ProgramViewHost() = default;
    // The session log has the keyboard focus: -1 no, 0 yes with nothing selected, 1 yes with
    // a selection.
    virtual int LogFocus() = 0;
    // Runs Clear, Cut, Copy or Paste on the session log.
    virtual void LogCommand(int command) = 0;
    // The project tree must show the workspace as it is now (a driver program came or went,
    // the main model changed).
    virtual void TreeChanged() = 0;
    // Shows the command program's ribbon tab (true) or hides it.
    virtual void ShowCommandTab(bool show) = 0;
    // The run settings or program links sheet of the document, by its command.
    virtual void SettingsSheet(CEditTextDoc& document, int command) = 0;
    // Asks for a value (true) or an event of the compiled parent model of a command program;
    // the name to type in, empty when the user cancelled.
    virtual std::string ChooseEventValue(RunContext& context, bool value_mode) = 0;
    // Find (320), Find Next (321) or Replace (322) on the document's text; `refresh` shows
    // the editor's caret and selection after each search.
    virtual void FindReplace(CEditTextDoc& document, int command,
                             std::function<void()> refresh) = 0;
    // Selects the document's item in the project tree (when the tree exists).
    virtual void SelectInTree(CEditTextDoc& document) = 0;
    // Empties the text of the main frame's status-bar pane `pane`.
    virtual void ClearStatusPane(int pane) = 0;
    // Shows `percent` in the main frame's zoom pane.
    virtual void SetZoomPane(int percent) = 0;
    // The program's page margins in inches (left, top, right, bottom) for printing.
    virtual fw::PrintMargins PageMargins() = 0;
};

// Opens the view of a program document in `frame` (or brings its view to the front), shows
// its text and caret as they are now and gives it the focus; null when it has no view.
fw::View* show_program_view(fw::MainFrameBase& frame, CEditTextDoc& document);

// The view of a program document; `host` outlives every view made with it.
class CEditTextView : public fw::View {
    Q_OBJECT
public:
    CEditTextView(fw::Document* document, ProgramViewHost& host, QWidget* parent = nullptr);

    CEditTextDoc& Doc() const { return *doc_; }
    ProgramEditView* Editor() const { return editor_; }

    const fw::CommandTable& Commands() const override;
    void OnUpdate(fw::View* sender, int hint) override;
    void OnActivateView(bool active) override;

protected:
    // The editor taking the focus selects the document's tree item; F1 opens the help topic
    // of the document's kind.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEditCommand(int id);
    void OnDocumentCommand(int id);
    void OnUpdateCommand(fw::CommandState& state);
    // Print (kFilePrint) or Print Preview of the whole text in the editor's font.
    void OnPrint(int id);
    // Value and Event: compiles the parent model, asks for a name and types it at the caret.
    void InsertEventValue(bool value_mode);
    // The driver toggle and clear memory of the document.
    void ToggleDriver();
    void ClearMemory();

    CEditTextDoc* doc_;
    ProgramViewHost& host_;
    ProgramEditView* editor_;
};

}  // namespace jov
