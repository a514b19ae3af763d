/*
 * Exercises the life of a run context and its compiled model: the state they start in, how Reset
 * gives back what a run allocated, and which context an engine error finds as the current one. A
 * shared fixture owns one context with its model; a helper plants pool blocks, symbols and an
 * event in them, a test then calls Reset or raises an error, and the pools and pointers are
 * inspected. Further tests cover clearing symbol flags, resetting events, symbol lookup, run
 * options and the fast sequence questions. Hooks, settings and the error state are shared by the
 * whole process, so what a test changes there can reach the next one.
 */
#include "engine/run_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "lang/code.h"
#include "lang/settings.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "platform/profile.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// The model is not made the current run context: the tests that need it set it themselves.
class RunContextTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    RunContextTest() : fixture::ModelUnderTest({.make_current = false}) {}

    // The baseline is taken once the fixture's model and context exist, so their own standing use
    // of the general pool is not counted. TearDown compares while both are still alive: a test has
    // to bring the pool back to this level itself and cannot count on the destructors.
    void SetUp() override { general_before_ = pool_bytes_used(pool_state.general_pool); }
    void TearDown() override {
        // run_context_reset_hooks() returns a reference to one shared object, so lambdas a test
        // put there would go on being called by resets in later tests.
        run_context_reset_hooks() = RunContextResetHooks{};
        EXPECT_EQ(pool_bytes_used(pool_state.general_pool), general_before_);
    }

    // Fills the model with a few symbols and events and the engine pool with
    // per-run blocks, as a compile and a run would.
    void compile_and_run() {
        // Each name is looked up as one that must not exist right before its symbol is made. The
        // tests here make no symbol without a lookup of the same name just before it.
        for (const char* name : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta",
                                 "theta", "iota", "kappa", "lambda"}) {
            lookup_value_name(model, name, kMustNotExist, false);
            new_symbol(model, kKwValue, name);
        }
        auto* e = fixture::pool_zeroed<Event>(model);
        // Two bytes copy the letter and its terminating zero; name_length counts the letter alone.
        std::memcpy(e->name, "E", 2);
        e->name_length = 1;
        e->state_count = 2;
        e->default_state = -1;
        model.event_list = e;

        DistributionCollector& c = context.distribution_collector;
        // Base and cursor start out equal, as in a buffer with nothing written yet. These blocks
        // belong to the engine pool, so once the pool is released the pointers have to be nulled
        // too or they would dangle.
        c.base_record = pool_alloc_checked(context.engine_pool, 400);
        c.current_record = c.base_record;
        c.base_utility_record = pool_alloc_checked(context.engine_pool, 400);
        c.current_utility_record = c.base_utility_record;
        c.area_base = pool_alloc_checked(context.engine_pool, 1000);
        c.area_cursor = c.area_base;
        c.capture_area = pool_alloc_checked(context.engine_pool, 64);
        for (int i = 0; i < 3; ++i) {
            // The first word of each block holds the previous head, which makes an intrusive list.
            // After three rounds the head is the third block, which leads to the second and then
            // the first.
            void* block = pool_alloc_checked(context.engine_pool, 48);
            *static_cast<void**>(block) = context.saved_probability_states;
            context.saved_probability_states = block;
        }
        // The address is dropped on purpose: only a release of the whole rollback pool can give
        // this block back.
        pool_alloc_checked(context.rollback_state.rollback_pool, 100);
        context.run_document = reinterpret_cast<CJovInputDoc*>(this);  // only compared, never read
        // Values other than zero, so that a later check for 0.0 shows that Reset wrote them.
        context.expected_value = 12.5;
        context.certain_equivalent = 11.0;
    }

private:
    fixture::BatchSession batch_;
    std::uint32_t general_before_ = 0;
};

