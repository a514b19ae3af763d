// Outcome data files: layout detection, events and states, observations and the target
// marginal, checked against values worked by hand; and a table of damaged files, each of which
// must end with its clear message.
#include "nodedef/outcome_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace jov {
namespace {

// The outcome of one read. The error is empty both after a clean read and after a refused header,
// so a test has to look at the format before it trusts an empty error.
struct Read {
    int format = kOutcomeFormatError;
    std::string error;
    OutcomeData data;
};

// Runs the three reading stages over one set of lines, in the order they depend on each other: the
// header puts its two counts straight into the data, and the events and observations are then read
// into that same data.
Read read_text(const std::string& text) {
    Read r;
    OutcomeLines lines;
    lines.SetText(text);
    r.format = read_outcome_file_header(lines, r.data.observation_count, r.data.event_count);
    r.data.format = r.format;
    // A refused header ends the read with no message, which is why the format error cases below
    // expect an empty error.
    if (r.format == kOutcomeFormatError) return r;
    r.error = read_outcome_events(lines, r.data);
    // Observations are read only once the events are known, so the first message raised is the one
    // the caller gets.
    if (r.error.empty()) r.error = read_outcome_observations(lines, r.data);
    return r;
}

// Exercises what the endpoint layout tolerates: a leading comment line, an attribute count between
// the two needed counts, and section markers behind a semicolon. The column header also names a
// Probability column that is no event, and the rows leave it out.
const char kEndpointFile[] =
    "; exported endpoints\r\n"
    "Number of endpoints,4\r\n"
    "Number of attributes,1\r\n"
    "Number of events,2\r\n"
    "; Event List\r\n"
    "Weather,Sun,Rain\r\n"
    "Crop,Low,Mid,High\r\n"
    "; Endpoint Data\r\n"
    "Weather,Crop,Probability\r\n"
    "0,2\r\n"
    "1,0\r\n"
    "1,1\r\n"
    "0,2\r\n";

TEST(OutcomeFile, EndpointFileByStateNumbers) {
    Read r = read_text(kEndpointFile);
    ASSERT_EQ(r.format, kEndpointDataFile);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.data.event_names, (std::vector<std::string>{"Weather", "Crop"}));
    EXPECT_EQ(r.data.state_counts, (std::vector<int>{2, 3}));
    // One entry per event for each observation, row after row: the first row 0,2 is Sun and High.
    // Four rows of two events make eight entries, and the target is the last event, Crop.
    EXPECT_EQ(r.data.observations, (std::vector<int>{0, 2, 1, 0, 1, 1, 0, 2}));
    // Crop: Low 1, Mid 1, High 2 of 4; impurity 1 - (1/16 + 1/16 + 4/16) = 0.625.
    EXPECT_DOUBLE_EQ(r.data.target_marginal[0], 0.25);
    EXPECT_DOUBLE_EQ(r.data.target_marginal[1], 0.25);
    EXPECT_DOUBLE_EQ(r.data.target_marginal[2], 0.5);
    EXPECT_DOUBLE_EQ(r.data.baseline_impurity, 0.625);
}

TEST(OutcomeFile, EndpointRowWithDecimalPointIsReadByStateNames) {
    // The 0.5 in the rows is what turns the reading from state numbers to state names. Read as a
    // number, the first field of "0,y,0.5" would be state 0 and "y" would be no number at all.
    Read r = read_text(
        "Number of endpoints,2\nNumber of events,2\nEvent List\nA,1,0\nT,x,y\nEndpoint Data\nA,T,P\n"
        "0,y,0.5\n1,x,0.5\n");
    ASSERT_EQ(r.error, "");
    // The state names "1" and "0" stand in this order: "0" is state 1.
    EXPECT_EQ(r.data.observations, (std::vector<int>{1, 1, 0, 0}));
}

