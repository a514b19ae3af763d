// The main frame: the one top-level window. It holds the document windows in an MDI area with
// tabs, the place of the ribbon, the status bar with the pointer-coordinates and zoom panes,
// and two docking panes: "Workspace Manager" (the project tree) and "Session Log". It offers
// the services the rest of the program reaches through theMainFrame: appending to the
// session log, running work under the run-status or the cancel dialog, activating documents,
// showing a pane, and enabling or hiding the frame (each change told to the user-function
// libraries). When its window goes it writes its placement and the pane layout to the profile.
#pragma once

#include <QPointer>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/desktop_settings.h"
#include "app/ui/shell/ribbon_controls.h"
#include "app/ui/shell/ribbon_galleries.h"
#include "app/ui/shell/ribbon_refill.h"
#include "framework/frame.h"
#include "framework/pane_view.h"
#include "framework/recent_files.h"
#include "framework/ribbon_model.h"

class QLabel;
class QSlider;
class QStatusBar;
class QToolButton;
class QTreeView;

namespace jov::fw {
class RibbonBar;
}

namespace jov {

class CJovSubDoc;
class CLogEdit;
class CProjectTreeView;
class DesktopSession;
struct LogCharFormat;
struct RunContext;

inline constexpr char kNoRunnableDocuments[] =
    "There are no fault trees, models or driver programs in the Workspace.";

// The content of the "Workspace Manager" pane: the project tree.
class CWorkspacePaneView : public fw::CPaneView {
    Q_OBJECT
public:
    CWorkspacePaneView(DesktopSession& session, QWidget* parent = nullptr)
        : fw::CPaneView(0, parent), session_(session) {}
    CProjectTreeView* Tree() const { return tree_; }

protected:
    QWidget* CreateChild() override;

private:
    DesktopSession& session_;
    CProjectTreeView* tree_ = nullptr;
};

// Answers of a workbook finder: the workspace's sheet was found in another open workbook.
inline constexpr int kWorkbookFoundElsewhere = 2;
// Asks the spreadsheet, without opening anything, for the workbook that holds the embedded
// workspace at `path`; kWorkbookFoundElsewhere with the other workbook's full path in `found`.
using WorkbookFinder = std::function<int(const std::string& path, std::string& found)>;

// The Undo button as the active document allows it: enabled for a document a run can be made
// of; its tooltip names the step a fault tree's undo would take back.
struct UndoButtonState {
    bool enabled = false;
    std::string tooltip = "Undo last action";
};
UndoButtonState UndoStateOf(const CJovSubDoc* active);

class CMainFrame : public fw::MainFrameBase {
    Q_OBJECT
public:
    // The frame shows the session's workspace.
    explicit CMainFrame(DesktopSession& session);
    ~CMainFrame() override;

    // The creation sequence: status bar, ribbon place, the two panes with the log and the
    // project tree in their first arrangement. False on failure.
    bool Create();
    // Applies the pane layout stored in the profile; false when there is none or it does not
    // fit (the first arrangement stays).
    bool RestoreStoredLayout(const DesktopSettings& settings);

    const fw::CommandTable& Commands() const override;

    CLogEdit* Log() const { return log_; }
    QTreeView* ProjectTree() const;
    CProjectTreeView* ProjectTreeView() const { return tree_; }
    CWorkspacePaneView* WorkspaceView() const { return workspace_view_; }
    QWidget* RibbonPlace() const { return ribbon_; }
    // The ribbon widget and the model it shows (null before Create).
    fw::RibbonBar* Ribbon() const { return ribbon_bar_; }
    fw::RibbonModel* RibbonState() const { return ribbon_model_.get(); }
    // What the Font group shows for the active window.
    std::optional<FontTarget> ActiveFontTarget();
    // Whether the Font group's controls change a font in the active window (as OnFontControl
    // does): a program's text, or a diagram's nodes or text block. Elsewhere they are disabled.
    bool FontControlsAct();
    // The File menu's recent workspaces; ShowRecentFiles shows them in the ribbon.
    fw::RecentFileList& RecentFiles() { return recent_files_; }
    void ShowRecentFiles();
    // Rebuilds selector (or control group) `id` of the ribbon from the documents now open and
    // shows it (app/ui/ribbon_live.cpp).
    void OnRefillRibbonControl(int id);
    // Makes the split button(s) of `slot` show and run command `value`.
    void OnSetRibbonControlValue(int slot, int value);
    // Edits the comments of the workspace or the active model (app/ui/comments_command.cpp).
    void OnComments();
    // The state of the frame's own ribbon controls (app/ui/frame_update.cpp).
    void OnUpdateRibbonCommand(fw::CommandState& state);
    QLabel* CoordinatesPane() const { return coordinates_; }
    QSlider* ZoomSlider() const { return zoom_slider_; }

