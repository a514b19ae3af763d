/*
 * Rewrites and, or and not gates over binary events so that an event reaching a gate along several
 * paths is conditioned on once, not multiplied as if its occurrences were independent. Walks along
 * the referrer lists number the operators upward, then find the highest operator where an event's
 * paths meet; this level decides which gates need rewriting. Operators are then taken from the
 * lowest level up: operands become decision-diagram terms that are combined, parked for a waiting
 * parent or written back as nodes and leaves. The steps share marks, node flags and levels, so
 * their order in Run matters.
 */
#include "lang/fault_tree_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "core/stack_guard.h"
#include "lang/compiled_model.h"
#include "lang/declarations.h"
#include "lang/expr.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

namespace {

// Internal errors of inconsistent leaf chains.
constexpr int kInternalLeafNotInCell = 1001;
constexpr int kInternalLeafChain = 1002;
constexpr int kInternalReferrerList = 1003;
constexpr int kInternalLeafUnlinked = 1007;

// Work flags of operator nodes during the pass.
constexpr std::uint32_t kNodeReached = 0x4000;
// Set together with kNodeReached when the path from the event to the node was not made of valid
// operand references and operators alone. A later path to the same node has to agree with it.
constexpr std::uint32_t kNodeInvalidPath = 0x2000;

// The terms one pass may make: conditioning on shared events doubles the work per event, and a
// tree past this budget stops with "Insufficient memory." before the process runs out of memory.
constexpr std::size_t kTermBudgetBytes = std::size_t{1} << 30;
// What a term takes with its entry in the table of terms, and a remembered result.
constexpr std::size_t kTermBytes = 160;
// With no remembered results the budget ends near 6.7 million terms (2^30 / 160); with no terms it
// ends near 16.8 million results (2^30 / 64).
constexpr std::size_t kResultBytes = 64;

constexpr const char* kNotSupported = "Operator not supported";
constexpr const char* kInvalidExpression = "Invalid fault tree expression";

bool is_operator(const CodeNode* n) { return n && (n->opcode & kFaultTreeOpcodeBit) != 0; }
bool is_term(const CodeNode* n) { return n && (n->opcode & 0xF000) == kTermOpcode; }
// During the pass slot 1 packs two numbers, the level in the high word and the operand count in
// the low word. The operands start at slot 2.
int node_level(const CodeNode* n) { return int_pair_high(n->slots[1]); }
int operand_count(const CodeNode* n) { return int_pair_low(n->slots[1]); }

// The leaves of such a cell are owned by an Event and not by a Symbol, so this has to be tested
// before the owner pointer is cast.
bool in_probability_cell(const CodeLeaf* l) {
    return l->cell && (l->cell->flags & kCellEventProbability);
}
// The Symbol that owns a leaf's cell; an attribute or distribution leaf has none.
Symbol* owner_symbol(const CodeLeaf* l) {
    if (in_probability_cell(l) || (l->flags & kLeafAttribute)) return nullptr;
    return static_cast<Symbol*>(l->owner);
}

// The word for the error messages, chosen by the low byte of the opcode.
const char* operator_word(const CodeNode* n) {
    switch (n->opcode & 0xFF) {
    case 0x18:
        return "and";
    case 0x14:
        return "or";
    case 0x26:
        return "not";
    default:
        return "?";
    }
}

// Puts the arguments in place of the %s marks in order. The inserted text is not scanned again, so
// a name that contains a percent sign comes out as it is, and a %s left over after the last
// argument stays in the text.
std::string quoted_message(const char* format, std::initializer_list<std::string> args) {
    std::string out;
    auto it = args.begin();
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && it != args.end()) {
            out += *it++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

CodeLeaf* chain_of(ValueCell* cell) { return cell_leaf_chain_of(cell); }
// A cell with an influence record keeps its chain inside the record, because its code pointer
// already leads to the record; writing the head over that pointer would lose the record.
void set_chain(ValueCell* cell, CodeLeaf* head) {
    if (cell->flags & kCellInfluenceRecord)
        static_cast<InfluenceRecord*>(cell->code)->chain = head;
    else
        cell->code = head;
}

// The nodes on the walk from a leaf (or node) to the root of its cell, lowest first.
std::vector<CodeNode*> nodes_above(void* parent, std::int32_t slot) {
    std::vector<CodeNode*> nodes;
    // A negative slot marks the root, whose parent is the cell and not a node, so the slot is
    // tested before the cast. A leaf that is the whole definition of its cell has a negative slot
    // itself and gives an empty list.
    while (slot >= 0 && parent) {
        auto* n = static_cast<CodeNode*>(parent);
        nodes.push_back(n);
        slot = n->slot;
        parent = n->parent;
    }
    return nodes;
}

// ---- Terms while the pass builds them -----------------------------------------------------

struct Term;
// One side of a term: Absent counts as 0, Constant is the number c, and Sub is the further term t.
struct Branch {
    enum Kind { Absent, Constant, Sub } kind = Absent;
    double c = 0.0;
    Term* t = nullptr;
};
// p(X)·T + (1 − p(X))·F on the event X, or a constant when X is null.
struct Term {
    Symbol* event = nullptr;
    double constant = 0.0;
    Branch T, F;
};

// Where a finished term is to be attached: its cell, the cell's owner and
// the leaf after which its leaves go (null: the head of the chain).
struct Place {
    ValueCell* cell = nullptr;
    void* owner = nullptr;
    CodeLeaf* anchor = nullptr;
};

// A finished term whose parent operator still waits in a bucket. It has no nodes or leaves yet;
// the parent either takes it as an operand or has it attached in its slot.
struct PendingTerm {
    Term* term;
    Place place;
};

// The work state of one run. Terms belong to the pass and go with it, while the nodes, leaves,
// symbols and cells it makes come from the model's compile pool and outlive it.
class Pass {
public:
    explicit Pass(CompiledModel& model) : model_(model) {}
    void Run();

private:
    // The level lives in the high word of the operator's count slot while the
    // pass runs; the interpreter reads the whole slot as the count afterwards.
    void SetLevel(CodeNode* n, int level) {
        n->slots[1] = make_int_pair(operand_count(n), level);
        leveled_.insert(n);
    }
    // Goes through the recorded nodes and not through the cells, because rewriting can cut a node
    // off from the leaf chains while its level is still set.
    void ClearLevels() {
        for (CodeNode* n : leveled_) n->slots[1] = make_int_pair(operand_count(n), 0);
    }

    // ---- Binaries, marks, ranks ----
    std::vector<Symbol*> Binaries() const {
        // This is a snapshot: hidden values and constants appended to the list later do not turn
        // up in a vector taken before, so the loops in Run do not meet them.
        std::vector<Symbol*> out;
        for (Symbol* s = declaration_globals.declaration_marks.binary_first; s; s = s->next_binary)
            out.push_back(s);
        return out;
    }
    // A mark is the number of the marking round it was made in: clearing all marks starts a
    // new round, whatever the number of symbols (the walks from each basic event clear them
    // once per event).
    bool Marked(Symbol* s) const {
        auto it = marks_.find(s);
        return it != marks_.end() && it->second == mark_round_;
    }
    void Mark(Symbol* s) { marks_[s] = mark_round_; }
    void Unmark(Symbol* s) {
        // Rounds start at 1 and grow, so 0 is not a current round and storing it takes the mark
        // off.
        if (auto it = marks_.find(s); it != marks_.end()) it->second = 0;
    }
    void ClearMarks() { ++mark_round_; }
    // Hands out the next free number on a level, making room for levels not seen before. A
    // negative level counts as level 0.
    std::int32_t NextOrder(int level) {
        if (level < 0) level = 0;
        if (static_cast<std::size_t>(level) >= level_counts_.size())
            level_counts_.resize(level + 1, 0);
        return level_counts_[level]++;
    }
    // Numbers a symbol once. A second number would change its rank while terms built on the old
    // rank are still in use.
    void Number(Symbol* s) {
        if (s->fault_tree_marks & kFaultTreeNumbered) return;
        s->fault_tree_order = NextOrder(s->fault_tree_level);
        s->fault_tree_marks |= kFaultTreeNumbered;
    }

    // Gives the operators above b their level by the longest path. From start 1, an or inside an
    // and above b get 1 and 2, and the symbol owning that expression is followed from 3. The mark
    // on b lasts only for its own walk: it breaks cycles, yet lets a longer path come through the
    // same symbol again.
    void AssignLevels(Symbol* b, int start);
    int RaiseLevels(Symbol* s, int a);
    void CheckReferences(Symbol* b, Symbol* s, bool invalid, bool first);
    void PropagateLevel(Symbol* b, Symbol* s);
    void Bucket(Symbol* b);
    void BuildStructures();
    FaultTreeStructure* Structure(ValueCell* cell);
    // Copies an operator tree into the compile pool, nested operators included. A leaf operand is
    // stored as the symbol it reads, so the copy does not depend on leaves that rewriting unlinks;
    // other values are taken over unchanged.
    FaultTreeStructure* CopyStructure(CodeNode* node);
    void Rewrite(CodeNode* node);

    // ---- Terms ----
    // A term's key in the table that keeps each term once.
    struct TermKey {
        Symbol* event;
        double constant;
        Branch T, F;
        bool operator==(const TermKey& o) const;
    };
    struct TermKeyHash {
        std::size_t operator()(const TermKey& k) const;
    };
    // An operation's key in the table of results: the operation, its operands, its constant.
    enum OpKind : int { kOpNot, kOpScale, kOpOrConstant, kOpAnd, kOpOr };
    // Parts that an operation does not use are null or 0.0, so Not of t is {kOpNot, t, null, 0.0}.
    // Comparing operands by pointer is enough because equal terms are one object.
    struct OpKey {
        int op;
        const Term* a;
        const Term* b;
        double c;
        bool operator==(const OpKey& o) const { return op == o.op && a == o.a && b == o.b && c == o.c; }
    };
    struct OpKeyHash {
        std::size_t operator()(const OpKey& k) const {
            std::uint64_t c;
            std::memcpy(&c, &k.c, sizeof c);
            std::uint64_t h = (reinterpret_cast<std::uintptr_t>(k.a) * 0x9E3779B97F4A7C15ull) ^
                              (reinterpret_cast<std::uintptr_t>(k.b) + 0x632BE59BD9B4E019ull * (c + 1)) ^
                              static_cast<std::uint64_t>(k.op);
            return static_cast<std::size_t>(h ^ (h >> 31));
        }
    };
    // Sub branches are compared by pointer, which works because their terms come from the table
    // that keeps each term once.
    static bool SameBranch(const Branch& x, const Branch& y);
    Term* Make(Symbol* event, Branch T, Branch F);
    // The terms with their entries in the table of terms, and the remembered results.
    void CheckBudget() const {
        // Tested before a term or a result is added, so the pass stops with an engine error while
        // its tables are still bounded.
        if (terms_.size() * kTermBytes + done_.size() * kResultBytes >= kTermBudgetBytes)
            raise_engine_error(kErrInsufficientMemory);
    }
    void Remember(const OpKey& key, Term* result) {
        CheckBudget();
        done_.emplace(key, result);
    }
    Term* NewTerm(Symbol* event) {
        CheckBudget();
        terms_.emplace_back();
        terms_.back().event = event;
        return &terms_.back();
    }
    // p(X): the event term with T = 1 and no F.
    Term* P(Symbol* event) { return Make(event, Branch{Branch::Constant, 1.0, nullptr}, Branch{}); }
    Term* Constant(double c);
    // A constant 0 becomes Absent, so a zero side has one form. The comparison of branches and the
    // shortcuts for absent sides depend on this.
    Branch AsBranch(Term* t) {
        Branch b;
        if (!t->event) {
            if (t->constant != 0.0) {
                b.kind = Branch::Constant;
                b.c = t->constant;
            }
        } else {
            b.kind = Branch::Sub;
            b.t = t;
        }
        return b;
    }
    // The way back from AsBranch: an absent side reads as the constant 0.
    Term* BranchTerm(const Branch& b) {
        if (b.kind == Branch::Sub) return b.t;
        return Constant(b.kind == Branch::Constant ? b.c : 0.0);
    }
    bool Ranks(const Term* a, const Term* b) const;  // a ranks above b
    Term* Not(const Term* t);
    Term* And(const Term* a, const Term* b);
    Term* Or(const Term* a, const Term* b);
    Term* Scale(const Term* t, double c);
    Term* OrConstant(const Term* t, double c);

    Term* OperandToTerm(CodeNode* node, int slot, int level, const Place& place);
    Term* ReadTerm(CodeNode* root, ValueCell* cell);
    Symbol* Hidden(int level);
    Term* CutChildren(Term* t, int level, std::unordered_map<const Term*, Term*>& cut);
    Term* ShareParts(Term* t, const std::unordered_map<const Term*, int>& paths,
                     std::unordered_map<const Term*, Term*>& written, bool root);
    void Attach(Term* t, void* parent, std::int32_t slot, const Place& place);
    CodeNode* Build(Term* t, void* parent, std::int32_t slot, const Place& place,
                    std::vector<CodeLeaf*>& leaves);
    void RemoveLeaf(CodeLeaf* leaf);
    // Splits the chain of the first cell in two, keeping the order within each part, and gives the
    // moved leaves their new cell and owner. The second cell's chain is replaced, so that cell has
    // to be empty beforehand. The caller then hangs the node itself under its new cell.
    void MoveSubtree(CodeNode* node, ValueCell* from, ValueCell* to, Symbol* owner);
    Place PlaceOf(CodeNode* node);
    bool SharedOperand(CodeNode* node, int slot);

    CompiledModel& model_;
    std::unordered_map<Symbol*, std::uint64_t> marks_;
    std::uint64_t mark_round_ = 1;
    // Means two things in turn: the highest operator level while levels are given, and from the
    // bucket step on the highest level of a basic event.
    int maxlevel_ = 0;
    // Also used twice: during CheckReferences it records how an event reached a node, and from
    // Bucket on an entry means that the operator has not been rewritten yet.
    std::unordered_map<CodeNode*, std::uint32_t> node_flags_;
    // The nodes flagged for the current event, so that their flags can be dropped before the next
    // event without going through the whole map.
    std::vector<CodeNode*> visited_;
    std::vector<std::vector<CodeNode*>> buckets_;
    // The next free number on each level.
    std::vector<std::int32_t> level_counts_;
    // Keyed by the waiting parent operator and the operand slot the term belongs in.
    std::map<std::pair<CodeNode*, int>, PendingTerm> pending_;
    // A deque, because terms point at each other and growing at the end leaves the addresses of
    // its elements unchanged.
    std::deque<Term> terms_;
    std::unordered_map<TermKey, Term*, TermKeyHash> unique_;
    std::unordered_map<OpKey, Term*, OpKeyHash> done_;
    // The hidden values that hold a part of a term written out once, with the part's term.
    std::unordered_map<Symbol*, Term*> shared_parts_;
    std::unordered_set<CodeNode*> leveled_;
};

// ---- Levels -------------------------------------------------------------------------------

void Pass::AssignLevels(Symbol* b, int start) {
    check_native_stack();
    Mark(b);
    for (CodeLeaf* leaf = b->referrer_list; leaf; leaf = leaf->next_referrer) {
        int i = start;
        bool stopped = false;
        for (CodeNode* n : nodes_above(leaf->parent, leaf->slot)) {
            if (!is_operator(n)) continue;
            // A level already this high came from a path at least as long, and what lies above was
            // numbered from there, so the walk can end.
            if (node_level(n) >= i) {
                stopped = true;
                break;
            }
            SetLevel(n, i);
            maxlevel_ = std::max(maxlevel_, i);
            ++i;
        }
        if (stopped) continue;
        Symbol* owner = owner_symbol(leaf);
        if (owner && !Marked(owner)) AssignLevels(owner, i);
    }
    Unmark(b);
}

// Moves operators up as late as their users permit and returns the latest level at which an
// operator reading s may stand. Suppose the highest level is 3 and s, entered with a = 1, is read
// by one operator of a gate that nothing reads. That gate returns 4, d is 2, the slack is 2, so
// the operator moves to level 3 and 3 is returned.
int Pass::RaiseLevels(Symbol* s, int a) {
    check_native_stack();
    // Marks stay set across the calls from Run, so a symbol met again gives the answer stored for
    // it, and a cycle ends here too.
    if (Marked(s)) return s->fault_tree_latest_start;
    Mark(s);
    int best = maxlevel_ + 1;
    for (CodeLeaf* leaf = s->referrer_list; leaf; leaf = leaf->next_referrer) {
        Symbol* owner = owner_symbol(leaf);
        if (!owner) continue;
        std::vector<CodeNode*> ops;
        for (CodeNode* n : nodes_above(leaf->parent, leaf->slot))
            if (is_operator(n)) ops.push_back(n);
        const int d = a + static_cast<int>(ops.size());
        const int f = RaiseLevels(owner, d);
        // How many levels later the owner could start than this path makes it. With no slack the
        // operators keep their levels but still limit the result; with a negative value neither
        // changes.
        const int slack = f - d;
        if (slack > 0) {
            const int i = a + slack;
            best = std::min(best, i);
            for (std::size_t k = 0; k < ops.size(); ++k) SetLevel(ops[k], i + static_cast<int>(k));
        } else if (slack == 0) {
            best = std::min(best, a);
        }
    }
    s->fault_tree_latest_start = best;
    return best;
}

// Walks up from the basic event b, with s the symbol reached so far, and raises two numbers on b:
// its level, the highest operator where valid paths from b meet, and its order, the highest
// operator that reads b directly. For b in two ors of level 1 under one and of level 2, the second
// walk meets the and, so the level becomes 2, while the order comes from the ors and is 1.
void Pass::CheckReferences(Symbol* b, Symbol* s, bool invalid, bool first) {
    check_native_stack();
    Mark(s);
    for (CodeLeaf* leaf = s->referrer_list; leaf; leaf = leaf->next_referrer) {
        // A series is a valid operand when it is read relatively at index 0; any other reference
        // to it makes the rest of the path invalid.
        bool path_invalid = invalid;
        if (s->kind == kKwSeries && !((leaf->flags & kLeafRelative) && leaf->index == 0))
            path_invalid = true;
        // While first holds, nothing but bare references lies between b and s, so an operator
        // directly above this leaf has b itself as an operand.
        if (first && !path_invalid && leaf->slot >= 0) {
            auto* parent = static_cast<CodeNode*>(leaf->parent);
            if (is_operator(parent) && node_level(parent) > b->fault_tree_order)
                b->fault_tree_order = node_level(parent);
        }
        bool stopped = false;
        for (CodeNode* n : nodes_above(leaf->parent, leaf->slot)) {
            if (!is_operator(n)) {
                // The result of a node that is not a gate is no longer an event, so the operators
                // further up are reached by an invalid path as well.
                path_invalid = true;
                continue;
            }
            auto it = node_flags_.find(n);
            if (it != node_flags_.end() && (it->second & kNodeReached)) {
                // Paths that meet at an operator have to agree on validity. The message names the
                // symbol or event that owns the expression when there is one.
                if (((it->second & kNodeInvalidPath) != 0) != path_invalid) {
                    if (Symbol* owner = owner_symbol(leaf)) {
                        raise_error_text(
                            quoted_message("An \"%s\" operator in an expression for \"%s\" contains an invalid reference to \"%s\"",
                                           {operator_word(n), std::string(owner->name_view()),
                                            std::string(b->name_view())}));
                    }
                    if (in_probability_cell(leaf) && leaf->owner) {
                        const auto* e = static_cast<const Event*>(leaf->owner);
                        raise_error_text(
                            quoted_message("An \"%s\" operator in an expression for \"%s\" "
                                           "contains an invalid reference to \"%s\"",
                                           {operator_word(n), std::string(e->name, e->name_length),
                                            std::string(b->name_view())}));
                    }
                    raise_error_text(
                        quoted_message("An \"%s\" operator contains an invalid reference to \"%s\"",
                                       {operator_word(n), std::string(b->name_view())}));
                }
                // A second valid path from b arrives here, so b has to stay conditioned on up to
                // this level.
                if (!path_invalid)
                    b->fault_tree_level = std::max(b->fault_tree_level, node_level(n));
                stopped = true;
                break;
            }
            node_flags_[n] = path_invalid ? (kNodeReached | kNodeInvalidPath) : kNodeReached;
            visited_.push_back(n);
        }
        if (stopped) continue;
        Symbol* o = owner_symbol(leaf);
        if (!o || Marked(o)) continue;
        if (o->fault_tree_marks & kFaultTreeOperand) {
            if (path_invalid) continue;
            // The first leaf of each segment's definition, in the cells 0, 2, 4 and so on, has to
            // read an operand; a series that mixes in plain values is refused.
            if (o->kind == kKwSeries && std::abs(o->segment_count) > 1) {
                for (int i = 0; i < std::abs(o->segment_count); ++i) {
                    ValueCell* cell = symbol_cell(o, 2 * i);
                    CodeLeaf* head = cell ? chain_of(cell) : nullptr;
                    if (!head || !head->symbol ||
                        !(head->symbol->fault_tree_marks & kFaultTreeOperand))
                        raise_error_text(
                            quoted_message("Series \"%s\" is initialized with a combination of events, values and/or numbers.",
                                           {std::string(o->name_view())}));
                }
            }
            // A binary reached validly from an event is computed from it, so it loses the basic
            // mark and the later loops in Run no longer start from it.
            o->fault_tree_marks &= ~kFaultTreeBasic;
            CheckReferences(b, o, false, first && leaf->slot < 0);
        } else {
            // A symbol that is not an operand may still be read by gates further up. The walk goes
            // on with an invalid path so that those references are found and compared.
            CheckReferences(b, o, true, false);
        }
    }
}

// Raises each operand built on b to at least the level of b. A gate then shows by its own level
// that something inside it is still shared higher up, which SharedOperand and OperandToTerm test
// without looking into its definition.
void Pass::PropagateLevel(Symbol* b, Symbol* s) {
    check_native_stack();
    Mark(s);
    for (CodeLeaf* leaf = s->referrer_list; leaf; leaf = leaf->next_referrer) {
        Symbol* o = owner_symbol(leaf);
        if (!o || Marked(o)) continue;
        if ((o->fault_tree_marks & kFaultTreeOperand) && o->fault_tree_level < b->fault_tree_level)
            o->fault_tree_level = b->fault_tree_level;
        PropagateLevel(b, o);
    }
}

// Sorts the operators above b into buckets by level. Marks and node flags are kept from one event
// to the next, so an operator above several events enters one bucket once.
void Pass::Bucket(Symbol* b) {
    check_native_stack();
    Mark(b);
    for (CodeLeaf* leaf = b->referrer_list; leaf; leaf = leaf->next_referrer) {
        bool stopped = false;
        for (CodeNode* n : nodes_above(leaf->parent, leaf->slot)) {
            if (!is_operator(n)) continue;
            // Operators more than one level above the highest basic event are left out, along with
            // what lies above them on this walk; no event's paths meet up there, so they can stay
            // plain operators.
            if (node_flags_.count(n) || node_level(n) > maxlevel_ + 1) {
                stopped = true;
                break;
            }
            // The entry remains until Rewrite takes the node, which lets an operand's Rewrite see
            // that its parent is still to come.
            node_flags_[n] = kNodeReached;
            buckets_[static_cast<std::size_t>(std::max(node_level(n), 0))].push_back(n);
        }
        if (stopped) continue;
        Symbol* o = owner_symbol(leaf);
        if (o && !Marked(o)) Bucket(o);
    }
}

// ---- Structures -----------------------------------------------------------------------------

FaultTreeStructure* Pass::CopyStructure(CodeNode* node) {
    const int count = std::max(operand_count(node), 0);
    const std::size_t bytes =
        sizeof(FaultTreeStructure) + static_cast<std::size_t>(count) * sizeof(TaggedValue);
    auto* s = static_cast<FaultTreeStructure*>(
        pool_alloc_checked(model_.compile_pool, static_cast<std::uint32_t>(bytes)));
    std::memset(static_cast<void*>(s), 0, bytes);
    s->opcode = node->opcode;
    s->count = count;
    for (int i = 0; i < count; ++i) {
        const TaggedValue v = node->slots[2 + i];
        if (value_tag(v) == kTagFaultNode)
            s->operands[i] = make_tagged(kTagFaultNode, CopyStructure(value_pointer<CodeNode>(v)));
        else if (value_tag(v) == kTagFaultLeaf)
            s->operands[i] = make_tagged(kTagFaultLeaf, value_pointer<CodeLeaf>(v)->symbol);
        else
            s->operands[i] = v;
    }
    return s;
}

// An empty definition or a bare reference has no operator tree and gives null; a definition whose
// root is not a gate is an error.
FaultTreeStructure* Pass::Structure(ValueCell* cell) {
    CodeLeaf* leaf = cell ? chain_of(cell) : nullptr;
    if (!leaf || leaf->slot < 0) return nullptr;
    std::vector<CodeNode*> nodes = nodes_above(leaf->parent, leaf->slot);
    CodeNode* root = nodes.back();
    if (!is_operator(root)) raise_error_text(kInvalidExpression);
    return CopyStructure(root);
}

// Records the gates as they were written. Run calls this before the first Rewrite, which unlinks
// leaves and replaces operator nodes.
void Pass::BuildStructures() {
    for (Symbol* b : Binaries()) {
        if (b->fault_tree_marks & kFaultTreeBasic) continue;
        // A series gets an array with one entry per segment, with room for at least one pointer
        // even when it has no segments.
        if (b->kind == kKwSeries) {
            const int n = std::abs(b->segment_count);
            auto* array = static_cast<FaultTreeStructure**>(pool_alloc_checked(
                model_.compile_pool, static_cast<std::uint32_t>(std::max(n, 1) * sizeof(void*))));
            for (int i = 0; i < n; ++i) array[i] = Structure(symbol_cell(b, 2 * i));
            b->fault_tree_structure = array;
        } else {
            b->fault_tree_structure = Structure(symbol_cell(b, 0));
        }
    }
}

// ---- Term algebra ---------------------------------------------------------------------------

// Terms are made once for each (event, T, F) and never changed, and each operation on them is
// remembered by its operands: a term is a decision diagram whose shared parts are shared, and
// the operations take time in the product of their operands' sizes. As trees copied into every
// branch, the terms of gates that share events under several intermediate gates doubled with
// each shared event.
bool Pass::SameBranch(const Branch& x, const Branch& y) {
    if (x.kind != y.kind) return false;
    if (x.kind == Branch::Constant) return x.c == y.c;
    return x.kind == Branch::Absent || x.t == y.t;
}

// Hashes what the equality compares: the number of a constant branch by its bits and otherwise the
// pointer, which is null for an absent one.
std::size_t Pass::TermKeyHash::operator()(const TermKey& k) const {
    std::uint64_t h = reinterpret_cast<std::uintptr_t>(k.event);
    auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x9E3779B97F4A7C15ull; };
    auto bits = [](double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, sizeof v);
        return v;
    };
    mix(bits(k.constant));
    for (const Branch* b : {&k.T, &k.F}) {
        mix(static_cast<std::uint64_t>(b->kind));
        mix(b->kind == Branch::Constant ? bits(b->c) : reinterpret_cast<std::uintptr_t>(b->t));
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}

bool Pass::TermKey::operator==(const TermKey& o) const {
    return event == o.event && (event || constant == o.constant) && SameBranch(T, o.T) && SameBranch(F, o.F);
}

// The term p(event)·T + (1 − p(event))·F, made when it does not exist yet: both branches
// dropped make 0, both 1 make 1, and equal branches make the branch itself.
Term* Pass::Make(Symbol* event, Branch T, Branch F) {
    if (event) {
        if (T.kind == Branch::Absent && F.kind == Branch::Absent) return Constant(0.0);
        if (SameBranch(T, F)) return BranchTerm(T);
    }
    if (T.kind == Branch::Sub && !T.t) T = Branch{};
    TermKey key{event, 0.0, T, F};
    if (auto it = unique_.find(key); it != unique_.end()) return it->second;
    Term* t = NewTerm(event);
    t->T = T;
    t->F = F;
    unique_.emplace(key, t);
    return t;
}

Term* Pass::Constant(double c) {
    TermKey key{nullptr, c, Branch{}, Branch{}};
    if (auto it = unique_.find(key); it != unique_.end()) return it->second;
    Term* t = NewTerm(nullptr);
    t->constant = c;
    unique_.emplace(key, t);
    return t;
}

// Orders the events from the top of a term down: higher level first, then higher number, with
// constants below any event. Events that stay shared longest thus lie on top, and what lies below
// a given level can be cut off as whole parts.
bool Pass::Ranks(const Term* a, const Term* b) const {
    if (!a->event) return false;
    if (!b->event) return true;
    const Symbol* x = a->event;
    const Symbol* y = b->event;
    if (x->fault_tree_level != y->fault_tree_level)
        return x->fault_tree_level > y->fault_tree_level;
    return x->fault_tree_order > y->fault_tree_order;
}

// Complements both sides and keeps the event. P(X) has T = 1 and no F, so its complement has no T
// and F = 1, which is 1 − p(X).
Term* Pass::Not(const Term* t) {
    check_native_stack();
    if (!t->event) return Constant(1.0 - t->constant);
    const OpKey key{kOpNot, t, nullptr, 0.0};
    if (auto it = done_.find(key); it != done_.end()) return it->second;
    Term* r = Make(t->event, AsBranch(Not(BranchTerm(t->T))), AsBranch(Not(BranchTerm(t->F))));
    Remember(key, r);
    return r;
}

// Multiplies the constants at the ends by c. Absent sides stay absent, and a factor of 0 gives the
// constant 0 without a walk.
Term* Pass::Scale(const Term* t, double c) {
    check_native_stack();
    if (!t->event) return Constant(t->constant * c);
    if (c == 0.0) return Constant(0.0);
    const OpKey key{kOpScale, t, nullptr, c};
    if (auto it = done_.find(key); it != done_.end()) return it->second;
    Term* r = Make(t->event, t->T.kind == Branch::Absent ? Branch{} : AsBranch(Scale(BranchTerm(t->T), c)),
                   t->F.kind == Branch::Absent ? Branch{} : AsBranch(Scale(BranchTerm(t->F), c)));
    Remember(key, r);
    return r;
}

// Combines a term with an independent constant by a + c − a·c at its ends. P(X) with 0.25 gets T =
// 1 and F = 0.25. An absent side has to be visited here, since 0 turns into c.
Term* Pass::OrConstant(const Term* t, double c) {
    check_native_stack();
    if (!t->event) return Constant(t->constant + c - t->constant * c);
    const OpKey key{kOpOrConstant, t, nullptr, c};
    if (auto it = done_.find(key); it != done_.end()) return it->second;
    Term* r = Make(t->event, AsBranch(OrConstant(BranchTerm(t->T), c)), AsBranch(OrConstant(BranchTerm(t->F), c)));
    Remember(key, r);
    return r;
}

// With the same event on top the sides are multiplied separately, so P(X) and P(X) give P(X) and
// not p(X) squared. With different events the higher ranked one goes on top and the other term is
// carried into its sides: for X above Y with 0.1 and 0.2, T is P(Y) and F is absent, which gives
// 0.02.
Term* Pass::And(const Term* a, const Term* b) {
    check_native_stack();
    if (!a->event && !b->event) return Constant(a->constant * b->constant);
    // The operation is commutative, so ordering the operands by address lets both orders find the
    // same remembered result.
    if (b < a) std::swap(a, b);
    const OpKey key{kOpAnd, a, b, 0.0};
    if (auto it = done_.find(key); it != done_.end()) return it->second;
    Term* r;
    if (a->event && b->event && a->event == b->event) {
        Branch out[2];
        for (int k = 0; k < 2; ++k) {
            const Branch& x = k ? a->F : a->T;
            const Branch& y = k ? b->F : b->T;
            if (x.kind == Branch::Absent || y.kind == Branch::Absent) continue;
            out[k] = AsBranch(And(BranchTerm(x), BranchTerm(y)));
        }
        r = Make(a->event, out[0], out[1]);
    } else {
        const Term* hi = a;
        const Term* lo = b;
        if (Ranks(lo, hi)) std::swap(hi, lo);
        if (!hi->event) {
            r = Scale(lo, hi->constant);
        } else {
            Branch out[2];
            for (int k = 0; k < 2; ++k) {
                const Branch& x = k ? hi->F : hi->T;
                if (x.kind == Branch::Absent) continue;
                out[k] = x.kind == Branch::Constant ? AsBranch(Scale(lo, x.c)) : AsBranch(And(x.t, lo));
            }
            r = Make(hi->event, out[0], out[1]);
        }
    }
    Remember(key, r);
    return r;
}

// Works side by side like And, so P(X) or P(X) stays P(X). For X above Y with 0.1 and 0.2, T is 1
// and F is P(Y), which gives 0.1 + 0.9 · 0.2 = 0.28.
Term* Pass::Or(const Term* a, const Term* b) {
    check_native_stack();
    if (!a->event && !b->event)
        return Constant(a->constant + b->constant - a->constant * b->constant);
    if (b < a) std::swap(a, b);
    const OpKey key{kOpOr, a, b, 0.0};
    if (auto it = done_.find(key); it != done_.end()) return it->second;
    Term* r;
    if (a->event && b->event && a->event == b->event) {
        Branch out[2];
        for (int k = 0; k < 2; ++k) {
            const Branch& x = k ? a->F : a->T;
            const Branch& y = k ? b->F : b->T;
            out[k] = AsBranch(Or(BranchTerm(x), BranchTerm(y)));
        }
        r = Make(a->event, out[0], out[1]);
    } else {
        const Term* hi = a;
        const Term* lo = b;
        if (Ranks(lo, hi)) std::swap(hi, lo);
        if (!hi->event) {
            r = OrConstant(lo, hi->constant);
        } else {
            Branch out[2];
            for (int k = 0; k < 2; ++k) {
                const Branch& x = k ? hi->F : hi->T;
                // Where the upper term is 0 the result is the other term itself; where it is 1 the
                // result is 1 whatever the other term holds.
                if (x.kind == Branch::Absent)
                    out[k] = AsBranch(const_cast<Term*>(lo));
                else if (x.kind == Branch::Constant)
                    out[k] = AsBranch(x.c == 1.0 ? Constant(1.0) : OrConstant(lo, x.c));
                else
                    out[k] = AsBranch(Or(x.t, lo));
            }
            r = Make(hi->event, out[0], out[1]);
        }
    }
    Remember(key, r);
    return r;
}

// ---- Leaves and cells -----------------------------------------------------------------------

void Pass::RemoveLeaf(CodeLeaf* leaf) {
    // A leaf is in two singly linked lists, the chain of its cell and the referrers of its symbol,
    // and has to leave both. Its parent, cell and symbol fields keep their values. A leaf missing
    // from either list is an internal error.
    ValueCell* cell = leaf->cell;
    if (!cell) fatal_internal_error(kInternalLeafUnlinked);
    CodeLeaf* head = chain_of(cell);
    if (head == leaf) {
        set_chain(cell, leaf->next_leaf);
    } else {
        CodeLeaf* p = head;
        while (p && p->next_leaf != leaf) p = p->next_leaf;
        if (!p) fatal_internal_error(kInternalLeafChain);
        p->next_leaf = leaf->next_leaf;
    }
    leaf->next_leaf = nullptr;
    if (Symbol* s = leaf->symbol) {
        if (s->referrer_list == leaf) {
            s->referrer_list = leaf->next_referrer;
        } else {
            CodeLeaf* p = s->referrer_list;
            while (p && p->next_referrer != leaf) p = p->next_referrer;
            if (!p) fatal_internal_error(kInternalReferrerList);
            p->next_referrer = leaf->next_referrer;
        }
    }
    leaf->next_referrer = nullptr;
}

// Moves the leaves under `node` from one cell's chain to another's, in order.
void Pass::MoveSubtree(CodeNode* node, ValueCell* from, ValueCell* to, Symbol* owner) {
    CodeLeaf* kept_head = nullptr;
    CodeLeaf* kept_tail = nullptr;
    CodeLeaf* moved_head = nullptr;
    CodeLeaf* moved_tail = nullptr;
    bool found = false;
    for (CodeLeaf* l = chain_of(from); l;) {
        CodeLeaf* next = l->next_leaf;
        l->next_leaf = nullptr;
        bool under = false;
        // The test walks up from the leaf, so it depends on the parent links of the nodes and not
        // on where the leaf stands in the chain.
        for (CodeNode* n : nodes_above(l->parent, l->slot)) under = under || n == node;
        CodeLeaf*& head = under ? moved_head : kept_head;
        CodeLeaf*& tail = under ? moved_tail : kept_tail;
        if (tail)
            tail->next_leaf = l;
        else
            head = l;
        tail = l;
        if (under) {
            found = true;
            l->cell = to;
            l->owner = owner;
        }
        l = next;
    }
    if (!found) fatal_internal_error(kInternalLeafNotInCell);
    set_chain(from, kept_head);
    set_chain(to, moved_head);
}

// A hidden value made by the pass, appended to the binary list.
Symbol* Pass::Hidden(int level) {
    auto* h = static_cast<Symbol*>(pool_alloc_checked(model_.compile_pool, sizeof(Symbol)));
    std::memset(static_cast<void*>(h), 0, sizeof(Symbol));
    auto* cell =
        static_cast<ValueCell*>(pool_alloc_checked(model_.compile_pool, sizeof(ValueCell)));
    *cell = ValueCell{kCellProbability, nullptr, 0.0};
    h->kind = kKwValue;
    h->value_flags = kValueProb;
    h->fault_tree_marks = kFaultTreeHiddenMarks;
    h->cells = cell;
    h->cell_count = 1;
    // The number is taken from the same counter as those of the other symbols, so the new value
    // gets a rank on its level that no symbol has yet. Its cell stays empty until the caller
    // attaches a term or moves an operator there.
    h->fault_tree_level = std::max(level, 0);
    h->fault_tree_order = NextOrder(h->fault_tree_level);
    if (declaration_globals.declaration_marks.binary_last)
        declaration_globals.declaration_marks.binary_last->next_binary = h;
    else
        declaration_globals.declaration_marks.binary_first = h;
    declaration_globals.declaration_marks.binary_last = h;
    return h;
}

// The cell a node belongs to, its owner, and where new leaves of the node's
// position go: after the leaf that precedes the node's first leaf.
Place Pass::PlaceOf(CodeNode* node) {
    // If no leaf lies under the node any more, because its operands became pending terms, the
    // owner comes from the first leaf of the chain and the anchor stays null. With an empty chain
    // the owner stays null too, and Rewrite takes it from a pending operand.
    Place place;
    std::vector<CodeNode*> up = nodes_above(node->parent, node->slot);
    CodeNode* root = up.empty() ? node : up.back();
    place.cell = static_cast<ValueCell*>(root->parent);
    CodeLeaf* previous = nullptr;
    for (CodeLeaf* l = chain_of(place.cell); l; previous = l, l = l->next_leaf) {
        if (!place.owner) place.owner = l->owner;
        bool under = false;
        for (CodeNode* n : nodes_above(l->parent, l->slot)) under = under || n == node;
        if (under) {
            place.owner = l->owner;
            place.anchor = previous;
            return place;
        }
    }
    return place;
}

// Reads an attached term tree back into a term.
Term* Pass::ReadTerm(CodeNode* root, ValueCell* cell) {
    // A slot that holds a further term contains just a placeholder, so the tree is recovered from
    // the leaves upward: one map finds the leaf and one the child node by parent and slot.
    std::map<std::pair<CodeNode*, int>, CodeLeaf*> leaves;
    std::map<std::pair<CodeNode*, int>, CodeNode*> children;
    for (CodeLeaf* l = chain_of(cell); l; l = l->next_leaf) {
        if (l->slot < 0) continue;
        leaves[{static_cast<CodeNode*>(l->parent), l->slot}] = l;
        for (CodeNode* n : nodes_above(l->parent, l->slot))
            if (n->slot >= 0) children[{static_cast<CodeNode*>(n->parent), n->slot}] = n;
    }
    struct Reader {
        Pass& pass;
        std::map<std::pair<CodeNode*, int>, CodeLeaf*>& leaves;
        std::map<std::pair<CodeNode*, int>, CodeNode*>& children;
        Branch SlotBranch(CodeNode* n, int slot) {
            auto it = children.find({n, slot});
            if (it != children.end()) return pass.AsBranch(Read(it->second));
            Branch b;
            if (n->slots[slot] != 0.0) {
                b.kind = Branch::Constant;
                b.c = n->slots[slot];
            }
            return b;
        }
        Term* Read(CodeNode* n) {
            check_native_stack();
            auto it = leaves.find({n, 0});
            Symbol* event = it != leaves.end() ? it->second->symbol : nullptr;
            if (!event) return pass.Constant(n->slots[0]);
            // The low bits of the opcode count the branch slots. T is in slot 1 when it is written
            // out and F in the last slot, which is 2 beside T and 1 alone. T with no slots is the
            // constant 1.
            const int slots = n->opcode & 0xF;
            const bool has_t = n->opcode & kTermHasT;
            const bool has_f = n->opcode & kTermHasF;
            Branch T, F;
            if (has_t && slots == 0) {
                // A part written out once as a hidden value stands for its term.
                if (!has_f)
                    if (auto shared = pass.shared_parts_.find(event); shared != pass.shared_parts_.end())
                        return shared->second;
                T.kind = Branch::Constant;
                T.c = 1.0;
            } else if (has_t) {
                T = SlotBranch(n, 1);
            }
            if (has_f) F = SlotBranch(n, slots);
            return pass.Make(event, T, F);
        }
    } reader{*this, leaves, children};
    return reader.Read(root);
}

// Turns one operand into a term and takes it out of its place. What is still shared at this level
// is returned opened up, so that its events can be conditioned on; what is independent becomes a
// single event, either a symbol or a new hidden value.
Term* Pass::OperandToTerm(CodeNode* node, int slot, int level, const Place& place) {
    if (auto it = pending_.find({node, slot}); it != pending_.end()) {
        Term* t = it->second.term;
        pending_.erase(it);
        // The top event has the highest level in the term, so if it lies below this gate the whole
        // term does. It is then stored as a hidden value and enters as one event, which keeps the
        // diagram small.
        if (!t->event || t->event->fault_tree_level >= level) return t;
        Symbol* h = Hidden(level - 1);
        Attach(t, h->cells, -1, Place{static_cast<ValueCell*>(h->cells), h, nullptr});
        return P(h);
    }
    const TaggedValue v = node->slots[slot];
    if (value_tag(v) == kTagFaultLeaf) {
        CodeLeaf* leaf = value_pointer<CodeLeaf>(v);
        Symbol* s = leaf->symbol;
        RemoveLeaf(leaf);
        // Looks through gates that are still shared at this level, following bare references from
        // symbol to symbol. It stops at a basic event, at a gate that has become independent, or
        // at a definition with nothing to open.
        while (s && (s->fault_tree_marks & kFaultTreeOperand) &&
               !(s->fault_tree_marks & kFaultTreeBasic) && s->fault_tree_level >= level) {
            ValueCell* cell = symbol_cell(s, 0);
            CodeLeaf* head = cell ? chain_of(cell) : nullptr;
            if (!head) break;
            if (head->slot < 0) {
                if (!head->symbol) break;
                s = head->symbol;
                continue;
            }
            CodeNode* root = nodes_above(head->parent, head->slot).back();
            // A rewritten definition is used in place; an operator tree is
            // read as its value.
            if (is_term(root)) return ReadTerm(root, cell);
            break;
        }
        if (!s) return Constant(0.0);
        Number(s);
        return P(s);
    }
    if (value_tag(v) == kTagFaultNode) {
        // A nested operator that left no pending term was not replaced, so it goes over whole,
        // with its leaves, into the cell of a hidden value.
        auto* operand = value_pointer<CodeNode>(v);
        Symbol* h = Hidden(level - 1);
        MoveSubtree(operand, place.cell, static_cast<ValueCell*>(h->cells), h);
        operand->parent = h->cells;
        operand->slot = kSlotRoot;
        return P(h);
    }
    return Constant(v);
}

// The term with each part whose events all lie at or below `level` and that conditions on more
// than its own event cut into a hidden value (each such part once).
Term* Pass::CutChildren(Term* t, int level, std::unordered_map<const Term*, Term*>& cut) {
    check_native_stack();
    if (auto it = cut.find(t); it != cut.end()) return it->second;
    Branch out[2] = {t->T, t->F};
    for (Branch& b : out) {
        if (b.kind != Branch::Sub) continue;
        Term* u = b.t;
        // Events above the level stay in the term and are searched further. Since ranks fall on
        // the way down, a part whose top event is at or below the level contains no higher event
        // and can be cut off whole.
        if (u->event->fault_tree_level > level) {
            b.t = CutChildren(u, level, cut);
        } else if (u->T.kind == Branch::Sub || u->F.kind == Branch::Sub) {
            auto it = cut.find(u);
            if (it == cut.end()) {
                // The hidden value takes the level of the part's top event, so it ranks below the
                // events that stay above it.
                Symbol* h = Hidden(u->event->fault_tree_level);
                Attach(u, h->cells, -1, Place{static_cast<ValueCell*>(h->cells), h, nullptr});
                it = cut.emplace(u, P(h)).first;
            }
            b.t = it->second;
        }
    }
    Term* r = Make(t->event, out[0], out[1]);
    cut.emplace(t, r);
    return r;
}

// The term with each part that it reaches along more than one path, and that conditions on more
// than its own event, written out once as a hidden value that stands in its place: the code
// written for a term is a tree, and a part written out wherever it is reached would double the
// code with each shared event. Reading the code back (ReadTerm) puts the parts in again.
Term* Pass::ShareParts(Term* t, const std::unordered_map<const Term*, int>& paths,
                       std::unordered_map<const Term*, Term*>& written, bool root) {
    // A part that conditions on its own event alone is returned unchanged, since a hidden value
    // would be no shorter than what it replaces.
    check_native_stack();
    if (!t->event || (t->T.kind != Branch::Sub && t->F.kind != Branch::Sub)) return t;
    if (auto it = written.find(t); it != written.end()) return it->second;
    Branch out[2] = {t->T, t->F};
    for (Branch& b : out)
        if (b.kind == Branch::Sub) b.t = ShareParts(b.t, paths, written, false);
    // The sides were shared first, so a part attached below already refers to the hidden values of
    // its own shared parts.
    Term* r = Make(t->event, out[0], out[1]);
    if (!root && paths.at(t) > 1) {
        Symbol* h = Hidden(t->event->fault_tree_level);
        Attach(r, h->cells, -1, Place{static_cast<ValueCell*>(h->cells), h, nullptr});
        // The original term is stored, not the form written out. The hidden value gets a fresh
        // number and may rank above the event over it, so the written form need not be in rank
        // order; reading back the original keeps the order that And and Or need.
        shared_parts_.emplace(h, t);
        r = P(h);
    }
    written.emplace(t, r);
    return r;
}

// Writes a term with an event as a tree of nodes, calling itself for the sides that are terms.
// Leaves are collected below before above, so the root's leaf is last; they enter their symbol's
// referrer list here, but Attach has to link them into the cell's chain.
CodeNode* Pass::Build(Term* t, void* parent, std::int32_t slot, const Place& place,
                      std::vector<CodeLeaf*>& leaves) {
    check_native_stack();
    Branch T = t->T;
    Branch F = t->F;
    std::vector<Branch> branches;
    std::int32_t opcode = kTermOpcode;
    if (F.kind == Branch::Absent) {
        // T = 1 without F is the plain probability of the event and takes no slot of its own; the
        // flag for T with a slot count of 0 says so.
        if (!(T.kind == Branch::Constant && T.c == 1.0)) {
            opcode |= kTermHasT;
            branches.push_back(T);
        }
        opcode |= kTermHasT;
    } else if (T.kind == Branch::Absent) {
        opcode |= kTermHasF;
        branches.push_back(F);
    } else {
        opcode |= kTermHasT | kTermHasF;
        branches.push_back(T);
        branches.push_back(F);
    }
    opcode |= static_cast<std::int32_t>(branches.size());
    const int slots = 1 + static_cast<int>(branches.size());
    auto* node = static_cast<CodeNode*>(pool_alloc_checked(
        model_.compile_pool, static_cast<std::uint32_t>(code_node_bytes(slots))));
    std::memset(static_cast<void*>(node), 0, code_node_bytes(slots));
    node->parent = parent;
    node->slot = slot;
    node->opcode = opcode;
    node->slots[0] = make_tagged(kTagSymbol, t->event);
    // Counts the leaf that reads the event and each side that is a term; constant sides are stored
    // at once and not counted.
    std::int16_t children = 1;
    for (std::size_t k = 0; k < branches.size(); ++k) {
        const int s = 1 + static_cast<int>(k);
        if (branches[k].kind == Branch::Sub) {
            ++children;
            node->slots[s] = not_available_value();
            Build(branches[k].t, node, s, place, leaves);
        } else {
            node->slots[s] = branches[k].c;
        }
    }
    node->children = children;
    node->countdown = children;

    Symbol* x = t->event;
    auto* leaf = static_cast<CodeLeaf*>(pool_alloc_checked(model_.compile_pool, sizeof(CodeLeaf)));
    std::memset(static_cast<void*>(leaf), 0, sizeof(CodeLeaf));
    leaf->parent = node;
    leaf->slot = 0;
    // A series is read relatively, with the index left at 0 by the clearing above, which is the
    // form CheckReferences accepts as an operand.
    leaf->flags = x->kind == kKwSeries ? (kLeafRelative | kLeafFetch) : kLeafFetch;
    leaf->cell = place.cell;
    leaf->symbol = x;
    leaf->owner = place.owner;
    leaf->next_referrer = x->referrer_list;
    x->referrer_list = leaf;
    leaves.push_back(leaf);
    return node;
}

// Writes a term into a cell, at its root for a negative slot or else into a slot of the parent
// node, and links the new leaves in after the anchor. A term without an event has no leaf of its
// own and is handled first.
void Pass::Attach(Term* t, void* parent, std::int32_t slot, const Place& place) {
    ValueCell* cell = place.cell;
    if (!t->event) {
        // At the root a constant needs no code: the cell takes the number and is marked compiled
        // and valid.
        if (slot < 0) {
            cell->flags = kCellProbability | kCellCompiled | kCellValid;
            cell->code = nullptr;
            cell->value = t->constant;
            return;
        }
        // A constant inside a parent becomes a value read by a leaf in its place.
        auto* s = static_cast<Symbol*>(pool_alloc_checked(model_.compile_pool, sizeof(Symbol)));
        std::memset(static_cast<void*>(s), 0, sizeof(Symbol));
        auto* c =
            static_cast<ValueCell*>(pool_alloc_checked(model_.compile_pool, sizeof(ValueCell)));
        *c = ValueCell{kCellProbability | kCellCompiled | kCellValid, nullptr, t->constant};
        s->kind = kKwValue;
        s->cells = c;
        s->cell_count = 1;
        if (declaration_globals.declaration_marks.binary_last)
            declaration_globals.declaration_marks.binary_last->next_binary = s;
        else
            declaration_globals.declaration_marks.binary_first = s;
        declaration_globals.declaration_marks.binary_last = s;
        auto* leaf =
            static_cast<CodeLeaf*>(pool_alloc_checked(model_.compile_pool, sizeof(CodeLeaf)));
        std::memset(static_cast<void*>(leaf), 0, sizeof(CodeLeaf));
        leaf->parent = parent;
        leaf->slot = slot;
        leaf->flags = kLeafFetch;
        leaf->cell = cell;
        leaf->symbol = s;
        leaf->owner = place.owner;
        s->referrer_list = leaf;
        // The placeholder replaces the old tagged operand, so the slot no longer leads to the node
        // or leaf that stood there.
        static_cast<CodeNode*>(parent)->slots[slot] = not_available_value();
        CodeLeaf* after = place.anchor;
        leaf->next_leaf = after ? after->next_leaf : chain_of(cell);
        if (after)
            after->next_leaf = leaf;
        else
            set_chain(cell, leaf);
        return;
    }
    // The number of parents of each part the term reaches (the root has none).
    std::unordered_map<const Term*, int> paths;
    {
        std::vector<const Term*> stack{t};
        paths.emplace(t, 0);
        while (!stack.empty()) {
            const Term* u = stack.back();
            stack.pop_back();
            for (const Branch* b : {&u->T, &u->F}) {
                if (b->kind != Branch::Sub) continue;
                // A part goes on the stack at its first parent and is just counted afterwards. If
                // X has the sides Y and W and both lead to Z, then Z counts 2 and ShareParts
                // writes it once.
                if (paths[b->t]++ == 0) stack.push_back(b->t);
            }
        }
    }
    std::unordered_map<const Term*, Term*> written;
    t = ShareParts(t, paths, written, true);
    std::vector<CodeLeaf*> leaves;
    CodeNode* node = Build(t, parent, slot, place, leaves);
    if (slot >= 0) static_cast<CodeNode*>(parent)->slots[slot] = not_available_value();
    (void)node;
    // Keep the anchor only while it is still in the cell's chain.
    CodeLeaf* after = nullptr;
    // Rewriting another node can have removed the anchor leaf since the place was noted. If it is
    // gone, the new leaves go to the head of the chain.
    for (CodeLeaf* l = chain_of(cell); l && place.anchor; l = l->next_leaf)
        if (l == place.anchor) after = l;
    CodeLeaf* rest = after ? after->next_leaf : chain_of(cell);
    for (std::size_t i = 0; i + 1 < leaves.size(); ++i) leaves[i]->next_leaf = leaves[i + 1];
    leaves.back()->next_leaf = rest;
    if (after)
        after->next_leaf = leaves.front();
    else
        set_chain(cell, leaves.front());
}

// ---- Rewriting one operator node --------------------------------------------------------------

bool Pass::SharedOperand(CodeNode* node, int slot) {
    // Tells whether the operand reads something still shared at this gate's level or above. For a
    // pending term its top event is enough, as no event in it has a higher level. A nested
    // operator without a pending term counts as not shared.
    Symbol* s = nullptr;
    if (auto it = pending_.find({node, slot}); it != pending_.end()) {
        s = it->second.term->event;
    } else if (value_tag(node->slots[slot]) == kTagFaultLeaf) {
        s = value_pointer<CodeLeaf>(node->slots[slot])->symbol;
    }
    return s && (s->fault_tree_marks & kFaultTreeOperand) &&
           s->fault_tree_level >= node_level(node);
}

// Handles one gate after those of lower levels. If no operand is shared the operator stays and its
// pending operands are put in their slots; otherwise the operands are combined into a term that
// replaces the node.
void Pass::Rewrite(CodeNode* node) {
    node_flags_.erase(node);
    const int level = node_level(node);
    const int count = operand_count(node);
    bool rewrite = false;
    // One shared operand is enough to rewrite the whole gate, because the other operands may
    // depend on the same event.
    if (node->opcode == OP_FT_OR || node->opcode == OP_FT_AND) {
        for (int i = 0; i < count && !rewrite; ++i) rewrite = SharedOperand(node, 2 + i);
    } else if (node->opcode == OP_FT_NOT) {
        rewrite = SharedOperand(node, 2);
    } else {
        raise_error_text(kNotSupported);
    }

    if (!rewrite) {
        for (int i = 0; i < count; ++i) {
            auto it = pending_.find({node, 2 + i});
            if (it == pending_.end()) continue;
            // The entry is copied and erased before Attach, so the term cannot be taken a second
            // time by the last loop in Run.
            PendingTerm p = it->second;
            pending_.erase(it);
            Attach(p.term, node, 2 + i, p.place);
        }
        return;
    }

    // Has to be found before the operands are read, since OperandToTerm removes the leaves that
    // show where the node stands.
    Place place = PlaceOf(node);
    for (int i = 0; i < count && !place.owner; ++i) {
        auto it = pending_.find({node, 2 + i});
        if (it != pending_.end()) {
            place.owner = it->second.place.owner;
            place.anchor = it->second.place.anchor;
        }
    }
    Term* r = OperandToTerm(node, 2, level, place);
    if (node->opcode == OP_FT_NOT) {
        r = Not(r);
    } else {
        for (int i = 1; i < count; ++i) {
            Term* u = OperandToTerm(node, 2 + i, level, place);
            r = node->opcode == OP_FT_OR ? Or(r, u) : And(r, u);
        }
    }
    // Parts that lie wholly at or below this level are finished and become hidden values. When the
    // top event itself is not above the level, the term is left whole and the parent decides what
    // to do with it.
    if (r->event && r->event->fault_tree_level > level) {
        std::unordered_map<const Term*, Term*> cut;
        r = CutChildren(r, level, cut);
    }

    void* parent = node->parent;
    const std::int32_t slot = node->slot;
    auto* parent_node = slot >= 0 ? static_cast<CodeNode*>(parent) : nullptr;
    // If the parent is a gate still waiting for its turn, the term is parked and can be combined
    // directly, without being written out and read back. Otherwise nothing will collect it, so it
    // is written now.
    if (parent_node && is_operator(parent_node) && maxlevel_ != 0 &&
        node_flags_.count(parent_node)) {
        pending_[{parent_node, slot}] = PendingTerm{r, place};
    } else {
        Attach(r, parent, slot, place);
    }
}

// ---- The pass -----------------------------------------------------------------------------

void Pass::Run() {
    std::vector<Symbol*> binaries = Binaries();
    marks_.reserve(binaries.size());
    ClearMarks();
    maxlevel_ = 0;

    for (Symbol* b : binaries) AssignLevels(b, 1);

    // Needs the final maximum from AssignLevels. Marks are kept between the calls so that a
    // symbol's answer is worked out once for the whole list.
    for (Symbol* b : binaries) RaiseLevels(b, 1);
    ClearMarks();

    // Flags and marks are cleared after each event, as a path left over from another event would
    // look like a second path of this one. The basic mark is tested at its turn because an earlier
    // event may have taken it away.
    for (Symbol* b : binaries) {
        if (!(b->fault_tree_marks & kFaultTreeBasic)) continue;
        CheckReferences(b, b, false, true);
        for (CodeNode* n : visited_) node_flags_.erase(n);
        visited_.clear();
        ClearMarks();
    }

    // The levels of the basic events have to be complete before they are passed on, and the
    // maximum found here sets the size of the buckets.
    maxlevel_ = 0;
    for (Symbol* b : binaries) {
        if (!(b->fault_tree_marks & kFaultTreeBasic)) continue;
        maxlevel_ = std::max(maxlevel_, b->fault_tree_level);
        PropagateLevel(b, b);
        ClearMarks();
    }

    const int top = maxlevel_ + 1;
    buckets_.assign(static_cast<std::size_t>(top) + 1, {});
    level_counts_.assign(static_cast<std::size_t>(top) + 1, 0);

    // The order still holds an operator level here, from CheckReferences, and is limited to the
    // highest bucket; the sort below turns it into a position.
    for (Symbol* b : binaries) {
        if (b->fault_tree_order >= top + 1) b->fault_tree_order = top;
        if (b->fault_tree_marks & kFaultTreeBasic) Bucket(b);
    }
    ClearMarks();

    // Each level numbers its own binaries: higher ranks first, equal ranks in list order.
    std::vector<std::vector<Symbol*>> by_level(static_cast<std::size_t>(top) + 1);
    for (Symbol* b : binaries)
        if (b->fault_tree_level >= 0 && b->fault_tree_level <= top)
            by_level[static_cast<std::size_t>(b->fault_tree_level)].push_back(b);
    for (int level = top; level >= 0; --level) {
        std::vector<Symbol*>& list = by_level[static_cast<std::size_t>(level)];
        // Position 0 goes to the symbol with the highest operator level. The stable sort keeps
        // list order for ties, so the same model gives the same numbers.
        std::stable_sort(list.begin(), list.end(), [top](const Symbol* x, const Symbol* y) {
            return std::clamp(x->fault_tree_order, 0, top) > std::clamp(y->fault_tree_order, 0, top);
        });
        std::int32_t position = 0;
        for (Symbol* b : list) {
            b->fault_tree_order = position++;
            b->fault_tree_marks |= kFaultTreeNumbered;
        }
        // Hidden values made later on this level continue from here, so their numbers do not
        // collide with those given above.
        level_counts_[static_cast<std::size_t>(level)] = position;
    }

    BuildStructures();

    // Going upward means that a gate's operands are terms, or known to be independent, before the
    // gate itself is handled. Bucket 0 is not taken.
    for (int j = 1; j <= top; ++j) {
        std::vector<CodeNode*> bucket = std::move(buckets_[static_cast<std::size_t>(j)]);
        for (CodeNode* node : bucket) Rewrite(node);
    }
    // Terms whose gate was never taken from a bucket are attached where they stand.
    while (!pending_.empty()) {
        auto it = pending_.begin();
        PendingTerm p = it->second;
        CodeNode* parent = it->first.first;
        const int slot = it->first.second;
        pending_.erase(it);
        Attach(p.term, parent, slot, p.place);
    }
    ClearLevels();
}

}  // namespace

// Runs the pass over the whole model. The standard containers report a failed allocation by an
// exception, which is turned into the same engine error that the term budget raises.
void compile_fault_trees(CompiledModel& model) {
    try {
        Pass pass(model);
        pass.Run();
    } catch (const std::bad_alloc&) {
        // The pass's work state is gone with it; the compile reports the lack of memory.
        raise_engine_error(kErrInsufficientMemory);
    }
}

}  // namespace jov
