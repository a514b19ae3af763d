/*
 * Writes a compiled model to an archive, reads one back and duplicates one model into another. A
 * stored model is a header, the event records, the initial decision's name, a placeholder flag and
 * the sequence tree, in that order. Tree nodes name their events, so the event list must be
 * complete before the sequence is loaded or copied. Both builders grow the tree through
 * append_step and append_event_node, which work on shared state: the model's sequence tail and the
 * thread's event-node tail. Load and copy reset that state around the sequence and tally the
 * finished tree last.
 */
#include "lang/model_store.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "lang/compiled_model.h"
#include "lang/events.h"
#include "lang/sequence.h"
#include "platform/archive.h"

namespace jov {

// Holds the tail of the event-node list while a tree is being built. It belongs to the thread and
// not to a model, so a load or copy clears it before the sequence; otherwise the first node would
// be linked behind a node of another model.
thread_local ModelStoreGlobals model_store_globals;

namespace {

// Internal error numbers of a sequence step with a verb the store does not know.
constexpr int kInternalCopyVerb = 139;
constexpr int kInternalSaveVerb = 142;

// Stored record sizes.
constexpr std::size_t kEventRecordBytes = 34;
// Fixed part of a stored group: tag 2, verb 4, connective and form 4, state count 4. It serves as
// the least size of a group when a stored group count is checked against the bytes left.
constexpr std::size_t kGroupRecordBytes = 14;
constexpr std::size_t kStateNameEntryBytes = 4;  // tag and length of one state name
// Since a name takes only four bytes beside its text in the file, the total built with this number
// is a check value and not a length that could be used to skip the names.
constexpr std::int32_t kStateNameOverhead = 11;  // counted per state name beside its text

// Limits of the stored values.
constexpr std::int32_t kMaxAttributes = 2048;
constexpr std::int32_t kMaxObjectives = 16;
// Applies to a single block of a loaded model, and keeps byte counts within the 32 bits that the
// pool takes.
constexpr std::uint64_t kMaxStoredBlock = kMaxTableBytes;

// A stored model that breaks its own limits, and memory that ran out while
// loading: both end the load with 0 and a message, without the error path.
struct InvalidStoredModel {};
struct LoadOutOfMemory {};

// Packs two 16-bit values into one stored word, the connective in the low half. Connective 2 and
// form 3 give 0x00030002, which is 196610.
std::int32_t connective_and_form(std::uint16_t connective, std::uint16_t form) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(connective) |
                                     (static_cast<std::uint32_t>(form) << 16));
}

// Reverses connective_and_form. The shift is done on the unsigned value, so a form of 0x8000 or
// more, which makes the stored word negative, comes back unchanged.
void split_connective_and_form(std::int32_t v, std::uint16_t& connective, std::uint16_t& form) {
    connective = static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) & 0xFFFF);
    form = static_cast<std::uint16_t>(static_cast<std::uint32_t>(v) >> 16);
}

bool is_payoff_verb(std::int32_t v) {
    return v == kVerbPay || v == kVerbReceive || v == kVerbUtility || v == kVerbTolerance;
}
// These verbs own branch groups. A step with one of them ends its chain, because what follows it
// hangs from the groups and not from the node's own next link.
bool is_node_verb(std::int32_t v) {
    return v == kVerbMaxDecision || v == kVerbMinDecision || v == kVerbChance;
}
// Accepts null, so a node without an event is handled as one with discrete states.
bool is_continuous(const Event* e) { return e && (e->table_flags & kTableContinuous); }

// Bytes per state in one of the two arrays: one double, or two when the model has a utility.
std::int32_t value_bytes(const CompiledModel& model) { return model.utility_defined ? 16 : 8; }

// Bytes of both per-state arrays of an event with `states` states.
std::uint64_t per_state_bytes(const CompiledModel& model, std::int64_t states) {
    // Three states take 3 * 2 * 8 = 48 bytes, or 96 with a utility. The product is formed in 64
    // bits, so a large stored state count cannot wrap round to a small size. The count must not be
    // negative, as the cast would turn it into a huge one.
    return static_cast<std::uint64_t>(states) * 2 * static_cast<std::uint64_t>(value_bytes(model));
}

// ---- Allocation ---------------------------------------------------------------------------

// Zero-filled compile-pool memory for the loader: exhaustion ends the load.
void* load_alloc(CompiledModel& model, std::uint64_t bytes) {
    // The limit is tested before the size is narrowed to 32 bits. A request for zero bytes still
    // takes one byte from the pool, so the caller gets a usable pointer, for instance for the
    // states of a group that has none.
    if (bytes > kMaxStoredBlock) throw InvalidStoredModel{};
    void* p = pool_alloc(model.compile_pool, static_cast<std::uint32_t>(bytes ? bytes : 1));
    if (!p) throw LoadOutOfMemory{};
    std::memset(p, 0, static_cast<std::size_t>(bytes));
    return p;
}

// Zero-filled compile-pool memory for the copy: exhaustion is engine error 4.
void* copy_alloc(CompiledModel& model, std::uint64_t bytes) {
    // The same order as in load_alloc: the size is tested in 64 bits first, since narrowing an
    // oversized request would ask the pool for too little while the fill below still used the full
    // size.
    if (bytes > kPoolMaxChunk) raise_engine_error(kErrInsufficientMemory);
    void* p = pool_alloc_checked(model.compile_pool, static_cast<std::uint32_t>(bytes ? bytes : 1));
    std::memset(p, 0, static_cast<std::size_t>(bytes));
    return p;
}

// Takes one block for both arrays and points the second at its middle. With 3 states and a utility
// the block has 12 doubles and the second array starts at index 6. load_event depends on the
// arrays being adjacent, because it fills both through the first pointer. The utility setting must
// be in the model before this runs.
template <typename Alloc>
void give_per_state_arrays(CompiledModel& model, Event& e, Alloc alloc) {
    auto* block = static_cast<double*>(alloc(model, per_state_bytes(model, e.state_count)));
    e.state_values[0] = block;
    e.state_values[1] =
        block + static_cast<std::size_t>(e.state_count) * (model.utility_defined ? 2 : 1);
}

