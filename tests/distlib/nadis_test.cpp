// The distribution-moment library, loaded the way the program loads it: by absolute path,
// its moment functions taken from the ordinal table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/distlib/closed_forms.h"
#include "tests/distlib/nadis_library.h"

namespace jov {
namespace {

using testing::family_cases;
using testing::FamilyCase;
using testing::NadisLibrary;
using testing::Real;

// Position in this list is the ordinal minus one: "normal" at index 0 is ordinal 1, "beta" at
// index 2 is ordinal 3 and "triangular" at index 20 is ordinal 21. A reordered entry makes the
// table comparison below fail.
const char* const kExportsInOrdinalOrder[NADIS_FAMILY_COUNT] = {
    "normal",   "lognormal",        "beta",      "geometric",   "binomial",         "poisson",
    "xpascal",  "negativeBinomial", "uniform",   "exponential", "hyperexponential", "gamma",
    "erlang",   "chiSquare",        "weibull",   "laplace",     "logistic",         "chi",
    "rayleigh", "maxwell",          "triangular"};

TEST(NadisExports, VersionAndOrdinalTableMatchTheNamedExports) {
    NadisLibrary& lib = NadisLibrary::get();
    auto version = reinterpret_cast<nadis_version_fn>(lib.symbol(NADIS_VERSION_NAME));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x90000);
    // The size is asserted before the loop, which indexes the table up to the family count and
    // would otherwise read past a shorter one.
    ASSERT_EQ(lib.table_size(), NADIS_FAMILY_COUNT);
    for (int i = 0; i < NADIS_FAMILY_COUNT; ++i) {
        SCOPED_TRACE(kExportsInOrdinalOrder[i]);
        void* named = lib.symbol(kExportsInOrdinalOrder[i]);
        ASSERT_NE(named, nullptr);
        // Looking a function up by name and by ordinal must give the same address, so the order of
        // the list is checked as well as the presence of each export.
        EXPECT_EQ(reinterpret_cast<void*>(lib.table()[i]), named);
    }
}

TEST(NadisExports, RecoveryEntriesAnswerWithoutCancelling) {
    NadisLibrary& lib = NadisLibrary::get();
    auto reg = reinterpret_cast<nadis_recovery_reg_fn>(lib.symbol(NADIS_RECOVERY_REG_NAME));
    auto in_progress = reinterpret_cast<nadis_recovery_ip_fn>(lib.symbol(NADIS_RECOVERY_IP_NAME));
    auto finished = reinterpret_cast<nadis_recovery_fin_fn>(lib.symbol(NADIS_RECOVERY_FIN_NAME));
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(in_progress, nullptr);
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(reg([](void*) -> uint32_t { return 0; }), 0);
    // Starts at 1 so that the 0 expected afterwards proves that the call wrote the flag.
    int32_t cancelled = 1;
    EXPECT_EQ(in_progress(&cancelled), 0);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(in_progress(nullptr), 0);
    finished(1);
}

TEST(NadisMoments, EveryFamilyMatchesItsClosedForm) {
    NadisLibrary& lib = NadisLibrary::get();
    for (const FamilyCase& c : family_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<double> m = lib.moments(c.ordinal, 6, c.parameters);
        EXPECT_EQ(m[0], 1.0);
        // Six points give twelve moments, m[0] to m[11]. The check is on the ratio, so the
        // tolerance is relative and each closed form must be nonzero here; families with zero
        // moments, such as normal(0,1), are compared in KnownValues instead.
        for (int k = 1; k < 12; ++k) {
            const Real expected = c.moment(k);
            EXPECT_NEAR(m[k] / expected, 1.0, c.tolerance)
                << "moment " << k << ": " << m[k] << " expected " << double(expected);
        }
    }
}

TEST(NadisMoments, KnownValues) {
    struct Case {
        const char* name;
        int ordinal;
        int n;
        std::vector<double> parameters;
        std::vector<double> expected;
    };
    // The expected values fix the meaning of the parameters. For beta(2,5) the mean is 2/5 = 0.4
    // and the next moment is 0.4 x 3/6 = 0.2, so the second parameter is the sum of the two
    // shapes, not the second shape. For exponential(2) moment k is k!/2^k, so 2 is the rate.
    const std::vector<Case> cases = {
        {"normal(0,1) on two points", 1, 2, {0, 1}, {1, 0, 1, 0}},
        {"normal(0,1) on six points", 1, 6, {0, 1}, {1, 0, 1, 0, 3, 0, 15, 0, 105, 0, 945, 0}},
        {"exponential(2) on three points", 10, 3, {2}, {1, 0.5, 0.5, 0.75, 1.5, 3.75}},
        {"beta(2,5) on two points", 3, 2, {2, 5}, {1, 0.4, 0.2, 0.8 / 7}},
        {"uniform(-1,1) on three points", 9, 3, {-1, 1}, {1, 0, 1.0 / 3, 0, 0.2, 0}},
    };
    NadisLibrary& lib = NadisLibrary::get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> m = lib.moments(c.ordinal, c.n, c.parameters);
        ASSERT_EQ(m.size(), c.expected.size());
        for (size_t k = 0; k < m.size(); ++k)
            EXPECT_DOUBLE_EQ(m[k], c.expected[k]) << "moment " << k;
    }
}

TEST(NadisMoments, TriangularIgnoresTheOrderOfItsParameters) {
    NadisLibrary& lib = NadisLibrary::get();
    const std::vector<double> reference = lib.moments(21, 6, {0, 10, 3});
    // The first entry spells out its type so that the element type of the list can be deduced; the
    // bare braces after it are converted to that type.
    for (const std::vector<double>& order :
         {std::vector<double>{3, 10, 0}, {10, 0, 3}, {10, 3, 0}}) {
        const std::vector<double> m = lib.moments(21, 6, order);
        for (int k = 0; k < 12; ++k) EXPECT_NEAR(m[k] / reference[k], 1.0, 1e-14) << "moment " << k;
    }
}

// A moment function writes 2n values for n from 2 to 6, four below and twelve above, and
// nothing past them.
TEST(NadisMoments, NumberOfMomentsWrittenFollowsThePoints) {
    const struct {
        int n;
        int written;
    } counts[] = {{-3, 4}, {0, 4},  {1, 4},  {2, 4},  {3, 6},
                  {4, 8},  {5, 10}, {6, 12}, {7, 12}, {100, 12}};
    NadisLibrary& lib = NadisLibrary::get();
    // No moment may equal this marker, since a written element is recognised only by differing
    // from it.
    const double untouched = -12345.0;
    for (const FamilyCase& c : family_cases()) {
        for (const auto& count : counts) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(count.n));
            // Sixteen elements leave four markers behind even the largest result of twelve, so a
            // write just past the end shows up.
            std::vector<double> m(16, untouched);
            lib.moments(c.ordinal, count.n, m.data(), c.parameters);
            for (int k = 0; k < 16; ++k) {
                if (k < count.written) {
                    EXPECT_NE(m[k], untouched) << "moment " << k;
                } else {
                    EXPECT_EQ(m[k], untouched) << "moment " << k;
                }
            }
            EXPECT_EQ(m[0], 1.0);
        }
    }
}

}  // namespace
}  // namespace jov
