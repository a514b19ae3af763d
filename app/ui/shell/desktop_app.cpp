#include "app/ui/shell/desktop_app.h"
#include "app/ui/portfolio/portfolio_commands.h"

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolButton>
#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/document_kinds.h"
#include "database/ui/add_from_program_dialog.h"
#include "app/ui/hosts/node_definition_commands.h"
#include "app/ui/shell/about_splash.h"
#include "app/ui/run/analysis_setup.h"
#include "app/ui/hosts/expression_insert.h"
#include "app/ui/run/fault_tree_setup.h"
#include "app/ui/run/reduction_setup.h"
#include "app/ui/shell/accelerators.h"
#include "nodedef/ui/replace_dialog.h"
#include "app/ui/hosts/select_dialogs.h"
#include "app/ui/shell/command_ids.h"
#include "app/ui/shell/command_state.h"
#include "app/ui/shell/example_dlg.h"
#include "app/ui/shell/help_guide.h"
#include "app/ui/options/spreadsheet_start_prompt.h"
#include "app/ui/options/layout_settings.h"
#include "app/ui/shell/log_edit.h"
#include "app/ui/shell/main_frame.h"
#include "app/ui/options/options_pages_sheet.h"
#include "app/ui/hosts/program_sheets.h"
#include "app/ui/shell/project_tree_view.h"
#include "app/ui/shell/ribbon_controls.h"
#include "app/ui/shell/ribbon_galleries.h"
#include "app/ui/shell/ribbon_refill.h"
#include "app/ui/shell/run_commands.h"
#include "app/ui/shell/window_close.h"
#include "app/ui/hosts/link_text_picker.h"
#include "charts/chart_series_commands.h"
#include "charts/chart_templates.h"
#include "faulttree/ui/ft_view.h"
#include "faulttree/ui/circuit_view.h"
#include "charts/chart_view.h"
#include "faulttree/model/fault_tree_doc.h"
#include "faulttree/ui/ft_cutset_export.h"
#include "grids/endpoint_grid.h"
#include "runs/endpoint_display.h"
#include "grids/grid_doc.h"
#include "grids/ui/grid_view.h"
#include "results/results_lifecycle.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "workspace/window_placement.h"
#include "workspace/workspace_file.h"
#include "lang/compiled_model.h"
#include "results/bar_graph_doc.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/prompt.h"
#include "core/pump.h"
#include "engine/analysis.h"
#include "engine/host.h"
#include "engine/run_context.h"
#include "framework/dialogs.h"
#include "framework/file_dialog.h"
#include "framework/document.h"
#include "framework/text.h"
#include "model/draw_doc.h"
#include "model/linked_files.h"
#include "nodedef/ui/node_sheet.h"
#include "views/ui/infl_view.h"
#include "views/ui/policy_summary_view.h"
#include "views/ui/policy_tree_view.h"
#include "workspace/ui/program_view.h"
#include "framework/ribbon_bar.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "runs/prepare.h"
#include "spreadsheet/link/embedded_workspace.h"
#include "workspace/document_services.h"
#include "workspace/document_settings.h"
#include "engine/distribution_library.h"
#include "workspace/document_services.h"
#include "workspace/program_text.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

CJovApp* the_app = nullptr;

// How often the recovery copy of a changed workspace is brought up to date.
constexpr int kRecoveryCopyIntervalMs = 60 * 1000;

// Whether the command line holds `text` anywhere, in any case.
bool command_line_contains(const CommandLine& line, const std::string& text) {
    std::string all;
    for (const std::string& a : line.arguments) all += a + " ";
    for (char& c : all) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return all.find(text) != std::string::npos;
}

UrlOpener& url_opener() {
    static UrlOpener opener = [](const QUrl& address) { return QDesktopServices::openUrl(address); };
    return opener;
}

// Opens `address`; says so when nothing on this computer could show it.
void open_url(const QUrl& address) {
    if (url_opener() && url_opener()(address)) return;
    show_warning("Unable to open " + address.toString().toStdString() +
                 ": no program on this computer is set up to show it.");
}

// The document templates: the workspace's first, then one per kind of result document, each
// a kind name; the views come with the subsystems that draw them.
struct TemplateRow {
    int resource_id;
    const char* name;
};
constexpr TemplateRow kTemplates[] = {
    {kWorkspaceTemplate,
     "\nWorkspace\nWorkspace\nJov Workspace Files (*.da)\n.da\nJov.DAWorkspace\nJov Decision Analysis Workspace"},
    {5078, "\nTornado Diagram"},
    {5091, "\nValue of Info/Control Chart"},
    {5079, "\nEvent Tornado Diagram"},
    {5081, "\nCommand"},
    {5082, "\nRisk Profile"},
    {5087, "\nPolicy Tree"},
    {5089, "\nPolicy Summary"},
    {5086, "\nFault Tree"},
    {5092, ""},
    {5094, "\nPercentile chart"},
    {5095, "\nTwo-Way Rainbow Diagram"},
    {5083, "\nOne-Way Rainbow Diagram"},
    {5093, "\nBubble Chart"},
    {546, "\nX-Y Chart"},
    {558, "\nBar Chart"},
    {599, "\nValue Range Chart"},
    {559, "\nColumn Chart"},
    {600, "\nPotential Value Chart"},
    {611, "\nValue Correlations"},
    {607, "\nOption Value Chart"},
    {549, "\nEndpoint Database"},
    {613, "\nData Grid"},
};
constexpr int kTemplateCommand = 5081;
constexpr int kFaultTreeTemplate = 5086;
// Cut-sets documents: their own template, without a document string.
constexpr int kCutSetsTemplate = 489;
constexpr int kPolicyTreeTemplate = 5087;
constexpr int kPolicySummaryTemplate = 5089;
// Programs and driver programs; command programs have the "Command" template.
constexpr int kProgramTemplate = 5080;
// The file kinds whose folder and name the export of a program or a command program starts from.
constexpr int kProgramFileKind = 1;
constexpr int kCommandFileKind = 3;

