// Reduced ordered decision diagrams for the cut-set code: a binary decision diagram (BDD) of
// the top event's function, and a zero-suppressed diagram (ZDD) of families of literal sets
// that holds the cut sets. Nodes live in one vector per diagram; a hash table keeps them
// unique and a direct-mapped cache remembers the results of the binary operations. collect()
// frees the nodes that given roots do not reach; their slots are used again.
//
// A ZDD reference is its node's index. A BDD reference is its node's index times two plus a
// complement bit: f and not-f share their nodes, negation costs nothing, and one terminal
// (false; true is its complement) ends every path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "faulttree/analysis/node_arrays.h"

namespace jov::ft {

using NodeRef = std::uint32_t;

namespace detail {

// The hash of a node (or of an operation's operands) that places it in the unique table (or in
// an operation cache).
inline std::size_t hash_node(std::int32_t top, std::uint32_t hi, std::uint32_t lo) {
    std::uint64_t h = static_cast<std::uint32_t>(top);
    h = h * 0x9E3779B97F4A7C15ull + hi;
    h = h * 0x9E3779B97F4A7C15ull + lo;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

enum : std::uint32_t { kOpAnd = 1, kOpUnion, kOpDiff, kOpJoin, kOpWithout, kOpMinimal };
// The op word of an empty cache entry.
inline constexpr std::uint32_t kNoOp = 0xFFFFFFFFu;

// A node index must stay below this so that it fits a NodeRef with room for the terminals and
// the complement bit.
inline constexpr std::size_t kMaxNodes = 0x7FFFFFF0u;

}  // namespace detail

// Thrown by a store when a new node would take its nodes in use past its budget.
struct DiagramBudgetExceeded {};

// A budget of nodes shared by stores that are built side by side on several threads: each store
// takes its nodes from it in steps, so that together they hold no more than the budget and a
// step for each store.
class SharedNodeBudget {
public:
    static constexpr std::size_t kStep = 4096;
    explicit SharedNodeBudget(std::size_t nodes) : left_(nodes) {}
    // False (and nothing taken) when fewer nodes are left.
    bool take(std::size_t nodes) {
        std::size_t left = left_.load();
        do {
            if (left < nodes) return false;
        } while (!left_.compare_exchange_weak(left, left - nodes));
        return true;
    }
    void give(std::size_t nodes) { left_.fetch_add(nodes); }

private:
    std::atomic<std::size_t> left_;
};

// Node storage shared by both diagram kinds. References 0 and 1 are the terminals (false and
// true, the empty family and the family of the empty set); shift says how a reference names
// its node: index = reference >> shift (0 for the ZDD; 1 for the BDD, whose node 0 is its one
// terminal).
class DiagramStore {
public:
    static constexpr NodeRef kZero = 0;
    static constexpr NodeRef kOne = 1;
    static constexpr std::int32_t kTerminalTop = std::numeric_limits<std::int32_t>::max();
    static constexpr std::int32_t kFreeTop = -1;

    explicit DiagramStore(unsigned shift = 0);

    std::int32_t top(NodeRef n) const { return nodes_[n].top; }
    NodeRef hi(NodeRef n) const { return nodes_[n].hi; }
    NodeRef lo(NodeRef n) const { return nodes_[n].lo; }
    // One past the greatest reference in use (freed slots included): arrays kept by reference
    // take this many entries.
    std::size_t size() const { return nodes_.size() << shift_; }
    // One past the greatest node index in use (freed slots included).
    std::size_t nodes() const { return nodes_.size(); }
    // The number of nodes in use.
    std::size_t live() const { return nodes_.size() - free_.size(); }
    // The most nodes in use; making one more throws DiagramBudgetExceeded.
    void set_node_budget(std::size_t budget) { budget_ = budget; }
    std::size_t node_budget() const { return budget_; }
    // Counts the nodes in use against a shared budget as well, until release_share(); running
    // past either budget, or past the most nodes a store can number, throws
    // DiagramBudgetExceeded.
    void share_budget(SharedNodeBudget* shared) { shared_ = shared; }
    bool shares_budget() const { return shared_ != nullptr; }
    // Gives back what this store took of the shared budget and leaves it.
    void release_share();
    // Leaves the shared budget as release_share() does, but keeps back up to `nodes` of what
    // this store took, for nodes copied out of it: the caller gives them back. Returns the
    // nodes kept back.
    std::size_t release_share_keeping(std::size_t nodes);

