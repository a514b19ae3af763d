/*
 * Reads outcome files in two layouts, a sectioned endpoint file or a flat table with a header
 * line, into events, states and a matrix of state indices. The calls build on each other:
 * read_outcome_file_header finds the layout and counts, read_outcome_events fills names and
 * states, and read_outcome_observations fills the matrix and the statistics of the last event.
 * They share the line cursor of OutcomeLines, and each leaves it where the next one continues. The
 * last two return an empty string on success and a message otherwise.
 */
#include "nodedef/outcome_data.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>

#include "core/util.h"
#include "lang/words.h"
#include "model/draw_doc.h"
#include "nodedef/name_rules.h"

namespace jov {

namespace {

constexpr char kCountEndpoints[] = "Number of endpoints";
constexpr char kCountEvents[] = "Number of events";
constexpr char kEventListMarker[] = "Event List";
constexpr char kEndpointDataMarker[] = "Endpoint Data";
// A flat file's first lines after the header that must have its number of fields.
constexpr int kFlatRowsChecked = 5;

// The decimal integer at the start of the text (after blanks and an optional sign); 0 when
// there is none, the nearest bound when it overflows.
long long leading_integer(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Tested before the multiplication, because signed overflow is undefined; a value that
        // passes has room for ten times itself plus 9.
        if (value > (LLONG_MAX - 9) / 10) return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// A field missing from a short row reads as an empty string, so callers need no length checks.
std::string field_at(const std::vector<std::string>& fields, std::size_t k) {
    return k < fields.size() ? fields[k] : std::string();
}

int compare_no_case(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // When one text is the start of the other, the shorter comes first: "Low" before "lower".
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Every character is a digit, a comma, a blank or a tab: the row holds state numbers.
bool holds_state_numbers(const std::string& line) {
    for (char c : line)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != ',' && c != ' ' && c != '\t') return false;
    return true;
}

bool fits_cells(int observations, int events) {
    // Dividing the limit avoids the overflow that multiplying the two counts could cause; events
    // is tested first, so the divisor is not 0.
    return observations >= 0 && events > 0 &&
           static_cast<std::size_t>(observations) <= kMaxOutcomeCells / static_cast<std::size_t>(events);
}

}  // namespace

bool OutcomeLines::Load(const std::string& path) {
    struct stat info {};
    // Every failure returns before SetText, so the lines loaded earlier and the cursor stay as
    // they were.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (static_cast<std::uint64_t>(info.st_size) > kMaxOutcomeFileBytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    text.resize(static_cast<std::size_t>(info.st_size));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Keeps only the bytes really read, in case the file delivers fewer than stat reported.
    text.resize(static_cast<std::size_t>(in.gcount()));
    SetText(text);
    return true;
}

void OutcomeLines::SetText(const std::string& text) {
    lines_.clear();
    at_ = 0;
    std::size_t start = 0;
    // Accepts "\n" and "\r\n" endings. Empty lines in the middle are kept, but a final line end
    // adds none: "a\r\n\r\nb\n" gives "a", "" and "b".
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::size_t stop = end;
        // The comparison with start keeps an empty line from looking at the character before it.
        if (stop > start && text[stop - 1] == '\r') --stop;
        lines_.emplace_back(text, start, stop - start);
        start = last ? text.size() : end + 1;
    }
}

bool OutcomeLines::Next(std::string& line) {
    if (at_ >= lines_.size()) return false;
    line = lines_[at_++];
    return true;
}

// Takes the line by value because split_csv_field consumes it field by field until nothing is
// left. An empty line has no fields.
std::vector<std::string> split_outcome_fields(std::string line) {
    std::vector<std::string> fields;
    while (!line.empty()) fields.push_back(split_csv_field(line, false));
    return fields;
}

int read_outcome_file_header(OutcomeLines& lines, int& observations, int& events) {
    observations = 0;
    events = 0;
    lines.Rewind();
    std::string line;
    bool found = false;
    // The counts may follow any number of other lines, but the endpoint count must come before the
    // event count. Each label must be the whole first field.
    while (lines.Next(line)) {
        const auto fields = split_outcome_fields(line);
        if (field_at(fields, 0) == kCountEndpoints) {
            const long long n = leading_integer(field_at(fields, 1));
            // Zero endpoints pass here and are refused when the observations are read; the event
            // count below must be at least 1.
            if (n < 0 || n > INT_MAX) return kOutcomeFormatError;
            observations = static_cast<int>(n);
            found = true;
            break;
        }
    }
    if (found) {
        while (lines.Next(line)) {
            const auto fields = split_outcome_fields(line);
            if (field_at(fields, 0) == kCountEvents) {
                const long long n = leading_integer(field_at(fields, 1));
                if (n <= 0 || n > INT_MAX) return kOutcomeFormatError;
                events = static_cast<int>(n);
                // The cursor stays just after this line, and the search for the event list goes on
                // from there.
                return kEndpointDataFile;
            }
        }
        // Once an endpoint count has been seen, the file is no longer tried as a flat table.
        return kOutcomeFormatError;
    }
    lines.Rewind();
    if (!lines.Next(line)) return kOutcomeFormatError;
    const std::size_t count = split_outcome_fields(line).size();
    if (count == 0 || count > INT_MAX) return kOutcomeFormatError;
    // A file with fewer rows is accepted, but an empty line among those checked has 0 fields and
    // fails. observations stays 0 for a flat file until read_outcome_events counts the rows.
    for (int i = 0; i < kFlatRowsChecked && lines.Next(line); ++i)
        if (split_outcome_fields(line).size() != count) return kOutcomeFormatError;
    events = static_cast<int>(count);
    return kFlatDataFile;
}

bool is_integer_text(const std::string& text) {
    const long long v = leading_integer(text);
    if (v < INT_MIN || v > INT_MAX) return false;
    char buffer[16];
    // Prints the number back and compares, so only the plain spelling passes: "42" and "-3" do,
    // while "007", "+5", "5x" and an empty text do not.
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(v));
    return text == buffer;
}