// Several members hold the address of the context they sit in, so a byte-wise copy of a context
// would still point into its source. The engine pool and the compile pool begin with no bytes in
// use, which lets other tests read any use above zero as made by a run or a compile.
TEST_F(RunContextTest, AFreshContextPointsAtItself) {
    RunContext fresh;
    EXPECT_EQ(fresh.distribution_intervals, 500);
    EXPECT_EQ(fresh.partial_copy, 1);
    EXPECT_EQ(fresh.compiled_model, nullptr);
    EXPECT_EQ(fresh.run_options, nullptr);
    EXPECT_EQ(fresh.link_context, &fresh);
    EXPECT_EQ(fresh.rollback_state.run_context, &fresh);
    EXPECT_EQ(fresh.distribution_collector.owner, &fresh);
    EXPECT_EQ(fresh.own_policy_store.owner, &fresh);
    EXPECT_EQ(fresh.endpoint_database.run_context, &fresh);
    EXPECT_EQ(fresh.policy_store_in_use, nullptr);
    EXPECT_EQ(fresh.depth, 0);
    EXPECT_EQ(fresh.reduction_request.reduced_states, 3);
    EXPECT_EQ(fresh.rollback_state.flags.evaluation_method, -1);
    EXPECT_EQ(fresh.rollback_state.flags.fast_sequence, 1);
    EXPECT_EQ(fresh.rollback_state.flags.update_mode, 1);
    EXPECT_EQ(pool_bytes_used(fresh.engine_pool), 0u);

    CompiledModel m;
    EXPECT_TRUE(compiled_model_is_empty(m));
    // The value 2 is also what the fast sequence test sets before each round in which a message is
    // expected; after a refusal the field holds 0.
    EXPECT_EQ(m.fast_sequence_evaluation, 2);
    EXPECT_EQ(m.gamble_override_mode, -2);
    EXPECT_EQ(m.recursion_budget, 1);
    EXPECT_EQ(pool_bytes_used(m.compile_pool), 0u);
}

TEST_F(RunContextTest, ResetReleasesTheCompiledProgramAndEveryPool) {
    compile_and_run();
    EXPECT_GT(pool_bytes_used(model.compile_pool), 0u);
    EXPECT_GT(pool_bytes_used(context.engine_pool), 0u);
    EXPECT_FALSE(compiled_model_is_empty(model));

    // The event belongs to the model that Reset is about to empty, so a pointer left here would
    // refer to released memory.
    context.rollback_state.information.information_event = model.event_list;
    context.Reset(true, true);

    EXPECT_TRUE(compiled_model_is_empty(model));
    EXPECT_EQ(pool_bytes_used(model.compile_pool), 0u);
    EXPECT_EQ(pool_bytes_used(context.engine_pool), 0u);
    EXPECT_EQ(context.saved_probability_states, nullptr);
    EXPECT_EQ(context.distribution_collector.base_record, nullptr);
    EXPECT_EQ(context.distribution_collector.area_base, nullptr);
    EXPECT_EQ(context.distribution_collector.capture_area, nullptr);
    EXPECT_EQ(context.rollback_state.information.information_event, nullptr);
    EXPECT_EQ(context.run_document, nullptr);
    EXPECT_EQ(context.expected_value, 0.0);
    // Reset empties the model but does not detach it: the context still points to the same model
    // and its link context is itself again, so it can be used for another compile at once.
    EXPECT_EQ(context.compiled_model, &model);
    EXPECT_EQ(context.link_context, &context);

    // The model compiles again from nothing: no stale index survives.
    EXPECT_EQ(lookup_value_name(model, "alpha", kNoCheck, false), nullptr);
    // Making the symbol after the reset and finding the very same pointer shows that the name
    // index was rebuilt along with the symbols, not merely emptied.
    Symbol* again = new_symbol(model, kKwValue, "alpha");
    EXPECT_EQ(lookup_value_name(model, "alpha", kMustExist, false), again);
    // The compile pool is emptied with both arguments false as well, so its release depends on
    // neither of them.
    context.Reset(false, false);
    EXPECT_EQ(pool_bytes_used(model.compile_pool), 0u);
}

