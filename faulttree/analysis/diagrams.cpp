#include "faulttree/analysis/diagrams.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/errors.h"
#include "engine/worker_pool.h"

namespace jov::ft {

namespace {

constexpr std::size_t kInitialTable = 1u << 16;
constexpr std::size_t kInitialCache = 1u << 12;
constexpr std::size_t kMaxCache = 1u << 20;
// A walk over the nodes goes to the workers when it has at least this many nodes for each
// run, and in several runs for each worker.
constexpr std::size_t kLeastRun = 4096;
constexpr std::size_t kRunsPerWorker = 4;
// A marking from the roots goes to the workers once this many nodes for each are left to walk
// down from.
constexpr std::size_t kSeedsPerWorker = 64;

using detail::hash_node;
using detail::kOpAnd;
using detail::kOpDiff;
using detail::kOpJoin;
using detail::kOpMinimal;
using detail::kOpUnion;
using detail::kOpWithout;
using detail::kMaxNodes;
using detail::kNoOp;

}  // namespace

DiagramStore::DiagramStore(unsigned shift)
    : shift_(shift), first_node_(shift ? 1 : 2), table_(kInitialTable),
      cache_(kInitialCache, CacheEntry{kNoOp, 0, 0, 0}) {
    nodes_.push_back(Node{kTerminalTop, kZero, kZero});
    if (!shift) nodes_.push_back(Node{kTerminalTop, kOne, kOne});
}

NodeRef DiagramStore::unique(std::int32_t top, NodeRef hi, NodeRef lo) {
    std::size_t mask = table_.size() - 1;
    std::size_t slot = hash_node(top, key(hi), key(lo)) & mask;
    while (NodeRef n = table_[slot]) {
        const Node& node = nodes_[n];
        if (node.top == top && node.hi == hi && node.lo == lo) return n;
        slot = (slot + 1) & mask;
    }
    if (live() >= budget_) throw DiagramBudgetExceeded{};
    if (shared_ && live() >= taken_) {
        if (!shared_->take(SharedNodeBudget::kStep)) throw DiagramBudgetExceeded{};
        taken_ += SharedNodeBudget::kStep;
    }
    NodeRef n;
    if (!free_.empty()) {
        n = free_.back();
        free_.pop_back();
        nodes_[n] = Node{top, hi, lo};
    } else {
        if (nodes_.size() >= kMaxNodes) {
            if (shared_) throw DiagramBudgetExceeded{};  // the caller decides on its own thread
            raise_engine_error(kErrInsufficientMemory);
        }
        n = static_cast<NodeRef>(nodes_.size());
        nodes_.push_back(Node{top, hi, lo});
    }
    table_[slot] = n;
    if (live() * 2 > table_.size()) grow_table();
    // The cache grows with the diagram; growing forgets what it held.
    NodeArray<CacheEntry>& cache = cache_store().cache_;
    if (live() > cache.size() && cache.size() < kMaxCache) cache.assign(cache.size() * 4, CacheEntry{kNoOp, 0, 0, 0});
    return n;
}

void DiagramStore::grow_table() {
    table_.reset(table_.size() * 2);
    rehash();
}

void DiagramStore::reserve(std::size_t more) {
    // The freed slots are taken first; the rest come after the nodes.
    if (more > free_.size()) nodes_.reserve(nodes_.size() + (more - free_.size()));
    const std::size_t wanted = live() + more;
    std::size_t size = table_.size();
    while (wanted * 2 > size) size *= 2;
    if (size == table_.size()) return;
    table_.reset(size);
    rehash();
}

void DiagramStore::rehash() {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t n = first_node_; n < nodes_.size(); ++n) {
        const Node& node = nodes_[n];
        if (node.top == kFreeTop) continue;
        std::size_t slot = hash_node(node.top, key(node.hi), key(node.lo)) & mask;
        while (table_[slot]) slot = (slot + 1) & mask;
        table_[slot] = static_cast<NodeRef>(n);
    }
}

