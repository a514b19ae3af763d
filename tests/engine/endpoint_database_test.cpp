#include "engine/endpoint_database.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <bit>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/run_context.h"
#include "lang/compiled_model.h"
#include "lang/program.h"
#include "lang/sequence.h"
#include "platform/files.h"
#include "tests/support/memory_limit.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// A compiled model made by hand: events with named states, whose current states the test sets.
class EndpointFixture : public testing::Test {
protected:
    void SetUp() override {
        context.compiled_model = &model;
        host.box = [this](const std::string& text, unsigned) {
            shown.push_back(text);
            return answer;
        };
    }
    void TearDown() override {
        context.endpoint_database.Clear();
        context.compiled_model = nullptr;
        model.event_list = nullptr;
    }

    // Adds an event at the head of the model's event list (the database reads the list
    // backwards, so events added in order A, B, C are database events 0, 1, 2).
    Event* add_event(const std::string& name, const std::vector<std::string>& states) {
        auto e = std::make_unique<Event>();
        std::memset(static_cast<void*>(e.get()), 0, sizeof(Event));
        std::memcpy(e->name, name.data(), name.size());
        e->name_length = static_cast<std::uint16_t>(name.size());
        e->state_count = static_cast<std::int32_t>(states.size());
        auto& table = tables.emplace_back();
        for (const std::string& s : states) {
            auto& bytes = texts.emplace_back(sizeof(StateName) + s.size(), 0);
            auto* sn = reinterpret_cast<StateName*>(bytes.data());
            sn->length = static_cast<std::uint16_t>(s.size());
            std::memcpy(sn->text, s.data(), s.size());
            table.push_back(sn);
        }
        e->state_names = table.data();
        e->next = model.event_list;
        model.event_list = e.get();
        ordered.push_back(e.get());
        events.push_back(std::move(e));
        return ordered.back();
    }
    // Puts the events (in the order they were added) on the given states; -1: not on the path.
    void put(const std::vector<int>& states) {
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            ordered[i]->current_group = states[i] < 0 ? nullptr : &on_path;
            ordered[i]->current_state = states[i] < 0 ? 0 : states[i];
        }
    }
    double lookup(const std::vector<int>& states, double* further = nullptr) {
        put(states);
        double v = -12345.0;
        db().FindEndpoint(v, further);
        return v;
    }
    EndpointDatabase& db() { return context.endpoint_database; }
    // Every record as (states, probability bits, value bits, further bits), in list order.
    static std::vector<std::vector<std::uint64_t>> dump(const EndpointDatabase& d) {
        std::vector<std::vector<std::uint64_t>> out;
        for (const EndpointRecord* r = d.first_record; r; r = r->next) {
            std::vector<std::uint64_t> row;
            for (std::uint32_t i = 0; i < d.event_count; ++i)
                row.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(d.states(*r)[i])));
            row.push_back(std::bit_cast<std::uint64_t>(r->probability));
            row.push_back(std::bit_cast<std::uint64_t>(r->value));
            for (std::uint32_t a = 0; a + 1 < d.attribute_count; ++a)
                row.push_back(std::bit_cast<std::uint64_t>(r->further()[a]));
            out.push_back(row);
        }
        return out;
    }
    std::string temp_file(const std::string& name) {
        return (std::filesystem::temp_directory_path() /
                ("jov_endpoints_" + std::to_string(::getpid()) + "_" + name))
            .string();
    }
    static std::string read_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write_text(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // A small recorded set: events A{a0,a1,a2}, B{b0,b1}; value 10*a + b + 0.1, probability 1/6.
    void record_small_set() {
        add_event("A", {"a0", "a1", "a2"});
        add_event("B", {"b0", "b1"});
        db().flags = kEndpointsRecording;
        // Recorded out of key order on purpose.
        for (int a : {2, 0, 1})
            for (int b : {1, 0}) {
                put({a, b});
                db().AddEndpoint(1.0 / 6.0, 10 * a + b + 0.1, nullptr);
            }
        db().flags = kEndpointsComplete;
    }

    fixture::TestHost host;
    std::vector<std::string> shown;
    int answer = IDYES;
    RunContext context;
    CompiledModel model;
    BranchGroup on_path{};
    std::vector<std::unique_ptr<Event>> events;
    std::vector<Event*> ordered;
    std::vector<std::vector<StateName*>> tables;
    std::vector<std::vector<char>> texts;
};

// ---- Recording and lookup --------------------------------------------------------------------

TEST_F(EndpointFixture, RecordsAreKeptInKeyOrderAndEachIsFoundByItsStates) {
    add_event("A", {"x", "y", "z"});
    add_event("B", {"p", "q"});
    add_event("C", {"u", "v", "w", "t"});
    // Keys in a scrambled order, some events off the path (-1), values from the key.
    std::vector<std::vector<int>> keys;
    for (int a = -1; a < 3; ++a)
        for (int b = -1; b < 2; ++b)
            for (int c = -1; c < 4; ++c) keys.push_back({a, b, c});
    std::vector<std::vector<int>> scrambled = keys;
    for (std::size_t i = 0; i < scrambled.size(); ++i)
        std::swap(scrambled[i], scrambled[(i * 37 + 11) % scrambled.size()]);
    const auto value_of = [](const std::vector<int>& k) { return 100.0 * k[0] + 10.0 * k[1] + k[2] + 0.25; };
    for (const auto& k : scrambled) {
        put(k);
        db().AddEndpoint(0.5, value_of(k), nullptr);
    }
    ASSERT_EQ(db().endpoint_count, keys.size());
    // The database's events are the model list read backwards: A, B, C in the order added.
    ASSERT_EQ(db().events.size(), 3u);
    EXPECT_EQ(db().events[0].name, "A");
    EXPECT_EQ(db().events[2].state_names, (std::vector<std::string>{"u", "v", "w", "t"}));
    // The list is in lexicographic order of the keys (-1 first); keys is built in that order.
    std::size_t i = 0;
    for (const EndpointRecord* r = db().first_record; r; r = r->next, ++i) {
        ASSERT_LT(i, keys.size());
        for (int e = 0; e < 3; ++e) EXPECT_EQ(db().states(*r)[e], keys[i][static_cast<std::size_t>(e)]);
    }
    EXPECT_EQ(i, keys.size());
    // Every key is found, in key order (cursor path) and in reverse (bisection path).
    for (const auto& k : keys) EXPECT_EQ(lookup(k), value_of(k));
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) EXPECT_EQ(lookup(*it), value_of(*it));
}

TEST_F(EndpointFixture, LookupsThatMatchNoRecordAreNotFound) {
    record_small_set();
    EXPECT_EQ(lookup({1, 1}), 11.1);
    const std::vector<std::vector<int>> missing = {
        {5, 0},    // a state beyond the stored event's states
        {0, 2},    // likewise for the last event
        {-1, 0},   // an event off the path, never recorded so
        {1, -1},
    };
    for (const auto& k : missing) {
        SCOPED_TRACE(testing::PrintToString(k));
        put(k);
        double v = 0.0;
        EXPECT_EQ(raised_text([&] { db().FindEndpoint(v, nullptr); }), "Endpoint not found.");
    }
    EndpointDatabase empty;
    empty.run_context = &context;
    put({0, 0});
    double v = 0.0;
    EXPECT_EQ(raised_text([&] { empty.FindEndpoint(v, nullptr); }), "Endpoint not found.");
}

TEST_F(EndpointFixture, EqualKeysStaySeparateAndFurtherAttributesComeBack) {
    add_event("A", {"a0", "a1"});
    model.sequence.attribute_count = 3;
    const double f1[] = {2.5, -7.0};
    const double f2[] = {9.0, 1e-300};
    put({1});
    db().AddEndpoint(0.25, 1.0, f1);
    put({0});
    db().AddEndpoint(0.75, 3.0, f2);
    put({1});
    db().AddEndpoint(0.5, 1.0, f1);
    EXPECT_EQ(db().endpoint_count, 3u);
    EXPECT_EQ(db().attribute_count, 3u);
    double further[2] = {};
    EXPECT_EQ(lookup({0}, further), 3.0);
    EXPECT_EQ(further[0], 9.0);
    EXPECT_EQ(further[1], 1e-300);
    EXPECT_EQ(lookup({1}, further), 1.0);
    EXPECT_EQ(further[1], -7.0);
}

TEST_F(EndpointFixture, TheEndpointCountCannotOverflow) {
    record_small_set();
    db().endpoint_count = kMaxEndpoints;  // as if the set were full
    put({0, 0});
    const std::string error = raised_text([&] { db().AddEndpoint(0.1, 1.0, nullptr); });
    EXPECT_NE(error.find("Insufficient memory"), std::string::npos) << error;
    EXPECT_EQ(db().endpoint_count, kMaxEndpoints);
}

// ---- Binary block ---------------------------------------------------------------------------

TEST_F(EndpointFixture, TheBinaryBlockHasTheDocumentedLayoutAndReadsBack) {
    add_event("E", {"lo", "hi"});
    put({1});
    db().AddEndpoint(0.5, 2.0, nullptr);
    db().origin_flags = kEndpointsImported;
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(db().WriteBinary(block));
    // Worked by hand: header, one event "E" with states "lo" and "hi", one record.
    const std::vector<std::uint8_t> expected = {
        20, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,  // header
        1, 0, 'E', 2, 0, 0, 0, 2, 0, 'l', 'o', 2, 0, 'h', 'i',       // event
        1, 0,                                                         // state 1
        0, 0, 0, 0, 0, 0, 0xE0, 0x3F,                                 // 0.5
        0, 0, 0, 0, 0, 0, 0, 0x40};                                   // 2.0
    EXPECT_EQ(block, expected);
}

TEST_F(EndpointFixture, NamesOfEveryLengthTheCompilerAcceptsSurviveTheBlock) {
    const std::string longest(255, 'n');
    add_event("a", {std::string(255, 's'), "t"});
    add_event(longest, {"x", "y"});
    model.sequence.attribute_count = 2;
    const double f[] = {0.1};
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            put({a, b});
            db().AddEndpoint(1.0 / 3.0, a - b / 7.0, f);
        }
    std::vector<std::uint8_t> block;
    ASSERT_TRUE(db().WriteBinary(block));
    block.push_back(0xAB);  // the next block's first byte
    EndpointDatabase back;
    std::size_t offset = 0;
    ASSERT_EQ(back.ReadBinary(block, offset), 4);
    EXPECT_EQ(offset, block.size() - 1);
    EXPECT_EQ(back.flags, kEndpointsComplete);
    EXPECT_EQ(back.time_stamp, 0);
    EXPECT_EQ(back.events[1].name, longest);
    EXPECT_EQ(back.events[0].state_names[0], std::string(255, 's'));
    EXPECT_EQ(dump(back), dump(db()));
    for (const EndpointEvent& e : back.events) EXPECT_EQ(e.model_event, nullptr);
}