// Information mode exempts the sample arrays and their capacity only; the compiled program and the
// engine pool go as in an ordinary Reset. The arrays are compared by address, so a reallocated
// copy with equal contents would fail.
TEST_F(RunContextTest, ResetInInformationModeKeepsTheCollectorsSamples) {
    compile_and_run();
    std::vector<double> probabilities(8), values(8);
    DistributionCollector& c = context.distribution_collector;
    c.sample_probabilities = probabilities.data();
    c.sample_values = values.data();
    c.sample_capacity = 8;
    context.rollback_state.information.information_mode = 1;

    context.Reset(true, true);

    EXPECT_EQ(c.sample_probabilities, probabilities.data());
    EXPECT_EQ(c.sample_values, values.data());
    EXPECT_EQ(c.sample_capacity, 8u);
    EXPECT_TRUE(compiled_model_is_empty(model));
    EXPECT_EQ(pool_bytes_used(model.compile_pool), 0u);
    EXPECT_EQ(pool_bytes_used(context.engine_pool), 0u);
    // The Reset that honours the mode also clears it, so a later Reset starts without it unless it
    // is set again.
    EXPECT_EQ(context.rollback_state.information.information_mode, 0);
    // The planted arrays are the test's own, not the collector's to free with the context.
    c.sample_probabilities = nullptr;
    c.sample_values = nullptr;
}

// The log is at namespace scope because the hook lambdas capture nothing. It outlives the test,
// hence the clear before use.
std::vector<std::string> hook_calls;

TEST_F(RunContextTest, ResetCallsTheLaterStagesInOrderAndReleasesPolicyData) {
    hook_calls.clear();
    RunContextResetHooks& hooks = run_context_reset_hooks();
    hooks.close_scanner = [] { hook_calls.push_back("scanner"); };
    hooks.reset_analysis_state = [] { hook_calls.push_back("analysis"); };
    hooks.unwind_evaluation = [](RunContext&) { hook_calls.push_back("unwind"); };
    hooks.clear_compiler_state = [] { hook_calls.push_back("compiler"); };
    hooks.release_spreadsheet = [](RunContext& c) {
        // The compiled program is still there for the spreadsheet release.
        EXPECT_FALSE(compiled_model_is_empty(*c.compiled_model));
        hook_calls.push_back("spreadsheet");
    };
    hooks.clear_run_globals = [] { hook_calls.push_back("globals"); };
    hooks.reset_libraries = [] { hook_calls.push_back("libraries"); };
    // One hook serves both stores and tells them apart by owner: the context sets it in its own
    // store, while the value-initialised document store has null there.
    hooks.release_policy_store = [](PolicyDataStore& store, bool refresh) {
        hook_calls.push_back(store.owner ? "own store" : "document store");
        EXPECT_TRUE(refresh);
    };
    compile_and_run();
    PolicyDataStore document_store{};
    context.policy_store_in_use = &document_store;

    context.Reset(true, true);
    // The order matters: the spreadsheet release still needs the compiled program, and the policy
    // stores come last, the one in use ahead of the context's own.
    const std::vector<std::string> expected = {"scanner",   "analysis",       "unwind",
                                               "compiler",  "spreadsheet",    "globals",
                                               "libraries", "document store", "own store"};
    EXPECT_EQ(hook_calls, expected);

    // A run that borrows policy data leaves it alone.
    hook_calls.clear();
    context.rollback_state.policy.keep_policy_data = 1;
    context.ReleaseResults(true, true);
    EXPECT_TRUE(hook_calls.empty());
}