// The command-line argument that names a workspace file: the first that is none of the
// program's switches (an absolute path begins with "/" too).
std::string workspace_argument(const CommandLine& line) {
    static const char* const switches[] = {"DA",        "LOG",        "MAC",
                                           "WAIT_FOR_COMMAND", "Embedding", "Automation",
                                           "Regserver", "Unregserver"};
    for (const std::string& a : line.arguments) {
        bool is_a_switch = a.empty();
        for (const char* name : switches) is_a_switch = is_a_switch || is_switch(a, name);
        if (!is_a_switch) return a;
    }
    return {};
}

}  // namespace

void set_url_opener(UrlOpener opener) {
    url_opener() = opener ? std::move(opener)
                          : [](const QUrl& address) { return QDesktopServices::openUrl(address); };
}

CJovApp::CJovApp(CommandLine line, WorkspacePlace* workspace_place)
    : line_(std::move(line)), workspace_place_(workspace_place ? *workspace_place : own_workspace_) {
    the_app = this;
    installation_folder = ModuleFolder() + "/";
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
}

CJovApp::~CJovApp() {
    if (host_installed_ || engine_started_) ExitInstance();
    // A workspace of its own still open goes before the windows and views it tells of changes.
    own_workspace_.reset();
    fw::SetHelpTopicHandler(nullptr);
    if (the_app == this) the_app = nullptr;
}

CJovApp* CJovApp::Instance() { return the_app; }

QString CJovApp::DocumentTitle(const CJovSubDoc& subdoc) const { return fw::to_qstring(subdoc.title); }

