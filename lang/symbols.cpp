#include "lang/symbols.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/engine_interface.h"
#include "lang/fast_paths.h"
#include "lang/scanner.h"
#include "lang/words.h"

namespace jov {

namespace {

// Longest name a symbol can hold (its field keeps one more byte for the NUL).
constexpr std::size_t kMaxSymbolName = kNameField - 1;

constexpr const char* kDefaultStateTitle = "Default States in Asymmetric Trees";
constexpr const char* kDefaultStateQuestion =
    "The influencing event \"%s\" is not in a known state and it does not have a default state defined. Its first state will be used for calculations in Excel or linked programs. Continue?%s";
constexpr const char* kDefaultStatePortfolioNote =
    "\n\nYes All will stop checking for missing default states for all models in the portfolio.";

EventStateSetter& state_setter() {
    static EventStateSetter setter;
    return setter;
}

// Formats a message with one or two string arguments, as the system's texts
// are given.
std::string format_text(const char* format, std::string_view a, const char* b = "") {
    std::string first(a);
    int n = std::snprintf(nullptr, 0, format, first.c_str(), b);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::snprintf(out.data(), out.size() + 1, format, first.c_str(), b);
    return out;
}

[[noreturn]] void raise_named(const char* format, std::string_view name, const char* tail) {
    raise_error_text(format_text(format, name, tail));
}

[[noreturn]] void raise_event_not_known(const Event& event) {
    raise_error_text(format_text(engine_error_text(kErrInfluencingEventUnknown),
                                 std::string_view(event.name, event.name_length)));
}

// The leaf chain of a cell, whether it is kept in the cell or in its
// influence record.
CodeLeaf* leaf_chain(const ValueCell* cell) {
    if (!cell->code) return nullptr;
    if (cell->flags & kCellInfluenceRecord) return static_cast<InfluenceRecord*>(cell->code)->chain;
    return static_cast<CodeLeaf*>(cell->code);
}

ValueCell* cell_at(void* cells, bool cell_pointers, std::int64_t offset) {
    if (!cells) return nullptr;
    if (cell_pointers) return static_cast<ValueCell**>(cells)[offset];
    return static_cast<ValueCell*>(cells) + offset;
}

void mark_symbol(CompiledModel& model, Symbol* s) {
    s->state_word |= kSymbolMarked;
    s->next_marked = model.marked_symbols;
    model.marked_symbols = s;
}

void clear_marks(CompiledModel& model) {
    Symbol* s = model.marked_symbols;
    while (s) {
        Symbol* next = s->next_marked;
        s->state_word &= ~kSymbolMarked;
        s->next_marked = nullptr;
        s = next;
    }
    model.marked_symbols = nullptr;
}

// Whether the run that the model belongs to is driven by an automated caller.
bool automated_caller(const CompiledModel& model) {
    return compiler_engine().setting(&model, RunSetting::AutomatedCaller) != 0;
}

// The default-state question for an event in no known state.
int ask_default_state(const CompiledModel& model, const Event& event) {
    if (error_state.batch_mode) return IDYES;
    std::string text =
        format_text(kDefaultStateQuestion, std::string_view(event.name, event.name_length),
                    automated_caller(model) ? kDefaultStatePortfolioNote : "");
    return host().ask_yes_all(text, kDefaultStateTitle, "Yes &All");
}

// What an event in no known state means for the check: 1 the path passes,
// 0 it fails. May ask the user, and raises message 69 when the compile must
// stop.
int unknown_event_state(CompiledModel& model, Event& event, int mode) {
    bool links_mode = compiler_engine().setting(&model, RunSetting::LinksSequenceMode) != 0;
    if (mode == kCheckRun) return links_mode ? 1 : 0;
    if (mode == kCheckProb) return 0;
    if (!links_mode) raise_event_not_known(event);
    if (model.ask_default_states && event.default_state < 0 &&
        !(event.flags & kEventDefaultAnswered)) {
        switch (ask_default_state(model, event)) {
        case IDYES:
            event.flags |= kEventDefaultAnswered;
            break;
        case kPromptYesAll:
            model.ask_default_states = 0;
            break;
        default:
            show_warning("Compilation cancelled.");
            raise_event_not_known(event);
        }
    }
    return 1;
}

}  // namespace

EventStateSetter set_event_state_setter(EventStateSetter setter) {
    return std::exchange(state_setter(), std::move(setter));
}

void assign_event_state(Event& event, int state) {
    if (state_setter())
        state_setter()(event, state);
    else
        event.current_state = state;
}

// ---- Entering and finding values ------------------------------------------------------------
//
// Three structures serve the three ways symbols are reached. The name table answers a lookup by
// name with the newest symbol of that name. The list orders every symbol by name, the newest of
// a name first, for the walks that show or visit symbols in order. The index finds where a new
// symbol goes in that list. `symbols` keeps the order they were made in.

namespace {

// Multiplies and folds the two halves of the product: every bit of the input reaches the low
// bits, which choose the slot.
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

template <typename T>
T load(const char* p) {
    T w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The bytes at `p` as a big-endian number of the width of T, so that numbers order as the bytes do.
template <typename T>
[[gnu::always_inline]] inline T ordered_load(const char* p) {
    const T w = load<T>(p);
    if constexpr (std::endian::native == std::endian::big) return w;
    if constexpr (sizeof w == 8) return __builtin_bswap64(w);
    return __builtin_bswap32(w);
}

// The byte order of the names a and b, below, equal or above 0, as memcmp and then the lengths
// give it. In line and a word at a time: a program's names are short and alike at their start,
// and a call of the library's compare costs more than the compare. The last word read overlaps
// the one before, so no byte past either name is read.
[[gnu::always_inline]] inline int compare_names(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    const char* const p = a.data();
    const char* const q = b.data();
    const auto order = [](auto x, auto y) { return x == y ? 0 : x < y ? -1 : 1; };
    int c = 0;
    if (n >= 8) {
        for (std::size_t i = 0; c == 0 && i < n; i += 8) {
            const std::size_t at = std::min(i, n - 8);
            c = order(ordered_load<std::uint64_t>(p + at), ordered_load<std::uint64_t>(q + at));
        }
    } else if (n >= 4) {
        c = order(ordered_load<std::uint32_t>(p), ordered_load<std::uint32_t>(q));
        if (c == 0)
            c = order(ordered_load<std::uint32_t>(p + n - 4), ordered_load<std::uint32_t>(q + n - 4));
    } else {
        for (std::size_t i = 0; c == 0 && i < n; ++i)
            c = order(static_cast<unsigned char>(p[i]), static_cast<unsigned char>(q[i]));
    }
    return c != 0 ? c : order(a.size(), b.size());
}

// Whether the names a and b are the same.
[[gnu::always_inline]] inline bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && compare_names(a, b) == 0;
}

// A hash of a name, read eight bytes at a time (a short name in one or two overlapping reads).
[[gnu::always_inline]] inline std::uint32_t name_hash(std::string_view name) {
    constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15u;
    constexpr std::uint64_t kStep = 0xE7037ED1A0B428DBu;
    const char* p = name.data();
    std::size_t n = name.size();
    std::uint64_t h = kSeed ^ n;
    if (n > 8) {
        for (; n > 8; n -= 8, p += 8) h = mix(h ^ load<std::uint64_t>(p), kStep);
        h ^= load<std::uint64_t>(p + n - 8);
    } else if (n >= 4) {
        h ^= load<std::uint32_t>(p) | std::uint64_t{load<std::uint32_t>(p + n - 4)} << 32;
    } else if (n > 0) {
        const auto b = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
        h ^= b(0) | b(n / 2) << 8 | b(n - 1) << 16;
    }
    const std::uint64_t x = mix(h, kStep);
    return static_cast<std::uint32_t>(x ^ (x >> 32));
}

// The slot of `name` in the name table, which must have an empty slot, or the empty slot where
// it would go.
inline CompiledModel::NameSlot& name_slot(CompiledModel& model, std::string_view name,
                                   std::uint32_t hash) {
    const std::size_t mask = model.name_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        CompiledModel::NameSlot& slot = model.name_slots[i];
        if (!slot.number) return slot;
        if (slot.hash == hash && same_name(model.symbols[slot.number - 1]->name_view(), name))
            return slot;
    }
}

// The name table's symbol for `name` of hash `hash`, or null.
Symbol* table_symbol(CompiledModel& model, std::string_view name, std::uint32_t hash) {
    if (model.name_slots.empty()) return nullptr;
    const CompiledModel::NameSlot& slot = name_slot(model, name, hash);
    return slot.number ? model.symbols[slot.number - 1] : nullptr;
}

// Makes the table twice as large. The first name of a compile makes it as large as the names of
// the model's last compile need, in the memory the table kept from that compile, so that a
// program compiled again neither grows it step by step nor maps it anew.
void grow_name_table(CompiledModel& model) {
    if (model.name_slots.empty()) {
        std::size_t size = 64;
        while (size < std::size_t{model.names_expected} * 2) size *= 2;
        model.name_slots.resize(size);
        return;
    }
    const std::size_t size = model.name_slots.size() * 2;
    decltype(model.name_slots) old(size);
    old.swap(model.name_slots);
    for (const CompiledModel::NameSlot& o : old) {
        if (!o.number) continue;
        const std::size_t mask = size - 1;
        std::size_t i = o.hash & mask;
        while (model.name_slots[i].number) i = (i + 1) & mask;
        model.name_slots[i] = o;
    }
}

// Writes the slot of symbol number `number`, named `name`: its name finds it from then on. The
// table is kept at most half full.
inline void write_name(CompiledModel& model, std::string_view name, std::uint32_t hash,
                std::uint32_t number) {
    if ((std::size_t{model.names_used} + 1) * 2 > model.name_slots.size()) grow_name_table(model);
    CompiledModel::NameSlot& slot = name_slot(model, name, hash);
    if (!slot.number) ++model.names_used;
    slot = {hash, number};
}

// Makes `s`, the symbol made last, the one its name finds. The fast path of the name table: in a
// large table the slot of a new name is seldom in the cache, so it is fetched now and written
// when the next named symbol is made, by when the fetch is done; until then recent_symbol answers
// for `s`. An unnamed symbol is written at once, and leaves the names made last as they are.
void enter_name(CompiledModel& model, Symbol* s) {
    const auto number = static_cast<std::uint32_t>(model.symbols.size());
    const std::uint32_t hash = name_hash(s->name_view());
    if (s->name_length == 0 && !model.name_slots.empty()) {
        write_name(model, s->name_view(), hash, number);
        return;
    }
    Symbol* const pending = model.name_pending;
    if (pending) write_name(model, pending->name_view(), model.name_pending_hash,
                            model.name_pending_number);
    if (!lang_fast_paths.name_table || model.name_slots.empty()) {
        model.name_pending = nullptr;
        model.name_prior = nullptr;
        write_name(model, s->name_view(), hash, number);
        return;
    }
    __builtin_prefetch(&model.name_slots[hash & (model.name_slots.size() - 1)], 1);
    model.name_prior = pending;
    model.name_pending = s;
    model.name_pending_hash = hash;
    model.name_pending_number = number;
}

// The symbol made last, or the named one made before it, when it is the newest symbol named
// `name`; else null. The first is the symbol whose slot enter_name has not written yet; the
// second, one that a value often reads: the value declared right before it. Both records were
// written last, so no table slot is read.
inline Symbol* recent_symbol(const CompiledModel& model, std::string_view name) {
    Symbol* const pending = model.name_pending;
    if (!pending) return nullptr;
    if (same_name(pending->name_view(), name)) return pending;
    Symbol* const prior = model.name_prior;
    if (prior && same_name(prior->name_view(), name)) return prior;
    return nullptr;
}

// Symbol records and index nodes are cut in turn from chunks of this size in the compile pool.
// They go back only with the whole pool, so nothing needs a chunk of its own. The chunks are kept
// small: a symbol made while a run re-lays the sequence out takes no more than a few records.
constexpr std::uint32_t kSymbolRoomChunk = 2048 - 8;

// `bytes` of the model's symbol room (rounded up to 8), zero, from a new chunk of the compile pool
// when what is left is too small: the chunks are taken zero, as one block, and the room is never
// used twice, so no record needs clearing of its own. Engine error 4 when the pool is exhausted.
void* take_symbol_room(CompiledModel& model, std::size_t bytes) {
    const auto size = static_cast<std::uint32_t>((bytes + 7) & ~std::size_t{7});
    if (size > model.symbol_room_left) {
        model.symbol_room =
            static_cast<char*>(pool_alloc_zeroed(model.compile_pool, kSymbolRoomChunk));
        if (!model.symbol_room) raise_engine_error(kErrInsufficientMemory);
        model.symbol_room_left = kSymbolRoomChunk;
    }
    void* p = model.symbol_room;
    model.symbol_room += size;
    model.symbol_room_left -= size;
    return p;
}

// Where a new symbol goes in the list: after `after` (at the head of the list when null), as the
// symbol at position `place` of `leaf`.
struct ListPlace {
    SymbolIndex* leaf;
    Symbol* after;
    int place;
};

// Compares a name with a separator of the index, from the bytes the node keeps when they decide
// it, so that a walk down the index seldom reads a symbol: below, equal or above 0.
int compare_with_separator(std::string_view name, const SymbolIndexNode& node) {
    const std::size_t head = std::min<std::size_t>(node.key_length, kIndexKeyHead);
    if (const int c = compare_names(name.substr(0, head), std::string_view(node.key_head, head))) {
        // A name that ends inside the kept bytes and agrees with them sorts below.
        return c;
    }
    if (node.key_length <= kIndexKeyHead || name.size() <= head)
        return name.size() == node.key_length ? 0 : name.size() < node.key_length ? -1 : 1;
    return compare_names(name, node.key_view());
}

// Walks the index to where a new symbol named `name` goes: right before the first symbol of that
// name, or where the name sorts.
//
// The walk goes left when the name is at or below a separator: every symbol in the leaves before
// the one it reaches then sorts below the name, so the first symbol of the name is in that leaf
// or heads the next one, and a name entered again goes right before its first copy, never at the
// head of a leaf other than the leftmost. An empty name goes left all the way: unnamed symbols
// are kept at the head of the list, in the leftmost leaf.
ListPlace place_by_index(CompiledModel& model, std::string_view name) {
    if (!model.symbol_index) {
        model.symbol_index = static_cast<SymbolIndex*>(take_symbol_room(model, sizeof(SymbolIndex)));
    }
    SymbolIndex* entry = model.symbol_index;
    while (entry->count < 0) {
        SymbolIndexNode* node = entry->node;
        entry = compare_with_separator(name, *node) <= 0 ? &node->left : &node->right;
    }
    ListPlace at{entry, nullptr, 0};
    Symbol* s = entry->first;
    for (; at.place < entry->count && s && compare_names(name, s->name_view()) > 0;
         ++at.place, s = s->next) {
        at.after = s;
    }
    return at;
}

// The fast path of the symbol order: whether `name` sorts right after the symbol made last and
// before the symbol after it. Such a name is new (the list holds every symbol in order) and goes
// right there, in that symbol's leaf; the walk down the index would end there too, since only the
// first symbol of a leaf can be the name of the separator in front of it. Programs often name
// their values in order, and then most new names are told apart and placed here.
[[gnu::always_inline]] inline bool sorts_after_last(const CompiledModel& model,
                                                    std::string_view name) {
    const Symbol* const last = model.last_symbol;
    return lang_fast_paths.symbol_order && last && !name.empty() &&
           compare_names(name, last->name_view()) > 0 &&
           (!last->next || compare_names(name, last->next->name_view()) < 0);
}

// The newest symbol named `name`, or null: a new name that sorts after the symbol made last and
// the symbols made last are told without the name table.
Symbol* find_name(CompiledModel& model, std::string_view name) {
    if (sorts_after_last(model, name)) return nullptr;
    if (Symbol* recent = recent_symbol(model, name)) return recent;
    return table_symbol(model, name, name_hash(name));
}

// Links `s` into the list at `at` and counts it in its leaf, splitting a leaf that becomes full.
// Returns the leaf that holds `s` and sets `place` to its position there.
SymbolIndex* link_symbol(CompiledModel& model, Symbol* s, ListPlace at, int& place) {
    SymbolIndex* leaf = at.leaf;
    place = at.place;
    if (at.after) {
        s->next = at.after->next;
        at.after->next = s;
    } else {
        // Only the leftmost leaf is entered before its first symbol.
        s->next = model.symbol_list;
        model.symbol_list = s;
        leaf->first = s;
    }
    if (++leaf->count < kIndexLeafCapacity) return leaf;
    auto* node = static_cast<SymbolIndexNode*>(take_symbol_room(model, sizeof(SymbolIndexNode)));
    Symbol* sixth = leaf->first;
    for (int i = 0; i < kIndexLeafSplit; ++i) sixth = sixth->next;
    node->left.count = kIndexLeafSplit;
    node->left.first = leaf->first;
    node->right.count = leaf->count - kIndexLeafSplit;
    node->right.first = sixth;
    node->key = sixth;
    node->key_length = sixth->name_length;
    std::memcpy(node->key_head, sixth->name,
                std::min<std::size_t>(sixth->name_length, kIndexKeyHead));
    leaf->count = -1;
    leaf->node = node;
    // The new symbol is in the left half when it comes before the sixth.
    if (place < kIndexLeafSplit) return &node->left;
    place -= kIndexLeafSplit;
    return &node->right;
}

}  // namespace