// raise_engine_error runs the installed hooks before the exception reaches the caller, so the
// cleanup can be checked right after each throw. The same error is raised twice, and only
// command_program_running differs between the two outcomes.
TEST_F(RunContextTest, ErrorPathClearsFlagsAndResetsTheCurrentContext) {
    fixture::ErrorHooksCleared hooks{fixture::kParserErrorHooks};
    install_run_context_error_hooks();
    // The fixture does not make its context current, so without this binding the error hooks would
    // have no run to clean up.
    RunBinding binding(context);

    // Inside a command program the context survives; only its flags go.
    compile_and_run();
    context.command_program_running = 1;
    // Two ordinary flags are set beside one link flag; only the link flag may be left after the
    // error.
    model.symbol_list->state_word = 0x1 | 0x10 | kLinkMetricPlaceholder;
    EXPECT_THROW(raise_engine_error(kErrInvalidFileFormat), JovError);
    EXPECT_FALSE(compiled_model_is_empty(model));
    EXPECT_EQ(model.symbol_list->state_word, kLinkMetricPlaceholder);

    context.command_program_running = 0;
    EXPECT_THROW(raise_engine_error(kErrInvalidFileFormat), JovError);
    EXPECT_TRUE(compiled_model_is_empty(model));
    EXPECT_EQ(pool_bytes_used(model.compile_pool), 0u);
    EXPECT_EQ(pool_bytes_used(context.engine_pool), 0u);
}

// Where nothing is bound, the thread's run record stands in: a binding (of null too) comes
// before it, another thread does not see it, and a context that goes takes itself out of it.
TEST_F(RunContextTest, TheThreadsRunRecordStandsInWhereNothingIsBound) {
    ASSERT_EQ(bound_run_context(), nullptr);
    RunContext other;
    RunContext* record = &context;
    // What is kept is the address of the local pointer, not its value. Later assignments to record
    // are therefore seen without another call, and the address has to be forgotten before record
    // goes out of scope.
    keep_run_record(&record);
    // The guard is declared after record, so it is destroyed first, also when an exception leaves
    // the test. After the explicit forget at the end it runs once more with nothing kept.
    struct Forget {
        RunContext** record;
        ~Forget() { forget_run_record(record); }
    } forget{&record};
    EXPECT_EQ(bound_run_context(), &context);
    {
        RunBinding binding(other);
        EXPECT_EQ(bound_run_context(), &other);
        // Binding null differs from having no binding: the lookup stops here and does not fall
        // through to the record. The two bindings end in reverse order, after which the record is
        // seen again.
        RunBinding unbound(nullptr);
        EXPECT_EQ(bound_run_context(), nullptr);
    }
    EXPECT_EQ(bound_run_context(), &context);
    // The record is read as its owner has it now.
    record = &other;
    EXPECT_EQ(bound_run_context(), &other);
    // Starts as a real context, so a null afterwards must have been written by the thread. The
    // join comes before the read, which rules out a race on the captured variable.
    RunContext* seen = &context;
    std::thread([&seen] { seen = bound_run_context(); }).join();
    EXPECT_EQ(seen, nullptr);

    // The error path resets the run the record holds.
    {
        fixture::ErrorHooksCleared hooks{fixture::kParserErrorHooks};
        install_run_context_error_hooks();
        record = &context;
        compile_and_run();
        EXPECT_THROW(raise_engine_error(kErrInvalidFileFormat), JovError);
        EXPECT_TRUE(compiled_model_is_empty(model));
    }

    auto going = std::make_unique<RunContext>();
    record = going.get();
    // The destructor writes null through the kept address into the local pointer, so the record
    // never names a context that is gone.
    going.reset();
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(bound_run_context(), nullptr);

    // Forgetting another record leaves this one kept; forgetting this one keeps none.
    record = &context;
    RunContext* elsewhere = &other;
    forget_run_record(&elsewhere);
    EXPECT_EQ(bound_run_context(), &context);
    forget_run_record(&record);
    EXPECT_EQ(bound_run_context(), nullptr);
}

