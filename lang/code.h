// Compiled expressions: tagged values, array blocks, operation nodes, the
// opcode table, the influence records and the expression compiler's state.
//
// A compiled expression is a ValueCell holding either a constant or a small
// data-flow graph: operation nodes (CodeNode) reached only through the parent
// links of the leaves (CodeLeaf, lang/program.h) that are chained in source
// order. Everything here lives in the compile pool of the CompiledModel being
// compiled.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "lang/program.h"

namespace jov {

struct CompiledModel;
struct Symbol;
struct Event;

// ---- Tagged values ----------------------------------------------------------------------
// A TaggedValue is 64 bits held as a double. When its top 16 bits are one of
// the tags -1 to -8 (negative quiet not-a-numbers) the low 48 bits are a
// pointer; every other pattern is a plain double. The default not-a-number
// that arithmetic produces has the pattern of tag -8 with a null payload; tag
// -8 occurs only in compiled fault-tree operands.
inline constexpr int kTagSymbol = -1;      // Symbol reference; in a slot: not yet delivered
inline constexpr int kTagPoolString = -2;  // NUL-terminated string owned by the compile pool
inline constexpr int kTagString = -3;      // string owned elsewhere
inline constexpr int kTagEmpty = -4;       // empty array element; sub-range reference
inline constexpr int kTagArray = -5;       // ArrayValue block; "@na" as an array element
inline constexpr int kTagDeferred = -6;    // deferred-influence record; omitted argument
inline constexpr int kTagFaultLeaf = -7;   // fault-tree operand: a reference leaf
inline constexpr int kTagFaultNode = -8;   // fault-tree operand: an operator node

inline constexpr std::uint64_t kPayloadMask = 0x0000FFFFFFFFFFFFull;

inline std::uint64_t value_bits(TaggedValue v) { return std::bit_cast<std::uint64_t>(v); }
inline TaggedValue value_from_bits(std::uint64_t bits) { return std::bit_cast<TaggedValue>(bits); }

// The top 16 bits as a signed number (a tag, or a count where a slot uses them so).
inline int value_top16(TaggedValue v) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value_bits(v) >> 48));
}
// The tag of a value: -1 to -8, or 0 for a plain double.
inline int value_tag(TaggedValue v) {
    int top = value_top16(v);
    return (top >= -8 && top <= -1) ? top : 0;
}
inline bool is_tagged(TaggedValue v) { return value_tag(v) != 0; }
inline bool is_string_value(TaggedValue v) {
    int t = value_tag(v);
    return t == kTagPoolString || t == kTagString;
}
inline void* value_payload(TaggedValue v) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value_bits(v) & kPayloadMask));
}
template <typename T>
inline T* value_pointer(TaggedValue v) {
    return static_cast<T*>(value_payload(v));
}
// A value whose top 16 bits are `top` and whose low 48 bits are the pointer.
inline TaggedValue make_tagged(int top, const void* p) {
    std::uint64_t bits =
        (static_cast<std::uint64_t>(static_cast<std::uint16_t>(top)) << 48) |
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)) & kPayloadMask);
    return value_from_bits(bits);
}
// The "not available" pattern: tag -1 with a null payload (every byte 0xFF also reads so).
inline TaggedValue not_available_value() { return value_from_bits(0xFFFF000000000000ull); }
inline const char* string_text(TaggedValue v) { return value_pointer<const char>(v); }

// Two 32-bit ints packed in one slot (low word first), as some nodes keep counts.
inline TaggedValue make_int_pair(std::int32_t low, std::int32_t high) {
    return value_from_bits(static_cast<std::uint32_t>(low) |
                           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32));
}
inline std::int32_t int_pair_low(TaggedValue v) { return static_cast<std::int32_t>(value_bits(v)); }
inline std::int32_t int_pair_high(TaggedValue v) {
    return static_cast<std::int32_t>(value_bits(v) >> 32);
}

