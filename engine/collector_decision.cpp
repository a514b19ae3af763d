// A decision's records while the risk profile is collected: the alternatives' points held in
// lists, only the kept alternative's added (see CollectorDecision in engine/collector.h).
#include <algorithm>
#include <cfloat>
#include <memory>
#include <vector>

#include "engine/collector.h"
#include "engine/run_context.h"

namespace jov {

namespace {

// Points in the order they came, and the places where a copy of the records would have cleared
// their merge candidates: before point k for every k in `clears`.
struct PointList {
    std::vector<double> probabilities;
    std::vector<double> values;
    std::vector<std::size_t> clears;
    int users = 0;

    std::size_t size() const { return values.size(); }
    void clear() {
        probabilities.clear();
        values.clear();
        clears.clear();
    }
};

int row_count(const DistributionCollector& c) {
    return c.record_size ? c.group_size / c.record_size : 0;
}

// What a copy onto the group does to its merge candidates.
void clear_candidates(const DistributionCollector& c, void* group) {
    if (!group) return;
    for (int row = 0; row < row_count(c); ++row) {
        DistributionRecord* r = collector_row(c, group, row);
        r->best = {-1, DBL_MAX, DBL_MAX};
        r->second = {-1, DBL_MAX, DBL_MAX};
    }
}

}  // namespace

// The held decisions, outermost first, and the lists they use.
struct HeldDecisions {
    std::vector<CollectorDecision*> stack;
    std::vector<std::unique_ptr<PointList>> lists;
    std::vector<int> free_lists;
    std::size_t held_points = 0;

    PointList& list(int k) { return *lists[static_cast<std::size_t>(k)]; }

    int acquire() {
        int k;
        if (!free_lists.empty()) {
            k = free_lists.back();
            free_lists.pop_back();
        } else {
            k = static_cast<int>(lists.size());
            lists.push_back(std::make_unique<PointList>());
        }
        list(k).users = 1;
        return k;
    }
    void release(int& k) {
        if (k < 0) return;
        PointList& l = list(k);
        if (--l.users == 0) {
            held_points -= l.size();
            l.clear();
            free_lists.push_back(k);
        }
        k = -1;
    }

    // The list the endpoint hooks add to: the innermost held decision's current one.
    PointList* target() { return stack.empty() ? nullptr : &list(stack.back()->current_); }

    // The points and clears of `list` added to the row-0 records of `group`, in order.
    void replay(const DistributionCollector& c, const PointList& l, void* group) {
        if (!group) return;
        DistributionRecord* r = collector_row(c, group, 0);
        std::size_t from = 0;
        auto add = [&](std::size_t to) {
            while (from < to) {
                const std::size_t n = std::min<std::size_t>(to - from, 1u << 20);
                collector_add_points(l.probabilities.data() + from, l.values.data() + from,
                                     static_cast<int>(n), r);
                from += n;
            }
        };
        for (const std::size_t at : l.clears) {
            add(at);
            clear_candidates(c, group);
        }
        add(l.size());
    }

