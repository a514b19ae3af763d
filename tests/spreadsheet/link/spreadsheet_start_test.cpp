// Starting the spreadsheet program when the relay cannot: the error of batch mode, the prompt for
// another path (kept in the profile when it works), a cancel, and the read-only open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/profile.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "tests/spreadsheet/link/stand_in_relay.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

using namespace jov;
using namespace jov::test;
using relay::RelayArg;
using relay::RelayMessage;

namespace {

// The pointer is only passed on as a distinct, non-null context. It points at a single static
// char, so code that dereferenced it as a RunContext would read memory that is not one.
RunContext* context()
{
    static char place;
    return reinterpret_cast<RunContext*>(&place);
}

// Reduces the recorded requests to their command names in order, so a test can compare a whole
// conversation in one check.
std::vector<std::string> commands(const std::vector<Recorded>& all)
{
    std::vector<std::string> out;
    for (const Recorded& r : all) out.push_back(r.message.command);
    return out;
}

// A profile of the test's own for the object's lifetime.
struct OwnProfile {
    // Names a file in a fresh folder. The constructor does not create the file, so the profile
    // starts without any entries.
    std::string path;
    std::string saved;
    // Tells an unset variable from one set to an empty text, so the destructor puts back exactly
    // the state it found.
    bool had = false;
    OwnProfile()
    {
        // mkdtemp writes the chosen name into this array, so it has to be a writable buffer and
        // not a string literal.
        char templ[] = "/tmp/jov-start-profile-XXXXXX";
        path = std::string(::mkdtemp(templ)) + "/Jov.ini";
        // The old value is copied before setenv runs, because the pointer getenv returns may not
        // survive a change of the environment.
        if (const char* p = std::getenv("JOV_PROFILE")) {
            had = true;
            saved = p;
        }
        ::setenv("JOV_PROFILE", path.c_str(), 1);
    }
    ~OwnProfile()
    {
        if (had)
            ::setenv("JOV_PROFILE", saved.c_str(), 1);
        else
            ::unsetenv("JOV_PROFILE");
        // Removes the whole folder made by mkdtemp, not just the profile file in it.
        std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    }
};

// A relay whose spreadsheet program cannot be started until it is asked to start the one in
// `good_path`.
struct NoSpreadsheetRelay {
    std::string good_path;
    bool running = false;
    // The profile's program when each start was asked for: the real relay starts no other.
    std::vector<std::string> profile_paths{};
    Answer operator()(const RelayMessage& r)
    {
        if (r.command == relay::kCmdStartSpreadsheet) {
            // Taken before the answer is chosen, so it shows what the profile held while the start
            // was still undecided, for failed starts as well.
            profile_paths.push_back(profile_get_string("PathEXCEL", ""));
            if (r.args.at(0).text == good_path) {
                running = true;
                return reply(r.command, {RelayArg::byte(1)});
            }
            return reply(r.command, {RelayArg::error(relay::kErrorNoSpreadsheet),
                                     RelayArg::str("The spreadsheet program " + r.args.at(0).text +
                                                   " could not be started.")});
        }
        // Until a start has succeeded, every other command gets this error. Once `running` is set,
        // the same commands get the default answers, which is what lets a repeated OpenWorkbook
        // succeed.
        if (!running)
            return reply(r.command, {RelayArg::error(relay::kErrorNoSpreadsheet),
                                     RelayArg::str("The spreadsheet program /opt/none/soffice could not be started.")});
        return default_answer(r);
    }
};

// Keeps a prompt installed for one scope. The destructor clears the prompt and does not bring back
// an earlier one, so these objects must not be nested. Declare it after the locals its lambda
// captures, so that it goes first.
struct PromptInstalled {
    explicit PromptInstalled(SpreadsheetPathPrompt p) { set_spreadsheet_path_prompt(std::move(p)); }
    ~PromptInstalled() { set_spreadsheet_path_prompt(nullptr); }
};

}  // namespace