TEST_F(RunContextTest, ClearSymbolFlagsKeepsOnlyTheLinkState) {
    for (const char* name : {"plain", "series"}) {
        lookup_value_name(model, name, kMustNotExist, false);
        new_symbol(model, kKwValue, name);
    }
    Symbol* plain = model.FindSymbol("plain");
    Symbol* series = model.FindSymbol("series");
    // All the low flags are set together with every link bit, so the expected result is exactly
    // the link mask.
    plain->state_word = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | kLinkStateBits;
    series->kind = kKwSeries;
    series->rows = 3;     // low bound
    series->columns = 7;  // high bound
    // The bounds 3 to 7 are inclusive, which makes 7 - 3 + 1 = 5 elements. The sixth byte is a
    // guard whose different value would reveal a write past the end.
    std::uint8_t flags[6] = {1, 1, 1, 1, 1, 0xAA};
    series->element_flags = flags;
    series->state_word = 0x4;

    context.ClearSymbolFlags();
    EXPECT_EQ(plain->state_word, kLinkStateBits);
    EXPECT_EQ(series->state_word, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(flags[i], 0) << i;
    EXPECT_EQ(flags[5], 0xAA);  // past the series' elements
}

TEST_F(RunContextTest, ClearSymbolFlagsListsTheSeriesInTheOrderMade) {
    // More symbols than the walk fetches ahead, series among them at both ends and in runs.
    std::vector<std::uint32_t> words;
    for (int i = 0; i < 90; ++i) {
        // 37 and 90 share no factor, so the 90 names are all different and the must-not-exist
        // lookup holds. The numbers run 0, 37, 74, 21 and so on, which keeps the order of making
        // apart from the order of names.
        const std::string name = "s" + std::to_string((i * 37) % 90);  // made out of name order
        lookup_value_name(model, name.c_str(), kMustNotExist, false);
        Symbol* s = new_symbol(model, kKwValue, name);
        // Remainders 3 and 4 give neighbouring pairs such as 3 and 4, or 10 and 11. Each remainder
        // occurs 13 times below 90, and 0 and 89 have neither, hence the 2 + 13 + 13 series
        // expected below.
        if (i == 0 || i == 89 || i % 7 == 3 || i % 7 == 4) s->kind = kKwSeries;
        s->state_word = static_cast<std::uint32_t>(i) * 0x0111u;
        words.push_back(s->state_word);
    }
    std::vector<Symbol*> expected;
    for (Symbol* s : model.symbols)
        if (s->kind == kKwSeries) expected.push_back(s);
    ASSERT_EQ(expected.size(), 2u + 13u + 13u);

    std::vector<Symbol*> listed;
    context.ClearSymbolFlags(&listed);
    EXPECT_EQ(listed, expected);
    // The words were stored in the order of making, so comparing by index also requires
    // model.symbols to be in that order, unlike the linked symbol list, which is sorted by name.
    for (std::size_t i = 0; i < model.symbols.size(); ++i)
        EXPECT_EQ(model.symbols[i]->state_word, words[i] & kLinkStateBits) << i;
}

TEST_F(RunContextTest, ResetEventsSetsDefaultStates) {
    struct Case {
        int default_state;
        int expected;
    };
    // A default of -1 stands for none and becomes state 0; other defaults are passed on as they
    // are.
    const Case cases[] = {{-1, 0}, {0, 0}, {2, 2}};
    std::vector<Event> events(3);
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::memset(static_cast<void*>(&events[i]), 0, sizeof(Event));
        events[i].default_state = cases[i].default_state;
        // State 1 is not expected in any of the cases, so an event that was skipped cannot pass by
        // chance.
        events[i].current_state = 1;
        events[i].flags = kEventActive | kEventDefaultAnswered;
        // Any non-null address will do: it is compared with null and never read as a group.
        events[i].current_group = reinterpret_cast<BranchGroup*>(&events[i]);
        events[i].next = i + 1 < events.size() ? &events[i + 1] : nullptr;
    }
    model.event_list = &events[0];
    std::vector<std::pair<Event*, int>> set_calls;
    // The replacement stores the state itself, because the checks below read current_state. It
    // captures a local by reference, so the previous setter is put back straight after the call,
    // ahead of an ASSERT that could leave the test early.
    EventStateSetter saved = set_event_state_setter([&](Event& e, int state) {
        set_calls.emplace_back(&e, state);
        e.current_state = state;
    });

    context.ResetEvents();
    set_event_state_setter(saved);
    ASSERT_EQ(set_calls.size(), 3u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(set_calls[i].first, &events[i]);
        EXPECT_EQ(events[i].current_state, cases[i].expected);
        EXPECT_EQ(events[i].flags, 0u);
        EXPECT_EQ(events[i].current_group, nullptr);
    }
    // The events live in a local vector while the model belongs to the fixture and outlives it, so
    // the list is detached before the vector is destroyed.
    model.event_list = nullptr;
}

