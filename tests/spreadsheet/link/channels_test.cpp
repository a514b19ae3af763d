// The channel table and the state around a run, against the stand-in relay.
#include "spreadsheet/link/sheet_link_channels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "core/errors.h"
#include "core/prompt.h"
#include "platform/profile.h"
#include "spreadsheet/link/macro_consent.h"
#include "tests/spreadsheet/link/stand_in_relay.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

using namespace jov;
using namespace jov::test;
using relay::RelayArg;
using relay::RelayMessage;

namespace {

// Distinct run contexts; the link only compares their addresses.
RunContext* context(int i)
{
    // One byte per index gives each context its own address, and static storage keeps the pointer
    // for an index the same on every call, so context(0) always matches context(0). The index must
    // stay below 300; the table test goes up to 256.
    static char places[300];
    return reinterpret_cast<RunContext*>(&places[i]);
}

// Copies the matching records in the order they appear in the input, so callers may index the
// result by request order, and may pass the temporary returned by relay.requests() directly.
std::vector<Recorded> of(const std::vector<Recorded>& all, std::string_view command)
{
    std::vector<Recorded> out;
    for (const Recorded& r : all)
        if (r.message.command == command) out.push_back(r);
    return out;
}

// Forces batch mode for a scope. The member initializer of saved runs before the constructor body,
// so it holds the value from before the change, and the destructor puts that back even when an
// ASSERT leaves the test early.
struct BatchMode {
    int saved = error_state.batch_mode;
    BatchMode() { error_state.batch_mode = 1; }
    ~BatchMode() { error_state.batch_mode = saved; }
};

// Only the sleep is changed. Tests that depend on another option, such as ole_retries or
// reset_values, set it on top of this result.
SheetLinkOptions quick_options()
{
    SheetLinkOptions o;
    o.ole_sleep_ms = 5;
    return o;
}

}  // namespace

TEST(SheetLinkChannels, OpeningSharesAndCountsUses)
{
    StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); });
    RelaySheetLink link(relay.endpoint(), quick_options());
    const std::uint64_t a = link.open(kChannelWindowsLink, "excel", "[b.xlsx]Inputs", "/w/b.xlsx", context(0));
    // The application differs from the first open only in case, so an equal handle shows that
    // names are matched without regard to case.
    const std::uint64_t b = link.open(kChannelWindowsLink, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(0));
    EXPECT_EQ(a, b);
    // A handle is never 0 and fits in a positive signed 16-bit integer.
    EXPECT_GE(a, 1u);
    EXPECT_LE(a, 32767u);
    ASSERT_EQ(link.channels().size(), 1u);
    // use_count belongs to one table entry, share_count to the handle. Here both are 2 because a
    // single entry has taken both opens.
    EXPECT_EQ(link.channels()[0].use_count, 2);
    EXPECT_EQ(link.channels()[0].share_count, 2);
    // The entry holds the upper-case form although the first open passed lower case.
    EXPECT_EQ(link.channels()[0].application, "EXCEL");
    // The caller passed only kChannelWindowsLink; the link added kChannelKept itself, which is why
    // the release further down removes nothing.
    EXPECT_EQ(link.channels()[0].flags, kChannelWindowsLink | kChannelKept);
    // The same names as an initialization link: a second channel on the same handle.
    const std::uint64_t c =
        link.open(kChannelWindowsLink | kChannelInit, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(0));
    EXPECT_EQ(c, a);
    ASSERT_EQ(link.channels().size(), 2u);
    // Two uses of the first entry plus one of the second make 3, and both entries carry that total
    // because they share the handle.
    EXPECT_EQ(link.channels()[0].share_count, 3);
    EXPECT_EQ(link.channels()[1].share_count, 3);
    EXPECT_EQ(link.channels()[1].use_count, 1);
    // One workbook opened, on one connection.
    EXPECT_EQ(of(relay.requests(), "OpenWorkbook").size(), 1u);
    EXPECT_EQ(relay.connections(), 1);
    // Kept channels are never released one by one.
    EXPECT_EQ(link.release_channel(a, context(0)), 0.0);
    EXPECT_EQ(link.channels().size(), 2u);
    link.close_all(context(0));
    EXPECT_TRUE(link.channels().empty());
}

