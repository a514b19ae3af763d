/*
 * Small decision programs are compiled into a model, written to an archive, read or copied into a
 * second model, and the two are compared as text, as lists of settings and as raw bytes. The first
 * fixture drives the event and sequence parsers directly and fills per-state arrays with known
 * numbers; the second runs the whole compile driver. Further tests write archives by hand or
 * overwrite chosen bytes to show what the loader refuses and what it spends. Both fixtures work on
 * parser globals, so setup, compilation and teardown must keep their order, also where a test
 * repeats them in a loop.
 */
#include "lang/model_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/log.h"
#include "core/textbuf.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/declarations.h"
#include "lang/driver.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/preprocessor.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "platform/archive.h"
#include "tests/support/model_fixture.h"

namespace jov {
namespace {

// ---- Fixture: programs compiled through the event and sequence parsers --------------------------

class ModelStoreTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    // Links the second context and the second model to each other, then clears the parser globals
    // before the sequence services are installed. Tests that loop over programs call this again by
    // hand, after TearDown and model.Release(), so it has to work on a used fixture as well as on
    // a fresh one.
    void SetUp() override {
        other_context.run_options = &options;
        other_context.compiled_model = &loaded;
        loaded.owning_run_context = &other_context;
        fixture::reset_parser_globals();
        reset_sequence_fields(model);
        install_sequence_expression_services();
    }

    void TearDown() override { fixture::leave_compiler_idle(); }

    // Reads event definitions and one sequence as the program parser does, then
    // gives every event per-state arrays with recognisable values and tallies.
    void compile(const std::string& text) {
        // Set for the whole parse and cleared again once the text is closed. The two sequence
        // flags further down are on for a shorter stretch, just while the sequence itself is read
        // and its dependent sets are flushed.
        expression_globals.compiling_program = 1;
        fixture::open_program_text(text, "stored");
        while (scanner_globals.the_scanner.current_kind == kKwChance ||
               scanner_globals.the_scanner.current_kind == kKwDecision) {
            // The kind has to be read before the scanner moves on, because the next call replaces
            // the keyword with the token after it.
            int kind = scanner_globals.the_scanner.current_kind == kKwChance ? kEventChance
                                                                             : kEventDecision;
            scan_next_token(scanner_globals.the_scanner);
            parse_event_definition(model, kind, 0);
        }
        if (scanner_globals.the_scanner.current_kind == kKwSequence) {
            // The first scan leaves the keyword and lands on the colon; the second lands on the
            // first word of the sequence, which is where the parser expects to start.
            scan_next_token(scanner_globals.the_scanner);
            scan_next_token(scanner_globals.the_scanner);
            expression_globals.compiling_sequence_section = 1;
            sequence_globals.influence_tracking = 1;
            parse_sequence_statement(model);
            // A sequence that stopped parsing early would otherwise pass as a shorter tree, and a
            // mistake in a test program would go unseen.
            if (scanner_globals.the_scanner.current_kind != kTokenEnd)
                raise_error_text("Unexpected data after the sequence");
            flush_dependent_sets(model);
            expression_globals.compiling_sequence_section = 0;
            sequence_globals.influence_tracking = 0;
        }
        fixture::close_program_text();
        expression_globals.compiling_program = 0;
        // The parsers leave these two marks in a global, while the archive header takes them from
        // the model's settings, so they are carried over by hand here.
        model.settings.has_decisions = event_model_marks.has_decisions;
        model.settings.has_chance_events = event_model_marks.has_chance_events;
        // A program without a sequence gets no arrays and no tallies. The test for a model without
        // a sequence depends on this, since it expects null arrays after the load.
        if (model.main_sequence) {
            double v = 1.5;
            for (Event* e = model.event_list; e; e = e->next) {
                // One array holds a double per state, or two per state when a utility is defined.
                // An event has two such arrays in one block, hence per_array * 16 bytes: two
                // states without a utility give per_array 2 and a block of 32 bytes.
                const std::size_t per_array =
                    static_cast<std::size_t>(e->state_count) * (model.utility_defined ? 2 : 1);
                auto* block = static_cast<double*>(pool_alloc_checked(
                    model.compile_pool, static_cast<std::uint32_t>(per_array * 16)));
                // v is raised before it is stored and runs on from event to event, so no two cells
                // share a value and a swapped array or event shows. The first cell is 1.75, then
                // 2.0, 2.25 and so on; steps of a quarter are exact in binary, which keeps the
                // expected bytes exact.
                for (std::size_t i = 0; i < per_array * 2; ++i) block[i] = (v += 0.25);
                e->state_values[0] = block;
                e->state_values[1] = block + per_array;
            }
            reset_sequence_statistics(model);
            tally_sequence(model, model.main_sequence, 1.0);
        }
    }

    // The check does not stop the caller: on a failed save the bytes written so far are still
    // returned, and the caller's own comparison fails next.
    std::vector<std::uint8_t> save(CompiledModel& m, int version = kArchiveFormatCurrent) {
        Archive ar(version);
        EXPECT_EQ(save_compiled_model(m, ar), 1);
        return ar.bytes();
    }

    // Loads the bytes; the failure's text is left in load_error.
    int load(CompiledModel& m, const std::vector<std::uint8_t>& bytes,
             int version = kArchiveFormatCurrent) {
        // The version given here decides how the bytes are read, and nothing ties it to the
        // version they were saved with; one test saves as format 4 and reads as format 3. The text
        // is cleared first so that a message from an earlier load cannot satisfy a later check.
        Archive ar(bytes, version);
        load_error.clear();
        return load_compiled_model(m, ar, &load_error);
    }

    std::string load_error;