TEST_F(EndpointFixture, DamagedBlocksAreRefusedAndLeaveNothingMarkedComplete) {
    record_small_set();
    std::vector<std::uint8_t> good;
    ASSERT_TRUE(db().WriteBinary(good));
    const std::size_t records = good.size() - 6 * (2 * 2 + 16);
    struct Case {
        const char* name;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"header size not 20", 0, {21}},
        {"endpoint count beyond the block", 8, {7}},
        {"huge endpoint count", 8, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"event count beyond the block", 12, {0xFF, 0xFF}},
        {"event name of length 0", 20, {0, 0}},
        {"state count 0", 23, {0}},
        {"state index beyond the states", records, {3, 0}},
        {"state index below -1", records, {0xFE, 0xFF}},
        {"records out of key order", records, {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bad = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + static_cast<std::ptrdiff_t>(c.at));
        EndpointDatabase back;
        back.CopyFrom(db());
        shown.clear();
        std::size_t offset = 0;
        EXPECT_EQ(back.ReadBinary(bad, offset), -1);
        EXPECT_EQ(back.flags, 0u);
        EXPECT_EQ(back.endpoint_count, 0u);
        EXPECT_EQ(back.first_record, nullptr);
        EXPECT_EQ(shown, std::vector<std::string>{"Error reading endpoints"});
    }
    // Every truncation fails the same way.
    for (std::size_t n = 0; n < good.size(); ++n) {
        EndpointDatabase back;
        std::size_t offset = 0;
        const std::span<const std::uint8_t> part(good.data(), n);
        ASSERT_EQ(back.ReadBinary(part, offset), -1) << n;
        EXPECT_EQ(back.flags, 0u);
        EXPECT_EQ(back.endpoint_count, 0u);
    }
}

// ---- Text export and import ------------------------------------------------------------------

std::string golden(const char* name) {
    std::ifstream in(std::string(JOV_SOURCE_DIR) + "/tests/data/endpoints/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(EndpointFixture, ExportWritesTheGoldenText) {
    add_event("A", {"a0", "a1", "a2"});
    add_event("B", {"b0", "b1"});
    for (auto [a, b, v] : {std::tuple{2, 1, 0.5}, {0, -1, -12.0}, {1, 0, 0.1}}) {
        put({a, b});
        db().AddEndpoint(0.25, v, nullptr);
    }
    const std::string path = temp_file("golden.csv");
    ASSERT_EQ(db().ExportText(path, false), 1);
    EXPECT_EQ(read_text(path), golden("numbers.csv"));
    // With state names (the question answered Yes).
    ASSERT_EQ(db().ExportText(path, true), 1);
    EXPECT_EQ(read_text(path), golden("names.csv"));
    std::remove(path.c_str());
}

// The text written into a locked file the caller opened is the file ExportText writes (state
// numbers), appended after what the file held, and left in the file it was given.
TEST_F(EndpointFixture, AnExportIntoALockedFileWritesWhatTheExportWrites) {
    add_event("A", {"a0", "a1", "a2"});
    add_event("B", {"b0", "b1"});
    for (auto [a, b, v] : {std::tuple{2, 1, 0.5}, {0, -1, -12.0}, {1, 0, 0.1}}) {
        put({a, b});
        db().AddEndpoint(0.25, v, nullptr);
    }
    const std::string path = temp_file("locked.csv");
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        FileWriteLock lock;
        ASSERT_EQ(lock.lock(path, true), 0);
        ASSERT_EQ(lock.write("kept\r\n"), 0);
        ASSERT_EQ(db().ExportTextTo(lock, threads), 1);
        ASSERT_EQ(lock.release(), 0);
        EXPECT_EQ(read_text(path), "kept\r\n" + golden("numbers.csv"));
    }
    // A file that cannot be written: the export says so and shows nothing.
    FileWriteLock closed;
    shown.clear();
    EXPECT_EQ(db().ExportTextTo(closed), 0);
    EXPECT_TRUE(shown.empty());
    std::remove(path.c_str());
}

// States numbered from 10 up are written with all their digits, and a state name longer than a
// block of the export goes out whole; the lines are put together here by hand.
TEST_F(EndpointFixture, ExportWritesTwoDigitStatesAndNamesLongerThanABlock) {
    std::vector<std::string> twelve;
    for (int s = 0; s < 12; ++s) twelve.push_back("t" + std::to_string(s));
    add_event("A", twelve);
    add_event("B", {"b0", "b1"});
    for (auto [a, b, v] : {std::tuple{11, 1, 2.5}, {10, 0, -1.0}, {3, 1, 0.75}}) {
        put({a, b});
        db().AddEndpoint(0.125, v, nullptr);
    }
    db().flags = kEndpointsComplete;
    // A model's names are shorter; an imported set's names are as long as its file has them.
    const std::string long_name(3 << 20, 'x');
    db().events[1].state_names[1] = long_name;
    const std::string path = temp_file("wide.csv");
    const auto data_lines = [&]() {
        const std::string text = read_text(path);
        const std::string header = "A,B,Probability,Attribute1\r\n";
        const std::size_t at = text.find(header);
        return at == std::string::npos ? std::string() : text.substr(at + header.size());
    };
    ASSERT_EQ(db().ExportText(path, false), 1);
    EXPECT_EQ(data_lines(), "3,1,0.125,0.75\r\n10,0,0.125,-1\r\n11,1,0.125,2.5\r\n");
    ASSERT_EQ(db().ExportText(path, true), 1);
    EXPECT_TRUE(data_lines() == "t3," + long_name + ",0.125,0.75\r\nt10,b0,0.125,-1\r\nt11," +
                                    long_name + ",0.125,2.5\r\n");
    std::remove(path.c_str());
}

TEST_F(EndpointFixture, ExportedSetsImportToTheSameBits) {
    add_event("A", {"a0", "a1", "a2"});
    add_event("B", {"b0", "b1"});
    model.sequence.attribute_count = 2;
    // Values that "%.12lf" would round: thirds, tiny and huge magnitudes, negative zero.
    const double values[] = {1.0 / 3.0, -2.0 / 7.0, 1e-300, 6.02214076e23, -0.0, 0.1 + 0.2};
    int k = 0;
    for (int a = 0; a < 3; ++a)
        for (int b = -1; b < 2; ++b, ++k) {
            put({a, b});
            const double further[] = {values[(k + 1) % 6] * 3};
            db().AddEndpoint(values[(k + 2) % 6] / 9.0, values[k % 6], further);
        }
    db().flags = kEndpointsComplete;
    const auto before = dump(db());
    for (bool names : {false, true}) {
        SCOPED_TRACE(names ? "state names" : "state numbers");
        const std::string path = temp_file("roundtrip.csv");
        ASSERT_EQ(db().ExportText(path, names), 1);
        EndpointDatabase back;
        back.run_context = &context;
        ASSERT_EQ(back.ImportText(path, false, true), 1) << testing::PrintToString(shown);
        EXPECT_EQ(dump(back), before);
        EXPECT_EQ(back.events[0].state_names, db().events[0].state_names);
        EXPECT_EQ(back.origin_flags, kEndpointsImported);
        EXPECT_NE(back.flags & kEndpointsComplete, 0u);
        // Without reading probabilities every probability is 0, the rest the same.
        ASSERT_EQ(back.ImportText(path, false, false), 1);
        for (const EndpointRecord* r = back.first_record; r; r = r->next) EXPECT_EQ(r->probability, 0.0);
        std::remove(path.c_str());
    }
}

