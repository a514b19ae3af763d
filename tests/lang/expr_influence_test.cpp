// Influencing events: the InfluenceRecord and value cache a compiled cell
// receives, value dependencies, the walk through values that refer to each
// other, and cells deferred until array elements are compiled.
#include <algorithm>

#include "tests/lang/expr_test_fixture.h"

namespace jov {
namespace {

// Compiles short expressions into a ValueCell and reads the influence record its code then points
// to: the events or values the result depends on, their strides, and whether a cache is attached.
// SetUp makes two events with different state counts. build compiles and expects no error;
// record_of checks the flag before it reads the code as a record. value_with_record makes by hand
// symbols whose cells already carry a record, so dependencies can be followed without compiling
// those symbols.
class ExprInfluenceTest : public ExprTest {
protected:
    Event* a = nullptr;
    Event* b = nullptr;

    void SetUp() override {
        ExprTest::SetUp();
        a = add_event("A", 3);
        b = add_event("B", 4);
        // Both settings must follow ExprTest::SetUp, which sets expression_optimization to 0 and
        // replaces expression_globals with a fresh one.
        options.expression_optimization = 1;
        expression_globals.compiling_program = 1;
    }

    void build(ValueCell& cell, std::string_view text, const ExpressionModes& modes = {}) {
        cell = ValueCell{};
        CompileResult r = compile(text, cell, modes);
        EXPECT_EQ(r.error, "") << text;
    }

    static InfluenceRecord* record_of(const ValueCell& cell) {
        EXPECT_TRUE(cell.flags & kCellInfluenceRecord);
        return static_cast<InfluenceRecord*>(cell.code);
    }