    RunContext other_context;
    CompiledModel loaded;

private:
    // Members are built in this order, after the two models, and destroyed in reverse. The saved
    // services and error hooks are therefore dealt with while both models still exist.
    fixture::BatchSession batch_;
    fixture::ErrorHooksCleared hooks_{fixture::kParserErrorHooks};
    fixture::CompilerServicesSaved services_;
};

// ---- A full description of what a stored model carries
// --------------------------------------------

std::string name_of(const Event* e) { return e ? std::string(e->name, e->name_length) : "-"; }

// Declared ahead because the two functions call each other: a node describes the steps behind its
// groups, and a run of steps ends by describing the event node it reaches.
std::string describe_steps(const SequenceNode* node, int attribute_block_bytes);

// Turns a node into text made of field values and names, with no addresses, so that two models in
// different memory pools compare equal when they have the same content. The block size is passed
// down because a node does not record how long its own attribute block is.
std::string describe_node(const EventNode* n, int block_bytes) {
    char head[160];
    std::snprintf(head, sizeof head, "node(v%d c%u f%u k%d fl%u/%u s%d o%d d%d) %s", n->verb,
                  n->connective, n->form, n->kind, n->flags, n->rollback_flags, n->state_count,
                  n->objective, n->depth, name_of(n->event).c_str());
    std::string out = head;
    // Only the fixed data of a kind-2 node travels; a kind-1 node's slots are run-time work.
    if (n->kind == 2 && n->branch_slots) {
        out += " slots";
        // The slots are raw bytes, kBranchSlotBytes for each state, and are printed as numbers.
        for (int i = 0; i < n->state_count * static_cast<int>(kBranchSlotBytes); ++i)
            out += " " + std::to_string(n->branch_slots[i]);
    }
    // The second rollback pointer is read as an array of doubles. A block size of 32 gives four
    // numbers; a null pointer prints nothing, so a block lost in storage changes the text.
    if (n->rollback_pointers[1]) {
        auto* block = static_cast<const double*>(n->rollback_pointers[1]);
        out += " block";
        for (int i = 0; i < block_bytes / 8; ++i) out += " " + std::to_string(block[i]);
    }
    out += " [";
    for (const BranchGroup* g = n->first_group; g; g = g->next_group) {
        // Links between records cannot appear in the text, so the owner and the backward link are
        // checked while walking. This happens on each description, for the source as well as for
        // the loaded or copied model.
        EXPECT_EQ(g->owner, n);
        if (g->previous_group) {
            EXPECT_EQ(g->previous_group->next_group, g);
        }
        out += "g(v" + std::to_string(g->verb) + " c" + std::to_string(g->connective) + " f" +
               std::to_string(g->form) + ":";
        for (int i = 0; i < g->state_count; ++i) out += " " + std::to_string(g->states[i]);
        // What follows a branch hangs from its group, so the recursion goes through the group and
        // not through the node's own next pointer.
        out += ") -> " + describe_steps(g->next, block_bytes) + "; ";
    }
    return out + "]";
}

// Walks plain steps until the list ends or an event node turns up. Payoff cells are not mentioned:
// a loaded or copied model has none, so a text that listed them could not match its source.
// payoffs_with_cells covers that difference.
std::string describe_steps(const SequenceNode* node, int block_bytes) {
    std::string out;
    for (; node; node = node->next) {
        // The verb tells which structure a step really is, so it must be tested before the cast.
        // The walk stops at an event node because its continuations lie in its groups.
        if (node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision ||
            node->verb == kVerbChance)
            return out + describe_node(reinterpret_cast<const EventNode*>(node), block_bytes);
        out += "step(v" + std::to_string(node->verb) + " c" + std::to_string(node->connective) +
               " f" + std::to_string(node->form);
        if (node->verb == kVerbSet) {
            auto* s = reinterpret_cast<const SetNode*>(node);
            out += " " + name_of(s->event) + "." + std::to_string(s->state);
        }
        out += ") ";
    }
    return out + "end";
}

// The common yardstick of these tests: equal text means the same events in the same order, the
// same state names and array values, and the same tree. It reads utility_defined and
// node_block_bytes from the model to know how far to read, so those two must agree with the data
// the model really holds.
std::string describe(CompiledModel& m) {
    SequenceFields& f = sequence_fields(m);
    std::string out;
    for (Event* e = m.event_list; e; e = e->next) {
        char head[160];
        std::snprintf(head, sizeof head, "event %s k%d t%x r%u d%d n%d s%d:", name_of(e).c_str(),
                      e->kind, e->table_flags, e->reserved16, e->default_state, e->decision_number,
                      e->state_count);
        out += head;
        // An event may have a null name table, and the test in the loop condition then skips its
        // names.
        for (int i = 0; e->state_names && i < e->state_count; ++i)
            out += " " + std::string(e->state_names[i]->text, e->state_names[i]->length);
        const int per_array = e->state_count * (m.utility_defined ? 2 : 1);
        // The first array pointer stands for both: when it is null neither array is printed,
        // otherwise both are read for per_array values.
        for (int a = 0; a < 2 && e->state_values[0]; ++a)
            for (int i = 0; i < per_array; ++i) out += " " + std::to_string(e->state_values[a][i]);
        out += "\n";
    }
    // The placeholder's address differs from model to model, so just its presence is written, as 1
    // or 0.
    out += "initial " + name_of(f.initial_decision_event) + " placeholder " +
           std::to_string(f.set_placeholder != nullptr) + "\n";
    out += describe_steps(m.main_sequence, m.settings.node_block_bytes);
    return out;
}

// Payoff steps anywhere in the tree that carry expression cells.
int payoffs_with_cells(const SequenceNode* node) {
    int count = 0;
    for (; node; node = node->next) {
        if (node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision ||
            node->verb == kVerbChance) {
            for (BranchGroup* g = reinterpret_cast<const EventNode*>(node)->first_group; g;
                 g = g->next_group)
                count += payoffs_with_cells(g->next);
            // Nothing after an event node needs counting, because its steps were reached through
            // the groups above.
            return count;
        }
        // Set and stop steps are ruled out before the cast because they are not payoff nodes, and
        // reading cells from them would read some other field. Any remaining verb is treated as a
        // payoff, including the "use" steps at the head of some programs.
        if (node->verb != kVerbSet && node->verb != kVerbStop &&
            reinterpret_cast<const PayoffNode*>(node)->cells)
            ++count;
    }
    return count;
}

// The event-node list, which a load or copy leaves in tree order, first node first.
std::vector<EventNode*> event_nodes(CompiledModel& m) {
    std::vector<EventNode*> nodes;
    for (EventNode* n = sequence_fields(m).event_nodes; n; n = n->next_in_model) nodes.push_back(n);
    return nodes;
}

// Lists a node first, then the nodes behind each of its groups in group order. For "decide on
// Launch then gamble on Demand" that gives Launch, Demand. The result is compared with the model's
// own node list by address, so it checks both that the list is complete and that its order follows
// the tree.
std::vector<EventNode*> nodes_in_tree_order(const SequenceNode* node) {
    std::vector<EventNode*> out;
    for (; node; node = node->next) {
        if (node->verb == kVerbMaxDecision || node->verb == kVerbMinDecision ||
            node->verb == kVerbChance) {
            auto* n = reinterpret_cast<EventNode*>(const_cast<SequenceNode*>(node));
            out.push_back(n);
            for (BranchGroup* g = n->first_group; g; g = g->next_group) {
                std::vector<EventNode*> inner = nodes_in_tree_order(g->next);
                out.insert(out.end(), inner.begin(), inner.end());
            }
            return out;
        }
    }
    return out;
}

// The byte offsets used by the damage test are worked out from these names: six letters in each
// event name, "go" and "hold", "strong" and "weak". Changing a name or adding a state moves those
// offsets.
const char* const kLaunch =
    "decision Launch.{go, hold};\n"
    "chance Demand.{strong, weak} = {0.4};\n";
// Drill has two states and Oil three, so sizes taken from the wrong event would show.
const char* const kDrill =
    "decision Drill.{drill, skip};\n"
    "chance Oil.{dry, wet, soaking} = {0.5, 0.3};\n";

// Distinct values in every header setting, so that a field dropped or moved shows.
void give_settings(CompiledModel& m) {
    // The loop hands out 100 to 114, one number for each listed field. Settings that tell how much
    // data to read, such as node_block_bytes and utility_defined, are left alone, because changing
    // them would send describe past the real data. It must run after compile, which writes
    // settings of its own.
    CompileSettings& s = m.settings;
    std::int32_t v = 100;
    for (std::int32_t* p :
         {&s.halt_used, &s.poke_used, &s.user_function_used, &s.reserved, &s.option_g,
          &s.value_stride, &s.objective_or_attributes, &s.attribute_offset_bytes, &s.compile_time,
          &s.lottery_optimization, &s.verbose, &s.expression_storage, &s.series_storage,
          &s.lottery_storage, &s.decision_without_default})
        *p = v++;
    m.fast_sequence_evaluation = 0;
    m.get_pay_by_dialog = 1;
    m.linearity_question_asked = 2;
    m.halt_question_asked = 1;
    m.recursion_budget = 7;
    sequence_fields(m).decision_counter = 3;
}

// The order matters: the last test changes entry 21, the objective count, by its index. Up to the
// compile time at entry 25, an entry's position is also that word's position in the current
// header.
std::vector<std::int32_t> settings_of(CompiledModel& m) {
    SequenceFields& f = sequence_fields(m);
    const CompileSettings& s = m.settings;
    return {m.fast_sequence_evaluation,
            m.get_pay_by_dialog,
            m.utility_defined,
            s.halt_used,
            s.poke_used,
            m.objective_nonlinear,
            m.linearity_question_asked,
            m.halt_question_asked,
            s.user_function_used,
            s.has_decisions,
            f.initial_decision_found,
            f.min_decision_used,
            f.max_decision_used,
            s.has_chance_events,
            f.chance_used,
            s.requires_monte_carlo,
            s.reserved,
            s.option_g,
            s.value_stride,
            m.recursion_budget,
            f.attribute_count,
            f.objective_count,
            s.objective_or_attributes,
            s.attribute_offset_bytes,
            s.node_block_bytes,
            s.compile_time,
            s.lottery_optimization,
            s.verbose,
            s.expression_storage,
            s.series_storage,
            s.lottery_storage,
            f.decision_counter,
            s.decision_without_default};
}

// ---- Round trips --------------------------------------------------------------------------------

struct ProgramCase {
    const char* events;
    const char* sequence;
};

// The programs vary in connective words, in one group or several per node, in set and stop steps,
// and in plain and utility sequences. A program added here needs at least one step with expression
// cells, since the round-trip test expects the source to have some.
const std::vector<ProgramCase> kPrograms = {
    {kLaunch, "decide on Launch then gamble on Demand then get 10"},
    {kDrill,
     "decide to Drill.drill then pay 70 then gamble on Oil.dry then get 0\n"
     "                                              on Oil.wet then get 120\n"
     "                                              on Oil.soaking then get 270\n"
     "       to Drill.skip then get 0"},
    {kDrill, "use tolerance 400 then set Oil.wet then make a min decision to Drill then quit"},
    {kDrill, "always take a gamble on Oil then make a min decision about Drill then lose 1"},
    {kDrill,
     "dont take a chance on Oil.{dry, wet} then get 1\n                   on Oil.soaking then "
     "stop"},
    {kLaunch, "use utility 1, 2 then decide on Launch then gamble on Demand then receive 3"},
    {"decision Plain.{3};\n", "decide on Plain then get 1"},
};

TEST_F(ModelStoreTest, SavedModelsLoadBackWithTheSameStructureValuesAndSettings) {
    for (const ProgramCase& c : kPrograms) {
        SCOPED_TRACE(c.sequence);
        // The framework sets the fixture up once per test, so each program after the first needs
        // this by hand: leave the parsers idle, release the old model, then build the starting
        // state again.
        TearDown();
        model.Release();
        SetUp();
        ASSERT_NO_THROW(compile(std::string(c.events) + "sequence:\n" + c.sequence));
        give_settings(model);
        const std::vector<std::uint8_t> bytes = save(model);
        ASSERT_EQ(load(loaded, bytes), 1) << load_error;

        EXPECT_EQ(describe(loaded), describe(model));
        // The source must have expression cells and the loaded model none, which shows that they
        // are not stored. Without the first check the second could pass for a program that never
        // had any.
        EXPECT_GT(payoffs_with_cells(model.main_sequence), 0);
        EXPECT_EQ(payoffs_with_cells(loaded.main_sequence), 0);
        EXPECT_EQ(settings_of(loaded), settings_of(model));
        EXPECT_EQ(sequence_fields(loaded).path_count, sequence_fields(model).path_count);
        EXPECT_EQ(sequence_fields(loaded).tree_levels, sequence_fields(model).tree_levels);
        // The loader has to leave its node list in tree order, and the two checks below require
        // that no node or group is still marked as open once the tree is complete.
        EXPECT_EQ(event_nodes(loaded), nodes_in_tree_order(loaded.main_sequence));
        EXPECT_EQ(sequence_fields(loaded).innermost_open, nullptr);
        EXPECT_EQ(sequence_fields(loaded).current_group, nullptr);
        // Saving what was loaded gives the same bytes.
        EXPECT_EQ(save(loaded), bytes);
    }
}

TEST_F(ModelStoreTest, CopiesRebindEventsAndKeepTheSourceOrder) {
    for (const ProgramCase& c : kPrograms) {
        SCOPED_TRACE(c.sequence);
        TearDown();
        model.Release();
        SetUp();
        ASSERT_NO_THROW(compile(std::string(c.events) + "sequence:\n" + c.sequence));
        give_settings(model);
        // The copy keeps the source's 0x40 and has the lowest bit set as well, giving 0x41.
        model.state = 0x40;
        // The destination comes first and the source second.
        copy_compiled_model(loaded, model);

        EXPECT_EQ(loaded.state, 0x41);
        EXPECT_EQ(settings_of(loaded), settings_of(model));
        EXPECT_EQ(sequence_fields(loaded).path_count, sequence_fields(model).path_count);
        EXPECT_EQ(event_nodes(loaded), nodes_in_tree_order(loaded.main_sequence));
        // Per-state arrays are fresh and zero; everything else is as in the source.
        int events = 0;
        int source_events = 0;
        for (Event* e = model.event_list; e; e = e->next) ++source_events;
        for (Event* e = loaded.event_list; e; e = e->next, ++events) {
            // The source has arrays, so the copy must have them too. Checking the first pointer
            // here guards the reads below.
            ASSERT_NE(e->state_values[0], nullptr);
            const int per_array = e->state_count * (loaded.utility_defined ? 2 : 1);
            // Runs over both arrays through the first pointer, which works because the second
            // array starts right where the first ends, as the next check demands.
            for (int i = 0; i < 2 * per_array; ++i) EXPECT_EQ(e->state_values[0][i], 0.0);
            EXPECT_EQ(e->state_values[1], e->state_values[0] + per_array);
            EXPECT_EQ(e->influence_list, nullptr);
            EXPECT_EQ(e->probability_cells, nullptr);
            // The copy's events are matched to the source by name, and each must be a separate
            // object with a name table of its own.
            Event* source = model.FindEvent(name_of(e));
            ASSERT_NE(source, nullptr);
            EXPECT_NE(source, e);
            if (e->state_names) {
                EXPECT_NE(e->state_names, source->state_names);
            }
            // Fills the zeroed arrays with the source's values so that the two descriptions can
            // match further down. Both arrays are copied at once: per_array * 16 bytes, for
            // example 32 for two states without a utility. It has to come after the zero checks,
            // which it would defeat.
            std::memcpy(e->state_values[0], source->state_values[0],
                        static_cast<std::size_t>(per_array) * 16);
        }
        EXPECT_EQ(events, source_events);
        EXPECT_EQ(describe(loaded), describe(model));
        EXPECT_EQ(payoffs_with_cells(loaded.main_sequence), 0);
        // Every event the copy refers to is its own.
        for (EventNode* n : event_nodes(loaded))
            EXPECT_EQ(n->event, loaded.FindEvent(name_of(n->event)));
        // The copy stands alone: releasing the source leaves it whole.
        const std::string before = describe(loaded);
        // The description is taken before this release and again after it. A name, node or array
        // still borrowed from the source would now point into released memory, and the text could
        // change.
        model.Release();
        reset_sequence_fields(model);
        EXPECT_EQ(describe(loaded), before);
    }
}

TEST_F(ModelStoreTest, ModelWithoutSequenceStoresOneEndRecordAndLoadsWithoutArrays) {
    compile(std::string(kLaunch));
    ASSERT_EQ(model.main_sequence, nullptr);
    const std::vector<std::uint8_t> bytes = save(model);
    // Guards the iterator arithmetic below, which steps back six bytes from the end.
    ASSERT_GE(bytes.size(), 6u);
    // The end record is a two-byte tag and a four-byte word, all zero, so a model without a
    // sequence finishes with six zero bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 6, bytes.end()),
              std::vector<std::uint8_t>(6, 0));
    ASSERT_EQ(load(loaded, bytes), 1);
    EXPECT_EQ(loaded.main_sequence, nullptr);
    // No arrays were stored, so none are made; the model saves as it was.
    for (Event* e = loaded.event_list; e; e = e->next) {
        EXPECT_EQ(e->state_values[0], nullptr);
        EXPECT_EQ(e->state_values[1], nullptr);
    }
    EXPECT_EQ(save(loaded), bytes);
}

