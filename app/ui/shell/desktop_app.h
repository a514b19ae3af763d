// The desktop program's application object: start-up to the idle main window and shut-down.
// Start-up takes the session's modes from the command line (/LOG, /MAC, /WAIT_FOR_COMMAND),
// registers the document templates, creates the main frame and installs the desktop host,
// opens a new workspace, starts the engine host, restores the frame's placement and pane
// layout from the profile and opens the workspace file named on the command line. Shut-down
// stops the engine host and writes the profile values of the session; the frame wrote its
// placement and pane layout when it closed. Batch mode never comes here (app/batch.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/ui/shell/desktop_host.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/document_windows.h"
#include "app/ui/options/page_setup.h"
#include "core/command_ids.h"
#include "app/ui/hosts/chart_host.h"
#include "app/ui/hosts/grid_host.h"
#include "app/ui/hosts/fault_tree_host.h"
#include "app/ui/hosts/model_view_host.h"
#include "app/ui/hosts/policy_view_host.h"
#include "app/ui/hosts/program_view_host.h"
#include "app/ui/hosts/run_command_host.h"
#include "app/ui/run/time_series_run.h"
#include "framework/application.h"
#include "portfolio/ui/portfolio_selection.h"
#include "runs/parallel_recording.h"
#include "workspace/desktop_session.h"

class QUrl;

namespace jov {

class CMainFrame;
class CJovSubDoc;
class CJovInputDoc;
class CEditTextDoc;
class CJovDoc;
class CBarGraphDoc;
class CSensDoc;
class CDistribDoc;
struct LiveCommandState;
struct RunContext;
namespace ft {
class CFaultTreeDoc;
}

// The workspace's own template: no view, its document string names the workspace files.
inline constexpr int kWorkspaceTemplate = 102;
inline constexpr char kHelpAddress[] = "https://help.quorvane.example/jov";
inline constexpr char kHelpSearchAddress[] = "https://help.quorvane.example/jov/search";
inline constexpr char kHelpIndexAddress[] = "https://help.quorvane.example/jov/index";
// The user guides, in the "Documentation" folder beside the program.
inline constexpr char kDocumentationFolder[] = "Documentation";
inline constexpr char kUserGuide[] = "Jov_9_User_Guide.PDF";
inline constexpr char kPortfolioGuide[] = "Jov_9_Portfolio_User_Guide.PDF";
inline constexpr char kFaultTreeGuide[] = "Jov_9_Fault_Tree_User_Guide.PDF";

// Opens a web address or a local file the way the desktop does (the default browser or the
// file's program); false when nothing could show it. Tests replace it.
using UrlOpener = std::function<bool(const QUrl&)>;
void set_url_opener(UrlOpener opener);

class CJovApp : public fw::Application {
    Q_OBJECT
public:
    // The program keeps its open workspace in `workspace_place` when given (a place its caller
    // shares with other holders), else in its own.
    explicit CJovApp(CommandLine line, WorkspacePlace* workspace_place = nullptr);
    ~CJovApp() override;

    static CJovApp* Instance();

    // Start-up; false ends the program (the frame could not be made or the engine host did
    // not start).
    bool InitInstance();
    // Shut-down; returns the exit code.
    int ExitInstance();
    // Whether the session may end: no workspace, an unmodified one, or the user's answer to
    // the save question. Also asked before File New, Open and Close replace the workspace.
    bool SaveAllModified();
    // Yes to the save question: the workspace is saved into its file or, when it has none yet,
    // under the name the user gives as with Save As. False when it was not saved.
    bool SaveWorkspace(CJovDoc& workspace);
    // Save As: the file dialog, then the save; false when cancelled or not saved.
    bool SaveWorkspaceAs();

    const fw::CommandTable& Commands() const override;
    // A document window's title is its sub-document's title.
    QString DocumentTitle(const CJovSubDoc& subdoc) const override;

    CMainFrame* Frame() const { return frame_.get(); }
    // What any window may ask of the frame; handed to each window by its document template.
    fw::Shell& Shell() const { return shell_; }
    // The open workspace, the run in progress and the settings; handed to each window, dialog
    // and run.
    DesktopSession& Session() const { return session_; }
    // What the chart windows and their pages ask of the desktop program.
    ChartHost& ChartWindows() { return chart_host_; }
    bool Started() const { return started_; }
    // Whether start-up showed the splash window (it is gone when start-up ends).
    bool SplashShown() const { return splash_shown_; }
    int MacMode() const { return mac_mode_; }
    // The workspace file named on the command line, or empty.
    const std::string& FileToOpen() const { return file_to_open_; }

