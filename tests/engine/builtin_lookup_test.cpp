// The lookup and index built-ins: @choose, @hlookup, @vlookup and xlmatch with their match
// modes in both search styles, @index and xlindex over arrays, series and ArrayValues, @cols
// and @rows, and their exact error texts inside and outside array formulas.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/engine/builtin_fixture.h"

namespace jov::test {
namespace {

// Each helper packs its arguments into the slots of a lookup node and runs it through
// dispatch_builtin. The lookup style, the array-formula flag and the symbols named in errors are
// not parameters: a test writes them to builtin_globals before the call, so one and the same
// helper call can give a position, an error or "@na".
class LookupTest : public BuiltinTest {
protected:
    // A lookup node: the argument count, x, the table cells (a reference and its bounds), then
    // the offset or match type and the optional match type.
    TaggedValue lookup(std::int32_t opcode, TaggedValue x, std::vector<TaggedValue> table,
                       std::vector<TaggedValue> rest) {
        // The table counts as one argument however many cells it takes, hence 2 for x and the
        // table. A lookup in a range with four bounds and one offset has 1 + 1 + 5 + 1 slots but a
        // count of 3.
        std::vector<TaggedValue> slots = {static_cast<double>(2 + rest.size()), x};
        slots.insert(slots.end(), table.begin(), table.end());
        slots.insert(slots.end(), rest.begin(), rest.end());
        return dispatch_builtin(context, node(opcode, slots));
    }
    TaggedValue hlookup(TaggedValue x, TaggedValue table, std::vector<TaggedValue> rest) {
        return lookup(OP_HLOOKUP, x, {table}, rest);
    }
    TaggedValue vlookup(TaggedValue x, TaggedValue table, std::vector<TaggedValue> rest) {
        return lookup(OP_VLOOKUP, x, {table}, rest);
    }
    TaggedValue match(TaggedValue x, TaggedValue table, double type) {
        return lookup(OP_XLMATCH, x, {table}, {type});
    }
};

// Indexes count from zero, and truncation pulls -0.5 up to 0: it selects 10, where rounding down
// would give -1 and an error. In the same way 1.9 becomes 1 and selects 20.
TEST_F(LookupTest, ChooseTruncatesTheIndexTowardZero) {
    const struct {
        double index;
        std::vector<TaggedValue> choices;
        double expected;
    } cases[] = {
        {1.9, {10.0, 20.0, 30.0}, 20},
        {-0.5, {10.0, 20.0}, 10},
        {0, {7.0}, 7},
    };
    for (const auto& c : cases) {
        // The first slot holds the highest valid index, not the number of choices: three choices
        // give 2.
        std::vector<TaggedValue> slots = {static_cast<double>(c.choices.size() - 1), c.index};
        slots.insert(slots.end(), c.choices.begin(), c.choices.end());
        EXPECT_DOUBLE_EQ(dispatch_builtin(context, node(OP_CHOOSE, slots)), c.expected) << c.index;
    }
    const TaggedValue picked =
        dispatch_builtin(context, node(OP_CHOOSE, {1.0, 1.0, 5.0, text("two")}));
    ASSERT_TRUE(is_string_value(picked));
    EXPECT_STREQ(string_text(picked), "two");
}

TEST_F(LookupTest, ChooseRejectsIndexesOutsideTheChoices) {
    // The node below has a highest index of 2, so 3.0 is the first position past the end. The
    // string "1" is not converted to a number. Not-a-number and 1e300 fit no integer type, and
    // converting them to one is undefined in C++, so the range has to be checked on the double.
    const TaggedValue bad_indexes[] = {3.0, -1.0, text("1"), std::nan(""), 1e300};
    for (TaggedValue index : bad_indexes) {
        builtin_globals.error_context_symbol = nullptr;
        EXPECT_EQ(error_of([&] {
                      dispatch_builtin(context, node(OP_CHOOSE, {2.0, index, 10.0, 20.0, 30.0}));
                  }),
                  "@choose, index out of range");
    }
    builtin_globals.error_context_symbol = symbol(kKwValue, "Pick");
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(context, node(OP_CHOOSE, {0.0, 1.0, 10.0}));
              }),
              "@choose, index out of range evaluating Pick");
    // The flag outranks the error: the call that has just raised one, with the symbol still set,
    // returns "@na" instead.
    builtin_globals.array_formula_active = 1;
    EXPECT_TRUE(is_na(dispatch_builtin(context, node(OP_CHOOSE, {0.0, 1.0, 10.0}))));
}