Symbol* lookup_value_name(CompiledModel& model, std::string_view name, int mode,
                          bool follow_alias) {
    Symbol* found = find_name(model, name);
    if (mode == kMustNotExist && found) raise_named("Value \"%s\"%s", name, " already exists");
    if (mode == kMustExist && (!found || (found->state_word & kLinkDeclaredOnly)))
        raise_named("Value \"%s\"%s", name, " not found");

    if (found && follow_alias) {
        while (found->value_flags & kValueAlias) found = found->alias_target;
    }
    if (found && model.binary_cost_mode && found->cost_link) {
        found = found->cost_link;
        if (model.binary_cost_mode == 2 && found->cost_link) found = found->cost_link;
    }
    return found;
}

Symbol* lookup_value(CompiledModel& model, int mode, bool follow_alias) {
    if (scanner_globals.the_scanner.current_kind != kTokenName)
        raise_engine_error(kErrExpectedValueName);
    return lookup_value_name(model, scanner_globals.the_scanner.current.view(), mode,
                             follow_alias);
}

Symbol* new_symbol(CompiledModel& model, std::int32_t kind, std::string_view name) {
    if (name.size() > kMaxSymbolName) raise_engine_error(kErrIdentifierTooLong);
    const ListPlace at = sorts_after_last(model, name)
                             ? ListPlace{model.last_leaf, model.last_symbol, model.last_place + 1}
                             : place_by_index(model, name);

    // The record ends with its name: only the bytes the name uses (and its NUL) are taken.
    const std::size_t bytes = offsetof(Symbol, name) + name.size() + 1;
    auto* s = static_cast<Symbol*>(take_symbol_room(model, bytes));
    s->kind = kind;
    std::memcpy(s->name, name.data(), name.size());
    s->name_length = static_cast<std::uint16_t>(name.size());

    model.last_leaf = link_symbol(model, s, at, model.last_place);
    model.last_symbol = s;
    model.symbols.push_back(s);
    enter_name(model, s);
    return s;
}

