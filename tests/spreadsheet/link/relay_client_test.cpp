// The relay client against a stand-in relay: the request bytes of every
// command, replies in pieces, late, cut short or invalid, the time-out, the
// resend on a dropped connection, the key check and a relay that does not
// start.
#include "spreadsheet/link/relay_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "lang/code.h"
#include "tests/spreadsheet/link/stand_in_relay.h"

using namespace jov;
using namespace jov::test;
using relay::RelayArg;
using relay::RelayMessage;

namespace {

// Two lower-case digits per byte, high half first, so 'O' (0x4f) becomes "4f". Comparing this text
// instead of raw bytes keeps a failure message readable when a request holds NULs.
std::string hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that a byte of 0x80 or more indexes the digit table from 8
    // to 15 and not with a negative number.
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// Gives the 64-bit pattern in which write_value and write_array take a number. 2.5 is
// 0x4004000000000000, which shows up little-endian at the end of the first WriteExcelRange case as
// 0000000000000440.
std::uint64_t bits_of(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

}  // namespace

// The bytes of each command's request, worked out by hand from the layout:
// word 1, word 2, the name and its NUL, the count, then each type code and
// value, little-endian.
TEST(RelayClient, RequestBytesOfTheNineCommands)
{
    StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); });
    RelayClient client(relay.endpoint());
    static const char low[] = "low";
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* bytes;
    };
    const Case cases[] = {
        {"OpenWorkbook", [&] { EXPECT_EQ(client.open_workbook("C:\\Book.xls"), 1); },
         "00000000010000004f70656e576f726b626f6f6b000100000010000000433a5c426f6f6b2e786c7300"},
        {"SetExcelCalcMode", [&] { EXPECT_EQ(client.set_calc_mode(3), 3); },
         "0000000001000000536574457863656c43616c634d6f646500010000000b00000003000000"},
        {"WriteExcelRange number", [&] { EXPECT_EQ(client.write_value("/w/b.xlsx", "Inputs", "B4", bits_of(2.5)), 1); },
         "00000000010000005772697465457863656c52616e67650004000000100000002f772f622e786c73780010000000496e70757473001000000042"
         "34000e0000000000000000000440"},
        {"WriteExcelRange text",
         [&] { EXPECT_EQ(client.write_value("/w/b.xlsx", "Inputs", "B4", value_bits(make_tagged(kTagString, low))), 1); },
         "00000000010000005772697465457863656c52616e67650004000000100000002f772f622e786c73780010000000496e70757473001000000042"
         "3400100000006c6f7700"},
        {"WriteExcelRange array",
         [&] {
             // The array goes out as one flat request: path, sheet and range, then a type code and
             // a double for each of the 3 x 2 cells. That makes 3 + 6 = 9 arguments, the 09 in the
             // expected count.
             EXPECT_EQ(client.write_array("p", "S", "A1:C2", {bits_of(1), bits_of(2), bits_of(3), bits_of(4), bits_of(5), bits_of(6)}), 1);
         },
         "00000000010000005772697465457863656c52616e676500090000001000000070001000000053001000000041313a4332000e0000000000000000"
         "00f03f0e00000000000000000000400e00000000000000000008400e00000000000000000010400e00000000000000000014400e00000000000000"
         "00001840"},
        {"ReadExcelRange", [&] { EXPECT_EQ(client.read_range("/w/b.xlsx", "Out", "C9", -1), 42.0); },
         "000000000100000052656164457863656c52616e67650003000000100000002f772f622e786c737800100000004f75740010000000433900"},
        {"GetRangeNames",
         [&] {
             std::vector<std::string> names;
             EXPECT_EQ(client.get_range_names("/w/b.xlsx", names), 1);
             EXPECT_EQ(names, (std::vector<std::string>{"Price", "Cost"}));
         },
         "000000000100000047657452616e67654e616d65730001000000100000002f772f622e786c737800"},
        {"ActivateRange", [&] { EXPECT_EQ(client.activate_range("/w/b.xlsx", "B4"), 1); },
         "0000000001000000416374697661746552616e67650002000000100000002f772f622e786c73780010000000423400"},
        {"CalculateNow", [&] { EXPECT_EQ(client.calculate_now("[CALCULATE.NOW()]"), 0.0); },
         "000000000100000043616c63756c6174654e6f770000000000"},
    };
    for (const Case& c : cases) {
        // Taking the count before the call shows that one call sends exactly one request. The key
        // check made while connecting is not among the recorded requests, so the first case holds
        // to this too.
        const std::size_t before = relay.requests().size();
        c.call();
        auto recorded = relay.requests();
        ASSERT_EQ(recorded.size(), before + 1) << c.what;
        EXPECT_EQ(hex(recorded.back().bytes), c.bytes) << c.what;
    }
    // CloseServer carries a random word 2 from 0 to 32767 and the byte 1.
    EXPECT_EQ(client.close_server(), 1);
    // Held by value, so the record stays valid whatever the lifetime of the list that requests()
    // returns.
    const Recorded last = relay.requests().back();
    EXPECT_EQ(hex(last.bytes.substr(0, 4)), "00000000");
    // Bytes 4 to 7 are the random word 2 and are left out of both comparisons. From byte 8 on come
    // the name with its NUL, the count 1, code 0f and the byte 1.
    EXPECT_EQ(hex(last.bytes.substr(8)), "436c6f736553657276657200010000000f00000001");
    EXPECT_GE(last.message.word2, 0);
    EXPECT_LE(last.message.word2, 32767);
    // Every request went over the one connection.
    EXPECT_EQ(relay.connections(), 1);
}

