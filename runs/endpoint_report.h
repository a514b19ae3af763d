// The recorded endpoints of a model or driver program laid out as the endpoint display shows
// them: a header row, then one row per endpoint in the database's sorted order with its number,
// the state of each event, its attribute values, its probability and its objective-function
// value. Numbers follow the program's number display. GUI thread only.
#pragma once

#include <string>
#include <vector>

namespace jov {

class CJovInputDoc;

struct EndpointReport {
    // "Endpoint Database", or "Imported Endpoint Database" for endpoints read from a file.
    std::string title;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};

// The report of the endpoints in the document's first run context. Columns: "Endpoint" (the
// database's first endpoint number plus the row index), one per event (its name; the state's
// name, empty for an endpoint without a state of that event), one per attribute when there are
// several (the model's attribute names in identifier form, else "Attribute1", ...),
// "Probability" (-1 for imported endpoints, which carry none) and "Objective_Function" (the
// endpoint's value; empty when the compiled program has objective functions, which only a
// rollback evaluates).
EndpointReport endpoint_report(const CJovInputDoc& owner);

// The report as text: each row's cells separated by tabs, each line ended by CR LF.
std::string endpoint_report_text(const EndpointReport& report);

}  // namespace jov