const fw::CommandTable& CJovApp::Commands() const {
    static const fw::CommandTable table = [] {
        fw::CommandTable t;
        t.OnRange(kCommandFastSequence, kCommandMonteCarlo, &CJovApp::OnMenuRunCommand)
            .OnRange(kCommandDecisionAnalysis, kRibbonMonteCarlo, &CJovApp::OnRibbonRunCommand)
            .On(kCommandCompile, &CJovApp::OnCompile)
            .On(kCommandRunShownMethod, &CJovApp::OnRunShownMethod)
            .On(kCommandCalcProb, &CJovApp::OnCalcProb)
            .OnUpdate(kCommandCalcProb, &CJovApp::OnUpdateCalcProb)
            .On(kCommandRunAgain, &CJovApp::OnRunShownTornado)
            .On(kCommandFullTreeEnumerationFromEndpoints, &CJovApp::OnRunFromRecordedEndpoints)
            .On(kCommandReplayEndpoints, &CJovApp::OnRunFromRecordedEndpoints)
            .OnUpdate(kCommandReplayEndpoints, &CJovApp::OnUpdateReplayEndpoints)
            .On(kCommandRecordEndpointsUsingServers, &CJovApp::OnRecordEndpointsWithServers)
            .On(kCommandRecordEndpointsParallel, &CJovApp::OnRecordEndpointsWithServers)
            .On(kCommandActAsEndpointServer, &CJovApp::OnWaitForCommand)
            .On(kCommandWaitForCommand, &CJovApp::OnWaitForCommand)
            .OnRange(kCommandRiskProfileOn, kCommandRiskProfileOn, &CJovApp::OnRunOptionCommand)
            .OnRange(kCommandInitDecAlts, kCommandRecordEndpoints, &CJovApp::OnRunOptionCommand)
            .OnRange(kCommandValueTornado, kCommandInitialAlternativesTornado,
                     &CJovApp::OnTornadoCommand)
            .OnRange(kCommandDeterministicEventTornado, kCommandDeterministicEventTornado,
                     &CJovApp::OnTornadoCommand)
            .OnRange(kCommandProbabilisticEventTornado, kCommandEventCalibrationTornado,
                     &CJovApp::OnTornadoCommand)
            .OnRange(kCommandNewModel, kCommandNewProgram, &CJovApp::OnNewInputDocument)
            .On(kCommandConvertedSpreadsheet, &CJovApp::OnConvertedSpreadsheet)
            .On(kCommandExcelLinkedModel, &CJovApp::OnExcelLinkedModel)
            .OnRange(kCommandOneWayRainbow, kCommandTwoWayRainbow, &CJovApp::OnRainbowCommand)
            .On(kCommandOptionValueChart, &CJovApp::OnOptionValueChart)
            .On(kCommandTimeSeries, &CJovApp::OnTimeSeriesPercentiles)
            .OnRange(kCommandRefresh, kCommandModify, &CJovApp::OnModifyTornadoCommand)
            .OnUpdate(kCommandRefresh, &CJovApp::OnUpdateModifyTornado)
            .OnUpdate(kCommandModify, &CJovApp::OnUpdateModifyTornado)
            .On(kCommandReduceDistribution, &CJovApp::OnReduceDistribution)
            .OnRange(kCommandEstimateProbs, kCommandUpdateProbs, &CJovApp::OnNodeDefinitionCommand)
            .OnRange(kCommandEditObjective, kCommandEditRootUtility, &CJovApp::OnNodeDefinitionCommand)
            .OnUpdateRange(kCommandEstimateProbs, kCommandUpdateProbs, &CJovApp::OnUpdateNodeDefinitionCommand)
            .OnUpdateRange(kCommandEditObjective, kCommandEditRootUtility, &CJovApp::OnUpdateNodeDefinitionCommand)
            .OnRange(kCommandEditGetPay, kCommandEditGetPay, &CJovApp::OnNodeDefinitionCommand)
            .OnUpdateRange(kCommandEditGetPay, kCommandEditGetPay, &CJovApp::OnUpdateNodeDefinitionCommand)
            .OnRange(kCommandEditBranchUtility, kCommandEditBranchUtility, &CJovApp::OnNodeDefinitionCommand)
            .OnUpdateRange(kCommandEditBranchUtility, kCommandEditBranchUtility, &CJovApp::OnUpdateNodeDefinitionCommand)
            .OnRange(kCommandMinimalCutSets, kCommandPartialDerivatives, &CJovApp::OnFaultTreeCommand)
            .On(kCommandCircuitDiagram, &CJovApp::OnCircuitDiagram)
            .On(kCommandLoadSchema, &CJovApp::OnLoadSchema)
            .On(kCommandDatabaseSetUp, &CJovApp::OnDatabaseSetUp)
            .OnUpdate(kCommandCircuitDiagram, &CJovApp::OnUpdateCircuitDiagram)
            .OnRange(kInsertObjectiveVariable, kInsertToleranceFunction, &CJovApp::OnInsertIntoExpression)
            .OnRange(kInsertGetPayVariable, kInsertGetPayFunction, &CJovApp::OnInsertIntoExpression)
            .OnRange(kGetPayShow, kGetPayIndicator, &CJovApp::OnGetPayDisplay)
            .OnUpdate(kGetPayShow, &CJovApp::OnUpdateGetPayDisplay)
            .OnUpdate(kGetPayHide, &CJovApp::OnUpdateGetPayDisplay)
            .OnUpdate(kGetPayIndicator, &CJovApp::OnUpdateGetPayDisplay)
            .OnRange(kCommandNewFaultTree, kCommandNewFaultTree, &CJovApp::OnNewInputDocument)
            .OnRange(kCommandAddFaultTree, kCommandAddFaultTree, &CJovApp::OnNewInputDocument)
            .On(kCommandNewCommandProgram, &CJovApp::OnNewCommandProgram)
            .OnUpdate(kCommandNewCommandProgram, &CJovApp::OnUpdateNewCommandProgram)
            .On(kCommandOptions, &CJovApp::OnOptions)
            .OnUpdate(kCommandOptions, &CJovApp::OnUpdateOptions)
            .On(kCommandAppExit, &CJovApp::OnAppExit)
            .On(kCommandAppAbout, &CJovApp::OnAppAbout)
            .On(kCommandFileNew, &CJovApp::OnFileNew)
            .On(kCommandFileOpen, &CJovApp::OnFileOpen)
            .On(kCommandOpenFromStart, &CJovApp::OnFileOpenFromStart)
            .On(kCommandShowWorkspaceManager, &CJovApp::OnShowWorkspaceManager)
            .On(kCommandShowSessionLog, &CJovApp::OnShowSessionLog)
            .On(kCommandActivateMainModel, &CJovApp::OnActivateMainModel)
            .On(kCommandFileSave, &CJovApp::OnFileSave)
            .On(kCommandFileSaveAs, &CJovApp::OnFileSaveAs)
            .On(kCommandEmbed, &CJovApp::OnFileEmbed)
            .On(kCommandUnembed, &CJovApp::OnFileUnembed)
            .On(kCommandFileClose, &CJovApp::OnFileClose)
            .On(kCommandExportData, &CJovApp::OnExportData)
            .On(kCommandProgramFromFaultTree, &CJovApp::OnProgramFromFaultTree)
            .OnUpdate(kCommandProgramFromFaultTree, &CJovApp::OnUpdateProgramFromFaultTree)
            .On(kCommandDefineIntervals, &CJovApp::OnDefineIntervals)
            .OnUpdate(kCommandDefineIntervals, &CJovApp::OnUpdateDefineIntervals)
            .On(kCommandFaultTreeEdit, &CJovApp::OnFaultTreeEdit)
            .OnUpdate(kCommandFaultTreeEdit, &CJovApp::OnUpdateFaultTreeEdit)
            .On(kCommandLayoutSettings, &CJovApp::OnLayoutSettings)
            .OnUpdate(kCommandFileClose, &CJovApp::OnUpdateFileClose)
            .On(kCommandExamples, &CJovApp::OnExamples)
            .OnRange(kCommandRecentFirst, kCommandRecentLast, &CJovApp::OnOpenRecentFile);
        // The commands the application's update rules cover take their state from them.
        for (const CommandMapEntry& entry : ApplicationCommandMap())
            if (entry.rule > 0) t.OnUpdate(entry.id, &CJovApp::OnUpdateByRules);
        t.OnUpdate(kCommandOptions, &CJovApp::OnUpdateOptions);
        t.OnUpdate(kCommandExportData, &CJovApp::OnUpdateExportData);
        for (int id : portfolio_command_ids()) {
            t.OnRange(id, id, &CJovApp::OnPortfolioCommand);
            t.OnUpdate(id, &CJovApp::OnUpdatePortfolioCommand);
        }
        for (int id : {kCommandHelpContents, kCommandHelpSearch, kCommandHelpIndex,
                       kCommandUserGuide, kCommandPortfolioGuide, kCommandFaultTreeGuide})
            t.OnRange(id, id, &CJovApp::OnHelpCommand);
        return t;
    }();
    return table;
}