    // Frees every node that none of the roots reaches and forgets the cached results. The
    // nodes kept enter the table on up to `workers` threads, unless the store counts against a
    // shared budget (it is then one of several built side by side, each on its own thread).
    void collect(const std::vector<NodeRef>& roots, unsigned workers = 1);
    // Keeps only the nodes the roots reach, renumbered 2, 3, ... in their present order, and
    // rewrites the roots to their new numbers; forgets the cached results. Arrays kept by node
    // afterwards need only as many entries as there are nodes in use. The nodes kept are found
    // and enter the table on up to `workers` threads, as in collect().
    void compact(std::vector<NodeRef>& roots, unsigned workers = 1);
    // Makes room for `more` nodes besides those in use: the table then takes them without
    // growing on the way.
    void reserve(std::size_t more);
    // Gives back the operation cache's memory: the cache starts small again and grows with the
    // next operations.
    void release_cache();
    // Keeps the results of this store's operations in the cache of `lender` (a store of the
    // other kind, whose operation codes differ) until it is called again with null: two
    // diagrams worked on together then hold one cache between them. See CacheLoan.
    void borrow_cache(DiagramStore* lender) { lender_ = lender; }

protected:
    friend class SharedAnd;  // works on a BDD's table from several threads
    // The index of the node (top, hi, lo), made when it does not exist yet.
    NodeRef unique(std::int32_t top, NodeRef hi, NodeRef lo);
    std::int32_t node_top(std::size_t index) const { return nodes_[index].top; }
    NodeRef node_hi(std::size_t index) const { return nodes_[index].hi; }
    NodeRef node_lo(std::size_t index) const { return nodes_[index].lo; }

    bool cached(std::uint32_t op, NodeRef a, NodeRef b, NodeRef& result) const;
    void remember(std::uint32_t op, NodeRef a, NodeRef b, NodeRef result);

private:
    struct Node {
        std::int32_t top;
        NodeRef hi;
        NodeRef lo;
    };
    struct CacheEntry {
        std::uint32_t op;
        NodeRef a;
        NodeRef b;
        NodeRef result;
    };
    // A reference as the hashes take it: a BDD reference with its complement bit moved to the
    // top, so that references spread over the slots as node indexes do. BDD references are
    // mostly even (lo is never complemented): hashed as they are, they met in the
    // direct-mapped operation cache so often that its results were computed again; a hash
    // that mixes harder loses the nearness of related nodes' slots, which the look-ups gain from.
    NodeRef key(NodeRef r) const { return shift_ ? (r >> 1) | (r << 31) : r; }
    DiagramStore& cache_store() { return lender_ ? *lender_ : *this; }
    const DiagramStore& cache_store() const { return lender_ ? *lender_ : *this; }
    void grow_table();
    void forget_cached();
    NodeArray<char> reached_from(const std::vector<NodeRef>& roots, unsigned workers) const;  // by node index
    void rehash();  // enters every node in use into the (empty) table
    void rehash_on(unsigned workers);  // the same, on up to `workers` threads