TEST_F(ModelStoreTest, ContinuousChanceNodesStoreOneStateAndIndexZero) {
    compile(std::string(kLaunch) + "sequence:\ngamble on Demand then get 1");
    // The flag is set after compiling, so the model in memory still has its two states, strong and
    // weak, in one group. Saving is what reduces them: the loaded node has a single state, in a
    // single group that holds index 0.
    model.FindEvent("Demand")->table_flags |= kTableContinuous;
    ASSERT_EQ(load(loaded, save(model)), 1);
    auto* node = reinterpret_cast<EventNode*>(loaded.main_sequence);
    EXPECT_EQ(node->state_count, 1);
    ASSERT_NE(node->first_group, nullptr);
    EXPECT_EQ(node->first_group->state_count, 1);
    EXPECT_EQ(node->first_group->states[0], 0);
    EXPECT_EQ(node->first_group->next_group, nullptr);
}

// ---- Format versions ----------------------------------------------------------------------------

TEST_F(ModelStoreTest, FormatVersionDecidesTheObjectiveCountAndOldCompileTime) {
    compile(std::string(kLaunch) + "sequence:\ndecide on Launch then get 1");
    sequence_fields(model).objective_count = 3;
    sequence_fields(model).attribute_count = 4;
    model.settings.compile_time = 12345;
    const std::vector<std::uint8_t> v5 = save(model, 5);
    const std::vector<std::uint8_t> v4 = save(model, 4);
    // Format 5 has one four-byte word more, the objective count. Read as format 4 the count comes
    // back as 1, although the model saved held 3.
    EXPECT_EQ(v5.size(), v4.size() + 4);

    ASSERT_EQ(load(loaded, v4, 4), 1);
    EXPECT_EQ(sequence_fields(loaded).objective_count, 1);
    EXPECT_EQ(loaded.settings.compile_time, 12345);
    ASSERT_EQ(load(loaded, v5, 5), 1);
    EXPECT_EQ(sequence_fields(loaded).objective_count, 3);

    // Format 3 files wrote the compile time in the block-size word when the
    // block size did not apply; a block size that does apply is followed by it.
    struct OldCase {
        std::int32_t attributes;
        std::int32_t block_word;
        bool time_word_follows;
        std::int32_t block;
        std::int32_t time;
    };
    // With one attribute no block size applies, so 777 is taken as the compile time and the block
    // is 0. With four attributes the block is 4 * 8 = 32: the word 999 differs from that and is
    // the time, while the word 32 matches it, so the time is read from the next word, 12345.
    const std::vector<OldCase> cases = {
        {1, 777, false, 0, 777},
        {1, 0, true, 0, 12345},
        {4, 999, false, 32, 999},
        {4, 32, true, 32, 12345},
    };
    for (const OldCase& c : cases) {
        SCOPED_TRACE(c.block_word);
        sequence_fields(model).attribute_count = c.attributes;
        model.settings.node_block_bytes = c.block_word;
        // Saved as format 4 but read as format 3, so the loader has to decide from the words
        // themselves what the block-size word means.
        std::vector<std::uint8_t> bytes = save(model, 4);
        if (!c.time_word_follows) bytes.erase(bytes.begin() + 25 * 4, bytes.begin() + 26 * 4);
        ASSERT_EQ(load(loaded, bytes, 3), 1) << load_error;
        EXPECT_EQ(loaded.settings.node_block_bytes, c.block);
        EXPECT_EQ(loaded.settings.compile_time, c.time);
        EXPECT_EQ(describe(loaded), describe(model));
    }
}

