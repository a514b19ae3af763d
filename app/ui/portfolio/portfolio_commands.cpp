/*
 * Decides which portfolio commands can run, shows their state and carries them out on the
 * Portfolio of the open workspace. portfolio_command_reason is the single gate:
 * update_portfolio_command turns its text into the enabled state, and run_portfolio_command asks
 * it again before acting, so the cases rely on what it has checked. Definition and option dialogs
 * edit the Portfolio, an analysis works on it, and reports and charts are built from the run
 * profiles it holds. After a command the shell is told of the change and refreshes its commands.
 */
#include "app/ui/portfolio/portfolio_commands.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QString>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdio>

#include "database/ui/query_dialog.h"
#include "portfolio/ui/portfolio_definition.h"
#include "portfolio/ui/portfolio_dialogs.h"
#include "portfolio/ui/portfolio_results_grid.h"
#include "app/ui/run/run_command_host.h"
#include "core/command_ids.h"
#include "core/errors.h"
#include "core/number_display.h"
#include "database/extraction_connection.h"
#include "engine/run_context.h"
#include "framework/command.h"
#include "framework/dialogs.h"
#include "framework/shell.h"
#include "framework/text.h"
#include "lang/compiled_model.h"
#include "links/database_links.h"
#include "links/database_program.h"
#include "model/draw_doc.h"
#include "portfolio/portfolio.h"
#include "results/bar_graph_doc.h"
#include "results/bubble_document.h"
#include "results/distribution_document.h"
#include "results/portfolio_charts.h"
#include "runs/portfolio_outputs.h"
#include "runs/portfolio_run.h"
#include "runs/prepare.h"
#include "workspace/desktop_session.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// These texts are the reasons a command is refused. portfolio_command_reason returns them, and an
// empty string means that the command may run.
constexpr char kNoWorkspace[] = "No workspace is open.";
constexpr char kEmptyPortfolio[] =
    "The portfolio has no groups yet: add a group (Group > Add) tied to a model of the workspace.";
constexpr char kNoGroup[] = "Add a group to the portfolio first (Group > Add).";
constexpr char kNoResults[] = "The portfolio has no results yet: run Analyze first.";
constexpr char kNoModel[] = "Activate a model window to mark or unmark it as a portfolio model.";
constexpr char kDatabaseGroups[] =
    "Projects of a database group take their values from the database link per project, which the "
    "analysis does not extract yet; the other groups can be analysed once the database groups are removed.";
constexpr char kNoDatabaseGroup[] = "No group of the portfolio takes its projects from the database.";
constexpr char kNoSelection[] =
    "Every project of the portfolio is analysed: selecting projects by category criteria is not available.";
constexpr char kNoNameLookup[] =
    "Project names are not looked up in the database: elements are named in the portfolio definition.";
constexpr char kFromGrid[] =
    "Stacked and waterfall charts are made from a report grid's selection: open the Portfolio Results grid "
    "(Report) and select its data.";
constexpr char kNoExportTable[] =
    "The database set-up names no portfolio export table (DATA > Database > Set Up).";
constexpr char kNoGlobalDrivers[] = "The workspace has no global drivers program.";
constexpr char kSensitivityNone[] = "A global-driver sensitivity run is not available.";
constexpr char kNoFractileData[] = "Fractile data is not available.";
constexpr char kBySettings[] =
    "Project IDs are extracted for every database element at once (Extract > All); the revision to extract "
    "is chosen under Extract > Specify Settings and Extract.";
constexpr char kNoDataSource[] = "The workspace has no data source: set one up under DATA > Database > Set Up.";

// The size is written out: a longer list does not compile, while a size larger than the list would
// add ids of 0. A new command also needs its cases in portfolio_command_reason and
// run_portfolio_command, since the first lets an unlisted id run and the second does nothing for
// it.
const std::array<int, 34> kIds = {
    kCommandAddGroup, kCommandInsertGroup, kCommandAddElement, kCommandInsertElement, kCommandEditPortfolio,
    kCommandAttributes, kCommandPortfolioModel, kCommandCategories, kCommandCriteria, kCommandSelectAllProjects,
    kCommandSubset, kCommandFilterProjects, kCommandAnalyze, kCommandAnalyzeNow, kCommandReport,
    kCommandReportNow, kCommandAddChart, kCommandTreeFirstChart, kCommandXYChart, kCommandRatioChart,
    kCommandBarChart, kCommandStackedBarChart, kCommandStackedColumnChart, kCommandTreeLastChart,
    kCommandUseExisting, kCommandExtract, kCommandExtractById, kCommandSpecifySettingsAndExtract,
    kCommandDelete, kCommandReviewIndex, kCommandNamesFromDatabase, kCommandIdsInPortfolio,
    kCommandEditGlobalDrivers, kCommandGlobalDriverSensitivity,
};

// A check box for each option of a dialog, checked when its field is not 0.
struct OptionBox {
    const char* caption;
    // Points straight into the Portfolio being edited, so the Portfolio must outlive the dialog.
    std::int32_t* field;
};

