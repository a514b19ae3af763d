// The policy-data store: reservation and explicit growth of its region, the pointer walks over
// the policy-data stream, and the policy-data block of the workspace file.
#include "engine/policy_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/host_interface.h"
#include "core/large_block.h"
#include "engine/run_context.h"
#include "engine/subtree_reuse.h"
#include "lang/sequence.h"

namespace jov {

// Keeps the policy-data stream in one mmap region whose address never changes while it grows, so
// pointers into it stay good. A recording reserves address space from an estimate, commits the
// first part, then takes bytes at the cursor and commits more when they run out. Saving checks the
// stream against the model's sequence, turns its positions into offsets, writes header and data,
// and turns them back. Loading reads the header first, then the data, and turns offsets into
// pointers. Released recording regions are kept as a spare for the next reservation of equal size.
PolicyStoreServices policy_store_services;
// One instance per thread: the spare region, the extent of the takes and the header buffer are not
// shared. policy_store_read_header and policy_store_read_data therefore have to run on the same
// thread, the second reading what the first left in the buffer.
thread_local constinit PolicyStoreGlobals policy_store_globals [[gnu::tls_model("initial-exec")]];

namespace {

constexpr std::int32_t kSimulationMonteCarlo = 2;
constexpr int kWalkToOffsetsFault = 137;
constexpr int kWalkToPointersFault = 138;
// A released region whose takes reached no further is cleared byte by byte; a larger one gives
// its pages back.
constexpr std::uint64_t kSpareClearLimit = 0x100000;  // 1 MiB

// Rounds n up to a multiple of g, so 5 with g = 4 gives 8 and 8 stays 8. The sum n + g - 1 must
// not wrap, so callers cap n first.
std::uint64_t round_up(std::uint64_t n, std::uint64_t g) { return (n + g - 1) / g * g; }

void show_memory_warning(int code) {
    char text[128];
    std::snprintf(text, sizeof text, "%s (code=0x%08X)", kPolicyMemoryMessage,
                  static_cast<unsigned>(code));
    show_warning(text);
}

// Without an owner there is no simulation mode to ask, and the store counts as having no sample
// table.
bool records_sample_table(const PolicyDataStore& store) {
    const RunContext* ctx = store.owner;
    return ctx && ctx->rollback_state.flags.simulation_mode == kSimulationMonteCarlo;
}

// Four bytes for each initial sample, the layout policy_store_write_sample_table writes: 1000
// samples need 4000 bytes. Zero outside a Monte Carlo run, without run options or with a count
// that is not positive.
std::uint64_t sample_table_bytes(const PolicyDataStore& store) {
    const RunContext* ctx = store.owner;
    if (!records_sample_table(store) || !ctx->run_options) return 0;
    const std::int32_t n = ctx->run_options->samples_initial;
    return n > 0 ? 4ull * static_cast<std::uint64_t>(n) : 0;
}

int objective_function_count(const CompiledModel& model) {
    int n = 0;
    for (auto* o = static_cast<const ObjectiveCell*>(model.objective_function); o; o = o->next) ++n;
    return n;
}

// A chance event with exactly one state is the one drawn by sampling, which makes the estimate
// count simulated paths instead of the tree's own.
bool model_has_sampled_event(const CompiledModel& model) {
    for (const Event* e = model.event_list; e; e = e->next)
        if (e->kind == kEventChance && e->state_count == 1) return true;
    return false;
}

// Maps the whole reservation with no access; false (errno kept) on failure. The spare region
// serves when it has the size: its committed part stays committed, its pages read as zeros.
bool reserve_region(PolicyDataStore& store, std::uint64_t size) {
    // The spare is taken only on an exact size match. Resetting it hands ownership to the store,
    // so that the region cannot be unmapped through both.
    PolicyStoreGlobals::SpareRegion& spare = policy_store_globals.spare_region;
    if (spare.base && spare.reserved_size == size) {
        store.base = spare.base;
        store.reserved_size = size;
        store.committed_size = spare.committed_size;
        spare = {};
        return true;
    }
    // PROT_NONE with MAP_NORESERVE claims addresses only; memory becomes usable as commit opens it
    // from the front.
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    store.base = static_cast<std::uint8_t*>(p);
    store.reserved_size = size;
    store.committed_size = 0;
    return true;
}

// Opens the next `bytes` after the committed part. mprotect wants a page-aligned start, so each
// committed size has to be a multiple of the page size. On failure the size is unchanged and errno
// is left for the caller's warning.
bool commit(PolicyDataStore& store, std::uint64_t bytes) {
    if (bytes == 0) return true;
    if (mprotect(store.base + store.committed_size, bytes, PROT_READ | PROT_WRITE) != 0)
        return false;
    store.committed_size += bytes;
    return true;
}

// The part of a reservation committed at once.
std::uint64_t first_commit(std::uint64_t reserved_size) {
    return std::min(reserved_size, kPolicyCommitStep) - policy_store_granule();
}

// Zeroes the region's committed part: the bytes its takes reached when they are known and
// few, else by giving the pages back (they read as zeros again).
bool clear_committed(const PolicyDataStore& store) {
    // The extent counts only if it was recorded for this very region; otherwise nothing is known
    // about which bytes were written and the pages are given back. On a private anonymous mapping
    // MADV_DONTNEED makes the next read see zeros.
    const PolicyStoreGlobals::TakenExtent& taken = policy_store_globals.taken;
    if (taken.base == store.base && taken.end <= std::min(store.committed_size, kSpareClearLimit)) {
        std::memset(store.base, 0, taken.end);
        return true;
    }
    return madvise(store.base, store.committed_size, MADV_DONTNEED) == 0;
}

// A region that a recording reserved becomes the spare as a fresh reservation would be: its
// committed part zero and no more than the first step committed. Any other region, and the
// spare it replaces, is unmapped.
void unmap_region(PolicyDataStore& store) {
    if (!store.base) return;
    PolicyStoreGlobals::SpareRegion& spare = policy_store_globals.spare_region;
    // A region grown past the first step is cut back to it, so that the spare does not hold on to
    // the memory of one large recording.
    const std::uint64_t keep = std::min(store.committed_size, first_commit(store.reserved_size));
    // A loaded region is committed whole, fails the first test and is unmapped. The clearing has
    // to come before the mprotect, because the bytes past `keep` cannot be written once access is
    // removed. If either call fails the region is unmapped too.
    const bool reserved = store.committed_size < store.reserved_size && clear_committed(store) &&
                          (store.committed_size == keep ||
                           mprotect(store.base + keep, store.committed_size - keep, PROT_NONE) == 0);
    // The extent is forgotten with the region; a later mapping may get the same address and must
    // not inherit it.
    if (policy_store_globals.taken.base == store.base) policy_store_globals.taken = {};
    if (reserved) {
        if (spare.base) munmap(spare.base, spare.reserved_size);
        spare = {store.base, store.reserved_size, keep};
    } else {
        munmap(store.base, store.reserved_size);
    }
    // Only the base is reset. The sizes keep their old values until the caller sets them or clears
    // the store.
    store.base = nullptr;
}

// ---- The walk --------------------------------------------------------------------------------
// Walks the records of the stream from the store's start offset, turning each position field
// between pointer and offset. While loading, every record must lie inside the used data and every
// offset turned into a pointer must point inside it.
class PolicyWalk {
public:
    // Dereferences the owner and its compiled model, so run_walk tests both first. The record
    // sizes are worked out once here and hold for the whole walk.
    PolicyWalk(PolicyDataStore& store, bool to_pointers, bool apply)
        : store_(store),
          to_pointers_(to_pointers),
          apply_(apply),
          model_(*store.owner->compiled_model),
          fields_(sequence_fields(model_)),
          block_(policy_block_size(model_, store.records_attributes != 0)),
          alternative_(alternative_record_size(model_)),
          with_utility_(model_.utility_defined != 0) {}