TEST(SheetLinkChannels, TableHolds256Channels)
{
    StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); });
    RelaySheetLink link(relay.endpoint(), quick_options());
    // The run context is part of what identifies an entry, so the same names under 256 contexts
    // fill 256 entries instead of raising one use count.
    for (int i = 0; i < kMaxSheetLinkChannels; ++i)
        link.open(kChannelWindowsLink, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(i));
    EXPECT_EQ(link.channels().size(), 256u);
    // Index 256 is a 257th context, so this open needs a new entry and raises.
    EXPECT_EQ(raised_text([&] { link.open(kChannelWindowsLink, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(256)); }),
              "Too many DDE conversations");
    // An open of an existing channel still succeeds.
    link.open(kChannelWindowsLink, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(7));
    EXPECT_EQ(link.channels()[7].use_count, 2);
    // Closing one run context leaves the others with their counts.
    link.close_all(context(7));
    EXPECT_EQ(link.channels().size(), 255u);
    // Entries behind the removed one move down by one and keep their order, so slot 7 now holds
    // context 8. An index into channels() does not stay valid across a close.
    EXPECT_EQ(link.channels()[7].run_context, context(8));
    // 256 first opens, plus the repeated open for context 7, minus the 2 uses closed with that
    // context, leaves 255. The refused open was not counted.
    EXPECT_EQ(link.channels()[0].share_count, 256 + 1 - 2);
}

TEST(SheetLinkChannels, ReleasingTheLastUseRemovesAChannelThatIsNotKept)
{
    StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); });
    RelaySheetLink link(relay.endpoint(), quick_options());
    // With flags 0 the entry is not kept, so its lifetime follows its use count: two opens need
    // two releases.
    const std::uint64_t h = link.open(0, "EXCEL", "/w/b.xlsx", "/w/b.xlsx", context(0));
    link.open(0, "EXCEL", "/w/b.xlsx", "/w/b.xlsx", context(0));
    link.release_channel(h, context(0));
    ASSERT_EQ(link.channels().size(), 1u);
    link.release_channel(h, context(0));
    EXPECT_TRUE(link.channels().empty());
    // The handle left the table with its last use, so one release too many raises instead of being
    // ignored.
    EXPECT_EQ(raised_text([&] { link.release_channel(h, context(0)); }), "Invalid DDE channel");
}