// The data lines of an export, written line by line here with printf's "%.17g", over more
// records than one block of the export holds and with values of every magnitude and sign.
TEST_F(EndpointFixture, ExportDataLinesMatchPrintfAcrossBlocks) {
    add_event("A", {"a0", "a1", "a2"});
    add_event("B", {"b0", "b1"});
    model.sequence.attribute_count = 2;
    const double values[] = {1.0 / 3.0, -2.0 / 7.0, 1e-300, 6.02214076e23, -0.0, 0.1 + 0.2,
                             4.9e-324, -1.7976931348623157e308, 100.0, 1e16, 123456789.125};
    constexpr int kRecords = 100000;  // seven batches of lines
    std::vector<std::string> expected;
    char line[200];
    // Every record with its own key: A's state, B's state (or none), and a counter in the value.
    for (int k = 0; k < kRecords; ++k) {
        const int a = k % 3, b = (k / 3) % 3 - 1;
        put({a, b});
        const double value = values[k % 11] + k;
        const double further[] = {values[(k + 3) % 11]};
        const double p = values[(k + 5) % 11] / (k + 1);
        db().AddEndpoint(p, value, further);
    }
    db().flags = kEndpointsComplete;
    for (const EndpointRecord* r = db().first_record; r; r = r->next) {
        const std::int16_t* st = db().states(*r);
        std::string keys;
        for (int i = 0; i < 2; ++i) keys += (st[i] >= 0 ? std::to_string(st[i]) : std::string()) + ",";
        std::snprintf(line, sizeof line, "%s%.17g,%.17g,%.17g,", keys.c_str(), r->value,
                      r->further()[0], r->probability);
        expected.push_back(line);
    }
    const std::string path = temp_file("printf.csv");
    // Formatted on this thread (a set this small), and batch by batch on two threads (more
    // batches than the four texts they fill in turn) and on four.
    for (const unsigned threads : {0u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(db().ExportText(path, false, threads), 1);
        const std::string text = read_text(path);
        std::size_t at = text.find("Attribute1,Attribute2,Probability\r\n");
        ASSERT_NE(at, std::string::npos);
        at = text.find("\r\n", at) + 2;
        std::vector<std::string> written;
        while (at < text.size()) {
            const std::size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            written.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
    }
    std::remove(path.c_str());
}

// An import of more records than a huge page holds keeps them in record regions: they come back
// to the bit, survive a second import over them (which unmaps the first set's regions) and are
// found by their states; a damaged large import leaves the set as it was.
TEST_F(EndpointFixture, LargeImportsKeepTheirRecordsInRegions) {
    for (const char* name : {"A", "B", "C", "D", "E"})
        add_event(name, {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"});
    db().flags = kEndpointsRecording;
    constexpr int kRecords = 100000;  // 100,000 records of 48 bytes: more than 2 MB
    for (int k = 0; k < kRecords; ++k) {
        put({k / 10000, k / 1000 % 10, k / 100 % 10, k / 10 % 10, k % 10});
        db().AddEndpoint(1.0 / kRecords, k / 3.0 - 7.0, nullptr);
    }
    db().flags = kEndpointsComplete;
    const auto before = dump(db());
    const std::string path = temp_file("large.csv");
    ASSERT_EQ(db().ExportText(path, false), 1);
    EndpointDatabase back;
    back.run_context = &context;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(back.ImportText(path, false, true), 1) << testing::PrintToString(shown);
        EXPECT_FALSE(back.record_regions.empty());
        EXPECT_EQ(dump(back), before) << round;
    }
    // A last line cut short fails the import and keeps the set.
    std::string text = read_text(path);
    text.resize(text.size() - 30);
    const std::string damaged = temp_file("large_damaged.csv");
    write_text(damaged, text);
    EXPECT_EQ(back.ImportText(damaged, false, true), 0);
    EXPECT_EQ(dump(back), before);
    // The imported set answers lookups.
    db().TakeRecordsOf(back);
    for (int k : {0, 1, 4242, 99999}) {
        db().ResetCursor();
        EXPECT_EQ(lookup({k / 10000, k / 1000 % 10, k / 100 % 10, k / 10 % 10, k % 10}),
                  k / 3.0 - 7.0)
            << k;
    }
    std::remove(path.c_str());
    std::remove(damaged.c_str());
}

// An import replacing an imported set writes its records into the regions the set before held
// (kept as spare), so that from then on an import of the same shape maps no new memory; a failed
// import gives the regions it took back; Clear returns every region to the system.
TEST_F(EndpointFixture, ImportsOfTheSameShapeReuseTheMemoryOfTheSetTheyReplace) {
    for (const char* name : {"A", "B", "C", "D", "E"})
        add_event(name, {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"});
    db().flags = kEndpointsRecording;
    constexpr int kRecords = 100000;  // 48-byte records: more than 2 MB
    for (int k = 0; k < kRecords; ++k) {
        put({k / 10000, k / 1000 % 10, k / 100 % 10, k / 10 % 10, k % 10});
        db().AddEndpoint(0.5 / kRecords, k * 0.7 - 3.0, nullptr);
    }
    db().flags = kEndpointsComplete;
    const auto before = dump(db());
    const std::string path = temp_file("reuse.csv");
    ASSERT_EQ(db().ExportText(path, false), 1);

    struct Span {
        const std::uint8_t* begin;
        const std::uint8_t* end;
    };
    const auto spans = [](const std::vector<RecordRegion>& regions) {
        std::vector<Span> out;
        for (const RecordRegion& r : regions) out.push_back({r.data(), r.data() + r.size()});
        return out;
    };
    // Every record of the set lies inside one of the spans.
    const auto all_inside = [&](const std::vector<Span>& in) {
        for (const EndpointRecord* r = db().first_record; r; r = r->next) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(r);
            const bool inside = std::any_of(in.begin(), in.end(), [&](const Span& s) {
                return p >= s.begin && p + sizeof(EndpointRecord) + 2 * 5 <= s.end;
            });
            if (!inside) return false;
        }
        return true;
    };

    // The first import replaces a recorded set, whose records were in the pool: nothing spare.
    ASSERT_EQ(db().ImportText(path, false, true), 1) << testing::PrintToString(shown);
    EXPECT_TRUE(db().spare_regions.empty());
    const std::vector<Span> first = spans(db().record_regions);
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(all_inside(first));
    // The second maps its own; the first set's regions become spare.
    ASSERT_EQ(db().ImportText(path, false, true), 1);
    const std::vector<Span> second = spans(db().record_regions);
    ASSERT_EQ(db().spare_regions.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(db().spare_regions[i].data(), first[i].begin);
    // From the third on the imports alternate between the two sets of regions.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(db().ImportText(path, false, true), 1);
        EXPECT_TRUE(all_inside(round % 2 == 0 ? first : second));
        EXPECT_EQ(dump(db()), before);
        db().ResetCursor();
        for (int k : {0, 777, 99999})
            EXPECT_EQ(lookup({k / 10000, k / 1000 % 10, k / 100 % 10, k / 10 % 10, k % 10}), k * 0.7 - 3.0);
    }

    // A damaged import over the spare memory leaves the set as it was and the memory spare.
    std::string text = read_text(path);
    text.resize(text.size() - 30);
    const std::string damaged = temp_file("reuse_damaged.csv");
    write_text(damaged, text);
    const std::size_t spare_before = db().spare_regions.size();
    EXPECT_EQ(db().ImportText(damaged, false, true), 0);
    EXPECT_EQ(dump(db()), before);
    EXPECT_EQ(db().spare_regions.size(), spare_before);
    ASSERT_EQ(db().ImportText(path, false, true), 1);
    EXPECT_EQ(dump(db()), before);

    // A smaller set of the same events fits in part of the spare memory; what it leaves unused
    // goes back to the system, and the bigger set's regions become the spare ones.
    const auto held = [](const std::vector<RecordRegion>& regions) {
        std::size_t bytes = 0;
        for (const RecordRegion& r : regions) bytes += r.size();
        return bytes;
    };
    std::string small = "n,3\ne,5\na,1\n";
    for (const char* name : {"A", "B", "C", "D", "E"}) small += std::string(name) + ",s0,s1,s2,s3,s4,s5,s6,s7,s8,s9\n";
    small += "Endpoint Data\nA,B,C,D,E,Probability,Attribute1\n9,9,9,9,9,0.5,1\n0,0,0,0,0,0.25,2\n5,,5,,5,0.25,3\n";
    const std::string small_path = temp_file("reuse_small.csv");
    write_text(small_path, small);
    const std::size_t big = held(db().record_regions);
    ASSERT_EQ(db().ImportText(small_path, false, true), 1) << testing::PrintToString(shown);
    EXPECT_EQ(db().endpoint_count, 3u);
    EXPECT_EQ(held(db().spare_regions), big);
    EXPECT_EQ(lookup({5, -1, 5, -1, 5}), 3.0);
    EXPECT_EQ(lookup({9, 9, 9, 9, 9}), 1.0);

    db().Clear();
    EXPECT_TRUE(db().spare_regions.empty());
    EXPECT_TRUE(db().record_regions.empty());
    std::remove(path.c_str());
    std::remove(damaged.c_str());
    std::remove(small_path.c_str());
}

// Every form of data line gives the record worked out by hand, whichever way the import reads it
// (plain lines in one pass, the rest field by field), or the message of what is missing.
TEST_F(EndpointFixture, DataLinesOfEveryFormGiveTheirRecordOrTheirMessage) {
    add_event("A", {"a0", "a1", "a2"});
    add_event("B", {"b0", "b1"});
    struct Case {
        int attributes;
        bool read_probabilities;
        const char* line;
        std::vector<int> states;     // A, B
        double probability;
        std::vector<double> values;  // value, then further values
        const char* message;         // empty when the line is good
    };
    const std::vector<Case> cases = {
        {1, true, "2,1,0.25,-7.5", {2, 1}, 0.25, {-7.5}, ""},
        {1, true, "2,,0.25,-7.5", {2, -1}, 0.25, {-7.5}, ""},
        {1, true, ",,0.125,1e300", {-1, -1}, 0.125, {1e300}, ""},
        {1, true, "2,1,0.25,1.0000000000000002", {2, 1}, 0.25, {1.0000000000000002}, ""},
        {1, true, "-1,1,0.25,4", {-1, 1}, 0.25, {4}, ""},
        {1, true, "a2,b1,0.25,4", {2, 1}, 0.25, {4}, ""},
        {1, true, " 2,1,0.25,4", {2, 1}, 0.25, {4}, ""},
        {1, true, "02,1,0.25,4", {2, 1}, 0.25, {4}, ""},
        {1, true, "2,1, 0.25,4 ", {2, 1}, 0.25, {4}, ""},
        {1, true, "2,1,0.25,0x1p-2", {2, 1}, 0.25, {0.25}, ""},
        {1, true, "2,1,0.25,inf", {}, 0, {}, "Invalid value on line 8: inf. Import aborted."},
        {1, true, "2,1,0.25,4,extra,text", {2, 1}, 0.25, {4}, ""},
        {1, false, "2,1,,4", {2, 1}, 0.0, {4}, ""},
        {1, false, "2,1,junk,4", {2, 1}, 0.0, {4}, ""},
        {1, true, "2,1,,4", {}, 0, {}, "Missing probability data for endpoint: 1. Import aborted."},
        {1, true, "2,1,0.25", {}, 0, {}, "Missing objective function data for endpoint: 1. Import aborted."},
        {1, false, "2,1,0.25", {}, 0, {}, "Missing objective function data for endpoint: 1. Import aborted."},
        {1, true, "2,1,0.25,", {}, 0, {}, "Missing objective function data for endpoint: 1. Import aborted."},
        {1, true, "2,1,0.25,4e", {}, 0, {}, "Missing objective function data for endpoint: 1. Import aborted."},
        {1, true, "3,1,0.25,4", {}, 0, {}, "Invalid state for event: A. Import aborted."},
        {1, true, "2,12,0.25,4", {}, 0, {}, "Invalid state for event: B. Import aborted."},
        {1, true, "2,1", {}, 0, {}, "Missing objective function data for endpoint: 1. Import aborted."},
        {3, true, "1,0,1.5,-2.5,3.25,0.125,", {1, 0}, 0.125, {1.5, -2.5, 3.25}, ""},
        {3, true, "1,0,1.5,-2.5,3.25,0.125,,more", {1, 0}, 0.125, {1.5, -2.5, 3.25}, ""},
        {3, false, "1,0,1.5,-2.5,3.25,0.125", {1, 0}, 0.0, {1.5, -2.5, 3.25}, ""},
        {3, false, "1,0,1.5,-2.5,3.25", {1, 0}, 0.0, {1.5, -2.5, 3.25}, ""},
        {3, true, "1,,+1.5,-2.5, 3.25,0.125,", {1, -1}, 0.125, {1.5, -2.5, 3.25}, ""},
        {3, true, "1,0,1.5,-2.5,3.25,0.125", {}, 0, {}, "Missing probability data for endpoint: 1. Import aborted."},
        {3, true, "1,0,1.5,-2.5,3.25,,", {}, 0, {}, "Missing probability data for endpoint: 1. Import aborted."},
        {3, true, "1,0,1.5,,3.25,0.125,", {}, 0, {}, "Missing attribute data for endpoint: 1. Import aborted."},
        {3, true, "1,0,1.5,-2.5", {}, 0, {}, "Missing attribute data for endpoint: 1. Import aborted."},
        {3, false, "1,0,1.5,-2.5,", {}, 0, {}, "Missing attribute data for endpoint: 1. Import aborted."},
    };
    const std::string path = temp_file("forms_table.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.attributes << " attributes, line \"" << c.line << "\"");
        model.sequence.attribute_count = c.attributes;
        std::string text = "Number of endpoints,1\r\nNumber of events,2\r\nNumber of attributes," +
                           std::to_string(c.attributes) + "\r\nA,a0,a1,a2\r\nB,b0,b1\r\n// Endpoint Data\r\n";
        text += c.attributes == 1 ? "A,B,Probability,Attribute1\r\n"
                                  : "A,B,Attribute1,Attribute2,Attribute3,Probability\r\n";
        text += std::string(c.line) + "\r\n";
        write_text(path, text);
        db().Clear();
        shown.clear();
        const int result = db().ImportText(path, false, c.read_probabilities);
        if (*c.message) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(shown, std::vector<std::string>{c.message});
            EXPECT_EQ(db().endpoint_count, 0u);
            continue;
        }
        ASSERT_EQ(result, 1) << testing::PrintToString(shown);
        ASSERT_EQ(db().endpoint_count, 1u);
        const EndpointRecord& r = *db().first_record;
        EXPECT_EQ(db().states(r)[0], c.states[0]);
        EXPECT_EQ(db().states(r)[1], c.states[1]);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r.probability), std::bit_cast<std::uint64_t>(c.probability));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r.value), std::bit_cast<std::uint64_t>(c.values[0]));
        for (std::size_t j = 1; j < c.values.size(); ++j)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(r.further()[j - 1]), std::bit_cast<std::uint64_t>(c.values[j]));
    }
    model.sequence.attribute_count = 1;
    std::remove(path.c_str());
}

