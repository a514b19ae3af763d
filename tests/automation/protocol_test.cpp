// The request decoder, the member table and the connection's checks before a member runs.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>

#include "automation/member_table.h"
#include "automation/objects.h"
#include "automation/protocol.h"
#include "tests/support/workspace_holder.h"

namespace jov::automation {
namespace {

// Each line goes through decode_request on its own, with no connection or workspace behind it. The
// accepted rows show what may be left out: describe needs neither an id nor params, and an id may
// be a number or a text, while an array as id is refused.
TEST(AutomationProtocol, DecodesRequestsAndRefusesMalformedOnes) {
    struct Case {
        const char* line;
        bool ok;
        int code;
    };
    // Some rows break more than one rule, so their codes also pin which refusal wins. The row with
    // method "launch" has no params either, yet the unknown method is reported; the row with id
    // [1] has no params either, yet the answer is kErrInvalidRequest and not kErrInvalidParams.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"Title"}})", true, 0},
        {R"({"jsonrpc":"2.0","id":"a","method":"put","params":{"handle":2,"name":"X","value":3}})", true, 0},
        {R"({"jsonrpc":"2.0","method":"describe"})", true, 0},
        {R"({"jsonrpc":"2.0","id":1,"method":"release","params":{"handle":4}})", true, 0},
        {R"({not json)", false, kErrParse},
        {R"([1,2])", false, kErrInvalidRequest},
        {R"({"id":1,"method":"get","params":{"handle":1,"name":"Title"}})", false, kErrInvalidRequest},
        {R"({"jsonrpc":"1.0","id":1,"method":"get"})", false, kErrInvalidRequest},
        {R"({"jsonrpc":"2.0","id":1,"method":"launch"})", false, kErrMethodNotFound},
        {R"({"jsonrpc":"2.0","id":1,"method":"get","params":[]})", false, kErrInvalidParams},
        {R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":"1","name":"Title"}})", false, kErrInvalidParams},
        {R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1}})", false, kErrInvalidParams},
        {R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"T","args":{}}})", false, kErrInvalidParams},
        {R"({"jsonrpc":"2.0","id":1,"method":"put","params":{"handle":1,"name":"T"}})", false, kErrInvalidParams},
        {R"({"jsonrpc":"2.0","id":[1],"method":"get"})", false, kErrInvalidRequest},
    };
    for (const Case& c : cases) {
        const DecodeResult r = decode_request(c.line);
        EXPECT_EQ(r.ok, c.ok) << c.line;
        // The code is compared for refused lines only, so the 0 in the accepted rows is a filler
        // and is not tested.
        if (!c.ok) {
            EXPECT_EQ(r.error_code, c.code) << c.line;
        }
    }
    // A put may carry args and a value together. They must stay apart in the decoded request: args
    // keeps [1], the index of the property, and value holds the 2.5 to be written.
    const DecodeResult put = decode_request(R"({"jsonrpc":"2.0","id":7,"method":"put","params":{"handle":2,"name":"RainbowLow","args":[1],"value":2.5}})");
    ASSERT_TRUE(put.ok);
    EXPECT_EQ(put.request.op, Operation::kPut);
    EXPECT_EQ(put.request.handle, 2);
    EXPECT_EQ(put.request.args, Json::array({1}));
    EXPECT_EQ(put.request.value, 2.5);
}

TEST(AutomationProtocol, RefusesAnOversizedRequestBeforeParsingIt) {
    // One byte over the limit and nothing but blanks. Blank text is not valid JSON, so a decoder
    // that parsed first would answer kErrParse; kErrTooLarge shows that the length was checked
    // before that.
    const std::string line(kMaxRequestBytes + 1, ' ');
    EXPECT_EQ(decode_request(line).error_code, kErrTooLarge);
}