TEST(SheetLinkChannels, OpenFailuresAndLinkErrorTexts)
{
    BatchMode quiet;
    // The handler captures this by reference, so assigning it before a read picks the answer that
    // read gets. It is declared before the relay and so outlives the handler.
    std::vector<RelayArg> read_answer;
    StandInRelay relay([&](const RelayMessage& r, int) {
        if (r.command == relay::kCmdReadRange) return reply(r.command, read_answer);
        // A zero byte as the answer to the open request stands for a workbook that could not be
        // opened; other paths fall through to the default answer.
        if (r.command == relay::kCmdOpenWorkbook && r.args.at(0).text == "/w/missing.xlsx")
            return reply(r.command, {RelayArg::byte(0)});
        return default_answer(r);
    });
    RelaySheetLink link(relay.endpoint(), quick_options());
    // Another program than the spreadsheet is never started nor reached.
    EXPECT_EQ(raised_text([&] { link.open(0, "winword", "Report", "Report", context(0)); }),
              "DDE server did not respond\r\n      Application: WINWORD\r\n      Topic: Report");
    // The application name is rejected before any connection is made, so the count is still 0.
    EXPECT_EQ(relay.connections(), 0);
    EXPECT_EQ(raised_text([&] { link.open(2, "EXCEL", "[missing.xlsx]S", "/w/missing.xlsx", context(0)); }),
              "Excel could not open the requested workbook.\r\n      Application: EXCEL\r\n      Topic: [missing.xlsx]S");
    // The workbook opens this time and the sheet in the topic is what fails, which gives a
    // different first line in the error.
    EXPECT_EQ(raised_text([&] { link.open(2, "EXCEL", "[b.xlsx]Nope", "/w/b.xlsx", context(0)); }),
              "Sheet not found\r\n      Application: EXCEL\r\n      Topic: [b.xlsx]Nope");
    // None of the three failed opens left an entry behind.
    EXPECT_TRUE(link.channels().empty());

    const std::uint64_t h = link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(0));
    read_answer = {RelayArg::error(relay::kErrorDiv0)};
    // The sixth argument decides what an error cell does: 0 raises with the error's name, 1 reads
    // the cell as 0.
    EXPECT_EQ(raised_text([&] { link.read(h, "B4", context(0), 1, -1, 0, 0); }),
              "Excel range contains an error (#DIV/0!)\r\n      Application: EXCEL\r\n      Topic: [b.xlsx]Inputs"
              "\r\n      Item: B4");
    // Lenient: the error cell reads as 0.
    EXPECT_EQ(link.read(h, "B4", context(0), 1, -1, 1, 0), 0.0);
    // A cell whose formula calls one of the workbook's macros says why it is an error, alone
    // or among numbers.
    const std::string macro_cell =
        "Excel range contains an error (#VALUE!): its formula calls a macro of the workbook, and a workbook's "
        "macros never run in its formulas. Replace the macro by a formula of the spreadsheet.\r\n"
        "      Application: EXCEL\r\n      Topic: [b.xlsx]Inputs\r\n      Item: B4";
    read_answer = {RelayArg::error(relay::kErrorMacroNotRun)};
    EXPECT_EQ(raised_text([&] { link.read(h, "B4", context(0), 1, -1, 0, 0); }), macro_cell);
    // One good number beside the error does not rescue a strict read; the whole range raises with
    // the same text as the single cell.
    read_answer = {RelayArg::real(1.0), RelayArg::error(relay::kErrorMacroNotRun)};
    EXPECT_EQ(raised_text([&] { link.read(h, "B4", context(0), 1, 0, 0, 0); }), macro_cell);
    // The lenient read takes the macro error as 0 like any other error cell, so 1.0 and the error
    // give 1.0.
    EXPECT_EQ(link.read(h, "B4", context(0), 1, 0, 1, 0), 1.0);
    read_answer = {RelayArg::str("text")};
    // A text answer cannot become a number, so the read raises. The item R2C3 also has the form
    // that is_r1c1_reference accepts, and the message ends with the hint about that notation.
    EXPECT_EQ(raised_text([&] { link.read(h, "R2C3", context(0), 1, -1, 0, 0); }),
              "Error requesting value from Excel (unexpected return type)\r\n      Application: EXCEL\r\n"
              "      Topic: [b.xlsx]Inputs\r\n      Item: R2C3\r\n\r\nR1C1 notation is not supported with OLE "
              "Automation. Name the cell in Excel and re-link.");
    // The command lacks its square brackets. The same command written as [CALCULATE.NOW()] is
    // accepted in the execute test below.
    EXPECT_EQ(raised_text([&] { link.execute(h, "CALCULATE.NOW()", context(0), 0); }),
              "Invalid execute command\r\n      Application: EXCEL\r\n      Topic: [b.xlsx]Inputs\r\n"
              "      Command: CALCULATE.NOW()");
    // The sheet of the topic and the workbook path go with every read.
    const Recorded last = of(relay.requests(), "ReadExcelRange").back();
    EXPECT_EQ(last.message.args.at(0).text, "/w/b.xlsx");
    EXPECT_EQ(last.message.args.at(1).text, "Inputs");
    EXPECT_EQ(last.message.args.at(2).text, "R2C3");
}

TEST(SheetLinkChannels, RelayThatDoesNotStartIsReportedWithItsMessage)
{
    // All three paths lie in a folder that does not exist, so there is neither a relay to connect
    // to nor a program to start. The error must then carry the program path and the system's
    // reason.
    RelayEndpoint e;
    e.socket_path = "/tmp/jov-no-such-folder/relay.sock";
    e.key_path = "/tmp/jov-no-such-folder/relay.key";
    e.relay_program = "/tmp/jov-no-such-folder/jov-sheetrelay";
    RelaySheetLink link(e, quick_options());
    EXPECT_EQ(raised_text([&] { link.open(2, "EXCEL", "[b.xlsx]S", "/w/b.xlsx", context(0)); }),
              "Excel server did not respond.\r\n      Application: EXCEL\r\n      Topic: [b.xlsx]S\r\n"
              "      The spreadsheet relay could not be started: /tmp/jov-no-such-folder/jov-sheetrelay: No such "
              "file or directory");
    EXPECT_TRUE(link.channels().empty());
}