// ---- Array blocks -----------------------------------------------------------------------
// The payload of tag -5: rows x columns tagged values row by row. Elements
// with tag -4 are empty, elements with tag -5 are "@na".
struct ArrayValue {
    std::uint32_t
        flags;  // bit 0: the shape can vary (or: holds cell pointers, for an array formula)
    std::int32_t rows;
    std::int32_t columns;
    TaggedValue values[];  // rows x columns
};
inline constexpr std::uint32_t kArrayVariableShape = 0x1;
// The largest array block the system allows, counted as 12 header bytes plus
// 8 per element; beyond it "Array too large." (79).
inline constexpr std::uint64_t kMaxArrayBytes = 0x3FFFFFEC;
inline constexpr std::uint64_t array_block_bytes_counted(std::uint64_t elements) {
    return 12 + 8 * elements;
}
// Bytes to allocate for a block of `elements` values.
inline constexpr std::size_t array_value_bytes(std::uint64_t elements) {
    return offsetof(ArrayValue, values) + static_cast<std::size_t>(elements) * sizeof(TaggedValue);
}

// ---- Cells ------------------------------------------------------------------------------
// ValueCell is declared in lang/program.h. Flags of the compiler:
inline constexpr std::uint32_t kCellValid = 0x1;            // constant or evaluated
inline constexpr std::uint32_t kCellInfluenceRecord = 0x2;  // code points at an InfluenceRecord
inline constexpr std::uint32_t kCellValueCache = 0x4;
inline constexpr std::uint32_t kCellCompiled = 0x10;
inline constexpr std::uint32_t kCellEvaluating = 0x20;
inline constexpr std::uint32_t kCellIntegerResult = 0x40;
inline constexpr std::uint32_t kCellNamedDistribution = 0x100;
inline constexpr std::uint32_t kCellTilde = 0x200;  // the expression ended with "~"
inline constexpr std::uint32_t kCellVolatile = 0x400;
inline constexpr std::uint32_t kCellSeriesPosition = 0x800;
inline constexpr std::uint32_t kCellProbability = 0x2000;
inline constexpr std::uint32_t kCellEventProbability = 0x8000;

// ---- Leaves -----------------------------------------------------------------------------
// CodeLeaf is declared in lang/program.h: parent, slot, index, flags, next
// leaf, next referrer (a branch leaf's target), cell, symbol, owner.
inline constexpr std::uint32_t kLeafFetch = 0x1;  // Symbol reference / must be fetched
inline constexpr std::uint32_t kLeafVolatileRead = 0x2;
inline constexpr std::uint32_t kLeafBranch = 0x4;      // skip marker
inline constexpr std::uint32_t kLeafTakeTarget = 0x8;  // branch: continue at the target
inline constexpr std::uint32_t kLeafAttribute = 0x10;  // "$" leaf, no Symbol
inline constexpr std::uint32_t kLeafWhole = 0x100;     // whole array or series
inline constexpr std::uint32_t kLeafComputedSubscript = 0x200;
inline constexpr std::uint32_t kLeafRelative = 0x400;  // index is an offset from the position
inline constexpr std::uint32_t kLeafSymbolFlags = kLeafFetch;
inline constexpr std::uint32_t kLeafAttributeFlags = kLeafFetch | kLeafAttribute;
inline constexpr std::uint32_t kLeafBranchFlags = kLeafBranch | kLeafTakeTarget | kLeafAttribute;

// Slot of a leaf not yet adopted by a node.
inline constexpr std::int32_t kSlotUnadoptedSymbol = -2;
inline constexpr std::int32_t kSlotRoot = -1;

inline CodeLeaf* branch_target(const CodeLeaf* leaf) { return leaf->next_referrer; }

// The leaf chain of a cell, wherever it is kept.
inline CodeLeaf* cell_leaf_chain_of(const ValueCell* cell) {
    if (!cell || !cell->code) return nullptr;
    if (cell->flags & kCellInfluenceRecord) return static_cast<InfluenceRecord*>(cell->code)->chain;
    return static_cast<CodeLeaf*>(cell->code);
}
// The same under its short name. It is a template so that an ordinary
// function of this name elsewhere is preferred over it where both are seen.
template <typename Cell>
inline CodeLeaf* cell_chain(const Cell* cell) {
    return cell_leaf_chain_of(cell);
}

