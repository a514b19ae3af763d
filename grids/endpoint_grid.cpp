/*
 * Turns the endpoint database in a model's first run context into a grid document, one row per
 * endpoint, and keeps model, database and grid tied together. Showing a grid builds it, hands it
 * to the workspace and only then links it, so a cancelled build leaves nothing registered. The
 * link runs three ways: the grid points to the database, the database holds a release callback
 * naming the grid, and the model points to its current view. Closing, keeping and copying each
 * undo or avoid those links so that no pointer outlives its target.
 */
#include "grids/endpoint_grid.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "core/errors.h"
#include "core/number_display.h"
#include "core/pump.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "grids/grid_doc.h"
#include "lang/compiled_model.h"
#include "model/draw_doc.h"
#include "results/graph_text.h"
#include "runs/endpoint_objective.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The attribute column names: the model's attribute-name lines in identifier form while they
// last, then "Attribute%d" (from 1).
std::vector<std::string> attribute_names(const CJovInputDoc& owner, std::uint32_t count) {
    std::vector<std::string> names;
    if (const auto* model = dynamic_cast<const CDrawDoc*>(&owner)) {
        std::istringstream lines(model->attribute_names);
        std::string line;
        // With count 3 and the text "Cost" and "Time" on two lines, the result is the identifier
        // forms of those two, then "Attribute3".
        while (names.size() < count && std::getline(lines, line)) {
            // getline splits at the newline only, so text with CRLF line ends leaves a carriage
            // return here.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            names.push_back(chart_identifier(line));
        }
    }
    while (names.size() < count) names.push_back("Attribute" + std::to_string(names.size() + 1));
    return names;
}

// Clearing the database closes the grid that shows it.
void close_grid_of_cleared_database(void* user_data) {
    // The pointer is the grid that link_endpoint_grid registered along with this callback.
    auto* grid = static_cast<CGridDoc*>(user_data);
    // The database is being cleared: the grid's destructor leaves it alone.
    grid->endpoint_database = nullptr;
    close_endpoint_grid(*grid);
}

// The run status follows the filled rows in steps of this many.
constexpr int kStatusStep = 1024;
constexpr std::uint32_t kDisplayPumpInterval = 250;

}  // namespace

// Clears the pointers to the grid in the workspace's models before closing it, so that none is
// left naming a closed document. A grid without a workspace is left as it is.
void close_endpoint_grid(CGridDoc& grid) {
    CJovDoc* w = grid.workspace;
    if (!w) return;
    for (const auto& d : w->documents())
        if (auto* input = dynamic_cast<CJovInputDoc*>(d.get()))
            if (input->endpoint_view_doc == &grid) input->endpoint_view_doc = nullptr;
    w->CloseDocument(&grid);
}