    bool run(SequenceNode* first) {
        cursor_ = store_.start_offset;
        depth_ = 1;
        // Establishes cursor_ <= used_size, which the subtraction in pass relies on.
        if (cursor_ > store_.used_size) return false;
        walk(first);
        // The store's cursor goes back to the start of the stream whether or not the walk
        // succeeded.
        store_.cursor = store_.base + store_.start_offset;
        return ok_;
    }

private:
    // Moves over `bytes` if they lie inside the used data. Comparing with the bytes left, and not
    // adding first, avoids a wrap: with 100 used and the cursor at 90, a record of 20 fails
    // because only 10 are left. Once ok_ is false it stays so.
    bool pass(std::uint64_t bytes) {
        if (!ok_ || bytes > store_.used_size - cursor_) {
            ok_ = false;
            return false;
        }
        cursor_ += bytes;
        return true;
    }

    // Turns the 8-byte position at `at` and returns it as an offset.
    std::uint64_t turn(std::uint64_t at) {
        std::uint8_t* field = store_.base + at;
        std::uint64_t v = get_le64(field);
        const std::uint64_t base = position_bits(store_.base);
        if (to_pointers_) {
            if (v > store_.used_size) {
                ok_ = false;
                return 0;
            }
            if (apply_) put_le64(field, v + base);
            return v;
        }
        if (v < base || v - base > store_.used_size) {
            ok_ = false;
            return 0;
        }
        if (apply_) put_le64(field, v - base);
        return v - base;
    }