// ---- Golden bytes
// --------------------------------------------------------------------------------

std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    // The index is moved inside the loop, by one over a space or newline and by two over a byte.
    // The two digits of a byte must stand together, with gaps between bytes only.
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ' || hex[i] == '\n') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

TEST_F(ModelStoreTest, StoredRecordsHaveTheirExactBytes) {
    compile(
        "decision D.{a, b, c};\nsequence:\nset D.b then decide on D.{c} then get 1\n"
        "                    on D.{a, b} then stop");
    give_settings(model);
    model.settings.node_block_bytes = 0;
    // Format 4 is used here, so the expected header has 34 words and no objective count after the
    // attribute count.
    const std::vector<std::uint8_t> bytes = save(model, 4);

    // Words are stored low byte first: 64000000 is 100, the first number from give_settings, and
    // 72000000 is 114, the last. The final word is the number of events, here 1.
    const std::string header =
        "00000000 01000000 00000000 64000000 65000000 00000000 02000000 01000000 66000000 01000000"
        "01000000 00000000 01000000 00000000 00000000 00000000 67000000 68000000 69000000 07000000"
        "01000000 6a000000 6b000000 00000000 6c000000 6d000000 00000000 6e000000 6f000000 70000000"
        "71000000 03000000 72000000 01000000";
    // The doubles are those compile hands out: 3ffc in the high bytes is 1.75, then 2.0 up to 3.0.
    // The state names follow in reverse, c, b, a, each with its own tag and length.
    const std::string event =
        // tag 1, kind 2, flags 0, field 0, default -1, decision 0, 3 states, 3 * 11 + 3 name bytes,
        // name length 1, 3 * 2 * 8 array bytes
        "0100 02000000 00000000 0000 ffffffff 00000000 03000000 24000000 0100 30000000"
        "44"
        "000000000000fc3f 0000000000000040 0000000000000240 0000000000000440 0000000000000640 "
        "0000000000000840"
        "0200 0100 63 0200 0100 62 0200 0100 61";
    // Groups keep the order of the program text, so D.{c} comes before D.{a, b}, and each branch
    // closes with its own end record. The payoff record is ten bytes of tag, verb, connective and
    // form; the amount 1 is not in it, in line with loaded payoffs having no cells.
    const std::string rest =
        // initial decision "D"; the set made a placeholder
        "0100 44 01000000"
        // set step: tag 7, verb 29, connective/form, state 1, name length 1, "D"
        "0700 1d000000 00001700 01000000 01000000 44"
        // decision node: tag 3, verb 27, connective 1 form 4, kind 1, flags, 3 states, 2 groups,
        // objective 0, no block, name length 1, "D"
        "0300 1b000000 01000400 01000000 0000 0000 03000000 02000000 00000000 00000000 01000000 44"
        // group: tag 4, verb 21, connective 3, one state 2, then receive 1 and the end
        "0400 15000000 03000000 01000000 02000000"
        "0600 49000000 01001500 0000 00000000"
        // group: tag 4, verb 21, connective 3, states 0 and 1, then stop and the end
        "0400 15000000 03000000 02000000 00000000 01000000"
        "0800 28000000 01001800 0000 00000000";
    EXPECT_EQ(bytes, from_hex(header + event + rest));
}