// Returns a filled grid that is neither in the workspace nor linked; the caller does both. Throws
// EndpointDisplayCanceled when the user cancels, and the unique_ptr then frees the partly filled
// grid.
std::unique_ptr<CGridDoc> build_endpoint_grid(CJovInputDoc& owner, bool percents) {
    EndpointDatabase& db = owner.run_contexts[0].endpoint_database;
    const bool imported = (db.origin_flags & kEndpointsImported) != 0;
    const CompiledModel* compiled = owner.run_contexts[0].compiled_model;
    auto* objective_cell = compiled ? static_cast<ObjectiveCell*>(compiled->objective_function) : nullptr;
    // The smaller of the two counts, so that indexing db.events below stays in range.
    const int events = static_cast<int>(std::min<std::size_t>(db.event_count, db.events.size()));
    // A single attribute gets no column of its own. With 2 events and 3 attributes, column 0 holds
    // the endpoint number, 1 and 2 the events, 3 to 5 the attributes, 6 the probability and 7 the
    // objective.
    const int attributes = db.attribute_count > 1 ? static_cast<int>(db.attribute_count) : 0;
    const int rows = static_cast<int>(db.endpoint_count);
    // The events, the attributes when there are several, "Probability" and "Objective_Function".
    const int data_cols = events + attributes + 2;

    auto grid = make_document<CGridDoc>(owner.workspace);
    grid->AddSheet("Endpoints", rows, 1, data_cols, 1);
    grid->has_sort = true;
    grid->has_order = true;
    GridSheet& sh = grid->Sheet(0);
    sh.order.resize(static_cast<std::size_t>(rows));
    // The sort order starts as the identity, so rows appear in database order.
    for (int i = 0; i < rows; ++i) sh.order[static_cast<std::size_t>(i)] = i;
    const int cols = sh.Cols();
    for (int c = 0; c < cols; ++c) sh.flags[sh.At(0, c)] = kCellCentred;
    grid->SetCellText(0, 0, 0, "Endpoint");
    for (int e = 0; e < events; ++e) {
        const EndpointEvent& ev = db.events[static_cast<std::size_t>(e)];
        grid->SetCellText(0, 0, 1 + e, ev.name);
        // State names become the column's labels; the cells below hold only the state's index.
        for (const std::string& state : ev.state_names) grid->AppendColumnLabel(0, 1 + e, state);
    }
    // If no state name has turned column labels on, each column needs a zero count before the flag
    // is set.
    if (!grid->has_col_labels) sh.col_label_counts.assign(static_cast<std::size_t>(cols), 0);
    grid->has_col_labels = true;
    const std::vector<std::string> names = attribute_names(owner, static_cast<std::uint32_t>(attributes));
    for (int a = 0; a < attributes; ++a) grid->SetCellText(0, 0, 1 + events + a, names[static_cast<std::size_t>(a)]);
    const int probability_col = cols - 2;
    const int objective_col = cols - 1;
    grid->SetCellText(0, 0, probability_col, "Probability");
    grid->SetCellText(0, 0, objective_col, "Objective_Function");

    std::optional<EndpointObjective> objective;
    if (objective_cell) objective.emplace(owner.run_contexts[0], *objective_cell, db.attribute_count);
    // A cancel left over from earlier work does not end this display.
    start_long_work(kDisplayPumpInterval);
    // The range is a tenth longer than the row count: 10000 rows give 11000, so filling ends near
    // 91% and the last step after the loop completes it.
    pump_state.theRunStatus.SetRange(static_cast<double>(static_cast<std::int64_t>(rows * 1.1)), 0.0);
    // Numbering follows the database's range: if it starts at 101, the first two rows show 101 and
    // 102.
    std::uint32_t number = db.range_first;
    int row = 1;
    // Stops at the end of the list or of the sheet, whichever comes first, so a list longer than
    // endpoint_count cannot write past the last row.
    for (const EndpointRecord* r = db.first_record; r && row <= rows; r = r->next, ++row, ++number) {
        if (row % kStatusStep == 0) pump_state.theRunStatus.SetPosition(row);
        if (pump_messages_check_cancel(0)) {
            show_warning("Display canceled.");
            throw EndpointDisplayCanceled{};
        }
        grid->SetCellNumber(0, row, 0, static_cast<double>(number), kCellInteger);
        const std::int16_t* states = db.states(*r);
        for (int e = 0; e < events; ++e) {
            const int s = states[e];
            // State 2 is stored as an integer index into the column labels. A negative state has
            // no label to show, so it loses the integer flag and is marked empty afterwards.
            grid->SetCellNumber(0, row, 1 + e, s, kCellLeft | (s >= 0 ? kCellInteger | kCellColumnLabel : kCellColumnLabel));
            if (s < 0) sh.flags[sh.At(row, 1 + e)] |= kCellEmpty;
        }
        // The first attribute is the record's own value and the others are stored apart, shifted
        // by one: attribute index 2 reads further()[1].
        for (int a = 0; a < attributes; ++a)
            grid->SetCellNumber(0, row, 1 + events + a, a == 0 ? r->value : r->further()[a - 1], 0);
        if (imported) {
            // Imported endpoints show no probability; -1 only fills a cell that is flagged empty.
            grid->SetCellNumber(0, row, probability_col, -1.0, kCellProbability);
            sh.flags[sh.At(row, probability_col)] |= kCellEmpty;
        } else {
            grid->SetCellNumber(0, row, probability_col, r->probability,
                                kCellProbability | (percents ? kCellPercent : 0));
        }
        // Without an objective function the objective is the endpoint's value.
        grid->SetCellNumber(0, row, objective_col, objective ? (*objective)(*r) : r->value, 0);
    }
    pump_state.theRunStatus.SetPosition(pump_state.theRunStatus.range_maximum);
    grid->doc_flags = kGridEndpointDatabase | kGridCurrentEndpoints;
    grid->title = imported ? "Imported Endpoint Database" : "Endpoint Database";
    // Set last and not owned: the grid only refers to the model's database.
    grid->endpoint_database = &db;
    return grid;
}