// A state-name block: the pointers, then each name's length, text and NUL,
// every record on an even address (the layout of the event parser).
template <typename Alloc>
StateName** build_state_names(CompiledModel& model, const std::vector<std::string_view>& names,
                              Alloc alloc) {
    // The first pass adds up the sizes and the second places the records, so both must round
    // alike. A text of 3 bytes needs 2 + 3 + 1 = 6 bytes, and (2 + 3 + 2) with the low bit cleared
    // is 6; a text of 4 bytes needs 7 and gets 8.
    std::uint64_t bytes = names.size() * sizeof(StateName*);
    for (std::string_view n : names)
        bytes += (sizeof(std::uint16_t) + n.size() + 2) & ~std::uint64_t{1};
    auto* block = static_cast<char*>(alloc(model, bytes));
    auto** table = reinterpret_cast<StateName**>(block);
    char* record = block + names.size() * sizeof(StateName*);
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto* state = reinterpret_cast<StateName*>(record);
        state->length = static_cast<std::uint16_t>(names[i].size());
        // No terminator is written here: the NUL is there because both allocators return
        // zero-filled memory.
        std::memcpy(state->text, names[i].data(), names[i].size());
        table[i] = state;
        record += (sizeof(std::uint16_t) + names[i].size() + 2) & ~std::size_t{1};
    }
    return table;
}

// The stored count of state-name bytes of an event, 0 without names.
std::int32_t state_name_bytes(const Event& e) {
    // Adds 11 to the length of each name: names of 2 and 4 bytes count as 13 + 15 = 28. load_event
    // recomputes this sum and rejects the event if it differs, so the two must change together.
    if (!e.state_names) return 0;
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < e.state_count; ++i)
        sum += e.state_names[i]->length + kStateNameOverhead;
    return static_cast<std::int32_t>(sum);
}

// Hangs a step from the sequence tail and makes it the tail, keeping its own
// connective and form.
void append_step(CompiledModel& model, SequenceNode* node) {
    // The tail may be a branch group cast to SequenceNode. Setting its next link then hangs the
    // step from the group, which is how a branch gets its first step. With no tail the step
    // becomes the root of the sequence.
    if (model.main_sequence_last)
        model.main_sequence_last->next = node;
    else
        model.main_sequence = node;
    model.main_sequence_last = node;
}

// Appends a node to the model's event-node list, first node first.
void append_event_node(CompiledModel& model, EventNode* node) {
    // The link is cleared first because copy_steps passes in a node that was copied whole and
    // still points to the next node of the source model.
    node->next_in_model = nullptr;
    if (model_store_globals.event_node_tail)
        model_store_globals.event_node_tail->next_in_model = node;
    else
        sequence_fields(model).event_nodes = node;
    model_store_globals.event_node_tail = node;
}

void finish_tree(CompiledModel& model) {
    // The reset comes first so that the tally starts from fresh statistics. An empty sequence,
    // which has no root to walk from, keeps the reset values.
    reset_sequence_statistics(model);
    if (model.main_sequence) tally_sequence(model, model.main_sequence, 1.0);
}

// ---- Header -------------------------------------------------------------------------------

// The header entries in stored order. Entry 22 (the objective count) is
// stored from format 5 on; entry 28 is a reserved word; entry 35 is the
// event count.
struct HeaderRef {
    // A null field marks a word that has a place in the file but none in the model: it is written
    // as 0, read and dropped, and skipped by the copy.
    int entry;
    std::int32_t* field;
};

// Save, load and copy share this table, so a field added here takes part in all three. The entry
// numbers must run from 1 without gaps, because load_header finds entry n at index n - 1. The
// pointers lead straight into the model, and a write through them changes it.
std::vector<HeaderRef> header_fields(CompiledModel& m) {
    SequenceFields& f = sequence_fields(m);
    CompileSettings& s = m.settings;
    return {
        {1, &m.fast_sequence_evaluation},
        {2, &m.get_pay_by_dialog},
        {3, &m.utility_defined},
        {4, &s.halt_used},
        {5, &s.poke_used},
        {6, &m.objective_nonlinear},
        {7, &m.linearity_question_asked},
        {8, &m.halt_question_asked},
        {9, &s.user_function_used},
        {10, &s.has_decisions},
        {11, &f.initial_decision_found},
        {12, &f.min_decision_used},
        {13, &f.max_decision_used},
        {14, &s.has_chance_events},
        {15, &f.chance_used},
        {16, &s.requires_monte_carlo},
        {17, &s.reserved},
        {18, &s.option_g},
        {19, &s.value_stride},
        {20, &m.recursion_budget},
        {21, &f.attribute_count},
        {22, &f.objective_count},
        {23, &s.objective_or_attributes},
        {24, &s.attribute_offset_bytes},
        {25, &s.node_block_bytes},
        {26, &s.compile_time},
        {27, &s.lottery_optimization},
        {28, nullptr},
        {29, &s.verbose},
        {30, &s.expression_storage},
        {31, &s.series_storage},
        {32, &s.lottery_storage},
        {33, &f.decision_counter},
        {34, &s.decision_without_default},
    };
}

// Writes the words in table order. Entry 22 is left out for formats below 5, matching the
// condition in load_header; if the two differed, the words after it would be read one place off.
void save_header(CompiledModel& model, Archive& ar) {
    const bool objectives = ar.format_version() >= 5;
    for (const HeaderRef& h : header_fields(model)) {
        if (h.entry == 22 && !objectives) continue;
        ar.WriteI32(h.field ? *h.field : 0);
    }
    // The events are counted from the list here, since the loader needs their number before it
    // reads the first record.
    std::int32_t events = 0;
    for (Event* e = model.event_list; e; e = e->next) ++events;
    ar.WriteI32(events);
}