    // `from`'s points and clears at the end of `to`.
    void append(PointList& to, const PointList& from) {
        const std::size_t base = to.size();
        to.probabilities.insert(to.probabilities.end(), from.probabilities.begin(),
                                from.probabilities.end());
        to.values.insert(to.values.end(), from.values.begin(), from.values.end());
        for (const std::size_t at : from.clears) to.clears.push_back(base + at);
        held_points += from.size();
    }
};

namespace {

thread_local HeldDecisions held;

// Whether a decision of this run may hold its alternatives' points: the collector takes the
// endpoints on row 0 alone, through its own hooks, and a record is there to add them to.
bool may_hold(const DistributionCollector& c) {
    const CollectorGlobals& g = collector_globals;
    if (!g.hold_alternatives || !c.current_record || !c.accumulate || c.per_objective_rows ||
        c.per_attribute_rows || row_count(c) != 1 || !collector_takes_endpoint_blocks() ||
        g.endpoint_probability_hook != &collector_add_rows)
        return false;
    // Decisions of another collector hold their points: this one keeps its records.
    return !g.holding || g.holding == &c;
}

void point_hooks_at_target(const DistributionCollector* c) {
    collector_globals.holding = held.stack.empty() ? nullptr : c;
}

}  // namespace

// ---- Adding to the held list ----------------------------------------------------------------

// Holds the points k < n for the innermost held decision; false when they must go to the
// records instead (the decisions are settled then).
bool hold_points(const double* p, const double* v, int n) {
    PointList* l = held.target();
    if (!l) return false;
    if (held.held_points + static_cast<std::size_t>(n) > collector_globals.held_points_limit) {
        collector_settle_decisions();
        return false;
    }
    l->probabilities.insert(l->probabilities.end(), p, p + n);
    l->values.insert(l->values.end(), v, v + n);
    held.held_points += static_cast<std::size_t>(n);
    return true;
}

// ---- CollectorDecision -----------------------------------------------------------------------

CollectorDecision::CollectorDecision(DistributionCollector& collector, bool records)
    : c_(collector), records_(records) {
    if (!records_) return;
    utility_ = c_.current_utility_record != nullptr;
    in_first_ = true;
    if (may_hold(c_)) {
        held_ = true;
        current_ = held.acquire();
        held.stack.push_back(this);
        point_hooks_at_target(&c_);
        return;
    }
    snapshot_[0] = collector_area_take(c_);
    best_[0] = collector_area_take(c_);
    collector_copy_record(c_, snapshot_[0], c_.current_record);
    if (utility_) {
        snapshot_[1] = collector_area_take(c_);
        best_[1] = collector_area_take(c_);
        collector_copy_record(c_, snapshot_[1], c_.current_utility_record);
    }
}

CollectorDecision::~CollectorDecision() {
    if (held_) drop();
}

void CollectorDecision::release_lists() {
    held.release(current_);
    held.release(best_list_[0]);
    held.release(best_list_[1]);
    held_ = false;
}

// Leaves the stack of held decisions, giving back its lists.
void CollectorDecision::drop() {
    release_lists();
    if (!held.stack.empty() && held.stack.back() == this) held.stack.pop_back();
    point_hooks_at_target(&c_);
}

void CollectorDecision::begin_alternative(bool first) {
    if (!records_) return;
    in_first_ = first;
    if (first) return;
    if (held_) {
        // A list a best alternative keeps is left to it; the new alternative starts empty.
        if (held.list(current_).users > 1) {
            held.release(current_);
            current_ = held.acquire();
        } else {
            held.held_points -= held.list(current_).size();
            held.list(current_).clear();
        }
        return;
    }
    collector_copy_record(c_, c_.current_record, snapshot_[0]);
    if (snapshot_[1]) collector_copy_record(c_, c_.current_utility_record, snapshot_[1]);
}

void CollectorDecision::take(bool utility) {
    if (!records_) return;
    const int side = utility ? 1 : 0;
    if (held_) {
        if (utility && !utility_) return;
        held.release(best_list_[side]);
        best_list_[side] = current_;
        ++held.list(current_).users;
        best_first_[side] = in_first_;
        return;
    }
    if (utility) {
        if (best_[1]) collector_copy_record(c_, best_[1], c_.current_utility_record);
    } else {
        collector_copy_record(c_, best_[0], c_.current_record);
    }
}

void CollectorDecision::finish() {
    if (!records_) return;
    // A decision inside another held one adds to one list: both sides must keep the same
    // alternative.
    if (held_ && held.stack.size() > 1 && utility_ && best_list_[0] != best_list_[1])
        collector_settle_decisions();
    if (held_) {
        const bool nested = held.stack.size() > 1;
        void* const groups[2] = {c_.current_record, c_.current_utility_record};
        for (int side = 0; side < (nested || !utility_ ? 1 : 2); ++side) {
            const int k = best_list_[side];
            if (k < 0) continue;
            if (nested) {
                // Where the copies would have cleared the candidates: at the kept alternative's
                // start unless it was the first, and when the decision copies it back.
                PointList& outer = held.list(held.stack[held.stack.size() - 2]->current_);
                if (!best_first_[side]) outer.clears.push_back(outer.size());
                held.append(outer, held.list(k));
                outer.clears.push_back(outer.size());
            } else {
                if (!best_first_[side]) clear_candidates(c_, groups[side]);
                held.replay(c_, held.list(k), groups[side]);
                clear_candidates(c_, groups[side]);
            }
        }
        drop();
        return;
    }
    collector_copy_record(c_, c_.current_record, best_[0]);
    if (best_[1]) collector_copy_record(c_, c_.current_utility_record, best_[1]);
    collector_area_give_back(c_, best_[1] ? 4 : 2);
}

// The records as the copies would have them now: the decision's copy of the records as it found
// them (the current records, as the decisions around it left them), of its best alternative's so
// far, and the current records with the current alternative's points.
void CollectorDecision::settle() {
    void* const current[2] = {c_.current_record, c_.current_utility_record};
    for (int side = 0; side < (utility_ ? 2 : 1); ++side) {
        snapshot_[side] = collector_area_take(c_);
        best_[side] = collector_area_take(c_);
    }
    for (int side = 0; side < (utility_ ? 2 : 1); ++side) {
        collector_copy_record(c_, snapshot_[side], current[side]);
        const int k = best_list_[side];
        if (k >= 0 && best_[side]) {
            // The first alternative started from the records with their candidates, a later
            // one from a copy.
            collector_copy_record(c_, best_[side], current[side]);
            if (best_first_[side]) {
                for (int row = 0; row < row_count(c_); ++row) {
                    const DistributionRecord* from = collector_row(c_, current[side], row);
                    DistributionRecord* to = collector_row(c_, best_[side], row);
                    to->best = from->best;
                    to->second = from->second;
                }
            }
            held.replay(c_, held.list(k), best_[side]);
        }
        if (!in_first_) clear_candidates(c_, current[side]);
        held.replay(c_, held.list(current_), current[side]);
    }
}

void collector_trim_held_lists() {
    if (!held.stack.empty()) return;
    // Lists of a large run give their room back; those of a usual one keep it for the next run.
    constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
    for (const std::unique_ptr<PointList>& l : held.lists) {
        if (l->values.capacity() > kKeptCapacity) {
            std::vector<double>().swap(l->probabilities);
            std::vector<double>().swap(l->values);
            std::vector<std::size_t>().swap(l->clears);
        }
    }
}

void collector_settle_decisions() {
    if (held.stack.empty()) return;
    // Outermost first: each takes its copies after those of the decisions around it, and the
    // current records then hold what the next decision found.
    const std::vector<CollectorDecision*> stack = held.stack;
    held.stack.clear();
    collector_globals.holding = nullptr;
    for (CollectorDecision* d : stack) {
        d->settle();
        d->release_lists();
    }
}

}  // namespace jov