// ---- Operation nodes --------------------------------------------------------------------
// `parent` is the node that receives the result, or, for the root of a cell
// (negative slot), the ValueCell itself, or null while unadopted.
struct CodeNode {
    void* parent;
    std::int32_t slot;
    std::int16_t children;   // operand slots fed by children (leaves or nodes)
    std::int16_t countdown;  // deliveries still awaited at run time
    std::int32_t opcode;
    CodeLeaf* skip_leaf;  // conditional: the branch leaf that skips the else part
    TaggedValue slots[];  // as many as the opcode needs
};
inline constexpr std::size_t code_node_bytes(int slot_count) {
    return offsetof(CodeNode, slots) + static_cast<std::size_t>(slot_count) * sizeof(TaggedValue);
}
inline CodeNode* parent_node(const CodeNode* n) {
    return n->slot >= 0 ? static_cast<CodeNode*>(n->parent) : nullptr;
}
inline CodeNode* parent_node(const CodeLeaf* l) {
    return l->slot >= 0 ? static_cast<CodeNode*>(l->parent) : nullptr;
}

// Opcodes: the token code of the operator or keyword wherever one exists;
// fault-tree operators carry 0x8000 plus the token code.
enum Opcode : std::int32_t {
    OP_USER_CALL = 8,
    OP_AGGREGATE = 9,
    OP_MEDIAN = 10,
    OP_SERIES_ELEMENT = 11,
    OP_HALT_CE = 12,
    OP_ARRAY_CALL = 14,
    OP_FIRST_ELEMENT = 15,
    OP_ARRAY_VALUE = 16,
    OP_ARRAY_ASSIGN_GLOBAL = 17,  // array assignment node of the declaration compiler
    OP_SUBRANGE = 18,
    OP_INDEX_OMITTED = 19,
    OP_MAX = 27,
    OP_MIN = 28,
    OP_LOG = 31,
    OP_EXP = 32,
    OP_ABS = 33,
    OP_MOD = 34,
    OP_POW = 35,
    OP_SQRT = 48,
    OP_POKE = 50,
    OP_HALT = 52,
    OP_LOG10 = 59,
    OP_FLOOR = 64,
    OP_XLMOD = 65,
    OP_DISPLAY = 77,
    OP_REQUEST = 78,
    OP_EXECUTE = 79,
    OP_XLMATCH = 81,
    OP_XLINDEX = 82,
    OP_XLSMALL = 85,
    OP_XLLARGE = 86,
    OP_TERMINATE = 93,
    OP_DERIVATIVE = 96,
    OP_TRANSPOSE = 97,
    OP_LOAD_MULTIPLE = 98,
    OP_REQUEST_MULTIPLE = 99,
    OP_TO_STRING = 100,
    OP_FV = 104,
    OP_PV = 105,
    OP_TRUNC = 113,
    OP_MOD_AT = 115,  // "@mod": same meaning as OP_MOD
    OP_IRR = 116,
    OP_NPV = 117,
    OP_PMT = 118,
    OP_DDB = 121,
    OP_SLN = 122,
    OP_SYD = 123,
    OP_RATE = 126,
    OP_TERM = 127,
    OP_COLS = 128,
    OP_ROWS_COLS = 129,
    OP_ROUND = 131,
    OP_CTERM = 133,
    OP_INDEX = 134,
    OP_SMALL = 135,
    OP_LARGE = 136,
    OP_CHOOSE = 137,
    OP_HLOOKUP = 138,
    OP_VLOOKUP = 139,
    OP_ROUNDUP = 140,
    OP_ROUNDDOWN = 142,
    OP_SUMPRODUCT = 143,
    OP_NEG = 150,
    OP_ADD = 152,
    OP_SUB = 153,
    OP_MUL = 154,
    OP_DIV = 155,
    OP_NOT = 159,
    OP_LT = 161,
    OP_GT = 162,
    OP_COND = 165,
    OP_AND = 168,
    OP_OR = 169,
    OP_EQ = 170,
    OP_LE = 177,
    OP_GE = 178,
    OP_NE = 179,
    OP_FT_TERM_P = 0x4010,
    OP_FT_TERM_T = 0x4011,
    OP_FT_TERM_F = 0x4021,
    OP_FT_TERM_TF = 0x4032,
    OP_FT_OR = 0x8014,
    OP_FT_AND = 0x8018,
    OP_FT_NOT = 0x8026,
    OP_FT_ATLEAST = 0x8053,
    OP_FT_EXACTLY = 0x8054,
};
inline constexpr std::int32_t kFaultTreeOpcodeBit = 0x8000;