    // Opens the user guide at the page of the help topic's section.
    static void ShowHelpTopic(const std::string& topic);
    // A new, empty file named "JOV..." in the system's temporary folder; empty when none can
    // be made.
    static std::string MakeTempFileName();
    // Whether `document` is still one of the workspace's models, programs or fault trees.
    bool IsOpenInputDocument(const CJovSubDoc* document) const;
    // The first chart of `chart_kind` (0 value correlations, 1 value of information and
    // control, any other partial derivatives) that belongs to the model `model_key` and is a
    // linked output; null when there is none.
    CBarGraphDoc* FindChartOutputByKey(int chart_kind, std::int32_t model_key) const;
    // The folder of the program file.
    static std::string ModuleFolder();

    // The question before the sub-document `name` of kind `kind` ("Program") is deleted: true
    // only when the answer is to delete (batch and automation mode delete without asking).
    bool ConfirmDeleteSubDoc(const std::string& name, const std::string& kind);

    // ---- Commands
    // A decision analysis by method command (menu 6004-6007, ribbon 6036-6039) or the compile
    // command 6275. `explicit_method`: the user chose the method itself (refusals are told
    // instead of giving way). `calculate_probability`: the run gives a probability only, with no
    // risk profile. Returns 1 when the compile ran or an analysis was started.
    int RunAnalysisCommand(int id, bool explicit_method, bool calculate_probability = false);
    // After a run or compile: the workspace tells its views that the model and its results
    // changed.
    void AnnounceRunResults(const CJovSubDoc* model);
    void OnMenuRunCommand(int id);
    void OnRibbonRunCommand(int id);
    void OnCompile();
    // The quick-access Run and F10: a decision analysis with the method the Run group's split
    // button shows, not chosen explicitly.
    void OnRunShownMethod();
    // Calc Prob: as the quick-access Run, asking for the probability only; for a fault tree or a
    // program as the model to run.
    void OnCalcProb();
    void OnUpdateCalcProb(fw::CommandState& state);
    // The PORTFOLIO tab (app/ui/portfolio/portfolio_commands.h).
    void OnPortfolioCommand(int id);
    void OnUpdatePortfolioCommand(fw::CommandState& state);
    // The state of a command the application's update rules cover, from the live workspace
    // (also set on the ribbon model).
    void OnUpdateByRules(fw::CommandState& state);
    // The rules' state record as the program stands now.
    void BuildRulesState(LiveCommandState& out) const;
    // The Options command opens the option pages the handler shows; until one is set the
    // command is disabled.
    void SetOptionsHandler(std::function<void()> handler) { options_handler_ = std::move(handler); }
    void OnOptions();
    // Export > Data: the active program's text into a file the user names.
    void OnExportData();
    // Layout Settings of the active model, fault tree or driver program.
    void OnLayoutSettings();
    void OnUpdateExportData(fw::CommandState& state);
    void OnUpdateOptions(fw::CommandState& state);
    void OnAppExit();
    void OnAppAbout();
    // The page setup dialog on the program's margins; `drawer` draws the sample page of the
    // document being printed (none: the dialog's own sample).
    void DoPageSetup(PageDrawer drawer = {});
    void OnHelpCommand(int id);
    // The examples browser; warns when the installation has no example.
    void OnExamples();
    // Shows the examples browser at start-up unless the command line names a workspace or an
    // embedded start, asks to wait for a command, or the user chose not to see it again.
    void ShowExamplesAtStartUp();
    // Opens a workspace file as File Open does, and shows it in the frame.
    void OpenDocumentFile(const std::string& path);
    // The folder whose "Examples" folder the examples browser searches: the program's folder
    // unless set before start-up.
    std::string installation_folder;
    // File commands of the workspace (app/ui/file_commands.cpp).
    void OnFileNew();
    void OnFileOpen();
    // File Open that skips the blocks of the file it cannot read (a damaged workspace).
    void OnFileOpenFromStart();
    // The Workspace Manager and Session Log panes, and the main model's window, come forward.
    void OnShowWorkspaceManager();
    void OnShowSessionLog();
    void OnActivateMainModel();
    void OnFileSave();
    void OnFileSaveAs();
    void OnFileEmbed();
    void OnFileUnembed();
    // Closes the workspace after the save question, with every window of its documents.
    void OnFileClose();
    void OnUpdateFileClose(fw::CommandState& state);
    void OnOpenRecentFile(int id);
    // The File menu's recent workspaces as the profile kept them from the last session.
    void LoadRecentFiles();
    // Puts `path` first in the recent workspaces and keeps the list in the profile.
    void RememberRecentFile(const std::string& path);
    // Takes the file version a Save As writes from the chosen filter entry (from 1) and the file
    // name; false when the user declined to save in an older format (the version stays).
    bool SaveOlderVersionPrompt(int filter_index, const std::string& file_name);