// The boxes come back in the order of `options`. store_option_boxes pairs the two by index, so
// both calls need the same array.
template <std::size_t N>
std::vector<QCheckBox*> add_option_boxes(QWidget& dialog, QBoxLayout& layout, const OptionBox (&options)[N]) {
    std::vector<QCheckBox*> boxes;
    for (const OptionBox& o : options) {
        auto* box = new QCheckBox(QString::fromLatin1(o.caption), &dialog);
        box->setChecked(*o.field != 0);
        layout.addWidget(box);
        boxes.push_back(box);
    }
    return boxes;
}

// The boxes' marks back into the option fields (1 checked, 0 not).
template <std::size_t N>
void store_option_boxes(const OptionBox (&options)[N], const std::vector<QCheckBox*>& boxes) {
    // Called only after OK, so Cancel leaves the fields alone. Any stored value other than 0 shows
    // as checked and is written back as 1.
    for (std::size_t i = 0; i < boxes.size() && i < N; ++i) *options[i].field = boxes[i]->isChecked() ? 1 : 0;
}

// "Portfolio Report Options": which documents Report makes, and the attributes that are the
// periods of the percentile charts with the number the first period shows.
bool ask_report_options(Portfolio& p, QWidget* parent) {
    fw::Dialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Portfolio Report Options"));
    auto* layout = new QVBoxLayout(&dialog);
    // PortfolioDistribution is also the first option of the analysis outputs dialog, so changing
    // it in one dialog changes it in the other.
    const OptionBox options[] = {
        {"&Portfolio risk profile", &p.PortfolioDistribution},
        {"Project &risk profiles", &p.IndividualDistributions},
        {"Portfolio p&ercentiles", &p.PortfolioTimeSeries},
        {"Project perce&ntiles", &p.IndividualTimeSeries},
        {"Results &table", &p.TabularResults},
    };
    const std::vector<QCheckBox*> boxes = add_option_boxes(dialog, *layout, options);
    auto* periods = new QFormLayout;
    // At least 1, so that a portfolio without attributes still gives the spin boxes the valid
    // range 1 to 1.
    const int attributes = std::max(1, static_cast<int>(p.AttributeNames.size()));
    struct Period {
        const char* caption;
        const char* name;
        std::int32_t* field;
        int low, high;
    } period_fields[] = {
        {"Percentiles &from attribute:", "PercentilesFrom", &p.FirstAttributeIndex, 1, attributes},
        {"Percentiles t&o attribute:", "PercentilesTo", &p.LastAttributeIndex, 1, attributes},
        {"First period &number:", "FirstPeriod", &p.TimeSeriesInitialPeriod, -100000, 100000},
    };
    std::vector<QSpinBox*> spins;
    for (const Period& f : period_fields) {
        auto* spin = new QSpinBox(&dialog);
        spin->setObjectName(QString::fromLatin1(f.name));
        spin->setRange(f.low, f.high);
        // A stored index outside the range is shown at the nearest end, and OK then stores that.
        // With 4 attributes a stored 0 shows as 1 and a stored 9 as 4.
        spin->setValue(std::clamp(*f.field, f.low, f.high));
        periods->addRow(QString::fromLatin1(f.caption), spin);
        spins.push_back(spin);
    }
    layout->addLayout(periods);
    ok_cancel(dialog, *layout);
    if (dialog.exec() != QDialog::Accepted) return false;
    store_option_boxes(options, boxes);
    // The two attribute indexes are not compared here. From 3 to 2 is accepted, and
    // make_portfolio_outputs then counts 0 periods and warns instead of making charts.
    for (std::size_t i = 0; i < spins.size(); ++i) *period_fields[i].field = spins[i]->value();
    return true;
}

// "Portfolio Analysis Outputs": which documents Analyze makes.
bool ask_analysis_outputs(Portfolio& p, QWidget* parent) {
    fw::Dialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Portfolio Analysis Outputs"));
    auto* layout = new QVBoxLayout(&dialog);
    const OptionBox options[] = {
        {"Portfolio &risk profile", &p.PortfolioDistribution},
        {"Risk/re&ward chart", &p.RiskReward},
        {"&Productivity ratio chart", &p.ProductivityRatio},
        {"&Decision alternatives ratio chart", &p.InitialDecisionProductivityRatio},
        {"Project &value range chart", &p.ProjectValueRange},
        {"&Expected/potential value chart", &p.ExpectedPotentialValue},
        {"Portfolio &tornado", &p.PortfolioTornado},
    };
    const std::vector<QCheckBox*> boxes = add_option_boxes(dialog, *layout, options);
    ok_cancel(dialog, *layout);
    if (dialog.exec() != QDialog::Accepted) return false;
    store_option_boxes(options, boxes);
    return true;
}