// ---- Events and their states ----------------------------------------------------------------

namespace {

bool event_has_name(const Event& e, std::string_view name) {
    return same_name(std::string_view(e.name, e.name_length), name);
}

// The slot of the event named `name` in the event table, or the empty slot where it would go.
CompiledModel::EventSlot& event_slot(CompiledModel& model, std::string_view name,
                                     std::uint32_t hash) {
    const std::size_t mask = model.event_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        CompiledModel::EventSlot& slot = model.event_slots[i];
        if (!slot.event || (slot.hash == hash && event_has_name(*slot.event, name))) return slot;
    }
}

// Builds the event table from the list, at most half full: each name goes to the first event
// that has it.
void build_event_index(CompiledModel& model) {
    std::size_t count = 0;
    Event* tail = nullptr;
    for (Event* e = model.event_list; e; e = e->next) {
        ++count;
        tail = e;
    }
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    model.event_slots.assign(size, CompiledModel::EventSlot{});
    model.events_indexed = 0;
    for (Event* e = model.event_list; e; e = e->next) {
        const std::string_view name(e->name, e->name_length);
        const std::uint32_t hash = name_hash(name);
        CompiledModel::EventSlot& slot = event_slot(model, name, hash);
        if (slot.event) continue;
        slot = {e, hash};
        ++model.events_indexed;
    }
    model.event_slots_head = model.event_list;
    model.event_slots_tail = tail;
}

