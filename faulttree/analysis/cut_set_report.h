// The texts of a cut-set generation: the session-log report and listing with its size
// histogram, the comma-separated and XML exports, and the derivative reports. Each function
// returns the text; the caller writes it to the log or a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "faulttree/analysis/cut_sets.h"

namespace jov::ft {

// What the listing needs of a generation: the participating events' identifiers in index
// order, which cost arrays exist, and the sets in report order.
struct CutSetListing {
    std::vector<std::string> names;
    bool true_costs = false;
    bool false_costs = false;
    std::vector<FoundCutSet> sets;
};

// Report order: by cost ascending when sorting by cost with true costs, else by probability
// descending; sets with equal values keep their order. False, the sets left in generation
// order, when there is no memory for the sort's arrays.
bool sort_cut_sets(std::vector<FoundCutSet>& sets, bool by_cost);
inline constexpr char kCutSetSortMemory[] = "Insufficient memory to sort cut sets";

// "Probability\tEvents" heading, one line per set and the size histogram.
std::string list_cut_sets(const CutSetListing& listing, int decimal_places);

// What the report writes after the count line: the expected values (when some come from an
// analysis run), "Cut sets: n" and the listing.
struct ExpectedValue {
    double probability, true_cost, false_cost;
    bool uncertain;  // the event's probability or a used cost is uncertain
    bool has_false_cost;
};
std::string cut_set_report_body(const CutSetListing& listing, bool uncertain_values,
                                const std::vector<ExpectedValue>& expected, int decimal_places);

// The text a cut-set document keeps for one set: the identifiers in index order joined by ","
// with "~" before a negated one.
std::string cut_set_text(const CutSetListing& listing, const FoundCutSet& set);

// A set as the cut-set document keeps it.
struct CutSetText {
    double probability = 0.0;
    double cost = 0.0;  // 0 without true costs
    std::string text;
};

// A copy of an event name with the module separators 0x01 and 0x02 replaced by "_".
std::string cut_set_display_name(const std::string& name);

// Name types of the export: 0 long names, 1 short names, 2 full identifiers. For 0 and 1 the
// label function gives an identifier's label (empty when it has none; the piece is then
// written as it is).
using CutSetLabel = std::function<std::string(const std::string& identifier, int name_type)>;

std::string export_cut_sets_csv(const std::vector<CutSetText>& sets, int name_type,
                                const CutSetLabel& label);
// banner: the XML declaration, comment and document-type lines that precede the root element.
std::string export_cut_sets_xml(const std::vector<CutSetText>& sets, int name_type,
                                const CutSetLabel& label, const std::string& banner);

// The bytes of a name as UTF-8: valid UTF-8 stays, anything else is read as Windows-1252.
std::string text_as_utf8(const std::string& bytes);

// Derivative reports. d, p: the derivative and probability of each participating event.
double maximum_impact(double derivative, double probability);
std::string derivative_report_one(const std::string& top, const std::string& event, double derivative,
                                  double probability, bool top_is_series, std::int32_t period,
                                  int decimal_places);
// by_impact: sort choice 1 (maximum impact) or 0 (absolute derivative).
std::string derivative_report_all(const std::string& top, const std::vector<std::string>& names,
                                  const std::vector<double>& derivatives,
                                  const std::vector<double>& probabilities,
                                  const std::vector<bool>& uncertain, bool by_impact,
                                  bool top_is_series, std::int32_t period, int decimal_places);

}  // namespace jov::ft