// The percentile lines of a row over the attributes first..first+count-1 (1-based), the first
// shown as period `first_period`.
PortfolioPercentileRow percentile_row(const PortfolioProfileRow& row, int first, int count, int first_period,
                                      const std::vector<double>& levels) {
    // The vectors hold pointers into `row`, not copies, so `row` must stay unchanged until both
    // fractile calls are done. `none` is static and stands in for cells the row does not have.
    std::vector<const std::vector<std::uint8_t>*> ev, ce;
    static const std::vector<std::uint8_t> none;
    // The attribute number is used directly as the cell index, so cell 0 is not read when `first`
    // is 1 or more. With first 2, count 3 and a row of 4 cells, cells 2 and 3 are used and the
    // third period gets the empty profile, which keeps the number of periods the same for every
    // row.
    for (int c = first; c < first + count; ++c) {
        const bool present = c >= 0 && static_cast<std::size_t>(c) < row.size();
        ev.push_back(present ? &row[static_cast<std::size_t>(c)].expected_value : &none);
        ce.push_back(present ? &row[static_cast<std::size_t>(c)].certain_equivalent : &none);
    }
    PortfolioPercentileRow out;
    out.ev = compute_fractiles(ev, levels, first_period);
    out.ce = compute_fractiles(ce, levels, first_period);
    return out;
}

// One filled cell in any row is enough. The result is passed to both the risk profile and the
// percentile builders, so they agree on whether certain equivalents exist.
bool row_has_ce(const std::vector<PortfolioProfileRow>& rows) {
    for (const PortfolioProfileRow& r : rows)
        for (const PortfolioProfileCell& c : r)
            if (!c.certain_equivalent.empty()) return true;
    return false;
}

// The shell hears of the change before it is asked to activate the new document. With null only
// the change is announced.
void show_made(const RunCommandEnv& env, CJovSubDoc* doc) {
    env.shell.WorkspaceChanged();
    if (doc != nullptr) env.shell.ActivateDocument(doc);
}

// The chart of a chart command of the tab; null when none was made.
CJovSubDoc* make_chart(const RunCommandEnv& env, Portfolio& p, int id) {
    // Needs an open workspace, which run_portfolio_command has checked before it comes here.
    CJovDoc& ws = *env.session.Workspace();
    const std::vector<PortfolioProfileRow> rows = portfolio_chart_rows(p.RunProfiles);
    const PortfolioMeasures m = portfolio_measures_of(p);
    const std::vector<PortfolioChartProject> projects = portfolio_chart_projects(p);
    const PortfolioChartSettings s = portfolio_chart_settings(p, ws);
    CJovSubDoc* made = nullptr;
    // The three ratio charts differ only in the kind constant and the two value charts only in the
    // flag after `projects`. Any other id falls to the default, leaves `made` null and ends in the
    // warning below.
    switch (id) {
    case kCommandTreeFirstChart: made = build_portfolio_ratio_chart(ws, rows, m, projects, kPortfolioBubbleChart, s); break;
    case kCommandXYChart: made = build_portfolio_ratio_chart(ws, rows, m, projects, kPortfolioXYChart, s); break;
    case kCommandRatioChart: made = build_portfolio_ratio_chart(ws, rows, m, projects, kPortfolioRatioChart, s); break;
    case kCommandBarChart: made = build_portfolio_value_chart(ws, rows, m, projects, false, 0, s); break;
    case kCommandAddChart: made = build_portfolio_value_chart(ws, rows, m, projects, true, 0, s); break;
    default: break;
    }
    if (made == nullptr) show_warning("No project of the portfolio has results to chart.");
    return made;
}

// Writes one line per element, so a group with several elements appears several times. IDs 3, 5
// and 9 in group "North" with model ID 12 give "North (model ID 12): 3,5,9". Groups not tied to
// the database and elements whose IDs do not parse are left out, and the caller replaces an empty
// text with a message.
std::string ids_in_portfolio(Portfolio& p) {
    std::string text;
    for (PortfolioGroup* g = p.FirstGroup(); g != nullptr; g = p.NextGroup(g)) {
        if (!Portfolio::IsDatabaseGroup(g)) continue;
        for (PortfolioElement* e = p.FirstElement(g); e != nullptr; e = p.NextElement(e, false)) {
            std::vector<std::int32_t> ids;
            int count = 0, kind = 0;
            if (p.ParseProjectIds(e->ProjectIDs, ids, count, kind, 1, false) != 1) continue;
            text += g->Name + " (model ID " + std::to_string(g->ModelID) + "): ";
            for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
            text += "\n";
        }
    }
    return text;
}

// The ID specifications are passed on as text; the dialog gets the means to parse and expand them
// from id_services. A database group without elements is still listed.
std::vector<ExtractIdGroup> extract_groups(Portfolio& p) {
    std::vector<ExtractIdGroup> groups;
    for (PortfolioGroup* g = p.FirstGroup(); g != nullptr; g = p.NextGroup(g)) {
        if (!Portfolio::IsDatabaseGroup(g)) continue;
        ExtractIdGroup eg{g->Name, g->ModelID, {}};
        for (PortfolioElement* e = p.FirstElement(g); e != nullptr; e = p.NextElement(e, false))
            eg.element_specs.push_back(e->ProjectIDs);
        groups.push_back(eg);
    }
    return groups;
}

// Both functions hold the portfolio by reference and must not be called after it is gone. The
// count and kind that the portfolio reports are dropped, because these services have no place for
// them.
ProjectIdServices id_services(Portfolio& p) {
    ProjectIdServices s;
    s.parse = [&p](const std::string& spec, std::vector<std::int32_t>& ids, int mode, bool append) {
        int count = 0, kind = 0;
        return p.ParseProjectIds(spec, ids, count, kind, mode, append);
    };
    s.expand = [&p](const std::string& spec) {
        int kind = 0;
        return p.ExpandProjectIdSpec(spec, kind);
    };
    return s;
}