    // The model's sequence, not the stream, says which record comes next, so this order has to
    // match the one the recording wrote in. A payoff takes 8 bytes per attribute; set, stop,
    // utility and tolerance take none.
    void walk(SequenceNode* node) {
        for (; node && ok_; node = node->next) {
            switch (node->verb) {
            case kVerbPay:
            case kVerbReceive:
                if (!pass(8ull * static_cast<std::uint64_t>(fields_.attribute_count))) return;
                break;
            case kVerbSet:
            case kVerbStop:
            case kVerbUtility:
            case kVerbTolerance:
                break;
            case kVerbMaxDecision:
            case kVerbMinDecision:
            case kVerbChance:
                // The rest of the path hangs below the node's branch groups, so walk_choice
                // finishes it and the loop ends here.
                walk_choice(reinterpret_cast<EventNode*>(node));
                return;
            default:
                fatal_internal_error(to_pointers_ ? kWalkToPointersFault : kWalkToOffsetsFault);
            }
        }
    }

    // Reads one node: its record and policy block, for a chance event 8 bytes per state, then for
    // each alternative a record, a block and, unless it is a leaf, the whole subtree before the
    // next alternative.
    void walk_choice(EventNode* node) {
        // Nodes at or below the recorded depth have nothing in the stream. depth_ starts at 1, so
        // a recorded depth of 3 gives records for choice nodes on levels 1 and 2.
        if (depth_ >= store_.recorded_depth) return;
        const std::uint64_t header = cursor_;
        if (!pass(kNodeRecordSize) || !pass(block_)) return;
        std::uint8_t* h = store_.base + header;
        turn(header + 32);
        if (!ok_) return;
        // A halted node ends here: no states, alternatives or subtree of it follow in the stream.
        if (cell_mark(get_le64(h + 16)) == kMarkHalted) return;
        // The target is not walked from here. Its position fields are turned where the walk meets
        // the record itself; turning them a second time would add or subtract the base twice.
        if (cell_mark(get_le64(h)) == kMarkReference) {
            const std::uint64_t target = turn(header + 8);
            // A reference names an earlier full node record inside the data.
            if (ok_ && to_pointers_ && target + kNodeRecordSize > store_.used_size) ok_ = false;
            return;
        }
        ++depth_;
        const bool single = cell_mark(get_le64(h + 24)) == kMarkSingleSample;
        // A count in the node record that is not zero replaces the state count of every group.
        const std::int32_t per_group = static_cast<std::int32_t>(get_le32(h + 40));
        // The 8-byte cells, one per state, are passed over without turning, as they hold no
        // position the walk handles.
        if (node->event && node->event->kind == kEventChance) {
            if (!pass(8ull * static_cast<std::uint64_t>(std::max(node->event->state_count, 0))))
                return;
        }
        for (BranchGroup* group = node->first_group; group && ok_; group = group->next_group) {
            std::int64_t count = per_group != 0 ? per_group : group->state_count;
            // With a group of three states and no count in the record, three alternatives are
            // read; a kNodeDont node or a single-sample mark leaves one, whatever the other counts
            // say.
            if ((node->flags & kNodeDont) || single) count = 1;
            // The count can come from a file. A negative one would skip the loop silently and
            // leave the cursor out of step with the records.
            if (count < 0) {
                ok_ = false;
                return;
            }
            for (std::int64_t k = 0; k < count && ok_; ++k) {
                const std::uint64_t at = cursor_;
                if (!pass(alternative_) || !pass(block_)) return;
                turn(at + 4);
                if (!ok_) return;
                AlternativeRecord alt = read_alternative_record(store_.base + at, with_utility_);
                // The subtree's records directly follow this alternative, so the recursion has to
                // move the cursor past them before the next alternative is read.
                if (!alt.is_leaf()) walk(group->next);
            }
        }
        // The returns above that skip this happen only once ok_ is false, when the depth no longer
        // matters.
        --depth_;
    }

