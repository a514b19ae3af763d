// The workspace object's portfolio and database members: the portfolio's options, measure
// names, categories and groups, its project data, and the rows of the workspace's database
// read, written and deleted through the portfolio's database link.
#include "automation/object_support.h"

#include <algorithm>
#include <cstdio>

#include "automation/dispids.h"
#include "core/consent.h"
#include "core/util.h"
#include "database/extraction_connection.h"
#include "portfolio/portfolio.h"
#include "workspace/workspace.h"

namespace jov::automation {

namespace member = dispid::workspace;

namespace {

constexpr char kNoDatabaseGroup[] = "No group of the portfolio takes its projects from the database.";
constexpr char kNoExportTable[] = "The database set-up names no portfolio export table.";
// Shared by DeleteProjectData and ExtractProjectData, so a client sees the same text whichever
// call rejected the list.
constexpr char kIdsInvalid[] = "ProjectIDs invalid";

// The options PortfolioOptions reads and writes, by name (compared exactly, in this order):
// a flag stores 1 for any non-zero value, a value is stored as given.
struct PortfolioOption {
    const char* name;
    // A pointer to member, so one table entry serves both reading and writing. Every option is
    // therefore stored as a 32-bit integer, the flags included.
    std::int32_t Portfolio::*field;
    bool flag;
};
// The client's name and the member's name need not match: TimeSeriesFromIndex and
// TimeSeriesToIndex reach FirstAttributeIndex and LastAttributeIndex. Changing a string here
// changes what scripts must pass, while renaming a member does not.
constexpr PortfolioOption kPortfolioOptions[] = {
    {"TabularResults", &Portfolio::TabularResults, true},
    {"PortfolioDistribution", &Portfolio::PortfolioDistribution, true},
    {"PortfolioDistributionIndex", &Portfolio::PortfolioDistributionIndex, false},
    {"IndividualDistributions", &Portfolio::IndividualDistributions, true},
    {"IndividualDistributionsIndex", &Portfolio::IndividualDistributionsIndex, false},
    {"PortfolioTimeSeries", &Portfolio::PortfolioTimeSeries, true},
    {"IndividualTimeSeries", &Portfolio::IndividualTimeSeries, true},
    {"TimeSeriesInitialPeriod", &Portfolio::TimeSeriesInitialPeriod, false},
    {"TimeSeriesFromIndex", &Portfolio::FirstAttributeIndex, false},
    {"TimeSeriesToIndex", &Portfolio::LastAttributeIndex, false},
    {"RiskReward", &Portfolio::RiskReward, true},
    {"PortfolioTornado", &Portfolio::PortfolioTornado, true},
    {"ProjectValueRange", &Portfolio::ProjectValueRange, true},
    {"ExpectedPotentialValue", &Portfolio::ExpectedPotentialValue, true},
    {"ProductivityRatio", &Portfolio::ProductivityRatio, true},
    {"InitialDecisionProductivityRatio", &Portfolio::InitialDecisionProductivityRatio, true},
    {"ExtractProjectDataOnRun", &Portfolio::ExtractProjectDataOnRun, true},
    {"CombineAllGroups", &Portfolio::CombineAllGroups, true},
    {"GroupProbabilities", &Portfolio::GroupProbabilities, true},
    {"GroupEventValues", &Portfolio::GroupEventValues, true},
    {"GroupScalarValues", &Portfolio::GroupScalarValues, true},
    {"GroupArrayValues", &Portfolio::GroupArrayValues, true},
    {"AggregateProjectSets", &Portfolio::AggregateProjectSets, true},
    {"DefaultStatesOnly", &Portfolio::DefaultStatesOnly, true},
    {"DisplayProjectCategories", &Portfolio::DisplayProjectCategories, true},
    {"DisplayProjectIDs", &Portfolio::DisplayProjectIDs, true},
    {"DisplayColumnTotals", &Portfolio::DisplayColumnTotals, true},
    {"ColumnsAreYears", &Portfolio::ColumnsAreYears, true},
    {"FirstYear", &Portfolio::FirstYear, false},
    {"MultipleRowsPerProject", &Portfolio::MultipleRowsPerProject, false},
};

// A text cut into its comma-separated fields: at least one, an empty text giving one empty
// field; with `quotes` a field in double quotes may hold commas.
std::vector<std::string> split_fields(std::string text, bool quotes) {
    std::vector<std::string> out;
    // The test comes after the body, which is what gives an empty text its one empty field. The
    // loop ends because split_csv_field takes the field it returns off the front of `text`.
    do {
        // The helper's flag has the opposite sense to `quotes`, hence the negation.
        out.push_back(split_csv_field(text, !quotes));
    } while (!text.empty());
    return out;
}

// A value read from the database as the client receives it: null, a number, or a text (a date
// and time as "YYYY-MM-DD HH:MM:SS").
Json field_json(const db::FieldValue& v) {
    switch (v.kind) {
        case db::FieldValue::Kind::Null: return nullptr;
        case db::FieldValue::Kind::Boolean:
        // Booleans share this case, so the client receives them as integers and not as JSON true
        // or false. The cast keeps whole numbers from being written as reals.
        case db::FieldValue::Kind::Integer: return static_cast<std::int64_t>(v.number);
        case db::FieldValue::Kind::Real: return v.number;
        case db::FieldValue::Kind::Date: {
            // Room for every field at its widest, so that no date is cut.
            char text[64];
            // Zero padding keeps the width fixed for ordinary dates, so the texts sort in time
            // order: 5 March 2024, 7:08:09 becomes "2024-03-05 07:08:09".
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", v.date.year, v.date.month,
                          v.date.day, v.date.hour, v.date.minute, v.date.second);
            return std::string(text);
        }
        default: return v.text;
    }
}

// DeleteProjectData: the rows of the portfolio export table that belong to the projects of
// the database groups (each element's project IDs under its group's model ID) are deleted.
// Returns the number of projects whose rows were deleted.
int delete_project_data(CJovDoc& workspace, Portfolio& p) {
    // Without this test a portfolio that has no database group would pass through the loops below
    // and return 0, as if the call had succeeded.
    if (!p.HasGroupOfKind3()) fail(kNoDatabaseGroup);
    if (p.Database.portfolioExportTable.empty()) fail(kNoExportTable);
    // The column names come from the portfolio's database set-up, so they can differ between
    // databases. They are the same for every row and are looked up once.
    const std::string model_column = p.Database.FieldName(kModelIdField);
    const std::string project_column = p.Database.FieldName(kProjectIdField);
    // Every project first, so that an invalid list deletes nothing.
    std::vector<std::pair<std::int32_t, std::int32_t>> projects;
    for (PortfolioGroup* g = p.FirstGroup(); g != nullptr; g = p.NextGroup(g)) {
        if (!Portfolio::IsDatabaseGroup(g)) continue;
        for (PortfolioElement* e = p.FirstElement(g); e != nullptr; e = p.NextElement(e, false)) {
            std::vector<std::int32_t> ids;
            // A list that cannot be parsed ends the whole call here, while `projects` is still
            // only being collected. If the cause was a refused query or file, element_project_ids
            // has already failed with that more precise message.
            if (!element_project_ids(p, *e, ids, 1)) fail(kIdsInvalid);
            // A pair is kept once, so a project listed by two elements of one model is deleted and
            // counted once. The model is part of the key: project 7 under models 1 and 2 stays two
            // entries, (1, 7) and (2, 7).
            for (std::int32_t id : ids)
                if (std::find(projects.begin(), projects.end(), std::pair{g->ModelID, id}) == projects.end())
                    projects.emplace_back(g->ModelID, id);
        }
    }
    int deleted = 0;
    for (const auto& [model, project] : projects) {
        // Both numbers are integers of the definition, never text from the client.
        const std::string where = "\"" + model_column + "\" = " + std::to_string(model) + " AND \"" +
                                  project_column + "\" = " + std::to_string(project);
        // A result of 0 means failure and stops the loop at once. The message carries `deleted`
        // because projects earlier in the list have already been handled: a failure on the third
        // pair reports 2.
        if (database_delete_data(&workspace, p.Database, p.Database.portfolioExportTable, where) == 0)
            fail("DeleteProjectData failed: the rows of model " + std::to_string(model) + ", project " +
                 std::to_string(project) + " could not be deleted (" + std::to_string(deleted) +
                 " project(s) deleted before).");
        // Counts projects, not rows, since one project may have several rows in the table.
        ++deleted;
    }
    return deleted;
}

// The labels and codes of category type `index`: one row [label, code] per label, in order.
Json category_rows(const Portfolio& p, int index) {
    // The index arrives from the client and is used as an array subscript below, so it must be
    // checked before the cast to size_t, which would turn a negative number into a huge one.
    if (index < 0 || index >= kCategoryTypeCount)
        fail("Invalid category type index: must be 0 to " + std::to_string(kCategoryTypeCount - 1) + ".");
    const auto k = static_cast<std::size_t>(index);
    Json rows = Json::array();
    const std::vector<std::string>& labels = p.Categories.Labels[k];
    const std::vector<std::int32_t>& codes = p.Categories.Codes[k];
    // The labels decide the number of rows, and a label without a code gets -1. Labels A and B
    // with the single code 7 give [A, 7] and [B, -1]; surplus codes are ignored.
    for (std::size_t i = 0; i < labels.size(); ++i)
        rows.push_back(Json::array({labels[i], i < codes.size() ? codes[i] : -1}));
    return rows;
}

}  // namespace