void CJovApp::RegisterCommands() {
    // Every command the frame, its panes and the ribbon offer has one action.
    struct Row {
        int id;
        const char* label;
        QList<QKeySequence> keys;
    };
    const Row rows[] = {
        {kCommandFileNew, "&New", {QKeySequence(Qt::CTRL | Qt::Key_N)}},
        {kCommandFileOpen, "&Open...", {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {kCommandFileClose, "&Close", {}},
        {kCommandFileSave, "&Save", {QKeySequence(Qt::CTRL | Qt::Key_S)}},
        {kCommandFileSaveAs, "Save &As...", {}},
        {kCommandOptions, "Opt&ions", {}},
        {kCommandAppExit, "E&xit", {}},
        {kCommandAppAbout, "&About Jov", {}},
        {kCommandHelpContents, "Contents", {}},
        {kCommandHelpIndex, "Index", {}},
        {kCommandHelpSearch, "Search", {}},
        {kCommandUserGuide, "User Guide", {}},
        {kCommandPortfolioGuide, "Portfolio", {}},
        {kCommandFaultTreeGuide, "Fault Tree", {}},
        {kCommandExamples, "Navigator", {}},
        {kCommandMoreWindows, "More Windows...", {}},
        {kCommandDecisionAnalysis, "Decision Analysis", {}},
        {kRibbonFullTree, "Full Tree Enumeration", {}},
        {kRibbonHybridSimulation, "Hybrid Discrete Tree Simulation", {}},
        {kRibbonMonteCarlo, "Monte Carlo Simulation", {}},
        {kCommandFastSequence, "&Fast Sequence Evaluation", {}},
        {kCommandFullTree, "Full &Tree Enumeration", {}},
        {kCommandDiscreteSimulation, "&Hybrid Discrete Tree Simulation", {}},
        {kCommandMonteCarlo, "&Monte Carlo Simulation", {}},
        {kCommandCompile, "Co&mpile", {}},
        {kCommandZoomTo, "1000%", {}},
        {kCommandZoomFull, "&Full", {QKeySequence(Qt::CTRL | Qt::Key_L)}},
        {kCommandZoomPrevious, "&Prev", {QKeySequence(Qt::CTRL | Qt::Key_E)}},
        {kCommandDockPane, "Doc&k", {}},
        {kCommandLogUndo, "&Undo", {}},
        {kCommandLogCut, "Cu&t", {}},
        {kCommandLogCopy, "&Copy", {}},
        {kCommandLogPaste, "&Paste", {}},
        {kCommandLogDelete, "&Delete", {}},
        {kCommandLogSelectAll, "Select &All", {}},
        {kCommandLogClearAll, "C&lear All", {}},
        {kCommandLogFont, "&Font", {}},
    };
    for (const Row& r : rows) RegisterCommand(r.id, QString::fromLatin1(r.label), r.keys);
}

void CJovApp::RegisterTemplates() {
    // The workspace of every document shown in a window is watched, so that the window closes
    // when the document leaves it.
    const auto watched = [this](fw::DocTemplate::ViewFactory make_view) -> fw::DocTemplate::ViewFactory {
        if (!make_view) return make_view;
        return [this, make_view = std::move(make_view)](fw::Document& d) -> fw::View* {
            document_windows_.Watch(d.SubDoc());
            return make_view(d);
        };
    };
    // Programs of every kind show in the program editor's view.
    const fw::DocTemplate::ViewFactory program_view = [this](fw::Document& d) -> fw::View* {
        return new CEditTextView(&d, program_view_host_);
    };
    AddTemplate(std::make_unique<fw::DocTemplate>(
        kProgramTemplate, "\nProgram",
        [](const CJovSubDoc& d) {
            const auto* program = dynamic_cast<const CEditTextDoc*>(&d);
            return program != nullptr && !program->IsCommandProgram();
        },
        watched(program_view)));
    // Models show in the influence-diagram view.
    AddTemplate(std::make_unique<fw::DocTemplate>(
        kModelTemplate, "\nInfluence Diagram",
        [](const CJovSubDoc& d) {
            const auto* model = dynamic_cast<const CDrawDoc*>(&d);
            return model != nullptr && model->kind_flags == 0;
        },
        watched([this](fw::Document& d) -> fw::View* { return new CInflView(&d, shell_, model_view_host_); })));
    // Cut-sets documents show in their circuit window, before the fault-tree template takes them.
    AddTemplate(std::make_unique<fw::DocTemplate>(kCutSetsTemplate, "", ft::cut_set_matcher(),
                                                  watched(ft::cut_set_view_factory(shell_))));
    for (const TemplateRow& row : kTemplates) {
        fw::DocTemplate::Matcher matches;
        fw::DocTemplate::ViewFactory make_view;
        if (row.resource_id == kTemplateCommand) {
            make_view = program_view;
            matches = [](const CJovSubDoc& d) {
                const auto* program = dynamic_cast<const CEditTextDoc*>(&d);
                return program != nullptr && program->IsCommandProgram();
            };
        } else if (row.resource_id == kFaultTreeTemplate) {
            matches = ft::fault_tree_matcher();
            make_view = ft::fault_tree_view_factory(shell_, fault_tree_host_);
        } else if (row.resource_id == kPolicyTreeTemplate) {
            matches = policy_tree_matcher();
            make_view = policy_tree_view_factory(shell_, policy_view_host_);
        } else if (row.resource_id == kPolicySummaryTemplate) {
            matches = policy_summary_matcher();
            make_view = policy_summary_view_factory(shell_, policy_view_host_);
        } else if (ChartTemplate chart = chart_template(row.resource_id, shell_, chart_host_); chart.matches) {
            matches = std::move(chart.matches);
            make_view = std::move(chart.make_view);
        } else if (GridTemplate grid = grid_template(row.resource_id, shell_, grid_host_, session_); grid.matches) {
            matches = std::move(grid.matches);
            make_view = std::move(grid.make_view);
        }
        AddTemplate(std::make_unique<fw::DocTemplate>(row.resource_id, row.name,
                                                      std::move(matches), watched(std::move(make_view))));
    }
    // The window of a model, program or fault tree stands for it: closing it deletes it.
    for (const auto& doc_template : Templates())
        doc_template->SetCloseQuery([this](fw::View& view) { return close_document_window(session_, &view); });
}

bool CJovApp::InitInstance() {
    // The session's modes; a /DA start never reaches the desktop program.
    for (const std::string& a : line_.arguments) {
        if (is_switch(a, "LOG")) log_file_ = true;
        if (is_switch(a, "MAC")) mac_mode_ = 1;
    }
    if (log_file_) {
        // Without its file the session goes on; the log lines still carry no time stamp.
        log_state.plain_log_mode = 1;
        open_session_log_file(kPlainLogFile);
    }
    engine_host.mac_compatibility_mode = mac_mode_;
    file_to_open_ = workspace_argument(line_);
    // The splash stands for exactly as long as start-up runs (not in Mac mode).
    std::unique_ptr<CSplashDlg> splash;
    if (mac_mode_ == 0) {
        splash = std::make_unique<CSplashDlg>();
        splash->show();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    splash_shown_ = splash != nullptr;

    RegisterCommands();
    install_accelerators(*this);
    RegisterTemplates();

    frame_ = std::make_unique<CMainFrame>(session_);
    if (!frame_->Create()) return false;
    // Workspaces embedded in workbooks go through the spreadsheet relay.
    {
        static sheetlink::RelayWorkbookLink* workbook_road = new sheetlink::RelayWorkbookLink(default_relay_endpoint());
        install_workbook_link(workbook_road);
        frame_->find_workspace_workbook = [this](const std::string& path, std::string& found) {
            CJovDoc* ws = session_.Workspace();
            return ws ? sheetlink::find_workspace_copy(default_relay_endpoint(), path, ws->lastFileTime, found) : 0;
        };
    }
    theMainFrame = frame_.get();
    SetMainFrame(frame_.get());
    ConnectRibbonSelectors();
    InstallResultHooks();
    install_model_module_choosers(*this);
    SetOptionsHandler([this] { run_options_sheet(session_, frame_.get()); });
    saved_host_ = install_host(&host_);
    host_installed_ = true;

    // A new workspace exists before the engine starts: its start-up may reach for it. The
    // first workspace of the session starts empty; its first document follows the engine's
    // start, which reads "FTOnNew".
    install_default_settings_context();
    workspace_services.create_default_model = [this](CJovDoc&) { return NewModel(false); };
    workspace_services.create_fault_tree = [this](CJovDoc&) { return NewFaultTree(false); };
    workspace_globals.first_workspace = true;
    OpenNewWorkspace();
    if (!initialize_engine_host()) return false;
    engine_started_ = true;
    // Linked models reach the spreadsheet through the relay. Workbooks are shown to the user
    // on the program's own X display (none when it draws offscreen).
    SheetLinkOptions link_options = sheet_link_options_from_profile();
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb") || platform == QLatin1String("wayland")) {
        link_options.display = qEnvironmentVariable("DISPLAY").toStdString();
        link_options.xauthority = qEnvironmentVariable("XAUTHORITY").toStdString();
    }
    install_sheet_link(link_options, session_);
    install_spreadsheet_path_prompt(frame_.get());
    // A model's workbook that moved is looked for with the spreadsheet file chooser.
    set_linked_file_browser([this](const std::string& missing) {
        std::string path = missing;
        return browse_for_spreadsheet(path, 1, frame_.get()) == 1 ? path : std::string();
    });
    document_settings = document_settings_from(engine_host.profile_settings);
    DesktopSettings& settings = session_.Settings();
    settings = desktop_settings_from(engine_host.profile_settings, mac_mode_ != 0);
    // The runs show recorded endpoints up to the limit kept for this computer.
    run_command_settings.max_endpoint_display = settings.max_endpt_display;
    // The runs profile the quantity the Run group's selector offers at the stored entry.
    run_command_settings.quantity_entry = [this](int index) -> std::optional<long long> {
        fw::RibbonModel* ribbon = frame_ ? frame_->RibbonState() : nullptr;
        const fw::RibbonControl* box =
            ribbon ? ribbon->FindGroupControl(kRibbonGroupRun, kRibbonQuantity) : nullptr;
        if (box == nullptr || index < 0 || index >= static_cast<int>(box->entries.size()))
            return std::nullopt;
        return box->entries[static_cast<std::size_t>(index)].data;
    };
    // Every kind of document the program has can be read from and stored in a workspace file.
    register_program_documents();
    // The first document, once every kind of document is known.
    if (CJovDoc* workspace = session_.Workspace()) {
        CreateFirstDocument(*workspace);
        // The session starts now: the first document is not an unsaved change.
        workspace->lastFileTime = stored_now();
    }

    LoadRecentFiles();
    frame_->RestoreStoredLayout(settings);
    if (placement_is_restored(settings)) {
        frame_->ApplyPlacement(settings.placement);
    } else {
        frame_->resize(CMainFrame::kDefaultFrameSize);
        frame_->show();
    }
    frame_->RebuildProjectTree();
    InitWorkspaceView();
    // The workspace named on the command line replaces the first one: its windows go first.
    if (!file_to_open_.empty() && std::filesystem::exists(file_to_open_))
        for (const auto& doc_template : Templates()) doc_template->CloseAllDocuments();
    if (!file_to_open_.empty() && OpenWorkspaceFile(file_to_open_)) {
        RememberRecentFile(file_to_open_);
        SelectWorkspaceTab();
    }
    frame_->RebuildProjectTree();
    frame_->UpdateFrameTitle();
    splash.reset();
    frame_->raise();
    frame_->activateWindow();

    started_ = true;
    // The recovery copy of the open workspace, kept while the session runs, so that the work
    // of a session that hangs or dies is not lost; an embedded start keeps none.
    if (!command_line_contains(line_, "EMBEDDING")) {
        if (const auto reg = named_distribution_library.recovery_register)
            reg([](void*) -> std::uint32_t {
                if (CJovApp* app = CJovApp::Instance()) app->SaveRecoveryCopy();
                return 0;
            });
        auto* recovery = new QTimer(this);
        connect(recovery, &QTimer::timeout, this, [this] { SaveRecoveryCopy(); });
        recovery->start(kRecoveryCopyIntervalMs);
        recovery_registered_ = true;
    }
    RefreshRibbonControls(0);
    ShowExamplesAtStartUp();
    if (line_.wait_for_command)
        QTimer::singleShot(0, this, [this] { RouteCommand(kCommandWaitForCommand); });
    UpdateCommands();
    return true;
}

void CJovApp::InstallResultHooks() {
    install_chart_view_hooks();
    // A result's windows show it again (a new number display, say).
    workspace_services.update_output_views = [](CJovSubDoc& output) {
        fw::Application* app = fw::Application::Instance();
        if (fw::Document* shown = app ? app->FindDocument(&output) : nullptr) shown->UpdateAllViews(nullptr);
    };
}

void CJovApp::ShowEndpointGrid(CJovInputDoc& model) {
    CGridDoc* grid = nullptr;
    session_log_line(nullptr, "Begin endpoint display", nullptr);
    try {
        grid = show_endpoint_grid(model);
    } catch (const EndpointDisplayCanceled&) {
        // The display warned; the grid was never added.
        return;
    } catch (const JovError&) {
        show_warning("Unable to display endpoints.");
        return;
    }
    session_log_line(nullptr, "End endpoint display", nullptr);
    if (!grid || !frame_) return;
    frame_->RebuildProjectTree();
    frame_->ActivateDocument(grid);
}

int CJovApp::ExitInstance() {
    workspace_services.update_output_views = nullptr;
    if (frame_ && frame_->isVisible()) frame_->close();
    run_command_settings.quantity_entry = nullptr;
    workspace_services.create_default_model = nullptr;
    workspace_services.create_fault_tree = nullptr;
    // The session ends in order: its recovery copy is not needed.
    if (!recovery_copy_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(recovery_copy_, ignored);
        recovery_copy_.clear();
    }
    if (engine_started_) {
        uninstall_sheet_link();
        set_spreadsheet_path_prompt(nullptr);
        set_linked_file_browser(nullptr);
        shutdown_engine_host();
        engine_started_ = false;
    }
    // A window never outlives the document it shows.
    for (const auto& doc_template : Templates()) doc_template->CloseAllDocuments();
    session_.Close();
    if (host_installed_) {
        install_host(saved_host_);
        host_installed_ = false;
    }
    if (log_file_) {
        close_session_log_file();
        log_file_ = false;
    }
    if (started_) {
        for (const auto& [key, value] : desktop_profile_values_at_exit(session_.Settings()))
            profile_put_string(key, value);
        started_ = false;
    }
    frame_.reset();
    return kExitSuccess;
}

namespace {

// The program's "Documentation" folder: beside the program, or in the installation folder the
// running application was given.
std::filesystem::path documentation_folder() {
    const auto* app = dynamic_cast<const CJovApp*>(fw::Application::Instance());
    const std::string base = app != nullptr && !app->installation_folder.empty() ? app->installation_folder
                                                                                 : CJovApp::ModuleFolder();
    return std::filesystem::path(base) / kDocumentationFolder;
}

// The guide's file when it is installed; otherwise a warning names the missing file.
std::optional<std::filesystem::path> installed_guide(const char* name) {
    const std::filesystem::path path = documentation_folder() / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return path;
    show_warning(std::string("The guide \"") + name + "\" is not installed: " + path.string() + " is missing.");
    return std::nullopt;
}

}  // namespace

void CJovApp::ShowHelpTopic(const std::string& topic) {
    // The user guide, at the page where the topic's section begins.
    const std::optional<std::filesystem::path> guide = installed_guide(kUserGuide);
    if (!guide) return;
    std::filesystem::path pages = *guide;
    pages.replace_extension(".topics");
    const int page = guide_page_of_section(pages.string(), guide_section_of_topic(topic));
    // The user's PDF viewer at the page where it can be told one; otherwise the desktop opens
    // the guide at its start.
    if (start_pdf_viewer_at_page(guide->string(), page)) return;
    open_url(QUrl::fromLocalFile(QString::fromStdString(guide->string())));
}

CBarGraphDoc* CJovApp::FindChartOutputByKey(int chart_kind, std::int32_t model_key) const {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr) return nullptr;
    const std::uint32_t kind_bit = chart_kind == 0   ? kBarKindValueCorrelations
                                   : chart_kind == 1 ? kBarKindVoic
                                                     : kBarKindPartialDerivatives;
    for (const auto& d : workspace->documents()) {
        auto* chart = dynamic_cast<CBarGraphDoc*>(d.get());
        if (chart != nullptr && (chart->kind & kind_bit) != 0 &&
            chart->main_model_key == model_key && (chart->kind & kBarKindLinkedOutput) != 0)
            return chart;
    }
    return nullptr;
}

std::string CJovApp::ModuleFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

std::string CJovApp::MakeTempFileName() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return {};
    std::string name = (folder / "JOVXXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return {};
    ::close(fd);
    return name;
}

bool CJovApp::IsOpenInputDocument(const CJovSubDoc* document) const {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr || document == nullptr) return false;
    for (const auto& d : workspace->documents()) {
        if (d.get() == document)
            return d->IsModel() || d->IsProgram() || d->IsFaultTree();
    }
    return false;
}