    PolicyDataStore& store_;
    bool to_pointers_;
    bool apply_;  // false: only check that every record and position lies inside the data
    CompiledModel& model_;
    SequenceFields& fields_;
    std::uint64_t block_;
    std::uint64_t alternative_;
    bool with_utility_;
    // An offset from the store's base, never past used_size.
    std::uint64_t cursor_ = 0;
    std::int32_t depth_ = 1;
    bool ok_ = true;
};

// Checks the whole walk first, so a damaged stream is refused before any field is turned.
bool run_walk(PolicyDataStore& store, SequenceNode* first, bool to_pointers) {
    if (!store.base || !store.owner || !store.owner->compiled_model) return false;
    // Nothing is written in this first pass, so when it fails the stream's fields are as they
    // were. A null `first` walks no records and succeeds.
    if (!PolicyWalk(store, to_pointers, false).run(first)) return false;
    return PolicyWalk(store, to_pointers, true).run(first);
}

}  // namespace

// The unit in which regions are sized and commits are counted. If sysconf fails, 4096 stands in,
// and kPolicyMinGranule is the floor either way.
std::uint64_t policy_store_granule() {
    long page = sysconf(_SC_PAGESIZE);
    std::uint64_t g = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
    return std::max(g, kPolicyMinGranule);
}

// Nodes times a generous size per node, plus the sample table. The sum is done in double so that a
// huge tree cannot wrap an integer.
std::uint64_t policy_store_estimate(const PolicyDataStore& store) {
    CompiledModel* model = store.compiled_model ? store.compiled_model
                           : store.owner        ? store.owner->compiled_model
                                                : nullptr;
    if (!model) return sample_table_bytes(store);
    SequenceFields& f = sequence_fields(*model);
    const std::int64_t depth = std::max<std::int32_t>(f.tree_levels, 1);
    double nodes = f.path_count;
    // With a sampled event the tree's path count says little, so the simulated paths are counted,
    // each taken to pass a node on every level: 1000 paths at depth 3 give 3000. Needs an owner
    // and an installed count_simulated_paths.
    if (model_has_sampled_event(*model) && store.owner &&
        policy_store_services.count_simulated_paths)
        nodes =
            policy_store_services.count_simulated_paths(*store.owner) * static_cast<double>(depth);
    if (nodes > 2147483647.0) return kPolicyEstimateCap;
    std::int64_t states = 2;
    for (const Event* e = model->event_list; e; e = e->next)
        if (e->kind == kEventChance) states = std::max<std::int64_t>(states, e->state_count);
    // One objective, two states, depth 3 and one attribute give 56 + 16 + 44 + 24 = 140 bytes,
    // plus two policy blocks. The largest chance event sets the state count for every node.
    const std::int64_t per_node = 56ll * objective_function_count(*model) + 8 * states + 44 +
                                  8 * depth * f.attribute_count +
                                  2ll * policy_block_size(*model, store.records_attributes != 0);
    const double estimate = nodes * static_cast<double>(per_node);
    const double table = static_cast<double>(sample_table_bytes(store));
    const double total = estimate + table;
    // Written as a negated test so that a NaN also ends here; converting a NaN or a value past the
    // range to an integer is undefined.
    if (!(total < 18446744073709551615.0)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(total);
}

bool policy_store_reserve(PolicyDataStore& store) {
    // Releasing first lets the store's own old region become the spare and serve again when the
    // size comes out the same.
    unmap_region(store);
    const std::uint64_t g = policy_store_granule();
    // The last granule is never committed: reserve one more when the rounding leaves the
    // estimate (the sample-index table included) no room below it.
    const std::uint64_t estimate = std::min(policy_store_estimate(store), kPolicyMaxReservation);
    std::uint64_t size = round_up(std::max<std::uint64_t>(estimate, 1), g);
    // With a granule of 65536 an estimate of 100000 rounds to 131072, of which only 65536 could be
    // committed, so the size becomes 196608 and 131072 are usable.
    if (size - g < estimate) size += g;
    size = std::min(size, kPolicyMaxReservation);
    if (size <= 2 * g) size = 2 * g;
    if (!reserve_region(store, size)) {
        show_memory_warning(errno);
        return false;
    }
    // A spare arrives with its first part already committed, so only the difference is opened.
    const std::uint64_t first_step = first_commit(store.reserved_size);
    if (store.committed_size < first_step &&
        !commit(store, first_step - store.committed_size)) {
        // errno is saved because the calls that undo the reservation may overwrite it.
        const int code = errno;
        unmap_region(store);
        policy_store_clear(store);
        show_memory_warning(code);
        return false;
    }
    store.cursor = store.base;
    return true;
}

// For loading, where the size is known exactly: the region is mapped readable and writable at once
// and the spare is not used. A size of 0 still gets one granule.
bool policy_store_alloc(PolicyDataStore& store, std::uint64_t size) {
    unmap_region(store);
    const std::uint64_t g = policy_store_granule();
    const std::uint64_t reserved = round_up(std::max<std::uint64_t>(size, 1), g);
    void* p = mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        show_memory_warning(errno);
        return false;
    }
    store.base = static_cast<std::uint8_t*>(p);
    store.reserved_size = reserved;
    // A loaded region is committed whole and never grows.
    store.committed_size = reserved;
    store.cursor = store.base;
    return true;
}

// Returns -1 when the region grew and 1 when it could not. The first size test also keeps the
// unsigned subtraction from wrapping. With 10 granules reserved and 2 committed the room is 7, and
// at most kPolicyCommitStep of it is opened.
int policy_store_grow(PolicyDataStore& store) {
    if (!store.base) return 1;
    const std::uint64_t g = policy_store_granule();
    if (store.reserved_size < store.committed_size + g) return 1;
    const std::uint64_t room = store.reserved_size - store.committed_size - g;
    if (room == 0) return 1;
    return commit(store, std::min(room, kPolicyCommitStep)) ? -1 : 1;
}

// The stream begins at start_offset, past the sample table if there is one. Returns null when the
// store has no region.
std::uint8_t* policy_store_rewind(PolicyDataStore& store) {
    store.cursor = store.base ? store.base + store.start_offset : nullptr;
    return store.cursor;
}

// Returns the cursor after the taken bytes, not their start; a caller subtracts n to find where to
// write, as policy_store_write_sample_table does.
std::uint8_t* policy_store_take(PolicyDataStore& store, std::uint32_t n, int depth,
                                const char* label, const char* event_name) {
    (void)depth;
    (void)label;
    (void)event_name;
    if (!store.base || !store.cursor) raise_error_text(kPolicyMemoryMessage);
    const std::uint64_t at = static_cast<std::uint64_t>(store.cursor - store.base);
    const std::uint64_t end = at + n;
    // One growth step may be smaller than the request, hence the loop. The base does not move, so
    // pointers taken earlier remain usable.
    while (end > store.committed_size) {
        if (policy_store_grow(store) != -1) raise_error_text(kPolicyMemoryMessage);
    }
    PolicyStoreGlobals::TakenExtent& taken = policy_store_globals.taken;
    if (taken.base != store.base) {
        taken = {store.base, end};
    } else if (end > taken.end) {
        // Keeps the furthest end, not the latest: after a rewind takes end lower, yet the bytes
        // beyond were written and clear_committed has to zero them.
        taken.end = end;
    }
    store.cursor += n;
    return store.cursor;
}

// Fills the table with the identity order and starts the stream behind it: n = 3 writes 0, 1, 2 in
// 12 bytes and sets start_offset to 12. The offset is zeroed first because the rewind goes to it.
void policy_store_write_sample_table(PolicyDataStore& store, std::uint32_t n) {
    store.start_offset = 0;
    policy_store_rewind(store);
    std::uint8_t* end = policy_store_take(store, 4 * n);
    std::uint8_t* table = end - 4ull * n;
    for (std::uint32_t i = 0; i < n; ++i) put_le32(table + 4ull * i, i);
    store.start_offset = 4ull * n;
}

// The region goes only when the store has an owner that does not keep policy data; the flags are
// cleared in every case. With `notify`, the attached result, or else the run's document, has its
// results released, and windows are closed only for an attached result.
void policy_store_release(PolicyDataStore& store, bool notify, int close_mode) {
    RunContext* ctx = store.owner;
    if (ctx && !ctx->rollback_state.policy.keep_policy_data && store.base) {
        unmap_region(store);
        policy_store_clear(store);
        ctx->distribution_collector.store_flag = 0;
    }
    store.flags = 0;
    if (!notify) return;
    CJovInputDoc* document = store.attached_result ? store.attached_result : ctx ? ctx->run_document : nullptr;
    if (document && policy_store_services.release_run_results) policy_store_services.release_run_results(*document);
    if (store.attached_result)
        host().close_policy_windows(static_cast<CJovInputDoc*>(store.attached_result), close_mode);
}

void install_policy_store_hooks() {
    run_context_reset_hooks().release_policy_store = [](PolicyDataStore& store, bool refresh) {
        policy_store_release(store, true, refresh ? 1 : 0);
    };
}

bool policy_store_to_offsets(PolicyDataStore& store, SequenceNode* first) {
    return run_walk(store, first, false);
}

bool policy_store_to_pointers(PolicyDataStore& store, SequenceNode* first) {
    return run_walk(store, first, true);
}

// Returns 1 when all is written, kPolicyDiskFull when a write reports it, and 0 when there is
// nothing to save; in that last case no byte has been written.
int policy_store_write(PolicyDataStore& store, const PolicyWriteFn& write, bool enabled) {
    RunContext* ctx = store.owner;
    if (!store.base || !ctx || !ctx->distribution_collector.results_present ||
        !ctx->compiled_model || ctx->compiled_model->get_pay_by_dialog || !enabled)
        return 0;

    std::uint8_t h[kPolicyHeaderSize] = {};
    put_le32(h + 0, kPolicyHeaderSize);
    put_le32(h + 4, store.used_size ? 1 : 0);
    put_le32(h + 8, static_cast<std::uint32_t>(store.recorded_depth));
    // Loading puts this word into results_present.
    put_le32(h + 12, 1);
    put_le_double(h + 16, ctx->expected_value);
    put_le_double(h + 24, ctx->certain_equivalent);
    for (int i = 0; i < 3; ++i)
        put_le32(h + 32 + 4 * i,
                 static_cast<std::uint32_t>(policy_store_globals.policy_option_words[i]));
    put_le32(h + 44, static_cast<std::uint32_t>(store.start_offset));
    put_le32(h + 48, store.flags | kPolicyFlagCurrentLayout);
    put_le32(h + 52, static_cast<std::uint32_t>(store.records_attributes));
    put_le64(h + 56, store.used_size);
    // Stream data that does not follow the model is not saved.
    SequenceNode* first = ctx->compiled_model->main_sequence;
    if (!policy_store_to_offsets(store, first)) return 0;
    // Turns the positions back to pointers on every way out, an exception from `write` included,
    // so the store in memory stays usable after a save.
    struct Restore {
        PolicyDataStore& store;
        SequenceNode* first;
        ~Restore() { policy_store_to_pointers(store, first); }
    } restore{store, first};
    if (write(h, sizeof h) == kPolicyDiskFull) return kPolicyDiskFull;
    const bool whole = write_large_block(
        [&write](const void* data, std::size_t n) -> std::size_t {
            // A count of 0 tells write_large_block that the block was not written.
            return write(data, n) == kPolicyDiskFull ? 0 : n;
        },
        store.base, store.used_size);
    return whole ? 1 : kPolicyDiskFull;
}

// Returns the size of the data to follow, -1 for a malformed header or -2 for data without the
// current layout flag. The buffer keeps the header for policy_store_read_data.
std::int64_t policy_store_read_header(PolicyDataStore& store, const PolicyReadFn& read) {
    // A header may be shorter than the buffer; with a size of 48 the fields from byte 48 on then
    // read as zero and not as leftovers of an earlier load.
    std::memset(policy_store_globals.header_buffer, 0, sizeof policy_store_globals.header_buffer);
    if (read(policy_store_globals.header_buffer, 8) != 8) return -1;
    const std::uint32_t size = get_le32(policy_store_globals.header_buffer);
    if (size > kPolicyHeaderSize || size < 8) return -1;
    if (size > 8 && read(policy_store_globals.header_buffer + 8, size - 8) != size - 8) return -1;
    const std::uint32_t flags = get_le32(policy_store_globals.header_buffer + 48);
    const std::uint64_t used = get_le64(policy_store_globals.header_buffer + 56);
    if ((get_le32(policy_store_globals.header_buffer + 4) != 0 || used != 0) &&
        !(flags & kPolicyFlagCurrentLayout))
        return -2;
    for (int i = 0; i < 3; ++i)
        policy_store_globals.policy_option_words[i] =
            static_cast<std::int32_t>(get_le32(policy_store_globals.header_buffer + 32 + 4 * i));
    store.start_offset = get_le32(policy_store_globals.header_buffer + 44);
    store.flags = flags;
    store.records_attributes =
        static_cast<std::int32_t>(get_le32(policy_store_globals.header_buffer + 52));
    // A larger size would turn negative in the return type and be taken for an error code.
    if (used > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
    return static_cast<std::int64_t>(used);
}

// Needs the header read before. Returns 1 on success, -6 without a model, -5 when the size is over
// the limit or cannot be mapped, -1 for no data or a failed read, and -3 when the stream does not
// follow the model.
int policy_store_read_data(PolicyDataStore& store, const PolicyReadFn& read) {
    RunContext* ctx = store.owner;
    if (!ctx || !ctx->compiled_model || !ctx->compiled_model->main_sequence) return -6;
    const std::uint64_t used = get_le64(policy_store_globals.header_buffer + 56);
    if (used == 0) return -1;
    if (used > kPolicyMaxReservation) return -5;
    const std::uint64_t start = store.start_offset;
    const std::uint32_t flags = store.flags;
    const std::int32_t fat = store.records_attributes;
    if (!policy_store_alloc(store, used)) return -5;
    store.used_size = used;
    // A failed load always leaves an empty store.
    auto fail = [&](int code) {
        // The region goes first, so policy_store_release finds no base and only clears the flags
        // and notifies.
        unmap_region(store);
        policy_store_clear(store);
        policy_store_release(store, true, 1);
        return code;
    };
    std::uint64_t got = 0;
    try {
        got = read_large_block(read, store.base, used);
    } catch (...) {
        return fail(-1);
    }
    if (got != used) return fail(-1);
    // The walk below starts at start_offset, sizes its blocks by records_attributes and stops at
    // recorded_depth, so all three have to be set before it.
    store.start_offset = start;
    store.flags = flags;
    store.records_attributes = fat;
    store.recorded_depth =
        static_cast<std::int32_t>(get_le32(policy_store_globals.header_buffer + 8));
    ctx->distribution_collector.results_present =
        static_cast<std::int32_t>(get_le32(policy_store_globals.header_buffer + 12));
    ctx->expected_value = get_le_double(policy_store_globals.header_buffer + 16);
    ctx->certain_equivalent = get_le_double(policy_store_globals.header_buffer + 24);
    if (start > used || !policy_store_to_pointers(store, ctx->compiled_model->main_sequence)) {
        show_engine_warning(kErrInvalidFileFormat);
        return fail(-3);
    }
    return 1;
}

}  // namespace jov
