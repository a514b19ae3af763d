// The risk-profile collector: bounded records that merge their cheapest intervals, the collect
// modes and their rows, the endpoint hooks, all-samples mode and the scale-and-shift re-use of
// stored node distributions.
#include <gtest/gtest.h>

#include <optional>
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "engine/collector.h"
#include "engine/rollback.h"
#include "engine/run_context.h"
#include "lang/sequence.h"

namespace jov {
namespace {

struct Span {
    double low, high, probability;
    bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const DistributionRecord* r) {
    std::vector<Span> out;
    for (std::uint32_t k = 0; k < record_interval_count(*r); ++k) {
        const CollectorInterval i = record_interval(*r, k);
        out.push_back({i.low, i.high, i.probability});
    }
    return out;
}

// The record's structure holds: ascending disjoint intervals, each low with its high beside it,
// count within capacity, the unused probabilities 0, and the merge candidates naming pairs of
// intervals in use.
void expect_consistent(const DistributionRecord* r, std::uint32_t capacity) {
    const std::uint32_t count = record_interval_count(*r);
    ASSERT_EQ(r->capacity, capacity);
    ASSERT_LE(count, capacity);
    for (std::uint32_t k = 0; k < count; ++k) {
        const CollectorInterval i = record_interval(*r, k);
        EXPECT_LE(i.low, i.high) << k;
        if (k > 0) {
            EXPECT_LT(record_interval(*r, k - 1).high, i.low) << k;
        }
    }
    for (std::uint32_t k = count; k < capacity; ++k) EXPECT_EQ(r->probabilities[k], 0.0) << k;
    for (const CollectorPair* pair : {&r->best, &r->second})
        if (pair->index >= 0) {
            EXPECT_LT(static_cast<std::uint32_t>(pair->index) + 1, count);
        }
}

// The record's bucket table, when it has one, names for every bucket an interval in use whose
// low is at most the bucket's first value, the intervals ascending with the buckets: the table
// followed the intervals through every insertion, merge and move.
void expect_table_in_step(const DistributionRecord* r) {
    const CollectorSearchIndex* e = r->search;
    if (!e || e->record != r || !e->usable) return;
    const std::uint32_t count = record_interval_count(*r);
    for (std::uint32_t b = 0; b <= e->buckets; ++b) {
        const std::uint32_t k = e->start[b];
        ASSERT_LT(k, count) << "bucket " << b;
        if (b > 0) {
            ASSERT_LE(e->start[b - 1], k) << "bucket " << b;
        }
        if (k > 0) {
            ASSERT_LE(r->bounds[2 * k], e->origin + b * e->step) << "bucket " << b;
        }
    }
}

class CollectorTest : public ::testing::Test {
protected:
    RunContext context;
    CompiledModel model;
    RunOptions options;
    DistributionCollector& collector = context.distribution_collector;
    double attributes[3] = {0.0, 0.0, 0.0};  // the run's attribute vector, outliving each test body

    std::optional<RunBinding> binding_;

    void SetUp() override {
        context.compiled_model = &model;
        context.run_options = &options;
        binding_.emplace(context);
        set_expected_derivatives_mode(false);
    }
    void TearDown() override {
        collector_free(collector);
        binding_.reset();
    }