// Searches of one ascending row with a repeated value, in both styles and every match mode.
TEST_F(LookupTest, NumericSearchStylesAndMatchModes) {
    // The string in fourth place has no order relative to the numbers, so a numeric search has to
    // pass over it: 40 and 99 are still found at position 5, and 25 gives position 3.
    ArrayValue* keys = block(1, 5, {10.0, 20.0, 20.0, text("x"), 40.0});
    const struct {
        const char* what;
        int excel;
        double x;
        double type;
        double expected;  // one-based position, 0: not found
    } cases[] = {
        {"spreadsheet style: last of equal elements", 1, 20, 1, 3},
        {"@-lookup style: first of equal elements", 0, 20, 1, 2},
        {"spreadsheet style: between elements", 1, 25, 1, 3},
        {"@-lookup style: between elements, the number before the stop", 0, 25, 1, 3},
        {"spreadsheet style: above every element", 1, 99, 1, 5},
        {"@-lookup style: above every element", 0, 99, 1, 5},
        {"spreadsheet style: below every element", 1, 5, 1, 0},
        {"@-lookup style: below every element", 0, 5, 1, 0},
        {"spreadsheet style: exact", 1, 40, 0, 5},
        {"@-lookup style: exact", 0, 20, 0, 2},
        {"spreadsheet style: exact, missing", 1, 30, 0, 0},
    };
    builtin_globals.array_formula_active = 1;  // not found gives "@na" here
    for (const auto& c : cases) {
        builtin_globals.excel_lookup = c.excel;
        const TaggedValue r = match(c.x, ref(keys), c.type);
        if (c.expected == 0)
            EXPECT_TRUE(is_na(r)) << c.what;
        else
            EXPECT_DOUBLE_EQ(r, c.expected) << c.what;
    }
}

TEST_F(LookupTest, DescendingMatchModes) {
    // Mode -1 works on keys that run from high to low and settles on the last element not below x:
    // 35 stops at 40, position 1, and 5 lies below all four, so it gives position 4. With the
    // repeated 30 the styles part, position 3 against 2.
    ArrayValue* keys = block(1, 4, {40.0, 30.0, 30.0, 10.0});
    const struct {
        int excel;
        double x;
        double expected;
    } cases[] = {
        {1, 30, 3},  // spreadsheet style: the last of the equal elements
        {0, 30, 2}, {1, 35, 1}, {0, 35, 1}, {1, 5, 4},
    };
    for (const auto& c : cases) {
        builtin_globals.excel_lookup = c.excel;
        EXPECT_DOUBLE_EQ(match(c.x, ref(keys), -1), c.expected) << c.excel << " " << c.x;
    }
}

TEST_F(LookupTest, StringSearches) {
    // Ignoring case, "apple" and "ABC" both come before "b" and "pear" after it, so the search for
    // "b" at the end gives 2. In ASCII order capitals precede small letters and "apple" is above
    // "ABC"; the first search, of type 1, must still reach "ABC" at position 2.
    ArrayValue* names = block(1, 3, {text("apple"), text("ABC"), text("pear")});
    builtin_globals.excel_lookup = 0;
    builtin_globals.lookup_match_mode = 1;
    EXPECT_DOUBLE_EQ(match(text("ABC"), ref(names), 1), 2);
    EXPECT_EQ(builtin_globals.lookup_match_mode, 1)
        << "the lookups leave the match mode as they found it";
    builtin_globals.array_formula_active = 1;
    EXPECT_TRUE(is_na(match(text("abc"), ref(names), 0))) << "@-lookup style is case-sensitive";
    builtin_globals.array_formula_active = 0;
    builtin_globals.excel_lookup = 1;
    EXPECT_DOUBLE_EQ(match(text("abc"), ref(names), 0), 2) << "spreadsheet style ignores case";
    EXPECT_DOUBLE_EQ(match(text("b"), ref(names), 1), 2) << "largest not above, ignoring case";
}

