// User-function libraries: where they may be loaded from, the LOAD handshake and its flags,
// the protocol calls, compiled library calls and the host callbacks. The small test library
// (tests/data/testlib) records the calls it receives; the sampling library is loaded too.
#include "engine/user_library.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>

#include <cstring>
#include <fstream>
#include <string>

#include "../platform/temp_folder.h"
#include "core/log.h"
#include "lang/settings.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "tests/lang/expr_test_fixture.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// The test library, opened once more by the test so that its record can be read and its LOAD
// steered (the loader's open shares the same image).
struct TestLibrary {
    // The handle is never closed, so the image stays mapped after the loader unloads it, and the
    // record can still be read once UNLOAD has run. A failed open leaves null here, which SetUp
    // reports through dlerror.
    void* handle = dlopen(JOV_TESTLIB_PATH, RTLD_NOW | RTLD_LOCAL);
    // The text is copied into a string, so a later clear does not change a record already taken.
    std::string record() const {
        return reinterpret_cast<const char* (*)()>(dlsym(handle, "testlib_record"))();
    }
    void clear() const { reinterpret_cast<void (*)()>(dlsym(handle, "testlib_clear"))(); }
    // `result` is what LOAD answers, and a nonzero `fails` makes LOAD raise an error instead. The
    // setting lives in the shared image, so it must be made before the load it is meant for and
    // lasts until the next call.
    void set_load(int result, int fails) const {
        reinterpret_cast<void (*)(int, int)>(dlsym(handle, "testlib_set_load"))(result, fails);
    }
};

// Opened on first use and shared by the whole program. What one test leaves in the library is
// therefore visible to the next, which is why SetUp clears the record and resets the LOAD answer.
const TestLibrary& test_library() {
    static TestLibrary library;
    return library;
}

std::string testlib_folder() { return std::string(path_directory(JOV_TESTLIB_PATH)); }
std::string mocar_folder() { return std::string(path_directory(JOV_MOCAR_PATH)); }

// Symbols passed to the invalidate_symbol hook, in call order. It lies outside the fixture because
// the hook captures nothing.
std::vector<Symbol*> invalidated;
// What the sampling test's generator returns for each draw until it is changed, so two draws in a
// row are equal.
double next_uniform = 0.25;

class UserLibraryTest : public ExprTest {
protected:
    testing::TempFolder temp;
    std::string log;

    void SetUp() override {
        ExprTest::SetUp();
        ASSERT_NE(test_library().handle, nullptr) << dlerror();
        test_library().clear();
        // LOAD answers 1, which sets no library flags, and does not fail; tests that need another
        // answer set it before loading.
        test_library().set_load(1, 0);
        profile_file_ = temp.file("Jov.ini");
        setenv("JOV_PROFILE", profile_file_.c_str(), 1);
        library_folder = testlib_folder();
        // The folder is read from the member at the time of the call, so a test can change
        // library_folder after SetUp and the next load sees it.
        host_.library_folder = [this] { return library_folder; };
        host_.log_pane = [this](std::string_view text, const LogCharFormat*, int) { log += text; };
        // Both values must be saved before install_user_libraries runs, or TearDown would restore
        // the installed state instead of the earlier one.
        saved_user_libraries_ = EngineForCompiler::parts.user_libraries;
        saved_reset_libraries_ = run_context_reset_hooks().reset_libraries;
        install_user_libraries();
        invalidated.clear();
        // Starts from empty services, so a test that draws random numbers or sets an endpoint
        // check must install that hook itself.
        user_library_engine_services = {};
        user_library_engine_services.invalidate_symbol = [](RunContext&, Symbol* s) {
            invalidated.push_back(s);
        };
    }
    void TearDown() override {
        // Unloading calls UNLOAD in the library, so it comes first, while the services and the
        // host are still in place.
        unload_user_function_libraries();
        // Later tests in the same program must not find the library layer installed.
        EngineForCompiler::parts.user_libraries = saved_user_libraries_;
        run_context_reset_hooks().reset_libraries = saved_reset_libraries_;
        set_error_hook(ErrorHook::ResetLibraries, nullptr);
        user_library_engine_services = {};
        unsetenv("JOV_PROFILE");
        // write_profile changes these global settings, so they go back to their defaults.
        lang_settings = LangSettings{};
        ExprTest::TearDown();
    }