    // A single-row group of n intervals.
    DistributionRecord* record(int n) {
        context.distribution_intervals = n;
        set_collect_mode(collector, 0, 0, 0);
        collector_begin(collector);
        return collector_row(collector, collector.base_record, 0);
    }
};

TEST_F(CollectorTest, SmallRecordsAbsorbMergeAndIgnore) {
    struct Point {
        double p, v;
    };
    struct Case {
        const char* name;
        int n;
        std::vector<Point> points;
        std::vector<Span> expected;
    };
    const Case cases[] = {
        {"same value twice", 5, {{0.25, 3.0}, {0.5, 3.0}}, {{3, 3, 0.75}}},
        {"negative and -0.0 ignored", 5, {{-0.0, 1.0}, {-0.5, 2.0}, {0.5, 4.0}}, {{4, 4, 0.5}}},
        {"full: nearer neighbour absorbs",
         3,
         {{0.25, 1}, {0.25, 2}, {0.25, 10}, {0.25, 11}},
         {{1, 1, 0.25}, {2, 2, 0.25}, {10, 11, 0.5}}},
        {"full: cheapest pair merges",
         3,
         {{0.25, 1}, {0.25, 2}, {0.25, 10}, {0.25, 30}},
         {{1, 2, 0.5}, {10, 10, 0.25}, {30, 30, 0.25}}},
        {"full: point below the first interval",
         3,
         {{0.1, 10}, {0.1, 20}, {0.1, 21}, {0.1, 9.5}},
         {{9.5, 10, 0.2}, {20, 20, 0.1}, {21, 21, 0.1}}},
        {"inside an interval",
         2,
         {{0.1, 1}, {0.1, 5}, {0.1, 6}, {0.3, 5.5}},
         {{1, 1, 0.1}, {5, 6, 0.5}}},
        {"one interval only", 1, {{0.5, 1}, {0.25, 4}, {0.25, 2}}, {{1, 4, 1.0}}},
    };
    for (const Case& c : cases) {
        DistributionRecord* r = record(c.n);
        for (const Point& p : c.points) collector_add_point(p.p, p.v, r);
        EXPECT_EQ(spans(r), c.expected) << c.name;
        expect_consistent(r, static_cast<std::uint32_t>(c.n));
    }
}

TEST_F(CollectorTest, LongStreamsKeepProbabilityAndStructure) {
    std::mt19937 rng(5);
    std::normal_distribution<double> normal(100.0, 30.0);
    std::uniform_int_distribution<int> coarse(0, 40);
    // Records above 1024 intervals are searched by halving before the rest is counted.
    for (int n : {2, 7, 31, 32, 33, 50, 500, 1500, 3000}) {
        DistributionRecord* r = record(n);
        double total = 0.0, lowest = 1e300, highest = -1e300;
        for (int i = 0; i < 20000; ++i) {
            // Mix continuous values with repeated ones and the record's edges.
            const double v = i % 3 == 0 ? coarse(rng) * 5.0 : normal(rng);
            const double p = 1.0 / (1 + i % 7);
            collector_add_point(p, v, r);
            total += p;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        expect_consistent(r, static_cast<std::uint32_t>(n));
        EXPECT_EQ(record_interval_count(*r), static_cast<std::uint32_t>(n));
        double sum = 0.0;
        for (const Span& s : spans(r)) sum += s.probability;
        EXPECT_NEAR(sum, total, 1e-9 * total) << n;
        EXPECT_EQ(record_interval(*r, 0).low, lowest) << n;
        const std::vector<Span> all = spans(r);
        EXPECT_EQ(all.back().high, highest) << n;
    }
}

TEST_F(CollectorTest, ModesSetRowsAndProfileMeasure) {
    struct Case {
        int mode, a, b, objectives;
        int accumulate, per_objective, per_attribute, measure, rows;
    };
    sequence_fields(model).attribute_count = 3;
    ObjectiveCell objectives[2] = {};
    objectives[0].next = &objectives[1];
    const Case cases[] = {
        {0, 4, 9, 1, 1, 0, 0, 0, 1},  // one objective function: measure 0 whatever a is
        {0, 4, 9, 2, 1, 0, 0, 4, 1}, {1, 4, 9, 2, 1, 0, 1, 0, 4}, {2, 4, 9, 2, 0, 0, 1, 0, 3},
        {3, 4, 9, 2, 0, 1, 0, 0, 2}, {4, 4, 9, 2, 0, 1, 1, 0, 5}, {7, 4, 9, 2, 1, 0, 0, 9, 1},
    };
    for (const Case& c : cases) {
        model.objective_function = c.objectives == 2 ? &objectives[0] : &objectives[1];
        set_collect_mode(collector, c.mode, c.a, c.b);
        EXPECT_EQ(collector.accumulate, c.accumulate) << c.mode;
        EXPECT_EQ(collector.per_objective_rows, c.per_objective) << c.mode;
        EXPECT_EQ(collector.per_attribute_rows, c.per_attribute) << c.mode;
        EXPECT_EQ(context.rollback_state.profile.profile_measure, c.measure) << c.mode;
        EXPECT_EQ(collector_row_count(collector), c.rows) << c.mode;
    }
    model.objective_function = nullptr;
}

TEST_F(CollectorTest, EndpointHooksFeedEveryRowOnBothSides) {
    sequence_fields(model).attribute_count = 3;
    model.utility_defined = 1;
    context.distribution_intervals = 10;
    set_collect_mode(collector, 1, 0, 0);  // accumulate row + three attribute rows
    collector_begin(collector);
    ASSERT_NE(collector.base_utility_record, nullptr);
    EXPECT_EQ(collector.group_size, 4 * distribution_record_size(10));

    RollbackState& rb = context.rollback_state;
    double attributes[2] = {20.0, 300.0};
    rb.buffers.attribute_vector = attributes;
    rb.buffers.path_value = 1.0;
    EXPECT_EQ(collector_globals.endpoint_hook(0.25, 42.0), 0.0);
    collector_globals.endpoint_probability_hook(0.25);
    rb.buffers.path_value = 2.0;
    collector_globals.endpoint_hook(0.75, 43.0);
    collector_globals.endpoint_probability_hook(0.75);

    for (void* group : {collector.base_record, collector.base_utility_record}) {
        EXPECT_EQ(spans(collector_row(collector, group, 0)),
                  (std::vector<Span>{{42, 42, 0.25}, {43, 43, 0.75}}));
        EXPECT_EQ(spans(collector_row(collector, group, 1)),
                  (std::vector<Span>{{1, 1, 0.25}, {2, 2, 0.75}}));
        EXPECT_EQ(spans(collector_row(collector, group, 2)), (std::vector<Span>{{20, 20, 1.0}}));
        EXPECT_EQ(spans(collector_row(collector, group, 3)), (std::vector<Span>{{300, 300, 1.0}}));
    }

    // Preparing empties the current records again.
    collector_prepare(collector);
    EXPECT_TRUE(spans(collector_row(collector, collector.base_record, 0)).empty());
    EXPECT_TRUE(spans(collector_row(collector, collector.base_utility_record, 3)).empty());
}

TEST_F(CollectorTest, AllSamplesModeStoresOnePairPerEndpoint) {
    sequence_fields(model).attribute_count = 2;
    options.samples_initial = 4;
    context.rollback_state.buffers.attribute_vector = attributes;

    struct Case {
        int mode;
        int rows;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 3}}) {
        set_collect_mode(collector, c.mode, 0, 0);
        collector_begin(collector);
        ASSERT_EQ(collector_alloc_samples(collector), c.rows);
        for (int i = 0; i < 6; ++i) {  // two more endpoints than the capacity
            context.rollback_state.buffers.path_value = 10.0 + i;
            attributes[0] = 100.0 + i;
            collector_globals.endpoint_hook(0.1 * (i + 1), 1000.0 + i);
            collector_globals.endpoint_probability_hook(0.1 * (i + 1));
        }
        // With attribute rows the count advances once per endpoint, in the probability hook.
        ASSERT_EQ(collector_sample_count(), 4u) << c.mode;
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_DOUBLE_EQ(collector_sample_probabilities(collector, 0)[k], 0.1 * (k + 1));
            EXPECT_EQ(collector_sample_values(collector, 0)[k], 1000.0 + k);
            if (c.rows == 3) {
                EXPECT_EQ(collector_sample_values(collector, 1)[k], 10.0 + k);
                EXPECT_EQ(collector_sample_values(collector, 2)[k], 100.0 + k);
            }
        }
        collector_free(collector);
        EXPECT_EQ(collector.sample_capacity, 0u);
        EXPECT_EQ(collector.sample_probabilities, nullptr);
    }
}

TEST_F(CollectorTest, NodeDistributionsAreStoredRelativeAndReAddedScaledAndShifted) {
    context.distribution_intervals = 20;
    set_collect_mode(collector, 0, 0, 0);
    collector_begin(collector);
    DistributionRecord* top = collector_row(collector, collector.base_record, 0);
    void* node_group = collector_new_record(collector);
    DistributionRecord* node = collector_row(collector, node_group, 0);

    // A subtree reached with path probability 0.5 and path value 10 ends at 12 and 15.
    collector_add_point(0.2, 12.0, node);
    collector_add_point(0.3, 15.0, node);
    collector_fold_node_row(node, top, 0.5, 10.0);
    EXPECT_EQ(spans(top), (std::vector<Span>{{12, 12, 0.2}, {15, 15, 0.3}}));
    EXPECT_EQ(spans(node), (std::vector<Span>{{2, 2, 0.4}, {5, 5, 0.6}}));
    expect_consistent(node, 20);

    // Reused later with path probability 0.25 and path value 25.
    collector_add_scaled(node, top, 0.25, 25.0);
    EXPECT_EQ(spans(top),
              (std::vector<Span>{{12, 12, 0.2}, {15, 15, 0.3}, {27, 27, 0.1}, {30, 30, 0.15}}));

    // A path probability below 1e-300 keeps the node's record and adds nothing.
    collector_reset_record(collector, node_group);
    collector_add_point(0.5, 3.0, node);
    collector_fold_node_row(node, top, 0.0, 1.0);
    EXPECT_EQ(spans(node), (std::vector<Span>{{2, 2, 0.5}}));
    EXPECT_EQ(spans(top).size(), 4u);

    // A merged interval is collapsed to its midpoint.
    collector_reset_record(collector, node_group);
    context.distribution_intervals = 20;
    collector_add_point(0.5, 4.0, node);
    node->bounds[1] = 8.0;  // the interval's high
    collector_fold_node_row(node, nullptr, 1.0, 0.0);
    EXPECT_EQ(spans(node), (std::vector<Span>{{6, 6, 0.5}}));
}