// A value or probability that is not a finite number is refused with the number of its line in
// the file (comment and blank lines counted), wherever it stands in the record.
TEST_F(EndpointFixture, ValuesThatAreNotFiniteNumbersAreRefusedWithTheirLine) {
    add_event("A", {"a0", "a1", "a2"});
    add_event("B", {"b0", "b1"});
    struct Case {
        int attributes;
        const char* bad_line;
        const char* field;
    };
    const Case cases[] = {
        {1, "2,1,0.25,inf", "inf"},
        {1, "2,1,0.25,-inf", "-inf"},
        {1, "2,1,0.25,nan", "nan"},
        {1, "2,1,0.25,1e999", "1e999"},
        {1, "2,1,0.25,-1e999", "-1e999"},
        {1, "2,1,0.25, infinity", " infinity"},
        {1, "2,1,inf,4", "inf"},
        {1, "2,1,NaN,4", "NaN"},
        {3, "1,0,inf,-2.5,3.25,0.125,", "inf"},
        {3, "1,0,1.5,-2.5,1e400,0.125,", "1e400"},
        {3, "1,0,1.5,-2.5,3.25,nan,", "nan"},
    };
    const std::string path = temp_file("not_finite.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.attributes << " attributes, line \"" << c.bad_line << "\"");
        model.sequence.attribute_count = c.attributes;
        const std::string good = c.attributes == 1 ? "0,0,0.5,1" : "0,0,1,2,3,0.5,";
        // Lines 1-3 counts, 4-5 events, 6 marker, 7 header, 8 good, 9 comment, 10 blank,
        // 11 good, 12 the bad one.
        std::string text = "Number of endpoints,3\r\nNumber of events,2\r\nNumber of attributes," +
                           std::to_string(c.attributes) + "\r\nA,a0,a1,a2\r\nB,b0,b1\r\n// Endpoint Data\r\n";
        text += c.attributes == 1 ? "A,B,Probability,Attribute1\r\n"
                                  : "A,B,Attribute1,Attribute2,Attribute3,Probability\r\n";
        text += good + "\r\n// a remark\r\n\r\n" + good + "\r\n" + c.bad_line + "\r\n";
        write_text(path, text);
        db().Clear();
        shown.clear();
        EXPECT_EQ(db().ImportText(path, false, true), 0);
        EXPECT_EQ(shown, std::vector<std::string>{"Invalid value on line 12: " + std::string(c.field) +
                                                  ". Import aborted."});
        EXPECT_EQ(db().endpoint_count, 0u);
    }
    model.sequence.attribute_count = 1;
    std::remove(path.c_str());
}

// An import of many thousand lines reads them in batches on several threads. Lines whose keys
// rise within each batch but not across a batch boundary still end in key order; the message
// is the one of the first damaged line in the file, before a later damaged line and before the
// end of a file cut short; a line number counts every line of the file.
TEST_F(EndpointFixture, LargeImportsSortAcrossBatchesAndReportTheFirstDamagedLine) {
    const std::vector<std::string> digits = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"};
    for (const char* name : {"A", "B", "C", "D", "E"}) add_event(name, digits);
    model.sequence.attribute_count = 1;
    constexpr int kLines = 60000;  // several batches of lines
    // The key of number k: its five decimal digits, A the highest.
    const auto key_line = [](int k) {
        std::string line;
        for (int d = 10000; d > 0; d /= 10) line += std::to_string(k / d % 10) + ",";
        return line;
    };
    const auto head = [](int count) {
        std::string text = "Number of endpoints," + std::to_string(count) +
                           "\r\nNumber of events,5\r\nNumber of attributes,1\r\n";
        for (const char* name : {"A", "B", "C", "D", "E"})
            text += std::string(name) + ",s0,s1,s2,s3,s4,s5,s6,s7,s8,s9\r\n";
        return text + "// Endpoint Data\r\nA,B,C,D,E,Probability,Attribute1\r\n";
    };
    const std::string path = temp_file("batches.csv");

    // The last keys first: keys rise everywhere but after line `cut`, which falls on the
    // boundary of two batches (batches of 16384 lines) or inside one; read on as many threads
    // as the machine gives and on one.
    for (const auto& [threads, cut] : std::vector<std::pair<unsigned, int>>{
             {0u, 16384}, {0u, 30000}, {0u, 32768}, {1u, 16384}, {1u, 32768}}) {
        SCOPED_TRACE(testing::Message() << "cut " << cut << ", threads " << threads);
        std::string text = head(kLines);
        for (int i = 0; i < kLines; ++i) {
            const int k = (i + kLines - cut) % kLines;
            text += key_line(k) + "0.25," + std::to_string(k) + ".5\r\n";
        }
        write_text(path, text);
        ASSERT_EQ(db().ImportText(path, false, true, nullptr, threads), 1);
        ASSERT_EQ(db().endpoint_count, static_cast<std::uint32_t>(kLines));
        int expected = 0;
        bool in_order = true;
        for (const EndpointRecord* r = db().first_record; r; r = r->next, ++expected) {
            const std::int16_t* st = db().states(*r);
            const int key = st[0] * 10000 + st[1] * 1000 + st[2] * 100 + st[3] * 10 + st[4];
            in_order = in_order && key == expected && r->value == expected + 0.5 && r->probability == 0.25;
        }
        EXPECT_TRUE(in_order);
        EXPECT_EQ(expected, kLines);
    }

    // Damaged files: every line good but those named; the file may promise more lines than it has.
    struct Case {
        int promised;
        std::vector<std::pair<int, std::string>> damaged;  // endpoint number, line
        std::string message;
    };
    const std::vector<Case> cases = {
        {kLines + 10, {{20000, "1,2,3,4,5,0.5,"}, {45000, "x,2,3,4,5,0.5,1"}},
         "Missing objective function data for endpoint: 20000. Import aborted."},
        {kLines, {{45000, "x,2,3,4,5,0.5,1"}, {59000, "1,2,3,4,5,0.5,"}},
         "Invalid state for event: A. Import aborted."},
        {kLines + 10, {}, "Unexpected end of file. Import aborted"},
        {kLines, {{3, "1,2,3,4,5,0.5,"}}, "Missing objective function data for endpoint: 3. Import aborted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string damaged = head(c.promised);
        for (int k = 1; k <= kLines; ++k) {
            const auto bad = std::find_if(c.damaged.begin(), c.damaged.end(),
                                          [k](const auto& d) { return d.first == k; });
            damaged += (bad != c.damaged.end() ? bad->second : key_line(k - 1) + "0.5,1") + "\r\n";
        }
        write_text(path, damaged);
        db().Clear();
        shown.clear();
        EXPECT_EQ(db().ImportText(path, false, true), 0);
        EXPECT_EQ(shown, std::vector<std::string>{c.message});
        EXPECT_EQ(db().endpoint_count, 0u);
    }

    // A value that is no number, with remarks and blank lines among the lines before it: the
    // message gives the line of the file, counted here in the text.
    std::string remarks = head(kLines);
    std::string bad_line_number;
    for (int k = 1; k <= kLines; ++k) {
        if (k % 1000 == 0) remarks += "// a remark\r\n\r\n";
        if (k == 33333) {
            remarks += key_line(k - 1) + "0.5,nan\r\n";
            bad_line_number = std::to_string(std::count(remarks.begin(), remarks.end(), '\n'));
        } else {
            remarks += key_line(k - 1) + "0.5,1\r\n";
        }
    }
    write_text(path, remarks);
    db().Clear();
    shown.clear();
    EXPECT_EQ(db().ImportText(path, false, true), 0);
    EXPECT_EQ(shown, std::vector<std::string>{"Invalid value on line " + bad_line_number + ": nan. Import aborted."});
    std::remove(path.c_str());
}

// Memory made ready for an import before its file is there (as the parallel client does while
// its servers record): the records are written into it, and read as an import without it reads
// them. A set too small for record regions gets none.
TEST_F(EndpointFixture, AnImportWritesItsRecordsIntoMemoryMadeReadyForIt) {
    const std::vector<std::string> digits = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"};
    for (const char* name : {"A", "B", "C", "D", "E"}) add_event(name, digits);
    model.sequence.attribute_count = 1;
    constexpr int kLines = 60000;  // 48 bytes a record: more than one huge page in all
    std::string text = "Number of endpoints," + std::to_string(kLines) +
                       "\r\nNumber of events,5\r\nNumber of attributes,1\r\n";
    for (const char* name : {"A", "B", "C", "D", "E"}) text += std::string(name) + ",s0,s1,s2,s3,s4,s5,s6,s7,s8,s9\r\n";
    text += "// Endpoint Data\r\nA,B,C,D,E,Probability,Attribute1\r\n";
    for (int k = 0; k < kLines; ++k) {
        for (int d = 10000; d > 0; d /= 10) text += std::to_string(k / d % 10) + ",";
        text += "0.125," + std::to_string(k) + ".25\r\n";
    }
    const std::string path = temp_file("reserved.csv");
    write_text(path, text);

    for (const unsigned threads : {1u, 0u}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        EndpointDatabase part;
        part.run_context = &context;
        // Too few records for a record region, or less memory allowed than one takes.
        EXPECT_EQ(part.ReserveImportMemory(5, 1, 1000, ~std::uint64_t{0}), 0u);
        EXPECT_EQ(part.ReserveImportMemory(5, 1, kLines, 48u * kLines - 1), 0u);
        EXPECT_TRUE(part.spare_regions.empty());
        EXPECT_GE(part.ReserveImportMemory(5, 1, kLines, ~std::uint64_t{0}), 48u * kLines);
        std::vector<std::pair<const std::uint8_t*, const std::uint8_t*>> ready;
        for (const RecordRegion& r : part.spare_regions) ready.emplace_back(r.data(), r.data() + r.size());
        ASSERT_FALSE(ready.empty());
        ASSERT_EQ(part.ImportText(path, false, true, nullptr, threads), 1);
        ASSERT_EQ(part.endpoint_count, static_cast<std::uint32_t>(kLines));
        int k = 0;
        bool as_written = true;
        bool in_ready = true;
        for (const EndpointRecord* r = part.first_record; r; r = r->next, ++k) {
            const std::int16_t* st = part.states(*r);
            as_written = as_written && st[0] * 10000 + st[1] * 1000 + st[2] * 100 + st[3] * 10 + st[4] == k &&
                         r->value == k + 0.25 && r->probability == 0.125;
            const auto* at = reinterpret_cast<const std::uint8_t*>(r);
            in_ready = in_ready && std::any_of(ready.begin(), ready.end(), [at](const auto& range) {
                           return at >= range.first && at < range.second;
                       });
        }
        EXPECT_EQ(k, kLines);
        EXPECT_TRUE(as_written);
        EXPECT_TRUE(in_ready);
        // The room made for the text served this import only.
        EXPECT_TRUE(part.spare_text.empty());
    }
    std::remove(path.c_str());
}

// The text of a file about to arrive is read into memory made ready for it when it fits, and
// into new memory when it does not: both give the set a plain import gives, which a hand-made
// check confirms.
TEST_F(EndpointFixture, AnImportReadsItsTextIntoMemoryMadeReadyWhenItFits) {
    const std::vector<std::string> digits = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"};
    for (const char* name : {"A", "B", "C", "D", "E"}) add_event(name, digits);
    model.sequence.attribute_count = 1;
    constexpr int kLines = 90000;
    std::string text = "Number of endpoints," + std::to_string(kLines) +
                       "\r\nNumber of events,5\r\nNumber of attributes,1\r\n";
    for (const char* name : {"A", "B", "C", "D", "E"}) text += std::string(name) + ",s0,s1,s2,s3,s4,s5,s6,s7,s8,s9\r\n";
    text += "// Endpoint Data\r\nA,B,C,D,E,Probability,Attribute1\r\n";
    // The longest numbers the export writes, so that the room made is filled to its end.
    for (int k = 0; k < kLines; ++k) {
        for (int d = 10000; d > 0; d /= 10) text += std::to_string(k / d % 10) + ",";
        text += "1.1111111111111111e-100,-1.2345678901234567e+100\r\n";
    }
    const std::string path = temp_file("text_ready.csv");
    write_text(path, text);

    EndpointDatabase plain;
    plain.run_context = &context;
    ASSERT_EQ(plain.ImportText(path, false, true, nullptr, 4), 1);
    const auto expected = dump(plain);
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kLines));
    int k = 0;
    bool as_written = true;
    for (const EndpointRecord* r = plain.first_record; r; r = r->next, ++k) {
        const std::int16_t* st = plain.states(*r);
        as_written = as_written && st[0] * 10000 + st[1] * 1000 + st[2] * 100 + st[3] * 10 + st[4] == k &&
                     r->probability == 1.1111111111111111e-100 &&
                     r->value == -1.2345678901234567e+100;
    }
    EXPECT_TRUE(as_written);

    // Room for every line, then room for too few lines (the text goes into new memory).
    for (const std::uint64_t records : {std::uint64_t{kLines}, std::uint64_t{kLines / 2}}) {
        SCOPED_TRACE(testing::Message() << "room for " << records << " records");
        EndpointDatabase part;
        part.run_context = &context;
        part.ReserveImportMemory(5, 1, records, ~std::uint64_t{0});
        ASSERT_EQ(part.spare_text.size(), 1u);
        const bool fits = part.spare_text.front().size() >= text.size();
        EXPECT_EQ(fits, records == kLines);
        ASSERT_EQ(part.ImportText(path, false, true, nullptr, 4), 1);
        EXPECT_EQ(dump(part), expected);
        EXPECT_TRUE(part.spare_text.empty());
    }
    // A text too short for the room to be worth making gets none.
    EndpointDatabase small;
    small.ReserveImportMemory(5, 1, 1000, ~std::uint64_t{0});
    EXPECT_TRUE(small.spare_text.empty());
    std::remove(path.c_str());
}