// Sets all the links at once. The grid must already be at its lasting address, since the database
// and the model keep raw pointers to it. An earlier callback is replaced.
void link_endpoint_grid(CJovInputDoc& owner, CGridDoc& grid) {
    EndpointDatabase& db = owner.run_contexts[0].endpoint_database;
    grid.endpoint_database = &db;
    db.release_callback = &close_grid_of_cleared_database;
    db.release_user_data = &grid;
    owner.endpoint_view_doc = &grid;
}

void relink_endpoint_grids(CJovDoc& w) {
    for (const auto& d : w.documents()) {
        auto* grid = dynamic_cast<CGridDoc*>(d.get());
        if (!grid || !(grid->doc_flags & kGridEndpointDatabase)) continue;
        if (!(grid->doc_flags & (kGridCurrentEndpoints | kGridReconnected))) continue;
        CJovInputDoc* model = w.FindRunnableByKey(grid->main_model_key);
        // Without its model the grid stays as a plain document: it loses the live flags and the
        // key.
        if (!model) {
            grid->doc_flags &= ~(kGridCurrentEndpoints | kGridReconnected);
            grid->main_model_key = 0;
            continue;
        }
        EndpointDatabase& db = model->run_contexts[0].endpoint_database;
        // The model exists but its endpoints are not complete, so only the live flags go; the
        // model key stays.
        if (!(db.flags & kEndpointsComplete)) {
            grid->doc_flags &= ~(kGridCurrentEndpoints | kGridReconnected);
            continue;
        }
        // Only the current grid refers to the database: nothing else reads the reference, and
        // a grid of its own outlives the model whose database it would name.
        if ((grid->doc_flags & kGridCurrentEndpoints) && !model->endpoint_view_doc)
            link_endpoint_grid(*model, *grid);
    }
}

// Detaches the grid so that clearing the database later no longer closes it. The callback is
// removed only if it names this grid, since another grid may have registered since.
void keep_endpoint_grid(CJovInputDoc& owner, CGridDoc& grid, const std::string& title) {
    EndpointDatabase& db = owner.run_contexts[0].endpoint_database;
    if (db.release_user_data == &grid) {
        db.release_callback = nullptr;
        db.release_user_data = nullptr;
    }
    if (owner.endpoint_view_doc == &grid) owner.endpoint_view_doc = nullptr;
    grid.endpoint_database = nullptr;
    grid.doc_flags &= ~kGridCurrentEndpoints;
    grid.title = title;
    grid.Touch();
}

// The live grid keeps its links. The copy's key, database pointer, flags and title are set after
// CopyFrom so that they override whatever it took over. The workspace owns the returned grid.
CGridDoc* copy_endpoint_grid(CGridDoc& live, const std::string& title) {
    CJovDoc* w = live.workspace;
    if (!w) return nullptr;
    auto copy = make_document<CGridDoc>(w);
    copy->CopyFrom(live);
    copy->key = w->NewSubDocKey();
    copy->endpoint_database = nullptr;
    copy->doc_flags &= ~kGridCurrentEndpoints;
    copy->title = title;
    return &static_cast<CGridDoc&>(w->AddDocument(std::move(copy)));
}

// Returns the grid already shown if there is one, and null when the model has no workspace or its
// endpoints are not complete. A cancelled build passes its exception on to the caller.
CGridDoc* show_endpoint_grid(CJovInputDoc& owner) {
    if (auto* shown = dynamic_cast<CGridDoc*>(owner.endpoint_view_doc)) return shown;
    CJovDoc* w = owner.workspace;
    if (!w) return nullptr;
    EndpointDatabase& db = owner.run_contexts[0].endpoint_database;
    if (!(db.flags & kEndpointsComplete)) return nullptr;
    std::unique_ptr<CGridDoc> made = build_endpoint_grid(owner, number_display.probabilities_as_percents != 0);
    // Title and flags are saved now because made is empty once the workspace has taken the grid,
    // and Setup needs both.
    const std::string proposed = made->title;
    const std::uint32_t flags = made->doc_flags;
    made->key = w->NewSubDocKey();
    auto& grid = static_cast<CGridDoc&>(w->AddDocument(std::move(made)));
    grid.Setup(flags, 0, proposed, owner.key, 0);
    link_endpoint_grid(owner, grid);
    return &grid;
}

}  // namespace jov