// Reads the header and returns the event count.
std::int32_t load_header(CompiledModel& model, Archive& ar) {
    const int version = ar.format_version();
    std::vector<HeaderRef> fields = header_fields(model);
    // Must not be used for entry 28, whose field is null; that word is read on its own below.
    auto field = [&](int entry) -> std::int32_t& {
        return *fields[static_cast<std::size_t>(entry - 1)].field;
    };

    for (int entry = 1; entry <= 21; ++entry) field(entry) = ar.ReadI32();
    // In an older format the objective count stays as the sequence reset left it, and still has to
    // pass the range check at the end.
    if (version >= 5) field(22) = ar.ReadI32();
    for (int entry = 23; entry <= 25; ++entry) field(entry) = ar.ReadI32();

    // Formats below 4 may lack the node-block word, so the word just read as entry 25 can really
    // be the compile time. What tells them apart is the block size that follows from the attribute
    // count. If the word does not match, it is moved to entry 26 and no further word is read for
    // the compile time.
    std::int32_t attributes = field(21);
    std::int32_t& block = field(25);
    bool read_time = true;
    if (version < 4 && attributes == 1) {
        // With one attribute no block is expected. A word of 0 is therefore the block size and the
        // compile time follows, while a word of 37 is itself the compile time and the block size
        // becomes 0.
        if (block != 0) {
            field(26) = block;
            block = 0;
            read_time = false;
        }
    } else if (version < 4 && attributes > 1) {
        // With 3 attributes and a utility the block should be 2 * 3 * 8 = 48 bytes, and other
        // values are taken as the compile time. The product uses 64 bits because the attribute
        // count has not been range-checked yet; a count too large for the narrowing below is
        // rejected further down.
        const std::int64_t expected =
            (model.utility_defined ? 2 : 1) * static_cast<std::int64_t>(attributes) * 8;
        if (block != expected) {
            field(26) = block;
            block = static_cast<std::int32_t>(expected);
            read_time = false;
        }
    }
    if (read_time) field(26) = ar.ReadI32();
    field(27) = ar.ReadI32();
    ar.ReadI32();  // reserved
    for (int entry = 29; entry <= 34; ++entry) field(entry) = ar.ReadI32();
    const std::int32_t events = ar.ReadI32();

    // The ranges are checked after the last header word is read. These counts later size loops and
    // allocations, so nothing outside this function may use them before it returns.
    if (attributes < 1 || attributes > kMaxAttributes) throw InvalidStoredModel{};
    const std::int32_t objectives = field(22);
    if (objectives < 1 || objectives > kMaxObjectives) throw InvalidStoredModel{};
    if (block < 0 || static_cast<std::uint64_t>(block) > kMaxStoredBlock)
        throw InvalidStoredModel{};
    // An event takes at least 34 bytes in the file, so 100 bytes left allow at most 2 events. This
    // bounds the event loop by the size of the file and not by the stored number.
    if (events < 0 || static_cast<std::uint64_t>(events) > ar.remaining() / kEventRecordBytes)
        throw InvalidStoredModel{};
    return events;
}

// ---- Events -------------------------------------------------------------------------------

void save_event(CompiledModel& model, Archive& ar, const Event& e) {
    // Both sizes go into the fixed part of the record, ahead of the data they describe. An event
    // without names or arrays stores 0, and the loader then leaves the matching pointers null.
    const std::int32_t name_bytes = state_name_bytes(e);
    const std::int32_t array_bytes =
        e.state_values[0] ? static_cast<std::int32_t>(per_state_bytes(model, e.state_count)) : 0;
    ar.WriteU16(kStoredEventTag);
    ar.WriteI32(e.kind);
    ar.WriteU32(e.table_flags);
    ar.WriteU16(e.reserved16);
    ar.WriteI32(e.default_state);
    ar.WriteI32(e.decision_number);
    ar.WriteI32(e.state_count);
    ar.WriteI32(name_bytes);
    ar.WriteU16(e.name_length);
    ar.WriteI32(array_bytes);
    ar.Write(e.name, e.name_length);
    if (array_bytes) {
        // Doubles in one array: with a utility there are two per state. The arrays are written one
        // after the other, the order in which load_event fills its single block.
        const std::size_t per_array =
            static_cast<std::size_t>(e.state_count) * (model.utility_defined ? 2 : 1);
        for (int a = 0; a < 2; ++a)
            for (std::size_t i = 0; i < per_array; ++i) ar.WriteDouble(e.state_values[a][i]);
    }
    if (name_bytes) {
        // The names are stored from the last state to the first, and load_event counts down in the
        // same way. Turning round just one of the loops would give the states each other's names.
        for (std::int32_t i = e.state_count - 1; i >= 0; --i) {
            const StateName* n = e.state_names[i];
            ar.WriteU16(kStoredStateNameTag);
            ar.WriteU16(n->length);
            ar.Write(n->text, n->length);
        }
    }
}