TEST_F(CollectorTest, CopiedRecordsAreIndependent) {
    context.distribution_intervals = 4;
    set_collect_mode(collector, 0, 0, 0);
    collector_begin(collector);
    void* a = collector.base_record;
    void* b = collector_new_record(collector);
    for (double v : {1.0, 2.0, 3.0, 4.0, 9.0})
        collector_add_point(0.2, v, collector_row(collector, a, 0));
    collector_copy_record(collector, b, a);
    const std::vector<Span> original = spans(collector_row(collector, a, 0));
    EXPECT_EQ(spans(collector_row(collector, b, 0)), original);
    expect_consistent(collector_row(collector, b, 0), 4);
    collector_add_point(0.5, 100.0, collector_row(collector, b, 0));
    EXPECT_EQ(spans(collector_row(collector, a, 0)), original);
}

TEST_F(CollectorTest, ExpectedDerivativesModeUsesIntervalsAsAccumulators) {
    context.distribution_intervals = 4;
    set_collect_mode(collector, 0, 0, 0);
    collector_begin(collector);
    expected_derivative_services.accumulate = [](RunContext&, double p,
                                                 double (*add)(int, double)) {
        add(0, p * 2.0);
        return add(1, p * 3.0);
    };
    set_expected_derivatives_mode(true);
    EXPECT_DOUBLE_EQ(collector_globals.endpoint_hook(0.5, 99.0), 1.5);
    EXPECT_DOUBLE_EQ(collector_globals.endpoint_hook(0.25, 99.0), 2.25);
    DistributionRecord* row = collector_row(collector, collector.base_record, 0);
    EXPECT_EQ(record_interval_count(*row), 0u);  // no distribution is built
    EXPECT_DOUBLE_EQ(row->probabilities[0], 1.5);
    EXPECT_DOUBLE_EQ(row->probabilities[1], 2.25);
    set_expected_derivatives_mode(false);
    expected_derivative_services = {};
}

TEST_F(CollectorTest, FastSequenceRunsGetLevelSlotsAndLotteryTablesWithinBudget) {
    // One node whose cache has keys A (10 states, stride 5) and B (5 states, stride 1): 50 slots
    // of a 1000-interval group (24 KB each) do not fit the run's budget of 992 KB, so A is
    // dropped and 5 slots remain.
    Event a{}, b{};
    a.state_count = 10;
    b.state_count = 5;
    struct CacheBlock {
        LotteryCache cache;
        LotteryCacheKey keys[2];
    } block{};
    std::uint8_t slots[50 * kLotterySlotBytes];
    block.cache.data = slots;
    block.cache.key_count = 2;
    block.cache.data_size = sizeof slots;
    block.cache.reserved = 3 * 5 + 2;
    block.keys[0] = {&a, 3, 5, 15};
    block.keys[1] = {&b, 2, 1, 2};
    EventNode node{};
    node.verb = kVerbChance;
    node.flags = kNodeLotteryCache;
    node.influences = &block.cache;
    SequenceFields& f = sequence_fields(model);
    f.event_nodes = &node;
    f.tree_levels = 3;
    f.max_decision_depth = 2;
    model.main_sequence = reinterpret_cast<SequenceNode*>(&node);
    model.owning_run_context = &context;
    options.lottery_optimization = 1;
    context.rollback_state.flags.fast_sequence = 1;
    context.distribution_intervals = 1000;
    set_collect_mode(collector, 0, 0, 0);
    collector_begin(collector);
    ASSERT_GT(50 * collector.group_size, 0x100000 - 32768);
    ASSERT_LT(5 * collector.group_size, 0x100000 - 32768);

    EXPECT_EQ(block.keys[0].dropped, -2);
    EXPECT_EQ(block.keys[0].zero, 0);
    EXPECT_EQ(block.cache.reserved, 2);
    EXPECT_EQ(block.keys[1].dropped, 2);
    EXPECT_TRUE(node.flags & kNodeLotteryCache);
    EXPECT_TRUE(node.flags & 0x10);
    ASSERT_NE(node.rollback_work[2], nullptr);
    EXPECT_EQ(node.rollback_work[3], nullptr);  // no utility
    for (int slot = 0; slot < 5; ++slot) {
        auto* group =
            static_cast<std::uint8_t*>(node.rollback_work[2]) + slot * collector.group_size;
        DistributionRecord* row = collector_row(collector, group, 0);
        collector_add_point(0.5, slot, row);
        EXPECT_EQ(spans(row), (std::vector<Span>{{double(slot), double(slot), 0.5}}));
    }

    // Two levels below the root, each with its own record group.
    auto* levels = static_cast<CollectorLevelSlot*>(collector.level_slots);
    ASSERT_NE(levels, nullptr);
    EXPECT_NE(levels[0].value_record, nullptr);
    EXPECT_NE(levels[1].value_record, levels[0].value_record);
    EXPECT_EQ(levels[0].owner, nullptr);

    // The decision area holds two groups per decision level, taken and given back as a stack;
    // each is a block of its own that takes a copy of a record.
    std::vector<void*> taken;
    for (int k = 0; k < 4; ++k) taken.push_back(collector_area_take(collector));
    EXPECT_EQ(collector_area_take(collector), nullptr);
    for (int k = 0; k < 4; ++k) {
        ASSERT_NE(taken[k], nullptr);
        for (int j = 0; j < k; ++j) {
            const auto* a = static_cast<std::uint8_t*>(taken[j]);
            const auto* b = static_cast<std::uint8_t*>(taken[k]);
            EXPECT_TRUE(b >= a + collector.group_size || a >= b + collector.group_size);
        }
        collector_copy_record(collector, taken[k], collector.base_record);
        DistributionRecord* row = collector_row(collector, taken[k], 0);
        collector_add_point(0.25, k, row);
        EXPECT_EQ(spans(row), (std::vector<Span>{{double(k), double(k), 0.25}}));
    }
    collector_area_give_back(collector, 4);
    collector_area_take(collector);
    collector_area_take(collector);
    collector_area_give_back(collector, 1);
    EXPECT_EQ(collector_area_take(collector), taken[1]);
    collector_prepare(collector);
    EXPECT_EQ(collector_area_take(collector), taken[0]);

    // Releasing returns the tables and restores the cache for the next run.
    node.flags |= 0x80 | 0x200;
    release_collector_state(context);
    EXPECT_EQ(node.rollback_work[2], nullptr);
    EXPECT_EQ(collector.level_slots, nullptr);
    EXPECT_EQ(node.flags, kNodeLotteryCache);
    EXPECT_EQ(block.cache.reserved, 0);
    EXPECT_EQ(block.keys[0].dropped, 0);
    EXPECT_EQ(block.keys[1].zero, 0);
    model.main_sequence = nullptr;
}