// Whether the event table describes the list as it is: the same head, and nothing after the
// tail it knew.
bool event_index_current(const CompiledModel& model) {
    return !model.event_slots.empty() && model.event_slots_head == model.event_list &&
           (!model.event_slots_tail || !model.event_slots_tail->next);
}

}  // namespace

void enter_event(CompiledModel& model, Event* event) {
    // A table that did not describe the list before the event was put in front is built anew
    // at the next lookup, as is one that would be more than half full.
    if (model.event_slots.empty() || model.event_slots_head != event->next) return;
    if (model.event_slots_tail && model.event_slots_tail->next) return;
    if ((model.events_indexed + 1) * 2 > model.event_slots.size()) {
        model.event_slots.clear();
        return;
    }
    const std::string_view name(event->name, event->name_length);
    const std::uint32_t hash = name_hash(name);
    CompiledModel::EventSlot& slot = event_slot(model, name, hash);
    // The event heads the list: it is now the first of its name.
    if (!slot.event) ++model.events_indexed;
    slot = {event, hash};
    model.event_slots_head = event;
    if (!model.event_slots_tail) model.event_slots_tail = event;
}

void forget_event_index(CompiledModel& model) { model.event_slots.clear(); }

Event* lookup_event_name(CompiledModel& model, std::string_view name, int mode) {
    if (!event_index_current(model)) build_event_index(model);
    Event* found = event_slot(model, name, name_hash(name)).event;
    if (mode == kMustExist && !found) raise_named("Event \"%s\"%s", name, " not found");
    if (mode == kMustNotExist && found) raise_named("Event \"%s\"%s", name, " already exists");
    return found;
}

