/*
 * Turns the endpoint database of the first run context into a table of display strings, and that
 * table into text. The header and the rows are built in the same column order and under the same
 * event and attribute bounds, so each cell stands under its name. The database is only read, and
 * its record list is walked once.
 */
#include "runs/endpoint_report.h"

#include <cstdio>
#include <sstream>

#include "core/number_display.h"
#include "engine/endpoint_database.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "model/draw_doc.h"
#include "results/graph_text.h"
#include "workspace/subdoc.h"

namespace jov {

namespace {

std::string value_text(double v) {
    // Compares magnitudes, so that tiny values of either sign show as plain zero: with a threshold
    // of 0.001, -0.0004 becomes 0.0 and not "-0.00".
    if (v < 0 ? -v < number_display.zero_threshold : v < number_display.zero_threshold) v = 0.0;
    return format_number("%.*lf", number_display.decimal_places, v);
}

std::string probability_text(double p) {
    const int places = number_display.probability_decimal_places;
    if (number_display.probabilities_as_percents)
        return format_number("%.*lf%%", places, 100.0 * p);
    return format_number("%.*lf", places, p);
}

// The names of the attribute columns: the model's attribute-name lines in identifier form
// while they last, then "Attribute%d" (from 1).
std::vector<std::string> attribute_names(const CJovInputDoc& owner, std::uint32_t count) {
    std::vector<std::string> names;
    if (const auto* model = dynamic_cast<const CDrawDoc*>(&owner)) {
        std::istringstream lines(model->attribute_names);
        std::string line;
        // The count is tested first, so surplus lines are left unread. A blank line still takes
        // its column's place, which keeps later names with their attributes.
        while (names.size() < count && std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            names.push_back(chart_identifier(line));
        }
    }
    while (names.size() < count) names.push_back("Attribute" + std::to_string(names.size() + 1));
    return names;
}

}  // namespace

EndpointReport endpoint_report(const CJovInputDoc& owner) {
    const EndpointDatabase& db = owner.run_contexts[0].endpoint_database;
    const bool imported = (db.origin_flags & kEndpointsImported) != 0;
    const CompiledModel* compiled = owner.run_contexts[0].compiled_model;
    const bool objective = compiled != nullptr && compiled->objective_function != nullptr;
    // Zero stands for a single attribute: its columns are left out, as the value would only repeat
    // the last column.
    const std::uint32_t attributes = db.attribute_count > 1 ? db.attribute_count : 0;

    EndpointReport report;
    report.title = imported ? "Imported Endpoint Database" : "Endpoint Database";
    report.header.push_back("Endpoint");
    for (std::uint32_t i = 0; i < db.event_count && i < db.events.size(); ++i)
        report.header.push_back(db.events[i].name);
    for (const std::string& name : attribute_names(owner, attributes)) report.header.push_back(name);
    report.header.push_back("Probability");
    report.header.push_back("Objective_Function");

    std::uint32_t number = db.range_first;
    std::uint32_t row = 0;
    // Ends at the list's end or at endpoint_count, whichever comes first.
    for (const EndpointRecord* r = db.first_record; r && row < db.endpoint_count;
         r = r->next, ++row, ++number) {
        std::vector<std::string> cells;
        cells.push_back(std::to_string(number));
        const std::int16_t* states = db.states(*r);
        for (std::uint32_t i = 0; i < db.event_count && i < db.events.size(); ++i) {
            const EndpointEvent& e = db.events[i];
            const int s = states[i];
            // A state index that is negative or past the names gives an empty cell, not a skipped
            // one, so later columns stay aligned.
            cells.push_back(s >= 0 && s < static_cast<int>(e.state_names.size())
                                ? e.state_names[static_cast<std::size_t>(s)]
                                : std::string());
        }
        if (attributes > 0) {
            cells.push_back(value_text(r->value));
            // The first attribute is the record's own value, so attribute a is at a - 1: with
            // three attributes, further()[0] and further()[1] are read.
            for (std::uint32_t a = 1; a < attributes; ++a) cells.push_back(value_text(r->further()[a - 1]));
        }
        cells.push_back(imported ? std::string("-1") : probability_text(r->probability));
        cells.push_back(objective ? std::string() : value_text(r->value));
        report.rows.push_back(std::move(cells));
    }
    return report;
}

std::string endpoint_report_text(const EndpointReport& report) {
    std::string out;
    auto line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += '\t';
            out += cells[i];
        }
        out += "\r\n";
    };
    line(report.header);
    for (const auto& row : report.rows) line(row);
    return out;
}

}  // namespace jov