    unsigned shift_ = 0;
    NodeRef first_node_ = 2;  // the first index that is not a terminal
    NodeVector<Node> nodes_;
    NodeVector<NodeRef> free_;  // freed slots, marked with kFreeTop
    ZeroedArray<NodeRef> table_;  // 0 = empty slot (terminals are never entered)
    NodeArray<CacheEntry> cache_;
    // A cache entry's op word holds the operation in its low kOpBits bits and the generation
    // it was made in above them; collect() starts a new generation. The threads of a shared
    // conjunction keep their results in the same cache, in words of their own kind (see
    // shared_and.cpp).
    static constexpr std::uint32_t kOpBits = 4;
    static constexpr std::uint32_t kMaxGeneration = (1u << (32 - kOpBits)) - 2;
    std::uint32_t generation_ = 0;
    DiagramStore* lender_ = nullptr;  // whose cache the operations use; null: this store's own
    std::uint32_t shared_epoch_ = 1;  // of the shared results; moves on when nodes are freed or renumbered
    std::size_t budget_ = SIZE_MAX;
    SharedNodeBudget* shared_ = nullptr;
    std::size_t taken_ = 0;  // of the shared budget
};

// A store's operations use another store's cache while this lives.
class CacheLoan {
public:
    CacheLoan(DiagramStore& borrower, DiagramStore& lender) : borrower_(borrower) { borrower.borrow_cache(&lender); }
    ~CacheLoan() { borrower_.borrow_cache(nullptr); }
    CacheLoan(const CacheLoan&) = delete;
    CacheLoan& operator=(const CacheLoan&) = delete;

private:
    DiagramStore& borrower_;
};

// BDD over levels 0..n-1 (level 0 on top); hi is the branch where the variable is true.
// top, hi and lo read a reference as the function it stands for: the branches of a complemented
// reference are the complements of its node's. A node's lo branch is never complemented, so a
// node's own function is false where all its variables are: the diagram of a structure without
// negations has no complemented edge but those to true, and sums its probabilities as a diagram
// without complement edges does.
class Bdd : public DiagramStore {
public:
    Bdd() : DiagramStore(1) {}
    std::int32_t top(NodeRef f) const { return node_top(f >> 1); }
    NodeRef hi(NodeRef f) const { return node_hi(f >> 1) ^ (f & 1u); }
    NodeRef lo(NodeRef f) const { return node_lo(f >> 1) ^ (f & 1u); }
    // The node a reference names (0 for the terminals), and whether it is complemented.
    static std::size_t node_of(NodeRef f) { return f >> 1; }
    static bool complemented(NodeRef f) { return (f & 1u) != 0; }

    NodeRef variable(std::int32_t level) { return make(level, kOne, kZero); }
    NodeRef make(std::int32_t level, NodeRef hi, NodeRef lo) {
        if (hi == lo) return hi;
        const NodeRef bit = lo & 1u;
        return (unique(level, hi ^ bit, lo ^ bit) << 1) | bit;
    }
    NodeRef apply_and(NodeRef a, NodeRef b);
    NodeRef apply_or(NodeRef a, NodeRef b) { return negate(apply_and(negate(a), negate(b))); }
    // apply_and on up to `workers` threads, the calling one among them, for conjunctions that
    // turn out large: they start as apply_and works, and those still running after some steps
    // are split into the conjunctions of their operands' cofactors below their top levels,
    // which the workers work out in this store side by side (see shared_and.cpp). Gives the
    // functions apply_and gives, and runs past the node budget where it does; only the numbers
    // of the new nodes may differ. Only on the thread that owns the store, while no other
    // thread uses it. The second form leaves each pair's conjunction in its first.
    NodeRef apply_and_on(unsigned workers, NodeRef a, NodeRef b) {
        if (workers < 2) return apply_and(a, b);
        std::vector<std::pair<NodeRef, NodeRef>> pairs{{a, b}};
        apply_and_on(workers, pairs);
        return pairs[0].first;
    }
    void apply_and_on(unsigned workers, std::vector<std::pair<NodeRef, NodeRef>>& pairs);
    // Many small conjunctions, each pair's left in its first: on up to `workers` threads from
    // the start, each pair on one thread, where there are enough for several for each.
    void apply_and_each_on(unsigned workers, std::vector<std::pair<NodeRef, NodeRef>>& pairs);
    NodeRef apply_or_on(unsigned workers, NodeRef a, NodeRef b) {
        return negate(apply_and_on(workers, negate(a), negate(b)));
    }
    static NodeRef negate(NodeRef a) { return a ^ 1u; }
};

// ZDD of families of sets of literals; literal l sits above literal m when l < m. hi holds the
// sets that contain the node's literal (without it), lo the sets that do not.
class Zdd : public DiagramStore {
public:
    NodeRef make(std::int32_t literal, NodeRef hi, NodeRef lo) {
        return hi == kZero ? lo : unique(literal, hi, lo);
    }
    NodeRef set_union(NodeRef a, NodeRef b);
    NodeRef set_difference(NodeRef a, NodeRef b);  // the sets of a that are not in b
    // Every set of a joined with every set of b, where every literal of b lies below every
    // literal of a: a with its sets ending in b's instead of the empty set.
    NodeRef join_below(NodeRef a, NodeRef b);
    // The sets of a that hold no set of b.
    NodeRef without_supersets(NodeRef a, NodeRef b);
    // The sets of a that hold no other set of a.
    NodeRef minimal(NodeRef a);
};

}  // namespace jov::ft