void sort_outcome_states(std::vector<std::string>& states, bool numeric) {
    auto greater = [numeric](const std::string& a, const std::string& b) {
        return numeric ? leading_integer(a) > leading_integer(b) : compare_no_case(a, b) > 0;
    };
    // Exchanges neighbours until a pass makes no swap. Only a strictly greater state moves, so
    // states that differ just in case keep their order and the loop ends. Numerically "10", "9",
    // "2" become "2", "9", "10"; as text they become "10", "2", "9".
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (std::size_t i = 0; i + 1 < states.size(); ++i) {
            if (greater(states[i], states[i + 1])) {
                std::swap(states[i], states[i + 1]);
                swapped = true;
            }
        }
    }
}

std::string outcome_node_name(const std::string& name) {
    const std::string identifier = model_name_form(name.data(), name.size(), false);
    const int code = keyword_code(identifier);
    // A keyword gets a trailing "_" so that it can serve as a name. The result may also contain
    // line breaks, which is why the callers compare the names as read from the file.
    return build_node_info_text(code >= kFirstKeywordCode && code <= kLastKeywordCode ? name + "_" : name);
}

// Needs format and event_count from the header step, and for an endpoint file also the cursor that
// step left.
std::string read_outcome_events(OutcomeLines& lines, OutcomeData& data) {
    const int n = data.event_count;
    if (n <= 0) return kOutcomeEventListNotFound;
    data.event_names.clear();
    data.states.clear();
    std::string line;
    if (data.format == kEndpointDataFile) {
        bool marker = false;
        while (!marker && lines.Next(line)) marker = line.find(kEventListMarker) != std::string::npos;
        if (!marker) return kOutcomeEventListNotFound;
        // Guarantees the n lines read below, so the loop need not check the result of Next.
        if (lines.Remaining() < static_cast<std::size_t>(n)) return kOutcomeEventListTruncated;
        data.states.assign(static_cast<std::size_t>(n), {});
        std::vector<std::string> listed;
        for (int k = 0; k < n; ++k) {
            lines.Next(line);
            auto fields = split_outcome_fields(line);
            listed.push_back(field_at(fields, 0));
            auto& states = data.states[static_cast<std::size_t>(k)];
            // An event listed without states gets a single empty one, so its state list is not
            // empty.
            if (fields.size() <= 1) states.emplace_back();
            for (std::size_t f = 1; f < fields.size(); ++f) states.push_back(fields[f]);
        }
        marker = false;
        while (!marker && lines.Next(line)) marker = line.find(kEndpointDataMarker) != std::string::npos;
        if (!marker) return kOutcomeDataMarkerNotFound;
        if (!lines.Next(line)) line.clear();
        const auto header = split_outcome_fields(line);
        for (int k = 0; k < n; ++k) {
            // The columns must come in the order of the event list, since the observations are
            // matched to events by position; further columns are ignored.
            if (field_at(header, static_cast<std::size_t>(k)) != listed[static_cast<std::size_t>(k)])
                return kOutcomeNamesDiffer;
            data.event_names.push_back(outcome_node_name(listed[static_cast<std::size_t>(k)]));
        }
    } else {
        data.states.assign(static_cast<std::size_t>(n), {});
        lines.Rewind();
        lines.Next(line);
        long long rows = 0;
        // Collects the distinct values of each column. Every line after the header counts as an
        // observation, even an empty one, whose fields all read as the empty state.
        while (lines.Next(line)) {
            ++rows;
            const auto fields = split_outcome_fields(line);
            for (int k = 0; k < n; ++k) {
                auto& states = data.states[static_cast<std::size_t>(k)];
                const std::string value = field_at(fields, static_cast<std::size_t>(k));
                if (std::find(states.begin(), states.end(), value) == states.end()) {
                    // Lets a list grow to one past the limit and no further; the final check on
                    // the state counts refuses that one.
                    if (states.size() > static_cast<std::size_t>(kMaxOutcomeStates)) return kOutcomeTooManyStates;
                    states.push_back(value);
                }
            }
        }
        if (rows > INT_MAX) return kOutcomeTooLarge;
        data.observation_count = static_cast<int>(rows);
        for (auto& states : data.states) {
            // A single value that is not a plain integer makes the whole column sort as text.
            bool numeric = true;
            for (const auto& s : states) numeric = numeric && is_integer_text(s);
            // Sorted before any observation is read, because the observations store positions in
            // this list. An endpoint file keeps its listed order, which its state numbers refer
            // to.
            sort_outcome_states(states, numeric);
        }
        // Reading the header again also leaves the cursor on the first data row, where
        // read_outcome_observations starts.
        lines.Rewind();
        lines.Next(line);
        const auto header = split_outcome_fields(line);
        std::vector<std::string> seen;
        for (int k = 0; k < n; ++k) {
            const std::string name = field_at(header, static_cast<std::size_t>(k));
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) return kOutcomeDuplicateNames;
            seen.push_back(name);
            data.event_names.push_back(outcome_node_name(name));
        }
    }
    data.state_counts.clear();
    for (const auto& states : data.states) {
        if (states.size() > static_cast<std::size_t>(kMaxOutcomeStates)) return kOutcomeTooManyStates;
        data.state_counts.push_back(static_cast<int>(states.size()));
    }
    return {};
}