TEST_F(LookupTest, LookupsReturnTheElementOfTheFoundColumnOrRow) {
    builtin_globals.excel_lookup = 1;
    // 2 x 3, pointer cells: keys in the first row, values in the second (one of them null).
    Symbol* h = array("Prices", 2, 3, {1.0, 5.0, 9.0, 100.0, 200.0, empty()});
    // 3 x 2, stored cells: keys down the first column.
    Symbol* v = array("Rates", 3, 2, {1.0, 0.1, 5.0, 0.2, 9.0, 0.3}, false);
    const struct {
        const char* what;
        std::function<TaggedValue()> call;
        double expected;
    } cases[] = {
        {"@hlookup offset 0 returns the key itself", [&] { return hlookup(5, ref(h), {0.0}); }, 5},
        {"@hlookup offset 1, a null cell reads 0", [&] { return hlookup(9, ref(h), {1.0}); }, 0},
        {"@hlookup approximate", [&] { return hlookup(6, ref(h), {1.0}); }, 200},
        {"@hlookup fourth argument -1 is mode 1",
         [&] {
             // Key 6 falls between 5 and 9; mode 1 settles on 5, and offset 1 reads 200 below it.
             // Taken as the descending mode, -1 would fail at the first key, 1, which is already
             // below 6.
             return hlookup(6, ref(h), {1.0, -1.0});
         },
         200},
        {"@hlookup exact",
         [&] {
             return hlookup(1, ref(h), {1.0, 0.0});
         },
         100},
        {"@vlookup", [&] { return vlookup(5, ref(v), {1.0}); }, 0.2},
        {"@vlookup approximate", [&] { return vlookup(100, ref(v), {1.0}); }, 0.3},
        {"xlmatch over a single column is a row number",
         [&] {
             return match(9, ref(block(3, 1, {1.0, 5.0, 9.0})), 0);
         },
         3},
        {"@hlookup over a range",
         [&] {
             // The four bounds are first and last row, then first and last column, so the searched
             // part has the keys 5 and 9 over 200 and the null cell. The offset counts from the
             // first row of that range. The hlookup helper has no room for bounds.
             return lookup(OP_HLOOKUP, 5, {range_ref(h), 0.0, 1.0, 1.0, 2.0}, {1.0});
         },
         200},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.call(), c.expected) << c.what;
    EXPECT_GT(evaluations(), 0) << "the cells of the tables were evaluated";
}

TEST_F(LookupTest, LookupErrorTexts) {
    ArrayValue* row = block(1, 3, {1.0, 2.0, 3.0});
    ArrayValue* square = block(2, 2, {1.0, 2.0, 3.0, 4.0});
    Symbol* named = array("Table", 1, 3, {1.0, 2.0, 3.0});
    const struct {
        const char* what;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"offset equal to the rows", [&] { hlookup(1, ref(row), {1.0}); },
         "@-lookup, offset out of range."},
        {"offset with a name", [&] { hlookup(1, ref(named), {1.0}); },
         "@-lookup, offset out of range evaluating Table"},
        {"fourth argument 2",
         [&] {
             vlookup(1, ref(row), {0.0, 2.0});
         },
         "\"xlmatch\" invalid match type."},
        {"match type 2", [&] { match(1, ref(row), 2); }, "\"xlmatch\" invalid match type."},
        {"match type 2 with a name", [&] { match(1, ref(named), 2); },
         "\"xlmatch\" invalid match type. evaluating Table"},
        {"xlmatch over 2 x 2", [&] { match(1, ref(square), 0); },
         "\"xlmatch\" lookup array must have a single row or column"},
        {"number not found", [&] { match(7, ref(row), 0); }, "@-lookup, test value not in table."},
        {"number not found with a name", [&] { match(7.5, ref(named), 0); },
         "@-lookup, test value not found, evaluating: \"Table\". Test value: 7.5."},
        {"string not found", [&] { match(text("zz"), ref(row), 0); }, "Lookup string not found."},
        {"string not found with a name", [&] { match(text("zz"), ref(named), 0); },
         "Lookup string not found. evaluating: \"Table\". String: \"zz\"."},
        {"@na met by the search",
         [&] {
             // The "@na" is met before the search ends, so it is reported in place of a value not
             // found, although 9 is not in the table either.
             match(9, ref(block(1, 2, {na(), 1.0})), 0);
         },
         "\"@na\" encountered during execution."},
    };
    for (const auto& c : cases) {
        // Both symbols are cleared for each row so that a name in the text can come only from that
        // row's table, not from an earlier call on Table.
        builtin_globals.error_context_symbol = builtin_globals.evaluating_symbol = nullptr;
        EXPECT_EQ(error_of(c.call), c.text) << c.what;
    }

    // Inside an array formula the same conditions give "@na".
    builtin_globals.array_formula_active = 1;
    EXPECT_TRUE(is_na(hlookup(1, ref(row), {1.0})));
    EXPECT_TRUE(is_na(match(1, ref(row), 2)));
    EXPECT_TRUE(is_na(match(1, ref(square), 0)));
    EXPECT_TRUE(is_na(match(7, ref(row), 0)));
}