// Each thread enters a run of the nodes, taking an empty slot with a compare-and-swap; the
// fresh table's pages are faulted in by the threads that first write them.
void DiagramStore::rehash_on(unsigned workers) {
    const std::size_t mask = table_.size() - 1;
    const std::size_t first = first_node_, count = nodes_.size() - first_node_;
    const std::size_t runs = std::min<std::size_t>(kRunsPerWorker * std::size_t{workers}, count / kLeastRun + 1);
    if (workers < 2 || runs < 2) {
        rehash();
        return;
    }
    parallel_for(
        runs,
        [&](std::size_t r) {
            for (std::size_t n = first + r * count / runs; n < first + (r + 1) * count / runs; ++n) {
                const Node& node = nodes_[n];
                if (node.top == kFreeTop) continue;
                std::size_t slot = hash_node(node.top, key(node.hi), key(node.lo)) & mask;
                for (NodeRef empty = 0; !std::atomic_ref<NodeRef>(table_[slot]).compare_exchange_strong(
                         empty, static_cast<NodeRef>(n), std::memory_order_relaxed);
                     empty = 0)
                    slot = (slot + 1) & mask;
            }
        },
        workers);
}

// On several workers the nodes nearest the roots are marked first, breadth first, until there
// are enough of them to walk down from; each worker then walks down from the next of those not
// yet taken, depth first, and a node is marked by whichever walk reaches it first.
NodeArray<char> DiagramStore::reached_from(const std::vector<NodeRef>& roots, unsigned workers) const {
    NodeArray<char> reached(nodes_.size(), 0);
    std::vector<NodeRef> stack;
    auto reach = [&](NodeRef r) {
        const NodeRef n = r >> shift_;
        if (n >= first_node_ && !reached[n]) {
            reached[n] = 1;
            stack.push_back(n);
        }
    };
    for (NodeRef r : roots) reach(r);
    if (workers < 2 || nodes_.size() < kLeastRun * workers) {
        while (!stack.empty()) {
            const Node& node = nodes_[stack.back()];
            stack.pop_back();
            reach(node.hi);
            reach(node.lo);
        }
        return reached;
    }
    // Breadth first: the seeds are stack[from, end).
    std::size_t from = 0;
    while (from < stack.size() && stack.size() - from < kSeedsPerWorker * workers) {
        const Node& node = nodes_[stack[from++]];
        reach(node.hi);
        reach(node.lo);
    }
    std::atomic<std::size_t> next_seed{from};
    parallel_for(
        workers,
        [&](std::size_t) {
            std::vector<NodeRef> own;
            auto mark = [&](NodeRef r) {
                const NodeRef n = r >> shift_;
                if (n >= first_node_ && !std::atomic_ref<char>(reached[n]).load(std::memory_order_relaxed) &&
                    !std::atomic_ref<char>(reached[n]).exchange(1, std::memory_order_relaxed))
                    own.push_back(n);
            };
            for (std::size_t seed; (seed = next_seed.fetch_add(1, std::memory_order_relaxed)) < stack.size();) {
                own.push_back(stack[seed]);
                while (!own.empty()) {
                    const Node& node = nodes_[own.back()];
                    own.pop_back();
                    mark(node.hi);
                    mark(node.lo);
                }
            }
        },
        workers);
    return reached;
}

void DiagramStore::collect(const std::vector<NodeRef>& roots, unsigned workers) {
    if (shared_) workers = 1;
    const NodeArray<char> reached = reached_from(roots, workers);
    // The freed slots, highest first, so that the lowest are taken first. On the workers each
    // run of nodes counts its freed ones and then writes them where the runs above leave off.
    const std::size_t first = first_node_, count = nodes_.size() - first_node_;
    const std::size_t runs = std::min<std::size_t>(kRunsPerWorker * std::size_t{workers}, count / kLeastRun + 1);
    free_.clear();
    if (workers < 2 || runs < 2) {
        for (std::size_t n = nodes_.size(); n-- > first_node_;) {
            if (reached[n]) continue;
            nodes_[n] = Node{kFreeTop, kZero, kZero};
            free_.push_back(static_cast<NodeRef>(n));
        }
    } else {
        auto run_begin = [&](std::size_t r) { return first + r * count / runs; };
        std::vector<std::size_t> freed(runs + 1, 0);
        parallel_for(
            runs,
            [&](std::size_t r) {
                std::size_t c = 0;
                for (std::size_t n = run_begin(r); n < run_begin(r + 1); ++n) c += !reached[n];
                freed[r] = c;
            },
            workers);
        // at[r]: where run r's freed slots start in the list.
        std::vector<std::size_t> at(runs, 0);
        std::size_t total = 0;
        for (std::size_t r = runs; r-- > 0;) {
            at[r] = total;
            total += freed[r];
        }
        free_.grow_zeroed(total);
        parallel_for(
            runs,
            [&](std::size_t r) {
                std::size_t k = at[r];
                for (std::size_t n = run_begin(r + 1); n-- > run_begin(r);) {
                    if (reached[n]) continue;
                    nodes_[n] = Node{kFreeTop, kZero, kZero};
                    free_[k++] = static_cast<NodeRef>(n);
                }
            },
            workers);
    }
    if (workers > 1) {
        // The table keeps its pages, cleared on the workers: fresh ones would cost a fault each.
        const std::size_t size = table_.size(), parts = kRunsPerWorker * std::size_t{workers};
        parallel_for(
            parts,
            [&](std::size_t r) { std::fill(table_.begin() + r * size / parts, table_.begin() + (r + 1) * size / parts, 0); },
            workers);
        rehash_on(workers);
    } else {
        std::fill(table_.begin(), table_.end(), 0);
        rehash();
    }
    forget_cached();
    // What the freed nodes took of a shared budget goes back to it.
    while (shared_ && taken_ >= live() + 2 * SharedNodeBudget::kStep) {
        shared_->give(SharedNodeBudget::kStep);
        taken_ -= SharedNodeBudget::kStep;
    }
}

