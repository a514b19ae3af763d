// Conjunctions of BDDs worked out by several threads in one store.
//
// They start on the calling thread as apply_and works. When they are still running after
// kSerialSteps steps, those left are split: their operands' cofactors below their top levels
// give conjunctions enough for every worker to take several in turn, and those are worked out
// side by side. The nodes above them are then made on the calling thread. Many small conjunctions
// given together (apply_and_each_on) skip both: each goes whole to a worker from the start.
//
// The threads share the store's unique table. A thread that makes a node takes a free slot of
// the store for it, writes the node there and enters it into the table with a compare-and-swap,
// so that a node two threads make at once is entered once (the other keeps its slot for its
// next node). Neither the table nor the slots can grow while the threads work on them, so room
// is made beforehand; when the room runs out the threads stop, the room is doubled and the
// conjunctions not finished are taken up again, the nodes made so far staying in the store.
// Every node the threads make is one that apply_and makes too, so that where the room is all
// the node budget leaves, the conjunctions not finished are finished on the calling thread,
// which runs past the budget exactly where apply_and does.
//
// The threads keep their results in the store's cache too, in entries of their own kind, whose
// first word holds a sequence number, odd while a thread writes the entry: a reader that finds
// it odd, or changed after reading the entry, takes it as a miss, so that it never uses half of
// one result and half of another. The word also holds the epoch the entry was written in: the
// store's epoch moves on when it frees nodes, so that the entries of an earlier epoch, which
// may name slots made again since, are misses. The store's own operations take these entries
// for misses, and the threads theirs.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/worker_pool.h"
#include "faulttree/analysis/diagrams.h"

namespace jov::ft {

namespace {

// Steps (conjunctions not found in the cache) a conjunction takes on the calling thread before
// it is split: a few milliseconds, so that the many small ones never pay for the workers.
constexpr std::size_t kSerialSteps = std::size_t{1} << 13;
// The split goes down until there are this many conjunctions for each worker (they differ in
// size by far, so each worker takes several in turn), or none is left to split. Near the top
// of a fault tree's diagrams most cofactors settle at once, so the split may go down many
// levels (no more than there are variables).
constexpr std::size_t kPartsPerWorker = 32;
// The room first made for the nodes of a shared conjunction: at least this many, and at least
// an eighth of the nodes in use.
constexpr std::size_t kLeastRoom = std::size_t{1} << 16;
// The free slots a thread takes at a time, so that the threads seldom meet on the count.
constexpr std::size_t kSlotBlock = 64;

struct StepsRunOut {};
struct RoomRunOut {};

constexpr NodeRef kNone = 0xFFFFFFFFu;

// The first word of an entry the threads write: kSharedMark in the low bits, where the store's
// own entries hold their operation (never that), the count above it (odd while the entry is
// written) and the epoch above kEpochShift. Epochs run from 1 to kMostEpoch: the store marks an
// empty entry with kNoOp, all bits set, which is thus no entry of theirs.
constexpr std::uint32_t kSharedMark = 0xFu;
constexpr unsigned kCountShift = 4;
constexpr unsigned kEpochShift = 20;
constexpr std::uint32_t kCountMask = (std::uint32_t{1} << (kEpochShift - kCountShift)) - 1;
constexpr std::uint32_t kMostEpoch = (std::uint32_t{1} << (32 - kEpochShift)) - 2;

constexpr std::uint32_t shared_word(std::uint32_t epoch, std::uint32_t count) {
    return epoch << kEpochShift | (count & kCountMask) << kCountShift | kSharedMark;
}

template <class T>
std::atomic_ref<T> atomic(T& v) {
    return std::atomic_ref<T>(v);
}

}  // namespace

class SharedAnd {
public:
    static void run(Bdd& bdd, unsigned workers, std::vector<std::pair<NodeRef, NodeRef>>& pairs);
    static void run_each(Bdd& bdd, unsigned workers, std::vector<std::pair<NodeRef, NodeRef>>& pairs);
    static bool one_thread(const Bdd& bdd, unsigned workers);

private:
    SharedAnd(Bdd& bdd, unsigned workers) : bdd_(bdd), workers_(workers) {}