TEST_F(RunContextTest, ResetEventsSetsEveryEventOfALongListInOrderWithItsDependantsIntact) {
    // More events than are fetched ahead at once, with dependants lists of several lengths (a
    // link without a symbol among them), so that the fetching crosses every kind of boundary.
    constexpr int kEvents = 21;
    std::vector<Symbol> symbols(5);
    std::vector<Event> events(kEvents);
    // Four links for each event are enough, since (i * 7) % 5 is at most 4. The lengths run 0, 2,
    // 4, 1, 3 and repeat, so empty lists occur as well.
    std::vector<InfluenceLink> links(kEvents * 4);
    std::vector<std::vector<const Symbol*>> expected_dependants(kEvents);
    std::size_t used = 0;
    for (int i = 0; i < kEvents; ++i) {
        Event& e = events[static_cast<std::size_t>(i)];
        std::memset(static_cast<void*>(&e), 0, sizeof(Event));
        e.default_state = i % 3 - 1;
        e.state_count = 2;
        e.next = i + 1 < kEvents ? &e + 1 : nullptr;
        for (int k = 0; k < (i * 7) % 5; ++k) {
            InfluenceLink& l = links[used++];
            l = InfluenceLink{};
            l.event = &e;
            l.symbol = (i + k) % 4 == 0 ? nullptr : &symbols[static_cast<std::size_t>(k)];
            // Links are pushed at the front, so event 1 with its two links lists k = 1 before k =
            // 0. The expected order is therefore read back from the finished list.
            l.next_of_event = e.dependants;
            e.dependants = &l;
        }
        for (const InfluenceLink* l = e.dependants; l; l = l->next_of_event)
            expected_dependants[static_cast<std::size_t>(i)].push_back(l->symbol);
    }
    model.event_list = &events[0];
    struct Call {
        const Event* event;
        int state;
        std::vector<const Symbol*> dependants;
    };
    std::vector<Call> calls;
    EventStateSetter saved = set_event_state_setter([&](Event& e, int state) {
        // The dependants are copied during the call, so the check covers the list as the setter
        // sees it and not only as it is after the reset.
        Call call{&e, state, {}};
        for (const InfluenceLink* l = e.dependants; l; l = l->next_of_event)
            call.dependants.push_back(l->symbol);
        calls.push_back(std::move(call));
    });

    context.ResetEvents();
    set_event_state_setter(saved);
    model.event_list = nullptr;
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kEvents));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].event, &events[i]);
        EXPECT_EQ(calls[i].state, std::max(events[i].default_state, 0));
        EXPECT_EQ(calls[i].dependants, expected_dependants[i]);
    }
}

TEST_F(RunContextTest, FindSymbolTakesTheFirstExactMatchInListOrder) {
    for (const char* name : {"b", "a", "B", "ab"}) {
        lookup_value_name(model, name, kMustNotExist, false);
        new_symbol(model, kKwValue, name);
    }
    // In ASCII, upper case comes before lower case, so the list begins B, a although b was made
    // first. The match is case-sensitive: "A" finds nothing while "a" exists.
    EXPECT_EQ(model.FindSymbol("a"), model.symbol_list->next);  // "B" sorts first
    EXPECT_EQ(model.FindSymbol("A"), nullptr);
    EXPECT_EQ(model.FindSymbol("ab")->name_view(), "ab");
    EXPECT_EQ(model.FindSymbol(""), nullptr);

    CompiledModel other;
    // References are pushed at the front, so the model added last comes first. A model may also
    // refer to itself.
    compiled_model_add_reference(model, &other);
    compiled_model_add_reference(model, &model);
    // Laid over the engine's untyped list nodes, so the order of these two fields has to match the
    // layout the engine writes.
    struct Node {
        Node* next;
        CompiledModel* model;
    };
    auto* first = static_cast<Node*>(model.referenced_models);
    EXPECT_EQ(first->model, &model);
    EXPECT_EQ(first->next->model, &other);
    EXPECT_EQ(first->next->next, nullptr);
    EXPECT_EQ(compiled_model_references(model), (std::vector<CompiledModel*>{&model, &other}));
}