    // ---- Run set-up commands (app/ui/shell/run_commands.cpp over app/ui/run/)
    // The tornado commands: the Tornado button's value, base case, probabilistic, initial
    // alternatives and event tornados (run_tornado_command).
    void OnTornadoCommand(int id);
    // Modify (or, with `refresh`, re-run unless new chance events need a look) a tornado
    // chart through the set-up dialog, then run it again into the same chart; null when
    // cancelled or failed.
    CBarGraphDoc* ModifyTornado(CBarGraphDoc& chart, bool refresh);
    void OnModifyTornadoCommand(int id);
    void OnUpdateModifyTornado(fw::CommandState& state);
    // New input documents with default titles, added to the workspace and the project tree.
    // Without `with_window` the document waits for its window (a new workspace's first).
    CJovInputDoc* NewModel(bool with_window = true);
    CEditTextDoc* NewProgram();
    CJovInputDoc* NewFaultTree(bool with_window = true);
    void OnNewInputDocument(int id);
    // Converted Spreadsheet...: a workbook converted into a program of the workspace.
    void OnConvertedSpreadsheet();
    // Excel Linked Model...: a model of value nodes linked to a workbook's ranges.
    void OnExcelLinkedModel();
    // The model windows' host (its link dialogs' host with it).
    DesktopModelViewHost& ModelViews() { return model_view_host_; }
    // Command Program (and the project tree's Add > Command with `from_tree_selection`): a new
    // command program of the driver program selected in the tree, else of the document to run,
    // opened in its window with the COMMAND tab shown; null when there is no owner.
    CEditTextDoc* NewCommandProgram(bool from_tree_selection);
    void OnNewCommandProgram();
    void OnUpdateNewCommandProgram(fw::CommandState& state);
    // The first document of a new workspace: a fault tree when "FTOnNew" is set, else a
    // model; it becomes the main model. No window yet.
    CJovInputDoc* CreateFirstDocument(CJovDoc& workspace);
    // The first windows of a new workspace: the first fault tree's (with "FTOnNew") or the
    // first model's window maximised, the model's panes as "MaximizePane" says, and the
    // FAULT TREE, DECISION TREE or INFLUENCE DIAGRAM tab selected.
    void InitWorkspaceView();
    // The tab a workspace just made or opened starts on: DECISION TREE (with "MaximizePane" 2)
    // or INFLUENCE DIAGRAM for an empty main model, FAULT TREE for a fault tree, else HOME.
    void SelectWorkspaceTab();
    // Saves the recovery copy of the open workspace when it changed since the last copy (the
    // timer's step); the older copy of this session is removed once the new one is written.
    void SaveRecoveryCopy();
    // The recovery copy this session wrote last, or empty.
    const std::string& RecoveryCopyPath() const { return recovery_copy_; }
    // Whether this session keeps a recovery copy (not in an embedded start).
    bool KeepsRecoveryCopy() const { return recovery_registered_; }
    // The option value chart (run_option_value_command).
    void OnOptionValueChart();
    // Time Series Percentiles: the dialog, the run and the percentile chart it makes; the
    // dialog opens on the percentiles of the last run.
    void OnTimeSeriesPercentiles();
    // One- and two-way rainbow (run_rainbow_command).
    void OnRainbowCommand(int id);
    // The reduction of the active risk profile chart's profiles to chance events:
    // ReduceDistribution shows the set-up dialog for the chart and writes each reduction to the
    // session log and the clipboard as chosen; true when done.
    void OnReduceDistribution();
    bool ReduceDistribution(CDistribDoc& chart);
    // Minimal cut sets and partial derivatives (run_fault_tree_command).
    void OnFaultTreeCommand(int id);
    // Circuit Diagram: the circuit window of the active fault tree.
    void OnCircuitDiagram();
    // Load Schema: reads the database link's tables and fields again (app/ui/shell/database_commands.cpp).
    void OnLoadSchema();
    // Set Up: the database-link settings dialog on the workspace's record, stored back on OK
    // (true) with the workspace stamped as changed.
    bool EditDatabaseSettings();
    void OnDatabaseSetUp();
    void OnUpdateCircuitDiagram(fw::CommandState& state);
    // The fault tree the fault-tree commands act on: the active window's document when it is
    // one, else the fault tree selected in the project tree; null when neither.
    ft::CFaultTreeDoc* ActiveFaultTree() const;
    // Program from Fault Tree: the fault tree's program text as a new program of the
    // workspace, with the tree's run options, opened in its window.
    void OnProgramFromFaultTree();
    void OnUpdateProgramFromFaultTree(fw::CommandState& state);
    // Define Intervals: the interval editor on the fault tree, then every series node adapted.
    void OnDefineIntervals();
    void OnUpdateDefineIntervals(fw::CommandState& state);
    // Edit: the node definition sheet on the fault tree's current node.
    void OnFaultTreeEdit();
    void OnUpdateFaultTreeEdit(fw::CommandState& state);
    // The name buttons beside the expression boxes and the get/pay display commands
    // (app/ui/hosts/expression_insert.cpp).
    void OnInsertIntoExpression(int id);
    void OnGetPayDisplay(int id);
    void OnUpdateGetPayDisplay(fw::CommandState& state);
    // The node definition commands on the active model: Estimate Probs, Update Probs and the
    // Objective & Utility sheet (app/ui/hosts/node_definition_commands.cpp).
    void OnNodeDefinitionCommand(int id);
    void OnUpdateNodeDefinitionCommand(fw::CommandState& state);