TEST_F(CollectorTest, CacheWhoseKeysNeverFitIsDropped) {
    Event a{};
    a.state_count = 2;
    struct CacheBlock {
        LotteryCache cache;
        LotteryCacheKey keys[1];
    } block{};
    std::uint8_t slots[2 * kLotterySlotBytes];
    block.cache.data = slots;
    block.cache.key_count = 1;
    block.cache.data_size = sizeof slots;
    block.keys[0] = {&a, 0, 1, 0};
    EventNode node{};
    node.flags = kNodeLotteryCache;
    node.influences = &block.cache;
    sequence_fields(model).event_nodes = &node;
    model.owning_run_context = &context;
    options.lottery_optimization = 1;
    context.rollback_state.flags.fast_sequence = 1;
    context.distribution_intervals = 30000;  // two groups exceed the budget
    set_collect_mode(collector, 0, 0, 0);
    collector_begin(collector);
    ASSERT_GT(2 * collector.group_size, 0x100000 - 32768);
    EXPECT_FALSE(node.flags & kNodeLotteryCache);
    EXPECT_EQ(node.rollback_work[2], nullptr);
    EXPECT_EQ(block.keys[0].dropped, -2);
}

// A plain collector over a vector: a linear search for the interval, the same absorb and merge
// rules, merge candidates named by interval id instead of position.
class PlainCollector {
public:
    explicit PlainCollector(std::size_t capacity) : capacity_(capacity) {}

    // A copy of the intervals without merge candidates, as a copied record starts.
    PlainCollector copied() const {
        PlainCollector c = *this;
        c.best_ = c.second_ = Pair{};
        return c;
    }

    void add(double a, double x) {
        if (std::signbit(a)) return;
        std::ptrdiff_t pos = -1;
        for (std::size_t k = 0; k < v_.size() && x >= v_[k].low; ++k) pos = static_cast<std::ptrdiff_t>(k);
        if (pos >= 0 && x <= v_[pos].high) {
            v_[pos].p += a;
            return;
        }
        std::size_t at = static_cast<std::size_t>(pos + 1);
        if (v_.size() < capacity_) {
            place(at, next_id_++, a, x);
            return;
        }
        const bool has_prev = pos >= 0;
        const bool has_next = at < v_.size();
        if (!has_prev && !has_next) return;
        double w;
        bool from_next;
        if (has_prev && has_next) {
            const double wp = x - v_[pos].low;
            const double wn = v_[at].high - x;
            from_next = wn < wp;
            w = from_next ? wn : wp;
        } else if (has_prev) {
            w = x - v_[pos].low;
            from_next = false;
        } else {
            w = v_[at].high - x;
            from_next = true;
        }
        if (best_.id < 0) scan();
        if (best_.id < 0 || best_.width >= w) {
            if (from_next) {
                v_[at].low = x;
                revalidate(v_[at].id);
                v_[at].p += a;
            } else {
                v_[pos].high = x;
                revalidate(pos > 0 ? v_[pos - 1].id : -1);
                v_[pos].p += a;
            }
            return;
        }
        const std::size_t m = index_of(best_.id);
        const int removed_id = v_[m + 1].id;
        const bool removed_was_last = m + 2 == v_.size();
        v_[m].high = v_[m + 1].high;
        v_[m].p += v_[m + 1].p;
        v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(m + 1));
        if (m + 1 < v_.size() && second_.id >= 0 &&
            v_[m + 1].high - v_[m].low <= second_.width) {
            best_.width = v_[m + 1].high - v_[m].low;
            best_.cost = best_.width * (v_[m].p + v_[m + 1].p);
            if (second_.id == removed_id) second_ = Pair{};
        } else {
            best_ = second_;
            second_ = Pair{};
            if (best_.id == removed_id || removed_was_last) best_ = Pair{};
        }
        if (m + 1 < at) --at;
        if (at > 0 && v_[at - 1].id == v_[m].id && x <= v_[m].high) {
            v_[m].p += a;
            return;
        }
        place(at, removed_id, a, x);
    }

    // Adds to interval k's probability from outside, as the expected-derivatives accumulators do.
    void add_to(std::size_t k, double amount) { v_[k].p += amount; }

    std::vector<Span> spans() const {
        std::vector<Span> out;
        for (const Interval& i : v_) out.push_back({i.low, i.high, i.p});
        return out;
    }
    // The lows and highs held now, for points on interval edges.
    std::vector<double> edges() const {
        std::vector<double> out;
        for (const Interval& i : v_) {
            out.push_back(i.low);
            out.push_back(i.high);
        }
        return out;
    }