// A reply sent in two pieces, split at every byte, reads the same.
TEST(RelayClient, ReplyInPiecesAtEverySplitPoint)
{
    std::vector<RelayArg> cells;
    for (int i = 0; i < 12; ++i) cells.push_back(RelayArg::real(i * 1.25));
    const Answer whole = reply(relay::kCmdReadRange, cells);
    // The answer function reads cut by reference at each request, so the loop below moves the
    // split without a new relay. Both cut and whole are declared before the relay and so outlive
    // it.
    std::size_t cut = 1;
    StandInRelay relay([&](const RelayMessage& r, int) {
        if (r.command != relay::kCmdReadRange) return default_answer(r);
        Answer a = whole;
        a.cuts = {cut};
        a.pause_ms = 1;
        return a;
    });
    RelayClient client(relay.endpoint());
    // Runs from 1 to size - 1, so neither piece is empty. The reply has 27 header bytes and 12
    // arguments of 12 bytes, 171 in all, which gives 170 splits through words, name, count, codes
    // and values.
    for (cut = 1; cut < whole.bytes.size(); ++cut) {
        // The last parameter is a zero-based index into the cells: number 5 holds 5 * 1.25 = 6.25.
        // The full list is still stored in sheet_link_results(), whichever cell is returned.
        ASSERT_EQ(client.read_range("b", "S", "A1:A12", 5), 6.25) << "cut " << cut;
        ASSERT_EQ(sheet_link_results().values.size(), 12u);
    }
    // A single connection for all the reads means that no split made the client give up on a reply
    // and connect again.
    EXPECT_EQ(relay.connections(), 1);
}

// Each bad reply is a valid one with a few bytes patched, so that a single fault is what the
// client reacts to. The patches count from the end or from byte 8, and must follow if the message
// layout changes.
TEST(RelayClient, InvalidRepliesGiveNoResult)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    // With no arguments the reply ends in its four-byte count, so size - 4 and size - 3 are the
    // two low bytes of that count.
    std::string count1025 = reply(relay::kCmdReadRange, {}).bytes;
    count1025[count1025.size() - 4] = 0x01;  // 1025 = 0x401
    count1025[count1025.size() - 3] = 0x04;
    std::string code10 = reply(relay::kCmdReadRange, {RelayArg::integer(7)}).bytes;
    // An integer argument is four bytes of code and four of value, so size - 8 is the low byte of
    // the code, which changes from 11 to 10.
    code10[code10.size() - 8] = 10;
    std::string unnamed = reply("X", {RelayArg::real(1)}).bytes;
    // The name starts after the two four-byte words, at byte 8. Removing the X leaves its NUL
    // there.
    unnamed.erase(8, 1);  // the name becomes empty
    const Case cases[] = {{"1025 arguments", count1025}, {"type code 10", code10}, {"empty name", unnamed}};
    for (const Case& c : cases) {
        StandInRelay relay([&](const RelayMessage& r, int) {
            if (r.command != relay::kCmdReadRange) return default_answer(r);
            Answer a;
            a.bytes = c.bytes;
            return a;
        });
        RelayClient client(relay.endpoint());
        RelayMessage got;
        EXPECT_FALSE(client.call(relay::kCmdReadRange, {RelayArg::str("b")}, got)) << c.what;
        // After an invalid reply the client can't tell where the next message would begin, so the
        // connection must be dropped rather than reused.
        EXPECT_FALSE(client.connected()) << c.what;
    }
}

