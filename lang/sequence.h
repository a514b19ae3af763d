// The compiled decision tree of a program: the sequence nodes that the
// sequence parser builds from the text after "sequence ... :", the labels of
// "perform", the dependency lists and lottery caches attached to decision and
// chance nodes, and the tally of the finished tree.
//
// Every record lives in the compile pool of its CompiledModel and goes with
// it. The parser reads the program scanner `the_scanner`; its work state
// (`sequence_parser_state`, `influence_tracking`) is process-wide: one
// sequence is parsed or copied at a time, on the GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <type_traits>
#include <vector>

#include "lang/program.h"

namespace jov {

struct CompiledModel;
struct Symbol;
struct SeriesInterval;
struct CodeNode;

// ---- Node kinds (verbs are keyword token codes) -------------------------------------------
inline constexpr std::int32_t kVerbBranchGroup = 21;  // "on"
inline constexpr std::int32_t kVerbPay = 25;          // "pay", "lose"
inline constexpr std::int32_t kVerbMaxDecision = 27;  // "decide", "make a [max] decision"
inline constexpr std::int32_t kVerbMinDecision = 28;  // "make a min decision"
inline constexpr std::int32_t kVerbSet = 29;
inline constexpr std::int32_t kVerbStop = 40;          // "stop" and "quit"
inline constexpr std::int32_t kVerbKnownOutcome = 41;  // known-outcome group of a copy
inline constexpr std::int32_t kVerbChance = 68;
inline constexpr std::int32_t kVerbReceive = 73;    // "get", "receive"
inline constexpr std::int32_t kVerbUtility = 76;    // "use utility"
inline constexpr std::int32_t kVerbTolerance = 92;  // "use tolerance"

// Connectives: the word that led to a node.
inline constexpr std::uint16_t kConnectiveNone = 0;
inline constexpr std::uint16_t kConnectiveThen = 1;
inline constexpr std::uint16_t kConnectiveAnd = 2;
inline constexpr std::uint16_t kConnectiveOn = 3;
inline constexpr std::uint16_t kConnectiveOf = 4;
inline constexpr std::uint16_t kConnectiveTo = 5;
inline constexpr std::uint16_t kConnectiveAbout = 6;

// Statement forms.
enum SequenceForm : std::uint16_t {
    kFormBranchClause = 0,
    kFormMakeMinDecision = 1,
    kFormMakeMaxDecision,
    kFormMakeDecision,
    kFormDecide,
    kFormTakeAChance = 5,
    kFormTakeAGamble,
    kFormChance,
    kFormGamble,
    kFormDontTakeAChance = 9,
    kFormDontTakeAGamble,
    kFormDontChance,
    kFormDontGamble,
    kFormAlwaysTakeAChance = 13,
    kFormAlwaysTakeAGamble,
    kFormAlwaysChance,
    kFormAlwaysGamble,
    kFormUseTolerance = 17,
    kFormUseUtility,
    kFormLose,
    kFormPay,
    kFormGet,
    kFormReceive,
    kFormSet = 23,
    kFormStop,
    kFormQuit,
};

// EventNode flags.
inline constexpr std::uint16_t kNodeProbabilitiesStale = 0x1;
inline constexpr std::uint16_t kNodeNotRolledBack = 0x8;
inline constexpr std::uint16_t kNodeLotteryCache = 0x20;
inline constexpr std::uint16_t kNodeDont = 0x40;
inline constexpr std::uint16_t kNodeAlways = 0x100;
inline constexpr std::uint16_t kNodeCalibrationHeld = 0x400;
inline constexpr std::uint16_t kNodeInsertInformation = 0x800;

// BranchGroup group_flags bit set on the groups of the information path.
inline constexpr std::int32_t kGroupInformationPath = 0x1;

// Bytes of rollback data per branch of a chance node, and the part a copy of
// a node of kind 2 carries over.
inline constexpr std::uint32_t kBranchSlotBytes = 9;
inline constexpr std::uint32_t kFixedBranchDataBytes = 8;
// Extra bytes of an EventNode copied for a partial value-of-information copy.
inline constexpr std::uint32_t kPartialCopyExtraBytes = 16;

// ---- Records -------------------------------------------------------------------------------
// The head every node shares. A BranchGroup (lang/program.h) starts the same
// way, so statements hang from a group as from any node; an EventNode holds its
// first group where other nodes hold `next`.
struct SequenceNode {
    SequenceNode* next;
    std::int32_t verb;
    std::uint16_t connective;
    std::uint16_t form;
};

// "pay"/"lose"/"get"/"receive" (one cell per attribute), "use utility" (the
// utility and its inverse), "use tolerance" (the risk tolerance). The cells
// follow the node in the same block; a copy shares the original's cells.
struct PayoffNode {
    SequenceNode* next;
    std::int32_t verb;
    std::uint16_t connective;
    std::uint16_t form;
    ValueCell* cells;
};

struct SetNode {
    SequenceNode* next;
    std::int32_t verb;
    std::uint16_t connective;
    std::uint16_t form;
    Event* event;
    std::int32_t state;
    SetNode* next_set;  // the model's set-node list, newest first
};

struct StopNode {
    SequenceNode* next;
    std::int32_t verb;
    std::uint16_t connective;
    std::uint16_t form;
};

// One entry of a chance node's conditioning array; the array ends with a
// null event.
struct ConditioningEntry {
    Event* event;
    std::int32_t flags;
    std::uint16_t count;
};

// A decision or chance node.
struct EventNode {
    BranchGroup* first_group;
    std::int32_t verb;
    std::uint16_t connective;
    std::uint16_t form;
    std::int32_t kind;  // 1 parsed; 2 carries fixed per-branch data in its slots
    std::uint16_t flags;
    std::uint16_t rollback_flags;
    EventNode* next_in_model;  // the model's event-node list, newest first
    EventNode* next_open;      // the next inner open node
    Event* event;
    ConditioningEntry* conditioning;
    std::uint8_t* branch_slots;  // kBranchSlotBytes per branch; chance nodes only
    void* influences;            // NodeListEntry list while open, then LotteryCache or null
    void* rollback_work[4];
    BranchGroup* enclosing_group;
    std::int32_t state_count;
    void* rollback_pointers[2];
    std::int32_t objective;
    std::int32_t rollback_ints[4];
    std::int32_t depth;
    std::int32_t rollback_more[4];
};

// Entry of a dependent-node list, a group's linked nodes or a node's
// influence list.
struct NodeListEntry {
    NodeListEntry* next;
    EventNode* node;
};

// The heap set of dependent nodes kept while a sequence is parsed.
using DependentSet = std::set<EventNode*>;

// An Event keeps its dependent-node list and set in its two sequence-use fields.
inline NodeListEntry*& event_dependent_list(Event& e) {
    return reinterpret_cast<NodeListEntry*&>(e.sequence_uses[0]);
}
inline DependentSet*& event_dependent_set(Event& e) {
    return reinterpret_cast<DependentSet*&>(e.sequence_uses[1]);
}

// Lottery cache: header, keys, then the slot area (every byte 0xFF when
// empty). Packed to the sizes the engine indexes by (20-byte header and keys).
#pragma pack(push, 4)
struct LotteryCacheKey {
    Event* event;
    std::int32_t zero;
    std::int32_t stride;   // slot-index multiplier; 0 when dropped
    std::int32_t dropped;  // 0 used, -1 dropped
};
struct LotteryCache {
    std::uint8_t* data;
    std::int32_t key_count;
    std::int32_t data_size;
    std::int32_t reserved;
    LotteryCacheKey* keys() { return reinterpret_cast<LotteryCacheKey*>(this + 1); }
};
#pragma pack(pop)
static_assert(sizeof(LotteryCacheKey) == 20 && sizeof(LotteryCache) == 20);
inline constexpr std::uint32_t kLotterySlotBytes = 32;
inline constexpr std::uint64_t kMaxLotteryCacheBytes = 0x3FFFFFF0;

inline constexpr int kMaxLabelLength = 256;
struct SequenceLabel {
    SequenceLabel* next;     // the model's label list, newest first
    SequenceNode* position;  // the node after which the label stands
    std::uint16_t name_length;
    char name[kMaxLabelLength + 1];
    SequenceNode* continue_position;  // null until a "continue" closes the label
    std::int32_t in_use;              // a "perform" of it is being expanded
    SequenceLabel* next_open;         // the label opened before it and not yet closed
};

// A zeroed group with a zeroed owner node after it, made by the first "set".
struct SetPlaceholderGroup {
    BranchGroup group;
    EventNode owner;
};

// ---- Model fields of the sequence ----------------------------------------------------------
// The CompiledModel's sequence fields beyond its main sequence and tail, its
// cache bytes and its gamble overrides. Cleared by reset_sequence_fields,
// which the program parser calls before a program is parsed.
struct SequenceFields {
    std::int32_t attribute_count = 1;  // from the sequence header
    std::int32_t objective_count = 1;
    EventNode* event_nodes = nullptr;
    SetNode* set_nodes = nullptr;
    SequenceLabel* labels = nullptr;
    EventNode* outermost_open = nullptr;
    EventNode* innermost_open = nullptr;
    BranchGroup* current_group = nullptr;
    std::int32_t open_depth = 0;
    SetPlaceholderGroup* set_placeholder = nullptr;
    std::int32_t payoffs_used = 0;
    std::int32_t initial_decision_found = 0;
    Event* initial_decision_event = nullptr;
    std::int32_t min_decision_used = 0;
    std::int32_t max_decision_used = 0;
    std::int32_t chance_used = 0;
    std::int32_t decision_counter = 0;
    // Tree statistics of the tally.
    double path_count = 0.0;
    std::int32_t tree_levels = 0;  // maximum node depth
    std::int32_t max_decision_depth = 0;
    std::int32_t decision_node_depth_before = 0;
    std::int32_t decision_node_depth_after = 0;
    std::int32_t decision_depth = 0;  // running counter of the tally
};
SequenceFields& sequence_fields(CompiledModel& model);
void reset_sequence_fields(CompiledModel& model);

// ---- Process-wide parser state ---------------------------------------------------------------
struct SequenceParserState {
    std::uint16_t connective = 0;
    std::uint16_t form = 0;
    std::int32_t utility_scope = 0;
    std::int32_t min_warning_given = 0;
    SequenceNode* perform_position = nullptr;
    std::int32_t first_copy_pending = 0;
    std::int32_t continuation_attached = 0;
    std::int32_t leaf_count = 0;
    SequenceLabel* open_labels = nullptr;
};

// The sequence parser's process-wide state, owned by lang/sequence.cpp.
struct SequenceGlobals {
    SequenceParserState sequence_parser_state;
    // Dependencies and influences are recorded while set: during the statements
    // of the sequence section and during a value-of-information copy.
    int influence_tracking = 0;
    // The payoff step being compiled, or rolled back: the address of its PayoffNode's `cells`
    // field (a perform copy has its own). It keys the scopes of prob references. The sequence
    // parser and its copy set it; the rollback sets it before it evaluates a payoff.
    ValueCell** current_payoff_cells = nullptr;
    // Direction given to controlled chance nodes by a value-of-control copy:
    // kVerbMaxDecision (initially) or kVerbMinDecision.
    int value_of_control_direction = kVerbMaxDecision;
    // The series the program parser hands to optimize_series, one after another.
    Symbol* current_series = nullptr;
    // The series optimize_series works on.
    Symbol* optimized_series = nullptr;
    // The model of the symbols optimize_series marked (state-word bits 0x1 and 0x2, which the
    // evaluator also uses) while it worked on the previous series (their list is series_opt's
    // own). The compile driver sets the model when its pass over the series starts: the first
    // series clears the bits of every symbol, each later one only those of the symbols marked
    // before it.
    CompiledModel* series_marks_model = nullptr;
};
// Constant-initialised and trivially destroyed, so that a use in another unit reads it
// directly instead of calling a thread-local initialisation first, at its fixed offset from the
// thread pointer (no module links these libraries in for loading at run time).
static_assert(std::is_trivially_destructible_v<SequenceGlobals>);
extern thread_local constinit SequenceGlobals sequence_globals [[gnu::tls_model("initial-exec")]];

// The program parser clears these at the start of each program.
void reset_perform_state();
// The run-context reset clears these.
void reset_sequence_parser_state();

// ---- Conditioning ------------------------------------------------------------------------------
// The conditioning analysis used when the engine has none: the events the
// chance event is declared "given" condition it. Marks them (flag 0x8),
// records the influence of the active ones, makes the event active and
// returns how many were marked.
int direct_conditioning(CompiledModel& model, Event& event);

// Installs the sequence's bookkeeping into the expression compiler's services.
void install_sequence_expression_services();

// ---- Parser -------------------------------------------------------------------------------
// Parses the statement at the current token and, through its continuation,
// the rest of its branch. Leaves current the token after the branch: the end
// of the text or a clause keyword that an enclosing node takes.
void parse_sequence_statement(CompiledModel& model);
// After a statement's own words: "then"/"and" and the next statement.
void parse_sequence_continuation(CompiledModel& model);
// "on" 3, "of" 4, "to" 5, otherwise 6; form 0; reads the next token.
void read_branch_keyword(CompiledModel& model);
// Makes a payoff node of `count` cells and compiles its expressions.
void parse_payoff_statement(CompiledModel& model, std::int32_t verb, int count);

// The state of branch i of a decision or chance node, counted over its groups
// in order; -1 past the last branch.
std::int32_t sequence_branch_state(CompiledModel& model, const EventNode* node, int i);
// Its state name text, or null.
const char* sequence_state_name(CompiledModel& model, const EventNode* node, int i);

// ---- Perform and copies -------------------------------------------------------------------
// Appends to the sequence tail a copy of the steps after `from` down to and
// including `stop` (null: to the leaves). Returns 1 when a "continue"
// continuation was parsed at the leaf where the copy ended last.
std::int32_t copy_sequence(CompiledModel& model, SequenceNode* from, SequenceNode* stop);
// The "perform" statement; the current token is "perform".
void parse_perform_statement(CompiledModel& model);

// ---- Dependencies and lottery caches ------------------------------------------------------------
void record_node_conditioning(CompiledModel& model, EventNode* node, int mode);
void record_event_influence(CompiledModel& model, BranchGroup* group);
void record_influence_links(CompiledModel& model, BranchGroup* group);
// A payoff that reads an event of a "dont" node (group: that event's current group) averages over
// the event's probabilities given the events known on the path; links the nested nodes to the
// groups of every active event tied to it through probability tables.
void record_averaged_influences(CompiledModel& model, BranchGroup* group);
void record_expression_influences(CompiledModel& model, InfluenceRecord* record);
void record_open_node_influences(CompiledModel& model);
int push_dependent_node(CompiledModel& model, NodeListEntry*& list, EventNode* node);
bool insert_dependent_node(CompiledModel& model, DependentSet& set, EventNode* node);
void add_node_influence(CompiledModel& model, EventNode* owner, EventNode* node);
void build_lottery_cache(CompiledModel& model, EventNode* node);
// A new dependent set for a group, or null in information mode.
DependentSet* new_dependent_set(CompiledModel& model);

// ---- Steps shared by the parser and the copy -------------------------------------------------
// A zero-filled record from the compile pool (engine error 4 when none).
void* sequence_alloc(CompiledModel& model, std::size_t bytes);
// Hangs `node` (any record starting with a SequenceNode head) from the tail
// and makes it the tail.
void append_sequence_node(CompiledModel& model, void* node);
// Decision and chance nodes that may stand inside one another in a tree. The rollback and
// every walk of a tree recurse once per level, so deeper trees are refused, when parsed or
// copied as when loaded.
inline constexpr std::int32_t kMaxSequenceNesting = 2000;
// Opens `node` inside the innermost open node; returns the previous innermost. A node that
// would stand deeper than kMaxSequenceNesting raises an error.
EventNode* open_event_node(CompiledModel& model, EventNode* node);
// Makes `previous` the innermost open node again.
void close_event_node(CompiledModel& model, EventNode* previous);
// Pushes `node` on the model's event-node list.
void push_event_node(CompiledModel& model, EventNode* node);
// Lottery optimization of the run options in force.
bool lottery_optimization_on(CompiledModel& model);

// ---- After the parse ---------------------------------------------------------------------------
// Empties every dependent-node set of the main sequence and of the events
// into their pooled lists and releases the sets.
void flush_dependent_sets(CompiledModel& model);
// Tree levels 1, the run context's depth 1, path count and statistics 0.
void reset_sequence_statistics(CompiledModel& model);
void tally_sequence(CompiledModel& model, SequenceNode* node, double weight);
// Decides fast sequence evaluation of the tallied model and leaves it in the
// run's fast-sequence setting (simulation mode off).
void finish_tree_flags(CompiledModel& model);

// ---- Series optimization -----------------------------------------------------------------------
// The series the program parser hands to optimize_series: sequence_globals.current_series.

// Gives every interval of `current_series` that covers several elements and
// reads only earlier elements of itself and values that do not depend on it
// an evaluation plan, so the engine computes it element by element by
// replaying a few steps.
void optimize_series(CompiledModel& model);
// optimize_series for every series of the model in list order, with one walk of the symbol list
// that also clears the marks the first series starts from.
void optimize_all_series(CompiledModel& model);
// optimize_all_series for a model whose symbols carry no marks and whose series are `series`,
// in the order made (the list is reordered); leaves no marks behind.
void optimize_listed_series(CompiledModel& model, std::vector<Symbol*>& series);
// 1 when `symbol` does not depend on the series being optimized (marking it
// visited, and dependent when it does).
int series_symbol_is_invariant(CompiledModel& model, Symbol* symbol);
// Builds the plan of one interval of the series being optimized.
void build_series_plan(CompiledModel& model, SeriesInterval* interval);

// Plan steps, packed in execution order: a kind word (int32, with
// kSeriesStepLast on the last step) and an operand address (8 bytes: the
// operand slot of a node, or the interval cell's value), then
//   kind 0 (read an element): element base (8 bytes, the series' element
//          values offset back by its low bound) and a relative offset (int32);
//   kind 1 (re-evaluate a node): the node (8 bytes);
//   kind 2 (current position): a relative offset (int32).
inline constexpr std::int32_t kSeriesStepElement = 0;
inline constexpr std::int32_t kSeriesStepNode = 1;
inline constexpr std::int32_t kSeriesStepPosition = 2;
inline constexpr std::int32_t kSeriesStepLast = 0x4;
inline constexpr std::uint64_t kMaxSeriesPlanBytes = 0x3FFFFFF0;

struct SeriesPlanStep {
    std::int32_t kind = 0;
    bool last = false;
    TaggedValue* operand = nullptr;
    std::uintptr_t element_base = 0;  // add 8 x index for element index
    CodeNode* node = nullptr;
    std::int32_t offset = 0;
};
// Decodes the step at `p`; returns its size in bytes.
std::size_t read_series_plan_step(const void* p, SeriesPlanStep& step);

}  // namespace jov