    // ---- Recorded endpoints (app/ui/endpoint_commands.cpp)
    // Full Tree Enumeration from Endpoints (and Alt+F10): a decision analysis of the main model
    // that replays the endpoints its first run context recorded or imported.
    void OnRunFromRecordedEndpoints();
    void OnUpdateReplayEndpoints(fw::CommandState& state);
    // Record Endpoints using Servers (and Ctrl+Shift+F11): prepares the main model's first run
    // context and records its endpoints through the servers of the working folder under the
    // cancel dialog; says so when they are merged.
    void OnRecordEndpointsWithServers();
    // Act as Endpoint Server, and the start with /WAIT_FOR_COMMAND: one server step under the
    // cancel dialog; while the server goes on serving, the next step is posted.
    void OnWaitForCommand();
    // F8: the tornado whose kind the Sensitivity group's first control shows.
    void OnRunShownTornado();

    // ---- Ribbon selectors (app/ui/ribbon_live.cpp)
    // The document the run commands and the run selectors act on: the main model while a run
    // is under way, else the active window's model, program or fault tree, else the main model.
    CJovInputDoc* GetModelToRun() const;
    // A run takes that document: it becomes the workspace's main model.
    void TakeModelToRun();
    // Asks the frame to refill selectors once the caller has returned: 0 all, 1 the run
    // selectors, 2 the view selectors, another value that one selector.
    void RefreshRibbonControls(int what);
    // Whether a selector's choice or edit (`id`) has something that acts on it.
    static bool HandlesSelector(int id);
    // Hands a selector no case of the application acts on to the routing chain as a command.
    void RouteSelector(int id);
    // A selector's entry was chosen, or its text edited (Enter or focus lost).
    void OnSelectorChosen(int id, int index);
    // INFLUENCE DIAGRAM or DECISION TREE selected: the active model window shows that pane alone.
    void OnRibbonTabSelected(int tab);
    void OnSelectorEdited(int id, const std::string& text);
    // What each selector writes back; 1 when the change was refused or there is nothing to
    // change (the selector keeps its entry), 0 when a model change was made.
    // The Run group's output check boxes (6003, 6009-6014): each switches its option of the
    // run model, marks the model modified and brings the quantity or Levels selector in line.
    void OnRunOptionCommand(int id);
    int OnRiskProfileQuantity();
    int OnPolicyLevels();
    int OnSampleCount(int id, const std::string& text);
    int OnMaximizeMinimize(int index);
    int OnObjectiveFunction();
    int OnRiskTolerance();
    int OnHighlightItemExecute();
    int OnBranchControl();
    // The get/pay expression box was chosen from (`selection`) or edited: the attribute's part
    // of the last selected branch's get/pay becomes its text.
    int OnBranchGetPay(bool selection);
    // Shows (non-zero) or hides a contextual ribbon tab (GRID, POLICY, COMMAND, SERIES with
    // FORMAT); see SwitchContextTab for which tab is then selected.
    void ShowContextTab(int tab, int show);
    // Shows the model's recorded endpoints in their grid window (made when there is none).
    void ShowEndpointGrid(CJovInputDoc& model);
    // Refills every selector when the workspace or any of its documents changed since the
    // last look (CJovDoc::change_count); true when it did.
    bool RefreshOnDocumentChange();

private:
    // File Open: asks for the file, then opens it (`recovery`: skipping unreadable blocks).
    void OpenPromptedWorkspace(bool recovery);
    // Opens a workspace file; a workbook's embedded workspace is read under the cancel dialog,
    // which shows how far the read is.
    CJovDoc* OpenWorkspaceFile(const std::string& path, bool recovery = false);
    // A decision analysis with the method the Run group's split button shows.
    void RunShownMethod(bool calculate_probability);
    void RegisterCommands();
    void RegisterTemplates();
    // Runs `work` on the workspace's main model as a run command does: the commands show the
    // run's state meanwhile, and the views, the run selectors and the commands are brought up
    // to date afterwards, also after an error.
    void RunOnMainModel(const std::function<void()>& work);
    void ConnectRibbonSelectors();
    // How the result documents reach their windows: the charts' reload and redraw, the
    // endpoint display of a recording run, the output views and the windows' placement.
    void InstallResultHooks();