// ---- Damaged files
// --------------------------------------------------------------------------------

TEST_F(ModelStoreTest, EveryTruncationIsAnInvalidFormat) {
    compile(
        std::string(kDrill) + kLaunch +
        "sequence:\nset Oil.wet then decide on Launch then gamble on Demand.strong then get 10\n"
        "                                              on Demand.weak then stop");
    const std::vector<std::uint8_t> bytes = save(model);
    // Cuts the file at each length from empty to one byte short, so a read that runs out in the
    // middle of any field or record is covered. The same target model is used throughout, which
    // also shows that it can take a good load after many failed ones.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> cut(bytes.begin(),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_EQ(load(loaded, cut), 0);
        EXPECT_EQ(load_error, "Invalid file format.");
    }
    EXPECT_EQ(load(loaded, bytes), 1);
}

// Offsets in the stored form of kLaunch with "decide on Launch then gamble on Demand then get 10".
constexpr std::size_t kHeaderEnd = 35 * 4;
constexpr std::size_t kLaunchEvent = kHeaderEnd;
// An event takes 34 fixed bytes, its name, its arrays and its state names. For Launch: 6 letters,
// 2 arrays * 2 states * 8 = 32 bytes, and state names with 4 bytes of tag and length each, so 4 +
// 2 for "go" and 4 + 4 for "hold", 14 in all.
constexpr std::size_t kDemandEvent = kLaunchEvent + 34 + 6 + 32 + 14;
// The same sum for Demand, where "strong" and "weak" take 10 + 8 = 18 bytes.
constexpr std::size_t kInitialDecision = kDemandEvent + 34 + 6 + 32 + 18;
// Skips the initial decision: two bytes of length, the six letters of "Launch" and the four-byte
// placeholder word.
constexpr std::size_t kDecisionNode = kInitialDecision + 2 + 6 + 4;
// A node has 38 fixed bytes before its name. Within them the state count lies at 18, the group
// count at 22, the block size at 30 and the name length at 34. The word at 26 is the objective for
// a decision and the slot byte count for a chance node.
constexpr std::size_t kDecisionGroup = kDecisionNode + 38 + 6;
// A group has 14 fixed bytes and then four bytes for each state index; both states share one group
// here, which adds 8.
constexpr std::size_t kChanceNode = kDecisionGroup + 14 + 8;
constexpr std::size_t kChanceGroup = kChanceNode + 38 + 6;
constexpr std::size_t kPayoffStep = kChanceGroup + 14 + 8;
// The payoff record takes 10 bytes and the end record 6. One end record is enough because the tree
// is a single chain.
constexpr std::size_t kStoredEnd = kPayoffStep + 10 + 6;