TEST_F(RunContextTest, RunOptionsDefaultsAndByteWiseCopies) {
    RunOptions a;
    EXPECT_EQ(a.expression_optimization, 1);
    EXPECT_EQ(a.distributed_sampling, 1);
    EXPECT_EQ(a.samples_initial, 1000);
    EXPECT_EQ(a.samples_restart, 100);
    EXPECT_EQ(a.large_endpoint_display, 2);
    EXPECT_EQ(a.AlreadyActivePenalty, -1000000000.0);
    EXPECT_EQ(a.initial_alternatives_profile, 2);
    EXPECT_EQ(a.tornado_kind, -1);
    EXPECT_EQ(a.distribution_intervals, 500);
    EXPECT_EQ(a.distribution_graph_format, -1);

    RunOptions b;
    b.samples_initial = 5;
    b.AlreadyActivePenalty = -1.0;
    b.clear_outputs_silently = 1;
    // memcmp also compares any padding, so the equalities below need a constructor, CopyFrom and
    // SetDefaults that leave the same bytes there too.
    EXPECT_NE(std::memcmp(&a, &b, sizeof(RunOptions)), 0);
    a.CopyFrom(b);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(RunOptions)), 0);
    // At this point a still holds the changed values copied from b, so SetDefaults has to
    // overwrite them and cannot rely on a new object.
    a.SetDefaults();
    RunOptions defaults;
    EXPECT_EQ(std::memcmp(&a, &defaults, sizeof(RunOptions)), 0);
}

// The options copy the settings read from the profile; each case writes the profile and reads
// it again through the one reader.
TEST_F(RunContextTest, RunOptionsReadTheirProfileKeys) {
    const LangSettings saved_settings = lang_settings;
    const char* saved = std::getenv(kProfileEnvironmentVariable);
    // The value is copied because a later setenv may invalidate what getenv returned; after that
    // the pointer only tells whether the variable was set at all.
    std::string saved_value = saved ? saved : "";
    std::string path = ::testing::TempDir() + "run_options_profile.ini";
    setenv(kProfileEnvironmentVariable, path.c_str(), 1);

    struct Case {
        const char* contents;
        int allow;
        int ignore;
        double penalty;
    };
    // A key counts only under [Jov]: the same key under [Other] leaves the option at 0. A penalty
    // that is not a number leaves the default of -1000000000.0.
    const Case cases[] = {
        {"", 0, 0, -1000000000.0},
        {"[Jov]\r\nAllowEventAlreadyActive=1\r\nIgnoreUnsuppDataTypes=1\r\n"
         "AlreadyActivePenalty=-2500.5\r\n",
         1, 1, -2500.5},
        {"[Jov]\nAlreadyActivePenalty=lots\n", 0, 0, -1000000000.0},
        {"[Other]\nAllowEventAlreadyActive=1\n", 0, 0, -1000000000.0},
    };
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the contents are on disk
        // before the profile is read. Binary mode keeps the line ends as written.
        std::ofstream(path, std::ios::binary) << c.contents;
        apply_lang_settings(read_profile_settings());
        RunOptions o;
        o.ReadProfile();
        EXPECT_EQ(o.AllowEventAlreadyActive, c.allow) << c.contents;
        EXPECT_EQ(o.IgnoreUnsuppDataTypes, c.ignore) << c.contents;
        EXPECT_EQ(o.AlreadyActivePenalty, c.penalty) << c.contents;
    }
    std::remove(path.c_str());
    if (saved)
        setenv(kProfileEnvironmentVariable, saved_value.c_str(), 1);
    else
        unsetenv(kProfileEnvironmentVariable);
    lang_settings = saved_settings;
}