// Deletes the rows of the portfolio export table that belong to the chosen projects.
void delete_project_rows(const RunCommandEnv& env, Portfolio& p) {
    // Result holds one entry per chosen project in the form "model|project". An OK with nothing
    // chosen ends the command just as Cancel does.
    CExtractIDsDlg dialog(extract_groups(p), id_services(p), env.shell.Window());
    dialog.setWindowTitle(QStringLiteral("Specify IDs for Deletion"));
    if (dialog.exec() != QDialog::Accepted || dialog.Result.empty()) return;
    const std::string model_column = p.Database.FieldName(kModelIdField);
    const std::string project_column = p.Database.FieldName(kProjectIdField);
    // Last stop before rows are removed: the question names the number of projects and the table,
    // and anything but yes deletes nothing.
    if (!ask_yes_no("Delete the rows of " + std::to_string(dialog.Result.size()) +
                    " project(s) from the table \"" + p.Database.portfolioExportTable + "\"?"))
        return;
    int deleted = 0;
    for (const std::string& entry : dialog.Result) {
        const std::size_t bar = entry.find('|');
        // Both parts are decimal integers made by the dialog, never text from the user.
        const long model = std::strtol(entry.substr(0, bar).c_str(), nullptr, 10);
        const long project = std::strtol(entry.substr(bar + 1).c_str(), nullptr, 10);
        // The entry "12|305" gives a condition that the model column equals 12 and the project
        // column equals 305. Both are needed, so that the same project number under another model
        // is not matched.
        const std::string where = "\"" + model_column + "\" = " + std::to_string(model) + " AND \"" + project_column +
                                  "\" = " + std::to_string(project);
        // A result of 0 ends the loop. Projects handled before it stay deleted, and the closing
        // message counts only those.
        if (database_delete_data(env.session.Workspace(), p.Database, p.Database.portfolioExportTable, where) == 0) break;
        ++deleted;
    }
    show_message("Deleted the rows of " + std::to_string(deleted) + " project(s).", MB_OK);
}

// Extracts the project IDs of the database elements again: each "SQL|" query runs through the
// database link and the IDs it gives are kept after "|IDS|", where the run and the counts read
// them. Returns the number of elements whose IDs were extracted.
int extract_project_ids(Portfolio& p) {
    int elements = 0;
    for (PortfolioGroup* g = p.FirstGroup(); g != nullptr; g = p.NextGroup(g)) {
        if (!Portfolio::IsDatabaseGroup(g)) continue;
        for (PortfolioElement* e = p.FirstElement(g); e != nullptr; e = p.NextElement(e, false)) {
            std::string spec = e->ProjectIDs;
            // The marker is searched in a lower-case copy so that it is found in any case, while
            // the position is used on the original text. Cutting there removes the IDs of the
            // previous extraction, so a new one replaces the list instead of adding to it.
            const std::size_t marker = [&] {
                std::string lower = spec;
                std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                return lower.find("|ids|");
            }();
            if (marker != std::string::npos) spec = spec.substr(0, marker);
            // Only specifications with a query are extracted again. The others keep the IDs
            // written in them and are not counted.
            if (spec.find("SQL|") == std::string::npos) continue;
            int kind = 0;
            std::string ids = p.ExpandProjectIdSpec(spec, kind);
            // A query that yields nothing leaves the element as it was, with its earlier IDs, and
            // is not counted.
            if (ids.empty()) continue;
            if (!ids.empty() && ids.back() == ',') ids.pop_back();
            // SetElement takes the whole element, so every other value is handed back as it
            // stands. For example "SQL|query|IDS|4,7" is cut to "SQL|query", the query yields
            // "4,7,9,", the last comma is dropped, and "SQL|query|IDS|4,7,9" is stored.
            p.SetElement(e, e->Source1.Join(), e->Source2.Join(), e->CategoryCodes, e->Source1Kind, e->Source2Kind,
                         spec + "|IDS|" + ids, e->Name, e->Flags, false);
            ++elements;
        }
    }
    return elements;
}

// The caller notes the document change. The message comes up even when no element had a query, and
// then reports 0.
void extract_all(Portfolio& p) {
    const int elements = extract_project_ids(p);
    show_message("Project IDs extracted for " + std::to_string(elements) + " element(s).", MB_OK);
}