TEST(SpreadsheetStart, WithoutAPromptTheOpenReportsWhyTheProgramDidNotStart)
{
    OwnProfile profile;
    NoSpreadsheetRelay state;
    // The script holds `state` by reference and runs on the relay's threads. `state` is declared
    // first, so it outlives the relay, whose destructor joins those threads.
    StandInRelay relay([&](const RelayMessage& r, int) { return state(r); });
    RelaySheetLink link(relay.endpoint(), SheetLinkOptions{});
    EXPECT_EQ(raised_text([&] { link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context()); }),
              "Excel server did not respond.\r\n      Application: EXCEL\r\n      Topic: [b.xlsx]Inputs\r\n"
              "      The spreadsheet program /opt/none/soffice could not be started.");
    EXPECT_TRUE(link.channels().empty());
    // With no prompt there is no path to try, so no StartSpreadsheet follows the failed open.
    EXPECT_EQ(commands(relay.requests()), std::vector<std::string>{"OpenWorkbook"});
    // The default comes back, which shows that the failed open stored no program path.
    EXPECT_EQ(profile_get_string("PathEXCEL", "(none)"), "(none)");
}

TEST(SpreadsheetStart, ThePromptIsAskedUntilAPathWorksAndThatPathIsKept)
{
    OwnProfile profile;
    NoSpreadsheetRelay state{"/opt/office/program"};
    StandInRelay relay([&](const RelayMessage& r, int) { return state(r); });
    RelayEndpoint endpoint = relay.endpoint();
    // This is the path the first prompt is expected to offer.
    endpoint.office_program = "/opt/none/soffice";
    RelaySheetLink link(endpoint, SheetLinkOptions{});

    std::vector<std::string> offered;
    std::vector<std::string> answers = {"/opt/wrong", "/opt/office/program"};
    PromptInstalled prompt([&](std::string& path) {
        offered.push_back(path);
        // The first call has offered.size() 1 and takes answers[0], the second takes answers[1]. A
        // third prompt would make at() throw instead of looping on.
        path = answers.at(offered.size() - 1);
        return true;
    });
    fixture::TestHost host;
    std::vector<std::string> status;
    host.status_text = [&](const std::string& t) { status.push_back(t); };

    const std::uint64_t h = link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context());
    EXPECT_NE(h, 0u);
    ASSERT_EQ(link.channels().size(), 1u);
    // Each prompt shows the path that failed last.
    EXPECT_EQ(offered, (std::vector<std::string>{"/opt/none/soffice", "/opt/wrong"}));
    const auto all = relay.requests();
    // The first open fails, /opt/wrong fails to start, /opt/office/program starts, and only then
    // is the open sent again. ListSheets follows the open that succeeded.
    EXPECT_EQ(commands(all), (std::vector<std::string>{"OpenWorkbook", "StartSpreadsheet", "StartSpreadsheet",
                                                       "OpenWorkbook", "ListSheets"}));
    // Index 0 is the failed open, so the two starts are at 1 and 2 and the repeated open is at 3.
    EXPECT_EQ(all[1].message.args.at(0).text, "/opt/wrong");
    EXPECT_EQ(all[2].message.args.at(0).text, "/opt/office/program");
    EXPECT_EQ(all[3].message.args.at(0).text, "/w/b.xlsx");
    // The status line says the program is starting while each attempt runs.
    EXPECT_EQ(status, (std::vector<std::string>{"Starting Excel...", "", "Starting Excel...", ""}));
    // Each path is already in the profile when its start request arrives, so the link must store
    // the path before asking, even one that then fails.
    EXPECT_EQ(state.profile_paths, (std::vector<std::string>{"/opt/wrong", "/opt/office/program"}));
    EXPECT_EQ(profile_get_string("PathEXCEL", ""), "/opt/office/program");
}

TEST(SpreadsheetStart, CancellingThePromptEndsTheOpenSilently)
{
    OwnProfile profile;
    NoSpreadsheetRelay state{"/opt/office/program"};
    StandInRelay relay([&](const RelayMessage& r, int) { return state(r); });
    RelaySheetLink link(relay.endpoint(), SheetLinkOptions{});
    int asked = 0;
    PromptInstalled prompt([&](std::string&) {
        ++asked;
        // False means the user cancelled; the path argument is left as it was.
        return false;
    });
    // The expected text is empty: the cancel must not bring up the message that the test without a
    // prompt expects.
    EXPECT_EQ(raised_text([&] { link.open(2, "EXCEL", "[b.xlsx]Inputs", "/w/b.xlsx", context()); }), "");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(link.channels().empty());
    EXPECT_EQ(commands(relay.requests()), std::vector<std::string>{"OpenWorkbook"});
    // A cancelled prompt must leave the profile without a program path.
    EXPECT_EQ(profile_get_string("PathEXCEL", "(none)"), "(none)");
}