private:
    struct Interval {
        int id;
        double low, high, p;
    };
    struct Pair {
        int id = -1;
        double width = DBL_MAX, cost = DBL_MAX;
    };

    std::size_t index_of(int id) const {
        for (std::size_t k = 0; k < v_.size(); ++k)
            if (v_[k].id == id) return k;
        ADD_FAILURE() << "no interval " << id;
        return 0;
    }
    void scan() {
        best_ = second_ = Pair{};
        for (std::size_t k = 0; k + 1 < v_.size(); ++k) {
            const double width = v_[k + 1].high - v_[k].low;
            const double cost = width * (v_[k].p + v_[k + 1].p);
            if (cost < best_.cost) {
                second_ = best_;
                best_ = {v_[k].id, width, cost};
            } else if (cost < second_.cost) {
                second_ = {v_[k].id, width, cost};
            }
        }
    }
    void revalidate(int id) {
        if (id < 0 || best_.id < 0) return;
        if (best_.id == id) {
            if (second_.id >= 0) {
                const std::size_t k = index_of(id);
                const double width = k + 1 < v_.size() ? v_[k + 1].high - v_[k].low : DBL_MAX;
                if (width <= second_.width) {
                    best_.width = width;
                } else {
                    best_ = second_;
                    second_ = Pair{};
                }
            } else {
                best_ = Pair{};
            }
        } else if (second_.id == id) {
            second_ = Pair{};
        }
    }
    void offer(std::size_t k, double width) {
        if (best_.id < 0 || k + 1 >= v_.size()) return;
        const double cost = width * (v_[k].p + v_[k + 1].p);
        if (width <= best_.width) {
            if (best_.id != v_[k].id) second_ = best_;
            best_ = {v_[k].id, width, cost};
        } else if (second_.id >= 0 && width < second_.width) {
            second_ = {v_[k].id, width, cost};
        }
    }
    void place(std::size_t at, int id, double a, double x) {
        v_.insert(v_.begin() + static_cast<std::ptrdiff_t>(at), Interval{id, x, x, a});
        if (best_.id >= 0) {
            if (at > 0) offer(at - 1, x - v_[at - 1].low);
            if (at + 1 < v_.size()) offer(at, v_[at + 1].high - x);
        }
    }

    std::size_t capacity_;
    std::vector<Interval> v_;
    Pair best_, second_;
    int next_id_ = 0;
};

// Streams of clustered and spread values, repeated values and values on the intervals' current
// edges, fed to several records in turn (more records than the collector keeps search tables
// for), give the same intervals to the bit as the plain collector.
TEST_F(CollectorTest, RecordsMatchAPlainLinearSearchCollector) {
    for (int n : {3, 63, 64, 65, 200, 500, 1500}) {
        context.distribution_intervals = n;
        set_collect_mode(collector, 1, 0, 0);  // accumulate row plus per-attribute rows
        collector_begin(collector);
        const int rows = collector.group_size / collector.record_size;
        ASSERT_GE(rows, 2);
        std::vector<DistributionRecord*> records;
        std::vector<PlainCollector> plain;
        for (int g = 0; g < 3; ++g) {
            void* group = g == 0 ? collector.base_record : collector_new_record(collector);
            ASSERT_NE(group, nullptr);
            for (int row = 0; row < rows; ++row) {
                records.push_back(collector_row(collector, group, row));
                plain.emplace_back(static_cast<std::size_t>(n));
            }
        }
        std::mt19937 rng(static_cast<unsigned>(n));
        std::normal_distribution<double> narrow(0.0, 3.0);
        std::uniform_real_distribution<double> wide(-5000.0, 9000.0);
        std::uniform_int_distribution<int> coarse(-20, 20);
        std::uniform_int_distribution<int> pick(0, 9);
        for (int i = 0; i < 30000; ++i) {
            // Runs of points on one record, as endpoints of one node arrive together.
            const std::size_t k = static_cast<std::size_t>(i / 50) % records.size();
            double x;
            switch (pick(rng)) {
            case 0:
            case 1: x = coarse(rng) * 25.0; break;
            case 2:
            case 3: {
                const std::vector<double> e = plain[k].edges();
                x = e.empty() ? 0.0 : e[static_cast<std::size_t>(rng()) % e.size()];
                break;
            }
            case 4:
            case 5:
            case 6: x = 1000.0 + narrow(rng); break;
            default: x = wide(rng); break;
            }
            const double p = 1.0 / (1 + i % 11);
            collector_add_point(p, x, records[k]);
            plain[k].add(p, x);
            if (i % 5000 == 4999) {
                for (std::size_t j = 0; j < records.size(); ++j)
                    ASSERT_EQ(spans(records[j]), plain[j].spans()) << n << " " << i << " " << j;
            }
        }
        for (std::size_t j = 0; j < records.size(); ++j) {
            EXPECT_EQ(spans(records[j]), plain[j].spans()) << n << " record " << j;
            expect_consistent(records[j], static_cast<std::uint32_t>(n));
            expect_table_in_step(records[j]);
        }
    }
}