TEST(SheetLinkChannels, AttachFailuresWarnBeforeTheLinkError)
{
    std::vector<std::string> boxes;
    fixture::TestHost host;
    // Collects each message box text so the tests can compare the warning with the error that is
    // raised afterwards.
    host.box = [&](const std::string& text, unsigned) {
        boxes.push_back(text);
        return 1;
    };
    const int batch = error_state.batch_mode;
    // Batch mode is turned off here, the opposite of the BatchMode guard, because this test needs
    // the warnings to reach the host's box.
    error_state.batch_mode = 0;
    {
        // A relay that refuses the key.
        StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); }, kOtherKey);
        RelaySheetLink link(relay.endpoint(), quick_options());
        EXPECT_EQ(raised_text([&] { link.open(2, "EXCEL", "[b.xlsx]S", "/w/b.xlsx", context(0)); }),
                  "Excel server did not respond.\r\n      Application: EXCEL\r\n      Topic: [b.xlsx]S\r\n"
                  "      The spreadsheet relay refused the connection.");
        ASSERT_FALSE(boxes.empty());
        // Only the first box is pinned down; the test does not limit how many follow.
        EXPECT_EQ(boxes.front(), "Error attaching to Excel: The spreadsheet relay refused the connection.");
        EXPECT_TRUE(link.channels().empty());
    }
    // Without clearing, front() would still return the warning of the previous case.
    boxes.clear();
    {
        // A relay that takes the key and then drops every request: no known cause.
        StandInRelay relay([](const RelayMessage&, int) {
            // The connection is closed instead of answered. The link then has no reason text to
            // pass on, so the error has no cause line and the warning is the general one.
            Answer a;
            a.close_instead = true;
            return a;
        });
        RelaySheetLink link(relay.endpoint(), quick_options());
        EXPECT_EQ(raised_text([&] { link.open(2, "EXCEL", "[b.xlsx]S", "/w/b.xlsx", context(0)); }),
                  "Excel could not open the requested workbook.\r\n      Application: EXCEL\r\n"
                  "      Topic: [b.xlsx]S");
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.front(), "Unexpected error attaching to Excel.");
    }
    boxes.clear();
    {
        // A healthy relay: no warning.
        StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); });
        RelaySheetLink link(relay.endpoint(), quick_options());
        EXPECT_NO_THROW(link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(0)));
        EXPECT_TRUE(boxes.empty());
        link.close_all(nullptr);
    }
    error_state.batch_mode = batch;
}

TEST(SheetLinkChannels, BusySpreadsheetIsAskedAgain)
{
    int busy_left = 2;
    std::mutex m;
    StandInRelay relay([&](const RelayMessage& r, int) {
        std::lock_guard<std::mutex> lock(m);
        // The first two open requests get a busy answer and count down to 0; the third falls
        // through to the default answer.
        if (r.command == relay::kCmdOpenWorkbook && busy_left > 0) {
            --busy_left;
            return reply(r.command, {RelayArg::error(relay::kErrorBusy)});
        }
        return default_answer(r);
    });
    RelaySheetLink link(relay.endpoint(), quick_options());
    link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(0));
    // Two busy answers plus the one that succeeded make three requests for a single open call.
    EXPECT_EQ(of(relay.requests(), "OpenWorkbook").size(), 3u);
    // With two attempts allowed, two busy answers are a failure.
    busy_left = 2;
    SheetLinkOptions two = quick_options();
    // This counts attempts in total, not repeats after the first. The first busy answer uses one
    // and the second uses the last, so the third request, which would have succeeded, is not sent.
    two.ole_retries = 2;
    RelaySheetLink impatient(relay.endpoint(), two);
    EXPECT_EQ(raised_text([&] { impatient.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(0)); }),
              "Excel could not open the requested workbook.\r\n      Application: EXCEL\r\n      Topic: [b.xlsx]Inputs");
}