// Rows in any order, with repeated keys, end in the order that inserting them one by one, each
// search starting at the row inserted before it, gives: here worked out by a plain list walk.
TEST_F(EndpointFixture, ImportedRowsTakeTheOrderOfInsertingThemOneByOne) {
    add_event("A", {"a0", "a1", "a2"});
    add_event("B", {"b0", "b1"});
    add_event("C", {"c0", "c1", "c2"});
    using Key = std::vector<int>;
    // The order of one-by-one insertion: forward from a smaller hint to the first key not
    // smaller, back from a larger hint while the key before is larger, in front of an equal one.
    const auto reference = [](const std::vector<Key>& keys) {
        std::vector<int> list;
        int hint = -1;
        for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
            if (list.empty()) {
                list.push_back(i);
                hint = i;
                continue;
            }
            std::size_t at = static_cast<std::size_t>(std::find(list.begin(), list.end(), hint) - list.begin());
            const Key& k = keys[static_cast<std::size_t>(i)];
            const auto key_at = [&](std::size_t p) -> const Key& { return keys[static_cast<std::size_t>(list[p])]; };
            if (key_at(at) < k) {
                ++at;
                while (at < list.size() && key_at(at) < k) ++at;
            } else if (k < key_at(at)) {
                while (at > 0 && k < key_at(at - 1)) --at;
            }
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), i);
            hint = i;
        }
        return list;
    };
    std::mt19937 random(20240611);
    const auto random_key = [&] {
        // Few distinct keys, so that many repeat; -1 (no state) among them.
        std::uniform_int_distribution<int> a(-1, 2), b(0, 1), c(-1, 1);
        return Key{a(random), b(random), c(random)};
    };
    std::vector<std::vector<Key>> sets;
    for (int round = 0; round < 4; ++round) {
        std::vector<Key> keys(300);
        for (Key& k : keys) k = random_key();
        sets.push_back(keys);
    }
    // In key order with runs of equal keys, and in descending order.
    std::vector<Key> sorted = sets[0];
    std::sort(sorted.begin(), sorted.end());
    sets.push_back(sorted);
    std::reverse(sorted.begin(), sorted.end());
    sets.push_back(sorted);
    // Every key once, rising, as a server writes its results (read without the sort).
    std::vector<Key> rising;
    for (int a = -1; a < 3; ++a)
        for (int b = 0; b < 2; ++b)
            for (int c = -1; c < 3; ++c) rising.push_back({a, b, c});
    sets.push_back(rising);
    // Runs of one key arriving after smaller and after larger keys.
    sets.push_back({{1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 1, 1}, {1, 0, 0}, {1, 0, 0},
                    {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}});

    const std::string path = temp_file("shuffled.csv");
    for (std::size_t s = 0; s < sets.size(); ++s) {
        SCOPED_TRACE(s);
        const std::vector<Key>& keys = sets[s];
        std::string text = "Number of endpoints," + std::to_string(keys.size()) +
                           "\r\nNumber of events,3\r\nNumber of attributes,1\r\n"
                           "A,a0,a1,a2\r\nB,b0,b1\r\nC,c0,c1,c2\r\n// Endpoint Data\r\n"
                           "A,B,C,Probability,Attribute1\r\n";
        // The value of a row is its number, so the order of the records names the rows.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            for (int state : keys[i]) text += state < 0 ? "," : std::to_string(state) + ",";
            text += "0.001," + std::to_string(i) + "\r\n";
        }
        write_text(path, text);
        db().Clear();
        shown.clear();
        ASSERT_EQ(db().ImportText(path, false, true), 1) << testing::PrintToString(shown);
        std::vector<int> order;
        for (const EndpointRecord* r = db().first_record; r; r = r->next) {
            order.push_back(static_cast<int>(r->value));
            if (r->next) {
                EXPECT_EQ(r->next->previous, r);
            }
        }
        EXPECT_EQ(order, reference(keys));
        EXPECT_EQ(db().endpoint_count, keys.size());
        EXPECT_EQ(db().first_record->previous, nullptr);
        EXPECT_EQ(static_cast<int>(db().last_record->value), reference(keys).back());
    }
    std::remove(path.c_str());
}

// Record keys compare as the state vectors do lexicographically (signed, -1 first), for every
// event count and every position of the first difference.
TEST_F(EndpointFixture, RecordKeysCompareAsTheirStateVectors) {
    const std::int16_t pick[] = {-1, 0, 1, 2, 255, 256, 32767};
    std::mt19937 random(20);
    for (std::uint32_t n = 0; n <= 13; ++n) {
        EndpointDatabase d;
        d.event_count = n;
        d.attribute_count = 1;
        EndpointRecord* x = d.NewRecord();
        EndpointRecord* y = d.NewRecord();
        for (int trial = 0; trial < 400; ++trial) {
            std::vector<std::int16_t> u(n), v(n);
            for (std::uint32_t i = 0; i < n; ++i) u[i] = pick[random() % 7];
            v = u;
            // Change a few states from a random position on, or none.
            if (n > 0 && trial % 5 != 0)
                for (std::uint32_t i = random() % n; i < n; i += 1 + random() % 3) v[i] = pick[random() % 7];
            std::copy(u.begin(), u.end(), d.states(*x));
            std::copy(v.begin(), v.end(), d.states(*y));
            const int expected = u < v ? -1 : (v < u ? 1 : 0);
            ASSERT_EQ(d.CompareRecords(*x, *y), expected) << n << " " << testing::PrintToString(u) << " "
                                                          << testing::PrintToString(v);
            ASSERT_EQ(d.CompareRecords(*y, *x), -expected);
        }
    }
}

