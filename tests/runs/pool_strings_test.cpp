// Pool strings and the array searches.
#include "runs/pool_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "runs/prepare.h"
#include "lang/compiled_model.h"

namespace jov {
namespace {

// One slot is carried through the whole test, so each step starts from the text the step before
// left in it. The return value reports whether the text changed, and the slot pointer shows
// whether the block did.
TEST(PoolStringsTest, AssignChangesOnlyWhatDiffers) {
    MemoryPool pool;
    char* slot = nullptr;
    EXPECT_FALSE(assign_pool_string(&slot, "", pool));  // empty over nothing
    EXPECT_EQ(slot, nullptr);

    EXPECT_TRUE(assign_pool_string(&slot, "Cost", pool));
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot, "Cost");
    // Kept to compare addresses later: equal text and text of equal length must both leave the
    // slot on this same block.
    char* const first = slot;
    EXPECT_FALSE(assign_pool_string(&slot, "Cost", pool));  // the same text: no change
    EXPECT_EQ(slot, first);
    EXPECT_TRUE(assign_pool_string(&slot, "cost", pool));  // differs in case only
    EXPECT_STREQ(slot, "cost");
    EXPECT_EQ(slot, first);  // same length: the block is reused
    EXPECT_TRUE(assign_pool_string(&slot, "a longer text than before", pool));
    EXPECT_STREQ(slot, "a longer text than before");
    // Empty text over a filled slot counts as a change and leaves a null pointer, not a block
    // holding an empty string.
    EXPECT_TRUE(assign_pool_string(&slot, "", pool));
    EXPECT_EQ(slot, nullptr);
    pool_release_all(pool);
}

TEST(PoolStringsTest, ArraySearchesFindTheFirstMatch) {
    const std::vector<std::string> names = {"Alpha", "beta|x", "Beta", "gamma"};
    const char bar = '|';
    struct Case {
        const char* key;
        bool exact;
        // Null compares the whole entry. With the bar, only the part before it counts, so "beta"
        // finds "beta|x" at 1 instead of returning -1.
        const char* delimiter;
        int expect;
    };
    // "BETA" without case skips index 1, because "beta|x" as a whole differs, and lands on "Beta"
    // at 2.
    const Case cases[] = {
        {"Beta", true, nullptr, 2},    {"beta", true, nullptr, -1},
        {"BETA", false, nullptr, 2},   {"beta", true, &bar, 1},
        {"alpha", false, nullptr, 0},  {"alpha", true, nullptr, -1},
        {"beta|x", true, nullptr, 1},  {"delta", false, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(find_string_in_array(names, c.key, c.exact, c.delimiter), c.expect);
    }
    EXPECT_EQ(find_string_in_array({}, "a", false), -1);
    EXPECT_EQ(find_int_in_array({4, 7, 7}, 7), 1);
    EXPECT_EQ(find_int_in_array({4, 7}, 5), -1);
    int a = 0, b = 0;
    EXPECT_EQ(find_pointer_in_array({&a, &b, &b}, &b), 1);
    EXPECT_EQ(find_pointer_in_array({&a}, &b), -1);
    EXPECT_EQ(find_pointer_in_array64({1, 0xFFFFFFFFFFull, 3}, 0xFFFFFFFFFFull), 1);
    EXPECT_EQ(find_pointer_in_array64({}, 1), -1);
}

TEST(PoolStringsTest, DefaultEvaluationMethodOfACompiledModel) {
    struct Case {
        bool monte_carlo, force, linked, pathprob;
        int expect;
    };
    // The last row sets both force and linked and expects 2, so forcing outranks the linked result
    // of 1.
    const Case cases[] = {
        {false, false, false, false, 0}, {false, false, true, false, 1},
        {false, false, false, true, 1},  {true, false, false, false, 2},
        {false, true, true, false, 2},
    };
    for (const Case& c : cases) {
        CompiledModel model;
        model.settings.requires_monte_carlo = c.monte_carlo;
        // A single entry in this list is enough to make the model count as linked.
        if (c.linked) model.metric_ranges.push_back("book\\item");
        model.pathprob_used = c.pathprob;
        EXPECT_EQ(default_evaluation_method(model, c.force), c.expect);
    }
}

}  // namespace
}  // namespace jov