// The originals are saved as one text per cell, so empty cells and a text holding 0x01 are put
// back as they were; a range whose restore fails does not keep the next from being restored.
TEST(SheetLinkChannels, OriginalsAreRestoredRangeByRange)
{
    BatchMode quiet;
    // Keyed by range text, as it arrives in the third argument of a formula read. The literal for
    // the third cell is split in two because "\x01b" would be read as one longer hex escape.
    std::map<std::string, std::vector<RelayArg>> originals = {
        {"B1:B3", {RelayArg::str("1"), RelayArg::str(""), RelayArg::str("a\x01" "b")}},
        {"C1", {RelayArg::str("=B1*2")}},
    };
    int restore_calls = 0;
    StandInRelay relay([&](const RelayMessage& r, int) {
        if (r.command == relay::kCmdReadFormulas) return reply(r.command, originals.at(r.args.at(2).text));
        if (r.command == relay::kCmdGetCalcMode) return reply(r.command, {RelayArg::integer(1)});
        // The counter moves only for formula writes, since && stops at the command test for other
        // requests. So exactly the first restore fails and later ones succeed.
        if (r.command == relay::kCmdWriteFormulas && ++restore_calls == 1)
            return reply(r.command, {RelayArg::error(static_cast<std::int32_t>(0x800A03EC))});
        return default_answer(r);
    });
    RelaySheetLink link(relay.endpoint(), quick_options());
    const std::uint64_t h = link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(0));
    link.write_value(h, "B1:B3", context(0), 4.0, 1);
    link.write_value(h, "C1", context(0), 5.0, 1);
    // The second write to C1 must not save again: the cell holds 5.0 by now, and saving that would
    // lose the formula =B1*2.
    link.write_value(h, "C1", context(0), 6.0, 1);
    link.read(h, "D1", context(0), 1, -1, 0, 0);  // read only: never restored
    auto all = relay.requests();
    // The calculation mode is saved and set once, the originals read once per range.
    EXPECT_EQ(of(all, "GetExcelCalcMode").size(), 1u);
    ASSERT_EQ(of(all, "SetExcelCalcMode").size(), 1u);
    // The link switches to mode 3 for the run, while the spreadsheet reported 1; the restore has
    // to bring back the 1.
    EXPECT_EQ(of(all, "SetExcelCalcMode")[0].message.args.at(0).int_value, 3);
    // Three writes touched two distinct ranges, so there are two saves. D1 was only read and adds
    // none.
    EXPECT_EQ(of(all, "ReadExcelFormulas").size(), 2u);
    EXPECT_TRUE(link.has_state_to_restore());

    link.restore_state(true, true);
    // The earlier list is a copy taken before the restore, so it has to be fetched again to see
    // the new requests.
    all = relay.requests();
    const auto restores = of(all, "WriteExcelFormulas");
    ASSERT_EQ(restores.size(), 2u);
    // The first three arguments are workbook, sheet and range; the cell texts start at index 3,
    // one per cell, with the empty cell still in its place.
    const std::vector<RelayArg> first(restores[0].message.args.begin() + 3, restores[0].message.args.end());
    EXPECT_EQ(first, originals["B1:B3"]);
    // Ranges are restored in the order they were first written, and C1 is sent although B1:B3 was
    // answered with an error.
    EXPECT_EQ(restores[1].message.args.at(2).text, "C1");
    EXPECT_EQ(restores[1].message.args.at(3).text, "=B1*2");
    // The mode the spreadsheet had is set again.
    ASSERT_EQ(of(all, "SetExcelCalcMode").size(), 2u);
    EXPECT_EQ(of(all, "SetExcelCalcMode")[1].message.args.at(0).int_value, 1);
    // The failed range is not held back for another attempt: after restore_state nothing remains
    // to restore.
    EXPECT_FALSE(link.has_state_to_restore());
    EXPECT_FALSE(link.calc_mode_set());
}

TEST(SheetLinkChannels, WithoutResetValuesNothingIsSavedButTheModeComesBack)
{
    StandInRelay relay([](const RelayMessage& r, int) {
        if (r.command == relay::kCmdGetCalcMode) return reply(r.command, {RelayArg::integer(1)});
        return default_answer(r);
    });
    SheetLinkOptions o = quick_options();
    // With 0 a write does not read the old formulas first, so there is nothing to put back. The
    // calculation mode is handled separately and is still saved.
    o.reset_values = 0;
    RelaySheetLink link(relay.endpoint(), o);
    const std::uint64_t h = link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(0));
    link.write_value(h, "B1", context(0), 4.0, 1);
    link.restore_state(false, true);
    const auto all = relay.requests();
    EXPECT_TRUE(of(all, "ReadExcelFormulas").empty());
    EXPECT_TRUE(of(all, "WriteExcelFormulas").empty());
    // One request set the mode before the write and one set it back during the restore.
    ASSERT_EQ(of(all, "SetExcelCalcMode").size(), 2u);
    EXPECT_EQ(of(all, "SetExcelCalcMode")[1].message.args.at(0).int_value, 1);
}