// Endpoint streams of different shapes, fed to records of several sizes, give the same intervals
// to the bit as the plain collector: the searches through the bucket tables, the tables kept in
// step with insertions, merges and moved bounds, and the merge candidates named by index change
// no arithmetic. Every stream is cut into runs that start from an emptied record, and each run
// goes on in a copy of the record halfway, as decisions restore and keep records. The points go
// one at a time and, again, through the endpoint hook's block form in blocks of 1 to 16 points.
TEST_F(CollectorTest, EndpointStreamsMatchThePlainCollectorToTheBit) {
    using Stream = std::vector<std::pair<double, double>>;
    struct Shape {
        const char* name;
        Stream (*make)(std::mt19937_64& rng);
    };
    static const Shape shapes[] = {
        {"tree sums in enumeration order",
         [](std::mt19937_64& rng) {
             // Five chance levels of ten states: a payoff per level, the endpoints in the order a
             // full enumeration reaches them.
             std::uniform_int_distribution<int> pay(-7000, 13000);
             double payoff[5][10], prob[10];
             for (auto& level : payoff)
                 for (double& x : level) x = pay(rng) + 0.125;
             for (int s = 0; s < 10; ++s) prob[s] = (s % 3 + 1) / 20.0;
             Stream out;
             for (int i = 0; i < 100000; ++i) {
                 double v = 0.0, p = 1.0;
                 for (int k = 0, rest = i; k < 5; ++k, rest /= 10) {
                     v += payoff[k][rest % 10];
                     p *= prob[rest % 10];
                 }
                 out.emplace_back(p, v);
             }
             return out;
         }},
        {"ascending: every point a new highest",
         [](std::mt19937_64& rng) {
             std::uniform_real_distribution<double> step(0.0, 2.0);
             Stream out;
             double v = 0.0;
             for (int i = 0; i < 20000; ++i) out.emplace_back(0.001, v += step(rng));
             return out;
         }},
        {"descending: every point a new lowest",
         [](std::mt19937_64& rng) {
             std::uniform_real_distribution<double> step(0.0, 2.0);
             Stream out;
             double v = 0.0;
             for (int i = 0; i < 20000; ++i) out.emplace_back(0.001, v -= step(rng));
             return out;
         }},
        {"normal with repeated grid values",
         [](std::mt19937_64& rng) {
             std::normal_distribution<double> normal(50.0, 20.0);
             std::uniform_int_distribution<int> grid(0, 30);
             Stream out;
             for (int i = 0; i < 60000; ++i)
                 out.emplace_back(1.0 / (1 + i % 13), i % 4 ? normal(rng) : grid(rng) * 4.0);
             return out;
         }},
        {"a narrow cluster and far outliers",
         [](std::mt19937_64& rng) {
             std::normal_distribution<double> narrow(0.0, 1.0);
             std::uniform_real_distribution<double> far(-1e12, 1e12);
             Stream out;
             for (int i = 0; i < 60000; ++i)
                 out.emplace_back(0.5 / (1 + i % 5), i % 97 ? narrow(rng) : far(rng));
             return out;
         }},
        {"zig-zag between widening extremes",
         [](std::mt19937_64& rng) {
             std::uniform_real_distribution<double> jitter(0.0, 1.0);
             Stream out;
             for (int i = 0; i < 30000; ++i)
                 out.emplace_back(0.01, (i % 2 ? 1.0 : -1.0) * (i / 2 + jitter(rng)) * 0.5);
             return out;
         }},
        {"negative probabilities and values beyond 2^1000 among normal ones",
         [](std::mt19937_64& rng) {
             std::normal_distribution<double> normal(0.0, 100.0);
             Stream out;
             for (int i = 0; i < 30000; ++i) {
                 const double p = i % 23 == 0 ? -0.5 : i % 29 == 0 ? -0.0 : 0.25;
                 const double v = i % 997 == 0 ? (i % 2 ? 1e305 : -3e304) : normal(rng);
                 out.emplace_back(p, v);
             }
             return out;
         }},
    };
    for (const Shape& shape : shapes) {
        std::mt19937_64 rng(7);
        const Stream stream = shape.make(rng);
        for (const bool blocks : {false, true}) {
            for (int n : {64, 257, 500, 3000}) {
                SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(n) + " intervals" +
                             (blocks ? ", in blocks" : ""));
                context.distribution_intervals = n;
                set_collect_mode(collector, 0, 0, 0);
                collector_begin(collector);
                void* spare = collector_new_record(collector);
                ASSERT_NE(spare, nullptr);
                void* groups[2] = {collector.base_record, spare};
                const std::size_t run = stream.size() / 3 + 1;
                int current = 0;
                PlainCollector plain(static_cast<std::size_t>(n));
                std::size_t block = 0;   // points of the current block
                std::size_t length = 1;  // the length of full blocks, 1 to 16 in turn
                double ps[16], vs[16];
                for (std::size_t i = 0; i < stream.size(); ++i) {
                    if (i % run == 0) {
                        collector_reset_record(collector, groups[current]);
                        plain = PlainCollector(static_cast<std::size_t>(n));
                    } else if (i % run == run / 2) {
                        collector_copy_record(collector, groups[1 - current], groups[current]);
                        current = 1 - current;
                        plain = plain.copied();
                    }
                    DistributionRecord* r = collector_row(collector, groups[current], 0);
                    plain.add(stream[i].first, stream[i].second);
                    if (!blocks) {
                        collector_add_point(stream[i].first, stream[i].second, r);
                    } else {
                        ps[block] = stream[i].first;
                        vs[block] = stream[i].second;
                        ++block;
                        // Blocks end at a run's edges and otherwise after 1 to 16 points.
                        const bool edge = (i + 1) % run == 0 || (i + 1) % run == run / 2 ||
                                          i + 1 == stream.size();
                        if (edge || block == length) {
                            collector.current_record = groups[current];
                            collector_add_endpoints(ps, vs, static_cast<int>(block));
                            block = 0;
                            length = length % 16 + 1;
                        }
                    }
                    if (i % run == run - 1 || i + 1 == stream.size()) {
                        ASSERT_EQ(spans(r), plain.spans());
                        expect_consistent(r, static_cast<std::uint32_t>(n));
                    }
                    if (i % 997 == 0) expect_table_in_step(r);
                }
            }
        }
    }
}

// Values on the intervals' lows and highs and one step of a double either side of them, in
// blocks of 1 to 16 endpoints, land where the plain collector puts them: the blocks' guesses
// compare a value with the lows and highs of a window of entries from their bucket's start and
// place it only inside or between the window's intervals, so a value on a window's first or
// last low, or on a high, tests each bound of that rule.
TEST_F(CollectorTest, EdgeValuesInBlocksMatchThePlainCollector) {
    for (int n : {64, 200}) {
        SCOPED_TRACE(std::to_string(n) + " intervals");
        DistributionRecord* r = record(n);
        PlainCollector plain(static_cast<std::size_t>(n));
        std::mt19937 rng(static_cast<unsigned>(n));
        // Spread values and a narrow cluster: the cluster's buckets hold several lows each, so
        // that windows above a start end on many of them.
        std::uniform_real_distribution<double> spread(-1000.0, 1000.0);
        std::normal_distribution<double> cluster(0.0, 3.0);
        for (int i = 0; i < 4 * n; ++i) {
            const double x = i % 2 ? spread(rng) : cluster(rng);
            collector_add_point(0.25, x, r);
            plain.add(0.25, x);
        }
        ASSERT_EQ(spans(r), plain.spans());
        collector.current_record = collector.base_record;
        bool table = false;
        double ps[16], vs[16];
        for (int block = 0; block < 3000; ++block) {
            const int length = 1 + block % 16;
            for (int j = 0; j < length; ++j) {
                const std::vector<double> e = plain.edges();
                const double edge = e[static_cast<std::size_t>(rng()) % e.size()];
                const double step = j % 3 == 0 ? -HUGE_VAL : HUGE_VAL;
                ps[j] = 1.0 / (1 + (block + j) % 7);
                vs[j] = j % 3 == 2 ? edge : std::nextafter(edge, step);
                plain.add(ps[j], vs[j]);
            }
            collector_add_endpoints(ps, vs, length);
            table = table || (r->search && r->search->record == r && r->search->usable);
            ASSERT_EQ(spans(r), plain.spans()) << "block " << block;
        }
        expect_consistent(r, static_cast<std::uint32_t>(n));
        expect_table_in_step(r);
        // The blocks went through a bucket table.
        EXPECT_TRUE(table);
    }
}

// The bit patterns of the intervals: -0.0 and 0.0 differ.
std::vector<std::uint64_t> span_bits(const std::vector<Span>& all) {
    std::vector<std::uint64_t> out;
    for (const Span& s : all)
        for (double x : {s.low, s.high, s.probability})
            out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
}