    bool saved_user_libraries_ = false;
    decltype(run_context_reset_hooks().reset_libraries) saved_reset_libraries_ = nullptr;

    // Writes the profile and reads it again through the one reader, as start-up would.
    void write_profile(const std::string& text) {
        // The stream is a temporary that is closed at the end of this statement, so the text is in
        // the file before the next line reads it.
        std::ofstream(profile_file_) << "[Jov]\n" << text << "\n";
        apply_lang_settings(read_profile_settings());
    }

    std::string load_error(const std::string& name) {
        try {
            load_user_function_library(name);
        } catch (const JovError& error) {
            return error.text();
        }
        // A load that succeeds gives a text unlike the expected messages, so an unexpected success
        // fails the comparison.
        return "(loaded)";
    }

    // Compiles `text` and returns the cell's root node (null for a constant).
    CodeNode* root_node(std::string_view text, ValueCell& cell) {
        CompileResult r = compile(text, cell);
        EXPECT_EQ(r.error, "") << text;
        // Any leaf that sits in an operand slot leads to the root. A leaf with a negative slot is
        // passed over, and the climb ends at the first node whose own slot is negative, as that
        // one is no operand of another node.
        for (CodeLeaf* l = chain_of(cell); l; l = l->next_leaf) {
            if (l->slot < 0) continue;
            CodeNode* n = parent_of(l);
            while (n->slot >= 0) n = parent_of(n);
            return n;
        }
        // No leaf sits in an operand slot: the text was folded to a constant.
        return nullptr;
    }

    std::string library_folder;  // the program's own library folder, as the host names it

private:
    std::string profile_file_;
    fixture::TestHost host_;
};

TEST_F(UserLibraryTest, LoadsOnlyFromTheAllowedFolders) {
    testing::TempFolder empty;
    // The current folder belongs to the whole process, so it must be put back. The checks made in
    // between are EXPECTs, which carry on after a failure and so still reach the restoring chdir.
    char saved_cwd[4096];
    ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    // The library lies in the current folder, but neither the program's folder nor the
    // profile names that folder: it is not loaded.
    ASSERT_EQ(chdir(testlib_folder().c_str()), 0);
    library_folder = empty.path();
    EXPECT_EQ(load_error("TESTLIB"), "User function library \"libtestlib.so\" not found");
    // Both entries are relative. The dot would find the library in the current folder if relative
    // entries were searched.
    write_profile("LibraryPath=.:relative/folder");
    EXPECT_EQ(load_error("TESTLIB"), "User function library \"libtestlib.so\" not found");
    ASSERT_EQ(chdir(saved_cwd), 0);

    // A folder listed in the profile is searched after the program's own.
    write_profile("LibraryPath=relative:" + empty.path() + ": " + testlib_folder());
    // The list just written holds a relative entry, an empty folder and, after a space, the right
    // folder, so this load must get past the first two and drop the space. The mixed-case name
    // ends up as TESTLIB.
    UserFunctionLibrary* library = load_user_function_library("TestLib");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->name_view(), "TESTLIB");
    EXPECT_EQ(library->module.path(), std::string(JOV_TESTLIB_PATH));
    EXPECT_EQ(load_user_function_library("testlib"), library);  // loaded once
    // A single LOAD is recorded although the library was asked for twice.
    EXPECT_EQ(test_library().record(), "LOAD(3,31,0x90000);");
}

TEST_F(UserLibraryTest, RefusesNamesWithPathSeparators) {
    // A backslash and a drive colon count as separators here too, and the empty name is refused
    // with the same message.
    for (const char* name : {"../testlib", "/tmp/testlib", "sub\\testlib", "c:testlib", ""}) {
        EXPECT_EQ(load_error(name), "User function library \"" + std::string(name) +
                                        "\" refused: a library name may not hold a path separator");
    }
    EXPECT_EQ(user_library_globals.user_function_libraries, nullptr);
    // The refusal comes before the library is called: there is no LOAD in the record.
    EXPECT_EQ(test_library().record(), "");
}