TEST_F(ModelStoreTest, DamagedCountsLengthsAndRecordsAreAnInvalidFormat) {
    compile(std::string(kLaunch) + "sequence:\ndecide on Launch then gamble on Demand then get 10");
    const std::vector<std::uint8_t> bytes = save(model);
    // Ties the offsets above to the real layout. If a record changed size, the cases below would
    // overwrite the wrong fields, and some could still fail to load for another reason.
    ASSERT_EQ(bytes.size(), kStoredEnd);

    struct Damage {
        const char* what;
        std::size_t offset;
        int width;
        std::uint32_t value;
    };
    // Values are chosen around what the file really holds. Launch has 2 states and 6 letters of
    // state names, so its name bytes are 2 * 11 + 6 = 28, and 20 and 40 lie on either side. Its
    // arrays take 32 bytes, so 16 does not fit. State 7 lies outside a node with two states.
    const std::vector<Damage> cases = {
        {"attribute count 0", 20 * 4, 4, 0},
        {"attribute count 2049", 20 * 4, 4, 2049},
        {"objective count 17", 21 * 4, 4, 17},
        {"negative block size", 24 * 4, 4, 0xFFFFFFFF},
        {"event count beyond the file", 34 * 4, 4, 3},
        {"negative event count", 34 * 4, 4, 0xFFFFFFFF},
        {"event tag", kLaunchEvent, 2, 9},
        {"huge state count", kLaunchEvent + 20, 4, 0x7FFFFFFF},
        {"negative state count", kLaunchEvent + 20, 4, 0xFFFFFFFF},
        {"state-name bytes too small", kLaunchEvent + 24, 4, 20},
        {"state-name bytes too large", kLaunchEvent + 24, 4, 40},
        {"negative state-name bytes", kLaunchEvent + 24, 4, 0x80000000},
        {"name longer than 257", kLaunchEvent + 28, 2, 258},
        {"name beyond the file", kLaunchEvent + 28, 2, 257},
        {"array bytes other than the states need", kLaunchEvent + 30, 4, 16},
        {"state-name tag", kLaunchEvent + 34 + 6 + 32, 2, 5},
        {"state-name length beyond its bytes", kLaunchEvent + 34 + 6 + 32 + 2, 2, 200},
        {"initial decision name too long", kInitialDecision, 2, 300},
        {"node tag for another verb", kDecisionNode, 2, 6},
        {"unknown verb", kDecisionNode + 2, 4, 99},
        {"negative node state count", kDecisionNode + 18, 4, 0xFFFFFFFF},
        {"group count beyond the file", kDecisionNode + 22, 4, 1000},
        {"negative attribute block", kDecisionNode + 30, 4, 0xFFFFFFFF},
        {"attribute block beyond the file", kDecisionNode + 30, 4, 4096},
        {"node name longer than 257", kDecisionNode + 34, 4, 258},
        {"group tag", kDecisionGroup, 2, 3},
        {"group state count beyond the file", kDecisionGroup + 10, 4, 0x40000000},
        {"group state outside the node", kDecisionGroup + 14, 4, 7},
        {"slot bytes other than the states need", kChanceNode + 26, 4, 5},
        {"unknown step verb", kPayoffStep + 2, 4, 30},
        {"unknown step tag", kPayoffStep, 2, 9},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        std::vector<std::uint8_t> damaged = bytes;
        // Writes the low byte first, as the archive does: 258 in a field of width 2 becomes 02 01.
        for (int i = 0; i < d.width; ++i)
            damaged[d.offset + i] = static_cast<std::uint8_t>(d.value >> (8 * i));
        // A case that wrote the value already there would damage nothing, and this check would
        // report it.
        ASSERT_NE(damaged, bytes);
        EXPECT_EQ(load(loaded, damaged), 0);
        EXPECT_EQ(load_error, "Invalid file format.");
    }
}

TEST_F(ModelStoreTest, ExtremeWordsAnywhereNeverCrashTheLoader) {
    compile(
        std::string(kDrill) + kLaunch +
        "sequence:\nset Oil.wet then decide on Launch then gamble on Demand.strong then get 10\n"
        "                                              on Demand.weak then stop");
    const std::vector<std::uint8_t> bytes = save(model);
    // Each value is laid over every byte position, not just at the start of a field, so it often
    // straddles two fields. Refusal and success are both accepted: many positions hold plain data
    // such as array values, where another number is still a valid model. The bytes are saved first
    // because the success branch loads into the source model.
    for (std::uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x00010000u, 0x00000102u}) {
        for (std::size_t offset = 0; offset + 4 <= bytes.size(); ++offset) {
            SCOPED_TRACE(offset);
            std::vector<std::uint8_t> damaged = bytes;
            for (int i = 0; i < 4; ++i)
                damaged[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
            if (load(loaded, damaged) == 0) {
                ASSERT_EQ(load_error, "Invalid file format.");
            } else {
                // Whatever loaded is a whole model: it saves and loads back the same.
                ASSERT_EQ(load(model, save(loaded)), 1);
                EXPECT_EQ(describe(model), describe(loaded));
            }
        }
    }
}

TEST_F(ModelStoreTest, DeeplyNestedFilesAreRefusedWithoutExhaustingTheStack) {
    Archive ar;
    // Words 20 and 21 are the attribute and objective counts, which must not be zero; all other
    // header words may be. With the event count written next, the header has its 35 words.
    for (int i = 0; i < 34; ++i) ar.WriteI32(i == 20 || i == 21 ? 1 : 0);
    ar.WriteI32(0);  // no events
    ar.WriteU16(0);  // no initial decision
    ar.WriteI32(0);  // no placeholder
    // Each level is 56 well-formed bytes, a decision of one state with one group that leads
    // straight into the next decision. A loader that followed them by plain recursion would need
    // 100000 nested calls, so it has to give up at a depth limit.
    for (int depth = 0; depth < 100000; ++depth) {
        ar.WriteU16(kStoredNodeTag);
        ar.WriteI32(kVerbMaxDecision);
        for (std::int32_t v : {0, 1}) ar.WriteI32(v);
        ar.WriteU32(0);
        // One state and one group, then zero for the objective, the attribute block and the name
        // length, so the node names no event.
        for (std::int32_t v : {1, 1, 0, 0, 0}) ar.WriteI32(v);
        ar.WriteU16(kStoredGroupTag);
        for (std::int32_t v : {kVerbBranchGroup, 0, 1, 0}) ar.WriteI32(v);
    }
    EXPECT_EQ(load(loaded, ar.bytes()), 0);
    EXPECT_EQ(load_error, "Invalid file format.");
}