Event* lookup_event(CompiledModel& model, int mode) {
    if (scanner_globals.the_scanner.current_kind != kTokenName)
        raise_engine_error(kErrExpectedEventName);
    return lookup_event_name(model, scanner_globals.the_scanner.current.view(), mode);
}

int resolve_state_name(const Event& event, std::string_view text) {
    if (event.state_names) {
        for (int i = 0; i < event.state_count; ++i) {
            const StateName* n = event.state_names[i];
            if (n && n->length == text.size() &&
                std::memcmp(n->text, text.data(), text.size()) == 0)
                return i;
        }
        raise_error_text("State name not found");
    }

    if (text.size() >= 2 && (text[0] == 's' || text[0] == 'S')) {
        bool digits = true;
        for (char c : text.substr(1)) digits = digits && c >= '0' && c <= '9';
        if (digits) {
            // Any number above the state count is refused, however many digits it has.
            std::int64_t n = 0;
            for (char c : text.substr(1)) {
                n = n * 10 + (c - '0');
                if (n > event.state_count) break;
            }
            if (n < 1 || n > event.state_count) raise_engine_error(kErrInvalidStateName);
            return static_cast<int>(n - 1);
        }
    }
    if (event.state_count == 2 && text.size() == 1) {
        switch (text[0]) {
        case 't':
        case 'T':
        case 'y':
        case 'Y':
            return 0;
        case 'f':
        case 'F':
        case 'n':
        case 'N':
            return 1;
        default:
            break;
        }
    }
    raise_engine_error(kErrInvalidStateName);
}