TEST_F(UserLibraryTest, LoadResultGivesTheLibraryFlags) {
    struct Case {
        int result;
        std::uint16_t flags;
    } cases[] = {{0, kLibraryVolatile | kLibraryNotifyAll},
                 {1, 0},
                 {2, kLibraryNotifyOwn},
                 {3, kLibraryNotifyAll},
                 {4, kLibrarySampling},
                 {7, 0}};
    // The unload at the end of each round is needed because a library already in the list is
    // returned without a new LOAD, and would keep the flags of the previous case. The answer 7 has
    // no meaning of its own and gives no flags, like 1.
    for (const Case& c : cases) {
        test_library().set_load(c.result, 0);
        EXPECT_EQ(load_user_function_library("TESTLIB")->flags, c.flags) << c.result;
        unload_user_function_libraries();
    }
    EXPECT_NE(log.find("testlib loaded\r\n"), std::string::npos);  // callback 4
}

TEST_F(UserLibraryTest, ErrorRaisedInLoadUnloadsTheLibrary) {
    test_library().set_load(1, 1);
    EXPECT_EQ(load_error("TESTLIB"), "testlib refuses to load");
    EXPECT_EQ(user_library_globals.user_function_libraries, nullptr);
    // The failed library is out of the list, so the second attempt runs LOAD afresh and gets the
    // new answer.
    test_library().set_load(1, 0);
    EXPECT_NE(load_user_function_library("TESTLIB"), nullptr);
}

TEST_F(UserLibraryTest, ProtocolCallsReachTheLibrary) {
    UserFunctionLibrary* library = load_user_function_library("TESTLIB");
    EXPECT_NE(library->entries[kEntryStartInterface], nullptr);  // resolved, never called
    EXPECT_NE(library->entries[kEntryStopInterface], nullptr);
    // Drops the LOAD entry, so the record compared at the end starts with the protocol calls.
    test_library().clear();
    begin_analysis_user_libraries(1, 0, 4 | 0x10, 1000, 100);  // not used by a compile yet
    library->flags |= kLibraryUsed;
    begin_analysis_user_libraries(1, 0, 4 | 0x10, 1000, 100);
    end_analysis_user_libraries();
    notify_user_libraries_window(3);
    try {
        // Raising any error runs the reset hook, which gives the RESET entry in the record.
        raise_error_text("some failure");
    } catch (const JovError&) {
    }
    // Takes away the used mark, so the following end call adds no second END_ANALYSIS. UNLOAD is
    // still sent, as it does not depend on that mark.
    clear_user_library_compile_marks();
    end_analysis_user_libraries();  // no longer marked used
    unload_user_function_libraries();
    EXPECT_EQ(test_library().record(),
              "BEGIN_ANALYSIS(5,1,0,0x14,1000,100);END_ANALYSIS(0,1);"
              "WINDOW_FUNCTIONS(2,3,0,1);RESET(0,1);UNLOAD(0);");
}

TEST_F(UserLibraryTest, PureCallsWithConstantsAreComputedWhileCompiling) {
    EXPECT_EQ(fold("TESTLIB.ADD(2, 3)"), 5.0);
    EXPECT_EQ(fold("testlib.add(2, 3, 4)"), 9.0);
    EXPECT_EQ(fold("TESTLIB(7, 8)"), 2.0);  // CALCULATE with two values
    UserFunctionLibrary* library = user_library_globals.user_function_libraries;
    ASSERT_NE(library, nullptr);
    int cached = 0;
    // ADD was called under two spellings and with two and three values, yet one cache entry serves
    // both calls. The CALCULATE call adds none.
    for (UserFunctionEntry* e = library->entry_cache; e; e = e->next) ++cached;
    EXPECT_EQ(cached, 1);  // ADD resolved once
    EXPECT_TRUE(library->flags & kLibraryUsed);
    EXPECT_EQ(error_of("TESTLIB.NOPE(1)"), "User function entry name \"NOPE\" not found");
    // The entry runs during the compile because it has no arguments that could change later, so
    // its failure surfaces as a compile error.
    EXPECT_EQ(error_of("TESTLIB.FAIL()"), "testlib failure");
    EXPECT_EQ(error_of("TESTLIB.(1)"), "Expected function entry name");
    EXPECT_EQ(error_of("NOSUCH.F(1)"), "User function library \"libnosuch.so\" not found");
}

