// The risk-profile collector: the DistributionCollector of every run context (declared with the
// run records in engine/run_context.h) and the bounded distribution records it fills.
//
// Every endpoint hands its probability and value to the endpoint hook, which adds the point to a
// distribution record of at most N intervals (N = the run context's distribution_intervals),
// merging the cheapest neighbouring pair when the record is full. A record group holds one record
// per row: the accumulate row or one row per objective function, then one row per attribute.
//
// The rollback keeps per-node records in the EventNode's rollback_work fields:
//   [0] value record group, [1] utility record group, [2] value record table, [3] utility record
//   table (one group per LotteryCache slot).
// Records come from the run context's engine pool; the all-samples arrays from the heap.
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace jov {

struct RunContext;
struct DistributionCollector;
struct EventNode;

// ---- Records ----------------------------------------------------------------------------
// One interval of a record, as readers see it.
struct CollectorInterval {
    double low;
    double probability;
    double high;
};

// A merge candidate: the interval at `index` and its successor (index -1: none).
struct CollectorPair {
    std::int32_t index;
    double width;  // successor's high - interval's low
    double cost;   // width x (interval's probability + successor's probability)
};

// One row. The storage that follows the header holds the bounds array (N pairs of doubles: each
// interval's low and, beside it, its high, in ascending order of the lows) and the probabilities
// array (N doubles, entry k the probability of interval k). A point's search reads the bounds
// only: the high it compares with sits next to the low it found, and the probability it adds to
// has the same index. The merge candidates name intervals by index and move with them.
struct CollectorSearchIndex;
struct DistributionRecord {
    std::uint32_t count;     // intervals in use
    std::uint32_t capacity;  // N
    double* bounds;          // entry k: bounds[2k] low, bounds[2k + 1] high
    double* probabilities;
    CollectorPair best;
    CollectorPair second;
    CollectorSearchIndex* search;  // its bucket table while search->record is this record
};

inline constexpr std::size_t kDistributionRecordHeader = sizeof(DistributionRecord);
inline constexpr std::size_t kIntervalStorageBytes = 3 * sizeof(double);

// Bytes of one record for n intervals (0 when n is 0).
std::int32_t distribution_record_size(std::int32_t intervals);
// The number of intervals in use.
inline std::uint32_t record_interval_count(const DistributionRecord& r) { return r.count; }
// Interval k (below the count) in ascending order.
inline CollectorInterval record_interval(const DistributionRecord& r, std::uint32_t k) {
    return {r.bounds[2 * k], r.probabilities[k], r.bounds[2 * k + 1]};
}
// Row `row` of a record group.
DistributionRecord* collector_row(const DistributionCollector& collector, void* group, int row);
// Rows of one group for the collector's mode and the compiled model.
int collector_row_count(const DistributionCollector& collector);

// ---- Modes -------------------------------------------------------------------------------
// Sets accumulate, the row flags and the RollbackState's profile measure from the mode table.
void set_collect_mode(DistributionCollector& collector, int mode, int a, int b);

// Switches the endpoint hooks to the expected-derivatives accumulators (on) or back (off).
void set_expected_derivatives_mode(bool on);

// ---- Run lifecycle -----------------------------------------------------------------------
// Prepares a run: installs the hooks, sizes and allocates the base records, the decision area,
// the capture area and, under fast sequence evaluation, the level slots and lottery record
// tables. Engine error 4 when the engine pool is exhausted.
DistributionCollector& collector_begin(DistributionCollector& collector);
// All-samples mode: installs the sample hooks and allocates samples_initial entries per row.
// Returns the row count. Engine error 4 (after collector_free) when memory is short.
int collector_alloc_samples(DistributionCollector& collector);
// Frees the sample arrays; capacity := 0.
void collector_free(DistributionCollector& collector);
// The entries stored so far in all-samples mode.
std::uint32_t collector_sample_count();
// Row `row`'s arrays in all-samples mode.
const double* collector_sample_probabilities(const DistributionCollector& collector, int row);
const double* collector_sample_values(const DistributionCollector& collector, int row);
// Writes `n` samples into row `row` from entry `at` on (below the capacity), each weight p[k]
// times `scale`, and sets the count of stored entries: for a run that joins the samples of
// runs of its own.
void collector_put_samples(DistributionCollector& collector, int row, std::uint32_t at,
                           const double* p, const double* v, std::uint32_t n, double scale);
void collector_set_sample_count(std::uint32_t count);

// A new initialised and emptied record group from the engine pool, or null.
void* collector_new_record(DistributionCollector& collector);
void collector_init_record(const DistributionCollector& collector, void* group);
void collector_reset_record(DistributionCollector& collector, void* group);
// Resets the current record groups and rewinds the decision area.
DistributionCollector& collector_prepare(DistributionCollector& collector);
// Takes one record group from the decision area (a decision takes two while it is rolled back).
void* collector_area_take(DistributionCollector& collector);
// Gives back the last `count` groups taken from the area.
void collector_area_give_back(DistributionCollector& collector, int count);

// ---- Points --------------------------------------------------------------------------------
// Adds one (probability, value) point to one row; a negative probability (sign bit set, -0.0
// included) is ignored.
void collector_add_point(double probability, double value, DistributionRecord* record);

// Re-adds the stored relative distribution `from` to `to`: every interval as probability
// scale x its probability at value offset + its low (and its high).
void collector_add_scaled(const DistributionRecord* from, DistributionRecord* to, double scale,
                          double offset);
// Finishes a node's own row at node exit: every interval collapses to its midpoint; when
// p0 >= 1e-300 it is added to `into` with its probability and its probability is divided by p0;
// then the offset is subtracted from its value, so the row holds the distribution relative to
// the path.
void collector_fold_node_row(DistributionRecord* row, DistributionRecord* into, double p0,
                             double offset);
// Copies a record group onto another of the same collector.
void collector_copy_record(const DistributionCollector& collector, void* to, const void* from);

// ---- Endpoint hooks --------------------------------------------------------------------------
double expected_derivatives_callback(double probability, double value);
void collector_add_rows(double probability);
double collector_store_sample(double probability, double value);
void collector_store_rows(double probability);

using EndpointHook = double (*)(double probability, double value);
using EndpointProbabilityHook = void (*)(double probability);

// The endpoints k < n, probability p[k] and value v[k], in order: what n calls of
// expected_derivatives_callback outside the expected-derivatives mode do. For callers that
// hold endpoints in blocks (collector_takes_endpoint_blocks) and whose values all have
// exponents below kCollectorLargeExponent, so that the points raise no floating-point flag.
void collector_add_endpoints(const double* p, const double* v, int n);
// Values with a binary exponent of at least this make the collector's widths and costs
// liable to overflow: adding one notes floating-point work.
inline constexpr int kCollectorLargeExponent = 1000;

// A bucket table over one record's lows that guesses where a value falls: bucket b holds an index
// whose low is at most the bucket's start (the last such index when the table was built; the
// collector moves the starts with the intervals as they come, go and move). A guess is always
// checked and moved against the lows themselves, so a table gone stale costs time, never a wrong
// index. Built for records of at least kSearchIndexMinimum intervals whose lows lie below
// 2^kCollectorLargeExponent in magnitude, with about one bucket per interval: the power of two
// at or above the record's count, from kSearchIndexMinimum to kSearchIndexMaxBuckets. (More
// buckets guess little better and cost more to keep in step.)
inline constexpr std::uint32_t kSearchIndexMaxBuckets = 8192;
inline constexpr std::uint32_t kSearchIndexMinimum = 64;
inline constexpr std::uint32_t kSearchIndexMaximum = 65535;
// Only values from the origin up to (not including) the end are scaled to their bucket: the
// others take the first or the last, so that a narrow table and a far value overflow nothing.
// Rounding may scale a value just below the end to the bucket count itself, which has a start
// of its own.
struct CollectorSearchIndex {
    const DistributionRecord* record = nullptr;  // null: the entry is free
    bool usable = false;  // false: the record's lows gave no table (not finite, unordered)
    std::uint32_t buckets = 0;
    double origin = 0.0;  // lows[0] at build time
    double end = 0.0;     // the last low at build time
    double scale = 0.0;   // buckets per unit of value
    double step = 0.0;    // value per bucket
    std::uint32_t walked = 0;  // entries walked past the table's guesses since it was built
    std::uint16_t start[kSearchIndexMaxBuckets + 1] = {};  // buckets + 1 in use
};
inline constexpr int kSearchIndexEntries = 4;

// The collector's process-wide state, owned by engine/collector.cpp.
struct CollectorGlobals {
    // The hooks the rollback calls at every endpoint (installed by collector_begin and
    // collector_alloc_samples).
    EndpointHook endpoint_hook = &expected_derivatives_callback;
    EndpointProbabilityHook endpoint_probability_hook = &collector_add_rows;
    // Called at every endpoint of a run whose rollback state asks for value correlations, with
    // the endpoint's probability and the value the risk profile takes; installed by the runs
    // with the run's own accumulation (`correlation_sink`), which the hook is handed.
    void (*correlation_hook)(void* sink, RunContext& context, double p, double v) = nullptr;
    void* correlation_sink = nullptr;
    // The sums that hook adds to, installed with it: [0] those of the expected-value series,
    // [1] those of the certain-equivalent series (null without a utility), each of the
    // collector's correlation_bytes. Decisions keep copies of them (DecisionCorrelationSums).
    void* correlation_sums[2] = {nullptr, nullptr};
    // The bytes of the decisions' copies in use, a stack in step with the decisions being
    // rolled back (the copies themselves are collector.cpp's own).
    std::size_t correlation_copies_used = 0;
    // The expected-derivatives mode is on (set_expected_derivatives_mode).
    bool derivatives_mode = false;
    // Samples stored so far by collector_store_rows.
    std::uint32_t sample_count = 0;
    // Bucket tables of the records points were added to most recently, replaced in turn; a
    // table is built at most once per kSearchIndexMinimum searches, so that many records used in
    // turn fall back to the plain search instead of rebuilding tables.
    CollectorSearchIndex search_index[kSearchIndexEntries];
    int search_index_next = 0;
    // Records whose lows are known to hold no value that is not a number, and so to ascend,
    // replaced in turn: a record that is filling takes a block of points in one go only then.
    // Forgetting a record's bucket table takes it off the list too, as happens whenever a value
    // that is not a number comes or its intervals are reset, copied over or folded.
    const DistributionRecord* ordered_records[kSearchIndexEntries] = {};
    int ordered_records_next = 0;
    std::uint32_t searches_since_build = kSearchIndexMinimum;
    // While a decision holds its alternatives' points (CollectorDecision): the collector whose
    // endpoint hooks add to the list of the innermost such decision's current alternative.
    const DistributionCollector* holding = nullptr;
    // Whether decisions may hold their alternatives' points at all, and the most points all
    // held lists together keep (more settle the decisions).
    bool hold_alternatives = true;
    std::size_t held_points_limit = std::size_t{1} << 21;
};
// Constant-initialised and trivially destroyed, so that a use in another unit reads it
// directly instead of calling a thread-local initialisation first, at its fixed offset from the
// thread pointer (no module links these libraries in for loading at run time).
static_assert(std::is_trivially_destructible_v<CollectorGlobals>);
extern thread_local constinit CollectorGlobals collector_globals [[gnu::tls_model("initial-exec")]];

// The endpoint hook is the collector's own outside the expected-derivatives mode: endpoints may
// go to collector_add_endpoints in blocks instead.
inline bool collector_takes_endpoint_blocks() {
    return collector_globals.endpoint_hook == &expected_derivatives_callback &&
           !collector_globals.derivatives_mode;
}

// What the fault-tree derivative analysis feeds the expected-derivatives mode: for one endpoint
// of probability p it adds p x each of its quantities to accumulator k through `add` (the
// intervals of the current records' first rows serve as accumulators, mirrored on the utility
// side; `add` returns the accumulator's new total) and returns the total of the last one touched.
// Installed by the fault-tree analysis; without it the mode accumulates nothing.
struct ExpectedDerivativeServices {
    double (*accumulate)(RunContext& context, double probability,
                         double (*add)(int index, double amount)) = nullptr;
};
extern ExpectedDerivativeServices expected_derivative_services;

// ---- Decisions -------------------------------------------------------------------------------
// The records of a decision's alternatives while the risk profile is collected: every alternative
// starts from the records as the decision found them, and the decision keeps its best
// alternative's (the value side and the utility side each by its own choice). Each copy of a
// record clears its merge candidates, so an alternative after the first starts with none and the
// decision leaves none.
//
// While the only points the alternatives add are the endpoint hooks' (collector_add_endpoints and
// the collector's own endpoint hook), each alternative's points are held in a list instead, and
// only the kept alternative's list is added when the decision ends: to the records, or to the
// list of the held decision around it. The lists note where a copy would have cleared the merge
// candidates, so the records come out as the copies would leave them, to the last bit, without
// adding the points of the alternatives that are not kept. Whatever else reads or writes the
// records first calls collector_settle_decisions, which turns every held decision back to
// copies of the records: as the decision found them, of its best alternative so far, and the
// current records with the current alternative's points.
class CollectorDecision {
public:
    // At the decision's entry; does nothing unless `records` (the run collects the profile).
    CollectorDecision(DistributionCollector& collector, bool records);
    // A decision left by an error drops what it holds.
    ~CollectorDecision();
    CollectorDecision(const CollectorDecision&) = delete;
    CollectorDecision& operator=(const CollectorDecision&) = delete;

    // Before each alternative (`first`: the decision's first).
    void begin_alternative(bool first);
    // The alternative just rolled back is the best so far on the value side (utility false) or
    // the utility side (true).
    void take(bool utility);
    // At the decision's exit: the records hold the best alternatives' points.
    void finish();

private:
    friend void collector_settle_decisions();
    friend struct HeldDecisions;
    void settle();
    void release_lists();
    void drop();

    DistributionCollector& c_;
    bool records_ = false;
    bool held_ = false;        // the alternatives' points go to lists
    bool utility_ = false;     // the decision found a utility record
    bool in_first_ = false;    // the current alternative is the first
    void* snapshot_[2] = {nullptr, nullptr};
    void* best_[2] = {nullptr, nullptr};
    // Held lists by number (-1: none): the current alternative's and the best alternatives'.
    int current_ = -1;
    int best_list_[2] = {-1, -1};
    bool best_first_[2] = {false, false};  // the best alternative is the first
};

// Turns every held decision back to records (see CollectorDecision). Cheap when none is held.
void collector_settle_decisions();
// Whether points are being held; for callers that check before calling the above.
inline bool collector_holding_points() { return collector_globals.holding != nullptr; }
// Gives back the room of large held lists while no decision holds points (at a run's release).
void collector_trim_held_lists();
// For the endpoint hooks: holds the points k < n (values below 2^kCollectorLargeExponent in
// magnitude) for the innermost held decision; false when none is held or the lists are full
// (the decisions are settled then), and the points go to the records.
bool hold_points(const double* p, const double* v, int n);
// Adds the points k < n to one row, as n calls of collector_add_point do.
void collector_add_points(const double* p, const double* v, int n, DistributionRecord* record);

// ---- Value-correlation sums at decisions ---------------------------------------------------
// The endpoints of a decision's alternatives must not all count: the sums follow the chosen
// policy. A decision keeps the sums as it found them and the sums its best alternative left:
// every alternative starts from the first copy, a chosen alternative's sums go to the second,
// and the decision leaves the sums of its best alternative. The expected-value series follows
// the value-side choice, the certain-equivalent series the utility-side choice. Does nothing
// unless the run collects value correlations with sums installed.
class DecisionCorrelationSums {
public:
    DecisionCorrelationSums() = default;
    ~DecisionCorrelationSums();
    DecisionCorrelationSums(const DecisionCorrelationSums&) = delete;
    DecisionCorrelationSums& operator=(const DecisionCorrelationSums&) = delete;

    // At the decision's entry: copies the sums.
    void begin(const RunContext& context);
    // Before every alternative but the first: the sums as the decision found them.
    void restore_entry();
    // The alternative just rolled back is the best so far on the value side (utility false)
    // or the utility side (true).
    void take(bool utility);
    // At the decision's exit: the best alternative's sums on both sides.
    void leave();

private:
    unsigned char* copy(int k);  // 0, 1: entry copies; 2, 3: best copies (value, utility)
    std::size_t base_ = 0;
    std::size_t bytes_ = 0;
    bool on_ = false;
    bool taken_[2] = {false, false};
};

// ---- Release --------------------------------------------------------------------------------
// The per-node part of DistributionCollector::Release: returns every EventNode's record tables,
// clears its records and flags 0x10, 0x80, 0x200, 0x400, resets its LotteryCache (when
// influence tracking is off), and returns the level slots. Installed as the run context's
// release_collector_state hook by install_collector_hooks.
void release_collector_state(RunContext& context);
void install_collector_hooks();

// Per-level slot of cacheable nodes.
struct CollectorLevelSlot {
    EventNode* owner;
    void* value_record;
    void* utility_record;
};

}  // namespace jov
