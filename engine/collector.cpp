// The risk-profile collector: bounded distribution records, their record groups and areas,
// the endpoint hooks and the all-samples arrays.
#include "engine/collector.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/errors.h"
#include "core/pool.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/sequence.h"

namespace jov {
thread_local constinit CollectorGlobals collector_globals [[gnu::tls_model("initial-exec")]];
ExpectedDerivativeServices expected_derivative_services;

namespace {

// The decisions' copies of the correlation sums (CollectorGlobals::correlation_copies_used of
// them in use).
std::vector<unsigned char>& correlation_copies() {
    thread_local std::vector<unsigned char> copies;
    return copies;
}

constexpr std::uint32_t kLotteryBudget = 0x100000 - 32768;
constexpr std::uint16_t kNodeLostRecordsFlag = 0x10;
constexpr std::uint16_t kNodeClearedOnRelease = 0x10 | 0x80 | 0x200 | 0x400;

int objective_function_count(const CompiledModel* model) {
    int n = 0;
    if (model)
        for (auto* o = static_cast<const ObjectiveCell*>(model->objective_function); o; o = o->next)
            ++n;
    return n;
}

int attribute_count(CompiledModel* model) {
    return model ? sequence_fields(*model).attribute_count : 1;
}

bool model_has_utility(const RunContext& context) {
    return context.compiled_model && context.compiled_model->utility_defined;
}

std::uint32_t intervals_of(const DistributionCollector& c) {
    if (c.record_size <= 0) return 0;
    return static_cast<std::uint32_t>(
        (static_cast<std::size_t>(c.record_size) - kDistributionRecordHeader) /
        kIntervalStorageBytes);
}

// Engine-pool block of `bytes`, or engine error 4.
void* engine_block(DistributionCollector& c, std::uint64_t bytes) {
    if (bytes == 0 || bytes > 0xFFFFFFF0u) raise_engine_error(kErrInsufficientMemory);
    void* p = pool_alloc(c.owner->engine_pool, static_cast<std::uint32_t>(bytes));
    if (!p) raise_engine_error(kErrInsufficientMemory);
    return p;
}

void give_back_block(DistributionCollector& c, void*& p) {
    if (p) pool_free(c.owner->engine_pool, p);
    p = nullptr;
}

// ---- Merge candidates ----------------------------------------------------------------------

void clear_pair(CollectorPair& pair) {
    pair.index = -1;
    pair.width = DBL_MAX;
    pair.cost = DBL_MAX;
}

double low_of(const DistributionRecord* r, std::int64_t k) { return r->bounds[2 * k]; }
double high_of(const DistributionRecord* r, std::int64_t k) { return r->bounds[2 * k + 1]; }

// The two cheapest pairs, the earlier one first among equal costs. The candidates live in locals
// while the arrays are read (a store to the record could alias them). The costs are worked out
// eight pairs at a time in vector lanes, with the same operations as one at a time; only the pairs
// that cost less than the second candidate go through the candidates, one by one.
void scan_pairs(DistributionRecord* r) {
    CollectorPair best{-1, DBL_MAX, DBL_MAX};
    CollectorPair second{-1, DBL_MAX, DBL_MAX};
    const std::int32_t count = static_cast<std::int32_t>(r->count);
    const double* const bounds = r->bounds;
    const double* const probabilities = r->probabilities;
    auto offer = [&](std::int32_t i) {
        const double width = bounds[2 * i + 3] - bounds[2 * i];
        const double cost = width * (probabilities[i] + probabilities[i + 1]);
        if (cost < second.cost) {
            if (cost < best.cost) {
                second = best;
                best = {i, width, cost};
            } else {
                second = {i, width, cost};
            }
        }
    };
    using Lanes = double __attribute__((vector_size(16)));
    using Mask = std::int64_t __attribute__((vector_size(16)));
    auto load = [](const double* at) {
        Lanes v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    // The costs of pairs j and j + 1 (entries j to j + 2).
    auto costs = [&](std::int32_t j) {
        const Lanes e0 = load(bounds + 2 * j);  // low, high of entry j
        const Lanes e1 = load(bounds + 2 * j + 2);
        const Lanes e2 = load(bounds + 2 * j + 4);
        // Pair j's width: the high of entry j + 1 less the low of entry j.
        const Lanes w = __builtin_shufflevector(e1, e2, 1, 3) - __builtin_shufflevector(e0, e1, 0, 2);
        return w * (load(probabilities + j) + load(probabilities + j + 1));
    };
    std::int32_t i = 0;
    // Pairs i to i + 7 read entries i to i + 8.
    for (; i + 8 < count; i += 8) {
        const Lanes limit = {second.cost, second.cost};
        const Lanes c0 = costs(i);
        const Lanes c1 = costs(i + 2);
        const Lanes c2 = costs(i + 4);
        const Lanes c3 = costs(i + 6);
        // Bit j set: pair i + j costs less than the second candidate.
        Mask below = ((c0 < limit) & Mask{1, 2}) | ((c1 < limit) & Mask{4, 8});
        below |= ((c2 < limit) & Mask{16, 32}) | ((c3 < limit) & Mask{64, 128});
        auto bits = static_cast<std::uint32_t>(below[0] | below[1]);
        if (bits) [[unlikely]] {
            // Only those pairs can become candidates (the second candidate's cost only falls),
            // in order; each is held against the candidates as they are when it comes.
            double cost[8];
            std::memcpy(cost, &c0, sizeof c0);
            std::memcpy(cost + 2, &c1, sizeof c1);
            std::memcpy(cost + 4, &c2, sizeof c2);
            std::memcpy(cost + 6, &c3, sizeof c3);
            do {
                const int j = std::countr_zero(bits);
                bits &= bits - 1;
                if (cost[j] < second.cost) {
                    const std::int32_t k = i + j;
                    const double width = bounds[2 * k + 3] - bounds[2 * k];
                    if (cost[j] < best.cost) {
                        second = best;
                        best = {k, width, cost[j]};
                    } else {
                        second = {k, width, cost[j]};
                    }
                }
            } while (bits);
        }
    }
    for (; i + 1 < count; ++i) offer(i);
    r->best = best;
    r->second = second;
}

// The width of the pair starting at interval i changed: keep the cache consistent.
void revalidate_pair(DistributionRecord* r, std::int32_t i) {
    if (i < 0 || r->best.index < 0) return;
    if (r->best.index == i) {
        if (r->second.index >= 0) {
            double width = static_cast<std::uint32_t>(i) + 1 < r->count
                               ? high_of(r, i + 1) - low_of(r, i)
                               : DBL_MAX;
            if (width <= r->second.width) {
                r->best.width = width;
            } else {
                r->best = r->second;
                clear_pair(r->second);
            }
        } else {
            clear_pair(r->best);
        }
    } else if (r->second.index == i) {
        clear_pair(r->second);
    }
}

// A new pair starting at interval i with `width` enters the cache when it is cheaper.
void offer_pair(DistributionRecord* r, std::int32_t i, double width) {
    if (r->best.index < 0 || i < 0 || static_cast<std::uint32_t>(i) + 1 >= r->count) return;
    double cost = width * (r->probabilities[i] + r->probabilities[i + 1]);
    if (width <= r->best.width) {
        if (r->best.index != i) r->second = r->best;
        r->best = {i, width, cost};
    } else if (r->second.index >= 0 && width < r->second.width) {
        r->second = {i, width, cost};
    }
}

// The last index of the ascending lows of bounds[0..2 count) (entry k's low at bounds[2k])
// whose low is at most v, given the first low <= v.
// Halving the span makes each step wait for the load of the one before; so a large record is only
// halved down to a stretch of kCountedStretch entries, and the answer is then counted: first the
// blocks of kCountedBlock entries whose first low is at most v, then the entries of the block
// found. Those loads and comparisons do not wait for each other.
constexpr std::uint32_t kCountedStretch = 1024;
constexpr std::uint32_t kCountedBlock = 32;

std::uint32_t last_low_at_most(const double* bounds, std::uint32_t count, double v) {
    std::uint32_t lo = 0;
    std::uint32_t hi = count;
    while (hi - lo > kCountedStretch) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (v >= bounds[2 * mid])
            lo = mid;
        else
            hi = mid;
    }
    const double* base = bounds + 2 * lo;
    const std::uint32_t n = hi - lo;
    std::uint32_t blocks = 0;
    for (std::uint32_t j = kCountedBlock; j < n; j += kCountedBlock) blocks += v >= base[2 * j];
    const std::uint32_t first = blocks * kCountedBlock;
    const std::uint32_t end = first + kCountedBlock < n ? first + kCountedBlock : n;
    std::uint32_t at_most = 0;
    for (std::uint32_t i = first; i < end; ++i) at_most += v >= base[2 * i];
    return lo + first + at_most - 1;
}

// ---- Bucket tables over the lows ------------------------------------------------------------
//
// Bucket b of a table covers the values from origin + b x step on. Its start is an interval
// whose low is at most the bucket's first value: the answer for a value in the bucket lies at or
// above it. The collector keeps the starts in step as intervals come, go and move, so the
// answer is mostly within a few entries of the start.

// A guess further than this from the answer drops the table; the next search may rebuild it.
constexpr std::uint32_t kSearchIndexSteps = 16;
constexpr std::uint32_t kSearchIndexWindow = 8;

void forget_search_index(const DistributionRecord* r) {
    for (CollectorSearchIndex& e : collector_globals.search_index)
        if (e.record == r) e.record = nullptr;
    for (const DistributionRecord*& ordered : collector_globals.ordered_records)
        if (ordered == r) ordered = nullptr;
}

// The record's usable table, or null. A search that builds or finds a usable table names it in
// the record, and the record has no other.
CollectorSearchIndex* search_index_of(const DistributionRecord* r) {
    CollectorSearchIndex* e = r->search;
    return e && e->record == r && e->usable ? e : nullptr;
}

// A new table for `r` (count >= 1) in the next entry in turn, or null while the last build is
// too recent. The table is marked unusable when the lows are not finite, not ascending, all
// equal, too close together for a finite scale, or at least 2^kCollectorLargeExponent in
// magnitude at either end (the values the fast paths take lie between the ends, and so need no
// test of their own for values that note floating-point work).
CollectorSearchIndex* build_search_index(const DistributionRecord* r, std::uint32_t count) {
    CollectorGlobals& g = collector_globals;
    if (g.searches_since_build < kSearchIndexMinimum) return nullptr;
    g.searches_since_build = 0;
    CollectorSearchIndex& e = g.search_index[g.search_index_next];
    g.search_index_next = (g.search_index_next + 1) % kSearchIndexEntries;
    e.record = r;
    e.usable = false;
    e.walked = 0;
    const double* bounds = r->bounds;
    auto low = [bounds](std::uint32_t k) { return bounds[2 * k]; };
    for (std::uint32_t k = 0; k < count; ++k) {
        if (!std::isfinite(low(k))) return &e;
        if (k > 0 && !(low(k - 1) <= low(k))) return &e;
    }
    if (fp_exponent_at_least(low(0), kCollectorLargeExponent) ||
        fp_exponent_at_least(low(count - 1), kCollectorLargeExponent))
        return &e;
    const double span = low(count - 1) - low(0);
    // Below this the scale would overflow.
    if (!(span >= 0x1p-1000)) return &e;
    e.buckets = std::clamp(std::bit_ceil(count), kSearchIndexMinimum, kSearchIndexMaxBuckets);
    e.origin = low(0);
    e.end = low(count - 1);
    e.scale = e.buckets / span;
    e.step = span / e.buckets;
    std::uint32_t j = 0;
    for (std::uint32_t b = 0; b <= e.buckets; ++b) {
        const double threshold = e.origin + b * e.step;
        while (j + 1 < count && low(j + 1) <= threshold) ++j;
        e.start[b] = static_cast<std::uint16_t>(j);
    }
    e.usable = true;
    return &e;
}

// The bucket of v: the first below the origin, the last from the end on; in between v is
// scaled, which cannot overflow (see CollectorSearchIndex). At most the bucket count.
std::uint32_t bucket_of(const CollectorSearchIndex* e, double v) {
    if (!(v >= e->origin)) return 0;
    if (!(v < e->end)) return e->buckets;
    return static_cast<std::uint32_t>((v - e->origin) * e->scale);
}

std::uint32_t last_low_at_most(const double* bounds, std::uint32_t count, double v);

// last_low_at_most through the record's bucket table: the table's guess, then a short walk to
// the last low at most v. Falls back to the plain search without a usable table or when the
// guess is far off.
std::uint32_t indexed_last_low_at_most(DistributionRecord* r, std::uint32_t count, double v) {
    CollectorGlobals& g = collector_globals;
    if (g.searches_since_build < kSearchIndexMinimum) ++g.searches_since_build;
    CollectorSearchIndex* e = nullptr;
    for (CollectorSearchIndex& entry : g.search_index)
        if (entry.record == r) e = &entry;
    if (!e) e = build_search_index(r, count);
    const double* bounds = r->bounds;
    auto low = [bounds](std::uint32_t k) { return bounds[2 * k]; };
    if (!e || !e->usable) return last_low_at_most(bounds, count, v);
    r->search = e;
    const std::uint32_t b = bucket_of(e, v);
    std::uint32_t at = e->start[b] < count ? e->start[b] : count - 1;
    // Most answers lie within a few entries above the guess: count those entries without
    // branching on each, and keep the count when it brackets v.
    if (at + kSearchIndexWindow < count && v >= low(at)) {
        std::uint32_t above = 0;
        for (std::uint32_t j = 1; j <= kSearchIndexWindow; ++j) above += v >= low(at + j);
        if (above < kSearchIndexWindow) return at + above;
    }
    std::uint32_t steps = 0;
    while (at > 0 && !(v >= low(at))) {
        --at;
        if (++steps > kSearchIndexSteps) goto far;
    }
    while (at + 1 < count && v >= low(at + 1)) {
        ++at;
        if (++steps > kSearchIndexSteps) goto far;
    }
    // Guesses that need walks cost time: once the walks have cost about as much as a new
    // table, drop this one.
    e->walked += steps;
    if (e->walked > e->buckets) e->record = nullptr;
    return at;
far:
    e->record = nullptr;
    return last_low_at_most(bounds, count, v);
}

// Table upkeep. The starts ascend with the buckets, so the buckets that start at a range of
// entries are found by halving: without branches, since the halves taken vary from call to call.
std::uint16_t* first_start_at_least(CollectorSearchIndex* e, std::uint32_t k) {
    std::uint16_t* base = e->start;
    std::uint32_t n = e->buckets + 1;
    while (n > 1) {
        const std::uint32_t half = n / 2;
        base = base[half] < k ? base + half : base;
        n -= half;
    }
    return base + (*base < k);
}

// Entries [from, to) moved by `by` (+1, or -1 with from >= 1): their starts move with them.
// No start leaves its 16 bits, since the starts are below kSearchIndexMaximum and those moved
// down are at least 1.
void move_starts(CollectorSearchIndex* e, std::uint32_t from, std::uint32_t to, int by) {
    if (!e || from >= to) return;
    std::uint16_t* const end = first_start_at_least(e, to);
    std::uint16_t* s = first_start_at_least(e, from);
    // Eight starts at a time in the lanes of a vector, each lane added to on its own.
    using Starts = std::uint16_t __attribute__((vector_size(16)));
    const auto step = static_cast<std::uint16_t>(by);
    const Starts delta = {step, step, step, step, step, step, step, step};
    for (; end - s >= 8; s += 8) {
        Starts lanes;
        std::memcpy(&lanes, s, sizeof lanes);
        lanes += delta;
        std::memcpy(s, &lanes, sizeof lanes);
    }
    for (; s < end; ++s) *s = static_cast<std::uint16_t>(*s + by);
}

// Interval `removed` leaves (its predecessor absorbed it): its buckets start at the predecessor.
void drop_start(CollectorSearchIndex* e, std::uint32_t removed) {
    if (!e) return;
    std::uint16_t* const end = e->start + e->buckets + 1;
    for (std::uint16_t* s = first_start_at_least(e, removed); s < end && *s == removed; ++s)
        *s = static_cast<std::uint16_t>(removed - 1);
}

// Interval `at` now has low v: the buckets from v on that started at its predecessor start at it.
void raise_starts(CollectorSearchIndex* e, std::uint32_t at, double v) {
    if (!e || at == 0) return;
    for (std::uint32_t b = bucket_of(e, v); b <= e->buckets && e->start[b] <= at - 1; ++b)
        if (e->start[b] == at - 1 && e->origin + b * e->step >= v)
            e->start[b] = static_cast<std::uint16_t>(at);
}

// Moves the entries [from, to) by `by` (+1 or -1); the merge candidates and the table's starts
// move with their intervals.
void shift_entries(DistributionRecord* r, std::uint32_t from, std::uint32_t to, int by) {
    if (from >= to) return;
    // A start must stay within its 16 bits.
    if (to >= kSearchIndexMaximum) forget_search_index(r);
    move_starts(search_index_of(r), from, to, by);
    std::memmove(r->bounds + 2 * (from + by), r->bounds + 2 * from,
                 (to - from) * 2 * sizeof(double));
    std::memmove(r->probabilities + from + by, r->probabilities + from,
                 (to - from) * sizeof(double));
    for (CollectorPair* pair : {&r->best, &r->second}) {
        if (pair->index >= static_cast<std::int64_t>(from) &&
            pair->index < static_cast<std::int64_t>(to))
            pair->index += by;
    }
}

// Puts a new interval [value, value] at entry `at` (made free by the caller) and offers its
// pairs with both neighbours to the merge candidates.
void place_interval(DistributionRecord* r, std::uint32_t at, double probability, double value) {
    r->bounds[2 * at] = value;
    r->bounds[2 * at + 1] = value;
    r->probabilities[at] = probability;
    raise_starts(search_index_of(r), at, value);
    if (r->best.index >= 0) {
        const std::int32_t i = static_cast<std::int32_t>(at);
        if (at > 0) offer_pair(r, i - 1, value - low_of(r, i - 1));
        if (at + 1 < r->count) offer_pair(r, i, high_of(r, i + 1) - value);
    }
}

// ---- Rows of the current context -----------------------------------------------------------

RunContext* hook_context() { return bound_run_context(); }

// Adds to accumulator `index` of the current records' first rows; returns its new total.
double add_to_accumulator(int index, double amount) {
    RunContext* ctx = hook_context();
    DistributionCollector& c = ctx->distribution_collector;
    double total = 0.0;
    for (void* group : {c.current_record, c.current_utility_record}) {
        if (!group) continue;
        DistributionRecord* r = collector_row(c, group, 0);
        // The intervals in use, or every interval of an empty record.
        const std::uint32_t accumulators = r->count ? r->count : r->capacity;
        if (index < 0 || static_cast<std::uint32_t>(index) >= accumulators)
            raise_error_text("Cannot form expected derivatives");
        r->probabilities[index] += amount;
        if (group == c.current_record) total = r->probabilities[index];
    }
    return total;
}

}  // namespace

// ---- Records ----------------------------------------------------------------------------------

DistributionRecord* collector_row(const DistributionCollector& collector, void* group, int row) {
    return reinterpret_cast<DistributionRecord*>(
        static_cast<std::uint8_t*>(group) + static_cast<std::size_t>(row) * collector.record_size);
}

std::int32_t distribution_record_size(std::int32_t intervals) {
    if (intervals <= 0) return 0;
    return static_cast<std::int32_t>(kIntervalStorageBytes * static_cast<std::size_t>(intervals) +
                                     kDistributionRecordHeader);
}

int collector_row_count(const DistributionCollector& c) {
    CompiledModel* model = c.owner ? c.owner->compiled_model : nullptr;
    int rows = c.per_attribute_rows ? attribute_count(model) : 0;
    if (c.per_objective_rows)
        rows += objective_function_count(model);
    else if (c.accumulate)
        rows += 1;
    return rows;
}

void collector_init_record(const DistributionCollector& c, void* group) {
    const std::uint32_t n = intervals_of(c);
    const int rows = c.record_size ? c.group_size / c.record_size : 0;
    for (int row = 0; row < rows; ++row) {
        DistributionRecord* r = collector_row(c, group, row);
        auto* storage = reinterpret_cast<std::uint8_t*>(r) + kDistributionRecordHeader;
        r->capacity = n;
        r->search = nullptr;
        r->bounds = reinterpret_cast<double*>(storage);
        r->probabilities = reinterpret_cast<double*>(storage + 2 * n * sizeof(double));
    }
}

void collector_reset_record(DistributionCollector& c, void* group) {
    const std::uint32_t n = intervals_of(c);
    const int rows = c.record_size ? c.group_size / c.record_size : 0;
    for (int row = 0; row < rows; ++row) {
        DistributionRecord* r = collector_row(c, group, row);
        forget_search_index(r);
        r->count = 0;
        clear_pair(r->best);
        clear_pair(r->second);
        // Unused intervals hold probability 0: the expected-derivatives mode accumulates in them.
        if (n) std::memset(r->probabilities, 0, n * sizeof(double));
    }
}

void* collector_new_record(DistributionCollector& c) {
    if (c.group_size <= 0 || !c.owner) return nullptr;
    void* group = pool_alloc(c.owner->engine_pool, static_cast<std::uint32_t>(c.group_size));
    if (!group) return nullptr;
    collector_init_record(c, group);
    collector_reset_record(c, group);
    return group;
}

void collector_copy_record(const DistributionCollector& c, void* to, const void* from) {
    if (!to || !from || to == from) return;
    // The target may be raw area storage (a capture record): lay its rows out first.
    collector_init_record(c, to);
    const std::uint32_t n = intervals_of(c);
    const int rows = c.record_size ? c.group_size / c.record_size : 0;
    for (int row = 0; row < rows; ++row) {
        const DistributionRecord* src = collector_row(c, const_cast<void*>(from), row);
        DistributionRecord* dst = collector_row(c, to, row);
        forget_search_index(dst);
        const std::uint32_t used = record_interval_count(*src);
        dst->count = used;
        if (used) {
            std::memcpy(dst->bounds, src->bounds, 2 * used * sizeof(double));
            std::memcpy(dst->probabilities, src->probabilities, used * sizeof(double));
        }
        if (n > used) std::memset(dst->probabilities + used, 0, (n - used) * sizeof(double));
        clear_pair(dst->best);
        clear_pair(dst->second);
    }
}

// ---- Modes --------------------------------------------------------------------------------------

namespace {

// The collector's switches for each mode: one row or a row per attribute, per objective.
struct CollectMode {
    std::int32_t accumulate;
    std::int32_t per_objective_rows;
    std::int32_t per_attribute_rows;
};
constexpr CollectMode kCollectModes[] = {
    {1, 0, 0},  // 0: the objective (a measure of several objectives: `a`)
    {1, 0, 1},  // 1
    {0, 0, 1},  // 2
    {0, 1, 0},  // 3
    {0, 1, 1},  // 4
};
constexpr int kCollectModeCount = static_cast<int>(std::size(kCollectModes));

}  // namespace

void set_collect_mode(DistributionCollector& c, int mode, int a, int b) {
    // Any other mode collects one row of measure `b`.
    const bool listed = mode >= 0 && mode < kCollectModeCount;
    const CollectMode& m = kCollectModes[listed ? mode : 0];
    c.accumulate = m.accumulate;
    c.per_objective_rows = m.per_objective_rows;
    c.per_attribute_rows = m.per_attribute_rows;
    int measure = listed ? 0 : b;
    if (mode == 0 && c.owner && objective_function_count(c.owner->compiled_model) >= 2)
        measure = a;
    if (c.owner) c.owner->rollback_state.profile.profile_measure = measure;
}

void set_expected_derivatives_mode(bool on) { collector_globals.derivatives_mode = on; }

// ---- Run lifecycle ----------------------------------------------------------------------------

namespace {

// Gives a LotteryCache node its record tables within the run's budget, dropping keys until the
// tables fit; a node whose keys run out loses its cache.
void allocate_lottery_tables(DistributionCollector& c, EventNode* node, std::uint64_t& budget,
                             bool utility) {
    auto* cache = static_cast<LotteryCache*>(node->influences);
    std::uint64_t n = static_cast<std::uint64_t>(cache->data_size) / kLotterySlotBytes;
    std::uint64_t h = n * static_cast<std::uint64_t>(c.group_size);
    LotteryCacheKey* keys = cache->keys();
    bool kept = false;
    for (int k = 0; k < cache->key_count; ++k) {
        LotteryCacheKey& key = keys[k];
        if (key.stride == 0) continue;
        if (h < budget) {
            void* table = pool_alloc(c.owner->engine_pool, static_cast<std::uint32_t>(h));
            void* utility_table = nullptr;
            if (table && utility) {
                utility_table = pool_alloc(c.owner->engine_pool, static_cast<std::uint32_t>(h));
                if (!utility_table) {
                    pool_free(c.owner->engine_pool, table);
                    table = nullptr;
                }
            }
            if (table) {
                node->rollback_work[2] = table;
                node->rollback_work[3] = utility_table;
                kept = true;
                break;
            }
            budget = h;
        }
        // Drop the key: it no longer indexes the table.
        if (key.dropped > 0) cache->reserved -= key.dropped;
        key.zero = 0;
        key.dropped = -2;
        const std::int32_t states = key.event ? key.event->state_count : 1;
        if (states > 0) {
            n /= static_cast<std::uint64_t>(states);
            h /= static_cast<std::uint64_t>(states);
        }
    }
    if (!kept) {
        node->flags &= static_cast<std::uint16_t>(~kNodeLotteryCache);
        return;
    }
    for (std::uint64_t s = 0; s < n; ++s) {
        for (int side = 2; side <= 3; ++side) {
            if (!node->rollback_work[side]) continue;
            void* group = static_cast<std::uint8_t*>(node->rollback_work[side]) + s * c.group_size;
            collector_init_record(c, group);
            collector_reset_record(c, group);
        }
    }
}

}  // namespace

DistributionCollector& collector_begin(DistributionCollector& c) {
    collector_globals.endpoint_hook = &expected_derivatives_callback;
    collector_globals.endpoint_probability_hook = &collector_add_rows;
    RunContext& ctx = *c.owner;
    CompiledModel* model = ctx.compiled_model;
    const bool utility = model_has_utility(ctx);

    c.record_size = distribution_record_size(ctx.distribution_intervals);
    const int rows = collector_row_count(c);
    c.group_size = rows * c.record_size;

    c.base_record = collector_new_record(c);
    if (c.group_size > 0 && !c.base_record) raise_engine_error(kErrInsufficientMemory);
    c.base_utility_record = nullptr;
    if (utility) {
        c.base_utility_record = collector_new_record(c);
        if (c.group_size > 0 && !c.base_utility_record) raise_engine_error(kErrInsufficientMemory);
    }

    SequenceFields* fields = model ? &sequence_fields(*model) : nullptr;
    const std::uint64_t group = static_cast<std::uint64_t>(c.group_size);
    const int decision_depth = fields ? fields->max_decision_depth : 0;
    c.area_base = nullptr;
    if (decision_depth > 0 && group > 0) {
        // The decision area is a table of groups, each a block of its own, ended by a null
        // entry: it grows with the depth of the tree, and no single pool block need hold it.
        const std::uint64_t groups = 2ull * decision_depth * (utility ? 2 : 1);
        auto** table = static_cast<void**>(engine_block(c, sizeof(void*) * (groups + 1)));
        std::memset(table, 0, sizeof(void*) * (groups + 1));
        c.area_base = table;
        for (std::uint64_t k = 0; k < groups; ++k) {
            table[k] = engine_block(c, group);
            collector_init_record(c, table[k]);
        }
    }

    const RollbackState& rb = ctx.rollback_state;
    c.capture_area = nullptr;
    if (rb.profile.node_of_interest && rb.profile.profiled_alternatives > 0 && group > 0) {
        c.capture_area = engine_block(c, group * rb.profile.profiled_alternatives * (utility ? 2 : 1));
    }

    if (rb.flags.fast_sequence && fields) {
        for (EventNode* node = fields->event_nodes; node; node = node->next_in_model) {
            node->flags |= kNodeLostRecordsFlag;
            node->rollback_work[0] = node->rollback_work[1] = nullptr;
        }
        const int levels = fields->tree_levels;
        if (levels > 1 && group > 0) {
            auto* slots = static_cast<CollectorLevelSlot*>(engine_block(
                c, sizeof(CollectorLevelSlot) * static_cast<std::uint64_t>(levels - 1)));
            std::memset(slots, 0,
                        sizeof(CollectorLevelSlot) * static_cast<std::size_t>(levels - 1));
            c.level_slots = slots;
            for (int k = 0; k < levels - 1; ++k) {
                slots[k].value_record = collector_new_record(c);
                if (!slots[k].value_record) raise_engine_error(kErrInsufficientMemory);
                if (utility) {
                    slots[k].utility_record = collector_new_record(c);
                    if (!slots[k].utility_record) raise_engine_error(kErrInsufficientMemory);
                }
            }
        }
        if (model && lottery_optimization_on(*model) && group > 0) {
            std::uint64_t budget = kLotteryBudget;
            for (EventNode* node = fields->event_nodes; node; node = node->next_in_model) {
                if ((node->flags & kNodeLotteryCache) && node->influences)
                    allocate_lottery_tables(c, node, budget, utility);
            }
        }
    }

    c.current_record = c.base_record;
    c.current_utility_record = c.base_utility_record;
    return collector_prepare(c);
}

DistributionCollector& collector_prepare(DistributionCollector& c) {
    if (c.current_record) collector_reset_record(c, c.current_record);
    if (c.current_utility_record && model_has_utility(*c.owner))
        collector_reset_record(c, c.current_utility_record);
    c.area_cursor = c.area_base;
    return c;
}

void* collector_area_take(DistributionCollector& c) {
    auto* entry = static_cast<void**>(c.area_cursor);
    if (!entry || !*entry) return nullptr;
    c.area_cursor = entry + 1;
    return *entry;
}

void collector_area_give_back(DistributionCollector& c, int count) {
    if (!c.area_cursor) return;
    c.area_cursor = static_cast<void**>(c.area_cursor) - count;
}

int collector_alloc_samples(DistributionCollector& c) {
    collector_globals.endpoint_hook = &collector_store_sample;
    RunContext& ctx = *c.owner;
    const std::int32_t capacity = ctx.run_options ? ctx.run_options->samples_initial : 0;
    c.sample_capacity = capacity > 0 ? static_cast<std::uint32_t>(capacity) : 0;
    collector_globals.sample_count = 0;
    if (c.per_attribute_rows || c.per_objective_rows)
        collector_globals.endpoint_probability_hook = &collector_store_rows;
    const int rows = collector_row_count(c);
    collector_free(c);
    c.sample_capacity = capacity > 0 ? static_cast<std::uint32_t>(capacity) : 0;
    auto** probabilities =
        static_cast<double**>(std::calloc(static_cast<std::size_t>(rows) + 1, sizeof(double*)));
    auto** values =
        static_cast<double**>(std::calloc(static_cast<std::size_t>(rows) + 1, sizeof(double*)));
    c.sample_probabilities = reinterpret_cast<double*>(probabilities);
    c.sample_values = reinterpret_cast<double*>(values);
    bool ok = probabilities && values;
    for (int r = 0; ok && r < rows; ++r) {
        probabilities[r] =
            static_cast<double*>(std::malloc(sizeof(double) * (c.sample_capacity + 1)));
        values[r] = static_cast<double*>(std::malloc(sizeof(double) * (c.sample_capacity + 1)));
        ok = probabilities[r] && values[r];
    }
    if (!ok) {
        collector_free(c);
        raise_engine_error(kErrInsufficientMemory);
    }
    return rows;
}

void collector_free(DistributionCollector& c) {
    auto** probabilities = reinterpret_cast<double**>(c.sample_probabilities);
    auto** values = reinterpret_cast<double**>(c.sample_values);
    for (int side = 0; side < 2; ++side) {
        double** arrays = side ? values : probabilities;
        if (!arrays) continue;
        for (double** p = arrays; *p; ++p) std::free(*p);
        std::free(arrays);
    }
    c.sample_probabilities = nullptr;
    c.sample_values = nullptr;
    c.sample_capacity = 0;
}

std::uint32_t collector_sample_count() { return collector_globals.sample_count; }

void collector_put_samples(DistributionCollector& c, int row, std::uint32_t at, const double* p,
                           const double* v, std::uint32_t n, double scale) {
    if (!c.sample_probabilities || at >= c.sample_capacity) return;
    n = std::min(n, c.sample_capacity - at);
    double* to_p = reinterpret_cast<double**>(c.sample_probabilities)[row] + at;
    double* to_v = reinterpret_cast<double**>(c.sample_values)[row] + at;
    for (std::uint32_t k = 0; k < n; ++k) {
        to_p[k] = p[k] * scale;
        to_v[k] = v[k];
    }
}

void collector_set_sample_count(std::uint32_t count) { collector_globals.sample_count = count; }

const double* collector_sample_probabilities(const DistributionCollector& c, int row) {
    auto** arrays = reinterpret_cast<double**>(c.sample_probabilities);
    return arrays ? arrays[row] : nullptr;
}

const double* collector_sample_values(const DistributionCollector& c, int row) {
    auto** arrays = reinterpret_cast<double**>(c.sample_values);
    return arrays ? arrays[row] : nullptr;
}

// ---- Points
// ---------------------------------------------------------------------------------------

namespace {

void add_point_outside(double a, double v, DistributionRecord* r, std::int64_t pos);

// A point that the bucket table's first guess does not place.
[[gnu::noinline]] void add_point_searched(double a, double v, DistributionRecord* r) {
    const std::uint32_t count = record_interval_count(*r);
    double* const bounds = r->bounds;

    // The last interval whose low <= v.
    std::int64_t pos = -1;
    if (count >= kSearchIndexMinimum && count <= kSearchIndexMaximum && v >= bounds[0])
        pos = indexed_last_low_at_most(r, count, v);
    else if (count > 0 && v >= bounds[0])
        pos = last_low_at_most(bounds, count, v);
    // A value that is not a number goes in front of the lows and leaves them unordered.
    if (std::isnan(v)) forget_search_index(r);
    // The high beside the low found decides; the probability has the same index.
    if (pos >= 0 && v <= bounds[2 * pos + 1]) {
        r->probabilities[pos] += a;
        return;
    }
    add_point_outside(a, v, r, pos);
}

// A point above the high of interval `pos` (the last whose low is at most v; -1: v lies below
// every low) and so outside every interval: a new interval, or the record is full.
[[gnu::noinline]] void add_point_outside(double a, double v, DistributionRecord* r,
                                         std::int64_t pos) {
    const std::uint32_t count = record_interval_count(*r);
    double* const bounds = r->bounds;
    double* const probabilities = r->probabilities;
    std::uint32_t at = static_cast<std::uint32_t>(pos + 1);

    if (count < r->capacity) {
        shift_entries(r, at, count, +1);
        r->count = count + 1;
        place_interval(r, at, a, v);
        return;
    }

    // Full: the nearer neighbour absorbs v, or the cheapest pair merges to make room.
    const bool has_prev = pos >= 0;
    const bool has_next = at < count;
    if (!has_prev && !has_next) return;
    double w;
    bool from_next;
    if (has_prev && has_next) {
        double wp = v - bounds[2 * pos];
        double wn = bounds[2 * at + 1] - v;
        from_next = wn < wp;
        w = from_next ? wn : wp;
    } else if (has_prev) {
        w = v - bounds[2 * pos];
        from_next = false;
    } else {
        w = bounds[2 * at + 1] - v;
        from_next = true;
    }

    if (r->best.index < 0) scan_pairs(r);
    if (r->best.index < 0 || r->best.width >= w) {
        if (from_next) {
            bounds[2 * at] = v;
            raise_starts(search_index_of(r), at, v);
            revalidate_pair(r, static_cast<std::int32_t>(at));
            probabilities[at] += a;
        } else {
            bounds[2 * pos + 1] = v;
            revalidate_pair(r, static_cast<std::int32_t>(pos) - 1);
            probabilities[pos] += a;
        }
        return;
    }

    // Interval m absorbs its successor, which leaves the arrays.
    const std::uint32_t merged = static_cast<std::uint32_t>(r->best.index);
    const std::uint32_t removed = merged + 1;
    const bool removed_was_last = removed + 1 == count;
    bounds[2 * merged + 1] = bounds[2 * removed + 1];
    probabilities[merged] += probabilities[removed];
    if (!removed_was_last && r->second.index >= 0 &&
        bounds[2 * removed + 3] - bounds[2 * merged] <= r->second.width) {
        r->best.width = bounds[2 * removed + 3] - bounds[2 * merged];
        r->best.cost = r->best.width * (probabilities[merged] + probabilities[removed + 1]);
        if (r->second.index == static_cast<std::int32_t>(removed)) clear_pair(r->second);
    } else {
        r->best = r->second;
        clear_pair(r->second);
        if (r->best.index == static_cast<std::int32_t>(removed) || removed_was_last)
            clear_pair(r->best);
    }

    // Close the removed entry while making room at the insertion position: only the entries
    // between the two move.
    drop_start(search_index_of(r), removed);
    if (removed < at) {
        shift_entries(r, removed + 1, at, -1);
        --at;
    } else {
        shift_entries(r, at, removed, +1);
    }
    // A stale cache may merge the very pair around v: the merged interval then covers v.
    if (at > 0 && at - 1 == merged && v <= bounds[2 * merged + 1]) {
        shift_entries(r, at + 1, count, -1);
        r->count = count - 1;
        probabilities[merged] += a;
        return;
    }
    place_interval(r, at, a, v);
}

}  // namespace

namespace {

[[gnu::always_inline]] inline void add_point(double a, double v, DistributionRecord* r) {
    if (std::signbit(a) || !r || !r->bounds) return;
    // Widths and costs of values this large (or not finite) may overflow.
    if (fp_exponent_at_least(v, kCollectorLargeExponent)) note_fp_work();
    // Most points fall inside an interval within a few entries of their bucket's start.
    const CollectorSearchIndex* e = r->search;
    if (e && e->record == r && e->usable) {
        if (v >= e->origin && v < e->end) {
            const std::uint32_t at = e->start[static_cast<std::uint32_t>((v - e->origin) * e->scale)];
            const double* low = r->bounds + 2 * at;
            if (at + kSearchIndexWindow < r->count && v >= low[0]) {
                static_assert(kSearchIndexWindow == 8);
                const std::uint32_t above =
                    ((v >= low[2]) + (v >= low[4])) + ((v >= low[6]) + (v >= low[8])) +
                    (((v >= low[10]) + (v >= low[12])) + ((v >= low[14]) + (v >= low[16])));
                if (above < kSearchIndexWindow) {
                    // The lows bracket v: it falls inside interval at + above or after its high.
                    if (v <= low[2 * above + 1]) {
                        r->probabilities[at + above] += a;
                        return;
                    }
                    add_point_outside(a, v, r, at + above);
                    return;
                }
            }
        }
    }
    add_point_searched(a, v, r);
}

}  // namespace

void collector_add_point(double a, double v, DistributionRecord* r) { add_point(a, v, r); }

namespace {

// The entries a block's guess looks at: the bucket's start and the three after it. Nearly
// every answer is the start itself or the entry after it.
constexpr std::uint32_t kBlockWindow = 4;

using BoundLanes = double __attribute__((vector_size(16)));
using BoundMask = std::int64_t __attribute__((vector_size(16)));

BoundLanes load_lanes(const double* at) {
    BoundLanes lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
}

// Bit k set for lane k of a comparison that holds.
unsigned lane_bits(BoundMask m) {
#if defined(__x86_64__) && defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ia32_movmskpd(reinterpret_cast<BoundLanes>(m)));
#else
    return static_cast<unsigned>((m[0] & 1) | (m[1] & 2));
#endif
}

// The most points a filling record takes in one go.
constexpr int kFillBlock = 16;

// Notes that r's lows hold no value that is not a number.
void note_lows_ordered(const DistributionRecord* r) {
    CollectorGlobals& g = collector_globals;
    g.ordered_records[g.ordered_records_next] = r;
    g.ordered_records_next = (g.ordered_records_next + 1) % kSearchIndexEntries;
}

// Whether r's lows hold no value that is not a number; a record found so joins the list of such
// records.
bool lows_ordered(const DistributionRecord* r) {
    for (const DistributionRecord* ordered : collector_globals.ordered_records)
        if (ordered == r) return true;
    bool number = true;
    for (std::uint32_t k = 0; k < r->count; ++k) number &= !std::isnan(r->bounds[2 * k]);
    if (number) note_lows_ordered(r);
    return number;
}

// add_points for a record that is filling: with no merge candidates and room for every point as
// an interval of its own, a point outside every interval only makes a new interval [v, v], and no
// interval ever widens. So the block is taken in one go: a point inside an interval adds its
// probability there, in order; the values outside are gathered (a value met again adds to the
// first), sorted, and merged into the arrays from the top down, each entry moving once. Returns
// false, having done nothing, for a value that is not a number or reaches
// 2^kCollectorLargeExponent (the single point's way notes the floating-point work) and for a
// record whose lows hold a value that is not a number.
bool fill_points(const double* p, const double* v, int n, DistributionRecord* r) {
    if (n > kFillBlock) return false;
    for (int k = 0; k < n; ++k)
        if (fp_exponent_at_least(v[k], kCollectorLargeExponent)) return false;
    if (!lows_ordered(r)) return false;
    const std::uint32_t count = r->count;
    double* const bounds = r->bounds;
    double* const probabilities = r->probabilities;
    // The new intervals: value, probability, and the entry each goes before (the count of lows
    // at most its value).
    double value[kFillBlock];
    double probability[kFillBlock];
    std::uint32_t before[kFillBlock];
    int m = 0;
    for (int k = 0; k < n; ++k) {
        const double a = p[k];
        const double x = v[k];
        if (std::signbit(a)) continue;
        std::uint32_t at = 0;
        if (count > 0 && x >= bounds[0]) {
            const std::uint32_t pos = last_low_at_most(bounds, count, x);
            if (x <= bounds[2 * pos + 1]) {
                probabilities[pos] += a;
                continue;
            }
            at = pos + 1;
        }
        int j = 0;
        while (j < m && !(value[j] == x)) ++j;
        if (j < m) {
            probability[j] += a;
            continue;
        }
        // Kept in ascending order of value (the values differ).
        for (j = m; j > 0 && value[j - 1] > x; --j) {
            value[j] = value[j - 1];
            probability[j] = probability[j - 1];
            before[j] = before[j - 1];
        }
        value[j] = x;
        probability[j] = a;
        before[j] = at;
        ++m;
    }
    if (m == 0) return true;
    forget_search_index(r);
    // The entries from before[j] up to where the last new interval went move up by j + 1.
    std::uint32_t above = count;
    for (int j = m - 1; j >= 0; --j) {
        const std::uint32_t at = before[j];
        const std::uint32_t by = static_cast<std::uint32_t>(j) + 1;
        if (at < above) {
            std::memmove(bounds + 2 * (at + by), bounds + 2 * at,
                         (above - at) * 2 * sizeof(double));
            std::memmove(probabilities + at + by, probabilities + at,
                         (above - at) * sizeof(double));
        }
        bounds[2 * (at + by - 1)] = value[j];
        bounds[2 * (at + by - 1) + 1] = value[j];
        probabilities[at + by - 1] = probability[j];
        above = at;
    }
    r->count = count + static_cast<std::uint32_t>(m);
    // The record left the list with its table; its lows still hold only numbers.
    note_lows_ordered(r);
    return true;
}

// add_point for the points k < n in order. While the record has a usable bucket table, its
// fields are read once and each point takes the table's guess: the window of entries from the
// bucket's start, whose lows and highs are compared with the value all at once. Bit k of `lows`
// says entry k's low is at most the value, bit k of `highs` that its high is at least the
// value. The lows ascend and each high lies below the next low, so the value lies inside the
// entry whose two bits are set, if any, and otherwise above the high of the last entry whose
// low is at most the value. A point that the window cannot place goes the single point's way,
// one between two of its intervals the outside way; the record is read again after either.
void add_points(const double* p, const double* v, int n, DistributionRecord* r) {
    if (!r->bounds) return;
    // A filling record takes the block kFillBlock points at a time while they fit.
    while (n > 0 && r->best.index < 0) {
        const int k = n < kFillBlock ? n : kFillBlock;
        if (r->count + static_cast<std::uint32_t>(k) > r->capacity || !fill_points(p, v, k, r))
            break;
        p += k;
        v += k;
        n -= k;
    }
    const double* const p_end = p + n;
    while (p < p_end) {
        const CollectorSearchIndex* e = r->search;
        if (!e || e->record != r || !e->usable) {
            add_point(*p++, *v++, r);
            continue;
        }
        const BoundLanes ends = {e->origin, e->end};
        const double origin = e->origin;
        const double scale = e->scale;
        const std::uint16_t* const start = e->start;
        const double* const bounds = r->bounds;
        double* const probabilities = r->probabilities;
        const std::uint32_t count = r->count;
        for (; p < p_end; ++p, ++v) {
            const double a = *p;
            const double x = *v;
            if (std::signbit(a)) continue;
            const BoundLanes value = {x, x};
            // Between the table's ends (not below the origin, below the end), and so below
            // 2^kCollectorLargeExponent in magnitude.
            if (lane_bits(value < ends) != 2) break;
            const std::uint32_t at = start[static_cast<std::uint32_t>((x - origin) * scale)];
            if (at + kBlockWindow > count) break;
            static_assert(kBlockWindow == 4);
            const double* const entry = bounds + 2 * at;
            const BoundLanes e0 = load_lanes(entry);
            const BoundLanes e1 = load_lanes(entry + 2);
            const BoundLanes e2 = load_lanes(entry + 4);
            const BoundLanes e3 = load_lanes(entry + 6);
            const BoundLanes lows01 = __builtin_shufflevector(e0, e1, 0, 2);
            const BoundLanes lows23 = __builtin_shufflevector(e2, e3, 0, 2);
            const BoundLanes highs01 = __builtin_shufflevector(e0, e1, 1, 3);
            const BoundLanes highs23 = __builtin_shufflevector(e2, e3, 1, 3);
            const unsigned lows = lane_bits(lows01 <= value) | lane_bits(lows23 <= value) << 2;
            const unsigned highs = lane_bits(value <= highs01) | lane_bits(value <= highs23) << 2;
            const unsigned inside = lows & highs;
            if (inside == 0) [[unlikely]] {
                // Below the window's first low, or after its last: the window cannot tell.
                if (!(lows & 1) || (lows & 8)) break;
                add_point_outside(a, x, r, at + 31 - std::countl_zero(lows));
                ++p;
                ++v;
                goto again;
            }
            probabilities[at + 31 - std::countl_zero(inside)] += a;
        }
        if (p < p_end) add_point(*p++, *v++, r);
    again:;
    }
}

}  // namespace

void collector_add_points(const double* p, const double* v, int n, DistributionRecord* r) {
    if (r && n > 0) add_points(p, v, n, r);
}

void collector_add_scaled(const DistributionRecord* from, DistributionRecord* to, double scale,
                          double offset) {
    if (!from || !to) return;
    for (std::uint32_t k = 0; k < from->count; ++k)
        collector_add_point(scale * from->probabilities[k], offset + from->bounds[2 * k], to);
}

void collector_fold_node_row(DistributionRecord* row, DistributionRecord* into, double p0,
                             double offset) {
    if (!row) return;
    forget_search_index(row);
    const bool ok = p0 >= 1e-300;
    for (std::uint32_t k = 0; k < row->count; ++k) {
        double low = (row->bounds[2 * k] + row->bounds[2 * k + 1]) / 2;
        if (ok) {
            collector_add_point(row->probabilities[k], low, into);
            row->probabilities[k] /= p0;
        }
        low -= offset;
        note_fp_result(low);
        row->bounds[2 * k] = low;
        row->bounds[2 * k + 1] = low;
    }
    clear_pair(row->best);
    clear_pair(row->second);
}

// ---- Endpoint hooks
// ---------------------------------------------------------------------------------

double expected_derivatives_callback(double p, double v) {
    RunContext* ctx = hook_context();
    if (!ctx) return 0.0;
    DistributionCollector& c = ctx->distribution_collector;
    if (collector_globals.derivatives_mode) {
        if (!expected_derivative_services.accumulate) return 0.0;
        return expected_derivative_services.accumulate(*ctx, p, &add_to_accumulator);
    }
    // Row 0 holds the single profile only while one is accumulated; otherwise it is the first
    // objective's or attribute's row, which collector_add_rows fills.
    if (!c.accumulate) return 0.0;
    if (collector_globals.holding == &c) {
        // A value that notes floating-point work goes to the records at once, as it came.
        if (!fp_exponent_at_least(v, kCollectorLargeExponent) && hold_points(&p, &v, 1))
            return 0.0;
        collector_settle_decisions();
    }
    if (c.current_record) add_point(p, v, collector_row(c, c.current_record, 0));
    if (c.current_utility_record) add_point(p, v, collector_row(c, c.current_utility_record, 0));
    return 0.0;
}

void collector_add_endpoints(const double* p, const double* v, int n) {
    RunContext* ctx = hook_context();
    if (!ctx) return;
    DistributionCollector& c = ctx->distribution_collector;
    if (!c.accumulate) return;
    if (collector_globals.holding == &c && hold_points(p, v, n)) return;
    // The value and utility records are independent: each takes the block in turn. Row 0 of
    // a group is the group's start.
    if (c.current_record) add_points(p, v, n, static_cast<DistributionRecord*>(c.current_record));
    if (c.current_utility_record)
        add_points(p, v, n, static_cast<DistributionRecord*>(c.current_utility_record));
}

void collector_add_rows(double p) {
    RunContext* ctx = hook_context();
    if (!ctx) return;
    DistributionCollector& c = ctx->distribution_collector;
    if (!c.current_record) return;
    const RollbackState& rb = ctx->rollback_state;
    CompiledModel* model = ctx->compiled_model;
    int row = c.accumulate ? 1 : 0;
    auto add = [&](double value) {
        add_point(p, value, collector_row(c, c.current_record, row));
        if (c.current_utility_record)
            add_point(p, value, collector_row(c, c.current_utility_record, row));
        ++row;
    };
    if (!c.accumulate && c.per_objective_rows) {
        const int n = objective_function_count(model);
        for (int i = 0; i < n; ++i) add(rb.buffers.attribute_block ? rb.buffers.attribute_block[i] : 0.0);
    }
    if (c.per_attribute_rows) {
        add(rb.buffers.path_value);
        const int attributes = attribute_count(model);
        for (int k = 1; k < attributes; ++k)
            add(rb.buffers.attribute_vector ? rb.buffers.attribute_vector[k - 1] : 0.0);
    }
}

double collector_store_sample(double p, double v) {
    RunContext* ctx = hook_context();
    if (!ctx) return 0.0;
    DistributionCollector& c = ctx->distribution_collector;
    if (collector_globals.sample_count >= c.sample_capacity || !c.sample_probabilities) return 0.0;
    reinterpret_cast<double**>(c.sample_probabilities)[0][collector_globals.sample_count] = p;
    reinterpret_cast<double**>(c.sample_values)[0][collector_globals.sample_count] = v;
    if (!c.per_attribute_rows) ++collector_globals.sample_count;
    return 0.0;
}

void collector_store_rows(double p) {
    RunContext* ctx = hook_context();
    if (!ctx) return;
    DistributionCollector& c = ctx->distribution_collector;
    if (collector_globals.sample_count >= c.sample_capacity || !c.sample_probabilities) return;
    auto** probabilities = reinterpret_cast<double**>(c.sample_probabilities);
    auto** values = reinterpret_cast<double**>(c.sample_values);
    const RollbackState& rb = ctx->rollback_state;
    CompiledModel* model = ctx->compiled_model;
    int row = c.accumulate ? 1 : 0;
    auto store = [&](double value) {
        probabilities[row][collector_globals.sample_count] = p;
        values[row][collector_globals.sample_count] = value;
        ++row;
    };
    if (c.per_objective_rows) {
        const int n = objective_function_count(model);
        for (int i = 0; i < n; ++i) store(rb.buffers.attribute_block ? rb.buffers.attribute_block[i] : 0.0);
    }
    if (c.per_attribute_rows) {
        store(rb.buffers.path_value);
        const int attributes = attribute_count(model);
        for (int k = 1; k < attributes; ++k)
            store(rb.buffers.attribute_vector ? rb.buffers.attribute_vector[k - 1] : 0.0);
    }
    ++collector_globals.sample_count;
}

// ---- Value-correlation sums at decisions
// -----------------------------------------------------------------

void DecisionCorrelationSums::begin(const RunContext& context) {
    CollectorGlobals& g = collector_globals;
    const std::int32_t bytes = context.distribution_collector.correlation_bytes;
    if (on_ || !context.rollback_state.profile.correlations || !g.correlation_hook ||
        !g.correlation_sums[0] || bytes <= 0)
        return;
    bytes_ = static_cast<std::size_t>(bytes);
    base_ = g.correlation_copies_used;
    if (correlation_copies().size() < base_ + 4 * bytes_)
        correlation_copies().resize(base_ + 4 * bytes_);
    g.correlation_copies_used = base_ + 4 * bytes_;
    on_ = true;
    for (int side = 0; side < 2; ++side)
        if (g.correlation_sums[side]) std::memcpy(copy(side), g.correlation_sums[side], bytes_);
}

DecisionCorrelationSums::~DecisionCorrelationSums() {
    if (on_) collector_globals.correlation_copies_used = base_;
}

unsigned char* DecisionCorrelationSums::copy(int k) {
    return correlation_copies().data() + base_ + static_cast<std::size_t>(k) * bytes_;
}

void DecisionCorrelationSums::restore_entry() {
    if (!on_) return;
    for (int side = 0; side < 2; ++side)
        if (void* sums = collector_globals.correlation_sums[side])
            std::memcpy(sums, copy(side), bytes_);
}

void DecisionCorrelationSums::take(bool utility) {
    if (!on_) return;
    const int side = utility ? 1 : 0;
    taken_[side] = true;
    if (const void* sums = collector_globals.correlation_sums[side])
        std::memcpy(copy(2 + side), sums, bytes_);
}

void DecisionCorrelationSums::leave() {
    if (!on_) return;
    // A side no alternative was taken for keeps the sums the decision found.
    for (int side = 0; side < 2; ++side)
        if (void* sums = collector_globals.correlation_sums[side])
            std::memcpy(sums, copy(taken_[side] ? 2 + side : side), bytes_);
}

// ---- Release
// ------------------------------------------------------------------------------------------

void release_collector_state(RunContext& ctx) {
    DistributionCollector& c = ctx.distribution_collector;
    CompiledModel* model = ctx.compiled_model;
    if (model && model->main_sequence) {
        for (EventNode* node = sequence_fields(*model).event_nodes; node;
             node = node->next_in_model) {
            for (int side = 2; side <= 3; ++side) give_back_block(c, node->rollback_work[side]);
            node->rollback_work[0] = node->rollback_work[1] = nullptr;
            node->flags &= static_cast<std::uint16_t>(~kNodeClearedOnRelease);
            // After the parse `influences` holds the node's LotteryCache, if any.
            if (node->influences && !sequence_globals.influence_tracking) {
                auto* cache = static_cast<LotteryCache*>(node->influences);
                cache->reserved = 0;
                LotteryCacheKey* keys = cache->keys();
                for (int k = 0; k < cache->key_count; ++k) {
                    keys[k].zero = 0;
                    if (keys[k].stride != 0) keys[k].dropped = 0;
                }
                node->flags |= kNodeLotteryCache;
            }
        }
    }
    if (c.level_slots) {
        const int levels = model ? sequence_fields(*model).tree_levels : 0;
        auto* slots = static_cast<CollectorLevelSlot*>(c.level_slots);
        for (int k = 0; k + 1 < levels; ++k) {
            give_back_block(c, slots[k].value_record);
            give_back_block(c, slots[k].utility_record);
        }
        give_back_block(c, c.level_slots);
    }
    collector_trim_held_lists();
}

void install_collector_hooks() {
    run_context_reset_hooks().release_collector_state = &release_collector_state;
}

}  // namespace jov