    // The session log's line limit and the lines cleared when it is passed.
    int log_line_limit;
    int log_lines_to_clear;

    // ---- Services
    void AppendSessionLog(std::string_view text, const LogCharFormat* format, int caret_at_start);
    // Runs `work` under the run-status dialog: the cancel flag is cleared, the frame disabled
    // while it runs; on return and on an error the frame is enabled and active again and the
    // dialog gone; an error goes on to the caller unchanged. `context`: the run whose tree
    // display levels the dialog's slider sets (null: none).
    void RunWithStatusDialog(const std::function<void()>& work, const char* title,
                             const char* status_text, bool compact, bool icon, bool depth_slider,
                             RunContext* context = nullptr);
    // The same under the cancel dialog.
    void RunWithCancelDialog(const std::function<void()>& work, const char* title);
    // Brings the window of the document's first view to the front; a document without one
    // gets a view first when its kind has views (nothing happens for the others).
    void ActivateDocument(CJovSubDoc* document);
    // Makes sure the workspace has a main model and brings its window to the front; warns when
    // the workspace has nothing to run.
    void ActivateMainModel();
    // Shows the Session Log pane (non-zero) or the Workspace Manager pane (0).
    void ShowPane(int session_log);
    void EnableFrame();
    void DisableFrame();
    void HideFrame();
    void ShowAndNotify();
    bool IsFrameEnabled() const { return enabled_; }

    // The project tree shows the open workspace's documents.
    void RebuildProjectTree();
    // The frame's title from the workspace, marked while it has unsaved changes.
    void UpdateFrameTitle();

    // The normal (restored) rectangle and maximised state; placing the frame by them.
    WindowPlacement CurrentPlacement() const;
    void ApplyPlacement(const WindowPlacement& placement);
    // The frame's size on a first start, before the profile holds a placement.
    static constexpr QSize kDefaultFrameSize{1024, 720};

    // ---- Session log commands
    void OnLogClearAll();
    void OnLogCut();
    void OnLogCopy();
    void OnLogPaste();
    void OnLogSelectAll();
    void OnLogUndo();
    void OnLogDelete();
    void OnUpdateLogEdit(fw::CommandState& state);
    // "More Windows...": the window list over the document windows.
    void OnMoreWindows();
    // "Cascade", "Tile" (one above the other) and "Arrange Icons" over the frame's windows.
    void OnArrangeWindows(int id);
    void OnUpdateArrangeWindows(fw::CommandState& state);

    // ---- Project tree commands (app/ui/tree_commands.cpp): each acts on the tree's selected
    // item; the "&Add to Workspace" entries give way to the application's new-document
    // commands and then give the tree the focus.
    void OnDockWorkspacePane();
    void OnUpdateDockWorkspacePane(fw::CommandState& state);
    void OnDeleteItem();
    void OnRenameItem();
    void OnDuplicateItem();
    void OnDuplicateActive();
    void OnExportItem();
    void OnItemProperties();
    void OnUpdateItemProperties(fw::CommandState& state);
    void OnUpdateTreeSelection(fw::CommandState& state);
    void OnUpdateExportItem(fw::CommandState& state);
    void OnTreeNewDocument(int id);
    void OnUpdateTreeNewDocument(fw::CommandState& state);
    // The import commands (app/ui/import_dialog.cpp): the import dialog in the command's mode;
    // Load Endpoints brings endpoints into the main model.
    void OnImport(int id);