bool CJovApp::ConfirmDeleteSubDoc(const std::string& name, const std::string& kind) {
    PromptRequest request;
    request.style = PromptStyle::DeleteSubDoc;
    request.document_name = name;
    request.kind_text = kind;
    const int answer = ask_prompt(request);
    // Close Workspace closes it once the question is gone; the document itself stays.
    if (answer == kPromptCloseWorkspace)
        QTimer::singleShot(0, this, [this] { RouteCommand(kCommandFileClose); });
    return answer == kPromptDelete;
}

// ---- Commands -----------------------------------------------------------------------------------

void CJovApp::BuildRulesState(LiveCommandState& out) const {
    CJovSubDoc* active = nullptr;
    int quantity = -1;
    if (frame_) {
        if (fw::View* view = frame_->ActiveView())
            if (fw::Document* document = view->GetDocument()) active = document->SubDoc();
        if (fw::RibbonModel* ribbon = frame_->RibbonState()) {
            const std::vector<fw::RibbonControl*> places = ribbon->ControlsWithId(kRibbonQuantity);
            if (!places.empty()) quantity = places.front()->current;
        }
    }
    BuildCommandState(out, session_.Workspace(), active, frame_ != nullptr, run_command_active_,
                      quantity);
}

void CJovApp::OnUpdateByRules(fw::CommandState& state) {
    LiveCommandState live;
    BuildRulesState(live);
    const std::optional<CommandUpdate> update = UpdateCommand(state.id, live.context);
    if (!update) return;
    // A command that nothing acts on stays greyed, whatever the rule allows.
    const bool enabled = update->enabled && (HasHandler(state.id) || HandlesSelector(state.id));
    state.Enable(enabled);
    if (update->checked) state.SetCheck(*update->checked);
    // The widget-free ribbon model shows the same state as the controls.
    if (frame_ && frame_->RibbonState())
        frame_->RibbonState()->SetState(state.id, enabled, update->checked);
}