Event* load_event(CompiledModel& model, Archive& ar) {
    // Reads the fixed part of a record in the order save_event writes it, then the name, the
    // arrays and the state names. Sizes are checked before they are used to allocate or to read,
    // and a violation ends the load by an exception.
    if (ar.ReadU16() != kStoredEventTag) throw InvalidStoredModel{};
    auto* e = static_cast<Event*>(load_alloc(model, sizeof(Event)));
    e->kind = ar.ReadI32();
    e->table_flags = ar.ReadU32();
    e->reserved16 = ar.ReadU16();
    e->default_state = ar.ReadI32();
    e->decision_number = ar.ReadI32();
    e->state_count = ar.ReadI32();
    const std::int32_t name_bytes = ar.ReadI32();
    e->name_length = ar.ReadU16();
    const std::int32_t array_bytes = ar.ReadI32();

    // The name length has to be known good before the name is read into the event's own field, and
    // the state count must not be negative when it goes into per_state_bytes.
    if (e->state_count < 0 || e->name_length > kStoredNameLimit || name_bytes < 0)
        throw InvalidStoredModel{};
    const std::uint64_t arrays = per_state_bytes(model, e->state_count);
    // The arrays are either absent or exactly as large as state count and utility setting require.
    // A negative size becomes a huge unsigned number in the cast and so fails the comparison too.
    if (array_bytes != 0 && static_cast<std::uint64_t>(array_bytes) != arrays)
        throw InvalidStoredModel{};
    if (static_cast<std::uint64_t>(array_bytes) + e->name_length > ar.remaining())
        throw InvalidStoredModel{};
    // One name takes at least four bytes in the file. The test keeps a small file with a huge
    // state count from sizing the vector of texts below.
    if (name_bytes != 0 &&
        static_cast<std::uint64_t>(e->state_count) > ar.remaining() / kStateNameEntryBytes)
        throw InvalidStoredModel{};

    ar.Read(e->name, e->name_length);
    e->name[e->name_length] = '\0';

    // Per-state arrays come only from the file: the state count alone costs nothing, so a
    // load costs memory in proportion to the bytes read. A compile gives a run its arrays.
    if (array_bytes) {
        give_per_state_arrays(model, *e, load_alloc);
        const std::size_t values = arrays / sizeof(double);
        // Runs over both arrays through the first pointer, which works because they lie in one
        // block.
        for (std::size_t i = 0; i < values; ++i) e->state_values[0][i] = ar.ReadDouble();
    }

    if (name_bytes) {
        std::vector<std::string> texts(static_cast<std::size_t>(e->state_count));
        std::int64_t counted = 0;
        for (std::int32_t i = e->state_count - 1; i >= 0; --i) {
            if (ar.ReadU16() != kStoredStateNameTag) throw InvalidStoredModel{};
            const std::uint16_t length = ar.ReadU16();
            counted += length + kStateNameOverhead;
            // Checked before the string is resized, so a name longer than the announced total or
            // the rest of the file costs no memory.
            if (counted > name_bytes || length > ar.remaining()) throw InvalidStoredModel{};
            std::string& text = texts[static_cast<std::size_t>(i)];
            text.resize(length);
            ar.Read(text.data(), length);
        }
        // The total must match exactly. For instance, an event with no states but a non-zero name
        // size ends here, as its loop counted nothing.
        if (counted != name_bytes) throw InvalidStoredModel{};
        // The views are taken after the last text is in place, because resizing a string may move
        // the characters a view points to. build_state_names copies the text into the pool, so the
        // strings may go afterwards.
        std::vector<std::string_view> views(texts.begin(), texts.end());
        e->state_names = build_state_names(model, views, load_alloc);
    }
    return e;
}

// ---- Sequence: save -----------------------------------------------------------------------

void save_head(Archive& ar, std::uint16_t tag, std::int32_t verb, const SequenceNode* n) {
    // Ten bytes that start the record of a step. The loader reads the tag and the verb itself in
    // order to choose the step type, and then the packed word in the branch for that type.
    ar.WriteU16(tag);
    ar.WriteI32(verb);
    ar.WriteI32(connective_and_form(n->connective, n->form));
}

// Walks one chain of steps and calls itself for the chain under each branch group. A chain
// finishes either with an end record or with an event node, whose groups bring their own endings.
void save_steps(CompiledModel& model, Archive& ar, SequenceNode* node) {
    for (;;) {
        if (!node) {
            ar.WriteU16(kStoredEndTag);
            // The zero stands where a verb would be: the loader reads a tag and a verb together
            // and looks at the tag first.
            ar.WriteI32(0);
            return;
        }
        const std::int32_t verb = node->verb;
        if (is_payoff_verb(verb)) {
            save_head(ar, kStoredPayoffTag, verb, node);
        } else if (verb == kVerbStop || verb == kVerbKnownOutcome) {
            // The file keeps the known-outcome verb as it is; load and copy both build a stop step
            // from it.
            save_head(ar, kStoredStopTag, verb, node);
        } else if (verb == kVerbSet) {
            auto* s = reinterpret_cast<SetNode*>(node);
            // A length of 0 says that the step has no event, and the loader then leaves the
            // pointer null.
            const std::uint16_t name_length = s->event ? s->event->name_length : 0;
            save_head(ar, kStoredSetTag, verb, node);
            ar.WriteI32(s->state);
            ar.WriteI32(name_length);
            if (name_length) ar.Write(s->event->name, name_length);
        } else if (is_node_verb(verb)) {
            auto* n = reinterpret_cast<EventNode*>(node);
            const bool decision = verb != kVerbChance;
            const bool continuous = is_continuous(n->event);
            // A continuous event is stored as having one state, whatever count the node holds in
            // memory. The slot size below is derived from this reduced count, and the loader
            // insists on 1.
            const std::int32_t states = continuous ? 1 : n->state_count;
            std::int32_t groups = 0;
            for (BranchGroup* g = n->first_group; g; g = g->next_group) ++groups;
            const std::int32_t slot_bytes =
                (!decision && n->kind == 2 && n->branch_slots)
                    ? states * static_cast<std::int32_t>(kBranchSlotBytes)
                    : 0;
            // The size comes from the model's settings, not from the node, and 0 stands for a node
            // without such a block.
            const std::int32_t block_bytes =
                n->rollback_pointers[1] ? model.settings.node_block_bytes : 0;
            const std::uint16_t name_length = n->event ? n->event->name_length : 0;

            save_head(ar, kStoredNodeTag, verb, node);
            ar.WriteI32(n->kind);
            ar.WriteU16(n->flags);
            ar.WriteU16(n->rollback_flags);
            ar.WriteI32(states);
            ar.WriteI32(groups);
            // One word with two uses: the objective for a decision node, the size of the branch
            // slots for a chance node. The verb in the record's head tells the loader which it is.
            ar.WriteI32(decision ? n->objective : slot_bytes);
            ar.WriteI32(block_bytes);
            ar.WriteI32(name_length);
            if (slot_bytes) ar.Write(n->branch_slots, static_cast<std::size_t>(slot_bytes));
            if (block_bytes)
                ar.Write(n->rollback_pointers[1], static_cast<std::size_t>(block_bytes));
            if (name_length) ar.Write(n->event->name, name_length);
            for (BranchGroup* g = n->first_group; g; g = g->next_group) {
                ar.WriteU16(kStoredGroupTag);
                ar.WriteI32(g->verb);
                ar.WriteI32(connective_and_form(g->connective, g->form));
                if (continuous) {
                    // One state with index 0, so the group takes the same form as for a discrete
                    // event.
                    ar.WriteI32(1);
                    ar.WriteI32(0);
                } else {
                    ar.WriteI32(g->state_count);
                    for (std::int32_t i = 0; i < g->state_count; ++i) ar.WriteI32(g->states[i]);
                }
                save_steps(model, ar, g->next);
            }
            // No end record is written after a node. The loader returns at the same point, and
            // reads on in the chain of the group above or finishes.
            return;
        } else {
            // The tree in memory came from a compile, a load or a copy, so an unknown verb is
            // treated as an internal error here, whereas load_steps treats one from a file as an
            // invalid model.
            fatal_internal_error(kInternalSaveVerb);
        }
        node = node->next;
    }
}