TEST(AutomationProtocol, RefusesAnyNulByte) {
    // The JSON reader would take a NUL as the end of the text and drop what follows it; no
    // JSON text holds a NUL (inside a string it is written \u0000), so a line with one is refused.
    const std::string good = R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"Title"}})";
    // The NUL is tried before more text, at the very end, at the start and inside a name. Each one
    // is built with an explicit length of 1, because a std::string made from "\0" alone would stop
    // at the NUL and be empty, leaving the line without the byte under test.
    for (const std::string& line : {good + std::string("\0", 1) + "garbage", good + std::string("\0", 1),
                                    std::string("\0", 1) + good,
                                    R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"Ti)" +
                                        std::string("\0", 1) + R"(tle"}})"}) {
        const DecodeResult r = decode_request(line);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error_code, kErrParse);
        // An ordinary syntax error has the code kErrParse too, so the text is what proves that the
        // NUL itself was the reason.
        EXPECT_EQ(r.error_text, "Parse error: the request holds a NUL byte.");
    }
    // Written as JSON writes it, a NUL inside a text is a character like any other.
    const DecodeResult escaped =
        decode_request(R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"Ti\u0000tle"}})");
    ASSERT_TRUE(escaped.ok);
    // The length 6 counts T, i, NUL, t, l and e; without it the expected text would end after
    // "Ti".
    EXPECT_EQ(escaped.request.name, std::string("Ti\0tle", 6));
}

TEST(AutomationProtocol, RefusesDeepNestingButNotBracketsInTexts) {
    // Builds a valid request nested exactly depth levels deep. The outer object and params are two
    // levels, so args supplies the other depth - 2 as arrays within arrays: for depth 5 it is
    // [[[]]]. The depth must be at least 3, or args would have no value.
    auto nested = [](int depth) {
        return R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"X","args":)" +
               std::string(static_cast<std::size_t>(depth - 2), '[') + std::string(static_cast<std::size_t>(depth - 2), ']') + "}}";
    };
    // The limit itself is still accepted and one level more is refused. The deeper text is
    // well-formed JSON, hence kErrInvalidRequest and not a parse error.
    EXPECT_TRUE(decode_request(nested(kMaxRequestDepth)).ok);
    const DecodeResult deep = decode_request(nested(kMaxRequestDepth + 1));
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(deep.error_code, kErrInvalidRequest);
    // The name holds 1000 opening brackets, then an escaped quote and a brace. A depth count that
    // ignored texts would count the brackets, and one that took the escaped quote for the end of
    // the text would count the brace.
    const std::string in_text = R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":")" +
                                std::string(1000, '[') + R"(\"{"}})";
    EXPECT_TRUE(decode_request(in_text).ok);
}

TEST(AutomationMemberTable, HoldsTheInterfacesWithUniqueDispatchIdentifiers) {
    // The entries stand in the order of the InterfaceId values, since the loop uses the same index
    // for both. A member added to an interface needs its count raised here, and a new interface
    // needs an entry of its own.
    const int counts[] = {24, 12, 20, 52, 9, 4, 3, 3};
    ASSERT_EQ(interfaces().size(), 8u);
    for (int i = 0; i < kInterfaceCount; ++i) {
        const InterfaceInfo& info = interface_info(static_cast<InterfaceId>(i));
        EXPECT_EQ(static_cast<int>(info.members.size()), counts[i]) << info.name;
        std::set<int> ids;
        // insert reports false in second when the identifier is already in the set. The set is new
        // for each interface, so two interfaces may use the same dispid but one interface may not
        // use it twice.
        for (const MemberInfo& m : info.members) EXPECT_TRUE(ids.insert(m.dispid).second) << info.name << " " << m.name;
    }
    // The name is given in lower case on purpose: the lookup has to find TimeSeriesNumPeriods
    // whatever the case of the letters. TimeSeriesToAttribute, the name describe gives as this
    // member's library_name, must not be found.
    const MemberInfo* periods = find_member(kWorkspace, "timeseriesnumperiods");
    ASSERT_NE(periods, nullptr);
    EXPECT_EQ(periods->dispid, 30);
    EXPECT_EQ(find_member(kWorkspace, "TimeSeriesToAttribute"), nullptr);
    EXPECT_EQ(find_member(kModel, "Type")->type, ValueType::kULong);
    EXPECT_FALSE(find_member(kPortfolioGroup, "Name")->writable);
    EXPECT_TRUE(find_member(kResult, "NumSheets")->writable);
}