TEST(RelayClient, ReplyCutShortOrLateEndsWithTheTimeOut)
{
    const Answer whole = reply(relay::kCmdReadRange, {RelayArg::real(1), RelayArg::real(2)});
    StandInRelay relay([&](const RelayMessage& r, int) {
        if (r.command == "Silent") {
            Answer a;
            a.silent = true;
            return a;
        }
        if (r.command == "Late") {
            Answer a = reply("Late", {RelayArg::byte(1)});
            // The pause of 150 ms lies well below the 400 ms time-out set further down, so this
            // answer is slow but still in time.
            a.pause_ms = 150;
            return a;
        }
        if (r.command != relay::kCmdReadRange) return default_answer(r);
        // Only the first argument arrives: a piece that ends after an
        // argument is no complete reply.
        Answer a;
        // A double takes 12 bytes, code and value. Cutting them off leaves a header that counts
        // two arguments with one behind it, so the client has to go on waiting.
        a.bytes = whole.bytes.substr(0, whole.bytes.size() - 12);
        return a;
    });
    RelayEndpoint e = relay.endpoint();
    e.timeout_ms = 400;
    RelayClient client(e);
    RelayMessage got;
    // A late reply within the time-out is waited for.
    ASSERT_TRUE(client.call("Late", {}, got));
    EXPECT_EQ(got.args.at(0).byte_value, 1);
    for (const char* command : {"Silent", "ReadExcelRange"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.call(command, {}, got)) << command;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // The lower bound proves that the client waited out its 400 ms, with 10 ms of slack for
        // clock and rounding. The upper bound is loose so that a busy machine passes, yet an
        // endless or much longer wait fails.
        EXPECT_GE(ms, 390) << command;
        EXPECT_LT(ms, 3000) << command;
    }
}

// The relay closes an idle connection after the key check; the next request
// finds it closed, connects again and is sent whole on the new connection.
TEST(RelayClient, RequestOnAClosedConnectionIsResent)
{
    StandInRelay relay([](const RelayMessage& r, int connection) {
        if (r.command == "(connected)") {
            Answer a;
            a.close_instead = connection == 1;
            return a;
        }
        return default_answer(r);
    });
    RelayClient client(relay.endpoint());
    ASSERT_TRUE(client.connect());
    // Gives the relay time to close its end, so that the request really meets a closed connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(client.open_workbook("/w/b.xlsx"), 1);
    auto recorded = relay.requests();
    // One record, on connection 2, shows that the request was delivered once: nothing of it was
    // taken on the first connection, and the resend did not double it.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].connection, 2);
    EXPECT_EQ(recorded[0].message.args.at(0).text, "/w/b.xlsx");
}

TEST(RelayClient, LoopbackTcpCarriesTheSameMessages)
{
    StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); }, kStandInKey, true);
    ASSERT_GT(relay.endpoint().port, 0);
    RelayClient client(relay.endpoint());
    EXPECT_EQ(client.open_workbook("C:\\Book.xls"), 1);
    ASSERT_EQ(relay.requests().size(), 1u);
    EXPECT_EQ(hex(relay.requests()[0].bytes),
              "00000000010000004f70656e576f726b626f6f6b000100000010000000433a5c426f6f6b2e786c7300");
}

TEST(RelayClient, WrongKeyIsRefused)
{
    StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); }, kOtherKey);
    RelayClient client(relay.endpoint());
    EXPECT_FALSE(client.connect());
    EXPECT_EQ(client.last_error(), "The spreadsheet relay refused the connection.");
    EXPECT_TRUE(relay.requests().empty());
}