    // ---- Galleries and the frame's own commands (app/ui/frame_commands.cpp)
    // Fills the font-name gallery (the font box's list) from the installed fonts, the font
    // sizes and the palette gallery, and has the ribbon draw the font names in their own
    // faces and the palettes as bars of their colours.
    void CreateGalleries();
    // With `fill` refills the palette gallery from the palette folder and returns empty;
    // without, the path of palette `id` (empty: none).
    std::string FillPaletteGallery(bool fill, int id);
    // Whether the palette gallery holds items.
    bool HasPalettes() const { return !palette_items_.empty(); }
    // Remembers a chosen font name (four at most); true when it was new.
    bool AddRecentFont(const std::string& name);
    const std::vector<std::string>& RecentFonts() const { return recent_fonts_; }
    // A control of the Font group changed (6261 face name and 6262 size with the box's text;
    // 6304 bold, 6305 italic, 6309 underline): the active program's text font takes it.
    void OnFontControl(int id, const std::string& text);
    void OnFontButton(int id);
    // The colour the colour button applies (RGB, red in the low byte).
    std::uint32_t CurrentColour() const { return colour_current_; }
    ColourList& RecentColours() { return recent_colours_; }
    void OnColorApply();
    void OnColorAutomatic();
    void OnMoreColors();
    // A colour grid executed (6149 the standard colours, 6154 the recent ones): its colour
    // becomes the current colour and is applied.
    void OnColorPick(int id);
    void OnColorPick(int id, std::uint32_t colour);
    // Undoes one action of the active model, program or fault tree (Ctrl+Z).
    void OnUndo();
    // The Undo button's list: the actions the active document can undo, newest first.
    std::vector<std::string> UndoListEntries() const;
    // Undoes `count` actions (negative: one).
    void OnUndoListSelect(int count);
    void OnUndoButton();
    void OnDockLogPane();
    void OnUpdateDockLogPane(fw::CommandState& state);
    // The font dialog on the session log's selection; the chosen font becomes the log's
    // default when the selection is empty or holds the whole log.
    void OnLogFont();
    // F5 and Ctrl+F5: a command program's window runs its commands.
    void OnSelectParameter(int id);
    // "This Report/Chart" and the tree's "Update Report": opens the updatable report the
    // tree selects (6307) when it is not the active one; the report updates itself.
    void OnUpdateReport(int id);
    void OnPageSetup();
    void OnUpdateFrameCommand(fw::CommandState& state);
    // Where the palette gallery's files are: the "Palettes" folder beside the program unless
    // set before the galleries are made.
    std::string palette_folder;

    // Set while a workspace file is read for import: Clear All then does nothing.
    bool workspace_set_aside = false;

    // The program became active (true) or inactive: a workspace embedded in a workbook follows
    // that workbook when the spreadsheet holds its sheet in a newer file and the user agrees.
    void OnActivateApp(bool active);
    // How the workbook that holds an embedded workspace is found; set by the spreadsheet link
    // (none: an embedded workspace is not followed).
    WorkbookFinder find_workspace_workbook;

protected:
    bool QueryClose() override;
    void OnDestroy() override;

private:
    void SetFrameInput(bool enabled);
    // The Undo button's drop-down: its list of actions under the caption "Undo %i Actions".
    void MakeUndoList();

    QWidget* ribbon_ = nullptr;
    std::unique_ptr<fw::RibbonModel> ribbon_model_;
    fw::RibbonBar* ribbon_bar_ = nullptr;
    fw::RecentFileList recent_files_;
    CLogEdit* log_ = nullptr;
    CProjectTreeView* tree_ = nullptr;
    DesktopSession& session_;
    CWorkspacePaneView* workspace_view_ = nullptr;
    QLabel* coordinates_ = nullptr;
    QSlider* zoom_slider_ = nullptr;
    bool enabled_ = true;
    // Where the keyboard focus was, and the active view, when the frame was disabled.
    QPointer<QWidget> focus_before_disable_;
    QPointer<QWidget> view_before_disable_;
    std::vector<std::string> recent_fonts_;
    std::vector<std::string> installed_fonts_;
    std::vector<PaletteItem> palette_items_;  // what the palette gallery shows, by item id
    std::uint32_t colour_current_ = 0;  // opaque black
    ColourList recent_colours_;
};

// The main frame while the desktop program runs, or null.
extern QPointer<CMainFrame> theMainFrame;

}  // namespace jov