TEST_F(EndpointFixture, DamagedAndMismatchedImportsChangeNothing) {
    record_small_set();
    const auto before = dump(db());
    const std::string head =
        "Number of endpoints,1\r\nNumber of events,2\r\nNumber of attributes,1\r\n"
        "// Event List\r\nA,a0,a1,a2\r\nB,b0,b1\r\n// Endpoint Data\r\n";
    struct Case {
        const char* name;
        std::string text;
        bool merge;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no endpoint count", "Number of endpoints 1\r\n", false, "Missing number of endpoints. Import aborted."},
        {"zero endpoints", "Number of endpoints,0\r\n", false,
         "Number of endpoints is less than or equal to zero. Import aborted."},
        {"endpoint count not a number", "Number of endpoints,many\r\n", false,
         "Number of endpoints is less than or equal to zero. Import aborted."},
        {"no event count", "Number of endpoints,1\r\nNumber of events\r\n", false,
         "Missing number of events. Import aborted."},
        {"no attribute count", "Number of endpoints,1\r\nNumber of events,2\r\nattributes\r\n", false,
         "Missing number of attributes. Import aborted."},
        {"negative attribute count", "Number of endpoints,1\r\nNumber of events,2\r\nNumber of attributes,-1\r\n",
         false, "Number of attributes is less than or equal to zero. Import aborted."},
        {"event without a name", "Number of endpoints,1\r\nNumber of events,2\r\nNumber of attributes,1\r\nA\r\n",
         false, "No name found for event 2. Import aborted."},
        {"event not in the model",
         "Number of endpoints,1\r\nNumber of events,2\r\nNumber of attributes,1\r\nZ,z0,z1\r\n", false,
         "Event: Z not found in model. Import aborted."},
        {"one state", "Number of endpoints,1\r\nNumber of events,2\r\nNumber of attributes,1\r\nA,a0,,\r\n",
         false, "Invalid number of states for event: A. Import aborted."},
        {"column not an event", head + "A,C,Probability,Attribute1\r\n0,1,0.5,2\r\n", false,
         "Event: C not found in endpoint events. Import aborted."},
        {"empty column name", head + ",B,Probability\r\n0,1,0.5,2\r\n", false,
         "Missing event name in column header. Import aborted."},
        {"short column header", head + "A\r\n", false, "Incorrect number of events in column header. Import aborted."},
        {"state number too large", head + "A,B,Probability,Attribute1\r\n3,1,0.5,2\r\n", false,
         "Invalid state for event: A. Import aborted."},
        {"unknown state name", head + "A,B,Probability,Attribute1\r\na1,b7,0.5,2\r\n", false,
         "Invalid state for event: B. Import aborted."},
        {"value missing", head + "A,B,Probability,Attribute1\r\n0,1,0.5\r\n", false,
         "Missing objective function data for endpoint: 1. Import aborted."},
        {"line cut after the states", head + "A,B,Probability,Attribute1\r\n0,1\r\n", false,
         "Missing objective function data for endpoint: 1. Import aborted."},
        {"value that does not parse", head + "A,B,Probability,Attribute1\r\n0,1,0.5,two\r\n", false,
         "Missing objective function data for endpoint: 1. Import aborted."},
        {"probability that does not parse", head + "A,B,Probability,Attribute1\r\n0,1,half,2\r\n", false,
         "Missing probability data for endpoint: 1. Import aborted."},
        {"fewer data lines than counted",
         "Number of endpoints,2\r\nNumber of events,2\r\nNumber of attributes,1\r\n"
         "// Event List\r\nA,a0,a1,a2\r\nB,b0,b1\r\n// Endpoint Data\r\nA,B,Probability,Attribute1\r\n0,1,0.5,2\r\n",
         false, "Unexpected end of file. Import aborted"},
        {"attribute count other than the model's",
         "Number of endpoints,1\r\nNumber of events,2\r\nNumber of attributes,2\r\n"
         "// Event List\r\nA,a0,a1,a2\r\nB,b0,b1\r\n// Endpoint Data\r\nA,B,Attribute1,Attribute2,Probability\r\n0,1,1,2,0.5,\r\n",
         false, ""},
        {"merge with another event count",
         "Number of endpoints,1\r\nNumber of events,1\r\nNumber of attributes,1\r\n", true,
         "Number of events in endpoints to merge does not match number of events in existing endpoints. "
         "Import aborted."},
        {"merge with the events reordered",
         "Number of endpoints,1\r\nNumber of events,2\r\nNumber of attributes,1\r\n"
         "// Event List\r\nB,b0,b1\r\nA,a0,a1,a2\r\n// Endpoint Data\r\nA,B,Probability,Attribute1\r\n0,1,0.5,2\r\n",
         true, "Events in endpoints to merge do not match events in existing endpoints. Import aborted."},
        {"merge with renamed states",
         "Number of endpoints,1\r\nNumber of events,2\r\nNumber of attributes,1\r\n"
         "// Event List\r\nA,a0,a1,a9\r\nB,b0,b1\r\n// Endpoint Data\r\nA,B,Probability,Attribute1\r\n0,1,0.5,2\r\n",
         true, "Events in endpoints to merge do not match events in existing endpoints. Import aborted."},
    };
    const std::string path = temp_file("damaged.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.text);
        shown.clear();
        EXPECT_EQ(db().ImportText(path, c.merge, true), 0);
        if (c.message.empty())
            EXPECT_TRUE(shown.empty()) << testing::PrintToString(shown);
        else
            EXPECT_EQ(shown, std::vector<std::string>{c.message});
        EXPECT_EQ(dump(db()), before);
        EXPECT_EQ(db().flags, kEndpointsComplete);
        EXPECT_EQ(db().origin_flags, 0u);
    }
    std::remove(path.c_str());
    shown.clear();
    EXPECT_EQ(db().ImportText(temp_file("no such file"), false, true), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Unable to open file: ", 0), 0u);
    EXPECT_EQ(dump(db()), before);

    // Neither a pipe (waited for) nor a device (endless) nor a folder is read: none opens.
    ::alarm(60);  // an import that waits on the pipe ends the test instead of hanging it
    const std::string pipe = temp_file("pipe.csv");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& odd :
         {pipe, std::string("/dev/zero"), std::filesystem::temp_directory_path().string()}) {
        SCOPED_TRACE(odd);
        shown.clear();
        EXPECT_EQ(db().ImportText(odd, false, true), 0);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("Unable to open file: " + odd + ".", 0), 0u) << shown[0];
        EXPECT_EQ(dump(db()), before);
    }
    std::remove(pipe.c_str());
    ::alarm(0);
}

TEST_F(EndpointFixture, ImportReadsColumnsInAnyOrderSkipsCommentsAndMerges) {
    record_small_set();
    const std::string path = temp_file("merge.csv");
    // Columns B before A, comment and blank lines among the data, a -1 state, trailing text.
    write_text(path,
               "label,2\nx,2\ny,1\n// Event List\nA,a0,a1,a2,,\nB,b0,b1\nEndpoint Data\n"
               "B,A,Probability,Attribute1,Note\n\n1,2,0.125,99.5,ignored\n// a remark\n-1,0,0.5,-3\n");
    shown.clear();
    ASSERT_EQ(db().ImportText(path, true, true), 1) << testing::PrintToString(shown);
    EXPECT_EQ(db().endpoint_count, 8u);
    EXPECT_EQ(db().origin_flags, kEndpointsImported);
    EXPECT_EQ(lookup({0, -1}), -3.0);
    // The merged record with key (2,1) is inserted in front of the recorded one of equal key.
    const EndpointRecord* last = db().last_record;
    EXPECT_EQ(last->value, 21.1);
    EXPECT_EQ(last->previous->value, 99.5);
    std::remove(path.c_str());
}

// Numbers with blanks, a sign or an exponent read as the C library reads them.
TEST_F(EndpointFixture, ImportReadsNumbersWrittenInEveryForm) {
    record_small_set();
    const std::string path = temp_file("forms.csv");
    write_text(path,
               "n,2\ne,2\na,1\nA,a0,a1,a2\nB,b0,b1\nEndpoint Data\nA,B,Probability,Attribute1\n"
               " 1,+1,2.5e-1, -7.25E1 \n2 ,0,+.75,0x1p3\n");
    shown.clear();
    ASSERT_EQ(db().ImportText(path, false, true), 1) << testing::PrintToString(shown);
    ASSERT_EQ(db().endpoint_count, 2u);
    EXPECT_EQ(lookup({1, 1}), -72.5);
    EXPECT_EQ(lookup({2, 0}), 8.0);
    const EndpointRecord* first = db().first_record;
    EXPECT_EQ(first->probability, 0.25);
    EXPECT_EQ(first->next->probability, 0.75);
    std::remove(path.c_str());
}

// The reader holds a part of the file at a time: a line longer than that part, CRLF line ends
// and a last line without its line end read as any other.
TEST_F(EndpointFixture, ImportReadsLinesOfAnyLengthAndALastLineWithoutItsEnd) {
    record_small_set();
    const std::string path = temp_file("long.csv");
    const std::string long_comment = "// " + std::string(3 << 20, 'x') + "\r\n";
    write_text(path, "n,2\r\ne,2\r\na,1\r\nA,a0,a1,a2\r\nB,b0,b1\r\nEndpoint Data\r\n" +
                         long_comment + "A,B,Probability,Attribute1\r\n" + long_comment +
                         "1,1,0.25,-72.5\r\n" + long_comment + "2,0,0.75,8");
    shown.clear();
    ASSERT_EQ(db().ImportText(path, false, true), 1) << testing::PrintToString(shown);
    ASSERT_EQ(db().endpoint_count, 2u);
    EXPECT_EQ(lookup({1, 1}), -72.5);
    EXPECT_EQ(lookup({2, 0}), 8.0);
    EXPECT_EQ(db().last_record->probability, 0.75);
    std::remove(path.c_str());
}