TEST(SheetLinkChannels, ExecuteRecalculatesOrRunsTheMacro)
{
    StandInRelay relay([](const RelayMessage& r, int) {
        // Only the macro Broken gets a text answer, which execute treats as a failed command. The
        // name arrives as workbook path, exclamation mark, macro.
        if (r.command == relay::kCmdRunMacro && r.args.at(0).text == "/w/b.xlsx!Broken")
            return reply(r.command, {RelayArg::str("not a number")});
        return default_answer(r);
    });
    RelaySheetLink link(relay.endpoint(), quick_options());
    const std::uint64_t h = link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(0));
    std::vector<std::string> status;
    fixture::TestHost host;
    host.status_text = [&](const std::string& text) { status.push_back(text); };
    // Macros need consent before the relay is asked. This object gives it for as long as it is in
    // scope, here to the end of the test.
    ClientMacroConsent allowed(true);
    EXPECT_EQ(link.execute(h, "[CALCULATE.NOW()]", context(0), 0), 0.0);
    // A recalculation shows nothing in the status bar.
    EXPECT_TRUE(status.empty());
    EXPECT_EQ(link.execute(h, "[Refresh(1,2)]", context(0), 0), 0.0);
    // The status text is set before the command and replaced by an empty one after it, so exactly
    // two entries are expected.
    EXPECT_EQ(status, (std::vector<std::string>{"Executing Excel command: [Refresh(1,2)]", ""}));
    status.clear();
    EXPECT_EQ(raised_text([&] { link.execute(h, "[Broken()]", context(0), 0); }),
              "Excel could not execute command\r\n      Application: EXCEL\r\n      Topic: [b.xlsx]Inputs\r\n"
              "      Command: [Broken()]");
    // A failing command clears the status bar too.
    EXPECT_EQ(status, (std::vector<std::string>{"Executing Excel command: [Broken()]", ""}));
    const auto all = relay.requests();
    EXPECT_EQ(of(all, "CalculateNow").size(), 1u);
    ASSERT_EQ(of(all, "RunMacro").size(), 2u);
    // The macro is named with the channel's workbook, so it runs in that one.
    EXPECT_EQ(of(all, "RunMacro")[0].message.args.at(0).text, "/w/b.xlsx!Refresh");
}