TEST(AutomationSeed, MonteSeedNegatesWithoutOverflow) {
    struct Case {
        std::int32_t n, engine, library;
    };
    // engine is the negated seed and library is half of engine, rounded toward zero: -7 gives 7
    // and then 3, 12345 gives -12345 and then -6172. INT32_MIN has no positive counterpart in 32
    // bits, so it is expected to become INT32_MAX instead of overflowing.
    const Case cases[] = {{12345, -12345, -12345 / 2}, {-7, 7, 3}, {0, 0, 0},
                          {INT32_MAX, -INT32_MAX, -INT32_MAX / 2}, {INT32_MIN, INT32_MAX, INT32_MAX / 2}};
    for (const Case& c : cases) {
        const SeedWords w = seed_words(c.n);
        EXPECT_EQ(w.engine, c.engine) << c.n;
        EXPECT_EQ(w.library, c.library) << c.n;
    }
}

TEST(AutomationGridData, TakesEveryMatchingRowWhateverTheFilterLength) {
    // Two fixed rows, then data rows labelled a, b, a, c, a: the filter {"a"} has one entry but
    // three rows carry its label; all of them come back with the fixed rows.
    const std::string labels[] = {"", "", "a", "b", "a", "c", "a"};
    GridSheetView sheet;
    sheet.rows = 7;
    sheet.fixed_rows = 2;
    // The callback indexes labels by row, so sheet.rows must not exceed the seven entries. It
    // returns false for an empty label, as both fixed rows have, and they must be taken all the
    // same.
    sheet.first_cell_text = [&](int row, std::string& text) {
        text = labels[row];
        return !text.empty();
    };
    EXPECT_EQ(grid_rows_taken(sheet, {"a"}), (std::vector<int>{0, 1, 2, 4, 6}));
    // An empty filter means no filtering and takes all rows, while a filter that matches nothing
    // leaves just the fixed ones.
    EXPECT_EQ(grid_rows_taken(sheet, {}), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(grid_rows_taken(sheet, {"z"}), (std::vector<int>{0, 1}));
}

// The checks a connection makes before any member runs, without a workspace.
TEST(AutomationConnection, RefusesBadCallsWithTheirCodes) {
    // One connection serves all the cases, so the LastError a case leaves is still there
    // afterwards. The "No workspace loaded" case has to remain the last failing member, because
    // the check after the loop expects its text.
    Connection c(1, test_workspaces());
    struct Case {
        const char* line;
        int code;
        const char* message;
    };
    // Handle 1 is in use from the start without being asked for. Releasing it is refused with the
    // same answer as the unknown handle 9.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"NoSuch"}})", kErrUnknownName, "Unknown name."},
        {R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":9,"name":"Title"}})", kErrBadHandle, "Invalid handle."},
        {R"({"jsonrpc":"2.0","id":1,"method":"release","params":{"handle":1}})", kErrBadHandle, "Invalid handle."},
        {R"({"jsonrpc":"2.0","id":1,"method":"call","params":{"handle":1,"name":"Exit","args":["3"]}})", kErrInvalidParams, nullptr},
        {R"({"jsonrpc":"2.0","id":1,"method":"call","params":{"handle":1,"name":"Exit","args":[]}})", kErrInvalidParams, "Wrong number of arguments."},
        {R"({"jsonrpc":"2.0","id":1,"method":"put","params":{"handle":1,"name":"LastError","value":"x"}})", kErrException, "Unable to write read-only property."},
        {R"({"jsonrpc":"2.0","id":1,"method":"put","params":{"handle":1,"name":"ErrorsToLog","value":3}})", kErrException, "ErrorsToLog needs to be 0, 1 or 2."},
        {R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"Options","args":["logapicalls"]}})", kErrException, "Invalid option."},
        {R"({"jsonrpc":"2.0","id":1,"method":"get","params":{"handle":1,"name":"Workspace"}})", kErrException, "No workspace loaded"},
    };
    for (const Case& k : cases) {
        const Json answer = Json::parse(c.Handle(k.line));
        // An assertion, not an expectation, since the checks below index "error" and must not run
        // when it is absent.
        ASSERT_TRUE(answer.contains("error")) << k.line;
        EXPECT_EQ(answer["error"]["code"], k.code) << k.line;
        // A null message marks a case where just the code is tested.
        if (k.message) {
            EXPECT_EQ(answer["error"]["message"], k.message) << k.line;
        }
    }
    // Failures of members become LastError; refusals of the call itself do not.
    const Json last = Json::parse(c.Handle(R"({"jsonrpc":"2.0","id":2,"method":"get","params":{"handle":1,"name":"LastError"}})"));
    EXPECT_EQ(last["result"], "No workspace loaded");
    const Json release = Json::parse(c.Handle(R"({"jsonrpc":"2.0","id":3,"method":"get","params":{"handle":1,"name":"ReleaseNumber"}})"));
    EXPECT_EQ(release["result"], 90200);
    // A request without an id is a notification in JSON-RPC 2.0 and gets no response, so Handle
    // returns an empty text even though the same get was answered just above.
    EXPECT_EQ(c.Handle(R"({"jsonrpc":"2.0","method":"get","params":{"handle":1,"name":"ReleaseNumber"}})"), "");
    const Json put = Json::parse(c.Handle(R"({"jsonrpc":"2.0","id":4,"method":"put","params":{"handle":1,"name":"RunAsynchronous","value":7}})"));
    EXPECT_TRUE(put.contains("result"));
    // The 7 is accepted but held as 1, so the field is read from the application object directly
    // and not judged by the answer alone.
    EXPECT_EQ(c.Application()->run_asynchronous, 1);
}