// Every line is bounded, so that a damaged file cannot take the memory of a line of hundreds of
// megabytes; a field that a message quotes is cut to its first 60 bytes (never inside a UTF-8
// character) and "...". Nothing of the set changes.
TEST_F(EndpointFixture, LongLinesAreRefusedAndMessagesQuoteLongFieldsShortly) {
    record_small_set();
    const auto before = dump(db());
    const std::string counts = "n,1\r\ne,2\r\na,1\r\n";                           // lines 1-3
    const std::string events = "A,a0,a1,a2\r\nB,b0,b1\r\n";                       // lines 4-5
    const std::string marker = "Endpoint Data\r\n";                               // line 6
    const std::string header = "A,B,Probability,Attribute1\r\n";                  // line 7
    const std::string too_long(16777217, '1');
    const std::string long_name(1 << 20, 'x');
    const std::string x60(60, 'x');
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a data field longer than a line may be",
         counts + events + marker + header + "0,1,0.5," + too_long + "\r\n",
         "Line 8 is longer than 16777216 characters. Import aborted."},
        {"the same as the last line, without its line end",
         counts + events + marker + header + "0,1,0.5," + too_long,
         "Line 8 is longer than 16777216 characters. Import aborted."},
        {"a column header of commas", counts + events + marker + std::string(16777217, ',') + "\r\n0,1,0.5,2\r\n",
         "Line 7 is longer than 16777216 characters. Import aborted."},
        {"a comment line", counts + "// " + too_long + "\r\n" + events,
         "Line 4 is longer than 16777216 characters. Import aborted."},
        {"an event name not in the model", counts + long_name + ",s,t\r\n",
         "Event: " + x60 + "... not found in model. Import aborted."},
        {"an event name cut before a two-byte character",
         counts + std::string(59, 'x') + "\xC3\xA9" + long_name + ",s,t\r\n",
         "Event: " + std::string(59, 'x') + "... not found in model. Import aborted."},
        {"a column name not among the events", counts + events + marker + "A," + long_name + ",P\r\n",
         "Event: " + x60 + "... not found in endpoint events. Import aborted."},
        {"a value past the range of a double",
         counts + events + marker + header + "0,1,0.5,1e" + std::string(1 << 20, '9') + "\r\n",
         "Invalid value on line 8: 1e" + std::string(58, '9') + ".... Import aborted."},
        {"more states than a state number holds",
         counts + "A" + [] {
             std::string states;
             for (int i = 0; i < 32768; ++i) states += ",s";
             return states;
         }() + "\r\n",
         "Invalid number of states for event: A. Import aborted."},
    };
    const std::string path = temp_file("long_lines.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.text);
        shown.clear();
        EXPECT_EQ(db().ImportText(path, false, true), 0);
        EXPECT_EQ(shown, std::vector<std::string>{c.message});
        EXPECT_EQ(dump(db()), before);
    }
    // A line just within the bound is read: a comment of 16777216 characters.
    write_text(path, counts + events + marker + "//" + std::string(16777214, 'c') + "\r\n" + header +
                         "2,1,0.5,7.5\r\n");
    shown.clear();
    EXPECT_EQ(db().ImportText(path, false, true), 1) << testing::PrintToString(shown);
    EXPECT_EQ(lookup({2, 1}), 7.5);
    std::remove(path.c_str());
}

// A large file is read in slices on several threads; the same file read line by line gives the
// same answer, the same message and the same set: whole files with comments, blank lines and
// both line ends, and files damaged at a line in a later slice or short of records.
TEST_F(EndpointFixture, SlicedReadingGivesWhatLineByLineReadingGives) {
    const std::string head = "n,300\r\ne,2\r\na,1\r\nA,a0,a1,a2\r\nB,b0,b1\r\nEndpoint Data\r\n"
                             "A,B,Probability,Attribute1\r\n";
    const auto records = [](int count, int damaged_at, const char* damage) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            if (i % 37 == 5) text += "// a comment between records\r\n";
            if (i % 53 == 7) text += "\n";
            text += i == damaged_at ? std::string(damage)
                                    : std::to_string(i % 3) + "," + std::to_string(i % 2) + ",0.0033," +
                                          std::to_string(i * 1.5);
            text += i % 2 ? "\n" : "\r\n";
        }
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // Refused files leave the set before them; the whole file, last, replaces it.
    const std::vector<Case> cases = {
        {"a value that is no number in a later slice", head + records(300, 250, "2,1,0.0033,x7")},
        {"a state past its event in a later slice", head + records(300, 260, "3,1,0.0033,1")},
        {"fewer records than the header says", head + records(200, -1, "")},
        {"a line with too few fields", head + records(300, 120, "1,0")},
        {"whole", head + records(300, -1, "")},
    };
    record_small_set();
    const auto before = dump(db());
    const std::string path = temp_file("sliced.csv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.text);
        std::vector<std::vector<std::string>> messages;
        std::vector<int> results;
        std::vector<decltype(dump(db()))> sets;
        for (const std::size_t slice : {std::size_t{SIZE_MAX}, std::size_t{64}}) {
            shown.clear();
            results.push_back(db().ImportText(path, false, true, nullptr, 2, slice));
            messages.push_back(shown);
            sets.push_back(dump(db()));
        }
        EXPECT_EQ(results[1], results[0]);
        EXPECT_EQ(messages[1], messages[0]);
        EXPECT_EQ(sets[1], sets[0]);
        if (std::string(c.name) == "whole") {
            EXPECT_EQ(results[0], 1) << testing::PrintToString(messages[0]);
            EXPECT_EQ(sets[0].size(), 300u);
        } else {
            EXPECT_EQ(results[0], 0);
            EXPECT_EQ(messages[0].size(), 1u);
            EXPECT_EQ(sets[0], before);
        }
    }
    std::remove(path.c_str());
}

using test::exit_status_with_memory_headroom;

// Under a memory limit, a header that promises two thousand million endpoints and a file whose
// records need more memory than there is end with a message, never a crash, and leave the set
// (replaced or merged into) as it was.
TEST_F(EndpointFixture, ImportsUnderAMemoryLimitEndWithAMessageAndChangeNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    record_small_set();
    const auto before = dump(db());
    const std::string head = "Number of endpoints,%N\r\nNumber of events,2\r\nNumber of attributes,1\r\n"
                             "// Event List\r\nA,a0,a1,a2\r\nB,b0,b1\r\n// Endpoint Data\r\n"
                             "A,B,Probability,Attribute1\r\n";
    const auto with_count = [&head](const std::string& n) {
        std::string text = head;
        text.replace(text.find("%N"), 2, n);
        return text;
    };
    const std::string promised = temp_file("promised.csv");
    write_text(promised, with_count("2000000000") + "0,1,0.5,2\r\n1,0,0.25,3\r\n");
    EXPECT_LT(read_text(promised).size(), 200u);
    constexpr int kRecords = 3000000;
    std::string many = with_count(std::to_string(kRecords));
    many.reserve(many.size() + kRecords * 11ull);
    for (int i = 0; i < kRecords; ++i) many += i % 2 ? "1,0,0.5,2\r\n" : "2,1,0.5,3\r\n";
    const std::string large = temp_file("large.csv");
    write_text(large, many);
    many.clear();
    many.shrink_to_fit();
    struct Case {
        std::string path;
        bool merge;
        std::string message;
    };
    for (const Case& c : {Case{promised, false, "Unexpected end of file. Import aborted"},
                          Case{promised, true, "Unexpected end of file. Import aborted"},
                          Case{large, false, "Insufficient memory."},
                          Case{large, true, "Insufficient memory."}}) {
        SCOPED_TRACE(c.path + (c.merge ? " merged" : " replacing"));
        const int status = exit_status_with_memory_headroom(std::uint64_t{96} << 20, [&] {
            shown.clear();
            if (db().ImportText(c.path, c.merge, false) != 0) return 1;
            if (shown != std::vector<std::string>{c.message}) return 2;
            if (dump(db()) != before) return 3;
            return 0;
        });
        EXPECT_EQ(status, 0);
    }
    // Without the limit the large file imports whole.
    shown.clear();
    ASSERT_EQ(db().ImportText(large, false, false), 1) << testing::PrintToString(shown);
    EXPECT_EQ(db().endpoint_count, static_cast<std::uint32_t>(kRecords));
    std::remove(promised.c_str());
    std::remove(large.c_str());
}

// An export that fails half-way (the disk full) leaves the file it would have replaced as it
// was, and no file of its own beside it.
TEST_F(EndpointFixture, AFailedExportKeepsThePreviousExport) {
    record_small_set();
    const std::string folder = temp_file("export_folder");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/endpoints.csv";
    ASSERT_EQ(db().ExportText(path, false), 1);
    const std::string previous = read_text(path);
    ASSERT_GT(previous.size(), 1024u);
    // More records: the new text is longer than the limit on a file's size.
    put({2, 1});
    db().flags = kEndpointsRecording;
    for (int i = 0; i < 100; ++i) db().AddEndpoint(0.5, i, nullptr);
    db().flags = kEndpointsComplete;
    rlimit old_limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = previous.size() + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    shown.clear();
    const int exported = db().ExportText(path, false);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(exported, 0);
    // The message names the file and the reason: the limit on a file's size.
    EXPECT_EQ(shown, std::vector<std::string>{"Error writing endpoints to \"" + path + "\": " +
                                              std::strerror(EFBIG) + "."});
    EXPECT_EQ(read_text(path), previous);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"endpoints.csv"});
    std::filesystem::remove_all(folder);
}