// ---- Sequence: load -----------------------------------------------------------------------

void load_steps(CompiledModel& model, Archive& ar, std::int32_t verb, std::uint16_t tag,
                int nesting);

// Reads the rest of a node record after its tag and verb, links the node into the tree and then
// loads its groups, each with its chain of steps. It and load_steps call each other; the nesting
// count limits that recursion, with the top level at 0, so a file cannot use up the stack.
void load_event_node(CompiledModel& model, Archive& ar, std::int32_t verb, int nesting) {
    SequenceFields& f = sequence_fields(model);
    if (nesting >= kMaxSequenceNesting) throw InvalidStoredModel{};
    auto* n = static_cast<EventNode*>(load_alloc(model, sizeof(EventNode)));
    n->verb = verb;
    split_connective_and_form(ar.ReadI32(), n->connective, n->form);
    n->kind = ar.ReadI32();
    n->flags = ar.ReadU16();
    n->rollback_flags = ar.ReadU16();
    n->state_count = ar.ReadI32();
    const std::int32_t groups = ar.ReadI32();
    const std::int32_t slot_field = ar.ReadI32();
    const std::int32_t block_bytes = ar.ReadI32();
    const std::int32_t name_length = ar.ReadI32();

    const bool decision = verb != kVerbChance;
    if (n->state_count < 0 || groups < 0 || block_bytes < 0 || name_length < 0 ||
        name_length > kStoredNameLimit)
        throw InvalidStoredModel{};
    // Bounds the group loop by the file: a group needs at least 14 bytes, so 140 bytes left allow
    // no more than 10 groups.
    if (static_cast<std::uint64_t>(groups) > ar.remaining() / kGroupRecordBytes)
        throw InvalidStoredModel{};
    const std::uint64_t slots = static_cast<std::uint64_t>(n->state_count) * kBranchSlotBytes;
    std::uint64_t data =
        static_cast<std::uint64_t>(block_bytes) + static_cast<std::uint64_t>(name_length);
    if (decision) {
        n->objective = slot_field;
    } else {
        // The slots are absent or match the state count exactly. Since the product is unsigned
        // 64-bit, a negative field cannot equal it.
        if (slot_field != 0 && static_cast<std::uint64_t>(slot_field) != slots)
            throw InvalidStoredModel{};
        if (slots > kMaxStoredBlock) throw InvalidStoredModel{};
        data += static_cast<std::uint64_t>(slot_field);
    }
    // Slots, block and name must together fit into what is left of the archive before memory is
    // taken for them.
    if (data > ar.remaining()) throw InvalidStoredModel{};

    // Branch slots come only from the file too; a loaded tree is not rolled back.
    if (!decision && slot_field) {
        n->branch_slots = static_cast<std::uint8_t*>(load_alloc(model, slots));
        ar.Read(n->branch_slots, static_cast<std::size_t>(slots));
    }
    if (block_bytes) {
        n->rollback_pointers[1] = load_alloc(model, static_cast<std::uint64_t>(block_bytes));
        ar.Read(n->rollback_pointers[1], static_cast<std::size_t>(block_bytes));
    }
    if (name_length) {
        // The name is not terminated; its length, checked above, goes along in the view. The
        // lookup needs the event list, which load_compiled_model has filled by now.
        char name[kNameField];
        ar.Read(name, static_cast<std::size_t>(name_length));
        n->event = model.FindEvent(std::string_view(name, static_cast<std::size_t>(name_length)));
    }
    // A continuous event's node is stored with one state, and so is each group.
    const bool continuous = is_continuous(n->event);
    if (continuous && n->state_count != 1) throw InvalidStoredModel{};
    // Must be taken before the group loop, which sets the current group to the groups of this
    // node.
    n->enclosing_group = f.current_group;
    append_event_node(model, n);
    // Hangs the node from the present tail, the step before it or the group above. This too has to
    // come before the loop, since the loop moves the tail to this node's own groups.
    append_step(model, reinterpret_cast<SequenceNode*>(n));
    EventNode* previous_open = open_event_node(model, n);

    BranchGroup* last = nullptr;
    for (std::int32_t i = 0; i < groups; ++i) {
        if (ar.ReadU16() != kStoredGroupTag) throw InvalidStoredModel{};
        auto* g = static_cast<BranchGroup*>(load_alloc(model, sizeof(BranchGroup)));
        g->verb = ar.ReadI32();
        split_connective_and_form(ar.ReadI32(), g->connective, g->form);
        g->state_count = ar.ReadI32();
        if (g->state_count < 0 || static_cast<std::uint64_t>(g->state_count) > ar.remaining() / 4 ||
            (continuous && g->state_count != 1))
            throw InvalidStoredModel{};
        if (last)
            last->next_group = g;
        else
            n->first_group = g;
        g->previous_group = last;
        g->owner = n;
        last = g;
        // Makes the group the tail, so the branch's first step is linked to the group's next
        // field. Tail and current group are set again for each branch, because the steps of the
        // branch before have moved the tail to the end of their chain.
        model.main_sequence_last = reinterpret_cast<SequenceNode*>(g);
        f.current_group = g;
        g->states = static_cast<std::int32_t*>(
            load_alloc(model, static_cast<std::uint64_t>(g->state_count) * 4));
        for (std::int32_t k = 0; k < g->state_count; ++k) {
            const std::int32_t state = ar.ReadI32();
            // With 3 states the indices 0 to 2 pass. Index 0 also passes for a node with a state
            // count of 0.
            if (state < 0 || (state >= n->state_count && state != 0)) throw InvalidStoredModel{};
            g->states[k] = state;
        }
        // The tag is read in a statement of its own because C++ does not fix the order in which
        // arguments are evaluated, and the tag stands before the verb in the file.
        const std::uint16_t tag = ar.ReadU16();
        load_steps(model, ar, ar.ReadI32(), tag, nesting + 1);
    }
    close_event_node(model, previous_open);
    --f.open_depth;
}

