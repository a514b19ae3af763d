// Probability estimation on a model: the events of an outcome data file become the model's
// discrete chance nodes (found by name or created), the chosen tests get conditioning arcs in a
// chain into the target, and every event's probability table is written from the observed
// frequencies.
#pragma once

#include <string>

namespace jov {

class CDrawDoc;
struct ModelNode;

// Tests argument of a run.
inline constexpr int kTestsAutomatic = -2;
inline constexpr int kTestsKeepStructure = -1;

inline constexpr char kEstimationTooManyTests[] = "Can't have more arcs than non-target events. Import aborted.";
inline constexpr char kEstimationOutOfMemory[] =
    "Out of memory error estimating probabilities. Try specifying fewer tests/arcs.";
inline constexpr char kEstimationMissingEvents[] =
    "External data has events not present in the model. Import aborted. Check the node names or select the option to create nodes";
inline constexpr char kEstimationNotDiscrete[] =
    "External data has events which are not discrete chance nodes. Import aborted.";
inline constexpr char kEstimationStatesDiffer[] = "External data has a node with different states (%s). Import aborted.";
inline constexpr char kEstimationConditioningMissing[] =
    "Endpoint data does not include conditioning event. Import aborted.";
inline constexpr char kEstimationFileNameRequired[] = "Data file name required";
inline constexpr char kEstimationFormatError[] = "Data file format error";

// The message with its one "%s" replaced by the text.
std::string format_estimation_message(const char* pattern, const std::string& text);

// What the estimation dialog shows about a file: its layout and counts, a format error, or
// that it does not open.
std::string describe_outcome_file(const std::string& path);

// Reads the file, finds or creates the event nodes, chooses the tests (kTestsKeepStructure:
// the model's arcs stay; kTestsAutomatic: steepest ascent until its stop rules hold; 0 or more:
// that many) and writes the tables. Returns the target node, or null after a failure, which has
// been reported. `report` receives the final report.
ModelNode* run_probability_estimation(CDrawDoc& doc, const std::string& file, bool create_nodes, bool exhaustive,
                                      int tests, std::string& report);

// Rebuilds the default tree so that it holds the target and its direct parents among the
// chance nodes.
void rebuild_default_tree_for_target(CDrawDoc& doc, ModelNode* target);

}  // namespace jov