TEST_F(UserLibraryTest, CallsThatMustRunLaterKeepANode) {
    add_value("x", 4.0);
    struct Case {
        int load_result;
        const char* text;
        bool trigger;  // a trigger leaf at slot 1
        bool is_volatile;
        std::uint16_t flags;  // library flags kept in the node
    } cases[] = {
        {1, "TESTLIB.ADD(x, 1)", false, false, 0},
        {1, "TESTLIB.ADD(2, 3)~", true, true, 0},
        {0, "TESTLIB.ADD(2, 3)", true, true, 0},
        {3, "TESTLIB.ADD(x, 1)", true, true, kLibraryNotifyAll},
        {2, "TESTLIB.ADD(x, 1)", true, true, kLibraryNotifyOwn},
    };
    for (const Case& c : cases) {
        // The flags come from LOAD, so the library is loaded anew for each case.
        unload_user_function_libraries();
        test_library().set_load(c.load_result, 0);
        ValueCell cell{};
        CodeNode* node = root_node(c.text, cell);
        ASSERT_NE(node, nullptr) << c.text;
        EXPECT_EQ(node->opcode, OP_USER_CALL);
        // The count is 8 for each of the two arguments, 16 in all cases. A trigger leaf is not
        // counted in it.
        EXPECT_EQ(value_top16(node->slots[0]), 8 * 2) << c.text;
        EXPECT_EQ(user_call_library_flags(node) & ~kLibraryUsed, c.flags) << c.text;
        // Constants have no leaf, so the children are the trigger, if there is one, and x. ADD(x,
        // 1) under a notifying library has 2, and ADD(2, 3)~ has 1.
        EXPECT_EQ(node->children, (c.trigger ? 1 : 0) + (std::strstr(c.text, "x") ? 1 : 0))
            << c.text;
        EXPECT_EQ((cell.flags & kCellVolatile) != 0, c.is_volatile) << c.text;
        Symbol* notification = user_library_globals.user_function_libraries->notification_symbol;
        EXPECT_EQ(notification != nullptr, c.flags != 0) << c.text;
        if (c.flags & kLibraryNotifyOwn) {
            EXPECT_EQ(user_call_notification_symbol(node), notification);
        }

        // At run time the entry gets its values and the notification symbols are invalidated.
        invalidated.clear();
        // The run-time values are handed over directly, so the result is 4 + 1 = 5 even for the
        // cases whose text says 2 and 3.
        double values[2] = {4.0, 1.0};
        EXPECT_EQ(call_user_function(context, node, values, 2), 5.0);
        EXPECT_EQ(invalidated,
                  c.flags ? std::vector<Symbol*>{notification} : std::vector<Symbol*>{})
            << c.text;
    }
}

TEST_F(UserLibraryTest, NotificationSymbolSumsTheValuesItDependsOn) {
    test_library().set_load(3, 0);
    Symbol* x = add_value("x", 1.0);
    Symbol* y = add_value("y", 2.0);
    ValueCell a{}, b{};
    root_node("TESTLIB.ADD(x, y)", a);
    root_node("TESTLIB.ADD(y, 3)", b);
    Symbol* n = user_library_globals.user_function_libraries->notification_symbol;
    ASSERT_NE(n, nullptr);
    auto* cell = static_cast<ValueCell*>(n->cells);
    // The first call puts x in the chain and then y in front of it. The second call finds y
    // already there, and its constant 3 adds nothing.
    std::vector<Symbol*> read;
    for (CodeLeaf* l = cell_leaf_chain_of(cell); l; l = l->next_leaf) {
        read.push_back(l->symbol);
        EXPECT_EQ(l->owner, n);
    }
    EXPECT_EQ(read, (std::vector<Symbol*>{y, x}));  // y added once, in front
    auto* first = cell_leaf_chain_of(cell);
    auto* add = static_cast<CodeNode*>(first->parent);
    // Two values need one addition: y is its first operand, x is in slot 1, and the cell itself is
    // the parent. Adding y twice would have put a second addition on top.
    EXPECT_EQ(add->opcode, OP_ADD);
    EXPECT_EQ(add->parent, cell);
    EXPECT_EQ(first->next_leaf->parent, add);
    EXPECT_EQ(first->next_leaf->slot, 1);
}