// Merges follow the pairs' costs as they are when the candidates are scanned: streams that make
// many equal costs, lower probabilities through the expected-derivatives accumulators, put
// infinite values among the bounds, go to more records in turn than the collector keeps search
// tables for, or refill and copy records with values of another spread, merge the pairs the
// plain collector does: the same intervals to the bit.
TEST_F(CollectorTest, MergesMatchThePlainCollectorWhenCostsTieFallOrRecordsChange) {
    struct Shape {
        const char* name;
        int records;
        double (*value)(std::mt19937_64& rng, int i);
        double (*probability)(int i);
        bool lower;  // lower a probability through the accumulators now and then
        // Every 6000 points the record is emptied, and halfway it goes on in a copy in the
        // other group (which held a full record before): the values' spread changes each time.
        bool refill = false;
    };
    static const Shape shapes[] = {
        {"equal costs on a grid", 1,
         [](std::mt19937_64& rng, int) { return static_cast<double>(rng() % 3000) * 0.5; },
         [](int) { return 0.25; }, false},
        {"infinite values at both ends", 1,
         [](std::mt19937_64& rng, int i) {
             const double inf = std::numeric_limits<double>::infinity();
             return i % 700 == 0 ? (i % 1400 ? inf : -inf)
                                 : std::normal_distribution<double>(50, 20)(rng);
         },
         [](int i) { return 1.0 / (1 + i % 7); }, false},
        {"probabilities lowered by the accumulators", 1,
         [](std::mt19937_64& rng, int) { return std::normal_distribution<double>(50, 20)(rng); },
         [](int i) { return 1.0 / (1 + i % 7); }, true},
        {"twelve records in turn", 12,
         [](std::mt19937_64& rng, int) {
             return std::uniform_real_distribution<double>(0, 1e4)(rng);
         },
         [](int i) { return 1.0 / (1 + i % 5); }, false},
        {"records refilled and copied with another spread", 2,
         [](std::mt19937_64& rng, int i) {
             return std::uniform_real_distribution<double>(0, i / 3000 % 4 == 1 ? 1e4 : 10.0)(rng);
         },
         [](int i) { return 1.0 / (1 + i % 5); }, false, true},
    };
    // The accumulator the next endpoint lowers, and by how much.
    static int lowered = 0;
    static double amount = 0.0;
    expected_derivative_services.accumulate = [](RunContext&, double, double (*add)(int, double)) {
        return add(lowered, amount);
    };
    // The services go back to none however the test ends.
    struct Uninstall {
        ~Uninstall() { expected_derivative_services = {}; }
    } uninstall;
    for (const Shape& shape : shapes) {
        for (int n : {8, 40, 300}) {
            SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(n) + " intervals");
            context.distribution_intervals = n;
            set_collect_mode(collector, 0, 0, 0);
            collector_begin(collector);
            std::vector<void*> groups = {collector.base_record};
            while (static_cast<int>(groups.size()) < shape.records) {
                groups.push_back(collector_new_record(collector));
                ASSERT_NE(groups.back(), nullptr);
            }
            std::vector<PlainCollector> plain(groups.size(),
                                              PlainCollector(static_cast<std::size_t>(n)));
            std::mt19937_64 rng(static_cast<unsigned>(n));
            for (int i = 0; i < 30000; ++i) {
                std::size_t k = static_cast<std::size_t>(i / 37) % groups.size();
                if (shape.refill) {
                    k = static_cast<std::size_t>(i / 3000) % 2;
                    if (i > 0 && i % 6000 == 0) {
                        collector_reset_record(collector, groups[k]);
                        plain[k] = PlainCollector(static_cast<std::size_t>(n));
                    } else if (i % 6000 == 3000) {
                        collector_copy_record(collector, groups[k], groups[1 - k]);
                        plain[k] = plain[1 - k].copied();
                    }
                }
                DistributionRecord* r = collector_row(collector, groups[k], 0);
                const double v = shape.value(rng, i);
                const double p = shape.probability(i);
                collector_add_point(p, v, r);
                plain[k].add(p, v);
                const std::uint32_t count = record_interval_count(*r);
                if (shape.lower && i % 97 == 0 && count > 0) {
                    // Takes most of an interval's probability away: its pairs cost less.
                    lowered = static_cast<int>(rng() % count);
                    amount = -0.75 *
                             record_interval(*r, static_cast<std::uint32_t>(lowered)).probability;
                    collector.current_record = groups[k];
                    set_expected_derivatives_mode(true);
                    collector_globals.endpoint_hook(1.0, 0.0);
                    set_expected_derivatives_mode(false);
                    plain[k].add_to(static_cast<std::size_t>(lowered), amount);
                }
                if (i % 1000 == 999) {
                    ASSERT_EQ(span_bits(spans(r)), span_bits(plain[k].spans())) << i;
                }
            }
            for (std::size_t k = 0; k < groups.size(); ++k)
                EXPECT_EQ(span_bits(spans(collector_row(collector, groups[k], 0))),
                          span_bits(plain[k].spans()))
                    << "record " << k;
        }
    }
}

// A block of endpoints notes floating-point work for a value of 2^1000 or more, as the single
// point does: the record's widths and costs may overflow.
TEST_F(CollectorTest, LargeValuesInABlockNoteFloatingPointWork) {
    DistributionRecord* r = record(100);
    struct Case {
        double value;
        bool noted;
    };
    for (const Case c : {Case{1e300, false}, Case{-2e300, false}, Case{0x1p1000, true},
                         Case{-1e305, true}}) {
        rollback_globals().fp_check_due = false;
        const double ps[3] = {0.25, 0.25, 0.25};
        const double vs[3] = {1.0, c.value, 2.0};
        collector_add_endpoints(ps, vs, 3);
        EXPECT_EQ(rollback_globals().fp_check_due, c.noted) << c.value;
        rollback_globals().fp_check_due = false;
        collector_add_point(0.25, c.value, r);
        EXPECT_EQ(rollback_globals().fp_check_due, c.noted) << c.value;
    }
    rollback_globals().fp_check_due = false;
}