TEST_F(LookupTest, SeriesLookups) {
    builtin_globals.excel_lookup = 1;
    Symbol* s = series("Steps", 5, {10.0, 20.0, 30.0, 40.0, 50.0});
    // xlmatch over a whole series: the offset found (2) + the low bound (5) + 1.
    EXPECT_DOUBLE_EQ(match(30, ref(s), 0), 8);
    // Over a range written in the argument: the offset in the range + 1.
    EXPECT_DOUBLE_EQ(lookup(OP_XLMATCH, 30, {range_ref(s), 6.0, 8.0}, {0.0}), 2);
    // A series is searched as a table of one row: 35 settles on 30, and offset 0 returns that
    // value itself. The same single row makes offset 1 fail further down.
    EXPECT_DOUBLE_EQ(hlookup(35, ref(s), {0.0}), 30);
    EXPECT_DOUBLE_EQ(vlookup(30, ref(s), {0.0, 0.0}), 30);
    EXPECT_EQ(error_of([&] { hlookup(30, ref(s), {1.0}); }),
              "@-lookup, offset out of range evaluating Steps");
    EXPECT_EQ(error_of([&] {
                  vlookup(35, ref(s), {0.0, 0.0});
              }),
              "@-lookup, test value not found, evaluating: \"Steps\". Test value: 35.");
    builtin_globals.array_formula_active = 1;
    EXPECT_TRUE(is_na(match(30, ref(s), 3)));
}