TEST_F(RunContextTest, FastSequenceQuestionsAreAskedOncePerModel) {
    // Nobody answers in batch mode: a non-linear objective turns fast sequence evaluation off.
    model.objective_nonlinear = 1;
    EXPECT_FALSE(context.CheckFastSequence());
    EXPECT_EQ(model.fast_sequence_evaluation, 0);
    EXPECT_EQ(model.linearity_question_asked, 1);
    // The halt question is not reached once the objective has already ruled fast sequence
    // evaluation out.
    EXPECT_EQ(model.halt_question_asked, 0);

    // Interactive: the questions are not repeated for the same model.
    error_state.batch_mode = 0;
    int asked = 0;
    fixture::TestHost host;
    host.box = [&](const std::string&, unsigned) {
        ++asked;
        return IDYES;
    };
    // Both questions now count as asked, the linearity one from the call above, so the stored 1 is
    // accepted without a message even though objective_nonlinear is still set.
    model.fast_sequence_evaluation = 1;
    model.halt_question_asked = 1;
    EXPECT_TRUE(context.CheckFastSequence());
    EXPECT_EQ(asked, 0);
    host.box = [&](const std::string&, unsigned) {
        ++asked;
        return IDNO;
    };

    // Resetting the model forgets which questions were asked, so the next check asks again. The
    // fields for the next round are therefore set after it.
    model.Reset();
    model.fast_sequence_evaluation = 2;
    model.objective_nonlinear = 1;
    EXPECT_FALSE(context.CheckFastSequence());  // "not linear" turns it off
    EXPECT_EQ(asked, 1);

    model.Reset();
    model.fast_sequence_evaluation = 2;
    model.pathprob_used = 1;
    asked = 0;
    std::vector<std::string> texts;
    // With pathprob the box is a notice to acknowledge and not a yes-or-no question, and
    // evaluation is refused although the host returns OK.
    host.box = [&](const std::string& text, unsigned) {
        texts.push_back(text);
        return IDOK;
    };
    EXPECT_FALSE(context.CheckFastSequence());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Fast sequence evaluation not valid with \"pathprob\" (\"$0\").");
}

TEST_F(RunContextTest, APlainObjectiveReferenceNeedsNoLinearityQuestion) {
    lookup_value_name(model, "profit", kMustNotExist, false);
    Symbol* profit = new_symbol(model, kKwValue, "profit");
    // The smallest compiled objective: a single leaf that refers to one symbol. The check can see
    // from its form that it is linear and asks nothing about it.
    auto* leaf = static_cast<CodeLeaf*>(pool_alloc_checked(model.compile_pool, sizeof(CodeLeaf)));
    std::memset(static_cast<void*>(leaf), 0, sizeof(CodeLeaf));
    leaf->slot = kSlotRoot;
    leaf->flags = kLeafSymbolFlags;
    leaf->symbol = profit;
    ValueCell objective{kCellCompiled, leaf, 0.0};
    model.objective_function = &objective;
    // Makes the halt question due, so the test shows that only the linearity question is dropped;
    // the answer yes keeps fast sequence evaluation on.
    model.settings.halt_used = 1;

    error_state.batch_mode = 0;
    std::vector<std::string> texts;
    fixture::TestHost host;
    host.box = [&](const std::string& text, unsigned) {
        texts.push_back(text);
        return IDYES;
    };
    EXPECT_TRUE(context.CheckFastSequence());
    ASSERT_EQ(texts.size(), 1u);  // only the halt question
    // rfind with position 0 can match only at the start of the text, so a result of 0 means the
    // message begins with this prefix.
    EXPECT_EQ(
        texts[0].rfind("For Fast sequence evaluation to function properly, the conditions", 0), 0u);
}

}  // namespace
}  // namespace jov