    // apply_and that throws StepsRunOut once it has taken `steps` steps; the nodes it made and
    // the results it cached stay.
    NodeRef counted(NodeRef a, NodeRef b, std::size_t& steps);
    // Works out the pairs from `from` on, each pair's conjunction left in its first.
    void shared(unsigned workers, std::vector<std::pair<NodeRef, NodeRef>>& pairs, std::size_t from);
    std::vector<NodeRef> side_by_side(unsigned workers, const std::vector<std::pair<NodeRef, NodeRef>>& parts);

    // A conjunction of the split: settled (its result known), a part (worked out by a worker),
    // or split further into the conjunctions of its operands' cofactors on `top`.
    struct Item {
        NodeRef a;
        NodeRef b;
        NodeRef result = kNone;
        std::int32_t top = 0;
        std::size_t hi = 0;  // items
        std::size_t lo = 0;
        bool split = false;
    };
    // What one thread of the shared phase works with: the slot it took and did not use, and
    // the block of free slots it took (by the order they are taken in) and has not used yet.
    struct Worker {
        SharedAnd& shared;
        NodeRef spare = 0;
        std::size_t next = 0;
        std::size_t end = 0;
        void give_back(std::vector<NodeRef>& unused) const;
        NodeRef conjoin(NodeRef a, NodeRef b);
        NodeRef make(std::int32_t top, NodeRef hi, NodeRef lo);
        NodeRef unique(std::int32_t top, NodeRef hi, NodeRef lo);
        NodeRef take_slot();
    };

    static bool settled(NodeRef a, NodeRef b, NodeRef& r);
    std::size_t item_of(NodeRef a, NodeRef b);
    void make_room(std::size_t room);
    void end_phase(const std::vector<std::vector<NodeRef>>& unused);
    bool look_up(NodeRef a, NodeRef b, NodeRef& r) const;
    void keep(NodeRef a, NodeRef b, NodeRef r);
    NodeRef finish(std::size_t item);