void DiagramStore::release_share() { release_share_keeping(0); }

std::size_t DiagramStore::release_share_keeping(std::size_t nodes) {
    const std::size_t kept = shared_ ? std::min(nodes, taken_) : 0;
    if (shared_) shared_->give(taken_ - kept);
    shared_ = nullptr;
    taken_ = 0;
    return kept;
}

void DiagramStore::compact(std::vector<NodeRef>& roots, unsigned workers) {
    if (shared_) workers = 1;
    const NodeArray<char> reached = reached_from(roots, workers);
    NodeArray<NodeRef> renumbered(nodes_.size());
    for (NodeRef n = 0; n < first_node_; ++n) renumbered[n] = n;
    NodeRef next = first_node_;
    for (std::size_t n = first_node_; n < nodes_.size(); ++n)
        if (reached[n]) renumbered[n] = next++;
    const NodeRef bits = (NodeRef{1} << shift_) - 1;
    auto moved = [&](NodeRef r) { return (renumbered[r >> shift_] << shift_) | (r & bits); };
    // A node moves to a number no greater than its own, so walking upwards never overwrites
    // a node still to be moved.
    for (std::size_t n = first_node_; n < nodes_.size(); ++n) {
        if (!reached[n]) continue;
        const Node node = nodes_[n];
        nodes_[renumbered[n]] = Node{node.top, moved(node.hi), moved(node.lo)};
    }
    nodes_.resize(next);
    free_.clear();
    std::size_t table_size = kInitialTable;
    while (table_size < 4 * nodes_.size()) table_size *= 2;
    table_.reset(table_size);
    rehash_on(workers);
    for (NodeRef& r : roots) r = moved(r);
    forget_cached();
}

void DiagramStore::release_cache() {
    NodeArray<CacheEntry>(kInitialCache, CacheEntry{kNoOp, 0, 0, 0}).swap(cache_);
}

// The cached results are forgotten by moving on to the next generation; the entries are
// cleared only when the generations run out.
void DiagramStore::forget_cached() {
    DiagramStore& c = cache_store();
    ++c.shared_epoch_;
    if (++c.generation_ > kMaxGeneration) {
        std::fill(c.cache_.begin(), c.cache_.end(), CacheEntry{kNoOp, 0, 0, 0});
        c.generation_ = 0;
    }
}

bool DiagramStore::cached(std::uint32_t op, NodeRef a, NodeRef b, NodeRef& result) const {
    const DiagramStore& c = cache_store();
    const CacheEntry& e = c.cache_[hash_node(static_cast<std::int32_t>(op), key(a), key(b)) & (c.cache_.size() - 1)];
    if (e.op != (op | c.generation_ << kOpBits) || e.a != a || e.b != b) return false;
    result = e.result;
    return true;
}

void DiagramStore::remember(std::uint32_t op, NodeRef a, NodeRef b, NodeRef result) {
    DiagramStore& c = cache_store();
    c.cache_[hash_node(static_cast<std::int32_t>(op), key(a), key(b)) & (c.cache_.size() - 1)] =
        CacheEntry{op | c.generation_ << kOpBits, a, b, result};
}