void CJovApp::OnMenuRunCommand(int id) { RunAnalysisCommand(id, true); }
void CJovApp::OnRibbonRunCommand(int id) { RunAnalysisCommand(id, false); }
void CJovApp::OnCompile() { RunAnalysisCommand(kCommandCompile, false); }

void CJovApp::OnRunShownMethod() { RunShownMethod(false); }

void CJovApp::OnCalcProb() { RunShownMethod(true); }

void CJovApp::RunShownMethod(bool calculate_probability) {
    if (!frame_ || frame_->RibbonState() == nullptr) return;
    const fw::RibbonControl* button = frame_->RibbonState()->FindGroupControlAt(kRibbonGroupRun, 0);
    if (button == nullptr) return;
    const int shown = button->face != 0 ? button->face : button->id;
    RunAnalysisCommand(shown >= kCommandDecisionAnalysis && shown <= kRibbonMonteCarlo ? shown
                                                                                 : kCommandDecisionAnalysis,
                       false, calculate_probability);
}

void CJovApp::AnnounceRunResults(const CJovSubDoc* model) {
    // The views of the workspace show the run's model and its results again; a run that
    // opened another workspace has the tree show that one.
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr || frame_->ProjectTreeView()->TreeModel()->Workspace() != workspace) {
        frame_->RebuildProjectTree();
        return;
    }
    workspace->Notify(DocumentEvent::kChanged, model);
}

