#include "lang/symbols.h"

#include <algorithm>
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
#include "lang/scanner.h"
#include "lang/words.h"

namespace jov {

namespace {

// Longest name a symbol can hold (its field keeps one more byte for the NUL).
constexpr std::size_t kMaxSymbolName = kNameField - 1;

constexpr const char* kDefaultStateTitle = "Default States in Asymmetric Trees";
constexpr const char* kDefaultStateQuestion =
    "The influencing event \"%s\" is not in a known state and it does not have a default state "
    "defined. Its first state will be used for calculations in Excel or linked programs. "
    "Continue?%s";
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

std::uint64_t load64(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

std::uint32_t load32(const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

void store64(char* p, std::uint64_t w) { std::memcpy(p, &w, sizeof w); }
void store32(char* p, std::uint32_t w) { std::memcpy(p, &w, sizeof w); }

// Copies a name into a symbol's field with its NUL. A name of up to 16 bytes goes in two words
// that overlap where it is shorter (names are short, and a call of memcpy would cost more).
[[gnu::always_inline]] inline void copy_name(char* field, std::uint16_t& length,
                                             std::string_view name) {
    const char* p = name.data();
    const std::size_t n = name.size();
    if (n > 16) {
        std::memcpy(field, p, n);
    } else if (n >= 8) {
        const std::uint64_t head = load64(p);
        const std::uint64_t tail = load64(p + n - 8);
        store64(field, head);
        store64(field + n - 8, tail);
    } else if (n >= 4) {
        const std::uint32_t head = load32(p);
        const std::uint32_t tail = load32(p + n - 4);
        store32(field, head);
        store32(field + n - 4, tail);
    } else if (n > 0) {
        field[0] = p[0];
        field[n / 2] = p[n / 2];
        field[n - 1] = p[n - 1];
    }
    field[n] = '\0';
    length = static_cast<std::uint16_t>(n);
}

// The bytes at p of a string of 1 to 3 bytes as a number that orders like them: the first, the
// middle and the last byte, most significant first (the middle and last repeat a byte when n < 3).
[[gnu::always_inline]] inline std::uint32_t short_key(const char* p, std::size_t n) {
    const auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i]));
    };
    return b(0) << 16 | b(n / 2) << 8 | b(n - 1);
}

// Byte-wise comparison of the n bytes at p and q: below, equal or above 0. Eight bytes at a time,
// then the last eight (or for a shorter string the first and last four, or its bytes as
// short_key) read again where they overlap bytes found equal, their order decided by reading them
// big-endian: names are short, and a call of memcmp would cost more. Reads no byte past n.
[[gnu::always_inline]] inline int compare_bytes(const char* p, const char* q, std::size_t n) {
    if (n >= 8) {
        for (; n > 8; n -= 8, p += 8, q += 8) {
            const std::uint64_t x = load64(p);
            const std::uint64_t y = load64(q);
            if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
        }
        const std::uint64_t x = load64(p + n - 8);
        const std::uint64_t y = load64(q + n - 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
        return 0;
    }
    if (n >= 4) {
        std::uint32_t x = load32(p);
        std::uint32_t y = load32(q);
        if (x == y) {
            x = load32(p + n - 4);
            y = load32(q + n - 4);
        }
        if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
        return 0;
    }
    if (n == 0) return 0;
    const std::uint32_t x = short_key(p, n);
    const std::uint32_t y = short_key(q, n);
    return x == y ? 0 : x < y ? -1 : 1;
}

// Byte-wise comparison of a name with a stored name, as the C library does with NUL-terminated
// text: below, equal or above 0.
[[gnu::always_inline]] inline int compare_names(std::string_view a, std::string_view b) {
    if (const int c = compare_bytes(a.data(), b.data(), std::min(a.size(), b.size()))) return c;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Whether the n bytes at a and b agree, read as compare_bytes reads them.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        for (; n > 8; n -= 8, a += 8, b += 8) {
            if (load64(a) != load64(b)) return false;
        }
        return load64(a + n - 8) == load64(b + n - 8);
    }
    if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
    return n == 0 || short_key(a, n) == short_key(b, n);
}