// OR is AND of the complements (see apply_or), so both share one cache, and f·g and g·f one
// entry.
NodeRef Bdd::apply_and(NodeRef a, NodeRef b) {
    if (a == kZero || b == kZero || a == negate(b)) return kZero;
    if (a == kOne || a == b) return b;
    if (b == kOne) return a;
    if (a > b) std::swap(a, b);
    NodeRef r;
    if (cached(kOpAnd, a, b, r)) return r;
    const std::int32_t ta = top(a), tb = top(b);
    const std::int32_t t = ta < tb ? ta : tb;
    const NodeRef h = apply_and(ta == t ? hi(a) : a, tb == t ? hi(b) : b);
    const NodeRef l = apply_and(ta == t ? lo(a) : a, tb == t ? lo(b) : b);
    r = make(t, h, l);
    remember(kOpAnd, a, b, r);
    return r;
}

NodeRef Zdd::set_union(NodeRef a, NodeRef b) {
    if (a == kZero) return b;
    if (b == kZero || a == b) return a;
    if (a > b) std::swap(a, b);
    NodeRef r;
    if (cached(kOpUnion, a, b, r)) return r;
    const std::int32_t ta = top(a), tb = top(b);
    if (ta < tb) {
        const NodeRef l = set_union(lo(a), b);
        r = make(ta, hi(a), l);
    } else if (tb < ta) {
        const NodeRef l = set_union(a, lo(b));
        r = make(tb, hi(b), l);
    } else {
        const NodeRef h = set_union(hi(a), hi(b));
        const NodeRef l = set_union(lo(a), lo(b));
        r = make(ta, h, l);
    }
    remember(kOpUnion, a, b, r);
    return r;
}

NodeRef Zdd::set_difference(NodeRef a, NodeRef b) {
    if (a == kZero || a == b) return kZero;
    if (b == kZero) return a;
    NodeRef r;
    if (cached(kOpDiff, a, b, r)) return r;
    const std::int32_t ta = top(a), tb = top(b);
    if (ta < tb) {
        const NodeRef l = set_difference(lo(a), b);
        r = make(ta, hi(a), l);
    } else if (tb < ta) {
        r = set_difference(a, lo(b));
    } else {
        const NodeRef h = set_difference(hi(a), hi(b));
        const NodeRef l = set_difference(lo(a), lo(b));
        r = make(ta, h, l);
    }
    remember(kOpDiff, a, b, r);
    return r;
}

NodeRef Zdd::join_below(NodeRef a, NodeRef b) {
    if (a == kZero || b == kZero) return kZero;
    if (a == kOne) return b;
    if (b == kOne) return a;
    NodeRef r;
    if (cached(kOpJoin, a, b, r)) return r;
    const NodeRef h = join_below(hi(a), b);
    const NodeRef l = join_below(lo(a), b);
    r = make(top(a), h, l);
    remember(kOpJoin, a, b, r);
    return r;
}

// A set x∪s of a (s in a's x-branch) holds a set t of b when t = x∪t' with t' ⊆ s (t' in b's
// x-branch) or t ⊆ s without x (t in b's other branch). Sets of b with a literal above a's top
// cannot be held by a set of a.
NodeRef Zdd::without_supersets(NodeRef a, NodeRef b) {
    if (a == kZero || b == kOne || a == b) return kZero;
    if (b == kZero) return a;
    NodeRef r;
    if (cached(kOpWithout, a, b, r)) return r;
    const std::int32_t ta = top(a), tb = top(b);
    if (tb < ta) {
        r = without_supersets(a, lo(b));
    } else if (ta < tb) {
        const NodeRef h = without_supersets(hi(a), b);
        const NodeRef l = without_supersets(lo(a), b);
        r = make(ta, h, l);
    } else {
        const NodeRef h = without_supersets(without_supersets(hi(a), hi(b)), lo(b));
        const NodeRef l = without_supersets(lo(a), lo(b));
        r = make(ta, h, l);
    }
    remember(kOpWithout, a, b, r);
    return r;
}

// The sets with the top literal are minimal when they are minimal among themselves and hold
// no set without it.
NodeRef Zdd::minimal(NodeRef a) {
    if (a <= kOne) return a;
    NodeRef r;
    if (cached(kOpMinimal, a, 0, r)) return r;
    const NodeRef l = minimal(lo(a));
    const NodeRef h = without_supersets(minimal(hi(a)), l);
    r = make(top(a), h, l);
    remember(kOpMinimal, a, 0, r);
    return r;
}

}  // namespace jov::ft