// Merges of many records (kept in record regions) and of a few whose keys all follow the kept
// ones, one
// whose keys interleave with them, and one that repeats a key, each against the records sorted
// by key in the test.
TEST_F(EndpointFixture, MergedImportsKeepEveryRecordInKeyOrder) {
    constexpr int kStates = 50;
    std::vector<std::string> names;
    for (int s = 0; s < kStates; ++s) names.push_back("s" + std::to_string(s));
    add_event("A", names);
    add_event("B", names);
    add_event("C", names);
    const auto value = [](int a, int b, int c) { return a * 10000.0 + b * 100.0 + c + 0.5; };
    // A file of the records whose A is picked, C varying fastest.
    const auto write_file = [&](const std::string& path, const std::function<bool(int)>& pick) {
        std::string data;
        long long n = 0;
        for (int a = 0; a < kStates; ++a) {
            if (!pick(a)) continue;
            for (int b = 0; b < kStates; ++b)
                for (int c = 0; c < kStates; ++c, ++n)
                    data += std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) +
                            ",0.25," + std::to_string(value(a, b, c)) + "\n";
        }
        std::string head = "n," + std::to_string(n) + "\ne,3\na,1\n";
        for (const char* e : {"A", "B", "C"}) {
            head += e;
            for (const std::string& s : names) head += "," + s;
            head += "\n";
        }
        write_text(path, head + "Endpoint Data\nA,B,C,Probability,Value\n" + data);
    };
    const auto expect_sorted = [&](int a_count) {
        ASSERT_EQ(db().endpoint_count, static_cast<std::uint32_t>(a_count * kStates * kStates));
        std::uint32_t seen = 0;
        const EndpointRecord* previous = nullptr;
        for (const EndpointRecord* r = db().first_record; r; previous = r, r = r->next, ++seen) {
            const std::int16_t* st = db().states(*r);
            if (previous) {
                const std::int16_t* ps = db().states(*previous);
                ASSERT_TRUE(std::lexicographical_compare(ps, ps + 3, st, st + 3)) << seen;
                ASSERT_EQ(r->previous, previous);
            }
            ASSERT_EQ(r->value, value(st[0], st[1], st[2])) << seen;
        }
        EXPECT_EQ(seen, db().endpoint_count);
        EXPECT_EQ(previous, db().last_record);
    };
    const std::string low = temp_file("low.csv"), high = temp_file("high.csv");
    write_file(low, [](int a) { return a < 20; });
    write_file(high, [](int a) { return a >= 20 && a < 45; });
    ASSERT_EQ(db().ImportText(low, false, false), 1) << testing::PrintToString(shown);
    ASSERT_EQ(db().ImportText(high, true, false), 1) << testing::PrintToString(shown);
    // A small file's records live in the pool of the set read, not in a record region.
    const std::string tail = temp_file("tail.csv");
    write_file(tail, [](int a) { return a == 45 || a == 46; });
    ASSERT_EQ(db().ImportText(tail, true, false), 1) << testing::PrintToString(shown);
    expect_sorted(47);
    // Looked up by their states, as a replay finds them.
    EXPECT_EQ(lookup({44, 3, 7}), value(44, 3, 7));
    EXPECT_EQ(lookup({0, 0, 0}), value(0, 0, 0));

    const std::string even = temp_file("even.csv"), odd = temp_file("odd.csv");
    write_file(even, [](int a) { return a % 2 == 0 && a < 10; });
    write_file(odd, [](int a) { return a % 2 == 1 && a < 10; });
    ASSERT_EQ(db().ImportText(odd, false, false), 1);
    ASSERT_EQ(db().ImportText(even, true, false), 1);
    expect_sorted(10);

    // Two records of one key after the kept ones: each merged record goes behind the one of its
    // key merged before it, in the file's order.
    const std::string twice = temp_file("twice.csv");
    std::string head = "n,2\ne,3\na,1\n";
    for (const char* e : {"A", "B", "C"}) {
        head += e;
        for (const std::string& s : names) head += "," + s;
        head += "\n";
    }
    write_text(twice, head + "Endpoint Data\nA,B,C,Probability,Value\n49,0,0,0.5,1\n49,0,0,0.5,2\n");
    ASSERT_EQ(db().ImportText(twice, true, false), 1);
    ASSERT_EQ(db().endpoint_count, 10u * kStates * kStates + 2);
    EXPECT_EQ(db().last_record->value, 2.0);
    EXPECT_EQ(db().last_record->previous->value, 1.0);
    for (const std::string& path : {low, high, tail, even, odd, twice}) std::remove(path.c_str());
}

// A merge told beforehand that the incoming keys rise and its records lie in its regions links
// the two lists' ends instead of walking the records; the merged set is the one recorded in one
// piece, links both ways included. An order found for another set, or one that does not hold,
// leaves the merge to its walk, with the same result.
TEST_F(EndpointFixture, MergesWithTheirRecordOrderKnownEqualTheWalkedMerge) {
    for (const char* name : {"A", "B", "C", "D", "E"})
        add_event(name, {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"});
    const auto key = [](int k) {
        return std::vector<int>{k / 10000, k / 1000 % 10, k / 100 % 10, k / 10 % 10, k % 10};
    };
    // Keys 0 .. 99,999; the parts end at 40,000 and 99,990. Records of 48 bytes: the second
    // part needs more than 2 MB and lies in a record region; the first and the last (ten
    // records) need less and live in the pool of the set read.
    const auto write_part = [&](const std::string& path, int from, int to) {
        db().Clear();
        db().flags = kEndpointsRecording;
        for (int k = from; k < to; ++k) {
            put(key(k));
            db().AddEndpoint(0.5 / (k + 1), k * 1.25 - 3.0, nullptr);
        }
        db().flags = kEndpointsComplete;
        ASSERT_EQ(db().ExportText(path, false), 1);
    };
    const std::string paths[] = {temp_file("part0.csv"), temp_file("part1.csv"), temp_file("part2.csv")};
    write_part(paths[0], 0, 40000);
    write_part(paths[1], 40000, 99990);
    write_part(paths[2], 99990, 100000);
    db().Clear();
    // The whole set, as its keys and values are by hand.
    std::vector<std::vector<std::uint64_t>> whole;
    for (int k = 0; k < 100000; ++k) {
        std::vector<std::uint64_t> row;
        for (int s : key(k)) row.push_back(static_cast<std::uint64_t>(s));
        row.push_back(std::bit_cast<std::uint64_t>(0.5 / (k + 1)));
        row.push_back(std::bit_cast<std::uint64_t>(k * 1.25 - 3.0));
        whole.push_back(row);
    }
    const auto read_part = [&](EndpointDatabase& part, const std::string& path) {
        part.run_context = &context;
        std::string failure;
        ASSERT_EQ(part.ImportText(path, false, true, &failure), 1) << failure;
    };
    const auto expect_whole = [&](const EndpointDatabase& d) {
        EXPECT_EQ(d.endpoint_count, 100000u);
        EXPECT_TRUE(dump(d) == whole);
        const EndpointRecord* previous = nullptr;
        for (const EndpointRecord* r = d.first_record; r; previous = r, r = r->next)
            ASSERT_EQ(r->previous, previous);
        EXPECT_EQ(d.last_record, previous);
    };
    enum class Told { nothing, own_order, other_order };
    for (const Told told : {Told::nothing, Told::own_order, Told::other_order}) {
        SCOPED_TRACE(static_cast<int>(told));
        EndpointDatabase merged, parts[3];
        merged.run_context = &context;
        for (int i = 0; i < 3; ++i) read_part(parts[i], paths[i]);
        const RecordOrder orders[] = {parts[0].CheckRecordOrder(), parts[1].CheckRecordOrder(),
                                      parts[2].CheckRecordOrder()};
        EXPECT_TRUE(orders[1].rising && orders[1].in_regions);
        for (const int i : {0, 2}) {
            EXPECT_TRUE(orders[i].rising);
            EXPECT_FALSE(orders[i].in_regions);
        }
        for (int i = 0; i < 3; ++i) {
            const RecordOrder* known = told == Told::nothing     ? nullptr
                                       : told == Told::own_order ? &orders[i]
                                                                 : &orders[(i + 1) % 3];
            merged.AdoptImported(parts[i], i > 0, known);
            EXPECT_EQ(parts[i].first_record, nullptr);
        }
        expect_whole(merged);
        // The merged set's region holds the records of the second part.
        EXPECT_EQ(merged.record_regions.size(), 1u);
    }
    // Keys that do not rise: the order says so, and the walk refuses the append as before.
    const std::string twice = temp_file("twice.csv");
    std::string head = "n,2\ne,5\na,1\n";
    for (const char* e : {"A", "B", "C", "D", "E"}) head += std::string(e) + ",s0,s1,s2,s3,s4,s5,s6,s7,s8,s9\n";
    write_text(twice, head + "Endpoint Data\nA,B,C,D,E,Probability,Value\n9,9,9,9,9,0.5,1\n9,9,9,9,9,0.5,2\n");
    EndpointDatabase same;
    read_part(same, twice);
    EXPECT_FALSE(same.CheckRecordOrder().rising);
    for (const std::string& path : paths) std::remove(path.c_str());
    std::remove(twice.c_str());
}

// ---- Reuse, copy and merge -------------------------------------------------------------------

TEST_F(EndpointFixture, TheReuseCheckComparesEventsStatesAndAttributes) {
    record_small_set();
    EXPECT_EQ(db().CheckReusable(false), 2);
    EXPECT_TRUE(shown.empty());

    // A state renamed: a question; No refuses, Yes and quiet accept with 1.
    StateName* renamed = ordered[1]->state_names[1];
    renamed->text[1] = '9';
    answer = IDNO;
    EXPECT_EQ(db().CheckReusable(false), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Event states have changed for \"B\". Would you like to try to reuse the endpoint "
                        "database anyway?");
    answer = IDYES;
    EXPECT_EQ(db().CheckReusable(false), 1);
    shown.clear();
    EXPECT_EQ(db().CheckReusable(true), 1);
    EXPECT_TRUE(shown.empty());
    renamed->text[1] = '1';

    // An event added to the model that no value uses: a question.
    add_event("C", {"c0", "c1"});
    answer = IDNO;
    EXPECT_EQ(db().CheckReusable(false), 0);
    EXPECT_EQ(shown.back(), "Event \"C\" was not present when the endpoint database was recorded. Would you "
                            "like to try to reuse the endpoint database anyway?");
    // An event removed: a refusal, never a question.
    model.event_list = ordered[1];  // C and B... drop C
    model.event_list = ordered[2]->next;
    ordered[1]->next = nullptr;  // only B remains
    shown.clear();
    EXPECT_EQ(db().CheckReusable(false), 0);
    EXPECT_EQ(shown, std::vector<std::string>{
                         "Event \"A\" has been removed or renamed since the endpoint database was recorded."
                         "\nPlease run a decision analysis and re-record endpoints."});
    ordered[1]->next = ordered[0];

    model.sequence.attribute_count = 2;
    shown.clear();
    EXPECT_EQ(db().CheckReusable(true), 0);
    EXPECT_TRUE(shown.empty());
    model.sequence.attribute_count = 1;

    db().flags = 0;
    EXPECT_EQ(db().CheckReusable(false), 0);
    EXPECT_EQ(shown.back(), "There are no recorded endpoints.\nPlease run a decision analysis and re-record endpoints.");
}

TEST_F(EndpointFixture, CopyAndMergeKeepEveryRecordInKeyOrder) {
    record_small_set();
    db().flags = kEndpointsRecording | kEndpointsComplete;
    db().origin_flags = kEndpointsImported;
    EndpointDatabase copy;
    copy.run_context = &context;
    copy.CopyFrom(db());
    EXPECT_EQ(dump(copy), dump(db()));
    EXPECT_EQ(copy.flags, 5u);
    EXPECT_EQ(copy.origin_flags, 0u);

    // Merging the copy doubles every key, each pair adjacent.
    EndpointDatabase other;
    other.CopyFrom(db());
    ASSERT_TRUE(copy.Merge(other));
    EXPECT_EQ(copy.endpoint_count, 12u);
    const auto merged = dump(copy);
    const auto single = dump(db());
    for (std::size_t i = 0; i < merged.size(); ++i) EXPECT_EQ(merged[i], single[i / 2]);
    EXPECT_EQ(lookup({2, 0}), 20.1);

    // A set with the same counts but other events or states is not merged.
    other.events[1].state_names[0] = "other";
    EXPECT_FALSE(copy.Merge(other));
    other.events[1].state_names[0] = "b0";
    std::swap(other.events[0].name, other.events[1].name);
    EXPECT_FALSE(copy.Merge(other));
    EXPECT_EQ(copy.endpoint_count, 12u);
}

}  // namespace
}  // namespace jov