// Builds one chain. The caller has read the tag and verb of the first step, and the loop reads the
// pair for each following one at its end. Tag and verb must agree, and an unknown verb makes the
// model invalid.
void load_steps(CompiledModel& model, Archive& ar, std::int32_t verb, std::uint16_t tag,
                int nesting) {
    for (;;) {
        // Comes before any look at the verb, as the word beside an end tag is just a filler.
        if (tag == kStoredEndTag) return;
        if (is_payoff_verb(verb) || verb == kVerbStop || verb == kVerbKnownOutcome) {
            const bool payoff = is_payoff_verb(verb);
            if (tag != (payoff ? kStoredPayoffTag : kStoredStopTag)) throw InvalidStoredModel{};
            const std::int32_t cf = ar.ReadI32();
            SequenceNode* node;
            if (payoff) {
                node = static_cast<SequenceNode*>(load_alloc(model, sizeof(PayoffNode)));
                node->verb = verb;
            } else {
                // A known-outcome step rolls back as a stop; the tally knows only stops.
                node = static_cast<SequenceNode*>(load_alloc(model, sizeof(StopNode)));
                node->verb = kVerbStop;
            }
            split_connective_and_form(cf, node->connective, node->form);
            append_step(model, node);
        } else if (verb == kVerbSet) {
            if (tag != kStoredSetTag) throw InvalidStoredModel{};
            auto* s = static_cast<SetNode*>(load_alloc(model, sizeof(SetNode)));
            s->verb = kVerbSet;
            split_connective_and_form(ar.ReadI32(), s->connective, s->form);
            s->state = ar.ReadI32();
            const std::int32_t name_length = ar.ReadI32();
            if (name_length < 0 || name_length > kStoredNameLimit) throw InvalidStoredModel{};
            if (name_length) {
                char name[kNameField];
                ar.Read(name, static_cast<std::size_t>(name_length));
                s->event =
                    model.FindEvent(std::string_view(name, static_cast<std::size_t>(name_length)));
            }
            // The upper bound can only be tested when the step has an event; without one a state
            // that is not negative is accepted.
            if (s->state < 0 || (s->event && s->state >= s->event->state_count))
                throw InvalidStoredModel{};
            append_step(model, reinterpret_cast<SequenceNode*>(s));
        } else if (is_node_verb(verb)) {
            if (tag != kStoredNodeTag) throw InvalidStoredModel{};
            // The chain ends with the node: its branches have been read in full, so reading
            // another tag here would take a record that belongs to an outer group.
            load_event_node(model, ar, verb, nesting);
            return;
        } else {
            throw InvalidStoredModel{};
        }
        tag = ar.ReadU16();
        verb = ar.ReadI32();
    }
}

// ---- Sequence: copy -----------------------------------------------------------------------