    CommandLine line_;
    // Where the desktop keeps its open workspace: its own place unless its caller gave one.
    WorkspacePlace own_workspace_;
    WorkspacePlace& workspace_place_;
    std::unique_ptr<CMainFrame> frame_;
    // What a workspace file keeps of the windows and shows again; the result windows' notices.
    WorkspaceWindows workspace_windows_{*this};
    mutable DesktopSession session_{workspace_place_, &workspace_windows_, &workspace_windows_};
    DesktopHost host_{session_};
    mutable DesktopShell shell_{*this};
    // What the program editor's views ask of the frame: the log's focus and commands, the
    // project tree and the command program's ribbon tab.
    DesktopProgramViewHost program_view_host_{*this};
    DesktopModelViewHost model_view_host_{*this};
    DesktopChartHost chart_host_{*this};
    DesktopGridHost grid_host_{*this};
    DesktopPolicyViewHost policy_view_host_{*this};
    DesktopFaultTreeHost fault_tree_host_{*this};
    // What the run set-up commands work with.
    DesktopRunCommandHost run_command_host_{*this};
    RunCommandEnv run_commands_{session_, shell_, run_command_host_};
    // The percentiles the last Time Series Percentiles command ran on.
    TimeSeriesLevels time_series_levels_;
    // The portfolio group and element the PORTFOLIO tab worked with last.
    PortfolioSelection portfolio_selection_;
    // Closes the windows of documents that leave the workspace shown.
    DocumentWindows document_windows_{session_};
    HostInterface* saved_host_ = nullptr;
    bool host_installed_ = false;
    bool engine_started_ = false;
    bool started_ = false;
    bool splash_shown_ = false;
    bool log_file_ = false;
    int mac_mode_ = 0;
    std::string file_to_open_;
    // File New's workspace: its contents, first windows and ribbon tab.
    void OpenNewWorkspace();
    // The recovery copy written last in this session and the workspace change count it holds.
    std::string recovery_copy_;
    const CJovDoc* recovery_workspace_ = nullptr;
    std::uint64_t recovery_changes_ = 0;
    bool recovery_registered_ = false;
    std::function<void()> options_handler_;
    bool run_command_active_ = false;  // a run command is under way
    // The recording server while this instance serves; it holds the PID file's lock.
    std::unique_ptr<EndpointServer> endpoint_server_;
    // The workspace and its change count when the selectors were last refilled for a change.
    const CJovDoc* seen_workspace_ = nullptr;
    std::uint64_t seen_changes_ = 0;
};

// The workspace file version a Save As writes: the current one (5) for the first filter
// entry and for any workbook name (an extension holding "xl"), 4 for the second, 3 for the third.
int SaveFormatVersion(int filter_index, const std::string& file_name);

inline constexpr char kNoDisplay[] =
    "Unable to open the main window: no display (DISPLAY, WAYLAND_DISPLAY and "
    "QT_QPA_PLATFORM are not set).";

// Whether the window system has a display to open the main window on.
bool display_available();

// The desktop program: makes the Qt application, starts up, runs the event loop and shuts
// down. Returns the process exit code.
int run_desktop(const CommandLine& line, int& argc, char** argv);

}  // namespace jov