// A macro command runs only when the user allowed the workbook's macros: listed in the
// profile, allowed by the automation client, or allowed in the desktop question. Otherwise the
// relay is never asked, and the error says why.
TEST(SheetLinkChannels, MacroCommandsRunOnlyForWorkbooksWhoseMacrosTheUserAllowed)
{
    // A writable array is needed because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/jov-macro-consent-XXXXXX";
    const std::string dir = ::mkdtemp(folder);
    const char* saved = std::getenv("JOV_PROFILE");
    // Copied before setenv, which may invalidate the text getenv returned. Afterwards the pointer
    // serves only to tell whether the variable was set.
    const std::string saved_profile = saved ? saved : "";
    ::setenv("JOV_PROFILE", (dir + "/Jov.ini").c_str(), 1);
    // Answers are remembered outside the link object, so one given earlier in the same process
    // could otherwise decide this test.
    forget_sheet_macro_answers();
    StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); });
    RelaySheetLink link(relay.endpoint(), quick_options());
    const std::uint64_t h = link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context(0));
    const std::string refused =
        "The macro Refresh was not run: the macros of the workbook /w/b.xlsx are not allowed. Allow them with "
        "the automation property AllowExcelMacros or the profile setting ExcelMacroWorkbooks.\r\n"
        "      Application: EXCEL\r\n      Topic: [b.xlsx]Inputs\r\n      Command: [Refresh()]";
    {
        // In batch mode no question is asked, so an unlisted workbook is refused with the text
        // that names the two settings.
        BatchMode batch;
        EXPECT_EQ(raised_text([&] { link.execute(h, "[Refresh()]", context(0), 0); }), refused);
        // Another workbook in the list does not allow this one.
        profile_put_string(kMacroWorkbooksKey, "/w/other.xlsx");
        EXPECT_EQ(raised_text([&] { link.execute(h, "[Refresh()]", context(0), 0); }), refused);
        EXPECT_TRUE(of(relay.requests(), "RunMacro").empty());
        // Entries are separated by a bar and the blanks around it do not count. The list takes
        // effect on the next execute, without reopening the channel.
        profile_put_string(kMacroWorkbooksKey, "/w/other.xlsx | /w/b.xlsx");
        EXPECT_EQ(link.execute(h, "[Refresh()]", context(0), 0), 0.0);
        profile_put_string(kMacroWorkbooksKey, "");
        {
            ClientMacroConsent client(true);
            EXPECT_EQ(link.execute(h, "[Refresh()]", context(0), 0), 0.0);
        }
        // Consent ended with the client object, and the run it allowed was not remembered for the
        // workbook.
        EXPECT_EQ(raised_text([&] { link.execute(h, "[Refresh()]", context(0), 0); }), refused);
    }
    // One run came from the profile list and one from the client consent; the refused commands
    // sent nothing.
    EXPECT_EQ(of(relay.requests(), "RunMacro").size(), 2u);
    // The desktop asks once per workbook, naming it and the macro; the answer holds.
    fixture::TestHost host;
    std::vector<std::string> asked;
    // Captured by reference in the prompt handler, so the same handler can answer Cancel first and
    // Yes later.
    int answer = kPromptCancel;
    host.prompt = [&](PromptRequest& q) {
        asked.push_back(q.question);
        EXPECT_EQ(q.default_answer, kPromptCancel);
        return answer;
    };
    // rfind with position 0 can match only at the start, so this compares the beginning of the
    // message and leaves its ending open.
    EXPECT_EQ(raised_text([&] { link.execute(h, "[Refresh()]", context(0), 0); })
                  .rfind("The macro Refresh was not run: you did not allow the macros of the workbook /w/b.xlsx.", 0),
              0u);
    // The refusal is remembered: the command fails again, but the number of questions stays at 1.
    EXPECT_NE(raised_text([&] { link.execute(h, "[Refresh()]", context(0), 0); }), "");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("the macro Refresh of the workbook /w/b.xlsx"), std::string::npos) << asked[0];
    EXPECT_EQ(of(relay.requests(), "RunMacro").size(), 2u);
    forget_sheet_macro_answers();
    answer = kPromptYes;
    EXPECT_EQ(link.execute(h, "[Refresh()]", context(0), 0), 0.0);
    EXPECT_EQ(link.execute(h, "[Refresh()]", context(0), 0), 0.0);
    // One question got Cancel and one, after the answers were forgotten, got Yes. The second
    // allowed run asked nothing more.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(of(relay.requests(), "RunMacro").size(), 4u);
    // The post-run macro of a script names its workbook itself.
    std::string error;
    forget_sheet_macro_answers();
    {
        BatchMode batch;
        // Unlike execute, run_macro reports a refusal through its return value and the error text
        // instead of raising. No channel is involved, so the text has no application, topic or
        // command lines.
        EXPECT_FALSE(link.run_macro("/w/b.xlsx!Mark", error));
        EXPECT_EQ(error, "The macro /w/b.xlsx!Mark was not run: the macros of the workbook /w/b.xlsx are not "
                         "allowed. Allow them with the automation property AllowExcelMacros or the profile setting "
                         "ExcelMacroWorkbooks.");
        ClientMacroConsent client(true);
        EXPECT_TRUE(link.run_macro("/w/b.xlsx!Mark", error)) << error;
    }
    // Four runs from before plus the one allowed by the client; the refused call did not reach the
    // relay.
    EXPECT_EQ(of(relay.requests(), "RunMacro").size(), 5u);
    forget_sheet_macro_answers();
    // A variable that was not set before is removed rather than set to an empty text, so later
    // tests see the environment they started with.
    if (saved) ::setenv("JOV_PROFILE", saved_profile.c_str(), 1); else ::unsetenv("JOV_PROFILE");
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(SheetLinkChannels, R1C1References)
{
    // The form is strict: capital R and C, each followed by digits, and one cell only. Relative
    // forms such as RC1 and ranges such as R1C1:R2C2 are not matched.
    for (const char* yes : {"R1C1", "R12C345"}) EXPECT_TRUE(is_r1c1_reference(yes)) << yes;
    for (const char* no : {"r1c1", "RC1", "R1C", "R1C1:R2C2", ""}) EXPECT_FALSE(is_r1c1_reference(no)) << no;
}