// Fills `ids` from the element's ProjectIDs text and returns whether the text could be parsed.
// There are three outcomes: true, false for an invalid text, and a failure that carries the
// refusal message when consent was not given. Callers must handle false themselves.
bool element_project_ids(Portfolio& portfolio, const PortfolioElement& element, std::vector<std::int32_t>& ids,
                         int mode) {
    // A copy, because the cut below must not change the text stored in the element.
    std::string spec = element.ProjectIDs;
    const std::size_t marker = spec.find("|IDS|");
    // Only the part before the marker is parsed: "1,2|IDS|5" is read as "1,2". A text without the
    // marker is parsed whole.
    if (marker != std::string::npos) spec.erase(marker);
    int count = 0, kind = 0;
    BatchGuard batch;
    // The refusal text is shared state that outlives a call. Cleared here, it can only describe
    // this parse afterwards; otherwise an old refusal would be reported for a list that is merely
    // invalid.
    consent_state.last_refusal.clear();
    if (portfolio.ParseProjectIds(spec, ids, count, kind, mode, false) == 1) return true;
    // A query or file of the workspace that was not allowed is an error the client must see.
    if (!consent_state.last_refusal.empty()) fail(consent_state.last_refusal);
    return false;
}

// Switches QueriesNeedConsent off for as long as the object lives and remembers the previous
// setting. It holds a reference, so the portfolio must outlive it.
ClientProjectIds::ClientProjectIds(Portfolio& portfolio)
    : portfolio_(portfolio), saved_(portfolio.QueriesNeedConsent) {
    portfolio_.QueriesNeedConsent = false;
}