    Bdd& bdd_;
    const unsigned workers_;
    std::vector<Item> items_;
    std::unordered_map<std::uint64_t, std::size_t> item_index_;
    // The shared phase: its slots are the fresh ones after the nodes (fresh_ from fresh_first_
    // on), then the free ones it started with, taken from the back of the free list; the
    // slots taken of them (in blocks) and the room made.
    NodeRef slot_at(std::size_t i) const;
    std::size_t fresh_first_ = 0;
    std::size_t fresh_ = 0;
    std::size_t free_at_start_ = 0;
    std::atomic<std::size_t> taken_{0};
    std::size_t room_ = 0;
    std::uint32_t epoch_ = 0;  // of the shared cache
};

bool SharedAnd::settled(NodeRef a, NodeRef b, NodeRef& r) {
    if (a == Bdd::kZero || b == Bdd::kZero || a == Bdd::negate(b)) {
        r = Bdd::kZero;
        return true;
    }
    if (a == Bdd::kOne || a == b) {
        r = b;
        return true;
    }
    if (b == Bdd::kOne) {
        r = a;
        return true;
    }
    return false;
}

NodeRef SharedAnd::counted(NodeRef a, NodeRef b, std::size_t& steps) {
    NodeRef r;
    if (settled(a, b, r)) return r;
    if (a > b) std::swap(a, b);
    if (bdd_.cached(detail::kOpAnd, a, b, r)) return r;
    if (steps-- == 0) throw StepsRunOut{};
    const std::int32_t ta = bdd_.top(a), tb = bdd_.top(b);
    const std::int32_t t = ta < tb ? ta : tb;
    const NodeRef h = counted(ta == t ? bdd_.hi(a) : a, tb == t ? bdd_.hi(b) : b, steps);
    const NodeRef l = counted(ta == t ? bdd_.lo(a) : a, tb == t ? bdd_.lo(b) : b, steps);
    r = bdd_.make(t, h, l);
    bdd_.remember(detail::kOpAnd, a, b, r);
    return r;
}

std::size_t SharedAnd::item_of(NodeRef a, NodeRef b) {
    Item item;
    if (!settled(a, b, item.result)) {
        if (a > b) std::swap(a, b);
        const std::uint64_t key = (std::uint64_t{a} << 32) | b;
        if (const auto found = item_index_.find(key); found != item_index_.end()) return found->second;
        item_index_.emplace(key, items_.size());
        if (!bdd_.cached(detail::kOpAnd, a, b, item.result)) item.result = kNone;
    }
    item.a = a;
    item.b = b;
    items_.push_back(item);
    return items_.size() - 1;
}

void SharedAnd::shared(unsigned workers, std::vector<std::pair<NodeRef, NodeRef>>& pairs, std::size_t from) {
    // The split, a level at a time.
    std::vector<std::size_t> roots;
    for (std::size_t i = from; i < pairs.size(); ++i) roots.push_back(item_of(pairs[i].first, pairs[i].second));
    // A pair given twice is one item (item_of), split once.
    std::vector<std::size_t> level;
    std::vector<char> listed(items_.size(), 0);
    for (std::size_t r : roots)
        if (items_[r].result == kNone && !listed[r]) {
            listed[r] = 1;
            level.push_back(r);
        }
    const std::size_t wanted = kPartsPerWorker * workers;
    while (!level.empty() && level.size() < wanted) {
        std::vector<std::size_t> next;
        for (std::size_t i : level) {
            const NodeRef x = items_[i].a, y = items_[i].b;
            const std::int32_t tx = bdd_.top(x), ty = bdd_.top(y);
            const std::int32_t t = tx < ty ? tx : ty;
            const std::size_t before = items_.size();
            const std::size_t hi = item_of(tx == t ? bdd_.hi(x) : x, ty == t ? bdd_.hi(y) : y);
            const std::size_t lo = item_of(tx == t ? bdd_.lo(x) : x, ty == t ? bdd_.lo(y) : y);
            items_[i].top = t;
            items_[i].hi = hi;
            items_[i].lo = lo;
            items_[i].split = true;
            for (std::size_t k = before; k < items_.size(); ++k)
                if (items_[k].result == kNone) next.push_back(k);
        }
        level = std::move(next);
    }
    const std::vector<std::size_t> parts = std::move(level);
    std::vector<std::pair<NodeRef, NodeRef>> operands;
    operands.reserve(parts.size());
    for (std::size_t p : parts) operands.emplace_back(items_[p].a, items_[p].b);
    std::vector<NodeRef> results = side_by_side(workers, operands);
    for (std::size_t p = 0; p < parts.size(); ++p) items_[parts[p]].result = results[p];
    for (std::size_t i = from; i < pairs.size(); ++i) pairs[i].first = finish(roots[i - from]);
}

// The conjunctions of the pairs, side by side, in rooms doubled until they fit.
std::vector<NodeRef> SharedAnd::side_by_side(unsigned workers, const std::vector<std::pair<NodeRef, NodeRef>>& parts) {
    std::vector<NodeRef> results(parts.size(), kNone);
    std::size_t room = std::max(kLeastRoom, bdd_.live() / 8);
    auto all_done = [&results] {
        return std::all_of(results.begin(), results.end(), [](NodeRef r) { return r != kNone; });
    };
    while (!all_done()) {
        // No more room than the budget leaves.
        const DiagramStore& s = bdd_;
        const std::size_t allowed = s.budget_ > s.live() ? s.budget_ - s.live() : 0;
        const bool last = room >= allowed;
        if (last) room = allowed;
        if (room > 0) {
            make_room(room);
            // Each worker takes its own run of neighbouring parts, which share the most, and
            // then the last ones left in the longest other run.
            const std::size_t lanes = std::min<std::size_t>(workers, parts.size());
            std::vector<std::pair<std::size_t, std::size_t>> runs(lanes);
            for (std::size_t c = 0; c < lanes; ++c)
                runs[c] = {c * parts.size() / lanes, (c + 1) * parts.size() / lanes};
            std::mutex claiming;
            bool stopped = false;
            // A lane takes one part at a time, or where there are many small ones for each lane
            // (conjunctions given side by side, not split) an eighth of what is left of the run,
            // so that the lanes seldom meet on the lock.
            const bool many = parts.size() > 2 * kPartsPerWorker * lanes;
            auto taken = [many](std::size_t left) { return many ? std::max<std::size_t>(1, left / 8) : 1; };
            auto claim = [&](std::size_t c, std::size_t& p, std::size_t& q) {
                const std::lock_guard<std::mutex> lock(claiming);
                if (stopped) return false;
                if (runs[c].first < runs[c].second) {
                    p = runs[c].first;
                    q = p + taken(runs[c].second - p);
                    runs[c].first = q;
                    return true;
                }
                std::size_t from_run = c;
                for (std::size_t k = 0; k < lanes; ++k)
                    if (runs[k].second - runs[k].first > runs[from_run].second - runs[from_run].first) from_run = k;
                auto& [first, second] = runs[from_run];
                if (first == second) return false;
                q = second;
                p = q - taken(second - first);
                second = p;
                return true;
            };
            std::vector<std::vector<NodeRef>> unused(lanes);
            std::exception_ptr failed;
            try {
                parallel_for(
                    lanes,
                    [&](std::size_t c) {
                        Worker worker{*this};
                        try {
                            std::size_t p = 0, q = 0;
                            while (claim(c, p, q))
                                for (; p < q; ++p)
                                    if (results[p] == kNone) results[p] = worker.conjoin(parts[p].first, parts[p].second);
                        } catch (...) {
                            {
                                const std::lock_guard<std::mutex> lock(claiming);
                                stopped = true;
                            }
                            worker.give_back(unused[c]);
                            throw;
                        }
                        worker.give_back(unused[c]);
                    },
                    workers);
            } catch (const RoomRunOut&) {
            } catch (...) {
                failed = std::current_exception();
            }
            end_phase(unused);
            if (failed) std::rethrow_exception(failed);
        }
        if (last) {
            // What the budget leaves is used up: the rest runs on as apply_and does, and
            // throws where it does.
            for (std::size_t p = 0; p < parts.size(); ++p)
                if (results[p] == kNone) results[p] = bdd_.apply_and(parts[p].first, parts[p].second);
            break;
        }
        room *= 2;
    }
    return results;
}

// The nodes above the parts, made on the calling thread.
NodeRef SharedAnd::finish(std::size_t i) {
    if (items_[i].result == kNone) {
        const NodeRef h = finish(items_[i].hi);
        const NodeRef l = finish(items_[i].lo);
        items_[i].result = bdd_.make(items_[i].top, h, l);
        bdd_.remember(detail::kOpAnd, items_[i].a, items_[i].b, items_[i].result);
    }
    return items_[i].result;
}

// Slots for `room` nodes and a table that takes them, before the threads start.
void SharedAnd::make_room(std::size_t room) {
    DiagramStore& s = bdd_;
    const std::size_t more = s.free_.size() < room ? room - s.free_.size() : 0;
    if (s.nodes_.size() + more > detail::kMaxNodes) throw DiagramBudgetExceeded{};
    std::size_t table = s.table_.size();
    while (2 * (s.live() + room) > table) table *= 2;
    if (table != s.table_.size()) {
        // The nodes enter the larger table on the workers.
        s.table_.reset(table);
        s.rehash_on(workers_);
    }
    // The fresh slots are zero until a thread writes its node there; those not taken are
    // dropped again at the end of the phase.
    fresh_first_ = s.nodes_.size();
    fresh_ = more;
    s.nodes_.grow_zeroed(fresh_first_ + more);
    // Epochs once run out, the entries of earlier ones are dropped.
    if (s.shared_epoch_ > kMostEpoch) {
        s.shared_epoch_ = 1;
        std::fill(s.cache_.begin(), s.cache_.end(), DiagramStore::CacheEntry{detail::kNoOp, 0, 0, 0});
    }
    epoch_ = s.shared_epoch_;
    free_at_start_ = s.free_.size();
    taken_.store(0);
    room_ = room;
}

NodeRef SharedAnd::slot_at(std::size_t i) const {
    const DiagramStore& s = bdd_;
    return static_cast<NodeRef>(i < fresh_ ? fresh_first_ + i : s.free_[free_at_start_ - 1 - (i - fresh_)]);
}

// The fresh slots not taken are dropped and the free ones taken leave the free list; the
// slots threads took and did not use are freed.
void SharedAnd::end_phase(const std::vector<std::vector<NodeRef>>& unused) {
    DiagramStore& s = bdd_;
    const std::size_t taken = std::min(taken_.load(), room_);
    const std::size_t fresh = std::min(taken, fresh_);
    s.nodes_.resize(fresh_first_ + fresh);
    s.free_.resize(free_at_start_ - (taken - fresh));
    for (const std::vector<NodeRef>& slots : unused)
        for (NodeRef n : slots) {
            s.nodes_[n] = DiagramStore::Node{DiagramStore::kFreeTop, Bdd::kZero, Bdd::kZero};
            s.free_.push_back(n);
        }
}

void SharedAnd::Worker::give_back(std::vector<NodeRef>& unused) const {
    if (spare) unused.push_back(spare);
    for (std::size_t i = next; i < end; ++i) unused.push_back(shared.slot_at(i));
}

bool SharedAnd::look_up(NodeRef a, NodeRef b, NodeRef& r) const {
    const DiagramStore& s = bdd_;
    auto& e = const_cast<DiagramStore::CacheEntry&>(
        s.cache_[detail::hash_node(detail::kOpAnd, s.key(a), s.key(b)) & (s.cache_.size() - 1)]);
    const std::uint32_t word = atomic(e.op).load(std::memory_order_acquire);
    if ((word & kSharedMark) != kSharedMark || (word >> kCountShift & 1u) || word >> kEpochShift != epoch_) return false;
    const NodeRef ea = atomic(e.a).load(std::memory_order_relaxed);
    const NodeRef eb = atomic(e.b).load(std::memory_order_relaxed);
    const NodeRef er = atomic(e.result).load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (atomic(e.op).load(std::memory_order_relaxed) != word || ea != a || eb != b) return false;
    r = er;
    return true;
}

void SharedAnd::keep(NodeRef a, NodeRef b, NodeRef r) {
    DiagramStore& s = bdd_;
    auto& e = s.cache_[detail::hash_node(detail::kOpAnd, s.key(a), s.key(b)) & (s.cache_.size() - 1)];
    std::uint32_t word = atomic(e.op).load(std::memory_order_relaxed);
    const bool ours = (word & kSharedMark) == kSharedMark && word != detail::kNoOp;
    // An entry another thread is writing is left to it.
    if (ours && (word >> kCountShift & 1u)) return;
    const std::uint32_t count = ours ? (word >> kCountShift) + 1 : 1;
    if (!atomic(e.op).compare_exchange_strong(word, shared_word(epoch_, count), std::memory_order_relaxed)) return;
    std::atomic_thread_fence(std::memory_order_release);
    atomic(e.a).store(a, std::memory_order_relaxed);
    atomic(e.b).store(b, std::memory_order_relaxed);
    atomic(e.result).store(r, std::memory_order_relaxed);
    atomic(e.op).store(shared_word(epoch_, count + 1), std::memory_order_release);
}

NodeRef SharedAnd::Worker::conjoin(NodeRef a, NodeRef b) {
    NodeRef r;
    if (settled(a, b, r)) return r;
    if (a > b) std::swap(a, b);
    if (shared.look_up(a, b, r)) return r;
    const Bdd& bdd = shared.bdd_;
    const std::int32_t ta = bdd.top(a), tb = bdd.top(b);
    const std::int32_t t = ta < tb ? ta : tb;
    const NodeRef h = conjoin(ta == t ? bdd.hi(a) : a, tb == t ? bdd.hi(b) : b);
    const NodeRef l = conjoin(ta == t ? bdd.lo(a) : a, tb == t ? bdd.lo(b) : b);
    r = make(t, h, l);
    shared.keep(a, b, r);
    return r;
}

NodeRef SharedAnd::Worker::make(std::int32_t top, NodeRef hi, NodeRef lo) {
    if (hi == lo) return hi;
    const NodeRef bit = lo & 1u;
    return (unique(top, hi ^ bit, lo ^ bit) << 1) | bit;
}

NodeRef SharedAnd::Worker::take_slot() {
    if (spare) return std::exchange(spare, 0);
    if (next == end) {
        const std::size_t first = shared.taken_.fetch_add(kSlotBlock, std::memory_order_relaxed);
        if (first >= shared.room_) throw RoomRunOut{};
        next = first;
        end = std::min(first + kSlotBlock, shared.room_);
    }
    return shared.slot_at(next++);
}

// The node's index: the one in the table, else a slot of this thread's entered there.
NodeRef SharedAnd::Worker::unique(std::int32_t top, NodeRef hi, NodeRef lo) {
    DiagramStore& s = shared.bdd_;
    const std::size_t mask = s.table_.size() - 1;
    std::size_t slot = detail::hash_node(top, s.key(hi), s.key(lo)) & mask;
    NodeRef mine = 0;
    for (;;) {
        NodeRef n = atomic(s.table_[slot]).load(std::memory_order_acquire);
        if (!n) {
            if (!mine) {
                mine = take_slot();
                s.nodes_[mine] = DiagramStore::Node{top, hi, lo};
            }
            if (atomic(s.table_[slot]).compare_exchange_strong(n, mine, std::memory_order_acq_rel,
                                                                std::memory_order_acquire))
                return mine;
        }
        const DiagramStore::Node& node = s.nodes_[n];
        if (node.top == top && node.hi == hi && node.lo == lo) {
            if (mine) spare = mine;
            return n;
        }
        slot = (slot + 1) & mask;
    }
}

// A store counted against a shared budget is itself one of several built side by side. So is
// one that keeps its results in another store's cache.
bool SharedAnd::one_thread(const Bdd& bdd, unsigned workers) {
    return workers < 2 || bdd.shared_ || bdd.lender_;
}

void SharedAnd::run_each(Bdd& bdd, unsigned workers, std::vector<std::pair<NodeRef, NodeRef>>& pairs) {
    if (one_thread(bdd, workers) || pairs.size() < kPartsPerWorker * workers) {
        for (auto& [a, b] : pairs) a = bdd.apply_and(a, b);
        return;
    }
    // Each pair not settled at once is a part of its own: no split, and so no items.
    SharedAnd shared(bdd, workers);
    std::vector<std::pair<NodeRef, NodeRef>> parts;
    std::vector<std::size_t> of;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto& [a, b] = pairs[i];
        if (a > b) std::swap(a, b);
        NodeRef r;
        if (settled(a, b, r) || bdd.cached(detail::kOpAnd, a, b, r)) {
            a = r;
        } else {
            parts.emplace_back(a, b);
            of.push_back(i);
        }
    }
    const std::vector<NodeRef> results = shared.side_by_side(workers, parts);
    for (std::size_t k = 0; k < of.size(); ++k) pairs[of[k]].first = results[k];
}

void SharedAnd::run(Bdd& bdd, unsigned workers, std::vector<std::pair<NodeRef, NodeRef>>& pairs) {
    if (one_thread(bdd, workers)) {
        for (auto& [a, b] : pairs) a = bdd.apply_and(a, b);
        return;
    }
    SharedAnd shared(bdd, workers);
    std::size_t steps = kSerialSteps;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        try {
            pairs[i].first = shared.counted(pairs[i].first, pairs[i].second, steps);
        } catch (const StepsRunOut&) {
            shared.shared(workers, pairs, i);
            return;
        }
    }
}

void Bdd::apply_and_on(unsigned workers, std::vector<std::pair<NodeRef, NodeRef>>& pairs) {
    SharedAnd::run(*this, workers, pairs);
}

void Bdd::apply_and_each_on(unsigned workers, std::vector<std::pair<NodeRef, NodeRef>>& pairs) {
    SharedAnd::run_each(*this, workers, pairs);
}

}  // namespace jov::ft