// One row of the opcode table: the slot count of a node of fixed shape
// (kArgumentListSlots when the argument-list parser computes it) and the
// initial countdown rule.
inline constexpr int kArgumentListSlots = -1;
struct OpcodeInfo {
    std::int32_t opcode;
    const char* name;
    int slots;
    bool countdown_one;  // countdown starts at 1 whatever the children (short-circuit nodes)
};
extern const OpcodeInfo opcode_table[];
extern const int opcode_table_size;
// The table row of an opcode, or null for an opcode the compiler does not build.
const OpcodeInfo* find_opcode(std::int32_t opcode);

// ---- Influences ---------------------------------------------------------------------------
inline constexpr std::uint16_t kInfluenceValueDependency = 0x1;
inline constexpr std::uint16_t kInfluenceArrayElement = 0x2;

// One entry of the influence list built while an expression is compiled.
struct InfluenceEntry {
    InfluenceEntry* next;
    union {
        void* target;  // the Event; the Symbol of a value dependency
        struct {
            std::int32_t row;  // array-element entry; -1 = not known at compile time
            std::int32_t column;
        } element;
    };
    std::uint16_t flags;
};

// Per-entry part of an InfluenceRecord (the header is in lang/program.h).
struct InfluenceRecordEntry {
    void* target;  // Event, or the Symbol of a value dependency
    std::int32_t last_state;
    std::int32_t stride;  // -1 for a value dependency
    std::int32_t contribution;
};
inline InfluenceRecordEntry* influence_entries(InfluenceRecord* r) {
    return reinterpret_cast<InfluenceRecordEntry*>(r + 1);
}
// Counted sizes that decide the cache limit and the refusal of a record.
inline constexpr std::uint64_t kInfluenceRecordCountedHeader = 24;
inline constexpr std::uint64_t kInfluenceEntryCountedBytes = 20;
inline constexpr std::uint64_t kMaxInfluenceRecordBytes = 0x3FFFFFEC;
inline constexpr std::uint64_t kMaxInfluenceCacheBytes = 0x100000;

// A cell whose influences wait for array elements not compiled yet (value tag -6).
struct DeferredInfluence {
    InfluenceEntry* list;
    std::int32_t token;
    std::int32_t entry_count;
    std::int32_t state_product;
    std::int32_t cacheable;
    std::int32_t is_volatile;
    std::int32_t series_position;
};

// ---- Compile state ------------------------------------------------------------------------
// A sub-expression while it is parsed: a constant `value` when `root` is
// null, else the node or leaf whose result is its value.
struct Operand {
    TaggedValue value = 0.0;
    void* root = nullptr;
    bool root_is_leaf = false;
    Operand() = default;
    // Field by field: an operand is read just after the parse step that wrote its fields one
    // at a time, and one wide load over several narrower stores waits for them to retire.
    Operand(const Operand& other)
        : value(other.value), root(other.root), root_is_leaf(other.root_is_leaf) {}
    Operand& operator=(const Operand& other) {
        value = other.value;
        root = other.root;
        root_is_leaf = other.root_is_leaf;
        return *this;
    }
    bool has_code() const { return root != nullptr; }
    CodeNode* node() const { return root_is_leaf ? nullptr : static_cast<CodeNode*>(root); }
    CodeLeaf* leaf() const { return root_is_leaf ? static_cast<CodeLeaf*>(root) : nullptr; }
};

// The mode flags of one compile_expression call.
struct ExpressionModes {
    int const_required = 0;
    int no_event_dependence = 0;
    int prob_allowed = 0;
    int utility_mode = 0;
    int objective_mode = 0;
    int series_mode = 0;
    int boundary_mode = 0;
    int functions_allowed = 0;
    int array_result = 0;
    int ranges_allowed = 0;
};