// ---- What a load costs -------------------------------------------------------------------------

// A stored model of four chance events A to D without state names or arrays, each claiming
// `states` states, and a chain of chance nodes, one on each event, claiming as many states each
// with no stored slots: every claim is a count and nothing else.
std::vector<std::uint8_t> claims_without_data(std::int32_t states) {
    Archive ar;
    for (int i = 0; i < 34; ++i) ar.WriteI32(i == 20 || i == 21 ? 1 : 0);
    ar.WriteI32(4);
    // Each name is a single character, so its length is 1 and the address of the loop variable can
    // be written as the text.
    for (char name : {'A', 'B', 'C', 'D'}) {
        ar.WriteU16(kStoredEventTag);
        ar.WriteI32(kEventChance);
        ar.WriteU32(0);
        ar.WriteU16(0);
        for (std::int32_t v : {-1, -1, states, 0})
            ar.WriteI32(v);  // default, decision, states, names
        ar.WriteU16(1);
        ar.WriteI32(0);  // no arrays
        ar.Write(&name, 1);
    }
    ar.WriteU16(0);  // no initial decision
    ar.WriteI32(0);  // no placeholder
    for (char name : {'A', 'B', 'C', 'D'}) {
        ar.WriteU16(kStoredNodeTag);
        ar.WriteI32(kVerbChance);
        ar.WriteI32(0);
        ar.WriteI32(1);
        ar.WriteU32(0);
        for (std::int32_t v : {states, 1, 0, 0, 1})
            ar.WriteI32(v);  // states, groups, slots, block, name
        ar.Write(&name, 1);
        ar.WriteU16(kStoredGroupTag);
        for (std::int32_t v : {kVerbBranchGroup, 0, 1, 0}) ar.WriteI32(v);
    }
    // Each node has one group, and the next node is that group's continuation, so one end record
    // closes the whole chain.
    ar.WriteU16(kStoredEndTag);
    ar.WriteI32(0);
    return ar.bytes();
}

TEST_F(ModelStoreTest, StateCountsWithoutDataCostNoMemoryToLoadOrCopy) {
    // The largest count still takes about a gigabyte per event were its arrays made.
    for (std::int32_t states : {1000000, 0x3FFFFFF0 / 16}) {
        // The larger count is 67,108,863 states. At two arrays of doubles, 16 bytes a state, one
        // event would need 0x3FFFFFF0 bytes, just under 1 GiB.
        SCOPED_TRACE(states);
        const std::vector<std::uint8_t> bytes = claims_without_data(states);
        // The file is 520 bytes: 140 of header, 4 * 35 for the events, 6 for decision and
        // placeholder, 4 * 57 for nodes with their groups, and 6 for the end.
        ASSERT_LT(bytes.size(), 600u);
        ASSERT_EQ(load(loaded, bytes), 1) << load_error;
        // Even the smaller count would need 16,000,000 bytes for one event's arrays, so staying
        // under 64 KiB shows that memory follows the stored data and not the claimed counts.
        EXPECT_LT(pool_bytes_used(loaded.compile_pool), 64u * 1024);
        int events = 0;
        for (Event* e = loaded.event_list; e; e = e->next, ++events) {
            EXPECT_EQ(e->state_count, states);
            EXPECT_EQ(e->state_values[0], nullptr);
        }
        EXPECT_EQ(events, 4);
        int nodes = 0;
        for (EventNode* n : event_nodes(loaded)) {
            EXPECT_EQ(n->state_count, states);
            EXPECT_EQ(n->branch_slots, nullptr);
            ++nodes;
        }
        EXPECT_EQ(nodes, 4);
        // Four nested nodes make five levels, because the steps behind the last node count as a
        // level too.
        EXPECT_EQ(sequence_fields(loaded).tree_levels, 5);
        // What loaded saves as it was, and a copy costs no more than the model copied.
        EXPECT_EQ(save(loaded), bytes);
        // The roles are turned round here: the loaded model is the source and the fixture's own
        // model receives the copy. It is released at the end of the pass so that the next count
        // starts from an empty one.
        copy_compiled_model(model, loaded);
        EXPECT_LT(pool_bytes_used(model.compile_pool), 64u * 1024);
        EXPECT_EQ(describe(model), describe(loaded));
        model.Release();
        reset_sequence_fields(model);
    }
}

TEST_F(ModelStoreTest, StoredSlotsAndArraysComeBackAsStored) {
    compile(std::string(kLaunch) + "sequence:\ndecide on Launch then gamble on Demand then get 10");
    // A chance node with fixed per-branch data carries it through a save and a copy.
    auto* decision = reinterpret_cast<EventNode*>(model.main_sequence);
    // The gamble is what follows the decision's only group, so it is reached through that group
    // and not through the decision's next pointer.
    auto* chance = reinterpret_cast<EventNode*>(decision->first_group->next);
    ASSERT_EQ(chance->verb, kVerbChance);
    ASSERT_NE(chance->branch_slots, nullptr);
    // Slots are stored for kind 2 nodes only, so the kind is changed by hand. The bytes then
    // follow 3 * i + 1, giving 1, 4, 7, 10 and so on, cut to eight bits where the number grows
    // past 255.
    chance->kind = 2;
    for (int i = 0; i < chance->state_count * static_cast<int>(kBranchSlotBytes); ++i)
        chance->branch_slots[i] = static_cast<std::uint8_t>(3 * i + 1);
    const std::vector<std::uint8_t> bytes = save(model);
    ASSERT_EQ(load(loaded, bytes), 1) << load_error;
    EXPECT_EQ(describe(loaded), describe(model));
    // Equal descriptions alone would also result if both models had lost their slots, so the
    // numbers themselves are looked for in the text.
    EXPECT_NE(describe(loaded).find(" slots 1 4 7 10"), std::string::npos);
    for (Event* e = loaded.event_list; e; e = e->next) EXPECT_NE(e->state_values[0], nullptr);
    EXPECT_EQ(save(loaded), bytes);
}