// "Specify Settings and Extract": the portfolio's data-extraction settings edited in the query
// settings dialog, then the project IDs of the database elements and the database-linked values
// of every model of the workspace extracted with them (each model's values program refreshed;
// every run extracts with the same settings).
void specify_settings_and_extract(const RunCommandEnv& env, CJovDoc& ws, Portfolio& p) {
    // The dialog gets the address of the portfolio's own database settings, not a copy made here.
    CQueryDlg dialog(&p.Database, env.shell.Window());
    dialog.target = &p;
    dialog.showCreatePrograms = 0;
    if (dialog.exec() != QDialog::Accepted) return;
    // Noted before extracting, because the settings are already accepted even if a model's refresh
    // fails further down.
    ws.NoteDocumentChange();
    std::string said;
    if (p.HasGroupOfKind3())
        said = "Project IDs extracted for " + std::to_string(extract_project_ids(p)) + " element(s).";
    // The linked models are gathered first, so the walk over the workspace's documents is finished
    // before refresh_database_program, which is handed the workspace, runs.
    std::vector<CDrawDoc*> models;
    for (const auto& d : ws.documents())
        if (auto* model = dynamic_cast<CDrawDoc*>(d.get()); model != nullptr && model_has_database_links(*model))
            models.push_back(model);
    int extracted = 0;
    for (CDrawDoc* model : models) {
        // The first model that fails ends the command without the summary message. Models
        // refreshed before it stay refreshed, and run_portfolio_command still announces the
        // workspace change.
        if (!refresh_database_program(*model, ws)) return;
        ++extracted;
    }
    env.shell.WorkspaceChanged();
    // The two results share one message, on separate lines when both apply. The fallback text
    // shows only when there was neither a database group nor a linked model.
    if (!models.empty())
        said += (said.empty() ? "" : "\n") + std::string("Database values extracted for ") + std::to_string(extracted) +
                " model(s).";
    if (said.empty()) said = "No model of the workspace is linked to the database, and no group takes its projects from it.";
    show_message(said, MB_OK);
}

}  // namespace

// The list is built on the first call and lives as long as the program, so callers may keep the
// reference.
const std::vector<int>& portfolio_command_ids() {
    static const std::vector<int> ids(kIds.begin(), kIds.end());
    return ids;
}

// Returns why the command cannot run now, or an empty string when it can. The workspace is tested
// first because the portfolio belongs to it.
std::string portfolio_command_reason(const RunCommandEnv& env, int id) {
    CJovDoc* ws = env.session.Workspace();
    if (ws == nullptr) return kNoWorkspace;
    Portfolio& p = portfolio_of(*ws);
    switch (id) {
    case kCommandAddGroup: case kCommandInsertGroup: case kCommandEditPortfolio: case kCommandAttributes:
    case kCommandCategories: case kCommandReviewIndex:
        return {};
    case kCommandAddElement: case kCommandInsertElement:
        // The element dialog takes its group by reference, so a portfolio without groups has to be
        // refused here.
        return p.IsEmpty() ? kNoGroup : "";
    case kCommandPortfolioModel: {
        CJovSubDoc* active = env.host.ActiveDocument();
        return active != nullptr && dynamic_cast<CDrawDoc*>(active) != nullptr ? "" : kNoModel;
    }
    case kCommandCriteria: case kCommandSelectAllProjects: case kCommandSubset: case kCommandFilterProjects:
        return kNoSelection;
    // The order picks the most useful text: first a portfolio with no groups, then one with
    // database groups, and only then whatever portfolio_analysis_refusal objects to.
    case kCommandAnalyze: case kCommandAnalyzeNow:
        if (p.IsEmpty()) return kEmptyPortfolio;
        if (p.HasGroupOfKind3()) return kDatabaseGroups;
        return portfolio_analysis_refusal(p);
    case kCommandReport: case kCommandReportNow: case kCommandTreeFirstChart: case kCommandXYChart:
    case kCommandRatioChart: case kCommandBarChart: case kCommandAddChart:
        // Reports and charts read the stored run profiles without testing for them again, so this
        // check has to come before them.
        return portfolio_has_results(p) ? "" : kNoResults;
    case kCommandStackedBarChart: case kCommandStackedColumnChart: case kCommandTreeLastChart:
        return kFromGrid;
    case kCommandUseExisting: case kCommandExtract: case kCommandIdsInPortfolio:
        return p.HasGroupOfKind3() ? "" : kNoDatabaseGroup;
    case kCommandExtractById: return kBySettings;
    case kCommandDelete:
        if (!p.HasGroupOfKind3()) return kNoDatabaseGroup;
        return p.Database.portfolioExportTable.empty() ? kNoExportTable : "";
    case kCommandSpecifySettingsAndExtract: return p.Database.dataSourceName.empty() ? kNoDataSource : "";
    case kCommandNamesFromDatabase: return kNoNameLookup;
    case kCommandEditGlobalDrivers: return ws->convertedGlobalDrivers != nullptr ? "" : kNoGlobalDrivers;
    case kCommandGlobalDriverSensitivity: return kSensitivityNone;
    // An id without a case counts as allowed, and run_portfolio_command then only refreshes the
    // shell.
    default: return {};
    }
}

void update_portfolio_command(const RunCommandEnv& env, fw::CommandState& state) {
    const std::string reason = portfolio_command_reason(env, state.id);
    state.EnableOr(reason.empty(), fw::to_qstring(reason));
    if (state.id == kCommandPortfolioModel) {
        // dynamic_cast of a null document gives null, so having no active document and having one
        // that is no model both show the command unchecked.
        auto* model = dynamic_cast<CDrawDoc*>(env.host.ActiveDocument());
        state.SetCheck(model != nullptr && (model->doc_flags & kDocTakeAttributes) != 0);
    } else if (state.id == kCommandSelectAllProjects) {
        // All projects are analysed, so this command shows a check mark although it is refused,
        // and the subset and filter commands below show none.
        state.SetCheck(true);
    } else if (state.id == kCommandSubset || state.id == kCommandFilterProjects) {
        state.SetCheck(false);
    } else if (state.id == kCommandUseExisting) {
        // Without a workspace, as a new definition has it.
        const CJovDoc* ws = env.session.Workspace();
        // The check mark is the reverse of the field: "use existing" is on while
        // ExtractProjectDataOnRun is 0.
        state.SetCheck(ws == nullptr || portfolio_of(*ws).ExtractProjectDataOnRun == 0);
    }
}