// The expression compiler's state, valid from the start of compile_expression
// to its end. One per program; owned by the expression compiler.
struct ExpressionContext {
    ExpressionModes modes;
    Operand operand;                // the current operand
    ValueCell* cell = nullptr;      // the cell being compiled
    Symbol* owner = nullptr;        // the Symbol that owns it, or null
    CodeLeaf* last_leaf = nullptr;  // new leaves are appended after it

    // Influence bookkeeping.
    InfluenceEntry* influences = nullptr;
    int entry_count = 0;
    std::uint64_t state_product = 1;  // saturates instead of wrapping
    int cacheable = 0;
    int is_volatile = 0;
    int series_position = 0;
    int deferred = 0;

    int branch_leaves = 0;     // a branch leaf was made: its target is settled at the end
    int array_formula = 0;     // "{=" ... "}", or an argument compiled in array mode
    int dead_branch = 0;       // enclosing branches that a constant condition never takes
    int subscript_dollar = 0;  // the subscript being read began with "$"

    Symbol* position_symbol = nullptr;  // hidden current-series-position symbol
    Symbol* na_symbol = nullptr;        // hidden "@na" symbol
};

// Marks the expression compiler keeps about the model being compiled: read by
// the run drivers and the compile driver; cleared with the compiler's globals.
struct ExpressionModelMarks {
    int monte_carlo = 0;  // a continuous chance event marks the model for Monte Carlo
    int dollar_zero = 0;  // the attribute reference compiled last was "$0"
    int halt_used = 0;
    int poke_used = 0;
    int volatile_library = 0;
    int attribute_count = 0;           // attributes "$1".."$n" of the objective
    std::int64_t memo_bytes = 0;       // bytes of the value caches made
    Symbol* request_symbol = nullptr;  // hidden trigger of spreadsheet reads
};

// The expression compiler's process-wide state, owned by lang/expr_entry.cpp.
struct ExpressionGlobals {
    ExpressionContext expression_context;
    // Flags of the program parser, only read by the expression compiler: a
    // program (or a command program) is being compiled, which allows forward
    // references and value caches; and its sequence section is being compiled.
    // Their guards set and restore them; Reset leaves them alone.
    int compiling_program = 0;
    int compiling_sequence_section = 0;
    // The expression optimisation setting of the model whose program is being compiled, read
    // when its compile starts and again whenever a directive switches the setting, so that an
    // expression need not ask the engine; any other model's setting is asked for. The program
    // parser's guard sets and restores them; Reset leaves them alone.
    const CompiledModel* optimization_model = nullptr;
    int optimization_setting = 0;
    ExpressionModelMarks expression_model_marks;
    // String comparisons are case-sensitive while set, case-insensitive
    // otherwise. The compiler folds comparisons with it, the "I" option switches
    // it and the interpreter reads it; the run-context reset restores the
    // profile's default (Reset leaves it alone).
    int strings_case_sensitive = 0;
    // Open levels of nested expressions (ExpressionNesting counts them).
    int expression_nesting = 0;
    // The series leaf of the xlindex/@index shortcut, and the item count
    // of the argument list read last (scratch of the built-in calls).
    CodeLeaf* shortcut_series_leaf = nullptr;
    int last_item_count = 0;

    // Clears the context, the model marks and the built-in scratch.
    void Reset();
};
extern thread_local ExpressionGlobals expression_globals;

// Clears the expression compiler's globals (run-context reset): expression_globals.Reset().
void reset_expression_globals();

// ---- Built-ins at compile time ------------------------------------------------------------
// Slot 0 of an OP_AGGREGATE or OP_MEDIAN node names its routine by the
// function's token code (107 @sum ... 141 @product, 53 xlor, 63 xland, 90
// xlmedian) in the low 48 bits, with the argument count in the top 16 bits.
// The compiler folds nodes whose operands are all constant (and sizes the
// result of array nodes it builds) through the engine's fold_builtin and
// size_array_node (lang/engine_interface.h).

}  // namespace jov