int parse_state_name(CompiledModel&, Event& event, bool set_now) {
    if (scanner_globals.the_scanner.current_kind != kTokenName)
        raise_engine_error(kErrExpectedStateName);
    int state = resolve_state_name(event, scanner_globals.the_scanner.current.view());
    if (set_now)
        assign_event_state(event, state);
    else
        event.current_state = state;
    return scan_next_token(scanner_globals.the_scanner);
}

// ---- Default-state check --------------------------------------------------------------------

int check_link_states(CompiledModel& model, InfluenceLink* link, void* cells, bool cell_pointers,
                      std::int64_t offset, int mode) {
    if (!link) return check_value_states(model, cell_at(cells, cell_pointers, offset), mode);

    Event* e = link->event;
    if (BranchGroup* group = e->current_group) {
        if (e->state_count == 1)
            return check_value_states(model, cell_at(cells, cell_pointers, offset), mode);
        for (int i = 0; i < group->state_count; ++i) {
            std::int64_t next = offset + static_cast<std::int64_t>(group->states[i]) * link->stride;
            if (!check_link_states(model, link->next_of_symbol, cells, cell_pointers, next, mode))
                return 0;
        }
        return 1;
    }
    if (!(e->flags & kEventActive)) {
        if (!unknown_event_state(model, *e, mode)) return 0;
    }
    // An active event, or one let pass, is taken in its current state.
    std::int64_t next = offset + static_cast<std::int64_t>(e->current_state) * link->stride;
    return check_link_states(model, link->next_of_symbol, cells, cell_pointers, next, mode);
}

