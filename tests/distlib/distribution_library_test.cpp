// The program's binding of the distribution-moment library.
#include "engine/distribution_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/support/raised_error.h"
#include "tests/support/test_host.h"

namespace jov {
namespace {

// Captures the error boxes instead of showing them.
class LibraryBinding : public ::testing::Test {
protected:
    // The error state is global, so its batch mode is saved for TearDown and set to 0, the mode in
    // which these tests expect a box.
    void SetUp() override {
        saved_batch_mode_ = error_state.batch_mode;
        error_state.batch_mode = 0;
        host_.box = [this](const std::string& text, unsigned) {
            boxes_.push_back(text);
            return IDOK;
        };
    }
    // The binding is global too and would otherwise last into the next test. After a test that
    // unloads for itself, this runs with nothing loaded.
    void TearDown() override {
        unload_named_distribution_library();
        error_state.batch_mode = saved_batch_mode_;
    }

    // Declared before host_, so it is destroyed after the callback that writes into it.
    std::vector<std::string> boxes_;

private:
    int saved_batch_mode_ = 0;
    fixture::TestHost host_;
};

TEST_F(LibraryBinding, BindsTheBuiltLibrary) {
    load_named_distribution_library(JOV_NADIS_PATH);
    ASSERT_TRUE(named_distribution_library_loaded());
    EXPECT_TRUE(boxes_.empty());
    const NamedDistributionLibrary& lib = named_distribution_library;
    EXPECT_EQ(lib.version(), 0x90000);
    EXPECT_NE(lib.recovery_register, nullptr);
    EXPECT_NE(lib.recovery_in_progress, nullptr);
    EXPECT_NE(lib.recovery_finished, nullptr);

    // One family of each parameter count, through its ordinal.
    struct Case {
        int ordinal;
        std::vector<double> parameters;
        // Raw moments from order 0 up. The length must be even, two for each point asked for.
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {1, {0, 1}, {1, 0, 1, 0}},                           // normal
        {10, {2}, {1, 0.5, 0.5, 0.75}},                      // exponential
        {21, {-1, 1, 0}, {1, 0, 1.0 / 6, 0}},                // triangular
        {9, {0, 1}, {1, 0.5, 1.0 / 3, 0.25, 0.2, 1.0 / 6}},  // uniform on three points
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordinal);
        std::vector<double> m(c.expected.size());
        // n points need the 2n moments of orders 0 to 2n - 1, so the count passed is half the
        // buffer: the six uniform moments ask for three points.
        call_moment_function(c.ordinal, static_cast<int>(m.size() / 2), m.data(),
                             c.parameters.data(), static_cast<int>(c.parameters.size()));
        for (size_t k = 0; k < m.size(); ++k)
            EXPECT_DOUBLE_EQ(m[k], c.expected[k]) << "moment " << k;
    }

    unload_named_distribution_library();
    EXPECT_FALSE(named_distribution_library_loaded());
    double m[4];
    const double p[2] = {0, 1};
    // With the library gone the call must raise this text before it touches m.
    EXPECT_EQ(raised_text([&] { call_moment_function(1, 2, m, p, 2); }),
              "Named distributions are not available");
}

// The path of the C math library, which has none of the entries.
std::string math_library_path() {
    // Asks the loader which file holds cos. The typed pointer selects the double overload; an
    // empty result means that the loader could not tell.
    Dl_info info{};
    double (*cosine)(double) = &::cos;
    if (dladdr(reinterpret_cast<void*>(cosine), &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

TEST_F(LibraryBinding, RefusesWhatItCannotBind) {
    const std::string not_a_library = std::string(JOV_BINARY_DIR) + "/not_a_library.so";
    // If the file cannot be written the path simply does not exist, and the loop below still
    // expects a refusal.
    if (FILE* f = std::fopen(not_a_library.c_str(), "w")) {
        std::fputs("not a shared library\n", f);
        std::fclose(f);
    }
    const std::string math = math_library_path();
    ASSERT_FALSE(math.empty());
    // A full path makes this case a real library that lacks the entries, not just a name that is
    // not found.
    ASSERT_EQ(math[0], '/');
    const std::vector<std::string> paths = {"libnadis.so", "/nonexistent/libnadis.so",
                                            not_a_library, math};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Emptied for each path, so the single box counted below belongs to this load.
        boxes_.clear();
        // A refused load does three things: it shows one box, throws, and leaves the library
        // unbound.
        EXPECT_THROW(load_named_distribution_library(path), JovError);
        EXPECT_FALSE(named_distribution_library_loaded());
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0], "Fatal error: unable to load \"" + path + "\"");
    }
    std::remove(not_a_library.c_str());
}

}  // namespace
}  // namespace jov