// Returns false without starting when there is no workspace or the portfolio does not validate.
// The run gets a function that wraps its work in the host's status display, so the run code itself
// needs to know nothing of the shell. The documents it makes come back in `made`.
bool analyze_portfolio(const RunCommandEnv& env, Portfolio& p, PortfolioAnalysisMade& made) {
    CJovDoc* ws = env.session.Workspace();
    if (ws == nullptr || !p.Validate(false)) return false;
    return analyze_portfolio_with_outputs(*ws, p, true, [&env](const std::function<void()>& work) {
        env.host.RunWithStatus(work, "Portfolio Analysis", "Analyzing portfolio ...", nullptr);
    }, made);
}

// Builds the documents from the results already held, without a new analysis, and returns how many
// were made. `report` selects the report options; otherwise the analysis options decide. The
// workspace must be open.
int make_portfolio_outputs(const RunCommandEnv& env, Portfolio& p, bool report) {
    CJovDoc& ws = *env.session.Workspace();
    const std::vector<PortfolioProfileRow> rows = portfolio_chart_rows(p.RunProfiles);
    const PortfolioMeasures m = portfolio_measures_of(p);
    const std::vector<PortfolioChartProject> projects = portfolio_chart_projects(p);
    const PortfolioChartSettings s = portfolio_chart_settings(p, ws);
    const int n = p.RunProfiles.projects;
    std::vector<CJovSubDoc*> made;
    if (report) {
        bool warned = false;
        std::vector<std::string> names = p.RunProfiles.row_names;
        std::vector<std::int32_t> keys;
        // Keys count the projects from 1, so three projects get 1, 2 and 3.
        for (int i = 0; i < n; ++i) keys.push_back(i + 1);
        const bool ce = row_has_ce(rows);
        // report_ev_ce takes the individual-profiles option reversed (true when it is off), while
        // the percentile builder below takes it as it is. Keep this in mind when changing either
        // call.
        if (p.PortfolioDistribution || p.IndividualDistributions)
            for (CDistribDoc* d : report_ev_ce(ws, rows, names, keys, n, m, p.IndividualDistributions == 0,
                                               p.IndividualDistributionsIndex, p.PortfolioDistribution != 0,
                                               p.PortfolioDistributionIndex, ce, s))
                made.push_back(d);
        if (p.PortfolioTimeSeries || p.IndividualTimeSeries) {
            // The periods are the attributes FirstAttributeIndex to LastAttributeIndex; an
            // index past the attributes stands for the last one.
            p.FirstAttributeIndex = std::clamp(p.FirstAttributeIndex, 1, std::max(1, m.A));
            p.LastAttributeIndex = std::clamp(p.LastAttributeIndex, 1, std::max(1, m.A));
            // Both ends count: attributes 2 to 5 are 4 periods. A percentile chart needs at least
            // 2, so equal or reversed indexes end in the warning.
            const int periods = p.LastAttributeIndex - p.FirstAttributeIndex + 1;
            if (periods < 2) {
                show_warning(kNoFractileData);
                // Remembered so that the user does not get a second message about missing output
                // at the end.
                warned = true;
            } else {
                std::vector<double> levels;
                std::vector<std::int32_t> flags;
                // Levels and flags are filled together and must stay the same length. The loop
                // stops at kPercentileSlots even if the stored count is larger.
                for (int i = 0; i < p.PercentileCount && i < kPercentileSlots; ++i) {
                    levels.push_back(p.Percentiles[static_cast<std::size_t>(i)]);
                    flags.push_back(p.PercentileFlags[static_cast<std::size_t>(i)]);
                }
                std::vector<PortfolioPercentileRow> lines;
                for (const PortfolioProfileRow& r : rows)
                    lines.push_back(percentile_row(r, p.FirstAttributeIndex, periods, p.TimeSeriesInitialPeriod, levels));
                for (CDistribDoc* d : build_portfolio_percentile_charts(ws, lines, names, n, p.IndividualTimeSeries != 0,
                                                                        p.PortfolioTimeSeries != 0, ce, levels, flags,
                                                                        false, {}, s))
                    made.push_back(d);
            }
        }
        if (p.TabularResults) {
            std::vector<std::string> types;
            std::vector<std::vector<std::string>> labels;
            PortfolioResults table = portfolio_results_table(rows, n, m, projects, types, labels);
            made.push_back(build_portfolio_results_grid(ws, table, p.Key));
        }
        if (made.empty() && !warned) show_warning("The report options ask for no output, or the results hold none.");
    } else {
        made = make_portfolio_analysis_outputs(ws, p);
    }
    // All documents exist before the shell hears of the change. They are then activated in the
    // order made, the last one last.
    env.shell.WorkspaceChanged();
    for (CJovSubDoc* d : made) env.shell.ActivateDocument(d);
    return static_cast<int>(made.size());
}