TEST_F(UserLibraryTest, SamplingLibraryBindsTheDeclaredValueToItsEvent) {
    write_profile("LibraryPath=" + mocar_folder());
    // The event and the value share a name, and that is how the sampling call finds the event to
    // bind to the value.
    Event* event = add_event("demand", 1);
    Symbol* value = add_value("demand");
    ValueCell cell{};
    CodeNode* node = root_node("MOCAR.NORMAL(10, 2)", cell);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(user_library_globals.user_function_libraries->flags & ~kLibraryUsed,
              kLibrarySampling);
    EXPECT_NE(log.find("Jov Monte Carlo DLL"), std::string::npos);
    EXPECT_TRUE(value->value_flags & 0x8000);
    EXPECT_TRUE(value->value_flags & kValueHasInfluences);
    ASSERT_NE(value->influence_list, nullptr);
    EXPECT_EQ(value->influence_list->event, event);
    // Both arguments are constants and have no leaf.
    EXPECT_EQ(node->children, 1);  // the trigger
    EXPECT_TRUE(cell.flags & kCellVolatile);

    // The third number follows the two arguments: 1 asks for the mean and 0 for a sample. No
    // generator is installed yet, so the mean must come out without a draw.
    double mean_asked[3] = {10, 2, 1};
    EXPECT_EQ(call_user_function(context, node, mean_asked, 3), 10.0);
    user_library_engine_services.uniform_random = [](RunContext&) { return next_uniform; };
    double sample[3] = {10, 2, 0};
    next_uniform = 0.25;  // v1 = v2 = -0.5 in the polar method
    // Both draws give 2 * 0.25 - 1 = -0.5, so s = 0.25 + 0.25 = 0.5. That is below 1, so the pair
    // is accepted at once; the factor is about 1.665 and the sample about 8.335.
    const double s = 0.5;
    EXPECT_NEAR(call_user_function(context, node, sample, 3),
                10 + 2 * -0.5 * std::sqrt(-2 * std::log(s) / s), 1e-12);

    ValueCell refused{};
    // The call compiles without an error and is refused only when it is made.
    CodeNode* gamma = root_node("MOCAR.GAMMA(1, 2)", refused);
    double values[3] = {1, 2, 1};
    EXPECT_EQ(raised_text([&] { call_user_function(context, gamma, values, 3); }),
              "Gamma distribution only available for discrete named distributions.");
}

TEST_F(UserLibraryTest, CallbacksReadTheRunContextAndEvents) {
    load_user_function_library("TESTLIB");
    auto entry = [](const char* name) {
        return reinterpret_cast<UserValueEntry>(
            resolve_user_function_entry(*user_library_globals.user_function_libraries, name));
    };
    context.expected_value = 3;
    context.certain_equivalent = 2;
    // The library packs both values into one number: 2 * 1000 + 3.
    EXPECT_EQ(entry("ROOT")(2, nullptr, 0), 2003.0);

    Event* a = add_event("A", 2);
    Event* b = add_event("Bee", 3);
    Event* c = add_event("C", 2);
    // Only the address matters: an event with a current group counts as being on the path, so C
    // reads as -2 whatever its current_state holds.
    BranchGroup group{};
    a->current_group = &group;
    a->current_state = 1;
    b->current_group = &group;
    b->current_state = -1;  // don't gamble
    c->current_state = 0;   // not on the path
    double three = 3;
    // With 3 added, the states become the digits 4, 2 and 1, so negative states stay readable in
    // one number.
    EXPECT_EQ(entry("STATES")(2, &three, 1), 421.0);  // 1, -1, -2 in definition order, plus 3

    // 8 + 4 x 3 + 4 + (5 + 7 + 5) + 4 + 140 = 185, rounded up to 192.
    EXPECT_EQ(entry("SNAPSHOT")(2, nullptr, 0), 192.0);
    EXPECT_EQ(entry("UNUSED13")(2, nullptr, 0), 0.0);
    auto global_alloc = reinterpret_cast<UflGlobalAlloc>(user_function_callbacks.slots[12]);
    auto* block = static_cast<unsigned char*>(global_alloc(0x40, 64));  // zero-filled
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::count(block, block + 64, 0), 64);
    std::free(block);

    // The hook does nothing; it only has to be there for the call that does pass a callback.
    user_library_engine_services.set_endpoint_check = [](UserFunctionCallback) {};
    double update[2] = {0x40, 0};
    EXPECT_EQ(raised_text([&] { entry("UPDATE")(2, update, 2); }),
              "Update mode requires check endpoint callback");
    // The mode is stored before the callback is checked, so it stays set although the call failed.
    EXPECT_EQ(context.rollback_state.flags.update_mode, 0x40);
    double update_ok[2] = {0x40, 1};
    EXPECT_NO_THROW(entry("UPDATE")(2, update_ok, 2));

    EXPECT_THROW(entry("RANDOM")(2, nullptr, 0), JovError);  // no generator installed
    user_library_engine_services.uniform_random = [](RunContext&) { return 0.625; };
    EXPECT_EQ(entry("RANDOM")(2, nullptr, 0), 0.625);
}