std::string read_outcome_observations(OutcomeLines& lines, OutcomeData& data) {
    const int n = data.event_count;
    const int rows = data.observation_count;
    // Also keeps the division by rows further down from dividing by zero.
    if (rows <= 0) return kOutcomeNoObservations;
    if (lines.Remaining() < static_cast<std::size_t>(rows)) return kOutcomeTruncated;
    // Checked before the matrix is allocated.
    if (!fits_cells(rows, n)) return kOutcomeTooLarge;
    data.observations.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(n), 0);
    bool by_number = false;
    std::string line;
    for (int r = 0; r < rows; ++r) {
        if (!lines.Next(line)) return kOutcomeTruncated;
        // The first row decides for the whole file: state numbers if it has only digits and
        // separators, else state names. A flat file is always matched by name, even when its
        // states are numbers.
        if (r == 0) by_number = data.format == kEndpointDataFile && holds_state_numbers(line);
        const auto fields = split_outcome_fields(line);
        for (int k = 0; k < n; ++k) {
            const std::string field = field_at(fields, static_cast<std::size_t>(k));
            const auto& states = data.states[static_cast<std::size_t>(k)];
            long long index;
            if (by_number) {
                index = leading_integer(field);
            } else {
                const auto at = std::find(states.begin(), states.end(), field);
                index = at == states.end() ? -1 : at - states.begin();
            }
            // Covers a number outside the list as well as a name not found, which was set to -1.
            if (index < 0 || index >= static_cast<long long>(states.size())) return kOutcomeUnknownState;
            // Stored row by row: with 3 events, row 2 and event 1 go to index 7.
            data.observations[static_cast<std::size_t>(r) * static_cast<std::size_t>(n) +
                              static_cast<std::size_t>(k)] = static_cast<int>(index);
        }
    }
    // The last event is the target; its shares are counted first and then divided by the number of
    // rows.
    const int target = n - 1;
    const int k_states = data.state_counts[static_cast<std::size_t>(target)];
    data.target_marginal.assign(static_cast<std::size_t>(k_states), 0.0);
    for (int r = 0; r < rows; ++r) data.target_marginal[static_cast<std::size_t>(data.State(r, target))] += 1.0;
    for (double& p : data.target_marginal) p /= rows;
    // The chance-weighted squared distance between each pure state and the marginal, equal to 1
    // minus the sum of the squared shares. Shares of 0.75 and 0.25 give 0.75 * 0.125 + 0.25 *
    // 1.125 = 0.375; a target with one state gives 0.
    double impurity = 0;
    for (int j = 0; j < k_states; ++j) {
        double sum = 0;
        for (int l = 0; l < k_states; ++l) {
            const double d = (j == l ? 1.0 : 0.0) - data.target_marginal[static_cast<std::size_t>(l)];
            sum += d * d;
        }
        impurity += data.target_marginal[static_cast<std::size_t>(j)] * sum;
    }
    data.baseline_impurity = impurity;
    return {};
}

}  // namespace jov