// Puts back the saved value instead of simply setting true, so nested objects and a portfolio that
// already had the setting off are left as they were. As a destructor it also runs when the parse
// leaves by an exception.
ClientProjectIds::~ClientProjectIds() { portfolio_.QueriesNeedConsent = saved_; }

// Rows and values keep the order of the result, and no column names are sent, so the client
// matches values by position. An empty result gives an empty array, not null.
Json select_rows_json(const db::SelectResult& rows) {
    Json out = Json::array();
    for (const std::vector<db::FieldValue>& row : rows) {
        Json r = Json::array();
        for (const db::FieldValue& v : row) r.push_back(field_json(v));
        out.push_back(std::move(r));
    }
    return out;
}

std::string project_label(const PortfolioElement& element, std::int32_t id) {
    // An element without a name borrows its group's name, if it has a group. Project 12 of an
    // unnamed element in group North is labelled "North (#12)".
    const std::string& base = element.Name.empty() && element.Group ? element.Group->Name : element.Name;
    return base + " (#" + std::to_string(id) + ")";
}

// Carries out one member call, chosen by its dispid. Each case logs before it asks `checks` for
// the workspace, so a call that stops at that check is still in the log. Errors leave through
// fail(), and a null result means there is nothing to return or nothing was found.
Json invoke_workspace_portfolio(Connection& c, const ApplicationObject& app, const MemberInfo& m,
                                AutoObject::Access access, const Json& args, const Json& value,
                                const WorkspaceChecks& checks) {
    const bool put = access == AutoObject::Access::kPut;
    const std::string name = log_name(m, access, false);
    // Only PortfolioOptions passes an argument; the other members log their name alone, without
    // table names, conditions or ID lists.
    auto log = [&](const std::string& argument = {}) { app.LogApiCall("CJovWorkspace::" + name, argument); };
    switch (m.dispid) {
        case member::kPortfolioOptions: {
            const std::string option = as_text(args.at(0));
            log(option);
            CJovDoc& w = checks.workspace();
            Portfolio& p = portfolio_of(w);
            for (const PortfolioOption& o : kPortfolioOptions) {
                if (option != o.name) continue;
                // Reading returns before the write path, so it does not mark the document as
                // changed.
                if (!put) return p.*o.field;
                const std::int32_t v = as_long(value);
                // Flags are normalised so that later reads give exactly 0 or 1: writing -1 to
                // RiskReward stores 1, while writing 2024 to FirstYear stores 2024.
                p.*o.field = o.flag ? (v != 0 ? 1 : 0) : v;
                w.NoteDocumentChange();
                return nullptr;
            }
            // Reached only when no table entry matched. The comparison is exact, so "riskreward"
            // ends here too.
            fail("Invalid portfolio option.");
        }
        case member::kPortfolioAttributes: {
            log();
            const Portfolio& p = portfolio_of(checks.workspace());
            std::vector<std::string> names;
            p.GetMeasureNames(names);
            return names;
        }
        case member::kDeleteProjectData: {
            log();
            CJovDoc& w = checks.workspace();
            BatchGuard batch;
            // The number of projects deleted is not passed on; the client learns of success by the
            // absence of an error.
            delete_project_data(w, portfolio_of(w));
            return nullptr;
        }
        case member::kExtractProjectData: {
            const std::string spec = as_text(args.at(0));
            log();
            Portfolio& p = portfolio_of(checks.workspace());
            // The IDs the text gives: a typed list, a file of IDs, or a query run through the
            // portfolio's database link.
            std::vector<std::int32_t> ids;
            int count = 0, kind = 0;
            BatchGuard batch;
            // Must be created before the parse and live until it ends, since the parse is what
            // reads the setting. It applies to a text the client supplies in this call; IDs stored
            // in elements go through element_project_ids, which leaves the setting alone.
            ClientProjectIds own(p);
            if (p.ParseProjectIds(spec, ids, count, kind, 0, false) != 1) fail(kIdsInvalid);
            // The client receives only the number of projects; the IDs themselves are dropped with
            // the local vector.
            return count;
        }
        case member::kDBExportData: {
            const std::string table = as_text(args.at(0));
            log();
            checks.main_model();
            CJovDoc& w = checks.workspace();
            // Field names may be quoted to contain commas, but values are cut at every comma, so a
            // value cannot contain one.
            const std::vector<std::string> fields = split_fields(as_text(args.at(1)), true);
            const std::vector<std::string> values = split_fields(as_text(args.at(2)), false);
            // Fields and values are paired by position, so the counts must agree: "a,b" with "1"
            // is 2 against 1 and fails before the database is touched.
            if (table.empty() || fields.size() != values.size()) fail("Invalid arguments to DBExportData");
            BatchGuard batch;
            return database_export_data(&w, portfolio_of(w).Database, table, fields, values, as_long(args.at(3)) != 0,
                                        as_long(args.at(4)) != 0, as_text(args.at(5)));
        }
        case member::kDBSelectData: {
            const std::string table = as_text(args.at(0));
            log();
            checks.main_model();
            CJovDoc& w = checks.workspace();
            const std::vector<std::string> fields = split_fields(as_text(args.at(1)), true);
            if (table.empty()) fail("Invalid arguments to DBSelectData");
            db::SelectResult rows;
            int ok = 0;
            // Cleared so that a refusal found after the query belongs to this query.
            consent_state.last_refusal.clear();
            {
                // The inner block ends the guard's life as soon as the query returns, before the
                // result is checked and converted; `ok` and `rows` are declared outside for that
                // reason.
                BatchGuard batch;
                ok = database_select_data(&w, portfolio_of(w).Database, table, fields, as_text(args.at(2)), "", rows);
            }
            if (ok == 0)
                fail(consent_state.last_refusal.empty() ? std::string("DBSelectData failed")
                                                        : "DBSelectData failed: " + consent_state.last_refusal);
            return select_rows_json(rows);
        }
        case member::kPortfolioGroup: {
            const std::string group = as_text(args.at(0));
            log();
            CJovDoc& w = checks.workspace();
            const Portfolio& p = portfolio_of(w);
            // Names are compared exactly, and if two groups share a name the first in portfolio
            // order is returned. An unknown name gives null, not an error.
            for (PortfolioGroup* g = p.FirstGroup(); g != nullptr; g = p.NextGroup(g))
                if (g->Name == group) return c.Hand(make_portfolio_group_object(c.Application(), w, g));
            return nullptr;
        }
        case member::kPortfolioCategories:
            log();
            return category_rows(portfolio_of(checks.workspace()), as_long(args.at(0)));
        case member::kDBDeleteData: {
            const std::string table = as_text(args.at(0));
            log();
            CJovDoc& w = checks.workspace();
            if (table.empty()) fail("Invalid arguments for DBDeleteData", false);
            BatchGuard batch;
            // The result goes to the client as it is, so a 0, which DeleteProjectData turns into
            // an error, is here left for the caller to test.
            return database_delete_data(&w, portfolio_of(w).Database, table, as_text(args.at(1)));
        }
        case member::kSetProjectIDs:
            log();
            // Asked for first so that a problem with the workspace is reported ahead of the
            // general message below, which ends every call that gets this far.
            checks.workspace();
            fail("SetProjectIDs names no element: set the project IDs of an element through its "
                 "PortfolioElement object (ProjectIDs).");
        default: break;
    }
    // Every handled case returns or fails inside the switch, so only an unhandled dispid arrives
    // here.
    fail("Unknown name.");
}

}  // namespace jov::automation