TEST_F(UserLibraryTest, SnapshotLayoutOfOneEvent) {
    Event* e = add_event("E", 2);
    (void)e;
    expression_globals.expression_model_marks.attribute_count = 1;
    context.rollback_state.flags.simulation_mode = 2;
    // Distinct values, 100 to 134, so that the first and last words checked below show where the
    // copied block starts and ends.
    for (int i = 0; i < 35; ++i) context.engine_random_state[i] = 100 + i;
    auto* block = static_cast<unsigned char*>(snapshot_event_states(context));
    ASSERT_NE(block, nullptr);
    // Copied bytewise because the fields behind the name are not aligned: the one-letter name and
    // the zero after it push the next word to offset 22.
    auto word = [&](int offset) {
        std::int32_t v;
        std::memcpy(&v, block + offset, 4);
        return v;
    };
    // The 35 random words start at offset 26 and end at 26 + 140 = 166. The size stored is the
    // rounded one.
    EXPECT_EQ(word(0), 168);  // 166 rounded up
    EXPECT_EQ(word(4), 1);
    EXPECT_EQ(word(8), 2);
    EXPECT_EQ(word(12), 1);
    EXPECT_EQ(word(16), 1);
    EXPECT_EQ(block[20], 'E');
    EXPECT_EQ(block[21], 0);
    EXPECT_EQ(word(22), 2);
    EXPECT_EQ(word(26), 100);
    EXPECT_EQ(word(26 + 4 * 34), 134);
    std::free(block);
}

TEST_F(UserLibraryTest, EventStatesAreLoggedLastDefinedFirst) {
    Event* a = add_event("A", 2);
    Event* b = add_event("B", 3);
    Event* c = add_event("C", 2);
    // Static, because event A keeps a pointer to this array beyond the block that fills it.
    static StateName* names[2];
    auto make_name = [this](const char* text) {
        // The text lies in the same block as its header, so the size grows with its length.
        auto* n = zeroed<StateName>(sizeof(StateName) + std::strlen(text));
        n->length = static_cast<std::uint16_t>(std::strlen(text));
        std::memcpy(n->text, text, n->length);
        return n;
    };
    names[0] = make_name("x");
    names[1] = make_name("y");
    // Only A gets state names. B and C are logged by number, counted from 1, so B's state 0
    // appears as s1.
    a->state_names = names;
    BranchGroup group{};
    a->current_group = b->current_group = &group;
    a->current_state = 1;
    b->current_state = 0;
    c->current_state = -1;
    log.clear();
    log_event_states(context);
    EXPECT_EQ(log, "\r\nEvent states:\r\n\tset C.(inactive);\r\n\tset B.s1;\r\n\tset A.y;\r\n");
    // C's state stays -1; being on the path now is what turns the wording from inactive to don't
    // gamble.
    c->current_group = &group;
    log.clear();
    log_event_states(context);
    EXPECT_EQ(log, "\r\nEvent states:\r\n\tset C.(don't gamble);\r\n\tset B.s1;\r\n\tset A.y;\r\n");

    struct Case {
        const Event* event;
        const char* name;
        int state;
    } cases[] = {{b, "s3", 3},  {b, "x3", -1}, {b, "s 12x", 12}, {b, "s-2", -2}, {b, "s", 0},
                 {b, "S3", -1}, {a, "y", 1},   {a, "Y", -1},     {a, "s1", -1}};
    // Without state names, a lower-case s is followed by a number read leniently: blanks before it
    // and text after it are ignored, a missing number gives 0, and the event's state count sets no
    // limit. With state names, only an exact match counts, so s1 is unknown to A.
    for (const Case& k : cases) EXPECT_EQ(event_find_state(*k.event, k.name), k.state) << k.name;
}

}  // namespace
}  // namespace jov