void copy_steps(CompiledModel& target, SequenceNode* node) {
    // Follows the shape of load_steps with the source tree in place of the archive. The target's
    // events must exist already, since nodes and set steps find theirs by name, and its header
    // fields must be set, because they give the size of the node blocks.
    SequenceFields& f = sequence_fields(target);
    for (; node; node = node->next) {
        const std::int32_t verb = node->verb;
        if (is_payoff_verb(verb) || verb == kVerbStop || verb == kVerbKnownOutcome) {
            const bool payoff = is_payoff_verb(verb);
            auto* n = static_cast<SequenceNode*>(
                copy_alloc(target, payoff ? sizeof(PayoffNode) : sizeof(StopNode)));
            n->verb = payoff ? verb : kVerbStop;
            n->connective = node->connective;
            n->form = node->form;
            append_step(target, n);
        } else if (verb == kVerbSet) {
            auto* src = reinterpret_cast<SetNode*>(node);
            auto* s = static_cast<SetNode*>(copy_alloc(target, sizeof(SetNode)));
            s->verb = kVerbSet;
            s->connective = src->connective;
            s->form = src->form;
            s->state = src->state;
            // The source's event pointer cannot be reused: it leads into the source model, so the
            // event of the same name is looked up in the target.
            if (src->event)
                s->event =
                    target.FindEvent(std::string_view(src->event->name, src->event->name_length));
            append_step(target, reinterpret_cast<SequenceNode*>(s));
        } else if (is_node_verb(verb)) {
            auto* src = reinterpret_cast<EventNode*>(node);
            // The node is copied whole for its plain values, which also brings along links into
            // the source. The assignments that follow clear these or point them into the target.
            auto* n = static_cast<EventNode*>(copy_alloc(target, sizeof(EventNode)));
            *n = *src;
            n->first_group = nullptr;
            n->next_open = nullptr;
            n->enclosing_group = f.current_group;
            // Nothing that points into the source model's run data is kept.
            n->conditioning = nullptr;
            n->influences = nullptr;
            for (void*& p : n->rollback_work) p = nullptr;
            n->rollback_pointers[0] = nullptr;
            n->rollback_pointers[1] = nullptr;
            n->event =
                src->event
                    ? target.FindEvent(std::string_view(src->event->name, src->event->name_length))
                    : nullptr;
            const bool continuous = is_continuous(n->event);
            if (continuous) n->state_count = 1;
            // The size is read from the target's settings, which equal the source's because the
            // header is copied before the sequence.
            if (src->rollback_pointers[1] && target.settings.node_block_bytes > 0) {
                const auto bytes = static_cast<std::uint64_t>(target.settings.node_block_bytes);
                n->rollback_pointers[1] = copy_alloc(target, bytes);
                std::memcpy(n->rollback_pointers[1], src->rollback_pointers[1],
                            static_cast<std::size_t>(bytes));
            }
            append_event_node(target, n);
            append_step(target, reinterpret_cast<SequenceNode*>(n));
            EventNode* previous_open = open_event_node(target, n);
            n->branch_slots = nullptr;
            // A chance node gets slots where its source has them: the copy costs what the
            // source costs, also when the source was loaded from a file.
            if (verb == kVerbChance && src->branch_slots) {
                const std::uint64_t slots =
                    static_cast<std::uint64_t>(n->state_count) * kBranchSlotBytes;
                n->branch_slots = static_cast<std::uint8_t*>(copy_alloc(target, slots));
                if (n->kind == 2 && src->branch_slots) {
                    // The source may have more states than the copy: a continuous event with 5
                    // states in the source has 1 here. The smaller size is copied, so neither
                    // block is overrun.
                    const std::uint64_t have =
                        static_cast<std::uint64_t>(src->state_count) * kBranchSlotBytes;
                    std::memcpy(n->branch_slots, src->branch_slots,
                                static_cast<std::size_t>(std::min(slots, have)));
                }
            }
            BranchGroup* last = nullptr;
            for (BranchGroup* sg = src->first_group; sg; sg = sg->next_group) {
                // As with the node, the group is copied whole and its links are then replaced. Its
                // states get an array of their own, so releasing the source does not affect the
                // copy.
                auto* g = static_cast<BranchGroup*>(copy_alloc(target, sizeof(BranchGroup)));
                *g = *sg;
                g->next = nullptr;
                g->owner = n;
                g->previous_group = last;
                g->next_group = nullptr;
                if (last)
                    last->next_group = g;
                else
                    n->first_group = g;
                last = g;
                g->rollback = nullptr;
                g->dependents = nullptr;
                g->linked_nodes = nullptr;
                g->dependent_set = nullptr;
                // From here the group receives the steps of its branch, and nodes inside the
                // branch record it as their enclosing group.
                target.main_sequence_last = reinterpret_cast<SequenceNode*>(g);
                f.current_group = g;
                // A continuous group keeps one state, and the zero-filled array below already
                // gives it index 0.
                if (continuous) g->state_count = 1;
                g->states = static_cast<std::int32_t*>(
                    copy_alloc(target, static_cast<std::uint64_t>(g->state_count) * 4));
                if (!continuous && sg->states)
                    std::memcpy(g->states, sg->states,
                                static_cast<std::size_t>(g->state_count) * 4);
                copy_steps(target, sg->next);
            }
            close_event_node(target, previous_open);
            --f.open_depth;
            return;
        } else {
            fatal_internal_error(kInternalCopyVerb);
        }
    }
}

}  // namespace

// ---- Entries ------------------------------------------------------------------------------

void save_model_sequence(CompiledModel& model, Archive& archive, SequenceNode* node) {
    save_steps(model, archive, node);
}

// Starts at nesting 0. The caller must have read the tag and the verb of the first step already.
void load_model_sequence(CompiledModel& model, Archive& archive, std::int32_t verb,
                         std::uint16_t tag) {
    load_steps(model, archive, verb, tag, 0);
}

void copy_model_sequence(CompiledModel& target, SequenceNode* node) { copy_steps(target, node); }

// The order of these parts is the file format, and load_compiled_model has to read them in the
// same order. An ArchiveError during the sequence gives a return of 0, while one from the parts
// before it passes on to the caller.
int save_compiled_model(CompiledModel& model, Archive& archive) {
    save_header(model, archive);
    for (Event* e = model.event_list; e; e = e->next) save_event(model, archive, *e);
    const Event* initial = sequence_fields(model).initial_decision_event;
    if (initial) {
        // The initial decision is kept by name, as a pointer means nothing in a file. A length of
        // 0 stands for none.
        archive.WriteU16(initial->name_length);
        archive.Write(initial->name, initial->name_length);
    } else {
        archive.WriteU16(0);
    }
    // Just the presence of the placeholder is stored; the loader builds a new one.
    archive.WriteI32(sequence_fields(model).set_placeholder ? 1 : 0);
    try {
        save_model_sequence(model, archive, model.main_sequence);
    } catch (const ArchiveError&) {
        return 0;
    }
    return 1;
}