TEST(OutcomeFile, FlatFileStatesAreSortedNumericallyOrByTextWithoutCase) {
    Read r = read_text("N,Letter\n10,b\n9,A\n2,c\n10,b\n");
    ASSERT_EQ(r.format, kFlatDataFile);
    ASSERT_EQ(r.error, "");
    // Every text in this column is an integer, so the order is by value; sorted as text, "10"
    // would come before "2".
    EXPECT_EQ(r.data.states[0], (std::vector<std::string>{"2", "9", "10"}));
    EXPECT_EQ(r.data.states[1], (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_EQ(r.data.observation_count, 4);
    // Observations index the sorted states, not the order of appearance: "10,b" becomes 2,1
    // although it is the first row, and "2,c" becomes 0,2.
    EXPECT_EQ(r.data.observations, (std::vector<int>{2, 1, 1, 0, 0, 2, 2, 1}));
}

TEST(OutcomeFile, FlatFileWithBlankLastLineCountsAnEmptyObservation) {
    // The first five rows after the header must have its width; the blank line comes later.
    Read r = read_text("A,T\nx,1\ny,0\nx,1\ny,0\nx,1\ny,0\n\n");
    ASSERT_EQ(r.error, "");
    // Six full rows and the blank one make seven; the line end that closes the blank line does not
    // add an eighth.
    EXPECT_EQ(r.data.observation_count, 7);
    // The blank row gives both columns an empty state, which sorts ahead of the others and so
    // moves their numbers up by one.
    EXPECT_EQ(r.data.states[0], (std::vector<std::string>{"", "x", "y"}));
    EXPECT_EQ(r.data.states[1], (std::vector<std::string>{"", "0", "1"}));
}

TEST(OutcomeFile, IntegerTextAndKeywordNames) {
    EXPECT_TRUE(is_integer_text("7"));
    EXPECT_TRUE(is_integer_text("-3"));
    // Digits alone are not enough: leading zeros make the text fail, as do a decimal point and an
    // empty text.
    EXPECT_FALSE(is_integer_text("007"));
    EXPECT_FALSE(is_integer_text("7.5"));
    EXPECT_FALSE(is_integer_text(""));
    // A name that is a keyword takes a trailing underscore, while an ordinary name passes through
    // unchanged.
    EXPECT_EQ(outcome_node_name("chance"), "chance_");
    EXPECT_EQ(outcome_node_name("Weather"), "Weather");
    // Laid out as a node label: "Cost of" over "capital" is the most compact box (140 x 105
    // against 300 x 225 on one line).
    EXPECT_EQ(outcome_node_name("Cost of capital"), "Cost of\r\ncapital");
}

TEST(OutcomeFile, ExactlyFiveHundredStatesAreReadAndMoreAreRefused) {
    // Builds a flat file with one distinct first value per row, while the target alternates
    // between 0 and 1. Only the first column can therefore reach the limit on states.
    auto file = [](int states) {
        std::string text = "A,T\n";
        for (int i = 0; i < states; ++i) text += "v" + std::to_string(i) + "," + std::to_string(i % 2) + "\n";
        return text;
    };
    EXPECT_EQ(read_text(file(500)).error, "");
    EXPECT_EQ(read_text(file(500)).data.state_counts[0], 500);
    // The limit is inclusive: 500 states load, and the 501st refuses the whole file.
    EXPECT_EQ(read_text(file(501)).error, kOutcomeTooManyStates);
}

// Damaged files: each gives its message and never reads past what the file holds.
TEST(OutcomeFile, DamagedFilesGiveTheirMessages) {
    struct Case {
        const char* what;
        std::string text;
        int format;
        const char* error;
    };
    // A valid header for two endpoints and two events. Cases that start with it get past layout
    // detection, so their message comes from the event or observation stage.
    const std::string counts = "Number of endpoints,2\nNumber of events,2\n";
    // Cases with a format error expect no message, since reading stops at the header. The two huge
    // counts expect the same messages as a small shortfall: two thousand million endpoints with
    // one row present is simply truncated, like two endpoints with one row.
    const std::vector<Case> cases = {
        {"empty file", "", kOutcomeFormatError, ""},
        {"events count missing", "Number of endpoints,2\nEvent List\n", kOutcomeFormatError, ""},
        {"events count before endpoints count", "Number of events,2\nNumber of endpoints,2\n", kOutcomeFormatError,
         ""},
        {"negative endpoints", "Number of endpoints,-4\nNumber of events,2\n", kOutcomeFormatError, ""},
        {"zero events", "Number of endpoints,2\nNumber of events,0\n", kOutcomeFormatError, ""},
        {"flat rows of other widths", "A,B,C\n1,2\n", kOutcomeFormatError, ""},
        {"no event list", counts + "A,x,y\n", kEndpointDataFile, kOutcomeEventListNotFound},
        {"event list cut short", counts + "Event List\nA,x,y\n", kEndpointDataFile, kOutcomeEventListTruncated},
        {"no data marker", counts + "Event List\nA,x,y\nT,p,q\n0,1\n", kEndpointDataFile, kOutcomeDataMarkerNotFound},
        {"header names differ", counts + "Event List\nA,x,y\nT,p,q\nEndpoint Data\nT,A\n0,1\n1,0\n",
         kEndpointDataFile, kOutcomeNamesDiffer},
        {"no header after marker", counts + "Event List\nA,x,y\nT,p,q\nEndpoint Data\n", kEndpointDataFile,
         kOutcomeNamesDiffer},
        {"fewer rows than counted", counts + "Event List\nA,x,y\nT,p,q\nEndpoint Data\nA,T\n0,1\n", kEndpointDataFile,
         kOutcomeTruncated},
        {"huge endpoint count", "Number of endpoints,2000000000\nNumber of events,2\nEvent List\nA,x,y\nT,p,q\n"
                                "Endpoint Data\nA,T\n0,1\n",
         kEndpointDataFile, kOutcomeTruncated},
        {"huge event count", "Number of endpoints,1\nNumber of events,2000000000\nEvent List\nA,x,y\n",
         kEndpointDataFile, kOutcomeEventListTruncated},
        {"state number beyond the states", counts + "Event List\nA,x,y\nT,p,q\nEndpoint Data\nA,T\n0,1\n7,0\n",
         kEndpointDataFile, kOutcomeUnknownState},
        {"negative state number", counts + "Event List\nA,x,y\nT,p,q\nEndpoint Data\nA,T\n0,1\n-1,0\n",
         kEndpointDataFile, kOutcomeUnknownState},
        {"unknown state name", counts + "Event List\nA,x,y\nT,p,q\nEndpoint Data\nA,T\nx,p\nz,q\n",
         kEndpointDataFile, kOutcomeUnknownState},
        {"no endpoints", "Number of endpoints,0\nNumber of events,1\nEvent List\nT,p\nEndpoint Data\nT\n",
         kEndpointDataFile, kOutcomeNoObservations},
        {"flat header only", "A,T\n", kFlatDataFile, kOutcomeNoObservations},
        {"flat duplicate names", "A,A\n1,2\n", kFlatDataFile, kOutcomeDuplicateNames},
        {"unterminated quote", "A,T\n\"x,1\n", kOutcomeFormatError, ""},
    };
    for (const Case& c : cases) {
        // Names the case in a failure, since all of them share the same two checks.
        SCOPED_TRACE(c.what);
        Read r = read_text(c.text);
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(OutcomeFile, MissingFileDoesNotLoad) {
    OutcomeLines lines;
    // Besides a missing path, a folder must fail too. On some systems a folder can be opened like
    // a file and only reading from it fails, so a successful open is not proof of a loaded file.
    EXPECT_FALSE(lines.Load("/nonexistent/folder/data.csv"));
    EXPECT_FALSE(lines.Load("/"));
}

}  // namespace
}  // namespace jov