void CJovApp::TakeModelToRun() {
    CJovDoc* workspace = session_.Workspace();
    CJovInputDoc* run = workspace != nullptr ? GetModelToRun() : nullptr;
    if (run == nullptr || run == workspace->mainModel) return;
    // Only a document that runs as it is: a driver program that is no command program, a fault
    // tree that is neither a read-only library module nor showing its circuit diagram, a model.
    if (const auto* program = dynamic_cast<const CEditTextDoc*>(run);
        program != nullptr && (!program->IsDriverProgram() || program->IsCommandProgram()))
        return;
    if (const auto* tree = dynamic_cast<const ft::CFaultTreeDoc*>(run);
        tree != nullptr && ((tree->m_flags & ft::kDocLibraryModule) != 0 || tree->IsCircuitDiagram()))
        return;
    workspace->SetMainModel(run);
}

int CJovApp::RunAnalysisCommand(int id, bool explicit_method, bool calculate_probability) {
    CJovDoc* workspace = session_.Workspace();
    if (workspace == nullptr || !frame_) return 0;
    TakeModelToRun();
    if (workspace->mainModel == nullptr) workspace->SelectMainModel(true, nullptr);
    if (id == kCommandCompile) {
        if (workspace->mainModel != nullptr) {
            try {
                prepare_analysis_run(*workspace, kFirstRunContext, false, false, kReplayNone, false);
            } catch (const JovError&) {
                // The error path has shown and logged it.
            }
            session_.SetRun(nullptr);
            AnnounceRunResults(session_.MainModel());
        }
        return 1;
    }
    if (workspace->mainModel == nullptr) {
        show_warning(kNoRunnableDocuments);
        return 0;
    }
    CJovInputDoc& model = *workspace->mainModel;
    // A linked model is compiled again, so that the run writes its drivers and reads its
    // metrics from the workbook as it is now.
    if (sheet_link_model_is_linked(model.run_contexts[0].compiled_model)) model.compiled_time = 0;
    // Names the run's model to the views afterwards; the run may have closed it.
    const CJovSubDoc* const run_model = &model;
    RunContext* context = &model.run_contexts[0];
    int result = 0;
    bool policy_tree_declined = false;
    // While the run goes on the commands show the run's state (the main model is run).
    run_command_active_ = true;
    UpdateCommands();
    // A recording run shows its endpoints under the run's status window, which then tells so.
    const EndpointDisplay show_endpoints = [this](CJovInputDoc& recorded) {
        pump_state.theRunStatus.SetText("Displaying Endpoint Database");
        ShowEndpointGrid(recorded);
    };
    try {
        frame_->RunWithStatusDialog(
            [&] {
                result = run_analysis_command(*workspace, menu_run_command(id), explicit_method, {},
                                              calculate_probability, show_endpoints,
                                              &policy_tree_declined)
                             ? 1
                             : 0;
            },
            nullptr,
            nullptr, false, true, true, context);
    } catch (const JovError&) {
        // The error path has shown and logged it.
    }
    // The cells the run wrote, and the spreadsheet's modes, are put back.
    restore_spreadsheet_after_run();
    run_command_active_ = false;
    session_.SetRun(nullptr);
    if (result == 1) policy_view_host_.ShowRunPolicyDocuments(run_model, policy_tree_declined);
    AnnounceRunResults(run_model);
    RefreshRibbonControls(1);
    if (result == 1) {
        // The Run group's split button shows the method just run.
        const int shown = evaluation_method_command(model);
        QPointer<CMainFrame> frame = frame_.get();
        QTimer::singleShot(0, frame_.get(), [frame, shown] {
            if (frame && shown > 0) frame->OnSetRibbonControlValue(kRunMethodSlot, shown);
        });
    }
    UpdateCommands();
    return result;
}