TEST(AutomationDescribe, ListsMembersWithTypesAndAccess) {
    // An empty name describes all interfaces; a known name still gives an array, with one entry,
    // and an unknown name gives null.
    const Json all = describe("");
    ASSERT_EQ(all.size(), 8u);
    const Json model = describe("IJovModel");
    ASSERT_EQ(model.size(), 1u);
    // Members are listed in table order, and here the position is one less than the dispid: 10 for
    // dispid 11. A member inserted earlier in the table shifts this index. The reference points
    // into model, which must therefore stay a named variable.
    const Json& nodes = model[0]["members"][10];
    EXPECT_EQ(nodes["name"], "Nodes");
    EXPECT_EQ(nodes["dispid"], 11);
    EXPECT_EQ(nodes["type"], "object");
    EXPECT_EQ(nodes["access"], "read-only");
    EXPECT_EQ(nodes["params"], Json::parse(R"([{"name":"name","type":"text"}])"));
    EXPECT_TRUE(describe("IJovNothing").is_null());
    const Json app = describe("IJovApplication")[0];
    EXPECT_EQ(app["help"], "IJovApplication Interface");
    EXPECT_EQ(app["coclass_help"], "JovApplication Class");
    EXPECT_EQ(app["library_help"], "Jov 1.1 Type Library");
    EXPECT_EQ(app["progids"], Json::parse(R"(["Jov.Application","Jov.Application.1"])"));
    // The help text is made of the kind of member and its dispatch name, so one method and one
    // property are checked.
    EXPECT_EQ(app["members"][0]["help"], "method Warning");
    EXPECT_EQ(app["members"][1]["help"], "property ReleaseNumber");
    const Json workspace = describe("IJovWorkspace")[0];
    const Json& periods = workspace["members"][29];
    EXPECT_EQ(periods["name"], "TimeSeriesNumPeriods");
    EXPECT_EQ(periods["help"], "property TimeSeriesNumPeriods");
    EXPECT_EQ(periods["library_name"], "TimeSeriesToAttribute");
    // A member without a separate library name lacks the key altogether; it does not repeat its
    // own name there.
    EXPECT_FALSE(workspace["members"][28].contains("library_name"));

    // Every member the type library declares under another name says so, and no other does:
    // the node's, tree node's, portfolio group's and element's lower-case names.
    const std::map<std::string, std::string> declared_apart = {
        {"IJovWorkspace.TimeSeriesNumPeriods", "TimeSeriesToAttribute"},
        {"IJovNode.Name", "name"},
        {"IJovNode.Values", "values"},
        {"IJovTreeNode.Name", "name"},
        {"IJovPortfolioGroup.Name", "name"},
        {"IJovPortfolioElement.Name", "name"},
        {"IJovPortfolioElement.ProjectIDs", "projectIDs"},
    };
    // Collects each library_name under "interface.member". Comparing the whole maps then fails for
    // a missing entry as well as for an extra one.
    std::map<std::string, std::string> found;
    for (const Json& i : all)
        for (const Json& m : i["members"])
            if (m.contains("library_name"))
                found[i["interface"].get<std::string>() + "." + m["name"].get<std::string>()] = m["library_name"];
    EXPECT_EQ(found, declared_apart);
    // The help string keeps the dispatch name.
    EXPECT_EQ(describe("IJovNode")[0]["members"][1]["help"], "property Name");
}

}  // namespace
}  // namespace jov::automation
