// Which decision and chance nodes depend on which events and enclosing nodes:
// the conditioning arrays of chance nodes, the dependent-node sets of events
// and branch groups, and the influence lists that become lottery caches when
// a node closes, so that the rollback solves equal combinations of the
// enclosing states once.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/engine_interface.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/sequence.h"

namespace jov {

namespace {

// The bit is the one kEventProbMarked uses, so a mark left by that use would pass for a
// conditioning event; direct_conditioning clears it on the whole event list before it marks
// anything.
constexpr std::uint32_t kEventConditioning = kEventProbMarked;  // 0x8
constexpr std::uint32_t kEventAnalysing = 0x2;

bool information_mode(CompiledModel& model) {
    return compiler_engine().setting(&model, RunSetting::InformationMode) != 0;
}

// Records the innermost open node as dependent on the event.
void record_dependent_on_event(CompiledModel& model, Event& event) {
    EventNode* node = sequence_fields(model).innermost_open;
    if (!node) return;
    if (information_mode(model)) {
        // Information mode keeps a plain list that takes repeats; otherwise a set, made at the
        // first dependent node, drops them.
        push_dependent_node(model, event_dependent_list(event), node);
        return;
    }
    DependentSet*& set = event_dependent_set(event);
    if (!set) set = new DependentSet;
    insert_dependent_node(model, *set, node);
}

// Records the innermost open node as dependent on the group; true when that
// was new (always in information mode).
bool record_dependent_on_group(CompiledModel& model, BranchGroup& group) {
    EventNode* node = sequence_fields(model).innermost_open;
    if (!node) return false;
    // A group that was given no set falls back to the list, where a repeat is stored again and
    // still reported as new.
    if (information_mode(model) || !group.dependent_set) {
        push_dependent_node(model, reinterpret_cast<NodeListEntry*&>(group.dependents), node);
        return true;
    }
    return insert_dependent_node(model, *static_cast<DependentSet*>(group.dependent_set), node);
}

// The result is at least 1, also for a node without an event, because build_lottery_cache
// multiplies and divides by it.
std::int32_t node_states(const EventNode* n) {
    std::int32_t states = n->event ? n->event->state_count : 1;
    return states > 0 ? states : 1;
}

// A group with one state cannot tell two cases apart, so it keys nothing. Groups of "dont" nodes
// are left to record_averaged_influences.
bool group_gives_influence(const BranchGroup* g) {
    return g && g->state_count >= 2 && g->owner && !(g->owner->flags & kNodeDont);
}

}  // namespace

// Leaves the distinct events of the influence list marked with kEventConditioning and returns how
// many there are. The marks last until the next call clears them.
int direct_conditioning(CompiledModel& model, Event& event) {
    for (Event* e = model.event_list; e; e = e->next) e->flags &= ~kEventConditioning;
    int count = 0;
    for (InfluenceLink* l = event.influence_list; l; l = l->next_of_symbol) {
        Event* c = l->event;
        // The mark doubles as the test for repeats: an event linked twice is counted once.
        if (!c || (c->flags & kEventConditioning)) continue;
        c->flags |= kEventConditioning;
        ++count;
        if ((c->flags & kEventActive) && sequence_globals.influence_tracking)
            record_event_influence(model, c->current_group);
    }
    event.flags |= kEventActive | kEventAnalysing | 0x4;
    return count;
}

namespace {

// The number of probability cells of a chance event.
std::int64_t probability_cell_count(const Event& e) {
    const InfluenceLink* last = e.influence_list;
    if (!last) return e.state_count;
    while (last->next_of_symbol) last = last->next_of_symbol;
    // The last link's stride times its event's states spans the table: a stride of 6 over an event
    // of 4 states gives 24 cells. Widening before the product keeps it from overflowing 32 bits.
    return static_cast<std::int64_t>(last->stride) * (last->event ? last->event->state_count : 1);
}

ValueCell* probability_cell(const Event& e, std::int64_t i) {
    if (!e.probability_cells) return nullptr;
    // The table holds either cells or pointers to cells. A pointer may be null, so callers test
    // the result even when the table exists.
    if (e.table_flags & kTableCellPointers) return static_cast<ValueCell**>(e.probability_cells)[i];
    return &static_cast<ValueCell*>(e.probability_cells)[i];
}

}  // namespace

DependentSet* new_dependent_set(CompiledModel& model) {
    // The null result is what sends record_dependent_on_group to its list.
    if (information_mode(model)) return nullptr;
    return new DependentSet;
}

// Puts the node at the front without looking for repeats, so the list runs from newest to oldest.
// Failure to allocate raises, and the returned 1 carries no information.
int push_dependent_node(CompiledModel& model, NodeListEntry*& list, EventNode* node) {
    auto* entry =
        static_cast<NodeListEntry*>(pool_alloc_raw(model.compile_pool, sizeof(NodeListEntry)));
    if (!entry) raise_engine_error(kErrInsufficientMemory);
    entry->node = node;
    entry->next = list;
    list = entry;
    return 1;
}

bool insert_dependent_node(CompiledModel&, DependentSet& set, EventNode* node) {
    return set.insert(node).second;
}

void add_node_influence(CompiledModel& model, EventNode* owner, EventNode* node) {
    if (!lottery_optimization_on(model)) return;
    // Until the node closes, influences holds a list ordered by depth, outermost first, with no
    // owner twice. Adding depth 3 to depths 1 and 4 gives 1, 3, 4. build_lottery_cache relies on
    // this order when it drops entries from the front.
    auto** link = reinterpret_cast<NodeListEntry**>(&node->influences);
    while (*link && (*link)->node->depth < owner->depth) link = &(*link)->next;
    if (*link && (*link)->node == owner) return;
    auto* entry =
        static_cast<NodeListEntry*>(pool_alloc_checked(model.compile_pool, sizeof(NodeListEntry)));
    entry->node = owner;
    entry->next = *link;
    *link = entry;
}

void record_influence_links(CompiledModel& model, BranchGroup* group) {
    if (!sequence_globals.influence_tracking || !group_gives_influence(group)) return;
    EventNode* owner = group->owner;
    // Each node open inside the owner is linked to the group and gets the owner as an influence.
    // The group's linked_nodes also serve as the record of what was done, so a second call adds
    // just the nodes opened since.
    for (EventNode* n = owner->next_open; n; n = n->next_open) {
        bool linked = false;
        for (auto* e = static_cast<NodeListEntry*>(group->linked_nodes); e && !linked; e = e->next)
            linked = e->node == n;
        if (linked) continue;
        push_dependent_node(model, reinterpret_cast<NodeListEntry*&>(group->linked_nodes), n);
        add_node_influence(model, owner, n);
    }
}

void record_averaged_influences(CompiledModel& model, BranchGroup* group) {
    if (!sequence_globals.influence_tracking || !group || !group->owner ||
        !(group->owner->flags & kNodeDont))
        return;
    Event* averaged = group->owner->event;
    if (!averaged) return;
    // Every event connected to the averaged one through conditioning, in either direction, may
    // revise its probabilities once known.
    std::vector<Event*> reached{averaged};
    // The linear search keeps each event in the list once, which is what ends the walk when events
    // condition each other in a circle.
    auto reach = [&](Event* e) {
        if (e && std::find(reached.begin(), reached.end(), e) == reached.end())
            reached.push_back(e);
    };
    // The loop goes by index because reach appends to the vector while it is walked, and growth
    // would invalidate iterators.
    for (std::size_t i = 0; i < reached.size(); ++i) {
        for (InfluenceLink* l = reached[i]->influence_list; l; l = l->next_of_symbol)
            reach(l->event);
        for (InfluenceLink* l = reached[i]->dependent_chance; l; l = l->next_of_event)
            reach(dependent_event(*l));
    }
    // The averaged event is skipped, as its own group belongs to the "dont" node. Events without a
    // current group have nothing to link.
    for (Event* e : reached)
        if (e != averaged && e->current_group) record_influence_links(model, e->current_group);
}

void record_event_influence(CompiledModel& model, BranchGroup* group) {
    if (!sequence_globals.influence_tracking || !group) return;
    // Dependence on the event is noted before the group is tested, so an event with a single state
    // or a "dont" node still gets its dependents.
    if (group->owner && group->owner->event) record_dependent_on_event(model, *group->owner->event);
    if (!group_gives_influence(group)) return;
    record_influence_links(model, group);
    EventNode* inner = sequence_fields(model).innermost_open;
    // In list mode the answer is true for repeats too; add_node_influence then finds the owner
    // already present and adds nothing.
    if (record_dependent_on_group(model, *group) && inner)
        add_node_influence(model, group->owner, inner);
}

void record_expression_influences(CompiledModel& model, InfluenceRecord* record) {
    if (!record) return;
    InfluenceRecordEntry* entries = influence_entries(record);
    for (std::uint32_t i = 0; i < record->count; ++i) {
        // Entries with stride -1 are passed over before their target is read as an event.
        if (entries[i].stride == -1) continue;
        auto* event = static_cast<Event*>(entries[i].target);
        if (event) record_event_influence(model, event->current_group);
    }
}

void record_open_node_influences(CompiledModel& model) {
    // Walks from the outermost node inwards and links each node's first group to the nodes open
    // inside it.
    for (EventNode* n = sequence_fields(model).outermost_open; n; n = n->next_open)
        record_influence_links(model, n->first_group);
}

void record_node_conditioning(CompiledModel& model, EventNode* node, int mode) {
    Event& event = *node->event;
    // The engine returns the number of events it left marked. That number sizes the array, with
    // one entry more for the terminator, and counts down below so the copy cannot run past it.
    int remaining = compiler_engine().condition_on_event(model, event, mode);
    auto* entries = static_cast<ConditioningEntry*>(sequence_alloc(
        model, sizeof(ConditioningEntry) * (static_cast<std::size_t>(remaining) + 1)));
    node->conditioning = entries;
    ConditioningEntry* out = entries;
    for (Event* s = model.event_list; s && remaining != 0; s = s->next) {
        if (!(s->flags & kEventConditioning)) continue;
        out->event = s;
        // The analysing bit is working state of this pass and is kept out of the stored copy.
        out->flags = static_cast<std::int32_t>(s->flags & ~kEventAnalysing);
        out->count = s->reserved16;
        ++out;
        --remaining;
        // Other kinds of event are listed too, but the probability cells are searched for chance
        // events alone.
        if (s->kind != kEventChance) continue;
        record_dependent_on_event(model, *s);
        const std::int64_t cells = probability_cell_count(*s);
        for (std::int64_t i = 0; i < cells; ++i) {
            ValueCell* cell = probability_cell(*s, i);
            // With this flag set, the cell's code is read as an influence record, so the flag has
            // to be tested before the cast.
            if (cell && (cell->flags & kCellInfluenceRecord))
                record_expression_influences(model, static_cast<InfluenceRecord*>(cell->code));
        }
    }
    out->event = nullptr;
    event.flags &= ~kEventAnalysing;
}

void build_lottery_cache(CompiledModel& model, EventNode* node) {
    auto* list = static_cast<NodeListEntry*>(node->influences);
    // Cleared first, so that every early return leaves the node without a pointer to the freed
    // list.
    node->influences = nullptr;
    if (!list) return;

    // sizes[k]: the slot area keyed on entries k and after, saturated just
    // above the largest cache so that no product overflows.
    std::vector<NodeListEntry*> entries;
    for (NodeListEntry* e = list; e; e = e->next) entries.push_back(e);
    const std::size_t count = entries.size();
    std::vector<std::uint64_t> sizes(count + 1);
    sizes[count] = kLotterySlotBytes;
    // Worked from the innermost entry outwards: for states 3 and 2 the sizes are 6, 2 and 1 slots.
    // The saturated value fails the size test below by itself.
    for (std::size_t k = count; k-- > 0;) {
        std::uint64_t states = static_cast<std::uint64_t>(node_states(entries[k]->node));
        std::uint64_t product = sizes[k + 1] * states;
        sizes[k] = product > kMaxLotteryCacheBytes ? kMaxLotteryCacheBytes + 1 : product;
    }
    const std::uint64_t header = sizeof(LotteryCacheKey) * count + sizeof(LotteryCache);

    void* block = nullptr;
    std::int32_t cutoff = 0;
    std::uint64_t size = 0;
    // Sizes shrink as k grows, so the first block obtained is the largest usable one. A failed
    // allocation just moves on to a smaller area with more outer entries dropped.
    for (std::size_t k = 0; k < count; ++k) {
        if (entries[k]->node->depth > static_cast<std::int32_t>(k) &&
            header + sizes[k] <= kMaxLotteryCacheBytes) {
            block =
                pool_alloc_raw(model.compile_pool, static_cast<std::uint32_t>(header + sizes[k]));
            if (block) {
                cutoff = entries[k]->node->depth;
                size = sizes[k];
                break;
            }
        }
    }
    if (!block) {
        while (list) {
            NodeListEntry* next = list->next;
            pool_free(model.compile_pool, list);
            list = next;
        }
        return;
    }

    auto* cache = static_cast<LotteryCache*>(block);
    cache->key_count = static_cast<std::int32_t>(count);
    cache->data_size = static_cast<std::int32_t>(size);
    cache->reserved = 0;
    cache->data = static_cast<std::uint8_t*>(block) + header;
    std::memset(cache->data, 0xFF, size);
    // Turns the slot count into mixed-radix strides: with states 3 and 2 there are 6 slots, the
    // first key gets 6 / 3 = 2 and the second 2 / 2 = 1.
    std::uint64_t stride = size / kLotterySlotBytes;
    LotteryCacheKey* key = cache->keys();
    while (list) {
        NodeListEntry* next = list->next;
        Event* event = list->node->event;
        key->event = event;
        key->zero = 0;
        // The list is ordered by depth, so entries before the chosen one fall below the cutoff.
        // They keep their key but have stride 0 and so do not move the slot index.
        if (list->node->depth >= cutoff) {
            stride /= static_cast<std::uint64_t>(node_states(list->node));
            key->stride = static_cast<std::int32_t>(stride);
            key->dropped = 0;
        } else {
            key->stride = 0;
            key->dropped = -1;
        }
        ++key;
        pool_free(model.compile_pool, list);
        list = next;
    }
    node->flags |= kNodeLotteryCache;
    node->influences = cache;
    // parse_program reports this running total as the lottery optimisation storage.
    model.cache_bytes += static_cast<std::int32_t>(header + size);
}

void install_sequence_expression_services() {
    // For a given group at most one of the two calls does work: the first refuses groups of "dont"
    // nodes and the second accepts no others.
    expression_services.record_influence_links = [](CompiledModel& model, BranchGroup* group) {
        record_influence_links(model, group);
        record_averaged_influences(model, group);
    };
    expression_services.record_open_node_influences = [](CompiledModel& model, ValueCell*) {
        record_open_node_influences(model);
    };
}

}  // namespace jov