void CJovApp::OnOptions() {
    if (options_handler_) options_handler_();
}

void CJovApp::OnUpdateOptions(fw::CommandState& state) {
    // The rule needs an open workspace; without its pages the command has nothing to show.
    OnUpdateByRules(state);
    state.Enable(state.enabled && static_cast<bool>(options_handler_));
}

namespace {

// The program of the active window, or null.
CEditTextDoc* active_program(const CMainFrame* frame) {
    fw::View* view = frame ? frame->ActiveView() : nullptr;
    fw::Document* document = view ? view->GetDocument() : nullptr;
    return document ? dynamic_cast<CEditTextDoc*>(document->SubDoc()) : nullptr;
}

}  // namespace

void CJovApp::OnLayoutSettings() {
    fw::View* view = frame_ ? frame_->ActiveView() : nullptr;
    fw::Document* document = view ? view->GetDocument() : nullptr;
    CJovSubDoc* subdoc = document ? document->SubDoc() : nullptr;
    if (subdoc == nullptr || !run_layout_settings(*subdoc, frame_.get())) return;
    // A program shows its new tab stops; the diagrams redraw.
    document->UpdateAllViews(nullptr);
}

void CJovApp::OnExportData() {
    CEditTextDoc* program = active_program(frame_.get());
    if (program == nullptr) {
        // A cut-set document writes its sets under the name type the user picks.
        ft::CFaultTreeDoc* tree = ActiveFaultTree();
        if (tree != nullptr && (tree->m_flags & ft::kDocCutSets) != 0)
            ft::export_cut_sets(*tree, ft::ask_export_name_type());
        return;
    }
    // The dialog of the program's file kind, from the folder and name of its last use; the
    // written file becomes the program's file.
    const bool command = program->IsCommandProgram();
    FileKindPath& record = engine_host.file_kind_paths[command ? kCommandFileKind : kProgramFileKind];
    if (fw::ask_file_name(record, command ? fw::kProgramCommandsFilterId : fw::kProgramFilterId, fw::kSaveFileDialog,
                          true, {}) == 0)
        return;
    try {
        // A failed write leaves the file that was there as it was.
        export_program_text(program->editor, fw::file_kind_path_string(record));
    } catch (const JovError&) {
        // Shown by the error path.
    }
}

void CJovApp::OnUpdateExportData(fw::CommandState& state) {
    // What the rule allows, for the documents whose export is built: programs; and a cut-set
    // document, active or chosen in the project tree.
    OnUpdateByRules(state);
    const ft::CFaultTreeDoc* tree = ActiveFaultTree();
    const bool cut_sets = tree != nullptr && (tree->m_flags & ft::kDocCutSets) != 0;
    state.Enable((state.enabled && active_program(frame_.get()) != nullptr) || cut_sets);
}

void CJovApp::DoPageSetup(PageDrawer drawer) {
    do_page_setup(session_.Settings().page, std::move(drawer), frame_.get());
}

void CJovApp::OnAppAbout() {
    CAboutDlg about(frame_.get());
    about.exec();
}

void CJovApp::OnAppExit() {
    if (frame_) frame_->close();
}

void CJovApp::OnHelpCommand(int id) {
    const auto guide = [](const char* name) {
        if (const std::optional<std::filesystem::path> path = installed_guide(name))
            open_url(QUrl::fromLocalFile(QString::fromStdString(path->string())));
    };
    switch (id) {
    case kCommandHelpContents:
        ShowHelpTopic("dev_getting_started");
        break;
    case kCommandHelpSearch:
        open_url(QUrl(QString::fromLatin1(kHelpSearchAddress)));
        break;
    case kCommandHelpIndex:
        open_url(QUrl(QString::fromLatin1(kHelpIndexAddress)));
        break;
    case kCommandUserGuide:
        guide(kUserGuide);
        break;
    case kCommandPortfolioGuide:
        guide(kPortfolioGuide);
        break;
    case kCommandFaultTreeGuide:
        guide(kFaultTreeGuide);
        break;
    default:
        break;
    }
}

void CJovApp::ShowExamplesAtStartUp() {
    std::string upper;
    for (const std::string& a : line_.arguments) upper += a + " ";
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find(".DA") != std::string::npos || upper.find("EMBEDDING") != std::string::npos ||
        line_.wait_for_command || session_.Settings().hide_navigator != 0)
        return;
    CExampleDlg dialog(frame_.get(), installation_folder);
    dialog.open_workspace = [this](const std::string& path) { OpenDocumentFile(path); };
    dialog.save_modified = [this] { return SaveAllModified(); };
    dialog.DoModal();
    session_.Settings().hide_navigator = dialog.dont_show_at_startup;
    profile_put_int("HideNavigator", session_.Settings().hide_navigator);
}

void CJovApp::OnExamples() {
    CExampleDlg dialog(frame_.get(), installation_folder);
    dialog.dont_show_at_startup = session_.Settings().hide_navigator;
    dialog.open_workspace = [this](const std::string& path) { OpenDocumentFile(path); };
    dialog.save_modified = [this] { return SaveAllModified(); };
    dialog.DoModal();
    if (dialog.Count() > 0) {
        session_.Settings().hide_navigator = dialog.dont_show_at_startup;
        profile_put_int("HideNavigator", session_.Settings().hide_navigator);
    } else {
        show_warning(examples_not_found_text(installation_folder));
    }
}

// ---- The program ----------------------------------------------------------------------------------

bool display_available() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

int run_desktop(const CommandLine& line, int& argc, char** argv) {
    // Without a display the window system would end the process; say why instead.
    if (!display_available()) {
        std::fprintf(stderr, "%s\n%s\n", kNoDisplay, kBatchUsage);
        return kExitUsage;
    }
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Jov"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    CJovApp app(line);
    if (!app.InitInstance()) {
        app.ExitInstance();
        return kExitFailed;
    }
    QApplication::exec();
    return app.ExitInstance();
}

}  // namespace jov