TEST_F(ModelStoreTest, TreesNestedToTheLimitLoadAndDeeperOnesAreRefused) {
    // Builds a file with no events and a chain of unnamed one-state decisions, depth levels deep.
    // The header has the same two nonzero counts as in the other handmade files.
    auto nested = [](int depth) {
        Archive ar;
        for (int i = 0; i < 34; ++i) ar.WriteI32(i == 20 || i == 21 ? 1 : 0);
        ar.WriteI32(0);
        ar.WriteU16(0);
        ar.WriteI32(0);
        for (int d = 0; d < depth; ++d) {
            ar.WriteU16(kStoredNodeTag);
            ar.WriteI32(kVerbMaxDecision);
            for (std::int32_t v : {0, 1}) ar.WriteI32(v);
            ar.WriteU32(0);
            for (std::int32_t v : {1, 1, 0, 0, 0}) ar.WriteI32(v);
            ar.WriteU16(kStoredGroupTag);
            for (std::int32_t v : {kVerbBranchGroup, 0, 1, 0}) ar.WriteI32(v);
        }
        for (int d = 0; d <= depth; ++d) {
            ar.WriteU16(kStoredEndTag);
            ar.WriteI32(0);
        }
        return ar.bytes();
    };
    // The limit itself is still accepted and gives one level more than there are nodes. One
    // decision more is refused, so the limit is inclusive.
    ASSERT_EQ(load(loaded, nested(kMaxSequenceNesting)), 1) << load_error;
    EXPECT_EQ(sequence_fields(loaded).tree_levels, kMaxSequenceNesting + 1);
    EXPECT_EQ(load(loaded, nested(kMaxSequenceNesting + 1)), 0);
    EXPECT_EQ(load_error, "Invalid file format.");
}

// ---- Models made by the compile driver ------------------------------------------------------

// The compiler installed as at start-up, compiling the shipped examples; the
// session log is collected and everything installed is put back afterwards.
class CompiledModelStoreTest : public ::testing::Test, protected fixture::ModelUnderTest {
protected:
    // Runs after the members below have been built, so the guards among them are in place before
    // the compiler is installed.
    void SetUp() override {
        install_compiler_with_engine();
        other.compiled_model = &loaded;
        other.run_options = &options;
        loaded.owning_run_context = &other;
    }

    RunContext other;
    CompiledModel loaded;

private:
    // Declared before the capture object, which is built with a reference to it. Destruction runs
    // in reverse, so the string outlives the capture.
    std::string log_;
    fixture::BatchSession batch_;
    fixture::SessionLogCapture log_capture_{log_};
    fixture::ErrorHooksCleared hooks_{fixture::kRunErrorHooks};
    fixture::CompilerServicesSaved services_;
    fixture::CompilerStateReset compiler_state_;
};

// A copy has as many objective functions as its source, in cells of its own: recorded
// policy data is laid out by that count, and a copy that counted none refused the data of a
// run with several objective functions.
TEST_F(CompiledModelStoreTest, ACopyHasTheSourcesObjectiveFunctions) {
    // Follows the linked list of objective cells and collects their addresses. That allows both a
    // comparison of the counts and a check that no cell is shared.
    const auto cells = [](const CompiledModel& m) {
        std::vector<const ObjectiveCell*> out;
        for (auto* o = static_cast<const ObjectiveCell*>(m.objective_function); o; o = o->next) out.push_back(o);
        return out;
    };
    // The plain sequence has no objective cells at all; the second lists two expressions over two
    // attributes and must give two.
    const struct {
        const char* sequence;
        std::size_t objectives;
    } cases[] = {
        {"sequence:\ndecide to D.a then gamble on C then get 1\n       to D.b then get 3\n", 0},
        {"sequence(attributes = 2, objective = {$1 + $2, $2}):\n"
         "decide[1] to D.a then gamble on C then get 1, 2\n          to D.b then get 3, 4\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sequence);
        model.Release();
        ASSERT_NO_THROW(fixture::compile_program_text(
            model, std::string("decision D.{a, b};\nchance C.{x, y} = {0.25};\n") + c.sequence, "objectives", 1));
        copy_compiled_model(loaded, model);
        const auto source = cells(model);
        const auto copy = cells(loaded);
        // The source's count is checked against the known number as well, since a copy equal to an
        // empty source would prove nothing.
        EXPECT_EQ(source.size(), c.objectives);
        ASSERT_EQ(copy.size(), source.size());
        // Cells are compared by address: one that is the same in both models would still belong to
        // the source and go away with it.
        for (std::size_t k = 0; k < copy.size(); ++k) EXPECT_NE(copy[k], source[k]);
        EXPECT_EQ(sequence_fields(loaded).objective_count, sequence_fields(model).objective_count);
    }
}

TEST_F(CompiledModelStoreTest, CompiledExamplesSaveLoadAndCopyWhole) {
    for (const char* name : {"launch.jov", "drill.jov", "bid.jov"}) {
        SCOPED_TRACE(name);
        // The driver takes the file to compile from this global; no path is passed in the call.
        scanner_globals.source_path = std::string(JOV_SOURCE_DIR) + "/examples/" + name;
        ASSERT_NO_THROW(compile_program(model, nullptr, 1));
        ASSERT_NE(model.main_sequence, nullptr);
        // One compiled model is saved in both formats, and each load goes into the same target, so
        // a load must replace what the previous one left.
        for (int version : {5, 4}) {
            Archive out(version);
            ASSERT_EQ(save_compiled_model(model, out), 1);
            Archive in(out.bytes(), version);
            std::string load_error;
            ASSERT_EQ(load_compiled_model(loaded, in, &load_error), 1) << load_error;
            EXPECT_EQ(describe(loaded), describe(model));
            EXPECT_EQ(sequence_fields(loaded).path_count, sequence_fields(model).path_count);
            std::vector<std::int32_t> expected = settings_of(model);
            // Entry 21 of settings_of is the objective count, which a format 4 load sets to 1
            // whatever the source holds.
            if (version < 5) expected[21] = 1;  // the objective count is not stored
            EXPECT_EQ(settings_of(loaded), expected);
        }
        // The target still holds the last loaded model, so this also checks that a copy replaces
        // old content; leftover nodes would upset the comparison of the node list with the tree.
        copy_compiled_model(loaded, model);
        EXPECT_EQ(sequence_fields(loaded).path_count, sequence_fields(model).path_count);
        EXPECT_EQ(event_nodes(loaded), nodes_in_tree_order(loaded.main_sequence));
        context.Reset(true, true);
    }
}

}  // namespace
}  // namespace jov