// compare_names of a name with the separator of an index node, from the bytes the node keeps
// where they decide it.
int compare_with_separator(std::string_view name, const SymbolIndexNode& node) {
    const std::size_t head = std::min<std::size_t>(node.key_length, kIndexKeyHead);
    const std::size_t n = std::min(name.size(), head);
    if (const int c = compare_bytes(name.data(), node.key_head, n)) return c;
    // Agreeing on the bytes the node keeps: the name is below a longer separator when it ends
    // there; the lengths decide when the whole separator is kept.
    if (name.size() <= head || node.key_length <= kIndexKeyHead) {
        if (name.size() == node.key_length) return 0;
        return name.size() < node.key_length ? -1 : 1;
    }
    return compare_names(name, node.key_view());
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

namespace {

// Multiplies and folds the two halves of the product: every bit of the input reaches the low
// bits, which choose the slot.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

// A hash of a name, read eight bytes at a time (a short name in one or two overlapping reads).
[[gnu::always_inline]] inline std::uint32_t name_hash(std::string_view name) {
    constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15u;
    constexpr std::uint64_t kStep = 0xE7037ED1A0B428DBu;
    const char* p = name.data();
    std::size_t n = name.size();
    std::uint64_t h = kSeed ^ n;
    if (n > 8) {
        for (; n > 8; n -= 8, p += 8) h = mix(h ^ load64(p), kStep);
        h ^= load64(p + n - 8);
    } else if (n >= 4) {
        h ^= load32(p) | static_cast<std::uint64_t>(load32(p + n - 4)) << 32;
    } else if (n > 0) {
        const auto b = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
        h ^= b(0) | b(n / 2) << 8 | b(n - 1) << 16;
    }
    const std::uint64_t x = mix(h, kStep);
    return static_cast<std::uint32_t>(x ^ (x >> 32));
}

// The symbol a used slot of the name table names.
[[gnu::always_inline]] inline Symbol* slot_symbol(const CompiledModel& model,
                                                  const CompiledModel::NameSlot& slot) {
    return model.symbols[(slot.entry & CompiledModel::NameSlot::kNumber) - 1];
}

// The slot of `name` in the name table, or the empty slot where it would go; null when the table
// is empty.
[[gnu::always_inline]] inline CompiledModel::NameSlot* name_slot(CompiledModel& model,
                                                                 std::string_view name,
                                                                 std::uint32_t hash) {
    if (model.name_slots.empty()) return nullptr;
    const std::size_t mask = model.name_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        CompiledModel::NameSlot& slot = model.name_slots[i];
        if (!slot.entry) return &slot;
        if (slot.hash != hash) continue;
        const Symbol* s = slot_symbol(model, slot);
        if (s->name_length == name.size() && same_bytes(s->name, name.data(), name.size()))
            return &slot;
    }
}

// The first empty slot from `hash` in a table that has one: where a name that no other symbol
// has goes, found without reading a symbol.
[[gnu::always_inline]] inline CompiledModel::NameSlot& first_empty_slot(CompiledModel& model,
                                                                        std::uint32_t hash) {
    const std::size_t mask = model.name_slots.size() - 1;
    std::size_t i = hash & mask;
    while (model.name_slots[i].entry) i = (i + 1) & mask;
    return model.name_slots[i];
}

// Slots for `names` names with at most half of them used: a power of two, at least 64.
std::size_t table_size_for(std::size_t names) {
    std::size_t size = 64;
    while (size < names * 2) size *= 2;
    return size;
}

// Writes a named symbol, `entry` its number, into the name table, growing the table when it is
// half full. A name that no other symbol has (`is_new`) goes to the first empty slot from its
// hash, found without reading a symbol.
void insert_name(CompiledModel& model, std::string_view name, std::uint32_t entry,
                 std::uint32_t hash, bool is_new) {
    if (model.name_slots.empty()) {
        // The first name of a compile: the table is made as large as the names of the model's
        // last compile need, so a program compiled again does not grow it step by step. The
        // vector keeps its memory from that compile.
        model.name_slots.resize(table_size_for(std::max<std::size_t>(model.names_expected, 1)));
    } else if ((model.names_used + 1) * 2 > model.name_slots.size()) {
        decltype(model.name_slots) old(model.name_slots.size() * 2);
        old.swap(model.name_slots);
        // The names are distinct: each goes to the first empty slot from its hash.
        for (const CompiledModel::NameSlot& o : old)
            if (o.entry) first_empty_slot(model, o.hash) = o;
    }
    if (is_new) {
        first_empty_slot(model, hash) = {hash, entry};
        ++model.names_used;
        return;
    }
    CompiledModel::NameSlot* slot = name_slot(model, name, hash);
    if (slot->entry) {
        slot->entry |= CompiledModel::NameSlot::kAmbiguous;
        return;
    }
    *slot = {hash, entry};
    ++model.names_used;
}

// Writes the pending name into the table: a new name, in a table that has room for it, straight
// to the first empty slot from its hash; any other through insert_name.
[[gnu::always_inline]] inline void flush_pending_name(CompiledModel& model) {
    Symbol* s = model.name_pending;
    if (!s) return;
    model.name_pending = nullptr;
    const std::size_t size = model.name_slots.size();
    if (model.name_pending_new && size != 0 && (model.names_used + 1) * 2 <= size) {
        first_empty_slot(model, model.name_pending_hash) = {model.name_pending_hash,
                                                            model.name_pending_entry};
        ++model.names_used;
        return;
    }
    insert_name(model, s->name_view(), model.name_pending_entry, model.name_pending_hash,
                model.name_pending_new);
}

// Enters a new named symbol in the name table (`is_new`: no other symbol has its name). In a large
// table its slot is seldom in the cache: the slot is fetched now and written when the next name
// is entered, by when the fetch is done. Until then a lookup of another name gets the same answer
// from the table as with the name in it; a lookup of a name of the same hash writes the name
// first.
// `name` is the symbol's name, read from where the caller has it rather than from the record just
// written; `entry` is the symbol's number.
void enter_name(CompiledModel& model, Symbol* s, std::string_view name, std::uint32_t entry,
                bool is_new) {
    if (name.empty()) return;
    model.name_prior = model.name_pending;
    flush_pending_name(model);
    const std::uint32_t hash = name_hash(name);
    if (!model.name_slots.empty())
        __builtin_prefetch(&model.name_slots[hash & (model.name_slots.size() - 1)], 1);
    model.name_pending = s;
    model.name_pending_entry = entry;
    model.name_pending_hash = hash;
    model.name_pending_new = is_new;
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

// Walks the index to `name`: sets lookup_leaf and lookup_after (the place a symbol of that name
// goes in the list) and returns the first symbol of that name, or null.
//
// The walk goes left when the name is at or below a separator: every symbol in the leaves before
// the one it reaches then sorts below the name, so the first symbol of the name is in that leaf
// or heads the next one, and a name entered again goes right before its first copy, never at the
// head of a leaf other than the leftmost. An empty name goes left all the way: unnamed symbols
// are kept at the head of the list, in the leftmost leaf.
Symbol* find_in_index(CompiledModel& model, std::string_view name) {
    if (!model.symbol_index) {
        model.symbol_index = static_cast<SymbolIndex*>(take_symbol_room(model, sizeof(SymbolIndex)));
    }

    SymbolIndex* entry = model.symbol_index;
    while (entry->count < 0) {
        SymbolIndexNode* node = entry->node;
        entry = compare_with_separator(name, *node) <= 0 ? &node->left : &node->right;
    }

    Symbol* after = nullptr;
    Symbol* s = entry->first;
    int c = 1;
    int i = 0;
    for (; i < entry->count && s; ++i, s = s->next) {
        c = compare_names(name, s->name_view());
        if (c <= 0) break;
        after = s;
    }
    // Past the end of the leaf, the head of the next one may be the name (a separator's name).
    if (c > 0 && s) c = compare_names(name, s->name_view());
    model.lookup_leaf = entry;
    model.lookup_after = after;
    model.lookup_place = i;
    return c == 0 ? s : nullptr;
}

// The second place of place_after_finger, for a name that sorts past the symbol after the finger.
[[gnu::noinline]] bool place_after_second(CompiledModel& model, std::string_view name) {
    SymbolIndex* const leaf = model.finger_leaf;
    // The symbol after the finger is in its leaf unless the finger is the leaf's last.
    if (model.finger_place + 1 >= leaf->count) return false;
    Symbol* const x = model.finger_symbol->next;
    if (x->next && compare_names(name, x->next->name_view()) >= 0) return false;
    model.lookup_leaf = leaf;
    model.lookup_after = x;
    model.lookup_place = model.finger_place + 2;
    return true;
}

// Places a name that no symbol has right after the symbol made last, when it sorts between that
// symbol and the one after it in the list: the walk down the index would end in the leaf that
// holds the symbol made last, with it as the place. Programs often name their values in order,
// and then most new names go there.
//
// A name that sorts past the symbol after that one (counting order: V130 comes after V13, which
// follows V129) is placed after it instead when it sorts before the symbol after it in turn and it
// is in the same leaf: the walk would end there too, since only a leaf's first symbol can be the
// name of the separator in front of the next leaf. In line: every declaration asks.
[[gnu::always_inline]] inline bool place_after_finger(CompiledModel& model, std::string_view name) {
    const Symbol* const f = model.finger_symbol;
    if (!f || name.empty() || f->name_length == 0) return false;
    if (compare_names(name, f->name_view()) <= 0) return false;
    Symbol* const x = f->next;
    if (x) {
        const int c = compare_names(name, x->name_view());
        if (c == 0) return false;
        if (c > 0) return place_after_second(model, name);
    }
    model.lookup_leaf = model.finger_leaf;
    model.lookup_after = model.finger_symbol;
    model.lookup_place = model.finger_place + 1;
    return true;
}

}  // namespace

namespace {

// What a lookup does with the symbol it found: checks the mode, follows aliases, and picks a
// binary's cost value in the declaration parser's cost mode.
[[gnu::always_inline]] inline Symbol* finish_lookup(CompiledModel& model, std::string_view name,
                                                    Symbol* found, int mode, bool follow_alias) {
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

// The pending symbol, or the one named before it, when it is named `name`; else null. Each is the
// newest symbol of its name (the pending one is named after the other), and the newest goes
// before the older ones in the list: the first symbol of the name, the answer of every lookup.
// Reads no table slot: the two records were written last.
[[gnu::always_inline]] inline Symbol* recent_symbol(const CompiledModel& model,
                                                    std::string_view name) {
    Symbol* const pending = model.name_pending;
    if (!pending) return nullptr;
    if (pending->name_length == name.size() && same_bytes(pending->name, name.data(), name.size()))
        return pending;
    Symbol* const prior = model.name_prior;
    if (prior && prior->name_length == name.size() &&
        same_bytes(prior->name, name.data(), name.size()))
        return prior;
    return nullptr;
}

// The answer for `found`, a symbol of `name` found without the index walk's work state: a name
// found leaves none.
[[gnu::always_inline]] inline Symbol* found_symbol(CompiledModel& model, std::string_view name,
                                                   Symbol* found, int mode, bool follow_alias) {
    model.lookup_leaf = nullptr;
    model.lookup_after = nullptr;
    model.lookup_new = false;
    return finish_lookup(model, name, found, mode, follow_alias);
}

// lookup_value_name. A name found in the name table leaves no work state; one missing from it
// that sorts right after the symbol made last is placed there; any other is found by a walk of
// the index, which also gives its place.
Symbol* lookup_value_in(CompiledModel& model, std::string_view name, int mode, bool follow_alias) {
    // The names made last are often read next (a value that uses the one before it).
    if (Symbol* recent = recent_symbol(model, name)) {
        return found_symbol(model, name, recent, mode, follow_alias);
    }
    const CompiledModel::NameSlot* slot = nullptr;
    if (!name.empty()) {
        const std::uint32_t hash = name_hash(name);
        if (model.name_pending && model.name_pending_hash == hash) flush_pending_name(model);
        slot = name_slot(model, name, hash);
    }
    Symbol* found = nullptr;
    if (slot && slot->entry && !(slot->entry & CompiledModel::NameSlot::kAmbiguous)) {
        found = slot_symbol(model, *slot);
        model.lookup_leaf = nullptr;
        model.lookup_after = nullptr;
        model.lookup_new = false;
    } else if (slot && !slot->entry && place_after_finger(model, name)) {
        model.lookup_new = true;
    } else {
        found = find_in_index(model, name);
        model.lookup_new = found == nullptr;
    }
    return finish_lookup(model, name, found, mode, follow_alias);
}

// lookup_value_name(model, name, kNoCheck, false) for a name expected to be new, without the name
// table: its entry may be far from the cache in a large table. A new name sorting between two
// neighbours in the list is known to be free, and its place is known. Otherwise the walk down the
// index gives the first symbol of the name and the place a new one goes, as the table and a walk
// for the new symbol would. A name found leaves no work state, as when the table finds it.
[[gnu::always_inline]] inline Symbol* lookup_declared_in(CompiledModel& model,
                                                         std::string_view name) {
    if (place_after_finger(model, name)) {
        model.lookup_new = true;
        return nullptr;
    }
    Symbol* found = find_in_index(model, name);
    if (!found) {
        model.lookup_new = true;
        return nullptr;
    }
    return found_symbol(model, name, found, kNoCheck, false);
}

}  // namespace

Symbol* lookup_value_name(CompiledModel& model, std::string_view name, int mode,
                          bool follow_alias) {
    return lookup_value_in(model, name, mode, follow_alias);
}

Symbol* lookup_value(CompiledModel& model, int mode, bool follow_alias) {
    if (scanner_globals.the_scanner.current_kind != kTokenName)
        raise_engine_error(kErrExpectedValueName);
    const std::string_view name = scanner_globals.the_scanner.current.view();
    // A name made last, the usual reference, is answered here as lookup_value_in would answer it.
    if (Symbol* recent = recent_symbol(model, name)) {
        return found_symbol(model, name, recent, mode, follow_alias);
    }
    return lookup_value_in(model, name, mode, follow_alias);
}

Symbol* lookup_declared_value_name(CompiledModel& model, std::string_view name) {
    return lookup_declared_in(model, name);
}

Symbol* lookup_declared_value(CompiledModel& model) {
    if (scanner_globals.the_scanner.current_kind != kTokenName)
        raise_engine_error(kErrExpectedValueName);
    return lookup_declared_in(model, scanner_globals.the_scanner.current.view());
}

Symbol* new_symbol(CompiledModel& model, std::int32_t kind, std::string_view name) {
    if (name.size() > kMaxSymbolName) raise_engine_error(kErrIdentifierTooLong);
    SymbolIndex* leaf = model.lookup_leaf;
    bool is_new = model.lookup_new;
    if (!leaf) {
        // The last lookup was answered by the name table: the place of the name in the index is
        // found now.
        is_new = find_in_index(model, name) == nullptr;
        leaf = model.lookup_leaf;
    }

    // The record ends with its name: only the bytes the name uses (and its NUL) are taken.
    const std::size_t bytes = offsetof(Symbol, name) + name.size() + 1;
    auto* s = static_cast<Symbol*>(take_symbol_room(model, bytes));
    s->kind = kind;
    copy_name(s->name, s->name_length, name);

    // The new symbol's position in its leaf.
    int place = model.lookup_place;
    if (model.lookup_after) {
        s->next = model.lookup_after->next;
        model.lookup_after->next = s;
    } else {
        // Only the leftmost leaf is entered before its first symbol.
        s->next = model.symbol_list;
        model.symbol_list = s;
        leaf->first = s;
    }

    if (++leaf->count >= kIndexLeafCapacity) {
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
        if (place < kIndexLeafSplit) {
            leaf = &node->left;
        } else {
            leaf = &node->right;
            place -= kIndexLeafSplit;
        }
    }
    model.finger_symbol = s;
    model.finger_leaf = leaf;
    model.finger_place = place;

    enter_name(model, s, name, static_cast<std::uint32_t>(model.symbols.size() + 1), is_new);
    model.symbols.push_back(s);
    // The work state belongs to one lookup and its insertion.
    model.lookup_leaf = nullptr;
    model.lookup_after = nullptr;
    model.lookup_new = false;
    model.last_symbol = s;
    return s;
}

// ---- Events and their states ----------------------------------------------------------------

namespace {

bool event_has_name(const Event& e, std::string_view name) {
    return e.name_length == name.size() && same_bytes(e.name, name.data(), name.size());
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