TEST(SpreadsheetStart, ReadOnlyOpensSendTheFlagAndOthersKeepTheOneArgumentForm)
{
    StandInRelay relay([](const RelayMessage& r, int) { return default_answer(r); });
    SheetLinkOptions read_only;
    read_only.open_read_only = 1;
    RelaySheetLink a(relay.endpoint(), read_only);
    a.open(2, "EXCEL", "a.xlsx", "/w/a.xlsx", context());
    RelaySheetLink b(relay.endpoint(), SheetLinkOptions{});
    b.open(2, "EXCEL", "b.xlsx", "/w/b.xlsx", context());
    const auto all = relay.requests();
    // These topics name no sheet in brackets, and no ListSheets is expected after the opens,
    // unlike in the prompt test. One request per link remains.
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(all[0].message.args.size(), 2u);
    EXPECT_EQ(all[0].message.args[1].type, relay::kArgByte);
    EXPECT_EQ(all[0].message.args[1].byte_value, 1);
    EXPECT_EQ(all[1].message.args.size(), 1u);
    // The one-argument form: header, name, count, then the path as its one text.
    EXPECT_EQ(all[1].bytes.size(), 4u + 4u + 13u + 4u + 4u + 10u);
}

// After a run: one warning, whichever ranges failed. A call the spreadsheet refused names its
// code; a relay that went away is an unexpected error. The error path's restore says nothing.
TEST(SpreadsheetRestore, FailuresWarnOnceWithTheirKind)
{
    // One way for the restore to fail, with the box expected for it. `refuse` picks how the relay
    // fails, `report` is handed to restore_state.
    struct Case {
        const char* what;
        bool refuse;          // WriteExcelFormulas answers an error instead of closing
        bool report;
        std::string warning;  // empty: no box
    };
    const std::vector<Case> cases = {
        {"refused", true, true,
         "Error restoring Excel calculation mode and/or the original values for linked cells. "
         "(OLE exception (SCODE = 0x800a03ec))"},
        {"relay gone", false, true,
         "Unexpected error restoring Excel calculation mode and/or the original values for linked cells."},
        {"error path", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int restores = 0;
        StandInRelay relay([&](const RelayMessage& r, int) {
            // Gives the link a formula to put back for each cell it overwrites.
            if (r.command == relay::kCmdReadFormulas) return reply(r.command, {RelayArg::str("=A1")});
            if (r.command == relay::kCmdWriteFormulas) {
                // Counted before the answer is chosen, so a refused write and a dropped one both
                // count as an attempt.
                ++restores;
                // The code does not fit a positive 32-bit integer, so it travels as a negative
                // one; the warning prints the same bits as 0x800a03ec.
                if (c.refuse) return reply(r.command, {RelayArg::error(static_cast<std::int32_t>(0x800A03ECu))});
                Answer cut;
                // Ends the connection in the middle of the exchange. The second range's write can
                // then only arrive on a new connection, so a count of 2 also shows that the link
                // connected again.
                cut.close_instead = true;
                return cut;
            }
            return default_answer(r);
        });
        SheetLinkOptions o;
        o.ole_sleep_ms = 5;
        RelaySheetLink link(relay.endpoint(), o);
        fixture::TestHost host;
        std::vector<std::string> boxes;
        host.box = [&](const std::string& text, unsigned) {
            boxes.push_back(text);
            return 1;
        };
        const std::uint64_t h = link.open(2, "EXCEL", "b.xlsx", "/w/b.xlsx", context());
        // Two separate cells are written so that there are two ranges to restore, and a failure of
        // the first can be seen not to stop the second.
        link.write_value(h, "B1", context(), 4.0, 1);
        link.write_value(h, "C1", context(), 5.0, 1);
        link.restore_state(true, c.report);
        // Both ranges were tried although the first failed.
        EXPECT_EQ(restores, 2);
        if (c.warning.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], c.warning);
        }
        // The saved state is dropped even though both restores failed, so a later call has nothing
        // left to try again.
        EXPECT_FALSE(link.has_state_to_restore());
    }
}
