// Outcome data files: comma-separated observations of events, in one of two layouts (an
// endpoint data file with counts, an event list and endpoint rows, or a flat table with a header
// row of event names). The reader recognises the layout, reads the events, their states and the
// observations, and computes the observed distribution of the target, the last event. Every
// count the file gives is checked against what the file holds before anything is sized by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jov {

inline constexpr int kOutcomeFormatError = 0;
inline constexpr int kEndpointDataFile = 1;
inline constexpr int kFlatDataFile = 2;

// Files larger than this are refused before they are read.
inline constexpr std::size_t kMaxOutcomeFileBytes = std::size_t{1} << 30;
// The most states an event may have.
inline constexpr int kMaxOutcomeStates = 500;
// The most observation cells (observations x events) one estimation holds.
inline constexpr std::size_t kMaxOutcomeCells = std::size_t{1} << 27;

inline constexpr char kOutcomeOpenFailed[] =
    "Unable to open file: %s. Please check the name,\npath and that another application does not have the file open.";
inline constexpr char kOutcomeEventListNotFound[] = "Event list not found. Import aborted.";
inline constexpr char kOutcomeEventListTruncated[] = "Event list truncated. Import aborted.";
inline constexpr char kOutcomeDataMarkerNotFound[] = "\"Endpoint Data\" marker line not found. Import aborted.";
inline constexpr char kOutcomeNamesDiffer[] =
    "The node names orginally listed do not match the node names ordering the data. Import aborted.";
inline constexpr char kOutcomeDuplicateNames[] = "Header row contains duplicate event names. Import aborted.";
inline constexpr char kOutcomeTruncated[] = "Endpoint data truncated. Import aborted.";
inline constexpr char kOutcomeUnknownState[] = "Endpoint data has an unknown state name. Import aborted.";
inline constexpr char kOutcomeNoObservations[] = "The data file holds no observations. Import aborted.";
inline constexpr char kOutcomeTooManyStates[] =
    "Endpoint data has an event with more than 500 states. Data for that event will need to be discretized or further aggregated. Import aborted.";
inline constexpr char kOutcomeTooLarge[] =
    "Out of memory error estimating probabilities. Try specifying fewer tests/arcs.";

// The lines of a file, read at once; a line ends at "\n", a "\r" before it is dropped, and text
// after the last "\n" is one more line when it is not empty.
class OutcomeLines {
public:
    // False when the file does not open, is not a regular file or is too large.
    bool Load(const std::string& path);
    void SetText(const std::string& text);
    bool Next(std::string& line);
    void Rewind() { at_ = 0; }
    std::size_t Remaining() const { return lines_.size() - at_; }

private:
    std::vector<std::string> lines_;
    std::size_t at_ = 0;
};

// Every comma-separated field of a line, as the core's field splitter reads them.
std::vector<std::string> split_outcome_fields(std::string line);

// Recognises the layout from the start of the file: kEndpointDataFile with both counts,
// kFlatDataFile with the event count, or kOutcomeFormatError. Leaves the reader anywhere.
int read_outcome_file_header(OutcomeLines& lines, int& observations, int& events);

// True when the text equals its integer printed with "%d" ("7", "-3"; not "007", "7.5").
bool is_integer_text(const std::string& text);
// Orders the states by repeated passes that swap neighbours when the first is strictly
// greater: by integer value when numeric, else by text without regard to case.
void sort_outcome_states(std::vector<std::string>& states, bool numeric);
// The event name as a node name: "_" appended when its identifier form is a keyword, then
// laid out as a node label, broken into lines at blanks.
std::string outcome_node_name(const std::string& name);

// The working record of one estimation.
struct OutcomeData {
    int format = kOutcomeFormatError;
    int event_count = 0;
    int observation_count = 0;
    int created_count = 0;
    std::vector<std::string> event_names;          // as node names, file order
    std::vector<std::vector<std::string>> states;  // per event, in state order
    std::vector<int> state_counts;
    std::vector<int> observations;  // observation_count rows of event_count state indexes
    // Filled by the estimation: each event's table offset (one more entry holding the total),
    // size, and its stride for every event (event_count x event_count, row = the event).
    std::vector<int> table_offsets;
    std::vector<int> table_sizes;
    std::vector<int> strides;
    std::vector<double> target_marginal;
    double baseline_impurity = 0;
    double predicted = 0;
    double information = 0;

    int State(int observation, int event) const {
        return observations[static_cast<std::size_t>(observation) * static_cast<std::size_t>(event_count) +
                            static_cast<std::size_t>(event)];
    }
};

// Reads the events, their states and the column header (the reader then stands before the first
// observation). Returns "" or the failure message. `data.format`, `data.event_count` and, for an
// endpoint file, `data.observation_count` come from format detection.
std::string read_outcome_events(OutcomeLines& lines, OutcomeData& data);
// Reads the observations and computes the target marginal and its impurity. Returns "" or the
// failure message.
std::string read_outcome_observations(OutcomeLines& lines, OutcomeData& data);

}  // namespace jov