namespace {

// Analyze: the run and the outputs its options ask for, shown with the portfolio tornado in
// front.
void analyze_and_show(const RunCommandEnv& env, Portfolio& p) {
    // The shell is told of the change even when the run fails, before the early return. The
    // tornado may also be among the outputs, and activating it after them puts it in front.
    PortfolioAnalysisMade made;
    const bool done = analyze_portfolio(env, p, made);
    env.shell.WorkspaceChanged();
    if (!done) return;
    for (CJovSubDoc* d : made.outputs) env.shell.ActivateDocument(d);
    if (made.tornado != nullptr) env.shell.ActivateDocument(made.tornado);
}

}  // namespace

// Runs one command for the current selection. The cases leave the switch with break, also after
// Cancel, so that the refresh at the end is reached each time.
void run_portfolio_command(const RunCommandEnv& env, PortfolioSelection& selection, int id) {
    CJovDoc* ws = env.session.Workspace();
    // The reason is asked again here and not taken from the menu state, because the cases below
    // use the workspace, groups and results without further tests.
    if (ws == nullptr || !portfolio_command_reason(env, id).empty()) return;
    Portfolio& p = portfolio_of(*ws);
    QWidget* parent = env.shell.Window();
    switch (id) {
    case kCommandAddGroup: case kCommandInsertGroup: {
        CPortfolioGroupDlg dialog(*ws, p, nullptr, parent);
        // Only Insert gives the dialog a place, the selected group; for Add `before` keeps the
        // dialog's own default. After OK the new group becomes the selection, with no element.
        if (id == kCommandInsertGroup) dialog.before = selection.Group(p);
        if (dialog.exec() == QDialog::Accepted) selection.Note(dialog.Group(), nullptr);
        break;
    }
    case kCommandAddElement: case kCommandInsertElement: {
        PortfolioGroup* group = selection.Group(p);
        CPortfolioElementDlg dialog(*ws, p, *group, nullptr, parent);
        if (id == kCommandInsertElement) {
            PortfolioElement* e = selection.Element(p);
            // A selected element counts as the place only if it belongs to the group being edited;
            // one from another group is ignored.
            dialog.before = e != nullptr && e->Group == group ? e : nullptr;
        }
        if (dialog.exec() == QDialog::Accepted) selection.Note(group, dialog.Element());
        break;
    }
    case kCommandEditPortfolio: {
        CPortfolioDefinitionDlg dialog(*ws, p, selection, parent);
        dialog.exec();
        break;
    }
    case kCommandAttributes: {
        CPortfolioAttributesDlg dialog(p, parent);
        if (dialog.exec() == QDialog::Accepted) ws->NoteDocumentChange();
        break;
    }
    case kCommandCategories: {
        CPortfolioCategoriesDlg dialog(p, parent);
        // The categories themselves are settled first, because the mappings below offer their
        // labels. Cancel here skips the mappings as well.
        if (dialog.exec() != QDialog::Accepted) break;
        ws->NoteDocumentChange();
        // Each project takes one label of each category type.
        std::vector<PortfolioElement*> elements;
        // Runs parallel to `elements`: entry i of both, and of each mapping, is the same project.
        // An element without a name is listed under its group's name.
        std::vector<std::string> names;
        for (PortfolioGroup* g = p.FirstGroup(); g != nullptr; g = p.NextGroup(g))
            for (PortfolioElement* e = p.FirstElement(g); e != nullptr; e = p.NextElement(e, false)) {
                elements.push_back(e);
                names.push_back(e->Name.empty() ? g->Name : e->Name);
            }
        for (int k = 0; k < kCategoryTypeCount && !elements.empty(); ++k) {
            const auto uk = static_cast<std::size_t>(k);
            // A category type without labels has nothing to choose from, so no dialog is shown for
            // it.
            if (p.Categories.Labels[uk].empty()) continue;
            CMappingDlg mapping(parent);
            mapping.setWindowTitle(fw::to_qstring("Specify Mapping: " + p.Categories.TypeNames[uk]));
            mapping.ItemLabels = names;
            mapping.OptionTexts = p.Categories.Labels[uk];
            mapping.ColumnCaptions[0] = "Projects";
            mapping.ColumnCaptions[1] = p.Categories.TypeNames[uk];
            mapping.AllowNone = 1;
            for (PortfolioElement* e : elements) {
                const auto& codes = p.Categories.Codes[uk];
                // Elements store a category code, while the dialog works with positions in the
                // label list. With codes 10, 20 and 30 an element holding 20 shows position 1, and
                // choosing position 2 stores 30. A code no longer in the list shows as -1, none.
                const auto at = std::find(codes.begin(), codes.end(), e->CategoryCodes[uk]);
                mapping.Mapping.push_back(at == codes.end() ? -1 : static_cast<int>(at - codes.begin()));
            }
            // Cancel ends the remaining category types too; mappings already confirmed for earlier
            // types stay applied.
            if (mapping.exec() != QDialog::Accepted) break;
            for (std::size_t i = 0; i < elements.size(); ++i) {
                PortfolioElement* e = elements[i];
                auto codes = e->CategoryCodes;
                const int chosen = mapping.Mapping[i];
                codes[uk] = chosen < 0 ? -1 : p.Categories.Codes[uk][static_cast<std::size_t>(chosen)];
                // Elements whose codes did not change are not written again.
                if (codes == e->CategoryCodes) continue;
                p.SetElement(e, e->Source1Kind == kSourceFile ? e->Source1.Join() : e->Source1.file,
                             e->Source2.Join(), codes, e->Source1Kind, e->Source2Kind, e->ProjectIDs, e->Name, e->Flags,
                             e->Source1Kind == kSourceFile);
            }
        }
        break;
    }
    case kCommandPortfolioModel: {
        auto* model = dynamic_cast<CDrawDoc*>(env.host.ActiveDocument());
        if (model == nullptr) break;
        // Exclusive or turns the mark on if it was off and off if it was on, and leaves the other
        // flags alone. The check mark of the command reads the same bit.
        model->doc_flags ^= kDocTakeAttributes;
        model->change_time = stored_now();
        ws->NoteDocumentChange();
        break;
    }
    case kCommandAnalyze: {
        CPortfolioRollupDlg dialog(parent);
        // The dialog shows what the roll-up uses: 0 stands for one sample and for 500 intervals.
        dialog.samples = p.RollupSamples > 0 ? p.RollupSamples : 1;
        dialog.intervals = p.RollupIntervals > 0 ? p.RollupIntervals : kDefaultRollupIntervals;
        // The method is bit 0 of RollupFlags.
        dialog.method = p.RollupFlags & 1;
        if (dialog.exec() != QDialog::Accepted) break;
        p.RollupSamples = dialog.samples;
        p.RollupIntervals = dialog.intervals;
        // Only bit 0 is replaced: flags 6 with the method on become 7, and flags 7 with it off
        // become 6.
        p.RollupFlags = (p.RollupFlags & ~1) | (dialog.method ? 1 : 0);
        // The roll-up settings are kept from here on, even if the outputs dialog that follows is
        // cancelled and no analysis runs.
        ws->NoteDocumentChange();
        if (!ask_analysis_outputs(p, parent)) break;
        analyze_and_show(env, p);
        break;
    }
    // Runs with the roll-up settings and output options already stored, without asking for either.
    case kCommandAnalyzeNow: analyze_and_show(env, p); break;
    case kCommandReport:
        if (!ask_report_options(p, parent)) break;
        // ask_report_options has written its answers into the portfolio, so the change is noted
        // before the report is made.
        ws->NoteDocumentChange();
        make_portfolio_outputs(env, p, true);
        break;
    case kCommandReportNow: make_portfolio_outputs(env, p, true); break;
    case kCommandTreeFirstChart: case kCommandXYChart: case kCommandRatioChart: case kCommandBarChart:
    case kCommandAddChart:
        // When no chart could be made, make_chart has already warned, and show_made then activates
        // nothing.
        show_made(env, make_chart(env, p, id));
        break;
    case kCommandUseExisting:
        // Turns 0 into 1 and any other value into 0.
        p.ExtractProjectDataOnRun = p.ExtractProjectDataOnRun == 0 ? 1 : 0;
        break;
    case kCommandExtract: extract_all(p); ws->NoteDocumentChange(); break;
    case kCommandSpecifySettingsAndExtract: specify_settings_and_extract(env, *ws, p); break;
    case kCommandDelete: delete_project_rows(env, p); break;
    case kCommandReviewIndex: {
        CRevIndexCatsDlg dialog(parent);
        DatabaseInfo& info = p.Database;
        // The dialog works on its own copy of these five review fields, so Cancel needs no
        // undoing. A further review field has to be added both here and in the copy back after OK.
        dialog.info.reviewPeriodLabels = info.reviewPeriodLabels;
        dialog.info.reviewPeriodCodes = info.reviewPeriodCodes;
        dialog.info.reviewTagLabels = info.reviewTagLabels;
        dialog.info.reviewTagCodes = info.reviewTagCodes;
        dialog.info.reviewCategoriesDefined = info.reviewCategoriesDefined;
        if (dialog.exec() != QDialog::Accepted) break;
        info.reviewPeriodLabels = dialog.info.reviewPeriodLabels;
        info.reviewPeriodCodes = dialog.info.reviewPeriodCodes;
        info.reviewTagLabels = dialog.info.reviewTagLabels;
        info.reviewTagCodes = dialog.info.reviewTagCodes;
        info.reviewCategoriesDefined = dialog.info.reviewCategoriesDefined;
        ws->NoteDocumentChange();
        break;
    }
    case kCommandIdsInPortfolio: {
        const std::string text = ids_in_portfolio(p);
        show_message(text.empty() ? std::string("No project IDs are specified in the portfolio.") : text, MB_OK);
        break;
    }
    case kCommandEditGlobalDrivers:
        if (ws->convertedGlobalDrivers != nullptr) env.host.ShowProgram(*ws->convertedGlobalDrivers);
        break;
    default: break;
    }
    env.shell.WorkspaceChanged();
    // Commands are refreshed last, since what a command did, such as adding the first group or
    // producing results, can change the reasons of the others.
    env.shell.UpdateCommands();
}

}  // namespace jov