TEST(RelayClient, RelayThatCannotStartIsReportedWithItsReason)
{
    // Nothing listens at this socket path, so connect() goes on to start relay_program. The error
    // must carry the program's path and the system's reason.
    RelayEndpoint e;
    e.socket_path = "/tmp/jov-no-such-folder/relay.sock";
    e.key_path = "/tmp/jov-no-such-folder/relay.key";
    e.relay_program = "/tmp/jov-no-such-folder/jov-sheetrelay";
    RelayClient missing(e);
    EXPECT_FALSE(missing.connect());
    EXPECT_EQ(missing.last_error(),
              "The spreadsheet relay could not be started: /tmp/jov-no-such-folder/jov-sheetrelay: No such file or directory");
    // A program that starts but never listens.
    e.relay_program = "/bin/true";
    // /bin/true exits at once without making a socket, so the client uses up its whole start wait.
    // 300 ms keeps the test short.
    e.start_wait_ms = 300;
    RelayClient silent(e);
    EXPECT_FALSE(silent.connect());
    // rfind with position 0 tests for a prefix. What follows the opening bracket is left open by
    // the test.
    EXPECT_EQ(silent.last_error().rfind("The spreadsheet relay did not answer after it was started (", 0), 0u)
        << silent.last_error();
}

TEST(RelayClient, RecalculationCommandForms)
{
    // Doubled square brackets, missing parentheses and parentheses in the wrong order are all
    // accepted. The refused forms show the limits: the outer brackets must be there, case counts,
    // and neither an argument nor a space is allowed.
    for (const char* yes : {"[CALCULATE.NOW()]", "[CALCULATE.NOW]", "[[CALCULATE.NOW()]]", "[CALCULATE.NOW)(]"})
        EXPECT_TRUE(is_calculate_now(yes)) << yes;
    for (const char* no : {"", "CALCULATE.NOW()", "[calculate.now()]", "[CALCULATE.NOW(1)]", "[RUN(\"M\")]",
                           "[ CALCULATE.NOW()]", "[CALCULATE.NOW()] "})
        EXPECT_FALSE(is_calculate_now(no)) << no;
    // A command of 1 + 4090 + 14 = 4105 characters is refused although it ends in the right name.
    EXPECT_FALSE(is_calculate_now("[" + std::string(4090, 'x') + "CALCULATE.NOW]"));
}

TEST(RelayClient, DontSetRecalcSendsNeitherCalcModeNorRecalculation)
{
    StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); });
    RelayEndpoint e = relay.endpoint();
    e.dont_set_recalc = 1;
    RelayClient client(e);
    // The result is 1 and not the mode 3 that the relay's answer gives in the request test, so
    // callers see success without a message being sent.
    EXPECT_EQ(client.set_calc_mode(3), 1);
    EXPECT_EQ(client.calculate_now("[CALCULATE.NOW()]"), 0.0);
    EXPECT_TRUE(relay.requests().empty());
}

TEST(RelayClient, ReadRangeResults)
{
    // The answer function holds next by reference, so each assignment below sets the reply to the
    // read_range call after it.
    std::vector<RelayArg> next;
    StandInRelay relay([&](const RelayMessage& r, int) {
        if (r.command == relay::kCmdReadRange) return reply(r.command, next);
        return default_answer(r);
    });
    RelayClient client(relay.endpoint());
    next = {RelayArg::real32(2.5f)};
    EXPECT_EQ(client.read_range("b", "S", "A1", -1), 2.5);
    // Doubles and both integer codes are turned into doubles, and index 2 picks the third cell,
    // 3.0. With index -1 and several cells the result is 0.0 and the values are to be taken from
    // sheet_link_results().
    next = {RelayArg::real(1), RelayArg::integer(2), RelayArg::integer2(3), RelayArg::real(4)};
    EXPECT_EQ(client.read_range("b", "S", "A1:D1", 2), 3.0);
    EXPECT_EQ(client.read_range("b", "S", "A1:D1", -1), 0.0);
    EXPECT_EQ(sheet_link_results().values, (std::vector<double>{1, 2, 3, 4}));
    next = {RelayArg::str("a"), RelayArg::real(1), RelayArg::str("c")};
    EXPECT_EQ(client.read_range("b", "S", "A1:C1", 0), 0.0);
    // A number among texts leaves an empty string in its place, so positions in texts still match
    // the cells of the range.
    EXPECT_EQ(sheet_link_results().texts, (std::vector<std::string>{"a", "", "c"}));
    next = {RelayArg::error(relay::kErrorNA)};
    // The 9 is a marker. An error reply must return 0.0 and leave the values of the earlier read
    // as they were.
    sheet_link_results().values = {9};
    EXPECT_EQ(client.read_range("b", "S", "A1", -1), 0.0);
    EXPECT_EQ(sheet_link_results().values, (std::vector<double>{9}));
}