    // A value whose one compiled cell carries `record` entries.
    Symbol* value_with_record(std::string_view name, std::vector<InfluenceRecordEntry> entries) {
        Symbol* s = add_symbol(name, kKwValue);
        auto* cell = zeroed<ValueCell>();
        // The entries share one block with the record, so the size must count them; an empty list
        // leaves the bare header.
        auto* record = zeroed<InfluenceRecord>(sizeof(InfluenceRecord) +
                                               entries.size() * sizeof(InfluenceRecordEntry));
        record->count = static_cast<std::uint32_t>(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) influence_entries(record)[i] = entries[i];
        cell->flags = kCellCompiled | kCellInfluenceRecord;
        cell->code = record;
        s->cells = cell;
        s->cell_count = 1;
        return s;
    }
};

TEST_F(ExprInfluenceTest, EventsGetStridesAndACacheOfEveryCombination) {
    ValueCell cell;
    build(cell, "state(A) + state(B)");
    InfluenceRecord* record = record_of(cell);
    ASSERT_EQ(record->count, 2u);
    InfluenceRecordEntry* e = influence_entries(record);
    EXPECT_EQ(e[0].target, b);
    // B varies fastest. It has 4 states, so A's stride is 4 and a pair of states lands at b + 4 *
    // a, from 0 to 3 + 4 * 2 = 11.
    EXPECT_EQ(e[0].stride, 1);
    EXPECT_EQ(e[1].target, a);
    EXPECT_EQ(e[1].stride, 4);
    EXPECT_EQ(record->index, 0);
    EXPECT_TRUE(cell.flags & kCellValueCache);
    ASSERT_NE(record->cache, nullptr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(record->cache);
    // One 8-byte value for each of the 3 * 4 = 12 combinations makes 96 bytes, the amount
    // memo_bytes must show below.
    for (int i = 0; i < 12 * 8; ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
    EXPECT_EQ(expression_globals.expression_model_marks.memo_bytes, 96);
    // The leaf chain moved into the record.
    EXPECT_NE(record->chain, nullptr);
    // With a record in place, cell.code is not the leaf chain itself, so readers must go through
    // cell_leaf_chain_of.
    EXPECT_EQ(cell_leaf_chain_of(&cell), record->chain);
}

TEST_F(ExprInfluenceTest, TildeKeepsTheRecordButMakesNoCache) {
    ValueCell cell;
    build(cell, "state(A) + state(B) ~");
    InfluenceRecord* record = record_of(cell);
    EXPECT_EQ(record->count, 2u);
    // The same two events got a 96-byte cache in the test above, so it is the tilde that rules it
    // out here, not the size.
    EXPECT_EQ(record->cache, nullptr);
    EXPECT_TRUE(cell.flags & kCellTilde);
    EXPECT_FALSE(cell.flags & kCellValueCache);
}

TEST_F(ExprInfluenceTest, ACacheOverOneMebibyteIsLeftOut) {
    add_event("C", 400);
    add_event("D", 400);
    ValueCell cell;
    // 400 * 400 combinations of 8 bytes make 1,280,000 bytes, over the limit of 1,048,576. The
    // record and its strides are still built.
    build(cell, "state(C) * state(D)");
    InfluenceRecord* record = record_of(cell);
    EXPECT_EQ(record->count, 2u);
    EXPECT_EQ(record->cache, nullptr);
    EXPECT_FALSE(cell.flags & kCellValueCache);
    EXPECT_EQ(influence_entries(record)[1].stride, 400);
}

TEST_F(ExprInfluenceTest, ValuesDeclaredLaterAreValueDependencies) {
    Symbol* later = add_symbol("later", kKwValue);
    later->state_word |= kLinkDeclaredOnly;
    ValueCell cell;
    build(cell, "later * 2");
    InfluenceRecord* record = record_of(cell);
    ASSERT_EQ(record->count, 1u);
    EXPECT_EQ(influence_entries(record)[0].target, later);
    // A value has no state count to index by, so its entry holds -1 in place of a stride, and no
    // cache can be laid out over it.
    EXPECT_EQ(influence_entries(record)[0].stride, -1);
    EXPECT_TRUE(cell.flags & kCellVolatile);
    EXPECT_FALSE(cell.flags & kCellValueCache);
}

TEST_F(ExprInfluenceTest, UnknownNamesInAProgramAreDeclaredOnTheSpot) {
    ValueCell cell;
    // The subscript decides the kind: the bare name becomes a value, the name with [2] a series.
    build(cell, "fresh + series_name[2]");
    Symbol* fresh = lookup_value_name(model, "fresh", kNoCheck, false);
    Symbol* series = lookup_value_name(model, "series_name", kNoCheck, false);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(fresh->kind, kKwValue);
    EXPECT_EQ(series->kind, kKwSeries);
    EXPECT_TRUE(fresh->state_word & kLinkDeclaredOnly);
    EXPECT_EQ(fresh->fault_tree_marks & 1, 1);
    EXPECT_EQ(record_of(cell)->count, 2u);
}

TEST_F(ExprInfluenceTest, AReferenceToTheOwnerAddsNothing) {
    Symbol* self = add_symbol("self", kKwValue);
    self->state_word |= kLinkDeclaredOnly;
    // compile hands owner to compile_expression, so it must be set before build. Otherwise self is
    // just another declared-only value, the kind that gets an entry with stride -1.
    owner = self;
    ValueCell cell;
    build(cell, "self + state(A)");
    InfluenceRecord* record = record_of(cell);
    ASSERT_EQ(record->count, 1u);
    EXPECT_EQ(influence_entries(record)[0].target, a);
}

TEST_F(ExprInfluenceTest, ValuesThatReferToEachOtherAreVisitedOnce) {
    // Both symbols must exist before either record can point at the other, so they start with
    // empty records that are replaced below.
    Symbol* p = value_with_record("p", {});
    Symbol* q = value_with_record("q", {});
    auto* pr = static_cast<InfluenceRecord*>(symbol_cell(p, 0)->code);
    auto* qr = static_cast<InfluenceRecord*>(symbol_cell(q, 0)->code);
    // Each refers to the other and to an event of its own.
    auto* pe = zeroed<InfluenceRecord>(sizeof(InfluenceRecord) + 2 * sizeof(InfluenceRecordEntry));
    pe->count = 2;
    influence_entries(pe)[0] = {q, 0, -1, 0};
    influence_entries(pe)[1] = {a, 0, 1, 0};
    symbol_cell(p, 0)->code = pe;
    auto* qe = zeroed<InfluenceRecord>(sizeof(InfluenceRecord) + 2 * sizeof(InfluenceRecordEntry));
    qe->count = 2;
    influence_entries(qe)[0] = {p, 0, -1, 0};
    influence_entries(qe)[1] = {b, 0, 1, 0};
    symbol_cell(q, 0)->code = qe;
    (void)pr;
    (void)qr;

    ValueCell cell;
    // The walk goes from p to q, meets p again and must stop there. Two events remain, A from p
    // and B from q; neither value is itself a target.
    build(cell, "p");
    InfluenceRecord* record = record_of(cell);
    ASSERT_EQ(record->count, 2u);
    std::vector<void*> targets = {influence_entries(record)[0].target,
                                  influence_entries(record)[1].target};
    EXPECT_NE(std::find(targets.begin(), targets.end(), a), targets.end());
    EXPECT_NE(std::find(targets.begin(), targets.end(), b), targets.end());
    // The marks set during the walk must be off again afterwards, or a later walk could take these
    // symbols for ones already visited.
    EXPECT_FALSE(p->state_word & kSymbolMarked);
    EXPECT_FALSE(q->state_word & kSymbolMarked);
    EXPECT_EQ(model.marked_symbols, nullptr);
}

TEST_F(ExprInfluenceTest, VolatileAndPositionDependentCellsPassTheirMarksOn) {
    Symbol* v = value_with_record("v", {{a, 0, 1, 0}});
    symbol_cell(v, 0)->flags |= kCellVolatile;
    Symbol* w = value_with_record("w", {{b, 0, 1, 0}});
    symbol_cell(w, 0)->flags |= kCellSeriesPosition;

    ValueCell volatile_cell;
    build(volatile_cell, "v + 1");
    EXPECT_TRUE(volatile_cell.flags & kCellVolatile);
    // A cache over A's three states would take only 24 bytes, so the volatile mark is what
    // prevents it.
    EXPECT_FALSE(volatile_cell.flags & kCellValueCache);

    ValueCell position_cell;
    build(position_cell, "w + 1");
    EXPECT_TRUE(position_cell.flags & kCellSeriesPosition);
    EXPECT_FALSE(position_cell.flags & kCellValueCache);

    ExpressionModes boundary;
    boundary.boundary_mode = 1;
    ValueCell bad{};
    // The text has no "$" in it: the refusal comes from the kCellSeriesPosition mark on w's cell.
    EXPECT_EQ(compile("w + 1", bad, boundary).error, "\"$\" not valid in boundary expressions.");
}

TEST_F(ExprInfluenceTest, ElementsOfArraysNotCompiledYetDeferTheCell) {
    Symbol* arr = add_symbol("arr", kKwArray);
    arr->rows = 1;
    arr->columns = 3;
    ValueCell cell;
    build(cell, "arr[1] + state(A)");
    // arr has a shape but no cells yet, so what its element depends on is unknown; a deferred
    // value stands in for the record.
    ASSERT_EQ(value_tag(cell.value), kTagDeferred);
    EXPECT_FALSE(cell.flags & kCellInfluenceRecord);

    // The array's cells arrive: element 1 reads event B.
    Symbol* element_source = value_with_record("src", {{b, 0, 1, 0}});
    auto** table = zeroed<ValueCell*>(3 * sizeof(ValueCell*));
    // Subscripts count from 0, so arr[1] reads table[1]. The other two pointers stay null because
    // nothing refers to them.
    table[1] = symbol_cell(element_source, 0);
    arr->cells = table;
    arr->value_flags |= kValueCellPointers;
    arr->element_count = 3;

    EXPECT_EQ(resolve_deferred_influences(model, arr, &cell), 1);
    InfluenceRecord* record = record_of(cell);
    ASSERT_EQ(record->count, 2u);
    std::vector<void*> targets = {influence_entries(record)[0].target,
                                  influence_entries(record)[1].target};
    EXPECT_NE(std::find(targets.begin(), targets.end(), a), targets.end());
    EXPECT_NE(std::find(targets.begin(), targets.end(), b), targets.end());
}

TEST_F(ExprInfluenceTest, DeferredElementOutsideTheArrayIsRefused) {
    Symbol* arr = add_symbol("arr", kKwArray);
    arr->rows = 1;
    arr->columns = 3;
    ValueCell cell;
    // Column 5 is outside columns 0 to 2, yet this compile succeeds: the subscript is refused only
    // when the deferred cell is resolved.
    build(cell, "arr[0][5] + 1");
    ASSERT_EQ(value_tag(cell.value), kTagDeferred);
    arr->element_count = 3;
    arr->value_flags |= kValueCellPointers;
    arr->cells = zeroed<ValueCell*>(3 * sizeof(ValueCell*));
    try {
        resolve_deferred_influences(model, arr, &cell);
        ADD_FAILURE() << "no error";
    } catch (const JovError& error) {
        EXPECT_EQ(error.text(), "Subscript out of range.");
    }
}

}  // namespace
}  // namespace jov