int load_compiled_model(CompiledModel& model, Archive& archive, std::string* error_text) {
    // Stays null until the sequence fields have been reset, so the cleanup at the end knows
    // whether there is anything to clear.
    SequenceFields* f = nullptr;
    try {
        model.Release();
        reset_sequence_fields(model);
        f = &sequence_fields(model);
        const std::int32_t events = load_header(model, archive);

        Event* tail = nullptr;
        for (std::int32_t i = 0; i < events; ++i) {
            Event* e = load_event(model, archive);
            // An event goes into the list as soon as it is read, in file order, so that FindEvent
            // can find it for the records that follow.
            if (tail)
                tail->next = e;
            else
                model.event_list = e;
            tail = e;
        }

        const std::uint16_t initial = archive.ReadU16();
        if (initial > kStoredNameLimit) throw InvalidStoredModel{};
        if (initial) {
            char name[kNameField];
            archive.Read(name, initial);
            f->initial_decision_event = model.FindEvent(std::string_view(name, initial));
        }

        if (archive.ReadI32() != 0) {
            auto* placeholder =
                static_cast<SetPlaceholderGroup*>(load_alloc(model, sizeof(SetPlaceholderGroup)));
            // The group's owner is a member of the same block, so it needs no allocation of its
            // own.
            placeholder->group.owner = &placeholder->owner;
            f->set_placeholder = placeholder;
        }

        f->current_group = nullptr;
        // Without this the first node of this tree would be chained to one from an earlier build
        // on the same thread.
        model_store_globals.event_node_tail = nullptr;
        const std::uint16_t tag = archive.ReadU16();
        load_model_sequence(model, archive, archive.ReadI32(), tag);
        f->current_group = nullptr;
        f->innermost_open = f->outermost_open = nullptr;
        model_store_globals.event_node_tail = nullptr;
        // The tail is needed only while steps are being appended. It may point to a group in the
        // middle of the tree, so it is dropped once the sequence is complete.
        model.main_sequence_last = nullptr;

        // One cell per objective function, without code, as a copy has them: what counts the
        // objective functions (the layout of recorded policy data) finds as many as were saved.
        ObjectiveCell* last_objective = nullptr;
        // load_header has limited the count to 1 through kMaxObjectives, so this loop is short and
        // makes at least one cell.
        for (std::int32_t i = 0; i < f->objective_count; ++i) {
            auto* cell = static_cast<ObjectiveCell*>(load_alloc(model, sizeof(ObjectiveCell)));
            if (last_objective)
                last_objective->next = cell;
            else
                model.objectives = cell;
            last_objective = cell;
        }
        if (model.objectives) model.objective_function = &model.objectives->cell;

        finish_tree(model);
        return 1;
    } catch (const InvalidStoredModel&) {
        // A record that breaks a rule and an archive that fails while being read give the caller
        // the same message, that of an invalid file format.
        if (error_text) *error_text = engine_error_text(kErrInvalidFileFormat);
    } catch (const ArchiveError&) {
        if (error_text) *error_text = engine_error_text(kErrInvalidFileFormat);
    } catch (const LoadOutOfMemory&) {
        if (error_text) *error_text = engine_error_text(kErrInsufficientMemory);
    } catch (const JovError& error) {
        // An error raised below has already been reported.
        if (error_text) *error_text = error.text();
    }
    // After a failure the building state still points into the unfinished tree, so it is cleared.
    // The model may be partly filled when 0 is returned; the next load or copy into it begins with
    // a Release.
    if (f) {
        f->current_group = nullptr;
        f->innermost_open = f->outermost_open = nullptr;
    }
    model_store_globals.event_node_tail = nullptr;
    return 0;
}

void copy_compiled_model(CompiledModel& target, CompiledModel& source) {
    // The target is emptied first, so source and target must be two different models.
    target.Release();
    reset_sequence_fields(target);
    SequenceFields& tf = sequence_fields(target);
    SequenceFields& sf = sequence_fields(source);

    target.state = source.state | 0x1;
    std::vector<HeaderRef> to = header_fields(target);
    std::vector<HeaderRef> from = header_fields(source);
    // Both tables come from header_fields, so equal positions mean the same field. This has to
    // precede the events and the sequence, because the utility setting and the node block size
    // determine how much they allocate.
    for (std::size_t i = 0; i < to.size(); ++i)
        if (to[i].field) *to[i].field = *from[i].field;

    // One cell per objective function, without its compiled code (which stays the source's):
    // what counts the objective functions, as the layout of recorded policy data does, finds
    // as many in the copy as in the source.
    ObjectiveCell* last_objective = nullptr;
    for (auto* o = static_cast<const ObjectiveCell*>(source.objective_function); o; o = o->next) {
        auto* cell = static_cast<ObjectiveCell*>(copy_alloc(target, sizeof(ObjectiveCell)));
        if (last_objective)
            last_objective->next = cell;
        else
            target.objectives = cell;
        last_objective = cell;
    }
    if (target.objectives) target.objective_function = &target.objectives->cell;

    if (sf.set_placeholder) {
        auto* placeholder =
            static_cast<SetPlaceholderGroup*>(copy_alloc(target, sizeof(SetPlaceholderGroup)));
        placeholder->group.owner = &placeholder->owner;
        tf.set_placeholder = placeholder;
    }

    Event* tail = nullptr;
    for (Event* src = source.event_list; src; src = src->next) {
        auto* e = static_cast<Event*>(copy_alloc(target, sizeof(Event)));
        // Takes over the plain values and the name in one go. The pointers it brings along belong
        // to the source and are cleared below, before anything in the target can follow them.
        std::memcpy(static_cast<void*>(e), src, sizeof(Event));
        e->next = nullptr;
        e->influence_list = nullptr;
        e->dependent_chance = nullptr;
        e->dependants = nullptr;
        // Links into the source model's compiled data and run state are not carried.
        for (void*& p : e->work_links) p = nullptr;
        e->current_group = nullptr;
        e->sequence_uses[0] = e->sequence_uses[1] = nullptr;
        e->rollback_container = nullptr;
        e->probability_cells = nullptr;
        e->state_values[0] = e->state_values[1] = nullptr;
        e->state_names = nullptr;
        if (src->state_names) {
            std::vector<std::string_view> names;
            // The views point into the source's names just long enough for build_state_names to
            // copy the text into the target's pool.
            for (std::int32_t i = 0; i < src->state_count; ++i)
                names.emplace_back(src->state_names[i]->text, src->state_names[i]->length);
            e->state_names = build_state_names(target, names, copy_alloc);
        }
        if (tail)
            tail->next = e;
        else
            target.event_list = e;
        tail = e;
    }

    if (sf.initial_decision_event) {
        const Event* d = sf.initial_decision_event;
        // Looked up after the event loop, when the target's list is complete.
        tf.initial_decision_event = target.FindEvent(std::string_view(d->name, d->name_length));
    }

    tf.current_group = nullptr;
    // Cleared before and after the sequence for the same reason as in the load: the tail is shared
    // by the builds of a thread.
    model_store_globals.event_node_tail = nullptr;
    copy_model_sequence(target, source.main_sequence);
    tf.current_group = nullptr;
    model_store_globals.event_node_tail = nullptr;
    target.main_sequence_last = nullptr;

    // Fresh per-state arrays where the source event has them (both lists run in one order).
    if (target.main_sequence) {
        // The arrays start at zero and the source's values are not copied. Stepping through both
        // lists together is enough to match the events, because the loop above made one target
        // event for each source event.
        const Event* src = source.event_list;
        for (Event* e = target.event_list; e && src; e = e->next, src = src->next)
            if (src->state_values[0]) give_per_state_arrays(target, *e, copy_alloc);
    }
    finish_tree(target);
}

}  // namespace jov