// The collector's own guesses raise no floating-point flag: a record whose intervals lie very
// close together, or in the subnormal range, and then a point far from them (yet below 2^1000,
// so that nothing notes floating-point work) leave the flags as they were, one point at a time
// and in a block, and the intervals are those of the plain collector. A flag set here would
// fail the walk with an overflow that no value of the model has.
TEST_F(CollectorTest, CloseIntervalsAndFarPointsRaiseNoFloatingPointFlag) {
    struct Case {
        const char* name;
        double base, step;  // the close values: base + k x step
        bool table;         // whether the close values get a bucket table
        double far[3];
    };
    const Case cases[] = {
        {"a narrow cluster near 1", 1.0, 0x1p-52, true, {1e292, -1e292, 3e299}},
        {"a narrow cluster near -1e6", -1e6, 0x1p-32, true, {1e300, -1e300, 5e290}},
        {"subnormal values", 0.0, 0x1p-1074, false, {1.0, -1e300, 1e-300}},
    };
    constexpr int kClose = 150;
    constexpr int kFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    for (const Case& c : cases) {
        for (const bool blocks : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (blocks ? ", in a block" : ""));
            DistributionRecord* r = record(200);
            PlainCollector plain(200);
            std::feclearexcept(FE_ALL_EXCEPT);
            // Every close value twice: the second round searches a record of kClose intervals.
            for (int round = 0; round < 2; ++round)
                for (int k = 1; k <= kClose; ++k) {
                    const double v = c.base + k * c.step;
                    collector_add_point(0.001, v, r);
                    plain.add(0.001, v);
                }
            ASSERT_EQ(record_interval_count(*r), static_cast<std::uint32_t>(kClose));
            const bool table = r->search && r->search->record == r && r->search->usable;
            EXPECT_EQ(table, c.table);
            const double ps[4] = {0.25, 0.25, 0.25, 0.25};
            const double vs[4] = {c.base + 3 * c.step, c.far[0], c.far[1], c.far[2]};
            rollback_globals().fp_check_due = false;
            if (blocks) {
                collector_add_endpoints(ps, vs, 4);
            } else {
                for (int k = 0; k < 4; ++k) collector_add_point(ps[k], vs[k], r);
            }
            EXPECT_EQ(std::fetestexcept(kFlags), 0);
            EXPECT_FALSE(rollback_globals().fp_check_due);
            for (int k = 0; k < 4; ++k) plain.add(ps[k], vs[k]);
            EXPECT_EQ(spans(r), plain.spans());
            expect_consistent(r, 200);
        }
    }
    std::feclearexcept(FE_ALL_EXCEPT);
}

// A record that is filling takes a block of endpoints in one go: the intervals, their bounds to
// the bit and their probabilities summed in the same order, are those the same points make one at
// a time in a twin record, and, while every value is a number, those of the plain collector. The
// blocks bring values below, above and between the intervals, values met again within a block
// or from an earlier one, 0.0 and -0.0 in one block (the first one's bounds stay), negative
// probabilities, values beyond 2^1000, and records whose lows hold a value that is not a number,
// directly or through a copy. Records fill up, merge, and are emptied and filled again.
TEST_F(CollectorTest, FillingRecordsTakeBlocksAsSinglePointsDo) {
    struct Case {
        const char* name;
        double (*value)(std::mt19937_64& rng, int i);
        double (*probability)(int i);
        bool nan_first;  // a value that is not a number comes first, on its own
        bool nan_copy;   // the records start as copies of one that holds such a value
    };
    auto quarter = [](int) { return 0.25; };
    auto spread = [](std::mt19937_64& rng, int) {
        return std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng);
    };
    const Case cases[] = {
        {"spread values", spread, [](int i) { return 1.0 / (1 + i % 7); }, false, false},
        {"values met again within and across blocks",
         [](std::mt19937_64& rng, int) { return static_cast<double>(rng() % 50) * 0.5; },
         [](int i) { return 1.0 / (1 + i % 5); }, false, false},
        {"0.0 and -0.0 among values met again",
         [](std::mt19937_64& rng, int i) {
             return i % 3 == 0 ? 0.0 : i % 3 == 1 ? -0.0 : static_cast<double>(rng() % 9) - 4.0;
         },
         [](int i) { return 1.0 / (1 + i % 3); }, false, false},
        {"negative probabilities", spread,
         [](int i) { return i % 5 == 0 ? -0.5 : i % 7 == 0 ? -0.0 : i % 11 == 0 ? 0.0 : 0.25; },
         false, false},
        {"values beyond 2^1000",
         [](std::mt19937_64& rng, int i) {
             return i % 37 == 0 ? (i % 2 ? 1e305 : -3e304)
                                : std::normal_distribution<double>(0.0, 50.0)(rng);
         },
         quarter, false, false},
        {"ascending values",
         [](std::mt19937_64& rng, int i) {
             return i + std::uniform_real_distribution<double>(0.0, 0.5)(rng);
         },
         quarter, false, false},
        {"descending values",
         [](std::mt19937_64& rng, int i) {
             return -i - std::uniform_real_distribution<double>(0.0, 0.5)(rng);
         },
         quarter, false, false},
        {"a value that is not a number among the lows", spread, quarter, true, false},
        {"copies of a record whose lows hold a value that is not a number", spread, quarter,
         false, true},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : cases) {
        for (int n : {40, 300}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " intervals");
            DistributionRecord* r = record(n);
            void* twin_group = collector_new_record(collector);
            void* holder_group = collector_new_record(collector);
            ASSERT_NE(twin_group, nullptr);
            ASSERT_NE(holder_group, nullptr);
            DistributionRecord* twin = collector_row(collector, twin_group, 0);
            DistributionRecord* holder = collector_row(collector, holder_group, 0);
            collector.current_record = collector.base_record;
            const bool numbers = !c.nan_first && !c.nan_copy;
            std::mt19937_64 rng(static_cast<unsigned>(n));
            for (int round = 0; round < 3; ++round) {
                PlainCollector plain(static_cast<std::size_t>(n));
                if (c.nan_copy) {
                    collector_reset_record(collector, holder_group);
                    for (double v : {5.0, nan, -5.0}) collector_add_point(0.5, v, holder);
                    collector_copy_record(collector, collector.base_record, holder_group);
                    collector_copy_record(collector, twin_group, holder_group);
                } else {
                    collector_reset_record(collector, collector.base_record);
                    collector_reset_record(collector, twin_group);
                }
                if (c.nan_first) {
                    collector_add_point(0.5, nan, r);
                    collector_add_point(0.5, nan, twin);
                }
                // Blocks of 1 to 16 points until the record has been full for a while.
                int i = 0;
                for (int block = 0; i < 3 * n; ++block) {
                    const int length = 1 + (block * 7 + round) % 16;
                    double ps[16], vs[16];
                    for (int k = 0; k < length; ++k, ++i) {
                        ps[k] = c.probability(i);
                        vs[k] = c.value(rng, i);
                        collector_add_point(ps[k], vs[k], twin);
                        plain.add(ps[k], vs[k]);
                    }
                    collector_add_endpoints(ps, vs, length);
                    ASSERT_EQ(span_bits(spans(r)), span_bits(spans(twin)))
                        << "round " << round << ", block " << block;
                    if (numbers) {
                        ASSERT_EQ(span_bits(spans(r)), span_bits(plain.spans()))
                            << "round " << round << ", block " << block;
                    }
                }
                if (numbers) {
                    expect_consistent(r, static_cast<std::uint32_t>(n));
                    expect_table_in_step(r);
                }
            }
        }
    }
}

}  // namespace
}  // namespace jov