int check_value_states(CompiledModel& model, ValueCell* cell, int mode) {
    if (!cell || (cell->flags & kCellValid)) return 1;
    check_native_stack();

    for (CodeLeaf* leaf = leaf_chain(cell); leaf; leaf = leaf->next_leaf) {
        if (leaf->flags & kLeafBranch) continue;
        Symbol* s = leaf->symbol;
        if (!s || (s->state_word & kSymbolMarked)) continue;
        mark_symbol(model, s);

        bool pointers = (s->value_flags & kValueCellPointers) != 0;
        switch (s->kind) {
        case kKwValue:
        case kKwState:
        case kKwRequest:
        case kKwStatename:
            if (!check_link_states(model, s->influence_list, s->cells, pointers, 0, mode)) return 0;
            break;
        case kSymbolArrayFormula:
            if (!check_value_states(model, cell_at(s->cells, pointers, 0), mode)) return 0;
            break;
        case kKwArray:
            for (std::int32_t i = 0; i < s->element_count; ++i) {
                if (!check_value_states(model, cell_at(s->cells, pointers, i), mode)) return 0;
            }
            break;
        case kKwSeries: {
            std::int32_t n = s->segment_count < 0 ? -s->segment_count : s->segment_count;
            for (std::int32_t i = 0; i < 2 * n - 1; ++i) {
                if (!check_value_states(model, cell_at(s->cells, true, i), mode)) return 0;
            }
            break;
        }
        default:
            break;
        }
    }
    return 1;
}

namespace {

// The cells at the end of a probability-table walk: the group of k cells at
// `offset`.
int check_probability_group(CompiledModel& model, Event& event, void* cells, bool cell_pointers,
                            std::int64_t offset, int mode) {
    ValueCell* first = cell_at(cells, cell_pointers, offset);
    if (first && (first->flags & kCellNamedDistribution)) {
        CodeLeaf* leaf = leaf_chain(first);
        auto* use = leaf ? static_cast<DistributionUse*>(leaf->owner) : nullptr;
        if (!use) return 1;
        std::int32_t count = use->parameter_count + (use->x_values ? event.state_count : 0);
        for (std::int32_t i = 0; i < count; ++i) {
            if (!check_value_states(model, use->cells() + i, mode)) return 0;
        }
        return 1;
    }
    for (std::int32_t i = 0; i + 1 < event.state_count; ++i) {
        if (!check_value_states(model, cell_at(cells, cell_pointers, offset + i), mode)) return 0;
    }
    return 1;
}

}  // namespace

int check_event_probability_states(CompiledModel& model, Event& event, InfluenceLink* link,
                                   void* cells, bool cell_pointers, std::int64_t offset, int mode) {
    if (!link) return check_probability_group(model, event, cells, cell_pointers, offset, mode);

    Event* c = link->event;
    auto walk = [&](std::int32_t state) {
        std::int64_t next = offset + static_cast<std::int64_t>(state) * link->stride;
        return check_event_probability_states(model, event, link->next_of_symbol, cells,
                                              cell_pointers, next, mode);
    };
    if (BranchGroup* group = c->current_group) {
        if (c->state_count == 1)
            return check_probability_group(model, event, cells, cell_pointers, offset, mode);
        for (int i = 0; i < group->state_count; ++i) {
            if (!walk(group->states[i])) return 0;
        }
        return 1;
    }
    if (c->flags & kEventActive) return walk(c->current_state);
    for (std::int32_t s = 0; s < c->state_count; ++s) {
        if (!walk(s)) return 0;
    }
    return 1;
}

int check_expression_states(CompiledModel& model, ValueCell* cell, int mode) {
    if (model.marked_symbols) return check_value_states(model, cell, mode);
    // The outermost call clears the marks, also when the check raises.
    struct MarkGuard {
        CompiledModel& model;
        ~MarkGuard() { clear_marks(model); }
    } guard{model};
    return check_value_states(model, cell, mode);
}

int check_chance_event_states(CompiledModel& model, int mode) {
    CompiledModel* run_model = compiler_engine().current_model();
    if (!run_model) run_model = &model;
    bool outermost = model.marked_symbols == nullptr;
    struct MarkGuard {
        CompiledModel& model;
        bool active;
        ~MarkGuard() {
            if (active) clear_marks(model);
        }
    } guard{model, outermost};

    for (Event* e = run_model->event_list; e; e = e->next) {
        if (e->kind != kEventChance || !(e->flags & kEventProbMarked)) continue;
        bool pointers = (e->table_flags & kTableCellPointers) != 0;
        if (!check_event_probability_states(model, *e, e->influence_list, e->probability_cells,
                                            pointers, 0, mode))
            return 0;
    }
    return 1;
}

}  // namespace jov