TEST_F(LookupTest, IndexOverArraysSeriesAndArrayValues) {
    // Values fill the rows in turn: row 0 is 1, 2, 3 and row 1 is 4, null, 6. The two built-ins
    // take their indexes in opposite order: xlindex has the row first, @index the column, so 6 is
    // at 1, 2 for xlindex and at 2, 1 for @index.
    Symbol* table = array("Table", 2, 3, {1.0, 2.0, 3.0, 4.0, empty(), 6.0});
    // Indexes run from 5 to 9. Given the whole series, @index takes 7 as that index and reads 70;
    // given the range 6 to 8, it takes 1 as an offset from 6 and reads the same 70.
    Symbol* s = series("Years", 5, {50.0, 60.0, 70.0, 80.0, 90.0});
    ArrayValue* values = block(1, 3, {empty(), 8.0, na()});
    const struct {
        const char* what;
        std::int32_t opcode;
        std::vector<TaggedValue> slots;
        double expected;
    } cases[] = {
        {"xlindex(table, 0, 2) is row 0, column 2", OP_XLINDEX, {ref(table), 0.0, 2.0}, 3},
        {"@index(table, 2, 1) is column 2, row 1", OP_INDEX, {ref(table), 2.0, 1.0}, 6},
        {"a null cell reads 0", OP_INDEX, {ref(table), 1.0, 1.0}, 0},
        {"indexes are truncated", OP_XLINDEX, {ref(table), 1.9, 0.5}, 4},
        {"@index on a series: the series' own index", OP_INDEX, {ref(s), 7.0, 0.0}, 70},
        {"@index on a series range: from its first index",
         OP_INDEX,
         {range_ref(s), 6.0, 8.0, 1.0, 0.0},
         70},
        {"an empty ArrayValue element reads 0", OP_INDEX, {ref(values), 0.0, 0.0}, 0},
        {"an index node reduced to one element",
         OP_XLINDEX,
         {make_tagged(kTagDeferred, nullptr), ref(table), 1.0, 2.0},
         6},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(dispatch_builtin(context, node(c.opcode, c.slots)), c.expected) << c.what;
}

TEST_F(LookupTest, IndexOutOfRangeTexts) {
    Symbol* table = array("Table", 2, 3, std::vector<TaggedValue>(6, 1.0));
    Symbol* s = series("Years", 5, {50.0, 60.0, 70.0});
    // Two elements in one row: column 3 and row 1 are both outside it, while column 1 is inside
    // and fails only because of what it holds.
    ArrayValue* values = block(1, 2, {1.0, na()});
    const struct {
        const char* what;
        std::int32_t opcode;
        std::vector<TaggedValue> slots;
        const char* text;
    } cases[] = {
        {"@index column 3 of three columns",
         OP_INDEX,
         {ref(values), 3.0, 0.0},
         "Column out of range (@index or series/array subscript)"},
        {"@index row checked after the column",
         OP_INDEX,
         {ref(values), 0.0, 1.0},
         "Row out of range (@index or series/array subscript)"},
        {"xlindex row with a name",
         OP_XLINDEX,
         {ref(table), 2.0, 0.0},
         "Row out of range (xlindex), evaluating Table."},
        {"xlindex column with a name",
         OP_XLINDEX,
         {ref(table), 0.0, -1.0},
         "Column out of range (xlindex), evaluating Table."},
        {"a series has one row",
         OP_INDEX,
         {ref(s), 5.0, 1.0},
         "Row out of range (@index or series/array subscript), evaluating Years."},
        {"a series index below the low bound",
         OP_INDEX,
         {ref(s), 4.0, 0.0},
         "Column out of range (@index or series/array subscript), evaluating Years."},
        {"an \"@na\" element",
         OP_INDEX,
         {ref(values), 1.0, 0.0},
         "\"@na\" encountered during execution."},
    };
    for (const auto& c : cases) {
        builtin_globals.error_context_symbol = builtin_globals.evaluating_symbol = nullptr;
        EXPECT_EQ(error_of([&] { dispatch_builtin(context, node(c.opcode, c.slots)); }), c.text)
            << c.what;
    }
    // Under the flag an index outside the table and a stored "@na" give the same value, so the
    // result no longer tells the two apart.
    builtin_globals.array_formula_active = 1;
    EXPECT_TRUE(is_na(dispatch_builtin(context, node(OP_INDEX, {ref(values), 3.0, 0.0}))));
    EXPECT_TRUE(is_na(dispatch_builtin(context, node(OP_INDEX, {ref(values), 1.0, 0.0}))));
}

TEST_F(LookupTest, ColsAndRows) {
    Symbol* table = array("Table", 2, 3, std::vector<TaggedValue>(6, 1.0));
    Symbol* s = series("Years", 5, {50.0, 60.0, 70.0});
    Symbol* grid = formula("Grid", block(4, 1, {1.0, 2.0, 3.0, 4.0}));
    const struct {
        const char* what;
        // Both functions share one opcode, and the first slot says which count is wanted. Bounds
        // follow the reference: 6 to 7 spans 2 columns of the series, and rows 1 to 1 with columns
        // 0 to 2 span 1 row.
        std::vector<TaggedValue> slots;
        double expected;
    } cases[] = {
        {"@rows of an array", {count_cell(kFnRows), ref(table)}, 2},
        {"@cols of an array", {count_cell(kFnCols), ref(table)}, 3},
        {"@rows of a series is 1", {count_cell(kFnRows), ref(s)}, 1},
        {"@cols of a series range", {count_cell(kFnCols), range_ref(s), 6.0, 7.0}, 2},
        {"@rows of an array range", {count_cell(kFnRows), range_ref(table), 1.0, 1.0, 0.0, 2.0}, 1},
        {"@rows of an array formula", {count_cell(kFnRows), ref(grid)}, 4},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(dispatch_builtin(context, node(OP_ROWS_COLS, c.slots)), c.expected)
            << c.what;

    // Rows 0 to 2 reach past a table whose last row is 1, so the range is refused rather than cut
    // down to the 2 rows that exist.
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(
                      context, node(OP_ROWS_COLS,
                                    {count_cell(kFnRows), range_ref(table), 0.0, 2.0, 0.0, 0.0}));
              }),
              "Invalid range for array \"Table\".");
    // Both 6 and 5 are indexes of the series; the range is refused because it ends before it
    // starts.
    EXPECT_EQ(error_of([&] {
                  dispatch_builtin(
                      context, node(OP_ROWS_COLS, {count_cell(kFnCols), range_ref(s), 6.0, 5.0}));
              }),
              "Invalid range for series \"Years\".");
}

}  // namespace
}  // namespace jov::test
