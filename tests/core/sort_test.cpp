/*
 * Checks a full sort of values with attached records and a selection of the k-th smallest value,
 * both working on the global sort_state. A test copies an input, points the area at the copy, runs
 * the routine and compares the result with std::sort. Both routines go through the same list of
 * inputs, which covers tiny, tied, ordered, infinite and large cases, and each has a small example
 * worked by hand.
 */
#include "core/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace jov {
namespace {

// Points the sort area at the vectors for one call.
void use_area(std::vector<double>& values, std::vector<void*>& records) {
    // The area holds bare pointers into the vectors, so neither may be resized or destroyed before
    // the routine has run. Both need the same length, since the count is taken from values alone.
    sort_state.sort_values = values.data();
    sort_state.sort_records = records.data();
    sort_state.sort_count = static_cast<int>(values.size());
}

struct Input {
    const char* name;
    std::function<std::vector<double>()> make;
};

std::vector<double> random_values(int n, int distinct, unsigned seed) {
    // A fixed seed gives the same values on each run. Taking off distinct / 2 mixes the signs: 3
    // distinct values become -1, 0 and 1, and 100000 become -50000 to 49999.
    std::mt19937 rng(seed);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& x : v)
        x = static_cast<double>(static_cast<int>(rng() % static_cast<unsigned>(distinct))) -
            distinct / 2;
    return v;
}

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = {
        {"empty", [] { return std::vector<double>{}; }},
        {"one", [] { return std::vector<double>{4.5}; }},
        {"two descending",
         [] {
             return std::vector<double>{2, 1};
         }},
        {"three",
         [] {
             return std::vector<double>{3, 1, 2};
         }},
        {"seven reversed (insertion only)",
         [] { return std::vector<double>{7, 6, 5, 4, 3, 2, 1}; }},
        {"eight reversed (partitioned)",
         [] { return std::vector<double>{8, 7, 6, 5, 4, 3, 2, 1}; }},
        {"nine with ties", [] { return std::vector<double>{2, 9, 2, 2, -1, 9, 0, 2, 2}; }},
        {"infinities and signed zero",
         [] {
             const double inf = std::numeric_limits<double>::infinity();
             // The two zeros compare equal, so their order is free. There is no NaN, which would
             // leave std::sort without a valid order to compare against.
             return std::vector<double>{inf, -0.0, -inf, 1e308, 0.0, -1e-308, 3, inf, -inf};
         }},
        {"sorted 1000",
         [] {
             std::vector<double> v(1000);
             for (int i = 0; i < 1000; ++i) v[static_cast<std::size_t>(i)] = i;
             return v;
         }},
        {"organ pipe 1001",
         [] {
             std::vector<double> v(1001);
             // Climbs from 0 to 500 and falls back to 0, so each value but the peak occurs twice.
             for (int i = 0; i < 1001; ++i) v[static_cast<std::size_t>(i)] = std::min(i, 1000 - i);
             return v;
         }},
        {"all equal 20000", [] { return std::vector<double>(20000, 1.25); }},
        {"random few distinct", [] { return random_values(5000, 3, 7); }},
        {"random many distinct", [] { return random_values(5000, 100000, 8); }},
    };
    return all;
}

TEST(SortValuesWithRecords, SortsAscendingAndCarriesEachRecordWithItsValue) {
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        const std::vector<double> original = in.make();
        std::vector<double> values = original;
        // Record i points at the original value i, so each record names its value.
        std::vector<void*> records;
        // The records point into original, which must stay unchanged while they are used. Equal
        // values still have different addresses, so tied records can be told apart.
        for (const double& x : original) records.push_back(const_cast<double*>(&x));
        use_area(values, records);

        sort_values_with_records();

        std::vector<double> expected = original;
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(values.size(), expected.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            ASSERT_EQ(values[i], expected[i]) << "at " << i;
            ASSERT_EQ(*static_cast<double*>(records[i]), values[i]) << "record at " << i;
        }
        // Every record is still there exactly once.
        std::vector<void*> sorted_records = records;
        // Sorting brings equal pointers together, so a record that was copied over another shows
        // up as a neighbouring pair.
        std::sort(sorted_records.begin(), sorted_records.end());
        EXPECT_EQ(std::adjacent_find(sorted_records.begin(), sorted_records.end()),
                  sorted_records.end());
    }
}

TEST(SortValuesWithRecords, ThreeValuesWithNamedRecords) {
    std::vector<double> values = {3, 1, 2};
    char names[] = {'A', 'B', 'C'};
    std::vector<void*> records = {&names[0], &names[1], &names[2]};
    use_area(values, records);
    sort_values_with_records();
    // Value 1 came with B, 2 with C and 3 with A, hence BCA.
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(std::string({*static_cast<char*>(records[0]), *static_cast<char*>(records[1]),
                           *static_cast<char*>(records[2])}),
              "BCA");
}

TEST(SelectKthValue, PutsTheKthSmallestInPlaceWithSmallerBeforeAndLargerAfter) {
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        const std::vector<double> original = in.make();
        std::vector<double> expected = original;
        std::sort(expected.begin(), expected.end());
        const int n = static_cast<int>(original.size());
        // Every k for small inputs; the ends and a few inside for big ones.
        std::vector<int> ks;
        for (int k = 0; k < n; ++k) {
            // For n = 5000 this takes 0 to 2, 4997 to 4999 and the five multiples of 997 from 997
            // to 4985. An empty input gives no k, so the selection is not called for it.
            if (n <= 64 || k < 3 || k > n - 4 || k % 997 == 0) ks.push_back(k);
        }
        for (int k : ks) {
            // Selection reorders the values, so each k starts from a fresh copy.
            std::vector<double> values = original;
            std::vector<void*> records(original.size(), &values);
            use_area(values, records);
            select_kth_value(k);
            const auto ku = static_cast<std::size_t>(k);
            ASSERT_EQ(values[ku], expected[ku]) << "k " << k;
            for (std::size_t i = 0; i < ku; ++i)
                ASSERT_LE(values[i], values[ku]) << "k " << k << " i " << i;
            for (std::size_t i = ku + 1; i < values.size(); ++i)
                ASSERT_GE(values[i], values[ku]) << "k " << k;
            // The order checks alone would also pass if values had been overwritten by copies of
            // the k-th; sorting the result shows that none was lost or doubled.
            std::vector<double> same = values;
            std::sort(same.begin(), same.end());
            ASSERT_EQ(same, expected);
            for (void* r : records) ASSERT_EQ(r, &values);  // records are not touched
        }
    }
}

TEST(SelectKthValue, MiddleOfFiveDescending) {
    std::vector<double> values = {5, 4, 3, 2, 1};
    std::vector<void*> records(5, nullptr);
    use_area(values, records);
    // k counts from 0, so 2 is the middle of five. The order within each side is left open, which
    // is why the checks below use min and max.
    select_kth_value(2);
    EXPECT_EQ(values[2], 3);
    EXPECT_EQ(std::min(values[0], values[1]), 1);
    EXPECT_EQ(std::max(values[0], values[1]), 2);
    EXPECT_EQ(std::min(values[3], values[4]), 4);
    EXPECT_EQ(std::max(values[3], values[4]), 5);
}

}  // namespace
}  // namespace jov
